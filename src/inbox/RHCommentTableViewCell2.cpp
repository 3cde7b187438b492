/*
 * Draws one comment as a list row and carries out what the viewer does to it. The constructor
 * builds the subviews once, configureWithIndexPath fills them for each comment, and layoutSubviews
 * places them from the row's width and the text width chosen while filling. Actions change the
 * stored comment first, save it, and then call the service, so the screen does not wait for an
 * answer. Taps on the avatar, links and thumbnail become URLs for the router. Callbacks that may
 * outlive the row hold it weakly, because rows are reused and released while requests or dialogs
 * are still open.
 */
#include "inbox/RHCommentTableViewCell2.h"

#include <algorithm>

#include "api/CommentActions.h"
#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestKlippet.h"
#include "common/NotificationCenterAddition.h"
#include "platform/base/Log.h"
#include "platform/base/PercentEncoding.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/GestureRecognizer.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/ScreenHelpers.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace comment_cell_detail {

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

// Saves the shared context and waits for it. A failure is only logged: callers go on with the
// changed objects in memory, so none of them may count on the change being on disk.
void saveServerData() {
    auto context = AppContext::remoteContext();
    if (!context) return;
    auto status = context->saveToPersistentStoreAndWait();
    if (!status.ok()) RH_LOG(Error) << "comment: server data not saved: " << status.error().localizedDescription();
}

// Escapes all but the unreserved characters, so an & or = inside a value cannot end the query
// parameter it is put in.
std::string encoded(std::string_view value) { return percentEncode(value, CharacterSet::urlUnreserved()); }

// The klippet like that goes with a like of a comment standing for a klippet.
void sendKlippetLike(int64_t klippetID, bool like) {
    // Both answers are dropped: the request neither updates the row nor reports a failure to the
    // caller.
    rhbuild::send(
        RHClient::socialClient(),
        [&](RHRequest& r) {
            if (like) likeKlippetByID(r, klippetID);
            else unlikeKlippetByID(r, klippetID);
        },
        [](const MappingResult&) {}, [](const Error&) {});
}

}  // namespace comment_cell_detail

RHCommentTableViewCell2::RHCommentTableViewCell2(Style style, const std::string& reuseIdentifier)
    : TableViewCell(style, reuseIdentifier) {
    setUp();
}

// Decides three things that must agree: whether the row has a thumbnail, whether the fixed
// sentence replaces the text, and which text width applies. The list calls it too when it measures
// row heights, so a new kind added here also needs a sentence in sentenceForType, which
// configureWithIndexPath dereferences unchecked.
bool RHCommentTableViewCell2::showsKlippet(int32_t commentType) {
    return commentType == int32_t(RHCommentType::CreatedDuet) || commentType == int32_t(RHCommentType::InspiredBy) ||
           commentType == int32_t(RHCommentType::ReklippedSound);
}

std::optional<std::string> RHCommentTableViewCell2::sentenceForType(int32_t commentType) {
    switch (commentType) {
        case int32_t(RHCommentType::CreatedDuet): return comment_cell_detail::localized("created a duet");
        case int32_t(RHCommentType::InspiredBy): return comment_cell_detail::localized("is inspired by this klippet");
        case int32_t(RHCommentType::ReklippedSound): return comment_cell_detail::localized("reklipped this sound");
        default: return std::nullopt;
    }
}

// The cast is unchecked, which holds because the object is this class or derived from it. It
// serves callbacks that outlive the call; a strong pointer there would keep a discarded row alive.
std::weak_ptr<RHCommentTableViewCell2> RHCommentTableViewCell2::weakSelf() {
    return std::static_pointer_cast<RHCommentTableViewCell2>(shared());
}

