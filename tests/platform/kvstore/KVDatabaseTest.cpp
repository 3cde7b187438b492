#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/kvstore/KVInternal.h"
#include "platform/kvstore/KVSqlite.h"
#include "KVTestSupport.h"

namespace rh::test {
namespace {

class Song : public Archivable {
public:
    Song(std::string title, int64_t plays) : title_(std::move(title)), plays_(plays) {}
    explicit Song(KeyedUnarchiver& u) : title_(u.decodeString("title")), plays_(u.decodeInt64("plays")) {}
    std::string className() const override { return "KVTestSong"; }
    void encode(KeyedArchiver& a) const override {
        a.encodeString(title_, "title");
        a.encodeInt64(plays_, "plays");
    }
    const std::string& title() const { return title_; }
    int64_t plays() const { return plays_; }

private:
    std::string title_;
    int64_t plays_;
};

using KVDatabaseTest = KVStoreTest;

TEST_F(KVDatabaseTest, ValuesModelsAndMetadataRoundTripThroughTheFile) {
    ArchiveRegistry::registerClass<Song>("KVTestSong");
    Value nested = Value::dictionary();
    nested.set("id", int64_t(9007199254740993));  // beyond a double's exact range
    nested.set("ratio", 0.25);
    nested.set("when", Date::fromSeconds(1500000000.5));
    nested.set("bytes", Bytes{0, 1, 255});
    nested.set("list", Value::array({Value(true), Value(), Value("x")}));
    write([&](KVReadWriteTransaction& t) {
        t.setObject(nested, "n", "parameters", Value{{"d", Date::fromSeconds(7)}});
        t.setObject(Value(true), "notification", "migrator");
        t.setObject(std::make_shared<const Song>("Intro", 42), "s1", "KVTestSong");
    });
    // A connection opened afterwards has nothing cached: everything comes from the file.
    auto fresh = db_->newConnection({"fresh", 10, 10, true});
    ASSERT_TRUE(fresh->read([&](KVReadTransaction& t) {
                         auto n = t.object("n", "parameters");
                         ASSERT_TRUE(n);
                         EXPECT_EQ(n->value(), nested);
                         EXPECT_EQ(n->value()["id"].int64Value(), 9007199254740993);
                         EXPECT_EQ(t.metadata("n", "parameters")["d"], Value(Date::fromSeconds(7)));
                         EXPECT_EQ(t.object("notification", "migrator")->value(), Value(true));
                         auto song = t.object("s1", "KVTestSong")->as<Song>();
                         ASSERT_TRUE(song);
                         EXPECT_EQ(song->title(), "Intro");
                         EXPECT_EQ(song->plays(), 42);
                         EXPECT_FALSE(t.object("missing", "parameters"));
                         EXPECT_TRUE(t.metadata("notification", "migrator").isNull());
                         EXPECT_EQ(t.numberOfKeysInCollection("parameters"), 1u);
                         EXPECT_EQ(t.allCollections(), (std::vector<std::string>{"KVTestSong", "migrator", "parameters"}));
                     }).ok());
    ArchiveRegistry::unregisterClass("KVTestSong");
}

TEST_F(KVDatabaseTest, LiveReferencesAreRefusedAndTheTransactionRollsBack) {
    write([](KVReadWriteTransaction& t) { t.setObject(Value(1), "keep", "c"); });
    auto s = rw_->readWrite([](KVReadWriteTransaction& t) {
        t.setObject(Value(2), "keep", "c");
        t.setObject(Value::reference(std::make_shared<int>(3)), "ref", "c");
    });
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(kKVStoreErrorDomain, KVStoreErrorCode::Unsupported));
    EXPECT_EQ(readValue(*bg_, "keep", "c"), Value(1));
    EXPECT_EQ(readValue(*rw_, "keep", "c"), Value(1));  // the writer's cache dropped the rolled-back value
}

TEST_F(KVDatabaseTest, ProgrammingErrorsThrow) {
    EXPECT_THROW((void)ui_->readWrite([](KVReadWriteTransaction&) {}), std::logic_error);
    EXPECT_THROW(bg_->asyncReadWrite([](KVReadWriteTransaction&) {}), std::logic_error);
    // Nested transactions on one connection.
    EXPECT_THROW((void)bg_->read([&](KVReadTransaction&) { (void)bg_->read([](KVReadTransaction&) {}); }),
                 std::logic_error);
    EXPECT_THROW((void)rw_->readWrite([&](KVReadWriteTransaction&) { (void)rw_->read([](KVReadTransaction&) {}); }),
                 std::logic_error);
    // A second writer of the same database inside a write would wait for itself.
    auto other = db_->newConnection({"other"});
    EXPECT_THROW(
        (void)rw_->readWrite([&](KVReadWriteTransaction&) { (void)other->readWrite([](KVReadWriteTransaction&) {}); }),
        std::logic_error);
    EXPECT_THROW((void)rw_->readWrite([&](KVReadWriteTransaction&) {
                     (void)db_->registerExtension(std::make_shared<KVCustomExtension>(), "inside");
                 }),
                 std::logic_error);
    // A writable connection holding a long-lived read transaction, with exceptions enabled.
    auto holder = db_->newConnection({"holder"});
    (void)holder->beginLongLivedReadTransaction();
    holder->enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    EXPECT_THROW((void)holder->readWrite([](KVReadWriteTransaction&) {}), std::logic_error);
    // Without the flag the write ends the long-lived transaction and goes through.
    auto lax = db_->newConnection({"lax"});
    (void)lax->beginLongLivedReadTransaction();
    EXPECT_TRUE(lax->readWrite([](KVReadWriteTransaction& t) { t.setObject(Value(1), "k", "c"); }).ok());
    EXPECT_FALSE(lax->isInLongLivedReadTransaction());
}

TEST_F(KVDatabaseTest, LongLivedSnapshotHidesWritesUntilItMoves) {
    int modified = 0;
    NotificationCenter::defaultCenter().addObserver(this, std::string(kKVDatabaseModifiedNotification), db_.get(),
                                                    [&](const Notification& n) {
                                                        EXPECT_TRUE(RunLoop::main().isCurrent());
                                                        EXPECT_EQ(n.object.ifReference<KVDatabase>(), db_);
                                                        ++modified;
                                                    });
    write([](KVReadWriteTransaction& t) {
        t.setObject(Value("a"), "k1", "c");
        t.setObject(Value("b"), "k2", "c");
    });
    EXPECT_TRUE(readValue(*ui_, "k1", "c").isNull());  // still the old snapshot
    EXPECT_EQ(readValue(*bg_, "k1", "c"), Value("a"));  // the newest state at once
    EXPECT_EQ(modified, 0);                              // posted, not yet delivered
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(modified, 1);

    auto changes = ui_->beginLongLivedReadTransaction();
    ASSERT_EQ(changes->size(), 2u);
    EXPECT_TRUE(changes->hasChangeForKey("k1", "c"));
    EXPECT_EQ(changes->changes()[0].kind, KVChangeKind::Insert);
    EXPECT_EQ(readValue(*ui_, "k1", "c"), Value("a"));

    // Several commits between two moves are answered together, in order.
    write([](KVReadWriteTransaction& t) { t.setObject(Value("c"), "k1", "c"); });
    write([](KVReadWriteTransaction& t) { t.removeObject("k2", "c"); });
    write([](KVReadWriteTransaction& t) { t.removeObject("never-there", "c"); });  // changes nothing
    EXPECT_EQ(readValue(*ui_, "k1", "c"), Value("a"));  // the cached object of the old snapshot stays
    changes = ui_->beginLongLivedReadTransaction();
    ASSERT_EQ(changes->size(), 2u);
    EXPECT_EQ(changes->changes()[0].kind, KVChangeKind::Update);
    EXPECT_EQ(changes->changes()[1].kind, KVChangeKind::Remove);
    EXPECT_EQ(readValue(*ui_, "k1", "c"), Value("c"));
    EXPECT_TRUE(readValue(*ui_, "k2", "c").isNull());
    // Nothing new: an empty list.
    EXPECT_TRUE(ui_->beginLongLivedReadTransaction()->empty());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(modified, 3);  // the write that changed nothing posted nothing
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(KVDatabaseTest, FailedWritersLeaveThePreviousSnapshot) {
    ASSERT_TRUE(db_->registerExtension(scoreView(), "byScore").ok());
    write([](KVReadWriteTransaction& t) { t.setObject(item("all", 1), "a", "items"); });
    struct Case {
        const char* name;
        std::function<void(KVReadWriteTransaction&)> block;
        bool throws;
    };
    Case cases[] = {
        {"rollback", [](KVReadWriteTransaction& t) {
             t.setObject(item("all", 0), "b", "items");
             t.removeObject("a", "items");
             t.rollback();
             t.setObject(item("all", 5), "c", "items");  // ignored after a rollback
         }, false},
        {"exception", [](KVReadWriteTransaction& t) {
             t.setObject(item("all", 0), "b", "items");
             throw std::runtime_error("writer failed");
         }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        uint64_t before = db_->latestCommit();
        if (c.throws) {
            EXPECT_THROW((void)rw_->readWrite([&](KVReadWriteTransaction& t) { c.block(t); }), std::runtime_error);
        } else {
            auto s = rw_->readWrite([&](KVReadWriteTransaction& t) { c.block(t); });
            ASSERT_FALSE(s.ok());
            EXPECT_TRUE(s.error().is(kKVStoreErrorDomain, KVStoreErrorCode::RolledBack));
        }
        EXPECT_EQ(db_->latestCommit(), before);
        EXPECT_EQ(groupKeys(*bg_, "byScore", "all"), std::vector<std::string>{"a"});
        EXPECT_EQ(groupKeys(*rw_, "byScore", "all"), std::vector<std::string>{"a"});
        EXPECT_TRUE(readValue(*rw_, "b", "items").isNull());
        EXPECT_FALSE(readValue(*rw_, "a", "items").isNull());
    }
    // The view's writer state is intact: the next write lands in the right place.
    write([](KVReadWriteTransaction& t) { t.setObject(item("all", 0), "b", "items"); });
    EXPECT_EQ(groupKeys(*bg_, "byScore", "all"), (std::vector<std::string>{"b", "a"}));
}

TEST_F(KVDatabaseTest, AsynchronousWritesCompleteInQueueOrder) {
    std::vector<int> completed;
    const int n = 50;
    for (int i = 0; i < n; ++i) {
        rw_->asyncReadWrite(
            [i](KVReadWriteTransaction& t) {
                Value list = t.object("order", "c") ? t.object("order", "c")->value() : Value::array();
                list.push_back(i);
                t.setObject(list, "order", "c");
            },
            [&completed, i](Result<void> r) {
                EXPECT_TRUE(r.ok());
                completed.push_back(i);
            });
    }
    // A synchronous write waits behind the queued ones.
    write([&](KVReadWriteTransaction& t) { EXPECT_EQ(t.object("order", "c")->value().size(), size_t(n)); });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed.size() == size_t(n); }));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(completed[size_t(i)], i);
        EXPECT_EQ(readValue(*bg_, "order", "c")[size_t(i)], Value(i));
    }
}

