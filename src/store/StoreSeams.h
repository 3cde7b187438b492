// Seams through which the data layer reaches parts of the app that sit above it, installed at
// start-up (tests install fakes):
//   - the signed-in session's user id (StoreSessionSource), which reopens the user's key-value
//     database;
//   - the analytics facade, which records the data layer's errors and events;
//   - the requests the session sends (`logoutUser`, `deleteMe`, `editUser`), filled by the request
//     builders; with none installed a request is logged and never reported as a success;
//   - the messaging engine (RHMessagingEngine), which the session signs in and out;
//   - the bridge into the newer data layer that each sign-in runs (the app shell's
//     RHLoginUtil::migratorCoreDataAndUseNewNetworkStack);
//   - the remote settings (raw items by key), which the linked accounts read.
// With nothing installed: no session user, errors only logged, no messaging, no bridge, no remote
// settings.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Observable.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

class RHUserBasic;
class User;

inline constexpr std::string_view kStoreSeamsErrorDomain = "com.reelhop.store.seams";
enum class StoreSeamsErrorCode { NotInstalled = 1 };

class StoreSessionSource {
public:
    virtual ~StoreSessionSource() = default;
    // The signed-in session's user id, or nullopt when nobody is signed in.
    virtual std::optional<std::string> currentUserId() const = 0;
    // The session's own `User` row in the own-data store, in the calling thread's context
    // (AppContext::localContext()); nullptr when there is none. The legacy fix-ups give it to the
    // device's own klippets.
    virtual std::shared_ptr<User> userLocalData() const { return nullptr; }
};

class StoreAnalytics {
public:
    virtual ~StoreAnalytics() = default;
    virtual void logError(const Error& error) = 0;
    virtual void event(std::string_view name, std::string_view label) = 0;
};

// The messaging engine as the session uses it. Completions may come on any thread.
class RHMessagingEngine {
public:
    virtual ~RHMessagingEngine() = default;
    // Whether messaging runs on this system (system version 8 or later).
    virtual bool isEnabled() const = 0;
    // Signs the signed-in user into the instant-messaging service; the error is nullopt on success.
    virtual void loginWithReelhopUserCompletion(std::function<void(Value result, std::optional<Error> error)> completion) = 0;
    // Signs out; the completion (may be empty) gets nullopt.
    virtual void logoutWithCompletion(std::function<void(std::optional<Error> error)> completion) = 0;
    // The signed-in user's relationship to an account changed: `flags` are MQRelationshipFlags bits
    // (1 follows me, 2 followed by me, 4 blocked). Told by the user actions on the main thread.
    virtual void relationshipChangedWithUserIdWithNewRelationship(int64_t userId, int32_t flags) {
        (void)userId;
        (void)flags;
    }
    // The signed-in user's "private chat" setting as the service last answered it.
    virtual void privateSettingChanged(bool privateChat) { (void)privateChat; }

    // Push notifications, handed over by the app shell's push helper on the main thread: the device
    // token and a registration failure for the instant-messaging client, whether a payload is the
    // messaging service's (by default: it holds all of "f", "t" and "m"), a remote payload of the
    // messaging service and a local notification's user info (both open the conversation).
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) { (void)token; }
    virtual void didFailToRegisterForRemoteNotificationsWithError(const Error& error) { (void)error; }
    virtual bool shouldHandleRemoteNotification(const Value& payload) const {
        return payload.contains("f") && payload.contains("t") && payload.contains("m");
    }
    virtual void didReceiveRemoteNotification(const Value& payload) { (void)payload; }
    virtual void didReceiveLocalNotification(const Value& userInfo) { (void)userInfo; }

    // The unread messages of the conversations with people the user follows, as the engine counts
    // them; set on the main thread and owned by the engine. nullptr while it publishes none.
    virtual const Observable<int64_t>* friendUnreadCount() const { return nullptr; }
};

// The session's requests, each sent on the shared older client with the session as its object.
// `deleteMe` reports its outcome to `done` on the main thread; the others ignore their answers.
struct StoreSessionRequests {
    std::function<void(std::shared_ptr<RHUserBasic> session)> logoutUser;
    std::function<void(std::function<void(Status)> done)> deleteMe;
    std::function<void(std::shared_ptr<RHUserBasic> session)> editUser;
};

class StoreSeams {
public:
    static void setSessionSource(std::shared_ptr<StoreSessionSource> source);
    static std::shared_ptr<StoreSessionSource> sessionSource();
    static void setAnalytics(std::shared_ptr<StoreAnalytics> analytics);
    static std::shared_ptr<StoreAnalytics> analytics();

    // The session's user id, nullopt without a session source or user.
    static std::optional<std::string> currentUserId();
    // The session's own row of the own-data store (nullptr without a session source or row).
    static std::shared_ptr<User> sessionUserLocalData();
    // Records an error through the analytics facade (when one is installed).
    static void logError(const Error& error);

    static void setSessionRequests(StoreSessionRequests requests);
    // Send the request through the installed builder; without one they log the request and
    // `deleteMe` answers an error.
    static void logoutUser(std::shared_ptr<RHUserBasic> session);
    static void deleteMe(std::function<void(Status)> done);
    static void editUser(std::shared_ptr<RHUserBasic> session);

    static void setMessagingEngine(std::shared_ptr<RHMessagingEngine> engine);
    static std::shared_ptr<RHMessagingEngine> messagingEngine();

    // Run on the main thread by each sign-in, after the session is stored.
    static void setLoginBridge(std::function<void()> bridge);
    static void runLoginBridge();

    // A raw remote-settings item by key; null when none (or no provider).
    static void setRemoteSettingProvider(std::function<Value(std::string_view key)> provider);
    static Value remoteSetting(std::string_view key);

    // The seams nobody installed, by name (the start-up check lists them).
    static std::vector<std::string> unsetSeams();
    static void resetForTesting();
};

}  // namespace rh
