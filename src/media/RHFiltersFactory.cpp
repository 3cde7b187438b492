/*
 * Builds two lists that run in step, the options a user picks from and the filter groups that draw
 * them, with one extra null group in front. setUp() takes one of two paths: n_setUp() finds each
 * option's group by name in a table filled from the property list and the look-up pictures,
 * old_setUp() pairs options and list entries by position. Both build the groups in a local list
 * and move it into filterGroups_ last. render() is the shared step that draws a preview through a
 * group.
 */
#include "media/RHFiltersFactory.h"

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/ImageCodec.h"
#include "services/RHFeatures.h"

namespace rh {

std::shared_ptr<RHFiltersFactory> RHFiltersFactory::make() {
    // The constructor is private, so std::make_shared cannot reach it.
    auto f = std::shared_ptr<RHFiltersFactory>(new RHFiltersFactory());
    f->setUp();
    return f;
}

const std::vector<std::string>& RHFiltersFactory::order() {
    // The position here is the option's position in filtersArray_. Each name needs an entry in
    // mapping(), because n_setUp() looks it up with at(), which throws for an unknown key.
    static const std::vector<std::string> names = {"new-age", "hip-hop", "soul", "folk",  "rock",  "country",
                                                   "pop",     "blues",   "violin", "piano", "cello", "latin"};
    return names;
}

const std::map<std::string, std::string>& RHFiltersFactory::mapping() {
    // The values are all different, so each option owns its group and n_setUp() can rename it
    // without renaming another option's. Mind the crossing: option "folk" uses the group "blues",
    // while option "blues" uses the table "nashville".
    static const std::map<std::string, std::string> table = {
        {"pop", "pop"},        {"new-age", "reyes"}, {"hip-hop", "clarendon"}, {"soul", "moon"},
        {"blues", "nashville"}, {"rock", "gingham"},  {"violin", "slumber"},     {"piano", "inkwell"},
        {"cello", "crema"},     {"country", "lark"},  {"latin", "valencia"},    {"folk", "blues"},
    };
    return table;
}

const std::vector<std::string>& RHFiltersFactory::lookUpTableNames() {
    static const std::vector<std::string> names = {"clarendon", "gingham", "lark",   "moon", "reyes",    "inkwell",  "aden",
                                                   "ludwig",    "crema",   "slumber", "juno", "valencia", "nashville"};
    return names;
}

const std::vector<std::string>& RHFiltersFactory::oldOptionNames() {
    static const std::vector<std::string> names = {"blues", "piano", "pop", "rock", "country"};
    return names;
}

void RHFiltersFactory::setUp() {
    if (RHFeatures::sharedInstance().shouldEnableNewFilters()) {
        n_setUp();
    } else {
        old_setUp();
    }
}

// The filters' resources live in the bundle's "filters" folder (or at its root).
static std::optional<std::string> filtersResource(const std::string& name, const std::string& type) {
    auto path = Bundle::main().pathForResource(name, type, "filters");
    return path ? path : Bundle::main().pathForResource(name, type);
}

ImagePtr RHFiltersFactory::bundleImage(const std::string& name) {
    auto path = filtersResource(name, "png");
    if (!path) return nullptr;
    auto image = ImageCodec::decodeFile(*path);
    if (!image.ok()) {
        RH_LOG(Error) << "filter picture " << name << " does not decode: " << image.error().debugDescription();
        return nullptr;
    }
    return *image;
}

std::vector<std::pair<std::string, FilterGroupRef>> RHFiltersFactory::readFiltersList() {
    std::vector<std::pair<std::string, FilterGroupRef>> out;
    auto path = filtersResource("filters", "plist");
    if (!path) {
        RH_LOG(Error) << "the \"filters\" property list is missing";
        return out;
    }
    auto list = PropertyList::readFile(*path);
    if (!list.ok() || !list->isArray()) {
        RH_LOG(Error) << "the \"filters\" property list cannot be read"
                      << (list.ok() ? std::string() : ": " + list.error().debugDescription());
        return out;
    }
    for (const Value& entry : *list->ifArray()) {
        std::string name = entry["filterName"].stringValue();
        auto group = FilterGroup::make(name);
        const Value& filters = entry["filterGroup"];
        for (size_t i = 0; i < filters.size(); ++i) {
            const Value& spec = filters[i];
            auto filter = Filter::make(spec["filterName"].stringValue());
            if (!filter.ok()) {
                RH_LOG(Error) << "filter group " << name << ": " << filter.error().debugDescription();
                // Only this filter is left out. The group itself is still listed, so later entries
                // keep the positions that old_setUp() pairs with the options.
                continue;
            }
            const Value& paras = spec["paras"];
            for (size_t k = 0; k < paras.size(); ++k) {
                auto value = parseFilterValue(paras[k]["value"].stringValue());
                Status set = value.ok() ? (*filter)->setValue(std::move(value).value(), paras[k]["key"].stringValue())
                                        : Status(value.error());
                // A value that does not parse or is refused costs only that setting: the filter
                // still joins the group with the others.
                if (!set.ok()) RH_LOG(Error) << "filter group " << name << ": " << set.error().debugDescription();
            }
            group->addFilter(*filter);
        }
        out.emplace_back(name, group);
    }
    return out;
}

ImagePtr RHFiltersFactory::UIImageFromCIImage(const FilterImage& image) {
    // An infinite image has no bounds from which a bitmap could be sized.
    if (image.isEmpty() || image.isInfinite()) return nullptr;
    auto bits = image.bitmap();
    if (!bits.ok()) return nullptr;
    return Image::fromBitmap(std::move(bits).value());
}

ImagePtr RHFiltersFactory::render(const FilterGroupRef& group, const ImagePtr& picture) {
    if (!picture) return nullptr;
    FilterImage input = FilterImage::withImage(*picture);
    if (!group) return UIImageFromCIImage(input);
    auto out = group->process(input);
    if (!out.ok()) {
        RH_LOG(Error) << "filter group " << group->name() << " failed: " << out.error().debugDescription();
        // A failed group shows the picture unfiltered instead of leaving the option without a
        // preview.
        return picture;
    }
    return UIImageFromCIImage(*out);
}

void RHFiltersFactory::old_setUp() {
    filtersArray_.clear();
    for (const auto& name : oldOptionNames())
        filtersArray_.push_back(RHAVUIEffect::initWithImage(name, name, "color_preview_" + name));
    std::vector<FilterGroupRef> groups = {nullptr};
    auto entries = readFiltersList();
    for (size_t j = 0; j < entries.size(); ++j) {
        auto& group = entries[j].second;
        // Entry j drives option j and takes its name. With 7 entries the first five are renamed
        // after the options, the last two keep their own names, and the list ends up with 8 groups
        // including the null one.
        group->setName(j < filtersArray_.size() ? *filtersArray_[j]->name() : entries[j].first);
        groups.push_back(group);
    }
    // A list shorter than the five options would leave options without groups: empty ones keep
    // them in step.
    for (size_t j = entries.size(); j < filtersArray_.size(); ++j) {
        RH_LOG(Error) << "the \"filters\" property list has no entry for " << *filtersArray_[j]->name();
        groups.push_back(FilterGroup::make(*filtersArray_[j]->name()));
    }
    filterGroups_ = std::move(groups);
}

void RHFiltersFactory::n_setUp() {
    std::vector<RHAVUIEffectRef> options;
    for (const auto& name : order()) options.push_back(RHAVUIEffect::initWithImage(name, name, std::string(kSamplePreviewImageName)));
    filtersArray_ = options;

    std::map<std::string, FilterGroupRef> table;
    // Look-up tables are added after the list's groups, so a table replaces a list entry of the
    // same name. A list that repeats a name keeps its last group.
    for (auto& [name, group] : readFiltersList()) table[name] = group;
    for (const auto& lut : lookUpTableNames()) {
        auto image = bundleImage(lut);
        auto filter = image ? colorCubeFilterFromLUTImage(*image) : Result<FilterRef>(Error::invalidArgument("missing"));
        if (filter.ok()) {
            table[lut] = FilterGroup::make(lut, {*filter});
        } else {
            RH_LOG(Error) << "look-up table " << lut << ".png gives no colour cube ("
                          << (image ? filter.error().debugDescription() : std::string("missing")) << "): its filter leaves pictures unchanged";
            table[lut] = FilterGroup::make(lut);
        }
    }
    ImagePtr sample = bundleImage(kSamplePreviewImageName);
    ImagePtr folk = bundleImage(kFolkPreviewImageName);
    std::vector<FilterGroupRef> groups = {nullptr};
    for (const auto& option : filtersArray_) {
        // Both dereferences rely on n_setUp() having just created every option with a name taken
        // from order().
        const std::string& mapped = mapping().at(*option->name());
        auto it = table.find(mapped);
        FilterGroupRef group;
        if (it == table.end()) {
            RH_LOG(Error) << "the \"filters\" property list has no group \"" << mapped << "\" for the option "
                          << *option->name() << ": an empty group takes its place";
            group = FilterGroup::make(mapped);
        } else {
            group = it->second;
        }
        // The group takes the option's shown name only now, after the search by table name is
        // done.
        group->setName(*option->displayName());
        groups.push_back(group);
        // With the sample picture missing, render() returns null and the option is left without an
        // image.
        option->setImage(*option->name() == "folk" ? folk : render(group, sample));
    }
    filterGroups_ = std::move(groups);
}

void RHFiltersFactory::updateFilterImage(ImagePtr picture) {
    if (!picture) picture = bundleImage(kSamplePreviewImageName);
    // Group 0 is the null placeholder, so group k draws option k - 1. "folk" is drawn like the
    // others here, which replaces its ready-made picture.
    for (size_t k = 1; k < filterGroups_.size(); ++k) {
        if (k - 1 >= filtersArray_.size()) break;  // groups without options (an older list of six or more)
        filtersArray_[k - 1]->setImage(render(filterGroups_[k], picture));
    }
}

}  // namespace rh
