/*
 * Shows the inbox as a table of notification rows and turns taps on them into app links, pushed
 * screens or a duet recording. A row's stored notification is wrapped in a view model, which the
 * cell is configured with; the tap handlers are then wired from the bids the cell took from it.
 * The duet path runs over several callbacks: fetch the klippet, download its movie unless it is
 * cached, produce the duet, present the capture screen. Those callbacks hold the screen weakly and
 * share shown_, isDownloading_, downloader_ and duetKlippet_, through which leaving the screen
 * stops a duet that is still downloading.
 */
#include "inbox/RHInboxFetchedResultsTableViewController.h"

#include <filesystem>

#include "accounts/RHUserTableViewPlaceHolderViewController.h"
#include "api/Klippet+ItemFetch.h"
#include "common/RHCompatibleUtil.h"
#include "common/RHWeakTimer.h"
#include "content/QFBlobDownloadManager.h"
#include "content/RHKlippetFactory.h"
#include "inbox/InboxScreenLook.h"
#include "inbox/RHInboxCells.h"
#include "inbox/RHNotifyType.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "platform/base/Log.h"
#include "common/CachePaths.h"
#include "platform/base/PercentEncoding.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNotificationViewModels.h"
#include "shell/RHNavigationController.h"
#include "shell/RHRateThisAppUIHelper.h"
#include "shell/RHShellNeighbours.h"
#include "store/Klippet.h"
#include "store/RHONotification.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace inbox_list_detail {

// Keeps a value inside its own query parameter: a bid "a&b" becomes "a%26b", where a bare "&"
// would start a new parameter.
std::string encoded(std::string_view value) { return percentEncode(value, CharacterSet::urlUnreserved()); }
// An absent text and an empty one count the same, so callers can dereference the optional once
// this answers false.
bool emptyText(const std::optional<std::string>& value) { return !value || value->empty(); }

}  // namespace inbox_list_detail

// May be called repeatedly: a scene already registered under the identifier is left alone. The
// factory makes a new controller on each call.
void RHInboxFetchedResultsTableViewController::registerScene() {
    const char* storyboard = AppStoryboard::notificationStoryboard();
    if (Storyboard::hasScene(storyboard, kSceneIdentifier)) return;
    Storyboard::registerScene(storyboard, kSceneIdentifier,
                              [] { return std::make_shared<RHInboxFetchedResultsTableViewController>(); });
}

RHInboxFetchedResultsTableViewController::RHInboxFetchedResultsTableViewController() = default;

// For callbacks that may outlive the screen: they lock this and do nothing, or stop early, when
// the screen is gone.
std::weak_ptr<RHInboxFetchedResultsTableViewController> RHInboxFetchedResultsTableViewController::weakSelf() {
    return std::static_pointer_cast<RHInboxFetchedResultsTableViewController>(shared());
}

std::shared_ptr<RHSchemeTarget> RHInboxFetchedResultsTableViewController::schemeSender() {
    return std::static_pointer_cast<RHInboxFetchedResultsTableViewController>(shared());
}

// A row carries its notification either as a model or inside a key-value object; the model is
// tried first. The result is null when neither holds one, so callers must be ready for that.
std::shared_ptr<const RHONotification> RHInboxFetchedResultsTableViewController::notificationOf(const NQObject& row) {
    if (auto model = row.modelAs<RHONotification>()) return model;
    if (const auto& kv = row.keyValueObject()) return kv->as<RHONotification>();
    return nullptr;
}

// Starts with no remembered heights and registers the row kinds, which must be known to the table
// before cellIdentifierForIndexPath's answers can be dequeued.
void RHInboxFetchedResultsTableViewController::viewDidLoad() {
    NQFetchedResultsTableViewController::viewDidLoad();
    cachedItem_.clear();
    auto table = tableView();
    setInboxRowsBackground(*this, *table);
    table->setTableFooterView(std::make_shared<View>());
    table->setEstimatedRowHeight(kTableViewAutomaticDimension);
    // From system 8 the rows size themselves. Below it the height stays with
    // tableViewHeightForRowAtIndexPath, which tests the same version; the two checks have to
    // change together.
    if (Device::systemVersionAtLeast("8")) table->setRowHeight(kTableViewAutomaticDimension);
    registerInboxCells(*table);
}

