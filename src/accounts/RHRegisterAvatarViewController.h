// RHRegisterAvatarViewController: the step after an e-mail sign-up; scene "Login" "registerAvatar".
// The new user (signed in, not announced yet) may pick a photo from the camera or the library, which
// uploads at once; continuing announces the sign-in ("UserLoginStatusChange"), on which the launch
// screen moves on. The step hides its back button, so neither the bar nor the back swipe returns to
// the form.
//
// The upload's report holds the screen weakly: an address that arrives after the step has gone is
// still recorded as the user's icon, and touches no view. An upload that cannot start puts the
// placeholder back.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/kits/ImagePickerController.h"
#include "platform/ui/ViewController.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class Button;
class RHRoundImageView;
class RHUserBasic;

class RHRegisterAvatarViewController : public ViewController,
                                       public RHRegisterAvatarScreen,
                                       public ImagePickerControllerDelegate {
public:
    std::shared_ptr<RHUserBasic> user;
    std::shared_ptr<RHRoundImageView> avatarImageView;
    std::shared_ptr<Button> avatarButton, continueButton;

    void setUser(std::shared_ptr<RHUserBasic> newUser) { user = std::move(newUser); }
    void avatarTapped();
    void login();

    void loadView() override;
    void viewDidLoad() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                            const ImagePickerMediaInfo& info) override;
    std::shared_ptr<ImagePickerController> lastPicker() const { return picker_.lock(); }

private:
    void presentPicker(ImagePickerSourceType source);
    std::shared_ptr<RHRegisterAvatarViewController> self();
    std::weak_ptr<ImagePickerController> picker_;
};

}  // namespace rh
