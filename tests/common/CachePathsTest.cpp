/*
 * Checks how a URL or stored path becomes a file name in the cache folder, and how the related
 * path helpers treat odd input. One name rule feeds the cache path, the image path and the "is it
 * cached" checks, so a file written through localCachedPath is found again by isCached. Input that
 * can't name a single file yields an empty optional instead of a path. The fixture installs a
 * fixed server URL before each test and resets the seams afterwards.
 */
#include "common/CachePaths.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/CommonSeams.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class CachePathsTest : public test::TestHomeTest {
protected:
    // Stored paths without a leading slash are completed with this address, so the expected
    // results need a fixed one.
    void SetUp() override { CommonSeams::setServerURLProvider([] { return std::string("https://api.example.test"); }); }
    void TearDown() override { CommonSeams::resetForTesting(); }
};

// A slash becomes "s", a colon becomes "c", and the extension is appended a second time:
// "/m/cover" gives "smscover", "/m/v/a1.mp4" gives "smsvsa1.mp4" plus ".mp4". The extension is
// what follows the last dot, query included, and a leading dot as in ".hidden" starts none.
// Changing the rule would orphan files cached under the old names.
TEST_F(CachePathsTest, CacheNamesFollowTheRuleByteForByte) {
    struct Case {
        const char* input;
        const char* name;
    } cases[] = {
        {"/m/v/a1.mp4", "smsvsa1.mp4.mp4"},
        {"/m/cover", "smscover"},
        {"/a/b.tar.gz", "sasb.tar.gz.gz"},
        {"https://h.test/x/a.jpg?v=2", "httpscssh.testsxsa.jpg?v=2.jpg?v=2"},
        {"/k/%20a.webp", "sks%20a.webp.webp"},
        {"/", "s"},
        {"a", "a"},
        {"/x/.hidden", "sxs.hidden"},
    };
    for (const auto& c : cases) {
        auto name = cacheFileName(c.input);
        ASSERT_TRUE(name) << c.input;
        EXPECT_EQ(*name, c.name) << c.input;
        EXPECT_EQ(*localCachedPath(c.input), AppFolders::cachePath() + "/" + c.name) << c.input;
        EXPECT_EQ(imageCachePath(c.input), localCachedPath(c.input));
    }
}

TEST_F(CachePathsTest, ValuesThatNameNoFileHaveNoCachePath) {
    // The explicit length 3 keeps the NUL byte in the string; built from the literal alone it
    // would end after "a".
    for (std::string hostile : {std::string(""), std::string("."), std::string(".."), std::string("a\0b", 3)}) {
        EXPECT_FALSE(cacheFileName(hostile)) << hostile;
        EXPECT_FALSE(localCachedPath(hostile)) << hostile;
        // The cache folder itself exists, yet nothing counts as cached through these.
        EXPECT_FALSE(isCached(hostile)) << hostile;
        EXPECT_FALSE(isImageCached(hostile)) << hostile;
    }
}

// The two URLs differ in one character after 300 equal ones, so plain cutting would give both the
// same name and one video would be taken for the other.
TEST_F(CachePathsTest, OverLongNamesAreShortenedTheSameWayEveryTime) {
    const std::string base = "https://h.test/" + std::string(300, 'x');
    const std::string a = base + "a.mp4";
    const std::string b = base + "b.mp4";
    auto nameA = cacheFileName(a);
    auto nameB = cacheFileName(b);
    ASSERT_TRUE(nameA && nameB);
    EXPECT_LE(nameA->size(), kMaxCacheFileNameBytes);
    EXPECT_NE(*nameA, *nameB);
    EXPECT_EQ(*nameA, *cacheFileName(a));
    EXPECT_EQ(nameA->substr(nameA->size() - 4), ".mp4");
    // Writer and reader agree: a file written under the shortened name counts as cached.
    std::ofstream(*localCachedPath(a)) << "video";
    // The temporary stream above closes at the end of its statement, so the file already exists
    // here.
    EXPECT_TRUE(isCached(a));
    EXPECT_FALSE(isCached(b));
    // A name of exactly 255 bytes is kept whole.
    const std::string exact(255, 'y');
    EXPECT_EQ(*cacheFileName(exact), exact);
}

TEST_F(CachePathsTest, ShortenedNamesFitTheFileSystemForEveryExtensionLength) {
    for (size_t extensionBytes = 0; extensionBytes <= 20; ++extensionBytes) {
        // The lengths straddle the limit. 250 gives "scs" plus 250 = 253 bytes without an
        // extension, while a one-byte extension, counted twice with its dots, makes 257 and forces
        // shortening.
        for (size_t nameBytes : {250u, 255u, 256u, 300u, 600u, 1000u}) {
            // "jpg?v=1234567890" is what a cover URL's query makes of an extension.
            std::string extension = std::string("jpg?v=1234567890abcd").substr(0, extensionBytes);
            std::string url = "/c/" + std::string(nameBytes, 'n');
            if (extensionBytes) url += "." + extension;
            auto name = cacheFileName(url);
            ASSERT_TRUE(name) << url;
            EXPECT_LE(name->size(), kMaxCacheFileNameBytes) << url;
            auto path = localCachedPath(url);
            std::ofstream(*path) << "cover";
            EXPECT_TRUE(isCached(url)) << extensionBytes << " " << nameBytes;
            EXPECT_TRUE(FileManager::removeItem(*path).ok());
        }
    }
    // Up to 13-byte extensions the head keeps its 200 bytes: "<200 bytes>-<40 hex>.<extension>".
    const std::string url = "/c/" + std::string(400, 'n') + ".jpg?v=1234567";
    auto name = cacheFileName(url);
    ASSERT_TRUE(name);
    // The parts add up to 255 bytes, so with a 13-byte extension no room is left and a longer one
    // has to take bytes from the head.
    EXPECT_EQ(name->size(), 200u + 1 + 40 + 1 + 13);
    // The head is cut from the rewritten name, not from the URL: "/c/" has become "scs", followed
    // by 197 of the 400 letters.
    EXPECT_EQ(name->substr(0, 200), "scs" + std::string(197, 'n'));
}

