/*
 * Shows a conversation as a column of bubbles with a composer bar, and keeps both clear of the
 * navigation bar, tab bar and keyboard. The same per-message methods give the column its item
 * sizes and fill the cells, so the two agree. Layout passes and keyboard notifications end in
 * layoutToolbar and updateInsets, which share the stored overlaps. Taps and long presses are
 * caught on the column and traced back to an avatar, a bubble or the rest of a cell. Process-wide
 * hooks can replace the cells, the header and the media mask.
 */
#include "platform/uikits/ChatMessagesViewController.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/MenuController.h"
#include "platform/ui/Pasteboard.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {

// viewDidLoad registers the factories under these ids and the cell and header methods dequeue by
// them, so both ends must use the same constant. Incoming and outgoing need separate ids because a
// cell's side is fixed when it is constructed.
constexpr const char* kIncomingCellId = "ChatMessagesCollectionViewCellIncoming";
constexpr const char* kOutgoingCellId = "ChatMessagesCollectionViewCellOutgoing";
constexpr const char* kHeaderId = "ChatLoadEarlierHeaderView";
constexpr const char* kBubbleMaskName = "bubbleMask";
constexpr double kTailWidth = 6;

// One list for the whole process, shared by every chat screen. Its order is the order in which the
// extra items appear in the menu.
std::vector<ChatMenuAction>& menuActions() {
    static std::vector<ChatMenuAction> actions;
    return actions;
}

// Cuts blanks at both ends only: " a b \n" gives "a b". A string of nothing but blanks gives an
// empty one, and needs the early return because there is no first character to measure from.
std::string trimmed(const std::string& s) {
    const char* blanks = " \t\r\n";
    auto b = s.find_first_not_of(blanks);
    if (b == std::string::npos) return {};
    auto e = s.find_last_not_of(blanks);
    return s.substr(b, e - b + 1);
}

}  // namespace

// --- Values ---

ChatMessagePtr ChatMessage::text_(std::string senderId, std::string name, Date date, std::string text) {
    auto m = std::make_shared<ChatMessage>();
    m->senderId = std::move(senderId);
    m->senderDisplayName = std::move(name);
    m->date = date;
    m->text = std::move(text);
    return m;
}

ChatMessagePtr ChatMessage::media_(std::string senderId, std::string name, Date date,
                                   std::shared_ptr<ChatMediaItem> media) {
    auto m = std::make_shared<ChatMessage>();
    m->senderId = std::move(senderId);
    m->senderDisplayName = std::move(name);
    m->date = date;
    // Set even when media is null. Sizing and cell filling test both the flag and the pointer, so
    // such a message is shown as text.
    m->isMediaMessage = true;
    m->media = std::move(media);
    return m;
}

// Stands in while mediaView returns nullptr. It has the same display size and mask side as the
// item, so the cell's layout holds when the real view replaces it after a reload. Each call builds
// a new view.
std::shared_ptr<View> ChatMediaItem::mediaPlaceholderView() {
    Size s = mediaViewDisplaySize();
    auto v = std::make_shared<View>(Rect(0, 0, s.width, s.height));
    v->setBackgroundColor(Color::white(0.86));
    auto spinner = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::Gray);
    spinner->setCenter({s.width / 2, s.height / 2});
    spinner->startAnimating();
    v->addSubview(spinner);
    ChatMediaViewMasker::applyBubbleImageMaskToMediaView(*v, appliesMediaViewMaskAsOutgoing);
    return v;
}

// Builds the view once and then hands out the same one, so two cells can be given it in turn;
// setMediaView allows for that. The frame is set before the mask because the mask copies the
// view's bounds. Without an image the nullptr makes the cell show the placeholder.
std::shared_ptr<View> ChatPhotoMediaItem::mediaView() {
    if (!image_) return nullptr;
    if (!cached_) {
        Size s = mediaViewDisplaySize();
        auto v = std::make_shared<ImageView>(image_);
        v->setFrame(Rect(0, 0, s.width, s.height));
        v->setContentMode(ContentMode::ScaleAspectFill);
        v->setClipsToBounds(true);
        ChatMediaViewMasker::applyBubbleImageMaskToMediaView(*v, appliesMediaViewMaskAsOutgoing);
        cached_ = v;
    }
    return cached_;
}

// --- Bubbles ---

void drawStretchedImage(Canvas& canvas, const Image& image, EdgeInsets caps, Rect rect) {
    // Clamps the caps to the picture, left and top first, so the bands below cannot have negative
    // sizes: caps of 25 and 25 on a picture 40 wide become 25 and 15, with no middle left.
    const Size is = image.size();
    caps.left = std::clamp(caps.left, 0.0, is.width);
    caps.right = std::clamp(caps.right, 0.0, is.width - caps.left);
    caps.top = std::clamp(caps.top, 0.0, is.height);
    caps.bottom = std::clamp(caps.bottom, 0.0, is.height - caps.top);
    // Caps wider or taller than the rectangle shrink in proportion.
    const double sx = caps.left + caps.right > rect.width() ? rect.width() / (caps.left + caps.right) : 1;
    const double sy = caps.top + caps.bottom > rect.height() ? rect.height() / (caps.top + caps.bottom) : 1;
    // The edges of the three bands on each axis, in the picture and in the target. A picture 48
    // wide with caps of 20 has edges 0, 20, 28, 48; in a target 100 wide they become 0, 20, 80,
    // 100, so only the middle 8 stretch, to 60. In a target 30 wide the factor is 0.75 and the
    // caps become 15 each.
    const double srcX[4] = {0, caps.left, is.width - caps.right, is.width};
    const double srcY[4] = {0, caps.top, is.height - caps.bottom, is.height};
    const double dstX[4] = {rect.x(), rect.x() + caps.left * sx, rect.maxX() - caps.right * sx, rect.maxX()};
    const double dstY[4] = {rect.y(), rect.y() + caps.top * sy, rect.maxY() - caps.bottom * sy, rect.maxY()};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const Rect src(srcX[i], srcY[j], srcX[i + 1] - srcX[i], srcY[j + 1] - srcY[j]);
            const Rect dst(dstX[i], dstY[j], dstX[i + 1] - dstX[i], dstY[j + 1] - dstY[j]);
            // Empty bands occur when the caps use up the whole picture or target; they have
            // nothing to draw.
            if (src.width() > 0 && src.height() > 0 && dst.width() > 0 && dst.height() > 0)
                canvas.drawImage(image, dst, src);
        }
}

