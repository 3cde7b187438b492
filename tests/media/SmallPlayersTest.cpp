// The small players: the song preview's notifications, toggling, switching songs, the end, the
// failure alert and stale loads; the A-B loop; the plain player and the stop-motion session.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>

#include "common/CommonSeams.h"
#include "media/RHABModeAudioPlayer.h"
#include "media/RHMusicPreviewPlayer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/media/PlayerAudioOutput.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh::small_players_test {

struct Alerts : AlertSink {
    std::vector<std::vector<std::string>> shown;
    void showAlert(const std::string& title, const std::string& message, const std::vector<std::string>& buttons) override {
        std::vector<std::string> row = {title, message};
        row.insert(row.end(), buttons.begin(), buttons.end());
        shown.push_back(row);
    }
};

class SmallPlayersTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        for (const char* name : {"a.m4v", "b.m4v"}) {
            test::SyntheticMovie spec;
            spec.width = 64;
            spec.height = 64;
            spec.frames = 15;
            spec.fps = 5;  // 3 s
            ASSERT_TRUE(test::writeSyntheticMovie(dir_->file(name), spec).ok());
        }
        FILE* f = std::fopen(dir_->file("junk.m4a").c_str(), "wb");
        std::fputs("this is not a song", f);
        std::fclose(f);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        NotificationCenter::resetForTesting();
        CommonSeams::resetForTesting();
        CommonSeams::setAlertSink(alerts_);
        for (const char* name : {kRHMusicPreviewPlayerStarted, kRHMusicPreviewPlayerPaused, kRHMusicPreviewPlayerStopped})
            NotificationCenter::defaultCenter().addObserver(this, name, [this](const Notification& n) {
                std::string what = n.name.substr(n.name.find('_') + 1);
                std::string file = n.object.stringValue();
                events_.push_back(what + " " + file.substr(file.rfind('/') + 1));
            });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(this);
        CommonSeams::resetForTesting();
    }
    static std::string path(const char* name) { return dir_->file(name); }
    // Lets loads finish (they come back to the main queue) until `count` notifications arrived, then
    // moves the clock a little.
    void settle(size_t count) {
        RunLoop::main().runUntil([&] { return events_.size() >= count; }, 20.0);
        RunLoop::main().advance(0.1);
    }
    // For loads that must not start anything: a while of real time for them to finish.
    void settleIdle() {
        RunLoop::main().runUntil([] { return false; }, 0.3);
        RunLoop::main().advance(0.1);
    }

    static inline test::TempDir* dir_ = nullptr;
    std::shared_ptr<Alerts> alerts_ = std::make_shared<Alerts>();
    std::vector<std::string> events_;
};

TEST_F(SmallPlayersTest, PreviewTogglesSwitchesAndStopsAtTheEnd) {
    auto preview = RHMusicPreviewPlayer::make();
    preview->setSongURL(path("a.m4v"));
    settle(2);
    // The first song: paused (the new player's first report), then started once ready.
    EXPECT_EQ(events_, (std::vector<std::string>{"paused a.m4v", "started a.m4v"}));
    EXPECT_TRUE(preview->isPlaying(path("a.m4v")));
    EXPECT_FALSE(preview->isPlaying(path("b.m4v")));
    events_.clear();
    preview->setSongURL(path("a.m4v"));
    preview->setSongURL(path("a.m4v"));
    EXPECT_EQ(events_, (std::vector<std::string>{"paused a.m4v", "started a.m4v"}));
    events_.clear();
    // Another song: paused and stopped for the first, started for the new one once ready.
    preview->setSongURL(path("b.m4v"));
    settle(3);
    EXPECT_EQ(events_, (std::vector<std::string>{"paused a.m4v", "stopped a.m4v", "started b.m4v"}));
    EXPECT_TRUE(preview->containsUrl(path("b.m4v")));
    events_.clear();
    // To its end: back at the start, stopped, not restarted.
    RunLoop::main().advance(3.0);
    EXPECT_EQ(events_, (std::vector<std::string>{"paused b.m4v", "stopped b.m4v"}));
    EXPECT_FALSE(preview->isPlaying());
    EXPECT_EQ(preview->mPlayer()->currentTime(), MediaTime::zero());
    preview->removePlayObservers();
    EXPECT_FALSE(preview->songURL());
    EXPECT_FALSE(preview->mPlayer());
}

TEST_F(SmallPlayersTest, PreviewFailureStopsAndAlerts) {
    auto preview = RHMusicPreviewPlayer::make();
    preview->setSongURL(path("junk.m4a"));
    settle(1);
    EXPECT_EQ(events_, (std::vector<std::string>{"stopped junk.m4a"}));
    ASSERT_EQ(alerts_->shown.size(), 1u);
    EXPECT_EQ(alerts_->shown[0].back(), "OK");
    EXPECT_FALSE(alerts_->shown[0][0].empty());
    // Still usable for the next song.
    events_.clear();
    preview->setSongURL(path("a.m4v"));
    settle(2);
    EXPECT_EQ(events_, (std::vector<std::string>{"paused a.m4v", "started a.m4v"}));
}

