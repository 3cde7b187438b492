/*
 * Puts alerts, action sheets, progress HUDs, toasts and popovers on one shown screen, works them
 * through the test driver, and checks what is visible, where it lies and which callbacks run.
 * Callbacks append short strings to a vector in the fixture, so a comparison checks both the calls
 * and their order. Posted work is run with a turn, and timed behaviour is stepped through with
 * explicit advances. Positions are read only after a layout pass where the case depends on them.
 * Cases dismiss the alerts and sheets they show before they end, since the lists of visible ones
 * are reached through the classes, not through the fixture.
 */
#include <gtest/gtest.h>

#include <thread>

#include "UITestSupport.h"
#include "platform/ui/Dialogs.h"
#include "support/LayoutCheck.h"

namespace rh::test {
namespace {

class DialogTest : public UIKitTest {
public:
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    // Filled by the dialogs' callbacks in the order they run; comparing the whole vector also
    // proves that no extra callback ran.
    std::vector<std::string> events;
    void SetUp() override { show(vc_); }
};

TEST_F(DialogTest, AlertsStackAndTheNewestTakesTheTaps) {
    auto first = std::make_shared<AlertView>("Unsaved Changes", "Leave anyway?");
    first->addButton("No", [&] { events.push_back("no"); }, AlertButtonRole::Cancel);
    first->addButton("Yes", [&] { events.push_back("yes"); });
    first->show();
    auto second = std::make_shared<AlertView>("Hint", "");
    second->addButton("OK", [&] { events.push_back("ok"); }, AlertButtonRole::Cancel);
    // Runs after the button's own action: pressing OK must give "ok" first and then "dismissed 0",
    // where 0 is OK's index in this alert.
    second->didDismissWithButtonIndex = [&](AlertView&, size_t i) { events.push_back("dismissed " + std::to_string(i)); };
    second->show();
    EXPECT_EQ(AlertView::visibleAlerts().size(), 2u);
    EXPECT_EQ(first->cancelButtonIndex(), 0u);

    // The older alert's buttons are covered by the newer one.
    auto covered = driver_.pressAlertButton("Yes");
    EXPECT_FALSE(covered.ok());
    // The text search still finds the covered button, so the failed press is put down to the
    // tappability check, whose message must say that the button is covered.
    auto yes = driver_.findByText("Yes");
    ASSERT_TRUE(yes);
    auto check = driver_.checkTappable(*yes);
    EXPECT_FALSE(check.ok());
    EXPECT_NE(check.error().localizedDescription().find("is covered"), std::string::npos) << check.error().localizedDescription();

    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
    EXPECT_EQ(events, (std::vector<std::string>{"ok", "dismissed 0"}));
    // The same press that failed above succeeds once the newer alert is gone, which shows that the
    // older one stayed up and kept its action.
    ASSERT_TRUE(driver_.pressAlertButton("Yes").ok());
    EXPECT_EQ(events.back(), "yes");
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    EXPECT_FALSE(driver_.pressAlertButton("OK").ok()) << "no alert left";
}

TEST_F(DialogTest, ALoginAlertTakesAUserNameAndAHiddenPassword) {
    auto alert = std::make_shared<AlertView>("Login", "Enter your account");
    alert->setAlertViewStyle(AlertView::Style::LoginAndPasswordInput);
    alert->addButton("Cancel", {}, AlertButtonRole::Cancel);
    // The alert is captured by reference: a copy of the shared pointer inside its own button's
    // action could keep the alert alive through itself. The reference is good because the press
    // happens before this function returns.
    alert->addButton("Login", [&] {
        events.push_back(alert->textFieldAtIndex(0)->text() + "/" + alert->textFieldAtIndex(1)->text());
    });
    alert->show();
    ASSERT_TRUE(driver_.fillAlertField(0, "ana").ok());
    ASSERT_TRUE(driver_.fillAlertField(1, "s3cret").ok());
    EXPECT_TRUE(alert->textFieldAtIndex(1)->secureTextEntry);
    EXPECT_FALSE(alert->textFieldAtIndex(0)->secureTextEntry);
    // This style has two fields, so index 2 must be refused with an error and leave the two filled
    // texts as they are.
    EXPECT_FALSE(driver_.fillAlertField(2, "x").ok());
    // Buttons are numbered in the order they were added: Cancel is 0 and Login is 1.
    ASSERT_TRUE(driver_.pressAlertButtonAtIndex(1).ok());
    EXPECT_EQ(events, std::vector<std::string>{"ana/s3cret"});
}

TEST_F(DialogTest, AlertsAskedForFromAnyThreadShowOnTheMainThread) {
    // Joining first means the call has fully returned before the check below, so a missing alert
    // shows that the work was posted and not merely that the thread was slow.
    std::thread([] { AlertView::showOnMainThread("Oops", "Unknown Error", {"got it"}); }).join();
    EXPECT_FALSE(AlertView::topAlert()) << "posted, not shown from the other thread";
    runTurn();
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Oops");
    EXPECT_EQ(alert->buttonTitles(), std::vector<std::string>{"got it"});
    // The only button was given no role, yet the dump marks it as the cancel button.
    EXPECT_NE(driver_.dumpDialogs().find("alert \"Oops\" \"Unknown Error\" buttons=[got it (cancel)]"), std::string::npos)
        << driver_.dumpDialogs();
    ASSERT_TRUE(driver_.pressAlertButton("got it").ok());
    EXPECT_FALSE(AlertView::topAlert());
    // Called on the main thread, the alert is up at once, with no turn run in between. The empty
    // title list falls back to a single OK button.
    AlertView::showOnMainThread("Saved", "", {});
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"OK"});
    ASSERT_TRUE(driver_.pressAlertButton("OK").ok());
}

