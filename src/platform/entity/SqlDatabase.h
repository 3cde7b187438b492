// SqlDatabase: one SQLite connection of the entity layer (open, exec, transactions, user_version,
// pragmas), over the shared SQLite layer (platform/sqlite) with errors in the entity domain.
// SqlStatement: a prepared statement (the shared SqliteStatement: RAII, bind by index, step, typed
// reads, reset on scope exit).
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
#include "platform/sqlite/SqliteConnection.h"

struct sqlite3;

namespace rh {

using SqlStatement = SqliteStatement;

class SqlDatabase {
public:
    struct Options {
        bool readOnly = false;
        bool create = true;
        int busyTimeoutMs = SqliteOptions::kDefaultBusyTimeoutMs;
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

    const std::string& path() const { return db_->path(); }

    // journal_mode=WAL and synchronous=NORMAL, for a store that switches after checking the file.
    Status switchToWal() { return db_->switchToWal(); }

    // Runs one or more statements without results (schema, pragmas).
    Status exec(std::string_view sql) { return db_->exec(sql); }
    Result<SqlStatement> prepare(std::string_view sql) { return db_->prepare(sql); }
    // A statement kept prepared by its text (at most 64 kept; hold the pointer for one call only).
    Result<SqlStatement*> cached(std::string_view sql) { return db_->cached(sql); }

    Result<int64_t> userVersion() { return db_->userVersion(); }
    Status setUserVersion(int64_t version) { return db_->setUserVersion(version); }
    // True when the table exists in the main schema.
    Result<bool> tableExists(std::string_view name) { return db_->tableExists(name); }
    // Changes whenever another connection commits (PRAGMA data_version).
    Result<int64_t> dataVersion() { return db_->dataVersion(); }

    int64_t lastInsertRowId() const { return db_->lastInsertRowId(); }
    int changes() const { return int(db_->changes()); }

    // The error of the last failed call on this connection, in the entity domain.
    Error lastError(std::string_view context) const;

    sqlite3* handle() const { return db_->handle(); }
    SqliteConnection& connection() { return *db_; }

private:
    explicit SqlDatabase(std::unique_ptr<SqliteConnection> db) : db_(std::move(db)) {}
    std::unique_ptr<SqliteConnection> db_;
};

// An error value for an SQLite result code (locked, damaged or general failure).
Error sqliteError(int code, std::string_view message, std::string_view context);

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() succeeded.
class SqlTransaction {
public:
    static Result<std::unique_ptr<SqlTransaction>> begin(SqlDatabase& db);
    ~SqlTransaction();
    Status commit();

private:
    explicit SqlTransaction(std::unique_ptr<SqliteTransaction> tx) : tx_(std::move(tx)) {}
    std::unique_ptr<SqliteTransaction> tx_;
};

// True for names safe to use as SQL identifiers: [A-Za-z_][A-Za-z0-9_]*, at most 128 characters.
bool isValidSqlIdentifier(std::string_view name);
// "name" in double quotes (callers pass only validated identifiers).
std::string quoteIdentifier(std::string_view name);

}  // namespace rh
