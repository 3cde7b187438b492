// The create menu over a host screen: the sign-in gate, hiding, the analytics events and the
// handlers of its entries; the original-sound entry on an older system; the import sheet by the
// photo-story gate and the picker sources, and its weak reach to the menu.
#include "CaptureTestSupport.h"
#include "capture/RHCreateViewController.h"
#include "platform/foundation/Device.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/LibraryPicker.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "services/RHFeatures.h"
#include "services/ServicesTestSupport.h"
#include "shell/ShellTestSupport.h"
#include "support/LayoutCheck.h"

namespace rh {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

// Fixture that puts the scene's "createVC" menu on a plain host screen and swaps each of its
// handler blocks for a recorder. A test taps through the driver, then compares three traces: the
// handler names in calls_, the analytics pairs from events() and the buttons from sheetTitles().
class CreateMenuTest : public test::CaptureWidgetTest {
protected:
    void SetUp() override {
        test::CaptureWidgetTest::SetUp();
        test::resetServices();
        test::resetShellState();
        LibraryPicker::resetForTesting();
        // A system recent enough for the original-sound entry to run its own handler; the test of
        // older systems sets its own version over this one.
        Device::setSystemVersion("10.3");
        host_ = ViewController::make<ViewController>();
        show(host_);
        auto scene = Storyboard::instantiateViewControllerWithIdentifier("Shared", "createVC");
        menu_ = std::dynamic_pointer_cast<RHCreateViewController>(scene);
        // A fatal failure here ends SetUp, and GoogleTest then skips the test body, so no test
        // dereferences a null menu_. TearDown still runs.
        ASSERT_NE(menu_, nullptr) << "the create menu replaces the shell's stand-in";
        menu_->view()->setFrame(host_->view()->bounds());
        host_->addChildViewController(menu_);
        host_->view()->addSubview(menu_->view());
        menu_->didMoveToParentViewController(host_.get());
        for (const char* name : {"disappear", "selectMusic", "shootFirst", "originalSound", "importVideo",
                                 "importPhotoMoment", "importPhotoSlideshow"}) {
            // The name is captured by value: it points to a string literal, so it stays valid
            // after the loop variable is gone.
            handlerFor(name) = [this, name] { calls_.push_back(name); };
        }
        runTurn();
    }
    // Undoes SetUp in reverse, with the base fixture last, because the resets here still belong to
    // the state built on top of it.
    void TearDown() override {
        LibraryPicker::resetForTesting();
        test::resetShellState();
        test::resetServices();
        test::CaptureWidgetTest::TearDown();
    }

    // Returns a reference to the block itself, so a caller can replace it or clear it with
    // nullptr. The last return takes every name not matched above, so a mistyped name would reach
    // the slideshow block without an error.
    std::function<void()>& handlerFor(const std::string& name) {
        RHCreateMenu& m = *menu_;
        if (name == "disappear") return m.disappearBlock;
        if (name == "selectMusic") return m.selectMusicBlock;
        if (name == "shootFirst") return m.shootFirstBlock;
        if (name == "originalSound") return m.originalSoundBlock;
        if (name == "importVideo") return m.importVideoBlock;
        if (name == "importPhotoMoment") return m.importPhotoMomentBlock;
        return m.importPhotoSlideshowBlock;
    }
    // Gives the recorded events as (name, label) pairs. An absent label becomes "", so it compares
    // equal to an empty one.
    static Events events() {
        Events out;
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
            out.emplace_back(r.name, r.label.value_or(""));
        return out;
    }
    // Taps the button with this id and runs a turn of the loop, so that callers can check the
    // outcome at once. The ASSERTs return from this helper only: the calling test goes on to its
    // next line after a failure here.
    void tapEntry(const char* id) {
        auto button = driver_.findById(id);
        ASSERT_NE(button, nullptr) << id;
        ASSERT_TRUE(driver_.tap(*button).ok()) << id;
        runTurn();
    }
    // Writes the gate's value under the "parameters" collection of the key-value store. The
    // write's status is checked before the turn is run, so the menu is tapped only after the new
    // value is in.
    static void setPhotoStoryGate(int value) {
        auto manager = RHOKVStoreManager::commonInstance();
        ASSERT_TRUE(manager);
        const Value::Dictionary pairs{{"ui-show-photo-story", Value(value)}};
        auto status = manager->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            for (const auto& [k, v] : pairs) t.setObject(v, k, "parameters");
        });
        ASSERT_TRUE(status.ok());
        runTurn();
    }
    // Takes the sheet last in the visible list, or an empty list when none is up, so that a
    // missing sheet shows as a failed comparison and back() is never called on an empty vector.
    std::vector<std::string> sheetTitles() const {
        auto sheets = ActionSheet::visibleSheets();
        return sheets.empty() ? std::vector<std::string>{} : sheets.back()->buttonTitles();
    }

    std::shared_ptr<ViewController> host_;
    // One of the menu's owners beside the host, which holds it as a child. Both must let go before
    // the menu can die.
    std::shared_ptr<RHCreateViewController> menu_;
    // Names of the handlers that ran, in the order they ran. Tests that loop over cases clear it
    // before each tap.
    std::vector<std::string> calls_;
};

