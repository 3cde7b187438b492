// SqlDatabase: one SQLite connection (open, exec, transactions, user_version, pragmas).
// SqlStatement: a prepared statement (RAII, bind by index, step, typed reads, reset on scope exit).
//
// Neither is thread-safe: a connection and its statements belong to one owner at a time (the
// entity store's root queue). Every outside value is bound, never pasted into SQL text; SQL text
// is built only from identifiers that the model validated.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rh {

class SqlStatement;

class SqlDatabase {
public:
    struct Options {
        bool readOnly = false;
        bool create = true;
        int busyTimeoutMs = 5000;
        bool wal = true;            // journal_mode=WAL, synchronous=NORMAL
        bool foreignKeys = true;
    };

    // Opens (and by default creates) the file. A file that is not a database answers StoreDamaged;
    // a file held by another connection past the busy timeout answers StoreLocked.
    static Result<std::unique_ptr<SqlDatabase>> open(const std::string& path, Options options);
    static Result<std::unique_ptr<SqlDatabase>> open(const std::string& path) { return open(path, Options{}); }
    ~SqlDatabase();
    SqlDatabase(const SqlDatabase&) = delete;
    SqlDatabase& operator=(const SqlDatabase&) = delete;

    const std::string& path() const { return path_; }

    // Runs one or more statements without results (schema, pragmas).
    Status exec(std::string_view sql);
    Result<SqlStatement> prepare(std::string_view sql);

    Result<int64_t> userVersion();
    Status setUserVersion(int64_t version);
    // True when the table exists in the main schema.
    Result<bool> tableExists(std::string_view name);
    // Changes whenever another connection commits (PRAGMA data_version).
    Result<int64_t> dataVersion();

    int64_t lastInsertRowId() const;
    int changes() const;

    // The error of the last failed call on this connection, in the entity domain.
    Error lastError(std::string_view context) const;

    sqlite3* handle() const { return db_; }

private:
    SqlDatabase(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
    sqlite3* db_ = nullptr;
    std::string path_;
};

// An error value for an SQLite result code (locked, damaged or general failure).
Error sqliteError(int code, std::string_view message, std::string_view context);

class SqlStatement {
public:
    SqlStatement() = default;
    SqlStatement(SqlStatement&& o) noexcept;
    SqlStatement& operator=(SqlStatement&& o) noexcept;
    ~SqlStatement();

    bool isValid() const { return stmt_ != nullptr; }

    // Indexes start at 1, as in SQLite.
    void bindNull(int index);
    void bindInt64(int index, int64_t v);
    void bindDouble(int index, double v);
    void bindText(int index, std::string_view v);
    void bindBlob(int index, const Bytes& v);
    // Binds a Value: null, bool (0/1), int, double, string, date (seconds since 1970), data.
    // Arrays, dictionaries and references are refused.
    Status bindValue(int index, const Value& v);

    // true while a row is ready, false when done.
    Result<bool> step();
    // Steps a statement that returns no rows.
    Status run();
    // Clears bindings and rewinds; called on scope exit of a Scope.
    void reset();

    int columnCount() const;
    bool isNull(int col) const;
    int64_t int64(int col) const;
    double doubleAt(int col) const;
    std::string text(int col) const;
    Bytes blob(int col) const;

    // Resets the statement when it leaves scope (for statements kept prepared by a store).
    class Scope {
    public:
        explicit Scope(SqlStatement& s) : s_(s) {}
        ~Scope() { s_.reset(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SqlStatement& s_;
    };

private:
    friend class SqlDatabase;
    SqlStatement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() succeeded.
class SqlTransaction {
public:
    static Result<std::unique_ptr<SqlTransaction>> begin(SqlDatabase& db);
    ~SqlTransaction();
    Status commit();

private:
    explicit SqlTransaction(SqlDatabase& db) : db_(db) {}
    SqlDatabase& db_;
    bool done_ = false;
};

// True for names safe to use as SQL identifiers: [A-Za-z_][A-Za-z0-9_]*, at most 128 characters.
bool isValidSqlIdentifier(std::string_view name);
// "name" in double quotes (callers pass only validated identifiers).
std::string quoteIdentifier(std::string_view name);

}  // namespace rh
