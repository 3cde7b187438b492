/*
 * Records what a list tells its delegate and checks that the events describe the change
 * truthfully. With the mirror on, rows_ keeps the rows last seen: opening a batch compares them
 * with the list, the row events collect in batch_, and closing it replays them over the mirror and
 * compares the result with the list. Broken rules are gathered as text in problems_ rather than
 * failing at once, so a test reads them at the end. The scripted list feeds such tests with
 * prepared pages or a prepared failure.
 */
#include "ListsTestSupport.h"

#include <algorithm>
#include <map>
#include <set>
#include <sstream>

namespace rh::test {
namespace lists_support_detail {

// Row comes before section, so row 3 of section 0 reads "3,0".
std::string pathText(const std::optional<IndexPath>& p) {
    if (!p) return "nil";
    return std::to_string(p->row) + "," + std::to_string(p->section);
}

const char* typeName(NQFetchedResultsChangeType type) {
    switch (type) {
        case NQFetchedResultsChangeType::Insert: return "insert";
        case NQFetchedResultsChangeType::Delete: return "delete";
        case NQFetchedResultsChangeType::Move: return "move";
        case NQFetchedResultsChangeType::Update: return "update";
    }
    return "?";
}

std::vector<NQObject> rowsOf(NQBaseFetchedResultsController& list) { return list.arrayOfObjectsInFirstSection(); }

}  // namespace lists_support_detail

std::string RecordedEvent::brief() const {
    using namespace lists_support_detail;
    switch (kind) {
        case Kind::Will: return "will";
        case Kind::Did: return "did";
        case Kind::Reload: return "reload";
        case Kind::Section: return "section(" + std::to_string(sectionIndex) + "," + typeName(type) + ")";
        // An insert is placed by its new path, a delete or update by its old one, and a move shows
        // both, as in "move(2,0->0,0)".
        case Kind::Object:
            if (type == NQFetchedResultsChangeType::Insert) return "insert(" + pathText(newIndexPath) + ")";
            if (type == NQFetchedResultsChangeType::Move) {
                return "move(" + pathText(indexPath) + "->" + pathText(newIndexPath) + ")";
            }
            return std::string(typeName(type)) + "(" + pathText(indexPath) + ")";
    }
    return "?";
}

void RecordingDelegate::record(RecordedEvent event, NQBaseFetchedResultsController& list) {
    event.list = &list;
    // Taken during the callback, so a test can tell whether the list had already changed its rows
    // by then. A list without sections counts as 0 rather than being asked for section 0.
    event.countAtEvent = list.numberOfSections() > 0 ? list.numberOfObjectsInSection(0) : 0;
    events_.push_back(event);
    if (inBatch_ && (event.kind == RecordedEvent::Kind::Object || event.kind == RecordedEvent::Kind::Section)) {
        batch_.push_back(event);
    }
}

void RecordingDelegate::controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                                  std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                                  std::optional<IndexPath> newIndexPath) {
    RecordedEvent e;
    e.kind = RecordedEvent::Kind::Object;
    e.object = object;
    e.indexPath = indexPath;
    e.newIndexPath = newIndexPath;
    e.type = type;
    // The stray event is still recorded, but record() keeps it out of batch_, so it is not
    // replayed.
    if (!inBatch_) problems_.push_back("a row event outside a batch: " + e.brief());
    record(e, controller);
}

void RecordingDelegate::controllerDidChangeSection(NQBaseFetchedResultsController& controller,
                                                   const NQFetchedResultsControllerSection* section, size_t sectionIndex,
                                                   NQFetchedResultsChangeType type) {
    RecordedEvent e;
    e.kind = RecordedEvent::Kind::Section;
    e.sectionIndex = sectionIndex;
    e.type = type;
    e.sectionObjectPresent = section != nullptr;
    if (!inBatch_) problems_.push_back("a section event outside a batch");
    record(e, controller);
}

