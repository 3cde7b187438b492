// NotificationActions: the actions on a `NotificationEntity` that send requests (the unread count
// of the inbox). Each sends one request on `RHClient::sharedClient()` (the reports on
// `socialClient`, the same client); blocks run on the main thread, at most once. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/RHRequest.h"

namespace rh {

class NotificationActions {
public:
    // Maps page 1 of the inbox (99 rows); on success posts "NewNotifactionNumber" with `count`, or,
    // when nullopt, with the stored unread count. Nothing on failure.
    static void updateNotificationNumber(std::optional<int64_t> count);
};

}  // namespace rh
