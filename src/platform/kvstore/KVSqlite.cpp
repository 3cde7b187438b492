#include "platform/kvstore/KVSqlite.h"

#include <sqlite3.h>

#include <cstring>

namespace rh {

KVSqlStatement::KVSqlStatement(KVSqlStatement&& o) noexcept : stmt_(o.stmt_), db_(o.db_) {
    o.stmt_ = nullptr;
}

KVSqlStatement& KVSqlStatement::operator=(KVSqlStatement&& o) noexcept {
    if (this != &o) {
        if (stmt_) sqlite3_finalize(stmt_);
        stmt_ = o.stmt_;
        db_ = o.db_;
        o.stmt_ = nullptr;
    }
    return *this;
}

KVSqlStatement::~KVSqlStatement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

void KVSqlStatement::bind(int index, int64_t v) { sqlite3_bind_int64(stmt_, index, v); }
void KVSqlStatement::bind(int index, double v) { sqlite3_bind_double(stmt_, index, v); }
void KVSqlStatement::bind(int index, std::string_view text) {
    sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}
void KVSqlStatement::bindBlob(int index, const void* data, size_t size) {
    // A zero-length blob still binds as a blob, not as NULL.
    static const uint8_t empty = 0;
    sqlite3_bind_blob64(stmt_, index, size ? data : &empty, size, SQLITE_TRANSIENT);
}
void KVSqlStatement::bindNull(int index) { sqlite3_bind_null(stmt_, index); }

Result<bool> KVSqlStatement::step() {
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return db_->errorFor(rc, sqlite3_sql(stmt_));
}

Status KVSqlStatement::run() {
    for (;;) {
        RH_ASSIGN_OR_RETURN(bool row, step());
        if (!row) return okStatus();
    }
}

void KVSqlStatement::reset() {
    if (!stmt_) return;
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
}

int64_t KVSqlStatement::int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double KVSqlStatement::real(int col) const { return sqlite3_column_double(stmt_, col); }
std::string KVSqlStatement::text(int col) const { return std::string(textView(col)); }
std::string_view KVSqlStatement::textView(int col) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
    if (!p) return {};
    return std::string_view(p, size_t(sqlite3_column_bytes(stmt_, col)));
}
const uint8_t* KVSqlStatement::blob(int col, size_t* size) const {
    auto* p = static_cast<const uint8_t*>(sqlite3_column_blob(stmt_, col));
    *size = size_t(sqlite3_column_bytes(stmt_, col));
    return p;
}
bool KVSqlStatement::isNull(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

Result<std::unique_ptr<KVSqlDatabase>> KVSqlDatabase::open(const std::string& path, bool create) {
    std::unique_ptr<KVSqlDatabase> db(new KVSqlDatabase());
    db->path_ = path;
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int rc = sqlite3_open_v2(path.c_str(), &db->db_, flags, nullptr);
    if (rc != SQLITE_OK) {
        Error e = kvError(KVStoreErrorCode::OpenFailed, std::string("cannot open ") + path + ": " + (db->db_ ? sqlite3_errmsg(db->db_) : sqlite3_errstr(rc)));
        e.userInfo().set("sqlite", int64_t(rc));
        return e;
    }
    sqlite3_extended_result_codes(db->db_, 1);
    sqlite3_busy_timeout(db->db_, 5000);
    // The first statement reads the header: a file that is not a database fails here.
    auto wal = db->prepare("PRAGMA journal_mode=WAL");
    if (!wal.ok()) return wal.error().withContext("open " + path);
    auto row = wal->step();
    if (!row.ok()) return row.error().withContext("open " + path);
    if (!*row || wal->textView(0) != "wal") {
        return kvError(KVStoreErrorCode::OpenFailed, "cannot switch " + path + " to WAL mode");
    }
    wal->reset();
    RH_TRY(db->exec("PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;"));
    return db;
}

KVSqlDatabase::~KVSqlDatabase() {
    if (db_) sqlite3_close_v2(db_);
}

Status KVSqlDatabase::exec(std::string_view sql) {
    std::string s(sql);
    char* msg = nullptr;
    int rc = sqlite3_exec(db_, s.c_str(), nullptr, nullptr, &msg);
    if (msg) sqlite3_free(msg);
    if (rc != SQLITE_OK) return errorFor(rc, sql);
    return okStatus();
}

Result<KVSqlStatement> KVSqlDatabase::prepare(std::string_view sql) {
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v3(db_, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &s, nullptr);
    if (rc != SQLITE_OK) return errorFor(rc, sql);
    return KVSqlStatement(s, this);
}

int64_t KVSqlDatabase::userVersion() {
    auto st = prepare("PRAGMA user_version");
    if (!st.ok()) return -1;
    auto row = st->step();
    if (!row.ok() || !*row) return -1;
    return st->int64(0);
}

Status KVSqlDatabase::setUserVersion(int64_t v) {
    // PRAGMA takes no bound parameters; the value is our own integer.
    return exec("PRAGMA user_version=" + std::to_string(v));
}

int64_t KVSqlDatabase::changes() const { return sqlite3_changes64(db_); }

Error KVSqlDatabase::errorFor(int rc, std::string_view context) const {
    std::string msg = db_ ? sqlite3_errmsg(db_) : sqlite3_errstr(rc);
    int primary = rc & 0xff;
    KVStoreErrorCode code = (primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB) ? KVStoreErrorCode::Corrupt
                                                                                   : KVStoreErrorCode::Sql;
    Error e = kvError(code, msg);
    e.userInfo().set("sqlite", int64_t(rc));
    return e.withContext(context);
}

Error KVSqlDatabase::lastError(std::string_view context) const { return errorFor(sqlite3_errcode(db_), context); }

}  // namespace rh
