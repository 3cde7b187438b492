/*
 * Builds a chat screen in two layers. The base class sets the look, the input bar, the tap that
 * ends editing and the photo viewer. The derived class turns a conversation's view models into
 * chat rows. Row values are cached by message identifier, and a change in a message drops its
 * value and queues a reload that asks for the row again. New messages, the connection status and
 * the has-more flag arrive through subscriptions made in viewDidLoad, so the conversation must be
 * set before the view loads. Callbacks hold the screen weakly and do nothing once it is gone.
 */
#include "messaging/MQMessagesViewController.h"

#include <algorithm>
#include <cmath>

#include "messaging/MQAppBase.h"
#include "messaging/MQEngine.h"
#include "messaging/MQMessagesCells.h"
#include "messaging/MQMessagesTimestampFormatter.h"
#include "messaging/MQPhotoMediaItem.h"
#include "messaging/MQTimeText.h"
#include "messaging/MQUserViewModel.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/StackView.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {

const Color kOutgoingBubble = Color::rgb255(232, 248, 245);
const Color kIncomingBubble = Color::rgb255(249, 248, 243);
constexpr double kTopLabelHeight = 26;
constexpr double kSpacing = 5;
constexpr double kSpinnerSide = 20;

// Works byte by byte. The cast matters because std::tolower is undefined for a negative value,
// which a plain char can hold for bytes above 127, as in UTF-8 text.
std::string lowered(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// The clock is read on each call, so the same date can give another text when its row is laid out
// later.
AttributedString mqMessagesTimestampText(Date date) {
    // The shared formatter's look, in lower case as the chat shows it.
    return AttributedString(lowered(mqMessageTimestampText(date, Date::now())),
                            MQMessagesTimestampFormatter::sharedFormatter().dateTextAttributes());
}

// --- Base ---

std::shared_ptr<ChatInputToolbar> MQBaseMessagesViewController::makeInputToolbar() {
    installMessagesChatViewHooks();
    return std::make_shared<MQMessagesInputToolbar>();
}

// Runs after the parent's viewDidLoad, because it reaches into the collection view and the input
// toolbar.
void MQBaseMessagesViewController::setUpUI() {
    const double scale = Screen::mainScale();
    ChatBubbleImageFactory factory = mqBubbleImageFactory();
    outgoingBubbleImageData = factory.outgoingMessagesBubbleImageWithColor(kOutgoingBubble);
    incomingBubbleImageData = factory.incomingMessagesBubbleImageWithColor(kIncomingBubble);
    messageBubbleLeftRightMargin = 40;
    // Dividing by the screen scale fixes the vertical insets in pixels: 20 and 16 pixels are 10
    // and 8 points at scale 2. The side insets of 10 are plain points.
    messageBubbleTextViewTextContainerInsets = {20 / scale, 10, 16 / scale, 10};
    messageBubbleTextViewFrameInsets = {0, 0, 0, 0};
    incomingAvatarViewSize = {20, 20};
    outgoingAvatarViewSize = {20, 20};
    messageBubbleFont = Font("AvenirNext-Regular", 13);
    minimumLineSpacing = 20 / scale;
    // The layout holds a spacing of its own, so it is given the same value as the controller's
    // field: 20 pixels, or 10 points at scale 2.
    collectionView()->collectionViewLayout().minimumLineSpacing = minimumLineSpacing;

    auto content = inputToolbar()->contentView();
    if (content) {
        auto accessory = std::make_shared<Button>();
        if (auto picture = imageNamed("add_picture")) {
            accessory->setImage(picture, ControlStates::Normal);
            accessory->setImage(picture, ControlStates::Highlighted);
        } else {
            // Without the picture the button still needs something to show and to press, so it
            // falls back to a plain plus sign.
            accessory->setTitle("+", ControlStates::Normal);
            accessory->setTitleColor(Color::white(0.45), ControlStates::Normal);
        }
        accessory->setAccessibilityIdentifier("chat.accessory");
        // The button ends up inside this screen's own toolbar, so a strong capture in its action
        // would make a cycle and keep the screen alive.
        std::weak_ptr<MQBaseMessagesViewController> weak =
            std::dynamic_pointer_cast<MQBaseMessagesViewController>(shared_from_this());
        accessory->addAction("accessoryPressed", [weak](Control& c) {
            if (auto s = weak.lock()) s->didPressAccessoryButton(static_cast<Button&>(c));
        }, ControlEvent::TouchUpInside);
        content->setLeftBarButtonItem(accessory);
        content->textView().setPlaceholder(mqLocalized("your message..."));
    }

    std::weak_ptr<MQBaseMessagesViewController> weak =
        std::dynamic_pointer_cast<MQBaseMessagesViewController>(shared_from_this());
    // A fixed space of negative width pulls the button beside it towards the edge of the bar, here
    // by 10 points.
    auto fixedRight = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::FixedSpace);
    fixedRight->width = -10;
    auto profile = BarButtonItem::withImage(imageNamed("person_profile"), BarButtonItem::Style::Plain,
                                            [weak](BarButtonItem&) {
                                                // The profile belongs to the derived screen. The
                                                // cast yields null for a screen that is only of the
                                                // base class, and the press then does nothing.
                                                if (auto s = std::dynamic_pointer_cast<MQMessagesViewController>(weak.lock()))
                                                    s->showProfile();
                                            });
    navigationItem().setRightBarButtonItems({fixedRight, profile});
    auto backItem = BarButtonItem::withImage(imageNamed("navbar_back"), BarButtonItem::Style::Bordered,
                                             [weak](BarButtonItem&) {
                                                 if (auto s = weak.lock()) s->back();
                                             });
    backItem->view()->setAccessibilityIdentifier("navbar_back");
    // Systems before 7 get the back button alone. Later ones get a spacer of -15 in front of it,
    // which moves it closer to the edge.
    if (Device::systemVersionNumber() < 7) {
        navigationItem().setLeftBarButtonItems({backItem});
    } else {
        auto fixedLeft = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::FixedSpace);
        fixedLeft->width = -15;
        navigationItem().setLeftBarButtonItems({fixedLeft, backItem});
    }
}

