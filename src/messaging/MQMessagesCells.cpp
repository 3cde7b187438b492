/*
 * Styles the chat view's cells, composer and toolbar and plugs them into the chat view.
 * installMessagesChatViewHooks registers a factory per nib name and points the view's hooks at
 * those nibs. A cell then cycles through configureWithIndexPath, which drops old subscriptions
 * before binding the new message, and prepareForReuse, which drops them again. Incoming cells
 * follow the other user's avatar; outgoing cells follow the model's display send status and pass a
 * tap on the failed button to its resend.
 */
#include "messaging/MQMessagesCells.h"

#include "messaging/MQAppBase.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQEngine.h"
#include "messaging/MQUserViewModel.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Storyboard.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace {

const Color kAvatarBorder = Color::rgb255(238, 238, 238);
const Color kLinkBlue = Color::rgb255(0, 122, 255);
constexpr double kFailedButtonSide = 22;

// Keeps a missing URL missing instead of turning it into an empty string, so the loader can tell
// there is none.
std::optional<std::string> urlText(const std::optional<Url>& url) {
    if (!url) return std::nullopt;
    return url->toString();
}

}  // namespace

ChatBubbleImageFactory mqBubbleImageFactory() { return ChatBubbleImageFactory(imageNamed("bubble"), {10, 8, 10, 8}); }

void MQMessagesCellCommon::configureCommon(ChatMessagesCollectionViewCell& cell, IndexPath path,
                                           std::shared_ptr<MQMessageViewModel> object) {
    object_ = std::move(object);
    indexPath_ = path;
    // Media messages and a null message leave the text view untouched; the avatar styling below
    // applies to them all the same.
    if (object_ && !object_->isMediaMessage()) {
        auto& text = cell.textView();
        text.setFont(Font("AvenirNext-Regular", 13));
        text.setTextColor(Color::black());
        text.linkTextAttributes.color = kLinkBlue;
        text.linkTextAttributes.underline = false;
        auto app = MQEngine::sharedInstance().app();
        // The engine's app decides which items are detected, then the shared app base; with
        // neither, the value is 0.
        if (!app) app = MQAppBase::sharedInstance();
        text.dataDetectorTypes = app ? app->plainTextDataDetectorTypes() : 0;
        // The cell's static type is no TextViewDelegate; the concrete cells get that from
        // MQMessagesCellCommon, so the cast has to be dynamic and gives null for any other cell.
        // shared_from_this also needs the cell to be owned by a shared_ptr, as the make_shared
        // factories below ensure.
        text.setDelegate(std::dynamic_pointer_cast<TextViewDelegate>(cell.shared_from_this()));
    }
    auto& avatar = cell.avatarImageView();
    avatar.layer().setCornerRadius(10);
    avatar.setClipsToBounds(true);
    avatar.layer().setBorderWidth(0.5);
    avatar.layer().setBorderColor(kAvatarBorder);
}

void MQMessagesCellCommon::bindAvatar(ChatMessagesCollectionViewCell& cell, const Observable<std::optional<Url>>& url) {
    // The callback holds a plain pointer, which is valid because the subscription is kept in the
    // same cell as the view. Do not store that subscription anywhere that outlives the cell.
    ImageView* view = &cell.avatarImageView();
    avatarBinding_ = url.value().subscribe([view](const std::optional<Url>& u) {
        loadImageWithImageURLString(*view, urlText(u), imageNamed("profile_photo_placeholder"), nullptr);
    });
}

bool MQMessagesCellCommon::shouldInteractWithURL(const std::string& url) {
    // False stops the text view from handling the tap as well, so the link is not opened twice. On
    // older systems true leaves it to the text view.
    if (Device::systemVersionAtLeast("9.0")) {
        Application::shared().openURL(url);
        return false;
    }
    return true;
}

