// What tables and collections share: reusable cells, batch updates checked as the platform checks
// them, and the visible cells that follow the offset.
//
// Batch updates: "before" is the counts the view last read from its data source, "after" the data
// source's when the batch ends. Deletes, reloads and move sources name old paths; inserts and move
// targets new ones; deletes apply first, then inserts, whatever the call order. Per surviving
// section: after = before - deleted - moved out + inserted + moved in (sections likewise). A batch
// that does not add up, a path beyond the counts, a path deleted twice, deleted and reloaded, or
// moved and deleted is misuse (UIRule::InvalidUpdate): strict mode throws, the app logs it and
// reloads everything.
//
// Reuse: cells leave the screen into a queue per identifier; dequeue takes from it (calling
// prepareForReuse) or builds a registered one (class, nib or scene prototype). Main thread only.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string_view>
#include <string>
#include <utility>
#include <vector>

#include "platform/foundation/IndexPath.h"
#include "platform/ui/ScrollView.h"

namespace rh {

class ReuseQueue;

// A cell or supplementary view that a list reuses.
class ReusableView : public View {
public:
    using View::View;
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    // Called when the view is taken from the reuse queue for another row.
    virtual void prepareForReuse() {}
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool selected, bool animated = false) { selected_ = selected; }
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool highlighted, bool animated = false) { highlighted_ = highlighted; }
    void describe(std::ostream& out) const override;

protected:
    void setReuseIdentifier(std::string identifier) {
        reuseIdentifier_ = std::move(identifier);
        queueList_ = 0;
    }

private:
    friend class ListView;
    friend class TableView;
    friend class TableViewCell;
    friend class CollectionView;
    friend class CollectionViewCell;
    // What a list reads of a cell that comes or goes, first and together (one cache line with the
    // identifier's length after them; behind them, the identifier's text and a subclass's fields).
    // The list (its serial, ListView::serial_) whose reuse queue for the identifier this cell last
    // went to, and that queue (found again without comparing the identifier; forgotten when the
    // identifier changes).
    uint64_t queueList_ = 0;
    ReuseQueue* queue_ = nullptr;
    bool selected_ = false, highlighted_ = false;
    // Set by TableViewCell's constructor: a table's dequeue needs no dynamic cast to know it.
    bool isTableViewCell_ = false;
    // Set by CollectionViewCell's likewise: a collection's dequeue, display calls and cell reads
    // need none (a cell class of several bases made each cast walk its class tree).
    bool isCollectionViewCell_ = false;
    std::string reuseIdentifier_;
};

// A cell waiting in a list's reuse queue, with the size it left the screen at (its bounds' size,
// untransformed; none when transformed): a dequeue that prefers a size reads no cell to find one.
struct QueuedCell {
    std::shared_ptr<ReusableView> cell;
    Size size{-1, -1};
};

// A list's reuse queue for one identifier: the waiting cells in the order they were queued (the
// last is taken first), each with its size, and beside them one byte per cell standing for that
// size (never 0), after eight zero bytes: the last eight cells' bytes read as one word whatever
// the count, so that the size preference finds its candidates without a compare per cell.
class ReuseQueue {
public:
    size_t size() const { return cells_.size(); }
    bool empty() const { return cells_.empty(); }
    // Queues `cell` (moved) at the size it is preferred at: its bounds' size, untransformed; none
    // (-1, -1) when transformed.
    void push(std::shared_ptr<ReusableView>&& cell, const LayerGeometry& geometry) {
        const bool sized = geometry.identity;
        // Written field by field: a size built on the stack and copied in as a pair was read back
        // with one load across two stores, which waits for both. The size is chosen and hashed as
        // bits in integer registers (chosen as doubles, it went through a vector register and the
        // stack to be hashed).
        constexpr uint64_t kNone = std::bit_cast<uint64_t>(-1.0);
        const uint64_t w = sized ? std::bit_cast<uint64_t>(geometry.bounds.size.width) : kNone;
        const uint64_t h = sized ? std::bit_cast<uint64_t>(geometry.bounds.size.height) : kNone;
        QueuedCell& q = cells_.emplace_back();
        q.cell = std::move(cell);
        q.size.width = std::bit_cast<double>(w);
        q.size.height = std::bit_cast<double>(h);
        tags_.push_back(sizeTagOfBits(w, h));
    }
    // The last queued cell, taken out (the queue must not be empty).
    std::shared_ptr<ReusableView> takeLast() {
        std::shared_ptr<ReusableView> cell = std::move(cells_.back().cell);
        cells_.pop_back();
        tags_.pop_back();
        return cell;
    }
    // Among the last eight queued, the latest that left at (width, height), compared as bits (a
    // size that only == would match, -0 against 0, is not preferred), taken out, the last cell
    // taking its place; the last when none did (the queue must not be empty).
    inline std::shared_ptr<ReusableView> takeSized(double width, double height);
    // The byte standing for a size, never 0: the height's exponent and first mantissa bits with
    // the width's folded in, by shifts and exclusive ors only (the dequeue waits on it: a
    // multiplying hash took a dozen cycles more).
    static uint8_t sizeTag(double width, double height) {
        return sizeTagOfBits(std::bit_cast<uint64_t>(width), std::bit_cast<uint64_t>(height));
    }
    static uint8_t sizeTagOfBits(uint64_t w, uint64_t h) {
        return uint8_t((h >> 45) ^ (h >> 37) ^ (h >> 51) ^ (w >> 44) ^ (w >> 49)) | 1;
    }

private:
    static constexpr size_t kLook = 8;
    std::vector<QueuedCell> cells_;
    std::vector<uint8_t> tags_ = std::vector<uint8_t>(kLook, 0);
};