// The caps are given for the unmirrored picture: flipping the canvas flips them too, so the caller
// must not swap left and right. An empty size gives nullptr.
ImagePtr stretchedImage(const Image& image, EdgeInsets capInsets, Size size, bool mirrored) {
    if (size.width <= 0 || size.height <= 0) return nullptr;
    Canvas c(size, std::max(1.0, image.scale()));
    if (mirrored) {
        // Translate first, then flip, so that x lands at width - x: with a width of 60, a point at
        // 10 is drawn at 50. The flip alone would put the drawing left of the canvas.
        c.translate(size.width, 0);
        c.scaleBy(-1, 1);
    }
    drawStretchedImage(c, image, capInsets, Rect(0, 0, size.width, size.height));
    return c.makeImage();
}

// Without a shape picture the result carries only the caps, the colour and the side;
// cellForItemAtIndexPath then draws a plain rounded box from them.
ChatBubbleImage ChatBubbleImageFactory::make(Color color, bool outgoing) const {
    ChatBubbleImage bubble{nullptr, capInsets_, color, outgoing};
    if (!image_) return bubble;
    // The shape in the colour, mirrored for incoming (the caps mirror with it).
    const Size s = image_->size();
    Canvas c(s, std::max(1.0, image_->scale()));
    if (!outgoing) {
        c.translate(s.width, 0);
        c.scaleBy(-1, 1);
    }
    c.drawImage(*image_, Rect(0, 0, s.width, s.height));
    // SourceIn keeps the fill only where the picture already has coverage, so the shape and its
    // soft edges stay while its own colours are replaced. The picture has to be drawn before this.
    c.setBlendMode(BlendMode::SourceIn);
    c.fillRect(Rect(0, 0, s.width, s.height), color);
    bubble.image = c.makeImage();
    // The picture is returned already flipped, so whoever stretches it later needs the caps of the
    // flipped shape. This differs from stretchedImage, which flips while it draws.
    if (!outgoing) std::swap(bubble.capInsets.left, bubble.capInsets.right);
    return bubble;
}

void ChatBubbleImageView::setCapInsets(std::optional<EdgeInsets> insets) {
    if (insets == capInsets_) return;
    capInsets_ = insets;
    setNeedsDisplay();
}

void ChatBubbleImageView::drawRect(Canvas& canvas, Rect rect) {
    if (!capInsets_ || !image()) {
        ImageView::drawRect(canvas, rect);
        return;
    }
    // Uses the whole bounds, not the rect passed in: the bands are placed relative to the full
    // view, and a partial rect would squeeze the entire bubble into it.
    drawStretchedImage(canvas, *image(), *capInsets_, bounds());
}

// --- Masks ---

namespace {
// The mask layer of a bubble-shaped media view: the bubble picture, mirrored for incoming.
class BubbleMaskLayer final : public Layer {
public:
    // Kept so that maskedOutgoing can report the side. It does not steer the drawing here, since
    // the contents are already mirrored when they are set.
    bool outgoing = true;
    std::string_view typeName() const override { return "BubbleMaskLayer"; }
};
}  // namespace

// Takes the view's bounds as they are now, for the mask's frame and for the stretched picture, so
// the view needs its final size first. Nothing here follows a later resize; the mask has to be
// applied again.
void ChatMediaViewMasker::apply(View& view, bool outgoing) const {
    auto mask = std::make_shared<BubbleMaskLayer>();
    mask->outgoing = outgoing;
    mask->setName(kBubbleMaskName);
    mask->setFrame(view.bounds());
    if (factory_.image()) {
        // The shape stretched to the view by its caps (mirrored for incoming).
        mask->setContents(stretchedImage(*factory_.image(), factory_.capInsets(), view.bounds().size, !outgoing));
    } else {
        // No bubble picture: a rounded shape of the same cap.
        mask->setBackgroundColor(Color::black());
        mask->setCornerRadius(std::max(factory_.capInsets().top, 10.0));
    }
    view.layer().setMask(mask);
}

// An installed hook replaces everything below, so it has to set the mask itself. The view must
// already have its size, because the fallback mask copies the bounds.
void ChatMediaViewMasker::applyBubbleImageMaskToMediaView(View& view, bool outgoing) {
    if (auto& hook = ChatViewHooks::mediaMask()) {
        hook(view, outgoing);
        return;
    }
    // The package's own: a rounded shape.
    auto mask = std::make_shared<BubbleMaskLayer>();
    mask->outgoing = outgoing;
    mask->setName(kBubbleMaskName);
    mask->setFrame(view.bounds());
    mask->setBackgroundColor(Color::black());
    mask->setCornerRadius(14);
    view.layer().setMask(mask);
}

// Has three results: the side for a mask made here, and nullopt both for no mask and for a mask of
// another layer type, such as one a hook may set.
std::optional<bool> ChatMediaViewMasker::maskedOutgoing(const View& view) {
    auto* m = dynamic_cast<BubbleMaskLayer*>(view.layer().mask().get());
    if (!m) return std::nullopt;
    return m->outgoing;
}

// The rounded fallback masks are given a background colour and no contents, so they have no
// picture to return.
ImagePtr ChatMediaViewMasker::maskImage(const View& view) {
    auto m = view.layer().mask();
    return m ? m->contents() : nullptr;
}

// --- Hooks ---

std::function<std::shared_ptr<ChatMessagesCollectionViewCell>()>& ChatViewHooks::incomingCell() {
    // Returned by reference, so a hook is installed by assigning to the call's result, and an
    // empty function means the standard cell. The other hooks work the same way.
    static std::function<std::shared_ptr<ChatMessagesCollectionViewCell>()> hook;
    return hook;
}
std::function<std::shared_ptr<ChatMessagesCollectionViewCell>()>& ChatViewHooks::outgoingCell() {
    static std::function<std::shared_ptr<ChatMessagesCollectionViewCell>()> hook;
    return hook;
}
std::function<std::shared_ptr<ChatLoadEarlierHeaderView>()>& ChatViewHooks::loadEarlierHeader() {
    static std::function<std::shared_ptr<ChatLoadEarlierHeaderView>()> hook;
    return hook;
}
std::function<void(View&, bool)>& ChatViewHooks::mediaMask() {
    static std::function<void(View&, bool)> hook;
    return hook;
}
// The hooks are static and outlive every screen, so one test's hook would reach the next without
// this.
void ChatViewHooks::resetForTesting() {
    incomingCell() = nullptr;
    outgoingCell() = nullptr;
    loadEarlierHeader() = nullptr;
    mediaMask() = nullptr;
}

