// The preview screen's loop: three 5 s 540x960 clips composed with a 30 s song, the Alopha plan
// started at 5 s and the first colour-cube option, drawn by the screen's swipe view (270 x 480 pt
// at scale 2, so a 540x960 picture per frame), against the preview player alone playing the same
// composed asset and plan and drawing each picture through the same cube group into a bare
// receiver (a BGRA buffer). Set-up (home, clips, screen, merges) is not measured.
//
// - BM_PreviewScreenLoop / BM_BarePreviewPlayerLoop: 600 display ticks (10 s of the virtual clock,
//   the decode waited for, so both sides draw the same pictures; checked) per iteration. The
//   ratio of their times is the screen's cost over the player's. Goal: at most 1.1x.
// - ...RealClock: the same 600 ticks on the real clock (10 s each), counting the late frames (not
//   decoded in time, skipped) and the pictures drawn; the CPU ratio is the one to read there.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "capture/CaptureScenes.h"
#include "capture/CaptureSeams.h"
#include "capture/PreviewSeams.h"
#include "capture/RHCaptureResultPreviewViewController.h"
#include "capture/VFSwipeableFilterView.h"
#include "media/TimeMachinePlayer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Device.h"
#include "platform/media/Filter.h"
#include "platform/media/PlayerItem.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "shell/RHNavigationController.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOUser.h"
#include "store/Track.h"
#include "support/BenchMain.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/media/SyntheticMedia.h"

namespace rh::preview_loop_bench {

namespace fs = std::filesystem;

constexpr double kTicksSeconds = 10.0;  // 600 display ticks at 60 Hz
constexpr int kFrameWidth = 540, kFrameHeight = 960;

// The clips and the song, written once; the folder goes at exit.
const test::TempDir& mediaFolder() {
    static test::TempDir folder;
    static const bool written = [] {
        for (const char* name : {"c1.mov", "c2.mov", "c3.mov"}) {
            test::SyntheticMovie clip;
            clip.type = FileType::QuickTimeMovie;
            clip.width = kFrameWidth;
            clip.height = kFrameHeight;
            clip.frames = 150;
            clip.noise = true;
            if (!test::writeSyntheticMovie(folder.file(name), clip).ok()) std::abort();
        }
        test::SyntheticMovie song;  // 30 s of sound beside a small picture
        song.width = 32;
        song.height = 32;
        song.frames = 150;
        song.fps = 5;
        song.audioSeconds = 30;
        if (!test::writeSyntheticMovie(folder.file("song.m4v"), song).ok()) std::abort();
        return true;
    }();
    (void)written;
    return folder;
}

bool waitUntilReady(const std::shared_ptr<TimeMachinePlayer>& player) {
    if (!player || !player->currentItem()) return false;
    auto item = player->currentItem();
    if (!RunLoop::main().runUntil([&] { return item->status() != PlayerItemStatus::Unknown; })) return false;
    if (auto sound = player->audioPlayer(); sound && sound->currentItem()) {
        auto si = sound->currentItem();
        if (!RunLoop::main().runUntil([&] { return si->status() != PlayerItemStatus::Unknown; })) return false;
    }
    RunLoop::main().runUntilIdle();
    return item->status() == PlayerItemStatus::ReadyToPlay;
}

bool usesColourCube(const FilterGroupRef& group) {
    if (!group || group->filters().empty()) return false;
    for (const auto& f : group->filters())
        if (f->name() != "CIColorCube") return false;
    return true;
}

// A fresh home with the preview screen in a key window over a new recording: the clips, the song,
// the Alopha plan from 5 s and the first colour-cube option, playing.
struct PreviewScreenRig {
    test::TestHome home;
    std::shared_ptr<Window> window;
    std::shared_ptr<RHNavigationController> nav;
    std::shared_ptr<RHCaptureResultPreviewViewController> screen;
    FilterGroupRef cube;
    std::string error;

