// The screens that list conversations:
//
// MQConversationHomeViewController: the first screen of direct messaging. One table: section 0 the
// strangers' summary row (at most one, the newest conversation with somebody the user does not
// follow, while strangers may write), section 1 the conversations with people the user follows.
// Its title shows the connection state (the "direct_inbox" picture, or a spinner while connecting,
// beside the status title); the right "new message" button works only while connected. A kicked
// session lays the host's forced-logout screen over the table (a second kick replaces it, never
// two); the client giving up reconnecting brings the "Network Issue" alert while the screen is in a
// window. Appearing, and the application resigning active, sign in again unless connected or
// kicked: a kicked user is signed in again only by the forced-logout screen's own button. Scrolling
// and the status screen's place (in front or behind the rows) change only with a batch of list
// changes, never by a status change alone.
//
// MQConversationsTableViewController: the conversations of one filter (1 friends, 2 strangers,
// 3 or unset all). Filter 3 shows the connection state like the home (title and status screens);
// the strangers' list has a blank empty screen and a hairline under its header; every row can be
// swiped away.
//
// MQConversationTableViewCell (nib "MQConversationTableCell") and MQConversationsSummaryTableViewCell
// (the home's "summary" prototype): a conversation's name, last message, time, avatar and unread
// badge, each bound to the conversation model and unbound when the row is reused.
//
// createNewConversationWithUser opens a chat with a messaging user on a navigation stack: with
// pushToRoot, the chat with that user already on top is answered as it is; otherwise the stack pops
// to its root and the chat is pushed once the pop has ended (one animation transaction).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "messaging/MQConversationListSources.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQPhotoBrowser.h"
#include "messaging/MQViewModels.h"
#include "platform/base/Observable.h"
#include "platform/ui/Widgets.h"

namespace rh {

class MQMessagesViewController;
class MQUser;
class NavigationController;

// The badge text of an unread count: the decimal count below 99, "99" from 99 on.
std::string mqBadgeCountText(int64_t count);
// A screen with an empty view (a host without the screen asked for): white, or clear where the
// list's header must stay visible under it.
std::shared_ptr<ViewController> mqBlankScreen(Color background = Color::white());

class MQConversationTableViewCell : public NQTableViewCell {
public:
    static constexpr const char* kNibName = "MQConversationTableCell";
    explicit MQConversationTableViewCell(Style style = Style::Default, const std::string& reuseIdentifier = {});
    // Registers the nib: a 50 pt avatar container, the title, the last message and the time.
    static void registerNib();

    std::shared_ptr<ImageView> avatarImageView;
    std::shared_ptr<Label> chatTitle, chatDesc, chatTime;
    std::shared_ptr<View> avatarImageContainerView;
    std::shared_ptr<MQBadgeView> badgeLabel;  // made on the first unread value

    // The object is an MQConversationModel (a Value reference).
    void configureWithIndexPath(IndexPath indexPath, const NQObject& object) override;
    void prepareForReuse() override;
    void layoutSubviews() override;
    // The badge for an unread-count text ("" hides it).
    void showUnread(const std::string& text);

private:
    std::shared_ptr<MQConversationModel> model_;
    std::vector<Subscription> bindings_;
};

class MQConversationsSummaryTableViewCell : public NQTableViewCell {
public:
    explicit MQConversationsSummaryTableViewCell(Style style = Style::Default, const std::string& reuseIdentifier = {});

    std::shared_ptr<ImageView> avatarImageView;
    std::shared_ptr<Label> chatTitle;
    std::shared_ptr<View> avatarImageContainerView;
    std::shared_ptr<MQBadgeView> badgeLabel;
    // The cell's own unread counts, made on first read.
    const std::shared_ptr<MQUnreadCountViewModel>& unreadVM();

    void configureWithIndexPath(IndexPath indexPath, const NQObject& object) override;
    void prepareForReuse() override;
    void layoutSubviews() override;
    // The badge for the strangers' unread count (below 1 hides it).
    void showUnread(int64_t count);

private:
    std::shared_ptr<MQUnreadCountViewModel> unreadVM_;
    std::shared_ptr<View> leftSpacer_, rightSpacer_;
    std::shared_ptr<MQConversationModel> model_;
    Subscription unreadBinding_, avatarBinding_;
};

// The connection-state handling the home and the all-conversations list share: the status screen
// laid over the table and the "Network Issue" alert.
class MQStatusScreenHolder {
public:
    virtual ~MQStatusScreenHolder();
    const std::shared_ptr<ViewController>& statusPlaceHolderVC() const { return statusPlaceHolderVC_; }

protected:
    // Kicked: the host's forced-logout screen (a blank one without); retry failed: the alert when
    // `screen` is in a window; the previous status screen leaves, the new one's view goes on top of
    // the screen's view.
    void applyStatusScreen(ViewController& screen, const std::string& status);
    // At a batch of list changes: behind the rows and scrolling while connected, else in front
    // and no scrolling.
    void orderStatusScreen(ViewController& screen, const std::string& status);
    void coverWithStatusScreen(ViewController& screen);

