/*
 * Opens the store's SQLite handle, maps failures of the shared layer to the store's error codes
 * and checkpoints the write-ahead log by its growth. open hands kvSqliteFailure to the connection,
 * then registers walCommitted with the new object as its context. That object must therefore stay
 * at one address while the hook is set, which the heap allocation provides.
 */
#include "platform/kvstore/KVSqlite.h"

#include <sqlite3.h>

namespace rh {

namespace {

constexpr int kWalCheckpointFrames = 1000;

Error kvSqlError(int rc, std::string_view message, std::string_view context) {
    const KVStoreErrorCode code = sqliteCodeIsDamage(rc) ? KVStoreErrorCode::Corrupt : KVStoreErrorCode::Sql;
    Error e = kvError(code, message);
    e.userInfo().set("sqlite", int64_t(rc));
    return e.withContext(context);
}

// SQLite failures of the store's connections, in the store's domain.
Error kvSqliteFailure(const SqliteFailure& f) {
    switch (f.stage) {
        case SqliteStage::Open: {
            Error e = kvError(KVStoreErrorCode::OpenFailed,
                              "cannot open " + std::string(f.detail) + ": " + std::string(f.message));
            e.userInfo().set("sqlite", int64_t(f.code));
            return e;
        }
        case SqliteStage::Configure:
            return kvError(KVStoreErrorCode::OpenFailed, "cannot switch " + std::string(f.detail) + " to WAL mode");
        case SqliteStage::Exec:
        case SqliteStage::Prepare:
        case SqliteStage::Step: return kvSqlError(f.code, f.message, f.detail);
        // Bind failures leave the switch and become Unsupported, without an SQLite code.
        case SqliteStage::Bind: break;
    }
    return kvError(KVStoreErrorCode::Unsupported, f.detail);
}

}  // namespace

Result<std::unique_ptr<KVSqlDatabase>> KVSqlDatabase::open(const std::string& path, bool create) {
    SqliteOptions settings;
    settings.create = create;
    // The WAL switch reads the header first: a file that is not a database fails there.
    settings.checkReadable = false;
    auto db = SqliteConnection::open(path, settings, &kvSqliteFailure);
    if (!db.ok()) {
        const Error& e = db.error();
        // These errors already name the file in their message; others get the path as context.
        if (e.code() == int64_t(KVStoreErrorCode::OpenFailed)) return e;
        return Error(e).withContext("open " + path);
    }
    // The store keeps a fixed set of statements: no limit on the cache.
    (*db)->setCacheLimit(0);
    std::unique_ptr<KVSqlDatabase> opened(new KVSqlDatabase(std::move(db).value()));
    // A connection has one WAL hook, so this replaces SQLite's automatic checkpoint, and a later
    // sqlite3_wal_autocheckpoint call would replace this one.
    sqlite3_wal_hook(opened->db_->handle(), &KVSqlDatabase::walCommitted, opened.get());
    return opened;
}

KVSqlDatabase::~KVSqlDatabase() = default;

int KVSqlDatabase::walCommitted(void* self, sqlite3* db, const char* name, int frames) {
    auto& me = *static_cast<KVSqlDatabase*>(self);
    if (frames < me.checkpointedFrames_) me.checkpointedFrames_ = 0;  // the log started again
    // After a checkpoint at 1200 frames, a commit at 1900 has added 700 and returns here, while
    // one at 2200 has added 1000 and checkpoints.
    if (frames - me.checkpointedFrames_ < kWalCheckpointFrames) return SQLITE_OK;
    (void)sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
    // Recorded whatever the checkpoint returned, so the next attempt waits for another thousand
    // frames or a restarted log.
    me.checkpointedFrames_ = frames;
    return SQLITE_OK;
}

int64_t KVSqlDatabase::userVersion() {
    auto v = db_->userVersion();
    // A failed read gives -1, which keeps it apart from the 0 of a new database.
    return v.ok() ? *v : -1;
}

Error KVSqlDatabase::errorFor(int rc, std::string_view context) const {
    return db_->errorFor(rc, SqliteStage::Exec, context);
}

Error KVSqlDatabase::lastError(std::string_view context) const {
    return db_->lastError(SqliteStage::Exec, context);
}

}  // namespace rh