    explicit PreviewScreenRig(bool virtualClock) {
        if (!virtualClock) RunLoop::resetMainForTesting(false);
        registerCaptureScenes();
        CaptureSeams::resetForTesting();
        PreviewSeams::resetForTesting();
        Device::setScreen(Size{270, 480}, 2);
        Device::setPhysicalMemory(2ull << 30);
        RHOUser::updateCurrentUser(RHOUser::fromPropertyDictionary(Value{{"handle", Value("me")}}));
        window = std::make_shared<Window>();
        window->setFrame(Rect(0, 0, 270, 480));

        const auto& media = mediaFolder();
        std::vector<std::string> clips;
        fs::create_directories(AppFolders::tempPath());
        for (const char* name : {"c1.mov", "c2.mov", "c3.mov"}) {
            clips.push_back(AppFolders::tempPath() + "/" + name);
            fs::copy_file(media.file(name), clips.back(), fs::copy_options::overwrite_existing);
        }
        fs::create_directories(AppFolders::cachePath());
        fs::copy_file(media.file("song.m4v"), AppFolders::cachePath() + "/s1.m4v", fs::copy_options::overwrite_existing);
        auto track = *Track::insertInManagedObjectContext(*AppContext::localContext());
        track->setTrackID(std::string("s1"));
        track->setTitle(std::string("Song"));
        track->setArtist(std::string("Band"));
        track->setFileURL(std::string("s1.m4v"));
        auto klippet = *Klippet::insertInManagedObjectContext(*AppContext::localContext());
        klippet->setMovieURL(std::string(kHaveEmptyMovie));
        klippet->setKlippetType(0);
        klippet->setSong(track);

        screen = std::dynamic_pointer_cast<RHCaptureResultPreviewViewController>(
            Storyboard::instantiateViewControllerWithIdentifier("Main", "capturePreview"));
        if (!screen) {
            error = "no preview screen in the scenes";
            return;
        }
        screen->setVideoClips(clips);
        nav = RHNavigationController::withRoot(screen);
        nav->setKlippet(klippet);
        window->setRootViewController(nav);
        window->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
        if (!waitUntilReady(screen->player())) {
            error = "the composition did not load";
            return;
        }

        auto effects = screen->timeMachineVC();
        auto colours = screen->colorFilterVC();
        auto swipe = screen->filterSwitcherView();
        if (!effects || !colours || !swipe || effects->options().size() < 3) {
            error = "the screen has no option strips or swipe view";
            return;
        }
        screen->tapOnIndex(2, *effects);  // Alopha, start point at 5 s
        if (!waitUntilReady(screen->player())) {
            error = "the Alopha composition did not load";
            return;
        }
        screen->machineSliderTouchInside();  // plays the plan
        if (!waitUntilReady(screen->player()) || !screen->player()->segments() || screen->player()->segments()->empty()) {
            error = "no Alopha plan";
            return;
        }
        const auto groups = swipe->filterGroups();
        for (size_t i = 0; i < groups.size() && !cube; ++i) {
            if (!usesColourCube(groups[i])) continue;
            screen->tapOnIndex(i, *colours);
            cube = groups[i];
        }
        if (!cube || swipe->selectedFilterGroup() != cube) {
            error = "no colour-cube option";
            return;
        }
        if (!screen->player()->isPlaying()) screen->player()->play();
        RunLoop::main().runUntilIdle();
    }

    // Leaves the composed asset and the plan to the caller and takes the screen down.
    void closeScreen() {
        if (screen && screen->player()) {
            screen->player()->pause();
            screen->player()->setCIImageRenderer(nullptr);
        }
        window->setRootViewController(nullptr);
        RunLoop::main().runUntilIdle();
        screen.reset();
        nav.reset();
        RunLoop::main().runUntilIdle();
    }

