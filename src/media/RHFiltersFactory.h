// RHFiltersFactory: the colour filters the preview screen offers and the renderer applies.
//
// `filterGroups()[0]` is the null placeholder (no filter); group k belongs to option k - 1 of
// `filtersArray()`. The set is chosen once, at creation, by `RHFeatures::shouldEnableNewFilters`:
// - the newer set: twelve options in `order()`, each mapped by `mapping()` onto a group of the
//   "filters" property list ("pop", "blues") or onto a colour look-up table (one "CIColorCube" of
//   dimension 64 made from "<table>.png"); previews are the sample preview picture through each
//   group ("folk" shows its own ready-made picture);
// - the older set: five options ("blues", "piano", "pop", "rock", "country") bound by position to
//   the first five entries of the "filters" property list; further entries become groups without
//   options; previews are the "color_preview_<name>" pictures.
//
// Broken resources never put options and groups out of step: a look-up table that does not tile
// (or is missing) gives a group without filters (pictures unchanged), a "filters" list without
// "pop" or "blues" gives an empty group in its place; each is logged as an error.
//
// Resources (bundle, type png unless said): "filters" (plist), the 13 tables, "filter_sample_preview",
// "filter_sample_preview_folk", "color_preview_none" and the five "color_preview_" pictures.
// Main thread.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "media/RHAVUIEffect.h"
#include "platform/media/Filter.h"

namespace rh {

class RHFiltersFactory {
public:
    static constexpr const char* kSamplePreviewImageName = "filter_sample_preview";
    static constexpr const char* kFolkPreviewImageName = "filter_sample_preview_folk";

    // init: runs setUp.
    static std::shared_ptr<RHFiltersFactory> make();

    // A copy of the list (index 0 is nullptr).
    std::vector<FilterGroupRef> filterGroups() const { return filterGroups_; }
    void setFilterGroups(std::vector<FilterGroupRef> groups) { filterGroups_ = std::move(groups); }
    const std::vector<RHAVUIEffectRef>& filtersArray() const { return filtersArray_; }
    void setFiltersArray(std::vector<RHAVUIEffectRef> options) { filtersArray_ = std::move(options); }

    static const std::vector<std::string>& order();
    static const std::map<std::string, std::string>& mapping();
    // The thirteen look-up tables loaded by the newer set.
    static const std::vector<std::string>& lookUpTableNames();
    static const std::vector<std::string>& oldOptionNames();

    void setUp();
    void n_setUp();
    void old_setUp();

    // Renders every option's preview again from `picture` (nil: the sample preview picture). With
    // fewer options than groups (an older list of six or more entries) it stops at the last option.
    void updateFilterImage(ImagePtr picture);

    // The picture drawn into a bitmap of its extent at scale 1 (nil for an empty picture).
    static ImagePtr UIImageFromCIImage(const FilterImage& image);

private:
    RHFiltersFactory() = default;
    // Groups of the "filters" property list in file order, as (entry name, group).
    static std::vector<std::pair<std::string, FilterGroupRef>> readFiltersList();
    static ImagePtr bundleImage(const std::string& name);
    static ImagePtr render(const FilterGroupRef& group, const ImagePtr& picture);

    std::vector<FilterGroupRef> filterGroups_;
    std::vector<RHAVUIEffectRef> filtersArray_;
};

}  // namespace rh