// --- Cells ---

ChatMessagesCollectionViewCell::ChatMessagesCollectionViewCell(bool outgoing) : outgoing_(outgoing) {
    topLabel_ = std::make_shared<Label>();
    topLabel_->setTextAlignment(TextAlignment::Center);
    bubbleContainer_ = std::make_shared<View>();
    bubbleContainer_->setBackgroundColor(Color::clear());
    bubbleContainer_->setAccessibilityIdentifier("chat.bubble");
    bubbleImage_ = std::make_shared<ChatBubbleImageView>();
    textView_ = std::make_shared<TextView>();
    textView_->setEditable(false);
    textView_->setBackgroundColor(Color::clear());
    // Not selectable for editing; its detected items take their own taps (the column's recognisers
    // see the same touches and leave a tap on an item to the text view).
    textView_->setUserInteractionEnabled(true);
    avatarContainer_ = std::make_shared<View>();
    avatar_ = std::make_shared<ImageView>();
    avatar_->setAccessibilityIdentifier("chat.avatar");
    avatar_->setClipsToBounds(true);
    avatarContainer_->addSubview(avatar_);
    // The bubble picture goes in before the text view so that the text is drawn over it. A media
    // view is added later and lies above both, which are hidden then.
    bubbleContainer_->addSubview(bubbleImage_);
    bubbleContainer_->addSubview(textView_);
    contentView().addSubview(topLabel_);
    contentView().addSubview(bubbleContainer_);
    contentView().addSubview(avatarContainer_);
}

// Switches the cell between media and text: a view hides the bubble picture and text, and nullptr
// shows them again. cellForItemAtIndexPath therefore calls it for text messages too, since a
// reused cell may have held media.
void ChatMessagesCollectionViewCell::setMediaView(std::shared_ptr<View> view) {
    // A media item keeps one view: another cell may have taken it since, and keeps it.
    if (media_ && media_ != view && media_->superview() == bubbleContainer_.get()) media_->removeFromSuperview();
    media_ = std::move(view);
    bubbleImage_->setHidden(media_ != nullptr);
    textView_->setHidden(media_ != nullptr);
    if (media_) bubbleContainer_->addSubview(media_);
    setNeedsLayout();
}

// Places everything from the sizes cellForItemAtIndexPath stored in the cell. The avatar's bottom
// lines up with the bubble's. In a cell 312 wide with a 30 point avatar and a bubble of 100, the
// bubble starts at 312 - 30 - 100 - 2 = 180 when outgoing and at 32 when incoming.
void ChatMessagesCollectionViewCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    Rect b = bounds();
    contentView().setFrame(b);
    topLabel_->setFrame(Rect(0, 0, b.width(), cellTopLabelHeight));
    const double y = cellTopLabelHeight;
    const double avatarX = outgoing_ ? b.width() - avatarViewSize.width : 0;
    avatarContainer_->setFrame(Rect(avatarX, y + bubbleSize.height - avatarViewSize.height, avatarViewSize.width,
                                    avatarViewSize.height));
    avatar_->setFrame(Rect(0, 0, avatarViewSize.width, avatarViewSize.height));
    const double bubbleX =
        outgoing_ ? b.width() - avatarViewSize.width - bubbleSize.width - 2 : avatarViewSize.width + 2;
    bubbleContainer_->setFrame(Rect(bubbleX, y, bubbleSize.width, bubbleSize.height));
    bubbleImage_->setFrame(Rect(0, 0, bubbleSize.width, bubbleSize.height));
    Rect text(textViewFrameInsets.left, textViewFrameInsets.top,
              bubbleSize.width - textViewFrameInsets.left - textViewFrameInsets.right,
              bubbleSize.height - textViewFrameInsets.top - textViewFrameInsets.bottom);
    // The insets are given for the outgoing side, so the incoming text starts at the right inset
    // instead. With left 0 and right 6 it starts at 6; its width is the same on both sides.
    if (!outgoing_) text = Rect(textViewFrameInsets.right, text.y(), text.width(), text.height());
    textView_->setFrame(text);
    if (media_) media_->setFrame(Rect(0, 0, bubbleSize.width, bubbleSize.height));
}

// Clears what the last message left behind, so that nothing old shows before the cell is filled
// again. Dropping the media also makes the text view and bubble picture visible.
void ChatMessagesCollectionViewCell::prepareForReuse() {
    CollectionViewCell::prepareForReuse();
    topLabel_->setText("");
    textView_->setText("");
    avatar_->setImage(nullptr);
    setMediaView(nullptr);
}

void ChatMessagesCollectionViewCell::describe(std::ostream& out) const {
    out << (outgoing_ ? "ChatCellOutgoing " : "ChatCellIncoming ") << dumpRect(frame());
}

// The action looks at onTap when the button is tapped, not now, so the controller can set or
// replace it each time it dequeues the header.
ChatLoadEarlierHeaderView::ChatLoadEarlierHeaderView() {
    button_ = std::make_shared<Button>();
    button_->setTitle("Load Earlier Messages", ControlStates::Normal);
    button_->setTitleColor(Color::white(0.55), ControlStates::Normal);
    button_->setAccessibilityIdentifier("chat.loadEarlier");
    button_->addAction("loadButtonPressed", [this](Control&) {
        if (onTap) onTap();
    }, ControlEvent::TouchUpInside);
    addSubview(button_);
}

void ChatLoadEarlierHeaderView::layoutSubviews() {
    ReusableView::layoutSubviews();
    button_->setFrame(bounds());
}

// --- Input bar ---

ChatComposerTextView::ChatComposerTextView(Rect frame) : TextView(frame) {}

