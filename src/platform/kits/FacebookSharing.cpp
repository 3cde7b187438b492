/*
 * Carries out shares, app invitations and Messenger hand-offs by writing them to the device
 * outbox, or by playing a scripted outcome. Both dialogs follow one path: record the call, settle
 * the outcome on the calling thread (the script first, else unscriptedOutcome, which may write
 * files), then post a single delegate call to the main queue. The script is one process-wide value
 * that both dialogs share, and it stays in force until it is replaced. The Messenger sharer
 * ignores it and answers its caller directly.
 */
#include "platform/kits/FacebookSharing.h"

#include <mutex>

#include "platform/base/TestingResets.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/DeviceOutbox.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/InstalledApps.h"
#include "platform/kits/FacebookKit.h"

namespace rh {

namespace facebook_sharing_detail {
std::mutex& scriptMutex() {
    static std::mutex mu;
    return mu;
}
// Hands out a bare reference without locking, so callers must hold scriptMutex() while they use
// it, as currentScript and setScript do.
std::optional<FacebookShareScript>& script() {
    static std::optional<FacebookShareScript> s;
    return s;
}

// The outcome of an unscripted share: the outbox while the kit holds a token.
FacebookShareScript unscriptedOutcome(const Value& post, const Bytes* attachment, std::string_view attachmentName) {
    // Starts out as Complete, so the success path has only to fill in the results.
    FacebookShareScript outcome;
    if (!FacebookKit::shared().currentAccessToken()) {
        outcome.outcome = FacebookShareScript::Outcome::Fail;
        outcome.error = socialKitUnavailableError("the Facebook kit");
        return outcome;
    }
    auto folder = DeviceOutbox::makeItemFolder("facebook");
    // From here on status carries the first failure, and each later step runs only while it is
    // still ok.
    Status status = folder.ok() ? Status() : Status(folder.error());
    if (status.ok() && attachment)
        status = FileManager::writeFileAtomically(FileManager::joinPath(folder.value(), attachmentName), *attachment);
    // Written after the attachment, so a post.json appears only once the picture it belongs to is
    // in place.
    if (status.ok()) status = FileManager::writeFileAtomically(FileManager::joinPath(folder.value(), "post.json"), post.toJson());
    if (!status.ok()) {
        outcome.outcome = FacebookShareScript::Outcome::Fail;
        outcome.error = Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, status.error().localizedDescription());
        return outcome;
    }
    // The item folder's own name serves as the post's identifier: a path ending in "/abc" gives
    // the postId "abc".
    outcome.results = Value{{"postId", FileManager::lastPathComponent(folder.value())}};
    return outcome;
}

std::optional<FacebookShareScript> currentScript() {
    std::lock_guard lock(scriptMutex());
    return script();
}
}  // namespace facebook_sharing_detail

std::shared_ptr<FacebookShareDialog> FacebookShareDialog::showWithContent(FacebookShareContent content,
                                                                          std::weak_ptr<FacebookSharingDelegate> delegate,
                                                                          std::string presenter, Mode mode) {
    auto dialog = std::make_shared<FacebookShareDialog>();
    dialog->content_ = std::move(content);
    dialog->mode_ = mode;
    Value post = Value::dictionary();
    // Points into dialog->content_, not into the moved-from parameter. The dialog outlives the
    // write below, so the picture need not be copied.
    const Bytes* attachment = nullptr;
    if (const auto* video = std::get_if<FacebookShareVideoContent>(&dialog->content_)) {
        post.set("kind", "video");
        post.set("videoAssetURL", video->videoAssetURL);
    } else if (const auto* photo = std::get_if<FacebookSharePhotoContent>(&dialog->content_)) {
        // The image bytes stay out of the post, and so out of both the call record and post.json;
        // they travel only as the attachment.
        post.set("kind", "photo");
        post.set("userGenerated", photo->userGenerated);
        attachment = &photo->imageData;
    }
    SocialKitCalls::record("facebook", "shareDialog",
                           Value{{"content", post}, {"mode", int64_t(mode)}, {"presenter", presenter}});
    auto outcome = facebook_sharing_detail::currentScript();
    if (!outcome) outcome = facebook_sharing_detail::unscriptedOutcome(post, attachment, "photo");
    // The closure holds the dialog strongly, so the reference given to the delegate is valid even
    // if the caller dropped the returned pointer. The delegate is held weakly: if it is gone by
    // then, the outcome is dropped.
    mainQueue().post([dialog, delegate, outcome = *outcome] {
        auto d = delegate.lock();
        if (!d) return;
        switch (outcome.outcome) {
            case FacebookShareScript::Outcome::Complete: d->sharerDidCompleteWithResults(*dialog, outcome.results); break;
            case FacebookShareScript::Outcome::Fail: d->sharerDidFailWithError(*dialog, outcome.error); break;
            case FacebookShareScript::Outcome::Cancel: d->sharerDidCancel(*dialog); break;
        }
    });
    return dialog;
}

