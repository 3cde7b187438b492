// The share sheet: its two scenes in place of the capture layer's stand-in, loading (bar, the
// decoration on short screens, the Snapchat-or-Vine slot by "dis-snap"), every target's event and
// share type through taps, the link-or-file and friends-or-moments sheets, "more", the link field
// and closing over a creation flow or on its own; its look in both scenes.
#include "ShareTestSupport.h"
#include "capture/CaptureScenes.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Widgets.h"
#include "sharing/RHShareViewController.h"
#include "shell/RHNavigationController.h"
#include "support/ScreenSnapshot.h"

namespace rh::test {
namespace {

// Each test drives a share sheet through taps and reads the result from three places: the
// analytics records, the share utility's shareType, and the recorded hand-offs. The helpers keep
// the sheet on screen in sheet_ and nav_, so tests that open several sheets dismiss nav_ before
// opening the next one.
class ShareSheetTest : public ShareTestBase {
protected:
    void SetUp() override {
        ShareTestBase::SetUp();
        AppConfiguration::shared().set("webBaseURL", "https://www.reelhop.test");
        AnalyticsKit::resetForTesting();
        RHShareViewController::registerScenes();
        // Every video target lands in a recorded hand-off instead of the network's app.
        auto note = [this](RHShareUtil& u) { handedOff_.push_back(u.shareType); };
        // The completion argument is dropped and never called, so anything a share would do after
        // its hand-off does not run in these tests. Only the share type is kept.
        auto withCompletion = [note](RHShareUtil& u, std::function<void()>) { note(u); };
        RHShareUtil::setVideoHandoffs({withCompletion, withCompletion, withCompletion, note, note});
    }
    // The sheet and its navigation controller are released before the base fixture is torn down.
    // The region code is static state, so it is put back to US for whichever test runs next.
    void TearDown() override {
        sheet_.reset();
        nav_.reset();
        ShareTestBase::TearDown();
        Device::setRegionCode("US");
    }

    // Builds one of the two scenes, hands it the klippet and presents it from root_ inside a
    // navigation controller. Device size and remote settings must be in place before this call,
    // because the sheet takes them into account while loading.
    std::shared_ptr<RHShareViewController> open(std::shared_ptr<Klippet> k, bool china = false) {
        sheet_ = std::dynamic_pointer_cast<RHShareViewController>(Storyboard::instantiateViewControllerWithIdentifier(
            "Main", china ? RHShareViewController::kChinaSceneIdentifier : RHShareViewController::kSceneIdentifier));
        EXPECT_TRUE(sheet_);
        // ASSERT macros need a void function, so a failed cast is reported by the EXPECT above and
        // the caller gets nullptr instead of a crash on the next line.
        if (!sheet_) return nullptr;
        // The klippet is set before presentation so that it is already there when the view loads,
        // for example to fill the link field.
        sheet_->setShareKlippet(std::move(k));
        nav_ = NavigationController::withRootViewController(sheet_);
        root_->presentViewController(nav_, true);
        driver_.advance(1);
        return sheet_;
    }
    // Taps a button by name and lets the interface settle, so a sheet opened by the tap can be
    // read right after. A failed ASSERT here leaves only this helper; the calling test goes on
    // with its own checks.
    void tap(const std::string& name) {
        auto button = sheet_->buttonNamed(name);
        ASSERT_TRUE(button) << name;
        ASSERT_TRUE(driver_.tap(*button).ok()) << name;
        driver_.settle();
    }
    // Returns the labels of the social_share events in the order they were recorded. An event
    // without a label appears as an empty string, so it still breaks an exact comparison instead
    // of going unnoticed.
    static std::vector<std::string> events() {
        std::vector<std::string> labels;
        for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event))
            if (r.name == "social_share") labels.push_back(r.label.value_or(""));
        return labels;
    }
    // Reads the last visible sheet, and gives an empty list when none is up, so a missing sheet
    // shows as a failed comparison.
    static std::vector<std::string> sheetRows() {
        auto sheets = ActionSheet::visibleSheets();
        return sheets.empty() ? std::vector<std::string>{} : sheets.back()->buttonTitles();
    }
    // Clears what one step left behind, both records and open alerts or sheets, so that the next
    // step can compare complete lists instead of differences.
    void resetRecords() {
        AnalyticsKit::resetForTesting();
        handedOff_.clear();
        dismissAlerts();
        for (const auto& sheet : ActionSheet::visibleSheets()) sheet->dismissWithClickedButtonIndex(0);
        driver_.settle();
    }

