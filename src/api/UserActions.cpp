/*
 * Keeps a user row in step with requests whose answers come later. Follow and unfollow write the
 * new state first, record what they altered in a FollowChange and pass both to sendFollow, whose
 * failure path hands the record to undoFollow. Block and unblock send first, then mark the stored
 * row without waiting for the answer. Messaging hears relationship flags through tellRelationship:
 * after success for follow and best fan, at once for block. getDetail may also refresh the
 * session; the remaining actions just build and send a request.
 */
#include "api/UserActions.h"

#include <charconv>

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestKlippet.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/entity/ManagedObjectContext.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"
#include "store/User.h"

namespace rh {
namespace useractions_detail {

// The whole text as a decimal number, else nullopt.
std::optional<int64_t> decimalNumber(const std::string& text) {
    int64_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // All three tests matter: from_chars stops quietly at the first non-digit, so "42a" parses as
    // 42 with ptr short of end and is refused, and a number too big for int64_t comes back as an
    // error in ec. A leading minus is accepted, a leading plus or space is not.
    if (text.empty() || ec != std::errc() || ptr != end) return std::nullopt;
    return value;
}

// Without an installed engine the change is dropped, not queued for later.
void tellRelationship(int64_t userId, int32_t flags) {
    if (auto engine = StoreSeams::messagingEngine()) engine->relationshipChangedWithUserIdWithNewRelationship(userId, flags);
}

// A missing row or a row without a context is skipped. A failed save is only logged, so the change
// stays in memory and the caller goes on to send its request.
void saveRow(const std::shared_ptr<ManagedObject>& row, const char* what) {
    if (!row) return;
    auto context = row->managedObjectContext();
    if (!context) return;
    if (auto s = context->saveToPersistentStoreAndWait(); !s.ok()) {
        RH_LOG(Error) << "could not save the " << what << " row: " << s.error().debugDescription();
    }
}

// Lets a follow or unfollow with nothing to change answer through the same success block as a sent
// request.
MappingResult resultWithRow(const std::shared_ptr<User>& user) {
    MappingResult result;
    result.append("", {MappedObject(user)});
    return result;
}

// What a follow or unfollow changed, so a failure can restore exactly that.
struct FollowChange {
    // When this is set, undoFollow reads `requestedBefore` alone and ignores the fields below it.
    bool requested = false;       // only `followRequested` changed (private account)
    bool requestedBefore = false; // its value before
    bool followed = false;        // `followed` before the change
    int64_t fansTaken = 0;        // added (+1) or removed (-1) from `fansNum`
    // Stays 0 when there is no own row.
    int64_t ownFollowTaken = 0;   // the same on the own row's `followNum`
};

// Adds `delta` to a counter kept at 0 or above; answers what was really added.
int64_t addClamped(std::optional<int64_t> value, int64_t delta, const std::function<void(int64_t)>& set) {
    // An unset counter counts as 0. At 0 with delta -1, `after` is clamped to 0 and the answer is
    // 0, so a later undo adds nothing back; at 5 the answer is -1 and the undo returns the counter
    // to 5.
    const int64_t before = value.value_or(0);
    const int64_t after = std::max<int64_t>(0, before + delta);
    set(after);
    return after - before;
}

void saveBoth(const std::shared_ptr<User>& ownRow, const std::shared_ptr<User>& user) {
    saveRow(ownRow, "own user");
    saveRow(user, "user");
}

// Fills `change` while altering the rows; `followed` has to be read before it is overwritten, or
// undoFollow would restore the new value. A null `ownRow` leaves the own counter alone.
void changeFollow(const std::shared_ptr<User>& user, const std::shared_ptr<User>& ownRow, bool follow, FollowChange& change) {
    change.followed = user->followed().value_or(false);
    user->setFollowed(follow);
    change.fansTaken = addClamped(user->fansNum(), follow ? 1 : -1, [&](int64_t v) { user->setFansNum(v); });
    if (ownRow) {
        change.ownFollowTaken =
            addClamped(ownRow->followNum(), follow ? 1 : -1, [&](int64_t v) { ownRow->setFollowNum(v); });
    }
    saveBoth(ownRow, user);
}

// Reverses what `change` recorded, then saves again so that the stored rows match.
void undoFollow(const std::shared_ptr<User>& user, const std::shared_ptr<User>& ownRow, const FollowChange& change) {
    if (change.requested) {
        user->setFollowRequested(change.requestedBefore);
        saveRow(user, "user");
        return;
    }
    user->setFollowed(change.followed);
    // Takes back the recorded step instead of restoring an old total, so a count refreshed in the
    // meantime survives: 10 fans become 11 on follow, a refresh sets 15, and the failure leaves
    // 14.
    user->setFansNum(std::max<int64_t>(0, user->fansNum().value_or(0) - change.fansTaken));
    if (ownRow) ownRow->setFollowNum(std::max<int64_t>(0, ownRow->followNum().value_or(0) - change.ownFollowTaken));
    saveBoth(ownRow, user);
}

// Expects the rows to be changed and saved already, with `change` describing how. It is shared
// because the failure block reads it after this function has returned.
void sendFollow(const std::shared_ptr<User>& user, const std::shared_ptr<User>& ownRow, bool follow,
                std::shared_ptr<FollowChange> change, UserActions::SuccessBlock success,
                UserActions::FailureBlock failure) {
    const std::optional<std::string> bid = user->bid();
    // The builder captures locals by reference and is valid only during this call; the two answer
    // blocks outlive it and therefore hold the rows and blocks by value.
    rhbuild::send(
        RHClient::sharedClient(),
        [&](RHRequest& r) { follow ? followUserBID(r, bid) : unFollowUserBID(r, bid); },
        [user, success](const MappingResult& result) {
            if (success) success(result);
            // The flags are read from the row now, after the caller's block, so they include
            // whatever has changed since sending. For a private account that was only asked,
            // `followed` is still false unless something else set it, and messaging gets no
            // followed flag. A row without a user id tells nothing.
            if (auto id = user->userID()) tellRelationship(*id, UserActions::relationshipFlags(*user));
        },
        [user, ownRow, change, failure](const Error& error) {
            // Undone before the caller's block runs, so that block already sees the restored row.
            undoFollow(user, ownRow, *change);
            if (failure) failure(error);
        });
}

// The first server-data row with the public id, changed at once and left unsaved; answers the user id
// messaging hears (the row's, else the public id read as a number).
std::optional<int64_t> changeBlockedRow(const std::string& bid, bool block) {
    std::optional<int64_t> userId;
    if (auto context = AppContext::remoteContext()) {
        auto row = context->fetchFirst(FetchRequest("User", Predicate::equal("bid", Value(bid))));
        if (row.ok() && *row) {
            if (auto user = std::dynamic_pointer_cast<User>(*row)) {
                user->setBlocked(block);
                // Blocking also ends the follow in both directions on this row, but leaves the
                // counters as they are. Unblocking clears `blocked` alone and does not bring the
                // old follow back.
                if (block) {
                    user->setFollowing(false);
                    user->setFollowed(false);
                }
                userId = user->userID();
            }
        }
    }
    // Reached when no row was found or the row has no user id. A public id such as "1234" then
    // serves as 1234; one with letters gives nullopt and messaging is not told.
    if (!userId) userId = decimalNumber(bid);
    return userId;
}

void sendBlock(const std::optional<std::string>& bid, bool block, UserActions::SuccessBlock success,
               UserActions::FailureBlock failure) {
    // With no id neither block is ever called, so a caller that waits for an answer must check the
    // id first.
    if (!bid) return;
    rhbuild::send(
        RHClient::sharedClient(),
        [&](RHRequest& r) { block ? blockUser(r, bid, std::nullopt) : unblockUser(r, bid, std::nullopt); },
        std::move(success), std::move(failure));
    // Runs right after the request is handed over, whatever its outcome will be. The flags are
    // fixed here and not read from the row: blocked alone, or 0 for an unblock.
    if (auto userId = changeBlockedRow(*bid, block)) tellRelationship(*userId, block ? MQRelationshipBlocked : 0);
}

void sendBestFan(const std::optional<std::string>& userId, bool on, UserActions::SuccessBlock success,
                 UserActions::FailureBlock failure) {
    if (!userId) return;
    // An id that is not a plain number still goes out in the request; it only means that messaging
    // hears nothing after the success.
    const std::optional<int64_t> number = decimalNumber(*userId);
    rhbuild::send(
        RHClient::sharedClient(), [&](RHRequest& r) { on ? compliment(r, userId) : uncompliment(r, userId); },
        [success, number, on](const MappingResult& result) {
            if (success) success(result);
            if (number) tellRelationship(*number, on ? MQRelationshipFollowsMe | MQRelationshipFollowedByMe : MQRelationshipFollowsMe);
        },
        std::move(failure));
}

}  // namespace useractions_detail

// Unset fields count as false. A row that is following and followed, with `blocked` unset, gives 1
// | 2 = 3.
int32_t UserActions::relationshipFlags(const User& user) {
    int32_t flags = 0;
    if (user.following().value_or(false)) flags |= MQRelationshipFollowsMe;
    if (user.followed().value_or(false)) flags |= MQRelationshipFollowedByMe;
    if (user.blocked().value_or(false)) flags |= MQRelationshipBlocked;
    return flags;
}

void UserActions::getDetail(const std::shared_ptr<User>& user, SuccessBlock success, FailureBlock failure) {
    if (!user) return;
    const std::string sessionId = RHUserBasic::currentUser()->userId();
    // A row without a user id, or an empty session id, never counts as the own account. The
    // numeric id is turned into text because the session keeps its id as a string.
    const bool isSelf = user->userID() && !sessionId.empty() && std::to_string(*user->userID()) == sessionId;
    rhbuild::send(
        RHClient::sharedClient(), [&](RHRequest& r) { getUserByBId(r, user->bid(), isSelf); },
        [success, sessionId](const MappingResult& result) {
            auto mapped = result.objectForKeyPath("result").as<User>();
            // Checked again on the mapped user, since the row passed in may have had no user id
            // when the request was built. The session id is the one captured at sending. The
            // refresh comes before `success`, so the caller's block finds the session already
            // updated.
            if (mapped && mapped->userID() && !sessionId.empty() && std::to_string(*mapped->userID()) == sessionId) {
                RHUserBasic::currentUser()->userLocalDataRefresh();
                if (auto engine = StoreSeams::messagingEngine()) {
                    engine->privateSettingChanged(mapped->privateChat().value_or(false));
                }
            }
            if (success) success(result);
        },
        std::move(failure));
}

void UserActions::followByCurrentUser(const std::shared_ptr<User>& user, SuccessBlock success, FailureBlock failure) {
    if (!user) return;
    // Already followed: the success block runs before this method returns, so callers must not
    // rely on it coming later.
    if (user->followed().value_or(false)) {
        if (success) success(useractions_detail::resultWithRow(user));
        return;
    }
    auto change = std::make_shared<useractions_detail::FollowChange>();
    std::shared_ptr<User> ownRow;
    // A private account can only be asked, so `followed` and both counters stay untouched and
    // `ownRow` stays null. Asking again while a request is pending records true as the earlier
    // value, and a failure keeps it pending.
    if (user->secret().value_or(false)) {
        change->requested = true;
        change->requestedBefore = user->followRequested().value_or(false);
        user->setFollowRequested(true);
        useractions_detail::saveRow(user, "user");
    } else {
        ownRow = RHUserBasic::currentUser()->userLocalData();
        useractions_detail::changeFollow(user, ownRow, true, *change);
    }
    useractions_detail::sendFollow(user, ownRow, true, change, std::move(success), std::move(failure));
}

void UserActions::unFollowByCurrentUser(const std::shared_ptr<User>& user, SuccessBlock success, FailureBlock failure) {
    if (!user) return;
    const bool followed = user->followed().value_or(false);
    if (!followed && !user->followRequested().value_or(false)) {
        if (success) success(useractions_detail::resultWithRow(user));
        return;
    }
    auto change = std::make_shared<useractions_detail::FollowChange>();
    std::shared_ptr<User> ownRow;
    // A private account that is already followed takes this branch too, because its counters
    // included the follow. The other branch only withdraws a pending request.
    if (!user->secret().value_or(false) || followed) {
        ownRow = RHUserBasic::currentUser()->userLocalData();
        useractions_detail::changeFollow(user, ownRow, false, *change);
    } else {
        change->requested = true;
        // Certain at this point: the row is not followed, and the early return above has ruled out
        // a row with no pending request.
        change->requestedBefore = true;
        user->setFollowRequested(false);
        useractions_detail::saveRow(user, "user");
    }
    useractions_detail::sendFollow(user, ownRow, false, change, std::move(success), std::move(failure));
}

void UserActions::compliment(const std::optional<std::string>& userId, SuccessBlock success, FailureBlock failure) {
    useractions_detail::sendBestFan(userId, true, std::move(success), std::move(failure));
}

void UserActions::uncompliment(const std::optional<std::string>& userId, SuccessBlock success, FailureBlock failure) {
    useractions_detail::sendBestFan(userId, false, std::move(success), std::move(failure));
}

void UserActions::followPostOfUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure) {
    if (!bid) return;
    // The rh:: prefix is needed, because inside this class the plain name finds the member
    // function and not the request builder.
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::followPostOfUser(r, bid); }, std::move(success),
                  std::move(failure));
}

