// RHFilterSelectorView: the camera toolkit's filter-selector view, drawn on the CPU. It holds the
// current video frame (a filter-layer picture), the list of filter groups (a nullptr entry stands
// for "no filter") and the selected group, redraws on request and hands every redraw to a drawing
// hook: the frame, the drawing target (a bitmap of the view's bounds at the screen scale) and the
// target rectangle (the picture fitted by the content mode). The drawn picture becomes the layer's
// contents. It takes pictures from the preview player (TimeMachinePictureReceiver).
//
// Main thread only (the preview player delivers its pictures there).
#pragma once

#include <memory>
#include <vector>

#include "media/TimeMachinePlayer.h"
#include "platform/graphics/Bitmap.h"
#include "platform/media/Filter.h"
#include "platform/ui/View.h"

namespace rh {

class RHFilterSelectorView : public View, public TimeMachinePictureReceiver {
public:
    explicit RHFilterSelectorView(Rect frame = {});

    const FilterImage& currentImage() const { return currentImage_; }
    // TimeMachinePictureReceiver: a new frame, drawn at once.
    void setImage(const FilterImage& image) override;

    const std::vector<FilterGroupRef>& filterGroups() const { return filterGroups_; }
    virtual void setFilterGroups(std::vector<FilterGroupRef> groups);
    const FilterGroupRef& selectedFilterGroup() const { return selectedFilterGroup_; }
    virtual void setSelectedFilterGroup(FilterGroupRef group);

    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { contentMode_ = mode; }

    // Redraws now: nothing without a frame, with an empty view or when shouldDisplay says no.
    void setNeedsDisplay();
    // The last picture drawn (nullptr before the first draw) and how many redraws drew.
    ImagePtr renderedImage() const { return rendered_; }
    size_t displayCount() const { return displayCount_; }

    // Where a picture of `extent` goes in a target of `target`, by the content mode.
    Rect targetRectForExtent(Rect extent, Rect target) const;

protected:
    // Whether a redraw may draw now (a subclass without what it draws answers false).
    virtual bool shouldDisplay() const { return true; }
    // The drawing hook. The default draws the frame through the selected group.
    virtual void drawImage(const FilterImage& image, Bitmap& context, Rect rect);

private:
    FilterImage currentImage_;
    std::vector<FilterGroupRef> filterGroups_;
    FilterGroupRef selectedFilterGroup_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    ImagePtr rendered_;
    size_t displayCount_ = 0;
};

}  // namespace rh
