// The filter-and-mix export over a composition of real clips, checked by the libav oracle: the
// balance table on two tones, a lone track at full level, filters applied (an inverting matrix
// reads back as the complemented frame index) or not, the frame spacing rule, preset errors, and
// cancellation keeping a finished file and removing an unfinished one.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cmath>
#include <complex>

#include "media/VFAssetExportSession.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaSettingsKeys.h"
#include "support/SourceTree.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::vf_export_test {

// Any stat failure counts as absent, not just a missing name; a directory would count as present.
bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// Amplitude of frequency f in samples [from, from + n) of mono sound.
double toneAmplitude(const std::vector<float>& s, int rate, double f, size_t from, size_t n) {
    // Correlates the samples with a rotating unit vector at f. A sine of amplitude 0.5 over whole
    // cycles sums to a magnitude of 0.5 * n / 2, so the result is 0.5 again. The phase comes from
    // the absolute index i, which turns the sum but leaves its magnitude alone. If the sound ends
    // before from + n, the missing samples count as silence because the divisor stays n, so a
    // truncated track reads as too quiet. n must not be 0.
    std::complex<double> acc = 0;
    for (size_t i = from; i < from + n && i < s.size(); ++i)
        acc += double(s[i]) * std::polar(1.0, -2 * M_PI * f * double(i) / rate);
    return 2 * std::abs(acc) / double(n);
}

// Rounds to the nearest 1/600 s. One frame at 30 per second is exactly 20 such units, so frame
// boundaries carry no rounding error.
MediaTime sec(double s) { return MediaTime::make(int64_t(std::llround(s * 600)), 600); }

// The source clip is written once and shared by the suite. Outputs go into the same directory, so
// a test that reuses an output name across its cases removes the file between them.
class VFAssetExportSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        test::SyntheticMovie spec;
        spec.width = 96;
        spec.height = 160;
        spec.frames = 90;  // 3 s with 3 s of stepping tone
        ASSERT_TRUE(test::writeSyntheticMovie(dir_->file("clip.mp4"), spec).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    static std::string path(const std::string& name) { return dir_->file(name); }

    // 1 s of picture; the voice is the clip's first second (tone windows 0-9), the song its last
    // (windows 20-29), both from time 0.
    static std::shared_ptr<MutableComposition> composition(int audioTracks) {
        // audioTracks may be 0, which gives picture without sound. The checks in here are EXPECT
        // because gtest's ASSERT macros need a function returning void.
        auto clip = URLAsset::make(path("clip.mp4"));
        auto c = MutableComposition::make();
        AssetTrack video = clip->tracksWithMediaType(MediaType::Video).front();
        AssetTrack audio = clip->tracksWithMediaType(MediaType::Audio).front();
        EXPECT_TRUE(c->addMutableTrack(MediaType::Video)->insertTimeRange({sec(0), sec(1)}, clip, video, sec(0)).ok());
        for (int i = 0; i < audioTracks; ++i) {
            // The first track is the voice, and any further one starts 2 s into the clip. At 0.32
            // s of the composition the voice is therefore in window 3 and the song, at 2.32 s of
            // the clip, in window 23, which gives them different pitches to tell apart.
            MediaTime from = i == 0 ? sec(0) : sec(2);
            EXPECT_TRUE(c->addMutableTrack(MediaType::Audio)->insertTimeRange({from, sec(1)}, clip, audio, sec(0)).ok());
        }
        return c;
    }
    // Gives a session that is ready to run. Tests override single settings on the result before
    // they start it.
    static std::shared_ptr<VFAssetExportSession> session(AssetRef asset, const std::string& out) {
        auto s = VFAssetExportSession::initWithAsset(asset);
        s->setOutputUrl(out);
        s->setOutputFileType(FileType::MPEG4);
        s->setVideoSettings(test::plainVideoSettings(96, 160));
        s->setAudioSettings(test::aacSettings());
        // The target equals the shared clip's size, so the fill scale is 1 and the frame index
        // painted in the picture is not resampled.
        s->setVideoComposition(aspectFillCropComposition(*asset, Size(96, 160)));
        return s;
    }
    // Runs the export and waits for its handler on the main queue.
    static void run(VFAssetExportSession& s) {
        // A failed ASSERT leaves only this helper, not the calling test, so callers still check
        // the session's error themselves.
        bool done = false;
        s.exportAsynchronouslyWithCompletionHandler([&] {
            EXPECT_TRUE(RunLoop::main().isCurrent());
            done = true;
        });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return done; }, 60));
    }
    static inline test::TempDir* dir_ = nullptr;
};