// Inside a tab bar the screen is a root and shows no left button. The rows are placed between the
// bars last, after the navigation bar has been styled and unhidden, and only when there is a
// navigation controller.
void RHInboxFetchedResultsTableViewController::viewWillAppear(bool animated) {
    NQFetchedResultsTableViewController::viewWillAppear(animated);
    if (tabBarController()) navigationItem().setLeftBarButtonItem(nullptr);
    NavigationController* nav = navigationController();
    if (!nav) return;
    auto& bar = nav->navigationBar();
    applyAppBarLook(bar);
    nav->setNavigationBarHidden(false, false);
    if (auto table = tableView()) placeInboxRowsBetweenBars(*this, *table);
}

void RHInboxFetchedResultsTableViewController::close() {
    if (NavigationController* nav = navigationController()) nav->dismissViewControllerAnimated(true, nullptr);
}

// shown_ is set ahead of the early return, so it is right even when a page view is already being
// logged. loggingPageView_ pairs one begin with one end: a second appearance without a
// disappearance in between logs nothing.
void RHInboxFetchedResultsTableViewController::viewDidAppear(bool animated) {
    NQFetchedResultsTableViewController::viewDidAppear(animated);
    shown_ = true;
    if (loggingPageView_) return;
    loggingPageView_ = true;
    RHAnalyticsUtil::beginLogPageView("Inbox");
}

void RHInboxFetchedResultsTableViewController::viewWillDisappear(bool animated) {
    NQFetchedResultsTableViewController::viewWillDisappear(animated);
    shown_ = false;
    // A running duet download ends here; its finish hides the HUD, and nothing is presented.
    duetKlippet_.reset();
    // The klippet is released before this call, so even a finish reported from inside it finds
    // nothing to make a duet from.
    if (isDownloading_ && downloader_) downloader_->cancelDownloadAndRemoveFile(true);
}

void RHInboxFetchedResultsTableViewController::viewDidDisappear(bool animated) {
    NQFetchedResultsTableViewController::viewDidDisappear(animated);
    if (!loggingPageView_) return;
    loggingPageView_ = false;
    RHAnalyticsUtil::endLogPageView("Inbox");
}

void RHInboxFetchedResultsTableViewController::viewDidLayoutSubviews() {
    NQFetchedResultsTableViewController::viewDidLayoutSubviews();
    // Only a change: setting the margins asks for another layout pass.
    const EdgeInsets margins{0, 6, 0, 0};
    auto table = tableView();
    if (!table) return;
    if (!(table->layoutMargins() == margins)) table->setLayoutMargins(margins);
    // The empty picture covers the table's bounds; its top follows the rows' start below the bar
    // (the same size, moved: no new layout pass).
    if (placeHolder_ && placeHolder_->isViewLoaded() && placeHolder_->view()->superview() == table.get()) {
        // The frame is in the table's own scrolling coordinates, hence the start from bounds. With
        // bounds at y -64 and a top inset of 64 the picture lands at y 0, its size unchanged.
        Rect frame = table->bounds();
        frame.origin.y += table->contentInset().top;
        placeHolder_->view()->setFrame(frame);
    }
}

// A light refresh of a row already on screen: it stores the new index path and, for follow rows,
// redraws the button. Texts, pictures and tap handlers stay as configureCell left them.
void RHInboxFetchedResultsTableViewController::updateCell(const std::shared_ptr<TableViewCell>& cell,
                                                           IndexPath indexPath, const NQObject&) {
    auto row = std::dynamic_pointer_cast<RHInboxCellBase>(cell);
    if (!row) return;
    row->setIndexPath(indexPath);
    if (auto followed = std::dynamic_pointer_cast<RHInboxFollowedCell>(row)) followed->updateFollowStatus();
}

