// The video hand-offs: the klippet's watermarked copy handed to Facebook and Instagram through the
// photo library, to Messenger as data, and to the Snapchat and Vine clients. Each step starts with
// its copy; everything after it runs on the main queue.
#include <filesystem>
#include <typeinfo>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/FileManager.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "sharing/RHShareUtil.h"
#include "sharing/RHSnapchatHelper.h"
#include "sharing/RHVineHelper.h"
#include "store/Klippet.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace share_video {

constexpr uint32_t kVineCopy = 4;
constexpr uint32_t kFacebookCopy = 5;
constexpr uint32_t kInstagramCopy = 7;
constexpr uint32_t kSnapchatCopy = 8;
constexpr uint32_t kMessengerCopy = 10;
// The wait between the library's answer and opening Instagram; the spinner is shown for that time.
constexpr double kInstagramDelaySeconds = 3.0;

void okAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertView>(title, message);
    alert->addButton(RHShareUtil::text("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
}

// Deletes the file, so the caller must not use the path afterwards. The error_code form keeps a
// file that is already gone from throwing.
void brokenCopy(const std::string& path) {
    std::error_code ec;
    std::filesystem::remove(path, ec);  // errors ignored
    okAlert("", RHShareUtil::text("exported video is broken, please retry."));
}

// The screen named in the kits' records: its scene, else its kind.
std::string screenName(const ViewController* screen) {
    // Tested first because typeid on a dereferenced null pointer throws. The name typeid gives
    // depends on the compiler, so it can label a record but isn't text for the user.
    if (!screen) return {};
    if (!screen->sceneIdentifier().empty()) return screen->sceneIdentifier();
    return typeid(*screen).name();
}

// The screen on top once the ones closing have gone (a crop screen closed by the completion).
ViewController* dialogPresenter() {
    // If screen A presents a crop screen that is closing, the loop steps from the crop screen down
    // to A. It stops at a screen with nothing beneath it, even if that one is closing too.
    ViewController* top = RHUIUtils::topMostController();
    while (top && top->isBeingDismissed() && top->presentingViewController()) top = top->presentingViewController();
    return top;
}

// What differs between the Snapchat and the Vine step.
struct StoryNetwork {
    // The strings are keys for text() and are translated when shown, not stored translated.
    RHSocialMediaType account;
    const char* posting;
    const char* succeeded;
    const char* unknownFailure;
    const char* loginTitle;
    const char* incorrect;
};

// The two entries are static, so the returned reference stays valid. Callbacks still capture only
// the bool and look the entry up again.
const StoryNetwork& networkOf(bool vine) {
    static const StoryNetwork snapchat{RHSocialMediaType::Snapchat, "posting to snapchat...",
                                       "post to snapchat succeed",  "post to snapchat failed with unknown reason",
                                       "Login to snapchat",         "incorrect username or password for snapchat"};
    static const StoryNetwork vineNetwork{RHSocialMediaType::Vine, "posting to vine...",
                                          "post to vine succeed",  "post to vine failed with unknown reason",
                                          "Login to Vine",         "incorrect username or password for vine"};
    return vine ? vineNetwork : snapchat;
}

}  // namespace share_video

// Connects the methods of this file to the utility through a table of functions, each of which
// receives the utility as an argument and so captures nothing. Snapchat and Messenger take no
// completion, so a caller gets no signal from them.
void RHShareUtil::installVideoHandoffs() {
    RHShareVideoHandoffs handoffs;
    handoffs.facebook = [](RHShareUtil& u, Completion c) { u.shareOnFacebook(std::move(c)); };
    handoffs.instagram = [](RHShareUtil& u, Completion c) { u.shareOnInstagram(std::move(c)); };
    handoffs.vine = [](RHShareUtil& u, Completion c) { u.shareOnVine(std::move(c)); };
    handoffs.snapchat = [](RHShareUtil& u) { u.shareOnSnapchat(); };
    handoffs.facebookMessenger = [](RHShareUtil& u) { u.shareOnFacebookMessenger(); };
    setVideoHandoffs(std::move(handoffs));
}

