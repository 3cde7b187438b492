// The upload manager end to end: a klippet posted to the service double, its files sent to a loopback
// storage host (HTTPS, pinned test authority), the confirmation, the rows of both stores afterwards,
// the progress views, cancels, background jobs and resumes of queued rows.
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "ApiTestSupport.h"
#include "api/KlippetActions.h"
#include "api/RHUploadManager.h"
#include "platform/base/Digest.h"
#include "platform/base/Strings.h"
#include "services/RHFeedsSwitchManager.h"
#include "store/Feeds.h"
#include "store/FeedsForMe.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/UploadQueue.h"
#include "support/net/OlderApiDouble.h"
#include "support/net/StorageServerDouble.h"

namespace rh::test {
namespace {

// Drives RHUploadManager against two doubles, one for the service API and one for storage, and
// then reads back what it left behind. post() creates a device klippet with files and gets upload
// tickets for it; enqueueUploadKlippet then PUTs the files to storage and confirms to the service.
// Outcomes are read from JobBlocks counters, the doubles' records, UploadQueue rows in the local
// context and feed rows in the remote one. Work finishes asynchronously, so tests wait with
// waitFor for something that must happen and use a fixed drain to show that nothing more does.
constexpr const char* kStorageHost = "storage.outside.test";
constexpr const char* kUnpinnedHost = "storage2.outside.test";

// A progress view that records every value it was given.
class RecordingProgressView final : public RHUploadProgressView {
public:
    void setProgress(float progress) override { values.push_back(progress); }
    std::vector<float> values;
};

// Counts how often a job's two blocks run, so a double report shows up as 2 instead of passing
// unnoticed. The blocks capture this, so the object must stay in place and outlive the job it was
// handed to.
struct JobBlocks {
    int successes = 0;
    int failures = 0;
    RHUploadManager::Block success() {
        return [this] { ++successes; };
    }
    RHUploadManager::Block failure() {
        return [this] { ++failures; };
    }
    // True after the first call of either block; a test that must rule out a second call drains
    // after this turns true.
    bool done() const { return successes + failures > 0; }
};

// A posted klippet: the device's row with its files, the server's row, the tickets.
struct Posted {
    std::shared_ptr<Klippet> local;
    std::shared_ptr<Klippet> server;
    // Null when the service refused the post or did not answer in time; the other members are then
    // unset too.
    std::shared_ptr<RHCloudUploadParameters> tickets;
    int64_t id = 0;
};

class RHUploadManagerTest : public ApiServerTest {
protected:
    TestCertificateAuthority otherAuthority_{"Unpinned Storage Authority"};
    std::unique_ptr<StorageServerDouble> storage_;
    std::unique_ptr<StorageServerDouble> unpinned_;
    std::unique_ptr<OlderApiDouble> api_;
    // Numbers the clips of one test (clip1.mp4, clip2.mp4), so that several posts don't overwrite
    // each other's files.
    int serial_ = 0;

    // The order matters: the base fixture comes first because api_ is built on its double_, and
    // the storage doubles must exist before their endpoint can be put into the model. The manager
    // and the feeds switch are process-wide, so they are reset here to keep one test's state out
    // of the next.
    void SetUp() override {
        ApiServerTest::SetUp();
        installMillisecondDateTransformer();
        RHFeedsSwitchManager::resetForTesting();
        RHUploadManager::resetForTesting();
        storage_ = std::make_unique<StorageServerDouble>(authority_.issue({kStorageHost}));
        unpinned_ = std::make_unique<StorageServerDouble>(otherAuthority_.issue({kUnpinnedHost}));
        // The unpinned authority is a trusted root, so only the pin refuses its chain.
        RHClient::configureSessionForTesting({authority_.certificateDer(), otherAuthority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"},
                                              {kStorageHost, "127.0.0.1"},
                                              {kUnpinnedHost, "127.0.0.1"}});
        api_ = std::make_unique<OlderApiDouble>(*double_);
        api_->withModel([&](OlderApiDouble::Model& m) { m.storageEndpoint = storage_->endpoint(kStorageHost); });
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
    }
    // The manager and the pipeline are reset while the servers still exist, so work left over from
    // a test does not run against destroyed doubles. api_ refers to double_ and therefore goes
    // before the base class tears down.
    void TearDown() override {
        RHUploadManager::resetForTesting();
        resetPipeline();
        storage_.reset();
        unpinned_.reset();
        api_.reset();
        ApiServerTest::TearDown();
    }

