#include "platform/net/NetEngine.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/SpinWait.h"
#include "platform/foundation/AppFolders.h"
#include "platform/net/NetError.h"
#include "platform/net/Redirects.h"
#include "platform/net/TlsVerify.h"
#include "platform/net/UrlParts.h"

namespace rh::net_detail {

// Kept with a pooled easy handle for its whole life: the callbacks' data points here (set once per
// handle, not per transfer), and the options a transfer sets are remembered so that the next one
// sets only those that differ.
struct EasyState {
    TaskCore* core = nullptr;  // the task the handle serves now
    char errorBuffer[CURL_ERROR_SIZE] = {0};
    // The header list and the lines it holds ('\0' after each): a handle's next transfer with the
    // same lines sends the same list.
    curl_slist* headerList = nullptr;
    std::string headerLines;
    // What the handle was last given (cleared with its options when it is reset).
    bool headerListSet = false;
    long connectTimeoutMs = -1;
    long noProgress = -1;

    EasyState() = default;
    EasyState(const EasyState&) = delete;
    EasyState& operator=(const EasyState&) = delete;
    ~EasyState() {
        if (headerList) curl_slist_free_all(headerList);
    }
};

struct Transfer {
    CURL* easy = nullptr;
    std::unique_ptr<EasyState> state;  // the handle's own, while the transfer has it
    curl_slist* connectTo = nullptr;
    // Set when the transfer gave its handle an option beyond those every transfer sets: the handle
    // is reset before it serves another.
    bool resetNeeded = false;

    // The head being received (reset by each status line: interim answers and redirects).
    int status = 0;
    HttpHeaders responseHeaders;
    bool headDelivered = false;
    // Set when the answer is a redirect to follow: its body is dropped and the next hop starts.
    std::optional<HttpRequest> nextHop;

    // Body sinks.
    Bytes body;
    int fd = -1;
    std::string tempPath;
    int64_t received = 0;
    bool tooLarge = false;
    bool writeFailed = false;

    // Upload source.
    std::vector<BodySegment> segments;
    size_t segment = 0;
    size_t segmentOffset = 0;
    int readFd = -1;
    bool readFailed = false;
    int64_t uploadLength = 0;

    // Inactivity: the request fails when no byte moved for `idleLimit`. The callbacks only note
    // that bytes moved (`moved`); the step after them stamps the time (expireIdle), one clock
    // read per step instead of one per header line and chunk.
    std::chrono::steady_clock::time_point lastActivity{};
    bool moved = true;
    std::chrono::milliseconds idleLimit{60000};
    curl_off_t lastDown = 0, lastUp = 0;

    TlsCheck tls;
    std::shared_ptr<CookieStorage> cookies;
    // Set when a callback's work threw: the transfer stops and fails with this text.
    std::string callbackFailure;
    int64_t maxInMemory = 0;

