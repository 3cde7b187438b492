// RHSnapchatHelper: what the share pipeline calls to post a klippet's video to the user's Snapchat
// story, with the stored session token or with a user name and password just typed.
//
// Each post keeps its own paths, caption and completion: two posts under way each hear their own
// outcome, once, on the main thread: (YES, "post to snapchat success"), (NO, "snapchat session
// timeout, please login and retry") when the failure mentions "UNAUTHORIZED" (the stored token of
// linked account 8 is cleared and the session saved first), else (NO, the failure's text). A log-in
// that fails shows the alert "Error" with its description and never calls the completion. A log-in
// that succeeds writes linked account 8 ("snapchat", the user name as nick name and id, the token)
// and saves the session before the story is sent. The password is a log secret, kept in memory only
// for its log-in. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sharing/SCAPILogin.h"

namespace rh {

inline constexpr const char* kSnapchatPostSuccess = "post to snapchat success";
inline constexpr const char* kSnapchatSessionTimeout = "snapchat session timeout, please login and retry";

class RHSnapchatHelper : public SCAPILoginDelegate, public std::enable_shared_from_this<RHSnapchatHelper> {
public:
    using Handler = std::function<void(bool success, const std::string& message)>;

    static std::shared_ptr<RHSnapchatHelper> sharedInstance();
    // Whether the failure a handler was just told of came from the service's own answer, as
    // opposed to one that never reached it (a setting, no connection). Main thread.
    static bool lastFailureReachedService();
    static void resetForTesting();

    void postToSnapchatWithVideoThumbnailDescriptionUsernameToken(const std::string& videoPath,
                                                                  const std::string& thumbnailPath,
                                                                  const std::string& description,
                                                                  const std::string& username,
                                                                  const std::string& token, Handler handler);
    void postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(const std::string& videoPath,
                                                                     const std::string& thumbnailPath,
                                                                     const std::string& description,
                                                                     const std::string& username,
                                                                     const std::string& password, Handler handler);

    // The log-in operation of the latest password post (nullptr before one).
    std::shared_ptr<SCAPILogin> login() const { return login_; }

    void scAPILoginSucceededWithSession(SCAPILogin& login, std::shared_ptr<SCAPISession> session) override;
    void scAPILoginFailedWithError(SCAPILogin& login, const Error& error) override;

private:
    struct Post {
        std::string videoPath, thumbnailPath, caption;
        Handler handler;
    };
    void publish(Post post, const std::string& username, const std::string& token);
    std::shared_ptr<SCAPILogin> login_;
    std::map<const SCAPILogin*, std::pair<std::shared_ptr<SCAPILogin>, Post>> loggingIn_;
};

}  // namespace rh
