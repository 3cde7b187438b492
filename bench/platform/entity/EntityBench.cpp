// Inserting N rows and fetching them back sorted, with a predicate: through the entity contexts
// (insert in the main-queue context, save through to the file, fetch in a fresh per-thread
// context) against raw SQLite with prepared statements in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/EntityStore.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/PropertySlots.h"

namespace {

const char* kModel = R"({"version": "1", "entities": [{"name": "Book", "attributes": [
    {"name": "bookID", "type": "int64"}, {"name": "title", "type": "string"},
    {"name": "pages", "type": "int32"}, {"name": "price", "type": "double"}]}]})";

struct TempFile {
    std::string dir;
    TempFile() {
        std::string t = (std::filesystem::temp_directory_path() / "reelhop-bench-XXXXXX").string();
        dir = mkdtemp(t.data());
    }
    ~TempFile() { std::filesystem::remove_all(dir); }
    std::string path() const { return dir + "/Bench.sqlite"; }
};

std::string titleOf(int i) { return "Title " + std::to_string((i * 7919) % 100003); }

// `batched`: the inserts run inside a ContextBatch (the owner check and the context's lock taken
// once for the run, as a writer of many rows holds them); otherwise each insert and value takes them.
void entityContexts(benchmark::State& state, bool batched) {
    const int n = int(state.range(0));
    rh::RunLoop::resetMainForTesting(true);
    auto model = rh::EntityModel::fromJson(kModel).value();
    for (auto _ : state) {
        state.PauseTiming();
        auto tmp = std::make_unique<TempFile>();
        auto store = rh::EntityStore::open(tmp->path(), model);
        auto main = store->mainQueueContext();
        const auto& ed = *model->entity("Book");
        uint32_t idP = *ed.propertyIndex("bookID"), titleP = *ed.propertyIndex("title"),
                 pagesP = *ed.propertyIndex("pages"), priceP = *ed.propertyIndex("price");
        state.ResumeTiming();
        {
            std::optional<rh::ContextBatch> batch;
            if (batched) batch.emplace(main);
            for (int i = 0; i < n; ++i) {
                auto b = main->insertNewObject("Book").value();
                (void)b->setValueAt(idP, int64_t(i));
                (void)b->setValueAt(titleP, titleOf(i));
                (void)b->setValueAt(pagesP, i % 1000);
                (void)b->setValueAt(priceP, i * 0.5);
            }
        }
        if (!main->saveToPersistentStoreAndWait().ok()) state.SkipWithError("save failed");
        auto reader = rh::ManagedObjectContext::newChildContext(main);
        auto rows = reader->executeFetchRequest(
            rh::FetchRequest("Book", rh::Predicate::greaterOrEqual("pages", 500), {{"title", false}}));
        if (!rows.ok() || rows->size() != size_t(n / 2)) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        rows = std::vector<std::shared_ptr<rh::ManagedObject>>();
        reader.reset();
        main.reset();
        store.reset();
        tmp.reset();
        state.ResumeTiming();
    }
}

void BM_EntityContexts(benchmark::State& state) { entityContexts(state, true); }
void BM_EntityContextsPerValue(benchmark::State& state) { entityContexts(state, false); }

struct RawBook {
    int64_t pk, bookID;
    std::string title;
    int pages;
    double price;
};

