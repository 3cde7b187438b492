/*
 * Runs the home screen: it hosts the feeds and the menu over them, opens the create panel, slides
 * across to discovery, and brings library videos and photos into the capture flow. The views are
 * built when the screen loads, and buttons, gestures and delayed work reach the handlers through
 * weak references, so a late callback finds either a live screen or nothing. The menu and panel
 * handlers use those views unchecked, so they may run only after loading. An import goes from the
 * picker through a check to a new klippet, which is handed to the navigation flow before the next
 * screen is pushed. A slide to discovery, by finger or from the menu, always ends in
 * finishDiscover, which empties discover_ for the next one.
 */
#include "shell/RHHomeViewController.h"

#include <algorithm>
#include <filesystem>
#include <utility>

#include "content/RHKlippetFactory.h"
#include "content/RHVideoUtil.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Widgets.h"
#include "shell/RHLegacyHomeSeams.h"
#include "store/Track.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/media/Asset.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScenes.h"
#include "store/RHUserBasic.h"

namespace rh {

namespace home_detail {

// The button comes back without an action or a parent view; the caller adds both.
std::shared_ptr<Button> makeHomeButton(const char* id, const std::string& title, Rect frame) {
    auto button = Button::buttonWithType(Button::Type::System);
    button->setAccessibilityIdentifier(id);
    button->setTitle(title, ControlStates::Normal);
    button->setFrame(frame);
    return button;
}

}  // namespace home_detail

// Builds the menu controller, the two corner controls and the create panel in that order. The
// panel goes in last and hidden, so that it covers the buttons once shown. The menu becomes a
// child controller here, but its view joins the hierarchy only in showMenu.
void RHHomeViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    menu_ = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "menu2");
    if (menu_) addChildViewController(menu_);
    const Rect bounds = view()->bounds();
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    auto act = [weak](void (RHHomeViewController::*method)()) {
        return [weak, method](Control&) {
            if (auto self = weak.lock()) ((*self).*method)();
        };
    };
    using home_detail::makeHomeButton;
    // Below the status bar and the flow's navigation bar.
    if (!menuButton_)
        menuButton_ = makeHomeButton("home.menu", "Menu", Rect(8, 20 + NavigationController::kBarHeight, 44, 44));
    // There is no earlier button to take a frame from at this point. A button handed to
    // setMenuButton before loading is already in menuButton_, and this call puts it on screen.
    installMenuButton(nullptr);
    // Centred, with its 44 point height ending 10 points above the bottom edge: on a screen 568
    // high it spans 514 to 558.
    createButton_ = makeHomeButton("home.create", "+", Rect(bounds.midX() - 32, bounds.maxY() - 54, 64, 44));
    createButton_->addAction("createTapped:", act(&RHHomeViewController::createTapped), ControlEvent::TouchUpInside);
    view()->addSubview(createButton_);

    // The create panel: a shadow over the screen (a tap on it closes the panel) with its buttons.
    createShadowView_ = std::make_shared<View>(bounds);
    // The panel is built once and then only hidden and shown, so its buttons and tap recognizer
    // stay attached for the life of the view.
    createShadowView_->setAccessibilityIdentifier("home.createPanel");
    createShadowView_->setBackgroundColor(Color::black(0.6));
    createShadowView_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    createShadowView_->setHidden(true);
    auto shadowTap = std::make_shared<TapGestureRecognizer>();
    shadowTap->addTarget([weak](GestureRecognizer& g) {
        auto self = weak.lock();
        if (!self || g.state() != GestureRecognizerState::Ended) return;
        self->shadowTapped();
    });
    createShadowView_->addGestureRecognizer(shadowTap);
    const double y = bounds.maxY() - 160;
    // Three buttons of 90 points with gaps of 15, centred as a group. On a screen 320 wide midX is
    // 160, so they start at 10, 115 and 220 and the last one ends at 310.
    auto shoot = makeHomeButton("home.shoot", "Shoot", Rect(bounds.midX() - 150, y, 90, 60));
    shoot->addAction("shootFirst:", act(&RHHomeViewController::shootFirst), ControlEvent::TouchUpInside);
    auto import = makeHomeButton("home.import", "Import", Rect(bounds.midX() - 45, y, 90, 60));
    import->addAction("importVideo", act(&RHHomeViewController::importVideo), ControlEvent::TouchUpInside);
    auto album = makeHomeButton("home.album", "Album", Rect(bounds.midX() + 60, y, 90, 60));
    album->addAction("albumTapped:", act(&RHHomeViewController::albumTapped), ControlEvent::TouchUpInside);
    for (auto& b : {shoot, import, album}) createShadowView_->addSubview(b);
    view()->addSubview(createShadowView_);

    // Outside such a navigation flow there is nothing to register with, and the screen works
    // without it.
    if (auto* flow = RHNavigationController::flowOf(*this))
        flow->setHome(std::static_pointer_cast<ViewController>(shared_from_this()));
}

