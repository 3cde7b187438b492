// The writer side of the relationship extension: edges by source, and the delete rules applied
// when an end of an edge is removed.
#include "platform/kvstore/KVInternal.h"

namespace rh {

// Copy on write: the first change after a commit or rollback copies the whole committed graph, and
// later changes reuse that copy. committed_ itself is not edited, so rollback only has to drop the
// copy.
KVRelationshipWriter::Graph& KVRelationshipWriter::mut() {
    if (!working_) working_ = std::make_shared<Graph>(*committed_);
    return *working_;
}

// Expects the source to have no edges yet: the assignment replaces an older list but would leave
// its reverse entries behind. File edges live only in bySource, and an empty list gets no entry
// there.
void KVRelationshipWriter::addEdges(Graph& g, const Node& source, std::vector<KVEdge> edges) {
    for (const auto& e : edges)
        if (!e.isFileEdge()) g.sourcesOfDestination[{e.destinationCollection, e.destinationKey}].insert(source);
    if (!edges.empty()) g.bySource[source] = std::move(edges);
}

void KVRelationshipWriter::dropEdges(Graph& g, const Node& source) {
    auto it = g.bySource.find(source);
    if (it == g.bySource.end()) return;
    for (const auto& e : it->second) {
        if (e.isFileEdge()) continue;
        auto d = g.sourcesOfDestination.find({e.destinationCollection, e.destinationKey});
        // Two edges from one source to the same destination share one reverse entry, so the second
        // may find it already gone.
        if (d == g.sourcesOfDestination.end()) continue;
        d->second.erase(source);
        // Empty sets are erased so that a count in sourcesOfDestination means at least one source
        // is left.
        if (d->second.empty()) g.sourcesOfDestination.erase(d);
    }
    g.bySource.erase(it);
}

void KVRelationshipWriter::build(const std::vector<KVRowPtr>& rows) {
    auto g = std::make_shared<Graph>();
    if (edgesFn_) {
        for (const auto& row : rows) {
            auto edges = edgesFn_(row->item());
            if (edges) addEdges(*g, {row->collection, row->key}, std::move(*edges));
        }
    }
    committed_ = std::move(g);
    working_.reset();
}

void KVRelationshipWriter::onSet(const KVRow& row) {
    if (!edgesFn_) return;
    Node source{row.collection, row.key};
    auto edges = edgesFn_(row.item());
    bool had = graph().bySource.count(source) > 0;
    // Skips mut, and so a possible copy of the graph, for an object that is no node and was none
    // before.
    if (!edges && !had) return;
    Graph& g = mut();
    dropEdges(g, source);
    if (edges) addEdges(g, source, std::move(*edges));
}

// Updates the graph and returns what the delete rules ask for; it removes no object or file
// itself. It covers one step only, as listed objects are not passed through onRemove here. The
// same object can be listed twice, for instance when two edges lead to it.
KVRelationshipWriter::Cascade KVRelationshipWriter::onRemove(const std::string& collection, const std::string& key) {
    Cascade out;
    Node removed{collection, key};
    const Graph& before = graph();
    bool isSource = before.bySource.count(removed) > 0;
    bool isDestination = before.sourcesOfDestination.count(removed) > 0;
    if (!isSource && !isDestination) return out;
    Graph& g = mut();

    // The removed object as a source.
    std::vector<KVEdge> outgoing;
    // Copied because dropEdges erases the list. The drop has to come before the rules are applied,
    // or the removed source's own edges would count as remaining ones.
    if (auto it = g.bySource.find(removed); it != g.bySource.end()) outgoing = it->second;
    dropEdges(g, removed);
    for (const auto& e : outgoing) {
        bool remove = (e.rules & KVDeleteDestinationIfSourceDeleted) != 0;
        if (!remove && (e.rules & KVDeleteDestinationIfAllSourcesDeleted)) {
            // Any remaining edge of the same name to the same destination keeps it.
            bool kept = false;
            // Scans the edges of all sources because file destinations have no reverse entry. Say
            // A and B each have an edge "x" to D with the all-sources rule: removing A finds B's
            // edge and keeps D, and removing B later finds none and lists D.
            for (const auto& [src, edges] : g.bySource) {
                for (const auto& other : edges) {
                    if (other.name == e.name && other.destinationCollection == e.destinationCollection &&
                        other.destinationKey == e.destinationKey && other.destinationFilePath == e.destinationFilePath) {
                        kept = true;
                        break;
                    }
                }
                if (kept) break;
            }
            remove = !kept;
        }
        if (!remove) continue;
        if (e.isFileEdge()) out.removeFiles.push_back(e.destinationFilePath);
        else out.removeObjects.emplace_back(e.destinationCollection, e.destinationKey);
    }

    // The removed object as a destination.
    auto d = g.sourcesOfDestination.find(removed);
    if (d != g.sourcesOfDestination.end()) {
        // Copied because the entry is erased on the next line while the loop still needs its
        // sources.
        std::set<Node> sources = d->second;
        g.sourcesOfDestination.erase(d);
        for (const auto& src : sources) {
            auto s = g.bySource.find(src);
            if (s == g.bySource.end()) continue;
            std::vector<KVEdge> kept;
            std::vector<KVEdge> cut;
            for (auto& e : s->second) {
                if (!e.isFileEdge() && e.destinationCollection == collection && e.destinationKey == key)
                    cut.push_back(e);
                else
                    kept.push_back(e);
            }
            bool removeSource = false;
            for (const auto& e : cut) {
                if (e.rules & KVDeleteSourceIfDestinationDeleted) removeSource = true;
                // Only edges of the same name count, file edges included. With edges "x" to D and
                // E under this rule, removing D leaves E in kept and the source stays; removing E
                // afterwards lists the source.
                if (e.rules & KVDeleteSourceIfAllDestinationsDeleted) {
                    bool more = false;
                    for (const auto& k : kept)
                        if (k.name == e.name) more = true;
                    if (!more) removeSource = true;
                }
            }
            // A source listed for removal keeps its other edges here, so its own onRemove can
            // still apply their rules.
            if (kept.empty()) g.bySource.erase(s);
            else s->second = std::move(kept);
            if (removeSource) out.removeObjects.push_back(src);
        }
    }
    return out;
}

void KVRelationshipWriter::commit() {
    if (working_) committed_ = std::move(working_);
    working_.reset();
}

void KVRelationshipWriter::rollback() { working_.reset(); }

// Counts from bySource, since the reverse map lacks file edges and merges repeated ones.
size_t KVRelationshipWriter::edgeCount() const {
    size_t n = 0;
    for (const auto& [src, edges] : graph().bySource) n += edges.size();
    return n;
}

}  // namespace rh
