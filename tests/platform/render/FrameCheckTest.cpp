// Frames drawn after a change without walking the whole tree: under an unchanged drawing stamp the
// renderer asks only what it noted at its last full build (kinds' signatures, drawRect counts,
// contents providers, animated and masked subtrees) and builds again only the parts that changed.
// Every frame drawn that way must be the frame a new renderer draws from nothing, byte for byte,
// and redraw only where something changed.
#include <cctype>
#include <cmath>
#include <functional>
#include <tuple>
#include <memory>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "platform/graphics/Canvas.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Control.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

// A self-drawing view: a disc of its colour.
struct Dot : View {
    using View::View;
    Color color = Color::rgba(1, 0, 0);
    void drawRect(Canvas& canvas, Rect rect) override { canvas.fillEllipse(rect, color); }
};

// A screen of every sort of thing the check notes or the stamp covers: labels, a button, an image
// view, a self-drawing view, a shape and a gradient layer (their fields are public), a layer whose
// picture comes from a provider, a translucent group, a rounded clipping card and a masked view.
class FrameCheckTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        RunLoop::resetMainForTesting(true);
        window_ = std::make_shared<Window>();
        window_->setBackgroundColor(Color::white());
        window_->makeKeyAndVisible();
        StatusBar::shared().setStatusBarHidden(true);
        renderer_.setStatusBarClockText("9:41");

        title_ = std::make_shared<Label>(Rect(20, 40, 200, 30));
        title_->setText("A title");
        window_->addSubview(title_);
        detail_ = std::make_shared<Label>(Rect(20, 70, 200, 20));
        detail_->setText("a detail under it");
        detail_->setTextColor(Color::white(0.4));
        window_->addSubview(detail_);
        button_ = std::make_shared<Button>(Rect(240, 40, 100, 40));
        button_->setTitle("Follow", ControlStates::Normal);
        window_->addSubview(button_);
        picture_ = std::make_shared<ImageView>(Rect(20, 100, 60, 60));
        picture_->setImage(Image::filledWithColor(Color::rgba(0, 0.6, 0), Size{30, 30}, 2));
        window_->addSubview(picture_);
        dot_ = std::make_shared<Dot>(Rect(100, 100, 40, 40));
        dot_->setNeedsDisplay();
        window_->addSubview(dot_);
        shape_ = ShapeLayer::make();
        shape_->setFrame(Rect(160, 100, 50, 50));
        shape_->path = BezierPath::withOvalInRect(Rect(0, 0, 50, 50));
        shape_->fillColor = Color::rgba(0, 0, 1);
        window_->layer().addSublayer(shape_);
        gradient_ = GradientLayer::make();
        gradient_->setFrame(Rect(220, 100, 100, 50));
        gradient_->colors = {Color::rgba(1, 1, 0), Color::rgba(1, 0, 1)};
        window_->layer().addSublayer(gradient_);
        video_ = Layer::make();
        video_->setFrame(Rect(0, 170, 375, 200));
        frameA_ = Image::filledWithColor(Color::rgba(0.2, 0.3, 0.4), Size{375, 200}, 2);
        frameB_ = Image::filledWithColor(Color::rgba(0.5, 0.1, 0.1), Size{375, 200}, 2);
        shown_ = frameA_;
        video_->setContentsProvider([this] { return shown_; });
        window_->layer().addSublayer(video_);
        overlay_ = std::make_shared<Label>(Rect(20, 300, 300, 30));
        overlay_->setText("a caption over the video");
        overlay_->setTextColor(Color::white());
        window_->addSubview(overlay_);
        group_ = View::make(Rect(20, 400, 200, 60));
        group_->setAlpha(0.5);
        group_->setBackgroundColor(Color::rgba(0, 0, 0));
        grouped_ = std::make_shared<Label>(Rect(10, 10, 180, 40));
        grouped_->setText("in a group");
        grouped_->setTextColor(Color::white());
        group_->addSubview(grouped_);
        window_->addSubview(group_);
        card_ = View::make(Rect(240, 400, 100, 100));
        card_->setBackgroundColor(Color::rgba(0.9, 0.9, 0.2));
        card_->layer().setCornerRadius(20);
        card_->setClipsToBounds(true);
        inCard_ = View::make(Rect(-10, -10, 60, 60));
        inCard_->setBackgroundColor(Color::rgba(0.1, 0.1, 0.8));
        card_->addSubview(inCard_);
        window_->addSubview(card_);
        masked_ = View::make(Rect(20, 500, 80, 80));
        masked_->setBackgroundColor(Color::rgba(0.8, 0.2, 0.2));
        mask_ = ShapeLayer::make();
        mask_->setFrame(Rect(0, 0, 80, 80));
        mask_->path = BezierPath::withOvalInRect(Rect(0, 0, 80, 80));
        masked_->layer().setMask(mask_);
        window_->addSubview(masked_);
        window_->layoutIfNeeded();
        RunLoop::main().runUntilIdle();
    }

