/*
 * Keeps the process-wide session state in one shared object of independent atomics, which setters
 * change and tests can preset to force refusals. A refused request returns an error and leaves the
 * category or active flag as it was.
 */
#include "platform/audio/AudioSession.h"

#include <cmath>

#include "platform/audio/AudioError.h"
#include "platform/base/TestingResets.h"

namespace rh {

std::string_view audioSessionCategoryName(AudioSessionCategory category) {
    switch (category) {
        case AudioSessionCategory::Ambient: return "ambient";
        case AudioSessionCategory::Playback: return "playback";
        case AudioSessionCategory::PlayAndRecord: return "playAndRecord";
    }
    return "unknown";
}

AudioSession& AudioSession::sharedInstance() {
    static AudioSession session;
    return session;
}

void AudioSession::resetForTesting() {
    AudioSession& s = sharedInstance();
    s.category_.store(AudioSessionCategory::Ambient);
    s.sampleRate_.store(kDefaultSampleRate);
    s.changes_.store(0);
    s.fails_.store(false);
    s.active_.store(false);
    s.activationCalls_.store(0);
    s.activationFailures_.store(0);
}
RH_TESTING_RESET(Platform, [] { AudioSession::resetForTesting(); });

Status AudioSession::setActive(bool active) {
    activationCalls_.fetch_add(1);
    int failures = activationFailures_.load();
    // A negative count fails without being used up, while a positive one is lowered by
    // compare-exchange so that concurrent callers cannot spend the same failure. A lost race
    // reloads failures and tests it again. With a count of 2, two calls fail and the third
    // succeeds.
    while (failures != 0) {
        if (failures < 0 || activationFailures_.compare_exchange_weak(failures, failures - 1))
            return Error(kAudioErrorDomain, AudioErrorCode::InvalidParameter,
                         active ? "the audio session could not be activated" : "the audio session could not be deactivated");
    }
    active_.store(active);
    return okStatus();
}

Status AudioSession::setCategory(AudioSessionCategory category) {
    if (fails_.load()) {
        return Error(kAudioErrorDomain, AudioErrorCode::InvalidParameter, "the audio session refused the category");
    }
    // Stored before the counter rises, so a thread that sees the new count also sees this category
    // or a later one.
    category_.store(category);
    changes_.fetch_add(1);
    return okStatus();
}

void AudioSession::setSampleRateForTesting(double rate) {
    if (std::isfinite(rate) && rate > 0) sampleRate_.store(rate);
}

}  // namespace rh
