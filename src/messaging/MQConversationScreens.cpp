#include "messaging/MQConversationScreens.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "lists/NQCompoundFetchedResultsController.h"
#include "messaging/MQAppBase.h"
#include "messaging/MQEngine.h"
#include "messaging/MQMessagesViewController.h"
#include "messaging/MQModel.h"
#include "messaging/MQUserViewModel.h"
#include "platform/base/Log.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace mq_conversation_screens {

const Color kAvatarBorder = Color::rgb255(238, 238, 238);
constexpr double kTitleWidth = 220;
constexpr double kTitleHeight = 44;
constexpr double kTitleSpacing = 5;
constexpr double kTitleImageSide = 20;
constexpr double kTitleLabelHeight = 24;

std::optional<std::string> urlText(const std::optional<Url>& url) {
    if (!url) return std::nullopt;
    return url->toString();
}

std::shared_ptr<MQConversationModel> sharedModelOf(const NQObject& object) {
    if (auto model = object.value().ifReference<MQConversationModel>()) return model;
    auto conversation = MQConversationsFetchedResultsController::conversationOf(object);
    return conversation ? MQConversationModel::instanceWithObject(conversation) : nullptr;
}

// The row object wrapped as the shared conversation model, as a cell's object.
NQObject modelObject(const NQObject& row) {
    auto model = sharedModelOf(row);
    return model ? NQObject(Value::reference(model)) : row;
}

// Through the conversation's own avatar value, which follows its peer's: a peer whose record
// arrives after the row was drawn (a look-up's answer) still gets its picture shown.
void bindAvatar(Subscription& binding, ImageView& view, const std::shared_ptr<MQConversationModel>& model) {
    binding.reset();
    auto placeholder = imageNamed("profile_photo_placeholder");
    if (!model) {
        loadImageWithImageURLString(view, std::nullopt, placeholder, nullptr);
        return;
    }
    ImageView* target = &view;
    binding = model->avatarURL().value().subscribe([target, placeholder](const std::optional<Url>& url) {
        loadImageWithImageURLString(*target, urlText(url), placeholder, nullptr);
    });
}

// Zero layout margins (setting them lays the view out again, so only when they differ).
void zeroMargins(View& view) {
    const EdgeInsets zero{0, 0, 0, 0};
    if (!(view.layoutMargins() == zero)) view.setLayoutMargins(zero);
}

std::shared_ptr<MQAppBase> host() { return MQEngine::sharedInstance().app(); }

// A lone label of the home's title: the text's width, at most what the row leaves.
double labelWidthFor(const Label& label, double available) {
    const double width = std::ceil(TextMeasurer::shared().widthOfString(label.text(), label.font()));
    return std::min(width, std::max(0.0, available));
}

// The home's title row: spacer, picture, label, spacer; equal spacers, 5 between neighbours, all
// centred vertically; the spinner lies over the picture, leading edges together.
class HomeTitleView final : public View {
public:
    HomeTitleView(std::shared_ptr<ImageView> image, std::shared_ptr<Label> label,
                  std::shared_ptr<ActivityIndicatorView> indicator)
        : View(Rect(0, 0, kTitleWidth, kTitleHeight)),
          image_(std::move(image)),
          label_(std::move(label)),
          indicator_(std::move(indicator)),
          left_(std::make_shared<View>()),
          right_(std::make_shared<View>()) {
        for (const auto& v : std::initializer_list<std::shared_ptr<View>>{left_, image_, label_, right_, indicator_})
            addSubview(v);
    }
    void layoutSubviews() override {
        View::layoutSubviews();
        const double w = bounds().width(), midY = bounds().height() / 2;
        const double labelWidth = labelWidthFor(*label_, w - kTitleImageSide - 3 * kTitleSpacing);
        const double spacer = std::max(0.0, (w - kTitleImageSide - labelWidth - 3 * kTitleSpacing) / 2);
        double x = 0;
        left_->setFrame(Rect(x, midY, spacer, 0));
        x += spacer + kTitleSpacing;
        image_->setFrame(Rect(x, midY - kTitleImageSide / 2, kTitleImageSide, kTitleImageSide));
        indicator_->setFrame(Rect(x, midY - kTitleImageSide / 2, kTitleImageSide, kTitleImageSide));
        x += kTitleImageSide + kTitleSpacing;
        label_->setFrame(Rect(x, midY - kTitleLabelHeight / 2, labelWidth, kTitleLabelHeight));
        x += labelWidth + kTitleSpacing;
        right_->setFrame(Rect(x, midY, spacer, 0));
    }

private:
    std::shared_ptr<ImageView> image_;
    std::shared_ptr<Label> label_;
    std::shared_ptr<ActivityIndicatorView> indicator_;
    std::shared_ptr<View> left_, right_;
};

