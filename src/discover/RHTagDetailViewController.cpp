/*
 * Runs the page of one hashtag, or of the featured klippets: a header over a grid, opened by code
 * or by a router link. showMe gives the page its list before the view loads, and either
 * viewDidLoad asks for the first order or showMe has already set one. The grid hands out the
 * header, which wireHeader ties to the page's actions and to its role as tag-loaded delegate.
 * Until the tag record has come, the create menu does not exist and no klippet is marked as
 * official. List changes return through controllerDidChangeContent, which brings overlay and
 * header up to date.
 */
#include "discover/RHTagDetailViewController.h"

#include <algorithm>
#include <cstdlib>

#include "capture/RHCreateViewController.h"
#include "discover/DiscoverSeams.h"
#include "discover/RHDetailPageSupport.h"
#include "discover/RHPageGridCells.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "platform/base/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHFeatures.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "songs/RHFromLibraryTapped.h"
#include "songs/RHMusicFetchingViewController.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"

namespace rh {

namespace tag_page_detail {

constexpr const char* kTagHeaderIdentifier = "tagDetailHeaderView";
constexpr double kTagHeaderWidth = 320;

// "entranceType" of a link: a whole decimal number, else 0.
int tagEntranceOf(const std::string& text) {
    // "12" gives 12, while "12x", an empty text and a number outside the int range give 0. As 0 is
    // also a real entrance, tagShootLabel labels such links "KlippetTagCreate".
    if (text.empty()) return 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    if (!end || *end != '\0' || value < INT32_MIN || value > INT32_MAX) return 0;
    return int(value);
}

}  // namespace tag_page_detail

using namespace tag_page_detail;

RHTagDetailViewController::RHTagDetailViewController() : RHFetchResultsCollectionViewController(detail_page::gridLayout()) {}

RHTagDetailViewController::~RHTagDetailViewController() {
    // The menu lies in the key window, not in the page: it leaves with the page.
    if (createVC && createVC->isViewLoaded()) createVC->view()->removeFromSuperview();
    // A scheduled timer is held by its run loop, so a pending download timeout would stay
    // scheduled after the page is gone.
    if (checkProgressTimer) checkProgressTimer->invalidate();
}

std::shared_ptr<RHTagDetailViewController> RHTagDetailViewController::makeFromScene() {
    auto page = std::make_shared<RHTagDetailViewController>();
    // The scene is built in code and not read from a nib, so the call that nib loading would make
    // is made by hand.
    page->awakeFromNib();
    return page;
}

std::shared_ptr<RHTagDetailViewController> RHTagDetailViewController::self() {
    return std::static_pointer_cast<RHTagDetailViewController>(shared());
}

// Null when no list is set or when it is of another kind, so callers test the result before
// sorting or clearing.
std::shared_ptr<RHTagDetailsKlippetFetchResultsController> RHTagDetailViewController::tagList() const {
    return std::dynamic_pointer_cast<RHTagDetailsKlippetFetchResultsController>(fetchedResultsController());
}

void RHTagDetailViewController::registerScene() {
    // The scene is registered once, guarded by its identifier. The router's default method opens
    // the page through processScheme, and the share method goes to processActionSheet without
    // opening this page.
    const char* shared = AppStoryboard::sharedStoryboard();
    if (!Storyboard::hasScene(shared, kSceneIdentifier))
        Storyboard::registerScene(shared, kSceneIdentifier, [] { return makeFromScene(); });
    RHURLSchemaUtil::registerHandlerClass(
        kSchemeClassName,
        {{std::string(kDefaultSchemeMethod), [](const Value& argument) { processScheme(argument); }},
         {std::string(kShareEventMethod), [](const Value& argument) { processActionSheet(argument); }}});
}

// ---- Opening ----

void RHTagDetailViewController::showMe(const std::shared_ptr<ViewController>& sender,
                                       const std::optional<std::string>& tagName, bool present,
                                       const std::optional<std::string>& sort, bool featured, int entrance) {
    if (!sender) return;
    auto* senderNav = dynamic_cast<NavigationController*>(sender.get());
    // A push needs a navigation controller. When the sender neither is one nor sits in one, the
    // page is presented instead, which is also why nav cannot be null at the push below.
    if (!present && !senderNav && !sender->navigationController()) present = true;
    auto page = std::dynamic_pointer_cast<RHTagDetailViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), kSceneIdentifier));
    if (!page) {
        RH_LOG(Error) << "hashtag page: no \"" << kSceneIdentifier << "\" scene";
        return;
    }
    auto list = std::make_shared<RHTagDetailsKlippetFetchResultsController>();
    // The list must be in place before anything loads the view, because viewDidLoad sorts it
    // through tagList.
    page->setFetchedResultsController(list);
    page->entranceType = entrance;
    if (featured) {
        page->notPreload = false;
        page->featured = true;
        list->setFeatured(true);
    } else {
        list->setTagName(tagName);
        page->tagName = tagName;
        // notPreload makes viewDidLoad ask for the most liked order itself. It stays true only for
        // a named hashtag opened without a sort of its own.
        page->notPreload = true;
    }
    // The feature switch outranks the given sort: a named hashtag then keeps notPreload and opens
    // with the most liked klippets. Without the switch, a sort other than
    // RHSongDetailSortByLikedNum counts as newest first.
    if (sort && !RHFeatures::sharedInstance().shouldAlwaysLandToMostPopular()) {
        const bool popular = *sort == RHSongDetailSortByLikedNum;
        list->setSort(std::string(popular ? RHSongDetailSortByLikedNum : RHSongDetailSortByRecent));
        page->notPreload = false;
        // Asking for the view loads it here, which runs viewDidLoad and makes the header whose
        // switch is set next. notPreload has to be false by now, or viewDidLoad would sort by
        // likes over the order just chosen. Segment 0 is most liked, 1 newest.
        page->view();
        if (page->headerView) page->headerView->recentPopuSeg->setSelectedSegmentIndex(popular ? 0 : 1);
    }
    if (present) {
        sender->presentViewController(RHNavigationController::withRoot(page), true);
        return;
    }
    NavigationController* nav = senderNav ? senderNav : sender->navigationController();
    nav->pushViewController(page, true);
}

void RHTagDetailViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    // The "tagName" key must be there even for a featured link, though its value may then be
    // empty.
    if (!params.isDictionary() || !params.contains("tagName")) return;
    const bool featured = detail_page::queryText(params, "featured") == "1";
    const std::string tag = detail_page::queryText(params, "tagName");
    // An empty hashtag would leave every request of the list unset.
    if (tag.empty() && !featured) return;
    auto sender = detail_page::senderScreenOf(argument);
    if (!sender) return;
    const std::string sortText = detail_page::queryText(params, "sort");
    // A link without "sort", or with an unknown one, asks for newest first. Since this passes a
    // sort every time, a link opens by likes only when it says so or when the feature switch in
    // showMe overrules it.
    const std::string sort = params.contains("sort") && sortText == RHSongDetailSortByLikedNum
                                 ? RHSongDetailSortByLikedNum
                                 : RHSongDetailSortByRecent;
    showMe(sender, tag, detail_page::queryText(params, "present") == "1", sort, featured,
           tagEntranceOf(detail_page::queryText(params, "entranceType")));
}

void RHTagDetailViewController::processActionSheet(const Value& argument) {
    auto sender = detail_page::senderScreenOf(argument);
    if (!sender) return;
    // When the sender is a navigation controller, the sheet goes on its topmost screen. The shared
    // pointer keeps that screen alive during the call, which takes it by reference.
    std::shared_ptr<ViewController> screen = sender;
    if (auto* nav = dynamic_cast<NavigationController*>(sender.get()); nav && !nav->viewControllers().empty())
        screen = nav->viewControllers().back();
    DiscoverSharing::showShareProfileOrEventActionSheet(*screen, RHUserBasic::currentUser()->userRemoteData(), false);
}

