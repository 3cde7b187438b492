/*
 * Builds the collection-view screens of klippets and hashtags and registers them as scenes. A
 * screen's list supplies the objects, configureCell hands each one to its cell, and a tap turns
 * the tapped row into a viewer setup or, in the hashtag strip, into a link. Shared helpers decide
 * the bar's look, how a screen closes, what the viewer may open and how thumbnails start out.
 * Screens that create their own list set it before calling the base viewDidLoad. Callbacks kept by
 * buttons, lists or the notification center hold their screen weakly and do nothing once it is
 * gone.
 */
#include "discover/RHMomentGrids.h"

#include <cmath>

#include "discover/DiscoverLook.h"
#include "discover/DiscoverSeams.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHDetailPageSupport.h"
#include "discover/RHDiscoveryViewController.h"
#include "discover/RHPageGridCells.h"
#include "lists/RHFutureWrapperFetchResultsController.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "lists/screens/RHPhotoStoryScene.h"
#include "platform/base/Log.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "store/KlippetTag.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace look = discover_look;

namespace moment_grids_detail {

// Compares addresses, so it is true only for the very screen that forms the whole stack; without a
// navigation controller it is false. Both the close button and closeMomentGrid ask this question,
// which keeps the button shown and the action taken in agreement.
bool aloneOnStack(ViewController& screen) {
    auto* nav = screen.navigationController();
    return nav && nav->viewControllers().size() == 1 && nav->viewControllers().front().get() == &screen;
}

// The bar of the recent and photo grids; `back` is the close button's action when alone.
void applyMomentBar(ViewController& screen, std::function<void()> back) {
    auto* nav = screen.navigationController();
    if (!nav) return;
    NavigationBar& bar = nav->navigationBar();
    applyAppBarLook(bar, look::kMomentTitleFontSize);
    // Set after the shared look is applied, so this clear shadow is the one that stays on the bar.
    bar.shadowImage = Image::filledWithColor(Color::clear(), Size{1, 1});
    // A screen with others beneath it keeps its left item untouched, so the navigation
    // controller's own back button can serve it.
    if (aloneOnStack(screen)) {
        // The button keeps its own copy of `back`, which is called long after this function has
        // returned. Callers pass a function that holds the screen weakly, because the screen owns
        // the item that owns the button.
        auto close = BarButtonItem::withImage(imageNamed(look::kCloseImage), BarButtonItem::Style::Bordered,
                                              [back](BarButtonItem&) { back(); });
        close->tintColor = Color::white();
        screen.navigationItem().setLeftBarButtonItem(close);
    }
    // The bar belongs to the navigation controller and not to one screen, so it is shown again on
    // each appearance in case another screen hid it.
    nav->setNavigationBarHidden(false, false);
}

// The stack is examined at the moment of closing, not when the bar was built. A screen that has no
// navigation controller is left where it is.
void closeMomentGrid(ViewController& screen) {
    if (aloneOnStack(screen)) {
        screen.dismissViewControllerAnimated(true);
    } else if (auto* nav = screen.navigationController()) {
        nav->popViewControllerAnimated(true);
    }
}

// Works on its own copy of the setup: callers fill in the list and the start position, and the two
// permissions are added here so that both kinds of grid open the viewer alike.
void openViewer(ViewController& from, KlippetViewerSetup setup) {
    setup.allowEnterSongDetail = true;
    setup.allowEnterProfile = true;
    pushDiscoverViewer(from, setup);
}

// Also the source of the height-to-width ratio used on each layout pass, 150 / 106 or about 1.415.
constexpr double kThumbnailWidth = 106, kThumbnailHeight = 150;

// Makes a new layout per call, so no two grids share one and resizing the items of one cannot
// disturb another. The item size is only a starting value; viewDidLayoutSubviews fits it to the
// real width.
std::shared_ptr<CollectionViewFlowLayout> thumbnailLayout() {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = Size{kThumbnailWidth, kThumbnailHeight};
    layout->minimumInteritemSpacing = 1;
    layout->minimumLineSpacing = 1;
    return layout;
}

}  // namespace moment_grids_detail