    ~PreviewScreenRig() {
        closeScreen();
        RHOUser::updateCurrentUser(nullptr);
        PreviewSeams::resetForTesting();
        CaptureSeams::resetForTesting();
    }
};

// The bare receiver: each picture through the cube group into a 540x960 BGRA buffer.
struct BareCubeReceiver : TimeMachinePictureReceiver {
    FilterGroupRef group;
    PixelBufferRef out = *PixelBuffer::make(kFrameWidth, kFrameHeight, PixelFormat::BGRA);
    size_t drawn = 0;
    bool failed = false;
    explicit BareCubeReceiver(FilterGroupRef g) : group(std::move(g)) {}
    void setImage(const FilterImage& image) override {
        auto filtered = group->process(image);
        if (filtered.ok() && FilterContext::render(*filtered, *out).ok()) ++drawn;
        else failed = true;
    }
};

// Runs the loop for 600 ticks per iteration; on the virtual clock the time moves without sleeping.
void runTicks() {
    if (RunLoop::main().isVirtual()) RunLoop::main().advance(kTicksSeconds);
    else RunLoop::main().runUntil([] { return false; }, kTicksSeconds);
}

// Pictures drawn per side on the virtual clock, to check that both did the same work.
size_t& screenDrawn() {
    static size_t n = 0;
    return n;
}
size_t& bareDrawn() {
    static size_t n = 0;
    return n;
}

void reportCounters(benchmark::State& state, uint64_t late, size_t drawn) {
    state.counters["late_frames"] = double(late);
    state.counters["drawn"] = double(drawn);
    state.SetItemsProcessed(int64_t(drawn));
}

void screenLoop(benchmark::State& state, bool virtualClock) {
    PreviewScreenRig rig(virtualClock);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    auto swipe = rig.screen->filterSwitcherView();
    auto player = rig.screen->player();
    const size_t before = swipe->displayCount();
    const uint64_t lateBefore = player->lateFrames();
    for (auto _ : state) runTicks();
    const size_t drawn = swipe->displayCount() - before;
    if (drawn == 0 || !player->isPlaying()) {
        state.SkipWithError("the screen drew nothing");
        return;
    }
    if (virtualClock) screenDrawn() = drawn;
    reportCounters(state, player->lateFrames() - lateBefore, drawn);
}

void bareLoop(benchmark::State& state, bool virtualClock) {
    PreviewScreenRig rig(virtualClock);
    if (!rig.error.empty()) {
        state.SkipWithError(rig.error.c_str());
        return;
    }
    auto asset = rig.screen->player()->currentItem()->asset();
    auto segments = rig.screen->player()->segments();
    auto receiver = std::make_shared<BareCubeReceiver>(rig.cube);
    rig.closeScreen();

    auto player = TimeMachinePlayer::player();
    player->setLoopEnabled(true);
    player->setItemByAssetAndSegments(asset, segments);
    player->setCIImageRenderer(receiver);
    if (!waitUntilReady(player)) {
        state.SkipWithError("the bare player did not load the composition");
        return;
    }
    player->play();
    RunLoop::main().runUntilIdle();
    const uint64_t lateBefore = player->lateFrames();
    for (auto _ : state) runTicks();
    const size_t drawn = receiver->drawn;
    const uint64_t late = player->lateFrames() - lateBefore;
    player->pause();
    player->setCIImageRenderer(nullptr);
    player.reset();
    RunLoop::main().runUntilIdle();
    if (receiver->failed || drawn == 0) {
        state.SkipWithError("the bare receiver did not draw every picture");
        return;
    }
    if (virtualClock) {
        bareDrawn() = drawn;
        if (screenDrawn() != 0 && screenDrawn() != drawn) {
            state.SkipWithError("the two sides drew a different number of pictures");
            return;
        }
    }
    reportCounters(state, late, drawn);
}

void BM_PreviewScreenLoop(benchmark::State& state) { screenLoop(state, true); }
void BM_BarePreviewPlayerLoop(benchmark::State& state) { bareLoop(state, true); }
void BM_PreviewScreenLoopRealClock(benchmark::State& state) { screenLoop(state, false); }
void BM_BarePreviewPlayerLoopRealClock(benchmark::State& state) { bareLoop(state, false); }

// The player decodes on its own thread: the CPU time counts every thread of the process. The loop
// and its bare player take turns, one run each, five times, and the ratio is the median of the
// turns' ratios: this machine's speed swings between stretches of seconds, and with all of one
// side's runs before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_PreviewScreenLoop", BM_PreviewScreenLoop},
        {"BM_BarePreviewPlayerLoop", BM_BarePreviewPlayerLoop},
    },
    [](benchmark::internal::Benchmark* b) {
        b->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
    },
    5, 0), true);
BENCHMARK(BM_PreviewScreenLoopRealClock)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_BarePreviewPlayerLoopRealClock)->Unit(benchmark::kMillisecond)->Iterations(1)->MeasureProcessCPUTime()->UseRealTime();
RH_BENCH_COMPARE(BM_PreviewScreenLoop, BM_BarePreviewPlayerLoop);
RH_BENCH_COMPARE(BM_PreviewScreenLoopRealClock, BM_BarePreviewPlayerLoopRealClock);
RH_BENCH_GOAL("preview screen loop, Alopha and a colour cube, 600 ticks (capture_preview_bench)", BM_PreviewScreenLoop,
              BM_BarePreviewPlayerLoop, "", 1.1);

}  // namespace rh::preview_loop_bench
