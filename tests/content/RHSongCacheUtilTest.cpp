// The song cache by source: shipped songs from the bundle, extraction from a klippet video (through
// a stand-in extractor that keeps the media engine's rules), catalogue downloads from a loopback
// server, and the mends that make every refresh call back once.
#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>

#include "ContentTestSupport.h"
#include "common/AppFileManager.h"
#include "common/CommonSeams.h"
#include "common/RHAudioExtraction.h"
#include "common/RHFileManager.h"
#include "content/RHShippedSongs.h"
#include "content/RHSongCacheUtil.h"
#include "platform/base/Digest.h"
#include "platform/dispatch/Queues.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

// A file that cannot be opened reads as an empty string, so a missing file shows as a failed
// comparison with the expected bytes, not as an exception.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Keeps the media engine's rules: with a video, replaces the target with the "audio" (a copy of
// the video here) on a thread of its own and calls back there; without one, alerts and never calls
// back (unless `lateCallback`, to show that the song cache drops it).
class StandInExtractor final : public RHAudioExtraction {
public:
    // The late flag is copied at construction, so a test has to set it before the refresh that
    // builds the extractor.
    explicit StandInExtractor(SerialQueue& queue, std::atomic<int>& calls, bool lateCallback)
        : queue_(queue), calls_(calls), late_(lateCallback) {}
    void processExtractionFromVideoPath(const std::string& video, const std::string& target,
                                        std::function<void()> completion) override {
        // Counted ahead of the file check, so a request for a missing video counts too; an
        // unchanged count means the extractor was never asked.
        ++calls_;
        if (!FileManager::fileExists(video)) {
            CommonSeams::showAlert("Please Wait...",
                                   "You can start your action once this klippet is fully downloaded. Please wait a "
                                   "sec and try again.",
                                   {"OK"});
            if (late_) queue_.post([completion] { completion(); });
            return;
        }
        // The paths and the completion are copied into the block because the references may be
        // gone when the queue gets to it.
        queue_.post([video, target, completion] {
            (void)FileManager::removeItem(target);
            // copy_file reports an error if the target exists, so the removal must come first; one
            // test puts a stale file there to check this replacement.
            std::filesystem::copy_file(video, target);
            completion();
        });
    }

private:
    SerialQueue& queue_;
    std::atomic<int>& calls_;
    bool late_;
};

// Keeps show and hide in the order they arrive and drops progress. The list has no lock: the calls
// are expected on the main thread, and offMain records one that is not.
class RecordingHud final : public ProgressHud {
public:
    void show(bool) override { note("show"); }
    void hide(bool) override { note("hide"); }
    void setProgress(float) override {}
    bool isShown() const override { return !events.empty() && events.back() == "show"; }
    void note(std::string e) {
        if (!isMainThread()) offMain = true;
        events.push_back(std::move(e));
    }
    std::vector<std::string> events;
    bool offMain = false;
};

// Keeps just the titles, under a lock since an alert may be raised from another thread than the
// one that reads them.
class RecordingAlerts final : public AlertSink {
public:
    void showAlert(const std::string& title, const std::string&, const std::vector<std::string>&) override {
        std::lock_guard lock(mu);
        titles.push_back(title);
    }
    std::vector<std::string> all() {
        std::lock_guard lock(mu);
        return titles;
    }
    std::mutex mu;
    std::vector<std::string> titles;
};

class RHSongCacheUtilTest : public TestHomeTest {
protected:
    void SetUp() override {
        RHCoreDataManager::resetForTesting();
        QFBlobDownloadManager::resetForTesting();
        CommonSeams::resetForTesting();
        CommonSeams::setAlertSink(alerts_);
        // Reads lateCallback_ when an extractor is made, so a test can switch the rule between two
        // refreshes. The closure holds `this`, so TearDown must reset the maker before the fixture
        // goes.
        RHAudioExtraction::setMaker([this] {
            return std::make_shared<StandInExtractor>(extractorQueue_, extractions_, lateCallback_);
        });
    }
    void TearDown() override {
        QFBlobDownloadManager::resetForTesting();
        RHAudioExtraction::resetForTesting();
        CommonSeams::resetForTesting();
        RHCoreDataManager::resetForTesting();
    }

