/*
 * Collects what the app asks of push notifications and passes device-side events to its delegate.
 * Registering appends to a log and, where types are given, adds them to requested_. It never calls
 * the delegate, which hears nothing until a deliver method runs. The types reported back are the
 * overlap of requested_ and permitted_, worked out at each call. The delegate is held weakly, so
 * an event delivered while none is alive is dropped, not queued.
 */
#include "platform/kits/PushCenter.h"

#include "platform/foundation/Device.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace push_center {
std::unique_ptr<PushCenter>& instance() {
    static std::unique_ptr<PushCenter> center;
    return center;
}
}  // namespace push_center

// Builds the center on first use and again after resetForTesting, which destroys it, so a
// reference must not be kept across a reset.
PushCenter& PushCenter::shared() {
    auto& center = push_center::instance();
    if (!center) center = std::make_unique<PushCenter>();
    return *center;
}

void PushCenter::resetForTesting() { push_center::instance().reset(); }
RH_TESTING_RESET(Platform, [] { PushCenter::resetForTesting(); });

bool PushCenter::offersUserNotificationSettings() const { return Device::systemVersionAtLeast("8"); }

void PushCenter::registerUserNotificationSettings(uint32_t types) {
    // Types add up over calls: asking for 1 and later for 4 leaves 5.
    requested_ |= types;
    registrations_.push_back({Registration::Kind::UserNotificationSettings, types});
}

void PushCenter::registerForRemoteNotifications() {
    registrations_.push_back({Registration::Kind::RemoteNotifications, 0});
}

void PushCenter::registerForRemoteNotificationTypes(uint32_t types) {
    requested_ |= types;
    registrations_.push_back({Registration::Kind::RemoteNotificationTypes, types});
}

uint32_t PushCenter::currentUserNotificationSettingsTypes() const { return requested_ & permitted_; }

uint32_t PushCenter::enabledRemoteNotificationTypes() const { return requested_ & permitted_; }

void PushCenter::deliverUserNotificationSettings() {
    if (auto d = delegate_.lock()) d->didRegisterUserNotificationSettings(currentUserNotificationSettingsTypes());
}

void PushCenter::deliverDeviceToken(const Bytes& token) {
    if (auto d = delegate_.lock()) d->didRegisterForRemoteNotificationsWithDeviceToken(token);
}

void PushCenter::deliverRegistrationFailure(const Error& error) {
    if (auto d = delegate_.lock()) d->didFailToRegisterForRemoteNotificationsWithError(error);
}

void PushCenter::deliverRemoteNotification(const Value& payload, bool fromLaunch) {
    if (auto d = delegate_.lock()) d->didReceiveRemoteNotification(payload, fromLaunch);
}

void PushCenter::deliverLocalNotification(const Value& userInfo) {
    if (auto d = delegate_.lock()) d->didReceiveLocalNotification(userInfo);
}

std::string printedDeviceToken(const Bytes& token) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string printed = "<";
    for (size_t i = 0; i < token.size(); ++i) {
        // The blank goes before bytes 4, 8 and so on, so none trails; an empty token prints "<>".
        if (i > 0 && i % 4 == 0) printed += ' ';
        printed += kHex[token[i] >> 4];
        printed += kHex[token[i] & 0xf];
    }
    return printed + ">";
}

}  // namespace rh
