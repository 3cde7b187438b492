// The song cache's fallback through the media engine's real extractor: a catalogue song that cannot
// be downloaded (no preview address, or a failed download) takes the klippet video's sound under
// "<title>.m4a".
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/AppFileManager.h"
#include "common/CommonSeams.h"
#include "common/RHAudioExtraction.h"
#include "content/QFBlobDownloadManager.h"
#include "content/RHSongCacheUtil.h"
#include "media/RHMediaAudioExtraction.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "support/TestHome.h"
#include "support/media/LibavOracle.h"
#include "support/media/SyntheticMedia.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

class SongCacheRealVideoTest : public TestHomeTest {
protected:
    void SetUp() override {
        RHCoreDataManager::resetForTesting();
        QFBlobDownloadManager::resetForTesting();
        CommonSeams::resetForTesting();
        // The extraction seam gets the media engine's extractor, so these tests produce and decode
        // actual audio. The hook is static, so TearDown has to reset it before the next test.
        RHMediaAudioExtraction::install();
    }
    void TearDown() override {
        QFBlobDownloadManager::resetForTesting();
        RHAudioExtraction::resetForTesting();
        CommonSeams::resetForTesting();
        RHCoreDataManager::resetForTesting();
    }
    // Each track gets the source "mu" and is left unsaved in the local context; a nullopt preview
    // stands for a song with no address to download from.
    std::shared_ptr<Track> track(const std::string& trackID, std::optional<std::string> preview,
                                 const std::string& title) {
        auto t = Track::insertInManagedObjectContext(*AppContext::localContext());
        EXPECT_TRUE(t.ok());
        (*t)->setTrackID(trackID);
        (*t)->setTrackSource(std::string("mu"));
        (*t)->setPreviewURL(std::move(preview));
        (*t)->setTitle(title);
        return *t;
    }
    std::string klippetVideo() {
        SyntheticMovie movie;
        movie.width = 96;
        movie.height = 160;
        movie.frames = 30;
        // This second of sound is the length the test measures in the extracted file later on.
        movie.audioSeconds = 1.0;
        const std::string path = home_.file("klippet.mp4");
        EXPECT_TRUE(writeSyntheticMovie(path, movie).ok());
        return path;
    }
    // Runs a refresh to its block; answers how often the block ran.
    static int refresh(const std::shared_ptr<Track>& t, const std::optional<std::string>& video) {
        // The counter is shared, so a block that comes after the 60 s limit still has somewhere to
        // write.
        auto calls = std::make_shared<int>(0);
        RHSongCacheUtil::refreshSongCache(t, video, nullptr, [calls] { ++*calls; });
        RunLoop::main().runUntil([calls] { return *calls > 0; }, 60);
        // Turns the loop for the whole 0.1 s, so a second call would be counted too; a result of 1
        // means once, not at least once.
        RunLoop::main().runUntil([] { return false; }, 0.1);
        return *calls;
    }
    static std::string cache(const std::string& name) { return AppFileManager::cachePath() + "/" + name; }

    LoopbackServer server_;
};

TEST_F(SongCacheRealVideoTest, ACatalogueSongThatCannotBeDownloadedTakesTheVideosSound) {
    server_.routeText("GET", "/p/gone.m4a", 404, "no");
    const std::string video = klippetVideo();
    struct Case {
        const char* name;
        std::optional<std::string> preview;
        std::string title;
    };
    const Case cases[] = {
        {"no preview address", std::nullopt, "No Preview"},
        {"a failed download", server_.url("/p/gone.m4a"), "Gone Song"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto t = track("mu-real-" + std::to_string(++n), c.preview, c.title);
        EXPECT_EQ(refresh(t, video), 1);
        // The name comes from the title, not from the preview: "Gone Song.m4a", not "gone.m4a".
        EXPECT_EQ(t->fileURL(), std::optional<std::string>(c.title + ".m4a"));
        EXPECT_TRUE(RHSongCacheUtil::canCutSong(t));
        OracleResult decoded = oracleDecode(cache(c.title + ".m4a"));
        ASSERT_TRUE(decoded.ok) << decoded.error;
        EXPECT_EQ(decoded.audioCodec, "aac");
        // The klippet has 30 video frames; none may reach the song file.
        EXPECT_TRUE(decoded.frames.empty()) << "sound only";
        // Samples over samples per second give the length. At 48,000 a second, 45,600 to 50,400
        // samples pass. AAC comes in whole frames of 1,024 samples, so an exact 1.0 cannot be
        // expected.
        EXPECT_NEAR(double(decoded.audio.size()) / decoded.sampleRate, 1.0, 0.05);
    }
    // Without a video there is nothing to fall back on: the block still runs once, and no file.
    auto bare = track("mu-real-bare", std::nullopt, "Bare");
    // canCutSong must stay false though the block ran: the block reports the end of the refresh,
    // not its success.
    EXPECT_EQ(refresh(bare, std::nullopt), 1);
    EXPECT_FALSE(RHSongCacheUtil::canCutSong(bare));
    EXPECT_FALSE(std::filesystem::exists(cache("Bare.m4a")));
}

}  // namespace
}  // namespace rh::test
