// The player layer on the virtual clock: the frame shown at each refresh at several rates, exact
// seeks across key frames and files, backwards play, flips of direction without a seek, item ends
// both ways, time observers, failures, and the display link.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/DisplayLink.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/Composition.h"
#include "platform/media/AudioFilePlayer.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerAudioOutput.h"
#include "platform/media/PlayerFrameCache.h"
#include "platform/media/TrackSource.h"
#include "platform/media/VideoComposition.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh::player_test {

constexpr int kFrames = 90;  // three key-frame intervals of 30 at 30 fps

MediaTime frameTime(int i) { return MediaTime::make(i * 20, 600); }

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        for (int i = 0; i < 2; ++i) {
            paths_[i] = dir_->file("clip" + std::to_string(i) + ".mp4");
            test::SyntheticMovie spec;
            spec.width = 96;
            spec.height = 160;
            spec.frames = kFrames;
            spec.audioSeconds = 0;
            ASSERT_TRUE(test::writeSyntheticMovie(paths_[i], spec).ok());
        }
        tonePath_ = dir_->file("tone.mp4");
        test::SyntheticMovie tone;
        tone.width = 64;
        tone.height = 64;
        tone.frames = 30;
        ASSERT_TRUE(test::writeSyntheticMovie(tonePath_, tone).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        NotificationCenter::resetForTesting();
        PlayerFrameCache::frameMemory().setBudget(PlayerFrameCache::defaultProcessBudget());
    }
    void TearDown() override {
        link_.reset();
        output_.reset();
        player_.reset();
        RunLoop::main().runUntilIdle();
    }

    static AssetRef clip(int i = 0) { return URLAsset::make(paths_[i]); }
    static AssetRef twoClips() {
        auto comp = MutableComposition::make();
        for (int i = 0; i < 2; ++i) {
            auto a = clip(i);
            EXPECT_TRUE(comp->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), a->duration()), a,
                                              comp->duration().isNumeric() ? comp->duration() : MediaTime::zero())
                            .ok());
        }
        return comp->copy();
    }

    // A player over the asset with a '420f' output, its item ready.
    std::shared_ptr<PlayerItem> start(AssetRef asset, int64_t frameCacheBudget = 0) {
        auto item = PlayerItem::make(std::move(asset));
        if (frameCacheBudget > 0) item->setFrameCacheBudget(frameCacheBudget);
        output_ = *PlayerItemVideoOutput::make();
        item->addOutput(output_);
        player_ = Player::make(item);
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; }));
        RunLoop::main().runUntilIdle();
        return item;
    }
    // A display link pulling frames like the preview does; records each new frame's index.
    void startPull() {
        link_ = DisplayLink::make([this](DisplayLink& link) {
            MediaTime t = output_->itemTimeForHostTime(link.targetTimestamp());
            if (!output_->hasNewPixelBufferForItemTime(t)) return;
            auto pb = output_->copyPixelBufferForItemTime(t);
            ASSERT_TRUE(pb);
            EXPECT_EQ(pb->pixelFormat(), PixelFormat::NV12FullRange);
            shown_.push_back(test::readFrameIndex(*pb));
            hosts_.push_back(link.targetTimestamp());
            times_.push_back(t);
        });
    }
    int frameNow() {
        MediaTime t = output_->itemTimeForHostTime(RunLoop::main().now());
        auto pb = output_->copyPixelBufferForItemTime(t);
        return pb ? test::readFrameIndex(*pb) : -1;
    }
    // Plays the clip backwards from its end: every frame shows once, last to first, and the cache
    // stays within its budget (at most three intervals of key frames of this size).
    void expectWholeClipBackwards(AssetRef asset) {
        auto item = start(std::move(asset));
        player_->seekToTime(item->duration(), MediaTime::zero(), MediaTime::zero());
        player_->setRate(-1);
        startPull();
        refreshes(200);
        ASSERT_EQ(shown_.size(), size_t(kFrames));
        for (int i = 0; i < kFrames; ++i) EXPECT_EQ(shown_[i], kFrames - 1 - i);
        EXPECT_LE(item->decodeStats().peakBytes, int64_t(3) * 30 * 96 * 160 * 3 / 2);
    }
    void refreshes(int n) {
        for (int i = 0; i < n; ++i) RunLoop::main().advance(1.0 / 60);
    }

    static inline test::TempDir* dir_ = nullptr;
    static inline std::string paths_[2];
    static inline std::string tonePath_;
    std::shared_ptr<Player> player_;
    std::shared_ptr<PlayerItemVideoOutput> output_;
    std::shared_ptr<DisplayLink> link_;
    std::vector<int> shown_;
    std::vector<double> hosts_;
    std::vector<MediaTime> times_;
};

TEST_F(PlayerTest, ItemLoadsDurationRangesAndFailsOnBadFiles) {
    auto item = start(clip());
    EXPECT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    EXPECT_EQ(item->duration(), MediaTime::make(3, 1));
    ASSERT_EQ(item->loadedTimeRanges().size(), 1u);
    EXPECT_EQ(item->loadedTimeRanges()[0].duration, MediaTime::make(3, 1));

    std::string damaged = dir_->file("damaged.mp4");
    {
        FILE* f = std::fopen(damaged.c_str(), "wb");
        std::fputs("not a movie at all", f);
        std::fclose(f);
    }
    for (const std::string& path : {dir_->file("missing.mp4"), damaged}) {
        SCOPED_TRACE(path);
        auto bad = start(URLAsset::make(path));
        EXPECT_EQ(bad->status(), PlayerItemStatus::Failed);
        ASSERT_TRUE(bad->error());
        EXPECT_EQ(bad->error()->domain(), kMediaErrorDomain);
        player_->play();
        refreshes(3);
        EXPECT_FALSE(output_->copyPixelBufferForItemTime(MediaTime::zero()));
    }
}

