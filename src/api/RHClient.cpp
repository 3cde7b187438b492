#include "api/RHClient.h"

#include <algorithm>
#include <array>
#include <set>

#include "api/RHErrorHandler.h"
#include "api/RHOQuillonChristmas.h"
#include "api/RHSecurityPolicy.h"
#include "api/RHSessionToken.h"
#include "common/AppError.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/mapping/Parameterization.h"
#include "platform/net/NetError.h"
#include "platform/net/Reachability.h"
#include "platform/net/RequestSerializer.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHLocalizationHelper.h"
#include "store/RHCoreDataManager.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHObjectMapping.h"
#include "store/RHSocialResponse.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace {

constexpr size_t kKindCount = 8;

struct Registry {
    std::mutex mu;
    std::array<std::shared_ptr<RHClient>, kKindCount> clients;
    std::shared_ptr<HttpSession> session;
    std::vector<Bytes> extraRoots;
    std::vector<std::pair<std::string, std::string>> hostOverrides;
};

Registry& registry() {
    static Registry r;
    return r;
}

// The app error's view of an answer envelope (own-API or music).
class EnvelopeErrorInfo final : public AppErrorEnvelope {
public:
    explicit EnvelopeErrorInfo(std::shared_ptr<Record> envelope) : envelope_(std::move(envelope)) {}
    Kind envelopeKind() const override {
        return envelope_->className() == "MusicResponse" ? Kind::MusicServer : Kind::OwnApi;
    }
    std::optional<std::string> envelopeErrorCode() const override { return field("errorCode"); }
    std::optional<std::string> envelopeErrorMessage() const override {
        return field(envelopeKind() == Kind::MusicServer ? "message" : "errorMsg");
    }
    std::optional<std::string> envelopeErrorTitle() const override { return field("errorTitle"); }

private:
    std::optional<std::string> field(std::string_view key) const {
        Value v = envelope_->valueForKey(key);
        if (v.isString()) return *v.ifString();
        return std::nullopt;
    }
    std::shared_ptr<Record> envelope_;
};

std::string methodOf(unsigned type) {
    switch (RHRequestType(type)) {
        case RHRequestType::Get: return "GET";
        case RHRequestType::Post: case RHRequestType::MultipartPost: case RHRequestType::PostObjectOnly: return "POST";
        case RHRequestType::Put: case RHRequestType::MultipartPut: return "PUT";
        case RHRequestType::Delete: return "DELETE";
    }
    return {};
}

bool isMultipart(unsigned type) {
    return type == unsigned(RHRequestType::MultipartPost) || type == unsigned(RHRequestType::MultipartPut);
}

// The class name a request descriptor names for a posted object.
std::string classNameOf(const MappedObject& object) {
    if (object.record) return object.record->className();
    if (object.managed) return object.managed->entity().name;
    return {};
}

// The posted object's fields through the first request descriptor that fits it and the method.
Value objectParameters(const RHRequest& request, RequestMethod method) {
    const MappedObject& object = request.postObject();
    if (object.isNull()) return Value();
    std::vector<const RequestDescriptor*> candidates;
    if (request.requestDescriptor()) candidates.push_back(&*request.requestDescriptor());
    for (const auto& d : request.requestDescriptors()) candidates.push_back(&d);
    const std::string cls = classNameOf(object);
    for (const RequestDescriptor* d : candidates) {
        if (!d->mapping || d->objectClass != cls || !methodMatches(d->method, method)) continue;
        auto params = parametersForObject(object, *d->mapping);
        if (!params.ok()) {
            RH_LOG(Error) << "Object parameterization failed while building post request for object '" << cls
                          << "': " << params.error().debugDescription();
            return Value();
        }
        if (d->rootKeyPath) {
            Value wrapped = Value::dictionary();
            setValueAtKeyPath(wrapped, *d->rootKeyPath, std::move(*params));
            return wrapped;
        }
        return std::move(*params);
    }
    RH_LOG(Warning) << "no request descriptor for a posted '" << cls << "'; it is not sent";
    return Value();
}

