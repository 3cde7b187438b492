// RHDiscoveryHeaderViewController ("Discovery" "newHeader"): the banner header screen above the
// happening-now grid. It plays the first banner (a muted looping video, or the still picture) in
// `playerWrapper` with "#" and its hashtag under it and the contest mark, shows the first top
// song's cover and the first three top users' avatars as entries to the two charts, a "details"
// button (the banner's hashtag page) and a popular-klippets button.
//
// It follows the configuration view model's banners, top songs and top users (the current value
// at once, then every change, the screen held weakly) and asks for them (each within its cache
// interval) when the view loads and on every return to the foreground. The same first banner again
// only resumes the player; another one replaces it. The rules a banner follows are
// RHDiscoverBannerRules' (the link without an entrance type here); a banner without a hashtag has
// no link, and "details" then posts nothing.
//
// Controls: `tagDetailButton` -> contestTapped, the popular button -> popularNowTapped, the top-user
// avatars -> segue "topUser", the top-song cover -> segue "topSong" (both to "topEventTableCtrl",
// whose `topItemKey` and `headerImage` become the segue's identifier).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discover/DiscoverSeams.h"
#include "platform/base/Observable.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHOTopSong;

class RHDiscoveryHeaderViewController : public ViewController, public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "newHeader";

    ~RHDiscoveryHeaderViewController() override;
    // The scene's screen: the chart segues included.
    static std::shared_ptr<RHDiscoveryHeaderViewController> makeFromScene();

    std::shared_ptr<View> playerWrapper;
    std::shared_ptr<Label> lblTagName;
    std::shared_ptr<ImageView> imgInContest;
    std::shared_ptr<Button> tagDetailButton;
    std::shared_ptr<Button> popularButton;
    std::shared_ptr<ImageView> topUserImg1, topUserImg2, topUserImg3;
    std::shared_ptr<ImageView> topSongImg;
    std::shared_ptr<View> buttonContainer;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;

    void refreshData();
    void setUpBanner(const std::vector<std::shared_ptr<const RHOBanner>>& banners);
    void setUpTopSong(const std::vector<std::shared_ptr<const RHOTopSong>>& songs);
    void setUpTopUser(const std::vector<std::shared_ptr<const RHOUser>>& users);
    static bool sameBanner(const RHOBanner* banner, const RHOBanner* old);
    void fillBannerData(const std::shared_ptr<const RHOBanner>& banner);

    void contestTapped();
    void popularNowTapped();

    const std::shared_ptr<const RHOBanner>& presentingBanner() const { return presentingBanner_; }
    const std::shared_ptr<RHBannerPlayer>& player() const { return player_; }
    const std::string& touchURI() const { return touchURI_; }

private:
    void buildViews();
    std::shared_ptr<View> chartEntry(const std::shared_ptr<View>& picture, const std::string& segue);

    std::shared_ptr<const RHOBanner> presentingBanner_;
    std::shared_ptr<RHBannerPlayer> player_;
    std::string touchURI_;
    Subscription bannersWatch_, songsWatch_, usersWatch_;
    std::vector<std::shared_ptr<View>> entries_;
};

}  // namespace rh
