// Reading: frame-exact and sample-exact time ranges, repositioning without reopening,
// pass-through samples and the packet index, several decoders at once, preferred transforms,
// the image generator's frames and actual times, and files that cannot be read.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/media/AssetImageGenerator.h"
#include "platform/media/AssetReader.h"
#include "platform/media/AssetWriter.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/PixelConverter.h"
#include "platform/media/TrackSource.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh {
namespace {

// Shorthand for a rational time, value over timescale: RT(51, 100) is 0.51 s. The fractions let
// the expected times below be compared exactly, without rounding.
MediaTime RT(int64_t v, int32_t ts) { return MediaTime::make(v, ts); }
// The second argument is the end of the range, not its length, and the end itself is excluded:
// R(RT(1, 2), RT(1, 1)) holds frames 15 to 29 of a 30 fps movie, not frame 30.
MediaTimeRange R(MediaTime s, MediaTime e) { return MediaTimeRange::fromStartEnd(s, e); }

// One movie of 60 frames (2 s) with sound, shared by the tests of this file.
class Reading : public ::testing::Test {
protected:
    // GoogleTest runs this once before the first test of the fixture, so the movie is encoded a
    // single time. The tests must therefore treat the file at path_ as read-only. Its name holds
    // spaces, colons and a plus sign, so opening such a path is exercised as well.
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        path_ = dir_->file("movie 2016-05-01 12:34:56 +0000.mp4");
        test::SyntheticMovie spec;
        spec.frames = 60;
        ASSERT_TRUE(test::writeSyntheticMovie(path_, spec).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Takes the first video track and unwraps the result of make without a check, so the settings
    // must be ones that make accepts. An empty Value asks for the compressed samples as stored.
    static std::shared_ptr<AssetReaderTrackOutput> videoOutput(const AssetRef& asset, Value settings) {
        return *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Video).at(0), settings);
    }
    static Value nv12() { return Value{{std::string(kPixelFormatKey), Value("420v")}}; }
    // Pulls samples until the output answers null. Each frame is identified by the index painted
    // into its picture as well as by its time stamp, so a right time on a wrong picture still
    // shows up.
    static std::vector<std::pair<int, MediaTime>> drain(AssetReaderOutput& out) {
        std::vector<std::pair<int, MediaTime>> v;
        while (auto s = out.copyNextSampleBuffer()) v.push_back({test::readFrameIndex(*s->imageBuffer()), s->presentationTimeStamp()});
        return v;
    }
    static inline test::TempDir* dir_ = nullptr;
    static inline std::string path_;
};

