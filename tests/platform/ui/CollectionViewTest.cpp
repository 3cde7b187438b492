/*
 * Drives a collection view through its data source and delegate and checks layout, visibility,
 * selection, batch updates, reordering and the handing over of cells. The fixture puts a 320 by
 * 400 collection with 30 tiles in a window; one source object supplies the cells, hears the
 * delegate calls and logs some of them in order. Tests that change the data must keep the source's
 * model and the collection's item counts in step. The later tests use a smaller grid whose source
 * records cell addresses, to show that cells with several base classes arrive as the same objects.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "UITestSupport.h"
#include "platform/ui/CollectionView.h"

namespace rh::test {
namespace {

// The label is made once, in the constructor, so a reused cell still shows its former text until
// the source sets a new one.
class TileCell : public CollectionViewCell {
public:
    TileCell() {
        label = std::make_shared<Label>();
        contentView().addSubview(label);
    }
    std::shared_ptr<Label> label;
};

class HeaderView : public ReusableView {};

// The callbacks index model[section][row] without a range check, so they rely on the collection
// asking only for paths within the counts reported here.
class TileSource : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    std::vector<std::vector<std::string>> model;
    std::vector<std::string> events;
    bool movable = true;
    // Empty means that no target is refused; otherwise just this one path is.
    std::optional<IndexPath> refuseTarget;

    size_t numberOfSectionsInCollectionView(CollectionView&) override { return model.size(); }
    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t s) override { return model[s].size(); }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& c, IndexPath p) override {
        // The static cast holds only because "tile" is registered with TileCell; registering
        // another class under that name would make it invalid.
        auto cell = std::static_pointer_cast<TileCell>(c.dequeueReusableCellWithReuseIdentifier("tile", p));
        cell->label->setText(model[p.section][p.row]);
        return cell;
    }
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView& c, std::string_view kind,
                                                                                 IndexPath p) override {
        return c.dequeueReusableSupplementaryViewOfKind(kind, "header", p);
    }
    bool collectionViewCanMoveItemAtIndexPath(CollectionView&, IndexPath p) override {
        // Names the item rather than its row, so the log shows which item was asked about even
        // after earlier moves have changed the rows.
        events.push_back("canMove " + model[p.section][p.row]);
        return movable;
    }
    bool collectionViewItemAtIndexPathCanMoveToIndexPath(CollectionView&, IndexPath, IndexPath to) override {
        events.push_back("canMoveTo " + std::to_string(to.row));
        return !(refuseTarget && *refuseTarget == to);
    }
    void collectionViewItemAtIndexPathWillMoveToIndexPath(CollectionView&, IndexPath, IndexPath to) override {
        events.push_back("willMove " + std::to_string(to.row));
    }
    void collectionViewMoveItemAtIndexPathToIndexPath(CollectionView&, IndexPath from, IndexPath to) override {
        // Taken as a copy, since the erase below destroys or overwrites the original. The target
        // row counts positions after the removal: moving row 0 to 4 in t0..t5 first leaves t1..t5,
        // then gives t1, t2, t3, t4, t0, t5.
        auto v = model[from.section][from.row];
        model[from.section].erase(model[from.section].begin() + long(from.row));
        model[to.section].insert(model[to.section].begin() + long(to.row), v);
        events.push_back("move");
    }
    void collectionViewItemAtIndexPathDidMoveToIndexPath(CollectionView&, IndexPath, IndexPath to) override {
        events.push_back("didMove " + std::to_string(to.row));
    }
    void collectionViewDidHighlightItemAtIndexPath(CollectionView&, IndexPath p) override {
        events.push_back("highlight " + model[p.section][p.row]);
    }
    void collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath p) override {
        events.push_back("select " + model[p.section][p.row]);
    }
};

class CollectionViewTest : public UIKitTest {
public:
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    std::shared_ptr<CollectionView> collection_;
    std::shared_ptr<TileSource> source_ = std::make_shared<TileSource>();

    // The classes are registered and the source is set before the reload, because the reload is
    // what makes the collection ask for cells and headers.
    void SetUp() override {
        show(vc_);
        auto layout = std::make_shared<CollectionViewFlowLayout>();
        layout->itemSize = {100, 100};
        layout->minimumInteritemSpacing = 10;
        layout->minimumLineSpacing = 10;
        layout->sectionInset = {0, 0, 0, 0};
        layout->headerReferenceSize = {320, 30};
        collection_ = std::make_shared<CollectionView>(Rect(0, 0, 320, 400), layout);
        collection_->registerClass<TileCell>("tile");
        collection_->registerSupplementaryClass<HeaderView>(kCollectionElementKindSectionHeader, "header");
        collection_->setDataSource(source_);
        collection_->setDelegate(source_);
        vc_->view()->addSubview(collection_);
        // One empty section first, so that the loop has a model[0] to fill.
        source_->model = {{}};
        for (int i = 0; i < 30; ++i) source_->model[0].push_back("t" + std::to_string(i));
        collection_->reloadData();
    }
    // Returns the texts in the order of the visible paths and also checks each cell against the
    // model, so some tests call it just for those checks. It expects source_ to be the
    // collection's current source and every visible path to have a cell.
    std::vector<std::string> visibleTexts() {
        std::vector<std::string> out;
        for (auto& p : collection_->indexPathsForVisibleItems()) {
            auto cell = std::static_pointer_cast<TileCell>(collection_->cellForItemAtIndexPath(p));
            EXPECT_EQ(cell->label->text(), source_->model[p.section][p.row]);
            out.push_back(cell->label->text());
        }
        return out;
    }
};

TEST_F(CollectionViewTest, TheFlowLayoutWrapsItemsIntoLinesAndInvalidationRelaysThem) {
    // Header 30, then lines of three 100-pt items 10 apart.
    EXPECT_EQ(collection_->frameForItemAtIndexPath({0, 0}), Rect(0, 30, 100, 100));
    // Three items and two gaps fill the width exactly: 3 * 100 + 2 * 10 = 320. The fourth item
    // wraps to y = 30 + 100 + 10 = 140.
    EXPECT_EQ(collection_->frameForItemAtIndexPath({0, 2}), Rect(220, 30, 100, 100));
    EXPECT_EQ(collection_->frameForItemAtIndexPath({0, 3}), Rect(0, 140, 100, 100));
    EXPECT_EQ(collection_->contentSize().height, 30 + 10 * 100 + 9 * 10);
    // Lines start at 30, 140, 250 and 360, and the next at 470 lies below the 400-point bounds, so
    // four lines of three are visible.
    EXPECT_EQ(collection_->indexPathsForVisibleItems().size(), 12u) << "four lines meet the 400-pt bounds";
    EXPECT_TRUE(collection_->supplementaryViewForElementKind(kCollectionElementKindSectionHeader, 0));
    visibleTexts();

    collection_->collectionViewLayout().itemSize = {150, 50};
    // No reload follows, so invalidation alone must bring in the new size. Two items take 150 + 10
    // + 150 = 310 points and a third no longer fits, which puts item 2 at y = 30 + 50 + 10 = 90.
    collection_->collectionViewLayout().invalidateLayout();
    EXPECT_EQ(collection_->frameForItemAtIndexPath({0, 1}), Rect(160, 30, 150, 50));
    EXPECT_EQ(collection_->frameForItemAtIndexPath({0, 2}), Rect(0, 90, 150, 50));

    // The 30 items now make 15 lines, with the last at 870 and the content ending at 920. It
    // cannot reach the top of a 400-point view, so the scroll stops at the greatest offset.
    collection_->scrollToItemAtIndexPath({0, 29}, ScrollPosition::Top, false);
    EXPECT_EQ(collection_->contentOffset().y, collection_->maximumContentOffset().y);
    EXPECT_EQ(visibleTexts().back(), "t29");
    EXPECT_FALSE(collection_->supplementaryViewForElementKind(kCollectionElementKindSectionHeader, 0))
        << "the header scrolled away";
}

// The visible items are looked for only between the bounds' ends along the scrolling axis: they
// stay exactly the items whose frames meet the bounds, for items of mixed sizes in several
// sections, scrolled in steps and jumps, either way, along either axis.
TEST_F(CollectionViewTest, VisibleItemsAreThoseMeetingTheBoundsWhateverTheirSizes) {
    class SizedSource : public TileSource {
    public:
        std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView&, IndexPath p) override {
            // Widths cycle through 40, 65, 90 and 115, and heights through five values from 30 to
            // 120, so items in one line differ in both. Row 3 of section 1 gets 40 + 3 * 25 = 115
            // by 30 + 2 * 22.5 = 75, as (21 + 1) % 5 is 2.
            return Size{40.0 + double(p.row % 4) * 25, 30.0 + double((p.row * 7 + p.section) % 5) * 22.5};
        }
    };
    auto sized = std::make_shared<SizedSource>();
    sized->model = {{}, {}, {}};
    // The sections hold 40, 55 and 70 items, so section ends fall at different places within a
    // line.
    for (size_t s = 0; s < sized->model.size(); ++s)
        for (int i = 0; i < 40 + int(s) * 15; ++i) sized->model[s].push_back(std::to_string(s) + ":" + std::to_string(i));
    collection_->setDataSource(sized);
    collection_->setDelegate(sized);
    // visibleTexts() compares against source_, so it must follow the collection's new source or it
    // would check the old tiles.
    source_ = sized;
    for (bool vertical : {true, false}) {
        SCOPED_TRACE(vertical ? "vertical" : "horizontal");
        collection_->collectionViewLayout().scrollDirection = vertical ? CollectionViewFlowLayout::ScrollDirection::Vertical
                                                                       : CollectionViewFlowLayout::ScrollDirection::Horizontal;
        collection_->reloadData();
        Point most = collection_->maximumContentOffset();
        double end = vertical ? most.y : most.x;
        std::vector<double> offsets;
        // The two step sizes differ, so the way back stops at other offsets than the way there.
        // The jumps afterwards change the visible range by far more than one step, and the first
        // pair of them runs backwards.
        for (double o = 0; o <= end; o += 41.5) offsets.push_back(o);
        for (double o = end; o >= 0; o -= 67.25) offsets.push_back(o);
        for (double o : {end / 2, 0.0, end, end / 3}) offsets.push_back(o);
        for (double o : offsets) {
            SCOPED_TRACE(o);
            collection_->setContentOffset(vertical ? Point{0, o} : Point{o, 0});
            // The reference answer tests every item's frame against the bounds, without any search
            // along the axis. It is built by section and then row, so the comparison also fixes
            // the order of the paths.
            std::vector<IndexPath> expected;
            for (size_t s = 0; s < sized->model.size(); ++s)
                for (size_t i = 0; i < sized->model[s].size(); ++i)
                    if (collection_->frameForItemAtIndexPath({s, i}).intersects(collection_->bounds()))
                        expected.push_back({s, i});
            EXPECT_EQ(collection_->indexPathsForVisibleItems(), expected);
            visibleTexts();
            // Failed EXPECTs do not stop the test; returning here keeps one fault from being
            // reported again at hundreds of further offsets.
            if (HasFailure()) return;
        }
    }
}

TEST_F(CollectionViewTest, ATapHighlightsThenSelects) {
    ASSERT_TRUE(driver_.tapItem(*collection_, {0, 4}).ok());
    // The exact list also shows that nothing else the source logs, such as a move question, comes
    // from a plain tap.
    EXPECT_EQ(source_->events, (std::vector<std::string>{"highlight t4", "select t4"}));
    EXPECT_EQ(collection_->indexPathsForSelectedItems(), std::vector<IndexPath>{(IndexPath{0, 4})});
    EXPECT_TRUE(collection_->cellForItemAtIndexPath({0, 4})->isSelected());
    // The highlight lasts only for the touch, while the selection stays after it.
    EXPECT_FALSE(collection_->cellForItemAtIndexPath({0, 4})->isHighlighted());
}

TEST_F(CollectionViewTest, BatchCompletionsRunWhenTheAnimationsEndOrWereCut) {
    struct Case {
        std::string name;
        std::function<void(CollectionViewTest&)> cut;
        std::optional<bool> finished;  // nullopt: still running after 0.2 s
    };
    std::vector<Case> cases = {
        {"runs to the end", [](CollectionViewTest& t) { advance(0.2); }, true},
        {"a reload cuts it", [](CollectionViewTest& t) { t.collection_->reloadData(); }, false},
        {"leaving the window cuts it", [](CollectionViewTest& t) { t.collection_->removeFromSuperview(); }, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A case may take the collection out of the window, so it is put back before each one. The
        // model is not refilled: each pass works on one item fewer than the last.
        vc_->view()->addSubview(collection_);
        std::vector<bool> done;
        bool blockRan = false;
        collection_->performBatchUpdates(
            [&] {
                blockRan = true;
                // The model and the collection change within the same block, so that the source's
                // count after the block equals the old count minus the reported deletion, here 30
                // - 1 = 29 in the first pass.
                source_->model[0].erase(source_->model[0].begin());
                collection_->deleteItemsAtIndexPaths({{0, 0}});
            },
            [&](bool finished) { done.push_back(finished); });
        EXPECT_TRUE(blockRan) << "the block runs at once";
        EXPECT_EQ(collection_->numberOfItemsInSection(0), source_->model[0].size());
        // A third of the way in: the completion must still be waiting, so the cut that follows
        // meets running animations. For the first case, 0.1 + 0.2 brings them to their 0.3 s end.
        advance(0.1);
        EXPECT_TRUE(done.empty()) << "0.3 s of animations";
        c.cut(*this);
        runTurn();
        // Exactly one call, whether the animations ended or were cut; a reload or a removal must
        // neither drop the completion nor repeat it.
        ASSERT_EQ(done.size(), 1u);
        EXPECT_EQ(done[0], *c.finished);
    }
    expectMisuse(UIRule::InvalidUpdate, [&] {
        // An insertion is reported but the model stays as it was, so the source's count is one
        // short of what the update implies, and this must be reported as misuse.
        collection_->performBatchUpdates([&] { collection_->insertItemsAtIndexPaths({{0, 0}}); });
    });
}

TEST_F(CollectionViewTest, ALongPressDragAsksBeforeItMovesTheItem) {
    ASSERT_TRUE(driver_.longPressDrag(*collection_, {0, 0}, {0, 4}).ok());
    // Both questions come before any change, and the model is changed between the will and did
    // calls. The log has no highlight or select, so the drag does not count as a tap.
    EXPECT_EQ(source_->events, (std::vector<std::string>{"canMove t0", "canMoveTo 4", "willMove 4", "move",
                                                         "didMove 4"}));
    EXPECT_EQ(source_->model[0][4], "t0");
    EXPECT_EQ(visibleTexts()[4], "t0");

    source_->events.clear();
    source_->refuseTarget = IndexPath{0, 2};
    ASSERT_TRUE(driver_.longPressDrag(*collection_, {0, 0}, {0, 2}).ok());
    // The first move left t1 in row 0, so it is the item asked about now. The refusal comes after
    // the second question, and none of the will, move and did calls follow.
    EXPECT_EQ(source_->events, (std::vector<std::string>{"canMove t1", "canMoveTo 2"}));
    EXPECT_EQ(source_->model[0][0], "t1") << "refused: nothing moved";

    source_->events.clear();
    source_->movable = false;
    ASSERT_TRUE(driver_.longPressDrag(*collection_, {0, 0}, {0, 2}).ok());
    // An item that may not move ends the matter at the first question, so no target is asked
    // about.
    EXPECT_EQ(source_->events, std::vector<std::string>{"canMove t1"});
}

// A cell class whose collection cell part is not its first base (as screens' cells that also
// observe something are): the collection hands the same object to its source, its delegate and
// its readers, and a registered view that is no collection cell is none of them.
class Watcher {
public:
    virtual ~Watcher() = default;
    // A known value in the first base; reading it back through the collection's pointer shows that
    // the pointer leads to a whole, properly built object.
    int seen = 7;
};
// With Watcher first, the cell part usually lies at a different address from the start of the
// object, so a pointer passed on without the proper base conversion would point at the wrong part.
class WatchingCell : public Watcher, public CollectionViewCell {};
class NotACell : public ReusableView {};

class CellKindSource : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    // Addresses kept for comparison and not for access, so it does not matter whether the cells
    // outlive the lists. The order of entries counts, as the lists are compared whole.
    std::vector<const CollectionViewCell*> dequeued, willDisplay, didEnd;
    std::shared_ptr<CollectionViewCell> notACell;
    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t) override { return 40; }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& c, IndexPath p) override {
        // Asks for the non-cell class along with the first item; the result must be null instead
        // of a view wrongly treated as a cell.
        if (p.row == 0) notACell = c.dequeueReusableCellWithReuseIdentifier("plain", p);
        auto cell = c.dequeueReusableCellWithReuseIdentifier("watching", p);
        dequeued.push_back(cell.get());
        return cell;
    }
    void collectionViewWillDisplayCellForItemAtIndexPath(CollectionView&, CollectionViewCell& cell, IndexPath) override {
        willDisplay.push_back(&cell);
    }
    void collectionViewDidEndDisplayingCellForItemAtIndexPath(CollectionView&, CollectionViewCell& cell, IndexPath) override {
        didEnd.push_back(&cell);
    }
};

// A grid of 100-point squares with both of the kinds the source above hands out registered.
std::shared_ptr<CollectionView> cellKindGrid() {
    auto layout = std::make_shared<CollectionViewFlowLayout>();
    layout->itemSize = {100, 100};
    auto grid = std::make_shared<CollectionView>(Rect(0, 0, 320, 300), layout);
    grid->registerClass<WatchingCell>("watching");
    grid->registerClass<NotACell>("plain");
    return grid;
}

TEST_F(CollectionViewTest, ACellOfSeveralBasesIsTheSameObjectToTheSourceTheDelegateAndTheReaders) {
    auto source = std::make_shared<CellKindSource>();
    auto grid = cellKindGrid();
    grid->setDataSource(source);
    grid->setDelegate(source);
    vc_->view()->addSubview(grid);
    grid->reloadData();
    EXPECT_EQ(source->notACell, nullptr);  // a registered view that is no collection cell
    ASSERT_FALSE(source->dequeued.empty());
    // Equal lists mean that the delegate was given the very addresses the source returned, in the
    // same order and with none left out.
    EXPECT_EQ(source->willDisplay, source->dequeued);
    for (auto& p : grid->indexPathsForVisibleItems()) {
        auto cell = grid->cellForItemAtIndexPath(p);
        ASSERT_NE(cell, nullptr);
        // A dynamic cast, unlike a static one, checks the object's real type and so fails if the
        // reader was given something else.
        auto* watching = dynamic_cast<WatchingCell*>(cell.get());
        ASSERT_NE(watching, nullptr);
        EXPECT_EQ(watching->seen, 7);
    }
    EXPECT_EQ(grid->visibleCells().size(), grid->indexPathsForVisibleItems().size());
    // A copy taken before the scroll, because willDisplay grows as further cells come in.
    const auto shown = source->willDisplay;
    // A far jump, so that cells shown at first leave the screen and the delegate gets its did-end
    // calls.
    grid->setContentOffset({0, 2000});
    // Every cell that left reached the delegate as the object it was given as.
    ASSERT_FALSE(source->didEnd.empty());
    for (const auto* cell : source->didEnd)
        EXPECT_NE(std::find(shown.begin(), shown.end(), cell), shown.end());
    EXPECT_EQ(source->willDisplay.size(), source->dequeued.size());
    // Both lists now cover the first display and the scroll, so cells handed out again are held to
    // the same rule as new ones.
    EXPECT_EQ(source->willDisplay, source->dequeued);
}

// A grid calls only the display calls its delegate's class defines, each whichever the other is.
TEST_F(CollectionViewTest, DelegatesHearTheDisplayCallsTheirClassesDefine) {
    struct Heard {
        int shows = 0, ends = 0;
    };
    class Shows : public CollectionViewDelegate {
    public:
        Heard* heard = nullptr;
        void collectionViewWillDisplayCellForItemAtIndexPath(CollectionView&, CollectionViewCell&, IndexPath) override {
            ++heard->shows;
        }
    };
    // Has a virtual function of its own, so that in Ends the delegate part comes second and its
    // calls must go through the right base.
    class Other {
    public:
        virtual ~Other() = default;
        virtual void elsewhere() {}
    };
    class Ends : public Other, public CollectionViewDelegate {
    public:
        Heard* heard = nullptr;
        void collectionViewDidEndDisplayingCellForItemAtIndexPath(CollectionView&, CollectionViewCell&, IndexPath) override {
            ++heard->ends;
        }
    };
    auto source = std::make_shared<CellKindSource>();
    for (bool endsOnly : {false, true}) {
        SCOPED_TRACE(endsOnly ? "did-end only, as a second base" : "will-display only");
        // Declared before the delegates and the grid, so it is destroyed after them, and a display
        // call made while the grid goes away would still find valid counters.
        Heard heard;
        auto shows = std::make_shared<Shows>();
        auto ends = std::make_shared<Ends>();
        shows->heard = ends->heard = &heard;
        auto grid = cellKindGrid();
        grid->setDataSource(source);
        // Each branch passes the pointer in its own class, not as the common base, so the class
        // that defines the call is known where the delegate is set.
        if (endsOnly) grid->setDelegate(ends);
        else grid->setDelegate(shows);
        vc_->view()->addSubview(grid);
        grid->reloadData();
        grid->setContentOffset({0, 2000});
        // One counter must rise and the other stay at zero, which swaps between the two passes: a
        // delegate that defines one call gets it without having to define the other.
        EXPECT_EQ(heard.shows > 0, !endsOnly);
        EXPECT_EQ(heard.ends > 0, endsOnly);
        grid->removeFromSuperview();
    }
}

}  // namespace
}  // namespace rh::test