// Where scrolling to a row or item puts it.
enum class ScrollPosition { None, Top, Middle, Bottom, Left, CenteredHorizontally, Right };

// The platform's numbering of row animations.
enum class RowAnimation { Fade = 0, Right = 1, Left = 2, Top = 3, Bottom = 4, None = 5, Middle = 6, Automatic = 100 };

struct BatchUpdate {
    std::vector<size_t> deletedSections, insertedSections, reloadedSections;
    std::vector<std::pair<size_t, size_t>> movedSections;
    std::vector<IndexPath> deletedRows, insertedRows, reloadedRows;
    std::vector<std::pair<IndexPath, IndexPath>> movedRows;
    bool animated = false;
    bool empty() const;
    // Empties every list, keeping its storage for the next batch.
    void clear();
};

// Checks a batch against the counts before and after it: empty when it adds up, else the message
// (naming the section, before, after, inserted, deleted and moved counts for a count mismatch).
std::string checkBatchUpdate(const BatchUpdate& batch, const std::vector<size_t>& before,
                             const std::vector<size_t>& after);

// Where old rows and sections land after a batch that checked out. With `rows` false only the
// sections are mapped (the check needs no more).
class BatchMapping {
public:
    BatchMapping() = default;
    BatchMapping(const BatchUpdate& batch, const std::vector<size_t>& before, const std::vector<size_t>& after,
                 bool rows = true);
    // Maps another batch, reusing this mapping's storage.
    void reset(const BatchUpdate& batch, const std::vector<size_t>& before, const std::vector<size_t>& after,
               bool rows = true);
    // nullopt: deleted or reloaded (its cell is recycled).
    std::optional<size_t> newSection(size_t oldSection) const;
    std::optional<IndexPath> newPath(IndexPath oldPath) const;

private:
    std::vector<std::optional<size_t>> sections_;
    // Rows are mapped when asked, from the changes alone (a batch touches few of many rows).
    bool rows_ = false;
    std::vector<size_t> before_;
    // Per old section: whether all its rows are gone (deleted, reloaded or moved section, or a
    // section beyond the counts after), the rows deleted or moved out, and the rows reloaded
    // (sorted); per new section, the rows inserts and moves take (sorted); moves by their source.
    std::vector<bool> sectionGone_;
    std::vector<std::vector<size_t>> removedRows_, reloadedRows_, takenRows_;
    std::vector<std::pair<IndexPath, IndexPath>> moves_;
};

// The scroll view under tables and collections.
class ListView : public ScrollView {
public:
    using CellFactory = std::function<std::shared_ptr<ReusableView>()>;
    explicit ListView(Rect frame = {});
    ~ListView() override;

    // Registration per identifier (a later one replaces an earlier one).
    void registerCellFactory(const std::string& identifier, CellFactory factory);
    // A nib from the storyboard registry: its root view must be a ReusableView.
    void registerNib(const std::string& nibName, const std::string& identifier);
    bool isRegistered(const std::string& identifier) const;

