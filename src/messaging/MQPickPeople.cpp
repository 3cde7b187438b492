#include "messaging/MQPickPeople.h"

#include <algorithm>

#include "messaging/MQAppBase.h"
#include "messaging/MQConversationListSources.h"
#include "messaging/MQConversationScreens.h"
#include "messaging/MQEngine.h"
#include "messaging/MQModel.h"
#include "messaging/MQUserViewModel.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace mq_pick_people {

std::shared_ptr<MQUser> userOf(const NQObject& row) { return row.value().ifReference<MQUser>(); }

}  // namespace mq_pick_people

// --- cell

MQPeopleCell::MQPeopleCell(Style style, const std::string& reuseIdentifier)
    : NQTableViewCell(style, reuseIdentifier),
      nickname(std::make_shared<Label>()),
      lblRemark(std::make_shared<Label>()),
      userAvatar(std::make_shared<ImageView>()) {
    setFrame(Rect(0, 0, 320, 60));
    nickname->setFont(AppFont::appFontDemiBoldWithSize(15));
    nickname->setTextColor(Color::hex(0x333333));
    lblRemark->setFont(AppFont::appFontRegularWithSize(13));
    lblRemark->setTextColor(Color::hex(0x9b9b9b));
    userAvatar->setContentMode(ContentMode::ScaleAspectFill);
    userAvatar->layer().setCornerRadius(20);
    userAvatar->setClipsToBounds(true);
    contentView().addSubview(userAvatar);
    contentView().addSubview(nickname);
    contentView().addSubview(lblRemark);
}

void MQPeopleCell::layoutSubviews() {
    NQTableViewCell::layoutSubviews();
    const double w = contentView().bounds().width(), midY = contentView().bounds().height() / 2;
    userAvatar->setFrame(Rect(12, midY - 20, 40, 40));
    // Without a handle the name stands alone in the middle.
    const bool alone = lblRemark->text().empty();
    nickname->setFrame(Rect(64, alone ? midY - 10 : midY - 20, std::max(0.0, w - 76), 20));
    lblRemark->setFrame(Rect(64, midY, std::max(0.0, w - 76), 20));
}

void MQPeopleCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    NQTableViewCell::configureWithIndexPath(indexPath, object);
    bindings_.clear();
    auto user = object.value().ifReference<MQUserViewModel>();
    auto placeholder = imageNamed("profile_photo_placeholder");
    if (!user) {
        nickname->setText("");
        lblRemark->setText("");
        loadImageWithImageURLString(*userAvatar, std::nullopt, placeholder, nullptr);
        return;
    }
    Label* name = nickname.get();
    Label* remark = lblRemark.get();
    ImageView* avatar = userAvatar.get();
    bindings_.push_back(user->displayName().value().subscribe([name](const std::string& t) { name->setText(t); }));
    bindings_.push_back(
        user->displayUniqueHandle().value().subscribe([this, remark](const std::string& t) {
            remark->setText(t);
            setNeedsLayout();
        }));
    bindings_.push_back(user->avatarImageURL().value().subscribe([avatar, placeholder](const std::optional<Url>& url) {
        loadImageWithImageURLString(*avatar, url ? std::optional<std::string>(url->toString()) : std::nullopt,
                                    placeholder, nullptr);
    }));
}

void MQPeopleCell::prepareForReuse() {
    NQTableViewCell::prepareForReuse();
    bindings_.clear();
    nickname->setText("");
    lblRemark->setText("");
    userAvatar->setImage(imageNamed("profile_photo_placeholder"));
}

// --- list

void MQPickPeopleTableViewController::viewDidLoad() {
    setFetchedResultsController(MQFriendListFetchedResultsController::create());
    NQFetchedResultsTableViewController::viewDidLoad();
    tableView()->setBackgroundColor(Color::white());
    if (!tableView()->dequeueReusableCellWithIdentifier("cell")) tableView()->registerClass<MQPeopleCell>("cell");
}

void MQPickPeopleTableViewController::setKeyword(std::string keyword) {
    keyword_ = std::move(keyword);
    auto list = std::dynamic_pointer_cast<MQFriendListFetchedResultsController>(fetchedResultsController());
    if (!list) return;
    list->setKeyword(keyword_);
    list->refreshWithCompletion({});
}

