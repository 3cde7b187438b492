// TableView: one column of rows in sections (plain or grouped), over ListView (reuse, batches,
// visible cells). Row frames are prefix sums of the heights: fixed (`rowHeight`), per row (the
// delegate), or automatic (kTableViewAutomaticDimension: the estimate until the cell is built, then
// the cell's fitting height). Visible cells follow the offset, bounds and heights: asked for as they
// enter, recycled as they leave.
//
// Users select rows by tapping them (the delegate hears will-display, did-select, did-deselect)
// and delete them by swiping left and tapping "Delete" when the data source lets them edit.
//
// TableViewController owns a table as its view and is its data source and delegate; static tables
// (cells built by the scene) hide rows through setRowHidden + reloadData, and sections whose rows
// are all hidden lose their header and footer.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/ListView.h"
#include "platform/ui/ViewController.h"

namespace rh {

class TableView;
inline constexpr double kTableViewAutomaticDimension = -1;

class TableViewCell : public ReusableView {
public:
    enum class Style { Default, Value1, Value2, Subtitle };
    enum class AccessoryType { None, DisclosureIndicator, DetailDisclosureButton, Checkmark, DetailButton };
    enum class SelectionStyle { None, Blue, Gray, Default };

    explicit TableViewCell(Style style = Style::Default, const std::string& reuseIdentifier = {});
    Style style() const { return style_; }
    // The view screens add their content to (the cell's whole bounds).
    View& contentView() const { return *content_; }
    // Built on first use.
    Label& textLabel();
    Label& detailTextLabel();
    ImageView& imageView();
    AccessoryType accessoryType() const { return accessory_; }
    // A checkmark (tinted) or a disclosure chevron (grey) drawn at the cell's right edge; the
    // detail buttons draw nothing.
    void setAccessoryType(AccessoryType type);
    std::shared_ptr<Label> accessoryLabel() const { return accessoryLabel_; }
    SelectionStyle selectionStyle() const { return selectionStyle_; }
    void setSelectionStyle(SelectionStyle style) { selectionStyle_ = style; }
    // The "Delete" button a left swipe shows (nullptr when hidden).
    std::shared_ptr<Button> deleteConfirmationButton() const { return deleteButton_; }
    void layoutSubviews() override;
    void describe(std::ostream& out) const override;

private:
    friend class TableView;
    Style style_;
    std::shared_ptr<View> content_;
    std::shared_ptr<Label> text_, detail_;
    std::shared_ptr<ImageView> image_;
    std::shared_ptr<Button> deleteButton_;
    std::shared_ptr<Label> accessoryLabel_;
    AccessoryType accessory_ = AccessoryType::None;
    SelectionStyle selectionStyle_ = SelectionStyle::Default;
};

// A section header or footer built from a title.
class TableViewHeaderFooterView : public ReusableView {
public:
    explicit TableViewHeaderFooterView(const std::string& title = {});
    Label& textLabel() const { return *label_; }

private:
    std::shared_ptr<Label> label_;
};

enum class TableViewCellEditingStyle { None, Delete, Insert };

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual size_t numberOfSectionsInTableView(TableView&) { return 1; }
    virtual size_t tableViewNumberOfRowsInSection(TableView&, size_t section) = 0;
    virtual std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath path) = 0;
    virtual std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, size_t) { return std::nullopt; }
    virtual std::optional<std::string> tableViewTitleForFooterInSection(TableView&, size_t) { return std::nullopt; }
    // Swipe-to-delete is offered when this answers true, or (unanswered) when the source commits edits.
    virtual std::optional<bool> tableViewCanEditRowAtIndexPath(TableView&, IndexPath) { return std::nullopt; }
    virtual bool tableViewCommitsEditing() const { return false; }
    virtual void tableViewCommitEditingStyleForRowAtIndexPath(TableView&, TableViewCellEditingStyle, IndexPath) {}
};

// "No answer" to a height question, as a constant: g++ returns a nullopt made in the function by
// storing its flag byte on the stack and loading it back as a word (a load that waits for the
// store, once per row a table asks about); a constant is returned from registers.
inline constexpr std::optional<double> kTableViewUnansweredHeight{};

class TableViewDelegate : public ScrollViewDelegate {
public:
    virtual std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) { return kTableViewUnansweredHeight; }
    virtual std::optional<double> tableViewEstimatedHeightForRowAtIndexPath(TableView&, IndexPath) {
        return kTableViewUnansweredHeight;
    }
    virtual std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t) { return kTableViewUnansweredHeight; }
    virtual std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t) { return kTableViewUnansweredHeight; }
    virtual std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, size_t) { return nullptr; }
    virtual std::shared_ptr<View> tableViewViewForFooterInSection(TableView&, size_t) { return nullptr; }
    virtual void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath) {}
    virtual void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath) {}
    virtual void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath) {}
    virtual void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath) {}
};