TEST_F(Reading, VideoTimeRangesAreFrameExact) {
    struct Case {
        const char* name;
        MediaTimeRange range;
        int first, last;  // -1: nothing
    };
    // Frame n is on screen from n/30 to (n+1)/30 s, and a frame belongs to a range when the two
    // overlap. So 0.51 s still brings in frame 15 (0.5 to 0.533), and an end at 1.01 s brings in
    // frame 30, which an end at exactly 1 s leaves out. The movie lasts 2 s, so a range from 5 s
    // holds nothing.
    const Case cases[] = {
        {"on frame boundaries", R(RT(1, 2), RT(1, 1)), 15, 29},
        {"starting inside a frame", R(RT(51, 100), RT(1, 1)), 15, 29},
        {"ending inside a frame", R(RT(1, 2), RT(101, 100)), 15, 30},
        {"to the end", MediaTimeRange::make(RT(3, 2), MediaTime::positiveInfinity()), 45, 59},
        {"past the end", R(RT(5, 1), RT(6, 1)), -1, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto asset = URLAsset::make(path_);
        auto reader = *AssetReader::make(asset);
        auto out = videoOutput(asset, nv12());
        // The range is set before startReading, and a new asset and reader are made for each case,
        // so no position carries over from the case before.
        reader->setTimeRange(c.range);
        reader->addOutput(out);
        ASSERT_TRUE(reader->startReading());
        auto frames = drain(*out);
        // The reader counts as completed once the output has answered null, and this holds for the
        // range past the end too: finding no frames is not a failure.
        EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
        if (c.first < 0) {
            EXPECT_TRUE(frames.empty());
            continue;
        }
        ASSERT_EQ(int(frames.size()), c.last - c.first + 1);
        for (size_t i = 0; i < frames.size(); ++i) {
            EXPECT_EQ(frames[i].first, c.first + int(i));
            // Time stamps stay on the movie's own timeline and are neither shifted nor trimmed to
            // the range. With a start at 0.51 s the first frame still reports 15/30.
            EXPECT_EQ(frames[i].second, RT(c.first + int(i), 30));
        }
    }
}

TEST_F(Reading, AudioTimeRangesAreSampleExact) {
    auto asset = URLAsset::make(path_);
    auto reader = *AssetReader::make(asset);
    Value settings{{std::string(kAudioFormatIDKey), Value("lpcm")}, {std::string(kLinearPCMBitDepthKey), Value(16)}};
    auto out = *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Audio).at(0), settings);
    reader->setTimeRange(R(RT(1, 2), RT(1, 1)));
    reader->addOutput(out);
    ASSERT_TRUE(reader->startReading());
    int64_t samples = 0;
    // The invalid time marks that no buffer has come yet, so only the first buffer's time stamp is
    // kept.
    MediaTime first = MediaTime::invalid();
    std::vector<float> mono;
    while (auto s = out->copyNextSampleBuffer()) {
        if (!first.isValid()) first = s->presentationTimeStamp();
        EXPECT_EQ(s->audioStreamDescription().format, AudioStreamDescription::SampleFormat::Int16);
        EXPECT_TRUE(s->audioStreamDescription().interleaved);
        const int16_t* p = static_cast<const int16_t*>(s->audioBufferList().buffers[0].data);
        // The samples are interleaved in pairs, so index 2 * i picks the first channel. Dividing
        // by 32768 brings the 16-bit values into -1 to 1, the scale on which toneSample is
        // compared.
        for (uint32_t i = 0; i < s->numSamples(); ++i) mono.push_back(p[2 * i] / 32768.0f);
        samples += s->numSamples();
    }
    EXPECT_EQ(first, RT(1, 2));
    // Half a second at 44100 Hz is 22050 samples. A reader that cut only at the borders of
    // compressed packets would miss this count.
    EXPECT_EQ(samples, 22050);
    // The first samples are the tone's sample 22050 on.
    double diff = 0;
    // Compares with the tone as generated from sample 22050, which is 0.5 s. The count and the
    // time stamp alone would not notice sound taken from a slightly wrong place; here it shows as
    // a difference between the waves.
    for (int i = 0; i < 2000; ++i) diff = std::max(diff, double(std::abs(mono[size_t(i)] - test::toneSample(22050 + i))));
    EXPECT_LT(diff, 0.05);
}

TEST_F(Reading, RepositioningReadsNewRangesWithoutReopening) {
    auto asset = URLAsset::make(path_);
    auto reader = *AssetReader::make(asset);
    auto out = videoOutput(asset, nv12());
    // Random access is switched on before reading starts. It keeps the reader open when the first
    // range runs out, so that the output can be given further ranges.
    out->setSupportsRandomAccess(true);
    reader->setTimeRange(R(RT(1, 1), RT(3, 2)));
    reader->addOutput(out);
    ASSERT_TRUE(reader->startReading());
    // The drain must run to its null before the reset below. The range starts at 1 s, hence frame
    // 30 first.
    EXPECT_EQ(drain(*out).front().first, 30);
    EXPECT_EQ(reader->status(), AssetReaderStatus::Reading) << "random access waits for the final configuration";
    // Backwards, as the reverser walks its windows, two ranges at once.
    ASSERT_TRUE(out->resetForReadingTimeRanges({R(RT(0, 1), RT(1, 10)), R(RT(1, 5), RT(4, 15))}).ok());
    // One drain delivers both ranges in order and skips the gap between them. The first range ends
    // at 3/30 s and gives frames 0 to 2; the second runs from 6/30 to 8/30 s and gives frames 6
    // and 7.
    auto frames = drain(*out);
    std::vector<int> indexes;
    for (auto& f : frames) indexes.push_back(f.first);
    EXPECT_EQ(indexes, (std::vector<int>{0, 1, 2, 6, 7}));
    // The start at 1 s lies after the end at 0.5 s, so the reset answers an error instead of
    // reading nothing.
    EXPECT_FALSE(out->resetForReadingTimeRanges({R(RT(1, 1), RT(1, 2))}).ok()) << "ranges must be valid";
    // This promises that no more ranges will follow. As the last range is already drained, the
    // reader completes at once without another read.
    out->markConfigurationAsFinal();
    EXPECT_EQ(reader->status(), AssetReaderStatus::Completed);
}

