// The banner player against a loopback server that can hold its answers: cached files show without
// a fetch, the cover then its blur fading with the clip's progress, the muted clip replacing both
// (its layer as wide as the slot and centred), looping, pausing and resuming with the screen,
// cancelling (partial files removed) and fetching again, no second play at rate 1, a file without
// video keeping the cover, and the tap link with the player as sender.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "DiscoverTestSupport.h"
#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "content/QFBlobDownloadManager.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/uikits/PlayerLayer.h"
#include "support/media/SyntheticMedia.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// A gate shared with the server's handlers, which may run after the test body has ended.
struct Hold {
    std::atomic<bool> open{false};
    void wait() const {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!open && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
};

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

class BannerPlayerTest : public DiscoverTest {
protected:
    void SetUp() override {
        DiscoverTest::SetUp();
        QFBlobDownloadManager::resetForTesting();
        fs::create_directories(AppFileManager::cachePath());
        const std::string clip = home_.file("clip.mp4");
        SyntheticMovie movie;
        movie.frames = 45;
        ASSERT_TRUE(writeSyntheticMovie(clip, movie).ok());
        clipBytes_ = readAll(clip);
        auto png = ImageCodec::encodePNG(*Image::filledWithColor(Color::rgb255(200, 40, 40), Size(32, 18)));
        ASSERT_TRUE(png.ok());
        coverBytes_.assign(png->begin(), png->end());
        auto hold = hold_;
        const std::string clipBytes = clipBytes_;
        server_.route("GET", "/m/clip.mp4", [hold, clipBytes](const httplib::Request&, httplib::Response& res) {
            hold->wait();
            res.set_content(clipBytes, "video/mp4");
        });
        server_.routeText("GET", "/c/cover.jpg", 200, coverBytes_, "image/png");
    }
    void TearDown() override {
        hold_->open = true;
        TearDownPlayer();
        QFBlobDownloadManager::resetForTesting();
        DiscoverTest::TearDown();
    }

    // Takes the hosted player out of the screen and drops it.
    void TearDownPlayer() {
        if (player_) {
            player_->willMoveToParentViewController(nullptr);
            if (player_->isViewLoaded()) player_->view()->removeFromSuperview();
            player_->removeFromParentViewController();
        }
        player_.reset();
    }

    std::string clipUrl() const { return server_.url("/m/clip.mp4"); }
    std::string coverUrl() const { return server_.url("/c/cover.jpg"); }
    size_t served(const std::string& path) const {
        size_t n = 0;
        for (const auto& r : server_.requests())
            if (r.path == path) ++n;
        return n;
    }

    // Hosts a player set up by `setUp` in a 320 x 240 slot of the visible screen.
    std::shared_ptr<RHVideoSimplePlayViewController> host(
        const std::function<void(RHVideoSimplePlayViewController&)>& setUp) {
        player_ = ViewController::make<RHVideoSimplePlayViewController>();
        setUp(*player_);
        root_->addChildViewController(player_);
        player_->view()->setFrame(Rect(0, 0, 320, 240));
        root_->view()->addSubview(player_->view());
        player_->didMoveToParentViewController(root_.get());
        player_->viewWillAppear(false);
        settle();
        return player_;
    }
    bool waitForPlayer() {
        return waitFor([&] { return player_->avPlayer() != nullptr; }, 60);
    }
    // The clip's play head moves once its item is ready (it loads on a worker): virtual time
    // before that does not play it.
    bool waitForClipReady() {
        return waitFor(
            [&] {
                auto player = player_->avPlayer();
                auto item = player ? player->currentItem() : nullptr;
                return item && item->status() == PlayerItemStatus::ReadyToPlay;
            },
            60);
    }

