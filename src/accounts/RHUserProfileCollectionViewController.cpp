#include "accounts/RHUserProfileCollectionViewController.h"

#include "accounts/AccountsSeams.h"
#include "accounts/RHCollectionHeaderView.h"
#include "accounts/RHRelationshipListScreen.h"
#include "accounts/RHUserKlippetCollectionCell.h"
#include "api/Klippet+ItemFetch.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestKlippet.h"
#include "api/User+ItemFetch.h"
#include "api/UserActions.h"
#include "discover/DiscoverSeams.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "lists/screens/RHFetchResultsTableViewController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/base/Url.h"
#include "platform/dispatch/Executor.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHTabBarViewController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/StoreSeams.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/RHPopoverBackgroundView.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace profile_screen_detail {

constexpr const char* kEmptyMovie = "have empty movie";
constexpr const char* kHeaderIdentifier = "HeaderView";
constexpr double kHeaderWidth = 320;  // until the grid has its width
constexpr double kGridSpacing = 1;
constexpr double kHeaderBaseHeight = 335;
constexpr double kBioBaseHeight = 69;
constexpr double kDimmedBellAlpha = 0.3;
constexpr double kBarsHeight = 64;

std::string profileText(std::string_view key) { return Bundle::main().localizedString(key); }

std::shared_ptr<CollectionViewFlowLayout> profileGridLayout() {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = Size(106, 106);
    layout->minimumInteritemSpacing = kGridSpacing;
    layout->minimumLineSpacing = kGridSpacing;
    layout->headerReferenceSize = Size(kHeaderWidth, kHeaderBaseHeight);
    return layout;
}

// Three cells to a row across the grid's whole width, whatever the phone.
Size profileCellSize(const CollectionView& grid) {
    const double width = grid.bounds().width();
    if (width <= 3 * kGridSpacing) return Size(106, 106);
    // A hair under the exact third, so the sums never push the third cell onto the next row.
    const double side = (width - 2 * kGridSpacing) / 3 - 1e-6;
    return Size(side, side);
}

// The bell hint under the bar bell ("Profile" "popover").
class RHProfileBellHintViewController final : public ViewController {
public:
    void viewDidLoad() override {
        ViewController::viewDidLoad();
        view()->setFrame(Rect(0, 0, 220, 60));
        view()->setBackgroundColor(Color::clear());
        auto label = std::make_shared<Label>(Rect(10, 8, 200, 44));
        label->setFont(AppFont::appFontRegularWithSize(14));
        label->setTextColor(Color::white());
        label->setTextAlignment(TextAlignment::Center);
        label->setText(profileText("Tap the bell to get notified of new posts"));
        label->setAccessibilityIdentifier("bellHintText");
        view()->addSubview(label);
    }
};

std::optional<std::string> profileNonEmpty(const std::optional<std::string>& text) {
    if (!text || text->empty()) return std::nullopt;
    return text;
}

// The own-data predicate of the repair: published klippets of `bid` with a movie.
Predicate publishedOwnKlippets(const std::string& bid) {
    return Predicate::isNotNil("movieURL") && Predicate::notEqual("movieURL", Value(kEmptyMovie)) &&
           Predicate::equal("author.bid", Value(bid)) && Predicate::greater("klippetID", Value(int64_t(0))) &&
           Predicate::equal("status", Value(int64_t(2)));
}

size_t countOwnKlippets(Predicate predicate) {
    auto context = AppContext::localContext();
    if (!context) return 0;
    auto counted = context->countForFetchRequest(FetchRequest(Klippet::kEntityName, std::move(predicate)));
    return counted.ok() ? *counted : 0;
}

bool profileFlag(const std::optional<bool>& flag) { return flag.value_or(false); }

// The view a HUD of the opening constructors covers: the top screen's of a navigation controller,
// else the from-screen's; a scroll view gives way to the key window.
View* openingHudHost(ViewController& from) {
    ViewController* host = &from;
    if (auto* nav = dynamic_cast<NavigationController*>(&from); nav && nav->topViewController())
        host = nav->topViewController();
    View* view = host->view().get();
    if (dynamic_cast<ScrollView*>(view)) {
        if (Window* key = Window::keyWindow()) return key;
    }
    return view;
}

std::shared_ptr<ProgressHUD> showOpeningHud(ViewController& from, bool clear) {
    View* host = openingHudHost(from);
    if (!host) return nullptr;
    auto hud = ProgressHUD::showHUDAddedTo(*host, true);
    hud->removeFromSuperViewOnHide = true;
    if (clear) hud->color = Color::clear();
    return hud;
}

void profileHideHudLater(std::weak_ptr<ProgressHUD> hud) {
    mainQueue().post([hud] {
        if (auto h = hud.lock()) h->hide(true);
    });
}

std::shared_ptr<ViewController> profileFromScreenOf(const Value& argument) {
    auto sender = std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]));
    if (sender) return sender;
    if (ViewController* top = RHUIUtils::topMostController()) return top->shared();
    return nullptr;
}

std::string profileQueryText(const Value& params, const char* key) {
    const Value& v = params[key];
    if (v.isString()) return v.stringValue();
    if (v.isNumber()) return std::to_string(v.int64Value());
    return {};
}

}  // namespace profile_screen_detail

using namespace profile_screen_detail;

// ---- Scenes ----

void RHUserProfileCollectionViewController::registerScenes() {
    const char* profile = AppStoryboard::profileStoryboard();
    if (!Storyboard::hasScene(profile, kSceneIdentifier))
        Storyboard::registerScene(profile, kSceneIdentifier, [] { return makeFromScene(); });
    if (!Storyboard::hasScene(profile, kNavSceneIdentifier)) {
        Storyboard::registerScene(profile, kNavSceneIdentifier, [] {
            return NavigationController::withRoot<RHNavigationController>(makeFromScene());
        });
    }
    if (!Storyboard::hasScene(profile, kPopoverSceneIdentifier)) {
        Storyboard::registerScene(profile, kPopoverSceneIdentifier,
                                  [] { return std::make_shared<RHProfileBellHintViewController>(); });
    }
    RHURLSchemaUtil::registerHandlerClass(
        kSchemeClassName,
        {{std::string(kDefaultSchemeMethod), [](const Value& argument) { processScheme(argument); }},
         {std::string(kShareSchemeMethod), [](const Value& argument) { processActionSheet(argument); }}});
}

