// The key-value store's SQLite connection: a database handle (open, exec, user_version, a cache of
// prepared statements) over the shared SQLite layer (platform/sqlite) with errors in the store's
// domain, and its prepared statement (the shared SqliteStatement: RAII, bind by index, step, typed
// reads, reset on scope exit). Every outside value is bound, never pasted into SQL text.
//
// Not thread-safe: each handle belongs to one connection of the store, which serialises its use.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/sqlite/SqliteConnection.h"

namespace rh {

inline constexpr std::string_view kKVStoreErrorDomain = "reelhop.kvstore";
enum class KVStoreErrorCode : int64_t {
    OpenFailed = 1,     // the file cannot be opened or is not a database
    Sql = 2,            // an SQLite call failed (the SQLite result code is under "sqlite")
    Corrupt = 3,        // stored bytes that do not decode
    SchemaTooNew = 4,   // a file written by a newer build; left untouched
    RolledBack = 5,     // the transaction was rolled back by its block
    Unsupported = 6,    // an object that cannot be stored (a live reference)
    ExtensionFailed = 7,
};

inline Error kvError(KVStoreErrorCode code, std::string_view message) {
    return Error(kKVStoreErrorDomain, code, message);
}

using KVSqlStatement = SqliteStatement;

class KVSqlDatabase {
public:
    // Opens (creating when missing) a file in WAL mode with foreign keys on and a busy timeout.
    static Result<std::unique_ptr<KVSqlDatabase>> open(const std::string& path, bool create = true);
    ~KVSqlDatabase();
    KVSqlDatabase(const KVSqlDatabase&) = delete;
    KVSqlDatabase& operator=(const KVSqlDatabase&) = delete;

    Status exec(std::string_view sql) { return db_->exec(sql); }
    Result<KVSqlStatement> prepare(std::string_view sql) { return db_->prepare(sql); }
    // A statement prepared once and kept for the life of the handle, by its SQL text.
    Result<KVSqlStatement*> cached(std::string_view sql) { return db_->cached(sql); }
    // The same for the store's SQL in string literals, by address.
    Result<KVSqlStatement*> cachedLiteral(const char* sql) { return db_->cachedLiteral(sql); }
    int64_t userVersion();
    Status setUserVersion(int64_t v) { return db_->setUserVersion(v); }
    int64_t changes() const { return db_->changes(); }
    int64_t lastInsertRowId() const { return db_->lastInsertRowId(); }
    const std::string& path() const { return db_->path(); }

    // The last SQLite failure as an error of the store's domain.
    Error lastError(std::string_view context) const;
    Error errorFor(int rc, std::string_view context) const;

private:
    explicit KVSqlDatabase(std::unique_ptr<SqliteConnection> db) : db_(std::move(db)) {}
    // After each commit: a passive checkpoint once a thousand frames were added to the log since
    // this handle's last one. SQLite's own rule looks at the log's length instead, and the log
    // only starts again from its head when no reader holds a place in it; the UI connection's
    // long-lived read always does, so that rule would checkpoint (and sync the file twice) on
    // every commit once the log passed a thousand frames.
    static int walCommitted(void* self, sqlite3* db, const char* name, int frames);
    std::unique_ptr<SqliteConnection> db_;
    int checkpointedFrames_ = 0;  // the log's length at this handle's last checkpoint
};

}  // namespace rh
