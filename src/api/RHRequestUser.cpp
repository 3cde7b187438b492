/*
 * Fills request objects for signing in and out, editing the account, reading users and user lists,
 * changing relationships, and handling devices, notifications and the profile photo. Small helpers
 * fix the common shapes: a call with no mapped answer, a paged list, a bulk change and a path
 * built around a user id. The public builders pick verb, path and values and hand them to those
 * helpers, sometimes adding params or replacing descriptors afterwards, so the helper call has to
 * come first. Session data is read while the request is built, and a missing id or object leaves
 * the request only partly filled.
 */
#include "api/RHRequestUser.h"

#include <filesystem>

#include "api/RHRequestBuilderSupport.h"
#include "common/RHFileManager.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/mapping/Parameterization.h"
#include "platform/net/RequestSerializer.h"
#include "store/Notification.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHObjectMapping.h"
#include "store/RHPageMappingResult.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"

namespace rh {
namespace rhrequest_user {

using rhbuild::answerAt;
using rhbuild::pathSegment;
using rhbuild::setShape;

// Sets no response descriptors, so callers that need mapped objects must add their own. A nullopt
// path, as userPath returns for an unusable id, is passed straight on to setPath.
void envelopeOnly(RHRequest& request, RHRequestType type, std::optional<std::string> path,
                  RHParameterType form = RHParameterType::Form) {
    setShape(request, type, form);
    request.setPath(std::move(path));
}

// "<prefix><segment><suffix>", or nullopt for an id that names no resource.
std::optional<std::string> userPath(std::string_view prefix, const std::optional<std::string>& bid,
                                    std::string_view suffix = "") {
    // The nullopt from pathSegment is handed on, so a bad id never yields a path with a gap in it.
    // Prefix "rest/v2/users/follow/" and id 42 give "rest/v2/users/follow/42"; the suffix is
    // appended after the id.
    auto segment = pathSegment(bid);
    if (!segment) return std::nullopt;
    return std::string(prefix) + *segment + std::string(suffix);
}

// A paged user list: rows and page record, whatever the status.
void pagedUsers(RHRequest& request, std::string path, Value params) {
    // One answer is read twice: "result.content" holds the user rows and "result" the page record
    // around them. Both descriptors are needed, since the first alone would lose the paging data.
    setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath(std::move(path));
    request.setParams(std::move(params));
    RHObjectMapping& table = RHRequest::mapping();
    request.setResponseDescriptors({answerAt(table.serverUserMapping(), "result.content", true),
                                    answerAt(table.pageMapping(), "result", true)});
}

Value pageParams(int64_t pageNo, int64_t pageSize) {
    return Value{{"pageSize", pageSize}, {"pageNo", pageNo}};
}

// The linked-account form fields of an account as it is.
Value accountForm(const RHUserSocialMedia& account) {
    // Binding and unbinding both send these six fields. Sign-in does not use this form: it asks
    // the account for socialSignInForm, which can fail.
    return Value{{"social", account.mediaName()},         {"socialId", account.socialId()},
                 {"socialToken", account.socialToken()},  {"socialScreenname", account.nickName()},
                 {"sign", account.sign()},                {"remember_me", account.remember_me()}};
}

void bulkRelationship(RHRequest& request, std::string path, const std::shared_ptr<RHUsersListParameters>& users) {
    setShape(request, RHRequestType::Post, RHParameterType::Json);
    request.setPath(std::move(path));
    // Without a list the request has its verb and path but no body. The descriptor below tells how
    // the posted object turns into parameters, so the class name in it has to match the object's
    // type.
    if (!users) return;
    request.setPostObject(MappedObject(users));
    request.setRequestDescriptor(RequestDescriptor{RHRequest::mapping().userParametersMapping(),
                                                   "RHUsersListParameters", std::nullopt, RequestMethod::Post});
}

// "<path>/<bid>?by=<by>" or "<path>/<bid>" (by empty or missing).
std::optional<std::string> blockPath(const std::optional<std::string>& bid, const std::optional<std::string>& by) {
    // User 42 blocked by 7 gives "/rest/v2/users/42/block?by=7"; with by empty or missing the path
    // ends at "/block". The test of path comes first because userPath may have returned nullopt,
    // which must not be dereferenced.
    auto path = userPath("/rest/v2/users/", bid, "/block");
    if (path && by && !by->empty()) *path += "?by=" + rhbuild::queryValue(*by);
    return path;
}

void deviceBinding(RHRequest& request, std::string path, const std::string& deviceToken,
                   const std::string& deviceType, const std::optional<std::string>& userBid) {
    setShape(request, RHRequestType::Post, RHParameterType::Json, false);
    request.setPath(std::move(path));
    Value params{{"deviceToken", deviceToken}, {"deviceType", deviceType}, {"appVersion", Bundle::main().version()}};
    // The user id is optional: nullopt leaves the key out, and the device is then named by token
    // and type alone.
    if (userBid) params.set("userId", *userBid);
    request.setParams(std::move(params));
}

// Whether the session's icon names the app's own new profile photo (the one file the profile-photo
// step writes), however the path is spelt; relative paths, other files and addresses do not.
bool isOwnProfilePhoto(const std::string& icon) {
    // Requiring a leading slash turns away both relative paths and "http" addresses before any
    // path is compared.
    if (icon.empty() || icon.front() != '/') return false;
    // Normalising works on the text alone, without touching the disk: "/a/b/../c.jpg" and
    // "/a/./c.jpg" both become "/a/c.jpg". Both sides need it, or two spellings of one file would
    // compare as different. Symbolic links are not followed.
    const std::filesystem::path given = std::filesystem::path(icon).lexically_normal();
    return given == std::filesystem::path(User::ownProfilePhotoPath()).lexically_normal();
}

}  // namespace rhrequest_user

// Decides which branch loginUser takes. The accepted numbers are not a continuous range: 4 is left
// out, so 4, like 0, leads to sign-in with the session's own name and password object.
bool isSocialSignInType(int64_t type) {
    return type == 1 || type == 2 || type == 3 || type == 5 || type == 6 || type == 7;
}

// ---------------------------------------------------------------------------------------------
// Session.

void loginUser(RHRequest& request, const std::shared_ptr<RHUserBasic>& session, int64_t social) {
    // The shape and answer mapping are set before the checks, so each early return below leaves a
    // request that has them but no path. A caller cannot judge from the descriptors whether a
    // sign-in was really built.
    rhbuild::setShape(request, RHRequestType::Post, RHParameterType::Form, false);
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().userBasicMapping(), "result")});
    if (!session) return;
    if (isSocialSignInType(social)) {
        auto account = session->socialMedia(social);
        if (!account) {
            RH_LOG(Error) << "sign-in: the session has no linked account of type " << social;
            return;
        }
        // The form may fail to be made when no sign can be produced. The path is set only after
        // this check, so a request without a sign is not given the login address.
        auto form = account->socialSignInForm();
        if (!form.ok()) {
            RH_LOG(Error) << "sign-in: no sign for the linked account: " << form.error().debugDescription();
            return;
        }
        request.setPath("/v2/login.do");
        request.setParams(std::move(*form));
        return;
    }
    request.setPath("/v2/login.do");
    // Unlike the social branch, which sends a ready form, this one posts the session object
    // itself. The descriptor says which fields of it are written, and the email is added as the
    // separate param "username".
    request.setPostObject(MappedObject(session));
    request.setRequestDescriptor(
        RequestDescriptor{RHRequest::mapping().userBasicMapping(), session->className(), std::nullopt, RequestMethod::Post});
    request.setParams(Value{{"username", session->email()}});
}

