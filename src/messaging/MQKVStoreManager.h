// MQKVStoreManager: the messaging module's key-value object store, one file "mq.kvs" in the
// private data folder for the device (collections "MQUser" and "MQRelation"), opened on first use,
// with its three connections: "uiReadonlyConnection" (500/500, a long-lived read transaction moved
// on every change, with "MQUIDatabaseConnectionWillUpdateNotification" before and
// "MQUIDatabaseConnectionDidUpdateNotification" {"notifications"} after), "bgReadonlyConnection"
// (1000/1000) and "bgReadwriteConnection" (200/200); both notifications carry the manager as object. When the file cannot be opened, the manager
// has no database: reads find nothing and writes are lost.
#pragma once

#include <memory>
#include <string>

namespace rh {

class KVConnection;
class KVDatabase;
class KVExtension;

inline constexpr const char* kMQUIDatabaseConnectionWillUpdateNotification = "MQUIDatabaseConnectionWillUpdateNotification";
inline constexpr const char* kMQUIDatabaseConnectionDidUpdateNotification = "MQUIDatabaseConnectionDidUpdateNotification";

class MQKVStoreManager : public std::enable_shared_from_this<MQKVStoreManager> {
public:
    static std::shared_ptr<MQKVStoreManager> sharedInstance();
    // Remembered (a later one under the same name replaces it) and registered when the store opens.
    static void registerExtension(std::shared_ptr<KVExtension> extension, const std::string& name);
    // Forgets the shared instance and the remembered extensions (the file closes when unused).
    static void resetForTesting();

    ~MQKVStoreManager();
    const std::shared_ptr<KVDatabase>& database() const { return database_; }
    const std::shared_ptr<KVConnection>& uiReadonlyConnection() const { return ui_; }
    const std::shared_ptr<KVConnection>& bgReadonlyConnection() const { return bgRead_; }
    const std::shared_ptr<KVConnection>& bgReadwriteConnection() const { return bgWrite_; }

private:
    MQKVStoreManager() = default;
    // The change handling: moves the UI connection and posts the two notifications (object = this).
    void databaseChanged();
    std::shared_ptr<KVDatabase> database_;
    std::shared_ptr<KVConnection> ui_;
    std::shared_ptr<KVConnection> bgRead_;
    std::shared_ptr<KVConnection> bgWrite_;
    bool observing_ = false;
};

}  // namespace rh
