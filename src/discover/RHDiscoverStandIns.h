// Stand-ins for the discover tab's own banner player and grid header, used by the discover screens
// until the app installs the real ones through DiscoverSeams. Each records what it was given.
//
// RHBannerPlayerStandIn: shows the still picture (or the cover) it was given; a tap posts
//   `touchUrl` with the player as sender; `restorePlaying` is counted.
// RHDiscoveryHeaderStandIn: the grid header ("discoveryHeader"): the banners and top users it was
//   given, and one button per grid action ("trending" with the first banner's hashtag, "popular",
//   "random", "topSong", "topUser"), each calling the grid it was last given.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "discover/DiscoverSeams.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHBannerPlayerStandIn : public RHBannerPlayer, public RHSchemeTarget {
public:
    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void restorePlaying() override { ++restoreCount; }
    int restoreCount = 0;

private:
    std::shared_ptr<ImageView> picture_;
    std::shared_ptr<Button> touch_;
};

// The player a banner host shows: the installed one, else the stand-in.
std::shared_ptr<RHBannerPlayer> makeDiscoverBannerPlayer();

class RHDiscoveryHeaderStandIn : public RHDiscoveryHeader {
public:
    RHDiscoveryHeaderStandIn();
    void setUpBanner(const Banners& banners, ViewController& from) override;
    void setUpTopUser(const Users& users, ViewController& from) override;
    void layoutSubviews() override;

    std::vector<Banners> bannerCalls;
    std::vector<Users> userCalls;
    std::vector<std::shared_ptr<Button>> buttons;

private:
    std::weak_ptr<ViewController> grid_;
    std::string firstTag_;
    std::shared_ptr<Label> title_;
};

}  // namespace rh
