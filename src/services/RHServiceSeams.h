// RHServiceSeams: what the app-wide services read of pieces that are wired in later, installed at
// start-up by the layer that owns each piece:
//   - the signed-in user's `featured` value and `hideLocation` flag (the session of the stores);
//   - the klippet video-cache trim that the in-memory context runs on entering the background
//     (the video-cache utility);
// Until a piece is installed: nobody signed in, a trim that finishes at once. The key-value databases
// come from the stores' RHOKVStoreManager.
//
// Safe from any thread: the providers are swapped under a lock and called outside it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/UniqueFunction.h"

namespace rh {

class KVConnection;
class KVDatabase;

struct RHSignedInUserFacts {
    std::optional<int64_t> featured;  // the profile's `featured` value; nullopt when it has none
    bool hideLocation = false;        // the profile's `hideLocation` flag
};

// A key-value database as the services use it: the database, the manager's main-thread read-only
// connection (held in a long-lived read transaction that the manager moves after each commit,
// before it posts "UIDatabaseConnectionDidUpdateNotification"), and its background read-write
// connection.
struct RHKVDatabaseHandles {
    std::shared_ptr<KVDatabase> database;
    std::shared_ptr<KVConnection> uiReadonlyConnection;
    std::shared_ptr<KVConnection> bgReadwriteConnection;
    explicit operator bool() const { return database && uiReadonlyConnection && bgReadwriteConnection; }
    // The handles of the common database (RHOKVStoreManager::commonInstance()); empty when it failed.
    static RHKVDatabaseHandles common();
};

class RHServiceSeams {
public:
    // nullopt while nobody is signed in.
    static void setSignedInUserProvider(std::function<std::optional<RHSignedInUserFacts>()> provider);
    static std::optional<RHSignedInUserFacts> signedInUser();

    // The trimmer calls `done` exactly once when the trim ends (on any thread).
    using VideoCacheTrimmer = std::function<void(UniqueFunction<void()> done)>;
    static void setVideoCacheTrimmer(VideoCacheTrimmer trimmer);
    static void trimVideoCache(UniqueFunction<void()> done);

    // The seams nobody installed, by name (the start-up check lists them).
    static std::vector<std::string> unsetSeams();
    static void resetForTesting();
};

}  // namespace rh
