/*
 * Opens key-value databases, one common and one for each user id, and keeps the opened managers in
 * process-wide state. Opening checks the id, registers the model classes, opens the file, adds the
 * extensions and then makes three connections, one of them holding a long-lived read for the user
 * interface. Extensions and hooks are copied when a database is opened, so they have to be
 * recorded beforehand to take effect. The common instance is tried once, while a failed user
 * database is tried again on the next request.
 */
#include "store/RHOKVStoreManager.h"

#include <map>
#include <mutex>
#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/kvstore/KVRelationship.h"
#include "store/RHOModel.h"
#include "store/StoreSeams.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {

// Longest user id accepted in a file name (a 64-bit number has at most 20 digits).
constexpr size_t kMaxUserIdDigits = 20;

// Three independent locks guard three groups of members. Opening a database takes extensionsMutex
// while commonMutex or userMutex is held, so code holding extensionsMutex must not take either of
// the others.
struct ClassState {
    // The common instance, made once (or failed once).
    std::mutex commonMutex;
    // Separates "not tried yet" from "tried and failed", which a null common pointer alone could
    // not do.
    bool commonTried = false;
    std::shared_ptr<RHOKVStoreManager> common;

    // The process-wide lock over the current user instance and the opened user databases.
    std::mutex userMutex;
    std::shared_ptr<RHOKVStoreManager> current;
    // Keeps each opened user database after current is dropped, so switching back to that user
    // reuses it and does not open the file a second time.
    std::map<std::string, std::shared_ptr<RHOKVStoreManager>> opened;

    // Recorded extensions and hooks.
    std::mutex extensionsMutex;
    // A vector, not a map, so extensions are registered in the order they were first recorded.
    std::vector<std::pair<std::string, std::shared_ptr<KVExtension>>> extensions;
    RHOKVStoreManager::DatabaseConfigurator listRegistries;
    RHOKVStoreManager::ExtensionFactory viewAll;
};

// Allocated once and never freed, so the locks stay valid for callers that run during exit.
ClassState& state() {
    static auto* s = new ClassState;
    return *s;
}

void recordOpenFailure(const std::optional<std::string>& userId) {
    Value info = Value::dictionary();
    info.set("userid", userId ? *userId : std::string("common instance"));
    info.set("info", "open failed");
    StoreSeams::logError(Error(std::string(kKVStoreManagerErrorDomain),
                               int64_t(KVStoreManagerErrorCode::OpenFailed), std::move(info)));
}

// A failure is logged and swallowed: the database stays open without that extension.
void registerLogged(KVDatabase& db, std::shared_ptr<KVExtension> extension, const std::string& name) {
    if (auto s = db.registerExtension(std::move(extension), name); !s.ok()) {
        RH_LOG(Error) << "error registering extension: name = " << name << " (" << s.error().localizedDescription()
                      << ")";
    }
}

}  // namespace

// Accepts digits only, so "42" passes while "", "-1" and "12a" do not. Leading zeros are kept,
// which makes "042" a different file from "42".
bool RHOKVStoreManager::isPlainDecimalUserId(std::string_view userId) {
    if (userId.empty() || userId.size() > kMaxUserIdDigits) return false;
    for (char c : userId)
        if (c < '0' || c > '9') return false;
    return true;
}