class TableView : public ListView {
public:
    enum class Style { Plain, Grouped };
    static constexpr double kDefaultRowHeight = 44;
    static constexpr double kDefaultTitleHeaderHeight = 28;

    explicit TableView(Rect frame = {}, Style style = Style::Plain);
    ~TableView() override;
    Style style() const { return style_; }

    void setDataSource(std::weak_ptr<TableViewDataSource> source) {
        dataSource_ = std::move(source);
        sourceObject_ = dataSource_.lock().get();
        passSource_.reset();
        forgetPassHolds();
    }
    std::shared_ptr<TableViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDelegate(std::weak_ptr<TableViewDelegate> delegate);
    std::shared_ptr<TableViewDelegate> tableDelegate() const { return tableDelegate_.lock(); }

    double rowHeight() const { return rowHeight_; }
    void setRowHeight(double h) {
        rowHeight_ = h;
        setMeasuresCells(automaticHeights());
    }
    double estimatedRowHeight() const { return estimatedRowHeight_; }
    void setEstimatedRowHeight(double h) { estimatedRowHeight_ = h; }
    // Used when the delegate does not answer; a header or footer with neither view nor title gets 0.
    double sectionHeaderHeight() const { return sectionHeaderHeight_; }
    void setSectionHeaderHeight(double h) { sectionHeaderHeight_ = h; }
    double sectionFooterHeight() const { return sectionFooterHeight_; }
    void setSectionFooterHeight(double h) { sectionFooterHeight_ = h; }

    std::shared_ptr<View> tableHeaderView() const { return tableHeader_; }
    void setTableHeaderView(std::shared_ptr<View> view);
    std::shared_ptr<View> tableFooterView() const { return tableFooter_; }
    void setTableFooterView(std::shared_ptr<View> view);
    std::shared_ptr<View> backgroundView() const { return background_; }
    void setBackgroundView(std::shared_ptr<View> view);

    // Reuse: a class (factory), a nib, or a scene's prototype cell.
    template <class Cell>
    void registerClass(const std::string& identifier) {
        registerCellFactory(identifier, [identifier] {
            return std::make_shared<Cell>(TableViewCell::Style::Default, identifier);
        });
    }
    void registerPrototype(const std::string& identifier, std::function<std::shared_ptr<TableViewCell>()> factory);
    // nullptr when nothing is queued or registered under the identifier.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier);
    // Needs a registration (misuse otherwise: an empty cell is returned). Inline: the data
    // source's call goes straight to the list's dequeue.
    std::shared_ptr<TableViewCell> dequeueReusableCellWithIdentifier(const std::string& identifier, IndexPath path) {
        return asTableCell(dequeueReusable(identifier, path, true));
    }

    void reloadData() override;

    std::vector<std::shared_ptr<TableViewCell>> visibleCells() const;
    std::shared_ptr<TableViewCell> cellForRowAtIndexPath(IndexPath path) const;
    std::optional<IndexPath> indexPathForCell(const View& cell) const { return indexPathForView(cell); }
    std::optional<IndexPath> indexPathForRowAtPoint(Point point) const { return indexPathForPoint(point); }
    Rect rectForRowAtIndexPath(IndexPath path) const { return rectForIndexPath(path); }
    Rect rectForHeaderInSection(size_t section) const;
    std::shared_ptr<View> headerViewForSection(size_t section) const;
    void scrollToRowAtIndexPath(IndexPath path, ScrollPosition position, bool animated) {
        scrollToPath(path, position, animated);
    }

