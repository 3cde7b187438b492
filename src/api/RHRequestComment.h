// The comment, hashtag and configuration-item builders of the older pipeline. Each fills the request
// it is given and sends nothing; the caller enqueues it on `RHClient::sharedClient()` (server-data
// store). Comments are deleted and liked by their public id (`bid`), promoted and unpromoted by their
// numeric `commentId`; a missing or unusable id leaves the request unset (app error 7).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class Comment;

// Comments.
void listCommentsOfKlippet(RHRequest& request, int64_t klippetId, int64_t offset, std::optional<int64_t> lastObjectID);
void postComments(RHRequest& request, const std::shared_ptr<Comment>& comment);
void deleteComment(RHRequest& request, const Comment& comment);
void likeComment(RHRequest& request, const Comment& comment);
void unlikeComment(RHRequest& request, const Comment& comment);
void featureComment(RHRequest& request, const Comment& comment);
void unfeatureComment(RHRequest& request, const Comment& comment);

// Hashtags. The follow paths carry the name as one query item, so "a&b" arrives whole; an empty name
// leaves the request unset.
void getTagDetails(RHRequest& request, const std::string& tagName);
void followTag(RHRequest& request, const std::string& tagName);
void unFollowTag(RHRequest& request, const std::string& tagName);
void listPromoted(RHRequest& request, int64_t pageSize, int64_t pageNumber);
void searchTagWithTagname(RHRequest& request, const std::string& tagName, int64_t pageNumber, int64_t pageSize);

// One configuration item, mapped whatever the status.
void getByItemKey(RHRequest& request, const std::string& itemKey);

}  // namespace rh
