// The own-data mapping table: catalogue songs, the music-library server, the unified search, sound
// categories and the service's klippets copied into the own-data store; and Track::fromDictionary.
#include "store/RHLocalObjectMapping.h"

#include <gtest/gtest.h>

#include "store/Album.h"
#include "store/Artist.h"
#include "store/MappingTestSupport.h"
#include "store/RHSocialResponse.h"
#include "store/Song.h"
#include "store/Track.h"

namespace rh {
namespace {

class RHLocalObjectMappingTest : public test::MappingTablesTest {
protected:
    // Maps a document as a catalogue answer: the songs are expected under "results", and the rows
    // land in the own-data store.
    MappingResult mapCatalogue(Value doc) {
        return map(cdm()->objectManagerForiTunes(), std::move(doc), {at(localTable().iTunesSongMapping(), "results")},
                   "https://catalogue.example/search");
    }
    // Only the number of rows matters here, so they are ordered by the objects themselves and not
    // by an attribute.
    size_t count(const char* entity) { return rows(localStore(), entity, "SELF").size(); }
};

// One catalogue entry is spread over a track, an artist, an album and a song. The rows are
// recognised by their ids when the same entry arrives again.
TEST_F(RHLocalObjectMappingTest, ACatalogueSongGivesFourLinkedRowsAndMappingItAgainAddsNone) {
    // The second round maps the same document over the rows of the first. A mapping that inserted
    // without looking for existing rows would give counts of 2 here.
    for (int round = 0; round < 2; ++round) {
        auto r = mapCatalogue(fixture("catalogue_song.json"));
        ASSERT_EQ(r.objectsForKeyPath("results").size(), 1u);
        for (auto entity : {"Track", "Artist", "Album", "Song"}) EXPECT_EQ(count(entity), 1u) << entity << round;
    }
    auto t = rows(localStore(), "Track", "SELF")[0];
    EXPECT_EQ(t->stringForKey("trackID"), "1440857781");  // a number into a text id
    // The catalogue's number goes into the text id alone. The internal id belongs to tracks from
    // the service, and its absence is what tells the two kinds apart in the next test.
    EXPECT_FALSE(t->int64ForKey("trackInternalID"));
    EXPECT_EQ(t->stringForKey("title"), "Catalogue Song");
    EXPECT_EQ(t->stringForKey("artist"), "Catalogue Artist");
    EXPECT_EQ(t->stringForKey("previewURL"), "https://audio.example/p.m4a");
    EXPECT_EQ(t->stringForKey("coverURL"), "https://img.example/100.jpg");
    EXPECT_EQ(t->stringForKey("buyUrl"), "https://store.example/t/1440857781");
    auto artist = t->objectForKey("artistEntity");
    ASSERT_TRUE(artist);
    EXPECT_EQ(artist->stringForKey("artistID"), "909253");
    EXPECT_EQ(artist->stringForKey("artistName"), "Catalogue Artist");
    auto album = t->objectForKey("album");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->stringForKey("albumID"), "1440857000");
    EXPECT_EQ(album->stringForKey("albumName"), "Catalogue Album");
    // The album takes its cover from the same picture as the track's coverURL.
    EXPECT_EQ(album->stringForKey("albumCover"), "https://img.example/100.jpg");
    auto song = t->objectForKey("song");
    ASSERT_TRUE(song);
    // Track and song carry the same catalogue id, 1440857781, but are separate rows of different
    // entities.
    EXPECT_EQ(song->stringForKey("songID"), "1440857781");
    EXPECT_EQ(song->stringForKey("songTitle"), "Catalogue Song");
    // Catalogue rows must not leak into the other store, which holds the service's data.
    EXPECT_EQ(rows(remoteStore(), "Track", "SELF").size(), 0u);
}

// Sharing a trackID is not enough to merge. The service's track is told apart by its internal id
// 77, so its foreignId "1440857781" does not lead to the row the catalogue made.
TEST_F(RHLocalObjectMappingTest, ACatalogueSongAndTheSameSongFromTheServiceAreTwoTracks) {
    mapCatalogue(fixture("catalogue_song.json"));
    auto doc = Value::fromJson(R"({"success": "true", "result": {"content": [
        {"trackId": 77, "foreignId": "1440857781", "source": "it", "sequence": 3,
         "song": {"songId": 5, "title": "Catalogue Song"}}]}})").value();
    map(cdm()->objectManagerForSocialLocal(), doc, {at(localTable().serverSongMapping(), "result.content")});
    // Sorting by the internal id puts the row without one first, so index 0 is the catalogue's
    // track and index 1 the service's.
    auto tracks = rows(localStore(), "Track", "trackInternalID");
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_FALSE(tracks[0]->int64ForKey("trackInternalID"));
    EXPECT_EQ(tracks[1]->int64ForKey("trackInternalID"), 77);
    EXPECT_EQ(tracks[1]->int64ForKey("sequence"), 3);
    EXPECT_EQ(tracks[0]->stringForKey("trackID"), tracks[1]->stringForKey("trackID"));
    // The songs below the tracks are kept apart in the same way, even though their titles are
    // equal.
    EXPECT_EQ(count("Song"), 2u);
}