struct EntryCase {
    const char* id;
    const char* label;    // the "shoot" event's label; "" for none
    const char* handler;  // "" for none
};
// The import entry has neither label nor handler because its tap only opens a sheet; the event and
// the handler follow from the choice made there.
constexpr EntryCase kEntries[] = {
    {RHCreateViewController::kPickMusicId, "PickMusic", "selectMusic"},
    {RHCreateViewController::kShootFirstId, "ShootNowDefault", "shootFirst"},
    {RHCreateViewController::kOriginalSoundId, "ShootFirstOriginal", "originalSound"},
    {RHCreateViewController::kImportId, "", ""},
};

TEST_F(CreateMenuTest, SignedOutEveryEntryInvitesToSignInAndLeavesTheMenuAsItWas) {
    for (const EntryCase& c : kEntries) {
        SCOPED_TRACE(c.id);
        tapEntry(c.id);
        auto alert = AlertView::topAlert();
        ASSERT_NE(alert, nullptr);
        EXPECT_EQ(alert->title(), "Get Your Account!");
        // The alert is closed in each round so that the next round's topAlert() is the one its own
        // tap raised.
        ASSERT_TRUE(driver_.pressAlertButton("Cancel").ok());
        runTurn();
        // The account check must come before the menu hides or the import sheet opens, or a
        // cancelled invitation would leave the person without a menu.
        EXPECT_FALSE(menu_->view()->isHidden());
        EXPECT_TRUE(ActionSheet::visibleSheets().empty());
    }
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(events().empty());
    // Dismissing needs no account.
    tapEntry(RHCreateViewController::kDismissId);
    EXPECT_EQ(calls_, std::vector<std::string>{"disappear"});
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
}

TEST_F(CreateMenuTest, SignedInAnEntryHidesTheMenuRecordsItsEventAndRunsItsHandler) {
    test::signInSession("me", "7");
    // The pass with handlers must come first: the second sets each block to nullptr and nothing
    // puts it back.
    for (bool handlerSet : {true, false}) {
        for (const EntryCase& c : kEntries) {
            // Skips the import entry, whose tap records nothing by itself.
            if (!*c.handler) continue;
            SCOPED_TRACE(std::string(c.id) + (handlerSet ? "" : " without a handler"));
            AnalyticsKit::resetForTesting();
            calls_.clear();
            // The previous tap hid the menu, so it is shown again before the next one.
            menu_->view()->setHidden(false);
            // Calling an empty std::function throws, so the menu has to test the block first. The
            // tap must still hide the menu and record its event.
            if (!handlerSet) handlerFor(c.handler) = nullptr;
            tapEntry(c.id);
            EXPECT_TRUE(menu_->view()->isHidden());
            EXPECT_EQ(events(), (Events{{"shoot", c.label}}));
            EXPECT_EQ(calls_, handlerSet ? std::vector<std::string>{c.handler} : std::vector<std::string>{});
            EXPECT_TRUE(AlertView::visibleAlerts().empty());
        }
    }
}

