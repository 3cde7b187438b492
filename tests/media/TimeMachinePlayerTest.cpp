// The preview player on the virtual clock: plans stepped at segment boundaries with and without
// seeks, the split sound player restarting with every pass, looping, item replacement, the failed
// split, the picture pull and the voice and music balance.
#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "media/TimeMachinePlayer.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Composition.h"
#include "platform/media/PlayerAudioOutput.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"
#include "support/CapturedLog.h"

namespace rh::time_machine_player_test {

MediaTime sec(double s) { return MediaTime::makeWithSeconds(s, 600); }

struct Receiver : TimeMachinePictureReceiver {
    std::vector<int> frames;
    std::optional<AffineTransform> transform;
    void setImage(const FilterImage& image) override {
        auto bitmap = image.bitmap();
        ASSERT_TRUE(bitmap.ok());
        frames.push_back(test::readFrameIndexFromLuma(bitmap->data(), int(bitmap->bytesPerRow()), bitmap->width(),
                                                      bitmap->height(), 4, 1));
    }
    std::optional<Rect> pictureFrame() const override { return Rect(0, 0, 90, 160); }
    bool takesPreferredTransform() const override { return true; }
    void setPreferredTransform(const AffineTransform& t) override { transform = t; }
};

struct Delegate : TimeMachinePlayerDelegate {
    int ends = 0, changes = 0;
    void playerDidReachEndForItem(TimeMachinePlayer&, const std::shared_ptr<PlayerItem>&) override { ++ends; }
    void playerDidChangeItem(TimeMachinePlayer&, const std::shared_ptr<PlayerItem>&) override { ++changes; }
};

class TimeMachinePlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        struct File {
            std::string name;
            int frames;
            double audio;
        };
        for (const File& f : {File{"one.mov", 30, -1}, File{"three.mov", 90, -1}, File{"mute.mov", 30, 0}}) {
            test::SyntheticMovie spec;
            spec.width = 96;
            spec.height = 160;
            spec.frames = f.frames;
            spec.audioSeconds = f.audio;
            ASSERT_TRUE(test::writeSyntheticMovie(dir_->file(f.name), spec).ok());
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        NotificationCenter::resetForTesting();
        player_ = TimeMachinePlayer::player();
        player_->setDelegate(delegate_);
        player_->addRateObserver([this](float, float r) { rates_.push_back(r); });
    }
    void TearDown() override {
        player_.reset();
        RunLoop::main().runUntilIdle();
    }
    static AssetRef asset(const std::string& name) { return URLAsset::make(dir_->file(name)); }
    void waitReady() {
        auto item = player_->currentItem();
        ASSERT_TRUE(item);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
        if (auto sound = player_->audioPlayer()) {
            auto si = sound->currentItem();
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return si->status() != PlayerItemStatus::Unknown; }));
        }
        RunLoop::main().runUntilIdle();
    }
    // Seeks of the picture player since the last call.
    int seeksSince() {
        RunLoop::main().runUntilIdle();
        int seeks = int(player_->seekCount() - lastSeeks_);
        lastSeeks_ = player_->seekCount();
        return seeks;
    }
    double now(const std::shared_ptr<Player>& p) { return std::round(p->currentTime().seconds() * 1000) / 1000; }

    static inline test::TempDir* dir_ = nullptr;
    std::shared_ptr<TimeMachinePlayer> player_;
    std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>();
    std::vector<float> rates_;
    uint64_t lastSeeks_ = 0;
};

