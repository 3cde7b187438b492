#include "AppShellWiring.h"

#include <charconv>
#include <chrono>
#include <optional>
#include <thread>

#include "accounts/AccountsScenes.h"
#include "accounts/RHFindAtFriendsViewController.h"
#include "accounts/RHUserProfileCollectionViewController.h"
#include "store/User.h"
#include "accounts/AccountsSeams.h"
#include "capture/CaptureScenes.h"
#include "capture/RHCapturePreviewHandOff.h"
#include "capture/PreviewSeams.h"
#include "capture/RHPopoverCoachmarkBubble.h"
#include "capture/RHPreviewPublishPipeline.h"
#include "discover/DiscoverScenes.h"
#include "feed/FeedSeams.h"
#include "inbox/InboxScenes.h"
#include "messaging/RHInboxContainerViewController.h"
#include "messaging/RHMQScreens.h"
#include "inbox/RHCommentsViewController.h"
#include "feed/RHFeedsCoachMarkViewController.h"
#include "feed/RHFeedsHomeViewController.h"
#include "feed/RHFeedsViewController.h"
#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "platform/uikits/PlayerLayer.h"
#include "feed/RHNonFeedsKlippetsViewController.h"
#include "lists/screens/RHPhotoStoryScene.h"
#include "messaging/MQEngine.h"
#include "messaging/MQModel.h"
#include "messaging/MQPhotoBrowser.h"
#include "messaging/MQViewModels.h"
#include "discover/DiscoverSeams.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "messaging/RHMQAppBase.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/SystemURLOpener.h"
#include "platform/kits/PushCenter.h"
#include "platform/render/Renderer.h"
#include "platform/render/Screenshot.h"
#include "sharing/SharingScenes.h"
#include "platform/ui/Window.h"
#include "shell/RHAPNSHelper.h"
#include "shell/RHAppDelegate.h"
#include "shell/RHLegacyHomeSeams.h"
#include "shell/RHLoginUtil.h"
#include "shell/RHServerNotificationHelper.h"
#include "shell/RHShellNeighbours.h"
#include "shell/RHShellScreens.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/StoreSeams.h"
#include "sharing/RHShareUtil.h"
#include "sharing/RHShareViewController.h"
#include "sharing/RHSharingKitUtil.h"
#include "sharing/RHSharingSeams.h"
#include "media/RHPhotoVideoManager.h"
#include "songs/RHCropViewController.h"
#include "songs/RHMusicSwitchViewController.h"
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
    // Direct messaging: the client set up with the app's host adapter.
    services.messagingSetUp = [] { MQEngine::sharedInstance().setUpWithClass<RHMQAppBase>(); };
    services.sharingKitSetUp = [] { RHSharingKitUtil::setUp(); };
    return services;
}

// What the profile screens ask of direct messaging, answered by the app's messaging adapter.
class ProfileMessaging final : public AccountsMessaging {
public:
    // A peer of the profile screens that carries the messaging user it stands for.
    class Peer final : public AccountsChatPeer {
    public:
        std::shared_ptr<MQUser> user;
    };

    bool shouldShowUI() const override { return RHMQAppBase::shouldShowUIOnThisSystem(); }
    int connectionStatus() const override {
        return RHMQAppBase::connectionStatus() == MQReachabilityStatusConnected ? 0 : 1;
    }
    void shouldSendMessageWithUserId(const std::string& userId, PeerCompletion completion) override {
        int64_t id = 0;
        const auto [end, ec] = std::from_chars(userId.data(), userId.data() + userId.size(), id);
        if (ec != std::errc() || end != userId.data() + userId.size()) {
            completion(nullptr, Error(std::string(kMQErrorDomain), int64_t(0), std::string_view("not a user id: " + userId)));
            return;
        }
        RHMQAppBase::shouldSendMessageWithUserId(
            id, [completion = std::move(completion), userId](std::shared_ptr<MQUser> user, const std::optional<Error>& error) {
                if (!user) {
                    completion(nullptr, error);
                    return;
                }
                auto peer = std::make_shared<Peer>();
                peer->userId = user->userID ? std::to_string(*user->userID) : userId;
                peer->user = std::move(user);
                completion(peer, error);
            });
    }
    std::shared_ptr<ViewController> chatScreen(const std::shared_ptr<AccountsChatPeer>& peer) override {
        auto* ours = dynamic_cast<Peer*>(peer.get());
        return ours ? RHMQAppBase::chatScreen(ours->user) : nullptr;
    }
    void resetConversationsHome() override { RHMQAppBase::resetConversationsHome(); }
};

