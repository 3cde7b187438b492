// The sharing kit's registration, posts and Graph requests (the declarations are in SharingKit.h).
#include <algorithm>

#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InstalledApps.h"
#include "platform/kits/SharingKit.h"
#include "platform/net/HttpSession.h"
#include "platform/net/RequestSerializer.h"

namespace rh {

namespace sharing_kit_posting_detail {

constexpr int kFacebookPlatform = 10;

// The keys of a connection's values: what a record may show of them.
Value keysOf(const Value& values) {
    // Starting from an empty array means that values which are no dictionary are recorded as an
    // empty list of keys rather than as null.
    Value keys = Value::array();
    if (const auto* dict = values.ifDictionary())
        for (const auto& [k, v] : *dict) keys.push_back(k);
    return keys;
}

// Builds the error a failed post hands to its handler. The level goes into the user info, the same
// place where a scripted failure carries it.
Error shareError(int64_t code, std::string_view description, int64_t level) {
    Error e(std::string(kSocialKitErrorDomain), code, description);
    e.userInfo().set("level", level);
    return e;
}

// Writes the post into the outbox: a folder with "post.json" and the image file when there is one.
Result<std::string> writePost(int platform, const SharingPublishContent& content) {
    // The order of writing matters: folder, image, then "post.json". A failed step returns its
    // error before the next one runs, so a folder that holds "post.json" also holds the image file
    // it names.
    RH_ASSIGN_OR_RETURN(std::string folder, DeviceOutbox::makeItemFolder("sharing-kit/" + std::to_string(platform)));
    Value post = content.toValue();
    post.set("platform", int64_t(platform));
    if (!content.image.isEmpty()) {
        // The name keeps the extension of the source file: a path ending in "cat.png" gives
        // "image.png". Without an extension the inserted dot leaves "image.", which the next line
        // turns into "image".
        std::string name = "image" + FileManager::pathExtension(content.image.path).insert(0, ".");
        if (name == "image.") name = "image";
        RH_TRY(FileManager::writeFileAtomically(FileManager::joinPath(folder, name), content.image.data));
        post.set("imageFile", name);
    }
    RH_TRY(FileManager::writeFileAtomically(FileManager::joinPath(folder, "post.json"), post.toJson()));
    return folder;
}

// The mutex guards both fields. They belong together because the session takes its trusted roots
// when it is created and does not see a later change of `roots`.
struct GraphSessionState {
    std::mutex mu;
    std::vector<Bytes> roots;
    std::shared_ptr<HttpSession> session;
};
GraphSessionState& graphState() {
    static GraphSessionState* s = new GraphSessionState;  // lives for the process
    return *s;
}
// Creates the session on the first request and hands the same one to later requests. Callers get a
// shared pointer, so a session replaced by setGraphTrustedRootsForTesting stays alive for whoever
// still holds it.
std::shared_ptr<HttpSession> graphSession() {
    auto& s = graphState();
    std::lock_guard lock(s.mu);
    if (!s.session) {
        HttpSession::Configuration config;
        config.name = "facebook-graph";
        config.cookieStorage = nullptr;
        config.additionalTrustedCertificates = s.roots;
        s.session = HttpSession::create(std::move(config));
    }
    return s.session;
}

// The Graph answer: a JSON object from a 2xx answer; otherwise the Graph's own error message when
// it sent one, else the status.
Result<Value> graphAnswer(const HttpResult& result) {
    // Worked cases: status 200 with an object returns that object; 200 with a list or broken JSON
    // fails with "the Graph answer is not a JSON object"; 400 with {"error": {"message": "x"}}
    // fails with "x"; 502 with an HTML page fails with "HTTP 502".
    const int status = result.response.statusCode();
    auto parsed = Value::fromJson(std::string(result.body.begin(), result.body.end()));
    if (status >= 200 && status < 300 && parsed.ok() && parsed.value().isDictionary()) return parsed.value();
    std::string message = "HTTP " + std::to_string(status);
    if (parsed.ok() && parsed.value()["error"]["message"].isString())
        message = *parsed.value()["error"]["message"].ifString();
    else if (status >= 200 && status < 300)
        message = "the Graph answer is not a JSON object";
    return Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, message);
}

}  // namespace sharing_kit_posting_detail

// A file that cannot be read is no error here: the path is kept and the bytes stay empty. The post
// then reports "hasImage" as false and writePost writes no image file.
SharingImage SharingImage::fromFile(const std::string& path) {
    SharingImage image;
    image.path = path;
    if (auto data = FileManager::readFile(path); data.ok()) image.data = std::move(data).value();
    return image;
}

