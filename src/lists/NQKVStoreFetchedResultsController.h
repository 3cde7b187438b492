// NQKVStoreFetchedResultsController: a list whose rows are one named view of a key-value database.
// Each group the mappings list is a section (its group name is the section's key); the rows are
// the view's objects in the view's order. The list copies no rows: counts and rows are read
// through the database's UI read-only connection, whose long-lived read transaction holds the
// state still between update notifications, and every database change becomes change events on
// the next "UIDatabaseConnectionDidUpdateNotification" of that database (only its own database:
// the observer filters by sender).
//
// Abstract: a subclass names the view (viewKey, databaseView), the database and its connections,
// and the mappings. Rows are model rows for stored models, Value rows for stored values.
//
// Life: make with create<T>(args...) (or make_shared then init()): init() registers the view when
// the database does not have it yet and starts observing. A list whose view was not registered
// has no mappings until the next update notification: it answers 0 sections and hasContent YES,
// then asks its delegate for one reload.
//
// The key-value lists that store rows (the networked and one-section lists) share the store step
// here: one synchronous read-write transaction on databaseBgReadwriteConnection.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/NQBaseFetchedResultsController.h"
#include "platform/base/Result.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVExtension.h"
#include "platform/kvstore/KVViewMappings.h"

namespace rh {

class NQKVStoreFetchedResultsController : public NQBaseFetchedResultsController {
public:
    NQKVStoreFetchedResultsController() = default;
    ~NQKVStoreFetchedResultsController() override;

    template <class T, class... Args>
    static std::shared_ptr<T> create(Args&&... args) {
        auto list = std::make_shared<T>(std::forward<Args>(args)...);
        list->init();
        return list;
    }
    // setupView, then observe the database's update notifications. Call once, owned by a shared_ptr.
    void init();

    // Hooks (the defaults answer nothing).
    virtual std::string viewKey() const { return {}; }
    virtual std::shared_ptr<KVExtension> databaseView() const { return nullptr; }
    virtual std::shared_ptr<KVDatabase> database() const { return nullptr; }
    virtual std::shared_ptr<KVConnection> databaseUIReadonlyConnection() const { return nullptr; }
    virtual std::shared_ptr<KVConnection> databaseBgReadwriteConnection() const { return nullptr; }
    // New mappings for the view (nullptr: no mappings).
    virtual std::shared_ptr<KVViewMappings> viewMappings() const { return nullptr; }

    // The connection every read goes through, taken from databaseUIReadonlyConnection on first use.
    const std::shared_ptr<KVConnection>& uiReadonlyConnection();
    const std::shared_ptr<KVViewMappings>& mappings() const { return mappings_; }
    bool useNewConnection() const { return useNewConnection_; }
    void setUseNewConnection(bool own) { useNewConnection_ = own; }

    size_t numberOfSections() const override;
    size_t numberOfObjectsInSection(size_t section) const override;
    Value representingObjectForSection(size_t section) const override;
    Value representingKeyForSection(size_t section) const override;
    NQObject objectAtIndexPath(IndexPath indexPath) const override;
    std::optional<IndexPath> indexPathForObject(const NQObject& object) const override;
    std::optional<IndexPath> indexPathForObjectWithSameIdentifierWithObject(const NQObject& object) const override;
    bool hasContent() const override;

    // Registers databaseView under viewKey when the database lacks it, else binds the mappings.
    void setupView();
    // Binds new mappings when the view is readable; YES then.
    bool setupMappings();
    void databaseConnectionDidUpdate(const Notification& notification);

    // The row for a stored object: its model, or its value.
    static NQObject rowForStoredObject(const KVObjectPtr& object);

protected:
    // Writes rows into `collection` under `keyFor(row)` in one synchronous read-write transaction on
    // databaseBgReadwriteConnection, after removing every object of the collection when asked.
    // Rows of the older pipeline (mapped objects) and null rows are left out.
    Status storeRows(const std::string& collection, const NQObjectArray& rows, bool removeAllFirst,
                     const std::function<std::string(const NQObject&)>& keyFor);
    // What storeRows writes for a row under a key, given what the write sees stored there (nullptr
    // for nothing); the row itself by default.
    virtual NQObject rowToStore(const NQObject& row, const KVObjectPtr& stored) const { return row; }

private:
    std::optional<IndexPath> scanForObject(const std::function<bool(const NQObject&)>& matches) const;

    std::shared_ptr<KVConnection> ui_;
    std::shared_ptr<KVViewMappings> mappings_;
    std::shared_ptr<KVDatabase> observed_;
    bool useNewConnection_ = false;
    bool observing_ = false;
};

}  // namespace rh
