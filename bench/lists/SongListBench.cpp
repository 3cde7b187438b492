// The device song list over a 5,000-song library with an accented keyword ("Café", matching five
// songs in twelve in title, album or artist, written with other cases, accents and decompositions): a refresh, then
// load-mores to the end, every page rerunning the library query with the search fold, rows and
// insert events to a counting delegate. Baseline: a plain loop over the same items (in the same
// order) with the same fold per page, copying each page's items into a vector.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "lists/RHMusicFetchResultsController.h"
#include "platform/base/Strings.h"
#include "platform/media/SongLibrary.h"

namespace {

constexpr size_t kSongs = 5000;
constexpr size_t kPage = 20;
const char* const kKeyword = "Caf\u00e9";

std::vector<rh::MediaItem> benchSongs() {
    std::vector<rh::MediaItem> songs;
    for (size_t i = 0; i < kSongs; ++i) {
        rh::MediaItem item;
        item.title = "Song " + std::to_string(100000 + i);
        item.albumTitle = "Album " + std::to_string(i / 12);
        item.artist = "Artist " + std::to_string(i % 300);
        item.assetURL = "file:///music/" + std::to_string(i) + ".m4a";
        switch (i % 12) {
            case 0: item.title += " (CAF\u00c9 mix)"; break;
            case 3: item.albumTitle = "Nuits au caf\u00e9 " + std::to_string(i); break;
            case 6: item.artist = "Cafe\u0301 Tacvba"; break;
            case 9: item.artist = "Le Caf\u00e9 Bleu"; break;
            case 10: item.title += " (caf\u00e8)"; break;  // another accent: the same once folded
            default: break;
        }
        songs.push_back(std::move(item));
    }
    return songs;
}

const std::shared_ptr<rh::ListedSongLibrary>& library() {
    static const auto* lib = new std::shared_ptr<rh::ListedSongLibrary>(std::make_shared<rh::ListedSongLibrary>(benchSongs()));
    return *lib;
}

const std::vector<rh::MediaItem>& orderedSongs() {
    static const auto* songs = new std::vector<rh::MediaItem>(library()->songs(rh::MediaQuery{}));
    return *songs;
}

size_t expectedMatches() {
    static const size_t count = library()->songs(rh::MediaQuery{false, [](const rh::MediaItem& item) {
        const std::string folded = rh::foldForSearch(kKeyword);
        return rh::containsFoldedPart(item.title, folded) || rh::containsFoldedPart(item.albumTitle, folded) ||
               rh::containsFoldedPart(item.artist, folded);
    }}).size();
    return count;
}

class CountingDelegate final : public rh::RHFetchResultsControllerDelegate {
public:
    size_t inserts = 0;
    void controllerDidChangeObject(rh::RHFetchResultsController&, const rh::NQObject&, std::optional<rh::IndexPath>,
                                   rh::NQFetchedResultsChangeType, std::optional<rh::IndexPath>) override {
        ++inserts;
    }
    void controllerWillChangeContent(rh::RHFetchResultsController&) override {}
    void controllerDidChangeContent(rh::RHFetchResultsController&) override {}
};

void BM_LocalSongListToTheEnd(benchmark::State& state) {
    rh::SongLibrary::setShared(library());
    const size_t matches = expectedMatches();
    for (auto _ : state) {
        auto list = std::make_shared<rh::RHMusicFetchResultsController>();
        auto delegate = std::make_shared<CountingDelegate>();
        list->setDelegate(delegate);
        list->setLocalFlag(true);
        list->setKeyword(std::string(kKeyword));
        list->refreshWithCompletion({});
        while (list->hasMore()) list->loadMoreWithCompletion({});
        if (list->numberOfFetchedObjects() != matches || delegate->inserts != matches) {
            state.SkipWithError("the list lost songs");
            return;
        }
    }
    rh::SongLibrary::setShared(nullptr);
    state.SetItemsProcessed(int64_t(state.iterations() * matches));
}

void BM_PlainLoopSamePages(benchmark::State& state) {
    const std::vector<rh::MediaItem>& songs = orderedSongs();
    const size_t matches = expectedMatches();
    for (auto _ : state) {
        std::vector<rh::MediaItem> shown;
        size_t page = 0;
        bool more = true;
        while (more) {
            // Every page folds the keyword and every item again, as the list's query does.
            const std::string folded = rh::foldForSearch(kKeyword);
            std::vector<const rh::MediaItem*> hits;
            for (const rh::MediaItem& item : songs) {
                if (item.isCloudItem) continue;
                if (rh::containsFoldedPart(item.title, folded) || rh::containsFoldedPart(item.albumTitle, folded) ||
                    rh::containsFoldedPart(item.artist, folded)) {
                    hits.push_back(&item);
                }
            }
            // The list's paging: a first page, then a page at a time while a full one remained.
            const size_t start = page * kPage;
            if (page == 0 || start < hits.size()) {
                const size_t end = std::min(hits.size(), start + kPage);
                for (size_t i = start; i < end; ++i) shown.push_back(*hits[i]);
                more = page == 0 || hits.size() - start >= kPage;
            } else {
                more = false;
            }
            ++page;
        }
        if (shown.size() != matches) {
            state.SkipWithError("lost songs");
            return;
        }
        benchmark::DoNotOptimize(shown.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations() * matches));
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_LocalSongListToTheEnd", BM_LocalSongListToTheEnd},
        {"BM_PlainLoopSamePages", BM_PlainLoopSamePages},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_LocalSongListToTheEnd, BM_PlainLoopSamePages);
RH_BENCH_GOAL("lists: local songs, 5,000 with an accented keyword (song_list_bench)", BM_LocalSongListToTheEnd, BM_PlainLoopSamePages, "",
              2.0);

}  // namespace