    std::shared_ptr<Track> track(const std::string& trackID, const std::string& source,
                                 std::optional<std::string> preview = std::nullopt,
                                 std::optional<std::string> title = std::nullopt) {
        auto t = Track::insertInManagedObjectContext(*AppContext::localContext());
        EXPECT_TRUE(t.ok());
        (*t)->setTrackID(trackID);
        (*t)->setTrackSource(source);
        (*t)->setPreviewURL(std::move(preview));
        (*t)->setTitle(std::move(title));
        return *t;
    }
    std::string klippetVideo(const std::string& bytes = "klippet video with sound") {
        std::string path = home_.file("klippet.mp4");
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // when the path is returned.
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    std::string cache(const std::string& name) { return AppFileManager::cachePath() + "/" + name; }

    // Runs a refresh and waits for its block; answers how often the block ran (after a pause in
    // which a second call would show).
    int refresh(const std::shared_ptr<Track>& t, const std::optional<std::string>& video,
                const std::shared_ptr<RecordingHud>& hud) {
        // Shared, so that a block arriving after the wait has given up does not write to a dead
        // local.
        auto calls = std::make_shared<int>(0);
        auto offMain = std::make_shared<bool>(false);
        RHSongCacheUtil::refreshSongCache(t, video, hud, [calls, offMain] {
            ++*calls;
            if (!isMainThread()) *offMain = true;
        });
        RunLoop::main().runUntil([calls] { return *calls > 0; }, 20);
        RunLoop::main().runUntil([] { return false; }, 0.1);
        EXPECT_FALSE(*offMain);
        return *calls;
    }

    SerialQueue extractorQueue_{"stand-in extractor"};
    std::atomic<int> extractions_{0};
    bool lateCallback_ = false;
    std::shared_ptr<RecordingAlerts> alerts_ = std::make_shared<RecordingAlerts>();
    LoopbackServer server_;
};

TEST_F(RHSongCacheUtilTest, TheBundleShipsThirteenDistinctSongs) {
    std::set<std::string> digests;
    for (const auto& song : RHShippedSongs::all()) {
        SCOPED_TRACE(song.fileName);
        auto path = Bundle::main().pathForResource(song.fileName, "");
        ASSERT_TRUE(path);
        EXPECT_TRUE(RHFileManager::checkMusicFile(*path)) << "over 5,120 bytes";
        digests.insert(sha1Hex(readFile(*path)));
    }
    // Digests are taken over the bytes, so two names for the same recording would give 12. The
    // numbers 11 to 23 are 23 - 11 + 1 = 13 songs.
    EXPECT_EQ(digests.size(), 13u);
    EXPECT_EQ(RHShippedSongs::all().front().number, 11);
    EXPECT_EQ(RHShippedSongs::all().back().number, 23);
}

TEST_F(RHSongCacheUtilTest, SyncEmbedSongFillsTheTrackAndCopiesTheBundleFile) {
    struct Case {
        std::string trackID;
        bool filePresent;  // a file already at the cache name
        std::optional<std::string> title;
        std::optional<std::string> fileURL;
    };
    // Three IDs name no shipped song: 24 lies past the last number 23, one has no number after the
    // prefix, one is shorter than the prefix. They end up without title, artist and file name, yet
    // still become "em".
    const std::vector<Case> cases = {
        {"RHPredefined_16", false, "I own town", "m15_iowntown.m4a"},
        {"RHPredefined_16", true, "I own town", "m15_iowntown.m4a"},
        {"RHPredefined_23", false, "you are beautiful", "m15_you_are beautiful.m4a"},
        {"RHPredefined_24", false, std::nullopt, std::nullopt},
        {"RHPredefined_", false, std::nullopt, std::nullopt},
        {"RHPre", false, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.trackID + (c.filePresent ? " (file present)" : ""));
        // Some cases share a file name, and the last three expect an empty folder, so no case may
        // inherit files.
        AppFileManager::cleanCache();
        // "kept" differs from the bundle's bytes, so finding it afterwards shows that a file
        // already there is not overwritten.
        if (c.filePresent) std::ofstream(cache(*c.fileURL)) << "kept";
        auto t = track(c.trackID, "mu");
        // An old name that has to be replaced, or cleared when the ID names no shipped song.
        t->setFileURL("old.m4a");
        RHSongCacheUtil::syncEmbedSong(t);
        EXPECT_EQ(t->title(), c.title);
        EXPECT_EQ(t->artist(), c.title ? std::optional<std::string>("default music") : std::nullopt);
        EXPECT_EQ(t->trackSource(), std::optional<std::string>("em"));
        EXPECT_EQ(t->fileURL(), c.fileURL);
        EXPECT_FALSE(t->hasChanges()) << "saved";
        if (c.fileURL) {
            if (c.filePresent) { EXPECT_EQ(readFile(cache(*c.fileURL)), "kept"); }
            else EXPECT_EQ(readFile(cache(*c.fileURL)), readFile(*Bundle::main().pathForResource(*c.fileURL, "")));
        } else {
            EXPECT_EQ(folderEntries(AppFileManager::cachePath()), std::vector<std::string>{});
        }
    }
}

TEST_F(RHSongCacheUtilTest, ProduceDefaultMusicTwiceAnswersOneRowAndCanCutSong) {
    auto first = RHSongCacheUtil::produceDefaultMusicWith(12);
    auto second = RHSongCacheUtil::produceDefaultMusicWith(12);
    ASSERT_TRUE(first);
    // The same stored row, not two rows with like values; the count below also catches a duplicate
    // that neither call returned.
    EXPECT_EQ(first->objectID(), second->objectID());
    auto count = AppContext::localContext()->countForFetchRequest(
        FetchRequest(Track::kEntityName, Predicate::equal("trackID", "RHPredefined_12")));
    EXPECT_EQ(count.value(), 1u);
    EXPECT_EQ(first->title(), std::optional<std::string>("inspirational"));
    EXPECT_TRUE(RHSongCacheUtil::canCutSong(first));
    EXPECT_FALSE(RHSongCacheUtil::canCutSong(nullptr));
    // Deletes the file but leaves the row and its fileURL, so the false answer below must come
    // from looking at the disk.
    std::filesystem::remove(*first->fileURLFullPath());
    EXPECT_FALSE(RHSongCacheUtil::canCutSong(first));

    // A shipped song whose file went is made again by the next refresh.
    auto hud = std::make_shared<RecordingHud>();
    EXPECT_EQ(refresh(first, std::nullopt, hud), 1);
    EXPECT_TRUE(RHSongCacheUtil::canCutSong(first));
    // A hide with no show before it: restoring the song from the bundle does not raise the
    // overlay.
    EXPECT_EQ(hud->events, std::vector<std::string>{"hide"});
}

TEST_F(RHSongCacheUtilTest, ACachedFileCompletesAtOnceWithoutTheOverlay) {
    auto t = track("RHPredefined_16", "em");
    // The ID names a shipped song, but the file already present wins: fileURL stays "mine.m4a" and
    // does not become "m15_iowntown.m4a".
    t->setFileURL("mine.m4a");
    std::ofstream(cache("mine.m4a")) << "song";
    auto hud = std::make_shared<RecordingHud>();
    // A plain local captured by reference is enough here because the block has to run before
    // refreshSongCache returns.
    bool called = false;
    RHSongCacheUtil::refreshSongCache(t, std::nullopt, hud, [&] { called = true; });
    EXPECT_TRUE(called) << "synchronously";
    EXPECT_EQ(hud->events, std::vector<std::string>{"hide"});
    EXPECT_EQ(t->fileURL(), std::optional<std::string>("mine.m4a"));
}

TEST_F(RHSongCacheUtilTest, OwnSoundAndDeviceSongsAreExtractedUnderTheMd5Name) {
    const std::string video = klippetVideo();
    // The same ID from two sources, on separate rows. The ID has slashes and cannot serve as a
    // file name, so its digest does.
    auto a = track("ipod-library://item/42", "lc");
    auto b = track("ipod-library://item/42", "os");
    auto hud = std::make_shared<RecordingHud>();
    EXPECT_EQ(refresh(a, video, hud), 1);
    const std::string name = md5Hex(std::string("ipod-library://item/42")) + ".m4a";
    // 32 hex digits of MD5 plus the 4 characters of ".m4a".
    EXPECT_EQ(name.size(), 36u);
    EXPECT_EQ(a->fileURL(), std::optional<std::string>(name));
    EXPECT_EQ(readFile(cache(name)), readFile(video));
    EXPECT_EQ(hud->events, (std::vector<std::string>{"show", "hide"}));
    EXPECT_FALSE(hud->offMain);

    EXPECT_EQ(refresh(b, video, nullptr), 1);
    EXPECT_EQ(b->fileURL(), std::optional<std::string>(name));
    // Both rows point at one file, so the folder holds a single entry.
    EXPECT_EQ(folderEntries(AppFileManager::cachePath()), std::vector<std::string>{name});
}

TEST_F(RHSongCacheUtilTest, AMissingKlippetVideoAlertsAndCompletesOnce) {
    for (bool late : {false, true}) {
        SCOPED_TRACE(late ? "the extractor calls back late" : "the extractor never calls back");
        lateCallback_ = late;
        // Alerts gather over the whole test; without this the second round would list two titles.
        alerts_->titles.clear();
        // The bool turns into 0 or 1 here, so the rounds use "os-0" and "os-1" and do not share a
        // cached file.
        auto t = track("os-" + std::to_string(late), "os");
        auto hud = std::make_shared<RecordingHud>();
        EXPECT_EQ(refresh(t, home_.file("not-downloaded.mp4"), hud), 1);
        // A late callback is posted to this queue. Draining it and then turning the main loop
        // gives that callback time to act, and a second "hide" in the events below would betray
        // it.
        extractorQueue_.sync([] {});
        RunLoop::main().runUntil([] { return false; }, 0.1);
        EXPECT_EQ(alerts_->all(), std::vector<std::string>{"Please Wait..."});
        EXPECT_EQ(hud->events, (std::vector<std::string>{"show", "hide"}));
        EXPECT_FALSE(RHSongCacheUtil::canCutSong(t));
    }
}

TEST_F(RHSongCacheUtilTest, CatalogueSongsDownloadUnderTheManagersName) {
    server_.routeBlob("/p/song-one.m4a", 6000, true);
    auto t = track("mu-1", "mu", server_.url("/p/song-one.m4a?sig=abc"), "Song One");
    auto hud = std::make_shared<RecordingHud>();
    EXPECT_EQ(refresh(t, std::nullopt, hud), 1);
    EXPECT_EQ(t->fileURL(), std::optional<std::string>("song-one.m4a")) << "without the query";
    EXPECT_FALSE(t->hasChanges()) << "saved";
    EXPECT_TRUE(RHSongCacheUtil::canCutSong(t));
    // EXPECT_TRUE on the comparison keeps a failure from printing 6,000 raw bytes.
    EXPECT_TRUE(readFile(cache("song-one.m4a")) == LoopbackServer::blobBytes(0, 6000));
    EXPECT_EQ(hud->events, std::vector<std::string>{"hide"});
}

TEST_F(RHSongCacheUtilTest, AFailedDownloadFallsBackToTheVideoOrStillCompletes) {
    server_.routeText("GET", "/p/gone.m4a", 404, "no");
    // Without a video: the block still runs once and the overlay is hidden.
    auto bare = track("mu-2", "mu", server_.url("/p/gone.m4a"), "Gone");
    auto hud = std::make_shared<RecordingHud>();
    EXPECT_EQ(refresh(bare, std::nullopt, hud), 1);
    EXPECT_EQ(hud->events, std::vector<std::string>{"hide"});
    EXPECT_FALSE(RHSongCacheUtil::canCutSong(bare));
    EXPECT_TRUE(alerts_->all().empty()) << "the refresh gave a fail block";

    // With a video: its audio under the title's name.
    const std::string video = klippetVideo();
    auto withVideo = track("mu-3", "mu", server_.url("/p/gone.m4a"), "Gone Song");
    // A stale file under the target name: the track has no fileURL yet, so the file must not count
    // as cached and has to be replaced by the video's sound.
    std::ofstream(cache("Gone Song.m4a")) << "stale";
    EXPECT_EQ(refresh(withVideo, video, hud), 1);
    EXPECT_EQ(withVideo->fileURL(), std::optional<std::string>("Gone Song.m4a"));
    EXPECT_EQ(readFile(cache("Gone Song.m4a")), readFile(video));

    // A title that names no file: nothing is extracted, the block still runs.
    auto slashed = track("mu-4", "mu", server_.url("/p/gone.m4a"), "../up");
    // "../up" would put the file next to the cache folder, outside it, so the refresh must not
    // even ask the extractor; the unchanged count shows that.
    int before = extractions_.load();
    EXPECT_EQ(refresh(slashed, video, nullptr), 1);
    EXPECT_EQ(extractions_.load(), before);
    EXPECT_FALSE(std::filesystem::exists(AppFileManager::cachePath() + "/../up.m4a"));
}

TEST_F(RHSongCacheUtilTest, ARefreshOfAPreviewAlreadyDownloadingJoinsIt) {
    // Served slowly, so the download is still under way when the second refresh and the picker's
    // call arrive.
    server_.routeDrip("/p/shared.m4a", 60000, 6000, 0.01);
    auto a = track("mu-5", "mu", server_.url("/p/shared.m4a"), "Shared");
    auto b = track("mu-6", "mu", server_.url("/p/shared.m4a"), "Shared");
    int calls = 0;
    RHSongCacheUtil::refreshSongCache(a, std::nullopt, nullptr, [&] { ++calls; });
    RHSongCacheUtil::refreshSongCache(b, std::nullopt, nullptr, [&] { ++calls; });
    // The song picker's form refuses the queued URL and calls nothing.
    bool pickerCalled = false;
    RHSongCacheUtil::downloadOnlineSong(a, nullptr, [&] { pickerCalled = true; }, [&] { pickerCalled = true; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls == 2; }, 20));
    RunLoop::main().runUntil([] { return false; }, 0.1);
    EXPECT_EQ(calls, 2);
    EXPECT_FALSE(pickerCalled);
    // Two tracks, one address, one request: both blocks run and both rows get the name.
    EXPECT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(a->fileURL(), std::optional<std::string>("shared.m4a"));
    EXPECT_EQ(b->fileURL(), std::optional<std::string>("shared.m4a"));
}