TEST_F(CreateMenuTest, BelowSystemEightTheOriginalSoundEntryShootsToARandomSong) {
    test::signInSession("me", "7");
    // The two sides of the limit: 7.1 falls back to the shootFirst handler, while 8.0 itself
    // already counts as new enough and runs originalSound. The event's label is the same for both.
    for (const char* version : {"7.1", "8.0"}) {
        SCOPED_TRACE(version);
        Device::setSystemVersion(version);
        AnalyticsKit::resetForTesting();
        calls_.clear();
        menu_->view()->setHidden(false);
        tapEntry(RHCreateViewController::kOriginalSoundId);
        EXPECT_EQ(calls_, std::vector<std::string>{std::string(version) == "7.1" ? "shootFirst" : "originalSound"});
        EXPECT_EQ(events(), (Events{{"shoot", "ShootFirstOriginal"}}));
    }
}

TEST_F(CreateMenuTest, TheImportSheetOffersThePhotoMomentOnlyWithTheGateTheLibraryAndTheCamera) {
    test::signInSession("me", "7");
    const std::vector<std::string> four = {"photo slideshow", "photo moment (beta)", "video", "cancel"};
    const std::vector<std::string> three = {"photo slideshow", "video", "cancel"};
    struct Case {
        int gate;
        bool library, camera;
        std::vector<std::string> titles;
    };
    // The first case meets all three conditions and gets four buttons. Each later case takes away
    // exactly one of them, the gate, the camera or the library, and loses only the photo moment.
    for (const Case& c : {Case{3, true, true, four}, Case{0, true, true, three}, Case{3, true, false, three},
                          Case{3, false, true, three}}) {
        SCOPED_TRACE(testing::Message() << "gate " << c.gate << " library " << c.library << " camera " << c.camera);
        setPhotoStoryGate(c.gate);
        LibraryPicker::setSourceTypeAvailable(LibraryPickerSource::PhotoLibrary, c.library);
        LibraryPicker::setSourceTypeAvailable(LibraryPickerSource::Camera, c.camera);
        AnalyticsKit::resetForTesting();
        menu_->view()->setHidden(false);
        tapEntry(RHCreateViewController::kImportId);
        EXPECT_TRUE(menu_->view()->isHidden());
        EXPECT_TRUE(events().empty()) << "no event before a choice";
        EXPECT_EQ(sheetTitles(), c.titles);
        // Closes this round's sheet, so that the next sheetTitles() reads the new one.
        ASSERT_TRUE(driver_.pressSheetButton("cancel").ok());
        runTurn();
    }
    // calls_ is not cleared in the loop, so this covers all four cancels; the events are reset
    // each round, so the next check covers the last cancel.
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(CreateMenuTest, AChoiceRecordsTwoEventsAndRunsItsHandlerWhileTheMenuLives) {
    test::signInSession("me", "7");
    // Without the gate the sheet would have no photo moment button to press.
    setPhotoStoryGate(3);
    struct Case {
        const char* title;
        const char* kind;
        const char* handler;
    };
    // The title is the button's text and the kind is the event's label. They differ for the beta
    // entry: pressing "photo moment (beta)" records "photo moment".
    for (const Case& c : {Case{"photo slideshow", "photo slideshow", "importPhotoSlideshow"},
                          Case{"photo moment (beta)", "photo moment", "importPhotoMoment"},
                          Case{"video", "video", "importVideo"}}) {
        SCOPED_TRACE(c.title);
        AnalyticsKit::resetForTesting();
        calls_.clear();
        tapEntry(RHCreateViewController::kImportId);
        ASSERT_TRUE(driver_.pressSheetButton(c.title).ok());
        runTurn();
        // The order counts: first "shoot" with the label "FromLibrary", then an event named
        // "FromLibrary" with the kind chosen.
        EXPECT_EQ(events(), (Events{{"shoot", "FromLibrary"}, {"FromLibrary", c.kind}}));
        EXPECT_EQ(calls_, std::vector<std::string>{c.handler});
        menu_->view()->setHidden(false);
    }

    // The opener removed the menu before the choice: nothing runs.
    calls_.clear();
    AnalyticsKit::resetForTesting();
    tapEntry(RHCreateViewController::kImportId);
    // With the sheet still open, the view hierarchy, the parent controller and the fixture each
    // give up their hold on the menu.
    menu_->view()->removeFromSuperview();
    menu_->removeFromParentViewController();
    std::weak_ptr<RHCreateViewController> gone = menu_;
    menu_.reset();
    // Proves that the open sheet does not keep the menu alive. Were it still alive, the press
    // below would not test the case of a menu that is gone.
    ASSERT_TRUE(gone.expired());
    ASSERT_TRUE(driver_.pressSheetButton("video").ok());
    runTurn();
    EXPECT_TRUE(calls_.empty());
    EXPECT_TRUE(events().empty());
}

TEST_F(CreateMenuTest, DismissingShowsTheNavigationBarAgainThenRunsItsHandler) {
    auto nav = ViewController::make<NavigationController>();
    auto screen = ViewController::make<ViewController>();
    nav->setViewControllers({screen}, false);
    show(nav);
    nav->setNavigationBarHidden(true, false);
    auto menu = RHCreateViewController::makeFromScene();
    screen->addChildViewController(menu);
    screen->view()->addSubview(menu->view());
    bool barShownFirst = false;
    // Reads the bar's state at the moment the handler runs. The flag becomes true only if the
    // handler ran and the bar was already visible by then; a bar shown afterwards would leave it
    // false.
    menu->disappearBlock = [&] { barShownFirst = !nav->isNavigationBarHidden(); };
    runTurn();
    tapEntry(RHCreateViewController::kDismissId);
    EXPECT_TRUE(barShownFirst);
}

TEST_F(CreateMenuTest, TheSongBoundMenuHasNoSongChoiceAndWordsItsShootEntryByALabel) {
    auto scene = Storyboard::instantiateViewControllerWithIdentifier("Shared", "createBindSongVC");
    auto bound = std::dynamic_pointer_cast<RHCreateViewController>(scene);
    ASSERT_NE(bound, nullptr);
    // Only one menu on screen at a time: the song-bound one in place of the other.
    menu_->view()->removeFromSuperview();
    bound->view()->setFrame(host_->view()->bounds());
    host_->view()->addSubview(bound->view());
    runTurn();
    // Checked both ways: the controller has no such view, and no button with that id can be found
    // on screen.
    EXPECT_EQ(bound->pickMusicView(), nullptr);
    EXPECT_EQ(driver_.findById(RHCreateViewController::kPickMusicId), nullptr);
    auto label = std::dynamic_pointer_cast<Label>(bound->shootVideoView()->viewWithTag(RHCreateViewController::kShootLabelTag));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), "shoot now");
    // The fixture's recorders sit on the other menu, so this one gets its own list and blocks.
    std::vector<std::string> calls;
    bound->shootFirstBlock = [&calls] { calls.push_back("shootFirst"); };
    bound->originalSoundBlock = [&calls] { calls.push_back("originalSound"); };
    test::signInSession("me", "7");
    for (const char* id : {RHCreateViewController::kShootFirstId, RHCreateViewController::kOriginalSoundId}) {
        bound->view()->setHidden(false);
        tapEntry(id);
        EXPECT_TRUE(bound->view()->isHidden()) << id;
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"shootFirst", "originalSound"}));
    // The blocks refer to the local list, so the view leaves the host, which outlives this test
    // body.
    bound->view()->removeFromSuperview();
}

