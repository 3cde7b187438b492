// Internal to the HTTP layer: the network thread with its libcurl multi handle, and the shared
// state of one task. Public code uses HttpSession and HttpTask.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/net/HttpSession.h"

struct curl_slist;

namespace rh {
class SerialQueue;
}

namespace rh::net_detail {

enum class TaskKind { Data, Download, Stream };

// What a finished transfer hands to its task's delivery.
struct Outcome {
    HttpResponse response;
    Bytes body;
    std::string filePath;
    Value json;
};

struct Transfer;   // libcurl state of a running task (network thread only)
struct EasyState;  // what a pooled easy handle keeps between transfers

struct TaskCore : std::enable_shared_from_this<TaskCore> {
    TaskCore();
    ~TaskCore();

    uint64_t id = 0;
    TaskKind kind = TaskKind::Data;
    std::weak_ptr<Engine> engine;
    HttpRequest request;
    // The request of the current hop once a redirect was followed (Redirects.h).
    // (Held apart, like `revalidating`, so that a task fits the allocator's small-block caches.)
    std::unique_ptr<HttpRequest> redirected;
    int redirects = 0;
    const HttpRequest& currentRequest() const { return redirected ? *redirected : request; }
    TaskOptions options;
    Executor* completionQueue = nullptr;
    Executor* progressQueue = nullptr;

    // Runs where the outcome is decided (network thread), before the outcome is posted.
    UniqueFunction<Result<Outcome>(Result<Outcome>)> prepare;
    // Runs once on the completion queue.
    UniqueFunction<void(Result<Outcome>)> deliver;
    // The outcome from complete() until its delivery takes it.
    std::optional<Result<Outcome>> answer;
    // Stream tasks.
    std::function<void(const HttpResponse&)> onResponse;
    std::function<void(Bytes)> onData;
    // Download tasks.
    DownloadDestination destination;
    // Data and JSON tasks of a session with a URL cache (GET only).
    std::shared_ptr<URLCache> cache;
    std::unique_ptr<CachedUrlResponse> revalidating;  // the stale copy a conditional request checks
    bool answeredFromCache = false;

    std::atomic<int> state{0};  // HttpTask::State
    std::atomic<bool> finished{false};
    std::atomic<bool> cancelled{false};
    std::atomic<bool> counted{false};  // counted among the engine's active tasks

    mutable std::mutex headMu;
    std::optional<HttpResponse> head;

    // Latest progress, written on the network thread, read on the progress queue.
    std::atomic<int64_t> upDone{0}, upTotal{-1}, downDone{0}, downTotal{-1};
    std::atomic<bool> progressPosted{false};
    int64_t upDelivered = 0, downDelivered = 0;  // progress queue only
    bool endDelivered = false;                   // completion queue only

    std::unique_ptr<Transfer> transfer;  // network thread only

    // Completes the task once: prepares the outcome and posts delivery. Later calls do nothing.
    // (Taken by reference: an outcome is moved as few times as it can be on its way.)
    void complete(Result<Outcome>&& outcome);
    // Posts a progress report unless one is already waiting.
    void postProgress();
    void setHead(HttpResponse response);
};

// Stops every engine still running (HttpSession::stopAllSessions).
void stopAllEngines();
// Tasks under way on every engine whose thread was started.
size_t activeCountOfAllEngines();
// Cancels the tasks of every such engine; the engines stay usable.
void cancelAllOfAllEngines();

class Engine : public std::enable_shared_from_this<Engine> {
public:
    explicit Engine(const HttpSession::Configuration& config);
    ~Engine();

    void start();
    // Cancels every transfer and joins the network thread. Safe to call twice.
    void stop();

    void post(UniqueFunction<void()> command);
    bool isNetworkThread() const { return std::this_thread::get_id() == threadId_.load(); }

    // From any thread.
    void startTask(std::shared_ptr<TaskCore> core);
    // For a caller that blocks until `core` completes (synchronous requests). When the network
    // thread is idle (no transfer running, nothing queued) the calling thread drives the multi
    // handle itself, sparing the two thread hand-offs; as soon as other work arrives (another
    // task, a cancel, the session stopping) it hands the multi handle back to the network thread.
    // Otherwise the task is queued like startTask. Returns when the task has completed or has been
    // left to the network thread (`done` tells which); the caller then waits for its completion.
    void runTaskOnCallingThread(std::shared_ptr<TaskCore> core, const std::function<bool()>& done);
    // The serial queue whose thread may drive `core`'s transfer itself (its completion queue), or
    // null: a data task without progress reports or a challenge handler of its own, whose answer
    // is delivered on a serial queue.
    static SerialQueue* lendingQueue(const TaskCore& core);
    void cancelTask(std::shared_ptr<TaskCore> core);
    void cancelAll();
    size_t activeCount() const { return activeCount_.load(); }
    void taskStarted() { activeCount_.fetch_add(1); }
    void taskEnded() { activeCount_.fetch_sub(1); }

