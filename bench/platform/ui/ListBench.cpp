// A 1,000-row table of mixed heights against a std::vector of heights doing the same arithmetic:
// - a batch of 100 mixed updates (40 deletes, 40 inserts, 20 reloads): validated, applied, visible
//   cells refreshed; the baseline edits its vector and rebuilds the prefix sums;
// - a fling across the table, 600 frames: the visible cells follow the offset; the baseline binary
//   searches the prefix sums per frame.
// Goals: at most 3x (batch) and 5x (fling), and no allocation per frame once warm (the fling
// reports its allocations per frame as the counter "allocs_per_frame").
//
// Each benchmark function starts on a 64-byte boundary (RH_LIST_BENCH_ALIGNED). Unaligned, the
// vector's fling took 16-19 us in some builds and 29-33 us in others with its code unchanged:
// its loops crossed a 32-byte boundary or not depending on where the function landed, which
// depends on everything linked before it. Aligned, its loops sit at the same place in every
// build, and the ratio no longer follows unrelated changes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"
#include "support/BenchMain.h"

namespace {

std::atomic<long> gListBenchAllocations{0};

}  // namespace

// Counts every allocation of the benchmark program (cheap: one relaxed increment).
[[gnu::noinline]] void* operator new(std::size_t size) {
    gListBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
// Out of line, so the compiler does not pair the free with an inlined new.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

#define RH_LIST_BENCH_ALIGNED [[gnu::aligned(64)]]

constexpr size_t kListRows = 1000;
constexpr int kFlingFrames = 600;

double listRowHeight(int id) { return 20.0 + double(id % 5) * 10; }

class BenchSource : public rh::TableViewDataSource, public rh::TableViewDelegate {
public:
    std::vector<int> ids;
    const std::string identifier = "row";
    size_t tableViewNumberOfRowsInSection(rh::TableView&, size_t) override { return ids.size(); }
    std::shared_ptr<rh::TableViewCell> tableViewCellForRowAtIndexPath(rh::TableView& t, rh::IndexPath p) override {
        auto cell = t.dequeueReusableCellWithIdentifier(identifier, p);
        cell->setTag(ids[p.row]);
        return cell;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(rh::TableView&, rh::IndexPath p) override {
        return listRowHeight(ids[p.row]);
    }
};

struct BenchTable {
    std::shared_ptr<BenchSource> source = std::make_shared<BenchSource>();
    std::shared_ptr<rh::TableView> table;
    int nextId = 0;
    BenchTable() {
        rh::RunLoop::resetMainForTesting(true);
        table = std::make_shared<rh::TableView>(rh::Rect(0, 0, 375, 667));
        table->registerClass<rh::TableViewCell>("row");
        for (size_t i = 0; i < kListRows; ++i) source->ids.push_back(nextId++);
        table->setDataSource(source);
        table->setDelegate(source);
        table->reloadData();
    }
};

// The 100 edits, as old positions to delete and reload and new positions to insert.
struct ListEdits {
    std::vector<rh::IndexPath> deletes, inserts, reloads;
    ListEdits() {
        for (size_t i = 0; i < 40; ++i) deletes.push_back({0, i * 25});
        for (size_t i = 0; i < 20; ++i) reloads.push_back({0, i * 50 + 7});
        for (size_t i = 0; i < 40; ++i) inserts.push_back({0, i * 25 + 3});
    }
};

// Applies the edits to a vector: deletes (descending), reloads in place, then inserts (ascending).
template <class T, class Fresh>
void applyListEdits(std::vector<T>& v, const ListEdits& e, Fresh fresh) {
    for (auto& r : e.reloads) v[r.row] = fresh();
    for (size_t i = e.deletes.size(); i-- > 0;) v.erase(v.begin() + long(e.deletes[i].row));
    for (auto& p : e.inserts) v.insert(v.begin() + long(p.row), fresh());
}

RH_LIST_BENCH_ALIGNED void BM_TableBatchUpdate(benchmark::State& state) {
    BenchTable t;
    ListEdits edits;
    t.table->setContentOffset({0, 4000});
    for (auto _ : state) {
        applyListEdits(t.source->ids, edits, [&] { return t.nextId++; });
        t.table->beginUpdates();
        t.table->deleteRowsAtIndexPaths(edits.deletes, rh::RowAnimation::None);
        t.table->insertRowsAtIndexPaths(edits.inserts, rh::RowAnimation::None);
        t.table->reloadRowsAtIndexPaths(edits.reloads, rh::RowAnimation::None);
        t.table->endUpdates();
        benchmark::DoNotOptimize(t.table->visibleCells().size());
    }
}

struct PlainList {
    std::vector<double> heights, tops;
    void rebuild() {
        tops.resize(heights.size() + 1);
        double acc = 0;
        for (size_t i = 0; i < heights.size(); ++i) {
            tops[i] = acc;
            acc += heights[i];
        }
        tops.back() = acc;
    }
    // First and one-past-last rows meeting [y, y + h).
    std::pair<size_t, size_t> visible(double y, double h) const {
        size_t first = size_t(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin());
        first = first ? first - 1 : 0;
        size_t last = size_t(std::lower_bound(tops.begin(), tops.end(), y + h) - tops.begin());
        return {first, std::min(last, heights.size())};
    }
};

RH_LIST_BENCH_ALIGNED void BM_VectorBatchBaseline(benchmark::State& state) {
    PlainList list;
    int next = 0;
    for (size_t i = 0; i < kListRows; ++i) list.heights.push_back(listRowHeight(next++));
    list.rebuild();
    ListEdits edits;
    for (auto _ : state) {
        applyListEdits(list.heights, edits, [&] { return listRowHeight(next++); });
        list.rebuild();
        benchmark::DoNotOptimize(list.visible(4000, 667));
    }
}

// The offsets of a fling: fast at first, slowing down across the content.
std::vector<double> flingOffsets(double maxY) {
    std::vector<double> out;
    for (int f = 0; f < kFlingFrames; ++f) {
        double t = double(f + 1) / kFlingFrames;
        out.push_back(maxY * (1 - (1 - t) * (1 - t) * (1 - t)));
    }
    return out;
}

// The timed steps of a fling, apart so that an instruction count can be taken of them alone
// (callgrind --toggle-collect='*flingSteps*'), without the warm-up and the reset.
[[gnu::noinline]] void flingSteps(rh::TableView& table, const std::vector<double>& offsets) {
    for (double y : offsets) table.setContentOffset({0, y});
}

RH_LIST_BENCH_ALIGNED void BM_TableFling(benchmark::State& state) {
    BenchTable t;
    auto offsets = flingOffsets(t.table->maximumContentOffset().y);
    // Warm: every cell the fling needs exists and the queues have their room.
    for (double y : offsets) t.table->setContentOffset({0, y});
    t.table->setContentOffset({0, 0});
    long allocations = 0, frames = 0;
    for (auto _ : state) {
        long before = gListBenchAllocations.load(std::memory_order_relaxed);
        flingSteps(*t.table, offsets);
        allocations += gListBenchAllocations.load(std::memory_order_relaxed) - before;
        frames += kFlingFrames;
        state.PauseTiming();
        t.table->setContentOffset({0, 0});
        state.ResumeTiming();
    }
    state.counters["allocs_per_frame"] = frames ? double(allocations) / double(frames) : 0;
}

// The same fling with the table in a window and cells of the subtitle style (a content view, an
// image view and two labels): what a screen's list pays per cell, the window's callbacks and walks
// included. No goal of its own; printed against the same baseline.
RH_LIST_BENCH_ALIGNED void BM_TableFlingInWindow(benchmark::State& state) {
    rh::RunLoop::resetMainForTesting(true);
    auto window = std::make_shared<rh::Window>(rh::Rect(0, 0, 375, 667));
    window->makeKeyAndVisible();
    auto source = std::make_shared<BenchSource>();
    auto table = std::make_shared<rh::TableView>(rh::Rect(0, 0, 375, 667));
    table->registerCellFactory("row", [] {
        auto cell = std::make_shared<rh::TableViewCell>(rh::TableViewCell::Style::Subtitle, "row");
        cell->textLabel().setText("name");
        cell->detailTextLabel().setText("detail");
        cell->imageView().setFrame(rh::Rect(0, 0, 20, 20));
        return cell;
    });
    for (size_t i = 0; i < kListRows; ++i) source->ids.push_back(int(i));
    table->setDataSource(source);
    table->setDelegate(source);
    window->addSubview(table);
    table->reloadData();
    auto offsets = flingOffsets(table->maximumContentOffset().y);
    for (double y : offsets) table->setContentOffset({0, y});
    table->setContentOffset({0, 0});
    for (auto _ : state) {
        flingSteps(*table, offsets);
        state.PauseTiming();
        table->setContentOffset({0, 0});
        rh::RunLoop::main().runUntilIdle();
        state.ResumeTiming();
    }
    table->removeFromSuperview();
    rh::RunLoop::main().runUntilIdle();
}

RH_LIST_BENCH_ALIGNED void BM_VectorFlingBaseline(benchmark::State& state) {
    PlainList list;
    for (size_t i = 0; i < kListRows; ++i) list.heights.push_back(listRowHeight(int(i)));
    list.rebuild();
    auto offsets = flingOffsets(list.tops.back() - 667);
    std::vector<size_t> shown;
    shown.reserve(64);
    for (auto _ : state) {
        for (double y : offsets) {
            auto [first, last] = list.visible(y, 667);
            shown.clear();
            for (size_t r = first; r < last; ++r) shown.push_back(r);
            benchmark::DoNotOptimize(shown.data());
        }
    }
}

}  // namespace

// The batch and its baseline take turns, one run each, five times (each run the length of one of the
// script's repetitions), and the ratio is the median of the turns' ratios: with all of one side's
// repetitions before the other's, the ratio read whichever stretch of the machine's speed each fell in.
[[maybe_unused]] const bool kBatchTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_TableBatchUpdate", BM_TableBatchUpdate},
        {"BM_VectorBatchBaseline", BM_VectorBatchBaseline},
    },
    nullptr), true);
