// What the newer list screens share (the table screen and the grid screen): the selection
// protocol, the bound list, the placeholder and first-load views, pull-to-refresh and the
// infinite-scrolling handler, the hooks subclasses override, and the order in which a screen's view
// loading wires them up.
//
// NQFetchedResultsContainerDelegate: receives row selections of either screen. Both operations are
// optional: an implementation answers true; the defaults answer false ("not implemented"). When a
// delegate implements both, only the index-path form is called.
//
// NQFetchedResultsScreen is a mixin beside the screen's view controller base: it owns no view and
// reaches the list view, the controller and its own weak reference through the pure virtuals the
// two screens supply.
//
// Covering views (placeholder, first-load view): they take the centre, width and height of the list
// view's bounds when shown and at every layout pass of the screen, where the screen's rule says so
// (the table: from system version 8; the grid: always); otherwise they keep their own frame.
//
// Main thread only, like the lists whose events the screens apply.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lists/NQBaseFetchedResultsController.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

// The screens' "no answer" to the table's height questions (a row's, a header's, a footer's),
// returned from a constant: g++ builds a returned nullopt's flag byte on the stack and reads it
// back as a word, a load that waits for the store on every row a batch asks about (600 a page,
// a fifth of a table screen's refresh); a constant is returned straight from registers.
inline constexpr std::optional<double> kScreenUnansweredHeight{};

class NQFetchedResultsContainerDelegate {
public:
    virtual ~NQFetchedResultsContainerDelegate() = default;
    // The row at `indexPath` of `container` (the table or collection view) was tapped.
    virtual bool didSelectItemInContainerIndexPath(View& container, IndexPath indexPath) { return false; }
    // The same, with the list's object at that index path.
    virtual bool didSelectItemInContainerIndexPathObject(View& container, IndexPath indexPath, const NQObject& object) {
        return false;
    }
};

// The first-load view of defaultLoadingVC: white, ignoring touches, a gray spinner (style 2) at its
// centre, kept there at every layout pass from system version 8 on.
class NQLoadingStatusView : public View {
public:
    explicit NQLoadingStatusView(Rect frame);
    ActivityIndicatorView& activityIndicator() const { return *spinner_; }
    void layoutSubviews() override;

private:
    std::shared_ptr<ActivityIndicatorView> spinner_;
};

// Whether covering views follow the list view's bounds on this system (version 8 and later).
bool listScreenCoversFromSystemVersion();
// Places `cover` over the visible part of `list`: centre, width and height of its bounds.
void coverListViewBounds(View& cover, const ListView& list);
// A screen answered no reuse identifier for a row: the kit's misuse (UnknownReuseIdentifier), which
// throws in strict mode and is logged otherwise (the caller then shows an empty cell).
void reportMissingCellIdentifier(const std::string& screenClass, IndexPath indexPath);
// The footer's spinner style for a platform activity-indicator style.
InfiniteScrollingIndicatorStyle infiniteScrollingStyleFor(ActivityIndicatorView::Style style);

// Row calls of one batch on their way to a table or grid: neighbouring calls of one kind and one
// animation leave as one kit call (a list of paths), the others in their order. The kit applies a
// batch's deletes before its inserts whatever the order of the calls, so merging neighbours
// changes nothing but the number of calls.
class ListRowCallBuffer {
public:
    enum class Kind { Insert, Delete, Reload };
    void add(ListView& view, Kind kind, IndexPath path, RowAnimation animation) {
        addTo([&view]() -> ListView& { return view; }, kind, path, animation);
    }
    // The same, asking `viewOf()` for the view only when buffered calls must leave first (a row
    // event that joins the buffer needs no view).
    template <class ViewOf>
    void addTo(ViewOf&& viewOf, Kind kind, IndexPath path, RowAnimation animation) {
        if (!paths_.empty() && (kind != kind_ || animation != animation_)) flush(viewOf());
        kind_ = kind;
        animation_ = animation;
        paths_.push_back(path);
    }
    // `count` neighbouring rows of one section from `firstRow` on, as many add calls would.
    template <class ViewOf>
    void addRunTo(ViewOf&& viewOf, Kind kind, size_t section, size_t firstRow, size_t count, RowAnimation animation) {
        if (count == 0) return;
        if (!paths_.empty() && (kind != kind_ || animation != animation_)) flush(viewOf());
        kind_ = kind;
        animation_ = animation;
        const size_t at = paths_.size();
        paths_.resize(at + count);
        for (size_t i = 0; i < count; ++i) paths_[at + i] = IndexPath{section, firstRow + i};
    }
    // The buffered paths that calls of `kind` and `animation` join (what is buffered of another
    // kind leaves first), for a caller that appends many at once.
    template <class ViewOf>
    std::vector<IndexPath>& pathsFor(ViewOf&& viewOf, Kind kind, RowAnimation animation) {
        if (!paths_.empty() && (kind != kind_ || animation != animation_)) flush(viewOf());
        kind_ = kind;
        animation_ = animation;
        return paths_;
    }
    // Sends what is buffered.
    void flush(ListView& view);
    // Room for `rows` paths (a batch whose size is known) without growing on the way.
    void reserve(size_t rows) { paths_.reserve(rows); }

private:
    Kind kind_ = Kind::Insert;
    RowAnimation animation_ = RowAnimation::Automatic;
    std::vector<IndexPath> paths_;
};