// The crop screen's delegate (held weakly by the screen) that hands the cropped picture on.
class CropResultDelegate : public RHCropViewControllerDelegate {
public:
    explicit CropResultDelegate(RHLegacyHomeSeams::CropResult result) : result_(std::move(result)) {}
    void cropViewControllerDidCropToImage(RHCropViewController& screen, const ImagePtr& image, Rect, int) override {
        if (result_) result_(screen, image);
    }

private:
    RHLegacyHomeSeams::CropResult result_;
};

void installLegacyHomeSeams() {
    RHLegacyHomeSeams::setPhotoMomentMaker(&RHPhotoVideoManager::generatePhotoVideo);
    RHLegacyHomeSeams::setPreviewInput([](ViewController& preview, std::vector<std::string> clips, ImagePtr placeholder) {
        auto* input = dynamic_cast<RHCapturePreviewInput*>(&preview);
        if (!input) return;
        input->setVideoClips(std::move(clips));
        input->setPlaceHolder(std::move(placeholder));
    });
    RHLegacyHomeSeams::setCropResultInstaller(
        [](ViewController& crop, RHLegacyHomeSeams::CropResult result) -> std::shared_ptr<void> {
            auto* screen = dynamic_cast<RHCropViewController*>(&crop);
            if (!screen) return nullptr;
            auto delegate = std::make_shared<CropResultDelegate>(std::move(result));
            screen->delegate = delegate;
            return delegate;
        });
}

}  // namespace app_shell_wiring_detail

