/*
 * Opens the store file, brings its schema up to date, and keeps the set of registered extensions
 * together with a numbered in-memory snapshot of them. Registering or removing an extension holds
 * writeMutex for the whole job, builds or loads its contents through setupDb, then takes
 * stateMutex briefly to publish a copied and changed snapshot with a change record. Connections
 * start from the current snapshot and register a pin, which publish consults when it trims the
 * record log. The order of a plain view is kept in the file and adopted at a later registration if
 * its descriptor still matches; a write counter in the file reveals writes by another database,
 * after which orders stay in memory.
 */
#include "platform/kvstore/KVDatabase.h"

#include <algorithm>
#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVInternal.h"
#include "platform/kvstore/KVValueCodec.h"
#include "platform/kvstore/KVViewPages.h"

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
    // 2: the order of views, kept with each write: a descriptor per view (version tag and allowed
    // collections), the page list of each group, the pages; a counter of the file's writes.
    "ALTER TABLE kv_info ADD COLUMN writes INTEGER NOT NULL DEFAULT 0;"
    "CREATE TABLE kv_views(name TEXT PRIMARY KEY, descriptor BLOB NOT NULL) WITHOUT ROWID;"
    "CREATE TABLE kv_view_groups(view TEXT NOT NULL, grp TEXT NOT NULL, pages BLOB NOT NULL,"
    " PRIMARY KEY (view, grp));"
    "CREATE TABLE kv_view_pages(id INTEGER PRIMARY KEY, view TEXT NOT NULL, keys BLOB NOT NULL);",
};
// Derived from the array, so two steps give version 2 and appending a step raises it. An edit to
// an existing step does not reach files that have already passed it.
constexpr int64_t kSchemaVersion = int64_t(sizeof kMigrations / sizeof kMigrations[0]);

// Records kept for connections that are not pinned, so that short reads rarely flush their caches.
constexpr size_t kUnpinnedLogLength = 64;
// Past this, the oldest records go even when pinned (a connection that far behind flushes).
constexpr size_t kMaxLogLength = 100000;

// Runs the outstanding steps and the new user_version in one transaction, so a failure leaves the
// file at its old version with none of the steps applied. A file at version 1 runs kMigrations[1]
// alone and ends at 2; a new file, at 0, runs both.
Status migrate(KVSqlDatabase& db) {
    int64_t version = db.userVersion();
    // A negative version means that the read itself failed; treating it as a number would index
    // before the start of kMigrations.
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

// Answers the first column of the first row. A query without a row is reported as Corrupt, so pass
// statements that must give one, such as an aggregate, an EXISTS or the single kv_info row.
Result<int64_t> kvQueryInt(KVSqlDatabase& db, std::string_view sql) {
    RH_ASSIGN_OR_RETURN(auto st, db.prepare(sql));
    RH_ASSIGN_OR_RETURN(bool row, st.step());
    if (!row) return kvError(KVStoreErrorCode::Corrupt, "no row for " + std::string(sql));
    return st.int64(0);
}

// What decides whether a view's stored order is still its order: the version tag and the allowed
// collections (the grouping and sorting functions change only with the version tag).
std::string kvViewDescriptor(const KVView& view) {
    // Lengths precede the texts so that different inputs cannot run together into the same string.
    // Tag "v1" with collections a and bc gives "2:v1|1:a|2:bc"; with no restriction it gives
    // "2:v1*", which also differs from the "2:v1" of an empty set.
    std::string d = std::to_string(view.versionTag().size()) + ":" + view.versionTag();
    if (!view.options().allowedCollections) return d + "*";
    for (const auto& c : *view.options().allowedCollections) d += "|" + std::to_string(c.size()) + ":" + c;
    return d;
}

// Removes the stored order of one view (all views when `view` is null).
Status kvDropStoredOrder(KVSqlDatabase& sql, const std::string* view) {
    // Three tables change together, so call this inside a transaction; otherwise an interruption
    // could leave a descriptor whose groups or pages are gone.
    if (!view) return sql.exec("DELETE FROM kv_views; DELETE FROM kv_view_groups; DELETE FROM kv_view_pages");
    for (const char* text : {"DELETE FROM kv_views WHERE name = ?1", "DELETE FROM kv_view_groups WHERE view = ?1",
                             "DELETE FROM kv_view_pages WHERE view = ?1"}) {
        RH_ASSIGN_OR_RETURN(KVSqlStatement * st, sql.cachedLiteral(text));
        KVSqlStatement::Scope scope(*st);
        st->bind(1, std::string_view(*view));
        RH_TRY(st->run());
    }
    return okStatus();
}

// Counts one write of the file inside the caller's transaction. When the counter is not what this
// database left (another database wrote the file), every stored order is dropped and `foreign` set.
Status kvCountWrite(KVSqlDatabase& sql, uint64_t known, uint64_t& now, bool& foreign) {
    // The WHERE clause makes this a compare and increment in one statement. With known 7 and 7 in
    // the file, one row changes and now becomes 8. With 9 in the file no row changes, and the code
    // below drops the orders, raises the counter to 10 and answers that.
    RH_ASSIGN_OR_RETURN(KVSqlStatement * st,
                        sql.cachedLiteral("UPDATE kv_info SET writes = writes + 1 WHERE id = 1 AND writes = ?1"));
    {
        KVSqlStatement::Scope scope(*st);
        st->bind(1, int64_t(known));
        RH_TRY(st->run());
    }
    // changes() speaks of the latest data change on this handle, so it must be read before another
    // statement writes.
    if (sql.changes() == 1) {
        now = known + 1;
        return okStatus();
    }
    // Which rows the other writer touched is unknown, so no stored order can be kept. The counter
    // is then raised without the comparison and read back, because known is no longer a base to
    // count from.
    foreign = true;
    RH_TRY(kvDropStoredOrder(sql, nullptr));
    RH_TRY(sql.exec("UPDATE kv_info SET writes = writes + 1 WHERE id = 1"));
    RH_ASSIGN_OR_RETURN(int64_t writes, kvQueryInt(sql, "SELECT writes FROM kv_info WHERE id = 1"));
    now = uint64_t(writes);
    return okStatus();
}

}  // namespace

