/*
 * Checks the folder helpers of the app against a real file tree: the paths they hand out, how they
 * empty a folder and how they add up sizes. The fixture builds on TestHomeTest, whose home_
 * supplies the paths for test folders, while the workplace, cache and user data live under
 * AppFolders. Sizes combine files on disk with an image cache figure that comes from a provider in
 * CommonSeams. That provider is shared state, so TearDown resets it after each test.
 */
#include "common/AppFileManager.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "common/CommonSeams.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/FileManager.h"
#include "support/TestHome.h"
#include "support/CapturedLog.h"

namespace rh {
namespace {

void writeFile(const std::string& path, size_t bytes) {
    // The stream closes when the function returns, so the bytes are on disk before the caller
    // measures or deletes the file.
    std::ofstream out(path, std::ios::binary);
    out << std::string(bytes, 'x');
}

class AppFileManagerTest : public test::TestHomeTest {
protected:
    void TearDown() override { CommonSeams::resetForTesting(); }
    std::string folder(const std::string& name) {
        std::string path = home_.file(name);
        // EXPECT rather than ASSERT, because a fatal gtest assertion can't be used in a function
        // that returns a value.
        EXPECT_TRUE(FileManager::createDirectory(path).ok());
        return path;
    }
};

TEST_F(AppFileManagerTest, FixedPaths) {
    EXPECT_EQ(AppFileManager::userdataFilePath(), AppFolders::privateDataPath() + "/userdata.dat");
    EXPECT_EQ(AppFileManager::advTemplatesPath(), AppFolders::privateDataPath() + "/adv_templates");
    EXPECT_EQ(AppFileManager::cachePath(), AppFolders::cachePath());
}

TEST_F(AppFileManagerTest, WorkplaceComesBackAfterBeingDeleted) {
    const std::string workplace = AppFileManager::workplacePath();
    EXPECT_EQ(workplace, AppFolders::privateDataPath() + "/workplace");
    EXPECT_TRUE(FileManager::isDirectory(workplace));
    ASSERT_TRUE(FileManager::removeItem(workplace).ok());
    // Asking for the path is what recreates the folder, so callers may write into the result
    // without creating it first.
    EXPECT_EQ(AppFileManager::workplacePath(), workplace);
    EXPECT_TRUE(FileManager::isDirectory(workplace));
}

// Hidden entries are spared at the top level, with their contents. A visible folder goes as a
// whole, so sub/.hiddenInSub disappears along with sub.
TEST_F(AppFileManagerTest, CleanDirectorySparesHiddenEntriesAndNeverFollowsLinks) {
    const std::string dir = folder("clean");
    const std::string outside = folder("outside");
    writeFile(outside + "/keep.txt", 3);
    writeFile(dir + "/a.mp4", 10);
    writeFile(dir + "/.hidden", 1);
    ASSERT_TRUE(FileManager::createDirectory(dir + "/.hiddenDir").ok());
    writeFile(dir + "/.hiddenDir/inside.txt", 1);
    ASSERT_TRUE(FileManager::createDirectory(dir + "/sub/deeper").ok());
    writeFile(dir + "/sub/deeper/b.mp4", 10);
    writeFile(dir + "/sub/.hiddenInSub", 1);
    ASSERT_EQ(::symlink(outside.c_str(), (dir + "/link").c_str()), 0);

    AppFileManager::cleanDirectory(dir);

    EXPECT_TRUE(FileManager::isDirectory(dir));
    auto left = FileManager::contentsOfDirectory(dir);
    ASSERT_TRUE(left.ok());
    // The comparison is exact and ordered: a.mp4, sub and link must be gone, and the two hidden
    // entries must be listed in this order.
    EXPECT_EQ(*left, (std::vector<std::string>{".hidden", ".hiddenDir"}));
    EXPECT_TRUE(FileManager::fileExists(dir + "/.hiddenDir/inside.txt"));
    // The link went, what it pointed at stayed.
    EXPECT_TRUE(FileManager::fileExists(outside + "/keep.txt"));
}

TEST_F(AppFileManagerTest, AnEnumerationErrorIsLoggedWithItsTextAndTheEntry) {
    test::CapturedLog log;
    const std::string missing = home_.file("no such folder");
    AppFileManager::cleanDirectory(missing);
    // Capture ends before the lines are read, so the list holds what cleanDirectory logged and
    // nothing later.
    log.stop();
    const auto errors = log.lines(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1u);
    // The entry is expected in its URL form. The folder name contains spaces, so any escaping done
    // by Url is part of the comparison.
    EXPECT_EQ(errors[0], "[Error] " + std::string(std::strerror(ENOENT)) + " (" + Url::fromFilePath(missing).toString() + ")");
}

TEST_F(AppFileManagerTest, CleanWorkspaceEmptiesTheWorkplace) {
    writeFile(AppFileManager::workplacePath() + "/0.mov", 5);
    AppFileManager::cleanWorkspace();
    EXPECT_TRUE(FileManager::contentsOfDirectory(AppFileManager::workplacePath())->empty());
}

TEST_F(AppFileManagerTest, FolderSizeCountsDirectFilesPlusTheImageCache) {
    CommonSeams::setImageCacheDiskSizeProvider([] { return uint64_t(7); });
    const std::string dir = folder("sized");
    writeFile(dir + "/ten.bin", 10);
    writeFile(dir + "/.hidden", 100);
    ASSERT_TRUE(FileManager::createDirectory(dir + "/sub").ok());
    writeFile(dir + "/sub/big.bin", 1 << 20);
    // The 10 bytes of ten.bin plus 7 from the provider. The 100 hidden bytes and the 1 MiB file
    // inside sub are left out.
    EXPECT_EQ(AppFileManager::folderSize(dir), 10u + 7u);
    // A missing folder adds zero instead of failing, which leaves the 7 bytes of the image cache.
    EXPECT_EQ(AppFileManager::folderSize(home_.file("missing")), 7u);
}

TEST_F(AppFileManagerTest, CacheSizeText) {
    // 37.4 MiB of image cache and nothing in the cache folder rounds to "37 MB".
    CommonSeams::setImageCacheDiskSizeProvider([] { return uint64_t(37.4 * 1048576); });
    EXPECT_EQ(AppFileManager::cacheSize(), "37 MB");
    writeFile(AppFileManager::cachePath() + "/a.mp4", 1 << 20);
    // One more MiB on disk makes 37.4 + 1 = 38.4, which rounds to 38.
    EXPECT_EQ(AppFileManager::cacheSize(), "38 MB");
    // The tolerance absorbs the fraction of a byte lost when 37.4 MiB is cast to an integer, and
    // float rounding.
    EXPECT_NEAR(AppFileManager::cacheSizeFloat(), 38.4f, 0.01f);
}

TEST_F(AppFileManagerTest, CleanCacheAndRemoveUserdata) {
    writeFile(AppFileManager::cachePath() + "/a.mp4", 4);
    ASSERT_TRUE(FileManager::createDirectory(AppFileManager::cachePath() + "/store").ok());
    writeFile(AppFileManager::cachePath() + "/store/x", 4);
    AppFileManager::cleanCache();
    // Folders inside the cache go too, and the cache folder itself must survive for this listing
    // to work.
    EXPECT_TRUE(FileManager::contentsOfDirectory(AppFileManager::cachePath())->empty());

    writeFile(AppFileManager::userdataFilePath(), 4);
    AppFileManager::removeUserdata();
    EXPECT_FALSE(FileManager::fileExists(AppFileManager::userdataFilePath()));
    AppFileManager::removeUserdata();  // nothing there: no failure
}

}  // namespace
}  // namespace rh
