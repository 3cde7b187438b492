// KVDatabase: one file of the key-value object store. Objects (and optional metadata) are kept by
// collection and key in SQLite (WAL mode); extensions (views, filtered views, relationships,
// secondary indexes, custom) are registered by name and kept in memory.
//
// Every commit makes a new snapshot, numbered by a commit counter. Connections read a stable
// snapshot; the database keeps the change records of recent commits so that a connection that
// moves forward learns what changed. After each commit that changed something, the database posts
// kKVDatabaseModifiedNotification on its notification queue (the main queue unless told
// otherwise), with the database as object (Value::reference) and {"commit": number} as user info.
//
// Thread-safe. Writes of one database are serialised (one writer at a time, whatever connection).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Result.h"
#include "platform/kvstore/KVConnection.h"
#include "platform/kvstore/KVExtension.h"

namespace rh {

class Executor;

inline constexpr std::string_view kKVDatabaseModifiedNotification = "KVDatabaseModifiedNotification";

class KVDatabase : public std::enable_shared_from_this<KVDatabase> {
public:
    struct Options {
        // Where the modified notification is posted; nullptr = the main queue.
        Executor* notificationQueue = nullptr;
    };

    // Opens (creates when missing) the file. Fails for a path that cannot be opened (a folder in
    // its place, a missing folder), a file that is not a database, or one written by a newer build.
    static Result<std::shared_ptr<KVDatabase>> open(const std::string& path, Options options);
    static Result<std::shared_ptr<KVDatabase>> open(const std::string& path) { return open(path, Options()); }
    ~KVDatabase();
    KVDatabase(const KVDatabase&) = delete;
    KVDatabase& operator=(const KVDatabase&) = delete;

    const std::string& path() const;

    std::shared_ptr<KVConnection> newConnection(KVConnectionOptions options = {});

    // Registers an extension under a name and builds it from the stored objects; the change is a
    // commit of its own (connections see the extension after their next snapshot move). Fails for
    // a name in use, a filtered view whose parent view is missing, or a failed build.
    Status registerExtension(std::shared_ptr<KVExtension> extension, const std::string& name);
    // Removes an extension (and the filtered views built over it). False when none had the name.
    bool unregisterExtension(const std::string& name);
    // The extension registered under a name in the newest snapshot, or nullptr.
    std::shared_ptr<KVExtension> registeredExtension(std::string_view name) const;
    std::vector<std::string> registeredExtensionNames() const;

    // The newest commit number.
    uint64_t latestCommit() const;

    struct Impl;
    Impl& impl() { return *impl_; }

private:
    KVDatabase();
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh
