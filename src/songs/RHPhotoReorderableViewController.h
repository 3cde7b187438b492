// The photo slideshow editor ("Main" "photoReorderableView", titled "reorder & crop"): the picked
// photos as a grid in slideshow order. A long-press drag reorders them, a cell's delete button
// removes one, a tap opens the photo's crop screen ("EditPhotoScaleVC"), the bottom bar adds more
// photos from the library (after the others, in pick order). Next renders the ordered pictures into
// the slideshow video ("generate slide show failed" when that fails) and pushes the preview screen
// with it as the flow's only clip. Back asks "discard this klippet" (ends the whole flow) or "cancel".
//
// Also the grid cell RHPhotoCollectionViewCell and the hint under the grid
// RHPhotoReorderLayerViewController ("Main" "photoReorderLayer").
//
// Main thread only; the render's completion hops to the main queue.
#pragma once

#include <memory>
#include <vector>

#include "media/RHPhotoVideoManager.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/ViewController.h"
#include "platform/uikits/AssetsPickerController.h"

namespace rh {

class Button;
class ImageView;
class Klippet;
class Label;
class ProgressHUD;

class RHPhotoCollectionViewCell : public CollectionViewCell {
public:
    static constexpr const char* kReuseIdentifier = "photoCollectionViewCell";
    RHPhotoCollectionViewCell();
    const std::shared_ptr<ImageView>& photoImageView() const { return photoImageView_; }
    const std::shared_ptr<Button>& deleteButton() const { return deleteButton_; }

private:
    std::shared_ptr<ImageView> photoImageView_;
    std::shared_ptr<Button> deleteButton_;
};

class RHPhotoReorderLayerViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "photoReorderLayer";
    const std::shared_ptr<Label>& infoIcon() const { return infoIcon_; }
    void loadView() override;

private:
    std::shared_ptr<Label> infoIcon_;
};

class RHPhotoReorderableCollectionViewControllerAlter : public ViewController,
                                                        public CollectionViewDataSource,
                                                        public CollectionViewDelegate,
                                                        public AssetsPickerControllerDelegate {
public:
    static constexpr const char* kSceneIdentifier = "photoReorderableView";
    static constexpr const char* kFooterIdentifier = "footerView";

    static std::shared_ptr<RHPhotoReorderableCollectionViewControllerAlter> makeFromScene();
    ~RHPhotoReorderableCollectionViewControllerAlter() override;

    std::vector<RHPhoto> imagesArray;

    const std::shared_ptr<CollectionView>& collectionView() const { return grid_; }
    const std::shared_ptr<View>& toolBar() const { return toolBar_; }
    // The render of the last Next (tests).
    const std::shared_ptr<RHPhotoVideoManager>& lastRender() const { return render_; }
    // The flow's klippet (videoSource 4, klippetType 2 when made here); nullptr outside an RHNavigationController.
    std::shared_ptr<Klippet> klippet();

    void back();
    void next();
    void addNewPhotos();
    void deletePhoto(const View& cell);
    void pushToCapturePreview(const std::string& path);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;

    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t) override { return imagesArray.size(); }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView& grid,
                                                                                 std::string_view kind,
                                                                                 IndexPath path) override;
    bool collectionViewCanMoveItemAtIndexPath(CollectionView&, IndexPath) override { return true; }
    void collectionViewMoveItemAtIndexPathToIndexPath(CollectionView&, IndexPath from, IndexPath to) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;

    void assetsPickerDidSelectAsset(AssetsPickerController&, const PickedAsset&) override {}
    void assetsPickerDidFinishPicking(AssetsPickerController& picker, const std::vector<PickedAsset>& assets) override;
    void assetsPickerDidCancel(AssetsPickerController& picker) override;

private:
    std::shared_ptr<CollectionView> grid_;
    std::shared_ptr<View> toolBar_;
    std::weak_ptr<Klippet> klippet_;
    std::shared_ptr<RHPhotoVideoManager> render_;
    std::weak_ptr<ViewController> picker_;
};

}  // namespace rh
