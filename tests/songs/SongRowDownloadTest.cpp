// The song row's downloads from a loopback server: a preview fetched and renamed to its cache name
// and played, a pick whose body drips in, failed answers (404, a cut body), a pick cancelled on the
// progress screen, and rows that must not adopt another song's download.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/AppFileManager.h"
#include "content/QFBlobDownloadManager.h"
#include "content/RHShippedSongs.h"
#include "media/RHMusicPreviewPlayer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"
#include "songs/RHMusicCell.h"
#include "songs/RHMusicFetchingViewController.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/TempDir.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"

namespace rh {
namespace {

namespace fs = std::filesystem;
using test::LoopbackServer;

// Members are destroyed in reverse order of declaration, so the server goes before song_, which
// its route handlers read through the captured this, and the driver goes before the window it
// points to. Keep that order when adding members.
class SongRowDownloadTest : public test::TestHomeTest {
protected:
    // Manager state is reached through static calls and outlives a fixture, so it is reset before
    // anything else can start a download. The song's bytes are read into song_ while the scratch
    // directory, a local of this method, still exists; the routes then serve from memory.
    void SetUp() override {
        Device::setScreen(Size{320, 480}, 2);
        QFBlobDownloadManager::resetForTesting();
        test::TempDir scratch;
        ASSERT_TRUE(RHShippedSongs::writeSong(13, scratch.file("song.m4a")).ok());
        song_ = *FileManager::readFile(scratch.file("song.m4a"));
        // The handler reads song_ when a request arrives and copies it into the response, so tests
        // can compare a downloaded file with song_ byte for byte.
        server_.route("GET", "/previews/song.m4a", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(std::string(song_.begin(), song_.end()), "audio/mp4");
        });
        server_.routeText("GET", "/previews/missing.m4a", 404, "not here");
        server_.routeTruncated("/previews/cut.m4a", 20000, 3000);
        server_.routeDrip("/previews/drip.m4a", 12000, 2000, 0.02);
        server_.routeDrip("/previews/slow.m4a", 400000, 1000, 0.05);
        // This answer carries no total size, so the row has nothing to work out a fraction from
        // while the body arrives.
        server_.routeBlob("/previews/nolength.m4a", 9000, false);
        window_->setFrame(Rect(0, 0, 320, 480));
        window_->setRootViewController(std::make_shared<ViewController>());
        window_->makeKeyAndVisible();
        driver_.settle();
    }
    // Alerts and the download manager are shared between tests. An alert left up would appear in
    // the next test's alertTitles(), which is compared as an exact list. The loop is drained after
    // the manager reset so that work already queued runs while the window and its root controller
    // still exist.
    void TearDown() override {
        for (const auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(0);
        QFBlobDownloadManager::resetForTesting();
        RunLoop::main().runUntilIdle();
        window_->setRootViewController(nullptr);
    }
    // The path serves as both the track ID and the end of the preview URL, so /a/preview.m4a and
    // /b/preview.m4a give different IDs although their last components match. No file URL is set
    // here, which is why later checks on fileURL() tell whether a download was recorded.
    std::shared_ptr<Track> track(const std::string& path) {
        auto t = *Track::insertInManagedObjectContext(*AppContext::localContext());
        t->setTrackID(path);
        t->setTrackSource(std::string("it"));
        t->setPreviewURL(server_.url(path));
        return t;
    }
    // Rows made here share player_, so one row can notice another starting to play.
    std::shared_ptr<RHMusicCell> row(const std::shared_ptr<Track>& t) {
        auto cell = std::make_shared<RHMusicCell>();
        cell->setPlayer(player_);
        cell->configureWithIndexPathMusic(IndexPath{0, 0}, t);
        return cell;
    }
    static std::vector<std::string> alertTitles() {
        std::vector<std::string> titles;
        for (const auto& alert : AlertView::visibleAlerts()) titles.push_back(alert->title());
        return titles;
    }
    // Lists the regular files directly inside the cache directory. With the error_code overload a
    // missing directory yields an empty list instead of an exception. Names are sorted because
    // directory iteration has no defined order.
    static std::vector<std::string> cacheFiles() {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(AppFileManager::cachePath(), ec))
            if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    Bytes song_;
    LoopbackServer server_;
    std::shared_ptr<RHMusicPreviewPlayer> player_ = RHMusicPreviewPlayer::make();
    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    // Takes a raw pointer from window_, so it must be declared after it: members are initialised
    // in declaration order.
    UITestDriver driver_{window_.get()};
};

TEST_F(SongRowDownloadTest, UncachedPreviewDownloadsUnderItsCacheNameAndPlays) {
    auto t = track("/previews/song.m4a");
    auto cell = row(t);
    EXPECT_FALSE(cell->songUrl());
    EXPECT_EQ(cell->status(), RHMusicCell::Idle);
    cell->albumTapped();
    EXPECT_EQ(cell->status(), RHMusicCell::Loading);
    cell->albumTapped();  // nothing while loading
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return cell->status() == RHMusicCell::Playing; }, 60));
    const std::string name = songCacheFileName(*t->previewURL());
    EXPECT_EQ(cell->songUrl(), AppFileManager::cachePath() + "/" + name);
    // Comparing the whole list also shows that no temporary file stayed beside the renamed one.
    EXPECT_EQ(cacheFiles(), std::vector<std::string>{name});
    EXPECT_EQ(*FileManager::readFile(*cell->songUrl()), song_);
    // A count of one also covers the second tap made while loading: it started no further request.
    EXPECT_EQ(server_.requestCount(), 1u);

    // Tap pauses, tap plays; another row starting turns this one's icon back.
    cell->albumTapped();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(cell->status(), RHMusicCell::Idle);
    cell->albumTapped();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return cell->status() == RHMusicCell::Playing; }, 60));
    // Built by hand instead of through row() and track(), because this song has a file URL and no
    // preview URL. It gets the same player, which is what links the two rows.
    auto other = std::make_shared<RHMusicCell>();
    other->setPlayer(player_);
    auto shipped = *Track::insertInManagedObjectContext(*AppContext::localContext());
    shipped->setTrackSource(std::string("em"));
    shipped->setFileURL(std::string(RHShippedSongs::song(11)->fileName));
    other->configureWithIndexPathMusic(IndexPath{0, 1}, shipped);
    other->albumTapped();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return other->status() == RHMusicCell::Playing; }, 60));
    EXPECT_EQ(cell->status(), RHMusicCell::Idle);
}

