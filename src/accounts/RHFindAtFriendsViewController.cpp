/*
 * Lets the user pick one person from two lists that share a container under a search bar. The
 * opener's settings are copied into the first list by loadView, so they must be made before the
 * view loads. Typing, the search key and taps on the overlay restart one timer; when it runs out,
 * searchUserByNickName decides from the text which list shows and whether a query starts. The
 * lists are child controllers found by position, the first in front and the results last.
 * viewWillAppear attaches the search delegate and the keyboard observers, and viewWillDisappear
 * takes them off again.
 */
#include "accounts/RHFindAtFriendsViewController.h"

#include "accounts/RHFindFriendsViewController.h"
#include "common/RHWeakTimer.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "widgets/AppLook.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace mention_picker {

std::string mentionText(std::string_view key) { return Bundle::main().localizedString(key); }

// The cast gives null both for an unregistered scene and for one of another class; a plainly
// constructed list then steps in, so callers need no null test.
std::shared_ptr<RHFindFriendsViewController> makeList() {
    auto made = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::findFriendsStoryboard(),
                                                                    RHFindFriendsViewController::kSceneIdentifier);
    auto list = std::dynamic_pointer_cast<RHFindFriendsViewController>(made);
    return list ? list : std::make_shared<RHFindFriendsViewController>();
}

// Takes whatever class the scene yields, unlike makeList, because only the controller's view is
// used here.
std::shared_ptr<ViewController> makePlaceholder() {
    auto made = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(),
                                                                    RHMentionPlaceHolderViewController::kSceneIdentifier);
    return made ? made : std::make_shared<RHMentionPlaceHolderViewController>();
}

}  // namespace mention_picker

using namespace mention_picker;

void RHMentionPlaceHolderViewController::loadView() {
    auto root = std::make_shared<View>(Rect(Point(), Device::screenSize()));
    root->setBackgroundColor(Color::white());
    // The screen size is just a start: the flexible masks let the view follow the list it is put
    // into, and the label, 60 high at the top, follows in width.
    root->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    auto label = std::make_shared<Label>(Rect(0, 0, root->bounds().size.width, 60));
    label->setAccessibilityIdentifier("mentionNoContent");
    label->setText(mentionText("nobody found"));
    label->setFont(AppFont::appFontRegularWithSize(17));
    label->setTextColor(Color::rgb255(153, 153, 153));
    label->setTextAlignment(TextAlignment::Center);
    label->setAutoresizingMask(Autoresizing::FlexibleWidth);
    root->addSubview(label);
    setView(root);
}

RHFindAtFriendsViewController::RHFindAtFriendsViewController() {
    // A picker made from the scene pages and pulls to refresh.
    shouldInitWithInfiniteScroll = true;
    shouldInitWithPullToRefresh = true;
}

std::weak_ptr<RHFindAtFriendsViewController> RHFindAtFriendsViewController::weakSelf() {
    return std::static_pointer_cast<RHFindAtFriendsViewController>(shared());
}

void RHFindAtFriendsViewController::registerScenes() {
    const char* friends = AppStoryboard::findFriendsStoryboard();
    // The tests let this run more than once and keep a scene that is already registered under the
    // same name.
    if (!Storyboard::hasScene(friends, kNavSceneIdentifier)) {
        Storyboard::registerScene(friends, kNavSceneIdentifier, [] {
            return NavigationController::withRootViewController(std::make_shared<RHFindAtFriendsViewController>());
        });
    }
    const char* shared = AppStoryboard::sharedStoryboard();
    if (!Storyboard::hasScene(shared, RHMentionPlaceHolderViewController::kSceneIdentifier)) {
        Storyboard::registerScene(shared, RHMentionPlaceHolderViewController::kSceneIdentifier,
                                  [] { return std::make_shared<RHMentionPlaceHolderViewController>(); });
    }
}

