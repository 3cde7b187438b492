// The actions a screen starts on a `User` row: details, follow and unfollow (optimistic, undone on
// failure), best fan, post notifications, block and unblock, report, and the deletion of the signed-in
// account. Each sends one request on `RHClient::sharedClient()`; the blocks run on the main thread,
// at most one of them, once (either may be empty). Success blocks get the request's mapping result;
// the short-circuits of follow and unfollow (nothing to change) get a result holding the row under
// "" and send nothing.
//
// Rows: follow and unfollow change the row and the signed-in user's own row of the own-data store
// and save both through before sending (the own-data store first); a failure restores exactly what
// the change took. Block and unblock change the first server-data row with the public id at once,
// unsaved, never undone. Nothing else changes a row here. Relationship changes go to the messaging
// engine (StoreSeams::messagingEngine()).
//
// Main thread only; rows in the main-queue contexts of their stores.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class User;

class UserActions {
public:
    using SuccessBlock = RHRequest::SuccessBlock;
    using FailureBlock = RHRequest::FailureBlock;

    // The row is the signed-in user's own when its `userID` equals the session's user id; then the
    // session is refreshed from the stored rows and messaging is told the "private chat" setting.
    static void getDetail(const std::shared_ptr<User>& user, SuccessBlock success, FailureBlock failure);
    static void followByCurrentUser(const std::shared_ptr<User>& user, SuccessBlock success, FailureBlock failure);
    static void unFollowByCurrentUser(const std::shared_ptr<User>& user, SuccessBlock success, FailureBlock failure);

    // By the other account's user id; messaging hears flags 3 (compliment) or 1 after a success.
    static void compliment(const std::optional<std::string>& userId, SuccessBlock success, FailureBlock failure);
    static void uncompliment(const std::optional<std::string>& userId, SuccessBlock success, FailureBlock failure);
    // By public id.
    static void followPostOfUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure);
    static void unfollowPostOfUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure);
    static void blockUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure);
    static void unblockUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure);
    // On behalf of another account; changes no row.
    static void blockUserFromUser(const std::optional<std::string>& bid, const std::optional<std::string>& byBid,
                                  SuccessBlock success, FailureBlock failure);
    static void unblockUserFromUser(const std::optional<std::string>& bid, const std::optional<std::string>& byBid,
                                    SuccessBlock success, FailureBlock failure);

    // A failure calls nothing (the client still reports it to the central error handler).
    static void reportAbuse(const User& user, SuccessBlock success, const std::string& comment, int64_t category);
    static void deleteSelfAccount(SuccessBlock success);
    // The same request reporting either outcome (the session's account deletion).
    static void deleteSelfAccount(SuccessBlock success, FailureBlock failure);

    // The messaging flags of a row: 1 following, 2 followed, 4 blocked.
    static int32_t relationshipFlags(const User& user);
};

}  // namespace rh
