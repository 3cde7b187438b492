/*
 * Builds the discover area's chart rows, hashtag squares and klippet squares and answers taps on
 * the chart rows. Constructors make the subviews once; the configure methods then overwrite texts,
 * pictures and marks for the row at hand, and layoutSubviews places the views from the content
 * bounds. A chart row keeps its model in `dic`, from which a tap builds a link and posts it
 * through the enclosing table's delegate. A klippet square is filled from an
 * RHHappeningNowCellContent read beforehand, and its subscription to the animated-cover setting
 * can replace the picture later.
 */
#include "discover/RHDiscoverCells.h"

#include <array>
#include <cstdio>

#include "common/AppFileManager.h"
#include "discover/DiscoverLook.h"
#include "platform/base/PercentEncoding.h"
#include "platform/entity/EntityModel.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/MediaPaths.h"
#include "store/RHOConfigItem.h"
#include "store/RHOUser.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace look = discover_look;

namespace discover_cells_detail {

// The label joins `parent` here, so the order of calls is the stacking order: a label made after a
// picture view lies over it. The returned pointer is for setting text and frame later.
std::shared_ptr<Label> makeLabel(View& parent, const Font& font, Color color, const char* id) {
    auto label = std::make_shared<Label>();
    label->setFont(font);
    label->setTextColor(color);
    label->setAccessibilityIdentifier(id);
    parent.addSubview(label);
    return label;
}

// A missing address and an empty one are treated alike. The load has to be cancelled as well as
// the placeholder set: a reused cell may still be waiting for its former row's picture, which
// would otherwise arrive late and cover the placeholder.
void loadOrPlaceholder(ImageView& view, const std::optional<std::string>& location, const ImagePtr& placeholder) {
    if (location && !location->empty()) {
        loadImageWithImageURLString(view, location, placeholder, {});
    } else {
        view.cancelLoad();
        view.setImage(placeholder);
    }
}

// Rank, picture, then texts stacked beside it; `lines` texts share the rest of the row.
void layOutChartRow(const View& content, Label& seq, ImageView& icon, std::initializer_list<Label*> lines) {
    const Rect b = content.bounds();
    seq.setFrame(Rect(0, 0, look::kSeqWidth, b.height()));
    icon.setFrame(Rect(look::kSeqWidth, (b.height() - look::kChartIconSide) / 2, look::kChartIconSide,
                       look::kChartIconSide));
    // The texts form one block centred in the row's height. With a height of 80, three lines make
    // a block of 60 and start at 10, 30 and 50; two lines start at 20 and 40. In a row lower than
    // the block, `y` starts negative and the block sticks out evenly at top and bottom.
    const double x = look::kSeqWidth + look::kChartIconSide + look::kChartGap;
    const double lineHeight = 20;
    double y = (b.height() - lineHeight * double(lines.size())) / 2;
    for (Label* line : lines) {
        // The lower bound keeps the width from going negative while the content is narrower than
        // the start of the texts, as with empty bounds.
        line->setFrame(Rect(x, y, std::max(0.0, b.width() - x - look::kChartGap), lineHeight));
        y += lineHeight;
    }
}

}  // namespace discover_cells_detail

using namespace discover_cells_detail;

// "R&B #1" becomes "R%26B%20%231". Pass single values only: encoding a finished link would also
// encode its own "&" and "=".
std::string discoverLinkValue(std::string_view value) { return percentEncode(value, CharacterSet::urlUnreserved()); }

// Looked up at the moment of the tap, because the answer depends on the table the cell sits in
// then. The result is null for a cell outside a table and also for a table whose delegate is not
// an RHSchemeTarget.
std::shared_ptr<RHSchemeTarget> discoverCellLinkSender(const View& cell) {
    TableView* table = RHUIUtils::parentTableView(cell);
    if (!table) return nullptr;
    return std::dynamic_pointer_cast<RHSchemeTarget>(table->tableDelegate());
}

// ---- top song ----

