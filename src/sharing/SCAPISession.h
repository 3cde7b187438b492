// SCAPISession: a logged-in Snapchat session (its token, the user name as typed, the snaps of the
// log-in answer) that posts stories. publishStory builds both requests first (each with the
// timestamp of its building), sends the encrypted upload "/bq/upload", and only after an upload
// answered 200-299 sends "/bq/post_story"; the callback hears nothing on success, else the error:
// a transport error, an answer outside 200-299 (its text, else "HTTP <status>"), or a story answer
// containing "<html>" (domain "com.corvexapp.reelhop", code -1000, the whole text). The session
// object only needs to live while the requests are built. Its description never shows the token.
// Main thread only.
//
// The receive side (reloadAll, fetchBlob, markSnapViewed / markSnapScreenshot, mediaSnaps) is kept
// for completeness; nothing in the app calls it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Result.h"
#include "sharing/SCAPIRequest.h"
#include "sharing/SCSnap.h"

namespace rh {

class SCAPIConfiguration;

inline constexpr std::string_view kSnapchatStoryErrorDomain = "com.corvexapp.reelhop";
inline constexpr int64_t kSnapchatStoryErrorCode = -1000;
inline constexpr std::string_view kSCBlobErrorDomain = "SCBlob";

class SCAPISession : public std::enable_shared_from_this<SCAPISession> {
public:
    using Callback = std::function<void(std::optional<Error>)>;

    SCAPISession(std::shared_ptr<const SCAPIConfiguration> configuration, std::string authToken, std::string username,
                 std::vector<SCSnap> snaps = {});

    const std::string& authToken() const { return authToken_; }
    const std::string& username() const { return username_; }
    const std::vector<SCSnap>& snaps() const { return snaps_; }
    std::vector<SCSnap> mediaSnaps() const;
    std::string debugDescription() const;

    void publishStory(const std::string& mediaPath, const std::string& caption, bool isVideo, Callback callback);
    // The media id is "<USER NAME>~<UUID>", upper case.
    Result<SCAPIRequest> requestForSendingMedia(const std::string& mediaPath, bool isVideo, const std::string& mediaId) const;
    Result<SCAPIRequest> requestForSendingStory(const std::string& mediaId, const std::string& caption, bool isVideo) const;
    static std::vector<SCSnap> parseSnaps(const Value& list);

    // Receive side.
    void reloadAll(std::function<void(std::optional<Error>)> callback);
    void fetchBlob(const SCSnap& snap, std::function<void(Result<Bytes>)> callback);
    void markSnapViewed(const SCSnap& snap, double time, std::function<void(std::optional<Error>)> callback);
    void markSnapScreenshot(const SCSnap& snap, double time, std::function<void(std::optional<Error>)> callback);

private:
    void markSnap(const SCSnap& snap, double time, bool screenshot, std::function<void(std::optional<Error>)> callback);
    std::shared_ptr<const SCAPIConfiguration> configuration_;
    std::string authToken_, username_;
    std::vector<SCSnap> snaps_;
};

}  // namespace rh
