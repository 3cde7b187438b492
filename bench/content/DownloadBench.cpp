// 200 MB from one loopback server into a file: through the blob download manager (a download on
// its queue, streamed on a worker thread into a temporary file in 1 MiB writes, then moved; the
// main loop turning for its callbacks) and through a bare libcurl easy handle writing the body to
// a file with fwrite. One run each; the report prints the ratio.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "content/QFBlobDownloadManager.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "support/BenchMain.h"
#include "support/net/LoopbackServer.h"

namespace {

constexpr size_t kBytes = 200 * 1000 * 1000;

rh::test::LoopbackServer& server() {
    static auto* s = [] {
        auto* srv = new rh::test::LoopbackServer();
        srv->routeBlob("/v/big.mp4", kBytes, true);
        return srv;
    }();
    return *s;
}

const std::string& benchFolder() {
    static const std::string folder = [] {
        char pattern[] = "/tmp/reelhop-download-bench-XXXXXX";
        std::string made = ::mkdtemp(pattern) ? pattern : "/tmp";
        rh::AppFolders::setHomeForTesting(made + "/home");
        return made;
    }();
    // The folder holds hundreds of megabytes of downloads: remove it when the run ends.
    static const bool removedAtExit = folder != "/tmp" && std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(benchFolder(), ignored);
    }) == 0;
    (void)removedAtExit;
    return folder;
}

uint64_t sizeOf(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

void BM_DownloadManager200MB(benchmark::State& state) {
    const std::string folder = benchFolder() + "/manager";
    rh::RunLoop::resetMainForTesting(false);
    for (auto _ : state) {
        std::filesystem::remove_all(folder);
        bool done = false;
        bool ok = false;
        auto d = rh::QFBlobDownloadManager::sharedInstance().startDownloadWithURL(
            server().url("/v/big.mp4"), folder, nullptr, nullptr, nullptr,
            [&](bool success, const std::optional<std::string>&) {
                done = true;
                ok = success;
            });
        rh::RunLoop::main().runUntil([&] { return done; }, 600);
        if (!ok || sizeOf(folder + "/big.mp4") != kBytes) state.SkipWithError("the download failed");
    }
    rh::QFBlobDownloadManager::resetForTesting();
    state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}

size_t writeToFile(char* data, size_t size, size_t count, void* user) {
    return std::fwrite(data, size, count, static_cast<FILE*>(user)) * size;
}

void BM_BareLibcurlIntoFile200MB(benchmark::State& state) {
    const std::string path = benchFolder() + "/bare.mp4";
    CURL* easy = curl_easy_init();
    curl_easy_setopt(easy, CURLOPT_URL, server().url("/v/big.mp4").c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, writeToFile);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    for (auto _ : state) {
        FILE* file = std::fopen(path.c_str(), "wb");
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("transfer failed");
        std::fclose(file);
        if (sizeOf(path) != kBytes) state.SkipWithError("short file");
    }
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    state.SetBytesProcessed(int64_t(state.iterations() * kBytes));
}

BENCHMARK(BM_DownloadManager200MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareLibcurlIntoFile200MB)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
RH_BENCH_COMPARE(BM_DownloadManager200MB, BM_BareLibcurlIntoFile200MB);

}  // namespace