// The play head rests while the item loads and moves from the moment the item is ready: a slow
// load (the clock moving on while the loop is busy elsewhere) neither skips the clip's start nor
// carries the play head past its end.
TEST_F(PlayerTest, ThePlayHeadRestsUntilTheItemIsReady) {
    // An asset that loads only when the test lets it: the item stays loading meanwhile.
    class HeldAsset final : public Asset {
    public:
        explicit HeldAsset(AssetRef inner) : inner_(std::move(inner)) {}
        MediaTime duration() const override { return inner_->duration(); }
        std::vector<AssetTrack> tracks() const override { return inner_->tracks(); }
        bool isPlayable() const override { return inner_->isPlayable(); }
        Value commonMetadata() const override { return inner_->commonMetadata(); }
        AssetKeyStatus statusOfValueForKey(std::string_view key, Error* error) const override {
            return inner_->statusOfValueForKey(key, error);
        }
        void loadValuesAsynchronously(std::vector<std::string> keys, Executor& queue,
                                      UniqueFunction<void()> handler) override {
            std::lock_guard lock(mu_);
            held_.push_back({std::move(keys), &queue, std::move(handler)});
        }
        Result<std::unique_ptr<TrackSource>> makeTrackSource(int32_t trackID) const override {
            return inner_->makeTrackSource(trackID);
        }
        void release() {
            std::vector<Held> held;
            {
                std::lock_guard lock(mu_);
                held.swap(held_);
            }
            for (auto& h : held) inner_->loadValuesAsynchronously(std::move(h.keys), *h.queue, std::move(h.handler));
        }

    private:
        struct Held {
            std::vector<std::string> keys;
            Executor* queue;
            UniqueFunction<void()> handler;
        };
        AssetRef inner_;
        std::mutex mu_;
        std::vector<Held> held_;
    };
    auto asset = std::make_shared<HeldAsset>(clip());
    auto item = PlayerItem::make(asset);
    player_ = Player::make(item);
    player_->play();
    RunLoop::main().advance(5.0);  // past the whole clip
    EXPECT_EQ(player_->currentTime(), MediaTime::zero());
    EXPECT_EQ(item->status(), PlayerItemStatus::Unknown);
    asset->release();
    // The item turns ready on the loading queue; waiting for it without a turn of the main loop
    // keeps its status notification queued, so the player has not heard it yet.
    for (int i = 0; i < 60000 && item->status() == PlayerItemStatus::Unknown; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
    EXPECT_EQ(item->currentTime(), MediaTime::zero()) << "the item's own play head starts at its load";
    // Past the whole clip again before the player hears the status: it anchors its play head (and
    // the item's) when it hears it, not when the item turned ready.
    auto& clock = const_cast<VirtualClock&>(dynamic_cast<const VirtualClock&>(RunLoop::main().clock()));
    clock.set(clock.now() + 5.0);
    RunLoop::main().runUntilIdle();  // the player hears the status
    EXPECT_EQ(player_->currentTime(), MediaTime::zero());
    EXPECT_FLOAT_EQ(player_->rate(), 1.0f);
    RunLoop::main().advance(0.5);
    EXPECT_NEAR(player_->currentTime().seconds(), 0.5, 1e-6);
    EXPECT_NEAR(item->currentTime().seconds(), 0.5, 1e-6);
    RunLoop::main().advance(3.0);
    EXPECT_EQ(player_->currentTime(), MediaTime::make(3, 1)) << "then plays to its end as usual";
}

TEST_F(PlayerTest, RefreshesShowTheFrameOfTheirTimeAtEachRate) {
    struct Case {
        float rate;
        int startFrame;  // -1: the end
        int refreshes;
    };
    for (const Case& c : {Case{1, 0, 100}, Case{-1, -1, 100}, Case{0.5f, 10, 100}, Case{2, 0, 80}, Case{2, 40, 20}}) {
        SCOPED_TRACE(c.rate);
        SetUp();
        shown_.clear();
        hosts_.clear();
        auto item = start(clip());
        MediaTime from = c.startFrame < 0 ? item->duration() : frameTime(c.startFrame);
        player_->seekToTime(from, MediaTime::zero(), MediaTime::zero());
        double t0 = RunLoop::main().now();
        player_->setRate(c.rate);
        startPull();
        refreshes(c.refreshes);
        ASSERT_FALSE(shown_.empty());
        for (size_t i = 0; i < shown_.size(); ++i) {
            double t = from.seconds() + c.rate * (hosts_[i] - t0);
            int expected = std::clamp(int(std::floor(t * 30 + 1e-6)), 0, kFrames - 1);
            EXPECT_EQ(shown_[i], expected) << "refresh for host time " << hosts_[i];
        }
        // Each frame shows once, in order, none skipped (at 2 one frame per refresh).
        int step = c.rate < 0 ? -1 : 1;
        for (size_t i = 1; i < shown_.size(); ++i) {
            if (shown_[i] != kFrames - 1 && shown_[i] != 0) {
                EXPECT_EQ(shown_[i] - shown_[i - 1], step);
            }
        }
        TearDown();
    }
}

TEST_F(PlayerTest, BackwardsPlayShowsEveryFrameOnceLastToFirst) { expectWholeClipBackwards(clip()); }

// A closed item's frame buffers serve the next item of the same size: frames a caller still holds
// from the first item keep their pictures while the second plays its whole clip backwards (every
// frame in turn, within its budget), through the recycled buffers and fresh ones.
TEST_F(PlayerTest, FramesHeldFromAClosedItemKeepTheirPicturesWhileTheNextItemDecodes) {
    struct Held {
        int index;
        PixelBufferRef buffer;
        std::vector<uint8_t> bytes;
    };
    auto planes = [](const PixelBuffer& pb) {
        std::vector<uint8_t> out;
        for (int p = 0; p < pb.planeCount(); ++p)
            for (int r = 0; r < pb.planeHeight(p); ++r) {
                const uint8_t* row = pb.baseAddress(p) + size_t(r) * size_t(pb.bytesPerRow(p));
                out.insert(out.end(), row, row + pb.planeWidth(p) * (p == 0 ? 1 : 2));
            }
        return out;
    };
    std::vector<Held> held;
    {
        auto first = start(clip(0));
        for (int j : {10, 40, 75}) {
            auto pb = output_->copyPixelBufferForItemTime(frameTime(j));
            ASSERT_TRUE(pb);
            ASSERT_EQ(test::readFrameIndex(*pb), j);
            held.push_back({j, pb, planes(*pb)});
        }
        TearDown();
    }
    SetUp();
    expectWholeClipBackwards(clip(1));
    for (const Held& h : held) {
        EXPECT_EQ(test::readFrameIndex(*h.buffer), h.index);
        EXPECT_TRUE(planes(*h.buffer) == h.bytes) << "frame " << h.index << " was written over";
    }
}

// The buffers a closed item leaves for the next one are let go on a memory warning.
TEST_F(PlayerTest, AMemoryWarningLetsGoOfTheBuffersAClosedItemLeft) {
    PlayerFrameCache::releaseParkedBuffers();
    {
        auto item = start(clip(0));
        auto pb = output_->copyPixelBufferForItemTime(frameTime(5));
        ASSERT_TRUE(pb);
        EXPECT_EQ(test::readFrameIndex(*pb), 5);
        TearDown();
    }
    // The item's cache closes when its last holder lets go (its thread may hold it a moment).
    for (int i = 0; i < 2000 && !PlayerFrameCache::hasParkedBuffers(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(PlayerFrameCache::hasParkedBuffers());
    NotificationCenter::defaultCenter().post(kApplicationDidReceiveMemoryWarningNotification);
    EXPECT_FALSE(PlayerFrameCache::hasParkedBuffers());
    SetUp();
}

// Two players share the process's frame budget: one paused after reading ahead gives up what it
// read ahead when the other plays and needs room, keeping the chunk under its play head; then the
// frames out stay within the budget and that chunk; the playing one shows every frame, and the
// paused one still shows its own and, played again, plays on.
TEST_F(PlayerTest, PlayersShareOneFrameBudgetAndAPausedOneGivesUpWhatItReadAhead) {
    const int64_t chunk = 30 * PixelBufferStore::bytesFor(96, 160, PixelFormat::NV12FullRange);
    PixelBufferStore& memory = PlayerFrameCache::frameMemory();
    memory.setBudget(3 * chunk);
    memory.releaseKeptBuffers();

    // The first player reads ahead while it plays into its second interval, then pauses there.
    auto first = start(clip(0));
    auto firstOutput = output_;
    auto firstPlayer = player_;
    player_->seekToTime(frameTime(35), MediaTime::zero(), MediaTime::zero());
    player_->play();
    startPull();
    refreshes(20);
    constexpr int64_t kFrameBytes = int64_t(96) * 160 * 3 / 2;
    // The interval under its play head and the next one (the clock stands still meanwhile).
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return first->decodeStats().cachedBytes >= 60 * kFrameBytes; }, 60.0));
    player_->pause();
    link_.reset();
    const int pausedAt = frameNow();
    ASSERT_GT(pausedAt, 35);
    ASSERT_LT(pausedAt, 60);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return first->decodeStats().resting; }, 60.0));
    EXPECT_GE(first->decodeStats().cachedBytes, 60 * kFrameBytes) << "it read ahead";

    // The second plays its whole clip from the start.
    shown_.clear();
    auto second = start(clip(1));
    player_->play();
    startPull();
    refreshes(70);  // into its second interval
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return first->decodeStats().cachedBytes <= 30 * kFrameBytes; }, 30.0))
        << "only the chunk under its play head stays";
    // From then on the frames of both stay within the budget and the paused one's chunk (and a
    // frame or two still shown); what the paused one gave up serves the playing one, so nothing
    // more is mapped.
    const int64_t slack = 2 * PixelBufferStore::bytesFor(96, 160, PixelFormat::NV12FullRange);
    const int64_t held = memory.bytesOut() + memory.bytesKept();
    int64_t mostOut = 0;
    for (int i = 0; i < 130; ++i) {
        refreshes(1);
        mostOut = std::max(mostOut, memory.bytesOut());
    }
    ASSERT_EQ(shown_.size(), size_t(kFrames) - 1);
    for (size_t i = 0; i < shown_.size(); ++i) EXPECT_EQ(shown_[i], int(i) + 1);
    EXPECT_LE(first->decodeStats().cachedBytes, 30 * kFrameBytes);
    EXPECT_LE(mostOut, 4 * chunk + slack);
    EXPECT_LE(memory.bytesOut() + memory.bytesKept(), std::max(held, 4 * chunk + slack));

    // The paused one still shows its frame, and plays on from it.
    link_.reset();
    output_ = firstOutput;
    player_ = firstPlayer;
    EXPECT_EQ(frameNow(), pausedAt);
    player_->play();
    RunLoop::main().advance(0.5);
    EXPECT_EQ(frameNow(), pausedAt + 15);
}

