// RHORequest: a request of the newer data layer, and the builders that fill one per endpoint of the
// service. Make a request with requestWithSuccessBlock (GET, form encoding, sign-in required, errors
// handed to the client's handler), call one builder, then enqueue it on the client the builder names
// (expectedClientClass): RHOClient::socialClient(), or RHOClient::musicClient() for the catalogue
// search.
//
// Builders set the path (relative to the client's base address), method, sign-in flag, parameters and
// a mapping block that hands the success block the answer envelope with the named part replaced by
// models (Value::reference of RHOConfigItem, RHOBanner, RHOTopSong, RHOUser, RHOKlippet,
// RHONotification):
//   getByItemKey(key)              GET rest/v2/config, key             no sign-in  "result" -> RHOConfigItem
//   getConfigBanners()             GET rest/v2/config, key=banners     sign-in     "result"."content" -> [RHOBanner]
//   getConfigTopSong()             GET rest/v2/config, key=topSong     sign-in     -> [RHOTopSong], order from 1
//   getConfigTopUser()             GET rest/v2/config, key=topUser     sign-in     -> [RHOUser]
//   getConfigArtistBlackList()     GET rest/v2/config, key=artistBlackList  no     "result" -> RHOConfigItem
//   listFeedsAfterTime(date)       GET rest/v2/klippets?_=<ms>, indexTime       no  "result"."content" -> [RHOKlippet]
//   listKlippetsOfUserBID(...)     GET rest/v2/klippets/owned, userId, pageNo, pageSize  sign-in  -> [RHOKlippet]
//   listSongsWithKeyword(...)      GET 1.1/search (music; JSON encoder, query) term, limit, offset  no  raw answer
//   loginWithEmail(e, p)           POST login.do, username, password, remember_me=on  no  (signs in, below)
//   getUserByBId(id)               GET rest/users/me | rest/users/<id> | rest/users/0?myself=<userId>  sign-in
//   listUserFanListByBID(...)      GET rest/users/fanslist, userId, pageNo, pageSize (only with an id)  sign-in
//   listUserFollowingListByBID(...)GET rest/users/followlist (as the fans list)  sign-in
//   followAllFeaturedUsers()       PUT rest/users/followAllFeatured?count=50  sign-in
//   followAllSocialUsers()         PUT rest/users/followAllSocialFriends?count=50  sign-in
//   loadNotificationsPage(...)     GET rest/v2/users/listUserAllNotifications, pageNo, pageSize  sign-in
//   loadPriorityNotificationsPage  GET rest/v2/users/listUserPriorityNotifications  sign-in
//   registerDevice(...)            GET rest/users/binddevice, deviceToken, deviceType, actived, userId?, appVersion  no
//
// Configuration lists: "result"."content" holds JSON text; it is parsed and replaced by the models.
// Text that is not a JSON array removes "result"."content" and the success block still runs;
// "content" missing (or not text) fails the request with the pipeline's error 7.
//
// An id put into a path travels percent-encoded as one segment; an empty, "." or ".." id leaves the
// path unset, so the request fails with the pipeline's error 6.
//
// loginWithEmail: on success, the first unexpired "VARODU_VORI_ZARIVU" cookie of the API host's
// cookies (never another host's) is the token (none: an empty token); the newer layer signs in with
// RHOUser::loginUserWithResponse("result", token), the cookie is deleted, then the caller's success
// block runs. getUserByBId with the current user's own id makes the answer's user the current user
// (RHOUser::updateCurrentUser) before the caller's block runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>

#include "api/NQRequest.h"
#include "platform/base/Date.h"

namespace rh {

// The session cookie that the sign-in answer sets.
inline constexpr std::string_view kNewerSessionCookieName = "VARODU_VORI_ZARIVU";

class RHORequest : public NQRequest {
public:
    static std::shared_ptr<RHORequest> requestWithSuccessBlock(SuccessBlock success, FailureBlock failure);

    // The client the request is meant for (RHOSocialClient by default; the caller picks the client).
    std::type_index expectedClientClass() const { return expectedClientClass_; }
    void setExpectedClientClass(std::type_index type) { expectedClientClass_ = type; }

    // Configuration items.
    void getByItemKey(const std::string& itemKey);
    void getConfigBanners();
    void getConfigTopSong();
    void getConfigTopUser();
    void getConfigArtistBlackList();
    // Klippets.
    void listFeedsAfterTime(std::optional<Date> date);
    void listKlippetsOfUserBID(const std::string& bid, int64_t pageSize, int64_t pageNumber);
    // Songs (music library).
    void listSongsWithKeyword(const std::string& keyword, int64_t pageSize, int64_t pageNumber);
    // Users.
    void loginWithEmail(const std::string& email, const std::string& password);
    void getUserByBId(const std::optional<std::string>& bid);
    void listUserFanListByBID(const std::optional<std::string>& bid, int64_t pageNo, int64_t pageSize);
    void listUserFollowingListByBID(const std::optional<std::string>& bid, int64_t pageNo, int64_t pageSize);
    void followAllFeaturedUsers();
    void followAllSocialUsers();
    void loadNotificationsPage(int64_t page, int64_t pageSize);
    void loadPriorityNotificationsPage(int64_t page, int64_t pageSize);
    void registerDevice(const std::string& deviceToken, const std::string& deviceType,
                        const std::optional<std::string>& userBID, bool activated);

protected:
    friend class NQRequest;
    RHORequest();

private:
    void getConfigList(const std::string& key, int kind);
    void listUsers(const char* path, const std::optional<std::string>& bid, int64_t pageNo, int64_t pageSize);
    void listNotifications(const char* path, int64_t page, int64_t pageSize);

    std::type_index expectedClientClass_;
};

}  // namespace rh