// An update to a row that has a cell is applied in place through updateCell, so the row is not
// reloaded. Inserts, deletes, moves and updates without a cell go to the base class.
void RHInboxFetchedResultsTableViewController::controllerDidChangeObject(NQBaseFetchedResultsController& controller,
                                                                        const NQObject& object,
                                                                        std::optional<IndexPath> indexPath,
                                                                        NQFetchedResultsChangeType type,
                                                                        std::optional<IndexPath> newIndexPath) {
    if (type == NQFetchedResultsChangeType::Update && indexPath) {
        if (auto cell = tableView()->cellForRowAtIndexPath(*indexPath)) {
            updateCell(cell, *indexPath, object);
            return;
        }
    }
    NQFetchedResultsTableViewController::controllerDidChangeObject(controller, object, indexPath, type, newIndexPath);
}

void RHInboxFetchedResultsTableViewController::didReceiveMemoryWarning() {
    NQFetchedResultsTableViewController::didReceiveMemoryWarning();
    cachedItem_.clear();
}

// Without a list there is no identifier at all. A row whose notification cannot be read still gets
// one, that of the unknown kind, so the table has a cell to show for it.
std::optional<std::string> RHInboxFetchedResultsTableViewController::cellIdentifierForIndexPath(IndexPath indexPath) {
    auto list = fetchedResultsController();
    if (!list) return std::nullopt;
    auto n = notificationOf(list->objectAtIndexPath(indexPath));
    if (!n) return std::string(InboxCellIdentifier::kUnknown);
    return cellIdentifierForNotification(*n);
}

// The order matters: configuring the row sets its bids, and the tap handlers below are built from
// them. Cells are reused, so the branches without a bid switch taps off and clear the handler;
// otherwise a tap would open the previous row's user or klippet.
std::shared_ptr<TableViewCell> RHInboxFetchedResultsTableViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                                      IndexPath indexPath) {
    auto row = std::dynamic_pointer_cast<RHInboxCellBase>(cell);
    auto list = fetchedResultsController();
    if (!row || !list) return cell;
    auto viewModel = RHNotificationViewModel::initWithModel(notificationOf(list->objectAtIndexPath(indexPath)));
    row->configureWithIndexPath(indexPath, viewModel);
    // The row positions its views in layoutSubviews, so new content needs another layout pass.
    row->setNeedsLayout();
    auto weak = weakSelf();
    if (auto mention = std::dynamic_pointer_cast<RHInboxMetionKlippetCell>(row)) {
        // The cell keeps this block, so it holds the view model weakly and does not prolong its
        // life. A tap after the model is gone does nothing.
        std::weak_ptr<RHNotificationViewModel> weakModel = viewModel;
        mention->duetButtonBlock = [weak, weakModel] {
            auto self = weak.lock();
            auto model = weakModel.lock();
            if (self && model) self->duetWithNotification(model);
        };
    }
    auto& avatar = *row->avatorView();
    if (auto bid = row->userBid()) {
        avatar.setUserInteractionEnabled(true);
        avatar.noNeedLogin = false;  // the sign-in gate first
        // The bid is copied into the block: the tap opens the user this row was configured for,
        // whatever the cell's own bid is by then.
        avatar.avatarTappedBlock = [weak, bid = *bid] {
            if (auto self = weak.lock()) self->openUserProfile(bid);
        };
    } else {
        avatar.setUserInteractionEnabled(false);
        avatar.avatarTappedBlock = nullptr;
    }
    auto& cover = *row->itemCoverImageView();
    if (auto bid = row->klippetBid()) {
        // Worked out now and copied into the block, so the tap needs no view model. Without a view
        // model it is false.
        const bool local = viewModel && shouldShowInLocalContext(*viewModel);
        cover.setUserInteractionEnabled(true);
        cover.avatarTappedBlock = [weak, bid = *bid, local] {
            if (auto self = weak.lock()) self->openKlippet(bid, local);
        };
    } else {
        cover.setUserInteractionEnabled(false);
        cover.avatarTappedBlock = nullptr;
    }
    return cell;
}