    static void writeFile(const std::string& path, size_t size, char fill) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // The stream is a temporary that closes at the end of this statement, so the bytes are on
        // disk before the caller goes on. An existing file is replaced.
        std::ofstream(path, std::ios::binary) << std::string(size, fill);
    }

    // A device klippet with video, first frame and animated cover (unless left out), posted to the
    // double; `song` adds a song cut from the klippet's own sound with its audio file.
    Posted post(size_t videoSize = 4096, bool withFrame = true, bool song = false) {
        const std::string name = "clip" + std::to_string(++serial_);
        auto local = *AppContext::localContext()->insertNew<Klippet>("Klippet");
        local->setKlippetSource(std::string(kKlippetSourceLocal));
        local->setMovieURL(name + ".mp4");
        local->setFirstFrameURL(name + ".jpg");
        local->setAnimatedCoverURL(name + ".webp");
        writeFile(*local->movieURLFullPath(), videoSize, 'v');
        if (withFrame) writeFile(*local->firstFrameURLFullPath(), 300, 'f');
        writeFile(*local->animatedCoverURLFullPath(), 500, 'a');
        if (song) {
            auto track = *AppContext::localContext()->insertNew<Track>("Track");
            track->setTrackSource(std::string(kTrackSourceOriginalSound));
            local->setSong(track);
            writeFile(*local->movieURLFullPath() + ".m4a", 700, 's');
        }
        EXPECT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
        Posted p;
        bool done = false;
        KlippetActions::post(local, [&](bool ok, std::shared_ptr<RHCloudUploadParameters> tickets,
                                        std::optional<Error>) {
            // Set for a refusal as well, so the wait below ends either way and the empty tickets
            // tell the failure apart.
            done = true;
            if (ok) p.tickets = std::move(tickets);
        });
        EXPECT_TRUE(waitFor([&] { return done; }));
        if (!p.tickets) {
            // A fatal ASSERT cannot be used in a function that returns a value, so the failure is
            // recorded and an incomplete Posted is returned; a caller that wants to stop must
            // check tickets itself.
            ADD_FAILURE() << "the post failed";
            return p;
        }
        p.local = local;
        p.server = p.tickets->klippet();
        p.id = p.server->klippetID().value_or(0);
        local->setKlippetID(p.id);  // as the capture screens keep it
        EXPECT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
        return p;
    }

    // A ticket for a file, as the service would hand it out for `path` on the storage host.
    std::shared_ptr<RHCloudUploadTicket> ticketFor(const std::string& file, const std::string& path,
                                                   const std::string& endpoint) {
        auto t = std::make_shared<RHCloudUploadTicket>();
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // The digest is taken from the file as it is now, so the file must be written before its
        // ticket is made. The same base64 text goes into the Content-MD5 header below, the form in
        // which the storage double's md5Base64 is later compared.
        t->setMd5(base64Encode(md5(std::string_view(bytes))));
        t->setLength(int64_t(bytes.size()));
        t->setEndpoint(endpoint);
        t->setResourcePath(path);
        t->setHeaders(Value{{"Content-MD5", t->md5()}, {"Content-Type", "application/octet-stream"}});
        return t;
    }

    // The path under which the storage double sees a ticket's PUT, for example /up/7/videoTicket
    // for klippet 7. A ticket's resourcePath is the same text without the leading slash.
    static std::string filePath(int64_t id, const std::string& ticket) {
        return "/up/" + std::to_string(id) + "/" + ticket;
    }

