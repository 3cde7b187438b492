// RHTopEventFetchedResultsTableViewController ("Discovery" "topEventTableCtrl", and inside its own
// navigation controller "topEventTableCtrlNav"): one leaderboard as a full-screen table under a
// header picture with a close or back button: the top users (event "topUser", and any other value)
// or the top songs ("topSong"), over the chart lists, which reload the whole table on a change.
//
// Opened by the link "reelhop://event?event=...&present=1" (processScheme, registered for the
// class the routing table names), by showMe, and by the community screen, which sets topItemKey
// and headerImage itself. Presented (inside "topEventTableCtrlNav", header button "close",
// closing dismisses) when asked or when the opener has no navigation controller; else pushed
// (header button "navbar_back", closing pops).
//
// The chart loads once when the view loads; no pull-to-refresh. While it shows, the navigation bar
// is hidden (and left hidden). The page view "TopEvent-<header>" begins on each appearance and ends
// on close. A selection switches the table's touches off for 1.0 s, then runs the row's action.
// While the chart is empty its placeholder (white, a grey spinner) covers the rows below the header.
// Header 99 points with the header picture, 0 without; rows 80 (songs) or 65; footer 49.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHTopEventFetchedResultsTableViewController : public NQFetchedResultsTableViewController, public RHSchemeTarget {
public:
    static constexpr const char* kClassName = "RHTopEventFetchedResultsTableViewController";
    static constexpr const char* kSceneIdentifier = "topEventTableCtrl";
    static constexpr const char* kNavSceneIdentifier = "topEventTableCtrlNav";
    static constexpr const char* kHeaderCellIdentifier = "headerCell";

    RHTopEventFetchedResultsTableViewController();

    // Builds the screen for an event and shows it from `from` (see above).
    static void showMe(const std::shared_ptr<ViewController>& from, bool present, std::optional<std::string> event);
    // The router's entry: {"requestParams", "sender", "userInfo"}.
    static void processScheme(const Value& argument);
    // Registers the class's link entry with the router (idempotent).
    static void registerSchemeHandler();
    // A chart list for an event key ("topSong", else the top users), reloading on every change.
    static std::shared_ptr<NQBaseFetchedResultsController> listForEvent(const std::string& event);

    std::optional<std::string> topItemKey;
    std::optional<std::string> headerImage;
    ImagePtr headerImg;

    void close();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    // The placeholder covers the rows but not the header: its close button stays in sight while
    // the chart loads or when it cannot.
    void updatePlaceholderView() override;
    bool initWithPullToRefresh() override { return false; }
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    std::shared_ptr<ViewController> defaultPlaceHolderVC() override;
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath indexPath) override;
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) override;

    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath path) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t) override;
    std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t) override;
    std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, size_t) override;
    std::shared_ptr<View> tableViewViewForFooterInSection(TableView&, size_t) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

private:
    std::string pageViewName() const;
    void keepHeaderUncovered();
    std::shared_ptr<ViewController> placeHolderViewController_;
};

}  // namespace rh
