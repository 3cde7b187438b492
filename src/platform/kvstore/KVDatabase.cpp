#include "platform/kvstore/KVDatabase.h"

#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVInternal.h"
#include "platform/kvstore/KVValueCodec.h"

namespace rh {

namespace {

// Schema steps, applied in order; the file's user_version counts the steps done.
const char* const kMigrations[] = {
    // 1: objects by collection and key; the secondary index rows; a one-row table whose read
    // starts a connection's snapshot.
    "CREATE TABLE kv_info(id INTEGER PRIMARY KEY CHECK (id = 1));"
    "INSERT INTO kv_info(id) VALUES (1);"
    "CREATE TABLE kv_objects(collection TEXT NOT NULL, key TEXT NOT NULL, data BLOB NOT NULL, metadata BLOB,"
    " PRIMARY KEY (collection, key));"
    "CREATE TABLE kv_secondary_index(ext TEXT NOT NULL, collection TEXT NOT NULL, key TEXT NOT NULL,"
    " columns BLOB NOT NULL, PRIMARY KEY (ext, collection, key)) WITHOUT ROWID;",
};
constexpr int64_t kSchemaVersion = int64_t(sizeof kMigrations / sizeof kMigrations[0]);

// Records kept for connections that are not pinned, so that short reads rarely flush their caches.
constexpr size_t kUnpinnedLogLength = 64;
// Past this, the oldest records go even when pinned (a connection that far behind flushes).
constexpr size_t kMaxLogLength = 100000;

Status migrate(KVSqlDatabase& db) {
    int64_t version = db.userVersion();
    if (version < 0) return db.lastError("read schema version");
    if (version > kSchemaVersion) {
        return kvError(KVStoreErrorCode::SchemaTooNew,
                       "store " + db.path() + " has schema " + std::to_string(version) + ", newer than this build");
    }
    if (version == kSchemaVersion) return okStatus();
    RH_TRY(db.exec("BEGIN IMMEDIATE"));
    for (int64_t step = version; step < kSchemaVersion; ++step) {
        auto s = db.exec(kMigrations[step]);
        if (!s.ok()) {
            (void)db.exec("ROLLBACK");
            return s.error().withContext("schema step " + std::to_string(step + 1));
        }
    }
    auto s = db.setUserVersion(kSchemaVersion);
    if (s.ok()) s = db.exec("COMMIT");
    if (!s.ok()) {
        (void)db.exec("ROLLBACK");
        return s;
    }
    return okStatus();
}

}  // namespace

KVDatabase::KVDatabase() : impl_(std::make_unique<Impl>()) {}
KVDatabase::~KVDatabase() = default;

Result<std::shared_ptr<KVDatabase>> KVDatabase::open(const std::string& path, Options options) {
    RH_ASSIGN_OR_RETURN(auto sql, KVSqlDatabase::open(path));
    RH_TRY(migrate(*sql));
    // Index rows are rebuilt by each registration; rows of an earlier launch are stale.
    RH_TRY(sql->exec("DELETE FROM kv_secondary_index"));
    std::shared_ptr<KVDatabase> db(new KVDatabase());
    db->impl_->path = path;
    db->impl_->options = options;
    db->impl_->self = db;
    db->impl_->setupDb = std::move(sql);
    return db;
}

const std::string& KVDatabase::path() const { return impl_->path; }

uint64_t KVDatabase::latestCommit() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current->commit;
}

std::shared_ptr<KVConnection> KVDatabase::newConnection(KVConnectionOptions options) {
    std::shared_ptr<KVConnection> c(new KVConnection());
    KVConnection::Impl& ci = c->impl();
    ci.database = shared_from_this();
    ci.db = impl_.get();
    ci.options = options;
    ci.objects.setLimit(options.objectCacheLimit);
    ci.metadata.setLimit(options.metadataCacheLimit);
    auto sql = KVSqlDatabase::open(impl_->path, false);
    if (sql.ok()) {
        ci.sql = std::move(sql).value();
    } else {
        RH_LOG(Error) << "kvstore connection " << options.name << " cannot open " << impl_->path << ": "
                      << sql.error().debugDescription();
    }
    std::lock_guard lock(impl_->stateMutex);
    ci.snap = impl_->current;
    ci.snapshotNumber = impl_->current->commit;
    impl_->pins.push_back(ci.pin);
    return c;
}

std::shared_ptr<KVExtension> KVDatabase::registeredExtension(std::string_view name) const {
    std::lock_guard lock(impl_->stateMutex);
    auto it = impl_->current->extensions.find(name);
    return it == impl_->current->extensions.end() ? nullptr : it->second;
}

std::vector<std::string> KVDatabase::registeredExtensionNames() const {
    std::lock_guard lock(impl_->stateMutex);
    std::vector<std::string> names;
    for (const auto& [name, ext] : impl_->current->extensions) names.push_back(name);
    return names;
}

KVDatabase::Impl::Writer* KVDatabase::Impl::writer(std::string_view name) {
    for (auto& w : writers)
        if (w.name == name) return &w;
    return nullptr;
}

