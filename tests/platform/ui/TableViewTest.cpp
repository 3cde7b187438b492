#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "UITestSupport.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TextInput.h"

namespace rh::test {
namespace {

// --- The batch check on its own ---

TEST(BatchUpdateCheckTest, AcceptsValidMixesAndNamesEachInvalidKind) {
    struct Case {
        std::string name;
        std::vector<size_t> before, after;
        BatchUpdate batch;
        std::string error;  // empty: valid
    };
    auto rows = [](std::vector<IndexPath> p) { return p; };
    std::vector<Case> cases;
    {
        BatchUpdate b;
        b.insertedRows = rows({{0, 0}});  // the call order does not matter: deletes apply first
        b.deletedRows = rows({{0, 2}});
        cases.push_back({"delete and insert", {3}, {3}, b, ""});
    }
    {
        BatchUpdate b;
        b.movedRows = {{{0, 0}, {1, 2}}};
        cases.push_back({"move across sections", {2, 2}, {1, 3}, b, ""});
    }
    {
        BatchUpdate b;
        b.insertedSections = {1};
        b.insertedRows = rows({{1, 0}, {1, 1}, {1, 2}});
        b.deletedRows = rows({{0, 0}});
        cases.push_back({"rows into a new section", {2}, {1, 3}, b, ""});
    }
    {
        BatchUpdate b;
        b.deletedSections = {0};
        b.reloadedRows = rows({{1, 1}});
        cases.push_back({"section deleted, row reloaded", {2, 3}, {3}, b, ""});
    }
    {
        BatchUpdate b;
        b.deletedRows = rows({{0, 0}});
        cases.push_back({"counts that do not add up", {3}, {1}, b,
                         "invalid number of rows in section 0: 1 after the update, 3 before, 0 inserted, 1 deleted, "
                         "0 moved in, 0 moved out"});
    }
    {
        BatchUpdate b;
        b.movedRows = {{{0, 0}, {1, 0}}};
        cases.push_back({"a move the target section does not count", {2, 2}, {1, 2}, b,
                         "invalid number of rows in section 1: 2 after the update, 2 before, 0 inserted, 0 deleted, "
                         "1 moved in, 0 moved out"});
    }
    {
        BatchUpdate b;
        b.deletedRows = rows({{0, 3}});
        cases.push_back({"beyond the old counts", {3}, {2}, b,
                         "cannot delete row 3 in section 0: beyond the counts before the update (3 rows)"});
    }
    {
        BatchUpdate b;
        b.insertedRows = rows({{0, 5}});
        cases.push_back({"beyond the new counts", {3}, {4}, b,
                         "cannot insert row 5 in section 0: beyond the counts after the update (4 rows)"});
    }
    {
        BatchUpdate b;
        b.reloadedRows = rows({{2, 0}});
        cases.push_back({"a missing section", {3}, {3}, b,
                         "cannot reload row 0 in section 2: beyond the counts before the update (no such section)"});
    }
    {
        BatchUpdate b;
        b.deletedRows = rows({{0, 1}, {0, 1}});
        cases.push_back({"deleted twice", {3}, {1}, b, "row 1 in section 0 is deleted twice in one update"});
    }
    {
        BatchUpdate b;
        b.deletedRows = rows({{0, 1}});
        b.reloadedRows = rows({{0, 1}});
        cases.push_back({"deleted and reloaded", {3}, {2}, b, "row 1 in section 0 is both deleted and reloaded in one update"});
    }
    {
        BatchUpdate b;
        b.deletedRows = rows({{0, 1}, {0, 4}});
        b.reloadedRows = rows({{0, 2}, {0, 3}, {0, 4}});
        cases.push_back({"lists in order meeting at their last", {5}, {3}, b,
                         "row 4 in section 0 is both deleted and reloaded in one update"});
    }
    {
        BatchUpdate b;
        b.insertedRows = rows({{0, 0}, {0, 2}, {0, 2}});
        cases.push_back({"inserted twice in order", {1}, {4}, b, "row 2 in section 0 is the target of two changes"});
    }
    {
        BatchUpdate b;
        b.deletedRows = rows({{1, 0}, {0, 1}});
        b.insertedRows = rows({{2, 3}, {0, 0}, {0, 1}});
        cases.push_back({"counts named out of order across sections", {3, 2, 4}, {3, 2, 4}, b,
                         "invalid number of rows in section 0: 3 after the update, 3 before, 2 inserted, 1 deleted, "
                         "0 moved in, 0 moved out"});
    }
    {
        BatchUpdate b;
        b.deletedRows = rows({{0, 1}});
        b.movedRows = {{{0, 1}, {0, 0}}};
        cases.push_back({"moved and deleted", {3}, {2}, b, "row 1 in section 0 is both deleted and moved in one update"});
    }
    {
        BatchUpdate b;
        b.insertedRows = rows({{0, 1}});
        b.movedRows = {{{0, 0}, {0, 1}}};
        cases.push_back({"two changes land on one row", {2}, {3}, b, "row 1 in section 0 is the target of two changes"});
    }
    {
        BatchUpdate b;
        cases.push_back({"sections that do not add up", {1, 1}, {1, 1, 1}, b,
                         "invalid number of sections: 3 after the update, 2 before, 0 inserted, 0 deleted"});
    }
    {
        BatchUpdate b;
        b.deletedSections = {0, 0};
        cases.push_back({"section deleted twice", {1, 1}, {1}, b, "section 0 is both deleted and deleted in one update"});
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(checkBatchUpdate(c.batch, c.before, c.after), c.error);
    }
}

// --- A table over a model of string rows ---

class TextCell : public TableViewCell {
public:
    using TableViewCell::TableViewCell;
    int reuses = 0;
    double fittingHeight = 0;
    void prepareForReuse() override { ++reuses; }
    Size sizeThatFits(Size size) const override {
        return fittingHeight > 0 ? Size{size.width, fittingHeight} : TableViewCell::sizeThatFits(size);
    }
};

class ModelSource : public TableViewDataSource, public TableViewDelegate {
public:
    std::vector<std::vector<std::string>> model;
    std::function<double(IndexPath)> height;
    std::vector<std::string> events;
    std::string identifier = "text";
    bool useIndexPathDequeue = true;
    bool giveNoCell = false;
    int cellsBuilt = 0;

    size_t numberOfSectionsInTableView(TableView&) override { return model.size(); }
    size_t tableViewNumberOfRowsInSection(TableView&, size_t s) override { return model[s].size(); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
        if (giveNoCell) return nullptr;
        std::shared_ptr<TableViewCell> cell =
            useIndexPathDequeue ? t.dequeueReusableCellWithIdentifier(identifier, p) : t.dequeueReusableCellWithIdentifier(identifier);
        if (!cell) {
            // The fallback of sources that build their own cells.
            cell = std::make_shared<TextCell>(TableViewCell::Style::Default, identifier);
            ++cellsBuilt;
        }
        cell->textLabel().setText(model[p.section][p.row]);
        return cell;
    }
    bool tableViewCommitsEditing() const override { return true; }
    void tableViewCommitEditingStyleForRowAtIndexPath(TableView& t, TableViewCellEditingStyle, IndexPath p) override {
        events.push_back("commitDelete " + model[p.section][p.row]);
        model[p.section].erase(model[p.section].begin() + long(p.row));
        t.deleteRowsAtIndexPaths({p}, RowAnimation::Fade);
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath p) override {
        if (height) return height(p);
        return std::nullopt;
    }
    void tableViewDidSelectRowAtIndexPath(TableView&, IndexPath p) override {
        events.push_back("select " + model[p.section][p.row]);
    }
    void tableViewDidDeselectRowAtIndexPath(TableView&, IndexPath p) override {
        events.push_back("deselect " + model[p.section][p.row]);
    }
};

class TableViewTest : public UIKitTest {
public:
    std::shared_ptr<ViewController> vc_ = std::make_shared<ViewController>();
    std::shared_ptr<TableView> table_ = std::make_shared<TableView>(Rect(0, 0, 320, 440));
    std::shared_ptr<ModelSource> source_ = std::make_shared<ModelSource>();

