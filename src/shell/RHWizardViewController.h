// RHWizardViewController: the onboarding. Two demo pages, each playing a short looping video (the
// shared player), then the sign-in screen as the third page of the same horizontal pager (the page
// grid is 320 points wide: page n at x = 320 n). With skipBoardingVideo (after a sign-out) it opens
// on the sign-in page without demo videos or the "onboarding" event.
//
// Main thread.
#pragma once

#include <memory>
#include <mutex>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace rh {

class Label;
class Button;
class PageControl;
class RHLoopPlayer;

class RHWizardViewController : public ViewController, public ScrollViewDelegate {
public:
    static constexpr double kPageWidth = 320;
    static constexpr double kNextDelay = 0.3;

    ~RHWizardViewController() override;

    bool skipBoardingVideo() const { return skipBoardingVideo_; }
    void setSkipBoardingVideo(bool skip) { skipBoardingVideo_ = skip; }

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    void nextTapped();
    void moveToPage(int page);
    void addContentAtPage(int page);
    void startPlayerAtPage(int page);
    void appBecomeActive();
    void appEnterBackground();

    void scrollViewDidScroll(ScrollView& scrollView) override;
    void scrollViewDidEndDecelerating(ScrollView& scrollView) override;

    // Outlets.
    std::shared_ptr<PageControl> paging() const { return paging_; }
    std::shared_ptr<ScrollView> content() const { return content_; }
    std::shared_ptr<Label> tips() const { return tips_; }
    std::shared_ptr<Label> desc() const { return desc_; }
    std::shared_ptr<Label> userCredit() const { return userCredit_; }
    std::shared_ptr<Button> nextButton() const { return nextButton_; }
    std::shared_ptr<ViewController> loginVC() const { return loginVC_; }
    std::shared_ptr<RHLoopPlayer> player() const { return player_; }

private:
    void pauseLogin();
    void startLogin();

    std::shared_ptr<ViewController> loginVC_;
    std::shared_ptr<RHLoopPlayer> player_;
    bool skipBoardingVideo_ = false;
    std::shared_ptr<PageControl> paging_;
    std::shared_ptr<ScrollView> content_;
    std::shared_ptr<View> maskView_;
    std::shared_ptr<Label> tips_, desc_, userCredit_;
    std::shared_ptr<Button> nextButton_;
    std::mutex lock_;
};

}  // namespace rh
