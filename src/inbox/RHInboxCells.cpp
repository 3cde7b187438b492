/*
 * Builds, fills and measures the rows of the inbox list. The base cell sets an avatar at the left,
 * a vertical stack of text views in the middle, and a cover picture or a trailing control at the
 * right; the derived cells add, swap or remove stack views and adjust how a row is filled. Filling
 * starts with the fixed texts of the notification's type and then lays the message's own data over
 * them. Rows whose content can change while shown keep subscriptions, which end before a new fill
 * and on reuse. Measuring and layout share the same height and width rules and must stay in step.
 */
#include "inbox/RHInboxCells.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "inbox/RHNotifyType.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Control.h"
#include "platform/ui/GestureRecognizer.h"
#include "shell/RHNotificationCountModel.h"
#include "shell/RHNotificationViewModels.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHCoreDataManager.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace inbox_cells_detail {

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

// The type table's fixed texts, translated: every configured row asks for its type's title and
// description, and a string look-up walks the bundle's language folders and tables. The
// translations are kept while the main bundle, its chosen language and the preferred languages
// are the ones they were made under (any change starts afresh). Main thread only, as the rows.
class FixedTexts {
public:
    // The comparison runs on each call, so a language change empties the table before the next
    // text is handed out. Ask for the object again for each row instead of keeping a text from it,
    // since a reference into the table dies when it is cleared.
    static FixedTexts& current() {
        static FixedTexts texts;
        const Bundle* bundle = &Bundle::main();
        std::string language = bundle->language();
        std::vector<std::string> preferred = Device::preferredLanguages();
        if (bundle != texts.bundle_ || language != texts.language_ || preferred != texts.preferred_) {
            texts.bundle_ = bundle;
            texts.language_ = std::move(language);
            texts.preferred_ = std::move(preferred);
            texts.translated_.clear();
        }
        return texts;
    }
    // `key` is one of the type table's texts (static storage, so known by its address).
    const std::string& text(const char* key) {
        // The map compares addresses, not characters: a key in a reused buffer would find the text
        // of whatever stood there before. Adding entries does not move the existing ones, so a
        // returned reference lasts until the table is cleared.
        auto it = translated_.find(key);
        if (it == translated_.end()) it = translated_.emplace(key, bundle_->localizedString(key)).first;
        return it->second;
    }

private:
    // Null until the first call of current(), which therefore takes the refresh path and fills
    // these fields.
    const Bundle* bundle_ = nullptr;
    std::string language_;
    std::vector<std::string> preferred_;
    std::unordered_map<const char*, std::string> translated_;
};

// A missing value and an empty string count alike, so callers fall through to their next source in
// both cases.
bool emptyText(const std::optional<std::string>& value) { return !value || value->empty(); }
// A quarter of the largest double, so that a sizing routine can add margins to it or double it
// without reaching infinity.
constexpr double kUnbounded = std::numeric_limits<double>::max() / 4;

// The height an arranged view fits at a width. A plain one-line label (the kit's own `Label`
// sizing) is one line of its font tall whatever its text, or 0 when it has none: the same height
// its sizeThatFits answers, without measuring the text's characters (the stack needs no width).
double fittingHeight(const View& view, double width) {
    // The cast also accepts classes derived from Label, which may size themselves differently, so
    // the exact type is compared as well. Labels that wrap, with a line count other than 1, go
    // through sizeThatFits.
    if (const auto* label = dynamic_cast<const Label*>(&view);
        label && label->numberOfLines() == 1 &&
        (typeid(*label) == typeid(Label) || typeid(*label) == typeid(RHFontShrinkableOneLineLabel))) {
        // The callers still raise this to the view's minimum height, so an empty title keeps its
        // 14 points in the stack.
        if (label->attributedText().string().empty()) return 0;
        return std::ceil(TextMeasurer::shared().metrics(label->font()).lineHeight);
    }
    return view.sizeThatFits(Size(width, kUnbounded)).height;
}

// The table view a row sits in, as the router's sender (a table view is no controller: the
// router opens from the top-most screen either way).
std::shared_ptr<RHSchemeTarget> senderOf(View&) { return nullptr; }

}  // namespace inbox_cells_detail

using inbox_cells_detail::emptyText;
using inbox_cells_detail::localized;

// --- RHInboxCellBase ---

