// RHShareUtil: the one object through which a klippet reaches an outside network. One instance per
// process (`sharedInstance`); every share overwrites the presenting screen, the klippet and the
// framing, so the last call wins. Its parts live in one file each:
//
// - RHShareUtil.cpp: the target table, the installed check, the handle texts, the pasteboard and
//   the text-message composer (shared with the profile and invitation shares).
// - RHShareUtil+Klippet.cpp: the entry `shareRHShareType`, the crop step, the pipeline
//   `shareWithCompletion` (checks, the kit route with the linked-account authorisation, the result
//   and outcome messages, the dispatch to each target's own step) and the upload-first road under a
//   60 s watchdog.
// - RHShareUtil+Texts.cpp: the texts and titles of each target, their cuts in UTF-16 units (a cut
//   never splits a surrogate pair) and the sharing kit's posts.
// - RHShareUtil+Mail.cpp: mail, text message with the video and WhatsApp's open-in menu, each with
//   the plain watermarked copy (social type 10).
//
// Targets 0, 2, 14, 15 and 16 hand the video to the network's own app or client; those steps are
// installed with `setVideoHandoffs` (unset: a log line and nothing more).
//
// Upload-first road: a klippet not on the service yet (klippetID 0 or less) is posted, then its
// media uploaded with the overlay as the upload manager's progress view; a road ends once (success,
// failure, or the watchdog finding it below half done after 60 s, which cancels the upload by the
// server klippet's id). After the road ended, a late post answer queues nothing and deletes its
// server klippet; late upload reports share nothing.
//
// Main thread: the kit's handlers, the copies' completions and every service answer hop to the main
// queue before they touch anything.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Value.h"
#include "platform/foundation/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/kits/FacebookSharing.h"
#include "platform/kits/SharingKit.h"
#include "platform/ui/DocumentInteractionController.h"
#include "platform/ui/MailComposeViewController.h"
#include "platform/ui/MessageComposeViewController.h"
#include "songs/RHCropVideoViewController.h"

