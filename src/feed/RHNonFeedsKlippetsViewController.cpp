/*
 * Shows klippets in a full-screen player outside the feed pages: one klippet by object or id, a
 * random one that a shake replaces, or whatever source the opener sets. The static openers
 * instantiate the viewer, give it its source and flags, and push or present it; these must be in
 * place before its view loads, because loading copies them once into the embedded list. The list
 * does the playing, while this screen adds the back button, the action bar, an optional
 * administrator view and the shake introduction. Actions work on the first visible cell of the
 * list. An upload runs through a post, the upload manager and a watchdog timer, which share one
 * attempt object so that just the first outcome counts.
 */
#include "feed/RHNonFeedsKlippetsViewController.h"

#include <algorithm>

#include "api/Klippet+ItemFetch.h"
#include "api/KlippetActions.h"
#include "store/RHCloudUploadTicket.h"
#include "api/RHUploadManager.h"
#include "common/NotificationCenterAddition.h"
#include "common/RHWeakTimer.h"
#include "feed/RHKlippetPlayerMenuHelper.h"
#include "feed/RHKlippetDownloadStrategy.h"
#include "feed/RHKlippetTableViewCell.h"
#include "feed/RHKlippetsTableViewController.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kits/PushCenter.h"
#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "platform/uikits/PlayerLayer.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

// The action bar's buttons: title, accessibility identifier, action.
using ViewerAction = void (RHNonFeedsKlippetsViewController::*)();
// The identifier serves twice: as the button's accessibility identifier and as the key under which
// its action is added.
struct BarButton {
    const char* title;
    const char* identifier;
    ViewerAction action;
};
// The order here is the order on screen from left to right. loadView builds the buttons from this
// table and viewDidLoad finds each one's action again by position, so both must go on reading the
// same table.
constexpr BarButton kBarButtons[] = {
    {"delete", "nonfeeds.delete", &RHNonFeedsKlippetsViewController::deleteCurrentKlippet},
    {"edit", "nonfeeds.edit", &RHNonFeedsKlippetsViewController::editCurrentKlippet},
    {"save", "nonfeeds.save", &RHNonFeedsKlippetsViewController::saveCameraRollCurrentKlippet},
    {"share", "nonfeeds.share", &RHNonFeedsKlippetsViewController::shareCurrentKlippet},
    {"post", "nonfeeds.post", &RHNonFeedsKlippetsViewController::uploadCurrentKlippet},
    {"...", "nonfeeds.more", &RHNonFeedsKlippetsViewController::moreAction},
};
constexpr double kActionBarHeight = 50;
// Also the left edge of the action bar, which is how the bar stays beside the button instead of
// under it.
constexpr double kBackButtonSize = 50;

// The comparison is exact and case-sensitive, and a value that is not a string counts as no. With
// {"YES", "true", "1"}, "true" is accepted but "True" and the number 1 are not.
bool isYes(const Value& v, std::initializer_list<const char*> accepted) {
    if (!v.isString()) return false;
    return std::any_of(accepted.begin(), accepted.end(), [&](const char* a) { return v.stringValue() == a; });
}

// The upload ring as the upload manager's progress bar.
class UploadRing final : public RHUploadProgressView {
public:
    // The ring is held weakly, so progress that arrives after the viewer has released it is
    // dropped.
    explicit UploadRing(std::weak_ptr<ProgressHUD> hud) : hud_(std::move(hud)) {}
    void setProgress(float progress) override {
        if (auto hud = hud_.lock()) hud->setProgress(progress);
    }

private:
    std::weak_ptr<ProgressHUD> hud_;
};

}  // namespace

// One upload of the viewer: it ends once (success, failure, or the watchdog's cancel).
struct RHNonFeedsKlippetsViewController::UploadAttempt {
    // Shared by the upload's callbacks and its watchdog. Whoever ends the upload sets it before
    // doing anything else, and the later ones see it and return.
    bool ended = false;
};

// The viewer fills the screen: pushed onto a tab's screens it takes the tab bar's place too.
RHNonFeedsKlippetsViewController::RHNonFeedsKlippetsViewController() { hidesBottomBarWhenPushed = true; }

// Removing the observer without a name covers both the cell status and the end-of-clip
// notifications, so one call is enough for either flag. The watchdog timer is stopped as well, so
// that it does not stay scheduled for a viewer that is gone.
RHNonFeedsKlippetsViewController::~RHNonFeedsKlippetsViewController() {
    if (observing_ || observingShakeVideo_) NotificationCenter::defaultCenter().removeObserver(this);
    if (checkProgressTimer_) checkProgressTimer_->invalidate();
}

std::shared_ptr<RHNonFeedsKlippetsViewController> RHNonFeedsKlippetsViewController::makeFromScene() {
    return std::make_shared<RHNonFeedsKlippetsViewController>();
}

// Source of the weak references that the stored blocks capture. They lock the reference on each
// call and do nothing once the viewer is released.
std::shared_ptr<RHNonFeedsKlippetsViewController> RHNonFeedsKlippetsViewController::self() {
    return std::dynamic_pointer_cast<RHNonFeedsKlippetsViewController>(shared());
}

// The embedded list's scene is registered first, since the viewer instantiates it while loading
// its own view. The check before the second registration makes repeated calls harmless, so each
// opener can call this without asking.
void RHNonFeedsKlippetsViewController::registerScene() {
    RHKlippetsTableViewController::registerScene();
    if (Storyboard::hasScene(AppStoryboard::sharedStoryboard(), kSceneIdentifier)) return;
    Storyboard::registerScene(AppStoryboard::sharedStoryboard(), kSceneIdentifier, [] { return makeFromScene(); });
}