RHInboxCellBase::RHInboxCellBase(Style style, const std::string& reuseIdentifier) : TableViewCell(style, reuseIdentifier) {
    // The pictures are placed one by one in layoutSubviews, while the two labels join the stack at
    // the end. The featured badge is added after the avatar because it overlaps the avatar's upper
    // right corner and has to be drawn above it.
    avatar_ = std::make_shared<RHRoundImageView>(Rect(0, 0, kAvatarSide, kAvatarSide));
    avatar_->setAccessibilityIdentifier("inboxAvatar");
    avatar_->setImage(imageNamed("profile_photo_placeholder"));
    avatar_->layer().setBorderColor(Color::white(2.0 / 3.0));
    avatar_->layer().setBorderWidth(0.2);
    // Touches on the avatar fall through to the row.
    avatar_->setUserInteractionEnabled(false);
    contentView().addSubview(avatar_);

    featured_ = std::make_shared<RHRoundImageView>(Rect(0, 0, 10, 10));
    featured_->setAccessibilityIdentifier("inboxFeatured");
    featured_->setImage(imageNamed("user_featured"));
    contentView().addSubview(featured_);

    cover_ = std::make_shared<RHRoundImageView>(Rect(0, 0, kCoverSide, kCoverSide));
    cover_->setAccessibilityIdentifier("inboxCover");
    cover_->setUserInteractionEnabled(false);
    contentView().addSubview(cover_);

    title_ = std::make_shared<RHFontShrinkableOneLineLabel>();
    title_->setAccessibilityIdentifier("inboxTitle");
    title_->setLineBreakMode(LineBreakMode::TruncateTail);
    title_->setNumberOfLines(1);
    title_->setTextAlignment(TextAlignment::Left);
    title_->setTextColor(Color::black());
    title_->setFont(AppFont::appFontMediumWithSize(14));
    title_->setMinimumScaleFactor(0.5);

    description_ = std::make_shared<Label>();
    description_->setAccessibilityIdentifier("inboxDescription");
    description_->setLineBreakMode(LineBreakMode::TruncateTail);
    description_->setNumberOfLines(2);
    description_->setMinimumScaleFactor(0.5);
    description_->setTextAlignment(TextAlignment::Left);
    description_->setTextColor(Color::rgba(0.4, 0.4, 0.4, 1));
    description_->setFont(AppFont::appFontRegularWithSize(12));

    // The order of these calls is the order from top to bottom. The numbers are minimum heights,
    // so the two labels take at least 14 + 12 = 26 points together, even when empty.
    appendArrangedView(title_, 14);
    appendArrangedView(description_, 12);
}

// `arranged_` and `arrangedMinHeights_` are parallel: index i means the same view in both, so they
// may only grow or shrink together. The view joins the content view before the move leaves the
// parameter null.
void RHInboxCellBase::appendArrangedView(std::shared_ptr<View> view, double minHeight) {
    contentView().addSubview(view);
    arranged_.push_back(std::move(view));
    arrangedMinHeights_.push_back(minHeight);
}

// Takes the view out of both lists at the same index and then off the screen; a view that is not
// in the stack is ignored. The argument must not refer to an element of `arranged_` itself, since
// the erase would shift another view into that place before the last step uses it.
void RHInboxCellBase::removeArrangedView(const std::shared_ptr<View>& view) {
    for (size_t i = 0; i < arranged_.size(); ++i) {
        if (arranged_[i] != view) continue;
        arranged_.erase(arranged_.begin() + long(i));
        arrangedMinHeights_.erase(arrangedMinHeights_.begin() + long(i));
        view->removeFromSuperview();
        return;
    }
}

// Puts the new label in the old one's slot, so it keeps the position under the title and the
// minimum height of 12. If the old label has already left the stack, just the member changes and
// the new label is not shown.
void RHInboxCellBase::replaceDescriptionLabel(std::shared_ptr<Label> label) {
    for (size_t i = 0; i < arranged_.size(); ++i) {
        if (arranged_[i] != description_) continue;
        description_->removeFromSuperview();
        arranged_[i] = label;
        contentView().addSubview(label);
    }
    description_ = std::move(label);
}

void RHInboxCellBase::setTitle(const std::string& title) {
    if (title_) title_->setText(title);
}

void RHInboxCellBase::setCoverCollapsed(bool collapsed) {
    coverCollapsed_ = collapsed;
    cover_->setHidden(collapsed);
    // The cover's width enters the stack's width, so showing or hiding it makes the text wrap
    // differently.
    setNeedsLayout();
}