// Two descriptors work on one answer: the envelope is read under "response" and the tracks under
// "result". Neither may pick up the other's part.
TEST_F(RHLocalObjectMappingTest, TheMusicEnvelopeComesOnlyFromResponseAndLibraryTracksFromResult) {
    auto manager = cdm()->objectManagerForMusicServer();
    auto r = map(manager, fixture("music_server.json"),
                 {localTable().defaultMusicResponseDescriptor(), at(localTable().musicServerTrackMapping(), "result")});
    // The envelope is a plain object, not a stored row, so it is taken from the mapping result,
    // while the track is looked up in the store.
    auto env = r.firstObject().as<MusicResponse>();
    ASSERT_TRUE(env);
    EXPECT_TRUE(env->isSuccess());
    EXPECT_EQ(env->errorCode(), "0");
    EXPECT_EQ(env->version(), "1.1");
    EXPECT_TRUE(env->songs().isArray());
    EXPECT_EQ(env->status()["message"], Value("Success"));
    auto t = rows(localStore(), "Track", "SELF");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]->stringForKey("trackID"), "m-1");
    EXPECT_EQ(t[0]->stringForKey("coverURL"), "mc/1.jpg");
    EXPECT_EQ(t[0]->stringForKey("previewURL"), "mc/1.m4a");
    EXPECT_EQ(t[0]->int64ForKey("score"), 99);
    EXPECT_EQ(t[0]->objectForKey("artistEntity")->stringForKey("artistID"), "la-1");
    // The track's cover path also serves as the album's cover.
    EXPECT_EQ(t[0]->objectForKey("album")->stringForKey("albumCover"), "mc/1.jpg");

    // A status at the top level is not an envelope. With no "response" key the result holds no
    // MusicResponse, although the descriptor was passed.
    auto without = map(manager, Value::fromJson(R"({"status": {"message": "Success"}, "result": []})").value(),
                       {localTable().defaultMusicResponseDescriptor(), at(localTable().musicServerTrackMapping(), "result")});
    EXPECT_FALSE(without.firstObject().as<MusicResponse>());
    // The success test minds upper and lower case: "success" still yields an envelope, but one
    // that does not count as successful.
    auto lower = map(manager, Value::fromJson(R"({"response": {"status": {"message": "success"}}})").value(),
                     {localTable().defaultMusicResponseDescriptor()});
    ASSERT_TRUE(lower.firstObject().as<MusicResponse>());
    EXPECT_FALSE(lower.firstObject().as<MusicResponse>()->isSuccess());
}

