// The messaging screens' fixture: the engine fixture with the app's adapter as the host (its
// service address and signed-in user those of the doubles, the messaging UI switchable), the
// scenes of "Chat" registered, and a window over a navigation controller.
#pragma once

#include "messaging/EngineTestSupport.h"
#include "messaging/MQConversationScreens.h"
#include "messaging/MQMessagesViewController.h"
#include "messaging/RHMQAppBase.h"
#include "messaging/RHMQScreens.h"
#include "platform/foundation/Device.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "widgets/SharedWidgets.h"
#include "widgets/WidgetControllers.h"

namespace rh::test {

class ScreensHost final : public RHMQAppBase {
public:
    explicit ScreensHost(std::shared_ptr<TestHost> base) : base_(std::move(base)) {}
    std::string serverBaseURL() const override { return base_->serverBaseURL(); }
    std::shared_ptr<const MQUser> currentUser() const override { return base_->currentUser(); }
    std::string appKey() const override { return "reelhop#reelhopchat"; }
    bool shouldShowUI() const override { return showUI; }
    void logEvent(const std::string& name) override { loggedEvents.push_back(name); }
    bool showUI = true;
    std::vector<std::string> loggedEvents;

private:
    std::shared_ptr<TestHost> base_;
};

class ScreensTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        installRenderingHooks();
        Device::setSystemVersion("9.0");
        MQAppBase::resetForTesting();
        RHMQAppBase::resetConversationsHome();
        app_ = std::make_shared<ScreensHost>(EngineTest::host_);
        MQEngine::sharedInstance().setApp(app_);
        MQSimpleActionViewController::registerScenes();
        registerMessagingScenes();
        RHMQAppBase::registerScenes();
        window_ = std::make_shared<Window>(Screen::mainBounds());
        nav_ = NavigationController::withRootViewController(std::make_shared<ViewController>());
        window_->setRootViewController(nav_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    void TearDown() override {
        while (auto alert = AlertView::topAlert()) alert->dismissWithClickedButtonIndex(0);
        window_->setRootViewController(nullptr);
        nav_.reset();
        window_.reset();
        RHMQAppBase::resetConversationsHome();
        RunLoop::main().advance(2);
        Storyboard::unregisterStoryboard(RHMQAppBase::kChatStoryboard);
        Storyboard::unregisterStoryboard(RHMQAppBase::kSharedStoryboard);
        MQEngine::sharedInstance().setApp(EngineTest::host_);
        app_.reset();
        MQAppBase::resetForTesting();
        EngineTest::TearDown();
    }

    // The engine set up with the app's adapter, signed in and connected.
    void connected() {
        MQEngine::sharedInstance().setUpWithApp(app_);
        MQEngine::sharedInstance().addDelegate(events_);
        signedIn();
        RunLoop::main().runUntilIdle();
    }
    // One message of the user's to `chatter` at `ms`, stored without sending.
    static void storeOwnMessage(const std::string& chatter, int64_t ms, const std::string& text = "hi") {
        auto m = ImMessage::make(chatter, {ImMessageBody::textBody(text)});
        m->timestamp = ms;
        m->deliveryState.set(kImDeliveryDelivered);
        ASSERT_TRUE(ImClient::shared().insertMessageToDB(m).ok());
    }
    // A peer known by its record and to the service; `follows` the user follows the peer (a
    // friend), else a stranger.
    void storePeer(int64_t userId, const std::string& nickname, bool follows) {
        const std::string bid = "peer-" + std::to_string(userId);
        for (auto* d : {double_.get(), plain_.get()})
            d->withDataLayer([&](SigningServiceDouble::DataLayerState& s) {
                for (auto it = s.users.begin(); it != s.users.end();)
                    it = it->second["userId"].int64Value() == userId ? s.users.erase(it) : std::next(it);
                s.users[bid] = Value{{"bid", bid}, {"userId", userId}, {"nickName", nickname}};
            });
        if (follows) follow("me-bid", bid);
        auto user = MQUser::fromJson(
            Value{{"userId", userId}, {"nickName", nickname}, {"directAccount", "rh" + std::to_string(userId)}});
        ASSERT_TRUE(user);
        user->save();
        MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(userId, follows ? 2 : 1);
    }
    static std::shared_ptr<MQUser> user(int64_t id) {
        auto u = std::make_shared<MQUser>();
        u->userID = id;
        u->setMurmoUsername("rh" + std::to_string(id));
        return u;
    }
    // Waits for answers while moving the virtual clock, so animations and timers run.
    static bool waitAdvancing(const std::function<bool()>& pred) {
        for (int i = 0; i < 400 && !pred(); ++i) {
            RunLoop::main().runUntil(pred, 0.05);
            RunLoop::main().advance(0.1);
        }
        return pred();
    }
    // The conversations home pushed on the window's navigation, its first load ended.
    std::shared_ptr<RHMQTabbedConversationsViewController> openHome() {
        auto home = std::dynamic_pointer_cast<RHMQTabbedConversationsViewController>(RHMQAppBase::conversationsHome());
        EXPECT_TRUE(home);
        if (!home) return nullptr;
        nav_->pushViewController(home, true);
        EXPECT_TRUE(waitAdvancing([&] { return home->isVisible() && !home->firstTimeLoad(); }));
        return home;
    }
    static std::string chatterAt(const NQBaseFetchedResultsController& list, IndexPath path) {
        auto c = MQConversationsFetchedResultsController::conversationOf(list.objectAtIndexPath(path));
        return c ? c->chatter() : std::string();
    }
    size_t registerRequests() const { return requestsTo("user/register"); }

    std::shared_ptr<ScreensHost> app_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<NavigationController> nav_;
};

}  // namespace rh::test
