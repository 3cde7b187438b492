#include "platform/entity/SqlDatabase.h"

#include <sqlite3.h>

#include "platform/base/Log.h"
#include "platform/entity/EntityError.h"

namespace rh {

Error sqliteError(int code, std::string_view message, std::string_view context) {
    int primary = code & 0xff;
    EntityErrorCode ec = EntityErrorCode::Sqlite;
    if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) ec = EntityErrorCode::StoreLocked;
    if (primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT) ec = EntityErrorCode::StoreDamaged;
    std::string description = std::string(context) + ": " + std::string(message);
    Error e(kEntityErrorDomain, ec, description);
    e.userInfo().set("sqliteCode", int64_t(code));
    e.userInfo().set("sqliteMessage", std::string(message));
    return e;
}

Result<std::unique_ptr<SqlDatabase>> SqlDatabase::open(const std::string& path, Options options) {
    sqlite3* db = nullptr;
    int flags = SQLITE_OPEN_NOMUTEX;
    flags |= options.readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (options.create && !options.readOnly) flags |= SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
        sqlite3_close_v2(db);
        return sqliteError(rc, msg, "open " + path);
    }
    sqlite3_extended_result_codes(db, 1);
    std::unique_ptr<SqlDatabase> out(new SqlDatabase(db, path));
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    // The first read of the schema finds a damaged or foreign file.
    RH_TRY(out->exec("SELECT count(*) FROM sqlite_master"));
    if (options.wal && !options.readOnly) {
        RH_ASSIGN_OR_RETURN(auto st, out->prepare("PRAGMA journal_mode=WAL"));
        RH_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row || st.text(0) != "wal")
            return Error(kEntityErrorDomain, EntityErrorCode::StoreLocked, "could not switch " + path + " to WAL");
        RH_TRY(out->exec("PRAGMA synchronous=NORMAL"));
    }
    if (options.foreignKeys) RH_TRY(out->exec("PRAGMA foreign_keys=ON"));
    return out;
}

SqlDatabase::~SqlDatabase() {
    if (db_) {
        int rc = sqlite3_close_v2(db_);
        if (rc != SQLITE_OK) RH_LOG(Error) << "closing " << path_ << ": " << sqlite3_errstr(rc);
    }
}

Error SqlDatabase::lastError(std::string_view context) const {
    return sqliteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), context);
}

Status SqlDatabase::exec(std::string_view sql) {
    std::string text(sql);
    char* err = nullptr;
    int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        std::string msg = err ? err : sqlite3_errstr(rc);
        sqlite3_free(err);
        return sqliteError(sqlite3_extended_errcode(db_), msg, "exec");
    }
    return okStatus();
}

Result<SqlStatement> SqlDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return lastError("prepare " + std::string(sql.substr(0, 200)));
    return SqlStatement(stmt, db_);
}

Result<int64_t> SqlDatabase::userVersion() {
    RH_ASSIGN_OR_RETURN(auto st, prepare("PRAGMA user_version"));
    RH_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.int64(0) : int64_t(0);
}

Status SqlDatabase::setUserVersion(int64_t version) {
    return exec("PRAGMA user_version=" + std::to_string(version));
}

Result<bool> SqlDatabase::tableExists(std::string_view name) {
    RH_ASSIGN_OR_RETURN(auto st, prepare("SELECT 1 FROM sqlite_master WHERE type='table' AND name=?"));
    st.bindText(1, name);
    return st.step();
}

Result<int64_t> SqlDatabase::dataVersion() {
    RH_ASSIGN_OR_RETURN(auto st, prepare("PRAGMA data_version"));
    RH_ASSIGN_OR_RETURN(bool row, st.step());
    return row ? st.int64(0) : int64_t(0);
}

int64_t SqlDatabase::lastInsertRowId() const { return sqlite3_last_insert_rowid(db_); }
int SqlDatabase::changes() const { return sqlite3_changes(db_); }

