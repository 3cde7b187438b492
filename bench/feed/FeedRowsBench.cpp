// The full-screen feed over 200 cached klippets (a 2 s 360 x 640 clip and a 360 x 640 JPEG first
// frame each, in the media cache), in a fresh home on the virtual clock (frame pulls wait for their
// decode, so both sides show the same pictures):
//
// - BM_FeedRow / BM_BareRowWork: one row. Ours: a cached klippet through the download-ahead
//   strategy into a reused klippet cell (two cells taking turns, as a table recycles them): the
//   first frame decoded and blurred, the plan's cache tests, the shared player given the video and
//   started, until its first picture shows. Baseline: the bare work of a row: decode and blur the
//   same JPEG, 14 file tests, two items of the video on a bare Player pair sought to 1/30 s, the
//   first one playing, until its picture shows. Goal: at most 1.3x; the row's milliseconds are
//   printed beside the 16.7 ms of one display frame.
// - BM_SmoothLoop / BM_BarePairLoop: one second of a looping 1 s clip (60 ticks of the virtual clock,
//   the display pulling a picture at each; about 1.7 switches, the same on both sides). Ours: the looping player (two players, the switch on the progress queue,
//   the cross-fade). Baseline: two bare Players on the same clip, the main thread switching to the
//   other one, sought to 1/30 s, under 0.4 s before the end. Goal: at most 1.2x.
// - BM_ListPaging / BM_PerRowPath: the real list ("Shared" "klippets") in a 320 x 568 window,
//   paged through its 200 rows, a drag per page, settled, until the row in view shows its picture;
//   against the per-row path above for the same rows. Goal: at most 1.25x.
//
// CPU times count every thread of the process (decoding runs on the players' threads).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/CommonSeams.h"
#include "feed/RHKlippetDownloadStrategy.h"
#include "feed/RHKlippetPlayerManager.h"
#include "feed/RHKlippetTableViewCell.h"
#include "feed/RHKlippetsTableViewController.h"
#include "feed/RHSmoothVideoLoopViewController.h"
#include "lists/RHFetchResultsController.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/Canvas.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/Asset.h"
#include "platform/media/Player.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "platform/uikits/PlayerLayer.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "support/BenchMain.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"

namespace rh::feed_rows_bench {

namespace fs = std::filesystem;

constexpr size_t kRows = 200;
constexpr int kWidth = 360, kHeight = 640;
const MediaTime kLoopStart = MediaTime::make(1, 30);

// The clips and the first frame, written once; the folder goes at exit.
struct Media {
    test::TempDir folder;
    std::string row, loop, frame;
    Media() {
        row = folder.file("row.mp4");
        loop = folder.file("loop.mp4");
        frame = folder.file("frame.jpg");
        test::SyntheticMovie clip;
        clip.width = kWidth;
        clip.height = kHeight;
        clip.noise = true;
        clip.audioSeconds = 0;
        clip.frames = 60;
        if (!test::writeSyntheticMovie(row, clip).ok()) std::abort();
        clip.frames = 30;
        if (!test::writeSyntheticMovie(loop, clip).ok()) std::abort();
        Canvas canvas(Size(kWidth, kHeight), 1);
        for (int band = 0; band < 8; ++band)
            canvas.fillRect(Rect(0, band * kHeight / 8.0, kWidth, kHeight / 8.0),
                            Color::rgb255(30 * band, 200 - 20 * band, 90 + 15 * band));
        auto jpeg = ImageCodec::encodeJPEG(*canvas.makeImage(), 0.8);
        if (!jpeg.ok() || !ImageCodec::writeFileAtomically(frame, *jpeg).ok()) std::abort();
    }
};

const Media& media() {
    static const Media* m = new Media;  // lives for the process
    return *m;
}

class BenchRows final : public RHFetchResultsController {
public:
    NQObjectArray rows;
    NQObjectArray fetchedObjects() override { return rows; }
    NQObject objectAtIndexPath(IndexPath path) override { return path.row < rows.size() ? rows[path.row] : NQObject(); }
};

// A fresh home with 200 cached server klippets and the feed's scenes.
struct FeedHome {
    test::TestHome home;
    std::vector<std::shared_ptr<Klippet>> klippets;
    std::shared_ptr<BenchRows> source = std::make_shared<BenchRows>();