void MQMessagesCollectionViewCellIncoming::configureWithIndexPath(IndexPath path,
                                                                  std::shared_ptr<MQMessageViewModel> object) {
    // Comes first because the branch without a user binds nothing: the previous user's
    // subscription would stay and could overwrite the placeholder.
    unbind();
    configureCommon(*this, path, std::move(object));
    std::shared_ptr<MQUserViewModel> other;
    if (object_)
        if (auto conversation = object_->belongingConversation()) other = conversation->userViewModel();
    if (other)
        bindAvatar(*this, other->avatarImageURL());
    else
        loadImageWithImageURLString(avatarImageView(), std::nullopt, imageNamed("profile_photo_placeholder"), nullptr);
}

void MQMessagesCollectionViewCellIncoming::prepareForReuse() {
    unbind();
    ChatMessagesCollectionViewCell::prepareForReuse();
}

MQMessagesCollectionViewCellOutgoing::MQMessagesCollectionViewCellOutgoing() : ChatMessagesCollectionViewCell(true) {
    indicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    indicator_->setAccessibilityIdentifier("chat.sending");
    indicator_->setHidden(true);
    failed_ = std::make_shared<Button>();
    failed_->setAccessibilityIdentifier("chat.failed");
    failed_->setBackgroundColor(Color::rgb255(230, 40, 40));
    failed_->setTitle("!", ControlStates::Normal);
    failed_->setTitleColor(Color::white(), ControlStates::Normal);
    // Half of the 22-point side, a radius of 11, makes the square button a circle.
    failed_->layer().setCornerRadius(kFailedButtonSide / 2);
    failed_->setHidden(true);
    // Captures the plain this: the cell owns the button, so a shared pointer in the action would
    // form an ownership cycle.
    failed_->addAction("resendTapped:", [this](Control&) { resendTapped(); }, ControlEvent::TouchUpInside);
    contentView().addSubview(indicator_);
    contentView().addSubview(failed_);
}

void MQMessagesCollectionViewCellOutgoing::configureWithIndexPath(IndexPath path,
                                                                  std::shared_ptr<MQMessageViewModel> object) {
    unbind();
    configureCommon(*this, path, std::move(object));
    // Clears what the previous message left behind, which matters when the new object is null and
    // no status follows.
    showStatus("");
    if (object_)
        statusBinding_ = object_->displaySendStatus().value().subscribe(
            [this](const std::string& status) { showStatus(status); });
    auto me = MQUserViewModel::currentUser();
    // The user's own avatar is read once, not observed, so a change shows when the cell is next
    // configured.
    loadImageWithImageURLString(avatarImageView(), me ? urlText(me->avatarImageURL().get()) : std::nullopt,
                                imageNamed("profile_photo_placeholder"), nullptr);
}

// Pending and sending spin the indicator, failed shows the button, and anything else, such as
// success or "", hides both.
void MQMessagesCollectionViewCellOutgoing::showStatus(const std::string& status) {
    const bool sending = status == MQMessageViewModelSendStatusPending || status == MQMessageViewModelSendStatusSending;
    indicator_->setHidden(!sending);
    if (sending)
        indicator_->startAnimating();
    else
        indicator_->stopAnimating();
    failed_->setHidden(status != MQMessageViewModelSendStatusSendFailed);
}

void MQMessagesCollectionViewCellOutgoing::resendTapped() {
    // The button may stay visible after the tap: it follows the display status, which leaves
    // failed only after the 0.3 s grace period or on success.
    if (object_) object_->resend();
}

void MQMessagesCollectionViewCellOutgoing::prepareForReuse() {
    // Unbinding before the status is cleared keeps a late status of the old message from bringing
    // an indicator back.
    unbind();
    showStatus("");
    ChatMessagesCollectionViewCell::prepareForReuse();
}

