// A fixture for the shell's screens: the loopback service double behind every client, the launch
// steps, the shell's scenes with their stand-ins. The main loop runs on the virtual clock: waiting
// moves it on in steps of 50 ms, turning the loop between steps for the answers of the loopback
// service (which come back from real threads), so no transition or animation is waited for in real
// time.
#pragma once

#include <string>

#include "AppShellTestSupport.h"
#include "AppStartup.h"
#include "../api/ApiTestSupport.h"
#include "../services/ServicesTestSupport.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Window.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "shell/RHSplashTransitionViewController.h"
#include "shell/RHTabBarViewController.h"
#include "shell/RHWizardViewController.h"

namespace rh::test {

class ShellScreensTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        serveNewerDataLayer();
        resetDelegateWorld();
        RHShellNeighbours::resetForTesting();
        QFBlobDownloadManager::resetForTesting();
        AppConfiguration::shared().set("webBaseURL", "https://127.0.0.1:" + std::to_string(double_->server().port()));
        AppFolders::setSpaceOverrideForTesting(Result<uint64_t>(8000 * kMiB), Result<uint64_t>(64000 * kMiB));
        RHShellNeighbours::setPushSetUp([this] { ++pushSetUps_; });
        NotificationCenter::defaultCenter().addObserver(this, std::string(kSplashViewDisappearedNotification),
                                                        [this](const Notification&) { ++splashCovered_; });
        AppStartup::launch();
        registerRealScenes();
        RHShellScreens::registerScenes();
    }
    // Real scenes a test registers before the shell's stand-ins, which fill only empty scenes (as
    // the app's wiring orders them); the reset above has dropped every scene of the app's storyboards.
    virtual void registerRealScenes() {}
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        // Lets what is still under way answer and its timed follow-ups run, so nothing is dropped
        // half-way when the loop goes.
        // Each launch screen's two remote fetches must have been answered before the pipeline goes.
        waitFor([this] { return sentTo("rest/v2/config") >= size_t(2 * launches_); }, 10);
        // Then until no new request has reached the doubles for a while, and their answers are in.
        size_t seen = SIZE_MAX;
        for (int i = 0; i < 30; ++i) {
            drain(0.3);
            const size_t now = double_->service().requests().size() + plain_->service().requests().size();
            if (now == seen) break;
            seen = now;
        }
        drain(0.5);
        QFBlobDownloadManager::resetForTesting();
        RHShellNeighbours::resetForTesting();
        resetDelegateWorld();
        ApiServerTest::TearDown();
        resetServices();
    }

    void launch() {
        ++launches_;
        RHAppDelegate::sharedInstance()->didFinishLaunchingWithOptions({});
        waitUntil([] { return splash() && splash()->loaded(); });
        settle();
    }
    bool usesVirtualMainClock() const override { return true; }
    // Lets transitions and animations (at most 0.5 s each) end and queued answers arrive.
    static void settle() {
        for (int step = 0; step < 14; ++step) {
            RunLoop::main().runUntilIdle();
            RunLoop::main().advance(kStep);
        }
        RunLoop::main().runUntilIdle();
    }
    // Moves the virtual clock on (20 s at most) until `done` holds, waiting between steps for the
    // loopback service's answers.
    static bool waitUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 400; ++step) {
            if (RunLoop::main().runUntil(done, kAnswerWait)) return true;
            RunLoop::main().advance(kStep);
        }
        return done();
    }
    static constexpr double kStep = 0.05;
    static constexpr double kAnswerWait = 0.05;
    static std::shared_ptr<RHSplashTransitionViewController> splash() {
        return RHSplashTransitionViewController::currentInstance();
    }
    static RHWizardViewController* wizard() {
        auto s = splash();
        if (!s || !s->loginVC()) return nullptr;
        return dynamic_cast<RHWizardViewController*>(s->loginVC()->topViewController());
    }
    static std::shared_ptr<RHLoginPlaceholder> loginScreen() {
        auto* w = wizard();
        return w ? std::dynamic_pointer_cast<RHLoginPlaceholder>(w->loginVC()) : nullptr;
    }
    // Waits until a tab bar is presented over the launch screen and has appeared.
    static bool waitForTabBar() {
        return waitUntil([] {
            auto s = splash();
            return s && s->appTab() && s->presentedViewController() == s->appTab().get() && s->appTab()->isVisible();
        });
    }
    size_t sentTo(const std::string& path) const { return double_->service().requestsTo(path).size(); }

    int launches_ = 0;
    int pushSetUps_ = 0;
    int splashCovered_ = 0;
};

}  // namespace rh::test