void RHNonFeedsKlippetsViewController::registerSchemeHandler() {
    RHURLSchemaUtil::registerHandlerClass(
        kSchemeClassName, {{std::string(kDefaultSchemeMethod), [](const Value& argument) { processScheme(argument); }}});
}

// ---- Openers ----

void RHNonFeedsKlippetsViewController::presentViewer(ViewController& opener,
                                                     const std::shared_ptr<RHNonFeedsKlippetsViewController>& viewer,
                                                     bool present) {
    // The opener may itself be a navigation controller or a screen inside one. Either way the
    // viewer is pushed there, unless a presentation is asked for or no navigation controller
    // exists.
    auto* openerNav = dynamic_cast<NavigationController*>(&opener);
    NavigationController* nav = openerNav ? openerNav : opener.navigationController();
    // Presented, the viewer becomes the root of a navigation controller of its own. That is what
    // later gives it the "close" picture and makes back() dismiss instead of pop.
    if (present || !nav) {
        viewer->allowEnterSongDetail = true;
        opener.presentViewController(RHNavigationController::withRoot(viewer), true);
        return;
    }
    if (openerNav) {
        viewer->allowEnterSongDetail = true;
    } else {
        // Under a song page the song tap goes back to it instead of opening it again.
        ViewController* top = nav->topViewController();
        viewer->allowEnterSongDetail = !dynamic_cast<RHSongPageScreen*>(top);
    }
    nav->pushViewController(viewer, true);
}

// The other single-klippet opener ends here too once it has an object. The source is given the
// klippet's id and the context to look in, not the object itself. It has to be set before the
// viewer is shown, because viewDidLoad passes it on to the list.
void RHNonFeedsKlippetsViewController::showSinglePlayer(ViewController& opener, const std::shared_ptr<Klippet>& klippet,
                                                        bool present, bool inLocalContext) {
    if (!klippet) return;
    registerScene();
    auto viewer = std::dynamic_pointer_cast<RHNonFeedsKlippetsViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), kSceneIdentifier));
    if (!viewer) return;
    auto source = std::make_shared<RHSingleKlippetFetchResultsController>();
    source->klippetBID = klippet->bid();
    source->localContext = inLocalContext;
    viewer->fetchResultsController = source;
    // A klippet without an author leaves the flag at its default.
    if (auto author = klippet->author()) {
        // One's own avatar only goes back.
        viewer->allowEnterProfile = author->bid() != RHUserBasic::currentUser()->bid();
    }
    presentViewer(opener, viewer, present);
}

// Opens by id in two steps: a stored klippet is shown at once, otherwise it is fetched behind a
// progress overlay and shown when it arrives. With toRefresh the stored one is ignored and the
// fetch is always made.
void RHNonFeedsKlippetsViewController::showSinglePlayer(ViewController& opener, const std::string& klippetBid,
                                                        bool toRefresh, bool present, bool inLocalContext) {
    auto context = inLocalContext ? AppContext::localContext() : AppContext::remoteContext();
    std::shared_ptr<Klippet> stored;
    if (context) {
        FetchRequest request(Klippet::kEntityName);
        request.predicate = Predicate::equal("bid", Value(klippetBid));
        request.fetchLimit = 1;
        // A failed query is treated like an empty one: stored stays null and the klippet is
        // fetched.
        if (auto rows = context->fetch<Klippet>(request); rows.ok() && !rows->empty()) stored = rows->front();
    }
    if (stored && !toRefresh) {
        showSinglePlayer(opener, stored, present, inLocalContext);
        return;
    }
    // The overlay covers the opener's screen; a list screen scrolls, so the key window instead.
    View* host = opener.view().get();
    // For a navigation controller the overlay goes on the screen on top of it, not on the
    // controller's own view.
    if (auto* nav = dynamic_cast<NavigationController*>(&opener); nav && nav->topViewController())
        host = nav->topViewController()->view().get();
    if (dynamic_cast<ScrollView*>(host) || !host) host = Window::keyWindow();
    std::shared_ptr<ProgressHUD> hud;
    // There may be no key window either. The request is still made, just without an overlay, which
    // is why both callbacks test hud.
    if (host) {
        hud = ProgressHUD::showHUDAddedTo(*host, true);
        hud->removeFromSuperViewOnHide = true;
    }
    // The request can outlast the screen that started it. A weak reference lets that screen go,
    // and the answer then opens nothing.
    std::weak_ptr<ViewController> weakOpener = opener.shared();
    KlippetItemFetch::getByBID(
        klippetBid, inLocalContext,
        [hud, weakOpener, present, inLocalContext](const std::shared_ptr<Klippet>& klippet) {
            // The hide is queued ahead of the checks below, so the overlay also goes away when the
            // opener is gone or the answer holds no klippet.
            if (hud) mainQueue().post([hud] { hud->hide(true); });
            auto opener = weakOpener.lock();
            if (!opener || !klippet) return;
            showSinglePlayer(*opener, klippet, present, inLocalContext);
        },
        [hud, klippetBid](const Error&) {
            // On failure no viewer is opened: the overlay goes without animation and the opener
            // stays as it was.
            if (hud) hud->hide(false);
            RH_LOG(Info) << "klippet viewer: cannot fetch klippet " << klippetBid;
        });
}