// The avatar doubles as the "already built" mark: a second call returns at once instead of
// stacking another set of subviews and tap targets on the row.
void RHCommentTableViewCell2::setUp() {
    if (avatar_) return;
    setBackgroundColor(Color::clear());
    contentView().setBackgroundColor(Color::clear());
    setSelectionStyle(SelectionStyle::Gray);

    avatar_ = std::make_shared<ImageView>(Rect(10, 14, 36, 36));
    avatar_->setAccessibilityIdentifier("commentAvatar");
    avatar_->setContentMode(ContentMode::ScaleAspectFill);
    avatar_->setClipsToBounds(true);
    // Half of the 36 pt side, which together with the clipping makes the square picture a circle;
    // a new avatar size needs a new radius.
    avatar_->layer().setCornerRadius(18);
    avatar_->setUserInteractionEnabled(true);
    auto tap = std::make_shared<TapGestureRecognizer>();
    // Captures this raw, as do the link and thumbnail handlers below. The views belong to the row,
    // so a shared pointer in their handlers would close a ring of ownership and the row would
    // never be freed.
    tap->addTarget([this](GestureRecognizer&) { userAvatarImageViewTapped(); });
    avatar_->addGestureRecognizer(tap);
    contentView().addSubview(avatar_);

    featuredBadge_ = std::make_shared<ImageView>(Rect(34, 38, 14, 14));
    featuredBadge_->setAccessibilityIdentifier("commentFeaturedBadge");
    featuredBadge_->setImage(appIconWithCode(std::string("star"), 14).image(Color::rgb255(255, 204, 0)));
    featuredBadge_->setHidden(true);
    contentView().addSubview(featuredBadge_);

    nickname_ = std::make_shared<Label>(Rect(56, 14, 150, 15));
    nickname_->setAccessibilityIdentifier("commentName");
    nickname_->setFont(AppFont::appFontDemiBoldWithSize(13));
    nickname_->setTextColor(Color::white());
    nickname_->setNumberOfLines(1);
    contentView().addSubview(nickname_);

    // The outlined heart in white at 0.5.
    const Color faded = Color::rgba(1, 1, 1, 0.5);
    heart_ = std::make_shared<Label>(Rect(0, 14, 14, 15));
    heart_->setAccessibilityIdentifier("commentHeart");
    const IconGlyph heart = appIconWithCode(std::string("heart-o"), 13);
    heart_->setFont(heart.font());
    heart_->setText(heart.text);
    heart_->setTextColor(faded);
    heart_->setHidden(true);
    contentView().addSubview(heart_);

    likeNum_ = std::make_shared<Label>(Rect(0, 14, 40, 15));
    likeNum_->setAccessibilityIdentifier("commentLikeCount");
    likeNum_->setFont(AppFont::appFontMediumWithSize(12));
    likeNum_->setTextColor(faded);
    likeNum_->setHidden(true);
    contentView().addSubview(likeNum_);

    text_ = std::make_shared<AttributedLabel>(Rect(56, kTextTop, kTextWidth, 20));
    text_->setAccessibilityIdentifier("commentText");
    // This font and the bold link font below are the ones the list measures heights with, regular
    // 14 and bold 14. Changing them here alone would leave rows too short or too tall for their
    // text.
    text_->setFont(AppFont::appFontRegularWithSize(14));
    text_->setTextColor(Color::white());
    // Zero lifts the line limit, so the text wraps over as many lines as the measured row height
    // leaves room for.
    text_->setNumberOfLines(0);
    text_->setLineBreakMode(LineBreakMode::WordWrap);
    text_->linkAttributes.font = AppFont::appFontBoldWithSize(14);
    text_->onLinkTap = [this](const std::string& url) { linkTapped(url); };
    contentView().addSubview(text_);

    // The promoted mark: an arrow up and to the right.
    featuredMark_ = std::make_shared<RHTappedLabel>(Rect(0, 14, 18, 15));
    featuredMark_->setAccessibilityIdentifier("commentPromoted");
    const IconGlyph arrow = appIconWithCode(std::string("line-chart"), 13);
    featuredMark_->setFont(arrow.font());
    featuredMark_->setText(arrow.text);
    featuredMark_->setTextColor(Color::rgb255(255, 204, 0));
    featuredMark_->setHidden(true);
    contentView().addSubview(featuredMark_);

    thumbnail_ = std::make_shared<RHTappedImageView>(Rect(0, 14, 50, 50));
    thumbnail_->setAccessibilityIdentifier("commentThumbnail");
    thumbnail_->setContentMode(ContentMode::ScaleAspectFill);
    thumbnail_->setClipsToBounds(true);
    thumbnail_->setHidden(true);
    thumbnail_->imageTapped = [this](RHTappedImageView&) { thumbnailTapped(); };
    contentView().addSubview(thumbnail_);
}