Result<std::vector<KVRowPtr>> KVDatabase::Impl::scanAll() {
    RH_ASSIGN_OR_RETURN(auto st, setupDb->prepare("SELECT collection, key, data FROM kv_objects"));
    std::vector<KVRowPtr> rows;
    for (;;) {
        RH_ASSIGN_OR_RETURN(bool row, st.step());
        if (!row) break;
        size_t n = 0;
        const uint8_t* p = st.blob(2, &n);
        auto obj = KVObject::deserialize(p, n);
        if (!obj.ok()) {
            RH_LOG(Error) << "kvstore " << path << ": skipping a damaged object in " << st.textView(0) << ": "
                          << obj.error().localizedDescription();
            continue;
        }
        rows.push_back(std::make_shared<const KVRow>(KVRow{st.text(0), st.text(1), std::move(obj).value()}));
    }
    return rows;
}

Result<std::shared_ptr<const std::vector<KVRowPtr>>> KVDatabase::Impl::registrationScan() {
    int64_t version = -1;
    {
        RH_ASSIGN_OR_RETURN(auto st, setupDb->prepare("PRAGMA data_version"));
        RH_ASSIGN_OR_RETURN(bool row, st.step());
        if (row) version = st.int64(0);
    }
    if (lastScan && version == lastScanDataVersion) return lastScan;
    lastScan.reset();
    RH_ASSIGN_OR_RETURN(auto rows, scanAll());
    lastScan = std::make_shared<const std::vector<KVRowPtr>>(std::move(rows));
    lastScanDataVersion = version;
    return lastScan;
}

Status KVDatabase::registerExtension(std::shared_ptr<KVExtension> extension, const std::string& name) {
    if (!extension || name.empty()) return Error::invalidArgument("an extension needs an object and a name");
    Impl& d = *impl_;
    if (kvIsWritingOnThisThread(&d)) {
        throw std::logic_error("kvstore: an extension was registered inside a write transaction of its database");
    }
    std::unique_lock wlock(d.writeMutex);
    if (d.writer(name)) return kvError(KVStoreErrorCode::ExtensionFailed, "extension " + name + " is already registered");

    Impl::Writer w;
    w.name = name;
    w.extension = extension;
    switch (extension->kind()) {
        case KVExtensionKind::View: {
            auto view = std::static_pointer_cast<KVView>(extension);
            w.view = std::make_unique<KVViewWriter>(view->grouping(), view->sorting(), std::vector<KVFilteringFn>{},
                                                    view->options().allowedCollections);
            RH_ASSIGN_OR_RETURN(auto rows, d.registrationScan());
            w.view->build(*rows);
            break;
        }
        case KVExtensionKind::FilteredView: {
            auto fv = std::static_pointer_cast<KVFilteredView>(extension);
            Impl::Writer* parent = d.writer(fv->parentViewName());
            if (!parent || !parent->view) {
                return kvError(KVStoreErrorCode::ExtensionFailed,
                               "filtered view " + name + " needs its parent view " + fv->parentViewName());
            }
            auto filters = parent->view->filters();
            filters.push_back(fv->filter());
            auto allowed = parent->view->allowed();
            if (fv->options().allowedCollections) {
                if (!allowed) {
                    allowed = fv->options().allowedCollections;
                } else {
                    std::set<std::string, std::less<>> both;
                    for (const auto& c : *allowed)
                        if (fv->options().allowedCollections->count(c)) both.insert(c);
                    allowed = std::move(both);
                }
            }
            w.parent = fv->parentViewName();
            w.view = std::make_unique<KVViewWriter>(parent->view->grouping(), parent->view->sorting(),
                                                    std::move(filters), std::move(allowed));
            // The parent's rows, group by group in order: a stable build keeps the parent's order.
            std::vector<KVRowPtr> rows;
            for (const auto& [group, g] : parent->view->committed()->groups)
                for (size_t i = 0; i < g->size(); ++i) rows.push_back(g->at(i));
            w.view->build(rows);
            break;
        }
        case KVExtensionKind::Relationship: {
            auto rel = std::static_pointer_cast<KVRelationship>(extension);
            w.relationship = std::make_unique<KVRelationshipWriter>(rel->edges());
            RH_ASSIGN_OR_RETURN(auto rows, d.registrationScan());
            w.relationship->build(*rows);
            break;
        }
        case KVExtensionKind::SecondaryIndex: {
            w.index = std::static_pointer_cast<KVSecondaryIndex>(extension);
            RH_ASSIGN_OR_RETURN(auto scanned, d.registrationScan());
            const std::vector<KVRowPtr>& rows = *scanned;
            RH_TRY(d.setupDb->exec("BEGIN IMMEDIATE"));
            Status s;
            {
                auto del = d.setupDb->prepare("DELETE FROM kv_secondary_index WHERE ext = ?1");
                if (!del.ok()) s = del.error();
                else {
                    del->bind(1, std::string_view(name));
                    s = del->run();
                }
            }
            auto ins = d.setupDb->prepare(
                "INSERT OR REPLACE INTO kv_secondary_index(ext, collection, key, columns) VALUES (?1, ?2, ?3, ?4)");
            if (s.ok() && !ins.ok()) s = ins.error();
            for (size_t i = 0; s.ok() && i < rows.size() && w.index->rowFor(); ++i) {
                auto columns = w.index->rowFor()(rows[i]->item());
                if (!columns) continue;
                Bytes bytes;
                s = KVValueCodec::encode(Value(std::move(*columns)), bytes);
                if (!s.ok()) break;
                KVSqlStatement::Scope scope(*ins);
                ins->bind(1, std::string_view(name));
                ins->bind(2, std::string_view(rows[i]->collection));
                ins->bind(3, std::string_view(rows[i]->key));
                ins->bindBlob(4, bytes);
                s = ins->run();
            }
            if (s.ok()) s = d.setupDb->exec("COMMIT");
            if (!s.ok()) {
                (void)d.setupDb->exec("ROLLBACK");
                return s.error().withContext("build index " + name);
            }
            break;
        }
        case KVExtensionKind::Custom: break;
    }

    uint64_t commit;
    {
        std::lock_guard slock(d.stateMutex);
        auto snap = std::make_shared<KVSnapshot>(*d.current);
        snap->commit = d.current->commit + 1;
        snap->extensions[name] = extension;
        if (w.view) snap->views[name] = w.view->committed();
        auto record = std::make_shared<KVCommitRecord>();
        record->commit = snap->commit;
        record->touched.insert(name);
        commit = snap->commit;
        d.publish(std::move(snap), std::move(record));
    }
    d.writers.push_back(std::move(w));
    wlock.unlock();
    d.postModified(commit);
    return okStatus();
}

