// RHKlippetsTableViewController ("Shared" scene "klippets"): the full-screen klippet list. One
// screen-high row per klippet of its list source, each an RHKlippetTableViewCell; drags snap to a
// whole page; the row in view plays when scrolling settles (continued when it is the row that
// played last, restarted when forced) and pauses when the list disappears or the app resigns
// active; every newly configured row goes to the download-ahead strategy, and configuring the fifth
// row from the end asks the source for more. It owns the song disc (RHKlippetSongDisc) and forwards
// its scrolls and the cells' hideSongIcon to it, installs the action menu on the player of a row
// that starts playing, writes administrator details into an optional admin view, and reports its
// steps to RHKlippetDetailFetcher (it is that fetcher's RHKlippetDetailList).
//
// The embedding screen (the feed pages, the stand-alone viewer) instantiates the scene, sets the
// properties below before the view loads and adds it as a child.
//
// The application notifications are observed from the view's load until the list is released.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "content/RHKlippetDetailFetcher.h"
#include "feed/RHKlippetTableViewCell.h"
#include "lists/screens/RHFetchResultsTableViewController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class Klippet;
class Label;
class RHKlippetDownloadStrategy;
class RHKlippetSongDisc;
class User;

class RHKlippetsTableViewController : public RHFetchResultsTableViewController,
                                      public RHKlippetListHost,
                                      public RHKlippetDetailList,
                                      public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "klippets";
    static constexpr int64_t kNoDefaultKlippetID = -2;

    RHKlippetsTableViewController();
    ~RHKlippetsTableViewController() override;
    static std::shared_ptr<RHKlippetsTableViewController> makeFromScene();
    // Registers "Shared" "klippets" (idempotent).
    static void registerScene();

    // --- Set by the embedding screen ---
    bool autoPlay = false;
    int64_t defaultKlippetID = 0;  // 0 at view load becomes kNoDefaultKlippetID
    bool nonfeedsView = false;
    bool libraryView = false;
    std::shared_ptr<View> adminView;
    std::function<void(std::shared_ptr<User>)> avatarTappedBlock;
    std::function<void(std::shared_ptr<Klippet>)> songTappedBlock;
    std::function<void(std::shared_ptr<Klippet>)> commentsTappedBlock;
    std::shared_ptr<RHKlippetDownloadStrategy> downloadStrategy;
    std::optional<std::string> bindTagName;  // kept for the embedding screen
    bool featurePoolView = false;            // kept for the embedding screen

    // --- Operations ---
    // Scrolls to the row (row at the top, not animated) and makes it the row played last; asked
    // before the table has read its rows (the view just loaded), both happen once it has them.
    void setIndexPath(IndexPath indexPath);
    void refreshPlayerList(bool toTop);
    void playCurrentItem() { playCurrentItemForceReplay(false); }
    void playCurrentItemForceReplay(bool force);
    void pauseCurrentItem();
    void pauseCurrentItemForceNoAutoPlay();
    void cancelDownloading();
    void hideDetail(bool hide);
    void hidePlayer(bool hide);
    void hideSongIcon(bool hide) override;
    void autoRefresh();
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    // --- State, for the embedding screens and tests ---
    std::optional<IndexPath> lastPlayeredIndexPath() const { return lastPlayeredIndexPath_; }
    std::shared_ptr<Klippet> nextKlippet() const { return nextKlippet_; }
    bool isVisible() const { return visible_; }
    const std::shared_ptr<RHKlippetSongDisc>& songDisc() const { return disc_; }
    std::shared_ptr<Label> lblAdmTotal() const { return lblAdmTotal_; }
    std::shared_ptr<Label> lblAdmCreateDate() const { return lblAdmCreateDate_; }
    std::shared_ptr<Label> lblAdmDeleted() const { return lblAdmDeleted_; }
    std::shared_ptr<RHKlippetTableViewCell> cellAt(IndexPath indexPath);
    // The klippet of a source row (nil for a row that holds none).
    std::shared_ptr<Klippet> klippetAt(size_t row);

    // --- Life cycle ---
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void appEnterBackground();
    void appBecomeActive();

    // --- Hooks of the base list screen ---
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string("klippetCell"); }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                                 const NQObject& object) override;
    void updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath, const NQObject& object) override;
    void firstLoadCompletion() override;
    void refreshCompletion() override;
    void controllerWillChangeContent(RHFetchResultsController& controller) override;
    void controllerDidChangeContent(RHFetchResultsController& controller) override;
    size_t numberOfSectionsInTableView(TableView&) override { return 1; }
    size_t tableViewNumberOfRowsInSection(TableView&, size_t section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override;
    void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell& cell, IndexPath path) override;

    // --- Scrolling ---
    void scrollViewDidScroll(ScrollView& scrollView) override;
    void scrollViewWillEndDraggingWithVelocity(ScrollView& scrollView, Point velocity, Point& target) override;
    void scrollViewDidEndDragging(ScrollView&, bool willDecelerate) override;
    void scrollViewDidEndDecelerating(ScrollView&) override { playCurrentItem(); }
    void scrollViewDidScrollToTop(ScrollView&) override { playCurrentItem(); }
    // The paging rule: the nearest whole page of height h for a proposed target t.
    static double pagedTarget(double t, double h);

    // --- RHKlippetDetailList ---
    std::vector<IndexPath> indexPathsForVisibleRows() const override;
    const std::vector<std::shared_ptr<Klippet>>& fetchedObjects() const override;

private:
    std::shared_ptr<RHKlippetsTableViewController> self();
    void buildAdminLabels();
    void refreshAdminTotal();
    void updateAdminLabels(const std::shared_ptr<Klippet>& klippet);
    void installMenu(const std::shared_ptr<RHKlippetTableViewCell>& cell);
    void showSongOfLastPlayedIfNone();
    // The table may have cells now (after a layout or a change of the source): the start row a
    // setIndexPath left for later is scrolled to, then an automatic play that found no row plays.
    void tableMayHaveCells();

    std::optional<IndexPath> lastPlayeredIndexPath_;
    std::shared_ptr<Klippet> nextKlippet_;
    bool visible_ = false;
    bool appearing_ = false;  // from will-appear to did-appear (or will-disappear)
    // A play of this appearance found no cell yet (the table lays out its rows after will-appear):
    // the first cells play.
    bool playWhenCellsExist_ = false;
    // The row setIndexPath asked for before the table had it: scrolled to once the table has rows.
    std::optional<IndexPath> pendingStartRow_;
    bool observing_ = false;
    std::shared_ptr<RHKlippetSongDisc> disc_;
    std::shared_ptr<Label> lblAdmTotal_, lblAdmCreateDate_, lblAdmDeleted_;
    mutable std::vector<std::shared_ptr<Klippet>> rows_;  // the source's klippets, read on demand
};

}  // namespace rh
