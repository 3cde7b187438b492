/*
 * Shows a grid of tags and lays an embedded song list over it when a keyword is searched.
 * viewDidLoad builds both; the search bar lives in the grid's section header, so headerView_ stays
 * null until the grid asks for that header, and showSearch_ holds the bar's visibility until then.
 * The search button and the gestures on the dimming layer all end in reSearch, which shows or
 * hides the results and fetches when the keyword has changed. While results show,
 * scrollViewDidScroll holds the grid at its top so that the header stays in place above them.
 * Tapping a tile pushes a separate song list for its tag.
 */
#include "songs/RHMusicTagCollectionViewController.h"

#include <algorithm>
#include <cmath>

#include "api/RHClient.h"
#include "lists/RHMusicFetchResultsController.h"
#include "platform/base/Strings.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHLocalizationHelper.h"
#include "platform/foundation/Bundle.h"
#include "songs/RHSelectMusicViewController.h"
#include "songs/SongLayout.h"
#include "store/Tag.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ImageLoader.h"
#include "widgets/ScreenHelpers.h"

namespace rh {

namespace music_tag_grid {

// These sizes suit a width of 320: 320 - 7 - 7 - 6 leaves 300, two tiles of 150. fitToWidth later
// replaces the tile size and the header's width but keeps the spacing, the insets and the header's
// height of 44.
std::shared_ptr<CollectionViewFlowLayout> gridLayout() {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = Size(150, 150);
    layout->minimumInteritemSpacing = 6;
    layout->minimumLineSpacing = 6;
    layout->sectionInset = EdgeInsets{6, 7, 6, 7};
    layout->headerReferenceSize = Size(320, 44);
    return layout;
}

ImagePtr plainThumbnail() { return imageWithColor(Color::rgb255(238, 238, 238)); }

// Two square tiles a line, filling the grid's width between its insets (150 points at 320 wide).
void fitToWidth(CollectionViewFlowLayout& layout, double width) {
    // At 375 points, 375 - 7 - 7 - 6 = 355, half is 177.5 and the side becomes 177. Rounding down
    // matters: two tiles even slightly wider than the line would fall to one a line. The lower
    // bound of 1 covers a grid without a width yet, where 0 - 20 would give a side of -10.
    const double inner = width - layout.sectionInset.left - layout.sectionInset.right - layout.minimumInteritemSpacing;
    const double side = std::max(1.0, std::floor(inner / 2));
    layout.itemSize = Size(side, side);
    layout.headerReferenceSize = Size(width, layout.headerReferenceSize.height);
    // The fields above are plain assignments, so the layout has to be told to drop the positions
    // it worked out from the old sizes.
    layout.invalidateLayout();
}

}  // namespace music_tag_grid

// Everything is placed for a 150-point tile and the autoresizing masks do the rest. The shade and
// the label keep their height of 40 and stay at the bottom: in a 177-point tile their top moves
// from 110 to 137. The order of adding is the drawing order, so the label must follow the shade.
RHMusicTagCollectionViewCell::RHMusicTagCollectionViewCell() {
    setFrame(Rect(0, 0, 150, 150));
    thumbnail_ = std::make_shared<ImageView>(Rect(0, 0, 150, 150));
    thumbnail_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    thumbnail_->setContentMode(ContentMode::ScaleAspectFill);
    thumbnail_->setClipsToBounds(true);
    addSubview(thumbnail_);
    auto shade = std::make_shared<View>(Rect(0, 110, 150, 40));
    shade->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
    shade->setBackgroundColor(Color::rgba(0, 0, 0, 0.35));
    addSubview(shade);
    label_ = std::make_shared<Label>(Rect(6, 110, 138, 40));
    label_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
    label_->setFont(AppFont::appFontDemiBoldWithSize(15));
    label_->setTextColor(Color::white());
    label_->setTextAlignment(TextAlignment::Center);
    addSubview(label_);
    downloadingIndicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    downloadingIndicator_->setFrame(Rect(65, 55, 20, 20));
    downloadingIndicator_->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin |
                                               Autoresizing::FlexibleTopMargin | Autoresizing::FlexibleBottomMargin);
    addSubview(downloadingIndicator_);
}

// Cells are reused, so the grey picture goes in first; otherwise the previous tag's cover would
// show until the new one has loaded. A null tag is allowed and gives an empty label and no cover
// address. The tag kept in object_ is what the selection handler reads back.
void RHMusicTagCollectionViewCell::configureWithIndexPathObject(IndexPath indexPath, std::shared_ptr<Tag> tag) {
    downloadingIndicator_->setHidden(true);
    thumbnail_->setImage(music_tag_grid::plainThumbnail());
    indexPath_ = indexPath;
    object_ = std::move(tag);
    label_->setText(object_ ? object_->displayName().value_or("") : "");
    loadImageWithImageURLString(*thumbnail_, object_ ? object_->cover() : std::nullopt, music_tag_grid::plainThumbnail(), {});
}

