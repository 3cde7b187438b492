// The SQLite layer under both stores (the entity layer and the key-value store):
// - SqliteConnection: one connection (open with the stores' settings, exec, prepare, a cache of
//   prepared statements, user_version, data_version);
// - SqliteStatement: a prepared statement (RAII, bind by index, step, typed reads, reset on scope
//   exit);
// - SqliteTransaction: a BEGIN IMMEDIATE guard that rolls back unless committed.
// Each store keeps its own error domain: a connection is opened with an SqliteErrorMapper that
// turns every SQLite failure into the owner's Error, and its statements use the same one.
//
// Not thread-safe: a connection and its statements belong to one owner at a time (the entity
// store's root queue, one connection of the key-value store). Every outside value is bound, never
// pasted into SQL text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace rh {

// The settings every store file is opened with (one place for WAL, synchronous mode, busy wait).
struct SqliteOptions {
    static constexpr int kDefaultBusyTimeoutMs = 5000;
    bool readOnly = false;
    bool create = true;
    int busyTimeoutMs = kDefaultBusyTimeoutMs;
    bool wal = true;  // journal_mode=WAL and synchronous=NORMAL
    bool foreignKeys = true;
    // Reads the schema once after opening, so that a damaged or foreign file fails at open.
    bool checkReadable = true;
};

// What failed, for the owner's error mapping.
enum class SqliteStage {
    Open,        // sqlite3_open_v2; detail: the path
    Configure,   // the file cannot be switched to WAL; detail: the path
    Exec,        // detail: the SQL text
    Prepare,     // detail: the SQL text
    Step,        // detail: the SQL text
    Bind,        // a value that cannot be bound; detail: its description
};

struct SqliteFailure {
    int code = 0;             // the (extended) SQLite result code; 0 for Configure and Bind
    std::string_view message;  // SQLite's message
    SqliteStage stage = SqliteStage::Exec;
    std::string_view detail;
};

using SqliteErrorMapper = Error (*)(const SqliteFailure& failure);

// True for the primary result codes of a file that is not a database or is damaged.
bool sqliteCodeIsDamage(int code);
// True for the primary result codes of a file held by another connection.
bool sqliteCodeIsBusy(int code);

class SqliteStatement {
public:
    SqliteStatement() = default;
    SqliteStatement(SqliteStatement&& o) noexcept;
    SqliteStatement& operator=(SqliteStatement&& o) noexcept;
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;
    ~SqliteStatement();

    bool isValid() const { return stmt_ != nullptr; }
    bool valid() const { return stmt_ != nullptr; }

    // Binding, 1-based like SQLite.
    void bindNull(int index);
    void bindInt64(int index, int64_t v);
    void bindDouble(int index, double v);
    void bindText(int index, std::string_view v);
    // A zero-length blob still binds as a blob, not as NULL.
    void bindBlob(int index, const void* data, size_t size);
    void bindBlob(int index, const Bytes& v) { bindBlob(index, v.data(), v.size()); }
    // The same without copying the bytes: they must stay as they are until the statement is reset
    // or the parameter bound again (a statement bound and run inside one Scope without keeping
    // its bindings).
    void bindTextInPlace(int index, std::string_view v);
    void bindBlobInPlace(int index, const void* data, size_t size);
    void bindBlobInPlace(int index, const Bytes& v) { bindBlobInPlace(index, v.data(), v.size()); }
    void bind(int index, int64_t v) { bindInt64(index, v); }
    void bind(int index, double v) { bindDouble(index, v); }
    void bind(int index, std::string_view text) { bindText(index, text); }
    // Binds a Value: null, bool (0/1), int, double, string, date (seconds since 1970), data.
    // Arrays, dictionaries and references are refused (the owner's error for SqliteStage::Bind).
    Status bindValue(int index, const Value& v);
    // The same without copying a string's or data's bytes: `v` must stay as it is until the
    // statement has been stepped, and every run binds the parameter again before it steps.
    Status bindValueInPlace(int index, const Value& v);

    // One step: true with a row, false when done; the owner's error on failure.
    Result<bool> step();
    // Steps to the end (for statements without rows).
    Status run();
    // Clears bindings and rewinds; statements kept prepared also reset themselves through Scope.
    void reset();
    // Rewinds and keeps the bindings, for a caller that binds every parameter before each run.
    void rewind();

