// Frames of a busy screen against one opaque full-screen copy on the same canvas (750 x 1334
// pixels): a tab bar under a list of ten cells, each with two labels, a round avatar and a
// picture, and the status bar. Goals: a full redraw (backings kept) at most 8x the copy, one label
// changed at most 1x, an unchanged frame at most 0.05x, one frame of a moving view at most 3x. A
// cold redraw (every backing drawn again: text rasterised, corners masked) is printed beside them
// without a goal.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Canvas.h"
#include "platform/render/Renderer.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;

// A picture with detail (not one colour: no fast path for it).
ImagePtr photo(int w, int h, int seed) {
    Bitmap bm(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bm.setPixel(x, y, {uint8_t((x * 3 + seed * 40) & 255), uint8_t((y * 5 + seed * 17) & 255),
                               uint8_t(((x ^ y) + seed * 29) & 255), 255});
    return Image::fromBitmap(std::move(bm), 2);
}

struct BusyScreen {
    std::shared_ptr<Window> window;
    std::shared_ptr<TabBarController> tabs;
    std::vector<std::shared_ptr<Label>> titles;
    std::shared_ptr<View> moving;

    BusyScreen() {
        RunLoop::resetMainForTesting(true);
        window = std::make_shared<Window>(Rect(0, 0, 375, 667));
        window->setBackgroundColor(Color::white());
        tabs = std::make_shared<TabBarController>();
        std::vector<std::shared_ptr<ViewController>> controllers;
        const char* names[] = {"Home", "Discover", "Inbox", "Me"};
        for (int i = 0; i < 4; ++i) {
            auto vc = std::make_shared<ViewController>();
            vc->tabBarItem().title = names[i];
            vc->tabBarItem().image = photo(50, 50, i);
            if (i == 2) vc->tabBarItem().badgeValue = "3";
            controllers.push_back(vc);
        }
        tabs->setViewControllers(controllers);
        window->setRootViewController(tabs);
        window->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
        View& screen = *controllers[0]->view();
        screen.setBackgroundColor(Color::white());
        for (int row = 0; row < 10; ++row) {
            auto cell = View::make(Rect(0, 20 + row * 59.0, 375, 59));
            cell->setBackgroundColor(Color::white());
            auto avatar = std::make_shared<ImageView>(Rect(12, 7.5, 44, 44));
            avatar->setImage(photo(88, 88, row));
            avatar->setContentMode(ContentMode::ScaleAspectFill);
            avatar->layer().setCornerRadius(22);
            avatar->setClipsToBounds(true);
            cell->addSubview(avatar);
            auto title = std::make_shared<Label>(Rect(68, 8, 220, 22));
            title->setFont(Font::appFont(FontWeight::DemiBold, 16));
            title->setText("Klippet number " + std::to_string(row + 1));
            cell->addSubview(title);
            titles.push_back(title);
            auto detail = std::make_shared<Label>(Rect(68, 30, 220, 20));
            detail->setFont(Font::appFont(FontWeight::Regular, 13));
            detail->setTextColor(Color::white(0.5));
            detail->setText("a song, a place and a long caption that will not fit");
            cell->addSubview(detail);
            auto picture = std::make_shared<ImageView>(Rect(303, 4.5, 60, 50));
            picture->setImage(photo(120, 100, row + 5));
            picture->setContentMode(ContentMode::ScaleAspectFill);
            picture->setClipsToBounds(true);
            cell->addSubview(picture);
            auto separator = View::make(Rect(68, 58.5, 307, 0.5));
            separator->setBackgroundColor(Color::white(0.8));
            cell->addSubview(separator);
            screen.addSubview(cell);
        }
        moving = View::make(Rect(100, 300, 80, 80));
        moving->setBackgroundColor(Color::rgb255(255, 45, 85));
        moving->layer().setCornerRadius(12);
        screen.addSubview(moving);
        window->layoutIfNeeded();
    }
};

void BM_RenderFullRedraw(benchmark::State& state) {
    BusyScreen screen;
    Renderer renderer(2);
    renderer.drawFrame(*screen.window);
    for (auto _ : state) {
        renderer.invalidate();
        renderer.drawFrame(*screen.window);
        benchmark::DoNotOptimize(renderer.frameBitmap().data());
    }
}

void BM_RenderColdRedraw(benchmark::State& state) {
    BusyScreen screen;
    for (auto _ : state) {
        Renderer renderer(2);
        // Every backing is drawn again: forget the ones kept with the layers.
        std::vector<View*> stack{screen.window.get()};
        while (!stack.empty()) {
            View* v = stack.back();
            stack.pop_back();
            v->layer().setRenderCache(nullptr);
            for (const auto& s : v->subviews()) stack.push_back(s.get());
        }
        renderer.drawFrame(*screen.window);
        benchmark::DoNotOptimize(renderer.frameBitmap().data());
    }
}

void BM_RenderOneLabelChanged(benchmark::State& state) {
    BusyScreen screen;
    Renderer renderer(2);
    renderer.drawFrame(*screen.window);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        screen.titles[4]->setText(flip ? "Klippet changed" : "Klippet number 5");
        renderer.drawFrame(*screen.window);
        benchmark::DoNotOptimize(renderer.frameBitmap().data());
    }
}

