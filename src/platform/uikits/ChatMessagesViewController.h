// The chat view: a messages screen whose bubble column is a CollectionView and whose input bar sits
// at the bottom, following the keyboard.
//
// - Message values (ChatMessage): sender id, sender display name, date, and either a text or a
//   media item (ChatMediaItem; ChatPhotoMediaItem shows one picture).
// - Bubbles: ChatBubbleImageFactory makes coloured bubble images from an image and cap insets;
//   ChatMediaViewMasker shapes a media view like a bubble (outgoing or incoming).
// - Cells: ChatMessagesCollectionViewCell (incoming / outgoing) with a cell top label, the bubble
//   (image view and text view or media view) and an avatar; the load-earlier header. Which classes
//   the column makes, and the media mask, go through the process-wide hooks of ChatViewHooks.
// - Input bar: ChatInputToolbar loads its ChatToolbarContentView through loadToolbarContentView
//   (accessory button left, composer text view, send button right, enabled while there is text).
// - The input bar rides with the keyboard (its animation's duration and curve) and stands above a
//   tab bar the screen lies under; the column's insets (the navigation bar above, the input bar
//   below) follow through the overridable insets hook, and a column shorter than the space
//   between them starts below the navigation bar.
// - ChatMessagesViewController asks its subclass for each row (virtual questions), tells it the
//   user's events, and offers the finishing steps and switches of a chat screen. Its item sizes
//   come from the layout values (margins, insets, avatar sizes, font, spacing) measured with the
//   TextMeasurer. Bubble menus offer "Copy" and the registered actions.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Value.h"
#include "platform/graphics/Canvas.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh {

// --- Message values ---

class ChatMediaItem {
public:
    virtual ~ChatMediaItem() = default;
    bool appliesMediaViewMaskAsOutgoing = true;
    // The size the media shows at in its bubble.
    virtual Size mediaViewDisplaySize() const { return {210, 150}; }
    // The view showing the media, or none while it is not there (the placeholder shows).
    virtual std::shared_ptr<View> mediaView() { return nullptr; }
    // A grey box of the display size, masked like a bubble.
    virtual std::shared_ptr<View> mediaPlaceholderView();
};

class ChatPhotoMediaItem : public ChatMediaItem {
public:
    explicit ChatPhotoMediaItem(ImagePtr image = nullptr) : image_(std::move(image)) {}
    const ImagePtr& image() const { return image_; }
    void setImage(ImagePtr image) { image_ = std::move(image); cached_.reset(); }
    // An image view of the picture, aspect-filled and masked (none without a picture).
    std::shared_ptr<View> mediaView() override;

private:
    ImagePtr image_;
    std::shared_ptr<View> cached_;
};

struct ChatMessage {
    std::string senderId;
    std::string senderDisplayName;
    Date date;
    bool isMediaMessage = false;
    std::string text;
    std::shared_ptr<ChatMediaItem> media;

    static std::shared_ptr<ChatMessage> text_(std::string senderId, std::string name, Date date, std::string text);
    static std::shared_ptr<ChatMessage> media_(std::string senderId, std::string name, Date date,
                                               std::shared_ptr<ChatMediaItem> media);
};
using ChatMessagePtr = std::shared_ptr<ChatMessage>;

// --- Bubbles ---

struct ChatBubbleImage {
    ImagePtr image;             // the shape in the colour (mirrored for incoming), stretched by its cap insets
    EdgeInsets capInsets;
    Color color;
    bool outgoing = true;       // outgoing bubbles point right, incoming ones left (mirrored)
};

// A bubble picture stretched to `size`: the corners (the cap insets) keep their size, the edges
// stretch along them and the middle both ways; caps larger than the size shrink in proportion.
void drawStretchedImage(Canvas& canvas, const Image& image, EdgeInsets capInsets, Rect rect);
ImagePtr stretchedImage(const Image& image, EdgeInsets capInsets, Size size, bool mirrored = false);

// Makes coloured bubbles from a shape picture (its alpha is the shape; the factory colours it and
// mirrors it for incoming bubbles).
class ChatBubbleImageFactory {
public:
    ChatBubbleImageFactory(ImagePtr bubbleImage, EdgeInsets capInsets)
        : image_(std::move(bubbleImage)), capInsets_(capInsets) {}
    ChatBubbleImage outgoingMessagesBubbleImageWithColor(Color color) const { return make(color, true); }
    ChatBubbleImage incomingMessagesBubbleImageWithColor(Color color) const { return make(color, false); }
    const ImagePtr& image() const { return image_; }
    EdgeInsets capInsets() const { return capInsets_; }

private:
    ChatBubbleImage make(Color color, bool outgoing) const;
    ImagePtr image_;
    EdgeInsets capInsets_;
};