void RecordingDelegate::controllerWillChangeContent(NQBaseFetchedResultsController& controller) {
    if (inBatch_) problems_.push_back("a batch opened inside a batch");
    RecordedEvent e;
    e.kind = RecordedEvent::Kind::Will;
    record(e, controller);
    inBatch_ = true;
    batch_.clear();
    // At this point the list must still hold its old rows, because the old paths in the batch
    // refer to them. The mirror only models lists of exactly one section.
    if (mirror_ && controller.numberOfSections() == 1) {
        auto now = lists_support_detail::rowsOf(controller);
        bool same = now.size() == rows_.size();
        // A size mismatch makes same false before the loop starts, which keeps rows_[i] in range.
        for (size_t i = 0; same && i < now.size(); ++i) same = now[i].isIdenticalTo(rows_[i]);
        if (!same) problems_.push_back("the list changed its rows before the batch opened");
    }
}

void RecordingDelegate::controllerDidChangeContent(NQBaseFetchedResultsController& controller) {
    if (!inBatch_) problems_.push_back("a batch closed that was not open");
    inBatch_ = false;
    // Replays before the closing event is recorded; the list must hold its final rows by now.
    if (mirror_ && controller.numberOfSections() == 1) replayBatch(controller);
    RecordedEvent e;
    e.kind = RecordedEvent::Kind::Did;
    record(e, controller);
}

void RecordingDelegate::controllerRequestReload(NQBaseFetchedResultsController& controller) {
    if (inBatch_) problems_.push_back("a reload request inside a batch");
    RecordedEvent e;
    e.kind = RecordedEvent::Kind::Reload;
    record(e, controller);
    // A reload carries no row changes to verify, so the mirror simply takes over the current rows.
    if (mirror_ && controller.numberOfSections() == 1) rows_ = lists_support_detail::rowsOf(controller);
}

// Needed when a list already has rows before its first mirrored batch; otherwise opening that
// batch reports a difference.
void RecordingDelegate::syncMirror(NQBaseFetchedResultsController& list) { rows_ = lists_support_detail::rowsOf(list); }

