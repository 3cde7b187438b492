// Plain audio buffer types shared by the audio engine, the track readers and the writer. No
// ownership: a buffer list points at memory that its producer owns for the duration of a call, so
// building one on the real-time audio thread allocates nothing.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace rh {

// Linear PCM layout. The voice-effect engine runs 44.1 kHz, 2 channels, 32-bit float,
// non-interleaved. An all-zero description means "no format" (no controller).
struct AudioStreamDescription {
    enum class SampleFormat : uint8_t { None = 0, Float32 = 1, Int16 = 2, Int32 = 3 };
    double sampleRate = 0;
    uint32_t channels = 0;
    SampleFormat format = SampleFormat::None;
    bool interleaved = false;

    bool isValid() const { return sampleRate > 0 && channels > 0 && format != SampleFormat::None; }
    uint32_t bytesPerSample() const {
        switch (format) {
            case SampleFormat::Float32: return 4;
            case SampleFormat::Int16: return 2;
            case SampleFormat::Int32: return 4;
            default: return 0;
        }
    }
    // Bytes of one frame in one buffer: all channels when interleaved, one channel otherwise.
    uint32_t bytesPerFrame() const { return bytesPerSample() * (interleaved ? channels : 1); }
    static AudioStreamDescription float32NonInterleaved(double rate, uint32_t channels) {
        return {rate, channels, SampleFormat::Float32, false};
    }
    bool operator==(const AudioStreamDescription&) const = default;
};

// Up to kMaxAudioChannels buffers: one per channel when non-interleaved, one in all when interleaved.
inline constexpr size_t kMaxAudioChannels = 8;

struct AudioBuffer {
    void* data = nullptr;
    uint32_t byteSize = 0;
    uint32_t channels = 1;  // channels interleaved in this buffer
};

struct AudioBufferList {
    uint32_t count = 0;
    std::array<AudioBuffer, kMaxAudioChannels> buffers{};

    float* channelFloats(size_t i) const { return static_cast<float*>(buffers[i].data); }
};

}  // namespace rh
