// The blob download manager against loopback servers: server behaviour -> callbacks, errors and
// the files left; the server check; cancels; one download per URL with its delegate set; the rate.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>

#include "ContentTestSupport.h"
#include "common/AppFileManager.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/HttpMessage.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

// Runs the shared download manager against servers on the loopback interface and compares the
// recorded callbacks, the requests the server saw and the files in the folder. The manager is a
// process-wide singleton, so it is reset before and after each test. Downloads report through the
// main run loop, so a test has to turn that loop, often through waitForCompletion(), before it can
// see an event. A recorder must stay alive until then, because the manager does not keep its
// delegates alive. Tests that need a download under way wait for its first progress report before
// acting.
class QFBlobDownloadManagerTest : public TestHomeTest {
protected:
    void SetUp() override {
        QFBlobDownloadManager::resetForTesting();
        folder_ = home_.file("media");
    }
    void TearDown() override { QFBlobDownloadManager::resetForTesting(); }

    QFBlobDownloadManager& manager() { return QFBlobDownloadManager::sharedInstance(); }

    // A delegate-form download into the test folder, waited for.
    std::shared_ptr<DownloadRecorder> download(const std::string& url) {
        auto recorder = std::make_shared<DownloadRecorder>();
        manager().startDownloadWithURL(url, folder_, recorder);
        // The checks here are the EXPECT kind because ASSERT cannot be used in a function that
        // returns a value; after a timeout the recorder still comes back, with the events seen so
        // far.
        EXPECT_TRUE(recorder->waitForCompletion()) << url;
        EXPECT_FALSE(recorder->offMain);
        return recorder;
    }

    LoopbackServer server_;
    std::string folder_;
};

