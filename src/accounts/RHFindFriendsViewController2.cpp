/*
 * Shows a find-friends screen that holds up to two embedded lists in one container: the friends
 * list made in loadView, and a results list made by the first name search. fillPreparedData must
 * run before the view loads, because loadView copies the source and flags into the friends list. A
 * search hides one list and shows the other, and switchHeaderView rebuilds the invite banner and
 * search bar as the table header of the list on show. Keyboard notifications, observed between
 * appearing and disappearing, scroll that list and clear the dimming overlay. Link handlers open
 * the screen or the invite sheet.
 */
#include "accounts/RHFindFriendsViewController2.h"

#include "accounts/AccountsSeams.h"
#include "accounts/FindFriendsSupport.h"
#include "accounts/RHFindFriendsViewController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHLocalizationHelper.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace search_friends {

std::string searchText(std::string_view key) { return Bundle::main().localizedString(key); }

// The linked account with the highest network number that is connected, or none.
std::shared_ptr<RHUserSocialMedia> chosenLinkedAccount() {
    auto session = RHUserBasic::currentUser();
    if (!session) return nullptr;
    auto accounts = session->socialMediaList();
    std::shared_ptr<RHUserSocialMedia> chosen;
    // A later connected entry replaces an earlier one, so with entries 1 and 4 connected, 4 is
    // chosen. The search stops after index 10, and null entries are skipped.
    for (size_t i = 0; i < accounts.size() && i <= 10; ++i)
        if (accounts[i] && accounts[i]->isAuthenticated()) chosen = accounts[i];
    return chosen;
}

// Gives a query value as text whether it arrived as a string or a number, so 1 and "1" compare
// alike. Other kinds of value give an empty string.
std::string schemeQueryText(const Value& params, const char* key) {
    const Value& v = params[key];
    if (v.isString()) return v.stringValue();
    if (v.isNumber()) return std::to_string(v.int64Value());
    return {};
}

// The sender wins if it is a view controller; otherwise the topmost controller is used. The result
// may be null, and both link handlers then end without showing anything.
std::shared_ptr<ViewController> schemePresenter(const Value& argument) {
    if (auto sender = std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]))) return sender;
    if (ViewController* top = RHUIUtils::topMostController()) return top->shared();
    return nullptr;
}

}  // namespace search_friends

using namespace search_friends;

std::shared_ptr<RHUserSocialMedia> findFriendsChosenAccount() { return chosenLinkedAccount(); }
std::shared_ptr<ViewController> findFriendsSchemePresenter(const Value& argument) { return schemePresenter(argument); }
std::string findFriendsQueryText(const Value& params, const char* key) { return schemeQueryText(params, key); }

RHFindFriendsViewController2::RHFindFriendsViewController2() = default;

// For callbacks that can outlive the screen: they lock this pointer first and do nothing once the
// screen is gone, and holding it does not keep the screen alive.
std::weak_ptr<RHFindFriendsViewController2> RHFindFriendsViewController2::weakSelf() {
    return std::dynamic_pointer_cast<RHFindFriendsViewController2>(shared());
}

void RHFindFriendsViewController2::registerScenes() { registerFindFriendsScenes<RHFindFriendsViewController2>(); }

// Must run before the view loads: loadView hands the source and these flags to the friends list
// once, so later changes here would not reach it.
void RHFindFriendsViewController2::fillPreparedData() {
    auto list = std::make_shared<RHFindFriendsDefaultFetchResultsController>();
    list->setIsFromProfile(isFromProfile);
    list->setSocialMedia(chosenLinkedAccount());
    fetchedResultsController = list;
    preLoad = true;
    allowSearch = true;
    emedded = true;
    shouldInitWithPullToRefresh = false;
    shouldInitWithInfiniteScroll = true;
}

