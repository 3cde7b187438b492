// PushCenter: the platform's push-notification facility, as the app meets it: registration (the
// newer form with user-notification settings from system 8 on, the older types form before),
// the user's permission (the types allowed), the callbacks (settings registered, the device token,
// a registration failure, remote and local notifications) handed to one delegate (the app
// delegate), local notifications the app schedules to show now, and system sounds (4095 vibrates).
//
// Nothing talks to a network: the device side (tests, a developer's tools) sets the permission and
// delivers tokens and payloads; every registration, scheduled notification and sound is recorded.
//
// Main thread only (delegate calls run synchronously on the thread that delivers).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

// Notification types, as bits.
enum PushNotificationType : uint32_t {
    kPushNotificationTypeNone = 0,
    kPushNotificationTypeBadge = 1,
    kPushNotificationTypeSound = 2,
    kPushNotificationTypeAlert = 4,
};

// The app side of the platform's push callbacks.
class PushCenterDelegate {
public:
    virtual ~PushCenterDelegate() = default;
    virtual void didRegisterUserNotificationSettings(uint32_t types) { (void)types; }
    virtual void didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) { (void)token; }
    virtual void didFailToRegisterForRemoteNotificationsWithError(const Error& error) { (void)error; }
    // `fromLaunch`: the notification that launched the app.
    virtual void didReceiveRemoteNotification(const Value& payload, bool fromLaunch) {
        (void)payload;
        (void)fromLaunch;
    }
    virtual void didReceiveLocalNotification(const Value& userInfo) { (void)userInfo; }
};

// A local notification as the app schedules it: shown by the system at its fire date (a tap on it
// is delivered as deliverLocalNotification with its user info).
struct LocalNotification {
    double fireDate = 0;  // seconds since 1970
    std::string alertBody;
    std::string alertAction;
    std::string timeZone;                  // the system's default zone at scheduling
    std::optional<std::string> soundName;  // none: silent
    Value userInfo = Value::dictionary();
    bool operator==(const LocalNotification&) const = default;
};

inline constexpr const char* kLocalNotificationDefaultSoundName = "UILocalNotificationDefaultSoundName";

class PushCenter {
public:
    static constexpr uint32_t kVibrateSystemSound = 4095;

    struct Registration {
        enum class Kind { UserNotificationSettings, RemoteNotifications, RemoteNotificationTypes };
        Kind kind;
        uint32_t types = 0;  // the settings' or the older form's types; 0 for RemoteNotifications
        bool operator==(const Registration&) const = default;
    };

    static PushCenter& shared();
    static void resetForTesting();

    // Whether the newer registration exists (system version 8 or later).
    bool offersUserNotificationSettings() const;
    void registerUserNotificationSettings(uint32_t types);
    void registerForRemoteNotifications();
    void registerForRemoteNotificationTypes(uint32_t types);
    const std::vector<Registration>& registrations() const { return registrations_; }

    // The user's answer: the types allowed (none until set).
    void setPermittedTypes(uint32_t types) { permitted_ = types; }
    // The newer form's current settings and the older form's enabled types: what was asked for and
    // allowed.
    uint32_t currentUserNotificationSettingsTypes() const;
    uint32_t enabledRemoteNotificationTypes() const;

    // Local notifications scheduled to show now (recorded, newest last).
    void presentLocalNotificationNow(LocalNotification notification) {
        localNotifications_.push_back(std::move(notification));
    }
    const std::vector<LocalNotification>& scheduledLocalNotifications() const { return localNotifications_; }

    void playSystemSound(uint32_t soundId) { sounds_.push_back(soundId); }
    const std::vector<uint32_t>& playedSystemSounds() const { return sounds_; }

    // The device side.
    void setDelegate(std::weak_ptr<PushCenterDelegate> delegate) { delegate_ = std::move(delegate); }
    void deliverUserNotificationSettings();
    void deliverDeviceToken(const Bytes& token);
    void deliverRegistrationFailure(const Error& error);
    void deliverRemoteNotification(const Value& payload, bool fromLaunch);
    void deliverLocalNotification(const Value& userInfo);

private:
    uint32_t requested_ = 0;
    uint32_t permitted_ = 0;
    std::vector<Registration> registrations_;
    std::vector<uint32_t> sounds_;
    std::vector<LocalNotification> localNotifications_;
    std::weak_ptr<PushCenterDelegate> delegate_;
};

// The printed form of a device token, as the platform prints token data: "<" hex digits in groups
// of four bytes separated by blanks ">" ("<1234abcd 5678>").
std::string printedDeviceToken(const Bytes& token);

}  // namespace rh
