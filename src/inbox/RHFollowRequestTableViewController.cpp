/*
 * Draws the rows of pending follow requests and runs the screen that lists them. The screen binds
 * each row to a view model made from the fetched notification. A button tap goes to that view
 * model, whose send status comes back through a subscription and swaps the chosen button for its
 * spinner. When the fetched results change and hold nothing more, the screen pops itself. A tap on
 * the row itself goes to the URL router with the sender's id text, which the row worked out when
 * it was configured.
 */
#include "inbox/RHFollowRequestTableViewController.h"

#include "inbox/InboxScreenLook.h"
#include "inbox/RHInboxFetchedResultsTableViewController.h"
#include "platform/base/PercentEncoding.h"
#include "platform/ui/Control.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "shell/RHNotificationViewModels.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace follow_request_detail {

// The icon is a character of an icon font, so the title and the label's font must come from the
// same glyph; in another font the character would not show as this icon.
void styleIconButton(Button& button, const char* code, Color color) {
    const IconGlyph glyph = appIconWithCode(std::string(code), 23);
    button.setTitle(glyph.text, ControlStates::Normal);
    button.titleLabel()->setFont(glyph.font());
    button.setTitleColor(color, ControlStates::Normal);
}

}  // namespace follow_request_detail

// The frames given here are starting values; layoutSubviews places each of these views again from
// the row's real size.
RHInboxFollowRequestCell::RHInboxFollowRequestCell(Style style, const std::string& id) : TableViewCell(style, id) {
    avatar_ = std::make_shared<RHRoundImageView>(Rect(10, 6, 42, 42));
    avatar_->setAccessibilityIdentifier("followRequestAvatar");
    avatar_->setImage(Placeholder::avatarPlaceholderImage());
    avatar_->layer().setBorderColor(Color::white(2.0 / 3.0));
    avatar_->layer().setBorderWidth(0.2);
    // The avatar takes no touches of its own, so a tap on it counts as a tap on the row and opens
    // the profile.
    avatar_->setUserInteractionEnabled(false);
    contentView().addSubview(avatar_);
    featured_ = std::make_shared<RHRoundImageView>(Rect(42, 6, 10, 10));
    featured_->setImage(imageNamed("user_featured"));
    contentView().addSubview(featured_);
    title_ = std::make_shared<RHFontShrinkableOneLineLabel>(Rect(63, 17, 150, 20));
    title_->setAccessibilityIdentifier("followRequestName");
    title_->setFont(AppFont::appFontMediumWithSize(14));
    contentView().addSubview(title_);
    check_ = std::make_shared<Button>(Rect(0, 0, 40, 40));
    check_->setAccessibilityIdentifier("followRequestAccept");
    follow_request_detail::styleIconButton(*check_, "check-circle", Color::rgb255(31, 173, 135));
    // The action captures a bare `this` because the row owns the button: a shared pointer to the
    // row would form a cycle and keep both alive.
    check_->addAction("accept:", [this](Control&) { accept(); }, ControlEvent::TouchUpInside);
    contentView().addSubview(check_);
    close_ = std::make_shared<Button>(Rect(0, 0, 40, 40));
    close_->setAccessibilityIdentifier("followRequestReject");
    follow_request_detail::styleIconButton(*close_, "times-circle", AppColor::appTintColor());
    close_->addAction("reject:", [this](Control&) { reject(); }, ControlEvent::TouchUpInside);
    contentView().addSubview(close_);
    for (auto* spinner : {&checkSpinner_, &closeSpinner_}) {
        *spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
        (*spinner)->setHidden(true);
        contentView().addSubview(*spinner);
    }
}

// Centres the views on the row's middle and hangs the buttons from the right edge. In a row 320
// wide and 54 high the avatar's top is 27 - 21 = 6, the accept button starts at 228, the reject
// button at 272, and the name gets 320 - 92 - 8 - 63 = 157. The clamp keeps the name's width from
// going negative in a very narrow row.
void RHInboxFollowRequestCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    const double midY = b.size.height / 2;
    avatar_->setFrame(Rect(10, midY - 21, 42, 42));
    featured_->setFrame(Rect(42, midY - 21, 10, 10));
    close_->setFrame(Rect(b.size.width - 48, midY - 20, 40, 40));
    check_->setFrame(Rect(b.size.width - 92, midY - 20, 40, 40));
    checkSpinner_->setFrame(check_->frame());
    closeSpinner_->setFrame(close_->frame());
    title_->setFrame(Rect(63, midY - 10, std::max(0.0, b.size.width - 92 - 8 - 63), 20));
}

void RHInboxFollowRequestCell::setTitle(const std::string& title) {
    if (title_) title_->setText(title);
}

