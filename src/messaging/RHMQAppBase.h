// RHMQAppBase: the app's host adapter for the messaging module, and what the app's own screens ask
// of messaging:
//   - the signed-in user (a new record from the session while it is signed in: nickname, icon,
//     token, user id), the service key (setting "imAppKey"), the push-certificate name, the
//     messaging API's address (AppConfiguration::messagingBaseURL() + "/rest/direct/");
//   - errors through RHErrorHandler, events through RHAnalyticsUtil;
//   - screens of storyboard "Chat" ("empty": a centred "no messages yet"; "loading": a spinner;
//     "manual", "force": a sign-in button that is off until the sign-in answers; "chatRoot2", the
//     cached conversations home; "pickroot", the people picker; "chat", a conversation list with
//     its filter) and "Shared" "MentionNoContent";
//   - opening a conversation (inbox slot, conversations home, then the chat while connected),
//     a picked person's chat, a profile (through the profile opener), the blocked-you alert.
// isEnabled: system version 8 or later (numeric); shouldShowUI: that and the remote setting
// "ui-chat-show".
//
// RHMQMessagingEngine is the messaging engine as the data layer's session uses it
// (StoreSeams::messagingEngine()): each call goes to MQEngine; friends' unread messages are those
// of an MQUnreadCountViewModel it keeps.
//
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "messaging/MQAppBase.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQViewModels.h"
#include "platform/ui/ViewController.h"
#include "shell/ShellWidgets.h"
#include "store/StoreSeams.h"

namespace rh {

// The profile screen as messaging opens it: `showMe` is the profile screen's
// showMe:bid:present: (from a screen, the user id as text, presented or pushed); `shownUserId`
// answers the user id a screen shows when it is a profile screen (none otherwise).
struct RHMQProfileOpener {
    std::function<void(const std::shared_ptr<ViewController>& from, const std::string& userId, bool present)> showMe;
    std::function<std::optional<int64_t>(const ViewController& screen)> shownUserId;
};

class RHMQAppBase : public MQAppBase {
public:
    static constexpr const char* kChatStoryboard = "Chat";
    static constexpr const char* kSharedStoryboard = "Shared";
    static constexpr int kInboxSlot = 3;

    RHMQAppBase();

    // The class operations.
    static bool isEnabledOnThisSystem();
    static bool shouldShowUIOnThisSystem();

    std::string serverBaseURL() const override;
    std::string appKey() const override;
    std::vector<Bytes> additionalTrustedCertificates() const override;
    std::string pushCertName() const override { return "av_jgfa_xivk"; }
    std::shared_ptr<const MQUser> currentUser() const override;
    void handleError(const Error& error) override;
    void logEvent(const std::string& name) override;
    MQAppBase* eventLogger() override { return this; }
    bool shouldShowUI() const override { return shouldShowUIOnThisSystem(); }
    bool isEnabled() const override { return isEnabledOnThisSystem(); }

    void showProfileForUser(const std::shared_ptr<MQUser>& user, ViewController& current) override;
    void pickPeopleViewControllerDidPickPeople(ViewController& picker,
                                               const std::vector<std::shared_ptr<MQUser>>& people) override;
    void openConversation(const std::shared_ptr<MQConversationModel>& conversation) override;
    std::shared_ptr<ViewController> emptyConversationsPlaceholderViewController() override;
    std::shared_ptr<ViewController> emptyFriendListPlaceholderViewController() override;
    std::shared_ptr<ViewController> loadingConversationsPlaceholderViewController() override;
    void handleUserBlockedYou(const std::shared_ptr<MQUser>& user) override;
    std::shared_ptr<ViewController> manualLoginViewController() override;
    std::shared_ptr<ViewController> forcedLogoutViewController() override;
    uint32_t plainTextDataDetectorTypes() const override { return 13; }

    // The conversations home, made on first use from "Chat" "chatRoot2" and kept.
    static std::shared_ptr<ViewController> conversationsHome();
    static void resetConversationsHome();
    std::shared_ptr<ViewController> conversationsHomeViewController() override { return conversationsHome(); }
    void showPickPeopleViewController() override;
    std::shared_ptr<ViewController> conversationsTableViewControllerWithFilter(int filter) override;
    // The chat screen class: RHMQMessagesViewController.
    std::shared_ptr<MQMessagesViewController> makeMessagesViewController() override;
    const std::shared_ptr<MQReachabilityViewModel>& rvm() const { return rvm_; }

    // What the profile screen and its message button ask of messaging.
    static std::string connectionStatus();
    static void shouldSendMessageWithUserId(int64_t userId, MQUserCompletion completion);
    // A chat screen with the peer's conversation (none when the peer has no chatter id).
    static std::shared_ptr<ViewController> chatScreen(const std::shared_ptr<MQUser>& peer);

    // The profile screen's opener; a logging stand-in records the calls until one is installed.
    static void setProfileOpener(RHMQProfileOpener opener);
    // {"RHMQAppBase.profileOpener"} while no opener is installed (the start-up seam check).
    static std::vector<std::string> unsetSeams();
    static std::vector<std::string> recordedProfileOpenings();

    // Registers "Chat" "empty" and "loading", and stand-ins of "chatRoot2", "pickroot", "chat" and
    // "Shared" "MentionNoContent" where nobody registered a scene. A launch step.
    static void registerScenes();

private:
    std::shared_ptr<ViewController> signInScreen(const char* scene);
    std::shared_ptr<MQReachabilityViewModel> rvm_;
};

// Hands a messaging error to the app's error handler, the envelope's texts ("errorTitle",
// "errorMsg", "errorCode") under "MQResponseObjectKey" as the handler reads them.
void handleMessagingErrorInApp(const Error& error);

// Stand-ins where no scene was registered: they record what they were asked.
class MQConversationsHomePlaceholder : public RHTableViewPlaceholderViewController {};
class MQPickPeoplePlaceholder : public RHTableViewPlaceholderViewController {};
class MQMentionNoContentPlaceholder : public RHTableViewPlaceholderViewController {};

class RHMQMessagingEngine final : public RHMessagingEngine {
public:
    bool isEnabled() const override { return RHMQAppBase::isEnabledOnThisSystem(); }
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)> completion) override;
    void logoutWithCompletion(std::function<void(std::optional<Error>)> completion) override;
    void relationshipChangedWithUserIdWithNewRelationship(int64_t userId, int32_t flags) override;
    void privateSettingChanged(bool privateChat) override;
    void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) override;
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error) override;
    bool shouldHandleRemoteNotification(const Value& payload) const override;
    void didReceiveRemoteNotification(const Value& payload) override;
    void didReceiveLocalNotification(const Value& userInfo) override;
    const Observable<int64_t>* friendUnreadCount() const override;

private:
    mutable std::shared_ptr<MQUnreadCountViewModel> unread_;
};

}  // namespace rh
