// Export sessions: each preset's sizes, timing and statuses; pass-through packets and a slice off a
// key frame (also checked by the libav oracle); cancelling; failures that end failed with no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "platform/media/AssetExportSession.h"
#include "platform/media/AssetReader.h"
#include "platform/media/Composition.h"
#include "platform/media/MediaError.h"
#include "platform/media/MediaSettingsKeys.h"
#include "platform/media/TrackSource.h"
#include "support/TempDir.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::export_session_test {

// Runs export sessions to their end and opens the written files again to check pictures, times,
// sizes, transforms and tracks, in places with libav as a second decoder. Every run goes through
// one helper that blocks until the completion handler fires, so status, error and file are looked
// at only afterwards. Source frames carry their index in the picture, which lets a test tell which
// frame of the source ended up where. The tests share two source clips and one folder, so each
// output needs a name of its own: a file already in the way makes an export fail.
MediaTime et(int64_t v, int32_t ts) { return MediaTime::make(v, ts); }

// Runs the export and waits for its completion; checks that it runs once, off the calling thread.
void runExport(ExportSessionBase& session) {
    std::promise<std::thread::id> done;
    auto future = done.get_future();
    std::atomic<int> calls{0};
    session.exportAsynchronously([&] {
        // Only the first call sets the promise, because setting it twice would throw; later calls
        // still raise the count checked below.
        if (++calls == 1) done.set_value(std::this_thread::get_id());
    });
    // The time limit turns an export that never completes into a failure instead of a hang. A
    // fatal assertion leaves only this helper, so callers check the session's status themselves.
    ASSERT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready);
    EXPECT_NE(future.get(), std::this_thread::get_id());
    EXPECT_EQ(calls.load(), 1);
}

class ExportSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        clip_ = dir_->file("clip.mp4");
        test::SyntheticMovie spec;
        spec.width = 96;
        spec.height = 160;
        spec.frames = 60;  // key frames at 0 and 1 s
        // A quarter turn. The shift of 160, the picture's height, brings the turned picture back
        // to coordinates from 0 up.
        spec.transform = {0, 1, -1, 0, 160, 0};
        ASSERT_TRUE(test::writeSyntheticMovie(clip_, spec).ok());
        silent_ = dir_->file("silent.mp4");
        // The same spec is used again, so the silent clip keeps the 96x160 size; sound, length and
        // transform are what change.
        spec.audioSeconds = 0;
        spec.frames = 10;
        spec.transform = {};
        ASSERT_TRUE(test::writeSyntheticMovie(silent_, spec).ok());
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    std::string out(const std::string& name) { return dir_->file(name); }
    // Lists (frame index, pts) for each decoded picture. The index is read from the pixels, so it
    // names the source frame even after cutting, scaling or encoding again.
    static std::vector<std::pair<int, MediaTime>> picturesOf(const std::string& path) {
        auto asset = URLAsset::make(path);
        auto reader = *AssetReader::make(asset);
        auto output = *AssetReaderTrackOutput::make(asset->tracksWithMediaType(MediaType::Video).at(0),
                                                    Value{{std::string(kPixelFormatKey), Value("BGRA")}});
        reader->addOutput(output);
        EXPECT_TRUE(reader->startReading());
        std::vector<std::pair<int, MediaTime>> v;
        while (auto s = output->copyNextSampleBuffer()) v.push_back({test::readFrameIndex(*s->imageBuffer()), s->presentationTimeStamp()});
        return v;
    }
    static inline test::TempDir* dir_ = nullptr;
    static inline std::string clip_, silent_;
};

