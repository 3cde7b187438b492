// The shared SQLite layer: the stores' settings at open, each failure through the owner's error
// mapping, the prepared-statement cache, bindings and the transaction guard.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>

#include "platform/sqlite/SqliteConnection.h"
#include "support/TestHome.h"

namespace rh {
namespace {

constexpr std::string_view kSqliteTestDomain = "test.sqlite";

// Records each failure as an error whose code is the stage and whose user info holds the rest.
Error recordingMapper(const SqliteFailure& f) {
    Error e(kSqliteTestDomain, f.stage, f.message);
    e.userInfo().set("code", int64_t(f.code));
    e.userInfo().set("detail", std::string(f.detail));
    return e;
}

class SqliteConnectionTest : public ::testing::Test {
protected:
    std::unique_ptr<SqliteConnection> open(const std::string& name, SqliteOptions options = {}) {
        auto db = SqliteConnection::open(home_.file(name), options, &recordingMapper);
        EXPECT_TRUE(db.ok()) << (db.ok() ? "" : db.error().localizedDescription());
        return db.ok() ? std::move(db).value() : nullptr;
    }
    static int64_t pragma(SqliteConnection& db, const char* sql) {
        auto st = db.prepare(sql);
        EXPECT_TRUE(st.ok());
        EXPECT_TRUE(st->step().value());
        return st->int64(0);
    }
    static std::string journalMode(SqliteConnection& db) {
        auto st = db.prepare("PRAGMA journal_mode");
        EXPECT_TRUE(st->step().value());
        return st->text(0);
    }
    test::TestHome home_;
};

TEST_F(SqliteConnectionTest, OpensWithTheStoresSettings) {
    auto db = open("a.sqlite");
    ASSERT_TRUE(db);
    EXPECT_EQ(journalMode(*db), "wal");
    EXPECT_EQ(pragma(*db, "PRAGMA synchronous"), 1);  // NORMAL
    EXPECT_EQ(pragma(*db, "PRAGMA foreign_keys"), 1);
    EXPECT_EQ(pragma(*db, "PRAGMA busy_timeout"), SqliteOptions::kDefaultBusyTimeoutMs);

    // An owner that switches later (after checking the file) gets the same settings.
    SqliteOptions later;
    later.wal = false;
    auto other = open("b.sqlite", later);
    ASSERT_TRUE(other);
    EXPECT_EQ(journalMode(*other), "delete");
    ASSERT_TRUE(other->switchToWal().ok());
    EXPECT_EQ(journalMode(*other), "wal");
    EXPECT_EQ(pragma(*other, "PRAGMA synchronous"), 1);
}

TEST_F(SqliteConnectionTest, EachFailureGoesThroughTheOwnersMapping) {
    // Opening a file in a folder that does not exist.
    SqliteOptions options;
    auto missing = SqliteConnection::open(home_.file("no/such/folder/x.sqlite"), options, &recordingMapper);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().domain(), kSqliteTestDomain);
    EXPECT_EQ(missing.error().code(), int64_t(SqliteStage::Open));
    EXPECT_EQ(missing.error().userInfo()["detail"], Value(home_.file("no/such/folder/x.sqlite")));

    // A file that is not a database fails at open, as damage.
    {
        std::ofstream junk(home_.file("junk.sqlite"), std::ios::binary);
        junk << std::string(4096, 'x');
    }
    auto junk = SqliteConnection::open(home_.file("junk.sqlite"), options, &recordingMapper);
    ASSERT_FALSE(junk.ok());
    EXPECT_EQ(junk.error().code(), int64_t(SqliteStage::Exec));
    EXPECT_TRUE(sqliteCodeIsDamage(int(junk.error().userInfo()["code"].int64Value())));