void MQBaseMessagesViewController::back() {
    if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
}

// Acts only on the recognized state, not on the gesture's other states. A text view marked for
// exclusive touch keeps the keyboard.
void MQBaseMessagesViewController::viewTapped(GestureRecognizer& g) {
    if (g.state() != kGestureRecognized) return;
    auto content = inputToolbar()->contentView();
    if (!content || content->textView().isExclusiveTouch()) return;
    content->textView().resignFirstResponder();
}

void MQBaseMessagesViewController::viewDidLoad() {
    ChatMessagesViewController::viewDidLoad();
    firstLoad_ = true;
    setUpUI();
    viewTap_ = std::make_shared<TapGestureRecognizer>();
    // Touches must still reach the cells below, or the bubble, avatar and menu handling would lose
    // them to this recognizer.
    viewTap_->setCancelsTouchesInView(false);
    viewTap_->setDelegate(std::weak_ptr<GestureRecognizerDelegate>(
        std::dynamic_pointer_cast<GestureRecognizerDelegate>(shared_from_this())));
    std::weak_ptr<MQBaseMessagesViewController> weak =
        std::dynamic_pointer_cast<MQBaseMessagesViewController>(shared_from_this());
    viewTap_->addTarget([weak](GestureRecognizer& g) {
        if (auto s = weak.lock()) s->viewTapped(g);
    });
    collectionView()->addGestureRecognizer(viewTap_);
}

void MQBaseMessagesViewController::viewWillAppear(bool animated) {
    // The flag steers viewDidLayoutSubviews during the transition. The first appearance scrolls to
    // the newest message; a later one, such as the return from the photo viewer, passes false and
    // keeps the reader's place.
    automaticallyScrollsToMostRecentMessage = firstLoad_;
    firstLoad_ = false;
    ChatMessagesViewController::viewWillAppear(animated);
}

void MQBaseMessagesViewController::viewDidAppear(bool animated) {
    ChatMessagesViewController::viewDidAppear(animated);
    // Switched on again once the screen is shown, whatever viewWillAppear chose, so later messages
    // and layout passes scroll to the end.
    automaticallyScrollsToMostRecentMessage = true;
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(false, false);
}

void MQBaseMessagesViewController::viewDidLayoutSubviews() {
    ChatMessagesViewController::viewDidLayoutSubviews();
    // Runs on every layout pass while the flag is true, without animation, so the screen opens
    // already at its end instead of visibly scrolling there.
    if (automaticallyScrollsToMostRecentMessage) scrollToBottomAnimated(false);
}

// Made on first use and then kept, so the options below are set once. The photos are not stored in
// the viewer here: it asks this screen for them through the delegate methods.
std::shared_ptr<MQPhotoBrowser> MQBaseMessagesViewController::photoBrowser() {
    if (!browser_) {
        browser_ = std::make_shared<MQPhotoBrowser>();
        browser_->setRHDelegate(std::dynamic_pointer_cast<RHPhotoBrowserDelegate>(shared_from_this()));
        browser_->displayActionButton = false;
        browser_->displayNavArrows = true;
        browser_->displaySelectionButtons = false;
        browser_->alwaysShowControls = false;
        browser_->zoomPhotosToFill = true;
        browser_->enableGrid = false;
        browser_->startOnGrid = false;
        browser_->setCurrentPhotoIndex(0);
    }
    return browser_;
}