    void SetUp() override {
        show(vc_);
        table_->registerClass<TextCell>("text");
        table_->setDataSource(source_);
        table_->setDelegate(source_);
        vc_->view()->addSubview(table_);
    }
    void fill(std::vector<size_t> counts) {
        source_->model.clear();
        for (size_t s = 0; s < counts.size(); ++s) {
            source_->model.emplace_back();
            for (size_t r = 0; r < counts[s]; ++r) source_->model[s].push_back(std::to_string(s) + ":" + std::to_string(r));
        }
        table_->reloadData();
    }
    // Every visible cell shows its model row, no cell sits in two rows, and exactly the rows meeting
    // the bounds are visible.
    void expectVisibleMatchesModel() {
        std::set<const View*> seen;
        auto paths = table_->indexPathsForVisibleRows();
        for (auto& p : paths) {
            auto cell = table_->cellForRowAtIndexPath(p);
            ASSERT_TRUE(cell);
            EXPECT_TRUE(seen.insert(cell.get()).second) << "a cell in two rows";
            EXPECT_EQ(cell->textLabel().text(), source_->model[p.section][p.row]);
            EXPECT_EQ(cell->superview(), table_.get());
            EXPECT_EQ(cell->frame(), table_->rectForRowAtIndexPath(p));
        }
        std::vector<IndexPath> expected;
        Rect b = table_->bounds();
        for (size_t s = 0; s < source_->model.size(); ++s)
            for (size_t r = 0; r < source_->model[s].size(); ++r) {
                Rect f = table_->rectForRowAtIndexPath({s, r});
                if (f.height() > 0 && f.y() < b.maxY() && f.maxY() > b.y()) expected.push_back({s, r});
            }
        EXPECT_EQ(paths, expected);
    }
    // The table lays out as one built afresh from the model (heights by heightOfText) at the same
    // offset: content size, every row's frame, the visible rows, their cells' frames and texts.
    void expectLayoutOfAFreshTable();
};

TEST(TableViewCellAccessoryTest, ACheckmarkOrChevronStandsAtTheRightEdgeAndTheTitleMakesRoomForIt) {
    using Accessory = TableViewCell::AccessoryType;
    struct Case {
        Accessory type;
        std::optional<std::string> glyph;
    } cases[] = {{Accessory::Checkmark, "\u2713"}, {Accessory::DisclosureIndicator, "\u203A"},
                 {Accessory::DetailButton, std::nullopt}, {Accessory::None, std::nullopt}};
    TableViewCell cell;
    cell.setFrame(Rect(0, 0, 375, 44));
    cell.textLabel().setText("English");
    for (const auto& c : cases) {
        cell.setAccessoryType(c.type);
        cell.layoutIfNeeded();
        EXPECT_EQ(cell.accessoryType(), c.type);
        if (!c.glyph) {
            EXPECT_FALSE(cell.accessoryLabel());
            EXPECT_EQ(cell.textLabel().frame().maxX(), 375 - 15);
            continue;
        }
        auto mark = cell.accessoryLabel();
        ASSERT_TRUE(mark);
        EXPECT_EQ(mark->superview(), &cell);
        EXPECT_EQ(mark->text(), *c.glyph);
        EXPECT_GT(mark->frame().x(), 375 - 40);
        EXPECT_LE(mark->frame().maxX(), 375);
        EXPECT_LE(cell.textLabel().frame().maxX(), mark->frame().x()) << "the title runs under the mark";
    }
}

TEST_F(TableViewTest, VisibleCellsFollowTheOffsetUnderMixedHeights) {
    source_->height = [](IndexPath p) { return 20.0 + double(p.row % 5) * 10; };
    fill({300});
    // Prefix sums: every 5 rows take 20+30+40+50+60 = 200 pt.
    EXPECT_EQ(table_->contentSize().height, 60 * 200);
    EXPECT_EQ(table_->rectForRowAtIndexPath({0, 7}), Rect(0, 200 + 20 + 30, 320, 40));
    for (double y : {0.0, 1234.0, 5555.5, 11560.0}) {
        SCOPED_TRACE(y);
        table_->setContentOffset({0, y});
        expectVisibleMatchesModel();
    }
    EXPECT_EQ(table_->cellForRowAtIndexPath({0, 0}), nullptr) << "off screen: nil";
    EXPECT_EQ(table_->cellForRowAtIndexPath({0, 900}), nullptr) << "out of range: nil";
    auto cells = table_->visibleCells();
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(table_->indexPathForCell(*cells.front()), table_->indexPathsForVisibleRows().front());
    EXPECT_EQ(table_->indexPathForRowAtPoint({10, 200 + 25}), (IndexPath{0, 6}));

    // A bounds change shows more rows.
    table_->setContentOffset({0, 0});
    table_->setFrame(Rect(0, 0, 320, 600));
    table_->layoutIfNeeded();
    expectVisibleMatchesModel();
}

// Scrolling asks for cells and reports cells shown and gone in row order: walking the rows now in
// view, the rows scrolled off above each come first, a row new to the screen is asked for and shown
// in its place, and the rows scrolled off below it come last; kept rows are not asked again.
TEST_F(TableViewTest, ScrollingAsksAndReportsInRowOrderWhicheverWayItMoves) {
    class DisplayLog : public ModelSource {
    public:
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
            events.push_back("cell " + std::to_string(p.row));
            return ModelSource::tableViewCellForRowAtIndexPath(t, p);
        }
        void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            events.push_back("show " + std::to_string(p.row));
        }
        void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            events.push_back("gone " + std::to_string(p.row));
        }
    };
    auto log = std::make_shared<DisplayLog>();
    log->height = [](IndexPath p) { return 20.0 + double(p.row % 5) * 10; };
    log->model.resize(1);
    for (size_t r = 0; r < 300; ++r) log->model[0].push_back(std::to_string(r));
    table_->setDataSource(log);
    table_->setDelegate(log);
    table_->reloadData();
    source_ = log;
    // The calls the rows before and after a move call for, in the order described above.
    auto expected = [](const std::vector<IndexPath>& before, const std::vector<IndexPath>& after) {
        std::vector<std::string> out;
        size_t i = 0;
        for (auto p : after) {
            for (; i < before.size() && before[i] < p; ++i) out.push_back("gone " + std::to_string(before[i].row));
            if (i < before.size() && before[i] == p) {
                ++i;
                continue;
            }
            out.push_back("cell " + std::to_string(p.row));
            out.push_back("show " + std::to_string(p.row));
        }
        for (; i < before.size(); ++i) out.push_back("gone " + std::to_string(before[i].row));
        return out;
    };
    struct Move {
        const char* name;
        double y;
        double height;  // the table's height after the move
    };
    const Move moves[] = {
        {"down by a fraction of a row", 7, 440},
        {"down by a few rows", 130, 440},    {"down past half the screen", 400, 440},
        {"up by a row", 370, 440},           {"up by several rows", 150, 440}, {"to rows far away", 9000, 440},
        {"still", 9000, 440},                {"taller", 9000, 600},            {"shorter", 9000, 300},
        {"up while short", 8900, 300},       {"back to the top", 0, 300},      {"taller at the top", 0, 440},
    };
    for (const auto& m : moves) {
        SCOPED_TRACE(m.name);
        auto before = table_->indexPathsForVisibleRows();
        log->events.clear();
        if (table_->bounds().height() != m.height) {
            table_->setFrame(Rect(0, 0, 320, m.height));
            table_->layoutIfNeeded();
        }
        table_->setContentOffset({0, m.y});
        EXPECT_EQ(log->events, expected(before, table_->indexPathsForVisibleRows()));
        expectVisibleMatchesModel();
    }
}

// A scroll step finds the visible rows by their ends where a section's rows rise one after
// another, and lists them row by row elsewhere: both agree with the model over steps and jumps
// either way, across sections with headers and footers, an empty section and zero-height rows.
TEST_F(TableViewTest, VisibleRowsMatchTheModelAcrossSectionsAndZeroHeightRows) {
    class TitledSource : public ModelSource {
    public:
        std::optional<std::string> tableViewTitleForHeaderInSection(TableView&, size_t s) override {
            if (s % 2 == 0) return std::nullopt;
            return "Section " + std::to_string(s);
        }
        std::optional<std::string> tableViewTitleForFooterInSection(TableView&, size_t s) override {
            if (s != 2) return std::nullopt;
            return std::string("end");
        }
    };
    struct Case {
        const char* name;
        std::vector<size_t> counts;
        std::function<double(IndexPath)> height;
    };
    const Case cases[] = {
        {"one section of mixed heights", {400}, [](IndexPath p) { return 20.0 + double(p.row % 5) * 10; }},
        {"sections with headers, footers and an empty one", {30, 0, 45, 12, 60},
         [](IndexPath p) { return 30.0 + double((p.row + p.section) % 3) * 17.5; }},
        {"zero-height rows among others", {50, 80},
         [](IndexPath p) { return p.row % 7 == 3 ? 0.0 : 25.0 + double(p.row % 4) * 9; }},
        {"rows of a few points", {300}, [](IndexPath p) { return 2.25 + double(p.row % 3) * 0.25; }},
    };
    auto titled = std::make_shared<TitledSource>();
    table_->setDataSource(titled);
    table_->setDelegate(titled);
    source_ = titled;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        titled->height = c.height;
        fill(c.counts);
        double maxY = table_->maximumContentOffset().y;
        std::vector<double> offsets;
        for (double y = 0; y <= maxY; y += 37.25) offsets.push_back(y);
        for (double y = maxY; y >= 0; y -= 53.5) offsets.push_back(y);
        for (double y : {maxY / 2, 3.0, maxY, maxY / 3, 0.0, maxY * 0.9}) offsets.push_back(y);
        for (double y : offsets) {
            SCOPED_TRACE(y);
            table_->setContentOffset({0, y});
            expectVisibleMatchesModel();
            if (HasFailure()) return;
        }
    }
}

// A scroll step reaches its delegate as a lock at each call would: a delegate replaced while cells
// are asked for hears the rest of the step (will-display, did-scroll) no more, the new one does; a
// delegate whose last owner let it go in the middle of a step hears nothing after that and is gone
// by the step's end.
TEST_F(TableViewTest, ADelegateReplacedOrLetGoDuringAStepHearsNothingMore) {
    struct Heard {
        std::vector<std::string> lines;
    };
    class Listener : public TableViewDelegate {
    public:
        Listener(std::string name, std::shared_ptr<Heard> heard) : name_(std::move(name)), heard_(std::move(heard)) {}
        ~Listener() override { heard_->lines.push_back(name_ + " gone"); }
        void scrollViewDidScroll(ScrollView&) override { heard_->lines.push_back(name_ + " scrolled"); }
        void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            heard_->lines.push_back(name_ + " shows " + std::to_string(p.row));
        }

    private:
        std::string name_;
        std::shared_ptr<Heard> heard_;
    };
    class Source : public ModelSource {
    public:
        std::function<void(IndexPath)> onCell;
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
            if (onCell) onCell(p);
            return ModelSource::tableViewCellForRowAtIndexPath(t, p);
        }
    };
    auto heard = std::make_shared<Heard>();
    auto source = std::make_shared<Source>();
    source->model = {{}};
    for (int r = 0; r < 100; ++r) source->model[0].push_back(std::to_string(r));
    source_ = source;
    table_->setDataSource(source);
    auto first = std::make_shared<Listener>("first", heard);
    auto second = std::make_shared<Listener>("second", heard);
    table_->setDelegate(first);
    table_->reloadData();
    // Rows are 44 pt: a step of 88 pt brings rows 10 and 11; the delegate changes as row 10 is asked.
    source->onCell = [&](IndexPath p) {
        if (p.row == 10) table_->setDelegate(second);
    };
    heard->lines.clear();
    table_->setContentOffset({0, 88});
    EXPECT_EQ(heard->lines, (std::vector<std::string>{"second shows 10", "second shows 11", "second scrolled"}));

    // The last owner lets the delegate go as row 12 is asked (a weak reference holds it no more).
    source->onCell = [&](IndexPath p) {
        if (p.row == 12) second.reset();
    };
    heard->lines.clear();
    table_->setContentOffset({0, 132});
    EXPECT_EQ(heard->lines, (std::vector<std::string>{"second gone"}));
    EXPECT_FALSE(table_->tableDelegate());
    source->onCell = nullptr;

    // One object as data source and delegate, let go by its last owner as it gives row 13's cell:
    // the cell is shown, and nothing more reaches the object.
    class Both : public Source {
    public:
        explicit Both(std::shared_ptr<Heard> heard) : heard_(std::move(heard)) {}
        ~Both() override { heard_->lines.push_back("both gone"); }
        void scrollViewDidScroll(ScrollView&) override { heard_->lines.push_back("both scrolled"); }
        void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            heard_->lines.push_back("both shows " + std::to_string(p.row));
        }

    private:
        std::shared_ptr<Heard> heard_;
    };
    auto both = std::make_shared<Both>(heard);
    both->model = source->model;
    table_->setDataSource(both);
    table_->setDelegate(both);
    table_->reloadData();
    table_->setContentOffset({0, 132});
    both->onCell = [&](IndexPath p) {
        if (p.row == 13) both.reset();
    };
    heard->lines.clear();
    table_->setContentOffset({0, 176});
    EXPECT_EQ(heard->lines, (std::vector<std::string>{"both gone"}));
    EXPECT_TRUE(table_->cellForRowAtIndexPath({0, 13}));
}

