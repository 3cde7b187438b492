/*
 * Shows the song picker with two sides under one segmented control, and registers the scenes of
 * the song and import screens. The online side is built when the view loads, the device list on
 * the first switch to it; after that a switch only hides one holder view and shows the other. The
 * screen works both as the root of its own navigation controller and as a pushed screen, and the
 * bar button's image and action follow that. A "music" link enters through the registered handler,
 * which makes a klippet, hands it to a new navigation controller and presents that.
 */
#include "songs/RHMusicSwitchViewController.h"

#include "songs/RHFromLibraryTapped.h"
#include "songs/RHCropVideoViewController.h"
#include "songs/RHCropViewController.h"
#include "songs/RHPhotoReorderableViewController.h"
#include "songs/RHImportViewController.h"

#include "capture/PreviewSeams.h"
#include "capture/RHCaptureViewController.h"
#include "lists/RHMusicFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/ShellWidgets.h"
#include "songs/RHMusicFetchingViewController.h"
#include "songs/RHMusicTagCollectionViewController.h"
#include "songs/RHSelectMusicViewController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace music_switch {
// Used twice, and the two uses must agree: it is the height of the toolbar at the bottom and the
// strip the online side leaves free for it.
constexpr double kDeclareHeight = 30;
}

// The bar button and the segments are attached to the navigation item here, ahead of the view
// builder, so a navigation bar can show them before the view exists. Their callbacks capture the
// controller weakly, since it owns them through its navigation item.
std::shared_ptr<RHMusicSwitchViewController> RHMusicSwitchViewController::makeFromScene() {
    auto vc = ViewController::make<RHMusicSwitchViewController>();
    std::weak_ptr<RHMusicSwitchViewController> weak = vc;
    auto close = BarButtonItem::withImage(imageNamed("close"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
        if (auto s = weak.lock()) s->cancel();
    });
    close->tintColor = Color::white();
    vc->navigationItem().setLeftBarButtonItem(close);
    // Kept so that viewDidLoad can swap the image once it is known whether the screen is the root.
    vc->barButton_ = close;
    auto segment = std::make_shared<SegmentedControl>(
        std::vector<std::string>{Bundle::main().localizedString("Online"), Bundle::main().localizedString("My Songs")});
    segment->setFrame(Rect(0, 0, kSegmentWidth, kSegmentHeight));
    segment->setAccessibilityIdentifier("musicSwitchSegment");
    segment->setTintColor(Color::white());
    // Must match the state the view builder sets up, where the local holder starts hidden and the
    // online one visible.
    segment->setSelectedSegmentIndex(0);
    segment->addAction("segmentChanged:", [weak](Control& sender) {
        if (auto s = weak.lock()) s->segmentChanged(sender);
    }, ControlEvent::ValueChanged);
    vc->navigationItem().setTitleView(segment);
    vc->segment_ = segment;
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHMusicSwitchViewController&>(c);
        const Size screen = Device::screenSize();
        // The screen runs under the status and navigation bars: the sides start below them.
        const double top = 64;
        // On a screen 568 high this is 504. The online holder covers 64 to 538 and the toolbar 538
        // to 568, while the local holder runs the full 504 down to the edge, because the toolbar
        // is hidden whenever that side shows.
        const double height = screen.height - top;
        auto view = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
        view->setBackgroundColor(Color::white());
        view->setAccessibilityIdentifier("musicSwitch");
        auto online = std::make_shared<View>(Rect(0, top, screen.width, height - music_switch::kDeclareHeight));
        online->setAccessibilityIdentifier("onlineView");
        view->addSubview(online);
        self.onlineView_ = online;
        auto local = std::make_shared<View>(Rect(0, top, screen.width, height));
        local->setAccessibilityIdentifier("localView");
        local->setHidden(true);
        view->addSubview(local);
        self.localView_ = local;
        auto toolbar = std::make_shared<Toolbar>(
            Rect(0, screen.height - music_switch::kDeclareHeight, screen.width, music_switch::kDeclareHeight));
        toolbar->setAccessibilityIdentifier("declareToolbar");
        view->addSubview(toolbar);
        self.declareToolbar_ = toolbar;
        return view;
    });
    return vc;
}

void RHMusicSwitchViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    if (NavigationController* nav = navigationController()) {
        auto& bar = nav->navigationBar();
        applyAppBarLook(bar, 17);
        nav->setNavigationBarHidden(false, false);
        if (dynamic_cast<RHNavigationController*>(nav)) {
            if (auto item = barButton()) {
                // The same root test decides in `cancel` between dismissing and popping; keep the
                // two alike, or the image will promise something else than the button does.
                const bool first = !nav->viewControllers().empty() && nav->viewControllers().front().get() == this;
                item->image = imageNamed(first ? "close" : "navbar_back");
                item->imageInsets = first ? EdgeInsets{} : EdgeInsets{0, -12, 0, 0};
                // The image and insets were assigned on the button, not through the navigation
                // item, so the item is told of the change after both are set.
                navigationItem().changed();
            }
        }
    }
    if (auto segment = OLSegmentControl()) {
        TextAttributes attributes;
        attributes.font = Font{"AvenirNext-Medium", 14};
        attributes.color = Color::white();
        segment->setTitleTextAttributes(attributes, ControlStates::Normal);
        // The font carries over from the normal state and only the colour changes: the control's
        // tint is white, so a white title would not stand out on the selected segment.
        attributes.color = AppColor::appTintColor();
        segment->setTitleTextAttributes(attributes, ControlStates::Selected);
    }
    // The scene registry is asked first. A missing scene, or one of another class, gives null
    // after the cast, and the factory call below then supplies the screen, so `online_` is set
    // from here on.
    online_ = std::dynamic_pointer_cast<RHMusicTagCollectionViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::musicStoryboard(),
                                                            RHMusicTagCollectionViewController::kSceneIdentifier));
    if (!online_) online_ = RHMusicTagCollectionViewController::makeFromScene();
    if (auto holder = onlineView()) {
        // Asking for the child's view builds it now, with the holder's bounds as its frame. The
        // child is added as a controller first, then its view, and is told last that the move is
        // complete, which is the usual order for contained controllers.
        online_->view()->setFrame(holder->bounds());
        addChildViewController(online_);
        holder->addSubview(online_->view());
        online_->didMoveToParentViewController(this);
    }
    addDeclare();
}

// Called once, from viewDidLoad. A second call would stack another label on the toolbar, as
// nothing here removes the earlier one.
void RHMusicSwitchViewController::addDeclare() {
    auto toolbar = declareToolbar();
    if (!toolbar) return;
    toolbar->barTintColor = AppColor::appLightGrayColor();
    toolbar->setBackgroundColor(AppColor::appLightGrayColor());
    toolbar->layer().setBorderColor(Color::rgb255(204, 204, 204));
    toolbar->layer().setBorderWidth(0.5);
    auto label = std::make_shared<Label>(Rect(35, 0, 235, 30));
    label->setAccessibilityIdentifier("declareLabel");
    label->setText(Bundle::main().localizedString("Downloadable previews do not use iTunes API"));
    label->setNumberOfLines(1);
    label->setLineBreakMode(LineBreakMode::WordWrap);
    label->setFont(AppFont::appFontMediumWithSize(11));
    label->setTextAlignment(TextAlignment::Center);
    label->setTextColor(Color::rgb255(80, 80, 80));
    // The text shrinks a little rather than lose its ends where the font runs wide.
    label->setAdjustsFontSizeToFitWidth(true);
    // Limits the shrinking: at 0.7 the 11 point text goes no lower than 7.7 points.
    label->setMinimumScaleFactor(0.7);
    toolbar->addSubview(label);
    declareLabel_ = label;
}

void RHMusicSwitchViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    NavigationController* nav = navigationController();
    if (!nav) return;
    // viewDidLoad shows the bar only once, so it is shown again here for a return from a screen
    // that had hidden it.
    nav->setNavigationBarHidden(false, animated);
    // A bar laid out before it had its width narrows its title view to nothing: give the
    // segments their width back each time the picker shows.
    if (auto segment = OLSegmentControl()) {
        segment->setFrame(Rect(0, 0, kSegmentWidth, kSegmentHeight));
        navigationItem().changed();
        nav->navigationBar().setNeedsLayout();
    }
}

