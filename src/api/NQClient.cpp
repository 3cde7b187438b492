/*
 * Runs a request from its address to its blocks. enqueueRequest resolves the path, lets the
 * subclass hook change the request, checks it and hands it to the normal or the download route.
 * The normal route serializes, signs and sends; didReceive then takes the answer through
 * pre-mapping, the envelope check, mapping and the success block, and an error at one of these
 * steps goes to handleErrorInRequest. Downloads use a second session and choose their target file
 * while running. init must have made both sessions before a request is enqueued. One registry
 * holds a client per type.
 */
#include "api/NQClient.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <map>

#include "api/RHOQuillonChristmas.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/net/NetError.h"
#include "platform/net/RequestSerializer.h"
#include "platform/net/UrlParts.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace nqclient_detail {

// Maps each client type to its one shared instance; the mutex guards the map, not the clients in
// it.
struct ClientRegistry {
    std::mutex mu;
    std::map<std::type_index, std::shared_ptr<NQClient>> clients;
};

// A function-local static is made on first use, and the language makes that first use thread-safe,
// so clients may be asked for during start-up in any order.
ClientRegistry& clientRegistry() {
    static ClientRegistry r;
    return r;
}

// What tests add to every session made (a lock of its own: clients are made under the registry's).
struct SessionTestSetup {
    std::mutex mu;
    std::vector<Bytes> extraRoots;
    std::vector<std::pair<std::string, std::string>> hostOverrides;
};

SessionTestSetup& sessionTestSetup() {
    static SessionTestSetup s;
    return s;
}

// The longest answer body that a failure log shows.
constexpr size_t kLoggedBodyLimit = 4096;

std::string bodyTextOf(const Error& error) {
    const Value& body = error.userInfo()[kResponseBodyKey];
    std::string text;
    if (const Bytes* bytes = body.ifData()) {
        // A body of 5000 bytes is logged as its first 4096 bytes and "...". The bytes are copied
        // as they are, without decoding.
        text.assign(bytes->begin(), bytes->begin() + std::ptrdiff_t(std::min(bytes->size(), kLoggedBodyLimit)));
        if (bytes->size() > kLoggedBodyLimit) text += "...";
    } else if (body.isString()) {
        text = body.ifString()->substr(0, kLoggedBodyLimit);
    }
    return text;
}

// Runs a mapping block on `answer`; a throw or an error answer becomes pipeline error 7 (the reason
// is logged, not carried).
Result<Value> runMappingBlock(const NQRequest::MappingBlock& block, Value answer, std::string_view which) {
    // Collects the cause from three places: an error result, a standard exception and any other
    // throw. All of them end in the one log line below, so a block can never throw into the
    // network code.
    std::string reason;
    try {
        Result<Value> mapped = block(std::move(answer));
        if (mapped.ok()) return mapped;
        reason = mapped.error().debugDescription();
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
        reason = "unknown exception";
    }
    RH_LOG(Error) << "the " << which << " block failed: " << reason;
    return nqnetAppErrorWithCode(NQNetworkingErrorCode::BadParameters);
}

// A safe file name for a download that names no destination: a new UUID, then the last path
// component of the address when it is a plain name.
std::string temporaryDownloadPath(const std::string& url) {
    // The UUID keeps two downloads of the same address from sharing a file; the readable part
    // after it is optional.
    std::string name = makeUuid();
    std::string last;
    if (auto parsed = Url::parse(url); parsed.ok()) {
        std::string path = parsed->path();
        if (auto slash = path.rfind('/'); slash != std::string::npos) last = path.substr(slash + 1);
    }
    // Only 1 to 100 characters from letters, digits, dot, hyphen and underscore are accepted. The
    // path "/a/clip.mp4" gives "<uuid>-clip.mp4", while "/a/" has an empty last part and gives the
    // UUID alone. A slash cannot get through, so the file stays directly in the temporary folder.
    bool plain = !last.empty() && last.size() <= 100 && last != "." && last != "..";
    for (char c : last) {
        // The cast matters: std::isalnum is undefined for negative values, which a plain char
        // above 127 can have.
        plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_');
    }
    if (plain) name += "-" + last;
    return AppFolders::tempPath() + "/" + name;
}