TEST_F(CachePathsTest, IsCachedFollowsTheFile) {
    const std::string url = "https://h.test/f/first.jpg";
    EXPECT_FALSE(isCached(url));
    std::ofstream(*localCachedPath(url)) << "jpg";
    EXPECT_TRUE(isCached(url));
    EXPECT_TRUE(isImageCached(url));
}

// An http or https URL is reduced to its decoded path, without query, fragment or a trailing
// slash, though a lone "/" stays. One that doesn't parse, such as a URL with a raw space, gives no
// value. Other text comes back unchanged, including "httpword", which merely begins like a URL.
TEST_F(CachePathsTest, RelativeUrls) {
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    } cases[] = {
        {"https://h.test/v/a1.mp4?sig=1#frag", "/v/a1.mp4"},
        {"http://h.test/v/a%20b.mp4", "/v/a b.mp4"},
        {"https://h.test/v/dir/", "/v/dir"},
        {"https://h.test/", "/"},
        {"https://h.test", ""},
        {"http://h.test/a b.mp4", std::nullopt},
        {"ftp://h.test/a.mp4", "ftp://h.test/a.mp4"},
        {"v/a.mp4", "v/a.mp4"},
        {"/local/a.mp4", "/local/a.mp4"},
        {"httpword", "httpword"},
    };
    for (const auto& c : cases) EXPECT_EQ(relativeURL(c.input), c.expected) << c.input;
    // A URL with no path names no cache file.
    EXPECT_FALSE(localCachedPath(*relativeURL("https://h.test")));
}

// A leading slash means a path below the private data folder, a leading "http" is kept as it is,
// and the rest is appended to the server URL. Dot segments are judged by where they end: "/a/.."
// lands on the data folder itself and "/a/../../x" above it, so both are refused.
TEST_F(CachePathsTest, AbsoluteFormOfStoredPaths) {
    const std::string data = AppFolders::privateDataPath();
    struct Case {
        const char* input;
        std::optional<std::string> expected;
    } cases[] = {
        {"/k/a.mp4", data + "/k/a.mp4"},
        {"/a.mp4", data + "/a.mp4"},
        {"http://h.test/a.mp4", "http://h.test/a.mp4"},
        {"httpfoo", "httpfoo"},
        {"v/a.mp4", "https://api.example.test/v/a.mp4"},
        // Hostile: the private data folder itself or a place outside it.
        {"/", std::nullopt},
        {"//", std::nullopt},
        {"/.", std::nullopt},
        {"/..", std::nullopt},
        {"/../etc/passwd", std::nullopt},
        {"/a/../../x", std::nullopt},
        {"/a/..", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(convertToAbosolutePath(c.input), c.expected) << c.input;
}

TEST_F(CachePathsTest, FileInFolderRefusesNamesThatAreNotOneFile) {
    EXPECT_EQ(fileInFolder("/d", "a.mp4"), "/d/a.mp4");
    // Three dots are an ordinary file name; just "." and ".." have a special meaning to the file
    // system.
    EXPECT_EQ(fileInFolder("/d", "..."), "/d/...");
    for (std::string bad : {std::string(""), std::string("."), std::string(".."), std::string("/"),
                            std::string("a/b"), std::string("a\0", 2)}) {
        EXPECT_FALSE(fileInFolder("/d", bad)) << bad;
    }
    EXPECT_FALSE(fileInFolder("", "a"));
}

TEST_F(CachePathsTest, RelativePathIsTheLastComponent) {
    EXPECT_EQ(relativePath("/k/v/a.mp4"), "a.mp4");
    EXPECT_EQ(relativePath("https://h.test/v/a.mp4"), "a.mp4");
    EXPECT_EQ(relativePath("a.mp4"), "a.mp4");
    // The root has no last component to return, so the slash itself comes back.
    EXPECT_EQ(relativePath("/"), "/");
}

// The halving rounds up: "abc" has three non-zero bytes in UTF-16 and gives (3 + 1) / 2 = 2, while
// "ab" has two and gives 1. Each of the two CJK characters has two non-zero bytes, four in total,
// hence 2.
TEST_F(CachePathsTest, MixedLengthCountsNonZeroUtf16BytesHalved) {
    EXPECT_EQ(mixedLength(""), 0u);
    EXPECT_EQ(mixedLength("abc"), 2u);
    EXPECT_EQ(mixedLength("ab"), 1u);
    EXPECT_EQ(mixedLength("\xE4\xB8\xAD\xE6\x96\x87"), 2u);  // two CJK characters
    EXPECT_EQ(mixedLength("\xF0\x9F\x98\x80"), 2u);           // one emoji: two units, four non-zero bytes
}

}  // namespace
}  // namespace rh
