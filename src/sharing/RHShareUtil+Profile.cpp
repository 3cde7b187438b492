// Profile and event sharing: the picture (a user's card or the screen drawn as it is), the target
// sheet, the share to one target, the Facebook photo dialog and its callbacks (which serve every
// Facebook dialog of the utility), and Instagram's photo hand-off.
#include <filesystem>
#include <sstream>

#include "common/AppFileManager.h"
#include "common/RHProfileCardPath.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHLocalizationHelper.h"
#include "sharing/RHImageUtil+Profile.h"
#include "sharing/RHShareUtil.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace share_profile {

// Counted in UTF-16 units and applied only to the Twitter and Sina Weibo posts below; the other
// targets send their text at full length.
constexpr size_t kTextLimit = 140;
// Compared with the platform number the kit hands back to the result handler, not with an
// RHShareType value.
constexpr int kInstagramPlatform = 15;
constexpr int kProfileMediaType = 1;
// The type identifier and the .igo ending go together: both mark the file as a document for
// Instagram. The name is fixed, so each hand-off replaces the previous file instead of adding
// another one.
constexpr const char* kInstagramUTI = "com.instagram.exclusivegram";
constexpr const char* kInstagramFileName = "instagram-share.igo";

std::string downloadLink() { return AppConfiguration::shared().string("appDownloadPageURL"); }

// A square whose side is the picture's width: from the middle (`centred`) or from the top.
ImagePtr squareOf(const ImagePtr& image, bool centred) {
    if (!image) return nullptr;
    const Size size = image->size();
    // A picture without area is handed back as it is, so no canvas with a zero side is created.
    if (size.width <= 0 || size.height <= 0) return image;
    const double side = size.width;
    // For a 300 x 500 picture the side is 300. Centred, the top is (500 - 300) / 2 = 100 and rows
    // 100 to 400 are kept; otherwise the top is 0 and rows 0 to 300 are kept.
    const double top = centred ? (size.height - side) / 2 : 0;
    Canvas canvas(Size(side, side), image->scale());
    canvas.drawImage(*image, Rect(0, 0, side, side), Rect(0, top, side, side));
    return canvas.makeImage();
}

// A file that is missing or can't be decoded gives null rather than an error; the share logs that
// and carries on without a picture.
ImagePtr pictureAt(const std::string& path) {
    auto image = ImageCodec::decodeFile(path);
    return image.ok() ? *image : nullptr;
}

// Re-encodes a picture drawn in memory as PNG bytes, for pictures that no longer match the file on
// disk. A null picture or a failed encoding gives an image without data, so callers get no error
// to check.
SharingImage kitImageOf(const ImagePtr& image) {
    SharingImage out;
    if (!image) return out;
    if (auto png = ImageCodec::encodePNG(*image); png.ok()) out.data = std::move(*png);
    return out;
}

void okAlert(const std::string& title, const std::string& message) {
    auto alert = std::make_shared<AlertView>(title, message);
    alert->addButton(RHShareUtil::text("OK"), {}, AlertButtonRole::Cancel);
    alert->show();
}

// The linked account authorised before the post, for the targets that need one.
std::optional<RHSocialMediaType> accountOf(int32_t type) {
    // A target with no value here goes straight to the kit. Twitter, for example, maps to an
    // account whose auth() must succeed first, while Email gives nullopt and is shared at once.
    switch (type) {
        case RHShareTypeTwitter: return RHSocialMediaType::Twitter;
        case RHShareTypeSinaWeibo: return RHSocialMediaType::SinaWeibo;
        case RHShareTypeQQ: return RHSocialMediaType::QQ;
        default: return std::nullopt;
    }
}

// Every title the sheet's rows may carry, to their targets.
const std::vector<std::pair<std::string, int32_t>>& titleTable() {
    // Read in both directions: profileSheetRows looks up a title by type, and the sheet's handler
    // looks up a type by title. The strings are keys for text(), so a changed key changes what the
    // row shows. Two keys must not give the same shown title, or the handler would take the later
    // one.
    static const std::vector<std::pair<std::string, int32_t>> table = {
        {"facebook", RHShareTypeFacebook},
        {"twitter", RHShareTypeTwitter},
        {"instagram", RHShareTypeInstagram},
        {"weixin timeline", RHShareTypeWeixinTimeline},
        {"weixin session", RHShareTypeWeixinSession},
        {"weibo", RHShareTypeSinaWeibo},
        {"QQ", RHShareTypeQQ},
        {"email", RHShareTypeEmail},
        {"copy link", RHShareTypeCopyLink},
        {"sms link", RHShareTypeSMSLink},
        {"text message", RHShareTypeSMSFile},
        {"whatsapp link", RHShareTypeWhatsapp},
        {"whatsapp file", RHShareTypeWhatsappFile},
        {"line", RHShareTypeLine},
    };
    return table;
}

}  // namespace share_profile

