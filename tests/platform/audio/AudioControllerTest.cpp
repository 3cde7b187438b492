/*
 * Checks which formats and inputs the engine refuses, and what it renders from the ones it takes.
 * Most tests build an `Engine`, which wires a source through a controller into one channel, and
 * then call `renderOffline`, so a known number of frames lands in an `Output` and can be compared
 * sample by sample. `mapFilter` changes samples on the way and `Tap` records them after the
 * filters but before the volume. One test uses the real-time path instead, waiting for buffers to
 * arrive between start and stop. The file tests write their own wave files into a temporary
 * directory.
 */
#include "platform/audio/AudioController.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "support/TempDir.h"
#include "platform/audio/AudioError.h"
#include "platform/audio/AudioSignals.h"
#include "platform/audio/AudioUnit.h"

namespace rh {
namespace {

using test::kRate;

const AudioStreamDescription kStereo = AudioStreamDescription::float32NonInterleaved(kRate, 2);

// Output buffers for an offline render.
struct Output {
    // The vectors get their final size before the list takes pointers into them. Each buffer
    // describes one channel with its size in bytes, so 4000 frames make 16000 bytes. A copy of an
    // `Output` would still point at the samples of the original.
    explicit Output(uint32_t frames, uint32_t channels = 2) : data(channels, std::vector<float>(frames)) {
        list.count = channels;
        for (uint32_t c = 0; c < channels; ++c) list.buffers[c] = {data[c].data(), frames * uint32_t(sizeof(float)), 1};
    }
    std::vector<std::vector<float>> data;
    AudioBufferList list;
};

// A tap that copies what it sees (test only: it allocates as it grows).
struct Tap {
    std::vector<std::vector<float>> channels = std::vector<std::vector<float>>(2);
    std::vector<double> sampleTimes;
    std::shared_ptr<AudioReceiver> receiver() {
        // The callback captures `this`, so the tap must outlive any rendering that calls it. Each
        // call appends to what is there, which joins the slices of a render into one run of
        // samples, with one start time kept per slice.
        return std::make_shared<AudioReceiver>([this](const AudioTimeStamp& t, uint32_t frames, const AudioBufferList& l) {
            sampleTimes.push_back(t.sampleTime);
            for (uint32_t c = 0; c < l.count && c < 2; ++c) {
                channels[c].insert(channels[c].end(), l.channelFloats(c), l.channelFloats(c) + frames);
            }
        });
    }
};

// Pulls the input first and then applies `f` in place to each sample, one channel after the other.
// If the pull fails, the buffers are left as they are.
std::shared_ptr<AudioFilter> mapFilter(std::function<float(float)> f) {
    return std::make_shared<AudioCallbackFilter>(
        [f](AudioProducer& producer, const AudioTimeStamp&, uint32_t& frames, AudioBufferList& list) {
            if (!producer.produce(list, frames).ok()) return;
            for (uint32_t c = 0; c < list.count; ++c) {
                float* s = list.channelFloats(c);
                for (uint32_t i = 0; i < frames; ++i) s[i] = f(s[i]);
            }
        });
}

struct Engine {
    // The channel is registered twice: as an input receiver it gets the source's audio, and as a
    // channel it feeds the output. `controller` is declared before `channel` because the channel
    // is built from it; members are destroyed in reverse order, so the engine's own reference to
    // the channel goes first.
    explicit Engine(std::shared_ptr<AudioInputSource> source, AudioStreamDescription format = kStereo)
        : controller(format, AudioControllerOptions{.framesPerBuffer = 256}) {
        // A constructor cannot use ASSERT macros, which return from a void function, so a refused
        // source is recorded as a failure and the setup carries on.
        EXPECT_TRUE(controller.setInputSource(std::move(source)).ok());
        channel = std::make_shared<AudioChannel>(controller);
        controller.addInputReceiver(channel);
        controller.addChannels({channel});
    }
    AudioController controller;
    std::shared_ptr<AudioChannel> channel;
};

TEST(AudioControllerTest, RefusesFormatsItCannotCarry) {
    // In order: a format with nothing filled in, one with its last flag set, one with integer
    // samples, and one with nine channels.
    const AudioStreamDescription bad[] = {
        AudioStreamDescription{},
        AudioStreamDescription{kRate, 2, AudioStreamDescription::SampleFormat::Float32, true},
        AudioStreamDescription{kRate, 2, AudioStreamDescription::SampleFormat::Int16, false},
        AudioStreamDescription::float32NonInterleaved(kRate, 9),
    };
    for (const auto& format : bad) {
        // Construction reports nothing; the bad format shows up at start. The failed start must
        // leave the controller not running, and rendering offline must fail as well.
        AudioController controller(format);
        auto started = controller.start();
        ASSERT_FALSE(started.ok());
        EXPECT_TRUE(started.error().is(kAudioErrorDomain, AudioErrorCode::InvalidFormat));
        EXPECT_FALSE(controller.isRunning());
        EXPECT_FALSE(controller.renderOffline(64).ok());
    }
}

TEST(AudioControllerTest, AnInputThatCannotOpenFailsTheStart) {
    test::TempDir dir;
    AudioController controller(kStereo);
    // Setting the source succeeds although the file does not exist. The file only matters once the
    // engine starts, and that is where NoInput is expected.
    ASSERT_TRUE(controller.setInputSource(std::make_shared<FileAudioSource>(dir.file("missing.wav"))).ok());
    auto started = controller.start();
    ASSERT_FALSE(started.ok());
    EXPECT_TRUE(started.error().is(kAudioErrorDomain, AudioErrorCode::NoInput));
    EXPECT_FALSE(controller.isRunning());

    std::ofstream(dir.file("junk.wav")) << "RIFF\x10\0\0\0WAVEjunk";
    ASSERT_TRUE(controller.setInputSource(std::make_shared<FileAudioSource>(dir.file("junk.wav"))).ok());
    EXPECT_FALSE(controller.renderOffline(64).ok());
}

TEST(AudioControllerTest, FileInputFeedsTheChannels) {
    test::TempDir dir;
    const auto left = test::sine(440, 0.5, 3000);
    const auto right = test::noise(3000, 0.25f);
    ASSERT_TRUE(writeWaveFile(dir.file("in.wav"), {left, right}, kRate).ok());
    ASSERT_TRUE(writeWaveFile(dir.file("slow.wav"), {left}, 22050).ok());

    Engine engine(std::make_shared<FileAudioSource>(dir.file("in.wav"), false));
    engine.channel->setVolume(1);
    // The output is 1000 frames longer than the file, so the same render shows both the copied
    // samples and the silence that follows them.
    Output out(4000);
    // Slices of 300 frames do not divide 4000: thirteen full ones are followed by one of 100. The
    // exact comparison below would show a frame lost or repeated where two slices meet.
    ASSERT_TRUE(engine.controller.renderOffline(4000, &out.list, 300).ok());
    EXPECT_EQ(std::vector<float>(out.data[0].begin(), out.data[0].begin() + 3000), left);
    EXPECT_EQ(std::vector<float>(out.data[1].begin(), out.data[1].begin() + 3000), right);
    EXPECT_EQ(test::peak(std::span<const float>(out.data[0]).subspan(3000)), 0.0f) << "silence after the end";

    // The constructor expects this source to be accepted, so the mismatch between 22050 and 44100
    // Hz has to come out at the first render.
    Engine other(std::make_shared<FileAudioSource>(dir.file("slow.wav")));
    auto rendered = other.controller.renderOffline(64);
    ASSERT_FALSE(rendered.ok()) << "a file at another rate is refused";
}

TEST(AudioControllerTest, FiltersRunInOrderAndTheTapHearsThemBeforeTheVolume) {
    // The source has a single channel that repeats every four frames; the loop below expects the
    // same values on both output channels.
    Engine engine(SyntheticAudioSource::samples({{0.1f, 0.2f, 0.3f, 0.4f}}, true));
    Tap tap;
    // Doubling before adding one makes the order visible: 0.1 becomes 1.2, whereas the reverse
    // order would give 2.2.
    engine.channel->addFilter(mapFilter([](float x) { return x * 2; }));
    engine.channel->addFilter(mapFilter([](float x) { return x + 1; }));
    engine.channel->addOutputReceiver(tap.receiver());
    engine.channel->setVolume(0);

    Output out(8);
    ASSERT_TRUE(engine.controller.renderOffline(8, &out.list, 3).ok());
    const std::vector<float> processed = {1.2f, 1.4f, 1.6f, 1.8f, 1.2f, 1.4f, 1.6f, 1.8f};
    for (int c = 0; c < 2; ++c) {
        ASSERT_EQ(tap.channels[c].size(), 8u);
        for (size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(tap.channels[c][i], processed[i]);
        EXPECT_EQ(test::peak(out.data[c]), 0.0f) << "volume 0: nothing reaches the output";
    }
    // Eight frames in slices of three are rendered as 3, 3 and 2, which start at sample times 0, 3
    // and 6.
    EXPECT_EQ(tap.sampleTimes, (std::vector<double>{0, 3, 6}));

    // The source keeps its position between renders. Eight frames are two full periods, so this
    // render begins at 0.1 again: (0.1 * 2 + 1) * 0.5 = 0.6. The new volume has to apply from the
    // very first sample.
    engine.channel->setVolume(0.5f);
    ASSERT_TRUE(engine.controller.renderOffline(4, &out.list).ok());
    EXPECT_FLOAT_EQ(out.data[0][0], 0.6f);

    // Replaces both earlier filters instead of adding a third: -0.1 * 0.5 = -0.05. With no filters
    // left, the plain 0.1 * 0.5 = 0.05 comes through.
    engine.channel->setFilters({mapFilter([](float x) { return -x; })});
    ASSERT_TRUE(engine.controller.renderOffline(4, &out.list).ok());
    EXPECT_FLOAT_EQ(out.data[0][0], -0.05f);
    engine.channel->removeAllFilters();
    ASSERT_TRUE(engine.controller.renderOffline(4, &out.list).ok());
    EXPECT_FLOAT_EQ(out.data[1][0], 0.05f);
}

TEST(AudioControllerTest, UnitsExistOnceTheEngineRenders) {
    Engine engine(SyntheticAudioSource::sine(440, 0.5f));
    auto before = std::make_shared<AudioUnitFilter>(effectComponent(kAudioUnitSubTypeDelay));
    engine.channel->addFilter(before);
    // A filter attached before the first render has no unit yet. Rendering creates it with the
    // controller's own format, so callers must expect null until then.
    EXPECT_EQ(before->audioUnit(), nullptr);
    ASSERT_TRUE(engine.controller.renderOffline(256).ok());
    ASSERT_NE(before->audioUnit(), nullptr);
    EXPECT_EQ(before->audioUnit()->format(), kStereo);

    auto after = std::make_shared<AudioUnitFilter>(effectComponent(kAudioUnitSubTypeReverb2));
    engine.channel->addFilter(after);
    EXPECT_NE(after->audioUnit(), nullptr) << "attached to an engine that has rendered";

    // Adding a filter whose component does not exist reports no failure at the call. The filter
    // stays in the chain without a unit and keeps the reason in `creationError`.
    auto bogus = std::make_shared<AudioUnitFilter>(AudioComponentDescription{1, 2, 3});
    engine.channel->addFilter(bogus);
    EXPECT_EQ(bogus->audioUnit(), nullptr);
    ASSERT_NE(bogus->creationError(), nullptr);
    EXPECT_TRUE(engine.controller.renderOffline(256).ok()) << "a filter without a unit passes audio through";
}

TEST(AudioControllerTest, StartsStopsAndRendersInRealTime) {
    Engine engine(SyntheticAudioSource::sine(440, 0.5f));
    std::atomic<int> buffers{0};
    engine.channel->addOutputReceiver(std::make_shared<AudioReceiver>(
        [&](const AudioTimeStamp& t, uint32_t frames, const AudioBufferList&) {
            // 256 is the buffer size `Engine` asks for in its controller options.
            EXPECT_EQ(frames, 256u);
            EXPECT_GT(t.hostTime, 0u);
            buffers.fetch_add(1);
        }));
    ASSERT_TRUE(engine.controller.start().ok());
    EXPECT_TRUE(engine.controller.start().ok()) << "starting a running engine is harmless";
    EXPECT_TRUE(engine.controller.isRunning());
    // Offline and real-time rendering exclude each other: a running engine answers Running. The
    // input source cannot be changed while it runs either.
    auto offline = engine.controller.renderOffline(64);
    ASSERT_FALSE(offline.ok());
    EXPECT_TRUE(offline.error().is(kAudioErrorDomain, AudioErrorCode::Running));
    EXPECT_FALSE(engine.controller.setInputSource(SyntheticAudioSource::silence()).ok());
    // Three buffers of 256 frames last about 17 ms at 44100 Hz. The ten seconds are only a ceiling
    // for a heavily loaded machine, and the loop ends as soon as the third buffer arrives.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (buffers.load() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(buffers.load(), 3);
    engine.controller.stop();
    EXPECT_FALSE(engine.controller.isRunning());
    // Read after `stop` has returned, so no callback may still be pending. The 30 ms wait spans
    // about five buffer periods, enough for a late one to show.
    const int stopped = buffers.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(buffers.load(), stopped) << "no buffer after stop";
    engine.controller.stop();
}

TEST(AudioControllerTest, WaveFilesRoundTrip) {
    test::TempDir dir;
    const std::vector<std::vector<float>> in = {test::noise(1000, 1.0f, 3), test::sine(100, 0.9, 1000)};
    ASSERT_TRUE(writeWaveFile(dir.file("a.wav"), in, 48000).ok());
    double rate = 0;
    auto read = readWaveFile(dir.file("a.wav"), &rate);
    ASSERT_TRUE(read.ok());
    // Exact equality, not a tolerance: the samples must come back without being rounded to
    // integers.
    EXPECT_EQ(*read, in);
    EXPECT_EQ(rate, 48000);
    // Truncated at every length: an error or fewer frames, never a read past the end.
    std::ifstream file(dir.file("a.wav"), std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    for (size_t cut : {size_t(0), size_t(11), size_t(20), size_t(43), size_t(44), size_t(45), bytes.size() - 1}) {
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read. Truncation clears the previous, shorter cut.
        std::ofstream(dir.file("cut.wav"), std::ios::binary | std::ios::trunc).write(bytes.data(), std::streamsize(cut));
        auto partial = readWaveFile(dir.file("cut.wav"), nullptr);
        if (partial.ok()) {
            // A reader may accept a cut file, but every cut drops at least one byte, so the full
            // 1000 frames cannot be there.
            EXPECT_LT(partial->at(0).size(), 1000u);
        }
    }
}

}  // namespace
}  // namespace rh
