/*
 * Supplies the engine's input from a generator, from samples in memory or from a WAVE file, and
 * reads and writes such files. A file source decodes the whole file in open() and then plays it
 * through a sample-based SyntheticAudioSource, so render() does no file work. open() must come
 * before render(): it sets the sample rate and rewinds the generator, so reopening a source
 * replays the same signal from the start.
 */
#include "platform/audio/AudioInputSource.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

#include "platform/audio/AudioError.h"

namespace rh {

namespace {

Error fileError(const std::string& path, std::string_view what) {
    return Error(kAudioErrorDomain, AudioErrorCode::BadFile, std::string(what) + ": " + path);
}

// Each byte is widened to unsigned before the shift; as a signed int, a top byte of 0x80 or more
// would overflow when shifted by 24.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
// Bytes go out lowest first whatever the machine's own byte order, matching le32().
void put32(std::string& out, uint32_t v) { for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff)); }
void put16(std::string& out, uint16_t v) { out.push_back(char(v & 0xff)); out.push_back(char(v >> 8)); }

}  // namespace

std::shared_ptr<AudioInputSource> AudioInputSource::defaultInput() {
    // An empty variable counts as unset. A path is not checked here: the file is read in open(),
    // so a bad one shows up when the engine starts or renders offline.
    if (const char* path = std::getenv("REELHOP_AUDIO_INPUT"); path != nullptr && *path != '\0') {
        return std::make_shared<FileAudioSource>(path, true);
    }
    return SyntheticAudioSource::silence();
}

std::shared_ptr<SyntheticAudioSource> SyntheticAudioSource::silence() {
    return std::shared_ptr<SyntheticAudioSource>(new SyntheticAudioSource(Kind::Silence));
}

std::shared_ptr<SyntheticAudioSource> SyntheticAudioSource::sine(double frequency, float amplitude) {
    auto s = std::shared_ptr<SyntheticAudioSource>(new SyntheticAudioSource(Kind::Sine));
    s->frequency_ = frequency;
    s->amplitude_ = amplitude;
    return s;
}

std::shared_ptr<SyntheticAudioSource> SyntheticAudioSource::noise(float amplitude, uint32_t seed) {
    auto s = std::shared_ptr<SyntheticAudioSource>(new SyntheticAudioSource(Kind::Noise));
    s->amplitude_ = amplitude;
    // Seed 0 is replaced by 1, so both seeds give the same sequence.
    s->seed_ = seed == 0 ? 1 : seed;
    return s;
}

std::shared_ptr<SyntheticAudioSource> SyntheticAudioSource::samples(std::vector<std::vector<float>> channels, bool loop) {
    auto s = std::shared_ptr<SyntheticAudioSource>(new SyntheticAudioSource(Kind::Samples));
    s->samples_ = std::move(channels);
    s->loop_ = loop;
    return s;
}

Status SyntheticAudioSource::open(const AudioStreamDescription& format) {
    if (!format.isValid()) return Error(kAudioErrorDomain, AudioErrorCode::InvalidFormat, "no stream format");
    sampleRate_ = format.sampleRate;
    phase_ = 0;
    // Noise restarts from its seed, so every open() yields the same samples.
    state_ = seed_;
    position_ = 0;
    return okStatus();
}