// True for every type but AlsoCommented, whose klippets are opened without the local flag.
bool RHInboxFetchedResultsTableViewController::shouldShowInLocalContext(const RHNotificationViewModel& viewModel) {
    return viewModel.type() != int64_t(RHNotifyType::AlsoCommented);
}

// The local parameter is appended only when asked for; it is never sent as a "NO".
void RHInboxFetchedResultsTableViewController::openKlippet(const std::string& bid, bool inLocalContext) {
    std::string link = "reelhop://klippet?present=1&bid=" + inbox_list_detail::encoded(bid) + "&refresh=YES";
    if (inLocalContext) link += "&local=YES";
    RHURLSchemaUtil::postScheme(schemeSender(), link);
}

void RHInboxFetchedResultsTableViewController::openUserProfile(const std::string& bid) {
    RHURLSchemaUtil::postScheme(schemeSender(), "reelhop://profile?bid=" + inbox_list_detail::encoded(bid));
}

// Below system 8 this measures a row by configuring a real cell at the table's width. Heights are
// remembered by notification id, not by width, until the view loads again or memory runs low, so a
// change that alters row heights has to clear cachedItem_ too.
std::optional<double> RHInboxFetchedResultsTableViewController::tableViewHeightForRowAtIndexPath(TableView& table,
                                                                                                IndexPath path) {
    if (Device::systemVersionAtLeast("8")) return std::nullopt;  // automatic
    auto list = fetchedResultsController();
    if (!list) return std::nullopt;
    auto n = notificationOf(list->objectAtIndexPath(path));
    if (!n) return std::nullopt;
    const std::string key = n->notifyId().value_or("");
    if (auto it = cachedItem_.find(key); it != cachedItem_.end()) return it->second;
    // This cell serves for measuring only; the one shown is configured separately by
    // configureCell.
    auto cell = std::dynamic_pointer_cast<RHInboxCellBase>(
        table.dequeueReusableCellWithIdentifier(cellIdentifierForNotification(*n)));
    if (!cell) return std::nullopt;
    cell->configureWithIndexPath(path, RHNotificationViewModel::initWithModel(n));
    const double width = table.bounds().size.width;
    // The width has to be set before layout, since the texts wrap to it.
    cell->setFrame(Rect(0, 0, width, cell->frame().size.height));
    cell->layoutIfNeeded();
    // By the sizes in the cells' header, a row with a cover and a 31 point text stack is the
    // tallest of 54, 55 and 51, so 55, and 56 is returned and stored.
    const double height = cell->sizeThatFits(Size(width, 0)).height + 1;
    // Counts real measurements; a height answered from cachedItem_ does not raise it.
    ++measuredRows_;
    cachedItem_[key] = height;
    return height;
}

// The scene must also be a fetched-results screen, because it is given its list here, before it is
// pushed. A missing scene and one of another class both end in the log entry, with nothing pushed.
void RHInboxFetchedResultsTableViewController::openFollowRequests() {
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::notificationStoryboard(),
                                                                       "followRequestTableVC");
    auto list = std::dynamic_pointer_cast<NQFetchedResultsScreen>(screen);
    if (!list) {
        RH_LOG(Error) << "inbox: no follow-request list to show";
        return;
    }
    list->setFetchedResultsController(NQKVStoreFetchedResultsController::create<RHOInboxFriendRequestsFetchedResultsController>());
    screen->setTitle(Bundle::main().localizedString("follow requests"));
    if (auto nav = navigationController()) nav->pushViewController(screen, true);
}

