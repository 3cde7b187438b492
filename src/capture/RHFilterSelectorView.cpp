/*
 * Draws the current picture, passed through the selected filter group if there is one, into a
 * bitmap of the view's pixel size and shows it as the layer's contents. setImage starts this at
 * once on the calling thread through setNeedsDisplay, which places the picture by content mode and
 * leaves filtering to drawImage.
 */
#include "capture/RHFilterSelectorView.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/ui/Window.h"

namespace rh {

RHFilterSelectorView::RHFilterSelectorView(Rect frame) : View(frame) {}

void RHFilterSelectorView::setImage(const FilterImage& image) {
    currentImage_ = image;
    setNeedsDisplay();
}

void RHFilterSelectorView::setFilterGroups(std::vector<FilterGroupRef> groups) { filterGroups_ = std::move(groups); }

// Does not redraw; the new group takes effect at the next setNeedsDisplay.
void RHFilterSelectorView::setSelectedFilterGroup(FilterGroupRef group) { selectedFilterGroup_ = std::move(group); }

Rect RHFilterSelectorView::targetRectForExtent(Rect extent, Rect target) const {
    if (contentMode_ != ContentMode::ScaleAspectFit && contentMode_ != ContentMode::ScaleAspectFill) return target;
    if (extent.width() <= 0 || extent.height() <= 0) return target;
    const double sx = target.width() / extent.width();
    const double sy = target.height() / extent.height();
    // A 640x480 picture in a 320x320 target has ratios 0.5 and 0.667. Fit takes 0.5, giving
    // 320x240 at y 40; fill takes 0.667, giving about 427x320 at x -53, cut at the sides.
    const double s = contentMode_ == ContentMode::ScaleAspectFit ? std::min(sx, sy) : std::max(sx, sy);
    const double w = extent.width() * s;
    const double h = extent.height() * s;
    return Rect(target.x() + (target.width() - w) / 2, target.y() + (target.height() - h) / 2, w, h);
}

void RHFilterSelectorView::setNeedsDisplay() {
    if (currentImage_.isEmpty() || currentImage_.isInfinite() || !shouldDisplay()) return;
    const double scale = Screen::mainScale();
    const int width = int(bounds().width() * scale);
    const int height = int(bounds().height() * scale);
    if (width <= 0 || height <= 0) return;
    Bitmap context(width, height);
    const Rect rect = targetRectForExtent(currentImage_.extent(), Rect(0, 0, width, height));
    drawImage(currentImage_, context, rect);
    rendered_ = Image::fromBitmap(std::move(context), scale);
    ++displayCount_;
    layer().setContents(rendered_);
}

void RHFilterSelectorView::drawImage(const FilterImage& image, Bitmap& context, Rect rect) {
    FilterImage picture = image;
    if (selectedFilterGroup_) {
        auto processed = selectedFilterGroup_->process(image);
        if (!processed.ok()) {
            RH_LOG(Warning) << "filter selector: the filter group failed: " << processed.error().debugDescription();
            // The bitmap stays as created, and setNeedsDisplay still shows and counts it.
            return;
        }
        picture = *processed;
    }
    // The source is the unfiltered picture's extent, which also set `rect`, so a group that
    // enlarges its output does not shift or rescale the picture.
    if (auto status = FilterContext::draw(picture, rect, image.extent(), context); !status.ok()) {
        RH_LOG(Warning) << "filter selector: cannot draw: " << status.error().debugDescription();
    }
}

}  // namespace rh
