// The disk policy (free-space override, cache sizes) and the video-cache trim, the draft-count
// report and the background clean-up, over real stores and sparse files.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <filesystem>
#include <thread>

#include "../api/ApiTestSupport.h"
#include "ContentTestSupport.h"
#include "common/AppFileManager.h"
#include "content/RHDiskCleaner.h"
#include "content/RHVideoCacheUtil.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Bundle.h"
#include "platform/kits/CrashReporter.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHContext.h"
#include "services/RHServiceSeams.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "store/User.h"

namespace rh::test {
namespace {

// Checks when the disk cleaner and the video-cache trim act, what they delete and what they must
// spare. The tests replace the outside world through seams: free space, image cache size,
// signed-in user and bundle identifier are set first, then the real code runs against files and
// store rows. The trim tests share a fixture whose helper writes a klippet row and its cached
// files together, so one call gives the trim both sides it works on. Those seams and singletons
// are process-wide, which is why tests reset them before and after use.
constexpr uint64_t kMiB = 1048576;

// A file of `size` bytes that takes no disk space.
void makeSparseFile(const std::string& path, uint64_t size) {
    // O_TRUNC drops old content, then ftruncate extends the empty file to the full length without
    // writing data. That lets a test build hundreds of MiB of apparent cache quickly.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, off_t(size)), 0);
    ::close(fd);
}

// Stands in for the login state. The id is text, as the session source supplies it, while user
// rows hold integers, so "42" here matches the rows with userID 42. An empty optional means signed
// out.
class SignedInAs final : public StoreSessionSource {
public:
    explicit SignedInAs(std::optional<std::string> id) : id_(std::move(id)) {}
    std::optional<std::string> currentUserId() const override { return id_; }

private:
    std::optional<std::string> id_;
};

// Names in the order they were reported, so a comparison with a list checks order and count as
// well as presence.
std::vector<std::string> customEventNames() {
    std::vector<std::string> names;
    for (const auto& e : CrashReporter::shared().usageEvents()) names.push_back(e.name);
    return names;
}

TEST(RHDiskCleanerTest, LaunchTestsByFreeSpaceAndCacheSize) {
    TestHome home;
    CommonSeams::resetForTesting();
    CrashReporter::resetForTesting();
    int measured = 0;
    uint64_t imageCache = 0;
    // Counts its calls, so a case can tell whether the decision needed the image cache size at
    // all.
    CommonSeams::setImageCacheDiskSizeProvider([&] {
        ++measured;
        return imageCache;
    });
    struct Case {
        std::string name;
        std::optional<uint64_t> freeBytes;  // nullopt: the query fails
        // Image cache and cache folder together, not the image cache alone.
        uint64_t cacheBytes;
        bool startUpClean;
        bool closeApp;
        // Whether needStartUpClean has to ask for the image cache size; with very little free
        // space the answer is already yes without it.
        bool cacheMeasured;
    };
    // The rows bracket the limits. At 500 MiB free the cache size decides: 1600 MiB asks for a
    // clean, 1400 MiB does not. At 440 MiB free space alone is enough, and at 390 MiB the app must
    // also close.
    const std::vector<Case> cases = {
        {"440 MiB free cleans without measuring", 440 * kMiB, 1600 * kMiB, true, false, false},
        {"500 MiB free and 1600 MiB of cache", 500 * kMiB, 1600 * kMiB, true, false, true},
        {"500 MiB free and 1400 MiB of cache", 500 * kMiB, 1400 * kMiB, false, false, true},
        {"390 MiB free cannot run", 390 * kMiB, 0, true, true, false},
        {"failed query reads as 0 free", std::nullopt, 0, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AppFolders::setSpaceOverrideForTesting(
            c.freeBytes ? Result<uint64_t>(*c.freeBytes)
                        : Result<uint64_t>(Error(std::string("reelhop.foundation"), int64_t(3), std::string_view("statvfs failed"))),
            Result<uint64_t>(64000 * kMiB));
        // Events and the call count would otherwise carry over from the case before and spoil the
        // exact comparisons below.
        CrashReporter::resetForTesting();
        measured = 0;
        // 1600 MiB is thus reached as 1600 MiB less one byte from the provider plus one byte on
        // disk, which needs both parts to be summed. For a cacheBytes of 0 the unsigned
        // subtraction wraps, but those cases expect no measurement.
        imageCache = c.cacheBytes - 1;  // plus one file of one byte in the cache folder
        std::filesystem::remove_all(AppFolders::cachePath());
        std::ofstream(AppFolders::cachePath() + "/one") << "x";
        auto& cleaner = RHDiskCleaner::sharedInstance();
        EXPECT_EQ(cleaner.freeDiskspace(), c.freeBytes.value_or(0));
        EXPECT_EQ(cleaner.needStartUpClean(), c.startUpClean);
        // Checked before needCloseAppClean runs, so the count belongs to needStartUpClean and the
        // free-space query.
        EXPECT_EQ(measured > 0, c.cacheMeasured);
        EXPECT_EQ(cleaner.needCloseAppClean(), c.closeApp);
        // A yes answer reports an event under its own name and a no answer reports nothing, in the
        // order the two questions were asked above.
        std::vector<std::string> events;
        if (c.startUpClean) events.push_back("needStartUpClean");
        if (c.closeApp) events.push_back("needCloseAppClean");
        EXPECT_EQ(customEventNames(), events);
    }
    CommonSeams::resetForTesting();
}

TEST(RHDiskCleanerTest, CleanEmptiesTheImageCachesThenTheCacheFolder) {
    TestHome home;
    CommonSeams::resetForTesting();
    std::vector<std::string> steps;
    // The callback records whether the cached file still exists at the moment it is called. That
    // is how the test sees the order: the images go first, while the folder is still full.
    CommonSeams::setImageCacheCleaner([&] {
        steps.push_back(std::filesystem::exists(AppFolders::cachePath() + "/v.mp4") ? "images, file there"
                                                                                    : "images, file gone");
    });
    std::ofstream(AppFolders::cachePath() + "/v.mp4") << "video";
    // A file outside the cache folder, to show that the clean does not reach the user's data.
    std::ofstream(AppFolders::privateDataPath() + "/kept") << "data";
    RHDiskCleaner::sharedInstance().clean();
    EXPECT_EQ(steps, std::vector<std::string>{"images, file there"});
    EXPECT_EQ(folderEntries(AppFolders::cachePath()), std::vector<std::string>{});
    EXPECT_TRUE(std::filesystem::exists(AppFolders::privateDataPath() + "/kept"));
    CommonSeams::resetForTesting();
}

// Signs in user 42 and opens the stores before a test body runs. Tests then build rows with
// klippet(), save them, call the trim and look at which files remain. Klippets by author 42 count
// as the user's own; the default author 7 is somebody else.
class RHVideoCacheUtilTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        RHVideoCacheUtil::resetForTesting();
        RHServiceSeams::resetForTesting();
        StoreSeams::setSessionSource(std::make_shared<SignedInAs>("42"));
        double_->serveUserStat();
        // The app opens the stores at launch on the main thread, before any clean-up runs.
        AppContext::remoteContext();
    }
    void TearDown() override {
        RHVideoCacheUtil::resetForTesting();
        RHServiceSeams::resetForTesting();
        RHContext::resetForTesting();
        ApiServerTest::TearDown();
    }

