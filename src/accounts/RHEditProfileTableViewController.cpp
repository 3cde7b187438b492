/*
 * Lets the signed-in user edit handle, name, Instagram ID, bio and photo in a table of four
 * one-row sections. viewDidLoad builds the inputs and fills them from the user's local row;
 * closing and saving both compare them with the session to see whether anything changed. A save
 * first remembers the session's old values, writes the typed ones into it and sends an edit
 * request; a failure writes the old values back and keeps the screen open. The photo takes its own
 * path: it is uploaded as soon as it is picked, announced on save, and taken back if the user
 * leaves without saving.
 */
#include "accounts/RHEditProfileTableViewController.h"

#include <cstdio>

#include "accounts/AccountsLook.h"
#include "accounts/PhotoSourceSheet.h"
#include "accounts/RHInputRules.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "content/RHAvatarUploadUtil.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/NavigationController.h"
#include "services/RHConfigParametersViewModel.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/TextHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace look = accounts_look;

namespace {

std::string editorText(std::string_view key) { return Bundle::main().localizedString(key); }

// Puts the number into the text by hand instead of using the localized text as a printf format, so
// any other percent sign in a translation is plain text. For 30 days, "within %.0f days" becomes
// "within 30 days"; a text without the marker is returned unchanged.
std::string withDays(const std::string& format, double days) {
    // The texts carry one "%.0f".
    const size_t at = format.find("%.0f");
    if (at == std::string::npos) return format;
    char number[32];
    std::snprintf(number, sizeof number, "%.0f", days);
    // The 4 is the length of the marker "%.0f", which is skipped when the rest of the text is
    // appended.
    return format.substr(0, at) + number + format.substr(at + 4);
}

// These values are table section indexes and must match the order of both staticSections and
// headersArray.
enum EditorSection : size_t { kHandleSection = 0, kNameSection = 1, kInstagramSection = 2, kBioSection = 3 };

std::shared_ptr<TextField> editorField(const char* id, double width) {
    // Leaves 16 points free on either side: on a screen 375 wide the field is 343 wide.
    auto field = std::make_shared<TextField>(Rect(16, 0, width - 32, look::kEditorRowHeight));
    field->setFont(AppFont::appFontRegularWithSize(15));
    field->setTextColor(Color::black());
    field->setAccessibilityIdentifier(id);
    field->returnKeyType = ReturnKeyType::Next;
    return field;
}

std::shared_ptr<TableViewCell> editorCell(const std::shared_ptr<View>& input, const char* id) {
    auto cell = std::make_shared<TableViewCell>();
    cell->setAccessibilityIdentifier(id);
    cell->setBackgroundColor(Color::white());
    cell->setSelectionStyle(TableViewCell::SelectionStyle::None);
    cell->contentView().addSubview(input);
    return cell;
}

}  // namespace

RHEditProfileTableViewController::RHEditProfileTableViewController() : TableViewController(TableView::Style::Plain) {}

std::shared_ptr<RHEditProfileTableViewController> RHEditProfileTableViewController::self() {
    return std::static_pointer_cast<RHEditProfileTableViewController>(shared());
}

// This text is both what an empty bio shows and the mark by which the code recognises one. A real
// bio with exactly these words is therefore handled as empty throughout the screen.
std::string RHEditProfileTableViewController::bioPlaceholder() {
    return editorText("\"live with passion, live reelhop\"");
}

bool RHEditProfileTableViewController::isUsername(const std::string& text) { return RHInputRules::isUsername(text); }