void RHInboxFollowRequestCell::configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) {
    indexPath_ = indexPath;
    viewModel_ = std::move(viewModel);
    // The former subscription ends before the buttons are reset; otherwise a status change of the
    // previous request could still put a spinner in this row.
    statusObservation_ = {};
    // A row made for a new view model shows its buttons again.
    check_->setHidden(false);
    close_->setHidden(false);
    checkSpinner_->stopAnimating();
    checkSpinner_->setHidden(true);
    closeSpinner_->stopAnimating();
    closeSpinner_->setHidden(true);
    if (!viewModel_) return;
    auto& vm = *viewModel_;
    setTitle(vm.notifyByName());
    loadImageWithImageURLString(*avatar_, vm.notifyByImgURL(), Placeholder::avatarPlaceholderImage(), {});
    // Half of the 42 point side, which makes the avatar a circle.
    avatar_->layer().setCornerRadius(21);
    featured_->setHidden(vm.notifyByFeaturedScope().int64Value() == 0);
    const Value id = vm.notifyByUserId();
    // The public bid wins; without one a numeric id is written in decimal, so 42 becomes "42".
    // With neither, the value is cleared and a tap on the row opens nothing.
    if (auto bid = vm.notifyByBid(); bid && !bid->empty()) userBid_ = bid;
    else if (id.isNumber()) userBid_ = std::to_string(id.int64Value());
    else userBid_.reset();
    // The subscription is the last member of the class, so it is destroyed first, before the views
    // that showProgress touches.
    statusObservation_ = vm.displaySendStatus().value().subscribe(
        [this](const std::optional<std::string>& status) { showProgress(status); });
}

// Changes just the button of the decision taken; the other one stays as it is. Before a decision
// there is nothing to show. A status other than "sending", a missing one included, brings the
// button back, which is how a failed request can be tried again.
void RHInboxFollowRequestCell::showProgress(const std::optional<std::string>& status) {
    if (!viewModel_) return;
    const auto& decided = viewModel_->followRequestDecided();
    if (!decided) return;
    const bool accepting = *decided == RHNotificationViewModelFollowRequestAccept;
    auto& button = accepting ? check_ : close_;
    auto& spinner = accepting ? checkSpinner_ : closeSpinner_;
    if (status && *status == RHNotificationViewModelSendStatusSending) {
        button->setHidden(true);
        spinner->setHidden(false);
        spinner->startAnimating();
    } else {
        button->setHidden(false);
        spinner->stopAnimating();
        spinner->setHidden(true);
    }
}

// Hands the decision to the view model and touches no view: the spinner follows from the status
// subscription.
void RHInboxFollowRequestCell::accept() {
    if (viewModel_) viewModel_->accecptFollowRequire();
}

void RHInboxFollowRequestCell::reject() {
    if (viewModel_) viewModel_->rejectFollowRequire();
}

void RHFollowRequestTableViewController::registerScene() {
    const char* storyboard = AppStoryboard::notificationStoryboard();
    // The check lets this be called repeatedly without registering the scene twice.
    if (Storyboard::hasScene(storyboard, kSceneIdentifier)) return;
    Storyboard::registerScene(storyboard, kSceneIdentifier, [] { return std::make_shared<RHFollowRequestTableViewController>(); });
}

void RHFollowRequestTableViewController::viewDidLoad() {
    NQFetchedResultsTableViewController::viewDidLoad();
    setInboxRowsBackground(*this, *tableView());
    tableView()->setTableFooterView(std::make_shared<View>());
    // The 42 point avatar with 6 above and 6 below.
    tableView()->setRowHeight(54);
    tableView()->registerClass<RHInboxFollowRequestCell>(RHInboxFollowRequestCell::kReuseIdentifier);
}

void RHFollowRequestTableViewController::viewWillAppear(bool animated) {
    NQFetchedResultsTableViewController::viewWillAppear(animated);
    NavigationController* nav = navigationController();
    // Outside a navigation controller there is no bar to style, and the placing of the rows is
    // skipped as well.
    if (!nav) return;
    applyAppBarLook(nav->navigationBar());
    nav->setNavigationBarHidden(false, false);
    if (auto table = tableView()) placeInboxRowsBetweenBars(*this, *table);
}

std::shared_ptr<TableViewCell> RHFollowRequestTableViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                                IndexPath indexPath) {
    // A cell of another class, or a missing results controller, leaves the cell unconfigured, but
    // it is still returned.
    auto row = std::dynamic_pointer_cast<RHInboxFollowRequestCell>(cell);
    auto list = fetchedResultsController();
    if (row && list) {
        row->configureWithIndexPath(indexPath, RHNotificationViewModel::initWithModel(
            RHInboxFetchedResultsTableViewController::notificationOf(list->objectAtIndexPath(indexPath))));
    }
    return cell;
}

void RHFollowRequestTableViewController::controllerDidChangeContent(NQBaseFetchedResultsController& controller) {
    // The base class handles the change first, so the table's own update is not skipped when the
    // screen then pops.
    NQFetchedResultsTableViewController::controllerDidChangeContent(controller);
    if (!controller.hasContent()) backTapped();
}

void RHFollowRequestTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    // The id is read from the row and not from the notification, because the choice between bid
    // and numeric id was already made there.
    auto row = std::dynamic_pointer_cast<RHInboxFollowRequestCell>(table.cellForRowAtIndexPath(path));
    if (row && row->userBid()) openUserProfile(*row->userBid());
}

// Encoding keeps the id inside its query parameter: "a&b" is sent as "a%26b" and does not start a
// second one.
void RHFollowRequestTableViewController::openUserProfile(const std::string& bid) {
    RHURLSchemaUtil::postScheme(std::static_pointer_cast<RHFollowRequestTableViewController>(shared()),
                                "reelhop://profile?bid=" + percentEncode(bid, CharacterSet::urlUnreserved()));
}

void RHFollowRequestTableViewController::backTapped() {
    if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

}  // namespace rh