TEST_F(KVDatabaseTest, AsyncCompletionCanRunOnAGivenQueue) {
    SerialQueue queue("kv-test-completions");
    Semaphore done;
    bool onQueue = false;
    rw_->asyncReadWrite([](KVReadWriteTransaction& t) { t.setObject(Value(1), "k", "c"); },
                        [&](Result<void> r) {
                            onQueue = queue.isCurrent() && r.ok();
                            done.signal();
                        },
                        &queue);
    ASSERT_TRUE(done.waitFor(10));
    EXPECT_TRUE(onQueue);
}

TEST_F(KVDatabaseTest, UnusableFilesGiveErrors) {
    // A folder in place of the file.
    std::string folder = AppFolders::privateDataPath() + "/folder.kvs";
    std::filesystem::create_directories(folder);
    EXPECT_FALSE(KVDatabase::open(folder).ok());
    // A file that is not a database.
    std::string junk = AppFolders::privateDataPath() + "/junk.kvs";
    std::ofstream(junk) << std::string(8192, 'x');
    auto r = KVDatabase::open(junk);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().domain(), kKVStoreErrorDomain);
    // A missing folder on the way.
    EXPECT_FALSE(KVDatabase::open(AppFolders::privateDataPath() + "/no/such/dir.kvs").ok());
    // A file written by a newer build is left alone.
    std::string newer = AppFolders::privateDataPath() + "/newer.kvs";
    {
        auto db = KVDatabase::open(newer);
        ASSERT_TRUE(db.ok());
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(newer.c_str(), &raw), SQLITE_OK);
    sqlite3_exec(raw, "PRAGMA user_version=99", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
    r = KVDatabase::open(newer);
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kKVStoreErrorDomain, KVStoreErrorCode::SchemaTooNew));
}

