/*
 * Builds the create menu's view in code, wires its buttons and turns a tap into a call of one of
 * the opener's handlers. The view builder lays out the areas and records the buttons in a fixed
 * order, and `viewDidLoad` pairs them by position with the action methods, so the two lists must
 * change together. A start action passes through `beginEntry` before its handler runs. Import
 * takes one more step, a sheet whose choice picks the handler, while dismissing goes round the
 * gate.
 */
#include "capture/RHCreateViewController.h"

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHFeatures.h"
#include "shell/RHLoginUtil.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace create_menu_detail {

// An entry: its icon left of its title on a rounded bar (`background`).
std::shared_ptr<Button> makeEntryButton(View& area, Rect frame, const char* identifier, const std::string& title,
                                        const char* icon, const char* background) {
    // `frame` is in the coordinates of `area`, whose subview list keeps the button alive; the
    // controller itself holds it only weakly.
    auto button = std::make_shared<Button>(frame);
    button->setAccessibilityIdentifier(identifier);
    button->setTitle(title, ControlStates::Normal);
    button->setTitleColor(Color::white(), ControlStates::Normal);
    button->titleLabel()->setFont(Font("AvenirNext-DemiBold", 15));
    button->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    button->titleLabel()->setMinimumScaleFactor(0.7);
    if (icon) {
        button->setImage(imageNamed(icon), ControlStates::Normal);
        // A half-width entry keeps its title beside the icon with a smaller font.
        const bool half = frame.size.width < 200;
        // The width test also catches the 48 pt close button, which shows no change because its
        // title is empty.
        button->titleEdgeInsets = EdgeInsets{0, half ? 3.0 : 8.0, 0, 0};
        if (half) button->titleLabel()->setFont(Font("AvenirNext-DemiBold", 12));
    }
    if (background) button->setBackgroundImage(imageNamed(background), ControlStates::Normal);
    area.addSubview(button);
    return button;
}

}  // namespace create_menu_detail

std::shared_ptr<RHCreateViewController> RHCreateViewController::makeFromScene() { return makeMenu(false); }

std::shared_ptr<RHCreateViewController> RHCreateViewController::makeBindSongFromScene() { return makeMenu(true); }

void RHCreateViewController::registerScenes() {
    if (!Storyboard::hasScene(kStoryboard, kSceneIdentifier))
        Storyboard::registerScene(kStoryboard, kSceneIdentifier, [] { return makeFromScene(); });
    if (!Storyboard::hasScene(kStoryboard, kBindSongSceneIdentifier))
        Storyboard::registerScene(kStoryboard, kBindSongSceneIdentifier, [] { return makeBindSongFromScene(); });
}