// ---- Loading and appearing ----

void RHTagDetailViewController::viewDidLoad() {
    // Cells and headers are dequeued by identifier, so both classes must be registered before the
    // first layout, which layoutIfNeeded below may force.
    auto grid = collectionView();
    grid->registerClass<RHTagKlippetCollectionViewCell>(RHTagKlippetCollectionViewCell::kReuseIdentifier);
    grid->registerSupplementaryClass<RHTagDetailCollectionHeaderView>(kCollectionElementKindSectionHeader,
                                                                      kTagHeaderIdentifier);
    grid->setBackgroundColor(Color::white());
    grid->setAccessibilityIdentifier("tagGrid");
    RHFetchResultsCollectionViewController::viewDidLoad();

    detail_page::addTintBand(*grid);
    if (!headerView) {
        // The grid had no size yet: ask for the header now.
        grid->layoutIfNeeded();
    }
    if (!headerView) {
        RH_LOG(Error) << "hashtag page: the grid made no header";
        return;
    }
    grid->bringSubviewToFront(headerView.get());
    // The first header is filled here; the supplementary view method fills only the ones that
    // replace it. The block lays the grid out again once the header's content has changed, as its
    // height may have changed with it.
    if (featured) {
        headerView->configFeaturedHeaderView();
    } else {
        std::weak_ptr<RHTagDetailViewController> weak = self();
        headerView->configHeaderView(tagName.value_or(""), [weak] {
            if (auto s = weak.lock()) s->collectionView()->collectionViewLayout().invalidateLayout();
        });
    }
    headerView->updateDataLoadStatus(1);
    if (notPreload) {
        if (auto list = tagList()) list->sortBy(RHSongDetailSortByLikedNum);
    }
}

void RHTagDetailViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    // The same list object is handed to the klippet viewer when a cell is tapped, so the page
    // claims the delegate role again whenever it appears.
    if (auto list = fetchedResultsController())
        list->setDelegate(std::static_pointer_cast<RHFetchResultsControllerDelegate>(self()));
    detail_page::styleNavigationBar(*this, animated);
    NavigationController* nav = navigationController();
    // As the only screen of its navigation controller the page has nothing to go back to, so it
    // gets a close button, and back() then dismisses it. A pushed page keeps its usual back
    // button.
    if (nav && nav->viewControllers().size() == 1 && nav->viewControllers().front().get() == this) {
        std::weak_ptr<RHTagDetailViewController> weak = self();
        auto item = BarButtonItem::withImage(imageNamed("close"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
            if (auto s = weak.lock()) s->back();
        });
        item->tintColor = Color::white();
        navigationItem().setLeftBarButtonItem(item);
    }
}

void RHTagDetailViewController::viewDidAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidAppear(animated);
    RHAnalyticsUtil::beginLogPageView("TagDetails");
}

void RHTagDetailViewController::viewDidDisappear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("TagDetails");
}