TEST_F(KVDatabaseTest, DamagedObjectsAreReportedNotFatal) {
    write([](KVReadWriteTransaction& t) {
        t.setObject(Value("ok"), "a", "c");
        t.setObject(Value("soon damaged"), "b", "c");
    });
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "UPDATE kv_objects SET data = x'56050a' WHERE key = 'b'", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    auto fresh = db_->newConnection({"fresh", 0, 0, true});
    std::vector<std::string> seen;
    auto s = fresh->read([&](KVReadTransaction& t) {
        EXPECT_FALSE(t.object("b", "c"));
        t.enumerateKeysAndObjectsInCollection("c", [&](const std::string& k, const KVObjectPtr&, bool&) { seen.push_back(k); });
    });
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(s.error().is(kKVStoreErrorDomain, KVStoreErrorCode::Corrupt));
    EXPECT_EQ(seen, std::vector<std::string>{"a"});
    // A view registered now leaves the damaged object out.
    KVViewOptions o;
    auto all = std::make_shared<KVView>([](const KVViewItem&) { return std::optional<std::string>("all"); },
                                        [](const std::string&, const KVViewItem& a, const KVViewItem& b) {
                                            return a.key.compare(b.key);
                                        },
                                        "1", o);
    ASSERT_TRUE(db_->registerExtension(all, "all").ok());
    EXPECT_EQ(groupKeys(*fresh, "all", "all"), std::vector<std::string>{"a"});
}

