/*
 * Ranks klippet ids by how urgently their details are wanted and keeps the details received, in
 * two separate tables. List callbacks turn rows into tasks in data_, where a lower importance
 * number is more urgent; pickTasks selects a batch from them, holding back batches of low urgency.
 * setKlippetDetail and klippetDetailForID work on klippets_ alone. A repeating timer on the main
 * loop starts with the object and is restarted when the app becomes active.
 */
#include "content/RHKlippetDetailFetcher.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/RHWeakTimer.h"
#include "platform/foundation/Application.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/Klippet.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace klippet_detail_fetcher {

// The pointer is allocated once and never deleted, so the shared fetcher's destructor does not run
// during static teardown at exit; only resetForTesting drops it.
std::shared_ptr<RHKlippetDetailFetcher>& sharedFetcher() {
    static auto* f = new std::shared_ptr<RHKlippetDetailFetcher>;
    return *f;
}

double now() { return RunLoop::main().now(); }

// A whole-number id of a detail dictionary's "klippetId": an integer, an integral double, or its
// decimal text; nullopt otherwise.
std::optional<int64_t> usableKlippetId(const Value& id) {
    if (id.isInt()) return id.int64Value();
    if (id.isDouble()) {
        double d = id.doubleValue();
        // The bound keeps the cast inside the int64_t range, outside which it is undefined. 42.0
        // gives 42; 42.5 is refused.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9e18) return int64_t(d);
        return std::nullopt;
    }
    if (id.isString()) {
        const std::string text = id.stringValue();
        int64_t value = 0;
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        // The whole text must be consumed: "12a" is refused because parsing stops at the letter,
        // and " 12" or "+12" because std::from_chars skips neither blanks nor a plus sign.
        if (ec == std::errc() && end == text.data() + text.size() && !text.empty()) return value;
    }
    return std::nullopt;
}

}  // namespace klippet_detail_fetcher

namespace kdf = klippet_detail_fetcher;

std::shared_ptr<RHKlippetDetailFetcher> RHKlippetDetailFetcher::sharedInstance() {
    auto& shared = kdf::sharedFetcher();
    if (!shared) shared = make();
    return shared;
}

void RHKlippetDetailFetcher::resetForTesting() { kdf::sharedFetcher().reset(); }
RH_TESTING_RESET(Features, [] { RHKlippetDetailFetcher::resetForTesting(); });

// start() cannot move into the constructor: weak_from_this() is empty until a shared_ptr owns the
// object.
std::shared_ptr<RHKlippetDetailFetcher> RHKlippetDetailFetcher::make() {
    std::shared_ptr<RHKlippetDetailFetcher> fetcher(new RHKlippetDetailFetcher());
    fetcher->start();
    return fetcher;
}

// The observers hold the fetcher weakly, so registering them does not keep it alive; the
// destructor removes them by the same `this` key.
void RHKlippetDetailFetcher::start() {
    resetTimer();
    std::weak_ptr<RHKlippetDetailFetcher> weak = weak_from_this();
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(this, std::string(kApplicationDidBecomeActiveNotification), [weak](const Notification&) {
        if (auto me = weak.lock()) me->appBecomeActive();
    });
    center.addObserver(this, std::string(kApplicationDidReceiveMemoryWarningNotification),
                       [weak](const Notification&) {
                           if (auto me = weak.lock()) me->didReceiveMemoryWarningNotification();
                       });
}

RHKlippetDetailFetcher::~RHKlippetDetailFetcher() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (timer_) timer_->invalidate();
}

// The old timer is invalidated first, otherwise both would go on ticking. The wait for the next
// tick starts over at a full interval.
void RHKlippetDetailFetcher::resetTimer() {
    if (timer_) timer_->invalidate();
    timer_ = TimerWeakTarget::scheduledTimerOnLoop(RunLoop::main(), kTimerInterval, weak_from_this(),
                                                   &RHKlippetDetailFetcher::timerFired, true, TimerModes::Common);
}