RHTopSongCell::RHTopSongCell(Style style, const std::string& reuseIdentifier) : TableViewCell(style, reuseIdentifier) {
    placeHolderImage = imageNamed(look::kAlbumPlaceholder);
    contentView().setBackgroundColor(look::chartRowBackground());
    seqLabel = makeLabel(contentView(), AppFont::appFontDemiBoldWithSize(18), look::seqColor(), "seqLabel");
    seqLabel->setTextAlignment(TextAlignment::Center);
    iconView = std::make_shared<ImageView>();
    iconView->setContentMode(ContentMode::ScaleAspectFill);
    iconView->setClipsToBounds(true);
    iconView->setAccessibilityIdentifier("iconView");
    contentView().addSubview(iconView);
    trackName = makeLabel(contentView(), AppFont::appFontDemiBoldWithSize(15), Color::black(), "trackName");
    trackAuthor = makeLabel(contentView(), AppFont::appFontRegularWithSize(13), look::chartDetailColor(), "trackAuthor");
    championNickname =
        makeLabel(contentView(), AppFont::appFontRegularWithSize(13), look::seqColor(), "championNickname");
}

// Every view is written even when the object holds no song: `dic` is then null, the texts are
// empty and the picture is the placeholder, so nothing of a reused cell's earlier song remains.
bool RHTopSongCell::configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
    dic = discoverRowModel<RHOTopSong>(object);
    // The rank comes from the position and not from the model: row 0 shows "1". The section is not
    // counted in.
    seqLabel->setText(std::to_string(indexPath.row + 1));
    loadOrPlaceholder(*iconView, dic ? dic->cover() : std::nullopt, placeHolderImage);
    trackName->setText(dic ? dic->song().value_or("") : "");
    trackAuthor->setText(dic ? dic->author().value_or("") : "");
    championNickname->setText(dic ? dic->champion().value_or("") : "");
    setNeedsLayout();
    return true;
}

std::optional<double> RHTopSongCell::rowHeightObject(IndexPath, const NQObject&) { return look::kTopSongRowHeight; }

std::string RHTopSongCell::songLink() const {
    if (!dic) return {};
    return "reelhop://song?trackId=" + std::to_string(dic->trackId()) +
           "&source=" + discoverLinkValue(dic->source().value_or("")) +
           "&foreignId=" + discoverLinkValue(dic->foreignId().value_or("")) + "&entranceType=1";
}

// Without a song the tap still counts as handled, but nothing is posted, so the empty link of
// songLink does not reach postScheme.
bool RHTopSongCell::clicked() {
    if (!dic) return true;
    RHURLSchemaUtil::postScheme(discoverCellLinkSender(*this), songLink());
    return true;
}

void RHTopSongCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    // The order of the list is the order on screen, from top to bottom. The content bounds are
    // read after the base class has done its own layout.
    layOutChartRow(contentView(), *seqLabel, *iconView, {trackName.get(), trackAuthor.get(), championNickname.get()});
}

// ---- top user ----

RHTopUserCell::RHTopUserCell(Style style, const std::string& reuseIdentifier) : TableViewCell(style, reuseIdentifier) {
    placeHolderImage = imageNamed(look::kProfilePlaceholder);
    contentView().setBackgroundColor(look::chartRowBackground());
    seqLabel = makeLabel(contentView(), AppFont::appFontDemiBoldWithSize(18), look::seqColor(), "seqLabel");
    seqLabel->setTextAlignment(TextAlignment::Center);
    iconView = std::make_shared<ImageView>();
    iconView->setContentMode(ContentMode::ScaleAspectFill);
    iconView->setClipsToBounds(true);
    // Half the side turns the square picture into a circle, together with the clipping above. It
    // relies on layOutChartRow giving the view this same side.
    iconView->layer().setCornerRadius(look::kChartIconSide / 2);
    iconView->setAccessibilityIdentifier("iconView");
    contentView().addSubview(iconView);
    winnerNickname = makeLabel(contentView(), AppFont::appFontDemiBoldWithSize(15), Color::black(), "winnerNickname");
    heartsNum = makeLabel(contentView(), AppFont::appFontRegularWithSize(13), look::chartDetailColor(), "heartsNum");
}

