// The player from several threads on the real clock: rate changes during seeks, item replacement
// while the decode thread works, video compositions swapped while frames are decoded, and frames
// pulled meanwhile. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/Player.h"
#include "platform/media/VideoComposition.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh::player_threads_test {

// Each test's own folder for its clip, and the player's release at the end.
class PlayerThreadsTest : public ::testing::Test {
protected:
    // Writes a silent 96 x 160 movie of `frames` frames to `path`.
    static Status writeClip(const std::string& path, int frames) {
        test::SyntheticMovie movie;
        movie.width = 96;
        movie.height = 160;
        movie.frames = frames;
        movie.audioSeconds = 0;
        return test::writeSyntheticMovie(path, movie);
    }
    // Takes the item off the player, drops it and lets the main loop deliver what it posted.
    static void release(std::shared_ptr<Player>& player) {
        player->replaceCurrentItem(nullptr);
        player.reset();
        RunLoop::main().runUntilIdle();
    }

    test::TempDir dir_;
};

TEST_F(PlayerThreadsTest, RatesSeeksAndItemsFromManyThreads) {
    RunLoop::resetMainForTesting(false);
    const std::string path = dir_.file("clip.mp4");
    ASSERT_TRUE(writeClip(path, 60).ok());

    auto output = *PlayerItemVideoOutput::make();
    auto player = Player::make();
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 30 && !stop; ++i) {
            auto item = PlayerItem::make(URLAsset::make(path));
            item->addOutput(output);
            player->replaceCurrentItem(item);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            item->removeOutput(output);
        }
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300 && !stop; ++i) player->setRate(i % 3 == 0 ? -1.0f : (i % 3 == 1 ? 2.0f : 0.0f));
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 300 && !stop; ++i) player->seekToTime(MediaTime::make(i % 61, 30));
    });
    threads.emplace_back([&] {
        while (!stop) {
            MediaTime t = output->itemTimeForHostTime(RunLoop::main().now());
            if (output->hasNewPixelBufferForItemTime(t) && output->copyPixelBufferForItemTime(t)) ++frames;
            std::this_thread::yield();
        }
    });
    for (size_t i = 0; i < 3; ++i) threads[i].join();
    // Let the main loop deliver what the threads posted, then stop the puller.
    RunLoop::main().runUntil([] { return false; }, 0.2);
    stop = true;
    threads[3].join();
    release(player);
    SUCCEED() << frames.load() << " frames pulled";
}

TEST_F(PlayerThreadsTest, VideoCompositionsSwappedWhileFramesAreDecoded) {
    RunLoop::resetMainForTesting(false);
    const std::string path = dir_.file("clip.mp4");
    ASSERT_TRUE(writeClip(path, 60).ok());
    auto asset = URLAsset::make(path);
    ASSERT_TRUE(asset->load().ok());
    auto vc = std::make_shared<VideoComposition>(*VideoComposition::withPropertiesOfAsset(*asset));
    vc->renderSize = {48, 80};
    vc->instructions[0].layerInstructions[0].setTransform(AffineTransform::scale(0.5, 0.5));

    auto item = PlayerItem::make(asset);
    auto output = *PlayerItemVideoOutput::make();
    item->addOutput(output);
    auto player = Player::make(item);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }, 10.0));
    player->setRate(2);
    std::atomic<bool> stop{false};
    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
            item->setVideoComposition(i % 2 == 0 ? vc : nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(3));
        }
        item->setVideoComposition(vc);
    });
    threads.emplace_back([&] {
        for (int i = 0; i < 200 && !stop; ++i) player->seekToTime(MediaTime::make(i % 61, 30));
    });
    threads.emplace_back([&] {
        while (!stop) {
            MediaTime t = output->itemTimeForHostTime(RunLoop::main().now());
            if (output->hasNewPixelBufferForItemTime(t)) output->copyPixelBufferForItemTime(t);
            std::this_thread::yield();
        }
    });
    threads[0].join();
    threads[1].join();
    RunLoop::main().runUntil([] { return false; }, 0.1);
    stop = true;
    threads[2].join();
    // The last composition holds: frames of its render size.
    player->pause();
    player->seekToTime(MediaTime::make(1, 2), MediaTime::zero(), MediaTime::zero());
    PixelBufferRef pb;
    RunLoop::main().runUntil([&] { return (pb = output->copyPixelBufferForItemTime(MediaTime::make(1, 2))) != nullptr; }, 10.0);
    ASSERT_TRUE(pb);
    EXPECT_EQ(pb->width(), 48);
    EXPECT_EQ(test::readFrameIndex(*pb), 15);
    release(player);
}

// Callers on several threads wait at once for frames of different chunks of a paused item (on the
// virtual clock, where outputs wait for their frames): each gets its own frame, none is left waiting
// when another's wait ends first.
TEST_F(PlayerThreadsTest, WaitsForFramesOfDifferentChunksAtOnce) {
    RunLoop::resetMainForTesting(true);
    const std::string path = dir_.file("clip.mp4");
    ASSERT_TRUE(writeClip(path, 150).ok());
    auto item = PlayerItem::make(URLAsset::make(path));
    auto output = *PlayerItemVideoOutput::make();
    item->addOutput(output);
    auto player = Player::make(item);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }, 30.0));
    for (int round = 0; round < 3; ++round) {
        player->seekToTime(MediaTime::make(round * 20, 600), MediaTime::zero(), MediaTime::zero());
        const int targets[] = {149, 100, 31, 64, 2, 120};
        std::vector<int> got(std::size(targets), -1);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < std::size(targets); ++i)
            threads.emplace_back([&, i] {
                auto pb = output->copyPixelBufferForItemTime(MediaTime::make(targets[i] * 20, 600));
                got[i] = pb ? test::readFrameIndex(*pb) : -2;
            });
        for (auto& t : threads) t.join();
        for (size_t i = 0; i < std::size(targets); ++i) EXPECT_EQ(got[i], targets[i]) << "round " << round;
    }
    release(player);
}

// On the real clock an item shown in an output turns ready with the picture at its play head
// decoded: played at once, no refresh finds its frame missing. (An output attached after the item
// loaded cannot hold it back: such rounds, possible on a loaded machine, check nothing.)
TEST_F(PlayerThreadsTest, ReadyItemsHaveTheirFirstPicture) {
    RunLoop::resetMainForTesting(false);
    const std::string path = dir_.file("clip.mp4");
    ASSERT_TRUE(writeClip(path, 30).ok());
    int checked = 0;
    for (int i = 0; i < 5; ++i) {
        auto item = PlayerItem::make(URLAsset::make(path));
        auto output = *PlayerItemVideoOutput::make();
        item->addOutput(output);
        bool attachedWhileLoading = item->status() == PlayerItemStatus::Unknown;
        auto player = Player::make(item);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; }, 30.0));
        ASSERT_EQ(item->status(), PlayerItemStatus::ReadyToPlay);
        if (attachedWhileLoading) {
            ++checked;
            auto pb = output->copyPixelBufferForItemTime(MediaTime::zero());
            ASSERT_TRUE(pb);
            EXPECT_EQ(test::readFrameIndex(*pb), 0);
            EXPECT_EQ(output->lateFrames(), 0u);
        }
        release(player);
    }
    SUCCEED() << checked << " of 5 rounds had their output attached while the item loaded";
}

}  // namespace rh::player_threads_test