void UserActions::unfollowPostOfUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure) {
    if (!bid) return;
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::unfollowPostOfUser(r, bid); }, std::move(success),
                  std::move(failure));
}

void UserActions::blockUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure) {
    useractions_detail::sendBlock(bid, true, std::move(success), std::move(failure));
}

void UserActions::unblockUser(const std::optional<std::string>& bid, SuccessBlock success, FailureBlock failure) {
    useractions_detail::sendBlock(bid, false, std::move(success), std::move(failure));
}

void UserActions::blockUserFromUser(const std::optional<std::string>& bid, const std::optional<std::string>& byBid,
                                    SuccessBlock success, FailureBlock failure) {
    // Both ids are required; if either is missing nothing is sent and neither block is called.
    // Messaging is not told, as the relationship is not the signed-in user's.
    if (!bid || !byBid) return;
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::blockUser(r, bid, byBid); }, std::move(success),
                  std::move(failure));
}

void UserActions::unblockUserFromUser(const std::optional<std::string>& bid, const std::optional<std::string>& byBid,
                                      SuccessBlock success, FailureBlock failure) {
    if (!bid || !byBid) return;
    rhbuild::send(RHClient::sharedClient(), [&](RHRequest& r) { rh::unblockUser(r, bid, byBid); }, std::move(success),
                  std::move(failure));
}

void UserActions::reportAbuse(const User& user, SuccessBlock success, const std::string& comment, int64_t category) {
    // Copied out of the row before the request is built, as the builder refers to it by reference.
    const std::string bid = user.bid();
    rhbuild::send(
        RHClient::sharedClient(),
        [&](RHRequest& r) { flagObject(r, bid, kReportObjectUser, comment, category); }, std::move(success), {});
}

void UserActions::deleteSelfAccount(SuccessBlock success) {
    deleteSelfAccount(std::move(success), {});
}

void UserActions::deleteSelfAccount(SuccessBlock success, FailureBlock failure) {
    rhbuild::send(RHClient::sharedClient(), [](RHRequest& r) { deleteMe(r); }, std::move(success), std::move(failure));
}

}  // namespace rh