    // referenceID holds the klippet id as text, so the number is converted before it is compared;
    // the feed rows below compare klippetID as a number.
    static size_t rowsFor(int64_t id) {
        return *AppContext::localContext()->countForFetchRequest(
            FetchRequest("UploadQueue", Predicate::equal("referenceID", Value(std::to_string(id)))));
    }
    static std::shared_ptr<UploadQueue> rowOf(int64_t id) {
        auto rows = AppContext::localContext()->fetch<UploadQueue>(
            FetchRequest("UploadQueue", Predicate::equal("referenceID", Value(std::to_string(id)))));
        // A failed fetch and an empty result both give null, so callers check the row before using
        // it.
        return rows.ok() && !rows->empty() ? rows->front() : nullptr;
    }
    // Adds the rows of both feed tables, so an expected 1 means the klippet is in exactly one of
    // them, whichever that is.
    static size_t feedRowsFor(int64_t id) {
        auto context = AppContext::remoteContext();
        return *context->countForFetchRequest(FetchRequest("Feeds", Predicate::equal("klippetID", Value(id)))) +
               *context->countForFetchRequest(FetchRequest("FeedsForMe", Predicate::equal("klippetID", Value(id))));
    }
    // Counts over the whole test and across klippets. Refused confirmations are included, which is
    // why the cases with refuseConfirmation still expect confirmed to be true.
    size_t confirmations() const { return api_->model().confirmedUploads.size(); }
};

// ---------------------------------------------------------------------------------------------
// The table of jobs.

struct JobCase {
    const char* name;
    bool fiveFiles = false;                 // a song with audio and cover: five tickets
    std::set<std::string> withheld{};       // tickets the service leaves out
    std::map<std::string, int> failures{};  // ticket -> PUTs answered 500 first
    bool withFrame = true;                  // the first-frame file exists
    std::map<std::string, std::string> endpoints{};// ticket -> endpoint ("unpinned" = the other host)
    bool refuseConfirmation = false;
    bool background = false;
    // Expected.
    std::map<std::string, size_t> requests{};// ticket -> PUTs that reached the storage host
    int successes = 0;
    int failuresCalled = 0;
    // Says that a confirmation reached the service, not that it was accepted: a refused one leaves
    // this true.
    bool confirmed = true;  // a confirmation was sent
    // Whether the UploadQueue row outlives the job, which is what lets flushQueue pick the klippet
    // up again later.
    bool rowKept = false;
};

// Fields a case leaves out keep the defaults above, so "no song tickets" expects a confirmation
// and no remaining row without saying so. The video decides the outcome: three failures are
// followed by a fourth PUT that succeeds, while four failures use up the tries and fail the job. A
// first frame that fails four times, or has no file, still lets the job succeed. Tickets not named
// in requests are not checked.
const JobCase kJobCases[] = {
    {.name = "all five files",
     .fiveFiles = true,
     .requests = {{"videoTicket", 1}, {"videoCoverTicket", 1}, {"videoPreviewTicket", 1}, {"trackPreviewTicket", 1},
                  {"trackCoverTicket", 1}},
     .successes = 1},
    {.name = "no song tickets",
     .requests = {{"videoTicket", 1}, {"videoCoverTicket", 1}, {"videoPreviewTicket", 1}},
     .successes = 1},
    {.name = "no video ticket",
     .withheld = {"videoTicket"},
     .requests = {{"videoTicket", 0}},
     .failuresCalled = 1,
     .confirmed = false,
     .rowKept = true},
    {.name = "first frame failing four times",
     .failures = {{"videoCoverTicket", 4}},
     .requests = {{"videoTicket", 1}, {"videoCoverTicket", 4}, {"videoPreviewTicket", 1}},
     .successes = 1},
    {.name = "video failing four times",
     .failures = {{"videoTicket", 4}},
     .requests = {{"videoTicket", 4}},
     .failuresCalled = 1,
     .confirmed = false,
     .rowKept = true},
    {.name = "video failing three times",
     .failures = {{"videoTicket", 3}},
     .requests = {{"videoTicket", 4}, {"videoCoverTicket", 1}},
     .successes = 1},
    {.name = "missing first-frame file",
     .withFrame = false,
     .requests = {{"videoTicket", 1}, {"videoCoverTicket", 0}, {"videoPreviewTicket", 1}},
     .successes = 1},
    {.name = "file endpoint",
     .endpoints = {{"videoTicket", "file:///etc/passwd"}},
     .requests = {{"videoTicket", 0}},
     .failuresCalled = 1,
     .confirmed = false,
     .rowKept = true},
    {.name = "chain without the pin",
     .endpoints = {{"videoTicket", "unpinned"}},
     .requests = {{"videoTicket", 0}},
     .failuresCalled = 1,
     .confirmed = false,
     .rowKept = true},
    {.name = "failed confirmation",
     .refuseConfirmation = true,
     .requests = {{"videoTicket", 1}},
     .failuresCalled = 1,
     .rowKept = true},
    {.name = "failed confirmation in background",
     .refuseConfirmation = true,
     .background = true,
     .requests = {{"videoTicket", 1}},
     .rowKept = true},
};

// Each case posts a new klippet, runs one job and compares blocks, PUTs, confirmation, queue row,
// flags and feed rows with the table. All cases share one fixture, so doubles and stores keep what
// earlier cases left; checks therefore go by klippet id or by a count taken beforehand.
TEST_F(RHUploadManagerTest, JobsEndAsTheirTicketsAndFilesAllow) {
    for (const JobCase& c : kJobCases) {
        SCOPED_TRACE(c.name);
        api_->withModel([&](OlderApiDouble::Model& m) {
            // Every setting a case can change is assigned anew here, and the endpoints are
            // cleared, so nothing from the previous case carries over.
            m.withheldTickets = c.withheld;
            m.refuseUploaded = c.refuseConfirmation;
            m.ticketEndpoints.clear();
            for (const auto& [ticket, endpoint] : c.endpoints) {
                m.ticketEndpoints[ticket] = endpoint == "unpinned" ? unpinned_->endpoint(kUnpinnedHost) : endpoint;
            }
        });
        const size_t confirmedBefore = confirmations();
        Posted p = post(4096, c.withFrame, c.fiveFiles);
        ASSERT_TRUE(p.tickets);
        if (c.fiveFiles) {
            // The cover of a song from the device library: its ticket as the service would add it.
            auto track = p.local->song();
            track->setCoverFileURL(std::string("cover") + std::to_string(p.id) + ".jpg");
            writeFile(*track->coverFileURLFullPath(), 200, 'c');
            // The slash is cut off because resourcePath has none: the ticket holds
            // up/7/trackCoverTicket, and the PUT is later looked up under /up/7/trackCoverTicket.
            p.tickets->setTicket("trackCoverTicket", ticketFor(*track->coverFileURLFullPath(),
                                                               filePath(p.id, "trackCoverTicket").substr(1),
                                                               storage_->endpoint(kStorageHost)));
        }
        // The path contains the klippet id, so this can only be set after the post, and it has to
        // be set before the job starts sending.
        for (const auto& [ticket, times] : c.failures) storage_->failNext(filePath(p.id, ticket), times);

        JobBlocks blocks;
        auto manager = RHUploadManager::sharedManager();
        manager->enqueueUploadKlippet(p.server, p.local, p.tickets, blocks.success(), blocks.failure());
        // Must hold as soon as the enqueue returns, before any waiting: the job is registered
        // synchronously.
        EXPECT_TRUE(manager->checkKlippetUploading(p.id));
        if (c.background) manager->putBackground();
        // A background job calls neither block, so its sign of progress is a confirmation beyond
        // the count taken before the post. The other cases end on their first block.
        EXPECT_TRUE(waitFor([&] {
            return blocks.done() || (c.background && confirmations() > confirmedBefore);
        }));
        drain(0.3);  // a second block, late files

        EXPECT_EQ(blocks.successes, c.successes);
        EXPECT_EQ(blocks.failures, c.failuresCalled);
        for (const auto& [ticket, count] : c.requests) {
            const auto puts = storage_->uploadsTo(filePath(p.id, ticket));
            // Counts PUTs that were answered 500 too, so a first frame that failed four times
            // shows 4 here.
            EXPECT_EQ(puts.size(), count) << ticket;
            for (const auto& put : puts) {
                // Exactly the ticket's fields and "Connection" besides the transport's own.
                std::set<std::string> names;
                for (const auto& [k, v] : put.headers) names.insert(toLower(k));
                for (const char* own : {"host", "content-length", "accept", "expect", "remote_addr", "remote_port",
                                        "local_addr", "local_port", "accept-encoding", "user-agent"}) {
                    names.erase(own);
                }
                EXPECT_EQ(names, (std::set<std::string>{"connection", "content-md5", "content-type"})) << ticket;
                EXPECT_EQ(put.header("Connection"), "Keep-Alive");
                // A PUT answered 500 is exempt from the digest check; for the others the body
                // received must match the Content-MD5 that was sent with it.
                EXPECT_EQ(put.status == 500 || put.md5Base64 == put.header("Content-MD5"), true);
                EXPECT_FALSE(put.header("slider-show-cookie").size() > 0);
            }
        }
        EXPECT_EQ(confirmations() > confirmedBefore, c.confirmed);
        EXPECT_EQ(rowsFor(p.id), c.rowKept ? 1u : 0u);
        // The device's klippet must stop showing as uploading whatever the outcome; an unset flag
        // counts as not uploading.
        EXPECT_FALSE(p.local->uploading().value_or(false));
        // A background job reports no success, so its result is derived from whether the
        // confirmation was accepted. For the table's background case this gives 0 > 0 or (true and
        // not true), so false, and no feed row is expected.
        const bool success = c.successes > 0 || (c.background && !c.refuseConfirmation);
        if (!success) {
            EXPECT_FALSE(p.server->uploading().value_or(false));
        }
        EXPECT_EQ(feedRowsFor(p.id), success ? 1u : 0u);
        if (success) {
            EXPECT_EQ(p.local->klippetSource(), std::optional<std::string>(kKlippetSourceServer));
            EXPECT_EQ(p.server->klippetSource(), std::optional<std::string>(kKlippetSourceServer));
            // After a success the device's video may remain only if both klippets resolve to the
            // same path, since deleting it would then take the server klippet's file as well.
            EXPECT_FALSE(std::filesystem::exists(*p.local->movieURLFullPath()) &&
                         p.local->movieURLFullPath() != p.server->movieURLFullPath());
            ASSERT_TRUE(p.server->movieURLCachePath());
            EXPECT_TRUE(std::filesystem::exists(*p.server->movieURLCachePath()));  // copied for the feeds
        }
    }
}

// The second call for a klippet whose job is already running must be dropped entirely: neither of
// its blocks ever runs, and the video and the confirmation go out once.
TEST_F(RHUploadManagerTest, QueueingTwiceStartsOneJob) {
    Posted p = post();
    JobBlocks first, second;
    auto manager = RHUploadManager::sharedManager();
    manager->enqueueUploadKlippet(p.server, p.local, p.tickets, first.success(), first.failure());
    manager->enqueueUploadKlippet(p.server, p.local, p.tickets, second.success(), second.failure());
    EXPECT_TRUE(waitFor([&] { return first.done(); }));
    drain(0.3);
    EXPECT_EQ(first.successes, 1);
    EXPECT_EQ(second.successes + second.failures, 0);
    EXPECT_EQ(storage_->uploadsTo(filePath(p.id, "videoTicket")).size(), 1u);
    EXPECT_EQ(confirmations(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Progress.

void expectKlippetProgress(const std::vector<float>& values) {
    // Ends this helper only, not the calling test, and keeps back() from being called on an empty
    // vector.
    ASSERT_FALSE(values.empty());
    EXPECT_FLOAT_EQ(values.back(), 1.0f);
    bool sawNinety = false;
    // Leaves out the last value, which must be 1.0 and so lies outside the range checked here.
    // Writing i + 1 avoids subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < values.size(); ++i) {
        EXPECT_GE(values[i], 0.1f - 1e-6f);
        EXPECT_LE(values[i], 0.9f + 1e-6f);
        if (i > 0) {
            EXPECT_GE(values[i], values[i - 1]);
        }
        // The bar has to stop at 0.9 before it completes: 0.1, 0.5, 0.9, 1.0 passes, while 0.1,
        // 0.5, 1.0 fails although it never goes backwards.
        sawNinety = sawNinety || std::abs(values[i] - 0.9f) < 1e-5f;
    }
    EXPECT_TRUE(sawNinety);
}

// The manager has one current progress bar, yet several jobs run at once, so each must keep the
// view that was set when it started. If jobs wrote to the latest view instead, viewA would never
// reach 1.0 and viewB would receive mixed values. The files are megabytes in size, which gives the
// jobs time to overlap.
TEST_F(RHUploadManagerTest, EachJobMovesOnlyItsOwnView) {
    Posted a = post(3 * 1024 * 1024);
    Posted b = post(2 * 1024 * 1024);
    auto manager = RHUploadManager::sharedManager();
    auto viewA = std::make_shared<RecordingProgressView>();
    auto viewB = std::make_shared<RecordingProgressView>();
    auto photoView = std::make_shared<RecordingProgressView>();
    JobBlocks doneA, doneB, photo;
    manager->setProgressBar(viewA);
    manager->enqueueUploadKlippet(a.server, a.local, a.tickets, doneA.success(), doneA.failure());
    manager->setProgressBar(viewB);
    manager->enqueueUploadKlippet(b.server, b.local, b.tickets, doneB.success(), doneB.failure());
    // A profile photo at the same time: base 0.1, weight 0.9.
    const std::string photoFile = home_.file("photo.jpg");
    writeFile(photoFile, 512 * 1024, 'p');
    // Must be set before fireUploadFile, which starts from this base: 0.1 plus the full weight of
    // 0.9 gives the 1.0 expected at the end.
    manager->setOverAllProgress(0.1f);
    manager->setProgressBar(photoView);
    manager->fireUploadFile(photoFile, ticketFor(photoFile, "avatars/1.jpg", storage_->endpoint(kStorageHost)), 0,
                            0.9f, photo.success(), photo.failure());
    EXPECT_TRUE(waitFor([&] { return doneA.done() && doneB.done() && photo.done(); }));
    drain(0.1);
    EXPECT_EQ(doneA.successes + doneB.successes + photo.successes, 3);
    expectKlippetProgress(viewA->values);
    expectKlippetProgress(viewB->values);
    ASSERT_FALSE(photoView->values.empty());
    EXPECT_FLOAT_EQ(photoView->values.back(), 1.0f);
    for (float v : photoView->values) EXPECT_GE(v, 0.1f - 1e-6f);
    EXPECT_EQ(manager->progressBar(), photoView);  // the accessor answers what was set last
}

// ---------------------------------------------------------------------------------------------
// Background, cancel.

TEST_F(RHUploadManagerTest, ABackgroundJobReportsNothingButEndsItsWork) {
    RHFeedsSwitchManager::sharedInstance().setOpenThreeFeedsTrigger(true);
    Posted p = post();
    JobBlocks blocks;
    auto manager = RHUploadManager::sharedManager();
    manager->enqueueUploadKlippet(p.server, p.local, p.tickets, blocks.success(), blocks.failure());
    manager->putBackground();
    EXPECT_TRUE(manager->backgroundMode());
    // With both blocks silent, the removal of the queue row is the visible sign that the job has
    // finished.
    EXPECT_TRUE(waitFor([&] { return rowsFor(p.id) == 0; }));
    drain(0.2);
    EXPECT_EQ(blocks.successes + blocks.failures, 0);
    EXPECT_EQ(feedRowsFor(p.id), 1u);
    // The default of true makes an unset flag fail: the job must have written false, not merely
    // left the field alone.
    EXPECT_FALSE(p.server->uploading().value_or(true));
}

// Cancels while files are in flight, then checks that the server klippet, its remote row and the
// queue row are gone and that neither block ran. The device's klippet survives without its id. The
// last part shows that the cancel does not silence later uploads.
TEST_F(RHUploadManagerTest, ACancelDeletesTheKlippetEverywhereAndSilencesOnlyItsJob) {
    Posted p = post(1024 * 1024);
    // Copied now, because the cancel deletes the server klippet and the DELETE request is looked
    // up by this bid afterwards.
    const std::string bid = p.server->bid();
    storage_->setHeld(true);
    JobBlocks blocks;
    auto manager = RHUploadManager::sharedManager();
    manager->enqueueUploadKlippet(p.server, p.local, p.tickets, blocks.success(), blocks.failure());
    EXPECT_TRUE(p.local->uploading().value_or(false));
    // With storage held, an arrived PUT cannot be answered, so the cancel is certain to come in
    // the middle of the upload.
    ASSERT_TRUE(storage_->waitForArrivals(1, 20));
    manager->cancelCurrentUploading(p.id);
    // Ten failures are more than the four tries a file gets, so files still under way at the
    // cancel end in errors. Those late errors must not reach the failure block.
    storage_->failNext(filePath(p.id, "videoCoverTicket"), 10);
    storage_->failNext(filePath(p.id, "videoPreviewTicket"), 10);
    storage_->setHeld(false);
    EXPECT_TRUE(waitFor([&] { return !double_->service().requestsTo("rest/v2/klippets/" + bid).empty(); }));
    drain(0.5);
    EXPECT_EQ(blocks.successes + blocks.failures, 0);
    EXPECT_EQ(double_->service().requestsTo("rest/v2/klippets/" + bid).front().method, "DELETE");
    EXPECT_EQ(rowsFor(p.id), 0u);
    EXPECT_EQ(*AppContext::remoteContext()->countForFetchRequest(
                  FetchRequest("Klippet", Predicate::equal("klippetID", Value(p.id)))),
              0u);
    EXPECT_FALSE(p.local->uploading().value_or(false));
    // The id is removed rather than set to 0, so the device's klippet no longer points at the
    // deleted one.
    EXPECT_FALSE(p.local->klippetID());
    EXPECT_EQ(confirmations(), 0u);
    // The flag is still set when the next upload starts, so that upload's failure report proves
    // the flag is not applied to other work.
    EXPECT_TRUE(manager->cancelled());

    // A later single-file upload still reports its failure.
    JobBlocks later;
    auto bad = std::make_shared<RHCloudUploadTicket>();
    bad->setEndpoint("file:///tmp");
    manager->fireUploadFile(home_.file("photo.jpg"), bad, 0, 0.9f, later.success(), later.failure());
    EXPECT_TRUE(waitFor([&] { return later.done(); }));
    EXPECT_EQ(later.failures, 1);
}

// ---------------------------------------------------------------------------------------------
// Resumes.

TEST_F(RHUploadManagerTest, FlushQueueResumesOnlyStaleRowsWhoseJobsDoNotRun) {
    // A job whose confirmation failed leaves its row.
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseUploaded = true; });
    Posted p = post();
    JobBlocks blocks;
    RHUploadManager::sharedManager()->enqueueUploadKlippet(p.server, p.local, p.tickets, blocks.success(),
                                                           blocks.failure());
    EXPECT_TRUE(waitFor([&] { return blocks.done(); }));
    ASSERT_EQ(blocks.failures, 1);
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseUploaded = false; });

    auto row = rowOf(p.id);
    ASSERT_TRUE(row);
    // Thirty seconds is too fresh for a resume and the ninety used further down is old enough, so
    // the age limit lies between the two. The job has already ended, which leaves the age as the
    // reason the row is skipped.
    row->setQueueDate(Date::now().addingSeconds(-30));
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    RHUploadManager::flushQueue();
    drain(0.3);
    // A resume asks the service for new tickets, so an empty list shows that none began. The
    // tickets handed out by post() are not counted here.
    EXPECT_TRUE(api_->model().ticketRequests.empty());

    // A relaunch: the stores are opened again from their files.
    RHClient::resetForTesting();
    // Objects fetched before this belong to the stores being closed, which is why the row is
    // fetched again below instead of reusing the old pointer.
    RHCoreDataManager::resetForTesting();
    RHClient::configureSessionForTesting({authority_.certificateDer()},
                                         {{kOwnHost, "127.0.0.1"}, {kStorageHost, "127.0.0.1"}});
    row = rowOf(p.id);
    ASSERT_TRUE(row);
    row->setQueueDate(Date::now().addingSeconds(-90));
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    const size_t videoPuts = storage_->uploadsTo(filePath(p.id, "videoTicket")).size();
    RHUploadManager::flushQueue();
    EXPECT_TRUE(waitFor([&] { return rowsFor(p.id) == 0; }));
    drain(0.2);
    ASSERT_EQ(api_->model().ticketRequests.size(), 1u);
    // Matches the 4096 bytes post() writes by default: after the relaunch the length has to come
    // from the stored klippet's file, as no object from the first run is passed in.
    EXPECT_EQ(api_->model().ticketRequests[0]["videoTicket"]["length"].int64Value(), 4096);
    EXPECT_EQ(storage_->uploadsTo(filePath(p.id, "videoTicket")).size(), videoPuts + 1);  // every file again
    // One is the refused confirmation of the first run, the other the accepted one of the resume.
    EXPECT_EQ(confirmations(), 2u);
    EXPECT_EQ(feedRowsFor(p.id), 1u);
}