    ~Transfer() {
        if (easy) curl_easy_cleanup(easy);
        if (connectTo) curl_slist_free_all(connectTo);
        if (fd >= 0) ::close(fd);
        if (readFd >= 0) ::close(readFd);
    }
};

namespace {

std::once_flag gCurlInit;

// Every engine whose thread was started, for stopAllEngines at the process's end.
std::mutex gEnginesMu;
std::vector<std::weak_ptr<Engine>> gEngines;

bool equalsAscii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

bool isRedirectStatus(int status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The callbacks' data is the handle's EasyState.
TaskCore& coreOf(void* userdata) { return *static_cast<EasyState*>(userdata)->core; }

std::string effectiveUrl(CURL* easy) {
    char* url = nullptr;
    curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
    return url ? std::string(url) : std::string();
}

// No exception may cross into libcurl or OpenSSL: one thrown by a callback's work ends the transfer
// with `failed` (which stops it), is logged, and becomes the request's error.
template <class R, class Body>
R atCallbackBoundary(Transfer& t, const char* callback, R failed, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::exception& e) {
        t.callbackFailure = std::string(callback) + " callback failed: " + e.what();
    } catch (...) {
        t.callbackFailure = std::string(callback) + " callback failed";
    }
    try {
        RH_LOG(Error) << "transfer stopped: " << t.callbackFailure;
    } catch (...) {
    }
    return failed;
}

void ensureHead(TaskCore& core, Transfer& t) {
    if (t.headDelivered) return;
    t.headDelivered = true;
    // The head is final now (later header lines are trailers): its fields move into the answer.
    HttpResponse response(effectiveUrl(t.easy), t.status, std::exchange(t.responseHeaders, {}));
    if (core.kind != TaskKind::Stream) {
        core.setHead(std::move(response));
        return;
    }
    core.setHead(response);
    core.completionQueue->post([self = core.shared_from_this(), response = std::move(response)] {
        if (self->endDelivered || self->cancelled.load() || !self->onResponse) return;
        self->onResponse(response);
    });
}

size_t readHeader(TaskCore& core, Transfer& t, std::string_view line) {
    t.moved = true;
    if (readResponseHeadLine(line, t.status, t.responseHeaders) != ResponseHeadLine::End) return line.size();
    if (t.status >= 100 && t.status < 200) return line.size();  // an interim answer; the real one follows
    if (t.cookies && core.request.shouldHandleCookies()) {
        auto setCookies = t.responseHeaders.getAll("Set-Cookie");
        if (!setCookies.empty()) t.cookies->setCookiesFromHeaders(setCookies, effectiveUrl(t.easy));
    }
    RedirectHop hop;
    if (isRedirectStatus(t.status)) hop = redirectHop(core.currentRequest(), t.status, t.responseHeaders.get("Location"));
    if (hop.next) {
        t.nextHop = std::move(hop.next);
        return line.size();
    }
    if (!hop.refusal.empty()) {
        // The host only: a URL's path or query may hold a key.
        auto parts = parseHttpUrl(effectiveUrl(t.easy));
        RH_LOG(Warning) << "redirect " << t.status << " from " << (parts.ok() ? parts->host : std::string("?"))
                        << " not followed: " << hop.refusal;
    }
    if (core.kind == TaskKind::Data) {
        if (HttpResponse::contentLength(t.responseHeaders) > t.maxInMemory) {
            t.tooLarge = true;
            return 0;
        }
    }
    return line.size();
}

size_t onHeader(char* buffer, size_t size, size_t count, void* userdata) {
    auto& core = coreOf(userdata);
    return atCallbackBoundary(*core.transfer, "header", size_t(0),
                              [&] { return readHeader(core, *core.transfer, std::string_view(buffer, size * count)); });
}

size_t receiveBody(char* data, size_t size, size_t count, void* userdata) {
    auto& core = coreOf(userdata);
    Transfer& t = *core.transfer;
    size_t len = size * count;
    if (core.cancelled.load()) return 0;
    t.moved = true;
    if (t.nextHop) return len;  // the body of a redirect that is followed
    ensureHead(core, t);
    t.received += int64_t(len);
    switch (core.kind) {
        case TaskKind::Data:
            if (int64_t(t.body.size() + len) > t.maxInMemory) {
                t.tooLarge = true;
                return 0;
            }
            t.body.insert(t.body.end(), data, data + len);
            break;
        case TaskKind::Download: {
            size_t done = 0;
            while (done < len) {
                ssize_t n = ::write(t.fd, data + done, len - done);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) {
                    t.writeFailed = true;
                    return 0;
                }
                done += size_t(n);
            }
            break;
        }
        case TaskKind::Stream:
            core.completionQueue->post([self = core.shared_from_this(), chunk = Bytes(data, data + len)]() mutable {
                if (self->endDelivered || self->cancelled.load() || !self->onData) return;
                self->onData(std::move(chunk));
            });
            break;
    }
    return len;
}

size_t sendBody(char* buffer, size_t size, size_t count, void* userdata) {
    auto& core = coreOf(userdata);
    Transfer& t = *core.transfer;
    size_t capacity = size * count;
    size_t written = 0;
    while (written < capacity && t.segment < t.segments.size()) {
        const BodySegment& s = t.segments[t.segment];
        if (s.filePath.empty()) {
            size_t n = std::min(capacity - written, s.bytes.size() - t.segmentOffset);
            if (n) std::memcpy(buffer + written, s.bytes.data() + t.segmentOffset, n);
            written += n;
            t.segmentOffset += n;
            if (t.segmentOffset >= s.bytes.size()) {
                ++t.segment;
                t.segmentOffset = 0;
            }
            continue;
        }
        if (t.readFd < 0) {
            t.readFd = ::open(s.filePath.c_str(), O_RDONLY | O_CLOEXEC);
            if (t.readFd < 0) {
                t.readFailed = true;
                return CURL_READFUNC_ABORT;
            }
        }
        ssize_t n = ::read(t.readFd, buffer + written, capacity - written);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            t.readFailed = true;
            return CURL_READFUNC_ABORT;
        }
        if (n == 0) {
            ::close(t.readFd);
            t.readFd = -1;
            ++t.segment;
            continue;
        }
        written += size_t(n);
    }
    return written;
}

int rewindBody(void* userdata, curl_off_t offset, int origin) {
    auto& core = coreOf(userdata);
    Transfer& t = *core.transfer;
    if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
    if (t.readFd >= 0) ::close(t.readFd);
    t.readFd = -1;
    t.segment = 0;
    t.segmentOffset = 0;
    return CURL_SEEKFUNC_OK;
}

int noteProgress(void* userdata, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    auto& core = coreOf(userdata);
    Transfer& t = *core.transfer;
    if (core.cancelled.load()) return 1;
    if (dlNow != t.lastDown || ulNow != t.lastUp) {
        t.lastDown = dlNow;
        t.lastUp = ulNow;
        t.moved = true;
    }
    bool changed = false;
    if (core.options.uploadProgress && ulNow > core.upDone.load()) {
        core.upDone = ulNow;
        core.upTotal = ulTotal > 0 ? ulTotal : t.uploadLength;
        changed = true;
    }
    if (core.options.downloadProgress && dlNow > core.downDone.load()) {
        core.downDone = dlNow;
        core.downTotal = dlTotal > 0 ? dlTotal : -1;
        changed = true;
    }
    if (changed) core.postProgress();
    return 0;
}

CURLcode prepareTls(void* sslCtx, void* userdata) {
    auto& core = coreOf(userdata);
    Transfer& t = *core.transfer;
    auto parts = parseHttpUrl(effectiveUrl(t.easy));
    t.tls.host = parts.ok() ? parts->host : std::string();
    installTlsCheck(sslCtx, &t.tls);
    return CURLE_OK;
}

Transfer& transferOf(void* userdata) { return *coreOf(userdata).transfer; }

size_t onWrite(char* data, size_t size, size_t count, void* userdata) {
    return atCallbackBoundary(transferOf(userdata), "write", size_t(0),
                              [&] { return receiveBody(data, size, count, userdata); });
}

size_t onRead(char* buffer, size_t size, size_t count, void* userdata) {
    return atCallbackBoundary(transferOf(userdata), "read", size_t(CURL_READFUNC_ABORT),
                              [&] { return sendBody(buffer, size, count, userdata); });
}

