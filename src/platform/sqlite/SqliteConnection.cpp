/*
 * Wraps the SQLite C API in owning types and turns failures into the owner's Error through one
 * mapper function. A connection opens and configures the file, then hands out statements that
 * carry its handle and mapper, so a failed step is reported the same way as a failed prepare.
 * Callers bind, step, read columns and reset; kept statements live in a cache inside the
 * connection, with a second index by literal address pointing into it. Transactions are plain SQL
 * run through the connection, which must outlive them.
 */
#include "platform/sqlite/SqliteConnection.h"

#include <sqlite3.h>

#include "platform/base/Log.h"

namespace rh {

bool sqliteCodeIsDamage(int code) {
    // The low byte of an extended code is its primary code: 267 (SQLITE_CORRUPT_VTAB) & 0xff is
    // 11, SQLITE_CORRUPT.
    const int primary = code & 0xff;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

bool sqliteCodeIsBusy(int code) {
    const int primary = code & 0xff;
    return primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
}

// Statement

SqliteStatement::SqliteStatement(SqliteStatement&& o) noexcept : stmt_(o.stmt_), db_(o.db_), mapper_(o.mapper_) {
    // The emptied source finalises nothing, so the handle has one owner.
    o.stmt_ = nullptr;
}

SqliteStatement& SqliteStatement::operator=(SqliteStatement&& o) noexcept {
    // Without this test a self-move would finalise the handle and then keep it.
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = o.stmt_;
        db_ = o.db_;
        mapper_ = o.mapper_;
        o.stmt_ = nullptr;
    }
    return *this;
}

SqliteStatement::~SqliteStatement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void SqliteStatement::bindNull(int i) { sqlite3_bind_null(stmt_, i); }
void SqliteStatement::bindInt64(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
void SqliteStatement::bindDouble(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
void SqliteStatement::bindText(int i, std::string_view v) {
    sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void SqliteStatement::bindBlob(int i, const void* data, size_t size) {
    static const uint8_t empty = 0;
    // SQLite binds NULL for a null pointer whatever the size, so an empty blob passes the address
    // of a static byte with length 0.
    sqlite3_bind_blob64(stmt_, i, size ? data : &empty, size, SQLITE_TRANSIENT);
}

void SqliteStatement::bindTextInPlace(int i, std::string_view v) {
    static const char empty = 0;
    sqlite3_bind_text64(stmt_, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_STATIC, SQLITE_UTF8);
}
void SqliteStatement::bindBlobInPlace(int i, const void* data, size_t size) {
    static const uint8_t empty = 0;
    sqlite3_bind_blob64(stmt_, i, size ? data : &empty, size, SQLITE_STATIC);
}

Status SqliteStatement::bindValue(int i, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: bindNull(i); break;
        case Value::Kind::Bool: bindInt64(i, *v.ifBool() ? 1 : 0); break;
        case Value::Kind::Int: bindInt64(i, *v.ifInt()); break;
        case Value::Kind::Double: bindDouble(i, *v.ifDouble()); break;
        case Value::Kind::String: bindText(i, *v.ifString()); break;
        case Value::Kind::Date: bindDouble(i, v.ifDate()->secondsSince1970()); break;
        case Value::Kind::Data: bindBlob(i, *v.ifData()); break;
        default: {
            // The failure holds only views, so this string must live until the mapper returns. The
            // code is 0 because SQLite itself reported nothing.
            const std::string what = "cannot bind " + v.debugDescription();
            return mapper_(SqliteFailure{0, what, SqliteStage::Bind, what});
        }
    }
    return okStatus();
}

// Only strings and data have bytes worth not copying; the other kinds, refusals included, go
// through bindValue.
Status SqliteStatement::bindValueInPlace(int i, const Value& v) {
    if (const auto* text = v.ifString()) {
        bindTextInPlace(i, *text);
        return okStatus();
    }
    if (const auto* data = v.ifData()) {
        bindBlobInPlace(i, *data);
        return okStatus();
    }
    return bindValue(i, v);
}

Result<bool> SqliteStatement::step() {
    const int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    // The text can be null, and a string_view must not be built from a null pointer.
    const char* sql = sqlite3_sql(stmt_);
    return mapper_(SqliteFailure{sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), SqliteStage::Step,
                                 sql ? std::string_view(sql) : std::string_view()});
}

Status SqliteStatement::run() {
    for (;;) {
        RH_ASSIGN_OR_RETURN(bool row, step());
        if (!row) return okStatus();
    }
}

// sqlite3_reset leaves bindings in place, so they are cleared separately; a parameter not bound in
// the next run is then NULL, not the previous run's value.
void SqliteStatement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

// Pointers bound in place also stay bound, so stepping again before rebinding would read the old
// bytes.
void SqliteStatement::rewind() {
    if (stmt_) sqlite3_reset(stmt_);
}

int SqliteStatement::columnCount() const { return sqlite3_column_count(stmt_); }
bool SqliteStatement::isNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
int64_t SqliteStatement::int64(int c) const { return sqlite3_column_int64(stmt_, c); }
double SqliteStatement::doubleAt(int c) const { return sqlite3_column_double(stmt_, c); }
std::string SqliteStatement::text(int c) const { return std::string(textView(c)); }
std::string_view SqliteStatement::textView(int c) const {
    // The text is fetched before its length because this call may convert the column to UTF-8, and
    // the byte count must be that of the converted form.
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    // SQL NULL reads as an empty view, just like empty text; isNull tells them apart.
    if (!p) return {};
    return std::string_view(p, size_t(sqlite3_column_bytes(stmt_, c)));
}
Bytes SqliteStatement::blob(int c) const {
    size_t n = 0;
    const uint8_t* p = blob(c, &n);
    return p ? Bytes(p, p + n) : Bytes();
}
const uint8_t* SqliteStatement::blob(int c, size_t* size) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, c));
    *size = size_t(sqlite3_column_bytes(stmt_, c));
    return p;
}