// Shows what the type alone determines. A type missing from the table changes nothing, and a type
// without a fixed title or description leaves that label as it was. Callers run this first,
// because the message's own name, subject or text is meant to replace these values.
void RHInboxCellBase::preparePlaceholder(const RHNotificationViewModel& viewModel) {
    const int64_t type = viewModel.type();
    auto info = notifyTypeInfo(type);
    if (!info) return;
    // Skips the language comparison in FixedTexts for types that have no fixed text.
    if (info->title || info->description) {
        auto& texts = inbox_cells_detail::FixedTexts::current();
        if (info->title) title_->setText(texts.text(info->title));
        if (info->description) description_->setText(texts.text(info->description));
    }
    // In the base cell the sender's own picture and badge state replace these two right
    // afterwards; the system message cells load no sender picture and keep them.
    if (info->featuredBadge) {
        avatar_->setImage(imageNamed("default_avartar"));
        featured_->setHidden(false);
    }
    if (type == int64_t(RHNotifyType::UserFeatured)) setCoverCollapsed(true);
}

// Reads the location from `viewModel_`, so the view model has to be stored before this is called.
void RHInboxCellBase::loadCover() {
    setCoverCollapsed(false);
    coverLocation_ = viewModel_ ? viewModel_->refImgURL() : std::nullopt;
    loadImageWithImageURLString(*cover_, coverLocation_, Placeholder::genericPlaceholderImage(), {});
    cover_->setClipsToBounds(true);
    cover_->layer().setCornerRadius(2);
}

// Fills the row from the sender and the referenced item. The order matters: the type's
// placeholders come first, then the sender's name, picture and badge over them. A null view model
// is stored and the views are left as they are.
void RHInboxCellBase::configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) {
    indexPath_ = indexPath;
    viewModel_ = std::move(viewModel);
    if (!viewModel_) return;
    auto& vm = *viewModel_;
    preparePlaceholder(vm);
    setTitle(vm.notifyByName());
    avatarLocation_ = vm.notifyByImgURL();
    loadImageWithImageURLString(*avatar_, avatarLocation_, Placeholder::avatarPlaceholderImage(), {});
    featured_->setHidden(vm.notifyByFeaturedScope().int64Value() == 0);
    avatar_->layer().setCornerRadius(kAvatarSide / 2);
    cover_->setBackgroundColor(Color::white(2.0 / 3.0));
    auto cover = vm.refImgURL();
    // A reference picture equal to the sender's is not shown, as the row would carry the same
    // image at both ends.
    if (cover && cover != vm.notifyByImgURL()) {
        loadCover();
    } else {
        coverLocation_.reset();
        setCoverCollapsed(true);
    }
    auto senderBid = vm.notifyByBid();
    const Value senderId = vm.notifyByUserId();
    // The id may arrive as a number or as text; both become text here so that it can be compared
    // with the reference's id below. Other kinds of value give an empty string.
    const std::string senderIdText = senderId.isNumber() ? std::to_string(senderId.int64Value())
                                     : senderId.isString() ? senderId.stringValue() : std::string();
    if (!emptyText(senderBid)) userBid_ = senderBid;
    else if (!senderIdText.empty()) userBid_ = senderIdText;
    else userBid_.reset();
    // A reference that equals the sender does not count. With sender bid "a1" and id 7, a
    // reference bid "a1" is passed over; a reference id "9" is then taken, while "7" is passed
    // over too and the value is cleared.
    auto refBid = vm.refBid();
    auto refId = vm.refId();
    if (!emptyText(refBid) && refBid != senderBid) klippetBid_ = refBid;
    else if (!emptyText(refId) && *refId != senderIdText) klippetBid_ = refId;
    else klippetBid_.reset();
    setNeedsLayout();
}

// Removes the former message's pictures, locations and view model, so that a recycled row does not
// show them before its next fill. The label texts stay until then.
void RHInboxCellBase::prepareForReuse() {
    TableViewCell::prepareForReuse();
    avatar_->setImage(imageNamed("profile_photo_placeholder"));
    cover_->setImage(nullptr);
    coverLocation_.reset();
    avatarLocation_.reset();
    viewModel_.reset();
    featured_->setHidden(false);
}

// Width left for the text between the avatar and whatever stands at the right. A trailing control
// takes precedence over a cover: one 47 wide and 8 from the edge costs 55 plus `kStackTrailing`.
// The result is clamped, so a very narrow row gives 0 and not a negative width.
double RHInboxCellBase::stackWidthForContentWidth(double contentWidth) const {
    double right = contentWidth;
    if (trailing_) right -= trailing_->trailing + trailing_->size.width + kStackTrailing;
    else if (coverWidth() > 0) right -= coverWidth() + kStackTrailing;
    else right -= kStackTrailing;  // at least 9 from the content's edge
    return std::max(0.0, right - (kAvatarLeading + kAvatarSide + kStackLeading));
}

