// The download-ahead strategy against files on a loopback server: the order of wanted files, one
// download at a time past a failure, the plan's edges, a re-plan cancelling a running download and
// its partial file, cache naming, and which callbacks reach the cell.
#include "FeedTestSupport.h"

#include <filesystem>
#include <fstream>
#include <set>

#include "common/CachePaths.h"
#include "content/QFBlobDownloadManager.h"
#include "feed/RHKlippetDownloadStrategy.h"
#include "lists/RHFetchResultsController.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

// A list source over fixed rows.
class FixedRowsList : public RHFetchResultsController {
public:
    // Filled and cleared directly by the fixture, which keeps it in step with klippets_.
    NQObjectArray rows;
    NQObjectArray fetchedObjects() override { return rows; }
};

class RecordingDownloadCell : public RHKlippetDownloadCell {
public:
    std::vector<std::string> events;
    // Kept apart from the events because the number of progress calls depends on how the data
    // arrives, while the events are compared as exact lists.
    std::vector<float> progress;
    void configureWithIndexPath(IndexPath p, std::shared_ptr<Klippet>) override {
        events.push_back("configure " + std::to_string(p.row));
    }
    void downloadCoverFinished(const std::string& path) override { events.push_back("cover " + path); }
    void downloadVideoFinished(const std::string& path) override { events.push_back("video " + path); }
    void updateDownloadVideoProgress(float p) override { progress.push_back(p); }
    // The suffix records whether an error came along: "cover failed error" with one, "cover
    // failed" without.
    void failedDownloadCover(const std::optional<Error>& e) override {
        events.push_back(std::string("cover failed") + (e ? " error" : ""));
    }
    void failedDownloadVideo(const std::optional<Error>& e) override {
        events.push_back(std::string("video failed") + (e ? " error" : ""));
    }
};

class DownloadStrategyTest : public FeedStoreTest {
protected:
    // The download manager is one shared object, so it is reset before a test as well as after it.
    void SetUp() override {
        FeedStoreTest::SetUp();
        QFBlobDownloadManager::resetForTesting();
        list_ = std::make_shared<FixedRowsList>();
        cell_ = std::make_shared<RecordingDownloadCell>();
    }
    void TearDown() override {
        QFBlobDownloadManager::resetForTesting();
        server_.stop();
        FeedStoreTest::TearDown();
    }
    // Paths start with a slash, as the routes need. The URL helpers below cut it off because url()
    // adds its own: row 5 has the path "/m/k5.mp4" and is passed on as "m/k5.mp4".
    std::string videoPath(int i) const { return "/m/k" + std::to_string(i) + ".mp4"; }
    std::string coverPath(int i) const { return "/f/k" + std::to_string(i) + ".jpg"; }
    std::string video(int i) const { return server_.url(videoPath(i).substr(1)); }
    std::string cover(int i) const { return server_.url(coverPath(i).substr(1)); }
    // Rows 0..n-1 of klippets K0..; `local` rows are made on the device. Every file is routed
    // unless the test routed its path before (the first route of a path answers).
    void makeRows(int n, std::set<int> local = {}) {
        // Adds to the rows already there while the names start again at k0, so both vectors must
        // be cleared before a second call. Paths listed in ownRoutes_ are skipped, so that set has
        // to be filled beforehand.
        for (int i = 0; i < n; ++i) {
            auto k = klippet("k" + std::to_string(i), local.count(i) ? kKlippetSourceLocal : kKlippetSourceServer);
            k->setMovieURL(video(i));
            k->setFirstFrameURL(cover(i));
            list_->rows.emplace_back(k);
            klippets_.push_back(k);
            if (!ownRoutes_.count(videoPath(i))) server_.routeBlob(videoPath(i), 3000);
            if (!ownRoutes_.count(coverPath(i))) server_.routeBlob(coverPath(i), 500);
        }
    }
    // Stands in for a finished download: a file at the cache path is enough, and its content is
    // not looked at by these tests.
    static void markCached(const std::string& url) {
        auto path = imageCachePath(url);
        ASSERT_TRUE(path);
        std::ofstream(*path) << "cached";
    }
    // Names the stack's URLs as "K5 ff" / "K5 video", most wanted first.
    std::vector<std::string> named(std::vector<std::string> urls) const {
        // The stack keeps the most wanted URL at its end, so it is read backwards to give the
        // expectations in download order.
        std::vector<std::string> out;
        for (auto it = urls.rbegin(); it != urls.rend(); ++it) out.push_back(nameOf(*it));
        return out;
    }
    std::string nameOf(const std::string& url) const {
        for (size_t i = 0; i < klippets_.size(); ++i) {
            if (url == video(int(i))) return "K" + std::to_string(i) + " video";
            if (url == cover(int(i))) return "K" + std::to_string(i) + " ff";
        }
        // An unknown URL is returned as it is, so a failed comparison shows it in full.
        return url;
    }
    // Names the requests in the order in which they reached the server, so the result can be
    // compared directly with a plan: "/f/k5.jpg" becomes "K5 ff".
    std::vector<std::string> requested() const {
        std::vector<std::string> out;
        for (const auto& r : server_.requests()) out.push_back(nameOf(server_.url(r.path.substr(1))));
        return out;
    }
    // The same cell object serves every row, so a test that moves twice finds the events of both
    // rows in one list unless it clears them.
    void moveTo(int row) { strategy_->moveToIndexPath({0, size_t(row)}, cell_, klippets_[size_t(row)]); }