// Connection

Result<std::unique_ptr<SqliteConnection>> SqliteConnection::open(const std::string& path, const SqliteOptions& options,
                                                                 SqliteErrorMapper mapper) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    // SQLite accepts the create flag only together with read-write, so readOnly overrides create.
    if (options.create && !options.readOnly) flags |= SQLITE_OPEN_CREATE;
    const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // A failed open usually still yields a handle, which must be closed. The message is copied
        // first because it belongs to that handle.
        const std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return mapper(SqliteFailure{rc, msg, SqliteStage::Open, path});
    }
    sqlite3_extended_result_codes(db, 1);
    // From here the object owns the handle, so an early return below closes it.
    std::unique_ptr<SqliteConnection> out(new SqliteConnection(db, path, mapper));
    // Set before the first statement, so that even the schema read waits for a lock.
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    // The first read of the schema finds a damaged or foreign file.
    if (options.checkReadable) RH_TRY(out->exec("SELECT count(*) FROM sqlite_master"));
    if (options.wal && !options.readOnly) RH_TRY(out->switchToWal());
    if (options.foreignKeys) RH_TRY(out->exec("PRAGMA foreign_keys=ON"));
    return out;
}

Status SqliteConnection::switchToWal() {
    {
        RH_ASSIGN_OR_RETURN(auto st, prepare("PRAGMA journal_mode=WAL"));
        RH_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row || st.textView(0) != "wal") return mapper_(SqliteFailure{0, "", SqliteStage::Configure, path_});
    }
    return exec("PRAGMA synchronous=NORMAL");
}

SqliteConnection::~SqliteConnection() {
    byAddress_.clear();
    cache_.clear();  // statements are finalised before the connection closes
    if (db_) {
        // With statements from prepare() still alive, SQLite defers the real close and returns
        // SQLITE_OK.
        const int rc = sqlite3_close_v2(db_);
        if (rc != SQLITE_OK) RH_LOG(Error) << "closing " << path_ << ": " << sqlite3_errstr(rc);
    }
}

// The text is the connection's latest message, not one looked up from the code, so this must run
// before another SQLite call replaces it.
Error SqliteConnection::errorFor(int code, SqliteStage stage, std::string_view detail) const {
    return mapper_(SqliteFailure{code, db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(code), stage, detail});
}