    auto db = open("c.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY, name TEXT NOT NULL)").ok());
    auto bad = db->prepare("SELECT nothing FROM nowhere");
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().code(), int64_t(SqliteStage::Prepare));
    EXPECT_EQ(bad.error().userInfo()["detail"], Value("SELECT nothing FROM nowhere"));

    auto insert = db->prepare("INSERT INTO t(id, name) VALUES (?, ?)");
    ASSERT_TRUE(insert.ok());
    insert->bindInt64(1, 1);
    auto step = insert->step();
    ASSERT_FALSE(step.ok());  // name is NOT NULL
    EXPECT_EQ(step.error().code(), int64_t(SqliteStage::Step));
    EXPECT_EQ(int(step.error().userInfo()["code"].int64Value()) & 0xff, SQLITE_CONSTRAINT);

    const Status array = insert->bindValue(2, Value::array());
    ASSERT_FALSE(array.ok());
    EXPECT_EQ(array.error().code(), int64_t(SqliteStage::Bind));

    const Status exec = db->exec("INSERT INTO nowhere VALUES (1)");
    ASSERT_FALSE(exec.ok());
    EXPECT_EQ(exec.error().code(), int64_t(SqliteStage::Exec));
}

TEST_F(SqliteConnectionTest, BindsAndReadsEveryKindOfValue) {
    auto db = open("d.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE v(i INTEGER PRIMARY KEY, x)").ok());
    struct Case {
        Value value;
        int type;
    };
    const Case cases[] = {
        {Value(), SQLITE_NULL},
        {Value(true), SQLITE_INTEGER},
        {Value(int64_t(-7)), SQLITE_INTEGER},
        {Value(2.5), SQLITE_FLOAT},
        {Value("text"), SQLITE_TEXT},
        {Value(Bytes{}), SQLITE_BLOB},  // empty data stays a blob, not NULL
        {Value(Bytes{1, 2, 3}), SQLITE_BLOB},
    };
    auto insert = db->prepare("INSERT INTO v(i, x) VALUES (?, ?)");
    ASSERT_TRUE(insert.ok());
    // Each value bound twice: copied, and in place (its bytes read at the step); the bound value
    // changes after its run either way, and the row keeps what was bound.
    for (size_t i = 0; i < std::size(cases); ++i) {
        for (bool inPlace : {false, true}) {
            SqliteStatement::Scope scope(*insert, inPlace);
            insert->bindInt64(1, int64_t(2 * i + inPlace));
            Value held = cases[i].value;
            ASSERT_TRUE((inPlace ? insert->bindValueInPlace(2, held) : insert->bindValue(2, held)).ok());
            ASSERT_TRUE(insert->run().ok());
            held = Value("changed after the run");
        }
    }
    auto read = db->prepare("SELECT typeof(x), x FROM v ORDER BY i");
    ASSERT_TRUE(read.ok());
    for (size_t row = 0; row < 2 * std::size(cases); ++row) {
        const Case& c = cases[row / 2];
        SCOPED_TRACE(row % 2 ? "bound in place" : "bound as a copy");
        ASSERT_TRUE(read->step().value());
        const std::string type = read->text(0);
        switch (c.type) {
            case SQLITE_NULL: EXPECT_EQ(type, "null"); break;
            case SQLITE_INTEGER: EXPECT_EQ(type, "integer"); break;
            case SQLITE_FLOAT: EXPECT_EQ(type, "real"); break;
            case SQLITE_TEXT: EXPECT_EQ(type, "text"); EXPECT_EQ(read->textView(1), *c.value.ifString()); break;
            case SQLITE_BLOB: EXPECT_EQ(type, "blob"); EXPECT_EQ(read->blob(1), *c.value.ifData()); break;
        }
    }
    EXPECT_FALSE(read->step().value());
}

// A scope for a caller that binds every parameter each run leaves the bindings for the next run;
// the plain scope clears them, so a parameter left out binds NULL.
TEST_F(SqliteConnectionTest, AScopeClearsTheBindingsUnlessEveryParameterIsBoundEachRun) {
    auto db = open("k.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(i INTEGER PRIMARY KEY, x)").ok());
    auto insert = db->prepare("INSERT INTO t(i, x) VALUES (?, ?)");
    ASSERT_TRUE(insert.ok());
    struct Run {
        const char* bind;  // what this run binds to x (null: nothing)
        bool keepAfter;    // its scope keeps the bindings for the next run
        const char* x;     // what x reads back (null: NULL)
    };
    const Run runs[] = {
        {"first", true, "first"},
        {nullptr, true, "first"},  // kept from the run before
        {"third", false, "third"},  // a new binding replaces the kept one
        {nullptr, false, nullptr},  // the plain scope of the run before cleared it
    };
    for (size_t i = 0; i < std::size(runs); ++i) {
        SqliteStatement::Scope scope(*insert, runs[i].keepAfter);
        insert->bindInt64(1, int64_t(i));
        if (runs[i].bind) insert->bindText(2, runs[i].bind);
        ASSERT_TRUE(insert->run().ok()) << i;
    }
    auto read = db->prepare("SELECT x FROM t ORDER BY i");
    ASSERT_TRUE(read.ok());
    for (const Run& r : runs) {
        ASSERT_TRUE(read->step().value());
        if (r.x) EXPECT_EQ(read->textView(0), r.x);
        else EXPECT_TRUE(read->isNull(0));
    }
}