void SyntheticAudioSource::render(AudioBufferList& buffers, uint32_t frames) {
    const uint32_t count = std::min<uint32_t>(buffers.count, kMaxAudioChannels);
    // Calls the generator once per frame and copies the value to every channel, so the channels
    // are identical and the generator's state advances by frames, not by frames times channels. A
    // null channel buffer is skipped without disturbing the others.
    auto fill = [&](auto sampleAt) {
        for (uint32_t n = 0; n < frames; ++n) {
            const float v = sampleAt(n);
            for (uint32_t c = 0; c < count; ++c) {
                if (float* out = buffers.channelFloats(c)) out[n] = v;
            }
        }
    };
    switch (kind_) {
        case Kind::Silence:
            fill([](uint32_t) { return 0.0f; });
            break;
        case Kind::Sine: {
            const double step = 2.0 * std::numbers::pi * frequency_ / sampleRate_;
            fill([&](uint32_t) {
                const float v = amplitude_ * float(std::sin(phase_));
                // The phase is kept within one turn, because a steadily growing one would lose
                // precision in a long run.
                phase_ = std::fmod(phase_ + step, 2.0 * std::numbers::pi);
                return v;
            });
            break;
        }
        case Kind::Noise:
            fill([&](uint32_t) {
                // Unsigned arithmetic wraps at 32 bits, which this generator relies on. The upper
                // 24 bits fit a float exactly; dividing by 2^23 and subtracting 1 maps them to -1
                // up to just below 1, so a shifted value of 2^23 gives 0.
                state_ = state_ * 1664525u + 1013904223u;
                return amplitude_ * (float(state_ >> 8) / float(1u << 23) - 1.0f);
            });
            break;
        case Kind::Samples:
            for (uint32_t c = 0; c < count; ++c) {
                float* out = buffers.channelFloats(c);
                if (out == nullptr) continue;
                // Outputs beyond the last source channel repeat that channel, so a mono recording
                // fills both sides of a stereo stream. With no channels at all the output is
                // silence.
                const std::vector<float>* src = samples_.empty() ? nullptr : &samples_[std::min<size_t>(c, samples_.size() - 1)];
                for (uint32_t n = 0; n < frames; ++n) {
                    uint64_t at = position_ + n;
                    float v = 0;
                    if (src != nullptr && !src->empty()) {
                        // The empty check above protects this remainder from dividing by zero. In
                        // a loop of 6 samples, frame 8 plays sample 2; without looping, frames
                        // past the end are silent.
                        if (loop_) at %= src->size();
                        if (at < src->size()) v = (*src)[size_t(at)];
                    }
                    out[n] = v;
                }
            }
            break;
    }
    // Advanced once, after all channels, so that each of them reads the same stretch of time.
    position_ += frames;
}

Status FileAudioSource::open(const AudioStreamDescription& format) {
    if (!format.isValid()) return Error(kAudioErrorDomain, AudioErrorCode::InvalidFormat, "no stream format");
    double rate = 0;
    RH_ASSIGN_OR_RETURN(auto channels, readWaveFile(path_, &rate));
    // There is no resampling: a file at another rate would play at the wrong speed and pitch, so
    // it is refused. Half a hertz of difference is tolerated.
    if (std::fabs(rate - format.sampleRate) > 0.5) {
        return Error(kAudioErrorDomain, AudioErrorCode::BadFile, "the file's sample rate differs from the engine's");
    }
    samples_ = SyntheticAudioSource::samples(std::move(channels), loop_);
    return samples_->open(format);
}

void FileAudioSource::render(AudioBufferList& buffers, uint32_t frames) {
    // Until open() has succeeded once there is nothing to play, and the buffers keep what they
    // held.
    if (samples_) samples_->render(buffers, frames);
}

