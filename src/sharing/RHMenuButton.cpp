#include "sharing/RHMenuButton.h"

#include <string>

#include "common/NotificationCenterAddition.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Widgets.h"
#include "shell/RHNotificationCountModel.h"
#include "widgets/AppLook.h"

namespace rh {

int64_t badgeNumberOf(const Notification& notification) {
    return notification.object.isNumber() ? notification.object.int64Value() : 0;
}

RHMenuButton::RHMenuButton(Rect frame) : Button(frame) {}

RHMenuButton::~RHMenuButton() { NotificationCenter::defaultCenter().removeObserver(this); }

std::shared_ptr<RHMenuButton> RHMenuButton::make(Rect frame) {
    auto button = std::make_shared<RHMenuButton>(frame);
    button->setUp();
    return button;
}

void RHMenuButton::awakeFromNib() { setUp(); }

void RHMenuButton::setUp() {
    RH_DCHECK_MAIN_THREAD();
    if (setUp_) return;
    setUp_ = true;
    layer().setCornerRadius(bounds().height() / 2);
    setClipsToBounds(true);
    titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(15));
    setTitleColor(Color::white(), ControlStates::Normal);
    setBackgroundImage(imageNamed(kBackgroundImage), ControlStates::Normal);
    notificationCountVM_ = RHUserViewModelManager::shareInstance()->notificationCountVM();
    std::weak_ptr<View> weak = shared();
    auto deliver = [weak](int64_t count) {
        if (auto self = std::static_pointer_cast<RHMenuButton>(weak.lock())) self->setBadgeNumber(count);
    };
    if (notificationCountVM_)
        countSubscription_ = notificationCountVM_->unreadNotificationCount().value().subscribe([deliver](const int64_t& count) {
            if (isMainThread()) deliver(count);
            else RunLoop::main().post([deliver, count] { deliver(count); });
        });
    NotificationCenterAddition::registerNewNotifactionNumberNotificationWithSelector(&RHMenuButton::getBadgeNumberNotification,
                                                                                    this);
}

void RHMenuButton::setBadgeNumber(int64_t number) {
    RH_DCHECK_MAIN_THREAD();
    setBackgroundImage(imageNamed(kBackgroundImage), ControlStates::Normal);
    if (number == 0) {
        setTitle(std::nullopt, ControlStates::Normal);
        setImage(nullptr, ControlStates::Normal);
        return;
    }
    const int64_t shown = number >= 100 ? kShownMaximum : number;
    setTitle(std::to_string(shown), ControlStates::Normal);
    titleEdgeInsets = EdgeInsets{0, -24, 0, 0};
    setImage(imageNamed(kBadgeImage), ControlStates::Normal);
    imageEdgeInsets = EdgeInsets{0, 0, 0, shown < 10 ? -10.0 : -19.0};
    setNeedsLayout();
}

void RHMenuButton::getBadgeNumberNotification(const Notification& notification) {
    setBadgeNumber(badgeNumberOf(notification));
}

}  // namespace rh