// A table whose last owner lets it go from inside a scroll step (as a cell is asked for, shown or
// leaves, or as the step's did-scroll is heard) lives to the step's end: the step finishes, its
// did-scroll still reaches the delegate, and the table is gone once setContentOffset returns.
// (Under the address sanitizer, any read of the table after it went fails the test.)
TEST_F(TableViewTest, ATableLetGoDuringAScrollStepLivesToTheStepsEnd) {
    enum class When { CellAsked, CellShown, CellLeft, DidScroll };
    class Source : public ModelSource {
    public:
        When when = When::CellAsked;
        std::shared_ptr<TableView>* owner = nullptr;
        std::weak_ptr<TableView> table;
        bool aliveAfterLettingGo = false;
        std::vector<std::string> heard;
        void letGo(When at) {
            if (at != when || !owner || !*owner) return;
            owner->reset();
            aliveAfterLettingGo = !table.expired();
        }
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
            auto cell = ModelSource::tableViewCellForRowAtIndexPath(t, p);
            letGo(When::CellAsked);
            return cell;
        }
        void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath) override {
            letGo(When::CellShown);
        }
        void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath) override {
            letGo(When::CellLeft);
        }
        void scrollViewDidScroll(ScrollView&) override {
            heard.push_back("scrolled");
            letGo(When::DidScroll);
        }
    };
    const std::pair<const char*, When> cases[] = {
        {"as a cell is asked for", When::CellAsked},
        {"as a cell is shown", When::CellShown},
        {"as a cell leaves", When::CellLeft},
        {"as the step's did-scroll is heard", When::DidScroll},
    };
    for (const auto& [name, when] : cases) {
        SCOPED_TRACE(name);
        auto source = std::make_shared<Source>();
        source->model = {{}};
        for (int r = 0; r < 100; ++r) source->model[0].push_back(std::to_string(r));
        auto table = std::make_shared<TableView>(Rect(0, 0, 320, 440));
        table->registerClass<TextCell>("text");
        table->setDataSource(source);
        table->setDelegate(source);
        table->reloadData();
        table->setContentOffset({0, 44});  // a step that changes cells, before any letting go
        source->heard.clear();
        source->when = when;
        source->table = table;
        source->owner = &table;
        // Rows are 44 pt: a step of 132 pt brings three rows in and takes three out.
        table->setContentOffset({0, 176});
        EXPECT_FALSE(table);
        EXPECT_TRUE(source->aliveAfterLettingGo) << "the table went while the step still ran";
        EXPECT_TRUE(source->table.expired()) << "the table outlived the step";
        EXPECT_EQ(source->heard, std::vector<std::string>{"scrolled"});
    }
}

// The visible rows follow every kind of move over rows of mixed heights: steps of a row or two
// either way, jumps of more rows than the step's search looks at, the first and last rows of the
// list (where that search meets an end), and offsets beyond both ends.
TEST_F(TableViewTest, VisibleRowsFollowStepsJumpsAndBothEndsOverMixedHeights) {
    source_->height = [](IndexPath p) { return 20.0 + double(p.row % 5) * 10.25; };
    fill({300});
    const double last = table_->maximumContentOffset().y;
    const std::pair<const char*, std::vector<double>> moves[] = {
        {"down a row at a time from the top", {0, 15, 30, 41, 70, 95}},
        {"down by twenty rows and more", {95, 900, 2200, 4000}},
        {"up a row at a time", {4000, 3985, 3950, 3930}},
        {"up by twenty rows and more", {3930, 2600, 1000, 30}},
        {"to the last rows and back", {last - 200, last - 60, last - 20, last, last - 45, last - 400}},
        {"beyond both ends", {-80, -10, 0, 12, last + 50, last, last + 5}},
        {"onto row boundaries", {20, 50.25, 50.25 + 40.5, 0}},
    };
    for (const auto& [name, offsets] : moves) {
        SCOPED_TRACE(name);
        for (double y : offsets) {
            SCOPED_TRACE(y);
            table_->setContentOffset({0, y});
            expectVisibleMatchesModel();
        }
    }
}

// A cell that comes takes its row's rect, whatever laid the table out last: reloads to fewer and to
// more sections, a narrower table, a batch that drops a section, heights measured as cells come,
// sections with headers above their rows.
TEST_F(TableViewTest, ACellThatComesTakesItsRowsRectWhateverLaidTheTableOutLast) {
    class Source : public ModelSource {
    public:
        bool headers = false;
        std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t s) override {
            if (headers) return 18.5 + double(s);
            return std::nullopt;
        }
    };
    auto source = std::make_shared<Source>();
    source_ = source;
    table_->setDataSource(source);
    table_->setDelegate(source);
    source->height = [](IndexPath p) { return 20.0 + double((p.section * 7 + p.row) % 5) * 10.25; };
    auto model = [&](std::vector<size_t> counts) {
        source->model.clear();
        for (size_t s = 0; s < counts.size(); ++s) {
            source->model.emplace_back();
            for (size_t r = 0; r < counts[s]; ++r) source->model[s].push_back(std::to_string(s) + ":" + std::to_string(r));
        }
    };
    auto scrollThrough = [&] {
        const double last = table_->maximumContentOffset().y;
        for (double y : {0.0, 37.5, last / 3, last / 3 + 61, last / 2, last - 90, last, 12.0}) {
            SCOPED_TRACE(y);
            table_->setContentOffset({0, y});
            expectVisibleMatchesModel();
        }
    };
    model({40, 40, 40});
    table_->reloadData();
    scrollThrough();
    const std::pair<const char*, std::function<void()>> changes[] = {
        {"a reload to fewer sections, scrolled past where they end",
         [&] {
             table_->setContentOffset({0, 3000});
             model({25});
             table_->reloadData();
         }},
        {"a reload to more sections and rows",
         [&] {
             model({10, 60, 5, 80});
             table_->reloadData();
         }},
        {"a narrower table, laid out",
         [&] {
             table_->setFrame(Rect(0, 0, 250, 440));
             table_->layoutIfNeeded();
         }},
        {"a batch that drops the first section and adds rows to the next",
         [&] {
             table_->setContentOffset({0, 500});
             source->model.erase(source->model.begin());
             source->model[0].insert(source->model[0].begin(), {"new a", "new b", "new c"});
             table_->performBatchUpdates([&] {
                 table_->deleteSections({0}, RowAnimation::None);
                 table_->insertRowsAtIndexPaths({{0, 0}, {0, 1}, {0, 2}}, RowAnimation::None);
             });
         }},
        {"heights measured as cells come",
         [&] {
             table_->setRowHeight(kTableViewAutomaticDimension);
             table_->setEstimatedRowHeight(35);
             table_->registerPrototype("text", [] {
                 auto c = std::make_shared<TextCell>();
                 c->fittingHeight = 57.5;
                 return c;
             });
             source->height = nullptr;
             table_->reloadData();
         }},
        {"a reload to sections with headers",
         [&] {
             model({30, 70, 20});
             source->headers = true;
             table_->reloadData();
         }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        change();
        expectVisibleMatchesModel();
        scrollThrough();
        if (HasFailure()) return;
    }
}

// A table leaves out the display and did-scroll calls a delegate's class does not define itself;
// every class that does define one hears it, however the class is built: directly, through a base
// of its own, as the second of two bases, as a controller's subclass, an override calling the
// default, and a delegate set after one that defined nothing.
TEST_F(TableViewTest, DelegatesHearEveryDisplayAndScrollCallTheirClassesDefine) {
    using Heard = std::vector<std::string>;
    struct Log {
        Heard heard;
        void note(const std::string& what, IndexPath p) { heard.push_back(what + " " + std::to_string(p.row)); }
    };
    auto log = std::make_shared<Log>();
    class All : public TableViewDelegate {
    public:
        explicit All(std::shared_ptr<Log> l) : log(std::move(l)) {}
        std::shared_ptr<Log> log;
        void tableViewWillDisplayCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            log->note("shows", p);
        }
        void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            log->note("ends", p);
        }
        void scrollViewDidScroll(ScrollView&) override { log->heard.push_back("scrolled"); }
    };
    class Silent : public TableViewDelegate {};
    class ShowsOnly : public Silent {
    public:
        explicit ShowsOnly(std::shared_ptr<Log> l) : log(std::move(l)) {}
        std::shared_ptr<Log> log;
        void tableViewWillDisplayCellForRowAtIndexPath(TableView& t, TableViewCell& c, IndexPath p) override {
            log->note("shows", p);
            TableViewDelegate::tableViewWillDisplayCellForRowAtIndexPath(t, c, p);
        }
    };
    class Other {
    public:
        virtual ~Other() = default;
        virtual void elsewhere() {}
        int padding[5] = {};
    };
    class SecondBase : public Other, public TableViewDelegate {
    public:
        explicit SecondBase(std::shared_ptr<Log> l) : log(std::move(l)) {}
        std::shared_ptr<Log> log;
        void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            log->note("ends", p);
        }
        void scrollViewDidScroll(ScrollView&) override { log->heard.push_back("scrolled"); }
    };
    class Controller : public TableViewController {
    public:
        explicit Controller(std::shared_ptr<Log> l) : log(std::move(l)) {}
        std::shared_ptr<Log> log;
        void scrollViewDidScroll(ScrollView&) override { log->heard.push_back("scrolled"); }
    };
    struct Case {
        const char* name;
        std::function<std::shared_ptr<TableViewDelegate>()> make;
        Heard heard;  // as rows 0-9 (44 pt in 440) scroll to 2-11
    };
    const Heard shows{"shows 10", "shows 11"}, ends{"ends 0", "ends 1"};
    auto join = [](std::initializer_list<Heard> parts) {
        Heard out;
        for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    const Case cases[] = {
        {"its own class", [&] { return std::make_shared<All>(log); }, join({ends, shows, {"scrolled"}})},
        {"through a base of its own, calling the default", [&] { return std::make_shared<ShowsOnly>(log); }, shows},
        {"as the second of two bases", [&] { return std::make_shared<SecondBase>(log); }, join({ends, {"scrolled"}})},
        {"a controller's subclass", [&] { return std::make_shared<Controller>(log); }, {"scrolled"}},
        {"none", [] { return std::make_shared<Silent>(); }, {}},
    };
    for (bool afterSilent : {false, true}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (afterSilent ? ", set after a silent delegate" : ""));
            auto table = std::make_shared<TableView>(Rect(0, 0, 320, 440));
            table->registerClass<TextCell>("text");
            fill({100});
            table->setDataSource(source_);
            auto delegate = c.make();
            if (afterSilent) {
                auto silent = std::make_shared<Silent>();
                table->setDelegate(silent);
                table->reloadData();
                table->setContentOffset({0, 22});
                table->setContentOffset({0, 0});
            }
            table->setDelegate(delegate);
            table->reloadData();
            log->heard.clear();
            table->setContentOffset({0, 88});
            EXPECT_EQ(log->heard, c.heard);
        }
    }
}