TEST_F(VFAssetExportSessionTest, BalanceSetsVoiceAndSongLevels) {
    struct Case {
        double m, voice, song;
    };
    // The frequencies of the windows that both tracks play between 0.3 and 0.4 s.
    const double voiceHz = test::toneFrequency(3), songHz = test::toneFrequency(23);
    // The table follows voice = min(1, 2m) and song = min(1, 2(1 - m)): at 0.25 the voice is at
    // half level and the song still full, and at 0.5 both are full.
    for (Case c : {Case{0, 0, 1}, Case{0.25, 0.5, 1}, Case{0.5, 1, 1}, Case{0.75, 1, 0.5}, Case{1, 1, 0}}) {
        SCOPED_TRACE(c.m);
        std::string out = path("mix.mp4");
        auto s = session(composition(2), out);
        s->setAudioMixRate(c.m);
        run(*s);
        ASSERT_FALSE(s->error().has_value()) << s->error()->debugDescription();
        test::OracleResult r = test::oracleDecode(out);
        ASSERT_TRUE(r.ok) << r.error;
        // Measures 0.32 to 0.38 s, which keeps 20 ms away from both edges of the 0.1 s tone
        // window, so neighbouring tones and small codec shifts stay out of the sum.
        size_t from = size_t(0.32 * r.sampleRate), n = size_t(0.06 * r.sampleRate);
        // Dividing by 0.5 turns the amplitude into a level where 1 means full. The tolerance
        // leaves room for lossy AAC coding.
        EXPECT_NEAR(toneAmplitude(r.audio, r.sampleRate, voiceHz, from, n) / 0.5, c.voice, 0.1);
        EXPECT_NEAR(toneAmplitude(r.audio, r.sampleRate, songHz, from, n) / 0.5, c.song, 0.1);
        s->cancelExport();
        // The condition is never true, so this just keeps the main loop turning for 0.05 s and
        // gives a wrongly queued removal time to happen before the file is looked for.
        RunLoop::main().runUntil([] { return false; }, 0.05);
        EXPECT_TRUE(exists(out));  // cancelling a finished export keeps its file
        // The next case writes to the same name, and a leftover file would satisfy its existence
        // check.
        std::remove(out.c_str());
    }
}

TEST_F(VFAssetExportSessionTest, LoneTrackIsCopiedAtFullLevel) {
    std::string out = path("lone.mp4");
    auto s = session(composition(1), out);
    // A rate that would show if it were applied: the voice rule would give 0.6 and 1 - m would
    // give 0.7, both outside 1.0 ± 0.1.
    s->setAudioMixRate(0.3);
    run(*s);
    ASSERT_FALSE(s->error().has_value());
    test::OracleResult r = test::oracleDecode(out);
    ASSERT_TRUE(r.ok) << r.error;
    size_t from = size_t(0.32 * r.sampleRate), n = size_t(0.06 * r.sampleRate);
    EXPECT_NEAR(toneAmplitude(r.audio, r.sampleRate, test::toneFrequency(3), from, n) / 0.5, 1.0, 0.1);
}

