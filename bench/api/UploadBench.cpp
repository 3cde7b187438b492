// One 200 MB file PUT to a loopback HTTPS storage host (the pinned test authority), through the
// upload manager's single-file step (fireUploadFile: ticket, HTTP client, session, progress) and
// through a bare libcurl easy handle reading the same file, with the peak resident memory of each
// run (VmHWM, reset before every run). Goal: at most 1.1x the bare time, memory flat (the file is
// streamed, never held).
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "api/RHClient.h"
#include "api/RHSecurityPolicy.h"
#include "api/RHUploadManager.h"
#include "platform/dispatch/RunLoop.h"
#include "store/RHCloudUploadTicket.h"
#include "support/net/LoopbackServer.h"
#include "support/net/TestCertificates.h"

namespace uploadbench {

constexpr const char* kHost = "storage.bench.test";
// 200 MiB is 209,715,200 bytes, an exact multiple of the fixture's 1 MiB block, so the file is
// written as 200 full blocks with no shorter last one.
constexpr size_t kFileSize = 200u << 20;

// The peak resident set since the last reset, in MiB.
double peakResidentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        // The six characters of the key are cut off; stod then skips the padding and stops at the
        // kB unit. A line giving 51200 kB yields 50.0.
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
double residentMiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    }
    return 0;
}
// Writing 5 to clear_refs makes Linux set VmHWM back to the current resident size. The temporary
// stream closes at the end of the statement, so the reset has taken effect before the caller goes
// on.
void resetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Everything both benchmarks share: the authority, the running server, the client's test session
// and the file to send. The authority is declared before the server, whose certificate it issues,
// so it is built first and destroyed last.
struct UploadFixture {
    rh::test::TestCertificateAuthority authority{"Upload Bench Authority"};
    std::unique_ptr<rh::test::LoopbackServer> server;
    std::string home;
    std::string file;
    std::string endpoint;

