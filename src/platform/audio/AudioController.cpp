/*
 * Renders audio one buffer at a time: the source fills input_, then every entry's channel runs on
 * it or on silence_ and may add to a mix. A paced render thread and the caller of renderOffline()
 * both go through renderBuffer() for this. Control calls edit entries_, and publish() hands a copy
 * to the render side, which never reads entries_ itself. start() readies the source, channels and
 * counters before it creates the thread, and stop() joins the thread before it closes what the
 * thread was using.
 */
#include "platform/audio/AudioController.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "platform/audio/AudioError.h"
#include "platform/base/Log.h"

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#endif

namespace rh {

namespace {

// Flushes denormal floats to zero on this thread while alive: decaying delay lines and filters
// would otherwise slow down by orders of magnitude as their state fades towards zero.
class DenormalGuard {
public:
    DenormalGuard() {
#if defined(__x86_64__) || defined(__i386__)
        // The whole register is kept so that the destructor can put back the thread's own
        // settings, which matters in renderOffline(), where the thread belongs to the caller. On
        // other processors the guard does nothing.
        saved_ = _mm_getcsr();
        _mm_setcsr(saved_ | 0x8040);  // flush-to-zero and denormals-are-zero
#endif
    }
    ~DenormalGuard() {
#if defined(__x86_64__) || defined(__i386__)
        _mm_setcsr(saved_);
#endif
    }

private:
    unsigned saved_ = 0;
};

// Counts from an arbitrary point on a clock that never jumps when the wall clock is set, so only
// differences between values mean anything.
uint64_t monotonicNanos() {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now().time_since_epoch())
                        .count());
}

// Lays the channels end to end in one block: channel 1 starts at float 4096. The list keeps raw
// pointers into `memory`, so the vector must not be resized afterwards.
void setupList(AudioBufferList& list, std::vector<float>& memory, uint32_t channels) {
    memory.assign(size_t(channels) * AudioChannel::kMaxFramesPerBuffer, 0.0f);
    list.count = channels;
    for (uint32_t c = 0; c < channels; ++c) {
        list.buffers[c].data = memory.data() + size_t(c) * AudioChannel::kMaxFramesPerBuffer;
        list.buffers[c].byteSize = AudioChannel::kMaxFramesPerBuffer * sizeof(float);
        list.buffers[c].channels = 1;
    }
}

}  // namespace

AudioController::AudioController(AudioStreamDescription format, AudioControllerOptions options)
    : format_(format), options_(options), source_(AudioInputSource::defaultInput()) {
    // A size of 0 becomes 1 and anything above 4096 is cut, because input_ and silence_ hold no
    // more per channel.
    options_.framesPerBuffer = std::clamp<uint32_t>(options_.framesPerBuffer, 1, AudioChannel::kMaxFramesPerBuffer);
    // The format is not validated until start() or renderOffline(), so the count is capped here
    // before the lists are filled.
    const uint32_t channels = std::min<uint32_t>(format_.channels, kMaxAudioChannels);
    setupList(input_, inputMemory_, channels);
    setupList(silence_, silenceMemory_, channels);
    publish();
}

AudioController::~AudioController() { stop(); }

Status AudioController::checkFormat() const {
    if (!format_.isValid() || format_.format != AudioStreamDescription::SampleFormat::Float32 || format_.interleaved ||
        format_.channels > kMaxAudioChannels) {
        return Error(kAudioErrorDomain, AudioErrorCode::InvalidFormat,
                     "the engine needs a 32-bit float non-interleaved stream of 1 to 8 channels");
    }
    return okStatus();
}

Status AudioController::setInputSource(std::shared_ptr<AudioInputSource> source) {
    if (running_) return Error(kAudioErrorDomain, AudioErrorCode::Running, "stop the engine before changing its input");
    // An offline render leaves its source open while the engine is stopped, so the old source may
    // still need closing.
    if (sourceOpen_ && source_) source_->close();
    sourceOpen_ = false;
    source_ = source ? std::move(source) : SyntheticAudioSource::silence();
    return okStatus();
}

void AudioController::publish() {
    auto graph = std::make_unique<Graph>();
    // The copy includes the shared pointers, so a channel removed from entries_ stays alive for as
    // long as an older graph is in use.
    graph->entries = entries_;
    graph_.publish(std::move(graph));
}

void AudioController::addInputReceiver(std::shared_ptr<AudioChannel> channel) {
    if (!channel) return;
    // A channel has at most one entry, whichever way it was added. A second entry would render it
    // twice per buffer, so adding it again only sets the missing flag.
    for (Entry& e : entries_) {
        if (e.channel == channel) {
            e.receivesInput = true;
            publish();
            return;
        }
    }
    entries_.push_back({channel, true, false});
    // This has to come before publish(): once the graph is out, the render thread may run the
    // channel at any moment.
    if (running_) channel->engineWillRender();
    publish();
}

void AudioController::addChannels(const std::vector<std::shared_ptr<AudioChannel>>& channels) {
    for (const auto& channel : channels) {
        if (!channel) continue;
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.channel == channel; });
        if (it != entries_.end()) {
            it->isOutput = true;
        } else {
            entries_.push_back({channel, false, true});
            if (running_) channel->engineWillRender();
        }
    }
    // One publish after the loop lets the render thread take up all the new channels in the same
    // buffer.
    publish();
}

