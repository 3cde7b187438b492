/*
 * Shows people in a table whose first two sections, 0 and 1, carry different headers and
 * follow-all buttons, and lets the user follow, invite or pick them. The mode flags and the
 * fetched results controller decide the cells, headers and taps, and viewDidLoad already reads
 * both, so a host sets them before the view loads. A row holds either a User or an
 * RHSocialRelationship, and userOfRow reduces both to a user. Bulk follow changes mark the users
 * locally, save, send one request and restore the marks if it fails. The two button fields carry
 * hidden state from one header build to the next.
 */
#include "accounts/RHFindFriendsViewController.h"

#include "accounts/AccountsSeams.h"
#include "accounts/RHUserRelationshipViewController.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "api/UserActions.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "store/RHCoreDataManager.h"
#include "store/RHPageMappingResult.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace find_friends {

std::string friendsText(std::string_view key) { return Bundle::main().localizedString(key); }

// The user a friends row stands for: the row itself, or the friend's account.
std::shared_ptr<User> userOfRow(const NQObject& row) {
    // Null comes back for a network friend without an account here as well as for an unknown row
    // type, so callers test the result before using it.
    if (auto user = row.mapped().as<User>()) return user;
    if (auto relation = row.mapped().as<RHSocialRelationship>()) return relation->userBasic();
    return nullptr;
}

// A null list or another kind of controller gives null, because dynamic_cast of a null pointer is
// null; viewDidLoad can therefore ask before a list is set.
std::shared_ptr<RHUserSocialMedia> linkedAccountOf(const RHFetchResultsController* list) {
    if (auto* people = dynamic_cast<const RHPeopleMultiSectionFetchResultsController*>(list)) return people->socialMedia();
    return nullptr;
}

}  // namespace find_friends

using namespace find_friends;

void showAppInviteFailure(const Error& error) {
    RH_LOG(Error) << "app invite error:" << error.debugDescription();
    const std::string title = error.userInfo()[kAppInviteErrorTitleKey].stringValue();
    const std::string message = error.userInfo()[kAppInviteErrorMessageKey].stringValue();
    // Title and message fall back separately, so an error that brings only a message is shown
    // under "Oops!" with its own text.
    auto alert = std::make_shared<AlertView>(
        title.empty() ? "Oops!" : title,
        message.empty() ? "There was a problem sending the invite, please try again later." : message);
    alert->addButton("OK", {}, AlertButtonRole::Cancel);
    alert->show();
}

RHFindFriendsViewController::RHFindFriendsViewController() {
    // Decoded from its scene: infinite scrolling, as the hosts expect before they set their flags.
    shouldInitWithInfiniteScroll = true;
}

void RHFindFriendsViewController::viewDidLoad() {
    RHFetchResultsTableViewController::viewDidLoad();
    auto table = tableView();
    // Each identifier that cellIdentifierForIndexPath can return is registered here; an identifier
    // added there needs its registration too. Two of them share one cell class, which keeps the
    // rows of a picking list in a reuse pool of their own.
    table->registerClass<RHUserListCell>(RHUserListCell::kReuseIdentifier);
    table->registerClass<RHUserListCell>(RHUserListCell::kAtReuseIdentifier);
    table->registerClass<RHInviteFriendsTableViewCell>(RHInviteFriendsTableViewCell::kReuseIdentifier);
    view()->setBackgroundColor(Color::white());
    if (emedded) table->setShowsVerticalScrollIndicator(false);
    // The label is taken from the linked account once, at load. A list without such an account
    // leaves friendsLabel as it was, and configureCell puts that text in front of the word for
    // friend.
    if (auto account = linkedAccountOf(fetchedResultsController().get()))
        friendsLabel = friendsLabelForType(account->mediaType());
    table->setTableFooterView(std::make_shared<View>());
}

