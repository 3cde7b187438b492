/*
 * Holds the steps shared by two grid pages: sizing and placing the grid, reading link parameters,
 * opening a song's outside links, and leading on to the viewer and the capture flow. The functions
 * keep no state of their own; what must last, such as the current overlay, belongs to the page and
 * is passed in by reference. Typically a page wires the sort switch, turns its position into a
 * sort name, shows the overlay while the list loads and calls showListStatus when the list has
 * changed. Steps that find no usable scene log it and present or push nothing.
 */
#include "discover/RHDetailPageSupport.h"

#include <cmath>

#include "discover/DiscoverSeams.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHPageHeaders.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHOnceFetchResultsController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "capture/RHCaptureViewController.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh::detail_page {

namespace {
// Three cells of 106 and two gaps of 1 make exactly the header's width of 320.
constexpr double kCellSide = 106;
constexpr double kHeaderWidth = 320;
constexpr double kHeaderHeight = 300;
constexpr const char* kWebNavScene = "RHWebNav";
}  // namespace

std::shared_ptr<CollectionViewFlowLayout> gridLayout() {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = Size(kCellSide, kCellSide);
    layout->minimumInteritemSpacing = 1;
    layout->minimumLineSpacing = 1;
    layout->headerReferenceSize = Size(kHeaderWidth, kHeaderHeight);
    return layout;
}

// The two gaps come off before dividing by three, and the side is rounded down so that three items
// never exceed the row. A width of 375 gives floor(373 / 3) = 124, and with heightPerWidth 1.5 the
// item is 124 by 186.
void fitGridItems(CollectionView& grid, double heightPerWidth) {
    const double width = grid.bounds().width();
    // A grid without a layout yet has width 0, which would give a side of -1.
    if (width <= 2) return;
    const double side = std::floor((width - 2) / 3);
    const Size item(side, heightPerWidth == 1 ? side : std::round(side * heightPerWidth));
    auto& layout = grid.collectionViewLayout();
    // An unchanged size must not invalidate the layout, so this can be called repeatedly, for
    // example from layout passes, without causing new ones.
    if (layout.itemSize == item) return;
    layout.itemSize = item;
    layout.invalidateLayout();
}

void keepGridBelowTheBar(ViewController& page, ScrollView& grid) {
    NavigationController* nav = page.navigationController();
    // Without a navigation controller, or with its bar hidden, the grid starts at the very top.
    const double top = nav && !nav->isNavigationBarHidden() ? nav->navigationBar().frame().maxY() : 0;
    EdgeInsets inset = grid.contentInset();
    if (std::abs(inset.top - top) < 0.5) return;
    // Judged against the old inset, so it has to come before the new one is set. With the inset
    // going from 0 to 64, a grid at offset 0 moves to -64, while one scrolled to 200 keeps its
    // place.
    const bool resting = grid.contentOffset().y <= -inset.top + 0.5;
    inset.top = top;
    grid.setContentInset(inset);
    if (resting) grid.setContentOffset(Point{grid.contentOffset().x, -top});
}

std::string queryText(const Value& params, const char* key) {
    const Value& v = params[key];
    if (v.isString()) return v.stringValue();
    if (v.isNumber()) return std::to_string(v.int64Value());
    return {};
}

std::shared_ptr<ViewController> senderScreenOf(const Value& argument) {
    if (auto sender = std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]))) return sender;
    if (ViewController* top = RHUIUtils::topMostController()) return top->shared();
    return nullptr;
}

// Only the token is escaped; the buy link itself goes in unchanged, and its first "?" decides how
// the added parameters are joined.
std::string storeBuyAddress(const std::string& buyLink) {
    const std::string token = AppConfiguration::shared().string("storeAffiliateToken");
    std::string address = buyLink;
    address += buyLink.find('?') != std::string::npos ? "&" : "?";
    address += "at=" + discoverLinkValue(token) + "&ct=lsb_song_detail";
    return address;
}

bool isWebAddress(const std::string& address) {
    auto url = Url::parse(address);
    return url.ok() && (url->isHttp() || url->isHttps());
}

void openBuyLink(const std::string& buyLink) {
    // The raw link is checked before the store parameters are added, so a rejected one never
    // reaches the system.
    if (!isWebAddress(buyLink)) {
        RH_LOG(Warning) << "song page: a buy link that is no web address is not opened: " << buyLink;
        return;
    }
    Application::shared().openURL(storeBuyAddress(buyLink));
}

void openVideoPage(ViewController& from, const std::string& link) {
    if (!isWebAddress(link)) {
        RH_LOG(Warning) << "song page: a video link that is no web address is not opened: " << link;
        return;
    }
    // Asked first so that a missing scene ends in a log line instead of an attempt to instantiate
    // it.
    if (!Storyboard::hasScene(AppStoryboard::sharedStoryboard(), kWebNavScene)) {
        RH_LOG(Error) << "song page: no \"" << kWebNavScene << "\" scene for " << link;
        return;
    }
    auto nav = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), kWebNavScene));
    // The web page is expected as the first screen inside the navigation controller, which owns
    // it, so the plain pointer is good for as long as nav lives.
    auto* page = nav && !nav->viewControllers().empty()
                     ? dynamic_cast<RHWebPageScreen*>(nav->viewControllers().front().get())
                     : nullptr;
    if (!page) {
        RH_LOG(Error) << "song page: the \"" << kWebNavScene << "\" scene holds no web page";
        return;
    }
    page->setUrl(link);
    page->setPresented(true);
    nav->setTitle(Bundle::main().localizedString("YouTube"));
    from.presentViewController(nav, true);
}

