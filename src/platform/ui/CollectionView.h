// CollectionView: items in sections placed by a CollectionViewFlowLayout (lines of items wrapping
// across the width, or down the height when scrolling horizontally), over ListView (reuse, batches,
// visible cells). Supplementary views (section headers and footers) by kind are reused like cells.
//
// A tap on an item highlights it (when the delegate lets it), selects it and tells the delegate. A
// long press then drag moves an item: the data source is asked can-move, can-move-to and will-move
// before it moves its data (moveItemAtIndexPath), then the view moves the cell and did-move follows.
//
// performBatchUpdates runs its block at once; its completion runs when the 0.3 s animations end,
// with `finished` false when a reload or leaving the window cuts them.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ListView.h"

namespace rh {

class CollectionView;

inline constexpr std::string_view kCollectionElementKindSectionHeader = "SectionHeader";
inline constexpr std::string_view kCollectionElementKindSectionFooter = "SectionFooter";

class CollectionViewCell : public ReusableView {
public:
    explicit CollectionViewCell(Rect frame = {});
    View& contentView() const { return *content_; }

private:
    std::shared_ptr<View> content_;
};

class CollectionViewDataSource {
public:
    virtual ~CollectionViewDataSource() = default;
    virtual size_t numberOfSectionsInCollectionView(CollectionView&) { return 1; }
    virtual size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t section) = 0;
    virtual std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView&, IndexPath path) = 0;
    virtual std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView&,
                                                                                         std::string_view kind,
                                                                                         IndexPath path) {
        return nullptr;
    }
    // Reordering (long-press drag).
    virtual bool collectionViewCanMoveItemAtIndexPath(CollectionView&, IndexPath) { return false; }
    virtual bool collectionViewItemAtIndexPathCanMoveToIndexPath(CollectionView&, IndexPath, IndexPath) { return true; }
    virtual void collectionViewItemAtIndexPathWillMoveToIndexPath(CollectionView&, IndexPath, IndexPath) {}
    // Moves the data; the view moves the cell afterwards.
    virtual void collectionViewMoveItemAtIndexPathToIndexPath(CollectionView&, IndexPath, IndexPath) {}
    virtual void collectionViewItemAtIndexPathDidMoveToIndexPath(CollectionView&, IndexPath, IndexPath) {}
};

class CollectionViewDelegate : public ScrollViewDelegate {
public:
    // Flow layout values per item or section; unanswered: the layout's own.
    virtual std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView&, IndexPath) { return std::nullopt; }
    virtual std::optional<EdgeInsets> collectionViewInsetForSectionAtIndex(CollectionView&, size_t) { return std::nullopt; }
    virtual std::optional<Size> collectionViewReferenceSizeForHeaderInSection(CollectionView&, size_t) { return std::nullopt; }
    virtual std::optional<Size> collectionViewReferenceSizeForFooterInSection(CollectionView&, size_t) { return std::nullopt; }
    virtual void collectionViewWillDisplayCellForItemAtIndexPath(CollectionView&, CollectionViewCell&, IndexPath) {}
    virtual void collectionViewDidEndDisplayingCellForItemAtIndexPath(CollectionView&, CollectionViewCell&, IndexPath) {}
    virtual std::optional<bool> collectionViewShouldHighlightItemAtIndexPath(CollectionView&, IndexPath) { return std::nullopt; }
    virtual void collectionViewDidHighlightItemAtIndexPath(CollectionView&, IndexPath) {}
    virtual void collectionViewDidUnhighlightItemAtIndexPath(CollectionView&, IndexPath) {}
    virtual std::optional<bool> collectionViewShouldSelectItemAtIndexPath(CollectionView&, IndexPath) { return std::nullopt; }
    virtual void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath) {}
    virtual void collectionViewDidDeselectItemAtIndexPath(CollectionView&, IndexPath) {}
};

class CollectionViewFlowLayout {
public:
    enum class ScrollDirection { Vertical, Horizontal };
    Size itemSize{50, 50};
    double minimumLineSpacing = 10;
    double minimumInteritemSpacing = 10;
    EdgeInsets sectionInset;
    Size headerReferenceSize;
    Size footerReferenceSize;
    ScrollDirection scrollDirection = ScrollDirection::Vertical;
    // Lays the collection out again with the current values.
    void invalidateLayout();

private:
    friend class CollectionView;
    CollectionView* view_ = nullptr;
};

class CollectionView : public ListView {
public:
    explicit CollectionView(Rect frame = {},
                            std::shared_ptr<CollectionViewFlowLayout> layout = std::make_shared<CollectionViewFlowLayout>());
    ~CollectionView() override;

    void setDataSource(std::weak_ptr<CollectionViewDataSource> source) { dataSource_ = std::move(source); }
    std::shared_ptr<CollectionViewDataSource> dataSource() const { return dataSource_.lock(); }
    void setDelegate(std::weak_ptr<CollectionViewDelegate> delegate);
    std::shared_ptr<CollectionViewDelegate> collectionDelegate() const { return collectionDelegate_.lock(); }
    CollectionViewFlowLayout& collectionViewLayout() const { return *layout_; }
    std::shared_ptr<View> backgroundView() const { return background_; }
    void setBackgroundView(std::shared_ptr<View> view);

