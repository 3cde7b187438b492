/*
 * Turns push registration events and arriving notifications into service requests, badge updates
 * and navigation. An arriving device token is written to the user defaults, and bindRemote and
 * unbindRemote read it back from there, so a later sign-in or settings answer can bind without a
 * new token. Whether bindRemote binds or unbinds follows the notification permission at that
 * moment. Notifications meant for messaging pass several checks and then reach the engine after a
 * delay.
 */
#include "shell/RHAPNSHelper.h"

#include <memory>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "common/NotificationCenterAddition.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kits/PushCenter.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/ShellSeams.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace apns_helper {

std::unique_ptr<RHAPNSHelper>& instance() {
    static std::unique_ptr<RHAPNSHelper> helper;
    return helper;
}

constexpr uint32_t kAllTypes = kPushNotificationTypeBadge | kPushNotificationTypeSound | kPushNotificationTypeAlert;

void sendDeviceBinding(bool bind, const std::string& token, const std::optional<std::string>& bid) {
    auto request = RHRequest::requestWithSuccessBlock(nullptr, nullptr);
    if (bind) {
        registerDevice(*request, token, Device::modelName(), bid);
    } else {
        unregisterDevice(*request, token, Device::modelName(), bid);
    }
    RHClient::socialClient()->enqueueRequest(request);
}

// Turns an empty bid into nullopt, which bindRemote takes as a reason to send nothing and
// unbindRemote passes on as it is.
std::optional<std::string> sessionBid() {
    std::string bid = RHUserBasic::currentUser()->bid();
    if (bid.empty()) return std::nullopt;
    return bid;
}

}  // namespace apns_helper

RHAPNSHelper& RHAPNSHelper::sharedInstance() {
    auto& helper = apns_helper::instance();
    // The constructor is private, so std::make_unique could not reach it; this member function
    // can.
    if (!helper) helper.reset(new RHAPNSHelper());
    return *helper;
}

void RHAPNSHelper::resetForTesting() { apns_helper::instance().reset(); }
RH_TESTING_RESET(Screens, [] { RHAPNSHelper::resetForTesting(); });

// The observer's function captures a bare this, so it must be removed before the object goes.
RHAPNSHelper::~RHAPNSHelper() { NotificationCenter::defaultCenter().removeObserver(this); }

bool RHAPNSHelper::isPushEnabled() {
    auto& center = PushCenter::shared();
    if (!Device::systemVersionAtLeast("8.0")) return center.enabledRemoteNotificationTypes() != kPushNotificationTypeNone;
    return center.currentUserNotificationSettingsTypes() != kPushNotificationTypeNone;
}

std::string RHAPNSHelper::storedDeviceToken() { return UserDefaults::standard().stringForKey(kDeviceTokenDefaultsKey); }

void RHAPNSHelper::registerForNotifications() {
    auto& center = PushCenter::shared();
    // With user notification settings the kit needs two calls, one for the types and one for the
    // remote registration; otherwise a single call carries the types.
    if (center.offersUserNotificationSettings()) {
        center.registerUserNotificationSettings(apns_helper::kAllTypes);
        center.registerForRemoteNotifications();
    } else {
        center.registerForRemoteNotificationTypes(apns_helper::kAllTypes);
    }
}

void RHAPNSHelper::setUp() {
    registerForNotifications();
    Application::shared().setIconBadgeNumber(0);
    auto& center = NotificationCenter::defaultCenter();
    // Without this a second setUp would add a second observer, and one sign-in would send the
    // binding twice.
    center.removeObserver(this);
    center.addObserver(this, std::string(kUserLoginStatusChangeNotification),
                       [this](const Notification& n) { handleUserChangeNotification(n); });
}

bool RHAPNSHelper::applicationDidFinishLaunchingWithOptions() {
    registerForNotifications();
    return true;
}

void RHAPNSHelper::handleUserChangeNotification(const Notification&) {
    if (RHUserBasic::currentUser()->isLogin()) bindRemote();
}