TEST_F(VFAssetExportSessionTest, FiltersAndFrameSpacing) {
    // Each colour channel becomes 1 - value, for example 0.25 becomes 0.75. The bias for alpha is
    // 0 and its vector is left at the default, so the picture stays opaque.
    auto invert = Filter::make("CIColorMatrix");
    ASSERT_TRUE(invert.ok());
    ASSERT_TRUE((*invert)->setValue(std::vector<double>{-1, 0, 0, 0}, "inputRVector").ok());
    ASSERT_TRUE((*invert)->setValue(std::vector<double>{0, -1, 0, 0}, "inputGVector").ok());
    ASSERT_TRUE((*invert)->setValue(std::vector<double>{0, 0, -1, 0}, "inputBVector").ok());
    ASSERT_TRUE((*invert)->setValue(std::vector<double>{1, 1, 1, 0}, "inputBiasVector").ok());
    struct Case {
        const char* name;
        FilterGroupRef group;
        // Acts as the least gap between kept frames, whatever the setter's name suggests. With
        // 1/20 s, frame 1 at 0.033 s comes too soon after frame 0 and is dropped, while frame 2 at
        // 0.067 s is kept. Every second frame survives, hence step 2. An invalid time means no
        // thinning.
        MediaTime spacing;
        int step;
        bool inverted;
    };
    for (const Case& c : {Case{"none", nullptr, MediaTime::invalid(), 1, false},
                          Case{"empty group", FilterGroup::make("empty"), MediaTime::invalid(), 1, false},
                          Case{"inverting", FilterGroup::make("invert", {*invert}), MediaTime::invalid(), 1, true},
                          Case{"spaced", nullptr, MediaTime::make(1, 20), 2, false}}) {
        SCOPED_TRACE(c.name);
        std::string out = path("filtered.mp4");
        auto s = session(composition(0), out);
        s->setFilterGroup(c.group);
        s->setMaxVideoFrameDuration(c.spacing);
        run(*s);
        ASSERT_FALSE(s->error().has_value()) << s->error()->debugDescription();
        // Progress stands at the start time of the last kept frame over the 1 s length: 29/30 with
        // every frame, 28/30 when frame 28 is the last one kept. It does not reach 1 here even
        // though the export finished.
        EXPECT_FLOAT_EQ(s->exportProgress(), float(30 - c.step) / 30.0f);
        test::OracleResult r = test::oracleDecode(out);
        ASSERT_TRUE(r.ok) << r.error;
        EXPECT_EQ(r.channels, 0);
        // Must stop the case when the count is wrong, since the loop below matches frames by
        // position.
        ASSERT_EQ(r.frames.size(), size_t(30 / c.step));
        for (size_t i = 0; i < r.frames.size(); ++i) {
            // Maps an output position to its source frame: with step 2, output 3 is source frame 6
            // and keeps its time of 0.2 s. Frames are dropped, never moved in time.
            int k = int(i) * c.step;
            // The index is painted as 10 bits of light and dark, so inverting the picture flips
            // every bit: frame 5 reads as 1023 - 5 = 1018.
            EXPECT_EQ(r.frames[i].index, c.inverted ? 1023 - k : k) << i;
            EXPECT_NEAR(r.frames[i].pts, k / 30.0, 0.002);
        }
        std::remove(out.c_str());
    }
}

// Without filters the composed frames go to the encoder as they are: a BT.709 source stays in its
// matrix and the file says so, so its colour reads back unchanged.
TEST_F(VFAssetExportSessionTest, Bt709SourceWithoutFiltersKeepsItsMatrix) {
    test::SyntheticMovie spec;
    spec.width = 96;
    spec.height = 160;
    spec.frames = 10;
    spec.audioSeconds = 0;
    // A saturated colour is needed, since grey decodes alike under either matrix. If this BT.709
    // picture were decoded as BT.601, red would come out near 206 instead of 220, well outside the
    // tolerance of 5.
    spec.paint = [](PixelBuffer& pb, int) { test::paintColour(pb, 220, 60, 40); };
    spec.videoSettings = test::bt709VideoSettings(spec.width, spec.height);
    ASSERT_TRUE(test::writeSyntheticMovie(path("red709.mp4"), spec).ok());
    const std::string out = path("red709-out.mp4");
    auto s = session(URLAsset::make(path("red709.mp4")), out);
    run(*s);
    ASSERT_FALSE(s->error().has_value()) << s->error()->debugDescription();
    auto video = URLAsset::make(out)->tracksWithMediaType(MediaType::Video).at(0);
    ASSERT_TRUE(video.formatDescription);
    // The tag and the pixels are checked separately, because a correct tag on converted pixels, or
    // the reverse, would still shift the colour.
    EXPECT_EQ(video.formatDescription->colorYCbCrMatrix(), kVideoYCbCrMatrixITU_R_709_2);
    auto picture = test::firstPictureAsBGRA(out);
    ASSERT_TRUE(picture);
    auto colour = test::colourAt(*picture, 48, 80);
    EXPECT_NEAR(colour.red, 220, 5);
    EXPECT_NEAR(colour.green, 60, 5);
    EXPECT_NEAR(colour.blue, 40, 5);
}