// Must run before viewDidLoad fills the inputs, since it creates them. It also sets this screen as
// their delegate, which is how the length limits, the handle's warning and the placeholder
// handling get called.
void RHEditProfileTableViewController::buildCells() {
    const double width = Device::screenSize().width;
    uniqueHandlerTextField = editorField("editProfileHandle", width);
    userNameTextField = editorField("editProfileName", width);
    instagramIDTextField = editorField("editProfileInstagram", width);
    instagramIDTextField->keyboardType = KeyboardType::URL;
    userDescTextView = std::make_shared<TextView>(Rect(12, 0, width - 24, look::kEditorBioRowHeight));
    userDescTextView->setFont(AppFont::appFontRegularWithSize(15));
    userDescTextView->setAccessibilityIdentifier("editProfileBio");
    userDescTextView->setText(bioPlaceholder());  // the layout's own text
    auto me = self();
    for (auto& field : {uniqueHandlerTextField, userNameTextField, instagramIDTextField})
        field->setDelegate(std::static_pointer_cast<TextFieldDelegate>(me));
    userDescTextView->setDelegate(std::static_pointer_cast<TextViewDelegate>(me));

    uniqueHandlerCell = editorCell(uniqueHandlerTextField, "editProfileHandleCell");
    nickNameCell = editorCell(userNameTextField, "editProfileNameCell");
    instagramIDCell = editorCell(instagramIDTextField, "editProfileInstagramCell");
    userDescCell = editorCell(userDescTextView, "editProfileBioCell");
    // Each section holds one cell and one height, and the two lists correspond by position.
    staticSections = {
        {std::nullopt, std::nullopt, {uniqueHandlerCell}, {look::kEditorRowHeight}},
        {std::nullopt, std::nullopt, {nickNameCell}, {look::kEditorRowHeight}},
        {std::nullopt, std::nullopt, {instagramIDCell}, {look::kEditorRowHeight}},
        {std::nullopt, std::nullopt, {userDescCell}, {look::kEditorBioRowHeight}},
    };

    // The photo above the rows; a tap on it changes it.
    auto photoRow = std::make_shared<View>(Rect(0, 0, width, look::kEditorPhotoRowHeight));
    photoRow->setBackgroundColor(AppColor::appLightGrayColor());
    userAvatarImageView = std::make_shared<RHRoundImageView>(Rect(width / 2 - look::kEditorPhotoSide / 2,
                                                                  (look::kEditorPhotoRowHeight - look::kEditorPhotoSide) / 2,
                                                                  look::kEditorPhotoSide, look::kEditorPhotoSide));
    userAvatarImageView->setAccessibilityIdentifier("editProfilePhoto");
    photoRow->addSubview(userAvatarImageView);
    // A button without a title covers the photo's frame exactly and receives the tap. It is added
    // after the image view so that it lies above it.
    auto photoButton = std::make_shared<Button>(userAvatarImageView->frame());
    photoButton->setAccessibilityIdentifier("editProfileChangePhoto");
    // The button belongs to this screen's own view tree, so holding the screen strongly in its
    // action would form a cycle and keep both alive.
    std::weak_ptr<RHEditProfileTableViewController> weak = me;
    photoButton->addAction("changeAvatar:", [weak](Control&) {
        if (auto screen = weak.lock()) screen->changeAvatar();
    }, ControlEvent::TouchUpInside);
    photoRow->addSubview(photoButton);
    tableView()->setTableHeaderView(photoRow);
    tableView()->setBackgroundColor(AppColor::appLightGrayColor());
}

void RHEditProfileTableViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    setTitle(editorText("edit profile"));
    buildCells();
    headersArray = {editorText("klipstername"), editorText("your name"), editorText("instagram ID"),
                    editorText("short bio")};

    auto session = RHUserBasic::currentUser();
    auto row = session->userLocalData();
    // Without a local row the three fields stay empty. They are filled from the row while
    // noChanges compares with the session, so an untouched screen counts as unchanged only as long
    // as the two agree.
    if (row) {
        userNameTextField->setText(row->nickName().value_or(""));
        instagramIDTextField->setText(row->instagramID().value_or(""));
        uniqueHandlerTextField->setText(row->uniqueHandler().value_or(""));
    }
    // Starts with the placeholder's colour, and black replaces it only when a real bio is found. A
    // missing bio, an empty one and one equal to the placeholder all end up showing the
    // placeholder.
    userDescTextView->setTextColor(look::bioPlaceholderLoadColor());
    if (row && row->userDesc()) {
        const std::string bio = *row->userDesc();
        if (bio.empty() || bio == bioPlaceholder()) {
            userDescTextView->setText(bioPlaceholder());
        } else {
            userDescTextView->setText(bio);
            userDescTextView->setTextColor(Color::black());
        }
    }
    if (row && row->icon()) loadImageWithImageURLString(*userAvatarImageView, row->iconSelfURL());
    else userAvatarImageView->setImage(imageNamed(look::kRegisterPhotoImage));

    auto parameters = RHConfigParametersViewModel::sharedInstance();
    // Has to be set before shouldAllowChangeUsername is called on the next line, because that
    // method reads limitDays.
    limitDays = double(parameters->user_handle_modify_gap());
    // The handle can be edited only if the configuration permits it and the waiting time since the
    // last change has passed.
    const bool editable = parameters->ui_handle_editable() && shouldAllowChangeUsername();
    uniqueHandlerTextField->setEnabled(editable);
    uniqueHandlerTextField->setTextColor(editable ? Color::black() : look::disabledHandleColor());
}

void RHEditProfileTableViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) {
        NavigationBar& bar = nav->navigationBar();
        bar.setBackgroundImage(imageNamed(look::kNavBarBackgroundImage), BarMetrics::Default);
        bar.translucent = false;
        bar.titleColor = Color::white();
        bar.titleFont = AppFont::appFontDemiBoldWithSize(18);
        nav->setNavigationBarHidden(false, false);
        // The kit lays screens out under the bar: the rows begin below the opaque bar.
        const double barBottom = bar.frame().maxY();
        // The inset reserves the bar's height above the rows, and the matching negative offset
        // scrolls the table to its new top. With the bar ending at 64, the inset is 64 and the
        // offset -64. As this runs on every appearance, the table returns to the top each time.
        tableView()->setContentInset(EdgeInsets{barBottom, 0, 0, 0});
        tableView()->setContentOffset(Point{0, -barBottom});
    }
    // The bar buttons are held by this screen's navigation item, so their actions take a weak
    // reference to avoid a cycle.
    std::weak_ptr<RHEditProfileTableViewController> weak = self();
    auto close = BarButtonItem::withImage(imageNamed(look::kCloseImage), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
        if (auto screen = weak.lock()) screen->back();
    });
    close->tintColor = Color::white();
    navigationItem().setLeftBarButtonItem(close);
    auto save = BarButtonItem::withTitle(editorText("done"), BarButtonItem::Style::Done, [weak](BarButtonItem&) {
        if (auto screen = weak.lock()) screen->done();
    });
    save->tintColor = Color::white();
    navigationItem().setRightBarButtonItem(save);
}

// ---- Section headers and rows ----

std::shared_ptr<View> RHEditProfileTableViewController::tableViewViewForHeaderInSection(TableView& table, size_t section) {
    auto header = std::make_shared<View>(Rect(0, 0, table.bounds().width(), look::kSectionHeaderHeight));
    // The label is 30 points high and starts 8 points above the header, which puts the centre of
    // its text 7 points below the header's top edge.
    auto label = std::make_shared<Label>(Rect(16, -8, 200, 30));
    // A section without an entry in headersArray gets an empty title instead of an access past the
    // end.
    label->setText(section < headersArray.size() ? headersArray[section] : std::string());
    label->setTextColor(look::sectionTitleColor());
    label->setFont(AppFont::appFontRegularWithSize(13));
    header->addSubview(label);
    return header;
}

std::optional<double> RHEditProfileTableViewController::tableViewHeightForHeaderInSection(TableView&, size_t) {
    return look::kSectionHeaderHeight;
}

std::optional<double> RHEditProfileTableViewController::tableViewHeightForFooterInSection(TableView&, size_t) {
    return look::kSectionFooterHeight;
}

void RHEditProfileTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, false);
}

// ---- Changes, closing and saving ----

bool RHEditProfileTableViewController::noChanges() const {
    auto session = RHUserBasic::currentUser();
    if (userNameTextField->text() != session->nickName()) return false;
    // An unset Instagram ID reads as empty.
    if (instagramIDTextField->text() != session->instagramID()) return false;
    const std::string bio = userDescTextView->text();
    const std::string stored = session->userDesc();
    const bool showsPlaceholder = bio == bioPlaceholder();
    // The bio is unchanged if it equals the stored one, or if the placeholder is showing and
    // nothing real is stored. A stored empty bio, for example, differs from the displayed
    // placeholder text but still counts as unchanged through the second condition.
    if (!(bio == stored || (showsPlaceholder && (stored.empty() || stored == bioPlaceholder())))) return false;
    if (uniqueHandlerTextField->text() != session->handle()) return false;
    // A photo counts as a change once its upload has returned an address; a pick whose upload
    // failed does not.
    return !uploadedAvatarURL;
}

