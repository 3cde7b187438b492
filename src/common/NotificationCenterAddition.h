// NotificationCenterAddition: named operations for the app's own notifications (the notification
// centre's "Addition" category of the app).
//
// For each declared name N there are three operations on the process-wide default centre:
//   postNNotification()                       posts N with no object
//   postNNotification(object)                 posts N with that object
//   registerNNotificationWithSelector(h, t)   adds target t as an observer of N from any sender
// There is no removal here: observers leave through NotificationCenter::removeObserver. Because
// everything goes through the default centre, an observer added by any means receives posts made
// by any means. Posting is synchronous on the posting thread (the app posts these on the main
// thread). Safe from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"
#include "platform/foundation/NotificationCenter.h"

// The declared names, in declaration order.
#define RH_DECLARED_NOTIFICATIONS(X) \
    X(PauseAllPlayingItemExceptThis) \
    X(NewFeedsNumber)                \
    X(NewFeedsPopularNumber)         \
    X(NewFeedsForMeNumber)           \
    X(UserLoginStatusChange)         \
    X(NewNotifactionNumber)          \
    X(BackgroundUploadingDone)       \
    X(KlippetCellStatusChange)       \
    X(KlippetUploadSuccess)

namespace rh {

#define RH_DECLARED_NOTIFICATION_NAME(N) inline constexpr std::string_view k##N##Notification = #N;
RH_DECLARED_NOTIFICATIONS(RH_DECLARED_NOTIFICATION_NAME)
#undef RH_DECLARED_NOTIFICATION_NAME

// The comment sheet's notifications, each with the `Comment` concerned as its object (a
// Value::reference): a deletion started, a deletion failed and the comment is back, and a reply
// asked for from the comment list. The feeds' klippet cells observe the first and the last.
inline constexpr std::string_view kCommentDeletedNotification = "CommentDeleted";
inline constexpr std::string_view kCommentDeleteFailNotification = "CommentDeleteFail";
inline constexpr std::string_view kCommentReplyNotification = "CommentReply";

class NotificationCenterAddition {
public:
    using Handler = NotificationCenter::Handler;

    static const std::vector<std::string>& declaredNames();

#define RH_DECLARED_NOTIFICATION_OPERATIONS(N)                                                       \
    static void post##N##Notification() { postGeneralNotification(#N, Value()); }                   \
    static void post##N##Notification(Value object) { postGeneralNotification(#N, std::move(object)); } \
    static void register##N##NotificationWithSelector(Handler handler, const void* target) {         \
        registerGeneralNotification(#N, std::move(handler), target);                                 \
    }                                                                                                \
    template <class T>                                                                               \
    static void register##N##NotificationWithSelector(void (T::*selector)(const Notification&), T* target) { \
        registerGeneralNotification(                                                                 \
            #N, [target, selector](const Notification& n) { (target->*selector)(n); }, target);      \
    }
    RH_DECLARED_NOTIFICATIONS(RH_DECLARED_NOTIFICATION_OPERATIONS)
#undef RH_DECLARED_NOTIFICATION_OPERATIONS

    // The generic bodies behind every generated operation.
    static void postGeneralNotification(std::string_view name, Value object);
    static void registerGeneralNotification(std::string_view name, Handler handler, const void* target);
};

}  // namespace rh
