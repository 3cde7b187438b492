// RHDiscoveryHeaderView ("discoveryHeader"): the discover grid's section header. The first banner
// plays in `playerWrapper` through a banner player (a muted looping video, or the still picture on
// top), with "#" and its hashtag under it, the contest mark, a "details" button (white 2 pt border)
// and the first three top users' pictures; below them the grid's own entries: popular, random and
// the top-song chart.
//
// Banners follow RHDiscoverBannerRules: the same first banner again (same video or picture address)
// only resumes its player, whatever its hashtag; another one replaces the player (the old one leaves
// its parent); the link is the hashtag page by likes with "&entranceType=1". The player is a child
// of the controller given with the banners, so it comes and goes with that screen, and stays shown
// while the grid takes the header out and puts it back in one turn (the kit turns such a move round).
//
// Controls call the grid given with the banners or users (an RHDiscoveryGridActions): "details" ->
// `trendingTagTapped` with the banner's hashtag, the pictures -> `openChart("topUser")`, and the
// buttons popular, random and `openChart("topSong")`.
//
// Main thread only.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "discover/DiscoverSeams.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"

namespace rh {

class RHDiscoveryHeaderView : public RHDiscoveryHeader {
public:
    static constexpr const char* kReuseIdentifier = "discoveryHeader";

    RHDiscoveryHeaderView();

    void setUpBanner(const Banners& banners, ViewController& from) override;
    void setUpTopUser(const Users& users, ViewController& from) override;
    static bool sameBanner(const RHOBanner* banner, const RHOBanner* old);
    void fillBannerData(const std::shared_ptr<const RHOBanner>& banner, ViewController& parent);

    void layoutSubviews() override;

    std::shared_ptr<View> playerWrapper;
    std::shared_ptr<Label> lblTagName;
    std::shared_ptr<ImageView> imgInContest;
    std::shared_ptr<Button> tagDetailButton;
    std::shared_ptr<ImageView> topUserImg1, topUserImg2, topUserImg3;
    std::shared_ptr<Button> topUserButton, popularButton, randomButton, topSongButton;

    const std::shared_ptr<const RHOBanner>& presentingBanner() const { return presentingBanner_; }
    const std::shared_ptr<RHBannerPlayer>& player() const { return player_; }

private:
    std::shared_ptr<Button> entryButton(const std::string& id, const std::string& image, const std::string& title);
    std::shared_ptr<RHDiscoveryGridActions> grid() const;

    std::shared_ptr<const RHOBanner> presentingBanner_;
    std::shared_ptr<RHBannerPlayer> player_;
    std::weak_ptr<ViewController> grid_;
    std::shared_ptr<View> strip_;
};

}  // namespace rh
