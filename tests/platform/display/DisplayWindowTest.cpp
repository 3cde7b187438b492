// The desktop window under a virtual X server of the test's own: synthetic SDL events pushed into
// SDL's queue reach the kit as touches, scrolling, typing, the shake and the lifecycle steps.
#include <gtest/gtest.h>

#include <SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/DesktopPointerTimes.h"
#include "platform/display/DisplayWindow.h"
#include "platform/display/FrameStretch.h"
#include "platform/display/SoundOutput.h"
#include "platform/media/PlayerAudioOutput.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/Device.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"
#include "support/VirtualDisplay.h"

namespace rh::test {
namespace {

// A virtual X server for the whole program, and SDL set up for tests.
class VirtualDisplayEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        server_ = std::make_unique<VirtualDisplay>();
        ASSERT_FALSE(server_->display().empty()) << "Xvfb did not start (is the xvfb package installed?)";
        setenv("DISPLAY", server_->display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        // No sound card in tests.
        setenv("SDL_AUDIODRIVER", "dummy", 1);
        // The software renderer on X11's own framebuffer: no OpenGL driver loaded (its compiler
        // keeps allocations until exit that the leak checker would report).
        setenv("SDL_RENDER_DRIVER", "software", 1);
        setenv("SDL_FRAMEBUFFER_ACCELERATION", "0", 1);
    }
    void TearDown() override {
        SDL_Quit();
        server_.reset();
    }

private:
    std::unique_ptr<VirtualDisplay> server_;
};
[[maybe_unused]] ::testing::Environment* const gVirtualDisplay =
    ::testing::AddGlobalTestEnvironment(new VirtualDisplayEnvironment);

class MotionView : public View {
public:
    using View::View;
    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(EventSubtype motion, const Event&) override {
        if (motion == EventSubtype::MotionShake) ++shakes;
    }
    int shakes = 0;
};

class RowsSource : public TableViewDataSource {
public:
    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return 100; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier("row");
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "row");
        cell->textLabel().setText("row " + std::to_string(path.row));
        return cell;
    }
};

class DisplayWindowTest : public TestHomeTest {
protected:
    static constexpr const char* kClock = "9:41";

    void SetUp() override {
        root_ = std::make_shared<ViewController>();
        window_ = std::make_shared<Window>(Rect{0, 0, 375, 667});
        window_->setRootViewController(root_);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
        auto opened = DisplayWindow::open({"display test", true});
        ASSERT_TRUE(opened.ok()) << opened.error().debugDescription();
        display_ = std::move(*opened);
        // The status bar's clock follows the time of day: a minute turning between two frames
        // would change the second one.
        display_->setStatusBarClockText(kClock);
        // What the desktop sends by itself (shown, exposed, focus) is taken before the test's own.
        settle();
    }
    void TearDown() override {
        display_.reset();
        window_.reset();
        root_.reset();
    }

    // The window drawn whole by a renderer of its own, with the clock the display shows.
    ImagePtr drawnWhole() {
        installRenderingHooks();
        Renderer renderer(Screen::mainScale());
        renderer.setStatusBarClockText(kClock);
        return renderer.renderWindow(*window_);
    }

    void settle() {
        display_->pumpEvents();
        RunLoop::main().runUntilIdle();
    }
    void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    void mouseButton(bool down, int x, int y) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.windowID = display_->windowId();
        e.button.button = SDL_BUTTON_LEFT;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.clicks = 1;
        e.button.x = x;
        e.button.y = y;
        push(e);
    }
    void mouseMove(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.windowID = display_->windowId();
        e.motion.state = SDL_BUTTON_LMASK;
        e.motion.x = x;
        e.motion.y = y;
        push(e);
    }
    void key(SDL_Keycode sym, uint16_t mod = 0) {
        SDL_Event e{};
        e.type = SDL_KEYDOWN;
        e.key.windowID = display_->windowId();
        e.key.state = SDL_PRESSED;
        e.key.keysym.sym = sym;
        e.key.keysym.mod = mod;
        push(e);
    }
    void text(const char* utf8) {
        SDL_Event e{};
        e.type = SDL_TEXTINPUT;
        e.text.windowID = display_->windowId();
        SDL_strlcpy(e.text.text, utf8, sizeof(e.text.text));
        push(e);
    }
    void windowEvent(SDL_WindowEventID id) {
        SDL_Event e{};
        e.type = SDL_WINDOWEVENT;
        e.window.windowID = display_->windowId();
        e.window.event = uint8_t(id);
        push(e);
    }
    // A press at `from`, moves in steps a sixtieth of a second apart, and a release at `to`.
    void drag(Point from, Point to, int steps) {
        mouseButton(true, int(from.x), int(from.y));
        settle();
        for (int i = 1; i <= steps; ++i) {
            RunLoop::main().advance(1.0 / 60);
            mouseMove(int(from.x + (to.x - from.x) * i / steps), int(from.y + (to.y - from.y) * i / steps));
            settle();
        }
        RunLoop::main().advance(0.2);  // held still before lifting: no fling
        mouseButton(false, int(to.x), int(to.y));
        settle();
    }

    std::shared_ptr<ViewController> root_;
    std::shared_ptr<Window> window_;
    std::unique_ptr<DisplayWindow> display_;
};