TEST_F(QFBlobDownloadManagerTest, ServerBehaviourGivesCallbacksInOrderErrorsAndFiles) {
    server_.routeBlob("/v/full.mp4", 70000, true);
    server_.routeBlob("/v/unsized.mp4", 70000, false);
    server_.routeText("GET", "/v/missing.mp4", 404, "no");
    server_.routeTruncated("/v/short.mp4", 100000, 30000);
    server_.routeBlob("/v/big.mp4", 50000, true);
    server_.routeBlob("/v/bigunsized.mp4", 50000, false);
    RawTcpServer reset([](int fd) {
        RawTcpServer::readRequestHead(fd);
        // Three of the promised 1000 bytes are sent, and the pause before the reset lets the
        // client read them; a reset straight away could discard them and lose the "first 200" and
        // "progress" events the case expects.
        RawTcpServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nabc");
        ::usleep(50000);
        RawTcpServer::resetConnection(fd);
    });

    struct Case {
        std::string name;
        std::string url;
        std::optional<uint64_t> freeBytes;  // free-space override
        std::vector<std::string> events;    // "complete 1" stands for "complete 1 <folder>/<file>"
        std::vector<std::string> filesLeft;
        std::string errorDescription;       // when not empty
        size_t size = 0;                    // of the file left
    };
    // The rows show where a download stops. A bad URL, a 404 and a lack of space end before any
    // "first" event, while a body cut short comes after it. For space, 49999 free bytes against a
    // length of 50000 is one byte too few, yet a body of the same size without a length succeeds
    // with 1 byte reported free.
    const std::vector<Case> cases = {
        {"200 with length", server_.url("/v/full.mp4"), {}, {"first 200", "progress", "complete 1"}, {"full.mp4"}, "", 70000},
        {"200 without length", server_.url("/v/unsized.mp4"), {}, {"first 200", "progress", "complete 1"},
         {"unsized.mp4"}, "", 70000},
        {"404", server_.url("/v/missing.mp4"), {}, {"error 2", "complete 0"}, {},
         "HTTP error code 404 (not found) ", 0},
        {"reset mid-body", reset.url("/v/reset.mp4"), {}, {"first 200", "progress", "error 1", "complete 0"}, {}, "", 0},
        {"short body", server_.url("/v/short.mp4"), {}, {"first 200", "progress", "error 1", "complete 0"}, {}, "", 0},
        {"free space below the length", server_.url("/v/big.mp4"), 49999, {"error 3", "complete 0"}, {},
         "Sorry, not enough disk space.", 0},
        {"unknown length never checks space", server_.url("/v/bigunsized.mp4"), 1,
         {"first 200", "progress", "complete 1"}, {"bigunsized.mp4"}, "", 50000},
        {"ftp URL", "ftp://127.0.0.1/v/a.mp4", {}, {"error 0", "complete 0"}, {},
         "Invalid URL provided: ftp://127.0.0.1/v/a.mp4", 0},
        {"dot-dot name", server_.url("/v/.."), {}, {"error 0", "complete 0"}, {}, "", 0},
        {"encoded dot-dot name", server_.url("/v/%2E%2E"), {}, {"error 0", "complete 0"}, {}, "", 0},
        {"encoded slash name", server_.url("/v/a%2Fb"), {}, {"error 0", "complete 0"}, {}, "", 0},
        {"no file name", server_.url("/"), {}, {"error 0", "complete 0"}, {}, "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_);
        // The figure is set on every pass, so a row without one clears the override of the row
        // before.
        AppFolders::setSpaceOverrideForTesting(c.freeBytes ? std::optional(Result<uint64_t>(*c.freeBytes))
                                                           : std::nullopt);
        auto recorder = download(c.url);
        std::vector<std::string> expected = c.events;
        for (auto& e : expected)
            if (e == "complete 1") e += " " + folder_ + "/" + c.filesLeft.at(0);
        EXPECT_EQ(recorder->events, expected);
        EXPECT_EQ(recorder->completions, 1);
        // folderEntries() gives an empty list for a folder that does not exist, so the failing
        // rows pass whether or not the folder was made. A leftover temporary file would show as an
        // extra name.
        EXPECT_EQ(folderEntries(folder_), c.filesLeft);
        if (!c.errorDescription.empty()) {
            ASSERT_EQ(recorder->errors.size(), 1u);
            EXPECT_EQ(recorder->errors[0].domain(), kQFBlobDownloadErrorDomain);
            EXPECT_EQ(recorder->errors[0].localizedDescription(), c.errorDescription);
        }
        if (c.name == "404") {
            EXPECT_EQ(recorder->errors.at(0).userInfo()["httpStatus"].int64Value(), 404);
        }
        if (!c.filesLeft.empty()) {
            EXPECT_EQ(readAll(folder_ + "/" + c.filesLeft[0]), LoopbackServer::blobBytes(0, c.size));
        }
    }
}

TEST_F(QFBlobDownloadManagerTest, AFileLeftByADownloadOfTheSameUrlCompletesWithoutARequest) {
    server_.routeBlob("/v/here.mp4", 1000, true);
    auto first = download(server_.url("/v/here.mp4"));
    ASSERT_EQ(server_.requestCount(), 1u);
    auto again = download(server_.url("/v/here.mp4"));
    // The list is exactly one event: a kept file gives no "first" and no "progress", so callers
    // cannot count on those before a completion.
    EXPECT_EQ(again->events, std::vector<std::string>{"complete 1 " + folder_ + "/here.mp4"});
    EXPECT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(readAll(folder_ + "/here.mp4"), LoopbackServer::blobBytes(0, 1000));
}

// Two URLs whose files share a name: the second download never takes the first one's file (nor a
// file someone else put there) for its own; it fetches its own bytes.
TEST_F(QFBlobDownloadManagerTest, AFileOfTheSameNameFromElsewhereIsFetchedAgain) {
    server_.routeText("GET", "/a/preview.m4a", 200, "song A");
    server_.routeText("GET", "/b/preview.m4a", 200, "song B");
    // The query picks the body but is not part of the file name: ids 1 and 2 both land in "clip".
    server_.route("GET", "/v/clip", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("clip " + req.get_param_value("id"), "application/octet-stream");
    });
    struct Case {
        std::string name;
        std::string before;  // downloaded first ("" = a file written by hand)
        std::string url;
        std::string file;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"other folder, same name", "/a/preview.m4a", "/b/preview.m4a", "preview.m4a", "song B"},
        {"other query, same path", "/v/clip?id=1", "/v/clip?id=2", "clip", "clip 2"},
        {"a file no download wrote", "", "/a/preview.m4a", "preview.m4a", "song A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder_);
        // writeFile() does not create folders and reports no failure, so the folder has to exist
        // first.
        ASSERT_TRUE(FileManager::createDirectory(folder_).ok());
        if (c.before.empty()) {
            writeFile(folder_ + "/" + c.file, "old");
        } else {
            download(server_.url(c.before));
        }
        server_.clearRequests();
        auto recorder = download(server_.url(c.url));
        EXPECT_EQ(recorder->events.back(), "complete 1 " + folder_ + "/" + c.file);
        EXPECT_EQ(server_.requestCount(), 1u);
        EXPECT_EQ(readAll(folder_ + "/" + c.file), c.body);
        // And the file is now the second URL's: a repeat of it needs no request.
        server_.clearRequests();
        download(server_.url(c.url));
        EXPECT_EQ(server_.requestCount(), 0u);
    }
}

