// Mapping a 20-row feed page (each row a feed row, its klippet and the klippet's author) into the
// server-data store, again and again with the same ids so that every page after the first updates,
// against a baseline that parses the same JSON with nlohmann::json and upserts the same columns by
// identity with raw SQLite (prepared statements, one transaction per page, WAL with the entity
// stores' synchronous=NORMAL).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/mapping/ObjectMapper.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"
#include "support/BenchMain.h"

namespace {

constexpr int kRows = 20;

std::string feedPage(int variant) {
    std::string rows;
    for (int i = 0; i < kRows; ++i) {
        if (i) rows += ",";
        const std::string id = std::to_string(900000000000 + i);
        rows += R"({"klippetId": )" + id + R"(, "indexTime": )" + std::to_string(1418000000000 - i * 1000) +
                R"(, "bid": "kb)" + id + R"(", "caption": "caption of klippet )" + id +
                R"(", "likedNum": )" + std::to_string(i * 3 + variant) + R"(, "liked": )" + (i % 2 ? "true" : "false") +
                R"(, "width": 720, "height": 1280, "videoUri": "https://cdn.example/v/)" + id +
                R"(.mp4", "thumbnailUri": "k/)" + id + R"(.jpg", "clientCreateTime": "1417999999000",)" +
                R"( "author": {"userId": )" + std::to_string(5000 + i % 7) + R"(, "nickName": "user )" +
                std::to_string(i % 7) + R"(", "icon": "u.jpg", "fansNum": )" + std::to_string(i % 7) + "}}";
    }
    return R"({"success": "true", "result": {"content": [)" + rows + R"(], "totalElements": 20}})";
}

std::string tempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "reelhop-bench-XXXXXX").string();
    char* made = mkdtemp(pattern.data());
    return made ? std::string(made) : std::string();
}