void RHFindFriendsViewController::viewWillAppear(bool animated) {
    RHFetchResultsTableViewController::viewWillAppear(animated);
    if (NavigationController* nav = navigationController()) {
        // Only a screen with another one below it in the stack gets the back button; a root screen
        // keeps whatever left item it has.
        if (nav->viewControllers().size() > 1) {
            std::weak_ptr<RHFindFriendsViewController> weak =
                std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
            // The handler holds the controller weakly, because the controller's own navigation
            // item keeps the button and a strong capture would form a cycle.
            auto back = BarButtonItem::withImage(imageNamed("navbar_back"), BarButtonItem::Style::Bordered, [weak](BarButtonItem&) {
                if (auto self = weak.lock()) self->close();
            });
            back->tintColor = Color::white();
            navigationItem().setLeftBarButtonItem(back);
        }
        auto& bar = nav->navigationBar();
        applyAppBarLook(bar);
        nav->setNavigationBarHidden(false, animated);
        // Alone in a stack, the rows begin below the opaque bar; a host places an embedded list.
        const double barBottom = bar.frame().maxY();
        // With a bar bottom at 64 the inset becomes 64 and the offset -64, which puts the first
        // row right under the bar. The comparison with the present inset makes this happen once
        // per bar height, so coming back from a pushed profile does not throw the list back to its
        // top.
        if (auto table = tableView(); !emedded && nav->topViewController() == this && table->contentInset().top != barBottom) {
            table->setContentInset(EdgeInsets{barBottom, 0, 0, 0});
            table->setContentOffset(Point{0, -barBottom});
        }
    }
    if (auto placeholder = placeholderView()) placeholder->removeFromSuperview();
}

void RHFindFriendsViewController::firstLoadCompletion() {
    RHFetchResultsTableViewController::firstLoadCompletion();
    // The header heights of an embedded list depend on which sections have rows, so the whole
    // table is asked again after the first load.
    tableView()->reloadData();
}

size_t RHFindFriendsViewController::sectionCount() {
    // A list reports at least one section even while it is empty, and no list means zero. Taking
    // the maximum as a signed number first keeps a negative count from turning into a huge size_t.
    auto list = fetchedResultsController();
    return list ? size_t(std::max<int32_t>(1, list->fetchedObjectsSection())) : 0;
}

std::optional<std::string> RHFindFriendsViewController::cellIdentifierForIndexPath(IndexPath indexPath) {
    // Picking wins over the other modes: with isAt set, even a friend without an account gets a
    // user cell and not an invite cell.
    if (isAt) return std::string(RHUserListCell::kAtReuseIdentifier);
    if (isSocialMediaList && indexPath.section == 1) {
        auto list = fetchedResultsController();
        const NQObject row = list ? list->objectAtIndexPath(indexPath) : NQObject();
        auto relation = row.mapped().as<RHSocialRelationship>();
        // Only a relationship whose friend has no account here gets the invite cell. A missing
        // list or a row of another type falls through to the ordinary user cell.
        if (relation && !relation->userBasic()) return std::string(RHInviteFriendsTableViewCell::kReuseIdentifier);
    }
    return std::string(RHUserListCell::kReuseIdentifier);
}

std::shared_ptr<TableViewCell> RHFindFriendsViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                         IndexPath indexPath, const NQObject& object) {
    // Invite cells are finished here, as they take neither the delegate nor the remark that
    // follow.
    if (auto invite = std::dynamic_pointer_cast<RHInviteFriendsTableViewCell>(cell)) {
        invite->configureWithIndexPath(indexPath, object);
        return cell;
    }
    auto row = std::dynamic_pointer_cast<RHUserListCell>(cell);
    if (!row) return cell;
    if (isAt && !isFromProfile) row->setIsAt(true);
    row->configureWithIndexPath(indexPath, object);
    // Set on each configuration, since the cell's follow and unfollow taps come back to this
    // controller through it.
    row->setDelegate(std::dynamic_pointer_cast<RHUserListCellProtocal>(shared()));
    const std::string remark = friendsLabel + " " + friendsText("friend");
    // Relationship rows carry the remark in whichever section they stand. Plain users carry it
    // only in section 0 of a list with several sections, so featured users in section 1 and
    // single-section lists get none from here.
    if (object.mapped().as<RHSocialRelationship>()) {
        row->lblRemark->setText(remark);
    } else if (object.mapped().as<User>() && sectionCount() > 1 && indexPath.section == 0) {
        row->lblRemark->setText(remark);
    }
    return cell;
}

