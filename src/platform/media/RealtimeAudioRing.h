// Internal to the media layer: a single-producer single-consumer ring of timed PCM records in
// preallocated memory. The producer (the audio render thread) neither allocates nor blocks: it
// copies a buffer in as interleaved 32-bit float, or reports the ring full. The consumer (the
// writer thread) takes whole records out.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/media/AudioSampleView.h"

namespace rh {

class RealtimeAudioRing {
public:
    struct Header {
        int64_t ptsValue;
        int32_t ptsTimescale;
        uint32_t frames;
        uint32_t channels;
        uint32_t pad;
        double sampleRate;
    };

    explicit RealtimeAudioRing(size_t capacityBytes) : buffer_(capacityBytes) {}

    // Producer side. False when the ring is full or the data is not usable.
    bool push(const AudioSampleView& v) {
        const AudioStreamDescription& d = v.description;
        uint32_t frames = v.frameCount();
        if (!v.buffers || !d.isValid() || d.channels > kMaxAudioChannels || !v.presentationTime.isNumeric() ||
            frames == 0) {
            return false;
        }
        uint32_t needBuffers = d.interleaved ? 1 : d.channels;
        if (v.buffers->count < needBuffers) return false;
        for (uint32_t i = 0; i < needBuffers; ++i) {
            if (!v.buffers->buffers[i].data || v.buffers->buffers[i].byteSize < uint64_t(frames) * d.bytesPerFrame()) {
                return false;
            }
        }
        if (d.format != AudioStreamDescription::SampleFormat::Float32 &&
            d.format != AudioStreamDescription::SampleFormat::Int16) {
            return false;
        }
        size_t payload = size_t(frames) * d.channels * sizeof(float);
        size_t need = sizeof(Header) + payload;
        size_t head = head_.load(std::memory_order_relaxed);
        size_t tail = tail_.load(std::memory_order_acquire);
        if (need > buffer_.size() - (head - tail)) {
            dropped_.fetch_add(1, std::memory_order_relaxed);
            return false;
        }
        Header h{v.presentationTime.value, v.presentationTime.timescale, frames, d.channels, 0, d.sampleRate};
        write(head, &h, sizeof h);
        size_t pos = head + sizeof h;
        // Interleave into the ring sample by sample (no scratch memory).
        for (uint32_t f = 0; f < frames; ++f) {
            for (uint32_t c = 0; c < d.channels; ++c) {
                float s = sampleAt(v, f, c);
                write(pos, &s, sizeof s);
                pos += sizeof s;
            }
        }
        head_.store(head + need, std::memory_order_release);
        return true;
    }

    // Consumer side: the next record, or false when empty. `samples` receives interleaved floats.
    bool pop(Header& h, std::vector<float>& samples) {
        size_t tail = tail_.load(std::memory_order_relaxed);
        size_t head = head_.load(std::memory_order_acquire);
        if (head == tail) return false;
        read(tail, &h, sizeof h);
        size_t count = size_t(h.frames) * h.channels;
        samples.resize(count);
        read(tail + sizeof h, samples.data(), count * sizeof(float));
        tail_.store(tail + sizeof h + count * sizeof(float), std::memory_order_release);
        return true;
    }

    uint64_t droppedCount() const { return dropped_.load(std::memory_order_relaxed); }

private:
    static float sampleAt(const AudioSampleView& v, uint32_t frame, uint32_t channel) {
        const AudioStreamDescription& d = v.description;
        uint32_t buf = d.interleaved ? 0 : channel;
        size_t index = d.interleaved ? size_t(frame) * d.channels + channel : frame;
        const void* data = v.buffers->buffers[buf].data;
        if (d.format == AudioStreamDescription::SampleFormat::Float32) {
            float s;
            std::memcpy(&s, static_cast<const uint8_t*>(data) + index * 4, 4);
            return s;
        }
        int16_t s;
        std::memcpy(&s, static_cast<const uint8_t*>(data) + index * 2, 2);
        return float(s) / 32768.0f;
    }
    void write(size_t at, const void* src, size_t n) {
        size_t cap = buffer_.size();
        size_t off = at % cap;
        size_t first = std::min(n, cap - off);
        std::memcpy(buffer_.data() + off, src, first);
        if (first < n) std::memcpy(buffer_.data(), static_cast<const uint8_t*>(src) + first, n - first);
    }
    void read(size_t at, void* dst, size_t n) const {
        size_t cap = buffer_.size();
        size_t off = at % cap;
        size_t first = std::min(n, cap - off);
        std::memcpy(dst, buffer_.data() + off, first);
        if (first < n) std::memcpy(static_cast<uint8_t*>(dst) + first, buffer_.data(), n - first);
    }

    std::vector<uint8_t> buffer_;
    std::atomic<size_t> head_{0};
    std::atomic<size_t> tail_{0};
    std::atomic<uint64_t> dropped_{0};
};

}  // namespace rh
