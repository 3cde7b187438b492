// Player items and their video output: what a Player plays.
//
// A PlayerItem wraps any asset (a file, a composition). It loads the asset's tracks and duration
// on the global queue once made: `status` turns ReadyToPlay, or Failed with the error (a missing
// or damaged file), and status observers hear it on the main queue. An item that already has an
// output turns ready once the picture at its play head is decoded (so a player told to play at once
// shows its first frame on time; a picture that cannot be decoded fails it). Once ready, `duration` is the
// asset's and `loadedTimeRanges` is the whole item. The item keeps its audio mix, its pitch
// algorithm, its video composition and its outputs; when it plays to its end (forwards) or to its
// start (backwards) its player posts kPlayerItemDidPlayToEndTimeNotification on the default
// notification centre with the item as object (Value::reference).
//
// PlayerItemVideoOutput pulls '420f' frames: the item's first video track (or, with a video
// composition, the composed frames at its frame duration, rendered by the same VideoCompositor as
// export sessions) decodes on a thread of its own (PlayerFrameCache.h) into pooled buffers that
// are handed on without copies. Setting another video composition decodes again. A display
// link asks `itemTimeForHostTime` for the coming refresh, then `hasNewPixelBufferForItemTime` and
// `copyPixelBufferForItemTime`. On a virtual clock the calls wait for the decode work they need,
// so tests see the same frames on every run; on the real clock a frame that is not decoded in time
// is skipped and counted (`lateFrames`). `requestNotificationOfMediaDataChangeWithAdvanceInterval`
// makes the output tell its delegate, on the delegate's queue, when frames start changing again
// (the player starts moving, seeks, or gets the item).
//
// The sound goes to PlayerAudioOutput.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/base/Result.h"
#include "platform/dispatch/Executor.h"
#include "platform/media/Asset.h"
#include "platform/media/AudioMix.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"
#include "platform/media/PlayerFrameCache.h"

namespace rh {

class Player;
class PlayerItem;
class PlayerItemVideoOutput;
struct VideoComposition;

inline constexpr const char* kPlayerItemDidPlayToEndTimeNotification = "PlayerItemDidPlayToEndTimeNotification";

enum class PlayerItemStatus { Unknown = 0, ReadyToPlay = 1, Failed = 2 };
enum class AudioTimePitchAlgorithm { LowQualityZeroLatency, TimeDomain, Spectral, Varispeed };

class PlayerItemOutputPullDelegate {
public:
    virtual ~PlayerItemOutputPullDelegate() = default;
    virtual void outputMediaDataWillChange(PlayerItemVideoOutput& output) = 0;
};

class PlayerItemVideoOutput : public std::enable_shared_from_this<PlayerItemVideoOutput> {
public:
    // Attributes: a dictionary with kPixelFormatKey; only '420f' (NV12 full range) is offered, and
    // a missing format means '420f'. Other formats are refused (InvalidSettings).
    static Result<std::shared_ptr<PlayerItemVideoOutput>> make(const Value& pixelBufferAttributes = {});

    // The delegate is held weakly and called on `queue` (the main queue when null).
    void setDelegate(std::weak_ptr<PlayerItemOutputPullDelegate> delegate, Executor* queue = nullptr);
    void setSuppressesPlayerRendering(bool suppress);
    bool suppressesPlayerRendering() const;

    // The item's time shown at a host time of the main loop's clock (invalid without an item).
    MediaTime itemTimeForHostTime(double hostTime) const;
    // True when the frame on screen at `itemTime` is not the last one copied.
    bool hasNewPixelBufferForItemTime(const MediaTime& itemTime);
    // The frame on screen at `itemTime` (null when none is decoded in time); `displayTime` gets its pts.
    PixelBufferRef copyPixelBufferForItemTime(const MediaTime& itemTime, MediaTime* displayTime = nullptr);
    void requestNotificationOfMediaDataChangeWithAdvanceInterval(double interval);

    uint64_t lateFrames() const;

private:
    friend class PlayerItem;
    PlayerItemVideoOutput() = default;
    void attach(const std::shared_ptr<PlayerItem>& item);
    void detach();
    void mediaDataWillChange();
    PlayerFrame frameFor(const MediaTime& t);

