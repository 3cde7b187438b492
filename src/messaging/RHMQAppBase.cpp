#include "messaging/RHMQAppBase.h"

#include <algorithm>
#include <mutex>

#include "messaging/MQConversationScreens.h"
#include "messaging/MQEngine.h"
#include "messaging/MQMessagesViewController.h"
#include "messaging/MQModel.h"
#include "messaging/RHMQScreens.h"
#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/net/SecurityPolicy.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHConfigParametersViewModel.h"
#include "shell/RHTabBarViewController.h"
#include "store/RHUserBasic.h"
#include "widgets/WidgetControllers.h"

namespace rh {

namespace rh_mq_app_base {

std::mutex& mutex() {
    static std::mutex mu;
    return mu;
}
std::shared_ptr<ViewController>& home() {
    static std::shared_ptr<ViewController> h;
    return h;
}
RHMQProfileOpener& opener() {
    static RHMQProfileOpener o;
    return o;
}
std::vector<std::string>& openings() {
    static std::vector<std::string> v;
    return v;
}

void resetState() {
    std::shared_ptr<ViewController> old;
    std::lock_guard lock(mutex());
    old = std::move(home());
    opener() = {};
    openings().clear();
}

void showMe(const std::shared_ptr<ViewController>& from, const std::string& userId, bool present) {
    RHMQProfileOpener o;
    {
        std::lock_guard lock(mutex());
        o = opener();
    }
    if (o.showMe) {
        o.showMe(from, userId, present);
        return;
    }
    const std::string call = "showMe:" + userId + " present:" + (present ? "YES" : "NO");
    RH_LOG(Info) << "profile screen not installed: " << call;
    std::lock_guard lock(mutex());
    openings().push_back(call);
}

std::optional<int64_t> shownUserId(const ViewController& screen) {
    RHMQProfileOpener o;
    {
        std::lock_guard lock(mutex());
        o = opener();
    }
    return o.shownUserId ? o.shownUserId(screen) : std::nullopt;
}

// "Chat" "empty": a centred "no messages yet".
std::shared_ptr<ViewController> makeEmptyScreen() {
    auto screen = std::make_shared<RHTableViewPlaceholderViewController>();
    screen->setViewBuilder([](ViewController&) {
        auto root = std::make_shared<View>(Rect(0, 0, 320, 568));
        root->setBackgroundColor(Color::white());
        auto label = std::make_shared<Label>(Rect(20, 264, 280, 40));
        label->setText(mqLocalized("no messages yet"));
        label->setTextAlignment(TextAlignment::Center);
        label->setTextColor(Color::hex(0x9b9b9b));
        label->setFont(Font::systemFont(15));
        label->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin |
                                   Autoresizing::FlexibleBottomMargin);
        root->addSubview(label);
        return root;
    });
    return screen;
}

// "Chat" "loading": a spinner in the middle.
std::shared_ptr<ViewController> makeLoadingScreen() {
    auto screen = std::make_shared<RHTableViewPlaceholderViewController>();
    screen->setViewBuilder([](ViewController&) {
        auto root = std::make_shared<View>(Rect(0, 0, 320, 568));
        root->setBackgroundColor(Color::white());
        auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
        spinner->setFrame(Rect(142, 266, 36, 36));
        spinner->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin |
                                     Autoresizing::FlexibleTopMargin | Autoresizing::FlexibleBottomMargin);
        spinner->startAnimating();
        root->addSubview(spinner);
        return root;
    });
    return screen;
}

NavigationController* navigationOf(ViewController* controller) {
    if (!controller) return nullptr;
    if (auto* nav = dynamic_cast<NavigationController*>(controller)) return nav;
    return controller->navigationController();
}

}  // namespace rh_mq_app_base

RH_TESTING_RESET(Screens, [] { rh_mq_app_base::resetState(); });

RHMQAppBase::RHMQAppBase() : rvm_(MQReachabilityViewModel::create()) {}

bool RHMQAppBase::isEnabledOnThisSystem() { return Device::systemVersionAtLeast("8"); }

bool RHMQAppBase::shouldShowUIOnThisSystem() {
    return isEnabledOnThisSystem() && RHConfigParametersViewModel::sharedInstance()->ui_chat_show();
}

std::string RHMQAppBase::serverBaseURL() const {
    return AppConfiguration::shared().messagingBaseURL() + "/rest/direct/";
}

