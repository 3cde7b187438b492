// The key-value database manager's update notifications (RHOKVStoreManager), as the services read
// them: the change records under "notifications" in the did-update notification's user info.
#pragma once

#include <memory>
#include <string_view>

#include "platform/base/Value.h"
#include "platform/kvstore/KVChange.h"
#include "store/RHOKVStoreManager.h"

namespace rh {

inline constexpr std::string_view kDatabaseNotificationsKey = "notifications";

// The change records of an update notification's user info: one change list, or an array of them
// (one per commit). Anything else counts as no change.
std::vector<std::shared_ptr<KVChangeList>> changeListsFromUserInfo(const Value& userInfo);

}  // namespace rh