TEST_F(TableViewTest, AutomaticHeightsComeFromTheCellsFittingSize) {
    table_->setRowHeight(kTableViewAutomaticDimension);
    table_->setEstimatedRowHeight(50);
    table_->registerPrototype("text", [] {
        auto c = std::make_shared<TextCell>();
        c->fittingHeight = 100;
        return c;
    });
    fill({40});
    EXPECT_EQ(table_->rectForRowAtIndexPath({0, 0}).height(), 100) << "measured as it appeared";
    EXPECT_EQ(table_->rectForRowAtIndexPath({0, 30}).height(), 50) << "still estimated";
    EXPECT_EQ(table_->rectForRowAtIndexPath({0, 4}).y(), 400);
    expectVisibleMatchesModel();
}

TEST_F(TableViewTest, CellsAreReusedAndThePlainDequeueAnswersNilWithNothingToGive) {
    fill({100});
    // Nothing queued for an unknown identifier, nothing registered: nil.
    EXPECT_EQ(table_->dequeueReusableCellWithIdentifier("other"), nullptr);

    std::set<const View*> made;
    for (auto& c : table_->visibleCells()) made.insert(c.get());
    table_->setContentOffset({0, 44 * 20});
    int reused = 0;
    for (auto& c : table_->visibleCells()) {
        if (made.count(c.get())) ++reused;
        EXPECT_GE(std::static_pointer_cast<TextCell>(c)->reuses, made.count(c.get()) ? 1 : 0);
    }
    EXPECT_EQ(reused, int(made.size())) << "cells that left came back for the new rows";
    expectVisibleMatchesModel();

    // A source using the plain dequeue with an unregistered identifier builds its own first.
    source_->useIndexPathDequeue = false;
    source_->identifier = "handmade";
    table_->setContentOffset({0, 0});
    table_->reloadData();
    EXPECT_EQ(source_->cellsBuilt, int(table_->visibleCells().size()));
    int built = source_->cellsBuilt;
    table_->setContentOffset({0, 44 * 40});
    EXPECT_EQ(source_->cellsBuilt, built) << "then takes the cells that left the screen";
    expectVisibleMatchesModel();
}

// A row's cell is, when one is queued, a cell already of the row's size (no resize of the cell and
// its content); the latest queued of that size first, then the others as they were queued.
TEST_F(TableViewTest, ARowGetsAQueuedCellOfItsOwnSizeBeforeTheOthers) {
    class SizeLog : public ModelSource {
    public:
        std::vector<std::pair<const View*, double>> handed;  // the cell, its height as dequeued
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
            auto cell = t.dequeueReusableCellWithIdentifier(identifier, p);
            handed.push_back({cell.get(), cell->bounds().height()});
            cell->textLabel().setText(model[p.section][p.row]);
            return cell;
        }
    };
    auto log = std::make_shared<SizeLog>();
    // Rows 0-8 fill the 440 points 40, 60, 40... high; from row 50 on every row is 60 high.
    log->height = [](IndexPath p) { return p.row >= 50 || p.row % 2 ? 60.0 : 40.0; };
    log->model.resize(1);
    for (size_t r = 0; r < 100; ++r) log->model[0].push_back(std::to_string(r));
    table_->setDataSource(log);
    table_->setDelegate(log);
    source_ = log;
    table_->reloadData();
    std::vector<const View*> first;
    for (size_t r = 0; r < 9; ++r) first.push_back(table_->cellForRowAtIndexPath({0, r}).get());
    ASSERT_EQ(table_->visibleCells().size(), 9u);

    log->handed.clear();
    table_->setContentOffset({0, 2500});  // rows 50-57: all nine cells queued, eight asked for
    ASSERT_EQ(log->handed.size(), 8u);
    const View* sixtyHigh[] = {first[7], first[5], first[3], first[1]};
    for (size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log->handed[i].first, sixtyHigh[i]) << "the latest queued 60 points high";
        EXPECT_EQ(log->handed[i].second, 60);
    }
    std::set<const View*> rest;
    for (size_t i = 4; i < 8; ++i) {
        EXPECT_EQ(log->handed[i].second, 40) << "none of the row's size left: another one";
        EXPECT_TRUE(std::count(first.begin(), first.end(), log->handed[i].first)) << "a queued cell, not a new one";
        rest.insert(log->handed[i].first);
    }
    EXPECT_EQ(rest.size(), 4u) << "each cell handed out once";
    for (auto& c : table_->visibleCells()) EXPECT_EQ(std::static_pointer_cast<TextCell>(c)->reuses, 1);
    expectVisibleMatchesModel();
}

// A model source that keeps the cells it hands out, in the order the table asked for them.
class HandingSource : public ModelSource {
public:
    std::vector<const View*> cells;
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
        auto cell = ModelSource::tableViewCellForRowAtIndexPath(t, p);
        cells.push_back(cell.get());
        return cell;
    }
};

// A table `filled` points high over `source`, showing rows 0 to queued - 1, jumps to row 1000 (all
// of them queued in row order on the way): the cell row 1000 gets first is the one queued `back`
// places before the last (0: the last), it stands at the row's `height`, and no cell is handed out
// twice.
void expectAJumpHandsOutTheQueuedCell(const std::shared_ptr<HandingSource>& source, double filled, size_t queued,
                                      size_t back, double height) {
    auto table = std::make_shared<TableView>(Rect(0, 0, 320, filled));
    table->registerClass<TextCell>("text");
    table->setDataSource(source);
    table->setDelegate(source);
    table->reloadData();
    ASSERT_EQ(table->visibleCells().size(), queued);
    std::vector<const View*> first;
    for (size_t r = 0; r < queued; ++r) first.push_back(table->cellForRowAtIndexPath({0, r}).get());
    source->cells.clear();
    table->setContentOffset({0, table->rectForRowAtIndexPath({0, 1000}).y()});
    ASSERT_FALSE(source->cells.empty());
    EXPECT_EQ(source->cells[0], first[queued - 1 - back]);
    EXPECT_EQ(table->cellForRowAtIndexPath({0, 1000})->bounds().height(), height);
    for (const View* cell : source->cells)
        EXPECT_EQ(std::count(source->cells.begin(), source->cells.end(), cell), 1) << "a cell handed out twice";
}

// Which queued cell a row of a size some of them left at gets, by how many are queued and how far
// back (0: queued last) those of its size are: the latest of them among the last eight, else the
// last queued (resized).
TEST_F(TableViewTest, TheSizePreferenceLooksAtTheLastEightQueuedWhateverTheQueueHolds) {
    struct Case {
        size_t queued;
        std::vector<size_t> sized;  // how far back the cells of the row's size wait
        std::optional<size_t> handed;  // how far back the cell the row gets waited; none: the last
    };
    const Case cases[] = {
        {2, {1}, 1},        {3, {2}, 2},       {3, {}, std::nullopt}, {7, {6, 4}, 4}, {8, {7}, 7},
        {8, {0}, 0},        {9, {8}, std::nullopt}, {9, {8, 7}, 7},  {12, {3, 6}, 3}, {12, {11, 10, 9, 8}, std::nullopt},
        {20, {5, 15}, 5},   {20, {1, 2, 3}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " queued");
        // Rows 0 to queued - 1 fill the table, 40 high but those that stand for the cells of the
        // size (60); every row from 1000 on is 60 high. A jump there queues all of them in row order.
        std::set<size_t> sixty;
        for (size_t d : c.sized) sixty.insert(c.queued - 1 - d);
        auto source = std::make_shared<HandingSource>();
        source->height = [sixty](IndexPath p) { return p.row >= 1000 || sixty.count(p.row) ? 60.0 : 40.0; };
        source->model = {{}};
        for (size_t r = 0; r < 1100; ++r) source->model[0].push_back(std::to_string(r));
        const double filled = 40.0 * double(c.queued) + 20.0 * double(sixty.size());
        expectAJumpHandsOutTheQueuedCell(source, filled, c.queued, c.handed.value_or(0), 60);
    }
}

// The queue stands for each queued size by one byte, so two sizes may share it: a cell queued at
// another size whose byte is the row's never passes for one of the row's size, wherever it waits.
TEST_F(TableViewTest, ACellOfAnotherSizeSharingItsQueueByteIsNeverTakenForTheRowsSize) {
    constexpr double kWanted = 60;
    double decoy = 0;  // a height of another size whose byte is the wanted one's
    for (double h = 20; h < 200 && decoy == 0; h += 0.25)
        if (h != kWanted && ReuseQueue::sizeTag(320, h) == ReuseQueue::sizeTag(320, kWanted)) decoy = h;
    ASSERT_GT(decoy, 0) << "no height shares the byte";
    struct Case {
        size_t queued;
        std::vector<size_t> sized, decoys;  // how far back (0: queued last) each kind waits
        std::optional<size_t> handed;       // how far back the cell the row gets waited; none: the last
    };
    const Case cases[] = {
        {4, {2}, {0, 1}, 2},
        {4, {}, {1}, std::nullopt},
        {9, {3}, {0, 1, 2, 4, 5, 6, 7}, 3},
        {9, {8}, {0, 1, 2, 3, 4, 5, 6, 7}, std::nullopt},
        {12, {6}, {2, 5, 7}, 6},
        {3, {}, {0, 1, 2}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.queued << " queued, the wanted size " << c.sized.size() << " times");
        std::map<size_t, double> heights;  // rows 0 to queued - 1 are 40 high but these
        for (size_t d : c.sized) heights[c.queued - 1 - d] = kWanted;
        for (size_t d : c.decoys) heights[c.queued - 1 - d] = decoy;
        auto source = std::make_shared<HandingSource>();
        source->height = [heights](IndexPath p) {
            if (p.row >= 1000) return kWanted;
            auto it = heights.find(p.row);
            return it == heights.end() ? 40.0 : it->second;
        };
        source->model = {{}};
        for (size_t r = 0; r < 1100; ++r) source->model[0].push_back(std::to_string(r));
        double filled = 0;
        for (size_t r = 0; r < c.queued; ++r) filled += source->height({0, r});
        expectAJumpHandsOutTheQueuedCell(source, filled, c.queued, c.handed.value_or(0), kWanted);
    }
}

// Identifiers that differ in one byte, at every place of every length up to past sixteen bytes,
// each find their own registration, asked one after the other (the last one found is compared
// first).
TEST_F(TableViewTest, EachIdentifierFindsItsOwnRegistrationWhereverItDiffers) {
    for (size_t length = 1; length <= 20; ++length) {
        const std::string base(length, 'r');
        std::vector<std::string> ids{base};
        for (size_t at = 0; at < length; ++at) {
            std::string other = base;
            other[at] = 'R';
            ids.push_back(other);
        }
        for (size_t i = 0; i < ids.size(); ++i)
            table_->registerPrototype(ids[i], [i] {
                auto cell = std::make_shared<TableViewCell>();
                cell->setTag(int(i) + 1);
                return cell;
            });
        for (size_t round = 0; round < 2; ++round)
            for (size_t i = 0; i < ids.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "\"" << ids[i] << "\"");
                auto cell = table_->dequeueReusableCellWithIdentifier(ids[i]);
                ASSERT_TRUE(cell);
                EXPECT_EQ(cell->tag(), int(i) + 1);
                EXPECT_EQ(cell->reuseIdentifier(), ids[i]);
            }
        EXPECT_EQ(table_->dequeueReusableCellWithIdentifier(base + "r"), nullptr);
    }
}