std::vector<Bytes> RHMQAppBase::additionalTrustedCertificates() const {
    // A deployment that names its own authority (a local run against the sample service) has the
    // messaging host, under the same domain, signed by it too.
    const std::string path = AppConfiguration::shared().string("pinnedCertificatePath");
    return path.empty() ? std::vector<Bytes>() : readCertificatesDer(path);
}

std::string RHMQAppBase::appKey() const { return AppConfiguration::shared().string("imAppKey"); }

std::shared_ptr<const MQUser> RHMQAppBase::currentUser() const {
    auto session = RHUserBasic::currentUser();
    if (!session || !session->isLogin()) return nullptr;
    auto user = std::make_shared<MQUser>();
    user->nickname = session->nickName();
    user->iconURL = session->icon();
    user->token = session->getSliderShowCookie();
    user->userID = Value(session->userId()).int64Value();
    return user;
}

void RHMQAppBase::handleError(const Error& error) { handleMessagingErrorInApp(error); }

void handleMessagingErrorInApp(const Error& error) {
    // The app's handler reads the answer's texts from a dictionary; the messaging client keeps its
    // envelope record there.
    Error shown = error;
    if (auto response = error.userInfo()[std::string(kMQResponseObjectKey)].ifReference<MQResponse>()) {
        Value answer = Value::dictionary();
        if (response->errorCode) answer.set("errorCode", *response->errorCode);
        if (response->errorMsg) answer.set("errorMsg", *response->errorMsg);
        if (response->errorTitle) answer.set("errorTitle", *response->errorTitle);
        shown.userInfo().set(std::string(kMQResponseObjectKey), std::move(answer));
    }
    RHErrorHandler::handle(shown);
}

void RHMQAppBase::logEvent(const std::string& name) { RHAnalyticsUtil::event(name); }

void RHMQAppBase::showProfileForUser(const std::shared_ptr<MQUser>& user, ViewController& current) {
    if (!user) return;
    const std::string userId = user->userID ? std::to_string(*user->userID) : std::string();
    auto self = current.shared();
    NavigationController* nav = current.navigationController();
    auto root = rootViewController();
    if (nav == root.get()) {
        rh_mq_app_base::showMe(self, userId, true);
        return;
    }
    const auto& stack = nav->viewControllers();
    if (stack.size() < 2) {
        rh_mq_app_base::showMe(nav->shared(), userId, false);
        return;
    }
    const auto& below = stack[stack.size() - 2];
    if (auto shown = rh_mq_app_base::shownUserId(*below); shown && user->userID && *shown == *user->userID) {
        nav->popViewControllerAnimated(true);
        return;
    }
    rh_mq_app_base::showMe(self, userId, false);
}

void RHMQAppBase::pickPeopleViewControllerDidPickPeople(ViewController& picker,
                                                        const std::vector<std::shared_ptr<MQUser>>& people) {
    if (people.empty() || !people.front() || !people.front()->userID) return;
    auto person = people.front();
    std::shared_ptr<ProgressHUD> hud;
    if (View* host = picker.view()->superview()) {
        hud = ProgressHUD::showHUDAddedTo(*host, true);
        hud->removeFromSuperViewOnHide = true;
    }
    std::weak_ptr<ViewController> weakPicker = picker.shared();
    MQEngine::sharedInstance().shouldSendMessageWithUserId(
        *person->userID, [hud, weakPicker](std::shared_ptr<MQUser> peer, const std::optional<Error>& error) {
            if (hud) hud->hide(true);
            if (error || !peer) return;
            auto chat = chatScreen(peer);
            auto picker = weakPicker.lock();
            if (!chat || !picker) {
                RH_LOG(Info) << "messaging: no chat for the picked person (" << (chat ? "picker gone" : "no chatter")
                             << ")";
                return;
            }
            picker->dismissViewControllerAnimated(true, [chat] {
                if (auto* nav = conversationsHome()->navigationController()) nav->pushViewController(chat, true);
            });
        });
}