// The first match wins: follow requests, unknown type, the notification's own address, a link in a
// system message, the klippet, then the user. Moving a step changes where rows with several
// targets lead, for example a comment that has both a klippet and a user opens the klippet.
void RHInboxFetchedResultsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    // Can be null when the row has no cell at the moment. The steps that need a cell are then
    // skipped, while those that read only the view model still work.
    auto row = std::dynamic_pointer_cast<RHInboxCellBase>(table.cellForRowAtIndexPath(path));
    auto list = fetchedResultsController();
    if (!list) return;
    auto viewModel = RHNotificationViewModel::initWithModel(notificationOf(list->objectAtIndexPath(path)));
    if (viewModel && viewModel->type() == int64_t(RHNotifyType::FollowRequests)) {
        openFollowRequests();
        return;
    }
    // With a cell its class decides; without one the type table does, so a type it does not list
    // still leads to the same prompt.
    if (std::dynamic_pointer_cast<RHInboxUnknownCell>(row) || (!row && viewModel && !notifyTypeInfo(viewModel->type()))) {
        RHRateThisAppUIHelper::presentUI();
        return;
    }
    if (!viewModel) return;
    const auto userBid = row ? row->userBid() : std::nullopt;
    if (auto url = viewModel->url(); !inbox_list_detail::emptyText(url)) {
        // An address containing "profile" is replaced by a profile link built from the row's user
        // bid. If the row has no user bid, the address is posted as it stands.
        if (url->find("profile") != std::string::npos && !inbox_list_detail::emptyText(userBid)) {
            openUserProfile(*userBid);
        } else {
            RHURLSchemaUtil::postScheme(schemeSender(), *url);
        }
        return;
    }
    if (auto system = std::dynamic_pointer_cast<RHInboxSystemMessageCell>(row); system && system->hasLink()) {
        system->clickFirstLink();
        return;
    }
    if (row && !inbox_list_detail::emptyText(row->klippetBid())) {
        openKlippet(*row->klippetBid(), shouldShowInLocalContext(*viewModel));
        return;
    }
    if (userBid) openUserProfile(*userBid);
}

// Removes the notification from the store and leaves the table alone. Editing styles other than
// Delete are ignored.
void RHInboxFetchedResultsTableViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView&,
                                                                                           TableViewCellEditingStyle style,
                                                                                           IndexPath path) {
    if (style != TableViewCellEditingStyle::Delete) return;
    auto list = fetchedResultsController();
    if (!list) return;
    // The row leaves through the list's change events.
    if (auto viewModel = RHNotificationViewModel::initWithModel(notificationOf(list->objectAtIndexPath(path))))
        viewModel->deleteFromDb();
}

void RHInboxFetchedResultsTableViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell& cell,
                                                                                        IndexPath) {
    // The kit's rows draw no separators of their own: the margins carry the left inset.
    cell.setLayoutMargins(EdgeInsets{0, 10, 0, 0});
}

// ---- duet ----

View& RHInboxFetchedResultsTableViewController::hudView() {
    // Prefers the superview, so the HUD is not a child of the screen's own view. Showing and
    // hiding both come through here, because a HUD can only be found again on the view it was
    // added to.
    View* own = view().get();
    View* super = own->superview();
    return super ? *super : *own;
}

void RHInboxFetchedResultsTableViewController::hideHUDs() { ProgressHUD::hideAllHUDsForView(hudView(), true); }