TEST_F(TimeMachinePlayerTest, ForwardThenReversedSegmentEndingAtTheItemEnd) {
    // [A 0-1 s] then [B reversed 0.5-1 s] over a 1 s item.
    SegmentList plan = {Segment::make(sec(0), sec(1)), Segment::make(sec(0.5), sec(1), true)};
    player_->setLoopEnabled(true);
    player_->setItemByAssetAndSegments(asset("one.mov"), plan);
    waitReady();
    ASSERT_TRUE(player_->audioPlayer());
    EXPECT_TRUE(player_->isSendingPlayMessages());
    player_->play();
    seeksSince();
    rates_.clear();
    RunLoop::main().advance(1.0 + 1e-6);
    // At A's end the tick turns the rate without a seek, and the item end is not posted.
    EXPECT_EQ(rates_, (std::vector<float>{-1}));
    EXPECT_EQ(seeksSince(), 0);
    EXPECT_EQ(delegate_->ends, 0);
    EXPECT_TRUE(player_->isPlaying());
    RunLoop::main().advance(0.25);
    EXPECT_EQ(now(player_), 0.75);
    // At B's start the plan starts over at 0 with a seek; the sound restarts too.
    RunLoop::main().advance(0.25 + 0.1 - 1e-6);
    EXPECT_EQ(rates_, (std::vector<float>{-1, 1}));
    EXPECT_EQ(seeksSince(), 1);
    EXPECT_EQ(now(player_), 0.1);
    EXPECT_EQ(now(player_->audioPlayer()), 0.1);
    EXPECT_EQ(player_->segmentIndex(), 0u);
    EXPECT_EQ(delegate_->ends, 0);
}

TEST_F(TimeMachinePlayerTest, ConsecutiveForwardSegmentsChangeRateWithoutASeek) {
    SegmentList plan = {Segment::make(sec(0), sec(2), false, 2.0), Segment::make(sec(2), sec(3), false, 0.5)};
    player_->setItemByAssetAndSegments(asset("three.mov"), plan);
    waitReady();
    player_->play();
    seeksSince();
    RunLoop::main().advance(1.0);
    EXPECT_EQ(player_->rate(), 0.5f);
    EXPECT_EQ(seeksSince(), 0);
    EXPECT_EQ(player_->segmentIndex(), 1u);
    RunLoop::main().advance(0.2);
    EXPECT_EQ(now(player_), 2.1);
    // The sound plays straight through at normal speed.
    EXPECT_EQ(now(player_->audioPlayer()), 1.2);
}

TEST_F(TimeMachinePlayerTest, WholeStutterPassShowsPlannedFramesWithoutSeeksInTheFlips) {
    auto plan = AlophaEffect().genSegments(sec(1), sec(3));
    ASSERT_TRUE(plan);
    // [0.5,1] eight flips over [0.875,1], [0.5,1] at half speed, [1,1.5].
    ASSERT_EQ(plan->size(), 11u);
    auto receiver = std::make_shared<Receiver>();
    player_->setLoopEnabled(true);
    player_->setItemByAssetAndSegments(asset("three.mov"), *plan);
    player_->setCIImageRenderer(receiver);
    waitReady();
    player_->play();
    double t0 = RunLoop::main().now();
    auto advanceTo = [&](double t) { RunLoop::main().advance(t0 + t - RunLoop::main().now()); };
    advanceTo(1.01);  // from 0 to the first flip (the item set-up started at 0)
    seeksSince();
    size_t before = receiver->frames.size();
    advanceTo(1.99);  // the eight flips over [0.875, 1]
    EXPECT_EQ(seeksSince(), 0);
    ASSERT_GT(receiver->frames.size(), before + 8);
    for (size_t i = before; i < receiver->frames.size(); ++i) {
        EXPECT_GE(receiver->frames[i], 26) << i;
        EXPECT_LE(receiver->frames[i], 30) << i;
    }
    // Half speed from a seek back to 0.5 s, then the tail without a seek.
    advanceTo(3.49);
    EXPECT_EQ(seeksSince(), 1);
    EXPECT_EQ(now(player_), 1.49);
    // The pass starts over at the head with a seek, and the sound restarts with it.
    advanceTo(3.55);
    EXPECT_EQ(seeksSince(), 1);
    EXPECT_EQ(player_->segmentIndex(), 0u);
    EXPECT_EQ(now(player_), 0.55);
    EXPECT_EQ(now(player_->audioPlayer()), 0.05);
    // The second pass: 0.45 s to the flips, then again no seek through them.
    advanceTo(4.01);
    seeksSince();
    advanceTo(4.99);
    EXPECT_EQ(seeksSince(), 0);
    EXPECT_EQ(delegate_->ends, 0);
}

