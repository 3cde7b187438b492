// AudioController: the real-time audio engine. It owns an input source (the microphone's stand-in),
// a set of channels, and a render thread that, while running, renders one buffer of
// framesPerBuffer frames every framesPerBuffer / sampleRate seconds of real time: it pulls the
// input, runs every channel (filters, output receivers, volume) and mixes the channels' output.
// There is no sound card here, so the mixed output is discarded while running; an offline render
// pulls a given number of frames through the same per-buffer path and answers the mix.
//
// Stream format: 32-bit float, non-interleaved, at the description's own sample rate. An empty or
// other description makes start() and renderOffline() fail.
//
// Threads: construction, channel and source changes, start(), stop() and renderOffline() on one
// control thread (the main thread in the app). The per-buffer path on the render thread (or on the
// caller's thread for renderOffline) takes no lock, allocates nothing and touches no file.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/AudioChannel.h"
#include "platform/audio/AudioInputSource.h"
#include "platform/audio/RealtimeHandoff.h"
#include "platform/base/Result.h"
#include "platform/media/AudioTypes.h"

namespace rh {

struct AudioControllerOptions {
    bool enableInput = true;
    bool enableOutput = true;
    bool voiceProcessing = false;
    bool mixWithOtherApps = false;
    bool bluetoothInput = false;
    bool useHardwareSampleRate = false;  // false: the stream's own rate
    uint32_t framesPerBuffer = 512;      // 1 ... AudioChannel::kMaxFramesPerBuffer
};

class AudioController {
public:
    explicit AudioController(AudioStreamDescription format, AudioControllerOptions options = {});
    ~AudioController();
    AudioController(const AudioController&) = delete;
    AudioController& operator=(const AudioController&) = delete;

    const AudioStreamDescription& audioDescription() const { return format_; }
    const AudioControllerOptions& options() const { return options_; }

    // The input (default: AudioInputSource::defaultInput()). Fails while running.
    Status setInputSource(std::shared_ptr<AudioInputSource> source);
    const std::shared_ptr<AudioInputSource>& inputSource() const { return source_; }

    // A channel fed by the input, and/or one whose output is mixed into the engine's output.
    void addInputReceiver(std::shared_ptr<AudioChannel> channel);
    void addChannels(const std::vector<std::shared_ptr<AudioChannel>>& channels);
    void removeChannel(const std::shared_ptr<AudioChannel>& channel);

    // Opens the input and starts the render thread. Starting a running controller succeeds.
    Status start();
    void stop();
    bool isRunning() const { return running_; }
    // Buffers rendered since the last start (read from any thread).
    uint64_t renderedBufferCount() const { return renderedBuffers_.load(std::memory_order_relaxed); }

    // Stopped only: pulls `frames` frames through the engine in buffers of `framesPerBuffer`
    // (0: the options' size) and writes the mixed output into `output` when given (its buffers
    // must hold `frames` floats; it is overwritten). The input continues from where the last
    // offline render left it.
    Status renderOffline(uint32_t frames, AudioBufferList* output = nullptr, uint32_t framesPerBuffer = 0);

private:
    struct Entry {
        std::shared_ptr<AudioChannel> channel;
        bool receivesInput = false;
        bool isOutput = false;
    };
    struct Graph {
        std::vector<Entry> entries;
    };
    Status checkFormat() const;
    Status openSource();
    void publish();
    void engineWillRender();
    void renderLoop();
    void renderBuffer(uint32_t frames, AudioBufferList* mix, uint64_t hostTime);

    AudioStreamDescription format_;
    AudioControllerOptions options_;
    std::shared_ptr<AudioInputSource> source_;
    bool sourceOpen_ = false;
    std::vector<Entry> entries_;  // control thread
    RealtimeHandoff<Graph> graph_;
    bool running_ = false;
    std::atomic<bool> keepRendering_{false};
    std::thread thread_;
    std::atomic<uint64_t> renderedBuffers_{0};
    // Render side.
    std::vector<float> inputMemory_;
    std::vector<float> silenceMemory_;
    AudioBufferList input_;
    AudioBufferList silence_;
    double sampleTime_ = 0;
};

}  // namespace rh
