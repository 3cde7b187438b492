// A renderer for a display that shows the frame at another size leaves out an opaque picture lying
// under everything else over the whole frame (a full-screen video): the frame holds what lies over
// it on transparency, the stats name the picture and what lies over it, and a new picture alone
// redraws nothing. Put over the picture, the frame is the frame drawn whole; where the picture
// cannot be left out, the frame is drawn whole, byte for byte.
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "platform/graphics/Canvas.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

// An opaque picture of `w` x `h` pixels whose every pixel differs from its neighbours (a video
// frame's worth of detail), at `scale`.
ImagePtr videoPicture(int w, int h, double scale, int seed) {
    Bitmap b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.row(y) + size_t(x) * 4;
            p[0] = uint8_t(x * 3 + seed), p[1] = uint8_t(y * 5 + seed), p[2] = uint8_t((x ^ y) + seed), p[3] = 255;
        }
    return Image::fromOpaqueBitmap(std::move(b), scale);
}

// The largest difference of any channel between two pictures of one size (256: sizes differ).
int largestDifference(const Bitmap& a, const Bitmap& b) {
    if (a.width() != b.width() || a.height() != b.height()) return 256;
    int most = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int i = 0; i < a.width() * 4; ++i) most = std::max(most, std::abs(int(a.row(y)[i]) - int(b.row(y)[i])));
    return most;
}

class PictureUnderFrameTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        RunLoop::resetMainForTesting(true);
        window_ = std::make_shared<Window>();
        window_->setBackgroundColor(Color::white());
        window_->makeKeyAndVisible();
        StatusBar::shared().setStatusBarHidden(true);
        renderer_.setStatusBarClockText("9:41");
        renderer_.setLeavesPictureUnderFrame(true);
        // A cell's cover under the video, the video over the whole window, then what lies over it:
        // a caption, a translucent band, a rounded button, a faded group.
        cover_ = std::make_shared<ImageView>(Rect(0, 100, 375, 400));
        cover_->setImage(videoPicture(375, 667, 1, 90));
        window_->addSubview(cover_);
        shown_ = videoPicture(750, 1334, 2, 0);
        video_ = Layer::make();
        video_->setFrame(window_->bounds());
        video_->setContentsProvider([this] { return shown_; });
        window_->layer().addSublayer(video_);
        caption_ = std::make_shared<Label>(Rect(20, 560, 300, 30));
        caption_->setText("new move, who knows it?");
        caption_->setTextColor(Color::white());
        window_->addSubview(caption_);
        band_ = View::make(Rect(0, 618, 375, 49));
        band_->setBackgroundColor(Color::rgba(0, 0, 0, 0.3));
        window_->addSubview(band_);
        button_ = std::make_shared<Button>(Rect(310, 400, 50, 50));
        button_->setBackgroundColor(Color::rgba(1, 0.1, 0.3));
        button_->layer().setCornerRadius(25);
        button_->setTitle("10", ControlStates::Normal);
        window_->addSubview(button_);
        group_ = View::make(Rect(20, 40, 200, 40));
        group_->setAlpha(0.6);
        auto inGroup = std::make_shared<Label>(Rect(0, 0, 200, 40));
        inGroup->setText("popular");
        inGroup->setTextColor(Color::white());
        group_->addSubview(inGroup);
        window_->addSubview(group_);
        window_->layoutIfNeeded();
        RunLoop::main().runUntilIdle();
    }

    // The frame a renderer that draws everything draws from nothing.
    Bitmap wholeFrame() {
        Renderer fresh(2);
        fresh.setStatusBarClockText("9:41");
        ImagePtr image = fresh.renderWindow(*window_);
        return image ? image->bitmap() : Bitmap();
    }

    // The renderer's frame put over the picture it names (drawn where it lands).
    Bitmap framePutOverItsPicture() {
        const Bitmap& frame = renderer_.frameBitmap();
        const RenderStats& stats = renderer_.lastStats();
        Canvas canvas{Bitmap(frame.width(), frame.height())};
        if (stats.pictureUnder) canvas.drawImage(*stats.pictureUnder, stats.pictureUnderRect);
        if (ImagePtr over = Image::fromBitmap(frame)) canvas.drawImage(*over, Rect(0, 0, frame.width(), frame.height()));
        return canvas.bitmap();
    }