// Accepts a plain path or a "file:" address. An empty result means "no destination given", and a
// value that is not text or an address that does not parse gives the same, so callers fall back to
// their next choice.
std::string filePathOf(const Value& destination) {
    if (!destination.isString()) return {};
    const std::string& text = *destination.ifString();
    if (text.rfind("file:", 0) == 0) {
        auto url = Url::parse(text);
        if (!url.ok()) return {};
        return url->filePath();
    }
    return text;
}

}  // namespace nqclient_detail

NQClient::NQClient() = default;
NQClient::~NQClient() = default;

std::shared_ptr<NQClient> NQClient::registryInstance(std::type_index type, std::shared_ptr<NQClient> (*make)()) {
    nqclient_detail::ClientRegistry& r = nqclient_detail::clientRegistry();
    // The lock is held while `make` runs, so two threads cannot both create the client. In return
    // `make` must not ask the registry for another client: the mutex is not recursive.
    std::lock_guard lock(r.mu);
    auto& slot = r.clients[type];
    if (!slot) slot = make();
    return slot;
}

void NQClient::resetForTesting() {
    // The clients are swapped out under the lock and cancelled after it is released, so work set
    // off by a cancellation can use the registry without blocking. This map keeps them alive until
    // the cancelling is done.
    std::map<std::type_index, std::shared_ptr<NQClient>> dropped;
    {
        nqclient_detail::ClientRegistry& r = nqclient_detail::clientRegistry();
        std::lock_guard lock(r.mu);
        dropped.swap(r.clients);
    }
    {
        nqclient_detail::SessionTestSetup& s = nqclient_detail::sessionTestSetup();
        std::lock_guard lock(s.mu);
        s.extraRoots.clear();
        s.hostOverrides.clear();
    }
    for (auto& [type, client] : dropped) {
        client->manager_->cancelAllTasks();
        client->downloadFileManager_->cancelAllTasks();
    }
}
RH_TESTING_RESET(Requests, [] { NQClient::resetForTesting(); });

void NQClient::configureSessionsForTesting(std::vector<Bytes> additionalTrustedRoots,
                                           std::vector<std::pair<std::string, std::string>> hostOverrides) {
    // Replaces the earlier setup as a whole. init copies it when a client is made, so existing
    // sessions keep what they had.
    nqclient_detail::SessionTestSetup& s = nqclient_detail::sessionTestSetup();
    std::lock_guard lock(s.mu);
    s.extraRoots = std::move(additionalTrustedRoots);
    s.hostOverrides = std::move(hostOverrides);
}

void NQClient::init() {
    serverURL_ = serverBaseURL();
    std::vector<Bytes> roots;
    std::vector<std::pair<std::string, std::string>> overrides;
    {
        nqclient_detail::SessionTestSetup& s = nqclient_detail::sessionTestSetup();
        std::lock_guard lock(s.mu);
        // Copied so that the lock is free again before the sessions are created.
        roots = s.extraRoots;
        overrides = s.hostOverrides;
    }
    auto makeSession = [&](std::string_view name) {
        HttpSession::Configuration config;
        config.name = std::string(name);
        // The hook runs after the name is set and before the test roots are appended, so whatever
        // certificates it adds stay in the list.
        configureManager(config);
        config.additionalTrustedCertificates.insert(config.additionalTrustedCertificates.end(), roots.begin(),
                                                    roots.end());
        auto session = HttpSession::create(std::move(config));
        for (const auto& [host, address] : overrides) session->setHostOverride(host, address);
        return session;
    };
    // Downloads get a session of their own, which is why cancelling everything takes a call on
    // each of the two.
    manager_ = makeSession(kNQManagerSessionName);
    downloadFileManager_ = makeSession(kNQDownloadSessionName);
}