    int columnCount() const;
    bool isNull(int col) const;
    int64_t int64(int col) const;
    double doubleAt(int col) const;
    double real(int col) const { return doubleAt(col); }
    std::string text(int col) const;
    std::string_view textView(int col) const;  // valid until the next step/reset
    Bytes blob(int col) const;
    const uint8_t* blob(int col, size_t* size) const;  // valid until the next step/reset

    // Resets the statement when the scope ends (statements prepared once are reused).
    class Scope {
    public:
        // `bindsEveryParameter`: the caller binds every parameter each run, so the bindings are
        // left for the next run to replace instead of being cleared.
        explicit Scope(SqliteStatement& s, bool bindsEveryParameter = false) : s_(s), keep_(bindsEveryParameter) {}
        ~Scope() {
            if (keep_) s_.rewind();
            else s_.reset();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        SqliteStatement& s_;
        bool keep_;
    };

private:
    friend class SqliteConnection;
    SqliteStatement(sqlite3_stmt* stmt, sqlite3* db, SqliteErrorMapper mapper)
        : stmt_(stmt), db_(db), mapper_(mapper) {}
    sqlite3_stmt* stmt_ = nullptr;
    sqlite3* db_ = nullptr;
    SqliteErrorMapper mapper_ = nullptr;
};

class SqliteConnection {
public:
    // Opens (and by default creates) the file with the options' settings. Failures come back
    // through `mapper`: the open itself (Open), the first read of a damaged or foreign file (Exec),
    // a file that stays out of WAL mode (Configure).
    static Result<std::unique_ptr<SqliteConnection>> open(const std::string& path, const SqliteOptions& options,
                                                          SqliteErrorMapper mapper);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    const std::string& path() const { return path_; }
    sqlite3* handle() const { return db_; }
    SqliteErrorMapper mapper() const { return mapper_; }

    // journal_mode=WAL then synchronous=NORMAL (what `SqliteOptions::wal` does at open, for an
    // owner that switches later); a file that stays out of WAL mode is a Configure failure.
    Status switchToWal();

    // Runs one or more statements without results (schema, pragmas, BEGIN/COMMIT).
    Status exec(std::string_view sql);
    Result<SqliteStatement> prepare(std::string_view sql);
    // A statement prepared once and kept, by its SQL text; reset by the caller (Scope) after use.
    // At most `limit` are kept: past it the cache starts over, so a caller holds the pointer only
    // for the one call it serves (0: no limit, for a fixed set of statements).
    Result<SqliteStatement*> cached(std::string_view sql);
    // The same for SQL text in a string literal, looked up by its address first (no hashing of
    // the text on the hot path). Only for text whose address outlives the connection.
    Result<SqliteStatement*> cachedLiteral(const char* sql);
    void setCacheLimit(size_t limit) { cacheLimit_ = limit; }

    Result<int64_t> userVersion();
    Status setUserVersion(int64_t version);
    Result<bool> tableExists(std::string_view name);
    // Changes whenever another connection commits (PRAGMA data_version).
    Result<int64_t> dataVersion();

    int64_t lastInsertRowId() const;
    int64_t changes() const;

    // The last failure on this connection (code and message), through the mapper.
    Error lastError(SqliteStage stage, std::string_view detail) const;
    Error errorFor(int code, SqliteStage stage, std::string_view detail) const;

private:
    SqliteConnection(sqlite3* db, std::string path, SqliteErrorMapper mapper)
        : db_(db), path_(std::move(path)), mapper_(mapper) {}

    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
    };

    sqlite3* db_ = nullptr;
    std::string path_;
    SqliteErrorMapper mapper_ = nullptr;
    std::unordered_map<std::string, SqliteStatement, TextHash, std::equal_to<>> cache_;
    std::unordered_map<const char*, SqliteStatement*> byAddress_;  // into cache_
    size_t cacheLimit_ = 64;
};

// BEGIN IMMEDIATE on construction; ROLLBACK on destruction unless commit() succeeded.
class SqliteTransaction {
public:
    static Result<std::unique_ptr<SqliteTransaction>> begin(SqliteConnection& db);
    ~SqliteTransaction();
    SqliteTransaction(const SqliteTransaction&) = delete;
    SqliteTransaction& operator=(const SqliteTransaction&) = delete;
    Status commit();

private:
    explicit SqliteTransaction(SqliteConnection& db) : db_(db) {}
    SqliteConnection& db_;
    bool done_ = false;
};

}  // namespace rh