TEST_F(Reading, PassThroughSamplesMatchThePacketIndexAndCopyIntoANewFile) {
    auto asset = URLAsset::make(path_);
    auto track = asset->tracksWithMediaType(MediaType::Video).at(0);
    // The packet index comes from a track source of its own, independent of the reader below, and
    // so serves as the reference for what the reader hands out.
    auto source = std::move(asset->makeTrackSource(track.trackID)).value();
    auto index = *source->packetIndex();
    ASSERT_EQ(index.size(), 60u);
    EXPECT_TRUE(index[0].keyFrame);
    int keys = 0;
    // Adds the flags as 0 or 1. With key frames at 0 and 30, the 60 frames give 2.
    for (auto& e : index) keys += e.keyFrame;
    EXPECT_EQ(keys, 2);  // every 30 frames

    auto reader = *AssetReader::make(asset);
    // The empty settings ask for pass-through: samples arrive compressed, just as they lie in the
    // file.
    auto out = videoOutput(asset, Value());
    reader->addOutput(out);
    ASSERT_TRUE(reader->startReading());
    test::TempDir dir;
    std::string copy = dir.file("copy.mp4");
    auto writer = *AssetWriter::make(copy, FileType::MPEG4);
    // The input gets empty settings too, and the source track's format description instead. It
    // then writes the samples as they are, and the description tells the new file how they are
    // coded.
    auto in = *AssetWriterInput::make(MediaType::Video, Value(), track.formatDescription);
    writer->addInput(in);
    ASSERT_TRUE(writer->startWriting());
    // The order matters here: add the input, start writing, open the session, and only then append
    // samples.
    writer->startSessionAtSourceTime(MediaTime::zero());
    size_t n = 0;
    while (auto s = out->copyNextSampleBuffer()) {
        ASSERT_TRUE(s->isCompressed());
        EXPECT_EQ(s->isKeyFrame(), index[n].keyFrame);
        // Samples are matched with the index one by one in decode order, which is why the decode
        // time stamp is compared and not the presentation time.
        EXPECT_EQ(s->decodeTimeStamp(), index[n].dts);
        EXPECT_EQ(int64_t(s->dataSize()), index[n].size);
        ASSERT_TRUE(in->appendSampleBuffer(*s));
        ++n;
    }
    EXPECT_EQ(n, 60u);
    in->markAsFinished();
    ASSERT_TRUE(test::finishAndWait(*writer).ok());
    // The copy is decoded by the test's oracle and not by AssetReader, so a fault shared by the
    // reader and the writer cannot hide itself. Reading back indexes 0 to 59 shows that the order
    // on screen survived the copy.
    test::OracleResult o = test::oracleDecode(copy);
    ASSERT_TRUE(o.ok);
    ASSERT_EQ(o.frames.size(), 60u);
    for (int i = 0; i < 60; ++i) EXPECT_EQ(o.frames[size_t(i)].index, i);
}

TEST_F(Reading, NativeFormatAndSeveralDecodersAtOnce) {
    auto asset = URLAsset::make(path_);
    auto a = *AssetReader::make(asset);
    auto b = *AssetReader::make(asset);
    auto outA = videoOutput(asset, Value{{std::string(kPixelFormatKey), Value("native")}});
    // 96 x 160 is half the stored 192 x 320 in each direction, so this reader converts the pixel
    // format and scales while the other one leaves the frames as decoded.
    auto outB = videoOutput(asset, Value{{std::string(kPixelFormatKey), Value("BGRA")}, {"width", 96}, {"height", 160}});
    // Starting at 1 s leaves frames 30 to 59, just enough for the 30 rounds of the loop below.
    b->setTimeRange(MediaTimeRange::make(RT(1, 1), MediaTime::positiveInfinity()));
    a->addOutput(outA);
    b->addOutput(outB);
    ASSERT_TRUE(a->startReading());
    ASSERT_TRUE(b->startReading());
    // The two readers share one asset and are read in turn, so both decoders are in the middle of
    // their work at the same time. State shared between them would show as a wrong index on one
    // side.
    for (int i = 0; i < 30; ++i) {
        auto sa = outA->copyNextSampleBuffer();
        auto sb = outB->copyNextSampleBuffer();
        ASSERT_TRUE(sa && sb);
        // The "native" setting keeps the decoder's own planar layout, not the two-plane one that
        // "420v" gives.
        EXPECT_EQ(sa->imageBuffer()->pixelFormat(), PixelFormat::I420VideoRange);
        EXPECT_EQ(test::readFrameIndex(*sa->imageBuffer()), i);
        EXPECT_EQ(sb->imageBuffer()->width(), 96);
        EXPECT_EQ(test::readFrameIndex(*sb->imageBuffer()), 30 + i);
    }
}