TEST_F(VFAssetExportSessionTest, ErrorsBeforeReadingAnswerAtOnce) {
    // An unknown preset.
    {
        // Built without session(), so no video or audio settings are present and the preset is
        // what has to supply them.
        auto s = VFAssetExportSession::initWithAsset(URLAsset::make(path("clip.mp4")));
        s->setOutputUrl(path("preset.mp4"));
        s->setSessionPreset("UltraQuality");
        int calls = 0;
        s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; });
        // The main loop has not been run since the call, so the handler must have been called
        // before the export call returned.
        EXPECT_EQ(calls, 1);
        ASSERT_TRUE(s->error().has_value());
        EXPECT_EQ(s->error()->domain(), "VFAssetExportSession");
        EXPECT_EQ(s->error()->code(), 200);
        EXPECT_EQ(s->error()->localizedDescription(), "Unrecognized export preset");
        EXPECT_FALSE(exists(path("preset.mp4")));
    }
    // Settings no encoder takes fail the run rather than leave the picture out.
    {
        std::string out = path("bad_settings.mp4");
        auto s = session(composition(1), out);
        Value bad = test::plainVideoSettings(96, 160);
        // The nested settings are edited in a variable of their own and stored back under their
        // key below, so the change reaches the outer value whether or not the two share storage.
        // Everything but the bit rate stays as in the working exports.
        Value compression = bad[kVideoCompressionPropertiesKey];
        compression.set(std::string(kVideoAverageBitRateKey), 10);
        bad.set(std::string(kVideoCompressionPropertiesKey), compression);
        s->setVideoSettings(bad);
        int calls = 0;
        s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(s->error().has_value());
        EXPECT_FALSE(exists(out));
    }
    // A missing source, and no output location.
    for (auto [source, out] : {std::pair{path("missing.mp4"), path("x.mp4")}, std::pair{path("clip.mp4"), std::string()}}) {
        auto s = VFAssetExportSession::initWithAsset(URLAsset::make(source));
        s->setOutputUrl(out);
        int calls = 0;
        s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; });
        EXPECT_EQ(calls, 1);
        EXPECT_TRUE(s->error().has_value());
    }
}

TEST_F(VFAssetExportSessionTest, PresetFillsMissingSettings) {
    std::string out = path("preset_low.mp4");
    auto s = session(composition(1), out);
    // Clears what session() filled in, so there is something for the preset to supply.
    s->setVideoSettings(Value());
    s->setAudioSettings(Value());
    s->setSessionPreset("HighestQuality");
    // Keeps the width at the source's 96 rather than a size chosen by the preset.
    s->setKeepVideoSize(true);
    run(*s);
    ASSERT_FALSE(s->error().has_value()) << s->error()->debugDescription();
    // The filled-in settings can be read back from the session after the run. The bit rate is four
    // bits per pixel of the kept size: 96 * 160 * 4 = 61440.
    EXPECT_EQ(s->videoSettings()[kVideoWidthKey].int64Value(), 96);
    EXPECT_EQ(s->videoSettings()[kVideoCompressionPropertiesKey][kVideoAverageBitRateKey].int64Value(), 96 * 160 * 4);
    EXPECT_EQ(s->audioSettings()[kAudioEncoderBitRateKey].int64Value(), 256000);
    test::OracleResult r = test::oracleDecode(out);
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.width, 96);
    EXPECT_EQ(r.channels, 2);
}

TEST_F(VFAssetExportSessionTest, CancelDuringARunLeavesNoFile) {
    std::string out = path("cancel.mp4");
    auto s = session(composition(2), out);
    int calls = 0;
    s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; });
    // Races with the run just started, so the export may finish first or end as cancelled. Both
    // are accepted, but the handler must be called exactly once.
    s->cancelExport();
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls > 0; }, 60));
    // Keeps the loop turning a little longer so that a second handler call would be counted.
    RunLoop::main().runUntil([] { return false; }, 0.1);
    EXPECT_EQ(calls, 1);
    if (s->error()) {  // the cancel came while it ran
        EXPECT_TRUE(s->error()->isCancelled());
        EXPECT_FALSE(exists(out));
    }
    // The writer input has to be released whichever side won the race.
    EXPECT_EQ(s->videoInput(), nullptr);
    s->cancelExport();  // nothing left to do
}

