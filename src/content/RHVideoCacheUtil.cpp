/*
 * Trims cached klippet media and does the chores that go with it. The background pass goes through
 * a serial operation queue, while the other entry points work on the caller's thread. The trim
 * reads klippet rows page by page but deletes files alone, so a row whose files are already gone
 * is met again in a later pass and adds nothing to the totals. Two mutex-guarded slots hold the
 * process-wide state, the queue and the notification cleaner, and both can be emptied for tests.
 */
#include "content/RHVideoCacheUtil.h"

#include <sys/stat.h>

#include <charconv>
#include <exception>
#include <memory>
#include <mutex>

#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "common/AppFileManager.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "services/RHConfigurationUtil.h"
#include "services/RHServiceSeams.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "platform/base/TestingResets.h"

namespace rh {
namespace video_cache_util {

// Serves as page size and as end test in cleanFiles: a page shorter than this is the last one.
constexpr size_t kTrimBatch = 10;

// The clean-up queue: one operation at a time. Made on first use and kept for the process; tests
// drop it (joining its threads, which frees their per-thread contexts).
struct CleanUpQueue {
    std::mutex mutex;
    std::shared_ptr<OperationQueue> queue;
};

// The slot is never deleted, so no static destructor can take the mutex or the queue away from a
// thread still running at exit.
CleanUpQueue& cleanUpQueueSlot() {
    static CleanUpQueue* q = new CleanUpQueue;
    return *q;
}

// Callers share ownership, so a queue already handed out survives a reset that empties the slot.
// The lock makes two simultaneous first callers get the same queue.
std::shared_ptr<OperationQueue> cleanUpQueue() {
    auto& slot = cleanUpQueueSlot();
    std::lock_guard lock(slot.mutex);
    if (!slot.queue) slot.queue = std::make_shared<OperationQueue>("video-cache-clean", 1);
    return slot.queue;
}

struct MessageCleaner {
    std::mutex mutex;
    std::function<void()> cleaner;
};

MessageCleaner& messageCleaner() {
    static MessageCleaner* m = new MessageCleaner;
    return *m;
}

// The signed-in user's id as a number; 0 when nobody is signed in (or the id is not a number), as
// the product reads a missing id.
int64_t signedInUserNumber() {
    auto id = StoreSeams::currentUserId();
    int64_t n = 0;
    // On failure from_chars leaves n untouched, so an id without leading digits, or one beyond the
    // int64_t range, gives 0.
    if (id) std::from_chars(id->data(), id->data() + id->size(), n);
    return n;
}

// Deletes the regular file at `path` when there is one; answers its size (counted whether or not
// the deletion worked), or nullopt when there was none.
std::optional<uint64_t> deleteCachedFile(const std::optional<std::string>& path) {
    if (!path) return std::nullopt;
    struct stat st{};
    // A missing file or a directory yields nullopt, so it adds neither bytes nor a video to the
    // caller's totals.
    if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    (void)FileManager::removeItem(*path);  // errors of the trim are ignored
    return uint64_t(st.st_size);
}

}  // namespace video_cache_util

namespace vcu = video_cache_util;

uint64_t RHVideoCacheUtil::cacheLimit() {
    return Bundle::main().bundleIdentifier() == kTestBundleIdentifier ? kTestCacheLimit : kCacheLimit;
}

void RHVideoCacheUtil::cleanUpWithComplete(UniqueFunction<void()> complete) {
    // The shared pointer lets the queued lambda be copied without copying the caller's function.
    auto block = std::make_shared<UniqueFunction<void()>>(std::move(complete));
    vcu::cleanUpQueue()->addOperation([block] {
        uploadUserDraftKlippetNum();
        cleanNow();
        if (*block) (*block)();
    });
}

void RHVideoCacheUtil::cleanNow() {
    cleanFiles();
    cleanMessage();
    cleanTempFiles();
}

// Unlike cleanNow this leaves the temporary folder alone, so downloads in progress there survive.
void RHVideoCacheUtil::cleanUpMetaData() {
    cleanFiles();
    cleanMessage();
}

void RHVideoCacheUtil::cleanFiles() {
    // A std::exception ends the trim alone: cleanNow still goes on to the notifications and the
    // temporary folder.
    try {
        const uint64_t limit = cacheLimit();
        // For a 200 MiB limit these are 120 MiB and 80 MiB: a cache measured at 250 MiB is trimmed
        // until more than 120 MiB is freed, leaving less than 130 MiB.
        const float mostToFree = 0.6f * float(limit);
        const float leastToKeep = 0.4f * float(limit);
        const uint64_t measured = AppFileManager::cacheSizeBytes();
        if (measured < limit) return;

        // Paging cursor: each round asks for rows strictly later than the last one seen. If the
        // tenth row has index time 500, the next page starts after 500, so no page is read twice.
        Date moment = Date::fromSeconds(0);
        uint64_t freed = 0;
        int deleted = 0;
        auto context = AppContext::remoteContext();
        const Predicate notOwnNotInFeed = Predicate::notEqual("author.userID", vcu::signedInUserNumber()) &&
                                          Predicate::isNil("feeds");
        for (;;) {
            FetchRequest request(Klippet::kEntityName, Predicate::greater("indexTime", moment) && notOwnNotInFeed,
                                 {SortDescriptor{"indexTime", true}});
            request.fetchLimit = vcu::kTrimBatch;
            request.fetchBatchSize = vcu::kTrimBatch;
            auto rows = context->fetch<Klippet>(request);
            if (!rows.ok()) {
                RH_LOG(Error) << "some error occur when remove cache video in the remote context:"
                              << rows.error().debugDescription();
                return;
            }
            for (const auto& klippet : *rows) {
                // Only the video counts towards the deletion limit; the first frame below adds its
                // bytes but no count.
                if (auto size = vcu::deleteCachedFile(klippet->movieURLCachePath())) {
                    freed += *size;
                    ++deleted;
                }
                if (auto size = vcu::deleteCachedFile(klippet->firstFrameURLCachePath())) freed += *size;
                // Tested after both files of a klippet are handled, so the trim overshoots by one
                // klippet's files at most. The comparison is strict, so it is the 201st video that
                // stops it.
                if (deleted > kMaxDeletedVideos || float(freed) > mostToFree ||
                    float(measured) - float(freed) < leastToKeep)
                    return;
            }
            // With exactly 20 matching rows the third fetch is empty and ends here, so back()
            // below is never called on an empty page.
            if (rows->size() < vcu::kTrimBatch) return;
            auto last = rows->back()->indexTime();
            // Without an index time the cursor cannot move, and looping on would fetch the same
            // page again.
            if (!last) return;
            moment = *last;
        }
    } catch (const std::exception& e) {
        RH_LOG(Error) << "Clean cache error:" << e.what();
    }
}

void RHVideoCacheUtil::cleanTempFiles() { AppFileManager::cleanDirectory(AppFileManager::temporaryPath()); }

void RHVideoCacheUtil::cleanMessage() {
    if (!StoreSeams::currentUserId()) return;
    // The cleaner is copied under the lock and called outside it, so it may itself call
    // setMessageCleaner without a deadlock.
    std::function<void()> cleaner;
    {
        auto& m = vcu::messageCleaner();
        std::lock_guard lock(m.mutex);
        cleaner = m.cleaner;
    }
    if (cleaner) cleaner();
}

// Sends the draft count only when it differs from the remembered one. With 3 remembered, a count
// of 3 sends nothing, while 4 sends value=4 and remembers 4 once the request succeeds; after a
// failure the old number stays, so the next call tries again.
void RHVideoCacheUtil::uploadUserDraftKlippetNum() {
    auto userId = StoreSeams::currentUserId();
    if (!userId || userId->empty()) return;
    const int64_t user = vcu::signedInUserNumber();
    // A draft has a real movie and no server id, where a missing id and 0 mean the same.
    FetchRequest request(Klippet::kEntityName,
                         Predicate::isNotNil("movieURL") && Predicate::notEqual("movieURL", kEmptyMovieMarker) &&
                             Predicate::equal("author.userID", user) &&
                             (Predicate::isNil("klippetID") || Predicate::equal("klippetID", int64_t(0))));
    auto count = AppContext::localContext()->countForFetchRequest(request);
    if (!count.ok()) {
        RH_LOG(Error) << "cannot count the drafts: " << count.error().debugDescription();
        return;
    }
    const auto drafts = int64_t(*count);
    Value stored = RHConfigurationUtil::sharedInstance().userDraftKlippetNum();
    // A null value means no count is remembered yet, so even a count of 0 is sent then.
    if (!stored.isNull() && stored.int64Value() == drafts) return;

    auto put = RHRequest::requestWithSuccessBlock(
        [drafts](const MappingResult&) { RHConfigurationUtil::sharedInstance().setUserDraftKlippetNum(Value(drafts)); },
        [](const Error& error) { RH_LOG(Error) << "upload error." << error.debugDescription(); });
    put->setPath("rest/v2/users/stat?value=" + std::to_string(drafts) + "&type=draft");
    put->setRequestType(RHRequestType::Put);
    put->setParameterType(RHParameterType::Form);
    put->setLoginRequired(true);
    RHClient::socialClient()->enqueueRequest(put);
}

// The deletions stay pending in this thread's context until a caller saves it.
void RHVideoCacheUtil::cleanKlippet() {
    auto context = AppContext::remoteContext();
    auto rows = context->fetch<Klippet>(FetchRequest(Klippet::kEntityName, Predicate::isNil("feeds")));
    if (!rows.ok()) {
        RH_LOG(Error) << "cannot fetch klippets without feed rows: " << rows.error().debugDescription();
        return;
    }
    for (const auto& k : *rows) (void)context->deleteObject(k);
}

void RHVideoCacheUtil::setMessageCleaner(std::function<void()> cleaner) {
    auto& m = vcu::messageCleaner();
    std::lock_guard lock(m.mutex);
    m.cleaner = std::move(cleaner);
}

void RHVideoCacheUtil::installAsVideoCacheTrimmer() {
    RHServiceSeams::setVideoCacheTrimmer([](UniqueFunction<void()> done) { cleanUpWithComplete(std::move(done)); });
}

void RHVideoCacheUtil::waitUntilIdleForTesting() { vcu::cleanUpQueue()->waitUntilAllOperationsAreFinished(); }

void RHVideoCacheUtil::resetForTesting() {
    // The queue is taken out under the lock but awaited outside it, because a completion block
    // still running may queue another clean-up, which needs the same lock.
    std::shared_ptr<OperationQueue> queue;
    {
        auto& slot = vcu::cleanUpQueueSlot();
        std::lock_guard lock(slot.mutex);
        queue = std::move(slot.queue);
    }
    if (queue) queue->waitUntilAllOperationsAreFinished();
    queue.reset();  // joins its threads
    setMessageCleaner(nullptr);
}
RH_TESTING_RESET(Features, [] { RHVideoCacheUtil::resetForTesting(); });

// The source condition spares drafts, which do not come from the server. With nobody signed in the
// author is compared with 0.
void RHLocalKlippetsManager::ClearLocalKlippetsExceptCurrentUserAndDraft() {
    auto context = AppContext::localContext();
    auto rows = context->fetch<Klippet>(FetchRequest(
        Klippet::kEntityName, Predicate::equal("klippetSource", kKlippetSourceServer) &&
                                  Predicate::notEqual("author.userID", vcu::signedInUserNumber())));
    if (!rows.ok()) {
        RH_LOG(Error) << "cannot fetch local copies of server klippets: " << rows.error().debugDescription();
        return;
    }
    for (const auto& k : *rows) (void)context->deleteObject(k);
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok())
        RH_LOG(Error) << "cannot save the own-data store: " << saved.error().debugDescription();
}

}  // namespace rh
