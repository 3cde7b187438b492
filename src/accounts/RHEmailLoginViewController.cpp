/*
 * Builds a log-in form as a grouped table with an address-or-handle field, a password field,
 * buttons for log-in and password reset, and a terms footer. Both the button and the password
 * field's return key end in login(), which checks the input, writes it into the shared session and
 * sends that session. A returned user is handed to the session to finish the log-in, while a
 * failure becomes an alert. Password reset has its own request and reads its outcome from the raw
 * answer. Request and button blocks hold the screen weakly, so it can close while a request is
 * running.
 */
#include "accounts/RHEmailLoginViewController.h"

#include <atomic>

#include "accounts/RHInputRules.h"
#include "accounts/SignInSupport.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/net/NetError.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/NavigationController.h"
#include "services/RHLocalizationHelper.h"
#include "services/RHTimeSyncer.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace {

// The HTTP status of a failed request, 0 when it had no answer.
int64_t failedStatus(const Error& error) {
    // A missing or non-numeric status falls through to 0, so callers can compare the result with a
    // real HTTP code without a separate check.
    const Value& status = error.userInfo()[std::string(kResponseStatusKey)];
    return status.isNumber() ? status.int64Value() : 0;
}

}  // namespace

RHEmailLoginViewController::RHEmailLoginViewController() : TableViewController(TableView::Style::Grouped) {}

std::shared_ptr<RHEmailLoginViewController> RHEmailLoginViewController::self() {
    return std::static_pointer_cast<RHEmailLoginViewController>(shared());
}

// Creates the fields and buttons before the sections, because the cells wrap those same controls.
// Nothing else here may touch the fields before this has run.
void RHEmailLoginViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    setTitle(signInText("log in"));
    const double width = Device::screenSize().width;
    emailTextField = signInField("emailLoginName", signInText("email or username"), width);
    emailTextField->keyboardType = KeyboardType::Email;
    emailTextField->returnKeyType = ReturnKeyType::Next;
    passwordTextField = signInField("emailLoginPassword", signInText("password"), width);
    passwordTextField->secureTextEntry = true;
    passwordTextField->returnKeyType = ReturnKeyType::Go;
    auto me = self();
    emailTextField->setDelegate(std::static_pointer_cast<TextFieldDelegate>(me));
    passwordTextField->setDelegate(std::static_pointer_cast<TextFieldDelegate>(me));

    // The screen owns the buttons and the buttons own their actions, so a strong capture would
    // form a cycle and keep the screen alive.
    std::weak_ptr<RHEmailLoginViewController> weak = me;
    loginButton = signInRowButton("emailLoginButton", signInText("log in"), width, signin_look::tint());
    loginButton->addAction("login:", [weak](Control&) {
        if (auto screen = weak.lock()) screen->login();
    }, ControlEvent::TouchUpInside);
    resetButton = signInRowButton("emailLoginReset", signInText("forgot password?"), width, Color::rgb255(102, 102, 102));
    resetButton->titleLabel()->setFont(AppFont::appFontRegularWithSize(14));
    resetButton->addAction("resetPassword:", [weak](Control&) {
        if (auto screen = weak.lock()) screen->resetPassword();
    }, ControlEvent::TouchUpInside);

    // Each section pairs its list of cells with a list of row heights in the same order, so a cell
    // added to one needs a height in the other.
    staticSections = {
        {std::nullopt, std::nullopt, {signInCell(emailTextField), signInCell(passwordTextField)},
         {signin_look::kRowHeight, signin_look::kRowHeight}},
        {std::nullopt, std::nullopt, {signInCell(loginButton)}, {signin_look::kRowHeight}},
        {std::nullopt, std::nullopt, {signInCell(resetButton)}, {signin_look::kRowHeight}},
    };

    termsView = std::make_shared<View>(Rect(0, 0, width, 60));
    auto terms = std::make_shared<Button>(Rect(16, 10, width - 32, 30));
    terms->setTitle(signInText("Terms of Use"), ControlStates::Normal);
    terms->setTitleColor(signin_look::statementGrey(), ControlStates::Normal);
    terms->titleLabel()->setFont(AppFont::appFontRegularWithSize(12));
    terms->setAccessibilityIdentifier("emailLoginTerms");
    terms->addAction("termsOfUse:", [weak](Control&) {
        if (auto screen = weak.lock()) openTermsOfUse(*screen);
    }, ControlEvent::TouchUpInside);
    termsView->addSubview(terms);
    tableView()->setTableFooterView(termsView);
    tableView()->setBackgroundColor(AppColor::appLightGrayColor());
    // The footer is only hidden, not removed, so it stays installed as the table's footer view.
    if (RHLocalizationHelper::isChina()) termsView->setHidden(true);
}

void RHEmailLoginViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    if (auto* nav = navigationController()) showSignInBarOver(*nav, *tableView());
}

void RHEmailLoginViewController::viewDidAppear(bool animated) {
    TableViewController::viewDidAppear(animated);
    emailTextField->becomeFirstResponder();
}

void RHEmailLoginViewController::doBack() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Return in the e-mail field moves on to the password; return in the other field submits, through
// the same checks as the button.
std::optional<bool> RHEmailLoginViewController::textFieldShouldReturn(TextField& field) {
    if (&field == emailTextField.get()) passwordTextField->becomeFirstResponder();
    else login();
    return true;
}

std::optional<double> RHEmailLoginViewController::tableViewHeightForHeaderInSection(TableView&, size_t) {
    return signin_look::kSectionHeaderHeight;
}

void RHEmailLoginViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
}

