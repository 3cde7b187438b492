#include "accounts/RHUserKlippetCollectionCell.h"

#include "accounts/AccountsLook.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHFeatures.h"
#include "store/Klippet.h"
#include "widgets/AppLook.h"

namespace rh {

namespace look = accounts_look;

RHUserKlippetCollectionCell::RHUserKlippetCollectionCell(Rect frame) : CollectionViewCell(frame) {
    setReuseIdentifier(kReuseIdentifier);
    setClipsToBounds(true);
    contentView().setBackgroundColor(Color::rgb255(51, 51, 51));
    thumbnailImageView = std::make_shared<AnimatedImageView>(contentView().bounds());
    thumbnailImageView->setContentMode(ContentMode::ScaleAspectFill);
    thumbnailImageView->setClipsToBounds(true);
    thumbnailImageView->setAccessibilityIdentifier("klippetThumbnail");
    contentView().addSubview(thumbnailImageView);
    downloadingIndicator = std::make_shared<ActivityIndicatorView>();
    downloadingIndicator->setHidden(true);
    contentView().addSubview(downloadingIndicator);
    draftMarkLabel = std::make_shared<ImageView>(imageNamed(look::kDraftMarkImage));
    draftMarkLabel->setAccessibilityIdentifier("klippetDraftMark");
    draftMarkLabel->setHidden(true);
    contentView().addSubview(draftMarkLabel);
    photoStoryMarkLabel = std::make_shared<ImageView>(imageNamed(look::kPhotoStoryMarkImage));
    photoStoryMarkLabel->setAccessibilityIdentifier("klippetPhotoMark");
    photoStoryMarkLabel->setHidden(true);
    contentView().addSubview(photoStoryMarkLabel);
}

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
    coverWatch_.reset();
    if (!klippet) return;
    const bool fromService = klippet->klippetSource() == std::optional<std::string>("RHServer");
    draftMarkLabel->setHidden(fromService);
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

void RHUserKlippetCollectionCell::layoutSubviews() {
    CollectionViewCell::layoutSubviews();
    const Rect b = contentView().bounds();
    thumbnailImageView->setFrame(b);
    downloadingIndicator->setFrame(Rect(b.width() / 2 - 10, b.height() / 2 - 10, 20, 20));
    draftMarkLabel->setFrame(Rect(b.width() - look::kMarkInset - look::kMarkSide, look::kMarkInset, look::kMarkSide, look::kMarkSide));
    photoStoryMarkLabel->setFrame(
        Rect(b.width() - look::kMarkInset - look::kMarkSide, look::kMarkInset, look::kMarkSide, look::kMarkSide));
}

}  // namespace rh