void RHFindFriendsViewController::updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                             const NQObject& object) {
    configureCell(std::move(cell), indexPath, object);
}

std::optional<double> RHFindFriendsViewController::tableViewHeightForRowAtIndexPath(TableView&, IndexPath) {
    return isAt ? kPickRowHeight : kRowHeight;
}

std::optional<double> RHFindFriendsViewController::tableViewHeightForHeaderInSection(TableView&, size_t section) {
    // From a profile, section 0 has no header and later ones have one even when empty. Otherwise
    // only an embedded list shows headers, and only over sections with rows: with 0 rows in
    // section 0 and 5 in section 1, the heights are 0 and kHeaderHeight.
    if (isFromProfile) return section == 0 ? 0.0 : kHeaderHeight;
    if (!emedded) return 0.0;
    auto list = fetchedResultsController();
    const bool hasRows = list && !list->fetchedObjectsInSection(int32_t(section)).empty();
    return hasRows ? kHeaderHeight : 0.0;
}

std::shared_ptr<Button> RHFindFriendsViewController::makeFollowAllButton(size_t section) {
    // In the 320-point header, x 230 plus width 80 ends at 310, which gives the 10-point margin.
    auto button = std::make_shared<Button>(Rect(230, 0, 80, kHeaderHeight));
    // Kept 10 points from the right edge of a header as wide as the list.
    button->setAutoresizingMask(Autoresizing::FlexibleLeftMargin);
    button->setAccessibilityIdentifier(section == 0 ? "followAllSocialFriends" : "followAllFeaturedUsers");
    button->setTitle(friendsText("follow all"), ControlStates::Normal);
    button->setTitleColor(AppColor::appTintColor(), ControlStates::Normal);
    button->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(13));
    button->titleLabel()->setTextAlignment(TextAlignment::Right);
    // The button is kept in a field of this controller, so its action holds the controller weakly
    // to avoid a cycle.
    std::weak_ptr<RHFindFriendsViewController> weak = std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
    button->addAction(
        section == 0 ? "followAllSocialFriends" : "followAllFeaturedUsers",
        [weak, section](Control&) {
            auto self = weak.lock();
            if (!self) return;
            if (section == 0) self->followAllSocialFriends();
            else self->followAllFeaturedUsers();
        },
        ControlEvent::TouchUpInside);
    // A header built again keeps the state its button had.
    if (auto old = followAllButtonOfSection(section)) button->setHidden(old->isHidden());
    return button;
}

std::shared_ptr<View> RHFindFriendsViewController::tableViewViewForHeaderInSection(TableView&, size_t section) {
    // From a profile, section 1 uses the second group's title and button, and section 0 has no
    // header at all. In the other modes section 0 is the first group, section 1 the second, and
    // later sections get null.
    const bool first = section == 0 && !isFromProfile;
    if (!isFromProfile && section > 1) return nullptr;
    if (isFromProfile && section == 0) return nullptr;
    auto header = std::make_shared<View>(Rect(0, 0, 320, kHeaderHeight));
    header->setBackgroundColor(AppColor::appLightGrayColor());
    auto label = std::make_shared<Label>(Rect(10, 0, 200, kHeaderHeight));
    label->setFont(AppFont::appFontMediumWithSize(13));
    label->setTextColor(AppColor::appTextGrayColor());
    label->setText(friendsText(first ? (isSocialMediaList ? "on reelhop" : "people you may know")
                                     : (isSocialMediaList ? "not on reelhop" : "featured klipsters")));
    header->addSubview(label);
    // A network list offers no follow-all over the friends who are not on the service.
    if (!(isSocialMediaList && !first)) {
        // The button has to be built before the field is overwritten: makeFollowAllButton reads
        // the hidden state from the old button through that field. Storing first would lose it,
        // and a follow-all button hidden after success would reappear when the header is rebuilt.
        auto button = makeFollowAllButton(first ? 0 : 1);
        header->addSubview(button);
        (first ? btnFollowAllSocialFriends : btnFollowAllFeaturedUsers) = button;
    }
    (first ? socialMediaUserSectionView : featuredUserSectionView) = header;
    return header;
}