void RHFindFriendsViewController2::showMe(const std::shared_ptr<ViewController>& presenter, bool present) {
    if (!presenter) return;
    auto* presenterNav = dynamic_cast<NavigationController*>(presenter.get());
    // A push needs a navigation controller, either the presenter itself or the one it sits in.
    // With neither, the screen is presented instead, even though the caller asked for a push.
    if (!present && !presenterNav && !presenter->navigationController()) present = true;
    const char* friends = AppStoryboard::findFriendsStoryboard();
    if (present) {
        auto nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier(friends, kNavSceneIdentifier));
        if (!nav || !nav->topViewController()) return;
        // The presented scene is the navigation controller, so the screen to prepare is its top
        // controller. This comes before presenting, which loads the view.
        if (auto* entry = dynamic_cast<RHFindFriendsEntry*>(nav->topViewController())) entry->fillPreparedData();
        presenter->presentViewController(nav, true, nullptr);
        return;
    }
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(friends, kSceneIdentifier);
    if (auto* entry = dynamic_cast<RHFindFriendsEntry*>(screen.get())) entry->fillPreparedData();
    NavigationController* nav = presenterNav ? presenterNav : presenter->navigationController();
    if (nav && screen) nav->pushViewController(screen, true);
}

// Only a "present" value of 1 asks for presentation. A missing value, another value or parameters
// that are not a dictionary ask for a push, which showMe may still turn into a presentation.
void RHFindFriendsViewController2::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    const bool present = params.isDictionary() && schemeQueryText(params, "present") == "1";
    showMe(schemePresenter(argument), present);
}

void RHFindFriendsViewController2::processActionSheet(const Value& argument) {
    auto presenter = schemePresenter(argument);
    if (!presenter) return;
    // The sheet goes on the screen at the top of the stack, not on the navigation controller
    // around it. An empty stack leaves the presenter as it was.
    if (auto* nav = dynamic_cast<NavigationController*>(presenter.get()); nav && nav->topViewController())
        presenter = nav->topViewController()->shared();
    if (auto invitations = AccountsSeams::invitations()) invitations->showInviteSheet(*presenter);
    else RH_LOG(Warning) << "find friends: no invitations installed";
    // Counted once a presenter was found, whether or not the invite sheet could be shown.
    RHAnalyticsUtil::beginEvent("urlInviteFriends");
}

// ---- Views ----

void RHFindFriendsViewController2::loadView() {
    auto root = std::make_shared<View>(Rect(Point(), Device::screenSize()));
    root->setBackgroundColor(Color::white());
    setView(root);
    // A first holder for the banner and search bar. The first switchHeaderView call collapses it
    // and moves its contents into the table header.
    headerView = std::make_shared<View>(Rect(0, 0, root->bounds().size.width, kBannerHeight + kSearchBarHeight));
    inviteButton = std::make_shared<Button>(Rect(0, 0, root->bounds().size.width, kBannerHeight));
    inviteButton->setAutoresizingMask(Autoresizing::FlexibleWidth);
    inviteButton->setAccessibilityIdentifier("inviteFriendsBanner");
    inviteButton->setBackgroundColor(AppColor::appTintColor());
    inviteButton->setTitle(searchText("invite your friends"), ControlStates::Normal);
    inviteButton->setTitleColor(Color::white(), ControlStates::Normal);
    inviteButton->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(20));
    // The button belongs to this screen and keeps its action, so a strong pointer in the action
    // would form a cycle and neither would be freed.
    std::weak_ptr<RHFindFriendsViewController2> weak =
        std::static_pointer_cast<RHFindFriendsViewController2>(std::static_pointer_cast<ViewController>(shared()));
    inviteButton->addAction(
        "inviteFriends:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->inviteFriends();
        },
        ControlEvent::TouchUpInside);
    searchBar = std::make_shared<SearchBar>(Rect(0, kBannerHeight, root->bounds().size.width, kSearchBarHeight));
    searchBar->setAutoresizingMask(Autoresizing::FlexibleWidth);
    searchBar->setAccessibilityIdentifier("findFriendsSearch");
    headerView->addSubview(inviteButton);
    headerView->addSubview(searchBar);
    root->addSubview(headerView);
    tableViewContainer = std::make_shared<View>(root->bounds());
    tableViewContainer->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    root->addSubview(tableViewContainer);
    // The embedded friends list, handed this screen's list and flags.
    auto made = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::findFriendsStoryboard(),
                                                                    RHFindFriendsViewController::kSceneIdentifier);
    auto list = std::dynamic_pointer_cast<RHFindFriendsViewController>(made);
    // If the storyboard gives no scene, or one of another class, the list is built directly, so
    // the lines below have a list to work on.
    if (!list) list = std::make_shared<RHFindFriendsViewController>();
    list->setFetchedResultsController(fetchedResultsController);
    list->emedded = emedded;
    list->isFromProfile = isFromProfile;
    list->isSocialMediaList = isSocialMediaList;
    list->shouldInitWithInfiniteScroll = shouldInitWithInfiniteScroll;
    list->shouldInitWithPullToRefresh = shouldInitWithPullToRefresh;
    list->preLoad = preLoad;
    // Added first, so it is child 0, which is where friendsList looks for it. Adding another child
    // before it would break that lookup.
    addChildViewController(list);
    // The first view() call loads the list's view, so the source and flags have to be set above
    // this line.
    list->view()->setFrame(tableViewContainer->bounds());
    list->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    tableViewContainer->addSubview(list->view());
    list->didMoveToParentViewController(this);
}

