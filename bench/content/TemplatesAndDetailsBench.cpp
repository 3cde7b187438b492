// Two speed goals of the shared utilities, each beside a bare baseline:
// - re-ranking a 500-row klippet list on every configured row (the detail fetcher walks every row
//   of the list each time a row is configured) against a bare loop that fills a hash map with the
//   same importances from plain structs (goal: at most 3x);
// - unpacking a 300-file advert template archive (names checked, each file written beside its
//   target and renamed once its CRC checks) against a bare minizip loop writing each entry
//   straight to its path (goal: at most 1.2x).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "content/ADTemplateZipHelper.h"
#include "content/RHKlippetDetailFetcher.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/BenchMain.h"
#include "support/ZipWriting.h"

namespace {

constexpr int kRows = 500;
constexpr int kArchiveFiles = 300;

// The first call makes the folder and points the app's home inside it; later calls return the same
// path. Code that needs that home has to call this first, as benchList() does before it asks for a
// context.
const std::string& templatesBenchFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/reelhop-templates-bench-XXXXXX";
        // mkdtemp replaces the X's in pattern in place, so the array itself holds the finished
        // path. If it fails, the folder is plain /tmp, and the test on that name below keeps the
        // exit handler from being registered, so /tmp is not wiped.
        std::string made = ::mkdtemp(pattern) ? pattern : "/tmp";
        rh::AppFolders::setHomeForTesting(made + "/home");
        return made;
    }();
    // The folder holds hundreds of megabytes of downloads: remove it when the run ends.
    static const bool removedAtExit = folder != "/tmp" && std::atexit([] {
        std::error_code ignored;
        // atexit takes a plain function pointer, so the lambda captures nothing and asks for the
        // path again. The static string was finished before the handler was registered, so it is
        // destroyed only after the handler has run.
        std::filesystem::remove_all(templatesBenchFolder(), ignored);
    }) == 0;
    (void)removedAtExit;
    return folder;
}

class BenchList final : public rh::RHKlippetDetailList {
public:
    std::vector<rh::IndexPath> indexPathsForVisibleRows() const override { return {}; }
    // Handed out by reference, so a walk over the list copies no vector of shared pointers.
    const std::vector<std::shared_ptr<rh::Klippet>>& fetchedObjects() const override { return rows; }
    std::vector<std::shared_ptr<rh::Klippet>> rows;
};

// 500 server klippets, every third one with its song.
std::shared_ptr<BenchList> benchList() {
    // Built once and shared by all runs, so creating the klippets stays outside the timed loop.
    static std::shared_ptr<BenchList> list = [] {
        (void)templatesBenchFolder();
        rh::RunLoop::resetMainForTesting(true);
        auto made = std::make_shared<BenchList>();
        auto context = rh::AppContext::remoteContext();
        for (int i = 0; i < kRows; ++i) {
            auto k = rh::Klippet::insertInManagedObjectContext(*context);
            if (!k.ok()) std::abort();
            (*k)->setKlippetID(i + 1);
            // Rows 0, 3, up to 498 get a song, 167 of the 500. The baseline's hasSong uses the
            // same test, and both sides must keep the same mix.
            if (i % 3 == 0) {
                auto t = rh::Track::insertInManagedObjectContext(*context);
                if (!t.ok()) std::abort();
                (*k)->setSong(*t);
            }
            made->rows.push_back(*k);
        }
        return made;
    }();
    return list;
}

void BM_DetailFetcherRerank500(benchmark::State& state) {
    auto list = benchList();
    for (auto _ : state) {
        // A new fetcher for each iteration starts with no tasks, just as the baseline starts with
        // an empty map.
        auto fetcher = rh::RHKlippetDetailFetcher::make();
        for (size_t row = 0; row < list->rows.size(); ++row)
            fetcher->klippetTableViewControllerMoveToIndexPath(list, rh::IndexPath{0, row});
        // The klippet IDs run from 1 to 500 without repeats, so one task per ID must give exactly
        // 500.
        if (fetcher->data().size() != size_t(kRows)) state.SkipWithError("tasks lost");
        benchmark::DoNotOptimize(fetcher->data().size());
    }
    // An item is one pair of configured row and list row: 500 x 500 = 250,000 per iteration,
    // counted alike in the baseline.
    state.SetItemsProcessed(state.iterations() * kRows * kRows);
}

struct PlainRow {
    int64_t id;
    bool hasSong;
};
struct PlainTask {
    int importance;
    double updatedAt;
};

