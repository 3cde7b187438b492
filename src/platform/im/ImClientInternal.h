// The state behind ImClient, shared with its conversations. Internal to the im layer.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImFrame.h"
#include "platform/im/ImStore.h"

namespace rh {

// One TCP connection to the service. A reader thread turns bytes into frames and posts them to the
// client's thread; a writer thread writes the queued frames in order, so that no thread a caller
// waits on ever waits on the socket. The main run loop's watchdog marks a frame overdue; the writer
// then gives up on the connection once no byte has moved for a moment of real time either.
struct ImConnection {
    int fd = -1;
    uint64_t generation = 0;
    std::thread reader;
    std::thread writer;
    std::atomic<bool> closing{false};
    // Pings written (client's thread) and pongs read (reader thread): the pong wait compares them.
    std::atomic<uint64_t> pingsSent{0};
    std::atomic<uint64_t> pongsSeen{0};

    struct Outgoing {
        std::vector<uint8_t> bytes;
        size_t head = 0;  // the frame's bytes before its payload
        std::function<void(size_t payloadWritten)> onChunk;
        std::function<void()> written;  // on the writer thread, once the last byte went
    };
    std::mutex mu;               // guards the fields below
    std::condition_variable cv;  // a frame queued, a pong seen, an overdue mark, closing
    std::deque<Outgoing> out;
    size_t queuedBytes = 0;
    uint64_t pongOverdue = 0;    // the ping whose pong did not come within the wait
    bool writeOverdue = false;   // set by the watchdog, cleared by a frame written whole
    std::string lostReason;      // why the writer gave the connection up
    std::atomic<uint64_t> framesWritten{0};

    // The main run loop's watchdog (main thread only).
    bool watchArmed = false;
    uint64_t watchFrames = 0;
    double watchSince = 0;

    ~ImConnection();
    // Queues a frame; false when the queue is full or the connection is closing.
    bool enqueue(Outgoing frame);
    size_t queued();
    void startWriter();
    // Marks the connection closing, wakes its threads and joins them (never from them).
    void close();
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
    std::map<std::string, int> sendAttempts;  // per message id, so an old time-out spares a resend

    // The store: opened and replaced on the client's thread, read and written from any thread under
    // storeMu (held only for the store's own work, never across the network), so that the main
    // thread's reads never wait for the client's thread.
    mutable std::recursive_mutex storeMu;
    std::unique_ptr<ImStore> store;
    std::string storeAccount;
    std::optional<Error> storeError;  // why the last open failed
    template <class F>
    auto withStore(F&& f) {
        std::lock_guard lock(storeMu);
        return f(store.get());
    }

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
    std::map<std::string, std::shared_ptr<ImProgressListener>> progress;
    std::function<void(const ImError&)> pendingLogoff;  // ends a sign-out the service has not answered
    void finishLogoffLocally();

    ImStore* openStore(const std::string& account);
    Result<std::shared_ptr<ImConnection>> connect();
    void closeConnection();
    // Queues a frame for the writer; fails at once without a connection or with a full queue.
    Status writeFrame(const Value& json, std::span<const uint8_t> payload = {},
                      std::function<void(size_t written)> onChunk = {}, std::function<void()> written = {});
    void armWriteWatch(const std::shared_ptr<ImConnection>& c);
    std::string request(Value json, std::function<void(const ImFrame*, const ImError&)> answer,
                        std::span<const uint8_t> payload = {});
    void onFrame(uint64_t generation, ImFrame frame);
    void onLost(uint64_t generation, const Error& error);
    void signIn(const std::string& user, const std::string& password,
                std::function<void(const ImError&)> done);
    void afterSignIn();
    void scheduleIdleCheck();
    void scheduleReconnect();
    void tryReconnect(uint64_t epoch);
    // Stores a received message; its id joins ackIds only once it is stored (or was already).
    void receive(const Value& wireMessage, bool offline, std::vector<std::string>& ackIds);
    void finishOffline(const ImFrame& frame);
    void setDeliveryState(const std::string& id, int state, const ImError& error);
    void setAttachmentStatus(const ImMessagePtr& message, bool thumbnail, int status, const ImError& error);
    ImMessagePtr holdMessage(ImMessagePtr m);
    void fetchAttachment(const ImMessagePtr& message, bool thumbnail,
                         std::function<void(const ImMessagePtr&, const ImError&)> completion);

    // --- the store's reads, from any thread ---
    std::vector<ImMessagePtr> loadMessages(const std::string& chatter, size_t count, const std::string& beforeId,
                                           bool fromOthersOnly);
    int64_t unreadCount(const std::string& chatter);
    void markRead(const std::string& chatter);
    bool removeMessage(const std::string& id);
};

}  // namespace rh