    // Selection by code (no delegate calls).
    void selectRowAtIndexPath(std::optional<IndexPath> path, bool animated, ScrollPosition position);
    void deselectRowAtIndexPath(IndexPath path, bool animated);
    // What a tap on a row does: selects it and tells the delegate.
    void userSelectRow(IndexPath path);
    // What a left swipe on a row does: shows its "Delete" button when the source lets it be edited.
    bool showDeleteConfirmation(IndexPath path);
    void hideDeleteConfirmation();

protected:
    size_t dataSourceSections() override;
    size_t dataSourceRows(size_t section) override;
    std::shared_ptr<ReusableView> dataSourceCell(IndexPath path) override;
    std::shared_ptr<ReusableView> makeEmptyCell() override;
    void computeLayout() override;
    // Final: the list frames rows from the column this layout publishes, as this reads them.
    Rect frameForPath(IndexPath path) const final;
    void pathsInRect(Rect rect, std::vector<IndexPath>& out) const override;
    bool rowRunInRect(double top, double bottom, IndexPath& first, size_t& count) const override;
    [[gnu::noinline]] bool rowRunInSections(double top, double bottom, IndexPath& first, size_t& count) const;
    void cellWillDisplay(ReusableView& cell, IndexPath path) override;
    void cellDidEndDisplaying(ReusableView& cell, IndexPath path) override;
    void layoutSupplementaryViews() override;
    bool measureCell(ReusableView& cell, IndexPath path) override;
    void cellPassEnded() override;
    ScrollViewDelegate* delegateForDidScroll(std::shared_ptr<ScrollViewDelegate>& hold) override;
    void offsetChangeEnded() override {
        if (passSource_ || passDelegate_ || holdsItself()) letGoAfterOffsetChange();
    }
    void batchApplied(const BatchMapping& mapping) override;

private:
    // A dequeued cell as a TableViewCell (nullptr when there is none or it is no table cell), moved:
    // no count taken or dropped, no dynamic cast (a table cell is marked by its constructor).
    static std::shared_ptr<TableViewCell> asTableCell(std::shared_ptr<ReusableView>&& cell) {
        if (!cell || !cell->isTableViewCell_) return nullptr;
        return std::static_pointer_cast<TableViewCell>(std::move(cell));
    }
    // `d`: the delegate, locked once by the caller for all rows.
    double heightForRow(IndexPath path, TableViewDelegate* d);
    // heights_[section][r] = heightForRow({section, r}, d) for every row, in row order (heights_
    // holds the section's row count), their tops summed into askedTops_[section] (sized by the
    // caller); false when the heights changed otherwise during the asks (the tops do not stand).
    bool askRowHeights(size_t section, TableViewDelegate* d);
    // Asks from row `first` on, each row's place looked up after its call (none for rows beyond
    // the vectors).
    [[gnu::noinline]] void askRowHeightsFrom(size_t section, size_t first, TableViewDelegate* d);
    // Sizes heights_ and measured_ per section (the outer vectors sized by the caller), asks every
    // row and sets askedTopsValid_.
    void askAllRowHeights(TableViewDelegate* d);
    // The height of a row the delegate gave none for (or the automatic dimension).
    double unansweredHeight(IndexPath path, TableViewDelegate* d);
    double headerHeight(size_t section);
    double footerHeight(size_t section);
    bool automaticHeights() const { return rowHeight_ == kTableViewAutomaticDimension; }
    // Takes the section header and footer views out of the table (the caches are cleared apart).
    void removeSectionHeaderViews();
    std::shared_ptr<View> makeHeaderFooter(size_t section, bool header);
    void letGoAfterOffsetChange();
    // Tells the list whether there are section views to lay out: some header or footer has a
    // height, or one is shown. Called wherever either changes.
    void noteSupplementaryViews() { setHasSupplementaryViews(sectionViewHeights_ || !headers_.empty() || !footers_.empty()); }
    void handleTap(GestureRecognizer& g);
    void handleSwipe(GestureRecognizer& g);

