#include "discover/RHDiscoveryViewController.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <typeinfo>

#include "api/RHRunLoopDate.h"
#include "content/QFBlobDownloadManager.h"
#include "discover/DiscoverLook.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHDiscoveryHeaderView.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "lists/RHFutureWrapperFetchResultsController.h"
#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHSearchAndDiscoverLists.h"
#include "lists/RHTagsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace look = discover_look;

namespace discovery_grid_detail {

std::string gridText(std::string_view key) { return Bundle::main().localizedString(key); }

}  // namespace discovery_grid_detail

using discovery_grid_detail::gridText;

RHDiscoveryViewController::RHDiscoveryViewController() = default;

RHDiscoveryViewController::~RHDiscoveryViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

std::weak_ptr<RHDiscoveryViewController> RHDiscoveryViewController::weakThis() {
    return std::static_pointer_cast<RHDiscoveryViewController>(shared());
}

bool pushDiscoverViewer(ViewController& from, const KlippetViewerSetup& setup) {
    auto* nav = from.navigationController();
    if (!nav) {
        RH_LOG(Error) << "discover: no navigation to push the klippet viewer on";
        return false;
    }
    auto viewer = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), "nonfeeds");
    if (!viewer) {
        RH_LOG(Error) << "discover: the klippet viewer is not there";
        return false;
    }
    // A viewer that did not take the list would open empty: it is not pushed.
    if (!DiscoverSeams::configureKlippetViewer(*viewer, setup)) return false;
    nav->pushViewController(viewer, true);
    return true;
}

void addDiscoverChartSegues(ViewController& screen) {
    for (const char* chart : {"topSong", "topUser"}) {
        SegueDefinition segue;
        segue.identifier = chart;
        segue.kind = SegueKind::Show;
        segue.storyboard = AppStoryboard::discoveryStoryboard();
        segue.scene = RHTopEventFetchedResultsTableViewController::kSceneIdentifier;
        screen.addSegue(std::move(segue));
    }
}

void prepareDiscoverChartSegue(StoryboardSegue& segue) {
    if (segue.identifier() != "topSong" && segue.identifier() != "topUser") return;
    if (auto chart = std::dynamic_pointer_cast<RHTopEventFetchedResultsTableViewController>(segue.destinationViewController())) {
        chart->topItemKey = segue.identifier();
        chart->headerImage = segue.identifier();
    }
}

std::shared_ptr<RHDiscoveryViewController> RHDiscoveryViewController::makeFromScene() {
    auto screen = ViewController::make<RHDiscoveryViewController>();
    addDiscoverChartSegues(*screen);
    return screen;
}

void RHDiscoveryViewController::fillPreparedData() {
    setFetchedResultsController(std::make_shared<RHTopicsFetchResultsController>());
}

