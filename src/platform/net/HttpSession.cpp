#include "platform/net/HttpSession.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/TestingResets.h"
#include "platform/net/NetEngine.h"
#include "platform/net/NetError.h"
#include "platform/net/UrlParts.h"

namespace rh {

using net_detail::Outcome;
using net_detail::TaskCore;
using net_detail::TaskKind;

namespace {

std::atomic<uint64_t> gNextTaskId{1};

// Runs tasks inline on the posting thread: the synchronous requests wait on their own thread.
class InlineExecutor final : public Executor {
public:
    void post(Task task) override { task(); }
    void sync(Task task) override { task(); }
    bool isCurrent() const override { return true; }
};

// The start of a refused body for the log. Secrets are redacted before it is cut short, so a
// token that straddles the cut cannot leave its first part in the line.
std::string bodyPreview(const Bytes& body) {
    std::string head(body.begin(), body.begin() + std::min<size_t>(body.size(), 16384));
    std::string s = Log::redact(head);
    if (s.size() > 512) s.resize(512);
    return s;
}

}  // namespace

// ---- HttpTask ----

uint64_t HttpTask::taskIdentifier() const { return core_->id; }

HttpTask::State HttpTask::state() const { return State(core_->state.load()); }

HttpRequest& HttpTask::mutableRequest() { return core_->request; }

const HttpRequest& HttpTask::request() const { return core_->request; }

std::optional<HttpResponse> HttpTask::response() const {
    std::lock_guard lock(core_->headMu);
    return core_->head;
}

namespace {

// Marks the task running and refuses, before anything is sent, bad header fields or URLs and a
// session that is gone (the task is then completed). Returns the engine to start it on.
std::shared_ptr<net_detail::Engine> prepareStart(TaskCore& core) {
    int expected = int(HttpTask::State::Suspended);
    if (!core.state.compare_exchange_strong(expected, int(HttpTask::State::Running))) return nullptr;
    Status headers = core.request.headers().validate();
    if (!headers.ok()) {
        Error e = headers.takeError();
        e.userInfo().set(std::string(kFailingUrlKey), core.request.url());
        core.complete(std::move(e));
        return nullptr;
    }
    Status url = checkHttpUrl(core.request.url());
    if (!url.ok()) {
        core.complete(url.takeError());
        return nullptr;
    }
    auto engine = core.engine.lock();
    if (!engine) core.complete(Error::cancelled());
    return engine;
}

}  // namespace

namespace {

// Answers a task from its session's URL cache when its policy allows (true: completed). A stale
// copy with a validator turns the request into a conditional one instead.
bool answerFromCache(TaskCore& core) {
    const HttpRequest& request = core.request;
    if (request.cachePolicy() == HttpRequest::CachePolicy::ReloadIgnoringLocalCache) return false;
    if (URLCache::requestForbidsCachedAnswer(request)) return false;
    auto cached = core.cache->cachedResponseForRequest(request);
    if (!cached) return false;
    bool useIt = request.cachePolicy() == HttpRequest::CachePolicy::ReturnCacheDataElseLoad ||
                 URLCache::isFresh(*cached, Date::now());
    if (useIt) {
        core.answeredFromCache = true;
        core.setHead(cached->response);
        net_detail::Outcome outcome;
        outcome.response = std::move(cached->response);
        outcome.body = std::move(cached->body);
        core.complete(std::move(outcome));
        return true;
    }
    auto etag = cached->response.valueForHttpHeaderField("ETag");
    auto lastModified = cached->response.valueForHttpHeaderField("Last-Modified");
    if (!etag && !lastModified) return false;
    if (etag && !core.request.headers().contains("If-None-Match")) core.request.headers().set("If-None-Match", *etag);
    if (lastModified && !core.request.headers().contains("If-Modified-Since"))
        core.request.headers().set("If-Modified-Since", *lastModified);
    core.revalidating = std::make_unique<CachedUrlResponse>(std::move(*cached));
    return false;
}

// Stores what a cached session's task receives, and turns a 304 to a conditional request into the
// stored copy. Runs before the task's own preparation (JSON decoding).
void attachCache(TaskCore& core, const std::shared_ptr<URLCache>& cache) {
    if (!cache || core.request.method() != "GET") return;
    core.cache = cache;
    core.prepare = [&core, next = std::move(core.prepare)](Result<Outcome> r) mutable -> Result<Outcome> {
        if (r.ok() && !core.answeredFromCache) {
            if (r->response.statusCode() == 304 && core.revalidating) {
                // The copy stands; it counts as received now.
                core.cache->storeCachedResponse(core.request, core.revalidating->response, core.revalidating->body);
                r->response = core.revalidating->response;
                r->body = core.revalidating->body;
            } else {
                core.cache->storeCachedResponse(core.request, r->response, r->body);
            }
        }
        return next ? next(std::move(r)) : std::move(r);
    };
}

}  // namespace

void HttpTask::resume() {
    auto engine = prepareStart(*core_);
    if (!engine) return;
    if (core_->cache && answerFromCache(*core_)) return;
    engine->startTask(core_);
}

void HttpTask::cancel() {
    core_->cancelled = true;
    int expected = int(State::Suspended);
    if (core_->state.compare_exchange_strong(expected, int(State::Completed))) {
        core_->complete(Error::cancelled());
        return;
    }
    if (core_->finished.load()) return;
    core_->complete(Error::cancelled());
    if (auto engine = core_->engine.lock()) engine->cancelTask(core_);
}

// ---- JSON decoding ----

Result<Value> decodeJsonResponse(const HttpResponse& response, const Bytes& body,
                                 const std::vector<std::string>& acceptableTypes) {
    auto fail = [&](ResponseErrorCode code, std::string description) {
        Error e(kResponseErrorDomain, code, description);
        e.userInfo().set(std::string(kResponseStatusKey), response.statusCode());
        e.userInfo().set(std::string(kResponseBodyKey), Value(body));
        e.userInfo().set(std::string(kResponseUrlKey), response.url());
        e.userInfo().set(std::string(kResponseContentTypeKey), response.mimeType());
        return e;
    };
    int status = response.statusCode();
    if (status < 200 || status > 299) {
        return fail(ResponseErrorCode::UnacceptableStatus, "Request failed: " + localizedStringForStatusCode(status) +
                                                               " (" + std::to_string(status) + ")");
    }
    std::string type = response.mimeType();
    if (!type.empty() && !body.empty() &&
        std::find(acceptableTypes.begin(), acceptableTypes.end(), type) == acceptableTypes.end()) {
        return fail(ResponseErrorCode::UnacceptableContentType, "Request failed: unacceptable content-type: " + type);
    }
    std::string_view text(reinterpret_cast<const char*>(body.data()), body.size());
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos) return Value();
    auto parsed = Value::fromJson(text);
    if (!parsed.ok()) {
        return fail(ResponseErrorCode::InvalidJson, "The data couldn't be read because it isn't in the correct format.");
    }
    return std::move(parsed).value();
}