    FeedHome() {
        (void)media();
        RHCoreDataManager::resetForTesting();
        CommonSeams::setServerURLProvider([] { return std::string("http://127.0.0.1:9/"); });
        Device::setScreen(Size(320, 568), 2);
        RHKlippetPlayerManager::resetForTesting();
        RHSmoothVideoLoopViewController::registerScene();
        RHKlippetsTableViewController::registerScene();
        for (size_t i = 0; i < kRows; ++i) {
            auto k = *Klippet::insertInManagedObjectContext(*AppContext::remoteContext());
            const std::string name = "k" + std::to_string(i);
            k->setKlippetID(int64_t(5000 + i));
            k->setBid("bid-" + name);
            k->setKlippetSource(std::string(kKlippetSourceServer));
            k->setMovieURL("http://media.reelhop.test/m/" + name + ".mp4");
            k->setFirstFrameURL("http://media.reelhop.test/f/" + name + ".jpg");
            k->setCaption("A caption for " + name + " #dance with @friend");
            k->setLikedNum(int64_t(12));
            k->setCommentsNum(int64_t(3));
            std::error_code ec;
            fs::create_directories(fs::path(*k->movieURLCachePath()).parent_path(), ec);
            fs::create_directories(fs::path(*k->firstFrameURLCachePath()).parent_path(), ec);
            fs::copy_file(media().row, *k->movieURLCachePath(), fs::copy_options::overwrite_existing, ec);
            fs::copy_file(media().frame, *k->firstFrameURLCachePath(), fs::copy_options::overwrite_existing, ec);
            klippets.push_back(k);
            source->rows.emplace_back(k);
        }
    }
    ~FeedHome() {
        RHKlippetPlayerManager::resetForTesting();
        Storyboard::unregisterStoryboard(AppStoryboard::sharedStoryboard());
        RunLoop::main().runUntilIdle();
        RHCoreDataManager::resetForTesting();
        CommonSeams::resetForTesting();
    }
    bool allCached() const {
        for (const auto& k : klippets)
            if (!k->movieURLIsCached() || !k->firstFrameURLIsCached()) return false;
        return true;
    }
};

// Until the layer shows a picture of its player's current item (the pull waits for its decode).
bool waitForPicture(PlayerLayer& layer) {
    return RunLoop::main().runUntil([&] { return layer.currentFrame() != nullptr; }, 20.0);
}

bool playerShowsPicture(const std::shared_ptr<RHSmoothVideoLoopViewController>& player) {
    auto object = player ? player->currentObject() : nullptr;
    return object && object->playerlayer && waitForPicture(*object->playerlayer);
}

// The per-row path of the feed: strategy, reused cell, shared player.
struct RowPath {
    FeedHome& home;
    std::shared_ptr<RHKlippetDownloadStrategy> strategy;
    std::array<std::shared_ptr<RHKlippetTableViewCell>, 2> cells;

    explicit RowPath(FeedHome& h) : home(h), strategy(RHKlippetDownloadStrategy::makeStrategyWithContext(h.source)) {
        for (auto& cell : cells) {
            cell = RHKlippetTableViewCell::make();
            cell->setFrame(Rect(0, 0, 320, 568));
        }
    }
    bool row(size_t i) {
        auto& cell = cells[i % cells.size()];
        cell->prepareForReuse();
        strategy->moveToIndexPath({0, i}, cell, home.klippets[i]);
        cell->layoutIfNeeded();
        cell->startPlay();
        return playerShowsPicture(cell->player());
    }
};

// The bare work of a row.
struct BareRow {
    std::vector<std::string> cacheNames;  // 14 per row
    std::shared_ptr<Player> players[2] = {Player::make(), Player::make()};
    std::shared_ptr<PlayerLayer> layer = PlayerLayer::make();