// Replaces the menu button from outside. Null and the button already in use are ignored. Before
// the view is loaded the button is only stored and viewDidLoad installs it; afterwards the swap
// happens at once.
void RHHomeViewController::setMenuButton(std::shared_ptr<Button> button) {
    RH_DCHECK_MAIN_THREAD();
    if (!button || button == menuButton_) return;
    // The old button is kept aside, because installMenuButton still needs its frame and has to
    // take it off the screen.
    auto replaced = std::move(menuButton_);
    menuButton_ = std::move(button);
    if (isViewLoaded()) installMenuButton(replaced);
}

// Puts menuButton_ on screen, filling in only what it lacks: a button that brings its own frame or
// identifier keeps them. An empty frame is taken first from the replaced button, and if that gives
// none, from the default place below the bars.
void RHHomeViewController::installMenuButton(const std::shared_ptr<Button>& replaced) {
    if (replaced) {
        if (menuButton_->frame().isEmpty()) menuButton_->setFrame(replaced->frame());
        replaced->removeFromSuperview();
    }
    if (menuButton_->frame().isEmpty()) menuButton_->setFrame(Rect(8, 20 + NavigationController::kBarHeight, 44, 44));
    if (menuButton_->accessibilityIdentifier().empty()) menuButton_->setAccessibilityIdentifier("home.menu");
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    // The action holds the screen weakly: the screen owns the button, so a strong reference would
    // keep both alive forever.
    menuButton_->addAction("menuTapped:", [weak](Control&) {
        if (auto self = weak.lock()) self->showMenu();
    }, ControlEvent::TouchUpInside);
    view()->addSubview(menuButton_);
}

// Installs the discovery swipe on the first appearance, or after the feeds guide if that has not
// been shown yet. An existing swipe_ means this is done, so later appearances only open the page
// view in the analytics.
void RHHomeViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    RHAnalyticsUtil::beginLogPageView(kPageName);
    if (swipe_) return;
    auto& settings = RHConfigurationUtil::sharedInstance();
    if (settings.shownFeedsTutorial().boolValue()) {
        installSwipe();
        return;
    }
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    // The flag is saved even if the screen has gone by the time the guide ends, so the guide does
    // not come back; only the swipe needs a live screen.
    auto done = [weak] {
        RHConfigurationUtil::sharedInstance().setShownFeedsTutorial(Value(true));
        if (auto self = weak.lock()) self->installSwipe();
    };
    // Without the guide's scene the completion runs at once.
    showFeedsTutorialWithCompletion(*this, done, nullptr);
}

// Closes the page view opened in viewDidAppear; both calls must use the same page name to form a
// pair.
void RHHomeViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView(kPageName);
}

// Closes the create panel before leaving and passes data by segue identifier. The "feeds" segue is
// where feeds_ gets its value, which is why the other methods test it for null. For "shootfirst"
// the klippet travels as the sender: the pointer form of any_cast yields null for a sender of
// another type, and then the destination is left as it is.
void RHHomeViewController::prepareForSegue(StoryboardSegue& segue, const std::any& sender) {
    // The embed segue runs while the view loads, before the panel exists.
    if (createShadowView_) createShadowView_->setHidden(true);
    if (segue.identifier() == "feeds")
        feeds_ = std::dynamic_pointer_cast<RHHomeFeedsScreen>(segue.destinationViewController());
    if (segue.identifier() == "music") RHAnalyticsUtil::beginEvent("selectMusicShoot");
    if (segue.identifier() == "shootfirst")
        if (auto* klippet = std::any_cast<std::shared_ptr<Klippet>>(&sender))
            if (auto dest = std::dynamic_pointer_cast<RHNavigationController>(segue.destinationViewController()))
                dest->setKlippet(*klippet);
}