    Style style_;
    std::weak_ptr<TableViewDataSource> dataSource_;
    std::weak_ptr<TableViewDelegate> tableDelegate_;
    // Held while a pass over the visible cells runs (forCells), through the end of the offset
    // change that ran it (the did-scroll call finds its delegate held when it is the same object),
    // and what the weak pointers point to (as a lock gives it).
    std::shared_ptr<TableViewDataSource> passSource_;
    std::shared_ptr<TableViewDelegate> passDelegate_;
    TableViewDataSource* sourceObject_ = nullptr;
    TableViewDelegate* delegateObject_ = nullptr;
    // Whether the delegate's class has its own will-display and did-end-displaying calls (worked
    // out when it is set): a cell that comes or goes calls the defaults of no other delegate.
    bool delegateHearsWillDisplay_ = false, delegateHearsEndDisplaying_ = false;
    // How many of those two holds own what the data source's (delegate's) weak pointer points to;
    // -1 until worked out again after a hold or a pointer changed.
    int8_t passHoldsOfSource_ = -1, passHoldsOfDelegate_ = -1;
    void forgetPassHolds() { passHoldsOfSource_ = passHoldsOfDelegate_ = -1; }
    // The usual call in place: the pass holds the object already and someone else owns it too.
    template <class T>
    T* forCells(const std::weak_ptr<T>& weak, T* object, std::shared_ptr<T>& hold, int8_t& holdsOfWeak) {
        if (holdsOfWeak > 0 && weak.use_count() > holdsOfWeak) return object;
        return forCellsFirst(weak, object, hold, holdsOfWeak);
    }
    template <class T>
    T* forCellsFirst(const std::weak_ptr<T>& weak, T* object, std::shared_ptr<T>& hold, int8_t& holdsOfWeak);
    TableViewDataSource* sourceForCells() {
        return forCells(dataSource_, sourceObject_, passSource_, passHoldsOfSource_);
    }
    TableViewDelegate* delegateForCells() {
        return forCells(tableDelegate_, delegateObject_, passDelegate_, passHoldsOfDelegate_);
    }
    double rowHeight_ = kDefaultRowHeight, estimatedRowHeight_ = 0;
    double sectionHeaderHeight_ = kTableViewAutomaticDimension, sectionFooterHeight_ = kTableViewAutomaticDimension;
    std::shared_ptr<View> tableHeader_, tableFooter_, background_;
    // Geometry: per section the header top, the first row's top, row tops (prefix sums, n + 1) and
    // the header and footer heights; the row heights behind them (measured ones kept across batches).
    std::vector<double> sectionTop_, rowsTop_, headerH_, footerH_;
    std::vector<std::vector<double>> rowTops_, heights_;
    // Per section the rows' tops in content coordinates (rowsTop_ + rowTops_, n + 1), which the
    // visible-row searches compare with the bounds.
    std::vector<std::vector<double>> contentTops_;
    // Where the last search for the first visible row ended (section, row): a scroll moves a few
    // rows a frame, so the next search walks from there before it falls back to bisecting.
    mutable size_t searchHintSection_ = SIZE_MAX, searchHintRow_ = 0;
    // Where the last run of visible rows ended (rowRunInRect), for the next search likewise.
    mutable size_t searchHintEnd_ = SIZE_MAX;
    // Per section: whether a row's top fails to rise above the one before it (a zero-height row,
    // or heights that are not finite and positive). Those sections are listed row by row.
    std::vector<char> unevenRows_;
    // Row tops and their evenness worked out while the heights were asked, standing for the next
    // computeLayout while askedTopsValid_ (cleared by any other change of heights_). heightChanges_
    // counts asks and other changes of heights_: an ask tells by it that one came during its calls.
    std::vector<std::vector<double>> askedTops_;
    std::vector<char> askedUneven_;
    bool askedTopsValid_ = false;
    uint64_t heightChanges_ = 0;
    std::vector<std::vector<bool>> measured_;
    size_t measuredRows_ = 0;  // how many entries of measured_ are true
    bool heightsStale_ = true;
    double contentBottom_ = 0;
    bool sectionViewHeights_ = false;  // some header or footer has a height (computeLayout)
    std::map<size_t, std::shared_ptr<View>> headers_, footers_;
    std::optional<IndexPath> deleteConfirmationPath_;
    // Whether a cell was ever given a "Delete" button: until then a leaving cell's button is not
    // looked for (a line of the cell the scroll step does not otherwise read).
    bool deleteButtonsShown_ = false;
    std::shared_ptr<TapGestureRecognizer> tap_;
    std::shared_ptr<SwipeGestureRecognizer> swipe_;
};

// A controller whose view is a table, its data source and delegate. A static table keeps the cells
// its scene built (staticSections) and hides rows through setRowHidden followed by reloadData.
class TableViewController : public ViewController,
                            public TableViewDataSource,
                            public TableViewDelegate {
public:
    explicit TableViewController(TableView::Style style = TableView::Style::Plain);
    std::shared_ptr<TableView> tableView();
    bool clearsSelectionOnViewWillAppear = true;
    std::shared_ptr<RefreshControl> refreshControl() { return tableView()->refreshControl(); }
    void setRefreshControl(std::shared_ptr<RefreshControl> control) { tableView()->setRefreshControl(std::move(control)); }

    struct StaticSection {
        std::optional<std::string> headerTitle, footerTitle;
        std::vector<std::shared_ptr<TableViewCell>> cells;
        std::vector<double> heights;  // per cell; empty or missing: the table's row height
    };
    std::vector<StaticSection> staticSections;
    void setRowHidden(IndexPath path, bool hidden);
    bool isRowHidden(IndexPath path) const;

    // The data source and delegate answer from the static sections (override for dynamic tables).
    size_t numberOfSectionsInTableView(TableView&) override;
    size_t tableViewNumberOfRowsInSection(TableView&, size_t section) override;
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath path) override;
    std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, size_t section) override;
    std::optional<std::string> tableViewTitleForFooterInSection(TableView&, size_t section) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath path) override;
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t section) override;
    std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t section) override;

    void loadView() override;
    void viewWillAppear(bool animated) override;

private:
    bool sectionAllHidden(size_t section) const;
    TableView::Style style_;
    std::vector<std::vector<bool>> hidden_;
};

}  // namespace rh