std::shared_ptr<TableViewCell> MQPickPeopleTableViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                              IndexPath indexPath) {
    auto* row = dynamic_cast<NQTableViewCell*>(cell.get());
    if (!row || !fetchedResultsController()) return cell;
    auto user = mq_pick_people::userOf(fetchedResultsController()->objectAtIndexPath(indexPath));
    auto model = user ? MQUserViewModel::instanceWithObject(user) : nullptr;
    row->configureWithIndexPath(indexPath, model ? NQObject(Value::reference(model)) : NQObject());
    return cell;
}

std::shared_ptr<ViewController> MQPickPeopleTableViewController::defaultPlaceHolderVC() {
    auto app = MQEngine::sharedInstance().app();
    auto screen = app ? app->emptyFriendListPlaceholderViewController() : nullptr;
    return screen ? screen : mqBlankScreen();
}

void MQPickPeopleTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    if (!fetchedResultsController()) return;
    auto user = mq_pick_people::userOf(fetchedResultsController()->objectAtIndexPath(path));
    if (!user) return;
    if (auto app = MQEngine::sharedInstance().app()) app->pickPeopleViewControllerDidPickPeople(*this, {user});
}

// --- container

std::weak_ptr<MQPickPeopleSearchContainerViewController> MQPickPeopleSearchContainerViewController::weakSelf() {
    return std::static_pointer_cast<MQPickPeopleSearchContainerViewController>(shared());
}

void MQPickPeopleSearchContainerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    const Rect bounds = view()->bounds();
    searchOverlay = std::make_shared<View>(Rect(0, 44, bounds.width(), bounds.height()));
    searchOverlay->setBackgroundColor(Color::black(0.5));
    searchOverlay->setAccessibilityIdentifier("searchOverlay");
    auto weak = weakSelf();
    searchOverlay->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak](GestureRecognizer&) {
        if (auto self = weak.lock()) self->overlayTapped();
    }));
    if (searchBar) {
        searchBar->setDelegate(weak);
        if (auto field = searchBar->searchField()) field->enablesReturnKeyAutomatically = false;
    }
}

void MQPickPeopleSearchContainerViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    NavigationController* nav = navigationController();
    const double top = nav && !nav->isNavigationBarHidden() ? nav->navigationBar().frame().maxY() : 0;
    const Rect bounds = view()->bounds();
    const double searchHeight = searchBar ? searchBar->frame().height() : 0;
    if (searchBar) searchBar->setFrame(Rect(0, top, bounds.width(), searchHeight));
    const Rect below(0, top + searchHeight, bounds.width(), std::max(0.0, bounds.height() - top - searchHeight));
    if (vc && vc->isViewLoaded())
        if (View* holder = vc->view()->superview(); holder && holder != view().get()) holder->setFrame(below);
    if (searchOverlay) searchOverlay->setFrame(below);
}

void MQPickPeopleSearchContainerViewController::prepareForSegue(StoryboardSegue& segue, const std::any& sender) {
    if (segue.identifier() == "content") {
        vc = std::dynamic_pointer_cast<MQPickPeopleTableViewController>(segue.destinationViewController());
        return;
    }
    ViewController::prepareForSegue(segue, sender);
}

void MQPickPeopleSearchContainerViewController::searchBarTextDidBeginEditing(SearchBar& bar) {
    searchOverlay->removeFromSuperview();
    view()->addSubview(searchOverlay);
    if (auto field = bar.searchField()) field->enablesReturnKeyAutomatically = false;
}

void MQPickPeopleSearchContainerViewController::searchBarTextDidChange(SearchBar&, const std::string&) {
    searchWithTimer();
    searchOverlay->removeFromSuperview();
}

void MQPickPeopleSearchContainerViewController::searchBarSearchButtonClicked(SearchBar& bar) { bar.resignFirstResponder(); }

void MQPickPeopleSearchContainerViewController::overlayTapped() {
    if (searchBar) searchBar->resignFirstResponder();
    searchOverlay->removeFromSuperview();
}

void MQPickPeopleSearchContainerViewController::searchWithTimer() {
    if (timer) timer->invalidate();
    auto weak = weakSelf();
    timer = Timer::scheduled(
        kSearchDelay, false,
        [weak](Timer&) {
            if (auto self = weak.lock()) self->searchUserByNickName();
        },
        TimerModes::Common);
}

void MQPickPeopleSearchContainerViewController::searchUserByNickName() {
    if (vc) vc->setKeyword(searchBar ? searchBar->text() : std::string());
}

void MQPickPeopleSearchContainerViewController::close() { dismissViewControllerAnimated(true); }

}  // namespace rh