std::shared_ptr<RHUserProfileCollectionViewController> RHUserProfileCollectionViewController::makeFromScene() {
    auto vc = std::make_shared<RHUserProfileCollectionViewController>();
    vc->awakeFromNib();
    return vc;
}

RHUserProfileCollectionViewController::RHUserProfileCollectionViewController()
    : RHFetchResultsCollectionViewController(profileGridLayout()) {}

std::shared_ptr<RHUserProfileCollectionViewController> RHUserProfileCollectionViewController::self() {
    return std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(shared());
}

// ---- Loading and appearing ----

void RHUserProfileCollectionViewController::viewDidLoad() {
    // Toasts are centred app-wide already.
    if (!user) {
        user = RHUserBasic::currentUser()->userRemoteData();
        isSelf = true;
        notPreload = true;
    }
    if (!fetchedResultsController()) setFetchedResultsController(produceFetchResultsControllerByUserType());
    auto grid = collectionView();
    grid->registerClass<RHUserKlippetCollectionCell>(RHUserKlippetCollectionCell::kReuseIdentifier);
    grid->registerSupplementaryClass<RHCollectionHeaderView>(kCollectionElementKindSectionHeader, kHeaderIdentifier);
    grid->setBackgroundColor(Color::white());
    grid->setAccessibilityIdentifier("profileGrid");

    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    moreBarButton = BarButtonItem::withImage(imageNamed(isSelf ? "settings_icon" : "profile_more"),
                                             BarButtonItem::Style::Plain, [weak](BarButtonItem&) {
                                                 if (auto s = weak.lock()) s->showMore();
                                             });
    moreBarButton->tintColor = Color::white();
    auto bell = std::make_shared<Button>(Rect(0, 0, 30, 30));
    bell->setAccessibilityIdentifier("notifyBarButton");
    bell->addAction(
        "togglePostNotification:",
        [weak](Control&) {
            if (auto s = weak.lock()) s->togglePostNotification();
        },
        ControlEvent::TouchUpInside);
    notifyBarButton = BarButtonItem::withCustomView(bell);

    RHFetchResultsCollectionViewController::viewDidLoad();

    // The tint above the header when the grid is pulled down, as wide as the grid.
    auto backdrop = std::make_shared<View>(Rect(0, -500, grid->bounds().width(), 501));
    backdrop->setAutoresizingMask(Autoresizing::FlexibleWidth);
    backdrop->setBackgroundColor(AppColor::appTintColor());
    grid->addSubview(backdrop);
    if (headerView) grid->bringSubviewToFront(headerView.get());

    auto list = fetchedResultsController();
    updateProfileLoadStatus(list && list->numberOfFetchedObjects() > 0 ? RHProfileLoadStatusFilled
                                                                       : RHProfileLoadStatusLoading);
    navigationItem().setTitle(user ? user->nickName().value_or("") : "");
    configureHeaderView();
    needReload = false;
    updateNotifyButton();
    fetchDetail(isSelf, true);
    RHAnalyticsUtil::event("viewProfile", std::string(isSelf ? "self" : "others"));
}

void RHUserProfileCollectionViewController::fetchDetail(bool startRepair, bool popWhenDisabled) {
    if (!user) return;
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    ++detailsInFlight_;
    UserActions::getDetail(
        user,
        [weak, startRepair, popWhenDisabled](const MappingResult& result) {
            auto s = weak.lock();
            if (!s) return;
            --s->detailsInFlight_;
            if (auto mapped = result.firstObject().as<User>()) s->user = mapped;
            s->navigationItem().setTitle(s->user->nickName().value_or(""));
            s->updateNotifyButton();
            s->configureHeaderView();
            if (s->isSelf && startRepair) s->fetchRemoteLibraryToLocal();
            if (popWhenDisabled && profileFlag(s->user->disabled())) s->popDisabledProfile();
        },
        [weak](const Error&) {
            if (auto s = weak.lock()) --s->detailsInFlight_;
        });
}

// A disabled user's profile leaves its stack: every screen down to the one below the profile goes
// (a klippet opened from it meanwhile too). A root or presented profile stays.
void RHUserProfileCollectionViewController::popDisabledProfile() {
    NavigationController* nav = navigationController();
    if (!nav) return;
    const auto& stack = nav->viewControllers();
    for (size_t i = 1; i < stack.size(); ++i) {
        if (stack[i].get() == this) {
            nav->popToViewController(stack[i - 1].get(), true);
            return;
        }
    }
}

void RHUserProfileCollectionViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    if (NavigationController* nav = navigationController()) {
        applyTintBarLook(*nav, animated);
        // The grid starts below the status and navigation bars.
        auto grid = collectionView();
        if (parentViewController() == nav && grid->contentInset().top != kBarsHeight) {
            EdgeInsets insets = grid->contentInset();
            insets.top = kBarsHeight;
            grid->setContentInset(insets);
            grid->setContentOffset(Point(0, -kBarsHeight));
        }
    }
    if (!needPopBack) {
        if (tabBarController()) {
            navigationItem().setLeftBarButtonItem(nullptr);
            NavigationController* nav = navigationController();
            if (isSelf && nav && !nav->viewControllers().empty() && nav->viewControllers().front().get() == this) {
                auto item = BarButtonItem::withImage(imageNamed("add_friends"), BarButtonItem::Style::Plain,
                                                     [weak](BarButtonItem&) {
                                                         if (auto s = weak.lock()) s->settingsTapped();
                                                     });
                item->tintColor = Color::white();
                // The messaging home is reached from here: the header's own inbox button stays hidden.
                auto inbox = BarButtonItem::withImage(imageNamed("direct_inbox"), BarButtonItem::Style::Plain,
                                                      [weak](BarButtonItem&) {
                                                          if (auto s = weak.lock()) s->inboxTapped();
                                                      });
                inbox->tintColor = Color::white();
                navigationItem().setLeftBarButtonItems({item, inbox});
            }
        } else {
            auto item = BarButtonItem::withImage(imageNamed("close"), BarButtonItem::Style::Bordered,
                                                 [weak](BarButtonItem&) {
                                                     if (auto s = weak.lock()) s->back();
                                                 });
            item->tintColor = Color::white();
            navigationItem().setLeftBarButtonItem(item);
        }
    }
    if (isSelf && moreBarButton) moreBarButton->image = imageNamed("settings_icon");
}

