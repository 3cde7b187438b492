// RHInboxFetchedResultsTableViewController: one inbox list (scene "messagesVC" of "Notification"):
// the rows of RHInboxCells.h over the list the inbox tab sets before the view loads (the
// follow-request summary over all or the priority notifications), their heights, the routing of a
// tapped row, the avatar and cover taps, swipe deletion, and the empty-list picture.
//
// Heights: automatic (estimate 65) from system 8; below, the configured row's fitting height + 1,
// measured once per `notifyId` and kept until a memory warning.
// Routing of a tap, first rule that applies: type 15 pushes the follow-request list; an unknown
// row opens the store review page; a `url` opens the sender's profile when it names "profile" and
// the row has a sender, else goes to the router as it is; a system row's first link; the klippet
// (in the local context unless the type is 9); the sender's profile. Bids are percent-encoded
// into the links.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class RHNotificationViewModel;
class RHUserTableViewPlaceHolderViewController;
class RHONotification;

class RHInboxFetchedResultsTableViewController : public NQFetchedResultsTableViewController, public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "messagesVC";
    static void registerScene();

    RHInboxFetchedResultsTableViewController();

    // The stored notification a row shows (nullptr when the row holds none).
    static std::shared_ptr<const RHONotification> notificationOf(const NQObject& row);

    void openKlippet(const std::string& bid, bool inLocalContext);
    void openUserProfile(const std::string& bid);
    static bool shouldShowInLocalContext(const RHNotificationViewModel& viewModel);
    const std::shared_ptr<RHUserTableViewPlaceHolderViewController>& placeHolderViewController() const {
        return placeHolder_;
    }
    // The measured heights below system 8, by `notifyId`.
    const std::unordered_map<std::string, double>& cachedItem() const { return cachedItem_; }
    // How many rows were measured (below system 8).
    size_t measuredRows() const { return measuredRows_; }

    void viewDidLoad() override;
    void didReceiveMemoryWarning() override;
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath indexPath) override;
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) override;
    std::shared_ptr<ViewController> defaultPlaceHolderVC() override;

    std::optional<double> tableViewHeightForRowAtIndexPath(TableView& table, IndexPath path) override;
    std::optional<double> tableViewEstimatedHeightForRowAtIndexPath(TableView&, IndexPath) override { return 65; }
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t) override { return 0; }
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(TableView&, IndexPath) override { return true; }
    bool tableViewCommitsEditing() const override { return true; }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& table, TableViewCellEditingStyle style,
                                                      IndexPath path) override;
    void tableViewWillDisplayCellForRowAtIndexPath(TableView& table, TableViewCell& cell, IndexPath path) override;

private:
    std::weak_ptr<RHInboxFetchedResultsTableViewController> weakSelf();
    std::shared_ptr<RHSchemeTarget> schemeSender();
    void openFollowRequests();

    std::shared_ptr<RHUserTableViewPlaceHolderViewController> placeHolder_;
    std::unordered_map<std::string, double> cachedItem_;
    size_t measuredRows_ = 0;
};

}  // namespace rh
