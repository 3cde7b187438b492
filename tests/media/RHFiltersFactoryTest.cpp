// The colour filters: both sets with the shipped resources, the edge cases of broken resources,
// preview rendering, and the option model's constructors, copies and description.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/RHFiltersFactory.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/PropertyList.h"
#include "platform/graphics/ImageCodec.h"
#include "services/RHFeatures.h"
#include "support/SourceTree.h"
#include "support/TestHome.h"
#include "support/CapturedLog.h"

namespace rh::filters_factory_test {

// Each factory test first sets the physical memory, because RHFiltersFactory::make() picks its set
// from it: 1 GiB gives the newer set of 12 options, 512 MiB the older set of 5. Tests that change
// resources call useOwnBundle, then writeList or another file change, and only then make the
// factory. In both sets slot 0 of the groups is null, so the option at index k - 1 belongs to
// group k. The last test needs no factory and checks the option model alone.
constexpr uint64_t kBigMemory = 1ULL << 30;
constexpr uint64_t kSmallMemory = 512ULL << 20;

std::string shippedFilters() { return test::sourceTreePath("resources/filters"); }

// Collects error lines while alive.
struct ErrorLog {
    bool mentions(std::string_view text) const { return log.contains(text, LogLevel::Error); }
    std::vector<std::string> lines() const { return log.lines(LogLevel::Error); }
    // Capture begins when this member is built, so an ErrorLog has to be declared before the
    // make() call whose errors it should see.
    test::CapturedLog log;
};

class RHFiltersFactoryTest : public test::TestHomeTest {
protected:
    // A bundle of our own: the shipped filter resources, changed by the test.
    void useOwnBundle() {
        bundle_ = home_.file("bundle");
        std::filesystem::create_directories(bundle_);
        // With its default options this copies the files directly inside the folder but no
        // subfolders.
        std::filesystem::copy(shippedFilters(), bundle_ + "/filters");
        ::setenv("REELHOP_RESOURCES", bundle_.c_str(), 1);
        // The reset comes after the variable is set, so that the next resource lookup starts from
        // the new folder.
        Bundle::resetForTesting();
    }
    void TearDown() override {
        ::unsetenv("REELHOP_RESOURCES");
        // Without the unset and this reset, later tests would go on looking in this test's own
        // folder.
        Bundle::resetForTesting();
    }
    void writeList(const Value& list) {
        // Needs useOwnBundle first, since bundle_ is empty until then. The temporary stream closes
        // at the end of the statement, so the whole list is on disk before a factory reads it.
        std::ofstream(bundle_ + "/filters/filters.plist") << PropertyList::write(list);
    }
    // Reads the source tree and not bundle_, so the result is the shipped list even after
    // writeList.
    Value shippedList() { return *PropertyList::readFile(shippedFilters() + "/filters.plist"); }
    std::string bundle_;
};

std::vector<std::string> groupNames(const RHFiltersFactory& f) {
    std::vector<std::string> out;
    // The null group in slot 0 gets a printable name here, which lets a test compare the whole
    // order in one go.
    for (const auto& g : f.filterGroups()) out.push_back(g ? g->name() : "<none>");
    return out;
}

TEST_F(RHFiltersFactoryTest, NewerSetMapsTwelveOptionsOntoTheirGroups) {
    Device::setPhysicalMemory(kBigMemory);
    ASSERT_TRUE(RHFeatures::sharedInstance().shouldEnableNewFilters());
    ErrorLog errors;
    auto f = RHFiltersFactory::make();
    // The message is evaluated only when the check fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(errors.lines().empty()) << errors.lines().front();
    auto groups = f->filterGroups();
    ASSERT_EQ(groups.size(), 13u);
    ASSERT_EQ(f->filtersArray().size(), 12u);
    EXPECT_EQ(groups[0], nullptr);
    // Starts at 1 to skip the null slot: group 1 pairs with option 0, and group 12 with option 11.
    for (size_t k = 1; k < groups.size(); ++k) {
        const auto& option = f->filtersArray()[k - 1];
        EXPECT_EQ(*option->name(), RHFiltersFactory::order()[k - 1]);
        EXPECT_EQ(*option->displayName(), *option->name());
        EXPECT_EQ(*option->imageName(), RHFiltersFactory::kSamplePreviewImageName);
        EXPECT_EQ(groups[k]->name(), *option->displayName()) << "group k is named after option k - 1";
        ASSERT_TRUE(option->image()) << *option->name();
        EXPECT_EQ(option->image()->pixelWidth(), 120);
    }
    EXPECT_EQ(f->filtersArray()[10]->name(), "cello");  // position 11 of the strip, after its "none"
    // Look-up groups hold one colour cube; "pop" and "folk" come from the property list.
    EXPECT_EQ(groups[1]->filters().size(), 1u);
    EXPECT_EQ(groups[1]->filters()[0]->name(), "CIColorCube");
    EXPECT_EQ(groups[7]->filters().at(0)->name(), "CIColorControls");
    // "piano" is inkwell: black and white.
    auto piano = f->filtersArray()[9]->image();
    for (auto [x, y] : {std::pair{80, 30}, {10, 100}, {30, 133}}) {
        Color c = piano->bitmap().colorAt(x, y);
        // Equal channels mean grey. The margin of one and a half 8-bit levels lets rounding move a
        // channel by one level.
        EXPECT_NEAR(c.red, c.green, 1.5 / 255);
        EXPECT_NEAR(c.green, c.blue, 1.5 / 255);
    }
    // Folk shows its own picture, not a rendered one.
    auto folk = *ImageCodec::decodeFile(shippedFilters() + "/filter_sample_preview_folk.png");
    EXPECT_EQ(f->filtersArray()[3]->image()->bitmap(), folk->bitmap());
}

TEST_F(RHFiltersFactoryTest, ShippedLookUpTablesAreDistinctCubes) {
    std::vector<FilterCubeData> cubes;
    for (const auto& name : RHFiltersFactory::lookUpTableNames()) {
        auto image = ImageCodec::decodeFile(shippedFilters() + "/" + name + ".png");
        ASSERT_TRUE(image.ok()) << name;
        auto cube = colorCubeFromLUTImage(**image);
        ASSERT_TRUE(cube.ok()) << name;
        // Compares the cubes' contents and not their handles, against each cube before it, so two
        // tables with the same colours fail under the later one's name.
        for (const auto& other : cubes) EXPECT_NE(**cube, *other) << name;
        cubes.push_back(*cube);
    }
    EXPECT_EQ(cubes.size(), 13u);
}

TEST_F(RHFiltersFactoryTest, OlderSetBindsTheFirstFiveEntriesByPosition) {
    Device::setPhysicalMemory(kSmallMemory);
    useOwnBundle();
    Value list = shippedList();
    // The extra entries are complete shipped ones with only the name changed, so they load like
    // the others.
    Value extra1 = list[1], extra2 = list[2];
    extra1.set("filterName", Value("sixth"));
    extra2.set("filterName", Value("seventh"));
    list.push_back(extra1);
    list.push_back(extra2);
    writeList(list);
    auto f = RHFiltersFactory::make();
    // Seven entries and the null slot make eight groups, while the options stay at five; groups 6
    // and 7 have no option.
    EXPECT_EQ(groupNames(*f), (std::vector<std::string>{"<none>", "blues", "piano", "pop", "rock", "country", "sixth", "seventh"}));
    ASSERT_EQ(f->filtersArray().size(), 5u);
    EXPECT_EQ(*f->filtersArray()[2]->imageName(), "color_preview_pop");
    EXPECT_FALSE(f->filtersArray()[0]->image()) << "older previews come from their image names";

    // Fewer options than groups: previews stop at the last option.
    f->updateFilterImage(nullptr);
    for (const auto& option : f->filtersArray()) EXPECT_TRUE(option->image());
}

TEST_F(RHFiltersFactoryTest, UpdateFilterImageRendersEveryPreview) {
    Device::setPhysicalMemory(kBigMemory);
    auto f = RHFiltersFactory::make();
    // Six pixels wide, unlike the 120 of the shipped previews, so the width alone shows that a
    // preview was rendered from this picture.
    auto red = Image::fromBitmap(Bitmap(6, 4, Color::rgb255(200, 30, 30)));
    f->updateFilterImage(red);
    for (const auto& option : f->filtersArray()) {
        ASSERT_TRUE(option->image());
        EXPECT_EQ(option->image()->pixelWidth(), 6) << *option->name() << ": folk is rendered too";
    }
    Color piano = f->filtersArray()[9]->image()->bitmap().colorAt(1, 1);
    // The source has red 200 and blue 30, so near equality shows that the filter really ran.
    EXPECT_NEAR(piano.red, piano.blue, 1.5 / 255);
    // A null picture brings back the shipped sample, seen by its width of 120.
    f->updateFilterImage(nullptr);
    EXPECT_EQ(f->filtersArray()[0]->image()->pixelWidth(), 120);
    EXPECT_EQ(RHFiltersFactory::UIImageFromCIImage(FilterImage()), nullptr);
}

TEST_F(RHFiltersFactoryTest, BrokenResourcesKeepOptionsAndGroupsInStep) {
    Device::setPhysicalMemory(kBigMemory);
    useOwnBundle();
    // A table that does not tile, and a list without "pop".
    auto wrong = ImageCodec::encodePNG(*Image::fromBitmap(Bitmap(300, 200, Color::white())));
    ASSERT_TRUE(ImageCodec::writeFileAtomically(bundle_ + "/filters/inkwell.png", *wrong).ok());
    Value list = shippedList();
    Value withoutPop = Value::array();
    // The other entries keep their order; only "pop" is left out.
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]["filterName"].stringValue() != "pop") withoutPop.push_back(list[i]);
    writeList(withoutPop);
    ErrorLog errors;
    auto f = RHFiltersFactory::make();
    auto groups = f->filterGroups();
    ASSERT_EQ(groups.size(), 13u);
    EXPECT_TRUE(errors.mentions("inkwell")) << "the table that does not tile is logged";
    EXPECT_TRUE(errors.mentions("\"pop\"")) << "the missing group is logged";
    // Piano is option 9, so its group is 10. If the failed group were dropped instead of left
    // empty, the groups after it would move down and pair with the wrong options.
    EXPECT_TRUE(groups[10]->filters().empty()) << "piano's group has no filters";
    EXPECT_EQ(groups[10]->name(), "piano");
    EXPECT_TRUE(groups[7]->filters().empty()) << "an empty group stands in for pop";
    EXPECT_EQ(groups[7]->name(), "pop");
    // Pictures through those groups stay as they are.
    auto sample = *ImageCodec::decodeFile(shippedFilters() + "/filter_sample_preview.png");
    EXPECT_EQ(f->filtersArray()[9]->image()->bitmap(), sample->bitmap());

    // No property list at all: every option still gets a group.
    std::filesystem::remove(bundle_ + "/filters/filters.plist");
    auto bare = RHFiltersFactory::make();
    EXPECT_EQ(bare->filterGroups().size(), 13u);
    Device::setPhysicalMemory(kSmallMemory);
    auto old = RHFiltersFactory::make();
    // Five options and the null slot: the older set also fills its groups when there is no list to
    // name them.
    EXPECT_EQ(old->filterGroups().size(), 6u);
}