TEST_F(RHSongCacheUtilTest, DownloadOnlineSongBlocksAndAlert) {
    // No preview URL: the fail block at once.
    auto none = track("mu-7", "mu");
    int fails = 0;
    RHSongCacheUtil::downloadOnlineSong(none, nullptr, nullptr, [&] { ++fails; });
    EXPECT_EQ(fails, 1);

    // A failure without a fail block shows the alert; with one, only the block runs.
    server_.routeText("GET", "/p/missing.m4a", 404, "no");
    auto missing = track("mu-8", "mu", server_.url("/p/missing.m4a"));
    RHSongCacheUtil::downloadOnlineSong(missing, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return !alerts_->all().empty(); }, 20));
    EXPECT_EQ(alerts_->all(), std::vector<std::string>{"Download failed"});
    // The alert may come before the manager lets go of the address. A call for an address still in
    // the queue is refused and runs no block, so without this wait `fails` might never reach 2.
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] { return !QFBlobDownloadManager::sharedInstance().isDownloading(*missing->previewURL()); }, 20));
    RHSongCacheUtil::downloadOnlineSong(missing, nullptr, nullptr, [&] { ++fails; });
    // One from the track without an address above, plus this failure.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return fails == 2; }, 20));
    EXPECT_EQ(alerts_->all().size(), 1u);
    // The body "no" of the 404 must not be left in the cache as a song.
    EXPECT_EQ(folderEntries(AppFileManager::cachePath()), std::vector<std::string>{});

    // Success with progress.
    server_.routeBlob("/p/ok.m4a", 8000, true);
    auto ok = track("mu-9", "mu", server_.url("/p/ok.m4a"));
    int progress = 0;
    bool succeeded = false;
    RHSongCacheUtil::downloadOnlineSong(ok, [&](float received, float expected, int32_t) {
        ++progress;
        // A float holds whole numbers up to 16,777,216 exactly, so the total can be compared with
        // 8000 for equality.
        EXPECT_EQ(expected, 8000.0f);
        EXPECT_LE(received, expected);
    }, [&] { succeeded = true; }, nullptr);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return succeeded; }, 20));
    EXPECT_GT(progress, 0);
    EXPECT_EQ(ok->fileURL(), std::optional<std::string>("ok.m4a"));
}

}  // namespace
}  // namespace rh::test
