// The drawing cases: small view trees rendered and read at named points.
#include <cmath>
#include <algorithm>
#include <functional>
#include <optional>

#include "RenderTestSupport.h"
#include "platform/ui/Control.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"

namespace rh::test {
namespace {

const Color kRed = Color::rgba(1, 0, 0);
const Color kBlue = Color::rgba(0, 0, 1);
const Color kGreen = Color::rgba(0, 1, 0);
const Color kWhite = Color::white();
const Color kBlack = Color::black();

// Opaque white under everything, so a probe reads white wherever a case draws nothing.
std::shared_ptr<View> whiteRoot() {
    auto root = View::make(Rect(0, 0, 100, 100));
    root->setBackgroundColor(kWhite);
    return root;
}

std::shared_ptr<View> box(Rect frame, Color color) {
    auto v = View::make(frame);
    v->setBackgroundColor(color);
    return v;
}

// A white key window of 100 x 100 points.
std::shared_ptr<Window> whiteWindow() {
    auto window = std::make_shared<Window>(Rect(0, 0, 100, 100));
    window->setBackgroundColor(kWhite);
    window->makeKeyAndVisible();
    return window;
}

// A 40-point image view showing a red 20 x 10 picture with `mode`, on a white root.
std::shared_ptr<View> rootWithPicture(ContentMode mode) {
    auto root = whiteRoot();
    // The picture is twice as wide as high. Fitting scales it by 2 to 40 x 20, leaving white bands
    // above y 10 and below y 30. Filling scales it by 4 to 80 x 40, which would reach x 60; the
    // white probe at x 45 shows that it is cut at the view's edge.
    auto iv = std::make_shared<ImageView>(Rect(0, 0, 40, 40));
    iv->setImage(Image::filledWithColor(kRed, Size{20, 10}));
    iv->setContentMode(mode);
    root->addSubview(iv);
    return root;
}

// A page control across the top of a white root: three pages, the second current, red dots and a
// blue current one, of `dotSize` when given.
std::shared_ptr<View> rootWithPageControl(std::optional<double> dotSize) {
    auto root = whiteRoot();
    // At 37 points high the dots' centre line is y 18.5, where the cases read them.
    auto p = std::make_shared<PageControl>(Rect(0, 0, 100, 37));
    // Without a size the control keeps its own, and the probes find the dots 16 points apart. With
    // 12-point dots the distance is 21: the dot plus a gap of 9.
    if (dotSize) p->dotSize = *dotSize;
    p->setNumberOfPages(3);
    // Counted from zero, so page 1 is the middle dot, centred on x 50.
    p->setCurrentPage(1);
    p->pageIndicatorTintColor = kRed;
    p->currentPageIndicatorTintColor = kBlue;
    root->addSubview(p);
    return root;
}

// The highest `score` of the image's colours over `area`, read every half point.
double strongestIn(const Image& image, Rect area, const std::function<double(const Color&)>& score) {
    // Starting from 0 means that negative scores are reported as 0: scoring red minus blue over
    // purely blue ink gives 0, not -1.
    double best = 0;
    // Half a point is one pixel at the scale of 2 used here; at a larger scale this step would
    // skip pixels. The far edges are left out, so a neighbouring area's first pixel is not read.
    for (double y = area.y(); y < area.maxY(); y += 0.5)
        for (double x = area.x(); x < area.maxX(); x += 0.5) best = std::max(best, score(colorAtPoint(image, {x, y})));
    return best;
}

// The place is in points of the root view, not in pixels, so the probes don't depend on the
// renderer's scale.
struct Probe {
    Point at;
    Color expected;
};

// The tree comes from a function, so it is built inside the running test and not while the table
// is initialised. The name labels failures and also becomes part of the test's name.
struct DrawingCase {
    const char* name;
    std::function<std::shared_ptr<View>()> build;
    std::vector<Probe> probes;
};

class DrawingCaseTest : public RenderTest, public ::testing::WithParamInterface<DrawingCase> {};

TEST_P(DrawingCaseTest, PixelsAtNamedPoints) {
    const DrawingCase& c = GetParam();
    auto root = c.build();
    Renderer renderer(2);
    ImagePtr image = renderer.renderView(*root);
    ASSERT_TRUE(image);
    // 100 points at scale 2 make 200 pixels.
    EXPECT_EQ(image->pixelWidth(), int(root->bounds().width() * 2));
    // Expectations, not assertions, so one run reports every wrong point of a case.
    for (const Probe& p : c.probes)
        EXPECT_TRUE(colorNear(colorAtPoint(*image, p.at), p.expected)) << c.name << " at (" << p.at.x << "," << p.at.y << ")";
}

// Has to stay below the colour constants: objects at namespace scope are initialised from top to
// bottom within a file, and the probes copy those colours.
const DrawingCase kCases[] = {
    {"background colour",
     [] {
         auto root = whiteRoot();
         // Covers 10 to 60 on both axes. The probes at 59.9 and 60.1 fall in the pixels on either
         // side of the far edge, so a shift by one pixel shows.
         root->addSubview(box(Rect(10, 10, 50, 50), kRed));
         return root;
     },
     {{{20, 20}, kRed}, {{5, 5}, kWhite}, {{59.9, 59.9}, kRed}, {{60.1, 60.1}, kWhite}}},
    {"corner radius: corner transparent, straight edge half covered",
     [] {
         auto root = View::make(Rect(0, 0, 100, 100));  // transparent
         auto v = box(Rect(10.25, 10, 40, 40), kBlue);
         // The corner probes lie inside the frame but outside the arc. At the bottom right the
         // arc's centre is (40.25, 40), and (49.9, 49.9) is nearly 14 points from it, beyond the
         // radius of 10.
         v->layer().setCornerRadius(10);
         root->addSubview(v);
         return root;
     },
     // Device pixel 20 spans 10..10.5 points: half of it lies inside the left edge at 10.25.
     {{{10.3, 10.1}, Color::clear()}, {{10.1, 30}, kBlue.withAlpha(0.5)}, {{30, 30}, kBlue}, {{49.9, 49.9}, Color::clear()}}},
    {"border colour and width",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(10, 10, 40, 40), kWhite);
         // The border lies inside the frame: 10 to 12 on the left and 48 to 50 at the bottom. The
         // probe at x 13 is just past it.
         v->layer().setBorderWidth(2);
         v->layer().setBorderColor(kRed);
         root->addSubview(v);
         return root;
     },
     {{{11, 30}, kRed}, {{30, 48.5}, kRed}, {{13, 30}, kWhite}, {{30, 30}, kWhite}}},
    {"alpha 0.5 over white",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(0, 0, 50, 50), kRed);
         // Half red over white keeps red at 255 and brings green and blue to 127.5, read as 128.
         v->setAlpha(0.5);
         root->addSubview(v);
         return root;
     },
     {{{25, 25}, Color::rgb255(255, 128, 128)}, {{75, 75}, kWhite}}},
    {"an opacity group with a child: drawn apart, then at half",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(0, 0, 50, 50), kRed);
         v->addSubview(box(Rect(0, 0, 25, 25), kBlue));
         // The half applies to the finished group. Fading parent and child one by one would let
         // the red through under the child, about (128, 64, 191) instead of (128, 128, 255).
         v->setAlpha(0.5);
         root->addSubview(v);
         return root;
     },
     // The child covers the red inside the group: no purple.
     {{{10, 10}, Color::rgb255(128, 128, 255)}, {{40, 40}, Color::rgb255(255, 128, 128)}}},
    {"hidden",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(0, 0, 50, 50), kRed);
         v->setHidden(true);
         root->addSubview(v);
         return root;
     },
     {{{25, 25}, kWhite}}},
    {"masksToBounds clips a child",
     [] {
         auto root = whiteRoot();
         auto parent = box(Rect(10, 10, 20, 20), kBlue);
         parent->setClipsToBounds(true);
         // The child's frame is in its parent's coordinates, so in the root it spans 20 to 60.
         // Clipping leaves the part from 20 to 30; the probes at (35, 35) and (45, 25) would be
         // green without it.
         parent->addSubview(box(Rect(10, 10, 40, 40), kGreen));
         root->addSubview(parent);
         return root;
     },
     {{{25, 25}, kGreen}, {{15, 15}, kBlue}, {{35, 35}, kWhite}, {{45, 25}, kWhite}}},
    {"a child outside unclipped bounds still draws",
     [] {
         auto root = whiteRoot();
         auto parent = box(Rect(10, 10, 20, 20), kBlue);
         // The same child, unclipped: (35, 35) lies past the parent's edge at 30 and is still
         // green.
         parent->addSubview(box(Rect(10, 10, 40, 40), kGreen));
         root->addSubview(parent);
         return root;
     },
     {{{35, 35}, kGreen}}},
    {"rotated a quarter turn about its centre",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(30, 45, 40, 10), kRed);
         // The centre (50, 50) stays put, so the 40 x 10 bar becomes 10 x 40, spanning y 30 to 70
         // and x 45 to 55. The white probes at x 32 and 68 are where its ends were before the
         // turn.
         v->setTransform(AffineTransform::rotation(M_PI / 2));
         root->addSubview(v);
         return root;
     },
     {{{50, 32}, kRed}, {{50, 68}, kRed}, {{32, 50}, kWhite}, {{68, 50}, kWhite}}},
    {"scaled twice about its centre",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(40, 40, 20, 20), kRed);
         // Grows from 40..60 to 30..70 on both axes. Scaled from its top left corner it would span
         // 40 to 80 and miss the probe at x 32.
         v->setTransform(AffineTransform::scale(2, 2));
         root->addSubview(v);
         return root;
     },
     {{{32, 50}, kRed}, {{68, 68}, kRed}, {{28, 50}, kWhite}}},
    {"a shadow's offset",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(30, 30, 40, 20), kWhite);
         v->layer().setShadowColor(kBlack);
         v->layer().setShadowOpacity(1);
         // No blur, so the shadow has hard edges and full black right up to them.
         v->layer().setShadowRadius(0);
         // The shadow covers y 40 to 60 and the view hides it down to 50, so black shows from 50
         // to 60. White at y 40 proves that the shadow lies behind the view.
         v->layer().setShadowOffset(Size{0, 10});
         root->addSubview(v);
         return root;
     },
     {{{50, 55}, kBlack}, {{50, 25}, kWhite}, {{50, 40}, kWhite}}},
    {"a gradient's ends",
     [] {
         auto root = whiteRoot();
         auto g = GradientLayer::make();
         // No direction or stops are given: the probes pin the defaults, top to bottom and evenly
         // spread, with an equal mix half way.
         g->colors = {kRed, kBlue};
         g->setFrame(Rect(0, 0, 100, 100));
         root->layer().addSublayer(g);
         return root;
     },
     {{{50, 0.1}, kRed}, {{50, 99.9}, kBlue}, {{50, 50}, Color::rgb255(128, 0, 128)}}},
    {"a shape layer's stroke ending half way",
     [] {
         auto root = whiteRoot();
         auto s = ShapeLayer::make();
         s->setFrame(Rect(0, 0, 100, 100));
         s->path = BezierPath::withRect(Rect(10, 10, 80, 80));
         // Without a fill the inside stays white, which the probe at (50, 50) checks.
         s->fillColor = std::nullopt;
         s->strokeColor = kRed;
         s->lineWidth = 4;
         // The outline is 4 x 80 = 320 points long, so half of it is 160: the whole top side and
         // the whole right side, ending at the bottom right corner.
         s->strokeEnd = 0.5;
         root->layer().addSublayer(s);
         return root;
     },
     // Clockwise from the top left: the top and right sides, not the bottom and left ones.
     {{{50, 10}, kRed}, {{90, 50}, kRed}, {{50, 90}, kWhite}, {{10, 50}, kWhite}, {{50, 50}, kWhite}}},
    {"a shape layer's fill",
     [] {
         auto root = whiteRoot();
         auto s = ShapeLayer::make();
         s->setFrame(Rect(0, 0, 100, 100));
         // (21, 21) is inside the oval's bounding box but outside its curve, so a filled rectangle
         // would fail here.
         s->path = BezierPath::withOvalInRect(Rect(20, 20, 60, 60));
         s->fillColor = kGreen;
         root->layer().addSublayer(s);
         return root;
     },
     {{{50, 50}, kGreen}, {{21, 21}, kWhite}}},
    {"a mask layer keeps what its shape covers",
     [] {
         auto root = whiteRoot();
         auto v = box(Rect(0, 0, 100, 100), kRed);
         auto mask = ShapeLayer::make();
         mask->setFrame(Rect(0, 0, 100, 100));
         // The shape covers the left half of the view. At x 75 the red is gone and the root's
         // white shows.
         mask->path = BezierPath::withRect(Rect(0, 0, 50, 100));
         v->layer().setMask(mask);
         root->addSubview(v);
         return root;
     },
     {{{25, 50}, kRed}, {{75, 50}, kWhite}}},
    {"an image view fitting its picture",
     [] { return rootWithPicture(ContentMode::ScaleAspectFit); },
     {{{20, 5}, kWhite}, {{20, 20}, kRed}, {{20, 35}, kWhite}}},
    {"an image view filling with its picture",
     [] { return rootWithPicture(ContentMode::ScaleAspectFill); },
     {{{20, 2}, kRed}, {{2, 38}, kRed}, {{45, 20}, kWhite}}},
    {"a layer's contents through the provider hook",
     [] {
         auto root = whiteRoot();
         auto layer = Layer::make();
         layer->setFrame(Rect(0, 0, 50, 50));
         // The layer has no colour of its own, so green at its middle can have come only from the
         // picture handed over here.
         layer->setContentsProvider([] { return Image::filledWithColor(kGreen, Size{10, 10}); });
         root->layer().addSublayer(layer);
         return root;
     },
     {{{25, 25}, kGreen}, {{75, 75}, kWhite}}},
    {"a sublayer added after the subviews draws above them",
     [] {
         auto root = whiteRoot();
         root->addSubview(box(Rect(0, 0, 50, 50), kRed));
         auto layer = Layer::make();
         layer->setFrame(Rect(25, 25, 50, 50));
         layer->setBackgroundColor(kBlue);
         // Subviews and plain sublayers share one order. At (40, 40) the blue layer covers the red
         // view added before it; at (65, 65) the green view added later covers the blue layer.
         root->layer().addSublayer(layer);
         root->addSubview(box(Rect(60, 60, 30, 30), kGreen));
         return root;
     },
     {{{40, 40}, kBlue}, {{65, 65}, kGreen}}},
    {"a sublayer inserted at the bottom draws below the subviews",
     [] {
         auto root = whiteRoot();
         root->addSubview(box(Rect(0, 0, 50, 50), kRed));
         auto layer = Layer::make();
         layer->setFrame(Rect(25, 25, 50, 50));
         layer->setBackgroundColor(kBlue);
         // Index 0 is below the red view, which wins at (40, 40), but still above the root's own
         // background, as the blue at (60, 60) shows.
         root->layer().insertSublayerAtIndex(layer, 0);
         return root;
     },
     {{{40, 40}, kRed}, {{60, 60}, kBlue}}},
    {"a switch that is on",
     [] {
         auto root = whiteRoot();
         auto s = std::make_shared<Switch>(Rect(10, 10, 51, 31));
         // The switch spans x 10 to 61 with its middle at y 25.5. When it is on, the knob sits at
         // the right, so x 50 reads white and x 16 the green track.
         s->setOn(true);
         root->addSubview(s);
         return root;
     },
     {{{16, 25.5}, Color::rgb255(76, 217, 100)}, {{50, 25.5}, kWhite}, {{5, 25.5}, kWhite}}},
    {"a progress view half way",
     [] {
         auto root = whiteRoot();
         auto p = std::make_shared<ProgressView>(Rect(0, 50, 100, 2));
         // Half of 100 points: filled up to x 50, the track's grey after it. The bar spans y 50 to
         // 52, so the probes run along its middle.
         p->setProgress(0.5);
         root->addSubview(p);
         return root;
     },
     {{{25, 51}, Color::rgb255(0, 122, 255)}, {{75, 51}, Color::rgb255(183, 183, 183)}, {{50, 60}, kWhite}}},
    {"a segmented control's selected segment",
     [] {
         auto root = whiteRoot();
         auto s = std::make_shared<SegmentedControl>(std::vector<std::string>{"A", "B"});
         s->setFrame(Rect(0, 0, 100, 30));
         // Two segments share 100 points, so the first ends at x 50. The probes sit near the outer
         // ends and the top, away from the titles.
         s->setSelectedSegmentIndex(0);
         root->addSubview(s);
         return root;
     },
     {{{10, 6}, Color::rgb255(0, 122, 255)}, {{90, 6}, kWhite}}},
    {"a page control's current page",
     [] { return rootWithPageControl(std::nullopt); },
     {{{50, 18.5}, kBlue}, {{34, 18.5}, kRed}, {{66, 18.5}, kRed}, {{42, 18.5}, kWhite}}},
    {"a page control's larger dots",
     [] { return rootWithPageControl(12); },  // dots 21 apart: 23-35, 44-56, 65-77
     {{{54.5, 18.5}, kBlue}, {{45.5, 18.5}, kBlue}, {{29, 18.5}, kRed}, {{71, 18.5}, kRed}, {{40, 18.5}, kWhite}}},
};