void AppShellWiring::install() {
    installRenderingHooks();
    // URLs handed to other apps: web addresses and the schemes of installed apps open.
    SystemURLOpener::install();
    static const auto pushForwarder = std::make_shared<app_shell_wiring_detail::PushToAppDelegate>();
    PushCenter::shared().setDelegate(pushForwarder);
    RHAppDelegate::setServices(app_shell_wiring_detail::shellServices());
    RHShellNeighbours::setServerNotificationSetup([] { return RHServerNotificationHelper::setupServerNotification(); });
    RHShellNeighbours::setPushSetUp([] { RHAPNSHelper::sharedInstance().setUp(); });
    RHShellNeighbours::setDeepLinkPoster([](const std::string& url, std::shared_ptr<ViewController> sender) {
        RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(sender), url);
    });
    // The share sheet before the creation screens, whose stand-in fills only an empty scene; the
    // feeds' per-klippet menu shares through the share pipeline.
    RHShareViewController::registerScenes();
    FeedSeams::setShareKlippet([](int type, ViewController& from, const std::shared_ptr<Klippet>& klippet) {
        RHShareUtil::sharedInstance()->shareRHShareType(type, from, klippet);
    });
    // The video hand-offs, the option strip's card, the profile and event sheet and the invitations.
    installSharingSeams();
    // The creation screens' scenes first: the shell adds stand-ins only where nobody registered one.
    registerCaptureScenes();
    // The song picker's "Music" scenes and its "music" link.
    registerSongScenes();
    // "post" and "save private" of the preview screen.
    RHPreviewPublisher::install();
    // The preview's tutorial bubbles are the app's hint bubbles.
    PreviewSeams::setBubbleFactory(&RHPopoverCoachmarkBubble::make);
    // The legacy home's photo import: the moment maker, the preview's inputs, the crop's result.
    app_shell_wiring_detail::installLegacyHomeSeams();
    // The photo-moment grid of "Discovery" with its list made by class name.
    RHPhotoStoryScene::registerScene();
    // The one-button message screens of "Chat" ("manual", "force").
    MQSimpleActionViewController::registerScenes();
    // The messaging engine the session signs in and out, and the messaging scenes of "Chat" and
    // "Shared" (stand-ins where the screens are not built yet).
    StoreSeams::setMessagingEngine(std::make_shared<RHMQMessagingEngine>());
    // The mention picker ("Friends" "atFriendsNav") and its empty view "Shared" "MentionNoContent",
    // before messaging's stand-ins; the caption editor opens the picker through its seam.
    RHFindAtFriendsViewController::registerScenes();
    PreviewSeams::setMentionPickerFactory([](PreviewSeams::MentionDone done) {
        return RHFindAtFriendsViewController::makeForMention(std::move(done));
    });
    registerMessagingScenes();
    RHMQAppBase::registerScenes();
    // The chat's full-screen viewer loads web photos through the image cache.
    installPhotoBrowserURLLoader();
    AccountsSeams::setMessaging(std::make_shared<app_shell_wiring_detail::ProfileMessaging>());
    // The chat's profile button and avatar taps open the real profile screen (by user id, which
    // the profile screen takes as a public id too), and know a profile screen below the chat.
    RHMQAppBase::setProfileOpener(
        {[](const std::shared_ptr<ViewController>& from, const std::string& userId, bool present) {
             if (userId.empty()) return;
             RHUserProfileCollectionViewController::showMeBid(from, userId, present);
         },
         [](const ViewController& screen) -> std::optional<int64_t> {
             const auto* profile = dynamic_cast<const RHUserProfileCollectionViewController*>(&screen);
             return profile && profile->user ? profile->user->userID() : std::nullopt;
         }});
    // The comment sheet and the text-input sheet; the feeds open the sheet through their seam.
    registerInboxScenes();
    // Tab slot 3: the inbox tab ("Notification" "inbox") in place of the shell's stand-in.
    RHInboxContainerViewController::registerScenes();
    FeedSeams::setPresentComments([](ViewController& presenter, const std::shared_ptr<Klippet>& klippet) {
        RHCommentsViewController::showMe(presenter, klippet);
    });
    // The profile screens' scenes of "Profile".
    registerAccountsScenes();
    // The community screen and the leaderboards of "Discovery", and the leaderboard's link; tab slot 1
    // (the discover tab), the older explore screens and their links, and the banner player, grid
    // header and community row makers.
    registerDiscoverScenes();
    // The two shared looping players ("Shared" "playerViewController"): the shell's player source.
    RHKlippetPlayerManager::installInShell();
    // The feed page ("Main" "feeds") and its full-screen list ("Shared" "klippets").
    RHFeedsViewController::registerScene();
    // The stand-alone klippet viewer ("Shared" "nonfeeds") and its "klippet" link.
    RHNonFeedsKlippetsViewController::registerScene();
    RHNonFeedsKlippetsViewController::registerSchemeHandler();
    // The community screen hands its list to the viewer it opened by scene.
    DiscoverSeams::setConfigureKlippetViewer([](ViewController& viewer, const KlippetViewerSetup& setup) {
        auto* screen = dynamic_cast<RHKlippetViewerScreen*>(&viewer);
        if (!screen) return false;
        screen->setViewerList(setup.list);
        if (setup.indexPath) screen->setViewerStartIndexPath(*setup.indexPath);
        screen->setAllowEnterProfile(setup.allowEnterProfile);
        screen->setAllowEnterSongDetail(setup.allowEnterSongDetail);
        screen->setViewerPreLoad(setup.preLoad);
        screen->setViewerNeedRefresh(setup.needRefresh);
        return true;
    });
    // The older home's side menu, the web and terms pages and the terms acceptance.
    registerSharingScenes();
    // Tab slot 0: the home feeds ("Main" "feedsHomeNav") in place of the shell's stand-in.
    RHFeedsHomeViewController::registerScene();
    RHShellScreens::registerScenes();
}