int onSeek(void* userdata, curl_off_t offset, int origin) {
    return atCallbackBoundary(transferOf(userdata), "seek", int(CURL_SEEKFUNC_FAIL),
                              [&] { return rewindBody(userdata, offset, origin); });
}

int onProgress(void* userdata, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow) {
    return atCallbackBoundary(transferOf(userdata), "progress", 1,
                              [&] { return noteProgress(userdata, dlTotal, dlNow, ulTotal, ulNow); });
}

CURLcode onSslContext(CURL*, void* sslCtx, void* userdata) {
    return atCallbackBoundary(transferOf(userdata), "TLS set-up", CURLE_SSL_CONNECT_ERROR,
                              [&] { return prepareTls(sslCtx, userdata); });
}

Error transportError(CURLcode code, TaskCore& core, Transfer& t) {
    std::string url = t.easy ? effectiveUrl(t.easy) : core.request.url();
    if (url.empty()) url = core.request.url();
    if (!t.tls.failureReason.empty() && t.tls.failureIsCancellation) {
        Error e = Error::cancelled();
        e.userInfo().set(std::string(kTrustFailureReasonKey), t.tls.failureReason);
        e.userInfo().set(std::string(kFailingUrlKey), url);
        return e;
    }
    if (!t.callbackFailure.empty()) return urlError(UrlErrorCode::BadServerResponse, t.callbackFailure, url);
    if (code == CURLE_ABORTED_BY_CALLBACK) return Error::cancelled();
    UrlErrorCode c = UrlErrorCode::Unknown;
    std::string text;
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT: c = UrlErrorCode::TimedOut; text = "The request timed out."; break;
        case CURLE_COULDNT_RESOLVE_HOST: c = UrlErrorCode::CannotFindHost; text = "A server with the specified hostname could not be found."; break;
        case CURLE_COULDNT_CONNECT: c = UrlErrorCode::CannotConnectToHost; text = "Could not connect to the server."; break;
        case CURLE_PARTIAL_FILE: c = UrlErrorCode::TruncatedBody; text = "The answer ended before its declared length."; break;
        case CURLE_RECV_ERROR:
        case CURLE_SEND_ERROR:
        case CURLE_GOT_NOTHING: c = UrlErrorCode::NetworkConnectionLost; text = "The network connection was lost."; break;
        case CURLE_URL_MALFORMAT: c = UrlErrorCode::BadUrl; text = "bad URL"; break;
        case CURLE_UNSUPPORTED_PROTOCOL: c = UrlErrorCode::UnsupportedUrl; text = "unsupported URL"; break;
        case CURLE_TOO_MANY_REDIRECTS: c = UrlErrorCode::TooManyRedirects; text = "too many HTTP redirects"; break;
        case CURLE_BAD_CONTENT_ENCODING: c = UrlErrorCode::CannotDecodeContentData; text = "cannot decode raw data"; break;
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CACERT_BADFILE:
            c = UrlErrorCode::ServerCertificateUntrusted;
            text = "The certificate for this server is invalid.";
            break;
        case CURLE_SSL_CONNECT_ERROR:
            c = t.tls.failureReason.empty() ? UrlErrorCode::SecureConnectionFailed : UrlErrorCode::ServerCertificateUntrusted;
            text = "A TLS error has occurred and a secure connection to the server cannot be made.";
            break;
        case CURLE_WRITE_ERROR:
            if (t.tooLarge) {
                c = UrlErrorCode::DataLengthExceedsMaximum;
                text = "The answer is larger than the session's limit.";
            } else {
                c = UrlErrorCode::CannotWriteToFile;
                text = "The downloaded file could not be written.";
            }
            break;
        case CURLE_READ_ERROR:
            c = UrlErrorCode::CannotOpenFile;
            text = "The body file could not be read.";
            break;
        case CURLE_WEIRD_SERVER_REPLY:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            c = UrlErrorCode::BadServerResponse;
            text = "The server answered with something that is not HTTP.";
            break;
        default:
            text = curl_easy_strerror(code);
            break;
    }
    if (t.readFailed) {
        c = UrlErrorCode::CannotOpenFile;
        text = "The body file could not be read.";
    }
    Error e = urlError(c, text, url);
    const char* buffer = t.state ? t.state->errorBuffer : "";
    std::string detail = buffer[0] ? std::string(buffer) : std::string(curl_easy_strerror(code));
    if (!t.tls.failureReason.empty()) detail += " (" + t.tls.failureReason + ")";
    e.userInfo().set(std::string(kTransportDetailKey), detail);
    return e;
}

Status moveFile(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return okStatus();
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) return urlError(UrlErrorCode::CannotMoveFile, "cannot move the downloaded file: " + ec.message());
    std::filesystem::remove(from, ec);
    return okStatus();
}

}  // namespace

TaskCore::TaskCore() = default;
TaskCore::~TaskCore() = default;