    std::shared_ptr<RHShareViewController> sheet_;
    std::shared_ptr<NavigationController> nav_;
    // Share types in the order the hand-offs were called; two entries after one tap would mean
    // that two actions fired.
    std::vector<int32_t> handedOff_;
};

TEST_F(ShareSheetTest, BothScenesAreTheSheetAndTheCaptureStandInStaysOut) {
    RHSharePlaceholderViewController::registerScenes();
    for (bool china : {false, true}) {
        auto screen = std::dynamic_pointer_cast<RHShareViewController>(Storyboard::instantiateViewControllerWithIdentifier(
            "Main", china ? "shareVC_CN" : "shareVC"));
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->isChinaScene(), china);
        // What the preview's publish pipeline and the feed hand over.
        auto k = klippet({.id = 7});
        // The klippet goes in through the interface, not the concrete class. The reference cast
        // throws if the screen does not implement RHShareScreenInput, which fails the test.
        dynamic_cast<RHShareScreenInput&>(*screen).setShareKlippet(k);
        EXPECT_EQ(screen->klippet, k);
    }
}

TEST_F(ShareSheetTest, LoadingHidesTheBarAndTheDecorationOnlyOnShortScreens) {
    struct Case {
        Size screen;
        bool decorationHidden;
    };
    // The cut-off lies between heights 480 and 568: 320 x 480 hides the decoration, while 320 x
    // 568 and 375 x 667 keep it.
    for (const Case& c : {Case{{320, 480}, true}, Case{{320, 568}, false}, Case{{375, 667}, false}}) {
        SCOPED_TRACE(std::to_string(int(c.screen.width)) + " x " + std::to_string(int(c.screen.height)));
        Device::setScreen(c.screen, 2);
        auto s = open(klippet({.id = 7}));
        ASSERT_TRUE(s);
        EXPECT_TRUE(nav_->isNavigationBarHidden());
        auto horn = s->handhornView.lock();
        ASSERT_TRUE(horn);
        EXPECT_EQ(horn->isHidden(), c.decorationHidden);
        // The image is expected even when the view is hidden, so hiding must not be done by
        // leaving the image out.
        EXPECT_TRUE(horn->image());
        nav_->dismissViewControllerAnimated(false);
        driver_.settle();
    }
}

