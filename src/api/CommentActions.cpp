/*
 * Sends one request for each action on a comment. The methods share one path: a small builder
 * lambda fills the request through a free function, and rhbuild::send gets the client, that
 * builder and the caller's blocks. The lambdas capture by reference, which holds only as long as
 * the builder runs before send returns.
 */
#include "api/CommentActions.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestComment.h"
#include "api/RHRequestKlippet.h"
#include "store/Comment.h"

namespace rh {

void CommentActions::postFailuerBlock(const std::shared_ptr<Comment>& comment, RHRequest::SuccessBlock success,
                                      RHRequest::FailureBlock failure) {
    // The builder gets the shared pointer itself here, while the other actions pass on a plain
    // reference, so their caller must keep the comment alive for the call.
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
    // The bid is copied out before the request is built; a comment without one is still reported,
    // with the fallback text as its id.
    const std::string bid = comment.bid().value_or("");
    // The failure argument stays empty and the signature takes no failure block, so a caller
    // waiting on the success block must cope with it never running.
    rhbuild::send(
        RHClient::socialClient(), [&](RHRequest& r) { flagObject(r, bid, kReportObjectComment, reason, 0); },
        std::move(success), {});
}

}  // namespace rh