// A process budget with room for two key-frame intervals and not three (in the memory the store
// maps, more than the pixels): a playing player in its middle interval decodes the next one in its
// direction before the play head gets there, letting the one just played go, rather than waiting
// until the next one's first frame is due. The clock stands still while the decode thread reads on,
// so the next interval can only be there by reading ahead. Then every frame shows in its turn.
TEST_F(PlayerTest, APlayingPlayerReadsTheNextIntervalAheadWhenTheBudgetHoldsTwo) {
    const int64_t mappedFrame = PixelBufferStore::bytesFor(96, 160, PixelFormat::NV12FullRange);
    constexpr int64_t kFrameBytes = int64_t(96) * 160 * 3 / 2;
    ASSERT_GT(mappedFrame, kFrameBytes);
    struct Case {
        const char* name;
        float rate;  // from the start forwards, from the end backwards
        int middle;  // a frame of the middle interval the refreshes reach
    };
    const Case cases[] = {
        {"forwards", 1, 40},
        {"backwards", -1, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        shown_.clear();
        times_.clear();
        PixelBufferStore& memory = PlayerFrameCache::frameMemory();
        // Two intervals and a frame or two on screen; a third interval would need 30 frames more.
        memory.setBudget(60 * mappedFrame + 15 * mappedFrame);
        memory.releaseKeptBuffers();
        auto item = start(clip());
        player_->seekToTime(c.rate > 0 ? MediaTime::zero() : item->duration(), MediaTime::zero(), MediaTime::zero());
        player_->setRate(c.rate);
        startPull();
        int refreshed = 0;
        while (shown_.empty() || shown_.back() != c.middle) {
            ASSERT_LT(refreshed++, 400) << "the play head never reached frame " << c.middle;
            refreshes(1);
        }
        // All 90 frames decoded: the one interval left was read ahead, with the clock standing still.
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return item->decodeStats().decodedFrames >= uint64_t(kFrames); }, 60.0))
            << "the next interval was not read ahead (" << item->decodeStats().decodedFrames << " frames decoded)";
        EXPECT_LE(item->decodeStats().cachedBytes, 60 * kFrameBytes) << "the interval just played went";
        EXPECT_LE(memory.bytesOut(), memory.budget());
        // On to the end: every frame in its turn, none skipped.
        refreshes(200);
        const size_t shownFromStart = size_t(c.rate > 0 ? kFrames - 1 : kFrames);  // forwards the first refresh is at frame 1
        ASSERT_EQ(shown_.size(), shownFromStart);
        for (size_t i = 0; i < shown_.size(); ++i)
            EXPECT_EQ(shown_[i], c.rate > 0 ? int(i) + 1 : kFrames - 1 - int(i));
        TearDown();
    }
}

