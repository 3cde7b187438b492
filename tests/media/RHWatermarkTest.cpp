// Watermarked copies: the compositions probed pixel by pixel (the crop table's four angles and a
// crop point, full size with white bars, the watermark's place and opacity, China mode), the
// personalised watermark, and the process by network type (sizes, lengths, nothing for an unknown
// type), its failures (alert, no completion) and the photo-library save.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <mutex>

#include "media/MediaOutputsKlippets.h"
#include "media/MediaOutputsSupport.h"
#include "media/RHSaveWatermarkProcess.h"
#include "media/RHWatermarkExportSession.h"
#include "media/RHVideoSettingsHelper.h"
#include "platform/base/Log.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/kits/PhotoLibrary.h"
#include "platform/media/VideoCompositionAnimationTool.h"
#include "store/Klippet.h"
#include "store/StoreTestSupport.h"
#include "store/User.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"

namespace rh::watermark_test {

using test::Rgb;

constexpr Rgb kBadgeRose{230, 40, 120};
constexpr Rgb kBadgeBlue{30, 140, 230};
constexpr Rgb kWhite{255, 255, 255};
constexpr Rgb kBlack{0, 0, 0};

// Movies shared by the tests of one process, each written on first use.
struct Movies {
    test::TempDir dir;
    // The file's existence is the cache: a movie is encoded when its name is first asked for, and
    // later calls return the path at once. EXPECT is used because a failing ASSERT cannot return
    // from a function with a result.
    std::string written(const std::string& name, double seconds) {
        const std::string path = dir.file(name);
        if (!std::filesystem::exists(path)) {
            EXPECT_TRUE(test::writeQuarterMovie(path, seconds).ok());
        }
        return path;
    }
    std::string long15() { return written("long15.mp4", 15); }
    std::string short4() { return written("short4.mp4", 4); }
};
Movies& movies() {
    // Held to the end of the process, so the folder and its movies outlast the individual tests
    // that share them.
    static Movies* m = new Movies;
    return *m;
}

// Settings have to be made before the first composition() call, because the session keeps the
// composition it builds then. Callers can still add the handle or full size mode up to that call.
std::shared_ptr<RHWatermarkExportSession> squareSession(const std::string& movie, float angle, Point crop = {}) {
    auto session = RHWatermarkExportSession::initWithAsset(URLAsset::make(movie));
    session->setVideoSettings(RHVideoSettingsHelper::videoSettingForVideoSize(Size{480, 480}));
    session->setRotateAngle(angle);
    session->setCropPoint(crop);
    return session;
}

class WatermarkCompositionTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        // The watermark is laid out in screen points and scaled to the output, so the pixel
        // positions probed below hold for a 375 x 667 screen.
        Device::setScreen(Size{375, 667}, 2);
    }
};

TEST_F(WatermarkCompositionTest, CropTableByAngleAndCropPoint) {
    struct Probe {
        int x, y;
        Rgb colour;
    };
    struct Case {
        float angle;
        Point crop;
        std::vector<Probe> probes;
    };
    // Output pixels traced back to the 540 x 960 source (scale 480 / 540): its quarters are red,
    // green (top), blue, yellow (bottom).
    const std::vector<Case> cases = {
        {0, {0, 0}, {{100, 300, test::kQuarterTopLeft}, {400, 200, test::kQuarterTopRight}}},
        {0, {0, 100}, {{100, 400, test::kQuarterBottomLeft}, {100, 200, test::kQuarterTopLeft}}},
        {90, {0, 0}, {{100, 100, test::kQuarterBottomLeft}, {100, 400, test::kQuarterBottomRight}}},
        {180, {0, 0}, {{100, 100, test::kQuarterBottomRight}, {400, 100, test::kQuarterBottomLeft}}},
        {-90, {0, 0}, {{300, 100, test::kQuarterTopRight}, {200, 400, test::kQuarterTopLeft}}},
    };
    // With no crop, output (100, 300) is source (112.5, 337.5), above the middle row 480, so top
    // left. Output row 400 is source row 450, still in the top half; a crop y of 100 moves it past
    // 480 into the bottom half, while row 200 stays in the top one. At 90 the picture turns
    // clockwise, which brings the bottom-left quarter to the top left.
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "angle " << c.angle << " crop y " << c.crop.y);
        auto session = squareSession(movies().short4(), c.angle, c.crop);
        const auto& composition = session->composition();
        ASSERT_TRUE(composition);
        EXPECT_EQ(composition->renderSize, (Size{480, 480}));
        EXPECT_EQ(composition->frameDuration, MediaTime::make(1, 30));
        ASSERT_EQ(composition->instructions.size(), 1u);
        EXPECT_EQ(composition->instructions[0].backgroundColor, Color::black());
        auto frame = test::composedFrame(session->asset(), *composition, 0.5);
        ASSERT_TRUE(frame);
        // An average around the point is compared with a tolerance, since lossy encoding shifts
        // single pixels.
        for (const Probe& p : c.probes) EXPECT_TRUE(test::colourNear(test::averageAround(*frame, p.x, p.y), p.colour)) << p.x << "," << p.y;
    }
}