    mutable std::mutex mu_;
    std::weak_ptr<PlayerItem> item_;
    std::weak_ptr<PlayerItemOutputPullDelegate> delegate_;
    Executor* queue_ = nullptr;
    bool suppress_ = false;
    bool notifyPending_ = false;
    MediaTime lastCopied_ = MediaTime::invalid();
    uint64_t late_ = 0;
};

class PlayerItem : public std::enable_shared_from_this<PlayerItem> {
public:
    static std::shared_ptr<PlayerItem> make(AssetRef asset);
    ~PlayerItem();
    PlayerItem(const PlayerItem&) = delete;
    PlayerItem& operator=(const PlayerItem&) = delete;

    const AssetRef& asset() const { return asset_; }
    PlayerItemStatus status() const;
    std::optional<Error> error() const;
    // Indefinite until ready.
    MediaTime duration() const;
    std::vector<MediaTimeRange> loadedTimeRanges() const;
    // The play head of the item's player (zero before it plays).
    MediaTime currentTime() const;

    using StatusObserver = std::function<void(PlayerItemStatus)>;
    // Called on the main queue at each change (and once at once when already decided).
    uint64_t addStatusObserver(StatusObserver observer);
    void removeStatusObserver(uint64_t token);

    void setAudioMix(std::optional<AudioMix> mix);
    std::optional<AudioMix> audioMix() const;
    uint64_t audioMixVersion() const;  // grows with every setAudioMix
    void setAudioTimePitchAlgorithm(AudioTimePitchAlgorithm algorithm);
    AudioTimePitchAlgorithm audioTimePitchAlgorithm() const;
    void setVideoComposition(std::shared_ptr<const VideoComposition> composition);
    std::shared_ptr<const VideoComposition> videoComposition() const;

    void addOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
    void removeOutput(const std::shared_ptr<PlayerItemVideoOutput>& output);
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs() const;

    // Decode statistics of the video track (zero before decoding starts); for tests and benches.
    struct DecodeStats {
        int64_t cachedBytes = 0, peakBytes = 0;
        uint64_t decodedFrames = 0, seeks = 0;
        // Paused with the frame at the play head and every waited frame decoded, the decode
        // thread rests (it reads nothing ahead until the player moves or a frame is asked for).
        bool resting = false;
    };
    DecodeStats decodeStats() const;
    // The cache's byte budget (before the first output is added).
    void setFrameCacheBudget(int64_t bytes);

    // The app's end: every item alive stops decoding, its decode thread stopped and joined before
    // this returns (a caller waiting for a frame gets none), and decodes nothing from then on; its
    // player shows no more frames. Items made afterwards decode as usual. Any thread but a decode
    // thread.
    static void stopAllDecoding();
    // The decode threads of every item that have not ended yet.
    static int decodeThreadsRunning() { return PlayerFrameCache::threadsRunning(); }

private:
    friend class Player;
    friend class PlayerItemVideoOutput;
    explicit PlayerItem(AssetRef asset) : asset_(std::move(asset)) {}
    void startLoading();
    void finishLoading(std::optional<Error> error);
    void fail(const Error& error);
    void notifyStatus();
    void ensureFrameCacheLocked();
    // From the player.
    void setPlayhead(const PlayheadModel& model, bool dataChanges);
    PlayheadModel playhead() const;
    PlayerFrame frameAt(const MediaTime& t, bool wait);

    AssetRef asset_;
    mutable std::mutex mu_;
    PlayerItemStatus status_ = PlayerItemStatus::Unknown;
    std::optional<Error> error_;
    MediaTime duration_ = MediaTime::indefinite();
    std::optional<AssetTrack> videoTrack_;
    std::optional<AudioMix> audioMix_;
    uint64_t audioMixVersion_ = 0;
    AudioTimePitchAlgorithm pitch_ = AudioTimePitchAlgorithm::LowQualityZeroLatency;
    std::shared_ptr<const VideoComposition> videoComposition_;
    std::vector<std::shared_ptr<PlayerItemVideoOutput>> outputs_;
    std::vector<std::pair<uint64_t, StatusObserver>> statusObservers_;
    uint64_t nextToken_ = 1;
    PlayheadModel playhead_;
    int64_t budget_ = PlayerFrameCache::kDefaultByteBudget;
    bool stopped_ = false;  // stopAllDecoding: no decode thread starts again
    std::shared_ptr<PlayerFrameCache> cache_;
};

}  // namespace rh
