// The player layer: where the picture lands under each gravity, the frame it shows at the main
// clock's time as the player plays and seeks, and that the renderer draws that frame.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>

#include "platform/dispatch/RunLoop.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/render/Renderer.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "platform/uikits/PlayerLayer.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

int playerLayerFrameIndex(const ImagePtr& image) {
    if (!image) return -1;
    const Bitmap& b = image->bitmap();
    return test::readFrameIndexFromLuma(b.data(), int(b.bytesPerRow()), b.width(), b.height(), 4, 1);
}

TEST(PlayerLayerGravityTest, PicturePlacement) {
    struct Case {
        VideoGravity gravity;
        Size picture;
        Rect expected;
    };
    const Rect bounds(0, 0, 320, 568);
    const std::vector<Case> cases = {
        {VideoGravity::ResizeAspect, Size(640, 360), Rect(0, 194, 320, 180)},
        {VideoGravity::ResizeAspectFill, Size(640, 360), Rect(-344.888888888889, 0, 1009.777777777778, 568)},
        {VideoGravity::ResizeAspectFill, Size(64, 96), Rect(-29.333333333333, 0, 378.666666666667, 568)},
        {VideoGravity::Resize, Size(640, 360), bounds},
        {VideoGravity::ResizeAspect, Size(0, 0), bounds},
    };
    for (const auto& c : cases) {
        const Rect r = PlayerLayer::videoRectForSize(c.picture, bounds, c.gravity);
        EXPECT_NEAR(r.x(), c.expected.x(), 1e-6);
        EXPECT_NEAR(r.y(), c.expected.y(), 1e-6);
        EXPECT_NEAR(r.width(), c.expected.width(), 1e-6);
        EXPECT_NEAR(r.height(), c.expected.height(), 1e-6);
    }
}

class PlayerLayerTest : public test::TestHomeTest {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        clip_ = dir_->file("clip.mp4");
        test::SyntheticMovie spec;
        spec.width = 64;
        spec.height = 96;
        spec.frames = 60;
        spec.audioSeconds = 0;
        ASSERT_TRUE(test::writeSyntheticMovie(clip_, spec).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static test::TempDir* dir_;
    static std::string clip_;
};
test::TempDir* PlayerLayerTest::dir_ = nullptr;
std::string PlayerLayerTest::clip_;

TEST_F(PlayerLayerTest, ShowsTheFrameOnScreenAtTheClocksTime) {
    auto layer = PlayerLayer::make();
    EXPECT_EQ(layer->currentFrame(), nullptr);  // no player
    auto item = PlayerItem::make(URLAsset::make(clip_));
    auto player = Player::make(item);
    layer->setPlayer(player);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }));
    EXPECT_EQ(playerLayerFrameIndex(layer->currentFrame()), 0);
    EXPECT_TRUE(layer->isReadyForDisplay());
    auto first = layer->currentFrame();
    EXPECT_EQ(layer->currentFrame(), first);  // the same picture until the frame changes
    player->play();
    RunLoop::main().advance(1.0);
    EXPECT_EQ(playerLayerFrameIndex(layer->currentFrame()), 30);
    player->pause();
    player->seekToTime(MediaTime::make(1, 30), MediaTime::zero(), MediaTime::zero());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(playerLayerFrameIndex(layer->currentFrame()), 1);
    // A new item: the layer follows it.
    auto other = PlayerItem::make(URLAsset::make(clip_));
    player->replaceCurrentItem(other);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return other->status() == PlayerItemStatus::ReadyToPlay; }));
    EXPECT_EQ(playerLayerFrameIndex(layer->currentFrame()), 0);
    player->replaceCurrentItem(nullptr);
    EXPECT_EQ(layer->currentFrame(), nullptr);
}

TEST_F(PlayerLayerTest, TheRendererDrawsTheFrameFilledIntoTheView) {
    installRenderingHooks();
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 568));
    auto root = std::make_shared<ViewController>();
    window->setRootViewController(root);
    window->makeKeyAndVisible();
    root->view()->setBackgroundColor(Color::rgb255(0, 0, 255));
    auto item = PlayerItem::make(URLAsset::make(clip_));
    auto player = Player::make(item);
    auto layer = PlayerLayer::make(player);
    layer->setVideoGravity(VideoGravity::ResizeAspectFill);
    layer->setFrame(root->view()->bounds());
    root->view()->layer().addSublayer(layer);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }));
    UITestDriver driver(window.get());
    auto shot = driver.screenshot();
    ASSERT_TRUE(shot);
    // The picture fills the screen: no blue shows at the edges.
    const Bitmap& b = shot->bitmap();
    for (auto [x, y] : {std::pair{2, 300}, std::pair{b.width() - 3, 300}, std::pair{b.width() / 2, b.height() - 3}}) {
        const uint8_t* px = b.data() + size_t(y) * b.bytesPerRow() + size_t(x) * 4;
        EXPECT_FALSE(px[0] > 200 && px[1] < 50 && px[2] < 50) << x << "," << y;
    }
    window->setRootViewController(nullptr);
}