void RHUserProfileCollectionViewController::viewDidAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidAppear(animated);
    RHAnalyticsUtil::beginLogPageView("UserProfile");
    if (isSelf) {
        if (auto own = RHUserBasic::currentUser()->userRemoteData()) user = own;
    }
    const std::string title = user ? user->nickName().value_or("") : "";
    if (navigationController())
        navigationItem().setTitle(title);
    else
        setTitle(title);
    configureHeaderView();
    updateNotifyButton();
    if (!needReload) return;
    needReload = false;
    auto* nav = dynamic_cast<RHNavigationController*>(parentViewController());
    if (!isSelf || !nav) return;
    auto* tabs = dynamic_cast<RHTabBarViewController*>(nav->parentViewController());
    if (!tabs) return;
    auto* selected = dynamic_cast<NavigationController*>(tabs->selectedViewController());
    if (!selected || selected->topViewController() != this) return;
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    UserActions::getDetail(
        user,
        [weak](const MappingResult& result) {
            auto s = weak.lock();
            if (!s) return;
            if (auto mapped = result.firstObject().as<User>()) s->user = mapped;
            s->navigationItem().setTitle(s->user->nickName().value_or(""));
            s->configureHeaderView();
            s->updateNotifyButton();
            s->fetchRemoteLibraryToLocal();
        },
        {});
}

void RHUserProfileCollectionViewController::viewDidDisappear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("UserProfile");
}

void RHUserProfileCollectionViewController::back() {
    NavigationController* nav = navigationController();
    if (nav && nav->viewControllers().size() == 1) {
        dismissViewControllerAnimated(true);
        return;
    }
    if (isSelf && !needPopBack) {
        dismissViewControllerAnimated(true);
        return;
    }
    if (!nav) return;
    const auto& stack = nav->viewControllers();
    const bool belowIsList =
        stack.size() >= 2 && dynamic_cast<RHRelationshipListScreen*>(stack[stack.size() - 2].get()) != nullptr;
    if (!belowIsList) nav->setNavigationBarHidden(true, true);
    nav->popViewControllerAnimated(true);
}

// ---- Header, status and bell ----

// The follow flag is taken from the row the header is drawn from, so that a tap always does what
// the button shows: a stored row drawn "following" before the detail answer comes unfollows.
void RHUserProfileCollectionViewController::configureHeaderView() {
    if (!headerView || !user) return;
    headerView->configHeaderView(user, isSelf);
    followed_ = profileFlag(user->followed());
    if (isViewLoaded()) collectionView()->collectionViewLayout().invalidateLayout();
}

void RHUserProfileCollectionViewController::updateProfileLoadStatus(int status) {
    if (status < RHProfileLoadStatusLoading || status > RHProfileLoadStatusFilled) return;
    loadStatus_ = status;
    if (!headerView) return;
    auto& header = *headerView;
    switch (status) {
        case RHProfileLoadStatusLoading:
            header.setClipsToBounds(false);
            header.noKlippetLabel->setHidden(true);
            header.klippetLoadIndicator->setHidden(false);
            header.klippetLoadIndicator->startAnnimation();
            break;
        case RHProfileLoadStatusEmpty:
            header.setClipsToBounds(false);
            header.noKlippetLabel->setHidden(false);
            header.klippetLoadIndicator->stopAnnimation();
            header.klippetLoadIndicator->setHidden(true);
            break;
        default:
            header.setClipsToBounds(true);
            header.noKlippetLabel->setHidden(true);
            header.klippetLoadIndicator->stopAnnimation();
            header.klippetLoadIndicator->setHidden(true);
            break;
    }
}

void RHUserProfileCollectionViewController::updateStatusAfterDataLoading() {
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    mainQueue().post([weak] {
        auto s = weak.lock();
        if (!s) return;
        auto list = s->fetchedResultsController();
        s->updateProfileLoadStatus(list && list->numberOfFetchedObjects() > 0 ? RHProfileLoadStatusFilled
                                                                             : RHProfileLoadStatusEmpty);
    });
}

void RHUserProfileCollectionViewController::updateNotifyButton() {
    if (isSelf || !user) {
        navigationItem().setRightBarButtonItems(moreBarButton ? std::vector{moreBarButton}
                                                              : std::vector<std::shared_ptr<BarButtonItem>>{});
        return;
    }
    if (!moreBarButton || !notifyBarButton) return;
    navigationItem().setRightBarButtonItems({moreBarButton, notifyBarButton});
    auto bell = std::dynamic_pointer_cast<Button>(notifyBarButton->customView);
    notifyBarButton->setEnabled(true);
    if (bell) {
        bell->setEnabled(true);
        bell->setAlpha(1);
    }
    const bool followedRow = profileFlag(user->followed());
    if (!followedRow) user->setPostNotify(false);
    if (profileFlag(user->postNotify())) {
        if (bell) bell->setImage(imageNamed("post_notification_selected"), ControlStates::Normal);
        return;
    }
    if (bell) bell->setImage(imageNamed("post_notification_normal"), ControlStates::Normal);
    if (profileFlag(user->secret()) && !followedRow) {
        notifyBarButton->setEnabled(false);
        if (bell) {
            bell->setEnabled(false);
            bell->setAlpha(kDimmedBellAlpha);
        }
    }
}