namespace rh {

class Klippet;
class ProgressHUD;
class RHCloudUploadParameters;
class RHPublishProgressView;
class Timer;
class User;
class View;
class ViewController;

enum RHShareType : int32_t {
    RHShareTypeFacebook = 0,
    RHShareTypeTwitter = 1,
    RHShareTypeInstagram = 2,
    RHShareTypeWeixinTimeline = 3,
    RHShareTypeWeixinSession = 4,
    RHShareTypeSinaWeibo = 5,
    RHShareTypeQQ = 6,
    RHShareTypeEmail = 7,
    RHShareTypeCopyLink = 8,
    RHShareTypeSMSLink = 9,
    RHShareTypeSMSFile = 10,
    RHShareTypeWhatsapp = 11,
    RHShareTypeWhatsappFile = 12,
    RHShareTypeLine = 13,
    RHShareTypeVine = 14,
    RHShareTypeSnapchat = 15,
    RHShareTypeFacebookMessenger = 16,
};

// The origin of the square cut, in points of the video shown 320 points wide.
struct RHCropPoint {
    float x = 0;
    float y = 0;
    bool operator==(const RHCropPoint&) const = default;
};

// The video hand-offs of targets 0, 2, 14 (with the share's completion), 15 and 16.
struct RHShareVideoHandoffs {
    using WithCompletion = std::function<void(class RHShareUtil&, std::function<void()> completion)>;
    using Plain = std::function<void(class RHShareUtil&)>;
    WithCompletion facebook;
    WithCompletion instagram;
    WithCompletion vine;
    Plain snapchat;
    Plain facebookMessenger;
};

class RHShareUtil : public std::enable_shared_from_this<RHShareUtil>,
                    public RHCropVideoViewDelegate,
                    public MailComposeViewControllerDelegate,
                    public MessageComposeViewControllerDelegate,
                    public DocumentInteractionControllerDelegate,
                    public FacebookSharingDelegate {
public:
    using Completion = std::function<void()>;
    using ResultHandler = SharingKit::ShareHandler;

    static constexpr double kUploadWatchdogSeconds = 60.0;
    static constexpr float kWatchdogProgressGoal = 0.5f;
    static constexpr double kToastSeconds = 1.0;
    static constexpr int kSocialCopyType = 10;
    static constexpr const char* kWhatsappVideoUTI = "net.whatsapp.video";

    // A target's entry: its display name (a string-table key) and the kit's platform number.
    struct TargetEntry {
        std::string media;
        int platform = 0;
    };

    static std::shared_ptr<RHShareUtil> sharedInstance();
    // Forgets the instance (the next sharedInstance() makes a new one) and the hand-offs.
    static void resetForTesting();
    static void setVideoHandoffs(RHShareVideoHandoffs handoffs);
    // Installs the video hand-offs of RHShareUtil+Video.cpp (the app's start-up; tests).
    static void installVideoHandoffs();

    // --- Properties ---
    std::weak_ptr<View> view;
    std::weak_ptr<ViewController> vc;
    std::map<int, TargetEntry> shareTypeMap;
    std::string shareTitle;
    std::string shareContent;
    std::string shareLink;
    std::shared_ptr<ProgressHUD> hud;
    int32_t shareType = 0;
    RHCropPoint cropAt;
    bool fullSizeInSquare = false;
    float rotateAngle = 0;
    // The klippet category's.
    std::shared_ptr<Klippet> klippet;
    std::weak_ptr<Timer> checkProgressTimer;
    std::shared_ptr<DocumentInteractionController> docController;

    // --- Table and checks (RHShareUtil.cpp) ---
    // nullopt for a target without entry (8, 14, 15, 16).
    std::optional<std::string> shareTypeName(int32_t type) const;
    int platformOf(int32_t type) const;
    bool checkClientInstalledFor(int32_t type);
    // "@ <handle>" (the name when the user has no handle), "" when both are empty.
    std::string getAtNickname(unsigned unused, const User* user) const;
    // "by @ <handle>" of the klippet's author, or "".
    std::string getNickname(unsigned unused) const;

    // --- Pasteboard and text message (RHShareUtil.cpp) ---
    void shareOnCopyLink(const std::string& link);
    void shareOnSMSWithAttachment(bool attach, const std::optional<std::string>& filePath,
                                  const std::optional<std::string>& mimeType);
    void displaySMSComposerSheetWithAttachment(bool attach, const std::optional<std::string>& filePath,
                                               const std::optional<std::string>& mimeType);
    void messageComposeViewControllerDidFinishWithResult(MessageComposeViewController& controller,
                                                         MessageComposeResult result) override;

    // --- Klippet pipeline (RHShareUtil+Klippet.cpp) ---
    void shareRHShareType(int32_t type, ViewController& from, std::shared_ptr<Klippet> klippet);
    void shareWithCompletion(Completion completion);
    void cropVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen, Point cropAt,
                                 float rotateAngle) override;
    void cropFullSizeVideoViewController(const std::shared_ptr<RHCropVideoViewController>& screen,
                                         float rotateAngle) override;
    bool checkUploadedWithCompletion(Completion completion);
    void invalidateTimer();
    void checkUploadTimeout();
    void cancelUploading();
    // Whether an upload-first road is running.
    bool uploading() const { return activeRoad_.has_value(); }
    const std::shared_ptr<RHPublishProgressView>& progressView() const { return progressView_; }
    // The server klippet of the running (or last) road, once its post answered.
    const std::shared_ptr<Klippet>& serverKlippet() const { return serverKlippet_; }

    // --- Texts (RHShareUtil+Texts.cpp) ---
    // The first pass of the pipeline: texts and titles of the current target; for 3, 4, 11 and 13
    // the kit post too.
    std::optional<SharingPublishContent> prepareFirstPass(const SharingImage& image);
    // The post of an authorised network (kit platform 1, 6 or 24, 11); texts set on the way.
    SharingPublishContent prepareAuthorisedPost(int platform, const SharingImage& image);
    // The first `units` UTF-16 units of the text; a surrogate pair that would be split goes whole.
    static std::string cutUTF16(const std::string& text, size_t units);

    // --- Own steps (RHShareUtil+Mail.cpp) ---
    void shareOnEmail();
    void displayMailComposerSheet();
    void shareOnSMSFile();
    void shareOnWhatsappWithSharingKitHandler(ResultHandler handler);
    void mailComposeControllerDidFinishWithResult(MailComposeViewController& controller, MailComposeResult result,
                                                  std::optional<Error> error) override;
    ViewController* documentInteractionControllerViewControllerForPreview(DocumentInteractionController&) override;
    View* documentInteractionControllerViewForPreview(DocumentInteractionController&) override;
    Rect documentInteractionControllerRectForPreview(DocumentInteractionController&) override;

    // --- Video hand-offs (RHShareUtil+Video.cpp) ---
    // Each makes the watermarked copy of its network first (Facebook 5, Instagram 7, Vine 4,
    // Snapchat 8, Messenger 10); the completion (may be empty) runs once on the main queue: Facebook
    // when the copy is in the photo library and the dialog is about to open, Instagram once it was
    // opened, Vine after a successful post.
    void shareOnFacebook(Completion completion);
    void shareOnInstagram(Completion completion);
    void shareOnVine(Completion completion);
    void shareOnSnapchat();
    void shareOnFacebookMessenger();
    // Uploads a video to the Graph path "me/videos" ("title", "description", "source"); toasts the
    // outcome. Nothing in the app calls it.
    void postToFacebookWithFileTitleDescription(const std::string& filePath, const std::string& title,
                                                const std::string& description);
    // "instagram://library?AssetPath=<asset>&ext=mp4&InstagramCaption=<caption>", both escaped.
    static std::string instagramLibraryURL(const std::string& assetURL, const std::string& caption);
    // UTF-8 percent escapes of everything but letters, digits and "-_.~" (blank and
    // !*'"();:@&=+$,/?%#[] included).
    static std::string escapeURLComponent(const std::string& text);

