// The list screens' event path: a list holding rows is refreshed with 500 new rows (a delete per
// held row, then 500 inserts, one batch) and then brings a 100-row page (100 inserts, one batch),
// applied through each of the four screens in a window: the newer table (/0), the newer grid (/1),
// the older table (/2) and the older grid (/3). Baseline: the same table or collection view with a
// plain data source over a vector, fed the same index lists directly through the kit's batch calls.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "lists/screens/NQFetchedResultsCollectionViewController.h"
#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "lists/screens/RHFetchResultsTableViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/Window.h"

namespace {

constexpr size_t kRefreshRows = 500;
constexpr size_t kPageRows = 100;

// The rows come from two prebuilt sets of a refresh and a page each, used in turn, and a list holds
// the rows it shows as the first rows of its set (no copy), so that the measure is the event path,
// not the making or copying of rows.
struct BenchRowWindow {
    const rh::NQObjectArray* set = nullptr;
    size_t count = 0;
    int64_t nextSet = 0;

    static const rh::NQObjectArray& rowSet(size_t s) {
        static const std::vector<rh::NQObjectArray>* sets = [] {
            auto* out = new std::vector<rh::NQObjectArray>(2);
            for (size_t k = 0; k < 2; ++k)
                for (size_t i = 0; i < kRefreshRows + kPageRows; ++i)
                    (*out)[k].emplace_back(rh::Value{{"id", int64_t(k * (kRefreshRows + kPageRows) + i)}});
            return out;
        }();
        return (*sets)[s];
    }
    // A refresh: the next set's first rows.
    void refresh() {
        set = &rowSet(size_t(nextSet++) % 2);
        count = kRefreshRows;
    }
    // A page: the set's next rows.
    void page() { count += kPageRows; }
    rh::NQObject row(size_t i) const { return i < count ? (*set)[i] : rh::NQObject(); }
};

// A newer list whose refresh and load-more send their batches at once, as the array list does: a
// refresh as a run of deletes and a run of inserts, a page as a run of inserts.
class BenchNewerList final : public rh::NQBaseFetchedResultsController {
public:
    BenchRowWindow rows;
    size_t numberOfObjectsInSection(size_t) const override { return rows.count; }
    bool hasContent() const override { return rows.count > 0; }
    rh::NQObject objectAtIndexPath(rh::IndexPath p) const override { return rows.row(p.row); }
    void refreshWithCompletion(rh::Completion<> completion) override {
        auto& proxy = realDeleagte();
        proxy.willChangeContent();
        const size_t old = rows.count;
        const rh::NQObject* before = rows.set ? rows.set->data() : nullptr;
        rows.refresh();
        proxy.didChangeObjects({rh::NQFetchedResultsChangeType::Delete, 0, 0, old, before});
        proxy.didChangeObjects({rh::NQFetchedResultsChangeType::Insert, 0, 0, rows.count, rows.set->data()});
        proxy.didChangeContent();
        if (completion) completion();
    }
    void loadMoreWithCompletion(rh::Completion<> completion) override {
        auto& proxy = realDeleagte();
        proxy.willChangeContent();
        const size_t old = rows.count;
        rows.page();
        proxy.didChangeObjects({rh::NQFetchedResultsChangeType::Insert, 0, old, rows.count - old, rows.set->data() + old});
        proxy.didChangeContent();
        if (completion) completion();
    }
};

// The same for the older family, as the older in-memory list sends them.
class BenchOlderList final : public rh::RHFetchResultsController {
public:
    BenchRowWindow rows;
    std::optional<rh::FetchRequest> coredataFetchRequest() override { return std::nullopt; }
    rh::FetchedResultsController* fetchedResultsController() override { return nullptr; }
    rh::NQObjectArray fetchedObjects() override {
        return rows.set ? rh::NQObjectArray(rows.set->begin(), rows.set->begin() + long(rows.count)) : rh::NQObjectArray();
    }
    size_t numberOfFetchedObjects() override { return rows.count; }
    size_t fetchedObjectsCount() override { return rows.count; }
    rh::NQObject objectAtIndexPath(rh::IndexPath p) override { return rows.row(p.row); }
    void refreshWithCompletion(rh::Completion<> completion) override {
        auto d = delegate();
        d->controllerWillChangeContent(*this);
        const size_t old = rows.count;
        const rh::NQObject* before = rows.set ? rows.set->data() : nullptr;
        rows.refresh();
        if (old > 0) d->controllerDidChangeObjects(*this, {rh::NQFetchedResultsChangeType::Delete, 0, 0, old, before});
        d->controllerDidChangeObjects(*this, {rh::NQFetchedResultsChangeType::Insert, 0, 0, rows.count, rows.set->data()});
        d->controllerDidChangeContent(*this);
        if (completion) completion();
    }
    void loadMoreWithCompletion(rh::Completion<> completion) override {
        auto d = delegate();
        d->controllerWillChangeContent(*this);
        const size_t old = rows.count;
        rows.page();
        d->controllerDidChangeObjects(*this,
                                      {rh::NQFetchedResultsChangeType::Insert, 0, old, rows.count - old, rows.set->data() + old});
        d->controllerDidChangeContent(*this);
        if (completion) completion();
    }
};

class BenchNewerTable final : public rh::NQFetchedResultsTableViewController {
public:
    bool initWithPullToRefresh() override { return false; }
    std::optional<std::string> cellIdentifierForIndexPath(rh::IndexPath) override { return std::string("row"); }
};
class BenchNewerGrid final : public rh::NQFetchedResultsCollectionViewController {
public:
    bool initWithPullToRefresh() override { return false; }
    std::optional<std::string> cellIdentifierForIndexPath(rh::IndexPath) override { return std::string("row"); }
};
class BenchOlderTable final : public rh::RHFetchResultsTableViewController {
public:
    std::optional<std::string> cellIdentifier() override { return std::string("row"); }
};

struct BenchWindow {
    std::shared_ptr<rh::Window> window;
    BenchWindow() {
        rh::RunLoop::resetMainForTesting(true);
        rh::UIConsistency::setStrict(true);
        window = std::make_shared<rh::Window>(rh::Screen::mainBounds());
        window->makeKeyAndVisible();
    }
    void show(const std::shared_ptr<rh::ViewController>& screen) {
        window->setRootViewController(screen);
        rh::RunLoop::main().runUntilIdle();
    }
    // Lets the batches' animations end (the same on both sides).
    static void settle() { rh::RunLoop::main().advance(0.5); }
};

void BM_ListScreenRefreshThenPage(benchmark::State& state) {
    BenchWindow w;
    std::shared_ptr<rh::ListView> view;
    std::shared_ptr<rh::ViewController> screen;
    auto newer = std::make_shared<BenchNewerList>();
    auto older = std::make_shared<BenchOlderList>();
    switch (state.range(0)) {
        case 0: {
            auto s = std::make_shared<BenchNewerTable>();
            s->setShouldSkipRefreshOnFirstLoad(true);
            s->setFetchedResultsController(newer);
            s->tableView()->registerClass<rh::TableViewCell>("row");
            screen = s;
            break;
        }
        case 1: {
            auto s = std::make_shared<BenchNewerGrid>();
            s->setShouldSkipRefreshOnFirstLoad(true);
            s->setFetchedResultsController(newer);
            s->collectionView()->registerClass<rh::CollectionViewCell>("row");
            screen = s;
            break;
        }
        case 2: {
            auto s = std::make_shared<BenchOlderTable>();
            s->setFetchedResultsController(older);
            s->tableView()->registerClass<rh::TableViewCell>("row");
            screen = s;
            break;
        }
        default: {
            auto s = std::make_shared<rh::RHFetchResultsCollectionViewController>();
            s->notPreload = true;
            s->setFetchedResultsController(older);
            s->collectionView()->registerClass<rh::CollectionViewCell>("Cell");
            screen = s;
            break;
        }
    }
    w.show(screen);
    view = std::dynamic_pointer_cast<rh::ListView>(screen->view());
    const bool newerList = state.range(0) < 2;
    for (auto _ : state) {
        if (newerList) {
            newer->refreshWithCompletion({});
            newer->loadMoreWithCompletion({});
        } else {
            older->refreshWithCompletion({});
            older->loadMoreWithCompletion({});
        }
        BenchWindow::settle();
        if (view->numberOfRowsInSection(0) != kRefreshRows + kPageRows) {
            state.SkipWithError("the screen lost rows");
            return;
        }
    }
}

class BenchPlainSource final : public rh::TableViewDataSource, public rh::CollectionViewDataSource {
public:
    std::vector<int64_t> ids;
    size_t tableViewNumberOfRowsInSection(rh::TableView&, size_t) override { return ids.size(); }
    std::shared_ptr<rh::TableViewCell> tableViewCellForRowAtIndexPath(rh::TableView& t, rh::IndexPath p) override {
        return t.dequeueReusableCellWithIdentifier("row", p);
    }
    size_t collectionViewNumberOfItemsInSection(rh::CollectionView&, size_t) override { return ids.size(); }
    std::shared_ptr<rh::CollectionViewCell> collectionViewCellForItemAtIndexPath(rh::CollectionView& c,
                                                                                 rh::IndexPath p) override {
        return c.dequeueReusableCellWithReuseIdentifier("row", p);
    }
};

void BM_KitBatchCalls(benchmark::State& state) {
    BenchWindow w;
    const bool grid = state.range(0) % 2 == 1;
    auto source = std::make_shared<BenchPlainSource>();
    std::shared_ptr<rh::ListView> view;
    if (grid) {
        auto c = std::make_shared<rh::CollectionView>(rh::Screen::mainBounds());
        c->registerClass<rh::CollectionViewCell>("row");
        c->setDataSource(source);
        view = c;
    } else {
        auto t = std::make_shared<rh::TableView>(rh::Screen::mainBounds());
        t->registerClass<rh::TableViewCell>("row");
        t->setDataSource(source);
        view = t;
    }
    w.window->addSubview(view);
    view->reloadData();
    int64_t nextId = 0;
    std::vector<rh::IndexPath> deletes, inserts, pageInserts;
    for (auto _ : state) {
        const size_t old = source->ids.size();
        deletes.clear();
        inserts.clear();
        pageInserts.clear();
        for (size_t i = 0; i < old; ++i) deletes.push_back({0, i});
        for (size_t i = 0; i < kRefreshRows; ++i) inserts.push_back({0, i});
        for (size_t i = 0; i < kPageRows; ++i) pageInserts.push_back({0, kRefreshRows + i});
        source->ids.clear();
        for (size_t i = 0; i < kRefreshRows; ++i) source->ids.push_back(nextId++);
        const auto refresh = [&] {
            view->deleteRowsAtIndexPaths(deletes, rh::RowAnimation::Fade);
            view->insertRowsAtIndexPaths(inserts, rh::RowAnimation::Fade);
        };
        const auto page = [&] { view->insertRowsAtIndexPaths(pageInserts, rh::RowAnimation::Fade); };
        if (grid) {
            view->performBatchUpdates(refresh);
        } else {
            view->beginUpdates();
            refresh();
            view->endUpdates();
        }
        for (size_t i = 0; i < kPageRows; ++i) source->ids.push_back(nextId++);
        if (grid) {
            view->performBatchUpdates(page);
        } else {
            view->beginUpdates();
            page();
            view->endUpdates();
        }
        BenchWindow::settle();
        if (view->numberOfRowsInSection(0) != kRefreshRows + kPageRows) {
            state.SkipWithError("the view lost rows");
            return;
        }
    }
}

// A pass is tens of microseconds, and this machine's speed for the same process swings by up to
// 1.8x over seconds when others run: with every repetition of one side run before the other's, or
// both mixed at random, a side's median can fall in a fast stretch and the other's in a slow one
// (the ratio read 0.7-2.4x with the same binary). So each screen and its baseline take turns, one
// short run each, fifteen times, registered in that order, and the ratio is the median of the
// turns' ratios (a registration of one run reports that run, so the script's repetition count
// changes nothing).
constexpr int kTurns = 15;
constexpr double kTurnSeconds = 0.1;
[[maybe_unused]] const bool kTurnsRegistered = [] {
    for (int turn = 0; turn < kTurns; ++turn)
        for (int screen = 0; screen < 4; ++screen) {
            benchmark::RegisterBenchmark("BM_ListScreenRefreshThenPage", BM_ListScreenRefreshThenPage)
                ->Arg(screen)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(kTurnSeconds)
                ->Repetitions(1);
            benchmark::RegisterBenchmark("BM_KitBatchCalls", BM_KitBatchCalls)
                ->Arg(screen)
                ->Unit(benchmark::kMicrosecond)
                ->MinTime(kTurnSeconds)
                ->Repetitions(1);
        }
    return true;
}();
RH_BENCH_COMPARE(BM_ListScreenRefreshThenPage, BM_KitBatchCalls);
RH_BENCH_COMPARE_IN_TURNS();
RH_BENCH_GOAL("list screens: newer table, 500-row refresh and a 100-row page (listscreens_bench /0)",
              BM_ListScreenRefreshThenPage, BM_KitBatchCalls, "/0", 1.5);
RH_BENCH_GOAL("list screens: newer grid, the same (listscreens_bench /1)", BM_ListScreenRefreshThenPage,
              BM_KitBatchCalls, "/1", 1.5);
RH_BENCH_GOAL("list screens: older table, the same (listscreens_bench /2)", BM_ListScreenRefreshThenPage,
              BM_KitBatchCalls, "/2", 1.5);
RH_BENCH_GOAL("list screens: older grid, the same (listscreens_bench /3)", BM_ListScreenRefreshThenPage,
              BM_KitBatchCalls, "/3", 1.5);

}  // namespace