TEST_F(QFBlobDownloadManagerTest, ServerCheckComparesLastModifiedWithTheFileDate) {
    const std::string stamp = "Tue, 01 Mar 2016 08:15:02 GMT";
    // The stamp is 1456820102 seconds after the start of 1970. The rows place the local file at
    // that second or 60 seconds to either side.
    const double stampSeconds = parseHttpDate(stamp)->secondsSince1970();
    server_.routeBlob("/v/dated.mp4", 2000, true, stamp);
    server_.routeBlob("/v/undated.mp4", 2000, true);
    int closedPort;
    {
        // The server gets a port and is gone at the end of the block, which leaves a port number
        // where nothing listens.
        RawTcpServer closed([](int) {});
        closedPort = closed.port();
    }
    struct Case {
        std::string name;
        std::string url;
        double localDate;
        bool fetches;
    };
    // A fetch needs a server date later than the file's, or no date at all. Equal dates, an older
    // server copy and a server that cannot be reached all keep the local file and still complete
    // with success.
    const std::vector<Case> cases = {
        {"equal date keeps the file", server_.url("/v/dated.mp4"), stampSeconds, false},
        {"later server date fetches", server_.url("/v/dated.mp4"), stampSeconds - 60, true},
        {"earlier server date keeps the file", server_.url("/v/dated.mp4"), stampSeconds + 60, false},
        {"no Last-Modified fetches", server_.url("/v/undated.mp4"), stampSeconds, true},
        {"unreachable server keeps the file", "http://127.0.0.1:" + std::to_string(closedPort) + "/v/dated.mp4",
         stampSeconds - 60, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server_.clearRequests();
        std::filesystem::remove_all(folder_);
        ASSERT_TRUE(FileManager::createDirectory(folder_).ok());
        std::string name = FileManager::lastPathComponent(c.url);
        writeFile(folder_ + "/" + name, "old");
        // Writing the file sets its date to now, so the wanted date goes on afterwards.
        setModificationTime(folder_ + "/" + name, c.localDate);

        auto recorder = std::make_shared<DownloadRecorder>();
        // The downloader is built by hand because startDownloadWithURL() starts at once, and the
        // server check has to be switched on before the start.
        auto d = std::make_shared<QFBlobDownloader>(c.url, folder_, recorder);
        d->setCacheCheckWithServer(true);
        manager().startDownload(d);
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(recorder->events.back(), "complete 1 " + folder_ + "/" + name);
        auto requests = server_.requests();
        if (c.fetches) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_EQ(requests[0].method, "HEAD");
            EXPECT_EQ(requests[1].method, "GET");
            EXPECT_EQ(readAll(folder_ + "/" + name), LoopbackServer::blobBytes(0, 2000));
            if (name == "dated.mp4") {
                // The new file takes the server's date instead of the time of the download, so the
                // next check of an unchanged file finds equal dates and keeps it.
                EXPECT_EQ(modificationTime(folder_ + "/" + name), int64_t(stampSeconds));
            }
        } else {
            EXPECT_LE(requests.size(), 1u);
            for (const auto& r : requests) EXPECT_EQ(r.method, "HEAD");
            EXPECT_EQ(readAll(folder_ + "/" + name), "old");
        }
        EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{name});
    }
}

TEST_F(QFBlobDownloadManagerTest, TemporaryFolderEmptiedMidDownloadFailsTheDownload) {
    server_.routeDrip("/v/slow.mp4", 200000, 10000, 0.02);
    auto recorder = std::make_shared<DownloadRecorder>();
    // With no folder given the download goes to the default one, the app's temporary folder, which
    // is the folder emptied below.
    auto d = manager().startDownloadWithURL(server_.url("/v/slow.mp4"), std::nullopt, recorder);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->progressCount > 0; }, 20));
    AppFileManager::cleanDirectory(AppFolders::tempPath());
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->completions, 1);
    // Only the start is compared, so the failed completion may or may not carry a path.
    EXPECT_EQ(recorder->events.back().rfind("complete 0", 0), 0u) << recorder->events.back();
    EXPECT_EQ(folderEntries(AppFolders::tempPath()), std::vector<std::string>{});
}