void ChatComposerTextView::configureTextView() {
    setFont(Font::systemFont(16));
    setTextColor(Color::black());
    setBackgroundColor(Color::white());
    layer().setBorderWidth(0.5);
    layer().setBorderColor(Color::white(0.78));
    layer().setCornerRadius(6);
    textContainerInset = {4, 2, 4, 2};
    returnKeyType = ReturnKeyType::Default;
}

AttributedString::Attributes ChatComposerTextView::placeholderTextAttributes() const {
    AttributedString::Attributes a;
    a.font = font();
    a.color = placeholderTextColor;
    return a;
}

ChatToolbarContentView::ChatToolbarContentView(Rect frame) : View(frame) {}

// Runs once: textView_ marks the content as built, and a second call changes nothing. Send starts
// disabled because the composer is empty; toggleSendButtonEnabled takes over from there.
void ChatToolbarContentView::build() {
    if (textView_) return;
    setBackgroundColor(Color::white(0.97));
    textView_ = makeTextView();
    textView_->setAccessibilityIdentifier("chat.composer");
    textView_->configureTextView();
    addSubview(textView_);
    auto send = std::make_shared<Button>();
    send->setTitle("Send", ControlStates::Normal);
    send->setTitleColor(Color::rgb255(0, 122, 255), ControlStates::Normal);
    send->setTitleColor(Color::white(0.7), ControlStates::Disabled);
    send->setAccessibilityIdentifier("chat.send");
    send->setEnabled(false);
    right_ = send;
    addSubview(right_);
    auto accessory = std::make_shared<Button>();
    accessory->setTitle("+", ControlStates::Normal);
    accessory->setAccessibilityIdentifier("chat.accessory");
    setLeftBarButtonItem(accessory);
}

// A nullptr removes the button, and the next layout gives its room to the text view. viewDidLoad
// attaches the accessory action to the button in place at that time, so one set later needs its
// own action.
void ChatToolbarContentView::setLeftBarButtonItem(std::shared_ptr<Button> button) {
    if (left_) left_->removeFromSuperview();
    left_ = std::move(button);
    if (left_) addSubview(left_);
    setNeedsLayout();
}

// The text view takes what the buttons leave. With a spacing of 8 and a width of 320, the left
// button starts at 8, the text runs from 50 to 254 and Send starts at 262. Without a left button
// the text starts at 8. The width is held at 0 or more for very narrow bars.
void ChatToolbarContentView::layoutSubviews() {
    View::layoutSubviews();
    Rect b = bounds();
    const double s = kHorizontalSpacing;
    double x = s;
    if (left_) {
        left_->setFrame(Rect(x, (b.height() - 32) / 2, 34, 32));
        x += 34 + s;
    }
    const double sendW = 50;
    if (right_) right_->setFrame(Rect(b.width() - s - sendW, (b.height() - 32) / 2, sendW, 32));
    if (textView_) textView_->setFrame(Rect(x, 7, std::max(0.0, b.width() - x - sendW - 2 * s), b.height() - 14));
}

ChatInputToolbar::ChatInputToolbar(Rect frame) : View(frame) {}

std::shared_ptr<ChatToolbarContentView> ChatInputToolbar::loadToolbarContentView() {
    return std::make_shared<ChatToolbarContentView>();
}

// Creates the content view, so it has to run before anyone uses contentView. A second call is
// ignored, and a null from loadToolbarContentView falls back to the standard content.
void ChatInputToolbar::setUp() {
    if (content_) return;
    content_ = loadToolbarContentView();
    if (!content_) content_ = std::make_shared<ChatToolbarContentView>();
    content_->build();
    content_->setFrame(bounds());
    addSubview(content_);
    toggleSendButtonEnabled();
}

void ChatInputToolbar::toggleSendButtonEnabled() {
    if (!content_ || !content_->rightBarButtonItem()) return;
    content_->rightBarButtonItem()->setEnabled(content_->textView().hasText());
}

void ChatInputToolbar::layoutSubviews() {
    View::layoutSubviews();
    if (content_) content_->setFrame(bounds());
}

// --- The screen ---

ChatMessagesViewController::ChatMessagesViewController() = default;

// The keyboard observers were added with this object as their key, so one call removes them both.
// A stored menu path means this screen opened the shared menu, which points at one of its bubbles.
ChatMessagesViewController::~ChatMessagesViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (menuPath_) MenuController::sharedMenuController().hideMenu();
}

// The first registration of an action wins: a later one with the same action string is dropped,
// even if its title differs. Screens can therefore register on each start without doubling menu
// items.
void ChatMessagesViewController::registerMenuAction(ChatMenuAction action) {
    for (const auto& a : menuActions())
        if (a.action == action.action) return;
    menuActions().push_back(std::move(action));
}
std::vector<ChatMenuAction> ChatMessagesViewController::registeredMenuActions() { return menuActions(); }
void ChatMessagesViewController::resetMenuActionsForTesting() { menuActions().clear(); }

// The column fills the whole root and the toolbar is added after it, so messages scroll beneath
// the bar. The insets set in updateInsets, not the column's frame, keep them readable.
void ChatMessagesViewController::loadView() {
    auto root = std::make_shared<View>(Screen::mainBounds());
    root->setBackgroundColor(Color::white());
    collection_ = std::make_shared<CollectionView>(root->bounds());
    collection_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    collection_->setBackgroundColor(Color::white());
    collection_->setAlwaysBounceVertical(true);
    collection_->setAccessibilityIdentifier("chat.column");
    root->addSubview(collection_);
    toolbar_ = makeInputToolbar();
    toolbar_->setAccessibilityIdentifier("chat.toolbar");
    root->addSubview(toolbar_);
    setView(root);
}