using namespace moment_grids_detail;

// ---- happening-now grids ----

RHMomentKlippetGrid::RHMomentKlippetGrid() : NQFetchedResultsCollectionViewController(thumbnailLayout()) {}

// Subclasses call this before the base viewDidLoad. The name "cell" must stay equal to what
// cellIdentifierForIndexPath returns, or the grid would ask for a cell that has no factory.
void RHMomentKlippetGrid::registerCells() {
    collectionView()->registerCellFactory("cell", [] { return std::make_shared<RHHappeningNowCollectionViewCell>(); });
    collectionView()->setBackgroundColor(Color::black());
}

std::shared_ptr<CollectionViewCell> RHMomentKlippetGrid::configureCell(std::shared_ptr<CollectionViewCell> cell,
                                                                       IndexPath path) {
    // The cell is reached through its configuring interface and not its concrete class. A cell
    // without that interface, or a grid without a list, gets the cell back unfilled.
    if (auto configurable = std::dynamic_pointer_cast<RHCellConifg>(cell); configurable && fetchedResultsController())
        configurable->configureWithIndexPathObject(path, fetchedResultsController()->objectAtIndexPath(path));
    return cell;
}

// The tap is reported before the list is checked, so it counts even when there is nothing to open.
void RHMomentKlippetGrid::collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) {
    reportTap();
    auto list = fetchedResultsController();
    if (!list) return;
    KlippetViewerSetup setup;
    // The viewer receives a wrapper around the list's synced controller, not the grid's list
    // itself.
    setup.list = RHFutureWrapperFetchResultsController::create(list->syncedFetchedResultsController());
    // The section is always 0 here and only the row is carried over: a tap on row 7 opens the
    // viewer at {0, 7}.
    setup.indexPath = IndexPath{0, path.row};
    openViewer(*this, setup);
}

void RHMomentKlippetGrid::viewDidLayoutSubviews() {
    NQFetchedResultsCollectionViewController::viewDidLayoutSubviews();
    // Runs after the base layout, when the grid's width is known, and again on each pass, so a
    // changed width is picked up. Only the shape is passed on: at this ratio an item 212 wide
    // would be 300 high.
    detail_page::fitGridItems(*collectionView(), kThumbnailHeight / kThumbnailWidth);
}

void RHRecentKlippetsCollectionViewController::viewDidLayoutSubviews() {
    RHMomentKlippetGrid::viewDidLayoutSubviews();
    // Comes last, once the shared pass has fitted the items.
    detail_page::keepGridBelowTheBar(*this, *collectionView());
}

void RHRecentKlippetsCollectionViewController::viewDidLoad() {
    setFetchedResultsController(std::make_shared<RHLiveMomentFetchedResultsController>());
    registerCells();
    // The screen owns its navigation item, which owns the button and its action. A strong pointer
    // in the action would close that circle and keep the screen alive for good.
    std::weak_ptr<RHRecentKlippetsCollectionViewController> weak =
        std::static_pointer_cast<RHRecentKlippetsCollectionViewController>(shared());
    navigationItem().setRightBarButtonItem(BarButtonItem::withImage(
        imageNamed("refresh"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->refreshTapped();
        }));
    // List and cell factory are in place before the base class runs. The refresh control is asked
    // for only afterwards, and may still be absent.
    RHMomentKlippetGrid::viewDidLoad();
    if (auto control = refreshControl()) control->setTint(Color::white());
}

void RHRecentKlippetsCollectionViewController::viewWillAppear(bool animated) {
    RHMomentKlippetGrid::viewWillAppear(animated);
    std::weak_ptr<RHRecentKlippetsCollectionViewController> weak =
        std::static_pointer_cast<RHRecentKlippetsCollectionViewController>(shared());
    // Applied on each appearance and not once on load, since screens on the same stack share one
    // bar and may each restyle it.
    applyMomentBar(*this, [weak] {
        if (auto self = weak.lock()) self->back();
    });
}

void RHRecentKlippetsCollectionViewController::back() { closeMomentGrid(*this); }