// An alert's texts get the lines they need (a long message is not cut at one line), and a sheet's
// title sits on the sheet's own panel right above its buttons, not on the screen below the dimming.
TEST_F(DialogTest, ALongMessageShowsWholeAndASheetsTitleSitsOnItsPanel) {
    const std::string message =
        "To make your klippets discoverable by people nearby, you can allow reelhop to access your location.";
    auto alert = std::make_shared<AlertView>("Location Access", message);
    alert->addButton("Later", [] {}, AlertButtonRole::Cancel);
    alert->addButton("Allow", [] {});
    alert->show();
    // The label's bounds mean nothing until layout has run, and the height check below reads them.
    window_->layoutIfNeeded();
    auto label = std::dynamic_pointer_cast<Label>(driver_.findByText(message));
    ASSERT_TRUE(label);
    // Asks for the height the whole text needs at the label's present width, with a height limit
    // too large to matter. The label must be at least that tall, give or take one point for
    // rounding.
    EXPECT_LE(label->sizeThatFits(Size{label->bounds().width(), 1e6}).height, label->bounds().height() + 1);
    EXPECT_EQ(layoutProblems(*window_), std::vector<std::string>{});
    ASSERT_TRUE(driver_.pressAlertButton("Later").ok());

    auto sheet = std::make_shared<ActionSheet>("use email account");
    sheet->addButtonWithTitle("sign up");
    sheet->setCancelButtonTitle("Cancel");
    sheet->showInView(*vc_->view());
    window_->layoutIfNeeded();
    auto title = std::dynamic_pointer_cast<Label>(driver_.findByText("use email account"));
    auto first = driver_.findByText("sign up");
    ASSERT_TRUE(title && first);
    ASSERT_TRUE(title->backgroundColor());
    // An almost opaque background of its own keeps the dimmed screen from showing through behind
    // the title.
    EXPECT_GT(title->backgroundColor()->alpha, 0.9);
    // Both frames are converted to window coordinates, as the title and the button may have
    // different superviews and could not be compared otherwise.
    const Rect titleFrame = title->convertRectToView(title->bounds(), nullptr);
    const Rect buttonFrame = first->convertRectToView(first->bounds(), nullptr);
    EXPECT_DOUBLE_EQ(titleFrame.maxY(), buttonFrame.y());
    EXPECT_DOUBLE_EQ(titleFrame.x(), buttonFrame.x());
    EXPECT_DOUBLE_EQ(titleFrame.width(), buttonFrame.width());
    ASSERT_TRUE(driver_.pressSheetButton("Cancel").ok());
}