TEST_F(DisplayWindowTest, AClickOnAButtonRunsItsActionAndAPressDraggedOffItDoesNot) {
    auto button = std::make_shared<Button>(Rect{100, 300, 120, 44});
    root_->view()->addSubview(button);
    int taps = 0;
    button->addAction("tap", [&taps](Control&) { ++taps; }, ControlEvent::TouchUpInside);
    EXPECT_EQ(display_->toScreenPoint(160, 322).x, 160);  // the window is the screen's size in points

    mouseButton(true, 160, 322);
    settle();
    RunLoop::main().advance(0.05);
    mouseButton(false, 160, 322);
    settle();
    RunLoop::main().advance(0.5);  // past any double-tap wait
    EXPECT_EQ(taps, 1);

    // Pressed on the button, released far outside it: no action.
    mouseButton(true, 160, 322);
    settle();
    mouseMove(160, 600);
    settle();
    mouseButton(false, 160, 600);
    settle();
    RunLoop::main().advance(0.5);
    EXPECT_EQ(taps, 1);
    EXPECT_FALSE(window_->hasActiveTouches());
}

TEST_F(DisplayWindowTest, ADragScrollsATableAndTheWheelScrollsTheViewUnderThePointerWithinItsContent) {
    auto source = std::make_shared<RowsSource>();
    auto table = std::make_shared<TableView>(Rect{0, 0, 375, 667});
    table->setDataSource(source);
    root_->view()->addSubview(table);
    table->reloadData();
    settle();
    ASSERT_EQ(table->contentOffset().y, 0);

    drag({180, 500}, {180, 200}, 12);
    RunLoop::main().advance(2);
    EXPECT_NEAR(table->contentOffset().y, 300, 40);
    EXPECT_FALSE(window_->hasActiveTouches());

    // Three notches down, then far up: the wheel stops at the top of the content.
    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.windowID = display_->windowId();
    wheel.wheel.y = -3;
    wheel.wheel.mouseX = 180;
    wheel.wheel.mouseY = 300;
    const double before = table->contentOffset().y;
    push(wheel);
    settle();
    EXPECT_GT(table->contentOffset().y, before + 60);
    wheel.wheel.y = 1000;
    push(wheel);
    settle();
    EXPECT_EQ(table->contentOffset().y, -table->contentInset().top);
}

