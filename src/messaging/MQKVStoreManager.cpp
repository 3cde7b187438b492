/*
 * Opens the messaging store on first use and keeps one manager for the process in a registry
 * guarded by a mutex. Extensions are remembered there by name and registered when the database
 * opens, so they have to be announced before the first sharedInstance call. From then on each
 * change notice from the database reaches databaseChanged, which moves the UI connection to the
 * new state between two notifications.
 */
#include "messaging/MQKVStoreManager.h"

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVChange.h"

namespace rh {

namespace {

struct MQStoreRegistry {
    std::mutex mu;
    std::shared_ptr<MQKVStoreManager> instance;
    std::map<std::string, std::shared_ptr<KVExtension>> extensions;
};

// Built on first use, so registerExtension works even from another file's static initializer.
MQStoreRegistry& mqStoreRegistry() {
    static MQStoreRegistry r;
    return r;
}

}  // namespace

MQKVStoreManager::~MQKVStoreManager() {
    if (observing_) NotificationCenter::defaultCenter().removeObserver(this);
}

void MQKVStoreManager::databaseChanged() {
    Value object = Value::reference(shared_from_this());
    NotificationCenter::defaultCenter().post(kMQUIDatabaseConnectionWillUpdateNotification, object);
    // Until this call UI reads still see the old snapshot, so observers of the first notification
    // can prepare; the returned changes go out with the second.
    std::shared_ptr<KVChangeList> changes = ui_->beginLongLivedReadTransaction();
    NotificationCenter::defaultCenter().post(kMQUIDatabaseConnectionDidUpdateNotification, object,
                                             Value::Dictionary{{"notifications", Value::reference(changes)}});
}

std::shared_ptr<MQKVStoreManager> MQKVStoreManager::sharedInstance() {
    auto& r = mqStoreRegistry();
    // Held during the whole opening, so concurrent first callers get the same manager. Nothing
    // called below may enter sharedInstance or registerExtension, as the mutex is not recursive.
    std::lock_guard lock(r.mu);
    if (r.instance) return r.instance;
    std::shared_ptr<MQKVStoreManager> m(new MQKVStoreManager());
    const std::string folder = AppFolders::privateDataPath();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    auto opened = KVDatabase::open(folder + "/mq.kvs");
    if (!opened.ok()) {
        RH_LOG(Warning) << "messaging: the store cannot be opened: " << opened.error().debugDescription();
        // The manager without a database is kept too, so opening is not tried again until a reset.
        r.instance = m;
        return m;
    }
    m->database_ = std::move(opened).value();
    for (auto& [name, extension] : r.extensions) {
        auto registered = m->database_->registerExtension(extension, name);
        // One failed extension is only logged; the others and the connections still follow.
        if (!registered.ok()) RH_LOG(Warning) << "messaging: extension " << name << " not registered";
    }
    m->ui_ = m->database_->newConnection({"uiReadonlyConnection", 500, 500, true});
    m->bgRead_ = m->database_->newConnection({"bgReadonlyConnection", 1000, 1000, true});
    m->bgWrite_ = m->database_->newConnection({"bgReadwriteConnection", 200, 200, false});
    m->ui_->enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    m->ui_->beginLongLivedReadTransaction();
    // Changes of this database only; the handler runs where the database posts (the main queue).
    std::weak_ptr<MQKVStoreManager> weak = m;
    NotificationCenter::defaultCenter().addObserver(m.get(), std::string(kKVDatabaseModifiedNotification),
                                                    m->database_.get(), [weak](const Notification&) {
                                                        if (auto self = weak.lock()) self->databaseChanged();
                                                    });
    m->observing_ = true;
    r.instance = m;
    return m;
}

void MQKVStoreManager::registerExtension(std::shared_ptr<KVExtension> extension, const std::string& name) {
    auto& r = mqStoreRegistry();
    std::lock_guard lock(r.mu);
    r.extensions[name] = std::move(extension);
}

void MQKVStoreManager::resetForTesting() {
    std::shared_ptr<MQKVStoreManager> old;
    auto& r = mqStoreRegistry();
    {
        std::lock_guard lock(r.mu);
        // Moved out so that the manager is destroyed after the lock is released.
        old = std::move(r.instance);
        r.extensions.clear();
    }
}

}  // namespace rh