std::shared_ptr<RHOKVStoreManager> RHOKVStoreManager::initWithUserId(const std::optional<std::string>& userId) {
    // A user id names a file only when it is a plain number: anything else could leave the folder.
    if (userId && !isPlainDecimalUserId(*userId)) {
        RH_LOG(Error) << "open (user id that is not a plain number) database failed";
        recordOpenFailure(userId);
        return nullptr;
    }
    // Stored models must decode whichever layer opens the database first.
    registerRHOModelClasses();
    // User 42 gets "42_db.kvs" in the private data folder, and a missing id selects the common
    // "db.kvs".
    std::string path = AppFolders::privateDataPath() + "/" + (userId ? *userId + "_db.kvs" : std::string("db.kvs"));
    RH_LOG(Info) << "will open kvstore " << path;
    auto db = KVDatabase::open(path);
    if (!db.ok()) {
        RH_LOG(Error) << "open " << path << " database failed";
        RH_LOG(Debug) << db.error().debugDescription();
        recordOpenFailure(userId);
        return nullptr;
    }
    RH_LOG(Info) << "open " << path << " success";

    std::shared_ptr<RHOKVStoreManager> m(new RHOKVStoreManager());
    m->userId_ = userId;
    m->database_ = std::move(db).value();
    KVDatabase& database = *m->database_;

    DatabaseConfigurator registries;
    ExtensionFactory viewAll;
    std::vector<std::pair<std::string, std::shared_ptr<KVExtension>>> recorded;
    {
        // The hooks and the list are copied so that they can run after the lock is released. A
        // hook may then call registerExtension() without deadlock, though what it records reaches
        // only databases opened later.
        ClassState& s = state();
        std::lock_guard lock(s.extensionsMutex);
        registries = s.listRegistries;
        viewAll = s.viewAll;
        recorded = s.extensions;
    }
    // Runs first, so a registry can supply its own "relationship" extension; the default below is
    // added only if none is registered.
    if (registries) registries(database);
    // Every database has the relationship extension, even when no registry declares edges.
    if (!database.registeredExtension("relationship")) {
        registerLogged(database, std::make_shared<KVRelationship>(), "relationship");
    }
    // Applies to user databases only. The factory is asked for a new view at each opening and may
    // return null to add none.
    if (userId && viewAll) {
        if (auto view = viewAll()) registerLogged(database, std::move(view), "ntf_all");
    }
    // The same extension object is passed to each database opened while it is recorded, not a copy
    // for each.
    for (auto& [name, extension] : recorded) registerLogged(database, extension, name);

    // The last setting is true for the two connections named read-only and false for the one that
    // writes.
    m->ui_ = database.newConnection({"uiReadonlyConnection", 500, 500, true});
    m->bgRead_ = database.newConnection({"bgReadonlyConnection", 1000, 1000, true});
    m->bgWrite_ = database.newConnection({"bgReadwriteConnection", 200, 200, false});
    // Turned on before the long-lived read begins, so the check covers that transaction from its
    // start.
    m->ui_->enableExceptionsForImplicitlyEndingLongLivedReadTransaction();
    (void)m->ui_->beginLongLivedReadTransaction();

    // Created last, since it needs both the database and the interface connection, whose
    // long-lived read has already begun.
    m->updater_ = std::make_unique<KVUIConnectionUpdater>(m->database_, m->ui_,
                                                          std::string(kUIDatabaseConnectionWillUpdateNotification),
                                                          std::string(kUIDatabaseConnectionDidUpdateNotification));
    return m;
}

RHOKVStoreManager::~RHOKVStoreManager() = default;

std::shared_ptr<RHOKVStoreManager> RHOKVStoreManager::commonInstance() {
    ClassState& s = state();
    std::lock_guard lock(s.commonMutex);
    if (!s.commonTried) {
        // Set before the attempt, so a failed open is remembered too: later calls get null without
        // another try. The lock is held throughout, and concurrent first callers wait for the one
        // result.
        s.commonTried = true;
        s.common = initWithUserId(std::nullopt);
    }
    return s.common;
}

std::shared_ptr<RHOKVStoreManager> RHOKVStoreManager::initUserInstance(const std::optional<std::string>& userId) {
    if (!userId) return nullptr;
    ClassState& s = state();
    std::lock_guard lock(s.userMutex);
    RH_LOG(Info) << "begin open " << *userId << "_db.kvs";
    // An existing current instance is returned whatever id was passed. To switch users,
    // resetUserInstance() has to be called first.
    if (!s.current) {
        auto it = s.opened.find(*userId);
        if (it != s.opened.end()) {
            RH_LOG(Info) << *userId << "_db.kvs has opened, use cached one";
            s.current = it->second;
        } else if (auto m = initWithUserId(userId)) {
            // The pointer is copied here and only then moved into the map. Only successful opens
            // are stored, so a failure leaves both empty and the next call tries again.
            s.current = m;
            s.opened.emplace(*userId, std::move(m));
        }
    }
    RH_LOG(Info) << "end open " << *userId << "_db.kvs";
    return s.current;
}