public:
    // The frame a new renderer draws from nothing.
    Bitmap freshFrame() {
        Renderer fresh(2);
        fresh.setStatusBarClockText("9:41");
        ImagePtr image = fresh.renderWindow(*window_);
        return image ? image->bitmap() : Bitmap();
    }

    std::shared_ptr<Window> window_;
    Renderer renderer_{2};
    std::shared_ptr<Label> title_, detail_, overlay_, grouped_;
    std::shared_ptr<Button> button_;
    std::shared_ptr<ImageView> picture_;
    std::shared_ptr<Dot> dot_;
    std::shared_ptr<ShapeLayer> shape_, mask_;
    std::shared_ptr<GradientLayer> gradient_;
    std::shared_ptr<Layer> video_;
    ImagePtr frameA_, frameB_, shown_;
    std::shared_ptr<View> group_, card_, inCard_, masked_;
};

struct Change {
    const char* what;
    std::function<void(FrameCheckTest&)> apply;
};

class EveryChange : public FrameCheckTest, public ::testing::WithParamInterface<std::tuple<Change, bool>> {};

// After any change, the next frame (asked for first with frameNeeded, or drawn at once) is the
// frame drawn from nothing; and the frame after it draws nothing more.
TEST_P(EveryChange, TheNextFrameIsTheFrameDrawnFromNothing) {
    const auto& [change, askFirst] = GetParam();
    renderer_.drawFrame(*window_);
    renderer_.drawFrame(*window_);
    ASSERT_TRUE(renderer_.lastStats().damage.isEmpty());
    change.apply(*this);
    if (askFirst) {
        EXPECT_TRUE(renderer_.frameNeeded(*window_)) << change.what;
    }
    ASSERT_TRUE(renderer_.drawFrame(*window_));
    EXPECT_FALSE(renderer_.lastStats().damage.isEmpty()) << change.what;
    EXPECT_EQ(renderer_.frameBitmap(), freshFrame()) << change.what;
    EXPECT_FALSE(renderer_.frameNeeded(*window_)) << change.what;
    renderer_.drawFrame(*window_);
    EXPECT_TRUE(renderer_.lastStats().damage.isEmpty()) << change.what;
    EXPECT_EQ(renderer_.frameBitmap(), freshFrame()) << change.what;
}

