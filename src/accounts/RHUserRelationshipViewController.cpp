/*
 * Drives the table screens that list people connected to an account, where a row can open a
 * profile, follow, unfollow or be swiped away. The class of the fetched results controller, tested
 * with dynamic_cast, picks the title, the empty text and the cell class, so it has to be set
 * before the base viewDidLoad code here runs. Deletion takes one path: canRemoveRows() allows it,
 * the list drops the object, and the virtual removePerson() sends the request that fits the
 * screen. The owner is held weakly, and the follow handlers change its count before the service
 * answers.
 */
#include "accounts/RHUserRelationshipViewController.h"

#include "accounts/RHUserProfileCollectionViewController.h"
#include "accounts/RHUserTableViewPlaceHolderViewController.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestUser.h"
#include "api/UserActions.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHOnceFetchResultsController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"

namespace rh {

namespace relations {

std::string listText(std::string_view key) { return Bundle::main().localizedString(key); }

}  // namespace relations

// A person without an id is treated as somebody else, so the optional is tested before it is read.
bool isSignedInPerson(const User& person) {
    const auto id = person.userID();
    return id && RHUserBasic::isSignedInUserID(*id);
}

void pushProfileOfPerson(ViewController& from, const std::shared_ptr<User>& person) {
    NavigationController* nav = from.navigationController();
    if (!nav || !person) return;
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::profileStoryboard(), RHUserProfileCollectionViewController::kSceneIdentifier);
    // The cast gives null both for a missing scene and for a screen of another class, so one check
    // covers the two cases.
    auto profile = std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(screen);
    if (!profile) {
        RH_LOG(Error) << "people: no profile screen";
        return;
    }
    // The list gets its person before the profile gets the list, and both are set before the push,
    // so the profile does not appear without its source.
    auto list = std::make_shared<RHOthersProfileFetchResultsController>();
    list->setUser(person);
    profile->setFetchedResultsController(list);
    profile->setUser(person);
    profile->setNeedPopBack(true);
    nav->pushViewController(profile, true);
}

RHUserRelationshipViewController::RHUserRelationshipViewController() = default;

void RHUserRelationshipViewController::viewDidLoad() {
    RHFetchResultsTableViewController::viewDidLoad();
    auto table = tableView();
    table->registerClass<RHUserListCell>(RHUserListCell::kReuseIdentifier);
    // The same identifier is used for both cell classes, so cellIdentifier() needs no case of its
    // own for this list.
    if (dynamic_cast<RHUserPostNotifyFetchResultsController*>(fetchedResultsController().get()))
        table->registerClass<RHUserPostNotificationCell>(RHUserListCell::kReuseIdentifier);
    table->setRowHeight(kRowHeight);
    view()->setBackgroundColor(Color::white());
    setUpTitleWithCount(userCount);
    table->setTableFooterView(std::make_shared<View>());
}

// Runs at view load and again after the first load, building a new placeholder screen each time.
// An explicit count wins; without one, a fans or following list supplies its total, and other
// lists fall through to 0. For example, no count and a total of 12 takes the placeholder out of
// the view, while a total of 0 leaves it set with its text.
void RHUserRelationshipViewController::setUpTitleWithCount(std::optional<int64_t> count) {
    auto made = Storyboard::instantiateViewControllerWithIdentifier(
        AppStoryboard::sharedStoryboard(), RHUserTableViewPlaceHolderViewController::kSceneIdentifier);
    placeHolderViewController = std::dynamic_pointer_cast<RHUserTableViewPlaceHolderViewController>(made);
    // A plain instance stands in when the scene is missing or of another class, so the code below
    // can use the pointer without further checks.
    if (!placeHolderViewController) placeHolderViewController = std::make_shared<RHUserTableViewPlaceHolderViewController>();
    auto list = fetchedResultsController();
    auto* relationList = dynamic_cast<RHUserRelationshipFetchResultsController*>(list.get());
    if (relationList) {
        if (!count) count = relationList->listTotalCount();
        const bool following = relationList->isFollowList();
        setTitle(relations::listText(following ? "following" : "fans"));
        placeHolderViewController->setPlaceholderText(relations::listText(following ? "no following yet" : "no fans yet"));
    }
    // Texts set before this call are stored and those set further down also reach the label,
    // because setPlaceholderText() does both.
    auto placeholder = placeHolderViewController->view();
    // Before the view loads there is no table to measure, so the placeholder keeps the frame it
    // came with.
    if (isViewLoaded()) placeholder->setFrame(tableView()->bounds());
    setPlaceholderView(placeholder);
    if (count.value_or(0) != 0) {
        placeholder->removeFromSuperview();
        return;
    }
    if (dynamic_cast<RHUserPostNotifyFetchResultsController*>(list.get()))
        placeHolderViewController->setPlaceholderText(relations::listText("no following yet"));
    else if (dynamic_cast<RHBlockedUserFetchResultsController*>(list.get()))
        placeHolderViewController->setPlaceholderText(relations::listText("no blocked users"));
    else if (dynamic_cast<RHBFFFetchResultsController*>(list.get()))
        placeHolderViewController->setPlaceholderText(relations::listText("no BFF yet"));
}