void RHMQAppBase::openConversation(const std::shared_ptr<MQConversationModel>& conversation) {
    auto tabBar = RHTabBarViewController::currentTabBarVC();
    if (!tabBar) {
        RH_LOG(Info) << "messaging: no tab bar to open a conversation in";
        return;
    }
    if (tabBar->presentedViewController()) tabBar->dismissViewControllerAnimated(false);
    tabBar->setSelectedTabIndex(kInboxSlot);
    const auto& slots = tabBar->viewControllers();
    auto* nav = size_t(kInboxSlot) < slots.size() ? rh_mq_app_base::navigationOf(slots[kInboxSlot].get()) : nullptr;
    if (!nav) {
        RH_LOG(Info) << "messaging: the inbox slot has no navigation";
        return;
    }
    if (dynamic_cast<MQMessagesViewController*>(nav->topViewController())) return;
    // Back to the slot's root, then the home (and the chat) on it: one change of the stack, so the
    // home may already be in it (a pop still animating keeps its screens in the stack until done).
    std::vector<std::shared_ptr<ViewController>> stack;
    if (!nav->viewControllers().empty()) stack.push_back(nav->viewControllers().front());
    auto home = conversationsHome();
    if (stack.empty() || stack.front() != home) stack.push_back(home);
    if (conversation && rvm_->status().get() == MQReachabilityStatusConnected) {
        auto chat = MQMessagesViewController::messagesViewController();
        chat->setConversationModel(conversation);
        stack.push_back(std::move(chat));
    }
    nav->setViewControllers(std::move(stack), true);
}

std::shared_ptr<ViewController> RHMQAppBase::emptyConversationsPlaceholderViewController() {
    return Storyboard::instantiateViewControllerWithIdentifier(kChatStoryboard, "empty");
}

std::shared_ptr<ViewController> RHMQAppBase::emptyFriendListPlaceholderViewController() {
    return Storyboard::instantiateViewControllerWithIdentifier(kSharedStoryboard, "MentionNoContent");
}

std::shared_ptr<ViewController> RHMQAppBase::loadingConversationsPlaceholderViewController() {
    return Storyboard::instantiateViewControllerWithIdentifier(kChatStoryboard, "loading");
}

void RHMQAppBase::handleUserBlockedYou(const std::shared_ptr<MQUser>&) {
    auto alert = std::make_shared<AlertView>(
        Bundle::main().localizedString("Permission Needed"),
        Bundle::main().localizedString("Sorry, this user only allows direct messages from friends."));
    alert->addButton(Bundle::main().localizedString("got it"), {}, AlertButtonRole::Cancel);
    alert->show();
}

std::shared_ptr<ViewController> RHMQAppBase::signInScreen(const char* scene) {
    auto controller = Storyboard::instantiateViewControllerWithIdentifier(kChatStoryboard, scene);
    if (auto* screen = dynamic_cast<MQSimpleActionViewController*>(controller.get())) {
        screen->action = [](Control& sender) {
            sender.setEnabled(false);
            std::weak_ptr<View> button = sender.shared();
            MQEngine::sharedInstance().reloginWithCompletion([button](const Value&, const std::optional<Error>&) {
                if (auto b = std::dynamic_pointer_cast<Control>(button.lock())) b->setEnabled(true);
            });
        };
    }
    return controller;
}

std::shared_ptr<ViewController> RHMQAppBase::manualLoginViewController() {
    return signInScreen(MQSimpleActionViewController::kManualScene);
}

std::shared_ptr<ViewController> RHMQAppBase::forcedLogoutViewController() {
    return signInScreen(MQSimpleActionViewController::kForceScene);
}

std::shared_ptr<ViewController> RHMQAppBase::conversationsHome() {
    {
        std::lock_guard lock(rh_mq_app_base::mutex());
        if (auto& h = rh_mq_app_base::home()) return h;
    }
    auto made = Storyboard::instantiateViewControllerWithIdentifier(kChatStoryboard, "chatRoot2");
    if (!made) made = std::make_shared<MQConversationsHomePlaceholder>();
    std::lock_guard lock(rh_mq_app_base::mutex());
    auto& h = rh_mq_app_base::home();
    if (!h) h = std::move(made);
    return h;
}

void RHMQAppBase::resetConversationsHome() {
    std::shared_ptr<ViewController> old;
    std::lock_guard lock(rh_mq_app_base::mutex());
    old = std::move(rh_mq_app_base::home());
}

void RHMQAppBase::showPickPeopleViewController() {
    RHAnalyticsUtil::event("CreateConversation");
    auto picker = Storyboard::instantiateViewControllerWithIdentifier(kChatStoryboard, "pickroot");
    if (picker) conversationsHome()->presentViewController(picker, true);
}

std::shared_ptr<ViewController> RHMQAppBase::conversationsTableViewControllerWithFilter(int filter) {
    auto controller = Storyboard::instantiateViewControllerWithIdentifier(kChatStoryboard, "chat");
    if (auto* list = dynamic_cast<MQConversationsTableViewController*>(controller.get())) list->filter = unsigned(std::max(filter, 0));
    return controller;
}

