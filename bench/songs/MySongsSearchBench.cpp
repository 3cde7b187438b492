// One keystroke of the my-songs search over a music folder of 2,000 tagged files (tags read once,
// before the timing): the folder library's query (a walk of the folder checking each file's size
// and time, then the fold-and-filter), the list's refresh with its batch of results, and the
// visible rows configured (title, artist, cover look-up). Baseline: a walk of the same folder
// reading each file's size and time, plus a fold-and-filter over a std::vector of the same items.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "lists/RHMusicFetchResultsController.h"
#include "platform/base/Strings.h"
#include "platform/media/SongLibrary.h"
#include "songs/RHMusicCell.h"

namespace {

namespace fs = std::filesystem;

constexpr size_t kSongs = 2000;
constexpr size_t kVisibleRows = 7;
const char* const kKeyword = "beat";

void putU32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(char((v >> (8 * i)) & 0xff));
}
void putU16(std::string& out, uint16_t v) {
    out.push_back(char(v & 0xff));
    out.push_back(char(v >> 8));
}
std::string infoField(const char* id, const std::string& text) {
    std::string field(id, 4);
    std::string value = text + '\0';
    if (value.size() % 2) value.push_back('\0');
    putU32(field, uint32_t(value.size()));
    return field + value;
}

// A tenth of a second of silence as 8 kHz mono WAV, its title, artist and album in a LIST INFO chunk.
void writeTaggedWav(const std::string& path, const std::string& title, const std::string& artist,
                    const std::string& album) {
    const uint32_t samples = 800;
    std::string fmt = "fmt ";
    putU32(fmt, 16);
    putU16(fmt, 1);
    putU16(fmt, 1);
    putU32(fmt, 8000);
    putU32(fmt, 16000);
    putU16(fmt, 2);
    putU16(fmt, 16);
    std::string info = "INFO" + infoField("INAM", title) + infoField("IART", artist) + infoField("IPRD", album);
    std::string list = "LIST";
    putU32(list, uint32_t(info.size()));
    list += info;
    std::string data = "data";
    putU32(data, samples * 2);
    data.append(samples * 2, '\0');
    std::string body = "WAVE" + fmt + list + data;
    std::string file = "RIFF";
    putU32(file, uint32_t(body.size()));
    file += body;
    std::ofstream(path, std::ios::binary).write(file.data(), std::streamsize(file.size()));
}

struct Folder {
    std::string path;
    std::vector<rh::MediaItem> items;  // the baseline's vector
    std::shared_ptr<rh::FolderSongLibrary> library;
    Folder() {
        path = (fs::temp_directory_path() / ("reelhop-bench-songs-" + std::to_string(::getpid()))).string();
        fs::remove_all(path);
        for (size_t i = 0; i < kSongs; ++i) {
            const std::string sub = path + "/Artist " + std::to_string(i % 40);
            fs::create_directories(sub);
            rh::MediaItem item;
            item.title = (i % 25 == 0 ? "Beat " : "Song ") + std::to_string(i);
            item.artist = "Artist " + std::to_string(i % 40);
            item.albumTitle = i % 50 == 7 ? "Downbeat " + std::to_string(i) : "Album " + std::to_string(i / 12);
            const std::string file = sub + "/" + std::to_string(i) + ".wav";
            writeTaggedWav(file, item.title, item.artist, item.albumTitle);
            item.assetURL = "file://" + file;
            items.push_back(std::move(item));
        }
        library = std::make_shared<rh::FolderSongLibrary>(path);
        (void)library->songs(rh::MediaQuery{});  // the tags are read once, here
    }
    ~Folder() { fs::remove_all(path); }
};

Folder& folder() {
    static Folder* f = new Folder();
    return *f;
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

void BM_MySongsKeystroke(benchmark::State& state) {
    Folder& f = folder();
    rh::SongLibrary::setShared(f.library);
    std::vector<std::shared_ptr<rh::RHMusicCell>> rows;
    for (size_t i = 0; i < kVisibleRows; ++i) rows.push_back(std::make_shared<rh::RHMusicCell>());
    size_t shown = 0;
    for (auto _ : state) {
        auto list = std::make_shared<rh::RHMusicFetchResultsController>();
        auto delegate = std::make_shared<CountingDelegate>();
        list->setDelegate(delegate);
        list->setLocalFlag(true);
        list->setKeywordAnd(kKeyword, {});
        const auto objects = list->fetchedObjects();
        shown = objects.size();
        for (size_t i = 0; i < std::min(kVisibleRows, objects.size()); ++i)
            rows[i]->configureWithIndexPathLocalMusic(rh::IndexPath{0, i}, objects[i].value());
        if (shown == 0 || delegate->inserts != shown) {
            state.SkipWithError("the search lost songs");
            break;
        }
    }
    rh::SongLibrary::setShared(nullptr);
    state.counters["rows"] = double(shown);
}

void BM_WalkAndFilterVector(benchmark::State& state) {
    Folder& f = folder();
    size_t hits = 0;
    for (auto _ : state) {
        size_t files = 0;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(f.path, ec), end; it != end; it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            benchmark::DoNotOptimize(it->file_size(ec));
            benchmark::DoNotOptimize(it->last_write_time(ec));
            ++files;
        }
        const std::string folded = rh::foldForSearch(kKeyword);
        std::vector<const rh::MediaItem*> found;
        for (const rh::MediaItem& item : f.items) {
            if (rh::containsFoldedPart(item.title, folded) || rh::containsFoldedPart(item.albumTitle, folded) ||
                rh::containsFoldedPart(item.artist, folded))
                found.push_back(&item);
        }
        hits = found.size();
        benchmark::DoNotOptimize(found.data());
        if (files != kSongs) {
            state.SkipWithError("the walk lost files");
            break;
        }
    }
    state.counters["hits"] = double(hits);
}

// Ours and the baseline take turns, one run each, five times, and the ratio is the median of the
// turns' ratios: this machine's speed swings between stretches of seconds, and with all of one
// side's repetitions before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_MySongsKeystroke", BM_MySongsKeystroke},
        {"BM_WalkAndFilterVector", BM_WalkAndFilterVector},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); }, 5, 0.5), true);
RH_BENCH_COMPARE(BM_MySongsKeystroke, BM_WalkAndFilterVector);
RH_BENCH_GOAL("songs: a keystroke of the my-songs search, 2,000 tagged files (songs_bench)", BM_MySongsKeystroke,
              BM_WalkAndFilterVector, "", 2.0);

}  // namespace
