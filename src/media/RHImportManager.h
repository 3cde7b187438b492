// RHImportManager: turns a library video into the clip the preview screen works on. It cuts the
// chosen window, turns the picture by the chosen quarter turn, re-times the picture by the import
// speed and frames it into the klippet size: the fill composition (covering the frame, the overflow
// cut) for a picture that ends up upright, the whole-frame composition (fitted over its own blurred,
// darkened still) for one that ends up landscape or square.
//
// Export-session shape: inputs as fields, `exportAsynchronouslyWithCompletionHandler`, `status`
// (0 none, 2 writing, 3 completed, 4 failed, 5 cancelled), `progress`, `error`, `cancelExport`.
//
// Pipeline: a reader (video-composition output, audio-mix output) and a writer (video input with a
// pixel-buffer adaptor, an audio input that always exists) at movie timescale 30, pulled on a new
// serial queue "VideoEncoderInputQueue" per export. Speed 4 keeps every 8th picture, speed 2 every
// 4th; with a delegate, kept pictures are written at source time / speed (value x 100 at
// trunc(timescale x speed x 100), single precision), without one at their source time. The
// writer's session starts at start / speed and ends at the last picture written.
//
// Sound is never thinned and keeps its speed: it is written at source time - start + start / speed
// (with a delegate; at source time without one), so it starts with the picture; the file ends with
// the picture, which cuts the sound there.
//
// Ends: the handler runs exactly once (on the input queue or the writer's thread; before the export
// call returns when set-up fails). An export that handled no picture ends failed (4) with an error.
// A failed or cancelled export leaves no file. Each export starts with `lastTimeSeconds` 0.
//
// Threads: configure and start on one thread (the import screen's main thread); status, progress
// and error from any thread. The caller keeps the session alive for the whole export.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/base/Result.h"
#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/AudioMix.h"
#include "platform/media/Composition.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/VideoComposition.h"
#include "platform/media/VideoCompositionAnimationTool.h"

namespace rh {

class Player;
class SerialQueue;
class RHImportManager;

// The frame hook; its presence switches the re-timing on. What it draws into `destination` is not
// written (the source frame is).
class RHAVAssetExportSessionDelegate {
public:
    virtual ~RHAVAssetExportSessionDelegate() = default;
    virtual void exportSessionRenderFrame(RHImportManager& session, const PixelBuffer& source,
                                          const MediaTime& presentationTime, PixelBuffer& destination) = 0;
};

class RHImportManager : public std::enable_shared_from_this<RHImportManager> {
public:
    static std::shared_ptr<RHImportManager> exportSessionWithAsset(AssetRef asset);
    static std::shared_ptr<RHImportManager> initWithAsset(AssetRef asset) { return exportSessionWithAsset(std::move(asset)); }
    ~RHImportManager();

    const AssetRef& asset() const { return asset_; }

    // Inputs.
    std::optional<std::string> videoURL;
    std::weak_ptr<RHAVAssetExportSessionDelegate> delegate;
    double frameRate = 1;  // the speed factor: 0.25, 0.5, 1, 2 or 4
    MediaTimeRange timeRange = MediaTimeRange::make(MediaTime::zero(), MediaTime::positiveInfinity());
    std::optional<VideoComposition> videoComposition;  // unset: the fill or whole-frame composition
    std::optional<AudioMix> audioMix;
    FileType outputFileType = FileType::MPEG4;
    std::optional<std::string> outputURL;
    Value videoSettings;
    Value audioSettings;
    bool shouldOptimizeForNetworkUse = false;
    Value metadata;
    // Set by the rotation preview.
    Size renderSize;
    AffineTransform transform{0, 0, 0, 0, 0, 0};

    float finalDegrees() const { return finalDegrees_; }
    float lastTimeSeconds() const { return lastTimeSeconds_; }
    MediaTime lastSamplePresentationTime() const;

    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    void cancelExport();
    // Drops the run's objects, the stored error and the progress; keeps the geometry.
    void reset();
    int status() const;
    float progress() const { return progress_.load(); }
    std::optional<Error> error() const;
    // Thinning step of a speed: 8 at 4, 4 at 2, 1 at 1, 0 below 1.
    static int thinningStep(double speed);
    // Where the writer's session starts for a window start at a speed.
    static MediaTime sessionStartFor(const MediaTime& start, double speed);
    // A picture's re-timed time.
    static MediaTime retimed(const MediaTime& source, double speed);

