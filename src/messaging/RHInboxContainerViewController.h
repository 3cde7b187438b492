// RHInboxContainerViewController: the inbox tab. A segmented control in the title switches between
// the list of all notifications (embedded by the segue "allMessages") and the priority list (made
// on the first choice of segment 1); the priority segment's title carries the unread priority
// count ("priority", "priority (4)"). The right button opens the messaging home with a badge: the
// friends' unread count as a number ("99" from 99 on), else a dot while strangers wrote, else
// hidden; either count's change recomputes it. With the messaging UI off the button is removed.
//
// Appearing clears the tab's badge and the application icon's number, styles the segments
// ("AvenirNext-Medium" 15, 30 pt high) and refreshes (both lists reloaded, the button
// re-evaluated); returning to the foreground refreshes too. Disappearing marks every stored
// notification read and posts "NewNotifactionNumber" with 0.
//
// Scenes of "Notification": "inbox" (a navigation controller over the container) and
// "inboxViewController" (the container alone); the router's handler "RHInboxContainerViewController"
// opens it (presented for "present" = "1", else pushed from the sender's navigation, the top-most
// screen when the sender is no screen).
//
// Main thread only.
#pragma once

#include <memory>

#include "inbox/RHInboxFetchedResultsTableViewController.h"
#include "messaging/MQPhotoBrowser.h"
#include "messaging/MQViewModels.h"
#include "platform/base/Observable.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHNotificationCountModel;

class RHInboxContainerViewController : public ViewController {
public:
    static constexpr const char* kNavScene = "inbox";
    static constexpr const char* kScene = "inboxViewController";
    static constexpr const char* kAllMessagesSegue = "allMessages";
    // The accessibility identifier of the messages button on the right of the bar.
    static constexpr const char* kMessagesButtonIdentifier = "inboxMessages";

    ~RHInboxContainerViewController() override;

    // Registers the two scenes and the router's handler class. Idempotent.
    static void registerScenes();
    static void showMe(ViewController& controller, bool present);
    static void processScheme(const Value& argument);

    std::shared_ptr<RHInboxFetchedResultsTableViewController> allMessagesVC;
    std::shared_ptr<RHInboxFetchedResultsTableViewController> filterMessagesVC;
    std::shared_ptr<BarButtonItem> inboxBarItem;
    std::shared_ptr<SegmentedControl> segCtrl;
    std::shared_ptr<View> containerView;
    std::shared_ptr<MQBadgeView> inboxBadge;
    const std::shared_ptr<MQUnreadCountViewModel>& unreadVM() const { return unreadVM_; }
    const std::shared_ptr<RHNotificationCountModel>& unreadNotificationVM() const { return unreadNotificationVM_; }
    // The conversations home while the messaging UI shows, else nothing.
    std::shared_ptr<ViewController> murmoRootVC() const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    void refreshView();
    void markAllAsRead();
    void segmentValueChange();
    void inboxTapped();
    void appWillEnterForegroundNotification() { refreshView(); }
    // The messaging badge for the two unread counts, and the priority segment's title.
    void updateBadge(int64_t friends, int64_t strangers);
    void updatePriorityTitle(int64_t count);

private:
    std::shared_ptr<MQUnreadCountViewModel> unreadVM_;
    std::shared_ptr<RHNotificationCountModel> unreadNotificationVM_;
    Subscription friendsBinding_, strangersBinding_, priorityBinding_;
};

}  // namespace rh
