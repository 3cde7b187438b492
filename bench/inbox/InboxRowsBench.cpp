// The inbox list scrolled through 500 stored notifications of mixed types: a table of 320 x 568
// points over the rows, reloaded and scrolled from top to bottom a screen at a time; each row is
// sized by a configured row of its kind (as the list does below system 8, without its cache) and
// each row that comes on screen is dequeued (recycled as others leave), configured with a new view
// model and laid out; each pass starts with the text measurer's cache empty, so a text is measured
// once per pass (its sizing row and its shown row share the measure). Baseline: the text
// measurer's wrapped sizes of the same labels' texts, in their fonts, at their laid-out widths,
// with the cache off: the bare cost of measuring what the rows show, each label once.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "api/RHSessionToken.h"
#include "inbox/RHInboxCells.h"
#include "inbox/RHNotifyType.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/kvstore/KVTransaction.h"
#include "platform/mapping/JSONAdapter.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "shell/RHNotificationViewModels.h"
#include "store/RHONotification.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHUserBasic.h"
#include "support/TestHome.h"

namespace inbox_rows_bench {

using namespace rh;

constexpr size_t kRows = 500;
constexpr double kWidth = 320;

struct Measure {
    std::string text;
    Font font;
    double width;
};

// The list's table answers: rows of their kinds, configured; heights from a configured row.
class Rows final : public TableViewDataSource, public TableViewDelegate {
public:
    explicit Rows(const std::vector<std::shared_ptr<RHONotification>>& rows) : rows_(rows) {}
    size_t tableViewNumberOfRowsInSection(TableView&, size_t) override { return rows_.size(); }
    std::shared_ptr<TableViewCell> tableViewCellForRowAtIndexPath(TableView& table, IndexPath path) override {
        auto cell = table.dequeueReusableCellWithIdentifier(cellIdentifierForNotification(*rows_[path.row]), path);
        if (auto row = std::dynamic_pointer_cast<RHInboxCellBase>(cell))
            row->configureWithIndexPath(path, RHNotificationViewModel::initWithModel(rows_[path.row]));
        return cell;
    }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView& table, IndexPath path) override {
        if (!sizing_) {
            sizing_ = std::make_shared<TableView>(Rect(0, 0, kWidth, 568));
            registerInboxCells(*sizing_);
        }
        const std::string id = cellIdentifierForNotification(*rows_[path.row]);
        auto& row = sizingRows_[id];
        if (!row) row = std::dynamic_pointer_cast<RHInboxCellBase>(sizing_->dequeueReusableCellWithIdentifier(id, path));
        if (!row) return std::nullopt;
        row->configureWithIndexPath(path, RHNotificationViewModel::initWithModel(rows_[path.row]));
        return row->sizeThatFits(Size(table.bounds().size.width, 0)).height + 1;
    }

private:
    const std::vector<std::shared_ptr<RHONotification>>& rows_;
    std::shared_ptr<TableView> sizing_;
    std::map<std::string, std::shared_ptr<RHInboxCellBase>> sizingRows_;
};

struct Inbox {
    test::TestHome home;
    std::shared_ptr<RHOKVStoreManager> manager;
    std::vector<std::shared_ptr<RHONotification>> rows;
    std::vector<Measure> measures;
    std::shared_ptr<TableView> table = std::make_shared<TableView>(Rect(0, 0, kWidth, 568));

    Inbox() {
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        RHOKVStoreManager::resetForTesting();
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        manager = RHOKVStoreManager::initUserInstance("900");
        registerInboxCells(*table);
        const std::vector<std::string> messages = {"", "nice moves", "#summer vibes all day with @dj_k",
                                                   "so good, the second half especially, where the beat drops"};
        for (size_t i = 0; i < kRows; ++i) {
            const int64_t type = int64_t(i % 25) - (i % 50 == 49 ? 26 : 0);  // 0-24 and some -1
            Value json{{"notifyId", int64_t(i + 1)},
                       {"notifyType", type},
                       {"checked", 0},
                       {"message", messages[i % messages.size()]},
                       {"notifyBy", Value{{"bid", "s" + std::to_string(i % 40)},
                                          {"userId", int64_t(500 + i % 40)},
                                          {"nickName", "dancer number " + std::to_string(i % 40)},
                                          {"name", "dancer_" + std::to_string(i % 40)}}}};
            if (i % 3 == 0) json.set("refBid", "k" + std::to_string(i));
            auto n = JSONAdapter::modelOfClass<RHONotification>(json);
            if (n.ok()) rows.push_back(*n);
        }
        if (manager) {
            (void)manager->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
                for (const auto& n : rows)
                    t.setObject(std::shared_ptr<const Archivable>(n), *n->notifyId(), RHONotification::collectionName());
            });
        }
        // What the rows show, once: every visible label's text in its font at its laid-out width.
        for (size_t i = 0; i < rows.size(); ++i) {
            auto cell = configured(i);
            if (!cell) continue;
            collect(*cell);
        }
    }

    std::shared_ptr<RHInboxCellBase> configured(size_t i) {
        const IndexPath path(0, i % 12);
        auto cell = std::dynamic_pointer_cast<RHInboxCellBase>(
            table->dequeueReusableCellWithIdentifier(cellIdentifierForNotification(*rows[i]), path));
        if (!cell) return nullptr;
        cell->configureWithIndexPath(path, RHNotificationViewModel::initWithModel(rows[i]));
        const double height = cell->sizeThatFits(Size(kWidth, 0)).height;
        cell->setFrame(Rect(0, 0, kWidth, height));
        cell->layoutIfNeeded();
        return cell;
    }

    void collect(View& view) {
        if (view.isHidden()) return;
        if (auto* label = dynamic_cast<Label*>(&view); label && !label->text().empty())
            measures.push_back({label->text(), label->font(), label->frame().size.width});
        for (const auto& sub : view.subviews()) collect(*sub);
    }
};

Inbox& inbox() {
    static Inbox* box = new Inbox();
    return *box;
}

void BM_InboxRowsScrolledThrough(benchmark::State& state) {
    Inbox& box = inbox();
    auto rows = std::make_shared<Rows>(box.rows);
    auto table = std::make_shared<TableView>(Rect(0, 0, kWidth, 568));
    registerInboxCells(*table);
    table->setDataSource(rows);
    table->setDelegate(rows);
    size_t shown = 0;
    for (auto _ : state) {
        TextMeasurer::shared().purgeCache();
        table->setContentOffset(Point(0, 0));
        table->reloadData();
        table->layoutIfNeeded();
        const double bottom = table->contentSize().height;
        for (double y = 0; y < bottom; y += 568) {
            table->setContentOffset(Point(0, y));
            table->layoutIfNeeded();
            ++shown;
        }
        benchmark::DoNotOptimize(shown);
    }
    // Every row at least as tall as the avatar with its margins.
    if (table->numberOfRowsInSection(0) != kRows || table->contentSize().height < kRows * 54)
        state.SkipWithError("the rows are not all there");
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(box.rows.size()));
}

void BM_LabelTextMeasuresBaseline(benchmark::State& state) {
    Inbox& box = inbox();
    if (box.measures.size() < kRows) state.SkipWithError("the rows showed too few texts");
    TextMeasurer::shared().setCachingEnabled(false);
    for (auto _ : state) {
        double total = 0;
        for (const auto& m : box.measures) total += TextMeasurer::shared().boundingSize(m.text, m.font, m.width).height;
        benchmark::DoNotOptimize(total);
    }
    TextMeasurer::shared().setCachingEnabled(true);
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(box.rows.size()));
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_InboxRowsScrolledThrough", BM_InboxRowsScrolledThrough},
        {"BM_LabelTextMeasuresBaseline", BM_LabelTextMeasuresBaseline},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_InboxRowsScrolledThrough, BM_LabelTextMeasuresBaseline);
RH_BENCH_GOAL("inbox rows scrolled through (500 mixed)", BM_InboxRowsScrolledThrough, BM_LabelTextMeasuresBaseline, "",
              2.0);

}  // namespace inbox_rows_bench
