// RHRecommandBanner: a horizontally paging carousel of banner pages with a page indicator, an
// optional advance every 5 s, and endless manual swiping: a swipe past the last page shows the first
// again and one before the first shows the last, by rotating the page views (never duplicating
// them). Each page is an RHRecommandBannerItem: a picture by address, a picture, or a ready-made
// view, with an optional title strip and the caller's data. A tap on a page reports that page's item.
//
// Built once from its items (new banners: a new carousel). No items: one placeholder item with an
// empty title and no page. A null item is a programming error: std::invalid_argument.
//
// The timer (a weak-target repeating timer of 5.0 s in the common modes) runs only while autoScroll
// is on, there are at least two items and no drag is in progress; a drag stops it, its rest starts
// it again, leaving the superview stops it. A carousel without width stays on page 0: nothing
// rotates and ticks scroll nothing.
//
// Main thread only; the timer fires on the main run loop.
#pragma once

#include <any>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

namespace rh {

class PageControl;
class Timer;
class RHRecommandBanner;

class RHRecommandBannerItem {
public:
    ImagePtr image;
    std::optional<std::string> imageURL;
    std::optional<std::string> title;
    std::shared_ptr<View> view;
    std::any userdata;

    // The page view for a frame: a wrapper (made on the first call and reused) holding a container
    // that holds `view`, else a picture view with the title strip.
    std::shared_ptr<View> presentationViewWithFrame(Rect frame);
    // Presents again with the frame of the last presentation.
    void refresh();

private:
    std::shared_ptr<View> makePictureView(Rect rect) const;

    std::shared_ptr<View> wrapper_, container_;
    Rect frame_;
};

using RHRecommandBannerItemPtr = std::shared_ptr<RHRecommandBannerItem>;

class RHRecommandBannerDelegate {
public:
    virtual ~RHRecommandBannerDelegate() = default;
    // Optional: answers true when implemented.
    virtual bool recommandBannerDidSelectItem(RHRecommandBanner& banner, const RHRecommandBannerItemPtr& item) {
        (void)banner;
        (void)item;
        return false;
    }
};

class RHRecommandBanner : public View, public ScrollViewDelegate {
public:
    static constexpr const char* kWrongItemReason = "elements in parameter recommandBannerItems must be RecommandBannerItem";

    // initWithFrame: (empty, advancing), initWithFrame:items:, initWithFrame:items:autoScroll:.
    static std::shared_ptr<RHRecommandBanner> create(Rect frame, std::vector<RHRecommandBannerItemPtr> items = {},
                                                     bool autoScroll = true);
    explicit RHRecommandBanner(Rect frame);
    ~RHRecommandBanner() override;

    std::shared_ptr<RHRecommandBannerDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<RHRecommandBannerDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::vector<RHRecommandBannerItemPtr>& items() const { return items_; }
    size_t itemCount() const { return items_.size(); }
    bool autoScroll() const { return autoScroll_; }
    void setAutoScroll(bool on) { autoScroll_ = on; }

    // Starts the timer (after stopping a running one) when autoScroll is on.
    void activeTimer();
    // Stops and drops the timer.
    void deactiveTimer();
    const std::shared_ptr<Timer>& timer() const { return timer_; }

    // The banner shown now (0 without width).
    int currentBanner() const;
    ScrollView& scrollView() const { return *scroll_; }
    PageControl& pageControl() const { return *indicator_; }
    // The page views in their current left-to-right order.
    const std::vector<std::shared_ptr<View>>& views() const { return views_; }

    void willMoveToSuperview(View* newSuperview) override;

    // Scroll view delegate.
    void scrollViewDidScroll(ScrollView&) override;
    void scrollViewWillBeginDragging(ScrollView&) override;
    void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ScrollView&) override;

private:
    void setUp(std::vector<RHRecommandBannerItemPtr> items, bool autoScroll);
    void tapped(int tag);
    void advance(Timer&);
    void cameToRest();
    void relayPages();
    int scrollPage() const;

    std::weak_ptr<RHRecommandBannerDelegate> delegate_;
    std::vector<RHRecommandBannerItemPtr> items_;
    bool autoScroll_ = true;
    std::shared_ptr<Timer> timer_;
    std::shared_ptr<ScrollView> scroll_;
    std::shared_ptr<PageControl> indicator_;
    std::vector<std::shared_ptr<View>> views_;
    std::shared_ptr<View> firstView_;
};

}  // namespace rh