void MQMessagesCollectionViewCellOutgoing::layoutSubviews() {
    // Runs first because the bubble's frame, read below, has to be the one this layout pass
    // leaves.
    ChatMessagesCollectionViewCell::layoutSubviews();
    // Left of the bubble, centred on it.
    Rect bubble = messageBubbleContainerView().frame();
    // Both share a left edge, so one can replace the other without a shift. For a bubble at x 200
    // with midY 50, the indicator starts at 200 - 28 = 172 and the button at 200 - 22 - 6 = 172,
    // with tops at 40 and 39.
    indicator_->setFrame(Rect(bubble.x() - 28, bubble.midY() - 10, 20, 20));
    failed_->setFrame(Rect(bubble.x() - kFailedButtonSide - 6, bubble.midY() - kFailedButtonSide / 2,
                           kFailedButtonSide, kFailedButtonSide));
}

void MQMessagesComposerTextView::configureTextView() {
    // The base setup goes first so that the values below win over whatever it sets.
    ChatComposerTextView::configureTextView();
    layer().setCornerRadius(3);
    setClipsToBounds(true);
    setFont(Font("AvenirNext-Regular", 14));
    placeholderTextColor = Color::rgba(0.6, 0.6, 0.6, 1);
    returnKeyType = ReturnKeyType::Send;
    enablesReturnKeyAutomatically = true;
    setTintColor(Color::white(0.8));
}

AttributedString::Attributes MQMessagesComposerTextView::placeholderTextAttributes() const {
    AttributedString::Attributes a;
    // Takes the view's current font, so the placeholder keeps matching the typed text if the font
    // changes.
    a.font = font();
    a.color = placeholderTextColor;
    return a;
}

std::shared_ptr<ChatToolbarContentView> MQMessagesInputToolbar::loadToolbarContentView() {
    // Gives null when the nib's object is not a toolbar content view.
    return std::dynamic_pointer_cast<ChatToolbarContentView>(Storyboard::loadNib(kMQToolbarContentNib));
}

// Nib names already registered are left alone, so an earlier registration wins, while the hooks
// are assigned on every call. Calling it again is therefore harmless and restores hooks that were
// reset.
void installMessagesChatViewHooks() {
    if (!Storyboard::hasNib(kMQIncomingCellNib))
        Storyboard::registerNib(kMQIncomingCellNib, [] { return std::make_shared<MQMessagesCollectionViewCellIncoming>(); });
    if (!Storyboard::hasNib(kMQOutgoingCellNib))
        Storyboard::registerNib(kMQOutgoingCellNib, [] { return std::make_shared<MQMessagesCollectionViewCellOutgoing>(); });
    if (!Storyboard::hasNib(kMQLoadEarlierHeaderNib))
        Storyboard::registerNib(kMQLoadEarlierHeaderNib, [] { return std::make_shared<MQMessagesLoadEarlierHeaderView>(); });
    if (!Storyboard::hasNib(kMQToolbarContentNib))
        Storyboard::registerNib(kMQToolbarContentNib, [] { return std::make_shared<MQMessagesToolbarContentView>(); });
    // Cells are loaded by nib name at each call, so the class built depends on the factory
    // registered under that name; one that makes no chat cell gives null.
    ChatViewHooks::incomingCell() = [] {
        return std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(Storyboard::loadNib(kMQIncomingCellNib));
    };
    ChatViewHooks::outgoingCell() = [] {
        return std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(Storyboard::loadNib(kMQOutgoingCellNib));
    };
    ChatViewHooks::loadEarlierHeader() = [] {
        return std::dynamic_pointer_cast<ChatLoadEarlierHeaderView>(Storyboard::loadNib(kMQLoadEarlierHeaderNib));
    };
    ChatViewHooks::mediaMask() = [](View& view, bool outgoing) {
        ChatMediaViewMasker masker(mqBubbleImageFactory());
        if (outgoing)
            masker.applyOutgoingBubbleImageMaskToMediaView(view);
        else
            masker.applyIncomingBubbleImageMaskToMediaView(view);
    };
}

}  // namespace rh
