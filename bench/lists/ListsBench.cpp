// The array list's event path: a 500-row list refreshed (500 inserts), then a 100-row page merged
// in by an id comparator (half of the page updates shown rows, half is appended), every event
// going through the forwarding proxy to a delegate and to a synced copy's delegate, each of which
// collects the index paths. Baseline: plain std::vector code building the same index lists (for
// both receivers) with the same nested comparison loop over the same rows.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"

namespace {

constexpr size_t kRows = 500;
constexpr size_t kPage = 100;

// The id alone decides, so a page row with "v" 1 matches the shown row with "v" 0 that it
// replaces.
bool sameId(const rh::NQObject& a, const rh::NQObject& b) { return a.value()["id"] == b.value()["id"]; }

struct Rows {
    rh::NQObjectArray shown;
    rh::NQObjectArray page;
    Rows() {
        for (size_t i = 0; i < kRows; ++i) shown.emplace_back(rh::Value{{"id", int64_t(i)}, {"v", 0}});
        // Every tenth shown item comes back in a newer version; the rest of the page is new.
        for (size_t i = 0; i < kPage; ++i) {
            // Even i give the ids 0, 20, ... 480 and then the same 25 again: i = 2 and i = 52 both
            // give 20. Odd i give 501, 503, ... 599, which no shown row has. So 50 page rows match
            // 25 shown ones, and the other 50 are new.
            const int64_t id = i % 2 == 0 ? int64_t(i * 10 % kRows) : int64_t(kRows + i);
            page.emplace_back(rh::Value{{"id", id}, {"v", 1}});
        }
    }
};

// Built on the first call, which both benchmarks make before their timed loops, and kept until the
// process ends, so both sides work on the same row objects.
const Rows& rows() {
    static const Rows* r = new Rows();
    return *r;
}

class BenchList final : public rh::NQOneSectionArrayBasedFetchedResultsController {
public:
    // Not owned. Each pointer must be set before the matching refresh or load-more call, since the
    // overrides below dereference it without a check.
    const rh::NQObjectArray* nextRefresh = nullptr;
    const rh::NQObjectArray* nextMore = nullptr;

protected:
    void internalRefreshWithCompletion(rh::Completion<> completion) override {
        // The rows must be in place before the completion runs. Both steps happen inside this
        // call, so no waiting for an answer enters the measure here.
        setPulledRefreshData(*nextRefresh);
        completion();
    }
    void internalLoadMoreWithCompletion(rh::Completion<> completion) override {
        setPulledMoreData(*nextMore);
        completion();
    }
    rh::NQItemComparator itemHasSameIdentifierComparator() const override { return sameId; }
};

class CollectingDelegate final : public rh::NQFetchResultsControllerDelegate {
public:
    std::vector<size_t> deleted, inserted, updated;
    size_t batches = 0;
    // An insert is recorded by its new row and a delete by its old one, so the optional read in
    // each case must be filled. Whatever else arrives is recorded as an update under its old row.
    void controllerDidChangeObject(rh::NQBaseFetchedResultsController&, const rh::NQObject&,
                                   std::optional<rh::IndexPath> at, rh::NQFetchedResultsChangeType type,
                                   std::optional<rh::IndexPath> to) override {
        switch (type) {
            case rh::NQFetchedResultsChangeType::Insert: inserted.push_back(to->row); break;
            case rh::NQFetchedResultsChangeType::Delete: deleted.push_back(at->row); break;
            default: updated.push_back(at->row); break;
        }
    }
    void controllerDidChangeSection(rh::NQBaseFetchedResultsController&, const rh::NQFetchedResultsControllerSection*,
                                    size_t, rh::NQFetchedResultsChangeType) override {}
    void controllerWillChangeContent(rh::NQBaseFetchedResultsController&) override {}
    void controllerDidChangeContent(rh::NQBaseFetchedResultsController&) override { ++batches; }
    void controllerRequestReload(rh::NQBaseFetchedResultsController&) override {}
};

void BM_ArrayListRefreshThenMergePage(benchmark::State& state) {
    const Rows& r = rows();
    size_t events = 0;
    for (auto _ : state) {
        // A new list in each pass starts empty, so the refresh has no old rows to delete. Making
        // the list, its copy and the delegates is part of the measured time.
        auto list = std::make_shared<BenchList>();
        auto delegate = std::make_shared<CollectingDelegate>();
        list->setDelegate(delegate);
        auto copy = list->syncedFetchedResultsController();
        auto copyDelegate = std::make_shared<CollectingDelegate>();
        copy->setDelegate(copyDelegate);
        list->nextRefresh = &r.shown;
        list->nextMore = &r.page;
        list->refreshWithCompletion({});
        list->loadMoreWithCompletion({});
        // 500 refreshed rows and the 50 new page rows make 550. Counting the copy's inserts too
        // proves that the events reached the second receiver, which was attached before the
        // refresh.
        if (list->numberOfObjectsInSection(0) != kRows + kPage / 2 || copyDelegate->inserted.size() != kRows + kPage / 2) {
            state.SkipWithError("the list lost rows or events");
            return;
        }
        events = delegate->inserted.size() + delegate->updated.size();
        benchmark::DoNotOptimize(copyDelegate->updated.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * events));
}

void BM_PlainVectorIndexLists(benchmark::State& state) {
    const Rows& r = rows();
    size_t events = 0;
    for (auto _ : state) {
        struct Lists {
            std::vector<size_t> deleted, inserted, updated;
        };
        Lists mine, copy;
        std::vector<rh::NQObject> current;
        // The refresh: every new row inserted.
        for (size_t j = 0; j < r.shown.size(); ++j) {
            mine.inserted.push_back(j);
            copy.inserted.push_back(j);
        }
        current = r.shown;
        // The merge, the same nested loop.
        std::vector<rh::NQObject> result;
        // Room for the case where nothing matches, 600 rows, so that push_back never reallocates;
        // with these rows 550 are used.
        result.reserve(current.size() + r.page.size());
        std::vector<bool> matched(r.page.size(), false);
        for (size_t i = 0; i < current.size(); ++i) {
            std::optional<size_t> first;
            // The loop does not stop at the first match, because a page row with a repeated id
            // must be marked as well or it would be appended below as new. For shown id 20, first
            // is 2, and both matched[2] and matched[52] become true.
            for (size_t j = 0; j < r.page.size(); ++j) {
                if (!sameId(r.page[j], current[i])) continue;
                if (!first) first = j;
                matched[j] = true;
            }
            if (!first) {
                result.push_back(current[i]);
                continue;
            }
            // Replaced in place and never removed, so i is the row's index both before and after
            // the merge.
            result.push_back(r.page[*first]);
            mine.updated.push_back(i);
            copy.updated.push_back(i);
        }
        size_t k = 0;
        for (size_t j = 0; j < r.page.size(); ++j) {
            if (matched[j]) continue;
            // k counts the appended rows apart from j, which also passes over matched ones: page
            // rows 1 and 3 get the indexes 500 and 501, and the last gets 549.
            mine.inserted.push_back(current.size() + k);
            copy.inserted.push_back(current.size() + k);
            result.push_back(r.page[j]);
            ++k;
        }
        current = std::move(result);
        if (current.size() != kRows + kPage / 2) {
            state.SkipWithError("lost rows");
            return;
        }
        // One receiver's events, 550 inserts and 25 updates, although the lists are built for two.
        events = mine.inserted.size() + mine.updated.size();
        benchmark::DoNotOptimize(copy.updated.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * events));
}

BENCHMARK(BM_ArrayListRefreshThenMergePage)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainVectorIndexLists)->Unit(benchmark::kMicrosecond);
RH_BENCH_COMPARE(BM_ArrayListRefreshThenMergePage, BM_PlainVectorIndexLists);

}  // namespace