    std::shared_ptr<ViewController> statusPlaceHolderVC_;
};

class MQConversationsTableViewController : public NQFetchedResultsTableViewController, public MQStatusScreenHolder {
public:
    MQConversationsTableViewController();

    unsigned filter = 0;
    const std::shared_ptr<MQStatusViewModel>& statusViewModel() const { return statusViewModel_; }
    const std::shared_ptr<MQReachabilityViewModel>& rvm() const { return rvm_; }

    void viewDidLoad() override;
    void viewDidLayoutSubviews() override;
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string("cell"); }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(TableView&, IndexPath) override { return true; }
    bool tableViewCommitsEditing() const override { return true; }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& table, TableViewCellEditingStyle style,
                                                      IndexPath path) override;
    void tableViewWillDisplayCellForRowAtIndexPath(TableView& table, TableViewCell& cell, IndexPath path) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return 70; }
    // Filter 2: a blank screen; any other: the host's empty-conversations screen (blank without).
    std::shared_ptr<ViewController> defaultPlaceHolderVC() override;
    std::shared_ptr<MQMessagesViewController> createNewConversationWithUser(const MQUser& user, bool pushToRoot);
    void addConversationTapped() {}

private:
    std::shared_ptr<MQStatusViewModel> statusViewModel_;
    std::shared_ptr<MQReachabilityViewModel> rvm_;
    Subscription titleBinding_, statusBinding_;
};

class MQConversationHomeViewController : public NQFetchedResultsTableViewController, public MQStatusScreenHolder {
public:
    MQConversationHomeViewController();
    ~MQConversationHomeViewController() override;

    const std::shared_ptr<MQStatusViewModel>& statusViewModel() const { return statusViewModel_; }
    const std::shared_ptr<MQReachabilityViewModel>& rvm() const { return rvm_; }
    const std::shared_ptr<MQPrivateSettingViewModel>& privateSettingVM() const { return privateSettingVM_; }
    // The title view's parts.
    const std::shared_ptr<Label>& titleLabel() const { return titleLabel_; }
    const std::shared_ptr<ImageView>& titleImageView() const { return titleImage_; }
    const std::shared_ptr<ActivityIndicatorView>& titleIndicator() const { return titleIndicator_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void controllerDidChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerRequestReload(NQBaseFetchedResultsController& controller) override;
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath indexPath) override;
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath path) override {
        return path.section == 0 ? 50 : 70;
    }
    void tableViewWillDisplayCellForRowAtIndexPath(TableView& table, TableViewCell& cell, IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(TableView&, IndexPath path) override {
        return path.section != 0;
    }
    bool tableViewCommitsEditing() const override { return true; }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& table, TableViewCellEditingStyle style,
                                                      IndexPath path) override;
    std::shared_ptr<ViewController> defaultPlaceHolderVC() override;

    // The right "new message" button's action: the host's people picker.
    void addConversation();
    void back();
    std::shared_ptr<MQMessagesViewController> createNewConversationWithUser(const MQUser& user, bool pushToRoot);
    // The sign-in again unless connected or kicked (appearing, resigning active).
    void reconnectIfNeeded();

private:
    void applyStatus(const std::string& status);
    std::shared_ptr<MQStatusViewModel> statusViewModel_;
    std::shared_ptr<MQReachabilityViewModel> rvm_;
    std::shared_ptr<MQPrivateSettingViewModel> privateSettingVM_;
    std::shared_ptr<Label> titleLabel_;
    std::shared_ptr<ImageView> titleImage_;
    std::shared_ptr<ActivityIndicatorView> titleIndicator_;
    Subscription titleBinding_, statusBinding_, settingBinding_;
};

// The chat with `user` on `nav` (see the header comment); nullptr when the user has no chatter id.
std::shared_ptr<MQMessagesViewController> mqCreateNewConversationWithUser(NavigationController* nav,
                                                                          const MQUser& user, bool pushToRoot);

}  // namespace rh
