#include "api/RHOClient.h"

#include "api/RHClient.h"
#include "api/RHOQuillonChristmas.h"
#include "api/RHSecurityPolicy.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/base/Strings.h"
#include "store/RHOSocialResponse.h"
#include "store/RHOUser.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace rhoclient_detail {

struct NewerClients {
    std::mutex mu;
    std::shared_ptr<RHOSocialClient> social;
    std::shared_ptr<RHMusicClient> music;
};

NewerClients& newerClients() {
    static NewerClients c;
    return c;
}

// The envelope's error code read as an integer: a JSON number or a decimal text (its leading
// number); anything else, or none, is 0. The model's text field drops a number, so the code is read
// from the answer itself.
int64_t envelopeCode(const Value& code) {
    if (code.isInt() || code.isDouble() || code.isString()) return code.int64Value();
    return 0;
}

Error envelopeError(int64_t code, std::string message, Value envelope) {
    Value info = Value::dictionary();
    info.set(std::string(kLocalizedDescriptionKey), std::move(message));
    info.set(std::string(RHResponseObjectKey), std::move(envelope));
    return Error(std::string(RHErrorDomain), code, std::move(info));
}

}  // namespace rhoclient_detail

std::shared_ptr<RHOSocialClient> RHOClient::socialClient() { return RHOSocialClient::sharedInstance(); }
std::shared_ptr<RHMusicClient> RHOClient::musicClient() { return RHMusicClient::sharedInstance(); }

void RHOClient::resetForTesting() {
    std::shared_ptr<RHOSocialClient> social;
    std::shared_ptr<RHMusicClient> music;
    {
        rhoclient_detail::NewerClients& c = rhoclient_detail::newerClients();
        std::lock_guard lock(c.mu);
        social = std::move(c.social);
        music = std::move(c.music);
    }
    if (social) {
        social->manager()->cancelAllTasks();
        social->downloadFileManager()->cancelAllTasks();
    }
    if (music) {
        music->manager()->cancelAllTasks();
        music->downloadFileManager()->cancelAllTasks();
    }
}
RH_TESTING_RESET(Requests, [] { RHOClient::resetForTesting(); });

std::shared_ptr<RHOSocialClient> RHOSocialClient::sharedInstance() {
    rhoclient_detail::NewerClients& c = rhoclient_detail::newerClients();
    std::lock_guard lock(c.mu);
    if (!c.social) c.social = NQClient::makeClient<RHOSocialClient>();
    return c.social;
}

std::shared_ptr<RHMusicClient> RHMusicClient::sharedInstance() {
    rhoclient_detail::NewerClients& c = rhoclient_detail::newerClients();
    std::lock_guard lock(c.mu);
    if (!c.music) c.music = NQClient::makeClient<RHMusicClient>();
    return c.music;
}

// ---------------------------------------------------------------------------------------------
// Common hooks.

void RHOBaseClient::willEnqueueRequest(NQRequest& request) {
    NQClient::willEnqueueRequest(request);
    // One reading of the current user serves both the check and the token.
    std::string token;
    if (request.loginRequired()) {
        if (auto user = RHOUser::currentUser()) token = user->authToken();
    }
    if (!token.empty()) Log::addSecret(token);  // never in a log line (a no-op once registered)
    Url url;
    if (request.path()) {
        if (auto parsed = Url::parse(*request.path()); parsed.ok()) url = std::move(*parsed);
    }
    std::map<std::string, std::string> header = request.header();
    const HttpHeaders common = RHClient::commonHeaders(url, token, RHClient::HeaderSet::Newer);
    for (const auto& [name, value] : common.fields()) {
        // The common field replaces a builder's field of the same name in any case.
        for (auto it = header.begin(); it != header.end();) {
            it = equalsIgnoringCase(it->first, name) ? header.erase(it) : std::next(it);
        }
        header[name] = value;
    }
    request.setHeader(std::move(header));
}

Status RHOBaseClient::processURLRequest(HttpRequest& request) {
    return RHOQuillonChristmas::sharedInstance().processInPlace(request);
}

bool RHOBaseClient::isUserLoggedIn() const { return RHOUser::currentUser() != nullptr; }

// ---------------------------------------------------------------------------------------------
// The own-API client.

std::string RHOSocialClient::serverBaseURL() const { return AppConfiguration::shared().apiBaseURL(); }

void RHOSocialClient::configureManager(HttpSession::Configuration& configuration) {
    // Pinning on both sessions; without the certificate every server is refused (fail closed).
    configuration.securityPolicy = RHSecurityPolicy::sharedInstance().securityPolicy();
}

std::optional<Error> RHOSocialClient::errorInResponse(const Value& answer) const {
    auto envelope = JSONAdapter::modelOfClass<RHOSocialResponse>(answer);
    if (!envelope.ok()) return envelope.error();
    if ((*envelope)->isSuccess()) return std::nullopt;
    const Value& given = answer["errorCode"];
    const int64_t code = rhoclient_detail::envelopeCode(given);
    // A numeric code is kept in its text form too, for whoever reads the envelope.
    if ((given.isInt() || given.isDouble()) && !(*envelope)->errorCode()) (*envelope)->setErrorCode(given.stringValue());
    std::string message = (*envelope)->errorMsg().value_or("");
    return rhoclient_detail::envelopeError(code, std::move(message), Value::reference(std::move(*envelope)));
}

// ---------------------------------------------------------------------------------------------
// The music-library client.

std::string RHMusicClient::serverBaseURL() const { return AppConfiguration::shared().musicBaseURL(); }

std::optional<Error> RHMusicClient::errorInResponse(const Value& answer) const {
    auto envelope = JSONAdapter::modelOfClass<RHOMusicResponse>(answer);
    if (!envelope.ok()) return envelope.error();
    if ((*envelope)->isSuccess()) return std::nullopt;
    const Value& given = answer.atPath("status.code");
    const int64_t code = rhoclient_detail::envelopeCode(given);
    if ((given.isInt() || given.isDouble()) && !(*envelope)->errorCode()) (*envelope)->setErrorCode(given.stringValue());
    std::string message = (*envelope)->message().value_or("");
    return rhoclient_detail::envelopeError(code, std::move(message), Value::reference(std::move(*envelope)));
}

}  // namespace rh