TEST_F(QFBlobDownloadManagerTest, CancelMidBodyWithEitherFlagRemovesTheTemporaryFileAndCompletesOnce) {
    server_.routeDrip("/v/slow.mp4", 2000000, 10000, 0.02);
    // The flag makes no difference before the download has finished: the temporary file goes
    // either way, and a cancel is a completion without success and without an error.
    for (bool remove : {true, false}) {
        SCOPED_TRACE(remove);
        auto recorder = std::make_shared<DownloadRecorder>();
        auto d = manager().startDownloadWithURL(server_.url("/v/slow.mp4"), folder_, recorder);
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return recorder->progressCount > 0; }, 20));
        EXPECT_EQ(folderEntries(folder_).size(), 1u);  // the temporary file
        d->cancelDownloadAndRemoveFile(remove);
        ASSERT_TRUE(recorder->waitForCompletion());
        EXPECT_EQ(recorder->events.back(), "complete 0");
        EXPECT_TRUE(recorder->errors.empty());
        EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{});
        d->cancelDownloadAndRemoveFile(remove);  // a second cancel changes nothing
        RunLoop::main().runUntil([] { return false; }, 0.05);
        EXPECT_EQ(recorder->completions, 1);
    }
}

TEST_F(QFBlobDownloadManagerTest, CancelBeforeStartAndCancelAllOverAQueueOfOne) {
    server_.routeDrip("/v/a.mp4", 2000000, 10000, 0.02);
    server_.routeDrip("/v/b.mp4", 2000000, 10000, 0.02);
    server_.routeDrip("/v/c.mp4", 2000000, 10000, 0.02);
    // With a limit of one, a runs while b and c wait in the queue, though all three count as
    // downloads.
    manager().setMaxConcurrentDownloads(1);
    auto a = std::make_shared<DownloadRecorder>();
    auto b = std::make_shared<DownloadRecorder>();
    auto c = std::make_shared<DownloadRecorder>();
    manager().startDownloadWithURL(server_.url("/v/a.mp4"), folder_, a);
    auto db = manager().startDownloadWithURL(server_.url("/v/b.mp4"), folder_, b);
    manager().startDownloadWithURL(server_.url("/v/c.mp4"), folder_, c);
    EXPECT_EQ(manager().downloadCount(), 3u);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return a->progressCount > 0; }, 20));

    db->cancelDownloadAndRemoveFile(false);
    ASSERT_TRUE(b->waitForCompletion());
    // A queued download that is cancelled still completes, so whoever waits for it is released,
    // but it reports no response and no error.
    EXPECT_EQ(b->events, std::vector<std::string>{"complete 0"});
    EXPECT_FALSE(manager().isDownloading(server_.url("/v/b.mp4")));

    manager().cancelAllDownloadsAndRemoveFiles(true);
    ASSERT_TRUE(a->waitForCompletion());
    ASSERT_TRUE(c->waitForCompletion());
    // Only the last event of a is compared, since it had already reported its response and
    // progress; c never started, so its whole list is known.
    EXPECT_EQ(a->events.back(), "complete 0");
    EXPECT_EQ(c->events, std::vector<std::string>{"complete 0"});
    RunLoop::main().runUntil([&] { return manager().downloadCount() == 0; }, 20);
    EXPECT_EQ(manager().downloadCount(), 0u);
    EXPECT_EQ(a->completions + b->completions + c->completions, 3);
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{});
    // Only the first ever reached the server.
    for (const auto& r : server_.requests()) EXPECT_EQ(r.path, "/v/a.mp4");
}