// shakeSupport has to be set before the view loads, because it decides there whether the list
// scrolls, which download strategy it gets and whether the introduction is shown. The request for
// random klippets is started before the viewer is put on screen.
void RHNonFeedsKlippetsViewController::showRandomPlayer(ViewController& opener, bool present) {
    registerScene();
    auto viewer = std::dynamic_pointer_cast<RHNonFeedsKlippetsViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(), kSceneIdentifier));
    if (!viewer) return;
    viewer->fetchResultsController = std::make_shared<RHRandomKlippetFetchResultsController>();
    viewer->shakeSupport = true;
    viewer->allowEnterProfile = true;
    viewer->allowEnterSongDetail = true;
    KlippetItemFetch::listRandomKlippet({}, {}, true);
    presentViewer(opener, viewer, present);
}

// Handles a link to the viewer. The parameter "random" counts by its presence, whatever its value,
// and wins over "bid"; without it "bid" must be a string or the link is ignored. For example,
// {"bid": "a1", "refresh": "true"} fetches klippet a1 anew and pushes the viewer where it can,
// with present and local both false.
void RHNonFeedsKlippetsViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    if (!params.isDictionary()) return;
    const bool random = params.contains("random");
    const Value& bid = params["bid"];
    if (!random && !bid.isString()) return;
    std::shared_ptr<ViewController> sender;
    if (auto target = schemeSenderOf(argument["sender"])) sender = std::dynamic_pointer_cast<ViewController>(target);
    // A link whose sender is missing or is not a screen opens from the topmost controller.
    ViewController* opener = sender ? sender.get() : RHUIUtils::topMostController();
    if (!opener) {
        RH_LOG(Info) << "klippet link: nothing to open the viewer from";
        return;
    }
    const bool present = isYes(params["present"], {"1"});
    if (random) {
        showRandomPlayer(*opener, present);
        return;
    }
    showSinglePlayer(*opener, bid.stringValue(), isYes(params["refresh"], {"YES", "true", "1"}), present,
                     isYes(params["local"], {"YES"}));
}

// ---- Loading ----

void RHNonFeedsKlippetsViewController::loadView() {
    auto root = std::make_shared<View>(Screen::mainBounds());
    root->setBackgroundColor(Color::black());
    containerView_ = std::make_shared<View>(root->bounds());
    containerView_->setAccessibilityIdentifier("nonfeeds.container");
    root->addSubview(containerView_);
    // The bar sits beside the back button, clear of the cell's texts at the bottom and its buttons
    // down the right.
    const Rect b = root->bounds();
    // On a screen 375 wide the bar starts at 50 and is 375 - 50 - 5 = 320 wide, which gives each
    // of the six buttons about 53.
    actionBarView_ = std::make_shared<View>(Rect(kBackButtonSize, 15, b.width() - kBackButtonSize - 5, kActionBarHeight));
    actionBarView_->setBackgroundColor(Color::black(0.35));
    actionBarView_->setAccessibilityIdentifier("nonfeeds.actionBar");
    const double w = actionBarView_->bounds().width() / double(std::size(kBarButtons));
    for (size_t i = 0; i < std::size(kBarButtons); ++i) {
        auto button = std::make_shared<Button>(Rect(w * double(i), 0, w, kActionBarHeight));
        button->setTitle(Bundle::main().localizedString(kBarButtons[i].title), ControlStates::Normal);
        button->setTitleColor(Color::white(), ControlStates::Normal);
        button->titleLabel()->setFont(AppFont::appFontMediumWithSize(13));
        button->setAccessibilityIdentifier(kBarButtons[i].identifier);
        // Nothing but these buttons may be added to the bar, and only in table order, because
        // viewDidLoad matches subview i with entry i. Their actions are attached there, not here.
        actionBarView_->addSubview(button);
    }
    root->addSubview(actionBarView_);
    setView(root);
}