TEST_F(ExportSessionTest, HighestQualityKeepsFrameTimesSizeAndTransform) {
    // The clip scaled to half its duration: 30 fps becomes 60 fps.
    auto comp = MutableComposition::make();
    // MediaTimeRange::make takes a start and a duration, fromStartEnd a start and an end; both
    // forms are used in these tests.
    ASSERT_TRUE(comp->insertTimeRange(MediaTimeRange::make(et(0, 1), et(1, 1)), URLAsset::make(clip_), et(0, 1)).ok());
    ASSERT_TRUE(comp->scaleTimeRange(MediaTimeRange::make(et(0, 1), et(1, 1)), et(1, 2)).ok());
    // Set on the composition's own track. It must come out as the file's track transform, with the
    // stored picture still 96x160 and not turned.
    comp->mutableTrack(1)->setPreferredTransform({0, 1, -1, 0, 160, 0});
    auto session = *AssetExportSession::make(comp->copy(), kExportPresetHighestQuality);
    session->setOutputURL(out("fast.mp4"));
    EXPECT_EQ(session->status(), AssetExportSessionStatus::Unknown);
    runExport(*session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed) << session->error()->debugDescription();
    EXPECT_EQ(session->progress(), 1.f);
    auto pics = picturesOf(out("fast.mp4"));
    ASSERT_EQ(pics.size(), 30u);
    for (size_t k = 0; k < pics.size(); ++k) {
        EXPECT_EQ(pics[k].first, int(k));
        // Pictures are 16.7 ms apart, so 1 ms leaves room for rounding in the file's time scale
        // but not for a wrong frame time.
        EXPECT_NEAR(pics[k].second.seconds(), double(k) / 60, 1e-3);
    }
    auto result = URLAsset::make(out("fast.mp4"));
    auto video = result->tracksWithMediaType(MediaType::Video).at(0);
    EXPECT_EQ(video.naturalSize, (Size{96, 160}));
    EXPECT_EQ(video.preferredTransform, (AffineTransform{0, 1, -1, 0, 160, 0}));
    ASSERT_EQ(result->tracksWithMediaType(MediaType::Audio).size(), 1u);
    // Decodes the file with libav, so the result does not rest on the reader under test alone.
    auto oracle = test::oracleDecode(out("fast.mp4"));
    ASSERT_TRUE(oracle.ok) << oracle.error;
    EXPECT_EQ(oracle.sampleRate, 44100);
    EXPECT_EQ(oracle.channels, 2);
}

TEST_F(ExportSessionTest, HighestQualityCutsFrameAccuratelyThroughAVideoComposition) {
    auto asset = URLAsset::make(clip_);
    auto session = *AssetExportSession::make(asset, kExportPresetHighestQuality);
    session->setOutputURL(out("cut.mp4"));
    // At 30 fps, [0.5,0.8) holds frames 15 to 23: frame 24 starts exactly at 0.8, and the end is
    // not included. That makes nine pictures.
    session->setTimeRange(MediaTimeRange::fromStartEnd(et(1, 2), et(4, 5)));
    VideoComposition vc;
    vc.frameDuration = et(1, 30);
    vc.renderSize = {48, 80};
    VideoCompositionInstruction ins;
    // The instruction is in the asset's time and spans all of it, not just the exported slice.
    // Instructions that leave a gap end in InvalidSettings, as the bad-input test shows.
    ins.timeRange = MediaTimeRange::make(et(0, 1), asset->duration());
    auto layer = VideoCompositionLayerInstruction::forTrack(asset->tracksWithMediaType(MediaType::Video)[0].trackID);
    // Halves 96x160 to fill the 48x80 render size. The layer gets no turn, so the picture stays
    // upright as stored.
    layer.setTransform(AffineTransform::scale(0.5, 0.5));
    ins.layerInstructions.push_back(layer);
    vc.instructions.push_back(ins);
    session->setVideoComposition(vc);
    runExport(*session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed) << session->error()->debugDescription();
    auto pics = picturesOf(out("cut.mp4"));
    ASSERT_EQ(pics.size(), 9u);
    EXPECT_EQ(pics.front().first, 15);
    // Output time starts at 0, although the frame sits at 0.5 s in the source.
    EXPECT_EQ(pics.front().second, et(0, 1));
    EXPECT_EQ(pics.back().first, 23);
    auto video = URLAsset::make(out("cut.mp4"))->tracksWithMediaType(MediaType::Video).at(0);
    EXPECT_EQ(video.naturalSize, (Size{48, 80}));
    // The source track has a quarter turn, but a video composition draws the finished picture, so
    // the turn is not passed on to the file.
    EXPECT_TRUE(video.preferredTransform.isIdentity());
    // One more frame would add 0.033 s and fall outside this tolerance.
    EXPECT_NEAR(URLAsset::make(out("cut.mp4"))->duration().seconds(), 0.3, 0.03);
}

