// Frames, damage, screenshots and bad input.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "RenderTestSupport.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/render/Screenshot.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

// A non-empty `r` lying within `area` (device pixels).
bool inside(const Rect& r, const Rect& area) {
    return !r.isEmpty() && r.x() >= area.x() && r.y() >= area.y() && r.maxX() <= area.maxX() && r.maxY() <= area.maxY();
}

class FrameTest : public RenderTest {
protected:
    void SetUp() override {
        RenderTest::SetUp();
        window_->setBackgroundColor(Color::white());
        window_->makeKeyAndVisible();
        StatusBar::shared().setStatusBarHidden(true);
        renderer_.setStatusBarClockText("9:41");
    }
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    Renderer renderer_{2};
};

TEST_F(FrameTest, UnchangedFrameDrawsNothingAndChangesDrawOnlyTheirArea) {
    auto label = std::make_shared<Label>(Rect(20, 100, 200, 30));
    label->setText("first");
    window_->addSubview(label);
    auto other = std::make_shared<Label>(Rect(20, 300, 200, 30));
    other->setText("other");
    window_->addSubview(other);
    ImagePtr first = renderer_.renderWindow(*window_);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pixelWidth(), 750);
    EXPECT_EQ(first->pixelHeight(), 1334);
    EXPECT_EQ(renderer_.lastStats().damage, Rect(0, 0, 750, 1334));

    EXPECT_FALSE(renderer_.frameNeeded(*window_));
    renderer_.renderWindow(*window_);
    EXPECT_TRUE(renderer_.lastStats().damage.isEmpty());
    EXPECT_EQ(renderer_.lastStats().backingsDrawn, 0u);

    label->setText("second");
    EXPECT_TRUE(renderer_.frameNeeded(*window_));
    ImagePtr changed = renderer_.renderWindow(*window_);
    EXPECT_TRUE(inside(renderer_.lastStats().damage, Rect(40, 200, 400, 60))) << dumpRect(renderer_.lastStats().damage);
    EXPECT_FALSE(renderer_.frameNeeded(*window_));
    other->setText("changed");
    changed = renderer_.renderWindow(*window_);
    EXPECT_EQ(renderer_.lastStats().backingsDrawn, 1u);
    EXPECT_TRUE(inside(renderer_.lastStats().damage, Rect(40, 600, 400, 60))) << dumpRect(renderer_.lastStats().damage);
    // The incremental frame is the frame drawn from nothing.
    Renderer fresh(2);
    EXPECT_EQ(fresh.renderWindow(*window_)->bitmap(), changed->bitmap());
}

TEST_F(FrameTest, MovingViewDamagesItsOldAndNewPlaces) {
    auto v = View::make(Rect(10, 10, 50, 50));
    v->setBackgroundColor(Color::rgba(1, 0, 0));
    window_->addSubview(v);
    renderer_.renderWindow(*window_);
    v->setFrame(Rect(110, 10, 50, 50));
    ImagePtr moved = renderer_.renderWindow(*window_);
    EXPECT_EQ(renderer_.lastStats().damage, Rect(20, 20, 300, 100));
    EXPECT_TRUE(colorNear(colorAtPoint(*moved, {30, 30}), Color::white()));
    EXPECT_TRUE(colorNear(colorAtPoint(*moved, {130, 30}), Color::rgba(1, 0, 0)));
}

