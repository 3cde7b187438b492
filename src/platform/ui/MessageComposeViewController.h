// MessageComposeViewController: the system's text-message composer. Text can be sent while the
// device is a phone (the setting "smsCapable" of the app configuration). The sheet shows the body
// and the attachments under "Cancel" and "Send": Cancel finishes with Cancelled (0); Send writes the
// message (a folder with "message.json" and the attachment files) into the outbox channel
// "messages" and finishes with Sent (1), or with Failed (2) when the outbox cannot be written. The
// delegate hears the result once and closes the sheet. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/ui/ViewController.h"

namespace rh {

class ComposeSheetView;

enum class MessageComposeResult : int { Cancelled = 0, Sent = 1, Failed = 2 };

class MessageComposeViewController;

class MessageComposeViewControllerDelegate {
public:
    virtual ~MessageComposeViewControllerDelegate() = default;
    virtual void messageComposeViewControllerDidFinishWithResult(MessageComposeViewController& controller,
                                                                 MessageComposeResult result) = 0;
};

struct MessageAttachment {
    Bytes data;
    std::string typeIdentifier;  // "video/mp4", "image/png"
    std::string fileName;
};

class MessageComposeViewController : public ViewController {
public:
    static constexpr const char* kOutboxChannel = "messages";

    static bool canSendText();

    void setMessageComposeDelegate(std::weak_ptr<MessageComposeViewControllerDelegate> d) { delegate_ = std::move(d); }
    void setBody(std::string body);
    const std::string& body() const { return body_; }
    void setRecipients(std::vector<std::string> recipients);
    const std::vector<std::string>& recipients() const { return recipients_; }
    // False (and nothing added) for an empty file name.
    bool addAttachmentData(Bytes data, std::string typeIdentifier, std::string fileName);
    const std::vector<MessageAttachment>& attachments() const { return attachments_; }

    void send();
    void cancel();
    std::optional<MessageComposeResult> result() const { return result_; }

    void loadView() override;
    void describe(std::ostream& out) const override;

private:
    void refreshSheet();
    void finish(MessageComposeResult result);
    std::weak_ptr<MessageComposeViewControllerDelegate> delegate_;
    std::string body_;
    std::vector<std::string> recipients_;
    std::vector<MessageAttachment> attachments_;
    std::optional<MessageComposeResult> result_;
    std::shared_ptr<ComposeSheetView> sheet_;
};

}  // namespace rh