Error SqliteConnection::lastError(SqliteStage stage, std::string_view detail) const {
    return errorFor(sqlite3_extended_errcode(db_), stage, detail);
}

Status SqliteConnection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating zero, which a string_view does not promise.
    const std::string text(sql);
    char* err = nullptr;
    const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        // Statements ahead of the failing one have already run; undoing them takes a surrounding
        // transaction.
        return mapper_(SqliteFailure{sqlite3_extended_errcode(db_), msg, SqliteStage::Exec, sql});
    }
    if (err) sqlite3_free(err);
    return okStatus();
}

Result<SqliteStatement> SqliteConnection::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    // Only the first statement in the text is compiled, since no tail pointer is passed. Blank or
    // comment-only text succeeds with a null handle, which isValid() reveals.
    const int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return lastError(SqliteStage::Prepare, sql);
    return SqliteStatement(stmt, db_, mapper_);
}

Result<SqliteStatement*> SqliteConnection::cached(std::string_view sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return &it->second;
    // With the default limit of 64, the 65th distinct text empties both maps, since the address
    // index points into the cache; every pointer returned earlier then dangles.
    if (cacheLimit_ && cache_.size() >= cacheLimit_) {
        byAddress_.clear();
        cache_.clear();
    }
    RH_ASSIGN_OR_RETURN(auto st, prepare(sql));
    // Elements of an unordered_map keep their address when it rehashes, so the pointer lasts until
    // the cache is cleared.
    return &cache_.emplace(std::string(sql), std::move(st)).first->second;
}

Result<SqliteStatement*> SqliteConnection::cachedLiteral(const char* sql) {
    auto it = byAddress_.find(sql);
    if (it != byAddress_.end()) return it->second;
    RH_ASSIGN_OR_RETURN(SqliteStatement * st, cached(sql));
    // Added only after cached() returns, because that call may have emptied this map. Equal
    // literals at different addresses share one statement.
    byAddress_.emplace(sql, st);
    return st;
}

Result<int64_t> SqliteConnection::userVersion() {
    RH_ASSIGN_OR_RETURN(auto st, prepare("PRAGMA user_version"));
    RH_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.int64(0) : int64_t(0);
}

Status SqliteConnection::setUserVersion(int64_t version) {
    // PRAGMA takes no bound parameters; the value is our own integer.
    return exec("PRAGMA user_version=" + std::to_string(version));
}

Result<bool> SqliteConnection::tableExists(std::string_view name) {
    // Names compare case-sensitively here, and views and indexes do not count.
    RH_ASSIGN_OR_RETURN(auto st, prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
    st.bindText(1, name);
    return st.step();
}

// The number means something only when compared with an earlier one read through the same
// connection.
Result<int64_t> SqliteConnection::dataVersion() {
    RH_ASSIGN_OR_RETURN(auto st, prepare("PRAGMA data_version"));
    RH_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.int64(0) : int64_t(0);
}

int64_t SqliteConnection::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int64_t SqliteConnection::changes() const { return sqlite3_changes64(db_); }

// Transaction

Result<std::unique_ptr<SqliteTransaction>> SqliteTransaction::begin(SqliteConnection& db) {
    // IMMEDIATE takes the write lock now, so contention surfaces here and not at the first write.
    // On failure no guard exists, so nothing is rolled back.
    RH_TRY(db.exec("BEGIN IMMEDIATE"));
    return std::unique_ptr<SqliteTransaction>(new SqliteTransaction(db));
}

SqliteTransaction::~SqliteTransaction() {
    if (!done_) {
        auto st = db_.exec("ROLLBACK");
        if (!st.ok()) RH_LOG(Error) << "rollback failed: " << st.error().localizedDescription();
    }
}

Status SqliteTransaction::commit() {
    auto st = db_.exec("COMMIT");
    // After a failed commit the flag stays false, so the caller may try again, or the destructor
    // rolls back.
    if (st.ok()) done_ = true;
    return st;
}

}  // namespace rh
