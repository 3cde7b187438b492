// Input sources of the audio engine: where the "microphone" signal comes from. This machine has no
// capture device, so the engine takes its input from a synthetic generator (silence, a tone, noise
// or a fixed list of samples) or from an audio file that is read into memory when the source is
// opened, never while rendering.
//
// Threads: open() and close() on the control thread; render() on the render thread (no
// allocation, no file access, no locks).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/media/AudioTypes.h"

namespace rh {

class AudioInputSource {
public:
    virtual ~AudioInputSource() = default;
    // Prepares the source to render `format` (32-bit float non-interleaved).
    virtual Status open(const AudioStreamDescription& format) = 0;
    // Fills `frames` frames of every buffer of `buffers` (each holds at least that many floats).
    virtual void render(AudioBufferList& buffers, uint32_t frames) = 0;
    virtual void close() {}

    // The engine's default input: the file named by $REELHOP_AUDIO_INPUT (looped) when set,
    // otherwise silence.
    static std::shared_ptr<AudioInputSource> defaultInput();
};

// Samples computed from a formula or taken from a list. Sample n of every channel is the same
// unless the list gives channels of their own.
class SyntheticAudioSource : public AudioInputSource {
public:
    static std::shared_ptr<SyntheticAudioSource> silence();
    static std::shared_ptr<SyntheticAudioSource> sine(double frequency, float amplitude);
    // Uniform white noise in [-amplitude, amplitude] from a fixed seed (reproducible).
    static std::shared_ptr<SyntheticAudioSource> noise(float amplitude, uint32_t seed = 1);
    // One list per channel (a single list feeds every channel). Looped, or silence after the end.
    static std::shared_ptr<SyntheticAudioSource> samples(std::vector<std::vector<float>> channels, bool loop);

    Status open(const AudioStreamDescription& format) override;
    void render(AudioBufferList& buffers, uint32_t frames) override;
    // Frames rendered since open().
    uint64_t position() const { return position_; }

private:
    enum class Kind { Silence, Sine, Noise, Samples };
    SyntheticAudioSource(Kind kind) : kind_(kind) {}

    Kind kind_;
    double frequency_ = 0;
    float amplitude_ = 0;
    uint32_t seed_ = 1, state_ = 1;
    std::vector<std::vector<float>> samples_;
    bool loop_ = false;
    double sampleRate_ = 44100;
    double phase_ = 0;
    uint64_t position_ = 0;
};

// A RIFF/WAVE file (16-bit integer or 32-bit float PCM, any channel count) at the engine's rate,
// read whole by open(). Channels beyond the file's repeat its last channel.
class FileAudioSource : public AudioInputSource {
public:
    explicit FileAudioSource(std::string path, bool loop = true) : path_(std::move(path)), loop_(loop) {}
    Status open(const AudioStreamDescription& format) override;
    void render(AudioBufferList& buffers, uint32_t frames) override;

private:
    std::string path_;
    bool loop_;
    std::shared_ptr<SyntheticAudioSource> samples_;
};

// Reads a RIFF/WAVE file into per-channel float samples; `sampleRate` receives the file's rate.
Result<std::vector<std::vector<float>>> readWaveFile(const std::string& path, double* sampleRate);
// Writes 32-bit float per-channel samples as a RIFF/WAVE file (for tools and listening checks).
Status writeWaveFile(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate);

}  // namespace rh
