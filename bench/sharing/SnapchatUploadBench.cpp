// The Snapchat upload body of a 20 MB video (read from disk, encrypted with AES-128 ECB into the
// multipart body) against OpenSSL's EVP encrypting the same bytes, already in memory, into one
// buffer. Goal: at most 1.5 times the baseline.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <fstream>

#include "sharing/SCAPIConfiguration.h"
#include "sharing/SCAPIRequest.h"
#include "support/BenchMain.h"
#include "support/TempDir.h"

namespace rh {
namespace {

constexpr size_t kVideoBytes = 20 * 1000 * 1000;
constexpr const char* kBenchBlobKey = "M02cnQ51Ji97vwT4";

struct SnapchatBenchInput {
    test::TempDir dir;
    std::string path;
    std::string bytes;
    SnapchatBenchInput() {
        path = dir.path() + "/video.mp4";
        bytes.resize(kVideoBytes);
        for (size_t i = 0; i < kVideoBytes; ++i) bytes[i] = char((i * 31) % 251);
        std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    }
};

SnapchatBenchInput& benchInput() {
    static SnapchatBenchInput input;
    return input;
}

void BM_SnapchatUploadBody(benchmark::State& state) {
    auto& input = benchInput();
    SCAPIConfiguration config(Value{{"url", "https://127.0.0.1"}, {"blob_enc_key", kBenchBlobKey},
                                    {"secret", "abcdefghijklmnopqrstuvwxyzABCDEFGH"},
                                    {"pattern", std::string(kSnapchatPattern)}});
    const SCFields fields{{"username", "ann"}, {"media_id", "ANN~E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"type", "1"}};
    for (auto _ : state) {
        auto body = SCAPIRequest::multipartBody(config, config.dualHash("tok", "1400000000000"), "1400000000000", fields,
                                                input.path, "data");
        if (!body.ok() || body.value().size() < kVideoBytes) {
            state.SkipWithError("the body was not built");
            return;
        }
        benchmark::DoNotOptimize(body.value().data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVideoBytes));
}

void BM_EvpEncryptBaseline(benchmark::State& state) {
    auto& input = benchInput();
    for (auto _ : state) {
        std::string out(input.bytes.size() + 16, '\0');
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n1 = 0, n2 = 0;
        EVP_EncryptInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const unsigned char*>(kBenchBlobKey), nullptr);
        EVP_EncryptUpdate(ctx, reinterpret_cast<unsigned char*>(out.data()), &n1,
                          reinterpret_cast<const unsigned char*>(input.bytes.data()), int(input.bytes.size()));
        EVP_EncryptFinal_ex(ctx, reinterpret_cast<unsigned char*>(out.data()) + n1, &n2);
        EVP_CIPHER_CTX_free(ctx);
        if (size_t(n1 + n2) != (kVideoBytes / 16 + 1) * 16) {
            state.SkipWithError("encryption lost bytes");
            return;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kVideoBytes));
}

// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with the repetitions in a random
// order the two sides' medians could still come from different stretches.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_SnapchatUploadBody", BM_SnapchatUploadBody},
        {"BM_EvpEncryptBaseline", BM_EvpEncryptBaseline},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }, 5, 0.5), true);
RH_BENCH_COMPARE(BM_SnapchatUploadBody, BM_EvpEncryptBaseline);
RH_BENCH_GOAL("Snapchat upload body, 20 MB (sharing_bench)", BM_SnapchatUploadBody, BM_EvpEncryptBaseline, "", 1.5);

}  // namespace
}  // namespace rh