TEST_F(DialogTest, SheetsReportTheChosenIndexAndTitle) {
    auto sheet = std::make_shared<ActionSheet>("Invite friends via");
    sheet->addButtonWithTitle("Mail");
    sheet->addButtonWithTitle("Message");
    sheet->addButtonWithTitle("Report abuse");
    sheet->setDestructiveButtonIndex(2);
    sheet->setCancelButtonTitle("Cancel");
    // Gets the button's index and title together; the cancel item is reported here too, as the
    // second sheet shows with "1 Cancel".
    sheet->handler = [&](ActionSheet&, size_t i, const std::string& title) {
        events.push_back(std::to_string(i) + " " + title);
    };
    sheet->showInView(*vc_->view());
    // The cancel title was set after three buttons, so it takes index 3.
    EXPECT_EQ(sheet->cancelButtonIndex(), 3u);
    EXPECT_EQ(sheet->buttonTitles(), (std::vector<std::string>{"Mail", "Message", "Report abuse", "Cancel"}));
    ASSERT_TRUE(driver_.pressSheetButton("Message").ok());
    EXPECT_EQ(events, std::vector<std::string>{"1 Message"});
    EXPECT_TRUE(ActionSheet::visibleSheets().empty());

    sheet = std::make_shared<ActionSheet>();
    sheet->addButtonWithTitle("Camera");
    sheet->setCancelButtonTitle("Cancel");
    sheet->handler = [&](ActionSheet&, size_t i, const std::string& title) { events.push_back(std::to_string(i) + " " + title); };
    sheet->showInView(*vc_->view());
    ASSERT_TRUE(driver_.pressSheetButtonAtIndex(1).ok());
    EXPECT_EQ(events.back(), "1 Cancel");
}

// A sheet's items stand 8 points in from the window's sides and bottom, the cancel item apart
// below the others; the destructive item reads in red and the cancel item in bold, wherever the
// destructive index is set.
TEST_F(DialogTest, ASheetsItemsStandInFromTheEdgesWithCancelApart) {
    auto sheet = std::make_shared<ActionSheet>();
    sheet->addButtonWithTitle("share");
    sheet->addButtonWithTitle("report abuse");
    sheet->setCancelButtonTitle("cancel");
    // Set after the cancel title on purpose: the index must still pick "report abuse", the second
    // item, and its red colour is checked below.
    sheet->setDestructiveButtonIndex(1);
    sheet->showInView(*vc_->view());
    window_->layoutIfNeeded();
    const Rect win = window_->bounds();
    // A missing text is recorded as a failure and yields an empty rectangle, because the fatal
    // ASSERT macros cannot be used in a function that returns a value.
    auto frameOf = [&](const std::string& text) {
        auto v = driver_.findByText(text);
        EXPECT_TRUE(v) << text;
        return v ? v->convertRectToView(v->bounds(), nullptr) : Rect();
    };
    const Rect share = frameOf("share"), report = frameOf("report abuse"), cancel = frameOf("cancel");
    for (const Rect& f : {share, report, cancel}) {
        EXPECT_DOUBLE_EQ(f.x(), win.x() + 8);
        EXPECT_DOUBLE_EQ(f.maxX(), win.maxX() - 8);
    }
    EXPECT_DOUBLE_EQ(cancel.maxY(), win.maxY() - 8);
    // Report's bottom lies one item height below share's bottom, which is what two items of equal
    // height give when they touch. The cancel item, by contrast, starts 8 points lower than report
    // ends.
    EXPECT_DOUBLE_EQ(report.maxY(), share.maxY() + share.height());
    EXPECT_DOUBLE_EQ(cancel.y(), report.maxY() + 8);
    EXPECT_EQ(layoutProblems(*window_), std::vector<std::string>{});

    // The text may be found on a label inside the button, so this climbs the superviews until it
    // meets a Button. A text that is not found skips the loop and gives null. The returned pointer
    // owns nothing and is good only while the sheet keeps its views.
    auto buttonOf = [&](const std::string& text) {
        auto v = driver_.findByText(text);
        for (View* p = v.get(); p; p = p->superview())
            if (auto* b = dynamic_cast<Button*>(p)) return b;
        // The cast gives this return the same type as the one in the loop, which the lambda's
        // deduced return type requires.
        return static_cast<Button*>(nullptr);
    };
    Button* destructive = buttonOf("report abuse");
    Button* plain = buttonOf("share");
    Button* cancelButton = buttonOf("cancel");
    ASSERT_TRUE(destructive && plain && cancelButton);
    ASSERT_TRUE(destructive->titleColorForState(ControlStates::Normal));
    EXPECT_GT(destructive->titleColorForState(ControlStates::Normal)->red, 0.9);
    EXPECT_LT(destructive->titleColorForState(ControlStates::Normal)->green, 0.4);
    EXPECT_NE(plain->titleColorForState(ControlStates::Normal), destructive->titleColorForState(ControlStates::Normal));
    // Bold is told by the font's name, so the cancel item's font must differ from that of a plain
    // item.
    EXPECT_NE(cancelButton->titleLabel()->font().name, plain->titleLabel()->font().name);
    ASSERT_TRUE(driver_.pressSheetButton("cancel").ok());
}