void ChatMessagesViewController::viewDidLoad() {
    ViewController::viewDidLoad();
    auto self = std::dynamic_pointer_cast<ChatMessagesViewController>(shared_from_this());
    // The factories read the hook when a cell is made, not when they are registered, so a hook
    // installed later still serves new cells. A missing hook, or one that returns null, gives the
    // standard cell.
    collection_->registerCellFactory(kIncomingCellId, [] {
        auto& hook = ChatViewHooks::incomingCell();
        std::shared_ptr<ChatMessagesCollectionViewCell> c = hook ? hook() : nullptr;
        return c ? c : std::make_shared<ChatMessagesCollectionViewCell>(false);
    });
    collection_->registerCellFactory(kOutgoingCellId, [] {
        auto& hook = ChatViewHooks::outgoingCell();
        std::shared_ptr<ChatMessagesCollectionViewCell> c = hook ? hook() : nullptr;
        return c ? c : std::make_shared<ChatMessagesCollectionViewCell>(true);
    });
    collection_->registerCellFactory(std::string(kCollectionElementKindSectionHeader) + "/" + kHeaderId, [] {
        auto& hook = ChatViewHooks::loadEarlierHeader();
        std::shared_ptr<ChatLoadEarlierHeaderView> h = hook ? hook() : nullptr;
        if (!h) h = std::make_shared<ChatLoadEarlierHeaderView>();
        h->awakeFromNib();
        return h;
    });
    collection_->collectionViewLayout().minimumLineSpacing = minimumLineSpacing;
    collection_->collectionViewLayout().minimumInteritemSpacing = 0;
    collection_->collectionViewLayout().sectionInset = {10, 4, 10, 4};
    collection_->setDataSource(std::weak_ptr<CollectionViewDataSource>(self));
    collection_->setDelegate(std::weak_ptr<CollectionViewDelegate>(self));

    // Both recognisers sit on the column and not on the cells, so reused cells need no gesture
    // set-up; the handlers find the item from the point. They leave the touches uncancelled so
    // that the text views inside the cells still get them.
    tap_ = std::make_shared<TapGestureRecognizer>();
    tap_->setCancelsTouchesInView(false);
    tap_->setDelegate(std::weak_ptr<GestureRecognizerDelegate>(self));
    tap_->addTarget([this](GestureRecognizer& g) { handleTap(g); });
    collection_->addGestureRecognizer(tap_);
    press_ = std::make_shared<LongPressGestureRecognizer>();
    press_->setCancelsTouchesInView(false);
    press_->setDelegate(std::weak_ptr<GestureRecognizerDelegate>(self));
    press_->addTarget([this](GestureRecognizer& g) { handleLongPress(g); });
    collection_->addGestureRecognizer(press_);

    // Must come before the lines below, which use the content view, its text view and the Send
    // button that this call creates.
    toolbar_->setUp();
    auto& content = *toolbar_->contentView();
    content.textView().setDelegate(std::weak_ptr<TextViewDelegate>(self));
    std::weak_ptr<ChatMessagesViewController> weak = self;
    content.rightBarButtonItem()->addAction("sendPressed", [weak](Control&) {
        auto s = weak.lock();
        if (!s) return;
        s->didPressSendButton(s->currentlyComposedMessageText(), s->senderId, s->senderDisplayName, Date::now());
    }, ControlEvent::TouchUpInside);
    if (content.leftBarButtonItem())
        content.leftBarButtonItem()->addAction("accessoryPressed", [weak](Control& c) {
            if (auto s = weak.lock()) s->didPressAccessoryButton(static_cast<Button&>(c));
        }, ControlEvent::TouchUpInside);

    // The raw pointer is only the key for removal. The handler itself holds the screen weakly, so
    // a registration does not keep it alive.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kKeyboardWillShowNotification),
                                                    [weak](const Notification& n) {
                                                        if (auto s = weak.lock()) s->keyboardChanged(true, n.userInfo);
                                                    });
    NotificationCenter::defaultCenter().addObserver(this, std::string(kKeyboardWillHideNotification),
                                                    [weak](const Notification& n) {
                                                        if (auto s = weak.lock()) s->keyboardChanged(false, n.userInfo);
                                                    });
    layoutToolbar();
    updateInsets();
}

void ChatMessagesViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    // A keyboard that left while the screen was away must not hold the bar up, so the stored
    // overlap is dropped.
    if (!Keyboard::isVisible()) keyboardOverlap_ = 0;
    // The order matters: the view gets its size, the bars and insets follow from it, the reload
    // measures the messages, and only then is the bottom known to scroll to. Scrolling earlier
    // would aim at an old content height.
    view()->layoutIfNeeded();
    layoutToolbar();
    updateInsets();
    collection_->reloadData();
    collection_->layoutIfNeeded();
    if (automaticallyScrollsToMostRecentMessage) scrollToBottomAnimated(false);
}


// The shared menu would otherwise stay up, pointing at a bubble that is leaving the screen.
void ChatMessagesViewController::viewWillDisappear(bool animated) {
    ViewController::viewWillDisappear(animated);
    if (menuPath_) MenuController::sharedMenuController().hideMenu();
    menuPath_.reset();
}

void ChatMessagesViewController::viewDidLayoutSubviews() {
    ViewController::viewDidLayoutSubviews();
    layoutToolbar();
    updateInsets();
}

void ChatMessagesViewController::viewDidAppear(bool animated) {
    ViewController::viewDidAppear(animated);
    // In the window now: the bars it lies under are known.
    layoutToolbar();
    updateInsets();
}

double ChatMessagesViewController::bottomOverlap() {
    // The keyboard, or a tab bar the screen lies under (the keyboard covers the bar when both show).
    double overlap = keyboardOverlap_;
    if (auto* tabs = tabBarController(); tabs && isViewLoaded() && view()->window()) {
        const TabBar& bar = tabs->tabBar();
        // Starts from 0 so that a hidden bar, or one in another window, covers nothing. Otherwise
        // the two frames are compared in window coordinates: a view ending at 568 over a bar
        // starting at 519 gives 49. The larger overlap is returned, not the sum, so a keyboard of
        // 216 over that bar gives 216.
        tabBarOverlap_ = 0;
        if (!bar.isHidden() && bar.window() == view()->window()) {
            const Rect barFrame = bar.convertRectToView(bar.bounds(), nullptr);
            const Rect mine = view()->convertRectToView(view()->bounds(), nullptr);
            tabBarOverlap_ = std::max(0.0, mine.maxY() - barFrame.y());
        }
    } else if (!tabs) {
        tabBarOverlap_ = 0;
    }
    // Out of the window (a screen covered it and is leaving) it lies where it lay under the bar.
    return std::max(overlap, tabBarOverlap_);
}

