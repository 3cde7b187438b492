// A process killed with SIGKILL in the middle of saving leaves the last complete save intact and
// the file undamaged.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <random>

#include "platform/entity/ManagedObjectContext.h"
#include "platform/entity/SqlDatabase.h"
#include "EntityTestSupport.h"

namespace rh {
namespace {

using test::expectOk;

constexpr int kRowsPerSave = 100;

// The child: saves batches of rows, each batch tagged with its number, and reports each batch
// once its save returned. It runs until it is killed.
[[noreturn]] void saveForever(const std::string& path, int reportFd) {
    RunLoop::resetMainForTesting(false);
    auto store = EntityStore::open(path, test::loadTestModel());
    auto main = store->mainQueueContext();
    for (int32_t batch = 1; batch < 100000; ++batch) {
        for (int i = 0; i < kRowsPerSave; ++i) {
            auto b = main->insertNewObject("Book");
            if (!b.ok() || !b.value()->setValueForKey("pages", batch).ok() ||
                !b.value()->setValueForKey("title", std::string(200, 'x')).ok())
                _exit(3);
        }
        if (!main->saveToPersistentStoreAndWait().ok()) _exit(2);
        if (write(reportFd, &batch, sizeof batch) != sizeof batch) _exit(4);
    }
    _exit(0);
}

class CrashSafetyTest : public test::EntityTest {};

TEST_F(CrashSafetyTest, KillDuringSaveKeepsTheLastCompleteSave) {
    std::mt19937 rng(11);
    std::string path = dir_.file("Killed.sqlite");
    int32_t lastReported = 0;
    for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            close(fds[0]);
            saveForever(path, fds[1]);
        }
        close(fds[1]);
        // Let a few saves complete, then kill at a random moment inside the next ones.
        int32_t batch = 0;
        int seen = 0;
        while (seen < 3 && read(fds[0], &batch, sizeof batch) == sizeof batch) {
            lastReported = batch;
            ++seen;
        }
        ASSERT_EQ(seen, 3) << "the child stopped early";
        usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(rng));
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status));
        while (read(fds[0], &batch, sizeof batch) == sizeof batch) lastReported = batch;
        close(fds[0]);

        auto db = expectOk(SqlDatabase::open(path));
        auto check = expectOk(db->prepare("PRAGMA integrity_check"));
        ASSERT_TRUE(expectOk(check.step()));
        EXPECT_EQ(check.text(0), "ok");
        db.reset();

        auto store = openStore("Killed.sqlite");
        ASSERT_TRUE(store->isUsable());
        auto rows = expectOk(store->mainQueueContext()->executeFetchRequest(FetchRequest("Book")));
        std::map<int64_t, int> perBatch;
        for (auto& r : rows) ++perBatch[*r->int64ForKey("pages")];
        ASSERT_FALSE(perBatch.empty());
        int64_t highest = perBatch.rbegin()->first;
        EXPECT_GE(highest, lastReported) << "a reported save was lost";
        EXPECT_LE(highest, lastReported + 1);
        for (auto& [b, n] : perBatch) EXPECT_EQ(n, kRowsPerSave) << "batch " << b << " is partial";
        EXPECT_EQ(int64_t(perBatch.size()), highest) << "a batch in the middle is missing";
        // The next round starts from an empty table.
        auto db2 = expectOk(SqlDatabase::open(path));
        expectOk(db2->exec("DELETE FROM Book"));
        lastReported = 0;
    }
}

}  // namespace
}  // namespace rh