TEST_F(WatermarkCompositionTest, WatermarkPlaceAndOpacityAndChinaMode) {
    // s = max(480 / 375, 480 / 667) = 1.28: the 300 x 300 badge covers (276.5, 276.5) to (472.3,
    // 472.3) from the top left; its rose body starts 30 % down. (290, 350) lies on the body, over
    // the green quarter; (200, 350) is left of the badge.
    for (bool china : {false, true}) {
        SCOPED_TRACE(china ? "China" : "elsewhere");
        // Region and handle are set before composition(), which builds the watermark into the
        // layers it keeps.
        Device::setRegionCode(china ? "CN" : "US");
        auto session = squareSession(movies().short4(), 0);
        session->setUserhandle("dancer");
        auto frame = test::composedFrame(session->asset(), *session->composition(), 0.5);
        ASSERT_TRUE(frame);
        const Rgb badge = china ? kBadgeBlue : kBadgeRose;
        // At 0.8 opacity a fifth of the green quarter must still show through; an opaque badge
        // would miss the blended colour.
        EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 290, 350), test::blend(badge, 0.8, test::kQuarterTopRight)));
        EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 200, 350), test::kQuarterTopLeft));
        EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 290, 478), test::kQuarterBottomRight)) << "below the badge";
        // The top band: clear in the template (the video shows through), a badge colour in the
        // fixed China picture, whose name sits in it.
        EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 285, 285),
                                     china ? test::blend(badge, 0.8, test::kQuarterTopRight) : test::kQuarterTopRight));
    }
}

TEST_F(WatermarkCompositionTest, FullSizeAtZeroScalesByHalfWithWhiteBars) {
    auto session = squareSession(movies().short4(), 0);
    session->setFullSizeMode(true);
    const auto& composition = session->composition();
    ASSERT_TRUE(composition);
    EXPECT_EQ(composition->instructions[0].backgroundColor, Color::rgba(1, 1, 1, 1));
    const AffineTransform t = composition->instructions[0].layerInstructions.at(0).transform.at(MediaTime::zero());
    // Half of 540 x 960 is 270 x 480, which fills the height, and the side offset is (480 - 270) /
    // 2 = 105. The picture therefore covers columns 105 to 375, and the probes at columns 50 and
    // 430 lie in the bars.
    EXPECT_EQ(t, (AffineTransform{0.5, 0, 0, 0.5, 105, 0}));
    auto frame = test::composedFrame(session->asset(), *composition, 0.5);
    ASSERT_TRUE(frame);
    EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 50, 240), kWhite));
    EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 430, 240), kWhite));
    EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 200, 200), test::kQuarterTopLeft));
    EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 300, 300), test::kQuarterBottomRight));
    // The smaller watermark: 98 x 1.28 points wide at x = 375 - 104 x 1.28, y 7.68 from the bottom.
    EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 251, 393), test::blend(kBadgeRose, 0.8, test::kQuarterBottomRight)));
    // 375 - 104 x 1.28 is about 241.9, so column 251 is inside the badge and 236 outside. Column
    // 236 is also left of the picture's middle at 240, hence the bottom-left colour.
    EXPECT_TRUE(test::colourNear(test::averageAround(*frame, 236, 393), test::kQuarterBottomLeft)) << "left of it";

    // Kept once built: later changes do not count.
    session->setFullSizeMode(false);
    EXPECT_EQ(session->composition()->instructions[0].backgroundColor, Color::rgba(1, 1, 1, 1));
}