    LoopbackServer server_;
    std::shared_ptr<Hold> hold_ = std::make_shared<Hold>();
    std::string clipBytes_, coverBytes_;
    std::shared_ptr<RHVideoSimplePlayViewController> player_;
};

TEST_F(BannerPlayerTest, CachedFilesShowWithoutAnyFetch) {
    struct Case {
        const char* name;
        bool clip;          // the clip is in the cache folder
        bool relativeName;  // the cover under its path's name, else under the whole address
    };
    for (const Case c : {Case{"cached clip", true, false}, Case{"cover by path", false, true},
                         Case{"cover by address", false, false}}) {
        SCOPED_TRACE(c.name);
        const auto coverFile = c.relativeName ? localCachedPath(*relativeURL(coverUrl())) : imageCachePath(coverUrl());
        ASSERT_TRUE(coverFile);
        writeAll(*coverFile, coverBytes_);
        if (c.clip) writeAll(*RHVideoSimplePlayViewController::videoFilePath(clipUrl()), clipBytes_);
        server_.clearRequests();
        auto p = host([&](RHVideoSimplePlayViewController& p) {
            if (c.clip) p.videoUrl = clipUrl();
            p.videoCoverUrl = coverUrl();
            p.audioMute = true;
        });
        pump(0.5);
        EXPECT_EQ(server_.requestCount(), 0u);
        EXPECT_TRUE(p->downloaders().empty());
        if (c.clip) {
            ASSERT_TRUE(p->avPlayer());
            EXPECT_FLOAT_EQ(p->avPlayer()->rate(), 1.0f);
            EXPECT_TRUE(p->avPlayer()->isMuted());
            EXPECT_FALSE(p->coverImageView()) << "the clip replaces the cover";
        } else {
            ASSERT_TRUE(p->coverImageView());
            ASSERT_TRUE(p->coverImageView()->image());
            EXPECT_TRUE(p->blurCoverImageView()->image());
            EXPECT_DOUBLE_EQ(p->blurCoverImageView()->alpha(), 0);
            EXPECT_FALSE(p->avPlayer());
        }
        TearDownPlayer();
        fs::remove(*coverFile);
        fs::remove(*RHVideoSimplePlayViewController::videoFilePath(clipUrl()));
    }
}

TEST_F(BannerPlayerTest, TheCoverAndItsFadingBlurGiveWayToTheMutedLoopingClip) {
    auto p = host([&](RHVideoSimplePlayViewController& p) {
        p.videoUrl = clipUrl();
        p.videoCoverUrl = coverUrl();
        p.audioMute = true;
    });
    ASSERT_TRUE(waitFor([&] { return p->coverImageView() && p->coverImageView()->image(); }, 60));
    EXPECT_TRUE(fs::exists(*imageCachePath(coverUrl()))) << "the cover moved to its cache name";
    EXPECT_DOUBLE_EQ(p->blurCoverImageView()->alpha(), 0);
    p->notifyVideoDownloadPercent(0.25);
    EXPECT_DOUBLE_EQ(p->blurCoverImageView()->alpha(), 0.75);
    EXPECT_FALSE(p->avPlayer());

    hold_->open = true;
    ASSERT_TRUE(waitForPlayer());
    EXPECT_TRUE(p->avPlayer()->isMuted());
    EXPECT_FLOAT_EQ(p->avPlayer()->rate(), 1.0f);
    EXPECT_FALSE(p->coverImageView());
    EXPECT_FALSE(p->blurCoverImageView()->superview()) << "the blur is gone";
    EXPECT_TRUE(fs::exists(*RHVideoSimplePlayViewController::videoFilePath(clipUrl())));
    // The clip is 192 x 320: as wide as the slot, 533.33 high, centred on the slot's 240 points.
    const Rect layer = p->playerLayer()->frame();
    EXPECT_DOUBLE_EQ(layer.width(), 320);
    EXPECT_NEAR(layer.height(), 320.0 * 320 / 192, 1e-6);
    EXPECT_NEAR(layer.y(), (240 - 320.0 * 320 / 192) / 2, 1e-6);
    EXPECT_EQ(p->videoView()->superview()->subviews().front(), p->videoView()) << "the video lies lowest";
    EXPECT_EQ(served("/m/clip.mp4"), 1u);

    // The end seeks to the start and plays on.
    ASSERT_TRUE(waitForClipReady());
    const uint64_t seeks = p->avPlayer()->seekCount();
    driver_.advance(2.0);
    pump(0.2);
    EXPECT_GT(p->avPlayer()->seekCount(), seeks);
    EXPECT_FLOAT_EQ(p->avPlayer()->rate(), 1.0f);
}

TEST_F(BannerPlayerTest, DisappearingPausesAndAppearingResumesWhereItWas) {
    writeAll(*RHVideoSimplePlayViewController::videoFilePath(clipUrl()), clipBytes_);
    auto p = host([&](RHVideoSimplePlayViewController& p) { p.videoUrl = clipUrl(); });
    ASSERT_TRUE(p->avPlayer());
    ASSERT_TRUE(waitForClipReady());
    driver_.advance(0.5);
    p->viewWillDisappear(false);
    EXPECT_FLOAT_EQ(p->avPlayer()->rate(), 0.0f);
    // The clip plays in real time: on a slow machine its end may already be on its way, which
    // rewinds the hidden banner without playing it.
    pump(0.2);
    EXPECT_FLOAT_EQ(p->avPlayer()->rate(), 0.0f) << "an end while hidden does not play";
    const double pausedAt = p->avPlayer()->currentTime().seconds();
    driver_.advance(0.3);
    pump(0.2);
    EXPECT_NEAR(p->avPlayer()->currentTime().seconds(), pausedAt, 0.05) << "still where it was";
    p->viewWillAppear(false);
    EXPECT_FLOAT_EQ(p->avPlayer()->rate(), 1.0f);
    EXPECT_NEAR(p->avPlayer()->currentTime().seconds(), pausedAt, 0.05) << "resumed, not restarted";
    EXPECT_FALSE(p->avPlayer()->isMuted()) << "audioMute unset";

    // Reported again at rate 1: no second play; at another rate: played.
    // Shared with the observer, which the player keeps past this body (the tear-down pauses it).
    auto rateChanges = std::make_shared<int>(0);
    p->avPlayer()->addRateObserver([rateChanges](float, float) { ++*rateChanges; });
    p->notifyVideoDownloaded(*RHVideoSimplePlayViewController::videoFilePath(clipUrl()));
    EXPECT_EQ(*rateChanges, 0);
    p->avPlayer()->setRate(0.5f);
    p->notifyVideoDownloaded(*RHVideoSimplePlayViewController::videoFilePath(clipUrl()));
    EXPECT_FLOAT_EQ(p->avPlayer()->rate(), 1.0f);
}

TEST_F(BannerPlayerTest, LeavingBeforeTheClipOpensCancelsAndTheNextAppearanceFetchesAgain) {
    auto p = host([&](RHVideoSimplePlayViewController& p) { p.videoUrl = clipUrl(); });
    ASSERT_TRUE(waitFor([&] { return served("/m/clip.mp4") == 1; }, 60));
    EXPECT_TRUE(p->isDownloading());
    EXPECT_EQ(p->downloaders().size(), 1u);
    p->viewWillDisappear(false);
    EXPECT_TRUE(p->downloaders().empty());
    EXPECT_FALSE(p->isDownloading());
    hold_->open = true;
    pump(0.5);
    drain(0.3);
    EXPECT_FALSE(p->avPlayer()) << "a cancelled download opens nothing";
    const auto file = RHVideoSimplePlayViewController::videoFilePath(clipUrl());
    EXPECT_FALSE(fs::exists(*file)) << "the partial file is removed";

    p->viewWillAppear(false);
    ASSERT_TRUE(waitForPlayer());
    EXPECT_EQ(served("/m/clip.mp4"), 2u);
}

TEST_F(BannerPlayerTest, ReleasingThePlayerCancelsItsDownloads) {
    std::weak_ptr<RHVideoSimplePlayViewController> weak =
        host([&](RHVideoSimplePlayViewController& p) { p.videoUrl = clipUrl(); });
    ASSERT_TRUE(waitFor([&] { return served("/m/clip.mp4") == 1; }, 60));
    EXPECT_EQ(QFBlobDownloadManager::sharedInstance().downloadCount(), 1u);
    TearDownPlayer();
    EXPECT_TRUE(weak.expired()) << "a download under way does not keep the player";
    hold_->open = true;
    EXPECT_TRUE(waitFor([] { return QFBlobDownloadManager::sharedInstance().downloadCount() == 0; }, 60));
    drain(0.2);
    EXPECT_FALSE(std::filesystem::exists(*RHVideoSimplePlayViewController::videoFilePath(clipUrl())));
}

TEST_F(BannerPlayerTest, AFileWithoutVideoKeepsTheCover) {
    writeAll(*imageCachePath(coverUrl()), coverBytes_);
    writeAll(*RHVideoSimplePlayViewController::videoFilePath(clipUrl()), "not a movie at all");
    auto p = host([&](RHVideoSimplePlayViewController& p) {
        p.videoUrl = clipUrl();
        p.videoCoverUrl = coverUrl();
    });
    EXPECT_FALSE(p->avPlayer());
    ASSERT_TRUE(p->coverImageView());
    EXPECT_TRUE(p->coverImageView()->superview());
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(BannerPlayerTest, APictureWithALinkShowsThePictureAndATapPostsTheLink) {
    auto p = host([&](RHVideoSimplePlayViewController& p) {
        p.maskImageUrl = "http://127.0.0.1:9/none.jpg";
        p.touchUrl = "reelhop://tag?tagName=a";
    });
    ASSERT_TRUE(p->maskImageView());
    EXPECT_EQ(p->maskImageView()->contentMode(), ContentMode::ScaleAspectFit);
    ASSERT_TRUE(p->touchButton());
    EXPECT_EQ(p->view()->subviews().back(), p->touchButton()) << "the tap button lies on top";
    EXPECT_EQ(p->touchButton()->tag(), RHVideoSimplePlayViewController::kTouchButtonTag);
    ASSERT_TRUE(driver_.tap(*p->touchButton()).ok());
    pump(0.1);
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://tag?tagName=a");
    EXPECT_EQ(linkSenders_.back(), static_cast<RHSchemeTarget*>(p.get()));
    EXPECT_FALSE(p->avPlayer());
    EXPECT_EQ(server_.requestCount(), 0u);
}

}  // namespace
}  // namespace rh::test
