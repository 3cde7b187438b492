// Invitations of friends found on one linked network: the texts (mentions within the network's
// budget), the post through the sharing kit, and on Facebook the card posted as a photo with the
// invited friends tagged on it through the kit's Graph client.
#include <sstream>

#include <algorithm>

#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/FileManager.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"
#include "sharing/RHShareUtil.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace share_invite {

// Measured in UTF-16 units, as utf16Length and cutUTF16 count, so a character outside the basic
// plane takes two of the 140.
constexpr size_t kTextLimit = 140;
// Caps both the names written into the Facebook text and the ids tagged on the photo, so the two
// lists stay within the same size.
constexpr size_t kFacebookFriends = 50;
constexpr size_t kInstagramFriends = 5;
constexpr int kFacebookPlatform = 10;
constexpr int kInstagramPlatform = 15;

std::string downloadLink() { return AppConfiguration::shared().string("appDownloadPageURL"); }

// Yields an empty string when the entry has no nickname or one that is not a string; the loops
// building the texts skip such a friend.
std::string nicknameOf(const Value& friendEntry) {
    const Value& name = friendEntry["nickname"];
    return name.isString() ? name.stringValue() : std::string();
}

// Accepts an id sent either as a string or as a number, so 123 and "123" both give "123"; any
// other kind of value gives an empty string.
std::string userIdOf(const Value& friendEntry) {
    const Value& id = friendEntry["userid"];
    if (id.isString()) return id.stringValue();
    if (id.isNumber()) return std::to_string(id.int64Value());
    return {};
}

// Copies the entries so that callers can loop without checking the type first: anything but an
// array, such as a null value, counts as no friends.
std::vector<Value> friendsOf(const Value& uids) {
    std::vector<Value> out;
    if (!uids.isArray()) return out;
    for (size_t i = 0; i < uids.size(); ++i) out.push_back(uids[i]);
    return out;
}

// Keeps the top of the picture as a square whose side is its width: from 640 by 960, the upper 640
// by 640 stays and the lower 320 rows are dropped. The scale is carried over to the canvas.
ImagePtr topSquare(const std::string& path) {
    auto image = ImageCodec::decodeFile(path);
    // Two cases end here, a failed decode and a decode that holds no picture; the caller tests for
    // null.
    if (!image.ok() || !*image) return nullptr;
    const Size size = (*image)->size();
    Canvas canvas(Size(size.width, size.width), (*image)->scale());
    canvas.drawImage(**image, Rect(0, 0, size.width, size.width), Rect(0, 0, size.width, size.width));
    return canvas.makeImage();
}

}  // namespace share_invite