TEST_F(SongRowDownloadTest, PickOfADrippingSongFillsTheBarAndRecordsTheFile) {
    auto t = track("/previews/drip.m4a");
    auto cell = row(t);
    std::vector<float> progress;
    std::shared_ptr<Track> picked;
    cell->clicked([&](std::shared_ptr<Track> p) { picked = std::move(p); });
    // Fetched now and kept in a local, since fetchingVC() is empty once the pick completes and the
    // bar and view are still checked after that.
    auto screen = cell->fetchingVC();
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->view()->superview()) << "the progress screen covers the app";
    EXPECT_FALSE(screen->lblDeclare()->isHidden());
    auto bar = screen->progressbar();
    // The condition doubles as a sampler: each time the loop evaluates it, the bar's current value
    // is recorded, until the callback sets picked.
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        progress.push_back(bar->progress());
        return picked != nullptr;
    }, 60));
    // Equal neighbours are allowed, as the bar may be sampled several times between two pieces: 0,
    // 0.5, 0.5, 1 passes, while 0.5, 0.25 fails.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_FLOAT_EQ(bar->progress(), 1.0f);
    EXPECT_EQ(picked, t);
    // The track stores the bare cache file name, whereas the row's songUrl() is the full path
    // including the cache directory.
    EXPECT_EQ(t->fileURL(), songCacheFileName(*t->previewURL()));
    EXPECT_FALSE(t->hasChanges()) << "the store was saved";
    EXPECT_FALSE(cell->fetchingVC());
    EXPECT_FALSE(screen->view()->superview());

    // Picked again, the cached file answers at once without a request.
    picked = nullptr;
    server_.clearRequests();
    cell->clicked([&](std::shared_ptr<Track> p) { picked = std::move(p); });
    // The loop is not run between the click and this check, so it passes only if clicked() calls
    // the callback before returning.
    EXPECT_EQ(picked, t);
    EXPECT_EQ(server_.requestCount(), 0u);
}

