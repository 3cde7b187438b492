/*
 * Carries out the requests of a logged-in user: publishing a story, refreshing the list of snaps,
 * fetching media and reporting views. Each request is signed with the token held when it is built;
 * reloadAll() can replace that token along with the snaps. When a request cannot be built, the
 * callback runs before the method returns, otherwise from the fetcher's completion. An empty
 * optional passed to a callback means success.
 */
#include "sharing/SCAPISession.h"

#include <sstream>

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/base/Uuid.h"
#include "sharing/SCAPIConfiguration.h"
#include "sharing/SCFetcher.h"

namespace rh {

namespace sc_api_session_detail {

// Copies the bytes unchanged, so the result may not be valid UTF-8 and callers check before
// treating it as text.
std::string bodyText(const HttpResult& result) { return std::string(result.body.begin(), result.body.end()); }

// An answer outside 200-299 is a failure: its text, else its status.
std::optional<Error> statusFailure(const HttpResult& result) {
    const int status = result.response.statusCode();
    if (status >= 200 && status < 300) return std::nullopt;
    std::string text = bodyText(result);
    // An empty or binary body makes no readable message, so a 503 without text is reported as
    // "HTTP 503".
    if (text.empty() || !isValidUtf8(text)) text = "HTTP " + std::to_string(status);
    return Error(std::string(kSnapchatStoryErrorDomain), kSnapchatStoryErrorCode, std::string_view(text));
}

// Negative numbers become 0; a plain conversion would turn -1 into 18446744073709551615.
uint64_t unsignedOf(const Value& v) {
    const int64_t n = v.int64Value();
    return n < 0 ? 0 : uint64_t(n);
}

}  // namespace sc_api_session_detail

SCSnap SCSnap::initWithDictionary(const Value& d) {
    SCSnap snap;
    // A JSON null is mapped to an empty string explicitly, so it does not depend on how
    // stringValue() renders null.
    snap.identifier = d["id"].isNull() ? "" : d["id"].stringValue();
    snap.user = d["sn"].isNull() ? "" : d["sn"].stringValue();
    snap.timestamp = sc_api_session_detail::unsignedOf(d["ts"]);
    snap.status = sc_api_session_detail::unsignedOf(d["st"]);
    snap.media = sc_api_session_detail::unsignedOf(d["m"]);
    snap.tField = sc_api_session_detail::unsignedOf(d["t"]);
    return snap;
}

SCAPISession::SCAPISession(std::shared_ptr<const SCAPIConfiguration> configuration, std::string authToken,
                           std::string username, std::vector<SCSnap> snaps)
    : configuration_(std::move(configuration)), authToken_(std::move(authToken)), username_(std::move(username)),
      snaps_(std::move(snaps)) {
    // Reads the member, since the parameter has already been moved from.
    Log::addSecret(authToken_);
}

// Anything but an array gives an empty list. Order and duplicates are kept as received.
std::vector<SCSnap> SCAPISession::parseSnaps(const Value& list) {
    std::vector<SCSnap> out;
    if (const auto* array = list.ifArray())
        for (const Value& item : *array) out.push_back(SCSnap::initWithDictionary(item));
    return out;
}

std::vector<SCSnap> SCAPISession::mediaSnaps() const {
    std::vector<SCSnap> out;
    for (const auto& s : snaps_)
        if (s.isImageOrVideo()) out.push_back(s);
    return out;
}

// Writes the snap identifiers and nothing else, which keeps the token and the user name out of the
// text; two snaps give "[a, b]".
std::string SCAPISession::debugDescription() const {
    std::ostringstream out;
    out << "<SCAPISession snaps: [";
    for (size_t i = 0; i < snaps_.size(); ++i) out << (i ? ", " : "") << snaps_[i].identifier;
    out << "]>";
    return out.str();
}

// The media id must be the one later given to requestForSendingStory(), which refers to the
// uploaded file by it.
Result<SCAPIRequest> SCAPISession::requestForSendingMedia(const std::string& mediaPath, bool isVideo,
                                                          const std::string& mediaId) const {
    return SCAPIRequest::initMultipartWithConfiguration(
        *configuration_, "/bq/upload", authToken_,
        {{"username", toLower(username_)}, {"media_id", mediaId}, {"type", isVideo ? "1" : "0"}}, mediaPath, "data");
}

Result<SCAPIRequest> SCAPISession::requestForSendingStory(const std::string& mediaId, const std::string& caption,
                                                          bool isVideo) const {
    // The story's time stamp is taken as the request is built, like the request's own.
    const std::string now = SCAPIRequest::timestampString();
    // The value is in milliseconds, so "1000000" gives 999720. The text holds only decimal digits,
    // so stoull does not throw on it.
    const uint64_t storyTimestamp = std::stoull(now) - 280;
    return SCAPIRequest::initWithConfiguration(*configuration_, "/bq/post_story", authToken_,
                                               {{"username", toLower(username_)},
                                                {"media_id", mediaId},
                                                {"client_id", mediaId},
                                                {"caption_text_display", caption},
                                                {"type", isVideo ? "1" : "0"},
                                                {"zipped", "0"},
                                                {"time", "10"},
                                                {"story_timestamp", std::to_string(storyTimestamp)}});
}

// Works in two steps, the upload and then the post that refers to it. Both requests are built
// before anything is sent, so a bad configuration or an unreadable file leaves no upload without
// its story. The callback runs once, with the first failure or with success at the end.
void SCAPISession::publishStory(const std::string& mediaPath, const std::string& caption, bool isVideo,
                                Callback callback) {
    // For the user "bob" this is "BOB~" and an upper-case UUID. Each call makes a new one, so
    // publishing the same file twice gives two separate media ids.
    const std::string mediaId = toUpper(username_) + "~" + toUpper(makeUuid());
    auto upload = requestForSendingMedia(mediaPath, isVideo, mediaId);
    if (!upload.ok()) {
        callback(upload.error());
        return;
    }
    auto story = requestForSendingStory(mediaId, caption, isVideo);
    if (!story.ok()) {
        callback(story.error());
        return;
    }
    // The completion owns the story request and the callback and does not touch the session, which
    // may be released while the upload runs.
    SCFetcher::fetcherStartedForRequestNoJSON(
        upload.value(), [story = std::move(story).value(), callback = std::move(callback)](Result<HttpResult> sent) {
            if (!sent.ok()) {
                callback(sent.error());
                return;
            }
            // A completed transfer can still carry a refusal, so the status is checked before the
            // story is posted.
            if (auto failed = sc_api_session_detail::statusFailure(sent.value())) {
                callback(failed);
                return;
            }
            // Reached only after the upload was answered with a 2xx status.
            SCFetcher::fetcherStartedForRequestNoJSON(story, [callback](Result<HttpResult> posted) {
                if (!posted.ok()) {
                    callback(posted.error());
                    return;
                }
                if (auto failed = sc_api_session_detail::statusFailure(posted.value())) {
                    callback(failed);
                    return;
                }
                const std::string text = sc_api_session_detail::bodyText(posted.value());
                // A 2xx status is not enough here: an HTML page in the answer counts as a failure,
                // and its text becomes the error message.
                if (isValidUtf8(text) && text.find("<html>") != std::string::npos) {
                    callback(Error(std::string(kSnapchatStoryErrorDomain), kSnapchatStoryErrorCode, std::string_view(text)));
                    return;
                }
                callback(std::nullopt);
            });
        });
}

void SCAPISession::reloadAll(std::function<void(std::optional<Error>)> callback) {
    auto request = SCAPIRequest::initWithConfiguration(*configuration_, "/bq/all_updates", authToken_,
                                                       {{"username", username_}});
    if (!request.ok()) {
        callback(request.error());
        return;
    }
    // Held weakly, so a reload does not prolong the session's life.
    std::weak_ptr<SCAPISession> weak = weak_from_this();
    SCFetcher::fetcherStartedForRequest(request.value(), [weak, callback](Result<Value> answer) {
        auto self = weak.lock();
        // The callback runs even when the session is gone: with the fetch error if there was one,
        // otherwise as cancelled.
        if (!answer.ok() || !self) {
            callback(answer.ok() ? Error::cancelled() : answer.error());
            return;
        }
        // The updates may sit under "updates_response" or at the top level of the answer; both
        // forms are read the same way from here on.
        Value updates = answer.value()["updates_response"].isDictionary() ? answer.value()["updates_response"]
                                                                           : answer.value();
        // Without a textual token in the answer, the present one stays in use.
        if (updates["auth_token"].isString()) {
            self->authToken_ = *updates["auth_token"].ifString();
            Log::addSecret(self->authToken_);
        }
        // Replaces the list instead of merging, so an answer without a "snaps" array leaves it
        // empty.
        self->snaps_ = parseSnaps(updates["snaps"]);
        callback(std::nullopt);
    });
}

void SCAPISession::fetchBlob(const SCSnap& snap, std::function<void(Result<Bytes>)> callback) {
    auto request = SCAPIRequest::initWithConfiguration(*configuration_, "/bq/blob", authToken_,
                                                       {{"username", username_}, {"id", snap.identifier}});
    if (!request.ok()) {
        callback(request.error());
        return;
    }
    // A copy of the pointer lets the completion decrypt after the session has been released.
    auto configuration = configuration_;
    SCFetcher::fetcherStartedForRequestNoJSON(request.value(), [configuration, callback](Result<HttpResult> answer) {
        if (!answer.ok()) {
            callback(answer.error());
            return;
        }
        const Bytes& body = answer.value().body;
        // Media may arrive unencrypted, so the header is tested first and a match is delivered as
        // it came.
        if (SCAPIConfiguration::isValidBlobHeader(body)) {
            callback(body);
            return;
        }
        auto plain = configuration->decrypt(body);
        // Decryption can succeed and still yield no media, so the plain bytes must pass the same
        // header test.
        if (plain.ok() && SCAPIConfiguration::isValidBlobHeader(plain.value())) {
            callback(std::move(plain).value());
            return;
        }
        // A failed decryption and an unrecognised header end in this same error. The HTTP status
        // is not examined here, so an error page also arrives at this point.
        callback(Error(std::string(kSCBlobErrorDomain), int64_t(1), std::string_view("Unknown blob type.")));
    });
}

// Reports one snap in two forms within the same request: "json", an object keyed by the snap's
// identifier, and "events", a list of named events. Both carry the caller's time unchanged.
void SCAPISession::markSnap(const SCSnap& snap, double time, bool screenshot,
                            std::function<void(std::optional<Error>)> callback) {
    Value snapInfo{{"t", time}, {"sv", 0.0}};
    // A screenshot adds "c" and sends the single event SNAP_SCREENSHOT, while a view leaves "c"
    // out and sends SNAP_VIEW followed by SNAP_EXPIRED with equal times.
    if (screenshot) snapInfo.set("c", int64_t(3));
    Value json{{snap.identifier, snapInfo}};
    Value events = Value::array();
    for (const char* name : screenshot ? std::vector<const char*>{"SNAP_SCREENSHOT"}
                                       : std::vector<const char*>{"SNAP_VIEW", "SNAP_EXPIRED"})
        events.push_back(Value{{"eventName", name}, {"params", Value{{"id", snap.identifier}}}, {"ts", time}});
    auto request = SCAPIRequest::initWithConfiguration(
        *configuration_, "/bq/update_snaps", authToken_,
        {{"username", username_}, {"json", json.toJson()}, {"events", events.toJson()}});
    if (!request.ok()) {
        callback(request.error());
        return;
    }
    SCFetcher::fetcherStartedForRequestNoJSON(request.value(), [callback](Result<HttpResult> answer) {
        // Only a fetcher error is passed on; the status of the answer is not looked at. The
        // explicit optional gives both branches of the conditional a common type.
        callback(answer.ok() ? std::nullopt : std::optional<Error>(answer.error()));
    });
}

void SCAPISession::markSnapViewed(const SCSnap& snap, double time, std::function<void(std::optional<Error>)> callback) {
    markSnap(snap, time, false, std::move(callback));
}

void SCAPISession::markSnapScreenshot(const SCSnap& snap, double time,
                                      std::function<void(std::optional<Error>)> callback) {
    markSnap(snap, time, true, std::move(callback));
}

}  // namespace rh