// Adds up the visible views, each at least its minimum height. layoutSubviews repeats this sum to
// place the views, so a change to the rule here has to be made there as well, or the measured row
// and its content no longer match.
double RHInboxCellBase::stackHeightForWidth(double width) const {
    double total = 0;
    for (size_t i = 0; i < arranged_.size(); ++i) {
        if (arranged_[i]->isHidden()) continue;
        total += std::max(arrangedMinHeights_[i], inbox_cells_detail::fittingHeight(*arranged_[i], width));
    }
    return std::max(kStackMinHeight, total);
}

// The row is as tall as its tallest column with margins: avatar, cover or text stack, and the
// trailing control if there is one. A control 35 high with a minimum top of 5 asks for 35 + 2 * 5
// = 45.
Size RHInboxCellBase::sizeThatFits(Size size) const {
    const double stack = stackHeightForWidth(stackWidthForContentWidth(size.width));
    double height = std::max({kAvatarSide + 2 * kAvatarVerticalMargin, kCoverSide, stack + 2 * kStackVerticalMargin});
    if (trailing_) height = std::max(height, trailing_->size.height + 2 * trailing_->minTop);
    return Size(size.width, height);
}

void RHInboxCellBase::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect bounds = contentView().bounds();
    const double w = bounds.size.width, h = bounds.size.height;
    // Centred, but not closer to the top than the margin when the row is shorter than the avatar
    // needs.
    const double avatarY = std::max(kAvatarVerticalMargin, (h - kAvatarSide) / 2);
    avatar_->setFrame(Rect(kAvatarLeading, avatarY, kAvatarSide, kAvatarSide));
    featured_->setFrame(Rect(kAvatarLeading + kAvatarSide - 10, avatarY, 10, 10));
    const double coverW = coverWidth();
    cover_->setFrame(Rect(w - coverW, std::max(0.0, (h - kCoverSide) / 2), coverW, kCoverSide));
    if (trailing_) {
        const Size s = trailing_->size;
        // The same clamp for the control: it is centred, yet stays at least `minTop` below the
        // row's top.
        trailing_->view->setFrame(Rect(w - trailing_->trailing - s.width, std::max(trailing_->minTop, (h - s.height) / 2), s.width, s.height));
    }
    const double x = kAvatarLeading + kAvatarSide + kStackLeading;
    const double stackW = stackWidthForContentWidth(w);
    // Hidden views get an entry of 0, so that the indexes keep matching `arranged_` in the placing
    // loop below.
    std::vector<double> heights;
    double total = 0;
    size_t shown = 0;
    for (size_t i = 0; i < arranged_.size(); ++i) {
        double hi = 0;
        if (!arranged_[i]->isHidden()) {
            hi = std::max(arrangedMinHeights_[i], inbox_cells_detail::fittingHeight(*arranged_[i], stackW));
            ++shown;
        }
        heights.push_back(hi);
        total += hi;
    }
    // When the views need less than the minimum, the surplus is spread between them: if the
    // minimum were 40, views of 14 and 12 would leave one gap of 14. Once the views reach the
    // minimum, the gap is 0.
    const double stackH = std::max(kStackMinHeight, total);
    // Equal spacing: the height beyond the views' own goes between them.
    const double gap = shown > 1 ? (stackH - total) / double(shown - 1) : 0;
    double y = std::max(kStackVerticalMargin, (h - stackH) / 2);
    // A single view has no neighbour to share the surplus with, so half of it goes above and the
    // view sits in the middle.
    if (shown == 1) y += (stackH - total) / 2;
    for (size_t i = 0; i < arranged_.size(); ++i) {
        if (arranged_[i]->isHidden()) continue;
        arranged_[i]->setFrame(Rect(x, y, stackW, heights[i]));
        y += heights[i] + gap;
    }
}

// --- RHInboxFollowedCell ---

RHInboxFollowedCell::RHInboxFollowedCell(Style style, const std::string& id) : RHInboxCellBase(style, id) {
    // The button begins in the "unfollowed" state, which lasts until a view model is set and
    // updateFollowStatus reads the real relation.
    button_ = std::make_shared<Button>(Rect(0, 0, 47, 35));
    button_->setAccessibilityIdentifier("inboxFollowBack");
    imageName_ = "unfollowed";
    button_->setImage(imageNamed(imageName_), ControlStates::Normal);
    button_->layer().setShadowColor(Color::rgba(127 / 255.0, 127 / 255.0, 127 / 255.0, 1));
    button_->addAction("followBack:", [this](Control&) { followBack(); }, ControlEvent::TouchUpInside);
    contentView().addSubview(button_);
    // The button sits 8 from the right edge with no minimum top, and takes the place where the
    // base cell would show a cover.
    setTrailingControl({button_, Size(47, 35), 8, 0});
    setCoverCollapsed(true);
}

