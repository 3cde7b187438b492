// The upload tickets of a klippet (composeCloudPara: size and MD5 of the video, its first frame and
// the song cover) over a 50 MB video and a cover picture, beside OpenSSL's MD5 of the same files read
// in 1 MiB blocks plus a stat of each. The ratio is the price of the ticket layer above hashing the
// bytes; the goal is at most 1.1x.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchMain.h"
#include "api/RHRequestKlippet.h"
#include "platform/dispatch/RunLoop.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"

namespace composebench {

struct TicketFixture {
    std::shared_ptr<rh::Klippet> klippet;
    std::vector<std::string> files;

    TicketFixture() {
        const std::string home =
            (std::filesystem::temp_directory_path() / ("reelhop-tickets-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(home);
        ::setenv("REELHOP_HOME", home.c_str(), 1);
        rh::RunLoop::resetMainForTesting(false);
        auto context = rh::AppContext::localContext();
        klippet = *context->insertNew<rh::Klippet>("Klippet");
        klippet->setKlippetSource(std::string(rh::kKlippetSourceLocal));
        klippet->setMovieURL(std::string("bench.mp4"));
        klippet->setFirstFrameURL(std::string("bench.jpg"));
        write(*klippet->movieURLFullPath(), 50u << 20);
        write(*klippet->firstFrameURLFullPath(), 200u << 10);
        files = {*klippet->movieURLFullPath(), *klippet->firstFrameURLFullPath()};
    }

    static void write(const std::string& path, size_t size) {
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i) block[i] = char(i * 131 + 7);
        std::ofstream out(path, std::ios::binary);
        for (size_t written = 0; written < size; written += block.size()) {
            out.write(block.data(), std::streamsize(std::min(block.size(), size - written)));
        }
    }
};

TicketFixture& fixture() {
    static TicketFixture f;
    return f;
}

void BM_ComposeCloudPara(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto tickets = rh::composeCloudPara(*f.klippet);
        benchmark::DoNotOptimize(tickets);
    }
}

void BM_OpenSslMd5AndStat(benchmark::State& state) {
    auto& f = fixture();
    std::vector<unsigned char> buffer(1 << 20);
    for (auto _ : state) {
        for (const auto& path : f.files) {
            struct stat st {};
            ::stat(path.c_str(), &st);
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
            FILE* file = std::fopen(path.c_str(), "rb");
            size_t n = 0;
            while (file && (n = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) EVP_DigestUpdate(ctx, buffer.data(), n);
            if (file) std::fclose(file);
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            EVP_DigestFinal_ex(ctx, digest, &length);
            EVP_MD_CTX_free(ctx);
            benchmark::DoNotOptimize(digest);
            benchmark::DoNotOptimize(st.st_size);
        }
    }
}

}  // namespace composebench

BENCHMARK(composebench::BM_ComposeCloudPara)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(composebench::BM_OpenSslMd5AndStat)->Unit(benchmark::kMillisecond)->MinTime(2.0);
RH_BENCH_COMPARE(composebench::BM_ComposeCloudPara, composebench::BM_OpenSslMd5AndStat);
