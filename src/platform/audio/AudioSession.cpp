#include "platform/audio/AudioSession.h"

#include <cmath>

#include "platform/audio/AudioError.h"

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
}

Status AudioSession::setCategory(AudioSessionCategory category) {
    if (fails_.load()) {
        return Error(kAudioErrorDomain, AudioErrorCode::InvalidParameter, "the audio session refused the category");
    }
    category_.store(category);
    changes_.fetch_add(1);
    return okStatus();
}

void AudioSession::setSampleRateForTesting(double rate) {
    if (std::isfinite(rate) && rate > 0) sampleRate_.store(rate);
}

}  // namespace rh
