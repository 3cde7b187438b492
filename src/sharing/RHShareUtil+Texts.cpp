// The texts, titles and kit posts of a klippet share. Lengths count UTF-16 units.
#include "platform/base/Strings.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/ui/Pasteboard.h"
#include "sharing/RHShareUtil.h"
#include "store/Klippet.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace share_texts {

// Counts the text before the "..." is added, so a cut WeChat text can be 33 units long.
constexpr size_t kWeChatLimit = 30;
constexpr size_t kTwitterLimit = 140;
constexpr size_t kVineLimit = 140;
constexpr size_t kSnapchatLimit = 30;
// The placeholder takes the klippet author's name in the first pass but the getNickname(0) value
// in the authorised post.
constexpr const char* kChinaTitle = "快来围观%@用#锐霍普#拍的音乐剧吧！^_^";
constexpr const char* kMusicMark = "♬ 音乐:";
// Takes the nickname first and the link second. The text ends in a space because the download
// address is appended directly after it.
constexpr const char* kLinkAndDownload = "Check out this klippet made %@ with reelhop app: %@. Get the app and follow me: ";
constexpr const char* kNoLinkAndDownload = "Check out this klippet made %@ with reelhop app. Get the app and follow me: ";

// What the texts are made of, read from the klippet when a text is built.
struct Inputs {
    // Missing values are stored as empty strings, so the formats below can use them without
    // checks.
    std::string caption, nickname, title, artist, titleTag, artistTag, authorName, download;
    // Stays optional, unlike the strings, because the email and SMS texts choose another wording
    // when there is no link.
    std::optional<std::string> link;
};

Inputs inputsOf(const RHShareUtil& util) {
    Inputs in;
    const auto& k = util.klippet;
    in.nickname = util.getNickname(0);
    in.download = AppConfiguration::shared().string("appDownloadPageURL");
    // Without a klippet the nickname and download address are still filled in and the rest is
    // empty, so a text can be built anyway.
    if (!k) return in;
    in.caption = k->caption().value_or("");
    if (auto song = k->song()) {
        in.title = song->title().value_or("");
        in.artist = song->artist().value_or("");
    }
    // Built even when the klippet has no song; a title that yields no tag leaves an empty string.
    in.titleTag = hashTag(in.title).value_or("");
    in.artistTag = hashTag(in.artist).value_or("");
    if (auto author = k->author()) in.authorName = author->nickName().value_or("");
    in.link = k->shareLink();
    return in;
}

}  // namespace share_texts

std::string RHShareUtil::cutUTF16(const std::string& text, size_t units) {
    // A text within the limit is returned whole, and a longer one loses its end with no mark
    // added; callers that want "..." append it themselves.
    if (utf16Length(text) <= units) return text;
    return prefixWithinUtf16Units(text, units);
}