    // Inserts a new row on each call and does not look for an existing one, so several rows may
    // carry the same userID. The checks are EXPECT because ASSERT cannot be used in a function
    // that returns a value.
    std::shared_ptr<User> userRow(ManagedObjectContext& context, int64_t id) {
        auto user = User::insertInManagedObjectContext(context);
        EXPECT_TRUE(user.ok());
        (*user)->setUserID(id);
        return *user;
    }

    // A server-data klippet whose cached video (and first frame) are sparse files of these sizes.
    std::shared_ptr<Klippet> klippet(int index, double indexTime, uint64_t videoBytes, uint64_t frameBytes = 0,
                                     int64_t author = 7, bool inFeed = false) {
        auto context = AppContext::remoteContext();
        auto k = Klippet::insertInManagedObjectContext(*context);
        EXPECT_TRUE(k.ok());
        (*k)->setKlippetID(index);
        (*k)->setKlippetSource(std::string(kKlippetSourceServer));
        (*k)->setIndexTime(Date::fromSeconds(indexTime));
        (*k)->setMovieURL("http://cdn.reelhop.test/v/k" + std::to_string(index) + ".mp4");
        (*k)->setFirstFrameURL("http://cdn.reelhop.test/f/k" + std::to_string(index) + ".jpg");
        (*k)->setAuthor(userRow(*context, author));
        // The feed row is what protects a klippet from the trim and from cleanKlippet.
        if (inFeed) {
            auto feed = Feeds::insertInManagedObjectContext(*context);
            EXPECT_TRUE(feed.ok());
            (*feed)->setKlippetID(index);
            (*feed)->setKlippet(*k);
        }
        // The cache paths are taken from the row, so the URLs must be set before this point. With
        // frameBytes at 0 no first-frame file is made.
        makeSparseFile(*(*k)->movieURLCachePath(), videoBytes);
        if (frameBytes) makeSparseFile(*(*k)->firstFrameURLCachePath(), frameBytes);
        return *k;
    }
    void save() { ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok()); }
    // Looks at the disk and not at the row, since the trim removes files and leaves rows in place.
    static bool videoLeft(const std::shared_ptr<Klippet>& k) {
        return std::filesystem::exists(*k->movieURLCachePath());
    }
    static int videosLeft(const std::vector<std::shared_ptr<Klippet>>& ks) {
        int n = 0;
        for (const auto& k : ks) n += videoLeft(k);
        return n;
    }
};