void RHTagDetailViewController::viewDidLayoutSubviews() {
    RHFetchResultsCollectionViewController::viewDidLayoutSubviews();
    detail_page::fitGridItems(*collectionView());
    detail_page::keepGridBelowTheBar(*this, *collectionView());
    if (!headerView) return;
    const Rect seg = headerView->recentPopuSeg->frame();
    // The header ends 6 points below the sort switch: a switch at y 200 with height 30 gives 236.
    const double headerHeight = seg.y() + seg.height() + 6;
    auto& layout = collectionView()->collectionViewLayout();
    // Compared first, because invalidating causes another layout pass that comes back here.
    // Without the test the passes would not end.
    if (layout.headerReferenceSize != Size(kTagHeaderWidth, headerHeight)) {
        layout.headerReferenceSize = Size(kTagHeaderWidth, headerHeight);
        layout.invalidateLayout();
    }
    const double viewHeight = view()->bounds().height();
    const double labelHeight = headerView->noKlippetLabel->frame().height();
    // Centres the label in the room below the header. With a view of 600, a header of 236 and a
    // label of 20, the constant is 236 + 182 - 10 = 408, so the label's middle lies at 418. In a
    // view of 250 the room is too small and the label height plus 20 takes over: 236 + 40 - 10 =
    // 266.
    if (headerView->noKlippetLableVCons) {
        headerView->noKlippetLableVCons->setConstant(
            headerHeight + std::max((viewHeight - headerHeight) / 2, labelHeight + 20) - labelHeight / 2);
    }
}

void RHTagDetailViewController::didReceiveMemoryWarning() {
    RHFetchResultsCollectionViewController::didReceiveMemoryWarning();
    if (auto list = tagList()) list->clearSortHoldData();
}

// ---- Header ----

bool RHTagDetailViewController::setTagTitle(const std::string& title) {
    setTitle(title);
    navigationItem().setTitle(title);
    return true;
}

void RHTagDetailViewController::wireHeader(RHTagDetailCollectionHeaderView& header) {
    // Runs once for a header object, when it becomes headerView; wiring the same one twice would
    // run its actions twice per tap. The page holds the header, so the actions hold the page
    // weakly.
    std::weak_ptr<RHTagDetailViewController> weak = self();
    header.delegate = std::static_pointer_cast<RHTagLoadedDelegate>(self());
    // The bar's white tint would leave the chosen order white on white.
    header.recentPopuSeg->setTintColor(AppColor::appTintColor());
    auto wire = [weak](Control& control, const char* name, void (RHTagDetailViewController::*action)()) {
        control.addAction(
            name,
            [weak, action](Control&) {
                if (auto s = weak.lock()) (s.get()->*action)();
            },
            ControlEvent::TouchUpInside);
    };
    wire(*header.btnPost, "createUsingCurrentTag:", &RHTagDetailViewController::createUsingCurrentTag);
    wire(*header.btnFollow, "followThisTag:", &RHTagDetailViewController::followThisTag);
    wire(*header.btnBuy, "buyOniTunes:", &RHTagDetailViewController::buyOniTunes);
    wire(*header.youtubeButton, "openYoutube:", &RHTagDetailViewController::openYoutube);
    detail_page::wireSortSwitch(header, [weak](SegmentedControl& seg) {
        if (auto s = weak.lock()) s->recentPopusegmentChanged(seg);
    });
}

std::shared_ptr<ReusableView> RHTagDetailViewController::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& grid, std::string_view kind, IndexPath path) {
    if (kind != kCollectionElementKindSectionHeader) return nullptr;
    auto header = std::dynamic_pointer_cast<RHTagDetailCollectionHeaderView>(
        grid.dequeueReusableSupplementaryViewOfKind(kind, kTagHeaderIdentifier, path));
    if (!header) return nullptr;
    // The grid can hand out the same header again or a different one from its reuse pool. Only a
    // new object is wired, and headerView follows it, since the layout and the list status work on
    // that member.
    if (header != headerView) {
        const bool replacing = headerView != nullptr;
        headerView = header;
        wireHeader(*header);
        // A replacement comes after viewDidLoad has run, so its content must be set here. The very
        // first header is left for viewDidLoad to fill.
        if (replacing) {
            if (featured)
                header->configFeaturedHeaderView();
            else
                header->configHeaderView(tagName.value_or(""), {});
        }
        grid.bringSubviewToFront(header.get());
    }
    return header;
}

// ---- Sorting ----

