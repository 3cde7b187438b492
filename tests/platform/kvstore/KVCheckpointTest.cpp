// The write-ahead log's checkpoints under the UI connection's long-lived read: the file's syncs
// counted through a VFS that forwards every call to the platform's own and counts xSync.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "KVTestSupport.h"
#include "platform/kvstore/KVSecondaryIndex.h"

namespace rh::test {
namespace {

std::atomic<int> gSyncs{0};
std::atomic<int> gWrites{0};

struct CountingFile {
    sqlite3_file base;  // first: SQLite sees this
    sqlite3_file* real;  // the platform VFS's file, right behind this struct
};

sqlite3_file* realOf(sqlite3_file* f) { return reinterpret_cast<CountingFile*>(f)->real; }

int cClose(sqlite3_file* f) { return realOf(f)->pMethods ? realOf(f)->pMethods->xClose(realOf(f)) : SQLITE_OK; }
int cRead(sqlite3_file* f, void* p, int n, sqlite3_int64 at) { return realOf(f)->pMethods->xRead(realOf(f), p, n, at); }
int cWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 at) {
    ++gWrites;
    return realOf(f)->pMethods->xWrite(realOf(f), p, n, at);
}
int cTruncate(sqlite3_file* f, sqlite3_int64 size) { return realOf(f)->pMethods->xTruncate(realOf(f), size); }
int cSync(sqlite3_file* f, int flags) {
    ++gSyncs;
    return realOf(f)->pMethods->xSync(realOf(f), flags);
}
int cFileSize(sqlite3_file* f, sqlite3_int64* size) { return realOf(f)->pMethods->xFileSize(realOf(f), size); }
int cLock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xLock(realOf(f), level); }
int cUnlock(sqlite3_file* f, int level) { return realOf(f)->pMethods->xUnlock(realOf(f), level); }
int cCheckReserved(sqlite3_file* f, int* out) { return realOf(f)->pMethods->xCheckReservedLock(realOf(f), out); }
int cFileControl(sqlite3_file* f, int op, void* arg) { return realOf(f)->pMethods->xFileControl(realOf(f), op, arg); }
int cSectorSize(sqlite3_file* f) { return realOf(f)->pMethods->xSectorSize(realOf(f)); }
int cDeviceCharacteristics(sqlite3_file* f) { return realOf(f)->pMethods->xDeviceCharacteristics(realOf(f)); }
int cShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return realOf(f)->pMethods->xShmMap(realOf(f), region, size, extend, out);
}
int cShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return realOf(f)->pMethods->xShmLock(realOf(f), offset, n, flags);
}
void cShmBarrier(sqlite3_file* f) { realOf(f)->pMethods->xShmBarrier(realOf(f)); }
int cShmUnmap(sqlite3_file* f, int deleteFlag) { return realOf(f)->pMethods->xShmUnmap(realOf(f), deleteFlag); }

// Version 2: the shared-memory calls WAL mode needs, no memory-mapped reads.
const sqlite3_io_methods kCountingMethods = {
    2,        cClose,      cRead,   cWrite,     cTruncate,          cSync,          cFileSize,
    cLock,    cUnlock,     cCheckReserved, cFileControl, cSectorSize, cDeviceCharacteristics,
    cShmMap,  cShmLock,    cShmBarrier,    cShmUnmap,    nullptr,     nullptr};

sqlite3_vfs gCounting;
sqlite3_vfs* gPlatform = nullptr;

int cOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
    auto* mine = reinterpret_cast<CountingFile*>(f);
    mine->real = reinterpret_cast<sqlite3_file*>(mine + 1);
    mine->real->pMethods = nullptr;
    const int rc = gPlatform->xOpen(gPlatform, name, mine->real, flags, outFlags);
    mine->base.pMethods = mine->real->pMethods ? &kCountingMethods : nullptr;
    return rc;
}

// Installs the counting VFS as the default for its life; files opened meanwhile count their syncs.
class SyncCounter {
public:
    SyncCounter() {
        gPlatform = sqlite3_vfs_find(nullptr);
        gCounting = *gPlatform;
        gCounting.zName = "reelhop-sync-counting";
        gCounting.szOsFile = int(sizeof(CountingFile)) + gPlatform->szOsFile;
        gCounting.xOpen = cOpen;
        gCounting.pNext = nullptr;
        sqlite3_vfs_register(&gCounting, 1);
        gSyncs = 0;
        gWrites = 0;
    }
    ~SyncCounter() { sqlite3_vfs_unregister(&gCounting); }
    SyncCounter(const SyncCounter&) = delete;
    SyncCounter& operator=(const SyncCounter&) = delete;
};

// The counter is installed before the fixture opens its file and removed after it closed it.
class KVCheckpointTest : public KVStoreTest {
protected:
    SyncCounter counter_;

