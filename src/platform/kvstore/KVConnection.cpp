/*
 * Runs the reads and writes of one connection to the key-value store. A transaction holds the
 * connection's mutex; beginning one moves the connection to the database's current snapshot and
 * drops cached objects that commits in between have changed. Writes pass through the connection's
 * serial queue and then the database's write mutex, so they run one at a time and end by
 * publishing a new snapshot with its change record. A long-lived read keeps one snapshot across
 * many reads until it is renewed, ended, or cut short by a write.
 */
#include "platform/kvstore/KVConnection.h"

#include <filesystem>
#include <stdexcept>

#include "platform/base/Log.h"
#include "platform/dispatch/Executor.h"
#include "platform/dispatch/Queues.h"
#include "platform/kvstore/KVInternal.h"

namespace rh {

Status kvComputeViewChanges(const KVViewMappings& mappings, const KVViewSnapshot* oldState,
                            const KVViewSnapshot* newState, KVViewChanges& out);

namespace {

// Marks the connection busy on this thread for the length of a call; a second call from the same
// thread while it is busy is a nested transaction.
class ActiveScope {
public:
    // The initialiser takes the mutex before the body sets the thread id, and the destructor
    // clears the id before the mutex is released. So the id is changed only by the thread that
    // holds the lock.
    explicit ActiveScope(KVConnection::Impl& c) : c_(c), lock_(c.mu) { c_.activeThread = std::this_thread::get_id(); }
    ~ActiveScope() { c_.activeThread = std::thread::id(); }
    ActiveScope(const ActiveScope&) = delete;
    ActiveScope& operator=(const ActiveScope&) = delete;

private:
    KVConnection::Impl& c_;
    std::lock_guard<std::mutex> lock_;
};

// Must run before an ActiveScope is made: the mutex is not recursive, so a nested call would block
// on itself instead of throwing. Reading the id without the lock is enough, because no other
// thread can set it to this thread's id.
void checkNotNested(const KVConnection::Impl& c) {
    if (c.activeThread.load() == std::this_thread::get_id()) {
        throw std::logic_error("kvstore: a transaction on connection \"" + c.options.name +
                               "\" was started inside another transaction of the same connection");
    }
}

// The database this thread is writing to, or null. runWrite sets it, and readWrite uses it to
// catch a write nested through another connection of the same database.
thread_local const KVDatabase::Impl* tlsWritingDatabase = nullptr;

}  // namespace

bool kvIsWritingOnThisThread(const KVDatabase::Impl* db) { return tlsWritingDatabase == db; }

KVConnection::KVConnection() : impl_(std::make_unique<Impl>()) {}

KVConnection::~KVConnection() {
    // Pending asynchronous writes hold the connection, so the queue is idle here.
    impl_->queue.reset();
    // A long-lived read is an open SQLite transaction, so it is ended here before the file handle
    // goes.
    if (impl_->longLived && impl_->sql) (void)impl_->sql->exec("COMMIT");
}

std::shared_ptr<KVDatabase> KVConnection::database() const { return impl_->database; }
const std::string& KVConnection::name() const { return impl_->options.name; }
bool KVConnection::isReadOnly() const { return impl_->options.readOnly; }
size_t KVConnection::objectCacheLimit() const { return impl_->options.objectCacheLimit; }
size_t KVConnection::metadataCacheLimit() const { return impl_->options.metadataCacheLimit; }

void KVConnection::setObjectCacheLimit(size_t limit) {
    // Waits for a running transaction on another thread, and throws when called from inside a
    // transaction block on this one.
    checkNotNested(*impl_);
    ActiveScope scope(*impl_);
    impl_->options.objectCacheLimit = limit;
    impl_->objects.setLimit(limit);
}

void KVConnection::setMetadataCacheLimit(size_t limit) {
    checkNotNested(*impl_);
    ActiveScope scope(*impl_);
    impl_->options.metadataCacheLimit = limit;
    impl_->metadata.setLimit(limit);
}

uint64_t KVConnection::snapshot() const { return impl_->snapshotNumber.load(); }
bool KVConnection::isInLongLivedReadTransaction() const { return impl_->longLived.load(); }

void KVConnection::enableExceptionsForImplicitlyEndingLongLivedReadTransaction() {
    checkNotNested(*impl_);
    ActiveScope scope(*impl_);
    impl_->exceptionsForImplicitEnd = true;
}

Result<KVSqlStatement*> KVConnection::Impl::statement(const char* text) {
    // Without an open file the caller gets an error here, so the methods using this need no test
    // of `sql` of their own.
    if (!sql) return kvError(KVStoreErrorCode::OpenFailed, "connection has no file");
    return sql->cachedLiteral(text);
}

// Removes from both caches what the given commits changed. When the records do not reach back to
// the connection's old snapshot, nobody can tell which entries are stale, so everything goes.
void KVConnection::Impl::applyRecords(const std::vector<KVCommitRecordPtr>& records, bool complete) {
    if (!complete) {
        objects.clear();
        metadata.clear();
        return;
    }
    for (const auto& r : records) {
        for (const auto& c : r->changes) {
            std::string ck = kvMakeCk(c.collection, c.key);
            objects.erase(ck);
            metadata.erase(ck);
        }
    }
}

Status KVConnection::Impl::beginRead(std::vector<KVCommitRecordPtr>* passed) {
    // BEGIN DEFERRED takes no snapshot by itself; SQLite takes it at the first read. The small
    // SELECT is that read, and its result is not used.
    RH_ASSIGN_OR_RETURN(KVSqlStatement * begin, statement("BEGIN DEFERRED"));
    RH_ASSIGN_OR_RETURN(KVSqlStatement * probe, statement("SELECT id FROM kv_info"));
    RH_TRY(begin->run());
    begin->reset();
    std::vector<KVCommitRecordPtr> records;
    bool complete;
    Status stepped;
    {
        // The SQLite read snapshot and the published state are taken together: commits publish
        // under the same lock.
        std::lock_guard lock(db->stateMutex);
        auto row = probe->step();
        probe->reset();
        if (!row.ok()) stepped = row.error();
        snap = db->current;
        // Asks for the commits after the one this connection last saw. At snapshot 5 with the
        // database at 8, these are 6, 7 and 8.
        complete = db->recordsSince(snapshotNumber.load(), records);
        // Just the long-lived read passes `passed`, so a short read pins nothing. The pin is set
        // under the lock, before another commit can be published.
        if (passed) pin->store(snap->commit);
    }
    if (!stepped.ok()) {
        (void)sql->exec("ROLLBACK");
        // Neither the caches nor snapshotNumber have moved yet, so the next begin asks for the
        // same records again.
        return stepped;
    }
    applyRecords(records, complete);
    if (!complete) RH_LOG(Warning) << "kvstore connection " << options.name << " fell behind the change log";
    snapshotNumber = snap->commit;
    if (passed) *passed = std::move(records);
    return okStatus();
}

// Nothing was written, so COMMIT merely lets go of the snapshot. Failures are logged, since
// callers have no status to pass on.
void KVConnection::Impl::endRead() {
    auto commit = statement("COMMIT");
    if (!commit.ok()) return;
    if (auto s = (*commit)->run(); !s.ok()) RH_LOG(Error) << "kvstore: ending a read: " << s.error().debugDescription();
    (*commit)->reset();
}

SerialQueue& KVConnection::Impl::writeQueue() {
    // The queue is made at the first write. It has a mutex of its own, so asyncReadWrite can post
    // while a transaction holds the connection.
    std::lock_guard lock(queueMutex);
    if (!queue) queue = std::make_unique<SerialQueue>("kvstore." + options.name);
    return *queue;
}

Status KVConnection::read(UniqueFunction<void(KVReadTransaction&)> block) {
    checkNotNested(*impl_);
    ActiveScope scope(*impl_);
    Impl& c = *impl_;
    // Inside a long-lived read the block sees that older snapshot and the transaction stays open
    // afterwards. Otherwise this call begins and ends its own.
    bool shortRead = !c.longLived;
    if (shortRead) RH_TRY(c.beginRead(nullptr));
    KVReadTransaction::Context ctx{c, c.snap};
    KVReadTransaction t(ctx);
    try {
        block(t);
    } catch (...) {
        // A throwing block must still end the read, or the next BEGIN on this connection would
        // fail inside the open transaction.
        if (shortRead) c.endRead();
        throw;
    }
    if (shortRead) c.endRead();
    return t.status();
}

std::shared_ptr<KVChangeList> KVConnection::beginLongLivedReadTransaction() {
    checkNotNested(*impl_);
    ActiveScope scope(*impl_);
    Impl& c = *impl_;
    // Remembered before beginRead moves the number, as it is the lower bound of the returned list.
    // Going from 5 to 8 yields the range (5, 8].
    uint64_t from = c.snapshotNumber;
    // SQLite transactions do not nest, so an earlier long-lived read is ended before the new one
    // begins.
    if (c.longLived) c.endRead();
    c.longLived = false;
    std::vector<KVCommitRecordPtr> records;
    auto s = c.beginRead(&records);
    if (!s.ok()) {
        RH_LOG(Error) << "kvstore connection " << c.options.name << ": " << s.error().debugDescription();
        // On failure the connection has no long-lived read: the pin is released and the caller
        // gets an empty list whose two ends are equal.
        c.pin->store(UINT64_MAX);
        return std::make_shared<KVChangeList>(from, from);
    }
    c.longLived = true;
    auto list = std::make_shared<KVChangeList>(from, c.snapshotNumber.load());
    for (const auto& r : records) {
        for (const auto& ch : r->changes) list->add(ch);
        for (const auto& t : r->touched) list->addTouched(t);
    }
    return list;
}

void KVConnection::endLongLivedReadTransaction() {
    checkNotNested(*impl_);
    ActiveScope scope(*impl_);
    if (!impl_->longLived) return;
    impl_->endRead();
    impl_->longLived = false;
    impl_->pin->store(UINT64_MAX);
}

namespace {

// These checks come before any lock is taken and throw, because they concern how the caller uses
// the connection rather than the state of the file.
void checkWritable(const KVConnection::Impl& c) {
    if (c.options.readOnly) {
        throw std::logic_error("kvstore: write through the read-only connection \"" + c.options.name + "\"");
    }
    if (c.longLived && c.exceptionsForImplicitEnd) {
        throw std::logic_error("kvstore: a write would implicitly end the long-lived read transaction of \"" +
                               c.options.name + "\"");
    }
    checkNotNested(c);
}

}  // namespace

Status KVConnection::readWrite(UniqueFunction<void(KVReadWriteTransaction&)> block) {
    checkWritable(*impl_);
    // Another connection passes the nesting check above, but its write would wait for the write
    // mutex this thread already holds.
    if (tlsWritingDatabase == impl_->db) {
        throw std::logic_error("kvstore: a write transaction was started inside another write of the same database");
    }
    Impl& c = *impl_;
    SerialQueue& q = c.writeQueue();
    // Already on the write queue, a sync would wait for itself, so the write runs directly.
    if (q.isCurrent()) return runWrite(c, block);
    // Behind the queued asynchronous writes, in order.
    Status result;
    // The exception is carried over by hand, to be thrown on the caller's thread and not inside
    // the queue.
    std::exception_ptr thrown;
    q.sync([&] {
        try {
            result = runWrite(c, block);
        } catch (...) {
            thrown = std::current_exception();
        }
    });
    if (thrown) std::rethrow_exception(thrown);
    return result;
}

void KVConnection::asyncReadWrite(UniqueFunction<void(KVReadWriteTransaction&)> block, Completion<void> done,
                                  Executor* completionQueue) {
    if (impl_->options.readOnly) {
        throw std::logic_error("kvstore: write through the read-only connection \"" + impl_->options.name + "\"");
    }
    // Holding `self` keeps the connection alive until the write has run, even when the caller lets
    // go of it.
    impl_->writeQueue().post([self = shared_from_this(), block = std::move(block), done = std::move(done),
                              completionQueue]() mutable {
        Status result;
        try {
            // Checked when the write runs, not when it is posted: a long-lived read begun in the
            // meantime counts. A standard exception from here or from the block becomes a
            // RolledBack result.
            checkWritable(*self->impl_);
            result = runWrite(*self->impl_, block);
        } catch (const std::exception& e) {
            RH_LOG(Error) << "kvstore: asynchronous write on " << self->name() << " failed: " << e.what();
            result = kvError(KVStoreErrorCode::RolledBack, e.what());
        }
        if (done) {
            Executor& q = completionQueue ? *completionQueue : mainQueue();
            q.post([done = std::move(done), result]() mutable { done(result); });
        }
    });
}

// Takes its locks in a fixed order: the connection's mutex, the write mutex, then the state mutex
// for short stretches. Keep that order in new code, or two writers may block each other.
Status KVConnection::runWrite(Impl& c, UniqueFunction<void(KVReadWriteTransaction&)>& block) {
    ActiveScope scope(c);
    if (c.longLived) {
        RH_LOG(Warning) << "kvstore: a write ends the long-lived read transaction of " << c.options.name;
        // The long-lived read has to end first, since BEGIN IMMEDIATE fails inside an open
        // transaction.
        c.endRead();
        c.longLived = false;
        c.pin->store(UINT64_MAX);
    }
    KVDatabase::Impl& d = *c.db;
    std::lock_guard wlock(d.writeMutex);
    d.lastScan.reset();  // a registration after this write reads the file again
    d.storedRows.clear();  // and shares no row read before it
    tlsWritingDatabase = &d;
    // Clears the mark on every way out, early returns and exceptions included; a mark left behind
    // would make this thread's next write throw.
    struct ClearWriting {
        ~ClearWriting() { tlsWritingDatabase = nullptr; }
    } clearWriting;

    // IMMEDIATE takes SQLite's write lock at the start, so the block does not find out halfway
    // that it cannot write.
    RH_ASSIGN_OR_RETURN(KVSqlStatement * begin, c.statement("BEGIN IMMEDIATE"));
    RH_TRY(begin->run());
    begin->reset();
    std::vector<KVCommitRecordPtr> records;
    bool complete;
    {
        std::lock_guard slock(d.stateMutex);
        c.snap = d.current;
        complete = d.recordsSince(c.snapshotNumber.load(), records);
    }
    c.applyRecords(records, complete);
    c.snapshotNumber = c.snap->commit;

    KVReadTransaction::Context ctx{c, c.snap, true};
    // A provisional number: from snapshot 41 the record gets 42. It is used if something changed;
    // otherwise the database stays at 41.
    ctx.record.commit = c.snap->commit + 1;
    KVReadWriteTransaction t(ctx);

    // Undoes the write in the file and in the memory of views and relationships. Both caches are
    // emptied too, as they may hold objects from the undone write.
    auto rollbackAll = [&] {
        (void)c.sql->exec("ROLLBACK");
        for (auto& w : d.writers) {
            if (w.view) w.view->rollback();
            if (w.relationship) w.relationship->rollback();
        }
        c.objects.clear();
        c.metadata.clear();
    };
    try {
        block(t);
    } catch (...) {
        rollbackAll();
        throw;
    }
    // A failed status wins over a requested rollback, so the caller learns the cause and not just
    // "rolled back".
    if (!t.status().ok() || t.isRolledBack()) {
        rollbackAll();
        if (!t.status().ok()) return t.status();
        return kvError(KVStoreErrorCode::RolledBack, "rolled back");
    }

    std::map<std::string, KVViewSnapshotPtr> views;
    for (auto& w : d.writers) {
        if (w.view && w.view->dirty()) {
            // Views that did not change are left out, and the new snapshot goes on sharing their
            // old state.
            views[w.name] = w.view->current();
            ctx.record.touched.insert(w.name);
        }
    }
    bool changed = !ctx.record.changes.empty() || !ctx.record.touched.empty();
    // Works on a copy that is put back after COMMIT succeeds, so a failed write leaves the
    // database's own count as it was.
    uint64_t knownWrites = d.knownWrites;
    bool pruned = false;
    if (!ctx.record.changes.empty()) {
        // The order of stored views goes into the same transaction as the objects.
        if (Status s = d.storeViews(*c.sql, knownWrites, pruned); !s.ok()) {
            rollbackAll();
            return s.error().withContext("store the order of views");
        }
    }
    uint64_t commit = 0;
    {
        // COMMIT and publish share one hold of this lock, matching beginRead. Otherwise a reader
        // could pair the new file contents with the old snapshot.
        std::lock_guard slock(d.stateMutex);
        RH_ASSIGN_OR_RETURN(KVSqlStatement * end, c.statement("COMMIT"));
        Status s = end->run();
        end->reset();
        if (!s.ok()) {
            rollbackAll();
            return s.error().withContext("commit");
        }
        d.knownWrites = knownWrites;
        if (pruned) d.pruneStoredViews = false;
        if (changed) {
            // A published snapshot is not altered: the new one starts as a copy and replaces the
            // changed views, while readers keep the one they hold.
            auto snap = std::make_shared<KVSnapshot>(*d.current);
            snap->commit = ctx.record.commit;
            for (auto& [name, v] : views) snap->views[name] = std::move(v);
            commit = snap->commit;
            c.snap = snap;
            // Moving along with its own commit means the next begin does not ask for this record
            // and evict what was just written.
            c.snapshotNumber = commit;
            d.publish(std::move(snap), std::make_shared<KVCommitRecord>(std::move(ctx.record)));
        }
    }
    for (auto& w : d.writers) {
        if (w.view) w.view->commit();
        if (w.relationship) w.relationship->commit();
    }
    // Files go after the commit, because a rolled-back write still refers to them. Errors in
    // removing them are ignored.
    for (const auto& file : ctx.filesToRemove) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
    }
    // Posted after the state mutex is released, and not at all for a write that changed nothing.
    if (changed) d.postModified(commit);
    return okStatus();
}