bool KVDatabase::unregisterExtension(const std::string& name) {
    Impl& d = *impl_;
    if (kvIsWritingOnThisThread(&d)) {
        throw std::logic_error("kvstore: an extension was unregistered inside a write transaction of its database");
    }
    std::unique_lock wlock(d.writeMutex);
    if (!d.writer(name)) return false;
    // The extension and every filtered view built on it (parents register before children).
    std::set<std::string> removed{name};
    for (const auto& w : d.writers)
        if (!w.parent.empty() && removed.count(w.parent)) removed.insert(w.name);
    for (const auto& w : d.writers) {
        if (!removed.count(w.name) || !w.index) continue;
        auto del = d.setupDb->prepare("DELETE FROM kv_secondary_index WHERE ext = ?1");
        if (del.ok()) {
            del->bind(1, std::string_view(w.name));
            if (auto s = del->run(); !s.ok()) RH_LOG(Error) << "kvstore: " << s.error().debugDescription();
        }
    }
    std::erase_if(d.writers, [&](const Impl::Writer& w) { return removed.count(w.name) > 0; });
    uint64_t commit;
    {
        std::lock_guard slock(d.stateMutex);
        auto snap = std::make_shared<KVSnapshot>(*d.current);
        snap->commit = d.current->commit + 1;
        auto record = std::make_shared<KVCommitRecord>();
        record->commit = snap->commit;
        for (const auto& n : removed) {
            snap->extensions.erase(n);
            snap->views.erase(n);
            record->touched.insert(n);
        }
        commit = snap->commit;
        d.publish(std::move(snap), std::move(record));
    }
    wlock.unlock();
    d.postModified(commit);
    return true;
}

bool KVDatabase::Impl::recordsSince(uint64_t from, std::vector<KVCommitRecordPtr>& out) const {
    uint64_t to = current->commit;
    if (from >= to) return true;
    if (log.empty() || log.front()->commit > from + 1) return false;
    for (size_t i = size_t(from + 1 - log.front()->commit); i < log.size(); ++i) out.push_back(log[i]);
    return true;
}

void KVDatabase::Impl::publish(KVSnapshotPtr snap, KVCommitRecordPtr record) {
    current = std::move(snap);
    log.push_back(std::move(record));
    uint64_t minPin = UINT64_MAX;
    std::erase_if(pins, [&](const std::weak_ptr<std::atomic<uint64_t>>& w) {
        auto p = w.lock();
        if (!p) return true;
        minPin = std::min(minPin, p->load());
        return false;
    });
    while (!log.empty()) {
        const uint64_t oldest = log.front()->commit;
        bool neededByPin = minPin != UINT64_MAX && oldest > minPin;
        bool keepForShortReads = log.size() <= kUnpinnedLogLength;
        if ((neededByPin || keepForShortReads) && log.size() <= kMaxLogLength) break;
        log.pop_front();
    }
}

void KVDatabase::Impl::postModified(uint64_t commit) {
    Executor& queue = options.notificationQueue ? *options.notificationQueue : mainQueue();
    queue.post([weak = self, commit] {
        auto db = weak.lock();
        if (!db) return;
        NotificationCenter::defaultCenter().post(kKVDatabaseModifiedNotification, Value::reference(db),
                                                 Value::Dictionary{{"commit", Value(commit)}});
    });
}

}  // namespace rh