// The navigation controller is wrapped once around the same browser. The reload stands outside the
// creation branch because the photos may have changed since the last presentation.
std::shared_ptr<NavigationController> MQBaseMessagesViewController::photoNavigationController() {
    if (!browserNav_) {
        browserNav_ = NavigationController::withRootViewController(photoBrowser());
        browserNav_->setModalPresentationStyle(ModalPresentationStyle::FullScreen);
        browserNav_->setModalTransitionStyle(ModalTransitionStyle::CrossDissolve);
    }
    photoBrowser()->reloadData();
    return browserNav_;
}

void MQBaseMessagesViewController::showBrowserWithImages(const std::vector<BrowserEntry>& images) {
    // An empty list leaves the earlier photos in place and the viewer still opens. Within a list,
    // null images and empty URLs are skipped, so a null image followed by one URL gives a single
    // photo.
    if (!images.empty()) {
        photos_.clear();
        for (const auto& entry : images) {
            if (const auto* image = std::get_if<ImagePtr>(&entry)) {
                if (*image) photos_.push_back(PhotoBrowserPhoto::photoWithImage(*image));
            } else if (const auto* url = std::get_if<std::string>(&entry)) {
                if (!url->empty()) photos_.push_back(PhotoBrowserPhoto::photoWithURL(*url));
            }
        }
    }
    // The photos must be replaced before this call, because photoNavigationController reloads the
    // viewer from them.
    presentViewController(photoNavigationController(), true);
}

void MQBaseMessagesViewController::photoBrowserDidTapPhotoAtIndex(PhotoBrowser&, size_t) {
    // The check on the presenting controller makes a tap harmless when the viewer was never
    // presented or has already been dismissed.
    if (browserNav_ && browserNav_->presentingViewController()) browserNav_->dismissViewControllerAnimated(true);
}

// --- Screen ---

std::shared_ptr<MQMessagesViewController> MQMessagesViewController::messagesViewController() {
    // Falls back to this class both when the engine has no app object and when the app returns a
    // null screen, so the caller gets a usable screen either way.
    auto app = MQEngine::sharedInstance().app();
    auto screen = app ? app->makeMessagesViewController() : nullptr;
    return screen ? screen : std::make_shared<MQMessagesViewController>();
}

void MQMessagesViewController::viewDidLoad() {
    MQBaseMessagesViewController::viewDidLoad();
    cachedItem_.clear();
    auto me = MQUserViewModel::currentUser();
    // Stays empty when there is no current user or the user has no chatter id. This id later
    // decides which bubbles count as outgoing.
    senderId = me && me->chatterID().get() ? *me->chatterID().get() : std::string();
    senderDisplayName = me ? me->displayName().get() : std::string();
    if (senderId.empty()) popWhenShown_ = true;  // set-up goes on; the pop waits for the push's end

    std::weak_ptr<MQMessagesViewController> weak =
        std::dynamic_pointer_cast<MQMessagesViewController>(shared_from_this());
    if (conversationModel_) {
        std::weak_ptr<MQConversationModel> conversation = conversationModel_;
        // Only a true value acts; when the flag falls back to false the handler returns early. The
        // rows are refreshed first and the messages are marked as fetched and read afterwards.
        newMessageBinding_ = conversationModel_->hasNewMessage().changes().subscribe([weak, conversation](bool yes) {
            auto s = weak.lock();
            auto c = conversation.lock();
            if (!yes || !s || !c) return;
            s->finishReceivingMessageAnimated(true);
            c->markNewMessagesFetched();
            c->markAllAsRead();
        });
        // A status change adds no rows, so a plain reload is enough and the view does not scroll
        // as it does for new messages.
        newStatusBinding_ = conversationModel_->hasNewStatus().changes().subscribe([weak, conversation](bool yes) {
            auto s = weak.lock();
            auto c = conversation.lock();
            if (!yes || !s || !c) return;
            s->collectionView()->reloadData();
            c->markNewStatusFetched();
        });
    }
    // Must come before the status subscription, because showStatus writes to the spinner and the
    // label that are created here.
    buildTitleView();
    rvm_ = MQReachabilityViewModel::create();
    statusBinding_ = rvm_->status().value().subscribe([weak](const std::string& status) {
        if (auto s = weak.lock()) s->showStatus(status);
    });
    if (conversationModel_)
        moreBinding_ = conversationModel_->hasMore().value().subscribe([weak](bool more) {
            // The header follows the same has-more flag that loadEarlierMessages checks before it
            // asks for a page.
            if (auto s = weak.lock()) s->setShowLoadEarlierMessagesHeader(more);
        });
    // The action name must match the one performAction compares with, or the menu entry would do
    // nothing.
    registerMenuAction({mqLocalized("Delete"), "delete:"});
}