void BM_RawSqlite(benchmark::State& state) {
    const int n = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto tmp = std::make_unique<TempFile>();
        sqlite3* db = nullptr;
        sqlite3_open(tmp->path().c_str(), &db);
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; CREATE TABLE Book (Z_PK INTEGER PRIMARY "
                     "KEY, bookID INTEGER, title TEXT, pages INTEGER, price REAL)",
                     nullptr, nullptr, nullptr);
        state.ResumeTiming();
        sqlite3_stmt* ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO Book (Z_PK, bookID, title, pages, price) VALUES (?, ?, ?, ?, ?)", -1, &ins,
                           nullptr);
        sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        for (int i = 0; i < n; ++i) {
            std::string title = titleOf(i);
            sqlite3_bind_int64(ins, 1, i + 1);
            sqlite3_bind_int64(ins, 2, i);
            sqlite3_bind_text(ins, 3, title.c_str(), int(title.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int(ins, 4, i % 1000);
            sqlite3_bind_double(ins, 5, i * 0.5);
            sqlite3_step(ins);
            sqlite3_reset(ins);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(ins);
        sqlite3_stmt* sel = nullptr;
        sqlite3_prepare_v2(db,
                           "SELECT Z_PK, bookID, title, pages, price FROM Book WHERE pages >= ? ORDER BY title DESC, "
                           "Z_PK",
                           -1, &sel, nullptr);
        sqlite3_bind_int(sel, 1, 500);
        std::vector<RawBook> rows;
        while (sqlite3_step(sel) == SQLITE_ROW) {
            rows.push_back({sqlite3_column_int64(sel, 0), sqlite3_column_int64(sel, 1),
                            reinterpret_cast<const char*>(sqlite3_column_text(sel, 2)), sqlite3_column_int(sel, 3),
                            sqlite3_column_double(sel, 4)});
        }
        sqlite3_finalize(sel);
        if (rows.size() != size_t(n / 2)) state.SkipWithError("raw fetch failed");
        benchmark::DoNotOptimize(rows);
        state.PauseTiming();
        sqlite3_close(db);
        tmp.reset();
        state.ResumeTiming();
    }
}

// Reading four attributes of N fetched objects, as a list row does: by name (a name look-up per
// read) against by index through slots resolved once per layout (what the entity classes do).
struct ReadFixture {
    std::unique_ptr<TempFile> tmp = std::make_unique<TempFile>();
    std::shared_ptr<const rh::EntityModel> model = rh::EntityModel::fromJson(kModel).value();
    std::shared_ptr<rh::EntityStore> store;
    std::shared_ptr<rh::ManagedObjectContext> main;
    std::vector<std::shared_ptr<rh::ManagedObject>> rows;
    explicit ReadFixture(int n) {
        rh::RunLoop::resetMainForTesting(true);
        store = rh::EntityStore::open(tmp->path(), model);
        main = store->mainQueueContext();
        for (int i = 0; i < n; ++i) {
            auto b = main->insertNewObject("Book").value();
            (void)b->setValueForKey("bookID", int64_t(i));
            (void)b->setValueForKey("title", titleOf(i));
            (void)b->setValueForKey("pages", i % 1000);
            (void)b->setValueForKey("price", i * 0.5);
            rows.push_back(b);
        }
    }
};

void BM_EntityReadsBySlots(benchmark::State& state) {
    ReadFixture f(int(state.range(0)));
    static const rh::PropertySlots slots{"bookID", "title", "pages", "price"};
    for (auto _ : state) {
        size_t sum = 0;
        for (const auto& b : f.rows) {
            const auto& ed = b->entity();
            sum += size_t(b->int64At(slots.index(ed, 0)).value_or(0));
            sum += b->stringAt(slots.index(ed, 1)).value_or("").size();
            sum += size_t(b->int64At(slots.index(ed, 2)).value_or(0));
            sum += size_t(b->doubleAt(slots.index(ed, 3)).value_or(0));
        }
        benchmark::DoNotOptimize(sum);
    }
}

void BM_EntityReadsByName(benchmark::State& state) {
    ReadFixture f(int(state.range(0)));
    for (auto _ : state) {
        size_t sum = 0;
        for (const auto& b : f.rows) {
            sum += size_t(b->int64ForKey("bookID").value_or(0));
            sum += b->stringForKey("title").value_or("").size();
            sum += size_t(b->int64ForKey("pages").value_or(0));
            sum += size_t(b->doubleForKey("price").value_or(0));
        }
        benchmark::DoNotOptimize(sum);
    }
}

}  // namespace

// The CPU column counts every thread of the process (the contexts' work runs partly on the root
// queue), so it stays comparable when the machine is busy and wall time is not.
// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_EntityContexts", BM_EntityContexts},
        {"BM_RawSqlite", BM_RawSqlite},
        {"BM_EntityContextsPerValue", BM_EntityContextsPerValue},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
    },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_EntityContexts, BM_RawSqlite);
RH_BENCH_COMPARE(BM_EntityContextsPerValue, BM_RawSqlite);
RH_BENCH_GOAL("entity contexts: insert then fetch 10,000 rows (entity_bench)", BM_EntityContexts, BM_RawSqlite,
              "/10000", 1.5);
BENCHMARK(BM_EntityReadsBySlots)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_EntityReadsByName)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
RH_BENCH_COMPARE(BM_EntityReadsBySlots, BM_EntityReadsByName);