bool RHTopUserCell::configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
    dic = discoverRowModel<RHOUser>(object);
    seqLabel->setText(std::to_string(indexPath.row + 1));
    loadOrPlaceholder(*iconView, dic ? dic->icon() : std::nullopt, placeHolderImage);
    winnerNickname->setText(dic ? dic->nickName().value_or("") : "");
    // The count is checked to be a number before it is read as one. A missing or non-numeric count
    // leaves the label empty, which keeps "unknown" apart from a real zero.
    heartsNum->setText(dic && dic->klippetLikedNum().isNumber() ? fiveCharactersFormat(dic->klippetLikedNum().doubleValue())
                                                                 : "");
    setNeedsLayout();
    return true;
}

std::optional<double> RHTopUserCell::rowHeightObject(IndexPath, const NQObject&) { return look::kTopUserRowHeight; }

std::string RHTopUserCell::profileLink() const {
    if (!dic) return {};
    return "reelhop://profile?bid=" + discoverLinkValue(dic->bid().value_or(""));
}

bool RHTopUserCell::clicked() {
    if (!dic) return true;
    RHURLSchemaUtil::postScheme(discoverCellLinkSender(*this), profileLink());
    return true;
}

void RHTopUserCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    layOutChartRow(contentView(), *seqLabel, *iconView, {winnerNickname.get(), heartsNum.get()});
}

// ---- topic ----

RHTopicCollectionViewCell::RHTopicCollectionViewCell(Rect frame) : UserDataCollectionViewCell(frame) {
    setReuseIdentifier(kReuseIdentifier);
    setClipsToBounds(true);
    placeHolderImage = Placeholder::genericPlaceholderImage();
    imageview = std::make_shared<ImageView>();
    imageview->setContentMode(ContentMode::ScaleAspectFill);
    imageview->setClipsToBounds(true);
    imageview->setAccessibilityIdentifier("topicImage");
    contentView().addSubview(imageview);
    tagLabel = makeLabel(contentView(), AppFont::appFontDemiBoldWithSize(13), Color::white(), "topicTag");
    // The half-transparent black band keeps the white name readable on a bright picture, which
    // fills the whole cell beneath it.
    tagLabel->setBackgroundColor(Color::black(0.4));
    tagLabel->setTextAlignment(TextAlignment::Center);
}

bool RHTopicCollectionViewCell::configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
    configureWithIndexPath(indexPath, object.mapped().as<KlippetTag>());
    return true;
}

void RHTopicCollectionViewCell::configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<KlippetTag>& tag) {
    indexPath_ = indexPath;
    // The pointer's exact type matters: tag() casts back to shared_ptr<KlippetTag>, and std::any
    // matches no other type, not even a pointer to const. Without a hashtag an empty value is
    // stored, which clears the one left by the former row.
    setUserdata(tag ? std::any(tag) : std::any());
    loadOrPlaceholder(*imageview, tag ? tag->imageUri() : std::nullopt, placeHolderImage);
    tagLabel->setText("#" + (tag ? tag->displayName().value_or("") : std::string()));
    setNeedsLayout();
}

// The pointer form of any_cast answers null for an empty or differently typed value where the
// reference form would throw. `data` is a local copy, so `held` stays valid until the shared
// pointer has been copied out.
std::shared_ptr<KlippetTag> RHTopicCollectionViewCell::tag() const {
    const std::any data = userdata();
    if (auto held = std::any_cast<std::shared_ptr<KlippetTag>>(&data)) return *held;
    return nullptr;
}

void RHTopicCollectionViewCell::layoutSubviews() {
    UserDataCollectionViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    imageview->setFrame(b);
    tagLabel->setFrame(Rect(0, b.height() - look::kTagLabelHeight, b.width(), look::kTagLabelHeight));
}

