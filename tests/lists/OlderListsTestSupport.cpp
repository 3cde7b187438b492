/*
 * Turns the events of an older list into a second copy of its rows and feeds that list scripted
 * pages. An event is logged as it arrives; object events between a will and its matching did also
 * join a batch, and the did that closes the outermost batch has replay apply it to the per-section
 * mirror and compare the result with the list. Mismatches pile up as text until TearDown fails the
 * test on them. Answers take the opposite path: script and scriptAnswer queue them per path, and
 * the handler that servePath registered pops one per request, so a test queues its answer before
 * it starts the call.
 */
#include "OlderListsTestSupport.h"

#include <algorithm>
#include <sstream>

#include "api/RHRequest.h"
#include "store/RHCoreDataManager.h"
#include "store/RHObjectMapping.h"
#include "ListsServerSupport.h"

namespace rh::test {

namespace olderlistssupport {

// The row comes first and the section second, so row 3 of section 0 reads "3,0"; an absent path
// reads "-".
std::string pathText(const std::optional<IndexPath>& p) {
    if (!p) return "-";
    return std::to_string(p->row) + "," + std::to_string(p->section);
}

}  // namespace olderlistssupport

std::string OlderEvent::brief() const {
    using olderlistssupport::pathText;
    switch (kind) {
        case Kind::Will: return "will";
        case Kind::Did: return "did";
        case Kind::Object: break;
    }
    // Will and did events have returned by now, which matters because their type still holds the
    // default Update and would otherwise print as an update.
    switch (type) {
        case NQFetchedResultsChangeType::Insert: return "insert(" + pathText(newIndexPath) + ")";
        case NQFetchedResultsChangeType::Delete: return "delete(" + pathText(indexPath) + ")";
        case NQFetchedResultsChangeType::Update: return "update(" + pathText(indexPath) + ")";
        case NQFetchedResultsChangeType::Move:
            return "move(" + pathText(indexPath) + "->" + pathText(newIndexPath) + ")";
    }
    return "?";
}

void OlderRecordingDelegate::controllerDidChangeObject(RHFetchResultsController& controller, const NQObject& object,
                                                       std::optional<IndexPath> indexPath,
                                                       NQFetchedResultsChangeType type,
                                                       std::optional<IndexPath> newIndexPath) {
    OlderEvent e{OlderEvent::Kind::Object, &controller, object, indexPath, newIndexPath, type};
    events_.push_back(e);
    // The event stays in the log but does not reach the batch, so the mirror does not follow it.
    if (depth_ == 0) {
        problems_.push_back("object event outside a batch: " + e.brief());
        return;
    }
    batch_.push_back(e);
}

void OlderRecordingDelegate::controllerWillChangeContent(RHFetchResultsController& controller) {
    OlderEvent e;
    e.kind = OlderEvent::Kind::Will;
    e.sender = &controller;
    events_.push_back(e);
    // Batches may nest, and just the outermost will clears the batch. For will, will, insert, did,
    // did the depth runs 1, 2, 2, 1, 0, and the insert is replayed once, at the last did.
    if (depth_++ == 0) batch_.clear();
}

void OlderRecordingDelegate::controllerDidChangeContent(RHFetchResultsController& controller) {
    OlderEvent e;
    e.kind = OlderEvent::Kind::Did;
    e.sender = &controller;
    events_.push_back(e);
    // Returning here keeps the depth at 0 instead of -1, so the next will still opens a fresh
    // batch.
    if (depth_ == 0) {
        problems_.push_back("did-change without will-change");
        return;
    }
    if (--depth_ == 0) replay(controller);
}

void OlderRecordingDelegate::replay(RHFetchResultsController& list) {
    std::vector<OlderEvent> removals, insertions;
    for (const OlderEvent& e : batch_) {
        // A move is split into a removal at its old path and an insertion at its new one. Updates
        // shift no rows, so they are in neither group, and a section that had nothing but updates
        // is not compared.
        if (e.indexPath && (e.type == NQFetchedResultsChangeType::Delete || e.type == NQFetchedResultsChangeType::Move)) {
            removals.push_back(e);
        }
        if (e.newIndexPath && (e.type == NQFetchedResultsChangeType::Insert || e.type == NQFetchedResultsChangeType::Move)) {
            insertions.push_back(e);
        }
    }
    // Old paths refer to the rows before the batch, so the highest goes first: deleting rows 0 and
    // 2 of A B C D erases C, then A, and leaves B D. Erasing A first would make row 2 point at D.
    std::sort(removals.begin(), removals.end(), [](const OlderEvent& a, const OlderEvent& b) { return *b.indexPath < *a.indexPath; });
    // New paths are positions in the finished list, so the lowest goes first and each row finds
    // the ones before it already in place.
    std::sort(insertions.begin(), insertions.end(),
              [](const OlderEvent& a, const OlderEvent& b) { return *a.newIndexPath < *b.newIndexPath; });
    std::vector<size_t> touched;
    for (const OlderEvent& e : removals) {
        auto& rows = rows_[e.indexPath->section];
        touched.push_back(e.indexPath->section);
        if (e.indexPath->row >= rows.size()) {
            problems_.push_back("delete beyond the rows: " + e.brief());
            continue;
        }
        rows.erase(rows.begin() + std::ptrdiff_t(e.indexPath->row));
    }
    for (const OlderEvent& e : insertions) {
        auto& rows = rows_[e.newIndexPath->section];
        touched.push_back(e.newIndexPath->section);
        // Unlike a delete, an insert may name the row just past the end, which appends.
        if (e.newIndexPath->row > rows.size()) {
            problems_.push_back("insert beyond the rows: " + e.brief());
            continue;
        }
        rows.insert(rows.begin() + std::ptrdiff_t(e.newIndexPath->row), e.object);
    }
    // A section is listed once per change, so it may be compared several times. The reset below
    // makes the repeats match, and one divergence is reported once.
    for (size_t section : touched) {
        const NQObjectArray actual = list.fetchedObjectsInSection(int32_t(section));
        const auto& mirrored = rows_[section];
        bool same = actual.size() == mirrored.size();
        // Unequal sizes have already cleared the flag, so the loop does not index past the shorter
        // vector.
        for (size_t i = 0; same && i < actual.size(); ++i) same = actual[i] == mirrored[i];
        if (!same) {
            std::ostringstream out;
            out << "section " << section << " diverged: list has " << actual.size() << " rows, replay "
                << mirrored.size();
            problems_.push_back(out.str());
            // Taking over the list's rows lets the next batch be judged by itself rather than
            // inherit this mismatch.
            rows_[section] = actual;
        }
    }
    batch_.clear();
}

std::vector<std::string> OlderRecordingDelegate::briefs() const {
    std::vector<std::string> out;
    for (const auto& e : events_) out.push_back(e.brief());
    return out;
}

std::vector<RHFetchResultsController*> OlderRecordingDelegate::senders() const {
    std::vector<RHFetchResultsController*> out;
    for (const auto& e : events_) out.push_back(e.sender);
    return out;
}

std::string OlderRecordingDelegate::problemText() const {
    std::string text;
    for (const auto& p : problems_) text += p + "\n";
    return text;
}

void OlderRecordingDelegate::syncMirror(RHFetchResultsController& list, size_t section) {
    // Needed when the list already holds rows the delegate saw no insert for; without it their
    // first delete would be reported as beyond the rows.
    rows_[section] = list.fetchedObjectsInSection(int32_t(section));
}

int64_t olderUserId(const NQObject& row) {
    // A mapped row without a managed object behind it also ends up as -1.
    if (row.kind() == NQObject::Kind::Mapped && row.mapped().managed) {
        return row.mapped().managed->valueForKey("userID").int64Value();
    }
    return -1;
}

std::vector<int64_t> olderUserIds(const NQObjectArray& rows) {
    std::vector<int64_t> ids;
    for (const NQObject& row : rows) ids.push_back(olderUserId(row));
    return ids;
}

ServiceDouble::Handler PageScript::handler(const std::string& path) {
    return [this, path](const RecordedRequest&) {
        std::lock_guard lock(mu_);
        // The queue is looked up per request, so answers pushed after the handler was registered
        // are found too.
        auto& queue = answers_[path];
        if (queue.empty()) return usersPage({});
        ServiceDouble::Answer next = queue.front();
        queue.pop_front();
        return next;
    };
}

void PageScript::push(const std::string& path, ServiceDouble::Answer answer) {
    std::lock_guard lock(mu_);
    answers_[path].push_back(std::move(answer));
}

void fillUsersRequest(RHRequest& request, const std::string& path, uint32_t page) {
    // The page travels as a query in the path: page 2 of the default path becomes
    // rest/v2/older/users?page=2.
    request.setPath(path + "?page=" + std::to_string(page));
    request.setResponseDescriptor(ResponseDescriptor::make(RHRequest::mapping().serverUserMapping(), RequestMethod::Any,
                                                           std::nullopt, std::string("result.content")));
}

std::shared_ptr<ManagedObjectContext> StoredUsersList::coredataContext() { return AppContext::remoteContext(); }

std::optional<FetchRequest> StoredUsersList::coredataFetchRequest() {
    return FetchRequest("User", Predicate::greater("userID", Value(0)), {SortDescriptor{"userID", true}});
}

bool AnsweredUsersList::itemAlreadExsited(const NQObject& object) {
    // Identity is the user id alone. Rows without one all give -1 and therefore count as the same
    // row.
    const int64_t id = olderUserId(object);
    return std::any_of(originalData().begin(), originalData().end(),
                       [id](const NQObject& row) { return olderUserId(row) == id; });
}

std::shared_ptr<RHOnceFetchResultsController> AnsweredUsersList::makeEmptyCopy() const {
    auto made = std::make_shared<AnsweredUsersList>();
    // The path must be carried over, or the copy would ask the default path instead; the rows are
    // left behind.
    made->path = path;
    return made;
}

void OlderListServerTest::SetUp() {
    ApiServerTest::SetUp();
    // Registers on double_, so it has to follow the base set-up.
    servePath(kOlderUsersPath);
    delegate_ = std::make_shared<OlderRecordingDelegate>();
}

void OlderListServerTest::TearDown() {
    // Any test of this fixture fails here if a batch did not replay cleanly, even when its own
    // checks passed.
    EXPECT_EQ(delegate_->problemText(), "");
    ApiServerTest::TearDown();
}

void OlderListServerTest::servePath(const std::string& path) { double_->endpoint("GET", path, pages_.handler(path)); }

CallOutcome OlderListServerTest::refresh(RHFetchResultsController& list) {
    CallOutcome outcome;
    list.refreshWithCompletion(outcome.completion());
    // EXPECT rather than ASSERT, because an ASSERT cannot be used in a function that returns a
    // value. The drain after it gives late callbacks a chance to run before the outcome is handed
    // back.
    EXPECT_TRUE(waitFor([&] { return outcome.done(); })) << "the refresh never completed";
    drain(0.05);
    return outcome;
}

CallOutcome OlderListServerTest::loadMore(RHFetchResultsController& list) {
    CallOutcome outcome;
    list.loadMoreWithCompletion(outcome.completion());
    EXPECT_TRUE(waitFor([&] { return outcome.done(); })) << "the load-more never completed";
    drain(0.05);
    return outcome;
}

void OlderListServerTest::script(const std::vector<int64_t>& ids, const std::string& path) {
    pages_.push(path, usersPage(ids));
}

void OlderListServerTest::scriptAnswer(ServiceDouble::Answer answer, const std::string& path) {
    pages_.push(path, std::move(answer));
}

}  // namespace rh::test