// Giving up focus lets textViewDidEndEditing put the placeholder back into an empty bio before the
// text is read. The null check covers a call made before the inputs exist.
void RHEditProfileTableViewController::endEditingAll() {
    for (auto* input : {static_cast<TextInputBase*>(uniqueHandlerTextField.get()),
                        static_cast<TextInputBase*>(userNameTextField.get()),
                        static_cast<TextInputBase*>(instagramIDTextField.get()),
                        static_cast<TextInputBase*>(userDescTextView.get())})
        if (input) input->resignFirstResponder();
}

// Puts back the icon the session had before the first pick and forgets the uploaded address. It
// leaves the session's icon alone if nothing was picked, or if a save has already announced the
// photo and cleared the remembered icon.
void RHEditProfileTableViewController::dropPickedPhoto() {
    if (iconBeforePick_) RHUserBasic::currentUser()->setIcon(*iconBeforePick_);
    iconBeforePick_.reset();
    uploadedAvatarURL.reset();
}

void RHEditProfileTableViewController::back() {
    endEditingAll();
    if (noChanges()) {
        // A pick whose upload failed leaves no pending photo but the session's icon on the file.
        dropPickedPhoto();
        dismissViewControllerAnimated(true);
        return;
    }
    // Only the photo needs undoing when the user confirms: typed text does not reach the session
    // before a save. "No" has an empty action, so the screen stays as it was.
    auto alert = std::make_shared<AlertView>(editorText("Unsaved Changes"),
                                             editorText("You have unsaved changes. Are you sure you want to cancel?"));
    std::weak_ptr<RHEditProfileTableViewController> weak = self();
    alert->addButton(editorText("Yes"), [weak] {
        auto screen = weak.lock();
        if (!screen) return;
        screen->dropPickedPhoto();
        screen->dismissViewControllerAnimated(true);
    });
    alert->addButton(editorText("No"), {}, AlertButtonRole::Cancel);
    alert->show();
}

void RHEditProfileTableViewController::done() {
    endEditingAll();
    uploadNewNameIfNeed();
}

// Runs in a fixed order: leave if nothing changed, check the handle, fill in a missing name,
// remember the old values, then write the session and send. The session is not touched until the
// handle has passed its check, so a rejected handle leaves nothing to undo.
void RHEditProfileTableViewController::uploadNewNameIfNeed() {
    if (noChanges()) {
        dropPickedPhoto();
        dismissViewControllerAnimated(true);
        return;
    }
    if (!isUsername(uniqueHandlerTextField->text())) {
        showAlertWithTitle(editorText("Invalid Klipstername"),
                           editorText("Klipstername needs to be between 2~20 characters without special characters. "
                                      "Please try again"),
                           editorText("got it"));
        uniqueHandlerTextField->becomeFirstResponder();
        return;
    }
    // An empty name takes the handle, which has just been validated: with the handle "mia22" and
    // no name, "mia22" is sent as both.
    if (userNameTextField->text().empty()) userNameTextField->setText(uniqueHandlerTextField->text());

    auto session = RHUserBasic::currentUser();
    // These copies must be taken before the setters below overwrite the session, since putBack has
    // no other source for the old values.
    userDescOrigin = session->userDesc();
    userInsOrigin = session->instagramID();
    userNicknameOrigin = session->nickName();
    userHandleOrigin = session->handle();

    // The photo is announced by a separate call, apart from the edit request. That is why putBack
    // restores the four text values and not the icon.
    if (uploadedAvatarURL) RHAvatarUploadUtil::notifyServerUserChangedAvatar(*uploadedAvatarURL);
    // The photo is announced: a later close no longer takes it back.
    iconBeforePick_.reset();

    const std::string bio = userDescTextView->text();
    // A blank bio is stored as the placeholder text itself, a form that viewDidLoad and noChanges
    // both read as no bio.
    session->setUserDesc(bio.empty() || bio == bioPlaceholder() ? bioPlaceholder() : bio);
    session->setNickName(userNameTextField->text());
    session->setInstagramID(instagramIDTextField->text());
    session->setHandle(uniqueHandlerTextField->text());

    // Shown before the request is queued, so that both outcomes find a HUD to hide.
    loadProgressHUD();
    std::weak_ptr<RHEditProfileTableViewController> weak = self();
    // A refusal, or an answer without the user: the typed fields leave the session again.
    auto putBack = [weak](const std::string& why) {
        RH_LOG(Warning) << "profile edit failed: " << why;
        auto screen = weak.lock();
        if (!screen) return;
        auto current = RHUserBasic::currentUser();
        current->setNickName(screen->userNicknameOrigin.value_or(""));
        current->setInstagramID(screen->userInsOrigin.value_or(""));
        current->setHandle(screen->userHandleOrigin.value_or(""));
        current->setUserDesc(screen->userDescOrigin.value_or(""));
        if (screen->hud) screen->hud->hide(true);
    };
    auto request = RHRequest::requestWithSuccessBlock(
        [weak, putBack](const MappingResult& result) {
            // The session takes over the answer before the screen is looked up, so a successful
            // edit is kept even if the screen has gone by then. An answer without a usable user is
            // handled like a failure.
            if (!RHUserBasic::currentUser()->copyFromAnsweredUser(RHUserBasic::answeredUser(result))) {
                putBack("the answer holds no user");
                return;
            }
            auto screen = weak.lock();
            if (!screen) return;
            if (screen->hud) screen->hud->hide(true);
            screen->dismissViewControllerAnimated(true);
        },
        [putBack](const Error& error) { putBack(error.debugDescription()); });
    // The request is filled from the session, so this has to come after the new values have been
    // set there and before the request is queued.
    editUser(*request, session);
    RHClient::sharedClient()->enqueueRequest(request);
}