TEST_F(RHVideoCacheUtilTest, TrimThresholdsOfBothBuilds) {
    struct Case {
        std::string name;
        bool testBuild;
        int videos;        // of 1 MiB each (the test build) or 10 MiB each
        uint64_t extra;    // another file in the cache folder
        int videosLeft;
    };
    // A trim starts at the limit L itself, 200 or 50 MiB: 19 x 10 + 9 = 199 stays whole. It must
    // free more than 0.6 L, so 12 videos (exactly 120 MiB) are not enough and the 13th goes too,
    // leaving 20 - 13 = 7. In the test build 31 of 50 go, leaving 19.
    const std::vector<Case> cases = {
        {"199 MiB is not trimmed", false, 19, 9 * kMiB, 19},
        {"200 MiB is trimmed past 120 MiB freed", false, 20, 0, 7},
        {"49 MiB in the test build is not trimmed", true, 49, 0, 49},
        {"50 MiB in the test build is trimmed past 30 MiB freed", true, 50, 0, 19},
    };
    int caseIndex = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int base = 1000 * ++caseIndex;  // ids and index times of their own per case
        // Files from the previous case would add to the measured size and push a case over its
        // limit.
        AppFileManager::cleanCache();
        // The bundle identifier alone selects the limit, so it has to be set before cacheLimit and
        // cleanFiles are called.
        Bundle::main().setInfoValue("bundleIdentifier",
                                    c.testBuild ? RHVideoCacheUtil::kTestBundleIdentifier : "com.corvexapp.reelhop");
        EXPECT_EQ(RHVideoCacheUtil::cacheLimit(), c.testBuild ? 50 * kMiB : 200 * kMiB);
        std::vector<std::shared_ptr<Klippet>> ks;
        for (int i = 0; i < c.videos; ++i) ks.push_back(klippet(base + i, base + i, c.testBuild ? kMiB : 10 * kMiB));
        if (c.extra) makeSparseFile(AppFolders::cachePath() + "/other.bin", c.extra);
        save();
        RHVideoCacheUtil::cleanFiles();
        EXPECT_EQ(videosLeft(ks), c.videosLeft);
        // Oldest first: what is left is the newest.
        for (int i = 0; i < c.videos; ++i) EXPECT_EQ(videoLeft(ks[i]), i >= c.videos - c.videosLeft) << i;
        if (c.extra) {
            EXPECT_TRUE(std::filesystem::exists(AppFolders::cachePath() + "/other.bin"));
        }
    }
}

