// VFSwipeableFilterView: the preview screen's full-screen picture with swipeable colour filters.
//
// An invisible paging scroll view over the whole view takes the swipes. It holds two runs of the
// filter ring (pages 0 to N - 1 and N to 2N - 1, page f standing for group f mod N) and wraps the
// offset by N pages at either end, so the ring never ends. Each page carries a name page
// (RHFilterLayerViewController from the "filterLayerVC" scene) whose alpha fades the current
// filter's name away. While a swipe moves, a redraw splits the picture at the page boundary between
// the two neighbouring filters; each group filters only its own share of the frame. When the scroll
// settles the nearer page's group is selected and the delegate hears the page number and the group.
//
// Before layout (width 0) or before the groups are set (N = 0) scroll steps, settles and redraws
// change nothing. Main thread only.
#pragma once

#include <memory>
#include <vector>

#include "capture/RHFilterPreviewViews.h"
#include "capture/RHFilterSelectorView.h"
#include "platform/ui/ScrollView.h"

namespace rh {

class VFSwipeableFilterDelegate {
public:
    virtual ~VFSwipeableFilterDelegate() = default;
    // filterSelected:selectedFilterGroup: (optional): the page number and the group.
    virtual void filterSelected(int64_t index, const FilterGroupRef& group) {}
};

class VFSwipeableFilterView : public RHFilterSelectorView,
                              public RHFilterControlViewDelegate,
                              public ScrollViewDelegate {
public:
    // initWithFrame: runs the set-up.
    static std::shared_ptr<VFSwipeableFilterView> make(Rect frame = {});
    // A view from a layout resource (owned by a shared_ptr): awakeFromNib runs the set-up.
    explicit VFSwipeableFilterView(Rect frame = {});
    void awakeFromNib();
    // The string-table text shown on the pages of the "no filter" marker.
    static std::string noneFilterName();

    double filterGroupIndexRatio() const { return filterGroupIndexRatio_; }
    int64_t selectedIndex() const { return selectedIndex_; }
    bool refreshAutomaticallyWhenScrolling() const { return refreshAutomaticallyWhenScrolling_; }
    void setRefreshAutomaticallyWhenScrolling(bool on) { refreshAutomaticallyWhenScrolling_ = on; }
    const std::shared_ptr<ScrollView>& selectFilterScrollView() const { return selectFilterScrollView_; }
    std::shared_ptr<VFSwipeableFilterDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<VFSwipeableFilterDelegate> d) { delegate_ = std::move(d); }
    const std::vector<std::shared_ptr<RHFilterLayerViewController>>& layerArray() const { return layerArray_; }
    std::shared_ptr<RHFilterControlViewController> controlVC() const { return controlVC_; }
    void setControlVC(std::shared_ptr<RHFilterControlViewController> vc) { controlVC_ = std::move(vc); }

    void setFilterGroups(std::vector<FilterGroupRef> groups) override;
    // Stores the group, then tells the delegate the current page and the group.
    void setSelectedFilterGroup(FilterGroupRef group) override;

    void updateScrollViewContentSize();

    // The tuning panel's callbacks: tags 0-3 tune the first real colour filter (group 1).
    void sliderValueChanged(float value) override;
    void sliderValueChanged(float value, int tag) override;

    // One group's part of a redraw: the whole shifted rectangles of the drawing rule.
    struct DrawStep {
        size_t groupIndex = 0;
        Rect source;
        Rect target;
    };
    // The groups around the current ratio with their shifted source (in `extent`) and target (in
    // `rect`) rectangles; empty without groups.
    std::vector<DrawStep> drawSteps(Rect extent, Rect rect) const;

    // Scroll-view events (the view is its scroll view's delegate).
    void scrollViewDidScroll(ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ScrollView&) override { updateCurrentSelected(); }
    void scrollViewDidEndScrollingAnimation(ScrollView&) override { updateCurrentSelected(); }
    void scrollViewDidScrollToTop(ScrollView&) override { updateCurrentSelected(); }
    void updateCurrentSelected();

protected:
    void layoutSubviews() override;
    void drawImage(const FilterImage& image, Bitmap& context, Rect rect) override;
    bool shouldDisplay() const override { return !filterGroups().empty(); }

private:
    void commonInit();
    void hideLayerViewWithIndex(int64_t index);

    double filterGroupIndexRatio_ = 0;
    int64_t selectedIndex_ = 0;
    bool refreshAutomaticallyWhenScrolling_ = false;
    std::shared_ptr<ScrollView> selectFilterScrollView_;
    std::weak_ptr<VFSwipeableFilterDelegate> delegate_;
    std::vector<std::shared_ptr<RHFilterLayerViewController>> layerArray_;
    std::shared_ptr<RHFilterControlViewController> controlVC_;
    bool setUp_ = false;
};

}  // namespace rh