// A cell counting the move callbacks it gets.
class MoveCountingCell : public TextCell {
public:
    using TextCell::TextCell;
    int superviewMoves = 0, windowMoves = 0;
    void didMoveToSuperview() override { ++superviewMoves; }
    void didMoveToWindow() override { ++windowMoves; }
};

class ParkingTest : public TableViewTest {
public:
    void SetUp() override {
        TableViewTest::SetUp();
        table_->registerClass<MoveCountingCell>("text");
        // Rows 0-9 fill the 440 points; from row 20 on rows are 110 high (four on screen).
        source_->height = [](IndexPath p) { return p.row >= 20 ? 110.0 : 44.0; };
        fill({100});
    }
    std::vector<MoveCountingCell*> shown() {
        std::vector<MoveCountingCell*> out;
        for (auto& c : table_->visibleCells()) out.push_back(static_cast<MoveCountingCell*>(c.get()));
        return out;
    }
    // The table's cells that are neither shown nor waiting hidden in it.
    size_t strayCells() {
        auto visible = table_->visibleCells();
        size_t n = 0;
        for (auto& v : table_->subviews()) {
            if (!dynamic_cast<TableViewCell*>(v.get())) continue;
            bool isShown = std::any_of(visible.begin(), visible.end(), [&](auto& c) { return c == v; });
            if (!isShown && !(v->isHidden() && v->isParkedInList())) ++n;
        }
        return n;
    }
};

// A cell scrolled off waits in the table, hidden and out of the dumps and the driver's sight; it
// comes back for a row without leaving or entering the tree (no move callbacks), shown again.
TEST_F(ParkingTest, ACellThatLeavesWaitsHiddenInTheTableAndComesBackWithoutMoving) {
    auto first = shown();
    // A view of the screen's own above the first cells: cells shown later stand above it.
    auto marker = std::make_shared<View>(Rect(0, 0, 10, 10));
    table_->addSubview(marker);
    ASSERT_EQ(first.size(), 10u);
    for (auto* c : first) {
        EXPECT_EQ(c->superviewMoves, 1);
        EXPECT_EQ(c->windowMoves, 1);
    }
    table_->setContentOffset({0, 20 * 44 + 110 * 10});  // rows 30-33
    ASSERT_EQ(table_->visibleCells().size(), 4u);
    std::set<MoveCountingCell*> waiting;
    for (auto* c : first) {
        if (table_->indexPathForCell(*c)) continue;
        waiting.insert(c);
        EXPECT_EQ(c->superview(), table_.get());
        EXPECT_TRUE(c->isHidden());
        EXPECT_TRUE(c->isParkedInList());
        EXPECT_EQ(c->superviewMoves, 1) << "leaving made no move callback";
        EXPECT_EQ(c->windowMoves, 1);
        EXPECT_FALSE(c->isSelected());
    }
    EXPECT_EQ(waiting.size(), 6u);
    EXPECT_EQ(strayCells(), 0u);
    EXPECT_EQ(driver_.findByText("0:0"), nullptr) << "the driver does not see a waiting cell";
    const std::string dump = describeViewTree(*table_);
    EXPECT_EQ(dump.find("hidden"), std::string::npos) << dump;
    size_t cellLines = 0;
    for (size_t at = dump.find("MoveCountingCell"); at != std::string::npos; at = dump.find("MoveCountingCell", at + 1))
        ++cellLines;
    EXPECT_EQ(cellLines, 4u) << "only the shown cells are in the dump";

    // Back to the top: the six waiting cells come back for rows 0-5 (the four shown leave after
    // the rows are walked, so rows 6-9 get new cells).
    table_->setContentOffset({0, 0});
    EXPECT_EQ(shown().size(), 10u);
    size_t back = 0;
    for (auto* c : shown()) {
        EXPECT_FALSE(c->isHidden());
        EXPECT_FALSE(c->isParkedInList());
        if (!waiting.count(c)) continue;
        ++back;
        EXPECT_EQ(c->superviewMoves, 1) << "coming back made no move callback";
        EXPECT_EQ(c->windowMoves, 1);
    }
    EXPECT_EQ(back, 6u);
    EXPECT_EQ(strayCells(), 0u);
    expectVisibleMatchesModel();
    EXPECT_TRUE(driver_.findByText("0:0"));

    // A cell shown again comes on top of the others, as an added one does: after a reload the
    // shown cells stand in the subviews in row order (the driver's tree order).
    table_->reloadData();
    std::vector<const View*> inTree;
    for (auto& v : table_->subviews())
        if ((dynamic_cast<TableViewCell*>(v.get()) || v == marker) && !v->isParkedInList()) inTree.push_back(v.get());
    std::vector<const View*> inRows{marker.get()};
    for (auto& c : table_->visibleCells()) inRows.push_back(c.get());
    EXPECT_EQ(inTree, inRows);
    auto cells = driver_.findAllByClass("MoveCountingCell");
    ASSERT_FALSE(cells.empty());
    EXPECT_EQ(cells.front(), table_->cellForRowAtIndexPath({0, 0}));
}

// A cell shown again stacks as an added one does among the table's own sublayers: above one added
// while it waited (the renderer draws a sublayer between the subviews by these stamps), and the
// cells shown again later above those shown before them.
TEST_F(ParkingTest, ACellShownAgainDrawsAboveASublayerAddedWhileItWaited) {
    auto first = shown();
    table_->setContentOffset({0, 20 * 44 + 110 * 10});  // rows 30-33: six of the ten wait
    auto sublayer = Layer::make();
    table_->layer().addSublayer(sublayer);
    const uint64_t below = sublayer->stackingStamp();
    table_->setContentOffset({0, 0});  // the six come back for rows 0-5
    uint64_t previous = 0;
    size_t back = 0;
    for (IndexPath p : table_->indexPathsForVisibleRows()) {
        auto cell = table_->cellForRowAtIndexPath(p);
        if (std::find(first.begin(), first.end(), cell.get()) == first.end()) continue;
        ++back;
        SCOPED_TRACE(p.row);
        EXPECT_GT(cell->layer().stackingStamp(), below) << "drawn above the sublayer";
        EXPECT_GT(cell->layer().stackingStamp(), previous) << "above the cells shown again before it";
        previous = cell->layer().stackingStamp();
    }
    EXPECT_EQ(back, 6u);
    // A sublayer added now stacks above all of them.
    auto top = Layer::make();
    table_->layer().addSublayer(top);
    for (auto& cell : table_->visibleCells()) EXPECT_LT(cell->layer().stackingStamp(), top->stackingStamp());
}

// A waiting cell taken outside a pass over the cells (a source sizing a row, a header built from a
// cell) leaves the table as a queued cell always had; one taken in a pass and not given back for a
// row leaves it when the pass ends. Neither stays hidden.
TEST_F(ParkingTest, AWaitingCellTakenAndNotShownLeavesTheTableShown) {
    table_->setContentOffset({0, 20 * 44 + 110 * 10});
    auto taken = std::static_pointer_cast<MoveCountingCell>(table_->dequeueReusableCellWithIdentifier("text"));
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->superview(), nullptr);
    EXPECT_FALSE(taken->isHidden());
    EXPECT_FALSE(taken->isParkedInList());
    EXPECT_EQ(taken->superviewMoves, 2) << "it left with its callbacks";
    EXPECT_EQ(taken->windowMoves, 2);
    EXPECT_GE(taken->reuses, 1);

    // A source that takes a second cell for every row (to size it) and lets it go.
    class SizingSource : public ModelSource {
    public:
        std::vector<std::shared_ptr<TableViewCell>> sizers;
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
            sizers.push_back(t.dequeueReusableCellWithIdentifier(identifier));
            return ModelSource::tableViewCellForRowAtIndexPath(t, p);
        }
    };
    auto sizing = std::make_shared<SizingSource>();
    sizing->model = source_->model;
    sizing->height = source_->height;
    table_->setDataSource(sizing);
    table_->setDelegate(sizing);
    source_ = sizing;
    table_->setContentOffset({0, 0});
    ASSERT_EQ(sizing->sizers.size(), 10u);
    EXPECT_EQ(strayCells(), 0u) << describeViewTree(*table_);
    for (auto& s : sizing->sizers) {
        ASSERT_TRUE(s);
        EXPECT_EQ(s->superview(), nullptr);
        EXPECT_FALSE(s->isHidden());
        EXPECT_FALSE(s->isParkedInList());
    }
    expectVisibleMatchesModel();
    for (auto& c : table_->visibleCells()) EXPECT_FALSE(c->isHidden());
}

// Leaving the screen ends what leaving the window did: the cell's running animations (finished
// false) and the keyboard focus inside it.
TEST_F(ParkingTest, ALeavingCellsAnimationsAndFocusEnd) {
    auto cell = shown().front();
    auto field = std::make_shared<TextField>(Rect(0, 0, 100, 30));
    cell->contentView().addSubview(field);
    ASSERT_TRUE(field->becomeFirstResponder());
    std::optional<bool> finished;
    View::animateWithDuration(10, [&] { cell->textLabel().setAlpha(0.5); }, [&](bool f) { finished = f; });
    runTurn();
    ASSERT_FALSE(finished);
    table_->setContentOffset({0, 20 * 44 + 110 * 10});
    ASSERT_FALSE(table_->indexPathForCell(*cell));
    ASSERT_TRUE(cell->isParkedInList());
    runTurn();
    EXPECT_EQ(finished, std::optional<bool>(false));
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_NE(window_->firstResponder(), field.get());
}

// A source that never takes queued cells (it builds a new one for every row) leaves at most a
// bounded number waiting in the table: the others leave the tree as before.
TEST_F(ParkingTest, CellsNeverTakenBackDoNotPileUpInTheTable) {
    class Building : public ModelSource {
    public:
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView&, IndexPath p) override {
            auto cell = std::make_shared<TextCell>(TableViewCell::Style::Default, identifier);
            cell->textLabel().setText(model[p.section][p.row]);
            return cell;
        }
    };
    auto building = std::make_shared<Building>();
    building->model = source_->model;
    table_->setDataSource(building);
    table_->setDelegate(building);
    source_ = building;
    table_->reloadData();
    for (double y = 0; y < table_->maximumContentOffset().y; y += 37) table_->setContentOffset({0, y});
    size_t waiting = 0;
    for (auto& v : table_->subviews()) waiting += v->isParkedInList();
    EXPECT_GT(waiting, 0u);
    EXPECT_LE(waiting, 32u);
    EXPECT_EQ(strayCells(), 0u);
    expectVisibleMatchesModel();
}

