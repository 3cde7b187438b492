#include "inbox/RHInboxFetchedResultsTableViewController.h"

#include "accounts/RHUserTableViewPlaceHolderViewController.h"
#include "inbox/RHInboxCells.h"
#include "inbox/RHNotifyType.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNotificationViewModels.h"
#include "shell/RHRateThisAppUIHelper.h"
#include "store/RHONotification.h"
#include "widgets/AppLook.h"

namespace rh {

namespace inbox_list_detail {

std::string encoded(std::string_view value) { return percentEncode(value, CharacterSet::urlUnreserved()); }
bool emptyText(const std::optional<std::string>& value) { return !value || value->empty(); }

}  // namespace inbox_list_detail

void RHInboxFetchedResultsTableViewController::registerScene() {
    const char* storyboard = AppStoryboard::notificationStoryboard();
    if (Storyboard::hasScene(storyboard, kSceneIdentifier)) return;
    Storyboard::registerScene(storyboard, kSceneIdentifier,
                              [] { return std::make_shared<RHInboxFetchedResultsTableViewController>(); });
}

RHInboxFetchedResultsTableViewController::RHInboxFetchedResultsTableViewController() = default;

std::weak_ptr<RHInboxFetchedResultsTableViewController> RHInboxFetchedResultsTableViewController::weakSelf() {
    return std::static_pointer_cast<RHInboxFetchedResultsTableViewController>(shared());
}

std::shared_ptr<RHSchemeTarget> RHInboxFetchedResultsTableViewController::schemeSender() {
    return std::static_pointer_cast<RHInboxFetchedResultsTableViewController>(shared());
}

std::shared_ptr<const RHONotification> RHInboxFetchedResultsTableViewController::notificationOf(const NQObject& row) {
    if (auto model = row.modelAs<RHONotification>()) return model;
    if (const auto& kv = row.keyValueObject()) return kv->as<RHONotification>();
    return nullptr;
}

void RHInboxFetchedResultsTableViewController::viewDidLoad() {
    NQFetchedResultsTableViewController::viewDidLoad();
    cachedItem_.clear();
    auto table = tableView();
    table->setTableFooterView(std::make_shared<View>());
    table->setEstimatedRowHeight(kTableViewAutomaticDimension);
    if (Device::systemVersionAtLeast("8")) table->setRowHeight(kTableViewAutomaticDimension);
    registerInboxCells(*table);
}

void RHInboxFetchedResultsTableViewController::didReceiveMemoryWarning() {
    NQFetchedResultsTableViewController::didReceiveMemoryWarning();
    cachedItem_.clear();
}

std::optional<std::string> RHInboxFetchedResultsTableViewController::cellIdentifierForIndexPath(IndexPath indexPath) {
    auto list = fetchedResultsController();
    if (!list) return std::nullopt;
    auto n = notificationOf(list->objectAtIndexPath(indexPath));
    if (!n) return std::string(InboxCellIdentifier::kUnknown);
    return cellIdentifierForNotification(*n);
}

std::shared_ptr<TableViewCell> RHInboxFetchedResultsTableViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                                      IndexPath indexPath) {
    auto row = std::dynamic_pointer_cast<RHInboxCellBase>(cell);
    auto list = fetchedResultsController();
    if (!row || !list) return cell;
    auto viewModel = RHNotificationViewModel::initWithModel(notificationOf(list->objectAtIndexPath(indexPath)));
    row->configureWithIndexPath(indexPath, viewModel);
    row->setNeedsLayout();
    auto weak = weakSelf();
    if (auto mention = std::dynamic_pointer_cast<RHInboxMetionKlippetCell>(row)) {
        // The duet from an invitation is not wired yet: the button does nothing.
        mention->duetButtonBlock = nullptr;
    }
    auto& avatar = *row->avatorView();
    if (auto bid = row->userBid()) {
        avatar.setUserInteractionEnabled(true);
        avatar.noNeedLogin = false;  // the sign-in gate first
        avatar.avatarTappedBlock = [weak, bid = *bid] {
            if (auto self = weak.lock()) self->openUserProfile(bid);
        };
    } else {
        avatar.setUserInteractionEnabled(false);
        avatar.avatarTappedBlock = nullptr;
    }
    auto& cover = *row->itemCoverImageView();
    if (auto bid = row->klippetBid()) {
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

bool RHInboxFetchedResultsTableViewController::shouldShowInLocalContext(const RHNotificationViewModel& viewModel) {
    return viewModel.type() != int64_t(RHNotifyType::AlsoCommented);
}

void RHInboxFetchedResultsTableViewController::openKlippet(const std::string& bid, bool inLocalContext) {
    std::string link = "reelhop://klippet?present=1&bid=" + inbox_list_detail::encoded(bid) + "&refresh=YES";
    if (inLocalContext) link += "&local=YES";
    RHURLSchemaUtil::postScheme(schemeSender(), link);
}

void RHInboxFetchedResultsTableViewController::openUserProfile(const std::string& bid) {
    RHURLSchemaUtil::postScheme(schemeSender(), "reelhop://profile?bid=" + inbox_list_detail::encoded(bid));
}

std::optional<double> RHInboxFetchedResultsTableViewController::tableViewHeightForRowAtIndexPath(TableView& table,
                                                                                                IndexPath path) {
    if (Device::systemVersionAtLeast("8")) return std::nullopt;  // automatic
    auto list = fetchedResultsController();
    if (!list) return std::nullopt;
    auto n = notificationOf(list->objectAtIndexPath(path));
    if (!n) return std::nullopt;
    const std::string key = n->notifyId().value_or("");
    if (auto it = cachedItem_.find(key); it != cachedItem_.end()) return it->second;
    auto cell = std::dynamic_pointer_cast<RHInboxCellBase>(
        table.dequeueReusableCellWithIdentifier(cellIdentifierForNotification(*n)));
    if (!cell) return std::nullopt;
    cell->configureWithIndexPath(path, RHNotificationViewModel::initWithModel(n));
    const double width = table.bounds().size.width;
    cell->setFrame(Rect(0, 0, width, cell->frame().size.height));
    cell->layoutIfNeeded();
    const double height = cell->sizeThatFits(Size(width, 0)).height + 1;
    ++measuredRows_;
    cachedItem_[key] = height;
    return height;
}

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

void RHInboxFetchedResultsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    auto row = std::dynamic_pointer_cast<RHInboxCellBase>(table.cellForRowAtIndexPath(path));
    auto list = fetchedResultsController();
    if (!list) return;
    auto viewModel = RHNotificationViewModel::initWithModel(notificationOf(list->objectAtIndexPath(path)));
    if (viewModel && viewModel->type() == int64_t(RHNotifyType::FollowRequests)) {
        openFollowRequests();
        return;
    }
    if (std::dynamic_pointer_cast<RHInboxUnknownCell>(row) || (!row && viewModel && !notifyTypeInfo(viewModel->type()))) {
        RHRateThisAppUIHelper::presentUI();
        return;
    }
    if (!viewModel) return;
    const auto userBid = row ? row->userBid() : std::nullopt;
    if (auto url = viewModel->url(); !inbox_list_detail::emptyText(url)) {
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

std::shared_ptr<ViewController> RHInboxFetchedResultsTableViewController::defaultPlaceHolderVC() {
    if (placeHolder_) return placeHolder_;
    placeHolder_ = std::dynamic_pointer_cast<RHUserTableViewPlaceHolderViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(),
                                                            RHUserTableViewPlaceHolderViewController::kSceneIdentifier));
    if (!placeHolder_) placeHolder_ = std::make_shared<RHUserTableViewPlaceHolderViewController>();
    auto& view = *placeHolder_->view();
    view.setBackgroundColor(Color::white(238 / 255.0));
    while (!view.subviews().empty()) view.subviews().back()->removeFromSuperview();
    const double width = view.bounds().size.width;
    auto bolt = std::make_shared<Label>(Rect(0, 44, width, 80));
    bolt->setAccessibilityIdentifier("inboxEmptyGlyph");
    bolt->setAutoresizingMask(Autoresizing::FlexibleWidth);
    bolt->setTextAlignment(TextAlignment::Center);
    const IconGlyph glyph = appIconWithCode(std::string("bolt"), 100);
    bolt->setFont(glyph.font());
    bolt->setText(glyph.text);
    bolt->setTextColor(Color::white(221 / 255.0));
    view.addSubview(bolt);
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