    void setHostOverride(const std::string& host, const std::string& address);
    void removeHostOverride(const std::string& host);

private:
    void run();
    // One round of libcurl work: drive the transfers, finish the ended ones, expire idle ones.
    void step();
    // Who must be woken for new work: the parked network thread, or whoever polls the multi
    // handle now. Chosen under mu_, woken after it is released.
    enum class WakeTarget { None, ParkedThread, Multi };
    WakeTarget wakeTargetLocked();
    void wakeUp(WakeTarget target);
    bool mustHandBackLocked() const { return stopping_ || !commands_.empty(); }
    // The network thread is idle, nothing waits for it and nobody else drives the multi handle:
    // another thread may take the handle (callerDriving_).
    bool multiFreeLocked() const {
        return (networkIdle_ || networkSpinning_) && !callerDriving_ && commands_.empty();
    }
    // Queues `core`'s start for the network thread (counted already), or completes it cancelled
    // when the session stops.
    void queueBegin(std::shared_ptr<TaskCore> core);
    // On `queue`'s thread, in one of its tasks: drives `core`'s transfer there while the network
    // thread is idle and the queue has nothing else to run; hands it to the network thread as soon
    // as either has other work.
    void driveOnQueue(const std::shared_ptr<TaskCore>& core, SerialQueue& queue);
    // The driving loop of a thread that took the multi handle (callerDriving_): runs `core`'s
    // transfer until `done`, until no transfer runs, or until the handle is wanted elsewhere (work
    // for the network thread, or `leave` set); then gives the handle back.
    void driveOnThisThread(const std::shared_ptr<TaskCore>& core, const std::function<bool()>& done,
                           const std::atomic<bool>* leave);
    // A lending queue's post hook (arg: a QueueLease): its thread is wanted back.
    struct QueueLease;
    static void queueWantsThread(void* lease);
    void begin(const std::shared_ptr<TaskCore>& core);
    void finish(void* easy, int curlCode);
    void drop(const std::shared_ptr<TaskCore>& core);
    void expireIdle();
    std::vector<std::string> connectTo();
    // Finished easy handles kept for the next transfers (network thread only). A handle keeps the
    // options every transfer sets alike, the callbacks' data and error buffer (its EasyState), and
    // its header list with the lines it was built from; one whose transfer set more (a body,
    // another method, a challenge handler, a host override) is reset and given the common options
    // again first.
    struct PooledEasy {
        void* easy = nullptr;
        std::unique_ptr<EasyState> state;
    };
    PooledEasy takeEasy();
    void recycle(Transfer& transfer);
    std::vector<PooledEasy> easyPool_;
    std::string headerScratch_;  // where begin() lists a transfer's header lines (driver only)
    void removeHostOverrideLocked(const std::string& host);

    const HttpSession::Configuration config_;
    // The environment named a proxy when the engine was made: libcurl then reads the proxy
    // variables for every transfer, as usual; otherwise every transfer goes without a proxy.
    const bool environmentProxy_;
    void* multi_ = nullptr;
    // Shared by the engine's easy handles, used by the driver only (so without locks).
    void* share_ = nullptr;
    std::thread thread_;
    std::atomic<std::thread::id> threadId_{};
    std::mutex mu_;
    std::vector<UniqueFunction<void()>> commands_;
    bool stopping_ = false;
    std::atomic<bool> stopped_{false};
    // The multi handle, running_ and easyPool_ belong to one driver at a time: the network thread,
    // or a synchronous caller while the network thread is parked (callerDriving_). Ownership
    // changes hands under mu_.
    std::condition_variable idleCv_;  // the parked network thread waits here
    bool networkIdle_ = false;        // parked on idleCv_, not touching the multi handle
    // The network thread, out of work, looks for more briefly before it parks: what is queued then
    // needs no wake-up. workArrived_ is set under mu_ whenever networkSpinning_ is to end.
    bool networkSpinning_ = false;
    std::atomic<bool> workArrived_{false};
    bool callerDriving_ = false;      // a synchronous caller or a lending queue's thread drives the multi handle
    std::unordered_map<void*, std::shared_ptr<TaskCore>> running_;  // driver only
    // The entry of the last finished transfer, kept for the next one's (driver only).
    std::unordered_map<void*, std::shared_ptr<TaskCore>>::node_type spareRunning_;
    std::atomic<size_t> activeCount_{0};
    std::mutex overridesMu_;
    std::vector<std::pair<std::string, std::string>> overrides_;
};

}  // namespace rh::net_detail
