// SoundOutput: the players' mix (PlayerAudioOutput's taps: 44.1 kHz interleaved float stereo on the
// main clock) played on the machine's sound card through SDL2 audio. Without it the mix goes
// nowhere (the null sink of tests and headless runs).
//
// The mix is queued to the device as it is rendered; when the queue runs ahead of the device by
// more than kMaxQueuedSeconds (the main loop stalled, then caught up), the excess is dropped so
// that sound stays near the picture.
//
// No sound card (or no audio driver) is an error of open(); the app then runs silent. What the
// system's sound library prints to the standard error while looking for one goes to the log at
// debug level instead.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/base/Result.h"

namespace rh {

class SoundOutput {
public:
    static constexpr double kMaxQueuedSeconds = 0.25;

    static Result<std::unique_ptr<SoundOutput>> open();
    ~SoundOutput();
    SoundOutput(const SoundOutput&) = delete;
    SoundOutput& operator=(const SoundOutput&) = delete;

    // Frames handed to the device so far, and dropped for running ahead.
    uint64_t queuedFrames() const { return queued_; }
    uint64_t droppedFrames() const { return dropped_; }

private:
    SoundOutput() = default;
    void queue(const float* samples, size_t frames);

    uint32_t device_ = 0;
    int tap_ = 0;
    bool audioStarted_ = false;
    uint64_t queued_ = 0;
    uint64_t dropped_ = 0;
};

}  // namespace rh
