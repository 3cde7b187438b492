/*
 * Posts a video to Vine as a chain of requests over one HttpClient: an optional log-in yields a
 * session key, putVideo trades the file for an upload key, and createPostWithVideo turns that key
 * into a post. Each step passes its result on through the handler's string, and the first failure
 * ends the chain with that step's message. The steps share the client's default headers, so each
 * adjusts them before building its request. They also share gFailureReachedService, which each
 * clears on entry.
 */
#include "sharing/RHVineHelper.h"

#include <algorithm>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/base/TestingResets.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/HttpClient.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"

namespace rh {

namespace vine_helper_detail {

// The roots sit beside the helper rather than in it, so they outlive a reset and the next helper
// built picks them up.
struct Shared {
    std::mutex mu;
    std::vector<Bytes> roots;
    std::unique_ptr<RHVineHelper> helper;
};
Shared& shared() {
    static Shared* s = new Shared;  // lives for the process
    return *s;
}

bool isHttps(const std::string& url) { return url.rfind("https://", 0) == 0; }

// Strips all trailing slashes, so "host//" becomes "host" and the caller can add exactly one
// separator. A string of nothing but slashes ends up empty.
std::string withoutTrailingSlash(std::string url) {
    while (!url.empty() && url.back() == '/') url.pop_back();
    return url;
}

// The "data" object of a 2xx JSON answer, or nullopt.
std::optional<Value> dataOf(const Result<HttpResult>& result) {
    // No answer, a status outside 200 to 299, unreadable JSON and a missing "data" object all give
    // the same nullopt, so callers log describe(result) to keep a trace of the cause.
    if (!result.ok()) return std::nullopt;
    const int status = result.value().response.statusCode();
    if (status < 200 || status >= 300) return std::nullopt;
    const Bytes& body = result.value().body;
    auto parsed = Value::fromJson(std::string(body.begin(), body.end()));
    if (!parsed.ok() || !parsed.value()["data"].isDictionary()) return std::nullopt;
    return parsed.value()["data"];
}

// Gives one log line for either kind of failure. At most 200 bytes of the body are used, so a
// 5000-byte error page adds only its first 200; that cut can fall inside a multi-byte character,
// which is why sanitizeUtf8 runs after it.
std::string describe(const Result<HttpResult>& result) {
    if (!result.ok()) return result.error().debugDescription();
    const Bytes& body = result.value().body;
    return "HTTP " + std::to_string(result.value().response.statusCode()) + " " +
           sanitizeUtf8(std::string_view(reinterpret_cast<const char*>(body.data()), std::min<size_t>(body.size(), 200)));
}

// Whether the last failure handed to a handler was the service's own answer (a refusal), as
// opposed to one that never reached it (a setting, no connection). Main thread only.
bool gFailureReachedService = false;

// A failed exchange reached the service when it brought an answer (a refusal or a bad one).
void noteFailure(const Result<HttpResult>& result) { gFailureReachedService = result.ok(); }

// A request that could not be built is reported through done as a failed result, so callers need
// only one failure path. In that case done runs before send returns.
void send(HttpClient& client, Result<HttpRequest> request, std::function<void(Result<HttpResult>)> done) {
    if (!request.ok()) {
        done(request.error());
        return;
    }
    client.session()->dataTask(std::move(request).value(), [done = std::move(done)](Result<HttpResult> r) { done(std::move(r)); })->resume();
}

}  // namespace vine_helper_detail

RHVineHelper::RHVineHelper() {
    HttpSession::Configuration config;
    config.name = "vine";
    config.cookieStorage = nullptr;
    {
        auto& s = vine_helper_detail::shared();
        // Read without taking mu: sharedInstance already holds it while it constructs the helper,
        // and a std::mutex must not be locked twice by one thread.
        config.additionalTrustedCertificates = s.roots;
    }
    // However the setting is written, the base ends in exactly one slash, ready for the relative
    // paths "posts" and "users/authenticate". An empty setting gives "/", which isHttps refuses.
    // The setting is read only here, so a changed address needs a new helper, whereas putVideo
    // reads the media address on each upload.
    client_ = std::make_unique<HttpClient>(
        vine_helper_detail::withoutTrailingSlash(AppConfiguration::shared().string("vineApiBaseURL")) + "/",
        HttpSession::create(std::move(config)));
    client_->setDefaultHeader("X-Vine-Client", "ios/3.1.5");
    client_->setDefaultHeader("User-Agent", "iphone/253 (iPod touch; iOS 7.1.2; Scale/2.00)");
}

RHVineHelper::~RHVineHelper() = default;

// The reference is good until resetForTesting destroys the helper, so fetch it anew in callbacks
// instead of keeping it.
RHVineHelper& RHVineHelper::sharedInstance() {
    auto& s = vine_helper_detail::shared();
    std::lock_guard lock(s.mu);
    if (!s.helper) s.helper = std::make_unique<RHVineHelper>();
    return *s.helper;
}

void RHVineHelper::resetForTesting() {
    auto& s = vine_helper_detail::shared();
    // Declared before the lock so that it is destroyed after it: the old helper and its client are
    // torn down once mu is free again.
    std::unique_ptr<RHVineHelper> old;
    std::lock_guard lock(s.mu);
    old = std::move(s.helper);
}
RH_TESTING_RESET(Platform, [] { RHVineHelper::resetForTesting(); });

void RHVineHelper::setTrustedRootsForTesting(std::vector<Bytes> roots) {
    auto& s = vine_helper_detail::shared();
    {
        std::lock_guard lock(s.mu);
        s.roots = std::move(roots);
    }
    // resetForTesting locks mu itself, so the block above has to release it first.
    resetForTesting();
}

void RHVineHelper::loginToVineWithUserName(const std::string& username, const std::string& password, Handler handler) {
    vine_helper_detail::gFailureReachedService = false;
    Log::addSecret(password);
    // Default headers stay on the client between operations. After an upload it still holds
    // "video/mp4" and that user's key, neither of which belongs to a log-in.
    client_->removeDefaultHeader("Content-Type");
    client_->removeDefaultHeader("vine-session-id");
    if (!vine_helper_detail::isHttps(client_->baseUrl())) {
        RH_LOG(Warning) << "login failure: the setting vineApiBaseURL is not an https address";
        handler(false, kVineLoginFailed);
        return;
    }
    auto login = client_->buildRequest("POST", "users/authenticate", Value{{"username", username}, {"password", password}});
    // A failed build is left alone here; send hands its error to the callback below.
    if (login.ok()) login->setSendsCredentials(true);
    // The callback captures neither this nor the password, so it can outlive the helper and does
    // not keep the password.
    vine_helper_detail::send(
        *client_, std::move(login),
        [username, handler = std::move(handler)](Result<HttpResult> result) {
            auto data = vine_helper_detail::dataOf(result);
            // An answer with "data" but no string "key" counts as a failed log-in. The handler
            // gets the same message for each cause, and the log line tells them apart.
            if (!data || !(*data)["key"].isString()) {
                RH_LOG(Warning) << "login failure: " << vine_helper_detail::describe(result);
                handler(false, kVineLoginFailed);
                return;
            }
            const std::string key = *(*data)["key"].ifString();
            Log::addSecret(key);
            auto user = RHUserBasic::currentUser();
            // Without a linked account there is nowhere to store the key, but the handler still
            // receives it and the post can go on.
            if (auto entry = user->socialMedia(int64_t(RHSocialMediaType::Vine))) {
                entry->setMediaName("vine");
                entry->setNickName(username);
                entry->setSocialId(username);
                entry->setSocialToken(key);
            }
            user->saveToDisk();
            handler(true, key);
        });
}

void RHVineHelper::putVideo(const std::string& videoPath, const std::string& key, Handler handler) {
    vine_helper_detail::gFailureReachedService = false;
    // Both headers must be set before applyDefaultHeaders copies the defaults into the request
    // further down.
    client_->setDefaultHeader("Content-Type", "video/mp4");
    client_->setDefaultSecretHeader("vine-session-id", key);
    const std::string media = vine_helper_detail::withoutTrailingSlash(AppConfiguration::shared().string("vineMediaBaseURL"));
    // Holds handler by reference, so it may be used only before handler is moved into the upload's
    // callback. These early failures leave the flag false, since nothing was sent.
    auto fail = [&handler](const std::string& why) {
        RH_LOG(Warning) << "Error: " << why;
        handler(false, kVineUploadFailed);
    };
    if (!vine_helper_detail::isHttps(media)) return fail("the setting vineMediaBaseURL is not an https address");
    // The whole video is read into memory and then moved into the request body, so an upload needs
    // at least the file's size in memory.
    auto bytes = FileManager::readFile(videoPath);
    if (!bytes.ok()) return fail(bytes.error().debugDescription());
    // Built by hand because the upload goes to the media address, while buildRequest works from
    // the client's base address.
    HttpRequest request(media + "/upload/videos/test.mp4", "PUT");
    client_->applyDefaultHeaders(request);
    request.setBody(std::move(bytes).value());
    vine_helper_detail::send(*client_, std::move(request), [handler = std::move(handler)](Result<HttpResult> result) {
        // result.ok() means an answer arrived, while ok means it was also a 2xx. A 404 gives ok
        // false and sets the flag; a lost connection gives ok false and leaves the flag false; a
        // 200 without an upload key fails too, with the flag set.
        const bool ok = result.ok() && result.value().response.statusCode() >= 200 &&
                        result.value().response.statusCode() < 300;
        auto uploadKey = ok ? result.value().response.valueForHttpHeaderField("X-Upload-Key") : std::nullopt;
        if (!uploadKey || uploadKey->empty()) {
            RH_LOG(Warning) << "Error: " << (ok ? "no X-Upload-Key in the answer" : vine_helper_detail::describe(result));
            vine_helper_detail::noteFailure(result);
            handler(false, kVineUploadFailed);
            return;
        }
        handler(true, *uploadKey);
    });
}

void RHVineHelper::createPostWithVideo(const std::string& videoUrl, const std::string&, const std::string& description,
                                       const std::string& key, Handler handler) {
    vine_helper_detail::gFailureReachedService = false;
    // Characters outside the basic plane take two UTF-16 units. With 139 units before an emoji,
    // keeping it would make 141, so the cut falls before it and leaves 139.
    const std::string cut = prefixWithinUtf16Units(description, kVineDescriptionLimit);
    // In the usual chain the upload has just left "video/mp4" on the client, which does not suit
    // this request.
    client_->removeDefaultHeader("Content-Type");
    client_->setDefaultSecretHeader("vine-session-id", key);
    if (!vine_helper_detail::isHttps(client_->baseUrl())) {
        RH_LOG(Warning) << "post to vine failed,the setting vineApiBaseURL is not an https address";
        handler(false, kVinePostFailed);
        return;
    }
    vine_helper_detail::send(
        *client_,
        client_->buildRequest("POST", "posts", Value{{"videoUrl", videoUrl}, {"channelId", "11"}, {"description", cut}}),
        [handler = std::move(handler)](Result<HttpResult> result) {
            auto data = vine_helper_detail::dataOf(result);
            if (!data) {
                RH_LOG(Warning) << "post to vine failed," << vine_helper_detail::describe(result);
                vine_helper_detail::noteFailure(result);
                handler(false, kVinePostFailed);
                return;
            }
            handler(true, (*data)["videoUrl"].stringValue());
        });
}

// Ask from inside the failure handler, because the next operation clears the flag as it starts.
bool RHVineHelper::lastFailureReachedService() { return vine_helper_detail::gFailureReachedService; }

void RHVineHelper::postToVineWithVideoThumbnailDescriptionKey(const std::string& videoPath,
                                                              const std::string& thumbnailPath,
                                                              const std::string& description, const std::string& key,
                                                              Handler handler) {
    // On success value is the upload key, which is sent on as the post's "videoUrl"; on failure it
    // is the message to pass back. The final handler gets an empty string on success, not the
    // posted address.
    putVideo(videoPath, key, [thumbnailPath, description, key, handler = std::move(handler)](bool ok,
                                                                                                 const std::string& value) {
        if (!ok) {
            handler(false, value);
            return;
        }
        // Through the shared client: a callback never reaches a helper that tests replaced.
        sharedInstance().createPostWithVideo(value, thumbnailPath, description, key, [handler](bool posted, const std::string& message) {
            handler(posted, posted ? std::string() : message);
        });
    });
}

void RHVineHelper::postToVineWithVideoThumbnailDescriptionUsernamePassword(
    const std::string& videoPath, const std::string& thumbnailPath, const std::string& description,
    const std::string& username, const std::string& password, Handler handler) {
    // Here value is the new session key on success and the failure message otherwise, so ok must
    // be checked before it is used as a key.
    loginToVineWithUserName(username, password, [videoPath, thumbnailPath, description,
                                                 handler = std::move(handler)](bool ok, const std::string& value) {
        if (!ok) {
            handler(false, value);
            return;
        }
        sharedInstance().postToVineWithVideoThumbnailDescriptionKey(videoPath, thumbnailPath, description, value, handler);
    });
}

}  // namespace rh