std::shared_ptr<RHCreateViewController> RHCreateViewController::makeMenu(bool bindSong) {
    auto vc = ViewController::make<RHCreateViewController>();
    // `bindSong` is captured by value because the builder can run after `makeMenu` has returned.
    // The controller arrives as the argument instead of being captured, so the stored builder does
    // not keep its own controller alive.
    vc->setViewBuilder([bindSong](ViewController& c) {
        auto& self = static_cast<RHCreateViewController&>(c);
        using create_menu_detail::makeEntryButton;
        const Bundle& bundle = Bundle::main();
        // The entries stand in a column centred on the window, above the close button at the foot.
        const Size screen = Device::screenSize();
        // At 320 pt wide this gives width 280, left 20 and half 135; at 375 pt the width stays 280
        // and left becomes 47.5. Two halves and the 10 pt gap between them fill the width exactly.
        const double width = std::min(280.0, screen.width - 40);
        const double left = (screen.width - width) / 2;
        const double half = (width - 10) / 2;
        auto view = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
        view->setAccessibilityIdentifier("createMenu");
        view->setBackgroundColor(Color::rgba(0, 0, 0, 0.7));
        // The close button under the entries dismisses the menu.
        auto dismiss = makeEntryButton(*view, Rect(screen.width / 2 - 24, screen.height - 88, 48, 48), kDismissId, "",
                                       "create_close", nullptr);
        // The position in this list selects the action in `viewDidLoad`: pick, shoot, original
        // sound, import, dismiss. The song-bound menu pushes a null for the missing pick entry,
        // otherwise each later button would run its neighbour's action.
        std::vector<std::shared_ptr<Button>> buttons;

        // Stays null in the song-bound menu, so `pickMusicView()` returns null there and callers
        // must check it.
        std::shared_ptr<View> pick;
        if (!bindSong) {
            // Tops are measured from the foot of the screen: the rows at 320, 250 and 180 are 60
            // pt high with 10 pt between them. On a 568 pt screen they start at 248, 318 and 388,
            // and the close button at 480.
            pick = std::make_shared<View>(Rect(left, screen.height - 320, width, 60));
            pick->setAccessibilityIdentifier("create.pickMusicView");
            view->addSubview(pick);
            buttons.push_back(makeEntryButton(*pick, Rect(0, 0, width, 60), kPickMusicId,
                                              bundle.localizedString("pick music first"), "create_pick_music",
                                              "create_entry_pink"));
        } else {
            // No song choice: the song is the opener's.
            buttons.push_back(nullptr);
        }
        auto shoot = std::make_shared<View>(Rect(left, screen.height - 250, width, 60));
        shoot->setAccessibilityIdentifier("create.shootVideoView");
        view->addSubview(shoot);
        if (!bindSong) {
            buttons.push_back(makeEntryButton(*shoot, Rect(0, 0, half, 60), kShootFirstId,
                                              bundle.localizedString("shoot now"), "create_shoot", "create_entry_half"));
        } else {
            // The opener words the shoot entry through the label of tag 1 over the button.
            buttons.push_back(makeEntryButton(*shoot, Rect(0, 0, half, 60), kShootFirstId, "", nullptr, "create_entry_half"));
            auto label = std::make_shared<Label>(Rect(8, 0, half - 16, 60));
            label->setTag(kShootLabelTag);
            label->setNumberOfLines(2);
            label->setTextAlignment(TextAlignment::Center);
            label->setTextColor(Color::white());
            label->setFont(Font("AvenirNext-DemiBold", 15));
            label->setAdjustsFontSizeToFitWidth(true);
            label->setMinimumScaleFactor(0.7);
            // The label lies over the shoot button, so it must not take touches, or taps on the
            // words would not reach the button.
            label->setUserInteractionEnabled(false);
            label->setText(bundle.localizedString("shoot now"));
            shoot->addSubview(label);
        }
        buttons.push_back(makeEntryButton(*shoot, Rect(half + 10, 0, half, 60), kOriginalSoundId,
                                          bundle.localizedString("original sound"), "create_original_sound",
                                          "create_entry_half"));
        auto import = std::make_shared<View>(Rect(left, screen.height - 180, width, 60));
        import->setAccessibilityIdentifier("create.importVideoView");
        view->addSubview(import);
        buttons.push_back(makeEntryButton(*import, Rect(0, 0, width, 60), kImportId,
                                          bundle.localizedString("import from library"), "create_import",
                                          "create_entry_dark"));
        // Created first but listed last, because `disappear` is the last action in `viewDidLoad`.
        buttons.push_back(dismiss);
        // The null slot becomes an expired weak pointer, so it keeps its place and `lock()` yields
        // null for it.
        self.entryButtons_.assign(buttons.begin(), buttons.end());

        self.pickMusicView_ = pick;
        self.shootVideoView_ = shoot;
        self.importVideoView_ = import;
        return view;
    });
    return vc;
}

// Relies on the view builder having filled `entryButtons_`; with an empty list no button would get
// an action.
void RHCreateViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto self = std::static_pointer_cast<RHCreateViewController>(shared_from_this());
    using Action = void (RHCreateViewController::*)(Control&);
    static constexpr Action kActions[] = {&RHCreateViewController::selectMusic, &RHCreateViewController::shootFirst,
                                          &RHCreateViewController::originalSound, &RHCreateViewController::importAction,
                                          &RHCreateViewController::disappear};
    for (size_t i = 0; i < entryButtons_.size() && i < std::size(kActions); ++i) {
        // An empty slot is skipped without shifting the rest: in the song-bound menu index 0 has
        // no button and index 1 still gets `shootFirst`.
        if (auto button = entryButtons_[i].lock()) button->addTarget(self, kActions[i], ControlEvent::TouchUpInside);
    }
}

std::function<void()> RHCreateViewController::effectiveOriginalSoundBlock() const {
    // The replacement is complete: below 8 an unset `shootFirstBlock` means nothing runs, even
    // when `originalSoundBlock` is set.
    if (Device::systemVersionNumber() < 8) return shootFirstBlock;
    return originalSoundBlock;
}

void RHCreateViewController::run(const std::function<void()>& block) {
    // Calling an empty `std::function` throws `std::bad_function_call`, so this test is what makes
    // each handler optional.
    if (block) block();
}

