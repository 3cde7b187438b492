/*
 * Counts the unread notifications held in the server-data store. Both public counts go through one
 * helper that takes its request from unreadFetchRequest(), so the unread and priority rules live
 * in that one place.
 */
#include "store/Notification.h"

#include "platform/base/Log.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"

namespace rh {
namespace {

// KlippetLiked, NewFollower, AlsoCommented and InspiredByKlippet, written as plain numbers that
// must match RHNotifyType.
const std::vector<Value> kNonPriorityTypes = {Value(2), Value(1), Value(9), Value(4)};

int64_t count(bool priorityOnly) {
    auto counted = AppContext::remoteContext()->countForFetchRequest(NotificationEntity::unreadFetchRequest(priorityOnly));
    if (!counted.ok()) {
        RH_LOG(Error) << "notification count: " << counted.error().debugDescription();
        // To the caller a failed count looks the same as no unread notifications.
        return 0;
    }
    return int64_t(*counted);
}

}  // namespace

FetchRequest NotificationEntity::unreadFetchRequest(bool priorityOnly) {
    // Nobody signed in (or an empty id): the notifications addressed to nobody.
    const std::string userId = StoreSeams::currentUserId().value_or(std::string());
    Predicate predicate = (userId.empty() ? Predicate::isNil("notifyTo") : Predicate::equal("notifyTo", userId)) &&
                          Predicate::notEqual("checked", true);
    if (priorityOnly) {
        // Type 8 passes both tests; 9 is on the excluded list, and 24 is past the last
        // RHNotifyType value, 23.
        predicate = predicate && Predicate::less("notifyType", 24) && Predicate::notIn("notifyType", kNonPriorityTypes);
    }
    return FetchRequest(kEntityName, std::move(predicate));
}

int64_t NotificationEntity::fetchLocalNotificationNumber() { return count(false); }

int64_t NotificationEntity::fetchLocalPriorityNotificationNumber() { return count(true); }

}  // namespace rh