std::shared_ptr<MQMessagesViewController> RHMQAppBase::makeMessagesViewController() {
    return std::make_shared<RHMQMessagesViewController>();
}

std::string RHMQAppBase::connectionStatus() { return MQReachabilityManager::sharedInstance()->status().get(); }

void RHMQAppBase::shouldSendMessageWithUserId(int64_t userId, MQUserCompletion completion) {
    MQEngine::sharedInstance().shouldSendMessageWithUserId(userId, std::move(completion));
}

std::shared_ptr<ViewController> RHMQAppBase::chatScreen(const std::shared_ptr<MQUser>& peer) {
    auto conversation = peer ? MQConversationModel::startConversationWithUser(*peer) : nullptr;
    if (!conversation) return nullptr;
    auto chat = MQMessagesViewController::messagesViewController();
    chat->setConversationModel(std::move(conversation));
    return chat;
}

void RHMQAppBase::setProfileOpener(RHMQProfileOpener opener) {
    std::lock_guard lock(rh_mq_app_base::mutex());
    rh_mq_app_base::opener() = std::move(opener);
}

std::vector<std::string> RHMQAppBase::unsetSeams() {
    std::lock_guard lock(rh_mq_app_base::mutex());
    if (rh_mq_app_base::opener().showMe) return {};
    return {"RHMQAppBase.profileOpener"};
}

std::vector<std::string> RHMQAppBase::recordedProfileOpenings() {
    std::lock_guard lock(rh_mq_app_base::mutex());
    return rh_mq_app_base::openings();
}

void RHMQAppBase::registerScenes() {
    Storyboard::registerScene(kChatStoryboard, "empty", rh_mq_app_base::makeEmptyScreen);
    Storyboard::registerScene(kChatStoryboard, "loading", rh_mq_app_base::makeLoadingScreen);
    auto standIn = [](const char* storyboard, const char* scene, Storyboard::SceneFactory factory) {
        if (!Storyboard::hasScene(storyboard, scene)) Storyboard::registerScene(storyboard, scene, std::move(factory));
    };
    standIn(kChatStoryboard, "chatRoot2", [] { return std::make_shared<MQConversationsHomePlaceholder>(); });
    standIn(kChatStoryboard, "pickroot", [] { return std::make_shared<MQPickPeoplePlaceholder>(); });
    standIn(kChatStoryboard, "chat", [] { return std::make_shared<MQConversationsTableViewController>(); });
    standIn(kSharedStoryboard, "MentionNoContent", [] { return std::make_shared<MQMentionNoContentPlaceholder>(); });
}

// --- the session's engine

void RHMQMessagingEngine::loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) {
    MQEngine::sharedInstance().loginWithReelhopUserCompletion(
        [completion](const Value& info, const std::optional<Error>& error) {
            if (completion) completion(info, error);
        });
}

void RHMQMessagingEngine::logoutWithCompletion(std::function<void(std::optional<Error>)> completion) {
    MQEngine::sharedInstance().logoutWithCompletion([completion](const std::optional<Error>& error) {
        if (completion) completion(error);
    });
}

void RHMQMessagingEngine::relationshipChangedWithUserIdWithNewRelationship(int64_t userId, int32_t flags) {
    MQEngine::sharedInstance().relationshipChangedWithUserId(userId, flags);
}

void RHMQMessagingEngine::privateSettingChanged(bool privateChat) {
    MQEngine::sharedInstance().privateSettingChanged(privateChat);
}

void RHMQMessagingEngine::didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) {
    MQEngine::sharedInstance().didRegisterForRemoteNotificationsWithDeviceToken(token);
}

void RHMQMessagingEngine::didFailToRegisterForRemoteNotificationsWithError(const Error& error) {
    MQEngine::sharedInstance().didFailToRegisterForRemoteNotificationsWithError(error);
}

bool RHMQMessagingEngine::shouldHandleRemoteNotification(const Value& payload) const {
    return MQEngine::shouldHandleRemoteNotification(payload);
}

void RHMQMessagingEngine::didReceiveRemoteNotification(const Value& payload) {
    MQEngine::sharedInstance().didReceiveRemoteNotification(payload);
}

void RHMQMessagingEngine::didReceiveLocalNotification(const Value& userInfo) {
    if (auto app = MQEngine::sharedInstance().app()) app->didReceiveLocalNotification(userInfo);
}

const Observable<int64_t>* RHMQMessagingEngine::friendUnreadCount() const {
    if (!unread_) unread_ = MQUnreadCountViewModel::create();
    return &unread_->friendUnreadCount();
}

}  // namespace rh