// Fills the row for a new comment and must reset whatever the last one set, since rows are reused:
// each branch sets the hidden state and text width explicitly. The klippet is not passed here; the
// list hands it over separately with setKlippet.
void RHCommentTableViewCell2::configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<Comment>& comment) {
    indexPath_ = indexPath;
    comment_ = comment;
    // The old subscription goes before anything else. Left in place, a change of the cover setting
    // could load a thumbnail into a row whose new comment has none.
    coverObservation_ = {};
    if (!comment) return;
    text_->setText(comment->commentText().value_or(""));
    // The link passes work on the text just set, so they have to follow setText.
    text_->applyTagLink();
    text_->applyAtLink();
    auto author = comment->commentBy();
    std::string name;
    if (author) {
        auto handle = author->uniqueHandler();
        // The handle wins when it is not empty, then the nickname, then an empty string. A comment
        // without an author shows no name.
        name = handle && !handle->empty() ? *handle : author->nickName().value_or("");
    }
    nickname_->setText(name);
    updateCommentFeaturedLabel();
    const int32_t type = comment->commentTypeValue();
    if (showsKlippet(type)) {
        thumbnail_->setHidden(false);
        // Narrower text, 200 instead of 255 pt, keeps clear of the thumbnail; layoutSubviews reads
        // this width, hence the layout request at the end.
        commentWidth_ = kThumbnailTextWidth;
        text_->setText(*sentenceForType(type));  // plain: no links
    } else {
        thumbnail_->setHidden(true);
        commentWidth_ = kTextWidth;
    }
    featuredBadge_->setHidden(!author || author->featuredValue() == 0);
    // A missing author or icon address still goes through the loader with the placeholder, so the
    // call also replaces the picture of the row's previous commenter.
    loadImageWithImageURLString(*avatar_, author ? author->absoluteIconPath() : std::nullopt,
                                Placeholder::avatarPlaceholderImage(), {});
    // Cleared for each comment, so a kind without a thumbnail reports "" rather than the address
    // of the comment shown before.
    thumbnailLocation_.clear();
    if (showsKlippet(type)) {
        auto weak = weakSelf();
        // The observer is the one place that calls loadThumbnail. It ignores the value it is
        // handed and asks the feature switch, which decides whether the animated cover is used;
        // the weak pointer lets a released row drop the event.
        coverObservation_ = RHConfigurationUtil::sharedInstance().observeShouldShowAnimatedCover([weak](const Value&) {
            if (auto self = weak.lock()) self->loadThumbnail(RHFeatures::sharedInstance().shouldEnableAnimatedCoverDisplayFeature());
        });
    }
    updateCommentIcons();
    setNeedsLayout();
}

// Picks the address in two steps: the still picture first, then the live one in its place if
// animation is on and that address is not empty. With animation on but no live address, the still
// picture stays.
void RHCommentTableViewCell2::loadThumbnail(bool animatedCover) {
    if (!comment_) return;
    std::optional<std::string> location = comment_->mediaUri();
    if (animatedCover) {
        auto live = comment_->refLiveUri();
        if (live && !live->empty()) location = live;
    }
    thumbnailLocation_ = location.value_or("");
    loadImageWithImageURLString(*thumbnail_, location, Placeholder::genericPlaceholderImage(), {});
}

// Heart and count appear together, and only for a count other than 0; the heart says that somebody
// liked the comment, not that the viewer did. likeComment calls this again after changing the
// count.
void RHCommentTableViewCell2::updateCommentIcons() {
    const int64_t likes = comment_ ? comment_->likedNumValue() : 0;
    if (likes != 0) {
        likeNum_->setText(std::to_string(likes));
        likeNum_->setHidden(false);
        heart_->setHidden(false);
    } else {
        likeNum_->setText("");
        likeNum_->setHidden(true);
        heart_->setHidden(true);
    }
    setNeedsLayout();
}

void RHCommentTableViewCell2::updateCommentFeaturedLabel() {
    featuredMark_->setHidden(!comment_ || !comment_->featuredValue());
}

void RHCommentTableViewCell2::prepareForReuse() {
    TableViewCell::prepareForReuse();
    // A row waiting for reuse must not react to the cover setting; configureWithIndexPath
    // subscribes again if the next comment needs it.
    coverObservation_ = {};
}

