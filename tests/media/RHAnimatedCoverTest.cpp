// The animated cover: the window and samples by movie length, the boomerang order read back from
// the frames' stamps with libwebp's demuxer, the animation settings, a still for one sample,
// repeated times encoded once, a second start, cancelling (before and after the end) and the two
// app errors.
#include <gtest/gtest.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "common/AppError.h"
#include "media/RHAnimatedCoverImageExportSession.h"
#include "platform/media/Asset.h"
#include "platform/media/TrackSource.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"

namespace rh::animated_cover_test {

// What the tests read back from a cover file. The counters start at 99 because the expected value
// is 0, so a file that could not be parsed doesn't pass by accident. The all... flags start true
// and are cleared by the first frame that breaks the rule, so they mean something only together
// with a check of the stamps.
struct DecodedCover {
    bool animated = false;
    int width = 0, height = 0;
    uint32_t loopCount = 99, background = 99;
    std::vector<int> stamps;
    std::vector<int> durations;
    bool allNoBlend = true, allDisposeBackground = true, allAtOrigin = true;
};

// A file that can't be opened gives an empty vector.
std::vector<uint8_t> readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Decodes one frame's image data and reads the frame number that the synthetic movie drew into the
// picture. Answers -2 if the data can't be decoded.
int stampOf(const uint8_t* data, size_t size) {
    int w = 0, h = 0;
    uint8_t* bgra = WebPDecodeBGRA(data, size, &w, &h);
    if (!bgra) return -2;
    // BGRA takes four bytes a pixel without padding, so a row is w * 4 bytes.
    int index = test::readFrameIndexFromLuma(bgra, w * 4, w, h, 4, 1);
    // The pixels were allocated by libwebp and must go back through its own free function.
    WebPFree(bgra);
    return index;
}

DecodedCover decodeCover(const std::string& path) {
    DecodedCover c;
    // The demuxer points into these bytes and doesn't copy them, so the vector must live until
    // WebPDemuxDelete.
    std::vector<uint8_t> bytes = readAll(path);
    WebPData data{bytes.data(), bytes.size()};
    WebPDemuxer* demux = WebPDemux(&data);
    // An unreadable file gives the defaults, with no stamps.
    if (!demux) return c;
    c.width = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH));
    c.height = int(WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT));
    c.animated = (WebPDemuxGetI(demux, WEBP_FF_FORMAT_FLAGS) & ANIMATION_FLAG) != 0;
    c.loopCount = WebPDemuxGetI(demux, WEBP_FF_LOOP_COUNT);
    c.background = WebPDemuxGetI(demux, WEBP_FF_BACKGROUND_COLOR);
    WebPIterator it;
    // Frames are numbered from 1; asking for frame 0 would give the last one.
    if (WebPDemuxGetFrame(demux, 1, &it)) {
        do {
            c.stamps.push_back(stampOf(it.fragment.bytes, it.fragment.size));
            c.durations.push_back(it.duration);
            c.allNoBlend = c.allNoBlend && it.blend_method == WEBP_MUX_NO_BLEND;
            c.allDisposeBackground = c.allDisposeBackground && it.dispose_method == WEBP_MUX_DISPOSE_BACKGROUND;
            c.allAtOrigin = c.allAtOrigin && it.x_offset == 0 && it.y_offset == 0;
        } while (WebPDemuxNextFrame(&it));
        // The iterator must be released before its demuxer is deleted.
        WebPDemuxReleaseIterator(&it);
    }
    WebPDemuxDelete(demux);
    return c;
}

// An asset whose decoders wait for a signal: frame answers stay pending until the test lets them go.
class GatedAsset final : public Asset {
public:
    // Takes a shared future, so that several calls, possibly on different threads, can wait for
    // the same signal.
    GatedAsset(AssetRef inner, std::shared_future<void> gate) : inner_(std::move(inner)), gate_(std::move(gate)) {}
    MediaTime duration() const override { return inner_->duration(); }
    std::vector<AssetTrack> tracks() const override { return inner_->tracks(); }
    bool isPlayable() const override { return inner_->isPlayable(); }
    Value commonMetadata() const override { return inner_->commonMetadata(); }
    AssetKeyStatus statusOfValueForKey(std::string_view key, Error* error) const override {
        return inner_->statusOfValueForKey(key, error);
    }
    void loadValuesAsynchronously(std::vector<std::string> keys, Executor& queue,
                                  UniqueFunction<void()> handler) override {
        inner_->loadValuesAsynchronously(std::move(keys), queue, std::move(handler));
    }
    // The only call that waits; everything else passes straight through, so an export can start
    // and report its state while its frames are held back.
    Result<std::unique_ptr<TrackSource>> makeTrackSource(int32_t trackID) const override {
        gate_.wait();
        return inner_->makeTrackSource(trackID);
    }

private:
    AssetRef inner_;
    std::shared_future<void> gate_;
};

