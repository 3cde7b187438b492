// The main connection read from other threads while it moves and a writer writes; many writers on
// one connection. Run under ThreadSanitizer.
#include <atomic>
#include <thread>

#include "KVTestSupport.h"

namespace rh::test {
namespace {

using KVConcurrencyTest = KVStoreTest;

TEST_F(KVConcurrencyTest, MainConnectionReadsFromOtherThreadsSeeWholeSnapshots) {
    ASSERT_TRUE(db_->registerExtension(scoreView(), "byScore").ok());
    (void)ui_->beginLongLivedReadTransaction();
    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    auto reader = [&](KVConnection& c) {
        while (!stop) {
            ASSERT_TRUE(c.read([&](KVReadTransaction& t) {
                             // Each commit writes x, y and one view row with the same counter.
                             auto x = t.object("x", "pair");
                             auto y = t.object("y", "pair");
                             int64_t vx = x ? x->value().int64Value() : 0;
                             int64_t vy = y ? y->value().int64Value() : 0;
                             EXPECT_EQ(vx, vy);
                             EXPECT_EQ(t.ext("byScore").numberOfItemsInGroup("all"), size_t(vx));
                         }).ok());
            ++reads;
        }
    };
    std::thread signer([&] { reader(*ui_); });  // the request signer reads the main connection
    std::thread background([&] { reader(*bg_); });

    const int commits = 60;
    std::atomic<int> done{0};
    int moves = 0;
    NotificationCenter::defaultCenter().addObserver(this, std::string(kKVDatabaseModifiedNotification), db_.get(),
                                                    [&](const Notification&) {
                                                        (void)ui_->beginLongLivedReadTransaction();
                                                        ++moves;
                                                    });
    for (int i = 1; i <= commits; ++i) {
        rw_->asyncReadWrite(
            [i](KVReadWriteTransaction& t) {
                t.setObject(Value(i), "x", "pair");
                t.setObject(Value(i), "y", "pair");
                t.setObject(item("all", i), "row" + std::to_string(i), "items");
            },
            [&](Result<void> r) {
                EXPECT_TRUE(r.ok());
                ++done;
            });
        if (i % 10 == 0) RunLoop::main().runUntilIdle();
    }
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return done == commits && moves >= 1; }));
    RunLoop::main().runUntil([&] { return reads > 100; }, 5);
    stop = true;
    signer.join();
    background.join();
    NotificationCenter::defaultCenter().removeObserver(this);
    (void)ui_->beginLongLivedReadTransaction();
    EXPECT_EQ(readValue(*ui_, "x", "pair"), Value(commits));
}

TEST_F(KVConcurrencyTest, WritersOnManyThreadsAreSerialised) {
    const int threads = 4, each = 25;
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            for (int i = 0; i < each; ++i) {
                auto s = rw_->readWrite([&](KVReadWriteTransaction& tx) {
                    auto o = tx.object("counter", "c");
                    tx.setObject(Value((o ? o->value().int64Value() : 0) + 1), "counter", "c");
                    tx.setObject(Value(i), "t" + std::to_string(t) + "-" + std::to_string(i), "c");
                });
                EXPECT_TRUE(s.ok());
            }
        });
    }
    // A second writable connection writes to the same database at the same time.
    auto other = db_->newConnection({"other"});
    for (int i = 0; i < each; ++i) {
        ASSERT_TRUE(other->readWrite([&](KVReadWriteTransaction& tx) {
                             auto o = tx.object("counter", "c");
                             tx.setObject(Value((o ? o->value().int64Value() : 0) + 1), "counter", "c");
                         }).ok());
    }
    for (auto& th : pool) th.join();
    EXPECT_EQ(readValue(*bg_, "counter", "c"), Value((threads + 1) * each));
    ASSERT_TRUE(bg_->read([&](KVReadTransaction& t) {
                       EXPECT_EQ(t.numberOfKeysInCollection("c"), size_t(threads * each + 1));
                   }).ok());
}

// After a relaunch the view's rows come from the stored order and read their objects on first use.
// Readers on several threads read them (each row once, whoever comes first) while a writer rewrites
// every object per commit: each read sees the objects of one commit only. The longer view has
// enough pages for the rows ahead to be read in one pass once a few pages are read (by a reader
// or by the writer, whoever comes first).
class KVStoredOrderRacesTest : public KVConcurrencyTest, public ::testing::WithParamInterface<std::pair<int, int>> {};

TEST_P(KVStoredOrderRacesTest, RowsOfAStoredOrderLoadOnceWhileAWriterReplacesThem) {
    const auto [rows, generations] = GetParam();
    ASSERT_TRUE(db_->registerExtension(scoreView(), "byScore").ok());
    auto generation = [](int i, int64_t gen) {
        Value v = item("all", i);
        v.set("gen", gen);
        return v;
    };
    ASSERT_TRUE(rw_->readWrite([&](KVReadWriteTransaction& t) {
                       for (int i = 0; i < rows; ++i) t.setObject(generation(i, 0), "r" + std::to_string(i), "items");
                   }).ok());
    reopenDatabase();
    ASSERT_TRUE(db_->registerExtension(scoreView(), "byScore").ok());

    std::atomic<bool> stop{false};
    std::atomic<int> reads{0};
    auto reader = [&](int from) {
        auto c = db_->newConnection({"reader" + std::to_string(from), 50, 50, true});
        while (!stop) {
            ASSERT_TRUE(c->read([&](KVReadTransaction& t) {
                             std::set<int64_t> gens;
                             // Readers start at different places, so first reads of a row race.
                             t.ext("byScore").enumerateGroup(
                                 "all",
                                 [&](const std::string&, const std::string&, const KVObjectPtr& o, size_t, bool&) {
                                     gens.insert(o->value()["gen"].int64Value());
                                 },
                                 size_t(from * 37 % rows));
                             EXPECT_LE(gens.size(), 1u);
                         }).ok());
            ++reads;
        }
    };
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) readers.emplace_back(reader, r);
    for (int64_t gen = 1; gen <= generations; ++gen) {
        ASSERT_TRUE(rw_->readWrite([&](KVReadWriteTransaction& t) {
                           for (int i = 0; i < rows; ++i) t.setObject(generation(i, gen), "r" + std::to_string(i), "items");
                       }).ok());
    }
    stop = true;
    for (auto& th : readers) th.join();
    EXPECT_GT(reads.load(), 0);
}

// (rows, commits that rewrite them all)
INSTANTIATE_TEST_SUITE_P(ShortAndLongViews, KVStoredOrderRacesTest,
                         ::testing::Values(std::pair<int, int>{300, 20}, std::pair<int, int>{2000, 2}));

}  // namespace
}  // namespace rh::test
