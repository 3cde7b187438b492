#include "platform/media/PlayerSoundReader.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "platform/media/AssetReader.h"
#include "platform/media/AssetReaderMixOutputs.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/PlayerAudioOutput.h"

namespace rh {

std::shared_ptr<PlayerSoundReader> PlayerSoundReader::open(const AssetRef& asset, const std::optional<AudioMix>& mix,
                                                           const MediaTime& end, double position) {
    auto s = std::make_shared<PlayerSoundReader>();
    s->nextPosition = position;
    auto tracks = asset->tracksWithMediaType(MediaType::Audio);
    if (tracks.empty()) {
        s->ended_ = true;
        return s;
    }
    Value pcm = Value::dictionary();
    pcm.set(std::string(kAudioFormatIDKey), Value(std::string(kAudioFormatLinearPCM)));
    pcm.set(std::string(kAudioNumberOfChannelsKey), Value(PlayerAudioOutput::kChannels));
    pcm.set(std::string(kAudioSampleRateKey), Value(double(PlayerAudioOutput::kSampleRate)));
    pcm.set(std::string(kLinearPCMBitDepthKey), Value(32));
    pcm.set(std::string(kLinearPCMIsFloatKey), Value(true));
    pcm.set(std::string(kLinearPCMIsNonInterleavedKey), Value(false));
    pcm.set(std::string(kLinearPCMIsBigEndianKey), Value(false));
    auto reader = AssetReader::make(asset);
    auto output = AssetReaderAudioMixOutput::make(tracks, pcm);
    if (!reader || !output) {
        s->ended_ = true;
        return s;
    }
    (*output)->setAudioMix(mix);
    MediaTime start = MediaTime::makeWithSeconds(position, PlayerAudioOutput::kSampleRate);
    if (end.isNumeric() && start < end) (*reader)->setTimeRange(MediaTimeRange::fromStartEnd(start, end));
    (*reader)->addOutput(*output);
    if (!(*reader)->startReading()) {
        s->ended_ = true;
        return s;
    }
    s->reader_ = *reader;
    s->output_ = *output;
    return s;
}

size_t PlayerSoundReader::available() const { return pending_.size() / PlayerAudioOutput::kChannels - pendingStart_; }

void PlayerSoundReader::fill(size_t frames) {
    while (!ended_ && available() < frames) {
        SampleBufferRef sample = output_->copyNextSampleBuffer();
        if (!sample) {
            ended_ = true;
            break;
        }
        if (pendingStart_ > 0) {
            pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(pendingStart_ * PlayerAudioOutput::kChannels));
            pendingStart_ = 0;
        }
        AudioBufferList list = sample->audioBufferList();
        const float* data = list.count ? list.channelFloats(0) : nullptr;
        if (data) pending_.insert(pending_.end(), data, data + size_t(sample->numSamples()) * PlayerAudioOutput::kChannels);
    }
}

float PlayerSoundReader::at(size_t frame, int channel) const {
    size_t i = (pendingStart_ + frame) * PlayerAudioOutput::kChannels + size_t(channel);
    return i < pending_.size() ? pending_[i] : 0.0f;
}

void PlayerSoundReader::resample(float* mix, size_t frames, double rate, float gain) {
    stretched_.clear();
    stretchedReady_ = 0;
    grainSource_ = 0;
    double span = phase_ + double(frames) * rate;
    fill(size_t(std::ceil(span)) + 1);
    for (size_t i = 0; i < frames; ++i) {
        double src = phase_ + double(i) * rate;
        size_t a = size_t(src);
        float frac = float(src - double(a));
        for (int c = 0; c < PlayerAudioOutput::kChannels; ++c) {
            float v = at(a, c) * (1 - frac) + at(a + 1, c) * frac;
            mix[i * PlayerAudioOutput::kChannels + size_t(c)] += gain * v;
        }
    }
    size_t used = size_t(span);
    phase_ = span - double(used);
    pendingStart_ += std::min(used, available());
}

void PlayerSoundReader::stretch(float* mix, size_t frames, double rate, float gain) {
    constexpr size_t ch = PlayerAudioOutput::kChannels;
    while (stretchedReady_ < frames) {
        size_t from = size_t(grainSource_);
        fill(from + kGrain);
        if (stretched_.size() < (stretchedReady_ + kGrain) * ch) stretched_.resize((stretchedReady_ + kGrain) * ch, 0.0f);
        for (size_t i = 0; i < kGrain; ++i) {
            float w = 0.5f - 0.5f * std::cos(2.0f * float(M_PI) * float(i) / float(kGrain));
            for (size_t c = 0; c < ch; ++c) stretched_[(stretchedReady_ + i) * ch + c] += w * at(from + i, int(c));
        }
        stretchedReady_ += kHop;
        grainSource_ += double(kHop) * rate;
        // Source frames no grain needs again.
        size_t drop = std::min(size_t(grainSource_), available());
        pendingStart_ += drop;
        grainSource_ -= double(drop);
    }
    for (size_t i = 0; i < frames * ch; ++i) mix[i] += gain * stretched_[i];
    stretched_.erase(stretched_.begin(), stretched_.begin() + ptrdiff_t(frames * ch));
    stretchedReady_ -= frames;
}

}  // namespace rh