// The default budgets and a phone-sized clip (540x960, whose frames the store maps with rows
// aligned and whole pages, more than their pixels): playing, a player holds the interval under its
// play head, the one it read ahead and the one just played, so a flip of direction right after a
// key frame shows the frames just played from the cache, without a seek.
TEST_F(PlayerTest, TheDefaultBudgetsHoldThreeIntervalsOfAPhoneSizedClip) {
    const std::string path = dir_->file("phone.mp4");
    test::SyntheticMovie spec;
    spec.width = 540;
    spec.height = 960;
    spec.frames = 120;
    spec.audioSeconds = 0;
    ASSERT_TRUE(test::writeSyntheticMovie(path, spec).ok());
    ASSERT_GT(PixelBufferStore::bytesFor(540, 960, PixelFormat::NV12FullRange), int64_t(540) * 960 * 3 / 2);
    auto item = start(URLAsset::make(path));
    player_->play();
    startPull();
    while (shown_.empty() || shown_.back() < 32) refreshes(1);  // just into the second interval
    // With the clock standing still the third interval is read ahead, the first one kept.
    constexpr int64_t kFrameBytes = int64_t(540) * 960 * 3 / 2;
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return item->decodeStats().decodedFrames >= 90; }, 60.0))
        << item->decodeStats().decodedFrames << " frames decoded";
    EXPECT_EQ(item->decodeStats().cachedBytes, 90 * kFrameBytes);
    EXPECT_LE(PlayerFrameCache::frameMemory().bytesOut(), PlayerFrameCache::frameMemory().budget());
    // Backwards over the key frame: every frame in its turn, from the cache.
    const uint64_t seeks = item->decodeStats().seeks;
    const size_t before = shown_.size();
    player_->setRate(-1);
    refreshes(30);
    ASSERT_GT(shown_.size(), before + 10);
    for (size_t i = before + 1; i < shown_.size(); ++i) EXPECT_EQ(shown_[i], shown_[i - 1] - 1);
    EXPECT_LT(shown_.back(), 30);
    EXPECT_EQ(item->decodeStats().seeks, seeks);
}

TEST_F(PlayerTest, KeyFrameIntervalsLongerThanTheBudgetDecodeInPasses) {
    // Room for ten frames: each 30-frame interval is decoded in parts of three frames, every part
    // a pass from the interval's key frame.
    const int64_t frameBytes = 96 * 160 * 3 / 2;
    const int64_t budget = 10 * frameBytes;
    for (float rate : {-1.0f, 1.0f}) {
        SCOPED_TRACE(rate);
        SetUp();
        shown_.clear();
        auto item = start(clip(), budget);
        player_->seekToTime(rate < 0 ? item->duration() : MediaTime::zero(), MediaTime::zero(), MediaTime::zero());
        player_->setRate(rate);
        startPull();
        refreshes(200);
        ASSERT_EQ(shown_.size(), size_t(kFrames) - (rate > 0 ? 1 : 0));  // forwards the first refresh is at frame 1
        for (size_t i = 0; i < shown_.size(); ++i)
            EXPECT_EQ(shown_[i], rate < 0 ? kFrames - 1 - int(i) : int(i) + 1);
        EXPECT_LE(item->decodeStats().peakBytes, budget);
        if (rate > 0) {
            // Forwards one part runs on into the next: one pass over the file.
            EXPECT_LE(item->decodeStats().decodedFrames, uint64_t(kFrames));
        }
        // Exact seeks inside a long interval land on their frame too.
        for (int j : {44, 31, 59, 3}) {
            player_->seekToTime(frameTime(j), MediaTime::zero(), MediaTime::zero());
            EXPECT_EQ(frameNow(), j);
        }
        EXPECT_LE(item->decodeStats().peakBytes, budget);
        TearDown();
    }
}

TEST_F(PlayerTest, VideoCompositionsShowTheComposedFrame) {
    // Two layers side by side on a 192x160 render: the clip on track 1, the other clip from 1 s on
    // track 2. [0,1): track 2 at opacity 0 over track 1 (left: frame i); [1,2): track 2 on the
    // left over track 1 moved right (left: i + 30, right: i); [2,3): track 1 moved right alone.
    auto comp = MutableComposition::make();
    auto* t1 = comp->addMutableTrack(MediaType::Video);
    auto* t2 = comp->addMutableTrack(MediaType::Video);
    auto a = clip(0), b = clip(1);
    ASSERT_TRUE(t1->insertTimeRange(MediaTimeRange::make(MediaTime::zero(), a->duration()), a,
                                    a->tracksWithMediaType(MediaType::Video)[0], MediaTime::zero()).ok());
    ASSERT_TRUE(t2->insertTimeRange(MediaTimeRange::make(MediaTime::make(1, 1), MediaTime::make(2, 1)), b,
                                    b->tracksWithMediaType(MediaType::Video)[0], MediaTime::zero()).ok());
    auto snapshot = comp->copy();
    auto vc = std::make_shared<VideoComposition>();
    vc->frameDuration = MediaTime::make(1, 30);
    vc->renderSize = {192, 160};
    auto layer = [](const CompositionTrack* t, double x, double opacity) {
        auto l = VideoCompositionLayerInstruction::forTrack(t->trackID());
        l.setTransform(AffineTransform::translation(x, 0));
        l.setOpacity(opacity);
        return l;
    };
    auto second = [](int s) { return MediaTimeRange::make(MediaTime::make(s, 1), MediaTime::make(1, 1)); };
    vc->instructions.push_back({second(0), Color::black(), {layer(t2, 0, 0), layer(t1, 0, 1)}});
    vc->instructions.push_back({second(1), Color::black(), {layer(t2, 0, 1), layer(t1, 96, 1)}});
    vc->instructions.push_back({second(2), Color::black(), {layer(t1, 96, 1)}});
    // The halves' frame indices (-1: black) at the play head.
    auto halves = [&](MediaTime t) {
        auto pb = output_->copyPixelBufferForItemTime(t);
        if (!pb) return std::make_pair(-2, -2);
        if (pb->width() != 192) return std::make_pair(-3, -3);
        return std::make_pair(test::readFrameIndexFromLuma(pb->baseAddress(0), pb->bytesPerRow(0), 96, 160),
                              test::readFrameIndexFromLuma(pb->baseAddress(0) + 96, pb->bytesPerRow(0), 96, 160));
    };
    auto expected = [](int i) {
        if (i < 30) return std::make_pair(i, -1);
        if (i < 60) return std::make_pair(i + 30, i);
        return std::make_pair(-1, i);
    };
    auto item = start(snapshot);
    // Set once frames were decoded already: they are composed again.
    EXPECT_EQ(test::readFrameIndex(*output_->copyPixelBufferForItemTime(frameTime(40))), 40);
    item->setVideoComposition(vc);
    for (int j : {0, 29, 30, 31, 59, 60, 89, 45, 12, 75}) {
        SCOPED_TRACE(j);
        player_->seekToTime(frameTime(j) + MediaTime::make(1, 120), MediaTime::zero(), MediaTime::zero());
        EXPECT_EQ(halves(player_->currentTime()), expected(j));
    }
    // Played both ways across the instructions: every frame once, composed.
    for (float rate : {-1.0f, 1.0f}) {
        SCOPED_TRACE(rate);
        player_->seekToTime(rate > 0 ? MediaTime::zero() : item->duration(), MediaTime::zero(), MediaTime::zero());
        player_->setRate(rate);
        std::vector<std::pair<int, int>> seen;
        link_ = DisplayLink::make([&](DisplayLink& link) {
            MediaTime t = output_->itemTimeForHostTime(link.targetTimestamp());
            if (!output_->hasNewPixelBufferForItemTime(t)) return;
            seen.push_back(halves(t));
        });
        refreshes(200);
        link_.reset();
        ASSERT_GE(seen.size(), size_t(kFrames - 1));
        for (size_t i = 0; i < seen.size(); ++i) {
            int frame = rate > 0 ? int(i) + 1 : kFrames - 1 - int(i);
            EXPECT_EQ(seen[i], expected(frame)) << i;
        }
    }
}

