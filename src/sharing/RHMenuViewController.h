// RHMenuViewController: the older home's side menu ("Main" "menu2"), a child of that home
// (RHHomeViewController), which shows its view over the darkened feeds. Every choice goes to the
// home: home -> backToHome, profile / notifications / explore / find friends -> openMenu 1 / 2 / 3 /
// 5, the close button and a tap on the background -> hideMenu, rate -> hideMenu then the store's
// review page, feedback -> hideMenu then the feedback mail presented from the home, whose completion
// dismisses it.
//
// It shows "v <short version>" and the unread-notification count of a count model of its own
// (RHNotificationCountModel::create) and of "NewNotifactionNumber": a nonzero count as its decimal
// text (not capped), zero as an empty label. The app going to the background closes the menu at
// once (no animation, no replay).
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Observable.h"
#include "platform/ui/ViewController.h"

namespace rh {

class Button;
class Label;
class RHHomeViewController;
class RHNotificationCountModel;
struct Notification;

class RHMenuViewController : public ViewController {
public:
    static constexpr const char* kScene = "menu2";

    ~RHMenuViewController() override;
    void viewDidLoad() override;

    void setBadgeNumber(int64_t number);
    void getBadgeNumberNotification(const Notification& notification);

    void homeTapped();
    void profileTapped();
    void notificationTapped();
    void exploreTapped();
    void findFriendsTapped();
    void returnTapped();
    void rateTapped();
    void shareTapped();

    // The outlets of the scene (made by viewDidLoad).
    std::shared_ptr<Label> versionLabel() const { return versionLabel_; }
    std::shared_ptr<Label> feedsNumberLabel() const { return feedsNumberLabel_; }
    std::shared_ptr<Button> bgButton() const { return bgButton_; }
    std::shared_ptr<RHNotificationCountModel> notificationCountVM() const { return notificationCountVM_; }

private:
    RHHomeViewController* home() const;
    void buildViews();
    std::shared_ptr<Label> versionLabel_;
    std::shared_ptr<Button> homeButton_, profileButton_, notificationButton_, findFriendsButton_, MButton_, bgButton_;
    std::shared_ptr<Label> feedsNumberLabel_;
    std::shared_ptr<View> homeLine_;
    std::shared_ptr<RHNotificationCountModel> notificationCountVM_;
    Subscription countSubscription_;
};

}  // namespace rh