// Asks a field to give up focus only if it holds it, so this can be called whatever the keyboard
// state.
void RHEmailLoginViewController::resignFields() {
    if (emailTextField->isFirstResponder()) emailTextField->resignFirstResponder();
    if (passwordTextField->isFirstResponder()) passwordTextField->resignFirstResponder();
}

// Checks the name first and stops at the first failure, so the user sees one alert at a time.
// Focus is dropped up front and then given back to the field that failed, ready for correction.
bool RHEmailLoginViewController::basicInputCheck() {
    resignFields();
    const std::string name = emailTextField->text();
    if (!RHInputRules::isEmail(name) && !RHInputRules::isUsername(name)) {
        showAlertWithTitle(signInText("Hint"), signInText("Please enter correct email address or username"), signInText("OK"));
        emailTextField->becomeFirstResponder();
        return false;
    }
    if (!RHInputRules::isPassword(passwordTextField->text())) {
        showAlertWithTitle(signInText("Hint"), signInText("Password length should be between 6 and 20"), signInText("OK"));
        passwordTextField->becomeFirstResponder();
        return false;
    }
    return true;
}

// Makes a fresh indicator for each request; the old one takes itself off the view when hidden.
void RHEmailLoginViewController::showHud() {
    hud = std::make_shared<ProgressHUD>(*view());
    hud->mode = ProgressHUD::Mode::Indeterminate;
    hud->removeFromSuperViewOnHide = true;
    hud->show(true);
}

// Does nothing if no request has shown an indicator yet.
void RHEmailLoginViewController::hideHud() {
    if (hud) hud->hide(true);
}

void RHEmailLoginViewController::login() {
    if (!basicInputCheck()) return;
    const std::string name = emailTextField->text();
    auto session = RHUserBasic::currentUser();
    session->setEmail(RHInputRules::isEmail(name) ? name : "@" + name);
    session->setPassword(passwordTextField->text());
    showHud();
    std::weak_ptr<RHEmailLoginViewController> weak = self();
    auto request = RHRequest::requestWithSuccessBlock(
        [weak](const MappingResult& result) {
            auto user = answeredUser(result);
            auto screen = weak.lock();
            // An answer without a user counts as a failure. The session is cleaned up even if the
            // screen has gone; only the alert depends on the screen.
            if (!user) {
                forgetAnsweredSession();
                RH_LOG(Warning) << "e-mail log-in answered no user";
                if (screen) {
                    screen->hideHud();
                    showAlertWithTitle(signInText("Network Issue"), std::string(), signInText("got it"));
                }
                return;
            }
            if (screen) screen->hideHud();
            // An "@" in front means a handle rather than a real address, so "@anna" is cleared
            // before the user reaches the session. The empty test must come first, since front()
            // on an empty string is undefined.
            if (user->email().empty() || user->email().front() == '@') user->setEmail(std::string());
            // Runs outside the screen check, so a log-in that succeeds after the screen has closed
            // still takes effect.
            RHUserBasic::currentUser()->loginWithReturnedUser(user);
        },
        [weak](const Error& error) {
            if (auto screen = weak.lock()) screen->loginFailed(error);
        });
    loginUser(*request, session, 11);
    RHClient::sharedClient()->enqueueRequest(request);
}

void RHEmailLoginViewController::loginFailed(const Error& error) {
    hideHud();
    // Started on every failure, whatever the status, and the alert below doesn't wait for it.
    RHTimeSyncer::sharedInstance().syncWithComplete();
    // Only 401 blames the credentials. Any other status, such as 500, or 0 for a request without
    // an answer, is shown as a network issue.
    if (failedStatus(error) == 401) {
        showAlertWithTitle(signInText("Login failed"),
                           signInText("Please check your username and password and try again."), signInText("got it"));
    } else {
        showAlertWithTitle(signInText("Network Issue"), std::string(), signInText("got it"));
    }
}

void RHEmailLoginViewController::resetPassword() {
    resignFields();
    const std::string address = emailTextField->text();
    // Stricter than log-in: a handle is accepted there, but a reset needs an e-mail address. The
    // password field isn't checked here.
    if (!RHInputRules::isEmail(address)) {
        showAlertWithTitle(signInText("Hint"), signInText("Please enter correct email address"), signInText("OK"));
        emailTextField->becomeFirstResponder();
        return;
    }
    showHud();
    std::weak_ptr<RHEmailLoginViewController> weak = self();
    // The answer maps nothing: its "result" is read off the decoded envelope.
    auto known = std::make_shared<std::atomic<bool>>(false);
    auto request = RHRequest::requestWithSuccessBlock(
        [weak, known](const MappingResult&) {
            auto screen = weak.lock();
            if (!screen) return;
            screen->hideHud();
            if (known->load()) {
                showAlertWithTitle(signInText("Check your email"),
                                   signInText("A reset password link was sent to your email address. Please follow the "
                                              "instruction in email to reset your password in the next 24 hours."),
                                   signInText("OK"));
            } else {
                showAlertWithTitle(signInText("No Account Found"),
                                   signInText("There is no klipster account associated with this email address. Please "
                                              "check if you signed up with your Facebook/Twitter accounts instead."),
                                   signInText("OK"));
            }
        },
        [weak](const Error&) {
            if (auto screen = weak.lock()) screen->hideHud();
        });
    // The rh:: prefix is required, because the member of the same name would otherwise hide the
    // free function.
    rh::resetPassword(*request, address);
    request->setBeforeMappingBlock([known](Value answer) {
        // Only a boolean true counts as a known address; a missing "result" or one of another type
        // gives false. The answer is returned unchanged for the mapping that follows.
        known->store(answer["result"].isBool() && answer["result"].boolValue());
        return answer;
    });
    RHClient::sharedClient()->enqueueRequest(request);
}

}  // namespace rh