// The gate comes first so that a refusal neither hides the menu nor records an event. Callers must
// run their handler only on true.
bool RHCreateViewController::beginEntry(const std::optional<std::string>& eventLabel) {
    if (!RHLoginUtil::checkLoginStatus()) return false;
    view()->setHidden(true);
    if (eventLabel) RHAnalyticsUtil::event("shoot", *eventLabel);
    return true;
}

void RHCreateViewController::selectMusic(Control&) {
    if (beginEntry("PickMusic")) run(selectMusicBlock);
}

void RHCreateViewController::shootFirst(Control&) {
    if (beginEntry("ShootNowDefault")) run(shootFirstBlock);
}

void RHCreateViewController::originalSound(Control&) {
    if (beginEntry("ShootFirstOriginal")) run(effectiveOriginalSoundBlock());
}

void RHCreateViewController::importAction(Control&) {
    // No label is passed because the "shoot" event for import is recorded in the sheet's handler,
    // once a source has been chosen.
    if (beginEntry(std::nullopt)) importTapped();
}

void RHCreateViewController::disappear(Control&) {
    // The menu may have no navigation controller, in which case only the handler runs. The menu's
    // view is not hidden or removed here; that is left to `disappearBlock`.
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, true);
    run(disappearBlock);
}

// Does not ask the sign-in gate itself; `importAction` does that beforehand, so a direct call
// shows the sheet without the check.
std::shared_ptr<ActionSheet> RHCreateViewController::importTapped() {
    const Bundle& bundle = Bundle::main();
    const bool photoMoment = RHFeatures::sharedInstance().shouldEnablePhotoStoryCreationFeature() &&
                             LibraryPicker::isSourceTypeAvailable(LibraryPickerSource::PhotoLibrary) &&
                             LibraryPicker::isSourceTypeAvailable(LibraryPickerSource::Camera);
    auto sheet = std::make_shared<ActionSheet>(bundle.localizedString("import from library"));
    enum class Kind { Slideshow, Moment, Video };
    // Runs parallel to the sheet's buttons: each added button needs its kind pushed in the same
    // order. Without the moment entry index 1 means video; with it index 1 is the moment and index
    // 2 the video. Cancel gets no kind, which is why the handler ignores an index past the end.
    std::vector<Kind> kinds;
    sheet->addButtonWithTitle(bundle.localizedString("photo slideshow"));
    kinds.push_back(Kind::Slideshow);
    if (photoMoment) {
        sheet->addButtonWithTitle(bundle.localizedString("photo moment") + " (beta)");
        kinds.push_back(Kind::Moment);
    }
    sheet->addButtonWithTitle(bundle.localizedString("video"));
    kinds.push_back(Kind::Video);
    sheet->setCancelButtonTitle(bundle.localizedString("cancel"));

    std::weak_ptr<RHCreateViewController> weak = std::static_pointer_cast<RHCreateViewController>(shared_from_this());
    // `kinds` is copied into the handler since the local vector is gone by the time the user
    // chooses.
    sheet->handler = [weak, kinds](ActionSheet&, size_t index, const std::string&) {
        if (index >= kinds.size()) return;  // cancel
        auto menu = weak.lock();
        if (!menu) return;
        // Indexed by the value of `Kind`, so the order must follow the enum. These fixed names
        // keep the analytics labels independent of the localized button titles.
        static constexpr const char* kKindNames[] = {"photo slideshow", "photo moment", "video"};
        const Kind kind = kinds[index];
        RHAnalyticsUtil::event("shoot", std::string("FromLibrary"));
        RHAnalyticsUtil::event("FromLibrary", std::string(kKindNames[static_cast<int>(kind)]));
        // The handlers are read from the menu at the moment of choice, so one replaced while the
        // sheet is open takes effect.
        switch (kind) {
            case Kind::Slideshow: run(menu->importPhotoSlideshowBlock); break;
            case Kind::Moment: run(menu->importPhotoMomentBlock); break;
            case Kind::Video: run(menu->importVideoBlock); break;
        }
    };
    // After `importAction` the menu's own view is already hidden, and a sheet placed inside it
    // would be invisible too.
    ViewController* top = RHUIUtils::topMostController();
    if (!top) {
        RH_LOG(Warning) << "create menu: no screen to show the import sheet in";
        return nullptr;
    }
    sheet->showInView(*top->view());
    return sheet;
}

}  // namespace rh
