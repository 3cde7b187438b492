// The follow-request list (scene "followRequestTableVC" of "Notification"): every pending request
// (the stored type-15 notifications) with accept and reject buttons; a decided request leaves the
// list, and the screen pops itself when none is left. A tap on a row opens the sender's profile
// (by bid, else by the decimal user id, percent-encoded).
//
// RHInboxFollowRequestCell ("followRequestDetail"), built in code: avatar, featured badge, name,
// the accept button ("check-circle" in 31, 173, 135) and the reject button ("times-circle" in the
// tint), size 23, each with its spinner shown while its decision is being sent; a failed decision
// brings the button back. Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "platform/base/Observable.h"
#include "shell/RHURLSchemaUtil.h"
#include "widgets/SharedWidgets.h"

namespace rh {

class ActivityIndicatorView;
class Button;
class RHNotificationViewModel;

class RHInboxFollowRequestCell : public TableViewCell {
public:
    static constexpr const char* kReuseIdentifier = "followRequestDetail";
    explicit RHInboxFollowRequestCell(Style style = Style::Default, const std::string& id = kReuseIdentifier);

    void configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel);
    void setTitle(const std::string& title);
    void accept();
    void reject();

    const std::shared_ptr<RHRoundImageView>& avatorView() const { return avatar_; }
    const std::shared_ptr<RHRoundImageView>& featuredFlag() const { return featured_; }
    const std::shared_ptr<Label>& titleLabel() const { return title_; }
    const std::shared_ptr<Button>& checkButton() const { return check_; }
    const std::shared_ptr<ActivityIndicatorView>& checkIndicator() const { return checkSpinner_; }
    const std::shared_ptr<Button>& closeButton() const { return close_; }
    const std::shared_ptr<ActivityIndicatorView>& closeIndicator() const { return closeSpinner_; }
    const std::optional<std::string>& userBid() const { return userBid_; }
    const std::shared_ptr<RHNotificationViewModel>& notificationViewModel() const { return viewModel_; }

    void layoutSubviews() override;

private:
    void showProgress(const std::optional<std::string>& status);

    std::shared_ptr<RHRoundImageView> avatar_;
    std::shared_ptr<RHRoundImageView> featured_;
    std::shared_ptr<Label> title_;
    std::shared_ptr<Button> check_;
    std::shared_ptr<ActivityIndicatorView> checkSpinner_;
    std::shared_ptr<Button> close_;
    std::shared_ptr<ActivityIndicatorView> closeSpinner_;
    std::optional<IndexPath> indexPath_;
    std::shared_ptr<RHNotificationViewModel> viewModel_;
    std::optional<std::string> userBid_;
    Subscription statusObservation_;
};

class RHFollowRequestTableViewController : public NQFetchedResultsTableViewController, public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = "followRequestTableVC";
    static void registerScene();

    void viewDidLoad() override;
    // Appearing: the app's opaque bar ("nav_bar_bg", DemiBold 18 white title), shown.
    void viewWillAppear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string(RHInboxFollowRequestCell::kReuseIdentifier); }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) override;
    void controllerDidChangeContent(NQBaseFetchedResultsController& controller) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
    void openUserProfile(const std::string& bid);
    void backTapped();
};

}  // namespace rh
