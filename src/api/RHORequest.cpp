/*
 * Turns each API call into settings on the request object: path, method, need for sign-in,
 * parameters and, for many calls, a mapping block that replaces JSON under "result" with model
 * references before the success block sees it. An object or list that cannot be read as models is
 * usually logged and removed from the answer, and the request still succeeds. Two calls also wrap
 * the success block to update the signed-in user, so the caller's block must be in place before
 * they are called. Requests are meant for RHOSocialClient unless a method changes the expected
 * client.
 */
#include "api/RHORequest.h"

#include "api/RHOClient.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/CookieStorage.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKlippet.h"
#include "store/RHONotification.h"
#include "store/RHOUser.h"

namespace rh {
namespace rhorequest_detail {

// The models of one JSON object, or null when the adapter cannot read it.
template <class T>
Value modelValue(const Value& json) {
    // An unreadable object does not fail the request: the null returned here makes setResult
    // remove "result", so the success block finds the key absent instead of raw JSON.
    auto model = JSONAdapter::modelOfClass<T>(json);
    if (!model.ok()) {
        RH_LOG(Warning) << "an answer's object is not a " << T::kClassName << ": " << model.error().debugDescription();
        return Value();
    }
    return Value::reference(std::move(*model));
}

// The models of a JSON array as an array of references, or null when the adapter cannot read it.
template <class T>
Value modelArrayValue(const Value& json, const std::function<void(T&, size_t)>& adjust = nullptr) {
    auto models = JSONAdapter::modelsOfClass<T>(json);
    if (!models.ok()) {
        RH_LOG(Warning) << "an answer's list is not a list of " << T::kClassName << ": "
                        << models.error().debugDescription();
        return Value();
    }
    // If the adapter returns no models, this stays an empty array and not null, so
    // setResultContent keeps "content". Callers can thus tell an empty list from an unreadable
    // one.
    Value out = Value::array();
    size_t index = 0;
    for (auto& model : *models) {
        // Runs before the model is put into the answer, with its position counted from 0 in the
        // adapter's order.
        if (adjust) adjust(*model, index);
        ++index;
        out.push_back(Value::reference(model));
    }
    return out;
}

// Replaces (or, for null, removes) "result" of a dictionary answer.
void setResult(Value& answer, Value result) {
    if (!answer.isDictionary()) return;
    if (result.isNull()) {
        answer.ifDictionary()->erase("result");
    } else {
        answer.set("result", std::move(result));
    }
}

// Replaces (or, for null, removes) "result"."content" of a dictionary answer.
void setResultContent(Value& answer, Value content) {
    // An answer whose "result" is itself a list or a text passes through unchanged; only a
    // dictionary can hold "content".
    if (!answer.isDictionary() || !answer["result"].isDictionary()) return;
    Value& result = answer.slot("result");
    if (content.isNull()) {
        result.ifDictionary()->erase("content");
    } else {
        result.set("content", std::move(content));
    }
}

// The mapping "result"."content" (a list) -> models of T.
template <class T>
NQRequest::MappingBlock contentListMapping() {
    return [](Value answer) -> Result<Value> {
        // The models are complete before setResultContent changes the answer, which matters
        // because they are read from the very value it replaces. This mapping never returns an
        // error.
        setResultContent(answer, modelArrayValue<T>(answer["result"]["content"]));
        return answer;
    };
}

// An id as one path segment; nullopt for ids that would not name one ("", ".", "..").
std::optional<std::string> pathSegment(const std::string& id) {
    // Dots are unreserved, so encoding would leave ".." as it is and the path could resolve to its
    // parent. A slash needs no such test, since "a/b" becomes "a%2Fb" and stays one segment.
    if (id.empty() || id == "." || id == "..") return std::nullopt;
    return percentEncode(id, CharacterSet::urlUnreserved());
}

// Passed to getConfigList as a plain int; its switch names the first two kinds and treats any
// other value as a list of users.
enum ConfigListKind { kBannerList = 0, kTopSongList = 1, kTopUserList = 2 };

}  // namespace rhorequest_detail

// The default for the calls below; listSongsWithKeyword is the one that replaces it.
RHORequest::RHORequest() : expectedClientClass_(typeid(RHOSocialClient)) {}

std::shared_ptr<RHORequest> RHORequest::requestWithSuccessBlock(SuccessBlock success, FailureBlock failure) {
    return makeRequest<RHORequest>(std::move(success), std::move(failure));
}

// ---------------------------------------------------------------------------------------------
// Configuration items.

void RHORequest::getByItemKey(const std::string& itemKey) {
    setPath("rest/v2/config");
    setLoginRequired(false);
    setParams(Value{{"key", itemKey}});
    setMappingBlock([](Value answer) -> Result<Value> {
        // Here the whole "result" becomes one model, whereas getConfigList, on the same path,
        // replaces only "content" within it.
        rhorequest_detail::setResult(answer, rhorequest_detail::modelValue<RHOConfigItem>(answer["result"]));
        return answer;
    });
}

void RHORequest::getConfigArtistBlackList() {
    getByItemKey("artistBlackList");
}

void RHORequest::getConfigList(const std::string& key, int kind) {
    setPath("rest/v2/config");
    setLoginRequired(true);
    setParams(Value{{"key", key}});
    setMappingBlock([kind](Value answer) -> Result<Value> {
        const Value& content = answer["result"]["content"];
        // Missing or non-text content fails the whole request, while text that is not a JSON array
        // only loses its content further down.
        if (!content.isString()) {
            return Error::invalidArgument(content.isNull() ? "the list's content is missing"
                                                           : "the list's content is not text");
        }
        // The list is JSON inside a JSON string, so it has to be parsed a second time: a "content"
        // of "[{...},{...}]" yields an array of two objects.
        auto parsed = Value::fromJson(*content.ifString());
        // Stays null unless a list was read. setResultContent then removes "content", so the
        // success block never meets the raw text.
        Value models;
        if (parsed.ok() && parsed->isArray()) {
            switch (kind) {
                case rhorequest_detail::kBannerList: models = rhorequest_detail::modelArrayValue<RHOBanner>(*parsed); break;
                case rhorequest_detail::kTopSongList:
                    models = rhorequest_detail::modelArrayValue<RHOTopSong>(
                        *parsed, [](RHOTopSong& song, size_t index) { song.setOrder(int32_t(index + 1)); });
                    break;
                default: models = rhorequest_detail::modelArrayValue<RHOUser>(*parsed); break;
            }
        } else {
            RH_LOG(Warning) << "the configuration list's content is not a JSON array; it is left out";
        }
        rhorequest_detail::setResultContent(answer, std::move(models));
        return answer;
    });
}

void RHORequest::getConfigBanners() { getConfigList("banners", rhorequest_detail::kBannerList); }
void RHORequest::getConfigTopSong() { getConfigList("topSong", rhorequest_detail::kTopSongList); }
void RHORequest::getConfigTopUser() { getConfigList("topUser", rhorequest_detail::kTopUserList); }

// ---------------------------------------------------------------------------------------------
// Klippets.

void RHORequest::listFeedsAfterTime(std::optional<Date> date) {
    // The current time in milliseconds makes the URL differ from call to call, so a cached answer
    // to an earlier call does not match.
    setPath("rest/v2/klippets?_=" + std::to_string(Date::now().millisSince1970()));
    setLoginRequired(false);
    // Without a date no parameter is set at all, so the request names no starting point.
    if (date) setParams(Value{{"indexTime", date->serverTimestamp()}});
    setMappingBlock(rhorequest_detail::contentListMapping<RHOKlippet>());
}

void RHORequest::listKlippetsOfUserBID(const std::string& bid, int64_t pageSize, int64_t pageNumber) {
    setPath("rest/v2/klippets/owned");
    setLoginRequired(true);
    // The page number is sent as given; unlike the song search, nothing here turns it into an
    // offset.
    setParams(Value{{"userId", bid}, {"pageNo", pageNumber}, {"pageSize", pageSize}});
    setMappingBlock(rhorequest_detail::contentListMapping<RHOKlippet>());
}

// ---------------------------------------------------------------------------------------------
// Songs.

void RHORequest::listSongsWithKeyword(const std::string& keyword, int64_t pageSize, int64_t pageNumber) {
    // The path belongs to the music-library host, so the request must name that client in place of
    // the constructor's default.
    setExpectedClientClass(typeid(RHMusicClient));
    setPath("1.1/search");
    setLoginRequired(false);
    setParameterEncoding(NQParameterEncoding::Json);  // a GET: the parameters still travel in the query
    // Pages count from 0 here: with a page size of 20, page 0 gives offset 0 and page 2 gives
    // offset 40. No mapping block is set, so the models are left to the caller.
    setParams(Value{{"term", keyword}, {"limit", pageSize}, {"offset", pageSize * pageNumber}});
}

// ---------------------------------------------------------------------------------------------
// Users.

void RHORequest::loginWithEmail(const std::string& email, const std::string& password) {
    setPath("login.do");
    setRequestMethod(NQRequestMethod::Post);
    setLoginRequired(false);
    setParams(Value{{"username", email}, {"password", password}, {"remember_me", "on"}});
    // Takes the block installed so far and wraps it. A success block set after this call would
    // take the wrapper's place, and the answer would sign nobody in. The lambda holds only the
    // caller's block, not the request, so the request does not keep itself alive.
    SuccessBlock callerSuccess = successCompletionBlock();
    setSuccessCompletionBlock([callerSuccess](const Value& answer) {
        // The session cookie of the API host only: no other host can plant a session.
        std::string host;
        if (auto api = Url::parse(AppConfiguration::shared().apiBaseURL()); api.ok()) host = api->hostName();
        auto storage = CookieStorage::shared();
        const Date now = Date::now();
        std::optional<HttpCookie> session;
        for (const HttpCookie& cookie : storage->cookiesForHost(host, now)) {
            // A cookie without an expiry date is passed over, as is one that has run out; the
            // first match wins.
            if (cookie.name == kNewerSessionCookieName && cookie.expiresDate && *cookie.expiresDate > now) {
                session = cookie;
                break;
            }
        }
        // Registered before the value is handed on, so that log lines written during sign-in, such
        // as the error below, cannot show it.
        if (session) Log::addSecret(session->value);
        // Without a matching cookie the token is passed as empty text. A failed sign-in is only
        // logged and the caller's block still runs, so its running does not prove that a user is
        // signed in.
        auto signedIn = RHOUser::loginUserWithResponse(answer["result"], session ? session->value : std::string());
        if (!signedIn.ok()) RH_LOG(Error) << "the sign-in answer did not sign in: " << signedIn.error().debugDescription();
        // Done whether or not the sign-in worked, so a later login cannot pick up this cookie.
        // session is a copy and stays valid after the deletion.
        if (session) storage->deleteCookie(*session);
        if (callerSuccess) callerSuccess(answer);
    });
}

void RHORequest::getUserByBId(const std::optional<std::string>& bid) {
    setLoginRequired(true);
    auto current = RHOUser::currentUser();
    // "(null)" is what the platform's string formatting prints for a nil string, so it is treated
    // like a missing id. For a user whose id is "42" the path becomes "rest/users/0?myself=42";
    // signed out, the value is empty.
    if (!bid || *bid == "(null)" || *bid == "0") {
        const std::string myself = current ? current->userIdString().value_or("") : std::string();
        // An empty bid does not come here or into the next branch: pathSegment refuses it, and the
        // path ends up unset.
        setPath("rest/users/0?myself=" + percentEncode(myself, CharacterSet::urlUnreserved()));
    } else if (current && !bid->empty() && current->bid() == bid) {
        setPath("rest/users/me");
        SuccessBlock callerSuccess = successCompletionBlock();
        setSuccessCompletionBlock([callerSuccess](const Value& answer) {
            // Relies on the mapping block set at the end of this method having turned "result"
            // into an RHOUser reference. If the mapping removed "result", this finds null and the
            // current user stays as it was.
            if (auto user = answer["result"].ifReference<RHOUser>()) RHOUser::updateCurrentUser(user);
            if (callerSuccess) callerSuccess(answer);
        });
    } else if (auto segment = rhorequest_detail::pathSegment(*bid)) {
        setPath("rest/users/" + *segment);
    } else {
        setPath(std::nullopt);  // fails with the pipeline's error 6
    }
    setMappingBlock([](Value answer) -> Result<Value> {
        rhorequest_detail::setResult(answer, rhorequest_detail::modelValue<RHOUser>(answer["result"]));
        return answer;
    });
}

void RHORequest::listUsers(const char* path, const std::optional<std::string>& bid, int64_t pageNo, int64_t pageSize) {
    setPath(std::string(path));
    setLoginRequired(true);
    // Without a bid all three parameters are left out, page number and size included.
    if (bid) setParams(Value{{"userId", *bid}, {"pageNo", pageNo}, {"pageSize", pageSize}});
    setMappingBlock(rhorequest_detail::contentListMapping<RHOUser>());
}

void RHORequest::listUserFanListByBID(const std::optional<std::string>& bid, int64_t pageNo, int64_t pageSize) {
    listUsers("rest/users/fanslist", bid, pageNo, pageSize);
}

void RHORequest::listUserFollowingListByBID(const std::optional<std::string>& bid, int64_t pageNo, int64_t pageSize) {
    listUsers("rest/users/followlist", bid, pageNo, pageSize);
}

void RHORequest::followAllFeaturedUsers() {
    // The count is fixed in the path, and no parameters or mapping block are set, so there are no
    // models in the answer.
    setPath("rest/users/followAllFeatured?count=50");
    setRequestMethod(NQRequestMethod::Put);
    setLoginRequired(true);
}

void RHORequest::followAllSocialUsers() {
    setPath("rest/users/followAllSocialFriends?count=50");
    setRequestMethod(NQRequestMethod::Put);
    setLoginRequired(true);
}

void RHORequest::listNotifications(const char* path, int64_t page, int64_t pageSize) {
    setPath(std::string(path));
    setLoginRequired(true);
    // Both notification lists share this paging; the page number is passed through unchanged, so
    // the caller must count as the service does.
    setParams(Value{{"pageNo", page}, {"pageSize", pageSize}});
    setMappingBlock(rhorequest_detail::contentListMapping<RHONotification>());
}

void RHORequest::loadNotificationsPage(int64_t page, int64_t pageSize) {
    listNotifications("rest/v2/users/listUserAllNotifications", page, pageSize);
}

void RHORequest::loadPriorityNotificationsPage(int64_t page, int64_t pageSize) {
    listNotifications("rest/v2/users/listUserPriorityNotifications", page, pageSize);
}

void RHORequest::registerDevice(const std::string& deviceToken, const std::string& deviceType,
                                const std::optional<std::string>& userBID, bool activated) {
    setPath("rest/users/binddevice");
    // A device can be registered while nobody is signed in; the user is named only by the optional
    // "userId".
    setLoginRequired(false);
    Value params{{"deviceToken", deviceToken},
                 {"deviceType", deviceType},
                 {"actived", activated ? 1 : 0},
                 {"appVersion", Bundle::main().version()}};
    // Must come before setParams, which takes the dictionary by move.
    if (userBID) params.set("userId", *userBID);
    setParams(std::move(params));
}

}  // namespace rh