// A cancel that reaches the queue just before the run is published, or just after it but before
// its loops are started, ends the run once as cancelled and leaves no file.
TEST_F(VFAssetExportSessionTest, CancelInTheStartWindow) {
    for (bool published : {false, true}) {
        SCOPED_TRACE(published ? "after publishing" : "before publishing");
        std::string out = path(published ? "window-after.mp4" : "window-before.mp4");
        auto s = session(composition(2), out);
        // The hook is stored in the session, so capturing the shared pointer would make the
        // session own itself and never be freed.
        VFAssetExportSession* raw = s.get();
        s->setRunWindowHookForTesting([raw, published](bool stage) {
            // The hook is called at both stages, false before publishing and true after, and
            // cancels only at the one under test.
            if (stage != published) return;
            raw->cancelExport();
            // Without this wait the cancel could land at any later point, and the case would no
            // longer test its window.
            raw->waitForQueueForTesting();  // the cancel has run on the queue
        });
        int calls = 0;
        s->exportAsynchronouslyWithCompletionHandler([&] { ++calls; });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return calls > 0; }, 60));
        // Lets work still waiting on the session's queue finish before the file and the input are
        // checked.
        s->waitForQueueForTesting();
        RunLoop::main().runUntil([] { return false; }, 0.1);
        EXPECT_EQ(calls, 1);
        // Unlike a cancel issued after the start call, this one cannot lose to a finished export,
        // so the error is required.
        ASSERT_TRUE(s->error());
        EXPECT_TRUE(s->error()->isCancelled());
        EXPECT_FALSE(exists(out));
        EXPECT_EQ(s->videoInput(), nullptr);
    }
}

TEST_F(VFAssetExportSessionTest, AspectFillCrop) {
    struct Case {
        int w, h;
        double s, tx, ty;
    };
    // The scale is max(540 / w, 960 / h) and the overflow is split evenly. For 1920x1080 that is
    // max(0.281, 0.889): the picture becomes about 1706.7 wide and moves left by 583.3. For
    // 540x1200 the width decides, the scale is 1, and the picture moves up by 120.
    for (Case c : {Case{1080, 1920, 0.5, 0, 0}, Case{1920, 1080, 960.0 / 1080, (540 - 1920 * (960.0 / 1080)) / 2, 0},
                   Case{540, 540, 16.0 / 9, (540 - 960.0) / 2, 0}, Case{540, 1200, 1, 0, (960 - 1200) / 2.0}}) {
        SCOPED_TRACE(c.w);
        std::string file = path("shape.mp4");
        test::SyntheticMovie spec;
        spec.width = c.w;
        spec.height = c.h;
        // One silent frame is enough, as only the picture's size and the asset's duration are
        // looked at.
        spec.frames = 1;
        spec.audioSeconds = 0;
        ASSERT_TRUE(test::writeSyntheticMovie(file, spec).ok());
        auto asset = URLAsset::make(file);
        VideoComposition vc = aspectFillCropComposition(*asset, Size(540, 960));
        EXPECT_EQ(vc.frameDuration, MediaTime::make(1, 30));
        EXPECT_EQ(vc.renderSize.width, 540);
        ASSERT_EQ(vc.instructions.size(), 1u);
        // A single instruction has to span the whole asset, or some times would have no layer to
        // draw.
        EXPECT_EQ(vc.instructions[0].timeRange.duration, asset->duration());
        ASSERT_EQ(vc.instructions[0].layerInstructions.size(), 1u);
        AffineTransform t = vc.instructions[0].layerInstructions[0].transform.at(MediaTime::zero());
        EXPECT_NEAR(t.a, c.s, 1e-5);
        EXPECT_NEAR(t.d, c.s, 1e-5);
        EXPECT_NEAR(t.tx, c.tx, 1e-3);
        EXPECT_NEAR(t.ty, c.ty, 1e-3);
        std::remove(file.c_str());
    }
}

// The bundled black picture track the makers share.
TEST(BlackMovieResource, SixteenSecondsOfBlackAt540x960) {
    test::OracleResult r = test::oracleDecode(test::sourceTreePath("resources/black.mov"));
    ASSERT_TRUE(r.ok) << r.error;
    EXPECT_EQ(r.width, 540);
    EXPECT_EQ(r.height, 960);
    // 480 frames over 16 s is 30 per second, the rate the last timestamp below is also derived
    // from.
    EXPECT_EQ(r.frames.size(), 480u);
    EXPECT_NEAR(r.videoDuration, 16.0, 0.01);
    EXPECT_EQ(r.channels, 0);
    // The count above is only an EXPECT, so this guards back() against an empty list.
    ASSERT_FALSE(r.frames.empty());
    // The last frame starts one frame before the end: 479 / 30 is about 15.967 s.
    EXPECT_NEAR(r.frames.back().pts, 479.0 / 30.0, 0.002);
}

}  // namespace rh::vf_export_test