void RHHomeViewController::createTapped() {
    RH_DCHECK_MAIN_THREAD();
    // Views added since loading, such as a replaced menu button, would otherwise lie above the
    // panel.
    view()->bringSubviewToFront(createShadowView_.get());
    createShadowView_->setHidden(false);
}

void RHHomeViewController::shadowTapped() {
    RH_DCHECK_MAIN_THREAD();
    createShadowView_->setHidden(true);
}

// Makes a random klippet and sends it through the "shootfirst" segue, where prepareForSegue
// unpacks it for the destination flow. Without a klippet, or in a scene that does not define the
// segue, only the analytics event happens.
void RHHomeViewController::shootFirst() {
    RH_DCHECK_MAIN_THREAD();
    RHAnalyticsUtil::event("shootFirst");
    auto klippet = RHKlippetFactory::produceRandomKlippet();
    if (!klippet) return;
    const bool hasSegue = std::any_of(segues().begin(), segues().end(),
                                      [](const SegueDefinition& s) { return s.identifier == "shootfirst"; });
    if (hasSegue) performSegueWithIdentifier("shootfirst", klippet);
}

// Lays the menu over the home view and fades it in. An underlay marked with kSnapshotTag is put at
// the bottom of the menu's view, so the menu itself needs to know nothing about the feeds behind
// it.
void RHHomeViewController::showMenu() {
    RH_DCHECK_MAIN_THREAD();
    if (!menu_) return;
    auto& menuView = menu_->view();
    menuView->setFrame(view()->bounds());
    if (feeds_) feeds_->hideDetail(true);
    createButton_->setHidden(true);
    createShadowView_->setHidden(true);
    // A menu reopened while it is still fading out keeps its underlay; the tag on the lowest
    // subview shows that one is there, so a second is not stacked on it.
    const auto& subviews = menuView->subviews();
    if (subviews.empty() || subviews.front()->tag() != kSnapshotTag) {
        // The feeds under the menu: blurred by the system unless the user asked for reduced
        // transparency; then a darkened picture of them (the player's frame, else a drawing).
        std::shared_ptr<View> under;
        if (!Device::isReduceTransparencyEnabled()) {
            under = std::make_shared<VisualEffectView>(VisualEffectView::BlurStyle::Dark, view()->bounds());
            // Remembered for hideMenu, which restarts the current item only when a still picture
            // covered the feeds.
            snapshotUsed_ = false;
        } else {
            ImagePtr frame = feeds_ ? feeds_->currentPlayerFrame() : nullptr;
            if (frame) {
                auto picture = std::make_shared<ImageView>(view()->bounds());
                picture->setContentMode(ContentMode::ScaleAspectFill);
                picture->setImage(frame);
                under = picture;
            } else {
                under = view()->snapshotViewAfterScreenUpdates(false);
                under->setFrame(view()->bounds());
            }
            auto shade = std::make_shared<View>(under->bounds());
            shade->setBackgroundColor(Color::black(0.6));
            under->addSubview(shade);
            snapshotUsed_ = true;
        }
        under->setTag(kSnapshotTag);
        menuView->insertSubviewAtIndex(under, 0);
    }
    view()->addSubview(menuView);
    // Set before the fade so that the end step of a running hideMenu sees it and leaves the menu
    // in place.
    menuShown_ = true;
    menuView->setAlpha(0);
    View* fading = menuView.get();
    View::animateWithDuration(kMenuFade, [fading] { fading->setAlpha(1); });
}

void RHHomeViewController::hideMenu() {
    RH_DCHECK_MAIN_THREAD();
    hideMenu(true, true);
}