TEST_F(Reading, ImageGeneratorAnswersTheFrameAndItsActualTime) {
    // One generator serves all the cases, so it has to move both forwards and backwards and must
    // not keep tolerances from an earlier request.
    auto gen = AssetImageGenerator::make(URLAsset::make(path_));
    struct Case {
        MediaTime requested, before, after;
        int index;
    };
    // The tolerances limit how far the frame's start may lie from the requested time. At 0.52 s
    // frame 15 is on screen but began 0.02 s earlier, and nothing earlier is allowed; frame 16
    // begins at 0.533 s, 0.013 s later and within 1/30, so it is chosen. At 2 s no frame begins,
    // and the infinite tolerance lets frame 59 at 1.967 s answer.
    const Case cases[] = {
        {RT(0, 1), MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), 0},
        {RT(1, 2), RT(1, 30), RT(1, 30), 15},
        {RT(51, 100), MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), 15},  // on screen at t
        {RT(52, 100), RT(0, 1), RT(1, 30), 16},   // the one on screen began too early; the next is close
        {RT(1, 1), RT(0, 1), RT(0, 1), 30},
        {RT(0, 1), RT(0, 1), RT(0, 1), 0},        // back to the start without reopening
        {RT(2, 1), MediaTime::positiveInfinity(), MediaTime::positiveInfinity(), 59},  // at the end: the last frame
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.requested.description());
        gen->setRequestedTimeToleranceBefore(c.before);
        gen->setRequestedTimeToleranceAfter(c.after);
        auto r = gen->copyImageAtTime(c.requested);
        ASSERT_TRUE(r.ok()) << r.error().debugDescription();
        EXPECT_EQ(r->image->pixelFormat(), PixelFormat::BGRA);
        EXPECT_EQ(test::readFrameIndex(*r->image), c.index);
        // The actual time is the start of the frame delivered, not the time requested: a request
        // for 0.51 s reports 15/30.
        EXPECT_EQ(r->actualTime, RT(c.index, 30));
    }
    // Infinite tolerances do not stretch without limit: the end of the movie at 2 s is answered
    // above, but 3 s, a negative time and an invalid time are errors.
    EXPECT_FALSE(gen->copyImageAtTime(RT(3, 1)).ok());
    EXPECT_FALSE(gen->copyImageAtTime(RT(-1, 1)).ok());
    EXPECT_FALSE(gen->copyImageAtTime(MediaTime::invalid()).ok());

    // Asynchronously, one after the other, actual times dropping duplicates as the cover maker does.
    std::mutex mu;
    std::condition_variable cv;
    // Shared between the handler and this thread, and so touched only while mu is held.
    std::vector<MediaTime> actual;
    gen->setRequestedTimeToleranceBefore(RT(1, 30));
    gen->setRequestedTimeToleranceAfter(RT(1, 30));
    // Frames follow from the tolerance of 1/30 s on either side: 1 s is frame 30 exactly, 1.05 s
    // falls inside frame 31 (1.033 to 1.067), and 1.1 s is frame 33 exactly. The handler captures
    // locals by reference, so the wait below must see all three results before they go out of
    // scope.
    gen->generateImagesAsynchronously({RT(1, 1), RT(21, 20), RT(11, 10)}, [&](MediaTime, PixelBufferRef img, MediaTime a,
                                                                          ImageGeneratorResult res, std::optional<Error>) {
        std::lock_guard<std::mutex> lock(mu);
        EXPECT_EQ(res, ImageGeneratorResult::Succeeded);
        EXPECT_TRUE(img);
        actual.push_back(a);
        cv.notify_all();
    });
    std::unique_lock<std::mutex> lock(mu);
    // The wait releases the lock so that the handler can run, and its predicate covers results
    // that arrived before the wait began. The time limit turns a lost callback into a failure
    // instead of a hang.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return actual.size() == 3; }));
    EXPECT_EQ(actual, (std::vector<MediaTime>{RT(30, 30), RT(31, 30), RT(33, 30)}));
}