// Changes far apart (a video frame at the top, a spinning disc at the bottom) redraw each its own
// area, not the stretch of the screen between them; changes close together are one area; the
// frame is the frame drawn from nothing either way. A view appearing (a list of another length)
// damages the whole differing stretch.
TEST_F(FrameTest, ChangesFarApartRedrawOnlyTheirOwnAreas) {
    ImagePtr red = Image::filledWithColor(Color::rgba(1, 0, 0), Size{100, 50}, 2);
    ImagePtr blue = Image::filledWithColor(Color::rgba(0, 0, 1), Size{100, 50}, 2);
    ImagePtr video = red;
    auto top = Layer::make();
    top->setFrame(Rect(0, 20, 100, 50));
    top->setContentsProvider([&] { return video; });
    window_->layer().addSublayer(top);
    std::vector<std::shared_ptr<Label>> middle;
    for (int i = 0; i < 8; ++i) {
        middle.push_back(std::make_shared<Label>(Rect(20, 100 + i * 50, 200, 30)));
        middle.back()->setText("row " + std::to_string(i));
        window_->addSubview(middle.back());
    }
    auto disc = View::make(Rect(300, 600, 40, 40));
    disc->setBackgroundColor(Color::rgba(0, 1, 0));
    window_->addSubview(disc);
    renderer_.renderWindow(*window_);

    struct Case {
        const char* what;
        std::function<void()> change;
        std::vector<Rect> areas;  // each damaged rectangle lies in one of them
        size_t count;             // how many rectangles (0: any)
    };
    const Rect videoArea(0, 40, 200, 100), discArea(560, 1160, 160, 160);
    const std::vector<Case> cases = {
        {"video and disc",
         [&] {
             video = video == red ? blue : red;
             disc->setTransform(disc->transform().isIdentity() ? AffineTransform::rotation(0.5) : AffineTransform());
         },
         {videoArea, discArea}, 2},
        {"video alone", [&] { video = video == red ? blue : red; }, {videoArea}, 1},
        {"disc alone", [&] { disc->setTransform(AffineTransform::rotation(1)); }, {discArea}, 1},
        {"two neighbouring labels",
         [&] {
             middle[3]->setText("third changed");
             middle[4]->setText("fourth changed");
         },
         {Rect(40, 500, 400, 160)}, 0},
    };
    const auto box = [](const std::vector<Rect>& rects) {
        Rect all;
        for (const Rect& r : rects) {
            if (all.isEmpty()) all = r;
            const double x0 = std::min(all.x(), r.x()), y0 = std::min(all.y(), r.y());
            all = Rect(x0, y0, std::max(all.maxX(), r.maxX()) - x0, std::max(all.maxY(), r.maxY()) - y0);
        }
        return all;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.change();
        ImagePtr frame = renderer_.renderWindow(*window_);
        const std::vector<Rect> rects = renderer_.lastStats().damageRects;
        Renderer fresh(2);
        EXPECT_EQ(fresh.renderWindow(*window_)->bitmap(), frame->bitmap());
        EXPECT_EQ(box(rects), renderer_.lastStats().damage);
        if (c.count) {
            EXPECT_EQ(rects.size(), c.count);
        }
        ASSERT_FALSE(rects.empty());
        for (const Rect& r : rects)
            EXPECT_TRUE(std::any_of(c.areas.begin(), c.areas.end(), [&](const Rect& a) { return inside(r, a); }))
                << dumpRect(r);
    }
    // A new view between them: the list's length changed, so the whole stretch is redrawn at once.
    auto extra = View::make(Rect(0, 300, 10, 10));
    extra->setBackgroundColor(Color::black());
    window_->insertSubviewAtIndex(extra, 0);
    video = video == red ? blue : red;
    ImagePtr frame = renderer_.renderWindow(*window_);
    EXPECT_EQ(renderer_.lastStats().damageRects.size(), 1u);
    EXPECT_TRUE(inside(videoArea, renderer_.lastStats().damage)) << dumpRect(renderer_.lastStats().damage);
    EXPECT_TRUE(inside(Rect(0, 600, 20, 20), renderer_.lastStats().damage)) << dumpRect(renderer_.lastStats().damage);
    Renderer fresh(2);
    EXPECT_EQ(fresh.renderWindow(*window_)->bitmap(), frame->bitmap());
}

// A pattern background repeats its picture from the view's top-left corner over the colour, and a
// new picture redraws the view.
TEST_F(FrameTest, PatternBackgroundIsTiledOverTheColour) {
    Canvas half(Size{10, 10}, 2);
    half.fillRect(Rect(0, 0, 5, 10), Color::rgba(1, 0, 0));
    half.fillRect(Rect(5, 0, 5, 5), Color::rgba(0, 0, 1));  // bottom right left clear: the colour shows
    auto view = std::make_shared<View>(Rect(0, 100, 40, 20));
    view->setBackgroundColor(Color::black());
    view->setBackgroundPatternImage(half.makeImage());
    window_->addSubview(view);
    ImagePtr frame = renderer_.renderWindow(*window_);
    struct Probe {
        Point at;
        Color color;
    } probes[] = {{{2, 102}, Color::rgba(1, 0, 0)}, {{7, 102}, Color::rgba(0, 0, 1)}, {{7, 107}, Color::black()},
                  {{12, 103}, Color::rgba(1, 0, 0)}, {{37, 112}, Color::rgba(0, 0, 1)}, {{32, 117}, Color::rgba(1, 0, 0)}};
    for (const auto& p : probes) EXPECT_TRUE(colorNear(colorAtPoint(*frame, p.at), p.color)) << p.at.x << "," << p.at.y;
    view->setBackgroundPatternImage(Image::filledWithColor(Color::rgba(0, 1, 0), Size{4, 4}));
    frame = renderer_.renderWindow(*window_);
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {7, 107}), Color::rgba(0, 1, 0)));
    view->setBackgroundPatternImage(nullptr);
    frame = renderer_.renderWindow(*window_);
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {2, 102}), Color::black()));
}

