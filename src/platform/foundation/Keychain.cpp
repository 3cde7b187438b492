/*
 * Keeps secrets by service and account in a map in memory and mirrors each change to the session's
 * keyring or to one archive file. Reads are answered from the map alone; a change goes into the
 * map first and then to the backing store, and is taken back out of the map if neither place
 * accepts it. The file is loaded before the keyring is tried, because its items have to be copied
 * into the keyring. Methods whose names end in Locked expect mutex_ to be held, and since it is
 * not recursive they must not call the public ones. The process-wide instance has a mutex of its
 * own, taken before the instance's.
 */
#include "platform/foundation/Keychain.h"

#include <atomic>
#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"
#include "platform/foundation/KeyedArchive.h"
#include "platform/foundation/SecretServiceKeyring.h"

namespace rh {
namespace {

// Guards the shared instance and the list of retired ones. Being a function-local static, it is
// built on first use, so the order of static initialisation across files does not matter.
std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::unique_ptr<Keychain>& sharedInstance() {
    static std::unique_ptr<Keychain> p;
    return p;
}
// Read only when shared() builds an instance: changing it later has no effect until
// resetForTesting() has dropped the current one.
std::atomic<bool>& secretServiceAllowed() {
    static std::atomic<bool> allowed{true};
    return allowed;
}
// Replaced instances are kept alive here, because callers may still hold the reference that
// shared() gave them.
std::vector<std::unique_ptr<Keychain>>& retiredKeychains() {
    static std::vector<std::unique_ptr<Keychain>> v;
    return v;
}

using ItemKey = std::pair<std::string, std::string>;

// Secrets must not reach the logs even if some caller prints one by mistake.
void redactFromLogs(const Bytes& secret) {
    // A three-byte secret such as "abc" is not registered; "abcd" is, unless it holds a zero byte.
    if (secret.size() < 4) return;
    for (uint8_t b : secret)
        if (b == 0) return;  // binary keys cannot appear in a text line
    Log::addSecret(std::string(secret.begin(), secret.end()));
}

}  // namespace

// Goes through the virtual data(), so it serves any store. A stored empty secret comes back as an
// empty string; only a missing item gives nullopt.
std::optional<std::string> SecretStore::string(std::string_view service, std::string_view account) const {
    auto d = data(service, account);
    if (!d) return std::nullopt;
    return std::string(d->begin(), d->end());
}

Status SecretStore::setString(std::string_view secret, std::string_view service, std::string_view account) {
    return setData(Bytes(secret.begin(), secret.end()), service, account);
}

Status SecretStore::setStrings(std::string_view service, const std::vector<std::pair<std::string, std::string>>& items) {
    // The pairs are (account, secret) while setString takes the secret first, so the order is
    // swapped here.
    for (const auto& [account, secret] : items) RH_TRY(setString(secret, service, account));
    return okStatus();
}

// ---- Keychain

Keychain::Keychain(std::string path, Road road) : path_(std::move(path)) {
    // No other thread can know the object yet; the lock keeps the rule that Locked methods run
    // with mutex_ held.
    std::lock_guard lock(mutex_);
    if (FileManager::fileExists(path_)) loadFileLocked();
    // A file that exists but does not read is never replaced, nor are its items taken elsewhere.
    if (road == Road::SecretServiceIfOffered && !loadError_) openKeyringLocked();
}

// Defined here because the header only forward-declares SecretServiceKeyring, and destroying the
// unique_ptr needs the complete type.
Keychain::~Keychain() = default;

// Tells two failures apart. A file that cannot be read sets loadError_, which blocks later writes;
// a file that reads but does not parse is moved aside, and the keychain starts empty and writable.
void Keychain::loadFileLocked() {
    auto bytes = FileManager::readFile(path_);
    if (!bytes.ok()) {
        // Writing now would replace secrets we merely failed to read: refuse writes instead.
        RH_LOG(Error) << "keychain unreadable: " << bytes.error().localizedDescription();
        loadError_ = bytes.takeError();
        return;
    }
    auto value = KeyedUnarchiver::unarchiveValue(*bytes);
    if (!value.ok() || !value->isDictionary()) {
        std::string aside = path_ + ".damaged";
        (void)FileManager::moveItem(path_, aside);
        RH_LOG(Error) << "keychain file damaged, moved to " << aside;
        return;
    }
    // The archive is a dictionary of services, each a dictionary of accounts holding data. Entries
    // of another shape are skipped, so one odd entry does not cost the others.
    for (auto& [service, accounts] : *value->ifDictionary()) {
        if (!accounts.isDictionary()) continue;
        for (auto& [account, secret] : *accounts.ifDictionary()) {
            if (!secret.isData()) continue;
            redactFromLogs(*secret.ifData());
            items_.emplace(ItemKey(service, account), *secret.ifData());
        }
    }
}

// Moves the keychain onto the keyring in steps that can stop at any point. Until keyring_ is set
// near the end, every early return drops the local keyring object and leaves the file and items_
// as they were.
void Keychain::openKeyringLocked() {
    std::string why;
    auto keyring = SecretServiceKeyring::open(path_, why);
    auto stayOnFile = [&](const std::string& reason) {
        RH_LOG(Warning) << "keychain: " << reason << "; secrets are kept in " << path_ << " (mode 0600)";
    };
    if (!keyring) return stayOnFile(why);
    // Read before the file's items are stored, so a keyring that cannot list its content is given
    // up before anything is written to it.
    auto stored = keyring->loadAll();
    if (!stored.ok()) return stayOnFile(stored.error().localizedDescription());
    // The file's items were written while no keyring answered: they are newer than the keyring's.
    for (const auto& [key, secret] : items_) {
        Status moved = keyring->store(key.first, key.second, secret);
        if (!moved.ok()) return stayOnFile(moved.error().localizedDescription());
    }
    // Counted before the merge, since items_ then grows by the keyring's own items.
    const size_t moved = items_.size();
    for (auto& [key, secret] : *stored) {
        redactFromLogs(secret);
        // emplace does not overwrite, so the file's copy wins. With A in the file and A and B in
        // the keyring, the map ends with the file's A and the keyring's B.
        items_.emplace(key, std::move(secret));
    }
    keyring_ = std::move(keyring);
    // Reached only when the keyring has accepted every item of the file, so removing it loses
    // nothing.
    if (FileManager::fileExists(path_)) {
        Status removed = FileManager::removeItem(path_);
        if (!removed.ok()) RH_LOG(Error) << "keychain: the moved file stays: " << removed.error().localizedDescription();
        RH_LOG(Info) << "keychain: " << moved << " items moved from the file into the session's keyring";
    }
}

// A null secret means removal. The caller must have changed items_ already: when the keyring
// fails, the fallback writes the whole map, and the change travels with it.
Status Keychain::persistLocked(const ItemKey& key, const Bytes* secret) {
    if (keyring_) {
        Status s = secret ? keyring_->store(key.first, key.second, *secret) : keyring_->remove(key.first, key.second);
        if (s.ok()) return s;
        keyringGoneLocked(s.error());
    }
    return writeLocked();
}

void Keychain::keyringGoneLocked(const Error& why) {
    // Every item (the change included) goes to the file: nothing the keyring held is lost.
    RH_LOG(Warning) << "keychain: the session's keyring stopped answering (" << why.localizedDescription()
                    << "); secrets are kept in " << path_ << " (mode 0600) from now on";
    // Only drops the keyring. The caller has to follow with writeLocked(), or the items would
    // exist in memory alone.
    keyring_.reset();
}

bool Keychain::usesSecretService() const {
    std::lock_guard lock(mutex_);
    return keyring_ != nullptr;
}

void Keychain::setSecretServiceAllowed(bool allowed) { secretServiceAllowed() = allowed; }

Keychain& Keychain::shared() {
    // Held while the instance is built, file and keyring access included, so two first callers
    // cannot open the same file twice.
    std::lock_guard lock(sharedMutex());
    auto& p = sharedInstance();
    if (!p) {
        std::string folder = FileManager::joinPath(AppFolders::privateDataPath(), "keychain");
        auto s = FileManager::createDirectory(folder);
        // A missing folder is logged, not fatal: the instance is still built and works from
        // memory, and a write that fails later reports its own error.
        if (!s.ok()) RH_LOG(Error) << "keychain: " << s.error().localizedDescription();
        p = std::make_unique<Keychain>(FileManager::joinPath(folder, "secrets.keychain"),
                                       secretServiceAllowed() ? Road::SecretServiceIfOffered : Road::File);
    }
    return *p;
}

void Keychain::resetForTesting() {
    std::lock_guard lock(sharedMutex());
    // Moving from the pointer leaves it null, which makes the next shared() build a new instance.
    if (sharedInstance()) retiredKeychains().push_back(std::move(sharedInstance()));
}

Status Keychain::writeLocked() const {
    // Stops before anything is written: items_ lacks what the unreadable file holds.
    if (loadError_) return *loadError_;
    Value::Dictionary services;
    for (auto& [key, secret] : items_) {
        // Regroups the flat map into the shape loadFileLocked reads: the key ("mail", "bob")
        // becomes entry "bob" in the dictionary "mail".
        Value& accounts = services[key.first];
        accounts.set(key.second, Value(secret));
    }
    // Created with mode 0600 and renamed into place: never readable by others, never torn.
    return FileManager::writeFileAtomically(path_, KeyedArchiver::archivedValue(Value(std::move(services))), 0600);
}

std::optional<Bytes> Keychain::data(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(ItemKey(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

Status Keychain::setData(const Bytes& secret, std::string_view service, std::string_view account) {
    // Registered before the store is touched, so that messages logged during the write are covered
    // too.
    redactFromLogs(secret);
    std::lock_guard lock(mutex_);
    return setLocked(service, account, secret);
}

Status Keychain::setStrings(std::string_view service, const std::vector<std::pair<std::string, std::string>>& items) {
    std::vector<Bytes> secrets;
    secrets.reserve(items.size());
    for (const auto& item : items) {
        secrets.emplace_back(item.second.begin(), item.second.end());
        redactFromLogs(secrets.back());
    }
    std::lock_guard lock(mutex_);
    if (keyring_) {
        // One keyring item each, as setData puts them.
        for (size_t i = 0; i < items.size(); ++i) RH_TRY(setLocked(service, items[i].first, secrets[i]));
        return okStatus();
    }
    // The file: every item changed in memory, then one replacement of the file, or nothing changed.
    std::vector<std::pair<ItemKey, std::optional<Bytes>>> previous;
    for (size_t i = 0; i < items.size(); ++i) {
        ItemKey key(service, items[i].first);
        auto old = items_.find(key);
        // Remembers the value as this step found it, which for a repeated account is the value set
        // by an earlier pair.
        previous.emplace_back(key, old != items_.end() ? std::optional<Bytes>(old->second) : std::nullopt);
        items_[key] = secrets[i];
    }
    auto s = writeLocked();
    if (!s.ok()) {
        // Undone backwards because an account may occur twice. For a new account set to "1" and
        // then "2", previous holds nothing and then "1"; going backwards restores "1" and then
        // erases it. Forwards would leave "1" behind.
        for (auto it = previous.rbegin(); it != previous.rend(); ++it) {
            if (it->second) items_[it->first] = *it->second;
            else items_.erase(it->first);
        }
        RH_LOG(Error) << "keychain write failed for service " << service;
    }
    return s;
}

// Sets one item or nothing: the old value is copied before it is overwritten, to be put back when
// neither keyring nor file takes the new one.
Status Keychain::setLocked(std::string_view service, std::string_view account, const Bytes& secret) {
    ItemKey key(service, account);
    auto old = items_.find(key);
    std::optional<Bytes> previous;
    if (old != items_.end()) previous = old->second;
    items_[key] = secret;
    auto s = persistLocked(key, &secret);
    if (!s.ok()) {
        // Memory and file stay in agreement: a failed write changes nothing.
        if (previous) items_[key] = *previous;
        else items_.erase(key);
        RH_LOG(Error) << "keychain write failed for service " << service;
    }
    return s;
}

Status Keychain::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(ItemKey(service, account));
    // Nothing stored means nothing to persist, so neither keyring nor file is touched.
    if (it == items_.end()) return okStatus();
    Bytes previous = it->second;
    items_.erase(it);
    auto s = persistLocked(ItemKey(service, account), nullptr);
    if (!s.ok()) items_.emplace(ItemKey(service, account), std::move(previous));
    return s;
}

Status Keychain::removeAll(std::string_view service) {
    std::lock_guard lock(mutex_);
    // A full copy, since the rollback has to bring back every account of the service at once.
    auto before = items_;
    std::vector<ItemKey> removed;
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->first.first == service) {
            removed.push_back(it->first);
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    if (removed.empty()) return okStatus();
    if (keyring_) {
        for (const auto& key : removed) {
            Status gone = keyring_->remove(key.first, key.second);
            if (gone.ok()) continue;
            keyringGoneLocked(gone.error());
            // The remaining keys need no keyring call: the file written below is built from
            // items_, which no longer has them.
            break;
        }
        if (keyring_) return okStatus();
    }
    auto s = writeLocked();
    if (!s.ok()) items_ = std::move(before);
    return s;
}

// ---- InMemorySecretStore

std::optional<Bytes> InMemorySecretStore::data(std::string_view service, std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find(ItemKey(service, account));
    if (it == items_.end()) return std::nullopt;
    return it->second;
}

Status InMemorySecretStore::setData(const Bytes& secret, std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    items_[ItemKey(service, account)] = secret;
    return okStatus();
}

Status InMemorySecretStore::remove(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    items_.erase(ItemKey(service, account));
    return okStatus();
}

Status InMemorySecretStore::removeAll(std::string_view service) {
    std::lock_guard lock(mutex_);
    // erase returns the iterator after the removed element, so the loop steps on exactly once
    // either way.
    for (auto it = items_.begin(); it != items_.end();) it = it->first.first == service ? items_.erase(it) : std::next(it);
    return okStatus();
}

// ---- KeychainStore

KeychainStore::KeychainStore(std::string service, SecretStore* store) : service_(std::move(service)), store_(store) {}

KeychainStore& KeychainStore::appSharedKeychain() {
    // A function-local static: built once, thread-safe; never destroyed so late users at exit are safe.
    static KeychainStore* const shared = new KeychainStore(kAppSharedService);
    return *shared;
}

SecretStore& KeychainStore::store() const { return store_ ? *store_ : Keychain::shared(); }

// In these forwards the store's service fills the service argument and the key the account.
// Setters take the value first and the key last, all as strings or bytes, so swapped arguments may
// still compile.
std::optional<std::string> KeychainStore::stringForKey(std::string_view key) const { return store().string(service_, key); }
Status KeychainStore::setString(std::string_view value, std::string_view key) { return store().setString(value, service_, key); }
Status KeychainStore::setStrings(const std::vector<std::pair<std::string, std::string>>& items) {
    return store().setStrings(service_, items);
}
std::optional<Bytes> KeychainStore::dataForKey(std::string_view key) const { return store().data(service_, key); }
Status KeychainStore::setData(const Bytes& value, std::string_view key) { return store().setData(value, service_, key); }
Status KeychainStore::removeItemForKey(std::string_view key) { return store().remove(service_, key); }
Status KeychainStore::removeAllItems() { return store().removeAll(service_); }

}  // namespace rh