void AudioController::removeChannel(const std::shared_ptr<AudioChannel>& channel) {
    std::erase_if(entries_, [&](const Entry& e) { return e.channel == channel; });
    publish();
}

Status AudioController::openSource() {
    // A source that is already open keeps its position, which is how one offline render continues
    // where the last one ended.
    if (sourceOpen_) return okStatus();
    if (auto status = source_->open(format_); !status.ok()) {
        return Error(kAudioErrorDomain, AudioErrorCode::NoInput, status.error().localizedDescription());
    }
    sourceOpen_ = true;
    return okStatus();
}

void AudioController::engineWillRender() {
    for (Entry& e : entries_) e.channel->engineWillRender();
}

Status AudioController::start() {
    if (running_) return okStatus();
    RH_TRY(checkFormat());
    // An offline render may have left the source part-way through, so it is closed and opened
    // afresh for the run.
    if (sourceOpen_) {
        source_->close();
        sourceOpen_ = false;
    }
    RH_TRY(openSource());
    engineWillRender();
    // sampleTime_ is a plain variable that the render thread advances; setting it before the
    // thread exists makes the write visible there without a lock.
    sampleTime_ = 0;
    renderedBuffers_.store(0);
    keepRendering_.store(true);
    try {
        thread_ = std::thread([this] { renderLoop(); });
    } catch (const std::system_error& e) {
        keepRendering_.store(false);
        return Error(kAudioErrorDomain, AudioErrorCode::ThreadStart, e.what());
    }
    running_ = true;
    return okStatus();
}

void AudioController::stop() {
    if (!running_) return;
    keepRendering_.store(false);
    // The join comes first: from here on nothing else uses the source, the channels or the graphs,
    // so they can be closed, stopped and freed.
    if (thread_.joinable()) thread_.join();
    running_ = false;
    graph_.collect();
    for (Entry& e : entries_) e.channel->engineDidStop();
    if (sourceOpen_) {
        source_->close();
        sourceOpen_ = false;
    }
}

void AudioController::renderLoop() {
    DenormalGuard denormals;
    using Clock = std::chrono::steady_clock;
    // For example, 512 frames at 48000 Hz give a period of about 10.7 ms.
    const auto period = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(double(options_.framesPerBuffer) / format_.sampleRate));
    auto next = Clock::now();
    while (keepRendering_.load(std::memory_order_acquire)) {
        renderBuffer(options_.framesPerBuffer, nullptr, monotonicNanos());
        renderedBuffers_.fetch_add(1, std::memory_order_relaxed);
        // Deadlines advance by a fixed step, not from the moment of waking, so small delays do not
        // add up. When a deadline has already passed, the sleep returns at once and the loop
        // catches up.
        next += period;
        const auto now = Clock::now();
        if (now - next > 8 * period) next = now;  // far behind: drop the backlog instead of racing
        std::this_thread::sleep_until(next);
    }
}

Status AudioController::renderOffline(uint32_t frames, AudioBufferList* output, uint32_t framesPerBuffer) {
    if (running_) return Error(kAudioErrorDomain, AudioErrorCode::Running, "the engine renders in real time now");
    RH_TRY(checkFormat());
    RH_TRY(openSource());
    engineWillRender();
    const uint32_t chunk = std::clamp<uint32_t>(framesPerBuffer == 0 ? options_.framesPerBuffer : framesPerBuffer, 1,
                                                AudioChannel::kMaxFramesPerBuffer);
    DenormalGuard denormals;
    uint32_t done = 0;
    while (done < frames) {
        // The last chunk may be shorter: 1000 frames in chunks of 512 are rendered as 512 and 488.
        const uint32_t n = std::min(chunk, frames - done);
        AudioBufferList slice;
        AudioBufferList* mix = nullptr;
        if (output != nullptr) {
            slice.count = output->count;
            for (uint32_t c = 0; c < output->count && c < kMaxAudioChannels; ++c) {
                float* base = output->channelFloats(c);
                const uint32_t capacity = output->buffers[c].byteSize / uint32_t(sizeof(float));
                // A buffer must reach to the end of this chunk. A null or shorter one gets an
                // empty slice, while the input and the channels still advance.
                if (base == nullptr || capacity < done + n) {
                    slice.buffers[c] = {};
                    continue;
                }
                slice.buffers[c].data = base + done;
                slice.buffers[c].byteSize = n * uint32_t(sizeof(float));
                // Channels add into the mix, so it has to start at zero.
                std::memset(base + done, 0, n * sizeof(float));
            }
            mix = &slice;
        }
        renderBuffer(n, mix, 0);
        done += n;
    }
    return okStatus();
}

void AudioController::renderBuffer(uint32_t frames, AudioBufferList* mix, uint64_t hostTime) {
    // The source is pulled once per buffer, so all receiving channels hear the same input, and it
    // advances even when there are no channels.
    source_->render(input_, frames);
    const AudioTimeStamp time{sampleTime_, hostTime};
    if (const Graph* graph = graph_.acquire()) {
        for (const Entry& e : graph->entries) {
            e.channel->render(e.receivesInput ? input_ : silence_, time, frames,
                              e.isOutput && options_.enableOutput ? mix : nullptr);
        }
    }
    // Counted in frames and advanced last, so channels are given the position of the buffer's
    // first frame.
    sampleTime_ += frames;
}

}  // namespace rh
