/*
 * Renders still pictures into MP4 files by exporting a black video composition with image layers
 * drawn over it. Both exports follow one path: blackComposition supplies the length, a layer tree
 * supplies the picture, overBlack joins the two in a VideoComposition, and an export session
 * writes the file after the old one is removed. The photo moment is static and reports through its
 * two callbacks. The slideshow reads photos and keeps its session and output path in members for
 * the caller to inspect.
 */
#include "media/RHPhotoVideoManager.h"

#include <algorithm>

#include "common/AppFileManager.h"
#include "content/RHImageUtil.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "widgets/ImageHelpers.h"

namespace rh {

namespace photo_video {

std::string privateFile(const char* name) { return FileManager::joinPath(AppFileManager::privateDataPath(), name); }

// One instruction over the composition with one layer instruction on its first video track.
VideoComposition overBlack(const Asset& composition, Size size, MediaTime frameDuration,
                           const CompositionLayerRef& videoLayer, const CompositionLayerRef& parent) {
    VideoComposition vc;
    vc.renderSize = size;
    vc.frameDuration = frameDuration;
    // The movie's frames are drawn into videoLayer, and the parent's whole tree becomes the output
    // picture, so videoLayer has to sit inside parent.
    vc.animationTool = VideoCompositionAnimationTool::make(videoLayer, parent);
    VideoCompositionInstruction instruction;
    // The one instruction spans the whole composition, so no moment of the output is left without
    // one.
    instruction.timeRange = MediaTimeRange::make(MediaTime::zero(), composition.duration());
    auto videos = composition.tracksWithMediaType(MediaType::Video);
    if (!videos.empty()) instruction.layerInstructions.push_back(VideoCompositionLayerInstruction::forTrack(videos.front().trackID));
    vc.instructions.push_back(std::move(instruction));
    return vc;
}

}  // namespace photo_video

std::shared_ptr<MutableComposition> RHPhotoVideoManager::blackComposition(const MediaTime& length) {
    auto composition = MutableComposition::make();
    CompositionTrack* track = composition->addMutableTrack(MediaType::Video);
    std::optional<std::string> path = Bundle::main().pathForResource("black", "mov");
    auto black = path ? URLAsset::make(*path) : nullptr;
    // A missing resource and a movie without a video track both end as an empty list, so the
    // single check below covers them.
    auto videos = black ? black->tracksWithMediaType(MediaType::Video) : std::vector<AssetTrack>{};
    if (videos.empty()) {
        RH_LOG(Error) << "no black.mov in the bundle";
        return composition;
    }
    // A failed insertion is only logged; the composition is still returned and the export goes
    // ahead with it.
    if (!track->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), length), black, videos.front(), MediaTime::zero()).ok())
        RH_LOG(Error) << "black.mov is shorter than " << length.seconds() << " s";
    track->setPreferredTransform(videos.front().preferredTransform);
    return composition;
}

ImagePtr RHPhotoVideoManager::photoImageFromALAsset(const PhotoLibraryAsset& asset) {
    const uint32_t limit = Device::physicalMemory() > RHVideoSettingsHelper::kLargeMemoryThreshold ? 960 : 540;
    return RHImageUtil::rightOrientationImageFromALAsset(asset, limit);
}

void RHPhotoVideoManager::generatePhotoVideo(const ImagePtr& image, PathBlock success, PathBlock fail) {
    // 300/30 is 10 s, which at the 1/15 s frame duration set below makes 150 frames.
    auto composition = blackComposition(MediaTime::make(300, 30));
    const Size size = RHVideoSettingsHelper::exportedPhotoStorySize();
    const Rect whole(0, 0, size.width, size.height);
    auto picture = CompositionLayer::make();
    picture->contents = image;
    picture->frame = whole;
    picture->opacity = 1;
    auto video = CompositionLayer::make();
    video->frame = whole;
    auto parent = CompositionLayer::make();
    parent->frame = whole;
    parent->addSublayer(video);
    // Later sublayers lie on top, so the picture covers the black video.
    parent->addSublayer(picture);
    const std::string output = photo_video::privateFile(kPhotoStoryFileName);
    auto made = AssetExportSession::make(composition, kExportPresetHighestQuality);
    if (!made.ok()) {
        // Without a session the failure is reported at once on the calling thread, not on the
        // export's queue.
        if (fail) fail(output);
        return;
    }
    std::shared_ptr<AssetExportSession> session = *made;
    session->setVideoComposition(photo_video::overBlack(*composition, size, MediaTime::make(1, 15), video, parent));
    (void)FileManager::removeItem(output);
    session->setOutputURL(output);
    session->setOutputFileType(FileType::MPEG4);
    session->setShouldOptimizeForNetworkUse(false);
    // The session is a local variable here, so the callback's capture is what this class relies on
    // to keep it alive and to read its status.
    session->exportAsynchronously([session, output, success, fail] {
        switch (session->status()) {
            case AssetExportSessionStatus::Completed:
                if (success) success(output);
                break;
            case AssetExportSessionStatus::Failed:
                RH_LOG(Error) << "photo moment failed: "
                              << (session->error() ? session->error()->debugDescription() : std::string("(no error)"));
                if (fail) fail(output);
                break;
            default:
                break;
        }
    });
}

