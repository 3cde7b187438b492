// ImClient: our client of the instant-messaging service, one per device.
//
// The app uses ImClient::shared(); a test makes the other devices with ImClient(ImClientOptions).
// The service is reached over TCP at the setting "imServiceAddress" ("host:port"), which must be a
// loopback address: any other address fails the sign-in before a byte is written, so no password
// crosses a network.
//
// Threads: a WorkerThread owns the socket and the store and raises the listener events; listeners
// are held weakly and called on that thread. What the app holds (a message's delivery state, an
// attachment's status) changes on the main queue, posted before the event that tells of it, so a
// listener that hops to the main queue (as the messaging engine does) reads the new value there.
// Timers (the 30 s send time-out, the idle ping and its 10 s pong wait, the reconnection back-off)
// run on the main run loop, so tests move them with the virtual clock.
//
// Files: "im/<account>/im.sqlite" in the private data folder; attachments in "im/<account>/files",
// named by the SHA-256 of message id and part. The sign-in information ("username", "password") is
// kept in the keychain only; the password is registered as a log secret.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/im/ImMessage.h"

namespace rh {

using ImError = std::optional<Error>;

// The events of the client. Every operation has an empty default.
class ImClientListener {
public:
    virtual ~ImClientListener() = default;
    virtual void didReceiveMessage(const ImMessagePtr&) {}
    virtual void didReceiveCmdMessage(const ImMessagePtr&) {}
    virtual void didSendMessage(const ImMessagePtr&, const ImError&) {}
    virtual void didMessageAttachmentsStatusChanged(const ImMessagePtr&, const ImError&) {}
    virtual void didUnreadMessagesCountChanged() {}
    virtual void didUpdateConversationList(const std::vector<ImConversationPtr>&) {}
    virtual void willReceiveOfflineMessages() {}
    virtual void didReceiveOfflineMessages(const std::vector<ImMessagePtr>&) {}
    virtual void didReceiveOfflineCmdMessages(const std::vector<ImMessagePtr>&) {}
    virtual void didFinishedReceiveOfflineMessages() {}
    virtual void willAutoLoginWithInfo(const Value&, const ImError&) {}
    virtual void didAutoLoginWithInfo(const Value&, const ImError&) {}
    virtual void didLogoffWithError(const ImError&) {}
    virtual void didLoginFromOtherDevice() {}
    virtual void willAutoReconnect() {}
    virtual void didAutoReconnectFinishedWithError(const ImError&) {}
    virtual void didConnectionStateChanged(int) {}
};

// Told on the main queue as an image's bytes are written (every 64 KiB and at the end).
class ImProgressListener {
public:
    virtual ~ImProgressListener() = default;
    virtual void setProgress(float progress, const ImMessagePtr& message, const ImMessageBody& body) = 0;
};

struct ImClientOptions {
    // Names this device: its keychain items, settings and files stay apart from other devices'.
    std::string device = "main";
    // "host:port"; empty: the setting "imServiceAddress".
    std::string serviceAddress;
};

struct ImClientState;

class ImClient {
public:
    explicit ImClient(ImClientOptions options = {});
    ~ImClient();
    ImClient(const ImClient&) = delete;
    ImClient& operator=(const ImClient&) = delete;

    // The device's client, made on first use.
    static ImClient& shared();
    static void resetSharedForTesting();

    // Comes before every other call. Options: {"consoleLogging": bool}.
    void registerApp(std::string appKey, std::string pushCertName, Value options = Value::dictionary());
    void setAutoFetchBuddyList(bool on);
    void addListener(std::weak_ptr<ImClientListener> listener);
    void removeListener(const ImClientListener* listener);

    // Application hooks: recorded; did-finish-launching also starts the automatic sign-in.
    void applicationDidFinishLaunching(const Value& launchOptions = {});
    void applicationDidEnterBackground();
    void applicationWillEnterForeground();
    void applicationDidBecomeActive();
    void applicationWillResignActive();
    void applicationDidReceiveMemoryWarning();
    void applicationWillTerminate();
    void applicationProtectedDataWillBecomeUnavailable();
    void applicationProtectedDataDidBecomeAvailable();
    void didRegisterForRemoteNotifications(const std::string& deviceToken);
    void didFailToRegisterForRemoteNotifications(const Error& error);
    std::vector<std::string> applicationHooks() const;

    bool isAutoLoginEnabled() const;
    void setAutoLoginEnabled(bool on);
    bool isAutoLoggingIn() const;
    // Opens the store of the account of the stored sign-in information.
    void loadDataFromDatabase();
    bool isLoggedIn() const;
    // {"username", "password"} of the last sign-in, or an empty dictionary.
    Value loginInfo() const;
    int connectionState() const;  // 0 connected, 1 not

    // The completion is called once, on the client's thread.
    void asyncLogin(std::string username, std::string password,
                    std::function<void(const Value& info, const ImError& error)> completion);
    // Unbind YES also drops the device's push token from the account. The completion runs on the
    // client's thread.
    void asyncLogoff(bool unbindDeviceToken, std::function<void(const ImError&)> completion = {});
    ImError logoff(bool unbindDeviceToken);

    int pushDisplayStyle() const;
    void updatePushOptions(int displayStyle);
    std::vector<std::string> ignoredGroupIds() const;
    Value groupList() const;

    int64_t totalUnreadCountFromDatabase() const;
    std::vector<ImConversationPtr> conversations() const;
    ImConversationPtr conversationForChatter(const std::string& chatter, ImChatType type = ImChatType::Chat,
                                             bool createIfMissing = true);
    bool removeConversation(const std::string& chatter, bool deleteMessages = true);
    // Stores a message as sent by this device without sending it (it stays unsent).
    Status insertMessageToDB(const ImMessagePtr& message);
    // Sends (or resends, keeping the id) a message. Returns the same message, which the client
    // keeps updating.
    ImMessagePtr asyncSendMessage(const ImMessagePtr& message, std::shared_ptr<ImProgressListener> progress = {});
    // Fetches a received image's full picture or thumbnail; the completion runs on the main queue
    // after the statuses changed, and the attachment event follows.
    void asyncFetchMessage(const ImMessagePtr& message,
                           std::function<void(const ImMessagePtr&, const ImError&)> completion = {});
    void asyncFetchMessageThumbnail(const ImMessagePtr& message,
                                    std::function<void(const ImMessagePtr&, const ImError&)> completion = {});

    // Blocks until the client's thread has run everything posted before (tests).
    void waitUntilIdle();

private:
    std::shared_ptr<ImClientState> state_;
};

}  // namespace rh
