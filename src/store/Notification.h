// NotificationEntity: the class of the entity "Notification" (server-data store; identity
// `notifyId`): something that happened to the signed-in user. (rh::Notification is the
// notification centre's posted notification, so the entity's class carries this name.)
// Belongs to its context's thread; the counts may be asked on any thread.
#pragma once

#include <cstdint>

#include "store/_Notification.h"

namespace rh {

// `notifyType` values. Persisted: never renumber.
enum class RHNotifyType : int32_t {
    SystemMessage = 0,
    NewFollower = 1,
    KlippetLiked = 2,
    KlippetFeatured = 3,
    InspiredByKlippet = 4,
    FriendJoined = 5,
    UserFeatured = 6,
    TopThreeOfSong = 7,
    CommentLiked = 8,
    AlsoCommented = 9,
    Commented = 10,
    LeaderboardRank = 11,
    MentionedInComment = 12,
    MentionedInKlippet = 13,
    DuetWithYou = 14,
    FollowRequests = 15,
    FollowRequestApproved = 16,
    ReklippedSound = 17,
    FollowedUserPosted = 18,
    BestFan = 19,
    DuetInvitation = 20,
    MentionedInKlippet2 = 21,
    ProfileViewed = 22,
    CommentPromoted = 23,
};

class NotificationEntity : public _Notification {
public:
    // Unread notifications of the signed-in user (`notifyTo` == the session's user id, or unset when
    // nobody is signed in; `checked` not YES), counted in the calling thread's server-data context.
    // A failed count is logged and answers 0.
    static int64_t fetchLocalNotificationNumber();
    // The same, of priority types only.
    static int64_t fetchLocalPriorityNotificationNumber();

    static FetchRequest unreadFetchRequest(bool priorityOnly);
};

}  // namespace rh
