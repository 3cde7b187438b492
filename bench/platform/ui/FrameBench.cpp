// Frames of a scripted minute of use, drawn by the renderer, against the 16.7 ms of one display
// frame at 60 frames a second.
//
// A 375 x 667 point window at scale 2 holds a navigation controller over a table of 200
// klippet-like cells (a round avatar, a name and a time, a 375 x 300 cover picture, a heart, the
// likes and a two-line caption; eight covers and eight avatars take turns, as a cache would hand
// them out). A UITestDriver plays the script on the main loop's virtual clock:
//
//   scroll     20 slow drags down the table (no deceleration), 0.5 s each
//   fling      6 flings down and 2 up, each left to decelerate until it rests
//   push/pop   10 times: a row tapped pushes its detail screen (animated), then a back swipe or
//              (every other time) the code pops it, animated
//   alert      10 times: an alert shown, then its "Cancel" button tapped
//   keyframes  10 runs of a 1 s keyframe animation (a heart growing, settling, fading) over the list
//
// About 57 s of the virtual clock, 3,400 frames.
//
// A display timer (common modes, every 1/60 s of the virtual clock) lays the window out and draws
// it with a Renderer at scale 2: one frame. A frame's time is what the main thread spent since the
// previous frame ended: the touches, timers, deceleration, animations, layout and cells of that
// sixtieth of a second, then the drawing. As the clock is virtual nothing waits, so the wall time
// between frames is all work; the main thread's CPU time is printed beside it (the figure to read
// when the machine is busy).
//
// Each repetition runs the whole script once. At exit the program prints, per phase, the frames'
// median, 99th percentile and worst (CPU and wall) beside the budget, with the count of frames over
// budget, pooled over the repetitions; and one summary line per phase: the 99th percentile against
// the 16.7 ms budget, goal 8 ms (0.48x). The drawing's share of each frame is printed beside it.
// FRAME_BENCH_DEBUG=1 writes each counted frame's renderer figures (operations, backings drawn
// again, damage, drawing time) to stderr: the way to see which frames draw their pictures again.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "support/BenchMain.h"