TEST_F(SongRowDownloadTest, AnAnswerWithoutALengthLeavesTheBarWhereItIs) {
    auto t = track("/previews/nolength.m4a");
    auto cell = row(t);
    std::shared_ptr<Track> picked;
    std::vector<float> progress;
    cell->clicked([&](std::shared_ptr<Track> p) { picked = std::move(p); });
    auto screen = cell->fetchingVC();
    ASSERT_TRUE(screen);
    auto bar = screen->progressbar();
    ASSERT_TRUE(RunLoop::main().runUntil([&] {
        // Sampling stops once picked is set, because completion moves the bar to 1 and that value
        // would break the check that each sample is 0.
        if (!picked) progress.push_back(bar->progress());
        return picked != nullptr;
    }, 60));
    for (float value : progress) EXPECT_EQ(value, 0.0f) << "no fraction without a total";
    EXPECT_FLOAT_EQ(bar->progress(), 1.0f);
    EXPECT_EQ(t->fileURL(), songCacheFileName(*t->previewURL()));
}

TEST_F(SongRowDownloadTest, FailedDownloadsLeaveNoFileAndTheTrackUnchanged) {
    for (const char* path : {"/previews/missing.m4a", "/previews/cut.m4a"}) {
        auto t = track(path);
        auto cell = row(t);
        bool completed = false;
        cell->clicked([&](std::shared_ptr<Track>) { completed = true; });
        // Waiting for a non-empty list works in the second round only because each round dismisses
        // its alert at the end. A leftover would end this wait at once and add a second title to
        // the list compared below.
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return !alertTitles().empty(); }, 60)) << path;
        // The alert comes with the error; the download removes its temporary file as it ends.
        ASSERT_TRUE(RunLoop::main().runUntil(
            [] { return QFBlobDownloadManager::sharedInstance().downloadCount() == 0; }, 60));
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(alertTitles(), std::vector<std::string>{"Download failed"}) << path;
        EXPECT_FALSE(completed) << path;
        EXPECT_FALSE(t->fileURL()) << path;
        EXPECT_FALSE(cell->fetchingVC()) << path;
        EXPECT_EQ(cell->status(), RHMusicCell::Idle) << path;
        EXPECT_EQ(cacheFiles(), std::vector<std::string>{}) << path;
        AlertView::visibleAlerts().front()->dismissWithClickedButtonIndex(0);
    }
}

TEST_F(SongRowDownloadTest, CancelOnTheProgressScreenDropsThePartialFile) {
    auto t = track("/previews/slow.m4a");
    auto cell = row(t);
    bool completed = false;
    cell->clicked([&](std::shared_ptr<Track>) { completed = true; });
    auto screen = cell->fetchingVC();
    ASSERT_TRUE(screen);
    // Cancelling only after the bar has moved makes sure part of the body has arrived, so there is
    // a partial download to drop.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return screen->progressbar()->progress() > 0; }, 60));
    ASSERT_TRUE(driver_.tap(*screen->cancelButton()).ok());
    // Checked before the loop runs again: the row lets go of the screen and the download during
    // the tap itself, while the manager may need further turns to finish its side.
    EXPECT_FALSE(cell->fetchingVC());
    EXPECT_FALSE(cell->downloader());
    RunLoop::main().runUntil([] { return QFBlobDownloadManager::sharedInstance().downloadCount() == 0; }, 60);
    RunLoop::main().runUntilIdle();
    EXPECT_FALSE(completed);
    EXPECT_TRUE(cacheFiles().empty());
    // A cancel is not reported as a failure, unlike the 404 and the cut body, which raise an
    // alert.
    EXPECT_TRUE(alertTitles().empty());
}

TEST_F(SongRowDownloadTest, RowGoneMidDownloadCancelsIt) {
    auto t = track("/previews/slow.m4a");
    auto cell = row(t);
    cell->albumTapped();
    // The test keeps its own handle, since the row through which the download is reached is about
    // to go away.
    auto download = cell->downloader();
    ASSERT_TRUE(download);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return download->receivedDataLength() > 0; }, 60));
    // Drops the test's only reference to the row. Nothing else is called to stop the download, so
    // its end must follow from the row's destruction.
    cell.reset();
    // A cancelled download must also report itself finished, otherwise this wait runs out.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return download->isFinished(); }, 60));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(cacheFiles().empty());
    EXPECT_TRUE(alertTitles().empty());
    EXPECT_FALSE(t->fileURL());
}

