// The klippet cells of the song and hashtag pages' grids (also the photo-moment grid's):
//   RHSongKlippetCollectionCell ("songCollectionCell"): a klippet's cover with the rank badge "#1"
//     to "#3" on rows 0-2 while `shouldShowRank` (set by the page before configuring).
//   RHTagKlippetCollectionViewCell ("tagCollectionCell"): a klippet's cover with the official mark
//     while `offical`; never a rank badge. Its placeholder while the cover loads is settable
//     (the generic grey by default).
// Both show a grey picture at once, then watch the animated-cover setting from configuration to
// the next prepareForReuse (the cell held weakly): every value loads the animated cover when there
// is one and the feature gate allows it, else the first frame. A reused cell never receives the
// old klippet's cover. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "discover/RHCellConifg.h"
#include "platform/base/Observable.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"

namespace rh {

class Klippet;

class RHPageKlippetCell : public CollectionViewCell, public RHCellConifg {
public:
    explicit RHPageKlippetCell(Rect frame = {});

    bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) override;
    void configureWithIndexPath(IndexPath indexPath, const std::shared_ptr<Klippet>& klippet);
    const std::shared_ptr<Klippet>& object() const { return object_; }
    const std::optional<IndexPath>& indexPath() const { return indexPath_; }
    // How many covers the watch asked for since the last configuration.
    int pictureLoads() const { return pictureLoads_; }

    std::shared_ptr<ImageView> thumbnailImageView;
    std::shared_ptr<ActivityIndicatorView> downloadingIndicator;
    std::shared_ptr<Label> sequenceMarkLabel;

    void prepareForReuse() override;
    void layoutSubviews() override;

protected:
    virtual ImagePtr loadingPlaceholder() const = 0;
    virtual void applyMarks() = 0;

private:
    std::shared_ptr<Klippet> object_;
    std::optional<IndexPath> indexPath_;
    Subscription coverWatch_;
    int pictureLoads_ = 0;
};

class RHSongKlippetCollectionCell : public RHPageKlippetCell {
public:
    static constexpr const char* kReuseIdentifier = "songCollectionCell";
    explicit RHSongKlippetCollectionCell(Rect frame = {});
    bool shouldShowRank = false;
    // The shared placeholder of the song grid: 1 x 1 of grey 0.2 at alpha 0.9, made once.
    static ImagePtr sharedPlaceholder();

protected:
    ImagePtr loadingPlaceholder() const override { return sharedPlaceholder(); }
    void applyMarks() override;
};

class RHTagKlippetCollectionViewCell : public RHPageKlippetCell {
public:
    static constexpr const char* kReuseIdentifier = "tagCollectionCell";
    explicit RHTagKlippetCollectionViewCell(Rect frame = {});
    bool offical = false;
    ImagePtr placeholderImage;
    std::shared_ptr<Label> officalLabel;

    void layoutSubviews() override;

protected:
    ImagePtr loadingPlaceholder() const override;
    void applyMarks() override;
};

}  // namespace rh