// Followed wins over requested: with both flags set the picture is "followed".
void RHInboxFollowedCell::showRelation(bool followed, bool requested) {
    imageName_ = followed ? "followed" : requested ? "requested" : "unfollowed";
    button_->setImage(imageNamed(imageName_), ControlStates::Normal);
}

// Draws the relation as the view model has it now. Filling the row, the relation subscription and
// the follow-back tap all come through here; without a view model the button keeps its picture.
void RHInboxFollowedCell::updateFollowStatus() {
    auto vm = notificationViewModel();
    if (!vm) return;
    showRelation(vm->notifyByFollowed().boolValue(), vm->notifyByfollowRequested().boolValue());
}

void RHInboxFollowedCell::configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) {
    RHInboxCellBase::configureWithIndexPath(indexPath, std::move(viewModel));
    // The base fill may have opened the cover for a reference picture, so it is closed again to
    // leave the space to the button.
    setCoverCollapsed(true);
    // Both subscriptions to the former sender end before new ones start; this also covers a row
    // filled twice without a reuse in between.
    storeObservation_ = {};
    relationObservation_ = {};
    updateFollowStatus();
    auto vm = notificationViewModel();
    // The view model's relation to the sender, at once and at each change (its follow-back).
    if (vm) relationObservation_ = vm->notifyByRelation().value().subscribe([this](const Value&) { updateFollowStatus(); });
    auto context = AppContext::remoteContext();
    if (!context || !vm) return;
    // The callback gets a weak pointer, since a strong one could keep the context alive through
    // its own observer.
    std::weak_ptr<ManagedObjectContext> weakContext = context;
    // The sender's `User` row saved (inserted or updated) in the server-data store.
    storeObservation_ = context->observeChanges([this, weakContext](const ContextChanges& changes) {
        // The view model is read when the change arrives, not captured, so the comparison uses the
        // sender the row shows at that moment.
        auto ctx = weakContext.lock();
        auto model = notificationViewModel();
        if (!ctx || !model) return;
        const auto bid = model->notifyByBid();
        const Value senderId = model->notifyByUserId();
        // Looks for the sender among the changed objects and stops at the first match. Ids that
        // are not registered in the context, or that belong to another entity, fail the cast and
        // are skipped.
        auto check = [&](const std::vector<ObjectID>& ids) {
            for (const auto& id : ids) {
                auto user = std::dynamic_pointer_cast<User>(ctx->objectRegisteredForID(id));
                if (!user) continue;
                // Either id is enough for a match, but each test first requires the notification
                // to carry that id; a message with neither matches no user.
                const bool sameBid = bid && user->bid() == bid;
                const bool sameId = senderId.isNumber() && user->userID() && *user->userID() == senderId.int64Value();
                if (!sameBid && !sameId) continue;
                // The saved `User` row is drawn directly, without passing through the view model.
                showRelation(user->followedValue(), user->followRequestedValue());
                return true;
            }
            return false;
        };
        // Updated objects are searched only when the inserted ones held no match.
        if (!check(changes.inserted)) check(changes.updated);
    });
}

// The view model performs the follow, and the row is redrawn at once with the relation it then
// reports; later changes arrive through the subscription.
void RHInboxFollowedCell::followBack() {
    if (auto vm = notificationViewModel()) vm->followBack();
    updateFollowStatus();
}

void RHInboxFollowedCell::prepareForReuse() {
    // The base reset is not repeated: only the observations end.
    TableViewCell::prepareForReuse();
    // Without this, a change in the former sender's relation would redraw the button of a row
    // waiting to be used for someone else.
    storeObservation_ = {};
    relationObservation_ = {};
}

// --- RHInboxSystemMessageCell ---

RHInboxSystemMessageCell::RHInboxSystemMessageCell(Style style, const std::string& id) : RHInboxCellBase(style, id) {
    avatar_->setImage(imageNamed("default_avartar"));
    title_->setText(localized("Congratulations!"));
    // Undoes the base cell's shrinking single line: the title wraps over as many lines as it
    // needs, and the row grows with it.
    title_->setMinimumScaleFactor(0);
    title_->setNumberOfLines(0);
    linkDescription_ = std::make_shared<AttributedLabel>();
    linkDescription_->setAccessibilityIdentifier("inboxDescription");
    linkDescription_->setTextColor(Color::white(1.0 / 3.0));
    linkDescription_->setFont(AppFont::appFontRegularWithSize(12));
    linkDescription_->setLineBreakMode(LineBreakMode::WordWrap);
    linkDescription_->setNumberOfLines(0);
    linkDescription_->setMinimumScaleFactor(0);
    // Links look like the surrounding text.
    linkDescription_->linkAttributes.font = AppFont::appFontRegularWithSize(12);
    linkDescription_->linkAttributes.color = Color::white(1.0 / 3.0);
    // The label belongs to the row, so the callback holds a bare `this`; a shared pointer would
    // form a cycle.
    linkDescription_->onLinkTap = [this](const std::string& url) { linkTapped(url); };
    // From here `description_` and `linkDescription_` are the same label, so the fixed description
    // that preparePlaceholder writes also lands in the label with links.
    replaceDescriptionLabel(linkDescription_);
}

