// RHFollowFeaturedUsersViewController: the prompt after a first sign-in on the device; scene "Login"
// "followFeaturedUser". "follow" asks the service to make the user follow up to 50 users it picks
// and, on success, stores shownFeaturedUsers; "skip" sends nothing. Either way the prompt only calls
// its dismiss block (once per press: skip at once, follow once the request has answered); without
// one it stays.
//
// Main thread only; the request's blocks hold the prompt weakly.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class Button;
class RHBorderedButton;

class RHFollowFeaturedUsersViewController : public ViewController, public RHFollowFeaturedUsersScreen {
public:
    static constexpr int64_t kFollowCount = 50;

    std::function<void()> dismissBlock;
    std::shared_ptr<RHBorderedButton> followAllButton;
    std::shared_ptr<Button> skipButton;
    std::shared_ptr<ProgressHUD> hud;

    void setDismissBlock(std::function<void()> block) override { dismissBlock = std::move(block); }
    void followAll();
    void skip();

    void loadView() override;
    void viewDidLoad() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::Default; }

private:
    void finish();
};

}  // namespace rh
