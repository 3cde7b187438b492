/*
 * Turns calls on adverts, tasks, tags, comments and notifications into one web request per call.
 * Each method passes a small builder lambda to rhbuild::send, which fills the request through a
 * free function such as likeComment, and hands over the caller's blocks or its own. The methods
 * keep no state between calls. The builders capture locals and parameters by reference, so they
 * may only run before the method returns; the result blocks run later and capture by value.
 */
#include "api/SocialActions.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestComment.h"
#include "api/RHRequestKlippet.h"
#include "api/RHRequestUser.h"
#include "common/NotificationCenterAddition.h"
#include "platform/base/Log.h"
#include "platform/entity/ManagedObjectContext.h"
#include "store/AdvItem.h"
#include "store/Comment.h"
#include "store/KlippetTag.h"
#include "store/Notification.h"

namespace rh {

void AdvItemActions::markAsReadedFailuerBlock(const std::shared_ptr<AdvItem>& item, RHRequest::SuccessBlock success,
                                              RHRequest::FailureBlock failure) {
    // A null item or one already marked ends here without either block being called, so callers
    // must not wait for an answer. An unset mark counts as unread.
    if (!item || item->readed().value_or(false)) return;
    // Marked before the request goes out, so a second call for the same row stops at the check
    // above. Nothing here takes the mark back if the request fails.
    item->setReaded(true);
    if (auto context = item->managedObjectContext()) {
        // A failed save is only logged and the report is still sent; an item without a context
        // skips the save but is reported too.
        if (auto s = context->saveToPersistentStoreAndWait(); !s.ok()) {
            RH_LOG(Error) << "could not store an advert's read mark: " << s.error().debugDescription();
        }
    }
    const std::optional<int64_t> itemId = item->itemId();
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { readAdv(r, itemId); }, std::move(success),
                  std::move(failure));
}

void UserTaskActions::getUserTasksSuccess(RHRequest::SuccessBlock success, RHRequest::FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [](RHRequest& r) { getUserCompletedTasks(r); }, std::move(success),
                  std::move(failure));
}

void UserTaskActions::completeTask(int32_t taskId, RHRequest::SuccessBlock success, RHRequest::FailureBlock failure) {
    // The rh:: prefix is needed: inside this method the plain name finds the class's own
    // completeTask, which hides the free function. followTag and unFollowTag need it for the same
    // reason.
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::completeTask(r, taskId); }, std::move(success),
                  std::move(failure));
}

void KlippetTagActions::klippetTagWithTagName(const std::string& tagName,
                                              std::function<void(std::shared_ptr<KlippetTag>)> withReturn) {
    // Both result blocks hold their own copy of withReturn, because the answer can arrive after
    // this method has returned.
    rhbuild::send(
        RHClient::sharedClient(), [&](RHRequest& r) { getTagDetails(r, tagName); },
        [withReturn](const MappingResult& result) {
            if (withReturn) withReturn(result.objectForKeyPath("result").as<KlippetTag>());
        },
        [withReturn](const Error&) {
            // The error itself is dropped, so the caller cannot tell a failed request from an
            // answer without a tag.
            if (withReturn) withReturn(nullptr);
        });
}

void KlippetTagActions::followTag(const KlippetTag& tag) {
    // A tag without a name is not filtered out: the request is built with an empty string.
    const std::string name = tag.tagName().value_or("");
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::followTag(r, name); }, {}, {});
}

void KlippetTagActions::unFollowTag(const KlippetTag& tag) {
    const std::string name = tag.tagName().value_or("");
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::unFollowTag(r, name); }, {}, {});
}

void CommentActions::postFailuerBlock(const std::shared_ptr<Comment>& comment, RHRequest::SuccessBlock success,
                                      RHRequest::FailureBlock failure) {
    // The builder receives the shared pointer itself, while the other comment actions pass a plain
    // reference that the caller must keep valid during the call.
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { postComments(r, comment); }, std::move(success),
                  std::move(failure));
}

void CommentActions::deleteCommentFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                               RHRequest::FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { deleteComment(r, comment); }, std::move(success),
                  std::move(failure));
}

void CommentActions::likeFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                      RHRequest::FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { likeComment(r, comment); }, std::move(success),
                  std::move(failure));
}

void CommentActions::unlikeFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                        RHRequest::FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { unlikeComment(r, comment); }, std::move(success),
                  std::move(failure));
}

void CommentActions::featureFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                         RHRequest::FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { featureComment(r, comment); }, std::move(success),
                  std::move(failure));
}

void CommentActions::unfeatureFailuerBlock(const Comment& comment, RHRequest::SuccessBlock success,
                                           RHRequest::FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { unfeatureComment(r, comment); }, std::move(success),
                  std::move(failure));
}

void CommentActions::reportAbuseWithComment(const Comment& comment, RHRequest::SuccessBlock success,
                                            const std::string& reason) {
    // Copied into a local, with a missing id turned into an empty string; the report is sent
    // either way.
    const std::string bid = comment.bid().value_or("");
    rhbuild::send(
        RHClient::socialClient(), [&](RHRequest& r) { flagObject(r, bid, kReportObjectComment, reason, 0); },
        std::move(success), {});
}

void NotificationActions::updateNotificationNumber(std::optional<int64_t> count) {
    // The page is requested even when a count is given, and the notice is posted only after the
    // answer has come in.
    rhbuild::send(
        RHClient::sharedClient(), [](RHRequest& r) { loadNotificationsPage(r, 1, 99); },
        [count](const MappingResult&) {
            // A given count wins, even zero: with 0 passed and 7 stored, 0 is posted; with
            // nullopt, 7 is. The stored number is read here, after the request succeeded, and it
            // is fetched even when count is set, since the argument of value_or is evaluated
            // first.
            NotificationCenterAddition::postNewNotifactionNumberNotification(
                Value(count.value_or(NotificationEntity::fetchLocalNotificationNumber())));
        },
        {});
}

}  // namespace rh
