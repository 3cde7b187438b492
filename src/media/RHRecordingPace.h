// RHRecordingPace: the camera-side pace that both recorders share. The record speed and the frame
// thinning it implies (a slow speed s keeps every floor(1 / s)-th camera frame), whether a
// recording runs, and the interval between kept frames, which, scaled by the speed, is how long a
// kept frame lasts in the clip. Also the app's background and foreground observation of a
// recorder.
//
// Threads: the speed and the running flag from any thread; `admit` on the camera queue; the resets
// from the main thread (under the pace's own leaf lock); the observation on the main thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/media/MediaTime.h"

namespace rh {

class RHRecordingPace {
public:
    double recordSpeed() const { return recordSpeed_.load(); }
    int filterFactor() const { return filterFactor_.load(); }
    // Ignored unless positive and different from the current speed.
    void setRecordSpeed(double speed);

    bool running() const { return running_.load(); }
    // Starts a recording: the next kept frame only starts the interval measurement.
    void start();
    // Pauses it; the thinning starts over at the next start.
    void pause();
    // A new camera set-up: the interval measurement starts over.
    void resetInterval();

    // Camera queue: the duration of the camera frame at `pts` in the clip (the interval to the previous
    // kept frame times the speed), or none when the frame is thinned out (only with `thin`) or is the
    // first kept one since start(). `hold`, when given, receives the hold the frame was admitted in.
    std::optional<MediaTime> admit(MediaTime pts, bool thin, uint64_t* hold = nullptr);
    // Whether the recording still runs in the hold a frame was admitted in: a frame that waited
    // while the hold was paused (and maybe a new one started) belongs to no clip.
    bool runningIn(uint64_t hold) const { return running_.load() && hold_.load() == hold; }

    // Main thread: observes the app entering the background and coming back to the foreground,
    // once, with `owner` as the observer; `stopObserving` ends it.
    void observeBackground(const void* owner, std::function<void()> didEnterBackground,
                           std::function<void()> willEnterForeground);
    void stopObserving(const void* owner);

private:
    std::atomic<double> recordSpeed_{1};
    std::atomic<int> filterFactor_{1};
    std::atomic<bool> running_{false};
    std::atomic<uint64_t> hold_{0};  // changes at every start and pause
    bool observing_ = false;

    std::mutex mu_;  // leaf: the thinning and interval state below
    int filterCount_ = -1;
    MediaTime lastSampleTime_ = MediaTime::zero();
    MediaTime lastlastSampleTime_ = MediaTime::zero();
};

}  // namespace rh