    template <class Cell>
    void registerClass(const std::string& identifier) {
        registerCellFactory(identifier, [] { return std::make_shared<Cell>(); });
    }
    template <class View>
    void registerSupplementaryClass(std::string_view kind, const std::string& identifier) {
        registerCellFactory(supplementaryKey(kind, identifier), [] { return std::make_shared<View>(); });
    }
    // Needs a registration (misuse otherwise: an empty cell is returned).
    std::shared_ptr<CollectionViewCell> dequeueReusableCellWithReuseIdentifier(const std::string& identifier,
                                                                               IndexPath path);
    std::shared_ptr<ReusableView> dequeueReusableSupplementaryViewOfKind(std::string_view kind,
                                                                         const std::string& identifier, IndexPath path);

    size_t numberOfItemsInSection(size_t section) const { return numberOfRowsInSection(section); }
    std::vector<std::shared_ptr<CollectionViewCell>> visibleCells() const;
    std::vector<IndexPath> indexPathsForVisibleItems() const { return indexPathsForVisibleRows(); }
    std::shared_ptr<CollectionViewCell> cellForItemAtIndexPath(IndexPath path) const;
    std::optional<IndexPath> indexPathForCell(const View& cell) const { return indexPathForView(cell); }
    std::optional<IndexPath> indexPathForItemAtPoint(Point point) const { return indexPathForPoint(point); }
    Rect frameForItemAtIndexPath(IndexPath path) const { return rectForIndexPath(path); }
    std::shared_ptr<ReusableView> supplementaryViewForElementKind(std::string_view kind, size_t section) const;

    void insertItemsAtIndexPaths(const std::vector<IndexPath>& paths) { insertRowsAtIndexPaths(paths); }
    void deleteItemsAtIndexPaths(const std::vector<IndexPath>& paths) { deleteRowsAtIndexPaths(paths); }
    void reloadItemsAtIndexPaths(const std::vector<IndexPath>& paths) { reloadRowsAtIndexPaths(paths); }
    void moveItemAtIndexPath(IndexPath from, IndexPath to) { moveRowAtIndexPath(from, to); }

    void scrollToItemAtIndexPath(IndexPath path, ScrollPosition position, bool animated) {
        scrollToPath(path, position, animated);
    }
    void selectItemAtIndexPath(std::optional<IndexPath> path, bool animated, ScrollPosition position);
    void deselectItemAtIndexPath(IndexPath path, bool animated) { markSelected(path, false, animated); }
    std::vector<IndexPath> indexPathsForSelectedItems() const { return indexPathsForSelectedRows(); }
    // What a tap on an item does: highlight, select and tell the delegate.
    void userSelectItem(IndexPath path);
    // The long-press drag (the driver's and the recogniser's way in): moves `from` to the item
    // under the end point when the data source allows; returns where the item ended.
    std::optional<IndexPath> userMoveItem(IndexPath from, IndexPath to);
    // The path being dragged by a long press, if any.
    std::optional<IndexPath> itemBeingMoved() const { return moving_; }

protected:
    size_t dataSourceSections() override;
    size_t dataSourceRows(size_t section) override;
    std::shared_ptr<ReusableView> dataSourceCell(IndexPath path) override;
    std::shared_ptr<ReusableView> makeEmptyCell() override;
    void computeLayout() override;
    Rect frameForPath(IndexPath path) const override;
    void pathsInRect(Rect rect, std::vector<IndexPath>& out) const override;
    void cellWillDisplay(ReusableView& cell, IndexPath path) override;
    void cellDidEndDisplaying(ReusableView& cell, IndexPath path) override;
    void layoutSupplementaryViews() override;
    void batchApplied(const BatchMapping& mapping) override;

private:
    // A list's view as a CollectionViewCell (nullptr when it is none), by the cell's mark.
    static CollectionViewCell* asCollectionCell(ReusableView& view) {
        return view.isCollectionViewCell_ ? static_cast<CollectionViewCell*>(&view) : nullptr;
    }
    static std::shared_ptr<CollectionViewCell> asCollectionCell(std::shared_ptr<ReusableView>&& view) {
        if (!view || !view->isCollectionViewCell_) return nullptr;
        return std::static_pointer_cast<CollectionViewCell>(std::move(view));
    }
    friend class CollectionViewFlowLayout;
    static std::string supplementaryKey(std::string_view kind, const std::string& identifier);
    void handleTap(GestureRecognizer& g);
    void handleLongPress(GestureRecognizer& g);
    // The move once can-move said yes: can-move-to, will-move, the data's move, the cell's, did-move.
    std::optional<IndexPath> moveMovableItem(IndexPath from, IndexPath to);
    void dropSupplementaryViews();

    std::weak_ptr<CollectionViewDataSource> dataSource_;
    std::weak_ptr<CollectionViewDelegate> collectionDelegate_;
    // Whether the delegate's class has its own will-display and did-end-displaying calls (worked
    // out when it is set): an item that comes or goes locks no delegate for a default.
    bool delegateHearsWillDisplay_ = false, delegateHearsEndDisplaying_ = false;
    std::shared_ptr<CollectionViewFlowLayout> layout_;
    std::shared_ptr<View> background_;
    std::vector<std::vector<Rect>> frames_;
    std::vector<Rect> headerFrames_, footerFrames_, sectionFrames_;
    // Per section, for finding the items in a rect without looking at every one: whether the
    // items' starts along the scrolling axis never fall back (finite all, as a flow lays them out
    // line after line), and the largest item size along it. framesVertical_: that axis is y.
    std::vector<char> itemsInOrder_;
    std::vector<double> largestItemMain_;
    bool framesVertical_ = true;
    std::map<std::pair<std::string, size_t>, std::shared_ptr<ReusableView>> supplementary_;
    std::optional<IndexPath> moving_, moveTarget_;
    std::shared_ptr<TapGestureRecognizer> tap_;
    std::shared_ptr<LongPressGestureRecognizer> longPress_;
};

}  // namespace rh