    LoopbackServer server_;
    std::set<std::string> ownRoutes_;
    std::shared_ptr<FixedRowsList> list_;
    std::vector<std::shared_ptr<Klippet>> klippets_;
    std::shared_ptr<RecordingDownloadCell> cell_;
    // Begins without a list. The tests replace it once their rows exist.
    std::shared_ptr<RHKlippetDownloadStrategy> strategy_ = RHKlippetDownloadStrategy::makeStrategyWithContext(nullptr);
};

TEST_F(DownloadStrategyTest, DownloadsMostWantedFirstOneAtATimePastAFailure) {
    // The missing file is the fourth in the plan, so three more have to be fetched after the
    // failure.
    server_.routeText("GET", coverPath(4), 404, "gone");
    ownRoutes_ = {coverPath(4)};
    makeRows(10);
    strategy_ = RHKlippetDownloadStrategy::makeStrategyWithContext(list_);
    moveTo(5);
    // The cell is configured during the move itself, before a file has arrived.
    EXPECT_EQ(cell_->events, (std::vector<std::string>{"configure 5"}));
    // The plan for a row r is its own first frame and video, the frame of r+1, the frame of r-1,
    // the video of r+1, the frame of r+2 and last the video of r-1. A place with no row, a local
    // klippet or a cached file drops out and the rest move up.
    const std::vector<std::string> order = {"K5 ff", "K5 video", "K6 ff", "K4 ff", "K6 video", "K7 ff", "K4 video"};
    EXPECT_EQ(named(strategy_->stack()), order);
    // Both conditions are needed: the stack says what is still wanted, the manager whether a
    // transfer is still running.
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        return strategy_->stack().empty() && QFBlobDownloadManager::sharedInstance().downloadCount() == 0;
    }, 30));
    // Seven requests in plan order: the failed frame is asked for once, not again, and its failure
    // doesn't hold back the video of the same klippet.
    EXPECT_EQ(requested(), order);
    EXPECT_TRUE(strategy_->stack().empty());
    // The cell hears only of its own files, each in its cache file: the video named after its
    // URL's path, the first frame after the URL's full text.
    const auto videoCache = *localCachedPath(*relativeURL(video(5)));
    const auto coverCache = *imageCachePath(cover(5));
    EXPECT_EQ(cell_->events, (std::vector<std::string>{"configure 5", "cover " + coverCache, "video " + videoCache}));
    EXPECT_TRUE(std::filesystem::exists(videoCache));
    EXPECT_TRUE(std::filesystem::exists(coverCache));
    EXPECT_TRUE(klippets_[6]->movieURLIsCached());
    EXPECT_TRUE(klippets_[7]->firstFrameURLIsCached());
    // The 404 answer must not end up in the cache as if it were the picture.
    EXPECT_FALSE(klippets_[4]->firstFrameURLIsCached());
}