bool KVConnection::hasChangesForView(std::string_view viewName, const KVChangeList& changes) const {
    return changes.touchesExtension(viewName);
}

KVViewChanges KVConnection::viewChanges(std::string_view viewName, const KVChangeList& changes,
                                        KVViewMappings& mappings) {
    checkNotNested(*impl_);
    ActiveScope scope(*impl_);
    Impl& c = *impl_;
    // Without a long-lived read, an empty short read brings the connection to the newest snapshot
    // before comparing.
    if (!c.longLived) {
        if (auto s = c.beginRead(nullptr); !s.ok()) return {};
        c.endRead();
    }
    KVViewSnapshotPtr now;
    // `now` stays null when the snapshot has no view of this name.
    if (auto it = c.snap->views.find(viewName); it != c.snap->views.end()) now = it->second;
    KVViewChanges out;
    // Compares the state the mappings were last bound to with the current one. Mappings not bound
    // yet have nothing to compare, so the first call returns no changes and just binds them.
    if (mappings.isBound()) {
        (void)kvComputeViewChanges(mappings, mappings.boundState().get(), now.get(), out);
    }
    // Binding comes after the comparison, which still needs the old state; the next call then
    // starts from here.
    mappings.bind(now, c.snap->commit);
    return out;
}

}  // namespace rh