TEST_F(TimeMachinePlayerTest, SingleReversedSegmentLoopsThroughTheItemEnd) {
    SegmentList plan = {Segment::make(sec(0), sec(1), true)};
    player_->setLoopEnabled(true);
    player_->setItemByAssetAndSegments(asset("one.mov"), plan);
    waitReady();
    // A fresh player's item set-up had no plan: it stands at 0, so the reverse ends at once.
    player_->seekToTime(sec(1), MediaTime::zero(), MediaTime::zero());
    player_->play();
    EXPECT_EQ(player_->rate(), -1.0f);
    RunLoop::main().advance(0.5);
    EXPECT_EQ(now(player_), 0.5);
    RunLoop::main().advance(0.5 + 0.25);
    EXPECT_EQ(delegate_->ends, 1);
    EXPECT_EQ(now(player_), 0.75) << "looped from the end, backwards";
    EXPECT_EQ(player_->rate(), -1.0f);
}

TEST_F(TimeMachinePlayerTest, ReplacingTheItemDropsThePlanAndTheNextStartsAtTheReversedEnd) {
    auto reversed = ReverseEffect().genSegments(sec(0), sec(3));
    player_->setItemByAssetAndSegments(asset("three.mov"), reversed);
    waitReady();
    player_->play();
    EXPECT_TRUE(player_->isPlaying());
    ASSERT_TRUE(player_->audioPlayer());
    // Switching to another plan: the item set-up still sees the reverse plan and stands at its end.
    SegmentList next = {Segment::make(sec(0), sec(1)), Segment::make(sec(1), sec(2), false, 2.0)};
    player_->setItemByAssetAndSegments(asset("three.mov"), next);
    waitReady();
    EXPECT_EQ(now(player_), 3.0);
    EXPECT_FALSE(player_->isPlaying());
    EXPECT_EQ(player_->segments()->size(), 2u);
    // Plain replacement: no plan, no sound player, no ticks.
    player_->setItemByAsset(asset("one.mov"));
    EXPECT_FALSE(player_->segments());
    EXPECT_FALSE(player_->audioPlayer());
    EXPECT_FALSE(player_->isSendingPlayMessages());
    EXPECT_EQ(delegate_->changes, 3);
}

TEST_F(TimeMachinePlayerTest, WithoutLoopingTheEndPausesAndTellsTheDelegate) {
    player_->setItemByAsset(asset("one.mov"));
    waitReady();
    player_->play();
    RunLoop::main().advance(1.1);
    EXPECT_EQ(delegate_->ends, 1);
    EXPECT_FALSE(player_->isPlaying());
    EXPECT_EQ(now(player_), 1.0);
    EXPECT_EQ(player_->itemDuration(), MediaTime::make(1, 1));
    EXPECT_EQ(player_->playableDuration(), MediaTime::make(1, 1));
}

TEST_F(TimeMachinePlayerTest, AnItemWithoutLengthIsNotLoopedButItsEndIsTold) {
    // Clips that could not be read compose to nothing: such an item ends at once after every seek,
    // so looping it would never give the main thread back. It stays at its end instead.
    player_->setLoopEnabled(true);
    auto nothing = MutableComposition::make();
    (void)nothing->addMutableTrack(MediaType::Video);
    player_->setItemByAsset(nothing->copy());
    auto item = player_->currentItem();
    ASSERT_TRUE(item);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
    RunLoop::main().runUntilIdle();
    (void)seeksSince();
    test::CapturedLog log;  // the player's threads log too
    player_->play();
    RunLoop::main().advance(0.5);
    log.stop();
    EXPECT_EQ(delegate_->ends, 1);
    EXPECT_EQ(seeksSince(), 0) << "no seek back to the start";
    EXPECT_EQ(log.count("without length is not looped", LogLevel::Warning), 1u);
}