// Fills shareTitle, shareLink and shareContent for one network, reading the friends from
// uidsArray, so that member must be set before the call. The three fields are overwritten on every
// call, and a caller that works asynchronously has to copy what it needs.
void RHShareUtil::prepareShareContents(int64_t type) {
    using namespace share_invite;
    const std::string d = downloadLink();
    // The defaults come first and the cases below replace just what differs: QQ, Vine and Snapchat
    // keep all three, WeChat changes the link alone.
    shareTitle = text("Hi!");
    shareLink = d + " ";
    shareContent = text("Can you join reelhop and follow me? This app is so beautiful and addictive!") + " " + d;
    auto session = RHUserBasic::currentUser();
    auto own = session->userLocalData();
    const std::string at = getAtNickname(0, own.get());
    const auto friends = friendsOf(uidsArray);
    switch (RHSocialMediaType(type)) {
        case RHSocialMediaType::SinaWeibo:
        case RHSocialMediaType::Twitter: {
            const std::string base =
                format("Can you join reelhop and follow me %@? This app is so beautiful and addictive!", {at}) + " " +
                d;
            // Signed on purpose: a base text of 150 units gives -10, so no mention fits, whereas
            // an unsigned subtraction would wrap to a huge budget.
            const int64_t budget = int64_t(kTextLimit) - int64_t(utf16Length(base));
            std::string mentions;
            // The 2 added to each name stands for its "@" and trailing space, and the strict
            // comparison leaves one unit for the space put before the base. With a base of 120 the
            // budget is 20: a name of 17 makes 19 and fits, for a total of 19 + 1 + 120 = 140,
            // while a name of 18 makes 20 and is skipped.
            for (const auto& f : friends) {
                const std::string name = nicknameOf(f);
                if (name.empty()) continue;
                // A mention that does not fit is skipped; a later, shorter one may still fit.
                if (int64_t(utf16Length(mentions) + utf16Length(name) + 2) < budget) mentions += format("@%@ ", {name});
            }
            shareContent = format("%@ %@", {mentions, base});
            // Mentions alone never push the text over the limit, so this acts when the base is
            // itself 140 units or longer: a base of 140 plus the joining space is 141 and loses
            // one unit.
            if (utf16Length(shareContent) > kTextLimit) shareContent = cutUTF16(shareContent, kTextLimit);
            break;
        }
        case RHSocialMediaType::WeChat: shareLink = AppConfiguration::shared().webBaseURL() + "/" + " "; break;
        case RHSocialMediaType::Facebook: {
            std::string names;
            // The cap counts entries, not names: a friend without a nickname still uses one of the
            // 50 places.
            for (size_t i = 0; i < friends.size() && i < kFacebookFriends; ++i) {
                const std::string name = nicknameOf(friends[i]);
                // Each name brings its own comma, so two friends give "Ann, Bob, " ahead of the
                // question.
                if (!name.empty()) names += format("%@, ", {name});
            }
            shareContent =
                format("Hey %@ can you join reelhop and follow me %@? This app is so beautiful and addictive!",
                       {names, at}) +
                " " + d;
            break;
        }
        case RHSocialMediaType::Instagram: {
            std::string mentions;
            // The first five entries are looked at, and one without a nickname is not made up for
            // by the sixth.
            for (size_t i = 0; i < friends.size() && i < kInstagramFriends; ++i) {
                const std::string name = nicknameOf(friends[i]);
                if (!name.empty()) mentions += format("@%@ ", {name});
            }
            // No space follows the first placeholder because each mention already ends in one;
            // without mentions the text starts directly with "Can".
            shareContent = format(
                               "%@Can you join reelhop and follow me %@? This app is perfect for making music videos "
                               "for instagram, and it's soooooo fun!",
                               {mentions, at}) +
                           " " + d;
            break;
        }
        case RHSocialMediaType::QQ:
        case RHSocialMediaType::Vine:
        case RHSocialMediaType::Snapchat: break;
        // A type not listed above gets empty texts, which also wipes the defaults set at the top.
        default:
            shareContent.clear();
            shareTitle.clear();
            shareLink.clear();
            break;
    }
}