void logoutUser(RHRequest& request, const std::shared_ptr<RHUserBasic>&) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post, "/v2/logout.do", RHParameterType::Json);
}

// Registering and editing send the same multipart content and differ in path and in the last
// setShape argument. Both leave the body to configureFormData, which sets neither verb nor path.
void registerUser(RHRequest& request, const std::shared_ptr<RHUserBasic>& session) {
    rhbuild::setShape(request, RHRequestType::MultipartPost, RHParameterType::Json, false);
    request.setPath("rest/v2/users/register");
    configureFormData(request, session);
}

void editUser(RHRequest& request, const std::shared_ptr<RHUserBasic>& session) {
    rhbuild::setShape(request, RHRequestType::MultipartPost, RHParameterType::Json);
    request.setPath("rest/v2/users/edit");
    configureFormData(request, session);
}

// Turns the session into JSON and installs a block that later writes it, with the photo if there
// is one, as multipart parts. The caller must have set the shape and path. With no session, or one
// that cannot be turned into parameters, the function returns before the block is installed, so no
// form parts are added.
void configureFormData(RHRequest& request, const std::shared_ptr<RHUserBasic>& session) {
    RHObjectMapping& table = RHRequest::mapping();
    request.setResponseDescriptors({rhbuild::answerAt(table.userBasicMapping(), "result")});
    if (!session) return;
    const RequestDescriptor descriptor{table.userBasicMappingWithOutRememberMe(), session->className(), std::nullopt,
                                       RequestMethod::Post};
    request.setRequestDescriptor(descriptor);
    // The mapping pointer is tested because parametersForObject takes a reference to it; an absent
    // table becomes an ordinary error and goes through the same check as a failed conversion.
    auto dictionary = descriptor.mapping ? parametersForObject(MappedObject(session), *descriptor.mapping)
                                         : Result<Value>(Error::invalidArgument("the mappings are not built"));
    if (!dictionary.ok()) {
        // The class only: the session's fields (its password among them) stay out of the log.
        RH_LOG(Error) << "Object parameterization failed while building post request for object '"
                      << session->className() << "': error " << dictionary.error().code();
        return;
    }
    const std::string json = dictionary->toJson();
    std::optional<Bytes> photo;
    // The icon may come from the server's sign-in answer: only the app's own new photo is read and
    // sent, never a file the server names.
    if (const std::string icon = session->icon(); rhrequest_user::isOwnProfilePhoto(icon)) {
        // Reads the path that User supplies rather than the icon string, so text from the session
        // only decides whether to read and never which file is opened.
        auto bytes = FileManager::readFile(User::ownProfilePhotoPath());
        if (bytes.ok()) {
            photo = std::move(*bytes);
        } else {
            RH_LOG(Warning) << "profile photo not readable: " << bytes.error().debugDescription();
        }
    } else if (!icon.empty() && !startsWith(icon, "http")) {
        RH_LOG(Warning) << "the session's icon is not the app's own photo file: no photo sent";
    }
    // The block captures json and photo by value, since it may run after this function has
    // returned and its locals are gone. It also means that later changes to the session do not
    // alter the body.
    request.setFormDataBlock([json, photo](MultipartFormData& form) {
        form.appendPartWithFileData(Bytes(json.begin(), json.end()), "user", "user.json", "application/json");
        if (photo) form.appendPartWithFileData(*photo, "resource", "avatar@2x.jpg", "application/octet-stream");
    });
}