TEST_F(DialogTest, HudGraceTimeMinimumShowTimeAndHides) {
    View& host = *vc_->view();
    struct Case {
        std::string name;
        double grace, minShow;
        double hideAt;           // seconds after show
        bool seen;               // shown to the user at some point
        double expectGoneAfter;  // seconds after show when it is gone
    };
    std::vector<Case> cases = {
        {"hidden within its grace time: never seen", 0.5, 0, 0.2, false, 0.2},
        {"past the grace time", 0.5, 0, 0.8, true, 0.8},
        {"minimum show time holds it", 0, 1.0, 0.2, true, 1.0},
        {"hidden after the minimum", 0, 1.0, 1.5, true, 1.5},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto hud = std::make_shared<ProgressHUD>(host);
        hud->graceTime = c.grace;
        hud->minShowTime = c.minShow;
        // Lets the checks below use the superview as the sign that the HUD is gone.
        hud->removeFromSuperViewOnHide = true;
        bool seen = false;
        int completions = 0;
        hud->completionBlock = [&] { ++completions; };
        host.addSubview(hud);
        hud->show(false);
        double t = 0;
        // Samples visibility every 0.1 seconds up to the hide. The small slack absorbs rounding:
        // eight additions of 0.1 give slightly less than 0.8, which would otherwise cause a ninth
        // step.
        for (; t < c.hideAt - 1e-9; t += 0.1) {
            seen |= hud->isShownToUser();
            advance(0.1);
        }
        seen |= hud->isShownToUser();
        hud->hide(false);
        EXPECT_EQ(seen, c.seen);
        // Stops 0.05 seconds short of the expected end. With a minimum of 1.0 and a hide at 0.2
        // this advances 0.75, to 0.95, where the HUD must still be there; the next 0.1 passes the
        // end. The other cases end at the hide itself, so the wait is clamped to zero.
        advance(c.expectGoneAfter - c.hideAt - 0.05 > 0 ? c.expectGoneAfter - c.hideAt - 0.05 : 0);
        if (c.expectGoneAfter > c.hideAt) {
            EXPECT_TRUE(hud->superview()) << "still held by its minimum show time";
        }
        advance(0.1);
        EXPECT_FALSE(hud->superview());
        // Exactly one completion, even when the HUD was never seen or its hide was held back.
        EXPECT_EQ(completions, 1);
        EXPECT_EQ(ProgressHUD::HUDForView(host), nullptr);
    }
}

TEST_F(DialogTest, HudsHideAfterADelayAndAllAtOnce) {
    View& host = *vc_->view();
    auto hud = ProgressHUD::showHUDAddedTo(host, true);
    hud->mode = ProgressHUD::Mode::AnnularDeterminate;
    hud->labelText = "Exporting...";
    hud->setProgress(0.5f);
    EXPECT_EQ(driver_.hudOn(host), hud);
    EXPECT_NE(driver_.dumpDialogs().find("hud annular \"Exporting...\" progress=0.5 shown"), std::string::npos)
        << driver_.dumpDialogs();
    hud->hide(true, 1.5);
    advance(1.4);
    EXPECT_TRUE(hud->isShownToUser());
    // Reaches the 1.5 second delay. The HUD stops counting as shown when the fade begins but stays
    // in the tree until the fade is over.
    advance(0.1);
    EXPECT_FALSE(hud->isShownToUser());
    advance(ProgressHUD::kAnimationDuration);
    EXPECT_FALSE(hud->superview()) << "gone once the fade ended";

    auto a = ProgressHUD::showHUDAddedTo(host, false);
    auto b = ProgressHUD::showHUDAddedTo(host, false);
    // With two HUDs on one view the lookup gives the one added last.
    EXPECT_EQ(ProgressHUD::HUDForView(host), b);
    EXPECT_EQ(ProgressHUD::hideAllHUDsForView(host, false), 2u);
    EXPECT_FALSE(a->superview());
    EXPECT_FALSE(b->superview());

    // The overlay of the upload and download helpers: over the top-most screen, gone when hidden.
    auto overlay = ProgressHUD::makeOverTopScreen();
    ASSERT_TRUE(overlay);
    EXPECT_EQ(overlay->superview(), &host);
    overlay->show(false);
    overlay->setProgress(0.25f);
    EXPECT_TRUE(overlay->isShownToUser());
    EXPECT_EQ(driver_.hudOn(host)->progress(), 0.25f);
    overlay->hide(false);
    EXPECT_FALSE(overlay->isShownToUser());
    // The overlay stops being shown at once; its removal from the superview is checked after a
    // turn has run.
    runTurn();
    EXPECT_FALSE(overlay->superview());
}