void FacebookShareDialog::setScript(std::optional<FacebookShareScript> s) {
    std::lock_guard lock(facebook_sharing_detail::scriptMutex());
    facebook_sharing_detail::script() = std::move(s);
}

void FacebookShareDialog::resetForTesting() { setScript(std::nullopt); }
RH_TESTING_RESET(Platform, [] { FacebookShareDialog::resetForTesting(); });

uint32_t FacebookMessengerSharer::platformCapabilities() {
    return InstalledApps::isSchemeInstalled("fb-messenger") ? kCapabilityVideo : 0;
}

bool FacebookMessengerSharer::shareVideo(const Bytes& videoData, const Value& options) {
    // Recorded before the capability check, so hand-offs refused because Messenger is not
    // installed appear in the record too.
    SocialKitCalls::record("facebook", "messengerShareVideo", Value{{"size", int64_t(videoData.size())}});
    if (!(platformCapabilities() & kCapabilityVideo)) return false;
    auto folder = DeviceOutbox::makeItemFolder("open-in/fb-messenger");
    if (!folder.ok()) return false;
    if (!FileManager::writeFileAtomically(FileManager::joinPath(folder.value(), "video.mp4"), videoData).ok()) return false;
    // The options are an extra: the result of this write is ignored, and the return value speaks
    // for the video alone.
    if (!options.isNull())
        (void)FileManager::writeFileAtomically(FileManager::joinPath(folder.value(), "options.json"), options.toJson());
    return true;
}

void FacebookAppInviteDialog::showWithContent(const FacebookAppInviteContent& content,
                                              std::weak_ptr<FacebookAppInviteDialogDelegate> delegate) {
    Value post{{"kind", "appInvite"}, {"appLinkURL", content.appLinkURL},
               {"previewImageURL", content.appInvitePreviewImageURL}};
    SocialKitCalls::record("facebook", "appInviteDialog", post);
    auto outcome = facebook_sharing_detail::currentScript();
    // An invitation has no attachment, so the empty name goes unused.
    if (!outcome) outcome = facebook_sharing_detail::unscriptedOutcome(post, nullptr, "");
    mainQueue().post([delegate, outcome = *outcome] {
        auto d = delegate.lock();
        if (!d) return;
        switch (outcome.outcome) {
            case FacebookShareScript::Outcome::Complete: d->appInviteDialogDidCompleteWithResults(outcome.results); break;
            case FacebookShareScript::Outcome::Fail: d->appInviteDialogDidFailWithError(outcome.error); break;
            // The invite delegate has no cancel method, so a cancellation arrives as a completion
            // that its results tell apart.
            case FacebookShareScript::Outcome::Cancel:
                d->appInviteDialogDidCompleteWithResults(Value{{"completionGesture", "cancel"}});
                break;
        }
    });
}

}  // namespace rh
