// HttpSession: sends HTTP(S) requests over one libcurl multi handle on a network thread of its own.
//
// Many transfers run at once; connections are kept alive and reused (at most
// `maxConnectionsPerHost` per host). Every task is created suspended, may have its request's
// header fields changed until resume() (signing happens then), and completes exactly once: with
// its result, its error, or Error::cancelled() after cancel() (from any thread, at any time) or
// when the session goes away.
//
// Threads: the session and its tasks may be used from any thread. Transfers run on the session's
// network thread (a synchronous request may run on its caller's thread, see
// sendSynchronousRequest); each task's completion is posted to its completion queue (the main queue unless
// the task options name another), and its progress to its progress queue (the completion queue
// unless named). The challenge handler and a download's destination callback run on the network
// thread and must be quick.
//
// A session with a URL cache answers data and JSON tasks from it as the request's cache policy
// says (URLCache.h); synchronous requests always go to the network.
//
// Proxies: the environment's proxy variables (http_proxy, https_proxy, all_proxy, no_proxy, in
// either case) count when any was set as the session was made; a session made without any sends
// every request directly.
//
// Time-outs: a request's timeoutInterval is an inactivity limit (no byte moved for that long, or
// no connection made); a slow but moving transfer is never cut by a total-time limit.
//
// Answer bodies held in memory (data and JSON tasks) are limited to maxInMemoryResponseBytes;
// download and stream tasks have no limit. A body that ends before its declared Content-Length is
// an error (UrlErrorCode::TruncatedBody), never a success; a body without a declared length that
// ends with a clean close is a success.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Completion.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/dispatch/Executor.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HttpMessage.h"
#include "platform/net/SecurityPolicy.h"
#include "platform/net/URLCache.h"

namespace rh {

// Progress of one direction of a transfer. `total` is -1 when unknown.
struct TransferProgress {
    int64_t bytesDelta = 0;  // since the previous report
    int64_t completed = 0;
    int64_t total = -1;
    double fractionCompleted() const { return total > 0 ? double(completed) / double(total) : 0.0; }
};

// What a task's own challenge handler decides about a TLS server.
enum class TrustDisposition {
    Default,  // let the session's security policy decide
    Accept,   // trust the chain (the host name is still checked)
    Reject,   // fail the request with the cancellation error
};
struct ServerTrustChallenge {
    std::string host;
    std::vector<Bytes> chainDer;  // leaf first
    bool chainValid = false;      // valid for the trusted roots
    std::string validationError;  // why not, when not
};
using ChallengeHandler = std::function<TrustDisposition(const ServerTrustChallenge&)>;

struct TaskOptions {
    Executor* completionQueue = nullptr;  // default mainQueue(); must outlive the task
    Executor* progressQueue = nullptr;    // default: the completion queue
    std::function<void(const TransferProgress&)> uploadProgress;
    std::function<void(const TransferProgress&)> downloadProgress;
    ChallengeHandler challengeHandler;  // asked first about every TLS server of the task
};

// The answer of a JSON task: the decoded document (null for an empty 2xx body).
struct JsonResult {
    HttpResponse response;
    Value json;
    Bytes body;
};

struct DownloadResult {
    HttpResponse response;
    std::string filePath;  // where the caller's destination callback put the file ("" when none)
};
// Given the temporary file and the answer, returns where the file should go ("" deletes it).
// Runs on the network thread.
using DownloadDestination = std::function<std::string(const std::string& temporaryPath, const HttpResponse&)>;

// The callbacks of a stream task, all run on its completion queue, in order: onResponse once,
// onData per received chunk, then onEnd once (also after cancel(): no data follows it).
struct StreamHandler {
    std::function<void(const HttpResponse&)> onResponse;
    std::function<void(Bytes chunk)> onData;
    Completion<HttpResponse> onEnd;
};

namespace net_detail {
struct TaskCore;
class Engine;
}  // namespace net_detail

class HttpTask {
public:
    enum class State { Suspended, Running, Completed };

    uint64_t taskIdentifier() const;
    State state() const;
    // The request, changeable until resume().
    HttpRequest& mutableRequest();
    const HttpRequest& request() const;
    // The answer's head, once it arrived (thread-safe).
    std::optional<HttpResponse> response() const;

    void resume();
    void cancel();

