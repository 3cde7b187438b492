// Player: plays one PlayerItem on the main run loop's clock (real, or virtual in tests).
//
// The play head is anchor + rate x elapsed clock time, kept exact on a fine timescale. Rates: 0.25
// to 4 forwards, -1 to -2 backwards (other values clamp into those ranges); 0 pauses. At the
// item's end playing forwards, or its start playing backwards, `actionAtItemEnd` applies (Pause
// sets the rate to 0; None keeps the rate and holds the play head at the end until a seek or a rate
// towards the other end) and then the item-end notification is posted, so its observers may seek
// and play again. When a periodic observer's tick and
// the end fall on one instant, the observers run first and the end is posted only when the play
// head is still there, moving towards it.
//
// Seeks land exactly on the time asked (clamped to the item): the frame shown is the latest whose
// pts is not after it, whatever the tolerances. Periodic time observers run on their queue each
// time the play head has moved by their interval, after every seek and rate change, and never while
// the play head is held at an end or paused; reaching an end reports the end time to every observer
// not reported at that instant. Rate and item observers are called synchronously on
// the changing thread with the old and new values. Every call is safe from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/dispatch/Executor.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/PlayerAudioOutput.h"
#include "platform/media/PlayerItem.h"

namespace rh {

enum class PlayerActionAtItemEnd { Advance = 0, Pause = 1, None = 2 };

struct PlayerSoundReader;

class Player : public PlayerAudioSource, public std::enable_shared_from_this<Player> {
public:
    static std::shared_ptr<Player> make(std::shared_ptr<PlayerItem> item = nullptr);
    virtual ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    std::shared_ptr<PlayerItem> currentItem() const;
    // The new item starts at zero, paused or playing at the current rate.
    virtual void replaceCurrentItem(std::shared_ptr<PlayerItem> item);

    float rate() const;
    void setRate(float rate);
    virtual void play() { setRate(1.0f); }
    virtual void pause() { setRate(0.0f); }
    MediaTime currentTime() const;

    float volume() const;
    void setVolume(float volume);  // clamped to [0, 1]
    bool isMuted() const;
    void setMuted(bool muted);

    PlayerActionAtItemEnd actionAtItemEnd() const;
    void setActionAtItemEnd(PlayerActionAtItemEnd action);  // Advance acts as Pause (one item)

    // `completion(finished)` runs on the main queue; a seek interrupted by a later seek finishes NO.
    void seekToTime(const MediaTime& t, std::function<void(bool)> completion = nullptr);
    virtual void seekToTime(const MediaTime& t, const MediaTime& toleranceBefore, const MediaTime& toleranceAfter,
                            std::function<void(bool)> completion = nullptr);
    // Seeks made so far (diagnostics for tests and benches).
    uint64_t seekCount() const;
    // Starts decoding at the play head; `completion(YES)` on the main queue once the frame is ready.
    void prerollAtRate(float rate, std::function<void(bool)> completion);

    using TimeObserver = std::function<void(MediaTime)>;
    // `queue` null means the main queue. Answers a token for removeTimeObserver.
    uint64_t addPeriodicTimeObserver(const MediaTime& interval, Executor* queue, TimeObserver observer);
    void removeTimeObserver(uint64_t token);

    // Adds the player's sound for `frames` frames of the main clock from `clockTime` into
    // interleaved stereo `mix` (PlayerAudioOutput calls it on the main thread).
    void renderSound(float* mix, size_t frames, double clockTime) override;
    // Playing (a rate other than 0) with an item.
    bool isSounding() const override;

    uint64_t addRateObserver(std::function<void(float oldRate, float newRate)> observer);
    uint64_t addCurrentItemObserver(
        std::function<void(std::shared_ptr<PlayerItem> oldItem, std::shared_ptr<PlayerItem> newItem)> observer);
    void removeObserver(uint64_t token);

protected:
    Player() = default;

private:
    struct TimeObs {
        uint64_t token;
        double interval;  // seconds of play-head progress
        Executor* queue;
        std::shared_ptr<TimeObserver> fn;
        std::shared_ptr<std::atomic<bool>> active;  // cleared on removal: posted reports are dropped
        double nextDue;  // on the clock
    };
    double now() const;
    void reanchorLocked(double now);
    void pushPlayheadLocked(bool dataChanges);
    void rescheduleLocked(double now);
    void tick();
    void endReached(std::shared_ptr<PlayerItem> item, uint64_t epoch);
    std::vector<std::pair<Executor*, Task>> reportAllLocked(double now);
    static Task reportTask(const TimeObs& o, const MediaTime& at);
    void post(std::vector<std::pair<Executor*, Task>> tasks);
    float clampRate(float r) const;

    mutable std::mutex mu_;
    std::shared_ptr<PlayerItem> item_;
    PlayheadModel model_;
    PlayerActionAtItemEnd action_ = PlayerActionAtItemEnd::Pause;
    float volume_ = 1.0f;
    bool muted_ = false;
    uint64_t seeks_ = 0;
    uint64_t epoch_ = 0;  // bumps on every seek, rate change and item change
    uint64_t nextToken_ = 1;
    std::vector<TimeObs> timeObservers_;
    std::vector<std::pair<uint64_t, std::function<void(float, float)>>> rateObservers_;
    std::vector<std::pair<uint64_t, std::function<void(std::shared_ptr<PlayerItem>, std::shared_ptr<PlayerItem>)>>>
        itemObservers_;
    std::shared_ptr<Timer> timer_;
    std::function<void(bool)> pendingSeek_;
    uint64_t itemStatusToken_ = 0;
    std::shared_ptr<PlayerSoundReader> sound_;  // main thread only (renderSound)
};

}  // namespace rh
