// TwitterKit: our stand-in for the Twitter kit, as far as the linked accounts use it: logging in,
// which answers a session (user name, user id, token and token secret) or none.
//
// The last session lives in the foundation keychain (service "TwitterKit"). Answers come from a
// script (tests) on the thread it names; else, in the app, from the identity configured under
// "kitIdentities"."twitter" ({"userId", "userName", "token", "secret"}) on a worker thread; else no
// session and "not available on this platform" at once. Every call is recorded (SocialKitCalls),
// never with a token. Thread-safe.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Error.h"
#include "platform/kits/KitAnswer.h"

namespace rh {

struct TwitterSession {
    std::string userName;
    std::string userID;
    std::string authToken;
    std::string authTokenSecret;
};

struct TwitterScript {
    std::optional<TwitterSession> session;  // none: the login fails with `error`
    Error error = Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "login failed");
    KitAnswerThread thread = KitAnswerThread::Worker;
};

class TwitterKit {
public:
    using Handler = std::function<void(std::optional<TwitterSession> session, std::optional<Error> error)>;

    static TwitterKit& shared();
    static void resetForTesting();

    void setScript(std::optional<TwitterScript> script);
    // Starts the kit with the app's consumer pair (kept in memory; the record names neither value).
    void startWithConsumerKey(const std::string& consumerKey, const std::string& consumerSecret);
    bool isStarted() const;
    std::string consumerKey() const;
    std::string consumerSecret() const;
    void logIn(Handler handler);
    // The last session that logged in, from the keychain.
    std::optional<TwitterSession> session() const;
    // Forgets the stored session (nothing to forget succeeds).
    void logOut();

private:
    TwitterKit() = default;
    mutable std::mutex mu_;
    std::optional<TwitterScript> script_;
    bool started_ = false;
    std::string consumerKey_, consumerSecret_;
};

}  // namespace rh
