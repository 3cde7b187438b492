// RHInboxFetchedResultsTableViewController: one inbox list (scene "messagesVC" of "Notification"):
// the rows of RHInboxCells.h over the list the inbox tab sets before the view loads (the
// follow-request summary over all or the priority notifications), their heights, the routing of a
// tapped row, the avatar and cover taps, swipe deletion, and the empty-list picture.
//
// Heights: automatic (estimate 65) from system 8; below, the configured row's fitting height + 1,
// measured once per `notifyId` and kept until a memory warning.
// A shown row whose notification changed is updated in place (updateCell: its index path, and a
// follow-back row's button); a row off screen is reloaded when it comes back.
// Appearing styles the navigation bar (no left button inside the tab bar, "nav_bar_bg", opaque,
// white "AvenirNext-DemiBold" 18 titles) and, once shown, logs the page view "Inbox" until the
// screen is gone.
// Routing of a tap, first rule that applies: type 15 pushes the follow-request list; an unknown
// row opens the store review page; a `url` opens the sender's profile when it names "profile" and
// the row has a sender, else goes to the router as it is; a system row's first link; the klippet
// (in the local context unless the type is 9); the sender's profile. Bids are percent-encoded
// into the links.
// Duet from a mention or invitation row: events "shoot"/"Duet" and "duet"/"message"; refused below
// system 8; a HUD on the superview (else the own view) while the klippet is fetched and, unless its
// movie is cached, downloaded (at most 60 s: then "Connection Issue"; an error "Sorry"); the file
// goes to the klippet's movie cache path; then "captureNav" is presented with a new duet klippet
// beside the fetched one. A failed fetch or duet creation only hides the HUD. Leaving the screen
// cancels the download; a fetch answering once the screen is gone starts nothing.
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>

#include "content/QFBlobDownloader.h"
#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class Klippet;
class RHNotificationViewModel;
class RHUserTableViewPlaceHolderViewController;
class RHONotification;

class RHInboxFetchedResultsTableViewController : public NQFetchedResultsTableViewController,
                                                 public RHSchemeTarget,
                                                 public QFBlobDownloaderDelegate {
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
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    void didReceiveMemoryWarning() override;
    // A shown row's notification changed: the row keeps its view model and takes the new index
    // path; a follow-back row shows the relation again.
    void updateCell(const std::shared_ptr<TableViewCell>& cell, IndexPath indexPath, const NQObject& object);
    void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    // The duet from a notification (its `refBid`), and with a klippet whose movie is cached.
    void duetWithNotification(const std::shared_ptr<RHNotificationViewModel>& viewModel);
    void duetWithKlippet(const std::shared_ptr<Klippet>& klippet);
    void checkDownloadTimeout();
    bool isDownloading() const { return isDownloading_; }
    const std::shared_ptr<Klippet>& duetKlippet() const { return duetKlippet_; }
    const std::shared_ptr<QFBlobDownloader>& downloader() const { return downloader_; }
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>&, uint64_t, uint64_t) override {}
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) override;
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>& path) override;
    void viewWillDisappear(bool animated) override;

    // Whether the page view "Inbox" is being logged.
    bool isLoggingPageView() const { return loggingPageView_; }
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
    // Dismisses the navigation controller that shows the list (the modally shown inbox's button).
    void close();

private:
    std::weak_ptr<RHInboxFetchedResultsTableViewController> weakSelf();
    std::shared_ptr<RHSchemeTarget> schemeSender();
    void openFollowRequests();

    std::shared_ptr<RHUserTableViewPlaceHolderViewController> placeHolder_;
    std::unordered_map<std::string, double> cachedItem_;
    size_t measuredRows_ = 0;
    View& hudView();
    void hideHUDs();

    bool loggingPageView_ = false;
    bool shown_ = false;  // between appearing and disappearing
    bool isDownloading_ = false;
    std::shared_ptr<Klippet> duetKlippet_;
    std::shared_ptr<QFBlobDownloader> downloader_;
    std::shared_ptr<Timer> checkProgressTimer_;
};

}  // namespace rh