    // --- Profile and event (RHShareUtil+Profile.cpp) ---
    // The picture (the user's card, or the screen drawn for an event) written to
    // "<private>/<bid>.png", then the target sheet. A public id that is no plain file name writes
    // and shows nothing (logged).
    void showShareProfileOrEventActionSheetFromVC(ViewController& from, const std::shared_ptr<User>& user,
                                                  bool isProfile);
    void shareProfileOrEventToShareType(int32_t type, ViewController& from, const std::string& imagePath,
                                        const std::string& link, const std::shared_ptr<User>& user, bool isProfile);
    // The Facebook kit's photo dialog with the picture, from `vc`.
    void publishFBPost(const ImagePtr& image);
    // Instagram's photo hand-off: the picture as "<temporary>/instagram-share.igo" in the open-in
    // menu ("com.instagram.exclusivegram", caption in the annotation), from `view`'s bounds.
    void shareImageToInstagram(const ImagePtr& image, const std::string& caption);
    // The profile sheet's rows (localised titles), in order, by China mode.
    static std::vector<std::pair<std::string, int32_t>> profileSheetRows(bool china);
    // The one set of Facebook dialog callbacks, for every dialog of the utility.
    void sharerDidCompleteWithResults(FacebookShareDialog& sharer, const Value& results) override;
    void sharerDidFailWithError(FacebookShareDialog& sharer, const Error& error) override;
    void sharerDidCancel(FacebookShareDialog& sharer) override;

    // --- Invitations (RHShareUtil+Invite.cpp) ---
    std::string imagePath;
    Value uidsArray;  // [{"userid", "nickname"}]
    void inviteSocialType(int64_t type, ViewController& from, const std::string& imagePath, const Value& uids);
    void prepareShareContents(int64_t type);
    // The picture posted to "/me/photos" with the message, then the friends of `uids` (the first 50)
    // tagged on it.
    void postToFacebookWithFileMessage(const std::string& filePath, const std::string& message, const Value& uids);

    // The string-table text of a key, "%@" filled in order with the values.
    static std::string text(std::string_view key);
    static std::string format(std::string_view key, std::initializer_list<std::string> values);

    RHShareUtil();

private:
    void toast(const std::string& text) const;
    void dismissComposer(ViewController& composer);
    ResultHandler makeResultHandler(Completion completion);
    std::function<void(bool)> makeAuthHandler(Completion completion, SharingImage image);
    void onResult(int platform, SharingState state, const std::optional<Error>& error, const Completion& completion);
    void showSpinner();
    void hideHud();
    void runOwnStep(const Completion& completion, const ResultHandler& handler);
    // Makes the plain watermarked copy; `then` on the main queue with its path.
    void makeSocialCopy(const std::shared_ptr<View>& attach, std::function<void(std::string path)> then);
    void makeSocialCopyOfType(uint32_t socialType, const std::shared_ptr<View>& attach,
                              std::function<void(std::string path)> then);
    // Snapchat and Vine: the stored token, else the log-in alert.
    void postStory(bool vine, const std::string& path, const std::string& thumbnail, const std::string& caption,
                   Completion completion);
    void writeToLibrary(const std::string& path, std::function<void(std::string assetURL)> then);
    ResultHandler makeProfileResultHandler(int32_t type, std::string imagePath, std::string link,
                                           std::shared_ptr<User> user, bool isProfile);
    ResultHandler makeInviteResultHandler(int64_t type, std::string imagePath, Value uids);
    void startUploadRoad(Completion completion);
    void postAnswered(uint64_t road, bool success, const std::shared_ptr<RHCloudUploadParameters>& answer,
                      Completion completion);
    void uploadEnded(uint64_t road, bool ok, Completion completion);
    bool endRoad(uint64_t road);

    std::shared_ptr<RHPublishProgressView> progressView_;
    std::shared_ptr<Klippet> serverKlippet_;
    uint64_t roads_ = 0;
    std::optional<uint64_t> activeRoad_;
    std::shared_ptr<MailComposeViewController> mailComposer_;
    std::shared_ptr<MessageComposeViewController> messageComposer_;
};

}  // namespace rh
