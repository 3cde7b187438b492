// The order of views kept in the file: read back at registration instead of rebuilt, kept with
// every write, rebuilt whenever it may be stale; rows read from it hold the object of their
// snapshot.
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include "KVTestSupport.h"
#include "platform/kvstore/KVValueCodec.h"
#include "platform/kvstore/KVViewPages.h"

namespace rh::test {
namespace {

struct OrderedModelEntry {
    std::string group;
    int64_t score;
};
using OrderedModel = std::map<std::string, OrderedModelEntry>;

// The keys of a group in score order (then key), ascending or descending.
std::vector<std::string> storedOrderModelKeys(const OrderedModel& m, const std::string& group, bool descending = false) {
    std::vector<std::pair<int64_t, std::string>> rows;
    for (const auto& [k, e] : m)
        if (e.group == group) rows.emplace_back(e.score, k);
    std::sort(rows.begin(), rows.end());
    if (descending) std::reverse(rows.begin(), rows.end());
    std::vector<std::string> keys;
    for (auto& r : rows) keys.push_back(r.second);
    return keys;
}

// A score view whose grouping function counts its calls: a registration that reads the stored
// order calls it for no object.
std::shared_ptr<KVView> countingView(std::atomic<int>& groupings, std::string tag = "100", bool descending = false,
                                     std::string collection = "items") {
    auto base = scoreView(std::move(collection));
    KVViewOptions options = base->options();
    return std::make_shared<KVView>(
        [&groupings, grouping = base->grouping()](const KVViewItem& item) {
            ++groupings;
            return grouping(item);
        },
        [descending, sorting = base->sorting()](const std::string& g, const KVViewItem& a, const KVViewItem& b) {
            return descending ? sorting(g, b, a) : sorting(g, a, b);
        },
        std::move(tag), options);
}

class KVStoredOrderTest : public KVStoreTest {
protected:
    void registerView(std::shared_ptr<KVView> view, const std::string& name = "byScore") {
        auto s = db_->registerExtension(std::move(view), name);
        ASSERT_TRUE(s.ok()) << s.error().debugDescription();
    }
    // The file opened again with both collections emptied, as each case starts.
    void reopenEmptied() {
        reopenDatabase();
        write([](KVReadWriteTransaction& t) {
            t.removeAllObjectsInCollection("items");
            t.removeAllObjectsInCollection("elsewhere");
        });
    }
    // Every group of the view against the model, objects included (read through the view).
    void expectViewIs(const OrderedModel& model, const std::vector<std::string>& groups, bool descending = false,
                      const std::string& view = "byScore") {
        for (const auto& g : groups) {
            ASSERT_EQ(groupKeys(*bg_, view, g), storedOrderModelKeys(model, g, descending)) << g;
        }
        ASSERT_TRUE(bg_->read([&](KVReadTransaction& t) {
                           for (const auto& g : groups) {
                               t.ext(view).enumerateGroup(
                                   g, [&](const std::string&, const std::string& key, const KVObjectPtr& o, size_t,
                                          bool&) {
                                       ASSERT_TRUE(o);
                                       const auto& e = model.at(key);
                                       EXPECT_EQ(o->value(), item(e.group, e.score)) << key;
                                   });
                           }
                       }).ok());
    }
};

// Random writes over enough keys to split and merge pages, rolled-back writes among them, and a
// relaunch every few steps: each relaunch reads the view from the file (no grouping call) and
// finds exactly the model.
TEST_F(KVStoredOrderTest, TheStoredOrderFollowsEveryWriteAcrossRelaunches) {
    const std::vector<std::string> groups{"a", "b", "c"};
    std::atomic<int> groupings{0};
    registerView(countingView(groupings));
    std::mt19937 rng(4242);
    auto pick = [&](int n) { return int(rng() % unsigned(n)); };
    OrderedModel model;
    for (int step = 0; step < 60; ++step) {
        SCOPED_TRACE("step " + std::to_string(step));
        OrderedModel next = model;
        bool rollback = pick(8) == 0;
        auto s = rw_->readWrite([&](KVReadWriteTransaction& t) {
            int ops = step == 0 ? 1500 : 1 + pick(step % 5 == 0 ? 400 : 8);
            for (int i = 0; i < ops; ++i) {
                std::string key = "k" + std::to_string(pick(2000));
                int what = pick(100);
                if (what < 70) {
                    std::string g = pick(6) == 0 ? "" : groups[size_t(pick(3))];
                    int64_t score = pick(1000);
                    t.setObject(item(g, score), key, "items");
                    if (g.empty()) next.erase(key);
                    else next[key] = OrderedModelEntry{g, score};
                } else if (what < 97) {
                    t.removeObject(key, "items");
                    next.erase(key);
                } else {
                    t.setObject(item("a", 1), key, "elsewhere");
                }
            }
            if (rollback) t.rollback();
        });
        if (!rollback) {
            ASSERT_TRUE(s.ok()) << s.error().debugDescription();
            model = std::move(next);
        }
        if (step % 6 == 5) {
            reopenDatabase();
            groupings = 0;
            registerView(countingView(groupings));
            EXPECT_EQ(groupings.load(), 0) << "the view was rebuilt instead of read from the file";
        }
        expectViewIs(model, groups);
    }
}

// Every way the stored order can go stale makes the next registration rebuild the view.
TEST_F(KVStoredOrderTest, AStoredOrderThatMayBeStaleIsRebuilt) {
    struct Case {
        const char* name;
        std::function<void(OrderedModel&)> between;  // after the first launch
        std::string tag = "100";
        bool descending = false;
        std::string collection = "items";
        bool rebuilt = true;
    };
    auto closeAndWriteWithoutTheView = [this](OrderedModel& m) {
        reopenDatabase();
        write([](KVReadWriteTransaction& t) { t.setObject(item("a", -5), "late", "items"); });
        m["late"] = OrderedModelEntry{"a", -5};
    };
    const std::vector<Case> cases{
        {"nothing happens in between", [this](OrderedModel&) { reopenDatabase(); }, "100", false, "items",
         false},
        {"a new version tag with a new order", [this](OrderedModel&) { reopenDatabase(); }, "101", true},
        {"other allowed collections",
         [this](OrderedModel& m) {
             write([](KVReadWriteTransaction& t) { t.setObject(item("a", 4), "o1", "others"); });
             reopenDatabase();
             m = OrderedModel{{"o1", OrderedModelEntry{"a", 4}}};
         },
         "100", false, "others"},
        {"a write while the view is not registered", closeAndWriteWithoutTheView},
        {"a write after the view was unregistered",
         [this](OrderedModel& m) {
             ASSERT_TRUE(db_->unregisterExtension("byScore"));
             write([](KVReadWriteTransaction& t) { t.removeObject("k3", "items"); });
             m.erase("k3");
             reopenDatabase();
         }},
        {"a write of another database object over the file",
         [this](OrderedModel& m) {
             auto other = KVDatabase::open(path_);
             ASSERT_TRUE(other.ok());
             auto w = (*other)->newConnection({"other", 10, 10, false});
             ASSERT_TRUE(w->readWrite([](KVReadWriteTransaction& t) { t.setObject(item("b", 0), "k1", "items"); }).ok());
             m["k1"] = OrderedModelEntry{"b", 0};
             // This database writes on, unaware of that write in its view.
             write([](KVReadWriteTransaction& t) { t.setObject(item("a", 50), "k2", "items"); });
             m["k2"] = OrderedModelEntry{"a", 50};
             w.reset();
             other->reset();
             reopenDatabase();
         }},
        {"a damaged page",
         [this](OrderedModel&) {
             reopenDatabase();
             closeDatabase();
             sqlite3* raw = nullptr;
             ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
             EXPECT_EQ(sqlite3_exec(raw, "UPDATE kv_view_pages SET keys = x'05ff'", nullptr, nullptr, nullptr), SQLITE_OK);
             sqlite3_close(raw);
             reopenDatabase();
         }},
    };
    std::atomic<int> groupings{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh file per case: the first launch stores the view.
        reopenDatabase();
        ui_.reset();
        bg_.reset();
        rw_.reset();
        db_.reset();
        std::filesystem::remove(path_);
        std::filesystem::remove(path_ + "-wal");
        std::filesystem::remove(path_ + "-shm");
        reopenDatabase();
        groupings = 0;
        registerView(countingView(groupings));
        OrderedModel model;
        write([&](KVReadWriteTransaction& t) {
            for (int i = 0; i < 700; ++i) {
                std::string g = i % 3 ? "a" : "b";
                t.setObject(item(g, (i * 37) % 101), "k" + std::to_string(i), "items");
                model["k" + std::to_string(i)] = OrderedModelEntry{g, (i * 37) % 101};
            }
        });
        c.between(model);
        groupings = 0;
        registerView(countingView(groupings, c.tag, c.descending, c.collection));
        EXPECT_EQ(groupings.load() > 0, c.rebuilt);
        expectViewIs(model, {"a", "b"}, c.descending);
        // The order stored now is the right one, and is used by the next launch.
        reopenDatabase();
        groupings = 0;
        registerView(countingView(groupings, c.tag, c.descending, c.collection));
        EXPECT_EQ(groupings.load(), 0);
        expectViewIs(model, {"a", "b"}, c.descending);
    }
}

void storedOrderPutVarint(Bytes& out, uint64_t v) {
    for (; v >= 0x80; v >>= 7) out.push_back(uint8_t(v) | 0x80);
    out.push_back(uint8_t(v));
}

// Runs `change` on the file with the database closed.
void storedOrderEditFile(const std::string& path, const std::function<void(sqlite3*)>& change) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    change(raw);
    sqlite3_close(raw);
}

// Pages remember where each object sat in kv_objects so that a launch reads it by rowid, and a second
// view shares the first one's rows through them. Rowids that moved (renumbered, reused by other keys)
// or pages of the older form without rowids still give every row its own object, and the
// registrations still read the order from the file.
TEST_F(KVStoredOrderTest, ObjectsAreFoundWhereverTheirRowidsWent) {
    auto exec = [](sqlite3* raw, const char* sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    };
    // Every page rewritten as builds before the rowids wrote it: count, then (collection, key) pairs.
    auto rewriteWithoutRowids = [](sqlite3* raw) {
        std::vector<std::pair<int64_t, Bytes>> pages;
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "SELECT id, keys FROM kv_view_pages", -1, &st, nullptr), SQLITE_OK);
        while (sqlite3_step(st) == SQLITE_ROW) {
            std::vector<KVPageEntry> entries;
            ASSERT_TRUE(kvDecodePage(static_cast<const uint8_t*>(sqlite3_column_blob(st, 1)),
                                     size_t(sqlite3_column_bytes(st, 1)), entries));
            Bytes old;
            storedOrderPutVarint(old, entries.size());
            for (const auto& e : entries) {
                EXPECT_NE(e.rowid, 0) << e.key;
                for (const std::string* part : {&e.collection, &e.key}) {
                    storedOrderPutVarint(old, part->size());
                    old.insert(old.end(), part->begin(), part->end());
                }
            }
            pages.emplace_back(sqlite3_column_int64(st, 0), std::move(old));
        }
        sqlite3_finalize(st);
        ASSERT_EQ(sqlite3_prepare_v2(raw, "UPDATE kv_view_pages SET keys = ?2 WHERE id = ?1", -1, &st, nullptr),
                  SQLITE_OK);
        for (const auto& [id, bytes] : pages) {
            sqlite3_bind_int64(st, 1, id);
            sqlite3_bind_blob(st, 2, bytes.data(), int(bytes.size()), SQLITE_TRANSIENT);
            EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
            sqlite3_reset(st);
        }
        sqlite3_finalize(st);
    };
    struct Case {
        const char* name;
        std::function<void(sqlite3*)> change;
    };
    const std::vector<Case> cases{
        {"rowids moved past every stored one", [&](sqlite3* raw) { exec(raw, "UPDATE kv_objects SET rowid = rowid + 100000"); }},
        // Rowid r becomes 1000 - r: most stored rowids now name another key's object.
        {"rowids reused by other keys",
         [&](sqlite3* raw) { exec(raw, "UPDATE kv_objects SET rowid = -rowid; UPDATE kv_objects SET rowid = 1000 + rowid"); }},
        {"a vacuum after deletions",
         [&](sqlite3* raw) {
             exec(raw, "DELETE FROM kv_objects WHERE collection = 'elsewhere'; VACUUM");
         }},
        {"pages of the older form", rewriteWithoutRowids},
    };
    std::atomic<int> groupings{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reopenEmptied();
        auto registerBoth = [&] {
            registerView(countingView(groupings));
            registerView(countingView(groupings, "100", true), "byScoreDown");
        };
        if (!db_->registeredExtension("byScore")) registerBoth();
        OrderedModel model;
        write([&](KVReadWriteTransaction& t) {
            for (int i = 0; i < 600; ++i) {
                const std::string key = "k" + std::to_string(i);
                if (i % 4 == 0) t.setObject(item("a", 0), "e" + std::to_string(i), "elsewhere");
                t.setObject(item(i % 3 ? "a" : "b", (i * 37) % 101), key, "items");
                model[key] = OrderedModelEntry{i % 3 ? "a" : "b", (i * 37) % 101};
            }
        });
        // Updates keep their rowid, a removed and written again key takes a new one.
        write([&](KVReadWriteTransaction& t) {
            for (int i = 0; i < 600; i += 7) {
                const std::string key = "k" + std::to_string(i);
                if (i % 2) t.removeObject(key, "items");
                t.setObject(item("a", 200 + i), key, "items");
                model[key] = OrderedModelEntry{"a", 200 + i};
            }
        });
        reopenDatabase();
        closeDatabase();
        storedOrderEditFile(path_, c.change);
        reopenDatabase();
        groupings = 0;
        registerBoth();
        EXPECT_EQ(groupings.load(), 0) << "a view was rebuilt instead of read from the file";
        expectViewIs(model, {"a", "b"});
        expectViewIs(model, {"a", "b"}, true, "byScoreDown");
        // The next write and launch go on from there.
        write([&](KVReadWriteTransaction& t) { t.setObject(item("b", -1), "k1", "items"); });
        model["k1"] = OrderedModelEntry{"b", -1};
        reopenDatabase();
        groupings = 0;
        registerBoth();
        EXPECT_EQ(groupings.load(), 0);
        expectViewIs(model, {"a", "b"}, true, "byScoreDown");
        expectViewIs(model, {"a", "b"});
    }
}