// Fades the menu out and then takes it down, or takes it down at once when not animated. With play
// set, the current feed item is replayed if a still picture had been used; openMenu passes false
// because most of its choices lead to another screen.
void RHHomeViewController::hideMenu(bool animated, bool play) {
    RH_DCHECK_MAIN_THREAD();
    if (!menu_) return;
    menuShown_ = false;
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    // The take-down is shared by both paths. It removes the underlay too, so the next showMenu
    // builds one from the feeds as they are then.
    auto remove = [weak, play] {
        auto self = weak.lock();
        // A menu shown again meanwhile stays.
        if (!self || self->menuShown_) return;
        auto& menuView = self->menu_->view();
        const auto& subviews = menuView->subviews();
        if (!subviews.empty() && subviews.front()->tag() == kSnapshotTag) subviews.front()->removeFromSuperview();
        menuView->removeFromSuperview();
        // The fade left the view transparent; its alpha is put back for whoever shows it next.
        menuView->setAlpha(1);
        if (self->feeds_) self->feeds_->hideDetail(false);
        // The create button follows the home view: it returns only if that view is itself visible.
        self->createButton_->setHidden(self->view()->isHidden());
        if (play && self->snapshotUsed_ && self->feeds_) self->feeds_->playCurrentItemForceReplay(true);
    };
    if (!animated) {
        remove();
        return;
    }
    View* fading = menu_->view().get();
    View::animateWithDuration(kMenuFade, [fading] { fading->setAlpha(0); }, [remove](bool) { remove(); });
}

// Closes the menu and carries out the chosen entry. A type without a case here, such as 4, just
// closes the menu.
void RHHomeViewController::openMenu(int type) {
    RH_DCHECK_MAIN_THREAD();
    createButton_->setHidden(true);
    hideMenu(true, false);
    auto self = std::static_pointer_cast<ViewController>(shared_from_this());
    switch (type) {
        case 1:
            // The bid is a query value: encoded, so that it cannot add parameters of its own.
            RHShellNeighbours::postDeepLink("reelhop://profile?bid=" +
                                                percentEncode(RHUserBasic::currentUser()->bid(),
                                                              CharacterSet::urlUnreserved()) +
                                                "&present=1",
                                            self);
            break;
        case 2: RHShellNeighbours::postDeepLink("reelhop://messages?present=1", self); break;
        case 3: {
            std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(self);
            // The slide starts after a delay, and the weak reference drops it if the screen is
            // gone by then.
            RunLoop::main().postAfter(kDiscoverDelay, [weak] {
                if (auto home = weak.lock()) home->pushToDiscoverWithAnimation();
            });
            break;
        }
        case 5: RHShellNeighbours::postDeepLink("reelhop://findfriends?present=1", self); break;
        default: break;
    }
}

void RHHomeViewController::installSwipe() {
    if (swipe_) return;
    swipe_ = std::make_shared<PanGestureRecognizer>();
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    swipe_->addTarget([weak](GestureRecognizer& g) {
        if (auto self = weak.lock()) self->handleSwipe(g);
    });
    view()->addGestureRecognizer(swipe_);
}