    explicit BareRow(const FeedHome& home) {
        // The plan's seven files around each row, under both cache names.
        for (size_t r = 0; r < kRows; ++r) {
            auto at = [&](long row) { return home.klippets[size_t(std::clamp<long>(row, 0, long(kRows) - 1))]; };
            const long n = long(r);
            const std::vector<std::string> files = {
                *at(n)->firstFrameURLCachePath(),     *at(n)->movieURLCachePath(),
                *at(n + 1)->firstFrameURLCachePath(), *at(n - 1)->firstFrameURLCachePath(),
                *at(n + 1)->movieURLCachePath(),      *at(n + 2)->firstFrameURLCachePath(),
                *at(n - 1)->movieURLCachePath()};
            for (const auto& f : files) {
                cacheNames.push_back(f);
                cacheNames.push_back(f + ".full");
            }
        }
        layer->setPlayer(players[0]);
        layer->setVideoGravity(VideoGravity::ResizeAspectFill);
    }
    bool row(const FeedHome& home, size_t i) {
        auto decoded = ImageCodec::decodeFile(*home.klippets[i]->firstFrameURLCachePath());
        if (!decoded.ok()) return false;
        auto blurred = guaussianBlurImage(*decoded);
        benchmark::DoNotOptimize(blurred);
        int found = 0;
        std::error_code ec;
        for (size_t f = 0; f < 14; ++f) found += fs::exists(cacheNames[i * 14 + f], ec) ? 1 : 0;
        benchmark::DoNotOptimize(found);
        auto asset = AssetRef(URLAsset::make(*home.klippets[i]->movieURLCachePath()));
        for (auto& p : players) {
            p->pause();
            p->replaceCurrentItem(PlayerItem::make(asset));
            p->seekToTime(kLoopStart, MediaTime::zero(), MediaTime::zero());
        }
        players[0]->play();
        return waitForPicture(*layer);
    }
};

void reportRow(benchmark::State& state) {
    state.counters["frame_budget_ms"] = 1000.0 / 60;
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_FeedRow(benchmark::State& state) {
    FeedHome home;
    RowPath path(home);
    size_t i = 0;
    for (auto _ : state) {
        if (!path.row(i)) {
            state.SkipWithError("the row showed no picture");
            return;
        }
        i = (i + 1) % kRows;
    }
    if (!home.allCached()) state.SkipWithError("a cached file went away");
    reportRow(state);
}

void BM_BareRowWork(benchmark::State& state) {
    FeedHome home;
    BareRow bare(home);
    size_t i = 0;
    for (auto _ : state) {
        if (!bare.row(home, i)) {
            state.SkipWithError("the bare row showed no picture");
            return;
        }
        i = (i + 1) % kRows;
    }
    reportRow(state);
}

// One second of the looping clip at 60 Hz: each tick moves the clock, lets the players' observers and the
// main queue run, and pulls the picture on screen.
template <class Tick>
void runLoopTicks(Tick&& pull) {
    for (int t = 0; t < 60; ++t) {
        RunLoop::main().advance(1.0 / 60);
        pull();
    }
}

void BM_SmoothLoop(benchmark::State& state) {
    FeedHome home;
    auto player = RHKlippetPlayerManager::dequeuePlayerInstance();
    player->view()->setFrame(Rect(0, 0, 320, 568));
    player->view()->layoutIfNeeded();
    player->setAsset(media().loop);
    player->play();
    if (!playerShowsPicture(player)) {
        state.SkipWithError("the looping player showed no picture");
        return;
    }
    size_t shown = 0;
    auto tick = [&] {
        player->playProgressQueue().sync([] {});
        RunLoop::main().runUntilIdle();
        if (auto object = player->currentObject(); object && object->playerlayer->currentFrame()) ++shown;
    };
    runLoopTicks(tick);  // both players past their first switch before the timing
    shown = 0;
    const uint64_t before = player->switchCount();
    for (auto _ : state) runLoopTicks(tick);
    const uint64_t loops = player->switchCount() - before;
    player->endPlay();
    if (loops + 1 < uint64_t(state.iterations())) state.SkipWithError("the player did not loop");
    state.counters["switches"] = double(loops);
    state.counters["pictures"] = double(shown);
}

void BM_BarePairLoop(benchmark::State& state) {
    FeedHome home;
    auto asset = AssetRef(URLAsset::make(media().loop));
    std::shared_ptr<Player> players[2];
    std::shared_ptr<PlayerLayer> layers[2];
    for (int i = 0; i < 2; ++i) {
        players[i] = Player::make(PlayerItem::make(asset));
        players[i]->setActionAtItemEnd(PlayerActionAtItemEnd::None);
        players[i]->seekToTime(kLoopStart, MediaTime::zero(), MediaTime::zero());
        layers[i] = PlayerLayer::make(players[i]);
    }
    int current = 0;
    players[0]->play();
    if (!waitForPicture(*layers[0])) {
        state.SkipWithError("the bare pair showed no picture");
        return;
    }
    uint64_t switches = 0;
    size_t shown = 0;
    auto tick = [&] {
        RunLoop::main().runUntilIdle();
        auto& p = players[current];
        const double left = p->currentItem()->duration().seconds() - p->currentTime().seconds();
        if (left < RHSmoothVideoLoopViewController::kSwitchMargin) {
            players[1 - current]->play();
            p->pause();
            p->seekToTime(kLoopStart, MediaTime::zero(), MediaTime::zero());
            current = 1 - current;
            ++switches;
        }
        if (layers[current]->currentFrame()) ++shown;
    };
    runLoopTicks(tick);  // both players past their first switch before the timing
    switches = 0;
    shown = 0;
    for (auto _ : state) runLoopTicks(tick);
    for (auto& p : players) p->pause();
    state.counters["switches"] = double(switches);
    state.counters["pictures"] = double(shown);
}

// The list in a window, its first row playing.
struct ListRig {
    FeedHome home;
    std::shared_ptr<Window> window = std::make_shared<Window>();
    std::unique_ptr<UITestDriver> driver;
    std::shared_ptr<RHKlippetsTableViewController> list;

    ListRig() {
        window->setFrame(Rect(0, 0, 320, 568));
        window->makeKeyAndVisible();
        driver = std::make_unique<UITestDriver>(window.get());
        list = RHKlippetsTableViewController::makeFromScene();
        list->setFetchedResultsController(home.source);
        list->shouldInitWithInfiniteScroll = false;
        list->autoPlay = true;
        window->setRootViewController(list);
        driver->settle();
        list->playCurrentItemForceReplay(true);
        driver->settle();
    }
    ~ListRig() {
        window->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
    }
    bool rowShows(size_t row) {
        auto cell = list->cellAt({0, row});
        return list->lastPlayeredIndexPath() == IndexPath(0, row) && cell && playerShowsPicture(cell->player());
    }
};

void BM_ListPaging(benchmark::State& state) {
    ListRig rig;
    if (!rig.list || !rig.rowShows(0)) {
        state.SkipWithError("the list did not play its first row");
        return;
    }
    auto table = rig.list->tableView();
    const double h = table->bounds().height();
    size_t row = 0;
    for (auto _ : state) {
        if (row + 1 >= kRows) {
            state.SkipWithError("ran past the last row");
            return;
        }
        if (!rig.driver->drag(*table, Point(0, -0.6 * h), 0.2)) {
            state.SkipWithError("the drag did not run");
            return;
        }
        ++row;
        if (!rig.rowShows(row)) {
            state.SkipWithError("the page in view did not play");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

void BM_PerRowPath(benchmark::State& state) {
    FeedHome home;
    RowPath path(home);
    if (!path.row(0)) {
        state.SkipWithError("the first row showed no picture");
        return;
    }
    size_t row = 0;
    for (auto _ : state) {
        if (!path.row(++row)) {
            state.SkipWithError("the row showed no picture");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}

}  // namespace rh::feed_rows_bench

using namespace rh::feed_rows_bench;

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_FeedRow", BM_FeedRow},
        {"BM_BareRowWork", BM_BareRowWork},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(40)->MeasureProcessCPUTime()->UseRealTime();
    },
    5, 0), true);
RH_BENCH_COMPARE(BM_FeedRow, BM_BareRowWork);
RH_BENCH_GOAL("feed row: cached klippet to its first picture (feed_bench)", BM_FeedRow, BM_BareRowWork, "", 1.3);

[[maybe_unused]] const bool kLoopTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_SmoothLoop", BM_SmoothLoop},
        {"BM_BarePairLoop", BM_BarePairLoop},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(30)->MeasureProcessCPUTime()->UseRealTime();
    },
    5, 0), true);
RH_BENCH_COMPARE(BM_SmoothLoop, BM_BarePairLoop);
RH_BENCH_GOAL("looping player, 60 ticks of a looping 1 s clip (feed_bench)", BM_SmoothLoop, BM_BarePairLoop, "", 1.2);

// One pass over the rows: 199 pages after the first.
[[maybe_unused]] const bool kPagingTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_ListPaging", BM_ListPaging},
        {"BM_PerRowPath", BM_PerRowPath},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(kRows - 1)->MeasureProcessCPUTime()->UseRealTime();
    },
    5, 0), true);
RH_BENCH_COMPARE(BM_ListPaging, BM_PerRowPath);
RH_BENCH_GOAL("feed list paging 200 cached rows, per page (feed_bench)", BM_ListPaging, BM_PerRowPath, "", 1.25);