// The left-most column of the top band with bright text, or -1.
int firstTextColumn(const Image& image) {
    const int band = int(image.pixelHeight() * 0.3);
    // Byte 1 of a pixel is green, which is 40 in the rose badge and 140 in the blue one; with the
    // limit at 200, light text counts and the badge does not. Going column by column makes the
    // first hit the left-most.
    for (int x = 0; x < image.pixelWidth(); ++x)
        for (int y = 0; y < band; ++y)
            if (image.bitmap().row(y)[x * 4 + 1] > 200) return x;
    return -1;
}

TEST_F(WatermarkCompositionTest, PersonalisedWatermarkIsRightAlignedInTheTopBand) {
    auto session = squareSession(movies().short4(), 0);
    auto base = RHWatermarkExportSession::watermarkResource("watermark_dynamic.png");
    ASSERT_TRUE(base);
    EXPECT_EQ(firstTextColumn(*base), -1) << "the template's band is clear";
    struct Case {
        std::optional<std::string> handle;
        std::string text;
    };
    // Without a handle the text falls back to "made with". The empty text marks the long handle,
    // whose case checks shrinking and not a measured position.
    for (const Case& c : {Case{"ab", "@ab"}, Case{std::nullopt, "made with"}, Case{"a_very_long_handle_indeed_1234567890", ""}}) {
        SCOPED_TRACE(c.text);
        // One session serves the three handles, so watermarkWithUsername() has to draw with the
        // current handle at each call instead of keeping its first picture.
        session->setUserhandle(c.handle);
        auto image = session->watermarkWithUsername();
        ASSERT_TRUE(image);
        EXPECT_EQ(image->size(), base->size());
        const int first = firstTextColumn(*image);
        ASSERT_GE(first, 0);
        const Font font = Font::appFont(FontWeight::DemiBold, 52);
        const double w = base->size().width;
        if (!c.text.empty()) {
            // Right-aligned text starts at the picture's width less the text's width, measured at
            // the size that fits, from 52 points down to a fifth of that. The tolerance of 6
            // covers the space a glyph leaves at its left side.
            const double width = TextMeasurer::shared().widthOfString(c.text, font.withSize(
                TextMeasurer::shared().fittingPointSize(c.text, font, w, 0.2)));
            EXPECT_NEAR(first, w - width, 6);
        } else {
            EXPECT_LT(first, 10) << "a long handle shrinks to the whole width";
        }
        // Below the band the template is unchanged.
        EXPECT_EQ(std::memcmp(image->bitmap().row(200), base->bitmap().row(200), image->bitmap().bytesPerRow()), 0);
    }
}