std::vector<std::pair<std::string, int32_t>> RHShareUtil::profileSheetRows(bool china) {
    // The order of this list is the order of the rows, because the outer loop below runs over the
    // types and not over the title table.
    const std::vector<int32_t> types =
        china ? std::vector<int32_t>{RHShareTypeWeixinTimeline, RHShareTypeWeixinSession,
                                     RHShareTypeSinaWeibo,      RHShareTypeQQ,
                                     RHShareTypeInstagram,      RHShareTypeEmail,
                                     RHShareTypeSMSFile}
              : std::vector<int32_t>{RHShareTypeFacebook, RHShareTypeTwitter, RHShareTypeInstagram, RHShareTypeEmail,
                                     RHShareTypeSMSFile};
    std::vector<std::pair<std::string, int32_t>> rows;
    for (int32_t type : types) {
        // A type without an entry in the title table adds no row and raises no error, so a new
        // target has to be entered in both places.
        for (const auto& [title, t] : share_profile::titleTable())
            if (t == type) rows.emplace_back(text(title), type);
    }
    return rows;
}

// ---- The sheet ----

void RHShareUtil::showShareProfileOrEventActionSheetFromVC(ViewController& from, const std::shared_ptr<User>& user,
                                                           bool isProfile) {
    // Checked first, since the link, the id and the card below are all read through this pointer.
    if (!user) {
        RH_LOG(Error) << "share: no user to share";
        return;
    }
    // A user without a profile link is still shared; the post then carries an empty address.
    const std::string link = user->profileLink().value_or("");
    const auto path = profileCardPathForBid(user->bid());
    if (!path) {
        RH_LOG(Error) << "share: the public id is not a plain file name; nothing written or shared";
        return;
    }
    // Stays null when an event's screen has no view, which is logged below like any other picture
    // that couldn't be drawn.
    ImagePtr picture;
    if (isProfile) {
        picture = RHImageUtilProfile::synthesizeProfileImageForUser(*user);
    } else if (auto v = from.view()) {
        Renderer renderer(1);
        picture = renderer.renderView(*v);
    }
    if (picture) {
        auto png = ImageCodec::encodePNG(*picture);
        // An encoding error and a write error end up in one Status, so a single check covers both.
        // Neither stops the share: the sheet still opens, and the share step copes with a file it
        // can't read.
        Status written = png.ok() ? FileManager::writeFileAtomically(*path, *png) : Status(png.error());
        if (!written.ok())
            RH_LOG(Error) << "share: the picture could not be written: " << written.error().debugDescription();
    } else {
        RH_LOG(Error) << "share: no picture could be drawn";
    }

    auto sheet = std::make_shared<ActionSheet>(text(isProfile ? "share profile to" : "share event to"));
    const auto rows = profileSheetRows(RHLocalizationHelper::isChina());
    // Only the titles reach the sheet; the types are dropped here, and the handler finds them
    // again from the title that was tapped.
    for (const auto& [title, type] : rows) sheet->addButtonWithTitle(title);
    sheet->setCancelButtonTitle(text("cancel"));
    // The sheet may stay open for any length of time, so its handler holds the utility and the
    // screen weakly. The user is captured by shared pointer and therefore lives until the choice
    // is made.
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    std::weak_ptr<ViewController> weakFrom = from.shared();
    const std::string imagePath = *path;
    sheet->handler = [weak, weakFrom, imagePath, link, user, isProfile](ActionSheet& s, size_t index,
                                                                        const std::string& title) {
        // Tested before the title lookup, because the cancel title isn't in the table and would
        // otherwise be logged as an incorrect type.
        if (s.cancelButtonIndex() == index) return;
        auto self = weak.lock();
        auto screen = weakFrom.lock();
        if (!self || !screen) return;
        std::optional<int32_t> type;
        // Titles are compared after text(), exactly as the rows were built, so the match works in
        // whatever language the sheet shows. The row index wouldn't do as a key into the table,
        // since the rows are a subset that differs by region.
        for (const auto& [key, t] : share_profile::titleTable())
            if (text(key) == title) type = t;
        // Accepts 0 to 16; an unmatched title leaves the type empty and stops here as well.
        if (!type || *type >= 17 || *type < 0) {
            RH_LOG(Error) << "RHShareType is incorrect";
            return;
        }
        self->shareProfileOrEventToShareType(*type, *screen, imagePath, link, user, isProfile);
    };
    // If the screen has no view the sheet is never shown, and it is released when this method
    // returns.
    if (auto v = from.view()) sheet->showInView(*v);
}

