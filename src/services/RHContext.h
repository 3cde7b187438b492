// RHContext: the in-memory context, a process-wide dictionary for values that must outlive one
// screen but not the process (a parked deep link under "SCHEMA_NOTIFY", the id of the user who just
// signed out under "LOGOUT_BID"). Emptied on every memory warning. Its object also runs the klippet
// video-cache trim, inside a background task of the application, whenever the app enters the
// background.
//
// Main thread only (the dictionary is not locked).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/base/Value.h"

namespace rh {

struct Notification;

inline constexpr std::string_view kContextSchemaNotifyKey = "SCHEMA_NOTIFY";
inline constexpr std::string_view kContextLogoutBidKey = "LOGOUT_BID";

class RHContext {
public:
    // Created on first use; observes the memory-warning and did-enter-background notifications.
    static RHContext& sharedInstance();
    static void resetForTesting();
    ~RHContext();

    // Null removes the key.
    void putObject(std::string_view key, Value object);
    Value getObject(std::string_view key) const;
    // The object that was under the key (null when none), after removing it.
    Value removeObject(std::string_view key);
    void clear();
    size_t count() const { return context_.size(); }

    void didReceiveMemoryWarning(const Notification& notification);
    // Begins a background task, trims the video cache, ends the task when the trim finishes or the
    // task expires (whichever comes first; the task is ended once).
    void backgroundCleanDiskCache();
    // The same trim without a background task.
    void cleanDiskCache();

private:
    RHContext();
    Value::Dictionary context_;
};

}  // namespace rh