// The height of 44 is also assumed by the results list and the dimming layer, which both start at
// y = 44. Change them together with the layout's headerReferenceSize.
RHMusicTagHeaderView::RHMusicTagHeaderView() {
    setFrame(Rect(0, 0, 320, 44));
    setBackgroundColor(Color::white());
    searchBar_ = std::make_shared<SearchBar>(Rect(0, 0, 320, 44));
    searchBar_->setAutoresizingMask(Autoresizing::FlexibleWidth);
    searchBar_->setAccessibilityIdentifier("musicTagSearchBar");
    searchBar_->setPlaceholder(Bundle::main().localizedString("search song, artist, or keyword..."));
    addSubview(searchBar_);
}

std::shared_ptr<RHMusicTagCollectionViewController> RHMusicTagCollectionViewController::makeFromScene() {
    auto vc = std::make_shared<RHMusicTagCollectionViewController>();
    vc->awakeFromNib();
    return vc;
}

RHMusicTagCollectionViewController::RHMusicTagCollectionViewController()
    : RHFetchResultsCollectionViewController(music_tag_grid::gridLayout()) {}

// The closures and the search bar's delegate hold weak references taken from this pointer, so a
// pending callback doesn't keep the screen alive.
std::shared_ptr<RHMusicTagCollectionViewController> RHMusicTagCollectionViewController::self() {
    return std::dynamic_pointer_cast<RHMusicTagCollectionViewController>(shared());
}

void RHMusicTagCollectionViewController::viewDidLoad() {
    // A list set before the view loads is kept; this one is the default. setHasMore below applies
    // to either.
    if (!fetchedResultsController()) {
        auto list = std::make_shared<RHMusicTagsFetchResultsController>();
        list->setClient(RHClient::serverLocalClient());
        setFetchedResultsController(list);
    }
    fetchedResultsController()->setHasMore(false);
    auto grid = collectionView();
    // Both registrations must come before the first layout, and their names must match
    // cellIdentifier() and the dequeue in collectionViewViewForSupplementaryElementOfKind.
    grid->registerClass<RHMusicTagCollectionViewCell>("musicTagCollectionCell");
    grid->registerSupplementaryClass<RHMusicTagHeaderView>(kCollectionElementKindSectionHeader, "HeaderView");
    grid->setBackgroundColor(Color::white());
    music_tag_grid::fitToWidth(grid->collectionViewLayout(), grid->bounds().size.width);
    RHFetchResultsCollectionViewController::viewDidLoad();
    // Laying out now gives the grid the chance to ask for its header before showSearchBar runs
    // below. If it doesn't, showSearch_ passes the setting on when the header comes.
    grid->layoutIfNeeded();

    // The first call of view() further down loads the song list's view, so its flags and its fetch
    // list are set before it.
    results_ = RHSelectMusicViewController::makeFromScene();
    results_->shouldInitWithPullToRefresh = true;
    results_->shouldInitWithInfiniteScroll = true;
    // reSearch casts whichever list is chosen here to RHMusicKeywordSearchResultsController, so a
    // replacement must be of that type for the keyword to reach it.
    if (RHLocalizationHelper::isChina()) {
        auto list = std::make_shared<RHMusicServerSearchResultsController>();
        list->setClient(RHClient::musicServerClient());
        results_->setFetchedResultsController(list);
    } else {
        auto list = std::make_shared<RHSevenDigitalMusicFetchResultsController>();
        list->setClient(RHClient::musicUnifiedServerClient());
        results_->setFetchedResultsController(list);
    }
    const Rect bounds = grid->bounds();
    // Leaves the header's 44 points free: a grid of 320 by 480 gives a list of 320 by 436 starting
    // at y = 44.
    results_->view()->setFrame(Rect(0, 44, bounds.size.width, bounds.size.height - 44));
    results_->view()->setAccessibilityIdentifier("catalogueSearchResults");
    view()->addSubview(results_->view());
    addChildViewController(results_);
    results_->didMoveToParentViewController(this);
    // Hidden until there is a keyword. scrollViewDidScroll reads this same flag to tell whether
    // the grid must be held still.
    results_->view()->setHidden(true);
    grid->setShowsVerticalScrollIndicator(false);
    showSearchBar(RHConfigParametersViewModel::sharedInstance()->ui_show_search());
    RHAnalyticsUtil::event("searchSound");
}