void RHDiscoveryViewController::viewDidLoad() {
    QFBlobDownloadManager::sharedInstance().cancelAllDownloadsAndRemoveFiles(false);
    shouldInitWithInfiniteScroll = true;
    tagsFetcher_ = std::make_shared<RHTopicsFetchResultsController>();
    auto self = std::static_pointer_cast<RHDiscoveryViewController>(shared());
    tagsFetcher_->setDelegate(std::weak_ptr<RHFetchResultsControllerDelegate>(self));
    setFetchedResultsController(
        RHFutureWrapperFetchResultsController::create(std::make_shared<RHHappeningNowKlippetsFetchedResultsController>()));

    auto grid = collectionView();
    grid->registerCellFactory(kTagCell, [] { return std::make_shared<RHTopicCollectionViewCell>(); });
    grid->registerCellFactory(kKlippetCell, [] { return std::make_shared<RHHappeningNowCollectionViewCell>(); });
    grid->registerSupplementaryClass<ReusableView>(kCollectionElementKindSectionFooter, kFooter);
    grid->setBackgroundColor(Color::black());
    auto& layout = grid->collectionViewLayout();
    layout.minimumLineSpacing = 0;
    layout.minimumInteritemSpacing = 0;

    RHFetchResultsCollectionViewController::viewDidLoad();

    // Across the grid, whatever the window's width.
    auto pullArea = std::make_shared<View>(
        Rect(0, -look::kGridPullAreaHeight, grid->bounds().width(), look::kGridPullAreaHeight));
    pullArea->setAutoresizingMask(Autoresizing::FlexibleWidth);
    pullArea->setBackgroundColor(Color::black());
    grid->addSubview(pullArea);

    std::weak_ptr<RHDiscoveryViewController> weak = self;
    // The squares' pictures were chosen by the gate as it stood: each write chooses again.
    coverWatch_ = RHConfigurationUtil::sharedInstance().observeShouldShowAnimatedCover([weak](const Value&) {
        if (auto s = weak.lock()) s->forgetShownKlippets();
    });
    // The header shows the banners and top users as they come in: their answers may land after the
    // grid's last reload, which is otherwise when the header is set up.
    auto model = RHConfigItemViewModel::sharedInstance();
    bannersWatch_ = model->configBannersObservable().changes().subscribe([weak](const RHConfigItemViewModel::Rows&) {
        if (auto s = weak.lock(); s && s->headerView_)
            s->headerView_->setUpBanner(RHConfigItemViewModel::sharedInstance()->configBanners(), *s);
    });
    usersWatch_ = model->topUsersObservable().changes().subscribe([weak](const RHConfigItemViewModel::Rows&) {
        if (auto s = weak.lock(); s && s->headerView_)
            s->headerView_->setUpTopUser(RHConfigItemViewModel::sharedInstance()->topUsers(), *s);
    });
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationWillEnterForegroundNotification),
                                                    [weak](const Notification&) {
                                                        if (auto s = weak.lock()) s->refreshData();
                                                    });
}

void RHDiscoveryViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    const bool stale = !lastUpdateAt_ || lastUpdateAt_->secondsSince(RHRunLoopDate::now()) < -look::kGridRefreshAge;
    if (stale || !tagsFetcher_ || tagsFetcher_->fetchedObjects().empty()) refreshData();
    // Events missed while another screen held the delegate role leave the kept squares behind.
    forgetShownKlippets();
    if (fetchedResultsController())
        fetchedResultsController()->setDelegate(
            std::weak_ptr<RHFetchResultsControllerDelegate>(std::static_pointer_cast<RHDiscoveryViewController>(shared())));
}

void RHDiscoveryViewController::viewDidAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidAppear(animated);
    collectionView()->reloadData();
    RHAnalyticsUtil::event("discoverPageDidAppear");
    RHAnalyticsUtil::beginLogPageView("Themes");
}

void RHDiscoveryViewController::viewDidDisappear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("Themes");
}

void RHDiscoveryViewController::refreshData() {
    if (auto list = fetchedResultsController()) list->refreshWithCompletion({});
    if (tagsFetcher_) {
        auto weak = weakThis();
        tagsFetcher_->refreshWithCompletion([weak](Result<void> result) {
            auto self = weak.lock();
            if (self && result.ok()) self->lastUpdateAt_ = RHRunLoopDate::now();
        });
    }
    auto model = RHConfigItemViewModel::sharedInstance();
    if (headerView_) headerView_->setUpBanner(model->configBanners(), *this);
    model->fetchConfigBannersFromServer();
    if (headerView_) headerView_->setUpTopUser(model->topUsers(), *this);
    model->fetchTopUserFromServerWithCache(true);
}

bool RHDiscoveryViewController::isHappeningNowList(const RHFetchResultsController& controller) const {
    return fetchedResultsController().get() == &controller;
}

