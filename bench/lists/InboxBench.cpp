// The inbox's store-and-show path: a page of 20 new notifications, mapped from the service's answer,
// stored among 1,000 (and growing) in the user's key-value database, then the inbox list's events
// under its window of the 500 newest (20 inserted at the top, 20 leaving at the bottom), delivered
// to a delegate through the database's update notification on the main loop.
// Baseline: raw SQLite doing the same work by hand: the page's 20 rows (the same JSON text) upserted
// in one transaction into an indexed table, a SELECT of the 500 newest ids, and a std::vector diff
// of the old and new windows into delete and insert positions.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchMain.h"
#include "lists/RHOInboxFetchedResultsController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHOKVStoreManager.h"

namespace inbox_bench {

constexpr int64_t kStored = 1000;
constexpr int64_t kPage = 20;
constexpr size_t kWindow = 500;

class Folder {
public:
    Folder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "reelhop-inboxbench-XXXXXX").string();
        if (mkdtemp(pattern.data())) path_ = pattern;
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

rh::Value notificationJson(int64_t id) {
    return rh::Value{{"notifyId", id},
                     {"notifyType", id % 3 == 0 ? 2 : 10},
                     {"checked", 0},
                     {"notifyTime", id * 1000},
                     {"message", "someone liked the klippet you made " + std::to_string(id)}};
}

// The service's answer holding the page of ids first .. first + kPage - 1.
rh::Value pageAnswer(int64_t first) {
    rh::Value content = rh::Value::array();
    for (int64_t id = first; id < first + kPage; ++id) content.push_back(notificationJson(id));
    return rh::Value{{"result", rh::Value{{"content", std::move(content)}}}};
}

// The answer as the request's mapping hands it over: each row of "result"."content" a model.
rh::Value mappedAnswer(const rh::Value& answer) {
    rh::Value content = rh::Value::array();
    for (const rh::Value& row : *answer["result"]["content"].ifArray()) {
        auto model = rh::JSONAdapter::modelOfClass<rh::RHONotification>(row);
        if (model.ok()) content.push_back(rh::Value::reference(std::shared_ptr<rh::RHONotification>(*model)));
    }
    return rh::Value{{"result", rh::Value{{"content", std::move(content)}}}};
}

// The inbox list with its store step callable without a request.
class BenchInbox final : public rh::RHOInboxFetchedResultsController {
public:
    rh::Status storeAnswer(const rh::Value& answer) {
        auto rows = dataFromReturnedRefreshObject(mappedAnswer(answer));
        if (!rows.ok()) return rows.error();
        return storeRows(collectionKey(), *rows, false,
                         [this](const rh::NQObject& row) { return identifierKeyForObject(row); });
    }
};

class CountingDelegate final : public rh::NQFetchResultsControllerDelegate {
public:
    size_t inserted = 0, deleted = 0, batches = 0;
    void controllerDidChangeObject(rh::NQBaseFetchedResultsController&, const rh::NQObject&, std::optional<rh::IndexPath>,
                                   rh::NQFetchedResultsChangeType type, std::optional<rh::IndexPath>) override {
        if (type == rh::NQFetchedResultsChangeType::Insert) ++inserted;
        if (type == rh::NQFetchedResultsChangeType::Delete) ++deleted;
    }
    void controllerDidChangeSection(rh::NQBaseFetchedResultsController&, const rh::NQFetchedResultsControllerSection*,
                                    size_t, rh::NQFetchedResultsChangeType) override {}
    void controllerWillChangeContent(rh::NQBaseFetchedResultsController&) override {}
    void controllerDidChangeContent(rh::NQBaseFetchedResultsController&) override { ++batches; }
    void controllerRequestReload(rh::NQBaseFetchedResultsController&) override {}
};

void BM_InboxPageStoredWithListEvents(benchmark::State& state) {
    Folder home;
    rh::AppFolders::setHomeForTesting(home.path());
    rh::RunLoop::resetMainForTesting(false);
    rh::RHOKVStoreManager::resetForTesting();
    // As the launch installs it: every user database opens with the view of all notifications.
    rh::RHOKVStoreManager::setNotificationViewAllFactory([] { return rh::RHONotification::databaseViewAll(); });
    auto manager = rh::RHOKVStoreManager::initUserInstance("42");
    if (!manager) {
        state.SkipWithError("no user database");
        return;
    }
    {
        auto list = rh::NQKVStoreFetchedResultsController::create<BenchInbox>();
        for (int64_t first = 1; first <= kStored; first += kPage) (void)list->storeAnswer(pageAnswer(first));
        rh::RunLoop::main().runUntilIdle();
        auto delegate = std::make_shared<CountingDelegate>();
        list->setDelegate(delegate);
        int64_t next = kStored + 1;
        for (auto _ : state) {
            const size_t batches = delegate->batches;
            if (!list->storeAnswer(pageAnswer(next)).ok()) {
                state.SkipWithError("the page was not stored");
                break;
            }
            next += kPage;
            if (!rh::RunLoop::main().runUntil([&] { return delegate->batches > batches; }, 10)) {
                state.SkipWithError("no events");
                break;
            }
        }
        if (list->numberOfObjectsInSection(0) != kWindow || delegate->inserted != delegate->deleted) {
            state.SkipWithError("the window lost rows or events");
        }
    }
    manager.reset();
    rh::RHOKVStoreManager::resetForTesting();
    rh::RunLoop::resetMainForTesting(false);
    rh::AppFolders::setHomeForTesting("");
}

class Table {
public:
    explicit Table(const std::string& path) {
        sqlite3_open(path.c_str(), &db_);
        exec("PRAGMA journal_mode=WAL");
        exec("PRAGMA synchronous=NORMAL");
        exec("CREATE TABLE n (id TEXT PRIMARY KEY, time INTEGER, data TEXT)");
        exec("CREATE INDEX n_time ON n (time DESC)");
        sqlite3_prepare_v2(db_,
                           "INSERT INTO n (id, time, data) VALUES (?1, ?2, ?3) "
                           "ON CONFLICT(id) DO UPDATE SET time = excluded.time, data = excluded.data",
                           -1, &upsert_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT id FROM n ORDER BY time DESC LIMIT 500", -1, &newest_, nullptr);
    }
    ~Table() {
        sqlite3_finalize(upsert_);
        sqlite3_finalize(newest_);
        sqlite3_close(db_);
    }
    void exec(const char* sql) { sqlite3_exec(db_, sql, nullptr, nullptr, nullptr); }
    void storePage(const rh::Value& answer) {
        exec("BEGIN");
        for (const rh::Value& row : *answer["result"]["content"].ifArray()) {
            const std::string id = row["notifyId"].stringValue();
            const std::string text = row.toJson();
            sqlite3_bind_text(upsert_, 1, id.c_str(), int(id.size()), SQLITE_TRANSIENT);
            sqlite3_bind_int64(upsert_, 2, row["notifyTime"].int64Value());
            sqlite3_bind_text(upsert_, 3, text.c_str(), int(text.size()), SQLITE_TRANSIENT);
            sqlite3_step(upsert_);
            sqlite3_reset(upsert_);
        }
        exec("COMMIT");
    }
    std::vector<std::string> newestIds() {
        std::vector<std::string> ids;
        ids.reserve(kWindow);
        while (sqlite3_step(newest_) == SQLITE_ROW) {
            ids.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(newest_, 0)));
        }
        sqlite3_reset(newest_);
        return ids;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* upsert_ = nullptr;
    sqlite3_stmt* newest_ = nullptr;
};

void BM_RawSqliteUpsertSelectAndDiff(benchmark::State& state) {
    Folder folder;
    Table table(folder.path() + "/inbox.sqlite");
    for (int64_t first = 1; first <= kStored; first += kPage) table.storePage(pageAnswer(first));
    std::vector<std::string> shown = table.newestIds();
    int64_t next = kStored + 1;
    size_t inserted = 0, deleted = 0;
    for (auto _ : state) {
        table.storePage(pageAnswer(next));
        next += kPage;
        std::vector<std::string> fresh = table.newestIds();
        // The diff: old positions of ids that left, new positions of ids that came.
        std::unordered_map<std::string, size_t> before;
        for (size_t i = 0; i < shown.size(); ++i) before.emplace(shown[i], i);
        std::vector<size_t> deletes, inserts;
        for (size_t i = 0; i < fresh.size(); ++i) {
            if (before.erase(fresh[i]) == 0) inserts.push_back(i);
        }
        for (const auto& [id, at] : before) deletes.push_back(at);
        inserted += inserts.size();
        deleted += deletes.size();
        shown = std::move(fresh);
        benchmark::DoNotOptimize(deletes.data());
    }
    if (shown.size() != kWindow || inserted != deleted) state.SkipWithError("the window lost rows");
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_InboxPageStoredWithListEvents", BM_InboxPageStoredWithListEvents},
        {"BM_RawSqliteUpsertSelectAndDiff", BM_RawSqliteUpsertSelectAndDiff},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_InboxPageStoredWithListEvents, BM_RawSqliteUpsertSelectAndDiff);
RH_BENCH_GOAL("lists: inbox page stored, window events", BM_InboxPageStoredWithListEvents,
              BM_RawSqliteUpsertSelectAndDiff, "", 3.0);

}  // namespace inbox_bench