TEST_F(ShareSheetTest, TheSnapchatOrVineSlotFollowsTheRemoteSettingWithOneActionPerTap) {
    struct Case {
        const char* setting;  // nullptr: never set
        bool vine;
    };
    // With no setting at all the slot shows Vine, the same as with dis-snap true; only an explicit
    // false brings up Snapchat. The reset at the end of each pass keeps one case's setting out of
    // the next.
    for (const Case& c : {Case{nullptr, true}, Case{R"({"dis-snap": true})", true}, Case{R"({"dis-snap": false})", false}}) {
        SCOPED_TRACE(c.setting ? c.setting : "unset");
        if (c.setting) settings(c.setting);
        auto s = open(klippet({.id = 7}));
        ASSERT_TRUE(s);
        EXPECT_EQ(s->isSnapchatDisabled, c.vine);
        auto label = s->snapchatLabel.lock();
        auto button = s->snapchatButton.lock();
        ASSERT_TRUE(label && button);
        EXPECT_EQ(label->text(), c.vine ? "vine" : "snapchat");
        EXPECT_EQ(button->imageForState(ControlStates::Normal), imageNamed(c.vine ? "vine_share" : "snapchat_share"));
        // The comparison above would also hold if both images were null, so this makes sure that
        // one was really found.
        EXPECT_TRUE(button->imageForState(ControlStates::Normal));
        EXPECT_EQ(button->actionsForControlEvent(ControlEvent::TouchUpInside),
                  std::vector<std::string>{c.vine ? "handleVine:" : "handleSnapchat:"});
        ASSERT_TRUE(driver_.tap(*button).ok());
        // One tap gives exactly one hand-off: 14 when the slot shows Vine, 15 when it shows
        // Snapchat.
        EXPECT_EQ(handedOff_, std::vector<int32_t>{c.vine ? 14 : 15});
        EXPECT_EQ(events(), std::vector<std::string>{c.vine ? "Vine" : "Snapchat"});
        // Turning the slot over and back still leaves one action.
        s->hideSnapchat(!c.vine);
        // Each call switches the button to the other target. If the old action were not removed,
        // the button would end up with several and one tap would share more than once.
        s->hideSnapchat(c.vine);
        EXPECT_EQ(button->actionsForControlEvent(ControlEvent::TouchUpInside).size(), 1u);
        // "more": Vine only while the slot shows Snapchat.
        resetRecords();
        tap("more");
        // With Snapchat in the slot, Vine moves to the top of this sheet, so it stays reachable.
        // With Vine in the slot, listing it here would offer it twice.
        const std::vector<std::string> expected =
            c.vine ? std::vector<std::string>{"line", "copy link", "cancel"}
                   : std::vector<std::string>{"vine", "line", "copy link", "cancel"};
        EXPECT_EQ(sheetRows(), expected);
        ASSERT_EQ(ActionSheet::visibleSheets().back()->title(), std::optional<std::string>("share klippet via"));
        if (!c.vine) {
            ASSERT_TRUE(driver_.pressSheetButton("vine").ok());
            // Vine chosen from the sheet must end in the same hand-off, type 14, and the same
            // event as Vine tapped in the slot.
            EXPECT_EQ(handedOff_, std::vector<int32_t>{14});
            EXPECT_EQ(events(), std::vector<std::string>{"Vine"});
        } else {
            ASSERT_TRUE(driver_.pressSheetButton("copy link").ok());
            EXPECT_EQ(util()->shareType, RHShareTypeCopyLink);
            EXPECT_EQ(events(), std::vector<std::string>{"CopyLink"});
            EXPECT_EQ(Pasteboard::generalPasteboard().string(),
                      std::optional<std::string>("https://www.reelhop.test/v/b7.html"));
        }
        resetRecords();
        nav_->dismissViewControllerAnimated(false);
        driver_.settle();
        RHConfigParametersViewModel::resetForTesting();
    }
}

TEST_F(ShareSheetTest, EachButtonLogsItsEventAndSharesFromTheSheet) {
    install({"instagram", "weixin", "whatsapp", "line", "sinaweibo", "mqq"});
    struct Case {
        bool china;
        const char* button;
        const char* event;
        int32_t type;
    };
    // The types are written as plain numbers, so renumbering an enum value fails here. Instagram
    // and email appear for both scenes and must give the same event and type in each.
    const Case cases[] = {
        {false, "facebook", "Facebook", 0},        {false, "messenger", "Facebook Messenger", 16},
        {false, "instagram", "Instagram", 2},      {false, "twitter", "Twitter", 1},
        {false, "email", "Email", 7},              {true, "weibo", "Weibo", 5},
        {true, "qq", "QQ", 6},                     {true, "instagram", "Instagram", 2},
        {true, "email", "Email", 7},
    };
    auto k = klippet({.id = 7});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.china ? "CN " : "") + c.button);
        open(k, c.china);
        tap(c.button);
        // The whole list is compared, so a tap that logs a second event fails as well.
        EXPECT_EQ(events(), std::vector<std::string>{c.event});
        EXPECT_EQ(util()->shareType, c.type);
        // A new sheet is opened for each case, so the share utility must point at the current one
        // and not at a sheet from an earlier pass.
        EXPECT_EQ(util()->vc.lock(), sheet_);
        EXPECT_EQ(util()->klippet, k);
        resetRecords();
        nav_->dismissViewControllerAnimated(false);
        driver_.settle();
    }
    // LINE from "more".
    open(k);
    tap("more");
    ASSERT_TRUE(driver_.pressSheetButton("line").ok());
    EXPECT_EQ(events(), std::vector<std::string>{"Line"});
    EXPECT_EQ(util()->shareType, RHShareTypeLine);
}