// The method arrives as a plain number. One that matches no case gives nullopt, and
// handleNormalRequest then refuses the request without sending it.
std::optional<std::string> NQClient::nameForRequestMethod(unsigned method) {
    switch (NQRequestMethod(method)) {
        case NQRequestMethod::Get: return "GET";
        case NQRequestMethod::Post: return "POST";
        case NQRequestMethod::Delete: return "DELETE";
        case NQRequestMethod::Put: return "PUT";
        case NQRequestMethod::Patch: return "PATCH";
        case NQRequestMethod::Head: return "HEAD";
    }
    return std::nullopt;
}

std::shared_ptr<NQErrorHandleProtocal> NQClient::errorHandler() const {
    // Returns a shared pointer copied under the lock, so a handler in use stays alive even if
    // another thread replaces it.
    std::lock_guard lock(mu_);
    return errorHandler_;
}

void NQClient::setErrorHandler(std::shared_ptr<NQErrorHandleProtocal> handler) {
    std::lock_guard lock(mu_);
    errorHandler_ = std::move(handler);
}

void NQClient::enqueueRequest(const std::shared_ptr<NQRequest>& request) {
    if (!request) return;
    // 1. The absolute address.
    if (const auto& path = request->path()) {
        // A path that parses by itself is taken as an absolute address; anything else is resolved
        // against the server's base address.
        std::optional<std::string> absolute;
        if (auto url = Url::parse(*path); url.ok()) {
            absolute = url->toString();
        } else if (auto base = Url::parse(serverURL_); base.ok()) {
            if (auto resolved = base->resolve(*path); resolved.ok()) absolute = resolved->toString();
        }
        if (!absolute) RH_LOG(Warning) << "a request path does not resolve against " << serverURL_;
        // If neither way worked, the path is cleared here on purpose: the check below then ends
        // the request as NotConfigured.
        request->setPath(std::move(absolute));
    }
    // 2. The subclass's last word (common headers).
    willEnqueueRequest(*request);
    // 3 to 5. The checks.
    if (request->error()) {
        // The error may have been set while the request was built or by the hook just above. It
        // comes before the other checks, so the first cause is the one reported.
        handleErrorInRequest(request);
        return;
    }
    if (!request->path()) {
        request->setError(nqnetAppErrorWithCode(NQNetworkingErrorCode::NotConfigured));
        handleErrorInRequest(request);
        return;
    }
    // Checked last among the tests, so a request with no usable address is reported as such even
    // when nobody is logged in.
    if (request->loginRequired() && !isUserLoggedIn()) {
        request->setError(nqnetAppErrorWithCode(NQNetworkingErrorCode::LoginRequired));
        handleErrorInRequest(request);
        return;
    }
    // 6. Send.
    if (request->isDownload()) {
        handleDownloadRequest(request);
    } else {
        handleNormalRequest(request);
    }
}

void NQClient::handleErrorInRequest(const std::shared_ptr<NQRequest>& request) {
    const std::optional<Error> error = request->error();
    if (!error) return;
    // The request's own block runs before the central handler. A throw from it is caught and
    // logged, because otherwise the handler would never hear of the error.
    if (const auto& failure = request->failureCompletionBlock()) {
        try {
            failure(*error);
        } catch (const std::exception& e) {
            RH_LOG(Error) << "a failure block threw: " << e.what();
        } catch (...) {
            RH_LOG(Error) << "a failure block threw";
        }
    }
    reportToHandler(*request, *error);
}

void NQClient::reportToHandler(const NQRequest& request, const Error& error) {
    if (!request.shouldAutoHandleError()) return;
    // Taken once into a local, so the handler that was tested is the one called, even if it is
    // replaced meanwhile.
    std::shared_ptr<NQErrorHandleProtocal> handler = errorHandler();
    if (!handler) return;
    // Handlers show alerts: they run on the main thread.
    if (isMainThread()) {
        handler->handleError(error);
    } else {
        // The posted block owns the handler and a copy of the error; it may run after the request
        // is gone.
        mainQueue().post([handler, error] { handler->handleError(error); });
    }
}

