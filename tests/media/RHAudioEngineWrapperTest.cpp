/*
 * Feeds synthetic sound through the engine and checks what its delegate receives, so a preset or
 * chain is judged by the samples it produces. Renders are offline except where start() and stop()
 * are tested, and a Recorder set as delegate keeps the processed buffers. Order matters for
 * presets holding unit effects: the preset is loaded, a first render brings the units into being,
 * the main run loop then delivers their parameters, and only then does the sound under test go in.
 * Preset files come from the bundle through presetPath, while damaged, missing and saved ones live
 * under the fixture's home_.
 */
#include "media/RHAudioEngineWrapper.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "media/EffectRunner.h"
#include "media/RHAudioUnitEffect.h"
#include "media/RHPresetAudioEffect.h"
#include "media/RHTremoloAudioEffect.h"
#include "media/RHVoicePresets.h"
#include "platform/audio/AudioSession.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"

namespace rh {
namespace {

using test::EffectTest;

// The recorder's stand-in: copies every processed buffer into memory reserved up front.
class Recorder : public RHAudioEngineWrapperDelegate {
public:
    // The default holds four seconds per channel at 44100 Hz. The vectors get their full size
    // here, so the callback never reallocates them, which matters because it may run on another
    // thread once the engine is started.
    explicit Recorder(size_t capacity = 44100 * 4) : left(capacity), right(capacity) {}
    void audioEngine(RHAudioEngineWrapper&, const AudioTimeStamp* time, uint32_t frames,
                     const AudioBufferList* buffer) override {
        const size_t at = count.load();
        // Samples past the capacity are dropped while count still grows by the whole buffer. With
        // a capacity of 16 and a buffer of 128 frames, 16 samples are kept and count becomes 128,
        // so count is no measure of what is stored.
        for (uint32_t i = 0; i < frames && at + i < left.size(); ++i) {
            left[at + i] = buffer->channelFloats(0)[i];
            right[at + i] = buffer->channelFloats(1)[i];
        }
        lastSampleTime = time->sampleTime;
        // The count is published after the samples and the time are written, so a thread that
        // reads the new count also sees the data it covers.
        count.store(at + frames);
        calls.fetch_add(1);
    }
    // Answers the left channel only. The range must lie within the capacity; it is not checked
    // against the capacity or against count.
    std::vector<float> take(size_t from, size_t n) const {
        return std::vector<float>(left.begin() + long(from), left.begin() + long(from + n));
    }
    std::vector<float> left, right;
    std::atomic<size_t> count{0};
    std::atomic<int> calls{0};
    double lastSampleTime = -1;
};

// A missing resource fails the test and yields an empty path. EXPECT is used because a gtest
// ASSERT can't return from a function that answers a value.
std::string presetPath(const std::string& name) {
    auto path = Bundle::main().pathForResource(name, RHAudioEngineWrapper::kPresetType);
    EXPECT_TRUE(path.has_value()) << name;
    return path.value_or("");
}

// Loads a preset into a fresh engine fed with `input` on both channels, lets the unit effects
// receive their parameters, and answers what the delegate got for the input.
std::vector<float> renderPreset(const std::string& name, const std::vector<float>& input) {
    // These 512 silent frames are spent on the first render, while the unit effects still have
    // their default parameters. The input itself then starts at frame 512, after the parameters
    // have arrived.
    std::vector<float> feed(512, 0.0f);
    feed.insert(feed.end(), input.begin(), input.end());
    RHAudioEngineWrapper engine(AudioControllerOptions{}, SyntheticAudioSource::samples({feed}, false));
    auto recorder = std::make_shared<Recorder>(feed.size());
    engine.setDeleagte(recorder);
    engine.load(presetPath(name));
    EXPECT_FALSE(engine.effects().empty()) << name;
    EXPECT_TRUE(engine.audioController()->renderOffline(512).ok());
    // Moving the run loop on by one retry interval fires the pending retry, which finds the units
    // made by the first render. Without this step the input would be heard through default
    // settings.
    RunLoop::main().advance(RHAudioUnitEffect::kRetryInterval);
    EXPECT_TRUE(engine.audioController()->renderOffline(uint32_t(input.size())).ok());
    // The warm-up is cut off here, but a delay added by the effects is not compensated: a late
    // echo or a shifter's latency stays in the result.
    return recorder->take(512, input.size());
}

// 0 for a scaled copy of the dry signal, 1 for a signal unrelated to it.
double unlikeness(const std::vector<float>& dry, const std::vector<float>& wet) {
    // This is the normalised correlation at zero lag, turned from a cosine into a sine: a
    // correlation of 0.6 gives sqrt(1 - 0.36) = 0.8. The sign is lost in the square, so an
    // inverted copy also counts as alike. The wet signal must be at least as long as the dry one.
    double xy = 0, xx = 0, yy = 0;
    for (size_t i = 0; i < dry.size(); ++i) xy += double(dry[i]) * wet[i], xx += double(dry[i]) * dry[i], yy += double(wet[i]) * wet[i];
    // Silence on either side would divide by zero, so it counts as wholly unlike. Callers that
    // expect a large value must therefore check the level as well.
    if (xx == 0 || yy == 0) return 1;
    const double corr = xy / std::sqrt(xx * yy);
    // Rounding can push the squared correlation slightly above 1, and the square root of a
    // negative number would be NaN.
    return std::sqrt(std::max(0.0, 1 - corr * corr));
}

TEST_F(EffectTest, TheGraphCarriesTheStreamFormatAndIsSilent) {
    RHAudioEngineWrapper engine;
    const AudioStreamDescription asbd = engine.asbd();
    EXPECT_EQ(asbd.sampleRate, 44100);
    EXPECT_EQ(asbd.channels, 2u);
    EXPECT_EQ(asbd.format, AudioStreamDescription::SampleFormat::Float32);
    EXPECT_FALSE(asbd.interleaved);
    // Four bytes, not eight: in a non-interleaved format a frame is counted within one channel's
    // buffer, which holds a single Float32.
    EXPECT_EQ(asbd.bytesPerFrame(), 4u);
    EXPECT_EQ(engine.playthrough()->volume(), 0.0f);
    EXPECT_TRUE(engine.effects().empty());
    const auto& options = engine.audioController()->options();
    EXPECT_TRUE(options.enableInput && options.enableOutput);
    EXPECT_FALSE(options.voiceProcessing || options.mixWithOtherApps || options.bluetoothInput ||
                 options.useHardwareSampleRate);
    EXPECT_EQ(RHAudioEngineWrapper::presetNames(),
              (std::vector<std::string>{"mid", "low", "high", "ghost", "hallow", "robot"}));

    // Asking for the shared engine creates it, so it is dropped again right after to keep its
    // state out of later tests.
    EXPECT_EQ(&RHAudioEngineWrapper::sharedInstance(), &RHAudioEngineWrapper::sharedInstance());
    RHAudioEngineWrapper::resetForTesting();
}

TEST_F(EffectTest, AnEmptyChainHandsOnTheInputUnchangedAndNothingIsHeard) {
    const auto voice = test::voice(5000);
    const auto noise = test::noise(5000, 0.4f);
    // 333 does not divide 5000, so the last buffer is a short one: 15 full buffers cover 4995
    // frames and the remaining 5 start at sample time 4995, the value checked below.
    RHAudioEngineWrapper engine(AudioControllerOptions{.framesPerBuffer = 333},
                                SyntheticAudioSource::samples({voice, noise}, false));
    auto recorder = std::make_shared<Recorder>(5000);
    engine.setDeleagte(recorder);
    EXPECT_EQ(engine.deleagte(), recorder);
    engine.setEffects({});
    // The output starts at 1.0, so the zero peak at the end proves that silence was written and
    // not just that nothing touched the buffers.
    std::vector<std::vector<float>> out(2, std::vector<float>(5000, 1.0f));
    AudioBufferList list;
    list.count = 2;
    for (int c = 0; c < 2; ++c) list.buffers[c] = {out[c].data(), 5000 * 4, 1};
    ASSERT_TRUE(engine.audioController()->renderOffline(5000, &list).ok());
    EXPECT_EQ(recorder->left, voice);
    EXPECT_EQ(recorder->right, noise);
    EXPECT_EQ(recorder->lastSampleTime, 4995);
    EXPECT_EQ(test::peak(out[0]) + test::peak(out[1]), 0.0f) << "the playthrough's volume is 0";
}

TEST_F(EffectTest, EveryShippedPresetLoadsAsComposed) {
    for (const auto& name : RHAudioEngineWrapper::presetNames()) {
        auto loaded = RHPresetAudioEffect::loadFromPath(presetPath(name));
        ASSERT_TRUE(loaded) << name;
        auto composed = composeVoicePreset(name);
        // The shipped file and the composing code must agree, so a change to composeVoicePreset
        // fails here until the files are written anew.
        EXPECT_TRUE(loaded->isEqual(*composed)) << name << ": regenerate with the voice_presets target";
        EXPECT_EQ(loaded->name(), name);
    }
    EXPECT_FALSE(composeVoicePreset("nope"));
}

TEST_F(EffectTest, MidIsNearlyTransparent) {
    const auto voice = test::voice(44100);
    const auto out = renderPreset("mid", voice);
    EXPECT_LT(unlikeness(voice, out), 0.01);
    EXPECT_NEAR(test::rms(out) / test::rms(voice), 1.0, 0.03);
}

TEST_F(EffectTest, LowAndHighMoveThePitch) {
    struct Case {
        const char* name;
        double expected;
    };
    // Seven semitones down from 440 Hz is about 293.7 Hz, and seven up is about 659.3 Hz. The 3
    // percent tolerance below is roughly half a semitone, so a neighbouring semitone would fail.
    for (const Case& c : {Case{"low", 440 * std::exp2(-7.0 / 12)}, Case{"high", 440 * std::exp2(7.0 / 12)}}) {
        const auto out = renderPreset(c.name, test::sine(440, 0.3, 44100));
        // The first 8192 samples are skipped so that the onset of the effect does not disturb the
        // measurement.
        const double found = test::dominantFrequency(std::span<const float>(out).subspan(8192, 16384), 100, 2000);
        EXPECT_NEAR(found, c.expected, c.expected * 0.03) << c.name;
    }
}

TEST_F(EffectTest, GhostHallowAndRobotSoundUnlikeTheDryVoice) {
    const auto voice = test::voice(44100);
    for (const char* name : {"ghost", "hallow", "robot"}) {
        const auto out = renderPreset(name, voice);
        const double u = unlikeness(voice, out);
        std::printf("%s: unlikeness to the dry voice %.3f, level %.3f of the dry\n", name, u,
                    test::rms(out) / test::rms(voice));
        // An unlikeness above 0.5 means a correlation below about 0.87 in size. Silence would
        // score 1 and pass, which is why the level is checked next.
        EXPECT_GT(u, 0.5) << name;
        EXPECT_GT(test::rms(out), 0.2 * test::rms(voice)) << name << " is not silence";
        EXPECT_TRUE(test::allFinite(out));
    }
}

TEST_F(EffectTest, LoadingTwiceGivesFreshChainsWithStatePerChannel) {
    const auto voice = test::voice(8192);
    const std::vector<float> silence(8192, 0.0f);
    // The comparison of the two renders needs the same 8192 input samples twice, so this source
    // has to repeat. The right channel is silent to expose any state leaking from the left.
    RHAudioEngineWrapper engine(AudioControllerOptions{}, SyntheticAudioSource::samples({voice, silence}, true));
    auto recorder = std::make_shared<Recorder>(3 * 8192);
    engine.setDeleagte(recorder);

    engine.load(presetPath("low"));
    // This copy keeps the first chain alive through the second load. Otherwise new effects could
    // be allocated at the freed addresses and the pointer comparison would mean nothing.
    const auto first = engine.effects();
    ASSERT_TRUE(engine.audioController()->renderOffline(8192).ok());
    engine.load(presetPath("low"));
    ASSERT_EQ(engine.effects().size(), first.size());
    for (size_t i = 0; i < first.size(); ++i) EXPECT_NE(engine.effects()[i].get(), first[i].get());
    ASSERT_TRUE(engine.audioController()->renderOffline(8192).ok());

    EXPECT_EQ(recorder->take(0, 8192), recorder->take(8192, 8192)) << "a new preset starts from silence";
    EXPECT_GT(test::rms(recorder->take(0, 8192)), 0.05);
    // (The pitch shifter's low-pass adds 1e-20 against denormals: silence stays below 1e-19.)
    EXPECT_LT(test::peak(recorder->right), 1e-19f) << "the silent channel shares no state with the voiced one";

    engine.load(presetPath("robot"));
    // A separately loaded copy serves as the reference for the number and order of the effects in
    // the engine's chain.
    auto robot = RHPresetAudioEffect::loadFromPath(presetPath("robot"));
    ASSERT_EQ(engine.playthrough()->filters().size(), robot->effects().size());
    for (size_t i = 0; i < robot->effects().size(); ++i) {
        EXPECT_EQ(engine.effects()[i]->className(), robot->effects()[i]->className()) << i;
    }
}

TEST_F(EffectTest, AMissingOrDamagedPresetLeavesAnEmptyChain) {
    RHAudioEngineWrapper engine;
    // A working preset goes in first, so an empty chain after the failed load shows that the old
    // one was removed and not left playing.
    engine.load(presetPath("ghost"));
    EXPECT_FALSE(engine.playthrough()->filters().empty());
    engine.load(home_.file("missing.rhae"));
    EXPECT_TRUE(engine.effects().empty());
    EXPECT_TRUE(engine.playthrough()->filters().empty());

    engine.load(presetPath("hallow"));
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the engine reads it.
    std::ofstream(home_.file("bad.rhae")) << "RHKA not really";
    engine.load(home_.file("bad.rhae"));
    EXPECT_TRUE(engine.playthrough()->filters().empty());
}

TEST_F(EffectTest, StartAndStopKeepTheDelegateAndTheChain) {
    RHAudioEngineWrapper engine(AudioControllerOptions{.framesPerBuffer = 128}, SyntheticAudioSource::sine(440, 0.3f));
    // Sixteen samples are enough because only the number of calls matters here; the rest of each
    // buffer is dropped.
    auto recorder = std::make_shared<Recorder>(16);
    engine.setDeleagte(recorder);
    engine.load(presetPath("mid"));
    const auto chain = engine.effects();
    auto waitForCalls = [&](int n) {
        // The deadline turns an engine that never calls back into a failed expectation after ten
        // seconds instead of a hanging test.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (recorder->calls.load() < n && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return recorder->calls.load() >= n;
    };
    for (int cycle = 1; cycle <= 2; ++cycle) {
        engine.start();
        EXPECT_TRUE(engine.isRunning());
        EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSessionCategory::PlayAndRecord);
        EXPECT_TRUE(waitForCalls(cycle * 5));
        engine.stop();
        EXPECT_FALSE(engine.isRunning());
        EXPECT_EQ(AudioSession::sharedInstance().category(), AudioSessionCategory::Playback);
        EXPECT_EQ(engine.deleagte(), recorder);
        EXPECT_EQ(engine.effects(), chain);
        // Calls beyond the awaited number are discarded. After the first cycle the counter is set
        // to 5, so reaching 10 in the second takes five new callbacks and proves that the restart
        // works.
        recorder->calls.store(cycle * 5);
    }
}

TEST_F(EffectTest, AFailedStartIsOnlyLoggedAndSessionErrorsAreIgnored) {
    std::mutex m;
    std::vector<std::string> lines;
    // The lock is there because messages may be logged from other threads. The sink refers to
    // locals of this test, so it is removed before they are read without the lock and before they
    // go out of scope.
    const int sink = Log::addSink([&](LogLevel, std::string_view, int, std::string_view message) {
        std::lock_guard lock(m);
        lines.emplace_back(message);
    });
    RHAudioEngineWrapper engine(AudioControllerOptions{}, std::make_shared<FileAudioSource>(home_.file("none.wav")));
    AudioSession::sharedInstance().setFailsCategoryChangesForTesting(true);
    engine.start();
    EXPECT_FALSE(engine.isRunning());
    engine.stop();
    Log::removeSink(sink);
    bool logged = false;
    // rfind with position 0 can only match at the start of the line, so this is a prefix test that
    // leaves the error text after it open.
    for (const auto& line : lines) logged |= line.rfind("Error Starting Audio Engine: ", 0) == 0;
    EXPECT_TRUE(logged);
}

TEST_F(EffectTest, TheDelegateIsHeldWeakly) {
    RHAudioEngineWrapper engine(AudioControllerOptions{}, SyntheticAudioSource::sine(300, 0.2f));
    EXPECT_TRUE(engine.audioController()->renderOffline(1024).ok()) << "no delegate: buffers are dropped";
    auto recorder = std::make_shared<Recorder>(4096);
    engine.setDeleagte(recorder);
    ASSERT_TRUE(engine.audioController()->renderOffline(1024).ok());
    EXPECT_EQ(recorder->count.load(), 1024u);
    // Once the test gives up its own pointer, the weak one can expire only if the engine holds no
    // strong reference.
    std::weak_ptr<Recorder> weak = recorder;
    recorder.reset();
    EXPECT_TRUE(weak.expired());
    EXPECT_TRUE(engine.audioController()->renderOffline(1024).ok());
    EXPECT_EQ(engine.deleagte(), nullptr);
}

TEST_F(EffectTest, SaveWritesTheChainAsAPreset) {
    RHAudioEngineWrapper engine;
    auto tremolo = RHTremoloAudioEffect::make();
    // A changed value sets the first tremolo apart from the default one behind it, so the
    // comparison after loading covers both the saved values and the order.
    tremolo->parameters()[0]->setCurrentValue(9);
    engine.setEffects({tremolo, RHAbstractAudioEffect::create<RHTremoloAudioEffect>()});
    engine.setCurrentEffectName("mine");
    engine.save(home_.file("mine.rhae"));
    auto saved = RHPresetAudioEffect::loadFromPath(home_.file("mine.rhae"));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->name(), "mine");
    ASSERT_EQ(saved->effects().size(), 2u);
    EXPECT_TRUE(saved->effects()[0]->isEqual(*tremolo));

    engine.setCurrentEffectName(std::nullopt);
    engine.save(home_.file("dated.rhae"));
    auto dated = RHPresetAudioEffect::loadFromPath(home_.file("dated.rhae"));
    ASSERT_TRUE(dated);
    // Without a name the preset is called after the time of saving. Only the 25-character length
    // can be checked, since the time differs on each run.
    EXPECT_EQ(dated->name().size(), std::string("2025-01-01 00:00:00 +0000").size());
}

}  // namespace
}  // namespace rh