// Switches sides by the holders' hidden flags; both child controllers stay in place and keep their
// state. Since neither child's view leaves the hierarchy, the side going away is told through
// `viewWillHide`. A sender that is not a segmented control counts as index 0, the online side.
void RHMusicSwitchViewController::segmentChanged(Control& sender) {
    auto* segment = dynamic_cast<SegmentedControl*>(&sender);
    const int selected = segment ? segment->selectedSegmentIndex() : 0;
    auto onlineHolder = onlineView();
    auto localHolder = localView();
    auto toolbar = declareToolbar();
    if (selected == 0) {
        if (localHolder) localHolder->setHidden(true);
        // Null until the device side has been opened for the first time.
        if (local_) local_->viewWillHide();
        if (onlineHolder) onlineHolder->setHidden(false);
        if (toolbar) toolbar->setHidden(false);
        return;
    }
    // The device list is created on the first visit and reused afterwards. Its settings are made
    // before its view is asked for, so that whatever reads them while the view loads finds them in
    // place.
    if (!local_) {
        local_ = RHSelectMusicViewController::makeFromScene();
        local_->shouldInitWithPullToRefresh = false;
        local_->shouldInitWithInfiniteScroll = true;
        auto list = std::make_shared<RHMusicFetchResultsController>();
        local_->setFetchedResultsController(list);
        local_->setLocalFlag(true);
        local_->preLoad = true;
        local_->allowSearch = true;
        if (localHolder) {
            local_->view()->setFrame(localHolder->bounds());
            localHolder->addSubview(local_->view());
        }
        addChildViewController(local_);
        local_->didMoveToParentViewController(this);
    }
    if (online_) online_->viewWillHide();
    if (localHolder) localHolder->setHidden(false);
    if (onlineHolder) onlineHolder->setHidden(true);
    if (toolbar) toolbar->setHidden(true);
    // This is the navigation controller's own toolbar, not the declaration toolbar hidden just
    // above.
    if (NavigationController* nav = navigationController()) nav->setToolbarHidden(true, false);
}

// Leaves the picker. As the root it dismisses the whole navigation controller; when pushed it goes
// back one screen. Under a navigation controller of another class, or under none, the button does
// nothing.
void RHMusicSwitchViewController::cancel() {
    auto* nav = dynamic_cast<RHNavigationController*>(navigationController());
    if (!nav) return;
    if (!nav->viewControllers().empty() && nav->viewControllers().front().get() == this) {
        nav->dismissViewControllerAnimated(true);
        return;
    }
    nav->setToolbarHidden(true, false);
    // The qualified name calls the base class version directly, so an override in
    // RHNavigationController would not run for this pop.
    nav->NavigationController::popViewControllerAnimated(true);
}

// ---- The "music" link ----

void RHMusicSwitchViewController::registerSchemeHandler() {
    RHURLSchemaUtil::registerHandlerClass(kSchemeClassName, {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                                  RHMusicSwitchViewController::processScheme(argument);
                                                              }}});
}

// Opens the picker from a link. The caption is optional: a null one passes silently, a number such
// as 5 is logged and dropped, and a text is set on the new klippet.
void RHMusicSwitchViewController::processScheme(const Value& argument) {
    const Value& caption = argument["requestParams"]["caption"];
    if (!caption.isNull() && !caption.isString()) RH_LOG(Info) << "music link: a caption that is not text is ignored";
    // The scene is looked up before the klippet is made, so a missing scene returns without having
    // inserted an object into the local context.
    auto nav = std::dynamic_pointer_cast<RHNavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::musicStoryboard(), kNavSceneIdentifier));
    if (!nav) {
        RH_LOG(Error) << "music link: no \"" << kNavSceneIdentifier << "\" scene";
        return;
    }
    auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
    if (!made.ok()) {
        RH_LOG(Error) << "music link: cannot make the klippet: " << made.error().debugDescription();
        return;
    }
    auto klippet = *made;
    klippet->setVideoSourceValue(1);
    if (caption.isString()) klippet->setCaption(caption.stringValue());
    // Handed over before the presentation, so the screens inside can find the klippet on their
    // navigation controller from the start.
    nav->setKlippet(klippet);
    ViewController* top = RHUIUtils::topMostController();
    if (!top) {
        RH_LOG(Info) << "music link: nothing to present from yet";
        return;
    }
    top->presentViewController(nav, true);
}

// ---- Scenes ----

namespace music_switch {

// The picker's screens as creation steps of the preview's back sheet.
CreationStepKind songStepKind(const ViewController& screen) {
    if (dynamic_cast<const RHMusicSwitchViewController*>(&screen) ||
        dynamic_cast<const RHMusicTagCollectionViewController*>(&screen))
        return CreationStepKind::SongPicker;
    if (dynamic_cast<const RHImportViewController*>(&screen)) return CreationStepKind::Import;
    if (dynamic_cast<const RHCropViewController*>(&screen) || dynamic_cast<const RHCropPhotoViewController*>(&screen))
        return CreationStepKind::Crop;
    if (dynamic_cast<const RHPhotoReorderableCollectionViewControllerAlter*>(&screen))
        return CreationStepKind::SlideshowEditor;
    return CreationStepKind::None;
}

// "NoContent": a white screen with a centred grey label.
std::shared_ptr<ViewController> makeNoContent() {
    auto vc = ViewController::make<RHTableViewPlaceholderViewController>();
    vc->setViewBuilder([](ViewController&) {
        // The frame is fixed rather than taken from the device. The label is centred in it by its
        // margins: 20 on either side of 280 makes 320, and 80 above and below 40 makes 200.
        auto view = std::make_shared<View>(Rect(0, 0, 320, 200));
        view->setBackgroundColor(Color::white());
        view->setAccessibilityIdentifier("NoContent");
        auto label = std::make_shared<Label>(Rect(20, 80, 280, 40));
        label->setText(Bundle::main().localizedString("No Content"));
        label->setTextColor(Color::rgb255(153, 153, 153));
        label->setFont(AppFont::appFontRegularWithSize(15));
        label->setTextAlignment(TextAlignment::Center);
        view->addSubview(label);
        return view;
    });
    return vc;
}

}  // namespace music_switch