TEST_F(FrameTest, ContentsProviderRedrawsOnlyForAnotherPicture) {
    ImagePtr a = Image::filledWithColor(Color::rgba(0, 1, 0), Size{10, 10});
    ImagePtr b = Image::filledWithColor(Color::rgba(0, 0, 1), Size{10, 10});
    ImagePtr current = a;
    auto layer = Layer::make();
    layer->setFrame(Rect(0, 100, 100, 100));
    layer->setContentsProvider([&] { return current; });
    window_->layer().addSublayer(layer);
    renderer_.renderWindow(*window_);
    EXPECT_FALSE(renderer_.frameNeeded(*window_));
    current = b;
    EXPECT_TRUE(renderer_.frameNeeded(*window_));
    ImagePtr frame = renderer_.renderWindow(*window_);
    EXPECT_EQ(renderer_.lastStats().damage, Rect(0, 200, 200, 200));
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {50, 150}), Color::rgba(0, 0, 1)));
    current = nullptr;
    frame = renderer_.renderWindow(*window_);
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {50, 150}), Color::white()));
}

TEST_F(FrameTest, ViewDrawingItselfKeepsItsBackingUntilItAsks) {
    struct Dot : View {
        using View::View;
        int draws = 0;
        Color color = Color::rgba(1, 0, 0);
        void drawRect(Canvas& canvas, Rect rect) override {
            ++draws;
            canvas.fillEllipse(rect, color);
        }
    };
    auto dot = std::make_shared<Dot>(Rect(0, 100, 40, 40));
    dot->setNeedsDisplay();
    window_->addSubview(dot);
    renderer_.renderWindow(*window_);
    renderer_.renderWindow(*window_);
    EXPECT_EQ(dot->draws, 1);
    dot->color = Color::rgba(0, 0, 1);
    dot->setNeedsDisplay();
    ImagePtr frame = renderer_.renderWindow(*window_);
    EXPECT_EQ(dot->draws, 2);
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {20, 120}), Color::rgba(0, 0, 1)));
}

// A backing on the pixel grid keeps only the box of its visible pixels; the box must hold every
// pixel with some alpha wherever it lies (a corner, one column, one row, faint pixels), and a
// backing of nothing at all draws nothing. Each frame is compared with the dots painted straight
// onto the white background.
TEST_F(FrameTest, BackingsKeepEveryVisiblePixelWhereverItLies) {
    struct Dots : View {
        using View::View;
        std::vector<Rect> dots;
        Color color = Color::rgba(0.8, 0.1, 0.2);
        void drawRect(Canvas& canvas, Rect) override {
            for (const Rect& d : dots) canvas.fillRect(d, color);
        }
    };
    struct Case {
        const char* name;
        std::vector<Rect> dots;  // in the 40 x 40 pt view
        double alpha;
    };
    const Case cases[] = {
        {"nothing", {}, 1},
        {"the top left corner", {Rect(0, 0, 1, 1)}, 1},
        {"the bottom right corner", {Rect(39.5, 39.5, 0.5, 0.5)}, 1},
        {"two opposite corners", {Rect(39, 0, 1, 1), Rect(0, 39, 1, 1)}, 1},
        {"one column in the middle", {Rect(20, 0, 0.5, 40)}, 1},
        {"one row at the bottom", {Rect(0, 39.5, 40, 0.5)}, 1},
        {"left edge low, right edge high, top row between", {Rect(0, 30, 1, 1), Rect(39.5, 5, 0.5, 1), Rect(12, 0, 2, 0.5)}, 1},
        {"faint dots", {Rect(3, 4, 0.5, 0.5), Rect(35, 36, 0.5, 0.5)}, 0.02},
        {"the whole view", {Rect(0, 0, 40, 40)}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto dots = std::make_shared<Dots>(Rect(10, 100, 40, 40));
        dots->dots = c.dots;
        dots->color = Color::rgba(0.8, 0.1, 0.2, c.alpha);
        dots->setNeedsDisplay();
        window_->addSubview(dots);
        ImagePtr frame = renderer_.renderWindow(*window_);
        dots->removeFromSuperview();
        Canvas expected(Size{40, 40}, 2);
        expected.fillRect(Rect(0, 0, 40, 40), Color::white());
        for (const Rect& d : c.dots) expected.fillRect(d, dots->color);
        int most = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x) {
                const PixelBGRA p = frame->bitmap().pixel(20 + x, 200 + y), q = expected.bitmap().pixel(x, y);
                most = std::max({most, std::abs(p.b - q.b), std::abs(p.g - q.g), std::abs(p.r - q.r), std::abs(p.a - q.a)});
            }
        EXPECT_LE(most, 1);
    }
}