void RHRecentKlippetsCollectionViewController::reportTap() {
    RHAnalyticsUtil::event("ClickOneThumbnail", std::string("HappeningNowInside"));
}

void RHRecentKlippetsCollectionViewController::refreshTapped() {
    auto list = fetchedResultsController();
    if (!list) return;
    // An empty list has no item {0, 0} to scroll to, so the jump is made only when there is
    // content.
    if (list->hasContent()) collectionView()->scrollToItemAtIndexPath(IndexPath{0, 0}, ScrollPosition::Bottom, true);
    auto button = navigationItem().rightBarButtonItem();
    // Blocks a second tap from starting another refresh while this one runs.
    if (button) button->setEnabled(false);
    std::weak_ptr<BarButtonItem> weakButton = button;
    std::weak_ptr<ViewController> weak = shared();
    // The screen may have closed and the button may have been replaced before the list answers, so
    // each is looked up again here. The result is not read, because the button must come back
    // either way.
    list->refreshWithCompletion([weak, weakButton](Result<void>) {
        if (!weak.lock()) return;
        if (auto b = weakButton.lock()) b->setEnabled(true);
    });
}

void RHNewDiscoveryCollectionViewController::viewDidLoad() {
    setFetchedResultsController(std::make_shared<RHHappeningNowKlippetsFetchedResultsController>());
    registerCells();
    // A screen loaded from a named storyboard takes its header from that same one; a screen made
    // without a name falls back to the discovery storyboard.
    const std::string storyboard = storyboardName().empty() ? AppStoryboard::discoveryStoryboard() : storyboardName();
    headerVC_ = Storyboard::instantiateViewControllerWithIdentifier(storyboard, "newHeader");
    auto grid = collectionView();
    // Opens a band above the first row. The header is a subview of the grid placed into that band,
    // so it scrolls along with the klippets.
    grid->setContentInset(EdgeInsets{look::kNewDiscoveryInset, 0, 0, 0});
    // Without a header the grid still works, with the band left in place.
    if (headerVC_) {
        auto header = headerVC_->view();
        grid->addSubview(header);
        // A negative comparison means an older system: "7.1" takes the frame branch, while "8"
        // compares equal and takes the constraints. Rows start at y = 0, so the negative y puts
        // the header's top edge at the start of the inset.
        if (Device::compareVersions(Device::systemVersion(), "8") < 0) {
            header->setFrame(Rect(0, -look::kNewDiscoveryInset, 320, look::kBannerHeaderHeight));
        } else {
            using LC = LayoutConstraint;
            // Width and centre follow the grid, so the header adapts when the grid is resized,
            // unlike the fixed 320 of the frame branch. The height relates to no second item and
            // is a plain constant.
            grid->addConstraints({
                LC::constraintWithItem(header, LayoutAttribute::Top, LayoutRelation::Equal, grid, LayoutAttribute::Top, 1,
                                       look::kNewDiscoveryHeaderTop),
                LC::constraintWithItem(header, LayoutAttribute::Width, LayoutRelation::Equal, grid, LayoutAttribute::Width,
                                       1, 0),
                LC::constraintWithItem(header, LayoutAttribute::CenterX, LayoutRelation::Equal, grid,
                                       LayoutAttribute::CenterX, 1, 0),
                LC::constraintWithItem(header, LayoutAttribute::Height, LayoutRelation::Equal, nullptr,
                                       LayoutAttribute::NotAnAttribute, 1, look::kBannerHeaderHeight),
            });
        }
        addChildViewController(headerVC_);
        // Tells the header that the move begun by addChildViewController is complete; a container
        // has to send this itself.
        headerVC_->didMoveToParentViewController(this);
    }
    // Chosen ahead of the base viewDidLoad, so the style is already known to whatever is set up
    // there.
    setLoadMoreActivityIndicatorViewStyle(ActivityIndicatorView::Style::Gray);
    RHMomentKlippetGrid::viewDidLoad();
    // The control's spinner rises above the header; a control drawn without subviews moves itself.
    if (auto control = refreshControl()) {
        View& moved = control->subviews().empty() ? *control : *control->subviews().front();
        moved.setTransform(AffineTransform::translation(0, look::kNewDiscoveryRefreshShift));
    }
}