void NQClient::handleNormalRequest(const std::shared_ptr<NQRequest>& request) {
    // 1. The serializer.
    std::shared_ptr<RequestSerializer> serializer;
    switch (NQParameterEncoding(request->parameterEncoding())) {
        case NQParameterEncoding::Form: serializer = std::make_shared<FormRequestSerializer>(); break;
        case NQParameterEncoding::Json: serializer = std::make_shared<JsonRequestSerializer>(); break;
        // The request brings its own serializer here, which may be null. A null one, like an
        // encoding number that matches no case, is turned away by the test below.
        case NQParameterEncoding::Custom: serializer = request->serializer(); break;
    }
    const std::optional<std::string> method = nameForRequestMethod(request->requestMethod());
    if (!serializer || !method) {
        RH_LOG(Error) << "a request without " << (method ? "serializer" : "method") << " is not sent";
        request->setError(nqnetAppErrorWithCode(NQNetworkingErrorCode::NotConfigured));
        handleErrorInRequest(request);
        return;
    }
    // Applied to the request's own serializer too, so its settings may be changed by this call.
    configureSerializer(*serializer);

    // 2 and 3. The URL request.
    Result<HttpRequest> built = Error::invalidArgument("unbuilt request");
    // A form-data block switches to a multipart body; without one the parameters alone go through
    // the serializer. Both branches replace the placeholder error that `built` starts with.
    if (const auto& fill = request->formDataBlock()) {
        built = serializer->multipartFormRequestWithMethod(*method, *request->path(), request->params(),
                                                           [&fill](MultipartFormData& form) { fill(form); });
    } else {
        built = serializer->requestWithMethod(*method, *request->path(), request->params());
    }
    if (!built.ok()) {
        request->setError(built.error());
        handleErrorInRequest(request);
        return;
    }
    HttpRequest urlRequest = std::move(*built);
    // 4. The request's own header fields, over the serializer's.
    for (const auto& [name, value] : request->header()) urlRequest.setValueForHttpHeaderField(name, value);
    // The session key never follows a redirect to another origin; a password follows no redirect.
    urlRequest.markHeaderSecret(kSessionTokenHeader);
    if (request->params().isDictionary() && request->params().contains("password")) urlRequest.setSendsCredentials(true);
    // 5. Signing: a request that cannot be signed (no signing key) fails and is never sent.
    if (Status signing = processURLRequest(urlRequest); !signing.ok()) {
        // Signing comes after the header fields are set, so processURLRequest sees them in their
        // final form. A header added after this point would be missing from what it saw.
        request->setError(signing.error());
        handleErrorInRequest(request);
        return;
    }

    // 6 and 7. The task.
    TaskOptions options;
    options.progressQueue = &globalQueue();
    // Upload progress is wired only for form-data requests; a progress block on another normal
    // request is not called.
    if (request->formDataBlock() && request->progressBlock()) {
        // Weak: the request holds its task, which holds its options.
        options.uploadProgress = [weak = std::weak_ptr<NQRequest>(request)](const TransferProgress& p) {
            if (auto r = weak.lock(); r && r->progressBlock()) r->progressBlock()(p);
        };
    }
    // The completion holds the client and the request strongly, so both live until the answer even
    // if the caller keeps neither.
    auto self = shared_from_this();
    auto task = manager_->jsonTask(
        std::move(urlRequest), [self, request](Result<JsonResult> result) { self->didReceive(request, std::move(result)); },
        std::move(options));
    // Stored before the task is started, so an answer that comes at once already finds the task on
    // the request.
    request->setInternalTask(task);
    task->resume();
}

