// Effect units: the delay, distortion and reverb processors of the audio engine, found by a
// component description (type 'aufx', manufacturer 'appl', subtype 'dely', 'dist' or 'rvb2'), with
// parameters numbered from 0 in the order each unit documents.
//
// A unit processes every channel of a buffer itself, with its own per-channel state allocated when
// it is made. Parameters may be set from any thread at any time: each value is an atomic, and the
// render thread recomputes the unit's coefficients at the start of the next buffer. A value is
// clamped into the parameter's range; a value that is not a number is refused.
//
// Threads: make() and the destructor on the control thread; render() on the render thread
// (no allocation, no locks); setParameter()/parameter() from any thread.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/audio/AudioFilter.h"
#include "platform/base/Result.h"
#include "platform/media/AudioTypes.h"

namespace rh {

constexpr uint32_t fourCharCode(const char (&code)[5]) {
    return (uint32_t(uint8_t(code[0])) << 24) | (uint32_t(uint8_t(code[1])) << 16) |
           (uint32_t(uint8_t(code[2])) << 8) | uint32_t(uint8_t(code[3]));
}

struct AudioComponentDescription {
    uint32_t type = 0;
    uint32_t subType = 0;
    uint32_t manufacturer = 0;
    bool operator==(const AudioComponentDescription&) const = default;
};

inline constexpr uint32_t kAudioUnitTypeEffect = fourCharCode("aufx");
inline constexpr uint32_t kAudioUnitManufacturerApple = fourCharCode("appl");
inline constexpr uint32_t kAudioUnitSubTypeDelay = fourCharCode("dely");
inline constexpr uint32_t kAudioUnitSubTypeDistortion = fourCharCode("dist");
inline constexpr uint32_t kAudioUnitSubTypeReverb2 = fourCharCode("rvb2");

inline constexpr AudioComponentDescription effectComponent(uint32_t subType) {
    return {kAudioUnitTypeEffect, subType, kAudioUnitManufacturerApple};
}

enum class AudioUnitScope : uint32_t { Global = 0, Input = 1, Output = 2 };

struct AudioUnitParameterInfo {
    std::string_view name;
    float minValue;
    float maxValue;
    float defaultValue;
};

class AudioUnit {
public:
    static constexpr size_t kMaxParameters = 16;
    // Highest sample rate a unit sizes its memory for; higher rates are refused.
    static constexpr double kMaxSampleRate = 192000;

    // The unit for `description`, sized for `format` (32-bit float, non-interleaved).
    static Result<std::unique_ptr<AudioUnit>> make(const AudioComponentDescription& description,
                                                   const AudioStreamDescription& format);
    virtual ~AudioUnit() = default;
    AudioUnit(const AudioUnit&) = delete;
    AudioUnit& operator=(const AudioUnit&) = delete;

    const AudioComponentDescription& description() const { return description_; }
    const AudioStreamDescription& format() const { return format_; }
    uint32_t parameterCount() const { return uint32_t(info_.size()); }
    // nullptr for an unknown id.
    const AudioUnitParameterInfo* parameterInfo(uint32_t id) const;

    // Any thread. Global scope, element 0 only.
    Status setParameter(uint32_t id, AudioUnitScope scope, uint32_t element, float value);
    float parameter(uint32_t id) const;

    // Render thread: processes min(frames, buffer size) frames of each of the first
    // min(buffers.count, format channels) buffers in place.
    void render(AudioBufferList& buffers, uint32_t frames);

protected:
    AudioUnit(const AudioComponentDescription& description, const AudioStreamDescription& format,
              std::span<const AudioUnitParameterInfo> info);
    // Render thread: the parameters changed (values in range, one per parameter).
    virtual void parametersChanged(const float* values) = 0;
    // Render thread: one channel's samples.
    virtual void process(uint32_t channel, float* samples, uint32_t frames) = 0;

    int sampleRate() const { return sampleRate_; }

private:
    AudioComponentDescription description_;
    AudioStreamDescription format_;
    std::span<const AudioUnitParameterInfo> info_;
    int sampleRate_ = 44100;
    std::array<std::atomic<float>, kMaxParameters> values_{};
    std::atomic<uint64_t> version_{1};
    uint64_t seen_ = 0;
    std::array<float, kMaxParameters> snapshot_{};
};

// The filter of an effect unit. The unit exists only once the filter is attached to an engine that
// runs (or renders offline); until then audioUnit() answers nullptr and the filter passes audio
// through.
class AudioUnitFilter : public AudioFilter {
public:
    explicit AudioUnitFilter(AudioComponentDescription description) : description_(description) {}

    const AudioComponentDescription& componentDescription() const { return description_; }
    // Control thread.
    AudioUnit* audioUnit() const { return unit_.get(); }
    // The error of the last failed attempt to make the unit (kept for diagnostics).
    const Error* creationError() const { return creationFailed_ ? &creationError_ : nullptr; }

    void prepare(const AudioStreamDescription& format) override {}
    void engineWillRender(const AudioStreamDescription& format) override;
    void render(AudioProducer& producer, const AudioTimeStamp& time, uint32_t& frames,
                AudioBufferList& buffers) override;

private:
    AudioComponentDescription description_;
    std::unique_ptr<AudioUnit> unit_;
    // Published to the render thread; the unit lives as long as the filter.
    std::atomic<AudioUnit*> renderUnit_{nullptr};
    Error creationError_;
    bool creationFailed_ = false;
};

}  // namespace rh