TEST(Transforms, ARotateTagWithoutADisplayMatrixTurnsByTheNearestQuarter) {
    test::TempDir dir;
    std::string movie = dir.file("plain.mov");
    test::SyntheticMovie spec;
    spec.type = FileType::QuickTimeMovie;
    spec.frames = 2;
    // Leaves the sound out, so the movie holds just the video track that the test looks at.
    spec.audioSeconds = 0;
    ASSERT_TRUE(test::writeSyntheticMovie(movie, spec).ok());
    // The picture is 192 x 320.
    const struct {
        const char* tag;
        AffineTransform want;
    } cases[] = {
        {"90", {0, 1, -1, 0, 320, 0}},
        {"100", {0, 1, -1, 0, 320, 0}},  // snaps to the nearest quarter turn
        {"180", {-1, 0, 0, -1, 192, 320}},
        {"-90", {0, -1, 1, 0, 0, 192}},
        {"270", {0, -1, 1, 0, 0, 192}},
        {"0", AffineTransform::identity()},
        {"sideways", AffineTransform::identity()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        std::string tagged = dir.file(std::string("tagged ") + c.tag + ".mkv");
        // The helper answers an error text, and an empty one means success. It copies the movie
        // into a Matroska file and adds the tag there.
        ASSERT_EQ(test::remuxWithRotateTag(movie, tagged, c.tag), "");
        // Guards the premise of the test. If a display matrix were present, the transform could
        // come from it, and the checks below would pass without the tag having been read.
        ASSERT_TRUE(test::oracleDecode(tagged).displayMatrix.empty()) << "the file must carry only the tag";
        auto asset = URLAsset::make(tagged);
        auto tracks = asset->tracksWithMediaType(MediaType::Video);
        ASSERT_EQ(tracks.size(), 1u);
        const AffineTransform& t = tracks[0].preferredTransform;
        // Only the first pair names its type; the others in the braces follow it. The tolerance
        // can be tight because a quarter turn is made of whole numbers.
        for (auto [got, want] : {std::pair{t.a, c.want.a}, {t.b, c.want.b}, {t.c, c.want.c}, {t.d, c.want.d},
                                 {t.tx, c.want.tx}, {t.ty, c.want.ty}}) {
            EXPECT_NEAR(got, want, 1e-9);
        }
    }
}

TEST(Transforms, PreferredTransformComesFromTheDisplayMatrix) {
    const AffineTransform quarter{0, 1, -1, 0, 320, 0};
    struct Case {
        const char* name;
        AffineTransform transform;  // written into the file
        AffineTransform drawn;      // what the image generator applies
        int shownWidth, shownHeight;
    };
    // The shown sizes come from fitting into 200 x 160 with the proportions kept. Upright, 192 x
    // 320 is limited by its height: 160/320 = 0.5 gives 96 x 160. Turned, 320 x 192 is limited by
    // its width: 200/320 = 0.625 gives 200 x 120. The 45 degree transform is reported by the track
    // but not drawn, so its picture stays upright.
    const Case cases[] = {
        {"identity", AffineTransform::identity(), AffineTransform::identity(), 96, 160},
        {"quarter turn (b = 1, c = -1)", quarter, quarter, 200, 120},
        {"half turn", {-1, 0, 0, -1, 192, 320}, {-1, 0, 0, -1, 192, 320}, 96, 160},
        {"three quarters", {0, -1, 1, 0, 0, 192}, {0, -1, 1, 0, 0, 192}, 200, 120},
        {"mirrored", {-1, 0, 0, 1, 192, 0}, {-1, 0, 0, 1, 192, 0}, 96, 160},
        {"45 degrees is not drawn turned", {0.70710678, 0.70710678, -0.70710678, 0.70710678, 0, 0},
         AffineTransform::identity(), 96, 160},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        std::string path = dir.file("turned.mov");
        test::SyntheticMovie spec;
        spec.type = FileType::QuickTimeMovie;
        spec.frames = 2;
        spec.audioSeconds = 0;
        spec.transform = c.transform;
        ASSERT_TRUE(test::writeSyntheticMovie(path, spec).ok());
        auto asset = URLAsset::make(path);
        auto track = asset->tracksWithMediaType(MediaType::Video).at(0);
        // The natural size describes the stored picture and does not swap its sides for a turned
        // movie; applying the transform is left to whoever shows it.
        EXPECT_EQ(track.naturalSize, (Size{192, 320}));
        const AffineTransform& t = track.preferredTransform;
        for (auto [got, want] : {std::pair{t.a, c.transform.a}, {t.b, c.transform.b}, {t.c, c.transform.c},
                                 {t.d, c.transform.d}, {t.tx, c.transform.tx}, {t.ty, c.transform.ty}}) {
            // Looser than in the tag test because the QuickTime matrix is stored in fixed point:
            // with 16 fractional bits, 0.70710678 comes back off by up to about 0.000015.
            EXPECT_NEAR(got, want, 1e-4);
        }
        test::OracleResult o = test::oracleDecode(path);
        // An identity transform must leave no display matrix in the file, and a different one must
        // leave its matrix there.
        EXPECT_EQ(o.displayMatrix.empty(), c.transform.isIdentity());

        auto gen = AssetImageGenerator::make(asset);
        gen->setAppliesPreferredTrackTransform(true);
        // The limits differ in width and height, so a picture left unturned by mistake also comes
        // out with the wrong size.
        gen->setMaximumSize({200, 160});
        auto img = gen->copyImageAtTime(MediaTime::zero());
        ASSERT_TRUE(img.ok());
        const PixelBuffer& pb = *img->image;
        EXPECT_EQ(pb.width(), c.shownWidth);
        EXPECT_EQ(pb.height(), c.shownHeight);
        // Frame 0 has a black band of cells (row A) above a white one (row B); both must land
        // where the transform sends them.
        Rect box = c.drawn.applyToRect(Rect(0, 0, 192, 320));
        // Follows a point of the stored picture to its place in the shown one: transform it, take
        // its position relative to the turned bounds, scale to the output. For the half turn,
        // (104, 24) goes to (88, 296) and, at half size, to pixel (44, 148). The + 1 reads the
        // green byte of a BGRA pixel, which is enough to tell black from white.
        auto lumaAt = [&](Point source) {
            Point p = c.drawn.apply(source);
            int x = int((p.x - box.x()) / box.width() * pb.width());
            int y = int((p.y - box.y()) / box.height() * pb.height());
            return int(pb.baseAddress(0)[size_t(y) * pb.bytesPerRow(0) + size_t(x) * 4 + 1]);
        };
        // The frame is 12 cells wide, so a cell is 16 pixels. The half steps below aim at cell
        // centres, away from edges that coding and scaling blur, and the limits of 60 and 200
        // leave room for what these do to pure black and white.
        int cell = 192 / 12;
        EXPECT_LT(lumaAt({6.5 * cell, 1.5 * cell}), 60);
        EXPECT_GT(lumaAt({6.5 * cell, 3.5 * cell}), 200);
    }
}

TEST(BadFiles, EachFailsWithAClearError) {
    test::TempDir dir;
    // The temporary stream is closed at the end of its statement, so the bytes are on disk before
    // the path is returned.
    auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(dir.file(name), std::ios::binary) << bytes;
        return dir.file(name);
    };
    std::string movie = dir.file("good.mp4");
    test::SyntheticMovie spec;
    spec.frames = 10;
    ASSERT_TRUE(test::writeSyntheticMovie(movie, spec).ok());
    std::ifstream in(movie, std::ios::binary);
    // The extra parentheses around the first iterator keep this from being parsed as the
    // declaration of a function.
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    struct Case {
        const char* name;
        std::string path;
        MediaErrorCode code;
    };
    // Only a path with nothing at it is FileNotFound. Whatever exists but cannot be read as a
    // movie is NotMedia, including a folder, an empty file and the real opening bytes of a good
    // movie with the rest cut off.
    const Case cases[] = {
        {"missing", dir.file("nothing here.mp4"), MediaErrorCode::FileNotFound},
        {"a folder", dir.path(), MediaErrorCode::NotMedia},
        {"empty", write("empty.mp4", ""), MediaErrorCode::NotMedia},
        {"text", write("notes.mov", "these are not the frames you are looking for\n"), MediaErrorCode::NotMedia},
        {"first 64 bytes only", write("head.mp4", bytes.substr(0, 64)), MediaErrorCode::NotMedia},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Making the asset succeeds even for a bad path; the error first appears on load.
        // Afterwards the getters answer empty or invalid values, so callers may ask them without
        // checking first.
        auto asset = URLAsset::make(c.path);
        Status s = asset->load();
        ASSERT_FALSE(s.ok());
        EXPECT_TRUE(s.error().is(kMediaErrorDomain, c.code)) << s.error().debugDescription();
        EXPECT_TRUE(asset->tracks().empty());
        EXPECT_FALSE(asset->duration().isValid());
        EXPECT_FALSE(asset->isPlayable());
        Error keyError;
        EXPECT_EQ(asset->statusOfValueForKey(kAssetKeyTracks, &keyError), AssetKeyStatus::Failed);
        EXPECT_FALSE(AssetReader::make(asset).ok());
        // Unlike the reader, which is refused when it is made, the generator can be created for a
        // bad asset and reports the failure with the first image.
        EXPECT_FALSE(AssetImageGenerator::make(asset)->copyImageAtTime(MediaTime::zero()).ok());
    }
    // An audio-only file has no picture; a bad output setting is refused up front.
    std::string song = dir.file("song.m4a");
    {
        auto w = *AssetWriter::make(song, FileType::M4A);
        auto a = *AssetWriterInput::make(MediaType::Audio, test::aacSettings());
        w->addInput(a);
        ASSERT_TRUE(w->startWriting());
        w->startSessionAtSourceTime(MediaTime::zero());
        std::vector<float> l(4410, 0.1f);
        AudioBufferList list;
        list.count = 2;
        // Non-interleaved stereo has one buffer per channel. Both point at the same 4410 floats,
        // 17640 bytes or 0.1 s, and the list holds bare pointers, so the vector must live until
        // the append is done.
        list.buffers[0] = {l.data(), uint32_t(l.size() * 4), 1};
        list.buffers[1] = {l.data(), uint32_t(l.size() * 4), 1};
        ASSERT_TRUE(a->appendSampleBuffer(**SampleBuffer::makeAudio(list, AudioStreamDescription::float32NonInterleaved(44100, 2), MediaTime::zero())));
        a->markAsFinished();
        ASSERT_TRUE(test::finishAndWait(*w).ok());
    }
    auto asset = URLAsset::make(song);
    EXPECT_TRUE(asset->isPlayable());
    EXPECT_TRUE(asset->tracksWithMediaType(MediaType::Video).empty());
    // The file loads and plays, so the error has to name the missing track and not call the file
    // unreadable.
    auto img = AssetImageGenerator::make(asset)->copyImageAtTime(MediaTime::zero());
    ASSERT_FALSE(img.ok());
    EXPECT_TRUE(img.error().is(kMediaErrorDomain, MediaErrorCode::NoSuchTrack));
    auto video = URLAsset::make(movie)->tracksWithMediaType(MediaType::Video).at(0);
    // Refused by make itself, before a reader exists: first a pixel format code that is not known,
    // then a size with a width of 100000.
    EXPECT_FALSE(AssetReaderTrackOutput::make(video, Value{{std::string(kPixelFormatKey), Value("abcd")}}).ok());
    EXPECT_FALSE(AssetReaderTrackOutput::make(video, Value{{std::string(kPixelFormatKey), Value("BGRA")}, {"width", 100000}, {"height", 5}}).ok());
    // An output of another asset's track is not accepted.
    auto reader = *AssetReader::make(asset);
    EXPECT_FALSE(reader->canAddOutput(*AssetReaderTrackOutput::make(video, Value())));
    // The range begins one second before the start of the file. The output is still added, and the
    // refusal comes from startReading, which also leaves the reader in the failed state.
    reader->setTimeRange(MediaTimeRange::make(RT(-1, 1), RT(1, 1)));
    auto audioOut = *AssetReaderTrackOutput::make(asset->tracks().at(0), Value{{"formatID", Value("lpcm")}});
    reader->addOutput(audioOut);
    EXPECT_FALSE(reader->startReading());
    EXPECT_EQ(reader->status(), AssetReaderStatus::Failed);
}