// ---- The share to one target ----

void RHShareUtil::shareProfileOrEventToShareType(int32_t type, ViewController& from, const std::string& path,
                                                 const std::string& link, const std::shared_ptr<User>& user,
                                                 bool isProfile) {
    using namespace share_profile;
    // Recorded before any check, so the event counts attempts, including those that stop because
    // the client isn't installed.
    RHAnalyticsUtil::event("profile_share", shareTypeName(type).value_or(""));
    // The view and the screen are stored before the switch because later steps read them from the
    // members: the Facebook dialog and the Instagram menu in this call, and the retry button after
    // a failure.
    view = from.view();
    vc = from.shared();
    const int platform = platformOf(type);
    // The same file is loaded in two forms. The decoded picture serves Facebook and Instagram,
    // which encode it again themselves; the kit image serves the posts that go through SharingKit.
    ImagePtr picture = pictureAt(path);
    SharingImage kitImage = SharingImage::fromFile(path);
    if (!picture) RH_LOG(Warning) << "share: the picture " << path << " could not be read; shared without it";

    auto session = RHUserBasic::currentUser();
    auto own = session->userLocalData();
    // Compares ids, not pointers, since the signed-in user may be held by another object than the
    // one passed in. If either is missing the profile counts as somebody else's.
    const bool isOwn = user && own && user->userIDValue() == own->userIDValue();
    const std::string at = getAtNickname(0, isOwn ? own.get() : user.get());
    const std::string d = downloadLink();
    // The event wording is chosen before ownership is looked at, so isOwn matters only for
    // profiles. All three texts end with a space and the download link.
    if (!isProfile) {
        shareContent = text("Hey guys, check out this event on reelhop!") + " " + d;
        shareTitle = text("Check out this reelhop event");
    } else if (isOwn) {
        shareContent =
            format("This reelhop app is soooooo fun! Follow me %@ and check out my music videos!", {at}) + " " + d;
        shareTitle = text("Check out my reelhop profile");
    } else {
        shareContent =
            format("This reelhop user is really cool. Follow %@ on reelhop and check out those amazing music videos!",
                   {at}) +
            " " + d;
        shareTitle = text("Check out this reelhop user profile");
    }

    // Set by the cases that go on to the shared kit code but need the target's client. Instagram
    // leaves the switch early and so makes its own check.
    bool installedCheck = false;
    switch (type) {
        case RHShareTypeFacebook:
            // The photo dialog takes only the picture, so the text and title are emptied and the
            // stored link becomes the download page rather than the user's profile.
            shareContent.clear();
            shareTitle.clear();
            shareLink = d;
            publishFBPost(picture);
            return;
        case RHShareTypeTwitter:
        case RHShareTypeSinaWeibo:
            if (utf16Length(shareContent) > kTextLimit) shareContent = cutUTF16(shareContent, kTextLimit);
            break;
        case RHShareTypeInstagram:
            // Only the user's own profile gets the longer Instagram caption; events and other
            // users keep the text chosen above.
            if (isProfile && isOwn) {
                shareContent = format(
                                   "I am having sooooo much fun making music videos on this reelhop app! Follow me "
                                   "%@ and check them out!",
                                   {at}) +
                               "  " + d;
            }
            // An event picture is a whole screen, so its middle square is taken; a profile card is
            // passed on uncropped.
            if (!isProfile) {
                picture = squareOf(picture, true);
                kitImage = kitImageOf(picture);
            }
            // Checked before the hand-off, so no file is written for a client that isn't there.
            if (!checkClientInstalledFor(RHShareTypeInstagram)) return;
            shareImageToInstagram(picture, shareContent);
            return;
        case RHShareTypeWeixinTimeline:
        case RHShareTypeWeixinSession: installedCheck = true; break;
        case RHShareTypeQQ:
        case RHShareTypeEmail: break;
        // Copies the user's own link, not the text prepared above.
        case RHShareTypeCopyLink: shareOnCopyLink(link); return;
        case RHShareTypeSMSLink: kitImage = {}; break;
        // Uses the PNG by its path and bypasses the kit, so neither the spinner nor the result
        // handler is involved.
        case RHShareTypeSMSFile: shareOnSMSWithAttachment(true, path, std::string("image/png")); return;
        case RHShareTypeWhatsapp:
        case RHShareTypeLine:
            kitImage = {};
            installedCheck = true;
            break;
        case RHShareTypeWhatsappFile:
            // Text and title are emptied while the picture stays; the link is still set on the
            // content below.
            shareContent.clear();
            shareTitle.clear();
            installedCheck = true;
            break;
        case RHShareTypeVine:
            RH_LOG(Warning) << "warning: should never enter here, share method is undefined!!!";
            return;
        default:
            RH_LOG(Warning) << "warning: should never enter here, share content is undefined!!!";
            RH_LOG(Warning) << "warning: should never enter here, share method is undefined!!!";
            return;
    }
    // Runs before the spinner is shown, so this early return leaves nothing to hide.
    if (installedCheck && !checkClientInstalledFor(type)) return;

    // A copy of the members as they are now. The authorisation below may answer much later, and
    // the post must not change if another share has rewritten shareContent by then.
    SharingPublishContent content;
    content.text = shareContent;
    content.image = kitImage;
    content.title = shareTitle;
    content.url = link;
    content.mediaType = kProfileMediaType;
    ResultHandler handler = makeProfileResultHandler(type, path, link, user, isProfile);
    // From here every ending has to hide the spinner: the result handler does so on success,
    // failure and cancel, and the callback below does so when authorisation fails.
    showSpinner();
    auto account = accountOf(type);
    if (!account) {
        SharingKit::shared().share(platform, content, handler);
        return;
    }
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    const std::string name = shareTypeName(type).value_or("");
    // Serves both outcomes of the log-in as well as the case of no linked account, so the failure
    // alert exists once. It captures the finished content and handler by value because it may run
    // after this method has returned.
    auto authorised = [weak, platform, content, handler, name](bool ok) {
        if (ok) {
            SharingKit::shared().share(platform, content, handler);
            return;
        }
        RunLoop::main().post([weak, name] {
            auto self = weak.lock();
            if (!self) return;
            self->hideHud();
            okAlert(text("authenticate"), format("authenticate with %@ failed", {name}));
        });
    };
    auto linked = session->socialMedia(int64_t(*account));
    // No linked account is treated like a refused log-in: the spinner goes and the alert names the
    // target.
    if (!linked) {
        authorised(false);
        return;
    }
    linked->auth(authorised);
}