// A BT.709 source exported through a composition keeps its matrix (composed into the encoder's
// NV12 as it is) and the file says so; read back, its colour is the source's.
TEST_F(ExportSessionTest, HighestQualityThroughACompositionKeepsABt709SourcesColours) {
    const std::string source = out("orange709.mp4");
    test::SyntheticMovie spec;
    spec.width = 96;
    spec.height = 160;
    spec.frames = 5;
    spec.audioSeconds = 0;
    // One flat colour keeps encoding loss small and lets a single pixel stand for the whole
    // picture.
    spec.paint = [](PixelBuffer& pb, int) { test::paintColour(pb, 230, 120, 30); };
    spec.videoSettings = test::bt709VideoSettings(spec.width, spec.height);
    ASSERT_TRUE(test::writeSyntheticMovie(source, spec).ok());
    auto asset = URLAsset::make(source);
    auto session = *AssetExportSession::make(asset, kExportPresetHighestQuality);
    session->setOutputURL(out("orange709-half.mp4"));
    // Takes instructions and layers from the asset; only the render size and the first layer's
    // transform are then changed, to halve the picture.
    auto vc = *VideoComposition::withPropertiesOfAsset(*asset);
    vc.renderSize = {48, 80};
    vc.instructions[0].layerInstructions[0].setTransform(AffineTransform::scale(0.5, 0.5));
    session->setVideoComposition(vc);
    runExport(*session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed) << session->error()->debugDescription();
    auto result = URLAsset::make(out("orange709-half.mp4"));
    auto video = result->tracksWithMediaType(MediaType::Video).at(0);
    ASSERT_TRUE(video.formatDescription);
    // The tag in the file is checked apart from the pixels: a right tag over wrongly converted
    // pixels, or the reverse, would show as a colour shift below.
    EXPECT_EQ(video.formatDescription->colorYCbCrMatrix(), kVideoYCbCrMatrixITU_R_709_2);
    auto picture = test::firstPictureAsBGRA(out("orange709-half.mp4"));
    ASSERT_TRUE(picture);
    // The centre of the 48x80 picture, away from any edge effects of scaling.
    auto colour = test::colourAt(*picture, 24, 40);
    // A tolerance of 5 still catches a mixed-up matrix: this colour encoded as BT.709 but decoded
    // as BT.601 would come back with red near 220.
    EXPECT_NEAR(colour.red, 230, 5);
    EXPECT_NEAR(colour.green, 120, 5);
    EXPECT_NEAR(colour.blue, 30, 5);
}

TEST_F(ExportSessionTest, AppleM4AWritesSoundOnly) {
    auto session = *AssetExportSession::make(URLAsset::make(clip_), kExportPresetAppleM4A);
    // The preset picks the file type; the test never sets it.
    EXPECT_EQ(session->outputFileType(), FileType::M4A);
    session->setOutputURL(out("sound.m4a"));
    runExport(*session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed) << session->error()->debugDescription();
    auto result = URLAsset::make(out("sound.m4a"));
    EXPECT_TRUE(result->tracksWithMediaType(MediaType::Video).empty());
    ASSERT_EQ(result->tracksWithMediaType(MediaType::Audio).size(), 1u);
    EXPECT_NEAR(result->duration().seconds(), 2.0, 0.05);

    // Making the session for a clip without sound succeeds. The missing track is reported when the
    // export runs, and no file is left behind.
    auto none = *AssetExportSession::make(URLAsset::make(silent_), kExportPresetAppleM4A);
    none->setOutputURL(out("none.m4a"));
    runExport(*none);
    EXPECT_EQ(none->status(), AssetExportSessionStatus::Failed);
    EXPECT_EQ(none->error()->code(), int64_t(MediaErrorCode::NoSuchTrack));
    EXPECT_FALSE(std::filesystem::exists(out("none.m4a")));
}

