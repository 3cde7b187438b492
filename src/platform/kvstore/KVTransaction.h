// Transactions of the key-value store. A transaction object lives only for the block it is handed
// to, on the thread that runs the block; it must not be kept or shared.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"
#include "platform/kvstore/KVObject.h"
#include "platform/kvstore/KVViewMappings.h"

namespace rh {

class KVConnection;
struct KVViewSnapshot;

struct KVCollectionKey {
    std::string collection;
    std::string key;
    bool operator==(const KVCollectionKey&) const = default;
};

// Reads of one view in the transaction's snapshot. Invalid (false) when the view is not
// registered in that snapshot; every read then answers nothing.
class KVViewTransaction {
public:
    explicit operator bool() const { return state_ != nullptr; }

    std::vector<std::string> allGroups() const;
    size_t numberOfGroups() const;
    size_t numberOfItemsInGroup(std::string_view group) const;
    size_t numberOfItemsInAllGroups() const;
    KVObjectPtr objectAtIndex(size_t index, std::string_view group) const;
    std::optional<KVCollectionKey> collectionKeyAtIndex(size_t index, std::string_view group) const;
    // Under mappings bound to this snapshot; nothing outside the mapped range.
    KVObjectPtr objectAtIndexPath(KVIndexPath path, const KVViewMappings& mappings) const;
    std::optional<KVCollectionKey> collectionKeyAtIndexPath(KVIndexPath path, const KVViewMappings& mappings) const;
    // Visits rows [from, from + count) of a group in view order (count clipped to the group).
    void enumerateGroup(std::string_view group,
                        const std::function<void(const std::string& collection, const std::string& key,
                                                 const KVObjectPtr& object, size_t index, bool& stop)>& fn,
                        size_t from = 0, size_t count = SIZE_MAX) const;
    // The group and index of a key (a linear search), or nullopt.
    std::optional<std::pair<std::string, size_t>> groupAndIndexForKey(std::string_view key,
                                                                      std::string_view collection) const;

private:
    friend class KVReadTransaction;
    friend class KVViewMappings;
    explicit KVViewTransaction(std::shared_ptr<const KVViewSnapshot> state) : state_(std::move(state)) {}
    std::shared_ptr<const KVViewSnapshot> state_;
};

class KVReadTransaction {
public:
    KVReadTransaction(const KVReadTransaction&) = delete;
    KVReadTransaction& operator=(const KVReadTransaction&) = delete;
    virtual ~KVReadTransaction() = default;

    KVObjectPtr object(std::string_view key, std::string_view collection);
    // The object's metadata (null when it has none or there is no object).
    Value metadata(std::string_view key, std::string_view collection);
    bool hasObject(std::string_view key, std::string_view collection);
    size_t numberOfKeysInCollection(std::string_view collection);
    size_t numberOfKeysInAllCollections();
    std::vector<std::string> allKeysInCollection(std::string_view collection);
    std::vector<std::string> allCollections();
    // In key order.
    void enumerateKeysInCollection(std::string_view collection,
                                   const std::function<void(const std::string& key, bool& stop)>& fn);
    void enumerateKeysAndObjectsInCollection(
        std::string_view collection,
        const std::function<void(const std::string& key, const KVObjectPtr& object, bool& stop)>& fn);

    KVViewTransaction ext(std::string_view viewName) const;
    // The column values of a secondary index for an object, or nullopt when it has no row.
    std::optional<Value> secondaryIndexRow(std::string_view indexName, std::string_view key,
                                           std::string_view collection);
    size_t secondaryIndexRowCount(std::string_view indexName);

    uint64_t snapshot() const;
    // The first failure of the transaction (ok when none).
    const Status& status() const { return status_; }

protected:
    friend class KVConnection;
    struct Context;
    explicit KVReadTransaction(Context& context) : c_(context) {}
    void fail(Error e);
    // Runs a query with its text parameters bound in order; `read` gets the statement on each row.
    // False when the query failed (the failure is recorded).
    template <class Read>
    bool readRows(const char* sql, std::initializer_list<std::string_view> params, Read&& read);
    // As readRows for a query that answers at most one row: false when there is none or it failed.
    template <class Read>
    bool readOneRow(const char* sql, std::initializer_list<std::string_view> params, Read&& read);
    // A "SELECT count(*)" query's answer; 0 after a failure.
    size_t countRows(const char* sql, std::initializer_list<std::string_view> params);
    Context& c_;
    Status status_;
};

class KVReadWriteTransaction : public KVReadTransaction {
public:
    // Stores (or replaces) an object; metadata is replaced too (removed when not given or null).
    void setObject(KVObjectPtr object, std::string_view key, std::string_view collection) {
        store(std::move(object), key, collection, nullptr);
    }
    void setObject(KVObjectPtr object, std::string_view key, std::string_view collection, const Value& metadata) {
        store(std::move(object), key, collection, &metadata);
    }
    void setObject(Value value, std::string_view key, std::string_view collection) {
        store(KVObject::make(std::move(value)), key, collection, nullptr);
    }
    void setObject(Value value, std::string_view key, std::string_view collection, const Value& metadata) {
        store(KVObject::make(std::move(value)), key, collection, &metadata);
    }
    void setObject(std::shared_ptr<const Archivable> model, std::string_view key, std::string_view collection) {
        store(KVObject::make(std::move(model)), key, collection, nullptr);
    }
    void setObject(std::shared_ptr<const Archivable> model, std::string_view key, std::string_view collection,
                   const Value& metadata) {
        store(KVObject::make(std::move(model)), key, collection, &metadata);
    }
    // Replaces only the metadata of a stored object (nothing when there is no object).
    void replaceMetadata(Value metadata, std::string_view key, std::string_view collection);
    void removeObject(std::string_view key, std::string_view collection);
    void removeObjects(const std::vector<std::string>& keys, std::string_view collection);
    void removeAllObjectsInCollection(std::string_view collection);
    void removeAllObjectsInAllCollections();
    // Ends the transaction without committing anything (later calls do nothing).
    void rollback();
    bool isRolledBack() const { return rolledBack_; }

private:
    friend class KVConnection;
    explicit KVReadWriteTransaction(Context& context) : KVReadTransaction(context) {}
    bool usable();
    void store(KVObjectPtr object, std::string_view key, std::string_view collection, const Value* metadata);
    void removeOne(const std::string& key, const std::string& collection, int depth);
    bool rolledBack_ = false;
};

}  // namespace rh
