// A fling through the discover grid: the real screen (RHDiscoveryViewController, 320 x 568) over
// three stored hashtags and 2,000 happening-now klippets whose covers are in the image cache's
// memory, scrolled from the top to the bottom in 600 frames. Each frame moves the offset, lays the
// grid out (cells that come on screen are dequeued, recycled as others leave, and configured by
// the screen: marks, the animated-cover watch, the cover through the image loader) and runs the
// main loop's pending work, as a display frame would. The list's load-more footer is switched off,
// so no request leaves the process; the screen loads without its first refresh for the same reason.
//
// Baseline: the kit's collection view with the same sections and sizes (3 rows W x 50 under a
// W x 322 header with a W x 30 footer, then 2,000 items W/3 x 150), whose plain cells get the same
// cached picture from the cache's memory in a plain function.
//
// The grid keeps what each square shows once its row was shown; BM_DiscoverGridFirstFling drops
// that before each fling (a write of the animated-cover setting, outside the timing), so each of
// its flings reads every row's klippet as the first fling after a page arrives does.
//
// Both sides check their work: every klippet cell on screen at the end shows its own cover.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "discover/RHDiscoverCells.h"
#include "discover/RHDiscoveryViewController.h"
#include "lists/NQOneSectionArrayBasedFetchedResultsController.h"
#include "lists/RHFutureWrapperFetchResultsController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/Image.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Widgets.h"
#include "services/RHConfigurationUtil.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "support/TestHome.h"
#include "widgets/ImageLoader.h"

namespace discover_grid_bench {

using namespace rh;

constexpr size_t kKlippets = 2000;
constexpr size_t kTags = 3;
constexpr int kFrames = 600;
constexpr double kWidth = 320, kHeight = 568;

std::string coverURL(size_t i) { return "http://covers.invalid/k/" + std::to_string(i) + ".jpg"; }

// The stored rows and the cached covers, made once for the program's life.
struct Fixture {
    test::TestHome* home = new test::TestHome();  // kept: the stores live in it
    NQObjectArray klippets;
    std::vector<ImagePtr> covers;