// The unified search sends flat entries, with no nested song, artist or album. The linked records
// are built from keys of the entry itself.
TEST_F(RHLocalObjectMappingTest, UnifiedSearchRowsByCatalogueIds) {
    auto doc = Value::fromJson(R"({"results": [{"source": "it", "trackId": "t-9", "trackName": "U", "artistName": "UA",
        "artistId": "ua", "collectionId": "uc", "collectionName": "UC", "previewUri": "p", "thumbnailUri": "th"}]})");
    map(cdm()->objectManagerForMusicUnifiedServer(), doc.value(), {at(localTable().serverUnifiedSongMapping(), "results")});
    auto t = rows(localStore(), "Track", "SELF");
    ASSERT_EQ(t.size(), 1u);
    EXPECT_EQ(t[0]->stringForKey("trackSource"), "it");
    EXPECT_EQ(t[0]->stringForKey("coverURL"), "th");
    // trackName is used for the song's title, just as thumbnailUri above fills the track's cover
    // and, below, the album's.
    EXPECT_EQ(t[0]->objectForKey("song")->stringForKey("songTitle"), "U");
    EXPECT_EQ(t[0]->objectForKey("artistEntity")->stringForKey("artistName"), "UA");
    EXPECT_EQ(t[0]->objectForKey("album")->stringForKey("albumCover"), "th");
}

TEST_F(RHLocalObjectMappingTest, SoundCategories) {
    map(cdm()->objectManagerForSocialLocal(), fixture("sound_categories.json"),
        {at(localTable().serverTagsMapping(), "result")});
    // Ordering by sequence makes the indexes predictable. Tag 4 comes before tag 3, so the order
    // is that of the sequence values and not of the ids.
    auto tags = rows(localStore(), "Tag", "sequence");
    ASSERT_EQ(tags.size(), 2u);
    EXPECT_EQ(tags[0]->int64ForKey("tagID"), 4);
    EXPECT_EQ(tags[0]->stringForKey("tagName"), "rock");
    EXPECT_EQ(tags[0]->int64ForKey("region"), 1);
    EXPECT_EQ(tags[1]->int64ForKey("tagID"), 3);
    EXPECT_EQ(tags[1]->stringForKey("tagName"), "pop");
    EXPECT_EQ(tags[1]->stringForKey("displayName"), "Pop");
    EXPECT_EQ(tags[1]->int64ForKey("region"), 86);
    EXPECT_EQ(tags[1]->stringForKey("cover"), "c/pop.png");
    EXPECT_EQ(tags[1]->stringForKey("detailUri"), "d/3");
    // Sound categories mapped with this table stay out of the remote store.
    EXPECT_EQ(rows(remoteStore(), "Tag", "SELF").size(), 0u);
}

// Maps a whole klippet with its author, track and question through the own-data table, then checks
// that each linked row follows the klippet into the same store.
TEST_F(RHLocalObjectMappingTest, OwnKlippetsCopiedWithTheLocalFlagLandInTheOwnDataStoreOnly) {
    auto r = map(cdm()->objectManagerForSocialLocal(), fixture("klippet.json"),
                 {at(localTable().serverKlippetMapping(), "result")});
    auto k = r.objectForKeyPath("result").managed;
    ASSERT_TRUE(k);
    // The result object lives in the main-queue context of the own-data store, so it can be read
    // here directly.
    EXPECT_EQ(k->managedObjectContext(), localStore()->mainQueueContext());
    EXPECT_EQ(k->stringForKey("appliedFilter"), "sepia");
    EXPECT_FALSE(k->int64ForKey("activityId"));
    EXPECT_FALSE(k->boolForKey("originalSoundTrack"));
    auto author = k->objectForKey("author");
    ASSERT_TRUE(author);
    EXPECT_FALSE(author->boolForKey("postNotify"));  // not mapped into the own-data store
    EXPECT_EQ(k->objectForKey("song")->int64ForKey("sequence"), 4);
    // The two "song" steps lead to different entities: the klippet's song is a Track, and that
    // track's song is the Song row holding the title.
    EXPECT_EQ(k->objectForKey("song")->objectForKey("song")->stringForKey("songTitle"), "Song Title");
    // Both stores are counted for each entity, because a nested mapping taken from the wrong table
    // would put, say, the author into the remote store while the klippet itself looked right.
    for (auto entity : {"Klippet", "User", "Track", "Question"}) {
        EXPECT_EQ(rows(remoteStore(), entity, "SELF").size(), 0u) << entity;
        EXPECT_EQ(rows(localStore(), entity, "SELF").size(), 1u) << entity;
    }
}