// Fills shareContent and shareTitle for the current shareType, and returns a finished post only
// for the two Weixin targets, the WhatsApp link and Line. For the others the result is empty, and
// the texts in the members are the outcome.
std::optional<SharingPublishContent> RHShareUtil::prepareFirstPass(const SharingImage& image) {
    using namespace share_texts;
    const Inputs in = inputsOf(*this);
    const std::string link = in.link.value_or("");
    std::optional<SharingPublishContent> post;
    // Reads shareContent at the moment it is called, so each case must set the text first.
    auto makePost = [&](const SharingImage& picture, const std::string& title, int mediaType) {
        SharingPublishContent content;
        content.text = shareContent;
        content.image = picture;
        content.title = title;
        content.url = link;
        content.mediaType = mediaType;
        post = std::move(content);
    };
    switch (shareType) {
        case RHShareTypeFacebook:
        case RHShareTypeWhatsappFile:
            shareContent.clear();
            shareTitle.clear();
            break;
        case RHShareTypeInstagram:
            // The song is named as title then artist, but the tags come as artist then title; the
            // argument order has to follow the placeholders.
            shareContent = format(
                "%@ (made %@ with @reelhop) ♬ %@ - %@. #reelhopapp #%@ #%@ #music #musicvideo #klippet #musica "
                "#followme #bestoftheday #instadaily",
                {in.caption, in.nickname, in.title, in.artist, in.artistTag, in.titleTag});
            // Replaces whatever the user had on the pasteboard, already while the text is being
            // prepared.
            Pasteboard::generalPasteboard().setString(shareContent);
            shareTitle.clear();
            break;
        case RHShareTypeWeixinTimeline:
        case RHShareTypeWeixinSession:
            shareContent = format("%@ %@ %@ - %@ ", {in.caption, text(kMusicMark), in.artist, in.title});
            // A text of 45 units is cut to 30 and becomes 33 with the dots, while one of exactly
            // 30 is left alone.
            if (utf16Length(shareContent) > kWeChatLimit) shareContent = cutUTF16(shareContent, kWeChatLimit) + "...";
            shareTitle = format(kChinaTitle, {in.authorName});
            makePost(image, shareTitle, 4);
            break;
        case RHShareTypeEmail:
            // Not the shared kLinkAndDownload wording: here a space separates the link from the
            // full stop, and another follows the download address.
            shareContent = in.link ? format("Check out this klippet made %@ with reelhop app: %@ . Get the app and follow me: ",
                                            {in.nickname, link}) +
                                         in.download + " "
                                   : format(kNoLinkAndDownload, {in.nickname}) + in.download;
            // An empty caption gets the title without a colon, so the subject doesn't end in an
            // unfinished phrase.
            shareTitle = in.caption.empty() ? text("Check out this klippet")
                                            : format("Check out this klippet: %@", {in.caption});
            break;
        case RHShareTypeCopyLink:
            // This is the confirmation wording, not the value to be copied.
            shareContent = format("%@ is copied", {link});
            shareTitle.clear();
            break;
        case RHShareTypeSMSLink:
        case RHShareTypeSMSFile:
            shareContent = in.link ? format(kLinkAndDownload, {in.nickname, link}) + in.download
                                   : format(kNoLinkAndDownload, {in.nickname}) + in.download;
            shareTitle.clear();
            break;
        case RHShareTypeWhatsapp:
            shareContent = format("Check out this klippet made %@ with reelhop app: %@. Get the app and follow me!",
                                  {in.nickname, link});
            shareTitle.clear();
            makePost({}, "", 0);
            break;
        case RHShareTypeLine:
            shareContent = format(kLinkAndDownload, {in.nickname, link}) + in.download;
            shareTitle.clear();
            makePost({}, "", 1);
            // The post can be dereferenced because makePost has just set it; this line must stay
            // after that call.
            post->addLineUnit(kSharingInheritContent);
            break;
        case RHShareTypeVine:
            shareContent = format("%@ (made %@ with @reelhopapp) #reelhopapp #%@", {in.caption, in.nickname, in.artistTag});
            if (utf16Length(shareContent) > kVineLimit) shareContent = cutUTF16(shareContent, kVineLimit);
            shareTitle.clear();
            break;
        case RHShareTypeSnapchat:
            // The caption alone is used if there is one; the "made ..." wording only fills in for
            // an empty caption.
            shareContent = !in.caption.empty() ? in.caption : format("made %@ with @reelhopapp", {in.nickname});
            if (utf16Length(shareContent) > kSnapchatLimit) shareContent = cutUTF16(shareContent, kSnapchatLimit);
            shareTitle.clear();
            break;
        default:  // 1, 5, 6 after authorisation; 16 carries no text
            break;
    }
    return post;
}

// Builds the post for a kit platform number, not an RHShareType. It also rewrites shareContent and
// shareTitle, so the members match what is sent. A platform with no branch keeps the earlier
// shareContent and gets only that text and the link.
SharingPublishContent RHShareUtil::prepareAuthorisedPost(int platform, const SharingImage& image) {
    using namespace share_texts;
    const Inputs in = inputsOf(*this);
    const std::string link = in.link.value_or("");
    SharingPublishContent post;
    post.url = link;
    if (platform == 1) {
        // A caption of nothing but spaces counts as none, so it isn't passed to the tag
        // conversion.
        const bool hasCaption = trimSpace(in.caption).value_or("").size() > 0;
        const std::string weiboCaption = hasCaption ? hashTagForWeibo(in.caption) : std::string();
        shareContent = format(
            "快来围观%@用#锐霍普#拍的音乐剧吧！^_^ %@ ♬ 音乐: %@ - %@ (#锐霍普#: 用你最爱的音乐 拍你最酷的MV) 猛击 %@ 查看完整视频",
            {in.nickname, weiboCaption, in.artist, in.title, link});
        shareTitle.clear();
        post.image = image;
        post.mediaType = 1;
    } else if (platform == 6 || platform == 24) {
        shareContent = format("%@ %@ %@ %@ - %@ %@", {link, in.caption, text(kMusicMark), in.artist, in.title,
                                                      text("(锐霍普: 用你最爱的音乐 拍你最酷的MV)")});
        shareTitle = format(kChinaTitle, {in.nickname});
        post.image = image;
        post.title = shareTitle;
        post.mediaType = 4;
    } else if (platform == 11) {
        shareContent = format("Check out this klippet: %@ (made %@ with @reelhopapp) #%@", {link, in.nickname, in.artistTag});
        // The link stands near the front so that it survives the cut: the English lead-in takes 24
        // units, so a 30-unit link ends at unit 54, and the credit and tag are lost first.
        if (utf16Length(shareContent) > kTwitterLimit) shareContent = cutUTF16(shareContent, kTwitterLimit);
        shareTitle.clear();
        post.mediaType = 0;
    }
    // Set after the branches, because each of them replaces shareContent.
    post.text = shareContent;
    return post;
}

}  // namespace rh