// A busy main loop takes a whole flick in one turn: each touch keeps the time the window server
// stamped on its event, so a fifth of a page dragged in a tenth of a second is a flick that pages
// on, with or without a last move at the release; the same drag held still before the release is
// none, and the page goes back. Without the server's stamps the turn's touches share one time.
TEST_F(DisplayWindowTest, AFlickTakenInOneTurnKeepsThePaceTheServerStampedAndPagesOn) {
    using desktop_pointer::Kind;
    struct Case {
        const char* name;
        bool stamped;
        uint32_t restMs;  // from the last motion to the release
        int liftY;        // where the release is (the last motion is at 350)
        double page;
    };
    const Case cases[] = {
        {"a flick released where it last moved", true, 8, 350, 667},
        {"a flick released a little further on", true, 8, 340, 667},
        {"held still before the release", true, 200, 350, 0},
        {"no server stamps: one time for the turn", false, 8, 350, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto pages = std::make_shared<ScrollView>(Rect{0, 0, 375, 667});
        pages->setPagingEnabled(true);
        pages->setContentSize(Size{375, 667 * 3});
        root_->view()->addSubview(pages);
        settle();
        // Far from zero, so that the stamps wrap round the server's 32-bit clock once.
        uint32_t stamp = 0xFFFFFFF0u;
        const auto serverEvent = [&](Kind kind) {
            if (c.stamped) {
                ASSERT_TRUE(desktop_pointer::pushServerEventForTesting(kind, stamp));
            }
        };
        serverEvent(Kind::Press);
        mouseButton(true, 180, 500);
        for (int i = 1; i <= 5; ++i) {
            stamp += 16;
            serverEvent(Kind::Motion);
            mouseMove(180, 500 - 30 * i);
        }
        stamp += c.restMs;
        serverEvent(Kind::Release);
        mouseButton(false, 180, c.liftY);
        settle();
        EXPECT_FALSE(window_->hasActiveTouches());
        RunLoop::main().advance(2);
        EXPECT_EQ(pages->contentOffset().y, c.page);
        pages->removeFromSuperview();
    }
}

TEST_F(DisplayWindowTest, TypedTextAndEditingKeysReachTheFocusedTextField) {
    auto field = std::make_shared<TextField>(Rect{20, 100, 300, 40});
    root_->view()->addSubview(field);
    text("ignored");  // nothing has the focus: dropped, no crash
    settle();
    ASSERT_TRUE(field->becomeFirstResponder());
    settle();

    text("h\xC3\xA9llo");
    key(SDLK_BACKSPACE);
    text("!");
    settle();
    EXPECT_EQ(field->text(), "h\xC3\xA9ll!");

    key(SDLK_HOME);
    key(SDLK_DELETE);
    key(SDLK_END);
    key(SDLK_LEFT);
    text("x");
    settle();
    EXPECT_EQ(field->text(), "\xC3\xA9llx!");

    key(SDLK_ESCAPE);
    settle();
    EXPECT_FALSE(field->isEditing());
    text("after");
    settle();
    EXPECT_EQ(field->text(), "\xC3\xA9llx!");
}

TEST_F(DisplayWindowTest, TheShakeKeyReachesTheFirstRespondersMotionHandler) {
    auto view = std::make_shared<MotionView>(Rect{0, 0, 10, 10});
    root_->view()->addSubview(view);
    ASSERT_TRUE(view->becomeFirstResponder());
    key(SDLK_F4);
    settle();
    EXPECT_EQ(view->shakes, 0);
    key(SDLK_F5);
    settle();
    EXPECT_EQ(view->shakes, 1);
}

TEST_F(DisplayWindowTest, FocusChangesResignAndBecomeActiveOnceEach) {
    std::vector<std::string> steps;
    display_->setHandlers({[&] { steps.push_back("resign"); }, [&] { steps.push_back("active"); }});
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);  // active already: nothing
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    windowEvent(SDL_WINDOWEVENT_FOCUS_LOST);
    windowEvent(SDL_WINDOWEVENT_FOCUS_GAINED);
    settle();
    EXPECT_EQ(steps, (std::vector<std::string>{"resign", "active"}));
}

TEST_F(DisplayWindowTest, TheScreenSaverStaysOffOnlyWhileTheIdleTimerIsDisabled) {
    EXPECT_EQ(SDL_IsScreenSaverEnabled(), SDL_TRUE) << "idle sleep is allowed by default";
    for (bool disabled : {true, false, true, false}) {
        SCOPED_TRACE(disabled);
        Application::shared().setIdleTimerDisabled(disabled);
        settle();
        EXPECT_EQ(SDL_IsScreenSaverEnabled() == SDL_TRUE, !disabled);
    }
}

