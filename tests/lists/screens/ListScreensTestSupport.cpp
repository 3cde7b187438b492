/*
 * Supplies the scripted lists, small screens and recorders that the list screen tests run on, and
 * a text comparison of a view with its list. A test fills `sections`, binds the list to a screen,
 * then calls an emit method that swaps in new rows and reports the change; the screen reads rows
 * back while configuring cells. Refresh and load-more calls are counted, then either answered at
 * once or parked for the test to answer. The comparison builds its expected text from the list and
 * a label function, so a screen's cells must write the same text for a match.
 */
#include "ListScreensTestSupport.h"

#include <sstream>

namespace rh::test {

std::string rowId(const NQObject& row) {
    const Value& id = row.value()["id"];
    // A missing id becomes an empty string, which the comparison below prints as a bare path.
    return id.isNull() ? std::string() : id.stringValue();
}

NQObjectArray rowsNamed(const std::string& prefix, size_t n) {
    NQObjectArray rows;
    // The prefix "a" with n = 3 gives a0, a1, a2; n = 0 gives an empty array.
    for (size_t i = 0; i < n; ++i) rows.push_back(itemRow(prefix + std::to_string(i)));
    return rows;
}

NQObject ScriptedEventList::objectAtIndexPath(IndexPath path) const {
    // The section is tested first because the row test already indexes `sections` with it. A path
    // outside the rows yields a default object instead of an out-of-range read.
    if (path.section >= sections.size() || path.row >= sections[path.section].size()) return NQObject();
    return sections[path.section][path.row];
}

void ScriptedEventList::refreshWithCompletion(Completion<> completion) {
    ++refreshCalls;
    // While calls are held, an empty completion is stored as well, so the number of held entries
    // follows the number of calls.
    if (holdCalls) {
        heldRefreshes.push_back(std::move(completion));
    } else if (completion) {
        completion();
    }
}

void ScriptedEventList::loadMoreWithCompletion(Completion<> completion) {
    ++loadMoreCalls;
    if (holdCalls) {
        heldLoadMores.push_back(std::move(completion));
    } else if (completion) {
        completion();
    }
}

void ScriptedEventList::emitBatch(std::vector<NQObjectArray> after,
                                  const std::function<void(NQFetchedResultsControllerDelegateProxy&)>& events) {
    auto& proxy = realDeleagte();
    proxy.willChangeContent();
    // The rows change after will-change and before the events, so whoever reads the list at the
    // start of the batch still sees the old counts. The events come from the test as given and
    // must add up to the difference between old and new rows.
    sections = std::move(after);
    if (events) events(proxy);
    proxy.didChangeContent();
}

void ScriptedEventList::emitReload(std::vector<NQObjectArray> after) {
    // The rows go in before the request, so a reload that reads the list immediately finds the new
    // ones.
    sections = std::move(after);
    realDeleagte().requestReload();
}

void RowTable::viewDidLoad() {
    // Registration precedes the base class's loading steps, so the identifier is already known if
    // they lead to a request for a cell.
    tableView()->registerClass<NQTableViewCell>("Row");
    NQFetchedResultsTableViewController::viewDidLoad();
}

std::shared_ptr<TableViewCell> RowTable::configureCell(std::shared_ptr<TableViewCell> cell, IndexPath path) {
    NQObject row = fetchedResultsController()->objectAtIndexPath(path);
    if (auto nq = std::dynamic_pointer_cast<NQTableViewCell>(cell)) nq->configureWithIndexPath(path, row);
    // The id is written last and on every kind of cell, so it replaces whatever text the cell's
    // own configuration put there.
    cell->textLabel().setText(rowId(row));
    return cell;
}

LabelGridCell::LabelGridCell() {
    label_ = std::make_shared<Label>();
    contentView().addSubview(label_);
}

void LabelGridCell::configureWithIndexPath(IndexPath indexPath, const NQObject& object) {
    setLabel(indexPath, object, rowId(object));
}

void LabelGridCell::setLabel(IndexPath indexPath, const NQObject& object, const std::string& text) {
    // The base version is named explicitly. A plain call would dispatch to this class's override,
    // which calls setLabel again, and the two would recurse without end.
    NQCollectionViewCell::configureWithIndexPath(indexPath, object);
    label_->setText(text);
}

void RowGrid::viewDidLoad() {
    collectionView()->registerClass<LabelGridCell>("Row");
    NQFetchedResultsCollectionViewController::viewDidLoad();
}

std::shared_ptr<CollectionViewCell> RowGrid::configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath path) {
    // The call is virtual, so a LabelGridCell shows the row's id through its override. A cell of
    // another class is returned unconfigured.
    if (auto nq = std::dynamic_pointer_cast<NQCollectionViewCell>(cell))
        nq->configureWithIndexPath(path, fetchedResultsController()->objectAtIndexPath(path));
    return cell;
}