// Lets the home view follow a leftward drag with discovery attached to its right edge. Discovery
// is a subview of home, so moving home moves both. discover_ doubles as the sign that a drag is
// running: while it is null, the changed and ended states do nothing.
void RHHomeViewController::handleSwipe(GestureRecognizer& g) {
    auto& pan = static_cast<PanGestureRecognizer&>(g);
    View* home = view().get();
    switch (g.state()) {
        case GestureRecognizerState::Began: {
            // A drag that starts to the right or straight up or down does not open discovery.
            // Positions and speeds are read in the superview, since home itself moves under the
            // finger.
            if (pan.velocityInView(home->superview()).x >= 0) return;
            lastTranslation_ = pan.translationInView(home->superview()).x;
            if (!discover_)
                discover_ = Storyboard::instantiateViewControllerWithIdentifier(kDiscoveryStoryboard, "discoveryContainer");
            if (!discover_) return;
            auto& dv = discover_->view();
            // One width to the right: with a width of 320 discovery starts at x 320, and fills the
            // screen once home has moved to -320.
            dv->setFrame(home->bounds().offsetBy(home->bounds().width(), 0));
            home->addSubview(dv);
            if (feeds_) {
                feeds_->hidePlayer(true);
                feeds_->pauseCurrentItemForceNoAutoPlay();
            }
            return;
        }
        case GestureRecognizerState::Changed: {
            if (!discover_) return;
            double x = pan.translationInView(home->superview()).x;
            // Moves by the change since the last event, not by the total. With a last translation
            // of -10 and a new one of -25, the centre shifts by -15.
            home->setCenter({home->center().x + (x - lastTranslation_), home->center().y});
            lastTranslation_ = x;
            return;
        }
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled:
        case GestureRecognizerState::Failed: {
            if (!discover_) return;
            // Only a drag that ended normally can go on to discovery; a cancelled or failed one
            // slides back however far it got.
            bool goes = g.state() == GestureRecognizerState::Ended &&
                        swipeGoesToDiscover(home->frame().x(), pan.velocityInView(home->superview()).x);
            finishDiscover(goes, kSwipeSettle);
            return;
        }
        case GestureRecognizerState::Possible: return;
    }
}

// Slides home either fully out to the left or back to 0, then tidies up. When it goes, home is put
// back at 0 and discovery is pushed without animation, so the pushed screen takes the place the
// slide has just brought it to.
void RHHomeViewController::finishDiscover(bool goes, double duration) {
    View* home = view().get();
    const double width = home->bounds().width();
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    View::animateWithDuration(
        duration, 0, AnimationOption::CurveLinear,
        [home, goes, width] {
            Rect f = home->frame();
            home->setFrame(Rect(goes ? -width : 0, f.y(), f.width(), f.height()));
        },
        [weak, goes](bool) {
            auto self = weak.lock();
            if (!self) return;
            // Emptying discover_ ends the drag state and lets the next one make a new controller;
            // the local pointer keeps this one alive for the push.
            auto discover = std::exchange(self->discover_, nullptr);
            View* homeView = self->view().get();
            Rect f = homeView->frame();
            homeView->setFrame(Rect(0, f.y(), f.width(), f.height()));
            // The view must leave home before the navigation controller takes over the same
            // controller.
            if (discover && discover->isViewLoaded()) discover->view()->removeFromSuperview();
            if (!goes && self->feeds_) {
                self->feeds_->hidePlayer(false);
                self->feeds_->playCurrentItemForceReplay(true);
            }
            if (!goes || !discover) return;
            ++self->discoverPushes_;
            if (auto* back = dynamic_cast<RHBackPageScreen*>(discover.get()))
                back->setBackPage(homeView->snapshotViewAfterScreenUpdates(false));
            if (auto* nav = self->navigationController()) nav->pushViewController(discover, false);
        });
}

// The same slide without a finger. A discovery controller already made by a drag is reused, and
// its frame is set again before the slide.
void RHHomeViewController::pushToDiscoverWithAnimation() {
    RH_DCHECK_MAIN_THREAD();
    if (!discover_)
        discover_ = Storyboard::instantiateViewControllerWithIdentifier(kDiscoveryStoryboard, "discoveryContainer");
    if (!discover_) return;
    View* home = view().get();
    auto& dv = discover_->view();
    dv->setFrame(home->bounds().offsetBy(home->bounds().width(), 0));
    home->addSubview(dv);
    finishDiscover(true, kDiscoverSlide);
}

// Opens the library picker; photos are offered only when the photo story feature is on. A
// cancelled pick arrives as an empty optional and changes nothing.
void RHHomeViewController::importVideo() {
    RH_DCHECK_MAIN_THREAD();
    RHAnalyticsUtil::event("importVideo");
    if (createShadowView_) createShadowView_->setHidden(true);
    LibraryPickerRequest request;
    request.videos = true;
    request.photos = RHFeatures::sharedInstance().shouldEnablePhotoStoryCreationFeature();
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    LibraryPicker::present(request, [weak](std::optional<LibraryPickerItem> picked) {
        auto self = weak.lock();
        if (!self || !picked) return;
        if (picked->kind == LibraryPickerItem::Kind::Video)
            self->importPickedVideo(picked->path);
        else
            self->importPickedPhoto(picked->path);
    });
}