TEST_F(ExportSessionTest, PassthroughCopiesPacketsAndStartsASliceAtItsFirstFrame) {
    auto asset = URLAsset::make(clip_);
    auto whole = *AssetExportSession::make(asset, kExportPresetPassthrough);
    whole->setOutputURL(out("copy.mp4"));
    runExport(*whole);
    ASSERT_EQ(whole->status(), AssetExportSessionStatus::Completed) << whole->error()->debugDescription();
    // Packet sizes in order serve as a fingerprint of the coded stream; encoding the pictures
    // again would hardly give the same list.
    auto packetsOf = [](const std::string& path) {
        auto a = URLAsset::make(path);
        auto source = std::move(a->makeTrackSource(a->tracksWithMediaType(MediaType::Video).at(0).trackID)).value();
        std::vector<int64_t> sizes;
        auto index = source->packetIndex();
        EXPECT_TRUE(index.ok());
        for (const auto& p : index.value()) sizes.push_back(p.size);
        return sizes;
    };
    EXPECT_EQ(packetsOf(out("copy.mp4")), packetsOf(clip_));
    EXPECT_EQ(URLAsset::make(out("copy.mp4"))->tracksWithMediaType(MediaType::Video)[0].preferredTransform,
              asset->tracksWithMediaType(MediaType::Video)[0].preferredTransform);

    // [1.5, 2) starts half-way through a group of pictures: it shows frame 45 first.
    auto slice = *AssetExportSession::make(asset, kExportPresetPassthrough);
    slice->setOutputURL(out("slice.mp4"));
    // The nearest key frame before 1.5 s is at 1 s, frame 30, so frames 30 to 44 are needed for
    // decoding but must not be shown.
    slice->setTimeRange(MediaTimeRange::fromStartEnd(et(3, 2), et(2, 1)));
    runExport(*slice);
    ASSERT_EQ(slice->status(), AssetExportSessionStatus::Completed) << slice->error()->debugDescription();
    auto pics = picturesOf(out("slice.mp4"));
    ASSERT_FALSE(pics.empty());
    EXPECT_EQ(pics.front().first, 45);
    // Frame 45 comes first and at time 0, so the reader hides the lead-in and also shifts the
    // times that follow.
    EXPECT_EQ(pics.front().second, et(0, 1));
    EXPECT_EQ(pics.back().first, 59);
    auto oracle = test::oracleDecode(out("slice.mp4"));
    ASSERT_TRUE(oracle.ok) << oracle.error;
    ASSERT_FALSE(oracle.frames.empty());
    // The oracle honours the edit list too: nothing before frame 45 is shown.
    int firstShown = -1;
    // Frames before the edit's start may come with negative times. The first at 0 or later is the
    // one a player shows; 1e-6 absorbs rounding in seconds.
    for (const auto& f : oracle.frames)
        if (f.pts >= -1e-6) {
            firstShown = f.index;
            break;
        }
    EXPECT_EQ(firstShown, 45);
    EXPECT_NEAR(URLAsset::make(out("slice.mp4"))->duration().seconds(), 0.5, 0.05);
}

TEST_F(ExportSessionTest, PassthroughOfACompositionSliceCopiesFromItsFile) {
    // [0, 1.5) shows the clip's [0.5, 2); the slice [0.2, 1.2) lies in that one segment: it is the
    // clip's [0.7, 1.7), copied from the key frame at 0 with one leading edit.
    auto clip = URLAsset::make(clip_);
    auto comp = MutableComposition::make();
    ASSERT_TRUE(comp->insertTimeRange(MediaTimeRange::fromStartEnd(et(1, 2), et(2, 1)), clip, et(0, 1)).ok());
    // Adds a second segment from 1.5 s on, so the composition as a whole is not one run of the
    // file. The slice ends at 1.2 and never reaches it.
    ASSERT_TRUE(comp->insertTimeRange(MediaTimeRange::make(et(0, 1), et(1, 1)), clip, et(3, 2)).ok());
    auto session = *AssetExportSession::make(comp->copy(), kExportPresetPassthrough);
    session->setOutputURL(out("duet-slice.mp4"));
    session->setTimeRange(MediaTimeRange::fromStartEnd(et(1, 5), et(6, 5)));
    runExport(*session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed) << session->error()->debugDescription();
    auto pics = picturesOf(out("duet-slice.mp4"));
    ASSERT_EQ(pics.size(), 30u);
    // Source 0.7 s is frame 21, and 1.7 s is where frame 51 would start, so the last picture shown
    // is 50: 30 in all.
    EXPECT_EQ(pics.front().first, 21);
    EXPECT_EQ(pics.front().second, et(0, 1));
    EXPECT_EQ(pics.back().first, 50) << "packets past the end are hidden by the edit list";
    EXPECT_NEAR(URLAsset::make(out("duet-slice.mp4"))->duration().seconds(), 1.0, 1e-3);
    auto oracle = test::oracleDecode(out("duet-slice.mp4"));
    ASSERT_TRUE(oracle.ok) << oracle.error;
    std::vector<int> shown;
    // Keeps only frames inside the slice's one second, leaving out lead-in frames before 0 and any
    // that follow the end.
    for (const auto& f : oracle.frames)
        if (f.pts >= -1e-6 && f.pts < 1.0 - 1e-6) shown.push_back(f.index);
    ASSERT_EQ(shown.size(), 30u);
    EXPECT_EQ(shown.front(), 21);
    EXPECT_EQ(shown.back(), 50);
    auto sizesOf = [](const std::string& path) {
        auto a = URLAsset::make(path);
        auto source = std::move(a->makeTrackSource(a->tracksWithMediaType(MediaType::Video).at(0).trackID)).value();
        auto index = source->packetIndex();
        std::vector<int64_t> sizes;
        if (index.ok())
            for (const auto& p : index.value()) sizes.push_back(p.size);
        return sizes;
    };
    auto copied = sizesOf(out("duet-slice.mp4")), original = sizesOf(clip_);
    // Copying starts at the key frame at 0 and must reach frame 50, which takes at least 51
    // packets even though 30 pictures are shown.
    ASSERT_GE(copied.size(), 51u);
    // Must hold before the comparison below, since std::equal with three iterators would otherwise
    // run past the end of the original list.
    ASSERT_LE(copied.size(), original.size());
    EXPECT_TRUE(std::equal(copied.begin(), copied.end(), original.begin())) << "packets are copied unchanged";
}

