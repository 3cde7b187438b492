// AudioChannel: the playthrough channel of the audio engine. It carries the controller's input
// through its filters (in attachment order), hands the result to its output receivers (the tap),
// and mixes it into the engine's output at its volume.
//
// Threads: the filter and receiver lists and the volume are changed on the control (main) thread
// at any time, running or not. Each change builds a new immutable graph (filters and receivers)
// that the render thread adopts at the start of its next buffer, without waiting; the graph it
// replaces is freed on the control thread (at the next change, at stop, or by collectRetired()).
// render() runs on the render thread only.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/audio/AudioFilter.h"
#include "platform/audio/RealtimeHandoff.h"
#include "platform/media/AudioTypes.h"

namespace rh {

class AudioController;

class AudioChannel : public std::enable_shared_from_this<AudioChannel> {
public:
    // Largest buffer the engine renders in one go; the channel's memory is sized for it.
    static constexpr uint32_t kMaxFramesPerBuffer = 4096;

    // A channel for `controller`'s stream format.
    explicit AudioChannel(const AudioController& controller);
    ~AudioChannel();
    AudioChannel(const AudioChannel&) = delete;
    AudioChannel& operator=(const AudioChannel&) = delete;

    const AudioStreamDescription& format() const { return format_; }

    // Control thread.
    void addFilter(std::shared_ptr<AudioFilter> filter);
    void removeFilter(const std::shared_ptr<AudioFilter>& filter);
    void removeAllFilters();
    // Replaces every filter at once: the render thread sees the old list or the new one, never a
    // list in between.
    void setFilters(std::vector<std::shared_ptr<AudioFilter>> filters);
    const std::vector<std::shared_ptr<AudioFilter>>& filters() const { return filters_; }

    void addOutputReceiver(std::shared_ptr<AudioReceiver> receiver);
    void removeOutputReceiver(const std::shared_ptr<AudioReceiver>& receiver);
    const std::vector<std::shared_ptr<AudioReceiver>>& outputReceivers() const { return receivers_; }

    void setVolume(float volume);
    float volume() const { return volume_.load(std::memory_order_relaxed); }

    // Frees graphs the render thread has let go of.
    void collectRetired() { graph_.collect(); }

    // Control thread, called by the controller: the engine is about to render (start or offline).
    void engineWillRender();
    void engineDidStop();

    // Render thread: `input` holds `frames` frames of the controller's input; the channel's output
    // (after filters, receivers and volume) is added into `mix` when it is not null.
    void render(const AudioBufferList& input, const AudioTimeStamp& time, uint32_t frames, AudioBufferList* mix);

private:
    struct Graph {
        std::vector<std::shared_ptr<AudioFilter>> filters;
        std::vector<std::shared_ptr<AudioReceiver>> receivers;
    };
    void publish();

    AudioStreamDescription format_;
    // Control thread.
    std::vector<std::shared_ptr<AudioFilter>> filters_;
    std::vector<std::shared_ptr<AudioReceiver>> receivers_;
    bool engineActive_ = false;
    // Shared with the render thread.
    RealtimeHandoff<Graph> graph_;
    std::atomic<float> volume_{1.0f};
    // Render thread: the channel's working buffers.
    std::vector<float> memory_;
    AudioBufferList work_;
};

}  // namespace rh
