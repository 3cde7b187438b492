// The targets that go through the device's own facilities with the plain watermarked copy: mail,
// text message with the video and WhatsApp's open-in menu.
#include <filesystem>

#include "media/RHSaveWatermarkProcess.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/ViewController.h"
#include "platform/web/Dom.h"
#include "sharing/RHShareUtil.h"
#include "store/Klippet.h"

namespace rh {

namespace share_mail {

// Gives the attachment its file name without the folders: "/tmp/a/clip.mp4" becomes "clip.mp4".
std::string lastComponent(const std::string& path) { return std::filesystem::path(path).filename().string(); }

}  // namespace share_mail

void RHShareUtil::makeSocialCopy(const std::shared_ptr<View>& attach, std::function<void(std::string path)> then) {
    makeSocialCopyOfType(kSocialCopyType, attach, std::move(then));
}

// Exports the watermarked copy with the current crop, angle and full-size flag, then hands its
// path to the callback on the main loop. The callback does not run when there is no klippet or
// this object is gone by then.
void RHShareUtil::makeSocialCopyOfType(uint32_t socialType, const std::shared_ptr<View>& attach,
                                       std::function<void(std::string path)> then) {
    if (!klippet) return;
    auto process = RHSaveWatermarkProcess::make();
    process->setAttachView(attach);
    // The export is given the social type and not this path, so both must use the same type for
    // the callback to receive the file that was written.
    const std::string path = klippet->movieURLFullPathForSocial(socialType).value_or("");
    // The copy goes to the temporary folder, which a fresh home may not have yet.
    std::error_code ec;
    // The error_code form keeps a failure from throwing; the export is started either way. An
    // empty path has no folder to make and is skipped.
    if (!path.empty()) std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    // The completion comes on the export's thread, only for a written copy.
    process->saveWatermarkVideo(*klippet, Point{cropAt.x, cropAt.y}, fullSizeInSquare, rotateAngle, socialType,
                                false, [weak, path, then = std::move(then)] {
                                    RunLoop::main().post([weak, path, then] {
                                        if (weak.lock()) then(path);
                                    });
                                });
}

// ---- Mail ----

void RHShareUtil::shareOnEmail() {
    // Asked before the copy is made, so a device without a mail account does not go through an
    // export for nothing.
    if (!MailComposeViewController::canSendMail()) {
        toast(text("mail account not configured"));
        return;
    }
    displayMailComposerSheet();
}

void RHShareUtil::displayMailComposerSheet() {
    auto presenter = vc.lock();
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    makeSocialCopy(presenter ? presenter->view() : nullptr, [weak](std::string path) {
        auto self = weak.lock();
        // The screen is looked up again because it may have closed during the export; in that case
        // no composer is made.
        auto presenter = self ? self->vc.lock() : nullptr;
        if (!presenter) return;
        auto composer = ViewController::make<MailComposeViewController>();
        composer->setMailComposeDelegate(self);
        composer->setSubject(self->shareTitle);
        auto bytes = FileManager::readFile(path);
        // An unreadable copy does not stop the mail: the composer opens with subject and text but
        // no attachment, and the log tells why.
        if (bytes.ok()) {
            composer->addAttachmentData(std::move(*bytes), "video/mp4", share_mail::lastComponent(path));
        } else {
            RH_LOG(Error) << "share: the mail's copy " << path << " could not be read";
        }
        // The body is HTML: the filled-in values (a name, the links) must stay text.
        composer->setMessageBody(escapeHtml(self->shareContent, true), true);
        // Remembered so that the finish callback can tell this composer from another one.
        self->mailComposer_ = composer;
        presenter->presentViewController(composer, false);
    });
}

void RHShareUtil::mailComposeControllerDidFinishWithResult(MailComposeViewController& controller,
                                                           MailComposeResult result, std::optional<Error>) {
    // Only a sent or failed mail is announced; any other result closes the composer silently.
    if (result == MailComposeResult::Sent) toast(text("Mail sent"));
    else if (result == MailComposeResult::Failed) toast(text("Failed to send the mail."));
    // The composer is dismissed before the reference is dropped, as that may be the last one held
    // here. The comparison keeps a newer composer from being released by the end of an older one.
    dismissComposer(controller);
    if (mailComposer_.get() == &controller) mailComposer_.reset();
}

// ---- Text message with the video ----

void RHShareUtil::shareOnSMSFile() {
    // Makes the copy first and opens the message from its callback, so the attachment is already
    // written when the composer asks for it.
    auto presenter = vc.lock();
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    makeSocialCopy(presenter ? presenter->view() : nullptr, [weak](std::string path) {
        if (auto self = weak.lock()) self->shareOnSMSWithAttachment(true, path, std::string("video/mp4"));
    });
}

// ---- WhatsApp file ----

void RHShareUtil::shareOnWhatsappWithSharingKitHandler(ResultHandler) {
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    // The stored view serves as the attach view here, where mail and text message use the view of
    // the stored screen.
    makeSocialCopy(view.lock(), [weak](std::string path) {
        auto self = weak.lock();
        if (!self) return;
        // Held in a member because the menu stays open after this callback returns and the
        // controller has to live that long.
        self->docController = DocumentInteractionController::interactionControllerWithURL(path);
        self->docController->setUTI(kWhatsappVideoUTI);
        self->docController->setDelegate(self);
        auto v = self->view.lock();
        // A view that closed during the export leaves no place to show the menu, so the step ends
        // quietly.
        if (!v) return;
        // Nothing reports the outcome: the user picks the app (or nothing) in the menu.
        self->docController->presentOpenInMenuFromRect(Rect{}, *v, true);
    });
}

ViewController* RHShareUtil::documentInteractionControllerViewControllerForPreview(DocumentInteractionController&) {
    // Returns a plain pointer without ownership: the screen is kept alive by whoever shows it, and
    // the result is null once it is gone.
    return vc.lock().get();
}

View* RHShareUtil::documentInteractionControllerViewForPreview(DocumentInteractionController&) {
    return view.lock().get();
}

// Uses the whole frame of the stored view, or an empty rectangle when that view no longer exists.
Rect RHShareUtil::documentInteractionControllerRectForPreview(DocumentInteractionController&) {
    auto v = view.lock();
    return v ? v->frame() : Rect{};
}

}  // namespace rh
