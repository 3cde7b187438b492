/*
 * Turns the composer's state (recipients, subject, body, attachments) into two outputs: text lines
 * for the sheet and a MIME message for a file. Each setter stores its value and redraws the sheet
 * if one is loaded. Sending and draft saving both build the message afresh, write it to a channel
 * of the device outbox and end in finish(), which records the result and tells the delegate. The
 * recorded result then decides whether later taps still act.
 */
#include "platform/ui/MailComposeViewController.h"

#include <ostream>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/base/Date.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/TimeFormat.h"
#include "platform/base/Uuid.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/ui/ComposeSheetView.h"
#include "platform/ui/Dialogs.h"

namespace rh {

namespace mail_compose_detail {

// A header value on one line: line breaks and other control characters become spaces.
std::string oneLine(std::string_view text) {
    // The cast to unsigned matters: where char is signed, UTF-8 bytes from 0x80 up would be
    // negative, pass the < 0x20 test and become spaces. Each control byte gives one space, so
    // "a\r\nb" becomes "a", two spaces, "b".
    std::string out;
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7f ? ' ' : c);
    return out;
}

bool isPlainAscii(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x7f) return false;
    return true;
}

// A header text: as it is when plain ASCII, else an RFC 2047 encoded word.
std::string headerText(std::string_view text) {
    // Control characters go first, so a line break in a plain ASCII text can't start a new header.
    // "Zoë" is not ASCII and gives "=?UTF-8?B?Wm/Dqw==?=".
    std::string line = oneLine(text);
    if (isPlainAscii(line)) return line;
    return "=?UTF-8?B?" + base64Encode(line) + "?=";
}

// A file name fit for a quoted parameter.
std::string quotedName(std::string_view name) {
    std::string out;
    // A quote or backslash would end or alter the quoted parameter, so each becomes an underscore:
    // a"b.txt turns into a_b.txt. An empty name falls back to "attachment".
    for (char c : oneLine(name)) out.push_back(c == '"' || c == '\\' ? '_' : c);
    return out.empty() ? "attachment" : out;
}

std::string base64Lines(std::span<const uint8_t> data) {
    const std::string all = base64Encode(data);
    std::string out;
    // Room for the text, two bytes per full line and two for a last partial line. 100 bytes encode
    // to 136 characters: 136 + 2 + 2 = 140, exactly one line of 76 and one of 60 with their line
    // ends.
    out.reserve(all.size() + all.size() / 76 * 2 + 2);
    for (size_t i = 0; i < all.size(); i += 76) {
        // append stops at the end of the string, so the last line may be shorter. Empty data skips
        // the loop and gives an empty string.
        out.append(all, i, 76);
        out.append("\r\n");
    }
    return out;
}

std::string joined(const std::vector<std::string>& list) {
    std::string out;
    for (const auto& item : list) {
        if (!out.empty()) out += ", ";
        out += oneLine(item);
    }
    return out;
}

}  // namespace mail_compose_detail

bool MailComposeViewController::canSendMail() {
    // Reads the same setting that mimeMessage() puts in the From header.
    return !AppConfiguration::shared().string("mailAccount").empty();
}

void MailComposeViewController::setSubject(std::string subject) {
    RH_DCHECK_MAIN_THREAD();
    subject_ = std::move(subject);
    refreshSheet();
}

void MailComposeViewController::setToRecipients(std::vector<std::string> recipients) {
    RH_DCHECK_MAIN_THREAD();
    to_ = std::move(recipients);
    refreshSheet();
}

void MailComposeViewController::setMessageBody(std::string body, bool isHTML) {
    RH_DCHECK_MAIN_THREAD();
    body_ = std::move(body);
    html_ = isHTML;
    refreshSheet();
}

void MailComposeViewController::addAttachmentData(Bytes data, std::string mimeType, std::string fileName) {
    RH_DCHECK_MAIN_THREAD();
    attachments_.push_back({std::move(data), std::move(mimeType), std::move(fileName)});
    refreshSheet();
}

