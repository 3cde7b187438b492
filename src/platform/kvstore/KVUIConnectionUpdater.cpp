/*
 * Observes one database from construction to destruction and turns each of its modified
 * notifications into one update() of the UI connection.
 */
#include "platform/kvstore/KVUIConnectionUpdater.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"

namespace rh {

KVUIConnectionUpdater::KVUIConnectionUpdater(std::shared_ptr<KVDatabase> database,
                                             std::shared_ptr<KVConnection> uiConnection, std::string willUpdateName,
                                             std::string didUpdateName)
    : database_(std::move(database)), ui_(std::move(uiConnection)), will_(std::move(willUpdateName)),
      did_(std::move(didUpdateName)) {
    // The database pointer limits the observer to this database. The handler captures `this`, so
    // the destructor has to remove it.
    NotificationCenter::defaultCenter().addObserver(this, std::string(kKVDatabaseModifiedNotification),
                                                    database_.get(), [this](const Notification&) { update(); });
}

KVUIConnectionUpdater::~KVUIConnectionUpdater() { NotificationCenter::defaultCenter().removeObserver(this); }

void KVUIConnectionUpdater::update() {
    Value object = Value::reference(database_);
    NotificationCenter::defaultCenter().post(will_, object);
    // The order matters: observers of will_ still read the old snapshot, while those of did_ find
    // the connection moved and receive the changes that the move returned.
    std::shared_ptr<KVChangeList> changes = ui_->beginLongLivedReadTransaction();
    NotificationCenter::defaultCenter().post(did_, object,
                                             Value::Dictionary{{"notifications", Value::reference(changes)}});
}

}  // namespace rh
