// RHALClient: the newer-pipeline client of the service's log collector, a server of its own that
// takes error reports over HTTP with Basic authentication. Its base address, user and password are
// settings ("logCollectorURL", "logCollectorUser", the secret "logCollectorPassword"); the password is
// a registered secret, so it never reaches the log. The collector is not an own host: no session
// token, no signing, no cookies, no envelope check and no error handler; every request is sent as
// nobody signed in. Its requests carry "network", "version", "build", "mobile" (the device's model
// name), "os" and "X-Requested-With" header fields.
//
// The collector speaks plain HTTP in its usual deployment, so the Basic credentials travel readable
// there; an https address is used as given (system roots, no pinning).
//
// One shared instance (NQClient::sharedInstance<RHALClient>()); any thread.
#pragma once

#include <optional>
#include <string>

#include "api/NQClient.h"

namespace rh {

inline constexpr const char* kLogCollectorURLKey = "logCollectorURL";
inline constexpr const char* kLogCollectorUserKey = "logCollectorUser";
inline constexpr const char* kLogCollectorPasswordKey = "logCollectorPassword";

class RHALClient : public NQClient {
public:
    // The collector's settings when all three are set, else nullopt (reporting is off).
    struct Settings {
        std::string url;
        std::string user;
        std::string password;
    };
    static std::optional<Settings> settings();

protected:
    std::string serverBaseURL() const override;
    void configureManager(HttpSession::Configuration& configuration) override;
    void configureSerializer(RequestSerializer& serializer) override;
    void willEnqueueRequest(NQRequest& request) override;
    bool isUserLoggedIn() const override { return false; }

private:
    friend class NQClient;
    RHALClient() = default;
};

}  // namespace rh
