// UserDefaults: the app's preferences, typed Values by key, persisted in the private data folder
// (<data>/preferences/standard.defaults, the typed binary format of KeyedArchive).
//
// Every write is durable before it returns (temporary file + fsync + rename): a crash after a set
// loses nothing. Setting null removes the key. Reads fall back to registered defaults, and
// "AppleLanguages" falls back to Device::preferredLanguages(). Thread-safe.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {

// The key under which the preferred-language list (array of strings) is read and written.
inline constexpr std::string_view kAppleLanguagesKey = "AppleLanguages";

class UserDefaults {
public:
    // Opens (or creates on first write) the file at `path`. A damaged file is logged and set aside
    // as "<path>.damaged"; the defaults then start empty. A file that exists but cannot be read is
    // never overwritten: changes stay in memory, synchronize() reports the error, reload() retries.
    explicit UserDefaults(std::string path);
    UserDefaults(const UserDefaults&) = delete;
    UserDefaults& operator=(const UserDefaults&) = delete;

    // The app's defaults in the current app home, opened on first use.
    static UserDefaults& standard();
    // Forgets the standard instance: the next standard() reopens from the current app home.
    static void resetForTesting();

    // Null when the key is missing (after the registered defaults).
    Value objectForKey(std::string_view key) const;
    // Null removes the key. A write failure is logged and reported by synchronize(); the value
    // stays readable in memory.
    void setObject(Value value, std::string_view key);
    void removeObjectForKey(std::string_view key);

    // Converting reads (Value's rules: "YES"/"true"/"1" read as true, numeric strings as numbers).
    bool boolForKey(std::string_view key) const;
    int64_t integerForKey(std::string_view key) const;
    double doubleForKey(std::string_view key) const;
    // "" when missing; numbers as their decimal text.
    std::string stringForKey(std::string_view key) const;
    // Empty when missing or not an array.
    Value::Array arrayForKey(std::string_view key) const;
    std::vector<std::string> stringArrayForKey(std::string_view key) const;
    Value::Dictionary dictionaryForKey(std::string_view key) const;

    void setBool(bool value, std::string_view key) { setObject(Value(value), key); }
    void setInteger(int64_t value, std::string_view key) { setObject(Value(value), key); }
    void setDouble(double value, std::string_view key) { setObject(Value(value), key); }
    void setString(std::string value, std::string_view key) { setObject(Value(std::move(value)), key); }

    // Fallback values that are never written to the file.
    void registerDefaults(const Value::Dictionary& defaults);
    // Every stored key with its value (registered defaults not included).
    Value::Dictionary dictionaryRepresentation() const;

    // Writes are already durable; this retries a write that failed and reports the outcome.
    Status synchronize();
    // Re-reads the file, dropping what is in memory. Tests use it to check what a reopen sees.
    Status reload();
    const std::string& path() const { return path_; }

private:
    Status writeLocked();
    Status loadLocked();

    std::string path_;
    mutable std::mutex mutex_;
    Value::Dictionary values_;
    Value::Dictionary registered_;
    bool dirty_ = false;
    std::optional<Error> loadError_;  // the file exists but could not be read: never overwrite it
};

}  // namespace rh