// This value serves twice, as the content in the call record and as the base of "post.json".
// Images therefore appear as flags, and writePost adds the name of the image file itself.
Value SharingPublishContent::toValue() const {
    Value v{{"text", text},         {"defaultText", defaultText}, {"title", title},
            {"url", url},           {"description", description}, {"mediaType", int64_t(mediaType)},
            {"hasImage", !image.isEmpty()}};
    // The key is left out when there is no LINE unit, so a reader can tell a missing unit from one
    // with empty content.
    if (lineUnit) v.set("lineUnit", Value{{"content", lineUnit->content}, {"hasImage", !lineUnit->image.isEmpty()}});
    return v;
}

void SharingKit::registerApp(const std::string& appKey) {
    // The record names the call without the key. It is made before the lock is taken, as in the
    // other setters here, so `mu_` is not held while the recorder runs.
    SocialKitCalls::record("sharing", "registerApp");
    std::lock_guard lock(mu_);
    appKey_ = appKey;
}

std::string SharingKit::appKey() const {
    std::lock_guard lock(mu_);
    return appKey_;
}

void SharingKit::connectPlatform(int platform, Value values, std::string redirectUri,
                                 std::map<std::string, std::string> sdkHooks) {
    // The hooks are copied into a Value for the record first, because the last line moves
    // `values`, `redirectUri` and `sdkHooks` into the stored connection. Recording after that move
    // would find them emptied.
    Value hooks = Value::dictionary();
    for (const auto& [role, name] : sdkHooks) hooks.set(role, name);
    SocialKitCalls::record("sharing", "connectPlatform",
                           Value{{"platform", int64_t(platform)},
                                 {"values", sharing_kit_posting_detail::keysOf(values)},
                                 {"redirectUri", redirectUri},
                                 {"sdkHooks", hooks}});
    std::lock_guard lock(mu_);
    // Connecting a platform again replaces its whole earlier connection; old values, address and
    // hooks are not merged with the new ones.
    connections_[platform] = SharingConnection{std::move(values), std::move(redirectUri), std::move(sdkHooks)};
}

std::optional<SharingConnection> SharingKit::connection(int platform) const {
    std::lock_guard lock(mu_);
    // Returns a copy made under the lock, so the caller can go on reading it while another thread
    // connects the platform anew.
    if (auto it = connections_.find(platform); it != connections_.end()) return it->second;
    return std::nullopt;
}

void SharingKit::allowWebAuthorisation(int platform) {
    SocialKitCalls::record("sharing", "allowWebAuthorisation", Value{{"platform", int64_t(platform)}});
    std::lock_guard lock(mu_);
    webAuthorisation_.insert(platform);
}

bool SharingKit::isWebAuthorisationAllowed(int platform) const {
    std::lock_guard lock(mu_);
    return webAuthorisation_.count(platform) > 0;
}

void SharingKit::enablePlatform(int platform) {
    SocialKitCalls::record("sharing", "enablePlatform", Value{{"platform", int64_t(platform)}});
    std::lock_guard lock(mu_);
    // An enabled platform counts as reachable in `share` even without a connection. Enabling it
    // twice changes nothing, since this is a set.
    enabled_.insert(platform);
}

bool SharingKit::isEnabled(int platform) const {
    std::lock_guard lock(mu_);
    return enabled_.count(platform) > 0;
}

bool SharingKit::isClientInstalled(int platform) const { return InstalledApps::isPlatformInstalled(platform); }

void SharingKit::setShareScript(int platform, std::optional<SharingShareScript> script) {
    std::lock_guard lock(mu_);
    // An empty optional removes the script, after which `share` goes back to the outbox or the
    // "not connected" failure.
    if (script) shareScripts_[platform] = std::move(*script);
    else shareScripts_.erase(platform);
}