// Returns the current instance, or reports that it is missing and then tries to open the session
// user's database. The report is made even when that attempt succeeds.
std::shared_ptr<RHOKVStoreManager> RHOKVStoreManager::userInstance() {
    ClassState& s = state();
    {
        // Held only for this check. initUserInstance() takes the same non-recursive lock, and it
        // looks at current again in case another thread has set it meanwhile.
        std::lock_guard lock(s.userMutex);
        if (s.current) return s.current;
    }
    std::optional<std::string> sessionUser = StoreSeams::currentUserId();
    Value info = Value::dictionary();
    info.set("userid", sessionUser ? *sessionUser : std::string("(null)"));
    info.set("info", "user kvstore init failed");
    StoreSeams::logError(Error(std::string(kKVStoreManagerErrorDomain),
                               int64_t(KVStoreManagerErrorCode::UserInstanceMissing), std::move(info)));
    RH_LOG(Error) << "user:" << (sessionUser ? *sessionUser : std::string("(null)")) << " kvstore init failed";
    if (!sessionUser) {
        RH_LOG(Error) << "user kvstore still init failed";
        return nullptr;
    }
    return initUserInstance(sessionUser);
}

// Only the current choice is dropped; the manager stays in opened, and callers holding the pointer
// keep a working object.
void RHOKVStoreManager::resetUserInstance() {
    ClassState& s = state();
    std::lock_guard lock(s.userMutex);
    s.current.reset();
}

// A known name has its extension replaced at its old position; a new name goes to the end.
// Databases that are already open are not changed.
void RHOKVStoreManager::registerExtension(std::shared_ptr<KVExtension> extension, std::string name) {
    ClassState& s = state();
    std::lock_guard lock(s.extensionsMutex);
    for (auto& [n, e] : s.extensions) {
        if (n == name) {
            e = std::move(extension);
            return;
        }
    }
    s.extensions.emplace_back(std::move(name), std::move(extension));
}

// Replaces the earlier hook and affects only databases opened afterwards. It runs while the caller
// opening the database may hold commonMutex or userMutex, so it must not ask for an instance
// itself.
void RHOKVStoreManager::setListRegistryConfigurator(DatabaseConfigurator configurator) {
    ClassState& s = state();
    std::lock_guard lock(s.extensionsMutex);
    s.listRegistries = std::move(configurator);
}

void RHOKVStoreManager::setNotificationViewAllFactory(ExtensionFactory factory) {
    ClassState& s = state();
    std::lock_guard lock(s.extensionsMutex);
    s.viewAll = std::move(factory);
}

// Moves the managers into locals under one lock at a time. They are released when the function
// returns, after the locks are gone, so closing a database never happens with a lock held here.
void RHOKVStoreManager::resetForTesting() {
    ClassState& s = state();
    std::shared_ptr<RHOKVStoreManager> common, current;
    std::map<std::string, std::shared_ptr<RHOKVStoreManager>> opened;
    {
        std::lock_guard lock(s.commonMutex);
        common = std::move(s.common);
        s.common.reset();
        // Without this, commonInstance() would go on returning null after a reset.
        s.commonTried = false;
    }
    {
        std::lock_guard lock(s.userMutex);
        current = std::move(s.current);
        s.current.reset();
        opened.swap(s.opened);
    }
    {
        std::lock_guard lock(s.extensionsMutex);
        s.extensions.clear();
        s.listRegistries = nullptr;
        s.viewAll = nullptr;
    }
}
RH_TESTING_RESET(Stores, [] { RHOKVStoreManager::resetForTesting(); });

}  // namespace rh
