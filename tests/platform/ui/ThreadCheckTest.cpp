// The kit's entries are the main thread's: off it, debug and test builds stop at once with the
// place of the call.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "UITestSupport.h"
#include "platform/ui/Dialogs.h"

namespace rh::test {
namespace {

void onAnotherThread(const std::function<void()>& fn) { std::thread(fn).join(); }

TEST(UIThreadCheckDeathTest, KitEntriesStopOffTheMainThread) {
#ifdef NDEBUG
    GTEST_SKIP() << "the checks are compiled out of release builds";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    (void)RunLoop::main();
    auto parent = std::make_shared<View>();
    auto child = std::make_shared<View>();
    auto controller = std::make_shared<ViewController>();
    auto window = std::make_shared<Window>();
    const char* stop = "called off the main thread";
    EXPECT_DEATH(onAnotherThread([&] { parent->addSubview(child); }), stop);
    EXPECT_DEATH(onAnotherThread([&] { parent->setNeedsLayout(); }), stop);
    EXPECT_DEATH(onAnotherThread([&] { (void)controller->view(); }), stop);
    EXPECT_DEATH(onAnotherThread([&] { window->setRootViewController(controller); }), stop);
    EXPECT_DEATH(onAnotherThread([&] {
                     auto nav = NavigationController::withRootViewController(std::make_shared<ViewController>());
                 }),
                 stop);
    EXPECT_DEATH(onAnotherThread([&] { std::make_shared<AlertView>("t", "m")->show(); }), stop);
    // The same calls on the main thread are fine.
    parent->addSubview(child);
    (void)controller->view();
    window->setRootViewController(controller);
}

}  // namespace
}  // namespace rh::test
