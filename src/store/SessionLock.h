// The one lock of the signed-in session: it guards the session's fields, its cached token and
// login status, the linked-account slots, and the process's session object. Signing queues read
// them while the main thread signs in and out and kit threads fill a slot. Recursive: session
// operations call each other while holding it. Never held while observers, handlers or entity
// saves run.
#pragma once

#include <mutex>
#include <string_view>

#include "store/RecordAccessors.h"

namespace rh {

std::recursive_mutex& sessionMutex();

// Hands a secret field's value (a password, an old or new password, a social token) to the log's
// redaction as it is written, by a setter or by the mapper; other fields are left alone.
void redactSessionSecret(std::string_view key, const Value& value);

}  // namespace rh

// Record accessors that take the session lock.
#define RH_SESSION_STRING(name, Setter)                                          \
    std::string name() const {                                                   \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        return stringFor(#name);                                                 \
    }                                                                            \
    void Setter(std::string value) {                                             \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        put(#name, ::rh::Value(std::move(value)));                               \
    }
#define RH_SESSION_INT(name, Setter)                                             \
    int64_t name() const {                                                       \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        return int64For(#name);                                                  \
    }                                                                            \
    void Setter(int64_t value) {                                                 \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        put(#name, ::rh::Value(value));                                          \
    }
#define RH_SESSION_INT32(name, Setter)                                           \
    int32_t name() const {                                                       \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        return int32_t(int64For(#name));                                         \
    }                                                                            \
    void Setter(int32_t value) {                                                 \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        put(#name, ::rh::Value(value));                                          \
    }
#define RH_SESSION_BOOL(name, Setter)                                            \
    bool name() const {                                                          \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        return boolFor(#name);                                                   \
    }                                                                            \
    void Setter(bool value) {                                                    \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        put(#name, ::rh::Value(value));                                          \
    }
#define RH_SESSION_DATE(name, Setter)                                            \
    std::optional<::rh::Date> name() const {                                     \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        return dateFor(#name);                                                   \
    }                                                                            \
    void Setter(std::optional<::rh::Date> value) {                               \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                   \
        put(#name, value ? ::rh::Value(*value) : ::rh::Value());                 \
    }
// The mapper's writes take the lock too.
#define RH_SESSION_LOCKED_WRITES                                                                    \
    ::rh::Status setValueForKey(std::string_view key, ::rh::Value value) override {                 \
        ::rh::redactSessionSecret(key, value);                                                      \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                                      \
        return Record::setValueForKey(key, std::move(value));                                       \
    }                                                                                               \
    ::rh::Status setObjectForKey(std::string_view key, ::rh::MappedObject object) override {        \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                                      \
        return Record::setObjectForKey(key, std::move(object));                                     \
    }                                                                                               \
    ::rh::Status setObjectsForKey(std::string_view key, std::vector<::rh::MappedObject> objects) override { \
        std::lock_guard rh_session_lock(::rh::sessionMutex());                                      \
        return Record::setObjectsForKey(key, std::move(objects));                                   \
    }