// The bubble behind a message: its picture stretched by the cap insets (a plain image view without
// them).
class ChatBubbleImageView : public ImageView {
public:
    using ImageView::ImageView;
    const std::optional<EdgeInsets>& capInsets() const { return capInsets_; }
    void setCapInsets(std::optional<EdgeInsets> insets);
    void drawRect(Canvas& canvas, Rect rect) override;

private:
    std::optional<EdgeInsets> capInsets_;
};

// Shapes a media view like a bubble: the bubble image view of the factory's shape is the view's
// mask (a layer named "bubbleMask" carrying the image and the direction).
class ChatMediaViewMasker {
public:
    explicit ChatMediaViewMasker(ChatBubbleImageFactory factory) : factory_(std::move(factory)) {}
    void applyOutgoingBubbleImageMaskToMediaView(View& view) const { apply(view, true); }
    void applyIncomingBubbleImageMaskToMediaView(View& view) const { apply(view, false); }
    // Through ChatViewHooks::mediaMask (the process-wide class hook).
    static void applyBubbleImageMaskToMediaView(View& view, bool outgoing);
    // The direction a masked view's mask points (none when it has no bubble mask).
    static std::optional<bool> maskedOutgoing(const View& view);
    static ImagePtr maskImage(const View& view);

private:
    void apply(View& view, bool outgoing) const;
    ChatBubbleImageFactory factory_;
};

// --- Cells and header ---

class ChatMessagesCollectionViewCell : public CollectionViewCell {
public:
    explicit ChatMessagesCollectionViewCell(bool outgoing);
    bool isOutgoing() const { return outgoing_; }
    Label& cellTopLabel() const { return *topLabel_; }
    View& messageBubbleContainerView() const { return *bubbleContainer_; }
    ChatBubbleImageView& messageBubbleImageView() const { return *bubbleImage_; }
    TextView& textView() const { return *textView_; }
    ImageView& avatarImageView() const { return *avatar_; }
    View& avatarContainerView() const { return *avatarContainer_; }
    std::shared_ptr<View> mediaView() const { return media_; }
    void setMediaView(std::shared_ptr<View> view);

    // What the column sets for the row.
    double cellTopLabelHeight = 0;
    Size bubbleSize;
    Size avatarViewSize{30, 30};
    EdgeInsets textViewFrameInsets;
    void layoutSubviews() override;
    void prepareForReuse() override;
    void describe(std::ostream& out) const override;

private:
    bool outgoing_;
    std::shared_ptr<Label> topLabel_;
    std::shared_ptr<View> bubbleContainer_;
    std::shared_ptr<ChatBubbleImageView> bubbleImage_;
    std::shared_ptr<TextView> textView_;
    std::shared_ptr<View> avatarContainer_;
    std::shared_ptr<ImageView> avatar_;
    std::shared_ptr<View> media_;
};

class ChatLoadEarlierHeaderView : public ReusableView {
public:
    static constexpr double kHeight = 32;
    ChatLoadEarlierHeaderView();
    Button& loadButton() const { return *button_; }
    virtual void awakeFromNib() {}
    std::function<void()> onTap;
    void layoutSubviews() override;

private:
    std::shared_ptr<Button> button_;
};

// The class hooks: what the column makes for incoming and outgoing cells and the header, and how a
// media view is masked. Unset: the package's own.
struct ChatViewHooks {
    static std::function<std::shared_ptr<ChatMessagesCollectionViewCell>()>& incomingCell();
    static std::function<std::shared_ptr<ChatMessagesCollectionViewCell>()>& outgoingCell();
    static std::function<std::shared_ptr<ChatLoadEarlierHeaderView>()>& loadEarlierHeader();
    static std::function<void(View&, bool outgoing)>& mediaMask();
    static void resetForTesting();
};

// --- Input bar ---

class ChatComposerTextView : public TextView {
public:
    explicit ChatComposerTextView(Rect frame = {});
    // Set-up after the package's own (font, colours, return key); subclasses call it through.
    virtual void configureTextView();
    // Attributes the placeholder is drawn with.
    virtual AttributedString::Attributes placeholderTextAttributes() const;
    Color placeholderTextColor = Color::white(0.7);
    bool hasText() const { return !text().empty(); }
};