// Starts a duet from a mention row. The HUD goes up before the bid is checked and stays through
// the fetch and any download, so each way out from there on must end in hideHUDs, directly or
// through duetWithKlippet or the download callbacks.
void RHInboxFetchedResultsTableViewController::duetWithNotification(
    const std::shared_ptr<RHNotificationViewModel>& viewModel) {
    RHAnalyticsUtil::event("shoot", std::string("Duet"));
    RHAnalyticsUtil::event("duet", std::string("message"));
    // Checked before the HUD is shown, so this exit has nothing to hide.
    if (!RHCompatibleUtil::CompatibleWithiOS7Check()) return;
    const auto bid = viewModel ? viewModel->refBid() : std::nullopt;
    ProgressHUD::showHUDAddedTo(hudView(), true);
    if (inbox_list_detail::emptyText(bid)) {
        hideHUDs();
        return;
    }
    auto weak = weakSelf();
    KlippetItemFetch::getByBID(
        *bid,
        [weak](const std::shared_ptr<Klippet>& klippet) {
            auto self = weak.lock();
            if (!self) return;
            // The screen went away meanwhile: no download, nothing presented.
            if (!self->shown_ || !klippet) {
                self->hideHUDs();
                return;
            }
            // A cached movie needs neither timer nor download and goes straight on to producing
            // the duet.
            if (klippet->movieURLIsCached()) {
                self->duetWithKlippet(klippet);
                return;
            }
            const auto url = klippet->movieURLFullURL();
            if (!url || url->empty()) {
                self->hideHUDs();
                return;
            }
            // A single shot after 60 seconds, holding the screen weakly, so a pending timer does
            // not keep a closed inbox alive.
            self->checkProgressTimer_ = TimerWeakTarget::scheduledTimerWithTimeInterval<RHInboxFetchedResultsTableViewController>(
                60, weak, [](RHInboxFetchedResultsTableViewController& list, Timer&) { list.checkDownloadTimeout(); },
                false);
            self->isDownloading_ = true;
            // Held for the length of the download: downloadDidFinishWithSucces takes it to start
            // the duet, and viewWillDisappear drops it to prevent that.
            self->duetKlippet_ = klippet;
            self->downloader_ = QFBlobDownloadManager::sharedInstance().startDownloadWithURL(
                *url, std::nullopt, std::static_pointer_cast<QFBlobDownloaderDelegate>(self));
        },
        [weak](const Error&) {
            if (auto self = weak.lock()) self->hideHUDs();
        });
}

// Does nothing when the download has already reported its end. Otherwise it cancels and tells the
// user; isDownloading_ is left for the download callbacks to clear.
void RHInboxFetchedResultsTableViewController::checkDownloadTimeout() {
    if (!isDownloading_) return;
    if (downloader_) downloader_->cancelDownloadAndRemoveFile(true);
    showAlertWithTitle(std::optional<std::string>("Connection Issue"),
                       std::optional<std::string>("There seems to be a problem with the network connection. Please try again."));
}

void RHInboxFetchedResultsTableViewController::downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download,
                                                                      const Error&) {
    // Reports from a download other than the current one are ignored, so a late one cannot raise
    // an alert or hide the HUD of its successor.
    if (download != downloader_) return;
    showAlertWithTitle(std::optional<std::string>("Sorry"), std::optional<std::string>("download failed"));
    hideHUDs();
    isDownloading_ = false;
}

void RHInboxFetchedResultsTableViewController::downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download,
                                                                         bool success,
                                                                         const std::optional<std::string>& path) {
    if (download != downloader_) return;
    // Taken out at once, so the member is empty afterwards whether or not the download succeeded.
    // Null here means the screen was left in the meantime.
    auto klippet = std::exchange(duetKlippet_, nullptr);
    if (success && path) {
        // With the klippet gone the cache path is derived from the download's address, so a movie
        // that completes anyway is still kept for next time, without a duet being started.
        const auto cachePath = klippet ? klippet->movieURLCachePath() : localCachedPath(download->downloadURL());
        bool moved = false;
        if (cachePath) {
            std::error_code ec;
            // The folder must exist first, as rename does not create it. Both calls share ec and
            // rename overwrites it, so a folder that could not be made shows up as a failed
            // rename.
            std::filesystem::create_directories(std::filesystem::path(*cachePath).parent_path(), ec);
            std::filesystem::rename(*path, *cachePath, ec);
            moved = !ec;
            if (ec) RH_LOG(Warning) << "inbox: the duet movie cannot be cached: " << ec.message();
        }
        // Needs the klippet and a movie in its cache place; after a failed move no duet is
        // produced.
        if (klippet && moved) duetWithKlippet(klippet);
    }
    hideHUDs();
    isDownloading_ = false;
    // From here on another report from the same download no longer matches downloader_ and is
    // dropped.
    downloader_.reset();
}

