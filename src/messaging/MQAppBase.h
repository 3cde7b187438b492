// MQAppBase: the host adapter's contract, through which the messaging module reaches the app. The
// base answers the defaults: the messaging API's base address (the messaging host + "/rest/direct/"),
// the instant-messaging service key (setting "imServiceKey") and the push-certificate name
// "av_jgfa_xivk", nobody signed in, an error handler and event logger that do nothing, plain
// screens for the empty, loading and sign-in states, the module's own chat screen, and the
// opening of a notification's conversation (its chatter's stored user, then openConversation,
// which does nothing here). The app installs its own subclass with MQEngine::setUpWithClass.
//
// One shared instance for the whole family: the first sharedInstance call makes an instance of
// the class it names, and every later call, for any class of the family, returns that instance.
//
// Main thread, except the answers the messaging client reads (base address, current user, key).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "api/RHErrorHandler.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

class MQConversationModel;
class MQMessagesViewController;
class MQUser;
class ViewController;

class MQAppBase : public RHErrorHandling {
public:
    ~MQAppBase() override = default;
    // The family's one instance; made as MQAppBase when nobody asked for a subclass first.
    static std::shared_ptr<MQAppBase> sharedInstance();
    template <class T>
    static std::shared_ptr<MQAppBase> sharedInstanceOf() {
        return sharedInstanceMadeBy([] { return std::shared_ptr<MQAppBase>(std::make_shared<T>()); });
    }
    static void resetForTesting();

    virtual std::string serverBaseURL() const;
    virtual std::string appKey() const;
    // Certificates (DER) the messaging server's chain may also end at, beside the system's roots.
    virtual std::vector<Bytes> additionalTrustedCertificates() const { return {}; }
    virtual std::string pushCertName() const { return "av_jgfa_xivk"; }
    // The signed-in user as messaging knows it (its `token` is the session token), or nullptr.
    virtual std::shared_ptr<const MQUser> currentUser() const { return nullptr; }
    // The messaging API client's error handler.
    void handleError(const Error&) override {}
    virtual void logEvent(const std::string&) {}
    // Whoever answers logEvent for the module ("directMessageSent"); none by default.
    virtual MQAppBase* eventLogger() { return nullptr; }
    virtual bool shouldShowUI() const { return false; }
    virtual bool isEnabled() const { return true; }

    virtual std::shared_ptr<ViewController> rootViewController() const { return nullptr; }
    virtual void showProfileForUser(const std::shared_ptr<MQUser>&, ViewController&) {}
    virtual void pickPeopleViewControllerDidPickPeople(ViewController&, const std::vector<std::shared_ptr<MQUser>>&) {}
    // A messaging push (chatter id "f") and a tapped local notification (chatter id
    // "ConversationChatter"): the chatter's stored user, its conversation, openConversation; a
    // chatter without stored user opens no conversation (openConversation with none).
    virtual void didReceiveRemoteNotification(const Value& payload);
    virtual void didReceiveLocalNotification(const Value& userInfo);
    virtual void openConversation(const std::shared_ptr<MQConversationModel>&) {}
    virtual std::shared_ptr<ViewController> emptyConversationsPlaceholderViewController();
    virtual std::shared_ptr<ViewController> emptyFriendListPlaceholderViewController();
    virtual std::shared_ptr<ViewController> loadingConversationsPlaceholderViewController();
    virtual void handleUserBlockedYou(const std::shared_ptr<MQUser>&) {}
    // The module's screens the host builds: the conversations home it keeps (none here), the
    // people picker presented over the home, a conversation list of one filter (none here).
    virtual std::shared_ptr<ViewController> conversationsHomeViewController() { return nullptr; }
    virtual void showPickPeopleViewController() {}
    virtual std::shared_ptr<ViewController> conversationsTableViewControllerWithFilter(int) { return nullptr; }
    virtual std::shared_ptr<ViewController> manualLoginViewController();
    virtual std::shared_ptr<ViewController> forcedLogoutViewController();
    // The chat screen class's constructor (`messagesViewControllerClass`).
    virtual std::shared_ptr<MQMessagesViewController> makeMessagesViewController();
    // Data-detector types of chat text: phone numbers 1, links 2, addresses 4, calendar events 8.
    virtual uint32_t plainTextDataDetectorTypes() const { return 15; }

private:
    static std::shared_ptr<MQAppBase> sharedInstanceMadeBy(const std::function<std::shared_ptr<MQAppBase>()>& make);
};

}  // namespace rh
