// Starts, look-ups and cancels of the download manager from several threads at once.
#include <atomic>
#include <thread>

#include "ContentTestSupport.h"
#include "support/TestHome.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

// Puts four threads on one manager, each starting eight downloads, looking them up and cancelling
// some, and checks that every accepted start completes exactly once. Workers record accepted
// starts by slot while the completion blocks count on the main thread, so the main loop has to
// turn before the counts can match. The comparison comes after the joins and once the manager is
// empty.
TEST(QFBlobDownloadConcurrencyTest, StartsAndCancelsFromSeveralThreadsEachEndOnce) {
    TestHome home;
    QFBlobDownloadManager::resetForTesting();
    LoopbackServer server;
    server.routeDrip("/v/slow.*", 40000, 4000, 0.005);
    const std::string folder = home.file("media");
    constexpr int kThreads = 4;
    constexpr int kPerThread = 8;
    // Touched on the main thread only (the blocks run there).
    std::vector<int> completions(kThreads * kPerThread, 0);
    // Each worker writes only its own slots, and they are read after the joins.
    std::vector<int> started(kThreads * kPerThread, 0);
    std::atomic<int> answered{0};
    std::atomic<int> ready{0};

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            auto& manager = QFBlobDownloadManager::sharedInstance();
            for (int i = 0; i < kPerThread; ++i) {
                // Slots run from 0 to 31 and the URL number is the slot modulo 16: slots 3 and 19,
                // in threads 0 and 2, both ask for slow3.mp4.
                int slot = t * kPerThread + i;
                // Two threads share each URL: one of their block-form starts is refused.
                std::string url = server.url("/v/slow" + std::to_string((slot % (kThreads * kPerThread / 2))) + ".mp4");
                auto d = manager.startDownloadWithURL(
                    url, folder, nullptr, nullptr, nullptr,
                    [&completions, slot](bool, const std::optional<std::string>&) { ++completions[slot]; });
                if (d) {
                    started[slot] = 1;
                    ++answered;
                    // Indexes 0, 3 and 6 are cancelled, with the remove flag true, false and true.
                    if (i % 3 == 0) d->cancelDownloadAndRemoveFile(i % 2 == 0);
                }
                manager.downloaderForURL(url);
                manager.isDownloading(url);
                if (i == kPerThread / 2 && t == 0) manager.cancelAllDownloadsAndRemoveFiles(false);
            }
            ++ready;
        });
    }
    RunLoop::main().runUntil([&] { return ready.load() == kThreads; }, 60);
    for (auto& th : threads) th.join();
    auto& manager = QFBlobDownloadManager::sharedInstance();
    ASSERT_TRUE(RunLoop::main().runUntil(
        [&] {
            int done = 0;
            for (int c : completions) done += c;
            return done == answered.load() && manager.downloadCount() == 0;
        },
        60));
    // The extra turn gives a surplus completion time to arrive before the counts are compared.
    RunLoop::main().runUntil([] { return false; }, 0.1);
    for (size_t i = 0; i < completions.size(); ++i) EXPECT_EQ(completions[i], started[i]) << i;
    for (const auto& name : folderEntries(folder)) EXPECT_EQ(name.rfind("slow", 0), 0u) << name;
    QFBlobDownloadManager::resetForTesting();
}

}  // namespace
}  // namespace rh::test
