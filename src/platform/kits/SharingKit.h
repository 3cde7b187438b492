// SharingKit: our stand-in for the multi-network sharing kit, as far as the linked accounts use it:
// authorising a network and reading the user there (getUserInfo), the stored credential of each
// network (available, read, registered, cancelled). Platform numbers are the kit's own (1 Sina
// Weibo, 6 QQ, 10 Facebook, 11 Twitter, 15 Instagram, 22 WeChat, 43 WhatsApp, 99 none).
//
// Credentials live in the foundation keychain (service "SharingKit", account = the platform number).
// A credential is available while it is stored: its expiry is kept but not judged, because the
// links register theirs with a moment long past.
//
// Answers: a scripted answer for the platform (tests) on the thread the script names; else, in the
// app, the identity configured for the network ("kitIdentities", key = the English name given by
// the caller) on a worker thread; else the "not available" error at once, on the calling thread.
// Every call is recorded (SocialKitCalls). Thread-safe.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Result.h"
#include "platform/base/Error.h"
#include "platform/kits/KitAnswer.h"

namespace rh {

struct SharingCredential {
    std::string uid;
    std::string token;
    std::string secret;  // "" when the network hands out none
    std::optional<Date> expired;
    bool operator==(const SharingCredential&) const = default;
};

struct SharingUser {
    std::string nickname;
    SharingCredential credential;
};

struct SharingAuthOptions {
    bool autoAuth = true;
    bool allowCallback = true;
    std::map<int, std::vector<std::string>> scopes;  // by platform
    bool powerByHidden = true;
    int viewStyle = 2;
    std::string followAccountOnSinaWeibo;  // "" follows nobody
};

// A scripted answer: the user (success) or the error (code, description, and "level" in its user
// info), delivered on `thread`.
struct SharingScript {
    std::optional<SharingUser> user;
    Error error = Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "authorisation failed");
    KitAnswerThread thread = KitAnswerThread::Worker;
};

class SharingKit {
public:
    using UserInfoHandler = std::function<void(bool success, std::optional<SharingUser> user, std::optional<Error> error)>;

    static SharingKit& shared();
    // Drops scripts (credentials stay in the keychain of the home).
    static void resetForTesting();

    void setScript(int platform, std::optional<SharingScript> script);

    // Authorises the platform and reads the user; on success the credential is stored first.
    // `network` is the English name under which an identity may be configured.
    void getUserInfo(int platform, const std::string& network, const SharingAuthOptions& options,
                     UserInfoHandler handler);

    bool hasAuthorized(int platform) const;
    std::optional<SharingCredential> credential(int platform) const;
    Status registerCredential(int platform, const SharingCredential& credential);
    void cancelAuthorize(int platform);

private:
    SharingKit() = default;
    mutable std::mutex mu_;
    std::map<int, SharingScript> scripts_;
};

}  // namespace rh