    UploadFixture() {
        // The process id keeps the folders of two simultaneous runs apart, so one run's cleanup
        // leaves the other's files alone.
        home =
            (std::filesystem::temp_directory_path() / ("reelhop-upload-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(home);
        ::setenv("REELHOP_HOME", home.c_str(), 1);
        rh::RunLoop::resetMainForTesting(false);
        server = std::make_unique<rh::test::LoopbackServer>(authority.issue({kHost}));
        server->routeUploadSink("PUT", "/blob");
        endpoint = std::string("https://") + kHost + ":" + std::to_string(server->port());
        const std::string pinned = home + "/rho.cer";
        // The unnamed stream is closed at the end of this statement, so the certificate is
        // complete on disk before the policy is given its path.
        std::ofstream(pinned, std::ios::binary)
            .write(reinterpret_cast<const char*>(authority.certificateDer().data()),
                   std::streamsize(authority.certificateDer().size()));
        rh::RHSecurityPolicy::resetForTesting(pinned);
        // The .test name does not resolve in public DNS, so the session is given its loopback
        // address along with the authority to accept.
        rh::RHClient::configureSessionForTesting({authority.certificateDer()}, {{kHost, "127.0.0.1"}});
        file = home + "/upload.bin";
        std::vector<char> block(1 << 20);
        // The factor 131 is odd, so all 256 byte values occur before the pattern repeats: 7, 138,
        // 13 and so on, each taken modulo 256.
        for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
        std::ofstream out(file, std::ios::binary);
        for (size_t written = 0; written < kFileSize; written += block.size()) {
            out.write(block.data(), std::streamsize(block.size()));
        }
    }
    // The 200 MB upload file and the home go with the process.
    ~UploadFixture() {
        // With an error_code, remove_all reports a failure instead of throwing; an exception
        // leaving a destructor would end the process.
        std::error_code ignored;
        std::filesystem::remove_all(home, ignored);
    }
};

UploadFixture& fixture() {
    // Built on the first call and kept until exit. Both benchmarks call this ahead of their loops,
    // so making the certificates and the file is not timed.
    static UploadFixture f;
    return f;
}

void BM_FireUploadFile(benchmark::State& state) {
    auto& f = fixture();
    auto ticket = std::make_shared<rh::RHCloudUploadTicket>();
    ticket->setEndpoint(f.endpoint);
    ticket->setResourcePath("blob");
    ticket->setHeaders(rh::Value{{"Content-Type", "application/octet-stream"}});
    auto manager = rh::RHUploadManager::create();
    double peak = 0;
    double before = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The starting size is read and the peak reset while the clock is stopped. The counter is
        // the difference: 80 MiB before and a peak of 95 gives 15, while holding the whole file
        // would add about 200.
        before = residentMiB();
        resetPeak();
        state.ResumeTiming();
        bool done = false;
        bool ok = false;
        // The upload reports back through callbacks, so the main run loop is driven until one of
        // them sets done. Only the success callback sets ok, so a reported failure and an expired
        // wait both end in the error below.
        manager->fireUploadFile(f.file, ticket, 0, 0.9f, [&] { done = ok = true; }, [&] { done = true; });
        rh::RunLoop::main().runUntil([&] { return done; }, 600);
        if (!ok) state.SkipWithError("upload failed");
        peak = peakResidentMiB() - before;
    }
    state.counters["peak_rss_growth_MiB"] = peak;
}

// The read callback for libcurl, which expects a byte count back. With a size of 1, fread's item
// count is that number, and 0 at the end of the file ends the body.
size_t readFile(char* buffer, size_t size, size_t count, void* user) {
    return std::fread(buffer, size, count, static_cast<FILE*>(user));
}
// Claims the whole response body as consumed; a smaller count would make libcurl abort the
// transfer with a write error.
size_t dropBody(char*, size_t size, size_t count, void*) { return size * count; }

void BM_BareLibcurlPut(benchmark::State& state) {
    auto& f = fixture();
    const std::string url = f.endpoint + "/blob";
    const std::string pem = f.authority.certificatePem();
    // An entry has the form host:port:address, such as storage.bench.test:40000:127.0.0.1. It
    // redirects only the connection, so the certificate is still checked against the host name.
    const std::string resolve = std::string(kHost) + ":" + std::to_string(f.server->port()) + ":127.0.0.1";
    // libcurl does not copy these lists, so they are made once, lent to each handle and freed
    // after the last handle is gone.
    curl_slist* hosts = curl_slist_append(nullptr, resolve.c_str());
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/octet-stream");
    double peak = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const double before = residentMiB();
        resetPeak();
        FILE* in = std::fopen(f.file.c_str(), "rb");
        // A new handle per pass brings no open connection along, so the timed part includes
        // connecting and the TLS handshake as well as sending the body.
        CURL* easy = curl_easy_init();
        // CURL_BLOB_COPY gives libcurl its own copy of the certificate. The cast only satisfies
        // the non-const field.
        curl_blob blob{const_cast<char*>(pem.data()), pem.size(), CURL_BLOB_COPY};
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_UPLOAD, 1L);
        // Knowing the size up front lets libcurl send a Content-Length. The option is read as a
        // variadic curl_off_t, so the cast has to stay.
        curl_easy_setopt(easy, CURLOPT_INFILESIZE_LARGE, curl_off_t(kFileSize));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, readFile);
        curl_easy_setopt(easy, CURLOPT_READDATA, in);
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, dropBody);
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
        curl_easy_setopt(easy, CURLOPT_RESOLVE, hosts);
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
        curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
        state.ResumeTiming();
        long status = 0;
        if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("transfer failed");
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
        // curl_easy_perform also succeeds on an HTTP error reply, because CURLOPT_FAILONERROR is
        // not set, so the status needs its own check.
        if (status != 200) state.SkipWithError("not accepted");
        state.PauseTiming();
        peak = peakResidentMiB() - before;
        curl_easy_cleanup(easy);
        std::fclose(in);
        state.ResumeTiming();
    }
    state.counters["peak_rss_growth_MiB"] = peak;
    curl_slist_free_all(hosts);
    curl_slist_free_all(headers);
}

}  // namespace uploadbench

// One iteration per repetition means each of the three reported peaks belongs to a single upload.
BENCHMARK(uploadbench::BM_FireUploadFile)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
BENCHMARK(uploadbench::BM_BareLibcurlPut)->Iterations(1)->Repetitions(3)->Unit(benchmark::kMillisecond);
RH_BENCH_COMPARE(uploadbench::BM_FireUploadFile, uploadbench::BM_BareLibcurlPut);
