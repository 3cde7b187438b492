// RHReverseVideoManager: writes a video backwards. The source is decoded in windows of one second
// from its end towards its start (at 1/F, F the key-frame interval of the output settings); each
// window's frames are written last to first, so the source's last frame lands at time 0 and its
// first frame last. At most one window of decoded frames is held. The output holds video only.
//
// It has the shape of an export session: inputs as setters, `exportAsynchronouslyWithCompletionHandler`,
// `status` (0 not started, 2 writing, 3 completed, 4 failed, 5 cancelled), `progress`, `error`,
// `cancelExport`. A session serves one run; a second start is refused (the running one goes on).
//
// Threads: set up and start on one thread (the renderers' "SPLIT_QUEUE"); windows are read and
// frames written on the run's serial queue "VideoEncoderInputQueue"; the handler runs once, there or
// on the writer's thread, or before the start returns when the run cannot start. status, progress
// and error from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/VideoComposition.h"

namespace rh {

class SerialQueue;

class RHReverseVideoManager : public std::enable_shared_from_this<RHReverseVideoManager> {
public:
    static std::shared_ptr<RHReverseVideoManager> exportSessionWithAsset(AssetRef asset);
    ~RHReverseVideoManager();

    const AssetRef& asset() const { return asset_; }
    void setVideoSettings(Value s) { videoSettings_ = std::move(s); }
    const Value& videoSettings() const { return videoSettings_; }
    // Accepted for the export-session shape: no audio track is written.
    void setAudioSettings(Value s) { audioSettings_ = std::move(s); }
    const Value& audioSettings() const { return audioSettings_; }
    void setOutputFileType(FileType t) { fileType_ = t; }
    FileType outputFileType() const { return fileType_; }
    void setOutputURL(std::string path) { outputURL_ = std::move(path); }
    const std::string& outputURL() const { return outputURL_; }
    void setShouldOptimizeForNetworkUse(bool v) { optimizeForNetwork_ = v; }
    void setMetadata(Value tags) { metadata_ = std::move(tags); }
    // Used to decode every window instead of the default composition of the window.
    void setVideoComposition(std::optional<VideoComposition> vc) { videoComposition_ = std::move(vc); }
    // Its start is where the writer's session starts; its duration (when finite) is what progress
    // is measured against. Default: from zero, positive infinity.
    void setTimeRange(MediaTimeRange r) { timeRange_ = r; }
    const MediaTimeRange& timeRange() const { return timeRange_; }

    // Returns at once; the handler runs exactly once when the run ends. A second start on the
    // session answers an error and leaves the handler uncalled (the first run is untouched).
    Status exportAsynchronouslyWithCompletionHandler(std::function<void()> handler);
    void cancelExport();

    // 0 not started, 2 writing, 3 completed, 4 failed, 5 cancelled.
    int status() const;
    float progress() const { return progress_.load(); }
    std::optional<Error> error() const;
    // Decoding frame rate of the default composition (after a window was read).
    float assetFrameRate() const { return assetFrameRate_.load(); }

    // The default composition of a window: frames at 1 / F, the track's upright natural size.
    VideoComposition buildDefaultVideoCompositionWithTimeRange(const MediaTimeRange& range);

private:
    explicit RHReverseVideoManager(AssetRef asset) : asset_(std::move(asset)) {}
    void initialAReaderWithRange(const MediaTimeRange& range);
    // True: stop asking for data.
    bool encodeReadySamplesToInput();
    void releaseBufferArray() { bufferArray_.clear(); }
    void failRun(Error e);
    void finish();
    void complete();
    void reset();
    std::shared_ptr<AssetWriter> currentWriter() const;

    AssetRef asset_;
    Value videoSettings_;
    Value audioSettings_;
    FileType fileType_ = FileType::MPEG4;
    std::string outputURL_;
    bool optimizeForNetwork_ = false;
    Value metadata_ = Value::dictionary();
    std::optional<VideoComposition> videoComposition_;
    MediaTimeRange timeRange_ = MediaTimeRange::all();

    // The run. The queue outlives the writer (the input's pull mode posts onto it).
    std::shared_ptr<SerialQueue> inputQueue_;
    std::vector<std::shared_ptr<SerialQueue>> spentQueues_;
    mutable std::mutex mu_;  // writer, reader, stored error, handler, final status
    std::recursive_mutex finishMu_;
    std::shared_ptr<AssetWriter> writer_;
    std::shared_ptr<AssetWriterInput> videoInput_;
    std::shared_ptr<AssetWriterInputPixelBufferAdaptor> adaptor_;
    std::shared_ptr<AssetReader> reader_;
    std::shared_ptr<AssetReaderVideoCompositionOutput> videoOutput_;
    std::optional<Error> storedError_;
    std::function<void()> completionHandler_;
    std::atomic<int> endStatus_{-1};  // the status kept once the run's objects are dropped
    std::atomic<bool> started_{false};
    std::atomic<bool> runFailed_{false};

    // Working state, on the input queue only.
    double duration_ = 0;
    MediaTime nowTime_ = MediaTime::zero();
    bool needIntialReader_ = true;
    MediaTime lastOutputTime_ = MediaTime::zero();
    float startReverseSecondsTime_ = 0;
    std::atomic<float> assetFrameRate_{0};
    std::vector<SampleBufferRef> bufferArray_;
    std::atomic<float> progress_{0};
};

}  // namespace rh