TEST_F(KVDatabaseTest, CollectionsAreEnumeratedAndRemovedWhole) {
    write([](KVReadWriteTransaction& t) {
        for (int i = 0; i < 5; ++i) t.setObject(Value(i), "k" + std::to_string(i), "RHOTopSong");
        t.setObject(Value("other"), "k0", "RHOBanner");
    });
    (void)ui_->beginLongLivedReadTransaction();
    write([](KVReadWriteTransaction& t) {
        std::vector<std::string> keys;
        t.enumerateKeysAndObjectsInCollection("RHOTopSong", [&](const std::string& k, const KVObjectPtr& o, bool& stop) {
            keys.push_back(k);
            t.removeObject(k, "RHOTopSong");  // removing while enumerating is safe
            stop = o->value() == Value(2);
        });
        EXPECT_EQ(keys, (std::vector<std::string>{"k0", "k1", "k2"}));
        t.removeAllObjectsInCollection("RHOTopSong");
    });
    auto changes = ui_->beginLongLivedReadTransaction();
    EXPECT_EQ(changes->size(), 5u);
    EXPECT_TRUE(changes->hasChangeForCollection("RHOTopSong"));
    EXPECT_FALSE(changes->hasChangeForCollection("RHOBanner"));
    ASSERT_TRUE(ui_->read([](KVReadTransaction& t) {
                       EXPECT_EQ(t.numberOfKeysInCollection("RHOTopSong"), 0u);
                       EXPECT_EQ(t.allKeysInCollection("RHOBanner"), std::vector<std::string>{"k0"});
                   }).ok());
}

