// CommentActions: the actions on a `Comment` that send requests (the comment sheet's actions; no
// row changes). Each sends one request on `RHClient::sharedClient()` (the reports on
// `socialClient`, the same client); blocks run on the main thread, at most once. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class Comment;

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

}  // namespace rh