void BM_HashMapRerank500Baseline(benchmark::State& state) {
    std::vector<PlainRow> rows;
    for (int i = 0; i < kRows; ++i) rows.push_back({i + 1, i % 3 == 0});
    for (auto _ : state) {
        std::unordered_map<int64_t, PlainTask> tasks;
        for (size_t at = 0; at < rows.size(); ++at) {
            for (size_t row = 0; row < rows.size(); ++row) {
                // Both indexes are unsigned, so the smaller is taken from the larger; a plain row
                // - at would wrap for rows above the configured one.
                const size_t d = row > at ? row - at : at - row;
                // With at = 10, row 2 is 8 away and gets 2, row 3 is 7 away with a song and gets
                // 1, and row 4 has no song and gets 0.
                const int importance = d > 7 ? 2 : (rows[row].hasSong ? 1 : 0);
                auto [it, added] = tasks.try_emplace(rows[row].id, PlainTask{importance, 0});
                it->second.updatedAt = double(at);
                // try_emplace leaves an existing task alone, so the lowest importance is kept
                // here. Row 10 starts at 2 when at = 0, drops to 0 when at = 3, and stays 0 after
                // at = 18 computes 2 again.
                if (importance < it->second.importance) it->second.importance = importance;
            }
        }
        if (tasks.size() != size_t(kRows)) state.SkipWithError("tasks lost");
        benchmark::DoNotOptimize(tasks.size());
    }
    state.SetItemsProcessed(state.iterations() * kRows * kRows);
}

BENCHMARK(BM_DetailFetcherRerank500)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HashMapRerank500Baseline)->Unit(benchmark::kMillisecond);
RH_BENCH_COMPARE(BM_DetailFetcherRerank500, BM_HashMapRerank500Baseline);

// Both unpack benchmarks read this one archive and fetch its path before their loops, so writing
// it is never timed.
const std::string& benchArchive() {
    static const std::string path = [] {
        std::vector<rh::test::ZipEntrySpec> entries;
        for (int i = 0; i < kArchiveFiles; ++i) {
            std::string body;
            for (int line = 0; line < 40; ++line)
                body += "<div class=\"advert-" + std::to_string(i) + "\">line " + std::to_string(line) + "</div>\n";
            // File 27 becomes folder7/page27.html; the ten folders hold 30 files each.
            entries.push_back({"folder" + std::to_string(i % 10) + "/page" + std::to_string(i) + ".html", body});
        }
        std::string made = templatesBenchFolder() + "/templates.zip";
        if (!rh::test::writeZipArchive(made, entries)) std::abort();
        return made;
    }();
    return path;
}

void BM_UnpackTemplateArchive300(benchmark::State& state) {
    const std::string& archive = benchArchive();
    const std::string folder = templatesBenchFolder() + "/ours";
    for (auto _ : state) {
        state.PauseTiming();
        // Deleting the last iteration's output is left out of the time, and each unpack then
        // creates its files anew instead of replacing old ones.
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        auto summary = rh::ADTemplateZipHelper::extractZipIntoFolder(archive, folder);
        if (summary.written != kArchiveFiles) state.SkipWithError("files lost");
    }
    state.SetItemsProcessed(state.iterations() * kArchiveFiles);
}

// Every entry read and written straight to its path (folders made as met), no checks.
void BM_BareMinizipUnpack300Baseline(benchmark::State& state) {
    const std::string& archive = benchArchive();
    const std::string folder = templatesBenchFolder() + "/bare";
    std::vector<char> buffer(64 * 1024);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::remove_all(folder);
        state.ResumeTiming();
        ::mkdir(folder.c_str(), 0755);
        int written = 0;
        unzFile zip = unzOpen64(archive.c_str());
        // The loop ends at the last entry or on an error; stopping early leaves written below 300,
        // which the check after it reports.
        for (int step = unzGoToFirstFile(zip); step == UNZ_OK; step = unzGoToNextFile(zip)) {
            char name[4096];
            unz_file_info64 info{};
            unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0);
            // The part before the last slash is the entry's folder. The archive nests one level
            // deep, so a single mkdir is enough, and its failure for a folder already made is
            // ignored.
            std::string path = folder + "/" + name;
            ::mkdir(path.substr(0, path.rfind('/')).c_str(), 0755);
            FILE* out = std::fopen(path.c_str(), "wb");
            unzOpenCurrentFile(zip);
            // Zero means the end of the entry and a negative value an error; both stop the loop. A
            // body is at most 1,520 bytes, so one read fills the file and the next returns zero.
            for (int n; (n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0;)
                std::fwrite(buffer.data(), 1, size_t(n), out);
            unzCloseCurrentFile(zip);
            std::fclose(out);
            ++written;
        }
        unzClose(zip);
        if (written != kArchiveFiles) state.SkipWithError("files lost");
    }
    state.SetItemsProcessed(state.iterations() * kArchiveFiles);
}

BENCHMARK(BM_UnpackTemplateArchive300)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareMinizipUnpack300Baseline)->Unit(benchmark::kMillisecond);
RH_BENCH_COMPARE(BM_UnpackTemplateArchive300, BM_BareMinizipUnpack300Baseline);

}  // namespace
