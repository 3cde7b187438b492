// RHLoginViewController: the signed-out landing, scene "Login" "login": a looping video behind the
// sign-in buttons (Facebook, Twitter, Weibo, QQ, e-mail), the skip button the service may switch
// off ("skip-login" YES hides it and shows the legal line instead) and the legal line's two links.
// The onboarding pager embeds it as its last page (hasWizard YES: the pager alone starts and pauses
// the video); alone it plays while visible and in the foreground.
//
// Network sign-in: the linked account authorises (its answer is moved to the main queue), then the
// session request; success signs the answered user in, which announces it. A refused or cancelled
// authorisation shows "Login" / "Connection failed. Please try again"; a failed request, or an answer
// without a user, clears the account and makes the buttons usable again. Skipping announces
// "skipped". The screen never dismisses itself; appearing signs out any session.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/ViewController.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class AttributedLabel;
class Button;
class ImageView;
class RHActivityIndicator;
class RHFilletButton;

class RHLoginViewController : public ViewController, public RHLoginScreen {
public:
    static constexpr int kPlayerViewTag = 101;

    ~RHLoginViewController() override;

    bool hasWizard = false;
    bool isAfterLogout = false;

    std::shared_ptr<View> loginActionView, termsView;
    std::shared_ptr<ImageView> backgroundImageView;
    std::shared_ptr<RHActivityIndicator> loginProgessIndicator;
    std::shared_ptr<RHFilletButton> facebookButton, twitterButton, emailButton;
    std::shared_ptr<Button> weiboButton, qqButton, btnTerms, btnSkipLogin;
    std::shared_ptr<AttributedLabel> legalLabel;
    double legalLabelWidth = 0;
    std::shared_ptr<RHLoopPlayer> player;

    // RHLoginScreen.
    void setHasWizard(bool value) override { hasWizard = value; }
    void setIsAfterLogout(bool value) override { isAfterLogout = value; }
    void startPlay() override;
    void pause() override;
    void skipLogin() override;

    // Actions.
    void facebookLogin();
    void twitterLogin();
    void weiboLogin();
    void qqLogin();
    void emailLoginOrSignup();
    void termOfUse();
    void privacy();
    void hideSkipLogin(bool hide);
    // Whether a sign-in runs (buttons hidden, spinner turning).
    bool isBusy() const;

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    void configureButtonText();
    void loginWithSocialAccount(int64_t type);
    void doRealLogin(int64_t type);
    void setBusy(bool busy);
    // The screen back to Ready after a failed sign-in.
    void socialLoginFailed(int64_t type);
    // A refused session request: the linked account of `type` is cleared in memory, keychain and
    // archive, whether or not the screen is still there.
    static void forgetRefusedAccount(int64_t type);
    std::shared_ptr<RHLoginViewController> self();

    bool loggedFirstAppearance_ = false;
    bool observing_ = false;
};

}  // namespace rh