// What the renderer draws of a playing frame is the frame converted and scaled once to the device
// pixels its picture layer covers (so it is copied, not sampled, into the screen), in the colours
// of the frame's own conversion; the frame's picture at its own size is made only when asked for.
TEST_F(PlayerLayerTest, TheFrameIsHandedToTheRendererAtTheDevicePixelsItCovers) {
    installRenderingHooks();
    auto item = PlayerItem::make(URLAsset::make(clip_));
    auto player = Player::make(item);
    auto layer = PlayerLayer::make(player);
    layer->setVideoGravity(VideoGravity::Resize);
    const double scale = Screen::mainScale();
    struct Case {
        Size points;
    };
    for (const Case& c : {Case{Size(64 / scale, 96 / scale)}, Case{Size(50, 75)}, Case{Size(33, 17)}}) {
        SCOPED_TRACE(testing::Message() << c.points.width << " x " << c.points.height);
        layer->setFrame(Rect(Point{}, c.points));
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }));
        ASSERT_TRUE(layer->contentsProvider());
        layer->contentsProvider()();  // fetches the frame and places the picture layer
        ASSERT_EQ(layer->sublayers().size(), 1u);
        const auto& video = layer->sublayers().front();
        ASSERT_TRUE(video->contentsProvider());
        ImagePtr drawn = video->contentsProvider()();
        ASSERT_TRUE(drawn);
        EXPECT_EQ(drawn->pixelWidth(), int(std::lround(c.points.width * scale)));
        EXPECT_EQ(drawn->pixelHeight(), int(std::lround(c.points.height * scale)));
        EXPECT_DOUBLE_EQ(drawn->scale(), scale);
        EXPECT_TRUE(drawn->isOpaque());
        EXPECT_EQ(video->contentsProvider()(), drawn) << "the same picture until the frame or the size changes";
        ImagePtr own = layer->currentFrame();
        ASSERT_TRUE(own);
        EXPECT_EQ(own->pixelWidth(), 64);
        EXPECT_EQ(own->pixelHeight(), 96);
        // The frame index the synthetic clip writes in its luma reads back from either picture.
        EXPECT_EQ(playerLayerFrameIndex(own), 0);
        if (drawn->pixelWidth() == 64 && drawn->pixelHeight() == 96) {
            // At the frame's own size the two conversions agree (the same matrix and range).
            for (auto [x, y] : {std::pair{10, 10}, std::pair{40, 80}, std::pair{63, 95}}) {
                const PixelBGRA a = drawn->bitmap().pixel(x, y), b = own->bitmap().pixel(x, y);
                EXPECT_NEAR(a.r, b.r, 2) << x << "," << y;
                EXPECT_NEAR(a.g, b.g, 2) << x << "," << y;
                EXPECT_NEAR(a.b, b.b, 2) << x << "," << y;
            }
        }
    }
}

// Once a display says it put the layer's picture into its window itself, the next pictures are
// made at the window's pixels (an even number across: libswscale's fast path), at the screen's
// scale again once it says it no longer does; another layer's picture changes nothing here.
TEST_F(PlayerLayerTest, APictureShownInAWindowIsMadeAtTheWindowsPixelsFromThenOn) {
    installRenderingHooks();
    struct Reset {
        ~Reset() { PlayerLayer::pictureShownInWindow(nullptr, {}); }
    } reset;
    auto item = PlayerItem::make(URLAsset::make(clip_));
    auto player = Player::make(item);
    auto layer = PlayerLayer::make(player);
    layer->setVideoGravity(VideoGravity::Resize);
    layer->setFrame(Rect(0, 0, 375, 667));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return item->status() == PlayerItemStatus::ReadyToPlay; }));
    const auto drawn = [&] {
        layer->contentsProvider()();
        return layer->sublayers().front()->contentsProvider()();
    };
    const double scale = Screen::mainScale();
    ImagePtr first = drawn();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixelWidth(), int(std::lround(375 * scale)));
    // Another picture shown in a window: this layer's stay at the screen's scale.
    const ImagePtr other = Image::filledWithColor(Color::white(), Size{10, 10});
    PlayerLayer::pictureShownInWindow(other.get(), Size(469.0 / 375, 834.0 / 667));
    EXPECT_EQ(drawn(), first);
    struct Case {
        Size perPoint;
        int width, height;
    };
    for (const Case& c : {Case{Size(469.0 / 375, 834.0 / 667), 470, 834}, Case{Size(1, 1), 376, 667},
                          Case{Size(1.5, 1.5), 564, 1001}}) {
        SCOPED_TRACE(c.width);
        PlayerLayer::pictureShownInWindow(drawn().get(), c.perPoint);
        ImagePtr window = drawn();
        ASSERT_TRUE(window);
        EXPECT_EQ(window->pixelWidth(), c.width);
        EXPECT_EQ(window->pixelHeight(), c.height);
        EXPECT_TRUE(window->isOpaque());
        EXPECT_EQ(drawn(), window) << "the same picture until the frame or the size changes";
        // A new frame keeps to the window's pixels.
        player->play();
        RunLoop::main().advance(0.2);
        player->pause();
        ImagePtr next = drawn();
        ASSERT_TRUE(next);
        EXPECT_NE(next, window);
        EXPECT_EQ(next->pixelWidth(), c.width);
        EXPECT_EQ(playerLayerFrameIndex(next), playerLayerFrameIndex(layer->currentFrame()));
    }
    // No longer shown in a window: back at the screen's scale.
    PlayerLayer::pictureShownInWindow(nullptr, {});
    ImagePtr back = drawn();
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pixelWidth(), int(std::lround(375 * scale)));
    EXPECT_DOUBLE_EQ(back->scale(), scale);
}

}  // namespace
}  // namespace rh