TEST_F(TableViewTest, MisuseIsStrictInTestsAndRecoveredInTheApp) {
    fill({5});
    expectMisuse(UIRule::UnknownReuseIdentifier, [&] { table_->dequeueReusableCellWithIdentifier("nobody", {0, 0}); });
    expectMisuse(UIRule::InvalidUpdate, [&] { table_->endUpdates(); });
    expectMisuse(UIRule::MissingIndexPath, [&] { table_->scrollToRowAtIndexPath({0, 9}, ScrollPosition::Top, false); });
    expectMisuse(UIRule::NoCell, [&] {
        source_->giveNoCell = true;
        table_->reloadData();
    });
    source_->giveNoCell = false;
    table_->reloadData();
    expectVisibleMatchesModel();
}

TEST_F(TableViewTest, ADeleteEventDroppingTwoEqualRowsFailsWithItsNumbers) {
    source_->model = {{"a", "b", "b"}};
    table_->reloadData();
    auto dropB = [&] {
        // The model drops every "b", the event announces the first one only.
        auto& rows = source_->model[0];
        rows.erase(std::remove(rows.begin(), rows.end(), "b"), rows.end());
        table_->beginUpdates();
        table_->deleteRowsAtIndexPaths({{0, 1}}, RowAnimation::Fade);
        table_->endUpdates();
    };
    try {
        dropB();
        FAIL() << "no UIConsistencyError";
    } catch (const UIConsistencyError& e) {
        EXPECT_EQ(e.rule(), UIRule::InvalidUpdate);
        EXPECT_EQ(std::string(e.what()),
                  "invalid batch update: invalid number of rows in section 0: 1 after the update, 3 before, 0 inserted, "
                  "1 deleted, 0 moved in, 0 moved out");
    }
    // The app logs it and reloads.
    UIConsistency::setStrict(false);
    source_->model = {{"a", "b", "b"}};
    table_->reloadData();
    dropB();
    EXPECT_EQ(table_->numberOfRowsInSection(0), 1u);
    expectVisibleMatchesModel();
}

TEST_F(TableViewTest, RowsChangedUnannouncedFailTheNextBatch) {
    fill({4});
    // An orphaned copy slips into the model without an event...
    source_->model[0].push_back("orphan");
    // ...and the next, correct-looking insert of one row does not add up.
    source_->model[0].insert(source_->model[0].begin(), "new");
    try {
        table_->insertRowsAtIndexPaths({{0, 0}}, RowAnimation::Fade);
        FAIL() << "no UIConsistencyError";
    } catch (const UIConsistencyError& e) {
        EXPECT_EQ(std::string(e.what()),
                  "invalid batch update: invalid number of rows in section 0: 6 after the update, 4 before, 1 inserted, "
                  "0 deleted, 0 moved in, 0 moved out");
    }
}

TEST_F(TableViewTest, RandomBatchesKeepTheVisibleRowsEqualToAVectorModel) {
    std::mt19937 rng(2026);
    auto pick = [&](size_t n) { return size_t(std::uniform_int_distribution<size_t>(0, n - 1)(rng)); };
    fill({12, 0, 25});
    int next = 1000;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE(round);
        auto& model = source_->model;
        BatchUpdate b;
        std::set<IndexPath> touched;
        std::vector<std::vector<std::string>> survivors = model;
        std::vector<std::vector<std::pair<size_t, std::string>>> arrivals(model.size());
        std::vector<std::pair<size_t, std::string>> movers;  // target section, value
        for (size_t s = 0; s < model.size(); ++s) {
            for (size_t r = 0; r < model[s].size(); ++r) {
                size_t roll = pick(20);
                if (roll == 0) {
                    b.deletedRows.push_back({s, r});
                    survivors[s][r] = "";
                } else if (roll == 1) {
                    b.reloadedRows.push_back({s, r});
                    survivors[s][r] = "r" + std::to_string(next++);
                } else if (roll == 2) {
                    size_t to = pick(model.size());
                    b.movedRows.push_back({{s, r}, {to, 0}});  // target row filled in below
                    movers.emplace_back(to, model[s][r]);
                    survivors[s][r] = "";
                }
            }
        }
        for (size_t i = 0, n = pick(4); i < n; ++i) arrivals[pick(model.size())].emplace_back(SIZE_MAX, "n" + std::to_string(next++));
        for (size_t m = 0; m < movers.size(); ++m) arrivals[movers[m].first].emplace_back(m, movers[m].second);
        // The new model: survivors in order, arrivals at random distinct new places.
        std::vector<std::vector<std::string>> after(model.size());
        for (size_t s = 0; s < model.size(); ++s) {
            std::vector<std::string> kept;
            for (auto& v : survivors[s])
                if (!v.empty()) kept.push_back(v);
            size_t total = kept.size() + arrivals[s].size();
            std::vector<size_t> slots(total);
            for (size_t i = 0; i < total; ++i) slots[i] = i;
            std::shuffle(slots.begin(), slots.end(), rng);
            std::vector<std::string> row(total);
            std::vector<bool> taken(total, false);
            for (size_t a = 0; a < arrivals[s].size(); ++a) {
                size_t slot = slots[a];
                taken[slot] = true;
                row[slot] = arrivals[s][a].second;
                if (arrivals[s][a].first == SIZE_MAX) b.insertedRows.push_back({s, slot});
                else b.movedRows[arrivals[s][a].first].second = {s, slot};
            }
            size_t k = 0;
            for (size_t i = 0; i < total; ++i)
                if (!taken[i]) row[i] = kept[k++];
            after[s] = row;
        }
        // Reloaded rows keep their place among the survivors; their new text shows after the batch.
        model = after;
        table_->beginUpdates();
        table_->insertRowsAtIndexPaths(b.insertedRows);
        table_->deleteRowsAtIndexPaths(b.deletedRows);
        table_->reloadRowsAtIndexPaths(b.reloadedRows);
        for (auto& [from, to] : b.movedRows) table_->moveRowAtIndexPath(from, to);
        table_->endUpdates();
        expectVisibleMatchesModel();
        if (HasFatalFailure() || HasNonfatalFailure()) return;
        double maxY = std::max(0.0, table_->contentSize().height - table_->bounds().height());
        table_->setContentOffset({0, std::floor(maxY * double(pick(100)) / 100)});
        expectVisibleMatchesModel();
    }
}

// The rows after a batch as the platform places them: deleted rows and move sources leave,
// reloaded rows keep their place with a new text, inserts and move targets take their new places
// and the survivors fill the others in order.
std::vector<std::vector<std::string>> rowsAfterBatch(const std::vector<std::vector<std::string>>& before,
                                                     const BatchUpdate& b, int& next) {
    std::vector<std::vector<std::string>> survivors = before;
    std::vector<std::map<size_t, std::string>> placed(before.size());
    for (auto p : b.deletedRows) survivors[p.section][p.row].clear();
    for (auto p : b.reloadedRows) survivors[p.section][p.row] = "r" + std::to_string(next++);
    for (auto& [from, to] : b.movedRows) {
        placed[to.section][to.row] = before[from.section][from.row];
        survivors[from.section][from.row].clear();
    }
    for (auto p : b.insertedRows) placed[p.section][p.row] = "n" + std::to_string(next++);
    std::vector<std::vector<std::string>> after(before.size());
    for (size_t s = 0; s < before.size(); ++s) {
        std::vector<std::string> kept;
        for (auto& v : survivors[s])
            if (!v.empty()) kept.push_back(v);
        size_t k = 0;
        for (size_t r = 0; r < kept.size() + placed[s].size(); ++r) {
            if (auto it = placed[s].find(r); it != placed[s].end()) after[s].push_back(it->second);
            else after[s].push_back(kept[k++]);
        }
    }
    return after;
}

// A row's height follows its text (some rows of no height), so a height left at an old place
// shows. Quarter points: every sum is exact, as a cell's frame read back through its layer is.
double heightOfText(const std::string& text) {
    unsigned sum = 0;
    for (char c : text) sum = sum * 31 + unsigned(c);
    return sum % 11 == 0 ? 0 : 17.25 + double(sum % 5) * 9.5;
}

void TableViewTest::expectLayoutOfAFreshTable() {
    auto freshSource = std::make_shared<ModelSource>();
    freshSource->model = source_->model;
    freshSource->height = [&](IndexPath p) { return heightOfText(freshSource->model[p.section][p.row]); };
    auto fresh = std::make_shared<TableView>(table_->frame());
    fresh->registerClass<TextCell>("text");
    fresh->setDataSource(freshSource);
    fresh->setDelegate(freshSource);
    vc_->view()->addSubview(fresh);
    fresh->reloadData();
    fresh->setContentOffset(table_->contentOffset());
    EXPECT_EQ(fresh->contentSize(), table_->contentSize());
    for (size_t s = 0; s < source_->model.size(); ++s)
        for (size_t r = 0; r < source_->model[s].size(); ++r)
            ASSERT_EQ(fresh->rectForRowAtIndexPath({s, r}), table_->rectForRowAtIndexPath({s, r})) << s << "." << r;
    ASSERT_EQ(fresh->indexPathsForVisibleRows(), table_->indexPathsForVisibleRows());
    for (auto p : table_->indexPathsForVisibleRows()) {
        auto mine = table_->cellForRowAtIndexPath(p), theirs = fresh->cellForRowAtIndexPath(p);
        ASSERT_TRUE(mine && theirs);
        EXPECT_EQ(mine->frame(), theirs->frame());
        EXPECT_EQ(mine->textLabel().text(), theirs->textLabel().text());
    }
    fresh->removeFromSuperview();
}