void RHUserProfileCollectionViewController::showBellNotificationPopover() {
    if (!Device::systemVersionAtLeast("8")) return;
    auto content = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::profileStoryboard(),
                                                                       kPopoverSceneIdentifier);
    if (!content || !notifyBarButton) return;
    content->view()->setBackgroundColor(Color::clear());
    auto source = notifyBarButton->view();
    if (!source || !source->window()) return;
    auto hint = std::make_shared<PopoverController>(content);
    hint->permittedArrowDirections = PopoverArrowUp;
    hint->backgroundViewFactory = [] { return std::make_shared<RHPopoverBackgroundView>(); };
    hint->passthroughViews = {view()};
    hint->setBackgroundColor(Color::rgba(0, 0, 0, 0.85));
    Rect rect = source->bounds();
    rect.origin.x += 10;
    hint->presentFromRect(rect, *source);
    popover_ = hint;
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    std::weak_ptr<PopoverController> shown = hint;
    RunLoop::main().postAfter(kHintSeconds, [weak, shown] {
        auto s = weak.lock();
        auto h = shown.lock();
        if (s && h && s->popover_ == h) s->dismissBellNotificationPopoverAnimated(true);
    });
}

void RHUserProfileCollectionViewController::dismissBellNotificationPopoverAnimated(bool animated) {
    if (!popover_) return;
    auto hint = std::move(popover_);
    popover_ = nullptr;
    lastHintCloseAnimated_ = animated;
    hint->dismiss();
}

// ---- Following and post notifications ----

void RHUserProfileCollectionViewController::followTapped() {
    if (isSelf) {
        auto editor = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::profileStoryboard(),
                                                                          "editProfileNav");
        if (editor) presentViewController(editor, true);
        return;
    }
    if (!user) return;
    const std::string sessionId = RHUserBasic::currentUser()->userId();
    if (user->userID() && !sessionId.empty() && std::to_string(*user->userID()) == sessionId) return;
    std::weak_ptr<RHCollectionHeaderView> weakHeader = headerView;
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    const bool before = followed_;
    // A detail answer on its way was worked out before this tap and would draw the old state.
    UserActions::SuccessBlock askAgain;
    if (detailsInFlight_ > 0) {
        askAgain = [weak](const MappingResult&) {
            if (auto s = weak.lock()) s->fetchDetail(false, false);
        };
    }
    if (followed_ || profileFlag(user->followRequested())) {
        UserActions::unFollowByCurrentUser(user, askAgain, [weak, weakHeader, before](const Error&) {
            auto header = weakHeader.lock();
            auto s = weak.lock();
            if (!header || !s) return;
            s->followed_ = before;
            header->updateFollowStatus(before);
            s->updateNotifyButton();
        });
        followed_ = false;
    } else {
        UserActions::followByCurrentUser(user, askAgain, [weak, weakHeader](const Error&) {
            auto header = weakHeader.lock();
            auto s = weak.lock();
            if (!header || !s) return;
            s->followed_ = false;
            header->updateFollowStatus(false);
            s->updateNotifyButton();
        });
        followed_ = true;
        if (!profileFlag(user->secret())) showBellNotificationPopover();
    }
    if (headerView) headerView->updateFollowStatus(followed_);
    updateNotifyButton();
}

void RHUserProfileCollectionViewController::togglePostNotification() {
    if (isSelf || !user) return;
    if (profileFlag(user->postNotify()))
        turnOffPostNotification();
    else
        turnOnPostNotification();
}

void RHUserProfileCollectionViewController::turnOnPostNotification() {
    if (!user) return;
    if (!profileFlag(user->followed()) && profileFlag(user->secret())) {
        followTapped();
        return;
    }
    sendPostNotify(true);
}

void RHUserProfileCollectionViewController::turnOffPostNotification() {
    if (!user) return;
    sendPostNotify(false);
}

// Under a HUD; success sets the flag (turning on also marks the row followed, with a toast) and
// shows it; failure puts the flag back with a retry toast.
void RHUserProfileCollectionViewController::sendPostNotify(bool on) {
    ProgressHUD::showHUDAddedTo(*view(), true);
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    auto success = [weak, on](const MappingResult&) {
        auto s = weak.lock();
        if (!s) return;
        ProgressHUD::hideHUDForView(*s->view(), true);
        s->user->setPostNotify(on);
        if (on) {
            s->user->setFollowed(true);
            Toast::makeToast(*s->view(), profileText("You will receive a notification once this user has a new post."));
        }
        s->configureHeaderView();
        s->updateNotifyButton();
    };
    auto failure = [weak, on](const Error&) {
        auto s = weak.lock();
        if (!s) return;
        ProgressHUD::hideHUDForView(*s->view(), true);
        s->user->setPostNotify(!on);
        Toast::makeToast(*s->view(), profileText(on ? "failed to follow new post from this user, please retry"
                                                  : "failed to unfollow new post from this user, please retry"));
    };
    if (on)
        UserActions::followPostOfUser(user->bid(), success, failure);
    else
        UserActions::unfollowPostOfUser(user->bid(), success, failure);
}

// ---- Sheets ----

void RHUserProfileCollectionViewController::showMore() {
    if (!user) return;
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    auto sheet = std::make_shared<ActionSheet>();
    if (isSelf) {
        sheet->addButtonWithTitle(profileText("settings"));
        sheet->addButtonWithTitle(profileText("share profile..."));
        sheet->setCancelButtonTitle(profileText("cancel"));
        sheet->handler = [weak](ActionSheet& s, size_t index, const std::string&) {
            auto self = weak.lock();
            if (!self || s.cancelButtonIndex() == index) return;
            if (index == 0) {
                self->pushOrLog(Storyboard::instantiateViewControllerWithIdentifier(
                                    AppStoryboard::profileStoryboard(), "settings"),
                                "settings");
            } else if (index == 1) {
                self->openShareSheet();
            }
        };
        sheet->showInView(*view());
        return;
    }
    enum class Item { MakeBestFan, TakeBack, NotifyOn, NotifyOff, Share, Block, Unblock, Report };
    std::vector<Item> items;
    if (profileFlag(user->following())) {
        items.push_back(profileFlag(user->isBBF()) ? Item::TakeBack : Item::MakeBestFan);
        sheet->addButtonWithTitle(profileText(profileFlag(user->isBBF()) ? "take BFF back" : "make Best Fan Forever"));
    }
    if (!(profileFlag(user->secret()) && !profileFlag(user->followed()))) {
        const bool on = profileFlag(user->postNotify());
        items.push_back(on ? Item::NotifyOff : Item::NotifyOn);
        sheet->addButtonWithTitle(profileText(on ? "turn off post notification" : "turn on post notification"));
    }
    items.push_back(Item::Share);
    sheet->addButtonWithTitle(profileText("share profile..."));
    const bool blocked = profileFlag(user->blocked());
    items.push_back(blocked ? Item::Unblock : Item::Block);
    sheet->addButtonWithTitle(profileText(blocked ? "unblock this user" : "block this user"));
    items.push_back(Item::Report);
    sheet->setDestructiveButtonIndex(sheet->addButtonWithTitle(profileText("report abuse")));
    sheet->setCancelButtonTitle(profileText("cancel"));
    sheet->handler = [weak, items](ActionSheet&, size_t index, const std::string&) {
        auto s = weak.lock();
        if (!s || index >= items.size()) return;
        switch (items[index]) {
            case Item::MakeBestFan: s->runBestFan(true); break;
            case Item::TakeBack: s->runBestFan(false); break;
            case Item::NotifyOn: s->turnOnPostNotification(); break;
            case Item::NotifyOff: s->turnOffPostNotification(); break;
            case Item::Share: s->openShareSheet(); break;
            case Item::Block: s->runBlock(true); break;
            case Item::Unblock: s->runBlock(false); break;
            case Item::Report: s->reportAbuse(); break;
        }
    };
    sheet->showInView(*view());
}

