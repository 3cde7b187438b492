#include "messaging/RHInboxContainerViewController.h"

#include "common/NotificationCenterAddition.h"
#include "lists/NQCompoundFetchedResultsController.h"
#include "lists/NQKVStoreFetchedResultsController.h"
#include "lists/RHInboxFriendRequestsSummaryFetchedResultsController.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "messaging/MQAppBase.h"
#include "messaging/MQEngine.h"
#include "platform/base/Log.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHURLSchemaUtil.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace rh_inbox_container {

std::string priorityWord() { return Bundle::main().localizedString("priority"); }

std::shared_ptr<RHInboxCompoundFetchedResultsController> stackOver(std::shared_ptr<NQBaseFetchedResultsController> list) {
    return RHInboxCompoundFetchedResultsController::initWithFetchedResultsControllers(
        {RHInboxFriendRequestsSummaryFetchedResultsController::create(), std::move(list)});
}

std::shared_ptr<ViewController> makeContainer() {
    auto screen = std::make_shared<RHInboxContainerViewController>();
    std::weak_ptr<RHInboxContainerViewController> weak = screen;
    screen->segCtrl = std::make_shared<SegmentedControl>(std::vector<std::string>{Bundle::main().localizedString("all"), priorityWord()});
    screen->segCtrl->setFrame(Rect(0, 7, 180, 29));
    screen->segCtrl->setTintColor(Color::white());
    screen->segCtrl->setSelectedSegmentIndex(0);
    screen->segCtrl->setAccessibilityIdentifier("segCtrl");
    screen->segCtrl->addAction(
        "segmentValueChange:",
        [weak](Control&) {
            if (auto self = weak.lock()) self->segmentValueChange();
        },
        ControlEvent::ValueChanged);
    screen->navigationItem().setTitleView(screen->segCtrl);
    auto button = BarButtonItem::withImage(imageNamed("direct_inbox"), BarButtonItem::Style::Plain,
                                           [weak](BarButtonItem&) {
                                               if (auto self = weak.lock()) self->inboxTapped();
                                           });
    button->tintColor = Color::white();
    screen->navigationItem().setRightBarButtonItem(button);
    screen->setViewBuilder([](ViewController& controller) {
        auto& self = static_cast<RHInboxContainerViewController&>(controller);
        auto root = std::make_shared<View>(Screen::mainBounds());
        root->setBackgroundColor(Color::white());
        self.containerView = std::make_shared<View>(root->bounds());
        self.containerView->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        root->addSubview(self.containerView);
        return root;
    });
    SegueDefinition all;
    all.identifier = RHInboxContainerViewController::kAllMessagesSegue;
    all.kind = SegueKind::Embed;
    all.storyboard = AppStoryboard::notificationStoryboard();
    all.scene = RHInboxFetchedResultsTableViewController::kSceneIdentifier;
    all.container = [](ViewController& source) {
        return static_cast<RHInboxContainerViewController&>(source).containerView;
    };
    screen->addSegue(std::move(all));
    return screen;
}

}  // namespace rh_inbox_container

namespace ric = rh_inbox_container;

void RHInboxContainerViewController::registerScenes() {
    const std::string storyboard = AppStoryboard::notificationStoryboard();
    Storyboard::registerScene(storyboard, kScene, ric::makeContainer);
    Storyboard::registerScene(storyboard, kNavScene,
                              [] { return NavigationController::withRoot<RHNavigationController>(ric::makeContainer()); });
    RHURLSchemaUtil::registerHandlerClass("RHInboxContainerViewController",
                                          {{std::string(kDefaultSchemeMethod), [](const Value& argument) {
                                                RHInboxContainerViewController::processScheme(argument);
                                            }}});
}

void RHInboxContainerViewController::showMe(ViewController& controller, bool present) {
    auto* asNav = dynamic_cast<NavigationController*>(&controller);
    NavigationController* nav = asNav ? asNav : controller.navigationController();
    if (!present && !nav) present = true;
    const std::string storyboard = AppStoryboard::notificationStoryboard();
    if (present) {
        if (auto screen = Storyboard::instantiateViewControllerWithIdentifier(storyboard, kNavScene))
            controller.presentViewController(screen, true);
        return;
    }
    if (auto screen = Storyboard::instantiateViewControllerWithIdentifier(storyboard, kScene))
        nav->pushViewController(screen, true);
}

void RHInboxContainerViewController::processScheme(const Value& argument) {
    const Value& present = argument["requestParams"]["present"];
    const bool modal = present.isString() && present.stringValue() == "1";
    auto sender = std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]));
    ViewController* from = sender ? sender.get() : RHUIUtils::topMostController();
    if (!from) {
        RH_LOG(Info) << "inbox: no screen to open the inbox from";
        return;
    }
    showMe(*from, modal);
}

RHInboxContainerViewController::~RHInboxContainerViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

void RHInboxContainerViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    std::weak_ptr<RHInboxContainerViewController> weak =
        std::static_pointer_cast<RHInboxContainerViewController>(shared());
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationWillEnterForegroundNotification),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->appWillEnterForegroundNotification();
                                                    });
    if (auto right = navigationItem().rightBarButtonItem()) {
        right->view()->setAccessibilityIdentifier(kMessagesButtonIdentifier);
        inboxBadge = MQBadgeView::initWithParentView(*right->view(), BadgeAlignmentTopRight);
        inboxBadge->setBadgeBackgroundImage(imageNamed("badge_background_small"));
        inboxBadge->badgePositionAdjustment = Point(-12, 5);
        inboxBadge->setHidden(true);
    }
    unreadVM_ = MQUnreadCountViewModel::create();
    auto recompute = [weak](const int64_t&) {
        auto self = weak.lock();
        if (self && self->unreadVM_)
            self->updateBadge(self->unreadVM_->friendUnreadCount().get(), self->unreadVM_->strangerUnreadCount().get());
    };
    friendsBinding_ = unreadVM_->friendUnreadCount().value().subscribe(recompute);
    strangersBinding_ = unreadVM_->strangerUnreadCount().value().subscribe(recompute);
    unreadNotificationVM_ = RHNotificationCountModel::create();
    if (unreadNotificationVM_)
        priorityBinding_ = unreadNotificationVM_->unreadImportantNotificationCount().value().subscribe(
            [weak](const int64_t& count) {
                if (auto self = weak.lock()) self->updatePriorityTitle(count);
            });
    inboxBarItem = navigationItem().rightBarButtonItem();
}

void RHInboxContainerViewController::updateBadge(int64_t friends, int64_t strangers) {
    if (!inboxBadge) return;
    if (friends > 0) {
        inboxBadge->setBadgeText(friends < 99 ? std::to_string(friends) : std::string("99"));
        inboxBadge->setTinyMode(false);
        inboxBadge->setHidden(false);
    } else if (strangers > 0) {
        inboxBadge->setBadgeText(strangers < 99 ? std::to_string(strangers) : std::string("99"));
        inboxBadge->setTinyMode(true);
        inboxBadge->setHidden(false);
    } else {
        inboxBadge->setHidden(true);
    }
}

void RHInboxContainerViewController::updatePriorityTitle(int64_t count) {
    if (!segCtrl) return;
    const std::string word = ric::priorityWord();
    segCtrl->setTitleForSegmentAtIndex(count <= 0 ? word : word + " (" + std::to_string(count) + ")", 1);
}

void RHInboxContainerViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (segCtrl) {
        // The chosen segment is filled with the tint: its title takes the bar's dark colour.
        TextAttributes normal;
        normal.font = AppFont::appFontMediumWithSize(15);
        normal.color = Color::white();
        TextAttributes selected = normal;
        selected.color = Color::hex(0x222222);
        segCtrl->setTitleTextAttributes(normal, ControlStates::Normal);
        segCtrl->setTitleTextAttributes(selected, ControlStates::Selected);
        if (segCtrl->frame().height() != 30) resetHeight(*segCtrl, 30);
    }
    tabBarItem().badgeValue.reset();
    if (auto* nav = navigationController()) nav->tabBarItem().badgeValue.reset();
    Application::shared().setIconBadgeNumber(0);
    refreshView();
}

void RHInboxContainerViewController::refreshView() {
    for (const auto& list : {allMessagesVC, filterMessagesVC})
        if (list && list->isViewLoaded()) list->tableView()->reloadData();
    auto app = MQEngine::sharedInstance().app();
    if (app && app->shouldShowUI()) {
        navigationItem().setRightBarButtonItem(inboxBarItem);
    } else {
        if (inboxBadge) inboxBadge->setHidden(true);
        navigationItem().setRightBarButtonItem(nullptr);
    }
}

void RHInboxContainerViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    if (auto* tab = tabBarController()) tab->setTabBarHidden(false, false);
}

void RHInboxContainerViewController::viewDidDisappear(bool animated) {
    ViewController::viewDidDisappear(animated);
    markAllAsRead();
}

void RHInboxContainerViewController::markAllAsRead() {
    if (unreadNotificationVM_) unreadNotificationVM_->markAllAsRead();
    NotificationCenterAddition::postNewNotifactionNumberNotification(Value(int64_t(0)));
}

void RHInboxContainerViewController::prepareForSegue(StoryboardSegue& segue, const std::any& sender) {
    if (segue.identifier() != kAllMessagesSegue) {
        ViewController::prepareForSegue(segue, sender);
        return;
    }
    allMessagesVC = std::dynamic_pointer_cast<RHInboxFetchedResultsTableViewController>(segue.destinationViewController());
    if (allMessagesVC)
        allMessagesVC->setFetchedResultsController(
            ric::stackOver(NQKVStoreFetchedResultsController::create<RHOInboxFetchedResultsController>()));
}

void RHInboxContainerViewController::segmentValueChange() {
    if (!segCtrl) return;
    if (segCtrl->selectedSegmentIndex() == 0) {
        if (filterMessagesVC) filterMessagesVC->view()->setHidden(true);
        if (allMessagesVC) allMessagesVC->view()->setHidden(false);
        return;
    }
    if (filterMessagesVC) {
        filterMessagesVC->view()->setHidden(false);
    } else {
        filterMessagesVC = std::dynamic_pointer_cast<RHInboxFetchedResultsTableViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::notificationStoryboard(),
                                                                RHInboxFetchedResultsTableViewController::kSceneIdentifier));
        if (filterMessagesVC) {
            filterMessagesVC->setFetchedResultsController(
                ric::stackOver(NQKVStoreFetchedResultsController::create<RHOInboxPriorityFetchedResultsController>()));
            addChildViewController(filterMessagesVC);
            auto& listView = filterMessagesVC->view();
            listView->setFrame(containerView ? containerView->bounds() : view()->bounds());
            listView->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
            (containerView ? containerView : view())->addSubview(listView);
            filterMessagesVC->didMoveToParentViewController(this);
        }
    }
    if (allMessagesVC) allMessagesVC->view()->setHidden(true);
}

void RHInboxContainerViewController::inboxTapped() {
    RHAnalyticsUtil::event("ClickMurmo");
    auto home = murmoRootVC();
    if (!home) return;
    if (auto* nav = navigationController()) nav->pushViewController(home, true);
}

std::shared_ptr<ViewController> RHInboxContainerViewController::murmoRootVC() const {
    auto app = MQEngine::sharedInstance().app();
    if (!app || !app->shouldShowUI()) return nullptr;
    return app->conversationsHomeViewController();
}

}  // namespace rh