const Change kChanges[] = {
    {"a label's text", [](FrameCheckTest& t) { t.title_->setText("Another title"); }},
    {"a label's colour", [](FrameCheckTest& t) { t.detail_->setTextColor(Color::rgba(1, 0, 0)); }},
    {"a label in a translucent group", [](FrameCheckTest& t) { t.grouped_->setText("a longer text in the group"); }},
    {"a caption over the video", [](FrameCheckTest& t) { t.overlay_->setText("another caption"); }},
    {"a button's title", [](FrameCheckTest& t) { t.button_->setTitle("Following", ControlStates::Normal); }},
    {"an image view's picture",
     [](FrameCheckTest& t) { t.picture_->setImage(Image::filledWithColor(Color::rgba(1, 0.5, 0), Size{30, 30}, 2)); }},
    {"a self-drawing view asks again",
     [](FrameCheckTest& t) {
         t.dot_->color = Color::rgba(0, 0, 0);
         t.dot_->setNeedsDisplay();
     }},
    {"a shape layer's path", [](FrameCheckTest& t) { t.shape_->path = BezierPath::withRect(Rect(10, 10, 30, 30)); }},
    {"a shape layer's fill", [](FrameCheckTest& t) { t.shape_->fillColor = Color::rgba(0, 1, 0); }},
    {"a gradient's colours", [](FrameCheckTest& t) { t.gradient_->colors = {Color::rgba(0, 0, 0), Color::white()}; }},
    {"the provider's next picture", [](FrameCheckTest& t) { t.shown_ = t.frameB_; }},
    {"the provider answers nothing", [](FrameCheckTest& t) { t.shown_ = nullptr; }},
    {"the mask's path", [](FrameCheckTest& t) { t.mask_->path = BezierPath::withRect(Rect(0, 0, 40, 80)); }},
    {"a view moved", [](FrameCheckTest& t) { t.picture_->setFrame(Rect(30, 110, 60, 60)); }},
    {"a view hidden", [](FrameCheckTest& t) { t.title_->setHidden(true); }},
    {"a free layer hidden", [](FrameCheckTest& t) { t.gradient_->setHidden(true); }},
    {"a free layer's opacity", [](FrameCheckTest& t) { t.shape_->setOpacity(0.4); }},
    {"a view's bounds scrolled", [](FrameCheckTest& t) { t.card_->setBounds(Rect(0, 25, 100, 100)); }},
    {"a view's alpha", [](FrameCheckTest& t) { t.card_->setAlpha(0.3); }},
    {"a background colour", [](FrameCheckTest& t) { t.inCard_->setBackgroundColor(Color::rgba(0, 0, 0)); }},
    {"corners", [](FrameCheckTest& t) { t.card_->layer().setCornerRadius(4); }},
    {"a border",
     [](FrameCheckTest& t) {
         t.picture_->layer().setBorderWidth(3);
         t.picture_->layer().setBorderColor(Color::rgba(1, 0, 0));
     }},
    {"a shadow", [](FrameCheckTest& t) { t.card_->layer().setShadowOpacity(0.8); }},
    {"clipping turned off", [](FrameCheckTest& t) { t.card_->setClipsToBounds(false); }},
    {"a transform", [](FrameCheckTest& t) { t.dot_->setTransform(AffineTransform::rotation(0.3)); }},
    {"a content mode", [](FrameCheckTest& t) { t.picture_->setContentMode(ContentMode::Center); }},
    {"a tint colour", [](FrameCheckTest& t) { t.window_->setTintColor(Color::rgba(1, 0, 0)); }},
    {"a layer's contents", [](FrameCheckTest& t) { t.gradient_->setContents(t.frameB_); }},
    {"a value set by key path",
     [](FrameCheckTest& t) { t.card_->layer().setValueForKeyPath("cornerRadius", AnimatableValue(0.0)); }},
    {"a subview added",
     [](FrameCheckTest& t) {
         auto v = View::make(Rect(150, 520, 50, 50));
         v->setBackgroundColor(Color::rgba(0, 0.5, 0.5));
         t.window_->addSubview(v);
     }},
    {"a subview removed", [](FrameCheckTest& t) { t.detail_->removeFromSuperview(); }},
    {"a subview brought to the front", [](FrameCheckTest& t) { t.window_->bringSubviewToFront(t.title_.get()); }},
    {"a subview sent to the back", [](FrameCheckTest& t) { t.window_->sendSubviewToBack(t.overlay_.get()); }},
    {"a sublayer removed", [](FrameCheckTest& t) { t.shape_->removeFromSuperlayer(); }},
    {"a sublayer added",
     [](FrameCheckTest& t) {
         auto l = Layer::make();
         l->setFrame(Rect(200, 600, 40, 40));
         l->setBackgroundColor(Color::rgba(0.3, 0, 0.3));
         t.window_->layer().addSublayer(l);
     }},
    {"an animation started",
     [](FrameCheckTest& t) {
         View::animateWithDuration(1.0, 0, AnimationOption::CurveLinear, [&] { t.dot_->setCenter({300, 600}); });
         RunLoop::main().advance(0.25);
     }},
};