void RHUserProfileCollectionViewController::openShareSheet() {
    DiscoverSharing::showShareProfileOrEventActionSheet(*this, user, true);
}

void RHUserProfileCollectionViewController::runBestFan(bool make) {
    ProgressHUD::showHUDAddedTo(*view(), true);
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    std::weak_ptr<User> row = user;
    std::optional<std::string> userId;
    if (user->userID()) userId = std::to_string(*user->userID());
    auto done = [weak, row, make](bool ok) {
        auto s = weak.lock();
        auto u = row.lock();
        if (!s) return;
        ProgressHUD::hideHUDForView(*s->view(), true);
        if (u) u->setIsBBF(ok ? make : !make);
        const char* text = make ? (ok ? "this user can now duet with you." : "failed to make BFF, please retry")
                                : (ok ? "this user can no longer duet with you." : "failed to take back, please retry");
        Toast::makeToast(*s->view(), profileText(text));
    };
    auto success = [done](const MappingResult&) { done(true); };
    auto failure = [done](const Error&) { done(false); };
    if (make)
        UserActions::compliment(userId, success, failure);
    else
        UserActions::uncompliment(userId, success, failure);
}

// Blocking changes the stored row at once (blocked; not following, not followed) and tells messaging
// "blocked" before the answer. A failure puts the row's follow flags back as well as `blocked`, and
// tells messaging the restored relationship.
void RHUserProfileCollectionViewController::runBlock(bool block) {
    ProgressHUD::showHUDAddedTo(*view(), true);
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    std::shared_ptr<User> row = user;
    std::shared_ptr<User> stored = UserItemFetch::getByBIDLocal(row->bid());
    struct Flags {
        std::optional<bool> following, followed;
    };
    const Flags shown{row->following(), row->followed()};
    const Flags kept = stored ? Flags{stored->following(), stored->followed()} : shown;
    auto restore = [row, stored, shown, kept, block] {
        row->setBlocked(!block);
        if (block) {
            row->setFollowing(shown.following);
            row->setFollowed(shown.followed);
            if (stored) {
                stored->setBlocked(false);
                stored->setFollowing(kept.following);
                stored->setFollowed(kept.followed);
            }
        } else if (stored) {
            stored->setBlocked(true);
        }
        std::optional<int64_t> userId = row->userID();
        if (userId) {
            if (auto engine = StoreSeams::messagingEngine())
                engine->relationshipChangedWithUserIdWithNewRelationship(*userId, UserActions::relationshipFlags(*row));
        }
    };
    auto success = [weak, row, block](const MappingResult&) {
        auto s = weak.lock();
        if (!s) return;
        ProgressHUD::hideHUDForView(*s->view(), true);
        row->setBlocked(block);
        Toast::makeToast(*s->view(), profileText(block ? "this user can no longer leave message to you"
                                                     : "this user is unblocked by you"));
    };
    auto failure = [weak, restore, block](const Error&) {
        restore();
        auto s = weak.lock();
        if (!s) return;
        ProgressHUD::hideHUDForView(*s->view(), true);
        Toast::makeToast(*s->view(), profileText(block ? "failed to block this user, please retry"
                                                     : "failed to unblock this user, please retry"));
    };
    if (block)
        UserActions::blockUser(row->bid(), success, failure);
    else
        UserActions::unblockUser(row->bid(), success, failure);
}

void RHUserProfileCollectionViewController::reportAbuse() {
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    auto sheet = std::make_shared<ActionSheet>(profileText("choose a reason"));
    for (const char* reason : {"inappropriate language", "sex or violence", "spam", "others"})
        sheet->addButtonWithTitle(profileText(reason));
    sheet->setCancelButtonTitle(profileText("cancel"));
    sheet->handler = [weak](ActionSheet& s, size_t index, const std::string&) {
        auto self = weak.lock();
        if (!self || s.cancelButtonIndex() == index || index > 3) return;
        self->reportAbuseWithCategory(int(index) + 1);
    };
    sheet->showInView(*view());
}

void RHUserProfileCollectionViewController::reportAbuseWithCategory(int category) {
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    presentTextInputViewControllerWithTitle(
        *this, profileText("report abuse"), profileText("Please leave a reason (<140 characters)"), 140, "",
        [weak, category](const std::string& text, bool cancelled) {
            if (cancelled) return;
            auto s = weak.lock();
            if (!s || !s->user) return;
            std::string comment;
            for (char c : text)
                if (c != '\n' && c != '\r') comment.push_back(c);
            UserActions::reportAbuse(
                *s->user,
                [](const MappingResult&) {
                    showAlertWithTitle(std::optional<std::string>(profileText("Report sent out.")),
                                       std::optional<std::string>(profileText("We will solve this soon")));
                },
                comment, category);
        });
}

// ---- Counts and links ----

void RHUserProfileCollectionViewController::pushOrLog(const std::shared_ptr<ViewController>& screen, const char* what) {
    NavigationController* nav = navigationController();
    if (!screen || !nav) {
        RH_LOG(Error) << "profile: cannot open " << what;
        return;
    }
    nav->pushViewController(screen, true);
}

