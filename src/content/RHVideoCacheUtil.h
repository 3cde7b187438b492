// RHVideoCacheUtil: keeps the cache of downloaded klippet media in bounds, oldest first, when the
// app goes to the background (cleanUpWithComplete, inside a background task) and once per app
// version at start (cleanUpMetaData); with the trim it has the stored notifications trimmed, and in
// the background it reports the number of the user's unsent drafts to the service and empties the
// temporary folder (downloads still running there then fail).
//
// The trim (cleanFiles) measures the cache once; at or above the limit (200 MiB; 50 MiB in the test
// build, bundle identifier "com.corvexapp.reelhop.test") it walks the server-data store's klippets
// that have no feed row and are not the signed-in user's, by index time, 10 rows at a time, deleting
// their cached video and first frame until more than 0.6 x limit is freed, the cache would fall
// below 0.4 x limit, or more than 200 videos are gone. Rows stay; nothing else in the cache folder
// is touched; file-system errors are ignored (sizes are counted anyway).
//
// Threads: cleanUpWithComplete queues its work on the clean-up queue (one operation at a time) and
// calls the block on that queue's thread; the other operations run on the calling thread with that
// thread's contexts. The draft-count request completes on the main thread.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/base/UniqueFunction.h"

namespace rh {

class RHVideoCacheUtil {
public:
    static constexpr uint64_t kCacheLimit = 209715200;      // 200 MiB
    static constexpr uint64_t kTestCacheLimit = 52428800;   // 50 MiB
    static constexpr const char* kTestBundleIdentifier = "com.corvexapp.reelhop.test";
    static constexpr int kMaxDeletedVideos = 200;
    static constexpr const char* kEmptyMovieMarker = "have empty movie";

    // uploadUserDraftKlippetNum, cleanNow, then the block (may be empty), on the clean-up queue.
    static void cleanUpWithComplete(UniqueFunction<void()> complete);
    static void cleanNow();
    static void cleanUpMetaData();
    static void cleanFiles();
    static void cleanTempFiles();
    static void cleanMessage();
    static void uploadUserDraftKlippetNum();
    // Deletes (without saving) every server-data klippet of this thread's context without a feed row.
    static void cleanKlippet();

    // The trim's limit for this build.
    static uint64_t cacheLimit();

    // The notification manager's clear-out of stored notifications (the signed-in session's
    // notification view model installs it); run only while a user is signed in.
    static void setMessageCleaner(std::function<void()> cleaner);
    // Makes cleanUpWithComplete the video-cache trimmer that RHContext runs on entering the
    // background (RHServiceSeams).
    static void installAsVideoCacheTrimmer();

    // Waits for the clean-up queue to run dry (tests).
    static void waitUntilIdleForTesting();
    // Waits for the queue, then drops it (its threads end) and the message cleaner.
    static void resetForTesting();
};

// Copies of other users' server klippets kept in the own-data store.
class RHLocalKlippetsManager {
public:
    // Deletes the own-data klippets with source "RHServer" whose author is not the signed-in user,
    // then saves the own-data context of the calling thread through to the file.
    static void ClearLocalKlippetsExceptCurrentUserAndDraft();
};

}  // namespace rh