TEST_F(SqliteConnectionTest, CachedStatementsAreReusedUpToTheLimit) {
    auto db = open("e.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY)").ok());
    auto first = db->cached("SELECT count(*) FROM t");
    ASSERT_TRUE(first.ok());
    {
        SqliteStatement::Scope scope(**first);
        ASSERT_TRUE((*first)->step().value());
        EXPECT_EQ((*first)->int64(0), 0);
    }
    // The same text (from another buffer) is the same statement, rewound by the scope.
    const std::string again = "SELECT count(*) FROM t";
    auto second = db->cached(again);
    ASSERT_TRUE(second.ok());
    EXPECT_EQ(*first, *second);
    static const char* const kLiteral = "SELECT count(*) FROM t";
    auto literal = db->cachedLiteral(kLiteral);
    ASSERT_TRUE(literal.ok());
    EXPECT_EQ(*literal, *first);
    EXPECT_EQ(*db->cachedLiteral(kLiteral), *first);
    ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)").ok());
    {
        SqliteStatement::Scope scope(**second);
        ASSERT_TRUE((*second)->step().value());
        EXPECT_EQ((*second)->int64(0), 1);
    }

    // Past the limit the cache starts over; every statement still works.
    db->setCacheLimit(4);
    for (int i = 0; i < 10; ++i) {
        auto st = db->cached("SELECT " + std::to_string(i));
        ASSERT_TRUE(st.ok());
        SqliteStatement::Scope scope(**st);
        ASSERT_TRUE((*st)->step().value());
        EXPECT_EQ((*st)->int64(0), i);
    }
    auto bad = db->cached("SELECT FROM");
    EXPECT_FALSE(bad.ok());
    // Statements found by address go with the rest when the cache starts over.
    static const char* const kOther = "SELECT 42";
    auto kept = db->cachedLiteral(kOther);
    ASSERT_TRUE(kept.ok());
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(db->cached("SELECT " + std::to_string(100 + i)).ok());
    auto again42 = db->cachedLiteral(kOther);
    ASSERT_TRUE(again42.ok());
    SqliteStatement::Scope scope(**again42);
    ASSERT_TRUE((*again42)->step().value());
    EXPECT_EQ((*again42)->int64(0), 42);
}

TEST_F(SqliteConnectionTest, TransactionRollsBackUnlessCommitted) {
    auto db = open("f.sqlite");
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->exec("CREATE TABLE t(id INTEGER PRIMARY KEY)").ok());
    {
        auto tx = SqliteTransaction::begin(*db);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (1)").ok());
    }
    EXPECT_EQ(pragma(*db, "SELECT count(*) FROM t"), 0);
    {
        auto tx = SqliteTransaction::begin(*db);
        ASSERT_TRUE(tx.ok());
        ASSERT_TRUE(db->exec("INSERT INTO t VALUES (2)").ok());
        ASSERT_TRUE((*tx)->commit().ok());
    }
    EXPECT_EQ(pragma(*db, "SELECT count(*) FROM t"), 1);
    EXPECT_EQ(db->changes(), 1);
    ASSERT_TRUE(db->setUserVersion(3).ok());
    EXPECT_EQ(db->userVersion().value(), 3);
    EXPECT_TRUE(db->tableExists("t").value());
    EXPECT_FALSE(db->tableExists("u").value());
}

}  // namespace
}  // namespace rh