// ---- happening now ----

RHHappeningNowCollectionViewCell::RHHappeningNowCollectionViewCell(Rect frame)
    : RHKlippetThumbnailCell(frame, kReuseIdentifier, "happening") {
    dateLabel = makeLabel(contentView(), AppFont::appFontRegularWithSize(11), Color::white(), "happeningDate");
}

namespace {

// A stored picture location as the klippet's full paths give it: an address is used as stored; a
// file name (a klippet made on the device) lies in the private data folder, asked only then.
std::optional<std::string> storedPictureLocation(std::optional<std::string> stored) {
    // An empty text counts as missing, so a caller that tries one picture after another goes on to
    // the next.
    if (!stored || stored->empty()) return std::nullopt;
    if (MediaPaths::isHttpURL(*stored)) return stored;
    return MediaPaths::fileInFolderOrURL(stored, AppFileManager::privateDataPath());
}

}  // namespace

bool RHHappeningNowCollectionViewCell::coversAllowed() {
    return RHFeatures::sharedInstance().shouldEnableAnimatedCoverDisplayFeature();
}

std::optional<std::string> RHHappeningNowCollectionViewCell::pictureLocation(const Klippet& klippet) {
    return pictureLocation(klippet, coversAllowed());
}

// An open gate does not guarantee an animated cover: when that address is missing or empty, the
// first frame is used just as with a closed gate.
std::optional<std::string> RHHappeningNowCollectionViewCell::pictureLocation(const Klippet& klippet, bool coversAllowed) {
    if (coversAllowed)
        if (auto location = storedPictureLocation(klippet.animatedCoverURL())) return location;
    return storedPictureLocation(klippet.firstFrameURL());
}

RHHappeningNowCellContent RHHappeningNowCellContent::of(const std::shared_ptr<Klippet>& klippet) {
    // Answered before the gate is asked, since there is no picture to choose.
    if (!klippet) return {};
    return of(klippet, RHHappeningNowCollectionViewCell::coversAllowed());
}

namespace {

// The places of a square's attributes in one entity layout, resolved once per layout (a description
// made by hand carries no layout number, 0, and is looked up every time).
class SquareFieldPlaces {
public:
    enum Field : size_t { Source, Type, AnimatedCover, FirstFrame, kCount };

    // Only the latest layout is remembered: klippets of layouts 7, 7, 9 and 7 cause three
    // look-ups, not two. The returned reference points at the member array, which the next call
    // may overwrite, so use it before asking for another entity.
    const std::array<std::optional<uint32_t>, kCount>& placesIn(const EntityDescription& entity) {
        // The names must stand in the order of Field, because one index serves both. An attribute
        // the entity lacks gets an empty place.
        static constexpr std::array<std::string_view, kCount> kNames = {"klippetSource", "klippetType",
                                                                        "animatedCoverURL", "firstFrameURL"};
        if (entity.layoutId == 0 || layoutId_ != entity.layoutId) {
            layoutId_ = entity.layoutId;
            for (size_t f = 0; f < kCount; ++f) places_[f] = entity.propertyIndex(kNames[f]);
        }
        return places_;
    }

private:
    uint64_t layoutId_ = 0;
    std::array<std::optional<uint32_t>, kCount> places_{};
};

// A stored text as the typed reads answer it: a String only.
const std::string* storedText(const Value& v) { return v.ifString(); }

// A stored whole number as the typed reads answer it: an Int, a Bool (0/1) or a Double (truncated).
int64_t storedWholeNumber(const Value& v) {
    if (auto* i = v.ifInt()) return *i;
    if (auto* b = v.ifBool()) return *b ? 1 : 0;
    if (auto* d = v.ifDouble()) return int64_t(*d);
    // Other kinds of value, and an unset one, read as 0, which is neither of the types that earn
    // the photo mark.
    return 0;
}

}  // namespace