TEST_F(KVDatabaseTest, ObjectsSurviveReopening) {
    write([](KVReadWriteTransaction& t) { t.setObject(Value("persisted"), "currentUser", "Important"); });
    ui_.reset();
    bg_.reset();
    rw_.reset();
    db_.reset();
    auto db = KVDatabase::open(path_);
    ASSERT_TRUE(db.ok());
    auto c = (*db)->newConnection({"again", 10, 10, true});
    EXPECT_EQ(readValue(*c, "currentUser", "Important"), Value("persisted"));
}

// Dictionaries read back from the file (kept in the compact form of small dictionaries) equal what
// was written, are stored again byte for byte as they were, and change as any dictionary does.
TEST_F(KVDatabaseTest, DictionariesReadBackEqualWhatWasWrittenAndStoreTheSameBytes) {
    Value many = Value::dictionary();
    for (int i = 0; i < 40; ++i) many.set("field" + std::to_string(i), i % 3 ? Value(i) : Value("text " + std::to_string(i)));
    const std::map<std::string, Value> objects = {
        {"row", Value{{"score", 7}, {"name", "user7"}, {"bio", "a short text that every row carries along"}}},
        {"nested", *Value::fromJson(R"({"b":{"c":[{"x":1},{"y":[true,null,2.5]}],"d":{}},"a":"",)"
                                    R"("z":{"deep":{"deeper":{"deepest":"bottom"}}}})")},
        {"many keys", many},
        {"empty", Value::dictionary()},
    };
    write([&](KVReadWriteTransaction& t) {
        for (const auto& [key, v] : objects) t.setObject(v, key, "docs");
    });
    auto storedBytes = [this](const std::string& key) {
        sqlite3* raw = nullptr;
        std::string bytes;
        EXPECT_EQ(sqlite3_open_v2(path_.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        sqlite3_prepare_v2(raw, "SELECT data FROM kv_objects WHERE collection = ? AND key = ?", -1, &st, nullptr);
        sqlite3_bind_text(st, 1, "docs", -1, SQLITE_STATIC);
        sqlite3_bind_text(st, 2, key.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            bytes.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)), size_t(sqlite3_column_bytes(st, 0)));
        }
        sqlite3_finalize(st);
        sqlite3_close(raw);
        return bytes;
    };
    std::map<std::string, std::string> written;
    for (const auto& [key, v] : objects) written[key] = storedBytes(key);
    reopenDatabase();
    std::map<std::string, Value> read;
    for (const auto& [key, v] : objects) {
        SCOPED_TRACE(key);
        read[key] = readValue(*bg_, key, "docs");
        EXPECT_EQ(read[key], v);
        EXPECT_EQ(read[key].toJson(), v.toJson());
        EXPECT_EQ(read[key].size(), v.size());
    }
    EXPECT_EQ(read["nested"].atPath("z.deep.deeper.deepest"), Value("bottom"));
    EXPECT_EQ(read["many keys"]["field38"], Value(38));
    EXPECT_EQ(read["many keys"]["field39"], Value("text 39"));
    // Stored again from what was read: the same bytes as the first write.
    write([&](KVReadWriteTransaction& t) {
        for (const auto& [key, v] : read) t.setObject(v, key, "docs");
    });
    for (const auto& [key, v] : objects) EXPECT_EQ(storedBytes(key), written[key]) << key;
    // A read-back dictionary changed by its holder: the connection's cached object stays as stored.
    Value changed = readValue(*bg_, "row", "docs");
    changed.set("score", 8);
    changed.slot("name") = Value("renamed");
    changed.ifDictionary()->erase("bio");
    EXPECT_EQ(changed.toJson(), R"({"name":"renamed","score":8})");
    EXPECT_EQ(readValue(*bg_, "row", "docs"), objects.at("row"));
}