KVDatabase::KVDatabase() : impl_(std::make_unique<Impl>()) {}
KVDatabase::~KVDatabase() = default;

Result<std::shared_ptr<KVDatabase>> KVDatabase::open(const std::string& path, Options options) {
    RH_ASSIGN_OR_RETURN(auto sql, KVSqlDatabase::open(path));
    // Must come before the queries below, which use tables that the schema steps create.
    RH_TRY(migrate(*sql));
    // Index rows are rebuilt by each registration; rows of an earlier launch are stale. An empty
    // table is left alone: clearing it still writes its page, so every launch would commit, and the
    // close that follows would checkpoint and sync the file.
    RH_ASSIGN_OR_RETURN(int64_t staleIndexRows, kvQueryInt(*sql, "SELECT EXISTS (SELECT 1 FROM kv_secondary_index)"));
    if (staleIndexRows) RH_TRY(sql->exec("DELETE FROM kv_secondary_index"));
    std::shared_ptr<KVDatabase> db(new KVDatabase());
    db->impl_->path = path;
    db->impl_->options = options;
    // A weak reference to itself: postModified hands it to queued work, which must not keep the
    // database alive.
    db->impl_->self = db;
    RH_ASSIGN_OR_RETURN(int64_t writes, kvQueryInt(*sql, "SELECT writes FROM kv_info WHERE id = 1"));
    // New pages are numbered past the highest id in the file, so they cannot overwrite a stored
    // one. An empty table gives 0 and the first page is 1; a highest id of 41 gives 42.
    RH_ASSIGN_OR_RETURN(int64_t lastPage, kvQueryInt(*sql, "SELECT COALESCE(MAX(id), 0) FROM kv_view_pages"));
    db->impl_->knownWrites = uint64_t(writes);
    db->impl_->nextPage = uint64_t(lastPage) + 1;
    db->impl_->loader = std::make_shared<KVObjectLoader>(path);
    // Moved last, since the queries above still go through the local handle.
    db->impl_->setupDb = std::move(sql);
    return db;
}

const std::string& KVDatabase::path() const { return impl_->path; }

uint64_t KVDatabase::latestCommit() const {
    std::lock_guard lock(impl_->stateMutex);
    return impl_->current->commit;
}