// Runs one invitation from the texts to the post. Instagram goes straight to the kit, while the
// other networks first authorise the linked account; after that Facebook takes the Graph upload
// and the rest are shared through the kit. The retry button of the result alert enters here again.
void RHShareUtil::inviteSocialType(int64_t type, ViewController& from, const std::string& path, const Value& uids) {
    using namespace share_invite;
    // Screen and friends are stored before the texts are made, since prepareShareContents reads
    // uidsArray and the retry later looks up the screen through vc.
    view = from.view();
    vc = from.shared();
    uidsArray = uids;
    imagePath = path;
    const std::string name = RHUserSocialMedia::nameOfType(type).value_or("");
    const int platform = RHUserSocialMedia::sharingKitTypeWithType(type);
    SharingImage kitImage = SharingImage::fromFile(path);
    prepareShareContents(type);
    // The handler gets its own copies of type, path and friends, so a retry repeats this
    // invitation even when the members have moved on to another.
    ResultHandler handler = makeInviteResultHandler(type, path, uids);

    SharingPublishContent content;
    content.text = shareContent;
    content.title = shareTitle;
    content.url = shareLink;
    content.mediaType = 1;
    // This branch needs no linked account and shows no spinner, but it does need the client on the
    // device; without it the invitation stops before the picture is decoded.
    if (RHSocialMediaType(type) == RHSocialMediaType::Instagram) {
        if (!checkClientInstalledFor(RHShareTypeInstagram)) return;
        // The picture travels as PNG bytes of the cropped square rather than as the file, because
        // the crop exists in memory alone. If decoding or encoding fails, these bytes stay unset.
        SharingImage square;
        if (auto picture = topSquare(path)) {
            if (auto png = ImageCodec::encodePNG(*picture); png.ok()) square.data = std::move(*png);
        }
        content.image = square;
        SharingKit::shared().share(platform, content, handler);
        return;
    }
    content.image = kitImage;
    // Covers the wait for authorisation; the callback below takes it down on both outcomes.
    showSpinner();
    // The callbacks hold a weak reference, so a pending authorisation does not keep this object
    // alive, and an answer that comes after its end is dropped.
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    // Copied now because shareContent is a member that another invitation can overwrite before the
    // authorisation answers.
    const std::string message = shareContent;
    auto authorised = [weak, name, platform, content, handler, path, message, uids](bool ok) {
        // Hopping to the main loop keeps the spinner and the alert on the main thread, whichever
        // thread the account answers on.
        RunLoop::main().post([weak, name, platform, content, handler, path, message, uids, ok] {
            auto self = weak.lock();
            if (!self) return;
            self->hideHud();
            if (!ok) {
                auto alert =
                    std::make_shared<AlertView>(text("authenticate"), format("authenticate with %@ failed", {name}));
                alert->addButton(text("OK"), {}, AlertButtonRole::Cancel);
                alert->show();
                return;
            }
            // Facebook leaves the kit's plain share because tagging needs the id of the posted
            // photo, which a second request then uses.
            if (platform == kFacebookPlatform) {
                // The friends of this invitation are tagged, whatever invitation runs meanwhile.
                self->postToFacebookWithFileMessage(path, message, uids);
                return;
            }
            SharingKit::shared().share(platform, content, handler);
        });
    };
    auto account = RHUserBasic::currentUser()->socialMedia(type);
    // A network without a linked account follows the same path as a refused authorisation, so the
    // spinner is hidden and the same alert appears.
    if (!account) {
        authorised(false);
        return;
    }
    account->auth(authorised);
}

// Builds the callback that turns the kit's outcome into a toast, or into an alert with a retry. It
// captures values and a weak reference, so it can outlive both the call and this object.
RHShareUtil::ResultHandler RHShareUtil::makeInviteResultHandler(int64_t type, std::string path, Value uids) {
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    const std::string name = RHUserSocialMedia::nameOfType(type).value_or("");
    return [=](int platform, SharingState state, Value, std::optional<Error> error, bool) {
        RunLoop::main().post([=] {
            auto self = weak.lock();
            if (!self) return;
            self->hideHud();
            switch (state) {
                case SharingState::Success:
                    // Instagram gets no toast on success, nor on cancel further down; its failures
                    // are still reported.
                    if (platform != share_invite::kInstagramPlatform)
                        self->toast(format("invite via %@ successfully", {name}));
                    break;
                case SharingState::Fail: {
                    std::ostringstream line;
                    // A failure can come without an error object, in which case the log shows code
                    // 0, an empty description and level 0.
                    line << format("invite via %@ failed", {name}) << ", " << (error ? error->code() : 0) << ", "
                         << (error ? error->localizedDescription() : std::string()) << ", "
                         << (error ? uint32_t(error->userInfo()["level"].int64Value()) : 0u);
                    RH_LOG(Error) << line.str();
                    auto alert = std::make_shared<AlertView>(text("share"), format("invite via %@ failed", {name}));
                    alert->addButton(text("cancel"), {}, AlertButtonRole::Cancel);
                    // Retry starts the whole invitation over, texts and authorisation included. It
                    // needs a living screen to work from, so once that has closed the button does
                    // nothing.
                    alert->addButton(text("retry"), [weak, type, path, uids] {
                        auto self = weak.lock();
                        auto screen = self ? self->vc.lock() : nullptr;
                        if (screen) self->inviteSocialType(type, *screen, path, uids);
                    });
                    alert->show();
                    break;
                }
                case SharingState::Cancel:
                    if (platform != share_invite::kInstagramPlatform)
                        self->toast(format("invite via %@ cancelled", {name}));
                    break;
                default: break;
            }
        });
    };
}