void TaskCore::complete(Result<Outcome>&& outcome) {
    if (finished.exchange(true)) return;
    const auto keep = shared_from_this();  // the delivery may run, and let go, before this returns
    if (outcome.ok() && prepare) outcome = prepare(std::move(outcome));
    // The task leaves its engine's count only once its answer is queued, so that a count of 0
    // means every answer is on its queue (a test that sees 0 and then runs the main queue meets
    // the answer, however long this thread waited for a core in between). The delivery leaves the
    // count too, in case it runs before this thread gets back: whoever has the answer sees the
    // task uncounted.
    const auto leaveCount = [](TaskCore& core) {
        if (core.counted.exchange(false)) {
            if (auto e = core.engine.lock()) e->taskEnded();
        }
    };
    // A task reads Completed only once its answer is on its way: whoever sees the state can rely
    // on the delivery being queued (the delivery sets it too, in case it runs first).
    // The outcome waits in the task, so that the posted task holds one pointer and fits in its
    // slot without an allocation of its own.
    answer.emplace(std::move(outcome));
    completionQueue->post([self = keep, leaveCount]() mutable {
        leaveCount(*self);
        self->state = int(HttpTask::State::Completed);
        self->endDelivered = true;
        if (self->deliver) {
            auto deliverOnce = std::move(self->deliver);
            self->deliver = nullptr;
            deliverOnce(std::move(*self->answer));
        }
        self->answer.reset();
        // Drop the caller's blocks now: they may own objects that own this task.
        self->onResponse = nullptr;
        self->onData = nullptr;
    });
    leaveCount(*this);
    state = int(HttpTask::State::Completed);
}

void TaskCore::postProgress() {
    if (progressPosted.exchange(true)) return;
    progressQueue->post([self = shared_from_this()] {
        self->progressPosted = false;
        if (self->cancelled.load()) return;
        int64_t up = self->upDone.load();
        if (self->options.uploadProgress && up > self->upDelivered) {
            TransferProgress p{up - self->upDelivered, up, self->upTotal.load()};
            self->upDelivered = up;
            self->options.uploadProgress(p);
        }
        int64_t down = self->downDone.load();
        if (self->options.downloadProgress && down > self->downDelivered) {
            TransferProgress p{down - self->downDelivered, down, self->downTotal.load()};
            self->downDelivered = down;
            self->options.downloadProgress(p);
        }
    });
}

void TaskCore::setHead(HttpResponse response) {
    std::lock_guard lock(headMu);
    head = std::move(response);
}

namespace {

// Whether the environment names a proxy, or hosts to reach without one, in any of the variables
// libcurl reads for http and https (and their other spellings, which it may read elsewhere).
bool environmentNamesProxy() {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

}  // namespace

Engine::Engine(const HttpSession::Configuration& config)
    : config_(config), environmentProxy_(environmentNamesProxy()) {
    std::call_once(gCurlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    multi_ = curl_multi_init();
    // The transfers' name cache, in a share of its own: the multi handle's own is a table of 71
    // slots that libcurl sweeps for stale entries after every transfer.
    share_ = curl_share_init();
    if (share_) curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, long(std::max(1, config_.maxConnectionsPerHost)));
}

Engine::~Engine() {
    stop();
    for (PooledEasy& pooled : easyPool_) curl_easy_cleanup(pooled.easy);
    easyPool_.clear();
    if (multi_) curl_multi_cleanup(multi_);
    if (share_) curl_share_cleanup(share_);
}

void Engine::start() {
    {
        std::lock_guard lock(gEnginesMu);
        std::erase_if(gEngines, [](const std::weak_ptr<Engine>& e) { return e.expired(); });
        gEngines.push_back(weak_from_this());
    }
    // The thread holds the engine: it outlives a session dropped from a callback on this thread.
    thread_ = std::thread([self = shared_from_this()] {
        self->threadId_ = std::this_thread::get_id();
        self->run();
    });
}

void Engine::stop() {
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        stopping_ = true;
        workArrived_ = true;
    }
    idleCv_.notify_one();
    curl_multi_wakeup(multi_);
    if (thread_.joinable()) {
        if (isNetworkThread()) {
            // A callback on the network thread dropped the last reference to the session. The
            // engine cannot wait for its own thread: leave the loop and let the thread end alone.
            thread_.detach();
        } else {
            thread_.join();
        }
    }
    stopped_ = true;
}

void stopAllEngines() {
    std::vector<std::shared_ptr<Engine>> live;
    {
        std::lock_guard lock(gEnginesMu);
        for (const auto& e : gEngines)
            if (auto engine = e.lock()) live.push_back(std::move(engine));
        gEngines.clear();
    }
    for (const auto& engine : live) engine->stop();
}

namespace {
std::vector<std::shared_ptr<Engine>> liveEngines() {
    std::vector<std::shared_ptr<Engine>> live;
    std::lock_guard lock(gEnginesMu);
    for (const auto& e : gEngines)
        if (auto engine = e.lock()) live.push_back(std::move(engine));
    return live;
}
}  // namespace

size_t activeCountOfAllEngines() {
    size_t count = 0;
    for (const auto& engine : liveEngines()) count += engine->activeCount();
    return count;
}

void cancelAllOfAllEngines() {
    for (const auto& engine : liveEngines()) engine->cancelAll();
}

void Engine::post(UniqueFunction<void()> command) {
    WakeTarget wake;
    {
        std::lock_guard lock(mu_);
        if (stopping_) return;
        commands_.push_back(std::move(command));
        wake = wakeTargetLocked();
    }
    wakeUp(wake);
}

Engine::WakeTarget Engine::wakeTargetLocked() {
    if (callerDriving_) return WakeTarget::Multi;
    if (networkSpinning_) {
        workArrived_.store(true, std::memory_order_release);
        return WakeTarget::None;
    }
    return networkIdle_ ? WakeTarget::ParkedThread : WakeTarget::Multi;
}

void Engine::wakeUp(WakeTarget target) {
    // Outside mu_: a thread woken while the lock is still held would only block on it again.
    if (target == WakeTarget::ParkedThread) {
        idleCv_.notify_one();
    } else if (target == WakeTarget::Multi) {
        curl_multi_wakeup(multi_);
    }
}

