// Change records of the key-value store: what one or more commits changed, as handed out when a
// connection moves from one snapshot to a newer one (the "notifications" of the update
// notifications). Immutable once made; safe to share between threads.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace rh {

enum class KVChangeKind : int {
    Insert = 1,  // a key that had no object got one
    Update = 2,  // an object or its metadata was replaced
    Remove = 3,  // the object was removed (also by a removal of its whole collection)
};

struct KVChange {
    std::string collection;
    std::string key;
    KVChangeKind kind = KVChangeKind::Update;
    uint64_t commit = 0;  // the commit that made the change
};

class KVChangeList {
public:
    KVChangeList() = default;
    KVChangeList(uint64_t fromCommit, uint64_t toCommit) : fromCommit_(fromCommit), toCommit_(toCommit) {}

    // The snapshots before and after: the changes are those of the commits in (from, to].
    uint64_t fromCommit() const { return fromCommit_; }
    uint64_t toCommit() const { return toCommit_; }
    const std::vector<KVChange>& changes() const { return changes_; }
    bool empty() const { return changes_.empty() && touched_.empty(); }
    size_t size() const { return changes_.size(); }

    bool hasChangeForCollection(std::string_view collection) const;
    bool hasChangeForKey(std::string_view key, std::string_view collection) const;
    // Whether any commit changed the rows of this view (or filtered view), or registered or
    // unregistered an extension of this name.
    bool touchesExtension(std::string_view name) const { return touched_.find(name) != touched_.end(); }
    const std::set<std::string, std::less<>>& touchedExtensions() const { return touched_; }

    // Building (the store's own use).
    void add(KVChange change) { changes_.push_back(std::move(change)); }
    void addTouched(const std::string& name) { touched_.insert(name); }

private:
    uint64_t fromCommit_ = 0;
    uint64_t toCommit_ = 0;
    std::vector<KVChange> changes_;
    std::set<std::string, std::less<>> touched_;
};

}  // namespace rh