bool RecordingSelection::didSelectItemInContainerIndexPath(View&, IndexPath indexPath) {
    // Answering false without recording passes the selection on to the object form, so `calls`
    // shows which form took it.
    if (!answersIndexPath) return false;
    calls.push_back("indexPath " + std::to_string(indexPath.section) + "." + std::to_string(indexPath.row));
    return true;
}

bool RecordingSelection::didSelectItemInContainerIndexPathObject(View&, IndexPath indexPath, const NQObject& object) {
    // Selecting the second row of rows named "a" records "object 0.1 a1".
    calls.push_back("object " + std::to_string(indexPath.section) + "." + std::to_string(indexPath.row) + " " +
                    rowId(object));
    return true;
}

// Differences are collected rather than stopping at the first, so one failure message shows wrong
// counts and wrong cells together.
std::string visibleRowsMismatch(const ListView& view, const UITestDriver& driver, size_t sections,
                                const std::function<size_t(size_t)>& rowsIn,
                                const std::function<NQObject(IndexPath)>& rowAt, const RowLabel& label) {
    std::ostringstream problems;
    if (view.numberOfSections() != sections)
        problems << "sections: view " << view.numberOfSections() << ", list " << sections << "\n";
    // Just the sections both sides have are compared. With one in the view and two in the list,
    // section 0 is checked and the line above has already reported the rest.
    for (size_t s = 0; s < std::min(sections, view.numberOfSections()); ++s) {
        if (view.numberOfRowsInSection(s) != rowsIn(s))
            problems << "rows in section " << s << ": view " << view.numberOfRowsInSection(s) << ", list " << rowsIn(s)
                     << "\n";
    }
    std::ostringstream expected;
    for (IndexPath p : view.indexPathsForVisibleRows()) {
        std::string id = label(rowAt(p));
        // This must match the driver's dump character for character: "0.1: a1" for a row with
        // text, and "0.1:" without a trailing space for an empty one.
        expected << p.section << "." << p.row << ":" << (id.empty() ? "" : " " + id) << "\n";
    }
    std::string shown = driver.dumpVisibleRows(view);
    if (shown != expected.str()) problems << "visible rows:\n" << shown << "expected:\n" << expected.str();
    return problems.str();
}

std::string visibleRowsMismatch(const ListView& view, const UITestDriver& driver, NQBaseFetchedResultsController& list) {
    return visibleRowsMismatch(
        view, driver, list.numberOfSections(), [&](size_t s) { return list.numberOfObjectsInSection(s); },
        [&](IndexPath p) { return list.objectAtIndexPath(p); });
}

}  // namespace rh::test

