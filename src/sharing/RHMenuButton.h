// RHMenuButton: the older home's round menu button with the unread-notification badge. Set up the
// same way made in code or from a scene: corners rounded to half its height, titles in the app's
// demi-bold font at 15 points, the session's shared notification-count model observed (each value
// on the main thread) and "NewNotifactionNumber" registered, both feeding setBadgeNumber.
//
// setBadgeNumber: the background image is always "logo_menu"; a nonzero count becomes the title (100
// or more shows "99") with title insets (0, -24, 0, 0), the image "badge_background" and image
// insets (0, 0, 0, -10) below 10 or (0, 0, 0, -19) otherwise; zero removes title and image. A
// notification object that is not a number counts 0.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Observable.h"
#include "platform/ui/Control.h"

namespace rh {

struct Notification;
class RHNotificationCountModel;

class RHMenuButton : public Button {
public:
    static constexpr const char* kBackgroundImage = "logo_menu";
    static constexpr const char* kBadgeImage = "badge_background";
    static constexpr int64_t kShownMaximum = 99;

    explicit RHMenuButton(Rect frame = Rect(0, 0, 44, 44));
    ~RHMenuButton() override;
    // Made in code: set up at once.
    static std::shared_ptr<RHMenuButton> make(Rect frame = Rect(0, 0, 44, 44));
    // Made from a scene.
    void awakeFromNib();

    void setBadgeNumber(int64_t number);
    void getBadgeNumberNotification(const Notification& notification);
    std::shared_ptr<RHNotificationCountModel> notificationCountVM() const { return notificationCountVM_; }

private:
    void setUp();
    bool setUp_ = false;
    std::shared_ptr<RHNotificationCountModel> notificationCountVM_;
    Subscription countSubscription_;
};

// The number a "NewNotifactionNumber" notification carries (0 when its object is not a number).
int64_t badgeNumberOf(const Notification& notification);

}  // namespace rh
