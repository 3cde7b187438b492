// AssetWriter: writes QuickTime movies, MPEG-4 and M4A files through libavformat, with inputs that
// encode (libx264 for H.264, the native AAC encoder, linear PCM) or store compressed samples as
// they are (pass-through, with a format hint).
//
// Timeline rules (times are the appended samples' own, at any timescale):
// - Output time = source time - the session start. A video frame before the session start that is
//   still on screen at the start (the next frame comes after it) is shown from the start; earlier
//   ones are dropped. Audio before the start is cut off sample-exactly.
// - endSession(t) ends every track at t. The writer holds back the last appended video frame (its
//   duration is known only from the next one) and the last second of audio before encoding: the
//   held frame is dropped when it starts at or after t and otherwise lasts until t; sound from t on
//   is dropped. Frames appended before the held one are encoded already and stay (a session end
//   comes after the last frame the caller wants, as the Parts' writers do). Without endSession a
//   track ends where its last sample ends.
// - Video presentation times must increase; a frame that does not fails the writer.
// - Audio is a continuous run of samples: a buffer whose stamp repeats or goes back (the recorder
//   stamps voice buffers with the clip's current video time) is placed right after the previous
//   one; a stamp ahead of the run by more than the gap tolerance (0.1 s by default) is reached
//   with silence.
//
// Threads: set up, startWriting and startSession on one thread; each input is appended from one
// thread at a time (different inputs from different threads); encoding happens on the appending
// thread. appendAudioRealtime is safe on the audio render thread. finishWriting completes on the
// writer's own thread ("writer thread"), which also drains real-time audio. status/error from any
// thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/UniqueFunction.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/AffineTransform.h"
#include "platform/media/AudioSampleView.h"
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

struct AVPacket;

namespace rh {

class AssetWriter;

enum class FileType { QuickTimeMovie, MPEG4, M4A };
enum class AssetWriterStatus { Unknown, Writing, Completed, Failed, Cancelled };

// The H.264 level (times ten: 31 for 3.1) that a picture size and frame rate need, never below 3.1.
int h264LevelForSize(int width, int height, double frameRate, int64_t bitRate = 0);

class AssetWriterInput {
public:
    // Settings: a video or audio settings dictionary (MediaSettingsKeys.h), entries may be missing;
    // null for pass-through, which then needs the format hint of the samples to come.
    static Result<std::shared_ptr<AssetWriterInput>> make(MediaType type, Value outputSettings,
                                                          FormatDescriptionRef sourceFormatHint = nullptr);
    ~AssetWriterInput();

    MediaType mediaType() const { return type_; }
    const Value& outputSettings() const { return settings_; }

    // Before startWriting.
    void setExpectsMediaDataInRealTime(bool v);
    bool expectsMediaDataInRealTime() const { return realTime_; }
    void setTransform(AffineTransform t) { transform_ = t; }
    AffineTransform transform() const { return transform_; }
    // Timescale of the track (video default 90000, audio the sample rate).
    void setMediaTimeScale(int32_t ts) { mediaTimeScale_ = ts; }
    int32_t mediaTimeScale() const { return mediaTimeScale_; }
    void setMetadata(Value tags) { metadata_ = std::move(tags); }
    // Audio stamps further than this ahead of the written run are reached with silence.
    void setAudioGapTolerance(MediaTime t) { gapTolerance_ = t; }

    bool isReadyForMoreMediaData() const;
    // False when the sample was refused (not ready, no session) or the writer failed (see error()).
    bool appendSampleBuffer(const SampleBuffer& sample);
    // Real-time safe: copies the PCM into a preallocated ring and returns (false when the ring is
    // full or the input is not writing). Needs expectsMediaDataInRealTime on an audio input.
    bool appendAudioRealtime(const AudioSampleView& audio);
    // Samples dropped because the real-time ring was full.
    uint64_t droppedRealtimeBuffers() const;
    void markAsFinished();
    bool isFinished() const { return finished_.load(); }

    // Pull mode: runs `block` on `queue` while the input is ready, again after it returns, until
    // the input is marked finished or the writer stops writing. The queue must outlive the input.
    void requestMediaDataWhenReady(Executor& queue, std::function<void()> block);

private:
    friend class AssetWriter;
    friend class AssetWriterInputPixelBufferAdaptor;
    friend struct AssetWriterInputOps;
    AssetWriterInput() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;

    Status appendPixels(const PixelBuffer& pixels, MediaTime pts, MediaTime duration);
    bool refuse() const;
    void schedulePump();

