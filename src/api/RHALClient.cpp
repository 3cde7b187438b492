#include "api/RHALClient.h"

#include "api/RHClient.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/net/RequestSerializer.h"

namespace rh {

std::optional<RHALClient::Settings> RHALClient::settings() {
    const auto& config = AppConfiguration::shared();
    Settings s;
    s.url = config.string(kLogCollectorURLKey);
    s.user = config.string(kLogCollectorUserKey);
    s.password = config.secret(kLogCollectorPasswordKey).value_or("");
    if (s.url.empty() || s.user.empty() || s.password.empty()) return std::nullopt;
    return s;
}

std::string RHALClient::serverBaseURL() const {
    auto s = settings();
    return s ? s->url : std::string();
}

void RHALClient::configureManager(HttpSession::Configuration& configuration) {
    configuration.cookieStorage = nullptr;  // nothing of the user's sessions goes to the collector
}

void RHALClient::configureSerializer(RequestSerializer& serializer) {
    if (auto s = settings()) serializer.setAuthorizationHeaderFieldWithUsernamePassword(s->user, s->password);
}

void RHALClient::willEnqueueRequest(NQRequest& request) {
    NQClient::willEnqueueRequest(request);
    std::map<std::string, std::string> header = request.header();
    header["network"] = RHClient::networkHeaderValue();
    header["version"] = Bundle::main().version();
    header["build"] = Bundle::main().build();
    header["mobile"] = Device::modelName();
    header["os"] = "iOS " + Device::systemVersion();
    header["X-Requested-With"] = "XMLHttpRequest";
    request.setHeader(std::move(header));
}

}  // namespace rh