// Replaces the type's fixed description with the message's own text for types 0 and 11; other
// types keep the fixed one. Links are made after the text is set, because they are found in it.
// The leaderboard picture and the hidden badge override preparePlaceholder, so this has to run
// after it.
void RHInboxSystemMessageCell::applyMessage(const RHNotificationViewModel& vm) {
    const int64_t type = vm.type();
    auto message = vm.message();
    if (!emptyText(message) && (type == 0 || type == 11)) {
        linkDescription_->setText(*message);
        linkDescription_->applyTagLink();
    }
    if (type == int64_t(RHNotifyType::LeaderboardRank)) {
        featured_->setHidden(true);
        avatar_->setImage(imageNamed("leaderboardNotification"));
    }
}

// Does not run the base fill: a system message has no sender whose name or picture should replace
// the fixed ones. The view model is stored first because loadCover reads it.
void RHInboxSystemMessageCell::configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) {
    setIndexPath(indexPath);
    keepViewModel(viewModel);
    if (!viewModel) return;
    const auto& vm = *viewModel;
    // The old links belong to the previous text and go before a new one is set.
    linkDescription_->removeAllLinks();
    preparePlaceholder(vm);
    avatar_->layer().setCornerRadius(kAvatarSide / 2);
    const int64_t type = vm.type();
    // Type 0 brings its own title; if its subject is missing or empty, the title already in the
    // label stays.
    if (type == 0 && !emptyText(vm.subject())) title_->setText(*vm.subject());
    applyMessage(vm);
    // Types 6 and 11 show no cover even when they carry a reference picture.
    if (vm.refImgURL() && type != 6 && type != 11) loadCover();
    else setCoverCollapsed(true);
    setNeedsLayout();
}

bool RHInboxSystemMessageCell::hasLink() const { return !linkDescription_->links().empty(); }

// Follows the first link as if it had been tapped; without links nothing happens.
void RHInboxSystemMessageCell::clickFirstLink() {
    auto links = linkDescription_->links();
    if (!links.empty()) linkTapped(links.front().url);
}

// Text that does not parse as a URL is dropped without a message. The router gets a null sender,
// as senderOf explains.
void RHInboxSystemMessageCell::linkTapped(const std::string& url) {
    auto parsed = Url::parse(url);
    if (parsed.ok()) RHURLSchemaUtil::postSchemeUrl(inbox_cells_detail::senderOf(*this), parsed.value());
}

// Does its own reset in place of the base one, because these rows fall back to a different default
// picture.
void RHInboxSystemMessageCell::prepareForReuse() {
    TableViewCell::prepareForReuse();
    avatar_->setImage(imageNamed("default_avartar"));
    cover_->setImage(nullptr);
    coverLocation_.reset();
    featured_->setHidden(false);
    linkDescription_->removeAllLinks();
    // A type without a description of its own would otherwise show the previous message's text.
    linkDescription_->setText("");
    clearViewModel();
}

// --- RHInboxSystemMessageWithBtCell ---

RHInboxSystemMessageWithBtCell::RHInboxSystemMessageWithBtCell(Style style, const std::string& id)
    : RHInboxSystemMessageCell(style, id) {
    actionLabel_ = std::make_shared<Label>(Rect(0, 0, 48, 35));
    actionLabel_->setAccessibilityIdentifier("inboxAction");
    actionLabel_->setTextAlignment(TextAlignment::Center);
    const IconGlyph hand = appIconWithCode(std::string("fa-hand-o-up"), 20);
    actionLabel_->setFont(hand.font());
    actionLabel_->setText(hand.text);
    actionLabel_->setTextColor(AppColor::appTintColor());
    actionLabel_->layer().setBorderWidth(1.1);
    actionLabel_->layer().setBorderColor(AppColor::appTintColor());
    actionLabel_->layer().setCornerRadius(4);
    actionLabel_->setClipsToBounds(true);
    // A label with a tap recognizer plays the part of the button here, so it must accept touches
    // for the recognizer to get them.
    actionLabel_->setUserInteractionEnabled(true);
    auto tap = std::make_shared<TapGestureRecognizer>();
    tap->addTarget([this](GestureRecognizer&) { actionLabelTaped(); });
    actionLabel_->addGestureRecognizer(tap);
    contentView().addSubview(actionLabel_);
    // Seven from the right edge and at least 5 from the top, which makes the row at least 35 + 2 *
    // 5 = 45 high.
    setTrailingControl({actionLabel_, Size(48, 35), 7, 5});
    setCoverCollapsed(true);
}

