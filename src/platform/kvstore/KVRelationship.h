// The relationship extension: edges from a source object to a destination object (or a file),
// each with delete rules that the store applies when either end is removed. The edges of an
// object come from the edges function, asked each time an object is written (and for every stored
// object at registration); nullopt means the object is not a relationship node.
//
// Edges are kept in memory by the writer and rebuilt when the extension is registered.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/kvstore/KVExtension.h"
#include "platform/kvstore/KVView.h"

namespace rh {

// Delete rules of an edge (a bit set). Persisted in declarations: never renumber.
enum KVEdgeDeleteRules : uint16_t {
    KVNotifyIfSourceDeleted = 1 << 0,             // accepted, no effect in this store
    KVNotifyIfDestinationDeleted = 1 << 1,        // accepted, no effect in this store
    KVDeleteSourceIfDestinationDeleted = 1 << 2,
    KVDeleteDestinationIfSourceDeleted = 1 << 3,
    KVDeleteDestinationIfAllSourcesDeleted = 1 << 4,
    KVDeleteSourceIfAllDestinationsDeleted = 1 << 5,
};

struct KVEdge {
    std::string name;
    // The destination: an object by collection and key, or a file by path (then collection and
    // key are empty). A destination file is removed only after the commit succeeded.
    std::string destinationCollection;
    std::string destinationKey;
    std::string destinationFilePath;
    uint16_t rules = 0;
    bool isFileEdge() const { return !destinationFilePath.empty(); }
};

using KVEdgesFn = std::function<std::optional<std::vector<KVEdge>>(const KVViewItem& source)>;

class KVRelationship : public KVExtension {
public:
    explicit KVRelationship(KVEdgesFn edges = {}, std::string versionTag = {})
        : KVExtension(std::move(versionTag)), edges_(std::move(edges)) {}
    KVExtensionKind kind() const override { return KVExtensionKind::Relationship; }
    const KVEdgesFn& edges() const { return edges_; }

private:
    KVEdgesFn edges_;
};

}  // namespace rh