// Builds the slideshow's layers from bottom to top: black video, blurred backdrop, dimming, then
// the photos. With no photos the backdrop has no contents and only the first three layers are
// made.
VideoComposition RHPhotoVideoManager::buildDefaultCompositionFor(const Asset& composition) const {
    const Size size = RHVideoSettingsHelper::exportedVideoSize();
    const double W = size.width, H = size.height;
    const Rect whole(0, 0, W, H);
    auto parent = CompositionLayer::make();
    auto video = CompositionLayer::make();
    parent->frame = video->frame = whole;
    parent->addSublayer(video);
    auto backdrop = CompositionLayer::make();
    backdrop->frame = whole;
    backdrop->contents = photos.empty() ? nullptr : RHImageUtil::blurredImageWithImage(photos.front());
    backdrop->contentsGravity = LayerContentsGravity::ResizeAspectFill;
    parent->addSublayer(backdrop);
    auto dimming = CompositionLayer::make();
    dimming->frame = whole;
    dimming->contents = imageWithColor(Color::rgba(0, 0, 0, 0.6), size);
    parent->addSublayer(dimming);
    const size_t n = photos.size();
    if (n >= 1) {
        // The photos share 15 s equally, a figure that has to match the 450/30 length used by the
        // export. Five photos get t = 3 s each.
        const float t = 15.0f / float(n);
        // Up to ten photos t is at least 1.5 s, so t / 3 is at least 0.5 and the fade comes out as
        // 0.3 s. Above ten it is close to a hard cut.
        const float f = n > 10 ? 0.001f : std::min(t / 3.0f, 0.3f);
        // Added last to first, so photo 0 ends up on top and each fade uncovers the next photo.
        // Testing before the decrement keeps the unsigned index from wrapping below zero.
        for (size_t k = n; k-- > 0;) {
            auto layer = CompositionLayer::make();
            layer->contents = photos[k];
            layer->contentsGravity = LayerContentsGravity::ResizeAspectFill;
            // Centres a square as wide as the frame: a W of 540 and an H of 960 would put its top
            // at 210.
            layer->frame = Rect(0, (H - W) / 2, W, W);
            // Aspect fill makes a picture that is not square spill over the frame; this clips it
            // to the square.
            layer->masksToBounds = true;
            // The fade is centred on the end of the photo's turn. With five photos, photo 0 goes
            // from opaque to clear between 2.85 s and 3.15 s, around t = 3 s.
            layer->addOpacityAnimation({1, 0, double(t * float(k) + t - f / 2), double(f)});
            parent->addSublayer(layer);
        }
    }
    return photo_video::overBlack(composition, size, MediaTime::make(1, 30), video, parent);
}

// The handler carries no result and runs whatever the outcome, so the caller has to read status()
// to tell success from failure.
void RHPhotoVideoManager::exportAsynchronouslyWithCompletionHandler(std::function<void()> handler) {
    auto composition = blackComposition(MediaTime::make(450, 30));
    auto made = AssetExportSession::make(composition, kExportPresetHighestQuality);
    if (!made.ok()) {
        RH_LOG(Error) << "slideshow: " << made.error().debugDescription();
        if (handler) handler();
        return;
    }
    // The member keeps the session alive during the export and lets status() follow it, so the
    // callback needs to capture only the handler.
    assetExport = *made;
    assetExport->setVideoComposition(buildDefaultCompositionFor(*composition));
    const std::string output = photo_video::privateFile(kSlideShowFileName);
    (void)FileManager::removeItem(output);
    // Set before the export starts, so a value here does not mean that the file is finished.
    outputURL = output;
    assetExport->setOutputURL(output);
    assetExport->setOutputFileType(FileType::MPEG4);
    assetExport->setShouldOptimizeForNetworkUse(false);
    assetExport->exportAsynchronously([handler = std::move(handler)] {
        if (handler) handler();
    });
}

int RHPhotoVideoManager::status() const { return assetExport ? int(assetExport->status()) : 0; }

}  // namespace rh