TEST_F(RHVideoCacheUtilTest, TrimSparesOwnAndFeedKlippetsAndCountsFirstFrames) {
    // 30 videos of 10 MiB in shuffled index order, the oldest two being the user's own and in a feed.
    auto own = klippet(1, 1, 10 * kMiB, 0, 42);
    auto inFeed = klippet(2, 2, 10 * kMiB, 0, 7, true);
    std::vector<std::shared_ptr<Klippet>> others;
    // 11 and 28 share no factor, so (i * 11) % 28 gives each value from 0 to 27 once. Index times
    // therefore run from 10 to 37 without duplicates but not in insertion order, which shows that
    // the trim sorts by index time.
    for (int i = 0; i < 28; ++i) others.push_back(klippet(10 + i, 10 + (i * 11) % 28, 10 * kMiB, kMiB / 2));
    save();
    RHVideoCacheUtil::cleanFiles();
    EXPECT_TRUE(videoLeft(own));
    EXPECT_TRUE(videoLeft(inFeed));
    // 10.5 MiB per klippet: more than 120 MiB after 12 of them.
    int deleted = 0;
    // 11 klippets free 115.5 MiB and 12 free 126 MiB, so the trim stops at 12. Of the 314 MiB in
    // total 188 are left, far above 0.4 L, so passing the freed target is enough by itself. The
    // deleted ones have index times 10 to 21, and each first frame shares the fate of its video.
    for (const auto& k : others) {
        bool gone = !videoLeft(k);
        deleted += gone;
        EXPECT_EQ(gone, !std::filesystem::exists(*k->firstFrameURLCachePath()));
        EXPECT_EQ(gone, k->indexTime()->secondsSince1970() < 10 + 12) << k->klippetIDValue();
    }
    EXPECT_EQ(deleted, 12);
    // The rows stay.
    auto count = AppContext::remoteContext()->countForFetchRequest(FetchRequest(Klippet::kEntityName));
    EXPECT_EQ(count.value(), 30u);
}

TEST_F(RHVideoCacheUtilTest, TrimStopsAtABigVideoAndAfterTheTwoHundredAndFirstVideo) {
    // One 140 MiB video meets both targets at once (freed > 0.6 L, left < 0.4 L).
    auto big = klippet(1, 1, 140 * kMiB);
    std::vector<std::shared_ptr<Klippet>> rest;
    // 140 + 70 = 210 MiB is over the limit. After the big video 70 MiB are left, under 80, so the
    // seven newer ones stay.
    for (int i = 0; i < 7; ++i) rest.push_back(klippet(2 + i, 2 + i, 10 * kMiB));
    save();
    RHVideoCacheUtil::cleanFiles();
    EXPECT_FALSE(videoLeft(big));
    EXPECT_EQ(videosLeft(rest), 7);

    // 210 one-byte videos beside 250 MiB of other files: neither byte target is ever met.
    AppFileManager::cleanCache();
    // Keeps the folder above the limit with bytes the trim cannot free, so the cap on the number
    // of videos is what ends the loop.
    makeSparseFile(AppFolders::cachePath() + "/other.bin", 250 * kMiB);
    std::vector<std::shared_ptr<Klippet>> tiny;
    for (int i = 0; i < 210; ++i) tiny.push_back(klippet(100 + i, 100 + i, 1));
    save();
    RHVideoCacheUtil::cleanFiles();
    // The eight rows from the first half are older, but their files are already cleaned away and
    // must not use up the count of 201.
    EXPECT_EQ(videosLeft(tiny), 210 - 201);
}