    // Reads the counts again, drops every cell and lays out what is visible.
    virtual void reloadData();

    // Batches (nested begin/end run as one batch at the outermost end).
    void beginUpdates();
    void endUpdates();
    // Runs `updates` as one batch; `completion` runs when its animations end (0.3 s when
    // animated), with finished false when a reload or leaving the window cut them.
    void performBatchUpdates(const std::function<void()>& updates, std::function<void(bool)> completion = {});
    void insertSections(const std::vector<size_t>& sections, RowAnimation animation = RowAnimation::Automatic);
    void deleteSections(const std::vector<size_t>& sections, RowAnimation animation = RowAnimation::Automatic);
    void reloadSections(const std::vector<size_t>& sections, RowAnimation animation = RowAnimation::Automatic);
    void moveSection(size_t from, size_t to);
    void insertRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation = RowAnimation::Automatic);
    void deleteRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation = RowAnimation::Automatic);
    void reloadRowsAtIndexPaths(const std::vector<IndexPath>& paths, RowAnimation animation = RowAnimation::Automatic);
    void moveRowAtIndexPath(IndexPath from, IndexPath to);

    // The counts the view last read.
    size_t numberOfSections() const { return counts_.size(); }
    size_t numberOfRowsInSection(size_t section) const { return section < counts_.size() ? counts_[section] : 0; }
    bool hasPath(IndexPath path) const { return path.section < counts_.size() && path.row < counts_[path.section]; }

    // The operation log, for tests and diagnostics: while on, every reload, batch bracket and batch
    // call is written as one line: "reloadData", "beginUpdates", "endUpdates", "insertSections 1 Fade",
    // "deleteRows 0.2,0.3 Fade", "reloadRows 0.1 None", "moveRow 0.1->0.4", "moveSection 1->2"
    // (paths as section.row, the call's row animation by its name). Off by default.
    void setRecordsOperations(bool on) {
        recordsOperations_ = on;
        if (!on) operations_.clear();
    }
    // The lines written since the last call.
    std::vector<std::string> takeRecordedOperations() { return std::exchange(operations_, {}); }

    // Visible cells, in index-path order. Read from a callback of a pass, they are the entries made
    // so far: an entry whose cell is on its way (a leaving cell already queued, a kept one already
    // moved to the pass's new list) is left out, with its path.
    std::vector<std::shared_ptr<ReusableView>> visibleReusableViews() const;
    std::vector<IndexPath> indexPathsForVisibleRows() const;
    // The cell shown for the path; nullptr when off screen or out of range.
    std::shared_ptr<ReusableView> visibleViewAtIndexPath(IndexPath path) const;
    std::optional<IndexPath> indexPathForView(const View& cell) const;
    // The path whose frame holds `point` (content coordinates).
    std::optional<IndexPath> indexPathForPoint(Point point) const;
    // The frame of the row or item (content coordinates); empty when out of range.
    Rect rectForIndexPath(IndexPath path) const;

    // Selection.
    std::vector<IndexPath> indexPathsForSelectedRows() const { return selected_; }
    std::optional<IndexPath> indexPathForSelectedRow() const;
    bool allowsSelection() const { return allowsSelection_; }
    void setAllowsSelection(bool on) { allowsSelection_ = on; }
    bool allowsMultipleSelection() const { return allowsMultipleSelection_; }
    void setAllowsMultipleSelection(bool on) { allowsMultipleSelection_ = on; }

    void layoutSubviews() override;
    void didMoveToWindow() override;
    // Adds the section count and the first and last visible paths.
    void describe(std::ostream& out) const override;

