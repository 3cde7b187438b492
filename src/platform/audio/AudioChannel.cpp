/*
 * Renders one channel strip: input is copied into the channel's own buffers, filters work on it
 * there, receivers get the result, and it is added to the mix at the channel's volume. The filter
 * and receiver vectors are the editable state; each change publishes a copy of both as a new
 * graph, and render reads only that graph. While the engine is active, a newly added filter is
 * told so before it is published.
 */
#include "platform/audio/AudioChannel.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/audio/AudioController.h"

namespace rh {

namespace {

// The stage before each filter. The channel processes in place, so a pull into the channel's own
// buffers has nothing to copy; a filter that pulls into buffers of its own gets a copy.
class ChannelProducer final : public AudioProducer {
public:
    ChannelProducer(const AudioBufferList& source, uint32_t frames) : source_(source), frames_(frames) {}
    Status produce(AudioBufferList& into, uint32_t& frames) override {
        // Lowers the caller's count to what this stage holds: a request for 512 frames against 256
        // comes back as 256.
        frames = std::min(frames, frames_);
        const uint32_t count = std::min(into.count, source_.count);
        for (uint32_t c = 0; c < count; ++c) {
            if (into.buffers[c].data == source_.buffers[c].data || into.buffers[c].data == nullptr) continue;
            // The smallest of the three sizes keeps the copy inside both buffers. memmove is used
            // because a filter's buffer may partly overlap the source.
            const uint32_t bytes = std::min({into.buffers[c].byteSize, source_.buffers[c].byteSize,
                                             frames * uint32_t(sizeof(float))});
            std::memmove(into.buffers[c].data, source_.buffers[c].data, bytes);
        }
        return okStatus();
    }

private:
    // A reference, so the producer must not outlive the list; render makes a new one for each
    // filter call.
    const AudioBufferList& source_;
    uint32_t frames_;
};

}  // namespace

AudioChannel::AudioChannel(const AudioController& controller) : format_(controller.audioDescription()) {
    const uint32_t channels = std::min<uint32_t>(format_.channels, kMaxAudioChannels);
    // One block holds the channels one after another, and work_ points into it. Resizing memory_
    // later would leave those pointers dangling.
    memory_.assign(size_t(channels) * kMaxFramesPerBuffer, 0.0f);
    work_.count = channels;
    for (uint32_t c = 0; c < channels; ++c) {
        work_.buffers[c].data = memory_.data() + size_t(c) * kMaxFramesPerBuffer;
        work_.buffers[c].byteSize = kMaxFramesPerBuffer * sizeof(float);
        work_.buffers[c].channels = 1;
    }
    publish();
}

AudioChannel::~AudioChannel() = default;

// The graph copies shared pointers, so a removed filter or receiver stays alive as long as a graph
// still refers to it.
void AudioChannel::publish() {
    auto graph = std::make_unique<Graph>();
    graph->filters = filters_;
    graph->receivers = receivers_;
    graph_.publish(std::move(graph));
}

void AudioChannel::addFilter(std::shared_ptr<AudioFilter> filter) {
    if (!filter) return;
    // Preparation comes before publishing, so render never meets a filter that has not been
    // prepared.
    filter->prepare(format_);
    if (engineActive_) filter->engineWillRender(format_);
    filters_.push_back(std::move(filter));
    publish();
}

void AudioChannel::removeFilter(const std::shared_ptr<AudioFilter>& filter) {
    // Removes the first match only: a filter added twice remains once. An unknown one publishes
    // nothing.
    auto it = std::find(filters_.begin(), filters_.end(), filter);
    if (it == filters_.end()) return;
    filters_.erase(it);
    publish();
}

void AudioChannel::removeAllFilters() {
    filters_.clear();
    publish();
}

void AudioChannel::setFilters(std::vector<std::shared_ptr<AudioFilter>> filters) {
    // Nulls go first because the loop below and render both dereference every entry.
    std::erase(filters, nullptr);
    for (auto& filter : filters) {
        filter->prepare(format_);
        if (engineActive_) filter->engineWillRender(format_);
    }
    filters_ = std::move(filters);
    publish();
}

void AudioChannel::addOutputReceiver(std::shared_ptr<AudioReceiver> receiver) {
    if (!receiver) return;
    receivers_.push_back(std::move(receiver));
    publish();
}

void AudioChannel::removeOutputReceiver(const std::shared_ptr<AudioReceiver>& receiver) {
    auto it = std::find(receivers_.begin(), receivers_.end(), receiver);
    if (it == receivers_.end()) return;
    receivers_.erase(it);
    publish();
}

void AudioChannel::setVolume(float volume) {
    // clamp would let NaN through, and the multiplication in render would then spoil the mix.
    if (std::isnan(volume)) return;
    volume_.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

void AudioChannel::engineWillRender() {
    engineActive_ = true;
    for (auto& filter : filters_) filter->engineWillRender(format_);
}

void AudioChannel::engineDidStop() {
    engineActive_ = false;
    graph_.collect();
}

void AudioChannel::render(const AudioBufferList& input, const AudioTimeStamp& time, uint32_t frames,
                          AudioBufferList* mix) {
    // The work buffers hold no more than this, so the copies below cannot overrun them.
    frames = std::min(frames, kMaxFramesPerBuffer);
    const uint32_t count = work_.count;
    for (uint32_t c = 0; c < count; ++c) {
        float* dst = work_.channelFloats(c);
        const float* src = c < input.count ? input.channelFloats(c) : nullptr;
        if (src != nullptr) {
            std::memcpy(dst, src, frames * sizeof(float));
        } else {
            // A channel the input lacks becomes silence: mono input on a stereo channel leaves the
            // second buffer zero, not filled with the previous block.
            std::memset(dst, 0, frames * sizeof(float));
        }
    }
    // Copies the descriptors, not the samples. The sizes can be cut to this block while work_
    // keeps its full capacity for the next call.
    AudioBufferList list = work_;
    for (uint32_t c = 0; c < count; ++c) list.buffers[c].byteSize = frames * uint32_t(sizeof(float));

    if (const Graph* graph = graph_.acquire()) {
        for (const auto& filter : graph->filters) {
            AudioBufferList stage = list;  // a filter may reshape its copy of the list (count, order)
            // Each filter gets its own frame count, so one that lowers it does not shorten the
            // block for the next. Samples carry over because the stages point at the same memory.
            uint32_t n = frames;
            ChannelProducer producer(list, frames);
            filter->render(producer, time, n, stage);
        }
        // Receivers run before the volume is applied, so they get the full level even at volume 0
        // or without a mix.
        for (const auto& receiver : graph->receivers) receiver->receive(time, frames, list);
    }
    if (mix == nullptr) return;
    const float volume = volume_.load(std::memory_order_relaxed);
    if (volume == 0.0f) return;
    for (uint32_t c = 0; c < std::min(count, mix->count); ++c) {
        float* out = mix->channelFloats(c);
        if (out == nullptr) continue;
        const uint32_t n = std::min(frames, mix->buffers[c].byteSize / uint32_t(sizeof(float)));
        const float* src = list.channelFloats(c);
        // Adds to what the mix already holds: 0.2 there plus a sample of 0.5 at volume 0.5 gives
        // 0.45.
        for (uint32_t i = 0; i < n; ++i) out[i] += volume * src[i];
    }
}

}  // namespace rh