TEST_F(RHVideoCacheUtilTest, RowClearOutsKeepFeedOwnAndDraftKlippets) {
    // Server store: klippets without a feed row go (unsaved).
    auto inFeed = klippet(1, 1, 1, 0, 7, true);
    auto loose = klippet(2, 2, 1);
    save();
    RHVideoCacheUtil::cleanKlippet();
    EXPECT_TRUE(loose->isDeleted());
    EXPECT_FALSE(inFeed->isDeleted());
    // cleanKlippet only marks rows as deleted in the context; the rollback discards those marks so
    // they are not saved later.
    AppContext::remoteContext()->rollback();

    // Own-data store: copies of other users' server klippets go; the user's own and drafts stay.
    auto context = AppContext::localContext();
    auto make = [&](std::string source, int64_t author) {
        auto k = Klippet::insertInManagedObjectContext(*context);
        (*k)->setKlippetSource(source);
        (*k)->setAuthor(userRow(*context, author));
        return *k;
    };
    auto othersCopy = make(kKlippetSourceServer, 7);
    auto mine = make(kKlippetSourceServer, 42);
    auto draft = make(kKlippetSourceLocal, 42);
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    RHLocalKlippetsManager::ClearLocalKlippetsExceptCurrentUserAndDraft();
    auto left = context->fetch<Klippet>(FetchRequest(Klippet::kEntityName));
    ASSERT_TRUE(left.ok());
    std::set<ObjectID> ids;
    // Compared as a set of object ids because the fetch asks for no particular order.
    for (const auto& k : *left) ids.insert(k->objectID());
    EXPECT_EQ(ids, (std::set<ObjectID>{mine->objectID(), draft->objectID()}));
    // Unlike cleanKlippet, this clear-out saves its own deletions.
    EXPECT_FALSE(context->hasChanges()) << "saved";
}

TEST_F(RHVideoCacheUtilTest, DraftCountIsSentOnlyWhenChangedAndStoredOnlyOnSuccess) {
    auto context = AppContext::localContext();
    auto me = userRow(*context, 42);
    // Sets no klippet source, so the count has to follow from the movie URL and the id. A void
    // lambda, as ASSERT_TRUE requires.
    auto draft = [&](std::optional<std::string> movie, std::optional<int64_t> id) {
        auto k = Klippet::insertInManagedObjectContext(*context);
        ASSERT_TRUE(k.ok());
        (*k)->setMovieURL(movie);
        (*k)->setKlippetID(id);
        (*k)->setAuthor(me);
    };
    // Two of these five count as drafts: those with a real movie and an id that is missing or 0.
    draft("/a.mp4", std::nullopt);
    draft("/b.mp4", 0);
    draft("/c.mp4", 5);                        // sent already
    draft(RHVideoCacheUtil::kEmptyMovieMarker, std::nullopt);  // nothing rendered
    draft(std::nullopt, std::nullopt);
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    auto stats = [&] { return double_->service().requestsTo("rest/v2/users/stat"); };

    RHVideoCacheUtil::uploadUserDraftKlippetNum();
    // The upload finishes asynchronously, and the stored count is written last, on success, so
    // waiting for it covers the whole round trip.
    ASSERT_TRUE(waitFor([&] { return !RHConfigurationUtil::sharedInstance().userDraftKlippetNum().isNull(); }));
    ASSERT_EQ(stats().size(), 1u);
    EXPECT_EQ(stats()[0].method, "PUT");
    EXPECT_EQ(stats()[0].param("value"), "2");
    EXPECT_EQ(stats()[0].param("type"), "draft");
    EXPECT_EQ(RHConfigurationUtil::sharedInstance().userDraftKlippetNum(), Value(int64_t(2)));

    RHVideoCacheUtil::uploadUserDraftKlippetNum();  // unchanged: nothing sent
    // Gives an unwanted request time to arrive; without it the check below could pass too early.
    drain();
    EXPECT_EQ(stats().size(), 1u);

    draft("/d.mp4", std::nullopt);
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    double_->setUserStatFails(true);
    RHVideoCacheUtil::uploadUserDraftKlippetNum();
    ASSERT_TRUE(waitFor([&] { return stats().size() == 2u; }));
    // The request has been seen, but its failed reply may still be on the way. Draining first
    // makes the check of the stored count meaningful: it stays 2 although 3 was sent, so a later
    // call still sees a difference.
    drain();
    EXPECT_EQ(stats()[1].param("value"), "3");
    EXPECT_EQ(RHConfigurationUtil::sharedInstance().userDraftKlippetNum(), Value(int64_t(2)));

    StoreSeams::setSessionSource(std::make_shared<SignedInAs>(std::nullopt));
    RHVideoCacheUtil::uploadUserDraftKlippetNum();  // signed out: nothing
    drain();
    EXPECT_EQ(stats().size(), 2u);
}

