// Fixtures of the lists' tests:
//   - RecordingDelegate: records every event a list sends and, for one-section lists, replays each
//     batch on a plain vector by the table's rules (deletes and updates at old paths, inserts at
//     new ones, deletes applied first) and compares the result with the list at each did-change;
//     a reload request resets the mirror to the list's rows. Problems are collected, not thrown.
//   - ScriptedArrayList: an array list whose hooks deliver scripted rows at once (or fail).
//   - row helpers: Values with an "id" (same item) and a "v" (version), and the id comparator.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/NQBaseFetchedResultsController.h"
#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"

namespace rh::test {

// A row: the item `id` in version `v`.
inline NQObject itemRow(const std::string& id, int v = 0) { return NQObject(Value{{"id", id}, {"v", v}}); }

// Same item when both rows have the same "id".
inline bool sameItemId(const NQObject& a, const NQObject& b) {
    return !a.value()["id"].isNull() && a.value()["id"] == b.value()["id"];
}

struct RecordedEvent {
    enum class Kind { Will, Did, Reload, Object, Section };
    Kind kind = Kind::Will;
    NQBaseFetchedResultsController* list = nullptr;
    NQObject object;
    std::optional<IndexPath> indexPath;
    std::optional<IndexPath> newIndexPath;
    NQFetchedResultsChangeType type = NQFetchedResultsChangeType::Update;
    size_t sectionIndex = 0;
    bool sectionObjectPresent = false;
    // The list's rows in section 0 when the event arrived.
    size_t countAtEvent = 0;

    // A compact form for comparisons: "will", "did", "reload", "delete(0,1)", "insert(3,0)",
    // "update(1,0)", "move(0,0->1,0)", "section(1,update)".
    std::string brief() const;
};

class RecordingDelegate final : public NQFetchResultsControllerDelegate {
public:
    // With `mirror` the delegate replays one-section batches and checks them.
    explicit RecordingDelegate(bool mirror = true) : mirror_(mirror) {}

    void controllerDidChangeObject(NQBaseFetchedResultsController& controller, const NQObject& object,
                                   std::optional<IndexPath> indexPath, NQFetchedResultsChangeType type,
                                   std::optional<IndexPath> newIndexPath) override;
    void controllerDidChangeSection(NQBaseFetchedResultsController& controller,
                                    const NQFetchedResultsControllerSection* section, size_t sectionIndex,
                                    NQFetchedResultsChangeType type) override;
    void controllerWillChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerDidChangeContent(NQBaseFetchedResultsController& controller) override;
    void controllerRequestReload(NQBaseFetchedResultsController& controller) override;

    const std::vector<RecordedEvent>& events() const { return events_; }
    std::vector<std::string> briefs() const;
    void clear() { events_.clear(); }
    // Problems the replay found ("" joined by newlines when none).
    const std::vector<std::string>& problems() const { return problems_; }
    std::string problemText() const;
    // Starts the mirror from the list's rows (for a list that had rows before the delegate came).
    void syncMirror(NQBaseFetchedResultsController& list);
    const std::vector<NQObject>& mirror() const { return rows_; }

private:
    void record(RecordedEvent event, NQBaseFetchedResultsController& list);
    void replayBatch(NQBaseFetchedResultsController& list);

    bool mirror_;
    bool inBatch_ = false;
    std::vector<RecordedEvent> events_;
    std::vector<RecordedEvent> batch_;
    std::vector<NQObject> rows_;
    std::vector<std::string> problems_;
};

// An array list whose hooks deliver the next scripted rows at once (an empty page when nothing is
// scripted) or fail with `failure`.
class ScriptedArrayList : public NQOneSectionArrayBasedFetchedResultsController {
public:
    std::optional<NQObjectArray> nextRefresh;
    std::optional<NQObjectArray> nextMore;
    std::optional<Error> failure;  // the next hook call fails (once)
    bool merge = true;
    bool compareById = false;

    using NQOneSectionArrayBasedFetchedResultsController::applyDiffsWithOriginalDataRefreshedData;

protected:
    void internalRefreshWithCompletion(Completion<> completion) override;
    void internalLoadMoreWithCompletion(Completion<> completion) override;
    bool removeDuplicateWhenMergeFetchedData() const override { return merge; }
    NQItemComparator itemHasSameIdentifierComparator() const override;
};

// Outcome of one list call.
struct CallOutcome {
    int calls = 0;
    std::optional<Error> error;
    bool done() const { return calls > 0; }
    Completion<> completion() {
        return Completion<>([this](Result<void> r) {
            ++calls;
            error = r.ok() ? std::nullopt : std::optional<Error>(r.error());
        });
    }
};

}  // namespace rh::test