// Works from right to left for the fixed parts and then from left to right for the name, heart and
// count. It relies on the thumbnail's hidden state and commentWidth_, both set by
// configureWithIndexPath.
void RHCommentTableViewCell2::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double width = contentView().bounds().width();
    const double height = contentView().bounds().height();
    thumbnail_->setFrame(Rect(width - 10 - 50, 14, 50, 50));
    // The right edge for the promoted mark. In a 320 pt row without a thumbnail it is 310 and the
    // mark starts at 292; with one, the thumbnail starts at 260, the edge is 250 and the mark
    // starts at 232. The name may then take at most 176 or 116 pt.
    const double right = thumbnail_->isHidden() ? width - 10 : width - 70;
    featuredMark_->setFrame(Rect(right - 18, 14, 18, 15));
    // The name as wide as its text, leaving room for the heart and the count.
    const double nameWidth = std::min(nickname_->sizeThatFits(Size(0, 15)).width, std::max(0.0, right - 18 - 56 - 60));
    nickname_->setFrame(Rect(56, 14, nameWidth, 15));
    // Both follow the name's actual width: a name 80 pt wide puts the heart at 144 and the count
    // at 160.
    heart_->setFrame(Rect(56 + nameWidth + 8, 14, 14, 15));
    likeNum_->setFrame(Rect(56 + nameWidth + 24, 14, 40, 15));
    // What the row height leaves after the 29 pt above and 14 pt below; a row of 77 gives the text
    // 34. The floor of 0 avoids a negative height while the row is still smaller than its margins.
    text_->setFrame(Rect(56, kTextTop, commentWidth_, std::max(0.0, height - kTextTop - kBottomMargin)));
}

// ---- Actions ----

void RHCommentTableViewCell2::likeComment() {
    // A local owner, because saving can trigger a redraw that binds this row to another comment;
    // the requests below must still concern the one that was pressed.
    auto comment = comment_;
    if (!comment) return;
    // Read once before the flip, since everything after depends on the old state.
    const bool unlike = comment->likedValue();
    comment->setLikedValue(!unlike);
    // A liked comment with 5 likes goes to 4, an unliked one to 6. The floor keeps a count of 0
    // from becoming -1 on an unlike.
    comment->setLikedNumValue(unlike ? std::max<int64_t>(0, comment->likedNumValue() - 1) : comment->likedNumValue() + 1);
    comment_cell_detail::saveServerData();
    auto ignoreSuccess = [](const MappingResult&) {};
    auto ignoreFailure = [](const Error&) {};
    if (unlike) CommentActions::unlikeFailuerBlock(*comment, ignoreSuccess, ignoreFailure);
    else CommentActions::likeFailuerBlock(*comment, ignoreSuccess, ignoreFailure);
    // A comment that stands for a klippet passes the like on to it. The argument is the new state,
    // so an unlike here also unlikes the klippet; without a refId there is nothing to address.
    if (showsKlippet(comment->commentTypeValue()) && comment->refId())
        comment_cell_detail::sendKlippetLike(*comment->refId(), !unlike);
    updateCommentIcons();
}

// Flips the promoted state, saves it and then sends the request that matches the new state. Both
// answers are ignored, so the row keeps the new mark whatever the service says.
void RHCommentTableViewCell2::featureComment() {
    auto comment = comment_;
    if (!comment) return;
    const bool feature = !comment->featuredValue();
    comment->setFeaturedValue(feature);
    comment_cell_detail::saveServerData();
    auto ignoreSuccess = [](const MappingResult&) {};
    auto ignoreFailure = [](const Error&) {};
    if (feature) CommentActions::featureFailuerBlock(*comment, ignoreSuccess, ignoreFailure);
    else CommentActions::unfeatureFailuerBlock(*comment, ignoreSuccess, ignoreFailure);
    updateCommentFeaturedLabel();
}

