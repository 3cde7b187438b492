// Filters and output receivers of an audio channel.
//
// A channel runs its filters in attachment order on the render thread, in place on the channel's
// buffers. Each filter first pulls the channel's audio for the buffer from its producer (the
// output of the stage before it), then processes it. After the filters, the channel hands the
// buffer to its output receivers (the tap), and only then applies its volume.
//
// Threads: prepare() and engineWillRender() run on the control (main) thread before the filter is
// handed to the render thread; render() and receive() run on the render thread and must not
// allocate, free, wait or touch files.
#pragma once

#include <functional>
#include <memory>

#include "platform/audio/AudioTimeStamp.h"
#include "platform/base/Result.h"
#include "platform/media/AudioTypes.h"

namespace rh {

// The stage before a filter. produce() fills `into` with up to `frames` frames and may lower
// `frames`; an error leaves `into` alone.
class AudioProducer {
public:
    virtual ~AudioProducer() = default;
    virtual Status produce(AudioBufferList& into, uint32_t& frames) = 0;
};

class AudioFilter {
public:
    virtual ~AudioFilter() = default;

    // Control thread: the filter is attached to a channel carrying `format`. Filters build what
    // they need per channel here (never on the render thread).
    virtual void prepare(const AudioStreamDescription& format) {}
    // Control thread: the engine the filter is attached to is starting or rendering offline.
    // Effect-unit filters create their unit here.
    virtual void engineWillRender(const AudioStreamDescription& format) {}

    // Render thread.
    virtual void render(AudioProducer& producer, const AudioTimeStamp& time, uint32_t& frames,
                        AudioBufferList& buffers) = 0;
};

// A filter made of a block: block(producer, time, frames, buffers).
class AudioCallbackFilter : public AudioFilter {
public:
    using Block = std::function<void(AudioProducer&, const AudioTimeStamp&, uint32_t&, AudioBufferList&)>;
    using PrepareBlock = std::function<void(const AudioStreamDescription&)>;

    explicit AudioCallbackFilter(Block block, PrepareBlock prepare = {})
        : block_(std::move(block)), prepare_(std::move(prepare)) {}

    void prepare(const AudioStreamDescription& format) override {
        if (prepare_) prepare_(format);
    }
    void render(AudioProducer& producer, const AudioTimeStamp& time, uint32_t& frames,
                AudioBufferList& buffers) override {
        if (block_) block_(producer, time, frames, buffers);
    }

private:
    Block block_;
    PrepareBlock prepare_;
};

// An output receiver (tap) of a channel: block(time, frames, buffers), after the channel's
// filters and before its volume. Render thread.
class AudioReceiver {
public:
    using Block = std::function<void(const AudioTimeStamp&, uint32_t, const AudioBufferList&)>;
    explicit AudioReceiver(Block block) : block_(std::move(block)) {}
    void receive(const AudioTimeStamp& time, uint32_t frames, const AudioBufferList& buffers) {
        if (block_) block_(time, frames, buffers);
    }

private:
    Block block_;
};

}  // namespace rh
