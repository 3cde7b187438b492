/*
 * Places items in wrapped lines, section by section, and answers the list base class with counts
 * and cells from the data source and with cached frames. computeLayout fills the per-section
 * vectors that frameForPath, pathsInRect and layoutSupplementaryViews read, so new counts,
 * delegate sizes or layout values show only after it runs again. Headers and footers live in a map
 * by kind and section and are recycled when they leave the bounds or a batch is applied. Taps run
 * highlighting and selection past the delegate, while a long press remembers a source and a target
 * path and moves the item when it ends. Data source and delegate are held weakly, so code here
 * locks them and copes with null.
 */
#include "platform/ui/CollectionView.h"

#include <algorithm>
#include <cmath>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/UIConsistency.h"

namespace rh {

namespace collection_view_detail {

// Flow layout along one axis: `main` is the scrolling axis (y for vertical), `cross` the other.
struct FlowAxis {
    bool vertical;
    double cross(Size s) const { return vertical ? s.width : s.height; }
    double main(Size s) const { return vertical ? s.height : s.width; }
    // Only the position is swapped, since the size is already in view terms: cross 110, main 60
    // gives x 110, y 60 when vertical and x 60, y 110 when horizontal.
    Rect rect(double crossPos, double mainPos, Size s) const {
        return vertical ? Rect(crossPos, mainPos, s.width, s.height) : Rect(mainPos, crossPos, s.width, s.height);
    }
};

}  // namespace collection_view_detail

CollectionViewCell::CollectionViewCell(Rect frame) : ReusableView(frame) {
    // asCollectionCell tests this mark before its static_cast. Setting it in the base constructor
    // marks subclasses too.
    isCollectionViewCell_ = true;
    content_ = std::make_shared<View>(bounds());
    // A cell made without a frame gets its size later, so the content view depends on this mask to
    // follow it.
    content_->setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    addSubview(content_);
}

void CollectionViewFlowLayout::invalidateLayout() {
    // view_ is null until a collection view adopts this layout, and again once that view is
    // destroyed; changed values then simply wait for the next computeLayout.
    if (!view_) return;
    // The rebuild comes first so that visible cells are placed by the new frames, not the old
    // ones.
    view_->rebuildLayout();
    view_->layoutVisibleCells();
}

// A null layout is replaced by a default one, so layout_ can be dereferenced without a check
// everywhere else.
CollectionView::CollectionView(Rect frame, std::shared_ptr<CollectionViewFlowLayout> layout)
    : ListView(frame), layout_(layout ? std::move(layout) : std::make_shared<CollectionViewFlowLayout>()) {
    // The back pointer has room for one view: a layout given to a second collection view refreshes
    // only that one from then on.
    layout_->view_ = this;
    tap_ = std::make_shared<TapGestureRecognizer>();
    tap_->setCancelsTouchesInView(false);
    // The targets capture a plain `this` because the view owns the recognisers; a shared pointer
    // here would form a cycle and keep the view alive.
    tap_->addTarget([this](GestureRecognizer& g) { handleTap(g); });
    addGestureRecognizer(tap_);
    longPress_ = std::make_shared<LongPressGestureRecognizer>();
    longPress_->addTarget([this](GestureRecognizer& g) { handleLongPress(g); });
    addGestureRecognizer(longPress_);
}

CollectionView::~CollectionView() {
    // A layout shared with a later view points at that view by now, and its link must survive this
    // destruction.
    if (layout_->view_ == this) layout_->view_ = nullptr;
}

void CollectionView::setDelegate(std::weak_ptr<CollectionViewDelegate> delegate) {
    RH_DCHECK_MAIN_THREAD();
    collectionDelegate_ = delegate;
    // A bare default delegate, the reference against which overridesMember compares the new
    // delegate's functions.
    static const CollectionViewDelegate plain;
    const auto object = delegate.lock();
    delegateHearsWillDisplay_ =
        object && ui_internal::overridesMember(static_cast<const CollectionViewDelegate&>(*object), plain,
                                               &CollectionViewDelegate::collectionViewWillDisplayCellForItemAtIndexPath);
    delegateHearsEndDisplaying_ =
        object && ui_internal::overridesMember(static_cast<const CollectionViewDelegate&>(*object), plain,
                                               &CollectionViewDelegate::collectionViewDidEndDisplayingCellForItemAtIndexPath);
    setStepDisplayCalls(delegateHearsWillDisplay_, delegateHearsEndDisplaying_);
    // The same object also serves as the scroll delegate. If it is null or already gone, the base
    // gets an empty pointer and both flags above are false.
    ScrollView::setDelegate(std::weak_ptr<ScrollViewDelegate>(delegate.lock()));
}

void CollectionView::setBackgroundView(std::shared_ptr<View> view) {
    RH_DCHECK_MAIN_THREAD();
    if (background_) background_->removeFromSuperview();
    background_ = std::move(view);
    if (background_) {
        background_->setFrame(bounds());
        // Index 0 puts the background behind the subviews already added. Passing null just removes
        // the old one.
        insertSubviewAtIndex(background_, 0);
    }
}

std::string CollectionView::supplementaryKey(std::string_view kind, const std::string& identifier) {
    // Prefixing the kind lets headers and footers share the cell registry: "SectionHeader" with
    // "title" becomes "SectionHeader/title". Registration and dequeueing both build the key here,
    // so they have to agree on its form.
    return std::string(kind) + "/" + identifier;
}

std::shared_ptr<CollectionViewCell> CollectionView::dequeueReusableCellWithReuseIdentifier(const std::string& identifier,
                                                                                           IndexPath path) {
    RH_DCHECK_MAIN_THREAD();
    return asCollectionCell(dequeueReusable(identifier, path, true));
}

std::shared_ptr<ReusableView> CollectionView::dequeueReusableSupplementaryViewOfKind(std::string_view kind,
                                                                                     const std::string& identifier,
                                                                                     IndexPath path) {
    RH_DCHECK_MAIN_THREAD();
    return dequeueReusable(supplementaryKey(kind, identifier), path);
}

size_t CollectionView::dataSourceSections() {
    auto ds = dataSource();
    // Without a live data source the collection counts as having no sections, instead of keeping
    // its last count.
    return ds ? ds->numberOfSectionsInCollectionView(*this) : 0;
}

size_t CollectionView::dataSourceRows(size_t section) {
    auto ds = dataSource();
    return ds ? ds->collectionViewNumberOfItemsInSection(*this, section) : 0;
}

std::shared_ptr<ReusableView> CollectionView::dataSourceCell(IndexPath path) {
    auto ds = dataSource();
    return ds ? ds->collectionViewCellForItemAtIndexPath(*this, path) : nullptr;
}

// It has to be a CollectionViewCell, since asCollectionCell turns a plain ReusableView into null.
std::shared_ptr<ReusableView> CollectionView::makeEmptyCell() { return std::make_shared<CollectionViewCell>(); }

// Walks the sections with one running position along the scrolling axis: header, leading inset,
// lines of items, trailing inset, footer. Each section's start and end are kept so that
// pathsInRect can skip it whole.
void CollectionView::computeLayout() {
    const auto& c = counts();
    auto d = collectionDelegate();
    const auto& L = *layout_;
    collection_view_detail::FlowAxis axis{L.scrollDirection == CollectionViewFlowLayout::ScrollDirection::Vertical};
    Size boundsSize = bounds().size;
    double extent = axis.cross(boundsSize);
    frames_.resize(c.size());
    headerFrames_.resize(c.size());
    footerFrames_.resize(c.size());
    sectionFrames_.resize(c.size());
    itemsInOrder_.assign(c.size(), 0);
    largestItemMain_.assign(c.size(), 0);
    framesVertical_ = axis.vertical;
    double pos = 0;  // along the scrolling axis
    for (size_t s = 0; s < c.size(); ++s) {
        double sectionStart = pos;
        Size header = L.headerReferenceSize, footer = L.footerReferenceSize;
        EdgeInsets inset = L.sectionInset;
        if (d) {
            // An empty answer keeps the layout's own value, so a delegate can override some
            // sections and leave others alone.
            if (auto h = d->collectionViewReferenceSizeForHeaderInSection(*this, s)) header = *h;
            if (auto f = d->collectionViewReferenceSizeForFooterInSection(*this, s)) footer = *f;
            if (auto i = d->collectionViewInsetForSectionAtIndex(*this, s)) inset = *i;
        }
        double headerMain = axis.main(header);
        // Only the reference size's length along the scrolling axis counts; across it the header
        // fills the bounds and ignores the inset. Vertically, a {0, 40} header in 320-wide bounds
        // becomes 320 by 40.
        headerFrames_[s] = axis.vertical ? Rect(0, pos, boundsSize.width, headerMain) : Rect(pos, 0, headerMain, boundsSize.height);
        pos += headerMain;
        double crossStart = axis.vertical ? inset.left : inset.top;
        double crossEnd = extent - (axis.vertical ? inset.right : inset.bottom);
        pos += axis.vertical ? inset.top : inset.left;
        double crossPos = crossStart, lineMain = 0;
        auto& frames = frames_[s];
        frames.resize(c[s]);
        for (size_t i = 0; i < c[s]; ++i) {
            Size size = L.itemSize;
            if (d)
                if (auto sz = d->collectionViewSizeForItemAtIndexPath(*this, {s, i})) size = *sz;
            // The first item of a line is placed even when it is too wide, which avoids wrapping
            // onto an empty line. With width 320, no inset, 100 by 100 items and spacing 10, items
            // start at 0, 110 and 220; the third ends at exactly 320 and fits. The fourth would
            // start at 330, so it wraps to 0 and pos grows by 110.
            if (crossPos > crossStart && crossPos + axis.cross(size) > crossEnd) {
                pos += lineMain + L.minimumLineSpacing;
                crossPos = crossStart;
                lineMain = 0;
            }
            frames[i] = axis.rect(crossPos, pos, size);
            crossPos += axis.cross(size) + L.minimumInteritemSpacing;
            // The longest item sets the line's length; shorter ones stay aligned to the line's
            // start.
            lineMain = std::max(lineMain, axis.main(size));
        }
        // pathsInRect may use binary search only if starts never decrease and every value is
        // finite. A negative line spacing can break that: 50-high items with spacing -60 put the
        // second line at -10, and the section then falls back to a full scan.
        bool inOrder = true;
        double largest = 0;
        for (size_t i = 0; i < frames.size(); ++i) {
            double start = axis.vertical ? frames[i].y() : frames[i].x();
            double main = axis.vertical ? frames[i].height() : frames[i].width();
            if (!std::isfinite(start) || !std::isfinite(main) ||
                (i > 0 && start < (axis.vertical ? frames[i - 1].y() : frames[i - 1].x())))
                inOrder = false;
            largest = std::max(largest, main);
        }
        itemsInOrder_[s] = inOrder;
        largestItemMain_[s] = largest;
        // Line spacing is added only on a wrap, so none follows the last line. A section without
        // items still takes up its header, insets and footer.
        pos += lineMain + (axis.vertical ? inset.bottom : inset.right);
        double footerMain = axis.main(footer);
        footerFrames_[s] = axis.vertical ? Rect(0, pos, boundsSize.width, footerMain) : Rect(pos, 0, footerMain, boundsSize.height);
        pos += footerMain;
        sectionFrames_[s] = axis.vertical ? Rect(0, sectionStart, boundsSize.width, pos - sectionStart)
                                          : Rect(sectionStart, 0, pos - sectionStart, boundsSize.height);
    }
    if (background_) background_->setFrame(bounds());
    // Across the scrolling axis the content is as large as the bounds, so the layout asks for
    // scrolling in one direction only.
    setContentSize(axis.vertical ? Size{boundsSize.width, pos} : Size{pos, boundsSize.height});
}

Rect CollectionView::frameForPath(IndexPath p) const {
    // A path outside the cached layout yields an empty rect, which covers paths the last
    // computeLayout did not know.
    if (p.section >= frames_.size() || p.row >= frames_[p.section].size()) return {};
    return frames_[p.section][p.row];
}

void CollectionView::pathsInRect(Rect rect, std::vector<IndexPath>& out) const {
    for (size_t s = 0; s < frames_.size(); ++s) {
        // An empty section frame is no proof that there are no items: bounds of zero width flatten
        // it while the items keep their own sizes, so such sections are still searched.
        if (!sectionFrames_[s].intersects(rect) && !sectionFrames_[s].isEmpty()) continue;
        const auto& frames = frames_[s];
        size_t from = 0, to = frames.size();
        if (itemsInOrder_[s]) {
            // An item meets the rect only if it starts before the rect's end and, being no longer
            // than the largest, starts less than that before the rect's start (the same sums as
            // Rect::intersects, so the bounds are exact); between them each is tested as before.
            bool v = framesVertical_;
            double lo = v ? rect.y() : rect.x(), hi = v ? rect.maxY() : rect.maxX(), largest = largestItemMain_[s];
            auto start = [v](const Rect& f) { return v ? f.y() : f.x(); };
            // With 50-high items starting at 0, 60, 120 and 180 and a rect from 100 to 150, the
            // first search drops item 0 (0 + 50 <= 100) and the second stops at item 3 (180 >=
            // 150), leaving items 1 and 2 to test.
            from = size_t(std::partition_point(frames.begin(), frames.end(),
                                               [&](const Rect& f) { return start(f) + largest <= lo; }) -
                          frames.begin());
            to = size_t(std::partition_point(frames.begin() + long(from), frames.end(),
                                             [&](const Rect& f) { return start(f) < hi; }) -
                        frames.begin());
        }
        for (size_t i = from; i < to; ++i)
            if (frames[i].intersects(rect)) out.push_back({s, i});
    }
}

void CollectionView::cellWillDisplay(ReusableView& cell, IndexPath path) {
    if (!delegateHearsWillDisplay_) return;
    if (auto d = collectionDelegate())
        if (auto* c = asCollectionCell(cell)) d->collectionViewWillDisplayCellForItemAtIndexPath(*this, *c, path);
}

void CollectionView::cellDidEndDisplaying(ReusableView& cell, IndexPath path) {
    if (!delegateHearsEndDisplaying_) return;
    if (auto d = collectionDelegate())
        if (auto* c = asCollectionCell(cell)) d->collectionViewDidEndDisplayingCellForItemAtIndexPath(*this, *c, path);
}

void CollectionView::dropSupplementaryViews() {
    for (auto& [key, view] : supplementary_) recycle(view);
    supplementary_.clear();
}

// The map is keyed by section number, which a batch can shift: after inserting a section at 0, the
// header stored under 0 belongs to section 1. Dropping them all makes the next layout pass ask the
// data source afresh.
void CollectionView::batchApplied(const BatchMapping&) { dropSupplementaryViews(); }

void CollectionView::layoutSupplementaryViews() {
    auto ds = dataSource();
    Rect b = bounds();
    for (size_t s = 0; s < headerFrames_.size(); ++s) {
        for (bool header : {true, false}) {
            std::string kind(header ? kCollectionElementKindSectionHeader : kCollectionElementKindSectionFooter);
            Rect f = header ? headerFrames_[s] : footerFrames_[s];
            auto key = std::make_pair(kind, s);
            auto it = supplementary_.find(key);
            // A zero-sized frame means no header or footer, so the data source is not asked for
            // one.
            bool shows = !f.isEmpty() && f.intersects(b);
            if (!shows) {
                if (it != supplementary_.end()) {
                    // The view is recycled before the erase, which destroys the map's reference to
                    // it.
                    recycle(it->second);
                    supplementary_.erase(it);
                }
                continue;
            }
            if (it == supplementary_.end()) {
                auto view = ds ? ds->collectionViewViewForSupplementaryElementOfKind(*this, kind, {s, 0}) : nullptr;
                // A refusal is not remembered, so the data source is asked again on each pass
                // while the frame is in view.
                if (!view) continue;
                it = supplementary_.emplace(key, view).first;
                addSubview(view);
            } else if (addedCells()) {
                // Cells added since would otherwise cover a header or footer that was already
                // there; a new one has just been added on top.
                bringSubviewToFront(it->second.get());
            }
            if (it->second->frame() != f) it->second->setFrame(f);
        }
    }
}

std::shared_ptr<ReusableView> CollectionView::supplementaryViewForElementKind(std::string_view kind, size_t section) const {
    auto it = supplementary_.find({std::string(kind), section});
    return it == supplementary_.end() ? nullptr : it->second;
}

std::vector<std::shared_ptr<CollectionViewCell>> CollectionView::visibleCells() const {
    std::vector<std::shared_ptr<CollectionViewCell>> out;
    // The base list deals in ReusableViews, so null entries and views without the cell mark are
    // left out.
    for (auto& v : visibleReusableViews())
        if (v && v->isCollectionViewCell_) out.push_back(std::static_pointer_cast<CollectionViewCell>(v));
    return out;
}

std::shared_ptr<CollectionViewCell> CollectionView::cellForItemAtIndexPath(IndexPath path) const {
    return asCollectionCell(visibleViewAtIndexPath(path));
}

// Selection from code: no path clears the selection, and an unknown path is reported and ignored.
// Unlike userSelectItem, it makes no delegate calls itself.
void CollectionView::selectItemAtIndexPath(std::optional<IndexPath> path, bool animated, ScrollPosition position) {
    RH_DCHECK_MAIN_THREAD();
    if (!path) {
        for (auto p : indexPathsForSelectedRows()) markSelected(p, false, animated);
        return;
    }
    if (!hasPath(*path)) {
        uiConsistencyFailure(UIRule::MissingIndexPath, "cannot select item " + std::to_string(path->row) +
                                                           " in section " + std::to_string(path->section));
        return;
    }
    markSelected(*path, true, animated);
    if (position != ScrollPosition::None) scrollToPath(*path, position, animated);
}

void CollectionView::userSelectItem(IndexPath path) {
    if (!allowsSelection() || !hasPath(path)) return;
    // The delegate calls below may release the last outside reference to this view; holding one
    // here keeps it alive until the method returns.
    auto keep = shared();
    auto d = collectionDelegate();
    if (d && !d->collectionViewShouldHighlightItemAtIndexPath(*this, path).value_or(true)) return;
    auto cell = cellForItemAtIndexPath(path);
    if (cell) cell->setHighlighted(true);
    if (d) d->collectionViewDidHighlightItemAtIndexPath(*this, path);
    // Highlighting begins and ends within this one call, before should-select is asked, so a
    // refused selection has still been through both highlight calls.
    if (cell) cell->setHighlighted(false);
    if (d) d->collectionViewDidUnhighlightItemAtIndexPath(*this, path);
    if (d && !d->collectionViewShouldSelectItemAtIndexPath(*this, path).value_or(true)) return;
    // Read after the highlight callbacks, so that changes they make to the selection are counted.
    auto selected = indexPathsForSelectedRows();
    bool already = std::find(selected.begin(), selected.end(), path) != selected.end();
    // With multiple selection a tap toggles the item and leaves the others alone.
    if (allowsMultipleSelection() && already) {
        markSelected(path, false, false);
        if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, path);
        return;
    }
    // With single selection the other items are deselected and reported first. Tapping the item
    // already selected skips that but still reports did-select again.
    if (!allowsMultipleSelection())
        for (auto p : selected)
            if (p != path) {
                markSelected(p, false, false);
                if (d) d->collectionViewDidDeselectItemAtIndexPath(*this, p);
            }
    markSelected(path, true, false);
    if (d) d->collectionViewDidSelectItemAtIndexPath(*this, path);
}