TEST_F(SmallPlayersTest, StaleLoadsAreDropped) {
    // Another song chosen while the first loads: the first never starts.
    auto preview = RHMusicPreviewPlayer::make();
    preview->setSongURL(path("a.m4v"));
    preview->setSongURL(path("b.m4v"));
    settle(2);
    EXPECT_EQ(events_, (std::vector<std::string>{"paused b.m4v", "started b.m4v"}));
    // The picker went away (or the app to the background) while a song loads: nothing starts.
    events_.clear();
    auto other = RHMusicPreviewPlayer::make();
    other->setSongURL(path("a.m4v"));
    other->removePlayObservers();
    settleIdle();
    EXPECT_TRUE(events_.empty());
    EXPECT_FALSE(other->mPlayer());
    // Tapping the song again then loads it afresh.
    other->setSongURL(path("a.m4v"));
    settle(2);
    EXPECT_EQ(events_, (std::vector<std::string>{"paused a.m4v", "started a.m4v"}));
}

TEST_F(SmallPlayersTest, ABLoopWrapsBackToTheStart) {
    Error error;
    EXPECT_FALSE(RHABModeAudioPlayer::initWithContentsOfURL(path("missing.m4a"), &error));
    EXPECT_FALSE(error.domain().empty());

    struct Case {
        double start, end, after, low, high;
    };
    // Within the file; and an end beyond the file's 3 s, restarting after the file wraps.
    std::vector<std::shared_ptr<Timer>> timers;
    for (const Case& c : {Case{0.5, 1.0, 0.6, 0.5, 0.62}, Case{2.0, 5.0, 1.05, 2.0, 2.06}}) {
        SCOPED_TRACE(c.end);
        auto player = RHABModeAudioPlayer::initWithContentsOfURL(path("a.m4v"), &error);
        ASSERT_TRUE(player);
        timers.push_back(player->loopTimerForTesting());
        ASSERT_TRUE(timers.back() && timers.back()->isValid());
        EXPECT_EQ(player->numberOfLoops(), -1);
        EXPECT_DOUBLE_EQ(player->duration(), 3.0);
        player->setStartTime(c.start);
        player->setEndTime(c.end);
        EXPECT_DOUBLE_EQ(player->currentTime(), c.start);
        player->play();
        RunLoop::main().advance(c.after);
        EXPECT_GE(player->currentTime(), c.low);
        EXPECT_LE(player->currentTime(), c.high);
        EXPECT_TRUE(player->isPlaying());
    }
    // The timer stops calling a player that is gone.
    RunLoop::main().advance(0.1);
    for (const auto& timer : timers) EXPECT_FALSE(timer->isValid());
}

TEST_F(SmallPlayersTest, ABLoopIsHeardFromItsStartAfterEachWrap) {
    std::map<int64_t, float> heard;
    int tap = PlayerAudioOutput::shared().addTap([&](const float* samples, size_t frames, double t0) {
        int64_t first = std::llround(t0 * PlayerAudioOutput::kSampleRate);
        for (size_t i = 0; i < frames; ++i) heard[first + int64_t(i)] = samples[2 * i];
    });
    // The window of the tone (ten a second) heard at a clock time.
    auto windowAt = [&](double clock) {
        std::vector<float> v;
        for (int64_t n = std::llround(clock * PlayerAudioOutput::kSampleRate); v.size() < 1500; ++n)
            v.push_back(heard.count(n) ? heard[n] : 0.0f);
        return test::dominantToneWindow(v.data(), int(v.size()));
    };
    Error error;
    auto player = RHABModeAudioPlayer::initWithContentsOfURL(path("a.m4v"), &error);
    ASSERT_TRUE(player);
    player->setStartTime(0.5);
    player->setEndTime(1.0);
    double c0 = RunLoop::main().now();
    player->play();
    RunLoop::main().advance(1.3);
    // 0.5-1.0 s of the song, then from 0.5 s again (the wrap lands within a tick of the end).
    EXPECT_EQ(windowAt(c0 + 0.01), 5);
    EXPECT_EQ(windowAt(c0 + 0.41), 9);
    EXPECT_EQ(windowAt(c0 + 0.53), 5);
    EXPECT_EQ(windowAt(c0 + 1.05), 5);
    player->stop();
    double c1 = RunLoop::main().now();
    RunLoop::main().advance(0.2);
    EXPECT_EQ(windowAt(c1 + 0.05), -1) << "stopped: silence";
    PlayerAudioOutput::shared().removeTap(tap);
}

TEST_F(SmallPlayersTest, PlainPlayerAndStopMotionSession) {
    auto item = PlayerItem::make(URLAsset::make(path("a.m4v")));
    auto player = RHPlayer::initWithPlayerItem(item);
    EXPECT_EQ(player->currentItem(), item);
    auto session = RHStopMotionManager::make(URLAsset::make(path("a.m4v")));
    session->setStopSecond(1.5f);
    session->setCurrentSeconds(0.25f);
    EXPECT_EQ(session->stopSecond(), 1.5f);
    EXPECT_EQ(session->currentSeconds(), 0.25f);
}

}  // namespace rh::small_players_test