namespace rh::test {

NQObjectArray ScriptedOlderList::fetchedObjectsInSection(int32_t section) {
    // A negative or too large section gives an empty array, so callers need no range check of
    // their own.
    return section >= 0 && size_t(section) < sections.size() ? sections[size_t(section)] : NQObjectArray{};
}

size_t ScriptedOlderList::numberOfFetchedObjects() {
    size_t n = 0;
    for (const auto& s : sections) n += s.size();
    return n;
}

NQObject ScriptedOlderList::objectAtIndexPath(IndexPath path) {
    if (path.section >= sections.size() || path.row >= sections[path.section].size()) return NQObject();
    return sections[path.section][path.row];
}

void ScriptedOlderList::answer(Completion<> completion) {
    // With no completion to call, a pending `failNext` stays in place for the next request that
    // has one.
    if (!completion) return;
    if (failNext) {
        // The error is copied and cleared before the completion runs. A completion that starts
        // another request therefore gets a success, and one that sets a new failure does not have
        // it wiped out.
        Error e = *failNext;
        failNext.reset();
        completion(e);
    } else {
        completion();
    }
}

void ScriptedOlderList::refreshWithCompletion(Completion<> completion) {
    ++refreshCalls;
    if (holdCalls) {
        // A held completion bypasses answer(), so `failNext` is not used up; the test passes any
        // error itself when it calls the completion.
        heldRefreshes.push_back(std::move(completion));
    } else {
        answer(std::move(completion));
    }
}

void ScriptedOlderList::loadMoreWithCompletion(Completion<> completion) {
    ++loadMoreCalls;
    if (holdCalls) {
        heldLoadMores.push_back(std::move(completion));
    } else {
        answer(std::move(completion));
    }
}

void ScriptedOlderList::emitBatch(
    std::vector<NQObjectArray> after,
    const std::function<void(RHFetchResultsControllerDelegate&, RHFetchResultsController&)>& events) {
    auto d = delegate();
    // Without a delegate the rows still change, but `events` is not run because there is nobody to
    // hand it.
    if (!d) {
        sections = std::move(after);
        return;
    }
    d->controllerWillChangeContent(*this);
    sections = std::move(after);
    if (events) events(*d, *this);
    d->controllerDidChangeContent(*this);
}

void OlderRowTable::viewDidLoad() {
    tableView()->registerClass<TableViewCell>("Row");
    RHFetchResultsTableViewController::viewDidLoad();
}

std::shared_ptr<TableViewCell> OlderRowTable::configureCell(std::shared_ptr<TableViewCell> cell, IndexPath,
                                                            const NQObject& object) {
    cell->textLabel().setText(label(object));
    return cell;
}

void OlderRowTable::updateCell(std::shared_ptr<TableViewCell> cell, IndexPath path, const NQObject& object) {
    // The id is recorded whatever `label` shows: row "a" at 0.0 with "v" 2 gives "0.0 a v2".
    updates.push_back(std::to_string(path.section) + "." + std::to_string(path.row) + " " + rowId(object) + " v" +
                      object.value()["v"].stringValue());
    cell->textLabel().setText(label(object));
}

void OlderRowGrid::viewDidLoad() {
    collectionView()->registerClass<LabelGridCell>("Cell");
    RHFetchResultsCollectionViewController::viewDidLoad();
}

std::shared_ptr<CollectionViewCell> OlderRowGrid::configureCell(std::shared_ptr<CollectionViewCell> cell,
                                                                IndexPath path, const NQObject& object) {
    if (auto labelled = std::dynamic_pointer_cast<LabelGridCell>(cell)) labelled->setLabel(path, object, label(object));
    return cell;
}

void RecordingOlderSelection::didSelectCollection(View&, IndexPath indexPath, const NQObject& object) {
    calls.push_back(std::to_string(indexPath.section) + "." + std::to_string(indexPath.row) + " " + rowId(object));
}

std::string visibleRowsMismatch(const ListView& view, const UITestDriver& driver, RHFetchResultsController& list,
                                const RowLabel& label) {
    const bool grid = dynamic_cast<const CollectionView*>(&view) != nullptr;
    // A grid is expected to show one section however many the list has. For a table, a negative
    // count is clamped to 0 before the cast, which would otherwise turn it into a huge number.
    const size_t sections = grid ? 1 : size_t(std::max(0, list.fetchedObjectsSection()));
    return visibleRowsMismatch(
        view, driver, sections,
        [&](size_t s) { return s == 0 ? list.fetchedObjects().size() : list.fetchedObjectsInSection(int32_t(s)).size(); },
        [&](IndexPath p) { return list.objectAtIndexPath(p); }, label);
}

}  // namespace rh::test