void changePassword(RHRequest& request, const RHUserBasic& session) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post, "rest/v2/users/changePwd");
    request.setParams(Value{{"oldPwd", session.oldPassword()}, {"newPwd", session.replacePassword()}});
}

void resetPassword(RHRequest& request, const std::string& email) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Form, false);
    // The address becomes part of a query string, where characters such as & and + have a meaning
    // of their own, so it goes through queryValue first.
    request.setPath("rest/v2/users/forget?email=" + rhbuild::queryValue(email));
}

void deleteMe(RHRequest& request) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Delete, "rest/v2/users/me");
}

// ---------------------------------------------------------------------------------------------
// Linked accounts.

void bindUserSocial(RHRequest& request, const std::shared_ptr<RHUserSocialMedia>& account) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post, "rest/v2/users/bindSocial");
    // A null account leaves the path and verb in place but adds no params; unbindUserSocial does
    // the same.
    if (account) request.setParams(rhrequest_user::accountForm(*account));
}

void unbindUserSocial(RHRequest& request, const std::shared_ptr<RHUserSocialMedia>& account) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post, "rest/v2/users/unbindSocial");
    if (account) request.setParams(rhrequest_user::accountForm(*account));
}

void listUserSocial(RHRequest& request) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Get, "rest/v2/users/sociallist", RHParameterType::Json);
}