// An option class of its own: copies keep it.
class TimeOption : public RHAVUIEffect {
protected:
    // copy() has to build its result through this hook, or a copied TimeOption would come back as
    // the base class.
    std::shared_ptr<RHAVUIEffect> makeEmptyOfSameClass() const override { return std::make_shared<TimeOption>(); }
    const char* className() const override { return "TimeOption"; }
};

TEST(RHAVUIEffectTest, ConstructorsCopiesAndDescription) {
    auto filter = RHAVUIEffect::initWithImage("pop", "Pop", "color_preview_pop");
    EXPECT_EQ(filter->name(), "pop");
    EXPECT_EQ(filter->displayName(), "Pop");
    EXPECT_EQ(filter->imageName(), "color_preview_pop");
    EXPECT_FALSE(filter->gif());
    EXPECT_FALSE(filter->startTime().isValid());
    EXPECT_TRUE(RHAVUIEffect::initWithImage("a", "b", std::nullopt, true)->gif());
    auto two = RHAVUIEffect::initWithTwoName("reverse", std::nullopt);
    EXPECT_EQ(two->name(), "reverse");
    EXPECT_FALSE(two->displayName());
    EXPECT_FALSE(two->imageName());

    filter->setImage(Image::fromBitmap(Bitmap(1, 1, Color::white())));
    filter->setExtraMsg("select a point");
    // 3/2 is 1.5 seconds. An unset start time is invalid, so a copy that lost this value would be
    // noticed.
    filter->setStartTime(MediaTime::make(3, 2));
    filter->setGif(true);
    auto copy = filter->copy();
    EXPECT_EQ(copy->name(), "pop");
    EXPECT_EQ(copy->imageName(), "color_preview_pop");
    EXPECT_EQ(copy->startTime(), MediaTime::make(3, 2));
    EXPECT_TRUE(copy->gif());
    EXPECT_FALSE(copy->image()) << "a copy falls back to its image name";
    EXPECT_FALSE(copy->extraMsg());
    // Renaming the copy must leave the source alone, so the two may not share their name.
    copy->setName("changed");
    EXPECT_EQ(filter->name(), "pop");

    auto own = std::make_shared<TimeOption>();
    own->setName("alopha");
    EXPECT_TRUE(std::dynamic_pointer_cast<TimeOption>(own->copy()));
    // Unlike copy(), mutableCopy() does not keep the subclass, though it does keep the name.
    EXPECT_FALSE(std::dynamic_pointer_cast<TimeOption>(own->mutableCopy()));
    EXPECT_EQ(own->mutableCopy()->name(), "alopha");

    std::string d = two->description();
    // rfind from position 0 tests for a prefix. What stands between the class name and the closing
    // bracket is left unchecked.
    EXPECT_EQ(d.rfind("<RHAVUIEffect: ", 0), 0u) << d;
    EXPECT_NE(d.find(">{name:reverse,displayName:(null),imageName=(null),gif=false}"), std::string::npos) << d;
    EXPECT_NE(own->description().find("<TimeOption: "), std::string::npos);
}

}  // namespace rh::filters_factory_test