// The builders nothing in the app calls, over frames decoded from a real movie: the plain 360 x 640
// composition, the first still fading out, and the caption lines with their half-opaque black
// shadow.
TEST_F(WatermarkCompositionTest, TheSpareBuildersFadeTheFirstStillAndShadowTheCaption) {
    auto session = RHWatermarkExportSession::initWithAsset(URLAsset::make(movies().short4()));
    auto basic = session->compositionBasic();
    ASSERT_TRUE(basic);
    EXPECT_EQ(basic->renderSize, (Size{360, 640}));
    EXPECT_EQ(basic->frameDuration, MediaTime::make(1, 30));
    ASSERT_EQ(basic->instructions.size(), 1u);
    EXPECT_EQ(basic->instructions[0].backgroundColor, Color::black());

    auto parent = CompositionLayer::make();
    parent->frame = Rect{0, 0, 360, 640};
    // The call adds the still to the parent itself, which the sublayer count below confirms.
    // Opacity falls in a straight line from 1 to 0 over 1.3 s, so it is 0.5 at 0.65 s.
    auto fade = session->composeFadeFrame(parent, Size{360, 640});
    ASSERT_TRUE(fade && fade->contents) << "a still of the movie";
    EXPECT_EQ(fade->frame, (Rect{0, 0, 360, 640}));
    EXPECT_DOUBLE_EQ(fade->opacityAt(0), 1);
    EXPECT_NEAR(fade->opacityAt(0.65), 0.5, 1e-9);
    EXPECT_DOUBLE_EQ(fade->opacityAt(1.3), 0);
    EXPECT_EQ(parent->sublayers().size(), 1u);

    // Caption over the video: one line ("" would be one empty line, which draws nothing).
    EXPECT_EQ(RHWatermarkExportSession::seperateCaption(""), std::vector<std::string>{""});
    session->setMovieCaption("WWWWW");
    auto stage = CompositionLayer::make();
    stage->frame = Rect{0, 0, 360, 640};
    auto video = CompositionLayer::make();
    video->frame = stage->frame;
    // The video goes in first so that the caption is drawn over it. The caption text is already
    // set at this point, as composeFrontWatermark turns it into line layers.
    stage->addSublayer(video);
    auto front = session->composeFrontWatermark(stage, Size{360, 640});
    ASSERT_TRUE(front);
    ASSERT_GE(front->sublayers().size(), 1u);
    const auto& line = front->sublayers().front();
    EXPECT_EQ(line->string, "WWWWW");
    EXPECT_EQ(line->frame, (Rect{0, 390, 360, 40}));
    EXPECT_EQ(line->font.pointSize, 33);
    EXPECT_EQ(line->shadowColor, Color::black());
    EXPECT_DOUBLE_EQ(line->shadowOpacity, 0.5);
    EXPECT_DOUBLE_EQ(line->shadowRadius, 4);
    // Joins the layers to the composition: movie frames are drawn into video, and stage, with the
    // caption in it, is rendered as the output frame.
    basic->animationTool = VideoCompositionAnimationTool::make(video, stage);

    // The line's band (390 to 430 points up the 640-point frame: rows 210 to 250) lies on the
    // top-left quarter. White text; around it the shadow darkens the quarter, which nothing else
    // drawn there could do.
    auto inBand = [](const PixelBuffer& pb, int& white, int& dark) {
        // Both counters start from zero at each call, so the same variables serve the later frame.
        // The rows searched reach a little past the text band, since the shadow blurs beyond the
        // letters.
        white = dark = 0;
        const int background = test::kQuarterTopLeft.r + test::kQuarterTopLeft.g + test::kQuarterTopLeft.b;
        for (int y = 204; y < 262; ++y) {
            const uint8_t* row = pb.baseAddress(0) + size_t(y) * size_t(pb.bytesPerRow(0));
            for (int x = 40; x < 260; ++x) {
                const int b = row[x * 4], g = row[x * 4 + 1], r = row[x * 4 + 2];
                if (r > 200 && g > 200 && b > 200) ++white;
                // The margin of 70 on the sum of three channels keeps small encoding errors from
                // counting as shadow.
                if (r + g + b < background - 70) ++dark;
            }
        }
    };
    auto shown = test::composedFrame(session->asset(), *basic, 0.5);
    ASSERT_TRUE(shown);
    int white = 0, dark = 0;
    inBand(*shown, white, dark);
    EXPECT_GT(white, 40) << "the caption";
    EXPECT_GT(dark, 40) << "its shadow";
    EXPECT_TRUE(test::colourNear(test::averageAround(*shown, 100, 320), test::kQuarterTopLeft)) << "well below the line";
    // Faded out from 1 s over half a second: neither text nor shadow at 2 s.
    auto later = test::composedFrame(session->asset(), *basic, 2.0);
    ASSERT_TRUE(later);
    inBand(*later, white, dark);
    EXPECT_EQ(white, 0);
    EXPECT_EQ(dark, 0);
}