    // Framing.
    VideoComposition buildDefaultVideoComposition();
    VideoComposition buildDefaultVideoCompositionForOriginalSize();
    // True when the export (without a composition of its own) uses the whole-frame composition.
    bool usesWholeFrame() const;
    std::shared_ptr<const VideoCompositionAnimationTool> createAnimationLayerWithImage(const ImagePtr& image,
                                                                                       Size videoLayerSize);
    // The same over a backdrop already blurred (backdropForVideo).
    std::shared_ptr<const VideoCompositionAnimationTool> animationLayerOverBackdrop(const ImagePtr& blurred,
                                                                                    Size videoLayerSize);
    static Size getAspectFitRect(Size size, Size exportSize);
    // The still at (1, 60) whatever the seconds (nil when none can be made).
    static ImagePtr thumbnailImageForVideo(const AssetRef& asset, double seconds);
    // Gaussian blur of radius 15 over the image's own extent.
    static ImagePtr blurredImageWithImage(const ImagePtr& image);
    // The whole frame's backdrop: `still` blurred (radius 15 at its own size) as it is shown
    // aspect-filling `canvas`; a still bigger than that is scaled down first, the radius with it.
    static ImagePtr blurredBackdrop(const ImagePtr& still, Size canvas);
    static constexpr double kBackdropBlurRadius = 15;
    // The whole frame's backdrop of `asset` (its still at (1, 60), as blurredBackdrop makes it): a
    // still bigger than its aspect-fill of `canvas` is decoded straight to that size (one decoder
    // thread, scaled in the conversion) and blurred with the radius scaled alike; only the part that
    // shows, and what the blur reaches from it, is kept (the picture it shows is the same).
    static ImagePtr backdropForVideo(const AssetRef& asset, Size canvas);
    static ImagePtr cropImage(const ImagePtr& image, const Rect& rect);

    // Rotation preview and the square preview.
    std::shared_ptr<Player> rotateVideoPlayer(const std::shared_ptr<Player>& player, float degrees);
    static AffineTransform rotateInPlaceWithDegrees(float degrees, float width, float height, Size* finalSize);
    static std::shared_ptr<Player> rotateInFullVideoSquarePlayer(const std::shared_ptr<Player>& player,
                                                                 const std::string& videoURL, float degrees);
    // The square preview's composition of a video whose first track is w x h.
    static VideoComposition squarePreviewComposition(const Asset& composition, int32_t trackID, Size naturalSize,
                                                     float degrees);
    // The previews' composition of a file: its first picture track and every sound track.
    static std::shared_ptr<MutableComposition> previewComposition(const std::string& videoURL);
    // Puts a preview item of `composition` shown through `vc` on `player` (if any), at 0.
    static void showPreview(const std::shared_ptr<Player>& player, const std::shared_ptr<MutableComposition>& composition,
                            const std::shared_ptr<VideoComposition>& vc);

private:
    explicit RHImportManager(AssetRef asset) : asset_(std::move(asset)) {}
    // Answers false when the input is done.
    bool encodeReadySamplesFromOutput(bool video);
    void pumpEnded(bool video);
    void finish();
    void complete();
    void endAtOnce(std::optional<Error> stored);
    Size effectiveRenderSize() const;
    // The framings' common start: the export's frame duration and size, one instruction over the
    // asset for its first video track; `renderSize` becomes the turned source size and an unset
    // `transform` the identity.
    VideoComposition baseComposition();
    // The framing's transform on that instruction's layer (when the asset has a picture).
    void setFramingTransform(VideoComposition& vc, const AffineTransform& t) const;

    AssetRef asset_;
    float finalDegrees_ = 0;
    std::atomic<float> progress_{0};
    double duration_ = 0;
    float lastTimeSeconds_ = 0;
    MediaTime lastSamplePresentationTime_ = MediaTime::invalid();
    MediaTime windowStart_ = MediaTime::zero();
    MediaTime audioShift_ = MediaTime::zero();
    bool retiming_ = false;
    bool videoDone_ = false, audioDone_ = true;
    bool finishing_ = false;
    std::atomic<bool> cancelRequested_{false};
    bool noPicture_ = false;

    mutable std::mutex mu_;
    std::optional<Error> storedError_;
    std::function<void()> completionHandler_;
    std::shared_ptr<AssetReader> reader_;
    std::shared_ptr<AssetReaderVideoCompositionOutput> videoOutput_;
    std::shared_ptr<AssetReaderAudioMixOutput> audioOutput_;
    std::shared_ptr<AssetWriter> writer_;
    std::shared_ptr<AssetWriterInput> videoInput_, audioInput_;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor_;
    std::shared_ptr<SerialQueue> inputQueue_;
};

}  // namespace rh
