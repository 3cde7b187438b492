/*
 * Keeps one host object in a static slot guarded by a mutex and gives the default answers that a
 * subclass can override. The first caller's factory fills the slot, and that object stays until
 * resetForTesting empties it. The server address and key are read from the app configuration on
 * each call, with no copy kept here. Both notification handlers go from chatter id to stored user
 * to conversation, and end in the virtual openConversation.
 */
#include "messaging/MQAppBase.h"

#include <mutex>

#include "messaging/MQConversationModel.h"
#include "messaging/MQMessagesViewController.h"
#include "messaging/MQModel.h"
#include "platform/base/TestingResets.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/ui/ViewController.h"

namespace rh {

namespace mq_app_base {
std::mutex& mutex() {
    static std::mutex mu;
    return mu;
}
// Returns the slot itself by reference, so a caller must hold mutex() for as long as it uses it.
std::shared_ptr<MQAppBase>& instance() {
    static std::shared_ptr<MQAppBase> app;
    return app;
}
}  // namespace mq_app_base

std::shared_ptr<MQAppBase> MQAppBase::sharedInstanceMadeBy(const std::function<std::shared_ptr<MQAppBase>()>& make) {
    std::lock_guard lock(mq_app_base::mutex());
    auto& app = mq_app_base::instance();
    // The factory runs under the lock, which is not recursive: a subclass constructor must not ask
    // for the shared instance.
    if (!app) app = make();
    return app;
}

std::shared_ptr<MQAppBase> MQAppBase::sharedInstance() { return sharedInstanceOf<MQAppBase>(); }

void MQAppBase::resetForTesting() {
    // Declared before the lock so that it is destroyed after the unlock; a destructor run from
    // here does not hold the mutex.
    std::shared_ptr<MQAppBase> old;
    std::lock_guard lock(mq_app_base::mutex());
    old = std::move(mq_app_base::instance());
}
RH_TESTING_RESET(Screens, [] { MQAppBase::resetForTesting(); });

std::string MQAppBase::serverBaseURL() const {
    std::string base = AppConfiguration::shared().messagingBaseURL();
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/rest/direct/";
}

std::string MQAppBase::appKey() const {
    return AppConfiguration::shared().string("imServiceKey");
}

void MQAppBase::didReceiveRemoteNotification(const Value& payload) {
    const std::string chatter = payload["f"].stringValue();
    auto user = chatter.empty() ? nullptr : MQUser::findUserWithMurmoUsername(chatter);
    openConversation(user ? MQConversationModel::startConversationWithUser(*user) : nullptr);
}

void MQAppBase::didReceiveLocalNotification(const Value& userInfo) {
    const std::string chatter = userInfo["ConversationChatter"].stringValue();
    auto user = chatter.empty() ? nullptr : MQUser::findUserWithMurmoUsername(chatter);
    openConversation(user ? MQConversationModel::startConversationWithUser(*user) : nullptr);
}

std::shared_ptr<ViewController> MQAppBase::emptyConversationsPlaceholderViewController() {
    return std::make_shared<ViewController>();
}
std::shared_ptr<ViewController> MQAppBase::emptyFriendListPlaceholderViewController() {
    return std::make_shared<ViewController>();
}
std::shared_ptr<ViewController> MQAppBase::loadingConversationsPlaceholderViewController() {
    return std::make_shared<ViewController>();
}
std::shared_ptr<ViewController> MQAppBase::manualLoginViewController() { return std::make_shared<ViewController>(); }
std::shared_ptr<ViewController> MQAppBase::forcedLogoutViewController() { return std::make_shared<ViewController>(); }

std::shared_ptr<MQMessagesViewController> MQAppBase::makeMessagesViewController() {
    return std::make_shared<MQMessagesViewController>();
}

}  // namespace rh