TEST_F(PlayerTest, ExactSeeksLandOnTheFrameAcrossKeyFramesAndFiles) {
    for (bool composition : {false, true}) {
        SCOPED_TRACE(composition);
        SetUp();
        auto item = start(composition ? twoClips() : clip());
        int total = composition ? 2 * kFrames : kFrames;
        std::mt19937 rng(7);
        std::vector<int> targets = {0, 29, 30, 31, 59, 60, total - 1};
        for (int i = 0; i < 12; ++i) targets.push_back(int(rng() % unsigned(total)));
        for (int j : targets) {
            SCOPED_TRACE(j);
            // Half a frame in: the latest frame not after the target.
            player_->seekToTime(frameTime(j) + MediaTime::make(1, 120), MediaTime::zero(), MediaTime::zero());
            EXPECT_EQ(frameNow(), j % kFrames);
        }
        // Beyond the ends: clamped.
        player_->seekToTime(MediaTime::make(-5, 1));
        EXPECT_EQ(player_->currentTime(), MediaTime::zero());
        player_->seekToTime(MediaTime::make(500, 1));
        EXPECT_EQ(player_->currentTime(), item->duration());
        EXPECT_EQ(frameNow(), kFrames - 1);
        TearDown();
    }
}

TEST_F(PlayerTest, CompositionsPlayAcrossFilesWithoutAGap) {
    start(twoClips());
    player_->seekToTime(frameTime(80));
    player_->play();
    startPull();
    refreshes(40);
    std::vector<int> expected;
    // The first refresh shows the time one refresh after its own: frame 81 at 1/60 s.
    for (int i = 81; i < 90; ++i) expected.push_back(i);
    for (int i = 0; i < 11; ++i) expected.push_back(i);
    shown_.resize(std::min(shown_.size(), expected.size()));
    EXPECT_EQ(shown_, expected);
}

TEST_F(PlayerTest, FlippingDirectionShowsCachedFramesWithoutASeek) {
    auto item = start(clip());
    player_->seekToTime(frameTime(26));
    player_->play();
    startPull();
    refreshes(16);  // into the second interval of key frames
    uint64_t seeks = item->decodeStats().seeks;
    // Flip eight times, each after a few refreshes, like the stutter effect does: every refresh
    // shows the frame of its time, in the new direction, from the cache.
    for (int flip = 0; flip < 8; ++flip) {
        int last = shown_.back();
        size_t before = shown_.size();
        int direction = flip % 2 == 0 ? -1 : 1;
        player_->setRate(float(direction));
        refreshes(8);
        ASSERT_GT(shown_.size(), before);
        int first = shown_[before];
        EXPECT_TRUE(first * direction > last * direction && std::abs(first - last) <= 2) << "flip " << flip;
        for (size_t i = before; i < shown_.size(); ++i)
            EXPECT_EQ(shown_[i], int(std::floor(times_[i].seconds() * 30 + 1e-6))) << "flip " << flip;
    }
    EXPECT_EQ(item->decodeStats().seeks, seeks);
}

// Backwards each interval of key frames ends before the next key frame (nothing of the next one is
// decoded): forwards again, across those ends, every frame still shows in its turn. A clip of five
// intervals, more than the cache keeps, so the way forward decodes again.
TEST_F(PlayerTest, BackwardsThenForwardsAcrossEveryKeyFrameOfALongerClip) {
    constexpr int kLong = 150;
    std::string path = dir_->file("long.mp4");
    test::SyntheticMovie spec;
    spec.width = 96;
    spec.height = 160;
    spec.frames = kLong;
    spec.audioSeconds = 0;
    ASSERT_TRUE(test::writeSyntheticMovie(path, spec).ok());
    auto item = start(URLAsset::make(path));
    player_->seekToTime(item->duration(), MediaTime::zero(), MediaTime::zero());
    player_->setRate(-1);
    startPull();
    refreshes(2 * kLong + 10);
    ASSERT_EQ(shown_.size(), size_t(kLong));
    for (int i = 0; i < kLong; ++i) ASSERT_EQ(shown_[i], kLong - 1 - i) << i;
    EXPECT_LE(item->decodeStats().peakBytes, int64_t(3) * 30 * 96 * 160 * 3 / 2);
    shown_.clear();
    player_->setRate(1);
    refreshes(2 * kLong + 10);
    // The first refresh may show frame 0 again (the last one shown before the turn).
    if (!shown_.empty() && shown_.front() == 0) shown_.erase(shown_.begin());
    ASSERT_EQ(shown_.size(), size_t(kLong - 1));
    for (int i = 0; i + 1 < kLong; ++i) ASSERT_EQ(shown_[i], i + 1) << i;
}

// A paused item answers waits for frames in the chunks after the one under its play head, even the
// ones beyond what it reads ahead, and then still shows the frame under the play head.
TEST_F(PlayerTest, PausedItemAnswersWaitsForFramesInLaterChunks) {
    auto item = start(clip());
    player_->seekToTime(frameTime(5), MediaTime::zero(), MediaTime::zero());
    EXPECT_EQ(frameNow(), 5);
    for (int j : {40, 75, 31, 2, 89}) {
        SCOPED_TRACE(j);
        auto pb = output_->copyPixelBufferForItemTime(frameTime(j));
        ASSERT_TRUE(pb);
        EXPECT_EQ(test::readFrameIndex(*pb), j);
    }
    EXPECT_EQ(frameNow(), 5);
    EXPECT_LE(item->decodeStats().peakBytes, int64_t(4) * 30 * 96 * 160 * 3 / 2);
}

