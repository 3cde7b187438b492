// The discover area's small grids, each bound to one list:
//   RHRecentKlippetsCollectionViewController ("Discovery" "happeningnow"): live moments
//     ("rest/v2/klippets/liveMoment") with pull-to-refresh, infinite scrolling and a refresh
//     button that stays disabled until its refresh completes (a failure too).
//   RHNewDiscoveryCollectionViewController ("Discovery" "newDiscovery"): happening-now klippets
//     ("rest/v2/klippets/recent") under the banner header screen ("newHeader", 430 high, the grid's
//     content inset 338 at the top; placed by frame before system 8, by constraints from 8 on).
//   RHHorizontalPreviewViewController ("Discovery" "trendingTagStrip"): one strip of trending
//     hashtags that moves a screenful of whole items per swipe and snaps back after a still drag;
//     a hashtag posts "reelhop://tag?tagName=<encoded>&sort=likedNum". It refreshes on load and on
//     every return to the foreground.
//   RHPhotoStoryCollectionViewController ("Discovery" "photoStory", list from the scene): photo
//     moments with a refresh button; cells get a light grey placeholder; the grid reloads only after
//     a refresh that succeeded.
// The recent and photo grids close by dismissing when they are alone on their navigation stack
// (a "close" button), else by popping. Klippet taps open the stand-alone viewer through
// DiscoverSeams. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "lists/screens/NQFetchedResultsCollectionViewController.h"
#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHDiscoveryHeaderViewController;

// The happening-now grids' shared behaviour.
class RHMomentKlippetGrid : public NQFetchedResultsCollectionViewController {
public:
    RHMomentKlippetGrid();
    bool initWithPullToRefresh() override { return true; }
    bool initWithInfinateScroll() override { return true; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string("cell"); }
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath path) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    // Three thumbnails a row across the grid's width, in the cells' 106 x 150 shape.
    void viewDidLayoutSubviews() override;

protected:
    virtual void reportTap() = 0;
    void registerCells();
};

class RHRecentKlippetsCollectionViewController : public RHMomentKlippetGrid {
public:
    static constexpr const char* kSceneIdentifier = "happeningnow";
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    // The grid starts below the opaque bar.
    void viewDidLayoutSubviews() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    void back();
    void refreshTapped();

protected:
    void reportTap() override;
};

class RHNewDiscoveryCollectionViewController : public RHMomentKlippetGrid {
public:
    static constexpr const char* kSceneIdentifier = "newDiscovery";
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    const std::shared_ptr<ViewController>& headerVC() const { return headerVC_; }

protected:
    void reportTap() override;

private:
    std::shared_ptr<ViewController> headerVC_;
};

class RHHorizontalPreviewViewController : public NQFetchedResultsCollectionViewController, public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "trendingTagStrip";
    RHHorizontalPreviewViewController();
    ~RHHorizontalPreviewViewController() override;
    bool initWithPullToRefresh() override { return false; }
    bool initWithInfinateScroll() override { return false; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string("cell"); }
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath path) override;

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    void viewDidAppear(bool animated) override;
    void refreshData();
    void scrollViewWillEndDraggingWithVelocity(ScrollView& view, Point velocity, Point& target) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;

    double baseOffset() const { return baseOffset_; }
    double offsetStep() const { return offsetStep_; }

private:
    double baseOffset_ = 0;
    double offsetStep_ = 0;
};

class RHPhotoStoryCollectionViewController : public RHFetchResultsCollectionViewController {
public:
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string("tagCollectionCell"); }
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath,
                                                      const NQObject& object) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    void back();
    void refresh();
};

// Registers the four scenes (the photo grid through its scene's own registration).
void registerMomentGridScenes();

}  // namespace rh
