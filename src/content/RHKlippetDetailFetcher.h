// RHKlippetDetailFetcher: one shared scheduler of klippet detail refreshes. It keeps a task per
// klippet id whose importance follows where the klippet sits relative to the row the user looks at
// in a full-screen klippet list (0 most urgent, 1, 2 low, 3 parked), and offers the next batch of
// due tasks (pickTasks: at most 20, low-importance batches spaced out further each time). A
// repeating 0.5 s timer in the common modes (so it also fires while a list scrolls) drives the
// fetch step, which sends nothing so far. Also a small in-memory cache of detail dictionaries.
//
// The full-screen list (RHKlippetsTableViewController, src/feed) implements RHKlippetDetailList and reports its appearing,
// disappearing, change-finished and row-configuration steps; the fetcher holds the list weakly.
// Re-ranking runs on every configured row, so the rows' ids and track presence are read once and
// kept while the list's rows are the same objects; a finished change set drops them.
// Dates are seconds on the main run loop's clock (the virtual clock in tests).
//
// Main thread only (list hooks, the timer on the main loop, the notification handlers); no lock.
// The fetcher observes the application's became-active (replaces the timer) and memory-warning
// (drops parked tasks) notifications until it is released; its timer holds it weakly.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/base/Value.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/FetchedResultsController.h"

namespace rh {

class Klippet;

// What the fetcher reads of a full-screen klippet list.
class RHKlippetDetailList {
public:
    virtual ~RHKlippetDetailList() = default;
    // The visible rows, top first (only the first one is read).
    virtual std::vector<IndexPath> indexPathsForVisibleRows() const = 0;
    // The list source's rows in row order.
    virtual const std::vector<std::shared_ptr<Klippet>>& fetchedObjects() const = 0;
};

// One refresh task (a plain value).
struct RHKlippetDetailUpdateMetadata {
    int64_t klippetID = 0;
    int importance = 0;
    double klippetLastUpdatedAt = 0;  // the distant past for a new task
    double taskLastUpdatedAt = 0;     // when the task was last added or re-ranked
    bool isUpdating = false;          // such a task is neither changed nor picked
};

class RHKlippetDetailFetcher : public std::enable_shared_from_this<RHKlippetDetailFetcher> {
public:
    static constexpr double kTimerInterval = 0.5;
    static constexpr size_t kBatchLimit = 20;
    static constexpr double kDistantPast = -1e15;

    static std::shared_ptr<RHKlippetDetailFetcher> sharedInstance();
    static void resetForTesting();
    // A new fetcher with its timer and observers (sharedInstance makes the shared one this way).
    static std::shared_ptr<RHKlippetDetailFetcher> make();
    ~RHKlippetDetailFetcher();

    void klippetTableViewControllerWillAppear(const std::shared_ptr<RHKlippetDetailList>& list);
    void klippetTableViewControllerWillDisappear(const std::shared_ptr<RHKlippetDetailList>& list);
    void klippetTableViewControllerContentDidChange(const std::shared_ptr<RHKlippetDetailList>& list);
    void klippetTableViewControllerMoveToIndexPath(const std::shared_ptr<RHKlippetDetailList>& list,
                                                   const std::optional<IndexPath>& indexPath);

    // Ids of 0 or less are ignored; a task never becomes less urgent here; an updating task is
    // left as it is.
    void addTaskWithKlippetID(int64_t klippetID, int importance);
    std::vector<RHKlippetDetailUpdateMetadata> pickTasks();
    void fetchUpdate();

    // Stores the dictionary under its "klippetId" (a whole number or its decimal text); one
    // without a usable id is ignored.
    void setKlippetDetail(const Value& detail);
    std::optional<Value> klippetDetailForID(int64_t klippetID) const;

    void appBecomeActive();
    void didReceiveMemoryWarningNotification();
    void resetTimer();

    // State, for the list screens and tests.
    const std::unordered_map<int64_t, RHKlippetDetailUpdateMetadata>& data() const { return data_; }
    RHKlippetDetailUpdateMetadata* taskForID(int64_t klippetID);
    std::shared_ptr<RHKlippetDetailList> currentKlippetsTableViewController() const {
        return currentKlippetsTableViewController_.lock();
    }
    const std::shared_ptr<Timer>& timer() const { return timer_; }
    uint64_t fetchCount() const { return fetchCount_; }
    uint64_t lowImportanceWaitedCount() const { return lowImportanceWaitedCount_; }
    uint64_t lowImportanceContinousSendCount() const { return lowImportanceContinousSendCount_; }

private:
    // What re-ranking reads of each row (its id and whether it has its track), kept for the rows of
    // the last list until those rows change or the list reports a finished change set.
    struct RowSnapshot {
        const RHKlippetDetailList* list = nullptr;
        std::vector<const Klippet*> objects;
        std::vector<std::pair<int64_t, bool>> rows;
    };

    RHKlippetDetailFetcher() = default;
    void start();
    void timerFired(Timer& timer);
    void addTask(int64_t klippetID, int importance, double now);
    const RowSnapshot& snapshotOf(const RHKlippetDetailList& list);

    std::unordered_map<int64_t, RHKlippetDetailUpdateMetadata> data_;
    RowSnapshot snapshot_;
    std::map<int64_t, Value> klippets_;
    std::shared_ptr<Timer> timer_;
    std::weak_ptr<RHKlippetDetailList> currentKlippetsTableViewController_;
    uint64_t lowImportanceWaitedCount_ = 0;
    uint64_t lowImportanceContinousSendCount_ = 0;
    uint64_t fetchCount_ = 0;
};

}  // namespace rh