    MediaType type_ = MediaType::Other;
    Value settings_;
    FormatDescriptionRef hint_;
    bool realTime_ = false;
    AffineTransform transform_;
    int32_t mediaTimeScale_ = 0;
    Value metadata_;
    MediaTime gapTolerance_ = MediaTime::make(1, 10);
    std::atomic<bool> finished_{false};
    std::weak_ptr<AssetWriter> writer_;
    mutable std::mutex mu_;
    Executor* pumpQueue_ = nullptr;
    std::function<void()> pumpBlock_;
};

// Appends pixel buffers with a time to a video input; frames of any size and format are scaled to
// the input's width and height. The pool makes buffers of the source attributes (or, without
// them, NV12 video range at the output size).
class AssetWriterInputPixelBufferAdaptor {
public:
    // Attributes: {pixelFormat, width, height} or null.
    static Result<std::shared_ptr<AssetWriterInputPixelBufferAdaptor>> make(std::shared_ptr<AssetWriterInput> input,
                                                                          Value sourceAttributes = Value());
    const std::shared_ptr<AssetWriterInput>& assetWriterInput() const { return input_; }
    // Null for an input without a size until it is known.
    std::shared_ptr<PixelBufferPool> pixelBufferPool() const { return pool_; }
    bool appendPixelBuffer(const PixelBuffer& pixels, MediaTime presentationTime);

private:
    AssetWriterInputPixelBufferAdaptor() = default;
    std::shared_ptr<AssetWriterInput> input_;
    std::shared_ptr<PixelBufferPool> pool_;
};

class AssetWriter : public std::enable_shared_from_this<AssetWriter> {
public:
    // Fails for an empty path or an existing file.
    static Result<std::shared_ptr<AssetWriter>> make(std::string path, FileType type);
    ~AssetWriter();  // an unfinished file is cancelled (removed)

    const std::string& path() const { return path_; }
    FileType fileType() const { return type_; }

    // Before startWriting.
    void setShouldOptimizeForNetworkUse(bool v) { optimizeForNetwork_ = v; }
    void setMetadata(Value tags) { metadata_ = std::move(tags); }  // dictionary of strings
    void setMovieTimeScale(int32_t ts) { movieTimeScale_ = ts; }
    int32_t movieTimeScale() const { return movieTimeScale_; }

    bool canAddInput(const std::shared_ptr<AssetWriterInput>& input) const;
    void addInput(std::shared_ptr<AssetWriterInput> input);
    const std::vector<std::shared_ptr<AssetWriterInput>>& inputs() const { return inputs_; }

    // Opens the file and the encoders and writes the header; false (status Failed) on failure.
    bool startWriting();
    void startSessionAtSourceTime(MediaTime t);
    void endSessionAtSourceTime(MediaTime t);
    // Flushes every input, closes the file and the encoders, then calls the completion on the
    // writer thread.
    void finishWriting(UniqueFunction<void()> completion);
    // Stops at once, closes the encoders and removes the file; status Cancelled.
    void cancelWriting();

    AssetWriterStatus status() const { return status_.load(); }
    std::optional<Error> error() const;

private:
    friend class AssetWriterInput;
    friend struct AssetWriterInputOps;
    AssetWriter() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;

    void fail(Error e);
    Status writePacket(AVPacket* packet);  // under the mux lock
    void post(UniqueFunction<void()> task, double delaySeconds = 0);
    MediaTime sessionStart() const;
    std::optional<MediaTime> sessionEnd() const;
    bool sessionStarted() const { return sessionStarted_.load(); }
    void drainRealtime();
    // Closes every input's encoder (its threads and buffers) once writing has ended, so that none
    // outlives the completion or the cancel: the writer itself may be released much later, or on
    // its own thread.
    void closeEncoders();

    std::string path_;
    FileType type_ = FileType::MPEG4;
    bool optimizeForNetwork_ = false;
    Value metadata_;
    int32_t movieTimeScale_ = 0;
    std::vector<std::shared_ptr<AssetWriterInput>> inputs_;
    std::atomic<AssetWriterStatus> status_{AssetWriterStatus::Unknown};
    std::atomic<bool> sessionStarted_{false};
    std::atomic<bool> finishing_{false};
    mutable std::mutex mu_;  // session times, error
    std::optional<Error> error_;
    MediaTime sessionStart_ = MediaTime::invalid();
    std::optional<MediaTime> sessionEnd_;
};

}  // namespace rh