// GoogleTest accepts only letters, digits and underscores in these names, so "alpha 0.5 over
// white" becomes "alpha_0_5_over_white". Two cases whose names come out the same would clash.
INSTANTIATE_TEST_SUITE_P(Cases, DrawingCaseTest, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name;
    // std::isalnum is undefined for negative values, which a plain char can hold, hence the cast.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// --- Slider pictures ---

class SliderDrawingTest : public RenderTest {
protected:
    // A 100 x 40 slider at value `value` on a white root, with the pictures `configure` sets.
    ImagePtr render(double value, const std::function<void(Slider&)>& configure, bool enabled = true) {
        auto root = whiteRoot();
        auto slider = std::make_shared<Slider>(Rect(0, 30, 100, 40));
        slider->setValue(value);
        configure(*slider);
        slider->setEnabled(enabled);
        root->addSubview(slider);
        return Renderer(2).renderView(*root);
    }
    // One colour for each part, so a single probe tells which part was drawn there. The track
    // pictures are one point wide and have to be stretched along the track.
    static void redBlueTracksGreenThumb(Slider& s) {
        s.setMinimumTrackImage(Image::filledWithColor(kRed, Size{1, 4}));
        s.setMaximumTrackImage(Image::filledWithColor(kBlue, Size{1, 4}));
        s.setThumbImage(Image::filledWithColor(kGreen, Size{20, 20}));
    }
};

// The slider spans y 30 to 70, so its middle line is y 50. A 20-point thumb is centred at 10 + 80
// x value: 0.25 gives 30.
TEST_F(SliderDrawingTest, TrackAndThumbPicturesReplaceTheDrawnParts) {
    struct Case {
        double value;
        double thumbCentre;  // the thumb travels over 100 - 20 points
    };
    for (const Case& c : {Case{0.5, 50}, Case{0, 10}, Case{1, 90}, Case{0.25, 30}}) {
        SCOPED_TRACE(c.value);
        ImagePtr image = render(c.value, redBlueTracksGreenThumb);
        EXPECT_TRUE(colorNear(colorAtPoint(*image, {c.thumbCentre, 50}), kGreen));
        // Near the thumb's top left corner, as the thumb spans y 40 to 60. Green here shows the
        // square picture at its full size, not a round knob.
        EXPECT_TRUE(colorNear(colorAtPoint(*image, {c.thumbCentre - 9, 41}), kGreen));
        EXPECT_TRUE(colorNear(colorAtPoint(*image, {c.thumbCentre, 38}), kWhite));  // above the 20-point thumb
        // At value 0 the thumb covers x 0 to 20 and no red track is left to read at x 1; at value
        // 1 it covers 80 to 100 and hides the blue at x 99. The last check of the loop therefore
        // picks the end that is free of the thumb, one point above a track spanning y 48 to 52.
        if (c.thumbCentre > 12) { EXPECT_TRUE(colorNear(colorAtPoint(*image, {1, 50}), kRed)); }
        if (c.thumbCentre < 88) { EXPECT_TRUE(colorNear(colorAtPoint(*image, {99, 50}), kBlue)); }
        // The tracks are as high as their pictures, centred.
        EXPECT_TRUE(colorNear(colorAtPoint(*image, {c.thumbCentre < 88 ? 99.0 : 1.0, 47}), kWhite));
    }
}

TEST_F(SliderDrawingTest, EachStateShowsItsOwnPicturesOrTheNormalOnes) {
    // Adds a picture for one state on top of the normal set, so the first two checks differ only
    // in the enabled flag.
    auto disabledThumb = [](Slider& s) {
        redBlueTracksGreenThumb(s);
        s.setThumbImage(Image::filledWithColor(kBlack, Size{20, 20}), ControlStates::Disabled);
    };
    EXPECT_TRUE(colorNear(colorAtPoint(*render(0.5, disabledThumb, false), {50, 50}), kBlack));
    EXPECT_TRUE(colorNear(colorAtPoint(*render(0.5, disabledThumb, true), {50, 50}), kGreen));
    // Disabled without pictures of its own: the normal ones.
    EXPECT_TRUE(colorNear(colorAtPoint(*render(0.5, redBlueTracksGreenThumb, false), {50, 50}), kGreen));
    // Without pictures: the drawn white knob (28 points) and the tint-coloured track.
    ImagePtr plain = render(0.5, [](Slider&) {});
    // The 28-point knob spans x 36 to 64 and hides the track at the middle. It is as white as the
    // root, so the check at x 5 is what shows that a track is drawn at all.
    EXPECT_TRUE(colorNear(colorAtPoint(*plain, {50, 50}), kWhite));
    EXPECT_FALSE(colorNear(colorAtPoint(*plain, {5, 50}), kWhite));
}

TEST_F(SliderDrawingTest, ChangedPicturesRedrawTheSliderOnScreen) {
    auto window = whiteWindow();
    auto slider = std::make_shared<Slider>(Rect(0, 30, 100, 40));
    slider->setValue(0.5);
    redBlueTracksGreenThumb(*slider);
    window->addSubview(slider);
    // One renderer draws both frames, so a picture it kept from the first would show up in the
    // second.
    Renderer renderer(2);
    ImagePtr before = renderer.renderWindow(*window);
    ASSERT_TRUE(before);
    EXPECT_TRUE(colorNear(colorAtPoint(*before, {50, 50}), kGreen));
    // Nothing else asks for a redraw between the frames; the setter alone has to bring it about.
    slider->setThumbImage(Image::filledWithColor(kBlack, Size{20, 20}));
    ImagePtr after = renderer.renderWindow(*window);
    ASSERT_TRUE(after);
    EXPECT_TRUE(colorNear(colorAtPoint(*after, {50, 50}), kBlack));
}

// --- Text ---

class TextDrawingTest : public RenderTest {
protected:
    ImagePtr render(View& root) { return Renderer(2).renderView(root); }
    std::shared_ptr<Label> label(Rect frame, std::string text) {
        auto l = std::make_shared<Label>(frame);
        l->setText(std::move(text));
        l->setFont(Font::systemFont(14));
        return l;
    }
};

TEST_F(TextDrawingTest, LabelInkStaysInsideItsFrame) {
    auto root = whiteRoot();
    // Too long for 60 points at this size. The areas right of, above and below the frame must stay
    // clean.
    root->addSubview(label(Rect(10, 40, 60, 20), "Hello world, this is long"));
    ImagePtr image = render(*root);
    EXPECT_TRUE(hasInk(*image, Rect(10, 40, 60, 20)));
    EXPECT_FALSE(hasInk(*image, Rect(0, 0, 100, 40)));
    EXPECT_FALSE(hasInk(*image, Rect(70, 40, 30, 20)));
    EXPECT_FALSE(hasInk(*image, Rect(0, 60, 100, 40)));
}

TEST_F(TextDrawingTest, AlignmentPutsTheInkLeftOrRight) {
    for (TextAlignment alignment : {TextAlignment::Left, TextAlignment::Right}) {
        auto root = whiteRoot();
        auto l = label(Rect(0, 40, 100, 20), "Hi");
        l->setTextAlignment(alignment);
        root->addSubview(l);
        ImagePtr image = render(*root);
        const bool left = alignment == TextAlignment::Left;
        // Each pass reads both ends, so centred text, which leaves both empty, fails for either
        // alignment.
        EXPECT_EQ(hasInk(*image, Rect(0, 40, 30, 20)), left);
        EXPECT_EQ(hasInk(*image, Rect(70, 40, 30, 20)), !left);
    }
}

TEST_F(TextDrawingTest, TruncationEndsWithAnEllipsis) {
    // Every character now advances 10 points whatever the font, so the place of the cut can be
    // worked out exactly.
    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    // Ten characters of 10 points in 55: four and the ellipsis fit.
    auto truncated = whiteRoot();
    truncated->addSubview(label(Rect(0, 40, 55, 20), "abcdefghij"));
    auto expected = whiteRoot();
    expected->addSubview(label(Rect(0, 40, 55, 20), "abcd\xE2\x80\xA6"));
    auto untruncated = whiteRoot();
    // Five characters, as wide as the shortened text. If its last character were the plain "e" and
    // not the ellipsis, the two pictures would match.
    untruncated->addSubview(label(Rect(0, 40, 55, 20), "abcde"));
    ImagePtr a = render(*truncated), b = render(*expected), c = render(*untruncated);
    // Compared whole, pixel for pixel, which works because all three labels have the same frame
    // and font.
    EXPECT_EQ(a->bitmap(), b->bitmap());
    EXPECT_NE(a->bitmap(), c->bitmap());
}

TEST_F(TextDrawingTest, TrailingSpacesHangOutsideALabelSizedToItsText) {
    // The kit measures a line without its trailing spaces; drawn, they neither cut the text of a
    // label that size nor move it off centre or off the right edge.
    for (TextAlignment alignment : {TextAlignment::Center, TextAlignment::Right, TextAlignment::Left}) {
        SCOPED_TRACE(int(alignment));
        auto withSpaces = label(Rect(), "#summer  ");
        const Size fit = withSpaces->intrinsicContentSize();
        // Asserted because both texts are drawn below in a box of this one size; with different
        // sizes the comparison would mean nothing.
        ASSERT_EQ(fit, label(Rect(), "#summer")->intrinsicContentSize());
        auto drawn = [&](const std::string& text) {
            auto root = whiteRoot();
            auto l = label(Rect(10, 40, fit.width, fit.height), text);
            l->setTextAlignment(alignment);
            root->addSubview(l);
            return render(*root);
        };
        // Spaces counted as text would shift centred ink left by half their width and
        // right-aligned ink by all of it. Left-aligned ink would not move, so that pass catches
        // text cut short for want of room.
        EXPECT_EQ(drawn("#summer  ")->bitmap(), drawn("#summer")->bitmap());
    }
}

TEST_F(TextDrawingTest, TwoLinesWrapIntoBothHalves) {
    auto root = whiteRoot();
    auto l = label(Rect(0, 20, 100, 40), "wrapping words onto a second line");
    // The label spans y 20 to 60, so two centred lines put ink in both 20..40 and 40..60.
    l->setNumberOfLines(2);
    root->addSubview(l);
    ImagePtr image = render(*root);
    EXPECT_TRUE(hasInk(*image, Rect(0, 20, 100, 20)));
    EXPECT_TRUE(hasInk(*image, Rect(0, 40, 100, 20)));
    auto one = whiteRoot();
    one->addSubview(label(Rect(0, 20, 100, 40), "short"));
    ImagePtr single = render(*one);
    // One line is centred: nothing near the top or bottom of the box.
    EXPECT_FALSE(hasInk(*single, Rect(0, 20, 100, 8)));
    EXPECT_FALSE(hasInk(*single, Rect(0, 52, 100, 8)));
}

// A label whose text sits inside its bounds less some insets, as the padded, tappable labels do.
class InsetLabel : public Label {
public:
    using Label::Label;
    // A plain field: writing to it tells the label nothing, so a label already on screen needs
    // setNeedsLayout() after a change.
    EdgeInsets insets;
    // The one source of the text's place: the test expects both the drawing and
    // characterIndexAtPoint() to follow it.
    Rect textRectForBounds(Rect bounds) const override { return insets.apply(bounds); }
};

TEST_F(TextDrawingTest, TextIsDrawnInTheLabelsTextRectWhereTouchesFindIt) {
    TextMeasurer::shared().setFixedAdvanceForTesting(10);
    auto root = whiteRoot();
    auto l = std::make_shared<InsetLabel>(Rect(0, 40, 100, 20));
    l->setText("ab");
    l->setFont(Font::systemFont(14));
    // In the order top, left, bottom, right: the text rect runs from x 30 to 96, and two
    // characters of 10 points fill 30 to 50.
    l->insets = EdgeInsets{0, 30, 0, 4};
    root->addSubview(l);
    ImagePtr image = render(*root);
    // The glyph boxes start 30 points in; the ink does too, and nothing lies left of them.
    ASSERT_EQ(l->characterIndexAtPoint({32, 10}), 0u);
    // Touch points are in the label's own coordinates. x 32 is two points into the first
    // character; x 5 lies in the inset, where there is none.
    EXPECT_EQ(l->characterIndexAtPoint({5, 10}), std::nullopt);
    // Stops a point short of the text, leaving room for soft glyph edges; the check at x 61 below
    // does the same on the other side.
    EXPECT_FALSE(hasInk(*image, Rect(0, 40, 29, 20)));
    EXPECT_TRUE(hasInk(*image, Rect(30, 40, 20, 20)));

    // Right-aligned, the text ends at the right inset, not at the edge.
    l->setTextAlignment(TextAlignment::Right);
    // The text rect now ends at x 60, so the two characters lie from 40 to 60.
    l->insets = EdgeInsets{0, 0, 0, 40};
    image = render(*root);
    EXPECT_TRUE(hasInk(*image, Rect(40, 40, 20, 20)));
    EXPECT_FALSE(hasInk(*image, Rect(61, 40, 39, 20)));

    // Insets changed on a label already on screen redraw it in the window's frames too.
    auto window = whiteWindow();
    auto shown = std::make_shared<InsetLabel>(Rect(0, 40, 100, 20));
    shown->setText("ab");
    shown->setFont(Font::systemFont(14));
    window->addSubview(shown);
    Renderer renderer(2);
    ImagePtr before = renderer.renderWindow(*window);
    ASSERT_TRUE(before);
    EXPECT_TRUE(hasInk(*before, Rect(0, 40, 20, 20)));
    shown->insets = EdgeInsets{0, 50, 0, 0};
    // Needed because the insets are a plain field. Without a request to the label, the window's
    // next frame could repeat the old picture.
    shown->setNeedsLayout();
    ImagePtr after = renderer.renderWindow(*window);
    ASSERT_TRUE(after);
    // The ink has to leave its old place at 0..20 as well as appear at the new one, so a frame
    // drawn over the old text fails.
    EXPECT_FALSE(hasInk(*after, Rect(0, 40, 49, 20)));
    EXPECT_TRUE(hasInk(*after, Rect(50, 40, 20, 20)));
}

TEST_F(TextDrawingTest, AttributedRunsKeepTheirColours) {
    auto root = whiteRoot();
    auto l = std::make_shared<Label>(Rect(0, 40, 100, 20));
    auto bold = [](Color colour) {
        TextAttributes attributes;
        attributes.font = Font::boldSystemFont(16);
        attributes.color = colour;
        return attributes;
    };
    // Two runs in one string, the red one first, so the place where the colour changes is the
    // width of the first run.
    AttributedString text("AAAA", bold(kRed));
    text.append("BBBB", bold(kBlue));
    l->setAttributedText(text);
    root->addSubview(l);
    ImagePtr image = render(*root);
    auto strongest = [&](Rect area, bool red) {
        // White, black and grey all score 0 and full red or blue scores 1, so only coloured ink
        // counts. The limit of 0.8 allows for soft glyph edges.
        return strongestIn(*image, area, [red](const Color& c) { return red ? c.red - c.blue : c.blue - c.red; });
    };
    // Measured, not fixed, as the width depends on the font in use. It has to be the same bold 16
    // as the runs, or the two areas would not meet where the colours do.
    const double split = TextMeasurer::shared().widthOfString("AAAA", Font::boldSystemFont(16));
    EXPECT_GT(strongest(Rect(0, 40, split, 20), true), 0.8);
    EXPECT_GT(strongest(Rect(split, 40, 100 - split, 20), false), 0.8);
}

TEST_F(TextDrawingTest, ButtonShowsTheHighlightedTitleColour) {
    auto root = whiteRoot();
    auto button = std::make_shared<Button>(Rect(0, 30, 100, 40));
    button->setTitle("PRESS", ControlStates::Normal);
    button->setTitleColor(kBlack, ControlStates::Normal);
    button->setTitleColor(kRed, ControlStates::Highlighted);
    button->titleLabel()->setFont(Font::boldSystemFont(20));
    root->addSubview(button);
    // Lays out the title once, ahead of both frames. After this only the highlighted state
    // changes, so the second frame differs by colour alone.
    root->layoutIfNeeded();
    auto reddest = [](const Image& image) {
        // Black and white both score 0, and red ink scores up to 1.
        return strongestIn(image, Rect(0, 30, 100, 40), [](const Color& c) { return c.red - c.green; });
    };
    Renderer renderer(2);
    ImagePtr normal = renderer.renderView(*root);
    EXPECT_LT(reddest(*normal), 0.1);
    // Guards the check above it: a title that was not drawn at all would score low on red as well.
    EXPECT_TRUE(hasInk(*normal, Rect(0, 30, 100, 40)));
    button->setHighlighted(true);  // what a touch does; no layout pass runs before the frame
    ImagePtr highlighted = renderer.renderView(*root);
    EXPECT_GT(reddest(*highlighted), 0.8);
}

TEST_F(TextDrawingTest, TextFieldPlaceholderInItsColourAndACaretWhenFocused) {
    auto window = whiteWindow();
    auto field = std::make_shared<TextField>(Rect(10, 40, 80, 20));
    field->setPlaceholder("Name");
    field->setFont(Font::boldSystemFont(16));
    window->addSubview(field);
    Renderer renderer(2);
    ImagePtr idle = renderer.renderView(*window);
    // The darkest ink of the placeholder is its grey, not the text's black.
    double darkest = 1;
    // Searches the whole field for its darkest green value. White is 1 and black text would come
    // near 0, while the placeholder's grey bottoms out at about 0.7 where a stroke fills a pixel.
    for (double y = 40; y < 60; y += 0.5)
        for (double x = 10; x < 90; x += 0.5) darkest = std::min(darkest, colorAtPoint(*idle, {x, y}).green);
    EXPECT_NEAR(darkest, 0.7, 0.03);
    // The caret's top rises above the placeholder's capitals.
    const Point caret{11, 42};
    // White before focus, so the blue found at this point later can only be the caret.
    EXPECT_TRUE(colorNear(colorAtPoint(*idle, caret), kWhite));
    ASSERT_TRUE(field->becomeFirstResponder());
    ImagePtr editing = renderer.renderView(*window);
    EXPECT_TRUE(colorNear(colorAtPoint(*editing, caret), Color::rgb255(0, 122, 255)));
    // Half a second on the main clock later the caret is off, then on again.
    RunLoop::main().advance(0.6);
    // 0.6 seconds after focus is past the first change at 0.5. The next step brings it to 1.1,
    // past the second at 1.0. Each reading stays 0.1 clear of a change.
    EXPECT_TRUE(colorNear(colorAtPoint(*renderer.renderView(*window), caret), kWhite));
    RunLoop::main().advance(0.5);
    EXPECT_TRUE(colorNear(colorAtPoint(*renderer.renderView(*window), caret), Color::rgb255(0, 122, 255)));
}

// --- Blur and animation ---

TEST_F(RenderTest, VisualEffectViewBlursTheStripeBehindIt) {
    auto root = whiteRoot();
    root->addSubview(box(Rect(48, 0, 4, 100), kBlack));
    // Added after the stripe, so the stripe is behind it. It covers x 20 to 80 in the lower half
    // only, which leaves the upper half sharp for comparison.
    auto effect = std::make_shared<VisualEffectView>(VisualEffectView::BlurStyle::Light, Rect(20, 50, 60, 50));
    root->addSubview(effect);
    ImagePtr image = Renderer(2).renderView(*root);
    // Above the effect the stripe is sharp; under it, spread out and lighter.
    EXPECT_TRUE(colorNear(colorAtPoint(*image, {50, 25}), kBlack));
    EXPECT_TRUE(colorNear(colorAtPoint(*image, {40, 25}), kWhite));
    const Color centre = colorAtPoint(*image, {50, 75});
    const Color beside = colorAtPoint(*image, {44, 75});
    // Unblurred black would read 0 here. The other point, x 44, lies 4 points left of the stripe,
    // where the plain picture is white, so a value under 0.99 there means that some of the dark
    // has spread.
    EXPECT_GT(centre.green, 0.3);
    EXPECT_LT(beside.green, 0.99);
}

TEST_F(RenderTest, ImageViewFrameListFollowsTheMainClock) {
    auto root = whiteRoot();
    auto iv = std::make_shared<ImageView>(Rect(0, 0, 40, 40));
    // Two pictures share one second, half a second each. The readings at 0.25 and 0.75 fall in the
    // middle of each turn, clear of the change.
    iv->animationImages = {Image::filledWithColor(kRed, Size{4, 4}), Image::filledWithColor(kBlue, Size{4, 4})};
    iv->animationDuration = 1;
    root->addSubview(iv);
    iv->startAnimating();
    Renderer renderer(2);
    RunLoop::main().advance(0.25);
    EXPECT_TRUE(colorNear(colorAtPoint(*renderer.renderView(*root), {20, 20}), kRed));
    RunLoop::main().advance(0.5);
    EXPECT_TRUE(colorNear(colorAtPoint(*renderer.renderView(*root), {20, 20}), kBlue));
    iv->stopAnimating();
    // The view has no still image of its own, so once stopped it shows nothing and the root's
    // white comes through.
    EXPECT_TRUE(colorNear(colorAtPoint(*renderer.renderView(*root), {20, 20}), kWhite));
}

TEST_F(RenderTest, TransitionFadesTheOldPictureIntoTheNew) {
    auto window = whiteWindow();
    auto v = box(Rect(0, 0, 50, 50), kRed);
    window->addSubview(v);
    Renderer renderer(2);  // installs the hooks that take the old picture
    // The block sets the final colour at once; the dissolve mixes the old picture over it. With a
    // linear curve half the time is half the mix: red and blue give (128, 0, 128).
    View::transitionWithView(v, 1.0, AnimationOption::TransitionCrossDissolve | AnimationOption::CurveLinear,
                             [&] { v->setBackgroundColor(kBlue); });
    RunLoop::main().advance(0.5);
    EXPECT_TRUE(colorNear(colorAtPoint(*renderer.renderView(*window), {25, 25}), Color::rgb255(128, 0, 128)));
    RunLoop::main().advance(0.6);
    // 1.1 seconds in, past the end: the old picture must be gone.
    EXPECT_TRUE(colorNear(colorAtPoint(*renderer.renderView(*window), {25, 25}), kBlue));
}

TEST_F(RenderTest, RunningAnimationDrawsHalfWayAtHalfItsDuration) {
    auto window = whiteWindow();
    auto v = box(Rect(0, 40, 20, 20), kRed);
    window->addSubview(v);
    // Linear, so half the time is half the way: x 10 + 0.5 x 80 = 50.
    View::animateWithDuration(1.0, 0, AnimationOption::CurveLinear, [&] { v->setCenter({90, 50}); });
    RunLoop::main().advance(0.5);
    // Created while the animation is already running: the place drawn comes from the main clock,
    // not from earlier frames.
    Renderer renderer(2);
    ImagePtr image = renderer.renderView(*window);
    // From centre x 10 to 90: at 50 now; the model is already at 90.
    EXPECT_TRUE(colorNear(colorAtPoint(*image, {50, 50}), kRed));
    // The box is 20 points wide and covers 40 to 60 now. Red at x 10 would mean that it had not
    // moved, red at x 88 that the final place was drawn too early.
    EXPECT_TRUE(colorNear(colorAtPoint(*image, {10, 50}), kWhite));
    EXPECT_TRUE(colorNear(colorAtPoint(*image, {88, 50}), kWhite));
    RunLoop::main().advance(0.6);
    ImagePtr done = renderer.renderView(*window);
    // After 1.1 seconds the box rests at 80 to 100, which takes in x 88.
    EXPECT_TRUE(colorNear(colorAtPoint(*done, {88, 50}), kRed));
}

}  // namespace
}  // namespace rh::test