TEST_F(RHUploadManagerTest, FlushQueueSkipsARunningJobAndRunsWhenTheNetworkReturns) {
    Posted p = post();
    storage_->setHeld(true);
    JobBlocks blocks;
    RHUploadManager::sharedManager()->enqueueUploadKlippet(p.server, p.local, p.tickets, blocks.success(),
                                                           blocks.failure());
    auto row = rowOf(p.id);
    ASSERT_TRUE(row);
    // Old enough to be resumed by age, so only the fact that its job is still running can keep
    // flushQueue away from it.
    row->setQueueDate(Date::now().addingSeconds(-90));
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    RHUploadManager::flushQueue();
    drain(0.3);
    EXPECT_TRUE(api_->model().ticketRequests.empty());  // the job still runs
    storage_->setHeld(false);
    EXPECT_TRUE(waitFor([&] { return blocks.done(); }));

    // A stale row of a job that ended with a failed confirmation: resumed once the network returns.
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseUploaded = true; });
    Posted q = post();
    JobBlocks failed;
    RHUploadManager::sharedManager()->enqueueUploadKlippet(q.server, q.local, q.tickets, failed.success(),
                                                           failed.failure());
    EXPECT_TRUE(waitFor([&] { return failed.done(); }));
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseUploaded = false; });
    rowOf(q.id)->setQueueDate(Date::now().addingSeconds(-90));
    ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
    // Set before flushing starts, so that the stale row is at first held back by the network
    // alone; the later change to WiFi must trigger the flush without another call.
    Reachability::shared().setStatusForTesting(ReachabilityStatus::NotReachable);
    RHUploadManager::startQueueFlushing();
    drain(0.3);
    EXPECT_TRUE(api_->model().ticketRequests.empty());
    Reachability::shared().setStatusForTesting(ReachabilityStatus::ReachableViaWiFi);
    EXPECT_TRUE(waitFor([&] { return rowsFor(q.id) == 0; }));
    // Only q's row is left to resume, so one request also shows that p's finished job was not run
    // again.
    EXPECT_EQ(api_->model().ticketRequests.size(), 1u);
}

