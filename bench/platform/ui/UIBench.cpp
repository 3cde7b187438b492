// The view tree's hot paths against a plain struct tree doing the same work: a layout pass over
// 2,000 views, 1,000 hit tests, and 500 animations stepped 60 frames (presentation values read
// every frame). Goal: at most 3x the plain tree.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/View.h"
#include "support/BenchMain.h"

namespace {

constexpr int kGroups = 40;
constexpr int kPerGroup = 49;  // 40 + 40 x 49 + 1 = 2,001 views

// Lays its subviews out in rows of 7 cells.
class GridView : public rh::View {
public:
    using rh::View::View;
    void layoutSubviews() override {
        const auto& subs = subviews();
        double w = bounds().width() / 7, h = 20;
        for (size_t i = 0; i < subs.size(); ++i)
            subs[i]->setFrame(rh::Rect(w * double(i % 7), h * double(i / 7), w, h));
    }
};

struct UIBenchTree {
    std::shared_ptr<GridView> root;
    std::vector<std::shared_ptr<GridView>> groups;
    UIBenchTree() {
        rh::RunLoop::resetMainForTesting(true);
        root = std::make_shared<GridView>(rh::Rect(0, 0, 375, 8000));
        for (int g = 0; g < kGroups; ++g) {
            auto group = std::make_shared<GridView>();
            for (int i = 0; i < kPerGroup; ++i) group->addSubview(std::make_shared<rh::View>());
            root->addSubview(group);
            groups.push_back(group);
        }
        // Groups stacked vertically, 200 pt each (the root's grid puts 7 on a row; rows overlap in x).
        root->layoutIfNeeded();
        rh::RunLoop::main().runUntilIdle();
    }
};

// The baseline: the same tree as plain structs.
struct PlainNode {
    rh::Rect frame;
    bool hidden = false;
    double alpha = 1;
    bool interactive = true;
    std::vector<std::unique_ptr<PlainNode>> children;
    void layout() {
        double w = frame.width() / 7, h = 20;
        for (size_t i = 0; i < children.size(); ++i) {
            children[i]->frame = rh::Rect(w * double(i % 7), h * double(i / 7), w, h);
            children[i]->layout();
        }
    }
    const PlainNode* hitTest(rh::Point p) const {
        if (hidden || alpha < 0.01 || !interactive) return nullptr;
        if (!rh::Rect(0, 0, frame.width(), frame.height()).contains(p)) return nullptr;
        for (size_t i = children.size(); i-- > 0;) {
            const PlainNode& c = *children[i];
            if (const PlainNode* hit = c.hitTest({p.x - c.frame.x(), p.y - c.frame.y()})) return hit;
        }
        return this;
    }
};

std::unique_ptr<PlainNode> makePlainTree() {
    auto root = std::make_unique<PlainNode>();
    root->frame = rh::Rect(0, 0, 375, 8000);
    for (int g = 0; g < kGroups; ++g) {
        auto group = std::make_unique<PlainNode>();
        for (int i = 0; i < kPerGroup; ++i) group->children.push_back(std::make_unique<PlainNode>());
        root->children.push_back(std::move(group));
    }
    root->layout();
    return root;
}

std::vector<rh::Point> hitPoints() {
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> x(0, 375), y(0, 200);
    std::vector<rh::Point> pts(1000);
    for (auto& p : pts) p = {x(rng), y(rng)};
    return pts;
}

void BM_ViewLayoutPass(benchmark::State& state) {
    UIBenchTree tree;
    for (auto _ : state) {
        tree.root->setNeedsLayout();
        for (auto& g : tree.groups) g->setNeedsLayout();
        tree.root->layoutIfNeeded();
        rh::RunLoop::main().runUntilIdle();
    }
}

void BM_PlainTreeLayoutBaseline(benchmark::State& state) {
    auto root = makePlainTree();
    for (auto _ : state) {
        root->layout();
        benchmark::DoNotOptimize(root->children.front()->frame);
    }
}

void BM_ViewHitTests(benchmark::State& state) {
    UIBenchTree tree;
    auto pts = hitPoints();
    for (auto _ : state)
        for (auto& p : pts) benchmark::DoNotOptimize(tree.root->hitTest(p, nullptr));
}

void BM_PlainTreeHitTestBaseline(benchmark::State& state) {
    auto root = makePlainTree();
    auto pts = hitPoints();
    for (auto _ : state)
        for (auto& p : pts) benchmark::DoNotOptimize(root->hitTest(p));
}

// Both sides sum a frame's values apart and add that to the running sum once a frame: the running
// sum lives across advance(), a call that may throw in a function with objects to destroy, and
// GCC keeps such a double in memory, where each addition would wait on the one before it through
// a store and a load (a cost of the harness, not of the read).
void BM_ViewAnimations(benchmark::State& state) {
    UIBenchTree tree;
    std::vector<rh::View*> views;
    for (auto& g : tree.groups)
        for (auto& v : g->subviews())
            if (views.size() < 500) views.push_back(v.get());
    for (auto _ : state) {
        rh::View::animateWithDuration(1.0, [&] {
            for (auto* v : views) v->setAlpha(v->alpha() > 0.5 ? 0.0 : 1.0);
        });
        double sum = 0;
        for (int frame = 0; frame < 60; ++frame) {
            rh::RunLoop::main().advance(1.0 / 60);
            double frameSum = 0;
            for (auto* v : views) frameSum += v->layer().presentation().opacity;
            sum += frameSum;
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_PlainAnimationBaseline(benchmark::State& state) {
    struct Fade {
        double from, to, begin, duration, model;
    };
    std::vector<Fade> fades(500, Fade{1, 1, 0, 1, 1});
    double now = 0;
    auto ease = [](double p) { return p * p * (3 - 2 * p); };
    for (auto _ : state) {
        for (auto& f : fades) f = {f.model, f.model > 0.5 ? 0.0 : 1.0, now, 1.0, f.model > 0.5 ? 0.0 : 1.0};
        double sum = 0;
        for (int frame = 0; frame < 60; ++frame) {
            now += 1.0 / 60;
            double frameSum = 0;
            for (auto& f : fades) {
                double p = std::clamp((now - f.begin) / f.duration, 0.0, 1.0);
                frameSum += f.from + (f.to - f.from) * ease(p);
            }
            sum += frameSum;
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

BENCHMARK(BM_ViewLayoutPass);
BENCHMARK(BM_PlainTreeLayoutBaseline);
RH_BENCH_COMPARE(BM_ViewLayoutPass, BM_PlainTreeLayoutBaseline);
BENCHMARK(BM_ViewHitTests);
BENCHMARK(BM_PlainTreeHitTestBaseline);
RH_BENCH_COMPARE(BM_ViewHitTests, BM_PlainTreeHitTestBaseline);
// The animations and their baseline take turns, one run each, five times, each ratio the median of
// the turns' ratios (as the batch's pair in ListBench.cpp).
[[maybe_unused]] const bool kAnimationTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_ViewAnimations", BM_ViewAnimations},
        {"BM_PlainAnimationBaseline", BM_PlainAnimationBaseline},
    },
    nullptr), true);
RH_BENCH_COMPARE(BM_ViewAnimations, BM_PlainAnimationBaseline);
RH_BENCH_GOAL("500 view animations of alpha over 60 frames (ui_bench)", BM_ViewAnimations, BM_PlainAnimationBaseline, "", 3);
