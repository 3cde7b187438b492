/*
 * Builds the sign-up form in code and carries an attempt from the typed text to the photo step.
 * viewDidLoad makes the fields, the rows and the user object, so it has to run before the other
 * methods touch them. A tap on the button enters emailRegister, which checks the fields, copies
 * them into that user and queues the request. Both blocks of the request come back through
 * setRequestRunning, which locks the form at the start and unlocks it at the end; the success
 * block alone goes on to sign in and push.
 */
#include "accounts/RHEmailRegisterViewController.h"

#include <algorithm>

#include "accounts/RHInputRules.h"
#include "accounts/RHRegisterAvatarViewController.h"
#include "accounts/SignInSupport.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHLocalizationHelper.h"
#include "store/RHUserBasic.h"
#include "widgets/AppLook.h"
#include "widgets/TextHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

RHEmailRegisterViewController::RHEmailRegisterViewController() : TableViewController(TableView::Style::Grouped) {}

// shared() gives a base pointer to this same object, so the unchecked downcast holds.
std::shared_ptr<RHEmailRegisterViewController> RHEmailRegisterViewController::self() {
    return std::static_pointer_cast<RHEmailRegisterViewController>(shared());
}

void RHEmailRegisterViewController::viewDidLoad() {
    TableViewController::viewDidLoad();
    setTitle(signInText("sign up"));
    // One user object serves all attempts: emailRegister overwrites the same six values before it
    // queues a request.
    theUser = std::make_shared<RHUserBasic>();
    const double width = Device::screenSize().width;
    emailTextField = signInField("emailRegisterEmail", signInText("email"), width);
    emailTextField->keyboardType = KeyboardType::Email;
    emailTextField->returnKeyType = ReturnKeyType::Next;
    passwordTextField = signInField("emailRegisterPassword", signInText("password (6-20 characters)"), width);
    passwordTextField->secureTextEntry = true;
    passwordTextField->returnKeyType = ReturnKeyType::Next;
    nameTextField = signInField("emailRegisterName", signInText("klipstername"), width);
    nameTextField->returnKeyType = ReturnKeyType::Done;
    auto me = self();
    // The three fields share the form as delegate, so the delegate methods below tell them apart
    // by address.
    for (auto& field : {emailTextField, passwordTextField, nameTextField})
        field->setDelegate(std::static_pointer_cast<TextFieldDelegate>(me));

    // The form owns the button and the label. A strong pointer in their blocks would close a ring
    // of owners and the form would never be freed.
    std::weak_ptr<RHEmailRegisterViewController> weak = me;
    registerButton = signInRowButton("emailRegisterButton", signInText("sign up"), width, signin_look::tint());
    registerButton->addAction("emailRegister:", [weak](Control&) {
        if (auto screen = weak.lock()) screen->emailRegister();
    }, ControlEvent::TouchUpInside);

    // Cells and heights run in parallel: a row added to one list needs its entry in the other.
    staticSections = {
        {std::nullopt, std::nullopt,
         {signInCell(emailTextField), signInCell(passwordTextField), signInCell(nameTextField)},
         {signin_look::kRowHeight, signin_look::kRowHeight, signin_look::kRowHeight}},
        {std::nullopt, std::nullopt, {signInCell(registerButton)}, {signin_look::kRowHeight}},
    };

    termsView = std::make_shared<View>(Rect(0, 0, width, 60));
    statement = std::make_shared<AttributedLabel>(Rect(16, 8, width - 32, 40));
    statement->setNumberOfLines(2);
    statement->setTextAlignment(TextAlignment::Center);
    statement->setFont(AppFont::appFontRegularWithSize(13));
    statement->setTextColor(signin_look::statementGrey());
    statement->setAccessibilityIdentifier("emailRegisterStatement");
    const std::string text = signInText("By signing up, you agree to our Terms of Use and Privacy Policy");
    statement->setText(text);
    statement->linkAttributes.font = Font{"AvenirNext-DemiBold", 13};
    statement->linkAttributes.color = signin_look::statementGrey();
    // The ranges refer to the text set above. Both phrases are looked up in the translated
    // sentence, so a translation that does not contain its phrase word for word shows plain text
    // without that link. "term" and "policy" are the keys that onLinkTap passes to openLegalLink.
    if (auto range = phraseRange(text, signInText("Terms of Use"))) statement->addLinkToURL("term", *range);
    if (auto range = phraseRange(text, signInText("Privacy Policy"))) statement->addLinkToURL("policy", *range);
    statement->onLinkTap = [weak](const std::string& url) {
        if (auto screen = weak.lock()) openLegalLink(*screen, url);
    };
    termsView->addSubview(statement);
    tableView()->setTableFooterView(termsView);
    tableView()->setBackgroundColor(AppColor::appLightGrayColor());
    if (RHLocalizationHelper::isChina()) termsView->setHidden(true);
    RHAnalyticsUtil::event("emailSingUp");
}

void RHEmailRegisterViewController::viewWillAppear(bool animated) {
    TableViewController::viewWillAppear(animated);
    // The bar belongs to the navigation controller and is shared with its other screens, so its
    // look is set at each appearance and not once at loading.
    if (auto* nav = navigationController()) showSignInBarOver(*nav, *tableView());
}

void RHEmailRegisterViewController::viewDidAppear(bool animated) {
    TableViewController::viewDidAppear(animated);
    // Also runs on the way back from the photo step, so the cursor returns to the e-mail field.
    emailTextField->becomeFirstResponder();
}