// ---- HttpSession ----

std::shared_ptr<HttpSession> HttpSession::create(Configuration config) {
    return std::make_shared<HttpSession>(std::move(config));
}

namespace {

std::mutex gDeploymentRootsMu;
std::vector<Bytes> gDeploymentRoots;

// The configuration with the deployment's roots added (each once).
HttpSession::Configuration withDeploymentRoots(HttpSession::Configuration config) {
    for (auto& root : HttpSession::deploymentTrustedCertificates()) {
        auto& roots = config.additionalTrustedCertificates;
        if (std::find(roots.begin(), roots.end(), root) == roots.end()) roots.push_back(std::move(root));
    }
    return config;
}

}  // namespace

void HttpSession::setDeploymentTrustedCertificates(std::vector<Bytes> roots) {
    std::lock_guard lock(gDeploymentRootsMu);
    gDeploymentRoots = std::move(roots);
}

std::vector<Bytes> HttpSession::deploymentTrustedCertificates() {
    std::lock_guard lock(gDeploymentRootsMu);
    return gDeploymentRoots;
}
RH_TESTING_RESET(Platform, [] { HttpSession::setDeploymentTrustedCertificates({}); });

HttpSession::HttpSession(Configuration config)
    : config_(withDeploymentRoots(std::move(config))), engine_(std::make_shared<net_detail::Engine>(config_)) {
    engine_->start();
}

HttpSession::~HttpSession() { engine_->stop(); }

void HttpSession::stopAllSessions() { net_detail::stopAllEngines(); }

size_t HttpSession::activeTaskCountOfAllSessions() { return net_detail::activeCountOfAllEngines(); }

void HttpSession::cancelAllTasksOfAllSessions() { net_detail::cancelAllOfAllEngines(); }

void HttpSession::setHostOverride(const std::string& host, const std::string& address) {
    engine_->setHostOverride(host, address);
}

void HttpSession::removeHostOverride(const std::string& host) { engine_->removeHostOverride(host); }

void HttpSession::cancelAllTasks() { engine_->cancelAll(); }

size_t HttpSession::activeTaskCount() const { return engine_->activeCount(); }