TEST_F(FrameTest, StatusBarAndKeyboardDrawOverTheKeyWindow) {
    StatusBar::shared().setStatusBarHidden(false);
    auto field = std::make_shared<TextField>(Rect(10, 100, 200, 30));
    window_->addSubview(field);
    ImagePtr plain = renderer_.renderWindow(*window_);
    EXPECT_TRUE(hasInk(*plain, Rect(0, 0, 375, 20)));
    EXPECT_FALSE(hasInk(*plain, Rect(0, 20, 375, 647), 0.9));
    ASSERT_TRUE(field->becomeFirstResponder());
    ASSERT_TRUE(Keyboard::isVisible());
    ImagePtr typing = renderer_.renderWindow(*window_);
    const Rect keyboard = Keyboard::frame();
    EXPECT_TRUE(colorNear(colorAtPoint(*typing, {keyboard.x() + 1, keyboard.y() + 2}), Color::rgb255(209, 212, 217)));
    // A sheet over the screen covers the keyboard until it goes.
    auto sheet = std::make_shared<ActionSheet>();
    sheet->addButtonWithTitle("take a photo");
    sheet->showInView(*window_);
    ImagePtr chosen = renderer_.renderWindow(*window_);
    EXPECT_FALSE(colorNear(colorAtPoint(*chosen, {keyboard.x() + 1, keyboard.y() + 2}), Color::rgb255(209, 212, 217)));
    sheet->dismissWithClickedButtonIndex(0);
    ImagePtr again = renderer_.renderWindow(*window_);
    EXPECT_TRUE(colorNear(colorAtPoint(*again, {keyboard.x() + 1, keyboard.y() + 2}), Color::rgb255(209, 212, 217)));
}

// A navigation bar right under the status bar reaches up under it, as the platform draws a bar at
// the top of the screen: the status bar's marks stand on the bar's picture or colour, not on the
// white screen behind. A bar lower down, a hidden bar or a hidden status bar leave the 20 points to
// the screen.
struct BandCase {
    const char* name;
    bool picture;          // a background picture (else the tint colour)
    bool statusBarHidden;
    bool barHidden;
    double top;            // where the navigation controller's view starts
    bool band;             // the bar's colour under the status bar
};

class BarUnderStatusBarTest : public FrameTest, public ::testing::WithParamInterface<BandCase> {};

