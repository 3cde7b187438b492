// RHDiscoverBannerRules: how a discover banner heads a grid, shared by the banner header screen and
// the discover tab's grid header:
//   - sameness: two banners are the same when the old one exists and their video addresses or their
//     picture addresses are equal (a missing address equals nothing);
//   - the model list: a video banner shows only its cover on the oldest devices, whose model codes
//     are "iPod1," to "iPod5,", "iPhone1," to "iPhone5," and "iPad1," to "iPad3," (the family and
//     generation followed by the comma, so "iPhone10,3" and "iPad11,1" play the video);
//   - the player: a video banner ("2" as the display type's text) sets the video and its cover, any
//     other the still picture as the mask; always muted; the tap link as below;
//   - the link: "reelhop://tag?tagName=<encoded hashtag>&sort=likedNum", with "&entranceType=1" when
//     the host asks for it; none for a banner without a hashtag;
//   - the label: "#" ultra-light 19, then the hashtag bold 19 ("#" alone without one);
//   - the contest mark: shown exactly when `inContest` reads true;
//   - avatars: the first three users' icons into three image views in order, the placeholder for a
//     user without one; image views without a user keep their picture.
// Main thread only.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/UIValues.h"

namespace rh {

class ImageView;
class RHBannerPlayer;
class RHOBanner;
class RHOTopSong;
class RHOUser;

class RHDiscoverBannerRules {
public:
    static bool sameBanner(const RHOBanner* banner, const RHOBanner* old);
    static bool isVideoBanner(const RHOBanner& banner);
    static bool showsCoverOnly(std::string_view modelCode);
    // The link a tap on the banner posts; nullopt without a hashtag.
    static std::optional<std::string> bannerLink(const RHOBanner& banner, bool withEntranceType);
    static AttributedString tagLabelText(const RHOBanner& banner);
    static bool inContest(const RHOBanner& banner);
    // Sets the player's addresses, mute and link for the banner on a device of `modelCode`.
    static void fillPlayer(RHBannerPlayer& player, const RHOBanner& banner, std::string_view modelCode,
                           bool withEntranceType);
    // The first three users' icons into `views` (null views are skipped).
    static void applyTopUsers(const std::vector<std::shared_ptr<const RHOUser>>& users,
                              const std::array<ImageView*, 3>& views);
    // The first song's cover into `view`; an empty list changes nothing.
    static void applyTopSong(const std::vector<std::shared_ptr<const RHOTopSong>>& songs, ImageView& view);
};

}  // namespace rh