void RHMusicTagCollectionViewController::showSearchBar(bool show) {
    // Stored before the header is checked, so a call made too early still takes effect once the
    // header exists.
    showSearch_ = show;
    auto header = headerView_;
    if (!header) return;
    auto bar = header->searchBar();
    bar->setHidden(!show);
    if (!show) return;
    bar->setDelegate(std::weak_ptr<SearchBarDelegate>(self()));
    if (auto field = bar->searchField()) field->setFont(AppFont::appFontRegularWithSize(14));
}

std::shared_ptr<CollectionViewCell> RHMusicTagCollectionViewController::configureCell(
    std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath, const NQObject& object) {
    // A cell of another class is returned as it came, without content.
    if (auto tagCell = std::dynamic_pointer_cast<RHMusicTagCollectionViewCell>(cell))
        tagCell->configureWithIndexPathObject(indexPath, object.mapped().as<Tag>());
    return cell;
}

std::shared_ptr<ReusableView> RHMusicTagCollectionViewController::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& grid, std::string_view kind, IndexPath path) {
    if (kind != kCollectionElementKindSectionHeader) return nullptr;
    auto header = std::dynamic_pointer_cast<RHMusicTagHeaderView>(
        grid.dequeueReusableSupplementaryViewOfKind(kind, "HeaderView", path));
    // The grid may hand back the same header or another one. A new one lacks the delegate, the
    // font and the visibility, so it is set up again; headerView_ has to be assigned first because
    // showSearchBar works on it.
    const bool fresh = header != headerView_;
    headerView_ = header;
    if (fresh) showSearchBar(showSearch_);
    return header;
}

void RHMusicTagCollectionViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    NavigationController* nav = navigationController();
    if (!nav) return;
    auto& bar = nav->navigationBar();
    applyAppBarLook(bar);
    bar.shadowImage = Image::filledWithColor(Color::clear(), Size(1, 1));
    nav->setNavigationBarHidden(false, false);
    song_layout::placeBelowBars(*this, *collectionView());
    // Embedded in the container, the container's own item shows.
    if (parentViewController() != nav) return;
    // Uses the same test as back(): with one controller on the stack the item closes the flow,
    // with two or more it pops. The icon and the action have to change together.
    const bool only = nav->viewControllers().size() == 1;
    // The controller owns its navigation item and so this closure; a strong reference would form a
    // cycle.
    std::weak_ptr<RHMusicTagCollectionViewController> weak = self();
    auto item = BarButtonItem::withImage(imageNamed(only ? "close" : "navbar_back"), BarButtonItem::Style::Plain,
                                         [weak](BarButtonItem&) {
                                             if (auto s = weak.lock()) s->back();
                                         });
    item->tintColor = Color::white();
    if (!only) item->imageInsets = EdgeInsets{0, -15, 0, 0};
    navigationItem().setLeftBarButtonItem(item);
}

void RHMusicTagCollectionViewController::viewDidAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidAppear(animated);
    // Paired with the call in viewDidDisappear; both must use the same page name.
    RHAnalyticsUtil::beginLogPageView("MusicTag");
}

void RHMusicTagCollectionViewController::viewDidDisappear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("MusicTag");
}

void RHMusicTagCollectionViewController::back() {
    NavigationController* nav = navigationController();
    if (!nav) return;
    if (nav->viewControllers().size() <= 1)
        nav->dismissViewControllerAnimated(true);
    else
        nav->popViewControllerAnimated(true);
}

void RHMusicTagCollectionViewController::collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) {
    // The tag comes from the cell on screen and not from the fetch list, so a path without a
    // visible cell, or a cell without a tag, does nothing.
    auto cell = std::dynamic_pointer_cast<RHMusicTagCollectionViewCell>(grid.cellForItemAtIndexPath(path));
    auto tag = cell ? cell->object() : nullptr;
    if (!tag) return;
    RHAnalyticsUtil::event("chooseSoundCat", tag->displayName());
    auto list = std::make_shared<RHMusicServerTagFetchResultsController>();
    list->setTag(tag);
    list->setClient(RHClient::serverLocalClient());
    auto songs = RHSelectMusicViewController::makeFromScene();
    // The list and the flags are set before the push, which is what brings the song list's view
    // up.
    songs->setFetchedResultsController(list);
    songs->preLoad = true;
    songs->shouldInitWithInfiniteScroll = true;
    songs->shouldInitWithPullToRefresh = true;
    songs->allowSearch = false;
    songs->setTitle(tag->displayName().value_or(""));
    if (NavigationController* nav = navigationController()) nav->pushViewController(songs, true);
}

