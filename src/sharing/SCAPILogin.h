// SCAPILogin: the Snapchat log-in. startLogin() sends "/bq/login" (signed with the static token,
// fields "username" and "password") and tells the delegate exactly once: a session (the answer's
// textual "auth_token", the user name as typed, the answer's snaps) or an error ("SCAPILogin" 1
// "Invalid username or password." for an answer without a token; the transport or parse error
// otherwise). An answer that is not JSON is read again with typographic closing quotes made plain,
// then as its first half (a JSON object written twice). cancel() stops it without a delegate call.
// The password is registered as a log secret and kept only in memory. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Error.h"

namespace rh {

class SCAPIConfiguration;
class SCAPILogin;
class SCAPISession;
class SCFetcher;

inline constexpr std::string_view kSCAPILoginErrorDomain = "SCAPILogin";

class SCAPILoginDelegate {
public:
    virtual ~SCAPILoginDelegate() = default;
    virtual void scAPILoginSucceededWithSession(SCAPILogin& login, std::shared_ptr<SCAPISession> session) = 0;
    virtual void scAPILoginFailedWithError(SCAPILogin& login, const Error& error) = 0;
};

class SCAPILogin : public std::enable_shared_from_this<SCAPILogin> {
public:
    // The shared configuration unless one is given.
    explicit SCAPILogin(std::shared_ptr<const SCAPIConfiguration> configuration = nullptr);

    void setDelegate(std::weak_ptr<SCAPILoginDelegate> delegate) { delegate_ = std::move(delegate); }
    const std::string& username() const { return username_; }
    void setUsername(std::string username) { username_ = std::move(username); }
    void setPassword(std::string password);

    void startLogin();
    void cancel();

    // The log-in answer read as the client reads it (tests, fuzzing): the object, or the last error.
    static Result<Value> parseLoginAnswer(const std::string& body);

private:
    void finished(Result<std::shared_ptr<SCAPISession>> outcome);
    std::weak_ptr<SCAPILoginDelegate> delegate_;
    std::shared_ptr<const SCAPIConfiguration> configuration_;
    std::string username_, password_;
    std::shared_ptr<SCFetcher> connection_;
};

}  // namespace rh