double ChatMessagesViewController::topOverlap() {
    // What the navigation bar covers of the view. Before the view is in the window (the first
    // layout of a push) it will fill the navigation's content, which starts at the bar's top.
    auto* nav = navigationController();
    if (!nav || nav->isNavigationBarHidden()) return 0;
    auto& bar = nav->navigationBar();
    if (!view()->window() || bar.window() != view()->window()) return std::max(0.0, bar.frame().maxY());
    // Compared in window coordinates: a bar ending at 64 covers 64 points of a view that starts at
    // 0, and none of a view that starts at 64.
    const Rect barFrame = bar.convertRectToView(bar.bounds(), nullptr);
    const Rect mine = view()->convertRectToView(view()->bounds(), nullptr);
    return std::max(0.0, barFrame.maxY() - mine.y());
}

// Sets the bar on top of whatever covers the bottom: in a view 568 high, a 44 point bar over a 216
// point keyboard starts at 308. It is called from layout passes and from the keyboard animation,
// so it may run before the toolbar exists.
void ChatMessagesViewController::layoutToolbar() {
    if (!toolbar_ || !isViewLoaded()) return;
    Rect b = view()->bounds();
    toolbar_->setFrame(Rect(0, b.height() - ChatInputToolbar::kPreferredHeight - bottomOverlap(), b.width(),
                            ChatInputToolbar::kPreferredHeight));
}

void ChatMessagesViewController::updateInsets() {
    const double top = topOverlap();
    const double bottom = ChatInputToolbar::kPreferredHeight + bottomOverlap();
    const EdgeInsets now = collection_->contentInset();
    // Layout passes call this often. Without the early return each of them would reset the offset
    // of a short column below and undo a scroll or bounce under way.
    if (now.top == top && now.bottom == bottom) return;
    setCollectionViewInsetsTopValue(top, bottom);
    // A column shorter than the space between the bars starts at its top, below the navigation bar.
    if (collection_->contentSize().height + top + bottom <= collection_->bounds().height())
        collection_->setContentOffset({collection_->contentOffset().x, -top});
}

void ChatMessagesViewController::keyboardChanged(bool shown, const Value& info) {
    if (!isViewLoaded()) return;
    if (!view()->window()) {
        // Covered (a picker presented over it): a keyboard that left no longer holds the bar up;
        // the bar takes its place when the screen shows again.
        if (!shown) keyboardOverlap_ = 0;
        return;
    }
    // Only the part of the keyboard that reaches over this view counts, so a view ending above the
    // keyboard gets 0 and its bar stays put.
    double overlap = 0;
    if (shown) {
        Rect kb = Keyboard::frame();
        Rect mine = view()->convertRectToView(view()->bounds(), nullptr);
        overlap = std::max(0.0, mine.maxY() - kb.y());
    }
    if (overlap == keyboardOverlap_) return;
    // Stored before the animation starts, because layoutToolbar and updateInsets read it through
    // bottomOverlap inside the block.
    keyboardOverlap_ = overlap;
    // The bar rides with the keyboard: its duration and curve (the keyboard's own curve, 7, reads
    // as ease-out).
    const std::string durationKey(kKeyboardAnimationDurationUserInfoKey), curveKey(kKeyboardAnimationCurveUserInfoKey);
    const double duration = info.contains(durationKey) ? info[durationKey].doubleValue() : kKeyboardAnimationDuration;
    const int64_t curve = info.contains(curveKey) ? info[curveKey].int64Value() : 7;
    // Lets a keyboard change that arrives in mid-movement carry on from where the bar is now,
    // instead of jumping to the end of the earlier animation first.
    AnimationOptions options = AnimationOption::BeginFromCurrentState;
    switch (curve) {
    case 0: options |= AnimationOption::CurveEaseInOut; break;
    case 1: options |= AnimationOption::CurveEaseIn; break;
    case 3: options |= AnimationOption::CurveLinear; break;
    default: options |= AnimationOption::CurveEaseOut; break;
    }
    std::weak_ptr<ChatMessagesViewController> weak =
        std::dynamic_pointer_cast<ChatMessagesViewController>(shared_from_this());
    View::animateWithDuration(std::max(0.0, duration), 0, options, [weak] {
        if (auto s = weak.lock()) {
            s->layoutToolbar();
            s->updateInsets();
        }
    });
}

void ChatMessagesViewController::setCollectionViewInsetsTopValue(double top, double bottom) {
    collection_->setContentInset({top, 0, bottom, 0});
}

// Before the view loads the value is only stored, and the layout reads it later. Afterwards the
// layout is invalidated, because the header's reference size switches between its height and zero.
void ChatMessagesViewController::setShowLoadEarlierMessagesHeader(bool show) {
    if (show == showHeader_) return;
    showHeader_ = show;
    if (collection_) collection_->collectionViewLayout().invalidateLayout();
}

std::string ChatMessagesViewController::currentlyComposedMessageText() const {
    if (!toolbar_ || !toolbar_->contentView()) return {};
    return trimmed(toolbar_->contentView()->textView().text());
}

// Call it once the sent message is in the data. It clears the composer and updates the Send button
// itself, so the button does not depend on a text-change callback. The toolbar and column must
// exist, so the view has to be loaded.
void ChatMessagesViewController::finishSendingMessageAnimated(bool animated) {
    if (auto content = toolbar_->contentView()) {
        content->textView().setText("");
        toolbar_->toggleSendButtonEnabled();
    }
    collection_->collectionViewLayout().invalidateLayout();
    collection_->reloadData();
    if (automaticallyScrollsToMostRecentMessage) scrollToBottomAnimated(animated);
}

// Like the sending variant, but leaves the composer alone, so a message coming in does not wipe
// what the user is typing.
void ChatMessagesViewController::finishReceivingMessageAnimated(bool animated) {
    collection_->collectionViewLayout().invalidateLayout();
    collection_->reloadData();
    if (automaticallyScrollsToMostRecentMessage) scrollToBottomAnimated(animated);
}