TEST_F(SongRowDownloadTest, ReusedRowIgnoresTheFormerSongsDownload) {
    auto first = track("/previews/drip.m4a");
    auto second = track("/previews/song.m4a");
    auto cell = row(first);
    cell->albumTapped();  // a preview download of the first song
    auto download = cell->downloader();
    ASSERT_TRUE(download);
    cell->configureWithIndexPathMusic(IndexPath{0, 3}, second);  // reused: the download is cancelled
    EXPECT_FALSE(cell->downloader());
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return download->isFinished(); }, 60));
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(cacheFiles().empty()) << "the former song's download leaves nothing behind";
    EXPECT_FALSE(cell->songUrl()) << "the first song's file is not the second's";
    EXPECT_NE(cell->status(), RHMusicCell::Playing);
    // The player was given neither song: the first one's download was cancelled and the second was
    // never tapped.
    EXPECT_FALSE(player_->songURL());
    EXPECT_FALSE(second->fileURL());
}

// Two songs whose preview files share a name: whatever the former song left under that name (a
// row's download that ran on, another downloader's file), the second song's pick fetches its own
// audio, and its cache file holds it.
TEST_F(SongRowDownloadTest, SongsSharingAPreviewFileNameEachGetTheirOwnAudio) {
    // Both URLs end in preview.m4a but serve different bodies, so a mix-up shows in the file's
    // contents.
    server_.routeBlob("/a/preview.m4a", 300000, true);
    server_.route("GET", "/b/preview.m4a", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(song_.begin(), song_.end()), "audio/mp4");
    });
    const std::vector<std::string> roads = {"reused row", "file of another download"};
    for (const auto& road : roads) {
        SCOPED_TRACE(road);
        // Each round starts with an empty cache. Otherwise song B's file from the first round
        // would answer the second round's pick with no request. The directory is created again
        // because the direct download below writes into it.
        fs::remove_all(AppFileManager::cachePath());
        fs::create_directories(AppFileManager::cachePath());
        auto songA = track("/a/preview.m4a");
        auto songB = track("/b/preview.m4a");
        auto cell = row(songA);
        if (road == "reused row") {
            cell->albumTapped();
            auto download = cell->downloader();
            ASSERT_TRUE(download);
            cell->configureWithIndexPathMusic(IndexPath{0, 1}, songB);
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return download->isFinished(); }, 60));
            RunLoop::main().runUntilIdle();
        } else {
            bool done = false;
            // Goes straight to the manager, bypassing the row, so the file lands under the URL's
            // own last component instead of a name from songCacheFileName().
            QFBlobDownloadManager::sharedInstance().startDownloadWithURL(
                server_.url("/a/preview.m4a"), AppFileManager::cachePath(), nullptr, nullptr, nullptr,
                [&](bool, const std::optional<std::string>&) { done = true; });
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 60));
            ASSERT_TRUE(FileManager::fileExists(AppFileManager::cachePath() + "/preview.m4a"));
            cell->configureWithIndexPathMusic(IndexPath{0, 1}, songB);
        }
        // Drops song A's request from the record, so the count below covers the pick alone.
        server_.clearRequests();
        std::shared_ptr<Track> picked;
        cell->clicked([&](std::shared_ptr<Track> p) { picked = std::move(p); });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return picked != nullptr; }, 60));
        EXPECT_EQ(picked, songB);
        // An assertion rather than an expectation, because the next line indexes the first
        // request.
        ASSERT_EQ(server_.requestCount(), 1u);
        EXPECT_EQ(server_.requests()[0].path, "/b/preview.m4a");
        ASSERT_TRUE(songB->fileURLFullPath());
        EXPECT_EQ(*FileManager::readFile(*songB->fileURLFullPath()), song_) << "song B's file holds song B";
        EXPECT_FALSE(cell->fetchingVC());
    }
}

}  // namespace
}  // namespace rh
