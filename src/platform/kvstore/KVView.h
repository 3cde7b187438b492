// Views of the key-value store: a grouped, sorted projection of stored objects, kept current by
// the store on every write. A view's order is also kept in the file, written with each write: a
// registration whose version tag and allowed collections match the stored order reads it (and the
// objects as its rows are first read) instead of grouping and sorting every object. Change the
// version tag whenever the grouping or sorting function changes, or the stored order stays.
//
// A filtered view keeps the objects of a registered parent view that pass a filter, in the
// parent's groups and order. The parent must be registered first.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/kvstore/KVExtension.h"
#include "platform/kvstore/KVObject.h"

namespace rh {

// One stored object as the grouping, sorting and filter functions see it.
struct KVViewItem {
    const std::string& collection;
    const std::string& key;
    const KVObject& object;
};

// The group of an object, or nullopt to leave it out of the view.
using KVGroupingFn = std::function<std::optional<std::string>(const KVViewItem& item)>;
// Order of two objects of one group: negative when a comes first, 0 when equal, positive after.
// Must be a consistent order (equal objects keep the order in which they entered the group).
using KVSortingFn = std::function<int(const std::string& group, const KVViewItem& a, const KVViewItem& b)>;
// Whether an object of the parent view stays in the filtered view.
using KVFilteringFn = std::function<bool(const std::string& group, const KVViewItem& item)>;

// A byte string whose order is the order of the values appended to it: two keys compare like the
// tuples of their parts (bytes compared unsigned, as std::string::compare does). Each part may be
// descending.
class KVSortKey {
public:
    void appendInt64(int64_t v, bool descending = false);
    // Compares like std::string::compare on the same bytes (any bytes, NUL included).
    void appendString(std::string_view s, bool descending = false);
    const std::string& bytes() const { return bytes_; }
    std::string take() { return std::move(bytes_); }

private:
    std::string bytes_;
};

// Fills the sort key of an object of a group (see KVViewOptions::sortKey).
using KVSortKeyFn = std::function<void(const std::string& group, const KVViewItem& item, KVSortKey& key)>;

struct KVViewOptions {
    // Only objects of these collections enter the view (all collections when unset).
    std::optional<std::set<std::string, std::less<>>> allowedCollections;
    // Optional (views only; a filtered view keeps its parent's): each row's key is computed once,
    // when the row is written or first compared, and the rows of a group are ordered by their keys;
    // the sorting function decides only between rows of equal keys. The key must agree with the
    // sorting function (a key that sorts first belongs to the object that sorts first), so it only
    // spares the comparisons their reads of the objects: the order is the sorting function's.
    KVSortKeyFn sortKey;
};

class KVView : public KVExtension {
public:
    KVView(KVGroupingFn grouping, KVSortingFn sorting, std::string versionTag, KVViewOptions options = {})
        : KVExtension(std::move(versionTag)),
          grouping_(std::move(grouping)),
          sorting_(std::move(sorting)),
          options_(std::move(options)) {}
    KVExtensionKind kind() const override { return KVExtensionKind::View; }
    const KVGroupingFn& grouping() const { return grouping_; }
    const KVSortingFn& sorting() const { return sorting_; }
    const KVViewOptions& options() const { return options_; }

private:
    KVGroupingFn grouping_;
    KVSortingFn sorting_;
    KVViewOptions options_;
};

class KVFilteredView : public KVExtension {
public:
    KVFilteredView(std::string parentViewName, KVFilteringFn filter, std::string versionTag,
                   KVViewOptions options = {})
        : KVExtension(std::move(versionTag)),
          parent_(std::move(parentViewName)),
          filter_(std::move(filter)),
          options_(std::move(options)) {}
    KVExtensionKind kind() const override { return KVExtensionKind::FilteredView; }
    const std::string& parentViewName() const { return parent_; }
    const KVFilteringFn& filter() const { return filter_; }
    const KVViewOptions& options() const { return options_; }

private:
    std::string parent_;
    KVFilteringFn filter_;
    KVViewOptions options_;
};

}  // namespace rh