void RHNewDiscoveryCollectionViewController::viewDidAppear(bool animated) {
    RHMomentKlippetGrid::viewDidAppear(animated);
    // The header is a sibling view that can cover the refresh control, so the control is raised
    // again on each appearance. It can be raised only once it sits in a view.
    if (auto control = refreshControl(); control && control->superview()) control->superview()->bringSubviewToFront(control.get());
    // Must carry the same page name as the end call in viewDidDisappear, so that the two form one
    // page view.
    RHAnalyticsUtil::beginLogPageView("Themes");
}

void RHNewDiscoveryCollectionViewController::viewDidDisappear(bool animated) {
    RHMomentKlippetGrid::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("Themes");
}

void RHNewDiscoveryCollectionViewController::reportTap() { RHAnalyticsUtil::event("happening_now_select"); }

// ---- hashtag strip ----

RHHorizontalPreviewViewController::RHHorizontalPreviewViewController()
    : NQFetchedResultsCollectionViewController([] {
          // Built in a lambda called on the spot, because the base constructor needs a finished
          // layout. In a horizontal flow the line spacing is the gap between neighbouring columns,
          // so one item takes 110 in all.
          auto layout = std::make_shared<CollectionViewFlowLayout>();
          layout->scrollDirection = CollectionViewFlowLayout::ScrollDirection::Horizontal;
          layout->itemSize = Size{100, 100};
          layout->minimumLineSpacing = 10;
          return layout;
      }()) {}

RHHorizontalPreviewViewController::~RHHorizontalPreviewViewController() {
    // The observer was registered under this object's address, so the entry must go before the
    // address becomes invalid.
    NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<CollectionViewCell> RHHorizontalPreviewViewController::configureCell(
    std::shared_ptr<CollectionViewCell> cell, IndexPath path) {
    // As in the klippet grids, a cell without the interface or a strip without a list leaves the
    // cell unfilled.
    if (auto configurable = std::dynamic_pointer_cast<RHCellConifg>(cell); configurable && fetchedResultsController())
        configurable->configureWithIndexPathObject(path, fetchedResultsController()->objectAtIndexPath(path));
    return cell;
}

void RHHorizontalPreviewViewController::viewDidLoad() {
    setFetchedResultsController(std::make_shared<RHTrendingTagsFetchedResultsController>());
    collectionView()->registerCellFactory("cell", [] { return std::make_shared<RHTopicCollectionViewCell>(); });
    NQFetchedResultsCollectionViewController::viewDidLoad();
    // Makes the strip settle quickly on the resting point that
    // scrollViewWillEndDraggingWithVelocity picks.
    collectionView()->setDecelerationRate(ScrollView::kDecelerationRateFast);
    // Leaves the tap on the status bar to another scroll view of the page, since a sideways strip
    // has no use for it.
    collectionView()->setScrollsToTop(false);
    std::weak_ptr<RHHorizontalPreviewViewController> weak =
        std::static_pointer_cast<RHHorizontalPreviewViewController>(shared());
    // The notification center keeps this callback, so it holds the strip weakly and does not
    // extend its life.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationWillEnterForegroundNotification),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->refreshData();
                                                    });
}

void RHHorizontalPreviewViewController::refreshData() {
    // The completion is left empty because nothing in this screen waits for the refresh to end.
    if (auto list = fetchedResultsController()) list->refreshWithCompletion({});
}

void RHHorizontalPreviewViewController::viewDidLayoutSubviews() {
    NQFetchedResultsCollectionViewController::viewDidLayoutSubviews();
    const auto& layout = collectionView()->collectionViewLayout();
    const double w = layout.itemSize.width + layout.minimumLineSpacing;
    // Whole items that fit, times the width of one with its gap. A strip 320 wide gives floor(320
    // / 110) = 2 and a step of 220; one of 375 gives 3 and 330. Below 110 the step is 0. The check
    // on w avoids dividing by zero.
    offsetStep_ = w > 0 ? w * std::floor(collectionView()->bounds().width() / w) : 0;
}