namespace {
// How long a start waits for its completion queue's running task to return before it goes to the
// network thread instead (the task that delivered the last answer, mostly).
constexpr std::chrono::microseconds kQueueFinishing{50};
}  // namespace

SerialQueue* Engine::lendingQueue(const TaskCore& core) {
    if (core.kind != TaskKind::Data || core.options.challengeHandler) return nullptr;
    // Progress reports go to a queue while the transfer runs: a queue thread driving it could not
    // deliver them until the end.
    if (core.options.uploadProgress || core.options.downloadProgress) return nullptr;
    return dynamic_cast<SerialQueue*>(core.completionQueue);
}

void Engine::startTask(std::shared_ptr<TaskCore> core) {
    SerialQueue* lender = lendingQueue(*core);
    WakeTarget wake = WakeTarget::Multi;
    bool lend = false;
    {
        std::lock_guard lock(mu_);
        if (!stopping_) {
            core->counted = true;
            taskStarted();
            // With the network thread idle, the thread that is to run the answer drives the
            // transfer: the answer then needs no hand-off from the network thread to it.
            lend = lender && multiFreeLocked();
            if (!lend) {
                commands_.push_back([this, core] { begin(core); });
                core = nullptr;
                wake = wakeTargetLocked();
            }
        }
    }
    if (lend) {
        Task drive([self = shared_from_this(), core, lender] { self->driveOnQueue(core, *lender); });
        if (!lender->postIfIdle(drive, kQueueFinishing)) queueBegin(std::move(core));
        return;
    }
    if (core) {
        core->complete(Error::cancelled());
        return;
    }
    wakeUp(wake);
}

void Engine::queueBegin(std::shared_ptr<TaskCore> core) {
    WakeTarget wake = WakeTarget::Multi;
    {
        std::lock_guard lock(mu_);
        if (!stopping_) {
            commands_.push_back([this, core] { begin(core); });
            core = nullptr;
            wake = wakeTargetLocked();
        }
    }
    if (core) {
        core->complete(Error::cancelled());
        return;
    }
    wakeUp(wake);
}

// A queue thread's turn at driving the multi handle.
struct Engine::QueueLease {
    Engine* engine;
    std::atomic<bool> wanted{false};  // the queue has another task to run
};

void Engine::queueWantsThread(void* lease) {
    auto* self = static_cast<QueueLease*>(lease);
    self->wanted.store(true, std::memory_order_release);
    curl_multi_wakeup(self->engine->multi_);
}

void Engine::driveOnQueue(const std::shared_ptr<TaskCore>& core, SerialQueue& queue) {
    QueueLease lease{this};
    // First the queue: a task posted to it from now on calls the hook.
    if (!queue.watchPosts(&Engine::queueWantsThread, &lease)) return queueBegin(core);
    bool drive = false;
    {
        std::lock_guard lock(mu_);
        if (!stopping_ && multiFreeLocked()) {
            // A network thread still looking for work leaves the multi handle alone; told that
            // work came, it finds the handle taken and parks.
            callerDriving_ = true;
            workArrived_.store(true, std::memory_order_release);
            drive = true;
        }
    }
    if (drive) driveOnThisThread(core, [&] { return core->finished.load(); }, &lease.wanted);
    // Under the queue's lock: no post calls the hook once this returns.
    queue.unwatchPosts();
    if (!drive) queueBegin(core);
}

void Engine::runTaskOnCallingThread(std::shared_ptr<TaskCore> core, const std::function<bool()>& done) {
    bool stopping = false;
    bool queued = false;
    WakeTarget wake = WakeTarget::Multi;
    {
        std::lock_guard lock(mu_);
        stopping = stopping_;
        if (!stopping) {
            core->counted = true;
            taskStarted();
            if (!multiFreeLocked()) {
                commands_.push_back([this, core] { begin(core); });
                wake = wakeTargetLocked();
                queued = true;
            } else {
                // A network thread still looking for work leaves the multi handle alone; told that
                // work came, it finds the caller driving and parks.
                callerDriving_ = true;
                workArrived_.store(true, std::memory_order_release);
            }
        }
    }
    if (queued) {
        wakeUp(wake);
        return;
    }
    if (stopping) {
        core->complete(Error::cancelled());
        return;
    }
    driveOnThisThread(core, done, nullptr);
}

void Engine::driveOnThisThread(const std::shared_ptr<TaskCore>& core, const std::function<bool()>& done,
                               const std::atomic<bool>* leave) {
    // This thread owns the multi handle now; the network thread stays parked.
    const auto mustLeave = [&] {
        if (leave && leave->load(std::memory_order_acquire)) return true;
        std::lock_guard lock(mu_);
        return mustHandBackLocked();
    };
    begin(core);
    for (;;) {
        step();
        if (done() || running_.empty()) break;
        if (mustLeave()) break;
        curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
        if (mustLeave()) break;
    }
    bool handBack;
    {
        std::lock_guard lock(mu_);
        callerDriving_ = false;
        handBack = mustHandBackLocked() || !running_.empty();
    }
    if (handBack) idleCv_.notify_one();
}

void Engine::cancelTask(std::shared_ptr<TaskCore> core) {
    post([this, core = std::move(core)] { drop(core); });
}

void Engine::cancelAll() {
    post([this] {
        auto running = running_;
        for (auto& [easy, core] : running) {
            core->cancelled = true;
            core->complete(Error::cancelled());
            drop(core);
        }
    });
}

void Engine::setHostOverride(const std::string& host, const std::string& address) {
    std::lock_guard lock(overridesMu_);
    removeHostOverrideLocked(host);
    overrides_.emplace_back(host, address);
}

