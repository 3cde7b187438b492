// RHEmailRegisterViewController: a new account from an e-mail address, a password and a handle;
// scene "Login" "emailRegister", pushed by the sign-in landing. A static table of the three fields,
// "sign up" and the statement line with its two legal links.
//
// Checks in the order e-mail (blanks removed and written back), password, handle; only the first
// failing one is told and its field takes the focus. A blank typed in the handle field appends "_"
// to the text instead. Success signs the new user in without announcing it and pushes the
// profile-photo step ("Login" "registerAvatar"); an answer without a user or a failure leaves the
// form as it is and nobody signed in. While the request runs the form cannot be left (no back item,
// so no back swipe either); should it be gone all the same when the answer comes, the new user is
// signed in announced.
//
// Main thread only; the request's blocks hold the screen weakly.
#pragma once

#include <memory>

#include "platform/ui/Dialogs.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"

namespace rh {

class AttributedLabel;
class Button;
class RHUserBasic;
class View;

class RHEmailRegisterViewController : public TableViewController, public TextFieldDelegate {
public:
    RHEmailRegisterViewController();

    std::shared_ptr<TextField> emailTextField, passwordTextField, nameTextField;
    std::shared_ptr<Button> registerButton;
    std::shared_ptr<AttributedLabel> statement;
    std::shared_ptr<View> termsView;
    std::shared_ptr<ProgressHUD> hud;
    std::shared_ptr<RHUserBasic> theUser;

    void emailRegister();
    // Pops the form; nothing while its request runs.
    void doBack();
    bool isRequestRunning() const { return requestRunning_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::optional<bool> textFieldShouldChangeCharactersInRangeReplacementString(TextField&, TextRange,
                                                                                const std::string&) override;
    std::optional<bool> textFieldShouldReturn(TextField& field) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t section) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

private:
    void setRequestRunning(bool running);
    std::shared_ptr<RHEmailRegisterViewController> self();

    bool requestRunning_ = false;
};

}  // namespace rh
