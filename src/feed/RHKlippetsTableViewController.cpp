/*
 * Pages through a list of klippets one screen-high row at a time and plays the row that is
 * showing. configureCell fills a cell, wires its taps and hands a newly met klippet to the
 * download strategy, with nextKlippet_ remembering the last one handed over.
 * playCurrentItemForceReplay plays the first visible cell and records its path in
 * lastPlayeredIndexPath_, which the disc, menu updates and resuming rely on. When there are no
 * cells yet, or a start row is pending, it leaves a flag that tableMayHaveCells acts on after a
 * layout or content change. nonfeedsView and adminView are read in viewDidLoad, so they must be
 * set before the view loads.
 */
#include "feed/RHKlippetsTableViewController.h"

#include <cmath>
#include <utility>

#include "feed/RHKlippetDownloadStrategy.h"
#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHKlippetPlayerMenuHelper.h"
#include "feed/RHKlippetSongDisc.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/LocalizedDateFormatter.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/SharedWidgets.h"

namespace rh {

namespace klippet_list {
// Null means the entry is not a mapped object or maps to something other than a Klippet; callers
// must test for it.
std::shared_ptr<Klippet> klippetOf(const NQObject& object) {
    if (object.kind() != NQObject::Kind::Mapped) return nullptr;
    return std::dynamic_pointer_cast<Klippet>(object.mapped().managed);
}
}  // namespace klippet_list

RHKlippetsTableViewController::RHKlippetsTableViewController() = default;

RHKlippetsTableViewController::~RHKlippetsTableViewController() {
    // Observers are added in viewDidLoad, so a list whose view never loaded has none to remove.
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

std::shared_ptr<RHKlippetsTableViewController> RHKlippetsTableViewController::makeFromScene() {
    return std::make_shared<RHKlippetsTableViewController>();
}

void RHKlippetsTableViewController::registerScene() {
    // Makes repeated calls harmless: the scene is registered once and later calls return here.
    if (Storyboard::hasScene(AppStoryboard::sharedStoryboard(), kSceneIdentifier)) return;
    Storyboard::registerScene(AppStoryboard::sharedStoryboard(), kSceneIdentifier, [] { return makeFromScene(); });
}

std::shared_ptr<RHKlippetsTableViewController> RHKlippetsTableViewController::self() {
    return std::dynamic_pointer_cast<RHKlippetsTableViewController>(shared());
}

// A missing list, a row past the end and an entry that is no klippet all give null.
std::shared_ptr<Klippet> RHKlippetsTableViewController::klippetAt(size_t row) {
    auto list = fetchedResultsController();
    if (!list) return nullptr;
    auto objects = list->fetchedObjects();
    return row < objects.size() ? klippet_list::klippetOf(objects[row]) : nullptr;
}

std::shared_ptr<RHKlippetTableViewCell> RHKlippetsTableViewController::cellAt(IndexPath indexPath) {
    // Without a loaded view there are no cells, so the question is answered before the table is
    // touched.
    if (!isViewLoaded()) return nullptr;
    return std::dynamic_pointer_cast<RHKlippetTableViewCell>(tableView()->cellForRowAtIndexPath(indexPath));
}

// --- Life cycle ---

void RHKlippetsTableViewController::viewDidLoad() {
    // An ID left at 0 is swapped for the "none" value, so configureCell does not take a klippet
    // whose ID is 0 for the default one and hide its overlay.
    if (defaultKlippetID == 0) defaultKlippetID = kNoDefaultKlippetID;
    auto table = tableView();
    // Registered ahead of the base class's set-up, so a row requested from then on finds its
    // prototype.
    table->registerPrototype(RHKlippetTableViewCell::kReuseIdentifier, [] { return RHKlippetTableViewCell::make(); });
    RHFetchResultsTableViewController::viewDidLoad();
    automaticallyAdjustsScrollViewInsets = false;
    table->setScrollsToTop(false);
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    // The default video cover repeated, over black while it loads.
    view()->setBackgroundColor(Color::black());
    view()->setBackgroundPatternImage(Placeholder::defaultVideoCover());

    // The observer blocks hold the list weakly; a strong pointer here would keep it alive through
    // the notification centre, and the destructor that removes the observers would not run.
    std::weak_ptr<RHKlippetsTableViewController> weak = self();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, std::string(kApplicationWillResignActiveNotification), [weak](const Notification&) {
        if (auto s = weak.lock()) s->appEnterBackground();
    });
    center.addObserver(this, std::string(kApplicationDidBecomeActiveNotification), [weak](const Notification&) {
        if (auto s = weak.lock()) s->appBecomeActive();
    });
    observing_ = true;

    disc_ = RHKlippetSongDisc::make();
    disc_->buildInTableView(table, nonfeedsView);
    // The labels are made only here, so an adminView set after loading stays without them; the
    // update methods test each label for null for that reason.
    if (adminView) buildAdminLabels();
}

void RHKlippetsTableViewController::viewWillAppear(bool animated) {
    RHFetchResultsTableViewController::viewWillAppear(animated);
    // Coming back to the list, the row played last is configured again. viewDidDisappear has
    // cleared nextKlippet_, so configureCell goes all the way through and the strategy is asked
    // for the klippet once more.
    if (lastPlayeredIndexPath_) {
        if (auto cell = cellAt(*lastPlayeredIndexPath_)) {
            cell->nonfeedsView = nonfeedsView;
            if (auto k = cell->klippet()) {
                configureCell(cell, *lastPlayeredIndexPath_, NQObject(k));
                if (disc_) disc_->changeAlbumWith(k->song());
            }
        }
    }
    // Must be set before the play request below: visible_ is still false here, and a play that
    // finds no cells is remembered only while one of the two flags is true.
    appearing_ = true;
    playWhenCellsExist_ = false;
    if (autoPlay) playCurrentItemForceReplay(true);
    RHKlippetDetailFetcher::sharedInstance()->klippetTableViewControllerWillAppear(self());
}

void RHKlippetsTableViewController::viewDidAppear(bool animated) {
    RHFetchResultsTableViewController::viewDidAppear(animated);
    visible_ = true;
    appearing_ = false;
    showSongOfLastPlayedIfNone();
}

// The first layout is when the table gets its cells, so a start row or a play that was waiting can
// be served now.
void RHKlippetsTableViewController::viewDidLayoutSubviews() {
    RHFetchResultsTableViewController::viewDidLayoutSubviews();
    tableMayHaveCells();
}

void RHKlippetsTableViewController::viewWillDisappear(bool animated) {
    RHFetchResultsTableViewController::viewWillDisappear(animated);
    appearing_ = false;
    // visible_ stays true until the view has gone, so a waiting play left set here could be
    // started by a layout during the transition.
    playWhenCellsExist_ = false;
    pauseCurrentItemForceNoAutoPlay();
    RHKlippetPlayerManager::mutePlayers(false);
    RHKlippetDetailFetcher::sharedInstance()->klippetTableViewControllerWillDisappear(self());
}

void RHKlippetsTableViewController::viewDidDisappear(bool animated) {
    RHFetchResultsTableViewController::viewDidDisappear(animated);
    visible_ = false;
    // Forgetting the klippet lets the next configureCell pass its repeat check and reach the
    // download strategy again.
    nextKlippet_.reset();
}

void RHKlippetsTableViewController::appEnterBackground() {
    // The players are shared, so a list that is off screen must not stop what another one is
    // playing.
    if (visible_) pauseCurrentItem();
}

void RHKlippetsTableViewController::appBecomeActive() {
    // Forced, so the klippet starts anew after the app returns instead of resuming, and it does so
    // whatever autoPlay says.
    if (visible_) playCurrentItemForceReplay(true);
}

void RHKlippetsTableViewController::showSongOfLastPlayedIfNone() {
    // Fills an empty disc only; a song already shown there is left alone.
    if (!disc_ || disc_->nowSongTrack() || !lastPlayeredIndexPath_) return;
    if (auto cell = cellAt(*lastPlayeredIndexPath_))
        if (auto k = cell->klippet()) disc_->changeAlbumWith(k->song());
}

// --- Operations ---

void RHKlippetsTableViewController::setIndexPath(IndexPath indexPath) {
    auto table = tableView();
    if (!table->hasPath(indexPath)) {
        // The table reads its rows at its first layout: the row is shown, and becomes the row
        // played last, then (so the disc and the menu never work from a row that is not shown).
        pendingStartRow_ = indexPath;
        return;
    }
    // A start row still waiting from an earlier call is dropped, or the next layout would scroll
    // away from the row chosen now.
    pendingStartRow_.reset();
    table->scrollToRowAtIndexPath(indexPath, ScrollPosition::Top, false);
    // Nothing is played here, yet the row counts as played last, so an unforced play request for
    // it goes to continuePlay.
    lastPlayeredIndexPath_ = indexPath;
}

// Runs after each layout and content change. The start row is settled before the waiting play,
// because playCurrentItemForceReplay puts a play off for as long as a start row is pending.
void RHKlippetsTableViewController::tableMayHaveCells() {
    if (!isViewLoaded()) return;
    auto table = tableView();
    if (pendingStartRow_ && table->numberOfRowsInSection(0) > 0) {
        // Rows but not that one (the source shrank): the list stays where it is.
        auto start = *std::exchange(pendingStartRow_, std::nullopt);
        if (table->hasPath(start)) setIndexPath(start);
    }
    if (!playWhenCellsExist_ || table->visibleCells().empty()) return;
    // Cleared before playing, since the call below may set it again if it still has to wait.
    playWhenCellsExist_ = false;
    if (appearing_ || visible_) playCurrentItemForceReplay(true);
}

void RHKlippetsTableViewController::refreshPlayerList(bool toTop) {
    if (!toTop) {
        if (autoPlay) playCurrentItemForceReplay(true);
        return;
    }
    auto list = fetchedResultsController();
    // With fewer than two rows there is nowhere to scroll, so the list and its playback are left
    // as they are.
    if (!list || list->fetchedObjects().size() < 2) return;
    // Going to the top overrides a start row that was still waiting.
    pendingStartRow_.reset();
    auto table = tableView();
    if (table->hasPath({0, 0})) table->scrollToRowAtIndexPath({0, 0}, ScrollPosition::Top, false);
    if (visible_)
        if (auto cell = cellAt({0, 0})) cell->startPlay();
    lastPlayeredIndexPath_ = IndexPath{0, 0};
}

void RHKlippetsTableViewController::playCurrentItemForceReplay(bool force) {
    if (!isViewLoaded()) return;
    auto cells = tableView()->visibleCells();
    if (cells.empty() || pendingStartRow_) {
        // Before the table's first layout (will-appear, a list whose rows are already there) or
        // before its rows came: the play waits for the first cells of this appearance.
        if (appearing_ || visible_) playWhenCellsExist_ = true;
        return;
    }
    // Rows are as high as the screen, so the first visible cell stands for the current row.
    auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(cells.front());
    if (!cell) return;
    // The test that a last row exists is needed because two empty optionals compare equal, which
    // would make an unconfigured cell look like the row played last. With row 3 played last, a
    // small drag that falls back to row 3 resumes it, while landing on row 4 starts that row from
    // the beginning.
    if (!force && lastPlayeredIndexPath_ && cell->indexPath() == lastPlayeredIndexPath_) {
        cell->continuePlay();
        return;
    }
    // Playing comes first: the menu is then built in the cell's player, and the administrator
    // labels read the klippet that player holds.
    cell->startPlay();
    installMenu(cell);
    lastPlayeredIndexPath_ = cell->indexPath();
    if (adminView) updateAdminLabels(cell->player()->klippet());
}

void RHKlippetsTableViewController::installMenu(const std::shared_ptr<RHKlippetTableViewCell>& cell) {
    RHKlippetPlayerMenuHelper::buildMenuInPlayer(cell->player(), shared());
}

// Acts on the shared players directly, so it works without a loaded view or a visible cell.
void RHKlippetsTableViewController::pauseCurrentItem() { RHKlippetPlayerManager::stopPlayers(); }

// Goes further than pauseCurrentItem: each visible cell is also told to pause.
void RHKlippetsTableViewController::pauseCurrentItemForceNoAutoPlay() {
    RHKlippetPlayerManager::stopPlayers();
    if (!isViewLoaded()) return;
    for (auto& c : tableView()->visibleCells())
        if (auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(c)) cell->pause();
}

void RHKlippetsTableViewController::cancelDownloading() {
    if (downloadStrategy) downloadStrategy->cancelDownloading();
}

void RHKlippetsTableViewController::hideDetail(bool hide) {
    if (isViewLoaded())
        for (auto& c : tableView()->visibleCells())
            if (auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(c)) cell->hideDetail(hide);
    // The disc belongs to the list and not to a cell, so it has to be hidden or shown separately.
    hideSongIcon(hide);
}

void RHKlippetsTableViewController::hidePlayer(bool hide) {
    if (!isViewLoaded()) return;
    for (auto& c : tableView()->visibleCells())
        if (auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(c)) cell->hidePlayer(hide);
}

void RHKlippetsTableViewController::hideSongIcon(bool hide) {
    // There is no disc until viewDidLoad has run; requests before that have no effect.
    if (disc_) disc_->hideSongIcon(hide);
}

void RHKlippetsTableViewController::autoRefresh() {
    // Downloads are stopped before the refresh begins, while the strategy still works for the rows
    // as they stand.
    if (downloadStrategy) downloadStrategy->cancelDownloading();
    RHFetchResultsTableViewController::autoRefresh();
}

// --- Rows ---

size_t RHKlippetsTableViewController::tableViewNumberOfRowsInSection(TableView&, size_t) {
    auto list = fetchedResultsController();
    return list ? list->fetchedObjects().size() : 0;
}

std::optional<double> RHKlippetsTableViewController::tableViewHeightForRowAtIndexPath(TableView&, IndexPath) {
    // pagedTarget counts in heights of the scroll view, so paging stops on a row's top edge only
    // while the table is as high as the screen.
    return Screen::mainBounds().height();
}

std::shared_ptr<TableViewCell> RHKlippetsTableViewController::configureCell(std::shared_ptr<TableViewCell> tableCell,
                                                                             IndexPath indexPath,
                                                                             const NQObject& object) {
    auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(tableCell);
    auto klippet = klippet_list::klippetOf(object);
    if (!cell || !klippet) return tableCell;
    // Comes before the repeat check further down, so the detail fetcher hears of each configured
    // row, even when the klippet is the same as last time.
    RHKlippetDetailFetcher::sharedInstance()->klippetTableViewControllerMoveToIndexPath(self(), indexPath);
    cell->nonfeedsView = nonfeedsView;
    cell->libraryView = libraryView;
    bool isDefault = klippet->klippetIDValue() == defaultKlippetID;
    cell->hideDetail(isDefault);
    hideSongIcon(isDefault);
    cell->defaultKlippet = isDefault;

    // The cell keeps these blocks and the list's table keeps the cell, so capturing the list
    // strongly would form a cycle and neither would be freed.
    std::weak_ptr<RHKlippetsTableViewController> weak = self();
    std::weak_ptr<Klippet> weakKlippet = klippet;
    // The tag is encoded because it becomes a query value: "a&b" is sent as "a%26b", where a bare
    // "&" would end the value after "a".
    cell->tagTappedBlock = [weak](const std::string& tag) {
        auto s = weak.lock();
        if (!s) return;
        RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHSchemeTarget>(s),
                                    "reelhop://tag?tagName=" + percentEncode(tag, CharacterSet::urlUnreserved()));
    };
    cell->featuredTappedBlock = [weak] {
        if (auto s = weak.lock())
            RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHSchemeTarget>(s), "reelhop://tag?tagName=1&featured=1");
    };
    if (avatarTappedBlock)
        cell->avatarTappedBlock = [weak, weakKlippet] {
            // The list's block is tested again at the tap, as it may have been cleared since the
            // row was configured; a klippet that has gone makes the tap do nothing.
            auto s = weak.lock();
            auto k = weakKlippet.lock();
            if (s && k && s->avatarTappedBlock) s->avatarTappedBlock(k->author());
        };
    if (commentsTappedBlock)
        cell->commentsTappedBlock = [weak](std::shared_ptr<Klippet> k) {
            if (auto s = weak.lock(); s && s->commentsTappedBlock) s->commentsTappedBlock(std::move(k));
        };
    if (songTappedBlock && disc_)
        disc_->tapped = [weak, weakKlippet] {
            auto s = weak.lock();
            auto k = weakKlippet.lock();
            if (s && k && s->songTappedBlock) s->songTappedBlock(k);
        };

    // Configuring the same klippet twice in a row refreshes the flags and blocks above but does
    // not restart the strategy. Code that needs a full pass must reset nextKlippet_ first, as the
    // content-change and disappearance methods do.
    if (klippet == nextKlippet_) return cell;
    nextKlippet_ = klippet;
    // Made on first need from the list current at that moment and then kept; methods that cancel
    // downloads allow for its absence.
    if (!downloadStrategy) downloadStrategy = RHKlippetDownloadStrategy::makeStrategyWithContext(fetchedResultsController());
    downloadStrategy->moveToIndexPath(indexPath, cell, klippet);
    auto list = fetchedResultsController();
    int64_t count = int64_t(list->fetchedObjects().size());
    // Loads the next page when the fifth row from the end is configured: with 20 rows that is row
    // 15, leaving rows 16 to 19 below it. The minimum of 6 puts the trigger at row 1 or later;
    // with 5 rows it would be row 0 and fire as soon as the list is shown.
    if (count >= 6 && int64_t(indexPath.row) == count - 5 && shouldInitWithInfiniteScroll && list->hasMore())
        tableView()->triggerInfiniteScrolling();
    return cell;
}

void RHKlippetsTableViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell& tableCell,
                                                                              IndexPath) {
    auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(tableCell.shared());
    if (!cell) return;
    cell->configMaskView();
    std::weak_ptr<RHKlippetsTableViewController> weak = self();
    std::weak_ptr<RHKlippetTableViewCell> weakCell = cell;
    // Put off to a later turn of the main loop, when the list or cell may be gone, hence the weak
    // pointers. The klippet is read when the block runs, so a cell reconfigured in between gives
    // its present song.
    RunLoop::main().post([weak, weakCell] {
        auto s = weak.lock();
        auto c = weakCell.lock();
        if (!s || !c || !s->disc_) return;
        auto k = c->klippet();
        s->disc_->changeAlbumWith(k ? k->song() : nullptr);
        // The disc floats over the rows: a row added to the table later must not cover it (its
        // tap would go to the row's overlay).
        if (auto disc = s->disc_->coverContainerView()) s->tableView()->bringSubviewToFront(disc.get());
    });
}

void RHKlippetsTableViewController::updateCell(std::shared_ptr<TableViewCell> tableCell, IndexPath indexPath,
                                               const NQObject& object) {
    // Changes to other rows are ignored here; only the row played last has its texts and counts
    // refreshed in place, without restarting its video.
    if (!lastPlayeredIndexPath_ || indexPath != *lastPlayeredIndexPath_) return;
    auto cell = std::dynamic_pointer_cast<RHKlippetTableViewCell>(tableCell);
    if (!cell) return;
    cell->configMetaInfoKlippet(klippet_list::klippetOf(object));
    installMenu(cell);
}

