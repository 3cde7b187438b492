// Signing in with 2,000 queued messages (the offline batches read, stored and acknowledged) against
// the plain work: reading the same frames and inserting the rows with raw SQLite in one transaction.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>

#include "platform/base/Uuid.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImFrame.h"
#include "support/BenchMain.h"
#include "support/im/ImServiceDouble.h"

namespace {

using namespace rh;

constexpr int kQueued = 2000;

Value queuedMessage(int i) {
    return Value{{"id", makeUuid()}, {"from", "alice"}, {"to", "bob"}, {"chatType", 0}, {"groupSender", ""},
                 {"timestamp", int64_t(1700000000000) + i},
                 {"bodies", Value::array({Value{{"kind", 1}, {"text", "queued message number " + std::to_string(i)}}})},
                 {"ext", Value{{"mq_nickname", "Ann"}, {"mq_userid", "12"}, {"mq_relationship", 2}}}};
}

std::string benchHome() {
    static const std::string home = [] {
        std::string path = std::filesystem::temp_directory_path().string() + "/reelhop-im-bench-" + makeUuid();
        std::filesystem::create_directories(path);
        AppFolders::setHomeForTesting(path);
        RunLoop::resetMainForTesting(true);
        return path;
    }();
    return home;
}

class OfflineDone : public ImClientListener {
public:
    void didFinishedReceiveOfflineMessages() override { done.signal(); }
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override { count += int(list.size()); }
    Semaphore done;
    std::atomic<int> count{0};
};

void BM_SignInWithQueuedMessages(benchmark::State& state) {
    benchHome();
    test::ImServiceDouble service;
    service.addAccount("bob", "bob-secret-22");
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < kQueued; ++i) service.deliver(queuedMessage(i));
        auto client = std::make_unique<ImClient>(ImClientOptions{"bench" + std::to_string(run++), service.address()});
        client->registerApp(test::ImServiceDouble::kAppKey, "av_jgfa_xivk");
        auto listener = std::make_shared<OfflineDone>();
        client->addListener(listener);
        state.ResumeTiming();
        client->asyncLogin("bob", "bob-secret-22", [](const Value&, const ImError&) {});
        if (!listener->done.waitFor(60) || listener->count.load() != kQueued) {
            state.SkipWithError("the queued messages did not all arrive");
            break;
        }
        state.PauseTiming();
        client->waitUntilIdle();
        client.reset();
        service.waitFor([&] { return service.mailboxSize("bob") == 0; }, 30);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kQueued);
}

void BM_ReadFramesAndInsertBaseline(benchmark::State& state) {
    const std::string home = benchHome();
    // The same frames the service writes: batches of 200 in "offline" frames.
    Bytes stream;
    for (int start = 0; start < kQueued; start += 200) {
        Value::Array batch;
        for (int i = start; i < start + 200; ++i) batch.push_back(queuedMessage(i));
        auto frame = encodeImFrame(Value{{"op", "offline"}, {"messages", Value(batch)}, {"last", start + 200 >= kQueued}});
        stream.insert(stream.end(), frame->begin(), frame->end());
    }
    int run = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const std::string path = home + "/baseline-" + std::to_string(run++) + ".sqlite";
        state.ResumeTiming();
        sqlite3* db = nullptr;
        sqlite3_open(path.c_str(), &db);
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                         "CREATE TABLE messages (seq INTEGER PRIMARY KEY AUTOINCREMENT, id TEXT NOT NULL UNIQUE,"
                         " chatter TEXT, chatType INTEGER, fromUser TEXT, toUser TEXT, groupSender TEXT, ts INTEGER,"
                         " bodies TEXT, ext TEXT, outgoing INTEGER, command INTEGER, state INTEGER, isRead INTEGER);"
                         "CREATE INDEX messages_chatter ON messages (chatter, ts, seq);",
                     nullptr, nullptr, nullptr);
        sqlite3_stmt* insert = nullptr;
        sqlite3_prepare_v2(db,
                           "INSERT INTO messages (id, chatter, chatType, fromUser, toUser, groupSender, ts, bodies, ext,"
                           " outgoing, command, state, isRead) VALUES (?,?,?,?,?,?,?,?,?,0,0,2,0)",
                           -1, &insert, nullptr);
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        ImFrameReader reader;
        std::vector<ImFrame> frames;
        (void)reader.feed(stream, frames);
        int rows = 0;
        for (const auto& f : frames) {
            for (const auto& m : *f.json["messages"].ifArray()) {
                const std::string id = m["id"].stringValue(), from = m["from"].stringValue(), to = m["to"].stringValue();
                const std::string bodies = m["bodies"].toJson(), ext = m["ext"].toJson();
                sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 2, from.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_int64(insert, 3, m["chatType"].int64Value());
                sqlite3_bind_text(insert, 4, from.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 5, to.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 6, "", -1, SQLITE_STATIC);
                sqlite3_bind_int64(insert, 7, m["timestamp"].int64Value());
                sqlite3_bind_text(insert, 8, bodies.c_str(), -1, SQLITE_TRANSIENT);
                sqlite3_bind_text(insert, 9, ext.c_str(), -1, SQLITE_TRANSIENT);
                if (sqlite3_step(insert) == SQLITE_DONE) ++rows;
                sqlite3_reset(insert);
            }
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_finalize(insert);
        sqlite3_close(db);
        if (rows != kQueued) {
            state.SkipWithError("rows lost");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * kQueued);
}

}  // namespace

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with the repetitions in a random
// order the two sides' medians could still come from different stretches.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_SignInWithQueuedMessages", BM_SignInWithQueuedMessages},
        {"BM_ReadFramesAndInsertBaseline", BM_ReadFramesAndInsertBaseline},
    },
    [](benchmark::internal::Benchmark* b) {
        b->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
    },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_SignInWithQueuedMessages, BM_ReadFramesAndInsertBaseline);
RH_BENCH_GOAL("2,000 queued messages at sign-in (im_bench)", BM_SignInWithQueuedMessages,
              BM_ReadFramesAndInsertBaseline, "", 2.0);