// Follows the same order as the plain system cell but does not consider a cover: the right side
// belongs to the action label, and the constructor has closed the cover.
void RHInboxSystemMessageWithBtCell::configureWithIndexPath(IndexPath indexPath,
                                                            std::shared_ptr<RHNotificationViewModel> viewModel) {
    setIndexPath(indexPath);
    keepViewModel(viewModel);
    if (!viewModel) return;
    const auto& vm = *viewModel;
    linkDescription_->removeAllLinks();
    preparePlaceholder(vm);
    if (vm.subject() && vm.type() == 0) title_->setText(*vm.subject());
    applyMessage(vm);
    setNeedsLayout();
}

// Opens the message's own URL, not a link in its text. A missing, empty or unparsable URL makes
// the tap do nothing.
void RHInboxSystemMessageWithBtCell::actionLabelTaped() {
    auto vm = notificationViewModel();
    if (!vm || emptyText(vm->url())) return;
    auto parsed = Url::parse(*vm->url());
    if (parsed.ok()) RHURLSchemaUtil::postSchemeUrl(inbox_cells_detail::senderOf(*this), parsed.value());
}

// --- RHInboxCmtBaseCell ---

RHInboxCmtBaseCell::RHInboxCmtBaseCell(Style style, const std::string& id) : RHInboxCellBase(style, id) {
    comment_ = std::make_shared<Label>();
    comment_->setAccessibilityIdentifier("inboxComment");
    comment_->setFont(AppFont::appFontRegularWithSize(12));
    comment_->setTextColor(Color::black());
    comment_->setNumberOfLines(2);
    comment_->setMinimumScaleFactor(0.5);
    // With a minimum of 0 the comment's height depends on its text alone, unlike the title and
    // description, which reserve space. It comes third in the stack, below the description.
    appendArrangedView(comment_, 0);
}

void RHInboxCmtBaseCell::configureWithIndexPath(IndexPath indexPath, std::shared_ptr<RHNotificationViewModel> viewModel) {
    // The pointer is copied and not moved, because the next line still reads it. A null view model
    // empties the comment, so that a recycled row does not keep the old one.
    RHInboxCellBase::configureWithIndexPath(indexPath, viewModel);
    comment_->setText(viewModel ? viewModel->message().value_or("") : "");
}

// --- RHInboxMetionKlippetCell ---

RHInboxMetionKlippetCell::RHInboxMetionKlippetCell(Style style, const std::string& id) : RHInboxCellBase(style, id) {
    // The container's 42.5 points are a 7.5 gap and the 35 high button. The gap lives inside the
    // container because the stack adds no spacing of its own once its views exceed the minimum
    // height.
    container_ = std::make_shared<View>(Rect(0, 0, 120, 42.5));
    duetButton_ = std::make_shared<Button>(Rect(0, 7.5, 120, 35));
    duetButton_->setAccessibilityIdentifier("inboxStartDuet");
    duetButton_->setTitle(localized("start duet"), ControlStates::Normal);
    duetButton_->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(14));
    duetButton_->titleLabel()->setAdjustsFontSizeToFitWidth(true);
    duetButton_->titleLabel()->setMinimumScaleFactor(0.5);
    duetButton_->setTitleColor(Color::rgb255(255, 15, 80), ControlStates::Normal);
    duetButton_->layer().setBorderWidth(1.5);
    duetButton_->layer().setBorderColor(AppColor::appTintColor());
    duetButton_->layer().setCornerRadius(4);
    duetButton_->layer().setShadowColor(Color::rgba(127 / 255.0, 127 / 255.0, 127 / 255.0, 1));
    duetButton_->addAction("startDuet:", [this](Control&) { startDuet(); }, ControlEvent::TouchUpInside);
    container_->addSubview(duetButton_);
    // The fixed minimum reserves the full 42.5 points even if the container reports a smaller
    // fitting size.
    appendArrangedView(container_, 42.5);
}

// The row does not know how to start a duet; whoever fills it supplies the block, and without one
// the tap does nothing.
void RHInboxMetionKlippetCell::startDuet() {
    if (duetButtonBlock) duetButtonBlock();
}

void RHInboxMetionKlippetCell::prepareForReuse() {
    // The base reset is not repeated.
    TableViewCell::prepareForReuse();
    // The block belongs to the former message, and a recycled row must not start that one's duet.
    duetButtonBlock = nullptr;
}