TEST_F(DialogTest, ToastsShowForTheirDuration) {
    Toast::makeToast(*vc_->view(), "instagram is not installed", 2.0);
    Toast::makeToast(*vc_->view(), "Invited", 1.0);
    EXPECT_EQ(driver_.toastTexts(), (std::vector<std::string>{"instagram is not installed", "Invited"}));
    auto toast = Toast::toastsInView(*vc_->view()).front();
    EXPECT_EQ(toast->center(), vc_->view()->center()) << "centred";
    // Both toasts started together and each runs on its own duration, so the later but shorter one
    // goes first.
    advance(1.0);
    EXPECT_EQ(driver_.toastTexts(), std::vector<std::string>{"instagram is not installed"});
    advance(1.0);
    EXPECT_TRUE(driver_.toastTexts().empty());
}

TEST_F(DialogTest, APopoverLetsPassthroughViewsWorkAndATapOutsideDismissesIt) {
    auto source = std::make_shared<Button>(Rect(200, 100, 60, 44));
    source->setTitle("More", ControlStates::Normal);
    auto passthrough = std::make_shared<Button>(Rect(10, 500, 100, 44));
    passthrough->setTitle("Pass", ControlStates::Normal);
    int passTaps = 0;
    passthrough->addAction("pass:", [&](Control&) { ++passTaps; }, ControlEvent::TouchUpInside);
    vc_->view()->addSubview(source);
    vc_->view()->addSubview(passthrough);

    auto content = std::make_shared<ViewController>();
    content->view()->setFrame(Rect(0, 0, 150, 200));
    auto popover = std::make_shared<PopoverController>(content, Size{150, 200});
    popover->passthroughViews.push_back(passthrough);
    popover->didDismiss = [&](PopoverController&) { events.push_back("dismissed"); };
    // The rectangle is in the source view's own coordinates, hence its bounds and not its frame.
    popover->presentFromRect(source->bounds(), *source);
    ASSERT_TRUE(popover->isVisible());
    EXPECT_EQ(popover->backgroundView()->arrowDirection(), PopoverArrowUp);
    // The source starts at y 100 and is 44 high, so its bottom edge is at 144.
    EXPECT_EQ(popover->popoverFrame().y(), 144) << "hangs below the source";
    // The arrow's offset is measured from the popover's middle; added to it, the sum must be the
    // source's middle, 200 + 60 / 2 = 230, even if the popover itself is not centred there.
    EXPECT_EQ(popover->popoverFrame().midX() + popover->backgroundView()->arrowOffset(), 230) << "arrow at the source";

    ASSERT_TRUE(driver_.tap(*passthrough).ok());
    EXPECT_EQ(passTaps, 1);
    EXPECT_TRUE(popover->isVisible()) << "a passthrough tap keeps it";
    ASSERT_TRUE(driver_.tapAt({popover->popoverFrame().x() + 20, popover->popoverFrame().y() + 30}).ok());
    EXPECT_TRUE(popover->isVisible()) << "a tap inside keeps it";
    // A point outside both the popover and the passthrough button, which starts at y 500. Only
    // this tap may dismiss, so the vector below holds a single entry.
    ASSERT_TRUE(driver_.tapAt({20, 300}).ok());
    EXPECT_FALSE(popover->isVisible());
    EXPECT_EQ(events, std::vector<std::string>{"dismissed"});
}

}  // namespace
}  // namespace rh::test