// Building the table needs an object manager. Until one is available the shared instance answers
// with empty mappings, and each later call tries again.
TEST_F(RHLocalObjectMappingTest, TheFirstCallAnswersTheTableUnbuilt) {
    // The shared table outlives single tests, so it has to be put back to its unbuilt state before
    // the provider is swapped.
    RHLocalObjectMapping::resetForTesting();
    std::shared_ptr<ObjectManager> none;
    RHLocalObjectMapping::setObjectManagerProviderForTesting([&] { return none; });
    auto& first = RHLocalObjectMapping::sharedInstance();
    EXPECT_FALSE(first.inited());
    EXPECT_FALSE(first.iTunesSongMapping());
    EXPECT_FALSE(first.defaultMusicResponseDescriptor().mapping);
    EXPECT_FALSE(RHLocalObjectMapping::sharedInstance().inited());  // no manager: tried again later
    // Ends the substitute provider that answered null. The next call then finds a manager and
    // completes the table.
    RHLocalObjectMapping::setObjectManagerProviderForTesting(nullptr);
    EXPECT_TRUE(RHLocalObjectMapping::sharedInstance().inited());
    EXPECT_EQ(RHLocalObjectMapping::sharedInstance().objectManagerForSocial(), cdm()->objectManagerForSocialLocal());
}

// --- Track::fromDictionary ---

class TrackFromDictionaryTest : public test::MappingTablesTest {
protected:
    // The track is inserted into the own-data context but not saved, so what fromDictionary adds
    // stays pending beside it.
    std::shared_ptr<Track> newTrack() {
        auto t = insert<Track>(*local());
        return t;
    }
};

// Ids come in both forms on purpose: songId is text while the artist's and album's ids are
// numbers. Each record also has a foreignId, which fills its text id.
const char* kTrackDict = R"({"trackId": 321, "source": "mu", "foreignId": "F321", "previewUri": "t/321.m4a",
    "buyLink": "bl", "youtubeLink": "yt",
    "song": {"songId": "11", "foreignId": "S11", "title": "Song Title"},
    "author": {"artistId": 22, "foreignId": "A22", "name": "Artist Name"},
    "album": {"albumId": 33, "foreignId": "L33", "title": "Album", "thumbnailUri": "al/33.jpg"}})";

// The track's title and artist have no keys of their own in the dictionary; they are taken from
// the song and author records after those are mapped.
TEST_F(TrackFromDictionaryTest, FillsTheTrackAndItsRecordsWithNamesFromThemAndSavesNothing) {
    auto t = newTrack();
    ASSERT_TRUE(t->fromDictionary(Value::fromJson(kTrackDict).value()));
    EXPECT_EQ(t->trackInternalID(), 321);
    EXPECT_EQ(t->trackID(), "F321");
    EXPECT_EQ(t->title(), "Song Title");
    EXPECT_EQ(t->artist(), "Artist Name");
    EXPECT_FALSE(t->coverURL());  // the album was taken out before the track was mapped
    ASSERT_TRUE(t->song());
    // The text "11" is converted into the number 11, while "S11" goes into the separate text id.
    EXPECT_EQ(t->song()->songInternalID(), 11);
    EXPECT_EQ(t->song()->songID(), "S11");
    ASSERT_TRUE(t->album());
    EXPECT_EQ(t->album()->albumCover(), "al/33.jpg");
    EXPECT_EQ(t->album()->albumName(), "Album");
    ASSERT_TRUE(t->artistEntity());
    EXPECT_EQ(t->artistEntity()->artistID(), "A22");
    EXPECT_TRUE(local()->hasChanges());
    // Nothing reached the file.
    auto file = EntityStore::open(localStore()->path(), localStore()->modelPtr());
    // A second store opened on the same path sees only what was saved. Asking local() would not
    // do, as its counts include rows still pending.
    EXPECT_EQ(file->mainQueueContext()->countForFetchRequest(FetchRequest("Track")).value(), 0u);
}

