#include "sharing/RHMenuViewController.h"

#include <string>
#include <utility>

#include "common/NotificationCenterAddition.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"
#include "sharing/RHMenuButton.h"
#include "sharing/RHShareIdeaUIHelper.h"
#include "shell/RHHomeViewController.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHRateThisAppUIHelper.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace menu_detail {

constexpr double kRowHeight = 50;
constexpr double kRowWidth = 220;
constexpr double kTopOfRows = 140;

std::shared_ptr<Button> menuRow(const char* id, const std::string& title, Rect frame) {
    auto button = Button::buttonWithType(Button::Type::Custom);
    button->setAccessibilityIdentifier(id);
    button->setTitle(Bundle::main().localizedString(title), ControlStates::Normal);
    button->setTitleColor(Color::white(), ControlStates::Normal);
    button->setTitleColor(AppColor::appTintColor(), ControlStates::Highlighted);
    button->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(20));
    button->setFrame(frame);
    return button;
}

}  // namespace menu_detail

RHMenuViewController::~RHMenuViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

RHHomeViewController* RHMenuViewController::home() const {
    return dynamic_cast<RHHomeViewController*>(parentViewController());
}

void RHMenuViewController::buildViews() {
    using menu_detail::kRowHeight;
    using menu_detail::kRowWidth;
    using menu_detail::menuRow;
    const Rect bounds = view()->bounds();
    view()->setBackgroundColor(Color::clear());
    view()->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    std::weak_ptr<RHMenuViewController> weak = std::static_pointer_cast<RHMenuViewController>(shared_from_this());
    auto act = [weak](void (RHMenuViewController::*method)()) {
        return [weak, method](Control&) {
            if (auto self = weak.lock()) ((*self).*method)();
        };
    };

    // The background closes the menu.
    bgButton_ = Button::buttonWithType(Button::Type::Custom);
    bgButton_->setAccessibilityIdentifier("menu.background");
    bgButton_->setFrame(bounds);
    bgButton_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    bgButton_->addAction("returnTapped:", act(&RHMenuViewController::returnTapped), ControlEvent::TouchUpInside);
    view()->addSubview(bgButton_);

    auto close = Button::buttonWithType(Button::Type::Custom);
    close->setAccessibilityIdentifier("menu.return");
    close->setImage(imageNamed("close"), ControlStates::Normal);
    // Where the home's menu button is: below the status and navigation bars.
    close->setFrame(Rect(8, 72, 44, 44));
    close->setBackgroundColor(Color::rgb255(34, 34, 34));
    close->layer().setCornerRadius(22);
    close->addAction("returnTapped:", act(&RHMenuViewController::returnTapped), ControlEvent::TouchUpInside);
    view()->addSubview(close);

    const double x = (bounds.width() - kRowWidth) / 2;
    double y = menu_detail::kTopOfRows;
    auto row = [&](const char* id, const char* title, void (RHMenuViewController::*method)(), const char* action) {
        auto button = menuRow(id, title, Rect(x, y, kRowWidth, kRowHeight));
        button->addAction(action, act(method), ControlEvent::TouchUpInside);
        view()->addSubview(button);
        y += kRowHeight;
        return button;
    };
    homeButton_ = row("menu.home", "Home", &RHMenuViewController::homeTapped, "homeTapped:");
    homeLine_ = std::make_shared<View>(Rect(x + 40, y - 1, kRowWidth - 80, 1));
    homeLine_->setBackgroundColor(Color::white(1, 0.3));
    view()->addSubview(homeLine_);
    profileButton_ = row("menu.profile", "Profile", &RHMenuViewController::profileTapped, "profileTapped:");
    notificationButton_ = row("menu.notifications", "Notifications", &RHMenuViewController::notificationTapped,
                              "notificationTapped:");
    feedsNumberLabel_ = std::make_shared<Label>(Rect(x + kRowWidth - 34, y - kRowHeight + 13, 34, 24));
    feedsNumberLabel_->setAccessibilityIdentifier("menu.count");
    feedsNumberLabel_->setTextAlignment(TextAlignment::Center);
    feedsNumberLabel_->setTextColor(AppColor::appTintColor());
    feedsNumberLabel_->setFont(AppFont::appFontDemiBoldWithSize(15));
    view()->addSubview(feedsNumberLabel_);
    MButton_ = row("menu.explore", "Explore", &RHMenuViewController::exploreTapped, "exploreTapped:");
    findFriendsButton_ = row("menu.findFriends", "Find Friends", &RHMenuViewController::findFriendsTapped,
                             "findFriendsTapped:");
    row("menu.rate", "Rate Us", &RHMenuViewController::rateTapped, "rateTapped:");
    row("menu.feedback", "Feedback", &RHMenuViewController::shareTapped, "shareTapped:");

    versionLabel_ = std::make_shared<Label>(Rect(0, bounds.height() - 44, bounds.width(), 24));
    versionLabel_->setAccessibilityIdentifier("menu.version");
    versionLabel_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleTopMargin);
    versionLabel_->setTextAlignment(TextAlignment::Center);
    versionLabel_->setTextColor(Color::white(1, 0.6));
    versionLabel_->setFont(AppFont::appFontRegularWithSize(13));
    view()->addSubview(versionLabel_);
}

void RHMenuViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    buildViews();
    std::string version = Bundle::main().localizedString("v %@");
    if (size_t at = version.find("%@"); at != std::string::npos) version.replace(at, 2, appVersion());
    versionLabel_->setText(version);

    notificationCountVM_ = RHNotificationCountModel::create();
    std::weak_ptr<RHMenuViewController> weak = std::static_pointer_cast<RHMenuViewController>(shared_from_this());
    auto deliver = [weak](int64_t count) {
        if (auto self = weak.lock()) self->setBadgeNumber(count);
    };
    if (notificationCountVM_)
        countSubscription_ = notificationCountVM_->unreadNotificationCount().value().subscribe([deliver](const int64_t& count) {
            if (isMainThread()) deliver(count);
            else RunLoop::main().post([deliver, count] { deliver(count); });
        });
    NotificationCenterAddition::registerNewNotifactionNumberNotificationWithSelector(
        &RHMenuViewController::getBadgeNumberNotification, this);
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationDidEnterBackgroundNotification),
                                                    [weak](const Notification&) {
                                                        auto self = weak.lock();
                                                        if (!self) return;
                                                        if (auto* home = self->home()) home->hideMenu(false, false);
                                                    });
}

void RHMenuViewController::setBadgeNumber(int64_t number) {
    RH_DCHECK_MAIN_THREAD();
    if (!feedsNumberLabel_) return;
    feedsNumberLabel_->setText(number != 0 ? std::to_string(number) : std::string());
}

void RHMenuViewController::getBadgeNumberNotification(const Notification& notification) {
    setBadgeNumber(badgeNumberOf(notification));
}

void RHMenuViewController::homeTapped() {
    if (auto* h = home()) h->backToHome();
}
void RHMenuViewController::profileTapped() {
    if (auto* h = home()) h->openMenu(1);
}
void RHMenuViewController::notificationTapped() {
    if (auto* h = home()) h->openMenu(2);
}
void RHMenuViewController::exploreTapped() {
    if (auto* h = home()) h->openMenu(3);
}
void RHMenuViewController::findFriendsTapped() {
    if (auto* h = home()) h->openMenu(5);
}
void RHMenuViewController::returnTapped() {
    if (auto* h = home()) h->hideMenu();
}

void RHMenuViewController::rateTapped() {
    if (auto* h = home()) h->hideMenu();
    RHRateThisAppUIHelper::presentUI();
}

void RHMenuViewController::shareTapped() {
    auto* h = home();
    if (!h) return;
    h->hideMenu();
    std::weak_ptr<ViewController> weakHome = h->shared();
    RHShareIdeaUIHelper::sharedInstance()->presentUIFrom(*h, [weakHome] {
        if (auto presenter = weakHome.lock()) presenter->dismissViewControllerAnimated(true);
    });
}

}  // namespace rh