class ChatToolbarContentView : public View {
public:
    static constexpr double kHorizontalSpacing = 8;
    explicit ChatToolbarContentView(Rect frame = {});
    ChatComposerTextView& textView() const { return *textView_; }
    const std::shared_ptr<Button>& leftBarButtonItem() const { return left_; }
    void setLeftBarButtonItem(std::shared_ptr<Button> button);
    const std::shared_ptr<Button>& rightBarButtonItem() const { return right_; }
    // Makes the composer (a subclass may return its own kind).
    virtual std::shared_ptr<ChatComposerTextView> makeTextView() { return std::make_shared<ChatComposerTextView>(); }
    // Builds the parts (called once after making the view).
    void build();
    void layoutSubviews() override;

private:
    std::shared_ptr<ChatComposerTextView> textView_;
    std::shared_ptr<Button> left_, right_;
};

class ChatInputToolbar : public View {
public:
    static constexpr double kPreferredHeight = 44;
    explicit ChatInputToolbar(Rect frame = {});
    // The content view; made on the first call of setUp through loadToolbarContentView.
    virtual std::shared_ptr<ChatToolbarContentView> loadToolbarContentView();
    void setUp();
    const std::shared_ptr<ChatToolbarContentView>& contentView() const { return content_; }
    // Enables the send button while the composer holds text.
    void toggleSendButtonEnabled();
    void layoutSubviews() override;

private:
    std::shared_ptr<ChatToolbarContentView> content_;
};

// --- Edit menu items the bubbles offer besides copy ---
struct ChatMenuAction {
    std::string title;
    std::string action;  // "delete:", ...
};

// --- The screen ---