// Both outcomes take the HUD down. The success block holds the source klippet strongly, because
// the capture screen needs it besides the produced duet.
void RHInboxFetchedResultsTableViewController::duetWithKlippet(const std::shared_ptr<Klippet>& klippet) {
    auto weak = weakSelf();
    RHKlippetFactory::produceDuetKlippetWithKlippet(
        klippet,
        [weak, klippet](const std::shared_ptr<Klippet>& duet) {
            auto self = weak.lock();
            if (!self) return;
            self->hideHUDs();
            auto nav = std::dynamic_pointer_cast<RHNavigationController>(Storyboard::instantiateViewControllerWithIdentifier(
                AppStoryboard::mainStoryboard(), "captureNav"));
            if (!nav) {
                RH_LOG(Error) << "inbox: no capture screen for the duet";
                return;
            }
            // Two klippets are handed over before presenting: the produced duet to the navigation
            // controller and the source to its first screen. If that first screen is not a capture
            // screen, the source is skipped and the presentation still goes ahead.
            nav->setKlippet(duet);
            if (!nav->viewControllers().empty())
                if (auto* capture = dynamic_cast<RHCaptureScreen*>(nav->viewControllers().front().get()))
                    capture->setDuetKlippet(klippet);
            self->presentViewController(nav, true);
        },
        [weak](const std::optional<Error>&) {
            if (auto self = weak.lock()) self->hideHUDs();
        });
}

// Builds the empty-inbox picture once and returns the same controller afterwards;
// viewDidLayoutSubviews moves its view through the same member.
std::shared_ptr<ViewController> RHInboxFetchedResultsTableViewController::defaultPlaceHolderVC() {
    if (placeHolder_) return placeHolder_;
    placeHolder_ = std::dynamic_pointer_cast<RHUserTableViewPlaceHolderViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(),
                                                            RHUserTableViewPlaceHolderViewController::kSceneIdentifier));
    // Covers both a missing scene and one of another class, so the result is never null.
    if (!placeHolder_) placeHolder_ = std::make_shared<RHUserTableViewPlaceHolderViewController>();
    auto& view = *placeHolder_->view();
    view.setBackgroundColor(Color::white(238 / 255.0));
    while (!view.subviews().empty()) view.subviews().back()->removeFromSuperview();
    // The width is only a starting value: both labels have a flexible width and follow the view
    // when it is resized.
    const double width = view.bounds().size.width;
    auto bolt = std::make_shared<Label>(Rect(0, 44, width, 80));
    bolt->setAccessibilityIdentifier("inboxEmptyGlyph");
    bolt->setAutoresizingMask(Autoresizing::FlexibleWidth);
    bolt->setTextAlignment(TextAlignment::Center);
    const IconGlyph glyph = appIconWithCode(std::string("bolt"), 100);
    bolt->setFont(glyph.font());
    bolt->setText(glyph.text);
    // About 0.87 white on a background of about 0.93, so the glyph is only slightly darker than
    // what lies behind it.
    bolt->setTextColor(Color::white(221 / 255.0));
    view.addSubview(bolt);
    // The glyph label ends at 44 + 80 = 124, which leaves 12 points above this text. Moving or
    // resizing one means adjusting the other by hand.
    auto text = std::make_shared<Label>(Rect(0, 136, width, 22));
    text->setAccessibilityIdentifier("inboxEmptyText");
    text->setAutoresizingMask(Autoresizing::FlexibleWidth);
    text->setTextAlignment(TextAlignment::Center);
    text->setFont(AppFont::appFontUltraLightWithSize(16));
    text->setTextColor(AppColor::appTextGrayColor());
    text->setText(Bundle::main().localizedString("no notifications yet"));
    view.addSubview(text);
    return placeHolder_;
}

}  // namespace rh