TEST_F(TimeMachinePlayerTest, SoundWithoutPictureKeepsThePreviousItem) {
    player_->setItemByAsset(asset("one.mov"));
    waitReady();
    auto previous = player_->currentItem();
    // A composition of sound alone.
    auto source = asset("one.mov");
    auto sound = MutableComposition::make();
    auto track = source->tracksWithMediaType(MediaType::Audio).at(0);
    ASSERT_TRUE(sound->addMutableTrack(MediaType::Audio)->insertTimeRange(track.timeRange, source, track, MediaTime::zero()).ok());
    test::CapturedLog log;
    player_->play();
    player_->setItemByAssetAndSegments(sound->copy(), ReverseEffect().genSegments(sec(0), sec(1)));
    log.stop();
    const auto lines = log.lines(LogLevel::Error);
    EXPECT_EQ(player_->currentItem(), previous);
    EXPECT_FALSE(player_->isPlaying());
    EXPECT_EQ(player_->segmentIndex(), 0u);
    EXPECT_FALSE(player_->segments());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("sound but no picture"), std::string::npos);
}

TEST_F(TimeMachinePlayerTest, PicturesReachTheReceiverAndThePullPausesWithPlayback) {
    auto receiver = std::make_shared<Receiver>();
    player_->setItemByAsset(asset("one.mov"));
    player_->setCIImageRenderer(receiver);
    waitReady();
    ASSERT_TRUE(receiver->transform);
    RunLoop::main().advance(0.2);
    // Paused: the item's first picture once it is ready, then nothing until playback.
    EXPECT_EQ(receiver->frames, (std::vector<int>{0}));
    player_->play();
    RunLoop::main().advance(0.5);
    ASSERT_FALSE(receiver->frames.empty());
    for (size_t i = 1; i < receiver->frames.size(); ++i) EXPECT_EQ(receiver->frames[i], receiver->frames[i - 1] + 1);
    player_->pause();
    size_t shown = receiver->frames.size();
    RunLoop::main().advance(0.3);
    EXPECT_EQ(receiver->frames.size(), shown);
    player_->setCIImageRenderer(nullptr);
    player_->play();
    RunLoop::main().advance(0.2);
    EXPECT_EQ(receiver->frames.size(), shown);
}

TEST_F(TimeMachinePlayerTest, VoiceAndMusicBalance) {
    // A composition with a voice and a song track: the sound player's item gets the mix.
    auto clip = asset("three.mov");
    auto comp = MutableComposition::make();
    auto v = clip->tracksWithMediaType(MediaType::Video).at(0);
    auto a = clip->tracksWithMediaType(MediaType::Audio).at(0);
    ASSERT_TRUE(comp->addMutableTrack(MediaType::Video)->insertTimeRange(v.timeRange, clip, v, MediaTime::zero()).ok());
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(comp->addMutableTrack(MediaType::Audio)->insertTimeRange(a.timeRange, clip, a, MediaTime::zero()).ok());
    player_->setItemByAssetAndSegments(comp->copy(), EpicizeEffect().genSegments(sec(1), sec(3)));
    waitReady();
    auto item = player_->audioPlayer()->currentItem();
    auto ids = item->asset()->tracksWithMediaType(MediaType::Audio);
    struct Case {
        double m, voice, song;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{0.25, 0.5, 1}, Case{0.5, 1, 1}, Case{0.75, 1, 0.5}, Case{1, 1, 0}}) {
        SCOPED_TRACE(c.m);
        player_->setAudioMixRate(c.m);
        auto mix = item->audioMix();
        ASSERT_TRUE(mix);
        EXPECT_DOUBLE_EQ(mix->volumeOf(ids[0].trackID, MediaTime::zero()), c.voice);
        EXPECT_DOUBLE_EQ(mix->volumeOf(ids[1].trackID, MediaTime::zero()), c.song);
    }
    // One track: 1 - m; none: no mix.
    player_->setItemByAsset(asset("one.mov"));
    waitReady();
    player_->setAudioMixRate(0.25);
    auto one = player_->currentItem();
    ASSERT_TRUE(one->audioMix());
    EXPECT_DOUBLE_EQ(one->audioMix()->volumeOf(one->asset()->tracksWithMediaType(MediaType::Audio)[0].trackID,
                                                MediaTime::zero()),
                     0.75);
    player_->setItemByAsset(asset("mute.mov"));
    waitReady();
    player_->currentItem()->setAudioMix(AudioMix{});
    player_->setAudioMixRate(0.25);
    EXPECT_FALSE(player_->currentItem()->audioMix());
}