// ---- Search ----

void RHMusicTagCollectionViewController::searchBarTextDidBeginEditing(SearchBar&) {
    if (!searchOverlay_) {
        // Starts below the search bar so that the bar stays usable. The layer is made once and
        // sits on the grid's superview, so it doesn't scroll with the tiles.
        searchOverlay_ = std::make_shared<View>(Rect(0, 44, collectionView()->bounds().size.width, 1000));
        searchOverlay_->setAccessibilityIdentifier("musicSearchOverlay");
        searchOverlay_->setBackgroundColor(Color::rgba(0, 0, 0, 0.5));
        std::weak_ptr<RHMusicTagCollectionViewController> weak = self();
        auto run = [weak](GestureRecognizer& g) {
            // A pan passes through several states; the search runs at the recognized one and not
            // on each movement.
            if (g.state() != kGestureRecognized) return;
            if (auto s = weak.lock()) s->reSearch();
        };
        searchOverlay_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>(run));
        searchOverlay_->addGestureRecognizer(std::make_shared<PanGestureRecognizer>(run));
    }
    // Adding it again also raises it, which matters once reSearch has brought the results to the
    // front.
    if (View* host = collectionView()->superview()) host->addSubview(searchOverlay_);
}

void RHMusicTagCollectionViewController::searchBarSearchButtonClicked(SearchBar&) {
    // The results have a fixed frame under the header, so the grid goes back to its top before
    // they appear.
    collectionView()->setContentOffset(song_layout::topOffset(*collectionView()));
    reSearch();
}

void RHMusicTagCollectionViewController::removeOverlay() {
    if (searchOverlay_) searchOverlay_->removeFromSuperview();
}

// Without a header the keyword counts as empty, which hides the results. An empty keyword doesn't
// clear lastSearchKey_: searching "abba", then nothing, then "abba" again fetches once, and the
// third search just shows the list that is still there.
void RHMusicTagCollectionViewController::reSearch() {
    auto bar = headerView_ ? headerView_->searchBar() : nullptr;
    const std::string keyword = bar ? trim(bar->text()) : std::string();
    if (bar && keyword != bar->text()) bar->setText(keyword);
    const bool unchanged = lastSearchKey_ && *lastSearchKey_ == keyword;
    if (results_) results_->viewWillHide();
    if (keyword.empty()) {
        if (results_) results_->view()->setHidden(true);
    } else if (results_) {
        results_->view()->setHidden(false);
        // The list lies in the grid, whose tiles come in after it: it goes over them.
        view()->bringSubviewToFront(results_->view().get());
        if (!unchanged) {
            // hud_ is set before the fetch starts, so a completion that runs at once still finds
            // it to hide.
            hud_ = ProgressHUD::showHUDAddedTo(*view(), true);
            std::weak_ptr<RHMusicTagCollectionViewController> weak = self();
            if (auto list = std::dynamic_pointer_cast<RHMusicKeywordSearchResultsController>(
                    results_->fetchedResultsController())) {
                list->setKeywordAnd(keyword, [weak] {
                    auto s = weak.lock();
                    if (!s) return;
                    if (s->hud_) s->hud_->hide(true);
                    s->hud_ = nullptr;
                });
            }
            // Recorded when the fetch starts, so pressing search again meanwhile doesn't send the
            // keyword twice.
            lastSearchKey_ = keyword;
            results_->tableView()->setContentOffset(song_layout::topOffset(*results_->tableView()));
        }
    }
    if (bar) bar->resignFirstResponder();
    removeOverlay();
}

void RHMusicTagCollectionViewController::scrollViewDidScroll(ScrollView& scrollView) {
    // Setting the offset can call this method again; comparing first ends that loop. isViewLoaded
    // is asked before view(), which would otherwise load the view just for this test.
    if (results_ && results_->isViewLoaded() && !results_->view()->isHidden() && &scrollView == collectionView().get() &&
        scrollView.contentOffset() != song_layout::topOffset(scrollView))
        scrollView.setContentOffset(song_layout::topOffset(scrollView));
}

// Puts away the keyboard and the dimming layer but leaves the results' visibility and the last
// keyword alone, so the same results are there on return.
void RHMusicTagCollectionViewController::viewWillHide() {
    if (headerView_) headerView_->searchBar()->resignFirstResponder();
    if (results_) results_->viewWillHide();
    removeOverlay();
}

}  // namespace rh