TEST_F(DownloadStrategyTest, ThePlanAtItsEdges) {
    struct Case {
        std::string name;
        int rows;
        int row;
        bool forwardOnly;
        std::set<int> local;
        std::vector<std::string> stack;  // most wanted first
    };
    // With 4 rows and row 2 current there is no row 4, so of the seven places the frame of r+2
    // drops out and six remain. Forward only, the two places of r-1 go and five remain. With rows
    // 1 and 3 local, just the files of rows 2 and 4 are left.
    const std::vector<Case> cases = {
        {"one row", 1, 0, false, {}, {"K0 ff", "K0 video"}},
        {"forward only", 10, 5, true, {}, {"K5 ff", "K5 video", "K6 ff", "K6 video", "K7 ff"}},
        {"first row", 4, 0, false, {}, {"K0 ff", "K0 video", "K1 ff", "K1 video", "K2 ff"}},
        {"last row", 4, 3, false, {}, {"K3 ff", "K3 video", "K2 ff", "K2 video"}},
        {"second to last", 4, 2, false, {}, {"K2 ff", "K2 video", "K3 ff", "K1 ff", "K3 video", "K1 video"}},
        {"local neighbours", 5, 2, false, {1, 3}, {"K2 ff", "K2 video", "K4 ff"}},
        {"local current", 5, 2, false, {2}, {"K3 ff", "K1 ff", "K3 video", "K4 ff", "K1 video"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Downloads started by the case before must not count against this one, since the manager
        // is shared.
        QFBlobDownloadManager::resetForTesting();
        // Rows and klippets are cleared together, because moveTo and nameOf take the position in
        // klippets_ as the row.
        list_->rows.clear();
        klippets_.clear();
        makeRows(c.rows, c.local);
        strategy_ = RHKlippetDownloadStrategy::makeStrategyWithContext(list_);
        // Set before the move, as the plan is made there.
        strategy_->setForwardOnly(c.forwardOnly);
        moveTo(c.row);
        EXPECT_EQ(named(strategy_->stack()), c.stack);
        // A klippet made on the device has nothing to download, so the strategy holds no current
        // klippet for it, though its neighbours are still planned.
        EXPECT_EQ(strategy_->currentKlippet() != nullptr, c.local.count(c.row) == 0);
        strategy_->cancelDownloading();
    }
}

TEST_F(DownloadStrategyTest, EverythingCachedStartsNothingAndKeepsTheOldPlan) {
    // Sent slowly, so the video is still on its way when the row changes.
    server_.routeDrip(videoPath(1), 200000, 1000, 0.05);
    ownRoutes_ = {videoPath(1)};
    makeRows(3);
    strategy_ = RHKlippetDownloadStrategy::makeStrategyWithContext(list_);
    // With its frame in the cache, the video of row 1 is the first thing wanted and starts at
    // once.
    markCached(cover(1));
    moveTo(1);  // K1 video drips
    const auto before = strategy_->stack();
    // The request must have arrived before the list of requests is cleared below, or it would be
    // counted as a new one.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server_.requestCount() == 1; }));
    // Row 0 with all its wanted files cached: nothing starts, nothing is cancelled.
    for (const auto& url : {cover(0), video(0), cover(2)}) markCached(url);
    // Completes the set for row 0, which wants its own two files, both files of row 1 and the
    // frame of row 2. The frame of row 1 was marked earlier.
    markCached(video(1));
    server_.clearRequests();
    moveTo(0);
    EXPECT_EQ(strategy_->stack(), before);
    // The transfer for row 1 goes on, although a file for it now lies in the cache.
    EXPECT_NE(QFBlobDownloadManager::sharedInstance().downloaderForURL(video(1)), nullptr);
    EXPECT_EQ(server_.requestCount(), 0u);
    strategy_->cancelDownloading();
}

TEST_F(DownloadStrategyTest, PagingOnCancelsTheRunningVideoAndItsPartialFile) {
    server_.routeDrip(videoPath(5), 400000, 4000, 0.05);
    ownRoutes_ = {videoPath(5)};
    makeRows(10);
    strategy_ = RHKlippetDownloadStrategy::makeStrategyWithContext(list_);
    markCached(cover(5));
    moveTo(5);
    // Waits for real data, so there is a partial file and a started transfer to cancel.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !cell_->progress.empty(); }, 20));
    EXPECT_GT(cell_->progress.back(), 0.0f);
    EXPECT_LT(cell_->progress.back(), 1.0f);
    const std::string folder = QFBlobDownloadManager::sharedInstance().defaultDownloadPath();
    // Holding the downloader here lets the test watch it finish after the manager has let go of
    // it.
    auto running = QFBlobDownloadManager::sharedInstance().downloaderForURL(video(5));
    ASSERT_NE(running, nullptr);
    // Taken while the download runs, to look for the same file after the cancel.
    const std::string partial = running->tempPathToFile();
    // What row 5 reported so far is dropped, so the search for failures below covers just the time
    // after the move.
    cell_->events.clear();
    moveTo(6);
    EXPECT_EQ(named(strategy_->stack()).front(), "K6 ff");
    // A cancelled download also ends as finished; the partial file is checked after that point.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return running->isFinished(); }, 20));
    EXPECT_FALSE(std::filesystem::exists(partial));
    EXPECT_FALSE(klippets_[5]->movieURLIsCached());
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return klippets_[6]->movieURLIsCached(); }, 30));
    // The cancelled download reported nothing; the new row's files arrived.
    for (const auto& e : cell_->events) EXPECT_EQ(e.find("failed"), std::string::npos) << e;
    strategy_->cancelDownloading();
}

