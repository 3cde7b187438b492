/*
 * Runs what a list-bound screen does whatever kind of list view it has: first load,
 * pull-to-refresh, further pages, covering views and selection. loadListScreen is the entry point
 * and needs the view to exist; it wires the handlers that later drive refreshes and page loads on
 * list_. Refresh completions clear firstTimeLoad_ and page-load completions settle the footer,
 * both through weak references to the screen. List changes reach the placeholder and footer
 * through afterListChange. Row changes can be grouped in ListRowCallBuffer, whose flush sends a
 * group as one call on the view.
 */
#include "lists/screens/NQFetchedResultsScreen.h"

#include "lists/NQSyncedFetchedResultsController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/Window.h"

namespace rh {

NQLoadingStatusView::NQLoadingStatusView(Rect frame) : View(frame) {
    setBackgroundColor(Color::white());
    setUserInteractionEnabled(false);
    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner_->hidesWhenStopped = true;
    spinner_->startAnimating();
    addSubview(spinner_);
    Rect b = bounds();
    spinner_->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
}

// Below version 8 the spinner keeps the centre set in the constructor, even if the view is
// resized. From 8 on it is recentred from the current bounds: 320 by 480 at origin 0,0 puts it at
// 160,240.
void NQLoadingStatusView::layoutSubviews() {
    View::layoutSubviews();
    if (!listScreenCoversFromSystemVersion()) return;
    Rect b = bounds();
    spinner_->setCenter({b.origin.x + b.size.width / 2, b.origin.y + b.size.height / 2});
}

bool listScreenCoversFromSystemVersion() { return Device::systemVersionAtLeast("8"); }

// The cover must be a subview of the list, because the list's bounds become the cover's frame.
// Bounds with y 200 and height 600 give a frame from 200 to 800 in the list's coordinates. An
// equal frame is not set again.
void coverListViewBounds(View& cover, const ListView& list) {
    Rect b = list.bounds();
    if (cover.frame() != b) cover.setFrame(b);
}

void reportMissingCellIdentifier(const std::string& screenClass, IndexPath indexPath) {
    uiConsistencyFailure(UIRule::UnknownReuseIdentifier, screenClass + " answers no cell identifier for row " +
                                                             std::to_string(indexPath.section) + "." +
                                                             std::to_string(indexPath.row));
}

InfiniteScrollingIndicatorStyle infiniteScrollingStyleFor(ActivityIndicatorView::Style style) {
    switch (style) {
        case ActivityIndicatorView::Style::WhiteLarge: return InfiniteScrollingIndicatorStyle::WhiteLarge;
        case ActivityIndicatorView::Style::White: return InfiniteScrollingIndicatorStyle::White;
        case ActivityIndicatorView::Style::Gray: return InfiniteScrollingIndicatorStyle::Gray;
    }
    return InfiniteScrollingIndicatorStyle::White;
}

void ListRowCallBuffer::flush(ListView& view) {
    // An empty buffer sends nothing, so callers may flush without checking first.
    if (paths_.empty()) return;
    switch (kind_) {
        case Kind::Insert: view.insertRowsAtIndexPaths(paths_, animation_); break;
        case Kind::Delete: view.deleteRowsAtIndexPaths(paths_, animation_); break;
        case Kind::Reload: view.reloadRowsAtIndexPaths(paths_, animation_); break;
    }
    // Emptied after sending so that no path goes out twice; clear keeps the vector's capacity for
    // the next batch.
    paths_.clear();
}

NQFetchedResultsScreen::~NQFetchedResultsScreen() = default;

void NQFetchedResultsScreen::setPlaceholderView(std::shared_ptr<View> view) {
    // The old view leaves while placeholder_ still points to it; after the assignment this class
    // could no longer reach it.
    if (placeholder_) placeholder_->removeFromSuperview();
    placeholder_ = std::move(view);
    // Before the view loads there is nothing to update; view loading places it.
    if (screenController().isViewLoaded()) updatePlaceholderView();
}

std::shared_ptr<ViewController> NQFetchedResultsScreen::defaultPlaceHolderVC() { return ViewController::make(); }

std::shared_ptr<ViewController> NQFetchedResultsScreen::defaultLoadingVC() {
    auto vc = ViewController::make();
    vc->setView(std::make_shared<NQLoadingStatusView>(Screen::mainBounds()));
    return vc;
}

void NQFetchedResultsScreen::setUpPlaceHolderView() {
    // A placeholder set directly wins over placeHolderVC_, which wins over the default hook. A
    // hook that returns null leaves no placeholder, which showCoveringView accepts.
    if (placeholder_) return;
    if (!placeHolderVC_) placeHolderVC_ = defaultPlaceHolderVC();
    setPlaceholderView(placeHolderVC_ ? placeHolderVC_->view() : nullptr);
}

// Only fills the field and shows nothing; loadListScreen calls updateLoadingView afterwards for
// that when it does not skip the first refresh.
void NQFetchedResultsScreen::setUpLoadingView() {
    if (loadingStatusView_) return;
    if (!loadingStatusVC_) loadingStatusVC_ = defaultLoadingVC();
    loadingStatusView_ = loadingStatusVC_ ? loadingStatusVC_->view() : nullptr;
}

InfiniteScrollingView* NQFetchedResultsScreen::infiniteScrollingFooter() { return listView().infiniteScrollingView(); }

void NQFetchedResultsScreen::loadListScreen() {
    std::weak_ptr<NQFetchedResultsScreen> weak = weakScreen();
    // The screen owns the list, so the list gets only a weak reference back; a strong one would
    // keep both alive.
    if (list_) list_->setDelegate(std::weak_ptr<NQFetchResultsControllerDelegate>(weak.lock()));
    // With no list the cast yields null, so syncedCopy is false and the list_ test below prevents
    // the refresh.
    bool syncedCopy = dynamic_cast<NQSyncedFetchedResultsController*>(list_.get()) != nullptr;
    if (!skipRefreshOnFirstLoad_ && list_ && !syncedCopy) {
        // Set before the call, so that a completion running inside it would still have the last
        // word on the flag.
        firstTimeLoad_ = true;
        // Every completion ends the first load, a superseded refresh's cancellation included.
        list_->refreshWithCompletion([weak](Result<void>) {
            if (auto self = weak.lock()) {
                self->firstTimeLoad_ = false;
                self->updateLoadingView();
            }
        });
    }
    if (initWithPullToRefresh()) {
        auto control = std::make_shared<RefreshControl>();
        control->addAction(
            "pullToRefreshHandler",
            [weak](Control&) {
                if (auto self = weak.lock()) self->pullToRefreshHandler();
            },
            ControlEvent::ValueChanged);
        installRefreshControl(control);
    }
    if (initWithInfinateScroll()) {
        installInfiniteScrolling([weak] {
            if (auto self = weak.lock()) self->infiniteScrollingHandler();
        });
    }
    didInstallListControls();
    setUpPlaceHolderView();
    setUpLoadingView();
    if (skipRefreshOnFirstLoad_) {
        updatePlaceholderView();
    } else {
        // setUpPlaceHolderView may already have put the placeholder on the list; it comes off so
        // that it does not show together with the first-load view.
        if (placeholder_) placeholder_->removeFromSuperview();
        updateLoadingView();
    }
    RunLoop::main().post([weak] {
        auto self = weak.lock();
        if (!self) return;
        if (auto control = self->screenRefreshControl()) {
            control->beginRefreshing();
            control->endRefreshing();
        }
    });
}

void NQFetchedResultsScreen::pullToRefreshHandler() {
    // The load-more completion disables the footer once the list has no more; a refreshed list may
    // have more again, so the footer is enabled before the request.
    if (initWithInfinateScroll()) {
        if (auto* footer = infiniteScrollingFooter()) footer->setEnabled(true);
    }
    if (!list_) return;
    std::weak_ptr<NQFetchedResultsScreen> weak = weakScreen();
    // A superseded refresh completes with a cancellation: the control stops then too, so that no
    // spinner waits for an answer that will never be used.
    list_->refreshWithCompletion([weak](Result<void>) {
        auto self = weak.lock();
        if (!self) return;
        if (auto control = self->screenRefreshControl()) control->endRefreshing();
        // Still true when the user pulls before the first load has ended; whichever completion
        // comes first clears it.
        if (self->firstTimeLoad_) {
            self->firstTimeLoad_ = false;
            self->updateLoadingView();
        }
    });
}

void NQFetchedResultsScreen::infiniteScrollingHandler() {
    InfiniteScrollingView* footer = infiniteScrollingFooter();
    if (!footer) return;
    footer->setActivityIndicatorViewStyle(infiniteScrollingStyleFor(loadMoreStyle_));
    // A page is requested only when rows exist and more remain; otherwise the footer's spinner is
    // stopped at once.
    if (list_ && list_->hasMore() && !list_->fetchedObjects().empty()) {
        std::weak_ptr<NQFetchedResultsScreen> weak = weakScreen();
        list_->loadMoreWithCompletion([weak](Result<void>) {
            auto self = weak.lock();
            if (!self) return;
            InfiniteScrollingView* f = self->infiniteScrollingFooter();
            if (!f) return;
            f->stopAnimating(0.1);
            // At the end of the list the footer is turned off; pullToRefreshHandler or
            // afterListChange can turn it back on.
            if (!self->list_->hasMore()) f->setEnabled(false);
        });
    } else {
        footer->stopAnimating();
    }
}

void NQFetchedResultsScreen::showCoveringView(const std::shared_ptr<View>& cover) {
    if (!cover) return;
    ListView& list = listView();
    if (cover->superview() != &list) list.addSubview(cover);
    if (coversListViewBounds()) coverListViewBounds(*cover, list);
}

void NQFetchedResultsScreen::layOutCoveringViews() {
    if (!coversListViewBounds()) return;
    ListView& list = listView();
    // A cover that is null or not on the list is skipped; showCoveringView fits it when it is
    // shown.
    for (const auto& cover : {placeholder_, loadingStatusView_}) {
        if (cover && cover->superview() == &list) coverListViewBounds(*cover, list);
    }
}

void NQFetchedResultsScreen::forwardSelection(std::shared_ptr<NQFetchedResultsContainerDelegate> delegate,
                                              View& container, IndexPath indexPath) {
    if (!delegate) return;
    // False means the delegate did not handle the index-path form; only then is the object looked
    // up. Without a list it is a default NQObject.
    if (delegate->didSelectItemInContainerIndexPath(container, indexPath)) return;
    NQObject object = list_ ? list_->objectAtIndexPath(indexPath) : NQObject();
    delegate->didSelectItemInContainerIndexPathObject(container, indexPath, object);
}

void NQFetchedResultsScreen::afterListChange() {
    updatePlaceholderView();
    // This only ever enables the footer; turning it off is left to the load-more completion.
    if (list_ && list_->hasMore() && initWithInfinateScroll()) {
        if (auto* footer = infiniteScrollingFooter()) footer->setEnabled(true);
    }
}

}  // namespace rh
