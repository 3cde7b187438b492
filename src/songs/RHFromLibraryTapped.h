// RHFromLibraryTapped: the library import coordinator. It presents the pickers from the screen
// that started it (`belongingViewController`), checks a picked video (a video track, 4 to 180 whole
// seconds) and hands it to the video import scene ("Main" "importVideo") pushed onto the picker's
// navigation controller; a picked photo goes to the crop scene ("Main" "importImage"). Every
// creation screen it opens travels in an RHNavigationController carrying the flow's klippet: the
// one the starter handed in, or a fresh local klippet on a random shipped song. A fresh klippet of
// a video import gets a Track of its own (source "os", no file), so the shipped song's Track that
// other klippets share keeps its file.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "media/RHPhotoVideoManager.h"
#include "platform/graphics/Image.h"
#include "platform/kits/ImagePickerController.h"
#include "platform/uikits/AssetsPickerController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHCropViewController.h"

namespace rh {

class Klippet;
class ProgressHUD;
class RHNavigationController;

class RHFromLibraryTapped : public RHLibraryImport,
                            public AssetsPickerControllerDelegate,
                            public ImagePickerControllerDelegate,
                            public RHCropViewControllerDelegate,
                            public std::enable_shared_from_this<RHFromLibraryTapped> {
public:
    // Shortest and longest video, in whole seconds.
    static constexpr long kMinVideoSeconds = 4;
    static constexpr long kMaxVideoSeconds = 180;
    // The picture fetch's overlay: shown after the grace time, gone at the latest after the limit,
    // and this long after a failed download.
    static constexpr double kFetchOverlayGraceTime = 3;
    static constexpr double kFetchOverlayLimit = 30;
    static constexpr double kFetchFailureDelay = 3;

    static std::shared_ptr<RHFromLibraryTapped> make() { return std::make_shared<RHFromLibraryTapped>(); }

    std::weak_ptr<ViewController> belongingViewController;
    std::shared_ptr<Klippet> klippet;

    void setBelongingViewController(std::weak_ptr<ViewController> controller) override {
        belongingViewController = std::move(controller);
    }
    void videoTapped() override;
    void photoMomentTapped() override;
    void photoSlideshowTapped() override;

    // Gives the navigation controller the coordinator's klippet when it carries none.
    void configureNavigationController(RHNavigationController& nav) const;
    // Why a library video cannot be imported ("bad video format", "video length should be 4~180s",
    // localised); nullopt when it can.
    static std::optional<std::string> checkVideo(const std::string& path);
    // The length rule alone: whole seconds (truncated) from 4 to 180; an unknown length is refused.
    static std::optional<std::string> lengthProblem(double seconds);
    // Fetches a library picture by its library URL (a cloud-only one is downloaded) under a progress
    // overlay on the top-most screen, then continues with it; a failed download shows "image fetch
    // failed" on the overlay, and without data nothing more happens.
    void imagePickerControllerDidSelectImageWithURL(const std::string& url);
    // Continues with a picked photo: a warning without one, else the crop scene.
    void continueWithImage(const ImagePtr& image);

    // The framed picture of a square photo: the photo blurred (radius 30) and scaled to H x H behind,
    // black at 0.6 over all, the photo W x W at (0, (H - W) / 2); W x H the photo-story size.
    static ImagePtr blurredImageWithImage(const ImagePtr& image);
    static ImagePtr generateInstImageWithImage(const ImagePtr& image);
    // A klippet on a song shipped with the app gets the song's file copied into the cache when it
    // is missing there (a failed copy is logged; the flow goes on).
    static void copyShippedSongIfMissing(const Klippet& klippet);
    // Makes the photo moment of `image` and opens the preview screen: pushed onto the crop
    // screen's navigation controller when `cropScreen` is set, else presented by the belonging
    // screen in a new flow. A failure warns "generate moment failed".
    void cropViewControllerDidCropToImage(ViewController* cropScreen, const ImagePtr& image);
    // The crop screen's result (the rectangle and the angle are not used).
    void cropViewControllerDidCropToImage(RHCropViewController& screen, const ImagePtr& image, Rect rect,
                                          int angle) override;

    // The picker's navigation controller while it is shown (tests).
    std::shared_ptr<RHNavigationController> pickerNavigationController() const { return pickerNav_.lock(); }

    // Pickers.
    void assetsPickerDidSelectAsset(AssetsPickerController& picker, const PickedAsset& asset) override;
    void assetsPickerDidFinishPicking(AssetsPickerController& picker, const std::vector<PickedAsset>& assets) override;
    void assetsPickerDidCancel(AssetsPickerController& picker) override;
    void imagePickerControllerDidFinishPickingMediaWithInfo(ImagePickerController& picker,
                                                            const ImagePickerMediaInfo& info) override;
    bool imagePickerControllerDidCancel(ImagePickerController& picker) override;

private:
    enum class HandOff { Video, PhotoMoment };
    // A fresh klippet when the coordinator carries none (nullptr otherwise).
    std::shared_ptr<Klippet> prepareKlippet(HandOff kind);
    void handOffVideo(const std::string& path);
    std::shared_ptr<AssetsPickerController> makeAssetsPicker(AssetsFilter filter, bool multiple);
    void presentInNavigation(const std::shared_ptr<ViewController>& root);

    std::weak_ptr<RHNavigationController> pickerNav_;
    // The screens of photo moments being made, kept here on the main thread: the maker's blocks run
    // and end on its own thread and hold only their number, so no screen or overlay is let go there.
    struct PendingMoment {
        std::shared_ptr<ViewController> preview;
        std::shared_ptr<ProgressHUD> hud;
    };
    std::map<uint64_t, PendingMoment> pendingMoments_;
    uint64_t nextMoment_ = 0;
};

// Appends the slideshow photos of a multi pick to `photos`, in pick order: each asset's picture
// (RHPhotoVideoManager::photoImageFromALAsset), or its thumbnail when that gives none. An asset
// that gives neither (an unreadable file, a picture kept only in the cloud) is left out, so the
// render never gets an empty picture, and the user is told "image cannot be read" once. Answers
// how many photos were appended.
size_t appendPickedPhotos(const std::vector<PickedAsset>& assets, std::vector<RHPhoto>& photos);

}  // namespace rh
