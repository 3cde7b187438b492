// The key-value store's thin SQLite layer: a database handle (open, exec, transaction guard,
// user_version) and a prepared statement (RAII, bind by index, step, typed reads, reset on scope
// exit). Every outside value is bound, never pasted into SQL text.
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

struct sqlite3;
struct sqlite3_stmt;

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

class KVSqlDatabase;

class KVSqlStatement {
public:
    KVSqlStatement() = default;
    KVSqlStatement(KVSqlStatement&& o) noexcept;
    KVSqlStatement& operator=(KVSqlStatement&& o) noexcept;
    KVSqlStatement(const KVSqlStatement&) = delete;
    KVSqlStatement& operator=(const KVSqlStatement&) = delete;
    ~KVSqlStatement();

    bool valid() const { return stmt_ != nullptr; }

    // Binding, 1-based like SQLite.
    void bind(int index, int64_t v);
    void bind(int index, double v);
    void bind(int index, std::string_view text);
    void bindBlob(int index, const void* data, size_t size);
    void bindBlob(int index, const Bytes& data) { bindBlob(index, data.data(), data.size()); }
    void bindNull(int index);

    // One step: true with a row, false when done; an error on failure.
    Result<bool> step();
    // Steps to the end (for statements without rows).
    Status run();
    // Clears bindings and rewinds; statements also reset themselves through Scope.
    void reset();

    int64_t int64(int col) const;
    double real(int col) const;
    std::string text(int col) const;
    std::string_view textView(int col) const;  // valid until the next step/reset
    const uint8_t* blob(int col, size_t* size) const;
    bool isNull(int col) const;

    // Resets the statement when the scope ends (statements prepared once are reused).
    class Scope {
    public:
        explicit Scope(KVSqlStatement& s) : s_(s) {}
        ~Scope() { s_.reset(); }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        KVSqlStatement& s_;
    };

private:
    friend class KVSqlDatabase;
    KVSqlStatement(sqlite3_stmt* s, KVSqlDatabase* db) : stmt_(s), db_(db) {}
    sqlite3_stmt* stmt_ = nullptr;
    KVSqlDatabase* db_ = nullptr;
};

class KVSqlDatabase {
public:
    // Opens (creating when missing) a file in WAL mode with foreign keys on and a busy timeout.
    static Result<std::unique_ptr<KVSqlDatabase>> open(const std::string& path, bool create = true);
    ~KVSqlDatabase();
    KVSqlDatabase(const KVSqlDatabase&) = delete;
    KVSqlDatabase& operator=(const KVSqlDatabase&) = delete;

    Status exec(std::string_view sql);
    Result<KVSqlStatement> prepare(std::string_view sql);
    int64_t userVersion();
    Status setUserVersion(int64_t v);
    int64_t changes() const;
    const std::string& path() const { return path_; }

    // The last SQLite failure as an error of the store's domain.
    Error lastError(std::string_view context) const;
    Error errorFor(int rc, std::string_view context) const;

private:
    KVSqlDatabase() = default;
    sqlite3* db_ = nullptr;
    std::string path_;
};

}  // namespace rh
