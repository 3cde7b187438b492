// RHDiscoveryViewController ("Discovery" "discovery"): the discover tab's grid. One collection of two
// sections under the banner header ("discoveryHeader", from DiscoverSeams, else RHDiscoveryHeaderView):
//   section 0: trending hashtags ("tagCell", RHTopicCollectionViewCell), width x 50, footer
//              ("header2") width x 30, header width x 322, top inset -1;
//   section 1: happening-now klippets ("collectionCell", RHHappeningNowCollectionViewCell), a third
//              of the width x 150, from a read-through wrapper of the happening-now list; what
//              each square shows is read from its klippet once and kept by row (shownKlippetAt).
//
// Loading cancels every download of the blob download manager (partial files kept), makes both
// lists afresh, refreshes the happening-now list (the base), adds a black pull area above the
// content and refreshes everything on every return to the foreground. Each appearance refreshes
// when the hashtag list is empty or its last successful refresh is more than 600 s old (by
// RHRunLoopDate), then takes the happening-now list's delegate role back.
//
// `refreshData`: both lists; the header gets the stored banners and top users, then the view
// model fetches (banners ignoring the cache, users at most once a day).
//
// Touches: a hashtag posts "reelhop://tag?tagName=<encoded>&sort=likedNum&entranceType=1" with the
// screen as sender ("TrendingTag" labelled with the row); a klippet opens the stand-alone viewer on
// a read-through copy at (row, 0) ("ClickOneThumbnail" "HappeningNowOutside"). Hashtag rows
// highlight in translucent blue and fade back 0.15 s after.
//
// The header's controls call the grid's actions (RHDiscoveryGridActions): the klippets of a
// hashtag by likes or time (an action sheet "view by"), the popular list, the "happeningnow" screen
// and the two charts (segues "topSong" and "topUser" to "topEventTableCtrl").
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "discover/DiscoverSeams.h"
#include "discover/RHDiscoverCells.h"
#include "platform/base/Observable.h"
#include "lists/NQObject.h"
#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "platform/base/Date.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHFutureWrapperFetchResultsController;

// The discover screens' ways on: the stand-alone viewer ("Shared" "nonfeeds") given `setup` through
// DiscoverSeams and pushed on `from`'s navigation (false, logged, when there is none or the viewer
// did not take the list); the chart segues "topSong" and "topUser" to "topEventTableCtrl", whose
// `topItemKey` and `headerImage` become the segue's identifier.
bool pushDiscoverViewer(ViewController& from, const KlippetViewerSetup& setup);
// The popular klippets in the viewer ("PopularKlippet"; preloaded, profiles and songs open).
void pushDiscoverPopular(ViewController& from);
void addDiscoverChartSegues(ViewController& screen);
void prepareDiscoverChartSegue(StoryboardSegue& segue);

class RHDiscoveryViewController : public RHFetchResultsCollectionViewController,
                                  public RHDiscoveryGridActions,
                                  public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "discovery";
    static constexpr const char* kTagCell = "tagCell";
    static constexpr const char* kKlippetCell = "collectionCell";
    static constexpr const char* kHeader = "discoveryHeader";
    static constexpr const char* kFooter = "header2";

    RHDiscoveryViewController();
    ~RHDiscoveryViewController() override;
    // The scene's screen: the chart segues included.
    static std::shared_ptr<RHDiscoveryViewController> makeFromScene();

    bool useNewFRC() const { return true; }
    void fillPreparedData();
    void refreshData();

    const std::shared_ptr<RHFetchResultsController>& tagsFetcher() const { return tagsFetcher_; }
    const std::shared_ptr<RHDiscoveryHeader>& headerView() const { return headerView_; }
    const std::optional<Date>& lastUpdateAt() const { return lastUpdateAt_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;

    // --- Grid actions ---
    void trendingTagTapped(const std::string& tagName) override;
    void popularTapped() override;
    void randomTapped() override;
    void openChart(const std::string& segue) override;
    // The stand-alone viewer on the klippets of a hashtag sorted by `sort`.
    void openTagKlippets(const std::string& tagName, const std::string& sort);

    // --- Collection ---
    size_t numberOfSectionsInCollectionView(CollectionView&) override { return 2; }
    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t section) override;
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath path) override;
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView&, std::string_view kind,
                                                                                 IndexPath path) override;
    std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView&, IndexPath path) override;
    std::optional<EdgeInsets> collectionViewInsetForSectionAtIndex(CollectionView&, size_t section) override;
    std::optional<Size> collectionViewReferenceSizeForHeaderInSection(CollectionView&, size_t section) override;
    std::optional<Size> collectionViewReferenceSizeForFooterInSection(CollectionView&, size_t section) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    void collectionViewDidHighlightItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    void collectionViewDidUnhighlightItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    // The object a cell shows (none past the happening-now rows).
    NQObject objectAtGridPath(IndexPath path);

    // --- List events ---
    void controllerDidChangeObject(RHFetchResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerDidChangeObjects(RHFetchResultsController& controller, const NQRowChangeRun& run) override;
    void controllerWillChangeContent(RHFetchResultsController& controller) override;
    void controllerDidChangeContent(RHFetchResultsController& controller) override;

    // What the happening-now square of `row` shows, read from its klippet at the row's first
    // showing and kept until the list changes, the screen takes the list's delegate role back or the
    // animated-cover setting is written; null past the rows.
    const RHHappeningNowCellContent* shownKlippetAt(size_t row);

private:
    bool isHappeningNowList(const RHFetchResultsController& controller) const;
    size_t happeningNowCount() const;
    // The happening-now rows as the list holds them (an array list under the wrapper), else null.
    const NQObjectArray* happeningNowRowsInPlace() const;
    // Reads the empty slots of the run of rows around `row`.
    void readRunAround(const NQObjectArray& rows, size_t row);
    void forgetShownKlippets();
    std::weak_ptr<RHDiscoveryViewController> weakThis();

    std::shared_ptr<RHFetchResultsController> tagsFetcher_;
    std::shared_ptr<RHDiscoveryHeader> headerView_;
    std::optional<Date> lastUpdateAt_;
    // By row of the happening-now list `shownList_` (a slot is read at the row's first showing).
    std::vector<std::optional<RHHappeningNowCellContent>> shownKlippets_;
    const RHFetchResultsController* shownList_ = nullptr;
    std::optional<bool> coversAllowed_;  // the gate's answer for the kept rows
    Subscription coverWatch_, bannersWatch_, usersWatch_;
};

}  // namespace rh
