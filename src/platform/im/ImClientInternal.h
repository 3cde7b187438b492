// The state behind ImClient, shared with its conversations. Internal to the im layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImFrame.h"
#include "platform/im/ImStore.h"

namespace rh {

// One TCP connection to the service: a reader thread turns bytes into frames and posts them to the
// client's thread; writes happen on the client's thread.
struct ImConnection {
    int fd = -1;
    uint64_t generation = 0;
    std::thread reader;
    std::atomic<bool> closing{false};
    // Pings written (client's thread) and pongs read (reader thread): the pong wait compares them.
    std::atomic<uint64_t> pingsSent{0};
    std::atomic<uint64_t> pongsSeen{0};
    std::mutex pongMu;
    std::condition_variable pongCv;
};

struct ImClientState : std::enable_shared_from_this<ImClientState> {
    explicit ImClientState(ImClientOptions o);
    ~ImClientState();

    // --- any thread ---
    ImClientOptions options;
    std::unique_ptr<WorkerThread> worker;
    std::atomic<bool> loggedIn{false};
    std::atomic<bool> autoLoggingIn{false};
    std::atomic<int> connectionState{1};
    std::atomic<int> pushDisplayStyle{0};
    std::atomic<double> lastReceived{0};  // main-loop clock time of the last frame read
    std::atomic<double> lastWritten{0};

    mutable std::mutex mu;  // guards the fields below
    std::string appKey;
    std::string pushCertName;
    std::string deviceToken;
    std::vector<std::string> hooks;
    std::vector<std::weak_ptr<ImClientListener>> listeners;
    std::map<std::string, std::weak_ptr<ImMessage>> live;  // messages the app holds, by id

    std::string keychainService() const;
    std::string settingsKey(const std::string& name) const;
    std::string filesFolder(const std::string& account) const;
    void storeLoginInfo(const std::string& user, const std::string& password);
    Value readLoginInfo() const;
    void forgetLoginInfo();

    // Calls every live listener on the calling thread (the client's thread).
    template <class F>
    void raise(F&& f) {
        std::vector<std::shared_ptr<ImClientListener>> alive;
        {
            std::lock_guard lock(mu);
            for (auto& w : listeners)
                if (auto l = w.lock()) alive.push_back(std::move(l));
        }
        for (auto& l : alive) f(*l);
    }

    // --- the client's thread only ---
    std::unique_ptr<ImStore> store;
    std::string storeAccount;
    std::shared_ptr<ImConnection> conn;
    uint64_t nextGeneration = 1;
    uint64_t nextRequestId = 1;
    std::map<std::string, std::function<void(const ImFrame*, const ImError&)>> pending;
    std::string sessionUser;      // the account of the current session
    std::string sessionPassword;
    bool reconnecting = false;
    int reconnectFailures = 0;
    uint64_t reconnectEpoch = 0;  // bumps whenever a reconnection cycle must stop
    uint64_t pingSeq = 0;
    // Offline delivery of the current sign-in.
    bool offlineAnnounced = false;
    std::vector<ImMessagePtr> offlineChats;
    std::vector<ImMessagePtr> offlineCommands;
    std::map<std::string, int> sendAttempts;  // per message id, so an old time-out spares a resend
    std::map<std::string, std::shared_ptr<ImProgressListener>> progress;

    ImStore* openStore(const std::string& account);
    Result<std::shared_ptr<ImConnection>> connect();
    void closeConnection();
    Status writeFrame(const Value& json, std::span<const uint8_t> payload = {},
                      const std::function<void(size_t written)>& onChunk = {});
    std::string request(Value json, std::function<void(const ImFrame*, const ImError&)> answer,
                        std::span<const uint8_t> payload = {});
    void onFrame(uint64_t generation, ImFrame frame);
    void onLost(uint64_t generation, const Error& error);
    void signIn(const std::string& user, const std::string& password,
                std::function<void(const ImError&)> done);
    void afterSignIn();
    void scheduleIdleCheck();
    void checkPong(uint64_t generation, uint64_t expected);
    void scheduleReconnect();
    void tryReconnect(uint64_t epoch);
    void receive(const Value& wireMessage, bool offline, std::vector<std::string>& ackIds);
    void finishOffline(const ImFrame& frame);
    void setDeliveryState(const std::string& id, int state, const ImError& error);
    void setAttachmentStatus(const ImMessagePtr& message, bool thumbnail, int status, const ImError& error);
    ImMessagePtr holdMessage(ImMessagePtr m);
    void fetchAttachment(const ImMessagePtr& message, bool thumbnail,
                         std::function<void(const ImMessagePtr&, const ImError&)> completion);

    // --- the store's reads, from any thread (run on the client's thread) ---
    std::vector<ImMessagePtr> loadMessages(const std::string& chatter, size_t count, const std::string& beforeId,
                                           bool fromOthersOnly);
    int64_t unreadCount(const std::string& chatter);
    void markRead(const std::string& chatter);
    bool removeMessage(const std::string& id);
};

}  // namespace rh