void openChat(ViewController& from, const NQObject& row) {
    auto conversation = MQConversationsFetchedResultsController::conversationOf(row);
    if (!conversation) {
        if (auto model = row.value().ifReference<MQConversationModel>()) conversation = model->object();
    }
    if (!conversation) return;
    auto chat = MQMessagesViewController::messagesViewController();
    chat->setConversationModel(MQConversationModel::initWithObject(conversation));
    if (auto* nav = from.navigationController()) nav->pushViewController(chat, true);
}

void deleteRow(NQBaseFetchedResultsController* list, const NQObject& row) {
    if (auto model = sharedModelOf(row)) model->deleteConversation();
    if (list) list->refreshWithCompletion({});
}

}  // namespace mq_conversation_screens

namespace mcs = mq_conversation_screens;

std::string mqBadgeCountText(int64_t count) { return count < 99 ? std::to_string(count) : std::string("99"); }

std::shared_ptr<ViewController> mqBlankScreen(Color background) {
    auto screen = std::make_shared<ViewController>();
    screen->setViewBuilder([background](ViewController&) {
        auto view = std::make_shared<View>(Screen::mainBounds());
        view->setBackgroundColor(background);
        return view;
    });
    return screen;
}

// --- conversation row

MQConversationTableViewCell::MQConversationTableViewCell(Style style, const std::string& reuseIdentifier)
    : NQTableViewCell(style, reuseIdentifier),
      avatarImageView(std::make_shared<ImageView>()),
      chatTitle(std::make_shared<Label>()),
      chatDesc(std::make_shared<Label>()),
      chatTime(std::make_shared<Label>()),
      avatarImageContainerView(std::make_shared<View>(Rect(10, 10, 50, 50))) {
    setFrame(Rect(0, 0, 320, 70));
    avatarImageContainerView->addSubview(avatarImageView);
    avatarImageView->setContentMode(ContentMode::ScaleAspectFill);
    chatTitle->setFont(AppFont::appFontDemiBoldWithSize(15));
    chatTitle->setTextColor(Color::hex(0x333333));
    chatDesc->setFont(AppFont::appFontRegularWithSize(13));
    chatDesc->setTextColor(Color::hex(0x9b9b9b));
    // One line of the last message: a longer one ends in "…".
    chatDesc->setAccessibilityIdentifier("conversation.preview");
    chatTime->setFont(AppFont::appFontRegularWithSize(11));
    chatTime->setTextColor(Color::hex(0x9b9b9b));
    chatTime->setTextAlignment(TextAlignment::Right);
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{avatarImageContainerView, chatTitle, chatDesc,
                                                                       chatTime})
        contentView().addSubview(v);
}

void MQConversationTableViewCell::registerNib() {
    if (Storyboard::hasNib(kNibName)) return;
    Storyboard::registerNib(kNibName, [] { return std::make_shared<MQConversationTableViewCell>(); });
}

void MQConversationTableViewCell::layoutSubviews() {
    NQTableViewCell::layoutSubviews();
    const double w = contentView().bounds().width(), h = contentView().bounds().height();
    avatarImageContainerView->setFrame(Rect(10, (h - 50) / 2, 50, 50));
    avatarImageView->setFrame(Rect(0, 0, 50, 50));
    const double x = 70, timeWidth = 80;
    chatTime->setFrame(Rect(w - timeWidth - 10, h / 2 - 22, timeWidth, 20));
    chatTitle->setFrame(Rect(x, h / 2 - 22, std::max(0.0, w - x - timeWidth - 20), 22));
    chatDesc->setFrame(Rect(x, h / 2 + 2, std::max(0.0, w - x - 10), 20));
}

void MQConversationTableViewCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    NQTableViewCell::configureWithIndexPath(indexPath, object);
    bindings_.clear();
    model_ = object.value().ifReference<MQConversationModel>();
    avatarImageView->layer().setCornerRadius(6);
    avatarImageView->setClipsToBounds(true);
    avatarImageView->layer().setBorderWidth(0.5);
    avatarImageView->layer().setBorderColor(mcs::kAvatarBorder);
    if (!model_) {
        chatTitle->setText("");
        chatDesc->setText("");
        chatTime->setText("");
        showUnread("");
        loadImageWithImageURLString(*avatarImageView, std::nullopt, imageNamed("profile_photo_placeholder"), nullptr);
        return;
    }
    auto bindText = [this](const Observable<std::string>& value, const std::shared_ptr<Label>& label) {
        Label* target = label.get();
        bindings_.push_back(value.value().subscribe([target](const std::string& text) { target->setText(text); }));
    };
    bindText(model_->lastMessageTimeDisplayString(), chatTime);
    bindText(model_->displayName(), chatTitle);
    bindText(model_->lastMessagePreviewText(), chatDesc);
    bindings_.push_back(
        model_->unreadCountText().value().subscribe([this](const std::string& text) { showUnread(text); }));
    bindings_.emplace_back();
    mcs::bindAvatar(bindings_.back(), *avatarImageView, model_);
}

void MQConversationTableViewCell::showUnread(const std::string& text) {
    if (!badgeLabel) {
        if (text.empty()) return;
        badgeLabel = MQBadgeView::initWithParentView(*avatarImageContainerView, BadgeAlignmentTopRight);
        badgeLabel->setBadgeBackgroundImage(imageNamed("badge_background_small"));
    }
    if (text.empty()) {
        badgeLabel->setHidden(true);
        return;
    }
    int64_t count = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
    const bool number = error == std::errc() && end == text.data() + text.size();
    badgeLabel->setBadgeText(number && count >= 99 ? std::string("99") : text);
    badgeLabel->setHidden(false);
}

void MQConversationTableViewCell::prepareForReuse() {
    NQTableViewCell::prepareForReuse();
    bindings_.clear();
    model_.reset();
    chatTitle->setText("");
    chatDesc->setText("");
    chatTime->setText("");
    if (badgeLabel) badgeLabel->setHidden(true);
    avatarImageView->setImage(imageNamed("profile_photo_placeholder"));
}

// --- strangers' summary row

MQConversationsSummaryTableViewCell::MQConversationsSummaryTableViewCell(Style style, const std::string& reuseIdentifier)
    : NQTableViewCell(style, reuseIdentifier),
      avatarImageView(std::make_shared<ImageView>(Rect(0, 0, 40, 40))),
      chatTitle(std::make_shared<Label>()),
      avatarImageContainerView(std::make_shared<View>(Rect(0, 5, 40, 40))) {
    setFrame(Rect(0, 0, 320, 50));
    avatarImageContainerView->addSubview(avatarImageView);
    avatarImageView->setContentMode(ContentMode::ScaleAspectFill);
    chatTitle->setFont(AppFont::appFontMediumWithSize(14));
    chatTitle->setTextColor(Color::hex(0x4a4a4a));
    contentView().addSubview(avatarImageContainerView);
    contentView().addSubview(chatTitle);
}

const std::shared_ptr<MQUnreadCountViewModel>& MQConversationsSummaryTableViewCell::unreadVM() {
    if (!unreadVM_) unreadVM_ = MQUnreadCountViewModel::create();
    return unreadVM_;
}

void MQConversationsSummaryTableViewCell::layoutSubviews() {
    NQTableViewCell::layoutSubviews();
    const double w = contentView().bounds().width(), midY = contentView().bounds().height() / 2;
    const double a = avatarImageContainerView->bounds().width(), ah = avatarImageContainerView->bounds().height();
    const double t = mcs::labelWidthFor(*chatTitle, w - a - 3 * 8 - 15);
    // left = right + 15; left + 8 + a + 8 + t + 8 + right = w.
    const double right = std::max(0.0, (w - 3 * 8 - a - t - 15) / 2);
    const double left = right + 15;
    double x = 0;
    if (leftSpacer_) leftSpacer_->setFrame(Rect(x, midY, left, 0));
    x += left + 8;
    avatarImageContainerView->setFrame(Rect(x, midY - ah / 2, a, ah));
    x += a + 8;
    chatTitle->setFrame(Rect(x, midY - 12, t, 24));
    x += t + 8;
    if (rightSpacer_) rightSpacer_->setFrame(Rect(x, midY, right, 0));
}

void MQConversationsSummaryTableViewCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    NQTableViewCell::configureWithIndexPath(indexPath, object);
    model_ = object.value().ifReference<MQConversationModel>();
    chatTitle->setText(mqLocalized("with people you don't know"));
    if (!leftSpacer_) {
        leftSpacer_ = std::make_shared<View>();
        rightSpacer_ = std::make_shared<View>();
        contentView().addSubview(leftSpacer_);
        contentView().addSubview(rightSpacer_);
    }
    unreadBinding_ = unreadVM()->strangerUnreadCount().value().subscribe([this](int64_t count) { showUnread(count); });
    const double side = avatarImageView->bounds().width();
    avatarImageView->layer().setCornerRadius(side / 2);
    avatarImageView->setClipsToBounds(true);
    avatarImageView->layer().setBorderWidth(0.5);
    avatarImageView->layer().setBorderColor(mcs::kAvatarBorder);
    mcs::bindAvatar(avatarBinding_, *avatarImageView, model_);
    setNeedsLayout();
}

void MQConversationsSummaryTableViewCell::showUnread(int64_t count) {
    if (!badgeLabel) {
        badgeLabel = MQBadgeView::initWithParentView(*avatarImageContainerView, BadgeAlignmentTopRight);
        badgeLabel->setTinyMode(true);
        badgeLabel->setBadgeBackgroundImage(imageNamed("badge_background_small"));
        badgeLabel->badgePositionAdjustment = Point(-1, 3);
    }
    if (count < 1) {
        badgeLabel->setHidden(true);
        return;
    }
    badgeLabel->setBadgeText(mqBadgeCountText(count));
    badgeLabel->setHidden(false);
}

void MQConversationsSummaryTableViewCell::prepareForReuse() {
    NQTableViewCell::prepareForReuse();
    avatarBinding_.reset();
    unreadBinding_.reset();
    model_.reset();
    avatarImageView->setImage(imageNamed("profile_photo_placeholder"));
}

// --- status screens

MQStatusScreenHolder::~MQStatusScreenHolder() {
    if (statusPlaceHolderVC_ && statusPlaceHolderVC_->isViewLoaded()) statusPlaceHolderVC_->view()->removeFromSuperview();
}

void MQStatusScreenHolder::applyStatusScreen(ViewController& screen, const std::string& status) {
    std::shared_ptr<ViewController> next;
    if (status == MQReachabilityStatusKicked) {
        auto app = mcs::host();
        next = app ? app->forcedLogoutViewController() : nullptr;
        if (!next) next = mqBlankScreen();
    } else if (status == MQReachabilityStatusRetryConnectFailed && screen.isViewLoaded() && screen.view()->window()) {
        mqShowConnectionFailedAlert();
    }
    if (statusPlaceHolderVC_ && statusPlaceHolderVC_->isViewLoaded()) statusPlaceHolderVC_->view()->removeFromSuperview();
    statusPlaceHolderVC_ = std::move(next);
    if (statusPlaceHolderVC_) {
        screen.view()->addSubview(statusPlaceHolderVC_->view());
        coverWithStatusScreen(screen);
    }
}

void MQStatusScreenHolder::coverWithStatusScreen(ViewController& screen) {
    if (!statusPlaceHolderVC_ || !statusPlaceHolderVC_->isViewLoaded()) return;
    auto& cover = *statusPlaceHolderVC_->view();
    if (auto* list = dynamic_cast<ListView*>(screen.view().get()); list && cover.superview() == list)
        coverListViewBounds(cover, *list);
}

void MQStatusScreenHolder::orderStatusScreen(ViewController& screen, const std::string& status) {
    const bool connected = status == MQReachabilityStatusConnected;
    View& host = *screen.view();
    if (statusPlaceHolderVC_ && statusPlaceHolderVC_->isViewLoaded()) {
        View* cover = statusPlaceHolderVC_->view().get();
        if (cover->superview() == &host) {
            if (connected)
                host.sendSubviewToBack(cover);
            else
                host.bringSubviewToFront(cover);
        }
    }
    if (auto* scroll = dynamic_cast<ScrollView*>(&host)) scroll->setScrollEnabled(connected);
}