// A banner player that leaves the screen and comes back in one turn (its list reloaded the header
// that holds it) cancels its downloads and asks for the same URLs again at once.
TEST_F(QFBlobDownloadManagerTest, AUrlAskedForAgainRightAfterItsCancelGetsADownloadThatCompletes) {
    server_.routeDrip("/v/banner.mp4", 200000, 10000, 0.01);
    const std::string url = server_.url("/v/banner.mp4");
    auto left = std::make_shared<DownloadRecorder>();
    auto cancelled = manager().startDownloadWithURL(url, folder_, left);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return left->progressCount > 0; }, 20));
    cancelled->cancelDownloadAndRemoveFile(true);
    cancelled->setDelegate({});
    // The URL is given up as soon as the cancel is called, not when the cancelled download has
    // wound down; otherwise the next start would join a download that never finishes.
    EXPECT_FALSE(manager().isDownloading(url)) << "a download being cancelled still stands for its URL";

    auto back = std::make_shared<DownloadRecorder>();
    auto again = manager().startDownloadWithURL(url, folder_, back);
    EXPECT_NE(again, cancelled);
    ASSERT_TRUE(back->waitForCompletion());
    const std::string path = folder_ + "/banner.mp4";
    EXPECT_EQ(back->events.back(), "complete 1 " + path);
    EXPECT_EQ(back->completions, 1);
    // The full 200000 bytes show that the first download, cancelled with the remove flag, took
    // nothing from the second one's file of the same name.
    EXPECT_EQ(std::filesystem::file_size(path), 200000u);
    // The cancelled download may end after the new one completes, so the listing waits until both
    // have left the manager.
    RunLoop::main().runUntil([&] { return manager().downloadCount() == 0; }, 20);
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"banner.mp4"}) << "the finished file only: no temporary file is left";
}

TEST_F(QFBlobDownloadManagerTest, OneUrlIsOneDownloadSharedByEveryDelegate) {
    // The first 10,000 bytes go out at once; the rest waits until the test has looked at the
    // delegate set, so a busy machine cannot finish the download (and drop the set) before.
    auto held = std::make_shared<std::atomic<bool>>(true);
    server_.route("GET", "/v/shared\\.mp4", [this, held](const httplib::Request&, httplib::Response& res) {
        // Each call sends at most 10000 bytes, so the call at offset 10000 is the first to wait. A
        // stopping server ends the wait as well, or a test that returned early would leave the
        // route waiting on held.
        res.set_content_provider(100000, "application/octet-stream",
                                 [this, held](size_t offset, size_t length, httplib::DataSink& sink) {
                                     while (offset > 0 && held->load() && !server_.isStopping()) server_.sleepFor(0.01);
                                     std::string data = LoopbackServer::blobBytes(offset, std::min<size_t>(10000, length));
                                     return sink.write(data.data(), data.size());
                                 });
    });
    const std::string url = server_.url("/v/shared.mp4");
    auto first = std::make_shared<DownloadRecorder>();
    auto second = std::make_shared<DownloadRecorder>();
    auto gone = std::make_shared<DownloadRecorder>();
    auto d1 = manager().startDownloadWithURL(url, folder_, first);
    // The folder of a later start is ignored when the URL is already under way: this recorder
    // hears about the file in the first folder, and "other" stays empty.
    auto d2 = manager().startDownloadWithURL(url, home_.file("other"), second);
    auto d3 = manager().startDownloadWithURL(url, folder_, gone);
    EXPECT_EQ(d1, d2);
    EXPECT_EQ(d1, d3);
    EXPECT_EQ(manager().delegateCountForURL(url), 3u);
    gone.reset();  // a delegate that went away is dropped at the next forwarding
    // The block form refuses a URL already queued and never calls its blocks.
    DownloadRecorder blocks;
    EXPECT_EQ(manager().startDownloadWithURL(url, folder_, blocks.firstBlock(), blocks.progressBlock(),
                                             blocks.errorBlock(), blocks.completeBlock()),
              nullptr);

    // The forwarding of the first answer drops the gone delegate (on the download's thread, just
    // after it posted the callbacks: wait for it rather than read it once).
    EXPECT_TRUE(RunLoop::main().runUntil(
        [&] { return !first->events.empty() && manager().delegateCountForURL(url) == 2u; }, 60))
        << "the gone delegate was dropped when forwarding: " << manager().delegateCountForURL(url);
    held->store(false);
    ASSERT_TRUE(first->waitForCompletion());
    ASSERT_TRUE(second->waitForCompletion());
    const std::string path = folder_ + "/shared.mp4";
    EXPECT_EQ(first->events, (std::vector<std::string>{"first 200", "progress", "complete 1 " + path}));
    EXPECT_EQ(second->events, first->events);
    // Equal counts show that both heard the same number of reports, which the event lists hide
    // because they collapse a run of progress.
    EXPECT_EQ(first->progressCount, second->progressCount);
    EXPECT_EQ(server_.requestCount(), 1u);
    EXPECT_EQ(folderEntries(home_.file("other")), std::vector<std::string>{});
    EXPECT_TRUE(blocks.events.empty());
    EXPECT_FALSE(manager().hasDelegateSetForURL(url));
    EXPECT_FALSE(manager().isDownloading(url));
}

