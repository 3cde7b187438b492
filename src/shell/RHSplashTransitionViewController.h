// RHSplashTransitionViewController: the launch screen, the window's root for the whole process
// ("Main"'s initial scene). It shows nothing of its own: it opens the stores once per process,
// fetches the remote settings and the block list, preloads the first feed page when no feed row is
// stored, and routes: a signed-in user gets a new tab bar presented over it, anyone else the
// onboarding slid up as a child ending on the sign-in screen. It follows "UserLoginStatusChange"
// ("skipped", a sign-in, a sign-out) and posts "SPLASH_VIEW_DISAPPEARED" whenever it is covered.
//
// First-frame preload: the first row is read under the key path its request maps (the hot
// klippets' "result.content", the popular feed's "result"), so the first frame is cached for
// either request.
//
// Main thread.
#pragma once

#include <memory>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ViewController.h"

namespace rh {

class RHTabBarViewController;
class NavigationController;

inline constexpr std::string_view kSplashViewDisappearedNotification = "SPLASH_VIEW_DISAPPEARED";
inline constexpr const char* kFollowFeaturedUserKeyFormatPrefix = "followFeaturedUser-";

class RHSplashTransitionViewController : public ViewController {
public:
    ~RHSplashTransitionViewController() override;
    static std::shared_ptr<RHSplashTransitionViewController> currentInstance();

    std::shared_ptr<RHTabBarViewController> appTab() const { return appTab_; }
    void setAppTab(std::shared_ptr<RHTabBarViewController> tab) { appTab_ = std::move(tab); }
    // The onboarding's navigation controller while shown; the follow suggestions while shown.
    std::shared_ptr<NavigationController> loginVC() const { return loginVC_; }
    std::shared_ptr<ViewController> featureUserVC() const { return featureUserVC_; }
    // YES after the first completed appearance.
    bool loaded() const { return loaded_; }

    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override;

    void handleLogin(const Notification& notification);
    void setUpForLoginUser();
    void removeLoginView();
    void afterDismissFeatureUserView();
    void fetchRemoteLibraryToLocal();
    void preloadFeeds();
    void clearFeeds();

    // The request the preload sends and the key path its rows are mapped under.
    static bool preloadUsesPopularFeed();

private:
    std::shared_ptr<RHTabBarViewController> presentNewTabBar(std::function<void()> completion);

    std::shared_ptr<NavigationController> loginVC_;
    bool statusBarTrigger_ = false;
    std::shared_ptr<ViewController> featureUserVC_;
    bool loaded_ = false;
    std::shared_ptr<RHTabBarViewController> appTab_;
};

}  // namespace rh
