// AudioSession: the process's audio session facade. It records the category the engine asks for
// (play-and-record while recording, playback otherwise) and answers the session's sample rate,
// which the voice effects read once when they are created. There is no audio hardware to
// negotiate with here, so the sample rate is the engine's own 44,100 Hz unless a test sets
// another one; it is never 0, so nothing that divides by it divides by zero.
//
// Thread-safe (the category and rate are atomics); used from the main thread in the app.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/base/Result.h"

namespace rh {

enum class AudioSessionCategory { Ambient = 0, Playback = 1, PlayAndRecord = 2 };

std::string_view audioSessionCategoryName(AudioSessionCategory category);

class AudioSession {
public:
    static constexpr double kDefaultSampleRate = 44100.0;

    static AudioSession& sharedInstance();
    // Back to the initial state (Ambient, 44,100 Hz, no forced failure).
    static void resetForTesting();

    // Always succeeds unless a test asked for failures; callers in this system ignore the answer.
    Status setCategory(AudioSessionCategory category);
    AudioSessionCategory category() const { return category_.load(); }
    // Number of successful category changes (a test reads it to see that start and stop set it).
    int categoryChangeCount() const { return changes_.load(); }

    double sampleRate() const { return sampleRate_.load(); }
    // Rates that are not positive finite numbers are refused (the rate stays as it was).
    void setSampleRateForTesting(double rate);
    void setFailsCategoryChangesForTesting(bool fails) { fails_.store(fails); }

    // Activation. Succeeds unless a test asked for failures: the next `count` calls fail (-1: every
    // call fails until the count is set again).
    Status setActive(bool active);
    bool isActive() const { return active_.load(); }
    // Number of setActive calls, failed ones included.
    int activationCallCount() const { return activationCalls_.load(); }
    void setFailsActivationsForTesting(int count) { activationFailures_.store(count); }

private:
    AudioSession() = default;
    std::atomic<AudioSessionCategory> category_{AudioSessionCategory::Ambient};
    std::atomic<double> sampleRate_{kDefaultSampleRate};
    std::atomic<int> changes_{0};
    std::atomic<bool> fails_{false};
    std::atomic<bool> active_{false};
    std::atomic<int> activationCalls_{0};
    std::atomic<int> activationFailures_{0};
};

}  // namespace rh