// Here the export spans both segments, source [0.5,1) and then [0,0.5), which is no single run of
// the file. The preset must still complete and show frames 15 to 29 followed by 0 to 14.
TEST_F(ExportSessionTest, PassthroughOfACompositionIsReencoded) {
    auto comp = MutableComposition::make();
    ASSERT_TRUE(comp->insertTimeRange(MediaTimeRange::make(et(1, 2), et(1, 2)), URLAsset::make(clip_), et(0, 1)).ok());
    ASSERT_TRUE(comp->insertTimeRange(MediaTimeRange::make(et(0, 1), et(1, 2)), URLAsset::make(clip_), et(1, 2)).ok());
    auto session = *AssetExportSession::make(comp->copy(), kExportPresetPassthrough);
    session->setOutputURL(out("joined.mp4"));
    runExport(*session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed) << session->error()->debugDescription();
    auto pics = picturesOf(out("joined.mp4"));
    ASSERT_EQ(pics.size(), 30u);
    EXPECT_EQ(pics[0].first, 15);
    EXPECT_EQ(pics[15].first, 0);
}

// Cancels itself at its fourth frame.
class CancellingSession final : public SettingsExportSession {
public:
    // The constructor is called inside the class, where a non-public one can be reached;
    // std::make_shared would need it to be public.
    static std::shared_ptr<CancellingSession> make(AssetRef asset) {
        return std::shared_ptr<CancellingSession>(new CancellingSession(std::move(asset)));
    }
    // Raised by the frame hook and read by the test once runExport has returned.
    int frames = 0;

protected:
    using SettingsExportSession::SettingsExportSession;
    // Called with each video frame before it is written, and may change the pixels in place.
    // Returning ok lets the export go on, so the cancel request made here is what ends it, not an
    // error from the hook.
    Status processVideoFrame(PixelBuffer& frame, const MediaTime&) override {
        // Paint the first row white: the hook's changes reach the file.
        for (int x = 0; x < frame.width() * 4; ++x) frame.baseAddress(0)[x] = 255;
        // The count comes first in the condition, so frames are counted even when cancelling is
        // switched off; the test that expects 60 needs this order.
        if (++frames == 4 && cancelAt4) cancelExport();
        return okStatus();
    }

public:
    // On by default; a test that wants the whole export must clear it before starting.
    bool cancelAt4 = true;
};