void MQMessagesViewController::viewDidAppear(bool animated) {
    MQBaseMessagesViewController::viewDidAppear(animated);
    // Messages that came in while the screen was covered are marked as read on its return; those
    // arriving while it exists are marked by the subscription in viewDidLoad.
    if (conversationModel_) conversationModel_->markAllAsRead();
    if (popWhenShown_) {
        popWhenShown_ = false;
        // After the push's end (a pop while it runs is the kit's misuse).
        std::weak_ptr<MQMessagesViewController> weak =
            std::dynamic_pointer_cast<MQMessagesViewController>(shared_from_this());
        mainQueue().post(Task([weak] {
            auto s = weak.lock();
            if (!s) return;
            // By the time the task runs the user may have gone back or another screen may be on
            // top, and an unchecked pop would remove the wrong one.
            if (auto* nav = s->navigationController(); nav && nav->topViewController() == s.get())
                nav->popViewControllerAnimated(true);
        }));
    }
}

void MQMessagesViewController::didReceiveMemoryWarning() {
    MQBaseMessagesViewController::didReceiveMemoryWarning();
    // Rows are built again when the collection next asks for them, and each build subscribes anew,
    // so the receive subscriptions can go together with the values.
    cachedItem_.clear();
    receiveBindings_.clear();
}

// Title.

void MQMessagesViewController::buildTitleView() {
    // Left spacer, spinner, label and right spacer, 5 apart on the horizontal centre line; the left
    // spacer is 20 narrower than the right one; the spinner collapses while hidden.
    auto stack = std::make_shared<StackView>(Rect(0, 0, kTitleWidth, kTitleHeight));
    stack->setAxis(StackView::Axis::Horizontal);
    stack->setAlignment(StackView::Alignment::Center);
    stack->setSpacing(kSpacing);
    stack->setAccessibilityIdentifier("chat.title");
    leftSpacer_ = std::make_shared<View>();
    rightSpacer_ = std::make_shared<View>();
    leftSpacer_->setBackgroundColor(Color::clear());
    rightSpacer_->setBackgroundColor(Color::clear());
    spinner_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::White);
    spinner_->setHidden(true);
    titleLabel_ = std::make_shared<Label>();
    titleLabel_->setFont(Font("AvenirNext-DemiBold", 18));
    titleLabel_->setTextAlignment(TextAlignment::Left);
    titleLabel_->setTextColor(Color::white());
    // The name stands here until the first connection status arrives and showStatus replaces the
    // text.
    titleLabel_->setText(conversationModel_ ? conversationModel_->displayName().get() : std::string());
    for (auto& v : std::vector<std::shared_ptr<View>>{leftSpacer_, spinner_, titleLabel_, rightSpacer_})
        stack->addArrangedSubview(v);
    const double labelHeight = 24;
    // The spacers share the width left over. With the spinner shown and a label 80 wide, 220 - 20
    // - 80 - 3 * 5 leaves 105, split into 42.5 on the left and 62.5 on the right.
    stack->setArrangedLayout(*leftSpacer_, {std::nullopt, labelHeight, true, 0, false});
    stack->setArrangedLayout(*spinner_, {kSpinnerSide, kSpinnerSide, false, 0, false});
    stack->setArrangedLayout(*titleLabel_, {std::nullopt, labelHeight, false, 0, true});
    stack->setArrangedLayout(*rightSpacer_, {std::nullopt, labelHeight, true, 20, false});
    titleView_ = stack;
    layoutTitle();
    navigationItem().setTitleView(titleView_);
}

// Lays out at once, so a new text or a shown or hidden spinner is placed straight away and not on
// some later pass.
void MQMessagesViewController::layoutTitle() {
    titleView_->setNeedsLayout();
    titleView_->layoutIfNeeded();
}

// Picks the title from the status: the peer's name when connected, a connecting or disconnected
// text for the known states, and a general text for any other value. The spinner runs only while
// connecting.
void MQMessagesViewController::showStatus(const std::string& status) {
    const bool connecting = status == MQReachabilityStatusConnecting;
    spinner_->setHidden(!connecting);
    if (connecting)
        spinner_->startAnimating();
    else
        spinner_->stopAnimating();
    std::string text;
    if (status == MQReachabilityStatusConnected)
        text = conversationModel_ ? conversationModel_->displayName().get() : std::string();
    else if (connecting)
        text = mqLocalized("connecting...");
    else if (status == MQReachabilityStatusNotConnected || status == MQReachabilityStatusKicked ||
             status == MQReachabilityStatusRetryConnectFailed)
        text = mqLocalized("disconnected");
    else
        text = mqLocalized("murmo");
    titleLabel_->setText(text);
    layoutTitle();
    // The alert needs the view to be in a window, so a chat screen hidden below another does not
    // raise one. isViewLoaded comes first so that the check does not itself ask for a view that
    // was never loaded.
    if (status == MQReachabilityStatusRetryConnectFailed && isViewLoaded() && view()->window()) {
        mqShowConnectionFailedAlert();
    }
}

