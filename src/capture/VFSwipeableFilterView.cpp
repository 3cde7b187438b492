/*
 * Lets the user swipe sideways through filter groups as if they lay on a ring, with each group's
 * name on a page that fades once it has arrived. The scroll view holds the groups twice in a row,
 * and scrollViewDidScroll jumps by one run at either end, so swiping has no end. It also turns the
 * offset into filterGroupIndexRatio_, from which drawSteps and drawImage split the picture between
 * neighbouring groups. updateCurrentSelected then makes the page nearest the offset the chosen
 * group. Page numbers span both runs; ringIndex folds them back to a group.
 */
#include "capture/VFSwipeableFilterView.h"

#include <cmath>
#include <iomanip>
#include <sstream>

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Storyboard.h"
#include "widgets/AppLook.h"

namespace rh {

namespace swipeable_filter_view {

constexpr int64_t kTuningGroupIndex = 1;

// Narrowing to float and printing seven digits hides rounding noise: a slider at 0.55f gives 2 * v
// - 1 = 0.10000002..., shown as 0.1.
std::string numberText(double value) {
    std::ostringstream out;
    out << std::setprecision(7) << double(float(value));
    return out.str();
}

// The remainder of a negative number is negative in C++, so count is added before the second
// remainder: with 5 groups, page -1 gives 4 and page 7 gives 2. The count must not be zero; the
// callers return early in that case.
int64_t ringIndex(int64_t page, int64_t count) { return ((page % count) + count) % count; }

}  // namespace swipeable_filter_view

// The set-up takes a shared pointer to the view for the scroll delegate, so it has to wait until
// construction is done.
std::shared_ptr<VFSwipeableFilterView> VFSwipeableFilterView::make(Rect frame) {
    auto view = std::make_shared<VFSwipeableFilterView>(frame);
    view->commonInit();
    return view;
}

VFSwipeableFilterView::VFSwipeableFilterView(Rect frame) : RHFilterSelectorView(frame) {}

void VFSwipeableFilterView::awakeFromNib() { commonInit(); }

std::string VFSwipeableFilterView::noneFilterName() { return Bundle::main().localizedString("none"); }

void VFSwipeableFilterView::commonInit() {
    if (setUp_) return;
    setUp_ = true;
    refreshAutomaticallyWhenScrolling_ = true;
    selectFilterScrollView_ = std::make_shared<ScrollView>(bounds());
    selectFilterScrollView_->setDelegate(
        std::weak_ptr<ScrollViewDelegate>(std::static_pointer_cast<VFSwipeableFilterView>(shared_from_this())));
    selectFilterScrollView_->setPagingEnabled(true);
    selectFilterScrollView_->setShowsHorizontalScrollIndicator(false);
    selectFilterScrollView_->setShowsVerticalScrollIndicator(false);
    selectFilterScrollView_->setBackgroundColor(Color::clear());
    selectFilterScrollView_->setAccessibilityIdentifier("selectFilterScrollView");
    addSubview(selectFilterScrollView_);
}

void VFSwipeableFilterView::setFilterGroups(std::vector<FilterGroupRef> groups) {
    RHFilterSelectorView::setFilterGroups(std::move(groups));
    updateScrollViewContentSize();
}

// The delegate receives selectedIndex_, which scrollViewDidScroll keeps as a page over both runs,
// so it can be beyond the number of groups.
void VFSwipeableFilterView::setSelectedFilterGroup(FilterGroupRef group) {
    RHFilterSelectorView::setSelectedFilterGroup(group);
    if (auto d = delegate()) d->filterSelected(selectedIndex_, group);
}

// Groups may arrive before the view has a size; their pages are then built with zero width and get
// their real frames here.
void VFSwipeableFilterView::layoutSubviews() {
    if (selectFilterScrollView_) selectFilterScrollView_->setFrame(bounds());
    updateScrollViewContentSize();
}

void VFSwipeableFilterView::updateScrollViewContentSize() {
    if (!selectFilterScrollView_) return;
    const auto count = filterGroups().size();
    const double width = bounds().width();
    const double height = bounds().height();
    // Two pages per group: 5 groups on a 320 point view make 3200 points. The second run gives
    // each group a twin page for the wrap to land on.
    selectFilterScrollView_->setContentSize(Size{double(count) * width * 2, height});
    if (!layerArray_.empty()) {
        // Built once; only their places follow the view's size.
        for (size_t f = 0; f < layerArray_.size(); ++f) {
            if (layerArray_[f]->isViewLoaded()) layerArray_[f]->view()->setFrame(Rect(width * double(f), 0, width, height));
        }
        return;
    }
    if (count == 0) return;
    const char* storyboard = AppStoryboard::mainStoryboard();
    if (!Storyboard::hasScene(storyboard, RHFilterLayerViewController::kSceneIdentifier)) {
        RH_LOG(Error) << "swipeable filter view: no \"" << RHFilterLayerViewController::kSceneIdentifier
                      << "\" scene; the filter names are not shown";
        return;
    }
    for (size_t f = 0; f < 2 * count; ++f) {
        const auto& group = filterGroups()[f % count];
        auto page = std::dynamic_pointer_cast<RHFilterLayerViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(storyboard, RHFilterLayerViewController::kSceneIdentifier));
        if (!page) {
            RH_LOG(Error) << "swipeable filter view: the \"" << RHFilterLayerViewController::kSceneIdentifier
                          << "\" scene is not a filter name page";
            layerArray_.clear();
            return;
        }
        page->view()->setFrame(Rect(width * double(f), 0, width, height));
        // A null group means no filter; drawImage passes its part of the picture through
        // unchanged.
        page->setFilterName(group ? group->name() : noneFilterName());
        selectFilterScrollView_->addSubview(page->view());
        layerArray_.push_back(std::move(page));
    }
    hideLayerViewWithIndex(0);
}

