/*
 * Polls the server for counts of new klippets and passes them on as general notifications. Setup
 * runs a first pass by hand, because the repeating timer fires only after a full interval. Each
 * pass reads the sign-in state and the feed switch again, so a change of either takes effect at
 * the next tick without a new timer.
 */
#include "shell/RHServerNotificationHelper.h"

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestKlippet.h"
#include "common/NotificationCenterAddition.h"
#include "services/RHFeedsSwitchManager.h"
#include "shell/RHNotificationCountModel.h"
#include "store/RHSocialResponse.h"
#include "store/RHUserBasic.h"

namespace rh {

namespace server_notification {

// Sends one count request; a count above zero is posted under `notification`.
void sendCountRequest(void (*build)(RHRequest&), std::string_view notification) {
    // The reply arrives after this function has returned, so the block owns a copy of the name
    // rather than the string_view. With no failure block, a failed request ends silently.
    auto request = RHRequest::requestWithSuccessBlock(
        [name = std::string(notification)](const MappingResult& result) {
            // The cast gives null for a missing record or one of another type, and the reply is
            // then dropped.
            auto response = std::dynamic_pointer_cast<RHSocialResponse>(result.firstObject().record);
            if (!response) return;
            std::optional<int64_t> count = response->result().exactInt64();
            if (!count || *count <= 0) return;
            NotificationCenterAddition::postGeneralNotification(name, Value(*count));
        },
        nullptr);
    build(*request);
    RHClient::sharedClient()->enqueueRequest(request);
}

}  // namespace server_notification

std::shared_ptr<Timer> RHServerNotificationHelper::setupServerNotification() {
    auto helper = std::make_shared<RHServerNotificationHelper>();
    helper->fireServerCommunication();
    fireServerNotification();
    // The timer's block holds the helper until the timer is invalidated.
    return Timer::scheduled(
        kServerNotificationInterval, true, [helper](Timer&) { helper->fireServerCommunication(); },
        TimerModes::Default);
}

void RHServerNotificationHelper::fireServerNotification() {
    if (RHUserBasic::currentUser()->isLogin()) RHNotificationCountModel::fetchFromServer();
}

bool RHServerNotificationHelper::threeFeedsSwitch() const { return RHFeedsSwitchManager::openThreeFeeds(); }

void RHServerNotificationHelper::fireServerCommunication() {
    if (!RHUserBasic::currentUser()->isLogin()) return;
    if (threeFeedsSwitch()) {
        // The two requests are independent: either count can be posted without the other, in
        // whichever order the replies come.
        server_notification::sendCountRequest(&detectNewFeedsPopular, kNewFeedsPopularNumberNotification);
        server_notification::sendCountRequest(&detectNewFeedsForMe, kNewFeedsForMeNumberNotification);
    } else {
        server_notification::sendCountRequest(&detectNewFeeds, kNewFeedsNumberNotification);
    }
}

}  // namespace rh
