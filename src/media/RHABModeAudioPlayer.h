// The small players of the song screens.
//
// RHABModeAudioPlayer plays a song file in a loop between `startTime` and `endTime` (an A-B loop):
// a 0.01 s timer that holds the player weakly moves the position back to the start once it passes
// the end, or lies more than a second before the start (the file wrapped around to its beginning).
// It loops endlessly. Main thread.
//
// RHPlayer is a plain video player; RHStopMotionManager an export session with explicit settings
// that carries two numbers and nothing else.
#pragma once

#include <memory>
#include <string>

#include "platform/base/Error.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/AudioFilePlayer.h"
#include "platform/media/Player.h"

namespace rh {

class RHABModeAudioPlayer final : public AudioFilePlayer {
public:
    // initWithContentsOfURL:error: null with `error` set when the file cannot be played.
    static std::shared_ptr<RHABModeAudioPlayer> initWithContentsOfURL(const std::string& path, Error* error = nullptr);
    ~RHABModeAudioPlayer() override;

    double startTime() const { return startTime_; }
    void setStartTime(double seconds);  // also moves the position there
    double endTime() const { return endTime_; }
    void setEndTime(double seconds) { endTime_ = seconds; }
    // The timer that keeps the position inside the loop.
    std::shared_ptr<Timer> loopTimerForTesting() const { return timer_; }

private:
    RHABModeAudioPlayer() = default;
    void tick(Timer& timer);

    double startTime_ = 0;
    double endTime_ = 0;
    std::shared_ptr<Timer> timer_;
};

class RHPlayer final : public Player {
public:
    static std::shared_ptr<RHPlayer> initWithPlayerItem(std::shared_ptr<PlayerItem> item);

private:
    RHPlayer() = default;
};

class RHStopMotionManager final : public SettingsExportSession {
public:
    static std::shared_ptr<RHStopMotionManager> make(AssetRef asset) {
        return std::shared_ptr<RHStopMotionManager>(new RHStopMotionManager(std::move(asset)));
    }
    float stopSecond() const { return stopSecond_; }
    void setStopSecond(float v) { stopSecond_ = v; }
    float currentSeconds() const { return currentSeconds_; }
    void setCurrentSeconds(float v) { currentSeconds_ = v; }

private:
    explicit RHStopMotionManager(AssetRef asset) : SettingsExportSession(std::move(asset)) {}
    float stopSecond_ = 0;
    float currentSeconds_ = 0;
};

}  // namespace rh
