// AssetsPickerController: the multi-select picker of library assets (the pictures and videos of
// PhotoLibrary), a grid of thumbnails under a navigation bar with "Cancel" and, for multiple
// selection, "Done". Videos show their length ("m:ss") on the thumbnail; chosen assets a mark with
// their place in the pick order. Filters: videos only, photos only or both.
//
// Single selection hands the tapped asset to the delegate at once; multiple selection collects taps
// (a second tap unchooses) and hands the list, in pick order, on "Done". The picker never dismisses
// itself.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/ViewController.h"

namespace rh {

class AssetsPickerController;
class Button;

struct PickedAsset {
    std::string path;
    std::string url;       // the library URL
    bool isVideo = false;
    double duration = 0;   // seconds; videos only (0 when unknown)
};

class AssetsPickerControllerDelegate {
public:
    virtual ~AssetsPickerControllerDelegate() = default;
    virtual void assetsPickerDidSelectAsset(AssetsPickerController& picker, const PickedAsset& asset) = 0;
    virtual void assetsPickerDidFinishPicking(AssetsPickerController& picker, const std::vector<PickedAsset>& assets) = 0;
    virtual void assetsPickerDidCancel(AssetsPickerController& picker) = 0;
};

enum class AssetsFilter { All, VideosOnly, PhotosOnly };

class AssetsPickerController : public ViewController {
public:
    AssetsPickerController() = default;

    AssetsFilter filter = AssetsFilter::All;
    bool allowsMultipleSelection = false;
    void setDelegate(std::weak_ptr<AssetsPickerControllerDelegate> delegate) { delegate_ = std::move(delegate); }

    // The assets listed when the grid was built (photos first, then videos, each by name).
    const std::vector<PickedAsset>& assets() const { return assets_; }
    // The user's tap on grid cell `index`; false when there is none.
    bool tapAssetAtIndex(size_t index);
    // Multiple selection: the chosen assets in pick order.
    std::vector<PickedAsset> selectedAssets() const;
    void done();
    void cancel();
    std::shared_ptr<Button> cellAt(size_t index) const;

    // "m:ss" of whole seconds.
    static std::string durationText(double seconds);
    // The grid's thumbnail of an asset, `side` points square: a picture decoded small, a video's
    // first frame; nullptr when the file cannot be read (a cloud record has no bytes to show).
    static ImagePtr thumbnailOf(const PickedAsset& asset, double side);

    void loadView() override;
    void viewDidLoad() override;

private:
    void buildGrid();
    void refreshMarks();

    std::weak_ptr<AssetsPickerControllerDelegate> delegate_;
    std::vector<PickedAsset> assets_;
    std::vector<size_t> chosen_;
    std::vector<std::shared_ptr<Button>> cells_;
};

}  // namespace rh