void RHEditProfileTableViewController::loadProgressHUD() {
    ViewController* top = RHUIUtils::topMostController();
    // Covers the topmost screen's view, or this screen's own view if there is no topmost one. Each
    // save creates a new HUD, which removes itself from that view once hidden.
    View* over = top ? top->view().get() : view().get();
    hud = std::make_shared<ProgressHUD>(*over);
    hud->opacity = 0.9;
    hud->labelText = editorText("saving...");
    hud->labelFont = AppFont::appFontRegularWithSize(15);
    hud->minSize = Size{100, 100};
    hud->removeFromSuperViewOnHide = true;
    hud->show(true);
}

bool RHEditProfileTableViewController::shouldAllowChangeUsername() const {
    auto modified = RHUserBasic::currentUser()->handleModified();
    if (!modified) return true;
    // Adds the waiting time, at 86400 seconds a day, to the last change and refuses while the
    // result lies in the future. With a limit of 30 days, a change made 29 days ago still blocks
    // and one made 30 days ago no longer does. A handle with no recorded change may be edited.
    return !(modified->addingSeconds(limitDays * 86400) > Date::now());
}

// ---- Text inputs ----

std::optional<bool> RHEditProfileTableViewController::textFieldShouldChangeCharactersInRangeReplacementString(
    TextField& field, TextRange range, const std::string& replacement) {
    // Of the text fields only the name is limited here. Deletions always pass, so a name already
    // over the limit can still be shortened.
    if (&field != userNameTextField.get() || replacement.empty()) return true;
    // Computes the length the text would have after the edit: the present length, less what is
    // replaced, plus what is inserted. Were the limit 40, a text of 38 with 3 replaced by 5 would
    // reach 40 and pass, while 6 would make 41 and be refused.
    return charLength(field.text()) - range.length + charLength(replacement) <= kNameWeightLimit;
}

std::optional<bool> RHEditProfileTableViewController::textViewShouldChangeTextInRangeReplacementText(
    TextView& view, TextRange range, const std::string& replacement) {
    // The same rule as for the name, with the bio's own limit. The placeholder does not use up any
    // of it, because textViewShouldBeginEditing removes it before typing starts.
    if (replacement.empty()) return true;
    return charLength(view.text()) - range.length + charLength(replacement) <= kBioWeightLimit;
}

std::optional<bool> RHEditProfileTableViewController::textFieldShouldBeginEditing(TextField& field) {
    if (&field != uniqueHandlerTextField.get()) return true;
    // Checks the waiting time again at the moment of the tap and explains the refusal with an
    // alert; returning false keeps the keyboard away.
    if (!shouldAllowChangeUsername()) {
        showAlertWithTitle(editorText("Be Patient"),
                           withDays(editorText("Sorry, your klipstername was changed recently, and can't be changed "
                                               "again within %.0f days."),
                                    limitDays),
                           editorText("got it"));
        return false;
    }
    // The warning appears once for each instance of this screen, on the first attempt to edit the
    // handle. It does not block: the method goes on to return true and editing begins.
    if (!showedUsernameImportAlert_) {
        showedUsernameImportAlert_ = true;
        showAlertWithTitle(editorText("Important"),
                           withDays(editorText("Klipstername is your unique identity on reelhop. Once you change it, "
                                               "you won't be able to change again within %.0f days."),
                                    limitDays),
                           editorText("got it"));
    }
    return true;
}