void RHUserProfileCollectionViewController::pushRelationshipList(bool followings) {
    if (!user) return;
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::profileStoryboard(),
                                                                      RHRelationshipListScreen::kSceneIdentifier);
    auto* table = dynamic_cast<RHFetchResultsTableViewController*>(screen.get());
    auto* relations = dynamic_cast<RHRelationshipListScreen*>(screen.get());
    if (!table || !relations) {
        RH_LOG(Error) << "profile: no relationship list";
        return;
    }
    table->preLoad = true;
    table->shouldInitWithInfiniteScroll = true;
    auto list = std::make_shared<RHUserRelationshipFetchResultsController>();
    auto session = RHUserBasic::currentUser();
    list->setUserBID(isSelf ? session->bid() : user->bid());
    list->setIsFollowList(followings);
    table->setFetchedResultsController(list);
    int64_t count = 0;
    if (isSelf) {
        int64_t ownId = 0;
        try {
            ownId = std::stoll(session->userId());
        } catch (...) {
            ownId = 0;
        }
        auto own = AppContext::remoteContext()->fetchFirst(
            FetchRequest("User", Predicate::equal("userID", Value(ownId))));
        if (own.ok() && *own) {
            if (auto row = std::dynamic_pointer_cast<User>(*own))
                count = followings ? row->followNum().value_or(0) : row->fansNum().value_or(0);
        }
    } else {
        count = followings ? user->followNum().value_or(0) : user->fansNum().value_or(0);
    }
    relations->setUserCount(count);
    relations->setUser(user);
    pushOrLog(screen, "the relationship list");
}

void RHUserProfileCollectionViewController::viewFollowings() { pushRelationshipList(true); }
void RHUserProfileCollectionViewController::viewFans() { pushRelationshipList(false); }

void RHUserProfileCollectionViewController::likesTapped() {
    if (!user) return;
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(RHKlippetViewerScreen::kStoryboard,
                                                                      RHKlippetViewerScreen::kSceneIdentifier);
    auto* viewer = dynamic_cast<RHKlippetViewerScreen*>(screen.get());
    if (!viewer) {
        RH_LOG(Error) << "profile: no klippet viewer";
        return;
    }
    auto list = std::make_shared<RHUserLikesKlippetFetchResultsController>();
    list->setUser(user);
    viewer->setViewerList(list);
    viewer->setAllowEnterSongDetail(true);
    viewer->setAllowEnterProfile(true);
    viewer->setViewerNeedRefresh(false);
    viewer->setViewerPreLoad(true);
    pushOrLog(screen, "the liked klippets");
}

// The stored name goes in as one query item, encoded, so it can neither end the query nor add keys.
void RHUserProfileCollectionViewController::viewInstagramProfile() {
    std::optional<std::string> name =
        isSelf ? profileNonEmpty(RHUserBasic::currentUser()->instagramID()) : profileNonEmpty(user ? user->instagramID() : std::nullopt);
    if (!name) return;
    const std::string url = "instagram://user?username=" + percentEncode(*name, CharacterSet::urlUnreserved());
    auto& app = Application::shared();
    if (app.canOpenURL(url)) {
        app.openURL(url);
        return;
    }
    Toast::makeToast(*view(), profileText(app.canOpenURL("instagram://") ? "this instagram id doesn't exist"
                                                                       : "instagram is not installed"));
}

void RHUserProfileCollectionViewController::inboxTapped() {
    pushOrLog(Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::chatStoryboard(), "chatRoot2"),
              "the messaging home");
}

void RHUserProfileCollectionViewController::sendMessageTapped() {
    RHAnalyticsUtil::event("ProfileMurmo");
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    hud->removeFromSuperViewOnHide = true;
    messageHud_ = hud;
    auto messaging = AccountsSeams::messaging();
    if (!messaging) {
        RH_LOG(Error) << "profile: messaging is not installed";
        hud->hide(true);
        return;
    }
    if (messaging->connectionStatus() == 0) {
        sendMessagePermissionCheck();
        return;
    }
    auto engine = StoreSeams::messagingEngine();
    if (!engine) {
        RH_LOG(Error) << "profile: no messaging engine to sign in with";
        hud->hide(true);
        return;
    }
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    engine->loginWithReelhopUserCompletion([weak](Value, std::optional<Error> error) {
        mainQueue().post([weak, error] {
            auto s = weak.lock();
            if (error) {
                RHAnalyticsUtil::event("MurmoLogin", std::string("fail"));
                if (s) {
                    if (auto h = s->messageHud_.lock()) h->hide(true);
                }
                return;
            }
            RHAnalyticsUtil::event("MurmoLogin", std::string("success"));
            if (s) s->sendMessagePermissionCheck();
        });
    });
}

void RHUserProfileCollectionViewController::sendMessagePermissionCheck() {
    auto messaging = AccountsSeams::messaging();
    if (!messaging || !user || !user->userID()) {
        if (auto h = messageHud_.lock()) h->hide(true);
        return;
    }
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    messaging->shouldSendMessageWithUserId(
        std::to_string(*user->userID()),
        [weak](std::shared_ptr<AccountsChatPeer> peer, std::optional<Error> error) {
            auto s = weak.lock();
            if (!s) return;
            if (auto h = s->messageHud_.lock()) h->hide(true);
            if (!error && peer) s->startConversationWithUser(peer);
        });
}

void RHUserProfileCollectionViewController::startConversationWithUser(const std::shared_ptr<AccountsChatPeer>& peer) {
    auto messaging = AccountsSeams::messaging();
    if (!messaging) return;
    pushOrLog(messaging->chatScreen(peer), "the chat screen");
}

void RHUserProfileCollectionViewController::settingsTapped() {
    auto screen = Storyboard::instantiateViewControllerWithIdentifier("Friends", "findFriendsTable2");
    auto* entry = dynamic_cast<RHFindFriendsEntry*>(screen.get());
    if (!entry) {
        RH_LOG(Error) << "profile: no find-friends screen";
        return;
    }
    entry->setIsFromProfile(true);
    entry->fillPreparedData();
    auto nav = NavigationController::withRoot<RHNavigationController>(screen);
    presentViewController(nav, true);
}