public:
    std::shared_ptr<Window> window_;
    Renderer renderer_{2};
    std::shared_ptr<ImageView> cover_;
    std::shared_ptr<Layer> video_;
    ImagePtr shown_;
    std::shared_ptr<Label> caption_;
    std::shared_ptr<View> band_, group_, extra_;
    std::shared_ptr<Button> button_;
};

TEST_F(PictureUnderFrameTest, TheFrameHoldsWhatLiesOverThePictureAndOverItIsTheWholeFrame) {
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    const RenderStats& stats = renderer_.lastStats();
    ASSERT_EQ(stats.pictureUnder, shown_);
    EXPECT_EQ(stats.pictureUnderRect, Rect(0, 0, 750, 1334));
    EXPECT_TRUE(stats.pictureUnderChanged);
    // Away from everything over it, the frame is clear; under the caption it is not.
    EXPECT_EQ(renderer_.frameBitmap().pixel(300, 600).a, 0);
    bool inked = false;
    for (int x = 40; x < 600 && !inked; ++x) inked = renderer_.frameBitmap().pixel(x, 1150).a > 0;
    EXPECT_TRUE(inked);
    // What lies over it, each drawing's device pixels: the caption's, the band's, the button's,
    // the group's all among them.
    for (const Rect& over : {Rect(40, 1120, 600, 60), Rect(0, 1236, 750, 98), Rect(620, 800, 100, 100),
                             Rect(40, 80, 400, 80)}) {
        bool held = false;
        for (const Rect& r : stats.drawnOverPicture)
            held = held || (r.x() < over.maxX() && r.maxX() > over.x() && r.y() < over.maxY() && r.maxY() > over.y());
        EXPECT_TRUE(held) << over.x() << "," << over.y();
    }
    // Put over the picture, the frame is the frame drawn whole: within a step of rounding where a
    // translucent fill or a faded group is blended in two steps, to the bit where pictures are.
    const Bitmap whole = wholeFrame();
    const Bitmap put = framePutOverItsPicture();
    EXPECT_LE(largestDifference(put, whole), 1);
    EXPECT_EQ(put.cropped(0, 200, 750, 900), whole.cropped(0, 200, 750, 900));
}

TEST_F(PictureUnderFrameTest, ANewPictureAloneRedrawsNothingOfTheFrame) {
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    const Bitmap before = renderer_.frameBitmap();
    for (int i = 1; i <= 3; ++i) {
        shown_ = videoPicture(750, 1334, 2, i * 40);
        ASSERT_TRUE(renderer_.drawFrame(*window_));
        const RenderStats& stats = renderer_.lastStats();
        EXPECT_TRUE(stats.damage.isEmpty()) << i;
        EXPECT_EQ(stats.replayed, 0u) << i;
        EXPECT_EQ(stats.pictureUnder, shown_) << i;
        EXPECT_TRUE(stats.pictureUnderChanged) << i;
        EXPECT_FALSE(stats.drawnOverPicture.empty()) << i;
        EXPECT_EQ(renderer_.frameBitmap(), before) << i;
        EXPECT_LE(largestDifference(framePutOverItsPicture(), wholeFrame()), 1) << i;
    }
    // The same picture again: nothing changed.
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    EXPECT_FALSE(renderer_.lastStats().pictureUnderChanged);
    EXPECT_TRUE(renderer_.lastStats().damage.isEmpty());
    // A change over it redraws its own pixels alone, the picture kept.
    caption_->setText("another caption");
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    EXPECT_FALSE(renderer_.lastStats().pictureUnderChanged);
    EXPECT_FALSE(renderer_.lastStats().damage.isEmpty());
    EXPECT_LT(renderer_.lastStats().damage.width() * renderer_.lastStats().damage.height(), 750.0 * 200);
    EXPECT_LE(largestDifference(framePutOverItsPicture(), wholeFrame()), 1);
    // A picture made at another size (a display's window pixels) is left out the same way.
    shown_ = videoPicture(470, 834, 470.0 / 375, 7);
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    EXPECT_EQ(renderer_.lastStats().pictureUnder, shown_);
    EXPECT_EQ(renderer_.lastStats().pictureUnderRect, Rect(0, 0, 750, 1334));
}