void Engine::removeHostOverride(const std::string& host) {
    std::lock_guard lock(overridesMu_);
    removeHostOverrideLocked(host);
}

void Engine::removeHostOverrideLocked(const std::string& host) {
    std::erase_if(overrides_, [&](const auto& o) { return o.first == host; });
}

std::vector<std::string> Engine::connectTo() {
    std::lock_guard lock(overridesMu_);
    std::vector<std::string> out;
    for (const auto& [host, address] : overrides_) {
        std::string addr = address.find(':') != std::string::npos ? "[" + address + "]" : address;
        out.push_back(host + "::" + addr + ":");
    }
    return out;
}

void Engine::run() {
    IdleSpinner spinner;
    // Swapped with commands_ each round and cleared after: both keep their capacity, so queueing
    // a command allocates nothing.
    std::vector<UniqueFunction<void()>> commands;
    for (;;) {
        bool stopping;
        {
            std::unique_lock lock(mu_);
            if (running_.empty() && !mustHandBackLocked()) {
                // The next request often comes within microseconds of the last answer: look for
                // it briefly first (its sender then needs to wake nobody).
                networkSpinning_ = true;
                workArrived_ = false;
                lock.unlock();
                const bool arrived = spinner.spin([&] { return workArrived_.load(std::memory_order_acquire); });
                lock.lock();
                networkSpinning_ = false;
                if (arrived) spinner.resumed();
            }
            // callerDriving_ first: running_ belongs to the caller then.
            if (callerDriving_ || (running_.empty() && !mustHandBackLocked())) {
                // Nothing to drive: park until work arrives. A synchronous caller may drive the
                // multi handle meanwhile; it is handed back with the wait's condition true.
                networkIdle_ = true;
                idleCv_.wait(lock, [&] { return !callerDriving_ && (mustHandBackLocked() || !running_.empty()); });
                networkIdle_ = false;
                spinner.resumed();
            }
            commands.swap(commands_);
            stopping = stopping_;
        }
        for (auto& c : commands) c();
        commands.clear();
        if (stopping) {
            auto running = running_;
            for (auto& [easy, core] : running) {
                core->cancelled = true;
                core->complete(Error::cancelled());
                drop(core);
            }
            return;
        }
        step();
        // With transfers running, wake often enough to judge their inactivity.
        if (!running_.empty()) curl_multi_poll(multi_, nullptr, 0, 100, nullptr);
    }
}

void Engine::step() {
    int stillRunning = 0;
    curl_multi_perform(multi_, &stillRunning);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;
        finish(easy, int(code));
    }
    expireIdle();
}

void Engine::expireIdle() {
    if (running_.empty()) return;
    auto now = std::chrono::steady_clock::now();
    std::vector<void*> idle;
    for (const auto& [easy, core] : running_) {
        Transfer& t = *core->transfer;
        if (std::exchange(t.moved, false)) {
            t.lastActivity = now;
        } else if (now - t.lastActivity >= t.idleLimit) {
            idle.push_back(easy);
        }
    }
    for (void* easy : idle) finish(easy, int(CURLE_OPERATION_TIMEDOUT));
}

