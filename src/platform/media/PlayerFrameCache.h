// Internal to the player layer: the decode thread of one video track of a player item and the cache
// of decoded frames around the play head.
//
// The track is cut into chunks at its key frames (a file's packet index; a composition's segment
// starts and its files' key frames; one second apart when neither is known). The thread decodes
// whole chunks through one TrackSource (repositioned, never reopened), converting each frame once
// into a '420f' buffer of the process's frame store (one budget for every cache: memory one item
// or player lets go is reused by the next instead of fresh buffers being faulted in, and beyond
// the budget it goes back to the system): first every chunk a caller waits for (in turn), then the
// chunk under the play head, then the next one in the play direction, then the one just played,
// while the byte budgets allow (the item's and the process's; a cache held back by the process's
// asks the paused caches to drop what they read ahead; when the budgets hold the next chunk only
// without the one just played, that one goes, so the next is decoded before the play head reaches
// it), but only while the player moves: paused,
// the thread reads only as far as the frame at the play head and the frames callers wait for, then
// rests in place (its reading position and frames kept) until the play head moves or a caller asks
// for more. Chunks outside that set are dropped; a partly read chunk is left for a chunk a caller
// waits for. So a flip of direction finds the frames just shown still cached, and backwards the
// previous chunk decodes while the current one shows. Backwards, a chunk that ends at a clean key
// frame of a file (a closed group of pictures) ends without decoding that key frame: the decoder is
// drained instead. A wait is answered as soon as the frame that answers it is stored (known from
// the file's frame times), and only that frame wakes the waiter.
//
// A key-frame interval whose frames would take more than a third of the byte budget is cut into
// parts that each fit it; a part decodes from the interval's key frame (one pass per part), so
// memory stays within the budget however long the interval.
//
// With a video composition the frames are the composition's, rendered by the VideoCompositor at
// k x its frame duration (chunk bounds snapped to that grid) and converted once into '420f'.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/base/Result.h"
#include "platform/media/Asset.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace rh {

class Clock;
class VideoCompositor;
struct VideoComposition;

// Where the play head is: anchor + rate x (clock - anchorClock), clamped to [0, duration].
struct PlayheadModel {
    MediaTime anchor = MediaTime::zero();
    double anchorClock = 0;
    double rate = 0;
    bool held = false;  // held at an end
    MediaTime duration = MediaTime::zero();
    // The play head at clock time `now`, on the player's fine timescale.
    MediaTime at(double now) const;
};

inline constexpr int32_t kPlayerTimescale = 441000;  // lcm of 44.1 kHz, 600 and 1000

struct PlayerFrame {
    MediaTime pts = MediaTime::invalid();
    MediaTime duration = MediaTime::invalid();
    PixelBufferRef buffer;
    explicit operator bool() const { return buffer != nullptr; }
};

class PlayerFrameCache {
public:
    // About three key-frame intervals of 30 frames of 540x960 '420f' (their pixels: an item's budget).
    static constexpr int64_t kDefaultByteBudget = int64_t(3) * 30 * 540 * 960 * 3 / 2;
    // The process's default: the same three intervals as the frame store maps them (rows aligned,
    // whole pages) and two frames more still shown, so a playing player keeps the interval just
    // played (a flip of direction shows it at once) beside the one it reads ahead.
    static int64_t defaultProcessBudget();

    using FailureHandler = std::function<void(const Error&)>;

    // With `composition`, shows its composed frames instead of the track's.
    PlayerFrameCache(AssetRef asset, AssetTrack track, const Clock* clock,
                     FailureHandler onFailure, int64_t byteBudget = kDefaultByteBudget,
                     std::shared_ptr<const VideoComposition> composition = nullptr);
    ~PlayerFrameCache();  // stops and joins the thread

    // The decode threads of every cache that have not ended yet (counted from the cache's making to
    // the end of the thread's work, so a thread joined is never counted).
    static int threadsRunning();

    // Stops and joins the decode thread now: callers waiting in frameAt return, and the frames
    // decoded stay until the cache is destroyed. Any thread but the decode thread; once is enough.
    void stop();

