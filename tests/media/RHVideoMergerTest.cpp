// The composer over real clip files: track layout and lengths, the voice rules, the song window,
// tiny clips, and `error` telling about the last merge only.
#include <gtest/gtest.h>

#include <cstdio>

#include "media/RHVideoMerger.h"
#include "platform/base/Log.h"
#include "platform/kits/CrashReporter.h"
#include "support/TempDir.h"
#include "support/media/SyntheticMedia.h"
#include "support/CapturedLog.h"

namespace rh::video_merger_test {

MediaTime msec(int64_t ms) { return MediaTime::make(ms, 1000); }

class RHVideoMergerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        struct File {
            std::string name;
            int frames, fps;
            double audio;
        };
        for (const File& f : {File{"a.mov", 30, 30, -1}, File{"b.mov", 75, 30, -1}, File{"mute.mov", 30, 30, 0},
                              File{"IMG_import.mov", 30, 30, 0}, File{"short_voice.mov", 30, 30, 0.98},
                              File{"song.m4v", 40, 5, 8.0}, File{"short_song.m4v", 10, 5, 2.0}}) {
            test::SyntheticMovie spec;
            spec.type = FileType::QuickTimeMovie;
            spec.width = 64;
            spec.height = 96;
            spec.frames = f.frames;
            spec.fps = f.fps;
            spec.audioSeconds = f.audio;
            ASSERT_TRUE(test::writeSyntheticMovie(dir_->file(f.name), spec).ok()) << f.name;
        }
        FILE* tiny = std::fopen(dir_->file("tiny.mov").c_str(), "wb");
        std::fputs("12345", tiny);
        std::fclose(tiny);
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        CrashReporter::resetForTesting();
        log_ = std::make_unique<test::CapturedLog>();
    }
    void TearDown() override { log_.reset(); }
    std::vector<std::string> errorLines() const { return log_->lines(LogLevel::Error); }
    static std::string path(const std::string& name) { return dir_->file(name); }
    static std::vector<int64_t> recordedCodes(std::string_view domain) {
        std::vector<int64_t> codes;
        for (const Error& e : CrashReporter::shared().recordedErrors())
            if (e.domain() == domain) codes.push_back(e.code());
        return codes;
    }
    // Media type and length (ms) of each composed track, in order.
    static std::vector<std::pair<MediaType, int64_t>> layout(const Composition& c) {
        std::vector<std::pair<MediaType, int64_t>> out;
        for (const CompositionTrack& t : c.compositionTracks())
            out.emplace_back(t.mediaType(), std::llround(t.timeRange().duration.seconds() * 1000));
        return out;
    }

    static inline test::TempDir* dir_ = nullptr;
    std::unique_ptr<test::CapturedLog> log_;
};

TEST_F(RHVideoMergerTest, ClipsVoiceAndSongWindow) {
    RHVideoMerger merger;
    EXPECT_EQ(merger.asset(), nullptr);
    merger.setClipsPath({path("a.mov"), path("b.mov")});
    merger.setBGMURL(path("song.m4v"));
    merger.setBGMStartOffset(MediaTime::make(1800, 600));
    merger.setKeepOriginalVoice(true);
    merger.merge();
    EXPECT_FALSE(merger.error());
    auto asset = merger.asset();
    ASSERT_TRUE(asset);
    EXPECT_NE(asset, merger.asset()) << "each call answers a new copy";
    using V = std::vector<std::pair<MediaType, int64_t>>;
    EXPECT_EQ(layout(*asset), (V{{MediaType::Video, 3500}, {MediaType::Audio, 3500}, {MediaType::Audio, 3500}}));
    const CompositionTrack& song = asset->compositionTracks().back();
    ASSERT_EQ(song.segments().size(), 1u);
    EXPECT_EQ(song.segments()[0].sourceRange.start, MediaTime::make(3, 1));
    EXPECT_EQ(song.segments()[0].sourceRange.end(), MediaTime::make(13, 2));
    EXPECT_EQ(song.segments()[0].targetRange.start, MediaTime::zero());
    EXPECT_EQ(merger.musicOffset(), MediaTime::make(3, 1));

    // Without the voice flag: no voice track; without a song: no song track; merging again after
    // setting the song adds it.
    merger.setKeepOriginalVoice(false);
    merger.setBGMURL(std::nullopt);
    merger.merge();
    EXPECT_EQ(layout(*merger.asset()), (V{{MediaType::Video, 3500}}));
    EXPECT_EQ(layout(*asset).size(), 3u) << "a copy handed out keeps its tracks";
    merger.setBGMURL(path("song.m4v"));
    merger.merge();
    EXPECT_EQ(layout(*merger.asset()), (V{{MediaType::Video, 3500}, {MediaType::Audio, 3500}}));
    EXPECT_TRUE(CrashReporter::shared().recordedErrors().empty());
}