// Picks the picture in the same order as pictureLocation. With the gate open, an animated cover
// stored as "a.webp" and a first frame stored as a web address, both texts are copied under the
// lock; afterwards "a.webp" is resolved to the private folder and the frame serves only if that
// gives no location.
RHHappeningNowCellContent RHHappeningNowCellContent::of(const std::shared_ptr<Klippet>& klippet, bool coversAllowed) {
    RHHappeningNowCellContent content;
    content.klippet = klippet;
    if (!klippet) return content;
    // The four attributes read in place under one hold of the context's lock; only the picture's
    // address is copied out (a file name is resolved after the hold).
    static SquareFieldPlaces places;  // main thread only, as the cells are
    // Attributes without a place in the layout point here, so the reads below need no null check.
    // It is static so that its address outlives each call.
    static const Value kUnset;
    const auto& at = places.placesIn(klippet->entity());
    bool fromService = false;
    int64_t type = 0;
    std::optional<std::string> cover, frame;
    {
        // The pointers gathered below are used only inside this block. Whatever is needed after it
        // must be copied out first, as the addresses are.
        const auto hold = klippet->holdForReads();
        std::array<const Value*, SquareFieldPlaces::kCount> stored;
        for (size_t f = 0; f < SquareFieldPlaces::kCount; ++f) {
            stored[f] = at[f] ? &klippet->storedValueAt(hold, *at[f]) : &kUnset;
            // A hint to the processor without effect on the result: the four values are requested
            // before the first of them is read, so their memory fetches can overlap.
            __builtin_prefetch(stored[f]);
        }
        const std::string* source = storedText(*stored[SquareFieldPlaces::Source]);
        fromService = source && *source == "RHServer";
        type = storedWholeNumber(*stored[SquareFieldPlaces::Type]);
        const std::string* animated = coversAllowed ? storedText(*stored[SquareFieldPlaces::AnimatedCover]) : nullptr;
        // A web address needs no folder, so the choice is final here and the first frame is not
        // even read.
        if (animated && !animated->empty() && MediaPaths::isHttpURL(*animated)) {
            content.picture = *animated;
        } else {
            // The first frame is copied along with a device file name, because whether the cover
            // gives a location is known only after the hold.
            if (animated && !animated->empty()) cover = *animated;
            if (const std::string* first = storedText(*stored[SquareFieldPlaces::FirstFrame]); first && !first->empty())
                frame = *first;
        }
    }
    // A draft is whatever does not come from "RHServer", including a klippet with no source at
    // all. The photo mark requires that source, so the two marks exclude each other; a service
    // klippet of type 2 shows neither.
    content.draftMark = !fromService;
    content.photoMark = fromService && (int32_t(type) == 1 || int32_t(type) == 3);
    if (!content.picture) {
        content.picture = storedPictureLocation(std::move(cover));
        if (!content.picture) content.picture = storedPictureLocation(std::move(frame));
    }
    return content;
}

bool RHHappeningNowCollectionViewCell::configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
    configureWithIndexPath(indexPath, object.mapped().as<Klippet>());
    return true;
}

void RHHappeningNowCollectionViewCell::configureWithIndexPath(IndexPath indexPath,
                                                             const std::shared_ptr<Klippet>& klippet) {
    configureWithContent(indexPath, RHHappeningNowCellContent::of(klippet));
}

