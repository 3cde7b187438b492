/*
 * Wraps the shared SQLite connection and transaction so that the entity layer gets errors in its
 * own domain. open() hands entitySqliteError to the connection, which sorts failures by stage and
 * passes open, exec, prepare and step failures to sqliteError to be classified by code.
 * lastError() applies the same classification on demand. Names meant for SQL text go through
 * isValidSqlIdentifier before quoteIdentifier.
 */
#include "platform/entity/SqlDatabase.h"

#include <sqlite3.h>

#include "platform/entity/EntityError.h"

namespace rh {

Error sqliteError(int code, std::string_view message, std::string_view context) {
    EntityErrorCode ec = EntityErrorCode::Sqlite;
    if (sqliteCodeIsBusy(code)) ec = EntityErrorCode::StoreLocked;
    // Tested last, so damage wins if a code matches both checks; a code matching neither stays
    // Sqlite.
    if (sqliteCodeIsDamage(code)) ec = EntityErrorCode::StoreDamaged;
    std::string description = std::string(context) + ": " + std::string(message);
    Error e(kEntityErrorDomain, ec, description);
    e.userInfo().set("sqliteCode", int64_t(code));
    e.userInfo().set("sqliteMessage", std::string(message));
    return e;
}

namespace {

// SQLite failures of the entity layer's connections, in the entity domain.
Error entitySqliteError(const SqliteFailure& f) {
    switch (f.stage) {
        case SqliteStage::Open: return sqliteError(f.code, f.message, "open " + std::string(f.detail));
        case SqliteStage::Configure:
            // Unlike the sqliteError cases, this error carries no sqliteCode or sqliteMessage in
            // userInfo.
            return Error(kEntityErrorDomain, EntityErrorCode::StoreLocked,
                         "could not switch " + std::string(f.detail) + " to WAL");
        case SqliteStage::Exec: return sqliteError(f.code, f.message, "exec");
        case SqliteStage::Prepare:
            // The cap keeps long SQL from swelling the description; shorter text passes whole.
            return sqliteError(f.code, f.message, "prepare " + std::string(f.detail.substr(0, 200)));
        case SqliteStage::Step: return sqliteError(f.code, f.message, "step " + std::string(f.detail.substr(0, 200)));
        case SqliteStage::Bind: break;
    }
    return Error(kEntityErrorDomain, EntityErrorCode::WrongValueType, std::string(f.detail));
}

}  // namespace

Result<std::unique_ptr<SqlDatabase>> SqlDatabase::open(const std::string& path, Options options) {
    SqliteOptions settings;
    settings.readOnly = options.readOnly;
    settings.create = options.create;
    settings.busyTimeoutMs = options.busyTimeoutMs;
    settings.wal = options.wal;
    settings.foreignKeys = options.foreignKeys;
    RH_ASSIGN_OR_RETURN(auto db, SqliteConnection::open(path, settings, &entitySqliteError));
    return std::unique_ptr<SqlDatabase>(new SqlDatabase(std::move(db)));
}

SqlDatabase::~SqlDatabase() = default;

Error SqlDatabase::lastError(std::string_view context) const {
    // SQLite keeps this state per connection, so read it before another call replaces it.
    return sqliteError(sqlite3_extended_errcode(db_->handle()), sqlite3_errmsg(db_->handle()), context);
}

// Transaction

Result<std::unique_ptr<SqlTransaction>> SqlTransaction::begin(SqlDatabase& db) {
    RH_ASSIGN_OR_RETURN(auto tx, SqliteTransaction::begin(db.connection()));
    return std::unique_ptr<SqlTransaction>(new SqlTransaction(std::move(tx)));
}

SqlTransaction::~SqlTransaction() = default;

Status SqlTransaction::commit() { return tx_->commit(); }

bool isValidSqlIdentifier(std::string_view name) {
    if (name.empty() || name.size() > 128) return false;
    // Plain ASCII ranges ignore the locale, so bytes of accented letters are rejected. "a1"
    // passes, while "1a" fails on its first character.
    auto alpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (!alpha(name[0])) return false;
    for (char c : name)
        if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
    return true;
}

std::string quoteIdentifier(std::string_view name) {
    std::string out = "\"";
    // Copied without doubling embedded quotes, which validated names cannot contain.
    out += name;
    out += '"';
    return out;
}

}  // namespace rh