void mqShowConnectionFailedAlert() {
    auto alert = std::make_shared<AlertView>(mqLocalized("Network Issue"),
                                             mqLocalized("There seems to be a problem connecting to the server"));
    alert->addButton(mqLocalized("cancel"), {}, AlertButtonRole::Cancel);
    alert->addButton(mqLocalized("try again"), [] {
        // The handler captures nothing, so it works even after the screen that raised the alert
        // has gone. The result of the login is ignored here.
        MQEngine::sharedInstance().reloginWithCompletion([](const Value&, const std::optional<Error>&) {});
    });
    alert->show();
}

// Rows.

std::shared_ptr<MQMessageViewModel> MQMessagesViewController::messageAt(size_t row) {
    // Gives null without a conversation or for a row past the end, as can happen when a path
    // outlives a deletion. Callers have to check for it.
    if (!conversationModel_) return nullptr;
    const auto& messages = conversationModel_->messages();
    return row < messages.size() ? messages[row] : nullptr;
}

size_t MQMessagesViewController::numberOfMessages() {
    return conversationModel_ ? conversationModel_->messages().size() : 0;
}

// Returns the cached value or builds one, and on each build renews the subscription that will drop
// it. Text messages and pictures that have an image or an error are cached; a picture with neither
// is built afresh at every request.
ChatMessagePtr MQMessagesViewController::messageDataForItemAtIndexPath(IndexPath path) {
    auto vm = messageAt(path.row);
    if (!vm) return nullptr;
    const std::string id = vm->identifier();
    // The key is the identifier and not the row, so older messages inserted above do not shift the
    // cache.
    if (auto it = cachedItem_.find(id); it != cachedItem_.end()) return it->second;
    const Value& p = vm->displayParameters().get();
    ChatMessagePtr value;
    if (!vm->isMediaMessage()) {
        // The sender's id stands in for the display name at first; the real name is filled in
        // further down for both kinds of message.
        value = ChatMessage::text_(vm->senderId(), vm->senderId(), vm->date(), p["mq_text"].stringValue());
    } else {
        auto item = std::make_shared<MQPhotoMediaItem>();
        // Decides whether the picture is masked with the outgoing or the incoming bubble shape.
        item->appliesMediaViewMaskAsOutgoing = vm->isOutgoingMessage();
        if (p.contains(MQMessageViewModelDisplayParameters_ImageLocalPath)) {
            // An unreadable file gives no picture: the error view or the placeholder shows.
            if (auto image = imageWithContentsOfFile(p[MQMessageViewModelDisplayParameters_ImageLocalPath].stringValue())) {
                item->imageSize = image->size();
                item->setImage(image);
            }
        }
        // Only the presence of the key counts. Whatever it holds, the item gets the same general
        // download error.
        if (p.contains(MQMessageViewModelDisplayParameters_Error))
            item->error = Error(std::string("MQErrorDomain"), int64_t(0), std::string_view("download failed"));
        value = ChatMessage::media_(vm->senderId(), vm->senderId(), vm->date(), item);
    }
    if (auto conversation = conversationModel_; conversation && vm->isOutgoingMessage())
        value->senderDisplayName = senderDisplayName;
    else if (conversationModel_)
        value->senderDisplayName = conversationModel_->displayName().get();
    std::weak_ptr<MQMessagesViewController> weak =
        std::dynamic_pointer_cast<MQMessagesViewController>(shared_from_this());
    // Drops the cached value at once but leaves the reload for later. Several messages changing in
    // one turn share the queued flag, so ten changes cost one reload.
    auto rebuild = [weak, id] {
        auto s = weak.lock();
        if (!s) return;
        s->cachedItem_.erase(id);
        // The conversation's status edge may have reloaded the rows before this message's own
        // status moved: show the new value once this turn is over.
        if (!s->reloadQueued_) {
            s->reloadQueued_ = true;
            mainQueue().post(Task([weak] {
                auto s = weak.lock();
                if (!s) return;
                s->reloadQueued_ = false;
                // No reload happens while older messages are loading, since it could disturb the
                // insertion. Nothing stale remains, because the cached value is already gone and
                // the next request builds a new one.
                if (s->isViewLoaded() && !s->loadingMore_) s->collectionView()->reloadData();
            }));
        }
    };
    // Stored under the identifier, so building a message again replaces its earlier subscription
    // instead of adding a second one.
    receiveBindings_[id] = vm->receiveStatus().changes().subscribe([rebuild](const std::optional<std::string>&) { rebuild(); });
    // A picture that shows nothing yet (neither its file nor the error view) is built again when
    // the message's values change (its file named, its download ended).
    const auto* media = value->isMediaMessage ? dynamic_cast<MQPhotoMediaItem*>(value->media.get()) : nullptr;
    // Returning before the cache line is deliberate in effect: a cached empty picture would go on
    // being served, while this way each request looks for the file again.
    if (media && !media->image() && !media->error) {
        displayBindings_[id] = vm->displayParameters().changes().subscribe([rebuild](const Value&) { rebuild(); });
        return value;
    }
    // The picture now has something to show or the message is text, so changes to its display
    // values no longer need watching.
    displayBindings_.erase(id);
    cachedItem_[id] = value;
    return value;
}