void RHAPNSHelper::didRegisterForRemoteNotificationsWithDeviceToken(const Bytes& token) {
    std::string printed = printedDeviceToken(token);
    // A printed token "<0a1b 2c3d>" becomes "0a1b2c3d".
    std::string digits;
    for (char c : printed)
        if (c != '<' && c != '>' && c != ' ') digits.push_back(c);
    auto& defaults = UserDefaults::standard();
    // Has to be stored before bindRemote runs, since that reads the token from the defaults. A
    // failed synchronize is only logged and the binding still goes ahead.
    defaults.setString(digits, kDeviceTokenDefaultsKey);
    if (auto saved = defaults.synchronize(); !saved.ok())
        RH_LOG(Warning) << "push: cannot store the device token: " << saved.error().debugDescription();
    // From system 9 on the settings callback binds: the user's answer decides bind or unbind.
    if (!Device::systemVersionAtLeast("9")) bindRemote();
    // The messaging engine gets the raw bytes, not the stored digits.
    if (auto messaging = StoreSeams::messagingEngine()) messaging->didRegisterForRemoteNotificationsWithDeviceToken(token);
}

void RHAPNSHelper::didFailToRegisterForRemoteNotificationsWithError(const Error& error) {
    RH_LOG(Error) << "APNS Error " << error.debugDescription();
    if (auto messaging = StoreSeams::messagingEngine()) messaging->didFailToRegisterForRemoteNotificationsWithError(error);
}

// The types passed in are not used, because bindRemote asks isPushEnabled for the current state.
void RHAPNSHelper::didRegisterUserNotificationSettings(uint32_t) { bindRemote(); }

void RHAPNSHelper::bindRemote() {
    std::optional<std::string> bid = apns_helper::sessionBid();
    std::string token = storedDeviceToken();
    if (!bid || token.empty()) return;
    apns_helper::sendDeviceBinding(isPushEnabled(), token, bid);
}

void RHAPNSHelper::unbindRemote() {
    std::string token = storedDeviceToken();
    if (token.empty()) return;
    // Unlike bindRemote, this goes ahead without a bid; the token alone is enough.
    apns_helper::sendDeviceBinding(false, token, apns_helper::sessionBid());
}

void RHAPNSHelper::didReceiveRemoteNotification(const Value& payload, bool fromLaunch) {
    PushCenter::shared().playSystemSound(PushCenter::kVibrateSystemSound);
    Application::shared().setIconBadgeNumber(payload["aps"]["badge"].int64Value());
    if (RHUserBasic::currentUser()->isLogin()) RHNotificationCountModel::fetchFromServer();
    // Only a notification the user tapped (or that launched the app) navigates.
    if (!fromLaunch && Application::shared().state() == Application::State::Active) return;
    // The link and the messaging hand-over are independent: a payload with "url" still goes to the
    // engine if the engine accepts it.
    if (payload.contains("url")) {
        RHAnalyticsUtil::event("action_message_received_jump");
        RHURLSchemaUtil::postScheme(nullptr, payload);
    }
    auto messaging = StoreSeams::messagingEngine();
    if (!messaging || !messaging->shouldHandleRemoteNotification(payload)) return;
    if (ShellSeams::isCapturing()) {
        RH_LOG(Warning) << "during captureing, skipping";
        return;
    }
    // The engine and the payload are captured by value, because the caller's reference may be gone
    // when the delay ends.
    RunLoop::main().postAfter(kMessagingHandOverDelay, [messaging, payload] {
        messaging->didReceiveRemoteNotification(payload);
    });
}

void RHAPNSHelper::didReceiveLocalNotification(const Value& userInfo) {
    if (ShellSeams::isCapturing()) {
        RH_LOG(Warning) << "during captureing, skipping";
        return;
    }
    // A local notification is not offered to shouldHandleRemoteNotification and is handed over
    // whatever the application state, so an active app passes it on too.
    auto messaging = StoreSeams::messagingEngine();
    if (!messaging) return;
    RunLoop::main().postAfter(kMessagingHandOverDelay, [messaging, userInfo] {
        messaging->didReceiveLocalNotification(userInfo);
    });
}

}  // namespace rh
