// Library imports and the live moment's stabiliser against plain code doing the same work:
// - a 15 s import at 30 fps of a 1080p or 2160p video at speeds 0.25, 1 and 4 (every 8th picture
//   kept at 4), framed by the fill composition (a portrait source, scaled to cover 540x960) or the
//   whole-frame composition (a landscape source fitted over its blurred, darkened still), against a
//   bare libav loop: decode (threads as the media layer picks them), libswscale to 540x960 (the fit
//   pasted over a blurred, 60 % black still made once per run from the first picture), libx264 with
//   the klippet settings and the encoder's threads, MP4 muxer (goal 1.2x); at 1080p speed 1 also
//   from a BT.709-tagged source (phone footage), which ours keeps in its matrix as the bare loop does;
// - steadying five 540x960 stills with the two-pass stabiliser (seven frames in, six calls, the
//   first dropped), against a bare OpenCV `TwoPassStabilizer` with the same settings over the same
//   seven BGR frames (goal 1.1x).
// The input clips are written at start-up into a temporary folder removed at exit.
#include <benchmark/benchmark.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <opencv2/imgproc.hpp>
#include <opencv2/videostab.hpp>
#include <string>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "media/RHImportManager.h"
#include "media/RHLivePhotoVideoManager.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/graphics/Image.h"
#include "platform/media/Asset.h"
#include "support/BareDecode.h"
#include "support/BareX264Mp4.h"
#include "support/BenchMain.h"
#include "support/media/SyntheticMedia.h"