TEST_F(RHVideoCacheUtilTest, CleanUpRunsInOrderOnItsQueueAlsoThroughTheContext) {
    std::atomic<int> messagesCleared{0};
    // No drafts and none reported: no request is left running when the test ends.
    RHConfigurationUtil::sharedInstance().setUserDraftKlippetNum(Value(int64_t(0)));
    RHVideoCacheUtil::setMessageCleaner([&] { ++messagesCleared; });
    std::ofstream(AppFolders::tempPath() + "/partial") << "x";
    std::mutex mu;
    std::vector<int> order;
    std::atomic<bool> onMain{false};
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 3; ++i) {
        // The running counter exceeds 1 if two completions are ever active together, and the yield
        // makes such an overlap more likely to show. The order list is locked because the test
        // thread reads it while waiting.
        RHVideoCacheUtil::cleanUpWithComplete([&, i] {
            if (++running > 1) overlapped = true;
            if (isMainThread()) onMain = true;
            std::this_thread::yield();
            {
                std::lock_guard lock(mu);
                order.push_back(i);
            }
            --running;
        });
    }
    ASSERT_TRUE(waitFor([&] {
        std::lock_guard lock(mu);
        return order.size() == 3;
    }));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_FALSE(onMain);
    EXPECT_FALSE(overlapped);
    // One clearing per clean-up, already done by the time its completion is called.
    EXPECT_EQ(messagesCleared.load(), 3);
    EXPECT_EQ(folderEntries(AppFolders::tempPath()), std::vector<std::string>{});

    // The background clean-up of the in-memory context runs the same work once installed.
    RHVideoCacheUtil::installAsVideoCacheTrimmer();
    std::ofstream(AppFolders::tempPath() + "/partial") << "x";
    RHContext::sharedInstance().cleanDiskCache();
    ASSERT_TRUE(waitFor([&] { return messagesCleared.load() == 4; }));
    // The message count shows that the fourth clean-up has got that far, not that it has ended, so
    // wait for the queue before looking at the temp folder.
    RHVideoCacheUtil::waitUntilIdleForTesting();
    EXPECT_EQ(folderEntries(AppFolders::tempPath()), std::vector<std::string>{});

    // Signed out, the stored notifications are left alone.
    StoreSeams::setSessionSource(std::make_shared<SignedInAs>(std::nullopt));
    // Called directly and not through the queue, so the count can be checked at once.
    RHVideoCacheUtil::cleanUpMetaData();
    EXPECT_EQ(messagesCleared.load(), 4);
    EXPECT_TRUE(double_->service().requestsTo("rest/v2/users/stat").empty());
}

}  // namespace
}  // namespace rh::test