class AnimatedCoverTest : public ::testing::Test {
protected:
    // Writes the movies once for the whole suite. At 30 frames a second they get 45, 36, 9 and 1
    // frames; the last is 0.05 * 30 = 1.5, cut to 1. The tiny addend keeps a product that lands
    // just below a whole number from losing a frame.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        for (double seconds : {1.5, 1.2, 0.3, 0.05}) {
            test::SyntheticMovie spec;
            spec.width = 540;
            spec.height = 960;
            spec.frames = std::max(1, int(seconds * 30 + 1e-6));
            spec.audioSeconds = 0;
            ASSERT_TRUE(test::writeSyntheticMovie(movie(seconds), spec).ok());
        }
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Names a file by its length in hundredths of a second, so 1.5 gives movie150.mp4. Only the
    // four lengths written in SetUpTestSuite exist.
    static std::string movie(double seconds) { return dir_->file("movie" + std::to_string(int(seconds * 100)) + ".mp4"); }

    // Runs one export and waits for its completion; answers how often the completion ran.
    static int runExport(RHAnimatedCoverImageExportSession& session) {
        std::promise<void> done;
        std::atomic<int> calls{0};
        session.exportAsynchronouslyWithCompletionHandler([&] {
            // Setting a promise twice throws, so only the first call does it; further calls still
            // show up in the count.
            if (++calls == 1) done.set_value();
        });
        // The long limit turns an export that never completes into a failure instead of a hang.
        EXPECT_EQ(done.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        return calls.load();
    }
    // Created before the first test and deleted after the last, so tests share the folder and must
    // use different output names.
    static inline test::TempDir* dir_ = nullptr;
};

// The frame on screen at t (30 fps movies).
int frameAt(double seconds) { return int(seconds * 30 + 1e-6); }