// Where the picture cannot be left out, the renderer draws the whole frame, the frame drawn from
// nothing byte for byte; and when it can be again, everything is drawn again without it.
TEST_F(PictureUnderFrameTest, APictureThatCannotBeLeftOutIsDrawnWithTheRest) {
    struct Case {
        const char* what;
        std::function<void(PictureUnderFrameTest&)> apply, undo;
    };
    const Case cases[] = {
        {"not over the whole frame", [](PictureUnderFrameTest& t) { t.video_->setFrame(Rect(0, 0, 375, 600)); },
         [](PictureUnderFrameTest& t) { t.video_->setFrame(t.window_->bounds()); }},
        {"faded", [](PictureUnderFrameTest& t) { t.video_->setOpacity(0.5); },
         [](PictureUnderFrameTest& t) { t.video_->setOpacity(1); }},
        {"translucent pixels",
         [](PictureUnderFrameTest& t) {
             Bitmap b(750, 1334, Color::rgba(0.2, 0.4, 0.6, 0.5));
             t.shown_ = Image::fromBitmap(std::move(b), 2);
         },
         [](PictureUnderFrameTest& t) { t.shown_ = videoPicture(750, 1334, 2, 3); }},
        {"under an opaque view over the frame",
         [](PictureUnderFrameTest& t) {
             t.extra_ = View::make(t.window_->bounds());
             t.extra_->setBackgroundColor(Color::rgba(0.1, 0.5, 0.1));
             t.window_->addSubview(t.extra_);
         },
         [](PictureUnderFrameTest& t) { t.extra_->removeFromSuperview(); }},
        {"under a blur",
         [](PictureUnderFrameTest& t) {
             t.extra_ = std::make_shared<VisualEffectView>(VisualEffectView::BlurStyle::Dark, Rect(0, 0, 375, 100));
             t.window_->addSubview(t.extra_);
         },
         [](PictureUnderFrameTest& t) { t.extra_->removeFromSuperview(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(renderer_.drawFrame(*window_));
        ASSERT_TRUE(renderer_.lastStats().pictureUnder);
        c.apply(*this);
        window_->layoutIfNeeded();
        ASSERT_TRUE(renderer_.drawFrame(*window_));
        EXPECT_FALSE(renderer_.lastStats().pictureUnder);
        EXPECT_EQ(renderer_.lastStats().damage, Rect(0, 0, 750, 1334));
        EXPECT_EQ(renderer_.frameBitmap(), wholeFrame());
        c.undo(*this);
        window_->layoutIfNeeded();
        ASSERT_TRUE(renderer_.drawFrame(*window_));
        ASSERT_TRUE(renderer_.lastStats().pictureUnder);
        EXPECT_EQ(renderer_.lastStats().damage, Rect(0, 0, 750, 1334));
        EXPECT_LE(largestDifference(framePutOverItsPicture(), wholeFrame()), 1);
    }
}

TEST_F(PictureUnderFrameTest, ARendererThatDrawsEverythingNamesNoPicture) {
    Renderer whole(2);
    whole.setStatusBarClockText("9:41");
    ASSERT_TRUE(whole.drawFrame(*window_));
    EXPECT_FALSE(whole.lastStats().pictureUnder);
    EXPECT_TRUE(whole.lastStats().drawnOverPicture.empty());
    EXPECT_EQ(whole.frameBitmap(), wholeFrame());
    // Switching it on draws everything again, without the picture; off, with it.
    renderer_.setLeavesPictureUnderFrame(false);
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    EXPECT_FALSE(renderer_.lastStats().pictureUnder);
    EXPECT_EQ(renderer_.frameBitmap(), wholeFrame());
    renderer_.setLeavesPictureUnderFrame(true);
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    EXPECT_EQ(renderer_.lastStats().pictureUnder, shown_);
    EXPECT_EQ(renderer_.lastStats().damage, Rect(0, 0, 750, 1334));
}

}  // namespace
}  // namespace rh::test
