// The settings screen's outreach rows: invitations, following the service's own accounts, rating,
// the feedback mail and the merchandise page.
#include "accounts/AccountsSeams.h"
#include "accounts/RHFindFriendsViewController.h"
#include "accounts/RHSettingsTableViewController.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/kits/SharingKit.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "shell/RHRateThisAppUIHelper.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace settings_outreach {

std::string outreachText(std::string_view key) { return Bundle::main().localizedString(key); }
std::string setting(std::string_view key) { return AppConfiguration::shared().string(key); }

// Replaces from left to right and resumes behind the inserted text, so a replacement that contains
// the token is not expanded again: in "a%@b" with "%@%@" the match is at 1, the search goes on at
// 5 and ends. `from` must not be empty, since an empty token matches at every position.
void replaceAll(std::string& text, std::string_view from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void toast(ViewController& screen, std::string_view key) { Toast::makeToast(*screen.view(), outreachText(key)); }

void plainAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertView>(title, message);
    alert->addButton(outreachText("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
}

}  // namespace settings_outreach

using namespace settings_outreach;

// Without an installed invitation service the tap only leaves a warning in the log; the user sees
// nothing.
void RHSettingsTableViewController::invite() {
    if (auto invitations = AccountsSeams::invitations()) invitations->showInviteSheet(*this);
    else RH_LOG(Warning) << "settings: no invitations installed";
}

void RHSettingsTableViewController::appInviteDialogDidFailWithError(const Error& error) { showAppInviteFailure(error); }

void RHSettingsTableViewController::followFacebook() {
    auto& app = Application::shared();
    // The page id addresses the app's own scheme. When nothing can open it, the configured web
    // address is opened instead, so this row needs no "not installed" message.
    const std::string profile = "fb://profile/" + setting("facebookPageId");
    if (app.canOpenURL(profile)) app.openURL(profile);
    else app.openURL(setting("facebookPageURL"));
}

void RHSettingsTableViewController::followInstagram() {
    auto& app = Application::shared();
    const std::string url = "instagram://user?username=" + setting("instagramOfficialAccount");
    if (app.canOpenURL(url)) app.openURL(url);
    else toast(*this, "instagram is not installed");
}

void RHSettingsTableViewController::followQQ() {
    auto& app = Application::shared();
    // The group number and key go into the query exactly as configured, with no escaping here, so
    // the settings must hold text that is already fit for a URL.
    const std::string url = "mqqapi://card/show_pslcard?src_type=internal&version=1&uin=" + setting("qqGroupNumber") +
                            "&key=" + setting("qqGroupKey") + "&card_type=group&source=external";
    if (app.canOpenURL(url)) app.openURL(url);
    else toast(*this, "QQ is not installed");
}

// The link used here only launches the app and names no account, so the alert first tells the user
// which account to search for, and the launch waits for OK.
void RHSettingsTableViewController::followWeixin() {
    auto& app = Application::shared();
    if (!app.canOpenURL("wechat://")) {
        toast(*this, "WeChat is not installed");
        return;
    }
    std::string message = outreachText("WeChat will be launched. Please search and add %@ to your friends list.");
    replaceAll(message, "%@", setting("wechatAccount"));
    auto alert = std::make_shared<AlertView>(outreachText("Open WeChat"), message);
    alert->addButton(outreachText("Cancel"), {}, AlertButtonRole::Cancel);
    alert->addButton(outreachText("OK"), [] { Application::shared().openURL("wechat://"); });
    alert->show();
}

void RHSettingsTableViewController::followTwitter() {
    followOnNetwork(int64_t(RHSocialMediaType::Twitter), "twitterScreenName", "Twitter auth FAILURE for follow");
}

void RHSettingsTableViewController::followWeibo() {
    followOnNetwork(int64_t(RHSocialMediaType::SinaWeibo), "weiboAccountName", "Weibo auth FAILURE for follow");
}

// Authorises the linked account, then asks the sharing kit to follow `screenNameSetting`'s value.
// That argument is a settings key, not the name itself. The progress view covers the authorisation
// only; the follow request that comes after it reports through a toast.
void RHSettingsTableViewController::followOnNetwork(int64_t type, const char* screenNameSetting, const char* failureLog) {
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    auto account = RHUserBasic::currentUser()->socialMedia(type);
    auto weak = weakSelf();
    const std::string screenName = setting(screenNameSetting);
    // The account is looked up by the app's own type number, while the kit is called with its own
    // platform number, so the two must not be swapped.
    const int platform = RHUserSocialMedia::sharingKitTypeWithType(type);
    std::string log = failureLog;
    // Meant for the main queue, as it touches views. It holds the progress view strongly and the
    // screen weakly: the progress view is taken down on success and failure alike, even if the
    // screen has gone.
    auto answered = [weak, hud, platform, screenName, log](bool success) {
        hud->hide(true);
        if (!success) {
            RH_LOG(Error) << log;
            auto alert = std::make_shared<AlertView>(outreachText("Authentication"), outreachText("failed to authenticate"));
            alert->addButton(outreachText("OK"), {}, AlertButtonRole::Cancel);
            alert->show();
            return;
        }
        SharingKit::shared().followFriend(platform, screenName, [weak](SharingState state, std::optional<Error>) {
            // The kit answers on its own thread.
            RunLoop::main().post([weak, state] {
                // Locked here and not on the kit's thread, so that this reference to the screen is
                // taken and released on the main queue. A screen that has gone gets no toast.
                auto self = weak.lock();
                if (!self) return;
                // Every state other than Success, a cancelled one included, reads as a failed
                // follow.
                toast(*self, state == SharingState::Success ? "Follow succeeds" : "Follow fails");
            });
        });
    };
    // No linked account of this type takes the same path as a refused authorisation, called
    // directly because this already runs on the main thread.
    if (!account) {
        answered(false);
        return;
    }
    // The account answers on the kit's thread: the rest runs on the main queue.
    account->auth([answered](bool success) { RunLoop::main().post([answered, success] { answered(success); }); });
}

void RHSettingsTableViewController::rateApp() { RHRateThisAppUIHelper::presentUI(); }

void RHSettingsTableViewController::getTshirt() { Application::shared().openURL(setting("merchandiseURL")); }

// Fills the markers of the mail template in a copy and returns it. The passes run one after
// another over the whole text, so a later pass also sees what an earlier one inserted. The handle
// goes in last: one that happens to contain "<#Locale#>" stays as written.
std::string RHSettingsTableViewController::feedbackBody(std::string body) {
    auto session = RHUserBasic::currentUser();
    replaceAll(body, "<#DeviceType#>", devicePlatform());
    replaceAll(body, "<#Version#>", appVersion() + ", " + appBuild());
    replaceAll(body, "<#iOS#>", Device::systemVersion());
    // Locale and user id share one marker, for example "en_US/42".
    replaceAll(body, "<#Locale#>", Device::localeIdentifier() + "/" + session->userId());
    replaceAll(body, "<#Username#>", session->handle());
    return body;
}

void RHSettingsTableViewController::feedBack() {
    if (!MailComposeViewController::canSendMail()) {
        plainAlert(outreachText("mail account not configured"), outreachText("You can set up your email account in iOS Settings."));
        return;
    }
    auto mail = std::make_shared<MailComposeViewController>();
    // The composer's outcome comes back to mailComposeControllerDidFinishWithResult, which is also
    // what dismisses it.
    mail->setMailComposeDelegate(std::dynamic_pointer_cast<MailComposeViewControllerDelegate>(shared()));
    mail->setModalPresentationStyle(ModalPresentationStyle::PageSheet);
    std::string subject = outreachText("<reelhop> v%@ feedback");
    // With version 2.0, "v%@ feedback" becomes "v2.0 feedback".
    replaceAll(subject, "%@", appVersion());
    mail->setSubject(subject);
    mail->setToRecipients({outreachText(setting("supportEmail"))});
    // Stays empty when the template is missing or cannot be read; the composer opens all the same,
    // as plain text.
    std::string body;
    if (auto path = Bundle::main().pathForResource("email_template", "et"))
        if (auto read = FileManager::readTextFile(*path)) body = feedbackBody(*read);
    mail->setMessageBody(body, false);
    // Presented from the containing controller when there is one, otherwise from this screen.
    ViewController* presenter = parentViewController() ? parentViewController() : this;
    presenter->presentViewController(mail, true);
}

void RHSettingsTableViewController::mailComposeControllerDidFinishWithResult(MailComposeViewController& controller,
                                                                            MailComposeResult result,
                                                                            std::optional<Error>) {
    // A failed send shows the alert and leaves the composer up; any other result dismisses it.
    if (result == MailComposeResult::Failed) {
        plainAlert(outreachText("Failed to send"), "");
        return;
    }
    controller.dismissViewControllerAnimated(true);
}

}  // namespace rh
