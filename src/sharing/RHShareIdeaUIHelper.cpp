#include "sharing/RHShareIdeaUIHelper.h"

#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Dialogs.h"
#include "store/RHUserBasic.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace share_idea_detail {

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

void showOneButtonAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertView>(title, message);
    alert->addButton(Bundle::main().localizedString("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
}

}  // namespace share_idea_detail

std::shared_ptr<RHShareIdeaUIHelper> RHShareIdeaUIHelper::sharedInstance() {
    RH_DCHECK_MAIN_THREAD();
    static const auto instance = std::make_shared<RHShareIdeaUIHelper>();
    return instance;
}

std::string RHShareIdeaUIHelper::bodyFromTemplate(std::string text) {
    using share_idea_detail::replaceAll;
    replaceAll(text, "<#DeviceType#>", deviceString());
    // The template labels this place "App version" (and the system's own place "System version"),
    // as the settings screen's mail fills them: the app's version, as in the subject.
    replaceAll(text, "<#Version#>", appVersion());
    replaceAll(text, "<#Locale#>", Device::localeIdentifier());
    // The template is shared with the settings screen's mail, which fills these two as well.
    replaceAll(text, "<#iOS#>", Device::systemVersion());
    replaceAll(text, "<#Username#>", RHUserBasic::currentUser()->handle());
    return text;
}

void RHShareIdeaUIHelper::presentUIFrom(ViewController& screen, std::function<void()> complete) {
    RH_DCHECK_MAIN_THREAD();
    completeBlock_ = std::move(complete);
    const Bundle& bundle = Bundle::main();
    if (!MailComposeViewController::canSendMail()) {
        share_idea_detail::showOneButtonAlert(bundle.localizedString("mail account not configured"),
                                              bundle.localizedString("You can set up your email account in iOS Settings."));
        return;
    }
    auto mail = std::make_shared<MailComposeViewController>();
    mail->setMailComposeDelegate(sharedInstance());
    mail->setModalPresentationStyle(ModalPresentationStyle::PageSheet);
    std::string subject = bundle.localizedString("<reelhop> v%@ feedback");
    share_idea_detail::replaceAll(subject, "%@", appVersion());
    mail->setSubject(subject);
    mail->setToRecipients({bundle.localizedString(AppConfiguration::shared().string(kSupportEmailSetting))});
    std::string body;
    if (auto path = bundle.pathForResource(kTemplateName, kTemplateType))
        if (auto text = FileManager::readTextFile(*path)) body = bodyFromTemplate(*text);
    mail->setMessageBody(body, false);
    composer_ = mail;
    screen.presentViewController(mail, true);
}

void RHShareIdeaUIHelper::mailComposeControllerDidFinishWithResult(MailComposeViewController&, MailComposeResult result,
                                                                   std::optional<Error>) {
    RH_DCHECK_MAIN_THREAD();
    if (result == MailComposeResult::Failed) {
        share_idea_detail::showOneButtonAlert(Bundle::main().localizedString("Failed to send"), "");
        return;
    }
    if (completeBlock_) completeBlock_();
}

}  // namespace rh