// ---------------------------------------------------------------------------------------------
// One user.

void getUserByBId(RHRequest& request, const std::optional<std::string>& bid, bool isSelf) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverUserMapping(), "result", true)});
    if (isSelf) {
        request.setPath("rest/v2/users/me");
    } else if (!bid || bid->empty() || *bid == "(null)" || *bid == "0") {
        request.setPath("rest/v2/users/0?myself=" + rhbuild::queryValue(RHUserBasic::currentUser()->userId()));
    } else {
        request.setPath(rhrequest_user::userPath("rest/v2/users/", bid));
    }
}

void getUserByUniqueHandler(RHRequest& request, const std::string& handle) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/users/findHandle");
    request.setParams(Value{{"handle", handle}});
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverUserMapping(), "result", true)});
}

void isUserDuetable(RHRequest& request, const User& user) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/users/duetable");
    // Without a user id the request still has its path, but no params.
    if (user.userID()) request.setParams(Value{{"userId", *user.userID()}});
}

void getUserCompletedTasks(RHRequest& request) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/users/completedTasks");
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverUserTaskMapping(), "result", true)});
}

// The id is narrowed to 32 bits before it is printed, so it must not exceed 2147483647 to reach
// the path unchanged. The count in followRandomUsers has the same limit.
void completeTask(RHRequest& request, int64_t taskId) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Put,
                                 "rest/v2/users/complete?taskId=" + std::to_string(int32_t(taskId)));
}

// ---------------------------------------------------------------------------------------------
// User lists.

void listUserRelationByBID(RHRequest& request, const std::optional<std::string>& bid, bool following, int64_t pageNo,
                           int64_t pageSize) {
    // The page values are added only together with a user id. Without one the params stay as
    // default-constructed, so pageNo and pageSize are not sent either.
    Value params;
    if (bid && !bid->empty()) {
        params = rhrequest_user::pageParams(pageNo, pageSize);
        params.set("userId", *bid);
    }
    rhrequest_user::pagedUsers(request, following ? "rest/v2/users/followlist" : "rest/v2/users/fanslist",
                               std::move(params));
}

void listUserPostNotifyPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize) {
    rhrequest_user::pagedUsers(request, "rest/v2/users/postnotifylist", rhrequest_user::pageParams(pageNo, pageSize));
}
void listUserBlockedPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize) {
    rhrequest_user::pagedUsers(request, "rest/v2/users/blocklist", rhrequest_user::pageParams(pageNo, pageSize));
}
void listUserBFFPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize) {
    rhrequest_user::pagedUsers(request, "rest/v2/users/bfflist", rhrequest_user::pageParams(pageNo, pageSize));
}
void listFeaturedUserWithPageNo(RHRequest& request, int64_t pageNo, int64_t pageSize) {
    rhrequest_user::pagedUsers(request, "rest/v2/users/featured", rhrequest_user::pageParams(pageNo, pageSize));
}

// pageParams takes the page number before the page size. Both are int64_t, so a swap here would
// compile and ask for the wrong page.
void searchUserWithNickname(RHRequest& request, const std::string& nick, int64_t pageNumber, int64_t pageSize) {
    Value params = rhrequest_user::pageParams(pageNumber, pageSize);
    params.set("nick", nick);
    rhrequest_user::pagedUsers(request, "rest/v2/users/find", std::move(params));
}

void searchUserWithHandler(RHRequest& request, const std::string& handle, int64_t pageNumber, int64_t pageSize) {
    Value params = rhrequest_user::pageParams(pageNumber, pageSize);
    params.set("handle", handle);
    rhrequest_user::pagedUsers(request, "rest/v2/users/findHandles", std::move(params));
}