TEST_F(ExportSessionTest, SettingsSessionsWriteTheirSettingsAndCancel) {
    auto session = CancellingSession::make(URLAsset::make(clip_));
    session->cancelAt4 = false;
    session->setOutputURL(out("settings.mp4"));
    session->setVideoSettings(test::plainVideoSettings(48, 80));
    session->setAudioSettings(test::aacSettings());
    runExport(*session);
    ASSERT_EQ(session->status(), AssetExportSessionStatus::Completed) << session->error()->debugDescription();
    // The hook saw each of the clip's 60 frames once.
    EXPECT_EQ(session->frames, 60);
    auto result = URLAsset::make(out("settings.mp4"));
    EXPECT_EQ(result->tracksWithMediaType(MediaType::Video).at(0).naturalSize, (Size{48, 80}));
    EXPECT_EQ(result->tracksWithMediaType(MediaType::Audio).size(), 1u);

    auto cancelling = CancellingSession::make(URLAsset::make(clip_));
    cancelling->setOutputURL(out("cancelled.mp4"));
    cancelling->setVideoSettings(test::plainVideoSettings(48, 80));
    runExport(*cancelling);
    EXPECT_EQ(cancelling->status(), AssetExportSessionStatus::Cancelled);
    // Cancelling is not a failure: the session ends with its own status, no error and no file.
    EXPECT_FALSE(cancelling->error());
    EXPECT_FALSE(std::filesystem::exists(out("cancelled.mp4")));

    auto early = *AssetExportSession::make(URLAsset::make(clip_), kExportPresetHighestQuality);
    early->setOutputURL(out("early.mp4"));
    // Cancelled before it is started. The later start must still call the completion handler, or
    // runExport would wait until its time limit.
    early->cancelExport();
    runExport(*early);
    EXPECT_EQ(early->status(), AssetExportSessionStatus::Cancelled);
    EXPECT_FALSE(std::filesystem::exists(out("early.mp4")));
}

TEST_F(ExportSessionTest, BadInputEndsFailedWithoutAFile) {
    // An unknown preset is refused when the session is made, while the cases below fail only once
    // the export runs.
    EXPECT_EQ(AssetExportSession::make(URLAsset::make(clip_), "Medium").error().code(), int64_t(MediaErrorCode::InvalidSettings));
    std::ofstream(out("existing.mp4")) << "keep me";
    VideoComposition gap;
    gap.frameDuration = et(1, 30);
    gap.renderSize = {48, 80};
    // Covers only [1,2) of the two-second clip, so the first second has no instruction.
    gap.instructions.push_back({MediaTimeRange::make(et(1, 1), et(1, 1)), Color::black(), {}});
    struct Case {
        const char* name;
        AssetRef asset;
        std::string path;
        MediaTimeRange range;
        std::optional<VideoComposition> vc;
        MediaErrorCode code;
    } cases[] = {
        {"missing source", URLAsset::make(out("missing.mp4")), out("a.mp4"), MediaTimeRange::all(), {}, MediaErrorCode::FileNotFound},
        {"unwritable path", URLAsset::make(clip_), out("no/such/folder/b.mp4"), MediaTimeRange::all(), {}, MediaErrorCode::WriteFailed},
        {"range after the end", URLAsset::make(clip_), out("c.mp4"), MediaTimeRange::make(et(5, 1), et(1, 1)), {}, MediaErrorCode::OutOfRange},
        {"invalid range", URLAsset::make(clip_), out("d.mp4"), MediaTimeRange::invalid(), {}, MediaErrorCode::OutOfRange},
        {"video composition with a gap", URLAsset::make(clip_), out("e.mp4"), MediaTimeRange::all(), gap, MediaErrorCode::InvalidSettings},
        {"file in the way", URLAsset::make(clip_), out("existing.mp4"), MediaTimeRange::all(), {}, MediaErrorCode::WriteFailed},
    };
    // Each case makes its session without trouble, even for a missing source; the failure must
    // come through the completion handler, status and error.
    for (auto& c : cases) {
        auto session = *AssetExportSession::make(c.asset, kExportPresetHighestQuality);
        session->setOutputURL(c.path);
        session->setTimeRange(c.range);
        session->setVideoComposition(c.vc);
        runExport(*session);
        EXPECT_EQ(session->status(), AssetExportSessionStatus::Failed) << c.name;
        ASSERT_TRUE(session->error()) << c.name;
        // For the missing source any error will do; the other cases must give exactly their code.
        if (c.code != MediaErrorCode::FileNotFound) {
            EXPECT_EQ(session->error()->code(), int64_t(c.code)) << c.name << ": " << session->error()->debugDescription();
        }
        // This file was there before the export, so it is left out of the check for leftovers and
        // its content is checked after the loop instead.
        if (c.path != out("existing.mp4")) {
            EXPECT_FALSE(std::filesystem::exists(c.path)) << c.name;
        }
    }
    // The failed export must neither replace, empty nor delete a file it did not create.
    std::ifstream kept(out("existing.mp4"));
    std::string text;
    std::getline(kept, text);
    EXPECT_EQ(text, "keep me");
}

}  // namespace rh::export_session_test
