// A popular-feed refresh over the server-data store: 500 stored klippets with feed rows, a mapped
// answer of 500 feed rows (250 of the stored ones, 250 new) and 10 adverts. Measured: the refresh's
// post-processing as the list runs it on arrival (pruning the 250 rows the page does not list,
// placing the adverts, saving through to the file) and the fetch's change events reaching a
// counting delegate. Baseline: raw SQLite statements making the same deletes, inserts and updates in
// one transaction on the same number of rows, then reading the list back in its order.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "api/RHRequest.h"
#include "lists/RHFeedsFetchResultsController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "store/AdvItem.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"

namespace {

constexpr int kStored = 500;
constexpr int kNew = 250;
constexpr int kAdverts = 10;
// The newest row's time in seconds. Row i lies 10 * i seconds before it, which leaves a gap
// between neighbours where an advert can be placed.
constexpr double kNewest = 1600000000.0;

class CountingScreen final : public rh::RHFetchResultsControllerDelegate {
public:
    size_t events = 0;
    void controllerDidChangeObject(rh::RHFetchResultsController&, const rh::NQObject&, std::optional<rh::IndexPath>,
                                   rh::NQFetchedResultsChangeType, std::optional<rh::IndexPath>) override {
        ++events;
    }
    void controllerWillChangeContent(rh::RHFetchResultsController&) override {}
    void controllerDidChangeContent(rh::RHFetchResultsController&) override {}
};

// Gives the store a folder of its own, named by process id so that two runs at once do not share
// files. It must be constructed before the context is first asked for, and outlive its use.
struct BenchHome {
    std::string path;
    BenchHome() {
        path = (std::filesystem::temp_directory_path() / ("reelhop-older-lists-bench-" + std::to_string(::getpid())))
                   .string();
        std::filesystem::create_directories(path);
        ::setenv("REELHOP_HOME", path.c_str(), 1);
        rh::AppFolders::setHomeForTesting(path);
        rh::RunLoop::resetMainForTesting(true);
        rh::installMillisecondDateTransformer();
    }
    ~BenchHome() {
        // The store is reset while its folder still exists; the folder is removed last.
        rh::RHCoreDataManager::resetForTesting();
        rh::AppFolders::setHomeForTesting("");
        std::filesystem::remove_all(path);
    }
};

// Inserts a klippet and its feed row with the same id and time, and links them in both directions.
// Nothing is saved here; the caller saves once for the whole set.
std::shared_ptr<rh::Feeds> feedRowFor(rh::ManagedObjectContext& context, int64_t id, double time) {
    auto klippet = context.insertNew<rh::Klippet>("Klippet").value();
    klippet->setKlippetID(id);
    klippet->setIndexTime(rh::Date::fromSeconds(time));
    auto row = context.insertNew<rh::Feeds>("Feeds").value();
    row->setKlippetID(id);
    row->setIndexTime(rh::Date::fromSeconds(time));
    row->setKlippet(klippet);
    klippet->setFeeds(row);
    return row;
}

// Empties the store, stores kStored rows and "maps" the answer: the page and its adverts.
rh::MappingResult prepareAnswer(rh::ManagedObjectContext& context) {
    // Adverts and feed rows point at klippets, so they are deleted before the klippets.
    for (const char* entity : {"AdvItem", "Feeds", "Klippet"}) {
        const auto rows = context.executeFetchRequest(rh::FetchRequest(entity)).value();
        for (const auto& row : rows) (void)context.deleteObject(row);
    }
    std::vector<std::shared_ptr<rh::Feeds>> stored;
    // Ids 1 to 500, newest first: id 1 has kNewest and id 500 has kNewest - 4990.
    for (int i = 0; i < kStored; ++i) stored.push_back(feedRowFor(context, 1 + i, kNewest - 10.0 * i));
    (void)context.saveToPersistentStoreAndWait();
    std::vector<rh::MappedObject> page;
    // The page keeps the newer half, ids 1 to 250, which leaves ids 251 to 500 for the refresh to
    // prune.
    for (int i = 0; i < kStored - kNew; ++i) page.emplace_back(stored[size_t(i)]);
    // The new rows carry on where the kept ones end: the first has kNewest - 2500, the time of
    // stored id 251, which is not on the page. The page is thus 500 rows in unbroken time order.
    for (int i = 0; i < kNew; ++i) page.emplace_back(feedRowFor(context, 10000 + i, kNewest - 10.0 * (kStored - kNew + i)));
    std::vector<rh::MappedObject> adverts;
    for (int i = 0; i < kAdverts; ++i) {
        auto klippet = context.insertNew<rh::Klippet>("Klippet").value();
        klippet->setKlippetID(90000 + i);
        auto advert = context.insertNew<rh::AdvItem>("AdvItem").value();
        advert->setItemId(i + 1);
        advert->setStatus(1);
        // Positions 0, 40, ... 360 all fall inside the 500-row page, so each advert has a row to
        // be placed against.
        advert->setPosition(i * 40);
        advert->setKlippet(klippet);
        adverts.emplace_back(advert);
    }
    (void)context.saveToPersistentStoreAndWait();
    rh::MappingResult result;
    result.append("result", std::move(page));
    result.append("advItems", std::move(adverts));
    return result;
}

void BM_PopularFeedRefreshAnswer(benchmark::State& state) {
    BenchHome home;
    auto context = rh::AppContext::remoteContext();
    size_t events = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // Emptying and refilling the store happens with the clock stopped, and gives each pass the
        // same starting rows.
        rh::MappingResult answer = prepareAnswer(*context);
        auto list = std::make_shared<rh::RHFeedsPopularFetchResultsController>();
        auto screen = std::make_shared<CountingScreen>();
        list->setDelegate(screen);
        (void)list->fetchedObjects();
        auto request = rh::RHRequest::requestWithSuccessBlock([](const rh::MappingResult&) {}, nullptr);
        // The request has to be configured before its success block is taken below; calling that
        // block by hand then stands in for the server's answer, with no network involved.
        list->configureRefreshServerRequest(*request);
        state.ResumeTiming();
        request->successCompletionBlock()(answer);
        // Asked for inside the timed part, so the cost of bringing the list up to date for this
        // count is measured too.
        const size_t rows = list->numberOfFetchedObjects();
        state.PauseTiming();
        // 500 page rows and 10 adverts make 510; a row that was not pruned or an advert that was
        // not placed would change the count.
        if (rows != size_t(kStored + kAdverts)) state.SkipWithError("the list does not hold the page and its adverts");
        events = screen->events;
        // Released with the clock stopped, so that tearing the list down is not measured.
        list.reset();
        state.ResumeTiming();
    }
    state.counters["events"] = double(events);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStored);
}