void RHHomeViewController::importPickedVideo(const std::string& path) {
    if (auto problem = checkLibraryVideo(path)) {
        showAlertWithTitle(std::nullopt, *problem);
        return;
    }
    // The overlay shows while the import scene is made on the next turn of the main queue.
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    hud->labelText = Bundle::main().localizedString("processing video");
    hud->labelFont = AppFont::appFontRegularWithSize(15);
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    // Posting gives the overlay a chance to appear before the scene and the thumbnail are made on
    // this same thread.
    RunLoop::main().post([weak, hud, path] {
        auto self = weak.lock();
        if (!self) return;
        self->openedImport_ = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "importVideo");
        if (auto screen = std::dynamic_pointer_cast<RHImportVideoScreen>(self->openedImport_)) {
            auto thumbnail = RHVideoUtil::thumbnailFromVideoAtURL(path);
            screen->setVideo(path, thumbnail ? thumbnail->image() : nullptr);
        }
        // Type 0 leaves the klippet's type as it was produced. The flow gets the klippet before
        // the push, so it is in place when the import screen comes up.
        auto klippet = self->makeImportKlippet(0);
        if (auto* flow = dynamic_cast<RHNavigationController*>(self->navigationController()))
            if (klippet) flow->setKlippet(klippet);
        hud->hide(true);
        if (self->openedImport_)
            if (auto* nav = self->navigationController()) nav->pushViewController(self->openedImport_, true);
    });
}

// Decodes the picture and opens the crop screen with it; the result comes back through
// cropDidFinish. A decode that succeeds but yields a null image is refused like a failed one.
void RHHomeViewController::importPickedPhoto(const std::string& path) {
    auto image = ImageCodec::decodeFile(path);
    if (!image.ok() || !*image) {
        showAlertWithTitle(std::nullopt, Bundle::main().localizedString("image cannot be read"));
        return;
    }
    openedImport_ = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "importImage");
    if (!openedImport_) return;
    if (auto screen = std::dynamic_pointer_cast<RHImportImageScreen>(openedImport_)) screen->setImage(*image);
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    // The crop handler is attached before the screen is pushed, and the returned object is held in
    // cropDelegate_.
    cropDelegate_ = RHLegacyHomeSeams::onCropResult(*openedImport_, [weak](ViewController& crop, const ImagePtr& cropped) {
        if (auto self = weak.lock()) self->cropDidFinish(crop, cropped);
    });
    if (auto* nav = navigationController()) nav->pushViewController(openedImport_, true);
}

// Turns the cropped picture into a moment and opens its preview. Both outcomes are posted to the
// main queue, because they touch the overlay and the screens.
void RHHomeViewController::cropDidFinish(ViewController& crop, const ImagePtr& image) {
    RH_DCHECK_MAIN_THREAD();
    std::shared_ptr<ProgressHUD> hud;
    if (ViewController* top = RHUIUtils::topMostController()) {
        hud = ProgressHUD::showHUDAddedTo(*top->view(), true);
        hud->labelText = Bundle::main().localizedString("processing photos");
        hud->labelFont = AppFont::appFontRegularWithSize(15);
    }
    std::weak_ptr<RHHomeViewController> weak = std::static_pointer_cast<RHHomeViewController>(shared_from_this());
    std::weak_ptr<ViewController> cropWeak = crop.shared();
    RHLegacyHomeSeams::makePhotoMoment(
        image,
        [weak, cropWeak, hud, image](const std::string& path) {
            mainQueue().post(Task([weak, cropWeak, hud, image, path] {
                // The overlay goes first, ahead of the early returns below, so that none of them
                // leaves it on screen. It is null when there was no top controller to show it on.
                if (hud) hud->hide(true);
                auto self = weak.lock();
                if (!self) return;
                auto preview = Storyboard::instantiateViewControllerWithIdentifier(kMainStoryboard, "capturePreview");
                auto klippet = self->makeImportKlippet(1);
                auto crop = cropWeak.lock();
                ViewController* top = RHUIUtils::topMostController();
                // The crop screen's own navigation controller is preferred; if that screen is gone
                // or stands in none, the one of the topmost controller is tried. A controller of
                // another class gives null, and no preview opens.
                auto* flow = dynamic_cast<RHNavigationController*>(
                    crop && crop->navigationController() ? crop->navigationController()
                                                         : (top ? top->navigationController() : nullptr));
                if (!preview || !flow) return;
                if (klippet) flow->setKlippet(klippet);
                RHLegacyHomeSeams::givePreview(*preview, {path}, image);
                self->openedImport_ = preview;
                flow->pushViewController(preview, true);
            }));
        },
        [hud](const std::string&) {
            mainQueue().post(Task([hud] {
                if (hud) hud->hide(true);
                showAlertWithTitle(std::nullopt, Bundle::main().localizedString("generate moment failed"));
            }));
        });
}