// A paused item reads only what its play head and its callers need: it rests after the frame on
// screen, answers waits in later key-frame intervals (each read whole, then the frame on screen
// again, then it rests), and when played reads on from where it rests, without a seek, showing
// every frame in order.
TEST_F(PlayerTest, PausedItemRestsUntilAskedAndPlaysOnFromWhereItRests) {
    constexpr int64_t kFrameBytes = int64_t(96) * 160 * 3 / 2;
    auto item = start(clip());
    auto rests = [&] { return RunLoop::main().runUntil([&] { return item->decodeStats().resting; }, 60.0); };
    ASSERT_TRUE(rests());
    EXPECT_EQ(frameNow(), 0);
    // Nothing read ahead: the first frame (and at most the one after it).
    EXPECT_LE(item->decodeStats().decodedFrames, 2u);
    EXPECT_LE(item->decodeStats().cachedBytes, 2 * kFrameBytes);

    // A wait in the second key-frame interval, then one in the third, while paused: each reads its
    // interval (30 frames) and the frame on screen again (at most 2), nothing ahead.
    uint64_t most = 2;
    for (int j : {40, 75}) {
        SCOPED_TRACE(j);
        auto pb = output_->copyPixelBufferForItemTime(frameTime(j));
        ASSERT_TRUE(pb);
        EXPECT_EQ(test::readFrameIndex(*pb), j);
        ASSERT_TRUE(rests());
        most += 30 + 2;
        EXPECT_LE(item->decodeStats().decodedFrames, most);
    }
    EXPECT_EQ(frameNow(), 0);
    ASSERT_TRUE(rests());
    const uint64_t seeksAtRest = item->decodeStats().seeks;

    // Played: every refresh shows its frame at once (each pull waits for its decode), in order.
    player_->play();
    RunLoop::main().advance(1.0 / 60);  // refreshes half-way through each frame
    for (int i = 1; i <= 40; ++i) {
        SCOPED_TRACE(i);
        RunLoop::main().advance(1.0 / 30);
        EXPECT_EQ(frameNow(), i);
        // Within the first interval it reads on from where it rested (the second is still cached).
        if (i == 20) {
            EXPECT_EQ(item->decodeStats().seeks, seeksAtRest);
        }
    }
    EXPECT_FALSE(item->decodeStats().resting);
}

// The app's end stops every item's decoding: each decode thread has ended when the call returns
// (a frame not decoded by then is answered with none, playing or not), the items start no thread
// again, and an item made afterwards decodes and shows its frames as usual.
TEST_F(PlayerTest, StoppingAllDecodingEndsEveryDecodeThreadAndLaterItemsDecodeAgain) {
    ASSERT_EQ(PlayerItem::decodeThreadsRunning(), 0) << "a test before left a decode thread";
    auto item = start(clip());
    player_->seekToTime(frameTime(5), MediaTime::zero(), MediaTime::zero());
    EXPECT_EQ(frameNow(), 5);
    auto otherOutput = *PlayerItemVideoOutput::make();
    auto other = PlayerItem::make(clip(1));
    other->addOutput(otherOutput);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return other->status() == PlayerItemStatus::ReadyToPlay; }, 60.0));
    EXPECT_EQ(PlayerItem::decodeThreadsRunning(), 2);

    PlayerItem::stopAllDecoding();
    EXPECT_EQ(PlayerItem::decodeThreadsRunning(), 0);
    EXPECT_FALSE(output_->copyPixelBufferForItemTime(frameTime(75))) << "a later interval decoded after the stop";
    player_->play();
    refreshes(30);
    EXPECT_FALSE(output_->copyPixelBufferForItemTime(frameTime(75)));
    EXPECT_EQ(PlayerItem::decodeThreadsRunning(), 0) << "playing started a decode thread again";

    auto later = start(clip(1));
    EXPECT_EQ(PlayerItem::decodeThreadsRunning(), 1);
    EXPECT_EQ(frameNow(), 0);
    auto pb = output_->copyPixelBufferForItemTime(frameTime(75));
    ASSERT_TRUE(pb);
    EXPECT_EQ(test::readFrameIndex(*pb), 75);
}

TEST_F(PlayerTest, ItemEndsBothWays) {
    struct Case {
        float rate;
        PlayerActionAtItemEnd action;
    };
    for (const Case& c : {Case{1, PlayerActionAtItemEnd::Pause}, Case{-1, PlayerActionAtItemEnd::Pause},
                          Case{2, PlayerActionAtItemEnd::None}, Case{-2, PlayerActionAtItemEnd::None}}) {
        SCOPED_TRACE(c.rate);
        SetUp();
        auto item = start(clip());
        int ends = 0;
        NotificationCenter::defaultCenter().addObserver(this, kPlayerItemDidPlayToEndTimeNotification,
                                                        item.get(), [&](const Notification&) { ++ends; });
        player_->setActionAtItemEnd(c.action);
        MediaTime end = c.rate > 0 ? item->duration() : MediaTime::zero();
        player_->seekToTime(c.rate > 0 ? MediaTime::make(2, 1) : MediaTime::make(1, 1));
        player_->setRate(c.rate);
        RunLoop::main().advance(1.0 / std::fabs(c.rate) - 0.01);
        EXPECT_EQ(ends, 0);
        RunLoop::main().advance(0.02);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(player_->currentTime(), end);
        EXPECT_EQ(player_->rate(), c.action == PlayerActionAtItemEnd::Pause ? 0.0f : c.rate);
        RunLoop::main().advance(2);
        EXPECT_EQ(ends, 1);
        EXPECT_EQ(player_->currentTime(), end);
        NotificationCenter::defaultCenter().removeObserver(this);
        TearDown();
    }
}

TEST_F(PlayerTest, TimeObserversFollowPlayHeadProgress) {
    auto item = start(clip());
    std::vector<double> seen;
    player_->addPeriodicTimeObserver(MediaTime::make(1, 10), nullptr,
                                     [&](MediaTime t) { seen.push_back(std::round(t.seconds() * 1000) / 1000); });
    RunLoop::main().advance(1);
    EXPECT_TRUE(seen.empty()) << "paused: nothing";
    player_->setRate(2);  // reported at once, then every 0.1 s of progress (0.05 s of clock)
    RunLoop::main().advance(0.201);
    EXPECT_EQ(seen, (std::vector<double>{0, 0.1, 0.2, 0.3, 0.4}));
    seen.clear();
    player_->seekToTime(MediaTime::make(27, 10));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(seen, (std::vector<double>{2.7}));
    seen.clear();
    player_->setActionAtItemEnd(PlayerActionAtItemEnd::None);
    RunLoop::main().advance(1);
    EXPECT_EQ(seen, (std::vector<double>{2.8, 2.9, 3.0})) << "never while held at the end";
    EXPECT_EQ(player_->rate(), 2.0f);
}