// Every section other than 0 maps to the featured button. The result is null until that section's
// header has been built, so callers check it.
std::shared_ptr<Button> RHFindFriendsViewController::followAllButtonOfSection(size_t section) const {
    return section == 0 ? btnFollowAllSocialFriends : btnFollowAllFeaturedUsers;
}

void RHFindFriendsViewController::scrollViewDidScroll(ScrollView& scrollView) {
    RHFetchResultsTableViewController::scrollViewDidScroll(scrollView);
    // An embedded list cannot be pulled below its top: an offset of (0, -12) is set back to (0,
    // 0). The last test stops the handler from setting the offset again once it is already at the
    // origin.
    if (emedded && scrollView.contentOffset().y <= 0 && scrollView.contentOffset() != Point(0, 0))
        scrollView.setContentOffset(Point(0, 0));
}

void RHFindFriendsViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    // From a profile only section 1 reacts to taps; this returns before the deselection.
    if (isFromProfile && path.section != 1) return;
    table.deselectRowAtIndexPath(path, true);
    auto cell = table.cellForRowAtIndexPath(path);
    // Invite rows have no profile to open, so a tap on the row itself ends here.
    if (std::dynamic_pointer_cast<RHInviteFriendsTableViewCell>(cell)) return;
    auto row = std::dynamic_pointer_cast<RHUserListCell>(cell);
    auto person = row ? row->userRelation() : nullptr;
    // The cell may be absent or hold no user, in which case the person is looked up from the list
    // by index path.
    if (!person) {
        auto list = fetchedResultsController();
        person = list ? userOfRow(list->objectAtIndexPath(path)) : nullptr;
    }
    if (!person) return;
    // The callback receives the person before the screen is dismissed. Without a callback a
    // picking list behaves like an ordinary one and opens the profile.
    if (isAt && selectWithUser) {
        selectWithUser(person);
        dismissViewControllerAnimated(true, nullptr);
        return;
    }
    if (isSignedInPerson(*person)) return;
    pushProfileOfPerson(*this, person);
}

void RHFindFriendsViewController::followUser(const std::shared_ptr<User>& person, RHUserListCell& cell) {
    // The answer can arrive after the cell is gone, so it is held weakly. The row is refreshed at
    // once below and again if the follow fails.
    std::weak_ptr<RHUserListCell> weakCell = std::dynamic_pointer_cast<RHUserListCell>(cell.shared_from_this());
    UserActions::followByCurrentUser(person, {}, [weakCell](const Error&) {
        if (auto c = weakCell.lock()) c->refresh();
    });
    cell.refresh();
}

