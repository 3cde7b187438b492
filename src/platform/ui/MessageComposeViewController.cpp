/*
 * Collects a text message's body, recipients and attachments, mirrors them in the sheet, and ends
 * once with a result. Each setter redraws the sheet if it is loaded. Sending writes the attachment
 * files and then the message description into a new outbox folder; sending and cancelling both end
 * in finish, which records the result and tells the delegate. Once a result is set, further sends
 * and cancels do nothing.
 */
#include "platform/ui/MessageComposeViewController.h"

#include <ostream>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/ComposeSheetView.h"

namespace rh {

namespace message_compose_detail {
// The last path component only, never empty, never "." or "..": attachment names come from callers.
std::string safeFileName(std::string_view name, size_t index) {
    std::string out;
    // The cast matters where char is signed: bytes of 0x80 and up, as in UTF-8 text, would
    // otherwise be negative and turn into '_'.
    for (char c : FileManager::lastPathComponent(name)) out.push_back(static_cast<unsigned char>(c) < 0x20 ? '_' : c);
    // "message.json" is reserved for the description that send writes into the same folder. A name
    // of ".." at index 2 becomes "attachment-2".
    if (out.empty() || out == "." || out == ".." || out == "message.json") out = "attachment-" + std::to_string(index);
    return out;
}
}  // namespace message_compose_detail

bool MessageComposeViewController::canSendText() { return AppConfiguration::shared().value("smsCapable").boolValue(); }

void MessageComposeViewController::setBody(std::string body) {
    RH_DCHECK_MAIN_THREAD();
    body_ = std::move(body);
    refreshSheet();
}

void MessageComposeViewController::setRecipients(std::vector<std::string> recipients) {
    RH_DCHECK_MAIN_THREAD();
    recipients_ = std::move(recipients);
    refreshSheet();
}

bool MessageComposeViewController::addAttachmentData(Bytes data, std::string typeIdentifier, std::string fileName) {
    RH_DCHECK_MAIN_THREAD();
    if (fileName.empty()) return false;
    attachments_.push_back({std::move(data), std::move(typeIdentifier), std::move(fileName)});
    refreshSheet();
    return true;
}

void MessageComposeViewController::send() {
    RH_DCHECK_MAIN_THREAD();
    if (result_) return;
    auto folder = DeviceOutbox::makeItemFolder(kOutboxChannel);
    // A failed folder is carried as the status, which guards each later use of folder.value().
    Status status = folder.ok() ? Status() : Status(folder.error());
    Value message{{"body", body_}};
    Value recipients = Value::array();
    for (const auto& r : recipients_) recipients.push_back(r);
    message.set("recipients", recipients);
    Value files = Value::array();
    // Stops at the first attachment that can't be written.
    for (size_t i = 0; status.ok() && i < attachments_.size(); ++i) {
        const auto& a = attachments_[i];
        const std::string name = message_compose_detail::safeFileName(a.fileName, i);
        status = FileManager::writeFileAtomically(FileManager::joinPath(folder.value(), name), a.data);
        // Lists the cleaned name, the one the file has in the folder, not the caller's.
        files.push_back(Value{{"fileName", name}, {"type", a.typeIdentifier}, {"size", int64_t(a.data.size())}});
    }
    message.set("attachments", files);
    // Written last, so a folder with message.json in it has had its attachments written before.
    if (status.ok())
        status = FileManager::writeFileAtomically(FileManager::joinPath(folder.value(), "message.json"), message.toJson());
    if (!status.ok()) {
        RH_LOG(Warning) << "messages: " << status.error().debugDescription();
        // Failed is a final result too: a second send on this controller returns at the top.
        finish(MessageComposeResult::Failed);
        return;
    }
    finish(MessageComposeResult::Sent);
}

void MessageComposeViewController::cancel() {
    RH_DCHECK_MAIN_THREAD();
    if (!result_) finish(MessageComposeResult::Cancelled);
}

void MessageComposeViewController::finish(MessageComposeResult result) {
    // Set before the delegate is told, so a send or cancel from inside the callback is ignored.
    result_ = result;
    // Keeps the controller alive through the callback, where the delegate may let go of it.
    auto self = std::static_pointer_cast<MessageComposeViewController>(shared());
    if (auto delegate = delegate_.lock()) delegate->messageComposeViewControllerDidFinishWithResult(*self, result);
}

void MessageComposeViewController::loadView() {
    sheet_ = ComposeSheetView::makeFor(std::static_pointer_cast<MessageComposeViewController>(shared()), "New Message");
    setView(sheet_);
    refreshSheet();
}

void MessageComposeViewController::refreshSheet() {
    // The setters may run before the view is loaded; loadView calls this again to fill the new
    // sheet.
    if (!sheet_) return;
    std::string to;
    // The separator goes in only once there is text before it: "a" and "b" give "a, b".
    for (const auto& r : recipients_) to += (to.empty() ? "" : ", ") + r;
    std::vector<std::string> lines{"To: " + to, body_};
    for (const auto& a : attachments_)
        lines.push_back("Attachment: " + a.fileName + " (" + std::to_string(a.data.size()) + " bytes)");
    sheet_->setLines(lines);
}

void MessageComposeViewController::describe(std::ostream& out) const {
    out << "MessageComposeViewController attachments=" << attachments_.size();
}

}  // namespace rh