TEST_F(WatermarkCompositionTest, NoCompositionEndsTheExportFailed) {
    struct Case {
        std::string name;
        std::string movie;
        Size size;
    };
    const test::TempDir dir;
    const std::string silent = dir.file("sound-only.m4a");
    {
        // A file without pictures: its sound only.
        test::SyntheticMovie spec;
        spec.frames = 0;
        spec.type = FileType::M4A;
        spec.videoSettings = Value();
        (void)test::writeSyntheticMovie(silent, spec);
    }
    // Two ways to end up without a composition: a real movie with a render height of 0, and a path
    // with no file behind it. The case name also names the output file, so the cases write to
    // separate paths.
    for (const Case& c : {Case{"empty render size", movies().short4(), Size{480, 0}},
                          Case{"no picture", dir.file("missing.mp4"), Size{480, 480}}}) {
        SCOPED_TRACE(c.name);
        auto session = RHWatermarkExportSession::initWithAsset(URLAsset::make(c.movie));
        session->setVideoSettings(RHVideoSettingsHelper::videoSettingForVideoSize(c.size));
        session->setOutputURL(dir.file(c.name + ".mp4"));
        test::OutputCompletionProbe probe;
        session->exportAsynchronously(probe.block());
        ASSERT_TRUE(probe.wait());
        // A failed export still calls its completion block, once, and the caller learns of the
        // failure from status() and error(). No partial file may stay at the output path.
        EXPECT_EQ(probe.calls(), 1);
        EXPECT_EQ(session->status(), AssetExportSessionStatus::Failed);
        EXPECT_TRUE(session->error());
        EXPECT_FALSE(std::filesystem::exists(dir.file(c.name + ".mp4")));
    }
}

// The process over klippets in the store.
class WatermarkProcessTest : public test::StoreTest {
protected:
    void SetUp() override {
        // The base SetUp runs first, as the store has to be there before klippets are inserted.
        // The temp folder is created below because the process writes its output there.
        StoreTest::SetUp();
        Device::setScreen(Size{375, 667}, 2);
        std::filesystem::create_directories(AppFolders::tempPath());
        PhotoLibrary::resetForTesting();
        // The sink captures this, so TearDown removes it before the fixture goes away. Messages
        // may arrive from another thread, hence the lock around errors_.
        logSink_ = Log::addSink([this](LogLevel level, std::string_view, int, std::string_view message) {
            if (level != LogLevel::Error) return;
            std::lock_guard lock(logMu_);
            errors_.emplace_back(message);
        });
    }
    void TearDown() override {
        Log::removeSink(logSink_);
        PhotoLibrary::resetForTesting();
        StoreTest::TearDown();
    }
    // Inserts a local klippet with its own file name (k1.mp4, k2.mp4 and so on) and an author. An
    // empty movie argument leaves movieURL naming a file that is not there, which the failure test
    // relies on.
    std::shared_ptr<Klippet> klippet(const std::string& movie, std::optional<std::string> handle = "dancer") {
        auto k = insert<Klippet>(*local());
        k->setKlippetSource(std::string(kKlippetSourceLocal));
        const std::string name = "k" + std::to_string(++made_) + ".mp4";
        k->setMovieURL(name);
        if (!movie.empty()) std::filesystem::copy_file(movie, AppFolders::privateDataPath() + "/" + name);
        auto author = insert<User>(*local());
        author->setUniqueHandler(std::move(handle));
        k->setAuthor(author);
        return k;
    }
    std::vector<std::string> errors() {
        std::lock_guard lock(logMu_);
        return errors_;
    }
    bool logged(const std::string& text) {
        for (const auto& e : errors())
            if (e.find(text) != std::string::npos) return true;
        return false;
    }

    test::RecordingSeams seams_;
    int made_ = 0;
    int logSink_ = 0;
    std::mutex logMu_;
    std::vector<std::string> errors_;
};

// The first two fields choose the export; the others are the frame size and length expected in the
// decoded result.
struct NetworkCase {
    uint32_t type;
    bool longMovie;
    int width, height;
    double seconds;
};
void PrintTo(const NetworkCase& c, std::ostream* os) { *os << "type " << c.type << (c.longMovie ? " of 15 s" : " of 4 s"); }

class WatermarkNetworkTest : public WatermarkProcessTest, public ::testing::WithParamInterface<NetworkCase> {};