// Statement

SqlStatement::SqlStatement(SqlStatement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) {
    o.stmt_ = nullptr;
}

SqlStatement& SqlStatement::operator=(SqlStatement&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = o.stmt_;
        db_ = o.db_;
        o.stmt_ = nullptr;
    }
    return *this;
}

SqlStatement::~SqlStatement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void SqlStatement::bindNull(int i) { sqlite3_bind_null(stmt_, i); }
void SqlStatement::bindInt64(int i, int64_t v) { sqlite3_bind_int64(stmt_, i, v); }
void SqlStatement::bindDouble(int i, double v) { sqlite3_bind_double(stmt_, i, v); }
void SqlStatement::bindText(int i, std::string_view v) {
    sqlite3_bind_text64(stmt_, i, v.data(), v.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void SqlStatement::bindBlob(int i, const Bytes& v) {
    // A zero-length blob must still bind as a blob, not as NULL.
    static const uint8_t empty = 0;
    sqlite3_bind_blob64(stmt_, i, v.empty() ? &empty : v.data(), v.size(), SQLITE_TRANSIENT);
}

Status SqlStatement::bindValue(int i, const Value& v) {
    switch (v.kind()) {
        case Value::Kind::Null: bindNull(i); break;
        case Value::Kind::Bool: bindInt64(i, *v.ifBool() ? 1 : 0); break;
        case Value::Kind::Int: bindInt64(i, *v.ifInt()); break;
        case Value::Kind::Double: bindDouble(i, *v.ifDouble()); break;
        case Value::Kind::String: bindText(i, *v.ifString()); break;
        case Value::Kind::Date: bindDouble(i, v.ifDate()->secondsSince1970()); break;
        case Value::Kind::Data: bindBlob(i, *v.ifData()); break;
        default:
            return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType,
                         "cannot bind " + v.debugDescription());
    }
    return okStatus();
}

Result<bool> SqlStatement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    const char* sql = sqlite3_sql(stmt_);
    std::string context = "step " + std::string(sql ? std::string_view(sql).substr(0, 200) : "");
    return sqliteError(sqlite3_extended_errcode(db_), sqlite3_errmsg(db_), context);
}

Status SqlStatement::run() {
    RH_ASSIGN_OR_RETURN(bool row, step());
    (void)row;
    return okStatus();
}

void SqlStatement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int SqlStatement::columnCount() const { return sqlite3_column_count(stmt_); }
bool SqlStatement::isNull(int c) const { return sqlite3_column_type(stmt_, c) == SQLITE_NULL; }
int64_t SqlStatement::int64(int c) const { return sqlite3_column_int64(stmt_, c); }
double SqlStatement::doubleAt(int c) const { return sqlite3_column_double(stmt_, c); }
std::string SqlStatement::text(int c) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, c));
    int n = sqlite3_column_bytes(stmt_, c);
    return p ? std::string(p, size_t(n)) : std::string();
}
Bytes SqlStatement::blob(int c) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, c));
    int n = sqlite3_column_bytes(stmt_, c);
    return p ? Bytes(p, p + n) : Bytes();
}

// Transaction

Result<std::unique_ptr<SqlTransaction>> SqlTransaction::begin(SqlDatabase& db) {
    RH_TRY(db.exec("BEGIN IMMEDIATE"));
    return std::unique_ptr<SqlTransaction>(new SqlTransaction(db));
}

SqlTransaction::~SqlTransaction() {
    if (!done_) {
        auto st = db_.exec("ROLLBACK");
        if (!st.ok()) RH_LOG(Error) << "rollback failed: " << st.error().localizedDescription();
    }
}

Status SqlTransaction::commit() {
    auto st = db_.exec("COMMIT");
    if (st.ok()) done_ = true;
    return st;
}

bool isValidSqlIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    out += name;
    out += '"';
    return out;
}

}  // namespace rh
