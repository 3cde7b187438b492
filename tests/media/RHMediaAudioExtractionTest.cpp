// Audio extraction: the .m4a carries the movie's tone over its length; an existing file is
// replaced; no audio track, a missing video and a failing export each complete once (the last two
// with an error, and no file). The small exports: the blurred copy and the local-version session.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "media/MediaOutputsSupport.h"
#include "media/RHExportBlurVideo.h"
#include "media/RHMediaAudioExtraction.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/media/AssetImageGenerator.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"

namespace rh::audio_extraction_test {

// Runs audio extraction and a blurred export on small synthetic movies, then judges the files by
// decoding them again. Each test writes its movie into a temporary home, passes a counting probe
// as the completion and checks the count, the error and the output path. Where an export really
// starts, the probe has to be waited for; with no audio track or no video, the completion has
// already run when the call returns. The blurred copy answers on the main thread, so that test
// turns the main run loop instead of blocking.
class AudioExtractionTest : public test::TestHomeTest {
protected:
    // An audioSeconds of 0 gives a movie without an audio track. A failed write is recorded but
    // the path is still returned, so the test goes on and fails further down as well.
    std::string writeMovie(const std::string& name, double audioSeconds, int frames = 60) {
        test::SyntheticMovie spec;
        spec.width = 96;
        spec.height = 160;
        spec.frames = frames;
        spec.audioSeconds = audioSeconds;
        const std::string path = home_.file(name);
        EXPECT_TRUE(test::writeSyntheticMovie(path, spec).ok());
        return path;
    }
    // Records the alerts raised during a test, so they can be counted and read.
    test::RecordingSeams seams_;
};

TEST_F(AudioExtractionTest, TheSoundOfTheMovieReplacesAnExistingFile) {
    const std::string movie = writeMovie("movie.mp4", 2.0);
    const std::string out = movie + ".m4a";
    // The temporary stream closes at the end of this statement, so the older file is complete on
    // disk before the extraction begins.
    std::ofstream(out) << "an older file";
    auto extraction = RHMediaAudioExtraction::make();
    test::OutputCompletionProbe probe;
    extraction->processExtractionFromVideoPath(movie, out, probe.block());
    ASSERT_TRUE(probe.wait());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_FALSE(extraction->error());
    // One audio track gives one set of mix parameters, at full volume from time zero.
    ASSERT_EQ(extraction->audioMixParameters().size(), 1u);
    EXPECT_DOUBLE_EQ(extraction->audioMixParameters()[0].volume.at(MediaTime::zero()), 1.0);

    test::OracleResult decoded = test::oracleDecode(out);
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_EQ(decoded.audioCodec, "aac");
    EXPECT_TRUE(decoded.frames.empty()) << "sound only";
    EXPECT_NEAR(double(decoded.audio.size()) / decoded.sampleRate, 2.0, 0.05);
    // The tone's windows come back in order: each 0.1 s window holds its own frequency.
    const int window = decoded.sampleRate / test::kToneWindowsPerSecond;
    // Samples the start, middle and end of the 2 s tone, which has windows 0 to 19. The very last
    // is left out because the length may fall short by up to 0.05 s.
    for (int k : {1, 5, 10, 18}) {
        SCOPED_TRACE(k);
        // Stops a short decode here, before the pointer below could run past the samples. For k =
        // 18 this needs 19 windows, or 1.9 s.
        ASSERT_LE(size_t((k + 1) * window), decoded.audio.size());
        // Only the middle half of the window is measured, so a shift of up to a quarter window, 25
        // ms, does not mix in a neighbour's frequency. At 48000 samples a second a window is 4800,
        // and k = 5 reads 2400 samples from 25200.
        EXPECT_EQ(test::dominantToneWindow(decoded.audio.data() + k * window + window / 4, window / 2,
                                           decoded.sampleRate),
                  k);
    }
    EXPECT_TRUE(seams_.alerts->alerts().empty());
}

TEST_F(AudioExtractionTest, NoAudioTrackCompletesAtOnceWithoutAFile) {
    const std::string movie = writeMovie("silent.mp4", 0);
    auto extraction = RHMediaAudioExtraction::make();
    test::OutputCompletionProbe probe;
    extraction->processExtractionFromVideoPath(movie, movie + ".m4a", probe.block());
    // There is deliberately no wait: the completion must run inside the call.
    EXPECT_EQ(probe.calls(), 1) << "before the call returns";
    EXPECT_FALSE(std::filesystem::exists(movie + ".m4a"));
    EXPECT_FALSE(extraction->extractAssetFromAudio(URLAsset::make(movie)));
}

TEST_F(AudioExtractionTest, AMissingVideoAlertsAndCompletesOnceWithAnError) {
    auto extraction = RHMediaAudioExtraction::make();
    test::OutputCompletionProbe probe;
    extraction->processExtractionFromVideoPath(home_.file("none.mp4"), home_.file("none.m4a"), probe.block());
    EXPECT_EQ(probe.calls(), 1);
    EXPECT_TRUE(extraction->error());
    const auto alerts = seams_.alerts->alerts();
    // Exactly one alert, so the failure is not reported twice.
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0].title, "Please Wait...");
    EXPECT_EQ(alerts[0].message,
              "You can start your action once this klippet is fully downloaded. Please wait a sec and try again.");
    EXPECT_EQ(alerts[0].buttons, std::vector<std::string>{"OK"});
    EXPECT_FALSE(std::filesystem::exists(home_.file("none.m4a")));
}