size_t RHDiscoveryViewController::happeningNowCount() const {
    const auto& list = fetchedResultsController();
    if (!list) return 0;
    // The older list interface answers a copy of every row; the wrapped list counts them in place
    // (a cell configured per frame of a fling would otherwise copy the whole list).
    const RHFetchResultsController& held = *list;
    auto* wrapper = typeid(held) == typeid(RHFutureWrapperFetchResultsController)
                        ? static_cast<RHFutureWrapperFetchResultsController*>(list.get())
                        : dynamic_cast<RHFutureWrapperFetchResultsController*>(list.get());
    if (wrapper && wrapper->frc()) {
        const auto& rows = *wrapper->frc();
        const size_t sections = rows.numberOfSections();
        if (sections == 1) return rows.numberOfObjectsInSection(0);
        size_t count = 0;
        for (size_t s = 0; s < sections; ++s) count += rows.numberOfObjectsInSection(s);
        return count;
    }
    return list->fetchedObjects().size();
}

const RHHappeningNowCellContent* RHDiscoveryViewController::shownKlippetAt(size_t row) {
    // The gate is asked once for the kept rows, and before they are looked at: its setting's writes
    // drop them all (forgetShownKlippets), and its first ask in a process writes the setting's
    // default, so asked later it would empty the slots this read is about to fill.
    if (!coversAllowed_) coversAllowed_ = RHHappeningNowCollectionViewCell::coversAllowed();
    const auto& list = fetchedResultsController();
    const size_t count = happeningNowCount();
    if (list.get() != shownList_ || shownKlippets_.size() != count) {
        // Another list or another count than the kept squares were read from: read afresh.
        shownKlippets_.clear();
        shownKlippets_.resize(count);
        shownList_ = list.get();
    }
    if (row >= count) return nullptr;
    auto& slot = shownKlippets_[row];
    if (!slot) {
        if (const NQObjectArray* rows = happeningNowRowsInPlace(); rows && rows->size() == count) {
            readRunAround(*rows, row);
        } else {
            slot = RHHappeningNowCellContent::of(list->objectAtIndexPath(IndexPath{0, row}).mapped().as<Klippet>(),
                                                 *coversAllowed_);
        }
    }
    return &*slot;
}

const NQObjectArray* RHDiscoveryViewController::happeningNowRowsInPlace() const {
    const auto& list = fetchedResultsController();
    if (!list) return nullptr;
    const RHFetchResultsController& held = *list;
    auto* wrapper = typeid(held) == typeid(RHFutureWrapperFetchResultsController)
                        ? static_cast<const RHFutureWrapperFetchResultsController*>(list.get())
                        : dynamic_cast<const RHFutureWrapperFetchResultsController*>(list.get());
    if (!wrapper || !wrapper->frc()) return nullptr;
    const auto* rows = dynamic_cast<const NQOneSectionArrayBasedFetchedResultsController*>(wrapper->frc().get());
    if (!rows || !rows->currentObjecs()) return nullptr;
    return &*rows->currentObjecs();
}

void RHDiscoveryViewController::readRunAround(const NQObjectArray& rows, size_t row) {
    // The rows a fling shows next are read with this one, whichever way it goes: the empty slots of
    // the run around it (going down the ones above are read already, going up the ones below).
    // Their objects are asked for first, so the cold reads of the run's klippets overlap instead
    // of following one another.
    constexpr size_t kReach = 12;
    constexpr size_t kRun = 2 * kReach - 1;
    const size_t count = rows.size();
    const size_t first = row >= kReach - 1 ? row - (kReach - 1) : 0;
    const size_t end = std::min(count, row + kReach);
    std::array<const ManagedObject*, kRun> objects{};
    for (size_t r = first; r < end; ++r) {
        const ManagedObject* object = rows[r].mapped().managed.get();
        objects[r - first] = object;
        if (!object || shownKlippets_[r]) continue;
        // The object's first lines and the count in front of it (made together); only addresses
        // handed to the prefetch, never read.
        const uintptr_t at = reinterpret_cast<uintptr_t>(object);
        for (const uintptr_t line : {at - 16, at + 48, at + 112, at + 176})
            __builtin_prefetch(reinterpret_cast<const void*>(line));
    }
    for (size_t r = first; r < end; ++r) {
        if (shownKlippets_[r]) continue;
        std::shared_ptr<Klippet> klippet;
        if (const ManagedObject* object = objects[r - first]) {
            const auto* typed = typeid(*object) == typeid(Klippet) ? static_cast<const Klippet*>(object)
                                                                   : dynamic_cast<const Klippet*>(object);
            if (typed) klippet = std::shared_ptr<Klippet>(rows[r].mapped().managed, const_cast<Klippet*>(typed));
        }
        shownKlippets_[r] = RHHappeningNowCellContent::of(klippet, *coversAllowed_);
    }
}

