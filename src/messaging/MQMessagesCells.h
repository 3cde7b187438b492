// The chat screen's parts of the chat view: its incoming and outgoing bubble cells (text look,
// links, avatars, send status and resend), its composer, input bar, toolbar content and
// load-earlier header, the nibs that build them, and the hooks that make the chat view use them and
// shape media bubbles with the "bubble" image.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "messaging/MQMessageViewModel.h"
#include "platform/base/Observable.h"
#include "platform/base/Url.h"
#include "platform/uikits/ChatMessagesViewController.h"

namespace rh {

// Nib names.
inline constexpr const char* kMQIncomingCellNib = "MQMessagesCollectionViewCellIncoming";
inline constexpr const char* kMQOutgoingCellNib = "MQMessagesCollectionViewCellOutgoing";
inline constexpr const char* kMQLoadEarlierHeaderNib = "MQMessagesLoadEarlierHeaderView";
inline constexpr const char* kMQToolbarContentNib = "MQMessagesToolbarContentView";
inline constexpr const char* kMQMessagesViewControllerNib = "MQMessagesViewController";

// The bubble shape (cap insets 10, 8, 10, 8) of the "bubble" image.
ChatBubbleImageFactory mqBubbleImageFactory();

// What both cells share: the message, its row, the text look and the avatar binding.
class MQMessagesCellCommon : public TextViewDelegate {
public:
    // A detected item tapped in the message text (the cell is the text view's delegate).
    std::optional<bool> textViewShouldInteractWithURLInRange(TextView&, const std::string& url, TextRange) override {
        return shouldInteractWithURL(url);
    }

    const std::shared_ptr<MQMessageViewModel>& object() const { return object_; }
    std::optional<IndexPath> indexPath() const { return indexPath_; }

protected:
    void configureCommon(ChatMessagesCollectionViewCell& cell, IndexPath path,
                         std::shared_ptr<MQMessageViewModel> object);
    void bindAvatar(ChatMessagesCollectionViewCell& cell, const Observable<std::optional<Url>>& url);
    void unbind() {
        avatarBinding_ = {};
        statusBinding_ = {};
    }
    // A detected item tapped in a message text: from 9.0 the cell opens it itself and refuses the
    // text view's own handling.
    static bool shouldInteractWithURL(const std::string& url);

    std::shared_ptr<MQMessageViewModel> object_;
    std::optional<IndexPath> indexPath_;
    Subscription avatarBinding_;
    Subscription statusBinding_;
};

class MQMessagesCollectionViewCellIncoming : public ChatMessagesCollectionViewCell, public MQMessagesCellCommon {
public:
    MQMessagesCollectionViewCellIncoming() : ChatMessagesCollectionViewCell(false) {}
    void configureWithIndexPath(IndexPath path, std::shared_ptr<MQMessageViewModel> object);
    void prepareForReuse() override;
};

class MQMessagesCollectionViewCellOutgoing : public ChatMessagesCollectionViewCell, public MQMessagesCellCommon {
public:
    MQMessagesCollectionViewCellOutgoing();
    void configureWithIndexPath(IndexPath path, std::shared_ptr<MQMessageViewModel> object);
    // The failed button's action.
    void resendTapped();
    const std::shared_ptr<ActivityIndicatorView>& sendingIndicator() const { return indicator_; }
    const std::shared_ptr<Button>& failedButton() const { return failed_; }
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    void showStatus(const std::string& status);
    std::shared_ptr<ActivityIndicatorView> indicator_;
    std::shared_ptr<Button> failed_;
};

class MQMessagesComposerTextView : public ChatComposerTextView {
public:
    using ChatComposerTextView::ChatComposerTextView;
    void configureTextView() override;
    AttributedString::Attributes placeholderTextAttributes() const override;
};

class MQMessagesToolbarContentView : public ChatToolbarContentView {
public:
    explicit MQMessagesToolbarContentView(Rect frame = {}) : ChatToolbarContentView(frame) { initialize(); }
    void initialize() {}
    std::shared_ptr<ChatComposerTextView> makeTextView() override {
        return std::make_shared<MQMessagesComposerTextView>();
    }
};

class MQMessagesInputToolbar : public ChatInputToolbar {
public:
    using ChatInputToolbar::ChatInputToolbar;
    // The first object of the nib "MQMessagesToolbarContentView".
    std::shared_ptr<ChatToolbarContentView> loadToolbarContentView() override;
};

class MQMessagesLoadEarlierHeaderView : public ChatLoadEarlierHeaderView {
public:
    void awakeFromNib() override { ChatLoadEarlierHeaderView::awakeFromNib(); }
};

// Registers the five nibs and installs the chat view's four class hooks (once per process; again
// after ChatViewHooks::resetForTesting).
void installMessagesChatViewHooks();

}  // namespace rh