TEST_F(AudioExtractionTest, AFailingExportKeepsItsErrorAndLeavesNoFile) {
    const std::string movie = writeMovie("movie.mp4", 1.0, 30);
    // A damaged copy: the header survives, the samples are cut away.
    const std::string damaged = home_.file("damaged.mp4");
    std::filesystem::copy_file(movie, damaged);
    std::filesystem::resize_file(damaged, std::filesystem::file_size(movie) / 3);
    struct Case {
        std::string video, out;
    };
    // The first case has a good movie but no folder to write to; the second has a writable place
    // but a broken source. A new extraction and probe for each keep errors and counts apart.
    for (const Case& c : {Case{movie, home_.file("no/such/folder/out.m4a")}, Case{damaged, home_.file("damaged.m4a")}}) {
        SCOPED_TRACE(c.out);
        auto extraction = RHMediaAudioExtraction::make();
        test::OutputCompletionProbe probe;
        extraction->processExtractionFromVideoPath(c.video, c.out, probe.block());
        ASSERT_TRUE(probe.wait());
        EXPECT_EQ(probe.calls(), 1);
        EXPECT_TRUE(extraction->error());
        // Checked after the completion, by which time a partly written file must be gone too.
        EXPECT_FALSE(std::filesystem::exists(c.out));
    }
}

TEST_F(AudioExtractionTest, BlurredCopyAndLocalVersion) {
    const std::string movie = writeMovie("movie.mp4", 1.0, 30);
    // The outer optional tells whether the callback came, the inner one whether it brought a path.
    // A failed export thus ends the wait instead of looking like no answer.
    std::optional<std::optional<std::string>> answered;
    bool onMain = false;
    RHExportBlurVideo::createBlurViedeoWithVideoSize(Size{96, 160}, movie, [&](std::optional<std::string> path) {
        onMain = isMainThread();
        answered = path;
    });
    // The callback is delivered on this thread, so the loop has to be turned for it to arrive; a
    // blocking wait would hold it up.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return answered.has_value(); }, 120));
    EXPECT_TRUE(onMain);
    ASSERT_TRUE(*answered);
    EXPECT_EQ(**answered, AppFolders::home() + "/Documents/blurMovie.m4v");
    test::OracleResult blurred = test::oracleDecode(**answered);
    ASSERT_TRUE(blurred.ok) << blurred.error;
    EXPECT_EQ(blurred.width, 96);
    EXPECT_EQ(blurred.height, 160);
    EXPECT_FALSE(blurred.audio.empty()) << "the sound passes on";
    // The stamps' sharp cells are gone.
    for (const auto& f : blurred.frames) EXPECT_EQ(f.index, -1);

    // Only the session's settings are checked; no export is started.
    auto session = *RHLocalVersionExportSession::initWithAsset(URLAsset::make(movie));
    EXPECT_EQ(session->presetName(), kExportPresetHighestQuality);
    EXPECT_EQ(session->outputFileType(), FileType::MPEG4);
}

}  // namespace rh::audio_extraction_test