TEST_F(ShareSheetTest, LinkOrFileAndFriendsOrMomentsAreAskedFirst) {
    install({"weixin", "whatsapp"});
    // The kit is scripted to answer with success on the calling thread, so these shares finish
    // without waiting for another thread.
    for (int platform : {22, 23, 43})
        SharingKit::shared().setShareScript(platform, SharingShareScript{SharingState::Success, {}, {}, KitAnswerThread::Caller});
    auto k = klippet({.id = 7});
    // The file row's title contains the klippet's size and is only known at run time. That is why
    // a null row in the table below stands for this title.
    const std::string file = "file (" + k->fileSize() + ")";
    struct Case {
        bool china;
        const char* button;
        std::vector<std::string> rows;
        const char* row;
        std::vector<std::string> events;
        int32_t type;
    };
    // In the second case, the tap on whatsapp logs "Whatsapp", and choosing the file row adds
    // "Whatsapp_file" and sets type 12. The wechat cases log a single event, named after the
    // chosen row.
    const Case cases[] = {
        {false, "whatsapp", {"link", file, "cancel"}, "link", {"Whatsapp", "Whatsapp_link"}, 11},
        {false, "whatsapp", {"link", file, "cancel"}, nullptr, {"Whatsapp", "Whatsapp_file"}, 12},
        {false, "sms", {"link", file, "cancel"}, "link", {"SMS", "SMS_link"}, 9},
        {false, "sms", {"link", file, "cancel"}, nullptr, {"SMS", "SMS_file"}, 10},
        {true, "wechat", {"wechat friends", "wechat circle", "cancel"}, "wechat friends", {"Wechat session"}, 4},
        {true, "wechat", {"wechat friends", "wechat circle", "cancel"}, "wechat circle", {"Wechat timeline"}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.button) + " " + (c.row ? c.row : "file"));
        open(k, c.china);
        // No case uses -1, so finding it unchanged after the tap proves that opening the sheet
        // alone starts no share.
        util()->shareType = -1;
        tap(c.button);
        EXPECT_EQ(sheetRows(), c.rows);
        EXPECT_EQ(ActionSheet::visibleSheets().back()->title(), std::optional<std::string>("send klippet as"));
        EXPECT_EQ(util()->shareType, -1) << "nothing shared before the choice";
        ASSERT_TRUE(driver_.pressSheetButton(c.row ? c.row : file).ok());
        EXPECT_EQ(events(), c.events);
        EXPECT_EQ(util()->shareType, c.type);
        // Let the share end before the next tap: the kit's toast, the copy's menu or toast.
        if (c.type == 12) {
            // The file share gets its document controller some time after the row is pressed, so
            // the test waits for it and then releases it before the next tap.
            ASSERT_TRUE(waitUntil([&] { return util()->docController != nullptr; }));
            util()->docController.reset();
        } else if (c.type == 10) {
            ASSERT_TRUE(waitUntil([&] { return !toasts().empty(); }));
        }
        driver_.advance(2);
        resetRecords();
        // The cancel row does nothing.
        util()->shareType = -1;
        tap(c.button);
        ASSERT_TRUE(driver_.pressSheetButton("cancel").ok());
        EXPECT_EQ(util()->shareType, -1);
        // whatsapp and sms log their platform event on the tap itself, so one event remains after
        // cancel. wechat logs only once a row is chosen, so cancel leaves none. In this table the
        // China cases are exactly the wechat ones.
        EXPECT_EQ(events().size(), c.china ? 0u : 1u);
        resetRecords();
        nav_->dismissViewControllerAnimated(false);
        driver_.settle();
    }
}

TEST_F(ShareSheetTest, TheLinkFieldHoldsTheLinkAndPutsItsTextOnThePasteboard) {
    auto s = open(klippet());
    // A klippet made without an id leaves the field empty, with no half-built address.
    EXPECT_EQ(s->linkField()->text(), "");
    nav_->dismissViewControllerAnimated(false);
    driver_.settle();
    s = open(klippet({.id = 7}));
    EXPECT_EQ(s->linkField()->text(), "https://www.reelhop.test/v/b7.html");
    ASSERT_TRUE(driver_.tap(*s->linkField()).ok());
    // The typed text is added to the link, so the pasteboard check can tell the field's current
    // text from the klippet's original link.
    ASSERT_TRUE(driver_.type(" x").ok());
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_EQ(Pasteboard::generalPasteboard().string(),
              std::optional<std::string>("https://www.reelhop.test/v/b7.html x"));
    // The pasteboard is emptied first, so "other" can only come from the direct call that ends
    // editing.
    Pasteboard::resetForTesting();
    s->linkField()->setText("other");
    s->textFieldDidEndEditing(*s->linkField());
    EXPECT_EQ(Pasteboard::generalPasteboard().string(), std::optional<std::string>("other"));
    EXPECT_EQ(s->textFieldShouldReturn(*s->linkField()), std::optional<bool>(true));
}

