/*
 * Derives the container's whole state from the pager's horizontal offset: which page's view is
 * hidden, how opaque the status bar is and whose status-bar preferences apply. The segues fill
 * mVC_ and dVC_, and a page or pager that is absent is skipped. Scrolling makes both pages
 * visible, and the end of the movement hides the one off screen again through hideOtherView.
 */
#include "shell/RHCompoundViewController.h"

#include <cmath>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/Window.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace compound_container {
std::weak_ptr<RHCompoundViewController>& current() {
    static std::weak_ptr<RHCompoundViewController> instance;
    return instance;
}
}  // namespace compound_container

// Null before the first load and again once that container is destroyed, since the reference is
// weak.
std::shared_ptr<RHCompoundViewController> RHCompoundViewController::currentVC() {
    return compound_container::current().lock();
}

void RHCompoundViewController::resetForTesting() { compound_container::current().reset(); }
RH_TESTING_RESET(Screens, [] { RHCompoundViewController::resetForTesting(); });

void RHCompoundViewController::viewDidLoad() {
    auto self = std::static_pointer_cast<RHCompoundViewController>(shared());
    compound_container::current() = self;
    lastPage_ = 0;
    // The platform's status bar view is reached through a private key there; here the UI kit hands
    // it out.
    topbar_ = StatusBar::shared().statusBarView();
    if (auto pager = scrollView()) {
        pager->setScrollsToTop(false);
        pager->setDelegate(std::static_pointer_cast<ScrollViewDelegate>(self));
    }
    // At page 0 this hides the "d" view if it is already loaded. Swiping then stays off until a
    // caller turns it on with setScrollEnabled.
    hideOtherView();
    setScrollEnabled(false);
}

void RHCompoundViewController::prepareForSegue(StoryboardSegue& segue, const std::any& sender) {
    if (segue.identifier() == "d") {
        dVC_ = segue.destinationViewController();
    } else if (segue.identifier() == "m") {
        mVC_ = segue.destinationViewController();
    } else {
        ViewController::prepareForSegue(segue, sender);
    }
}

bool RHCompoundViewController::scrollEnabled() const {
    auto pager = scrollView();
    return pager && pager->isScrollEnabled();
}

void RHCompoundViewController::setScrollEnabled(bool enabled) {
    RH_DCHECK_MAIN_THREAD();
    if (auto pager = scrollView()) pager->setScrollEnabled(enabled);
}

void RHCompoundViewController::gotoReelhop() {
    RH_DCHECK_MAIN_THREAD();
    if (auto pager = scrollView()) pager->setContentOffset({0, 0}, true);
}

void RHCompoundViewController::gotoMurmo() {
    RH_DCHECK_MAIN_THREAD();
    if (auto pager = scrollView()) pager->setContentOffset({pager->bounds().size.width, 0}, true);
}

// The page covering the pager's middle: with a width of 320, offset 159 gives floor(319 / 320) = 0
// and offset 160 gives floor(320 / 320) = 1. Pulling left of the start gives a negative page,
// which is held at 0 because casting a negative double to size_t is undefined.
size_t RHCompoundViewController::currentPage() const {
    auto pager = scrollView();
    if (!pager) return 0;
    double width = pager->bounds().size.width;
    // Not laid out yet: page 0 rather than a division by zero.
    if (!(width > 0)) return 0;
    double page = std::floor((pager->contentOffset().x + width / 2) / width);
    return page > 0 ? size_t(page) : 0;
}

void RHCompoundViewController::hideOtherView() {
    size_t page = currentPage();
    // isViewLoaded comes first so that hiding never touches a view that is not loaded yet.
    if (mVC_ && mVC_->isViewLoaded()) mVC_->view()->setHidden(page == 1);
    if (dVC_ && dVC_->isViewLoaded()) dVC_->view()->setHidden(page == 0);
}

void RHCompoundViewController::scrollViewDidScroll(ScrollView& pager) {
    size_t page = currentPage();
    // The style is refreshed only when the page flips, not at every offset. The style methods read
    // currentPage(), so they don't depend on lastPage_ being updated first.
    if (page != lastPage_) setNeedsStatusBarAppearanceUpdate();
    lastPage_ = page;
    double width = pager.bounds().size.width;
    // With a width of 320, offset 0 gives alpha 1, offset 80 gives 0.5, offset 160 gives 0 and
    // offset 320 gives 1 again.
    if (topbar_) topbar_->setAlpha(width > 0 ? std::fabs(pager.contentOffset().x / width - 0.5) * 2 : 1.0);
    if (isViewLoaded()) view()->endEditing(true);
    // Parts of both pages can be on screen during the movement, so neither may stay hidden.
    if (mVC_ && mVC_->isViewLoaded()) mVC_->view()->setHidden(false);
    if (dVC_ && dVC_->isViewLoaded()) dVC_->view()->setHidden(false);
}

void RHCompoundViewController::scrollViewDidEndDecelerating(ScrollView&) { hideOtherView(); }

// A drag released without momentum brings no deceleration callback, so the hiding has to happen
// here; otherwise it waits for scrollViewDidEndDecelerating.
void RHCompoundViewController::scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
    if (!willDecelerate) hideOtherView();
}

// May be null before the segues have run; the two status-bar methods then fall back to the base
// class.
ViewController* RHCompoundViewController::controllerOfPage(size_t page) const {
    return page == 1 ? dVC_.get() : mVC_.get();
}

StatusBarStyle RHCompoundViewController::preferredStatusBarStyle() const {
    if (ViewController* shown = controllerOfPage(currentPage())) return shown->preferredStatusBarStyle();
    return ViewController::preferredStatusBarStyle();
}

bool RHCompoundViewController::prefersStatusBarHidden() const {
    if (ViewController* shown = controllerOfPage(currentPage())) return shown->prefersStatusBarHidden();
    return ViewController::prefersStatusBarHidden();
}

}  // namespace rh
