/*
 * Checks how a Track resolves its stored file and cover locations, and how copyFrom carries a
 * track from the server-data context into the own-data context. The copy tests build a source with
 * serverTrack, put rows in the local context beforehand, and then look at which album, artist and
 * song the new track points to. A record whose id matches a local row is linked to that row, and
 * the others get new local rows.
 */
#include "store/Track.h"

#include <gtest/gtest.h>

#include "platform/foundation/AppFolders.h"
#include "store/Album.h"
#include "store/Artist.h"
#include "store/Song.h"
#include "store/StoreTestSupport.h"

namespace rh {
namespace {

using TrackOpt = std::optional<std::string>;

class TrackTest : public test::StoreTest {
protected:
    // A server track with its three catalogue records.
    std::shared_ptr<Track> serverTrack(TrackOpt albumID, TrackOpt artistID, TrackOpt songID) {
        // The caller picks the ids, which may be unset or empty, and so decides whether copyFrom
        // has anything to match on. The names are fixed, so a server record can be told from a
        // local one.
        auto track = insert<Track>(*remote());
        track->setTrackInternalIDValue(300);
        track->setTrackID(std::string("f300"));
        track->setTitle(std::string("Song Three"));
        auto album = insert<Album>(*remote());
        album->setAlbumID(albumID);
        album->setAlbumName(std::string("Server Album"));
        track->setAlbum(album);
        auto artist = insert<Artist>(*remote());
        artist->setArtistID(artistID);
        artist->setArtistName(std::string("Server Artist"));
        track->setArtistEntity(artist);
        auto song = insert<Song>(*remote());
        song->setSongID(songID);
        song->setSongTitle(std::string("Server Song"));
        track->setSong(song);
        return track;
    }
};

TEST_F(TrackTest, AudioAndCoverPaths) {
    auto track = insert<Track>(*local());
    struct Case {
        TrackOpt fileURL, fullPath;
    } files[] = {
        {std::nullopt, std::nullopt},
        {"https://cdn.test/s.m4a", "https://cdn.test/s.m4a"},
        {"/old/install/Caches/mu_12.m4a", AppFolders::cachePath() + "/mu_12.m4a"},
        {"em_3.m4a", AppFolders::cachePath() + "/em_3.m4a"},
        {"", std::nullopt},
        {"/", std::nullopt},
        {"..", std::nullopt},
    };
    // A web address is returned unchanged. Of any other value only the last path component counts,
    // so /old/install/Caches/mu_12.m4a becomes mu_12.m4a in the current cache folder, and a path
    // from an earlier install location still resolves. Values that leave no usable file name, such
    // as "/" or "..", give no path.
    for (const auto& c : files) {
        track->setFileURL(c.fileURL);
        EXPECT_EQ(track->fileURLFullPath(), c.fullPath) << c.fileURL.value_or("(unset)");
    }
    // A relative cover is joined to the server URL, with the slash between them added.
    track->setCoverURL(std::string("covers/c.jpg"));
    EXPECT_EQ(track->coverURLFullPath(), std::string(test::kTestServerURL) + "/covers/c.jpg");
    track->setCoverURL(std::string("https://cdn.test/c.jpg"));
    EXPECT_EQ(track->coverURLFullPath(), "https://cdn.test/c.jpg");
    track->setCoverURL(std::nullopt);
    EXPECT_EQ(track->coverURLFullPath(), std::nullopt);
    // The cover file also keeps only its last component, but it resolves in the private data
    // folder and not in the cache folder.
    track->setCoverFileURL(std::string("/old/c7.jpg"));
    EXPECT_EQ(track->coverFileURLFullPath(), AppFolders::privateDataPath() + "/c7.jpg");
    track->setCoverFileURL(std::string("/"));
    EXPECT_EQ(track->coverFileURLFullPath(), std::nullopt);
}

TEST_F(TrackTest, CopyFromLinksAStoredAlbumWithoutChangingIt) {
    auto existing = insert<Album>(*local());
    existing->setAlbumID(std::string("al-1"));
    existing->setAlbumName(std::string("Local Name"));
    // The album shares the id al-1 with the local row but has another name, so an overwrite would
    // show. The artist and the song have no local match and must be created.
    auto from = serverTrack(std::string("al-1"), std::string("ar-1"), std::string("so-1"));

    auto to = insert<Track>(*local());
    ASSERT_TRUE(to->copyFrom(*from).ok());
    EXPECT_EQ(to->trackInternalIDValue(), 300);
    EXPECT_EQ(to->title(), "Song Three");
    // This compares pointers, so an equal copy of the album would not pass.
    EXPECT_EQ(to->album(), existing);
    EXPECT_EQ(existing->albumName(), "Local Name");
    ASSERT_TRUE(to->artistEntity());
    EXPECT_EQ(to->artistEntity()->artistName(), "Server Artist");
    ASSERT_TRUE(to->song());
    EXPECT_EQ(to->song()->songTitle(), "Server Song");
    // The new song has to live in the same context as the track that refers to it, not in the
    // server one it was copied from.
    EXPECT_EQ(to->song()->managedObjectContext(), local());
    ASSERT_TRUE(local()->saveToPersistentStoreAndWait().ok());
}

TEST_F(TrackTest, CopyFromNeverLinksAnUnrelatedRowWhenTheIdIsAbsent) {
    // Rows of the own-data store without a catalogue id, belonging to other tracks.
    auto unrelatedAlbum = insert<Album>(*local());
    unrelatedAlbum->setAlbumName(std::string("Unrelated"));
    auto unrelatedArtist = insert<Artist>(*local());
    unrelatedArtist->setArtistID(std::string(""));
    auto unrelatedSong = insert<Song>(*local());
    unrelatedSong->setSongTitle(std::string("Unrelated"));
    ASSERT_TRUE(local()->saveToPersistentStoreAndWait().ok());

    // Each missing id has a local counterpart that is missing in the same way: unset for album and
    // song, empty for artist. A plain comparison of ids would therefore match the wrong rows.
    auto from = serverTrack(std::nullopt, std::string(""), std::nullopt);
    auto to = insert<Track>(*local());
    ASSERT_TRUE(to->copyFrom(*from).ok());
    // The three records are dereferenced below, so the test stops here if one was not created.
    ASSERT_TRUE(to->album() && to->artistEntity() && to->song());
    EXPECT_NE(to->album(), unrelatedAlbum);
    EXPECT_NE(to->artistEntity(), unrelatedArtist);
    EXPECT_NE(to->song(), unrelatedSong);
    EXPECT_EQ(to->album()->albumName(), "Server Album");
    EXPECT_EQ(unrelatedAlbum->albumName(), "Unrelated");
    // The song's own side of the relationship must stay empty too, which shows that no track was
    // attached to it.
    EXPECT_TRUE(unrelatedSong->tracks().empty());
}

}  // namespace
}  // namespace rh
