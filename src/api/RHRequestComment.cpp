/*
 * Fills older-pipeline requests for comments, hashtags and configuration items; the caller
 * enqueues them afterwards. Builders that read data, and the one that posts a comment, attach a
 * response descriptor so the answer is mapped into the server-data store. The like, feature,
 * follow and delete actions attach none and carry their whole argument in the path. An unusable id
 * or an empty tag name in such an action leaves the path unset instead of naming a different
 * resource.
 */
#include "api/RHRequestComment.h"

#include "api/RHRequestBuilderSupport.h"
#include "store/Comment.h"
#include "store/RHObjectMapping.h"

namespace rh {
namespace rhrequest_comment {

// Only the id is encoded; the suffix is appended afterwards so that its slash stays a separator.
// Id "12" with "/like" gives "rest/v2/comments/12/like", while a missing or empty id gives nullopt
// whatever the suffix.
std::optional<std::string> commentPath(const std::optional<std::string>& id, std::string_view suffix) {
    auto segment = rhbuild::pathSegment(id);
    if (!segment) return std::nullopt;
    return "rest/v2/comments/" + *segment + std::string(suffix);
}

std::optional<std::string> numericId(std::optional<int64_t> id) {
    if (!id) return std::nullopt;
    return std::to_string(*id);
}

// Sets neither params nor response descriptors, so the path must already hold everything the
// action needs. A nullopt path is passed on as it is.
void commentAction(RHRequest& request, RHRequestType type, std::optional<std::string> path) {
    rhbuild::setShape(request, type, RHParameterType::Form);
    request.setPath(std::move(path));
}

// The tag is written into the path because a Delete request does not send its params, and
// unFollowTag shares this helper with followTag. "rock&roll" becomes
// "rest/v2/tags/follow?tag=rock%26roll"; unencoded, the "&" would cut the tag short at "rock".
std::optional<std::string> followTagPath(const std::string& tagName) {
    if (tagName.empty()) return std::nullopt;
    return "rest/v2/tags/follow?tag=" + rhbuild::queryValue(tagName);
}

void tagList(RHRequest& request, std::string path, Value params, bool anyStatus) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath(std::move(path));
    request.setParams(std::move(params));
    request.setResponseDescriptors(
        {rhbuild::answerAt(RHRequest::mapping().serverKlippetTagsMapping(), "result.content", anyStatus)});
}

}  // namespace rhrequest_comment

// ---------------------------------------------------------------------------------------------
// Comments.

void listCommentsOfKlippet(RHRequest& request, int64_t klippetId, int64_t offset, std::optional<int64_t> lastObjectID) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/comments/listByKlippetId");
    Value params{{"klippetId", klippetId}, {"offset", offset}};
    // The anchor is left out, not sent as zero, when the caller has no last object yet.
    if (lastObjectID) params.set("anchor", *lastObjectID);
    request.setParams(std::move(params));
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverCommentMapping(), "result.content")});
}

void postComments(RHRequest& request, const std::shared_ptr<Comment>& comment) {
    rhbuild::setShape(request, RHRequestType::Post, RHParameterType::Json);
    request.setPath("rest/v2/comments");
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverCommentMapping(), "result")});
    // Without a comment the request keeps its shape, path and descriptor, but its params stay
    // null.
    if (!comment) return;
    Value body = Value::dictionary();
    // The fields are copied into params rather than set as the posted object, so no request
    // descriptor is needed. Unset fields are omitted from the body, not sent as null.
    if (auto v = comment->commentText()) body.set("commentText", *v);
    if (auto v = comment->commentType()) body.set("commentType", *v);
    if (auto v = comment->targetKey()) body.set("targetKey", *v);
    if (auto v = comment->targetType()) body.set("targetType", *v);
    if (auto v = comment->targetId()) body.set("targetId", *v);
    request.setParams(std::move(body));
}

void deleteComment(RHRequest& request, const Comment& comment) {
    rhrequest_comment::commentAction(request, RHRequestType::Delete, rhrequest_comment::commentPath(comment.bid(), ""));
}
void likeComment(RHRequest& request, const Comment& comment) {
    rhrequest_comment::commentAction(request, RHRequestType::Put, rhrequest_comment::commentPath(comment.bid(), "/like"));
}
void unlikeComment(RHRequest& request, const Comment& comment) {
    // Same path as likeComment, told apart by the method alone. The "/like" suffix matters here: a
    // DELETE without it is exactly what deleteComment sends, and would remove the comment itself.
    rhrequest_comment::commentAction(request, RHRequestType::Delete,
                                     rhrequest_comment::commentPath(comment.bid(), "/like"));
}
void featureComment(RHRequest& request, const Comment& comment) {
    // Feature and unfeature address the comment by its numeric commentId, whereas delete and like
    // use bid. Both are POSTs, so the suffix alone decides the direction.
    rhrequest_comment::commentAction(
        request, RHRequestType::Post,
        rhrequest_comment::commentPath(rhrequest_comment::numericId(comment.commentId()), "/feature"));
}
void unfeatureComment(RHRequest& request, const Comment& comment) {
    rhrequest_comment::commentAction(
        request, RHRequestType::Post,
        rhrequest_comment::commentPath(rhrequest_comment::numericId(comment.commentId()), "/unfeature"));
}

// ---------------------------------------------------------------------------------------------
// Hashtags.

void getTagDetails(RHRequest& request, const std::string& tagName) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/tags");
    // The tag goes in unencoded, as queryValue is only for text written into a path by hand. The
    // detail flag is the text "true", not a boolean.
    request.setParams(Value{{"tag", tagName}, {"detail", "true"}});
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverKlippetTagsMapping(), "result")});
}

void followTag(RHRequest& request, const std::string& tagName) {
    rhbuild::setShape(request, RHRequestType::Put, RHParameterType::Form);
    request.setPath(rhrequest_comment::followTagPath(tagName));
}

void unFollowTag(RHRequest& request, const std::string& tagName) {
    rhbuild::setShape(request, RHRequestType::Delete, RHParameterType::Form);
    request.setPath(rhrequest_comment::followTagPath(tagName));
}

void listPromoted(RHRequest& request, int64_t pageSize, int64_t pageNumber) {
    // This function takes pageSize before pageNumber, while searchTagWithTagname takes them the
    // other way round. Both are int64_t, so the compiler won't notice a swap:
    // listPromoted(request, 20, 1) asks for page 1 with 20 entries.
    rhrequest_comment::tagList(request, "rest/v2/tags/promoted", Value{{"pageNo", pageNumber}, {"pageSize", pageSize}},
                               false);
}

void searchTagWithTagname(RHRequest& request, const std::string& tagName, int64_t pageNumber, int64_t pageSize) {
    // The final true makes the descriptor match every status, so tags found under "result.content"
    // are mapped even from an answer outside 200-299; listPromoted maps successful answers only.
    rhrequest_comment::tagList(request, "rest/v2/tags/findTag",
                               Value{{"tag", tagName}, {"pageSize", pageSize}, {"pageNo", pageNumber}}, true);
}

// ---------------------------------------------------------------------------------------------
// Configuration items.

void getByItemKey(RHRequest& request, const std::string& itemKey) {
    rhbuild::setShape(request, RHRequestType::Get, RHParameterType::Json);
    request.setPath("rest/v2/config");
    request.setParams(Value{{"key", itemKey}});
    // The key path is "result", not "result.content", because the answer holds one item rather
    // than a page of them. Here too the descriptor accepts every status.
    request.setResponseDescriptors({rhbuild::answerAt(RHRequest::mapping().serverConfigItemMapping(), "result", true)});
}

}  // namespace rh