// Decides under the lock, answers outside it: the script and the reachability are copied out
// first, so a handler may call back into the kit without blocking on `mu_`. A later change of
// scripts or connections does not affect a post already made.
void SharingKit::share(int platform, const SharingPublishContent& content, ShareHandler handler) {
    SocialKitCalls::record("sharing", "share", Value{{"platform", int64_t(platform)}, {"content", content.toValue()}});
    std::optional<SharingShareScript> script;
    bool reachable = false;
    {
        std::lock_guard lock(mu_);
        if (auto it = shareScripts_.find(platform); it != shareScripts_.end()) script = it->second;
        // WeChat's timeline (23) goes through the WeChat connection (22).
        const int connected = platform == 23 ? 22 : platform;
        // The two tests use different numbers for the timeline. Platform 23 is reachable when 22
        // is connected or when 23 itself is enabled; enabling 22 alone does not open 23.
        reachable = connections_.count(connected) > 0 || enabled_.count(platform) > 0;
    }
    // A script is looked at before reachability, so a scripted platform needs no connection, and
    // its post writes nothing to the outbox.
    if (script) {
        kits_detail::deliverKitAnswer(script->thread, [platform, s = *script, handler = std::move(handler)] {
            handler(platform, s.state, s.info, s.error, true);
        });
        return;
    }
    // The content is captured by value because the caller's reference may be gone when the worker
    // runs. The files are written on that worker, not on the calling thread.
    kits_detail::deliverKitAnswer(KitAnswerThread::Worker, [platform, reachable, content, handler = std::move(handler)] {
        if (!reachable) {
            handler(platform, SharingState::Fail, Value(),
                    sharing_kit_posting_detail::shareError(int64_t(SocialKitErrorCode::Unavailable),
                                                           "platform " + std::to_string(platform) + " is not connected", 1),
                    true);
            return;
        }
        auto written = sharing_kit_posting_detail::writePost(platform, content);
        // A post that cannot be written fails with the file error's own text and level 1, where an
        // unconnected platform gets the code Unavailable.
        if (!written.ok()) {
            handler(platform, SharingState::Fail, Value(),
                    sharing_kit_posting_detail::shareError(int64_t(SocialKitErrorCode::Failed),
                                                           written.error().localizedDescription(), 1),
                    true);
            return;
        }
        // On success the info carries the path of the folder under "outbox", which leads the
        // handler to the written post.
        handler(platform, SharingState::Success, Value{{"outbox", written.value()}}, std::nullopt, true);
    });
}

void SharingKit::setGraphTrustedRootsForTesting(std::vector<Bytes> roots) {
    auto& s = sharing_kit_posting_detail::graphState();
    std::lock_guard lock(s.mu);
    s.roots = std::move(roots);
    // Dropping the session makes the next request build one with the new roots; without this the
    // old session would go on with the roots it was created with.
    s.session.reset();
}

void SharingKit::facebookGraphRequest(const std::string& path, GraphRequestMethod method, const Value& parameters,
                                      std::vector<GraphFilePart> files, GraphHandler handler) {
    // The record takes the path, the method and the part names. Parameters, file bytes and the
    // token stay out of it.
    Value fileNames = Value::array();
    for (const auto& f : files) fileNames.push_back(f.name);
    SocialKitCalls::record("sharing", "facebookGraphRequest",
                           Value{{"path", path}, {"method", int64_t(method)}, {"files", fileNames}});
    // Moves the handler away, so it can be used once at most. Each early failure below therefore
    // returns right after calling it, and the request's own completion takes the handler when none
    // of them happened.
    auto answerOnMain = [&handler](Error error) {
        mainQueue().post([handler = std::move(handler), error = std::move(error)] { handler(Value(), error); });
    };
    auto stored = credential(sharing_kit_posting_detail::kFacebookPlatform);
    if (!stored || stored->token.empty()) {
        answerOnMain(Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "no Facebook credential is stored"));
        return;
    }
    std::string base = AppConfiguration::shared().string("facebookGraphBaseURL");
    while (!base.empty() && base.back() == '/') base.pop_back();
    if (base.rfind("https://", 0) != 0) {
        answerOnMain(Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed,
                           "the setting facebookGraphBaseURL is not an https address"));
        return;
    }
    // A path "me/feed" gets a slash put in front, "/me/feed" keeps its own.
    const std::string url = base + (path.rfind('/', 0) == 0 ? "" : "/") + path;
    // Works on a copy, as the caller's parameters are const; parameters that are no dictionary are
    // replaced by an empty one, so the token always has a place to go.
    Value fields = parameters.isDictionary() ? parameters : Value::dictionary();
    fields.set("access_token", stored->token);
    FormRequestSerializer serializer;
    Result<HttpRequest> request =
        method == GraphRequestMethod::Multipart
            ? serializer.multipartFormRequestWithMethod("POST", url, fields,
                                                        [&files](MultipartFormData& form) {
                                                            for (auto& f : files)
                                                                form.appendPartWithFileData(f.data, f.name, f.fileName,
                                                                                            f.mimeType);
                                                        })
            : serializer.requestWithMethod("POST", url, fields);
    if (!request.ok()) {
        answerOnMain(request.error());
        return;
    }
    request->setSendsCredentials(true);  // the body holds the access token
    auto session = sharing_kit_posting_detail::graphSession();
    session
        ->dataTask(std::move(request).value(),
                   [handler = std::move(handler)](Result<HttpResult> result) {
                       if (!result.ok()) {
                           handler(Value(), result.error());
                           return;
                       }
                       auto answer = sharing_kit_posting_detail::graphAnswer(result.value());
                       if (answer.ok()) handler(answer.value(), std::nullopt);
                       else handler(Value(), answer.error());
                   })
        ->resume();
}

}  // namespace rh