protected:
    // --- What a table or collection supplies ---
    virtual size_t dataSourceSections() = 0;
    virtual size_t dataSourceRows(size_t section) = 0;
    virtual std::shared_ptr<ReusableView> dataSourceCell(IndexPath path) = 0;
    virtual std::shared_ptr<ReusableView> makeEmptyCell() = 0;
    // Recomputes the frames of every row from counts_ (heights, item sizes) and the content size.
    virtual void computeLayout() = 0;
    // computeLayout, noting that the visible cells' frames must be checked again. A pass asked
    // for while it runs (a delegate asked for a height scrolls the list) waits for its end and
    // then runs from the finished layout (see StaleLayout).
    void rebuildLayout();
    virtual Rect frameForPath(IndexPath path) const = 0;
    // Rows in one column (a table's): per section the rows' tops in content coordinates and from
    // the section's first row (rows + 1 of each), which frameForPath reads as
    // (0, contentTops[r], width, tops[r + 1] - tops[r]). A subclass whose frameForPath is that
    // publishes them after each layout (columnLayout_ true, cleared while a layout is computed):
    // the cell that comes for a row is then framed and sized in place, without a call.
    // 32 bytes, so that a section is found by a shift.
    struct alignas(32) ColumnSection {
        const double* contentTops = nullptr;
        const double* tops = nullptr;
        size_t rows = 0;
    };
    std::vector<ColumnSection> columnSections_;
    bool columnLayout_ = false;
    // Appends the paths whose frames meet `rect`, in order.
    virtual void pathsInRect(Rect rect, std::vector<IndexPath>& out) const = 0;
    // When the paths pathsInRect would list are rows first.row, first.row + 1, ... (`count` of
    // them, at least one) of one section, gives that run without listing it; false otherwise.
    // The rect is given by its top and bottom (the bounds' y and maxY).
    virtual bool rowRunInRect(double top, double bottom, IndexPath& first, size_t& count) const { return false; }
    virtual void cellWillDisplay(ReusableView& cell, IndexPath path) {}
    virtual void cellDidEndDisplaying(ReusableView& cell, IndexPath path) {}
    // Whether a scroll step makes those two calls for the cells it shows and takes away: a subclass
    // that has nothing to do for one of them (no delegate hearing it, nothing of its own to undo)
    // says so, and the step leaves that call out. Every other pass makes both.
    void setStepDisplayCalls(bool shown, bool leaving) {
        stepShowCalls_ = shown;
        stepLeaveCalls_ = leaving;
    }
    // Supplementary views (headers, footers) after the cells were laid out, when there may be
    // some: hasSupplementaryViews is false when there is nothing to add, move or take away (a
    // subclass keeps it so, through setHasSupplementaryViews, as its headers and heights change).
    virtual void layoutSupplementaryViews() {}
    bool hasSupplementaryViews() const { return supplementaryViews_; }
    void setHasSupplementaryViews(bool some) { supplementaryViews_ = some; }
    // A new cell was measured (automatic heights): true when the layout changed. Not called while
    // the subclass says it measures none (setMeasuresCells(false)).
    virtual bool measureCell(ReusableView& cell, IndexPath path) { return false; }
    void setMeasuresCells(bool on) { measuresCells_ = on; }

    // A scroll step: its usual case without the general pass's set-up (the same calls in the
    // same order), everything else through layoutVisibleCells.
    void contentOffsetDidChange() override;
    // Whether a pass over the visible cells runs (layoutVisibleCells).
    bool inCellPass() const { return laying_; }
    // The end of an offset change: lets go of the list's hold on itself (changeKeep_); the list may
    // be gone when it returns.
    void offsetChangeEnded() override {
        if (inCellPass()) return;
        auto keep = std::move(changeKeep_);
    }
    std::shared_ptr<View> takeChangeKeep() { return std::move(changeKeep_); }
    bool holdsItself() const { return changeKeep_ != nullptr; }
    // Called when that pass ends outside an offset change (in one, offsetChangeEnded follows).
    virtual void cellPassEnded() {}
    void layoutVisibleCells();
    // Takes a queued cell or builds a registered one; nullptr when neither.
    std::shared_ptr<ReusableView> dequeueReusable(const std::string& identifier);
    // The index-path form: a registration is required (misuse otherwise; an empty cell then). For
    // a row's or item's cell (`forPath`), a queued cell already of the path's size is taken before
    // the others (a cell of another size would be resized: its frame, its subviews' autoresizing
    // and layout), looking back from the one queued last.
    std::shared_ptr<ReusableView> dequeueReusable(const std::string& identifier, IndexPath path, bool forPath = false);
    void recycle(const std::shared_ptr<ReusableView>& cell);
    // A visible cell leaving: queued like recycle, but one among this list's subviews stays there
    // hidden (parked) while it waits, so that leaving and showing it again move nothing in the
    // tree and make no move callbacks. At most kMaxParked wait so per identifier; others leave.
    void recycleCell(const std::shared_ptr<ReusableView>& cell);
    // The same, moving `cell` into the queue when it parks there (empty afterwards; otherwise
    // left as it is, the cell having left as recycle has it).
    void recycleCellTaking(std::shared_ptr<ReusableView>& cell);
    static constexpr size_t kMaxParked = 32;
    void willRemoveSubview(View* subview) override;
    // Selection bookkeeping for subclasses.
    void markSelected(IndexPath path, bool selected, bool animated);
    // Scrolls so the path's frame shows; misuse for a missing path.
    bool scrollToPath(IndexPath path, ScrollPosition position, bool animated);
    const std::vector<size_t>& counts() const { return counts_; }
    // Calls `f` with each visible cell in path order, without a list of them (entries whose cell is
    // on its way left out, as visibleReusableViews has them).
    template <class F>
    void forEachVisibleView(F&& f) const {
        for (const auto& v : visible_)
            if (v.second) f(v.second);
    }
    size_t visibleViewCount() const { return visible_.size(); }
    // Whether the current layout pass added cells (on top: supplementary views come forward again).
    bool addedCells() const { return addedCells_; }
    bool inBatch() const { return batchDepth_ > 0; }
    // Runs `fn` as a batch of its own unless one is open.
    void withBatch(const std::function<void(BatchUpdate&)>& fn);
    virtual void batchApplied(const BatchMapping& mapping) {}