namespace rh::frame_bench {

constexpr double kFrameInterval = 1.0 / 60;
constexpr double kBudgetMs = 1000.0 / 60;
constexpr double kGoalMs = 8;
constexpr size_t kRows = 200;
constexpr double kRowHeight = 430;
const char* const kPhases[] = {"scroll", "fling", "push/pop", "alert", "keyframes"};

// A picture with detail (no one-colour fast path).
ImagePtr photo(int w, int h, int seed) {
    Bitmap bm(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bm.setPixel(x, y, {uint8_t((x * 3 + seed * 40) & 255), uint8_t((y * 5 + seed * 17) & 255),
                               uint8_t(((x ^ y) + seed * 29) & 255), 255});
    return Image::fromBitmap(std::move(bm), 2);
}

struct Pictures {
    std::vector<ImagePtr> covers, avatars;
    ImagePtr heart;
    Pictures() {
        for (int i = 0; i < 8; ++i) {
            covers.push_back(photo(750, 600, i));
            avatars.push_back(photo(72, 72, i + 11));
        }
        heart = photo(160, 160, 3);
    }
};

const Pictures& pictures() {
    static const Pictures* p = new Pictures;  // lives for the process
    return *p;
}

// A row of the feed as a list shows it.
class KlippetLikeCell final : public TableViewCell {
public:
    std::shared_ptr<ImageView> avatar = std::make_shared<ImageView>(Rect(12, 10, 36, 36));
    std::shared_ptr<Label> name = std::make_shared<Label>(Rect(58, 10, 220, 20));
    std::shared_ptr<Label> time = std::make_shared<Label>(Rect(58, 30, 220, 16));
    std::shared_ptr<ImageView> cover = std::make_shared<ImageView>(Rect(0, 56, 375, 300));
    std::shared_ptr<ImageView> heart = std::make_shared<ImageView>(Rect(12, 364, 24, 24));
    std::shared_ptr<Label> likes = std::make_shared<Label>(Rect(44, 366, 200, 20));
    std::shared_ptr<Label> caption = std::make_shared<Label>(Rect(12, 390, 351, 36));

    KlippetLikeCell(Style style, const std::string& identifier) : TableViewCell(style, identifier) {
        setSelectionStyle(SelectionStyle::None);
        avatar->layer().setCornerRadius(18);
        avatar->setClipsToBounds(true);
        avatar->setContentMode(ContentMode::ScaleAspectFill);
        name->setFont(Font::appFont(FontWeight::DemiBold, 15));
        time->setFont(Font::appFont(FontWeight::Regular, 12));
        time->setTextColor(Color::white(0.55));
        cover->setContentMode(ContentMode::ScaleAspectFill);
        cover->setClipsToBounds(true);
        heart->setImage(pictures().heart);
        likes->setFont(Font::appFont(FontWeight::DemiBold, 14));
        caption->setFont(Font::appFont(FontWeight::Regular, 14));
        caption->setNumberOfLines(2);
        for (const std::shared_ptr<View>& v : std::vector<std::shared_ptr<View>>{avatar, name, time, cover, heart, likes, caption})
            contentView().addSubview(v);
    }

    void configure(size_t row) {
        avatar->setImage(pictures().avatars[row % 8]);
        name->setText("dancer_" + std::to_string(row));
        time->setText(std::to_string(row % 23 + 1) + "h");
        cover->setImage(pictures().covers[(row * 3) % 8]);
        likes->setText(std::to_string(1200 + row * 7) + " likes");
        caption->setText("Klippet " + std::to_string(row) +
                         ": a caption long enough to wrap onto its second line #dance #music with @friend");
    }
};

// The pushed screen: a klippet's details.
std::shared_ptr<ViewController> detailScreen(int n) {
    auto vc = std::make_shared<ViewController>();
    vc->navigationItem().title = "Klippet " + std::to_string(n);
    View& v = *vc->view();
    v.setBackgroundColor(Color::white());
    auto cover = std::make_shared<ImageView>(Rect(0, 64, 375, 375));
    cover->setImage(pictures().covers[n % 8]);
    cover->setContentMode(ContentMode::ScaleAspectFill);
    cover->setClipsToBounds(true);
    v.addSubview(cover);
    for (int i = 0; i < 6; ++i) {
        auto label = std::make_shared<Label>(Rect(16, 450 + i * 34.0, 343, 30));
        label->setFont(Font::appFont(i == 0 ? FontWeight::DemiBold : FontWeight::Regular, 15));
        label->setText(i == 0 ? "A song by someone" : "Detail line " + std::to_string(i) + " of the klippet");
        v.addSubview(label);
    }
    return vc;
}

class FeedLikeController final : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    std::shared_ptr<TableView> table;
    void viewDidLoad() override {
        view()->setBackgroundColor(Color::white());
        table = std::make_shared<TableView>(view()->bounds());
        table->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
        table->registerClass<KlippetLikeCell>("klippet");
        table->setRowHeight(kRowHeight);
        view()->addSubview(table);
    }
    void wire(const std::shared_ptr<FeedLikeController>& self) {
        table->setDataSource(self);
        table->setDelegate(self);
        table->reloadData();
    }
    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return kRows; }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath path) override {
        auto cell = std::static_pointer_cast<KlippetLikeCell>(t.dequeueReusableCellWithIdentifier("klippet", path));
        cell->configure(path.row);
        return cell;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return kRowHeight; }
    void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath path) override {
        if (auto* nav = navigationController()) nav->pushViewController(detailScreen(int(path.row)), true);
    }
};

struct Sample {
    double cpuMs, wallMs, drawMs;  // drawMs: the drawing's share (CPU)
};

double threadCpuMs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