// Always answers a connection. If its SQLite handle cannot be opened, the failure is logged and
// the connection is returned without one.
std::shared_ptr<KVConnection> KVDatabase::newConnection(KVConnectionOptions options) {
    // make_shared cannot reach the private constructor, hence the plain new.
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
    // The snapshot is taken and the pin added under one lock, so no publish can fall between them
    // and trim records without seeing this pin. The list holds pins weakly; publish removes those
    // whose connection has gone.
    std::lock_guard lock(impl_->stateMutex);
    ci.snap = impl_->current;
    ci.snapshotNumber = impl_->current->commit;
    impl_->pins.push_back(ci.pin);
    return c;
}

// Answers a shared pointer, so the extension stays usable by the caller even if it is unregistered
// right afterwards.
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

// The pointer leads into writers, so do not keep it across a registration or removal, which
// changes that container.
KVDatabase::Impl::Writer* KVDatabase::Impl::writer(std::string_view name) {
    for (auto& w : writers)
        if (w.name == name) return &w;
    return nullptr;
}

// Loads every object into memory. One that does not decode is logged and left out, so a single
// damaged object does not make a registration fail, but it is missing from whatever is built from
// these rows. SQL errors do end the scan.
Result<std::vector<KVRowPtr>> KVDatabase::Impl::scanAll() {
    RH_ASSIGN_OR_RETURN(auto st, setupDb->prepare("SELECT collection, key, data, rowid FROM kv_objects"));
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
        rows.push_back(KVRow::withKeys(st.text(0), st.text(1), std::move(obj).value(), st.int64(3)));
    }
    return rows;
}

// Shares one full scan between consecutive registrations. SQLite's data_version changes when
// another connection commits but not for commits made through setupDb itself, so building an index
// here keeps the scan usable while an object write through a connection's own handle makes it
// stale.
Result<std::shared_ptr<const std::vector<KVRowPtr>>> KVDatabase::Impl::registrationScan() {
    int64_t version = -1;
    {
        // Read before the scan on purpose: if a commit lands in between, the remembered version is
        // the older one and the next call scans again. The opposite order could label old rows
        // with a new version.
        RH_ASSIGN_OR_RETURN(auto st, setupDb->prepare("PRAGMA data_version"));
        RH_ASSIGN_OR_RETURN(bool row, st.step());
        if (row) version = st.int64(0);
    }
    if (lastScan && version == lastScanDataVersion) return lastScan;
    // Lets go of the old rows before loading new ones, so this cache does not hold two full scans
    // at once. If the scan fails, the next call starts afresh.
    lastScan.reset();
    RH_ASSIGN_OR_RETURN(auto rows, scanAll());
    lastScan = std::make_shared<const std::vector<KVRowPtr>>(std::move(rows));
    lastScanDataVersion = version;
    return lastScan;
}