void RHFindFriendsViewController::unFollowUser(const std::shared_ptr<User>& person, RHUserListCell& cell) {
    std::weak_ptr<RHUserListCell> weakCell = std::dynamic_pointer_cast<RHUserListCell>(cell.shared_from_this());
    std::weak_ptr<RHFindFriendsViewController> weak = std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
    // Read now, because the cell may have moved to another row when the answer comes. A cell
    // without an index path counts as section 0.
    const size_t section = cell.indexPath() ? cell.indexPath()->section : 0;
    // On failure the row is refreshed and the follow-all button shown below is hidden again.
    UserActions::unFollowByCurrentUser(person, {}, [weakCell, weak, section](const Error&) {
        auto c = weakCell.lock();
        if (!c) return;
        c->refresh();
        if (auto self = weak.lock())
            if (auto button = self->followAllButtonOfSection(section)) button->setHidden(true);
    });
    cell.refresh();
    // After an unfollow the section has someone left to follow, so its button comes back without
    // waiting for the answer.
    if (auto button = followAllButtonOfSection(section)) button->setHidden(false);
}

void RHFindFriendsViewController::followAllSocialFriends() {
    std::weak_ptr<RHFindFriendsViewController> weak = std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
    // The completion runs only after the service has accepted the change; until then, and after a
    // failure, the button stays visible.
    changeFollowStatusTo(true, 0, [weak] {
        if (auto self = weak.lock(); self && self->btnFollowAllSocialFriends) self->btnFollowAllSocialFriends->setHidden(true);
    });
}

void RHFindFriendsViewController::followAllFeaturedUsers() {
    std::weak_ptr<RHFindFriendsViewController> weak = std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
    changeFollowStatusTo(true, 1, [weak] {
        if (auto self = weak.lock(); self && self->btnFollowAllFeaturedUsers) self->btnFollowAllFeaturedUsers->setHidden(true);
    });
}

void RHFindFriendsViewController::unFollowAllSocialFriends() {
    std::weak_ptr<RHFindFriendsViewController> weak = std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
    changeFollowStatusTo(false, 0, [weak] {
        if (auto self = weak.lock(); self && self->btnFollowAllSocialFriends) self->btnFollowAllSocialFriends->setHidden(false);
    });
}

void RHFindFriendsViewController::unFollowAllFeaturedUsers() {
    std::weak_ptr<RHFindFriendsViewController> weak = std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
    changeFollowStatusTo(false, 1, [weak] {
        if (auto self = weak.lock(); self && self->btnFollowAllFeaturedUsers) self->btnFollowAllFeaturedUsers->setHidden(false);
    });
}

// Marks the section's users first and asks the service second, so the rows change at once. The
// completion is called on success only: a missing list, an empty section, nothing to change or a
// failed request all leave it uncalled.
void RHFindFriendsViewController::changeFollowStatusTo(bool followed, size_t section, std::function<void()> completion) {
    auto list = fetchedResultsController();
    if (!list) return;
    const NQObjectArray rows = list->fetchedObjectsInSection(int32_t(section));
    if (rows.empty()) return;
    std::vector<std::shared_ptr<User>> changed;
    for (const auto& row : rows) {
        auto person = userOfRow(row);
        // Keeps only users whose mark really changes. For a follow-all over A (followed), B (not
        // followed) and the signed-in user, only B is collected, so a failure resets B and leaves
        // A followed.
        if (!person || person->followedValue() == followed || isSignedInPerson(*person)) continue;
        changed.push_back(person);
    }
    for (auto& person : changed) person->setFollowed(followed);
    auto context = AppContext::remoteContext();
    if (!changed.empty()) {
        if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok())
            RH_LOG(Error) << "find friends: cannot save the follow marks: " << saved.error().debugDescription();
    }
    if (changed.empty()) return;
    hud = std::make_shared<ProgressHUD>(*view());
    hud->mode = ProgressHUD::Mode::Indeterminate;
    hud->graceTime = 0.2;
    view()->addSubview(hud);
    hud->show(true);
    std::weak_ptr<RHFindFriendsViewController> weak = std::dynamic_pointer_cast<RHFindFriendsViewController>(shared());
    // The request's blocks hold the HUD and the controller weakly, so a pending request does not
    // keep a closed screen alive.
    std::weak_ptr<ProgressHUD> weakHud = hud;
    auto request = RHRequest::requestWithSuccessBlock(
        [weakHud, completion](const MappingResult&) {
            if (auto h = weakHud.lock()) h->hide(true);
            if (completion) completion();
        },
        [weakHud, weak, changed, followed](const Error&) {
            if (auto h = weakHud.lock()) h->hide(true);
            // The service kept nothing: the marks go back, and the rows show it.
            for (auto& person : changed) person->setFollowed(!followed);
            if (auto saved = AppContext::remoteContext()->saveToPersistentStoreAndWait(); !saved.ok())
                RH_LOG(Error) << "find friends: cannot save the restored marks: " << saved.error().debugDescription();
            // The users are captured by value, so their marks are restored even when the screen is
            // gone; only the redraw needs a living controller with a loaded view.
            if (auto self = weak.lock(); self && self->isViewLoaded()) self->tableView()->reloadData();
        });
    if (followed) {
        // The rh:: prefix is needed because the member functions of the same name would hide the
        // free ones. Following names no users and only picks the call by section, while
        // unfollowing sends the id of each changed user.
        if (section == 1) rh::followAllFeaturedUsers(*request);
        else rh::followAllSocialUsers(*request);
    } else {
        auto users = std::make_shared<RHUsersListParameters>();
        for (auto& person : changed) users->addUser(std::make_shared<RHUsersFormParameters>(person->bid()));
        rh::unFollowUsers(*request, users);
    }
    RHClient::socialClient()->enqueueRequest(request);
    // Redraws with the new marks right after queuing, ahead of the service's answer.
    tableView()->reloadData();
}