void RHDiscoveryViewController::forgetShownKlippets() {
    shownKlippets_.clear();
    shownList_ = nullptr;
    coversAllowed_.reset();
}

size_t RHDiscoveryViewController::collectionViewNumberOfItemsInSection(CollectionView&, size_t section) {
    if (section == 0) return tagsFetcher_ ? tagsFetcher_->fetchedObjects().size() : 0;
    return happeningNowCount();
}

NQObject RHDiscoveryViewController::objectAtGridPath(IndexPath path) {
    if (path.section == 0) return tagsFetcher_ ? tagsFetcher_->objectAtIndexPath(path) : NQObject();
    const auto& list = fetchedResultsController();
    if (!list || path.row >= happeningNowCount()) return NQObject();
    return list->objectAtIndexPath(IndexPath{0, path.row});
}

namespace {

// The grid's own cell kinds are known by their type alone; another kind (a subclass a test
// registers) is asked whether it configures itself.
RHCellConifg* configurableCell(CollectionViewCell* cell) {
    if (!cell) return nullptr;
    const std::type_info& kind = typeid(*cell);
    if (kind == typeid(RHHappeningNowCollectionViewCell)) return static_cast<RHHappeningNowCollectionViewCell*>(cell);
    if (kind == typeid(RHTopicCollectionViewCell)) return static_cast<RHTopicCollectionViewCell*>(cell);
    return dynamic_cast<RHCellConifg*>(cell);
}

}  // namespace

std::shared_ptr<CollectionViewCell> RHDiscoveryViewController::collectionViewCellForItemAtIndexPath(CollectionView& grid,
                                                                                                  IndexPath path) {
    auto cell = grid.dequeueReusableCellWithReuseIdentifier(path.section == 0 ? kTagCell : kKlippetCell, path);
    // A happening-now square gets what its row's klippet shows, read once for the row.
    CollectionViewCell* dequeued = cell.get();
    if (path.section == 1 && dequeued && typeid(*dequeued) == typeid(RHHappeningNowCollectionViewCell)) {
        auto& square = static_cast<RHHappeningNowCollectionViewCell&>(*dequeued);
        if (const RHHappeningNowCellContent* content = shownKlippetAt(path.row)) {
            square.configureWithContent(path, *content);
        } else {
            square.configureWithContent(path, RHHappeningNowCellContent{});
        }
        return cell;
    }
    if (RHCellConifg* configurable = configurableCell(cell.get()))
        configurable->configureWithIndexPathObject(path, objectAtGridPath(path));
    return cell;
}

std::shared_ptr<ReusableView> RHDiscoveryViewController::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& grid, std::string_view kind, IndexPath path) {
    if (kind == kCollectionElementKindSectionFooter)
        return grid.dequeueReusableSupplementaryViewOfKind(kind, kFooter, path);
    if (path.section != 0) return nullptr;
    if (!headerView_) {
        headerView_ = DiscoverSeams::makeDiscoveryHeader();
        if (!headerView_) headerView_ = std::make_shared<RHDiscoveryHeaderView>();
    }
    auto model = RHConfigItemViewModel::sharedInstance();
    headerView_->setUpBanner(model->configBanners(), *this);
    headerView_->setUpTopUser(model->topUsers(), *this);
    return headerView_;
}