RHShareUtil::ResultHandler RHShareUtil::makeProfileResultHandler(int32_t type, std::string path, std::string link,
                                                                 std::shared_ptr<User> user, bool isProfile) {
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    const std::string name = shareTypeName(type).value_or("");
    // Everything is copied into the closure and the work is moved to the main run loop, since it
    // touches the HUD, toasts and alerts. If the utility is gone by then, the result is dropped.
    return [=](int platform, SharingState state, Value, std::optional<Error> error, bool) {
        RunLoop::main().post([=] {
            auto self = weak.lock();
            if (!self) return;
            switch (state) {
                case SharingState::Success:
                    self->hideHud();
                    // Instagram is quiet on success and on cancel; a failure is still reported
                    // with the alert.
                    if (platform != share_profile::kInstagramPlatform)
                        self->toast(format("share to %@ successfully", {name}));
                    break;
                case SharingState::Fail: {
                    std::ostringstream line;
                    // Without an error object the fields fall back to 0, an empty text and 0, so
                    // the line reads "..., 0, , 0".
                    line << format("share to %@ failed", {name}) << ", " << (error ? error->code() : 0) << ", "
                         << (error ? error->localizedDescription() : std::string()) << ", "
                         << (error ? uint32_t(error->userInfo()["level"].int64Value()) : 0u);
                    RH_LOG(Error) << line.str();
                    self->hideHud();
                    auto alert = std::make_shared<AlertView>(text("share"), format("share to %@ failed", {name}));
                    alert->addButton(text("cancel"), {}, AlertButtonRole::Cancel);
                    // Starts the whole share again with the same arguments, so the file is read
                    // again and the texts are rebuilt. It uses the screen stored in vc at the
                    // moment of the tap and does nothing if that screen has gone.
                    alert->addButton(text("retry"), [weak, type, path, link, user, isProfile] {
                        auto self = weak.lock();
                        auto screen = self ? self->vc.lock() : nullptr;
                        if (screen) self->shareProfileOrEventToShareType(type, *screen, path, link, user, isProfile);
                    });
                    alert->show();
                    break;
                }
                case SharingState::Cancel:
                    if (platform != share_profile::kInstagramPlatform)
                        self->toast(format("share to %@ cancelled", {name}));
                    self->hideHud();
                    break;
                // States other than success, failure and cancel leave the spinner up, because the
                // final result is still to come.
                default: break;
            }
        });
    };
}