void RHFindFriendsViewController::inviteAllFriends() {
    auto list = fetchedResultsController();
    const NQObjectArray rows = list ? list->fetchedObjectsInSection(1) : NQObjectArray{};
    if (rows.empty()) {
        RH_LOG(Info) << "find friends: nobody to invite";
        return;
    }
    // The first row stands for the whole batch: its friend supplies the invite card and the
    // network the invitations go through. If it has no network friend, nobody is invited, even if
    // later rows have one.
    auto first = rows.front().mapped().as<RHSocialRelationship>();
    auto firstFriend = first ? first->socialMediaUser() : nullptr;
    if (!firstFriend) {
        RH_LOG(Info) << "find friends: the first row is no network friend; nobody invited";
        return;
    }
    Value uids = Value::array();
    for (const auto& row : rows) {
        auto relation = row.mapped().as<RHSocialRelationship>();
        auto friendUser = relation ? relation->socialMediaUser() : nullptr;
        // Rows without a network friend are skipped, so three rows with one such row give two
        // entries.
        if (friendUser) uids.push_back(inviteEntryForFriend(*friendUser));
    }
    const auto path = writeInviteCardForFriend(*firstFriend);
    // Without a card there is nothing to send, so the method stops before looking for a presenter.
    if (!path) return;
    auto invitations = AccountsSeams::invitations();
    ViewController* top = RHUIUtils::topMostController();
    if (!invitations || !top) {
        RH_LOG(Warning) << "find friends: no invitations installed or no screen to invite from";
        return;
    }
    invitations->inviteSocialType(firstFriend->from(), *top, *path, uids);
}

void RHFindFriendsViewController::inviteFriends() {
    // The event is recorded before the check below, so it counts taps even where no sheet can be
    // shown.
    RHAnalyticsUtil::event("inviteFriends");
    auto invitations = AccountsSeams::invitations();
    if (!invitations) {
        RH_LOG(Warning) << "find friends: no invitations installed";
        return;
    }
    invitations->showInviteSheet(*this);
}

void RHFindFriendsViewController::close() {
    NavigationController* nav = navigationController();
    // Mirrors the back button's condition: with a screen below, this one is popped; as root or
    // without a navigation controller it is dismissed.
    if (nav && nav->viewControllers().size() > 1) nav->popViewControllerAnimated(true);
    else dismissViewControllerAnimated(true, nullptr);
}

}  // namespace rh