std::optional<Size> RHDiscoveryViewController::collectionViewSizeForItemAtIndexPath(CollectionView& grid, IndexPath path) {
    const double width = grid.bounds().width();
    if (path.section == 0) return Size{width, look::kGridTagHeight};
    return Size{width / 3, look::kGridKlippetHeight};
}

std::optional<EdgeInsets> RHDiscoveryViewController::collectionViewInsetForSectionAtIndex(CollectionView&, size_t section) {
    if (section == 0) return EdgeInsets{-1, 0, 0, 0};
    return EdgeInsets{0, 0, 0, 0};
}

std::optional<Size> RHDiscoveryViewController::collectionViewReferenceSizeForHeaderInSection(CollectionView& grid,
                                                                                         size_t section) {
    if (section == 0) return Size{grid.bounds().width(), look::kGridHeaderHeight};
    return Size{0, 0};
}

std::optional<Size> RHDiscoveryViewController::collectionViewReferenceSizeForFooterInSection(CollectionView& grid,
                                                                                         size_t section) {
    if (section == 0) return Size{grid.bounds().width(), look::kGridFooterHeight};
    return Size{0, 0};
}

void RHDiscoveryViewController::collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) {
    if (path.section == 0) {
        RHAnalyticsUtil::event("TrendingTag", std::to_string(path.row));
        auto cell = std::dynamic_pointer_cast<CellUserData>(grid.cellForItemAtIndexPath(path));
        std::shared_ptr<KlippetTag> tag;
        if (cell) {
            const std::any data = cell->userdata();
            if (auto* held = std::any_cast<std::shared_ptr<KlippetTag>>(&data)) tag = *held;
        }
        const auto name = tag ? tag->tagName() : std::nullopt;
        if (!name) {
            RH_LOG(Warning) << "discover: a hashtag cell without a hashtag";
            return;
        }
        RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHDiscoveryViewController>(shared()),
                                    "reelhop://tag?tagName=" + discoverLinkValue(*name) +
                                        "&sort=likedNum&entranceType=1");
        return;
    }
    RHAnalyticsUtil::event("ClickOneThumbnail", std::string("HappeningNowOutside"));
    auto wrapper = std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(fetchedResultsController());
    if (!wrapper || !wrapper->frc()) return;
    KlippetViewerSetup setup;
    setup.list = RHFutureWrapperFetchResultsController::create(wrapper->frc()->syncedFetchedResultsController());
    setup.allowEnterSongDetail = true;
    setup.allowEnterProfile = true;
    setup.indexPath = IndexPath{0, path.row};
    pushDiscoverViewer(*this, setup);
}

void RHDiscoveryViewController::collectionViewDidHighlightItemAtIndexPath(CollectionView& grid, IndexPath path) {
    if (path.section != 0) return;
    if (auto cell = grid.cellForItemAtIndexPath(path)) cell->contentView().setBackgroundColor(look::gridHighlight());
}

void RHDiscoveryViewController::collectionViewDidUnhighlightItemAtIndexPath(CollectionView& grid, IndexPath path) {
    if (path.section != 0) return;
    std::weak_ptr<CollectionViewCell> weak = grid.cellForItemAtIndexPath(path);
    RunLoop::main().postAfter(look::kGridUnhighlightDelay, [weak] {
        if (auto cell = weak.lock()) cell->contentView().setBackgroundColor(cell->backgroundColor());
    });
}

