/*
 * Fills one thumbnail cell of the profile grid and keeps its picture in step with the
 * animated-cover setting. configureWithIndexPath stores the klippet, sets the two marks and starts
 * a watch whose callback asks coverLocation for the address to load. The watch lives in
 * coverWatch_, which both a new configure and prepareForReuse drop.
 */
#include "accounts/RHUserKlippetCollectionCell.h"

#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"

namespace rh {

RHUserKlippetCollectionCell::RHUserKlippetCollectionCell(Rect frame)
    : RHKlippetThumbnailCell(frame, kReuseIdentifier, "klippet") {}

std::optional<std::string> RHUserKlippetCollectionCell::coverLocation(const Klippet& klippet) {
    std::optional<std::string> location = klippet.animatedCoverURLFullPath();
    if (!location) location = klippet.firstFrameURLFullPath();
    if (!RHFeatures::sharedInstance().shouldEnableAnimatedCoverDisplayFeature()) location = klippet.firstFrameURLFullPath();
    return location;
}

void RHUserKlippetCollectionCell::configureWithIndexPath(const IndexPath& indexPath,
                                                         const std::shared_ptr<Klippet>& klippet) {
    downloadingIndicator->setHidden(true);
    indexPath_ = indexPath;
    object_ = klippet;
    // The old watch ends before the null check, so a cell given no klippet also stops loading
    // covers for its earlier one.
    coverWatch_.reset();
    if (!klippet) return;
    const bool fromService = klippet->klippetSource() == std::optional<std::string>("RHServer");
    draftMarkLabel->setHidden(fromService);
    // The photo mark needs both conditions: a klippet of type 1 that did not come from the service
    // shows the draft mark alone.
    photoStoryMarkLabel->setHidden(!(fromService && klippet->klippetTypeValue() == 1));

    // The value itself is not read: each one only asks the gate again.
    std::weak_ptr<RHUserKlippetCollectionCell> weak =
        std::static_pointer_cast<RHUserKlippetCollectionCell>(shared());
    coverWatch_ = RHConfigurationUtil::sharedInstance().observeShouldShowAnimatedCover(
        [weak, klippet](const Value&) {
            auto cell = weak.lock();
            if (!cell) return;
            loadImageWithImageURLString(*cell->thumbnailImageView, coverLocation(*klippet),
                                        Placeholder::genericPlaceholderImage(), {});
        });
}

void RHUserKlippetCollectionCell::prepareForReuse() {
    CollectionViewCell::prepareForReuse();
    coverWatch_.reset();
}

}  // namespace rh
