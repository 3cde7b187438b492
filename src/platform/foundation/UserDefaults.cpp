/*
 * Keeps typed settings in memory and mirrors them to one file: the constructor reads it through
 * loadLocked, and a change made by setObject rewrites it through writeLocked before returning.
 * Reads go through objectForKey, and the typed getters convert what it returns. One mutex guards
 * the maps, the dirty flag and the load error. The methods ending in Locked expect it held, and it
 * isn't recursive, so a public method built on another one takes no lock itself.
 */
#include "platform/foundation/UserDefaults.h"

#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"
#include "platform/foundation/KeyedArchive.h"

namespace rh {
namespace {

std::mutex& standardMutex() {
    static std::mutex m;
    return m;
}
// Touch this only with standardMutex held; null makes the next standard() open the file.
std::unique_ptr<UserDefaults>& standardInstance() {
    static std::unique_ptr<UserDefaults> p;
    return p;
}
// Instances dropped by resetForTesting stay alive so a late reference from a finished test's
// thread never touches freed memory.
std::vector<std::unique_ptr<UserDefaults>>& retiredDefaults() {
    static std::vector<std::unique_ptr<UserDefaults>> v;
    return v;
}

}  // namespace

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) {
    std::lock_guard lock(mutex_);
    auto s = loadLocked();
    if (!s.ok()) RH_LOG(Error) << "user defaults: " << s.error().localizedDescription();
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex());
    auto& p = standardInstance();
    if (!p) {
        std::string folder = FileManager::joinPath(AppFolders::privateDataPath(), "preferences");
        auto s = FileManager::createDirectory(folder);
        if (!s.ok()) RH_LOG(Error) << "user defaults: " << s.error().localizedDescription();
        // Made even when the folder could not be created: callers still get an object that works
        // in memory.
        p = std::make_unique<UserDefaults>(FileManager::joinPath(folder, "standard.defaults"));
    }
    return *p;
}

void UserDefaults::resetForTesting() {
    std::lock_guard lock(standardMutex());
    if (standardInstance()) retiredDefaults().push_back(std::move(standardInstance()));
}

Status UserDefaults::loadLocked() {
    values_.clear();
    dirty_ = false;
    loadError_.reset();
    // No file yet, as on a first launch, counts as success with no values.
    if (!FileManager::fileExists(path_)) return okStatus();
    auto data = FileManager::readFile(path_);
    if (!data.ok()) {
        // Writing now would replace settings we merely failed to read: keep changes in memory.
        loadError_ = data.error();
        return data.takeError();
    }
    auto value = KeyedUnarchiver::unarchiveValue(*data);
    if (!value.ok() || !value->isDictionary()) {
        // Keep the damaged file for inspection and start afresh rather than fail every launch.
        std::string aside = path_ + ".damaged";
        (void)FileManager::moveItem(path_, aside);
        // loadError_ stays unset here, unlike after a failed read, so the next change is written
        // to path_.
        return foundationError(FoundationErrorCode::Corrupt, "settings file damaged, moved to " + aside);
    }
    values_ = std::move(*value->ifDictionary());
    return okStatus();
}

Status UserDefaults::writeLocked() {
    if (loadError_) {
        // The change stays marked as unsaved so that synchronize() comes back here and returns the
        // error instead of success.
        dirty_ = true;
        return *loadError_;
    }
    // The whole of values_ goes out on each save, without the registered fallbacks; mode 0600
    // limits the file to its owner.
    auto s = FileManager::writeFileAtomically(path_, KeyedArchiver::archivedValue(Value(values_)), 0600);
    dirty_ = !s.ok();
    if (!s.ok()) RH_LOG(Error) << "user defaults not saved: " << s.error().localizedDescription();
    return s;
}

Value UserDefaults::objectForKey(std::string_view key) const {
    std::lock_guard lock(mutex_);
    if (auto it = values_.find(key); it != values_.end()) return it->second;
    if (auto it = registered_.find(key); it != registered_.end()) return it->second;
    // Reached only when neither map has the key, so a stored or registered list wins over the
    // device's.
    if (key == kAppleLanguagesKey) {
        Value::Array langs;
        for (auto& l : Device::preferredLanguages()) langs.emplace_back(l);
        return Value(std::move(langs));
    }
    return {};
}

void UserDefaults::setObject(Value value, std::string_view key) {
    std::lock_guard lock(mutex_);
    if (value.isNull()) {
        auto it = values_.find(key);
        // Removing a key that isn't stored costs no file write.
        if (it == values_.end()) return;
        values_.erase(it);
    } else {
        if (value.isReference()) {
            RH_LOG(Error) << "user defaults: a live object cannot be stored under " << key;
            return;
        }
        values_.insert_or_assign(std::string(key), std::move(value));
    }
    (void)writeLocked();
}

void UserDefaults::removeObjectForKey(std::string_view key) { setObject(Value(), key); }

bool UserDefaults::boolForKey(std::string_view key) const { return objectForKey(key).boolValue(); }
int64_t UserDefaults::integerForKey(std::string_view key) const { return objectForKey(key).int64Value(); }
double UserDefaults::doubleForKey(std::string_view key) const { return objectForKey(key).doubleValue(); }

std::string UserDefaults::stringForKey(std::string_view key) const {
    Value v = objectForKey(key);
    if (v.isString() || v.isInt() || v.isDouble()) return v.stringValue();
    return {};
}

Value::Array UserDefaults::arrayForKey(std::string_view key) const {
    Value v = objectForKey(key);
    return v.isArray() ? *v.ifArray() : Value::Array();
}

std::vector<std::string> UserDefaults::stringArrayForKey(std::string_view key) const {
    std::vector<std::string> out;
    for (auto& e : arrayForKey(key)) {
        // One element that isn't a string empties the whole result: ["en", 3] gives [], not
        // ["en"].
        if (!e.isString()) return {};
        out.push_back(*e.ifString());
    }
    return out;
}

Value::Dictionary UserDefaults::dictionaryForKey(std::string_view key) const {
    Value v = objectForKey(key);
    return v.isDictionary() ? *v.ifDictionary() : Value::Dictionary();
}

void UserDefaults::registerDefaults(const Value::Dictionary& defaults) {
    std::lock_guard lock(mutex_);
    // Registering a key again replaces its earlier fallback; a stored value still wins in
    // objectForKey.
    for (auto& [k, v] : defaults) registered_.insert_or_assign(k, v);
}

Value::Dictionary UserDefaults::dictionaryRepresentation() const {
    std::lock_guard lock(mutex_);
    return values_;
}

Status UserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    if (!dirty_) return okStatus();
    return writeLocked();
}

Status UserDefaults::reload() {
    std::lock_guard lock(mutex_);
    // This also clears loadError_, so a retry that succeeds lets writes through again; unsaved
    // changes are lost even if the read fails.
    return loadLocked();
}

}  // namespace rh