std::optional<ChatBubbleImage> MQMessagesViewController::messageBubbleImageDataForItemAtIndexPath(IndexPath path) {
    auto vm = messageAt(path.row);
    if (!vm) return std::nullopt;
    // The side is chosen by comparing sender ids, so it depends on the senderId that viewDidLoad
    // has set.
    return vm->senderId() == senderId ? outgoingBubbleImageData : incomingBubbleImageData;
}

std::optional<AttributedString> MQMessagesViewController::attributedTextForCellTopLabelAtIndexPath(IndexPath path) {
    if (!conversationModel_) return std::nullopt;
    auto date = conversationModel_->timestampDateForIndex(path.row);
    if (!date) return std::nullopt;
    return mqMessagesTimestampText(*date);
}

// Asks the text method itself, so label and height cannot disagree: 26 for a row with a timestamp,
// 0 for one without.
double MQMessagesViewController::heightForCellTopLabelAtIndexPath(IndexPath path) {
    return attributedTextForCellTopLabelAtIndexPath(path) ? kTopLabelHeight : 0;
}

std::shared_ptr<CollectionViewCell> MQMessagesViewController::cellForItemAtIndexPath(IndexPath path) {
    auto cell = MQBaseMessagesViewController::cellForItemAtIndexPath(path);
    auto vm = messageAt(path.row);
    // The parent makes the cell, and the cast finds out which side it is for. A cell of another
    // class is returned as the parent built it.
    if (auto* in = dynamic_cast<MQMessagesCollectionViewCellIncoming*>(cell.get()))
        in->configureWithIndexPath(path, vm);
    else if (auto* out = dynamic_cast<MQMessagesCollectionViewCellOutgoing*>(cell.get()))
        out->configureWithIndexPath(path, vm);
    return cell;
}

// Menus.

bool MQMessagesViewController::shouldShowMenuForItemAtIndexPath(IndexPath path) {
    selectedIndexPathForMenu = path;
    // Turns off text selection in the bubble so that the text view's own selection menu does not
    // compete with the row's. The cast gives null when the row has no visible cell.
    if (auto cell = std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(collectionView()->cellForItemAtIndexPath(path)))
        cell->textView().selectable = false;
    return true;
}

void MQMessagesViewController::performAction(const std::string& action, IndexPath path) {
    if (action == "copy:") {
        // Goes through the row builder, so copying takes the same text or picture that the bubble
        // shows.
        auto value = messageDataForItemAtIndexPath(path);
        if (!value) return;
        if (value->isMediaMessage) {
            if (auto photo = std::dynamic_pointer_cast<ChatPhotoMediaItem>(value->media))
                Pasteboard::generalPasteboard().setImage(photo->image());
        } else {
            Pasteboard::generalPasteboard().setString(value->text);
        }
    } else if (action == "delete:") {
        // The conversation must lose the message before the collection deletes the row. The
        // collection compares its row count after the update with numberOfMessages, so 20 rows
        // must by then have become 19.
        didDeleteMessageAtIndexPath(path);
        collectionView()->performBatchUpdates([&] { collectionView()->deleteItemsAtIndexPaths({path}); });
        // Neighbouring rows may gain or lose a timestamp label after a deletion, which changes
        // their heights.
        collectionView()->collectionViewLayout().invalidateLayout();
    }
}

void MQMessagesViewController::didDeleteMessageAtIndexPath(IndexPath path) {
    auto vm = messageAt(path.row);
    if (!vm || !conversationModel_) return;
    // The cached value and the receive subscription go first, so a status change during the
    // deletion cannot queue a rebuild of this message. The local shared pointer keeps the view
    // model alive throughout.
    cachedItem_.erase(vm->identifier());
    receiveBindings_.erase(vm->identifier());
    conversationModel_->deleteMessage(vm->identifier());
}

// Input.

void MQMessagesViewController::didPressSendButton(const std::string& text, const std::string&, const std::string&,
                                                  Date) {
    // The text goes to the conversation before the input is finished, so the new message can
    // already be among the rows when the chat view refreshes.
    if (conversationModel_) conversationModel_->sendTextMessage(text);
    finishSendingMessageAnimated(true);
}

std::optional<bool> MQMessagesViewController::textViewShouldChangeTextInRangeReplacementText(TextView&, TextRange,
                                                                                             const std::string& text) {
    // Only a lone line break counts as the return key; pasted text that merely contains one is
    // inserted as usual. Returning false keeps the break out of the text field after sending.
    if (text != "\n") return true;
    didPressSendButton(currentlyComposedMessageText(), senderId, senderDisplayName, Date::now());
    return false;
}