// Resets the other names to 0.4 so that they show as they slide in, then fades the one that has
// arrived. An index outside the pages leaves them all at 0.4.
void VFSwipeableFilterView::hideLayerViewWithIndex(int64_t index) {
    for (auto& page : layerArray_) page->view()->setAlpha(0.4);
    if (index < 0 || size_t(index) >= layerArray_.size()) return;
    auto view = layerArray_[size_t(index)]->view();
    View::animateWithDuration(1.0, [view] { view->setAlpha(0); });
}

void VFSwipeableFilterView::scrollViewDidScroll(ScrollView& scrollView) {
    const double w = scrollView.bounds().width();
    const auto count = int64_t(filterGroups().size());
    if (w <= 0 || count == 0) return;

    // Ring wrap: moves the offset by one run without telling anyone (the step goes on from there).
    double x = scrollView.contentOffset().x;
    // With 5 groups of 320 points, an offset of -10 becomes 1590, which shows pages 4 and 5, the
    // same groups as before the jump. At the far end, 2890 becomes 1290.
    if (x < 0) {
        x += double(count) * w;
    } else if (x + w > scrollView.contentSize().width) {
        x -= double(count) * w;
    }
    if (x != scrollView.contentOffset().x) {
        Rect b = scrollView.bounds();
        b.origin.x = x;
        scrollView.setBounds(b);
    }

    filterGroupIndexRatio_ = x / w;
    if (refreshAutomaticallyWhenScrolling_) setNeedsDisplay();

    // Truncation makes the directions differ. Going forward, h reaches the next page only when
    // that page has fully arrived; going back, h drops with the first bit of travel, so the
    // branches for backward moves wait for a resting offset.
    const auto h = int64_t(filterGroupIndexRatio_);
    const bool resting = filterGroupIndexRatio_ == std::floor(filterGroupIndexRatio_);
    auto hideAtOnce = [this](int64_t page) {
        if (page >= 0 && size_t(page) < layerArray_.size()) layerArray_[size_t(page)]->view()->setAlpha(0);
    };
    int64_t& s = selectedIndex_;
    if (s == h) return;
    if (s < h) {
        // Dragging back from page 0 has jumped to just before page count, the twin of page 0. That
        // name had already been faded, so it is hidden at once; fading it again would make it
        // flash.
        if (s == 0 && h == count - 1) {  // a backward wrap from the first page
            s = count;
            hideAtOnce(count);
        } else {
            s = h;
            hideLayerViewWithIndex(h);
        }
        return;
    }
    // From the very last page, h one lower is an ordinary backward swipe still under way. Any
    // other lower value means the offset has jumped, and landing on count - 1 means the twin of
    // the last page.
    if (s == 2 * count - 1) {
        if (h == 2 * count - 2) {
            if (resting) {
                s = h;
                hideLayerViewWithIndex(h);
            }
            return;
        }
        s = h;
        if (h == count - 1) {  // a forward wrap from the last page
            hideAtOnce(h);
        } else {
            hideLayerViewWithIndex(h);
        }
        return;
    }
    if (resting) {
        s = h;
        hideLayerViewWithIndex(h);
    }
}

void VFSwipeableFilterView::updateCurrentSelected() {
    if (!selectFilterScrollView_) return;
    const double w = selectFilterScrollView_->bounds().width();
    const auto count = int64_t(filterGroups().size());
    if (w <= 0 || count == 0) return;
    // Half a page is added to round to the nearest: offset 1750 at width 320 gives page 5, which
    // is group 0 of 5.
    const auto page = int64_t(std::floor((selectFilterScrollView_->contentOffset().x + w / 2) / w));
    setSelectedFilterGroup(filterGroups()[size_t(swipeable_filter_view::ringIndex(page, count))]);
}