// ---- Grid ----

std::shared_ptr<RHFetchResultsController> RHUserProfileCollectionViewController::produceFetchResultsControllerByUserType() {
    if (isSelf) {
        auto own = std::make_shared<RHMyProfileFetchResultsController>();
        own->setClient(RHClient::serverLocalClient());
        return own;
    }
    if (auto existing = std::dynamic_pointer_cast<RHOnceFetchResultsController>(fetchedResultsController()))
        return RHOnceFetchResultsController::imageFetchResultsController(existing);
    auto others = std::make_shared<RHOthersProfileFetchResultsController>();
    others->setUser(user);
    return others;
}

std::shared_ptr<CollectionViewCell> RHUserProfileCollectionViewController::configureCell(
    std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath, const NQObject& object) {
    if (indexPath.row == 0 && headerView && !headerView->noKlippetLabel->isHidden())
        updateProfileLoadStatus(RHProfileLoadStatusFilled);
    if (auto klippetCell = std::dynamic_pointer_cast<RHUserKlippetCollectionCell>(cell))
        klippetCell->configureWithIndexPath(indexPath, object.mapped().as<Klippet>());
    return cell;
}

void RHUserProfileCollectionViewController::wireHeader(RHCollectionHeaderView& header) {
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    auto wire = [weak](Control& control, const char* name, void (RHUserProfileCollectionViewController::*action)()) {
        control.addAction(
            name,
            [weak, action](Control&) {
                if (auto s = weak.lock()) (s.get()->*action)();
            },
            ControlEvent::TouchUpInside);
    };
    wire(*header.btnFollow, "followTapped:", &RHUserProfileCollectionViewController::followTapped);
    wire(*header.notifyButton, "togglePostNotification:", &RHUserProfileCollectionViewController::togglePostNotification);
    wire(*header.instagramButton, "viewInstagramProfile:", &RHUserProfileCollectionViewController::viewInstagramProfile);
    wire(*header.sendPrivateMessageButton, "sendMessageTapped:", &RHUserProfileCollectionViewController::sendMessageTapped);
    wire(*header.inboxButton, "inboxTapped:", &RHUserProfileCollectionViewController::inboxTapped);
    auto tap = [weak](View& column, void (RHUserProfileCollectionViewController::*action)()) {
        column.setUserInteractionEnabled(true);
        column.addGestureRecognizer(std::make_shared<TapGestureRecognizer>([weak, action](GestureRecognizer&) {
            if (auto s = weak.lock()) (s.get()->*action)();
        }));
    };
    tap(*header.followColumn, &RHUserProfileCollectionViewController::viewFollowings);
    tap(*header.fansColumn, &RHUserProfileCollectionViewController::viewFans);
    tap(*header.likesColumn, &RHUserProfileCollectionViewController::likesTapped);
}

std::shared_ptr<ReusableView> RHUserProfileCollectionViewController::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& grid, std::string_view kind, IndexPath path) {
    if (kind != kCollectionElementKindSectionHeader) return nullptr;
    auto header = std::dynamic_pointer_cast<RHCollectionHeaderView>(
        grid.dequeueReusableSupplementaryViewOfKind(kind, kHeaderIdentifier, path));
    if (!header) return nullptr;
    if (header != headerView) {
        headerView = header;
        wireHeader(*header);
        if (user) header->configHeaderView(user, isSelf);
        const int status = loadStatus_;
        loadStatus_ = 0;
        updateProfileLoadStatus(status);
        grid.bringSubviewToFront(header.get());
    }
    return header;
}

std::optional<Size> RHUserProfileCollectionViewController::collectionViewReferenceSizeForHeaderInSection(CollectionView& grid,
                                                                                                       size_t) {
    double height = kHeaderBaseHeight;
    if (headerView && headerView->bioHeightConstraint) {
        const double constant = headerView->bioHeightConstraint->constant();
        if (constant >= kBioBaseHeight) height = constant - kBioBaseHeight + kHeaderBaseHeight;
    }
    return Size(grid.bounds().width() > 0 ? grid.bounds().width() : kHeaderWidth, height);
}

std::optional<Size> RHUserProfileCollectionViewController::collectionViewSizeForItemAtIndexPath(CollectionView& grid,
                                                                                                IndexPath) {
    return profileCellSize(grid);
}

void RHUserProfileCollectionViewController::collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) {
    RHAnalyticsUtil::event("ClickOneThumbnail", std::string("Profile"));
    auto cell = std::dynamic_pointer_cast<RHUserKlippetCollectionCell>(grid.cellForItemAtIndexPath(path));
    auto klippet = cell ? cell->object() : nullptr;
    if (isSelf && klippet && klippet->klippetIDValue() > 0 && !klippet->bid().empty())
        KlippetItemFetch::getByBID(klippet->bid(), true, {}, {});
    auto screen = Storyboard::instantiateViewControllerWithIdentifier(RHKlippetViewerScreen::kStoryboard,
                                                                      RHKlippetViewerScreen::kSceneIdentifier);
    auto* viewer = dynamic_cast<RHKlippetViewerScreen*>(screen.get());
    if (!viewer) {
        RH_LOG(Error) << "profile: no klippet viewer";
        return;
    }
    viewer->setViewerList(produceFetchResultsControllerByUserType());
    viewer->setAllowEnterSongDetail(true);
    viewer->setViewerStartIndexPath(path);
    pushOrLog(screen, "the klippet viewer");
}

void RHUserProfileCollectionViewController::scrollViewDidScroll(ScrollView&) { dismissBellNotificationPopoverAnimated(false); }

void RHUserProfileCollectionViewController::controllerDidChangeContent(RHFetchResultsController& controller) {
    RHFetchResultsCollectionViewController::controllerDidChangeContent(controller);
    updateStatusAfterDataLoading();
}

// ---- Own-library repair ----

size_t RHUserProfileCollectionViewController::publishedLocalKlippetCount(const std::string& sessionBid) {
    return countOwnKlippets(publishedOwnKlippets(sessionBid));
}

bool RHUserProfileCollectionViewController::validateRemoteLocalCopy(const std::string& sessionBid) {
    return countOwnKlippets(Predicate::isNil("song") && publishedOwnKlippets(sessionBid)) == 0;
}

