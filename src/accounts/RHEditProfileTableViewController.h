// RHEditProfileTableViewController: the signed-in user's profile editor (handle, display name,
// Instagram ID, bio, photo), the root of "Profile" "editProfileNav", presented modally by the own
// profile. It reads the session and its own `User` row, edits the session's fields, sends the whole
// session with one edit request and copies the service's answer back; a failed save puts the four
// fields back and keeps the screen open with the edits.
//
// Rules: the handle passes RHInputRules::isUsername (checked on every save, even while the field is
// disabled); it may change once per "user-handle-modify-gap" days (default 30) and only while
// "ui-handle-editable" is on. The name's weighted length is at most 40, the bio's 512 (deletions
// always pass). An empty bio is stored and sent as the placeholder text.
//
// Photo: "change profile photo" offers the camera (when the device has one), the library and
// Cancel; the picked square is uploaded at once and announced ("changeIcon") only on save. The
// upload points the session's icon at the new file, which every later edit request would send: a
// close with "Yes" (or any close or save with nothing to send, as after a failed upload) therefore
// puts the session's icon back as it was before the first pick.
//
// Main thread only; the request's blocks hold the screen weakly.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kits/ImagePickerController.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "widgets/SharedWidgets.h"

namespace rh {

class RHEditProfileTableViewController : public TableViewController,
                                         public TextFieldDelegate,
                                         public TextViewDelegate,
                                         public ImagePickerControllerDelegate {
public:
    static constexpr size_t kNameWeightLimit = 40;
    static constexpr size_t kBioWeightLimit = 512;

    RHEditProfileTableViewController();

    // The bio's placeholder (the localised text of the quoted phrase's key).
    static std::string bioPlaceholder();

    // Outlets.
    std::shared_ptr<TextField> uniqueHandlerTextField, userNameTextField, instagramIDTextField;
    std::shared_ptr<TextView> userDescTextView;
    std::shared_ptr<TableViewCell> uniqueHandlerCell, nickNameCell, instagramIDCell, userDescCell;
    std::shared_ptr<RHRoundImageView> userAvatarImageView;

    std::vector<std::string> headersArray;
    std::optional<std::string> userNicknameOrigin, userHandleOrigin, userDescOrigin, userInsOrigin;
    std::optional<std::string> uploadedAvatarURL;
    std::shared_ptr<ProgressHUD> hud;
    double limitDays = 30;

    // Actions.
    void done();
    void changeAvatar();
    void back();

    bool noChanges() const;
    void uploadNewNameIfNeed();
    void loadProgressHUD();
    bool shouldAllowChangeUsername() const;
    static bool isUsername(const std::string& text);

    // Text input answers.
    std::optional<bool> textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange,
                                                                                const std::string&) override;
    std::optional<bool> textFieldShouldBeginEditing(TextField&) override;
    std::optional<bool> textFieldShouldReturn(TextField&) override;
    std::optional<bool> textViewShouldBeginEditing(TextView&) override;
    void textViewDidEndEditing(TextView&) override;
    std::optional<bool> textViewShouldChangeTextInRangeReplacementText(TextView&, TextRange, const std::string&) override;
    // The picker's answers.
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                            const ImagePickerMediaInfo& info) override;
    // Table answers.
    std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, size_t section) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t section) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    // The picker the photo sheet presented last (nullptr before).
    std::shared_ptr<ImagePickerController> lastPicker() const { return picker_.lock(); }
    bool showedUsernameImportAlert() const { return showedUsernameImportAlert_; }

private:
    void buildCells();
    void endEditingAll();
    void presentPicker(ImagePickerSourceType source);
    void dropPickedPhoto();
    std::shared_ptr<RHEditProfileTableViewController> self();

    bool showedUsernameImportAlert_ = false;
    // The session's icon before the first photo pick of this screen (restored by a close with "Yes").
    std::optional<std::string> iconBeforePick_;
    std::weak_ptr<ImagePickerController> picker_;
};

}  // namespace rh