std::string RHShareUtil::escapeURLComponent(const std::string& text) {
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    // Works byte by byte, so a UTF-8 character gives one group per byte: "é" is C3 A9 and becomes
    // "%C3%A9", and a space becomes "%20". The unsigned type matters, since a negative char
    // shifted right would index outside the hex table.
    for (unsigned char c : text) {
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                          c == '_' || c == '.' || c == '~';
        if (keep) {
            out.push_back(char(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        }
    }
    return out;
}

std::string RHShareUtil::instagramLibraryURL(const std::string& assetURL, const std::string& caption) {
    // Both values are escaped because an asset address can contain its own "?" and "&", which
    // would otherwise end the parameter early. The caption "a&b" is sent as "a%26b".
    return "instagram://library?AssetPath=" + escapeURLComponent(assetURL) +
           "&ext=mp4&InstagramCaption=" + escapeURLComponent(caption);
}

// The copy into the saved-photos album: `then` on the main queue with the asset's address. A copy
// the library refuses is deleted ("exported video is broken"); a failed write shows the library's
// error and goes no further.
void RHShareUtil::writeToLibrary(const std::string& path, std::function<void(std::string assetURL)> then) {
    // Asked before writing, so a file the album can't take is removed and reported without a write
    // being tried.
    if (!PhotoLibrary::isVideoAtPathCompatibleWithSavedPhotosAlbum(path)) {
        share_video::brokenCopy(path);
        return;
    }
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    PhotoLibrary::writeVideoToSavedPhotosAlbum(
        path, [weak, then = std::move(then)](const std::string& assetURL, std::optional<Error> error) {
            RunLoop::main().post([weak, then, assetURL, error] {
                // If the utility has gone meanwhile, the next step is skipped, though the video
                // may already be in the library.
                if (!weak.lock()) return;
                // An empty address counts as a failure even without an error, because the next
                // step needs an address to work with. The alert then has a title but no message.
                if (error || assetURL.empty()) {
                    RH_LOG(Error) << "share: the photo library did not take the copy: "
                                  << (error ? error->debugDescription() : std::string("no asset"));
                    share_video::okAlert(text("Oops"), error ? error->localizedDescription() : std::string());
                    return;
                }
                then(assetURL);
            });
        });
}

// ---- Facebook ----

void RHShareUtil::shareOnFacebook(Completion completion) {
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    makeSocialCopyOfType(share_video::kFacebookCopy, view.lock(), [weak, completion](std::string path) {
        auto self = weak.lock();
        if (!self) return;
        // This check only adds a log line naming Facebook; writeToLibrary repeats it and does the
        // actual clean-up and alert.
        if (!PhotoLibrary::isVideoAtPathCompatibleWithSavedPhotosAlbum(path))
            RH_LOG(Error) << "share klippet to facebook failed due to broken video file";
        self->writeToLibrary(path, [weak, completion](std::string assetURL) {
            // Queued ahead of the dialog, so that screens closed by the completion are already on
            // their way out when dialogPresenter looks for the top one. An empty completion isn't
            // posted.
            if (completion) RunLoop::main().post(completion);
            RunLoop::main().post([weak, assetURL] {
                auto self = weak.lock();
                if (!self) return;
                // No presenting screen is named: the dialog shows over the top-most one.
                FacebookShareDialog::showWithContent(FacebookShareVideoContent{assetURL},
                                                     std::weak_ptr<FacebookSharingDelegate>(self),
                                                     share_video::screenName(share_video::dialogPresenter()));
            });
        });
    });
}

// ---- Instagram ----

void RHShareUtil::shareOnInstagram(Completion completion) {
    // Copied now because making the copy takes time and another share may rewrite shareContent
    // before it is ready.
    const std::string caption = shareContent;
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    makeSocialCopyOfType(share_video::kInstagramCopy, view.lock(), [weak, completion, caption](std::string path) {
        auto self = weak.lock();
        if (!self) return;
        self->writeToLibrary(path, [weak, completion, caption](std::string assetURL) {
            auto self = weak.lock();
            if (!self) return;
            const std::string url = instagramLibraryURL(assetURL, caption);
            self->showSpinner();
            // Taken after showSpinner so that it refers to the HUD just shown; the delayed step
            // then hides that one and not a later one.
            std::weak_ptr<ProgressHUD> hud = self->hud;
            // Holds no reference to the utility, so Instagram is opened even if the utility has
            // gone during the wait. The completion runs only after the address has been opened.
            RunLoop::main().postAfter(share_video::kInstagramDelaySeconds, [hud, url, completion] {
                if (auto shown = hud.lock()) shown->hide(true);
                auto& app = Application::shared();
                if (!app.canOpenURL(url)) return;  // the video stays in the library; nothing said
                app.openURL(url);
                if (completion) completion();
            });
        });
    });
}

// ---- Messenger ----

void RHShareUtil::shareOnFacebookMessenger() {
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    makeSocialCopyOfType(share_video::kMessengerCopy, view.lock(), [weak](std::string path) {
        if (!weak.lock()) return;
        // Asked once the copy is ready, so a missing client is reported at this point and not when
        // the user picks the target.
        if (!Application::shared().canOpenURL("fb-messenger://")) {
            share_video::okAlert("", text("facebook messenger is not installed, please install it first and retry."));
            return;
        }
        // The capabilities are a bit mask; a Messenger without the video bit ends the share
        // quietly.
        if (!(FacebookMessengerSharer::platformCapabilities() & FacebookMessengerSharer::kCapabilityVideo)) return;
        // The sharer takes bytes and not a path, so the whole copy is read into memory.
        auto bytes = FileManager::readFile(path);
        if (!bytes.ok()) {
            RH_LOG(Error) << "share: the Messenger copy " << path << " could not be read";
            return;
        }
        FacebookMessengerSharer::shareVideo(*bytes);
    });
}

// ---- Snapchat and Vine ----

void RHShareUtil::shareOnSnapchat() {
    // Kept from the time of the call, since the notice can stay open while the member changes.
    const std::string caption = shareContent;
    auto notice = std::make_shared<AlertView>(
        text("Notice"), text("Please be aware that sharing to Snapchat is still in experiment mode."));
    notice->addButton(text("Cancel"), {}, AlertButtonRole::Cancel);
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    notice->addButton(text("Continue"), [weak, caption] {
        auto self = weak.lock();
        // The klippet is looked at when Continue is tapped, not when the notice appears, so one
        // removed in between ends the share here.
        if (!self || !self->klippet) return;
        const std::string thumbnail = self->klippet->firstFrameURLCachePath().value_or("");
        self->makeSocialCopyOfType(share_video::kSnapchatCopy, self->view.lock(),
                                   [weak, caption, thumbnail](std::string path) {
                                       if (auto self = weak.lock())
                                           self->postStory(false, path, thumbnail, caption, {});
                                   });
    });
    notice->show();
}

void RHShareUtil::shareOnVine(Completion completion) {
    // Nothing is started without a klippet, and the completion isn't called either.
    if (!klippet) return;
    const std::string caption = shareContent;
    const std::string thumbnail = klippet->firstFrameURLCachePath().value_or("");
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    makeSocialCopyOfType(share_video::kVineCopy, view.lock(), [weak, caption, thumbnail, completion](std::string path) {
        if (auto self = weak.lock()) self->postStory(true, path, thumbnail, caption, completion);
    });
}

// Posts with the stored token if there is one, and otherwise asks for a name and password first.
// Both ways end in the same handler, which reports the result, runs the completion on success and
// forgets a refused token.
void RHShareUtil::postStory(bool vine, const std::string& path, const std::string& thumbnail,
                            const std::string& caption, Completion completion) {
    const auto& network = share_video::networkOf(vine);
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    // May be called after this method has returned and after the utility has gone, so the toasts
    // depend on the weak pointer, while the completion and the token clean-up don't.
    auto handler = [weak, vine, completion](bool success, const std::string& message) {
        auto self = weak.lock();
        const auto& network = share_video::networkOf(vine);
        if (success) {
            if (self) self->toast(text(network.succeeded));
            if (completion) completion();
            return;
        }
        // The service's own message is shown as it came; only an empty one is replaced by the
        // network's general failure text.
        const std::string said = message.empty() ? text(network.unknownFailure) : message;
        // The stored token did not serve: the next share asks for the log-in again. A failure
        // that never reached the service (a setting, no connection) keeps it.
        const bool refused =
            vine ? RHVineHelper::lastFailureReachedService() : RHSnapchatHelper::lastFailureReachedService();
        // Fetched again instead of captured, so the change applies to whoever is signed in when
        // the answer arrives. Without the save, the cleared token would exist only in memory.
        auto session = RHUserBasic::currentUser();
        if (auto account = session->socialMedia(int64_t(network.account)); account && refused) {
            account->setSocialToken("");
            session->saveToDisk();
        }
        if (self) self->toast(said);
    };
    auto session = RHUserBasic::currentUser();
    auto account = session->socialMedia(int64_t(network.account));
    // With no linked account both values are empty, which leads to the log-in prompt below.
    const std::string nickName = account ? account->nickName() : std::string();
    const std::string token = account ? account->socialToken() : std::string();
    if (!token.empty()) {
        toast(text(network.posting));
        if (vine) {
            RHVineHelper::sharedInstance().postToVineWithVideoThumbnailDescriptionKey(path, thumbnail, caption, token,
                                                                                      handler);
        } else {
            RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernameToken(
                path, thumbnail, caption, nickName, token, handler);
        }
        return;
    }
    auto login = std::make_shared<AlertView>(text(network.loginTitle), "");
    login->setAlertViewStyle(AlertView::Style::LoginAndPasswordInput);
    // Field 0 is the name and field 1 the password, and the OK action reads them back by the same
    // indices. The known name is filled in; the password always starts empty.
    if (auto name = login->textFieldAtIndex(0)) name->setText(nickName);
    if (auto password = login->textFieldAtIndex(1)) password->setText("");
    login->addButton(text("cancel"), {}, AlertButtonRole::Cancel);
    // The alert owns its button's action, so a strong pointer to the alert inside that action
    // would form a cycle and neither would be released.
    std::weak_ptr<AlertView> weakLogin = login;
    login->addButton(text("OK"), [weak, weakLogin, vine, path, thumbnail, caption, handler] {
        auto self = weak.lock();
        auto alert = weakLogin.lock();
        if (!self || !alert) return;
        const auto& network = share_video::networkOf(vine);
        auto nameField = alert->textFieldAtIndex(0);
        auto passwordField = alert->textFieldAtIndex(1);
        const std::string username = nameField ? nameField->text() : std::string();
        const std::string password = passwordField ? passwordField->text() : std::string();
        self->toast(text(network.posting));
        // Without both values no request is made; the handler isn't called, so a stored account
        // stays as it is.
        if (username.empty() || password.empty()) {
            self->toast(text(network.incorrect));
            return;
        }
        if (vine) {
            RHVineHelper::sharedInstance().postToVineWithVideoThumbnailDescriptionUsernamePassword(
                path, thumbnail, caption, username, password, handler);
        } else {
            RHSnapchatHelper::sharedInstance()->postToSnapchatWithVideoThumbnailDescriptionUsernamePassword(
                path, thumbnail, caption, username, password, handler);
        }
    });
    login->show();
}

// ---- Video to the Graph API ----

void RHShareUtil::postToFacebookWithFileTitleDescription(const std::string& filePath, const std::string& title,
                                                         const std::string& description) {
    // The whole video is read into memory because it is sent as one part of a multipart request.
    auto bytes = FileManager::readFile(filePath);
    if (!bytes.ok()) {
        RH_LOG(Error) << "share: the video " << filePath << " could not be read";
        toast(format("share to %@ failed", {text("facebook")}));
        return;
    }
    // Only the last part of the path is sent as the file name: "/tmp/a/b.mp4" becomes "b.mp4". The
    // bytes are moved out here, so the result must not be read afterwards.
    GraphFilePart source{"source", std::filesystem::path(filePath).filename().string(), std::move(*bytes), "video/mp4"};
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    SharingKit::shared().facebookGraphRequest(
        "me/videos", GraphRequestMethod::Multipart, Value{{"title", title}, {"description", description}},
        {std::move(source)}, [weak](Value, std::optional<Error> error) {
            // Only whether an error occurred is carried to the main run loop, which is all the
            // toast needs; the response is ignored.
            RunLoop::main().post([weak, failed = error.has_value()] {
                auto self = weak.lock();
                if (!self) return;
                self->toast(format(failed ? "share to %@ failed" : "share to %@ successfully", {text("facebook")}));
            });
        });
}

}  // namespace rh