// Registers factories, not screens: each lambda makes a new controller when its scene is asked
// for. It has to run before a "music" link is handled, because `processScheme` gives up when the
// navigation scene is not registered.
void registerSongScenes() {
    const char* music = AppStoryboard::musicStoryboard();
    Storyboard::registerScene(music, RHMusicSwitchViewController::kSceneIdentifier,
                              [] { return RHMusicSwitchViewController::makeFromScene(); });
    Storyboard::registerScene(music, RHMusicSwitchViewController::kNavSceneIdentifier, [] {
        // The switch screen becomes the root here, so this scene gets the "close" image and its
        // button dismisses the whole stack.
        return RHNavigationController::withRoot(RHMusicSwitchViewController::makeFromScene());
    });
    Storyboard::registerScene(music, RHMusicTagCollectionViewController::kSceneIdentifier,
                              [] { return RHMusicTagCollectionViewController::makeFromScene(); });
    Storyboard::registerScene(music, RHSelectMusicViewController::kSceneIdentifier,
                              [] { return RHSelectMusicViewController::makeFromScene(); });
    Storyboard::registerScene(music, RHMusicFetchingViewController::kSceneIdentifier,
                              [] { return RHMusicFetchingViewController::makeFromScene(); });
    Storyboard::registerScene(music, RHMusicTagPickerViewController::kSceneIdentifier,
                              [] { return RHMusicTagPickerViewController::makeFromScene(); });
    // This scene and the capture scene below are registered only if the name is still free, so a
    // registration made earlier by another part of the app stays in force.
    if (!Storyboard::hasScene(AppStoryboard::sharedStoryboard(), "NoContent"))
        Storyboard::registerScene(AppStoryboard::sharedStoryboard(), "NoContent", [] { return music_switch::makeNoContent(); });
    if (!Storyboard::hasScene(AppStoryboard::mainStoryboard(), "captureViewController"))
        Storyboard::registerScene(AppStoryboard::mainStoryboard(), "captureViewController",
                                  [] { return RHCaptureViewController::makeFromScene(); });
    RHMusicSwitchViewController::registerSchemeHandler();
    // Lets the preview's back sheet recognise the song screens through `songStepKind`.
    PreviewSeams::addStepKindProbe("songs", music_switch::songStepKind);
    Storyboard::registerScene(AppStoryboard::mainStoryboard(), RHImportViewController::kSceneIdentifier,
                              [] { return RHImportViewController::makeFromScene(); });
    // Library import is reached through a factory hook instead of a storyboard scene.
    RHShellNeighbours::setLibraryImportFactory([] { return RHFromLibraryTapped::make(); });
    Storyboard::registerScene(AppStoryboard::mainStoryboard(), RHCropViewController::kSceneIdentifier,
                              [] { return RHCropViewController::makeFromScene(); });
    Storyboard::registerScene(AppStoryboard::mainStoryboard(), RHCropPhotoViewController::kSceneIdentifier,
                              [] { return RHCropPhotoViewController::makeFromScene(); });
    Storyboard::registerScene(AppStoryboard::mainStoryboard(), RHPhotoReorderableCollectionViewControllerAlter::kSceneIdentifier,
                              [] { return RHPhotoReorderableCollectionViewControllerAlter::makeFromScene(); });
    // Made directly, without a `makeFromScene` step as the neighbouring screens have.
    Storyboard::registerScene(AppStoryboard::mainStoryboard(), RHPhotoReorderLayerViewController::kSceneIdentifier,
                              [] { return ViewController::make<RHPhotoReorderLayerViewController>(); });
    Storyboard::registerScene(AppStoryboard::integrationStoryboard(), RHCropVideoViewController::kSceneIdentifier,
                              [] { return RHCropVideoViewController::makeFromScene(); });
}

}  // namespace rh