// Prepares the list completely, loads its view, and only then puts it or the introduction on
// screen. The back button is added after those and after the administrator view, so it lies above
// them.
void RHNonFeedsKlippetsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    automaticallyAdjustsScrollViewInsets = false;
    std::weak_ptr<RHNonFeedsKlippetsViewController> weak = self();

    // The bar's buttons call the actions on the klippet in view.
    const auto& bar = actionBarView_->subviews();
    // The loop is bounded by both the subviews and the table, since the two are matched by index
    // alone.
    for (size_t i = 0; i < bar.size() && i < std::size(kBarButtons); ++i) {
        auto button = std::dynamic_pointer_cast<Button>(bar[i]);
        if (!button) continue;
        ViewerAction action = kBarButtons[i].action;
        button->addAction(
            kBarButtons[i].identifier,
            [weak, action](Control&) {
                if (auto s = weak.lock()) ((*s).*action)();
            },
            ControlEvent::TouchUpInside);
    }

    // Registering again costs nothing and covers a viewer that was not created through an opener.
    RHKlippetsTableViewController::registerScene();
    containerVC_ = std::dynamic_pointer_cast<RHKlippetsTableViewController>(Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::sharedStoryboard(), RHKlippetsTableViewController::kSceneIdentifier));
    auto& list = containerVC_;
    // The cast yields null if the scene holds another class. Methods that may run without a list,
    // such as back() and currentCell(), test containerVC_ for that reason.
    if (!list) return;
    if (bindTagName) list->bindTagName = *bindTagName;
    list->setFetchedResultsController(fetchResultsController);
    // In shake mode the next klippet comes from a shake, so loading by scrolling and pulling is
    // switched off, and a forward-only download strategy over the same source is installed.
    // Otherwise the list loads more while scrolling and offers pull to refresh only when
    // needRefresh is set.
    if (shakeSupport) {
        list->shouldInitWithInfiniteScroll = false;
        list->shouldInitWithPullToRefresh = false;
        auto strategy = RHKlippetDownloadStrategy::makeStrategyWithContext(fetchResultsController);
        strategy->setForwardOnly(true);
        list->downloadStrategy = strategy;
    } else {
        list->shouldInitWithInfiniteScroll = true;
        list->shouldInitWithPullToRefresh = needRefresh;
    }
    // The list reads its flags, its handlers and the administrator view once, when its view
    // loads (the first page, the disc's height, the labels): all are handed over first.
    list->autoPlay = autoPlay;
    list->libraryView = libraryView;
    list->preLoad = preLoad;
    list->nonfeedsView = true;

    // The viewer owns the list and the list owns these blocks. A strong reference back to the
    // viewer would close a cycle and neither would be released.
    list->songTappedBlock = [weak](std::shared_ptr<Klippet> klippet) {
        if (auto s = weak.lock()) s->songTapped(klippet);
    };
    list->commentsTappedBlock = [weak](std::shared_ptr<Klippet> klippet) {
        if (auto s = weak.lock()) FeedSeams::presentComments(*s, klippet);
    };
    list->avatarTappedBlock = [weak](std::shared_ptr<User> user) {
        auto s = weak.lock();
        if (!s) return;
        auto* nav = s->navigationController();
        // When profiles may not be entered, as for one's own klippet, the tap goes back instead.
        // Opening a profile needs both a user and an RHNavigationController; without either the
        // tap does nothing.
        if (!s->allowEnterProfile) {
            if (nav) nav->popViewControllerAnimated(true);
            return;
        }
        if (auto* rhNav = dynamic_cast<RHNavigationController*>(nav); rhNav && user) rhNav->openUserProfile(user->bid());
    };

    if (showAdminView) {
        adminView_ = std::make_shared<View>(Rect(150, 160, 150, 150));
        adminView_->setBackgroundColor(Color::clear());
        // The view lies over the list, so it must let touches through to the cells below it.
        adminView_->setUserInteractionEnabled(false);
        list->adminView = adminView_;
    }
    list->featurePoolView = featurePoolView;

    // Loads the list's view now, although it may join the screen only after the first shake. From
    // here on its flags are no longer read, while its table and placeholder exist and can be given
    // their frames.
    list->loadViewIfNeeded();
    // The user cannot page in shake mode; the klippet in view changes through applyShakeEvent.
    if (shakeSupport) list->tableView()->setScrollEnabled(false);
    if (auto placeholder = list->placeholderView()) placeholder->setFrame(view()->bounds());
    list->tableView()->setFrame(view()->bounds());
    // Has to follow the loading of the list's view. If the table has no rows yet, the list keeps
    // the request until it does.
    if (indexPath) list->setIndexPath(*indexPath);

    makeShakeVideoView();

    if (adminView_) view()->addSubview(adminView_);

    backButton_ = std::make_shared<Button>(Rect(0, 15, kBackButtonSize, kBackButtonSize));
    auto* nav = navigationController();
    // The same test as in back(), so the picture matches what the button does: "close" when it
    // dismisses, the arrow when it pops.
    const bool root = !nav || (!nav->viewControllers().empty() && nav->viewControllers().front().get() == this);
    backButton_->setImage(imageNamed(root ? "close" : "navbar_back"), ControlStates::Normal);
    backButton_->setAccessibilityIdentifier(root ? "close" : "navbar_back");
    backButton_->addAction(
        "back",
        [weak](Control&) {
            if (auto s = weak.lock()) s->back();
        },
        ControlEvent::TouchUpInside);
    view()->addSubview(backButton_);

    // The bar is shown only by the notification below, which is observed in the library view
    // alone. In other uses it stays hidden.
    actionBarView_->setHidden(true);
    if (libraryView) {
        NotificationCenter::defaultCenter().addObserver(this, "KlippetCellStatusChange", [weak](const Notification& n) {
            auto s = weak.lock();
            if (!s) return;
            s->actionBarView_->setHidden(!n.object.boolValue());
            // The administrator view and the back button were added after the bar, so it has to be
            // raised when it appears.
            if (!s->actionBarView_->isHidden()) s->view()->bringSubviewToFront(s->actionBarView_.get());
        });
        // Tells the destructor that there is an observer to remove.
        observing_ = true;
    }
}

// Used when there is no introduction. Automatic play is switched on before the list's view is
// added, so that the list already finds it set when it appears.
void RHNonFeedsKlippetsViewController::embedList() {
    autoPlay = true;
    containerVC_->autoPlay = true;
    auto listView = containerVC_->view();
    listView->setFrame(containerView_->bounds());
    containerView_->addSubview(listView);
    addChildViewController(containerVC_);
    containerVC_->didMoveToParentViewController(this);
}

void RHNonFeedsKlippetsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // Repeated on each appearance, because a screen pushed on top may have shown the bar again in
    // the meantime.
    if (auto nav = navigationController()) nav->setNavigationBarHidden(true, false);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
}

void RHNonFeedsKlippetsViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (!shakeSupport) return;
    // Starts the introduction's clip if the introduction is still there; after the first shake the
    // call finds none and does nothing.
    attachShakeVideoNotification(true, false);
    // Motion events go to the first responder, so without this no shake would reach motionBegan
    // and motionEnded.
    becomeFirstResponder();
}

void RHNonFeedsKlippetsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    (void)AudioSession::sharedInstance().setCategory(AudioSessionCategory::Playback);
    if (!shakeSupport) return;
    // Pauses the clip but leaves the introduction in place, so that it plays on when the viewer
    // appears again.
    attachShakeVideoNotification(false, false);
    resignFirstResponder();
}

// Sets the table to the full screen and its content to one screen height per row: 3 rows on a
// screen 667 high give 2001. An absent source counts as 0 rows.
void RHNonFeedsKlippetsViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    if (!containerVC_ || !containerVC_->isViewLoaded()) return;
    const Rect screen = Screen::mainBounds();
    auto source = containerVC_->fetchedResultsController();
    const size_t rows = source ? source->fetchedObjects().size() : 0;
    containerVC_->tableView()->setContentSize({screen.width(), screen.height() * double(rows)});
    containerVC_->tableView()->setFrame(Rect(0, 0, screen.width(), screen.height()));
}

// ---- Taps ----

void RHNonFeedsKlippetsViewController::songTapped(const std::shared_ptr<Klippet>& klippet) {
    auto* nav = navigationController();
    if (!allowEnterSongDetail) {
        if (nav) nav->popViewControllerAnimated(true);
        return;
    }
    if (!klippet) return;
    auto song = klippet->song();
    // The page is pushed only if there is a navigation controller, the scene is registered and its
    // screen really is an RHSongPageScreen. If one of these fails, control falls through to the
    // link below.
    if (nav && Storyboard::hasScene(AppStoryboard::musicStoryboard(), RHSongPageScreen::kSceneIdentifier)) {
        auto screen = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::musicStoryboard(),
                                                                          RHSongPageScreen::kSceneIdentifier);
        if (auto page = std::dynamic_pointer_cast<RHSongPageScreen>(screen)) {
            auto source = std::make_shared<RHSongDetailsFetchResultsController>();
            // A klippet without a song still opens the page, with no track id set on the source.
            if (song) source->setTrackID(std::to_string(song->trackInternalIDValue()));
            page->setSongPageList(source);
            page->setSongPageEntranceType(0);
            page->setSongPageTrack(song);
            page->setSongPageKlippet(klippet);
            nav->pushViewController(screen, true);
            return;
        }
    }
    // No song page built into this app yet: the router's "song" link opens whatever answers it.
    Value::Dictionary info{{"url", Value("reelhop://song")}, {"klippet", Value::reference(klippet)}};
    if (song) info["track"] = Value::reference(song);
    RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(shared()), Value(std::move(info)));
}

void RHNonFeedsKlippetsViewController::back() {
    // Downloads are cancelled first, whichever way the viewer then leaves.
    if (containerVC_) containerVC_->cancelDownloading();
    auto* nav = navigationController();
    if (!nav) {
        dismissViewControllerAnimated(true);
        return;
    }
    // As the root there is nothing to pop to, so the whole navigation controller is dismissed.
    if (!nav->viewControllers().empty() && nav->viewControllers().front().get() == this) {
        nav->dismissViewControllerAnimated(true);
        return;
    }
    nav->popViewControllerAnimated(true);
}

// ---- Shake ----

std::shared_ptr<View> RHNonFeedsKlippetsViewController::shakeVideoView() const {
    // The introduction has no member of its own; being found by its tag is the state. Once it has
    // been removed this returns null, and shakes then act on the klippet in view.
    return containerView_ ? containerView_->viewWithTag(kShakeVideoViewTag) : nullptr;
}

// Either embeds the list at once or covers the container with the introduction and leaves the
// list, already loaded, outside the view tree until the first shake. The introduction is shown
// only in shake mode and only while the configuration does not yet record it as seen.
void RHNonFeedsKlippetsViewController::makeShakeVideoView() {
    if (!shakeSupport || RHConfigurationUtil::sharedInstance().shakeVideoAppeared().boolValue()) {
        embedList();
        return;
    }
    autoPlay = false;
    // Keeps the list from playing by itself; the end of the slide in applyShakeEvent starts it.
    containerVC_->autoPlay = false;
    const Rect b = view()->bounds();
    const double W = b.width(), H = b.height();
    auto intro = std::make_shared<View>(b);
    intro->setTag(kShakeVideoViewTag);
    intro->setBackgroundColor(Color::white());
    intro->setAccessibilityIdentifier("nonfeeds.shakeIntro");

    std::optional<std::string> path = Bundle::main().pathForResource("shake", "mp4");
    std::optional<Size> natural;
    std::shared_ptr<URLAsset> asset;
    if (path) {
        asset = URLAsset::make(*path);
        for (const auto& track : asset->tracksWithMediaType(MediaType::Video)) {
            // Only the first video track counts for the size.
            natural = track.naturalSize;
            break;
        }
    }
    // The width is a divisor below, so a clip without a picture or with zero width is not used.
    if (natural && natural->width > 0) {
        shakeItem_ = PlayerItem::make(asset);
        shakePlayer_ = Player::make(shakeItem_);
        auto layer = PlayerLayer::make(shakePlayer_);
        layer->setVideoGravity(VideoGravity::ResizeAspectFill);
        // The clip fills the width, keeps its proportions and sits at the bottom. A 640 by 480
        // clip on a 320 by 568 view becomes 480 * 320 / 640 = 240 high, with its top at 568 - 240
        // = 328.
        const double h = natural->height * W / natural->width;
        layer->setFrame(Rect(0, H - h, W, h));
        // Index 0 keeps the picture under the labels and the shadow added below.
        intro->layer().insertSublayerAtIndex(layer, 0);
    } else {
        // Without the clip the introduction is its labels alone.
        RH_LOG(Info) << "shake introduction: no \"shake.mp4\" with a picture; showing the labels alone";
    }

    auto first = std::make_shared<Label>(Rect(0, 144, W, 36));
    first->setTextAlignment(TextAlignment::Center);
    first->setTextColor(Color::black());
    first->setFont(Font{"AvenirNext-UltraLight", 36});
    first->setText(Bundle::main().localizedString("shake phone"));
    auto second = std::make_shared<Label>(Rect(0, 193, W, 15));
    second->setTextAlignment(TextAlignment::Center);
    second->setTextColor(Color::black());
    second->setFont(Font{"AvenirNext-Regular", 15});
    second->setText(Bundle::main().localizedString("to encounter a random klippet"));
    auto shadow = std::make_shared<ImageView>(Rect(0, 0, 320, 220));
    shadow->setImage(imageNamed("feed_top_shadow"));
    intro->addSubview(first);
    intro->addSubview(second);
    intro->addSubview(shadow);
    containerView_->addSubview(intro);
}

