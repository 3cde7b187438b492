/*
 * Shows a community user row, a coloured hashtag square and a hashtag preview, each filled from
 * the stored object mapped out of the row it is given. Without such an object the texts are left
 * empty. The user row keeps its model, from which a tap builds the profile link and posts it
 * through the enclosing table's delegate. The coloured square keeps its hashtag as userdata
 * instead, for its owner to read back through tag().
 */
#include "discover/RHDiscoverSmallCells.h"

#include "discover/RHDiscoverCells.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/KlippetTag.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace small_cells_detail {

// The label is not attached to anything yet: the constructors add it themselves, which lets them
// decide what lies over what.
std::shared_ptr<Label> label(const std::string& id, Font font, Color colour) {
    auto l = std::make_shared<Label>();
    l->setFont(std::move(font));
    l->setTextColor(colour);
    l->setAccessibilityIdentifier(id);
    return l;
}

// A known zero shows as "0", while an unknown count shows nothing.
std::string countText(const std::optional<int64_t>& count) { return count ? std::to_string(*count) : std::string(); }

}  // namespace small_cells_detail

using small_cells_detail::countText;
using small_cells_detail::label;

// ---- community user row ----

RHCommUserCell::RHCommUserCell(Style style, const std::string& reuseIdentifier) : TableViewCell(style, reuseIdentifier) {
    setBackgroundColor(Color::white());
    iconView = std::make_shared<ImageView>(Placeholder::avatarPlaceholderImage());
    iconView->setContentMode(ContentMode::ScaleAspectFill);
    iconView->setClipsToBounds(true);
    iconView->setAccessibilityIdentifier("iconView");
    featureView = std::make_shared<ImageView>(imageNamed("featured_mark"));
    // Hidden from the start, so a row not yet configured does not look featured.
    featureView->setHidden(true);
    featureView->setAccessibilityIdentifier("featureView");
    nickName = label("nickName", AppFont::appFontDemiBoldWithSize(16), Color::rgb255(51, 51, 51));
    heartsNum = label("heartsNum", AppFont::appFontRegularWithSize(13), Color::rgb255(102, 102, 102));
    fansNum = label("fansNum", AppFont::appFontRegularWithSize(13), Color::rgb255(102, 102, 102));
    fansIcon_ = std::make_shared<Label>();
    fansIcon_->setAttributedText(appIconWithCode(std::string("users"), 13).attributedString(Color::rgb255(153, 153, 153)));
    heartsIcon_ = std::make_shared<Label>();
    heartsIcon_->setAttributedText(appIconWithCode(std::string("heart"), 13).attributedString(Color::rgb255(255, 15, 80)));
    // The order is the stacking order: featureView comes after iconView because the mark overlaps
    // the avatar's corner and must lie on top of it.
    for (const auto& v : std::initializer_list<std::shared_ptr<View>>{iconView, featureView, nickName, heartsNum, fansNum,
                                                                      fansIcon_, heartsIcon_})
        contentView().addSubview(v);
}

bool RHCommUserCell::configureWithIndexPathObject(IndexPath, const NQObject& object) {
    user = object.mapped().as<User>();
    const auto icon = user ? user->absoluteIconPath() : std::nullopt;
    if (icon && !icon->empty()) {
        loadImageWithImageURLString(*iconView, icon, Placeholder::avatarPlaceholderImage(), {});
    } else {
        iconView->setImage(Placeholder::avatarPlaceholderImage());
    }
    const auto featured = user ? user->featured() : std::nullopt;
    // A missing flag and 0 both hide the mark; any other number shows it. It is set both ways on
    // each call, since a reused row may carry the former user's mark.
    featureView->setHidden(!(featured && *featured != 0));
    nickName->setText(user ? user->nickName().value_or("") : std::string());
    fansNum->setText(countText(user ? user->fansNum() : std::nullopt));
    heartsNum->setText(countText(user ? user->likesNum() : std::nullopt));
    setNeedsLayout();
    return true;
}

std::string RHCommUserCell::profileLink() const {
    if (!user) return {};
    // The bid is a link value like every other: "&" or "#" in it cannot add or cut parameters.
    return "reelhop://profile?bid=" + discoverLinkValue(user->bid());
}

bool RHCommUserCell::clicked() {
    // A row without a user takes the tap as handled and posts nothing.
    if (!user) return true;
    RHURLSchemaUtil::postScheme(discoverCellLinkSender(*this), profileLink());
    return true;
}

void RHCommUserCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    // Everything is measured from the avatar. In a content of 320 by 80, `y` is 15, the texts
    // start at 77 and get 320 - 77 - 30 = 213. Each count has half of that, 106.5, so the heart
    // icon stands at 183.5 and its number at 203.5 with a width of 86.5.
    const double side = 50, x = 15, y = (b.height() - side) / 2;
    iconView->setFrame(Rect(x, y, side, side));
    iconView->layer().setCornerRadius(side / 2);
    // The mark sits flush in the lower right corner of the avatar's square, from 49 to 65 across.
    featureView->setFrame(Rect(x + side - 16, y + side - 16, 16, 16));
    const double textX = x + side + 12, textW = std::max(0.0, b.width() - textX - 30);
    nickName->setFrame(Rect(textX, y, textW, 24));
    const double half = textW / 2;
    fansIcon_->setFrame(Rect(textX, y + 28, 18, 20));
    fansNum->setFrame(Rect(textX + 20, y + 28, std::max(0.0, half - 20), 20));
    heartsIcon_->setFrame(Rect(textX + half, y + 28, 18, 20));
    heartsNum->setFrame(Rect(textX + half + 20, y + 28, std::max(0.0, half - 20), 20));
}

// ---- trending hashtag ----

RHTrendingTagCell::RHTrendingTagCell(Rect frame) : UserDataCollectionViewCell(frame) {
    tagLabel = label("tagLabel", AppFont::appFontDemiBoldWithSize(15), Color::white());
    tagLabel->setTextAlignment(TextAlignment::Center);
    tagLabel->setNumberOfLines(2);
    contentView().addSubview(tagLabel);
}

// Built once at the first call and shared by all cells. The colour choice divides by the array's
// own size, so it follows if the palette's length changes.
const std::array<Color, 8>& RHTrendingTagCell::palette() {
    static const std::array<Color, 8> colours = {
        Color::rgb255(251, 195, 0),  Color::rgb255(246, 39, 146), Color::rgb255(42, 202, 255),
        Color::rgb255(104, 191, 0),  Color::rgb255(229, 65, 43),  Color::rgb255(22, 228, 153),
        Color::rgb255(255, 126, 0),  Color::rgb255(3, 166, 234)};
    return colours;
}

bool RHTrendingTagCell::configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
    configureWithIndexPath(indexPath, object.mapped().as<KlippetTag>());
    return true;
}

void RHTrendingTagCell::configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<KlippetTag>& tag) {
    // Without a hashtag an empty value is stored, so tag() answers null and not the former row's
    // hashtag.
    setUserdata(tag ? std::any(tag) : std::any());
    tagLabel->setTextColor(Color::white());
    std::string name = tag ? tag->displayName().value_or("") : std::string();
    // Removes every "#", not just a leading one: "#a#b" shows as "ab".
    std::erase(name, '#');
    tagLabel->setText(name);
    // The colour depends on the row alone and repeats after eight: row 8 looks like row 0 and row
    // 10 like row 2. A hashtag that moves to another row therefore changes colour when it is
    // configured there.
    const Color colour = palette()[indexPath.row % palette().size()];
    contentView().setBackgroundColor(colour);
    setBackgroundColor(colour);
}

std::shared_ptr<KlippetTag> RHTrendingTagCell::tag() const {
    const std::any data = userdata();
    // The cast asks for the same pointer type that configureWithIndexPath stores; an empty or
    // different value gives null without throwing.
    if (auto* held = std::any_cast<std::shared_ptr<KlippetTag>>(&data)) return *held;
    return nullptr;
}

void RHTrendingTagCell::layoutSubviews() {
    UserDataCollectionViewCell::layoutSubviews();
    tagLabel->setFrame(contentView().bounds().insetBy(6, 4));
}

// ---- hashtag preview ----

RHHashtagPreviewCollectionViewCell::RHHashtagPreviewCollectionViewCell(Rect frame) : NQCollectionViewCell(frame) {
    // Starts with the placeholder, so the square is not blank before its first configuration.
    coverImageView = std::make_shared<ImageView>(Placeholder::genericLightGrayPlaceholderImage());
    coverImageView->setContentMode(ContentMode::ScaleAspectFill);
    coverImageView->setClipsToBounds(true);
    coverImageView->setAccessibilityIdentifier("coverImageView");
    hashtagTitleLabel = label("hashtagTitleLabel", AppFont::appFontDemiBoldWithSize(13), Color::white());
    contentView().addSubview(coverImageView);
    contentView().addSubview(hashtagTitleLabel);
}

void RHHashtagPreviewCollectionViewCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    // The base class receives the same index path and object first; the lines below only add the
    // title and the cover.
    NQCollectionViewCell::configureWithIndexPath(indexPath, object);
    auto tag = object.mapped().as<KlippetTag>();
    // The name is shown as stored, with no "#" added or removed.
    hashtagTitleLabel->setText(tag ? tag->displayName().value_or("") : std::string());
    loadImageWithImageURLString(*coverImageView, tag ? tag->imageUri() : std::nullopt,
                                Placeholder::genericLightGrayPlaceholderImage(), {});
}

void RHHashtagPreviewCollectionViewCell::layoutSubviews() {
    NQCollectionViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    coverImageView->setFrame(b);
    // The title lies over the cover, 6 in from each side and ending 4 above the bottom: in a
    // square 120 high it runs from 94 to 116.
    hashtagTitleLabel->setFrame(Rect(6, b.height() - 26, std::max(0.0, b.width() - 12), 22));
}

}  // namespace rh