void listUserSocialMediaFriends(RHRequest& request, const RHUserSocialMedia& account, int64_t pageNumber,
                                int64_t pageSize, int64_t) {
    Value params = rhrequest_user::pageParams(pageNumber, pageSize);
    params.set("social", account.mediaName());
    params.set("socialId", account.socialId());
    params.set("socialToken", account.socialToken());
    rhrequest_user::pagedUsers(request, "rest/v2/users/socialFollowing", std::move(params));
    // pagedUsers has just installed descriptors for ordinary users; this replaces them, so it must
    // stay after that call. The page descriptor is repeated because the new list stands in for the
    // old one as a whole.
    RHObjectMapping& table = RHRequest::mapping();
    request.setResponseDescriptors({rhbuild::answerAt(table.socialMediaFriendsMapping(), "result.content", true),
                                    rhbuild::answerAt(table.pageMapping(), "result", true)});
}

// ---------------------------------------------------------------------------------------------
// Relationships.

void followUserBID(RHRequest& request, const std::optional<std::string>& bid) {
    // The user id is part of the path and there is no body, so an id that userPath refuses leaves
    // nothing to address. The other single-user calls in this group follow the same pattern.
    rhrequest_user::envelopeOnly(request, RHRequestType::Post, rhrequest_user::userPath("rest/v2/users/follow/", bid),
                                 RHParameterType::Json);
}
void unFollowUserBID(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post,
                                 rhrequest_user::userPath("rest/v2/users/unfollow/", bid), RHParameterType::Json);
}
// Uses the path of the single follow without the id; the users travel in the posted object
// instead.
void followUsers(RHRequest& request, const std::shared_ptr<RHUsersListParameters>& users) {
    rhrequest_user::bulkRelationship(request, "rest/v2/users/follow", users);
}
void unFollowUsers(RHRequest& request, const std::shared_ptr<RHUsersListParameters>& users) {
    rhrequest_user::bulkRelationship(request, "rest/v2/users/unfollow", users);
}
void acceptFollow(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post,
                                 rhrequest_user::userPath("rest/v2/users/acceptFollow/", bid), RHParameterType::Json);
}
// The endpoint is called "followdeny", and removeFollow below uses "removeFans", so searching for
// the method names does not find these paths.
void rejectFollow(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post,
                                 rhrequest_user::userPath("rest/v2/users/followdeny/", bid), RHParameterType::Json);
}
void removeFollow(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post,
                                 rhrequest_user::userPath("rest/v2/users/removeFans/", bid), RHParameterType::Json);
}
void compliment(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post,
                                 rhrequest_user::userPath("rest/v2/users/compliment/", bid), RHParameterType::Json);
}
void uncompliment(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post,
                                 rhrequest_user::userPath("rest/v2/users/uncompliment/", bid), RHParameterType::Json);
}
// The verb alone tells on from off: Put here and Delete in unfollowPostOfUser, both on
// "/rest/v2/users/42/postNotify" for user 42. blockUser and unblockUser are paired in the same way
// through blockPath.
void followPostOfUser(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Put,
                                 rhrequest_user::userPath("/rest/v2/users/", bid, "/postNotify"));
}
void unfollowPostOfUser(RHRequest& request, const std::optional<std::string>& bid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Delete,
                                 rhrequest_user::userPath("/rest/v2/users/", bid, "/postNotify"));
}
void blockUser(RHRequest& request, const std::optional<std::string>& bid, const std::optional<std::string>& byBid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Put, rhrequest_user::blockPath(bid, byBid));
}
void unblockUser(RHRequest& request, const std::optional<std::string>& bid, const std::optional<std::string>& byBid) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Delete, rhrequest_user::blockPath(bid, byBid));
}
void followRandomUsers(RHRequest& request, int64_t count) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Put,
                                 "/rest/v2/users/followRandom?count=" + std::to_string(int32_t(count)));
}
// The count is fixed at 50 in the path, here and in followAllSocialUsers, while followRandomUsers
// takes it from the caller.
void followAllFeaturedUsers(RHRequest& request) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Put, "/rest/v2/users/followAllFeatured?count=50");
}
void followAllSocialUsers(RHRequest& request) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Put, "/rest/v2/users/followAllSocialFriends?count=50");
}

