// Fixture of the key-value store tests: a fresh app home, a virtual main loop, one database file
// in the private data folder and the usual three connections.
#pragma once

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/kvstore/KVView.h"
#include "support/TestHome.h"

namespace rh::test {

class KVStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        path_ = AppFolders::privateDataPath() + "/test.kvs";
        openDatabase();
        ui_->enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
        (void)ui_->beginLongLivedReadTransaction();
    }
    // Opens the file at path_ and the usual three connections.
    void openDatabase() {
        auto db = KVDatabase::open(path_);
        ASSERT_TRUE(db.ok()) << db.error().debugDescription();
        db_ = *db;
        ui_ = db_->newConnection({"uiReadonlyConnection", 500, 500, true});
        bg_ = db_->newConnection({"bgReadonlyConnection", 1000, 1000, true});
        rw_ = db_->newConnection({"bgReadwriteConnection", 200, 200, false});
    }
    // Closes the connections and the file, so that the file can be changed from outside.
    void closeDatabase() {
        ui_.reset();
        bg_.reset();
        rw_.reset();
        db_.reset();
        RunLoop::main().runUntilIdle();
    }
    // Closes everything and opens the file again, as a relaunch does.
    void reopenDatabase() {
        closeDatabase();
        openDatabase();
    }
    void TearDown() override { closeDatabase(); }

    void write(const std::function<void(KVReadWriteTransaction&)>& fn) {
        auto s = rw_->readWrite([&](KVReadWriteTransaction& t) { fn(t); });
        ASSERT_TRUE(s.ok()) << s.error().debugDescription();
    }
    Value readValue(KVConnection& c, const std::string& key, const std::string& collection) {
        Value v;
        auto s = c.read([&](KVReadTransaction& t) {
            if (auto o = t.object(key, collection)) v = o->value();
        });
        EXPECT_TRUE(s.ok());
        return v;
    }

    TestHome home_;
    std::string path_;
    std::shared_ptr<KVDatabase> db_;
    std::shared_ptr<KVConnection> ui_, bg_, rw_;
};

// A sorted-by-score view: group = the object's "g" (none when missing), order = "s" then key.
// With `keyed`, the view also declares a sort key of the score alone, so that rows of equal scores
// are ordered by the sorting function.
inline std::shared_ptr<KVView> scoreView(std::string collection = "items", bool keyed = false) {
    KVViewOptions options;
    options.allowedCollections = std::set<std::string, std::less<>>{collection};
    if (keyed) {
        options.sortKey = [](const std::string&, const KVViewItem& item, KVSortKey& key) {
            key.appendInt64(item.object.value()["s"].int64Value());
        };
    }
    return std::make_shared<KVView>(
        [](const KVViewItem& item) -> std::optional<std::string> {
            const Value& g = item.object.value()["g"];
            if (!g.isString()) return std::nullopt;
            return *g.ifString();
        },
        [](const std::string&, const KVViewItem& a, const KVViewItem& b) {
            int64_t sa = a.object.value()["s"].int64Value(), sb = b.object.value()["s"].int64Value();
            if (sa != sb) return sa < sb ? -1 : 1;
            return a.key.compare(b.key) < 0 ? -1 : (a.key == b.key ? 0 : 1);
        },
        "100", options);
}

inline Value item(const std::string& group, int64_t score) {
    Value v = Value::dictionary();
    if (!group.empty()) v.set("g", group);
    v.set("s", score);
    return v;
}

// The keys of a view group in view order.
inline std::vector<std::string> groupKeys(KVConnection& c, const std::string& view, const std::string& group) {
    std::vector<std::string> keys;
    (void)c.read([&](KVReadTransaction& t) {
        t.ext(view).enumerateGroup(group, [&](const std::string&, const std::string& key, const KVObjectPtr&, size_t,
                                              bool&) { keys.push_back(key); });
    });
    return keys;
}

}  // namespace rh::test