INSTANTIATE_TEST_SUITE_P(Changes, EveryChange, ::testing::Combine(::testing::ValuesIn(kChanges), ::testing::Bool()),
                         [](const ::testing::TestParamInfo<EveryChange::ParamType>& info) {
                             std::string name;
                             for (const char* c = std::get<0>(info.param).what; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name + (std::get<1>(info.param) ? "_asked_first" : "_drawn_at_once");
                         });

// A label's change redraws that label alone: one backing, within the box of its old and new text.
TEST_F(FrameCheckTest, OneLabelChangedRedrawsItsOwnBoxAlone) {
    renderer_.drawFrame(*window_);
    title_->setText("Another title");
    renderer_.drawFrame(*window_);
    EXPECT_EQ(renderer_.lastStats().backingsDrawn, 1u);
    const Rect damage = renderer_.lastStats().damage;
    const Rect label(40, 80, 400, 60);  // the label's frame in device pixels
    EXPECT_TRUE(!damage.isEmpty() && damage.x() >= label.x() && damage.y() >= label.y() &&
                damage.maxX() <= label.maxX() && damage.maxY() <= label.maxY());
    EXPECT_EQ(renderer_.frameBitmap(), freshFrame());
}

// A new picture from the provider (a video frame) redraws the provider's rectangle and nothing
// else, however many frames in a row.
TEST_F(FrameCheckTest, EachNewPictureRedrawsOnlyItsRectangle) {
    renderer_.drawFrame(*window_);
    for (int i = 0; i < 4; ++i) {
        shown_ = i % 2 ? frameA_ : frameB_;
        renderer_.drawFrame(*window_);
        EXPECT_EQ(renderer_.lastStats().damage, Rect(0, 340, 750, 400)) << i;
        EXPECT_EQ(renderer_.lastStats().backingsDrawn, 0u) << i;
        EXPECT_EQ(renderer_.frameBitmap(), freshFrame()) << i;
    }
}

// A new video frame inside a clipping list, over its cell's background and cover picture and under
// its caption, copies the frame and draws the caption again: what lies under the opaque frame is
// not drawn; the pixels are the frame drawn from nothing.
TEST_F(FrameCheckTest, AVideoFrameIsCopiedOverWhatLiesUnderItWithoutDrawingThat) {
    auto list = View::make(Rect(0, 590, 375, 70));
    list->setClipsToBounds(true);
    list->setBackgroundColor(Color::white(0.3));
    auto cover = std::make_shared<ImageView>(Rect(0, 0, 375, 70));
    cover->setImage(Image::filledWithColor(Color::rgba(0.9, 0.4, 0.1), Size{375, 70}, 2));
    list->addSubview(cover);
    const ImagePtr first = Image::filledWithColor(Color::rgba(0.1, 0.2, 0.7), Size{375, 70}, 2);
    const ImagePtr second = Image::filledWithColor(Color::rgba(0.7, 0.2, 0.1), Size{375, 70}, 2);
    ImagePtr playing = first;
    auto video = Layer::make();
    video->setFrame(Rect(0, 0, 375, 70));
    video->setContentsProvider([&] { return playing; });
    list->layer().addSublayer(video);
    auto caption = std::make_shared<Label>(Rect(10, 20, 200, 30));
    caption->setText("the caption");
    caption->setTextColor(Color::white());
    list->addSubview(caption);
    window_->addSubview(list);
    renderer_.drawFrame(*window_);
    for (int i = 0; i < 3; ++i) {
        playing = i % 2 ? first : second;
        renderer_.drawFrame(*window_);
        EXPECT_EQ(renderer_.lastStats().damage, Rect(0, 1180, 750, 140)) << i;
        EXPECT_EQ(renderer_.lastStats().replayed, 2u) << i;  // the frame and the caption
        EXPECT_EQ(renderer_.frameBitmap(), freshFrame()) << i;
    }
    // A translucent frame shows what lies under it: all of it is drawn.
    playing = Image::filledWithColor(Color::rgba(0.1, 0.9, 0.1, 0.5), Size{375, 70}, 2);
    renderer_.drawFrame(*window_);
    EXPECT_GT(renderer_.lastStats().replayed, 2u);
    EXPECT_EQ(renderer_.frameBitmap(), freshFrame());
}

// A running animation is drawn where it is at each frame of the clock, and at its end where the
// model is; a fade and a repeating turn (a song disc) alike.
TEST_F(FrameCheckTest, AnimationsAreDrawnWhereTheClockPutsThem) {
    View::animateWithDuration(1.0, 0, AnimationOption::CurveLinear, [&] { card_->setAlpha(0.2); });
    View::animateWithDuration(0.5, 0, AnimationOption::CurveLinear | AnimationOption::Repeat,
                              [&] { dot_->setTransform(AffineTransform::rotation(M_PI / 2)); });
    renderer_.drawFrame(*window_);
    for (int step = 0; step < 6; ++step) {
        RunLoop::main().advance(0.25);
        renderer_.drawFrame(*window_);
        EXPECT_EQ(renderer_.frameBitmap(), freshFrame()) << "at " << (step + 1) * 0.25 << " s";
    }
    dot_->layer().removeAllAnimations();
    RunLoop::main().advance(0.25);
    renderer_.drawFrame(*window_);
    EXPECT_EQ(renderer_.frameBitmap(), freshFrame());
    renderer_.drawFrame(*window_);
    EXPECT_TRUE(renderer_.lastStats().damage.isEmpty());
}

// Views that go away (the tree let go of, a window replaced by another) leave nothing of theirs
// asked: the next frame builds again from what is there.
TEST_F(FrameCheckTest, ViewsLetGoOfAreNotAskedAgain) {
    renderer_.drawFrame(*window_);
    video_->removeFromSuperlayer();
    video_.reset();
    title_->removeFromSuperview();
    title_.reset();
    renderer_.drawFrame(*window_);
    EXPECT_EQ(renderer_.frameBitmap(), freshFrame());
    auto other = std::make_shared<Window>();
    other->setBackgroundColor(Color::rgba(0, 0, 0.5));
    other->makeKeyAndVisible();
    window_.reset();
    renderer_.drawFrame(*other);
    Renderer fresh(2);
    EXPECT_EQ(renderer_.frameBitmap(), fresh.renderWindow(*other)->bitmap());
}

}  // namespace
}  // namespace rh::test
