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
//
// Registration and posting (SharingKitPosting.cpp): the app key, each network's connection (its
// values, redirect address and the outside SDK hooks by role), web authorisation, the networks
// enabled without credentials; images from files, the publish content, and `share`, whose handler
// hears (platform, state, info, error) on any thread: a scripted outcome (tests), else a connected
// or enabled network's post lands in the outbox ("sharing-kit/<platform>") with state 1, and any
// other network fails with state 2. The values a connection holds stay in memory: records and logs
// name only their keys. `facebookGraphRequest` calls the Graph API over HTTPS at the setting
// "facebookGraphBaseURL" with the stored Facebook credential (none: a fault at once, nothing sent)
// and answers on the main queue.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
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

// A kit image: the bytes of a picture file (empty when the file could not be read).
struct SharingImage {
    std::string path;
    Bytes data;
    static SharingImage fromFile(const std::string& path);
    bool isEmpty() const { return data.empty(); }
};

// The LINE unit's content that makes it reuse the post's own text.
inline constexpr const char* kSharingInheritContent = "inherit post content";

// What a post carries. Media types: 0 text or link, 1 image, 2 web page, 4 app or video link.
struct SharingPublishContent {
    std::string text;
    std::string defaultText;
    SharingImage image;
    std::string title;
    std::string url;
    std::string description;
    int mediaType = 0;
    // LINE's unit: its own content ("inherit post content" reuses the text) and image.
    struct LineUnit {
        std::string content;
        SharingImage image;
    };
    std::optional<LineUnit> lineUnit;
    void addLineUnit(std::string content, SharingImage image = {}) { lineUnit = LineUnit{std::move(content), std::move(image)}; }
    Value toValue() const;  // without image bytes
};

// States of a post as the share handler hears them.
enum class SharingState : int { Begin = 0, Success = 1, Fail = 2, Cancel = 3 };

struct SharingConnection {
    Value values;             // e.g. {"appKey": ..., "appSecret": ...}; kept in memory only
    std::string redirectUri;  // "" when the network has none
    std::map<std::string, std::string> sdkHooks;  // role -> the outside SDK's class name
};

struct SharingShareScript {
    SharingState state = SharingState::Success;
    Value info;
    std::optional<Error> error;  // for Fail: code, description and "level" in its user info
    KitAnswerThread thread = KitAnswerThread::Worker;
};

// A file part of a Graph request.
struct GraphFilePart {
    std::string name;
    std::string fileName;
    Bytes data;
    std::string mimeType;
};

enum class GraphRequestMethod : int { Post = 1, Multipart = 2 };

class SharingKit {
public:
    using ShareHandler =
        std::function<void(int platform, SharingState state, Value info, std::optional<Error> error, bool end)>;
    using GraphHandler = std::function<void(Value result, std::optional<Error> error)>;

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

    // --- Registration ---
    void registerApp(const std::string& appKey);
    std::string appKey() const;
    void connectPlatform(int platform, Value values, std::string redirectUri = {},
                         std::map<std::string, std::string> sdkHooks = {});
    std::optional<SharingConnection> connection(int platform) const;
    void allowWebAuthorisation(int platform);
    bool isWebAuthorisationAllowed(int platform) const;
    void enablePlatform(int platform);
    bool isEnabled(int platform) const;
    // Whether the network's own app is on the device (InstalledApps).
    bool isClientInstalled(int platform) const;

    // --- Posting ---
    void setShareScript(int platform, std::optional<SharingShareScript> script);
    void share(int platform, const SharingPublishContent& content, ShareHandler handler);

    // --- Following an account on a network ---
    // Follows `screenName` on the platform (Twitter 11, Sina Weibo 1) with the stored credential,
    // without a view of its own. The handler hears Success or Fail on the kit's thread: the scripted
    // outcome (tests), else Success while a credential of the platform is stored and Fail without one.
    using FollowHandler = std::function<void(SharingState state, std::optional<Error> error)>;
    void setFollowScript(int platform, std::optional<SharingShareScript> script);
    void followFriend(int platform, const std::string& screenName, FollowHandler handler);

    // --- Graph API through the kit's Facebook client ---
    void facebookGraphRequest(const std::string& path, GraphRequestMethod method, const Value& parameters,
                              std::vector<GraphFilePart> files, GraphHandler handler);
    // Tests: roots trusted besides the system's for Graph requests.
    static void setGraphTrustedRootsForTesting(std::vector<Bytes> roots);

private:
    SharingKit() = default;
    mutable std::mutex mu_;
    std::map<int, SharingScript> scripts_;
    std::map<int, SharingShareScript> shareScripts_;
    std::map<int, SharingShareScript> followScripts_;
    std::string appKey_;
    std::map<int, SharingConnection> connections_;
    std::set<int> webAuthorisation_;
    std::set<int> enabled_;
};

}  // namespace rh
