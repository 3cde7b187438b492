/*
 * Shows a key-value store view as a list and turns database updates into list events. init()
 * registers the view or, if it is already registered, binds mappings_, from which the reads take
 * their sections and row counts. Each later update notification reaches
 * databaseConnectionDidUpdate(), which moves the mappings silently, requests a reload or sends one
 * bracketed batch of events. Reads and events build their rows through the same
 * rowForStoredObject(), so both show a stored object alike. storeRows() is the writing side and
 * uses the background connection.
 */
#include "lists/NQKVStoreFetchedResultsController.h"

#include "platform/base/Log.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/kvstore/KVTransaction.h"
#include "services/RHKVNotifications.h"
#include "store/RHOKVStoreManager.h"

namespace rh {

NQKVStoreFetchedResultsController::~NQKVStoreFetchedResultsController() {
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

// Must run once a shared_ptr owns the list, so not from a constructor, because it calls
// shared_from_this(). Without a connection or database it returns early and the list observes
// nothing.
void NQKVStoreFetchedResultsController::init() {
    RH_DCHECK_MAIN_THREAD();
    setupView();
    const auto& connection = uiReadonlyConnection();
    if (!connection) return;
    // The observer is filtered by this database's address, so the list keeps hold of the database
    // while it observes.
    observed_ = connection->database();
    if (!observed_) return;
    std::weak_ptr<NQKVStoreFetchedResultsController> weak =
        std::static_pointer_cast<NQKVStoreFetchedResultsController>(shared_from_this());
    NotificationCenter::defaultCenter().addObserver(this, std::string(kUIDatabaseConnectionDidUpdateNotification),
                                                    observed_.get(), [weak](const Notification& n) {
                                                        if (auto self = weak.lock()) self->databaseConnectionDidUpdate(n);
                                                    });
    observing_ = true;
}

// A null connection is not remembered: the next call asks the hook again.
const std::shared_ptr<KVConnection>& NQKVStoreFetchedResultsController::uiReadonlyConnection() {
    if (!ui_) ui_ = databaseUIReadonlyConnection();
    return ui_;
}

// A view that is already registered is bound at once. A newly registered one leaves mappings_
// empty here; a later update notification binds it and requests a reload.
void NQKVStoreFetchedResultsController::setupView() {
    auto db = database();
    if (!db) return;
    const std::string key = viewKey();
    if (db->registeredExtension(key)) {
        setupMappings();
        return;
    }
    if (auto view = databaseView()) {
        auto registered = db->registerExtension(std::move(view), key);
        // A failure is not logged if the key is registered by now, since the view the list needs
        // is then there anyway.
        if (!registered.ok() && !db->registeredExtension(key)) {
            RH_LOG(Error) << "view " << key << " not registered: " << registered.error().localizedDescription();
        }
    }
}

bool NQKVStoreFetchedResultsController::setupMappings() {
    const auto& connection = uiReadonlyConnection();
    if (!connection) return false;
    bool ready = false;
    const std::string key = viewKey();
    auto status = connection->read([&](KVReadTransaction& t) {
        if (!t.ext(key)) return;
        auto mappings = viewMappings();
        if (!mappings) return;
        // The mappings are brought up to the transaction's state before they replace mappings_, so
        // reads never see unbound ones. If the view or the mappings are missing, mappings_ stays
        // as it was.
        mappings->updateWithTransaction(t);
        mappings_ = std::move(mappings);
        ready = true;
    });
    if (!status.ok()) RH_LOG(Warning) << "view " << key << " unreadable: " << status.error().localizedDescription();
    return ready;
}

void NQKVStoreFetchedResultsController::databaseConnectionDidUpdate(const Notification& notification) {
    RH_DCHECK_MAIN_THREAD();
    const auto& connection = uiReadonlyConnection();
    if (!connection) return;
    std::vector<std::shared_ptr<KVChangeList>> records;
    // A list with its own connection moves that connection forward itself and takes the changes
    // from the call; otherwise they come with the notification. A null result leaves records
    // empty, which ends in a plain rebind below.
    if (useNewConnection_) {
        if (auto changes = connection->beginLongLivedReadTransaction()) records.push_back(std::move(changes));
    } else {
        records = changeListsFromUserInfo(notification.userInfo);
    }
    // Without earlier mappings there is no old state to compare with, so the first successful
    // binding is announced as a reload instead of row events.
    if (!mappings_) {
        if (setupMappings()) realDeleagte().requestReload();
        return;
    }
    const std::string key = viewKey();
    std::shared_ptr<KVChangeList> touching;
    for (const auto& changes : records) {
        if (changes && connection->hasChangesForView(key, *changes)) touching = changes;
    }
    // Brings the mappings to the connection's current state without sending events. It is needed
    // even when the view was not touched, so that mappings and connection do not drift apart.
    auto rebind = [&] {
        auto mappings = mappings_;
        (void)connection->read([mappings](KVReadTransaction& t) { mappings->updateWithTransaction(t); });
    };
    if (!touching) {
        rebind();
        return;
    }
    if (skipDataDiffChange()) {
        // Comes before the request because the receiver may read the new counts from within it.
        rebind();
        realDeleagte().requestReload();
        return;
    }
    // The changes are the difference between the mappings' state and the connection's, so the
    // last touching record list stands for all of them.
    const KVViewChanges changes = connection->viewChanges(key, *touching, *mappings_);
    if (changes.empty()) return;
    auto& proxy = realDeleagte();
    proxy.willChangeContent();
    for (const KVSectionChange& s : changes.sections) {
        if (s.type != KVChangeType::Insert && s.type != KVChangeType::Delete) continue;
        // The section object lives only for this call, so a receiver must not keep the pointer.
        // The cast below goes by number, so Insert and Delete must have equal values in both
        // enums.
        NQFetchedResultsControllerSection section{Value(s.group), {}};
        proxy.didChangeSection(&section, s.index, NQFetchedResultsChangeType(int(s.type)));
    }
    // The rows the events carry, read in one transaction before any event leaves (a receiver may
    // read the list, which is another transaction on the same connection): each from the view's
    // row, which holds its object, as objectAtIndexPath reads it.
    std::vector<NQObject> objects(changes.rows.size());
    auto mappings = mappings_;
    (void)connection->read([&](KVReadTransaction& t) {
        auto view = t.ext(key);
        for (size_t i = 0; i < changes.rows.size(); ++i) {
            const KVRowChange& r = changes.rows[i];
            // Deleted rows are skipped, but their slot stays as a null object, so objects[i]
            // always belongs to changes.rows[i].
            if (r.type != KVChangeType::Delete && r.newIndexPath)
                objects[i] = rowForStoredObject(view.objectAtIndexPath(*r.newIndexPath, *mappings));
        }
    });
    for (size_t i = 0; i < changes.rows.size(); ++i) {
        const KVRowChange& r = changes.rows[i];
        const NQObject& object = objects[i];
        std::optional<IndexPath> oldPath, newPath;
        if (r.indexPath) oldPath = IndexPath{r.indexPath->section, r.indexPath->row};
        if (r.newIndexPath) newPath = IndexPath{r.newIndexPath->section, r.newIndexPath->row};
        // Insert carries only the new path, Delete only the old one, Move both. Update carries the
        // old path although its object was read at the new one: if a row is inserted above an
        // updated row 2, the event names row 2 and holds the object now at row 3.
        switch (r.type) {
            case KVChangeType::Insert:
                proxy.didChangeObject(object, std::nullopt, NQFetchedResultsChangeType::Insert, newPath);
                break;
            case KVChangeType::Delete:
                proxy.didChangeObject(NQObject(), oldPath, NQFetchedResultsChangeType::Delete, std::nullopt);
                break;
            case KVChangeType::Move:
                proxy.didChangeObject(object, oldPath, NQFetchedResultsChangeType::Move, newPath);
                break;
            case KVChangeType::Update:
                proxy.didChangeObject(object, oldPath, NQFetchedResultsChangeType::Update, std::nullopt);
                break;
        }
    }
    proxy.didChangeContent();
}

size_t NQKVStoreFetchedResultsController::numberOfSections() const {
    return mappings_ ? mappings_->numberOfSections() : 0;
}

size_t NQKVStoreFetchedResultsController::numberOfObjectsInSection(size_t section) const {
    return mappings_ ? mappings_->numberOfItemsInSection(section) : 0;
}

Value NQKVStoreFetchedResultsController::representingObjectForSection(size_t section) const {
    return representingKeyForSection(section);
}

Value NQKVStoreFetchedResultsController::representingKeyForSection(size_t section) const {
    if (!mappings_) return Value();
    auto group = mappings_->groupForSection(section);
    return group ? Value(*group) : Value();
}

NQObject NQKVStoreFetchedResultsController::objectAtIndexPath(IndexPath indexPath) const {
    // Uses ui_ directly because a const read cannot open the connection; setupMappings() opens it
    // before mappings_ can be set.
    if (!mappings_ || !ui_) return NQObject();
    NQObject row;
    const std::string key = viewKey();
    auto mappings = mappings_;
    (void)ui_->read([&](KVReadTransaction& t) {
        row = rowForStoredObject(t.ext(key).objectAtIndexPath(KVIndexPath{indexPath.section, indexPath.row}, *mappings));
    });
    return row;
}

// Builds and tests rows in section and row order and stops at the first match, so a miss in three
// sections of 50 rows costs 150 rows. The test runs inside the read transaction and must not read
// the list itself.
std::optional<IndexPath> NQKVStoreFetchedResultsController::scanForObject(
    const std::function<bool(const NQObject&)>& matches) const {
    if (!mappings_ || !ui_) return std::nullopt;
    std::optional<IndexPath> found;
    const std::string key = viewKey();
    auto mappings = mappings_;
    (void)ui_->read([&](KVReadTransaction& t) {
        auto view = t.ext(key);
        for (size_t s = 0; s < mappings->numberOfSections() && !found; ++s) {
            const size_t rows = mappings->numberOfItemsInSection(s);
            for (size_t r = 0; r < rows; ++r) {
                if (matches(rowForStoredObject(view.objectAtIndexPath(KVIndexPath{s, r}, *mappings)))) {
                    found = IndexPath{s, r};
                    break;
                }
            }
        }
    });
    return found;
}

std::optional<IndexPath> NQKVStoreFetchedResultsController::indexPathForObject(const NQObject& object) const {
    return scanForObject([&](const NQObject& row) { return row == object; });
}

std::optional<IndexPath> NQKVStoreFetchedResultsController::indexPathForObjectWithSameIdentifierWithObject(
    const NQObject& object) const {
    const NQItemComparator same = itemHasSameIdentifierComparator();
    return scanForObject([&](const NQObject& row) { return same(object, row); });
}

// Unbound mappings count as content, so a list whose view is not ready yet is not taken for an
// empty one.
bool NQKVStoreFetchedResultsController::hasContent() const {
    return !mappings_ || mappings_->numberOfItemsInAllGroups() > 0;
}

NQObject NQKVStoreFetchedResultsController::rowForStoredObject(const KVObjectPtr& object) {
    if (!object) return NQObject();
    // A JSON model is handed out itself, other models stay wrapped in their stored object, and
    // what is left is a plain value. The cast gives null for an object without a model, which then
    // falls through.
    if (auto model = std::dynamic_pointer_cast<const JSONModel>(object->model())) return NQObject(std::move(model));
    if (object->isModel()) return NQObject(object);
    return NQObject(object->value());
}

Status NQKVStoreFetchedResultsController::storeRows(const std::string& collection, const NQObjectArray& rows,
                                                   bool removeAllFirst,
                                                   const std::function<std::string(const NQObject&)>& keyFor) {
    auto connection = databaseBgReadwriteConnection();
    if (!connection) return Status();
    // An empty input is a no-op only when adding. With removeAllFirst it still goes on and clears
    // the collection.
    if (!removeAllFirst && rows.empty()) return Status();
    return connection->readWrite([&](KVReadWriteTransaction& t) {
        if (removeAllFirst) t.removeAllObjectsInCollection(collection);
        for (const NQObject& given : rows) {
            const std::string key = keyFor(given);
            // rowToStore() gets the object already stored under the key, or null after a wipe. If
            // two given rows share a key, the later one wins; when adding, it is also handed the
            // earlier one as the stored object.
            const NQObject row = rowToStore(given, removeAllFirst ? nullptr : t.object(key, collection));
            switch (row.kind()) {
                case NQObject::Kind::Model:
                    t.setObject(std::static_pointer_cast<const Archivable>(row.model()), key, collection);
                    break;
                case NQObject::Kind::Value:
                    t.setObject(row.value(), key, collection);
                    break;
                case NQObject::Kind::KeyValue:
                    t.setObject(row.keyValueObject(), key, collection);
                    break;
                // These kinds are not written. When adding, an object already under the key stays;
                // after a wipe the key is left empty.
                case NQObject::Kind::Mapped:
                case NQObject::Kind::Null:
                    break;
            }
        }
    });
}

}  // namespace rh