TEST_F(DisplayWindowTest, ClosingTheWindowEndsTheLoopWithStatusZeroAfterTheTerminateStep) {
    std::vector<std::string> steps;
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    push(quit);
    const int status = runDisplayLoop(*display_, {[] { return false; }, [&] { steps.push_back("resign"); },
                                                  [&] { steps.push_back("background"); },
                                                  [&] { steps.push_back("terminate"); }});
    EXPECT_EQ(status, 0);
    EXPECT_TRUE(display_->closeRequested());
    EXPECT_EQ(steps, (std::vector<std::string>{"resign", "background", "terminate"}));

    // The close button of the window itself takes the same road.
    auto reopened = DisplayWindow::open({"display test", true});
    ASSERT_TRUE(reopened.ok());
    display_ = std::move(*reopened);
    steps.clear();
    windowEvent(SDL_WINDOWEVENT_CLOSE);
    EXPECT_EQ(runDisplayLoop(*display_, {nullptr, nullptr, nullptr, [&] { steps.push_back("terminate"); }}), 0);
    EXPECT_EQ(steps, (std::vector<std::string>{"terminate"}));
}

TEST_F(DisplayWindowTest, PresentsWhatTheRendererDrawsAndOnlyWhenSomethingChanged) {
    root_->view()->setBackgroundColor(Color::rgba(0, 0.5, 1));
    EXPECT_TRUE(display_->presentIfNeeded());
    ImagePtr shown = display_->lastFrame();
    ImagePtr expected = drawnWhole();
    ASSERT_TRUE(shown && expected);
    EXPECT_EQ(shown->bitmap().width(), expected->bitmap().width());
    EXPECT_TRUE(shown->bitmap() == expected->bitmap());
    EXPECT_FALSE(display_->presentIfNeeded());

    root_->view()->setBackgroundColor(Color::rgba(1, 0, 0));
    EXPECT_TRUE(display_->presentIfNeeded());
    EXPECT_EQ(display_->lastFrame()->bitmap().colorAt(300, 600).red, 1.0);
}

// A full-screen picture (a video's) goes into the window from its own pixels, with what lies over
// it stretched on top: the window shows what stretching the whole frame shows, within the rounding
// of two stretches (over a picture as smooth as a video's; the text's edges are mixed with the
// picture after it is scaled, not before); a new picture alone redraws nothing of the frame and
// shows in the window.
TEST_F(DisplayWindowTest, AFullScreenPictureGoesIntoTheWindowUnderWhatLiesOverIt) {
    const auto picture = [](int seed) {
        Bitmap b(750, 1334);
        for (int y = 0; y < 1334; ++y)
            for (int x = 0; x < 750; ++x)
                b.setPixel(x, y, PixelBGRA{uint8_t(x / 3 + seed), uint8_t(y / 6 + seed), uint8_t((x + y) / 9), 255});
        return Image::fromOpaqueBitmap(std::move(b), 2);
    };
    ImagePtr shown = picture(0);
    auto video = Layer::make();
    video->setFrame(root_->view()->bounds());
    video->setContentsProvider([&shown] { return shown; });
    root_->view()->layer().addSublayer(video);
    auto caption = std::make_shared<Label>(Rect{20, 500, 300, 40});
    caption->setText("a caption over the video");
    caption->setTextColor(Color::white());
    root_->view()->addSubview(caption);
    auto band = View::make(Rect{0, 600, 375, 67});
    band->setBackgroundColor(Color::rgba(0, 0, 0, 0.4));
    root_->view()->addSubview(band);
    RunLoop::main().runUntilIdle();

    SDL_Surface* surface = SDL_GetWindowSurface(SDL_GetWindowFromID(display_->windowId()));
    ASSERT_TRUE(surface);
    if (surface->format->BytesPerPixel != 4) GTEST_SKIP() << "the desktop's surface is not 32-bit: drawn by SDL";
    const auto windowMatchesTheStretchedFrame = [&](const char* when) {
        SCOPED_TRACE(when);
        ImagePtr whole = drawnWhole();
        ASSERT_TRUE(whole);
        ImagePtr presented = display_->lastFrame();
        ASSERT_TRUE(presented);
        ASSERT_EQ(presented->pixelWidth(), whole->pixelWidth());
        int most = 0;
        for (int y = 0; y < whole->pixelHeight(); y += 3)
            for (int x = 0; x < whole->pixelWidth(); x += 3)
                for (int c = 0; c < 4; ++c)
                    most = std::max(most, std::abs(int(presented->bitmap().row(y)[x * 4 + c]) - int(whole->bitmap().row(y)[x * 4 + c])));
        EXPECT_LE(most, 1) << "the presented frame";
        const Rect fit = DisplayWindow::pictureRect({375, 667}, Size(surface->w, surface->h));
        const PixelArea target{int(std::lround(fit.x())), int(std::lround(fit.y())), int(std::lround(fit.maxX())),
                               int(std::lround(fit.maxY()))};
        std::vector<uint8_t> expected(size_t(surface->pitch) * size_t(surface->h));
        stretchFrameInto(whole->bitmap(), target, target, expected.data(), surface->pitch);
        if (SDL_MUSTLOCK(surface)) SDL_LockSurface(surface);
        const auto* shownPixels = static_cast<const uint8_t*>(surface->pixels);
        most = 0;
        for (int y = target.y0; y < target.y1; ++y)
            for (int x = target.x0; x < target.x1; ++x)
                for (int c = 0; c < 3; ++c) {
                    const size_t at = size_t(y) * size_t(surface->pitch) + size_t(x) * 4 + size_t(c);
                    most = std::max(most, std::abs(int(shownPixels[at]) - int(expected[at])));
                }
        if (SDL_MUSTLOCK(surface)) SDL_UnlockSurface(surface);
        EXPECT_LE(most, 3) << "the window's pixels";
    };
    ASSERT_TRUE(display_->presentIfNeeded());
    windowMatchesTheStretchedFrame("first frame");
    shown = picture(60);
    ASSERT_TRUE(display_->presentIfNeeded());
    windowMatchesTheStretchedFrame("a new picture");
    caption->setText("another caption");
    ASSERT_TRUE(display_->presentIfNeeded());
    windowMatchesTheStretchedFrame("a change over it");
    EXPECT_FALSE(display_->presentIfNeeded());
    // Under an opaque sheet the picture is drawn with the rest, and shows again when it goes.
    auto sheet = View::make(root_->view()->bounds());
    sheet->setBackgroundColor(Color::rgba(0.2, 0.6, 0.2));
    root_->view()->addSubview(sheet);
    ASSERT_TRUE(display_->presentIfNeeded());
    windowMatchesTheStretchedFrame("under a sheet");
    sheet->removeFromSuperview();
    shown = picture(120);
    ASSERT_TRUE(display_->presentIfNeeded());
    windowMatchesTheStretchedFrame("the sheet gone");
}

