/*
 * Creates effect units from component descriptions, carries parameter values from any thread to
 * the render thread, and lets a filter run a unit on the audio it pulls. Setters write an atomic
 * value and then raise a version; render compares that version once per buffer and has the
 * subclass recompute its coefficients before it processes any channel.
 */
#include "platform/audio/AudioUnit.h"

#include <algorithm>
#include <cmath>

#include "platform/audio/AudioError.h"
#include "platform/audio/EffectUnits.h"

namespace rh {

// The parameter table is referenced, not copied, so it must outlive the unit; entries past
// kMaxParameters are dropped.
AudioUnit::AudioUnit(const AudioComponentDescription& description, const AudioStreamDescription& format,
                     std::span<const AudioUnitParameterInfo> info)
    : description_(description), format_(format), info_(info.first(std::min(info.size(), kMaxParameters))) {
    sampleRate_ = std::max(1, int(format.sampleRate));
    for (size_t i = 0; i < info_.size(); ++i) values_[i].store(info_[i].defaultValue, std::memory_order_relaxed);
}

Result<std::unique_ptr<AudioUnit>> AudioUnit::make(const AudioComponentDescription& description,
                                                   const AudioStreamDescription& format) {
    // The negated comparison also rejects a NaN sample rate, which would pass a plain greater-than
    // test.
    if (!format.isValid() || format.format != AudioStreamDescription::SampleFormat::Float32 || format.interleaved ||
        format.channels > kMaxAudioChannels || !(format.sampleRate <= kMaxSampleRate) || format.sampleRate < 1) {
        return Error(kAudioErrorDomain, AudioErrorCode::InvalidFormat,
                     "effect units take 32-bit float non-interleaved audio up to 192 kHz");
    }
    if (description.type == kAudioUnitTypeEffect && description.manufacturer == kAudioUnitManufacturerApple) {
        switch (description.subType) {
            case kAudioUnitSubTypeDelay: return std::unique_ptr<AudioUnit>(new AudioDelayUnit(format));
            case kAudioUnitSubTypeDistortion: return std::unique_ptr<AudioUnit>(new AudioDistortionUnit(format));
            case kAudioUnitSubTypeReverb2: return std::unique_ptr<AudioUnit>(new AudioReverbUnit(format));
            default: break;
        }
    }
    return Error(kAudioErrorDomain, AudioErrorCode::UnknownComponent, "no effect unit for this component");
}

const AudioUnitParameterInfo* AudioUnit::parameterInfo(uint32_t id) const {
    return id < info_.size() ? &info_[id] : nullptr;
}

Status AudioUnit::setParameter(uint32_t id, AudioUnitScope scope, uint32_t element, float value) {
    // NaN is refused here because std::clamp would let it through into the coefficients.
    if (id >= info_.size() || scope != AudioUnitScope::Global || element != 0 || std::isnan(value)) {
        return Error(kAudioErrorDomain, AudioErrorCode::InvalidParameter, "no such parameter or not a number");
    }
    values_[id].store(std::clamp(value, info_[id].minValue, info_[id].maxValue), std::memory_order_relaxed);
    // Raised after the value is stored: the release pairs with the acquire in render, so a render
    // that sees this version also sees the value.
    version_.fetch_add(1, std::memory_order_release);
    return okStatus();
}

float AudioUnit::parameter(uint32_t id) const {
    return id < info_.size() ? values_[id].load(std::memory_order_relaxed) : 0.0f;
}

void AudioUnit::render(AudioBufferList& buffers, uint32_t frames) {
    const uint64_t version = version_.load(std::memory_order_acquire);
    // version_ starts at 1 and seen_ at 0, so the first render always computes the coefficients.
    // Reading the version before the values means a change arriving in between is picked up again
    // at the next buffer rather than missed.
    if (version != seen_) {
        seen_ = version;
        for (size_t i = 0; i < info_.size(); ++i) snapshot_[i] = values_[i].load(std::memory_order_relaxed);
        parametersChanged(snapshot_.data());
    }
    const uint32_t channels = std::min<uint32_t>({buffers.count, format_.channels, uint32_t(kMaxAudioChannels)});
    for (uint32_t c = 0; c < channels; ++c) {
        float* samples = buffers.channelFloats(c);
        if (samples == nullptr) continue;
        // Limits the work to what the buffer holds: 1024 bytes allow 256 frames even if 512 are
        // asked for.
        const uint32_t n = std::min(frames, buffers.buffers[c].byteSize / uint32_t(sizeof(float)));
        process(c, samples, n);
    }
}

void AudioUnitFilter::engineWillRender(const AudioStreamDescription& format) {
    // An existing unit is kept, so its parameters and the pointer held by the render thread stay
    // valid across repeated calls. After a failure unit_ is still empty, and the next call tries
    // again.
    if (unit_) return;
    auto made = AudioUnit::make(description_, format);
    if (!made.ok()) {
        creationError_ = made.takeError();
        creationFailed_ = true;
        return;
    }
    creationFailed_ = false;
    unit_ = std::move(made).value();
    // Published last, with release order, so the render thread never sees a partly built unit.
    renderUnit_.store(unit_.get(), std::memory_order_release);
}

void AudioUnitFilter::render(AudioProducer& producer, const AudioTimeStamp&, uint32_t& frames,
                             AudioBufferList& buffers) {
    // The unit works in place, so the input must be produced first; if that fails, the effect is
    // skipped.
    if (!producer.produce(buffers, frames).ok()) return;
    if (AudioUnit* unit = renderUnit_.load(std::memory_order_acquire)) unit->render(buffers, frames);
}

}  // namespace rh