// After batches mixing deletes, inserts, reloads and moves over rows of different heights, the
// table lays out as one built afresh from the final rows: the same content size and row frames,
// the same rows visible with their texts in their frames, and every row's height asked once in
// row order at the batch's end.
TEST_F(TableViewTest, BatchesOverMixedHeightsLayOutAsATableBuiltFromTheFinalRows) {
    struct Case {
        std::string name;
        std::vector<size_t> counts;
        double offset;  // of the content height
        std::function<BatchUpdate(const std::vector<size_t>&)> batch;
    };
    auto ordered = [](std::vector<IndexPath> v, bool descending) {
        std::sort(v.begin(), v.end());
        if (descending) std::reverse(v.begin(), v.end());
        return v;
    };
    // 40 deletes, 20 reloads and 40 inserts spread over one section.
    auto usual = [&](bool descending) {
        return [=](const std::vector<size_t>&) {
            BatchUpdate b;
            for (size_t i = 0; i < 40; ++i) b.deletedRows.push_back({0, i * 7});
            for (size_t i = 0; i < 20; ++i) b.reloadedRows.push_back({0, i * 14 + 3});
            for (size_t i = 0; i < 40; ++i) b.insertedRows.push_back({0, i * 7 + 2});
            b.deletedRows = ordered(b.deletedRows, descending);
            b.reloadedRows = ordered(b.reloadedRows, descending);
            b.insertedRows = ordered(b.insertedRows, descending);
            return b;
        };
    };
    std::vector<Case> cases = {
        {"deletes, reloads and inserts in order", {300}, 0.4, usual(false)},
        {"the same named backwards", {300}, 0.4, usual(true)},
        {"the same at the top", {300}, 0, usual(false)},
        {"rows moved within the section",
         {120},
         0.1,
         [](const std::vector<size_t>&) {
             BatchUpdate b;
             b.deletedRows = {{0, 1}, {0, 4}};
             b.movedRows = {{{0, 10}, {0, 0}}, {{0, 2}, {0, 11}}, {{0, 30}, {0, 5}}};
             b.reloadedRows = {{0, 3}};
             b.insertedRows = {{0, 7}, {0, 2}};
             return b;
         }},
        {"two sections, a row moved across",
         {40, 60},
         0.5,
         [](const std::vector<size_t>&) {
             BatchUpdate b;
             b.deletedRows = {{0, 0}, {0, 39}, {1, 5}};
             b.reloadedRows = {{1, 0}, {0, 20}};
             b.movedRows = {{{0, 10}, {1, 3}}};
             b.insertedRows = {{1, 59}, {0, 1}};
             return b;
         }},
        {"every visible row deleted, rows put in above",
         {200},
         0.5,
         [](const std::vector<size_t>& counts) {
             BatchUpdate b;
             for (size_t r = 80; r < 130 && r < counts[0]; ++r) b.deletedRows.push_back({0, r});
             for (size_t r = 0; r < 10; ++r) b.insertedRows.push_back({0, r});
             return b;
         }},
    };
    int next = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        source_->model.clear();
        for (size_t s = 0; s < c.counts.size(); ++s) {
            source_->model.emplace_back();
            for (size_t r = 0; r < c.counts[s]; ++r) source_->model[s].push_back("row" + std::to_string(next++));
        }
        std::vector<IndexPath> asked;
        source_->height = [&](IndexPath p) {
            asked.push_back(p);
            return heightOfText(source_->model[p.section][p.row]);
        };
        table_->reloadData();
        table_->setContentOffset({0, std::floor(table_->contentSize().height * c.offset)});
        BatchUpdate b = c.batch(c.counts);
        source_->model = rowsAfterBatch(source_->model, b, next);
        asked.clear();
        table_->beginUpdates();
        table_->deleteRowsAtIndexPaths(b.deletedRows, RowAnimation::None);
        table_->insertRowsAtIndexPaths(b.insertedRows, RowAnimation::None);
        table_->reloadRowsAtIndexPaths(b.reloadedRows, RowAnimation::None);
        for (auto& [from, to] : b.movedRows) table_->moveRowAtIndexPath(from, to);
        table_->endUpdates();
        std::vector<IndexPath> everyRow;
        for (size_t s = 0; s < source_->model.size(); ++s)
            for (size_t r = 0; r < source_->model[s].size(); ++r) everyRow.push_back({s, r});
        EXPECT_EQ(asked, everyRow);
        expectVisibleMatchesModel();

        expectLayoutOfAFreshTable();
        if (HasFatalFailure()) return;
    }
}

// A delegate that reloads the table (or runs a batch of its own) from inside a height call of a
// batch: the heights it answers afterwards land in the rows of the reload, and the layout is that
// of a table built from the rows it ends with, whether the counts changed or only heights did.
TEST_F(TableViewTest, AHeightCallThatChangesTheTableLeavesTheLayoutOfTheRowsItEndsWith) {
    enum class Change { Reload, Batch, RowsReloaded };
    for (Change change : {Change::Reload, Change::Batch, Change::RowsReloaded}) {
        SCOPED_TRACE(change == Change::Reload ? "reload" : change == Change::Batch ? "batch" : "rows reloaded");
        int next = 0;
        source_->model = {{}, {}};
        for (size_t r = 0; r < 60; ++r) source_->model[0].push_back("a" + std::to_string(next++));
        for (size_t r = 0; r < 30; ++r) source_->model[1].push_back("b" + std::to_string(next++));
        bool armed = false;
        source_->height = [&](IndexPath p) {
            double h = heightOfText(source_->model[p.section][p.row]);
            if (armed && p.section == 0 && p.row == 25) {
                armed = false;
                if (change == Change::RowsReloaded) {
                    // The same counts, new heights in both sections.
                    std::vector<IndexPath> reloads;
                    for (size_t r = 0; r < 40; ++r) {
                        source_->model[0][r] = "d" + std::to_string(next++);
                        reloads.push_back({0, r});
                    }
                    source_->model[1][2] = "d" + std::to_string(next++);
                    reloads.push_back({1, 2});
                    table_->reloadRowsAtIndexPaths(reloads, RowAnimation::None);
                    return heightOfText(source_->model[p.section][p.row]);
                }
                // Section 0 loses its first 20 rows; section 1 gains 5 at its top.
                source_->model[0].erase(source_->model[0].begin(), source_->model[0].begin() + 20);
                for (size_t r = 0; r < 5; ++r)
                    source_->model[1].insert(source_->model[1].begin(), "c" + std::to_string(next++));
                if (change == Change::Reload) {
                    table_->reloadData();
                } else {
                    std::vector<IndexPath> deletes, inserts;
                    for (size_t r = 0; r < 20; ++r) deletes.push_back({0, r});
                    for (size_t r = 0; r < 5; ++r) inserts.push_back({1, r});
                    table_->beginUpdates();
                    table_->deleteRowsAtIndexPaths(deletes, RowAnimation::None);
                    table_->insertRowsAtIndexPaths(inserts, RowAnimation::None);
                    table_->endUpdates();
                }
                h = heightOfText(source_->model[p.section][p.row]);
            }
            return h;
        };
        table_->reloadData();
        table_->setContentOffset({0, 300});
        // The outer batch: one row reloaded.
        source_->model[0][3] = "x" + std::to_string(next++);
        armed = true;
        table_->reloadRowsAtIndexPaths({{0, 3}}, RowAnimation::None);
        EXPECT_FALSE(armed) << "the height call changed the table";
        table_->layoutIfNeeded();
        expectVisibleMatchesModel();
        expectLayoutOfAFreshTable();
        if (HasFatalFailure()) return;
    }
}

// A delegate that scrolls the table from a call the table makes while it lays its rows out (a
// header's or footer's height in a reload, a row's height in a batch): the rows shown afterwards
// are those of the finished layout at the new offset, each in its cell and its row's frame, no
// cell shown outside them, and no row asked of the data source that it does not have.
TEST_F(TableViewTest, AScrollFromInsideALayoutShowsTheRowsOfTheFinishedLayout) {
    class ScrollingSource : public ModelSource {
    public:
        std::function<void(size_t section, bool header)> onSectionHeight;
        std::vector<IndexPath> askedBeyondTheModel;
        std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& t, IndexPath p) override {
            if (p.section >= model.size() || p.row >= model[p.section].size()) {
                askedBeyondTheModel.push_back(p);
                return std::make_shared<TextCell>(TableViewCell::Style::Default, identifier);
            }
            return ModelSource::tableViewCellForRowAtIndexPath(t, p);
        }
        std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t s) override {
            if (onSectionHeight) onSectionHeight(s, true);
            return 24.0;
        }
        std::optional<double> tableViewHeightForFooterInSection(TableView&, size_t s) override {
            if (onSectionHeight) onSectionHeight(s, false);
            return 12.0;
        }
    };
    struct Case {
        std::string name;
        std::vector<size_t> before, after;  // rows per section
        double startOffset;
        bool batch;  // the model's change as a batch (row heights asked) instead of a reload
        size_t section;  // whose header (footer) height call, or the row of section 0 whose height call, scrolls
        bool header;
        double scrollTo;
    };
    const std::vector<Case> cases = {
        {"a reload to fewer rows, scrolled by the first header's call", {600}, {40}, 9000, false, 0, true, 1000},
        {"a batch of deletes, scrolled by a row's height call", {300}, {300}, 4000, true, 17, false, 7200},
        {"a reload to rows of new heights, scrolled into the second section by its header's call", {80, 80}, {80, 80},
         1500, false, 1, true, 3200},
        {"a reload to more sections, scrolled into the last by a footer's call", {50}, {50, 50, 50}, 600, false, 1,
         false, 4000},
    };
    auto source = std::make_shared<ScrollingSource>();
    source_ = source;  // what the checks read the model from
    table_->setDataSource(source);
    table_->setDelegate(source);
    int next = 0;
    auto rows = [&](const std::vector<size_t>& counts) {
        std::vector<std::vector<std::string>> model(counts.size());
        for (size_t s = 0; s < counts.size(); ++s)
            for (size_t r = 0; r < counts[s]; ++r) model[s].push_back("r" + std::to_string(next++));
        return model;
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        source->onSectionHeight = nullptr;
        source->height = [&](IndexPath p) { return heightOfText(source->model[p.section][p.row]); };
        source->model = rows(c.before);
        table_->reloadData();
        table_->setContentOffset({0, c.startOffset});
        source->askedBeyondTheModel.clear();
        bool armed = true;
        auto scroll = [&] {
            if (!armed) return;
            armed = false;
            table_->setContentOffset({0, c.scrollTo});
        };
        if (!c.batch) {
            source->onSectionHeight = [&](size_t s, bool header) {
                if (s == c.section && header == c.header) scroll();
            };
            source->model = rows(c.after);
            table_->reloadData();
        } else {
            // Every third row from 30 on deleted; the rest keep their texts.
            std::vector<IndexPath> deletes;
            for (size_t r = 30; r < source->model[0].size(); r += 3) deletes.push_back({0, r});
            for (size_t i = deletes.size(); i-- > 0;)
                source->model[0].erase(source->model[0].begin() + long(deletes[i].row));
            source->height = [&](IndexPath p) {
                if (p.row == c.section) scroll();
                return heightOfText(source->model[p.section][p.row]);
            };
            table_->deleteRowsAtIndexPaths(deletes, RowAnimation::None);
        }
        EXPECT_FALSE(armed) << "the layout's call scrolled the table";
        EXPECT_EQ(table_->contentOffset().y, c.scrollTo);
        EXPECT_EQ(source->askedBeyondTheModel, std::vector<IndexPath>{});
        expectVisibleMatchesModel();
        // No cell is shown in the table but those of the visible rows.
        std::set<const View*> visible;
        for (auto& cell : table_->visibleCells()) visible.insert(cell.get());
        for (auto& sub : table_->subviews()) {
            if (dynamic_cast<TableViewCell*>(sub.get()) && !sub->isHidden()) {
                EXPECT_TRUE(visible.count(sub.get())) << "a cell shown outside the visible rows at " << sub->frame().y();
            }
        }
        if (HasFatalFailure()) return;
    }
}