// A source that plays a quiet tone.
class ToneSource : public PlayerAudioSource {
public:
    void renderSound(float* mix, size_t frames, double) override {
        for (size_t i = 0; i < frames * 2; ++i) mix[i] += 0.1f;
        rendered += frames;
    }
    uint64_t rendered = 0;
};

TEST(SoundOutputTest, ThePlayersMixReachesTheDeviceAndAQueueRunningAheadIsCut) {
    TestHome home;
    auto opened = SoundOutput::open();  // SDL's dummy sound driver (set for the program)
    ASSERT_TRUE(opened.ok()) << opened.error().debugDescription();
    auto source = std::make_shared<ToneSource>();
    PlayerAudioOutput::shared().attach(source);
    // Ten seconds of the virtual clock at once: far ahead of a device that plays in real time.
    for (int i = 0; i < 1000; ++i) RunLoop::main().advance(0.01);
    SoundOutput& out = **opened;
    EXPECT_GE(source->rendered, uint64_t(PlayerAudioOutput::kSampleRate) * 95 / 10);
    EXPECT_EQ(out.queuedFrames() + out.droppedFrames(), source->rendered);
    EXPECT_GT(out.droppedFrames(), 0u);
    // What was queued stays near the limit (plus the one 10 ms mix that crossed it).
    EXPECT_LE(out.queuedFrames(), uint64_t((SoundOutput::kMaxQueuedSeconds + 0.5) * PlayerAudioOutput::kSampleRate));
    opened->reset();
    // Without the output the mix goes nowhere, and nothing breaks.
    RunLoop::main().advance(0.1);
}

TEST(DisplayWindowNoDisplayTest, WithoutADisplayServerOpeningFailsWithNoDisplay) {
    const std::string saved = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
    unsetenv("DISPLAY");
    auto opened = DisplayWindow::open();
    setenv("DISPLAY", saved.c_str(), 1);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().domain(), DisplayErrorDomain);
    EXPECT_EQ(opened.error().code(), int64_t(DisplayErrorCode::NoDisplay));
}

