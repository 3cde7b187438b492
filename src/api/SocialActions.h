// The actions on the smaller entities that send requests: `AdvItem` (the read report of a feed
// advert), `UserTask` (completed tasks), `KlippetTag` (remote lookup, follow), `Comment` (post,
// delete, like, feature, report) and `NotificationEntity` (the unread count). Each sends one request
// on `RHClient::sharedClient()` (`socialClient` for the reports, the same client); blocks run on the
// main thread, at most once. Only `markAsReaded` changes a row (`readed`, stored before sending).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class AdvItem;
class Comment;
class KlippetTag;

class AdvItemActions {
public:
    // Nothing when already `readed`; else stores `readed` YES through to the file and sends PUT
    // "rest/v2/users/readAdv?advId=<itemId>" with the blocks (either may be empty).
    static void markAsReadedFailuerBlock(const std::shared_ptr<AdvItem>& item, RHRequest::SuccessBlock success,
                                         RHRequest::FailureBlock failure);
};

class UserTaskActions {
public:
    // The completed tasks, mapped into the server-data store (which unlocks them).
    static void getUserTasksSuccess(RHRequest::SuccessBlock success, RHRequest::FailureBlock failure);
    static void completeTask(int32_t taskId, RHRequest::SuccessBlock success, RHRequest::FailureBlock failure);
};

class KlippetTagActions {
public:
    // The block gets the mapped row under "result" on success, nullptr on failure or without one;
    // once.
    static void klippetTagWithTagName(const std::string& tagName,
                                      std::function<void(std::shared_ptr<KlippetTag>)> withReturn);
    // Change no row; the outcome reaches only the central error handler.
    static void followTag(const KlippetTag& tag);
    static void unFollowTag(const KlippetTag& tag);
};

class CommentActions {
public:
    // The blocks are handed to the request unchanged.
    static void postFailuerBlock(const std::shared_ptr<Comment>& comment, RHRequest::SuccessBlock success,
                                 RHRequest::FailureBlock failure);
    // Each block called only when set.
    static void deleteCommentFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                          RHRequest::FailureBlock failure);
    static void likeFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success, RHRequest::FailureBlock failure);
    static void unlikeFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                   RHRequest::FailureBlock failure);
    static void featureFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                    RHRequest::FailureBlock failure);
    static void unfeatureFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                      RHRequest::FailureBlock failure);
    // "objType" 14, "tipType" 0; a failure calls nothing.
    static void reportAbuseWithComment(const Comment& comment, RHRequest::SuccessBlock success, const std::string& reason);
};

class NotificationActions {
public:
    // Maps page 1 of the inbox (99 rows); on success posts "NewNotifactionNumber" with `count`, or,
    // when nullopt, with the stored unread count. Nothing on failure.
    static void updateNotificationNumber(std::optional<int64_t> count);
};

}  // namespace rh
