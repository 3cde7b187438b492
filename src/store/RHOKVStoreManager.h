// RHOKVStoreManager: the key-value databases of the newer data layer. One common database for the
// process ("db.kvs") and one per signed-in user ("<user id>_db.kvs"), both in the private data
// folder, each with three connections of fixed roles:
//   uiReadonlyConnection   main thread reads; always inside a long-lived read transaction (500/500)
//   bgReadonlyConnection   reads off the main thread or of the newest state at once (1000/1000)
//   bgReadwriteConnection  every write, synchronous or queued (200/200)
// After each commit the manager posts kUIDatabaseConnectionWillUpdateNotification, moves the main
// connection to the newest snapshot, then posts kUIDatabaseConnectionDidUpdateNotification with
// {"notifications": Value::reference(shared_ptr<KVChangeList>)}; both on the main thread, with the
// database as object (Value::reference(shared_ptr<KVDatabase>); filter by database.get()).
//
// Class methods are thread-safe: the common instance is made once; user databases are opened under
// one process-wide lock and stay open for the life of the process. Failures to open are recorded
// through the analytics seam (domain "hop.reel.kvstore") and answer nullptr.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVDatabase.h"
#include "platform/kvstore/KVExtension.h"
#include "platform/kvstore/KVUIConnectionUpdater.h"

namespace rh {

inline constexpr std::string_view kUIDatabaseConnectionWillUpdateNotification = "UIDatabaseConnectionWillUpdateNotification";
inline constexpr std::string_view kUIDatabaseConnectionDidUpdateNotification = "UIDatabaseConnectionDidUpdateNotification";

inline constexpr std::string_view kKVStoreManagerErrorDomain = "hop.reel.kvstore";
enum class KVStoreManagerErrorCode : int64_t {
    OpenFailed = -1,           // a database file cannot be opened
    UserInstanceMissing = -2,  // the user database was asked for while none was open
};

class RHOKVStoreManager : public std::enable_shared_from_this<RHOKVStoreManager> {
public:
    // The common database's manager, made on first use; nullptr for good when its file cannot be opened.
    static std::shared_ptr<RHOKVStoreManager> commonInstance();
    // Opens (or reuses) a user's database and makes it current; a current instance is kept
    // whatever its user id. nullopt answers nullptr and changes nothing.
    static std::shared_ptr<RHOKVStoreManager> initUserInstance(const std::optional<std::string>& userId);
    // The current user database; when there is none, records error -2 and reopens the session
    // user's database (nullptr without a session user).
    static std::shared_ptr<RHOKVStoreManager> userInstance();
    static void resetUserInstance();
    // Recorded; registered under the name on every database opened afterwards.
    static void registerExtension(std::shared_ptr<KVExtension> extension, std::string name);
    // Opens one database (the common one for nullopt). Callers use the class methods above.
    static std::shared_ptr<RHOKVStoreManager> initWithUserId(const std::optional<std::string>& userId);

    // Hooks of the layers above, called on every database right after it opens:
    // the list framework's registries (secondary indexes, views, relationships, custom extensions,
    // in that order), and for user databases the view of all notifications ("ntf_all").
    using DatabaseConfigurator = std::function<void(KVDatabase& database)>;
    static void setListRegistryConfigurator(DatabaseConfigurator configurator);
    using ExtensionFactory = std::function<std::shared_ptr<KVExtension>()>;
    static void setNotificationViewAllFactory(ExtensionFactory factory);

    // Forgets every instance, recorded extension and hook (the databases close when unused).
    static void resetForTesting();

    ~RHOKVStoreManager();
    RHOKVStoreManager(const RHOKVStoreManager&) = delete;
    RHOKVStoreManager& operator=(const RHOKVStoreManager&) = delete;

    const std::shared_ptr<KVDatabase>& database() const { return database_; }
    const std::shared_ptr<KVConnection>& uiReadonlyConnection() const { return ui_; }
    const std::shared_ptr<KVConnection>& bgReadonlyConnection() const { return bgRead_; }
    const std::shared_ptr<KVConnection>& bgReadwriteConnection() const { return bgWrite_; }
    // The user id of a user database; nullopt for the common one.
    const std::optional<std::string>& userId() const { return userId_; }

    // Whether a user id may name a file: a plain decimal number.
    static bool isPlainDecimalUserId(std::string_view userId);

private:
    RHOKVStoreManager() = default;

    std::shared_ptr<KVDatabase> database_;
    std::shared_ptr<KVConnection> ui_;
    std::shared_ptr<KVConnection> bgRead_;
    std::shared_ptr<KVConnection> bgWrite_;
    std::optional<std::string> userId_;
    std::unique_ptr<KVUIConnectionUpdater> updater_;
};

}  // namespace rh
