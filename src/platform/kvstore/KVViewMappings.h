// KVViewMappings: which groups of a view a list shows, in section order, bound to one snapshot of
// a connection. Per group: whether its section disappears while the group is empty (dynamic
// section; by default every listed group keeps its section) and an optional fixed-range window
// (rows [offset, offset + length) counted from the beginning or from the end of the group).
//
// KVConnection::viewChanges() turns a snapshot move into section and row changes for a list:
// applying every delete (and move source) at its old index path and then every insert (and move
// destination) at its new index path turns the old list into the new one; updates keep their
// place. Rows of a section that is inserted or deleted as a whole are not reported one by one.
// Rows entering or leaving a window show as inserts and deletes; rows only shifted by others
// produce no change.
//
// Owned by one thread at a time (a list's, normally the main thread).
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace rh {

class KVReadTransaction;
struct KVViewSnapshot;

struct KVIndexPath {
    size_t section = 0;
    size_t row = 0;
    bool operator==(const KVIndexPath&) const = default;
};

// Persisted in list events: never renumber.
enum class KVChangeType : int { Insert = 1, Delete = 2, Move = 3, Update = 4 };

struct KVSectionChange {
    KVChangeType type = KVChangeType::Insert;  // Insert or Delete
    size_t index = 0;                          // new index for an insert, old index for a delete
    std::string group;
};

struct KVRowChange {
    KVChangeType type = KVChangeType::Update;
    std::optional<KVIndexPath> indexPath;     // old place (delete, move, update)
    std::optional<KVIndexPath> newIndexPath;  // new place (insert, move, update)
    std::string originalGroup;
    std::string finalGroup;
    std::string collection;
    std::string key;
};

struct KVViewChanges {
    std::vector<KVSectionChange> sections;
    std::vector<KVRowChange> rows;
    bool empty() const { return sections.empty() && rows.empty(); }
};

enum class KVRangePosition { Beginning, End };

struct KVRangeOptions {
    size_t length = 500;
    size_t offset = 0;
    KVRangePosition position = KVRangePosition::Beginning;
};

class KVViewMappings {
public:
    KVViewMappings(std::vector<std::string> groups, std::string viewName);
    ~KVViewMappings();
    KVViewMappings(const KVViewMappings&);
    KVViewMappings& operator=(const KVViewMappings&);

    const std::string& view() const { return view_; }
    const std::vector<std::string>& allGroups() const { return groups_; }

    void setIsDynamicSectionForAllGroups(bool dynamic);
    void setIsDynamicSection(bool dynamic, const std::string& group);
    bool isDynamicSection(const std::string& group) const;
    void setRangeOptions(const KVRangeOptions& options, const std::string& group);
    void removeRangeOptions(const std::string& group);
    std::optional<KVRangeOptions> rangeOptions(const std::string& group) const;

    // Binds to the snapshot the transaction reads (the view's state in it; empty when the view is
    // not registered there).
    void updateWithTransaction(KVReadTransaction& transaction);
    bool isBound() const { return bound_; }
    // The commit number of the bound snapshot.
    uint64_t snapshot() const { return snapshot_; }

    size_t numberOfSections() const;
    size_t numberOfItemsInSection(size_t section) const;
    size_t numberOfItemsInAllGroups() const;
    std::optional<std::string> groupForSection(size_t section) const;
    std::optional<size_t> sectionForGroup(const std::string& group) const;
    // The group and the index within the whole group of an index path (the window applied);
    // nullopt outside the mapped range.
    std::optional<std::pair<std::string, size_t>> groupAndIndexForIndexPath(KVIndexPath path) const;

    // The store's own use.
    struct Visible {
        std::string group;
        size_t first = 0;  // index in the group of the first visible row
        size_t count = 0;
    };
    // The visible sections of a view state under these mappings.
    std::vector<Visible> visibleSections(const KVViewSnapshot* state) const;
    const std::shared_ptr<const KVViewSnapshot>& boundState() const { return state_; }
    void bind(std::shared_ptr<const KVViewSnapshot> state, uint64_t snapshot);

private:
    std::vector<std::string> groups_;
    std::string view_;
    std::map<std::string, bool> dynamic_;
    bool allDynamic_ = false;
    std::map<std::string, KVRangeOptions> ranges_;
    bool bound_ = false;
    uint64_t snapshot_ = 0;
    std::shared_ptr<const KVViewSnapshot> state_;
    std::vector<Visible> sections_;
};

}  // namespace rh