void RHKlippetsTableViewController::firstLoadCompletion() {
    // Replaces the base's completion: its block is not run.
    if (adminView && lblAdmTotal_) refreshAdminTotal();
    // Playing records the row played last, which the song lookup on the next line needs, so the
    // order matters on a first load.
    if (autoPlay) playCurrentItemForceReplay(true);
    showSongOfLastPlayedIfNone();
}

void RHKlippetsTableViewController::refreshCompletion() {
    RHFetchResultsTableViewController::refreshCompletion();
    // A page that lands while the list comes on screen plays through the play will-appear left
    // waiting for the first cells.
    if (visible_ && autoPlay) playCurrentItemForceReplay(true);
}

void RHKlippetsTableViewController::controllerWillChangeContent(RHFetchResultsController& controller) {
    RHFetchResultsTableViewController::controllerWillChangeContent(controller);
    // Rows may move or change, so even the same klippet must go to the strategy again with its new
    // path.
    nextKlippet_.reset();
}

void RHKlippetsTableViewController::controllerDidChangeContent(RHFetchResultsController& controller) {
    RHFetchResultsTableViewController::controllerDidChangeContent(controller);
    RHKlippetDetailFetcher::sharedInstance()->klippetTableViewControllerContentDidChange(self());
    // Follows the base class's handling of the change, so that a waiting start row is checked
    // against the new rows.
    tableMayHaveCells();
}

