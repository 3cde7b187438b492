// RHAnimatedCoverImageExportSession: the looping cover that lists play in place of a still.
//
// Eight small frames from a 0.4 s window one second into the movie, played forwards then backwards
// (f0 .. f7, f6 .. f1) at 0.1 s a frame, written as an endlessly looping animated WebP image
// (RHAnimatedWebPEncoder) to `outputURL`, at most 480 x 480 pixels with the movie's aspect kept.
// A movie shorter than the window takes its last 0.4 s (or the whole movie); a sequence of one
// picture is written as a still WebP.
//
// The export-session convention: set the inputs, call exportAsynchronouslyWithCompletionHandler,
// then read status (0 new, 2 exporting, 3 completed, 4 failed, 5 cancelled), progress and error.
// The completion runs once per export, on the image generator's thread (callers hop to the main
// queue themselves). cancelExport before the end stops the frame requests, sets status 5 and
// progress 0 and calls the completion; after the end (3 or 4) it changes nothing. Failures: the
// generator's error; the app errors "encode failed." and "file write failed." (code 0). A failed
// or cancelled export writes nothing; the file is written atomically.
//
// Configure on one thread; status, progress, error and cancelExport from any thread.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Error.h"
#include "platform/foundation/Geometry.h"
#include "platform/media/Asset.h"
#include "platform/media/AssetImageGenerator.h"
#include "platform/media/MediaTime.h"

namespace rh {

class RHAnimatedWebPEncoder;

// One generated frame: "t" (its actual time) and "i" (the picture).
struct RHCoverFrameRecord {
    MediaTime t;
    PixelBufferRef i;
};

class RHAnimatedCoverImageExportSession : public std::enable_shared_from_this<RHAnimatedCoverImageExportSession> {
public:
    static std::shared_ptr<RHAnimatedCoverImageExportSession> exportSessionWithAsset(AssetRef asset);
    static std::shared_ptr<RHAnimatedCoverImageExportSession> initWithAsset(AssetRef asset) {
        return exportSessionWithAsset(std::move(asset));
    }
    ~RHAnimatedCoverImageExportSession();

    // The side of the largest frame.
    static double size() { return 480; }

    const AssetRef& asset() const { return asset_; }
    MediaTime suggestedStartTime() const { return suggestedStartTime_; }
    void setSuggestedStartTime(MediaTime t) { suggestedStartTime_ = t; }
    MediaTime suggestedDuration() const { return suggestedDuration_; }
    void setSuggestedDuration(MediaTime t) { suggestedDuration_ = t; }
    MediaTime sampleInterval() const { return sampleInterval_; }
    void setSampleInterval(MediaTime t) { sampleInterval_ = t; }
    Size maxExportSize() const { return maxExportSize_; }
    void setMaxExportSize(Size s) { maxExportSize_ = s; }
    const std::string& outputURL() const { return outputURL_; }
    void setOutputURL(std::string path) { outputURL_ = std::move(path); }

    // The effective window once an export has begun (invalid before).
    MediaTime startTime() const;
    MediaTime duration() const;
    // The times asked of the generator by the last export.
    std::vector<MediaTime> requestedTimes() const;

    float progress() const;
    int status() const;
    std::optional<Error> error() const;

    void exportAsynchronouslyWithCompletionHandler(std::function<void()> completion);
    // Sorts, mirrors, drops repeated times, encodes and writes; then calls the completion.
    void process(std::vector<RHCoverFrameRecord> frames);
    void cancelExport();

    static constexpr int kStatusExporting = 2;
    static constexpr int kStatusCompleted = 3;
    static constexpr int kStatusFailed = 4;
    static constexpr int kStatusCancelled = 5;

private:
    explicit RHAnimatedCoverImageExportSession(AssetRef asset) : asset_(std::move(asset)) {}
    void frameAnswered(uint64_t run, PixelBufferRef image, MediaTime actual, ImageGeneratorResult result,
                       std::optional<Error> error);
    // Ends the run with a status (and an error); the completion when it has not run yet.
    void finish(uint64_t run, int status, std::optional<Error> error);

    AssetRef asset_;
    MediaTime suggestedStartTime_ = MediaTime::make(30, 30);
    MediaTime suggestedDuration_ = MediaTime::make(40, 100);
    MediaTime sampleInterval_ = MediaTime::make(1, 20);
    Size maxExportSize_{480, 480};
    std::string outputURL_;

    mutable std::mutex mu_;
    MediaTime startTime_ = MediaTime::invalid();
    MediaTime duration_ = MediaTime::invalid();
    std::vector<MediaTime> requested_;
    float progress_ = 0;
    int status_ = 0;
    std::optional<Error> error_;
    std::function<void()> completion_;
    std::shared_ptr<AssetImageGenerator> imageGenerator_;
    std::vector<RHCoverFrameRecord> received_;
    uint64_t run_ = 0;  // which export the generator's answers belong to
};

}  // namespace rh