TEST_F(TableViewTest, TappingSelectsSwipingDeletesAndSectionsGetHeaders) {
    fill({30});
    ASSERT_TRUE(driver_.tapRow(*table_, {0, 25}).ok());
    EXPECT_EQ(source_->events, std::vector<std::string>{"select 0:25"});
    EXPECT_EQ(table_->indexPathForSelectedRow(), (IndexPath{0, 25}));
    EXPECT_TRUE(table_->cellForRowAtIndexPath({0, 25})->isSelected());
    ASSERT_TRUE(driver_.tapRow(*table_, {0, 2}).ok());
    EXPECT_EQ(source_->events, (std::vector<std::string>{"select 0:25", "deselect 0:25", "select 0:2"}));
    table_->deselectRowAtIndexPath({0, 2}, true);
    EXPECT_FALSE(table_->indexPathForSelectedRow());
    EXPECT_FALSE(table_->cellForRowAtIndexPath({0, 2})->isSelected());

    source_->events.clear();
    ASSERT_TRUE(driver_.swipeToDelete(*table_, {0, 3}).ok());
    EXPECT_EQ(source_->events, std::vector<std::string>{"commitDelete 0:3"});
    EXPECT_EQ(table_->numberOfRowsInSection(0), 29u);
    expectVisibleMatchesModel();
    table_->setContentOffset({0, 0});
    EXPECT_EQ(driver_.dumpVisibleRows(*table_).substr(0, 27), "0.0: 0:0\n0.1: 0:1\n0.2: 0:2\n");
}

// A delegate reading the table's visible cells from its display calls gets a cell for every row it
// is given (a leaving cell already queued is left out with its row, not listed empty), and after
// each step the cells of the rows in view: in steps down and up and in a jump that replaces every
// cell.
TEST_F(TableViewTest, DisplayCallsReadTheVisibleCellsWithEveryEntryMade) {
    class Reader : public TableViewDelegate {
    public:
        std::vector<std::string> problems;
        void check(TableView& t, IndexPath p, const char* call) {
            auto cells = t.visibleCells();
            auto rows = t.indexPathsForVisibleRows();
            const std::string where = std::string(call) + " " + std::to_string(p.row);
            if (cells.size() != rows.size()) problems.push_back(where + ": cells and rows differ in number");
            for (size_t i = 0; i < cells.size(); ++i) {
                if (!cells[i]) {
                    problems.push_back(where + ": an entry without its cell");
                    continue;
                }
                if (i < rows.size() && t.cellForRowAtIndexPath(rows[i]) != cells[i])
                    problems.push_back(where + ": a listed row shows another cell");
            }
        }
        void tableViewWillDisplayCellForRowAtIndexPath(TableView& t, TableViewCell&, IndexPath p) override {
            check(t, p, "shows");
        }
        void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView& t, TableViewCell&, IndexPath p) override {
            check(t, p, "ends");
        }
    };
    auto reader = std::make_shared<Reader>();
    table_->setDelegate(reader);
    fill({100});
    // Rows are 44 pt in 440: steps of one to four rows down and up, then a jump.
    for (double y : {44.0, 132.0, 308.0, 352.0, 264.0, 88.0, 0.0, 2200.0, 176.0}) {
        SCOPED_TRACE(y);
        table_->setContentOffset({0, y});
        expectVisibleMatchesModel();
    }
    EXPECT_EQ(reader->problems, std::vector<std::string>{});
}

// A row's Delete button goes with its cell when a scroll step takes the row away, whether or not
// the delegate hears cells leave: the cell, the rows shown afterwards and the row shown again
// carry none.
TEST_F(TableViewTest, AScrollStepTakesARowsDeleteButtonAwayWithItsCell) {
    class HearsLeaving : public TableViewDelegate {
    public:
        std::vector<size_t> left;
        void tableViewDidEndDisplayingCellForRowAtIndexPath(TableView&, TableViewCell&, IndexPath p) override {
            left.push_back(p.row);
        }
    };
    auto hearsLeaving = std::make_shared<HearsLeaving>();
    const std::pair<const char*, std::shared_ptr<TableViewDelegate>> delegates[] = {
        {"a delegate hearing no cell leave", source_},
        {"a delegate hearing cells leave", hearsLeaving},
    };
    for (const auto& [name, delegate] : delegates) {
        SCOPED_TRACE(name);
        table_->setDelegate(delegate);
        fill({30});
        table_->setContentOffset({0, 0});
        auto cell = table_->cellForRowAtIndexPath({0, 3});
        ASSERT_TRUE(cell);
        ASSERT_TRUE(driver_.swipe(*cell, SwipeLeft).ok());
        ASSERT_TRUE(cell->deleteConfirmationButton());
        // Rows are 44 pt: rows 0-4 leave, 10-14 come (in cells that left).
        table_->setContentOffset({0, 220});
        EXPECT_FALSE(cell->deleteConfirmationButton());
        EXPECT_FALSE(table_->cellForRowAtIndexPath({0, 3}));
        for (auto& shown : table_->visibleCells()) EXPECT_FALSE(shown->deleteConfirmationButton());
        table_->setContentOffset({0, 0});
        for (auto& shown : table_->visibleCells()) EXPECT_FALSE(shown->deleteConfirmationButton());
        expectVisibleMatchesModel();
    }
    // The reload's rows 0-9, then each step's in path order.
    EXPECT_EQ(hearsLeaving->left, (std::vector<size_t>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 1, 2, 3, 4, 10, 11, 12, 13, 14}));
}

// A batch takes the section header views out of the table, whatever they are (a title's header, a
// subclass of it, any view marked "sectionHeader"), and leaves every other subview, cells of the
// plain cell class and of a subclass alike; the visible cells are then those of the visible rows.
TEST_F(TableViewTest, ABatchDropsSectionHeaderViewsOfEveryKindAndKeepsTheCells) {
    class OwnHeader : public TableViewHeaderFooterView {};
    for (bool plainCells : {true, false}) {
        SCOPED_TRACE(plainCells ? "TableViewCell" : "a subclass");
        // A table of its own each time: no queued cell of the other class.
        table_->removeFromSuperview();
        table_ = std::make_shared<TableView>(Rect(0, 0, 320, 440));
        table_->setDataSource(source_);
        table_->setDelegate(source_);
        vc_->view()->addSubview(table_);
        if (plainCells)
            table_->registerClass<TableViewCell>("text");
        else
            table_->registerClass<TextCell>("text");
        fill({40});
        auto titled = std::make_shared<TableViewHeaderFooterView>("by hand");
        auto own = std::make_shared<OwnHeader>();
        auto marked = std::make_shared<View>();
        marked->setAccessibilityIdentifier("sectionHeader");
        auto plain = std::make_shared<View>();
        auto label = std::make_shared<Label>();
        for (auto& v : std::vector<std::shared_ptr<View>>{titled, own, marked, plain, label}) table_->addSubview(v);

        source_->model[0][5] = "changed";
        table_->reloadRowsAtIndexPaths({{0, 5}}, RowAnimation::None);
        EXPECT_EQ(titled->superview(), nullptr);
        EXPECT_EQ(own->superview(), nullptr);
        EXPECT_EQ(marked->superview(), nullptr);
        EXPECT_EQ(plain->superview(), table_.get());
        EXPECT_EQ(label->superview(), table_.get());
        auto cells = table_->visibleCells();
        auto paths = table_->indexPathsForVisibleRows();
        ASSERT_EQ(cells.size(), paths.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            EXPECT_EQ(cells[i], table_->cellForRowAtIndexPath(paths[i]));
            EXPECT_EQ(cells[i]->superview(), table_.get());
            EXPECT_EQ(dynamic_cast<TextCell*>(cells[i].get()) == nullptr, plainCells);
        }
        expectVisibleMatchesModel();
    }
}

TEST_F(TableViewTest, AnImageViewShowsOnlyItsLatestLoad) {
    auto red = Image::filledWithColor(Color(1, 0, 0, 1), {2, 2});
    auto blue = Image::filledWithColor(Color(0, 0, 1, 1), {2, 2});
    std::vector<std::string> cancelled;
    auto view = std::make_shared<ImageView>();
    // A cell shows row 1, is reused for row 2 before row 1's picture arrives.
    auto row1 = view->beginLoad([&] { cancelled.push_back("row 1"); });
    auto row2 = view->beginLoad([&] { cancelled.push_back("row 2"); });
    EXPECT_EQ(cancelled, std::vector<std::string>{"row 1"});
    EXPECT_FALSE(view->completeLoad(row1, red)) << "the earlier load came too late";
    EXPECT_EQ(view->image(), nullptr);
    EXPECT_TRUE(view->completeLoad(row2, blue));
    EXPECT_EQ(view->image(), blue);
    EXPECT_FALSE(view->isLoading());
    view->beginLoad([&] { cancelled.push_back("row 3"); });
    view.reset();
    EXPECT_EQ(cancelled, (std::vector<std::string>{"row 1", "row 3"})) << "the view's end cancels its load";
}

class StaticTable : public TableViewController {
public:
    StaticTable() {
        for (int s = 0; s < 2; ++s) {
            StaticSection section;
            section.headerTitle = s == 0 ? "Account" : "Danger";
            for (int r = 0; r < 2; ++r) {
                auto cell = std::make_shared<TableViewCell>();
                cell->textLabel().setText("cell " + std::to_string(s) + "." + std::to_string(r));
                section.cells.push_back(cell);
            }
            staticSections.push_back(section);
        }
    }
};

TEST_F(TableViewTest, StaticTablesHideRowsByReloadAndDropHeadersOfEmptiedSections) {
    auto vc = std::make_shared<StaticTable>();
    show(vc);
    auto table = vc->tableView();
    table->layoutIfNeeded();
    EXPECT_EQ(table->rectForHeaderInSection(1).height(), TableView::kDefaultTitleHeaderHeight);
    ASSERT_TRUE(table->headerViewForSection(1));
    EXPECT_EQ(table->visibleCells().size(), 4u);

    vc->setRowHidden({1, 0}, true);
    vc->setRowHidden({1, 1}, true);
    vc->setRowHidden({0, 1}, true);
    table->reloadData();
    EXPECT_EQ(table->rectForRowAtIndexPath({0, 1}).height(), 0);
    EXPECT_EQ(table->rectForHeaderInSection(1).height(), 0) << "no header over hidden rows";
    EXPECT_EQ(table->headerViewForSection(1), nullptr);
    EXPECT_EQ(table->indexPathsForVisibleRows(), std::vector<IndexPath>{(IndexPath{0, 0})});
    EXPECT_EQ(driver_.dumpVisibleRows(*table), "0.0: cell 0.0\n");
}

}  // namespace
}  // namespace rh::test