    Fixture() {
        auto context = AppContext::remoteContext();
        for (size_t i = 0; i < kTags; ++i) {
            auto tag = *context->insertNew<KlippetTag>("KlippetTag");
            tag->setTagName("tag" + std::to_string(i));
            tag->setDisplayName("tag" + std::to_string(i));
            tag->setPromoteTypeValue(1);
            tag->setPromoteTime(Date::fromSeconds(double(1000 - i)));
        }
        auto cache = ImageCaches::imageCache();
        for (size_t i = 0; i < kKlippets; ++i) {
            auto k = *context->insertNew<Klippet>("Klippet");
            k->setKlippetIDValue(int64_t(i + 1));
            k->setBid("k" + std::to_string(i));
            k->setKlippetSource(std::string("RHServer"));
            k->setFirstFrameURL(coverURL(i));
            klippets.push_back(NQObject(k));
            // 64 x 90 pixels: the 2,000 covers stay well inside the cache's 100 MiB.
            auto cover = Image::filledWithColor(Color::rgb255(int(i % 200), 40, 90), Size{64, 90});
            cache->storeInMemory(coverURL(i), cover);
            covers.push_back(cover);
        }
        if (!context->saveToPersistentStoreAndWait().ok()) std::abort();
    }
};

Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

// Frames from the top to the bottom of the content, each laid out and the main loop run.
void fling(CollectionView& grid) {
    grid.setContentOffset(Point(0, 0));
    grid.layoutIfNeeded();
    RunLoop::main().runUntilIdle();
    const double bottom = grid.contentSize().height - kHeight;
    for (int f = 1; f <= kFrames; ++f) {
        grid.setContentOffset(Point(0, bottom * f / kFrames));
        grid.layoutIfNeeded();
        RunLoop::main().runUntilIdle();
    }
}

// Every klippet cell on screen shows the cover of its row.
template <class CoverOf>
bool coversShown(const CollectionView& grid, CoverOf coverOfCell) {
    size_t seen = 0;
    for (const IndexPath& path : grid.indexPathsForVisibleItems()) {
        if (path.section != 1) continue;
        auto cell = grid.cellForItemAtIndexPath(path);
        if (!cell || coverOfCell(*cell) != fixture().covers[path.row]) return false;
        ++seen;
    }
    return seen > 0;
}

void discoverGridFling(benchmark::State& state, bool firstFling) {
    Fixture& f = fixture();
    auto screen = RHDiscoveryViewController::makeFromScene();
    screen->notPreload = true;
    screen->view()->setFrame(Rect(0, 0, kWidth, kHeight));
    auto wrapper = std::dynamic_pointer_cast<RHFutureWrapperFetchResultsController>(screen->fetchedResultsController());
    auto list = wrapper ? std::dynamic_pointer_cast<NQOneSectionArrayBasedFetchedResultsController>(wrapper->frc()) : nullptr;
    if (!list) {
        state.SkipWithError("the grid's happening-now list is not the array list");
        return;
    }
    list->setCurrentObjecs(f.klippets);
    auto grid = screen->collectionView();
    grid->setFrame(Rect(0, 0, kWidth, kHeight));
    if (auto footer = grid->infiniteScrollingView()) footer->setEnabled(false);
    grid->reloadData();
    grid->layoutIfNeeded();
    if (grid->numberOfItemsInSection(0) != kTags || grid->numberOfItemsInSection(1) != kKlippets) {
        state.SkipWithError("the grid does not show 3 hashtags and 2,000 klippets");
        return;
    }
    for (auto _ : state) {
        if (firstFling) {
            state.PauseTiming();
            RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
            state.ResumeTiming();
        }
        fling(*grid);
    }
    const bool shown = coversShown(*grid, [](const CollectionViewCell& cell) {
        auto* klippet = dynamic_cast<const RHHappeningNowCollectionViewCell*>(&cell);
        return klippet ? klippet->thumbnailImageView->image() : nullptr;
    });
    if (!shown) state.SkipWithError("a klippet cell does not show its cover");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

void BM_DiscoverGridFling(benchmark::State& state) { discoverGridFling(state, false); }
void BM_DiscoverGridFirstFling(benchmark::State& state) { discoverGridFling(state, true); }

// The baseline grid: the same sections and sizes, plain cells, the cached picture set by hand.
class PlainCell final : public CollectionViewCell {
public:
    PlainCell() {
        picture = std::make_shared<ImageView>();
        picture->setContentMode(ContentMode::ScaleAspectFill);
        picture->setClipsToBounds(true);
        contentView().addSubview(picture);
    }
    void layoutSubviews() override {
        CollectionViewCell::layoutSubviews();
        picture->setFrame(contentView().bounds());
    }
    std::shared_ptr<ImageView> picture;
};

void showCover(PlainCell& cell, size_t row) {
    cell.picture->setImage(ImageCaches::imageCache()->memoryImageForURL(coverURL(row)));
}

class PlainGrid final : public CollectionViewDataSource, public CollectionViewDelegate {
public:
    size_t numberOfSectionsInCollectionView(CollectionView&) override { return 2; }
    size_t collectionViewNumberOfItemsInSection(CollectionView&, size_t section) override {
        return section == 0 ? kTags : kKlippets;
    }
    std::shared_ptr<CollectionViewCell> collectionViewCellForItemAtIndexPath(CollectionView& grid, IndexPath path) override {
        auto cell = std::static_pointer_cast<PlainCell>(grid.dequeueReusableCellWithReuseIdentifier("plain", path));
        if (path.section == 1) showCover(*cell, path.row);
        return cell;
    }
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView& grid, std::string_view kind,
                                                                                 IndexPath path) override {
        return grid.dequeueReusableSupplementaryViewOfKind(kind, "plainSupplement", path);
    }
    std::optional<Size> collectionViewSizeForItemAtIndexPath(CollectionView& grid, IndexPath path) override {
        const double w = grid.bounds().width();
        return path.section == 0 ? Size{w, 50} : Size{w / 3, 150};
    }
    std::optional<Size> collectionViewReferenceSizeForHeaderInSection(CollectionView& grid, size_t section) override {
        return section == 0 ? Size{grid.bounds().width(), 322} : Size{0, 0};
    }
    std::optional<Size> collectionViewReferenceSizeForFooterInSection(CollectionView& grid, size_t section) override {
        return section == 0 ? Size{grid.bounds().width(), 30} : Size{0, 0};
    }
};

void BM_PlainGridFlingBaseline(benchmark::State& state) {
    (void)fixture();
    auto rows = std::make_shared<PlainGrid>();
    auto grid = std::make_shared<CollectionView>(Rect(0, 0, kWidth, kHeight));
    grid->registerClass<PlainCell>("plain");
    grid->registerSupplementaryClass<ReusableView>(kCollectionElementKindSectionHeader, "plainSupplement");
    grid->registerSupplementaryClass<ReusableView>(kCollectionElementKindSectionFooter, "plainSupplement");
    grid->collectionViewLayout().minimumLineSpacing = 0;
    grid->collectionViewLayout().minimumInteritemSpacing = 0;
    grid->setDataSource(rows);
    grid->setDelegate(rows);
    grid->reloadData();
    grid->layoutIfNeeded();
    for (auto _ : state) fling(*grid);
    const bool shown = coversShown(*grid, [](const CollectionViewCell& cell) {
        auto* plain = dynamic_cast<const PlainCell*>(&cell);
        return plain ? plain->picture->image() : nullptr;
    });
    if (!shown) state.SkipWithError("a cell does not show its cover");
    state.SetItemsProcessed(int64_t(state.iterations()) * kFrames);
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_DiscoverGridFling", BM_DiscoverGridFling},
        {"BM_PlainGridFlingBaseline", BM_PlainGridFlingBaseline},
        {"BM_DiscoverGridFirstFling", BM_DiscoverGridFirstFling},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_DiscoverGridFling, BM_PlainGridFlingBaseline);
RH_BENCH_COMPARE(BM_DiscoverGridFirstFling, BM_PlainGridFlingBaseline);
RH_BENCH_GOAL("discover grid fling (2,000 klippets, 600 frames)", BM_DiscoverGridFling, BM_PlainGridFlingBaseline, "", 2.0);

}  // namespace discover_grid_bench