// Delete and update paths count in the old rows, insert paths in the finished list, whatever order
// the events came in. With old rows A, B, C, deleting 0 and inserting X at 1 first leaves B, C and
// then gives B, X, C.
void RecordingDelegate::replayBatch(NQBaseFetchedResultsController& list) {
    const std::vector<NQObject>& old = rows_;
    std::set<size_t> deleted;
    std::set<size_t> updated;
    std::map<size_t, NQObject> inserted;
    auto problem = [this](const std::string& what) { problems_.push_back(what); };
    for (const RecordedEvent& e : batch_) {
        if (e.kind != RecordedEvent::Kind::Object) continue;
        switch (e.type) {
            case NQFetchedResultsChangeType::Delete:
            case NQFetchedResultsChangeType::Update: {
                // A delete or update must carry the old path alone; an event with wrong paths is
                // reported and left out of the replay.
                if (!e.indexPath || e.newIndexPath) {
                    problem("wrong paths: " + e.brief());
                    break;
                }
                const size_t i = e.indexPath->row;
                if (i >= old.size()) {
                    problem("old path out of range: " + e.brief());
                    break;
                }
                if (deleted.count(i) || updated.count(i)) problem("a second change of one old row: " + e.brief());
                if (e.type == NQFetchedResultsChangeType::Delete) {
                    // An equal object is enough for a delete, while an update must name the very
                    // object the mirror holds.
                    if (!e.object.isEqual(old[i])) problem("a delete names another row's position: " + e.brief());
                    deleted.insert(i);
                } else {
                    if (!e.object.isIdenticalTo(old[i])) problem("an update names another row's position: " + e.brief());
                    updated.insert(i);
                }
                break;
            }
            case NQFetchedResultsChangeType::Insert:
                if (!e.newIndexPath || e.indexPath) {
                    problem("wrong paths: " + e.brief());
                    break;
                }
                if (inserted.count(e.newIndexPath->row)) problem("two inserts at one new path: " + e.brief());
                // A second insert at the same path replaces the first, so the replay also ends up
                // a row short.
                inserted[e.newIndexPath->row] = e.object;
                break;
            case NQFetchedResultsChangeType::Move: problem("a move from a one-section list: " + e.brief()); break;
        }
    }
    struct Slot {
        NQObject object;
        bool fresh = false;  // inserted or updated: whatever the list holds there now
    };
    std::vector<Slot> rows;
    for (size_t i = 0; i < old.size(); ++i) {
        // Deletes are applied by skipping, so the old indexes stay valid throughout this loop.
        if (!deleted.count(i)) rows.push_back({old[i], updated.count(i) > 0});
    }
    // The map runs in ascending order, so each row lands at its final index and later inserts only
    // shift rows behind it. Inserts at 1 and 3 would go wrong if 3 went first.
    for (const auto& [at, object] : inserted) {
        // An index equal to the size is a plain append. Anything larger is reported and appended
        // anyway, so that the row count can still match.
        if (at > rows.size()) {
            problem("insert beyond the end: " + std::to_string(at));
            rows.push_back({object, false});
            continue;
        }
        rows.insert(rows.begin() + std::ptrdiff_t(at), Slot{object, false});
    }
    const std::vector<NQObject> now = lists_support_detail::rowsOf(list);
    if (rows.size() != now.size()) {
        problem("the replayed batch holds " + std::to_string(rows.size()) + " rows, the list " +
                std::to_string(now.size()));
    } else {
        for (size_t i = 0; i < now.size(); ++i) {
            // Only updated rows are exempt, as an update may put a different object in place. Kept
            // and inserted rows must be the same objects the list holds.
            if (!rows[i].fresh && !rows[i].object.isIdenticalTo(now[i])) {
                problem("row " + std::to_string(i) + " differs: replayed " + rows[i].object.debugDescription() +
                        ", list " + now[i].debugDescription());
            }
        }
    }
    // Adopts the list's rows even after a mismatch, so one bad batch does not cause reports in the
    // next.
    rows_ = now;
}

std::vector<std::string> RecordingDelegate::briefs() const {
    std::vector<std::string> out;
    out.reserve(events_.size());
    for (const auto& e : events_) out.push_back(e.brief());
    return out;
}

// Empty when no rule was broken, otherwise one problem per line.
std::string RecordingDelegate::problemText() const {
    std::ostringstream out;
    for (const auto& p : problems_) out << p << "\n";
    return out.str();
}

void ScriptedArrayList::internalRefreshWithCompletion(Completion<> completion) {
    // A scripted failure is used once and goes before the data, so nextRefresh stays ready for the
    // following call. It is cleared before completion runs, so a refresh started from there does
    // not fail again.
    if (failure) {
        auto error = *failure;
        failure.reset();
        completion(error);
        return;
    }
    // Without a scripted page the refresh succeeds with no rows. The data is set before completion
    // signals that it can be used.
    setPulledRefreshData(nextRefresh ? *nextRefresh : NQObjectArray());
    nextRefresh.reset();
    completion();
}

void ScriptedArrayList::internalLoadMoreWithCompletion(Completion<> completion) {
    if (failure) {
        auto error = *failure;
        failure.reset();
        completion(error);
        return;
    }
    // Consumed once like the refresh page, so a second load without a new script brings an empty
    // page.
    setPulledMoreData(nextMore ? *nextMore : NQObjectArray());
    nextMore.reset();
    completion();
}

NQItemComparator ScriptedArrayList::itemHasSameIdentifierComparator() const {
    // Read on each call, so a test can switch between matching by id and the base class's rule.
    if (compareById) return sameItemId;
    return NQOneSectionArrayBasedFetchedResultsController::itemHasSameIdentifierComparator();
}

}  // namespace rh::test