private:
    void readCounts(std::vector<size_t>& out);
    // Held while the rows' layout does not stand for the counts or the visible cells (a reload or
    // batch from its first call out to its layout's end, a layout being computed): a pass asked
    // for meanwhile (an offset set from a height or display call) would read rows half laid out,
    // so it waits (passWaiting_) and runs once the last of these ends inside rebuildLayout.
    struct StaleLayout {
        ListView& list;
        explicit StaleLayout(ListView& l) : list(l) { ++list.staleLayouts_; }
        ~StaleLayout() { --list.staleLayouts_; }
        StaleLayout(const StaleLayout&) = delete;
        StaleLayout& operator=(const StaleLayout&) = delete;
    };
    int staleLayouts_ = 0;
    bool passWaiting_ = false;
    void applyBatch();
    // Runs the completions of batches up to `generation` (all of them for UINT64_MAX).
    void finishBatchAnimations(uint64_t generation, bool finished);

    std::map<std::string, CellFactory> factories_;
    std::map<std::string, ReuseQueue> queues_;
    // The registration and queue used last (map entries are never erased): a list of one kind of
    // cell finds them again without a map search.
    mutable const std::pair<const std::string, CellFactory>* lastFactory_ = nullptr;
    std::pair<const std::string, ReuseQueue>* lastQueue_ = nullptr;
    // Whether those two are of one identifier: a dequeue that found the registration needs no
    // second comparison for the queue.
    mutable bool lastOfOneIdentifier_ = false;
    const CellFactory* findFactory(const std::string& identifier) const;
    // The queue a visible cell leaving the screen may wait in among the subviews; nullptr when it
    // cannot wait there (not a subview, no identifier, the queue full).
    ReuseQueue* parkingQueue(ReusableView& cell);
    // Parks such a cell: hidden and marked among the subviews, what leaving the window ends ended,
    // its selection and highlight cleared (then queued by the caller).
    void parkCell(ReusableView& cell);
    // A cell taken out of its queue: a parked one is shown again (unpark), then prepared for reuse.
    std::shared_ptr<ReusableView> takeQueued(std::shared_ptr<ReusableView>&& taken);
    // A parked cell taken from its queue: shown again; outside a cell pass it leaves the subviews
    // (as a queued cell was out of the tree); in a pass it stays for the cell's entry (lent).
    void unpark(ReusableView& cell);
    [[gnu::noinline]] void unparkOutsidePass(ReusableView& cell);
    // After a pass: lent cells the data source did not give back leave the subviews.
    void releaseLentCells();
    // A lent cell given back for a path: shown on top of the subviews, as an added cell is.
    [[gnu::always_inline]] void showLent(View& cell) {
        cell.listCellMarks_ = 0;
        --lentCells_;
        raiseSubviewToTop(cell);
    }
    size_t lentCells_ = 0;
    // window() as of the last change of the tree (View::treeStamp_): a scroll step's leaving cells
    // find it without a walk up each.
    Window* stepWindow() {
        if (windowStamp_ != treeStamp_) [[unlikely]] {
            stepWindow_ = window();
            windowStamp_ = treeStamp_;
        }
        return stepWindow_;
    }
    Window* stepWindow_ = nullptr;
    uint64_t windowStamp_ = UINT64_MAX;
    // The list, held from a pass's first call out to the end of the offset change that ran the
    // pass: a callback letting go of the list's last owner leaves it alive until the change is
    // done with it.
    std::shared_ptr<View> changeKeep_;
    // Unique per list for the process's life (never 0), unlike an address.
    const uint64_t serial_;
    std::shared_ptr<ReusableView> takeQueuedOrMake(const std::string& identifier, ReuseQueue& queue);
    // A registered cell built for an empty queue.
    [[gnu::noinline]] std::shared_ptr<ReusableView> makeRegistered(const CellFactory& factory,
                                                                   const std::string& identifier);
    // The index-path dequeue of an unregistered identifier: reported, an empty cell.
    [[gnu::noinline, gnu::cold]] std::shared_ptr<ReusableView> unregisteredCell(const std::string& identifier,
                                                                                IndexPath path);
    ReuseQueue& queueFor(const std::string& identifier);
    // Their map searches, out of line.
    [[gnu::noinline]] const CellFactory* findFactoryInMap(const std::string& identifier) const;
    [[gnu::noinline]] ReuseQueue& queueInMap(const std::string& identifier);
    // A visible cell: its path (`first`), the cell (`second`) and the frame last given to it.
    struct VisibleCell {
        IndexPath first;
        std::shared_ptr<ReusableView> second;
        Rect frame;
    };
    // The visible cells in path order. Every scroll step drops cells at one end: the front ones
    // leave spent slots behind (reused by cells coming in at the front, or squeezed out when the
    // storage is full), so that dropping them moves none of the others.
    class VisibleList {
    public:
        using iterator = std::vector<VisibleCell>::iterator;
        using const_iterator = std::vector<VisibleCell>::const_iterator;
        iterator begin() { return cells_.begin() + long(head_); }
        iterator end() { return cells_.end(); }
        const_iterator begin() const { return cells_.begin() + long(head_); }
        const_iterator end() const { return cells_.end(); }
        size_t size() const { return cells_.size() - head_; }
        bool empty() const { return cells_.size() == head_; }
        VisibleCell& operator[](size_t i) { return cells_[head_ + i]; }
        const VisibleCell& operator[](size_t i) const { return cells_[head_ + i]; }
        VisibleCell& front() { return cells_[head_]; }
        const VisibleCell& front() const { return cells_[head_]; }
        VisibleCell& back() { return cells_.back(); }
        const VisibleCell& back() const { return cells_.back(); }
        void clear() {
            cells_.clear();
            head_ = 0;
        }
        // Full storage drops its spent slots only once it has room for kRoomPerCell slots a
        // cell (else it grows): a scroll's cells then move once per that many that came.
        void push_back(VisibleCell&& cell) {
            if (head_ > 0 && cells_.size() == cells_.capacity() && cells_.capacity() >= kRoomPerCell * size()) squeeze();
            cells_.push_back(std::move(cell));
        }
        // Drops the first (last) n cells. The front ones must hold no cell (each leaving cell's
        // slot is emptied as it goes): no loop over them, whose varying length the branch
        // predictor missed on most scroll steps.
        void dropFront(size_t n) {
            head_ += n;
            if (head_ == cells_.size()) clear();
        }
        void dropBack(size_t n) {
            cells_.erase(cells_.end() - long(n), cells_.end());
            if (head_ == cells_.size()) clear();
        }
        // Puts `cells` (in path order) before the first cell, emptying `cells`.
        void prepend(std::vector<VisibleCell>& cells) {
            if (cells.size() <= head_) {
                head_ -= cells.size();
                std::move(cells.begin(), cells.end(), cells_.begin() + long(head_));
            } else {
                squeeze();
                cells_.insert(cells_.begin(), std::make_move_iterator(cells.begin()), std::make_move_iterator(cells.end()));
            }
            cells.clear();
        }
        // Takes `cells` as the list; `cells` gets the old storage (to be cleared).
        void swap(std::vector<VisibleCell>& cells) {
            cells_.swap(cells);
            head_ = 0;
        }

    private:
        void squeeze() {
            cells_.erase(cells_.begin(), cells_.begin() + long(head_));
            head_ = 0;
        }
        static constexpr size_t kRoomPerCell = 8;
        std::vector<VisibleCell> cells_;
        size_t head_ = 0;  // spent slots before the first cell
    };
    // The wanted paths against the visible cells (layoutVisibleCells): see visibleWindowShift.
    struct WindowShift {
        bool simple = false, unchanged = false;
        size_t recycleFront = 0, newFront = 0, kept = 0, recycleBack = 0, newBack = 0;
    };
    WindowShift visibleWindowShift() const;
    // The same from a run of wanted rows (rowRunInRect), when the visible cells are one run of
    // rows of its section; simple is false otherwise.
    WindowShift runWindowShift(IndexPath first, size_t count) const;
    // How many paths are wanted (wanted_, or the run when wantedRun_ is set).
    size_t wantedCount() const { return wantedRun_ ? wantedRunCount_ : wanted_.size(); }
    // Applies a simple shift; true when a new cell's measure changed the layout.
    bool shiftVisibleCells(const WindowShift& shift);
    VisibleCell enterCell(IndexPath path, bool& changed);
    static void placeCell(View& cell, const Rect& frame);
    // frameForPath's answer for a row or item: read from the column's tops when the subclass
    // published them, asked otherwise. Its size alone likewise (the dequeue's size preference).
    Rect cellFrame(IndexPath path) const {
        if (columnLayout_) [[likely]] {
            if (path.section >= columnSections_.size()) return {};
            const ColumnSection& c = columnSections_[path.section];
            if (path.row >= c.rows) return {};
            return Rect(0, c.contentTops[path.row], bounds().width(), c.tops[path.row + 1] - c.tops[path.row]);
        }
        return frameForPath(path);
    }
    Size cellSize(IndexPath path) const {
        if (columnLayout_) [[likely]] {
            if (path.section >= columnSections_.size()) return {};
            const ColumnSection& c = columnSections_[path.section];
            if (path.row >= c.rows) return {};
            return {bounds().width(), c.tops[path.row + 1] - c.tops[path.row]};
        }
        return frameForPath(path).size;
    }
    VisibleList visible_;
    std::vector<VisibleCell> nextVisible_;  // reused per frame
    std::vector<IndexPath> wanted_;         // reused per frame
    // The wanted paths as a run (rowRunInRect) instead of wanted_.
    bool wantedRun_ = false;
    IndexPath wantedFirst_;
    size_t wantedRunCount_ = 0;
    std::vector<size_t> counts_;
    std::vector<IndexPath> selected_;
    BatchUpdate batch_;
    // Storage of the last applied batch, taken again by the next (a batch begun from a callback
    // while one is applied finds it taken and makes its own).
    struct BatchStorage {
        BatchUpdate update;
        BatchMapping mapping;
        std::vector<size_t> counts;
        std::vector<VisibleCell> cells;
        std::vector<IndexPath> selected;
    };
    BatchStorage batchSpare_;
    int batchDepth_ = 0;
    bool loaded_ = false;
    double layoutWidth_ = -1;
    // Bumped by every rebuild; the visible cells' frames were last checked at framesVersion_.
    uint64_t layoutVersion_ = 0, framesVersion_ = UINT64_MAX;
    bool laying_ = false;
    bool addedCells_ = false;
    bool measuresCells_ = true;
    bool stepShowCalls_ = true, stepLeaveCalls_ = true;
    bool supplementaryViews_ = true;
    bool allowsSelection_ = true, allowsMultipleSelection_ = false;
    // Completions of animated batches still running: generation, completion.
    std::vector<std::pair<uint64_t, std::function<void(bool)>>> completions_;
    uint64_t batchGeneration_ = 0;
    bool recordsOperations_ = false;
    std::vector<std::string> operations_;
    void recordOperation(std::string_view name, const std::vector<size_t>* sections,
                         const std::vector<IndexPath>* paths, std::optional<RowAnimation> animation);
};

std::string_view rowAnimationName(RowAnimation animation);

}  // namespace rh