std::string MailComposeViewController::mimeMessage() const {
    using namespace mail_compose_detail;
    // A new identifier per call, so two calls on the same state give different text. Base64 has no
    // hyphen, so encoded content can't contain a delimiter line.
    const std::string boundary = "reelhop-" + makeUuid();
    std::string m;
    m += "From: " + oneLine(AppConfiguration::shared().string("mailAccount")) + "\r\n";
    m += "To: " + joined(to_) + "\r\n";
    m += "Subject: " + headerText(subject_) + "\r\n";
    m += "Date: " + formatUtc(Date::now(), "EEE, dd MMM yyyy HH:mm:ss '+0000'") + "\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n\r\n";
    // Every delimiter must start a line. base64Lines ends its output with a line break, and for an
    // empty part the blank line after the headers does that job.
    m += "--" + boundary + "\r\n";
    m += std::string("Content-Type: ") + (html_ ? "text/html" : "text/plain") + "; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n\r\n";
    m += base64Lines(std::span(reinterpret_cast<const uint8_t*>(body_.data()), body_.size()));
    for (const auto& a : attachments_) {
        const std::string name = quotedName(a.fileName);
        m += "--" + boundary + "\r\n";
        m += "Content-Type: " + oneLine(a.mimeType.empty() ? "application/octet-stream" : a.mimeType) + "; name=\"" +
             name + "\"\r\n";
        m += "Content-Disposition: attachment; filename=\"" + name + "\"\r\n";
        m += "Content-Transfer-Encoding: base64\r\n\r\n";
        m += base64Lines(a.data);
    }
    m += "--" + boundary + "--\r\n";
    return m;
}

void MailComposeViewController::send() {
    RH_DCHECK_MAIN_THREAD();
    // A Failed result passes this check, so a second tap tries the write again.
    if (isFinal()) return;
    auto written = DeviceOutbox::writeItem(kOutboxChannel, ".eml", mimeMessage());
    if (!written.ok()) {
        RH_LOG(Warning) << "mail: " << written.error().debugDescription();
        finish(MailComposeResult::Failed, written.error());
        return;
    }
    finish(MailComposeResult::Sent, std::nullopt);
}

void MailComposeViewController::cancel() {
    RH_DCHECK_MAIN_THREAD();
    if (isFinal()) return;
    auto sheet = std::make_shared<ActionSheet>();
    sheet->addButtonWithTitle("Delete Draft");
    sheet->addButtonWithTitle("Save Draft");
    sheet->setDestructiveButtonIndex(0);
    sheet->setCancelButtonTitle("Cancel");
    // The composer holds the sheet through draftSheet_ and the sheet holds the handler; a strong
    // capture here would close an ownership cycle.
    std::weak_ptr<MailComposeViewController> weak =
        std::static_pointer_cast<MailComposeViewController>(shared());
    sheet->handler = [weak](ActionSheet&, size_t index, const std::string&) {
        auto self = weak.lock();
        if (!self) return;
        self->draftSheet_.reset();
        // Indexes follow the order in which the buttons were added above, so reordering them means
        // changing these tests too. Any other index leaves the result untouched.
        if (index == 0) {
            self->finish(MailComposeResult::Cancelled, std::nullopt);
        } else if (index == 1) {
            auto saved = DeviceOutbox::writeItem(kDraftsChannel, ".eml", self->mimeMessage());
            if (saved.ok()) self->finish(MailComposeResult::Saved, std::nullopt);
            else self->finish(MailComposeResult::Failed, saved.error());
        }
    };
    draftSheet_ = sheet;
    if (auto v = view(); v && v->window()) sheet->showInView(*v);
}

void MailComposeViewController::finish(MailComposeResult result, std::optional<Error> error) {
    // Stored before the delegate is called, so result() is already current inside the callback.
    // The strong reference below keeps the composer alive if the delegate lets go of it there.
    result_ = result;
    auto self = std::static_pointer_cast<MailComposeViewController>(shared());
    if (auto delegate = delegate_.lock()) delegate->mailComposeControllerDidFinishWithResult(*self, result, error);
}

void MailComposeViewController::loadView() {
    sheet_ = ComposeSheetView::makeFor(std::static_pointer_cast<MailComposeViewController>(shared()), "New Message");
    setView(sheet_);
    // Values set before the view was loaded found no sheet to update; this call brings them in.
    refreshSheet();
}

void MailComposeViewController::refreshSheet() {
    if (!sheet_) return;
    std::vector<std::string> lines{"To: " + mail_compose_detail::joined(to_),
                                   "Subject: " + mail_compose_detail::oneLine(subject_)};
    lines.push_back(html_ ? "(HTML) " + mail_compose_detail::oneLine(body_) : mail_compose_detail::oneLine(body_));
    for (const auto& a : attachments_)
        lines.push_back("Attachment: " + mail_compose_detail::oneLine(a.fileName) + " (" + std::to_string(a.data.size()) +
                        " bytes)");
    sheet_->setLines(lines);
}

void MailComposeViewController::describe(std::ostream& out) const {
    out << "MailComposeViewController subject=\"" << subject_ << "\" attachments=" << attachments_.size();
}

}  // namespace rh