void BM_MapFeedPage(benchmark::State& state) {
    rh::RunLoop::resetMainForTesting(false);
    const std::string home = tempHome();
    // Each repetition in a fresh home (the folders are resolved once per process otherwise).
    rh::AppFolders::setHomeForTesting(home);
    rh::RHCoreDataManager::resetForTesting();
    rh::RHObjectMapping::resetForTesting();
    rh::RHObjectMapping::setUp();
    auto& table = rh::RHObjectMapping::sharedInstance();
    auto store = rh::RHCoreDataManager::sharedManager()->remoteStore();
    const std::vector<rh::ResponseDescriptor> descriptors = {
        table.defaultSocialResponseDescriptor(),
        rh::ResponseDescriptor::make(table.feedsMappingWithKlippet(table.feedsMapping()), rh::RequestMethod::Any,
                                     std::nullopt, std::string("result.content"))};
    // Arg 2: two versions of the page that differ in every row's like count, mapped in turn, so
    // every page writes 20 klippet rows. Arg 1: the same page again and again (nothing to write).
    const std::string pages[2] = {feedPage(0), feedPage(1)};
    const size_t variants = size_t(state.range(0));
    size_t turn = 0;
    for (auto _ : state) {
        auto doc = rh::Value::fromJson(pages[turn++ % variants]);
        rh::ObjectMapper mapper(store);
        auto result = mapper.mapDocument(doc.value(), descriptors, {200, rh::RequestMethod::Get, ""});
        if (result.objectsForKeyPath("result.content").size() != kRows || !mapper.saveToPersistentStores().ok())
            state.SkipWithError("mapping failed");
        rh::RunLoop::main().runUntilIdle();
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
    rh::RHObjectMapping::resetForTesting();
    rh::RHCoreDataManager::resetForTesting();
    std::filesystem::remove_all(home);
}

void BM_RawSqliteUpsertBaseline(benchmark::State& state) {
    const std::string home = tempHome();
    sqlite3* db = nullptr;
    sqlite3_open((home + "/baseline.sqlite").c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                 "CREATE TABLE User(userID INTEGER PRIMARY KEY, nickName TEXT, icon TEXT, fansNum INTEGER);"
                 "CREATE TABLE Klippet(klippetID INTEGER PRIMARY KEY, bid TEXT, caption TEXT, likedNum INTEGER,"
                 " liked INTEGER, width INTEGER, height INTEGER, movieURL TEXT, firstFrameURL TEXT,"
                 " createDate REAL, indexTime REAL, author INTEGER);"
                 "CREATE TABLE Feeds(klippetID INTEGER PRIMARY KEY, indexTime REAL, klippet INTEGER);",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt *user = nullptr, *klippet = nullptr, *feed = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO User(userID, nickName, icon, fansNum) VALUES(?1, ?2, ?3, ?4) "
                       "ON CONFLICT(userID) DO UPDATE SET nickName=?2, icon=?3, fansNum=?4",
                       -1, &user, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO Klippet(klippetID, bid, caption, likedNum, liked, width, height, movieURL,"
                       " firstFrameURL, createDate, indexTime, author) VALUES(?1,?2,?3,?4,?5,?6,?7,?8,?9,?10,?11,?12) "
                       "ON CONFLICT(klippetID) DO UPDATE SET bid=?2, caption=?3, likedNum=?4, liked=?5, width=?6,"
                       " height=?7, movieURL=?8, firstFrameURL=?9, createDate=?10, indexTime=?11, author=?12",
                       -1, &klippet, nullptr);
    sqlite3_prepare_v2(db,
                       "INSERT INTO Feeds(klippetID, indexTime, klippet) VALUES(?1, ?2, ?1) "
                       "ON CONFLICT(klippetID) DO UPDATE SET indexTime=?2, klippet=?1",
                       -1, &feed, nullptr);
    // Two versions of the page that differ in every row's like count, mapped in turn.
    const std::string pages[2] = {feedPage(0), feedPage(1)};
    const size_t variants = size_t(state.range(0));
    size_t turn = 0;
    auto text = [](sqlite3_stmt* s, int i, const nlohmann::json& v) {
        auto str = v.get<std::string>();
        sqlite3_bind_text(s, i, str.c_str(), int(str.size()), SQLITE_TRANSIENT);
    };
    for (auto _ : state) {
        auto doc = nlohmann::json::parse(pages[turn++ % variants]);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (auto& row : doc["result"]["content"]) {
            auto& a = row["author"];
            sqlite3_bind_int64(user, 1, a["userId"].get<int64_t>());
            text(user, 2, a["nickName"]);
            text(user, 3, a["icon"]);
            sqlite3_bind_int64(user, 4, a["fansNum"].get<int64_t>());
            sqlite3_step(user);
            sqlite3_reset(user);
            const int64_t id = row["klippetId"].get<int64_t>();
            const double indexTime = double(row["indexTime"].get<int64_t>()) / 1000.0;
            sqlite3_bind_int64(klippet, 1, id);
            text(klippet, 2, row["bid"]);
            text(klippet, 3, row["caption"]);
            sqlite3_bind_int64(klippet, 4, row["likedNum"].get<int64_t>());
            sqlite3_bind_int(klippet, 5, row["liked"].get<bool>() ? 1 : 0);
            sqlite3_bind_int(klippet, 6, row["width"].get<int>());
            sqlite3_bind_int(klippet, 7, row["height"].get<int>());
            text(klippet, 8, row["videoUri"]);
            text(klippet, 9, row["thumbnailUri"]);
            sqlite3_bind_double(klippet, 10, std::stod(row["clientCreateTime"].get<std::string>()) / 1000.0);
            sqlite3_bind_double(klippet, 11, indexTime);
            sqlite3_bind_int64(klippet, 12, a["userId"].get<int64_t>());
            sqlite3_step(klippet);
            sqlite3_reset(klippet);
            sqlite3_bind_int64(feed, 1, id);
            sqlite3_bind_double(feed, 2, indexTime);
            sqlite3_step(feed);
            sqlite3_reset(feed);
        }
        if (sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) state.SkipWithError("commit failed");
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRows);
    sqlite3_finalize(user);
    sqlite3_finalize(klippet);
    sqlite3_finalize(feed);
    sqlite3_close(db);
    std::filesystem::remove_all(home);
}

}  // namespace

// The CPU column counts every thread of the process (saves run on the store's root queue). Ours and
// the baseline take turns, one run of 1,000 pages each, five times an instance, and the ratio is
// the median of the turns' ratios: this machine's speed swings between stretches of seconds, and
// with the repetitions in a random order the two sides' medians could still come from different
// stretches.
[[maybe_unused]] const bool kTurnsRegistered = [] {
    for (int64_t rowsChange : {2, 1}) {
        ::rh::bench::registerInTurns(
            {
                {"BM_MapFeedPage", BM_MapFeedPage},
                {"BM_RawSqliteUpsertBaseline", BM_RawSqliteUpsertBaseline},
            },
            [rowsChange](benchmark::internal::Benchmark* b) {
                b->Arg(rowsChange)
                    ->Iterations(1000)
                    ->Unit(benchmark::kMicrosecond)
                    ->UseRealTime()
                    ->MeasureProcessCPUTime();
            },
            5, 0);
    }
    return true;
}();
RH_BENCH_COMPARE(BM_MapFeedPage, BM_RawSqliteUpsertBaseline);
RH_BENCH_GOAL("mapping a 20-row feed page, rows change (mapping_bench /2)", BM_MapFeedPage, BM_RawSqliteUpsertBaseline,
              "/2", 2.0);
RH_BENCH_GOAL("mapping the same page, nothing changes (mapping_bench /1)", BM_MapFeedPage, BM_RawSqliteUpsertBaseline,
              "/1", 1.5);