void RHHorizontalPreviewViewController::viewDidAppear(bool animated) {
    NQFetchedResultsCollectionViewController::viewDidAppear(animated);
    // Paging counts from baseOffset_, so it is matched to where the strip really stands each time
    // it appears.
    baseOffset_ = collectionView()->contentOffset().x;
}

void RHHorizontalPreviewViewController::scrollViewWillEndDraggingWithVelocity(ScrollView& view, Point velocity,
                                                                               Point& target) {
    // Velocity only gives the direction, so a hard flick and a gentle one move the same distance.
    // Ten items are 10 * 100 + 9 * 10 = 1090 wide; in a strip of 320 with a step of 220 the last
    // offset is 770. Swipes forward rest at 220, 440, 660 and then 770 instead of 880, and one
    // swipe back from there goes to 550.
    if (velocity.x < 0) {
        baseOffset_ = std::max(baseOffset_ - offsetStep_, 0.0);
    } else if (velocity.x > 0) {
        // Content narrower than the strip has nowhere to go: the offset stays at 0, never below.
        const double last = std::max(view.contentSize().width - view.bounds().width(), 0.0);
        baseOffset_ = std::min(baseOffset_ + offsetStep_, last);
    }
    // `target` is an in-out argument: writing it replaces the resting point the scroll view had
    // worked out. With no velocity neither branch ran, so this is the offset from before the drag.
    target.x = baseOffset_;
}

void RHHorizontalPreviewViewController::collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) {
    auto list = fetchedResultsController();
    if (!list) return;
    // The object may not map to a tag, and a tag may have no name; in both cases the tap posts
    // nothing.
    auto tag = list->objectAtIndexPath(path).mapped().as<KlippetTag>();
    const auto name = tag ? tag->tagName() : std::nullopt;
    if (!name) return;
    // The name is placed inside a query string, so it is encoded first: a raw "&" in it would
    // otherwise begin a new parameter. The strip passes itself along as the link's target.
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHHorizontalPreviewViewController>(shared()),
                                "reelhop://tag?tagName=" + discoverLinkValue(*name) + "&sort=likedNum");
}

// ---- photo-moment grid ----

void RHPhotoStoryCollectionViewController::viewDidLoad() {
    // Uses the identifier that this screen's cellIdentifierForIndexPath returns, and is registered
    // before the base viewDidLoad. No list is created here.
    collectionView()->registerCellFactory("tagCollectionCell",
                                          [] { return std::make_shared<RHTagKlippetCollectionViewCell>(); });
    std::weak_ptr<RHPhotoStoryCollectionViewController> weak =
        std::static_pointer_cast<RHPhotoStoryCollectionViewController>(shared());
    navigationItem().setRightBarButtonItem(
        BarButtonItem::withImage(imageNamed("refresh"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->refresh();
        }));
    RHFetchResultsCollectionViewController::viewDidLoad();
    collectionView()->setBackgroundColor(Color::white());
}

void RHPhotoStoryCollectionViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    std::weak_ptr<RHPhotoStoryCollectionViewController> weak =
        std::static_pointer_cast<RHPhotoStoryCollectionViewController>(shared());
    applyMomentBar(*this, [weak] {
        if (auto self = weak.lock()) self->back();
    });
    // Done on each appearance, so the grid follows its list again even if the delegate was changed
    // while the screen was away. The list gets a weak pointer and does not own the screen.
    if (auto list = fetchedResultsController())
        list->setDelegate(std::weak_ptr<RHFetchResultsControllerDelegate>(weak.lock()));
}

void RHPhotoStoryCollectionViewController::viewDidAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidAppear(animated);
    // Paired with the end call in viewDidDisappear, which must use the same page name.
    RHAnalyticsUtil::beginLogPageView("moment");
}

void RHPhotoStoryCollectionViewController::viewDidDisappear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("moment");
}