// One export per case (each is a few seconds of video to encode).
TEST_P(WatermarkNetworkTest, SizeAndLengthByNetwork) {
    const NetworkCase& c = GetParam();
    auto k = klippet(c.longMovie ? movies().long15() : movies().short4());
    auto process = RHSaveWatermarkProcess::make();
    // The host view enables the progress overlay; without one the process shows none. The int is
    // just an object to point at.
    process->setAttachView(std::make_shared<int>(1));
    test::OutputCompletionProbe probe;
    process->saveWatermarkVideo(*k, Point{0, 0}, false, 0, c.type, false, probe.block());
    ASSERT_TRUE(probe.wait(280));
    EXPECT_EQ(probe.calls(), 1);
    const std::string out = *k->movieURLFullPathForSocial(c.type);
    EXPECT_EQ(std::filesystem::path(out).parent_path(), AppFolders::tempPath());
    // Reads the written file back, so size and length are those actually encoded and not those
    // requested.
    test::OracleResult decoded = test::oracleDecode(out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.width, c.width);
    EXPECT_EQ(decoded.height, c.height);
    EXPECT_NEAR(decoded.videoDuration, c.seconds, 0.15);
    EXPECT_FALSE(decoded.audio.empty());
    // Completion can come before the overlay is taken down, so the main run loop is turned until
    // it is hidden; after that the counts of shows and hides can be checked.
    RunLoop::main().runUntil([&] { return process->hud() && !process->hud()->isShown(); }, 10);
    ASSERT_EQ(seams_.huds->huds.size(), 1u);
    EXPECT_EQ(seams_.huds->huds[0]->shows.load(), 1);
    EXPECT_EQ(seams_.huds->huds[0]->hides.load(), 1);
    EXPECT_TRUE(seams_.alerts->alerts().empty());
}

// The 15 s movie is cut to 6 s for type 4 and to 10 s for type 8, while the 4 s movie keeps its
// length under type 4, so the limit is a maximum. Types 8 and 10 keep the source's shape: 480 x
// 960 / 540 is 853.3, lowered to an even 852.
INSTANTIATE_TEST_SUITE_P(Networks, WatermarkNetworkTest,
                         ::testing::Values(NetworkCase{7, false, 480, 480, 4}, NetworkCase{5, false, 480, 480, 4},
                                           NetworkCase{4, true, 480, 480, 6}, NetworkCase{4, false, 480, 480, 4},
                                           NetworkCase{8, true, 480, 852, 10}, NetworkCase{10, false, 480, 852, 4}));

TEST_F(WatermarkProcessTest, EvenHeightAndOutputPath) {
    // The height belongs to a width of 480: a 480 x 640 source stays at 640, 640 x 480 gives 360,
    // and the 853.3 of 9:16 sources drops to 852. A size of 0 x 0 has no ratio and gives 0.
    EXPECT_EQ(RHSaveWatermarkProcess::evenHeightFor(Size{540, 960}), 852);
    EXPECT_EQ(RHSaveWatermarkProcess::evenHeightFor(Size{720, 1280}), 852);
    EXPECT_EQ(RHSaveWatermarkProcess::evenHeightFor(Size{480, 640}), 640);
    EXPECT_EQ(RHSaveWatermarkProcess::evenHeightFor(Size{640, 480}), 360);
    EXPECT_EQ(RHSaveWatermarkProcess::evenHeightFor(Size{0, 0}), 0);
    auto k = klippet("");
    EXPECT_EQ(*k->movieURLFullPathForSocial(7), AppFolders::tempPath() + "/k" + std::to_string(made_) + ".instagram.mp4");
}