TEST_F(PlayerTest, ObserversAtTheEndInstantRunFirstAndCanTurnTheRate) {
    auto item = start(clip());
    int ends = 0;
    NotificationCenter::defaultCenter().addObserver(this, kPlayerItemDidPlayToEndTimeNotification,
                                                    [&](const Notification&) { ++ends; });
    uint64_t token = player_->addPeriodicTimeObserver(MediaTime::make(1, 2), nullptr, [&](MediaTime t) {
        if (t == item->duration()) player_->setRate(-1);
    });
    player_->seekToTime(MediaTime::make(2, 1));
    player_->play();
    RunLoop::main().advance(1.5);
    EXPECT_EQ(ends, 0);
    EXPECT_EQ(player_->rate(), -1.0f);
    EXPECT_EQ(player_->currentTime(), MediaTime::make(5, 2));
    // Without the observer turning it, the end comes.
    player_->removeTimeObserver(token);
    player_->seekToTime(MediaTime::make(2, 1));
    player_->play();
    RunLoop::main().advance(1.5);
    EXPECT_EQ(ends, 1);
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(PlayerTest, RateAndItemAreObservableAndRatesClamp) {
    auto item = start(clip());
    std::vector<std::pair<float, float>> rates;
    player_->addRateObserver([&](float o, float n) { rates.emplace_back(o, n); });
    std::vector<std::pair<PlayerItem*, PlayerItem*>> items;
    player_->addCurrentItemObserver(
        [&](std::shared_ptr<PlayerItem> o, std::shared_ptr<PlayerItem> n) { items.emplace_back(o.get(), n.get()); });
    player_->setRate(8);
    player_->setRate(-0.5f);
    player_->setRate(-3);
    player_->pause();
    EXPECT_EQ(rates, (std::vector<std::pair<float, float>>{{0, 4}, {4, -1}, {-1, -2}, {-2, 0}}));
    auto other = PlayerItem::make(clip(1));
    player_->replaceCurrentItem(other);
    player_->replaceCurrentItem(nullptr);
    EXPECT_EQ(items, (std::vector<std::pair<PlayerItem*, PlayerItem*>>{{item.get(), other.get()},
                                                                      {other.get(), nullptr}}));
    EXPECT_EQ(player_->currentItem(), nullptr);
}

TEST_F(PlayerTest, OutputRefusesOtherFormatsAndNotifiesWhenDataChanges) {
    Value bgra = Value::dictionary();
    bgra.set(std::string(kPixelFormatKey), Value(int64_t(PixelFormat::BGRA)));
    EXPECT_FALSE(PlayerItemVideoOutput::make(bgra).ok());

    struct Delegate : PlayerItemOutputPullDelegate {
        int calls = 0;
        void outputMediaDataWillChange(PlayerItemVideoOutput&) override { ++calls; }
    };
    auto delegate = std::make_shared<Delegate>();
    start(clip());
    output_->setDelegate(delegate);
    output_->requestNotificationOfMediaDataChangeWithAdvanceInterval(0.1);
    RunLoop::main().advance(0.5);
    EXPECT_EQ(delegate->calls, 0) << "paused: no change";
    player_->play();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate->calls, 1);
    player_->seekToTime(MediaTime::make(1, 1));
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(delegate->calls, 1) << "once per request";
}

TEST_F(PlayerTest, SoundReachesTheSinkAtRateOneAndIsSilentBackwardsAndPaused) {
    // Left-channel samples by their frame index on the clock.
    std::map<int64_t, float> heard;
    int tap = PlayerAudioOutput::shared().addTap([&](const float* samples, size_t frames, double t0) {
        int64_t first = std::llround(t0 * PlayerAudioOutput::kSampleRate);
        for (size_t i = 0; i < frames; ++i) heard[first + int64_t(i)] = samples[2 * i];
    });
    auto item = start(URLAsset::make(tonePath_));
    double c0 = RunLoop::main().now();
    player_->play();
    RunLoop::main().advance(0.5);
    int64_t from = std::llround(c0 * PlayerAudioOutput::kSampleRate);
    std::vector<float> played;
    for (int64_t n = from; heard.count(n) && n < from + 20000; ++n) played.push_back(heard[n]);
    ASSERT_GE(played.size(), 20000u);
    EXPECT_EQ(test::toneLag(played, PlayerAudioOutput::kSampleRate, 64), 0);
    // The tone's windows follow the play head: 0.2-0.3 s is window 2.
    EXPECT_EQ(test::dominantToneWindow(played.data() + 9261, 2000), 2);
    auto loudness = [&](double fromClock, double toClock) {
        double sum = 0;
        int64_t a = std::llround(fromClock * PlayerAudioOutput::kSampleRate), b = std::llround(toClock * PlayerAudioOutput::kSampleRate);
        for (int64_t n = a; n < b; ++n) sum += std::fabs(heard[n]);
        return sum / double(b - a);
    };
    EXPECT_GT(loudness(c0 + 0.1, c0 + 0.4), 0.2);
    player_->setRate(-1);
    double c1 = RunLoop::main().now();
    RunLoop::main().advance(0.2);
    EXPECT_EQ(loudness(c1 + 0.01, c1 + 0.19), 0.0) << "backwards: silence";
    player_->pause();
    double c2 = RunLoop::main().now();
    RunLoop::main().advance(0.2);
    EXPECT_EQ(loudness(c2 + 0.01, c2 + 0.19), 0.0) << "paused: silence";
    // Muted and volume.
    player_->seekToTime(MediaTime::zero());
    player_->setVolume(0.5f);
    player_->play();
    double c3 = RunLoop::main().now();
    RunLoop::main().advance(0.4);
    EXPECT_NEAR(loudness(c3 + 0.1, c3 + 0.35), 0.5 * loudness(c0 + 0.1, c0 + 0.35), 0.02);
    player_->setMuted(true);
    double c4 = RunLoop::main().now();
    RunLoop::main().advance(0.2);
    EXPECT_EQ(loudness(c4 + 0.01, c4 + 0.19), 0.0);
    PlayerAudioOutput::shared().removeTap(tap);
}

