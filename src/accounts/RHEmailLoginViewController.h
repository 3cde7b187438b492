// RHEmailLoginViewController: log-in with an e-mail address or a handle and a password, and the
// password-reset request; scene "Login" "emailLogin", pushed by the sign-in landing. A static table:
// the two fields, "log in", "forgot password?" and the terms line.
//
// Malformed input never reaches the network: a "Hint" alert and the focus back on the field. A handle
// is sent as "@handle". A successful log-in signs the answered user in (which announces it); an
// answer without a user counts as a failure ("Network Issue"). 401 is "Login failed", every other
// failure "Network Issue". The typed password stays in the session until the next attempt.
//
// Main thread only; the requests' blocks hold the screen weakly.
#pragma once

#include <memory>

#include "platform/ui/Dialogs.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"

namespace rh {

class Button;
class Error;
class View;

class RHEmailLoginViewController : public TableViewController, public TextFieldDelegate {
public:
    RHEmailLoginViewController();

    std::shared_ptr<TextField> emailTextField, passwordTextField;
    std::shared_ptr<Button> loginButton, resetButton;
    std::shared_ptr<View> termsView;
    std::shared_ptr<ProgressHUD> hud;

    void login();
    void resetPassword();
    void doBack();
    bool basicInputCheck();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::optional<bool> textFieldShouldReturn(TextField& field) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t section) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

private:
    void resignFields();
    void showHud();
    void hideHud();
    void loginFailed(const Error& error);
    std::shared_ptr<RHEmailLoginViewController> self();
};

}  // namespace rh