// The menu on the phones a person holds: every entry drawn with its picture, the column centred on
// the window above the close button, nothing cut or outside, no two entries overlapping.
class CreateMenuLayoutTest : public test::CaptureWidgetTest, public ::testing::WithParamInterface<Size> {};

TEST_P(CreateMenuLayoutTest, EveryEntryDrawsInAColumnCentredOnTheWindow) {
    const Size screen = GetParam();
    Device::setScreen(screen, 2);
    // The window is made anew at the size under test, and the driver below is built on it, so that
    // the searches and the coordinates belong to this screen.
    window_ = std::make_shared<Window>(Rect(Point{}, screen));
    for (const char* scene : {"createVC", "createBindSongVC"}) {
        SCOPED_TRACE(scene);
        auto menu = std::dynamic_pointer_cast<RHCreateViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Shared", scene));
        ASSERT_NE(menu, nullptr);
        show(menu);
        // Compared with an empty list rather than tested for emptiness, so that a failure prints
        // the problems found.
        EXPECT_EQ(test::layoutProblems(*window_), std::vector<std::string>{});
        UITestDriver driver(window_.get());
        const bool bound = std::string(scene) == "createBindSongVC";
        for (const char* id : {RHCreateViewController::kPickMusicId, RHCreateViewController::kShootFirstId,
                               RHCreateViewController::kOriginalSoundId, RHCreateViewController::kImportId,
                               RHCreateViewController::kDismissId}) {
            SCOPED_TRACE(id);
            auto button = driver.findById<Button>(id);
            if (bound && std::string(id) == RHCreateViewController::kPickMusicId) {
                EXPECT_FALSE(button) << "no song choice on the song's own menu";
                continue;
            }
            ASSERT_TRUE(button);
            // The shoot entry of the song's menu is worded by the label over it.
            if (!(bound && std::string(id) == RHCreateViewController::kShootFirstId)) {
                EXPECT_TRUE(button->currentImage()) << "every entry shows its picture";
            }
            // Converting to a null view gives window coordinates, which can be compared with the
            // screen's width whatever the nesting of the button.
            const Rect frame = button->convertRectToView(button->bounds(), nullptr);
            // Each button keeps 20 points from both sides: on the 320 wide screen it must lie
            // between 20 and 300. The 1e-9 absorbs rounding from the conversion.
            EXPECT_GE(frame.x(), 20 - 1e-9);
            EXPECT_LE(frame.maxX(), screen.width - 20 + 1e-9);
        }
        for (const char* column : {"create.shootVideoView", "create.importVideoView"}) {
            auto area = driver.findById(column);
            ASSERT_TRUE(area) << column;
            const Rect frame = area->convertRectToView(area->bounds(), nullptr);
            // The middle of the column must be the middle of the window, for example 187.5 on the
            // 375 wide screen.
            EXPECT_DOUBLE_EQ(frame.x() + frame.width() / 2, screen.width / 2) << column;
        }
        auto dismiss = driver.findById(RHCreateViewController::kDismissId);
        ASSERT_TRUE(dismiss);
        const Rect close = dismiss->convertRectToView(dismiss->bounds(), nullptr);
        EXPECT_DOUBLE_EQ(close.x() + close.width() / 2, screen.width / 2);
    }
}

// Names the cases w320, w375 and w414. The cast to int matters because a floating-point width
// would print as 320.000000, and a test name may not contain a dot.
INSTANTIATE_TEST_SUITE_P(PhoneWidths, CreateMenuLayoutTest,
                         ::testing::Values(Size{320, 568}, Size{375, 667}, Size{414, 736}),
                         [](const ::testing::TestParamInfo<Size>& info) { return "w" + std::to_string(int(info.param.width)); });

}  // namespace
}  // namespace rh