void NQClient::didReceive(const std::shared_ptr<NQRequest>& request, Result<JsonResult> result) {
    // 8. Transport or decoding error: the failure path.
    if (!result.ok()) {
        failRequest(request, result.error());
        return;
    }
    Value answer = std::move(result->json);
    // Success path, step 1: pre-mapping on a copy.
    if (const auto& preMapping = request->preMappingBlock()) {
        // The block gets its own copy, and `answer` is replaced only when it succeeds. From here
        // on the envelope check sees the pre-mapped form, not what the server sent, so a
        // pre-mapping block must keep what errorInResponse reads.
        Result<Value> mapped = nqclient_detail::runMappingBlock(preMapping, answer, "pre-mapping");
        if (!mapped.ok()) {
            request->setError(mapped.error());
            handleErrorInRequest(request);
            return;
        }
        answer = std::move(*mapped);
    }
    // 2. The envelope.
    std::optional<Error> envelopeError;
    try {
        envelopeError = errorInResponse(answer);
    } catch (const std::exception& e) {
        RH_LOG(Error) << "the answer check threw: " << e.what();
        // A check that throws counts as a failed answer: an answer that could not be judged must
        // not reach the success block.
        envelopeError = nqnetAppErrorWithCode(NQNetworkingErrorCode::UnknownAnswer);
    }
    if (envelopeError) {
        request->setError(std::move(envelopeError));
        handleErrorInRequest(request);
        return;
    }
    // 3. Mapping on a copy.
    if (const auto& mapping = request->mappingBlock()) {
        // Runs only on answers that passed the envelope check, so a mapping block need not handle
        // the service's error answers.
        Result<Value> mapped = nqclient_detail::runMappingBlock(mapping, answer, "mapping");
        if (!mapped.ok()) {
            request->setError(mapped.error());
            handleErrorInRequest(request);
            return;
        }
        answer = std::move(*mapped);
    }
    // 4. The success block.
    if (const auto& success = request->successCompletionBlock()) {
        // A throw here is logged and goes no further. It does not run the failure block, so a
        // request never gets both outcomes.
        try {
            success(answer);
        } catch (const std::exception& e) {
            RH_LOG(Error) << "a success block threw: " << e.what();
        } catch (...) {
            RH_LOG(Error) << "a success block threw";
        }
    }
}

void NQClient::failRequest(const std::shared_ptr<NQRequest>& request, const Error& error) {
    // The answer's body helps; the request's body (passwords) and header fields (the token) are
    // never logged.
    // A refused server reads as a cancellation: the cause (expired, self-signed, wrong host,
    // unpinned) is in the error's user info.
    std::string cause = error.userInfo()[kTrustFailureReasonKey].stringValue();
    // The trust reason is preferred, with the transport detail as the second choice. If neither is
    // there, the log line has no bracketed part.
    if (cause.empty()) cause = error.userInfo()[kTransportDetailKey].stringValue();
    RH_LOG(Error) << "Network fail: " << request->path().value_or("") << " " << error.domain() << " " << error.code() << " "
                  << error.localizedDescription() << (cause.empty() ? std::string() : " (" + cause + ")") << "\n"
                  << nqclient_detail::bodyTextOf(error);
    // The error is set on the request first because handleErrorInRequest reads it from there and
    // does nothing without one.
    request->setError(error);
    handleErrorInRequest(request);
}