TEST_F(RHVideoMergerTest, VoiceIsDroppedWhenAClipHasNoSound) {
    struct Case {
        std::vector<std::string> clips;
        std::vector<int64_t> codes;
        size_t tracks;
    };
    for (const Case& c : {Case{{"a.mov", "mute.mov", "b.mov"}, {4}, 1}, Case{{"IMG_import.mov"}, {3}, 1},
                          Case{{"mute.mov"}, {4}, 1}, Case{{"short_voice.mov", "a.mov"}, {}, 2}}) {
        SCOPED_TRACE(c.clips.front());
        CrashReporter::resetForTesting();
        RHVideoMerger merger;
        std::vector<std::string> paths;
        for (const auto& n : c.clips) paths.push_back(path(n));
        merger.setClipsPath(paths);
        merger.setKeepOriginalVoice(true);
        merger.merge();
        EXPECT_FALSE(merger.error());
        EXPECT_EQ(recordedCodes(kRHVideoMergerErrorDomain), c.codes);
        EXPECT_EQ(merger.asset()->compositionTracks().size(), c.tracks);
    }
    // A clip whose sound ends 20 ms before its picture keeps its voice, as long as the picture.
    RHVideoMerger merger;
    merger.setClipsPath({path("short_voice.mov")});
    merger.setKeepOriginalVoice(true);
    merger.merge();
    auto asset = merger.asset();
    ASSERT_EQ(asset->compositionTracks().size(), 2u);
    EXPECT_EQ(asset->compositionTracks().back().timeRange().duration, MediaTime::make(1, 1));
}

TEST_F(RHVideoMergerTest, TinyClipsAndShortSongsAreLoggedOnly) {
    RHVideoMerger merger;
    merger.setClipsPath({path("tiny.mov"), path("a.mov")});
    merger.setKeepOriginalVoice(false);
    merger.setBGMURL(path("short_song.m4v"));
    merger.setBGMStartOffset(MediaTime::make(3, 2));
    merger.merge();
    // The tiny clip is opened, adds nothing, and sets no error.
    EXPECT_FALSE(merger.error());
    EXPECT_EQ(merger.movieAssets().size(), 2u);
    EXPECT_EQ(recordedCodes(kRHVideoMergerErrorDomain), (std::vector<int64_t>{1}));
    auto lines = errorLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Video size too small (path:" + path("tiny.mov") + ")"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Too small segment (size:5)"), lines.end());
    // The song of 2 s covers [1.5, 2.0) of the wanted [1.5, 2.5): the part that exists is laid under
    // the clips, nothing more goes to the analytics facade.
    EXPECT_EQ(CrashReporter::shared().recordedErrors().size(), 1u);
    auto asset = merger.asset();
    ASSERT_EQ(asset->compositionTracks().size(), 2u);
    EXPECT_EQ(layout(*asset)[0].second, 1000);
    const CompositionTrack& song = asset->compositionTracks().back();
    ASSERT_EQ(song.segments().size(), 1u);
    EXPECT_EQ(song.segments()[0].sourceRange.start, MediaTime::make(3, 2));
    EXPECT_EQ(song.segments()[0].sourceRange.end(), MediaTime::make(2, 1));

    // A start past the song's end leaves nothing to lay: logged, the song track stays empty, no error.
    merger.setBGMStartOffset(MediaTime::make(3, 1));
    merger.merge();
    EXPECT_FALSE(merger.error());
    lines = errorLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "musicoffset 3.000000, totoaTime: 1.000000"), lines.end());
    asset = merger.asset();
    ASSERT_EQ(asset->compositionTracks().size(), 2u);
    EXPECT_TRUE(asset->compositionTracks().back().segments().empty());
}