class NQFetchedResultsScreen : public NQFetchResultsControllerDelegate {
public:
    ~NQFetchedResultsScreen() override;

    // The list shown; set before the view loads.
    const std::shared_ptr<NQBaseFetchedResultsController>& fetchedResultsController() const { return list_; }
    void setFetchedResultsController(std::shared_ptr<NQBaseFetchedResultsController> list) { list_ = std::move(list); }

    // Shown over the list while it has no content. Setting it removes the previous one from the
    // screen, stores the new one and updates the placeholder at once (once the view is loaded).
    const std::shared_ptr<View>& placeholderView() const { return placeholder_; }
    void setPlaceholderView(std::shared_ptr<View> view);
    const std::shared_ptr<ViewController>& placeHolderVC() const { return placeHolderVC_; }
    void setPlaceHolderVC(std::shared_ptr<ViewController> vc) { placeHolderVC_ = std::move(vc); }
    const std::shared_ptr<ViewController>& loadingStatusVC() const { return loadingStatusVC_; }
    void setLoadingStatusVC(std::shared_ptr<ViewController> vc) { loadingStatusVC_ = std::move(vc); }
    const std::shared_ptr<View>& loadingStatusView() const { return loadingStatusView_; }
    void setLoadingStatusView(std::shared_ptr<View> view) { loadingStatusView_ = std::move(view); }

    // YES: no refresh when the view loads (the list already holds rows).
    bool shouldSkipRefreshOnFirstLoad() const { return skipRefreshOnFirstLoad_; }
    void setShouldSkipRefreshOnFirstLoad(bool skip) { skipRefreshOnFirstLoad_ = skip; }
    // The infinite-scrolling footer's spinner style; white (1) after any initialiser.
    ActivityIndicatorView::Style loadMoreActivityIndicatorViewStyle() const { return loadMoreStyle_; }
    void setLoadMoreActivityIndicatorViewStyle(ActivityIndicatorView::Style style) { loadMoreStyle_ = style; }
    // YES from the first refresh until it completes.
    bool firstTimeLoad() const { return firstTimeLoad_; }

    // --- Hooks ---
    virtual bool initWithPullToRefresh() { return true; }
    virtual bool initWithInfinateScroll() { return false; }
    // The reuse identifier of the row's cell; every subclass supplies it (nullopt here).
    virtual std::optional<std::string> cellIdentifierForIndexPath(IndexPath indexPath) { return std::nullopt; }
    // A plain view controller (an empty view).
    virtual std::shared_ptr<ViewController> defaultPlaceHolderVC();
    // A controller whose view is an NQLoadingStatusView.
    virtual std::shared_ptr<ViewController> defaultLoadingVC();
    virtual bool shouldShowLoadingStatus() { return firstTimeLoad_; }

    // --- Operations ---
    // The refresh control's action: enables the footer again (with infinite scrolling), refreshes
    // the list and ends the control's refreshing (and a first load still marked) when the refresh
    // completes, whatever its outcome.
    virtual void pullToRefreshHandler();
    void setUpPlaceHolderView();
    virtual void updatePlaceholderView() = 0;
    void setUpLoadingView();
    virtual void updateLoadingView() = 0;
    // The pull-to-refresh control, nullptr when none was installed.
    virtual std::shared_ptr<RefreshControl> screenRefreshControl() = 0;
    // The footer of infinite scrolling, nullptr when none was installed.
    InfiniteScrollingView* infiniteScrollingFooter();

    // The list view (table or collection view) the screen binds.
    virtual ListView& listView() = 0;

protected:
    NQFetchedResultsScreen() = default;

    virtual std::weak_ptr<NQFetchedResultsScreen> weakScreen() = 0;
    virtual ViewController& screenController() = 0;
    // Table: the controller's own refresh control; grid: the screen's property, added to the grid.
    virtual void installRefreshControl(std::shared_ptr<RefreshControl> control) = 0;
    virtual void installInfiniteScrolling(std::function<void()> handler) = 0;
    // Between the controls and the placeholder (the grid lays itself out at once).
    virtual void didInstallListControls() {}
    // Whether the covering views follow the list view's bounds.
    virtual bool coversListViewBounds() const = 0;

    // View loading after the platform's: delegate, first refresh, controls, placeholder and
    // first-load views, and the refresh control's begin-and-end on the next turn.
    void loadListScreen();
    // Re-covers the placeholder and first-load views that sit on the list view.
    void layOutCoveringViews();
    // Shows `cover` on the list view (covering it when the rule says so).
    void showCoveringView(const std::shared_ptr<View>& cover);
    // The selection forwarding of both screens.
    void forwardSelection(std::shared_ptr<NQFetchedResultsContainerDelegate> delegate, View& container,
                          IndexPath indexPath);
    // After a batch or reload: the placeholder, and the footer when the list has more.
    void afterListChange();
    void infiniteScrollingHandler();

    std::shared_ptr<NQBaseFetchedResultsController> list_;
    std::shared_ptr<View> placeholder_;
    std::shared_ptr<ViewController> placeHolderVC_, loadingStatusVC_;
    std::shared_ptr<View> loadingStatusView_;
    bool skipRefreshOnFirstLoad_ = false;
    bool firstTimeLoad_ = false;
    ActivityIndicatorView::Style loadMoreStyle_ = ActivityIndicatorView::Style::White;
};

}  // namespace rh