// --- creating a chat

std::shared_ptr<MQMessagesViewController> mqCreateNewConversationWithUser(NavigationController* nav,
                                                                          const MQUser& user, bool pushToRoot) {
    if (pushToRoot && nav) {
        if (auto* top = dynamic_cast<MQMessagesViewController*>(nav->topViewController())) {
            const auto& model = top->conversationModel();
            if (const auto chatter = user.murmoUsername(); model && chatter && model->identifier() == *chatter)
                return std::static_pointer_cast<MQMessagesViewController>(top->shared());
        }
    }
    auto conversation = MQConversationModel::startConversationWithUser(user);
    if (!conversation) return nullptr;
    auto chat = MQMessagesViewController::messagesViewController();
    chat->setConversationModel(std::move(conversation));
    if (pushToRoot && nav) {
        std::weak_ptr<ViewController> weakNav = nav->shared();
        AnimationTransaction::begin();
        AnimationTransaction::setCompletionBlock([weakNav, chat] {
            if (auto n = std::dynamic_pointer_cast<NavigationController>(weakNav.lock())) n->pushViewController(chat, true);
        });
        nav->popToRootViewControllerAnimated(true);
        AnimationTransaction::commit();
    }
    return chat;
}

// --- list of one filter

MQConversationsTableViewController::MQConversationsTableViewController() = default;

void MQConversationsTableViewController::viewDidLoad() {
    setFetchedResultsController(MQConversationsFetchedResultsController::initWithFilter(filter == 0 ? 3 : filter));
    // The cells before the base screen's first refresh, which fills the list at once.
    MQConversationTableViewCell::registerNib();
    tableView()->registerNib(MQConversationTableViewCell::kNibName, "cell");
    NQFetchedResultsTableViewController::viewDidLoad();
    tableView()->setBackgroundColor(Color::white());
    // The list fills itself at once: its first refresh ended before the placeholder was made.
    if (!firstTimeLoad()) updatePlaceholderView();
    auto& item = navigationItem();
    if (auto back = item.leftBarButtonItem()) {
        auto space = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::FixedSpace);
        space->width = -15;
        item.setLeftBarButtonItems({space, back});
    }
    statusViewModel_ = MQStatusViewModel::create();
    std::weak_ptr<MQConversationsTableViewController> weak =
        std::static_pointer_cast<MQConversationsTableViewController>(shared());
    if (filter == MQConversationFilterAll) {
        titleBinding_ = statusViewModel_->title().value().subscribe([weak](const std::string& title) {
            if (auto self = weak.lock()) self->setTitle(title);
        });
        rvm_ = MQReachabilityViewModel::create();
        statusBinding_ = rvm_->status().value().subscribe([weak](const std::string& status) {
            if (auto self = weak.lock()) self->applyStatusScreen(*self, status);
        });
    }
    if (filter == MQConversationFilterStrangers) {
        if (auto header = tableView()->tableHeaderView()) {
            const Rect frame = header->frame();
            auto line = std::make_shared<View>(Rect(0, frame.height() - 1, frame.width(), 1));
            line->setBackgroundColor(Color::white(224.0 / 255, 1));
            line->setAccessibilityIdentifier("headerHairline");
            header->addSubview(line);
        }
    } else {
        tableView()->setTableHeaderView(nullptr);
    }
}

void MQConversationsTableViewController::viewDidLayoutSubviews() {
    NQFetchedResultsTableViewController::viewDidLayoutSubviews();
    mcs::zeroMargins(*tableView());
    coverWithStatusScreen(*this);
}

std::shared_ptr<TableViewCell> MQConversationsTableViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                                 IndexPath indexPath) {
    if (auto* row = dynamic_cast<NQTableViewCell*>(cell.get()); row && fetchedResultsController())
        row->configureWithIndexPath(indexPath, mcs::modelObject(fetchedResultsController()->objectAtIndexPath(indexPath)));
    return cell;
}

void MQConversationsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    if (!fetchedResultsController()) return;
    mcs::openChat(*this, fetchedResultsController()->objectAtIndexPath(path));
}

void MQConversationsTableViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView&,
                                                                                       TableViewCellEditingStyle style,
                                                                                       IndexPath path) {
    if (style != TableViewCellEditingStyle::Delete || !fetchedResultsController()) return;
    mcs::deleteRow(fetchedResultsController().get(), fetchedResultsController()->objectAtIndexPath(path));
}

void MQConversationsTableViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell& cell,
                                                                                   IndexPath) {
    mcs::zeroMargins(cell);
}

std::shared_ptr<ViewController> MQConversationsTableViewController::defaultPlaceHolderVC() {
    if (filter == MQConversationFilterStrangers) return mqBlankScreen(Color::clear());
    auto app = mcs::host();
    auto screen = app ? app->emptyConversationsPlaceholderViewController() : nullptr;
    return screen ? screen : mqBlankScreen();
}

std::shared_ptr<MQMessagesViewController> MQConversationsTableViewController::createNewConversationWithUser(
    const MQUser& user, bool pushToRoot) {
    return mqCreateNewConversationWithUser(navigationController(), user, pushToRoot);
}

// --- the home

MQConversationHomeViewController::MQConversationHomeViewController() = default;

MQConversationHomeViewController::~MQConversationHomeViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
}

void MQConversationHomeViewController::viewDidLoad() {
    setFetchedResultsController(NQCompoundFetchedResultsController::initWithFetchedResultsControllers(
        {MQStrangerConversationsSummaryFetchedResultsController::init(),
         MQConversationsFetchedResultsController::initWithFilter(MQConversationFilterFriends)}));
    // The cells before the base screen's first refresh. The "summary" prototype comes with the
    // scene; a home made in code gets the same cell.
    MQConversationTableViewCell::registerNib();
    tableView()->registerNib(MQConversationTableViewCell::kNibName, "cell");
    if (!tableView()->dequeueReusableCellWithIdentifier("summary"))
        tableView()->registerClass<MQConversationsSummaryTableViewCell>("summary");
    NQFetchedResultsTableViewController::viewDidLoad();
    tableView()->setBackgroundColor(Color::white());

    std::weak_ptr<MQConversationHomeViewController> weak =
        std::static_pointer_cast<MQConversationHomeViewController>(shared());
    auto space = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::FixedSpace);
    space->width = -15;
    auto backItem = BarButtonItem::withImage(imageNamed("navbar_back"), BarButtonItem::Style::Plain,
                                             [weak](BarButtonItem&) {
                                                 if (auto self = weak.lock()) self->back();
                                             });
    backItem->view()->setAccessibilityIdentifier("navbar_back");
    navigationItem().setLeftBarButtonItems({space, backItem});

    titleImage_ = std::make_shared<ImageView>(imageNamed("direct_inbox"));
    titleImage_->setContentMode(ContentMode::ScaleAspectFit);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(AppFont::appFontDemiBoldWithSize(18));
    titleLabel_->setTextAlignment(TextAlignment::Left);
    titleLabel_->setTextColor(Color::white());
    titleLabel_->setText(mqLocalized("murmo"));
    titleIndicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::White);
    auto titleView = std::make_shared<mcs::HomeTitleView>(titleImage_, titleLabel_, titleIndicator_);
    navigationItem().setTitleView(titleView);

    statusViewModel_ = MQStatusViewModel::create();
    titleBinding_ = statusViewModel_->title().value().subscribe([weak, titleView](const std::string& title) {
        auto self = weak.lock();
        if (!self) return;
        self->titleLabel_->setText(title);
        titleView->setNeedsLayout();
    });
    rvm_ = MQReachabilityViewModel::create();
    statusBinding_ = rvm_->status().value().subscribe([weak](const std::string& status) {
        if (auto self = weak.lock()) self->applyStatus(status);
    });
    privateSettingVM_ = MQPrivateSettingViewModel::create();
    settingBinding_ = privateSettingVM_->allowStrangerChat().value().subscribe([weak](bool) {
        auto self = weak.lock();
        if (self && self->fetchedResultsController()) self->fetchedResultsController()->refreshWithCompletion({});
    });
    NotificationCenter::defaultCenter().addObserver(this, std::string(kApplicationWillResignActiveNotification),
                                                    [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->reconnectIfNeeded();
                                                    });
}

