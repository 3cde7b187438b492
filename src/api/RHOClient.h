// The newer data layer's clients on the newer pipeline (NQClient):
//   RHOClient       the family; socialClient() and musicClient() reach the two instances.
//   RHOBaseClient   common header fields, signing and login state for both:
//                   - willEnqueueRequest: the request's header fields plus the common set (the
//                     common fields win): "Accept-Language" (Chinese interface only), "network"
//                     ("" when unknown), "version", "build", "mobile", "language", "os",
//                     "X-Requested-With" and "slider-show-cookie" = the current user's token when
//                     the request needs sign-in and somebody is signed in, "" otherwise. As for the
//                     older clients, the token goes only to the service's own hosts over HTTPS.
//                     Computed on the enqueueing thread.
//                   - processURLRequest: the process-wide signer (RHOQuillonChristmas), in place.
//                   - isUserLoggedIn: YES exactly when RHOUser::currentUser() answers a user.
//   RHOSocialClient the API host (AppConfiguration::apiBaseURL), certificate pinning
//                   (RHSecurityPolicy: "rho.cer") on both sessions, the own-API envelope
//                   (RHOSocialResponse, success when "success" is 1 / true). A missing pinned
//                   certificate refuses every server (requests fail), never the client's creation.
//   RHMusicClient   the music-library host (AppConfiguration::musicBaseURL), no pinning, the music
//                   envelope (RHOMusicResponse, success when "status"."message" is "Success").
//
// Envelope errors: domain "error.reelhop" (RHErrorDomain), code = the envelope's error code read as an
// integer ("errorCode"; "status"."code"), description = its message ("errorMsg"; "status"."message")
// or "", and the envelope model under "detail.error.reelhop" (RHResponseObjectKey, a
// Value::reference). An answer that the JSON-to-model adapter cannot read as the envelope fails with
// the adapter's error.
//
// Each client keeps one instance, made on first use under a lock (the app's launch makes the own-API
// client and installs its RHErrorHandler; the music client has no handler); resetForTesting drops them.
// Thread-safe: requests may be enqueued from any thread; blocks run on the main queue.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "api/NQClient.h"

namespace rh {

inline constexpr std::string_view RHErrorDomain = "error.reelhop";
inline constexpr std::string_view RHResponseObjectKey = "detail.error.reelhop";

class RHOSocialClient;
class RHMusicClient;

class RHOClient : public NQClient {
public:
    static std::shared_ptr<RHOSocialClient> socialClient();
    static std::shared_ptr<RHMusicClient> musicClient();
    // Drops both instances (requests they still run are cancelled).
    static void resetForTesting();

protected:
    RHOClient() = default;
};

class RHOBaseClient : public RHOClient {
protected:
    RHOBaseClient() = default;
    void willEnqueueRequest(NQRequest& request) override;
    Status processURLRequest(HttpRequest& request) override;
    bool isUserLoggedIn() const override;
};

class RHOSocialClient final : public RHOBaseClient {
public:
    static std::shared_ptr<RHOSocialClient> sharedInstance();

protected:
    friend class NQClient;
    RHOSocialClient() = default;
    std::string serverBaseURL() const override;
    void configureManager(HttpSession::Configuration& configuration) override;
    std::optional<Error> errorInResponse(const Value& answer) const override;
};

class RHMusicClient final : public RHOBaseClient {
public:
    static std::shared_ptr<RHMusicClient> sharedInstance();

protected:
    friend class NQClient;
    RHMusicClient() = default;
    std::string serverBaseURL() const override;
    std::optional<Error> errorInResponse(const Value& answer) const override;
};

}  // namespace rh
