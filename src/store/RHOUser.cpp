/*
 * Maps a user to and from JSON and keeps track of who is signed in. Signing in parses the answer,
 * opens that user's database, stores the user there and the token in the keychain, then posts a
 * notification; logout() clears the user again and posts its own. Between the two, currentUser()
 * answers from memory or loads the stored user on demand, and updateCurrentUser() changes memory
 * at once and the database through a queued write. One process-wide state under one mutex ties
 * these together, while the token is cached separately in each user object.
 */
#include "store/RHOUser.h"

#include <chrono>
#include <condition_variable>

#include "common/NotificationCenterAutoSysthesis.h"
#include "platform/dispatch/Executor.h"
#include "platform/base/Log.h"
#include "platform/foundation/Keychain.h"
#include "platform/kvstore/KVTransaction.h"
#include "store/RHOKVStoreManager.h"
#include "platform/base/TestingResets.h"

namespace rh {

RHOUser::RHOUser() : RHOModelBase(jsonModelClass()) {}
RHOUser::RHOUser(KeyedUnarchiver& unarchiver) : RHOModelBase(jsonModelClass(), unarchiver) {}

// Most properties use their own name as the key. The exceptions are `isBFF`, read from
// "complimented", and the last six, which sit in nested objects: {"userSettingDTO": {"duet": 1}}
// supplies `duet`.
std::vector<std::pair<std::string, std::string>> RHOUser::JSONKeyPathsByPropertyKey() {
    return {{"reviewer", "reviewer"},
            {"bid", "bid"},
            {"nickName", "nickName"},
            {"likesNum", "likesNum"},
            {"featuredScope", "featuredScope"},
            {"icon", "icon"},
            {"klippetLikedNum", "klippetLikedNum"},
            {"klippetReadNum", "klippetReadNum"},
            {"klippetNum", "klippetNum"},
            {"name", "name"},
            {"admin", "admin"},
            {"fansNum", "fansNum"},
            {"verified", "verified"},
            {"blocked", "blocked"},
            {"handle", "handle"},
            {"gender", "gender"},
            {"instagramID", "instagramID"},
            {"email", "email"},
            {"commentsNum", "commentsNum"},
            {"emailVerified", "emailVerified"},
            {"disabled", "disabled"},
            {"featuredTime", "featuredTime"},
            {"followNum", "followNum"},
            {"userId", "userId"},
            {"userDesc", "userDesc"},
            {"following", "following"},
            {"handleModified", "handleModified"},
            {"isBFF", "complimented"},
            {"postNotify", "postNotify"},
            {"followed", "followed"},
            {"secret", "userSettingDTO.secret"},
            {"duet", "userSettingDTO.duet"},
            {"hideLocation", "userSettingDTO.hideLocation"},
            {"policyVersion", "userSettingDTO.policyVersion"},
            {"privateChat", "userSettingDTO.privateChat"},
            {"followRequested", "userRequestDTO.follow"}};
}

const JSONModelClass& RHOUser::jsonModelClass() {
    // The position of a call is the field's index, which the accessors and
    // fromPropertyDictionary() use, so fields must not be reordered on their own.
    static const JSONModelClass* const cls = newRHOModelClass<RHOUser>(nullptr, [](JSONModelClass::Builder& b) {
        b.field("reviewer", JSONFieldKind::Number);
        b.field("bid", JSONFieldKind::String);
        b.field("nickName", JSONFieldKind::String);
        b.field("likesNum", JSONFieldKind::Number);
        b.field("featuredScope", JSONFieldKind::Number);
        b.field("icon", JSONFieldKind::String);
        b.field("klippetLikedNum", JSONFieldKind::Number);
        b.field("klippetReadNum", JSONFieldKind::Number);
        b.field("klippetNum", JSONFieldKind::Number);
        b.field("name", JSONFieldKind::String);
        b.field("admin", JSONFieldKind::Number);
        b.field("fansNum", JSONFieldKind::Number);
        b.field("verified", JSONFieldKind::Number);
        b.field("blocked", JSONFieldKind::Number);
        b.field("handle", JSONFieldKind::String);
        b.field("gender", JSONFieldKind::String);
        b.field("instagramID", JSONFieldKind::String);
        b.field("email", JSONFieldKind::String);
        b.field("commentsNum", JSONFieldKind::Number);
        b.field("emailVerified", JSONFieldKind::Number);
        b.field("disabled", JSONFieldKind::Number);
        b.field("featuredTime", JSONFieldKind::Number);
        b.field("followNum", JSONFieldKind::Number);
        b.field("userId", JSONFieldKind::Number);
        b.field("userDesc", JSONFieldKind::String);
        b.field("following", JSONFieldKind::Number);
        b.field("handleModified", JSONFieldKind::Date);
        b.field("isBFF", JSONFieldKind::Number);
        b.field("postNotify", JSONFieldKind::Number);
        b.field("followed", JSONFieldKind::Number);
        b.field("secret", JSONFieldKind::Number);
        b.field("duet", JSONFieldKind::Number);
        b.field("hideLocation", JSONFieldKind::Number);
        b.field("policyVersion", JSONFieldKind::Number);
        b.field("privateChat", JSONFieldKind::Number);
        b.field("followRequested", JSONFieldKind::Number);
    });
    return *cls;
}

// Copies the model fields only. A mutex cannot be copied, and the new object starts without a
// cached token, so its first authToken() reads the keychain.
RHOUser::RHOUser(const RHOUser& other) : RHOModelBase(other) {}

RHOUser& RHOUser::operator=(const RHOUser& other) {
    if (this != &other) {
        RHOModelBase::operator=(other);
        // The cached token may belong to the user this object held before, so it is dropped. The
        // lock covers `token_` alone, not the fields assigned above.
        std::lock_guard lock(tokenMutex_);
        token_.reset();
    }
    return *this;
}

namespace {

// The process-wide in-memory current user. `generation` moves on every change, so a stored user
// read while the user was being changed never replaces the newer choice; `pendingWrites` counts the
// queued writes not yet committed, while which the stored user is older than the in-memory one.
struct RHOCurrentUserState {
    // Guards all the other members of this state.
    std::mutex mutex;
    // Signalled as each queued write ends; resetForTesting() waits on it.
    std::condition_variable written;
    std::shared_ptr<const RHOUser> user;
    uint64_t generation = 0;
    int pendingWrites = 0;
};

RHOCurrentUserState& rhoCurrentUserState() {
    // Allocated once and never destroyed, so a write that completes while the process exits still
    // finds a valid mutex.
    static auto* s = new RHOCurrentUserState;
    return *s;
}

// Changes memory without touching the database. The generation moves even when the user is null,
// so a currentUser() read already under way discards what it found.
void setRHOCurrentUserInMemory(std::shared_ptr<const RHOUser> user) {
    auto& s = rhoCurrentUserState();
    std::lock_guard lock(s.mutex);
    s.user = std::move(user);
    ++s.generation;
}

Error rhoUserError(RHOUserErrorCode code, std::string_view what) { return Error(kRHOUserErrorDomain, code, what); }

}  // namespace

// Builds a user from property names, not JSON keys: `isBFF` is looked up as "isBFF", not
// "complimented". A value whose type does not fit its field is skipped, leaving that field as a
// new user has it.
std::shared_ptr<RHOUser> RHOUser::fromPropertyDictionary(const Value& properties) {
    auto user = std::make_shared<RHOUser>();
    const auto& fields = jsonModelClass().fields();
    for (size_t i = 0; i < fields.size(); ++i) {
        const Value& v = properties[fields[i].name];
        if (v.isNull()) continue;
        switch (fields[i].kind) {
            case JSONFieldKind::String:
                if (v.isString()) user->setValueAt(i, v);
                break;
            case JSONFieldKind::Number:
                // Numbers are also accepted as text when they convert exactly to a 64-bit integer:
                // "42" is stored as the number 42. Text that does not convert is skipped.
                if (v.isNumber())
                    user->setValueAt(i, v);
                else if (auto n = v.isString() ? v.exactInt64() : std::nullopt)
                    user->setValueAt(i, Value(*n));
                break;
            case JSONFieldKind::Date:
                if (v.isDate()) user->setValueAt(i, v);
                break;
            default:
                break;
        }
    }
    return user;
}

// Gives the id in decimal, as loginUserWithResponse() needs it to open the database: 42 becomes
// "42". Booleans are refused explicitly because they also pass as numbers, and a number without an
// exact 64-bit integer value gives nothing.
std::optional<std::string> RHOUser::userIdString() const {
    const Value& id = userId();
    if (!id.isNumber() || id.isBool()) return std::nullopt;
    auto n = id.exactInt64();
    if (!n) return std::nullopt;
    return std::to_string(*n);
}

// Answers from memory when it can, otherwise reads the database with the mutex released, so other
// callers are not held up by the disk. Returns null when no database is open or no user is stored.
std::shared_ptr<const RHOUser> RHOUser::currentUser() {
    auto& s = rhoCurrentUserState();
    uint64_t generation = 0;
    {
        std::lock_guard lock(s.mutex);
        // With a removal still queued the file holds the user being removed: nobody is current.
        if (s.user || s.pendingWrites > 0) return s.user;
        generation = s.generation;
    }
    auto manager = RHOKVStoreManager::userInstance();
    if (!manager) return nullptr;
    std::shared_ptr<const RHOUser> stored;
    Status read = manager->bgReadonlyConnection()->read([&stored](KVReadTransaction& tx) {
        if (auto object = tx.object(kCurrentUserKey, kCurrentUserCollection)) stored = object->as<RHOUser>();
    });
    if (!read.ok()) RH_LOG(Error) << "reading the current user failed: " << read.error().localizedDescription();
    // A failed read ends here too. Nothing is cached, so the next call tries again.
    if (!stored) return nullptr;
    std::lock_guard lock(s.mutex);
    // Keeps the loaded user only if nobody changed the current one meanwhile. If the read began at
    // generation 7 and a logout made it 8, the loaded user is dropped and the newer in-memory
    // value, null, is returned.
    if (s.generation == generation) s.user = stored;
    return s.user;
}

void RHOUser::updateCurrentUser(std::shared_ptr<const RHOUser> user) {
    auto manager = RHOKVStoreManager::userInstance();
    auto& s = rhoCurrentUserState();
    // Memory and the queued write change under one lock, so concurrent callers leave the stored
    // user and the in-memory one the same.
    std::lock_guard lock(s.mutex);
    // Copied rather than moved, because the queued write below needs the pointer as well.
    s.user = user;
    ++s.generation;
    // Without a database the change stays in memory. Returning before the count goes up matters,
    // since no completion would bring it down again.
    if (!manager) return;
    ++s.pendingWrites;
    // The mutex is still held here and the completion locks it too, so the completion must not run
    // inline on this thread; it is sent to the global queue.
    manager->bgReadwriteConnection()->asyncReadWrite(
        [user = std::move(user)](KVReadWriteTransaction& tx) {
            if (user) {
                tx.setObject(std::static_pointer_cast<const Archivable>(user), kCurrentUserKey, kCurrentUserCollection);
            } else {
                tx.removeObject(kCurrentUserKey, kCurrentUserCollection);
            }
        },
        // Called once whatever happens (a dropped write cancels), off the main thread.
        [](Result<void>) {
            auto& state = rhoCurrentUserState();
            std::lock_guard done(state.mutex);
            // Lowered whether the write succeeded or not. With two updates queued the count goes
            // 2, 1, 0, and after a removal currentUser() does not read the database before it
            // reaches 0.
            --state.pendingWrites;
            state.written.notify_all();
        },
        &globalQueue());
}

// Reads the keychain once and caches the answer. A missing token is cached as an empty string, so
// it is not looked up again until logout() or an assignment clears the cache. Holding the lock
// during the read keeps concurrent callers from repeating it.
std::string RHOUser::authToken() const {
    std::lock_guard lock(tokenMutex_);
    if (!token_) token_ = KeychainStore::appSharedKeychain().stringForKey(kTokenKey).value_or(std::string());
    return *token_;
}

// The steps run in order and an error in parsing, the id, the database or the write returns at
// once, so no token is stored and no notification is posted for a user who was not saved.
Result<std::shared_ptr<RHOUser>> RHOUser::loginUserWithResponse(const Value& response, std::string_view token) {
    auto read = JSONAdapter::modelOfClass<RHOUser>(response);
    if (!read.ok()) {
        Error e = rhoUserError(RHOUserErrorCode::NotAUser, "the sign-in answer is not a user");
        e.userInfo().set(std::string(kUnderlyingErrorKey), read.error().userInfo());
        return e;
    }
    std::shared_ptr<RHOUser> user = std::move(read).value();
    auto userId = user->userIdString();
    if (!userId) return rhoUserError(RHOUserErrorCode::MissingUserId, "the signed-in user has no id");
    auto manager = RHOKVStoreManager::initUserInstance(*userId);
    // initUserInstance keeps a current instance whatever its user: never write into another user's file.
    if (!manager || manager->userId() != userId) {
        return rhoUserError(RHOUserErrorCode::DatabaseUnavailable,
                            manager ? "another user's database is current" : "the user's database cannot be opened");
    }
    // Waits for the write, unlike updateCurrentUser(), so that a failure can be returned to the
    // caller.
    Status written = manager->bgReadwriteConnection()->readWrite([&user](KVReadWriteTransaction& tx) {
        tx.setObject(std::static_pointer_cast<const Archivable>(user), kCurrentUserKey, kCurrentUserCollection);
    });
    if (!written.ok()) return written.error();
    // Redacted from every log line from now on, whichever secret store keeps it.
    if (!token.empty()) Log::addSecret(std::string(token));
    // A keychain failure is logged but does not fail the sign-in.
    if (Status s = KeychainStore::appSharedKeychain().setString(token, kTokenKey); !s.ok()) {
        RH_LOG(Error) << "storing the session token failed: " << s.error().localizedDescription();
    }
    // Posted last, so observers run after the user has been written.
    NotificationCenterAutoSysthesis::postUserDidLoginNotification(Value::reference(user));
    return user;
}

void RHOUser::logout() const {
    {
        // The inner scope releases the lock before the database work and the notification, so an
        // observer may call authToken() on this user without deadlock.
        std::lock_guard lock(tokenMutex_);
        token_.reset();
    }
    setRHOCurrentUserInMemory(nullptr);
    if (auto manager = RHOKVStoreManager::userInstance()) {
        Status removed = manager->bgReadwriteConnection()->readWrite(
            [](KVReadWriteTransaction& tx) { tx.removeObject(kCurrentUserKey, kCurrentUserCollection); });
        // A failed removal is logged and the notification still goes out, as it does when no
        // database is open.
        if (!removed.ok())
            RH_LOG(Error) << "removing the stored user failed: " << removed.error().localizedDescription();
    }
    NotificationCenterAutoSysthesis::postUserDidLogoutNotification();
}

void RHOUser::resetForTesting() {
    auto& s = rhoCurrentUserState();
    // A unique_lock is needed because waiting has to release the mutex; otherwise the completions
    // could not lower the count.
    std::unique_lock lock(s.mutex);
    // Queued writes finish first, so a test's next read sees what they wrote.
    s.written.wait_for(lock, std::chrono::seconds(30), [&s] { return s.pendingWrites == 0; });
    // Forgets the in-memory user only; whatever is stored stays. This also runs if the 30 seconds
    // pass with writes still pending.
    s.user.reset();
    ++s.generation;
}
RH_TESTING_RESET(CurrentUser, [] { RHOUser::resetForTesting(); });

}  // namespace rh