std::shared_ptr<TaskCore> HttpSession::makeCore(HttpRequest request, TaskOptions options) {
    auto core = std::make_shared<TaskCore>();
    core->id = gNextTaskId.fetch_add(1);
    core->engine = engine_;
    core->request = std::move(request);
    core->completionQueue = options.completionQueue ? options.completionQueue : &mainQueue();
    core->progressQueue = options.progressQueue ? options.progressQueue : core->completionQueue;
    core->options = std::move(options);
    return core;
}

std::shared_ptr<TaskCore> HttpSession::makeDataCore(HttpRequest request, Completion<HttpResult> completion,
                                                     TaskOptions options) {
    auto core = makeCore(std::move(request), std::move(options));
    core->kind = TaskKind::Data;
    core->deliver = [completion = std::move(completion)](Result<Outcome> r) mutable {
        if (!r.ok()) return completion(r.takeError());
        completion(HttpResult{std::move(r->response), std::move(r->body)});
    };
    return core;
}

std::shared_ptr<HttpTask> HttpSession::dataTask(HttpRequest request, Completion<HttpResult> completion,
                                                TaskOptions options) {
    auto core = makeDataCore(std::move(request), std::move(completion), std::move(options));
    attachCache(*core, config_.urlCache);
    return std::make_shared<HttpTask>(core);
}

std::shared_ptr<HttpTask> HttpSession::jsonTask(HttpRequest request, Completion<JsonResult> completion,
                                                TaskOptions options) {
    auto core = makeCore(std::move(request), std::move(options));
    core->kind = TaskKind::Data;
    core->prepare = [types = config_.acceptableJsonContentTypes](Result<Outcome> r) -> Result<Outcome> {
        auto json = decodeJsonResponse(r->response, r->body, types);
        if (!json.ok()) {
            RH_LOG(Debug) << "answer refused: " << json.error().debugDescription() << " " << bodyPreview(r->body);
            return json.takeError();
        }
        r->json = std::move(json).value();
        return r;
    };
    core->deliver = [completion = std::move(completion)](Result<Outcome> r) mutable {
        if (!r.ok()) return completion(r.takeError());
        completion(JsonResult{std::move(r->response), std::move(r->json), std::move(r->body)});
    };
    attachCache(*core, config_.urlCache);
    return std::make_shared<HttpTask>(core);
}

std::shared_ptr<HttpTask> HttpSession::uploadTask(HttpRequest request, std::string filePath,
                                                  Completion<HttpResult> completion, TaskOptions options) {
    if (request.method() == "GET") request.setMethod("PUT");
    request.setBodyFile(std::move(filePath));
    return dataTask(std::move(request), std::move(completion), std::move(options));
}

std::shared_ptr<HttpTask> HttpSession::downloadTask(HttpRequest request, DownloadDestination destination,
                                                    Completion<DownloadResult> completion, TaskOptions options) {
    auto core = makeCore(std::move(request), std::move(options));
    core->kind = TaskKind::Download;
    core->destination = std::move(destination);
    core->deliver = [completion = std::move(completion)](Result<Outcome> r) mutable {
        if (!r.ok()) return completion(r.takeError());
        Outcome o = std::move(r).value();
        completion(DownloadResult{std::move(o.response), std::move(o.filePath)});
    };
    return std::make_shared<HttpTask>(core);
}

std::shared_ptr<HttpTask> HttpSession::streamTask(HttpRequest request, StreamHandler handler, TaskOptions options) {
    auto core = makeCore(std::move(request), std::move(options));
    core->kind = TaskKind::Stream;
    core->onResponse = std::move(handler.onResponse);
    core->onData = std::move(handler.onData);
    core->deliver = [end = std::move(handler.onEnd)](Result<Outcome> r) mutable {
        if (!r.ok()) return end(r.takeError());
        end(std::move(r).value().response);
    };
    return std::make_shared<HttpTask>(core);
}

Result<HttpResult> HttpSession::sendSynchronousRequest(HttpRequest request) {
    static InlineExecutor inlineExecutor;
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<HttpResult>> answer;
    TaskOptions options;
    options.completionQueue = &inlineExecutor;
    // The completion runs inline where the task ends: on this thread while it drives the transfer
    // itself, else on the network thread.
    auto core = makeDataCore(
        std::move(request),
        [&](Result<HttpResult> r) {
            std::lock_guard lock(mu);
            answer = std::move(r);
            cv.notify_all();
        },
        std::move(options));
    if (auto engine = prepareStart(*core)) {
        engine->runTaskOnCallingThread(std::move(core), [&] {
            std::lock_guard lock(mu);
            return answer.has_value();
        });
    }
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return answer.has_value(); });
    return std::move(*answer);
}

}  // namespace rh