// The shown user's klippet count and the session's bid are read here, on the main thread; the
// global queue only counts in its own context. It holds the screen weakly and never locks it: the
// screen may be popped meanwhile, and its last reference must go on the main thread, never there.
void RHUserProfileCollectionViewController::fetchRemoteLibraryToLocal() {
    const std::string bid = RHUserBasic::currentUser()->bid();
    const int64_t serviceCount = user ? user->klippetNum().value_or(0) : 0;
    std::weak_ptr<RHUserProfileCollectionViewController> weak = self();
    auto updateOnMain = [weak] {
        mainQueue().post([weak] {
            if (auto screen = weak.lock()) screen->updateStatusAfterDataLoading();
        });
    };
    globalQueue().post([updateOnMain, bid, serviceCount] {
        if (bid.empty()) {
            updateOnMain();
            return;
        }
        const size_t local = publishedLocalKlippetCount(bid);
        if (serviceCount >= 0 && size_t(serviceCount) == local && validateRemoteLocalCopy(bid)) {
            updateOnMain();
            return;
        }
        auto request = std::make_shared<RHRequest>();
        listMimeKlippets(*request, std::nullopt, true);
        request->setSuccessCompletionBlock([updateOnMain](const MappingResult&) { updateOnMain(); });
        request->setFailureCompletionBlock([updateOnMain](const Error&) { updateOnMain(); });
        RHClient::serverLocalClient()->enqueueRequest(request);
    });
}

// ---- Opening ----

void RHUserProfileCollectionViewController::showMe(const std::shared_ptr<ViewController>& from,
                                                   const std::shared_ptr<User>& user, bool present, bool isSelf) {
    if (!user) {
        RH_LOG(Error) << "user is required";
        return;
    }
    if (!from) return;
    auto* fromNav = dynamic_cast<NavigationController*>(from.get());
    if (!present && !fromNav && !from->navigationController()) present = true;
    const char* profile = AppStoryboard::profileStoryboard();
    if (present) {
        auto nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier(profile, kNavSceneIdentifier));
        auto screen = nav && !nav->viewControllers().empty()
                          ? std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(nav->viewControllers().front())
                          : nullptr;
        if (!screen) {
            RH_LOG(Error) << "profile: no \"" << kNavSceneIdentifier << "\" scene";
            return;
        }
        screen->user = user;
        screen->isSelf = isSelf;
        screen->needPopBack = false;
        from->presentViewController(nav, true);
        return;
    }
    auto screen = std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(profile, kSceneIdentifier));
    if (!screen) {
        RH_LOG(Error) << "profile: no \"" << kSceneIdentifier << "\" scene";
        return;
    }
    screen->user = user;
    screen->isSelf = isSelf;
    screen->needPopBack = true;
    NavigationController* nav = fromNav ? fromNav : from->navigationController();
    nav->pushViewController(screen, true);
}

void RHUserProfileCollectionViewController::showMeBid(const std::shared_ptr<ViewController>& from,
                                                      const std::string& bid, bool present) {
    if (!from) return;
    auto session = RHUserBasic::currentUser();
    const bool isSelf = bid == session->bid() || bid == session->userId();
    if (auto stored = UserItemFetch::getByBIDLocal(bid)) {
        showMe(from, stored, present, isSelf);
        return;
    }
    std::weak_ptr<ProgressHUD> hud = showOpeningHud(*from, false);
    UserItemFetch::getByBID(
        bid, isSelf,
        [from, hud, present, isSelf](const std::shared_ptr<User>& user) {
            profileHideHudLater(hud);
            showMe(from, user, present, isSelf);
        },
        [hud, bid](const Error& error) {
            profileHideHudLater(hud);
            RH_LOG(Error) << "Can't find user by bid:" << bid << ", error:" << error.debugDescription();
        });
}

void RHUserProfileCollectionViewController::showMeHandler(const std::shared_ptr<ViewController>& from,
                                                          const std::string& handle, bool present) {
    if (!from) return;
    auto session = RHUserBasic::currentUser();
    if (!session->handle().empty() && handle == session->handle()) {
        showMe(from, session->userLocalData(), present, true);
        return;
    }
    std::weak_ptr<ProgressHUD> hud = showOpeningHud(*from, true);
    UserItemFetch::getByUniqueHandler(
        handle,
        [from, hud, present](const std::shared_ptr<User>& user) {
            profileHideHudLater(hud);
            showMe(from, user, present, false);
        },
        [hud, handle](const Error& error) {
            profileHideHudLater(hud);
            RH_LOG(Error) << "Can't find user by handler:" << handle << ", error:" << error.debugDescription();
        });
}

void RHUserProfileCollectionViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    if (!params.isDictionary()) return;
    std::string bid = profileQueryText(params, "bid");
    if (bid.empty()) bid = profileQueryText(params, "userID");
    const std::string handle = bid.empty() ? profileQueryText(params, "uniqueHandler") : std::string();
    if (bid.empty() && handle.empty()) return;
    const bool present = profileQueryText(params, "present") == "1";
    auto from = profileFromScreenOf(argument);
    if (!from) return;
    if (!bid.empty())
        showMeBid(from, bid, present);
    else
        showMeHandler(from, handle, present);
}

void RHUserProfileCollectionViewController::processActionSheet(const Value& argument) {
    const Value& params = argument["requestParams"];
    if (!params.isDictionary()) return;
    const std::string bid = profileQueryText(params, "bid");
    if (bid.empty()) return;
    auto from = profileFromScreenOf(argument);
    if (!from) return;
    std::shared_ptr<ViewController> sheetScreen = from;
    if (auto* nav = dynamic_cast<RHNavigationController*>(from.get()); nav && !nav->viewControllers().empty())
        sheetScreen = nav->viewControllers().back();
    const bool isSelf = bid == RHUserBasic::currentUser()->bid();
    UserItemFetch::getByBID(
        bid, isSelf,
        [sheetScreen](const std::shared_ptr<User>& user) {
            DiscoverSharing::showShareProfileOrEventActionSheet(*sheetScreen, user, true);
        },
        {});
}

}  // namespace rh