// Checks which part of the movie is sampled and in what order the samples are played. Samples lie
// 0.05 s apart and the end of the window is excluded: 0.4 s from 1.0 gives eight samples, up to
// 1.35. The 1.2 s movie moves the window back to 0.8 so that it still fits, and the 0.3 s movie is
// used whole.
TEST_F(AnimatedCoverTest, WindowsSamplesAndBoomerangByMovieLength) {
    struct Case {
        double movieSeconds;
        double start, length;
        std::vector<double> samples;
    };
    const std::vector<Case> cases = {
        {1.5, 1.0, 0.4, {1.00, 1.05, 1.10, 1.15, 1.20, 1.25, 1.30, 1.35}},
        {1.2, 0.8, 0.4, {0.80, 0.85, 0.90, 0.95, 1.00, 1.05, 1.10, 1.15}},
        {0.3, 0.0, 0.3, {0.00, 0.05, 0.10, 0.15, 0.20, 0.25}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.movieSeconds);
        auto session = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(movie(c.movieSeconds)));
        const std::string out = dir_->file("cover" + std::to_string(int(c.movieSeconds * 100)) + ".webp");
        session->setOutputURL(out);
        EXPECT_EQ(runExport(*session), 1);
        // Status 3 is where a successful export ends; the tests below meet 2 while running, 4
        // after an error and 5 after cancelling.
        ASSERT_EQ(session->status(), 3) << (session->error() ? session->error()->debugDescription() : "");
        EXPECT_FLOAT_EQ(session->progress(), 1.0f);
        EXPECT_NEAR(session->startTime().seconds(), c.start, 1e-9);
        EXPECT_NEAR(session->duration().seconds(), c.length, 1e-9);
        const auto requested = session->requestedTimes();
        // The loop below and the expected order index both lists together, so the sizes must match
        // first.
        ASSERT_EQ(requested.size(), c.samples.size());
        for (size_t k = 0; k < requested.size(); ++k) EXPECT_NEAR(requested[k].seconds(), c.samples[k], 1e-9);

        DecodedCover cover = decodeCover(out);
        EXPECT_TRUE(cover.animated);
        // Half of the movie's 540 x 960.
        EXPECT_EQ(cover.width, 270);
        EXPECT_EQ(cover.height, 480);
        // In WebP a loop count of 0 means repeat forever.
        EXPECT_EQ(cover.loopCount, 0u);
        EXPECT_EQ(cover.background, 0u);
        // Each frame replaces the whole canvas and clears it afterwards, so no frame depends on
        // the one before.
        EXPECT_TRUE(cover.allNoBlend);
        EXPECT_TRUE(cover.allDisposeBackground);
        EXPECT_TRUE(cover.allAtOrigin);
        // f0 .. fn-1, then fn-2 .. f1 by their stamps, 100 ms each.
        std::vector<int> expected;
        for (double t : c.samples) expected.push_back(frameAt(t));
        // The condition tests k before lowering it, so eight samples run k from 6 down to 1. The
        // first and last samples aren't repeated, which would make the picture pause at the
        // turning points. For the 1.5 s movie the stamps are 30 31 33 34 36 37 39 40, then 39 37
        // 36 34 33 31: 14 frames.
        for (size_t k = c.samples.size() - 1; k-- > 1;) expected.push_back(frameAt(c.samples[k]));
        EXPECT_EQ(cover.stamps, expected);
        // Samples 0.05 s apart are shown for 0.1 s each, so the cover plays at half speed.
        EXPECT_EQ(cover.durations, std::vector<int>(expected.size(), 100));
    }
}

// The movie has a single frame, about 0.033 s, which is shorter than the sample spacing. Only time
// zero fits, and the file must then be a plain picture without the animation flag.
TEST_F(AnimatedCoverTest, OneSampleGivesAStillPicture) {
    auto session = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(movie(0.05)));
    const std::string out = dir_->file("still.webp");
    session->setOutputURL(out);
    EXPECT_EQ(runExport(*session), 1);
    ASSERT_EQ(session->status(), 3);
    ASSERT_EQ(session->requestedTimes().size(), 1u);
    EXPECT_EQ(session->requestedTimes()[0], MediaTime::zero());
    DecodedCover cover = decodeCover(out);
    EXPECT_FALSE(cover.animated);
    EXPECT_EQ(cover.stamps, std::vector<int>{0});
}

TEST_F(AnimatedCoverTest, FramesWithTheSameTimeAreEncodedOnce) {
    // Three samples that the generator snapped onto two frames: f0, f0, f1 -> f0, f1 (then back to
    // nothing, since the second record is f0 again).
    auto gen = AssetImageGenerator::make(URLAsset::make(movie(1.5)));
    // These are frames 0 and 3 of the movie, taken at 0 s and 0.1 s.
    auto a = *gen->copyImageAtTime(MediaTime::make(0, 30));
    auto b = *gen->copyImageAtTime(MediaTime::make(3, 30));
    auto session = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(movie(1.5)));
    const std::string out = dir_->file("same.webp");
    session->setOutputURL(out);
    std::atomic<int> calls{0};
    session->exportAsynchronouslyWithCompletionHandler([&] { ++calls; });
    // Starting and cancelling uses up the completion handler, so the direct call to process below
    // has nothing left to call. The counter is reset to show just that.
    session->cancelExport();
    calls = 0;
    // The records arrive in reverse order with a duplicate, so process has to sort them by time
    // before it mirrors and drops repeats.
    session->process({{b.actualTime, b.image}, {a.actualTime, a.image}, {a.actualTime, a.image}});
    EXPECT_EQ(session->status(), 3);
    EXPECT_EQ(calls.load(), 0);  // the cancelled export's completion already ran
    // Sorted f0 f0 f3, mirrored f0 f0 f3 f0 f0; repeats dropped: f0 f3 f0.
    EXPECT_EQ(decodeCover(out).stamps, (std::vector<int>{0, 3, 0}));
}

