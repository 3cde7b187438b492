// NotificationCenterAutoSysthesis: notification operations resolved from their names on first use
// (the notification centre's "AutoSysthesis" category of the app, used by the newer data layer).
//
// Any operation name of one of four shapes names a notification N (its first letter upper-cased):
//   "postNNotification"                          post N with no object
//   "postNNotification:"                         post N with an object
//   "registerNNotificationWithTarget:selector:"  add an observer (target first) from any sender
//   "unregisterNNotificationWithTarget:"         remove the target's observation of N
// The first call of any of them creates the four operations of N; later calls find them at once.
// A name that matches no shape, has nothing between prefix and suffix, or whose notification name
// starts in lower case is an unknown operation: the call fails with an error and does nothing.
// Everything goes through the default centre. Safe from any thread; posting is synchronous.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"

namespace rh {

inline constexpr std::string_view kUserDidLoginNotification = "UserDidLogin";
inline constexpr std::string_view kUserDidLogoutNotification = "UserDidLogout";

class NotificationCenterAutoSysthesis {
public:
    using Handler = NotificationCenter::Handler;

    // Calls through an operation name. Each checks that the name has the shape of its form.
    static Status performPost(std::string_view operation);
    static Status performPost(std::string_view operation, Value object);
    static Status performRegister(std::string_view operation, const void* target, Handler handler);
    static Status performUnregister(std::string_view operation, const void* target);

    // Creates the four operations of the name an operation names; false when it names none.
    static bool resolveInstanceMethod(std::string_view operation);
    // True once the operation exists (created by an earlier resolution).
    static bool respondsToOperation(std::string_view operation);
    // The notification name between a shape's prefix and suffix, first letter upper-cased.
    static std::optional<std::string> extractNotificationNameFromSelecter(std::string_view operation);
    static std::optional<std::string> extractMiddlePart(std::string_view operation, std::string_view prefix,
                                                        std::string_view suffix);
    static std::string capFirstLetter(std::string_view name);

    // The names used by the newer user model.
    static void postUserDidLoginNotification(Value user) {
        (void)performPost("postUserDidLoginNotification:", std::move(user));
    }
    static void postUserDidLogoutNotification() { (void)performPost("postUserDidLogoutNotification"); }
    static void registerUserDidLoginNotificationWithTarget(const void* target, Handler handler) {
        (void)performRegister("registerUserDidLoginNotificationWithTarget:selector:", target, std::move(handler));
    }
    static void unregisterUserDidLoginNotificationWithTarget(const void* target) {
        (void)performUnregister("unregisterUserDidLoginNotificationWithTarget:", target);
    }
    static void registerUserDidLogoutNotificationWithTarget(const void* target, Handler handler) {
        (void)performRegister("registerUserDidLogoutNotificationWithTarget:selector:", target, std::move(handler));
    }
    static void unregisterUserDidLogoutNotificationWithTarget(const void* target) {
        (void)performUnregister("unregisterUserDidLogoutNotificationWithTarget:", target);
    }

    // Names whose operations exist, in creation order. Tests.
    static std::vector<std::string> resolvedNames();
    static void resetForTesting();
};

}  // namespace rh