void RHEmailRegisterViewController::doBack() {
    // Hiding the back item does not cover a direct call of this method, hence the separate test.
    if (requestRunning_) return;
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

std::optional<bool> RHEmailRegisterViewController::textFieldShouldChangeCharactersInRangeReplacementString(
    TextField& field, TextRange, const std::string& replacement) {
    // Only a single typed blank in the handle field is caught: "kli" becomes "kli_", and false
    // keeps the field from inserting the blank as well. Pasted text such as "a b" passes whole and
    // is judged by isUsername later.
    if (&field != nameTextField.get() || replacement != " ") return true;
    field.setText(field.text() + "_");
    return false;
}

// Return walks from e-mail to password to handle; on the handle it only closes the keyboard and
// does not submit.
std::optional<bool> RHEmailRegisterViewController::textFieldShouldReturn(TextField& field) {
    if (&field == emailTextField.get()) passwordTextField->becomeFirstResponder();
    else if (&field == passwordTextField.get()) nameTextField->becomeFirstResponder();
    else field.resignFirstResponder();
    return true;
}

std::optional<double> RHEmailRegisterViewController::tableViewHeightForHeaderInSection(TableView&, size_t) {
    return signin_look::kSectionHeaderHeight;
}

void RHEmailRegisterViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, false);
}

// Both result blocks must come through here with false, or doBack and the back item stay locked.
// The HUD is only taken down here; emailRegister puts it up.
void RHEmailRegisterViewController::setRequestRunning(bool running) {
    requestRunning_ = running;
    // The form cannot be left while its request runs: without a back item the back swipe refuses too.
    navigationItem().setHidesBackButton(running);
    if (!running && hud) hud->hide(true);
}

// Neither theUser nor the network is touched until the three checks have passed.
void RHEmailRegisterViewController::emailRegister() {
    for (auto& field : {nameTextField, emailTextField, passwordTextField})
        if (field->isFirstResponder()) field->resignFirstResponder();
    std::string email = emailTextField->text();
    // remove() moves the kept characters forward and erase() cuts the leftover tail: " a b"
    // becomes "ab". Only the blank character goes; a tab stays and is left to isEmail.
    email.erase(std::remove(email.begin(), email.end(), ' '), email.end());
    emailTextField->setText(email);
    if (!RHInputRules::isEmail(email)) {
        showAlertWithTitle(signInText("Invalid Email"), signInText("Email address is invalid"), signInText("got it"));
        emailTextField->becomeFirstResponder();
        return;
    }
    const std::string password = passwordTextField->text();
    // The password is taken as typed, blanks included. The "6 and 20" here and in the placeholder
    // are plain text, so a changed limit in RHInputRules needs both edited.
    if (!RHInputRules::isPassword(password)) {
        showAlertWithTitle(signInText("Invalid Password"), signInText("Password length should be between 6 and 20"),
                           signInText("got it"));
        passwordTextField->becomeFirstResponder();
        return;
    }
    const std::string handle = nameTextField->text();
    if (!RHInputRules::isUsername(handle)) {
        showAlertWithTitle(signInText("Invalid Username"),
                           signInText("Username needs to be between 2~20 characters without special characters. "
                                      "Please try again"),
                           signInText("got it"));
        nameTextField->becomeFirstResponder();
        return;
    }
    theUser->setEmail(email);
    theUser->setHandle(handle);
    theUser->setPassword(password);
    theUser->setCountryCode(RHLocalizationHelper::currentCountry());
    // With no known language an empty string is stored, which also replaces the value of an
    // earlier attempt.
    theUser->setLanguageCode(RHLocalizationHelper::currentLanguage().value_or(""));
    theUser->setTimeZone(RHLocalizationHelper::currentTimeZone());

    hud = std::make_shared<ProgressHUD>(*view());
    hud->removeFromSuperViewOnHide = true;
    hud->show(true);
    // The lock is set before the request is queued, so an answer, however quick, finds it in place
    // and releases it.
    setRequestRunning(true);
    std::weak_ptr<RHEmailRegisterViewController> weak = self();
    auto request = RHRequest::requestWithSuccessBlock(
        [weak](const MappingResult& result) {
            auto user = answeredUser(result);
            auto screen = weak.lock();
            // Comes before the test of the user, so an answer without one unlocks the form too.
            if (screen) screen->setRequestRunning(false);
            if (!user) {
                forgetAnsweredSession();
                RH_LOG(Warning) << "sign-up answered no user";
                return;
            }
            // Either link can be missing: the form may be gone, or alive but out of its stack.
            // Both leave step null and lead to the announced sign-in below.
            NavigationController* nav = screen ? screen->navigationController() : nullptr;
            auto step = nav ? Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::loginStoryboard(),
                                                                                   "registerAvatar")
                            : nullptr;
            if (!step) {
                // No photo step can follow (the form went some other way than back, its sign-in
                // screens removed meanwhile): nobody else would announce the new user.
                RHUserBasic::currentUser()->loginWithReturnedUser(user);
                return;
            }
            // A step exists only if screen and nav do, so both are used from here on without a
            // test. The announcement is left to the photo step.
            RHUserBasic::currentUser()->loginTheReturnedUserWithoutNotification(user);
            // The typed password has done its work.
            screen->theUser->setPassword(std::string());
            RHAnalyticsUtil::event("emailSignUpSuccess");
            // The user is handed over before the push, so the photo screen has it when it appears.
            if (auto* avatar = dynamic_cast<RHRegisterAvatarViewController*>(step.get())) avatar->setUser(user);
            nav->pushViewController(step, true);
        },
        [weak](const Error& error) {
            RH_LOG(Info) << "sign-up failed: " << error.code();
            if (auto screen = weak.lock()) screen->setRequestRunning(false);
        });
    // Fills the request from theUser, so it must come after the setters above and before the
    // queueing.
    registerUser(*request, theUser);
    RHClient::sharedClient()->enqueueRequest(request);
}

}  // namespace rh