// With play it starts the clip and makes it loop; without play it pauses it and stops observing,
// and with removeIt it also takes the introduction off the screen. removeIt is read only when play
// is false. Without an introduction nothing happens.
void RHNonFeedsKlippetsViewController::attachShakeVideoNotification(bool play, bool removeIt) {
    auto intro = shakeVideoView();
    if (!intro) return;
    auto& center = NotificationCenter::defaultCenter();
    if (play) {
        // The flag prevents a second observer if play is asked for twice in a row, which would
        // handle each end of the clip twice.
        if (shakeItem_ && !observingShakeVideo_) {
            std::weak_ptr<RHNonFeedsKlippetsViewController> weak = self();
            // Kept only to compare identities and never dereferenced. Other players post the same
            // notification, and their items must not restart this clip.
            const PlayerItem* item = shakeItem_.get();
            center.addObserver(this, kPlayerItemDidPlayToEndTimeNotification, [weak, item](const Notification& n) {
                auto s = weak.lock();
                if (!s || !s->shakePlayer_ || n.object.ifReference<PlayerItem>().get() != item) return;
                // Loops the introduction.
                s->shakePlayer_->seekToTime(MediaTime::zero());
                s->shakePlayer_->play();
            });
            observingShakeVideo_ = true;
        }
        if (shakePlayer_) shakePlayer_->play();
        return;
    }
    if (shakePlayer_) shakePlayer_->pause();
    if (observingShakeVideo_) {
        center.removeObserver(this, kPlayerItemDidPlayToEndTimeNotification);
        observingShakeVideo_ = false;
    }
    if (removeIt) intro->removeFromSuperview();
}

// The start of a shake already asks for more random klippets; what is on screen changes only when
// the shake ends. Other motions go to the base class.
void RHNonFeedsKlippetsViewController::motionBegan(EventSubtype motion, const Event& event) {
    if (!shakeSupport || motion != EventSubtype::MotionShake) {
        ViewController::motionBegan(motion, event);
        return;
    }
    // The queue's store count runs on the main thread's context, so the refill starts there too.
    mainQueue().post([] { KlippetItemFetch::listRandomKlippet({}, {}, true); });
}

void RHNonFeedsKlippetsViewController::motionEnded(EventSubtype motion, const Event& event) {
    if (!shakeSupport || motion != EventSubtype::MotionShake) {
        ViewController::motionEnded(motion, event);
        return;
    }
    applyShakeEvent();
}

// Works in two stages. While the introduction exists, a shake slides it away and reveals the list;
// after that, each shake clears the random time of the klippet in view, saves, and makes the list
// play again.
void RHNonFeedsKlippetsViewController::applyShakeEvent() {
    if (!containerVC_) return;
    if (auto intro = shakeVideoView()) {
        PushCenter::shared().playSystemSound(kVibrateSound);
        auto listView = containerVC_->view();
        // The list joins the container when the slide starts, while the introduction is removed
        // only when it ends. Both present therefore means a slide is running, and a second shake
        // must not start another or add the child again.
        if (listView->superview() == containerView_.get()) return;  // sliding already
        // Recorded as soon as the slide starts, so viewers opened later embed the list directly.
        RHConfigurationUtil::sharedInstance().setShakeVideoAppeared(Value(true));
        listView->setFrame(containerView_->bounds());
        // The list goes under the introduction, which uncovers it as it moves up. Playing waits
        // for the end of the slide.
        containerView_->insertSubviewBelowSubview(listView, intro.get());
        addChildViewController(containerVC_);
        containerVC_->didMoveToParentViewController(this);
        const Rect b = view()->bounds();
        // One full height above the top edge: a view 568 high ends at y = -568, just out of sight.
        const Rect out(view()->frame().x(), -b.height(), b.width(), b.height());
        std::weak_ptr<RHNonFeedsKlippetsViewController> weak = self();
        View::animateWithDuration(
            0.5, 0, 0.8, 1.0, AnimationOption::CurveEaseOut,
            [intro, out] {
                intro->setAlpha(0);
                intro->setFrame(out);
            },
            [weak](bool) {
                auto s = weak.lock();
                if (!s) return;
                // Removing the introduction is what switches applyShakeEvent to its second stage,
                // so it has to happen before the next shake is handled.
                s->attachShakeVideoNotification(false, true);
                s->containerVC_->playCurrentItemForceReplay(true);
            });
        return;
    }
    auto cell = currentCell();
    auto klippet = cell ? cell->klippet() : nullptr;
    // With no klippet in view the shake has no effect, not even the vibration.
    if (!klippet) return;
    PushCenter::shared().playSystemSound(kVibrateSound);
    klippet->setRandomUniqueTime(std::nullopt);
    if (auto context = AppContext::remoteContext()) {
        // A failed save is only logged, and the replay below still goes ahead.
        if (Status saved = context->saveToPersistentStoreAndWait(); !saved.ok())
            RH_LOG(Error) << "shake: cannot save the random queue: " << saved.error().debugDescription();
    }
    // Forced, because the row may be the one that played last, and the list would then merely
    // continue it.
    containerVC_->playCurrentItemForceReplay(true);
}