int AppShellWiring::runMainLoop(const AppShellOptions& options, const std::function<bool()>& stopRequested) {
    RunLoop& loop = RunLoop::main();
    bool skipped = !options.skipSignIn;
    const auto started = std::chrono::steady_clock::now();
    auto quietSince = started;
    std::optional<std::chrono::steady_clock::time_point> firstWritten;
    std::optional<double> frameAtFirst;
    while (!stopRequested()) {
        const size_t ran = loop.runUntilIdle();
        if (!skipped && RHShellScreens::pressSignInSkip()) {
            RH_LOG(Info) << "sign-in skipped";
            skipped = true;
            continue;
        }
        if (options.swipeCoachMark && swipeFeedsCoachMark()) {
            RH_LOG(Info) << "feeds coach mark swiped away";
            continue;
        }
        const auto now = std::chrono::steady_clock::now();
        if (ran > 0) quietSince = now;
        // The skip is waited for only while it can happen: a stored session never shows the
        // onboarding, so there is nothing to skip.
        const bool skipDone = skipped || RHUserBasic::currentUser()->isLogin();
        // A feed that plays never goes quiet (its video and its song disc keep the loop busy): a
        // klippet playing counts as settled, and any launch at the latest kSettledAfterSeconds
        // after the start.
        const bool idle = skipDone && (std::chrono::duration<double>(now - quietSince).count() >= kIdleSeconds ||
                                       klippetPlaying() ||
                                       std::chrono::duration<double>(now - started).count() >= kSettledAfterSeconds);
        if (!options.screenshotPath.empty()) {
            if (!firstWritten) {
                if (firstScreenshotDue(options, std::chrono::duration<double>(now - started).count(), idle)) {
                    const int status = writeScreenshot(options.screenshotPath);
                    if (status != 0 || options.secondScreenshotPath.empty()) return status;
                    firstWritten = now;
                    frameAtFirst = shownVideoFrameTime();
                }
            } else if (secondScreenshotDue(std::chrono::duration<double>(now - *firstWritten).count(), frameAtFirst)) {
                return writeScreenshot(options.secondScreenshotPath);
            }
        } else if (options.exitWhenIdle && idle) {
            RH_LOG(Info) << "idle: exiting";
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return 0;
}

bool AppShellWiring::klippetPlaying() {
    // Either of the two players (the cells take them in turn; the last handed out need not be the
    // one on screen).
    for (const auto& player : {RHKlippetPlayerManager::playerA(), RHKlippetPlayerManager::playerB()}) {
        if (!player || !player->klippet() || !player->started()) continue;
        auto object = player->currentObject();
        if (object && object->player && object->player->rate() > 0 && object->player->currentTime().seconds() > 0.1)
            return true;
    }
    return false;
}

std::optional<double> AppShellWiring::shownVideoFrameTime() {
    for (const auto& player : {RHKlippetPlayerManager::playerA(), RHKlippetPlayerManager::playerB()}) {
        if (!player || !player->klippet() || !player->started()) continue;
        auto object = player->currentObject();
        if (!object || !object->player || !object->playerlayer || object->player->rate() <= 0) continue;
        const MediaTime shown = object->playerlayer->currentFrameTime();
        if (shown.isValid()) return shown.seconds();
    }
    return std::nullopt;
}

bool AppShellWiring::secondScreenshotDue(double sinceFirst, std::optional<double> frameAtFirst) {
    if (sinceFirst < kSecondScreenshotSeconds) return false;
    if (shownVideoFrameTime() != frameAtFirst) return true;
    if (sinceFirst < kNewFrameWaitSeconds) return false;
    RH_LOG(Warning) << "screenshot: the video showed no other frame within " << kNewFrameWaitSeconds << " s";
    return true;
}

bool AppShellWiring::firstScreenshotDue(const AppShellOptions& options, double sinceStart, bool idle) {
    const bool due = options.screenshotAfter ? sinceStart >= *options.screenshotAfter : idle;
    if (!due || !options.screenshotWhilePlaying) return due;
    if (klippetPlaying()) {
        RH_LOG(Info) << "screenshot: a klippet plays";
        return true;
    }
    if (sinceStart < kPlayingWaitSeconds) return false;
    RH_LOG(Warning) << "screenshot: no klippet played within " << kPlayingWaitSeconds << " s";
    return true;
}

bool AppShellWiring::swipeFeedsCoachMark() {
    Window* window = Window::keyWindow();
    auto mark = window ? window->viewWithTag(kFeedsCoachMarkTag) : nullptr;
    auto* scene = mark ? dynamic_cast<RHFeedsCoachMarkViewController*>(mark->viewController()) : nullptr;
    if (!scene || mark->isHidden() || mark->alpha() < 1) return false;  // not there, or on its way in or out
    scene->pressToDismiss();
    return true;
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
