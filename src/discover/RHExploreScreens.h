// The older explore screens, reached by link ("explore", "exploreswitch") or, for the container, by
// the older home screen. Each shows the promoted hashtags (RHTopicsFetchResultsController) and leads
// to hashtag pages by link.
//
// RHExploreViewController (the explore grid; "Friends" "singleExploreNav" around it when presented,
//   "exploreViewController" when pushed): trending cells ("myCell", RHTrendingTagCell) under a header
//   ("bannerResuableView") whose tag-1 view holds a banner carousel and tag-2 view a random-klippet
//   tile. Loading cancels the queued blob downloads (partial files kept) and follows the view
//   model's banners (current value, then each change): every list rebuilds the carousel (no
//   automatic scrolling), dropping the old banner players; a video banner ("2") becomes a muted
//   player with its picture over it, any other its picture. The random tile is a muted player of
//   the next random klippet linking "reelhop://klippet?random=1" (empty without one); it stays
//   across carousel rebuilds. A cell or a banner with a hashtag posts "reelhop://tag?tagName=<encoded>"
//   with the grid as sender; a banner without one is logged ("Not support banner:%@").
// RHExploreSwitchViewController ("Friends" "exploreSwitchCtrl"): a segmented control over the
//   embedded grid (segment 0, segue "exploreView") and the charts (segments 1 "topSong" and 2
//   "topUser", segues of those names; header picture the segue's name, with "_cn" when the language
//   is Chinese or unknown). `selectedSeg` (the link's "selectedIndex") is shown at load. Its bar
//   button is "close" (first screen: dismisses) or "navbar_back" (pops).
// RHDiscoveryContainViewController ("Discovery" "discoveryNav" presented, "discoveryContainer"
//   pushed): the embedded grid (segue "discoveryView") with a close button: hidden inside a tab bar,
//   else "close" alone on its stack (dismisses) or "navbar_back" (slides back over the snapshot
//   handed to hookHomePage over 0.3 s, then pops; without a snapshot it pops at once). The older
//   home hands it the snapshot as an RHBackPageScreen; the link "discover" opens it.
//
// Opening (processScheme, showMe): "present" = "1" presents, as does an opener outside any
// navigation; otherwise the screen is pushed, animated, on the opener's navigation.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discover/DiscoverSeams.h"
#include "discover/RHRecommandBanner.h"
#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "platform/base/Observable.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "shell/RHLegacyHomeSeams.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHTopEventFetchedResultsTableViewController;

class RHExploreViewController : public RHFetchResultsCollectionViewController,
                                public RHRecommandBannerDelegate,
                                public RHSchemeTarget {
public:
    static constexpr const char* kClassName = "RHExploreViewController";
    static constexpr const char* kNavScene = "singleExploreNav";
    static constexpr const char* kScene = "exploreViewController";
    static constexpr const char* kCell = "myCell";
    static constexpr const char* kHeader = "bannerResuableView";
    static constexpr int kBannerTag = 1;
    static constexpr int kRandomTag = 2;

    RHExploreViewController();
    ~RHExploreViewController() override;

    static void processScheme(const Value& argument);
    static void showMe(const std::shared_ptr<ViewController>& from, bool present);
    static void registerSchemeHandler();

    void close();
    void tagTapped(const std::string& tagName);
    void setUpBanner(const std::vector<std::shared_ptr<const RHOBanner>>& banners);
    void fillRandomTile();

    const std::shared_ptr<ReusableView>& headerView() const { return headerView_; }
    RHRecommandBanner* carousel() const;
    // The banner players and the random tile's player among the children.
    std::vector<std::shared_ptr<RHBannerPlayer>> players(const std::string& type) const;

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath path) override;
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView&, std::string_view kind,
                                                                                 IndexPath path) override;
    std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView&, IndexPath path) override;
    std::optional<Size> collectionViewReferenceSizeForHeaderInSection(CollectionView&, size_t section) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;

    bool recommandBannerDidSelectItem(RHRecommandBanner& banner, const RHRecommandBannerItemPtr& item) override;

private:
    std::shared_ptr<ReusableView> headerView_;
    Subscription bannersWatch_;
    std::vector<std::shared_ptr<const RHOBanner>> banners_;
};

class RHExploreSwitchViewController : public ViewController, public RHSchemeTarget {
public:
    static constexpr const char* kClassName = "RHExploreSwitchViewController";
    static constexpr const char* kScene = "exploreSwitchCtrl";

    static std::shared_ptr<RHExploreSwitchViewController> makeFromScene();
    static void processScheme(const Value& argument);
    static void showMe(const std::shared_ptr<ViewController>& from, bool present, unsigned selectedIndex);
    static void registerSchemeHandler();

    unsigned selectedSeg = 0;
    void setSelectedSeg(unsigned index) { selectedSeg = index; }
    std::shared_ptr<BarButtonItem> barButton;
    std::shared_ptr<SegmentedControl> OLSegmentControl;
    std::shared_ptr<View> tagViewContainer;
    std::vector<std::shared_ptr<View>> topEventViews;
    std::vector<std::shared_ptr<RHTopEventFetchedResultsTableViewController>> topEventControllers;
    std::shared_ptr<RHExploreViewController> grid() const { return grid_.lock(); }

    void segmentChanged();
    void cancel();
    void changeVisible(bool visible, unsigned index);

    void loadView() override;
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    std::weak_ptr<RHExploreViewController> grid_;
};

class RHDiscoveryContainViewController : public ViewController, public RHSchemeTarget, public RHBackPageScreen {
public:
    static constexpr const char* kNavScene = "discoveryNav";
    static constexpr const char* kScene = "discoveryContainer";
    static constexpr const char* kClassName = "RHDiscoveryContainViewController";
    static constexpr double kSlideDuration = 0.3;

    static std::shared_ptr<RHDiscoveryContainViewController> makeFromScene();
    static void showMe(const std::shared_ptr<ViewController>& from, bool present);
    // The router's entry ("requestParams" "present", "sender").
    static void processScheme(const Value& argument);
    static void registerSchemeHandler();

    std::shared_ptr<Button> closeButton;
    std::shared_ptr<View> gridContainer;
    const std::shared_ptr<View>& homeView() const { return homeView_; }
    void hookHomePage(std::shared_ptr<View> snapshot) { homeView_ = std::move(snapshot); }
    void setBackPage(std::shared_ptr<View> snapshot) override { hookHomePage(std::move(snapshot)); }
    std::shared_ptr<RHExploreViewController> grid() const { return grid_.lock(); }

    void close();

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

private:
    std::shared_ptr<View> homeView_;
    std::weak_ptr<RHExploreViewController> grid_;
};

// The three screens' scenes and the two links.
void registerExploreScenes();

}  // namespace rh
