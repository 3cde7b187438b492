// RHShareIdeaUIHelper: the feedback mail. presentUIFrom opens the mail composer as a page sheet from a
// screen, addressed to the setting "supportEmail", with the subject "<reelhop> v%@ feedback" (the
// app's short version) and a plain-text body made from the resource "email_template.et", whose
// "<#DeviceType#>", "<#Version#>" and "<#Locale#>" become the device's model name, the system
// version and the locale identifier (a missing template gives an empty body). Without a mail
// account it only shows "mail account not configured".
//
// The shared instance is the composer's delegate: cancelled, saved and sent run the completion
// given last (which is expected to close the composer); a failed send shows "Failed to send" and
// leaves the composer open without running the completion. The helper never closes the composer.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/MailComposeViewController.h"

namespace rh {

class ViewController;

class RHShareIdeaUIHelper : public MailComposeViewControllerDelegate,
                            public std::enable_shared_from_this<RHShareIdeaUIHelper> {
public:
    static constexpr const char* kTemplateName = "email_template";
    static constexpr const char* kTemplateType = "et";
    static constexpr const char* kSupportEmailSetting = "supportEmail";

    static std::shared_ptr<RHShareIdeaUIHelper> sharedInstance();

    void presentUIFrom(ViewController& screen, std::function<void()> complete);
    void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller, MailComposeResult result,
                                                  std::optional<Error> error) override;

    // The body made from a template text (every placeholder replaced).
    static std::string bodyFromTemplate(std::string text);
    // The composer opened last (nullptr before).
    std::shared_ptr<MailComposeViewController> composer() const { return composer_.lock(); }

private:
    std::function<void()> completeBlock_;
    std::weak_ptr<MailComposeViewController> composer_;
};

}  // namespace rh