// Sends two requests in a row: the picture with its message to the user's photos, then the tags to
// the id returned for that photo. The second is built inside the answer to the first, because the
// id is not known earlier.
void RHShareUtil::postToFacebookWithFileMessage(const std::string& path, const std::string& message,
                                                const Value& uids) {
    using namespace share_invite;
    auto bytes = FileManager::readFile(path);
    GraphFilePart source{"source", "file://" + path, bytes.ok() ? std::move(*bytes) : Bytes{}, "image/png"};
    if (!bytes.ok()) RH_LOG(Error) << "invite: the picture " << path << " could not be read";
    showSpinner();
    std::vector<std::string> tagged;
    // The ids are gathered before the upload and captured by the answer, so the tagging does not
    // depend on uidsArray, which may hold other friends by then.
    for (const auto& f : friendsOf(uids)) {
        if (tagged.size() >= kFacebookFriends) break;
        tagged.push_back(userIdOf(f));
    }
    std::weak_ptr<RHShareUtil> weak = weak_from_this();
    // The common ending of the upload: spinner off, then one toast. It touches the interface
    // directly, so it has to be called from the main loop, as the calls below do.
    auto done = [weak](bool succeeded) {
        auto self = weak.lock();
        if (!self) return;
        self->hideHud();
        self->toast(text(succeeded ? "invite via facebook successfully" : "invite via facebook failed"));
    };
    auto photoAnswered = [weak, tagged, done](Value result, std::optional<Error> error) {
        RunLoop::main().post([weak, tagged, done, result, error] {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                RH_LOG(Info) << "upload to facebook fail";
                done(false);
                return;
            }
            RH_LOG(Info) << "upload photo to facebook success";
            const Value& id = result["id"];
            // The id is taken as a string or as a number; any other value becomes an empty string,
            // which the check below turns down.
            const std::string photoId =
                id.isString() ? id.stringValue() : (id.isNumber() ? std::to_string(id.int64Value()) : "");
            // Tested before the id, so an invitation without friends counts as done even when the
            // answer carries no usable id.
            if (tagged.empty()) {
                done(true);  // nobody to tag: the photo is the invitation
                return;
            }
            // The id goes into the path of a request that carries the token: a Graph object id
            // is digits (and "_"), anything else would change what the request does.
            const bool validId = !photoId.empty() && std::all_of(photoId.begin(), photoId.end(), [](char c) {
                return (c >= '0' && c <= '9') || c == '_';
            });
            // Emptiness is tested separately because all_of is true for an empty string. "12_34"
            // passes and gives "/12_34/tags", while "12/34" is refused. The photo is already
            // posted at this point, so the spinner goes without a toast.
            if (!validId) {
                RH_LOG(Info) << "tag photo to facebook fail: the answer holds no valid photo id";
                self->hideHud();
                return;
            }
            // The tags travel as one JSON text in a single parameter: ids 7 and 8 become an array
            // of two objects, each with its tag_uid.
            Value tags = Value::array();
            for (const auto& uid : tagged) tags.push_back(Value{{"tag_uid", uid}});
            const std::string json = trimSpace(tags.toJson()).value_or("");
            SharingKit::shared().facebookGraphRequest(
                "/" + photoId + "/tags", GraphRequestMethod::Post, Value{{"tags", json}}, {},
                [weak, done](Value, std::optional<Error> error) {
                    RunLoop::main().post([weak, done, error] {
                        auto self = weak.lock();
                        if (!self) return;
                        if (error) {
                            RH_LOG(Info) << "tag photo to facebook fail: " << error->localizedDescription();
                            self->hideHud();
                            return;
                        }
                        RH_LOG(Info) << "tag photo to facebook success";
                        // Success is announced here, after the tags are accepted, and not when the
                        // photo alone has arrived.
                        done(true);
                    });
                });
        });
    };
    // The request starts off the main thread; the kit answers on the main queue.
    globalQueue().post([params = Value{{"message", message}}, source = std::move(source), photoAnswered]() mutable {
        // The picture is moved through the lambda into the request instead of copied, which is why
        // the lambda is mutable; a braced initialiser list would copy the bytes.
        std::vector<GraphFilePart> files;
        files.push_back(std::move(source));
        SharingKit::shared().facebookGraphRequest("/me/photos", GraphRequestMethod::Multipart, params, std::move(files),
                                                  photoAnswered);
    });
}

}  // namespace rh