// Walks the file's chunks to find the format and the sample data, then splits the interleaved
// samples into one vector per channel. Decoding waits until the walk is over, so the two chunks
// may come in either order and unknown chunks are passed over.
Result<std::vector<std::vector<float>>> readWaveFile(const std::string& path, double* sampleRate) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fileError(path, "cannot open audio file");
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp(data.data(), "RIFF", 4) != 0 || std::memcmp(data.data() + 8, "WAVE", 4) != 0) {
        return fileError(path, "not a RIFF/WAVE file");
    }
    uint16_t format = 0, channels = 0, bits = 0;
    uint32_t rate = 0;
    const uint8_t* samples = nullptr;
    size_t sampleBytes = 0;
    size_t at = 12;
    // A full 8-byte chunk header must remain, which also keeps the subtraction for `available`
    // from wrapping below zero.
    while (at + 8 <= data.size()) {
        const uint8_t* chunk = data.data() + at;
        const size_t size = le32(chunk + 4);
        const size_t available = data.size() - at - 8;
        // A chunk may claim more bytes than the file holds, for instance when the file was cut
        // short; only those present are used.
        const size_t body = std::min(size, available);
        // The 16 bytes cover every field read here up to the bit depth. The sub-format lies at
        // bytes 24 and 25 of the body, hence the larger minimum below.
        if (std::memcmp(chunk, "fmt ", 4) == 0 && body >= 16) {
            format = le16(chunk + 8);
            channels = le16(chunk + 10);
            rate = le32(chunk + 12);
            bits = le16(chunk + 22);
            if (format == 0xFFFE && body >= 26) format = le16(chunk + 32);  // extensible: sub-format
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            samples = chunk + 8;
            sampleBytes = body;
        }
        // Chunks are padded to an even length: a body of 5 bytes moves on by 8 + 5 + 1 = 14.
        at += 8 + body + (body & 1);
    }
    const bool pcm16 = format == 1 && bits == 16;
    const bool float32 = format == 3 && bits == 32;
    // This also rules out the zero channel count and zero sample size that would break the
    // division below.
    if (samples == nullptr || channels == 0 || channels > 64 || rate == 0 || !(pcm16 || float32)) {
        return fileError(path, "unsupported audio file (16-bit PCM or 32-bit float WAVE)");
    }
    const size_t bytesPerSample = bits / 8;
    // Whole frames only: 10 bytes of 16-bit stereo make 2 frames, and the last 2 bytes are
    // dropped.
    const size_t frames = sampleBytes / (bytesPerSample * channels);
    std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
    for (size_t f = 0; f < frames; ++f) {
        for (size_t c = 0; c < channels; ++c) {
            const uint8_t* p = samples + (f * channels + c) * bytesPerSample;
            float v;
            if (pcm16) {
                // The cast restores the sign, so 0xFFFF is -1. Dividing by 32768 maps the range to
                // -1 up to just below 1.
                v = float(int16_t(le16(p))) / 32768.0f;
            } else {
                const uint32_t raw = le32(p);
                // Copying the bits avoids reading a float through a pointer that may be unaligned.
                std::memcpy(&v, &raw, 4);
            }
            out[c][f] = v;
        }
    }
    // Set on success only; after an error the caller's value is unchanged.
    if (sampleRate != nullptr) *sampleRate = rate;
    return out;
}

// Writes interleaved 32-bit float samples. The first channel sets the length: shorter channels are
// padded with zeros and longer ones are cut.
Status writeWaveFile(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate) {
    if (channels.empty()) return Error::invalidArgument("no channels");
    const size_t frames = channels[0].size();
    const auto count = uint16_t(channels.size());
    std::string out;
    out += "RIFF";
    // Counts everything after this field: 4 bytes for "WAVE", 24 for the format chunk and 8 for
    // the data header make 36, plus the samples.
    put32(out, uint32_t(36 + frames * count * 4));
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 3);
    put16(out, count);
    put32(out, uint32_t(sampleRate));
    // Bytes per second, then bytes per frame: stereo at 48000 Hz gives 384000 and 8.
    put32(out, uint32_t(sampleRate) * count * 4);
    put16(out, uint16_t(count * 4));
    put16(out, 32);
    out += "data";
    put32(out, uint32_t(frames * count * 4));
    for (size_t f = 0; f < frames; ++f) {
        for (const auto& ch : channels) {
            const float v = f < ch.size() ? ch[f] : 0.0f;
            uint32_t raw;
            std::memcpy(&raw, &v, 4);
            put32(out, raw);
        }
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file.write(out.data(), std::streamsize(out.size()))) return fileError(path, "cannot write audio file");
    return okStatus();
}

}  // namespace rh