void RHKlippetDetailFetcher::timerFired(Timer&) { fetchUpdate(); }

void RHKlippetDetailFetcher::fetchUpdate() { ++fetchCount_; }

void RHKlippetDetailFetcher::appBecomeActive() { resetTimer(); }

// Drops only idle tasks of importance 3; tasks being updated and the stored details stay.
void RHKlippetDetailFetcher::didReceiveMemoryWarningNotification() {
    std::erase_if(data_, [](const auto& entry) { return !entry.second.isUpdating && entry.second.importance == 3; });
}

void RHKlippetDetailFetcher::klippetTableViewControllerWillAppear(
    const std::shared_ptr<RHKlippetDetailList>& list) {
    currentKlippetsTableViewController_ = list;
}

// Queues the topmost visible row's klippet at importance 0, the most urgent. The row index is
// checked against the fetched objects because the two are read separately.
void RHKlippetDetailFetcher::klippetTableViewControllerWillDisappear(
    const std::shared_ptr<RHKlippetDetailList>& list) {
    if (!list) return;
    auto visible = list->indexPathsForVisibleRows();
    if (visible.empty()) return;
    const auto& rows = list->fetchedObjects();
    if (visible.front().row >= rows.size() || !rows[visible.front().row]) return;
    addTaskWithKlippetID(rows[visible.front().row]->klippetIDValue(), 0);
}

void RHKlippetDetailFetcher::klippetTableViewControllerContentDidChange(
    const std::shared_ptr<RHKlippetDetailList>& list) {
    // Rows may have gained their track: read them afresh at the next re-ranking.
    if (list && snapshot_.list == list.get()) snapshot_ = RowSnapshot();
}

// Caches each row's id and whether it has a song, so that repeated moves over an unchanged list
// need not read them again. Only the list's address and its objects' addresses are compared; a
// song added to the same object goes unnoticed until klippetTableViewControllerContentDidChange
// clears the snapshot. The reference returned shows the new content after a rebuild.
const RHKlippetDetailFetcher::RowSnapshot& RHKlippetDetailFetcher::snapshotOf(
    const RHKlippetDetailList& list) {
    const auto& objects = list.fetchedObjects();
    bool same = snapshot_.list == &list && snapshot_.objects.size() == objects.size();
    for (size_t i = 0; same && i < objects.size(); ++i) same = snapshot_.objects[i] == objects[i].get();
    if (same) return snapshot_;
    snapshot_.list = &list;
    snapshot_.objects.clear();
    snapshot_.rows.clear();
    for (const auto& klippet : objects) {
        snapshot_.objects.push_back(klippet.get());
        // An empty row gets id 0, which addTask ignores, so the row positions still match the
        // list.
        snapshot_.rows.emplace_back(klippet ? klippet->klippetIDValue() : 0, klippet && klippet->song());
    }
    return snapshot_;
}

void RHKlippetDetailFetcher::klippetTableViewControllerMoveToIndexPath(
    const std::shared_ptr<RHKlippetDetailList>& list, const std::optional<IndexPath>& indexPath) {
    if (!list || !indexPath) return;
    const auto& rows = snapshotOf(*list).rows;
    const double t = kdf::now();
    for (size_t row = 0; row < rows.size(); ++row) {
        // Subtracts the smaller from the larger, since size_t would wrap below zero. With row 10
        // as the target, row 3 is 7 away and gets 0, or 1 if it has a song; row 2 is 8 away and
        // gets 2.
        const size_t d = row > indexPath->row ? row - indexPath->row : indexPath->row - row;
        const int importance = d > 7 ? 2 : (rows[row].second ? 1 : 0);
        addTask(rows[row].first, importance, t);
    }
}

RHKlippetDetailUpdateMetadata* RHKlippetDetailFetcher::taskForID(int64_t klippetID) {
    auto it = data_.find(klippetID);
    return it == data_.end() ? nullptr : &it->second;
}