// ---- Facebook photo dialog and the dialogs' callbacks ----

void RHShareUtil::publishFBPost(const ImagePtr& image) {
    FacebookSharePhotoContent photo;
    if (image) {
        // If there is no picture or it can't be encoded, the dialog is still opened, with no image
        // data.
        if (auto png = ImageCodec::encodePNG(*image); png.ok()) photo.imageData = std::move(*png);
    }
    photo.userGenerated = true;
    auto presenter = vc.lock();
    // The delegate is passed weakly, so the dialog doesn't keep the utility alive; the outcome
    // comes back through the three sharer methods below.
    FacebookShareDialog::showWithContent(std::move(photo), std::weak_ptr<FacebookSharingDelegate>(weak_from_this()),
                                         presenter ? presenter->sceneIdentifier() : std::string(),
                                         FacebookShareDialog::Mode::Automatic);
}

void RHShareUtil::sharerDidCompleteWithResults(FacebookShareDialog&, const Value&) {
    toast(format("share to %@ successfully", {shareTypeName(RHShareTypeFacebook).value_or("")}));
    hideHud();
}

// The error's details go to the log only; the user sees the same short failure text as for the
// other targets.
void RHShareUtil::sharerDidFailWithError(FacebookShareDialog&, const Error& error) {
    RH_LOG(Error) << "share: the Facebook dialog failed: " << error.debugDescription();
    toast(format("share to %@ failed", {shareTypeName(RHShareTypeFacebook).value_or("")}));
    hideHud();
}

void RHShareUtil::sharerDidCancel(FacebookShareDialog&) {
    toast(format("share to %@ cancelled", {shareTypeName(RHShareTypeFacebook).value_or("")}));
    hideHud();
}

// ---- Instagram's photo hand-off ----

void RHShareUtil::shareImageToInstagram(const ImagePtr& image, const std::string& caption) {
    // The view was stored by the share step and is held weakly. The menu needs it as an anchor, so
    // without it nothing is written.
    auto v = view.lock();
    if (!v) return;
    const std::string folder = AppFileManager::temporaryPath();
    std::error_code ec;
    // The error_code form doesn't throw, and its result isn't read: a folder that couldn't be made
    // shows up as a failed write just below.
    std::filesystem::create_directories(folder, ec);
    const std::string file = FileManager::joinPath(folder, share_profile::kInstagramFileName);
    if (image) {
        auto png = ImageCodec::encodePNG(*image);
        Status written = png.ok() ? FileManager::writeFileAtomically(file, *png) : Status(png.error());
        if (!written.ok()) {
            RH_LOG(Error) << "share: the Instagram picture could not be written: "
                          << written.error().debugDescription();
            return;
        }
    } else {
        RH_LOG(Error) << "share: no picture for Instagram";
        return;
    }
    // Kept in a member because the menu stays in use after this method returns, and a local
    // pointer would release the controller at once.
    docController = DocumentInteractionController::interactionControllerWithURL(file);
    docController->setUTI(share_profile::kInstagramUTI);
    // The caption travels beside the file as an annotation, since the PNG itself carries no text.
    docController->setAnnotation(Value{{"InstagramCaption", caption}});
    docController->setDelegate(weak_from_this());
    docController->presentOpenInMenuFromRect(v->bounds(), *v, true);
}

}  // namespace rh