    // A commit of 20 objects of 1,000 bytes (about seven log frames), as a page of a list stores.
    void writePage(int page) {
        write([page](KVReadWriteTransaction& t) {
            for (int i = 0; i < 20; ++i) {
                t.setObject(Value(std::string(1000, char('a' + (page + i) % 26))), std::to_string(page * 20 + i),
                            "pages");
            }
        });
    }
    int64_t logBytes() const {
        struct stat st {};
        return ::stat((path_ + "-wal").c_str(), &st) == 0 ? int64_t(st.st_size) : 0;
    }
};

constexpr int kPages = 400;  // about 2,800 log frames: three times the checkpoint step

TEST_F(KVCheckpointTest, AReaderThatAlwaysHoldsASnapshotDoesNotMakeEveryCommitSyncTheFile) {
    // The UI connection moves its long-lived read after every commit, as the screens' updater does,
    // so some reader always holds a place in the log and the log never starts again from its head.
    const int before = gSyncs;
    for (int page = 0; page < kPages; ++page) {
        writePage(page);
        (void)ui_->beginLongLivedReadTransaction();
    }
    const int syncs = gSyncs - before;
    // A checkpoint about every thousand frames (two syncs each: the log, then the file); a checkpoint
    // tried on every commit once the log is past the step would make hundreds.
    EXPECT_LE(syncs, 20) << "syncs over " << kPages << " commits";
    EXPECT_GT(syncs, 0) << "the log is never checkpointed";
    // The moved snapshot reads the last commit.
    EXPECT_EQ(readValue(*ui_, "0", "pages"), Value(std::string(1000, 'a')));
    EXPECT_FALSE(readValue(*ui_, std::to_string(kPages * 20 - 1), "pages").isNull());
}

TEST_F(KVCheckpointTest, WithoutALongLivedReadTheLogStartsAgainAndStaysSmall) {
    ui_->endLongLivedReadTransaction();
    const int before = gSyncs;
    for (int page = 0; page < kPages; ++page) writePage(page);
    const int syncs = gSyncs - before;
    // The log is checkpointed whole and reused from its head: about the checkpoint step's thousand
    // frames of 4 KiB, far from the 2,800 frames written.
    EXPECT_LT(logBytes(), int64_t(1500) * 4096);
    EXPECT_LE(syncs, 20);
    EXPECT_GT(syncs, 0);
    reopenDatabase();
    EXPECT_EQ(readValue(*bg_, "0", "pages"), Value(std::string(1000, 'a')));
}

// A relaunch that only reads (the views registered from their stored order and read to their end)
// leaves the file alone: no write and no sync from opening to closing. Index rows of the earlier
// launch are still dropped at the open that finds them.
TEST_F(KVCheckpointTest, ALaunchThatOnlyReadsWritesAndSyncsNothing) {
    ASSERT_TRUE(db_->registerExtension(scoreView("items"), "byScore").ok());
    auto index = std::make_shared<KVSecondaryIndex>(
        std::map<std::string, KVIndexColumnType>{{"s", KVIndexColumnType::Integer}},
        [](const KVViewItem& i) -> std::optional<Value::Dictionary> {
            return Value::Dictionary{{"s", i.object.value()["s"]}};
        });
    std::vector<std::string> order;
    write([&](KVReadWriteTransaction& t) {
        for (int i = 0; i < 300; ++i) t.setObject(item("a", (i * 37) % 101), "k" + std::to_string(i), "items");
    });
    order = groupKeys(*bg_, "byScore", "a");
    ASSERT_EQ(order.size(), 300u);
    struct Case {
        const char* name;
        bool indexed;  // the earlier launch registered the index, which left its rows in the file
    };
    for (const Case c : {Case{"no index rows in the file", false}, Case{"index rows of the earlier launch", true}}) {
        SCOPED_TRACE(c.name);
        if (c.indexed) {
            ASSERT_TRUE(db_->registerExtension(index, "byScoreIndex").ok());
            ASSERT_TRUE(bg_->read([&](KVReadTransaction& t) {
                               EXPECT_EQ(t.secondaryIndexRowCount("byScoreIndex"), 300u);
                           }).ok());
        }
        closeDatabase();
        const int writes = gWrites, syncs = gSyncs;
        openDatabase();
        ASSERT_TRUE(db_->registerExtension(scoreView("items"), "byScore").ok());
        EXPECT_EQ(groupKeys(*bg_, "byScore", "a"), order);
        EXPECT_EQ(readValue(*ui_, "k7", "items"), item("a", (7 * 37) % 101));
        ASSERT_TRUE(bg_->read([&](KVReadTransaction& t) {
                           EXPECT_EQ(t.secondaryIndexRowCount("byScoreIndex"), 0u);
                       }).ok());
        closeDatabase();
        if (c.indexed) {
            EXPECT_GT(gWrites - writes, 0) << "the stale index rows stayed";
        } else {
            EXPECT_EQ(gWrites - writes, 0) << "writes from opening to closing";
            EXPECT_EQ(gSyncs - syncs, 0) << "syncs from opening to closing";
        }
        openDatabase();
    }
}

}  // namespace
}  // namespace rh::test