// --- Scrolling ---

double RHKlippetsTableViewController::pagedTarget(double t, double h) {
    // A view without height has no pages, and dividing by zero below would give no usable offset.
    if (h <= 0) return t;
    // Rounds to the nearest row edge by adding half a page and cutting off the fraction. With h =
    // 800, t = 1100 gives 1500 / 800 = 1.875, so page 1 at 800; t = 1300 gives 2.125, so page 2 at
    // 1600. Exactly halfway, 1200, goes on to 1600.
    return h * std::trunc((t + h * 0.5) / h);
}

void RHKlippetsTableViewController::scrollViewDidScroll(ScrollView& scrollView) {
    if (!disc_) return;
    // Stays null when the row played last has scrolled out and has no cell; the disc is then given
    // only the klippet configured most recently.
    std::shared_ptr<Klippet> current;
    if (lastPlayeredIndexPath_)
        if (auto cell = cellAt(*lastPlayeredIndexPath_)) current = cell->klippet();
    disc_->scrollViewDidScroll(scrollView, lastPlayeredIndexPath_, current, nextKlippet_);
}

void RHKlippetsTableViewController::scrollViewWillEndDraggingWithVelocity(ScrollView& scrollView, Point, Point& target) {
    // Pulled down past the top, the list keeps its own target, so the pull is not turned into a
    // page change.
    if (scrollView.contentOffset().y < 0) return;
    double paged = pagedTarget(target.y, scrollView.bounds().height());
    // target is passed by reference, and writing to it changes where the scroll comes to rest.
    if (paged != target.y) target.y = paged;
}

