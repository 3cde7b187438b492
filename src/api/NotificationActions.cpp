#include "api/NotificationActions.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "common/NotificationCenterAddition.h"
#include "store/Notification.h"

namespace rh {

void NotificationActions::updateNotificationNumber(std::optional<int64_t> count) {
    rhbuild::send(
        RHClient::sharedClient(), [](RHRequest& r) { loadNotificationsPage(r, 1, 99); },
        [count](const MappingResult&) {
            NotificationCenterAddition::postNewNotifactionNumberNotification(
                Value(count.value_or(NotificationEntity::fetchLocalNotificationNumber())));
        },
        {});
}

}  // namespace rh