// A launch that reads a long view to its end reads the objects of the pages still ahead in one pass
// over the table once it has read a few pages; each row still gets its own object: with other
// collections' objects between them in the table, with rowids reused by other keys, and with writes
// that replace or remove rows of the pages not read yet (a reader on the snapshot before them still
// reads the old objects, the next reads the new ones).
TEST_F(KVStoredOrderTest, AViewReadToItsEndGivesEveryRowItsObjectAfterReadingAhead) {
    auto exec = [](sqlite3* raw, const char* sql) {
        char* err = nullptr;
        EXPECT_EQ(sqlite3_exec(raw, sql, nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
        sqlite3_free(err);
    };
    struct Case {
        const char* name;
        std::function<void(sqlite3*)> change;  // on the closed file, or null
        bool writeAhead;  // a write into the pages not read yet, after the first pages are read
    };
    const std::vector<Case> cases{
        {"the file as written", nullptr, false},
        // Rowid r becomes 5000 - r: most stored rowids now name another key's object.
        {"rowids reused by other keys",
         [&](sqlite3* raw) { exec(raw, "UPDATE kv_objects SET rowid = -rowid; UPDATE kv_objects SET rowid = 5000 + rowid"); },
         false},
        {"writes into the pages ahead", nullptr, true},
    };
    constexpr int kItems = 3000;
    std::atomic<int> groupings{0};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reopenEmptied();
        if (!db_->registeredExtension("byScore")) registerView(countingView(groupings));
        OrderedModel model;
        write([&](KVReadWriteTransaction& t) {
            for (int i = 0; i < kItems; ++i) {
                const std::string key = "k" + std::to_string(i);
                if (i % 5 == 0) t.setObject(item("a", 0), "e" + std::to_string(i), "elsewhere");
                t.setObject(item("a", (i * 7919) % 10007), key, "items");
                model[key] = OrderedModelEntry{"a", (i * 7919) % 10007};
            }
        });
        const std::vector<std::string> order = storedOrderModelKeys(model, "a");
        if (c.change) {
            closeDatabase();
            storedOrderEditFile(path_, c.change);
        }
        reopenDatabase();
        groupings = 0;
        registerView(countingView(groupings));
        ASSERT_EQ(groupings.load(), 0) << "the view was rebuilt instead of read from the file";
        // The first fifth of the view read, object by object.
        const size_t head = kItems / 5;
        ASSERT_TRUE(bg_->read([&](KVReadTransaction& t) {
                           t.ext("byScore").enumerateGroup(
                               "a", [&](const std::string&, const std::string& key, const KVObjectPtr& o, size_t i,
                                        bool& stop) {
                                   ASSERT_TRUE(o);
                                   EXPECT_EQ(key, order[i]);
                                   EXPECT_EQ(o->value(), item("a", model.at(key).score)) << key;
                                   stop = i + 1 >= head;
                               });
                       }).ok());
        OrderedModel before = model;
        auto old = db_->newConnection({"old", 0, 0, true});
        (void)old->beginLongLivedReadTransaction();
        if (c.writeAhead) {
            // Every seventh row past the head moves, every eleventh goes.
            write([&](KVReadWriteTransaction& t) {
                for (size_t i = head; i < order.size(); ++i) {
                    const std::string& key = order[i];
                    if (i % 11 == 0) {
                        t.removeObject(key, "items");
                        model.erase(key);
                    } else if (i % 7 == 0) {
                        t.setObject(item("a", -int64_t(i)), key, "items");
                        model[key] = OrderedModelEntry{"a", -int64_t(i)};
                    }
                }
            });
        }
        expectViewIs(model, {"a"});
        // The reader of the snapshot before the write, with its own caches empty.
        std::vector<std::string> oldKeys;
        ASSERT_TRUE(old->read([&](KVReadTransaction& t) {
                           t.ext("byScore").enumerateGroup(
                               "a", [&](const std::string&, const std::string& key, const KVObjectPtr& o, size_t,
                                        bool&) {
                                   oldKeys.push_back(key);
                                   ASSERT_TRUE(o);
                                   EXPECT_EQ(o->value(), item("a", before.at(key).score)) << key;
                               });
                       }).ok());
        EXPECT_EQ(oldKeys, order);
        old.reset();
    }
}

// Rows read from the stored order have not read their object yet. A reader still on an older
// snapshot reads the object of that snapshot after writes replaced or removed it, also once the
// view is no longer registered.
TEST_F(KVStoredOrderTest, RowsReadFromTheFileHoldTheObjectOfTheirSnapshot) {
    std::atomic<int> groupings{0};
    for (bool unregister : {false, true}) {
        SCOPED_TRACE(unregister ? "view unregistered before the writes" : "view registered");
        write([](KVReadWriteTransaction& t) {
            t.removeAllObjectsInCollection("items");
            for (int i = 0; i < 20; ++i) t.setObject(item("a", i), "k" + std::to_string(i), "items");
        });
        if (!db_->registeredExtension("byScore")) registerView(countingView(groupings));
        reopenDatabase();
        registerView(countingView(groupings));
        auto old = db_->newConnection({"old", 0, 0, true});
        (void)old->beginLongLivedReadTransaction();
        if (unregister) {
            ASSERT_TRUE(db_->unregisterExtension("byScore"));
        }
        write([](KVReadWriteTransaction& t) {
            t.setObject(item("a", 3), "k0", "items");  // moves within the group
            t.setObject(item("b", 7), "k1", "items");  // leaves the group
            t.removeObject("k2", "items");
            for (int i = 3; i < 20; ++i) t.setObject(item("a", 100 + i), "k" + std::to_string(i), "items");
        });
        std::vector<int64_t> scores;
        ASSERT_TRUE(old->read([&](KVReadTransaction& t) {
                           t.ext("byScore").enumerateGroup(
                               "a", [&](const std::string&, const std::string&, const KVObjectPtr& o, size_t, bool&) {
                                   scores.push_back(o->value()["s"].int64Value());
                               });
                       }).ok());
        std::vector<int64_t> expected;
        for (int i = 0; i < 20; ++i) expected.push_back(i);
        EXPECT_EQ(scores, expected);
        old.reset();
        if (unregister) registerView(countingView(groupings));
    }
}

// A file of the first schema (objects only) opens, gains the stored orders and keeps its objects.
TEST_F(KVStoredOrderTest, AFileOfTheFirstSchemaIsMigrated) {
    ui_.reset();
    bg_.reset();
    rw_.reset();
    db_.reset();
    const std::string old = path_ + ".first";
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(old.c_str(), &raw), SQLITE_OK);
        Value v = item("a", 9);
        Bytes data{'V'};
        ASSERT_TRUE(KVValueCodec::encode(v, data).ok());
        const std::string schema =
            "PRAGMA journal_mode=WAL;"
            "CREATE TABLE kv_info(id INTEGER PRIMARY KEY CHECK (id = 1));"
            "INSERT INTO kv_info(id) VALUES (1);"
            "CREATE TABLE kv_objects(collection TEXT NOT NULL, key TEXT NOT NULL, data BLOB NOT NULL, metadata BLOB,"
            " PRIMARY KEY (collection, key));"
            "CREATE TABLE kv_secondary_index(ext TEXT NOT NULL, collection TEXT NOT NULL, key TEXT NOT NULL,"
            " columns BLOB NOT NULL, PRIMARY KEY (ext, collection, key)) WITHOUT ROWID;"
            "PRAGMA user_version=1;";
        ASSERT_EQ(sqlite3_exec(raw, schema.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
        sqlite3_stmt* st = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(raw, "INSERT INTO kv_objects(collection, key, data) VALUES ('items', 'x', ?1)", -1,
                                     &st, nullptr),
                  SQLITE_OK);
        sqlite3_bind_blob(st, 1, data.data(), int(data.size()), SQLITE_TRANSIENT);
        EXPECT_EQ(sqlite3_step(st), SQLITE_DONE);
        sqlite3_finalize(st);
        sqlite3_close(raw);
    }
    path_ = old;
    reopenDatabase();
    std::atomic<int> groupings{0};
    registerView(countingView(groupings));
    EXPECT_EQ(groupKeys(*bg_, "byScore", "a"), std::vector<std::string>{"x"});
    write([](KVReadWriteTransaction& t) { t.setObject(item("a", 1), "y", "items"); });
    reopenDatabase();
    groupings = 0;
    registerView(countingView(groupings));
    EXPECT_EQ(groupings.load(), 0);
    EXPECT_EQ(groupKeys(*bg_, "byScore", "a"), (std::vector<std::string>{"y", "x"}));
    EXPECT_EQ(readValue(*bg_, "x", "items"), item("a", 9));
}

}  // namespace
}  // namespace rh::test