// Amplitude of one frequency in a stretch of samples (Goertzel).
double amplitudeAt(const std::vector<float>& x, double frequency) {
    double coeff = 2 * std::cos(2 * M_PI * frequency / PlayerAudioOutput::kSampleRate);
    double s1 = 0, s2 = 0;
    for (float v : x) {
        double s0 = v + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 2 * std::sqrt(std::max(power, 0.0)) / double(x.size());
}

TEST_F(TimeMachinePlayerTest, BalanceMeasuredOnTwoTonesInTheSink) {
    // Voice: the tone from 0 s; song: the same tone from 1 s, so at 0.5 s they play windows 5 and 15.
    auto clip = asset("three.mov");
    auto comp = MutableComposition::make();
    auto v = clip->tracksWithMediaType(MediaType::Video).at(0);
    auto a = clip->tracksWithMediaType(MediaType::Audio).at(0);
    ASSERT_TRUE(comp->addMutableTrack(MediaType::Video)->insertTimeRange(v.timeRange, clip, v, MediaTime::zero()).ok());
    ASSERT_TRUE(comp->addMutableTrack(MediaType::Audio)
                    ->insertTimeRange(MediaTimeRange::make(sec(0), sec(3)), clip, a, MediaTime::zero())
                    .ok());
    ASSERT_TRUE(comp->addMutableTrack(MediaType::Audio)
                    ->insertTimeRange(MediaTimeRange::make(sec(1), sec(2)), clip, a, MediaTime::zero())
                    .ok());
    std::map<int64_t, float> heard;
    int tap = PlayerAudioOutput::shared().addTap([&](const float* x, size_t frames, double t0) {
        int64_t first = std::llround(t0 * PlayerAudioOutput::kSampleRate);
        for (size_t i = 0; i < frames; ++i) heard[first + int64_t(i)] = x[2 * i];
    });
    player_->setItemByAssetAndSegments(comp->copy(), EpicizeEffect().genSegments(sec(1), sec(3)));
    waitReady();
    auto measure = [&](double m) {
        player_->setAudioMixRate(m);
        player_->seekToTime(MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
        double c = RunLoop::main().now();
        player_->play();
        RunLoop::main().advance(0.6);
        player_->pause();
        std::vector<float> x;
        for (int64_t n = std::llround((c + 0.52) * PlayerAudioOutput::kSampleRate);
             n < std::llround((c + 0.58) * PlayerAudioOutput::kSampleRate); ++n)
            x.push_back(heard[n]);
        return std::make_pair(amplitudeAt(x, test::toneFrequency(5)) / 0.5, amplitudeAt(x, test::toneFrequency(15)) / 0.5);
    };
    struct Case {
        double m, voice, song;
    };
    for (const Case& c : {Case{0, 0, 1}, Case{0.25, 0.5, 1}, Case{0.5, 1, 1}, Case{0.75, 1, 0.5}, Case{1, 1, 0}}) {
        SCOPED_TRACE(c.m);
        auto [voice, song] = measure(c.m);
        EXPECT_NEAR(voice, c.voice, 0.05);
        EXPECT_NEAR(song, c.song, 0.05);
    }
    // One track: at 1 - m.
    player_->setItemByAssetAndSegments(asset("three.mov"), EpicizeEffect().genSegments(sec(1), sec(3)));
    waitReady();
    EXPECT_NEAR(measure(0.25).first, 0.75, 0.05);
    PlayerAudioOutput::shared().removeTap(tap);
}

}  // namespace rh::time_machine_player_test