double wallMs() {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Every frame of every repetition, per phase.
std::map<std::string, std::vector<Sample>>& allFrames() {
    // Lives for the process: the report reads it at exit.
    static auto* frames = new std::map<std::string, std::vector<Sample>>;
    return *frames;
}

// The display: draws a frame every 1/60 s of the main loop's clock and times it.
class FrameMeter {
public:
    explicit FrameMeter(std::shared_ptr<Window> window) : window_(std::move(window)), renderer_(2) {
        timer_ = Timer::scheduled(RunLoop::main(), kFrameInterval, true, [this](Timer&) { frame(); }, TimerModes::Common);
    }
    ~FrameMeter() { timer_->invalidate(); }
    // Frames from now on count for `phase` (none: not counted).
    void begin(const char* phase) {
        phase_ = phase;
        mark();
    }
    void end() { phase_ = nullptr; }
    // With FRAME_BENCH_PICTURES=<folder>: the last frame drawn, as <folder>/<name>.png (to look at
    // what the script shows).
    void keepPicture(const std::string& name) {
        const char* folder = std::getenv("FRAME_BENCH_PICTURES");
        if (!folder || !window_) return;
        if (ImagePtr picture = renderer_.renderWindow(*window_))
            if (auto png = ImageCodec::encodePNG(*picture); png.ok())
                (void)ImageCodec::writeFileAtomically(std::string(folder) + "/" + name + ".png", *png);
    }
    size_t frames() const { return frames_; }

private:
    void frame() {
        window_->layoutIfNeeded();
        const double drawStart = threadCpuMs();
        renderer_.drawFrame(*window_);
        ++frames_;
        const double now = threadCpuMs();
        if (std::getenv("FRAME_BENCH_DEBUG") && phase_)
            std::fprintf(stderr, "%s ops %zu backings %zu damage %.0fx%.0f draw %.2f\n", phase_, renderer_.lastStats().operations,
                         renderer_.lastStats().backingsDrawn, renderer_.lastStats().damage.width(),
                         renderer_.lastStats().damage.height(), now - drawStart);
        if (phase_) allFrames()[phase_].push_back({now - cpu0_, wallMs() - wall0_, now - drawStart});
        mark();
    }
    void mark() {
        cpu0_ = threadCpuMs();
        wall0_ = wallMs();
    }
    std::shared_ptr<Window> window_;
    Renderer renderer_;
    std::shared_ptr<Timer> timer_;
    const char* phase_ = nullptr;
    double cpu0_ = 0, wall0_ = 0;
    size_t frames_ = 0;
};

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    size_t rank = size_t(std::ceil(p * double(v.size())));
    return v[std::min(v.size() - 1, rank ? rank - 1 : 0)];
}

void printReport() {
    auto& frames = allFrames();
    if (frames.empty()) return;
    std::printf("\nFrames of the scripted run: the main thread's time per frame (events, timers, animations, layout "
                "and drawing), 375 x 667 pt at scale 2; budget %.1f ms, goal: 99th percentile under %.0f ms\n\n",
                kBudgetMs, kGoalMs);
    std::printf("%-10s %7s | %28s %6s | %28s %6s | %21s\n", "phase", "frames", "CPU ms: median   p99  worst", "over",
                "wall ms: median   p99  worst", "over", "drawing: median   p99");
    for (const char* phase : kPhases) {
        auto it = frames.find(phase);
        if (it == frames.end()) continue;
        std::vector<double> cpu, wall, draw;
        for (const Sample& s : it->second) {
            cpu.push_back(s.cpuMs);
            wall.push_back(s.wallMs);
            draw.push_back(s.drawMs);
        }
        auto over = [](const std::vector<double>& v) { return std::count_if(v.begin(), v.end(), [](double ms) { return ms > kBudgetMs; }); };
        std::printf("%-10s %7zu | %15.2f %6.2f %6.2f %6ld | %16.2f %6.2f %6.2f %6ld | %15.2f %5.2f\n", phase,
                    cpu.size(), percentile(cpu, 0.5), percentile(cpu, 0.99), percentile(cpu, 1), long(over(cpu)),
                    percentile(wall, 0.5), percentile(wall, 0.99), percentile(wall, 1), long(over(wall)),
                    percentile(draw, 0.5), percentile(draw, 0.99));
    }
    std::printf("\n");
    for (const char* phase : kPhases) {
        auto it = frames.find(phase);
        if (it == frames.end()) continue;
        std::vector<double> cpu, wall;
        for (const Sample& s : it->second) {
            cpu.push_back(s.cpuMs);
            wall.push_back(s.wallMs);
        }
        bench::printSummaryLine(std::string("frame p99 against the 16.7 ms budget: ") + phase + " (ui_frame_bench)",
                                percentile(wall, 0.99) * 1e6, kBudgetMs * 1e6, percentile(cpu, 0.99) * 1e6,
                                kBudgetMs * 1e6, kGoalMs / kBudgetMs);
    }
    std::fflush(stdout);
}

bool check(const Status& st, benchmark::State& state, const char* what) {
    if (st.ok()) return true;
    state.SkipWithError(what);
    return false;
}

