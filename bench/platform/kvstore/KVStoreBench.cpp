// The key-value store against raw SQLite doing the same work:
// - writing N objects into a collection with two views and reading both views back in order,
//   against N inserts into a table with two indexes and two ORDER BY reads (the figure the store
//   is held to: at most 3x);
// - writing N objects into a collection that two views sort (by score ascending, by name
//   descending), against N inserts into a table with two indexes on the same columns;
// - reading both views back in order, against two ORDER BY reads that decode each row;
// - opening the file and rebuilding both views (what every launch does) and reading them, against
//   the same ORDER BY reads.
// Objects are the same dictionaries on both sides, stored in the same binary encoding.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/kvstore/KVValueCodec.h"
#include "platform/kvstore/KVView.h"
#include "support/BenchMain.h"

namespace {

using namespace rh;

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "reelhop-kvbench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~TempFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string file(const char* name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

Value objectFor(int64_t i) {
    // Scores and names in an order unrelated to the insertion order.
    int64_t score = (i * 7919) % 10007;
    Value v = Value::dictionary();
    v.set("score", score);
    v.set("name", "user" + std::to_string((i * 104729) % 100003));
    v.set("bio", "a short text that every row carries along");
    return v;
}

// The views as the app declares them: a sorting function and the sort key that agrees with it (the
// same columns the baseline's indexes hold). `withKeys` false leaves the sorting functions alone.
KVViewOptions usersOnly(bool withKeys, KVSortKeyFn key) {
    KVViewOptions options{std::set<std::string, std::less<>>{"users"}, {}};
    if (withKeys) options.sortKey = std::move(key);
    return options;
}

std::shared_ptr<KVView> byScore(const std::string& tag, bool withKeys) {
    return std::make_shared<KVView>(
        [](const KVViewItem&) -> std::optional<std::string> { return std::string("all"); },
        [](const std::string&, const KVViewItem& a, const KVViewItem& b) {
            int64_t x = a.object.value()["score"].int64Value(), y = b.object.value()["score"].int64Value();
            return x < y ? -1 : (x > y ? 1 : 0);
        },
        tag,
        usersOnly(withKeys, [](const std::string&, const KVViewItem& item, KVSortKey& key) {
            key.appendInt64(item.object.value()["score"].int64Value());
        }));
}

std::shared_ptr<KVView> byNameDescending(const std::string& tag, bool withKeys) {
    return std::make_shared<KVView>(
        [](const KVViewItem&) -> std::optional<std::string> { return std::string("all"); },
        [](const std::string&, const KVViewItem& a, const KVViewItem& b) {
            return -a.object.value()["name"].ifString()->compare(*b.object.value()["name"].ifString());
        },
        tag,
        usersOnly(withKeys, [](const std::string&, const KVViewItem& item, KVSortKey& key) {
            key.appendString(*item.object.value()["name"].ifString(), true);
        }));
}

bool writeObjects(KVConnection& c, int64_t n);

// A new version tag makes the registrations rebuild the views instead of reading their stored order.
std::shared_ptr<KVDatabase> openWithViews(const std::string& path, const std::string& tag = "1", bool withKeys = true) {
    auto db = KVDatabase::open(path);
    if (!db.ok()) return nullptr;
    if (!(*db)->registerExtension(byScore(tag, withKeys), "byScore").ok()) return nullptr;
    if (!(*db)->registerExtension(byNameDescending(tag, withKeys), "byName").ok()) return nullptr;
    return *db;
}

// A file of n objects written with both views registered, as the app leaves it.
bool writeLaunchFile(const std::string& path, int64_t n) {
    auto db = openWithViews(path);
    if (!db) return false;
    auto rw = db->newConnection({"rw", 200, 200, false});
    return writeObjects(*rw, n);
}

bool writeObjects(KVConnection& c, int64_t n) {
    return c.readWrite([n](KVReadWriteTransaction& t) {
                for (int64_t i = 0; i < n; ++i) t.setObject(objectFor(i), "u" + std::to_string(i), "users");
            }).ok();
}

int64_t readViews(KVConnection& c) {
    int64_t sum = 0;
    (void)c.read([&](KVReadTransaction& t) {
        for (const char* view : {"byScore", "byName"}) {
            t.ext(view).enumerateGroup("all", [&](const std::string&, const std::string&, const KVObjectPtr& o, size_t,
                                                  bool&) { sum += o->value()["score"].int64Value(); });
        }
    });
    return sum;
}

void kvWriteTwoViews(benchmark::State& state, bool withKeys) {
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder dir;
        auto db = openWithViews(dir.file("bench.kvs"), "1", withKeys);
        if (!db) return state.SkipWithError("open failed");
        auto rw = db->newConnection({"rw", 200, 200, false});
        state.ResumeTiming();
        if (!writeObjects(*rw, state.range(0))) return state.SkipWithError("write failed");
        state.PauseTiming();
        rw.reset();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KVWriteTwoViews(benchmark::State& state) { kvWriteTwoViews(state, true); }

// The same views without their sort keys: every comparison reads both objects' dictionaries.
void BM_KVWriteTwoViewsSortingOnly(benchmark::State& state) { kvWriteTwoViews(state, false); }

struct RawDb {
    sqlite3* db = nullptr;
    ~RawDb() { sqlite3_close(db); }
};

bool rawOpen(RawDb& raw, const std::string& path) {
    if (sqlite3_open(path.c_str(), &raw.db) != SQLITE_OK) return false;
    return sqlite3_exec(raw.db,
                        "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                        "CREATE TABLE IF NOT EXISTS users(key TEXT PRIMARY KEY, score INTEGER, name TEXT, data BLOB);"
                        "CREATE INDEX IF NOT EXISTS users_score ON users(score);"
                        "CREATE INDEX IF NOT EXISTS users_name ON users(name DESC);",
                        nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool rawWrite(RawDb& raw, int64_t n) {
    sqlite3_stmt* st = nullptr;
    sqlite3_exec(raw.db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(raw.db, "INSERT OR REPLACE INTO users(key, score, name, data) VALUES (?, ?, ?, ?)", -1, &st,
                       nullptr);
    bool ok = true;
    for (int64_t i = 0; i < n && ok; ++i) {
        Value v = objectFor(i);
        Bytes bytes;
        ok = KVValueCodec::encode(v, bytes).ok();
        std::string key = "u" + std::to_string(i);
        sqlite3_bind_text(st, 1, key.c_str(), int(key.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, v["score"].int64Value());
        sqlite3_bind_text(st, 3, v["name"].ifString()->c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(st, 4, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
        ok = ok && sqlite3_step(st) == SQLITE_DONE;
        sqlite3_reset(st);
    }
    sqlite3_finalize(st);
    return sqlite3_exec(raw.db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK && ok;
}

int64_t rawRead(RawDb& raw) {
    int64_t sum = 0;
    for (const char* sql : {"SELECT data FROM users ORDER BY score", "SELECT data FROM users ORDER BY name DESC"}) {
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw.db, sql, -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW) {
            auto v = KVValueCodec::decode(static_cast<const uint8_t*>(sqlite3_column_blob(st, 0)),
                                          size_t(sqlite3_column_bytes(st, 0)));
            if (v.ok()) sum += (*v)["score"].int64Value();
        }
        sqlite3_finalize(st);
    }
    return sum;
}

void BM_SqliteWriteTwoIndexes(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder dir;
        RawDb raw;
        if (!rawOpen(raw, dir.file("raw.db"))) return state.SkipWithError("open failed");
        state.ResumeTiming();
        if (!rawWrite(raw, state.range(0))) return state.SkipWithError("write failed");
        state.PauseTiming();
        sqlite3_close(raw.db);
        raw.db = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The pair the store is held to: write N objects, then read both views back in order.
void BM_KVWriteThenReadViews(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder dir;
        auto db = openWithViews(dir.file("bench.kvs"));
        if (!db) return state.SkipWithError("open failed");
        auto rw = db->newConnection({"rw", 200, 200, false});
        auto ro = db->newConnection({"ro", 1000, 1000, true});
        state.ResumeTiming();
        if (!writeObjects(*rw, state.range(0))) return state.SkipWithError("write failed");
        benchmark::DoNotOptimize(readViews(*ro));
        state.PauseTiming();
        ro.reset();
        rw.reset();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_SqliteWriteThenOrderBy(benchmark::State& state) {
    for (auto _ : state) {
        state.PauseTiming();
        TempFolder dir;
        RawDb raw;
        if (!rawOpen(raw, dir.file("raw.db"))) return state.SkipWithError("open failed");
        state.ResumeTiming();
        if (!rawWrite(raw, state.range(0))) return state.SkipWithError("write failed");
        benchmark::DoNotOptimize(rawRead(raw));
        state.PauseTiming();
        sqlite3_close(raw.db);
        raw.db = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KVReadViewOrder(benchmark::State& state) {
    TempFolder dir;
    auto db = openWithViews(dir.file("bench.kvs"));
    if (!db) return state.SkipWithError("open failed");
    auto rw = db->newConnection({"rw", 200, 200, false});
    auto ro = db->newConnection({"ro", 1000, 1000, true});
    if (!writeObjects(*rw, state.range(0))) return state.SkipWithError("write failed");
    for (auto _ : state) benchmark::DoNotOptimize(readViews(*ro));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_SqliteOrderByRead(benchmark::State& state) {
    TempFolder dir;
    RawDb raw;
    if (!rawOpen(raw, dir.file("raw.db")) || !rawWrite(raw, state.range(0))) return state.SkipWithError("setup failed");
    for (auto _ : state) benchmark::DoNotOptimize(rawRead(raw));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// The baseline of a launch: open the file and read both orders (what the indexes give SQLite for free).
void BM_SqliteLaunchOrderByRead(benchmark::State& state) {
    TempFolder dir;
    const std::string path = dir.file("raw.db");
    {
        RawDb raw;
        if (!rawOpen(raw, path) || !rawWrite(raw, state.range(0))) return state.SkipWithError("setup failed");
    }
    for (auto _ : state) {
        RawDb raw;
        if (!rawOpen(raw, path)) return state.SkipWithError("reopen failed");
        benchmark::DoNotOptimize(rawRead(raw));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

void BM_KVLaunchRebuildAndRead(benchmark::State& state) {
    TempFolder dir;
    std::string path = dir.file("bench.kvs");
    if (!writeLaunchFile(path, state.range(0))) return state.SkipWithError("write failed");
    for (auto _ : state) {
        auto db = openWithViews(path);
        if (!db) return state.SkipWithError("reopen failed");
        auto ro = db->newConnection({"ro", 1000, 1000, true});
        benchmark::DoNotOptimize(readViews(*ro));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}

// What a launch waits before the views answer: opening the file and registering both views (their
// order read from the file), without reading them.
void BM_KVLaunchRegisterViews(benchmark::State& state) {
    TempFolder dir;
    std::string path = dir.file("bench.kvs");
    if (!writeLaunchFile(path, state.range(0))) return state.SkipWithError("write failed");
    for (auto _ : state) {
        auto db = openWithViews(path);
        if (!db) return state.SkipWithError("reopen failed");
        state.PauseTiming();
        db.reset();  // closing is not part of the launch
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

// The first launch after the views changed (a new version tag): both views rebuilt from every
// object and their order stored.
void BM_KVLaunchRebuildViews(benchmark::State& state) {
    TempFolder dir;
    std::string path = dir.file("bench.kvs");
    if (!writeLaunchFile(path, state.range(0))) return state.SkipWithError("write failed");
    int version = 1;
    for (auto _ : state) {
        auto db = openWithViews(path, std::to_string(++version));
        if (!db) return state.SkipWithError("reopen failed");
        state.PauseTiming();
        db.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

}  // namespace

// The CPU column counts every thread of the process (the store writes on its connection's queue).
BENCHMARK(BM_KVWriteThenReadViews)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SqliteWriteThenOrderBy)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
RH_BENCH_COMPARE(BM_KVWriteThenReadViews, BM_SqliteWriteThenOrderBy);
// The two paths with a goal take turns with their baselines, one run each, five times, and their
// ratios are the medians of the turns' ratios: this machine's speed swings between stretches of
// seconds, and with all of one side's repetitions before the other's the ratio read whichever
// stretch each side fell in.
[[maybe_unused]] const bool kWriteTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_KVWriteTwoViews", BM_KVWriteTwoViews},
        {"BM_SqliteWriteTwoIndexes", BM_SqliteWriteTwoIndexes},
        {"BM_KVWriteTwoViewsSortingOnly", BM_KVWriteTwoViewsSortingOnly},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
    },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_KVWriteTwoViews, BM_SqliteWriteTwoIndexes);
RH_BENCH_COMPARE(BM_KVWriteTwoViewsSortingOnly, BM_SqliteWriteTwoIndexes);
BENCHMARK(BM_KVReadViewOrder)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SqliteOrderByRead)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
RH_BENCH_COMPARE(BM_KVReadViewOrder, BM_SqliteOrderByRead);
// The launch cost as the store grows: 1,000, 10,000 and 100,000 rows; the 10,000 rows of the goal
// in turns.
BENCHMARK(BM_KVLaunchRebuildAndRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_SqliteLaunchOrderByRead)->Arg(1000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
[[maybe_unused]] const bool kLaunchTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_KVLaunchRebuildAndRead", BM_KVLaunchRebuildAndRead},
        {"BM_SqliteLaunchOrderByRead", BM_SqliteLaunchOrderByRead},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
    },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_KVLaunchRebuildAndRead, BM_SqliteLaunchOrderByRead);
BENCHMARK(BM_KVLaunchRebuildViews)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
BENCHMARK(BM_KVLaunchRegisterViews)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
RH_BENCH_GOAL("key-value: 10,000 writes into two views (kvstore_bench)", BM_KVWriteTwoViews, BM_SqliteWriteTwoIndexes,
              "/10000", 1.5);
RH_BENCH_GOAL("key-value: launch, open views and read in order (kvstore_bench /10000)", BM_KVLaunchRebuildAndRead,
              BM_SqliteLaunchOrderByRead, "/10000", 1.5);
