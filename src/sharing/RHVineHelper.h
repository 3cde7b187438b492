// RHVineHelper: what the share pipeline calls to post a klippet's video to Vine, with the stored
// session key or with a user name and password just typed. One HTTP client on the setting
// "vineApiBaseURL" carries the default headers "X-Vine-Client" and "User-Agent"; each operation
// sets "Content-Type" and "vine-session-id" just before it builds its request (the log-in sends no
// session id). Uploads go to "vineMediaBaseURL" + "/upload/videos/test.mp4". Both addresses must be
// https, or the operation fails before sending anything.
//
// Completions run once, on the main thread: log-in (YES, key) or (NO, "incorrect username or
// password for vine"); upload (YES, the "X-Upload-Key") or (NO, "post video to vine failed"), also
// when the answer has no key; post (YES, the posted video's address) or (NO, "post to vine
// failed"), also for a 2xx answer that is not a JSON object with "data". Posting with a password
// writes linked account 4 ("vine", the user name, the key) and saves the session before the upload.
// The password is a log secret and never stored. Descriptions are cut to 140 UTF-16 units without
// splitting a character. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace rh {

class HttpClient;

inline constexpr const char* kVineLoginFailed = "incorrect username or password for vine";
inline constexpr const char* kVineUploadFailed = "post video to vine failed";
inline constexpr const char* kVinePostFailed = "post to vine failed";
inline constexpr size_t kVineDescriptionLimit = 140;

class RHVineHelper {
public:
    using Handler = std::function<void(bool success, const std::string& value)>;

    static RHVineHelper& sharedInstance();
    static void resetForTesting();
    // Tests: roots trusted besides the system's (the next sharedInstance uses them).
    static void setTrustedRootsForTesting(std::vector<Bytes> roots);

    void postToVineWithVideoThumbnailDescriptionKey(const std::string& videoPath, const std::string& thumbnailPath,
                                                    const std::string& description, const std::string& key,
                                                    Handler handler);
    void postToVineWithVideoThumbnailDescriptionUsernamePassword(const std::string& videoPath,
                                                                 const std::string& thumbnailPath,
                                                                 const std::string& description,
                                                                 const std::string& username,
                                                                 const std::string& password, Handler handler);
    void loginToVineWithUserName(const std::string& username, const std::string& password, Handler handler);
    void putVideo(const std::string& videoPath, const std::string& key, Handler handler);
    void createPostWithVideo(const std::string& videoUrl, const std::string& thumbnail, const std::string& description,
                             const std::string& key, Handler handler);

    // Whether the failure a handler was just told of came from the service's own answer, as
    // opposed to one that never reached it (a setting, no connection). Main thread.
    static bool lastFailureReachedService();

    HttpClient& client() { return *client_; }
    RHVineHelper();
    ~RHVineHelper();

private:
    std::unique_ptr<HttpClient> client_;
};

}  // namespace rh
