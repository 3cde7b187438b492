// The pictures every screen shows:
// - decoding a 1080 x 1920 JPEG and scaling it to 200 x 200 pixels through the graphics layer (the
//   codec with its header checks and limits, the BGRA premultiplied image, the scale), against bare
//   OpenCV doing the same work (imdecode, cvtColor to BGRA, resize with INTER_AREA). Goal: 1.1x.
// - a memory-cache hit of the image cache (its least-recently-used store, by URL, among 1,000
//   pictures), against std::unordered_map find over the same URLs. Goal: 2x.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <unordered_map>
#include <vector>

#include "BenchMain.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/graphics/ImageCodec.h"
#include "widgets/ImageCache.h"

namespace image_bench {

constexpr int kWidth = 1080, kHeight = 1920, kThumb = 200;
constexpr size_t kCached = 1000;

// A photo-like frame (gradients and a pattern, so the encoder has real work) as JPEG bytes.
const std::vector<uint8_t>& jpegBytes() {
    static const std::vector<uint8_t>* bytes = [] {
        cv::Mat frame(kHeight, kWidth, CV_8UC3);
        for (int y = 0; y < kHeight; ++y) {
            auto* row = frame.ptr<cv::Vec3b>(y);
            for (int x = 0; x < kWidth; ++x) {
                row[x] = cv::Vec3b(uchar(x * 255 / kWidth), uchar(y * 255 / kHeight), uchar(((x / 16 + y / 16) % 2) * 200));
            }
        }
        auto* out = new std::vector<uint8_t>();
        cv::imencode(".jpg", frame, *out, {cv::IMWRITE_JPEG_QUALITY, 90});
        return out;
    }();
    return *bytes;
}

void BM_CodecDecodeAndScaleJpeg(benchmark::State& state) {
    const auto& bytes = jpegBytes();
    for (auto _ : state) {
        auto image = rh::ImageCodec::decode(bytes);
        if (!image.ok()) {
            state.SkipWithError("decode failed");
            return;
        }
        auto thumb = (*image)->scaledToPixelSize(kThumb, kThumb);
        benchmark::DoNotOptimize(thumb.get());
    }
}

void BM_BareOpenCvDecodeAndScale(benchmark::State& state) {
    const auto& bytes = jpegBytes();
    for (auto _ : state) {
        cv::Mat decoded = cv::imdecode(cv::Mat(1, int(bytes.size()), CV_8UC1, const_cast<uint8_t*>(bytes.data())),
                                       cv::IMREAD_COLOR);
        cv::Mat bgra;
        cv::cvtColor(decoded, bgra, cv::COLOR_BGR2BGRA);
        cv::Mat thumb;
        cv::resize(bgra, thumb, cv::Size(kThumb, kThumb), 0, 0, cv::INTER_AREA);
        benchmark::DoNotOptimize(thumb.data);
    }
}

std::string urlOf(size_t i) { return "https://cdn.reelhop.test/covers/" + std::to_string(i) + ".jpg"; }

void BM_ImageCacheMemoryHit(benchmark::State& state) {
    rh::RunLoop::resetMainForTesting(false);
    std::string folder = (std::filesystem::temp_directory_path() / "reelhop-imagebench-XXXXXX").string();
    if (!mkdtemp(folder.data())) {
        state.SkipWithError("no folder");
        return;
    }
    {
        rh::ImageCache::Configuration config;
        config.diskFolder = folder;
        auto cache = rh::ImageCache::create(config);
        auto picture = rh::ImageCodec::decode(jpegBytes()).value()->scaledToPixelSize(64, 64);
        for (size_t i = 0; i < kCached; ++i) cache->storeInMemory(urlOf(i), picture);
        std::vector<std::string> urls;
        for (size_t i = 0; i < kCached; ++i) urls.push_back(urlOf((i * 7919) % kCached));
        size_t next = 0;
        for (auto _ : state) {
            auto image = cache->memoryImageForURL(urls[next]);
            if (++next == urls.size()) next = 0;
            benchmark::DoNotOptimize(image.get());
        }
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
}

void BM_UnorderedMapFind(benchmark::State& state) {
    auto picture = rh::ImageCodec::decode(jpegBytes()).value()->scaledToPixelSize(64, 64);
    std::unordered_map<std::string, rh::ImagePtr> map;
    for (size_t i = 0; i < kCached; ++i) map.emplace(urlOf(i), picture);
    std::vector<std::string> urls;
    for (size_t i = 0; i < kCached; ++i) urls.push_back(urlOf((i * 7919) % kCached));
    size_t next = 0;
    for (auto _ : state) {
        auto found = map.find(urls[next]);
        rh::ImagePtr image = found == map.end() ? nullptr : found->second;
        if (++next == urls.size()) next = 0;
        benchmark::DoNotOptimize(image.get());
    }
}

// Ours and the baseline take turns, one run each, five times, and the ratio is the median of the
// turns' ratios: this machine's speed swings between stretches of seconds, and with all of one
// side's repetitions before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_CodecDecodeAndScaleJpeg", BM_CodecDecodeAndScaleJpeg},
        {"BM_BareOpenCvDecodeAndScale", BM_BareOpenCvDecodeAndScale},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond); }, 5, 0.5), true);
[[maybe_unused]] const bool kTurnsRegistered2 = (::rh::bench::registerInTurns(
    {
        {"BM_ImageCacheMemoryHit", BM_ImageCacheMemoryHit},
        {"BM_UnorderedMapFind", BM_UnorderedMapFind},
    },
    {}, 5, 0.5), true);
RH_BENCH_COMPARE(BM_CodecDecodeAndScaleJpeg, BM_BareOpenCvDecodeAndScale);
RH_BENCH_COMPARE(BM_ImageCacheMemoryHit, BM_UnorderedMapFind);
RH_BENCH_GOAL("content: decode and scale a 1080 x 1920 JPEG", BM_CodecDecodeAndScaleJpeg, BM_BareOpenCvDecodeAndScale,
              "", 1.1);
RH_BENCH_GOAL("content: image cache memory hit", BM_ImageCacheMemoryHit, BM_UnorderedMapFind, "", 2.0);

}  // namespace image_bench
