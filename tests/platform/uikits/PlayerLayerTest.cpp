// The player layer: where the picture lands under each gravity, the frame it shows at the main
// clock's time as the player plays and seeks, and that the renderer draws that frame.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace rh