// ---- The klippet in view ----

std::shared_ptr<RHKlippetTableViewCell> RHNonFeedsKlippetsViewController::currentCell() const {
    if (!containerVC_ || !containerVC_->isViewLoaded()) return nullptr;
    auto cells = containerVC_->tableView()->visibleCells();
    if (cells.empty()) return nullptr;
    return std::dynamic_pointer_cast<RHKlippetTableViewCell>(cells.front());
}

std::shared_ptr<Klippet> RHNonFeedsKlippetsViewController::currentKlippet() const {
    auto cell = currentCell();
    return cell ? cell->klippet() : nullptr;
}

// May be null even when a klippet is in view, if its cell has no player.
std::shared_ptr<RHSmoothVideoLoopViewController> RHNonFeedsKlippetsViewController::currentPlayer() const {
    auto cell = currentCell();
    return cell ? cell->player() : nullptr;
}

// ---- The action bar ----

void RHNonFeedsKlippetsViewController::deleteCurrentKlippet() {
    // Like the other helper calls of the bar, this passes the klippet, the player of the same cell
    // and the list as the screen to work on. Without a klippet in view the button does nothing.
    if (auto k = currentKlippet()) RHKlippetPlayerMenuHelper::deleteLocalKlippet(k, currentPlayer(), containerVC_);
}

void RHNonFeedsKlippetsViewController::editCurrentKlippet() {
    if (auto k = currentKlippet()) RHKlippetPlayerMenuHelper::editLocalKlippet(k, currentPlayer(), containerVC_);
}

void RHNonFeedsKlippetsViewController::saveCameraRollCurrentKlippet() {
    if (auto k = currentKlippet()) RHKlippetPlayerMenuHelper::saveCameraRollFor(k, currentPlayer(), containerVC_.get());
}

void RHNonFeedsKlippetsViewController::shareCurrentKlippet() {
    if (auto k = currentKlippet()) RHKlippetPlayerMenuHelper::shareKlippet(k, currentPlayer(), containerVC_.get());
}

// A positive id marks a klippet that was posted already. An id of 0 or -3 is uploaded, while 57
// only brings up the alert.
void RHNonFeedsKlippetsViewController::uploadCurrentKlippet() {
    auto klippet = currentKlippet();
    if (!klippet) return;
    if (klippet->klippetIDValue() <= 0) {
        uploadKlippet(klippet);
        return;
    }
    showAlertWithTitle(std::optional<std::string>("No changes"),
                       std::optional<std::string>("This klippet has not been edited after you posted it last time. "
                                                  "No need to post it again."));
}

void RHNonFeedsKlippetsViewController::moreAction() {
    auto sheet = std::make_shared<ActionSheet>();
    // The handler recognises the choices by index, in the order they are added: 0 is post and 1 is
    // delete. Changing the order here means changing the handler too.
    sheet->addButtonWithTitle("post");
    sheet->addButtonWithTitle("delete");
    sheet->setCancelButtonTitle("cancel");
    std::weak_ptr<RHNonFeedsKlippetsViewController> weak = self();
    sheet->handler = [weak](ActionSheet& s, size_t index, const std::string&) {
        auto viewer = weak.lock();
        if (!viewer || s.cancelButtonIndex() == index) return;
        if (index == 0) viewer->uploadCurrentKlippet();
        if (index == 1) viewer->deleteCurrentKlippet();
    };
    sheet->showInView(*view());
}

// ---- Upload ----

void RHNonFeedsKlippetsViewController::showUploadProgress() {
    if (!uploadProgress_) {
        uploadProgress_ = std::make_shared<ProgressHUD>(*view());
        uploadProgress_->mode = ProgressHUD::Mode::AnnularDeterminate;
        uploadProgress_->labelFont = AppFont::appFontDemiBoldWithSize(15);
        uploadProgress_->detailsLabelFont = AppFont::appFontRegularWithSize(12);
        uploadProgress_->setAlpha(0.9);
        uploadProgress_->minSize = Size(100, 100);
        uploadProgress_->setAccessibilityIdentifier("nonfeeds.uploadRing");
    }
    // The watchdog reads this value as the state of the upload. A leftover of 0.5 or more from an
    // earlier upload would make it take a stalled one for a healthy one.
    uploadProgress_->setProgress(0);
    uploadProgress_->show(true);
}