void RHDiscoveryViewController::controllerDidChangeObject(RHFetchResultsController& controller, const NQObject& object,
                                                          std::optional<IndexPath> indexPath,
                                                          NQFetchedResultsChangeType type,
                                                          std::optional<IndexPath> newIndexPath) {
    if (!isHappeningNowList(controller)) return;
    forgetShownKlippets();
    auto inSection1 = [](std::optional<IndexPath> p) -> std::optional<IndexPath> {
        if (!p) return std::nullopt;
        return IndexPath{1, p->row};
    };
    RHFetchResultsCollectionViewController::controllerDidChangeObject(controller, object, inSection1(indexPath), type,
                                                                      inSection1(newIndexPath));
}

void RHDiscoveryViewController::controllerDidChangeObjects(RHFetchResultsController& controller,
                                                           const NQRowChangeRun& run) {
    if (!isHappeningNowList(controller)) return;
    // One event at a time, each moved into the klippets' section.
    RHFetchResultsControllerDelegate::controllerDidChangeObjects(controller, run);
}

void RHDiscoveryViewController::controllerWillChangeContent(RHFetchResultsController& controller) {
    if (isHappeningNowList(controller)) forgetShownKlippets();
    RHFetchResultsCollectionViewController::controllerWillChangeContent(controller);
}

void RHDiscoveryViewController::controllerDidChangeContent(RHFetchResultsController& controller) {
    if (isHappeningNowList(controller)) {
        forgetShownKlippets();
        RHFetchResultsCollectionViewController::controllerDidChangeContent(controller);
        return;
    }
    if (isViewLoaded()) collectionView()->reloadSections({0});
}

void RHDiscoveryViewController::trendingTagTapped(const std::string& tagName) {
    auto sheet = std::make_shared<ActionSheet>(gridText("view by"));
    const size_t popular = sheet->addButtonWithTitle(gridText("most popular"));
    const size_t recent = sheet->addButtonWithTitle(gridText("most recent"));
    sheet->setCancelButtonTitle(gridText("cancel"));
    auto weak = weakThis();
    sheet->handler = [weak, tagName, popular, recent](ActionSheet&, size_t index, const std::string&) {
        auto self = weak.lock();
        if (!self) return;
        if (index == popular) self->openTagKlippets(tagName, "likedNum");
        if (index == recent) self->openTagKlippets(tagName, "time");
    };
    ViewController* top = RHUIUtils::topMostController();
    View& host = top ? *top->view() : *view();
    sheet->showInView(host);
}

void RHDiscoveryViewController::openTagKlippets(const std::string& tagName, const std::string& sort) {
    auto list = std::make_shared<RHTagDetailsKlippetFetchResultsController>();
    list->setSort(sort);
    list->setTagName(tagName);
    KlippetViewerSetup setup;
    setup.list = list;
    setup.preLoad = true;
    setup.allowEnterSongDetail = true;
    setup.allowEnterProfile = true;
    pushDiscoverViewer(*this, setup);
}

void pushDiscoverPopular(ViewController& from) {
    RHAnalyticsUtil::event("PopularKlippet");
    KlippetViewerSetup setup;
    setup.list = std::make_shared<RHPopularKlippetsFetchResultsController>();
    setup.allowEnterSongDetail = true;
    setup.allowEnterProfile = true;
    setup.preLoad = true;
    pushDiscoverViewer(from, setup);
}

void RHDiscoveryViewController::popularTapped() { pushDiscoverPopular(*this); }

void RHDiscoveryViewController::randomTapped() {
    RHAnalyticsUtil::event("Explore");
    auto* nav = navigationController();
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::discoveryStoryboard(), "happeningnow");
    if (!nav || !screen) {
        RH_LOG(Error) << "discover: cannot open the happening-now screen";
        return;
    }
    nav->pushViewController(screen, true);
}

void RHDiscoveryViewController::openChart(const std::string& segue) { performSegueWithIdentifier(segue); }

void RHDiscoveryViewController::prepareForSegue(StoryboardSegue& segue, const std::any&) {
    prepareDiscoverChartSegue(segue);
}

}  // namespace rh