void styleNavigationBar(ViewController& page, bool animated) {
    NavigationController* nav = page.navigationController();
    if (!nav) return;
    applyTintBarLook(*nav, animated);
    // The title shown takes the bar's new look at its next layout pass.
    nav->navigationBar().setNeedsLayout();
}

// The band spans y -500 to 1, overlapping the grid's first point so that no gap opens at the edge.
// Each call adds another band, so one call per grid is enough.
void addTintBand(CollectionView& grid) {
    // Across the grid, whatever the window's width.
    auto band = std::make_shared<View>(Rect(0, -500, grid.bounds().width(), 501));
    band->setAutoresizingMask(Autoresizing::FlexibleWidth);
    band->setBackgroundColor(AppColor::appTintColor());
    band->setAccessibilityIdentifier("tintBand");
    grid.addSubview(band);
}

std::shared_ptr<ProgressHUD> showReusedHud(std::shared_ptr<ProgressHUD>& current, View& view) {
    // An overlay that is hidden or already finished is not revived; a new one replaces it in the
    // caller's own variable, because `current` is a reference.
    if (current && current->isShownToUser() && !current->isFinished()) return current;
    current = ProgressHUD::showHUDAddedTo(view, true);
    // Replaced overlays leave the view once hidden instead of piling up in it.
    current->removeFromSuperViewOnHide = true;
    return current;
}

// The header must already have its switch, which is used without a check. The action keeps
// `changed` together with whatever it captured, so mind the lifetime of captured screens.
void wireSortSwitch(RHPageHeaderBase& header, std::function<void(SegmentedControl&)> changed) {
    header.recentPopuSeg->addAction(
        "recentPopusegmentChanged:",
        [changed = std::move(changed)](Control& control) {
            if (auto* seg = dynamic_cast<SegmentedControl*>(&control)) changed(*seg);
        },
        ControlEvent::ValueChanged);
}

const char* sortOfSwitch(const SegmentedControl& control) {
    // Every index other than 0 counts as newest first.
    return control.selectedSegmentIndex() == 0 ? RHSongDetailSortByLikedNum : RHSongDetailSortByRecent;
}

void showListStatus(const std::shared_ptr<ProgressHUD>& hud, RHPageHeaderBase* header, RHFetchResultsController& list) {
    // Both the overlay and the header may be null; each is then skipped on its own.
    if (hud) hud->hide(true);
    if (header) header->updateDataLoadStatus(list.numberOfFetchedObjects() > 0 ? 3 : 2);
}

void pushKlippetViewer(ViewController& from, const std::shared_ptr<RHFetchResultsController>& list, IndexPath path,
                       bool allowEnterSongDetail, const std::optional<std::string>& tagName, const char* page) {
    // Only a list of this kind can be copied below. The cast also yields null for a null list, so
    // one test covers both, and nothing is pushed.
    auto once = std::dynamic_pointer_cast<RHOnceFetchResultsController>(list);
    NavigationController* nav = from.navigationController();
    if (!once || !nav) return;
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(RHKlippetViewerScreen::kStoryboard,
                                                                      RHKlippetViewerScreen::kSceneIdentifier);
    // The viewer works on its own controller, not on the object the page's grid is using.
    auto copy = RHOnceFetchResultsController::imageFetchResultsController(once);
    if (auto* viewer = dynamic_cast<RHKlippetViewerScreen*>(screen.get())) {
        // The start path counts within this list, so the list is handed over first and the path
        // last.
        viewer->setViewerList(copy);
        if (tagName) viewer->setBindTagName(*tagName);
        viewer->setAllowEnterProfile(true);
        viewer->setAllowEnterSongDetail(allowEnterSongDetail);
        viewer->setViewerStartIndexPath(path);
    } else {
        KlippetViewerSetup setup;
        setup.list = copy;
        setup.indexPath = path;
        setup.allowEnterProfile = true;
        setup.allowEnterSongDetail = allowEnterSongDetail;
        // A missing scene also lands here, since the cast above gives null for it; testing
        // `screen` first keeps it from being dereferenced.
        if (!screen || !DiscoverSeams::configureKlippetViewer(*screen, setup)) {
            RH_LOG(Error) << page << ": no klippet viewer";
            return;
        }
    }
    nav->pushViewController(screen, true);
}

std::shared_ptr<RHNavigationController> makeCaptureFlow() {
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::mainStoryboard(), RHCaptureViewController::kNavSceneIdentifier));
    if (!nav) RH_LOG(Error) << "no \"" << RHCaptureViewController::kNavSceneIdentifier << "\" creation flow";
    return nav;
}

}  // namespace rh::detail_page