    // Every cache's frames come from one store with one budget for the process (default
    // defaultProcessBudget()): buffers let go are kept for the next frames of any cache while the
    // frames out and kept stay within it, and given back to the system beyond it. A cache reads
    // ahead only while the frames out (every cache's, and those still shown) leave room for
    // another chunk; held back, it asks the paused caches to drop what they read ahead. Tests and
    // benches read it and may set its budget.
    static PixelBufferStore& frameMemory();
    // Gives the kept buffers back to the system (until frames are decoded again); a memory warning
    // (kApplicationDidReceiveMemoryWarningNotification) does too. Any thread.
    static void releaseParkedBuffers();
    static bool hasParkedBuffers();  // kept buffers
    PlayerFrameCache(const PlayerFrameCache&) = delete;
    PlayerFrameCache& operator=(const PlayerFrameCache&) = delete;

    void setPlayhead(const PlayheadModel& model);
    // The latest frame whose pts is not after t (the first frame before the track's first). With
    // `wait`, blocks until the frames that answer t are decoded (or decoding failed); without it,
    // answers an empty frame when they are not decoded yet.
    PlayerFrame frameAt(const MediaTime& t, bool wait);

    // Diagnostics for tests and the bench.
    int64_t cachedBytes() const;
    int64_t peakBytes() const;
    uint64_t decodedFrames() const;
    uint64_t seeks() const;  // repositionings of the track source
    // Paused with the frame at the play head and every waited frame decoded, the thread rests.
    bool resting() const;
    size_t chunkCount() const;

private:
    struct Chunk {
        std::vector<PlayerFrame> frames;
        int64_t bytes = 0;   // the frames' pixels, as the item's budget counts them
        int64_t mapped = 0;  // the memory the frame store maps for them, as the process's budget counts it
        bool complete = false;
    };
    void run();
    Status prepare();
    Status decodeChunk(size_t index);
    Status decodeComposedChunk(size_t index);
    // Drops the chunk when it is no longer wanted (a seek far away) or the cache stops; paused,
    // rests before the next frame of the chunk while nothing more is asked for.
    bool abandonChunk(size_t index);
    bool abandonForWaitsLocked(size_t index);
    bool pausedLocked() const;
    // Asks every other paused cache to drop the chunks it need not have (mu_ held).
    void askPausedCachesForRoom();
    bool restsLocked() const;
    // Whether the read-ahead chunk want[i] has room under the item's and the process's budgets,
    // letting go of the chunks held that are wanted less (later in `want`) when that makes room;
    // `processFull`: the process's budget holds it back even so.
    bool roomForLocked(const std::vector<size_t>& want, size_t i, bool* processFull);
    Status storeFrame(size_t index, const MediaTime& pts, const MediaTime& duration, const AVFrame* picture);
    void splitIntoParts(std::vector<MediaTime>& bounds, std::vector<MediaTime> frameTimes, int64_t frameBytes) const;
    // The chunks to keep, most wanted first; `must`: how many of them decode whatever the budget.
    std::vector<size_t> wantedLocked(size_t* must = nullptr) const;
    size_t chunkOf(const MediaTime& t) const;
    std::optional<PlayerFrame> lookupLocked(const MediaTime& t) const;
    bool isLatestFrameNotAfterLocked(const MediaTime& pts, const MediaTime& t) const;
    bool holdsEveryFrameLocked(size_t index) const;

    AssetRef asset_;
    AssetTrack track_;
    const Clock* clock_;
    FailureHandler onFailure_;
    int64_t budget_;
    std::shared_ptr<const VideoComposition> composition_;

    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool prepared_ = false;
    std::optional<Error> error_;
    PlayheadModel model_;
    int direction_ = 1;
    std::list<MediaTime> waiting_;  // the times callers wait for in frameAt, oldest first
    std::vector<MediaTime> bounds_;  // chunk starts, then the track's end
    std::vector<bool> cleanEnds_;    // per chunk: ends at a clean key frame of the file
    std::vector<MediaTime> frameTimes_;  // every frame time of a file track, when known (sorted)
    std::map<size_t, Chunk> chunks_;
    std::optional<size_t> decoding_;
    bool resting_ = false;
    bool yield_ = false;  // paused and asked for room: keeps only the chunks it must have
    int64_t bytes_ = 0;
    int64_t peak_ = 0;
    int64_t lastChunkBytes_ = 0;
    int64_t lastChunkMapped_ = 0;
    uint64_t decoded_ = 0;
    uint64_t seeks_ = 0;

    // Decode thread only.
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    std::mutex joinMu_;  // stop() from two threads joins once
    std::thread thread_;
};

}  // namespace rh