// Only shows the question; all the work happens in the "Delete" button's handler. There the
// comment is marked removed, the klippet's count lowered and the list told, all before the
// request. The answer then either deletes the stored object or puts the status and count back.
void RHCommentTableViewCell2::deleteComment() {
    auto alert = std::make_shared<AlertView>(comment_cell_detail::localized("Delete Comment"),
                                             comment_cell_detail::localized("Are you sure to delete this comment?"));
    auto weak = weakSelf();
    alert->addButton(comment_cell_detail::localized("Delete"), [weak] {
        // If the row was released while the question stood open, pressing "Delete" does nothing.
        auto self = weak.lock();
        if (!self || !self->comment_) return;
        // The comment and klippet of this moment: the row may show another by the time the
        // service answers.
        auto comment = self->comment_;
        auto klippet = self->klippet_;
        comment->setStatusValue(Comment::kStatusRemoved);
        // The count never falls below 0: 3 becomes 2, while 0 stays 0.
        if (klippet) klippet->setCommentsNumValue(klippet->commentsNumValue() < 1 ? 0 : klippet->commentsNumValue() - 1);
        comment_cell_detail::saveServerData();
        // Posted after the status and count are set, so a listener reading the comment already
        // finds it removed.
        NotificationCenter::defaultCenter().post(kCommentDeletedNotification, Value::reference(comment));
        CommentActions::deleteCommentFailuerBlock(
            *comment,
            [comment](const MappingResult&) {
                // Until now the comment was only marked. The stored object goes once the service
                // has confirmed, because the failure path still needs it.
                auto context = AppContext::remoteContext();
                if (!context) return;
                if (auto status = context->deleteObject(comment); !status.ok())
                    RH_LOG(Error) << "comment: deleted comment kept: " << status.error().localizedDescription();
            },
            [comment, klippet](const Error&) {
                if (klippet) klippet->setCommentsNumValue(klippet->commentsNumValue() + 1);
                // Set to 2 whatever the status was before. Status and count are restored and saved
                // before the failure is announced, so listeners read the restored values.
                comment->setStatusValue(2);
                comment_cell_detail::saveServerData();
                NotificationCenter::defaultCenter().post(kCommentDeleteFailNotification, Value::reference(comment));
            });
    });
    alert->addButton(comment_cell_detail::localized("Cancel"), {}, AlertButtonRole::Cancel);
    alert->show();
}

// Needs the comment list as presenter, so it works only for a row inside a table whose data source
// is a view controller.
void RHCommentTableViewCell2::flagComment() {
    auto presenter = listController();
    if (!presenter) {
        RH_LOG(Error) << "comment report: the row is in no comment list";
        return;
    }
    // Held by the sheet's callback, so the report concerns this comment even if the row shows
    // another by the time the reason is typed.
    auto comment = comment_;
    presentTextInputViewControllerWithTitle(
        *presenter, comment_cell_detail::localized("report abuse"),
        comment_cell_detail::localized("Please leave a reason (<140 characters)"), 140, "",
        [comment](const std::string& reason, bool cancelled) {
            if (cancelled || !comment) return;
            CommentActions::reportAbuseWithComment(
                *comment,
                [](const MappingResult&) {
                    showAlertWithTitle(comment_cell_detail::localized("Report sent out."),
                                       comment_cell_detail::localized("We will solve this soon"),
                                       comment_cell_detail::localized("OK"));
                },
                reason);
        });
}

// Climbs to the enclosing table and takes its data source. The result is null when the row is in
// no table or the source is not a view controller, and callers have to allow for that.
std::shared_ptr<ViewController> RHCommentTableViewCell2::listController() const {
    TableView* table = RHUIUtils::parentTableView(*this);
    if (!table) return nullptr;
    return std::dynamic_pointer_cast<ViewController>(table->dataSource());
}

void RHCommentTableViewCell2::userAvatarImageViewTapped() {
    auto author = comment_ ? comment_->commentBy() : nullptr;
    if (!author) return;
    const std::string link = "reelhop://profile?bid=" + comment_cell_detail::encoded(author->bid());
    // The cast gives null if the list is no scheme target; the link is posted all the same, with
    // no sender.
    RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(listController()), link);
}

void RHCommentTableViewCell2::linkTapped(const std::string& url) {
    auto parsed = Url::parse(url);
    // Text that does not parse as a URL is dropped silently, so a tap on it has no effect.
    if (!parsed.ok()) return;
    RHURLSchemaUtil::postSchemeUrl(std::dynamic_pointer_cast<RHSchemeTarget>(listController()), parsed.value());
}

void RHCommentTableViewCell2::thumbnailTapped() {
    if (!comment_) return;
    const std::string refId = comment_->refId() ? std::to_string(*comment_->refId()) : std::string();
    // Without a sender: the viewer opens from the top-most screen.
    RHURLSchemaUtil::postScheme(nullptr, "reelhop://klippet?present=1&bid=" + comment_cell_detail::encoded(refId) +
                                             "&refresh=YES");
}

}  // namespace rh