void ChatMessagesViewController::scrollToBottomAnimated(bool animated) {
    if (!collection_ || numberOfMessages() == 0) return;
    // Brings the content size up to date first; the maximum offset after a reload would otherwise
    // come from the old messages. Taking the larger of the two offsets keeps a column too short to
    // scroll at its top.
    collection_->layoutIfNeeded();
    const double maxY = collection_->maximumContentOffset().y;
    const double minY = collection_->minimumContentOffset().y;
    collection_->setContentOffset({collection_->contentOffset().x, std::max(minY, maxY)}, animated);
}

// Measures the text in the width left over. For a column of 320, avatar 30, margin 50 and
// horizontal insets of 20, horizontal is 30 and the text may take 320 - 8 - 30 - 50 - 30 = 202.
// Text measured at 99.3 is rounded to 100 and gives a bubble 136 wide, tail included. Empty text
// is measured as a space to keep one line's height, and the bubble is never lower than the avatar.
Size ChatMessagesViewController::textBubbleSize(const std::string& text, Size avatar) {
    const auto& in = messageBubbleTextViewTextContainerInsets;
    const auto& frameIn = messageBubbleTextViewFrameInsets;
    const double width = collection_ ? collection_->bounds().width() : Screen::mainBounds().width();
    // The text view also keeps the platform's 5 pt line padding on each side.
    const double horizontal = in.left + in.right + frameIn.left + frameIn.right + 10;
    // The 8 is the section's left and right insets of 4 set in viewDidLoad; change them together,
    // here and in the item width.
    const double maxText = std::max(1.0, width - 8 - avatar.width - messageBubbleLeftRightMargin - horizontal);
    Size textSize = TextMeasurer::shared().boundingSize(text.empty() ? " " : text, messageBubbleFont, maxText);
    double w = std::ceil(textSize.width) + horizontal + kTailWidth;
    double h = std::ceil(textSize.height) + in.top + in.bottom + frameIn.top + frameIn.bottom;
    return {w, std::max(h, avatar.height)};
}

// A message is outgoing when its sender is this screen's senderId, the same test as in
// cellForItemAtIndexPath. A media item decides its own size; a missing message takes none.
Size ChatMessagesViewController::messageBubbleSizeForItemAtIndexPath(IndexPath path) {
    auto m = messageDataForItemAtIndexPath(path);
    if (!m) return {};
    const bool outgoing = m->senderId == senderId;
    const Size avatar = outgoing ? outgoingAvatarViewSize : incomingAvatarViewSize;
    if (m->isMediaMessage && m->media) return m->media->mediaViewDisplaySize();
    return textBubbleSize(m->text, avatar);
}

std::optional<Size> ChatMessagesViewController::collectionViewSizeForItemAtIndexPath(CollectionView& cv,
                                                                                      IndexPath path) {
    const double width = cv.bounds().width() - 8;
    const Size bubble = messageBubbleSizeForItemAtIndexPath(path);
    // The bottom label's height is part of the item, but the cell's layout places nothing there,
    // so it shows as space below the bubble. With 20 above, a bubble of 36 and 10 below, the item
    // is 66 high.
    double h = heightForCellTopLabelAtIndexPath(path) + bubble.height + heightForCellBottomLabelAtIndexPath(path);
    return Size{width, h};
}

std::optional<Size> ChatMessagesViewController::collectionViewReferenceSizeForHeaderInSection(CollectionView& cv,
                                                                                              size_t) {
    return showHeader_ ? Size{cv.bounds().width(), ChatLoadEarlierHeaderView::kHeight} : Size{0, 0};
}

std::shared_ptr<ReusableView> ChatMessagesViewController::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& cv, std::string_view kind, IndexPath path) {
    if (!showHeader_ || kind != kCollectionElementKindSectionHeader) return nullptr;
    auto header = std::dynamic_pointer_cast<ChatLoadEarlierHeaderView>(
        cv.dequeueReusableSupplementaryViewOfKind(kind, kHeaderId, path));
    if (header) {
        std::weak_ptr<ChatMessagesViewController> weak =
            std::dynamic_pointer_cast<ChatMessagesViewController>(shared_from_this());
        // Set again on each dequeue, so a reused header calls the present screen. The weak capture
        // avoids a cycle, since the screen owns the column that holds the header.
        header->onTap = [weak] {
            if (auto s = weak.lock()) s->headerDidTapLoadEarlierMessagesButton();
        };
    }
    return header;
}

// The side is settled first because it picks the reuse id. Without a message an incoming cell is
// returned unfilled, as the column still needs a cell for the item.
std::shared_ptr<CollectionViewCell> ChatMessagesViewController::cellForItemAtIndexPath(IndexPath path) {
    auto m = messageDataForItemAtIndexPath(path);
    const bool outgoing = m && m->senderId == senderId;
    auto cell = std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(
        collection_->dequeueReusableCellWithReuseIdentifier(outgoing ? kOutgoingCellId : kIncomingCellId, path));
    if (!cell || !m) return cell;
    // The cell does not measure anything itself. These values come from the same methods as the
    // item size, so the bubble fits the space the column has set aside; a change to one has to
    // reach both.
    cell->avatarViewSize = outgoing ? outgoingAvatarViewSize : incomingAvatarViewSize;
    cell->bubbleSize = messageBubbleSizeForItemAtIndexPath(path);
    cell->cellTopLabelHeight = heightForCellTopLabelAtIndexPath(path);
    cell->textViewFrameInsets = messageBubbleTextViewFrameInsets;
    if (auto top = attributedTextForCellTopLabelAtIndexPath(path))
        cell->cellTopLabel().setAttributedText(*top);
    else
        cell->cellTopLabel().setText("");
    if (m->isMediaMessage && m->media) {
        auto v = m->media->mediaView();
        cell->setMediaView(v ? v : m->media->mediaPlaceholderView());
    } else {
        cell->setMediaView(nullptr);
        cell->textView().setFont(messageBubbleFont);
        cell->textView().setText(m->text);
        cell->textView().textContainerInset = messageBubbleTextViewTextContainerInsets;
        if (auto bubble = messageBubbleImageDataForItemAtIndexPath(path)) {
            auto& view = cell->messageBubbleImageView();
            view.setImage(bubble->image);
            if (bubble->image) {
                // The background and corners are reset because a reused cell may have shown the
                // plain coloured box of the other branch.
                view.setCapInsets(bubble->capInsets);
                view.setBackgroundColor(Color::clear());
                view.layer().setCornerRadius(0);
            } else {
                // No shape picture: a rounded box of the colour.
                view.setCapInsets(std::nullopt);
                view.setBackgroundColor(bubble->color);
                view.layer().setCornerRadius(std::min(bubble->capInsets.top, 14.0));
            }
        }
    }
    auto avatar = avatarImageDataForItemAtIndexPath(path);
    cell->avatarImageView().setImage(avatar);
    cell->setNeedsLayout();
    return cell;
}

