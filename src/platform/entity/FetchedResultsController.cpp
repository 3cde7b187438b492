/*
 * Runs a fetch request, groups the rows into sections, and after a context change fetches again
 * and works out how the old list became the new one. performFetch has to succeed once first: it
 * resolves the entity, decides whether changes to other entities matter, fills the list and
 * subscribes. From then on contextChanged does the work, matching rows by object ID and replacing
 * objects_ and sections_ together so that both describe the same fetch. The swap comes before the
 * delegate is called, so a delegate that reads the controller during the callbacks sees the new
 * list.
 */
#include "platform/entity/FetchedResultsController.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/base/Log.h"
#include "platform/entity/EntityError.h"

namespace rh {

namespace {

// True when matching can depend on an object other than the row itself. "SELF.author.name" is cut
// to "author.name" and its dot gives true; a bare "author" gives true because it names a
// relationship; "caption" gives false, as does a name the entity does not have.
bool predicateFollowsRelationships(const Predicate& p, const EntityDescription& ed) {
    const auto& n = p.node();
    if (n.kind == Predicate::Kind::Comparison) {
        std::string_view path = n.keyPath;
        // The prefix names the row itself; left in place, its dot would make "SELF.caption" look
        // like a path into another object.
        if (path.substr(0, 5) == "SELF.") path.remove_prefix(5);
        if (path.find('.') != std::string_view::npos) return true;
        const auto* prop = ed.property(path);
        return prop && prop->isRelationship;
    }
    // A compound predicate follows relationships as soon as one child does, at any depth.
    for (auto& c : n.children)
        if (predicateFollowsRelationships(c, ed)) return true;
    return false;
}

// Positions of the longest increasing subsequence of `seq`.
std::vector<bool> longestIncreasing(const std::vector<size_t>& seq) {
    // tails[k] is the smallest value that ends an increasing run of k+1 items, and tailIndex[k] is
    // where it sits in seq. For {2,0,1}, tails goes [2], [0], [0,1]; walking back from position 2
    // through prev marks positions 2 and 1, so only the first item is left out.
    std::vector<size_t> tails, tailIndex;
    std::vector<long> prev(seq.size(), -1);
    for (size_t i = 0; i < seq.size(); ++i) {
        // tails stays sorted, which is what allows the binary search. An equal value replaces a
        // tail instead of extending the run, so runs are strictly increasing.
        size_t pos = size_t(std::lower_bound(tails.begin(), tails.end(), seq[i]) - tails.begin());
        if (pos == tails.size()) {
            tails.push_back(seq[i]);
            tailIndex.push_back(i);
        } else {
            tails[pos] = seq[i];
            tailIndex[pos] = i;
        }
        // The link is recorded now because tailIndex[pos - 1] may be overwritten by a later item.
        prev[i] = pos > 0 ? long(tailIndex[pos - 1]) : -1;
    }
    std::vector<bool> keep(seq.size(), false);
    // An empty input gives -1, so the walk is skipped and the empty result is returned.
    long at = tailIndex.empty() ? -1 : long(tailIndex.back());
    while (at >= 0) {
        keep[size_t(at)] = true;
        at = prev[size_t(at)];
    }
    return keep;
}

// The position of each object of a list by its id: a sorted vector, built without a node per
// object (a refresh builds two for a few hundred rows each). An id listed twice answers its first
// position.
class PositionsByID {
public:
    explicit PositionsByID(const std::vector<std::shared_ptr<ManagedObject>>& objects) {
        entries_.reserve(objects.size());
        for (size_t i = 0; i < objects.size(); ++i) entries_.emplace_back(objects[i]->objectID(), i);
        // Pairs sort by ID and then by position, so the lower bound of a repeated ID is its lowest
        // position.
        std::sort(entries_.begin(), entries_.end());
    }
    // The pointer leads into entries_ and is good only while this index lives; null means the ID
    // is not in the list.
    const size_t* find(const ObjectID& id) const {
        auto it = std::lower_bound(entries_.begin(), entries_.end(), id,
                                   [](const std::pair<ObjectID, size_t>& e, const ObjectID& k) { return e.first < k; });
        return it != entries_.end() && it->first == id ? &it->second : nullptr;
    }

private:
    std::vector<std::pair<ObjectID, size_t>> entries_;
};

}  // namespace

FetchedResultsController::FetchedResultsController(FetchRequest request, std::shared_ptr<ManagedObjectContext> context,
                                                   std::string sectionNameKeyPath, std::string)
    : request_(std::move(request)), context_(std::move(context)), sectionKeyPath_(std::move(sectionNameKeyPath)) {
    // Before the first fetch there is already one empty section when no key path is set, and none
    // when there is one.
    sections_ = makeSections({});
}

FetchedResultsController::~FetchedResultsController() = default;

Status FetchedResultsController::performFetch() {
    const EntityDescription* ed = context_->model().entity(request_.entityName);
    if (!ed) return Error(kEntityErrorDomain, EntityErrorCode::UnknownEntity, "no entity " + request_.entityName);
    entity_ = ed->index;
    followsRelationships_ = predicateFollowsRelationships(request_.predicate, *ed);
    // A dotted sort or section key also ties the list to other objects: sorted by "author.name",
    // renaming a User can reorder rows although no row itself changed.
    for (auto& s : request_.sortDescriptors) followsRelationships_ |= s.keyPath.find('.') != std::string::npos;
    followsRelationships_ |= sectionKeyPath_.find('.') != std::string::npos;
    RH_ASSIGN_OR_RETURN(objects_, context_->executeFetchRequest(request_));
    sections_ = makeSections(objects_);
    // A repeated performFetch refreshes the list but keeps the first subscription. The callback
    // captures this, so the subscription has to stay a member of the controller.
    if (!subscription_)
        subscription_ = context_->observeChanges([this](const ContextChanges& c) { contextChanged(c); });
    return okStatus();
}

// Takes one relationship per step: "author.name" fetches the author, then reads its "name" as
// text. A missing object on the way gives "", so such rows share that name.
std::string FetchedResultsController::sectionName(const std::shared_ptr<ManagedObject>& o) const {
    std::shared_ptr<ManagedObject> cur = o;
    std::string_view path = sectionKeyPath_;
    while (cur) {
        size_t dot = path.find('.');
        if (dot == std::string_view::npos) return cur->valueForKey(path).stringValue();
        cur = cur->objectForKey(path.substr(0, dot));
        path.remove_prefix(dot + 1);
    }
    return "";
}

std::vector<FetchedResultsSectionInfo> FetchedResultsController::makeSections(
    const std::vector<std::shared_ptr<ManagedObject>>& objects) const {
    std::vector<FetchedResultsSectionInfo> out;
    if (sectionKeyPath_.empty()) {
        out.push_back({"", objects});
        return out;
    }
    for (auto& o : objects) {
        std::string name = sectionName(o);
        // Only the last section is compared, so rows must arrive sorted by the key: names A, B, A
        // make three sections, not two.
        if (out.empty() || out.back().name != name) out.push_back({name, {}});
        out.back().objects.push_back(o);
    }
    return out;
}

std::shared_ptr<ManagedObject> FetchedResultsController::objectAtIndexPath(IndexPath p) const {
    // The section is tested first because the row test indexes with it; a stale path answers null.
    if (p.section >= sections_.size() || p.row >= sections_[p.section].objects.size()) return nullptr;
    return sections_[p.section].objects[p.row];
}

std::optional<IndexPath> FetchedResultsController::indexPathForObject(const std::shared_ptr<ManagedObject>& o) const {
    if (!o) return std::nullopt;
    // Matches by ID rather than by pointer, scanning in list order.
    for (size_t s = 0; s < sections_.size(); ++s)
        for (size_t r = 0; r < sections_[s].objects.size(); ++r)
            if (sections_[s].objects[r]->objectID() == o->objectID()) return IndexPath{s, r};
    return std::nullopt;
}

void FetchedResultsController::contextChanged(const ContextChanges& changes) {
    // When no path leaves the row, changes to other entities cannot alter the list and the fetch
    // is spared.
    if (!followsRelationships_ && !changes.touchesEntity(entity_)) return;
    auto fetched = context_->executeFetchRequest(request_);
    // After a failed fetch the previous list stays in place and the delegate hears nothing.
    if (!fetched.ok()) {
        RH_LOG(Error) << "fetched results of " << request_.entityName << " not refreshed: "
                      << fetched.error().localizedDescription();
        return;
    }
    auto newObjects = std::move(fetched).value();
    auto newSections = makeSections(newObjects);

    // Index paths of every object, old and new.
    auto paths = [](const std::vector<FetchedResultsSectionInfo>& secs) {
        std::vector<IndexPath> out;
        for (size_t s = 0; s < secs.size(); ++s)
            for (size_t r = 0; r < secs[s].objects.size(); ++r) out.push_back({s, r});
        return out;
    };
    // makeSections keeps the row order, so entry i here is the path of object i in the flat list:
    // sections of 2 and 1 rows give (0,0), (0,1), (1,0).
    auto oldPaths = paths(sections_);
    auto newPaths = paths(newSections);
    const PositionsByID oldIndex(objects_), newIndex(newObjects);
    std::vector<ObjectID> updated(changes.updated.begin(), changes.updated.end());
    std::sort(updated.begin(), updated.end());

    struct Event {
        std::shared_ptr<ManagedObject> object;
        std::optional<IndexPath> from, to;
        FetchedResultsChangeType type;
    };
    std::vector<Event> deletes, inserts, moves, updates;
    // Deletes are gathered from the last row to the first, so removing them one by one leaves the
    // paths still to come valid; inserts below go upwards for the same reason.
    for (size_t i = objects_.size(); i-- > 0;)
        if (!newIndex.find(objects_[i]->objectID()))
            deletes.push_back({objects_[i], oldPaths[i], std::nullopt, FetchedResultsChangeType::Delete});
    for (size_t i = 0; i < newObjects.size(); ++i)
        if (!oldIndex.find(newObjects[i]->objectID()))
            inserts.push_back({newObjects[i], std::nullopt, newPaths[i], FetchedResultsChangeType::Insert});
    // Objects in both lists: those outside the longest run that kept its order moved.
    std::vector<size_t> commonOld, commonNewIdx;
    // Lists the surviving rows in old order with their new positions. Old A,B,C,D and new C,A,D
    // give positions {1,0,2} for A,C,D; the kept run is C,D, so A alone is reported as moved.
    for (size_t i = 0; i < objects_.size(); ++i) {
        const size_t* at = newIndex.find(objects_[i]->objectID());
        if (!at) continue;
        commonOld.push_back(i);
        commonNewIdx.push_back(*at);
    }
    auto stays = longestIncreasing(commonNewIdx);
    for (size_t k = 0; k < commonOld.size(); ++k) {
        size_t o = commonOld[k], n = commonNewIdx[k];
        // Names are compared, not section numbers, since a section added or removed earlier shifts
        // the numbers of rows that did not change section.
        bool sectionChanged = sections_[oldPaths[o].section].name != newSections[newPaths[n].section].name;
        if (!stays[k] || sectionChanged)
            moves.push_back({newObjects[n], oldPaths[o], newPaths[n], FetchedResultsChangeType::Move});
        else if (std::binary_search(updated.begin(), updated.end(), objects_[o]->objectID()))
            updates.push_back({newObjects[n], oldPaths[o], newPaths[n], FetchedResultsChangeType::Update});
    }
    std::vector<std::pair<size_t, FetchedResultsChangeType>> sectionDeletes, sectionInserts;
    if (!sectionKeyPath_.empty()) {
        auto has = [](const std::vector<FetchedResultsSectionInfo>& secs, const std::string& n) {
            return std::any_of(secs.begin(), secs.end(), [&](auto& s) { return s.name == n; });
        };
        for (size_t s = sections_.size(); s-- > 0;)
            if (!has(newSections, sections_[s].name)) sectionDeletes.emplace_back(s, FetchedResultsChangeType::Delete);
        for (size_t s = 0; s < newSections.size(); ++s)
            if (!has(sections_, newSections[s].name)) sectionInserts.emplace_back(s, FetchedResultsChangeType::Insert);
    }
    // The old sections are kept until the end because the delete callbacks below still pass their
    // contents.
    auto oldSections = std::move(sections_);
    objects_ = std::move(newObjects);
    sections_ = std::move(newSections);
    // The fresh objects are already stored at this point, even when there is nothing to report.
    if (deletes.empty() && inserts.empty() && moves.empty() && updates.empty() && sectionDeletes.empty() &&
        sectionInserts.empty())
        return;
    // Read once, so one round goes to one delegate from will-change to did-change; it must stay
    // alive for the whole round.
    auto* d = delegate_;
    if (!d) return;
    d->controllerWillChangeContent(*this);
    for (auto& [s, t] : sectionDeletes) d->controllerDidChangeSection(*this, oldSections[s], s, t);
    for (auto& [s, t] : sectionInserts) d->controllerDidChangeSection(*this, sections_[s], s, t);
    for (auto* list : {&deletes, &inserts, &moves, &updates})
        for (auto& e : *list) d->controllerDidChangeObject(*this, e.object, e.from, e.type, e.to);
    d->controllerDidChangeContent(*this);
}

}  // namespace rh