// Returns nullptr if the scene is unregistered, is no navigation controller, has an empty stack or
// has a root that is not an RHMentionPicking, so the opener has to test the result. The root is
// addressed through that interface only, not as this class.
std::shared_ptr<ViewController> RHFindAtFriendsViewController::makeForMention(
    std::function<void(std::shared_ptr<User>)> done) {
    auto nav = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::findFriendsStoryboard(), kNavSceneIdentifier));
    if (!nav || nav->viewControllers().empty()) return nullptr;
    auto* picking = dynamic_cast<RHMentionPicking*>(nav->viewControllers().front().get());
    if (!picking) return nullptr;
    // These settings must precede the loading of the picker's view, since loadView copies them
    // into the list once.
    picking->preLoad = true;
    picking->shouldInitWithInfiniteScroll = true;
    picking->allowSearch = true;
    auto users = std::make_shared<RHUniqueHandlerSearchUserResultsController>();
    users->setUniqueHandler(std::string());
    picking->fetchedResultsController = users;
    // The wrapper makes selectWithUser callable even when `done` is empty; a null user means that
    // nobody was picked.
    picking->selectWithUser = [done = std::move(done)](const std::shared_ptr<User>& user) {
        if (done) done(user);
    };
    return nav;
}

// ---- Views ----

void RHFindAtFriendsViewController::loadView() {
    auto root = std::make_shared<View>(Rect(Point(), Device::screenSize()));
    root->setBackgroundColor(Color::white());
    setView(root);
    searchBar = std::make_shared<SearchBar>(Rect(0, 0, root->bounds().size.width, kSearchBarHeight));
    searchBar->setAccessibilityIdentifier("mentionSearch");
    root->addSubview(searchBar);
    // The container takes what the bar leaves: on a view 667 high it starts at 44 and is 623 high.
    // viewWillAppear sets both frames again once the navigation bar's position counts.
    tableViewContainer = std::make_shared<View>(
        Rect(0, kSearchBarHeight, root->bounds().size.width, root->bounds().size.height - kSearchBarHeight));
    tableViewContainer->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    root->addSubview(tableViewContainer);
    // The embedded first list, handed the picker's list and flags.
    placeHolderVC2 = makePlaceholder();
    auto list = makeList();
    // Source, flags and block go in before list->view() is first asked for, so the list finds them
    // when its view is built.
    list->setFetchedResultsController(fetchedResultsController);
    list->emedded = emedded;
    list->isSocialMediaList = isSocialMediaList;
    list->shouldInitWithInfiniteScroll = shouldInitWithInfiniteScroll;
    list->shouldInitWithPullToRefresh = shouldInitWithPullToRefresh;
    list->preLoad = preLoad;
    list->isAt = true;
    list->setPlaceholderView(placeHolderVC2->view());
    list->selectWithUser = selectWithUser;
    // Has to be the first child added, because firstList takes the front one. The order is the
    // usual one for containment: add the child, insert its view, then tell it that it has moved.
    addChildViewController(list);
    list->view()->setFrame(tableViewContainer->bounds());
    list->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    tableViewContainer->addSubview(list->view());
    list->didMoveToParentViewController(this);
}

void RHFindAtFriendsViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    navigationItem().setTitle(mentionText("mention a friend"));
    placeHolderVC = makePlaceholder();
    searchBar->setPlaceholder(mentionText("search for a friend..."));
    if (allowSearch) {
        // The first call sets the font for the class, the second applies it to this bar's field,
        // which has existed since loadView.
        SearchBar::setSearchFieldFont(AppFont::appFontRegularWithSize(15));
        searchBar->searchField()->setFont(SearchBar::searchFieldFont());
        hideByHeight(searchBar, false);
        // Only built here; searchBarTextDidBeginEditing puts it on screen. The frame is
        // provisional, as viewWillAppear lays it over the list area. Without search the pointer
        // stays null, which the other methods test for.
        searchOverlay = std::make_shared<RHClickDetectedView>(
            Rect(0, 44, view()->bounds().size.width, view()->bounds().size.height));
        searchOverlay->setAccessibilityIdentifier("mentionOverlay");
        searchOverlay->setBackgroundColor(Color::black(0.5));
        searchOverlay->setDelegate(std::dynamic_pointer_cast<ClickEventDelegate>(shared()));
    } else {
        hideByHeight(searchBar, true);
        tableViewContainer->setFrame(view()->bounds());
    }
    // The same count as in close(): a picker with a screen beneath it gets the back arrow, a lone
    // root gets the cross. Both items call close(), which counts again at the tap.
    if (NavigationController* nav = navigationController(); nav && nav->viewControllers().size() >= 2) {
        auto weak = weakSelf();
        auto back = BarButtonItem::withImage(imageNamed("navbar_back"), BarButtonItem::Style::Bordered,
                                             [weak](BarButtonItem&) {
                                                 if (auto self = weak.lock()) self->close();
                                             });
        back->tintColor = Color::white();
        navigationItem().setLeftBarButtonItem(back);
    } else {
        auto weak = weakSelf();
        auto closeItem = BarButtonItem::withImage(imageNamed("close"), BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
            if (auto self = weak.lock()) self->close();
        });
        closeItem->tintColor = Color::white();
        navigationItem().setLeftBarButtonItem(closeItem);
    }
}

void RHFindAtFriendsViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // The flag keeps a second appearance without a disappearance in between from registering the
    // observers twice. `this` is the key by which viewWillDisappear removes them together.
    if (allowSearch && !observing_) {
        observing_ = true;
        auto weak = weakSelf();
        auto& center = NotificationCenter::defaultCenter();
        center.addObserver(this, std::string(kKeyboardWillHideNotification), [weak](const Notification&) {
            if (auto self = weak.lock()) self->removeOverlay();
        });
        // Showing the keyboard changes nothing here.
        for (auto name : {kKeyboardDidShowNotification, kKeyboardWillShowNotification})
            center.addObserver(this, std::string(name), [](const Notification&) {});
    }
    // Set at each appearance because viewWillDisappear clears it.
    searchBar->setDelegate(std::dynamic_pointer_cast<SearchBarDelegate>(shared()));
    if (NavigationController* nav = navigationController()) {
        auto& bar = nav->navigationBar();
        applyAppBarLook(bar);
        nav->setNavigationBarHidden(false, animated);
        navigationItem().setTitle(mentionText("mention a friend"));
        // The bar and the lists begin below the opaque navigation bar.
        const double top = bar.frame().maxY();
        const double width = view()->bounds().size.width, height = view()->bounds().size.height;
        // With a navigation bar ending at 64 and a view 667 high, the search bar spans 64 to 108
        // and the lists get 559 from 108 down; without search they start at 64 and get 603.
        const double listTop = allowSearch ? top + kSearchBarHeight : top;
        searchBar->setFrame(Rect(0, top, width, allowSearch ? kSearchBarHeight : 0));
        tableViewContainer->setFrame(Rect(0, listTop, width, height - listTop));
        // Covers just the list area, so the search bar above it still takes touches.
        if (searchOverlay) searchOverlay->setFrame(Rect(0, listTop, width, height - listTop));
    }
    setNeedsStatusBarAppearanceUpdate();
}

void RHFindAtFriendsViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    RHAnalyticsUtil::beginLogPageView("AtFriends");
}

void RHFindAtFriendsViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    // Must carry the same page name as the begin call in viewDidAppear, so that the two pair up.
    RHAnalyticsUtil::endLogPageView("AtFriends");
}

void RHFindAtFriendsViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    // Observers and delegate go before the search bar gives up the focus, so the closing keyboard
    // calls nothing here any more. The overlay is therefore removed by hand.
    NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
    searchBar->setDelegate({});
    removeOverlay();
    searchBar->resignFirstResponder();
}

// Null until loadView has added the list.
std::shared_ptr<RHFindFriendsViewController> RHFindAtFriendsViewController::firstList() const {
    const auto& children = childViewControllers();
    return children.empty() ? nullptr : std::dynamic_pointer_cast<RHFindFriendsViewController>(children.front());
}

std::shared_ptr<RHFindFriendsViewController> RHFindAtFriendsViewController::resultsList() const {
    const auto& children = childViewControllers();
    // With a single child, back() would be the first list again, hence the test for two.
    return children.size() < 2 ? nullptr : std::dynamic_pointer_cast<RHFindFriendsViewController>(children.back());
}

void RHFindAtFriendsViewController::removeOverlay() {
    if (searchOverlay) searchOverlay->removeFromSuperview();
}