TEST(AssetLoading, KeysLoadOnAQueueAndReportEach) {
    test::TempDir dir;
    std::string movie = dir.file("load.mov");
    test::SyntheticMovie spec;
    spec.type = FileType::QuickTimeMovie;
    spec.frames = 3;
    ASSERT_TRUE(test::writeSyntheticMovie(movie, spec).ok());
    // The same steps run for a good and for a missing file, because the completion handler must be
    // called in both cases; only the status of the keys tells them apart.
    for (std::string path : {movie, dir.file("missing.mov")}) {
        auto asset = URLAsset::make(path);
        // Making the asset loads nothing by itself, so the key has no status until a load is asked
        // for.
        EXPECT_EQ(asset->statusOfValueForKey(kAssetKeyPlayable), AssetKeyStatus::Unknown);
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;
        // The handler runs once for the whole list of keys and carries no result, so success is
        // asked for per key afterwards.
        asset->loadValuesAsynchronously({"tracks", "playable"}, [&] {
            std::lock_guard<std::mutex> lock(mu);
            done = true;
            cv.notify_all();
        });
        std::unique_lock<std::mutex> lock(mu);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return done; }));
        bool good = path == movie;
        EXPECT_EQ(asset->statusOfValueForKey(kAssetKeyTracks), good ? AssetKeyStatus::Loaded : AssetKeyStatus::Failed);
        EXPECT_EQ(asset->isPlayable(), good);
        Error e;
        // A key that does not exist answers Failed even on an asset that loaded well.
        EXPECT_EQ(asset->statusOfValueForKey("nonsense", &e), AssetKeyStatus::Failed);
    }
}

