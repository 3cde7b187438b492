// The advert template archive: unpacking hostile and damaged archives, the fetch through the
// download manager from a loopback HTTPS server (first fetch, unchanged archive, newer archive,
// failed download, an http setting), and the local-first template requests.
#include <sys/stat.h>

#include <filesystem>

#include "ContentTestSupport.h"
#include "common/AppFileManager.h"
#include "content/ADTemplateZipHelper.h"
#include "content/QFBlobDownloadManager.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "support/TestHome.h"
#include "support/ZipWriting.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

namespace fs = std::filesystem;

// The helper appends this path to the configured webBaseURL, so the test servers must answer at
// exactly this place.
constexpr const char* kArchivePath = "/adv-template/templates.zip";

// Every file and folder below `root`, relative, sorted.
std::vector<std::string> treeBelow(const std::string& root) {
    // A missing root sets the error code and gives an empty list, which tests rely on when nothing
    // may have been unpacked. Folders carry a trailing slash, so a file can't pass for a folder of
    // the same name. Sorting is needed because directory iteration has no fixed order.
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        out.push_back(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

// Gives each test an unpack folder and a way to build archives. The download manager and the
// configuration are shared objects, so they are reset on both sides of a test.
class ADTemplateZipHelperTest : public TestHomeTest {
protected:
    void SetUp() override {
        QFBlobDownloadManager::resetForTesting();
        AppConfiguration::resetForTesting();
        // The downloaded archive is kept in the temp folder, so that folder has to exist before a
        // fetch.
        ASSERT_TRUE(FileManager::createDirectory(AppFolders::tempPath()).ok());
        folder_ = ADTemplateZipHelper::advTemplatesFolder();
    }
    void TearDown() override {
        QFBlobDownloadManager::resetForTesting();
        AppConfiguration::resetForTesting();
    }

    std::string archive(const std::string& name, const std::vector<ZipEntrySpec>& entries) {
        std::string path = home_.file(name);
        // A failure to write the archive is reported here, yet the path is still returned, because
        // a function with a result can't use ASSERT.
        EXPECT_TRUE(writeZipArchive(path, entries));
        return path;
    }

    std::string folder_;
};

TEST_F(ADTemplateZipHelperTest, HostileArchiveLeavesNothingOutsideTheFolderAndKeepsTheGoodEntries) {
    ASSERT_TRUE(FileManager::createDirectory(folder_).ok());
    // An earlier version of a page that the archive carries in damaged form, to show that a failed
    // entry doesn't destroy what was there.
    writeFile(folder_ + "/corrupt.html", "earlier page");
    // The third field of an entry stores it uncompressed, so that its text can be found in the
    // archive bytes. The fourth makes it a link, with the contents as its target.
    const std::string path = archive("hostile.zip", {
                                                        {"index.html", "<p>index</p>"},
                                                        {"../x", "escaped"},
                                                        {"/abs/x", "absolute"},
                                                        {"a/../../x", "escaped through a folder"},
                                                        {"a/./b/page.html", "<p>nested</p>"},
                                                        {"link", "/etc/passwd", false, true},
                                                        {"corrupt.html", "CORRUPT-ENTRY-PAYLOAD", true},
                                                        {"fresh.html", "FRESH-ENTRY-PAYLOAD", true},
                                                        {"dir/", ""},
                                                        {"last.html", "<p>last</p>"},
                                                    });
    // Damage the stored entry's bytes so its CRC no longer matches.
    std::string bytes = readAll(path);
    size_t at = bytes.find("CORRUPT-ENTRY-PAYLOAD");
    ASSERT_NE(at, std::string::npos);
    // One byte is replaced in place. Lengths and offsets stay valid, so the entry is found and
    // read and fails at its checksum.
    bytes[at] = 'X';
    at = bytes.find("FRESH-ENTRY-PAYLOAD");
    ASSERT_NE(at, std::string::npos);
    bytes[at] = 'X';
    writeFile(path, bytes);

    ADTemplateUnzipSummary summary = ADTemplateZipHelper::extractAdvTemplateZip(path);
    EXPECT_TRUE(summary.opened);
    // index.html, a/./b/page.html and last.html. The folder entry "dir/" is created but appears in
    // none of the three counts, which add up to nine for ten entries.
    EXPECT_EQ(summary.written, 3);
    // The two paths that climb out with "..", the absolute path and the link. A refused entry
    // doesn't stop the ones after it.
    EXPECT_EQ(summary.refused, 4);
    EXPECT_EQ(summary.failed, 2);  // the damaged entries: the earlier file stays, a new one never appears
    // "a/./b" has been reduced to "a/b", and fresh.html is absent because its damaged contents
    // were not left behind.
    EXPECT_EQ(treeBelow(folder_), (std::vector<std::string>{"a/", "a/b/", "a/b/page.html", "corrupt.html", "dir/",
                                                            "index.html", "last.html"}));
    EXPECT_EQ(readAll(folder_ + "/index.html"), "<p>index</p>");
    EXPECT_EQ(readAll(folder_ + "/a/b/page.html"), "<p>nested</p>");
    EXPECT_EQ(readAll(folder_ + "/corrupt.html"), "earlier page");
    // Places where the escaping entries could have ended up if their paths had been followed.
    EXPECT_FALSE(fs::exists(AppFileManager::privateDataPath() + "/x"));
    EXPECT_FALSE(fs::exists(AppFolders::home() + "/x"));
    EXPECT_FALSE(fs::exists("/abs/x"));
}

TEST_F(ADTemplateZipHelperTest, LinksPlacedInTheFolderAreNotFollowed) {
    // A link left in the folder (by an older install or anything else) must not carry an entry out.
    const std::string outside = home_.file("outside");
    ASSERT_TRUE(FileManager::createDirectory(outside).ok());
    ASSERT_TRUE(FileManager::createDirectory(folder_).ok());
    // One link stands in for a folder on the way to an entry, the other below for the entry's own
    // file. The two cases end differently.
    fs::create_directory_symlink(outside, folder_ + "/sub");
    writeFile(outside + "/file.html", "outside");
    fs::create_symlink(outside + "/file.html", folder_ + "/file.html");

    const std::string path = archive("links.zip", {{"sub/page.html", "through a link"}, {"file.html", "replaced"}});
    ADTemplateUnzipSummary summary = ADTemplateZipHelper::extractAdvTemplateZip(path);
    EXPECT_EQ(summary.written, 1);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(treeBelow(outside), std::vector<std::string>{"file.html"});
    EXPECT_EQ(readAll(outside + "/file.html"), "outside");
    EXPECT_FALSE(fs::is_symlink(folder_ + "/file.html"));  // the link itself was replaced by the file
    EXPECT_EQ(readAll(folder_ + "/file.html"), "replaced");
}

TEST_F(ADTemplateZipHelperTest, DamagedArchivesUnpackAsFarAsTheyGoWithoutACrash) {
    const std::string good = archive("good.zip", {{"one.html", std::string(5000, 'a')}, {"two.html", "two"}});
    // The cases below are cut from the bytes of this intact archive, so their damage is exactly
    // the part removed.
    const std::string bytes = readAll(good);
    struct Case {
        const char* name;
        std::string contents;
    };
    // A zip reader starts from the end record, which takes 22 bytes without a comment. Cutting 10
    // leaves it incomplete, so nothing is unpacked although both entries are still there in full.
    const Case cases[] = {
        {"empty file", ""},
        {"not an archive", "<html>an error page</html>"},
        {"cut in the middle", bytes.substr(0, bytes.size() / 2)},
        {"cut before the end record", bytes.substr(0, bytes.size() - 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case without the folder, so that files from an earlier case can't hide or
        // cause a failure.
        fs::remove_all(folder_);
        const std::string path = home_.file("damaged.zip");
        writeFile(path, c.contents);
        ADTemplateUnzipSummary summary = ADTemplateZipHelper::extractAdvTemplateZip(path);
        EXPECT_EQ(summary.written, 0);
        EXPECT_TRUE(treeBelow(folder_).empty());
    }
    // A local entry whose header is damaged is skipped, the next one still unpacks.
    std::string broken = bytes;
    // The search starts at 4 to pass over the first entry's own signature at offset 0 and proves
    // that a second local entry exists.
    size_t second = broken.find("PK\x03\x04", 4);
    ASSERT_NE(second, std::string::npos);
    // The directory at the end of the archive is untouched and still lists both entries, so the
    // reader can go on to the second after the first fails.
    broken[0] = 'Q';  // the first entry's local header signature
    const std::string path = home_.file("first-broken.zip");
    writeFile(path, broken);
    ADTemplateUnzipSummary summary = ADTemplateZipHelper::extractAdvTemplateZip(path);
    EXPECT_EQ(summary.failed, 1);
    EXPECT_EQ(treeBelow(folder_), std::vector<std::string>{"two.html"});
}

// Adds a loopback HTTPS server to the fixture. The test sets what is served with serve, runs
// fetch, then looks at the requests the server saw and at the files on disk.
class ADTemplateDownloadTest : public ADTemplateZipHelperTest {
protected:
    void SetUp() override {
        // The base comes first because it resets the download manager and the configuration; run
        // later, it would undo the session and address set below.
        ADTemplateZipHelperTest::SetUp();
        server_ = std::make_unique<LoopbackServer>(authority_.issue({"127.0.0.1"}));
        // Makes the session accept certificates from the test's own authority, which no system
        // would know.
        QFBlobDownloadManager::configureSessionForTesting({authority_.certificateDer()}, {});
        AppConfiguration::shared().set("webBaseURL", Value("https://127.0.0.1:" + std::to_string(server_->port())));
        server_->route("GET", kArchivePath, [this](const httplib::Request&, httplib::Response& res) {
            // Requests are answered off the test's thread, so the served data is read under the
            // lock that serve takes to change it.
            std::lock_guard lock(mu_);
            // A failing answer carries neither a date nor an archive.
            if (status_ != 200) {
                res.status = status_;
                return;
            }
            res.set_header("Last-Modified", lastModified_);
            res.set_content(archiveBytes_, "application/zip");
        });
    }
    void TearDown() override {
        // The handler uses members declared after server_, and those are destroyed before it.
        // Stopping the server here makes sure no request still runs by then.
        server_->stop();
        ADTemplateZipHelperTest::TearDown();
    }

    void serve(const std::vector<ZipEntrySpec>& entries, const std::string& lastModified, int status = 200) {
        std::string bytes = readAll(archive("served.zip", entries));
        // The archive is built before the lock is taken. Bytes, date and status then change
        // together, so a request can't see a new archive with an old date.
        std::lock_guard lock(mu_);
        archiveBytes_ = std::move(bytes);
        lastModified_ = lastModified;
        status_ = status;
    }
    // Runs one fetch to its end: the main loop turns until the manager holds no download and the
    // callbacks it posted have run.
    void fetch() {
        ADTemplateZipHelper::downloadTemplate();
        EXPECT_TRUE(RunLoop::main().runUntil(
            [] { return QFBlobDownloadManager::sharedInstance().downloadCount() == 0; }, 20));
        // The condition never holds, so the loop turns for the full interval and gives the
        // callbacks time to unpack the archive.
        RunLoop::main().runUntil([] { return false; }, 0.1);
    }
    // Lists requests since the server's last clearRequests, which is how a test looks at one fetch
    // alone.
    std::vector<std::string> methods() {
        std::vector<std::string> out;
        for (const auto& r : server_->requests()) out.push_back(r.method);
        return out;
    }
    std::string archiveCopy() const { return AppFolders::tempPath() + "/templates.zip"; }

    TestCertificateAuthority authority_;
    std::unique_ptr<LoopbackServer> server_;
    std::mutex mu_;
    std::string archiveBytes_;
    std::string lastModified_;
    int status_ = 200;
};

TEST_F(ADTemplateDownloadTest, FetchesOnceThenChecksTheDateAndUnpacksOnEveryLaunch) {
    const std::string first = "Tue, 01 Mar 2016 08:15:02 GMT";
    const std::string later = "Wed, 02 Mar 2016 09:00:00 GMT";
    serve({{"banner.html", "v1"}, {"css/site.css", "body{}"}}, first);

    fetch();
    // No kept archive exists yet, so there is no date to compare and the first fetch goes straight
    // to GET.
    EXPECT_EQ(methods(), std::vector<std::string>{"GET"});
    EXPECT_EQ(readAll(folder_ + "/banner.html"), "v1");
    EXPECT_EQ(readAll(folder_ + "/css/site.css"), "body{}");
    // The kept copy takes the server's date rather than the time of download, so a later fetch can
    // compare it with Last-Modified.
    EXPECT_EQ(modificationTime(archiveCopy()), int64_t(parseHttpDate(first)->secondsSince1970()));

    // Unchanged on the server: a HEAD only, and the kept archive is unpacked again.
    writeFile(folder_ + "/banner.html", "edited on the device");
    server_->clearRequests();
    fetch();
    EXPECT_EQ(methods(), std::vector<std::string>{"HEAD"});
    EXPECT_EQ(readAll(folder_ + "/banner.html"), "v1");

    // Newer on the server: fetched again, dated by the server, unpacked over the old files.
    serve({{"banner.html", "v2"}}, later);
    server_->clearRequests();
    fetch();
    // The HEAD shows a later date than that of the kept copy, and that triggers the GET.
    EXPECT_EQ(methods(), (std::vector<std::string>{"HEAD", "GET"}));
    EXPECT_EQ(readAll(folder_ + "/banner.html"), "v2");
    // The second archive no longer contains this file, so its presence shows that unpacking adds
    // and overwrites without clearing the folder first.
    EXPECT_EQ(readAll(folder_ + "/css/site.css"), "body{}");  // files are never removed
    EXPECT_EQ(modificationTime(archiveCopy()), int64_t(parseHttpDate(later)->secondsSince1970()));
}

TEST_F(ADTemplateDownloadTest, FailedDownloadLeavesTheFolderAsItWas) {
    ASSERT_TRUE(FileManager::createDirectory(folder_).ok());
    writeFile(folder_ + "/banner.html", "from an earlier launch");
    serve({{"banner.html", "never seen"}}, "Tue, 01 Mar 2016 08:15:02 GMT", 500);
    fetch();
    // With no kept copy there is no HEAD, and the failed GET is not repeated within the fetch.
    EXPECT_EQ(methods(), std::vector<std::string>{"GET"});
    EXPECT_EQ(treeBelow(folder_), std::vector<std::string>{"banner.html"});
    EXPECT_EQ(readAll(folder_ + "/banner.html"), "from an earlier launch");
    // The failed answer must not be kept as the archive: a copy here would be compared by date and
    // unpacked on a later launch.
    EXPECT_FALSE(fs::exists(archiveCopy()));
}

TEST_F(ADTemplateDownloadTest, OnlyAnHttpsSettingIsFetched) {
    // A working server at the right path, so an http setting would succeed if the scheme were not
    // checked.
    LoopbackServer plain;
    plain.routeText("GET", kArchivePath, 200, "not fetched");
    const std::string settings[] = {"http://127.0.0.1:" + std::to_string(plain.port()), "", "ftp://127.0.0.1"};
    for (const std::string& setting : settings) {
        SCOPED_TRACE(setting);
        AppConfiguration::shared().set("webBaseURL", Value(setting));
        EXPECT_EQ(ADTemplateZipHelper::templateArchiveURL(), "");
        ADTemplateZipHelper::downloadTemplate();
        // Checked at once, without turning the loop: a refused setting doesn't even start a
        // download.
        EXPECT_EQ(QFBlobDownloadManager::sharedInstance().downloadCount(), 0u);
    }
    // Confirms from the server's side that the http setting led to no request.
    EXPECT_EQ(plain.requestCount(), 0u);

    // A server whose certificate the session does not trust is not fetched from either.
    TestCertificateAuthority stranger("Stranger Authority");
    LoopbackServer untrusted(stranger.issue({"127.0.0.1"}));
    untrusted.routeText("GET", kArchivePath, 200, "not fetched");
    AppConfiguration::shared().set("webBaseURL", Value("https://127.0.0.1:" + std::to_string(untrusted.port())));
    // The download must also end on a failed connection, otherwise the wait inside fetch would run
    // into its limit.
    fetch();
    EXPECT_FALSE(fs::exists(archiveCopy()));
    EXPECT_TRUE(treeBelow(folder_).empty());
}

TEST_F(ADTemplateZipHelperTest, TemplateRequestsPreferTheLocalFile) {
    // A folder that bears a template's name, to show that existence alone is not enough for the
    // local choice.
    ASSERT_TRUE(FileManager::createDirectory(folder_ + "/folder.html").ok());
    writeFile(folder_ + "/banner.html", "local");
    const std::string local = Url::fromFilePath(folder_ + "/banner.html").toString();
    struct Case {
        std::string address;
        std::string url;  // "" = the address itself, remote
    };
    // The last path component, without the query, is looked up in the folder, so both banner
    // addresses find the same file whatever their host. "..", an address with no last component
    // and a name that isn't there fall back to the remote address.
    const Case cases[] = {
        {"https://cdn.reelhop.example/adv/banner.html", local},
        {"https://other.reelhop.example/t/v2/banner.html?lang=fr", local},  // one last component, one file
        {"https://cdn.reelhop.example/adv/missing.html", ""},
        {"https://cdn.reelhop.example/adv/..", ""},
        {"https://cdn.reelhop.example/", ""},
        {"https://cdn.reelhop.example/adv/folder.html", ""},  // names a folder, not a file
        {"not a url", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        HttpRequest request = ADTemplateZipHelper::advItemRequest(c.address);
        if (c.url.empty()) {
            EXPECT_EQ(request.url(), c.address);
            // A remote template is taken from the cache when one is held there and loaded
            // otherwise, with a limit of 30 seconds.
            EXPECT_EQ(request.cachePolicy(), HttpRequest::CachePolicy::ReturnCacheDataElseLoad);
            EXPECT_EQ(request.timeoutInterval(), 30.0);
        } else {
            EXPECT_EQ(request.url(), c.url);
        }
    }
}

}  // namespace
}  // namespace rh::test
