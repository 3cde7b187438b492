// Seams through which the data layer reaches parts of the app that sit above it: the signed-in
// session (whose user id reopens the user's key-value database) and the analytics facade (which
// records the data layer's errors). The app installs the real ones at start-up; tests install
// fakes. With nothing installed there is no session user and errors are only logged.
//
// Thread-safe.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/base/Error.h"

namespace rh {

class User;

class StoreSessionSource {
public:
    virtual ~StoreSessionSource() = default;
    // The signed-in session's user id, or nullopt when nobody is signed in.
    virtual std::optional<std::string> currentUserId() const = 0;
    // The session's own `User` row in the own-data store, in the calling thread's context
    // (AppContext::localContext()); nullptr when there is none. The legacy fix-ups give it to the
    // device's own klippets.
    virtual std::shared_ptr<User> userLocalData() const { return nullptr; }
};

class StoreAnalytics {
public:
    virtual ~StoreAnalytics() = default;
    virtual void logError(const Error& error) = 0;
    virtual void event(std::string_view name, std::string_view label) = 0;
};

class StoreSeams {
public:
    static void setSessionSource(std::shared_ptr<StoreSessionSource> source);
    static std::shared_ptr<StoreSessionSource> sessionSource();
    static void setAnalytics(std::shared_ptr<StoreAnalytics> analytics);
    static std::shared_ptr<StoreAnalytics> analytics();

    // The session's user id, nullopt without a session source or user.
    static std::optional<std::string> currentUserId();
    // The session's own row of the own-data store (nullptr without a session source or row).
    static std::shared_ptr<User> sessionUserLocalData();
    // Records an error through the analytics facade (when one is installed).
    static void logError(const Error& error);

    static void resetForTesting();
};

}  // namespace rh