// The connections' object and metadata caches: a full cache hands its oldest entry's place to a
// new key, so whatever it answers must still be the value last put under that key.
TEST(KVLruCacheTest, AFullCacheDropsItsLeastRecentlyUsedKeys) {
    struct Case {
        const char* name;
        size_t limit;
        std::vector<std::pair<std::string, int>> puts;  // value 0: a read of the key instead
        std::map<std::string, int> kept;
    };
    const std::vector<Case> cases = {
        {"under the limit", 3, {{"a", 1}, {"b", 2}}, {{"a", 1}, {"b", 2}}},
        {"the oldest goes", 2, {{"a", 1}, {"b", 2}, {"c", 3}}, {{"b", 2}, {"c", 3}}},
        {"a read keeps a key", 2, {{"a", 1}, {"b", 2}, {"a", 0}, {"c", 3}}, {{"a", 1}, {"c", 3}}},
        {"a put again keeps a key", 2, {{"a", 1}, {"b", 2}, {"a", 4}, {"c", 3}}, {{"a", 4}, {"c", 3}}},
        {"many rounds", 2, {{"a", 1}, {"b", 2}, {"c", 3}, {"d", 4}, {"b", 5}, {"e", 6}}, {{"b", 5}, {"e", 6}}},
        {"keys longer than the short-string buffer", 1,
         {{std::string(40, 'x'), 1}, {"y", 2}, {std::string(40, 'z'), 3}}, {{std::string(40, 'z'), 3}}},
        {"no limit", 0, {{"a", 1}, {"b", 2}, {"c", 3}}, {{"a", 1}, {"b", 2}, {"c", 3}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        KVLruCache<int> cache(c.limit);
        std::set<std::string> all;
        for (const auto& [k, v] : c.puts) {
            all.insert(k);
            if (v == 0) EXPECT_NE(cache.get(k), nullptr);
            else cache.put(k, v);
        }
        EXPECT_EQ(cache.size(), c.kept.size());
        for (const auto& k : all) {
            auto it = c.kept.find(k);
            const int* got = cache.get(k);
            if (it == c.kept.end()) {
                EXPECT_EQ(got, nullptr) << k;
            } else {
                ASSERT_NE(got, nullptr) << k;
                EXPECT_EQ(*got, it->second) << k;
            }
        }
    }
}

// A view's key index against a std::map: keys added, moved between groups, erased in runs (the
// table shifts entries back into each hole, across its end too), grown from empty and cleared.
// The same keys live in two collections, and a collection name and a key can trade bytes
// ("ab" + "c" against "a" + "bc"): each (collection, key) is its own entry.
TEST(KVKeyIndexTest, EntriesFoundAfterAddsErasesAndGrowthMatchAMap) {
    struct Want {
        KVRowPtr row;
        std::string group;
    };
    std::mt19937 rng(4099);
    KVKeyIndex index;
    std::map<std::pair<std::string, std::string>, Want> model;
    const std::vector<std::string> collections{"users", "posts", "ab", "a", ""};
    const std::vector<std::string> groups{"all", "inbox", "archived", ""};
    auto keyOf = [&](int i) {
        static const char* const shapes[] = {"k", "bc", "c", ""};
        return i == 3 ? std::string() : shapes[i % 4] + std::to_string(i / 4);  // one empty key
    };
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        ASSERT_EQ(index.size(), model.size());
        for (const auto& [ck, want] : model) {
            KVKeyIndex::Slot* slot = index.find(ck.first, ck.second);
            ASSERT_NE(slot, nullptr) << ck.first << "/" << ck.second;
            EXPECT_EQ(slot->row, want.row) << ck.first << "/" << ck.second;
            EXPECT_EQ(index.groupName(slot->group), want.group) << ck.first << "/" << ck.second;
        }
        for (int i = 0; i < 40; ++i) {
            const std::string& c = collections[rng() % collections.size()];
            const std::string k = keyOf(int(rng() % 6000));
            if (!model.count({c, k})) {
                EXPECT_EQ(index.find(c, k), nullptr) << c << "/" << k;
            }
        }
    };
    check("empty");
    for (int round = 0; round < 3; ++round) {
        for (int step = 0; step < 12000; ++step) {
            const std::string& c = collections[rng() % collections.size()];
            const std::string k = keyOf(int(rng() % 3000));
            const int what = int(rng() % 100);
            const int growing = step < 7000 ? 70 : 25;  // grow, then mostly erase
            auto it = model.find({c, k});
            if (what < growing) {
                const std::string& g = groups[rng() % groups.size()];
                auto row = std::make_shared<const KVRow>(c, k, KVObject::make(Value(int64_t(step))), 0);
                auto [slot, added] = index.findOrAdd(row, g);
                ASSERT_EQ(added, it == model.end()) << c << "/" << k;
                if (added) {
                    model[{c, k}] = Want{row, g};
                } else {
                    // A write of a known key: the entry takes the new row and, maybe, a new group.
                    ASSERT_EQ(slot->row, it->second.row);
                    slot->row = row;
                    slot->group = index.groupId(g);
                    it->second = Want{row, g};
                }
            } else if (it != model.end()) {
                KVKeyIndex::Slot* slot = index.find(c, k);
                ASSERT_NE(slot, nullptr) << c << "/" << k;
                index.erase(slot);
                model.erase(it);
            } else {
                EXPECT_EQ(index.find(c, k), nullptr) << c << "/" << k;
            }
            if (step % 1000 == 999) check("between steps");
        }
        check("end of a round");
        if (round == 1) {
            index.clear();
            model.clear();
            check("cleared");
        }
    }
    // Emptied entry by entry, then filled again.
    while (!model.empty()) {
        auto it = model.begin();
        index.erase(index.find(it->first.first, it->first.second));
        model.erase(it);
    }
    check("emptied");
    index.reserve(500);
    for (int i = 0; i < 500; ++i) {
        auto row = std::make_shared<const KVRow>("users", keyOf(i), KVObject::make(Value(int64_t(i))), 0);
        ASSERT_TRUE(index.findOrAdd(row, "all").second);
        model[{"users", keyOf(i)}] = Want{row, "all"};
    }
    check("filled again");
}

// A group's mutable rows against a plain vector: places found by binary search over the chunks,
// inserts that split chunks, erases that empty them, rows replaced in place at a chunk's front, and
// snapshots taken between the changes (later changes copy the chunks they touch), with the key
// prefixes the chunks keep beside their rows kept or dropped by the changes. Rows are held by the
// list and the model only, so a row the list still names after dropping it is gone.
TEST(KVRowListTest, PlacesFoundOverTheChunksMatchAPlainSortedList) {
    const std::string group = "g";
    const KVSortingFn sorting = [](const std::string&, const KVViewItem& a, const KVViewItem& b) {
        return a.key.compare(b.key);
    };
    const KVSortKeyFn keyFn = [](const std::string&, const KVViewItem& item, KVSortKey& key) {
        key.appendInt64(item.object.value()["s"].int64Value());
    };
    // Keys longer than the eight bytes kept beside the rows, ten scores alike in those eight
    // ("score 12" of "score 120".."score 129", descending): ties decided on the rows' whole keys.
    const KVSortKeyFn longKeyFn = [](const std::string&, const KVViewItem& item, KVSortKey& key) {
        char text[32];
        snprintf(text, sizeof text, "score %03lld", static_cast<long long>(item.object.value()["s"].int64Value()));
        key.appendString(text, true);
    };
    std::mt19937 rng(977);
    auto row = [&](int64_t score) {
        return std::make_shared<const KVRow>("c", "k" + std::to_string(rng() % 100000),
                                             KVObject::make(Value{{"s", score}}), 0);
    };
    const struct {
        const char* name;
        const KVSortKeyFn* key;
    } orders[] = {{"eight-byte sort keys", &keyFn}, {"long sort keys", &longKeyFn}, {"sorting function only", nullptr}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.name);
        // A new key id per order: the rows' key caches and the chunks' prefixes are per key function.
        const KVRowList::Less less{&sorting, &group, order.key, kvNewSortKeyId()};
        // Changes made with the order at hand keep the chunks' key prefixes; the others drop them.
        auto maybeLess = [&]() { return rng() % 3 ? &less : nullptr; };
        auto before = [&](const KVRowPtr& a, const KVRowPtr& b) { return less(*a, *b); };
        KVRowList list;
        std::vector<KVRowPtr> model;
        std::vector<KVGroupRowsPtr> frozen;
        for (int step = 0; step < 6000; ++step) {
            const int what = int(rng() % 100);
            const int phase = (step / 1500) % 2;  // grow, then mostly shrink
            if (model.empty() || what < (phase == 0 ? 70 : 30)) {
                auto r = row(int64_t(rng() % 500));
                size_t at = list.upperBound(*r, less);
                ASSERT_EQ(at, size_t(std::upper_bound(model.begin(), model.end(), r, before) - model.begin()));
                list.insert(at, r, maybeLess());
                model.insert(model.begin() + ptrdiff_t(at), r);
            } else if (what < 90) {
                size_t at = rng() % model.size();
                list.erase(at);
                model.erase(model.begin() + ptrdiff_t(at));
            } else {
                // A new row of the same key where the old one was, its score moved as far as it
                // still sorts there (the same score when no other fits).
                size_t at = rng() % model.size();
                const KVRow& old = *model[at];
                const int64_t a = at > 0 ? model[at - 1]->object()->value()["s"].int64Value() : 0;
                const int64_t b = at + 1 < model.size() ? model[at + 1]->object()->value()["s"].int64Value() : 499;
                const int64_t lo = std::min(a, b), hi = std::max(a, b);
                auto r = std::make_shared<const KVRow>(old.collection, old.key,
                                                       KVObject::make(Value{{"s", lo + int64_t(rng() % uint64_t(hi - lo + 1))}}), 0);
                const bool fits = (at == 0 || !before(r, model[at - 1])) && (at + 1 >= model.size() || !before(model[at + 1], r));
                if (!fits) r = std::make_shared<const KVRow>(old.collection, old.key, KVObject::make(old.object()->value()), 0);
                list.set(at, r, maybeLess());
                model[at] = r;
            }
            if (step % 500 == 0) frozen.push_back(list.freeze());
            if (step % 97 == 0) {
                ASSERT_EQ(list.size(), model.size());
                for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(list.at(i), model[i]) << i;
            }
            // Probes between the rows: every place the binary search can land.
            if (step % 13 == 0) {
                auto probe = row(int64_t(rng() % 500));
                ASSERT_EQ(list.upperBound(*probe, less),
                          size_t(std::upper_bound(model.begin(), model.end(), probe, before) - model.begin()));
            }
        }
        auto last = list.freeze();
        ASSERT_EQ(last->size(), model.size());
        for (size_t i = 0; i < model.size(); ++i) ASSERT_EQ(last->at(i), model[i]);
    }
}

}  // namespace
}  // namespace rh::test