void RHKlippetsTableViewController::scrollViewDidEndDragging(ScrollView&, bool willDecelerate) {
    // While the list still glides, the first visible cell may not be the one it stops on, so
    // nothing is played yet.
    if (!willDecelerate) playCurrentItem();
}

// --- What the detail fetcher reads ---

std::vector<IndexPath> RHKlippetsTableViewController::indexPathsForVisibleRows() const {
    // The const_cast is there because the view accessors are not const; the table is only read.
    auto* me = const_cast<RHKlippetsTableViewController*>(this);
    if (!me->isViewLoaded()) return {};
    return me->tableView()->indexPathsForVisibleRows();
}

const std::vector<std::shared_ptr<Klippet>>& RHKlippetsTableViewController::fetchedObjects() const {
    // The result refers to a member that is rebuilt on each call, so a caller must not hold on to
    // it across another call. Entries that are no klippet stay as nulls, which keeps each index
    // equal to its row.
    rows_.clear();
    auto list = const_cast<RHKlippetsTableViewController*>(this)->fetchedResultsController();
    if (list)
        for (const auto& o : list->fetchedObjects()) rows_.push_back(klippet_list::klippetOf(o));
    return rows_;
}

// --- Administrator details ---

void RHKlippetsTableViewController::buildAdminLabels() {
    // adminView keeps each label as a subview, so the caller stores only those whose text or
    // visibility changes later.
    auto make = [this](Rect frame, const std::string& text, double size, Color color, TextAlignment align) {
        auto label = std::make_shared<Label>(frame);
        label->setBackgroundColor(Color::clear());
        label->setFont(AppFont::appFontMediumWithSize(size));
        label->setTextColor(color);
        label->setTextAlignment(align);
        label->setText(text);
        adminView->addSubview(label);
        return label;
    };
    const Color lightGray = Color::white(2.0 / 3.0);
    make(Rect(0, 0, 150, 20), "FOR ADMIN", 16, lightGray, TextAlignment::Right);
    if (std::dynamic_pointer_cast<RHAllKlippetFetchResultsController>(fetchedResultsController())) {
        // Only the list of all klippets has a total to show. The label must be stored before the
        // refresh, which returns at once without it.
        lblAdmTotal_ = make(Rect(0, 20, 150, 20), "", 14, lightGray, TextAlignment::Right);
        refreshAdminTotal();
    }
    lblAdmCreateDate_ = make(Rect(0, 40, 150, 20), "create date", 14, lightGray, TextAlignment::Right);
    lblAdmDeleted_ = make(Rect(100, 60, 50, 20), "deleted", 12, Color::white(), TextAlignment::Center);
    lblAdmDeleted_->setBackgroundColor(AppColor::appTintColor());
}