void RHFindFriendsViewController2::viewDidLoad() {
    ViewController::viewDidLoad();
    navigationItem().setTitle(searchText("find friends"));
    if (RHLocalizationHelper::isChineseLanguage()) {
        // The same picture is set for all three states so that the banner keeps it while pressed
        // or selected.
        for (ControlState state : {ControlStates::Normal, ControlStates::Highlighted, ControlStates::Selected})
            inviteButton->setImage(imageNamed("invite_friends_banner_chinese"), state);
    }
    if (NavigationController* nav = navigationController()) nav->navigationBar().setTintColor(Color::white());
    searchBar->setPlaceholder(searchText("search by name..."));
    if (allowSearch) {
        SearchBar::setSearchFieldFont(AppFont::appFontRegularWithSize(15));
        searchBar->searchField()->setFont(SearchBar::searchFieldFont());
        searchBar->setHidden(false);
        // Made once and kept, then added to the view when editing begins and taken off by
        // removeOverlay. It starts 44 points down, leaving the strip above undimmed. Without
        // allowSearch it stays null, which the methods using it check for.
        searchOverlay = std::make_shared<RHClickDetectedView>(
            Rect(0, 44, view()->bounds().size.width, view()->bounds().size.height));
        searchOverlay->setAccessibilityIdentifier("findFriendsOverlay");
        searchOverlay->setBackgroundColor(Color::black(0.5));
        searchOverlay->setDelegate(std::dynamic_pointer_cast<ClickEventDelegate>(shared()));
    } else {
        searchBar->setHidden(true);
    }
    // With two or more controllers on the stack there is a screen to go back to, and close() then
    // pops. As the root, the screen gets no back button here.
    if (NavigationController* nav = navigationController(); nav && nav->viewControllers().size() >= 2) {
        auto weak = weakSelf();
        auto back = BarButtonItem::withImage(imageNamed("navbar_back"), BarButtonItem::Style::Bordered,
                                             [weak](BarButtonItem&) {
                                                 if (auto self = weak.lock()) self->close();
                                             });
        back->tintColor = Color::white();
        navigationItem().setLeftBarButtonItem(back);
    }
}

