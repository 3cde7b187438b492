/*
 * Checks how a klippet turns its stored movie, picture and watermark values into file paths, URLs,
 * cache names and share links, and what its delete and clear calls remove. The stored values may
 * be full URLs, paths on the API host, bare file names or full paths from an earlier install, and
 * the klippet's source decides between some of the answers. Tests write small files at the
 * expected places, call the klippet, then look at the disk. Where rows matter too, they save first
 * and reset the stores before counting, so the counts come from reopened stores.
 */
#include "store/Klippet.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "common/AppFileManager.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "store/Feeds.h"
#include "store/FeedsForMe.h"
#include "store/StoreTestSupport.h"

namespace rh {
namespace {

using Opt = std::optional<std::string>;

class KlippetTest : public test::StoreTest {
protected:
    // The source also picks the store: server klippets go into the remote store, anything else
    // into the local one. The row is not saved here, so tests that need it on disk save it
    // themselves. An id left out is stored as 0, not as unset.
    std::shared_ptr<Klippet> klippet(const char* source, Opt movieURL, int64_t id = 0) {
        auto k = insert<Klippet>(*(std::string(source) == kKlippetSourceServer ? remote() : local()));
        k->setKlippetSource(std::string(source));
        k->setMovieURL(std::move(movieURL));
        k->setKlippetIDValue(id);
        return k;
    }
    std::string data(const std::string& name) { return AppFolders::privateDataPath() + "/" + name; }
    std::string cache(const std::string& name) { return AppFolders::cachePath() + "/" + name; }
};

TEST_F(KlippetTest, VideoPathsBySourceAndForm) {
    const std::string api = test::kTestServerURL;
    const std::string oldInstall = "/var/mobile/Containers/Data/Application/0A1B/Library/Application Support/k123.mp4";
    struct Case {
        const char* label;
        const char* source;
        Opt movieURL;
        // The expected answers, where nullopt means no answer at all. A web URL is its own full
        // path; other values keep only their last part, placed in the private data folder. The
        // full name is the full URL for server klippets and the full path for local ones. The
        // cache name is the relative URL with each slash turned into "s" and its extension added
        // once more: "/m/v/a1.mp4" gives "smsvsa1.mp4.mp4". The query and the host play no part.
        // The rows with a space in the value have no relative URL and no cache path.
        Opt fullPath, fullURL, fullName, fileName, relative, cachePath;
    } cases[] = {
        {"https", kKlippetSourceServer, "https://cdn.test/m/v/a1.mp4?sig=9",
         "https://cdn.test/m/v/a1.mp4?sig=9", "https://cdn.test/m/v/a1.mp4?sig=9", "https://cdn.test/m/v/a1.mp4?sig=9",
         "a1.mp4?sig=9", "/m/v/a1.mp4", cache("smsvsa1.mp4.mp4")},
        {"http on another host, same path, same cache file", kKlippetSourceServer, "http://other.test/m/v/a1.mp4",
         "http://other.test/m/v/a1.mp4", "http://other.test/m/v/a1.mp4", "http://other.test/m/v/a1.mp4", "a1.mp4",
         "/m/v/a1.mp4", cache("smsvsa1.mp4.mp4")},
        {"relative on the API host", kKlippetSourceServer, "m/v/a1.mp4", data("a1.mp4"), api + "/m/v/a1.mp4",
         api + "/m/v/a1.mp4", "a1.mp4", "/m/v/a1.mp4", cache("smsvsa1.mp4.mp4")},
        {"device file named by an old install's full path", kKlippetSourceLocal, oldInstall, data("k123.mp4"),
         api + "/" + oldInstall, data("k123.mp4"), "k123.mp4", std::nullopt, std::nullopt},
        {"device file name", kKlippetSourceLocal, "k9.mp4", data("k9.mp4"), api + "/k9.mp4", data("k9.mp4"), "k9.mp4",
         "/k9.mp4", cache("sk9.mp4.mp4")},
        {"have empty movie", kKlippetSourceLocal, "have empty movie", data("have empty movie"),
         api + "/have empty movie", data("have empty movie"), "have empty movie", std::nullopt, std::nullopt},
        {"unset", kKlippetSourceLocal, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt, std::nullopt},
        // Hostile values never name a folder or a place outside it.
        {"empty", kKlippetSourceLocal, "", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
        {"slash", kKlippetSourceLocal, "/", std::nullopt, api + "//", std::nullopt, "/", "/", cache("s")},
        {"dot", kKlippetSourceLocal, ".", std::nullopt, api + "/.", std::nullopt, ".", "/.", cache("s.")},
        {"dot dot", kKlippetSourceServer, "..", std::nullopt, api + "/..", api + "/..", "..", "/..", cache("s..")},
        {"absolute with dot dot", kKlippetSourceLocal, "/a/..", std::nullopt, api + "//a/..", std::nullopt, "..",
         "//a/..", cache("ssas..")},
        {"URL with no path", kKlippetSourceServer, "https://cdn.test", "https://cdn.test", "https://cdn.test",
         "https://cdn.test", "cdn.test", "", std::nullopt},
    };
    // The full URL of a value that is not a web URL is the server address, a slash and the value
    // unchanged, so "/" ends in two slashes. A value that ends in a dot name or a bare slash still
    // gets a URL but never a full path.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        auto k = klippet(c.source, c.movieURL);
        EXPECT_EQ(k->movieURLFullPath(), c.fullPath);
        EXPECT_EQ(k->movieURLFullURL(), c.fullURL);
        EXPECT_EQ(k->movieURLFullName(), c.fullName);
        EXPECT_EQ(k->movieURLFileName(), c.fileName);
        EXPECT_EQ(k->movieURLRelativeURL(), c.relative);
        EXPECT_EQ(k->movieURLCachePath(), c.cachePath);
        // No answer is ever a folder itself.
        for (const auto& path : {k->movieURLFullPath(), k->movieURLCachePath()}) {
            if (path) {
                EXPECT_NE(*path, AppFolders::privateDataPath());
                EXPECT_NE(*path, AppFolders::cachePath());
            }
        }
    }
}

// For the first frame's cache name a colon becomes "c" and a slash "s", over the whole URL with
// scheme and host. The same picture on two hosts therefore gets two cache files, unlike a movie.
TEST_F(KlippetTest, FirstFrameCoverAndWatermarkPaths) {
    auto k = klippet(kKlippetSourceServer, "m/v/a1.mp4");
    k->setFirstFrameURL(std::string("f/a1.jpg"));
    EXPECT_EQ(k->firstFrameURLFullURL(), std::string(test::kTestServerURL) + "/f/a1.jpg");
    // The picture's cache name comes from the full URL, not its path.
    EXPECT_EQ(k->firstFrameURLCachePath(), cache("httpscssapi.reelhop.testsfsa1.jpg.jpg"));
    EXPECT_EQ(k->firstFrameURLRelativeURL(), "/f/a1.jpg");
    EXPECT_FALSE(k->firstFrameURLIsCached());
    // Being cached means just that a file exists at the cache path; three bytes are enough.
    writeFile(*k->firstFrameURLCachePath(), 3);
    EXPECT_TRUE(k->firstFrameURLIsCached());

    k->setAnimatedCoverURL(std::string(""));
    EXPECT_EQ(k->animatedCoverURLFullPath(), std::nullopt);
    // Only the name counts: the folder of an earlier home is dropped and the file is looked up in
    // today's private data folder.
    k->setAnimatedCoverURL(std::string("/old/home/c1.webp"));
    EXPECT_EQ(k->animatedCoverURLFullPath(), data("c1.webp"));

    // A watermarked movie follows the same name rule but lives in the cache folder, not in private
    // data. A web URL comes back unchanged, and ".." gives no path.
    k->setWatermarkMovieURL(std::string("/some/where/w1.mp4"));
    EXPECT_EQ(k->watermarkMovieURLFullPath(), cache("w1.mp4"));
    k->setWatermarkMovieURL(std::string("https://cdn.test/w1.mp4"));
    EXPECT_EQ(k->watermarkMovieURLFullPath(), "https://cdn.test/w1.mp4");
    k->setWatermarkMovieURL(std::string(".."));
    EXPECT_EQ(k->watermarkMovieURLFullPath(), std::nullopt);
}

// The copy sits in the temporary folder, with the network's word put between the name and the
// extension: "/x/k7.mp4" with 5 becomes "k7.facebook.mp4". The numbers 0 and 11 have no such word
// and give no path.
TEST_F(KlippetTest, CopiesForOutsideNetworks) {
    auto k = klippet(kKlippetSourceLocal, "/x/k7.mp4");
    const std::string tmp = AppFolders::tempPath();
    EXPECT_EQ(k->movieURLFullPathForSocial(5), tmp + "/k7.facebook.mp4");
    EXPECT_EQ(k->movieURLFullPathForSocial(10), tmp + "/k7.fbmsg.mp4");
    EXPECT_EQ(k->movieURLFullPathForSocial(0), std::nullopt);
    EXPECT_EQ(k->movieURLFullPathForSocial(11), std::nullopt);
    EXPECT_EQ(k->movieURLSocialPathByAppendSuffix("x"), tmp + "/k7.x.mp4");
}

TEST_F(KlippetTest, ShareLinkAndPublicId) {
    struct Case {
        // A link needs a numeric id above zero, even when a public id is stored: -4 with "abc" has
        // no link. Given that, the stored public id goes into the link, and the number is used
        // only when there is none.
        int64_t id;
        Opt bid;
        Opt link;
    } cases[] = {
        {0, std::nullopt, std::nullopt},
        {0, "abc", std::nullopt},
        {-4, "abc", std::nullopt},
        {42, std::nullopt, std::string(test::kTestWebURL) + "/v/42.html"},
        {42, "Kx9", std::string(test::kTestWebURL) + "/v/Kx9.html"},
    };
    for (const auto& c : cases) {
        auto k = klippet(kKlippetSourceServer, "m/a.mp4", c.id);
        k->setBid(c.bid);
        EXPECT_EQ(k->shareLink(), c.link) << c.id;
        // Without a stored public id, bid() falls back to the number as text, so id 0 reads "0".
        EXPECT_EQ(k->bid(), c.bid ? *c.bid : std::to_string(c.id));
    }
    // Neither a stored public id nor a numeric id: no public id, no link.
    auto unsent = klippet(kKlippetSourceLocal, "m/b.mp4");
    // The helper has already stored 0, so the id must be cleared to reach the case with no number
    // at all.
    unsent->setKlippetID(std::nullopt);
    EXPECT_EQ(unsent->bid(), "");
    EXPECT_EQ(unsent->shareLink(), std::nullopt);
}

TEST_F(KlippetTest, FileSizeReadsTheCachedCopyForServerKlippets) {
    auto server = klippet(kKlippetSourceServer, "https://cdn.test/m/v/a1.mp4");
    // A missing file counts as zero bytes, not as an error.
    EXPECT_EQ(server->fileSize(), "Zero KB");
    // The movie value is a web URL, so the size can only come from the local copy in the cache.
    // 12345 bytes read as "12 KB", with no decimals, while 1234567 bytes below read as "1.2 MB".
    writeFile(*server->movieURLCachePath(), 12345);
    EXPECT_EQ(server->fileSize(), "12 KB");

    auto device = klippet(kKlippetSourceLocal, "k1.mp4");
    EXPECT_EQ(device->fileSize(), "Zero KB");
    writeFile(*device->movieURLFullPath(), 1234567);
    EXPECT_EQ(device->fileSize(), "1.2 MB");
    // An empty movie value has no path at all and still reads as zero.
    EXPECT_EQ(klippet(kKlippetSourceLocal, std::string(""))->fileSize(), "Zero KB");
}

TEST_F(KlippetTest, DeletingALocalKlippetRemovesItsFilesAndTheRow) {
    auto k = klippet(kKlippetSourceLocal, "k1.mp4");
    // The stored folder does not exist in this home. The picture removed below is the one of the
    // same name in the private data folder.
    k->setFirstFrameURL(std::string("/elsewhere/k1.jpg"));
    writeFile(data("k1.mp4"), 10);
    writeFile(data("k1.jpg"), 10);
    // The row is stored first, so the count of zero at the end shows a real deletion and not a row
    // that was never written.
    ASSERT_TRUE(local()->saveToPersistentStoreAndWait().ok());

    EXPECT_TRUE(k->deleteLocalKlippet().ok());
    EXPECT_FALSE(FileManager::fileExists(data("k1.mp4")));
    EXPECT_FALSE(FileManager::fileExists(data("k1.jpg")));
    RHCoreDataManager::resetForTesting();
    EXPECT_EQ(*local()->countForFetchRequest(FetchRequest("Klippet")), 0u);
}

TEST_F(KlippetTest, ADraftsFilesGoWhateverTheirExtension) {
    // A draft's files with no extension, a temporary one and an upper-case one: all removed.
    const char* names[][2] = {{"draft", "frame"}, {"draft.tmp", "frame.tmp"}, {"draft.MP4", "frame.part"}};
    // Each pair is a movie name and a first frame name. Every round uses a fresh klippet and fresh
    // files, so one kind of extension cannot hide a failure in another.
    for (const auto& name : names) {
        auto k = klippet(kKlippetSourceLocal, std::string(name[0]));
        k->setFirstFrameURL(std::string(name[1]));
        writeFile(data(name[0]), 3);
        writeFile(data(name[1]), 3);
        k->clearLocalFiles();
        EXPECT_FALSE(FileManager::fileExists(data(name[0]))) << name[0];
        EXPECT_FALSE(FileManager::fileExists(data(name[1]))) << name[1];
    }
    // Never through a link: the link's target stays.
    writeFile(data("target.tmp"), 3);
    // The link lies in the private data folder, where a local klippet's movie is looked up, so its
    // name resolves to a path like any other. Only the target is checked here, not what becomes of
    // the link.
    ASSERT_EQ(::symlink(data("target.tmp").c_str(), data("link.tmp").c_str()), 0);
    klippet(kKlippetSourceLocal, std::string("link.tmp"))->clearLocalFiles();
    EXPECT_TRUE(FileManager::fileExists(data("target.tmp")));
}

// Each value is stored as movie and as first frame, under both sources, and run through both clear
// calls, because source and call lead to different paths. The values name the folders themselves,
// a folder inside, the two store files and another component's log file.
TEST_F(KlippetTest, HostileStoredPathsDeleteNothing) {
    // Open the stores, and put a folder and other components' files in the private data folder.
    RHCoreDataManager::setUp();
    ASSERT_TRUE(FileManager::createDirectory(data("workplace")).ok());
    writeFile(data("workplace/0.mov"), 5);
    writeFile(data("db.kvs-wal"), 5);
    // This is the cache name that the movie value "/" maps to.
    writeFile(cache("s"), 5);
    const char* hostile[] = {"", "/", ".", "..", "/a/..", "workplace", "/x/RHLocal.sqlite", "RHRemote.sqlite",
                             "db.kvs-wal", "https://cdn.test"};
    for (const char* value : hostile) {
        SCOPED_TRACE(value);
        for (const char* source : {kKlippetSourceLocal, kKlippetSourceServer}) {
            auto k = klippet(source, std::string(value));
            k->setFirstFrameURL(std::string(value));
            k->clearLocalFiles();
            k->clearCachedFiles();
        }
    }
    // Deleting succeeds even when the klippet's value names no file that may be removed.
    auto k = klippet(kKlippetSourceServer, std::string("/"));
    EXPECT_TRUE(k->deleteRemoteKlippet().ok());

    EXPECT_TRUE(FileManager::isDirectory(AppFolders::privateDataPath()));
    EXPECT_TRUE(FileManager::isDirectory(AppFolders::cachePath()));
    EXPECT_TRUE(FileManager::fileExists(data("workplace/0.mov")));
    EXPECT_TRUE(FileManager::fileExists(data("db.kvs-wal")));
    EXPECT_TRUE(FileManager::fileExists(data("RHLocal.sqlite")));
    EXPECT_TRUE(FileManager::fileExists(data("RHRemote.sqlite")));
    // A cache file that a hostile value happens to name by the rule is an ordinary cache file.
    EXPECT_FALSE(FileManager::fileExists(cache("s")));
    // The saves show that both stores still work after all the clearing, beyond their files being
    // present.
    EXPECT_TRUE(local()->saveToPersistentStoreAndWait().ok());
    EXPECT_TRUE(remote()->saveToPersistentStoreAndWait().ok());
}

TEST_F(KlippetTest, ClearCachedFilesRemovesOnlyThisKlippetsCopies) {
    auto a = klippet(kKlippetSourceServer, "https://cdn.test/m/a.mp4");
    a->setFirstFrameURL(std::string("https://cdn.test/f/a.jpg"));
    auto b = klippet(kKlippetSourceServer, "https://cdn.test/m/b.mp4");
    // The three cache paths differ because the URL paths do: the movies map to "smsa.mp4.mp4" and
    // "smsb.mp4.mp4".
    for (const auto& path : {a->movieURLCachePath(), a->firstFrameURLCachePath(), b->movieURLCachePath()}) {
        writeFile(*path, 4);
    }
    // The second klippet has the same host and folder, so its surviving file shows that the
    // clearing goes by exact name and not by folder.
    a->clearCachedFiles();
    EXPECT_FALSE(a->movieURLIsCached());
    EXPECT_FALSE(a->firstFrameURLIsCached());
    EXPECT_TRUE(b->movieURLIsCached());
}

// Both feed rows carry the same klippet id and point to the same klippet. The Feeds row must go
// with it, while the FeedsForMe row stays and only loses its link to the klippet.
TEST_F(KlippetTest, DeletingARemoteKlippetTakesItsMainFeedRowOnly) {
    auto k = klippet(kKlippetSourceServer, "m/a.mp4", 501);
    auto feed = insert<Feeds>(*remote());
    feed->setKlippetIDValue(501);
    feed->setKlippet(k);
    auto forMe = insert<FeedsForMe>(*remote());
    forMe->setKlippetIDValue(501);
    forMe->setKlippet(k);
    ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok());

    EXPECT_TRUE(k->deleteRemoteKlippet().ok());
    // Reopening the stores makes the checks below read what was saved, not objects still held in
    // the old context.
    RHCoreDataManager::resetForTesting();
    EXPECT_EQ(*remote()->countForFetchRequest(FetchRequest("Klippet")), 0u);
    EXPECT_EQ(*remote()->countForFetchRequest(FetchRequest("Feeds")), 0u);
    auto rows = remote()->fetch<FeedsForMe>(FetchRequest("FeedsForMe"));
    ASSERT_TRUE(rows.ok());
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_FALSE(rows->at(0)->klippet());
}

}  // namespace
}  // namespace rh
