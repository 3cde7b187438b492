/*
 * Builds the photo step's views in code and carries a picked picture from the source sheet to the
 * upload. viewDidLoad wires the two buttons that loadView made, so loadView has to run first. A
 * tap on the photo leads from avatarTapped through presentPicker to the picker's delegate call,
 * which starts the upload. The photo view is what these steps share: it shows the placeholder,
 * then the picture, and the placeholder again when the upload reports no address. Continuing
 * stands apart from that path and neither needs a photo nor waits for a running upload.
 */
#include "accounts/RHRegisterAvatarViewController.h"

#include "accounts/PhotoSourceSheet.h"
#include "accounts/SignInSupport.h"
#include "common/NotificationCenterAddition.h"
#include "content/RHAvatarUploadUtil.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Dialogs.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/SharedWidgets.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {
constexpr double kPhotoSide = 120;
constexpr double kPhotoTop = 110;
constexpr double kContinueHeight = 50;
}  // namespace

std::shared_ptr<RHRegisterAvatarViewController> RHRegisterAvatarViewController::self() {
    return std::static_pointer_cast<RHRegisterAvatarViewController>(shared());
}

void RHRegisterAvatarViewController::loadView() {
    const Size screen = Device::screenSize();
    auto root = std::make_shared<View>(Rect(0, 0, screen.width, screen.height));
    root->setBackgroundColor(AppColor::appLightGrayColor());
    // Centred by its own half width: on a 320 point wide screen x is 160 - 60 = 100, and the photo
    // spans 110 to 230 from the top.
    avatarImageView = std::make_shared<RHRoundImageView>(
        Rect(screen.width / 2 - kPhotoSide / 2, kPhotoTop, kPhotoSide, kPhotoSide));
    avatarImageView->setImage(imageNamed(signin_look::kRegisterPhotoImage));
    avatarImageView->setAccessibilityIdentifier("registerAvatarPhoto");
    root->addSubview(avatarImageView);
    // Laid over the photo with the same frame and added after it, so that a tap on the picture
    // lands on the button.
    avatarButton = std::make_shared<Button>(avatarImageView->frame());
    avatarButton->setAccessibilityIdentifier("registerAvatarChoose");
    root->addSubview(avatarButton);

    auto hint = std::make_shared<Label>(Rect(20, kPhotoTop + kPhotoSide + 16, screen.width - 40, 40));
    hint->setText(signInText("tap to add a profile photo"));
    hint->setTextAlignment(TextAlignment::Center);
    hint->setNumberOfLines(2);
    hint->setFont(AppFont::appFontRegularWithSize(15));
    hint->setTextColor(signin_look::statementGrey());
    root->addSubview(hint);

    continueButton = std::make_shared<Button>(Rect(20, screen.height - 40 - kContinueHeight, screen.width - 40, kContinueHeight));
    continueButton->setTitle(signInText("continue"), ControlStates::Normal);
    continueButton->setTitleColor(Color::white(), ControlStates::Normal);
    continueButton->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(17));
    continueButton->setBackgroundColor(signin_look::tint());
    continueButton->setAccessibilityIdentifier("registerAvatarContinue");
    root->addSubview(continueButton);
    setView(root);
}

void RHRegisterAvatarViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    navigationItem().setTitle(signInText("upload profile photo"));
    navigationItem().setHidesBackButton(true);
    // The buttons belong to this screen and keep their actions; a strong reference in an action
    // would keep the screen alive through its own button.
    std::weak_ptr<RHRegisterAvatarViewController> weak = self();
    avatarButton->addAction("avatarTapped:", [weak](Control&) {
        if (auto step = weak.lock()) step->avatarTapped();
    }, ControlEvent::TouchUpInside);
    continueButton->addAction("login:", [weak](Control&) {
        if (auto step = weak.lock()) step->login();
    }, ControlEvent::TouchUpInside);
}

void RHRegisterAvatarViewController::login() { NotificationCenterAddition::postUserLoginStatusChangeNotification(); }

void RHRegisterAvatarViewController::avatarTapped() {
    std::weak_ptr<RHRegisterAvatarViewController> weak = self();
    showPhotoSourceSheet(*view(), signInText("Photo source"), signInText("Camera"), signInText("Library"),
                         signInText("Cancel"), [weak](ImagePickerSourceType source) {
                             if (auto step = weak.lock()) step->presentPicker(source);
                         });
}

void RHRegisterAvatarViewController::presentPicker(ImagePickerSourceType source) {
    // The picker reports back to this screen as its delegate. Only a weak reference stays in
    // `picker_`, so lastPicker() gives null once the picker is gone.
    auto picker = editingPicker(source, std::static_pointer_cast<ImagePickerControllerDelegate>(self()));
    picker_ = picker;
    presentViewController(picker, true);
}

void RHRegisterAvatarViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    ImagePickerController& picker, const ImagePickerMediaInfo& info) {
    // The cropped picture wins over the original. With neither, the picker is still dismissed and
    // the completion below stops before any upload.
    ImagePtr picture = info.editedImage ? info.editedImage : info.originalImage;
    std::weak_ptr<RHRegisterAvatarViewController> weak = self();
    picker.dismissViewControllerAnimated(false, [weak, picture] {
        auto step = weak.lock();
        if (!step || !picture) return;
        RHAvatarUploadUtil::createHUDView();
        std::weak_ptr<RHRegisterAvatarViewController> later = step;
        auto path = RHAvatarUploadUtil::uploadAvatarWithImage(*picture, [later](std::optional<std::string> address) {
            if (address) {
                RHAvatarUploadUtil::notifyServerUserChangedAvatar(*address);
                return;
            }
            if (auto gone = later.lock()) gone->avatarImageView->setImage(imageNamed(signin_look::kRegisterPhotoImage));
        });
        // Runs without waiting for the upload's answer; without a path the photo view is left as
        // it is.
        if (path) loadImageWithImageURLString(*step->avatarImageView, *path);
    });
}

}  // namespace rh
