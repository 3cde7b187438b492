// MailComposeViewController: the system's mail composer. Mail can be sent while the device has a
// mail account (the setting "mailAccount" of the app configuration, the sender's address; a test
// sets it there). The sheet shows the recipients, the subject, the body and the attachments under a
// bar with "Cancel" and "Send":
//   - Send writes the message as an ".eml" file (MIME, UTF-8, attachments in Base64) into the
//     outbox channel "mail" and finishes with Sent (2); an outbox that cannot be written finishes
//     with Failed (3) and the error;
//   - Cancel offers "Delete Draft" (Cancelled, 0) and "Save Draft" (the ".eml" into the channel
//     "mail-drafts", Saved, 1) and a "Cancel" that returns to the sheet.
// The delegate hears the result and closes the sheet itself (the composer never dismisses itself).
// Cancelled, saved and sent are final: the sheet takes no further taps. A failure is not: the sheet
// stays usable, so the user can send again or cancel. Header fields never carry a line break that a caller put in a value. Main
// thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/ui/ViewController.h"

namespace rh {

class ComposeSheetView;
class ActionSheet;

enum class MailComposeResult : int { Cancelled = 0, Saved = 1, Sent = 2, Failed = 3 };

class MailComposeViewController;

class MailComposeViewControllerDelegate {
public:
    virtual ~MailComposeViewControllerDelegate() = default;
    virtual void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller,
                                                          MailComposeResult result, std::optional<Error> error) = 0;
};

struct MailAttachment {
    Bytes data;
    std::string mimeType;
    std::string fileName;
};

class MailComposeViewController : public ViewController {
public:
    static constexpr const char* kOutboxChannel = "mail";
    static constexpr const char* kDraftsChannel = "mail-drafts";

    static bool canSendMail();

    void setMailComposeDelegate(std::weak_ptr<MailComposeViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }
    void setSubject(std::string subject);
    const std::string& subject() const { return subject_; }
    void setToRecipients(std::vector<std::string> recipients);
    const std::vector<std::string>& toRecipients() const { return to_; }
    void setMessageBody(std::string body, bool isHTML);
    const std::string& messageBody() const { return body_; }
    bool isBodyHTML() const { return html_; }
    void addAttachmentData(Bytes data, std::string mimeType, std::string fileName);
    const std::vector<MailAttachment>& attachments() const { return attachments_; }

    // The buttons' actions (the sheet's taps land here).
    void send();
    void cancel();
    // The message as it would be written (the sender is the mail account).
    std::string mimeMessage() const;
    // The result given to the delegate, once finished.
    std::optional<MailComposeResult> result() const { return result_; }

    void loadView() override;
    void describe(std::ostream& out) const override;

private:
    bool isFinal() const { return result_ && *result_ != MailComposeResult::Failed; }
    void refreshSheet();
    void finish(MailComposeResult result, std::optional<Error> error);
    std::weak_ptr<MailComposeViewControllerDelegate> delegate_;
    std::string subject_, body_;
    bool html_ = false;
    std::vector<std::string> to_;
    std::vector<MailAttachment> attachments_;
    std::optional<MailComposeResult> result_;
    std::shared_ptr<ComposeSheetView> sheet_;
    std::shared_ptr<ActionSheet> draftSheet_;
};

}  // namespace rh
