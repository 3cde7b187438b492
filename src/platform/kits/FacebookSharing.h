// The Facebook kit's sharing side: share contents (a video by its photo-library asset URL, a photo),
// the share dialog with its delegate, the Messenger sharer, and the app-invite dialog.
//
// Outcomes come from a script (tests: complete with results, fail with an error, or cancel); else,
// while the kit holds an access token (FacebookKit::currentAccessToken), the share lands in the
// outbox channel "facebook" and completes; else it fails with "the Facebook kit is not available on
// this platform". Delegates hear the outcome once, on the main queue. Every call is recorded
// (SocialKitCalls), never with a token. Dialogs are used on the main thread.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "platform/base/Error.h"
#include "platform/base/Value.h"
#include "platform/kits/KitAnswer.h"

namespace rh {

struct FacebookShareVideoContent {
    std::string videoAssetURL;  // "assets-library://asset/asset.mp4?id=...&ext=mp4"
};

struct FacebookSharePhotoContent {
    Bytes imageData;  // PNG or JPEG
    bool userGenerated = true;
};

using FacebookShareContent = std::variant<FacebookShareVideoContent, FacebookSharePhotoContent>;

class FacebookShareDialog;

class FacebookSharingDelegate {
public:
    virtual ~FacebookSharingDelegate() = default;
    virtual void sharerDidCompleteWithResults(FacebookShareDialog& sharer, const Value& results) = 0;
    virtual void sharerDidFailWithError(FacebookShareDialog& sharer, const Error& error) = 0;
    virtual void sharerDidCancel(FacebookShareDialog& sharer) = 0;
};

// A scripted outcome for the share and app-invite dialogs.
struct FacebookShareScript {
    enum class Outcome { Complete, Fail, Cancel };
    Outcome outcome = Outcome::Complete;
    Value results;
    Error error = Error(kSocialKitErrorDomain, SocialKitErrorCode::Failed, "share failed");
};

class FacebookShareDialog : public std::enable_shared_from_this<FacebookShareDialog> {
public:
    enum class Mode : int { Automatic = 0, Native = 1, Browser = 2 };

    // Makes the dialog and shows it (from the presenting screen, named for the record).
    static std::shared_ptr<FacebookShareDialog> showWithContent(FacebookShareContent content,
                                                                std::weak_ptr<FacebookSharingDelegate> delegate,
                                                                std::string presenter = {}, Mode mode = Mode::Automatic);
    const FacebookShareContent& content() const { return content_; }
    Mode mode() const { return mode_; }

    static void setScript(std::optional<FacebookShareScript> script);
    static void resetForTesting();

private:
    FacebookShareContent content_;
    Mode mode_ = Mode::Automatic;
};

// Messenger: its capabilities while its app ("fb-messenger") is installed, and a video hand-off.
class FacebookMessengerSharer {
public:
    static constexpr uint32_t kCapabilityVideo = 0x10;
    static uint32_t platformCapabilities();
    // Hands the video to Messenger (the outbox channel "open-in/fb-messenger"); false when Messenger
    // is not installed or the hand-off could not be written.
    static bool shareVideo(const Bytes& videoData, const Value& options = {});
};

struct FacebookAppInviteContent {
    std::string appLinkURL;
    std::string appInvitePreviewImageURL;
};

class FacebookAppInviteDialogDelegate {
public:
    virtual ~FacebookAppInviteDialogDelegate() = default;
    virtual void appInviteDialogDidCompleteWithResults(const Value& results) = 0;
    virtual void appInviteDialogDidFailWithError(const Error& error) = 0;
};

class FacebookAppInviteDialog {
public:
    // A cancelled invitation completes with {"completionGesture": "cancel"}, as the kit reports it.
    static void showWithContent(const FacebookAppInviteContent& content,
                                std::weak_ptr<FacebookAppInviteDialogDelegate> delegate);
};

}  // namespace rh