TEST_F(DownloadStrategyTest, CacheNamesAndProgressOfTheCurrentVideoOnly) {
    struct NameCase {
        std::string url, path;
        std::optional<std::string> expected;
    };
    // The ending decides the name: .mp4 in either case goes by the path of the URL, so the host
    // plays no part, and other files go by the whole URL. The folder of the downloaded file has no
    // influence.
    const std::vector<NameCase> names = {
        {"http://h.test/m/a.mp4", "/d/a.mp4", localCachedPath("/m/a.mp4")},
        {"http://h.test/m/A.MP4", "/d/A.MP4", localCachedPath("/m/A.MP4")},
        {"http://h.test/f/a.jpg", "/d/a.jpg", imageCachePath("http://h.test/f/a.jpg")},
        {"http://h.test/f/a", "/d/a", imageCachePath("http://h.test/f/a")},
    };
    for (const auto& c : names) EXPECT_EQ(RHKlippetDownloadStrategy::cachePathForDownload(c.url, c.path), c.expected) << c.url;

    makeRows(2);
    strategy_ = RHKlippetDownloadStrategy::makeStrategyWithContext(list_);
    moveTo(0);
    // Stops the real transfers so that progress comes from the calls below alone. Row 0 stays the
    // current one, which the accepted progress shows.
    strategy_->cancelDownloading();
    // These downloaders are never started; they serve to tell the strategy which URL the data
    // belongs to.
    auto videoDownload = std::make_shared<QFBlobDownloader>(video(0), home_.path(), std::weak_ptr<QFBlobDownloaderDelegate>());
    auto coverDownload = std::make_shared<QFBlobDownloader>(cover(0), home_.path(), std::weak_ptr<QFBlobDownloaderDelegate>());
    auto otherVideo = std::make_shared<QFBlobDownloader>(video(1), home_.path(), std::weak_ptr<QFBlobDownloaderDelegate>());
    strategy_->downloadDidReceiveData(videoDownload, 5000000, 10000000);
    strategy_->downloadDidReceiveData(coverDownload, 5000000, 10000000);
    strategy_->downloadDidReceiveData(otherVideo, 5000000, 10000000);
    strategy_->downloadDidReceiveData(videoDownload, 0, 0);  // no length yet: nothing
    // Four calls leave one entry: 5000000 of 10000000 is 0.5 for the current video. The first
    // frame, the video of another row and the call without a length are dropped, the last also
    // avoiding a division by zero.
    EXPECT_EQ(cell_->progress, (std::vector<float>{0.5f}));
}

}  // namespace
}  // namespace rh::test
