// RHTabBarViewController: the main screen of a signed-in (or sign-in-skipping) user: five slots with
// the app's own bar (item views tagged 1000 + slot at x = 64 x slot, a centre create button, the
// inbox badge), two styles (transparent over the feed with a hairline 9000 and an indicator 9001;
// solid elsewhere), a sign-in gate on slots 1, 3 and 4, the create menu (tag 10000) and the
// bookkeeping of the new-klippet counts that stops and restarts the count polling.
//
// Teardown happens only when the tab bar itself is dismissed while nobody is signed in (a sign-out
// or an account deletion): a screen presented over it (a skipped user's sign-in page, say) makes it
// disappear too, and tears nothing down.
//
// Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Observable.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/Image.h"
#include "platform/ui/NavigationController.h"

namespace rh {

class Button;
class RHLibraryImport;
class RHTabbarNotificationUnreadCountViewModel;

class RHTabBarViewController : public TabBarController, public TabBarControllerDelegate {
public:
    static constexpr int kItemTagBase = 1000;
    static constexpr int kHairlineTag = 9000;
    static constexpr int kIndicatorTag = 9001;
    static constexpr int kCreateMenuTag = 10000;
    static constexpr double kItemHeight = 49;
    // A fifth of the bar's width (of the screen's before the bar is laid out): each slot's tile.
    double itemWidth() const;

    // `init`: a new tab bar, set up.
    static std::shared_ptr<RHTabBarViewController> create();
    ~RHTabBarViewController() override;
    static std::shared_ptr<RHTabBarViewController> currentTabBarVC();

    void setUp();
    void viewDidLoad() override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override;

    // As a tap on that slot's item view.
    void setSelectedTabIndex(int slot);
    void awakeFeedsTimer();
    static bool threeFeedsSwitch();
    void newFeedsReady(const Notification& n);
    void newFeedsPopularReady(const Notification& n);
    void newFeedsForMeReady(const Notification& n);
    void appBecomeActive();
    void createTapped();
    void configCreateView();
    void applyFeedsViewTabStyle();
    void applyOtherViewTabStyle();
    std::optional<bool> tabBarControllerShouldSelectViewController(TabBarController&, ViewController&) override {
        return false;
    }

    // The badge title for an unread count: none for no value or 0, "99" from 99 up.
    static std::optional<std::string> badgeTitleFor(std::optional<int64_t> count);

    std::shared_ptr<Button> messageBadge() const { return messageBadge_.lock(); }
    std::shared_ptr<Timer> feedTimer() const { return feedTimer_; }
    uint32_t previousIndex() const { return previousIndex_; }
    uint32_t newFeedsNum() const { return newFeedsNum_; }
    uint32_t newFeedsPopularNum() const { return newFeedsPopularNum_; }
    uint32_t newFeedsForMeNum() const { return newFeedsForMeNum_; }
    const std::vector<ImagePtr>& tabItemImages() const { return tabItemImages_; }
    std::shared_ptr<RHLibraryImport> tapped() const { return tapped_; }
    bool isTornDown() const { return tornDown_; }
    std::shared_ptr<RHTabbarNotificationUnreadCountViewModel> unreadVM() const { return unreadVM_; }

private:
    void setupViewControllers();
    void createCaptureControllerBtn();
    void recreateTabBarItems();
    void createCustomerBadge();
    void handleItemTap(int slot);
    void restartPolling();
    void stopPolling();
    std::shared_ptr<View> itemView(int slot) const;
    void removeCreateView(const std::weak_ptr<ViewController>& menu);
    void openScene(const char* storyboard, const char* scene, std::shared_ptr<ViewController> prepared = nullptr);
    void openImport(void (RHLibraryImport::*entry)());
    void tearDown();

    uint32_t newFeedsNum_ = 0, newFeedsPopularNum_ = 0, newFeedsForMeNum_ = 0, previousIndex_ = 0;
    std::shared_ptr<RHLibraryImport> tapped_;
    std::weak_ptr<Button> messageBadge_;
    std::vector<ImagePtr> tabItemImages_;
    std::shared_ptr<Timer> feedTimer_;
    std::shared_ptr<RHTabbarNotificationUnreadCountViewModel> unreadVM_;
    Subscription badgeSubscription_;
    bool tornDown_ = false;
};

}  // namespace rh