TEST_F(QFBlobDownloadManagerTest, ADelegateOfANewDownloadNeverHearsThePreviousDownloadsCompletion) {
    // Shared with the route, which the server may still run after this body ends.
    auto served = std::make_shared<std::atomic<int>>(0);
    server_.route("GET", "/v/again\\.mp4", [served](const httplib::Request&, httplib::Response& res) {
        if ((*served)++ == 0) {
            res.status = 404;
            res.set_content("no", "text/plain");
        } else {
            res.set_content(LoopbackServer::blobBytes(0, 3000), "application/octet-stream");
        }
    });
    const std::string url = server_.url("/v/again.mp4");
    auto before = std::make_shared<DownloadRecorder>();
    // Nothing here turns the main loop until the second start, so the completion of this download
    // stays queued. The sleeping loop below allows up to 6000 times 10 ms, one minute, for it to
    // end.
    manager().startDownloadWithURL(url, folder_, before);
    // The first download ends while its completion still waits on the main queue.
    for (int i = 0; i < 6000 && manager().isDownloading(url); ++i) ::usleep(10000);
    ASSERT_FALSE(manager().isDownloading(url));
    auto after = std::make_shared<DownloadRecorder>();
    // Both downloads have the same URL, and delegates are looked up by URL; the queued completion
    // still has to reach only the delegates of the download that posted it.
    manager().startDownloadWithURL(url, folder_, after);
    ASSERT_TRUE(before->waitForCompletion());
    ASSERT_TRUE(after->waitForCompletion());
    EXPECT_EQ(before->events, (std::vector<std::string>{"error 2", "complete 0"}));
    EXPECT_EQ(after->events,
              (std::vector<std::string>{"first 200", "progress", "complete 1 " + folder_ + "/again.mp4"}));
    EXPECT_FALSE(manager().hasDelegateSetForURL(url));
}

TEST_F(QFBlobDownloadManagerTest, BlockFormReportsBlocksAndADelegateOfAnotherFormHearsNothing) {
    server_.routeDrip("/v/block.mp4", 60000, 10000, 0.01);
    const std::string url = server_.url("/v/block.mp4");
    // The blocks capture a bare pointer to this recorder, so it has to stay in scope while they
    // can still be called.
    DownloadRecorder blocks;
    auto d = manager().startDownloadWithURL(url, folder_, blocks.firstBlock(), blocks.progressBlock(),
                                            blocks.errorBlock(), blocks.completeBlock());
    ASSERT_NE(d, nullptr);
    auto late = std::make_shared<DownloadRecorder>();
    // The late start gets the running download back and its delegate is put in a set, but a
    // block-form download reports to its blocks only.
    EXPECT_EQ(manager().startDownloadWithURL(url, folder_, late), d);
    ASSERT_TRUE(blocks.waitForCompletion());
    EXPECT_EQ(blocks.events,
              (std::vector<std::string>{"first 200", "progress", "complete 1 " + folder_ + "/block.mp4"}));
    EXPECT_FALSE(blocks.offMain);
    EXPECT_TRUE(late->events.empty());
    // Its set stays until a later download of the URL finishes.
    EXPECT_TRUE(manager().hasDelegateSetForURL(url));
}

TEST_F(QFBlobDownloadManagerTest, DefaultFolderAndFolderRules) {
    EXPECT_EQ(manager().defaultDownloadPath(), AppFolders::tempPath());
    EXPECT_FALSE(QFBlobDownloadManager::createDirFromPath(""));
    EXPECT_TRUE(QFBlobDownloadManager::createDirFromPath(home_.file("a/b/c")));
    // The second call finds the folder there and still answers true, so the result means that the
    // folder exists, not that it was made now.
    EXPECT_TRUE(QFBlobDownloadManager::createDirFromPath(home_.file("a/b/c")));
    writeFile(home_.file("plain"), "x");
    EXPECT_FALSE(QFBlobDownloadManager::createDirFromPath(home_.file("plain/sub")));
    manager().setDefaultDownloadPath(home_.file("plain/sub"));
    EXPECT_EQ(manager().defaultDownloadPath(), AppFolders::tempPath());
    manager().setDefaultDownloadPath(home_.file("dl"));
    EXPECT_EQ(manager().defaultDownloadPath(), home_.file("dl"));

    // A folder that cannot be made falls back to the default folder.
    server_.routeBlob("/v/x.mp4", 100, true);
    auto recorder = std::make_shared<DownloadRecorder>();
    manager().startDownloadWithURL(server_.url("/v/x.mp4"), home_.file("plain/sub"), recorder);
    ASSERT_TRUE(recorder->waitForCompletion());
    EXPECT_EQ(recorder->events.back(), "complete 1 " + home_.file("dl") + "/x.mp4");
}