void MQMessagesViewController::didPressAccessoryButton(Button&) {
    if (!isViewLoaded()) return;
    auto sheet = std::make_shared<ActionSheet>(mqLocalized("send an image"));
    const std::string camera = mqLocalized("take a photo");
    const std::string library = mqLocalized("from library");
    // The camera entry is left out on devices without one, so the position of the library entry
    // varies: second with a camera, first without.
    if (ImagePickerController::isSourceTypeAvailable(ImagePickerSourceType::Camera)) sheet->addButtonWithTitle(camera);
    sheet->addButtonWithTitle(library);
    sheet->setCancelButtonTitle(mqLocalized("cancel"));
    std::weak_ptr<MQMessagesViewController> weak =
        std::dynamic_pointer_cast<MQMessagesViewController>(shared_from_this());
    // Compares titles instead of positions because the first button is not always the same one.
    // Cancel matches neither title and so does nothing.
    sheet->handler = [weak, camera, library](ActionSheet&, size_t, const std::string& title) {
        auto s = weak.lock();
        if (!s) return;
        if (title == camera) s->presentPicker(ImagePickerSourceType::Camera);
        if (title == library) s->presentPicker(ImagePickerSourceType::PhotoLibrary);
    };
    sheet->showInView(*view());
}

void MQMessagesViewController::presentPicker(ImagePickerSourceType source) {
    auto picker = std::make_shared<ImagePickerController>();
    picker->sourceType = source;
    // With editing off, the picked picture is used as it is, which fits the finish handler reading
    // originalImage.
    picker->allowsEditing = false;
    picker->setDelegate(std::dynamic_pointer_cast<ImagePickerControllerDelegate>(shared_from_this()));
    presentViewController(picker, true);
}

void MQMessagesViewController::imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                                                  const ImagePickerMediaInfo& info) {
    // A picked file that does not decode sends nothing; the picker closes all the same.
    if (info.originalImage && conversationModel_) {
        conversationModel_->sendImage(info.originalImage);
        finishSendingMessageAnimated(true);
    }
    picker.dismissViewControllerAnimated(true);
}

// Taps.

void MQMessagesViewController::handleMessageTapped(const std::shared_ptr<MQMessageViewModel>& vm) {
    if (!vm) return;
    if (vm->isOutgoingMessage()) {
        // Only a failed message goes again: one still on its way would be sent twice.
        if (vm->sendStatus().get() == MQMessageViewModelSendStatusSendFailed) vm->resend();
    } else if (const auto& receive = vm->receiveStatus().get()) {
        // The two failures have different remedies: a failed download reloads the whole message, a
        // failed thumbnail fetches only the thumbnail. A message without a receive status skips
        // this branch.
        if (*receive == MQMessageViewModelReceiveStatusDownloadFailed)
            vm->reloadMessage();
        else if (*receive == MQMessageViewModelReceiveStatusThumbnailDownloadFailed)
            vm->refetchMessageThumbnail();
    }
    // Separate from the retries above, so one tap on a failed picture can both start the retry and
    // open the viewer. Without an image URL nothing opens.
    if (vm->messageType() == 2) {
        const Value& p = vm->displayParameters().get();
        const std::string url = p[MQMessageViewModelDisplayParameters_ImageURL].stringValue();
        if (!url.empty()) {
            view()->endEditing(true);
            showBrowserWithImages({url});
        }
    }
    if (auto content = inputToolbar()->contentView()) content->textView().resignFirstResponder();
}

void MQMessagesViewController::didTapMessageBubbleAtIndexPath(IndexPath path) { handleMessageTapped(messageAt(path.row)); }

void MQMessagesViewController::didTapAvatarImageView(ImageView&, IndexPath path) {
    auto vm = messageAt(path.row);
    // Only the peer's avatar leads to a profile; a tap on one's own just closes the keyboard.
    if (vm && !vm->isOutgoingMessage() && conversationModel_ && conversationModel_->userViewModel())
        if (auto app = MQEngine::sharedInstance().app())
            app->showProfileForUser(std::make_shared<MQUser>(conversationModel_->userViewModel()->underlayingUser()),
                                    *this);
    if (auto content = inputToolbar()->contentView()) content->textView().resignFirstResponder();
}

void MQMessagesViewController::didTapCellAtIndexPath(IndexPath, Point) {
    if (auto content = inputToolbar()->contentView()) content->textView().resignFirstResponder();
}

void MQMessagesViewController::showProfile() {
    // Reached from the navigation bar button, which is there even when the screen has no
    // conversation or the peer is not known.
    if (!conversationModel_ || !conversationModel_->userViewModel()) return;
    if (isViewLoaded()) view()->endEditing(true);
    if (auto app = MQEngine::sharedInstance().app())
        app->showProfileForUser(std::make_shared<MQUser>(conversationModel_->userViewModel()->underlayingUser()), *this);
}

// Insets and paging.

