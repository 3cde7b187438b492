// Fixtures of the list screens' tests:
//   - ScriptedEventList: a list whose rows the test sets and whose change events the test emits as
//     given (it can hold refresh and load-more completions until the test answers them);
//   - RowTable, RowGrid: the two newer screens with one registered cell kind ("Row") whose label
//     shows the row's "id", with pull-to-refresh and infinite scrolling switches;
//   - visibleRowsMismatch: what differs between a list view's counts and visible cells and the
//     list's rows ("" when they match).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lists/ListsTestSupport.h"
#include "lists/screens/NQFetchedResultsCollectionViewController.h"
#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "platform/ui/UITestSupport.h"

namespace rh::test {

// The row's "id" as text ("" for a row without one).
std::string rowId(const NQObject& row);
// Rows "<prefix>0" .. "<prefix>n-1".
NQObjectArray rowsNamed(const std::string& prefix, size_t n);

class ScriptedEventList : public NQBaseFetchedResultsController {
public:
    std::vector<NQObjectArray> sections{NQObjectArray{}};
    bool more = false;
    int refreshCalls = 0, loadMoreCalls = 0;
    // Completions are kept in held* until the test completes them (else they complete at once).
    bool holdCalls = false;
    std::vector<Completion<>> heldRefreshes, heldLoadMores;

    size_t numberOfSections() const override { return sections.size(); }
    size_t numberOfObjectsInSection(size_t section) const override {
        return section < sections.size() ? sections[section].size() : 0;
    }
    NQObject objectAtIndexPath(IndexPath path) const override;
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;
    bool hasMore() const override { return more; }

    // One batch: will-change, the new rows, `events` through the proxy, did-change.
    void emitBatch(std::vector<NQObjectArray> after,
                   const std::function<void(NQFetchedResultsControllerDelegateProxy&)>& events);
    // The new rows, then one reload request.
    void emitReload(std::vector<NQObjectArray> after);
};

class RowTable : public NQFetchedResultsTableViewController {
public:
    bool pull = true, infinite = false;
    std::optional<std::string> identifier = std::string("Row");
    void viewDidLoad() override;
    bool initWithPullToRefresh() override { return pull; }
    bool initWithInfinateScroll() override { return infinite; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return identifier; }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath path) override;
};

// A grid cell with one label.
class LabelGridCell : public NQCollectionViewCell {
public:
    LabelGridCell();
    void configureWithIndexPath(IndexPath indexPath, const NQObject& object) override;
    void setLabel(IndexPath indexPath, const NQObject& object, const std::string& text);

private:
    std::shared_ptr<Label> label_;
};

class RowGrid : public NQFetchedResultsCollectionViewController {
public:
    bool pull = true, infinite = false;
    std::optional<std::string> identifier = std::string("Row");
    void viewDidLoad() override;
    bool initWithPullToRefresh() override { return pull; }
    bool initWithInfinateScroll() override { return infinite; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return identifier; }
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath path) override;
};

// Records which selection operation ran; answers the index-path form only when `answersIndexPath`.
class RecordingSelection : public NQFetchedResultsContainerDelegate {
public:
    bool answersIndexPath = true;
    std::vector<std::string> calls;
    bool didSelectItemInContainerIndexPath(View& container, IndexPath indexPath) override;
    bool didSelectItemInContainerIndexPathObject(View& container, IndexPath indexPath, const NQObject& object) override;
};

// Differences between what `view` shows (its counts, and its visible cells' labels) and the rows of
// `list` through `rowAt` ("" when they agree).
// `label` gives a row's text (rowId by default).
using RowLabel = std::function<std::string(const NQObject&)>;
std::string visibleRowsMismatch(const ListView& view, const UITestDriver& driver, size_t sections,
                                const std::function<size_t(size_t)>& rowsIn,
                                const std::function<NQObject(IndexPath)>& rowAt, const RowLabel& label = rowId);
std::string visibleRowsMismatch(const ListView& view, const UITestDriver& driver, NQBaseFetchedResultsController& list);

}  // namespace rh::test

#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "lists/screens/RHFetchResultsTableViewController.h"

namespace rh::test {

// An older list whose sections the test sets (section 0 is fetchedObjects; every section counts in
// numberOfFetchedObjects, as a multi-section list counts them) and whose events the test emits.
class ScriptedOlderList : public RHFetchResultsController {
public:
    std::vector<NQObjectArray> sections{NQObjectArray{}};
    bool more = true;
    int refreshCalls = 0, loadMoreCalls = 0;
    bool holdCalls = false;
    std::optional<Error> failNext;
    std::vector<Completion<>> heldRefreshes, heldLoadMores;

    std::optional<FetchRequest> coredataFetchRequest() override { return std::nullopt; }
    FetchedResultsController* fetchedResultsController() override { return nullptr; }
    int32_t fetchedObjectsSection() override { return int32_t(sections.size()); }
    NQObjectArray fetchedObjects() override { return sections.empty() ? NQObjectArray{} : sections[0]; }
    NQObjectArray fetchedObjectsInSection(int32_t section) override;
    size_t numberOfFetchedObjects() override;
    NQObject objectAtIndexPath(IndexPath path) override;
    bool hasMore() override { return more; }
    void setHasMore(bool hasMore) override { more = hasMore; }
    void refreshWithCompletion(Completion<> completion) override;
    void loadMoreWithCompletion(Completion<> completion) override;

    // One batch to the delegate (if any): will-change, the new rows, `events`, did-change.
    void emitBatch(std::vector<NQObjectArray> after,
                   const std::function<void(RHFetchResultsControllerDelegate&, RHFetchResultsController&)>& events);

private:
    void answer(Completion<> completion);
};

class OlderRowTable : public RHFetchResultsTableViewController {
public:
    RowLabel label = rowId;
    std::optional<std::string> identifier = std::string("Row");
    // "<path> <id> v<version>" per updateCell call.
    std::vector<std::string> updates;
    void viewDidLoad() override;
    std::optional<std::string> cellIdentifier() override { return identifier; }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath path,
                                                 const NQObject& object) override;
    void updateCell(std::shared_ptr<TableViewCell> cell, IndexPath path, const NQObject& object) override;
};

class OlderRowGrid : public RHFetchResultsCollectionViewController {
public:
    RowLabel label = rowId;
    void viewDidLoad() override;
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath path,
                                                      const NQObject& object) override;
};

class RecordingOlderSelection : public RHFetchResultsContainerDelegate {
public:
    std::vector<std::string> calls;
    void didSelectCollection(View& container, IndexPath indexPath, const NQObject& object) override;
};

std::string visibleRowsMismatch(const ListView& view, const UITestDriver& driver, RHFetchResultsController& list,
                                const RowLabel& label = rowId);

}  // namespace rh::test
