// RHServerNotificationHelper: new-klippet polling. While the tab bar is up the app asks the service
// every 90 s how many klippets are new in the home feeds since the newest one the device holds, and
// posts each count above zero: "NewFeedsPopularNumber" and "NewFeedsForMeNumber" (three-feed home)
// or "NewFeedsNumber" (two-feed home), with the count as the object.
//
// `setupServerNotification()` makes a new helper, polls once at once, refreshes the notification
// counts once, and answers a repeating 90 s timer (default mode: it does not fire while a scroll is
// tracked) that holds the helper until the caller invalidates it. A pass sends nothing while nobody is
// signed in; failed requests and counts of zero or below post nothing.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/dispatch/RunLoop.h"

namespace rh {

inline constexpr double kServerNotificationInterval = 90.0;

class RHServerNotificationHelper {
public:
    // The running timer; the caller keeps it and invalidates it to stop polling.
    static std::shared_ptr<Timer> setupServerNotification();
    // When signed in, refreshes the notification counts from the server.
    static void fireServerNotification();

    // One pass of count requests.
    void fireServerCommunication();
    // The home's three-feed switch.
    bool threeFeedsSwitch() const;
};

}  // namespace rh