TEST_F(QFBlobDownloadManagerTest, AFolderAtTheTargetPathIsKeptAndTheCompletionFails) {
    server_.routeBlob("/v/clash.mp4", 1000, true);
    // A folder takes the name the finished file needs, with something in it that a careless
    // replacement would delete.
    ASSERT_TRUE(FileManager::createDirectory(folder_ + "/clash.mp4").ok());
    writeFile(folder_ + "/clash.mp4/inside", "keep");
    auto recorder = download(server_.url("/v/clash.mp4"));
    // Unlike a 404 or a cancel, this failure carries the target path, so a path in the completion
    // does not mean success.
    EXPECT_EQ(recorder->events.back(), "complete 0 " + folder_ + "/clash.mp4");
    EXPECT_EQ(recorder->errors.size(), 1u);
    EXPECT_EQ(readAll(folder_ + "/clash.mp4/inside"), "keep");
    EXPECT_EQ(folderEntries(folder_), std::vector<std::string>{"clash.mp4"});
}

TEST_F(QFBlobDownloadManagerTest, RateTable) {
    const int64_t MiB = 1048576;
    struct Case {
        std::string name;
        int64_t expected;
        std::vector<int64_t> receivedAtTicks;  // cumulative bytes at each tick
        int64_t received;                      // when remainingTime is read
        int32_t rate;
        int32_t remaining;
    };
    // The rate is the average number of bytes gained per tick over the last six ticks, cut to a
    // whole number; the remaining time is the missing bytes divided by it, or -1 when it is 0. For
    // {1, 3} the gains 1 and 2 average 1.5, so the rate is 1 and (100 - 3) / 1 gives 97.
    const std::vector<Case> cases = {
        {"before the first tick", 10 * MiB, {}, 0, 0, -1},
        {"4 of 10 MiB at 1 MiB/s", 10 * MiB, {MiB, 2 * MiB, 3 * MiB, 4 * MiB}, 4 * MiB, int32_t(MiB), 6},
        {"integer average", 100, {1, 3}, 3, 1, 97},
        {"below 1 byte/s", 100, {0, 0, 0}, 0, 0, -1},
        {"six-sample window", 10 * MiB, {9 * MiB, 9 * MiB + 1, 9 * MiB + 2, 9 * MiB + 3, 9 * MiB + 4, 9 * MiB + 5,
                                         9 * MiB + 6},
         9 * MiB + 6, 1, int32_t(MiB - 6)},
        {"32-bit truncation", (int64_t(1) << 32) + 10 * MiB, {MiB, 2 * MiB, 3 * MiB, 4 * MiB}, 4 * MiB,
         int32_t(MiB), 6},
    };
    // In the window row the 9 MiB gain of the first of seven ticks has dropped out and six gains
    // of 1 remain; counting it would give 1348170. In the truncation row only the low 32 bits of
    // the expected size count, so 2^32 + 10 MiB acts as 10 MiB, and the missing 6 MiB at 1 MiB/s
    // take 6 seconds, not 4102.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFBlobDownloader d("http://127.0.0.1/x.mp4", folder_, std::weak_ptr<QFBlobDownloaderDelegate>());
        for (int64_t at : c.receivedAtTicks) {
            // The cumulative figure goes in before the tick, because a sample takes the gain since
            // the sample before it.
            d.setFiguresForTesting(c.expected, at);
            d.sampleTransferRate();
        }
        // These figures are set without another tick, so they count for the remaining time but
        // leave the rate alone. The first row relies on this, having no tick at all.
        d.setFiguresForTesting(c.expected, c.received);
        EXPECT_EQ(d.speedRate(), c.rate);
        EXPECT_EQ(d.remainingTime(), c.remaining);
    }
}

}  // namespace
}  // namespace rh::test
