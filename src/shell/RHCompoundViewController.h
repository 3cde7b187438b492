// RHCompoundViewController: a two-page horizontal container: page 0 the app ("m"), page 1 the
// direct-message screens ("d"). Its scene supplies the pager and embeds both pages through the
// segues "m" and "d". While the pager moves between the pages the status bar fades out and back
// (its alpha is |offset / width - 0.5| x 2: hidden half-way), and the status bar's style follows
// the page shown. Before the pager has a width (not laid out yet) the container reads page 0 and
// leaves the status bar fully shown.
//
// One container at a time is "current" (a weak class-level reference to the last one loaded).
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace rh {

class RHCompoundViewController : public ViewController, public ScrollViewDelegate {
public:
    static std::shared_ptr<RHCompoundViewController> currentVC();

    // Outlet: the pager (the scene's view builder sets it).
    std::shared_ptr<ScrollView> scrollView() const { return scrollView_.lock(); }
    void setScrollView(const std::shared_ptr<ScrollView>& pager) { scrollView_ = pager; }

    ViewController* mVC() const { return mVC_.get(); }
    ViewController* dVC() const { return dVC_.get(); }
    ViewController* murmoViewController() const { return dVC_.get(); }
    std::shared_ptr<View> topbar() const { return topbar_; }
    size_t lastPage() const { return lastPage_; }

    bool scrollEnabled() const;
    void setScrollEnabled(bool enabled);
    void gotoReelhop();
    void gotoMurmo();
    // (offset + width / 2) / width, whole pages; 0 while the pager has no width.
    size_t currentPage() const;
    // Hides the page not shown.
    void hideOtherView();

    void viewDidLoad() override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;
    StatusBarStyle preferredStatusBarStyle() const override;
    bool prefersStatusBarHidden() const override;

    void scrollViewDidScroll(ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ScrollView& scrollView) override;
    void scrollViewDidEndDragging(ScrollView& scrollView, bool willDecelerate) override;

    static void resetForTesting();

private:
    ViewController* controllerOfPage(size_t page) const;

    std::weak_ptr<ScrollView> scrollView_;
    size_t lastPage_ = 0;
    std::shared_ptr<ViewController> mVC_, dVC_;
    std::shared_ptr<View> topbar_;
};

}  // namespace rh