// Recording stops one frame past the song's end under a song shorter than the longest klippet:
// a 12.43 s song under 12.433 s of clips keeps its 12.43 s.
TEST_F(RHVideoMergerTest, SongAFewMillisecondsShortIsLaidAsFarAsItGoes) {
    test::TempDir dir;
    test::SyntheticMovie clip;
    clip.type = FileType::QuickTimeMovie;
    clip.width = 32;
    clip.height = 48;
    clip.frames = 373;  // 12.433 s
    clip.fps = 30;
    clip.audioSeconds = 0;
    ASSERT_TRUE(test::writeSyntheticMovie(dir.file("long.mov"), clip).ok());
    test::SyntheticMovie song;
    song.type = FileType::QuickTimeMovie;
    song.width = 32;
    song.height = 48;
    song.frames = 62;  // 12.4 s of picture under 12.43 s of sound
    song.fps = 5;
    song.audioSeconds = 12.43;
    song.pcmAudio = true;
    ASSERT_TRUE(test::writeSyntheticMovie(dir.file("song.mov"), song).ok());

    RHVideoMerger merger;
    merger.setClipsPath({dir.file("long.mov")});
    merger.setBGMURL(dir.file("song.mov"));
    merger.merge();
    EXPECT_FALSE(merger.error());
    auto asset = merger.asset();
    ASSERT_EQ(asset->compositionTracks().size(), 2u);
    EXPECT_EQ(layout(*asset)[0].second, 12433);
    const CompositionTrack& track = asset->compositionTracks().back();
    ASSERT_EQ(track.segments().size(), 1u);
    EXPECT_EQ(track.segments()[0].sourceRange.start, MediaTime::zero());
    EXPECT_EQ(std::llround(track.segments()[0].sourceRange.duration.seconds() * 1000), 12430);
    EXPECT_EQ(track.segments()[0].targetRange.start, MediaTime::zero());
    EXPECT_TRUE(CrashReporter::shared().recordedErrors().empty());
}

// A clip that is missing or cannot be read is a failed insertion: `error` is set (the preview shows
// its render error) and the composition holds the clips that could be read.
TEST_F(RHVideoMergerTest, MissingOrDamagedClipSetsTheError) {
    FILE* damaged = std::fopen(dir_->file("damaged.mov").c_str(), "wb");
    for (int i = 0; i < 64; ++i) std::fputs("not a movie ", damaged);
    std::fclose(damaged);
    for (const char* bad : {"missing.mov", "damaged.mov"}) {
        SCOPED_TRACE(bad);
        RHVideoMerger merger;
        merger.setClipsPath({path("a.mov"), path(bad)});
        merger.merge();
        ASSERT_TRUE(merger.error());
        EXPECT_NE(merger.error()->localizedDescription().find(path(bad)), std::string::npos);
        EXPECT_EQ(layout(*merger.asset()), (std::vector<std::pair<MediaType, int64_t>>{{MediaType::Video, 1000}}));
    }
}

TEST_F(RHVideoMergerTest, ErrorTellsAboutTheLastMergeOnly) {
    RHVideoMerger merger;
    merger.setClipsPath({path("a.mov")});
    // As if an earlier merge had failed to insert a clip.
    merger.setError(Error(std::string("RHVideoMerger"), int64_t(99), std::string_view("earlier failure")));
    merger.merge();
    EXPECT_FALSE(merger.error());
    EXPECT_EQ(layout(*merger.asset()).size(), 1u);
}

}  // namespace rh::video_merger_test