TEST_F(AnimatedCoverTest, AppErrors) {
    auto session = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(movie(1.5)));
    // The folder doesn't exist, so the frames are made but the write fails. The session doesn't
    // create folders on the way.
    session->setOutputURL(dir_->file("no/such/folder/cover.webp"));
    EXPECT_EQ(runExport(*session), 1);
    EXPECT_EQ(session->status(), 4);
    ASSERT_TRUE(session->error());
    EXPECT_EQ(session->error()->domain(), RHMyAppErrorDomain);
    EXPECT_EQ(session->error()->code(), 0);
    EXPECT_EQ(session->error()->localizedDescription(), "file write failed.");
    EXPECT_FALSE(std::filesystem::exists(dir_->file("no/such/folder/cover.webp")));

    auto empty = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(movie(1.5)));
    empty->setOutputURL(dir_->file("empty.webp"));
    // With no frames there is nothing to encode; process reports that itself, without an export
    // having been started, and writes no file.
    empty->process({});
    EXPECT_EQ(empty->status(), 4);
    ASSERT_TRUE(empty->error());
    EXPECT_EQ(empty->error()->localizedDescription(), "encode failed.");
    EXPECT_FALSE(std::filesystem::exists(dir_->file("empty.webp")));

    // A missing movie fails with the generator's error.
    auto missing = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(dir_->file("none.mp4")));
    missing->setOutputURL(dir_->file("missing.webp"));
    EXPECT_EQ(runExport(*missing), 1);
    EXPECT_EQ(missing->status(), 4);
    EXPECT_TRUE(missing->error());
    EXPECT_FALSE(std::filesystem::exists(dir_->file("missing.webp")));
}

// Cancelling has to work while frames are still pending, call the completion exactly once and
// leave no file; once an export has ended it must change nothing. The gate keeps the first export
// from finishing early, so the states in between can be checked without a race.
TEST_F(AnimatedCoverTest, SecondStartAndCancelling) {
    std::promise<void> open;
    std::shared_future<void> gate = open.get_future().share();
    auto asset = std::make_shared<GatedAsset>(URLAsset::make(movie(1.5)), gate);
    auto session = RHAnimatedCoverImageExportSession::exportSessionWithAsset(asset);
    const std::string out = dir_->file("cancelled.webp");
    session->setOutputURL(out);
    std::atomic<int> first{0}, second{0};
    session->exportAsynchronouslyWithCompletionHandler([&] { ++first; });
    EXPECT_EQ(session->status(), 2);
    // Starting sets a small progress at once, before any frame has arrived.
    EXPECT_FLOAT_EQ(session->progress(), 0.01f);
    // A second start while the first runs changes nothing (its completion is dropped).
    session->exportAsynchronouslyWithCompletionHandler([&] { ++second; });
    session->cancelExport();
    EXPECT_EQ(session->status(), 5);
    EXPECT_FLOAT_EQ(session->progress(), 0.0f);
    // The gate is still closed here, so it is cancelExport that ran the completion, before it
    // returned.
    EXPECT_EQ(first.load(), 1);
    // Lets the held decoder go on. Its late frames must neither bring the cancelled export back
    // nor write the file.
    open.set_value();
    // A second cancel changes nothing.
    session->cancelExport();
    EXPECT_EQ(session->status(), 5);
    EXPECT_EQ(first.load(), 1);
    EXPECT_EQ(second.load(), 0);
    EXPECT_FALSE(std::filesystem::exists(out));

    // After the end, cancelling leaves the outcome and calls nothing.
    auto done = RHAnimatedCoverImageExportSession::exportSessionWithAsset(URLAsset::make(movie(0.3)));
    done->setOutputURL(dir_->file("done.webp"));
    std::promise<void> finished;
    std::atomic<int> calls{0};
    done->exportAsynchronouslyWithCompletionHandler([&] {
        if (++calls == 1) finished.set_value();
    });
    // Cancelling is only meaningful here after the end, so the test stops if the export hasn't
    // completed.
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    done->cancelExport();
    EXPECT_EQ(done->status(), 3);
    EXPECT_FLOAT_EQ(done->progress(), 1.0f);
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(std::filesystem::exists(dir_->file("done.webp")));
}

}  // namespace rh::animated_cover_test