void MQMessagesViewController::setCollectionViewInsetsTopValue(double top, double bottom) {
    auto cv = collectionView();
    const EdgeInsets old = cv->contentInset();
    // Read before the insets change, because setting them may itself move the offset.
    const Point offset = cv->contentOffset();
    cv->setContentInset({top, 0, bottom, 0});
    // Keeps the same messages above the input when the keyboard moves. With an offset of 300, a
    // bottom inset going from 44 to 260 gives 516, and going back gives 300 again. The lower bound
    // is -top: with a top inset of 64, an offset of 100 would fall to -116 and stops at -64.
    // Content shorter than the view is not moved.
    if (cv->contentSize().height > cv->bounds().height())
        cv->setContentOffset({offset.x, std::max(offset.y + bottom - old.bottom, -top)});
}

void MQMessagesViewController::scrollViewDidScroll(ScrollView& sv) {
    if (sv.contentOffset().y > 0) return;
    // Each scroll event at or above the top restarts the wait, so loading starts only after the
    // list has rested there for the full delay.
    if (loadMoreTimer_) loadMoreTimer_->invalidate();
    std::weak_ptr<MQMessagesViewController> weak =
        std::dynamic_pointer_cast<MQMessagesViewController>(shared_from_this());
    // The common modes let the timer fire while a finger is still holding the list, when a
    // default-mode timer would wait.
    loadMoreTimer_ = Timer::scheduled(kLoadMoreDelay, false, [weak](Timer&) {
        if (auto s = weak.lock()) s->loadMoreTimerFired();
    }, TimerModes::Common);
}

void MQMessagesViewController::loadMoreTimerFired() {
    loadMoreTimer_.reset();
    // The offset is checked again because the user may have scrolled away during the wait: at 8
    // the page is still loaded, at 40 it is not.
    if (collectionView()->contentOffset().y < kLoadMoreOffset) loadEarlierMessages();
}

void MQMessagesViewController::loadEarlierMessages() {
    // Allows one load at a time. The flag is raised before the request, so a second timer cannot
    // ask for the same page again.
    if (!conversationModel_ || !conversationModel_->hasMore().get() || loadingMore_) return;
    loadingMore_ = true;
    std::weak_ptr<MQMessagesViewController> weak =
        std::dynamic_pointer_cast<MQMessagesViewController>(shared_from_this());
    // Only the number of new messages is used. The has-more argument is ignored because the header
    // follows the conversation's own flag.
    conversationModel_->loadMoreWithCompletionHandle([weak](const std::optional<Error>&, bool, size_t n) {
        auto s = weak.lock();
        if (!s) return;
        if (n > 0 && s->isViewLoaded()) {
            auto cv = s->collectionView();
            std::vector<IndexPath> paths;
            // Older messages come in front, so a page of 20 takes rows 0 to 19 and pushes the
            // existing ones down.
            for (size_t i = 0; i < n; ++i) paths.push_back(IndexPath{0, i});
            // The distance from the current offset to the end of the content does not change when
            // rows are added above. With a height of 1000 and an offset of 0 it is 1000; when the
            // height grows to 1800, the offset becomes 800 and the same bubble stays in place.
            const double d = cv->contentSize().height - cv->contentOffset().y;
            if (Device::systemVersionAtLeast("9.0")) {
                View::performWithoutAnimation([&] {
                    View* column = cv->superview();
                    if (column && column->superview()) {
                        // A still picture of the column covers it while rows are inserted and the
                        // offset is corrected, so the jump in between is not seen. It needs two
                        // levels of parent views; without them the insertion goes on uncovered.
                        auto snapshot = column->snapshotViewAfterScreenUpdates(true);
                        snapshot->setFrame(column->frame());
                        column->superview()->addSubview(snapshot);
                        // Kept in a member because the completion block, which runs later, has to
                        // find and remove it.
                        s->loadSnapshot_ = snapshot;
                    }
                    cv->performBatchUpdates([&] { cv->insertItemsAtIndexPaths(paths); }, [weak, d](bool) {
                        auto s = weak.lock();
                        if (!s) return;
                        auto cv = s->collectionView();
                        // Rows whose timestamp moved to the new ones above show it no more.
                        cv->reloadData();
                        // The content size is only up to date after this layout pass, and the next
                        // line computes the offset from it.
                        cv->layoutIfNeeded();
                        cv->setContentOffset({0, cv->contentSize().height - d});
                        cv->collectionViewLayout().invalidateLayout();
                        // Removed last, when the rows are already in their final position.
                        if (s->loadSnapshot_) s->loadSnapshot_->removeFromSuperview();
                        s->loadSnapshot_.reset();
                    });
                });
            } else {
                cv->insertItemsAtIndexPaths(paths);
            }
        }
        // Lowered for an empty or failed page too, otherwise no further page could ever be
        // requested.
        s->loadingMore_ = false;
    });
}

}  // namespace rh