TEST(DisplayWindowShapeTest, TheOpeningScaleFitsTheDesktopAndThePictureKeepsThePhonesShape) {
    const Size phone{375, 667};
    struct ScaleCase {
        Size usable;
        double screenScale, scale;
    };
    const ScaleCase scales[] = {
        {{2560, 1600}, 2, 2},     // room for every pixel of the frame
        {{1920, 1040}, 2, 1.25},  // 0.9 x 1040 / 667 = 1.40, in quarter steps
        {{1280, 1024}, 2, 1.25},
        {{1366, 728}, 2, 0.75},
        {{640, 480}, 2, 0.5},     // never below half a pixel per point
        {{2560, 1600}, 1, 1},     // never above the screen's own scale
        {{0, 0}, 2, 1},           // no desktop size known
    };
    for (const auto& c : scales) {
        SCOPED_TRACE(std::to_string(c.usable.width) + " x " + std::to_string(c.usable.height));
        EXPECT_EQ(DisplayWindow::fittingWindowScale(phone, c.screenScale, c.usable), c.scale);
    }
    struct FitCase {
        Size area;
        Rect picture;
    };
    const FitCase fits[] = {
        {{750, 1334}, {0, 0, 750, 1334}},             // the phone's own shape fills the window
        {{1075, 1334}, {162.5, 0, 750, 1334}},        // wider: bars left and right
        {{375, 1000}, {0, 166.5, 375, 667}},          // taller: bars above and below
        {{0, 0}, {0, 0, 0, 0}},
    };
    for (const auto& c : fits) {
        const Rect r = DisplayWindow::pictureRect(phone, c.area);
        EXPECT_NEAR(r.x(), c.picture.x(), 1e-9);
        EXPECT_NEAR(r.y(), c.picture.y(), 1e-9);
        EXPECT_NEAR(r.width(), c.picture.width(), 1e-9);
        EXPECT_NEAR(r.height(), c.picture.height(), 1e-9);
    }
}

TEST_F(DisplayWindowTest, AResizedWindowShowsThePictureInThePhonesShapeAndClicksLandOnThePointsUnderThem) {
    auto button = std::make_shared<Button>(Rect{100, 300, 120, 44});
    button->setBackgroundColor(Color::rgb255(255, 0, 0));
    root_->view()->addSubview(button);
    int taps = 0;
    button->addAction("tap", [&taps](Control&) { ++taps; }, ControlEvent::TouchUpInside);
    // Twice the phone's width and 1.5 times its height: the picture is as tall as the window
    // (1000 / 667 pixels per point), centred between bars of about 94 pixels.
    SDL_Window* window = SDL_GetWindowFromID(display_->windowId());
    ASSERT_TRUE(window);
    SDL_SetWindowSize(window, 750, 1000);
    for (int i = 0; i < 2000 && display_->windowSize().height != 1000; ++i) {
        display_->waitForEvent(0.01);
        settle();
    }
    ASSERT_EQ(display_->windowSize().width, 750);
    ASSERT_EQ(display_->windowSize().height, 1000);
    const Rect picture = DisplayWindow::pictureRect({375, 667}, display_->windowSize());
    const double scale = picture.width() / 375;
    EXPECT_NEAR(picture.height() / 667, scale, 1e-9);
    const Point tapAt{picture.x() + 160 * scale, picture.y() + 322 * scale};
    EXPECT_NEAR(display_->toScreenPoint(tapAt.x, tapAt.y).x, 160, 1e-6);
    EXPECT_NEAR(display_->toScreenPoint(tapAt.x, tapAt.y).y, 322, 1e-6);
    mouseButton(true, int(tapAt.x), int(tapAt.y));
    settle();
    RunLoop::main().advance(0.05);
    mouseButton(false, int(tapAt.x), int(tapAt.y));
    settle();
    RunLoop::main().advance(0.5);
    EXPECT_EQ(taps, 1);
    // The frame itself is still drawn at the screen's scale, whatever the window's size.
    ASSERT_TRUE(display_->presentIfNeeded() || display_->lastFrame());
    ASSERT_TRUE(display_->lastFrame());
    EXPECT_EQ(display_->lastFrame()->bitmap().width(), int(375 * Device::screenScale()));
}

}  // namespace
}  // namespace rh::test
