/*
 * Turns stored banner, user and song records into what the discover screen shows: a filled player,
 * a tag text, a link and pictures. fillPlayer is the centre: it picks video or picture by the
 * banner's display type, drops the video on old devices and adds the link built from the tag. The
 * rules keep no state, so results depend only on the arguments and the views passed in.
 */
#include "discover/RHDiscoverBannerRules.h"

#include "discover/DiscoverLook.h"
#include "discover/DiscoverSeams.h"
#include "discover/RHDiscoverCells.h"
#include "platform/ui/Widgets.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace banner_rules_detail {

// Two missing values do not count as equal; otherwise any two picture banners without a video
// address would pass as the same banner.
bool equalPresent(const std::optional<std::string>& a, const std::optional<std::string>& b) {
    return a && b && *a == *b;
}

}  // namespace banner_rules_detail

bool RHDiscoverBannerRules::sameBanner(const RHOBanner* banner, const RHOBanner* old) {
    using banner_rules_detail::equalPresent;
    if (!banner || !old) return false;
    // One shared address is enough, so a banner whose picture changed but whose video stayed still
    // counts as the same.
    return equalPresent(banner->videoUri(), old->videoUri()) || equalPresent(banner->imageUri(), old->imageUri());
}

bool RHDiscoverBannerRules::isVideoBanner(const RHOBanner& banner) {
    // Every display type other than "2" is treated as a picture.
    return banner.displayType().stringValue() == "2";
}

bool RHDiscoverBannerRules::showsCoverOnly(std::string_view modelCode) {
    // The comma ends the model number: "iPhone1," matches "iPhone1,2" but not "iPhone10,3". Keep
    // it when adding an entry.
    static constexpr std::string_view kOldDevices[] = {"iPod1,",   "iPod2,",   "iPod3,",   "iPod4,", "iPod5,",
                                                       "iPhone1,", "iPhone2,", "iPhone3,", "iPhone4,", "iPhone5,",
                                                       "iPad1,",   "iPad2,",   "iPad3,"};
    for (auto prefix : kOldDevices)
        if (modelCode.starts_with(prefix)) return true;
    return false;
}

std::optional<std::string> RHDiscoverBannerRules::bannerLink(const RHOBanner& banner, bool withEntranceType) {
    const auto tag = banner.tag();
    // Without a tag there is no target, and the player's touchUrl ends up empty.
    if (!tag || tag->empty()) return std::nullopt;
    std::string link = "reelhop://tag?tagName=" + discoverLinkValue(*tag) + "&sort=likedNum";
    if (withEntranceType) link += "&entranceType=1";
    return link;
}

AttributedString RHDiscoverBannerRules::tagLabelText(const RHOBanner& banner) {
    TextAttributes light, bold;
    light.font = AppFont::appFontUltraLightWithSize(discover_look::kBannerTagFontSize);
    bold.font = AppFont::appFontBoldWithSize(discover_look::kBannerTagFontSize);
    AttributedString text("#", light);
    if (auto tag = banner.tag(); tag && !tag->empty()) text.append(*tag, bold);
    return text;
}

bool RHDiscoverBannerRules::inContest(const RHOBanner& banner) { return banner.inContest().boolValue(); }

void RHDiscoverBannerRules::fillPlayer(RHBannerPlayer& player, const RHOBanner& banner, std::string_view modelCode,
                                       bool withEntranceType) {
    if (isVideoBanner(banner)) {
        player.videoUrl = banner.videoUri();
        player.videoCoverUrl = banner.videoCoverUri();
        // Runs after both addresses are set and removes only the video, so an old device still
        // shows the cover.
        if (showsCoverOnly(modelCode)) player.videoUrl.reset();
    } else {
        player.maskImageUrl = banner.imageUri();
    }
    player.audioMute = true;
    player.touchUrl = bannerLink(banner, withEntranceType);
}

void RHDiscoverBannerRules::applyTopUsers(const std::vector<std::shared_ptr<const RHOUser>>& users,
                                          const std::array<ImageView*, 3>& views) {
    // Users and views pair up by index. A null on either side skips that place without shifting
    // the rest, and with two users the third view stays untouched.
    for (size_t i = 0; i < users.size() && i < views.size(); ++i) {
        if (!views[i] || !users[i]) continue;
        const auto icon = users[i]->icon();
        if (icon && !icon->empty()) {
            loadImageWithImageURLString(*views[i], icon, Placeholder::avatarPlaceholderImage(), {});
        } else {
            // Setting the placeholder also replaces any picture the view held from an earlier
            // user.
            views[i]->setImage(Placeholder::avatarPlaceholderImage());
        }
    }
}

void RHDiscoverBannerRules::applyTopSong(const std::vector<std::shared_ptr<const RHOTopSong>>& songs, ImageView& view) {
    // With no first song the view keeps its present image; the default cover is for a song that
    // lacks its own.
    if (songs.empty() || !songs.front()) return;
    const auto cover = songs.front()->cover();
    if (cover && !cover->empty()) {
        loadImageWithImageURLString(view, cover, Placeholder::defaultAlbumCover(), {});
    } else {
        view.setImage(Placeholder::defaultAlbumCover());
    }
}

}  // namespace rh
