// FacebookKit: our stand-in for the Facebook kit, as far as the linked accounts use it: renewing the
// system's stored credentials, a login manager (behaviour, log out, log in with read permissions),
// the current access token, and Graph requests.
//
// The current access token lives in the foundation keychain (service "FacebookKit"); its expiry is
// kept, not judged. Answers come from a script (tests) on the thread it names; else, in the app,
// from the identity configured under "kitIdentities"."facebook" ({"userId", "name", "token"}) on a
// worker thread; else "not available on this platform" at once. Every call is recorded
// (SocialKitCalls), never with a token. Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/kits/KitAnswer.h"

namespace rh {

struct FacebookAccessToken {
    std::string tokenString;
    std::string userID;
    std::optional<Date> expirationDate;
    bool operator==(const FacebookAccessToken&) const = default;
};

struct FacebookLoginResult {
    std::optional<FacebookAccessToken> token;  // set on success
    bool isCancelled = false;
};

// One scripted session: what renewing, logging in and the Graph request answer.
struct FacebookScript {
    std::optional<Error> renewError;
    std::optional<Error> loginError;
    bool cancelled = false;
    FacebookAccessToken token;
    std::optional<Error> graphError;
    Value graphResult;  // the Graph answer, e.g. {"name": ...}
    KitAnswerThread thread = KitAnswerThread::Worker;
};

class FacebookKit {
public:
    static FacebookKit& shared();
    static void resetForTesting();  // drops the script (the stored token stays with the home)

    void setScript(std::optional<FacebookScript> script);

    void renewSystemCredentials(std::function<void(std::optional<Error>)> handler);
    void setCurrentAccessToken(std::optional<FacebookAccessToken> token);
    std::optional<FacebookAccessToken> currentAccessToken() const;
    void graphRequest(const std::string& path, const Value& parameters,
                      std::function<void(Value result, std::optional<Error> error)> handler);

private:
    friend class FacebookLoginManager;
    FacebookKit() = default;
    // The script in force, or one made from the configured identity; nullopt when neither exists.
    std::optional<FacebookScript> script() const;

    mutable std::mutex mu_;
    std::optional<FacebookScript> script_;
};

class FacebookLoginManager {
public:
    using Handler = std::function<void(FacebookLoginResult result, std::optional<Error> error)>;

    int loginBehavior() const { return loginBehavior_; }
    void setLoginBehavior(int behavior) { loginBehavior_ = behavior; }
    // Forgets the current access token.
    void logOut();
    void logInWithReadPermissions(const std::vector<std::string>& permissions, Handler handler);

private:
    int loginBehavior_ = 0;
};

}  // namespace rh