TEST_F(WatermarkProcessTest, UnknownTypeDoesNothing) {
    auto k = klippet(movies().short4());
    auto process = RHSaveWatermarkProcess::make();
    process->setAttachView(std::make_shared<int>(1));
    test::OutputCompletionProbe probe;
    process->saveWatermarkVideo(*k, Point{}, false, 0, 1, true, probe.block());
    // Gives queued work a chance to run, so that a late completion or overlay would be noticed by
    // the checks below.
    RunLoop::main().runUntilIdle();
    EXPECT_TRUE(logged("unable to export video for 1"));
    EXPECT_EQ(probe.calls(), 0);
    // A session may exist, but its status has to be Unknown still, meaning that no export was
    // started.
    EXPECT_FALSE(process->session() && process->session()->status() != AssetExportSessionStatus::Unknown);
    EXPECT_TRUE(seams_.huds->huds.empty());
    EXPECT_FALSE(std::filesystem::exists(*k->movieURLFullPathForSocial(1)));
}

TEST_F(WatermarkProcessTest, FailedExportsAlertAndNeverComplete) {
    // A missing movie (type 7), and the empty composition of a missing movie's 480 x 0 frame (type 10).
    for (uint32_t type : {7u, 10u}) {
        SCOPED_TRACE(type);
        auto k = klippet("");
        auto process = RHSaveWatermarkProcess::make();
        process->setAttachView(std::make_shared<int>(1));
        test::OutputCompletionProbe probe;
        // Alerts pile up over the two rounds of this loop, so the wait is for one more than
        // before. Completion does not come after a failure, which leaves the alert as the event to
        // wait for.
        const size_t before = seams_.alerts->alerts().size();
        process->saveWatermarkVideo(*k, Point{}, false, 0, type, false, probe.block());
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return seams_.alerts->alerts().size() > before; }, 120));
        const auto alert = seams_.alerts->alerts().back();
        EXPECT_EQ(alert.title, "Ooops");
        EXPECT_EQ(alert.message.rfind("Export Failed: ", 0), 0u) << alert.message;
        EXPECT_GT(alert.message.size(), std::string("Export Failed: ").size());
        EXPECT_EQ(alert.buttons, std::vector<std::string>{"OK"});
        EXPECT_EQ(probe.calls(), 0);
        EXPECT_FALSE(process->hud()->isShown());
        EXPECT_FALSE(std::filesystem::exists(*k->movieURLFullPathForSocial(type)));
    }
    EXPECT_TRUE(logged("Export watermark version not complet with success"));
}

TEST_F(WatermarkProcessTest, SavingToThePhotoLibrary) {
    auto k = klippet(movies().short4());
    {
        auto process = RHSaveWatermarkProcess::make();
        bool completed = false;
        process->saveWatermarkVideo(*k, Point{}, true, 0, 7, true, [&] { completed = true; });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return completed; }, 120));
        ASSERT_EQ(PhotoLibrary::savedVideos().size(), 1u);
        // The library is given the exported file itself, at the klippet's path for type 7, by the
        // time completion is called.
        EXPECT_EQ(PhotoLibrary::savedVideos()[0].sourcePath, *k->movieURLFullPathForSocial(7));
        EXPECT_TRUE(seams_.huds->huds.empty()) << "no overlay without a host view";
    }
    {
        // With access denied the export still succeeds and the save after it fails. That ends in a
        // log entry without completion, so the test waits for the log text.
        PhotoLibrary::setAuthorizationStatus(PhotoAuthorizationStatus::Denied);
        auto process = RHSaveWatermarkProcess::make();
        process->setAttachView(std::make_shared<int>(1));
        bool completed = false;
        process->saveWatermarkVideo(*k, Point{}, false, 0, 5, true, [&] { completed = true; });
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return logged("Error saving to camera roll"); }, 120));
        RunLoop::main().runUntilIdle();
        EXPECT_FALSE(completed);
        EXPECT_EQ(PhotoLibrary::savedVideos().size(), 1u);
        ASSERT_EQ(seams_.huds->huds.size(), 1u);
        EXPECT_FALSE(seams_.huds->huds[0]->isShown());
        ASSERT_FALSE(seams_.huds->huds[0]->progress.empty());
        // Progress reached 1 because the encoding had finished; the failure belongs to the save
        // that follows.
        EXPECT_FLOAT_EQ(seams_.huds->huds[0]->progress.back(), 1.0f);
        EXPECT_TRUE(seams_.alerts->alerts().empty()) << "a failed library save is only logged";
    }
}

}  // namespace rh::watermark_test