// Posts the klippet first, and hands the files to the upload manager only when that has returned
// parameters. Any failure on the way goes to failUploading, which puts the id back.
void RHNonFeedsKlippetsViewController::uploadKlippet(const std::shared_ptr<Klippet>& klippet) {
    if (!klippet) return;
    // Kept for failUploading: an id of -3 is posted as 0 and becomes -3 again if the upload fails.
    backupKlippetID_ = klippet->klippetIDValue();
    klippet->setKlippetID(int64_t(0));
    showUploadProgress();
    // Each upload gets its own attempt, captured by its callbacks. A late report from an earlier
    // upload therefore finds that one ended and cannot disturb the current one.
    auto attempt = std::make_shared<UploadAttempt>();
    std::weak_ptr<RHNonFeedsKlippetsViewController> weak = self();
    std::weak_ptr<Klippet> weakKlippet = klippet;
    KlippetActions::post(klippet, [weak, weakKlippet, attempt](bool success,
                                                              std::shared_ptr<RHCloudUploadParameters> parameters,
                                                              std::optional<Error>) {
        auto s = weak.lock();
        auto posted = weakKlippet.lock();
        // If the viewer or the klippet is gone by now, nothing is handed to the upload manager.
        if (!s || !posted) return;
        if (!success || !parameters) {
            s->failUploading(posted, attempt);
            return;
        }
        // Shows that the post step is done; the upload manager reports further progress through
        // the ring set next.
        s->uploadProgress_->setProgress(0.1f);
        auto manager = RHUploadManager::sharedManager();
        manager->setProgressBar(std::make_shared<UploadRing>(s->uploadProgress_));
        auto remote = parameters->klippet();
        // The timer of an earlier upload must not stay scheduled once its pointer is replaced.
        if (s->checkProgressTimer_) s->checkProgressTimer_->invalidate();
        // Fires once. It refers to the viewer and the klippet weakly, so a pending watchdog keeps
        // neither alive.
        s->checkProgressTimer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHNonFeedsKlippetsViewController>(
            kUploadWatchdogSeconds, weak,
            [weakKlippet, remote, attempt](RHNonFeedsKlippetsViewController& viewer, Timer&) {
                if (auto k = weakKlippet.lock()) viewer.checkUploadTimeout(k, remote, attempt);
            },
            false);
        manager->enqueueUploadKlippet(
            parameters->klippet(), parameters->localKlippet(), parameters,
            [weak, attempt] {
                auto viewer = weak.lock();
                if (!viewer || attempt->ended) return;
                // Set before the cleanup, so a watchdog or failure that comes later finds the
                // upload ended and shows no alert.
                attempt->ended = true;
                if (viewer->checkProgressTimer_) viewer->checkProgressTimer_->invalidate();
                viewer->checkProgressTimer_.reset();
                viewer->uploadProgress_->hide(true);
                // Reloads the source after a successful upload, with nothing to run on completion.
                if (auto source = viewer->fetchResultsController) source->refreshWithCompletion({});
            },
            [weak, weakKlippet, attempt] {
                auto viewer = weak.lock();
                auto k = weakKlippet.lock();
                if (viewer && k) viewer->failUploading(k, attempt);
            });
    });
}

void RHNonFeedsKlippetsViewController::failUploading(const std::shared_ptr<Klippet>& klippet,
                                                     const std::shared_ptr<UploadAttempt>& attempt) {
    // A job cancelled by the watchdog reports its own failure later: the upload has ended already.
    if (attempt->ended) return;
    attempt->ended = true;
    // The upload may have failed before the watchdog was due, so it is stopped here. The
    // invalidation is skipped when the watchdog itself is the caller, having cleared the pointer
    // first.
    if (checkProgressTimer_) checkProgressTimer_->invalidate();
    checkProgressTimer_.reset();
    if (uploadProgress_) uploadProgress_->hide(true);
    // Undoes the 0 set by uploadKlippet. The local context is then saved so that the stored
    // klippet has its former id as well.
    klippet->setKlippetID(backupKlippetID_);
    if (auto context = AppContext::localContext()) {
        if (Status saved = context->saveToPersistentStoreAndWait(); !saved.ok())
            RH_LOG(Error) << "upload: cannot restore the klippet's id: " << saved.error().debugDescription();
    }
    // The same text is shown whatever made the upload fail; the cause is not passed to this
    // method.
    showAlertWithTitle(std::optional<std::string>("Network Issue"),
                       std::optional<std::string>("Your network connection seems to be slow. Please save local "
                                                  "first, and retry later."));
}

void RHNonFeedsKlippetsViewController::checkUploadTimeout(const std::shared_ptr<Klippet>& posted,
                                                          const std::shared_ptr<Klippet>& remote,
                                                          const std::shared_ptr<UploadAttempt>& attempt) {
    // The timer has just fired and does not repeat, so dropping the pointer is enough.
    checkProgressTimer_.reset();
    // Only an upload that is less than half done is given up: at 0.4 it is cancelled, at 0.5 it
    // runs on, with no second check.
    if (attempt->ended || !uploadProgress_ || uploadProgress_->progress() >= 0.5f || !remote) return;
    RHUploadManager::sharedManager()->cancelCurrentUploading(remote->klippetID());
    // The attempt is ended here without waiting for the cancelled job to answer, so the id is
    // restored and the user told right away.
    failUploading(posted, attempt);
}

}  // namespace rh