// Decides which items the long-press menu offers, and gives the same answer for every message. An
// action that was never registered is refused.
bool ChatMessagesViewController::canPerformAction(const std::string& action, IndexPath) {
    if (action == "copy:") return true;
    for (const auto& a : menuActions())
        if (a.action == action) return true;
    return false;
}

// Carries out copying only; a registered action passes through here without effect. Media messages
// have no text to put on the pasteboard, so they are left out as well.
void ChatMessagesViewController::performAction(const std::string& action, IndexPath path) {
    if (action != "copy:") return;
    if (auto m = messageDataForItemAtIndexPath(path); m && !m->isMediaMessage)
        Pasteboard::generalPasteboard().setString(m->text);
}

void ChatMessagesViewController::textViewDidChange(TextView&) { toolbar_->toggleSendButtonEnabled(); }

void ChatMessagesViewController::textViewDidBeginEditing(TextView&) {
    if (automaticallyScrollsToMostRecentMessage) scrollToBottomAnimated(true);
}

void ChatMessagesViewController::handleTap(GestureRecognizer& g) {
    if (g.state() != kGestureRecognized) return;
    // Decided on the next turn, once the long press of the same lift (if any) has run: the end of
    // a long press is no tap on the bubble.
    const Point p = g.locationInView(collection_.get());
    std::weak_ptr<ChatMessagesViewController> weak =
        std::dynamic_pointer_cast<ChatMessagesViewController>(shared_from_this());
    // The point was taken at recognition, in the column's coordinates, because the recogniser may
    // have moved on by the next turn. The screen may be gone by then too, hence the weak capture.
    RunLoop::main().postAfter(0, [weak, p] {
        auto s = weak.lock();
        if (s && !s->isLiftOfLongPress()) s->tapAt(p);
    });
}

// Looks the item up afresh, since the column may have reloaded since the lift. The avatar is
// tested first, then the bubble, and the remainder counts as the cell. A point between items, or
// over a cell that is not on screen, does nothing.
void ChatMessagesViewController::tapAt(Point p) {
    if (!isViewLoaded()) return;
    auto path = collection_->indexPathForItemAtPoint(p);
    if (!path) return;
    auto cell = std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(collection_->cellForItemAtIndexPath(*path));
    if (!cell) return;
    // The containers' frames are in the content view's coordinates. The cell's own can be used for
    // them because layoutSubviews gives the content view the cell's bounds.
    Point inCell = collection_->convertPointToView(p, cell.get());
    if (cell->avatarContainerView().frame().contains(inCell))
        didTapAvatarImageView(cell->avatarImageView(), *path);
    else if (cell->messageBubbleContainerView().frame().contains(inCell)) {
        // A tap on a detected item of the text is the text view's.
        auto& text = cell->textView();
        if (!text.isHidden() && text.detectedDataAtPoint(collection_->convertPointToView(p, &text))) return;
        didTapMessageBubbleAtIndexPath(*path);
    }
    else
        didTapCellAtIndexPath(*path, inCell);
}

// Reading the time also clears it, so one long press swallows one tap at most. If the window were
// 0.2 s, a press that ended at 10.0 would swallow a tap checked at 10.05, but not one at 10.5.
bool ChatMessagesViewController::isLiftOfLongPress() {
    const bool lift = pressEndedAt_ && RunLoop::main().now() - *pressEndedAt_ < kPressLiftWindow;
    pressEndedAt_.reset();
    return lift;
}

// The menu opens when the press begins, while the finger is still down. Its end is only noted, for
// the tap that the same lift may cause; a new press drops an older note.
void ChatMessagesViewController::handleLongPress(GestureRecognizer& g) {
    if (g.state() == GestureRecognizerState::Ended || g.state() == GestureRecognizerState::Cancelled) {
        pressEndedAt_ = RunLoop::main().now();
        return;
    }
    if (g.state() != GestureRecognizerState::Began) return;
    pressEndedAt_.reset();
    Point p = g.locationInView(collection_.get());
    auto path = collection_->indexPathForItemAtPoint(p);
    if (!path) return;
    auto cell = std::dynamic_pointer_cast<ChatMessagesCollectionViewCell>(collection_->cellForItemAtIndexPath(*path));
    if (!cell) return;
    Point inCell = collection_->convertPointToView(p, cell.get());
    if (!cell->messageBubbleContainerView().frame().contains(inCell)) return;
    if (!shouldShowMenuForItemAtIndexPath(*path)) return;
    std::vector<MenuItem> items;
    // Copy comes first, then the registered actions in their order. Each is put to
    // canPerformAction, so that method alone decides what is offered for the item.
    if (canPerformAction("copy:", *path)) items.push_back({"Copy", "copy:"});
    for (const auto& a : menuActions())
        if (canPerformAction(a.action, *path)) items.push_back({a.title, a.action});
    auto& menu = MenuController::sharedMenuController();
    menu.menuItems = items;
    // Records that the shared menu was opened by this screen; the destructor and viewWillDisappear
    // hide it only in that case.
    menuPath_ = *path;
    std::weak_ptr<ChatMessagesViewController> weak =
        std::dynamic_pointer_cast<ChatMessagesViewController>(shared_from_this());
    const IndexPath at = *path;
    auto& bubble = cell->messageBubbleContainerView();
    menu.showMenuFromRect(bubble.bounds(), bubble, [weak, at](const std::string& action) {
        auto s = weak.lock();
        if (!s) return;
        s->menuPath_.reset();
        // Messages may have been removed while the menu was open, so the row is checked against
        // the present count before it is used.
        if (at.row < s->numberOfMessages()) s->performAction(action, at);
    });
}

}  // namespace rh