class ChatMessagesViewController : public ViewController,
                                   public CollectionViewDataSource,
                                   public CollectionViewDelegate,
                                   public TextViewDelegate,
                                   public GestureRecognizerDelegate {
public:
    ChatMessagesViewController();
    ~ChatMessagesViewController() override;

    // Sender of the messages the user writes.
    std::string senderId;
    std::string senderDisplayName;
    bool automaticallyScrollsToMostRecentMessage = true;
    bool showLoadEarlierMessagesHeader() const { return showHeader_; }
    void setShowLoadEarlierMessagesHeader(bool show);

    // Layout values.
    double messageBubbleLeftRightMargin = 50;
    EdgeInsets messageBubbleTextViewTextContainerInsets{7, 14, 7, 14};
    EdgeInsets messageBubbleTextViewFrameInsets{0, 0, 0, 6};
    Size incomingAvatarViewSize{30, 30};
    Size outgoingAvatarViewSize{30, 30};
    Font messageBubbleFont = Font::systemFont(15);
    double minimumLineSpacing = 4;

    std::shared_ptr<CollectionView> collectionView() const { return collection_; }
    std::shared_ptr<ChatInputToolbar> inputToolbar() const { return toolbar_; }
    // Makes the input bar (a subclass may return its own kind).
    virtual std::shared_ptr<ChatInputToolbar> makeInputToolbar() { return std::make_shared<ChatInputToolbar>(); }

    // --- Questions (the subclass answers) ---
    virtual size_t numberOfMessages() { return 0; }
    virtual ChatMessagePtr messageDataForItemAtIndexPath(IndexPath path) = 0;
    virtual std::optional<ChatBubbleImage> messageBubbleImageDataForItemAtIndexPath(IndexPath) { return std::nullopt; }
    virtual ImagePtr avatarImageDataForItemAtIndexPath(IndexPath) { return nullptr; }
    virtual std::optional<AttributedString> attributedTextForCellTopLabelAtIndexPath(IndexPath) { return std::nullopt; }
    virtual double heightForCellTopLabelAtIndexPath(IndexPath) { return 0; }
    virtual std::optional<AttributedString> attributedTextForMessageBubbleTopLabelAtIndexPath(IndexPath) {
        return std::nullopt;
    }
    virtual std::optional<AttributedString> attributedTextForCellBottomLabelAtIndexPath(IndexPath) { return std::nullopt; }
    virtual double heightForCellBottomLabelAtIndexPath(IndexPath) { return 0; }
    // The cell of a row: the package dequeues and fills it; a subclass calls this and adds its own.
    virtual std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(IndexPath path);
    virtual bool shouldHighlightItemAtIndexPath(IndexPath) { return true; }
    virtual bool shouldShowMenuForItemAtIndexPath(IndexPath) { return true; }
    // "copy:" and the registered actions (a menu's item; the responder's own question stays as it is).
    using ViewController::canPerformAction;
    virtual bool canPerformAction(const std::string& action, IndexPath path);
    // "copy:" puts the text on the general pasteboard; a subclass handles the rest.
    virtual void performAction(const std::string& action, IndexPath path);

    // --- Events ---
    virtual void didPressSendButton(const std::string& text, const std::string& senderId,
                                    const std::string& senderDisplayName, Date date) {}
    virtual void didPressAccessoryButton(Button&) {}
    virtual void didDeleteMessageAtIndexPath(IndexPath) {}
    virtual void didTapAvatarImageView(ImageView&, IndexPath) {}
    virtual void didTapMessageBubbleAtIndexPath(IndexPath) {}
    virtual void didTapCellAtIndexPath(IndexPath, Point touchLocation) {}
    virtual void headerDidTapLoadEarlierMessagesButton() {}

    // --- Steps ---
    void finishSendingMessageAnimated(bool animated);
    void finishReceivingMessageAnimated(bool animated);
    void scrollToBottomAnimated(bool animated);
    // The insets of the bubble column (the input bar and keyboard at the bottom); overridable.
    virtual void setCollectionViewInsetsTopValue(double top, double bottom);
    // The composed text, trimmed of blanks at both ends.
    std::string currentlyComposedMessageText() const;
    // Registers an action the bubble menus offer after "Copy".
    static void registerMenuAction(ChatMenuAction action);
    static std::vector<ChatMenuAction> registeredMenuActions();
    static void resetMenuActionsForTesting();
    // The rows' bubble sizes (what the layout measured).
    Size messageBubbleSizeForItemAtIndexPath(IndexPath path);

    // ViewController.
    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;

    // CollectionViewDataSource / CollectionViewDelegate.
    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t) override { return numberOfMessages(); }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath path) override {
        return cellForItemAtIndexPath(path);
    }
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView&, std::string_view kind,
                                                                                 IndexPath path) override;
    std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView&, IndexPath path) override;
    std::optional<Size> collectionViewReferenceSizeForHeaderInSection(CollectionView&, size_t) override;
    std::optional<bool> collectionViewShouldHighlightItemAtIndexPath(CollectionView&, IndexPath p) override {
        return shouldHighlightItemAtIndexPath(p);
    }
    std::optional<bool> collectionViewShouldSelectItemAtIndexPath(CollectionView&, IndexPath) override { return false; }

    // TextViewDelegate (the composer).
    void textViewDidChange(TextView&) override;
    void textViewDidBeginEditing(TextView&) override;

    // GestureRecognizerDelegate: the column's taps and presses run beside its own recognisers.
    std::optional<bool> gestureRecognizerShouldRecognizeSimultaneouslyWithGestureRecognizer(GestureRecognizer&,
                                                                                            GestureRecognizer&) override {
        return true;
    }

protected:
    // The cell a bubble menu was opened on (its row), while the menu shows.
    std::optional<IndexPath> menuIndexPath() const { return menuPath_; }

private:
    void handleTap(GestureRecognizer& g);
    void tapAt(Point p);
    void handleLongPress(GestureRecognizer& g);
    void keyboardChanged(bool shown, const Value& keyboardInfo);
    void layoutToolbar();
    void updateInsets();
    // What the navigation bar covers of the view's top, and what the keyboard or the tab bar covers
    // of its bottom.
    double topOverlap();
    double bottomOverlap();
    Size textBubbleSize(const std::string& text, Size avatar);

    std::shared_ptr<CollectionView> collection_;
    std::shared_ptr<ChatInputToolbar> toolbar_;
    std::shared_ptr<TapGestureRecognizer> tap_;
    std::shared_ptr<LongPressGestureRecognizer> press_;
    std::optional<IndexPath> menuPath_;
    double keyboardOverlap_ = 0;
    double tabBarOverlap_ = 0;  // what the tab bar covered when the view was last in the window
    bool showHeader_ = false;
    // When the last long press ended: a tap recognised on its lift is no tap.
    static constexpr double kPressLiftWindow = 0.5;
    std::optional<double> pressEndedAt_;
    bool isLiftOfLongPress();
};

}  // namespace rh