std::optional<IndexPath> CollectionView::userMoveItem(IndexPath from, IndexPath to) {
    auto ds = dataSource();
    if (!ds || !hasPath(from) || !hasPath(to)) return std::nullopt;
    auto keep = shared();
    // Can-move is asked here because handleLongPress asks it when the press begins and then enters
    // moveMovableItem directly.
    if (!ds->collectionViewCanMoveItemAtIndexPath(*this, from)) return std::nullopt;
    return moveMovableItem(from, to);
}

std::optional<IndexPath> CollectionView::moveMovableItem(IndexPath from, IndexPath to) {
    auto ds = dataSource();
    if (!ds || !hasPath(from) || !hasPath(to)) return std::nullopt;
    auto keep = shared();
    // Dropping an item where it started counts as success, with no data source calls.
    if (from == to) return from;
    if (!ds->collectionViewItemAtIndexPathCanMoveToIndexPath(*this, from, to)) return std::nullopt;
    ds->collectionViewItemAtIndexPathWillMoveToIndexPath(*this, from, to);
    // The data moves before the cell, so whatever the view then asks of the data source already
    // reflects the new order.
    ds->collectionViewMoveItemAtIndexPathToIndexPath(*this, from, to);
    moveItemAtIndexPath(from, to);
    ds->collectionViewItemAtIndexPathDidMoveToIndexPath(*this, from, to);
    return to;
}