void RHTagDetailViewController::recentPopusegmentChanged(SegmentedControl& control) {
    // The overlay goes up before the sort is asked for, so that it is already in currentHud_ when
    // the list reports its change and showListStatus receives it.
    detail_page::showReusedHud(currentHud_, *view());
    if (auto list = tagList()) list->sortBy(detail_page::sortOfSwitch(control));
}

void RHTagDetailViewController::controllerDidChangeContent(RHFetchResultsController& controller) {
    RHFetchResultsCollectionViewController::controllerDidChangeContent(controller);
    detail_page::showListStatus(currentHud_, headerView.get(), controller);
}

// ---- Grid ----

std::optional<std::string> RHTagDetailViewController::cellIdentifier() {
    return std::string(RHTagKlippetCollectionViewCell::kReuseIdentifier);
}

std::shared_ptr<CollectionViewCell> RHTagDetailViewController::configureCell(std::shared_ptr<CollectionViewCell> cell,
                                                                             IndexPath indexPath,
                                                                             const NQObject& object) {
    auto tagCell = std::dynamic_pointer_cast<RHTagKlippetCollectionViewCell>(cell);
    if (!tagCell) return cell;
    auto klippet = object.mapped().as<Klippet>();
    // An id of 0 means that no official klippet is known, which is the case until the tag record
    // arrives. It must not match a klippet whose own id is 0, hence the extra test.
    const int64_t officialId = klippetTag ? klippetTag->officialKlippetIdValue() : 0;
    const bool official = klippet && officialId != 0 && klippet->klippetIDValue() == officialId;
    // This is where the page learns its official klippet, which startDuet and the end of the movie
    // download rely on. It is remembered when its cell is configured, not when the tag record
    // comes.
    if (official) officalKlippet = klippet;
    // Written for ordinary klippets too, because a reused cell may still carry the mark of the
    // klippet it showed before.
    tagCell->offical = official;
    tagCell->configureWithIndexPath(indexPath, klippet);
    return cell;
}

void RHTagDetailViewController::collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) {
    RHAnalyticsUtil::event("ClickOneThumbnail", std::string("TagDetail"));
    detail_page::pushKlippetViewer(*this, fetchedResultsController(), path, true, tagName, "hashtag page");
}

// ---- Links of the fixed song ----

void RHTagDetailViewController::buyOniTunes() {
    if (!klippetTag) return;
    // The song is read from the tag record at the moment of the tap. Without a record, a fixed
    // song or a link, the tap does nothing and no event is sent. ext has to live to the end of the
    // method, as fixed refers into it.
    auto ext = klippetTag->extDictionary();
    if (!ext || !ext->isDictionary() || !(*ext)["fixedTrack"].isDictionary()) return;
    const Value& fixed = (*ext)["fixedTrack"];
    const std::string link = detail_page::queryText(fixed, "buyLink");
    if (link.empty()) return;
    RHAnalyticsUtil::event("buySound", detail_page::queryText(fixed, "title"));
    detail_page::openBuyLink(link);
}

void RHTagDetailViewController::openYoutube() {
    if (!klippetTag) return;
    auto ext = klippetTag->extDictionary();
    if (!ext || !ext->isDictionary() || !(*ext)["fixedTrack"].isDictionary()) return;
    const Value& fixed = (*ext)["fixedTrack"];
    const std::string link = detail_page::queryText(fixed, "youtubeLink");
    if (link.empty()) return;
    RHAnalyticsUtil::event("viewOnYoutube", detail_page::queryText(fixed, "title"));
    detail_page::openVideoPage(*this, link);
}

void RHTagDetailViewController::back() {
    NavigationController* nav = navigationController();
    // Mirrors the two ways showMe opens the page: alone in its navigation controller, or without
    // one, it was presented and is dismissed; otherwise it was pushed and is popped.
    if (!nav || nav->viewControllers().size() <= 1) {
        dismissViewControllerAnimated(true);
        return;
    }
    nav->popViewControllerAnimated(true);
}

}  // namespace rh