std::shared_ptr<CollectionViewCell> RHPhotoStoryCollectionViewController::configureCell(
    std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath, const NQObject& object) {
    if (auto tagCell = std::dynamic_pointer_cast<RHTagKlippetCollectionViewCell>(cell)) {
        // Must precede the configuring call, because the cover load that starts from there reads
        // this picture; set later, the first load would use the generic placeholder.
        tagCell->placeholderImage = Image::filledWithColor(look::photoPlaceholderGrey(), Size{1, 1});
        tagCell->configureWithIndexPathObject(indexPath, object);
    }
    return cell;
}

void RHPhotoStoryCollectionViewController::collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) {
    // Only this kind of list can be turned into the image list the viewer needs, so a tap on a
    // grid with another kind does nothing.
    auto list = std::dynamic_pointer_cast<RHOnceFetchResultsController>(fetchedResultsController());
    if (!list) return;
    KlippetViewerSetup setup;
    setup.list = RHOnceFetchResultsController::imageFetchResultsController(list);
    // Passed on unchanged, section included, unlike in the happening-now grids.
    setup.indexPath = path;
    openViewer(*this, setup);
}

void RHPhotoStoryCollectionViewController::back() { closeMomentGrid(*this); }

void RHPhotoStoryCollectionViewController::refresh() {
    RHAnalyticsUtil::event("moment", std::string("refresh"));
    auto list = fetchedResultsController();
    if (!list) return;
    // Detaches the grid while the list is refetched, so changes on the way are not applied to it
    // one by one. The completion attaches it again and shows the outcome in a single reload.
    list->setDelegate({});
    // Scrolling to item {0, 0} needs at least one item.
    if (!list->fetchedObjects().empty())
        collectionView()->scrollToItemAtIndexPath(IndexPath{0, 0}, ScrollPosition::Bottom, true);
    auto button = navigationItem().rightBarButtonItem();
    if (button) button->setEnabled(false);
    std::weak_ptr<BarButtonItem> weakButton = button;
    std::weak_ptr<RHPhotoStoryCollectionViewController> weak =
        std::static_pointer_cast<RHPhotoStoryCollectionViewController>(shared());
    list->refreshWithCompletion([weak, weakButton](Result<void> result) {
        auto self = weak.lock();
        if (!self) return;
        // Attached again before the result is looked at, so a failed refresh also leaves the grid
        // following its list. The list is read anew from the screen, not captured, as it may have
        // been replaced meanwhile.
        if (auto l = self->fetchedResultsController())
            l->setDelegate(std::weak_ptr<RHFetchResultsControllerDelegate>(self));
        if (result.ok()) self->collectionView()->reloadData();
        if (auto b = weakButton.lock()) b->setEnabled(true);
    });
}

// Scenes already present are kept, so a second call does not replace them, and each factory makes
// a new controller per request. The photo grid has no such check: its registration runs on each
// call.
void registerMomentGridScenes() {
    const char* storyboard = AppStoryboard::discoveryStoryboard();
    if (!Storyboard::hasScene(storyboard, RHRecentKlippetsCollectionViewController::kSceneIdentifier))
        Storyboard::registerScene(storyboard, RHRecentKlippetsCollectionViewController::kSceneIdentifier,
                                  [] { return ViewController::make<RHRecentKlippetsCollectionViewController>(); });
    if (!Storyboard::hasScene(storyboard, RHNewDiscoveryCollectionViewController::kSceneIdentifier))
        Storyboard::registerScene(storyboard, RHNewDiscoveryCollectionViewController::kSceneIdentifier,
                                  [] { return ViewController::make<RHNewDiscoveryCollectionViewController>(); });
    if (!Storyboard::hasScene(storyboard, RHHorizontalPreviewViewController::kSceneIdentifier))
        Storyboard::registerScene(storyboard, RHHorizontalPreviewViewController::kSceneIdentifier,
                                  [] { return ViewController::make<RHHorizontalPreviewViewController>(); });
    // Replaces the plain older grid the scene builds until now.
    RHPhotoStoryScene::registerScene([] { return ViewController::make<RHPhotoStoryCollectionViewController>(); });
}

}  // namespace rh