void RHFindFriendsViewController2::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (allowSearch) {
        auto weak = weakSelf();
        auto& center = NotificationCenter::defaultCenter();
        // The observers are registered under this and dropped together in viewWillDisappear. Each
        // appearance therefore starts with one set, and the screen ignores the keyboard while it
        // is away.
        center.addObserver(this, std::string(kKeyboardWillHideNotification), [weak](const Notification& note) {
            if (auto self = weak.lock()) self->keyboardWillHide(note.userInfo);
        });
        // Both notifications lead to the same handler. Its target offset depends only on
        // isFromProfile, so the second call repeats the first scroll and does not add to it.
        for (auto name : {kKeyboardDidShowNotification, kKeyboardWillShowNotification}) {
            center.addObserver(this, std::string(name), [weak](const Notification& note) {
                if (auto self = weak.lock()) self->keyboardWillShow(note.userInfo);
            });
        }
    }
    // Set on each appearance because viewWillDisappear clears it.
    searchBar->setDelegate(std::dynamic_pointer_cast<SearchBarDelegate>(shared()));
    if (NavigationController* nav = navigationController()) {
        auto& bar = nav->navigationBar();
        applyAppBarLook(bar);
        nav->setNavigationBarHidden(false, animated);
        navigationItem().setTitle(searchText("find friends"));  // the title label takes the new look
        // The lists begin below the opaque bar.
        const double top = bar.frame().maxY();
        // For example, a bar ending at 64 in a view 568 high leaves a container 504 high.
        tableViewContainer->setFrame(Rect(0, top, view()->bounds().size.width, view()->bounds().size.height - top));
    }
    // Runs on every appearance. The first time it moves the banner and search bar out of
    // headerView; later it rebuilds the header for whichever list is showing.
    switchHeaderView();
}

void RHFindFriendsViewController2::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    RHAnalyticsUtil::beginLogPageView("FindFriends");
}

void RHFindFriendsViewController2::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("FindFriends");
}

void RHFindFriendsViewController2::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Comes before the search bar gives up focus, so the keyboard closing no longer reaches
    // keyboardWillHide. That is why the overlay is removed explicitly below.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (searchBar) {
        searchBar->setDelegate({});
        searchBar->resignFirstResponder();
    }
    removeOverlay();
    // Clears the indicator of a search still running when the screen leaves, without waiting for
    // its completion.
    ProgressHUD::hideAllHUDsForView(*view(), false);
}

std::shared_ptr<RHFindFriendsViewController> RHFindFriendsViewController2::friendsList() const {
    const auto& children = childViewControllers();
    return children.empty() ? nullptr : std::dynamic_pointer_cast<RHFindFriendsViewController>(children[0]);
}

// Null until the first search for a name adds the second child.
std::shared_ptr<RHFindFriendsViewController> RHFindFriendsViewController2::resultsList() const {
    const auto& children = childViewControllers();
    return children.size() < 2 ? nullptr : std::dynamic_pointer_cast<RHFindFriendsViewController>(children[1]);
}

std::shared_ptr<RHFindFriendsViewController> RHFindFriendsViewController2::visibleList() const {
    for (const auto& child : childViewControllers())
        if (child->isViewLoaded() && !child->view()->isHidden())
            return std::dynamic_pointer_cast<RHFindFriendsViewController>(child);
    return nullptr;
}

