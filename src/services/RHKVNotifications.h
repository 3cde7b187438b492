// The key-value database manager's update notifications, as the services read them.
//
// After each commit of a database, the manager posts "UIDatabaseConnectionWillUpdateNotification",
// moves its main-thread read-only connection to the new snapshot, then posts
// "UIDatabaseConnectionDidUpdateNotification"; both on the main thread, with the database as
// object (Value::reference) and the change records under "notifications" in the user info.
#pragma once

#include <memory>
#include <string_view>

#include "platform/base/Value.h"
#include "platform/kvstore/KVChange.h"

namespace rh {

inline constexpr std::string_view kUIDatabaseConnectionWillUpdateNotification =
    "UIDatabaseConnectionWillUpdateNotification";
inline constexpr std::string_view kUIDatabaseConnectionDidUpdateNotification =
    "UIDatabaseConnectionDidUpdateNotification";
inline constexpr std::string_view kDatabaseNotificationsKey = "notifications";

// The change records of an update notification's user info: one change list, or an array of them
// (one per commit). Anything else counts as no change.
std::vector<std::shared_ptr<KVChangeList>> changeListsFromUserInfo(const Value& userInfo);

}  // namespace rh
