// The user builders of the older pipeline: the session (sign-in, sign-out, sign-up, profile edit,
// passwords, account deletion), linked accounts, one user, user lists, relationships (follow,
// requests, best fan, post notifications, block), the device binding, the inbox, the profile-photo
// ticket and completed tasks. Each fills the request it is given and sends nothing; the caller
// enqueues it on `RHClient::sharedClient()`, so every answer maps into the server-data store.
//
// Answer mappings apply whatever the status code, except those of sign-in, sign-up, profile edit and
// the photo ticket (200-299). Ids in paths travel as one segment, values in queries as one query item
// (RHRequestBuilderSupport.h); a missing or unusable id leaves the request without a path (app
// error 7 from the client).
//
// Builders run on the caller's thread; configureFormData and queryUploadIconTicket read files there.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "api/RHRequest.h"

namespace rh {

class NotificationEntity;
class RHUserBasic;
class RHUserSocialMedia;
class RHUsersListParameters;
class User;

// The account types of sign-in whose form is a linked account's (the others post the session).
bool isSocialSignInType(int64_t type);

// Session.
void loginUser(RHRequest& request, const std::shared_ptr<RHUserBasic>& session, int64_t social);
void logoutUser(RHRequest& request, const std::shared_ptr<RHUserBasic>& session);
void registerUser(RHRequest& request, const std::shared_ptr<RHUserBasic>& session);
void editUser(RHRequest& request, const std::shared_ptr<RHUserBasic>& session);
void changePassword(RHRequest& request, const RHUserBasic& session);
void resetPassword(RHRequest& request, const std::string& email);
void deleteMe(RHRequest& request);
void configureFormData(RHRequest& request, const std::shared_ptr<RHUserBasic>& session);

// Linked accounts.
void bindUserSocial(RHRequest& request, const std::shared_ptr<RHUserSocialMedia>& account);
void unbindUserSocial(RHRequest& request, const std::shared_ptr<RHUserSocialMedia>& account);
void listUserSocial(RHRequest& request);

// One user. `getUserByBId` with isSelf asks "rest/v2/users/me"; a missing, empty, "(null)" or "0"
// bid asks "rest/v2/users/0?myself=<the signed-in user's id>".
void getUserByBId(RHRequest& request, const std::optional<std::string>& bid, bool isSelf);
void getUserByUniqueHandler(RHRequest& request, const std::string& handle);
void isUserDuetable(RHRequest& request, const User& user);
void getUserCompletedTasks(RHRequest& request);
void completeTask(RHRequest& request, int64_t taskId);

// User lists: rows from "result.content", the page record from "result".
void listUserRelationByBID(RHRequest& request, const std::optional<std::string>& bid, bool following, int64_t pageNo,
                           int64_t pageSize);
void listUserPostNotifyPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize);
void listUserBlockedPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize);
void listUserBFFPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize);
void listFeaturedUserWithPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize);
void searchUserWithNickname(RHRequest& request, const std::string& nick, int64_t pageNumber, int64_t pageSize);
void searchUserWithHandler(RHRequest& request, const std::string& handle, int64_t pageNumber, int64_t pageSize);
void listUserSocialMediaFriends(RHRequest& request, const RHUserSocialMedia& account, int64_t pageNumber,
                                int64_t pageSize, int64_t queryType);

// Relationships (envelope only).
void followUserBID(RHRequest& request, const std::optional<std::string>& bid);
void unFollowUserBID(RHRequest& request, const std::optional<std::string>& bid);
void followUsers(RHRequest& request, const std::shared_ptr<RHUsersListParameters>& users);
void unFollowUsers(RHRequest& request, const std::shared_ptr<RHUsersListParameters>& users);
void acceptFollow(RHRequest& request, const std::optional<std::string>& bid);
void rejectFollow(RHRequest& request, const std::optional<std::string>& bid);
void removeFollow(RHRequest& request, const std::optional<std::string>& bid);
void compliment(RHRequest& request, const std::optional<std::string>& bid);
void uncompliment(RHRequest& request, const std::optional<std::string>& bid);
void followPostOfUser(RHRequest& request, const std::optional<std::string>& bid);
void unfollowPostOfUser(RHRequest& request, const std::optional<std::string>& bid);
void blockUser(RHRequest& request, const std::optional<std::string>& bid, const std::optional<std::string>& byBid);
void unblockUser(RHRequest& request, const std::optional<std::string>& bid, const std::optional<std::string>& byBid);
void followRandomUsers(RHRequest& request, int64_t count);
void followAllFeaturedUsers(RHRequest& request);
void followAllSocialUsers(RHRequest& request);

// Device, inbox, profile photo.
void registerDevice(RHRequest& request, const std::string& deviceToken, const std::string& deviceType,
                    const std::optional<std::string>& userBid);
void unregisterDevice(RHRequest& request, const std::string& deviceToken, const std::string& deviceType,
                      const std::optional<std::string>& userBid);
void loadNotificationsPage(RHRequest& request, int64_t pageNo, int64_t pageSize);
void checkNotifications(RHRequest& request, const std::vector<std::shared_ptr<NotificationEntity>>& notifications);
void queryUploadIconTicket(RHRequest& request, const std::string& photoPath);
void notifyUploadIconSuccess(RHRequest& request, const User& ownUser);
// PUT "rest/v2/users/readAdv?advId=<item id>": a feed advert was shown.
void readAdv(RHRequest& request, std::optional<int64_t> itemId);

}  // namespace rh