// Makes the klippet for an import, marks its movie with kHaveEmptyMovie and sees to its song file.
// Null means none could be produced. A failed save or song copy is only logged, and the klippet is
// still returned.
std::shared_ptr<Klippet> RHHomeViewController::makeImportKlippet(int32_t klippetType) {
    auto klippet = RHShellNeighbours::produceRandomKlippet();
    if (!klippet) return nullptr;
    klippet->setMovieURL(std::string(kHaveEmptyMovie));
    if (klippetType != 0) klippet->setKlippetType(klippetType);
    if (auto context = klippet->managedObjectContext())
        if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok())
            RH_LOG(Error) << "saving the imported klippet failed: " << saved.error().localizedDescription();
    // The song's file in the cache: the shipped file of the same name when it is missing.
    if (auto song = klippet->song())
        if (auto target = song->fileURLFullPath(); target && !FileManager::fileExists(*target)) {
            // The name keeps its extension, so the resource is looked up with an empty one: a
            // target ending in songs/a.mp3 looks for a.mp3 in the bundle.
            const std::string name = std::filesystem::path(*target).filename().string();
            auto bundled = Bundle::main().pathForResource(name, "");
            std::error_code ec;
            std::filesystem::create_directories(std::filesystem::path(*target).parent_path(), ec);
            // Without a shipped file the copy is not tried. The error code form reports a failure
            // through the result instead of throwing.
            if (!bundled || !std::filesystem::copy_file(*bundled, *target, ec))
                RH_LOG(Error) << "copy bundle song to cache error, song path:" << bundled.value_or(name);
        }
    return klippet;
}

// Does nothing until the embed segue has supplied the feeds.
void RHHomeViewController::refreshPlayerList(bool toTop) {
    RH_DCHECK_MAIN_THREAD();
    if (feeds_) feeds_->refreshPlayerList(toTop);
}

void RHHomeViewController::refreshPlayerListNotification(const Notification& notification) {
    // A boolean number: anything else reads as no.
    refreshPlayerList(notification.object.isNumber() && notification.object.boolValue());
}

// Returns the localized message for a video that cannot be imported, or nothing if it can. An
// asset that does not load and one without a video track get the same message.
std::optional<std::string> RHHomeViewController::checkLibraryVideo(const std::string& path) {
    const Bundle& bundle = Bundle::main();
    auto asset = URLAsset::make(path);
    if (!asset->load().ok() || asset->tracksWithMediaType(MediaType::Video).empty())
        return bundle.localizedString("bad video format");
    const double seconds = asset->duration().seconds();
    // Both limits are included. The test is written as a negated range so that a duration that is
    // not a number, for which every comparison is false, is refused too.
    if (!(seconds >= kMinVideoSeconds && seconds <= kMaxVideoSeconds))
        return bundle.localizedString("video length should be 4~180s");
    return std::nullopt;
}

// Leftward values are negative, and either distance or speed is enough. If kSwipeDistance were
// 100, home resting at -120 would go on even at speed 0, while at -40 it would need a fast enough
// flick to the left.
bool RHHomeViewController::swipeGoesToDiscover(double translationX, double velocityX) {
    return translationX <= -kSwipeDistance || velocityX <= -kSwipeVelocity;
}

}  // namespace rh
