// RHAPNSHelper: everything the app does with push notifications. It registers once a signed-in
// user reaches the tab bar (setUp), keeps the device token (user defaults "deviceToken": the
// token's printed form without "<", ">" and blanks), binds the token to the signed-in user on the
// service (POST "rest/v2/users/binddevice"; "rest/v2/users/unbinddevice" when notifications are
// switched off, and at sign-out), and handles each notification: vibration, the icon badge, the
// notification counts, the notification's deep link and the hand-over of direct-message
// notifications to the messaging engine (2.0 s later, never while a capture or preview screen
// exists).
//
// The app delegate forwards the push kit's callbacks here (see PushCenterDelegate). Bind and unbind
// answers are ignored; nothing is retried.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

struct Notification;

inline constexpr const char* kDeviceTokenDefaultsKey = "deviceToken";
inline constexpr double kMessagingHandOverDelay = 2.0;

class RHAPNSHelper {
public:
    static RHAPNSHelper& sharedInstance();
    static void resetForTesting();
    ~RHAPNSHelper();

    // Below system 8: the enabled remote types are not none; from 8: the current settings' types.
    static bool isPushEnabled();
    // The stored token ("" when none).
    static std::string storedDeviceToken();

    // Registers (types badge, sound and alert), clears the icon badge and observes sign-in changes
    // (once, however often it runs).
    void setUp();
    // Only the registration step of setUp; answers true.
    bool applicationDidFinishLaunchingWithOptions();
    void handleUserChangeNotification(const Notification& notification);

    void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token);
    void didFailToRegisterForRemoteNotificationsWithError(const Error& error);
    void didRegisterUserNotificationSettings(uint32_t types);
    void didReceiveRemoteNotification(const Value& payload, bool fromLaunch);
    void didReceiveLocalNotification(const Value& userInfo);

    // Needs the session's bid and a stored token: the bind request, or the unbind request when
    // notifications are off.
    void bindRemote();
    // With a stored token: the unbind request with the session's bid (left out when none).
    void unbindRemote();

private:
    RHAPNSHelper() = default;
    void registerForNotifications();
};

}  // namespace rh