void RHKlippetsTableViewController::refreshAdminTotal() {
    auto all = std::dynamic_pointer_cast<RHAllKlippetFetchResultsController>(fetchedResultsController());
    if (!all || !lblAdmTotal_) return;
    int64_t total = all->listTotalCount.value_or(0);
    // A total that is absent or 0 is replaced by a count from the remote context. If there is no
    // context or the count fails, the label shows 0.
    if (total == 0) {
        if (auto context = AppContext::remoteContext()) {
            auto count = context->countForFetchRequest(FetchRequest(Klippet::kEntityName));
            if (count.ok()) total = int64_t(*count);
        }
    }
    lblAdmTotal_->setText(std::to_string(total));
}

void RHKlippetsTableViewController::updateAdminLabels(const std::shared_ptr<Klippet>& klippet) {
    // Without a klippet the labels keep what they showed for the previous one.
    if (!klippet) return;
    if (lblAdmCreateDate_) {
        auto date = klippet->createDate();
        // A klippet without a creation date empties the text, so the date of the one before does
        // not linger.
        lblAdmCreateDate_->setText(date ? LocalizedDateFormatter::withShortDateAndTime()->stringFromDate(*date)
                                        : std::string());
    }
    if (lblAdmDeleted_) lblAdmDeleted_->setHidden(klippet->statusValue() != 3);
}

}  // namespace rh