// --- RHInboxFollowRequestSummaryCell ---

RHInboxFollowRequestSummaryCell::RHInboxFollowRequestSummaryCell(Style style, const std::string& id)
    : RHInboxCellBase(style, id) {
    setAccessoryType(AccessoryType::DisclosureIndicator);
    featured_->setHidden(true);
    setCoverCollapsed(true);
    badge_ = std::make_shared<Button>(Rect(0, 0, 17, 17));
    badge_->setAccessibilityIdentifier("inboxFollowRequestCount");
    badge_->setBackgroundImage(imageNamed("badge_background_small"), ControlStates::Normal);
    badge_->titleLabel()->setFont(AppFont::appFontDemiBoldWithSize(12));
    badge_->setTitle("0", ControlStates::Normal);
    contentView().addSubview(badge_);
}

void RHInboxFollowRequestSummaryCell::configureWithIndexPath(IndexPath indexPath,
                                                             std::shared_ptr<RHNotificationViewModel> viewModel) {
    RHInboxCellBase::configureWithIndexPath(indexPath, std::move(viewModel));
    // The base fill may have opened the cover again; a summary of several requests shows none.
    setCoverCollapsed(true);
    // The old subscription ends before `countModel_` is replaced. The member then holds the model
    // for as long as the row listens to it.
    countObservation_ = {};
    countModel_ = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM();
    if (!countModel_) return;
    countObservation_ = countModel_->followRequestsCount().value().subscribe([this](const int64_t& count) {
        // The number is capped to two digits: 7 shows "7" and 120 shows "99". A new layout follows
        // because the badge's width depends on its title.
        badge_->setTitle(std::to_string(std::min<int64_t>(count, 99)), ControlStates::Normal);
        setNeedsLayout();
    });
}

// The base reset makes the featured badge visible again, so it has to be hidden after that call
// and not before.
void RHInboxFollowRequestSummaryCell::prepareForReuse() {
    RHInboxCellBase::prepareForReuse();
    setCoverCollapsed(true);
    featured_->setHidden(true);
    countObservation_ = {};
}

void RHInboxFollowRequestSummaryCell::layoutSubviews() {
    // The base layout runs first because the badge is placed from the avatar's frame, which is set
    // there.
    RHInboxCellBase::layoutSubviews();
    // Trailing edge 5 beyond the avatar's, top on the avatar's, 17 high.
    const Rect a = avatar_->frame();
    // The badge keeps its right edge and grows to the left: a title 14 wide gives 14 + 8 = 22,
    // while one 7 wide gives 15 and is raised to 17, a circle's proportions.
    const double width = std::max(17.0, badge_->titleLabel()->sizeThatFits(Size(100, 17)).width + 8);
    badge_->setFrame(Rect(a.origin.x + a.size.width + 5 - width, a.origin.y, width, 17));
}

// --- RHInboxUnknownCell ---

RHInboxUnknownCell::RHInboxUnknownCell(Style style, const std::string& id) : RHInboxCellBase(style, id) {
    featured_->setHidden(true);
    title_->setFont(AppFont::appFontRegularWithSize(12));
    title_->setText(localized(
        "You've got a new message. To view it, you need to upgrade to latest app version. Click to upgrade."));
    // The notice is a whole sentence, so it wraps where the base title would shrink on one line.
    title_->setNumberOfLines(0);
    // Leaves the title as the single view in the stack, which layoutSubviews then centres. The
    // label object itself lives on in `description_`, so base code that writes to it still has a
    // target.
    removeArrangedView(description_);
    setCoverCollapsed(true);
}

// --- RHSimpleMessageCell ---

RHSimpleMessageCell::RHSimpleMessageCell(Style style, const std::string& id) : RHInboxCellBase(style, id) {}

// The identifier a row is asked for decides its class, so a new kind of cell needs its own
// identifier and a line here before the table can make one.
void registerInboxCells(TableView& table) {
    using namespace InboxCellIdentifier;
    table.registerClass<RHInboxCellBase>(kBase);
    table.registerClass<RHInboxFollowedCell>(kFollowed);
    table.registerClass<RHInboxSystemMessageCell>(kSystem);
    table.registerClass<RHInboxSystemMessageWithBtCell>(kSystemWithButton);
    table.registerClass<RHInboxCmtBaseCell>(kComment);
    table.registerClass<RHInboxMetionKlippetCell>(kMention);
    table.registerClass<RHInboxFollowRequestSummaryCell>(kFollowRequestSummary);
    table.registerClass<RHInboxUnknownCell>(kUnknown);
    table.registerClass<RHSimpleMessageCell>(kSimpleMessage);
}

}  // namespace rh