void Engine::begin(const std::shared_ptr<TaskCore>& core) {
    if (core->finished.load()) return;  // cancelled before the network thread saw it
    const HttpRequest& request = core->currentRequest();
    auto transfer = std::make_unique<Transfer>();
    Transfer& t = *transfer;
    core->transfer = std::move(transfer);
    auto fail = [&](Error e) {
        core->complete(std::move(e));
        core->transfer.reset();
    };

    {
        PooledEasy pooled = takeEasy();
        t.easy = pooled.easy;
        t.state = std::move(pooled.state);
    }
    if (!t.easy) return fail(urlError(UrlErrorCode::Unknown, "cannot create a transfer", request.url()));
    EasyState& es = *t.state;
    es.core = core.get();
    es.errorBuffer[0] = '\0';
    t.cookies = config_.cookieStorage;
    t.maxInMemory = config_.maxInMemoryResponseBytes;
    t.tls.policy = config_.securityPolicy;
    t.tls.extraRootsDer = &config_.additionalTrustedCertificates;
    t.tls.challengeHandler = core->options.challengeHandler ? &core->options.challengeHandler : nullptr;

    // The handle holds the options every transfer sets alike and the callbacks' data
    // (setCommonOptions); these may differ, and are set only when they do.
    CURL* e = t.easy;
    void* self = &es;
    curl_easy_setopt(e, CURLOPT_URL, request.url().c_str());

    // Inactivity time-out only: no byte for `timeout` seconds fails the request (checked by the
    // loop, see expireIdle). libcurl's low-speed limit is not used: it samples speed once a second
    // and misjudges short limits.
    double timeout = request.timeoutInterval() > 0 ? request.timeoutInterval() : 60.0;
    t.idleLimit = std::chrono::milliseconds(int64_t(timeout * 1000));
    if (const long ms = long(timeout * 1000); es.connectTimeoutMs != ms) {
        curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, ms);
        es.connectTimeoutMs = ms;
    }

    // The progress callback reports figures and notes bytes sent; a transfer with neither has its
    // bytes noted by the header and body callbacks, and a cancel removes it from the multi handle.
    const bool progress = request.hasBody() || core->options.uploadProgress || core->options.downloadProgress;
    if (const long noProgress = progress ? 0L : 1L; es.noProgress != noProgress) {
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, noProgress);
        es.noProgress = noProgress;
    }

    if (core->options.challengeHandler) {
        // The task's own handler must see a handshake of its own, and a server it accepted must
        // not serve other tasks that the session's policy alone would judge: no reuse either way.
        curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        t.resetNeeded = true;
    }

    for (const auto& rule : connectTo()) t.connectTo = curl_slist_append(t.connectTo, rule.c_str());
    if (t.connectTo) {
        curl_easy_setopt(e, CURLOPT_CONNECT_TO, t.connectTo);
        t.resetNeeded = true;
    }

    // Header fields: the request's own, then the session's extras it lacks, then cookies; never a
    // Content-Length (the transfer declares the length it really sends); an empty Expect removes
    // libcurl's own field.
    const HttpHeaders& own = request.headers();
    const bool crossOrigin = core->redirected && !sameOrigin(core->request.url(), request.url());
    // Built in the engine's scratch string (its capacity kept from transfer to transfer).
    std::string lines = std::move(headerScratch_);
    lines.clear();
    const auto addLine = [&](const std::string& name, const std::string& value) {
        if (equalsAscii(name, "Content-Length")) return;
        lines += name;
        if (!value.empty()) {
            lines += ": ";
            lines += value;
        } else {
            lines += name == "Expect" ? ":" : ";";
        }
        lines += '\0';
    };
    for (const auto& [name, value] : own.fields()) addLine(name, value);
    const auto& extras = config_.additionalHeaders.fields();
    for (size_t i = 0; i < extras.size(); ++i) {
        const auto& [name, value] = extras[i];
        if (crossOrigin && request.isSecretHeader(name)) continue;
        if (own.contains(name)) continue;
        // A name the session lists twice goes once, as its first field.
        if (std::any_of(extras.begin(), extras.begin() + ptrdiff_t(i),
                        [&](const HttpHeaders::Field& f) { return equalsAscii(f.first, name); }))
            continue;
        addLine(name, value);
    }
    const auto listed = [&](std::string_view name) {
        return own.contains(name) || (config_.additionalHeaders.contains(name) &&
                                      !(crossOrigin && request.isSecretHeader(name)));
    };
    if (t.cookies && request.shouldHandleCookies() && !listed("Cookie")) {
        std::string cookie = t.cookies->cookieHeaderForUrl(request.url());
        if (!cookie.empty()) addLine("Cookie", cookie);
    }
    // libcurl adds "Expect: 100-continue" to some bodies only; an empty field removes it.
    if (request.hasBody() && !listed("Expect")) addLine("Expect", "");
    if (!es.headerList || lines != es.headerLines) {
        if (es.headerList) curl_slist_free_all(es.headerList);
        es.headerList = nullptr;
        es.headerListSet = false;
        for (size_t at = 0; at < lines.size();) {
            curl_slist* grown = curl_slist_append(es.headerList, lines.c_str() + at);
            if (!grown) {
                es.headerLines.clear();
                curl_easy_setopt(e, CURLOPT_HTTPHEADER, nullptr);  // the old list is freed
                return fail(urlError(UrlErrorCode::Unknown, "cannot create a transfer", request.url()));
            }
            es.headerList = grown;
            at = lines.find('\0', at) + 1;
        }
        std::swap(es.headerLines, lines);
    }
    headerScratch_ = std::move(lines);
    if (!es.headerListSet) {
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, es.headerList);
        es.headerListSet = true;
    }

    // Method and body.
    const std::string& method = request.method();
    if (method != "GET" || request.hasBody()) t.resetNeeded = true;
    if (request.hasBody()) {
        auto length = request.bodyLength();
        if (!length.ok()) return fail(length.takeError());
        t.segments = request.bodySegments();
        t.uploadLength = *length;
        core->upTotal = t.uploadLength;
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, self);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, self);
        if (method == "PUT") {
            curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
            curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, curl_off_t(t.uploadLength));
        } else {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(t.uploadLength));
            if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
        }
    } else if (method == "HEAD") {
        curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (method == "GET") {
        // A pooled handle was left at GET: a transfer with any other method or a body resets it.
    } else if (method == "POST" || method == "PUT" || method == "PATCH") {
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, "");
        if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    } else {
        curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    if (core->kind == TaskKind::Download) {
        std::string dir = config_.temporaryDirectory.empty() ? AppFolders::tempPath() : config_.temporaryDirectory;
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        std::string pattern = dir + "/download-XXXXXX";
        std::vector<char> name(pattern.begin(), pattern.end());
        name.push_back('\0');
        t.fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (t.fd < 0) {
            return fail(urlError(UrlErrorCode::CannotCreateFile, "cannot create the download's temporary file",
                                 request.url()));
        }
        t.tempPath = name.data();
    }

    curl_multi_add_handle(multi_, e);
    if (spareRunning_) {
        spareRunning_.key() = e;
        spareRunning_.mapped() = core;
        running_.insert(std::move(spareRunning_));
    } else {
        running_[e] = core;
    }
}

