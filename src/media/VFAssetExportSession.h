// VFAssetExportSession: writes an asset into a new movie through a reader and a writer, passing every
// frame through a colour filter group and mixing the first two sound tracks (voice and song) with
// volumes from one balance value m: voice 2m up to m = 0.5, then 1; song 1 up to 0.5, then 2(1 - m).
// With fewer than two sound tracks, or m = 0, the last sound track is copied at full level.
//
// A run ends in the completion handler: `error` unset is success. The handler runs once, on the
// main queue, or at once on the starting thread when the run fails before reading starts. A
// `cancelExport` during a run ends it too (handler on the main queue with a cancellation error,
// no file left). The reading loops and the final step run on the session's serial queue.
//
// Filters are drawn on the CPU by the filter layer's context (colour management off), whatever
// `useGPUForRenderingFilters` says.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Queues.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/Filter.h"
#include "platform/media/VideoComposition.h"

namespace rh {

inline constexpr std::string_view kVFAssetExportSessionErrorDomain = "VFAssetExportSession";

// The aspect-fill crop of the asset's first video track to `renderSize` (single precision, the
// track's own transform not applied): frames of 1/30 s, one instruction over the asset.
VideoComposition aspectFillCropComposition(const Asset& asset, Size renderSize);

class VFAssetExportSession : public std::enable_shared_from_this<VFAssetExportSession> {
public:
    static std::shared_ptr<VFAssetExportSession> make();
    static std::shared_ptr<VFAssetExportSession> initWithAsset(AssetRef asset);
    ~VFAssetExportSession();

    void setInputAsset(AssetRef a) { inputAsset_ = std::move(a); }
    const AssetRef& inputAsset() const { return inputAsset_; }
    void setOutputUrl(std::string path) { outputUrl_ = std::move(path); }
    const std::string& outputUrl() const { return outputUrl_; }
    void setOutputFileType(FileType t) { outputFileType_ = t; }
    FileType outputFileType() const { return outputFileType_; }
    void setVideoSettings(Value s) { videoSettings_ = std::move(s); }
    const Value& videoSettings() const { return videoSettings_; }
    void setAudioSettings(Value s) { audioSettings_ = std::move(s); }
    const Value& audioSettings() const { return audioSettings_; }
    // "HighestQuality", "MediumQuality" or "LowQuality": fills the settings left unset.
    void setSessionPreset(std::string p) { sessionPreset_ = std::move(p); }
    const std::string& sessionPreset() const { return sessionPreset_; }
    void setKeepVideoSize(bool v) { keepVideoSize_ = v; }
    void setFilterGroup(FilterGroupRef g) { filterGroup_ = std::move(g); }
    const FilterGroupRef& filterGroup() const { return filterGroup_; }
    void setAudioMixRate(double m) { audioMixRate_ = m; }
    double audioMixRate() const { return audioMixRate_; }
    void setVideoComposition(std::optional<VideoComposition> vc) { videoComposition_ = std::move(vc); }
    const std::optional<VideoComposition>& videoComposition() const { return videoComposition_; }
    void setPhotoStory(bool v) { photoStory_ = v; }
    void setUseGPUForRenderingFilters(bool v) { useGPUForRenderingFilters_ = v; }
    void setKeepVideoTransform(bool v) { keepVideoTransform_ = v; }
    void setVideoTransform(AffineTransform t) { videoTransform_ = t; }
    // Minimum spacing of written frames; invalid: none.
    void setMaxVideoFrameDuration(MediaTime t) { maxVideoFrameDuration_ = t; }
    void setIgnoreAudio(bool v) { ignoreAudio_ = v; }
    void setIgnoreVideo(bool v) { ignoreVideo_ = v; }

    float exportProgress() const { return exportProgress_.load(); }
    std::optional<Error> error() const;
    // The writer's inputs of the current run (null before it and after cancelExport).
    std::shared_ptr<AssetWriterInput> videoInput() const;
    std::shared_ptr<AssetWriterInput> audioInput() const;

    void exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    // Queued onto the session's queue: stops reading and writing, deletes the file of a failed or
    // cancelled writer (a finished file stays), clears `error` and the run. A second call does nothing.
    void cancelExport();

    // Runs on the starting thread in the window before the run is published (false) and right after
    // it (true), where a cancel may already be on the queue.
    void setRunWindowHookForTesting(std::function<void(bool published)> hook) { runWindowHookForTesting_ = std::move(hook); }
    // Returns once every task queued so far on the session's queue has run.
    void waitForQueueForTesting();

    VideoComposition buildDefaultVideoComposition() const;
    // The session's error: domain "VFAssetExportSession", code 200.
    static Error createError(std::string_view text);

private:
    VFAssetExportSession();
    struct Loop;
    bool needsCIContext() const;
    Status setupSettings(const AssetTrack* videoTrack);
    void beginReadWriteOnInput(Loop& loop, Executor& queue);
    void pumpLoop(Loop& loop);
    void processSampleBuffer(const SampleBufferRef& sample);
    void markInputComplete(Loop& loop, std::optional<Error> e);
    void endAllLoops(std::optional<Error> e);
    void allLoopsEnded();
    void callCompletionHandler();
    void setError(std::optional<Error> e);

    AssetRef inputAsset_;
    std::string outputUrl_;
    FileType outputFileType_ = FileType::MPEG4;
    Value videoSettings_;
    Value audioSettings_;
    std::string sessionPreset_;
    bool keepVideoSize_ = false;
    FilterGroupRef filterGroup_;
    double audioMixRate_ = 0;
    std::optional<VideoComposition> videoComposition_;
    bool photoStory_ = false;
    bool useGPUForRenderingFilters_ = true;
    bool keepVideoTransform_ = true;
    AffineTransform videoTransform_;
    MediaTime maxVideoFrameDuration_ = MediaTime::invalid();
    bool ignoreAudio_ = false;
    bool ignoreVideo_ = false;

    std::atomic<float> exportProgress_{0};
    mutable std::mutex mu_;  // error, the run's objects, queue
    std::optional<Error> error_;
    std::shared_ptr<SerialQueue> dispatchQueue_;
    std::vector<std::shared_ptr<SerialQueue>> spentQueues_;  // kept while a notification may name them
    DispatchGroup dispatchGroup_;

    // The run.
    std::function<void()> handler_;
    std::shared_ptr<AssetWriter> writer_;
    std::shared_ptr<AssetReader> reader_;
    std::shared_ptr<AssetReaderOutput> audioOutput_;
    std::shared_ptr<AssetReaderOutput> videoOutput_;
    std::shared_ptr<AssetWriterInput> videoInput_;
    std::shared_ptr<AssetWriterInput> audioInput_;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor_;
    std::vector<std::unique_ptr<Loop>> loops_;
    bool drawFilters_ = false;
    std::function<void(bool)> runWindowHookForTesting_;
    double assetSeconds_ = 0;
    MediaTime nextAllowedFrameTime_ = MediaTime::zero();
    std::atomic<bool> cancelled_{false};
};

}  // namespace rh