TEST_P(BarUnderStatusBarTest, TheBarsColourReachesUnderTheStatusBarOnlyAtTheTop) {
    const BandCase& c = GetParam();
    const Color dark = Color::rgb255(34, 34, 34);
    auto screen = std::make_shared<ViewController>();
    auto nav = NavigationController::withRootViewController(screen);
    auto& bar = nav->navigationBar();
    if (c.picture) bar.setBackgroundImage(Image::filledWithColor(dark, Size{20, 64}, 2), BarMetrics::Default);
    else bar.barTintColor = dark;
    bar.translucent = false;
    nav->setNavigationBarHidden(c.barHidden, false);
    window_->setRootViewController(nav);
    RunLoop::main().runUntilIdle();
    screen->view()->setBackgroundColor(Color::white());
    nav->view()->setFrame(Rect(0, c.top, 375, 667 - c.top));
    nav->view()->layoutIfNeeded();
    StatusBar::shared().setStatusBarHidden(c.statusBarHidden);
    ImagePtr frame = renderer_.renderWindow(*window_);
    ASSERT_TRUE(frame);
    // Beside the signal dots, away from the clock and the battery.
    const Point besideTheMarks{100, 3};
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, besideTheMarks), c.band ? dark : Color::white()));
    // The bar itself is drawn where it always was.
    if (!c.barHidden) {
        EXPECT_TRUE(colorNear(colorAtPoint(*frame, {100, c.top + 30}), dark));
    }
    // The frame drawn over the last one is the frame drawn from nothing, the status bar shown or not.
    StatusBar::shared().setStatusBarHidden(!c.statusBarHidden);
    renderer_.renderWindow(*window_);
    StatusBar::shared().setStatusBarHidden(c.statusBarHidden);
    ImagePtr again = renderer_.renderWindow(*window_);
    Renderer fresh(2);
    fresh.setStatusBarClockText("9:41");
    EXPECT_EQ(again->bitmap(), fresh.renderWindow(*window_)->bitmap());
    // Another colour for the bar: the band follows it in the next frame.
    const Color tint = Color::rgb255(255, 15, 80);
    if (c.picture) bar.setBackgroundImage(Image::filledWithColor(tint, Size{20, 64}, 2), BarMetrics::Default);
    else bar.barTintColor = tint;
    ImagePtr recoloured = renderer_.renderWindow(*window_);
    EXPECT_TRUE(colorNear(colorAtPoint(*recoloured, besideTheMarks), c.band ? tint : Color::white()));
    Renderer afresh(2);
    afresh.setStatusBarClockText("9:41");
    EXPECT_EQ(recoloured->bitmap(), afresh.renderWindow(*window_)->bitmap());
}

INSTANTIATE_TEST_SUITE_P(
    Bars, BarUnderStatusBarTest,
    ::testing::Values(BandCase{"PictureAtTheTop", true, false, false, 0, true},
                      BandCase{"TintAtTheTop", false, false, false, 0, true},
                      BandCase{"StatusBarHidden", true, true, false, 0, false},
                      BandCase{"BarHidden", true, false, true, 0, false},
                      BandCase{"BarLowerDown", true, false, false, 100, false}),
    [](const ::testing::TestParamInfo<BandCase>& info) { return std::string(info.param.name); });

TEST_F(FrameTest, RenderingTwiceGivesTheSamePixelsAndChangesNoView) {
    auto label = std::make_shared<Label>(Rect(20, 100, 200, 30));
    label->setText("same");
    window_->addSubview(label);
    const std::string before = describeViewTree(*window_);
    ImagePtr a = Renderer(2).renderWindow(*window_);
    ImagePtr b = Renderer(2).renderWindow(*window_);
    EXPECT_EQ(a->bitmap(), b->bitmap());
    EXPECT_EQ(describeViewTree(*window_), before);
}

TEST_F(FrameTest, ScreenshotsThroughTheKitsHooks) {
    auto v = View::make(Rect(0, 0, 100, 50));
    v->setBackgroundColor(Color::rgba(0, 0, 1));
    window_->addSubview(v);
    installRenderingHooks();
    UITestDriver driver(window_.get());
    ImagePtr shot = driver.screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->pixelWidth(), 750);
    EXPECT_TRUE(colorNear(colorAtPoint(*shot, {50, 25}), Color::rgba(0, 0, 1)));

    auto snap = v->snapshotViewAfterScreenUpdates(true);
    ASSERT_TRUE(snap->layer().contents());
    EXPECT_EQ(snap->layer().contents()->pixelWidth(), 200);
    EXPECT_TRUE(colorNear(colorAtPoint(*snap->layer().contents(), {10, 10}), Color::rgba(0, 0, 1)));
    EXPECT_FALSE(snap->snapshotDescription().empty());

    ImagePtr key = Screenshot::keyWindow();
    ASSERT_TRUE(key);
    const std::string path = home_.file("shot.png");
    ASSERT_TRUE(Screenshot::writePNG(*key, path).ok());
    auto decoded = ImageCodec::decodeFile(path);
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ((*decoded)->pixelWidth(), 750);
    EXPECT_TRUE(colorNear((*decoded)->bitmap().colorAt(100, 50), Color::rgba(0, 0, 1)));
}