namespace {

using namespace rh;

constexpr int kImportFrames = 450;  // 15 s at 30 fps

// The benchmark's folder: made on first use, removed (with every clip in it) at exit.
class ImportBenchFolder {
public:
    ImportBenchFolder() {
        path_ = std::filesystem::temp_directory_path() / ("reelhop-import-bench-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path_);
    }
    ~ImportBenchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

ImportBenchFolder& importBenchFolder() {
    static ImportBenchFolder folder;
    return folder;
}

// The source clip of a case: 15 s, no sound, portrait for the fill framing and landscape for the
// whole frame (both upright, so neither side turns pictures). Written once per size.
std::string importSourceClip(int lines, bool wholeFrame, bool bt709) {
    static std::map<std::tuple<int, bool, bool>, std::string> written;
    auto key = std::make_tuple(lines, wholeFrame, bt709);
    if (auto it = written.find(key); it != written.end()) return it->second;
    const int longSide = lines * 16 / 9;
    test::SyntheticMovie spec;
    spec.width = wholeFrame ? longSide : lines;
    spec.height = wholeFrame ? lines : longSide;
    spec.frames = kImportFrames;
    spec.audioSeconds = 0;
    spec.noise = true;
    spec.source = PixelFormat::NV12VideoRange;
    if (bt709) {
        spec.videoSettings = test::bt709VideoSettings(spec.width, spec.height);
    }
    std::string path = importBenchFolder().file("source-" + std::to_string(lines) + (wholeFrame ? "-wide" : "-tall") +
                                                (bt709 ? "-709" : "") + ".mp4");
    if (!test::writeSyntheticMovie(path, spec).ok()) return {};
    written[key] = path;
    return path;
}

double importSpeedOf(const benchmark::State& state) { return double(state.range(1)) / 4.0; }

// ---- import ----

// Args: source lines (1080, 2160), speed x 4 (1, 4, 16), whole frame (0 fill, 1 whole frame), BT.709
// source (0 untagged, 1 tagged BT.709).
void BM_ImportOurs(benchmark::State& state) {
    const bool wholeFrame = state.range(2) != 0;
    const std::string clip = importSourceClip(int(state.range(0)), wholeFrame, state.range(3) != 0);
    if (clip.empty()) {
        state.SkipWithError("source clip not written");
        return;
    }
    const std::string out = importBenchFolder().file("import-ours.mp4");
    for (auto _ : state) {
        std::filesystem::remove(out);
        auto session = RHImportManager::exportSessionWithAsset(URLAsset::make(clip));
        session->frameRate = importSpeedOf(state);
        session->outputURL = out;
        session->videoSettings = RHVideoSettingsHelper::videoSettingForVideoSize(RHVideoSettingsHelper::exportedVideoSize());
        session->audioSettings = RHVideoSettingsHelper::audioSetting();
        if (session->usesWholeFrame() != wholeFrame) state.SkipWithError("unexpected framing");
        std::promise<void> done;
        session->exportAsynchronouslyWithCompletionHandler([&] { done.set_value(); });
        done.get_future().wait();
        if (session->status() != 3) state.SkipWithError("import failed");
    }
    std::filesystem::remove(out);
}

// A blank NV12 frame of the given size.
AVFrame* importNv12Frame(int width, int height) {
    AVFrame* f = av_frame_alloc();
    f->width = width;
    f->height = height;
    f->format = AV_PIX_FMT_NV12;
    av_frame_get_buffer(f, 64);
    return f;
}

// The whole frame's backdrop from one decoded picture: stretched to 540x960, Gaussian blur of
// radius 15, 60 % black, as NV12.
AVFrame* importBackdrop(const AVFrame* decoded) {
    SwsContext* toBgra = sws_getContext(decoded->width, decoded->height, AVPixelFormat(decoded->format), 540, 960,
                                        AV_PIX_FMT_BGRA, SWS_BILINEAR, nullptr, nullptr, nullptr);
    cv::Mat bgra(960, 540, CV_8UC4);
    uint8_t* dst[1] = {bgra.data};
    int dstStride[1] = {int(bgra.step)};
    sws_scale(toBgra, decoded->data, decoded->linesize, 0, decoded->height, dst, dstStride);
    sws_freeContext(toBgra);
    cv::GaussianBlur(bgra, bgra, cv::Size(31, 31), 15);
    bgra.convertTo(bgra, CV_8UC4, 0.4);
    AVFrame* backdrop = importNv12Frame(540, 960);
    SwsContext* toNv12 = sws_getContext(540, 960, AV_PIX_FMT_BGRA, 540, 960, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr,
                                        nullptr, nullptr);
    const uint8_t* src[1] = {bgra.data};
    sws_scale(toNv12, src, dstStride, 0, 960, backdrop->data, backdrop->linesize);
    sws_freeContext(toNv12);
    return backdrop;
}

void BM_ImportBaseline(benchmark::State& state) {
    const bool wholeFrame = state.range(2) != 0;
    const std::string clip = importSourceClip(int(state.range(0)), wholeFrame, state.range(3) != 0);
    if (clip.empty()) {
        state.SkipWithError("source clip not written");
        return;
    }
    const std::string out = importBenchFolder().file("import-baseline.mp4");
    const int step = RHImportManager::thinningStep(importSpeedOf(state));
    bench::BareX264Options options;
    options.bitRate = RHVideoSettingsHelper::loadBitRateFromConfig();
    for (auto _ : state) {
        std::filesystem::remove(out);
        bench::BareX264Mp4 encoder(out, options);
        if (!encoder.ok()) state.SkipWithError("encoder");
        AVPacket* pkt = av_packet_alloc();
        AVFrame* frame = av_frame_alloc();
        AVFrame* backdrop = nullptr;
        SwsContext* sws = nullptr;
        int64_t index = 0;
        auto importFrame = [&](AVFrame* decoded) {
            const int64_t source = index++;
            if (step > 1 && source % step != 0) return;
            AVFrame* picture = importNv12Frame(540, 960);
            if (!wholeFrame) {
                sws = sws_getCachedContext(sws, decoded->width, decoded->height, AVPixelFormat(decoded->format), 540,
                                           960, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
                sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, picture->data, picture->linesize);
            } else {
                if (!backdrop) backdrop = importBackdrop(decoded);
                av_frame_copy(picture, backdrop);
                // Fitted to 540 wide, centred (an even top for the chroma plane).
                const int fitHeight = (540 * decoded->height / decoded->width + 1) & ~1;
                const int top = ((960 - fitHeight) / 2) & ~1;
                sws = sws_getCachedContext(sws, decoded->width, decoded->height, AVPixelFormat(decoded->format), 540,
                                           fitHeight, AV_PIX_FMT_NV12, SWS_BILINEAR, nullptr, nullptr, nullptr);
                uint8_t* window[2] = {picture->data[0] + size_t(top) * size_t(picture->linesize[0]),
                                      picture->data[1] + size_t(top / 2) * size_t(picture->linesize[1])};
                sws_scale(sws, decoded->data, decoded->linesize, 0, decoded->height, window, picture->linesize);
            }
            encoder.encode(picture, source);
            av_frame_free(&picture);
        };
        bench::bareDecodeVideo(clip, pkt, frame, importFrame, 0);
        const int64_t written = encoder.framesSent();
        encoder.finish();
        av_frame_free(&backdrop);
        av_packet_free(&pkt);
        av_frame_free(&frame);
        sws_freeContext(sws);
        if (index != kImportFrames || written == 0) state.SkipWithError("frames lost");
    }
    std::filesystem::remove(out);
}

// ---- stabiliser ----

// Five 540x960 stills: one textured picture shifted a few pixels each time (a hand-held burst).
std::vector<cv::Mat> stabiliserStills() {
    cv::Mat base(1000, 580, CV_8UC3);
    cv::RNG rng(7);
    rng.fill(base, cv::RNG::UNIFORM, 0, 255);
    cv::GaussianBlur(base, base, cv::Size(9, 9), 2);
    for (int k = 0; k < 60; ++k)
        cv::rectangle(base, cv::Rect(rng.uniform(0, 540), rng.uniform(0, 960), rng.uniform(10, 60), rng.uniform(10, 60)),
                      cv::Scalar(rng.uniform(0, 255), rng.uniform(0, 255), rng.uniform(0, 255)), cv::FILLED);
    std::vector<cv::Mat> stills;
    const int shifts[5][2] = {{20, 20}, {23, 18}, {17, 22}, {21, 25}, {25, 19}};
    for (const auto& s : shifts) stills.push_back(base(cv::Rect(s[0], s[1], 540, 960)).clone());
    return stills;
}

ImagePtr stabiliserImageOf(const cv::Mat& bgr) {
    cv::Mat bgra;
    cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
    Bitmap bitmap(bgra.cols, bgra.rows);
    for (int y = 0; y < bgra.rows; ++y) std::memcpy(bitmap.row(y), bgra.ptr(y), bitmap.bytesPerRow());
    return Image::fromBitmap(std::move(bitmap));
}

void BM_StabiliseOurs(benchmark::State& state) {
    std::vector<ImagePtr> photos;
    for (const auto& still : stabiliserStills()) photos.push_back(stabiliserImageOf(still));
    auto maker = RHLivePhotoVideoManager::make();
    maker->setResizedPhotosForTesting(photos);
    for (auto _ : state) {
        auto steadied = maker->stabilise();
        if (steadied.size() != 5) state.SkipWithError("stabiliser gave too few frames");
        benchmark::DoNotOptimize(steadied);
    }
}

// The seven frames 4, 0, 1, 2, 3, 4, 0 of five stills, then nothing.
class BareStillsSource final : public cv::videostab::IFrameSource {
public:
    explicit BareStillsSource(const std::vector<cv::Mat>& stills) : stills_(stills) {}
    void reset() override { next_ = 0; }
    cv::Mat nextFrame() override {
        static const int order[7] = {4, 0, 1, 2, 3, 4, 0};
        return next_ < 7 ? stills_[size_t(order[next_++])] : cv::Mat();
    }

private:
    const std::vector<cv::Mat>& stills_;
    int next_ = 0;
};

void BM_StabiliseBaseline(benchmark::State& state) {
    namespace vs = cv::videostab;
    const std::vector<cv::Mat> stills = stabiliserStills();
    for (auto _ : state) {
        auto stabilizer = cv::makePtr<vs::TwoPassStabilizer>();
        stabilizer->setFrameSource(cv::makePtr<BareStillsSource>(stills));
        RHLivePhotoVideoManager::configureStabilizer(*stabilizer);  // the same settings as a run
        std::vector<cv::Mat> steadied;
        for (int call = 0; call < 6; ++call) {
            cv::Mat frame = stabilizer->nextFrame();
            if (call > 0 && !frame.empty()) steadied.push_back(frame.clone());
        }
        if (steadied.size() != 5) state.SkipWithError("stabiliser gave too few frames");
        benchmark::DoNotOptimize(steadied);
    }
}

// Every size, speed and framing from an untagged source; 1080p at speed 1 from a BT.709 one too.
std::vector<std::vector<int64_t>> importBenchArgs() {
    std::vector<std::vector<int64_t>> all;
    for (int lines : {1080, 2160})
        for (int speedTimes4 : {1, 4, 16})
            for (int wholeFrame : {0, 1}) all.push_back({lines, speedTimes4, wholeFrame, 0});
    all.push_back({1080, 4, 0, 1});
    all.push_back({1080, 4, 1, 1});
    return all;
}

}  // namespace

// Each case's import and its baseline take turns, one run each, five times, and the case's ratio is
// the median of the turns' ratios: a run is seconds long and this machine's speed swings between
// stretches of seconds, so with all of one side's runs before the other's (minutes apart) the
// ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kImportTurnsRegistered = [] {
    for (const std::vector<int64_t>& args : importBenchArgs()) {
        rh::bench::registerInTurns(
            {
                {"BM_ImportOurs", BM_ImportOurs},
                {"BM_ImportBaseline", BM_ImportBaseline},
            },
            [&args](benchmark::internal::Benchmark* b) {
                b->Args(args)
                    ->Unit(benchmark::kMillisecond)
                    ->Iterations(1)
                    ->MeasureProcessCPUTime()
                    ->UseRealTime();
            },
            5, 0);
    }
    return true;
}();
RH_BENCH_COMPARE(BM_ImportOurs, BM_ImportBaseline);
// Every import case has the goal 1.2x.
[[maybe_unused]] static const bool importBenchGoals = [] {
    for (const auto& args : importBenchArgs()) {
        std::string suffix;
        for (int64_t a : args) suffix += "/" + std::to_string(a);
        const std::string speed = args[1] == 1 ? "0.25" : std::to_string(args[1] / 4);
        rh::bench::declareGoal("import: 15 s of " + std::to_string(args[0]) + "p30" + (args[3] ? " BT.709" : "") +
                                   " at speed " + speed + (args[2] ? ", whole frame" : ", fill") +
                                   " (media_import_bench " + suffix + ")",
                               "BM_ImportOurs", "BM_ImportBaseline", suffix, 1.2);
    }
    return true;
}();
// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kStabiliseTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_StabiliseOurs", BM_StabiliseOurs},
        {"BM_StabiliseBaseline", BM_StabiliseBaseline},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime(); },
    5, 0.5), true);
RH_BENCH_COMPARE(BM_StabiliseOurs, BM_StabiliseBaseline);
RH_BENCH_GOAL("live moment: steadying five 540x960 stills (media_import_bench)", BM_StabiliseOurs,
              BM_StabiliseBaseline, "", 1.1);