// A record with a known service id is found in the track's own context and updated in place. The
// title changes from "old" on the very same object, and no second Song appears.
TEST_F(TrackFromDictionaryTest, RecordsWithTheSameServiceIdsAreReusedInTheTracksContext) {
    auto song = insert<Song>(*local());
    song->setSongInternalIDValue(11);
    song->setSongTitle(std::string("old"));
    auto t = newTrack();
    ASSERT_TRUE(t->fromDictionary(Value::fromJson(kTrackDict).value()));
    EXPECT_EQ(t->song(), song);
    EXPECT_EQ(song->songTitle(), "Song Title");
    EXPECT_EQ(local()->countForFetchRequest(FetchRequest("Song")).value(), 1u);
    // A song without an id never matches an unrelated row that has none either.
    auto other = newTrack();
    ASSERT_TRUE(other->fromDictionary(Value::fromJson(R"({"trackId": 9, "song": {"title": "No id"}})").value()));
    EXPECT_NE(other->song(), song);
    // The missing id prevents a match but not the mapping: a new song is made, and the track still
    // gets its title from it.
    EXPECT_EQ(other->title(), "No id");
}

TEST_F(TrackFromDictionaryTest, ADictionaryWithoutRecordsMapsOnlyTheTracksOwnKeys) {
    auto t = newTrack();
    // The key "song.title" is one flat name containing a dot, not a path into a song record, so it
    // must not bring a Song into being.
    ASSERT_TRUE(t->fromDictionary(Value::fromJson(R"({"trackId": 5, "buyLink": "b", "song.title": "flat"})").value()));
    EXPECT_EQ(t->trackInternalID(), 5);
    EXPECT_EQ(t->buyLink(), "b");
    EXPECT_FALSE(t->song());
    EXPECT_FALSE(t->album());
    EXPECT_FALSE(t->artistEntity());
}

// fromDictionary works in steps and does not undo the finished ones when a later one fails. A
// caller that gets false may therefore hold a partly filled track.
TEST_F(TrackFromDictionaryTest, AFailedStepAnswersNoAndKeepsTheStepsBefore) {
    auto t = newTrack();
    auto artist = insert<Artist>(*local());
    // Puts the track in the state that makes the run fail midway: it has an artist already, so the
    // author step is attempted with nothing to map.
    t->setArtistEntity(artist);
    // The track holds an artist but the dictionary has no "author": mapping it fails.
    EXPECT_FALSE(t->fromDictionary(Value::fromJson(R"({"trackId": 8, "song": {"songId": 1, "title": "S"}})").value()));
    EXPECT_EQ(t->trackInternalID(), 8);  // step 4 stays
    ASSERT_TRUE(t->song());              // step 2 stays
    EXPECT_FALSE(t->title());            // step 7 never ran
    // A JSON array is not a dictionary and is refused. So is, below, a dictionary whose sole
    // content is a song.
    EXPECT_FALSE(t->fromDictionary(Value::fromJson("[1, 2]").value()));
    EXPECT_FALSE(newTrack()->fromDictionary(Value::fromJson(R"({"song": {"songId": 1}})").value()));
}

}  // namespace
}  // namespace rh