TEST_F(ShareSheetTest, CancelOverACreationFlowEndingInThePreviewClosesTheFlowElseOnlyTheSheet) {
    // Over the flow: the sheet presented by the creation flow whose top is the preview.
    registerCaptureScenes();
    auto preview = std::dynamic_pointer_cast<RHCaptureResultPreviewViewController>(
        Storyboard::instantiateViewControllerWithIdentifier("Main", RHCaptureResultPreviewViewController::kSceneIdentifier));
    ASSERT_TRUE(preview);
    // The presentation chain is root_, then this flow with the preview on top, then nav_ holding
    // the sheet. Cancel has to clear the chain from root_ down.
    auto flow = RHNavigationController::withRoot(preview);
    flow->setKlippet(klippet());
    root_->presentViewController(flow, false);
    driver_.advance(1);
    sheet_ = std::dynamic_pointer_cast<RHShareViewController>(Storyboard::instantiateViewControllerWithIdentifier("Main", "shareVC"));
    ASSERT_TRUE(sheet_);
    sheet_->setShareKlippet(klippet({.id = 7}));
    nav_ = NavigationController::withRootViewController(sheet_);
    flow->presentViewController(nav_, false);
    driver_.advance(1);
    ASSERT_TRUE(driver_.tap(*sheet_->cancelButton()).ok());
    driver_.advance(1);
    EXPECT_FALSE(root_->presentedViewController()) << "the flow and the sheet closed together";

    // Over any other screen: only the sheet.
    auto other = RHNavigationController::withRoot(ViewController::make());
    root_->presentViewController(other, false);
    driver_.advance(1);
    sheet_ = std::dynamic_pointer_cast<RHShareViewController>(Storyboard::instantiateViewControllerWithIdentifier("Main", "shareVC"));
    ASSERT_TRUE(sheet_);
    nav_ = NavigationController::withRootViewController(sheet_);
    other->presentViewController(nav_, false);
    driver_.advance(1);
    ASSERT_TRUE(driver_.tap(*sheet_->cancelButton()).ok());
    driver_.advance(1);
    EXPECT_EQ(root_->presentedViewController(), other.get());
    EXPECT_FALSE(other->presentedViewController());
    // root_ must be free again before open() presents the next sheet from it.
    other->dismissViewControllerAnimated(false);
    driver_.advance(1);
    // From the feed: the sheet alone over a plain screen.
    open(klippet({.id = 7}));
    ASSERT_TRUE(driver_.tap(*sheet_->cancelButton()).ok());
    driver_.advance(1);
    // Here root_ presented the sheet's own navigation controller, so closing only the sheet
    // already leaves root_ with nothing presented.
    EXPECT_FALSE(root_->presentedViewController());
}

TEST_F(ShareSheetTest, BothScenesLookAsKept) {
    // Between them the pictures cover both states of the slot setting. It is set before each open
    // because the slot is chosen while the sheet loads.
    settings(R"({"dis-snap": false})");
    open(klippet({.id = 7}));
    expectScreenSnapshot("tests/sharing/snapshots/share_sheet.png");
    nav_->dismissViewControllerAnimated(false);
    driver_.settle();
    settings(R"({"dis-snap": true})");
    // The China scene is opened with a klippet that has no id, so its picture has an empty link
    // field.
    open(klippet(), true);
    expectScreenSnapshot("tests/sharing/snapshots/share_sheet_cn.png");
    nav_->dismissViewControllerAnimated(false);
    driver_.settle();
    // A short screen: no decoration, everything moved up.
    Device::setScreen(Size{320, 480}, 2);
    // The window is resized along with the device, so that the layout and the picture both use 320
    // x 480.
    window_->setFrame(Rect(0, 0, 320, 480));
    open(klippet({.id = 7}));
    expectScreenSnapshot("tests/sharing/snapshots/share_sheet_short.png");
}

}  // namespace
}  // namespace rh::test