void BM_RenderUnchanged(benchmark::State& state) {
    BusyScreen screen;
    Renderer renderer(2);
    renderer.drawFrame(*screen.window);
    for (auto _ : state) {
        renderer.drawFrame(*screen.window);
        benchmark::DoNotOptimize(renderer.frameBitmap().data());
    }
}

void BM_RenderMovingView(benchmark::State& state) {
    BusyScreen screen;
    Renderer renderer(2);
    renderer.drawFrame(*screen.window);
    double x = 100;
    for (auto _ : state) {
        x = x >= 200 ? 100 : x + 1;
        screen.moving->setCenter({x + 40, 340});
        renderer.drawFrame(*screen.window);
        benchmark::DoNotOptimize(renderer.frameBitmap().data());
    }
}

// The baseline: one opaque full-screen picture copied onto the same canvas.
void BM_FullScreenCopyBaseline(benchmark::State& state) {
    Canvas canvas(Size{375, 667}, 2);
    ImagePtr full = photo(750, 1334, 1);
    full->isOpaque();
    for (auto _ : state) {
        canvas.drawImage(*full, Rect(0, 0, 375, 667));
        benchmark::DoNotOptimize(canvas.bitmap().data());
    }
}

// Every frame kind and the copy take turns, one run each, five times, and each ratio is the
// median of the turns' ratios: this machine's speed swings between stretches of seconds, and with
// all of one side's repetitions before the other's the full redraw read 6.4x-8.1x for one binary.
// The full redraw, whose goal is nearest, runs right before the copy in every turn.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
                                                    {
                                                        {"BM_RenderFullRedraw", BM_RenderFullRedraw},
                                                        {"BM_FullScreenCopyBaseline", BM_FullScreenCopyBaseline},
                                                        {"BM_RenderOneLabelChanged", BM_RenderOneLabelChanged},
                                                        {"BM_RenderUnchanged", BM_RenderUnchanged},
                                                        {"BM_RenderMovingView", BM_RenderMovingView},
                                                        {"BM_RenderColdRedraw", BM_RenderColdRedraw},
                                                    },
                                                    [](benchmark::internal::Benchmark* b) {
                                                        b->Arg(0)->Unit(benchmark::kMicrosecond);
                                                    }),
                                                true);
RH_BENCH_COMPARE(BM_RenderFullRedraw, BM_FullScreenCopyBaseline);
RH_BENCH_COMPARE(BM_RenderColdRedraw, BM_FullScreenCopyBaseline);
RH_BENCH_COMPARE(BM_RenderOneLabelChanged, BM_FullScreenCopyBaseline);
RH_BENCH_COMPARE(BM_RenderUnchanged, BM_FullScreenCopyBaseline);
RH_BENCH_COMPARE(BM_RenderMovingView, BM_FullScreenCopyBaseline);
RH_BENCH_GOAL("render: full redraw", BM_RenderFullRedraw, BM_FullScreenCopyBaseline, "/0", 8);
RH_BENCH_GOAL("render: one label changed", BM_RenderOneLabelChanged, BM_FullScreenCopyBaseline, "/0", 1);
RH_BENCH_GOAL("render: unchanged frame", BM_RenderUnchanged, BM_FullScreenCopyBaseline, "/0", 0.05);
RH_BENCH_GOAL("render: moving view", BM_RenderMovingView, BM_FullScreenCopyBaseline, "/0", 3);

}  // namespace
