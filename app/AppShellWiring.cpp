#include "AppShellWiring.h"

#include <chrono>
#include <thread>

#include "capture/CaptureScenes.h"
#include "capture/RHPreviewPublishPipeline.h"
#include "feed/RHKlippetPlayerManager.h"
#include "lists/screens/RHPhotoStoryScene.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/kits/PushCenter.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "shell/RHAPNSHelper.h"
#include "shell/RHAppDelegate.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHServerNotificationHelper.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHUserBasic.h"
#include "widgets/WidgetControllers.h"

namespace rh {

namespace app_shell_wiring_detail {

// The push centre's platform callbacks reach the application delegate, as the system delivers
// them to it; a notification that launched the app arrives through the launch options instead.
class PushToAppDelegate final : public PushCenterDelegate {
public:
    void didRegisterUserNotificationSettings(uint32_t types) override {
        RHAppDelegate::sharedInstance()->didRegisterUserNotificationSettings(Value{{"types", types}});
    }
    void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) override {
        RHAppDelegate::sharedInstance()->didRegisterForRemoteNotificationsWithDeviceToken(
            std::string(token.begin(), token.end()));
    }
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error) override {
        RHAppDelegate::sharedInstance()->didFailToRegisterForRemoteNotificationsWithError(error);
    }
    void didReceiveRemoteNotification(const Value& payload, bool fromLaunch) override {
        if (!fromLaunch) RHAppDelegate::sharedInstance()->didReceiveRemoteNotification(payload);
    }
    void didReceiveLocalNotification(const Value& userInfo) override {
        RHAppDelegate::sharedInstance()->didReceiveLocalNotification(userInfo);
    }
};

// The delegate's services: the router, the push helper, the count polling and the sign-in gate.
RHAppDelegateServices shellServices() {
    RHAppDelegateServices services;
    services.routerSetUp = [] { RHURLSchemaUtil::sharedInstance().setup(); };
    services.routerAcceptsURL = [](const std::string& url) {
        const auto parsed = Url::parse(url);
        return parsed && RHURLSchemaUtil::isAcceptInternal(*parsed);
    };
    services.routerPostURL = [](const std::string&, const Value& userInfo) {
        RHURLSchemaUtil::postScheme(nullptr, userInfo);
    };
    services.didReceiveRemoteNotification = [](const Value& payload, bool fromLaunch) {
        RHAPNSHelper::sharedInstance().didReceiveRemoteNotification(payload, fromLaunch);
    };
    services.didRegisterUserNotificationSettings = [](const Value& settings) {
        RHAPNSHelper::sharedInstance().didRegisterUserNotificationSettings(uint32_t(settings["types"].int64Value()));
    };
    // The token travels through the delegate as its raw bytes held in a string.
    services.didRegisterForRemoteNotifications = [](const std::string& token) {
        RHAPNSHelper::sharedInstance().didRegisterForRemoteNotificationsWithDeviceToken(Bytes(token.begin(), token.end()));
    };
    services.didFailToRegisterForRemoteNotifications = [](const Error& error) {
        RHAPNSHelper::sharedInstance().didFailToRegisterForRemoteNotificationsWithError(error);
    };
    services.didReceiveLocalNotification = [](const Value& notification) {
        RHAPNSHelper::sharedInstance().didReceiveLocalNotification(notification);
    };
    services.fireServerNotification = [] { RHServerNotificationHelper::fireServerNotification(); };
    services.checkLoginStatus = [] { return RHLoginUtil::checkLoginStatus(); };
    return services;
}

}  // namespace app_shell_wiring_detail

void AppShellWiring::install() {
    installRenderingHooks();
    static const auto pushForwarder = std::make_shared<app_shell_wiring_detail::PushToAppDelegate>();
    PushCenter::shared().setDelegate(pushForwarder);
    RHAppDelegate::setServices(app_shell_wiring_detail::shellServices());
    RHShellNeighbours::setServerNotificationSetup([] { return RHServerNotificationHelper::setupServerNotification(); });
    RHShellNeighbours::setPushSetUp([] { RHAPNSHelper::sharedInstance().setUp(); });
    RHShellNeighbours::setDeepLinkPoster([](const std::string& url, std::shared_ptr<ViewController> sender) {
        RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(sender), url);
    });
    // The creation screens' scenes first: the shell adds stand-ins only where nobody registered one.
    registerCaptureScenes();
    // "post" and "save private" of the preview screen.
    RHPreviewPublisher::install();
    // The photo-moment grid of "Discovery" with its list made by class name.
    RHPhotoStoryScene::registerScene();
    // The one-button message screens of "Chat" ("manual", "force").
    MQSimpleActionViewController::registerScenes();
    // The two shared looping players ("Shared" "playerViewController"): the shell's player source.
    RHKlippetPlayerManager::installInShell();
    RHShellScreens::registerScenes();
}

int AppShellWiring::runMainLoop(const AppShellOptions& options, const std::function<bool()>& stopRequested) {
    RunLoop& loop = RunLoop::main();
    bool skipped = !options.skipSignIn;
    const auto started = std::chrono::steady_clock::now();
    auto quietSince = started;
    while (!stopRequested()) {
        const size_t ran = loop.runUntilIdle();
        if (!skipped && RHShellScreens::pressSignInSkip()) {
            RH_LOG(Info) << "sign-in skipped";
            skipped = true;
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (ran > 0) quietSince = now;
        // The skip is waited for only while it can happen: a stored session never shows the
        // onboarding, so there is nothing to skip.
        const bool skipDone = skipped || RHUserBasic::currentUser()->isLogin();
        const bool idle = skipDone && std::chrono::duration<double>(now - quietSince).count() >= kIdleSeconds;
        if (!options.screenshotPath.empty()) {
            const bool due = options.screenshotAfter
                                 ? std::chrono::duration<double>(now - started).count() >= *options.screenshotAfter
                                 : idle;
            if (due) return writeScreenshot(options.screenshotPath);
        } else if (options.exitWhenIdle && idle) {
            RH_LOG(Info) << "idle: exiting";
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

int AppShellWiring::writeScreenshot(const std::string& path) {
    ImagePtr picture = Screenshot::keyWindow();
    if (!picture) {
        RH_LOG(Error) << "screenshot: no key window to draw";
        return 1;
    }
    if (Status written = Screenshot::writePNG(*picture, path); !written.ok()) {
        RH_LOG(Error) << "screenshot: " << written.error().localizedDescription();
        return 1;
    }
    RH_LOG(Info) << "screenshot written to " << path;
    return 0;
}

}  // namespace rh