void MQConversationHomeViewController::applyStatus(const std::string& status) {
    applyStatusScreen(*this, status);
    if (auto right = navigationItem().rightBarButtonItem()) right->setEnabled(status == MQReachabilityStatusConnected);
    const bool connecting = status == MQReachabilityStatusConnecting;
    if (connecting) {
        titleIndicator_->setHidden(false);
        titleIndicator_->startAnimating();
    } else {
        titleIndicator_->stopAnimating();
        titleIndicator_->setHidden(true);
    }
    titleImage_->setHidden(connecting);
}

void MQConversationHomeViewController::viewWillAppear(bool animated) {
    NQFetchedResultsTableViewController::viewWillAppear(animated);
    // The right button may come after the load (the scene's item): it follows the status too.
    if (auto right = navigationItem().rightBarButtonItem(); right && rvm_)
        right->setEnabled(rvm_->status().get() == MQReachabilityStatusConnected);
    reconnectIfNeeded();
}

void MQConversationHomeViewController::reconnectIfNeeded() {
    if (!rvm_) return;
    const std::string& status = rvm_->status().get();
    if (status == MQReachabilityStatusConnected || status == MQReachabilityStatusKicked) return;
    MQEngine::sharedInstance().reloginWithCompletion([](const Value&, const std::optional<Error>&) {});
}

void MQConversationHomeViewController::viewDidLayoutSubviews() {
    NQFetchedResultsTableViewController::viewDidLayoutSubviews();
    mcs::zeroMargins(*tableView());
    coverWithStatusScreen(*this);
}

void MQConversationHomeViewController::controllerDidChangeContent(NQBaseFetchedResultsController& controller) {
    NQFetchedResultsTableViewController::controllerDidChangeContent(controller);
    if (rvm_) orderStatusScreen(*this, rvm_->status().get());
}

void MQConversationHomeViewController::controllerRequestReload(NQBaseFetchedResultsController& controller) {
    NQFetchedResultsTableViewController::controllerRequestReload(controller);
}

std::optional<std::string> MQConversationHomeViewController::cellIdentifierForIndexPath(IndexPath indexPath) {
    return std::string(indexPath.section == 0 ? "summary" : "cell");
}

std::shared_ptr<TableViewCell> MQConversationHomeViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                               IndexPath indexPath) {
    if (auto* row = dynamic_cast<NQTableViewCell*>(cell.get()); row && fetchedResultsController())
        row->configureWithIndexPath(indexPath, mcs::modelObject(fetchedResultsController()->objectAtIndexPath(indexPath)));
    return cell;
}

void MQConversationHomeViewController::tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell& cell,
                                                                                 IndexPath path) {
    if (path.section == 0) cell.setBackgroundColor(Color::rgb255(238, 238, 238));
    mcs::zeroMargins(cell);
}

void MQConversationHomeViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, true);
    if (path.section == 0) {
        auto app = mcs::host();
        auto list = app ? app->conversationsTableViewControllerWithFilter(MQConversationFilterStrangers) : nullptr;
        if (!list) return;
        list->setTitle(mqLocalized("people you don't know"));
        if (auto* nav = navigationController()) nav->pushViewController(list, true);
        return;
    }
    if (!fetchedResultsController()) return;
    mcs::openChat(*this, fetchedResultsController()->objectAtIndexPath(path));
}

void MQConversationHomeViewController::tableViewCommitEditingStyleForRowAtIndexPath(TableView&,
                                                                                     TableViewCellEditingStyle style,
                                                                                     IndexPath path) {
    if (style != TableViewCellEditingStyle::Delete || !fetchedResultsController()) return;
    mcs::deleteRow(fetchedResultsController().get(), fetchedResultsController()->objectAtIndexPath(path));
}

std::shared_ptr<ViewController> MQConversationHomeViewController::defaultPlaceHolderVC() {
    auto app = mcs::host();
    auto screen = app ? app->emptyConversationsPlaceholderViewController() : nullptr;
    return screen ? screen : mqBlankScreen();
}

void MQConversationHomeViewController::addConversation() {
    if (auto app = mcs::host()) app->showPickPeopleViewController();
}

void MQConversationHomeViewController::back() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

std::shared_ptr<MQMessagesViewController> MQConversationHomeViewController::createNewConversationWithUser(
    const MQUser& user, bool pushToRoot) {
    return mqCreateNewConversationWithUser(navigationController(), user, pushToRoot);
}

}  // namespace rh