std::vector<VFSwipeableFilterView::DrawStep> VFSwipeableFilterView::drawSteps(Rect extent, Rect rect) const {
    std::vector<DrawStep> steps;
    const auto count = int64_t(filterGroups().size());
    const double r = filterGroupIndexRatio_;
    if (count == 0 || !std::isfinite(r)) return steps;
    // A ratio of 1.25 gives group 1 shifted by -0.25 and group 2 by 0.75; a whole ratio gives one
    // step. The finite check above matters because converting NaN to an integer is undefined.
    for (auto i = int64_t(std::floor(r)); i <= int64_t(std::ceil(r)); ++i) {
        const double shift = double(i) - r;
        steps.push_back(DrawStep{size_t(swipeable_filter_view::ringIndex(i, count)),
                                 extent.offsetBy(extent.width() * shift, 0), rect.offsetBy(rect.width() * shift, 0)});
    }
    return steps;
}

void VFSwipeableFilterView::drawImage(const FilterImage& image, Bitmap& context, Rect rect) {
    const Rect extent = image.extent();
    for (const auto& step : drawSteps(extent, rect)) {
        // The share of the picture this group covers, as a fraction of the width: the shifted
        // rectangles map every picture pixel onto its own place, so only the visible part is cut
        // out and filtered.
        const double shift = (step.source.x() - extent.x()) / extent.width();
        // Shifts of -0.25 and 0.75 give the shares 0 to 0.75 and 0.75 to 1. The picture itself
        // stays still while the border between the two filters moves across it.
        const double from = std::max(0.0, shift);
        const double to = std::min(1.0, 1.0 + shift);
        if (to <= from) continue;
        const Rect sourcePart(extent.x() + from * extent.width(), extent.y(), (to - from) * extent.width(), extent.height());
        const Rect targetPart(rect.x() + from * rect.width(), rect.y(), (to - from) * rect.width(), rect.height());
        FilterImage part = image.cropped(sourcePart);
        if (const auto& group = filterGroups()[step.groupIndex]) {
            auto processed = group->process(part);
            if (!processed.ok()) {
                RH_LOG(Warning) << "swipeable filter view: filter group \"" << group->name()
                                << "\" failed: " << processed.error().debugDescription();
                // A failing group leaves its own share undrawn, while the neighbour is still
                // drawn.
                continue;
            }
            part = *processed;
        }
        if (auto status = FilterContext::draw(part, targetPart, sourcePart, context); !status.ok()) {
            RH_LOG(Warning) << "swipeable filter view: cannot draw: " << status.error().debugDescription();
        }
    }
}

void VFSwipeableFilterView::sliderValueChanged(float) {}

// The tag picks both the row of kTunings and the formula, so the two must stay in the same order.
// A value of 0.5 becomes 0, 0.75, 1.05 or the pair 6000 and 0 for tags 0 to 3. The change goes to
// the second group, whichever page is showing.
void VFSwipeableFilterView::sliderValueChanged(float value, int tag) {
    struct Tuning {
        size_t filter;
        const char* key;
        int labelTag;
    };
    static const Tuning kTunings[] = {
        {0, "inputEV", 10}, {1, "inputSaturation", 11}, {1, "inputContrast", 12}, {2, "inputNeutral", 13}};
    if (tag < 0 || tag > 3) return;
    const Tuning& tuning = kTunings[tag];
    const double v = value;
    FilterValue newValue;
    std::string text;
    switch (tag) {
        case 0: newValue = 2 * v - 1; break;
        case 1: newValue = 1.5 * v; break;
        case 2: newValue = 0.5 * v + 0.8; break;
        default: newValue = std::vector<double>{8000 * v + 2000, 0}; break;
    }
    if (const auto* number = std::get_if<double>(&newValue)) {
        text = swipeable_filter_view::numberText(*number);
    } else {
        const auto& vec = std::get<std::vector<double>>(newValue);
        text = "[" + swipeable_filter_view::numberText(vec[0]) + " " + swipeable_filter_view::numberText(vec[1]) + "]";
    }
    const auto& groups = filterGroups();
    const FilterGroupRef group =
        groups.size() > size_t(swipeable_filter_view::kTuningGroupIndex) ? groups[size_t(swipeable_filter_view::kTuningGroupIndex)] : nullptr;
    if (!group || group->filters().size() <= tuning.filter) {
        RH_LOG(Warning) << "swipeable filter view: no filter to tune for tag " << tag;
        return;
    }
    if (auto status = group->filters()[tuning.filter]->setValue(newValue, tuning.key); !status.ok()) {
        RH_LOG(Warning) << "swipeable filter view: cannot set " << tuning.key << ": " << status.error().debugDescription();
        return;
    }
    // The label is touched only after the filter took the value, so a refused value leaves the old
    // text standing.
    if (!controlVC_ || !controlVC_->isViewLoaded()) return;
    if (auto label = std::dynamic_pointer_cast<Label>(controlVC_->view()->viewWithTag(tuning.labelTag))) label->setText(text);
}

}  // namespace rh