std::optional<bool> RHEditProfileTableViewController::textFieldShouldReturn(TextField& field) {
    // Moves the focus and scrolls the new row to the middle of the table. The section passed in
    // must be the one holding that input.
    auto focus = [this](TextInputBase& next, size_t section) {
        next.becomeFirstResponder();
        tableView()->scrollToRowAtIndexPath(IndexPath(section, 0), ScrollPosition::Middle, true);
    };
    // The Next key leads from handle to name, then to Instagram ID and last to the bio, following
    // the order of the sections.
    if (&field == uniqueHandlerTextField.get()) focus(*userNameTextField, kNameSection);
    else if (&field == userNameTextField.get()) focus(*instagramIDTextField, kInstagramSection);
    else if (&field == instagramIDTextField.get()) focus(*userDescTextView, kBioSection);
    else field.resignFirstResponder();
    return true;
}

std::optional<bool> RHEditProfileTableViewController::textViewShouldBeginEditing(TextView& view) {
    // Without this the placeholder would be edited as if it were the user's own text. The colour
    // turns black here because what follows is real input.
    if (view.text() == bioPlaceholder()) {
        view.setText("");
        view.setTextColor(Color::black());
    }
    return true;
}

// The counterpart of textViewShouldBeginEditing: a bio left empty shows the placeholder again, so
// the code that compares or saves it meets the placeholder and not an empty text.
void RHEditProfileTableViewController::textViewDidEndEditing(TextView& view) {
    if (view.text().empty()) {
        view.setText(bioPlaceholder());
        view.setTextColor(look::bioPlaceholderEditColor());
    }
}

// ---- The photo ----

void RHEditProfileTableViewController::changeAvatar() {
    endEditingAll();
    std::weak_ptr<RHEditProfileTableViewController> weak = self();
    showPhotoSourceSheet(*view(), editorText("change profile photo"), editorText("from camera"),
                         editorText("from library"), editorText("Cancel"), [weak](ImagePickerSourceType source) {
                             if (auto screen = weak.lock()) screen->presentPicker(source);
                         });
}

void RHEditProfileTableViewController::presentPicker(ImagePickerSourceType source) {
    auto picker = editingPicker(source, std::static_pointer_cast<ImagePickerControllerDelegate>(self()));
    picker_ = picker;
    presentViewController(picker, true);
}

void RHEditProfileTableViewController::imagePickerControllerDidFinishPickingMediaWithInfo(
    ImagePickerController& picker, const ImagePickerMediaInfo& info) {
    picker.dismissViewControllerAnimated(false);
    // Prefers the version the user cropped in the picker and falls back to the original. With
    // neither, the method ends before a HUD is created or the session's icon is remembered.
    ImagePtr picture = info.editedImage ? info.editedImage : info.originalImage;
    if (!picture) return;
    RHAvatarUploadUtil::createHUDView();
    // Remembered before the upload starts, and only at the first pick. If the session had icon A
    // and the user picks B and then C, leaving without saving still returns to A.
    if (!iconBeforePick_) iconBeforePick_ = RHUserBasic::currentUser()->icon();
    std::weak_ptr<RHEditProfileTableViewController> weak = self();
    auto path = RHAvatarUploadUtil::uploadAvatarWithImage(*picture, [weak](std::optional<std::string> address) {
        auto screen = weak.lock();
        if (!screen) return;
        // The address marks the photo as an unsaved change and is what a save later announces.
        // Without one the upload failed, and the default picture replaces the preview.
        if (address) {
            screen->uploadedAvatarURL = address;
        } else {
            screen->userAvatarImageView->setImage(imageNamed(look::kRegisterPhotoImage));
        }
    });
    // Shows the picked photo from the path returned at once, without waiting for the upload's
    // answer. With no path the displayed picture is left as it is.
    if (path) loadImageWithImageURLString(*userAvatarImageView, *path);
}

}  // namespace rh
