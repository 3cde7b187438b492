/*
 * Connects the messaging API to the host app: address, extra certificates and current user are
 * asked of the engine's app at each call, and a missing app counts as nobody signed in. The
 * MQRequest functions fill in a request's method, path, parameters and, where the answer holds
 * users, a mapping block that turns raw JSON into MQUser objects. Before a request is queued,
 * willEnqueueRequest adds the device fields and the session token, and errorInResponse decides
 * whether an answer is a failure.
 */
#include "messaging/MQClient.h"

#include <mutex>

#include "api/RHClient.h"
#include "api/RHOQuillonChristmas.h"
#include "messaging/MQAppBase.h"
#include "messaging/MQEngine.h"
#include "messaging/MQModel.h"
#include "messaging/MQRelationshipManager.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/base/Url.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"

namespace rh {

namespace {

struct MQClientSlot {
    std::mutex mu;
    std::shared_ptr<MQClient> client;
};

MQClientSlot& mqClientSlot() {
    static MQClientSlot s;
    return s;
}

// Nullptr means either no app or nobody signed in; callers here treat both alike. The local `app`
// keeps the host object alive during the call.
std::shared_ptr<const MQUser> hostCurrentUser() {
    auto app = MQEngine::sharedInstance().app();
    return app ? app->currentUser() : nullptr;
}

// The answer with "result" read as a user (and removed when none can be read).
Value withUserResult(Value answer) {
    // The user is read before the dictionary is changed. Erasing an unreadable "result" means a
    // reader finds either an MQUser or nothing, not raw JSON. An answer that is no dictionary
    // passes through unchanged.
    auto user = MQUser::fromJson(answer["result"]);
    if (auto* d = answer.ifDictionary()) {
        if (user) (*d)["result"] = Value::reference(std::make_shared<MQUser>(std::move(*user)));
        else d->erase("result");
    }
    return answer;
}

}  // namespace

std::shared_ptr<MQClient> MQClient::sharedInstance() {
    auto& s = mqClientSlot();
    std::lock_guard lock(s.mu);
    if (!s.client) s.client = NQClient::makeClient<MQClient>();
    return s.client;
}

void MQClient::resetForTesting() {
    std::shared_ptr<MQClient> old;
    {
        auto& s = mqClientSlot();
        std::lock_guard lock(s.mu);
        // Only the move happens under the lock. Cancelling follows after it is released, so code
        // run by a cancellation can call sharedInstance without blocking on this mutex.
        old = std::move(s.client);
    }
    if (old) {
        old->manager()->cancelAllTasks();
        old->downloadFileManager()->cancelAllTasks();
    }
}

std::string MQClient::serverBaseURL() const {
    auto app = MQEngine::sharedInstance().app();
    return app ? app->serverBaseURL() : std::string();
}

void MQClient::configureManager(HttpSession::Configuration& configuration) {
    auto app = MQEngine::sharedInstance().app();
    if (!app) return;
    // Held in a local because begin() and end() below must come from the same vector. The
    // certificates are appended, so those already configured stay.
    auto extra = app->additionalTrustedCertificates();
    configuration.additionalTrustedCertificates.insert(configuration.additionalTrustedCertificates.end(),
                                                       extra.begin(), extra.end());
}

// A user whose token is unset still counts as logged in; requests then carry an empty token field.
bool MQClient::isUserLoggedIn() const {
    return hostCurrentUser() != nullptr;
}

void MQClient::willEnqueueRequest(NQRequest& request) {
    // The base class goes first, so the path and header read below are as it left them.
    NQClient::willEnqueueRequest(request);
    std::string token;
    if (request.loginRequired())
        if (auto user = hostCurrentUser(); user && user->token) token = *user->token;
    // Registered with the log before the token enters any header, even if the host check below
    // then withholds it.
    if (!token.empty()) Log::addSecret(token);
    Url url;
    if (request.path())
        if (auto parsed = Url::parse(*request.path()); parsed.ok()) url = std::move(*parsed);
    // The session token goes only to the service's own hosts, and never over plain HTTP.
    const bool mayCarryToken = url.isHttps() && RHOQuillonChristmas::isOwnHost(url.hostName());
    const auto languages = Device::preferredLanguages();
    const std::string language = languages.empty() ? std::string() : languages.front();

    std::vector<std::pair<std::string, std::string>> fields;
    // Added for exactly "zh-Hans"; with another language, an Accept-Language already on the
    // request is left as it was.
    if (language == "zh-Hans") fields.emplace_back("Accept-Language", "zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3");
    fields.emplace_back("network", RHClient::networkHeaderValue());
    fields.emplace_back("version", Bundle::main().version());
    fields.emplace_back("build", Bundle::main().build());
    fields.emplace_back("mobile", Device::modelName());
    fields.emplace_back("language", language);
    fields.emplace_back("os", "iOS " + Device::systemVersion());
    fields.emplace_back("X-Requested-With", "XMLHttpRequest");
    // Written even when empty, so that a value set earlier on the request is replaced and cannot
    // go to a foreign host.
    fields.emplace_back("slider-show-cookie", mayCarryToken ? token : std::string());

    std::map<std::string, std::string> header = request.header();
    for (const auto& [name, value] : fields) {
        // Header names ignore case but the map's keys do not. Each spelling is erased first: an
        // existing "Network" goes before "network" is set, otherwise both would be sent.
        for (auto it = header.begin(); it != header.end();)
            it = equalsIgnoringCase(it->first, name) ? header.erase(it) : std::next(it);
        header[name] = value;
    }
    request.setHeader(std::move(header));
}

Status MQClient::processURLRequest(HttpRequest& request) {
    return RHOQuillonChristmas::sharedInstance().processInPlace(request);
}

// An answer that cannot be read as an MQResponse gives the parse error, a readable one without
// success gives its own error, and nullopt means success.
std::optional<Error> MQClient::errorInResponse(const Value& answer) const {
    auto response = MQResponse::fromJson(answer);
    if (!response.ok()) return response.error();
    if (!(*response)->isSuccess()) return MQResponse::errorFor(*response);
    return std::nullopt;
}

void MQRequest::fetchUsernameAndPassword(NQRequest& r) {
    r.setRequestMethod(NQRequestMethod::Post);
    r.setParameterEncoding(NQParameterEncoding::Form);
    r.setPath(std::string("user/register"));
    // Makes willEnqueueRequest look up the session token; without it the token field goes out
    // empty.
    r.setLoginRequired(true);
}

void MQRequest::fetchUserWithUserID(NQRequest& r, int64_t userId) {
    r.setRequestMethod(NQRequestMethod::Get);
    r.setParameterEncoding(NQParameterEncoding::Form);
    r.setPath(std::string("user/directRelation"));
    r.setParams(Value{{"userId", userId}});
    r.setLoginRequired(true);
    r.setMappingBlock([](Value answer) -> Result<Value> {
        // Must come before withUserResult, which replaces or removes the raw "result" that the
        // relationship manager reads.
        MQRelationshipManager::sharedInstance()->updateWithDictionary(answer["result"]);
        return withUserResult(std::move(answer));
    });
}

void MQRequest::canChatUserWithUserID(NQRequest& r, int64_t userId) {
    // Takes over the whole request, including the mapping block that updates relationships. The
    // path is set afterwards because this call sets its own.
    fetchUserWithUserID(r, userId);
    r.setPath(std::string("user/directable"));
}

void MQRequest::listFriendWithPageNo(NQRequest& r, unsigned pageNo, unsigned pageSize, const std::string& searchFor) {
    r.setRequestMethod(NQRequestMethod::Get);
    r.setParameterEncoding(NQParameterEncoding::Form);
    r.setPath(std::string("user/directList"));
    Value params{{"pageNo", int64_t(pageNo)}, {"pageSize", int64_t(pageSize)}};
    if (!searchFor.empty()) params.set("name", searchFor);
    r.setParams(std::move(params));
    r.setLoginRequired(true);
    r.setMappingBlock([](Value answer) -> Result<Value> {
        auto* result = answer.ifDictionary() ? &answer.slot("result") : nullptr;
        if (result && result->isDictionary() && (*result)["content"].isArray()) {
            // Collected in a separate array because the loop still walks the old "content", which
            // is replaced only afterwards. Unreadable rows are dropped: 20 rows with one bad give
            // 19 users, so a short page does not prove it is the last.
            Value users = Value::array();
            for (const auto& row : *(*result)["content"].ifArray())
                if (auto u = MQUser::fromJson(row)) users.push_back(Value::reference(std::make_shared<MQUser>(std::move(*u))));
            result->set("content", std::move(users));
        }
        return answer;
    });
}

}  // namespace rh