void RHFindAtFriendsViewController::searchBarTextDidBeginEditing(SearchBar& bar) {
    if (searchOverlay) {
        // Taking the overlay off and adding it again puts it topmost, and no second copy can pile
        // up.
        searchOverlay->removeFromSuperview();
        view()->addSubview(searchOverlay);
    }
    // The return key stays enabled on an empty field, so pressing it can bring the first list
    // back.
    bar.searchField()->enablesReturnKeyAutomatically = false;
}

void RHFindAtFriendsViewController::searchWithTimer() {
    if (timer) timer->invalidate();
    timer = TimerWeakTarget::scheduledTimerWithTimeInterval<RHFindAtFriendsViewController>(
        kSearchPause, weakSelf(), [](RHFindAtFriendsViewController& self, Timer&) { self.searchUserByNickName(); }, false,
        TimerModes::Common);
}

// Three outcomes: empty text shows the first list, the text of the last answered search shows the
// kept results, and other text starts a query. The overlay goes in all three.
void RHFindAtFriendsViewController::searchUserByNickName() {
    const std::string text = searchBar ? searchBar->text() : std::string();
    removeOverlay();
    auto first = firstList();
    auto results = resultsList();
    // lastSearchKey is left alone here, so clearing the field does not forget the results.
    if (text.empty()) {
        if (first) {
            first->view()->setHidden(false);
            first->tableView()->setContentOffset(Point(0, 0), true);
        }
        if (results) results->view()->setHidden(true);
        return;
    }
    // After an answered search for "kit", clearing the field and typing "kit" again only swaps the
    // views. The comparison is exact, so "kit " counts as new text.
    if (lastSearchKey && text == *lastSearchKey) {
        if (first) first->view()->setHidden(true);
        if (results) {
            results->view()->setHidden(false);
            results->tableView()->setContentOffset(Point(0, 0), true);
        }
        return;
    }
    if (!results) {
        results = makeList();
        results->setFetchedResultsController(std::make_shared<RHUniqueHandlerSearchUserResultsController>());
        results->shouldInitWithPullToRefresh = false;
        results->shouldInitWithInfiniteScroll = true;
        // No preloading: the query below does the first load, with the typed text.
        results->preLoad = false;
        if (!placeHolderVC) placeHolderVC = makePlaceholder();
        results->setPlaceholderView(placeHolderVC->view());
        results->isAt = true;
        results->selectWithUser = selectWithUser;
        results->view()->setFrame(tableViewContainer->bounds());
        results->view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        // Added after the first list and so last among the children, which is where resultsList
        // looks.
        addChildViewController(results);
        tableViewContainer->addSubview(results->view());
        results->didMoveToParentViewController(this);
    }
    auto source = std::dynamic_pointer_cast<RHUniqueHandlerSearchUserResultsController>(results->fetchedResultsController());
    if (source) {
        // The results list holds the source and the source is given this block, so strong pointers
        // could close a ring of owners. The text is copied, so lastSearchKey receives the text of
        // this query and not what the bar holds when it ends.
        auto weak = weakSelf();
        std::weak_ptr<RHFindFriendsViewController> weakResults = results;
        source->setUniqueHandlerAnd(text, [weak, weakResults, text](size_t) {
            if (auto r = weakResults.lock()) {
                r->updatePlaceholderView();
                r->tableView()->setContentOffset(Point(0, 0), true);
            }
            if (auto self = weak.lock()) self->lastSearchKey = text;
        });
    }
    // The lists are swapped without waiting for the answer; the block above refreshes the
    // placeholder and scrolls to the top when it comes.
    results->view()->setHidden(false);
    if (first) first->view()->setHidden(true);
}

void RHFindAtFriendsViewController::close() {
    NavigationController* nav = navigationController();
    if (nav && nav->viewControllers().size() >= 2) {
        // Called before the pop, because the pop can release the picker and this member with it.
        if (selectWithUser) selectWithUser(nullptr);
        nav->popViewControllerAnimated(true);
        return;
    }
    // The picker may be gone once the dismissal is done: the block is kept by value.
    dismissViewControllerAnimated(true, [block = selectWithUser] {
        if (block) block(nullptr);
    });
}

}  // namespace rh
