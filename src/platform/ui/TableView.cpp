#include "platform/ui/TableView.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/Window.h"

namespace rh {

namespace table_view_detail {

constexpr double kDeleteButtonWidth = 80;

// The last index whose value is at or below `y` in an ascending list (0 when none is): what
// upper_bound finds, less one. From `hint` (SIZE_MAX for none) it walks a few steps first.
// Inlined into the scroll step's searches (a call and its register saves cost as much as the walk).
[[gnu::always_inline]] inline size_t lastAtOrAbove(const std::vector<double>& tops, double y, size_t hint) {
    constexpr int kWalk = 8;
    if (hint < tops.size()) {
        size_t r = hint;
        int steps = 0;
        while (r + 1 < tops.size() && tops[r + 1] <= y && steps < kWalk) {
            ++r;
            ++steps;
        }
        while (r > 0 && tops[r] > y && steps < kWalk) {
            --r;
            ++steps;
        }
        // Settled: the next one lies below `y` (or there is none) and this one does not, unless
        // it is the first.
        bool nextBelow = r + 1 >= tops.size() || tops[r + 1] > y;
        if (nextBelow && (tops[r] <= y || r == 0)) return r;
    }
    size_t r = size_t(std::upper_bound(tops.begin(), tops.end(), y) - tops.begin());
    return r == 0 ? 0 : r - 1;
}

// The first index of [lo, hi) where `below` fails (hi when it holds throughout); `below` holds on a
// prefix of the range. From `hint` (outside the range for none) it walks a few steps first.
template <class Below>
[[gnu::always_inline]] inline size_t firstNotBelow(size_t lo, size_t hi, size_t hint, Below below) {
    constexpr int kWalk = 8;
    if (hint >= lo && hint <= hi) {
        size_t r = hint;
        int steps = 0;
        while (r < hi && below(r) && steps < kWalk) {
            ++r;
            ++steps;
        }
        while (r > lo && !below(r - 1) && steps < kWalk) {
            --r;
            ++steps;
        }
        if ((r == hi || !below(r)) && (r == lo || below(r - 1))) return r;
    }
    while (lo < hi) {
        size_t mid = lo + (hi - lo) / 2;
        if (below(mid))
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

}  // namespace table_view_detail

// --- Cells ---

TableViewCell::TableViewCell(Style style, const std::string& reuseIdentifier)
    : ReusableView(Rect(0, 0, 320, TableView::kDefaultRowHeight)), style_(style) {
    isTableViewCell_ = true;
    content_ = std::make_shared<View>(bounds());
    content_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    addSubview(content_);
    // Cells built by hand with an identifier are recycled under it.
    setReuseIdentifier(reuseIdentifier);
}

Label& TableViewCell::textLabel() {
    if (!text_) {
        text_ = std::make_shared<Label>();
        content_->addSubview(text_);
        setNeedsLayout();
    }
    return *text_;
}

Label& TableViewCell::detailTextLabel() {
    if (!detail_) {
        detail_ = std::make_shared<Label>();
        content_->addSubview(detail_);
        setNeedsLayout();
    }
    return *detail_;
}

ImageView& TableViewCell::imageView() {
    if (!image_) {
        image_ = std::make_shared<ImageView>();
        content_->addSubview(image_);
        setNeedsLayout();
    }
    return *image_;
}

void TableViewCell::setAccessoryType(AccessoryType type) {
    accessory_ = type;
    const char* glyph = type == AccessoryType::Checkmark ? "\u2713" : type == AccessoryType::DisclosureIndicator ? "\u203A" : nullptr;
    if (!glyph) {
        if (accessoryLabel_) accessoryLabel_->removeFromSuperview();
        accessoryLabel_.reset();
        return;
    }
    if (!accessoryLabel_) {
        accessoryLabel_ = std::make_shared<Label>();
        accessoryLabel_->setTextAlignment(TextAlignment::Center);
        addSubview(accessoryLabel_);
    }
    accessoryLabel_->setText(glyph);
    const bool check = type == AccessoryType::Checkmark;
    accessoryLabel_->setFont(Font{"HelveticaNeue", check ? 18.0 : 26.0});
    accessoryLabel_->setTextColor(check ? Color::rgb255(0, 122, 255) : Color::rgb255(199, 199, 204));
    setNeedsLayout();
}

void TableViewCell::layoutSubviews() {
    ReusableView::layoutSubviews();
    Rect b = bounds();
    double x = 15;
    if (image_) {
        image_->setFrame(Rect(x, 0, b.height(), b.height()));
        x += b.height() + 10;
    }
    double right = 15;
    if (accessoryLabel_) {
        accessoryLabel_->setFrame(Rect(b.width() - 10 - 20, 0, 20, b.height()));
        right += 20;
    }
    double width = std::max(0.0, b.width() - x - right);
    if (style_ == Style::Subtitle && detail_) {
        if (text_) text_->setFrame(Rect(x, 0, width, b.height() / 2));
        detail_->setFrame(Rect(x, b.height() / 2, width, b.height() / 2));
    } else {
        if (text_) text_->setFrame(Rect(x, 0, detail_ ? width / 2 : width, b.height()));
        if (detail_) detail_->setFrame(Rect(x + width / 2, 0, width / 2, b.height()));
    }
    if (deleteButton_)
        deleteButton_->setFrame(Rect(b.width() - table_view_detail::kDeleteButtonWidth, 0,
                                     table_view_detail::kDeleteButtonWidth, b.height()));
}

void TableViewCell::describe(std::ostream& out) const {
    ReusableView::describe(out);
    if (deleteButton_) out << " confirmingDelete";
}

TableViewHeaderFooterView::TableViewHeaderFooterView(const std::string& title) {
    label_ = std::make_shared<Label>();
    label_->setText(title);
    label_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    addSubview(label_);
}

// --- Table ---

TableView::TableView(Rect frame, Style style) : ListView(frame), style_(style) {
    setMeasuresCells(automaticHeights());
    noteSupplementaryViews();
    tap_ = std::make_shared<TapGestureRecognizer>();
    tap_->setCancelsTouchesInView(false);
    tap_->addTarget([this](GestureRecognizer& g) { handleTap(g); });
    addGestureRecognizer(tap_);
    swipe_ = std::make_shared<SwipeGestureRecognizer>();
    swipe_->direction = SwipeLeft;
    swipe_->addTarget([this](GestureRecognizer& g) { handleSwipe(g); });
    addGestureRecognizer(swipe_);
}

TableView::~TableView() = default;

void TableView::setDelegate(std::weak_ptr<TableViewDelegate> delegate) {
    RH_DCHECK_MAIN_THREAD();
    tableDelegate_ = delegate;
    delegateObject_ = delegate.lock().get();
    static const TableViewDelegate plain;
    delegateHearsWillDisplay_ =
        delegateObject_ && ui_internal::overridesMember(*delegateObject_, plain,
                                                        &TableViewDelegate::tableViewWillDisplayCellForRowAtIndexPath);
    delegateHearsEndDisplaying_ =
        delegateObject_ && ui_internal::overridesMember(*delegateObject_, plain,
                                                        &TableViewDelegate::tableViewDidEndDisplayingCellForRowAtIndexPath);
    setStepDisplayCalls(delegateHearsWillDisplay_, delegateHearsEndDisplaying_ || deleteButtonsShown_);
    passDelegate_.reset();
    forgetPassHolds();
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
}

void TableView::setTableHeaderView(std::shared_ptr<View> view) {
    RH_DCHECK_MAIN_THREAD();
    if (tableHeader_) tableHeader_->removeFromSuperview();
    tableHeader_ = std::move(view);
    if (tableHeader_) addSubview(tableHeader_);
    heightsStale_ = true;
    rebuildLayout();
    setNeedsLayout();
}

void TableView::setTableFooterView(std::shared_ptr<View> view) {
    RH_DCHECK_MAIN_THREAD();
    if (tableFooter_) tableFooter_->removeFromSuperview();
    tableFooter_ = std::move(view);
    if (tableFooter_) addSubview(tableFooter_);
    rebuildLayout();
    setNeedsLayout();
}

void TableView::setBackgroundView(std::shared_ptr<View> view) {
    RH_DCHECK_MAIN_THREAD();
    if (background_) background_->removeFromSuperview();
    background_ = std::move(view);
    if (background_) {
        background_->setFrame(bounds());
        insertSubviewAtIndex(background_, 0);
    }
}

void TableView::registerPrototype(const std::string& identifier,
                                  std::function<std::shared_ptr<TableViewCell>()> factory) {
    RH_DCHECK_MAIN_THREAD();
    registerCellFactory(identifier, [factory = std::move(factory)] { return std::shared_ptr<ReusableView>(factory()); });
}

std::shared_ptr<TableViewCell> TableView::dequeueReusableCellWithIdentifier(const std::string& identifier) {
    RH_DCHECK_MAIN_THREAD();
    return asTableCell(dequeueReusable(identifier));
}

void TableView::reloadData() {
    RH_DCHECK_MAIN_THREAD();
    heightsStale_ = true;
    headers_.clear();
    footers_.clear();
    noteSupplementaryViews();
    hideDeleteConfirmation();
    removeSectionHeaderViews();
    ListView::reloadData();
}

size_t TableView::dataSourceSections() {
    auto ds = dataSource();
    return ds ? ds->numberOfSectionsInTableView(*this) : 0;
}

size_t TableView::dataSourceRows(size_t section) {
    auto ds = dataSource();
    return ds ? ds->tableViewNumberOfRowsInSection(*this, section) : 0;
}

std::shared_ptr<ReusableView> TableView::dataSourceCell(IndexPath path) {
    if (inCellPass()) {
        auto* ds = sourceForCells();
        return ds ? ds->tableViewCellForRowAtIndexPath(*this, path) : nullptr;
    }
    auto ds = dataSource();
    return ds ? ds->tableViewCellForRowAtIndexPath(*this, path) : nullptr;
}

// During a pass over the visible cells the data source and the delegate are locked once and held
// until it ends (atomic counts per call cost a scroll step more than its arithmetic); one object
// that is both is held once. A call goes to the object only while someone besides the pass owns it,
// as a lock per call would find it; when only the pass does, the pass lets it go there and then.
// Which holds own the weak pointer's object is worked out once per change of a hold or a pointer
// (`holdsOfWeak`), not per call.
template <class T>
T* TableView::forCellsFirst(const std::weak_ptr<T>& weak, T* object, std::shared_ptr<T>& hold, int8_t& holdsOfWeak) {
    auto heldBy = [&](const auto& h) { return h && !weak.owner_before(h) && !h.owner_before(weak); };
    if (holdsOfWeak < 0) holdsOfWeak = int8_t(int(heldBy(passSource_)) + int(heldBy(passDelegate_)));
    const long ours = holdsOfWeak;
    if (ours > 0) {
        if (weak.use_count() > ours) return object;
        bool bySource = heldBy(passSource_), byDelegate = heldBy(passDelegate_);
        if (bySource) passSource_.reset();
        if (byDelegate) passDelegate_.reset();
        forgetPassHolds();
        return nullptr;
    }
    hold = weak.lock();
    forgetPassHolds();
    // The hold just taken owns the object (with the other hold when that holds it too): the
    // step's next cell finds it counted.
    if (hold) holdsOfWeak = int8_t(int(heldBy(passSource_)) + int(heldBy(passDelegate_)));
    return hold.get();
}

void TableView::cellPassEnded() {
    if (inOffsetChange()) return;  // kept for the did-scroll call (offsetChangeEnded)
    passSource_.reset();
    passDelegate_.reset();
    forgetPassHolds();
}

ScrollViewDelegate* TableView::delegateForDidScroll(std::shared_ptr<ScrollViewDelegate>& hold) {
    if (passSource_ || passDelegate_) {
        const auto& weak = delegateWeak();
        auto heldBy = [&](const auto& h) { return h && !weak.owner_before(h) && !h.owner_before(weak); };
        const long holds = long(heldBy(passSource_)) + long(heldBy(passDelegate_));
        // Held by the pass alone: its owners let go of it during the step, so it hears nothing more
        // (as a lock after the pass would have found it gone).
        if (holds > 0) return weak.use_count() > holds ? delegateObject() : nullptr;
    }
    return ScrollView::delegateForDidScroll(hold);
}

void TableView::letGoAfterOffsetChange() {
    if (inCellPass()) return;
    // Moved out first (letting go may end the table's owner, and the table with it), the table's
    // hold on itself last of all.
    auto keep = takeChangeKeep();
    auto source = std::move(passSource_);
    auto delegate = std::move(passDelegate_);
    forgetPassHolds();
}

std::shared_ptr<ReusableView> TableView::makeEmptyCell() { return std::make_shared<TableViewCell>(); }

double TableView::heightForRow(IndexPath path, TableViewDelegate* d) {
    if (d)
        if (auto h = d->tableViewHeightForRowAtIndexPath(*this, path); h && *h != kTableViewAutomaticDimension)
            return *h;
    return unansweredHeight(path, d);
}

// Every row's height in row order, summed into askedTops_[section] as the answers come (the adds
// wait on nothing while the calls out take their time). heights_[section] holds the section's
// row count. A change of the heights during a call (a delegate reloading the table from inside
// it) is told by heightChanges_: the rest are asked as before, each row's place looked up after
// its call, and the tops do not stand.
bool TableView::askRowHeights(size_t section, TableViewDelegate* d) {
    const uint64_t serial = ++heightChanges_;
    askedTopsValid_ = false;  // no layout takes tops while they are summed
    const size_t rows = counts()[section];
    if (!d || heights_[section].size() != rows) {
        askRowHeightsFrom(section, 0, d);
        return false;
    }
    if (section >= askedTops_.size()) askedTops_.resize(section + 1);
    if (section >= askedUneven_.size()) askedUneven_.resize(section + 1);
    auto& asked = askedTops_[section];
    asked.resize(rows + 1);
    double* top = asked.data();
    double* height = heights_[section].data();
    top[0] = 0;
    bool uneven = false;
    for (size_t r = 0; r < rows; ++r) {
        const auto h = d->tableViewHeightForRowAtIndexPath(*this, {section, r});
        const double answer = h && *h != kTableViewAutomaticDimension ? *h : unansweredHeight({section, r}, d);
        if (heightChanges_ != serial) [[unlikely]] {
            if (section < heights_.size() && r < heights_[section].size()) heights_[section][r] = answer;
            askRowHeightsFrom(section, r + 1, d);
            return false;
        }
        height[r] = answer;
        const double next = top[r] + answer;
        uneven |= !(next > top[r]);
        top[r + 1] = next;
    }
    askedUneven_[section] = uneven;
    return true;
}

void TableView::askRowHeightsFrom(size_t section, size_t first, TableViewDelegate* d) {
    for (size_t r = first; section < counts().size() && r < counts()[section]; ++r) {
        double height;
        if (d) {
            auto h = d->tableViewHeightForRowAtIndexPath(*this, {section, r});
            height = h && *h != kTableViewAutomaticDimension ? *h : unansweredHeight({section, r}, d);
        } else {
            height = unansweredHeight({section, r}, nullptr);
        }
        if (section < heights_.size() && r < heights_[section].size()) heights_[section][r] = height;
    }
}

// Every row's height asked again, with the tops summed on the way (taken by computeLayout).
void TableView::askAllRowHeights(TableViewDelegate* d) {
    ++heightChanges_;  // the vectors are sized again: an ask running outside this one stops its sums
    const auto& c = counts();
    askedTops_.resize(c.size());
    askedUneven_.assign(c.size(), 0);
    // A change of the heights during one section's asks leaves every section's tops aside.
    bool kept = true;
    for (size_t s = 0; s < c.size(); ++s) {
        heights_[s].resize(c[s]);
        measured_[s].assign(c[s], false);
        kept = askRowHeights(s, d) && kept;
    }
    askedTopsValid_ = kept && askedTops_.size() == c.size();
}

double TableView::unansweredHeight(IndexPath path, TableViewDelegate* d) {
    if (!automaticHeights()) return rowHeight_;
    if (d)
        if (auto h = d->tableViewEstimatedHeightForRowAtIndexPath(*this, path)) return *h;
    return estimatedRowHeight_ > 0 ? estimatedRowHeight_ : kDefaultRowHeight;
}

double TableView::headerHeight(size_t section) {
    if (auto d = tableDelegate()) {
        if (auto h = d->tableViewHeightForHeaderInSection(*this, section)) return *h;
        if (sectionHeaderHeight_ >= 0 && d->tableViewViewForHeaderInSection(*this, section)) return sectionHeaderHeight_;
    }
    if (auto ds = dataSource(); ds && ds->tableViewTitleForHeaderInSection(*this, section))
        return sectionHeaderHeight_ >= 0 ? sectionHeaderHeight_ : kDefaultTitleHeaderHeight;
    return 0;
}

double TableView::footerHeight(size_t section) {
    if (auto d = tableDelegate()) {
        if (auto h = d->tableViewHeightForFooterInSection(*this, section)) return *h;
        if (sectionFooterHeight_ >= 0 && d->tableViewViewForFooterInSection(*this, section)) return sectionFooterHeight_;
    }
    if (auto ds = dataSource(); ds && ds->tableViewTitleForFooterInSection(*this, section))
        return sectionFooterHeight_ >= 0 ? sectionFooterHeight_ : kDefaultTitleHeaderHeight;
    return 0;
}

void TableView::batchApplied(const BatchMapping& mapping) {
    // Heights are asked again; measured (automatic) heights follow their rows. Without measured
    // rows nothing follows: the heights are asked into the vectors already there.
    if (measuredRows_ == 0) {
        heights_.resize(counts().size());
        measured_.resize(counts().size());
        auto delegate = tableDelegate();  // asked once per batch, not per row
        askAllRowHeights(delegate.get());
        heightsStale_ = false;
        headers_.clear();
        footers_.clear();
        noteSupplementaryViews();
        removeSectionHeaderViews();
        hideDeleteConfirmation();
        return;
    }
    std::vector<std::vector<double>> kept(counts().size());
    std::vector<std::vector<bool>> keptMeasured(counts().size());
    for (size_t s = 0; s < counts().size(); ++s) {
        kept[s].assign(counts()[s], -1);
        keptMeasured[s].assign(counts()[s], false);
    }
    size_t measured = 0;
    for (size_t s = 0; s < measured_.size(); ++s)
        for (size_t r = 0; r < measured_[s].size(); ++r)
            if (measured_[s][r])
                if (auto np = mapping.newPath({s, r}); np && np->section < kept.size() && np->row < kept[np->section].size()) {
                    kept[np->section][np->row] = heights_[s][r];
                    if (!keptMeasured[np->section][np->row]) ++measured;
                    keptMeasured[np->section][np->row] = true;
                }
    ++heightChanges_;
    askedTopsValid_ = false;
    heights_.assign(counts().size(), {});
    auto delegate = tableDelegate();  // asked once per batch, not per row
    for (size_t s = 0; s < counts().size(); ++s) {
        heights_[s].resize(counts()[s]);
        for (size_t r = 0; r < counts()[s]; ++r)
            heights_[s][r] = keptMeasured[s][r] ? kept[s][r] : heightForRow({s, r}, delegate.get());
    }
    measured_ = std::move(keptMeasured);
    measuredRows_ = measured;
    heightsStale_ = false;
    headers_.clear();
    footers_.clear();
    noteSupplementaryViews();
    removeSectionHeaderViews();
    hideDeleteConfirmation();
}

namespace table_view_detail {
bool isSectionHeaderView(const View& view) {
    if (view.accessibilityIdentifier() == "sectionHeader") return true;
    // The table's own cells and plain views are settled by their exact type, without the cast's
    // walk of the class tree (a batch looks at every subview).
    const std::type_info& type = typeid(view);
    if (type == typeid(TableViewCell) || type == typeid(View)) return false;
    if (type == typeid(TableViewHeaderFooterView)) return true;
    return dynamic_cast<const TableViewHeaderFooterView*>(&view) != nullptr;
}
}  // namespace table_view_detail

void TableView::removeSectionHeaderViews() {
    // Looked for first without copying the subviews: most passes find none.
    const auto& subs = subviews();
    if (std::none_of(subs.begin(), subs.end(), [](const auto& v) { return table_view_detail::isSectionHeaderView(*v); }))
        return;
    for (auto& sub : std::vector<std::shared_ptr<View>>(subviews()))
        if (table_view_detail::isSectionHeaderView(*sub)) sub->removeFromSuperview();
}

void TableView::computeLayout() {
    const auto& c = counts();
    size_t n = c.size();
    // The column the list frames rows from is published again once the tops below are written (a
    // delegate asked meanwhile may lay the table out: frameForPath answers until then).
    columnLayout_ = false;
    if (heightsStale_) {
        auto delegate = tableDelegate();
        heights_.assign(n, {});
        measured_.assign(n, {});
        measuredRows_ = 0;
        askAllRowHeights(delegate.get());
        heightsStale_ = false;
    }
    // The tops summed while the heights were asked, when nothing changed the heights since.
    const bool asked = askedTopsValid_ && askedTops_.size() == n && askedUneven_.size() == n;
    askedTopsValid_ = false;
    const uint64_t changes = heightChanges_;  // a header's or footer's call may reload the table
    sectionTop_.resize(n);
    rowsTop_.resize(n);
    headerH_.resize(n);
    footerH_.resize(n);
    rowTops_.resize(n);
    contentTops_.resize(n);
    unevenRows_.assign(n, 0);
    double width = bounds().width();
    double y = 0;
    if (tableHeader_) {
        Rect f = tableHeader_->frame();
        tableHeader_->setFrame(Rect(0, 0, width, f.height()));
        y = f.height();
    }
    for (size_t s = 0; s < n; ++s) {
        sectionTop_[s] = y;
        headerH_[s] = headerHeight(s);
        y += headerH_[s];
        rowsTop_[s] = y;
        auto& tops = rowTops_[s];
        auto& inContent = contentTops_[s];
        const size_t rows = c[s];
        const double base = y;
        double acc = 0;
        inContent.resize(rows + 1);
        double* contentTop = inContent.data();
        if (asked && heightChanges_ == changes && s < askedTops_.size() && askedTops_[s].size() == rows + 1 &&
            s < askedUneven_.size() && heights_[s].size() == rows) {
            // Summed already: taken as they are (the old tops kept as the next ask's storage).
            tops.swap(askedTops_[s]);
            unevenRows_[s] = askedUneven_[s];
            const double* top = tops.data();
            for (size_t r = 0; r <= rows; ++r) contentTop[r] = base + top[r];
            acc = top[rows];
        } else {
            // Both lists of tops in one walk of the heights.
            tops.resize(rows + 1);
            const double* height = heights_[s].data();
            double* top = tops.data();
            bool uneven = false;
            for (size_t r = 0; r < rows; ++r) {
                const double next = acc + height[r];
                top[r] = acc;
                contentTop[r] = base + acc;
                uneven |= !(next > acc);
                acc = next;
            }
            unevenRows_[s] = uneven;
            top[rows] = acc;
            contentTop[rows] = base + acc;
        }
        y += acc;
        footerH_[s] = footerHeight(s);
        y += footerH_[s];
    }
    columnSections_.resize(rowTops_.size());
    for (size_t s = 0; s < rowTops_.size(); ++s)
        columnSections_[s] = {contentTops_[s].data(), rowTops_[s].data(), rowTops_[s].size() - 1};
    columnLayout_ = true;
    contentBottom_ = y;
    sectionViewHeights_ = std::any_of(headerH_.begin(), headerH_.end(), [](double h) { return h > 0; }) ||
                          std::any_of(footerH_.begin(), footerH_.end(), [](double h) { return h > 0; });
    noteSupplementaryViews();
    if (tableFooter_) {
        Rect f = tableFooter_->frame();
        tableFooter_->setFrame(Rect(0, y, width, f.height()));
        y += f.height();
    }
    if (background_) background_->setFrame(bounds());
    setContentSize({width, y});
}

Rect TableView::frameForPath(IndexPath p) const {
    if (p.section >= rowTops_.size() || p.row + 1 >= rowTops_[p.section].size()) return {};
    const auto& tops = rowTops_[p.section];
    return Rect(0, rowsTop_[p.section] + tops[p.row], bounds().width(), tops[p.row + 1] - tops[p.row]);
}

Rect TableView::rectForHeaderInSection(size_t section) const {
    if (section >= sectionTop_.size()) return {};
    return Rect(0, sectionTop_[section], bounds().width(), headerH_[section]);
}

void TableView::pathsInRect(Rect rect, std::vector<IndexPath>& out) const {
    double top = rect.y(), bottom = rect.maxY();
    size_t n = sectionTop_.size();
    // The last section starting at or above the rect's top.
    size_t s = size_t(std::upper_bound(sectionTop_.begin(), sectionTop_.end(), top) - sectionTop_.begin());
    s = s == 0 ? 0 : s - 1;
    for (; s < n && sectionTop_[s] < bottom; ++s) {
        const auto& tops = contentTops_[s];
        // First row whose bottom is below the rect's top: the last row whose top is at or above
        // it (row 0 when none is).
        size_t r = table_view_detail::lastAtOrAbove(tops, top, s == searchHintSection_ ? searchHintRow_ : SIZE_MAX);
        searchHintSection_ = s;
        searchHintRow_ = r;
        for (; r + 1 < tops.size() && tops[r] < bottom; ++r) {
            if (tops[r + 1] <= tops[r]) continue;  // a hidden (zero-height) row
            if (tops[r + 1] <= top) continue;
            out.push_back({s, r});
        }
    }
}

namespace table_view_detail {
// Whether a value lies above `limit` (`kStrict`) or at or above it; count8 counts eight values at
// once, two to a vector register.
template <bool kStrict>
struct Above {
    double limit;
    bool operator()(double v) const { return kStrict ? v < limit : v <= limit; }
    size_t count8(const double* p) const {
        using Pair = double __attribute__((vector_size(16)));
        using Mask = long long __attribute__((vector_size(16)));
        // Loaded pair by pair (an array of four was copied through the stack).
        Pair v0, v1, v2, v3;
        std::memcpy(&v0, p, sizeof v0);
        std::memcpy(&v1, p + 2, sizeof v1);
        std::memcpy(&v2, p + 4, sizeof v2);
        std::memcpy(&v3, p + 6, sizeof v3);
        const Pair l = {limit, limit};
        Mask m;
        if constexpr (kStrict)
            m = (v0 < l) + (v1 < l) + (v2 < l) + (v3 < l);
        else
            m = (v0 <= l) + (v1 <= l) + (v2 <= l) + (v3 <= l);
        return size_t(-(m[0] + m[1]));  // each true lane is -1
    }
};

// The first index of [0, n] at which `above` fails for a[i] (n when it holds throughout), `above`
// holding on a prefix. Near `hint` the eight values from it (or up to it) are counted, without a
// branch on where the answer lies among them (at either end of the list the eight end there);
// further away, or without a hint, a bisection.
template <bool kStrict>
[[gnu::always_inline]] inline size_t countedPartition(const double* a, size_t n, size_t hint, Above<kStrict> above) {
    constexpr size_t kLook = 8;
    if (hint <= n && n >= kLook) {
        const bool after = hint == 0 || above(a[hint - 1]);
        const size_t from = after ? std::min(hint, n - kLook) : (hint >= kLook ? hint - kLook : 0);
        const size_t c = above.count8(a + from);
        // After the hint: the answer is among the eight unless all hold and more follow. Before
        // it: unless none holds and more come before.
        if (after ? (c < kLook || from + kLook == n) : (c > 0 || from == 0)) return from + c;
    }
    return size_t(std::partition_point(a, a + n, above) - a);
}
}  // namespace table_view_detail

// The rows pathsInRect lists, found by their ends: in a section whose tops rise row by row, the
// rows it lists are those from the first whose bottom is below the rect's top up to the first
// whose top is not above the rect's bottom (the same values compared as there).
bool TableView::rowRunInRect(double top, double bottom, IndexPath& first, size_t& count) const {
    if (sectionTop_.size() == 1) {
        // One section (a scrolling list's usual table): both ends counted from where the last
        // run's were, each on its own (no end waits for the other).
        if (!(sectionTop_[0] < bottom) || unevenRows_[0]) return false;
        const double* tops = contentTops_[0].data();
        const size_t rows = contentTops_[0].size() - 1;
        const size_t hintFirst = searchHintSection_ == 0 ? searchHintRow_ : SIZE_MAX;
        // Rows whose bottom is at or above the top, and rows whose top is above the bottom.
        const size_t r = table_view_detail::countedPartition(tops + 1, rows, hintFirst, table_view_detail::Above<false>{top});
        const size_t end = table_view_detail::countedPartition(tops, rows, searchHintEnd_, table_view_detail::Above<true>{bottom});
        searchHintSection_ = 0;
        searchHintRow_ = r;
        searchHintEnd_ = end;
        if (end <= r) return false;
        first = {0, r};
        count = end - r;
        return true;
    }
    return rowRunInSections(top, bottom, first, count);
}

// Apart from the one section's search, so that its callers' registers are saved only here.
bool TableView::rowRunInSections(double top, double bottom, IndexPath& first, size_t& count) const {
    const size_t n = sectionTop_.size();
    size_t s = size_t(std::upper_bound(sectionTop_.begin(), sectionTop_.end(), top) - sectionTop_.begin());
    s = s == 0 ? 0 : s - 1;
    bool found = false;
    for (; s < n && sectionTop_[s] < bottom; ++s) {
        if (unevenRows_[s]) return false;
        const auto& tops = contentTops_[s];
        size_t r = table_view_detail::lastAtOrAbove(tops, top, s == searchHintSection_ ? searchHintRow_ : SIZE_MAX);
        searchHintSection_ = s;
        searchHintRow_ = r;
        size_t last = tops.size() - 1;  // rows are [0, last)
        auto above = [&](size_t i) { return tops[i] < bottom; };
        while (r < last && above(r) && tops[r + 1] <= top) ++r;
        size_t end = table_view_detail::firstNotBelow(r, last, searchHintEnd_, above);
        searchHintEnd_ = end;
        if (end == r) continue;
        if (found) return false;
        found = true;
        first = {s, r};
        count = end - r;
    }
    return found;
}

bool TableView::measureCell(ReusableView& cell, IndexPath p) {
    if (!automaticHeights() || p.section >= heights_.size() || p.row >= heights_[p.section].size()) return false;
    if (measured_[p.section][p.row]) return false;
    if (auto d = tableDelegate())
        if (auto h = d->tableViewHeightForRowAtIndexPath(*this, p); h && *h != kTableViewAutomaticDimension) return false;
    measured_[p.section][p.row] = true;
    ++measuredRows_;
    double h = cell.sizeThatFits({bounds().width(), 0}).height;
    if (h <= 0 || h == heights_[p.section][p.row]) return false;
    heights_[p.section][p.row] = h;
    ++heightChanges_;
    askedTopsValid_ = false;
    return true;
}

// Every visible cell of a table is a TableViewCell: the data source's answer or an empty one.
void TableView::cellWillDisplay(ReusableView& cell, IndexPath path) {
    if (!delegateHearsWillDisplay_) return;
    if (inCellPass()) {
        if (auto* d = delegateForCells())
            d->tableViewWillDisplayCellForRowAtIndexPath(*this, static_cast<TableViewCell&>(cell), path);
        return;
    }
    if (auto d = tableDelegate())
        d->tableViewWillDisplayCellForRowAtIndexPath(*this, static_cast<TableViewCell&>(cell), path);
}

void TableView::cellDidEndDisplaying(ReusableView& cell, IndexPath path) {
    auto& c = static_cast<TableViewCell&>(cell);
    if (deleteButtonsShown_ && c.deleteButton_) {
        c.deleteButton_->removeFromSuperview();
        c.deleteButton_.reset();
        deleteConfirmationPath_.reset();
    }
    if (!delegateHearsEndDisplaying_) return;
    if (inCellPass()) {
        if (auto* d = delegateForCells()) d->tableViewDidEndDisplayingCellForRowAtIndexPath(*this, c, path);
        return;
    }
    if (auto d = tableDelegate()) d->tableViewDidEndDisplayingCellForRowAtIndexPath(*this, c, path);
}

std::shared_ptr<View> TableView::makeHeaderFooter(size_t section, bool header) {
    std::shared_ptr<View> view;
    if (auto d = tableDelegate())
        view = header ? d->tableViewViewForHeaderInSection(*this, section) : d->tableViewViewForFooterInSection(*this, section);
    if (!view)
        if (auto ds = dataSource()) {
            auto title = header ? ds->tableViewTitleForHeaderInSection(*this, section)
                                : ds->tableViewTitleForFooterInSection(*this, section);
            if (title) view = std::make_shared<TableViewHeaderFooterView>(*title);
        }
    if (!view) view = std::make_shared<View>();
    view->setAccessibilityIdentifier(view->accessibilityIdentifier().empty() ? "sectionHeader"
                                                                             : view->accessibilityIdentifier());
    return view;
}

void TableView::layoutSupplementaryViews() {
    // No section with a header or footer and none shown: nothing to add, move or take away.
    if (!hasSupplementaryViews()) return;
    Rect b = bounds();
    for (size_t s = 0; s < sectionTop_.size(); ++s) {
        for (bool header : {true, false}) {
            auto& cache = header ? headers_ : footers_;
            double h = header ? headerH_[s] : footerH_[s];
            Rect r = header ? Rect(0, sectionTop_[s], b.width(), h)
                            : Rect(0, rowsTop_[s] + rowTops_[s].back(), b.width(), h);
            bool shows = h > 0 && r.y() < b.maxY() && r.maxY() > b.y();
            if (!shows && cache.empty()) continue;  // nothing to take away
            auto it = cache.find(s);
            if (!shows) {
                if (it != cache.end()) {
                    it->second->removeFromSuperview();
                    cache.erase(it);
                }
                continue;
            }
            if (it == cache.end()) {
                it = cache.emplace(s, makeHeaderFooter(s, header)).first;
                addSubview(it->second);
            } else if (addedCells()) {
                bringSubviewToFront(it->second.get());
            }
            if (it->second->frame() != r) it->second->setFrame(r);
        }
    }
    noteSupplementaryViews();
}

std::vector<std::shared_ptr<TableViewCell>> TableView::visibleCells() const {
    // Every visible cell of a table is a TableViewCell (the data source's or an empty one): cast
    // on the cell's mark, without a list of the views first.
    std::vector<std::shared_ptr<TableViewCell>> out;
    out.reserve(visibleViewCount());
    forEachVisibleView([&](const std::shared_ptr<ReusableView>& v) {
        if (v->isTableViewCell_) out.push_back(std::static_pointer_cast<TableViewCell>(v));
    });
    return out;
}

std::shared_ptr<TableViewCell> TableView::cellForRowAtIndexPath(IndexPath path) const {
    return asTableCell(visibleViewAtIndexPath(path));
}

std::shared_ptr<View> TableView::headerViewForSection(size_t section) const {
    auto it = headers_.find(section);
    return it == headers_.end() ? nullptr : it->second;
}

void TableView::selectRowAtIndexPath(std::optional<IndexPath> path, bool animated, ScrollPosition position) {
    RH_DCHECK_MAIN_THREAD();
    if (!path) {
        for (auto p : indexPathsForSelectedRows()) markSelected(p, false, animated);
        return;
    }
    if (!hasPath(*path)) {
        uiConsistencyFailure(UIRule::MissingIndexPath, "cannot select row " + std::to_string(path->row) +
                                                           " in section " + std::to_string(path->section));
        return;
    }
    markSelected(*path, true, animated);
    if (position != ScrollPosition::None) scrollToPath(*path, position, animated);
}

void TableView::deselectRowAtIndexPath(IndexPath path, bool animated) { markSelected(path, false, animated); }

void TableView::userSelectRow(IndexPath path) {
    if (!allowsSelection() || !hasPath(path)) return;
    auto keep = shared();
    auto d = tableDelegate();
    if (!allowsMultipleSelection()) {
        for (auto p : indexPathsForSelectedRows())
            if (p != path) {
                markSelected(p, false, false);
                if (d) d->tableViewDidDeselectRowAtIndexPath(*this, p);
            }
    } else if (auto sel = indexPathsForSelectedRows(); std::find(sel.begin(), sel.end(), path) != sel.end()) {
        markSelected(path, false, false);
        if (d) d->tableViewDidDeselectRowAtIndexPath(*this, path);
        return;
    }
    markSelected(path, true, false);
    if (d) d->tableViewDidSelectRowAtIndexPath(*this, path);
}

void TableView::handleTap(GestureRecognizer& g) {
    if (g.state() != kGestureRecognized) return;
    if (deleteConfirmationPath_) {
        hideDeleteConfirmation();
        return;
    }
    if (auto path = indexPathForRowAtPoint(g.locationInView(this))) userSelectRow(*path);
}

void TableView::handleSwipe(GestureRecognizer& g) {
    if (g.state() != kGestureRecognized) return;
    if (auto path = indexPathForRowAtPoint(g.locationInView(this))) showDeleteConfirmation(*path);
}

bool TableView::showDeleteConfirmation(IndexPath path) {
    auto ds = dataSource();
    if (!ds || !hasPath(path)) return false;
    if (!ds->tableViewCanEditRowAtIndexPath(*this, path).value_or(ds->tableViewCommitsEditing())) return false;
    auto cell = cellForRowAtIndexPath(path);
    if (!cell) return false;
    hideDeleteConfirmation();
    auto button = std::make_shared<Button>();
    button->setTitle("Delete", ControlStates::Normal);
    button->setAccessibilityIdentifier("delete");
    std::weak_ptr<View> weak = shared();
    button->addAction(
        "delete:",
        [weak, path](Control&) {
            auto v = weak.lock();
            if (!v) return;
            auto& table = static_cast<TableView&>(*v);
            table.hideDeleteConfirmation();
            if (auto source = table.dataSource())
                source->tableViewCommitEditingStyleForRowAtIndexPath(table, TableViewCellEditingStyle::Delete, path);
        },
        ControlEvent::TouchUpInside);
    cell->deleteButton_ = button;
    deleteButtonsShown_ = true;
    setStepDisplayCalls(delegateHearsWillDisplay_, true);
    cell->addSubview(button);
    cell->setNeedsLayout();
    cell->layoutIfNeeded();
    deleteConfirmationPath_ = path;
    return true;
}

void TableView::hideDeleteConfirmation() {
    if (!deleteConfirmationPath_) return;
    if (auto cell = cellForRowAtIndexPath(*deleteConfirmationPath_); cell && cell->deleteButton_) {
        cell->deleteButton_->removeFromSuperview();
        cell->deleteButton_.reset();
    }
    deleteConfirmationPath_.reset();
}


// --- Controller ---

TableViewController::TableViewController(TableView::Style style) : style_(style) {}

void TableViewController::loadView() {
    auto table = std::make_shared<TableView>(Screen::mainBounds(), style_);
    table->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    setView(table);
    auto self = std::dynamic_pointer_cast<TableViewController>(shared_from_this());
    table->setDataSource(std::static_pointer_cast<TableViewDataSource>(self));
    table->setDelegate(std::static_pointer_cast<TableViewDelegate>(self));
}

std::shared_ptr<TableView> TableViewController::tableView() { return std::dynamic_pointer_cast<TableView>(view()); }

void TableViewController::viewWillAppear(bool animated) {
    ViewController::viewWillAppear(animated);
    if (clearsSelectionOnViewWillAppear)
        for (auto p : tableView()->indexPathsForSelectedRows()) tableView()->deselectRowAtIndexPath(p, animated);
}

void TableViewController::setRowHidden(IndexPath path, bool hidden) {
    RH_DCHECK_MAIN_THREAD();
    if (hidden_.size() < staticSections.size()) hidden_.resize(staticSections.size());
    if (path.section >= staticSections.size() || path.row >= staticSections[path.section].cells.size()) {
        uiConsistencyFailure(UIRule::MissingIndexPath, "no static row " + std::to_string(path.row) + " in section " +
                                                           std::to_string(path.section));
        return;
    }
    auto& flags = hidden_[path.section];
    if (flags.size() < staticSections[path.section].cells.size()) flags.resize(staticSections[path.section].cells.size());
    flags[path.row] = hidden;
}

bool TableViewController::isRowHidden(IndexPath path) const {
    return path.section < hidden_.size() && path.row < hidden_[path.section].size() && hidden_[path.section][path.row];
}

bool TableViewController::sectionAllHidden(size_t section) const {
    if (section >= staticSections.size() || staticSections[section].cells.empty()) return false;
    for (size_t r = 0; r < staticSections[section].cells.size(); ++r)
        if (!isRowHidden({section, r})) return false;
    return true;
}

size_t TableViewController::numberOfSectionsInTableView(TableView&) { return staticSections.size(); }

size_t TableViewController::tableViewNumberOfRowsInSection(TableView&, size_t section) {
    return section < staticSections.size() ? staticSections[section].cells.size() : 0;
}

std::shared_ptr<TableViewCell> TableViewController::tableViewCellForRowAtIndexPath(TableView&, IndexPath path) {
    if (path.section >= staticSections.size() || path.row >= staticSections[path.section].cells.size()) return nullptr;
    return staticSections[path.section].cells[path.row];
}

std::optional<std::string> TableViewController::tableViewTitleForHeaderInSection(TableView&, size_t section) {
    if (section >= staticSections.size() || sectionAllHidden(section)) return std::nullopt;
    return staticSections[section].headerTitle;
}

std::optional<std::string> TableViewController::tableViewTitleForFooterInSection(TableView&, size_t section) {
    if (section >= staticSections.size() || sectionAllHidden(section)) return std::nullopt;
    return staticSections[section].footerTitle;
}

std::optional<double> TableViewController::tableViewHeightForRowAtIndexPath(TableView& table, IndexPath path) {
    if (path.section >= staticSections.size()) return kTableViewUnansweredHeight;
    if (isRowHidden(path)) return 0.0;
    const auto& heights = staticSections[path.section].heights;
    if (path.row < heights.size() && heights[path.row] > 0) return heights[path.row];
    return kTableViewUnansweredHeight;
}

std::optional<double> TableViewController::tableViewHeightForHeaderInSection(TableView&, size_t section) {
    if (sectionAllHidden(section)) return 0.0;
    return kTableViewUnansweredHeight;
}

std::optional<double> TableViewController::tableViewHeightForFooterInSection(TableView&, size_t section) {
    if (sectionAllHidden(section)) return 0.0;
    return kTableViewUnansweredHeight;
}

}  // namespace rh