// Runs one or more statements separated by semicolons and drops both rows and result code; in the
// benchmark below, the row count at the end of a pass is the check.
void exec(sqlite3* db, const char* sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

void BM_RawSqliteFeedRefresh(benchmark::State& state) {
    const std::string dir =
        (std::filesystem::temp_directory_path() / ("reelhop-older-lists-raw-" + std::to_string(::getpid()))).string();
    std::filesystem::create_directories(dir);
    sqlite3* db = nullptr;
    sqlite3_open((dir + "/raw.sqlite").c_str(), &db);
    // klippet.feeds and feeds.klippet hold each other's pk, like the two-way link of the store's
    // objects. The index serves the delete by klippetID that is run for each advert.
    exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
             "CREATE TABLE klippet (pk INTEGER PRIMARY KEY, klippetID INTEGER, indexTime REAL, feeds INTEGER);"
             "CREATE TABLE feeds (pk INTEGER PRIMARY KEY, klippetID INTEGER, indexTime REAL, advItemId INTEGER, klippet INTEGER);"
             "CREATE TABLE advitem (pk INTEGER PRIMARY KEY, itemId INTEGER, indexTime REAL, readed INTEGER, status INTEGER,"
             " endTime REAL, position INTEGER, klippet INTEGER);"
             "CREATE INDEX feeds_klippetID ON feeds(klippetID);");
    size_t rowsRead = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The previous pass's rows are cleared and the new ones added in one transaction, outside
        // the timing.
        exec(db, "BEGIN; DELETE FROM klippet; DELETE FROM feeds; DELETE FROM advitem;");
        sqlite3_stmt* k = nullptr;
        sqlite3_stmt* f = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO klippet (pk, klippetID, indexTime, feeds) VALUES (?, ?, ?, ?)", -1, &k, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO feeds (pk, klippetID, indexTime, klippet) VALUES (?, ?, ?, ?)", -1, &f, nullptr);
        // Uses one pk for both rows of a pair, so each can name the other before it exists. A
        // statement must be reset after its step before it can be bound again.
        auto add = [&](int64_t pk, int64_t id, double time) {
            sqlite3_bind_int64(k, 1, pk);
            sqlite3_bind_int64(k, 2, id);
            sqlite3_bind_double(k, 3, time);
            sqlite3_bind_int64(k, 4, pk);
            sqlite3_step(k);
            sqlite3_reset(k);
            sqlite3_bind_int64(f, 1, pk);
            sqlite3_bind_int64(f, 2, id);
            sqlite3_bind_double(f, 3, time);
            sqlite3_bind_int64(f, 4, pk);
            sqlite3_step(f);
            sqlite3_reset(f);
        };
        for (int i = 0; i < kStored; ++i) add(1 + i, 1 + i, kNewest - 10.0 * i);
        // The new rows are stored before the clock starts, as mapping the answer is not measured
        // on the other side either. Their pks begin at 10000, so the prune can pick out the stale
        // rows by range.
        for (int i = 0; i < kNew; ++i) add(10000 + i, 10000 + i, kNewest - 10.0 * (kStored - kNew + i));
        for (int i = 0; i < kAdverts; ++i) {
            // The advert's klippet starts with no time and no feed link, so it is not in the list
            // until the timed part places it.
            exec(db, ("INSERT INTO klippet (pk, klippetID) VALUES (" + std::to_string(90000 + i) + ", " +
                      std::to_string(90000 + i) + ");"
                      "INSERT INTO advitem (pk, itemId, status, position, klippet) VALUES (" +
                      std::to_string(i + 1) + ", " + std::to_string(i + 1) + ", 1, " + std::to_string(i * 40) + ", " +
                      std::to_string(90000 + i) + ");")
                         .c_str());
        }
        sqlite3_finalize(k);
        sqlite3_finalize(f);
        exec(db, "COMMIT;");
        state.ResumeTiming();

        // Takes the write lock at once and holds the whole refresh in one transaction, so there is
        // one commit to pay for instead of one per statement.
        exec(db, "BEGIN IMMEDIATE;");
        // Withdrawn and expired adverts, then the rows the page does not list.
        exec(db, "DELETE FROM advitem WHERE (endTime IS NOT NULL AND endTime < 1700000000) OR status = 3;");
        // The links are cleared before the feed rows go, because the subquery finds the klippets
        // through those rows. In the other order it would find none, and the 250 pruned klippets
        // would still be counted in the list at the end.
        exec(db, "UPDATE klippet SET feeds = NULL WHERE feeds IN (SELECT pk FROM feeds WHERE pk > 250 AND pk < 10000);");
        // Must come before the adverts are placed: the stale rows share their times with the new
        // ones, so they would shift the offsets beyond row 250.
        exec(db, "DELETE FROM feeds WHERE pk > 250 AND pk < 10000;");
        // Each advert: drop its klippet's feed row, place it against its page row.
        sqlite3_stmt* del = nullptr;
        sqlite3_stmt* row = nullptr;
        sqlite3_stmt* ins = nullptr;
        sqlite3_stmt* kl = nullptr;
        sqlite3_stmt* adv = nullptr;
        sqlite3_prepare_v2(db, "DELETE FROM feeds WHERE klippetID = ?", -1, &del, nullptr);
        sqlite3_prepare_v2(db, "SELECT indexTime FROM feeds ORDER BY indexTime DESC LIMIT 1 OFFSET ?", -1, &row, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO feeds (klippetID, indexTime, advItemId, klippet) VALUES (?, ?, ?, ?)", -1, &ins,
                           nullptr);
        sqlite3_prepare_v2(db, "UPDATE klippet SET feeds = ?, indexTime = ? WHERE pk = ?", -1, &kl, nullptr);
        sqlite3_prepare_v2(db, "UPDATE advitem SET indexTime = ?, readed = 0 WHERE pk = ?", -1, &adv, nullptr);
        for (int i = 0; i < kAdverts; ++i) {
            const int64_t klippet = 90000 + i;
            sqlite3_bind_int64(del, 1, klippet);
            sqlite3_step(del);
            sqlite3_reset(del);
            // Adverts already placed count towards the offset, so the rising order matters. Advert
            // 1 asks for offset 40 and, with advert 0 on top, gets page row 39 at kNewest - 390.
            // One second newer puts it just ahead of that row, at index 40 exactly.
            sqlite3_bind_int(row, 1, i * 40);
            double place = 0;
            if (sqlite3_step(row) == SQLITE_ROW) place = sqlite3_column_double(row, 0) + 1;
            // Ends the read of feeds before the insert into the same table, and allows the next
            // bind.
            sqlite3_reset(row);
            sqlite3_bind_int64(ins, 1, klippet);
            sqlite3_bind_double(ins, 2, place);
            sqlite3_bind_int64(ins, 3, i + 1);
            sqlite3_bind_int64(ins, 4, klippet);
            sqlite3_step(ins);
            sqlite3_reset(ins);
            // Read straight after the insert, before another one can change it. The pk was left to
            // SQLite, which takes the highest plus one: 10250 for the first advert.
            sqlite3_bind_int64(kl, 1, sqlite3_last_insert_rowid(db));
            // The klippet gets the time as well as the feed row, because the final query sorts by
            // the klippet's own column.
            sqlite3_bind_double(kl, 2, place);
            sqlite3_bind_int64(kl, 3, klippet);
            sqlite3_step(kl);
            sqlite3_reset(kl);
            sqlite3_bind_double(adv, 1, place);
            sqlite3_bind_int64(adv, 2, i + 1);
            sqlite3_step(adv);
            sqlite3_reset(adv);
        }
        // Each statement has to be finalized before the connection can be closed.
        for (sqlite3_stmt* s : {del, row, ins, kl, adv}) sqlite3_finalize(s);
        exec(db, "COMMIT;");
        // The list read back in its order.
        sqlite3_stmt* list = nullptr;
        // Membership comes from the feeds link alone, so pruned klippets stay in their table but
        // drop out of the list.
        sqlite3_prepare_v2(db, "SELECT pk, klippetID, indexTime FROM klippet WHERE feeds IS NOT NULL ORDER BY indexTime DESC",
                           -1, &list, nullptr);
        size_t rows = 0;
        while (sqlite3_step(list) == SQLITE_ROW) ++rows;
        sqlite3_finalize(list);
        rowsRead = rows;
        if (rows != size_t(kStored + kAdverts)) state.SkipWithError("the baseline lost rows");
    }
    benchmark::DoNotOptimize(rowsRead);
    sqlite3_close(db);
    std::filesystem::remove_all(dir);
    state.SetItemsProcessed(int64_t(state.iterations()) * kStored);
}

}  // namespace

// Ours and the baseline take turns, one run each, five times, and the ratio is the median of the
// turns' ratios: this machine's speed swings between stretches of seconds, and with all of one
// side's repetitions before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_PopularFeedRefreshAnswer", BM_PopularFeedRefreshAnswer},
        {"BM_RawSqliteFeedRefresh", BM_RawSqliteFeedRefresh},
    },
    [](benchmark::internal::Benchmark* b) {
        // Neither function reads the argument; it gives the runs their "/500" name, which the goal
        // below looks up. Real time is used so that waiting for the file counts.
        b->Arg(kStored)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();
    },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_PopularFeedRefreshAnswer, BM_RawSqliteFeedRefresh);
RH_BENCH_GOAL("popular feed refresh answer (older_lists_bench)", BM_PopularFeedRefreshAnswer, BM_RawSqliteFeedRefresh,
              "/500", 4.0);
