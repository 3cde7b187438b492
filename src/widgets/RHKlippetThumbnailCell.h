// RHKlippetThumbnailCell: the square of a klippet grid that the profile grid and the discover
// page's happening-now grid share: a dark cell clipped to its bounds, the thumbnail filling it
// (aspect fill, clipped), a hidden spinner 20 points square in the middle, and two hidden marks 18
// points square, 4 points in from the top right corner: "profile_draft_mark" (a klippet that lives
// only on the device) and "profile_photo_story_mark" (a photo moment). The views are named
// "<prefix>Thumbnail", "<prefix>DraftMark" and "<prefix>PhotoMark" for tests. Which mark shows and
// which picture loads are the subclass's.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"
#include "widgets/ImageLoader.h"

namespace rh {

class RHKlippetThumbnailCell : public CollectionViewCell {
public:
    static constexpr const char* kDraftMarkImage = "profile_draft_mark";
    static constexpr const char* kPhotoStoryMarkImage = "profile_photo_story_mark";
    static constexpr double kMarkSide = 18;
    static constexpr double kMarkInset = 4;

    RHKlippetThumbnailCell(Rect frame, const char* reuseIdentifier, const std::string& accessibilityPrefix);

    std::shared_ptr<AnimatedImageView> thumbnailImageView;
    std::shared_ptr<ActivityIndicatorView> downloadingIndicator;
    std::shared_ptr<ImageView> draftMarkLabel;
    std::shared_ptr<ImageView> photoStoryMarkLabel;

    void layoutSubviews() override;
};

}  // namespace rh
