// The kit's entries are the main thread's: off it, debug and test builds stop at once with the
// place of the call.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "UITestSupport.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/StackView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

// Joins before returning, so what a lambda captures by reference outlives its use on the worker.
// `fn` must not throw: an exception leaving a thread ends the process instead of reaching the
// test.
void onAnotherThread(const std::function<void()>& fn) { std::thread(fn).join(); }

TEST(UIThreadCheckDeathTest, KitEntriesStopOffTheMainThread) {
#ifdef NDEBUG
    // GTEST_SKIP returns from the test body. Without it the calls below would simply return, and
    // each EXPECT_DEATH would fail for want of a death.
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    // This style starts the test program afresh for each EXPECT_DEATH and runs this test again up
    // to that statement, so the setup below is repeated on the child's own main thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    (void)RunLoop::main();
    // Built on the main thread, so that in the calls using these objects only the entry itself
    // runs on the worker.
    auto parent = std::make_shared<View>();
    auto child = std::make_shared<View>();
    auto controller = std::make_shared<ViewController>();
    auto window = std::make_shared<Window>();
    // A pattern searched for anywhere in the dying process's error output, so text around it may
    // vary.
    const char* stop = "called off the main thread";
    // The death happens in a child process. The objects here stay untouched, which lets the same
    // `child` be added for real at the end.
    EXPECT_DEATH(onAnotherThread([&] { parent->addSubview(child); }), stop);
    EXPECT_DEATH(onAnotherThread([&] { parent->setNeedsLayout(); }), stop);
    EXPECT_DEATH(onAnotherThread([&] { (void)controller->view(); }), stop);
    EXPECT_DEATH(onAnotherThread([&] { window->setRootViewController(controller); }), stop);
    EXPECT_DEATH(onAnotherThread([&] {
                     // The root controller is constructed on the worker too, so a stop in its
                     // constructor would also match.
                     auto nav = NavigationController::withRootViewController(std::make_shared<ViewController>());
                 }),
                 stop);
    EXPECT_DEATH(onAnotherThread([&] { std::make_shared<AlertView>("t", "m")->show(); }), stop);
    // The same calls on the main thread are fine.
    parent->addSubview(child);
    (void)controller->view();
    // Nothing is asserted for these calls: a stop here would end the test program itself.
    window->setRootViewController(controller);
}

// The rest of the kit's entries: lists, scrolling, controls, labels, text inputs, gestures, images,
// scenes, animations, stacks and the composers.
TEST(UIThreadCheckDeathTest, ListsControlsTextAndScenesStopOffTheMainThread) {
#ifdef NDEBUG
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    (void)RunLoop::main();
    auto table = std::make_shared<TableView>(Rect(0, 0, 100, 100));
    auto label = std::make_shared<Label>();
    auto button = std::make_shared<Button>();
    auto field = std::make_shared<TextField>();
    auto image = std::make_shared<ImageView>(Rect(0, 0, 10, 10));
    auto stack = std::make_shared<StackView>();
    auto tap = std::make_shared<TapGestureRecognizer>();
    auto mail = std::make_shared<MailComposeViewController>();
    // Building the table calls no entry; each lambda runs only when the loop hands it to a worker.
    const std::pair<const char*, std::function<void()>> entries[] = {
        {"scroll", [&] { table->setContentOffset({0, 10}, false); }},
        {"reload", [&] { table->reloadData(); }},
        {"label", [&] { label->setText("x"); }},
        {"button", [&] { button->setTitle("x", ControlStates::Normal); }},
        {"field", [&] { field->setText("x"); }},
        {"image", [&] { image->setImage(nullptr); }},
        {"stack", [&] { stack->addArrangedSubview(std::make_shared<View>()); }},
        {"gesture", [&] { tap->setEnabled(false); }},
        {"scene", [&] { (void)Storyboard::instantiateViewControllerWithIdentifier("Nowhere", "none"); }},
        {"animation", [&] { View::animateWithDuration(0.1, [] {}); }},
        {"mail", [&] { mail->setSubject("x"); }},
    };
    // A child process repeats this loop but passes over the other death checks: the one started
    // for "label", the third entry, skips "scroll" and "reload".
    for (const auto& [name, entry] : entries) {
        // All entries share one EXPECT_DEATH line, so the name is what tells a failure's entry.
        SCOPED_TRACE(name);
        EXPECT_DEATH(onAnotherThread(entry), "called off the main thread");
    }
    // On the main thread they are fine.
    label->setText("x");
    table->reloadData();
    View::animateWithDuration(0.1, [] {});
}

}  // namespace
}  // namespace rh::test
