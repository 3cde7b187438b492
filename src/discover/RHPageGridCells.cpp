/*
 * Draws klippet cells in two stages: a grey picture and the marks at once, then the cover whenever
 * the animated-cover setting delivers a value. The base class owns the views, the watch and the
 * remembered row and klippet, while subclasses supply the marks and the loading placeholder
 * through virtual hooks. Values that the marks depend on must be set before the cell is
 * configured.
 */
#include "discover/RHPageGridCells.h"

#include "discover/DiscoverLook.h"
#include "discover/RHDiscoverCells.h"
#include "platform/foundation/Bundle.h"
#include "services/RHConfigurationUtil.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"

namespace rh {

namespace page_cells_detail {

// One pixel is enough, because the image view scales it over the whole cell.
ImagePtr greyPixel(double alpha) { return Image::filledWithColor(Color{0.2, 0.2, 0.2, alpha}, Size{1, 1}); }

}  // namespace page_cells_detail

// Later subviews lie on top, so the indicator and the badge are added after the picture. Aspect
// fill can spill over the edges, hence the clipping. Frames are left to layoutSubviews.
RHPageKlippetCell::RHPageKlippetCell(Rect frame) : CollectionViewCell(frame) {
    setClipsToBounds(true);
    thumbnailImageView = std::make_shared<ImageView>();
    thumbnailImageView->setContentMode(ContentMode::ScaleAspectFill);
    thumbnailImageView->setClipsToBounds(true);
    thumbnailImageView->setAccessibilityIdentifier("pageThumbnail");
    contentView().addSubview(thumbnailImageView);
    downloadingIndicator = std::make_shared<ActivityIndicatorView>();
    downloadingIndicator->setHidden(true);
    contentView().addSubview(downloadingIndicator);
    sequenceMarkLabel = std::make_shared<Label>();
    sequenceMarkLabel->setHidden(true);
    sequenceMarkLabel->setTextColor(Color::white());
    sequenceMarkLabel->setTextAlignment(TextAlignment::Center);
    sequenceMarkLabel->setFont(AppFont::appFontDemiBoldWithSize(12));
    sequenceMarkLabel->layer().setBorderColor(Color::white());
    sequenceMarkLabel->layer().setBorderWidth(1);
    sequenceMarkLabel->setBackgroundColor(Color::black(0.2));
    contentView().addSubview(sequenceMarkLabel);
}

bool RHPageKlippetCell::configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
    configureWithIndexPath(indexPath, object.mapped().as<Klippet>());
    return true;
}

void RHPageKlippetCell::configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<Klippet>& klippet) {
    downloadingIndicator->setHidden(true);
    thumbnailImageView->setImage(page_cells_detail::greyPixel(1));
    // Row and klippet are stored before applyMarks, which may read them.
    indexPath_ = indexPath;
    object_ = klippet;
    applyMarks();
    // Ends the watch of the previous klippet before the early return, so a cell given null stays
    // grey and loads nothing.
    coverWatch_.reset();
    pictureLoads_ = 0;
    if (!klippet) return;
    std::weak_ptr<RHPageKlippetCell> weak = std::static_pointer_cast<RHPageKlippetCell>(shared());
    // The cell owns this watch, so the callback holds it weakly to avoid a circle. The klippet is
    // captured by value, which ties each load to the klippet of this configuration.
    coverWatch_ = RHConfigurationUtil::sharedInstance().observeShouldShowAnimatedCover([weak, klippet](const Value&) {
        auto cell = weak.lock();
        if (!cell) return;
        ++cell->pictureLoads_;
        loadImageWithImageURLString(*cell->thumbnailImageView,
                                    RHHappeningNowCollectionViewCell::pictureLocation(*klippet),
                                    cell->loadingPlaceholder(), {});
    });
}

void RHPageKlippetCell::prepareForReuse() {
    CollectionViewCell::prepareForReuse();
    // Only the watch ends here; the row and klippet stay readable until the next configuration.
    coverWatch_.reset();
}

void RHPageKlippetCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    thumbnailImageView->setFrame(b);
    // Half of its 20 x 20 size is taken off the centre: in a cell of 106 x 150 it starts at (43,
    // 65).
    downloadingIndicator->setFrame(Rect(b.width() / 2 - 10, b.height() / 2 - 10, 20, 20));
    sequenceMarkLabel->setFrame(Rect(discover_look::kMarkInset, discover_look::kMarkInset, 28, 18));
}

RHSongKlippetCollectionCell::RHSongKlippetCollectionCell(Rect frame) : RHPageKlippetCell(frame) {
    setReuseIdentifier(kReuseIdentifier);
}

ImagePtr RHSongKlippetCollectionCell::sharedPlaceholder() {
    static const ImagePtr placeholder = page_cells_detail::greyPixel(0.9);
    return placeholder;
}

// Sets the badge's visibility both ways, since a reused cell may still show one. Row 2 reads "#3"
// and row 3 has none. Before the first configuration there is no row, so no badge.
void RHSongKlippetCollectionCell::applyMarks() {
    const auto& path = indexPath();
    const bool ranked = shouldShowRank && path && path->row < 3;
    sequenceMarkLabel->setHidden(!ranked);
    if (ranked) sequenceMarkLabel->setText("#" + std::to_string(path->row + 1));
}

RHTagKlippetCollectionViewCell::RHTagKlippetCollectionViewCell(Rect frame) : RHPageKlippetCell(frame) {
    setReuseIdentifier(kReuseIdentifier);
    officalLabel = std::make_shared<Label>();
    officalLabel->setText(Bundle::main().localizedString("official"));
    officalLabel->setTextColor(Color::white());
    officalLabel->setFont(AppFont::appFontDemiBoldWithSize(11));
    officalLabel->setTextAlignment(TextAlignment::Center);
    officalLabel->setBackgroundColor(discover_look::contestColor());
    officalLabel->setClipsToBounds(true);
    officalLabel->layer().setCornerRadius(2);
    officalLabel->setHidden(true);
    contentView().addSubview(officalLabel);
}

// Read each time a load starts, so a picture set later applies from the next load on.
ImagePtr RHTagKlippetCollectionViewCell::loadingPlaceholder() const {
    return placeholderImage ? placeholderImage : Placeholder::genericPlaceholderImage();
}

// `offical` is read only here, while configuring; changing it afterwards has no effect until the
// cell is configured again.
void RHTagKlippetCollectionViewCell::applyMarks() {
    sequenceMarkLabel->setHidden(true);
    officalLabel->setHidden(!offical);
}

void RHTagKlippetCollectionViewCell::layoutSubviews() {
    RHPageKlippetCell::layoutSubviews();
    const Rect b = contentView().bounds();
    // Kept 4 from the right edge: in a cell 106 wide the mark runs from x = 52 to 102.
    officalLabel->setFrame(Rect(b.width() - 54, discover_look::kMarkInset, 50, 16));
}

}  // namespace rh