void Engine::finish(void* easy, int curlCode) {
    auto it = running_.find(easy);
    if (it == running_.end()) return;
    auto entry = running_.extract(it);
    std::shared_ptr<TaskCore> core = std::move(entry.mapped());
    spareRunning_ = std::move(entry);
    curl_multi_remove_handle(multi_, easy);
    Transfer& t = *core->transfer;
    // libcurl sends a request again on a new connection when a kept one died under it (the server
    // closed it while idle), at most five times in a handle's life until the handle is reset: a
    // transfer that opened a connection resets its handle, so every transfer keeps that retry.
    if (long connects = 0; curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK && connects > 0)
        t.resetNeeded = true;
    auto code = CURLcode(curlCode);
    // Cancelled unless decided otherwise below (built only then: an error is not cheap).
    std::optional<Result<Outcome>> result;
    if (code == CURLE_OK && !core->cancelled.load() && t.nextHop) {
        if (core->redirects < kMaxRedirects) {
            core->redirected = std::make_unique<HttpRequest>(std::move(*t.nextHop));
            ++core->redirects;
            if (!t.tempPath.empty()) ::unlink(t.tempPath.c_str());
            recycle(t);
            core->transfer.reset();
            begin(core);
            return;
        }
        result.emplace(urlError(UrlErrorCode::TooManyRedirects, "too many HTTP redirects", effectiveUrl(easy)));
    } else if (code == CURLE_OK && !core->cancelled.load()) {
        ensureHead(*core, t);
        // Filled in place: an outcome is moved as few times as it can be on its way.
        result.emplace(Outcome());
        Outcome& outcome = **result;
        {
            std::lock_guard lock(core->headMu);
            outcome.response = *core->head;
        }
        outcome.body = std::move(t.body);
        if (core->kind == TaskKind::Download) {
            ::close(t.fd);
            t.fd = -1;
            std::string destination;
            if (core->destination) destination = core->destination(t.tempPath, (*result)->response);
            if (destination.empty()) {
                ::unlink(t.tempPath.c_str());
            } else {
                Status moved = moveFile(t.tempPath, destination);
                if (moved.ok()) {
                    (*result)->filePath = destination;
                } else {
                    ::unlink(t.tempPath.c_str());
                    result.emplace(moved.takeError());
                }
            }
            t.tempPath.clear();
        }
        // A last report at the final figures, so that progress always ends at the total.
        if (core->options.uploadProgress && t.uploadLength > 0) {
            core->upDone = t.uploadLength;
            core->upTotal = t.uploadLength;
        }
        if (core->options.downloadProgress) {
            // In the reports' unit: bytes as they came over the wire (a compressed answer's body
            // is longer), so that the figures never shrink and end at the total.
            curl_off_t wire = 0;
            if (curl_easy_getinfo(easy, CURLINFO_SIZE_DOWNLOAD_T, &wire) != CURLE_OK) wire = t.received;
            const int64_t done = std::max<int64_t>(core->downDone.load(), wire);
            core->downDone = done;
            if (core->downTotal.load() < 0) core->downTotal = done;
        }
        if (core->options.uploadProgress || core->options.downloadProgress) core->postProgress();
    } else if (code != CURLE_OK) {
        result.emplace(transportError(code, *core, t));
    }
    if (!t.tempPath.empty()) ::unlink(t.tempPath.c_str());
    // Answer first: the handle's reset for the next transfer need not delay the caller.
    if (!result) result.emplace(Error::cancelled());
    core->complete(std::move(*result));
    recycle(t);
    core->transfer.reset();
}

void Engine::drop(const std::shared_ptr<TaskCore>& core) {
    if (!core->transfer) return;
    Transfer& t = *core->transfer;
    auto it = running_.find(t.easy);
    if (it != running_.end()) {
        running_.erase(it);
        curl_multi_remove_handle(multi_, t.easy);
    }
    if (!t.tempPath.empty()) ::unlink(t.tempPath.c_str());
    t.resetNeeded = true;  // stopped halfway: the handle starts its next transfer from scratch
    recycle(t);
    core->transfer.reset();
}

namespace {

// The options every transfer of an engine sets alike, given to a handle once after it was made or
// reset, with the callbacks' data (the handle's state, which names the task it serves).
void setCommonOptions(CURL* e, const HttpSession::Configuration& config, EasyState& state, bool environmentProxy,
                      CURLSH* share) {
    void* data = &state;
    curl_easy_setopt(e, CURLOPT_HEADERDATA, data);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, data);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, data);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_DATA, data);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, state.errorBuffer);
    state.headerListSet = false;
    state.connectTimeoutMs = -1;
    state.noProgress = -1;
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    if (share) curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!environmentProxy) {
        // No proxy: libcurl would otherwise look the proxy variables up again for every transfer.
        curl_easy_setopt(e, CURLOPT_PROXY, "");
        curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    }
    // Redirects are followed here, hop by hop (finish), under the rules of Redirects.h.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onWrite);
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, onProgress);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_SSL_CTX_FUNCTION, onSslContext);
    if (!config.additionalTrustedCertificates.empty()) {
        // Extra roots are added to the connection's store: keep that store to this session.
        curl_easy_setopt(e, CURLOPT_CA_CACHE_TIMEOUT, 0L);
    }
}

}  // namespace

Engine::PooledEasy Engine::takeEasy() {
    if (easyPool_.empty()) {
        CURL* easy = curl_easy_init();
        auto state = std::make_unique<EasyState>();
        if (easy) setCommonOptions(easy, config_, *state, environmentProxy_, share_);
        return PooledEasy{easy, std::move(state)};
    }
    PooledEasy pooled = std::move(easyPool_.back());
    easyPool_.pop_back();
    return pooled;
}

void Engine::recycle(Transfer& t) {
    if (!t.easy) return;
    if (easyPool_.size() < 16 && t.state) {
        // Nothing of the finished transfer may reach the pooled handle's next one.
        t.state->core = nullptr;
        if (t.resetNeeded) {
            curl_easy_reset(t.easy);
            setCommonOptions(t.easy, config_, *t.state, environmentProxy_, share_);
        }
        easyPool_.push_back(PooledEasy{t.easy, std::move(t.state)});
    } else {
        curl_easy_cleanup(t.easy);
    }
    t.easy = nullptr;
}

}  // namespace rh::net_detail