    explicit HttpTask(std::shared_ptr<net_detail::TaskCore> core) : core_(std::move(core)) {}

private:
    friend class WeakHttpTask;
    std::shared_ptr<net_detail::TaskCore> core_;
};

// Reaches a task without keeping it alive, for an owner that the task's own completion keeps
// alive: holding the task itself would make the two own each other until the completion runs, and
// a completion that never runs (its queue went away) would leave both behind.
class WeakHttpTask {
public:
    WeakHttpTask() = default;
    explicit WeakHttpTask(const HttpTask& task) : core_(task.core_) {}
    // A handle on the task while it runs or its completion waits on its queue; null after that.
    std::shared_ptr<HttpTask> lock() const {
        auto core = core_.lock();
        return core ? std::make_shared<HttpTask>(std::move(core)) : nullptr;
    }

private:
    std::weak_ptr<net_detail::TaskCore> core_;
};

// Decodes an answer as JSON the way JSON tasks do: status 200-299, a content type among
// `acceptableTypes` (an answer without Content-Type is accepted), a body that parses (an empty
// body is null). Errors carry kResponseErrorDomain with the status and the body.
Result<Value> decodeJsonResponse(const HttpResponse& response, const Bytes& body,
                                 const std::vector<std::string>& acceptableTypes);

class HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    struct Configuration {
        std::string name = "http";
        // nullptr: this session never sends or stores cookies.
        std::shared_ptr<CookieStorage> cookieStorage = CookieStorage::shared();
        std::shared_ptr<const SecurityPolicy> securityPolicy = SecurityPolicy::defaultPolicy();
        // Roots trusted besides the system's (DER), e.g. the test authority.
        std::vector<Bytes> additionalTrustedCertificates;
        // Header fields added to every request that does not set them.
        HttpHeaders additionalHeaders;
        int64_t maxInMemoryResponseBytes = 64 * 1024 * 1024;
        int maxConnectionsPerHost = 6;
        // Where downloads are written while they run ("" = the app's temporary folder).
        std::string temporaryDirectory;
        std::vector<std::string> acceptableJsonContentTypes = {"application/json", "text/json", "text/javascript"};
        // Stored answers for the GET requests of data and JSON tasks (URLCache.h for the rules);
        // nullptr (the default, and what API sessions keep) stores and answers nothing.
        std::shared_ptr<URLCache> urlCache;
    };

    // Roots that every session made after the call trusts besides its own configuration's: those
    // of a deployment that names its own authority (a local run against the sample service, whose
    // media, web and API hosts it signs). Empty unless set; the testing reset empties it.
    static void setDeploymentTrustedCertificates(std::vector<Bytes> roots);
    static std::vector<Bytes> deploymentTrustedCertificates();

    static std::shared_ptr<HttpSession> create(Configuration config);
    static std::shared_ptr<HttpSession> create() { return create(Configuration()); }
    ~HttpSession();  // cancels every task (each reports cancellation) and stops the network thread
    // For the process's end, before static teardown: every live session cancels its tasks and
    // stops its network thread, so no thread runs on into the libraries' exit handlers and no
    // answer is posted to a queue being destroyed. Tasks made on those sessions later never run.
    static void stopAllSessions();
    // Tasks under way on every live session (tests wait for it to reach 0: every answer is in).
    static size_t activeTaskCountOfAllSessions();
    // Cancels every task of every live session (a test's tear-down); the sessions stay usable.
    static void cancelAllTasksOfAllSessions();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    const Configuration& configuration() const { return config_; }

    // Connections to `host` (any port) go to `address` instead of the host's own address; TLS
    // still checks the certificate against `host`. For tests that give names to 127.0.0.1.
    void setHostOverride(const std::string& host, const std::string& address);
    void removeHostOverride(const std::string& host);

    // The answer's body in memory; any status is a success (the caller looks at it).
    std::shared_ptr<HttpTask> dataTask(HttpRequest request, Completion<HttpResult> completion, TaskOptions options = {});
    // The answer decoded as JSON (decodeJsonResponse).
    std::shared_ptr<HttpTask> jsonTask(HttpRequest request, Completion<JsonResult> completion, TaskOptions options = {});
    // Sends `filePath` as the body (streamed; PUT unless the request names another method).
    std::shared_ptr<HttpTask> uploadTask(HttpRequest request, std::string filePath, Completion<HttpResult> completion,
                                         TaskOptions options = {});
    // Writes the body to a temporary file, then asks `destination` where it goes.
    std::shared_ptr<HttpTask> downloadTask(HttpRequest request, DownloadDestination destination,
                                           Completion<DownloadResult> completion, TaskOptions options = {});
    // Hands the head, then the body chunk by chunk, then the end to `handler`.
    std::shared_ptr<HttpTask> streamTask(HttpRequest request, StreamHandler handler, TaskOptions options = {});

    // Sends a request and blocks the calling thread until it ends (HEAD requests of the download
    // manager's server check). While the session has nothing else running, the calling thread
    // drives the transfer itself (no hand-off to the network thread and back); it hands the work
    // to the network thread as soon as other tasks arrive. Never call it on a thread that the
    // answer needs (this session's network thread).
    Result<HttpResult> sendSynchronousRequest(HttpRequest request);

    // Cancels every task now; the session stays usable.
    void cancelAllTasks();
    size_t activeTaskCount() const;

    explicit HttpSession(Configuration config);

private:
    std::shared_ptr<net_detail::TaskCore> makeCore(HttpRequest request, TaskOptions options);
    std::shared_ptr<net_detail::TaskCore> makeDataCore(HttpRequest request, Completion<HttpResult> completion,
                                                       TaskOptions options);

    Configuration config_;
    std::shared_ptr<net_detail::Engine> engine_;
};

}  // namespace rh
