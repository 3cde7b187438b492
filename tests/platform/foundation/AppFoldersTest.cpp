/*
 * Checks where the application's folders come from, how files are written below them, and how
 * dates follow the clock of a test home. The folder tests share a temporary home from their
 * fixture. Paths are worked out once and then kept, so a test that wants the environment consulted
 * must first make AppFolders forget them. ScopedEnv changes a variable for a block and puts the
 * old value back. The path helpers need no home, and the last test builds its own so that it can
 * end it halfway.
 */
#include "platform/foundation/AppFolders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>

#include "platform/base/Date.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/FoundationError.h"
#include "support/TestHome.h"

namespace rh {
namespace {

class AppFoldersTest : public test::TestHomeTest {};

// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer getenv
    // returned. A null value removes the variable.
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    // Just the pointer is kept, so the name must outlive the guard; the tests pass literals.
    const char* name_;
    // Empty when the variable did not exist, so the destructor removes it instead of leaving it
    // set to nothing.
    std::optional<std::string> old_;
};

TEST_F(AppFoldersTest, HomeComesFromTheEnvironmentInOrder) {
    AppFolders::setHomeForTesting("");
    struct Case {
        const char* reelhopHome;
        const char* xdg;
        const char* home;
        const char* expected;
    };
    // The application's own variable is taken as it stands, while the other two get a suffix: "/x"
    // becomes "/x/reelhop", and "/h" becomes "/h/.local/share/reelhop". A trailing slash must not
    // be doubled.
    const Case cases[] = {
        {"/r/home", "/x", "/h", "/r/home"},
        {nullptr, "/x", "/h", "/x/reelhop"},
        {"", "/x/", "/h", "/x/reelhop"},
        {nullptr, nullptr, "/h", "/h/.local/share/reelhop"},
    };
    for (const Case& c : cases) {
        // All three variables are controlled in each round, so the machine's own environment
        // cannot decide a case. The guards restore them when the round ends.
        ScopedEnv a("REELHOP_HOME", c.reelhopHome), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
        AppFolders::setHomeForTesting("");  // the folders are worked out again
        EXPECT_EQ(AppFolders::home(), c.expected);
    }
    // Goes back to the fixture's home, which now wins over the environment.
    AppFolders::setHomeForTesting(home_.path());
    EXPECT_EQ(AppFolders::home(), home_.path());
}

TEST_F(AppFoldersTest, FoldersAreSeparateCreatedOnDemandAndPrivate) {
    // Asking for a path is what creates its folder, so these calls must come before the checks on
    // disk.
    std::vector<std::string> folders = {AppFolders::privateDataPath(), AppFolders::cachePath(), AppFolders::tempPath(),
                                        AppFolders::logsPath(), AppFolders::documentsPath()};
    for (size_t i = 0; i < folders.size(); ++i) {
        // Every folder but the temporary one (which the process start provides) is created.
        EXPECT_EQ(FileManager::isDirectory(folders[i]), folders[i] != AppFolders::tempPath()) << folders[i];
        EXPECT_EQ(FileManager::deletingLastPathComponent(folders[i]), home_.path());
        // Comparing with earlier entries covers each pair once: five folders give ten comparisons.
        for (size_t j = 0; j < i; ++j) EXPECT_NE(folders[i], folders[j]);
    }
    struct stat st{};
    ASSERT_EQ(::stat(AppFolders::privateDataPath().c_str(), &st), 0);
    // The mask drops the file type bits, leaving the permissions: the owner may do everything,
    // group and others nothing.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Cache cleaning empties the cache folder; the logs must not be inside it.
    EXPECT_NE(AppFolders::logsPath().rfind(AppFolders::cachePath(), 0), 0u);
}

TEST_F(AppFoldersTest, FoldersAreWorkedOutOncePerProcess) {
    const std::string data = AppFolders::privateDataPath();
    {
        // A later change of the environment moves nothing.
        ScopedEnv moved("REELHOP_HOME", home_.file("elsewhere").c_str());
        EXPECT_EQ(AppFolders::home(), home_.path());
        EXPECT_EQ(AppFolders::privateDataPath(), data);
    }
    // Later requests answer the kept path without creating anything again.
    ASSERT_TRUE(FileManager::removeItem(AppFolders::cachePath()).ok());
    EXPECT_EQ(AppFolders::cachePath(), home_.file("cache"));
    EXPECT_FALSE(FileManager::isDirectory(home_.file("cache")));
    EXPECT_FALSE(FileManager::isDirectory(home_.file("elsewhere")));
}

TEST_F(AppFoldersTest, FreeSpaceOfTheDataFolderAndAFailedQuery) {
    auto space = AppFolders::freeSpace();
    ASSERT_TRUE(space.ok()) << space.error().debugDescription();
    // The real figure depends on the machine, so it is merely required to be above zero.
    EXPECT_GT(*space, 0u);
    // No folder exists at this path, so the query fails, and the error must name the path that was
    // asked about.
    auto missing = AppFolders::freeSpace(home_.file("no/such/folder"));
    ASSERT_FALSE(missing.ok());
    EXPECT_TRUE(missing.error().is(kFoundationErrorDomain, FoundationErrorCode::IO));
    EXPECT_EQ(missing.error().userInfo()["path"].stringValue(), home_.file("no/such/folder"));
}

TEST_F(AppFoldersTest, FileLoggingWritesIntoTheLogsFolder) {
    // File logging must be started before the line is logged, or the line would not reach the file
    // read back below.
    ASSERT_TRUE(AppFolders::startFileLogging().ok());
    RH_LOG(Info) << "foundation log line";
    EXPECT_EQ(Log::logFile(), AppFolders::logFilePath());
    Log::setLogFile("");
    auto text = FileManager::readTextFile(AppFolders::logFilePath());
    ASSERT_TRUE(text.ok());
    EXPECT_NE(text->find("foundation log line"), std::string::npos);
}

TEST_F(AppFoldersTest, AtomicWritesReplaceWholeFilesWithTheAskedMode) {
    std::string path = home_.file("f.bin");
    // The first text is longer than the second, 13 bytes against 6, so a write over the old
    // contents would leave a tail behind. The mode changes too, and the later one must win.
    ASSERT_TRUE(FileManager::writeFileAtomically(path, std::string_view("first, longer"), 0640).ok());
    ASSERT_TRUE(FileManager::writeFileAtomically(path, std::string_view("second"), 0600).ok());
    EXPECT_EQ(FileManager::readTextFile(path).valueOr(""), "second");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // The file standing alone in the home shows that the atomic write left no temporary file
    // beside it.
    EXPECT_EQ(FileManager::contentsOfDirectory(home_.path()).valueOr({}), (std::vector<std::string>{"f.bin"}));
    // A parent folder that does not exist is an error; the write does not create it.
    EXPECT_FALSE(FileManager::writeFileAtomically(home_.file("none/f.bin"), std::string_view("x")).ok());
    EXPECT_EQ(FileManager::fileSize(path).valueOr(0), 6u);
    EXPECT_FALSE(FileManager::fileSize(home_.file("none")).ok());
    // Removing something that is not there counts as success, unlike asking for its size.
    EXPECT_TRUE(FileManager::removeItem(home_.file("none")).ok());
}

TEST(FileManagerPathTest, PathHelpers) {
    EXPECT_EQ(FileManager::joinPath("a/b/", "/c"), "a/b/c");
    EXPECT_EQ(FileManager::joinPath("/", "c"), "/c");
    EXPECT_EQ(FileManager::joinPath("", "c"), "c");
    EXPECT_EQ(FileManager::lastPathComponent("/x/y/clip.mp4"), "clip.mp4");
    EXPECT_EQ(FileManager::lastPathComponent("/x/y/"), "y");
    EXPECT_EQ(FileManager::deletingLastPathComponent("/x/y/clip.mp4"), "/x/y");
    EXPECT_EQ(FileManager::deletingLastPathComponent("/clip.mp4"), "/");
    EXPECT_EQ(FileManager::deletingLastPathComponent("clip.mp4"), "");
    EXPECT_EQ(FileManager::pathExtension("/x/clip.tar.gz"), "gz");
    // A leading dot marks a hidden file and does not start an extension, and a dot in a folder
    // name does not count either.
    EXPECT_EQ(FileManager::pathExtension("/x.d/.hidden"), "");
    EXPECT_EQ(FileManager::pathExtension("/x.d/noext"), "");
}

}  // namespace
}  // namespace rh

namespace rh::test {
namespace {

// Inside a test home, dates move with the main loop's virtual clock and nothing else; outside one
// (and on a real-clock main loop) they are the wall clock's.
TEST(TestHomeClockTest, DatesFollowTheVirtualClockOnlyInsideAHome) {
    // Held in an optional so that the home can be ended in the middle of the test.
    std::optional<TestHome> home;
    home.emplace();
    const Date start = Date::now();
    EXPECT_NEAR(start.secondsSince(Date::systemNow()), 0.0, 60.0);
    EXPECT_EQ(Date::now(), start);  // no real time passes for the test
    RunLoop::main().advance(90.0);
    EXPECT_DOUBLE_EQ(Date::now().secondsSince(start), 90.0);
    // The virtual clock stood 90 seconds ahead, beyond the 60 second tolerance, so the next check
    // passes just when dates have really gone back to the wall clock.
    RunLoop::resetMainForTesting(false);
    EXPECT_NEAR(Date::now().secondsSince(Date::systemNow()), 0.0, 60.0);
    home.reset();
    EXPECT_NEAR(Date::now().secondsSince(Date::systemNow()), 0.0, 60.0);
}

}  // namespace
}  // namespace rh::test