void RHUserRelationshipViewController::firstLoadCompletion() {
    // Passing no count leaves the opener's userCount out, so a fans or following list is judged by
    // its own total from here on.
    setUpTitleWithCount(std::nullopt);
}

void RHUserRelationshipViewController::viewWillAppear(bool animated) {
    RHFetchResultsTableViewController::viewWillAppear(animated);
    NavigationController* nav = navigationController();
    if (!nav) return;
    auto& bar = nav->navigationBar();
    applyAppBarLook(bar);
    nav->setNavigationBarHidden(false, animated);
    // Screens lie under the bar: the rows begin below the opaque bar.
    const double barBottom = bar.frame().maxY();
    // Runs on every appearance, but touches the table only when the inset differs. With a bar
    // ending at 64, the first pass sets inset 64 and offset -64; coming back from a profile finds
    // 64 already there and keeps the scroll position.
    if (auto table = tableView(); table && table->contentInset().top != barBottom) {
        table->setContentInset(EdgeInsets{barBottom, 0, 0, 0});
        table->setContentOffset(Point{0, -barBottom});
    }
}

void RHUserRelationshipViewController::backTapped() {
    NavigationController* nav = navigationController();
    if (!nav) return;
    // Undoes the showing of the bar in viewWillAppear() before the pop.
    nav->setNavigationBarHidden(true, true);
    nav->popViewControllerAnimated(true);
}

std::shared_ptr<TableViewCell> RHUserRelationshipViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                              IndexPath indexPath,
                                                                              const NQObject& object) {
    // A cell of another class is handed back as it came.
    if (auto row = std::dynamic_pointer_cast<RHUserListCell>(cell)) {
        row->configurePersonRow(indexPath, object, personRows_);
        // Makes this screen the receiver of the row's followUser() and unFollowUser() calls.
        row->setDelegate(std::dynamic_pointer_cast<RHUserListCellProtocal>(shared()));
    }
    return cell;
}

void RHUserRelationshipViewController::updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                                  const NQObject& object) {
    configureCell(std::move(cell), indexPath, object);
}

// Gives null when there is no list, and callers treat null as a row without a person.
std::shared_ptr<User> RHUserRelationshipViewController::personAt(IndexPath path) {
    auto list = fetchedResultsController();
    return list ? list->objectAtIndexPath(path).mapped().as<User>() : nullptr;
}

void RHUserRelationshipViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    // Deselecting comes first, so the highlight also clears for rows that open nothing, such as
    // the signed-in user's own.
    table.deselectRowAtIndexPath(path, true);
    auto person = personAt(path);
    if (!person || isSignedInPerson(*person)) return;
    pushProfileOfPerson(*this, person);
}

// An owner that was not set or no longer exists counts as not own, which turns off both deletion
// and count changes.
bool RHUserRelationshipViewController::isOwnList() const {
    auto owner = user_.lock();
    return owner && isSignedInPerson(*owner);
}

// All three conditions must hold: the signed-in user's fans can be removed, but not that user's
// followings or another person's fans. The subclasses answer true instead, since their lists fail
// the cast.
bool RHUserRelationshipViewController::canRemoveRows() {
    auto* list = dynamic_cast<RHUserRelationshipFetchResultsController*>(fetchedResultsController().get());
    return list && !list->isFollowList() && isOwnList();
}

std::optional<bool> RHUserRelationshipViewController::tableViewCanEditRowAtIndexPath(TableView&, IndexPath) {
    // The answer holds for the whole list; the row plays no part.
    return canRemoveRows();
}

void RHUserRelationshipViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView&,
                                                                                   TableViewCellEditingStyle style,
                                                                                   IndexPath path) {
    if (style != TableViewCellEditingStyle::Delete || !canRemoveRows()) return;
    auto list = fetchedResultsController();
    if (!list) return;
    // The object and its person are taken out before the deletion, because afterwards the path may
    // point at a different row.
    const NQObject object = list->objectAtIndexPath(path);
    auto person = object.mapped().as<User>();
    if (!person) return;
    // Only a list of this class drops the object here; for other lists the request is still sent.
    if (auto* once = dynamic_cast<RHOnceFetchResultsController*>(list.get())) once->deleteObject(object);
    removePerson(person);
}

void RHUserRelationshipViewController::removePerson(const std::shared_ptr<User>& person) {
    // Deleting an own fan blocks the fan; the answer is not awaited.
    auto request = RHRequest::requestWithSuccessBlock([](const MappingResult&) {}, [](const Error&) {});
    // The request must be filled in before it is enqueued.
    blockUser(*request, person->bid(), std::nullopt);
    RHClient::sharedClient()->enqueueRequest(request);
}

void RHBlockedUserViewController::removePerson(const std::shared_ptr<User>& person) {
    UserActions::unblockUser(person->bid(), {}, {});
}

void RHBFFViewController::viewDidLoad() {
    // The list and preLoad are set ahead of the base viewDidLoad(), which reads the list to choose
    // cells and texts. This also replaces a list set earlier by an opener.
    setFetchedResultsController(std::make_shared<RHBFFFetchResultsController>());
    preLoad = true;
    RHUserRelationshipViewController::viewDidLoad();
}

void RHBFFViewController::removePerson(const std::shared_ptr<User>& person) {
    // The call takes the id as text; a person without an id is passed on as nullopt.
    UserActions::uncompliment(person->userID() ? std::optional<std::string>(std::to_string(*person->userID())) : std::nullopt,
                              {}, {});
}

// Whether the follow counts is decided once, before the action starts, so the failure handler
// reverses exactly what was added: 10 becomes 11 and goes back to 10. A private account is left
// out, since following it only sends a request. The handler holds the cell and the owner weakly,
// so a pending request keeps neither alive.
void RHUserRelationshipViewController::followUser(const std::shared_ptr<User>& person, RHUserListCell& cell) {
    std::weak_ptr<RHUserListCell> weakCell = std::dynamic_pointer_cast<RHUserListCell>(cell.shared_from_this());
    const bool counts = !person->secretValue() && isOwnList();
    std::weak_ptr<User> weakOwner = user_;
    UserActions::followByCurrentUser(person, {}, [weakCell, counts, weakOwner](const Error&) {
        if (auto c = weakCell.lock()) c->refresh();
        // The count went up with the follow; it comes down with its failure.
        if (auto owner = weakOwner.lock(); owner && counts) owner->setFollowNum(owner->followNumValue() - 1);
    });
    cell.refresh();
    if (auto owner = user_.lock(); owner && counts) owner->setFollowNum(owner->followNumValue() + 1);
}

// Mirrors followUser(), but reads the followed flag before the action, which may change it at
// once. A count of 10 drops to 9 and returns to 10 on failure.
void RHUserRelationshipViewController::unFollowUser(const std::shared_ptr<User>& person, RHUserListCell& cell) {
    std::weak_ptr<RHUserListCell> weakCell = std::dynamic_pointer_cast<RHUserListCell>(cell.shared_from_this());
    // A withdrawn request to a private account was never counted.
    const bool counts = person->followedValue() && isOwnList();
    std::weak_ptr<User> weakOwner = user_;
    UserActions::unFollowByCurrentUser(person, {}, [weakCell, counts, weakOwner](const Error&) {
        if (auto c = weakCell.lock()) c->refresh();
        if (auto owner = weakOwner.lock(); owner && counts) owner->setFollowNum(owner->followNumValue() + 1);
    });
    cell.refresh();
    // The lower bound stops a stored count of 0 from turning into -1.
    if (auto owner = user_.lock(); owner && counts) owner->setFollowNum(std::max<int64_t>(0, owner->followNumValue() - 1));
}

}  // namespace rh