// The converter's tables for planar 4:2:0 into NV12 across ranges give what libswscale itself gives,
// bit for bit: sizes even, odd and too small for tables, both ways between the ranges, the decoder's
// full-range format, padded source rows.
TEST(PixelConversion, RangeTablesMatchLibswscaleBitForBit) {
    struct Case {
        int w, h;
        AVPixelFormat src;
        AVColorRange from, to;
    };
    const Case cases[] = {
        {540, 960, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG},
        {191, 333, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG},
        {540, 960, AV_PIX_FMT_YUV420P, AVCOL_RANGE_JPEG, AVCOL_RANGE_MPEG},
        {320, 240, AV_PIX_FMT_YUVJ420P, AVCOL_RANGE_JPEG, AVCOL_RANGE_MPEG},
        {24, 18, AV_PIX_FMT_YUV420P, AVCOL_RANGE_MPEG, AVCOL_RANGE_JPEG},
    };
    // The fixed seed gives the same noise in every run, so a difference can be reproduced. The
    // generator relies on unsigned wrap-around, and its top byte is used because the low bits of
    // such a generator repeat quickly.
    uint32_t state = 12345;
    auto noise = [&state] {
        state = state * 1664525u + 1013904223u;
        return uint8_t(state >> 24);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " from range " + std::to_string(c.from));
        libav::FramePtr src = libav::makeFrame();
        src->width = c.w;
        src->height = c.h;
        src->format = c.src;
        src->color_range = c.from;
        // The size and format must be set before this call, which derives the planes from them.
        // The alignment of 64 makes rows longer than the picture for widths such as 191.
        ASSERT_EQ(av_frame_get_buffer(src.get(), 64), 0);
        for (int p = 0; p < 3; ++p) {
            // The chroma planes have half the rows, rounded up: a height of 333 gives 167.
            int rows = p == 0 ? c.h : (c.h + 1) / 2;
            // Noise fills the whole stride, including the padding after the visible pixels, so a
            // conversion that let padding into the picture would differ from the reference.
            for (int r = 0; r < rows; ++r)
                for (int x = 0; x < src->linesize[p]; ++x) src->data[p][size_t(r) * src->linesize[p] + x] = noise();
        }
        // Both results get the same layout, and the frame's colour range is what tells the
        // converter the range to produce. The check is an EXPECT because an ASSERT cannot be used
        // in a lambda that returns a value.
        auto makeOut = [&] {
            libav::FramePtr f = libav::makeFrame();
            f->width = c.w;
            f->height = c.h;
            f->format = AV_PIX_FMT_NV12;
            f->color_range = c.to;
            EXPECT_EQ(av_frame_get_buffer(f.get(), 64), 0);
            return f;
        };
        libav::FramePtr ours = makeOut(), theirs = makeOut();
        // Twice through one converter: the first call learns the tables, the second uses them kept.
        PixelConverter converter;
        ASSERT_TRUE(converter.convert(src.get(), ours.get()).ok());
        // Overwrites the first result, so the comparison below judges the output made with the
        // kept tables.
        ASSERT_TRUE(converter.convert(src.get(), ours.get()).ok());

        // The context is built option by option, and the options must be set before
        // sws_init_context. This way both ranges are fixed from the start, with 1 for full range
        // and 0 for limited.
        SwsContext* sws = sws_alloc_context();
        av_opt_set_int(sws, "srcw", c.w, 0);
        av_opt_set_int(sws, "srch", c.h, 0);
        av_opt_set_int(sws, "src_format", c.src, 0);
        av_opt_set_int(sws, "dstw", c.w, 0);
        av_opt_set_int(sws, "dsth", c.h, 0);
        av_opt_set_int(sws, "dst_format", AV_PIX_FMT_NV12, 0);
        av_opt_set_int(sws, "sws_flags", SWS_BILINEAR, 0);
        // The YUVJ420P format is full range by definition, whatever the frame's range field says.
        av_opt_set_int(sws, "src_range", c.from == AVCOL_RANGE_JPEG || c.src == AV_PIX_FMT_YUVJ420P ? 1 : 0, 0);
        av_opt_set_int(sws, "dst_range", c.to == AVCOL_RANGE_JPEG ? 1 : 0, 0);
        ASSERT_GE(sws_init_context(sws, nullptr, nullptr), 0);
        sws_scale(sws, src->data, src->linesize, 0, c.h, theirs->data, theirs->linesize);
        sws_freeContext(sws);

        int differing = 0;
        for (int p = 0; p < 2; ++p) {
            int rows = p == 0 ? c.h : (c.h + 1) / 2;
            // In NV12 the second plane interleaves two chroma bytes per sample pair, so a width of
            // 191 gives 96 pairs or 192 bytes. Comparing only these bytes leaves out the padding,
            // whose content is not part of the picture.
            int bytes = p == 0 ? c.w : (c.w + 1) / 2 * 2;
            for (int r = 0; r < rows; ++r)
                differing += std::memcmp(ours->data[p] + size_t(r) * ours->linesize[p],
                                         theirs->data[p] + size_t(r) * theirs->linesize[p], size_t(bytes)) != 0;
        }
        EXPECT_EQ(differing, 0) << "rows differing from libswscale's";
    }
}

}  // namespace
}  // namespace rh