// Builds everything in a local Writer and adds it to writers only after success, so an early
// return leaves neither a writer nor a snapshot entry behind. writeMutex is held from the name
// check to the end, which keeps two registrations of one name apart and the scanned rows current
// until publication.
Status KVDatabase::registerExtension(std::shared_ptr<KVExtension> extension, const std::string& name) {
    if (!extension || name.empty()) return Error::invalidArgument("an extension needs an object and a name");
    Impl& d = *impl_;
    // Checked before locking, because a thread that already holds writeMutex would block on itself
    // instead of reaching this error.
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
            // The cast is unchecked, here and in the other cases: kind() must agree with the real
            // class of the extension.
            auto view = std::static_pointer_cast<KVView>(extension);
            w.view = std::make_unique<KVViewWriter>(view->grouping(), view->sorting(), view->options().sortKey,
                                                    kvNewSortKeyId(), std::vector<KVFilteringFn>{},
                                                    view->options().allowedCollections);
            RH_TRY(d.registerView(w, kvViewDescriptor(*view)));
            break;
        }
        case KVExtensionKind::FilteredView: {
            auto fv = std::static_pointer_cast<KVFilteredView>(extension);
            // The parent must be registered first, and it needs a view writer, so a relationship
            // or index name is refused. A filtered view qualifies as a parent too.
            Impl::Writer* parent = d.writer(fv->parentViewName());
            if (!parent || !parent->view) {
                return kvError(KVStoreErrorCode::ExtensionFailed,
                               "filtered view " + name + " needs its parent view " + fv->parentViewName());
            }
            // Filters accumulate down a chain. If B filters A with f1 and C filters B with f2, C
            // carries f1 and f2 and can judge a row without asking B.
            auto filters = parent->view->filters();
            filters.push_back(fv->filter());
            auto allowed = parent->view->allowed();
            if (fv->options().allowedCollections) {
                if (!allowed) {
                    allowed = fv->options().allowedCollections;
                } else {
                    // Both restrictions must hold, so {a, b} under a parent and {b, c} here leave
                    // {b}. Sets with nothing in common leave an empty set, which is still a
                    // restriction, unlike an absent one.
                    std::set<std::string, std::less<>> both;
                    for (const auto& c : *allowed)
                        if (fv->options().allowedCollections->count(c)) both.insert(c);
                    allowed = std::move(both);
                }
            }
            w.parent = fv->parentViewName();
            // Grouping, sorting, sort key and key id all come from the parent, whereas a plain
            // view gets a fresh key id; both views therefore order rows by the same key.
            w.view = std::make_unique<KVViewWriter>(parent->view->grouping(), parent->view->sorting(),
                                                    parent->view->sortKey(), parent->view->keyId(),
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
            // The delete and all inserts form one transaction, so another handle sees either the
            // previous index rows or the complete new ones. From here s holds the first failure,
            // and each later step runs only while it is ok.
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
            // Without a row function the loop does not run and the index is committed empty.
            for (size_t i = 0; s.ok() && i < rows.size() && w.index->rowFor(); ++i) {
                auto columns = w.index->rowFor()(rows[i]->item());
                // The row function may decline an object, which then has no index row.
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
            // One exit for every failure, a failed BEGIN included; the ROLLBACK then has nothing
            // to undo and its own answer is ignored.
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
        // The current snapshot is copied and the copy changed, so connections that hold the old
        // one keep reading it undisturbed.
        auto snap = std::make_shared<KVSnapshot>(*d.current);
        snap->commit = d.current->commit + 1;
        snap->extensions[name] = extension;
        if (w.view) snap->views[name] = w.view->committed();
        // A registration counts as a commit even though it changes no objects: after commit 12 it
        // becomes 13, with a record naming the new extension. The log needs a record for every
        // number, because recordsSince finds records by position.
        auto record = std::make_shared<KVCommitRecord>();
        record->commit = snap->commit;
        record->touched.insert(name);
        commit = snap->commit;
        d.publish(std::move(snap), std::move(record));
    }
    d.writers.push_back(std::move(w));
    // Released before posting, so that work started by the notification can take the write lock
    // itself.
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
    // One pass is enough because writers stand in registration order. With A, B on A and C on B,
    // removing A adds B to the set before C is examined, and then C through B.
    for (const auto& w : d.writers)
        if (!w.parent.empty() && removed.count(w.parent)) removed.insert(w.name);
    for (const auto& w : d.writers) {
        if (!removed.count(w.name) || !w.index) continue;
        auto del = d.setupDb->prepare("DELETE FROM kv_secondary_index WHERE ext = ?1");
        if (del.ok()) {
            del->bind(1, std::string_view(w.name));
            // A failure is logged and the removal goes on. Rows left behind are cleared by the
            // next registration under that name or the next open of the file.
            if (auto s = del->run(); !s.ok()) RH_LOG(Error) << "kvstore: " << s.error().debugDescription();
        }
    }
    for (const auto& w : d.writers) {
        if (!removed.count(w.name) || !w.stored) continue;
        // Its rows are no longer kept current: read what they hold before a write changes the file;
        // its stored order goes with the next write.
        w.view->loadAll();
        d.pruneStoredViews = true;
    }
    // Comes after the loops above, which still need the removed writers' index and view.
    std::erase_if(d.writers, [&](const Impl::Writer& w) { return removed.count(w.name) > 0; });
    uint64_t commit;
    {
        std::lock_guard slock(d.stateMutex);
        auto snap = std::make_shared<KVSnapshot>(*d.current);
        snap->commit = d.current->commit + 1;
        auto record = std::make_shared<KVCommitRecord>();
        record->commit = snap->commit;
        // The set may hold names without a view; erasing an absent name does nothing.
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

namespace {

// The groups of a view's stored order, or nullopt when it has none for `descriptor` or its pages
// do not decode. Rows of keys that other views hold already are shared with them; the others read
// their object on first use.
Result<std::optional<std::vector<KVStoredGroup>>> kvReadStoredOrder(KVDatabase::Impl& d, const std::string& name,
                                                                    const std::string& descriptor) {
    // Goes from the descriptor to the page list of each group and then to each page. Undecodable
    // content is logged and answered as nullopt, while an SQL failure is answered as an error;
    // registerView rebuilds the order in both cases.
    KVSqlDatabase& sql = *d.setupDb;
    {
        RH_ASSIGN_OR_RETURN(KVSqlStatement * st, sql.cachedLiteral("SELECT descriptor FROM kv_views WHERE name = ?1"));
        KVSqlStatement::Scope scope(*st);
        st->bind(1, std::string_view(name));
        RH_ASSIGN_OR_RETURN(bool row, st->step());
        if (!row) return std::nullopt;
        size_t n = 0;
        const uint8_t* p = st->blob(0, &n);
        if (std::string_view(reinterpret_cast<const char*>(p), n) != descriptor) return std::nullopt;
    }
    // The view being registered is not among these, since its writer joins the list only after
    // registration succeeds.
    std::vector<KVViewWriter*> others;
    for (const auto& w : d.writers)
        if (w.view) others.push_back(w.view.get());
    auto damaged = [&](const std::string& what) -> std::optional<std::vector<KVStoredGroup>> {
        RH_LOG(Error) << "kvstore " << d.path << ": the stored order of view " << name << " is damaged (" << what
                      << "); rebuilding it";
        return std::nullopt;
    };
    std::vector<KVStoredGroup> groups;
    RH_ASSIGN_OR_RETURN(KVSqlStatement * list,
                        sql.cachedLiteral("SELECT grp, pages FROM kv_view_groups WHERE view = ?1"));
    KVSqlStatement::Scope listScope(*list);
    list->bind(1, std::string_view(name));
    std::vector<uint64_t> pages;
    std::vector<KVPageEntry> keys, freshKeys;
    for (;;) {
        RH_ASSIGN_OR_RETURN(bool row, list->step());
        if (!row) break;
        KVStoredGroup group;
        group.name = list->text(0);
        size_t n = 0;
        const uint8_t* p = list->blob(1, &n);
        pages.clear();
        if (!kvDecodePageList(p, n, pages)) return damaged("page list of group " + group.name);
        // Pages of new chunks hold up to 256 rows (older ones more, and a view whose rows other
        // views did not hold adds them: the table grows for those).
        d.storedRows.reserve(std::max(d.storedRows.size(), pages.size() * 256));
        for (uint64_t page : pages) {
            // The page is looked up by id and view together, so a list that points at another
            // view's page counts as damaged rather than bringing in its rows.
            RH_ASSIGN_OR_RETURN(KVSqlStatement * st,
                                sql.cachedLiteral("SELECT keys FROM kv_view_pages WHERE id = ?1 AND view = ?2"));
            KVSqlStatement::Scope scope(*st);
            st->bind(1, int64_t(page));
            st->bind(2, std::string_view(name));
            RH_ASSIGN_OR_RETURN(bool found, st->step());
            if (!found) return damaged("missing page " + std::to_string(page));
            const uint8_t* kp = st->blob(0, &n);
            keys.clear();
            // An empty page is treated as damage too, so every chunk built here has at least one
            // row.
            if (!kvDecodePage(kp, n, keys) || keys.empty()) return damaged("page " + std::to_string(page));
            auto chunk = std::make_shared<KVChunk>();
            chunk->page = page;
            chunk->resize(keys.size());
            auto lazy = std::make_shared<KVLazyPage>();
            lazy->loader = d.loader;
            // Rows other views hold already are shared; the others are made inside the page, once
            // its keys are complete (the rows never move after that).
            std::vector<size_t> fresh;
            freshKeys.clear();
            for (size_t i = 0; i < keys.size(); ++i) {
                KVPageEntry& e = keys[i];
                KVRowPtr shared = d.storedRows.find(e.rowid);
                // SQLite may give the rowid of a deleted row to a new one, so a match by rowid
                // counts only if collection and key agree as well.
                if (shared && (shared->collection != e.collection || shared->key != e.key)) shared = nullptr;
                if (!shared && !others.empty()) {
                    // Tried only when the rowid lookup misses, as it asks the other views in turn;
                    // the first one holding the row supplies it.
                    for (KVViewWriter* o : others)
                        if ((shared = o->committedRow(e.collection, e.key))) break;
                }
                if (shared) {
                    (*chunk)[i] = std::move(shared);
                } else {
                    // fresh remembers the slot in the chunk for each entry of freshKeys. With five
                    // keys of which 1 and 3 are shared, fresh is 0, 2, 4, so the page's own row 1
                    // goes to slot 2. The entry is moved out, so keys[i] must not be read after
                    // this.
                    fresh.push_back(i);
                    freshKeys.push_back(std::move(e));
                }
            }
            // Reserving the exact count keeps the rows in place while they are added. Each row
            // gets a plain pointer to its page and its index there; an owning pointer would make
            // page and row keep each other alive.
            lazy->rows.reserve(freshKeys.size());
            for (size_t j = 0; j < freshKeys.size(); ++j) {
                KVPageEntry& e = freshKeys[j];
                lazy->rows.emplace_back(std::move(e.collection), std::move(e.key), e.rowid, lazy.get(), j);
            }
            // A page whose rows are all shared is not tracked, because nothing owns it once this
            // round ends.
            if (!lazy->rows.empty()) d.loader->track(lazy.get());
            for (size_t j = 0; j < fresh.size(); ++j) {
                // An aliasing pointer: it refers to one row but owns the whole page, so a single
                // row still in use keeps the page and its other rows alive.
                KVRowPtr row(lazy, &lazy->rows[j]);
                // Added before the move below, which leaves row empty. Views registered later can
                // then find and share it.
                d.storedRows.add(row->rowid, row);
                (*chunk)[fresh[j]] = std::move(row);
            }
            group.chunks.push_back(std::move(chunk));
        }
        groups.push_back(std::move(group));
    }
    return std::optional<std::vector<KVStoredGroup>>(std::move(groups));
}

}  // namespace

// Adopts the stored order if there is a usable one; otherwise it scans, builds and tries to store
// the result. Only a failed scan makes the registration fail, since everything about the file's
// copy can be done without.
Status KVDatabase::Impl::registerView(Writer& w, const std::string& descriptor) {
    if (!foreignWrites) {
        auto stored = kvReadStoredOrder(*this, w.name, descriptor);
        if (!stored.ok()) {
            RH_LOG(Error) << "kvstore " << path << ": reading the stored order of view " << w.name << ": "
                          << stored.error().debugDescription();
        } else if (*stored) {
            w.view->adopt(std::move(**stored));
            w.stored = true;
            return okStatus();
        }
    }
    RH_ASSIGN_OR_RETURN(auto rows, registrationScan());
    w.view->build(*rows);
    // After a foreign write the order is kept in memory alone, so the file is not touched.
    if (foreignWrites) return okStatus();
    // Keep the new order in the file. When that fails the view still answers from memory.
    uint64_t now = knownWrites;
    // The outcome is gathered in locals and copied to the members after COMMIT. Were knownWrites
    // raised before a rollback, the next write would mistake this database's own file for a
    // foreign one.
    bool foreign = false;
    Status s = setupDb->exec("BEGIN IMMEDIATE");
    if (s.ok()) s = kvCountWrite(*setupDb, knownWrites, now, foreign);
    // Clears what an earlier order under this name left, for example one with another descriptor
    // or with damaged pages, so that the inserts below meet no old rows.
    if (s.ok()) s = kvDropStoredOrder(*setupDb, &w.name);
    // When foreign is set, all orders were just deleted; the transaction then commits that
    // deletion and the new count, and stores nothing.
    if (s.ok() && !foreign) s = w.view->store(*setupDb, w.name, nextPage, true);
    if (s.ok() && !foreign) {
        auto st = setupDb->cachedLiteral("INSERT INTO kv_views(name, descriptor) VALUES (?1, ?2)");
        if (!st.ok()) s = st.error();
        else {
            KVSqlStatement::Scope scope(**st);
            (*st)->bind(1, std::string_view(w.name));
            (*st)->bindBlob(2, descriptor.data(), descriptor.size());
            s = (*st)->run();
        }
    }
    if (s.ok()) s = setupDb->exec("COMMIT");
    if (!s.ok()) {
        (void)setupDb->exec("ROLLBACK");
        RH_LOG(Error) << "kvstore " << path << ": cannot store the order of view " << w.name << ": "
                      << s.error().debugDescription();
        // Answers ok with stored not set, so later writes do not try to update an order that the
        // file does not have.
        return okStatus();
    }
    knownWrites = now;
    // The other views' orders went with the same transaction, so their writers must stop updating
    // them as well.
    if (foreign) {
        foreignWrites = true;
        loader->dropReadAhead();
        for (auto& other : writers) other.stored = false;
    }
    w.stored = !foreign;
    return okStatus();
}

// Works inside the caller's transaction. The new counter and the pruning are reported through
// newKnown and pruned, while knownWrites and pruneStoredViews stay unchanged here, so a rollback
// does not leave them ahead of the file.
Status KVDatabase::Impl::storeViews(KVSqlDatabase& sql, uint64_t& newKnown, bool& pruned) {
    bool foreign = false;
    RH_TRY(kvCountWrite(sql, knownWrites, newKnown, foreign));
    if (foreign) {
        // Another database wrote this file: its views here are not current. Store no order any more.
        foreignWrites = true;
        loader->dropReadAhead();
        for (auto& w : writers) w.stored = false;
    }
    if (foreignWrites) return okStatus();
    if (pruneStoredViews) {
        // Names are collected first and the SELECT ends with its block, so no rows are deleted
        // from kv_views while it is still being read.
        std::vector<std::string> names;
        {
            RH_ASSIGN_OR_RETURN(auto st, sql.prepare("SELECT name FROM kv_views"));
            for (;;) {
                RH_ASSIGN_OR_RETURN(bool row, st.step());
                if (!row) break;
                names.push_back(st.text(0));
            }
        }
        for (const auto& name : names) {
            const Writer* w = writer(name);
            // A view that was removed and registered again before this write has a stored writer
            // once more, and its order is kept. Names without a writer, or with one that is not
            // stored, lose theirs.
            if (!w || !w->stored) RH_TRY(kvDropStoredOrder(sql, &name));
        }
        pruned = true;
    }
    // A view this write did not change is skipped, so its pages are not written again.
    for (auto& w : writers)
        if (w.stored && w.view->dirty()) RH_TRY(w.view->store(sql, w.name, nextPage, false));
    return okStatus();
}

// Appends the records after from, oldest first, or answers false with out untouched when the log
// no longer reaches back that far. Reads current and log, which publish changes under stateMutex,
// so the caller must hold that lock.
bool KVDatabase::Impl::recordsSince(uint64_t from, std::vector<KVCommitRecordPtr>& out) const {
    uint64_t to = current->commit;
    if (from >= to) return true;
    // The first record needed is from + 1. With a log of 10 to 14, from 9 can still be served, but
    // from 8 cannot because 9 is gone.
    if (log.empty() || log.front()->commit > from + 1) return false;
    // Commit numbers in the log have no gaps, so a position follows by subtraction: with a log of
    // 10 to 14 and from 11, i starts at 2 and the answer is 12, 13 and 14.
    for (size_t i = size_t(from + 1 - log.front()->commit); i < log.size(); ++i) out.push_back(log[i]);
    return true;
}

// Call with stateMutex held and a record numbered one past the last. The snapshot and its record
// go in together, so recordsSince does not meet a current commit without its record.
void KVDatabase::Impl::publish(KVSnapshotPtr snap, KVCommitRecordPtr record) {
    current = std::move(snap);
    log.push_back(std::move(record));
    uint64_t minPin = UINT64_MAX;
    // Finds the lowest pin and drops expired ones in the same pass. A result of UINT64_MAX means
    // that no pin holds records back.
    std::erase_if(pins, [&](const std::weak_ptr<std::atomic<uint64_t>>& w) {
        auto p = w.lock();
        if (!p) return true;
        minPin = std::min(minPin, p->load());
        return false;
    });
    while (!log.empty()) {
        const uint64_t oldest = log.front()->commit;
        // A connection pinned at 20 has seen 20 and needs 21 onwards, so the comparison is strict.
        bool neededByPin = minPin != UINT64_MAX && oldest > minPin;
        bool keepForShortReads = log.size() <= kUnpinnedLogLength;
        // Stops at the first record to keep, as all later ones are newer. Without pins, a 65th
        // record pushes out one and leaves 64; with a pin the log may grow to kMaxLogLength, past
        // which the oldest goes regardless.
        if ((neededByPin || keepForShortReads) && log.size() <= kMaxLogLength) break;
        log.pop_front();
    }
}

// Posts on the chosen queue, or on the main queue when none was set. The commit number is fixed at
// the call, so a newer commit may exist by the time observers hear of it, and nothing is posted if
// the database has gone by then.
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