// One scripted run; false (the state told) when a step fails.
bool runScript(benchmark::State& state) {
    RunLoop::resetMainForTesting(true);
    auto window = std::make_shared<Window>(Rect(0, 0, 375, 667));
    window->setBackgroundColor(Color::white());
    auto feed = std::make_shared<FeedLikeController>();
    feed->navigationItem().title = "Klippets";
    auto nav = NavigationController::withRootViewController(feed);
    window->setRootViewController(nav);
    window->makeKeyAndVisible();
    feed->wire(feed);
    RunLoop::main().runUntilIdle();
    UITestDriver driver(window.get());
    TableView& table = *feed->table;

    FrameMeter meter(window);
    driver.advance(0.1);  // the first frames draw everything once

    meter.begin("scroll");
    for (int i = 0; i < 20; ++i)
        if (!check(driver.drag(table, {0, -300}, 0.5), state, "drag")) return false;
    meter.end();

    meter.keepPicture("scrolled");
    meter.begin("fling");
    for (int i = 0; i < 8; ++i)
        if (!check(driver.fling(table, {0, i < 6 ? -250.0 : 250.0}, 0.1), state, "fling")) return false;
    meter.end();

    meter.begin("push/pop");
    for (int i = 0; i < 10; ++i) {
        auto row = table.indexPathsForVisibleRows();
        if (row.empty() || !check(driver.tapRow(table, row.front()), state, "row tap")) return false;
        driver.advance(0.6);
        if (i == 0) meter.keepPicture("pushed");
        if (nav->viewControllers().size() != 2) {
            state.SkipWithError("the row's screen was not pushed");
            return false;
        }
        if (i % 2 == 0) {
            if (!check(driver.backSwipe(true), state, "back swipe")) return false;
        } else {
            nav->popViewControllerAnimated(true);
        }
        driver.advance(0.6);
        if (nav->viewControllers().size() != 1) {
            state.SkipWithError("the detail screen did not pop");
            return false;
        }
    }
    meter.end();

    meter.begin("alert");
    for (int i = 0; i < 10; ++i) {
        auto alert = std::make_shared<AlertView>("Delete this klippet?", "It goes from your profile and from the feeds.");
        alert->addButton("Cancel", {}, AlertButtonRole::Cancel);
        alert->addButton("Delete", {}, AlertButtonRole::Destructive);
        alert->show();
        driver.advance(0.4);
        if (i == 0) meter.keepPicture("alert");
        if (!check(driver.pressAlertButton("Cancel"), state, "alert button")) return false;
        driver.advance(0.4);
    }
    meter.end();

    auto heart = std::make_shared<ImageView>(Rect(107, 200, 160, 160));
    heart->setImage(pictures().heart);
    heart->setAlpha(0);
    heart->setUserInteractionEnabled(false);
    feed->view()->addSubview(heart);
    meter.begin("keyframes");
    for (int i = 0; i < 10; ++i) {
        View::animateKeyframesWithDuration(1.0, 0, AnimationOption::None, [&] {
            View::addKeyframeWithRelativeStartTime(0, 0.2, [&] {
                heart->setAlpha(1);
                heart->setTransform(AffineTransform::scale(1.3, 1.3));
            });
            View::addKeyframeWithRelativeStartTime(0.2, 0.3, [&] { heart->setTransform(AffineTransform::rotation(0.2)); });
            View::addKeyframeWithRelativeStartTime(0.5, 0.2, [&] { heart->setTransform(AffineTransform::identity()); });
            View::addKeyframeWithRelativeStartTime(0.7, 0.3, [&] { heart->setAlpha(0); });
        });
        if (i == 0) {
            driver.advance(0.2);
            meter.keepPicture("keyframe");
            driver.advance(1.0);
        } else {
            driver.advance(1.2);
        }
    }
    meter.end();
    if (meter.frames() < 1000) {
        state.SkipWithError("too few frames drawn");
        return false;
    }
    window->setRootViewController(nullptr);
    RunLoop::main().runUntilIdle();
    return true;
}

void BM_ScriptedMinuteOfFrames(benchmark::State& state) {
    static const bool reportAtExit = (std::atexit(printReport), true);
    (void)reportAtExit;
    (void)pictures();
    Device::setScreen(Size(375, 667), 2);
    for (auto _ : state)
        if (!runScript(state)) break;
}

}  // namespace rh::frame_bench

BENCHMARK(rh::frame_bench::BM_ScriptedMinuteOfFrames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