void CollectionView::handleTap(GestureRecognizer& g) {
    if (g.state() != kGestureRecognized) return;
    if (auto path = indexPathForItemAtPoint(g.locationInView(this))) userSelectItem(*path);
}

void CollectionView::handleLongPress(GestureRecognizer& g) {
    Point p = g.locationInView(this);
    switch (g.state()) {
        case GestureRecognizerState::Began: {
            auto path = indexPathForItemAtPoint(p);
            auto ds = dataSource();
            // Leaving moving_ empty makes the later states of this press do nothing.
            if (!path || !ds || !ds->collectionViewCanMoveItemAtIndexPath(*this, *path)) return;
            moving_ = path;
            moveTarget_ = path;
            if (auto cell = cellForItemAtIndexPath(*path)) cell->setHighlighted(true);
            break;
        }
        case GestureRecognizerState::Changed:
            if (moving_)
                if (auto path = indexPathForItemAtPoint(p)) moveTarget_ = path;
            break;
        case GestureRecognizerState::Ended:
        case GestureRecognizerState::Cancelled: {
            if (!moving_) return;
            IndexPath from = *moving_;
            std::optional<IndexPath> to = moveTarget_;
            // The state is cleared before the move, so itemBeingMoved is already empty when the
            // data source is called.
            moving_.reset();
            moveTarget_.reset();
            if (auto cell = cellForItemAtIndexPath(from)) cell->setHighlighted(false);
            // A cancelled press only loses its highlight; the data source is not asked to move
            // anything.
            if (g.state() == GestureRecognizerState::Ended && to) moveMovableItem(from, *to);
            break;
        }
        default: break;
    }
}

}  // namespace rh
