// AssetReader: reads the samples of an asset's tracks in a time range through outputs. A track
// output hands out, in presentation order, decoded pictures (NV12 video or full range, BGRA, UYVY,
// or the decoder's own format without a copy) from a pool, linear PCM at a requested rate and
// layout, or - with no settings - the stored compressed samples as they are (pass-through).
//
// Thread: set up and start on one thread; each output's copyNextSampleBuffer is called from one
// thread at a time (outputs may run on different threads). status/error/cancel from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/SampleBuffer.h"

namespace rh {

class AssetReader;
class TrackSource;

enum class AssetReaderStatus { Unknown, Reading, Completed, Failed, Cancelled };

class AssetReaderOutput {
public:
    virtual ~AssetReaderOutput();
    virtual MediaType mediaType() const = 0;

    // The next sample, or null at the end (status Completed once every output ended), on failure
    // (status Failed, see error) or after cancelReading.
    SampleBufferRef copyNextSampleBuffer();

    // Kept for callers that set it; samples are never copied needlessly either way.
    void setAlwaysCopiesSampleData(bool v) { alwaysCopies_ = v; }
    bool alwaysCopiesSampleData() const { return alwaysCopies_; }
    // Allows resetForReadingTimeRanges (must be set before startReading).
    void setSupportsRandomAccess(bool v) { randomAccess_ = v; }
    bool supportsRandomAccess() const { return randomAccess_; }
    // Repositions without reopening: the output next reads these ranges, one after the other
    // (ascending, not overlapping). Only while reading, after the output returned null for its
    // current range, with random access on.
    Status resetForReadingTimeRanges(std::vector<MediaTimeRange> ranges);
    // Ends the output's ranges: it reports its end (and the reader may complete).
    void markConfigurationAsFinal();

protected:
    friend class AssetReader;
    friend class AssetReaderAudioMixOutput;  // drives track outputs of its own
    AssetReaderOutput() = default;
    virtual Status prepare(const AssetRef& asset) = 0;
    // Positions at a range's start; samples before it are never returned.
    virtual Status startRange(const MediaTimeRange& range) = 0;
    // The next sample of the current range, null at its end.
    virtual Result<SampleBufferRef> readNext() = 0;

private:
    std::weak_ptr<AssetReader> reader_;
    bool alwaysCopies_ = false;
    bool randomAccess_ = false;
    bool finalConfiguration_ = false;
    bool rangeEnded_ = false;
    std::vector<MediaTimeRange> ranges_;
    size_t rangeIndex_ = 0;
    std::mutex mu_;
};

class AssetReaderTrackOutput final : public AssetReaderOutput {
public:
    // Settings: null for pass-through; video {pixelFormat, width?, height?}; audio linear PCM
    // {formatID "lpcm", sampleRate?, channels?, bitDepth 16|32, isFloat, isNonInterleaved}.
    static Result<std::shared_ptr<AssetReaderTrackOutput>> make(const AssetTrack& track, const Value& outputSettings);
    ~AssetReaderTrackOutput() override;
    MediaType mediaType() const override { return track_.mediaType; }
    const AssetTrack& track() const { return track_; }
    const Value& outputSettings() const { return settings_; }
    // Decoder threads for this output (0: libavcodec chooses); before startReading.
    void setDecoderThreads(int n) { decoderThreads_ = n; }

protected:
    Status prepare(const AssetRef& asset) override;
    Status startRange(const MediaTimeRange& range) override;
    Result<SampleBufferRef> readNext() override;

private:
    AssetReaderTrackOutput() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
    AssetTrack track_;
    Value settings_;
    int decoderThreads_ = 0;
};

class AssetReader : public std::enable_shared_from_this<AssetReader> {
public:
    // Fails when the asset cannot be loaded.
    static Result<std::shared_ptr<AssetReader>> make(AssetRef asset);
    const AssetRef& asset() const { return asset_; }

    // Default: the whole asset. Set before startReading.
    void setTimeRange(MediaTimeRange range) { timeRange_ = range; }
    MediaTimeRange timeRange() const { return timeRange_; }

    bool canAddOutput(const std::shared_ptr<AssetReaderOutput>& output) const;
    void addOutput(std::shared_ptr<AssetReaderOutput> output);
    const std::vector<std::shared_ptr<AssetReaderOutput>>& outputs() const { return outputs_; }

    // Opens every output's decoder and positions it; false (status Failed, error set) on failure.
    bool startReading();
    void cancelReading();
    AssetReaderStatus status() const { return status_.load(); }
    std::optional<Error> error() const;

private:
    friend class AssetReaderOutput;
    explicit AssetReader(AssetRef asset) : asset_(std::move(asset)) {}
    void fail(Error e);
    void outputEnded();

    AssetRef asset_;
    MediaTimeRange timeRange_ = MediaTimeRange::all();
    std::vector<std::shared_ptr<AssetReaderOutput>> outputs_;
    std::atomic<AssetReaderStatus> status_{AssetReaderStatus::Unknown};
    std::atomic<int> endedOutputs_{0};
    mutable std::mutex mu_;
    std::optional<Error> error_;
};

// Parses a pixel format value (a four-character code as an integer or text); Unknown for "native"
// or anything else.
PixelFormat pixelFormatFromValue(const Value& v);

}  // namespace rh