// Queues a row by hand for a klippet that can no longer be uploaded, then retries it. The row must
// go, neither block may run, and a klippet still on the device must no longer be marked as
// uploading.
TEST_F(RHUploadManagerTest, AResumeOfAnUnusableJobDropsTheRowAndLeavesADraft) {
    struct Case {
        const char* name;
        // Takes the Posted by reference because the first case also clears p.local, which tells
        // the check at the end that no device klippet is left to inspect.
        std::function<void(Posted&)> spoil;
    };
    const Case cases[] = {
        {"local klippet deleted",
         [](Posted& p) {
             (void)AppContext::localContext()->deleteObject(p.local);
             p.local.reset();
         }},
        {"video deleted", [](Posted& p) { std::filesystem::remove(*p.local->movieURLFullPath()); }},
        {"server klippet deleted", [](Posted& p) { (void)AppContext::remoteContext()->deleteObject(p.server); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Posted p = post();
        auto row = *AppContext::localContext()->insertNew<UploadQueue>("UploadQueue");
        row->setQueueDate(Date::now().addingSeconds(-90));
        row->setUploadType(std::string(kUploadTypeKlippet));
        row->setReferenceID(std::to_string(p.id));
        // Marks the klippet as an interrupted upload would leave it, so the check at the end shows
        // the retry cleared the flag.
        p.local->setUploadingValue(true);
        c.spoil(p);
        ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
        ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        JobBlocks blocks;
        // Uses an instance of its own instead of the shared manager, so no job or progress state
        // from elsewhere takes part.
        RHUploadManager::create()->retryUpload(row, blocks.success(), blocks.failure());
        drain(0.2);
        EXPECT_EQ(rowsFor(p.id), 0u);
        EXPECT_EQ(blocks.successes + blocks.failures, 0);
        if (p.local) {
            EXPECT_FALSE(p.local->uploading().value_or(false));
        }
    }
    // Checked once after the loop, as the list grows across cases: a klippet found unusable must
    // be given up before any ticket is requested.
    EXPECT_TRUE(api_->model().ticketRequests.empty());
}

}  // namespace
}  // namespace rh::test