void NQClient::handleDownloadRequest(const std::shared_ptr<NQRequest>& request) {
    // The path can be dereferenced because enqueueRequest has turned away requests without one.
    // Errors found at this stage still go to the central handler as well.
    if (auto valid = parseHttpUrl(*request->path()); !valid.ok()) {
        request->setError(valid.error());
        handleErrorInRequest(request);
        return;
    }
    // Downloads are sent as GET whatever method the request names, and they skip the serializer
    // and the signing step.
    HttpRequest urlRequest(*request->path(), "GET");
    // The destination's choice runs on the network thread; what it decides is read on completion.
    struct Choice {
        std::mutex mu;
        std::optional<Error> error;
    };
    // Shared by the destination callback and the completion, whichever lives longer; the mutex is
    // there because the two may run on different threads.
    auto choice = std::make_shared<Choice>();
    const std::string url = *request->path();
    // Weak: the request holds its task, which holds this callback (the completion keeps it alive).
    DownloadDestination destination = [weak = std::weak_ptr<NQRequest>(request), choice, url](
                                          const std::string& temporaryPath, const HttpResponse& response) -> std::string {
        // An empty path tells the session to keep no file, which is also the answer when the
        // request no longer exists.
        auto request = weak.lock();
        if (!request) return {};
        // Both ends are included, so 200 and 299 pass while 304 and 404 do not. The error is left
        // in `choice`, since this callback can only return a path.
        if (response.statusCode() < 200 || response.statusCode() > 299) {
            Value info = Value::dictionary();
            info.set(std::string(kLocalizedDescriptionKey),
                     "Expected status code in (200-299), got " + std::to_string(response.statusCode()));
            info.set(std::string(kResponseStatusKey), response.statusCode());
            info.set(std::string(kResponseUrlKey), response.url());
            std::lock_guard lock(choice->mu);
            choice->error = Error(std::string(kResponseErrorDomain),
                                  int64_t(ResponseErrorCode::UnacceptableStatus), std::move(info));
            return {};  // nothing is kept
        }
        // The target is settled in a fixed order: the one in the parameters, then the one the
        // mapping block picks, then a temporary name.
        if (std::string given = nqclient_detail::filePathOf(request->params()[NQDownloadRequestDestinationURLKey]); !given.empty()) {
            return given;
        }
        // For a download the mapping block has another job than for a normal request: it receives
        // the temporary path and the response and answers with a destination.
        if (const auto& mapping = request->mappingBlock()) {
            Value offer = Value::dictionary();
            offer.set(std::string(NQDownloadRequestTargetPathKey), temporaryPath);
            offer.set(std::string(NQDownloadRequestResponseKey), Value::reference(std::make_shared<HttpResponse>(response)));
            Result<Value> chosen = nqclient_detail::runMappingBlock(mapping, std::move(offer), "download destination");
            if (!chosen.ok()) {
                std::lock_guard lock(choice->mu);
                choice->error = chosen.error();
                return {};
            }
            // A block that answers without a destination is not an error; the file then gets the
            // temporary name below.
            if (std::string path = nqclient_detail::filePathOf((*chosen)[NQDownloadRequestDestinationURLKey]); !path.empty()) {
                return path;
            }
        }
        // Unclaimed files are deleted by the HTTP layer: keep this one in the temporary folder.
        return nqclient_detail::temporaryDownloadPath(url);
    };
    TaskOptions options;
    options.progressQueue = &globalQueue();
    if (request->progressBlock()) {
        options.downloadProgress = [weak = std::weak_ptr<NQRequest>(request)](const TransferProgress& p) {
            if (auto r = weak.lock(); r && r->progressBlock()) r->progressBlock()(p);
        };
    }
    auto task = downloadFileManager_->downloadTask(
        std::move(urlRequest), std::move(destination),
        [request, choice](Result<DownloadResult> result) {
            std::optional<Error> error;
            {
                std::lock_guard lock(choice->mu);
                error = choice->error;
            }
            // The session's own error replaces the one from the destination callback, which counts
            // only when the result itself reads as success.
            if (!result.ok()) error = result.error();
            if (error) {
                RH_LOG(Error) << "Download fail: " << error->domain() << " " << error->code() << " "
                              << error->localizedDescription();
                request->setError(error);
                // Download errors reach the failure block only, never the error handler.
                if (const auto& failure = request->failureCompletionBlock()) failure(*error);
                return;
            }
            // The success block gets a dictionary with the final file path and the response, not
            // the content of the file.
            Value answer = Value::dictionary();
            answer.set(std::string(NQDownloadRequestDestinationURLKey), result->filePath);
            answer.set(std::string(NQDownloadRequestResponseKey),
                       Value::reference(std::make_shared<HttpResponse>(result->response)));
            if (const auto& success = request->successCompletionBlock()) success(answer);
        },
        std::move(options));
    // As with normal requests, the task is stored before it starts.
    request->setInternalTask(task);
    task->resume();
}

}  // namespace rh