Value merged(Value base, const Value& extra) {
    if (!extra.isDictionary()) return base;
    if (!base.isDictionary()) base = Value::dictionary();
    for (const auto& [k, v] : *extra.ifDictionary()) base.set(k, v);
    return base;
}

std::string networkName() {
    Reachability& reachability = Reachability::shared();
    if (reachability.isReachableViaWiFi()) return "WiFi";
    std::string radio = reachability.radioAccessTechnology();
    constexpr std::string_view prefix = "CTRadioAccessTechnology";
    if (radio.compare(0, prefix.size(), prefix) == 0) radio.erase(0, prefix.size());
    return radio;
}

// Installs the signer's switch (the remote setting "tocktock") and starts reachability.
void onFirstSocialClientUse() {
    (void)RHConfigParametersViewModel::sharedInstance();
    RHOQuillonChristmas::sharedInstance().setShouldUseNewMethod(
        [] { return RHConfigParametersViewModel::sharedInstance()->tocktock(); });
    (void)Reachability::shared().status();
}

std::shared_ptr<RHClient> clientFor(RHClientKind kind, RHClientType type) {
    Registry& r = registry();
    bool made = false;
    std::shared_ptr<RHClient> client;
    {
        std::lock_guard lock(r.mu);
        auto& slot = r.clients[size_t(kind)];
        if (!slot) {
            slot = std::make_shared<RHClient>(kind, RHObjectManagerAddresses::baseURL(kind), type);
            made = true;
        }
        client = slot;
    }
    if (made && kind == RHClientKind::Social) onFirstSocialClientUse();
    return client;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The operation.

struct RHObjectRequestOperation::Plan {
    std::shared_ptr<ObjectManager> manager;
    std::shared_ptr<HttpSession> session;
    std::vector<ResponseDescriptor> descriptors;
    std::function<Value(Value, ObjectMapper&)> hook;
    RHClientType clientType = RHClientType::SocialResponse;
    std::string envelopeKeyPath;
    bool sign = false;
};

RHObjectRequestOperation::RHObjectRequestOperation(std::shared_ptr<RHRequest> request, std::unique_ptr<Plan> plan)
    : request_(std::move(request)), plan_(std::move(plan)) {}

HttpRequest RHObjectRequestOperation::urlRequest() const {
    std::lock_guard lock(mu_);
    return urlRequest_;
}

void RHObjectRequestOperation::cancel() {
    if (cancelled_.exchange(true)) return;
    std::shared_ptr<HttpTask> task;
    {
        std::lock_guard lock(mu_);
        task = task_.lock();
    }
    if (task) task->cancel();  // its completion reports the cancellation
}

void RHObjectRequestOperation::sign() {
    if (!plan_->sign || cancelled_.load()) return;
    HttpRequest request;
    {
        std::lock_guard lock(mu_);
        request = urlRequest_;
    }
    Status signing = RHOQuillonChristmas::sharedInstance().processInPlace(request);
    std::lock_guard lock(mu_);
    urlRequest_ = std::move(request);
    if (!signing.ok()) signingError_ = signing.error();
}

void RHObjectRequestOperation::start() {
    if (cancelled_.load()) {
        fail(Error::cancelled());
        return;
    }
    std::optional<Error> signingError;
    {
        std::lock_guard lock(mu_);
        signingError = signingError_;
    }
    if (signingError) {
        // A request the service expects signed is never sent unsigned.
        fail(*signingError);
        return;
    }
    // Who owns whom while the request is out: the session's task owns its completion, which owns
    // this operation; the operation reaches the task only weakly and lets go of the session here,
    // so nothing it owns leads back to it. A task whose completion is dropped unrun frees it too.
    std::shared_ptr<HttpSession> session;
    std::shared_ptr<HttpTask> task;
    {
        std::lock_guard lock(mu_);
        session = std::move(plan_->session);
        auto self = shared_from_this();
        task = session->dataTask(urlRequest_, [self](Result<HttpResult> r) { self->didReceive(std::move(r)); });
        task_ = WeakHttpTask(*task);
    }
    task->resume();
    if (cancelled_.load()) task->cancel();  // cancelled while the task was being made
}

void RHObjectRequestOperation::didReceive(Result<HttpResult> result) {
    // The answer comes on the main queue, unless the task's completion was dropped unrun (the loop
    // it was posted to went away): it then reports the cancellation on the thread that dropped it.
    if (!isMainThread()) {
        auto self = shared_from_this();
        mainQueue().post([self, result = std::move(result)]() mutable { self->didReceive(std::move(result)); });
        return;
    }
    if (!result.ok()) {
        fail(result.error());
        return;
    }
    if (cancelled_.load()) {
        fail(Error::cancelled());
        return;
    }
    const int status = result->response.statusCode();
    bool accepted = false;
    for (const auto& d : plan_->descriptors) accepted = accepted || d.statusCodes.contains(status);
    if (status < 200 || status > 299) {
        Value info = Value::dictionary();
        info.set(std::string(kLocalizedDescriptionKey),
                 "Expected status code in (200-299), got " + std::to_string(status));
        info.set(std::string(kResponseStatusKey), status);
        info.set(std::string(kResponseBodyKey), result->body);
        info.set(std::string(kResponseUrlKey), result->response.url());
        Error statusError(std::string(kResponseErrorDomain), int64_t(ResponseErrorCode::UnacceptableStatus), std::move(info));
        if (!accepted) {
            fail(std::move(statusError));
            return;
        }
        // An "any status" mapping takes the answer's rows; the request still fails once they are in.
        std::lock_guard lock(mu_);
        statusError_ = std::move(statusError);
    }
    HttpRequest sent = urlRequest();
    MappingRequest mapping;
    mapping.response.statusCode = status;
    mapping.response.method = requestMethodFromString(sent.method()).value_or(RequestMethod::Get);
    mapping.response.url = sent.url();
    mapping.body.assign(result->body.begin(), result->body.end());
    mapping.descriptors = plan_->descriptors;
    mapping.willMapDeserializedResponse = plan_->hook;
    auto self = shared_from_this();
    plan_->manager->mapResponse(std::move(mapping), [self](Result<MappingResult> r) { self->didMap(std::move(r)); });
}

void RHObjectRequestOperation::didMap(Result<MappingResult> result) {
    if (!isMainThread()) {  // a mapping completion dropped unrun, as above
        auto self = shared_from_this();
        mainQueue().post([self, result = std::move(result)]() mutable { self->didMap(std::move(result)); });
        return;
    }
    if (!result.ok()) {
        fail(result.error());
        return;
    }
    if (cancelled_.load()) {
        fail(Error::cancelled());
        return;
    }
    // The envelope is the object the envelope descriptor mapped, never just the first object.
    std::shared_ptr<Record> envelope;
    bool success = true;
    for (const MappedObject& object : result->objectsForKeyPath(plan_->envelopeKeyPath)) {
        if (plan_->clientType == RHClientType::SocialResponse) {
            if (auto e = object.as<RHSocialResponse>()) {
                envelope = e;
                success = e->isSuccess();
                break;
            }
        } else if (auto e = object.as<MusicResponse>()) {
            envelope = e;
            success = e->isSuccess();
            break;
        }
    }
    if (envelope && !success) {
        EnvelopeErrorInfo info(envelope);
        Error error = AppError::appErrorWithCode(uint64_t(AppErrorCode::ServerError), static_cast<const AppErrorEnvelope*>(&info));
        error.userInfo().set(std::string(kAppErrorResponseKey), Value::reference(envelope));
        fail(std::move(error));
        return;
    }
    std::optional<Error> statusError;
    {
        std::lock_guard lock(mu_);
        statusError = statusError_;
    }
    if (statusError) {
        fail(std::move(*statusError));
        return;
    }
    succeed(std::move(*result));
}

void RHObjectRequestOperation::succeed(MappingResult result) {
    if (finished_.exchange(true)) return;
    std::shared_ptr<RHRequest> request;
    {
        std::lock_guard lock(mu_);
        request = std::move(request_);
        task_ = WeakHttpTask();
    }
    if (request && request->successCompletionBlock()) request->successCompletionBlock()(result);
}

void RHObjectRequestOperation::fail(Error error) {
    if (finished_.exchange(true)) return;
    std::shared_ptr<RHRequest> request;
    std::string method, url;
    {
        std::lock_guard lock(mu_);
        request = std::move(request_);
        task_ = WeakHttpTask();
        method = urlRequest_.method();
        url = urlRequest_.url();
    }
    if (!request) return;
    request->setError(error);
    if (request->failureCompletionBlock()) request->failureCompletionBlock()(error);
    RHErrorHandler::handleFailedRequest(*request->error(), method, url);
}

// ---------------------------------------------------------------------------------------------
// The clients.

RHClient::RHClient(RHClientKind kind, std::string serverURL, RHClientType clientType)
    : kind_(kind),
      serverURL_(std::move(serverURL)),
      clientType_(clientType),
      encryptQueue_("api.signing", kMaxConcurrentSignings) {}

RHClient::~RHClient() = default;

std::shared_ptr<RHClient> RHClient::socialClient() { return clientFor(RHClientKind::Social, RHClientType::SocialResponse); }
std::shared_ptr<RHClient> RHClient::serverLocalClient() {
    return clientFor(RHClientKind::SocialLocal, RHClientType::SocialResponse);
}
std::shared_ptr<RHClient> RHClient::opsClient() { return clientFor(RHClientKind::Ops, RHClientType::SocialResponse); }
std::shared_ptr<RHClient> RHClient::echoNestClient() {
    return clientFor(RHClientKind::EchoNest, RHClientType::MusicResponse);
}
std::shared_ptr<RHClient> RHClient::itunesClient() { return clientFor(RHClientKind::ITunes, RHClientType::MusicResponse); }
std::shared_ptr<RHClient> RHClient::musicServerClient() {
    return clientFor(RHClientKind::MusicServer, RHClientType::MusicResponse);
}
std::shared_ptr<RHClient> RHClient::musicResourceServerClient() {
    return clientFor(RHClientKind::MusicResourceServer, RHClientType::SocialResponse);
}

void RHClient::resetForTesting() {
    std::array<std::shared_ptr<RHClient>, kKindCount> clients;
    std::shared_ptr<HttpSession> session;
    {
        Registry& r = registry();
        std::lock_guard lock(r.mu);
        clients.swap(r.clients);
        session = std::move(r.session);
        r.extraRoots.clear();
        r.hostOverrides.clear();
    }
    // Every operation, wherever it is (signing, waiting to start, out, being mapped), ends cancelled:
    // one still waiting to start never goes out on the session being dropped.
    std::vector<std::weak_ptr<RHObjectRequestOperation>> operations;
    for (auto& c : clients) {
        if (!c) continue;
        std::lock_guard lock(c->mu_);
        operations.insert(operations.end(), c->operations_.begin(), c->operations_.end());
        c->operations_.clear();
    }
    for (const auto& weak : operations) {
        if (auto operation = weak.lock()) operation->cancel();
    }
    for (auto& c : clients) {
        if (c) c->encryptQueue_.waitUntilAllOperationsAreFinished();
    }
    // Their failure blocks run now, while the stores and screens they touch are still open; left on
    // the main queue they would run in whatever comes next, against rows of a store reset since.
    if (isMainThread()) {
        RunLoop::main().runUntil(
            [&] {
                return std::all_of(operations.begin(), operations.end(), [](const auto& weak) {
                    auto operation = weak.lock();
                    return !operation || operation->isFinished();
                });
            },
            10);
    }
    if (session) session->cancelAllTasks();
    RHOQuillonChristmas::resetForTesting();  // and with it the switch
}
RH_TESTING_RESET(Requests, [] { RHClient::resetForTesting(); });

void RHClient::configureSessionForTesting(std::vector<Bytes> additionalTrustedRoots,
                                          std::vector<std::pair<std::string, std::string>> hostOverrides) {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.extraRoots = std::move(additionalTrustedRoots);
    r.hostOverrides = std::move(hostOverrides);
    r.session.reset();
}

std::shared_ptr<HttpSession> RHClient::session() {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    if (!r.session) {
        HttpSession::Configuration config;
        config.name = "older-api";
        config.securityPolicy = RHSecurityPolicy::sharedInstance().securityPolicy();
        config.additionalTrustedCertificates = r.extraRoots;
        r.session = HttpSession::create(std::move(config));
        for (const auto& [host, address] : r.hostOverrides) r.session->setHostOverride(host, address);
    }
    return r.session;
}

std::shared_ptr<ObjectManager> RHClient::objectManager() {
    {
        std::lock_guard lock(mu_);
        if (objectManager_) return objectManager_;
    }
    auto stores = RHCoreDataManager::sharedManager();
    std::shared_ptr<ObjectManager> manager;
    switch (kind_) {
        case RHClientKind::Social: manager = stores->objectManagerForSocial(); break;
        case RHClientKind::Ops: manager = stores->objectManagerOps(); break;
        case RHClientKind::EchoNest: manager = stores->objectManager(); break;
        case RHClientKind::ITunes: manager = stores->objectManagerForiTunes(); break;
        case RHClientKind::SocialLocal: manager = stores->objectManagerForSocialLocal(); break;
        case RHClientKind::MusicServer: manager = stores->objectManagerForMusicServer(); break;
        case RHClientKind::MusicUnifiedServer: manager = stores->objectManagerForMusicUnifiedServer(); break;
        case RHClientKind::MusicResourceServer: manager = stores->objectManagerForMusicResourceServer(); break;
    }
    std::lock_guard lock(mu_);
    if (!objectManager_) objectManager_ = std::move(manager);
    return objectManager_;
}

void RHClient::setObjectManager(std::shared_ptr<ObjectManager> manager) {
    std::lock_guard lock(mu_);
    objectManager_ = std::move(manager);
}

void RHClient::fail(const std::shared_ptr<RHRequest>& request, Error error) {
    // Reported like every other outcome: once, on the main queue.
    mainQueue().post([request, error = std::move(error)]() {
        request->setError(error);
        if (request->failureCompletionBlock()) request->failureCompletionBlock()(error);
        RHErrorHandler::handle(error);
    });
}

std::string RHClient::networkHeaderValue() { return networkName(); }

HttpHeaders RHClient::commonHeaders(const Url& url, const std::string& token, HeaderSet set) {
    HttpHeaders h;
    const bool older = set == HeaderSet::Older;
    // One reading of the language serves both fields, so they agree even while it changes.
    const std::optional<std::string> language = RHLocalizationHelper::currentLanguage();
    if (language == "zh-Hans") h.set("Accept-Language", "zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3");
    h.set("version", Bundle::main().version());
    if (language) h.set("language", *language);
    if (older) {
        if (std::string country = RHLocalizationHelper::currentCountry(); !country.empty()) h.set("country", country);
        if (std::string zone = RHLocalizationHelper::currentTimeZone(); !zone.empty()) h.set("timezone", zone);
    }
    if (std::string network = networkName(); !network.empty() || !older) h.set("network", network);
    h.set("build", Bundle::main().build());
    h.set("mobile", Device::modelCode());
    h.set("os", "iOS " + Device::systemVersion());
    h.set("X-Requested-With", "XMLHttpRequest");
    // The session token goes only to the service's own hosts, and never over plain HTTP.
    const bool mayCarryToken = url.isHttps() && RHOQuillonChristmas::isOwnHost(url.hostName());
    h.set(kSessionTokenHeader, mayCarryToken ? token : std::string());
    return h;
}

bool RHClient::needsLikedStateFix(std::string_view path) {
    return path.find("v2/klippets/") != std::string_view::npos && path.find("count") == std::string_view::npos;
}

Value RHClient::applyLikedStateFix(Value answer, ManagedObjectContext& context) {
    if (!answer.isDictionary() || !answer.contains("result")) return answer;
    Value& result = answer.slot("result");
    Value* rows = nullptr;
    if (result.isArray()) {
        rows = &result;
    } else if (result.isDictionary() && result["content"].isArray()) {
        rows = &result.slot("content");
    }
    if (!rows || rows->size() == 0) return answer;

    std::vector<Value> bids;
    for (const Value& row : *rows->ifArray()) {
        if (row.isDictionary() && row["bid"].isString()) bids.push_back(row["bid"]);
    }
    if (bids.empty()) return answer;
    auto liked = context.executeFetchRequest(
        FetchRequest("Klippet", Predicate::in("bid", bids) && Predicate::equal("liked", true)));
    if (!liked.ok()) {
        RH_LOG(Warning) << "liked-state fix could not read the stored klippets: " << liked.error().debugDescription();
        return answer;
    }
    std::set<std::string> likedBids;
    for (const auto& k : *liked) likedBids.insert(k->valueForKey("bid").stringValue());
    for (Value& row : *rows->ifArray()) {
        if (!row.isDictionary() || !row["bid"].isString() || !likedBids.count(*row["bid"].ifString())) continue;
        row.set("liked", 1);
        const Value& count = row["likedNum"];
        if (count.isNull() || count.int64Value() == 0) row.set("likedNum", 1);
    }
    return answer;
}

std::shared_ptr<RHObjectRequestOperation> RHClient::enqueueRequest(const std::shared_ptr<RHRequest>& request) {
    if (!request) return nullptr;
    std::shared_ptr<ObjectManager> manager = objectManager();  // may open the stores: outside the lock
    // The envelope descriptor (reaching the mapping tables opens the stores too).
    ResponseDescriptor envelope = clientType_ == RHClientType::SocialResponse
                                      ? RHRequest::mapping().defaultSocialResponseDescriptor()
                                      : RHRequest::localMapping().defaultMusicResponseDescriptor();
    std::shared_ptr<EntityStore> remoteStore = RHCoreDataManager::sharedManager()->remoteStore();

    std::lock_guard lock(mu_);
    // 1. A request without a path.
    if (!request->path() || request->path()->empty()) {
        fail(request, AppError::appErrorWithCode(AppErrorCode::RequestNotConfigured));
        return nullptr;
    }
    const unsigned type = request->requestType();
    const std::string method = methodOf(type);
    if (method.empty()) {
        // An unknown request type fails like a request without a path, so a caller waiting for
        // either block is always answered.
        RH_LOG(Error) << "request type " << type << " names no request: " << *request->path();
        fail(request, AppError::appErrorWithCode(AppErrorCode::RequestNotConfigured));
        return nullptr;
    }
    if (!manager) {
        fail(request, AppError::appErrorWithCode(AppErrorCode::RequestNotConfigured));
        return nullptr;
    }

    // 2. Body form.
    std::unique_ptr<RequestSerializer> serializer;
    if (request->parameterType() == unsigned(RHParameterType::Form)) {
        serializer = std::make_unique<FormRequestSerializer>();
    } else {
        serializer = std::make_unique<JsonRequestSerializer>();
    }

    // 3. Descriptor set: the envelope first, then the request's own.
    auto plan = std::make_unique<RHObjectRequestOperation::Plan>();
    plan->manager = manager;
    plan->clientType = clientType_;
    plan->envelopeKeyPath = envelope.resultKey();
    if (envelope.mapping) {
        plan->descriptors.push_back(envelope);
    } else {
        RH_LOG(Error) << "the envelope mapping is missing: answers of " << serverURL_ << " go unchecked";
    }
    auto addOwn = [&plan](const ResponseDescriptor& d) {
        if (d.mapping) {
            plan->descriptors.push_back(d);
        } else {
            RH_LOG(Warning) << "a response descriptor without mapping is left out";
        }
    };
    if (request->responseDescriptor()) addOwn(*request->responseDescriptor());
    for (const auto& d : request->responseDescriptors()) addOwn(d);

    // 7. The HTTP request of the request type.
    auto base = Url::parse(serverURL_);
    if (!base.ok()) {
        fail(request, base.error());
        return nullptr;
    }
    auto url = base->resolve(*request->path());
    if (!url.ok()) {
        fail(request, url.error());
        return nullptr;
    }
    const RequestMethod mappingMethod = requestMethodFromString(method).value_or(RequestMethod::Get);
    Result<HttpRequest> built = Error::invalidArgument("unbuilt request");
    if (isMultipart(type)) {
        auto fill = request->formDataBlock();
        built = serializer->multipartFormRequestWithMethod(method, url->toString(),
                                                           objectParameters(*request, mappingMethod),
                                                           [&fill](MultipartFormData& form) {
                                                               if (fill) fill(form);
                                                           });
    } else {
        Value params;
        switch (RHRequestType(type)) {
            case RHRequestType::Get: params = request->params(); break;
            case RHRequestType::Post:
            case RHRequestType::Put: params = merged(objectParameters(*request, mappingMethod), request->params()); break;
            default: params = objectParameters(*request, mappingMethod); break;
        }
        built = serializer->requestWithMethod(method, url->toString(), params);
    }
    if (!built.ok()) {
        fail(request, built.error());
        return nullptr;
    }
    HttpRequest httpRequest = std::move(*built);

    // 4. Header fields: the request's own, then the common ones.
    for (const auto& [name, value] : request->header()) httpRequest.setValueForHttpHeaderField(name, value);
    const HttpHeaders common = commonHeaders(*url, RHSessionToken::current());
    for (const auto& [name, value] : common.fields()) {
        httpRequest.setValueForHttpHeaderField(name, value);
    }
    // The session key never follows a redirect to another origin; a password follows no redirect.
    httpRequest.markHeaderSecret(kSessionTokenHeader);
    if (request->params().isDictionary() && request->params().contains("password")) httpRequest.setSendsCredentials(true);

    // 5 and 8. The hook on the decoded answer, with the liked-state fix of klippet answers.
    auto before = request->beforeMappingBlock();
    auto inStore = request->serverStoreBeforeMappingBlock();
    const bool likedFix = needsLikedStateFix(*request->path());
    if (likedFix || before || inStore) {
        plan->hook = [before, inStore, likedFix, remoteStore](Value answer, ObjectMapper& mapper) {
            std::shared_ptr<ManagedObjectContext> context;
            if (remoteStore && (likedFix || inStore)) {
                if (auto found = mapper.contextForStore(remoteStore); found.ok()) context = *found;
            }
            if (likedFix && context) answer = applyLikedStateFix(std::move(answer), *context);
            if (before) answer = before(std::move(answer));
            if (inStore && context) answer = inStore(std::move(answer), *context);
            return answer;
        };
    }

    // 9 and 10. Sign on the signing queue, then start from the main queue.
    plan->session = session();
    plan->sign = signsRequests();
    auto operation = std::shared_ptr<RHObjectRequestOperation>(new RHObjectRequestOperation(request, std::move(plan)));
    operation->urlRequest_ = std::move(httpRequest);
    std::erase_if(operations_, [](const std::weak_ptr<RHObjectRequestOperation>& weak) { return weak.expired(); });
    operations_.push_back(operation);
    if (shouldDispatch()) {
        encryptQueue_.addOperation([operation] {
            operation->sign();
            mainQueue().post([operation] { operation->start(); });
        });
    } else {
        operation->sign();
        mainQueue().post([operation] { operation->start(); });
    }
    return operation;
}

}  // namespace rh
