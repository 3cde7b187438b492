// WorldStore: the sample service's world in one SQLite file ("store/world.db" under the data
// folder): users and sessions, klippets, songs and sound categories, hashtags, comments, likes,
// follows, follow requests, blocks, best fans, post notifications, notifications, reports, loop
// counts, device bindings, configuration items and the uploads' state.
//
// Made once from the world's seed records (world/SampleData.h) the first time the folder has no
// store, then every change the app makes is written here and kept across restarts. Counts (likes,
// comments, fans, following, klippets) are never stored: they are counted from the rows.
//
// Thread-safe: one connection behind a mutex, so the service's request threads see one order of
// changes; a change of several rows runs in one transaction (change()). Every outside value is
// bound, never pasted into SQL text.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh {
class SqliteConnection;
}

namespace rh::sample {

struct SampleWorld;

class WorldStore {
public:
    // Opens the store of `folder` ("<folder>/store/world.db"), making and seeding it from `world`
    // when there is none.
    static Result<std::unique_ptr<WorldStore>> open(const SampleWorld& world);
    ~WorldStore();

    // Reads: each row as a dictionary from column name to value (integers, reals, text, null).
    Result<std::vector<Value>> rows(const std::string& sql, const std::vector<Value>& args = {});
    // The first column of the first row, or null.
    Result<Value> scalar(const std::string& sql, const std::vector<Value>& args = {});

    // A change: `apply` runs inside one transaction, which commits when it returns ok and is rolled
    // back otherwise. Inside it, run() and rows() of the Change act on the same transaction.
    class Change {
    public:
        Status run(const std::string& sql, const std::vector<Value>& args = {});
        Result<std::vector<Value>> rows(const std::string& sql, const std::vector<Value>& args = {});
        Result<Value> scalar(const std::string& sql, const std::vector<Value>& args = {});
        int64_t lastInsertRowId() const;
        int64_t changes() const;

    private:
        friend class WorldStore;
        explicit Change(SqliteConnection& db) : db_(db) {}
        SqliteConnection& db_;
    };
    Status change(const std::function<Status(Change&)>& apply);

    const std::string& path() const { return path_; }

    // Passwords are kept as "pbkdf2-sha256$<rounds>$<salt>$<hex>", never as they were typed.
    static std::string passwordHash(const std::string& password);
    static bool passwordMatches(const std::string& stored, const std::string& password);

private:
    WorldStore() = default;
    Status seed(const SampleWorld& world);

    std::mutex mu_;
    std::unique_ptr<SqliteConnection> db_;
    std::string path_;
};

}  // namespace rh::sample