// Builds a fresh header and makes it the table header of the given list, or of the one showing.
// Callers in the middle of swapping lists pass the list, since visibleList could still pick the
// one about to be hidden. With no list at all, the header is built but not attached.
void RHFindFriendsViewController2::switchHeaderView(const std::shared_ptr<RHFindFriendsViewController>& given) {
    auto list = given ? given : visibleList();
    if (clonedHeaderView) {
        clonedHeaderView->removeFromSuperview();
    } else if (headerView) {
        // Reached on the first call only, since clonedHeaderView exists afterwards.
        headerView->setHidden(true);
        resetHeight(*headerView, 0);
    }
    // The search bar is made anew with the old one's text and placeholder.
    auto old = searchBar;
    // Read before the old bar leaves its superview, which would take its focus away.
    const bool wasEditing = old && old->isFirstResponder();
    // Carries text and placeholder to a new bar, detaches the old one and makes searchBar point to
    // the new one. The delegate is cleared first, so the old bar's removal sends no editing
    // callbacks here.
    auto rebuilt = [&](Rect frame) {
        auto bar = std::make_shared<SearchBar>(frame);
        bar->setAutoresizingMask(Autoresizing::FlexibleWidth);
        bar->setAccessibilityIdentifier("findFriendsSearch");
        if (old) {
            bar->setText(old->text());
            bar->setPlaceholder(old->placeholder());
            old->setDelegate({});
            old->removeFromSuperview();
        }
        bar->setDelegate(std::dynamic_pointer_cast<SearchBarDelegate>(shared()));
        searchBar = bar;
        return bar;
    };
    // As wide as the list (the screen's width on every phone).
    const double width = list ? list->tableView()->bounds().width() : view()->bounds().width();
    if (isFromProfile) {
        clonedHeaderView = std::make_shared<View>(Rect(0, 0, width, kSearchBarHeight));
        clonedHeaderView->addSubview(rebuilt(Rect(0, 0, width, kSearchBarHeight)));
    } else {
        // The profile variant above has no invite banner. Here the header is the banner alone, or
        // the banner with the search bar below it.
        const double height = allowSearch ? kBannerHeight + kSearchBarHeight : kBannerHeight;
        clonedHeaderView = std::make_shared<View>(Rect(0, 0, width, height));
        // There is one invite button for both lists, and a view can have only one superview, so it
        // moves into each new header.
        inviteButton->removeFromSuperview();
        inviteButton->setFrame(Rect(0, 0, width, kBannerHeight));
        clonedHeaderView->addSubview(inviteButton);
        if (allowSearch) clonedHeaderView->addSubview(rebuilt(Rect(0, kBannerHeight, width, kSearchBarHeight)));
    }
    // The header is given to the table once its frame is final, because the table takes the height
    // from it when it is set.
    if (list) list->tableView()->setTableHeaderView(clonedHeaderView);
    // Focus moves to the new bar after it is in the table, so typing can go on. When no bar was
    // rebuilt, searchBar still equals old and nothing needs restoring.
    if (wasEditing && searchBar != old) searchBar->becomeFirstResponder();
}

void RHFindFriendsViewController2::keyboardWillShow(const Value& userInfo) {
    const double height = userInfo[std::string(kKeyboardFrameEndUserInfoKey)]["height"].doubleValue();
    // A notification without a keyboard frame, or with zero height, causes no scrolling.
    if (height == 0) return;
    auto list = visibleList();
    if (!list) return;
    const double duration = userInfo[std::string(kKeyboardAnimationDurationUserInfoKey)].doubleValue();
    // Scrolling by the banner's height moves the invite button out of sight and puts the search
    // bar at the top. The profile header has no banner, so its bar is there already at offset 0.
    const Point target = isFromProfile ? Point(0, 0) : Point(0, kBannerHeight);
    auto table = list->tableView();
    View::animateWithDuration(duration, [table, target] { table->setContentOffset(target); });
}

void RHFindFriendsViewController2::keyboardWillHide(const Value& userInfo) {
    const double duration = userInfo[std::string(kKeyboardAnimationDurationUserInfoKey)].doubleValue();
    if (auto list = visibleList()) {
        auto table = list->tableView();
        View::animateWithDuration(duration, [table] { table->setContentOffset(Point(0, 0)); });
    }
    // Runs even when no list is showing, so the dimming goes away with the keyboard.
    removeOverlay();
}

void RHFindFriendsViewController2::removeOverlay() {
    if (searchOverlay) searchOverlay->removeFromSuperview();
}

void RHFindFriendsViewController2::searchBarTextDidBeginEditing(SearchBar& bar) {
    if (!searchOverlay) return;
    // Removed and added again so that it lies above the lists and cannot be added twice.
    searchOverlay->removeFromSuperview();
    view()->addSubview(searchOverlay);
    // Leaves the search key enabled while the field is empty; searchBarSearchButtonClicked then
    // decides by the text's length.
    bar.searchField()->enablesReturnKeyAutomatically = false;
}

void RHFindFriendsViewController2::searchBarSearchButtonClicked(SearchBar& bar) {
    // Counted in characters, not bytes.
    size_t characters = 0;
    for (unsigned char c : bar.text())
        if ((c & 0xC0) != 0x80) ++characters;
    if (characters > 1) searchUserByNickName();
}

// Takes one of three paths: empty text returns to the friends list, the text of the last completed
// search shows the existing results again, and other text asks the source for new results.
void RHFindFriendsViewController2::searchUserByNickName() {
    const std::string text = searchBar ? searchBar->text() : std::string();
    auto friends = friendsList();
    auto results = resultsList();
    auto endEditing = [this] {
        view()->endEditing(true);
        if (searchBar) searchBar->resignFirstResponder();
        removeOverlay();
    };
    if (text.empty()) {
        // Editing ends before the header is rebuilt, so switchHeaderView finds the old bar without
        // focus and does not bring the keyboard back.
        endEditing();
        if (friends) {
            friends->view()->setHidden(false);
            switchHeaderView(friends);
            friends->tableView()->setContentOffset(Point(0, 0), true);
        }
        if (results) results->view()->setHidden(true);
        return;
    }
    // lastSearchKey is written when a search completes, so repeating a text before then starts the
    // search again.
    if (lastSearchKey && text == *lastSearchKey) {
        endEditing();
        if (friends) friends->view()->setHidden(true);
        if (results) {
            results->view()->setHidden(false);
            switchHeaderView(results);
            results->tableView()->setContentOffset(Point(0, 0), true);
        }
        return;
    }
    ProgressHUD::showHUDAddedTo(*view(), true);
    if (!results) {
        auto made = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::findFriendsStoryboard(),
                                                                        RHFindFriendsViewController::kSceneIdentifier);
        results = std::dynamic_pointer_cast<RHFindFriendsViewController>(made);
        if (!results) results = std::make_shared<RHFindFriendsViewController>();
        results->setFetchedResultsController(std::make_shared<RHSearchUserResultsController>());
        results->shouldInitWithPullToRefresh = false;
        results->shouldInitWithInfiniteScroll = true;
        // There is no name to search for yet; the request starts with setNicknameAnd below.
        results->preLoad = false;
        results->view()->setFrame(isFromProfile ? view()->bounds() : view()->frame());
        results->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        // Added after the friends list, which makes it child 1, where resultsList looks. Later
        // searches reuse it.
        addChildViewController(results);
        tableViewContainer->addSubview(results->view());
        results->didMoveToParentViewController(this);
    }
    auto source = std::dynamic_pointer_cast<RHSearchUserResultsController>(results->fetchedResultsController());
    auto weak = weakSelf();
    // The completion holds both screens weakly, so closing the screen during a search does not
    // keep them alive.
    std::weak_ptr<RHFindFriendsViewController> weakResults = results;
    if (source) {
        source->setNicknameAnd(text, [weak, weakResults, text] {
            auto self = weak.lock();
            if (!self) return;
            ProgressHUD::hideAllHUDsForView(*self->view(), false);
            if (auto r = weakResults.lock()) r->tableView()->setContentOffset(Point(0, 0), true);
            self->lastSearchKey = text;
        });
    }
    results->view()->setHidden(false);
    // The results list is passed explicitly because the friends list is still unhidden here, and
    // visibleList would return that one.
    switchHeaderView(results);
    if (friends) friends->view()->setHidden(true);
    // Comes after the header switch, which hands focus to the rebuilt bar if the user was typing.
    // Ending editing earlier in this path would act on the old bar.
    endEditing();
}

void RHFindFriendsViewController2::inviteFriends() {
    view()->endEditing(true);
    RHAnalyticsUtil::event("inviteFriends");
    if (auto invitations = AccountsSeams::invitations()) invitations->showInviteSheet(*this);
    else RH_LOG(Warning) << "find friends: no invitations installed";
}

void RHFindFriendsViewController2::close() {
    NavigationController* nav = navigationController();
    // Pops when there is a screen beneath this one; as the root, or outside a navigation
    // controller, it is dismissed instead.
    if (nav && nav->viewControllers().size() > 1) nav->popViewControllerAnimated(true);
    else dismissViewControllerAnimated(true, nullptr);
}

void RHFindFriendsViewController2::appInviteDialogDidFailWithError(const Error& error) { showAppInviteFailure(error); }

}  // namespace rh
