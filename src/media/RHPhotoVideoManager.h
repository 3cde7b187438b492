// RHPhotoVideoManager: klippet videos made of still pictures, laid as layers over a stretch of the
// bundle's black movie and rendered by a HighestQuality export.
//
// - Photo moment (`generatePhotoVideo`): one picture stretched over the photo-story size for 10 s
//   (frames of 1/15 s) into "photoStory.mp4" in the private data folder. Success or failure with
//   the output path on the export's queue; a cancelled export calls neither.
// - Slideshow (`exportAsynchronouslyWithCompletionHandler`): the photos one after the other over
//   15 s at the klippet size (frames of 1/30 s) into "slideShow.mp4": the first photo blurred
//   (radius 30) under 60 % black as the backdrop, each photo aspect-filled into the centred W x W
//   square, fading out over f from t x i + t - f / 2 (t = 15 / n, f = min(t / 3, 0.3), 0.001 above
//   ten photos). The handler goes to the export, which calls it once on its queue.
//
// `RHPhoto` is the slideshow editor's record of a picked picture.
//
// Threads: call on the main thread; handlers come on the export's queue.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Geometry.h"
#include "platform/graphics/Image.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/Composition.h"
#include "platform/media/VideoComposition.h"

namespace rh {

struct RHPhoto {
    ImagePtr image;
    std::optional<PhotoLibraryAsset> asset;
    float scale = 1.0f;
    float rotate = 0;
    Point position;
    bool fullSize = false;
};

class RHPhotoVideoManager {
public:
    using PathBlock = std::function<void(const std::string& path)>;

    static constexpr const char* kPhotoStoryFileName = "photoStory.mp4";
    static constexpr const char* kSlideShowFileName = "slideShow.mp4";

    std::vector<ImagePtr> photos;
    std::optional<std::string> outputURL;
    std::shared_ptr<AssetExportSession> assetExport;

    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    // The export's status (0 before any export).
    int status() const;
    VideoComposition buildDefaultCompositionFor(const Asset& composition) const;

    // A library picture upright, limited to 960 above 520 MiB of memory, else to 540.
    static ImagePtr photoImageFromALAsset(const PhotoLibraryAsset& asset);
    static void generatePhotoVideo(const ImagePtr& image, PathBlock success, PathBlock fail);

    // A composition of the bundle's black movie from 0 for `length` (its track's transform
    // copied); empty when the movie is missing or shorter.
    static std::shared_ptr<MutableComposition> blackComposition(const MediaTime& length);
};

}  // namespace rh