// Configures the square in a fixed order: the watch is silenced first, then the klippet and its
// marks are set, and only then may pictures be asked for. This keeps a change of the setting from
// loading anything while the cell is half filled.
void RHHappeningNowCollectionViewCell::configureWithContent(IndexPath indexPath,
                                                           const RHHappeningNowCellContent& content) {
    downloadingIndicator->setHidden(true);
    indexPath_ = indexPath;
    object_ = content.klippet;
    following_ = false;
    pictureLoads_ = 0;
    // A subscription made earlier stays on here, but with following_ false it does nothing. The
    // pending load is cancelled before the placeholder goes in, so the former klippet's picture
    // cannot replace it.
    if (!object_) {
        draftMarkLabel->setHidden(true);
        photoStoryMarkLabel->setHidden(true);
        thumbnailImageView->cancelLoad();
        thumbnailImageView->setImage(Placeholder::genericPlaceholderImage());
        return;
    }
    draftMarkLabel->setHidden(!content.draftMark);
    photoStoryMarkLabel->setHidden(!content.photoMark);
    // Must be true before the subscription is made: its first answer comes at once, and the
    // callback ignores it while this is false, which would leave the first klippet without a
    // picture.
    following_ = true;
    // From the second klippet on, the existing watch stays silent until the setting is next
    // written, so the picture has to be asked for here. The first klippet takes the other way: the
    // callback works out its picture anew and does not use content.picture or its memory answer.
    if (coverWatch_) {
        showPicture(content.picture, &content.pictureHit);  // the watch is on already: the new klippet's picture now
        return;
    }
    // One watch for the cell's life, made at its first klippet (it answers the current value at
    // once). Each value asks the gate again for the klippet shown: the picture follows the gate.
    std::weak_ptr<RHHappeningNowCollectionViewCell> weak =
        std::static_pointer_cast<RHHappeningNowCollectionViewCell>(shared());
    // The cell owns the subscription, so a strong capture would keep the two alive forever.
    // shared() needs a cell already owned by a shared pointer, which rules out subscribing in the
    // constructor.
    coverWatch_ = RHConfigurationUtil::sharedInstance().observeShouldShowAnimatedCover([weak](const Value&) {
        auto cell = weak.lock();
        // following_ is true only while object_ is set, so the dereference below needs no check of
        // its own.
        if (!cell || !cell->following_) return;
        cell->showPicture(pictureLocation(*cell->object_));
    });
}

// The watch passes no `hit`, because the picture it has just chosen may differ from the one the
// kept answer belongs to.
void RHHappeningNowCollectionViewCell::showPicture(const std::optional<std::string>& picture, ImageMemoryHit* hit) {
    ++pictureLoads_;
    if (hit) {
        loadImageWithImageURLString(*thumbnailImageView, picture, Placeholder::genericPlaceholderImage(), *hit);
        return;
    }
    loadImageWithImageURLString(*thumbnailImageView, picture, Placeholder::genericPlaceholderImage(), {});
}

void RHHappeningNowCollectionViewCell::prepareForReuse() {
    CollectionViewCell::prepareForReuse();
    // Only the watch's requests stop here. object_, the marks and the picture stay as they are
    // until the next configure call overwrites them.
    following_ = false;
}

void RHHappeningNowCollectionViewCell::layoutSubviews() {
    RHKlippetThumbnailCell::layoutSubviews();
    const Rect b = contentView().bounds();
    // The label ends 2 above the bottom edge: in a square 100 high it runs from 82 to 98.
    dateLabel->setFrame(Rect(look::kMarkInset, b.height() - 18, b.width() - 2 * look::kMarkInset, 16));
}

// ---- social friends ----

RHSocialFriendsTableViewCell::RHSocialFriendsTableViewCell(Style style, const std::string& reuseIdentifier)
    : TableViewCell(style, reuseIdentifier) {
    socialIcon = std::make_shared<RHRoundImageView>(Rect(10, 7, 30, 30));
    socialIcon->setAccessibilityIdentifier("socialIcon");
    contentView().addSubview(socialIcon);
    socialNameLabel = makeLabel(contentView(), AppFont::appFontRegularWithSize(15), Color::black(), "socialName");
}

void RHSocialFriendsTableViewCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    // The icon is centred in the actual height; the frame given at construction matches a row 44
    // high, where (44 - 30) / 2 is 7.
    socialIcon->setFrame(Rect(10, (b.height() - 30) / 2, 30, 30));
    // The name starts 10 after the icon's right edge at 40 and leaves 10 free on the right: a
    // content width of 320 gives it 260.
    socialNameLabel->setFrame(Rect(50, 0, std::max(0.0, b.width() - 60), b.height()));
}

}  // namespace rh