TEST_F(FrameTest, DialogsDrawAsThePlatformShowsThem) {
    auto alert = std::make_shared<AlertView>("Saved", "In your camera roll.");
    alert->addButton("OK");
    alert->show();
    RunLoop::main().runUntilIdle();
    auto box = UITestDriver(window_.get()).findById("alert.box");
    ASSERT_TRUE(box);
    const Rect f = box->convertRectToView(box->bounds(), nullptr);
    ImagePtr frame = renderer_.renderWindow(*window_);
    // A light rounded box over the dimmed window, blue button title, dark title text.
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {f.x() + 15, f.y() + 4}), Color::white(0.97)));
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {f.x() + 0.3, f.y() + 0.3}), Color::white(0.6)));
    EXPECT_TRUE(hasInk(*frame, Rect(f.x(), f.y(), f.width(), 44)));
    auto button = UITestDriver(window_.get()).findById("alert.button.0");
    ASSERT_TRUE(button);
    const Rect bf = button->convertRectToView(button->bounds(), nullptr);
    double bluest = 0;
    for (double y = bf.y(); y < bf.maxY(); y += 0.5)
        for (double x = bf.x(); x < bf.maxX(); x += 0.5) {
            const Color c = colorAtPoint(*frame, {x, y});
            bluest = std::max(bluest, c.blue - c.red);
        }
    EXPECT_GT(bluest, 0.6);
    alert->dismissWithClickedButtonIndex(0, false);
    RunLoop::main().runUntilIdle();

    auto toast = Toast::makeToast(*window_, "Copied");
    const Rect tf = toast->frame();
    frame = renderer_.renderWindow(*window_);
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {tf.x() + 12, tf.midY()}), Color::white(0.2)));
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {tf.x() - 2, tf.midY()}), Color::white()));
    toast->removeFromSuperview();

    auto hud = ProgressHUD::showHUDAddedTo(*window_, false);
    hud->mode = ProgressHUD::Mode::Text;
    hud->labelText = "Done";
    RunLoop::main().runUntilIdle();
    frame = renderer_.renderWindow(*window_);
    const Rect wb = window_->bounds();
    // The dark bezel around the text: below it, inside the bezel's padding.
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {wb.midX(), wb.midY() + 18}), Color::white(0.2)));
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {wb.midX(), wb.midY() + 60}), Color::white()));
}

// --- Bad input: drawn as far as it can be, never a crash ---

TEST_F(FrameTest, BadInputDrawsWhatItCan) {
    // A layer given non-finite geometry behind the view's back, an enormous view, an image view
    // whose picture failed to decode, text with invalid UTF-8 and surrogates, an unknown font.
    auto broken = View::make(Rect(0, 0, 10, 10));
    broken->setBackgroundColor(Color::rgba(1, 0, 0));
    broken->layer().setPosition({std::numeric_limits<double>::quiet_NaN(), 5});
    window_->addSubview(broken);
    auto huge = View::make(Rect(-1e7, -1e7, 2e7, 2e7));
    huge->setBackgroundColor(Color::white(0.9));
    huge->layer().setCornerRadius(4);
    window_->addSubview(huge);
    const uint8_t junk[] = {0x89, 'P', 'N', 'G', 1, 2, 3};
    auto image = std::make_shared<ImageView>(Rect(0, 0, 50, 50));
    image->setImage(imageWithData(junk));
    window_->addSubview(image);
    auto label = std::make_shared<Label>(Rect(10, 200, 300, 40));
    label->setText(std::string("bad \xff\xfe bytes \xed\xa0\x80 here"));
    label->setFont(Font{"NoSuchFont-Regular", 17});
    window_->addSubview(label);
    ImagePtr frame = renderer_.renderWindow(*window_);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(colorNear(colorAtPoint(*frame, {200, 600}), Color::white(0.9)));
    EXPECT_TRUE(hasInk(*frame, Rect(10, 200, 300, 40)));
    EXPECT_FALSE(colorNear(colorAtPoint(*frame, {5, 5}), Color::rgba(1, 0, 0)));
}

TEST_F(RenderTest, ZeroSizeWindowAndViewGiveNoPicture) {
    auto window = std::make_shared<Window>(Rect(0, 0, 375, 667));
    window->setBounds(Rect(0, 0, 0, 0));
    Renderer renderer(2);
    EXPECT_EQ(renderer.renderWindow(*window), nullptr);
    auto empty = View::make(Rect(0, 0, 0, 30));
    EXPECT_EQ(renderer.renderView(*empty), nullptr);
}

}  // namespace
}  // namespace rh::test