TEST_F(PlayerTest, SlowerRatesResampleUnlessTheItemKeepsPitch) {
    std::map<int64_t, float> heard;
    int tap = PlayerAudioOutput::shared().addTap([&](const float* samples, size_t frames, double t0) {
        int64_t first = std::llround(t0 * PlayerAudioOutput::kSampleRate);
        for (size_t i = 0; i < frames; ++i) heard[first + int64_t(i)] = samples[2 * i];
    });
    // Goertzel amplitude of a frequency over clock [a, b).
    auto amplitude = [&](double a, double b, double frequency) {
        double coeff = 2 * std::cos(2 * M_PI * frequency / PlayerAudioOutput::kSampleRate), s1 = 0, s2 = 0;
        int64_t from = std::llround(a * PlayerAudioOutput::kSampleRate), to = std::llround(b * PlayerAudioOutput::kSampleRate);
        for (int64_t n = from; n < to; ++n) {
            double s0 = heard[n] + coeff * s1 - s2;
            s2 = s1;
            s1 = s0;
        }
        return 2 * std::sqrt(std::max(0.0, s1 * s1 + s2 * s2 - coeff * s1 * s2)) / double(to - from);
    };
    for (auto pitch : {AudioTimePitchAlgorithm::Varispeed, AudioTimePitchAlgorithm::Spectral}) {
        SCOPED_TRACE(int(pitch));
        SetUp();
        heard.clear();
        auto item = start(URLAsset::make(tonePath_));
        item->setAudioTimePitchAlgorithm(pitch);
        double c = RunLoop::main().now();
        player_->setRate(0.5);
        RunLoop::main().advance(0.7);
        // Clock 0.62-0.68 s plays item 0.31-0.34 s: window 3 of the tone, at its pitch or an octave down.
        double f = test::toneFrequency(3);
        double kept = amplitude(c + 0.62, c + 0.68, f), lowered = amplitude(c + 0.62, c + 0.68, f / 2);
        if (pitch == AudioTimePitchAlgorithm::Spectral) {
            EXPECT_GT(kept, 0.3);
            EXPECT_LT(lowered, 0.1);
        } else {
            EXPECT_GT(lowered, 0.3);
            EXPECT_LT(kept, 0.1);
        }
        TearDown();
    }
    PlayerAudioOutput::shared().removeTap(tap);
}

TEST_F(PlayerTest, AudioFilePlayersAreHeardWithTheirVolumeLoopsAndStop) {
    std::map<int64_t, float> heard;
    int tap = PlayerAudioOutput::shared().addTap([&](const float* samples, size_t frames, double t0) {
        int64_t first = std::llround(t0 * PlayerAudioOutput::kSampleRate);
        for (size_t i = 0; i < frames; ++i) heard[first + int64_t(i)] = samples[2 * i];
    });
    auto at = [](double clock) { return std::llround(clock * PlayerAudioOutput::kSampleRate); };
    auto samples = [&](double fromClock, size_t count) {
        std::vector<float> out;
        for (int64_t n = at(fromClock); out.size() < count; ++n) out.push_back(heard.count(n) ? heard[n] : 0.0f);
        return out;
    };
    auto loudness = [&](double fromClock, double toClock) {
        auto v = samples(fromClock, size_t(at(toClock) - at(fromClock)));
        double sum = 0;
        for (float x : v) sum += std::fabs(x);
        return sum / double(v.size());
    };
    // The tone file lasts 1 s; one loop plays it twice, each pass from its first sample.
    auto player = *AudioFilePlayer::make(tonePath_);
    player->setNumberOfLoops(1);
    player->setVolume(0.5f);
    double c0 = RunLoop::main().now();
    player->play();
    RunLoop::main().advance(0.4);
    EXPECT_TRUE(player->isPlaying());  // queried mid-pass: the sound runs on without a gap
    RunLoop::main().advance(2.1);
    EXPECT_FALSE(player->isPlaying());
    for (double pass : {0.0, 1.0}) {
        SCOPED_TRACE(pass);
        auto played = samples(c0 + pass, 30000);
        std::vector<float> louder(played.begin(), played.end());
        for (float& x : louder) x *= 2;
        EXPECT_EQ(test::toneLag(louder, PlayerAudioOutput::kSampleRate, 64), 0);
        EXPECT_EQ(test::dominantToneWindow(played.data() + 9261, 2000), 2);
        // Volume 0.5 of a tone of amplitude 0.5: mean level 0.5 x 0.5 x 2 / pi.
        EXPECT_NEAR(loudness(c0 + pass + 0.05, c0 + pass + 0.95), 0.25 * 2 / M_PI, 0.02);
    }
    EXPECT_EQ(loudness(c0 + 2.01, c0 + 2.45), 0.0) << "after the last loop: silence";
    EXPECT_EQ(loudness(c0 - 0.5, c0 - 0.01), 0.0) << "before play: silence";

    // Endless loops until stopped; paused is silent too.
    player->setNumberOfLoops(-1);
    player->setVolume(1);
    double c1 = RunLoop::main().now();
    player->play();
    RunLoop::main().advance(3.5);
    EXPECT_NEAR(loudness(c1 + 3.1, c1 + 3.4), 2 * 0.5 / M_PI, 0.03);
    EXPECT_EQ(test::dominantToneWindow(samples(c1 + 3.21, 2000).data(), 2000), 2);
    player->pause();
    double c2 = RunLoop::main().now();
    RunLoop::main().advance(0.3);
    EXPECT_EQ(loudness(c2 + 0.011, c2 + 0.29), 0.0);
    player->play();
    double c3 = RunLoop::main().now();
    RunLoop::main().advance(0.3);
    EXPECT_GT(loudness(c3 + 0.05, c3 + 0.25), 0.2);
    player->stop();
    double c4 = RunLoop::main().now();
    RunLoop::main().advance(0.3);
    EXPECT_EQ(loudness(c4 + 0.011, c4 + 0.29), 0.0);
    PlayerAudioOutput::shared().removeTap(tap);
}

TEST(DisplayLinkTest, RefreshesAtSixtyHertzPausesAndInvalidates) {
    RunLoop::resetMainForTesting(true);
    std::vector<double> stamps;
    auto link = DisplayLink::make([&](DisplayLink& l) {
        stamps.push_back(l.timestamp());
        EXPECT_DOUBLE_EQ(l.duration(), 1.0 / 60);
    });
    RunLoop::main().setMode(RunLoopMode::Tracking);  // common modes: runs while tracking
    RunLoop::main().advance(0.1 + 1e-9);
    ASSERT_EQ(stamps.size(), 6u);
    for (size_t i = 0; i < stamps.size(); ++i) EXPECT_NEAR(stamps[i], double(i + 1) / 60, 1e-9);
    link->setPaused(true);
    RunLoop::main().advance(0.1);
    EXPECT_EQ(stamps.size(), 6u);
    link->setPaused(false);
    RunLoop::main().advance(0.05 + 1e-9);
    EXPECT_EQ(stamps.size(), 9u);
    link->invalidate();
    RunLoop::main().advance(0.1);
    EXPECT_EQ(stamps.size(), 9u);
    EXPECT_FALSE(link->isValid());
}

}  // namespace rh::player_test