// ---------------------------------------------------------------------------------------------
// Device, inbox, profile photo.

void registerDevice(RHRequest& request, const std::string& deviceToken, const std::string& deviceType,
                    const std::optional<std::string>& userBid) {
    rhrequest_user::deviceBinding(request, "rest/v2/users/binddevice", deviceToken, deviceType, userBid);
}
// Sends the same body as registerDevice, app version included, so a change to deviceBinding
// affects both directions.
void unregisterDevice(RHRequest& request, const std::string& deviceToken, const std::string& deviceType,
                      const std::optional<std::string>& userBid) {
    rhrequest_user::deviceBinding(request, "rest/v2/users/unbinddevice", deviceToken, deviceType, userBid);
}

void loadNotificationsPage(RHRequest& request, int64_t pageNo, int64_t pageSize) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/users/listNotifications");
    request.setParams(Value{{"pageNo", pageNo}, {"pageSize", pageSize}});
    RHObjectMapping& table = RHRequest::mapping();
    // The same double reading as in pagedUsers, with notification rows in place of users.
    request.setResponseDescriptors({rhbuild::answerAt(table.notificationMapping(), "result.content", true),
                                    rhbuild::answerAt(table.pageMapping(), "result", true)});
}

void checkNotifications(RHRequest& request, const std::vector<std::shared_ptr<NotificationEntity>>& notifications) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/users/notifyreaded");
    std::string ids;
    for (const auto& row : notifications) {
        // Null rows and rows not marked as checked are passed over. The separator goes in only
        // once ids has content, so checked rows 3 and 9 with an unchecked 4 between them give
        // "3;9". With nothing checked, notifyIds is sent as an empty string.
        if (!row || !row->checked()) continue;
        if (!ids.empty()) ids += ";";
        ids += row->notifyId().value_or("");
    }
    request.setParams(Value{{"notifyIds", ids}});
}

void queryUploadIconTicket(RHRequest& request, const std::string& photoPath) {
    rhbuild::setShape(request, RHRequestType::Post, RHParameterType::Json);
    request.setPath("rest/v2/users/signIcon");
    auto ticket = std::make_shared<RHCloudUploadTicket>();
    ticket->setLength(int64_t(RHFileManager::fileSize(photoPath)));
    // The digest is sent in base64. If the file yields none, md5 stays unset while the length
    // above has still been filled in, and the request is built all the same.
    if (auto digest = RHFileManager::md5OfFileAtPath(photoPath)) ticket->setMd5(base64Encode(*digest));
    RHObjectMapping& table = RHRequest::mapping();
    request.setPostObject(MappedObject(ticket));
    request.setRequestDescriptor(
        RequestDescriptor{table.cloudUploadTicketMapping(), "RHCloudUploadTicket", std::nullopt, RequestMethod::Post});
    // The ticket mapping serves both ways: it writes the length and digest of the posted ticket
    // and reads the one that comes back under "result". A change to that mapping therefore alters
    // what is sent as well as what is read.
    request.setResponseDescriptors({rhbuild::answerAt(table.cloudUploadTicketMapping(), "result")});
}

void notifyUploadIconSuccess(RHRequest& request, const User& ownUser) {
    rhrequest_user::envelopeOnly(request, RHRequestType::Post, "rest/v2/users/changeIcon");
    // A user without an icon sends an empty string here, so the key is always present.
    request.setParams(Value{{"icon", ownUser.icon().value_or("")}});
}

void readAdv(RHRequest& request, std::optional<int64_t> itemId) {
    rhbuild::setShape(request, RHRequestType::Put, RHParameterType::Form);
    // The item id is the only thing the call carries, so without it no path is set.
    if (itemId) request.setPath("rest/v2/users/readAdv?advId=" + std::to_string(*itemId));
}

}  // namespace rh