RH_BENCH_COMPARE(BM_TableBatchUpdate, BM_VectorBatchBaseline);
RH_BENCH_GOAL("table batch of 100 updates in 1,000 rows (ui_bench)", BM_TableBatchUpdate, BM_VectorBatchBaseline, "", 3);
// The fling, its baseline and the fling in a window take turns, one short run each, fifteen times,
// and each ratio is the median of the turns' ratios. The vector's 600 frames take 11-20 us and this machine's speed for
// one process moves by that much between stretches of a second or two (the vector alone read
// 12.2-16.7 us over twelve repetitions of one run): with all of one side's repetitions before the
// other's, the ratio read whichever stretches each side fell in (5.3x-9.7x for one binary). A
// registration of one run reports that run, so the script's repetition count changes nothing here.
constexpr int kFlingTurns = 15;
constexpr double kFlingTurnSeconds = 0.1;
[[maybe_unused]] const bool kFlingTurnsRegistered = [] {
    for (int turn = 0; turn < kFlingTurns; ++turn) {
        benchmark::RegisterBenchmark("BM_TableFling", BM_TableFling)->MinTime(kFlingTurnSeconds)->Repetitions(1);
        benchmark::RegisterBenchmark("BM_VectorFlingBaseline", BM_VectorFlingBaseline)
            ->MinTime(kFlingTurnSeconds)
            ->Repetitions(1);
        benchmark::RegisterBenchmark("BM_TableFlingInWindow", BM_TableFlingInWindow)
            ->MinTime(kFlingTurnSeconds)
            ->Repetitions(1);
    }
    return true;
}();
RH_BENCH_COMPARE(BM_TableFling, BM_VectorFlingBaseline);
RH_BENCH_COMPARE_IN_TURNS();
RH_BENCH_COMPARE(BM_TableFlingInWindow, BM_VectorFlingBaseline);
RH_BENCH_GOAL("table fling, 600 frames over 1,000 rows (ui_bench)", BM_TableFling, BM_VectorFlingBaseline, "", 5);
