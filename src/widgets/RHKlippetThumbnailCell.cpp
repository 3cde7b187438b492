/*
 * Builds the cell's views once in the constructor and places them in layoutSubviews from the
 * content view's current bounds, so a resized cell needs no other code. The constructor gives the
 * overlays no position.
 */
#include "widgets/RHKlippetThumbnailCell.h"

namespace rh {

RHKlippetThumbnailCell::RHKlippetThumbnailCell(Rect frame, const char* reuseIdentifier,
                                               const std::string& accessibilityPrefix)
    : CollectionViewCell(frame) {
    setReuseIdentifier(reuseIdentifier);
    setClipsToBounds(true);
    contentView().setBackgroundColor(Color::rgb255(51, 51, 51));
    thumbnailImageView = std::make_shared<AnimatedImageView>(contentView().bounds());
    thumbnailImageView->setContentMode(ContentMode::ScaleAspectFill);
    thumbnailImageView->setClipsToBounds(true);
    thumbnailImageView->setAccessibilityIdentifier(accessibilityPrefix + "Thumbnail");
    // The thumbnail goes in first because later subviews draw above it; the spinner and the marks
    // would otherwise be covered.
    contentView().addSubview(thumbnailImageView);
    downloadingIndicator = std::make_shared<ActivityIndicatorView>();
    downloadingIndicator->setHidden(true);
    contentView().addSubview(downloadingIndicator);
    draftMarkLabel = std::make_shared<ImageView>(imageNamed(kDraftMarkImage));
    draftMarkLabel->setAccessibilityIdentifier(accessibilityPrefix + "DraftMark");
    draftMarkLabel->setHidden(true);
    contentView().addSubview(draftMarkLabel);
    photoStoryMarkLabel = std::make_shared<ImageView>(imageNamed(kPhotoStoryMarkImage));
    photoStoryMarkLabel->setAccessibilityIdentifier(accessibilityPrefix + "PhotoMark");
    photoStoryMarkLabel->setHidden(true);
    contentView().addSubview(photoStoryMarkLabel);
}

void RHKlippetThumbnailCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    thumbnailImageView->setFrame(b);
    // Half the 20-point side is taken off the middle: a 100-point square cell puts it at (40, 40).
    downloadingIndicator->setFrame(Rect(b.width() / 2 - 10, b.height() / 2 - 10, 20, 20));
    // A cell 100 points wide gives x = 100 - 4 - 18 = 78 and y = 4. Both marks share this frame,
    // so showing both stacks them.
    const Rect mark(b.width() - kMarkInset - kMarkSide, kMarkInset, kMarkSide, kMarkSide);
    draftMarkLabel->setFrame(mark);
    photoStoryMarkLabel->setFrame(mark);
}

}  // namespace rh
