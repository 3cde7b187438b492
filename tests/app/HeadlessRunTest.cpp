// A headless run as ./scripts/run starts it, against a service that cannot be reached: the launch
// steps, the launch screen and the onboarding are logged, the sign-in skip leads to the tab bar,
// and the run ends with status 0 once idle.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AppShellTestSupport.h"
#include "AppShellWiring.h"
#include "AppStartup.h"
#include "../services/ServicesTestSupport.h"
#include "platform/foundation/Application.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/UITestDriver.h"
#include "shell/RHShellNeighbours.h"

namespace rh::test {
namespace {

// A fresh world for one headless run on the app's real clock; every host points where nothing
// listens, so every fetch fails quietly.
void prepareHeadlessWorld() {
    resetServices();
    resetDelegateWorld();
    RHShellNeighbours::resetForTesting();
    RunLoop::resetMainForTesting(false);
    auto& config = AppConfiguration::shared();
    config.set("serviceDomain", "localhost");
    for (const char* key : {"apiBaseURL", "musicBaseURL", "opsBaseURL", "messagingBaseURL", "webBaseURL"})
        config.set(key, "https://127.0.0.1:1");
    AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(8000 * kMiB), Result<uint64_t>(64000 * kMiB));
}

// The lines logged while it lives. The app's threads log too, at once, and a call may still be
// under way when the sink is removed: the lines are kept under a lock, shared with the sink.
class LoggedLines {
public:
    LoggedLines()
        : state_(std::make_shared<State>()),
          sink_(Log::addSink([state = state_](LogLevel, std::string_view, int, std::string_view m) {
              std::lock_guard lock(state->mu);
              state->lines.emplace_back(m);
          })) {}
    ~LoggedLines() { Log::removeSink(sink_); }
    LoggedLines(const LoggedLines&) = delete;
    LoggedLines& operator=(const LoggedLines&) = delete;
    std::vector<std::string> lines() const {
        std::lock_guard lock(state_->mu);
        return state_->lines;
    }

private:
    struct State {
        std::mutex mu;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_;
    int sink_;
};

TEST(HeadlessRunTest, SkipsSignInReachesTheTabBarAndExitsWhenIdle) {
    TestHome home;
    prepareHeadlessWorld();
    std::optional<LoggedLines> logging(std::in_place);

    AppStartup::launch();
    AppShellWiring::install();
    auto delegate = RHAppDelegate::sharedInstance();
    delegate->didFinishLaunchingWithOptions({});
    Application::shared().postDidFinishLaunching();
    delegate->deliver(AppLifecycleEvent::DidBecomeActive);
    const int status = AppShellWiring::runMainLoop({.skipSignIn = true, .exitWhenIdle = true}, [] { return false; });
    const std::vector<std::string> lines = logging->lines();
    logging.reset();

    EXPECT_EQ(status, 0);
    auto logged = [&lines](const std::string& text) {
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    };
    // Each in this order: the delegate's steps, then the launch screen (its stores), the onboarding,
    // the skip, the tab bar, the exit.
    const std::vector<std::string> order = {
        "launch step: hot-patch kit started",
        "launch step: Facebook kit launched",
        "launch step: stores opened",
        "Logging: RHSplashTransitionViewController viewDidAppear:",
        "Logging: RHWizardViewController viewDidAppear:",
        "sign-in skipped",
        "Logging: RHTabBarViewController viewDidAppear:",
        "idle: exiting",
    };
    auto position = [&lines](const std::string& text) {
        return size_t(std::find(lines.begin(), lines.end(), text) - lines.begin());
    };
    for (size_t i = 0; i < order.size(); ++i) {
        EXPECT_TRUE(logged(order[i])) << order[i];
        if (i > 0) { EXPECT_LT(position(order[i - 1]), position(order[i])) << order[i - 1] << " before " << order[i]; }
    }

    RHShellNeighbours::resetForTesting();
    resetDelegateWorld();
    resetServices();
}

// With a stored session the onboarding never shows: the run does not wait for a skip that cannot
// happen and still exits once idle (a generous deadline stops the loop if it never would).
TEST(HeadlessRunTest, AStoredSessionExitsWhenIdleWithoutASkip) {
    TestHome home;
    prepareHeadlessWorld();
    std::optional<LoggedLines> logging(std::in_place);

    AppStartup::launch();
    AppShellWiring::install();
    signInForTesting("7007");
    auto delegate = RHAppDelegate::sharedInstance();
    delegate->didFinishLaunchingWithOptions({});
    Application::shared().postDidFinishLaunching();
    delegate->deliver(AppLifecycleEvent::DidBecomeActive);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    const int status = AppShellWiring::runMainLoop({.skipSignIn = true, .exitWhenIdle = true}, [deadline] { return std::chrono::steady_clock::now() > deadline; });
    const std::vector<std::string> lines = logging->lines();
    logging.reset();

    EXPECT_EQ(status, 0);
    auto logged = [&lines](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    EXPECT_TRUE(logged("idle: exiting")) << "the loop waited for a skip that cannot happen";
    EXPECT_FALSE(logged("sign-in skipped"));
    EXPECT_FALSE(logged("Logging: RHWizardViewController viewDidAppear:"));

    RHShellNeighbours::resetForTesting();
    resetDelegateWorld();
    resetServices();
}

TEST(HeadlessRunTest, ScreenshotOfTheTabBarsFirstScreenOnceIdle) {
    TestHome home;
    prepareHeadlessWorld();

    AppStartup::launch();
    AppShellWiring::install();
    auto delegate = RHAppDelegate::sharedInstance();
    delegate->didFinishLaunchingWithOptions({});
    Application::shared().postDidFinishLaunching();
    delegate->deliver(AppLifecycleEvent::DidBecomeActive);
    AppShellOptions options;
    options.skipSignIn = true;
    options.swipeCoachMark = true;  // the first visit's hint keeps the tab bar hidden until it goes
    options.screenshotPath = home.file("screen.png");
    const int status = AppShellWiring::runMainLoop(options, [] { return false; });

    EXPECT_EQ(status, 0);
    auto picture = ImageCodec::decodeFile(options.screenshotPath);
    ASSERT_TRUE(picture.ok());
    EXPECT_EQ((*picture)->pixelWidth(), 750);
    EXPECT_EQ((*picture)->pixelHeight(), 1334);
    // The tab bar shows at the bottom: its items were drawn (light icons on the bar).
    UITestDriver driver;
    ASSERT_TRUE(driver.findById("tab.0"));
    double brightest = 0;
    for (int y = 1334 - 98; y < 1334; ++y)
        for (int x = 0; x < 750; ++x) {
            const Color c = (*picture)->bitmap().colorAt(x, y);
            brightest = std::max(brightest, c.red + c.green + c.blue);
        }
    EXPECT_GT(brightest, 2.5);

    RHShellNeighbours::resetForTesting();
    resetDelegateWorld();
    resetServices();
}

TEST(HeadlessRunTest, ScreenshotWithoutAWindowFails) {
    TestHome home;
    RunLoop::resetMainForTesting(false);
    EXPECT_EQ(AppShellWiring::writeScreenshot(home.file("none.png")), 1);
}

}  // namespace
}  // namespace rh::test
