// MQEngine: the one process-wide object through which the app uses direct messaging: it sets up
// the instant-messaging client (ImClient::shared()) with the host adapter's key, signs the app's
// user in with the account the messaging API issues ("user/register") and out, asks whether a user
// may be messaged, refreshes a peer, tells a peer by a command message when the user's relationship
// to it changed, passes the private-chat setting to the relationship cache, and forwards push
// registration, messaging pushes and the application's lifecycle to the client.
//
// The fan-out (`eventDispatcher`) is the instant-messaging client's listener. It holds its
// delegates weakly and re-delivers every event asynchronously on the main queue, once per delegate
// (a delegate added twice is called twice): a delegate gone before the event was raised is not
// called; one that goes away after the raise still gets that event (the pending delivery keeps it
// alive until then). Events the module raises itself go through the same dispatcher.
//
// Sign-in (loginWithUsername): the relationship cache reloads the account's flags, listeners hear
// willAutoReconnect; a client signed in already answers at once; while the client is signing in
// by itself with the same account the completion waits for that sign-in to end (it is called
// once, then dropped); otherwise the client signs in, and its answer is handled on the main queue.
// A client error reaches the completion as "MQErrorDomain" with the client's code and its
// description ("" when none), then the host's error handler.
//
// Main thread, except the fan-out (any thread).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/im/ImClient.h"
#include "messaging/MQAppBase.h"

namespace rh {

class MQUser;
class MQEngineListener;

using MQLoginCompletion = std::function<void(const Value& info, const std::optional<Error>& error)>;
using MQUserCompletion = std::function<void(std::shared_ptr<MQUser> user, const std::optional<Error>& error)>;

// A listener of the engine: every client event, and the engine's own sign-in event.
class MQEngineDelegate : public ImClientListener {
public:
    virtual void didLoginWithInfo(const Value&, const ImError&) {}
};

class MQEventDispatcher final : public MQEngineDelegate {
public:
    void add(std::weak_ptr<MQEngineDelegate> delegate);
    void remove(const MQEngineDelegate* delegate);
    size_t delegateCount() const;

    void didReceiveMessage(const ImMessagePtr& m) override;
    void didReceiveCmdMessage(const ImMessagePtr& m) override;
    void didSendMessage(const ImMessagePtr& m, const ImError& e) override;
    void didMessageAttachmentsStatusChanged(const ImMessagePtr& m, const ImError& e) override;
    void didUnreadMessagesCountChanged() override;
    void didUpdateConversationList(const std::vector<ImConversationPtr>& list) override;
    void willReceiveOfflineMessages() override;
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override;
    void didReceiveOfflineCmdMessages(const std::vector<ImMessagePtr>& list) override;
    void didFinishedReceiveOfflineMessages() override;
    void willAutoLoginWithInfo(const Value& info, const ImError& e) override;
    void didAutoLoginWithInfo(const Value& info, const ImError& e) override;
    void didLogoffWithError(const ImError& e) override;
    void didLoginFromOtherDevice() override;
    void willAutoReconnect() override;
    void didAutoReconnectFinishedWithError(const ImError& e) override;
    void didConnectionStateChanged(int state) override;
    void didLoginWithInfo(const Value& info, const ImError& e) override;

private:
    template <class F>
    void fanOut(F f);
    mutable std::mutex mu_;
    std::vector<std::weak_ptr<MQEngineDelegate>> delegates_;
};

class MQEngine {
public:
    ~MQEngine();
    static MQEngine& sharedInstance();
    // Forgets the adapter, every delegate and the set-up (tests).
    static void resetForTesting();

    std::shared_ptr<MQAppBase> app() const;
    void setApp(std::shared_ptr<MQAppBase> app);

    void addDelegate(std::weak_ptr<MQEngineDelegate> delegate);
    void removeDelegate(const MQEngineDelegate* delegate);
    const std::shared_ptr<MQEventDispatcher>& eventDispatcher() const { return dispatcher_; }

    // Set-up with the family's shared adapter made as T: once, at start.
    template <class T>
    void setUpWithClass() {
        setUpWithApp(MQAppBase::sharedInstanceOf<T>());
    }
    void setUpWithApp(std::shared_ptr<MQAppBase> app);
    bool isSetUp() const { return setUp_; }

    void loginWithReelhopUserCompletion(MQLoginCompletion completion);
    void reloginWithCompletion(MQLoginCompletion completion) { loginWithReelhopUserCompletion(std::move(completion)); }
    // "result"."directAccount" and "result"."directPassword" of a "user/register" answer.
    void loginWithResponseObject(const Value& answer, MQLoginCompletion completion);
    void loginWithUsername(const std::string& username, const std::string& password, MQLoginCompletion completion);
    // Signs out, unbinding the device token, and switches automatic sign-in off; the completion
    // gets none at once (before the sign-out ends).
    void logoutWithCompletion(std::function<void(const std::optional<Error>&)> completion);

    // "user/directable": the user (saved nowhere) or the error, which the host has shown.
    void shouldSendMessageWithUserId(int64_t userId, MQUserCompletion completion);
    // "user/directRelation": the user, saved; the error shown nowhere.
    void updateProfileForUserWithId(int64_t userId, MQUserCompletion completion);
    // The user's relationship to someone changed (flags from the user's side, none when unknown).
    void relationshipChangedWithUserId(std::optional<int64_t> userId, std::optional<int32_t> flags);
    // The private-chat setting: strangers' conversations are shown while it is off.
    void privateSettingChanged(std::optional<bool> privateChat);

    void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token);
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error);
    // A messaging push: it has "f" (the sender's chatter id), "t" and "m".
    static bool shouldHandleRemoteNotification(const Value& payload);
    void didReceiveRemoteNotification(const Value& payload);

    // The automatic sign-in ended (a listener operation, delivered on main).
    void didAutoLoginWithInfo(const Value& info, const ImError& error);

    static constexpr double kRelationshipRefreshDelay = 60;
    static constexpr const char* kRelationshipCommand = "invalid_relationship_cache";

private:
    MQEngine();
    void setupNotifiers();
    void sendRelationshipCommand(const MQUser& peer, std::optional<int32_t> flags);
    void handleLoginAnswer(const Value& info, const ImError& error, const MQLoginCompletion& completion);
    void finishWithCompletion(const MQLoginCompletion& completion, const Value& info, const ImError& error);

    mutable std::mutex mu_;
    std::shared_ptr<MQAppBase> app_;
    std::shared_ptr<MQEventDispatcher> dispatcher_;
    std::shared_ptr<MQEngineListener> listener_;
    // Alive while this engine is: callbacks hold it weakly ("held weakly; nothing when gone").
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    MQLoginCompletion loginBlock_;
    bool setUp_ = false;
};

// The error a client sign-in error becomes: "MQErrorDomain", the client's code, only its
// description ("" when it has none).
std::optional<Error> mqConvertedError(const ImError& error);

}  // namespace rh