void RHKlippetDetailFetcher::addTaskWithKlippetID(int64_t klippetID, int importance) {
    addTask(klippetID, importance, kdf::now());
}

// A new task's klippet counts as last updated in the distant past, so the age limits in pickTasks
// do not delay its first pick. For a known task the importance number can only fall here: asking
// with 2 leaves a 0 at 0. A task being updated is left untouched.
void RHKlippetDetailFetcher::addTask(int64_t klippetID, int importance, double t) {
    if (klippetID <= 0) return;
    auto [it, added] = data_.try_emplace(klippetID);
    RHKlippetDetailUpdateMetadata& task = it->second;
    if (added) {
        task.klippetID = klippetID;
        task.importance = importance;
        task.klippetLastUpdatedAt = kDistantPast;
        task.taskLastUpdatedAt = t;
    }
    if (task.isUpdating) return;
    task.taskLastUpdatedAt = t;
    task.importance = std::min(task.importance, importance);
}

// Returns copies and does not mark the tasks as updating, so the same ones can be picked again by
// the next call.
std::vector<RHKlippetDetailUpdateMetadata> RHKlippetDetailFetcher::pickTasks() {
    const double t = kdf::now();
    std::vector<RHKlippetDetailUpdateMetadata> buckets[4];
    for (const auto& [id, task] : data_) {
        if (task.isUpdating) continue;
        const double age = t - task.klippetLastUpdatedAt;
        // Importance 3 is never due. At an age of 400 s a task of importance 1 is due, while one
        // of importance 2 waits until 600 s. The test also keeps the bucket index within 0 to 2.
        const bool due = task.importance == 0 || (task.importance == 1 && age >= 300) ||
                         (task.importance == 2 && age >= 600);
        if (due) buckets[task.importance].push_back(task);
    }
    std::vector<RHKlippetDetailUpdateMetadata> batch;
    for (auto& bucket : buckets) {
        // The most recently requested come first; rows queued by one move share a time, so the id
        // settles their order.
        std::sort(bucket.begin(), bucket.end(),
                         [](const auto& a, const auto& b) {
                             if (a.taskLastUpdatedAt != b.taskLastUpdatedAt) return a.taskLastUpdatedAt > b.taskLastUpdatedAt;
                             return a.klippetID < b.klippetID;
                         });
        for (auto& task : bucket) {
            if (batch.size() >= kBatchLimit) break;
            batch.push_back(task);
        }
    }
    // Buckets are filled in order of importance, so a first task of 2 means the whole batch is 2.
    // Such batches are spaced out ever more: with 0 or 1 sent so far the threshold is -10 or 0 and
    // the call sends at once; after 2 it is 10, so the 11th call sends; after 3 the 21st.
    if (!batch.empty() && batch.front().importance == 2) {
        ++lowImportanceWaitedCount_;
        const int64_t threshold = (int64_t(lowImportanceContinousSendCount_) - 1) * 10;
        if (int64_t(lowImportanceWaitedCount_) > threshold) {
            lowImportanceWaitedCount_ = 0;
            ++lowImportanceContinousSendCount_;
            return batch;
        }
        return {};
    }
    // A more urgent batch, or an empty one, ends the run of low-importance batches and the spacing
    // starts over.
    lowImportanceWaitedCount_ = 0;
    lowImportanceContinousSendCount_ = 0;
    return batch;
}

// Replaces the stored dictionary for that id as a whole. The matching task in data_ keeps its
// times and its updating flag.
void RHKlippetDetailFetcher::setKlippetDetail(const Value& detail) {
    if (!detail.isDictionary()) return;
    auto id = kdf::usableKlippetId(detail["klippetId"]);
    if (!id) return;
    klippets_[*id] = detail;
}

std::optional<Value> RHKlippetDetailFetcher::klippetDetailForID(int64_t klippetID) const {
    auto it = klippets_.find(klippetID);
    if (it == klippets_.end()) return std::nullopt;
    return it->second;
}

}  // namespace rh
