// KVConnection: one reader or writer of a KVDatabase, with its own SQLite handle and its own
// object and metadata caches (least recently used, limits per connection; 0 = unlimited).
//
// Safe to use from any thread: calls on one connection are serialised by the connection. A
// transaction block must not start another transaction on the same connection (a programming
// error: std::logic_error).
//
// Snapshots: each read() sees the newest committed snapshot when it starts, unless the connection
// is inside a long-lived read transaction: then every read sees that transaction's snapshot until
// beginLongLivedReadTransaction() moves it to the newest one, answering the change records of the
// commits in between.
//
// Writes: readWrite() runs its block in one write transaction and returns once it is committed (or
// rolled back). asyncReadWrite() queues the block on the connection's own serial queue: queued
// writes run and complete in the order they were queued; synchronous writes wait behind them.
// Writing through a read-only connection is a programming error (std::logic_error), as is a write
// that would end a long-lived read transaction while exceptions for that are enabled.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Completion.h"
#include "platform/base/Result.h"
#include "platform/base/UniqueFunction.h"
#include "platform/kvstore/KVChange.h"
#include "platform/kvstore/KVViewMappings.h"

namespace rh {

class Executor;
class KVDatabase;
class KVReadTransaction;
class KVReadWriteTransaction;

struct KVConnectionOptions {
    std::string name;
    size_t objectCacheLimit = 250;
    size_t metadataCacheLimit = 250;
    bool readOnly = false;
};

class KVConnection : public std::enable_shared_from_this<KVConnection> {
public:
    ~KVConnection();
    KVConnection(const KVConnection&) = delete;
    KVConnection& operator=(const KVConnection&) = delete;

    std::shared_ptr<KVDatabase> database() const;
    const std::string& name() const;
    bool isReadOnly() const;
    size_t objectCacheLimit() const;
    size_t metadataCacheLimit() const;
    void setObjectCacheLimit(size_t limit);
    void setMetadataCacheLimit(size_t limit);

    // A read transaction. The answer is the first failure met while reading (a damaged file or
    // object); when the transaction cannot even start, the block does not run and the answer says
    // why.
    Status read(UniqueFunction<void(KVReadTransaction&)> block);
    // A write transaction, committed when the block returns. A block that calls rollback(), or
    // meets a failure, leaves the database as it was; the answer says why. An exception thrown by
    // the block rolls back and propagates.
    Status readWrite(UniqueFunction<void(KVReadWriteTransaction&)> block);
    // Queued write; `done` runs on `completionQueue` (the main queue when nullptr) after the commit.
    void asyncReadWrite(UniqueFunction<void(KVReadWriteTransaction&)> block, Completion<void> done = {},
                        Executor* completionQueue = nullptr);

    // Moves to the newest snapshot and keeps it for the reads that follow; answers the changes
    // since the connection's previous snapshot (every commit since then, in order).
    std::shared_ptr<KVChangeList> beginLongLivedReadTransaction();
    void endLongLivedReadTransaction();
    bool isInLongLivedReadTransaction() const;
    // From now on, a write through this connection while it holds a long-lived read transaction
    // throws instead of ending that transaction.
    void enableExceptionsForImplicitlyEndingLongLivedReadTransaction();

    // The commit number of the connection's current (or last) snapshot.
    uint64_t snapshot() const;

    // Whether the change records touch a view: some commit changed its rows.
    bool hasChangesForView(std::string_view viewName, const KVChangeList& changes) const;
    // The section and row changes that take the mappings' list to this connection's snapshot, for
    // the given change records; the mappings then read this snapshot.
    KVViewChanges viewChanges(std::string_view viewName, const KVChangeList& changes, KVViewMappings& mappings);

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    friend class KVDatabase;
    KVConnection();
    static Status runWrite(Impl& c, UniqueFunction<void(KVReadWriteTransaction&)>& block);
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh
