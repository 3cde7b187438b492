/*
 * Builds one table of mappings that turn JSON from several music sources and the service's API
 * into rows of the entity stores, and hands out its entries through getters. The first access
 * creates the instance without a table; a later access builds it under the class lock once an
 * object manager is available. The finished table is published as a whole under a second lock,
 * after which the inited flag lets callers skip the class lock. Getters answer null, or an empty
 * descriptor, until then.
 */
#include "store/RHLocalObjectMapping.h"

#include "platform/base/Log.h"
#include "store/MappingTableSupport.h"
#include "store/RHCoreDataManager.h"
#include "store/RHSocialResponse.h"
#include "platform/base/TestingResets.h"

namespace rh {

using namespace mapping_tables;

// Filled by build() through a mutable pointer and afterwards reachable only as const. The mappings
// refer to each other through relationships, so they are made and replaced together.
struct RHLocalObjectMapping::Table {
    std::shared_ptr<ObjectMapping> musicResponse;
    ResponseDescriptor defaultMusicResponseDescriptor;
    std::shared_ptr<EntityMapping> iTunesSong, iTunesArtist, iTunesAlbum, iTunesTrack;
    std::shared_ptr<EntityMapping> klippet, question;
    std::shared_ptr<EntityMapping> unifiedSong, unifiedTrack, unifiedArtist, unifiedAlbum;
    std::shared_ptr<EntityMapping> song, track, artist, album, user;
    std::shared_ptr<EntityMapping> musicServerTrack, musicServerArtist, musicServerAlbum;
    std::shared_ptr<EntityMapping> tags;
};

namespace {

// Guards creation, building and reset of the instance as well as changes to the test provider. The
// mutex is allocated and never freed, so it stays usable while other static objects are destroyed
// at exit.
std::mutex& localMappingClassLock() {
    static auto* m = new std::mutex;
    return *m;
}
// Owns the instance. g_localMapping only mirrors this pointer for reads without the lock.
std::unique_ptr<RHLocalObjectMapping>& localMappingSlot() {
    static auto* p = new std::unique_ptr<RHLocalObjectMapping>;
    return *p;
}
std::atomic<RHLocalObjectMapping*> g_localMapping{nullptr};
std::function<std::shared_ptr<ObjectManager>()>& localMappingTestProvider() {
    static auto* f = new std::function<std::shared_ptr<ObjectManager>()>;
    return *f;
}

// A missing manager gives a null store instead of a crash, so build() can ask for each store
// without checking first.
std::shared_ptr<EntityStore> storeOf(const std::shared_ptr<ObjectManager>& m) {
    return m ? m->managedObjectStore() : nullptr;
}

}  // namespace

void RHLocalObjectMapping::setUp() { (void)sharedInstance(); }

// The first call creates the instance and returns it unbuilt, so its getters answer null. The next
// call finds the slot filled but not inited and runs build(); once that succeeds, calls take the
// path without the lock. If build() finds no object manager, each later call tries again.
RHLocalObjectMapping& RHLocalObjectMapping::sharedInstance() {
    // The pointer alone is not enough: it is published before the table exists, so inited()
    // decides whether the lock can be skipped.
    if (auto* p = g_localMapping.load(std::memory_order_acquire); p && p->inited()) return *p;
    std::lock_guard lock(localMappingClassLock());
    auto& slot = localMappingSlot();
    if (!slot) {
        slot.reset(new RHLocalObjectMapping);
        g_localMapping.store(slot.get(), std::memory_order_release);
        return *slot;
    }
    // Runs with the class lock held, and that mutex is not recursive. Nothing reached from
    // build(), the test provider included, may call sharedInstance() on this thread.
    if (!slot->inited()) slot->build();
    return *slot;
}

void RHLocalObjectMapping::resetForTesting() {
    std::lock_guard lock(localMappingClassLock());
    // The mirror is cleared before the owner frees the instance, so a new caller cannot pick up a
    // dangling pointer. References obtained earlier are invalid after the next statement.
    g_localMapping.store(nullptr, std::memory_order_release);
    localMappingSlot().reset();
    localMappingTestProvider() = nullptr;
}
RH_TESTING_RESET(Stores, [] { RHLocalObjectMapping::resetForTesting(); });

void RHLocalObjectMapping::setObjectManagerProviderForTesting(
    std::function<std::shared_ptr<ObjectManager>()> provider) {
    std::lock_guard lock(localMappingClassLock());
    localMappingTestProvider() = std::move(provider);
}

// Takes no lock itself: build() calls it with the class lock held, so locking here would deadlock.
// A test provider, when set, fully replaces the data manager's answer, even if it returns null.
std::shared_ptr<ObjectManager> RHLocalObjectMapping::objectManager() const {
    if (auto& p = localMappingTestProvider()) return p();
    return RHCoreDataManager::sharedManager()->objectManager();
}

// The test provider has no effect here; this goes to the data manager in every case.
std::shared_ptr<ObjectManager> RHLocalObjectMapping::objectManagerForSocial() const {
    return RHCoreDataManager::sharedManager()->objectManagerForSocialLocal();
}

// Copies the pointer under the lock, so the caller's table stays alive and unchanged whatever
// happens to table_ afterwards.
std::shared_ptr<const RHLocalObjectMapping::Table> RHLocalObjectMapping::table() const {
    std::lock_guard lock(mu_);
    return table_;
}

// Runs under the class lock.
void RHLocalObjectMapping::build() {
    auto manager = objectManager();
    // Only this manager is a condition for building. Returning here leaves inited_ false, which is
    // what makes sharedInstance() try again later.
    if (!manager) {
        RH_LOG(Debug) << "own-data mappings not built yet: no object manager";
        return;
    }
    auto cdm = RHCoreDataManager::sharedManager();
    auto catalogueStore = storeOf(manager);                              // outside catalogue
    // This and categoryStore below come from the same manager, objectManagerForSocialLocal; the
    // two names only separate the uses.
    auto apiStore = storeOf(objectManagerForSocial());                   // copies of the service's rows
    auto musicStore = storeOf(cdm->objectManagerForMusicServer());       // music-library server
    auto categoryStore = storeOf(cdm->objectManagerForSocialLocal());    // sound categories
    // Stays private to this call until the end, so no reader can see a table with some
    // relationships still missing.
    auto t = std::make_shared<Table>();

    // The music envelope and its descriptor.
    t->musicResponse = object(MusicResponse::description(),
                              {{"status", "status"},
                               {"status.message", "message"},
                               {"status.code", "errorCode"},
                               {"status.version", "version"},
                               {"songs", "songs"}});
    // For a body like {"response": {"status": {"code": 3}, "songs": []}}, the mapping starts at
    // the object under "response", and the nested code 3 lands in errorCode.
    t->defaultMusicResponseDescriptor =
        ResponseDescriptor::make(t->musicResponse, RequestMethod::Any, std::nullopt, std::string("response"));

    // The outside catalogue: one flat object per song gives a track, its artist, album and song.
    t->iTunesSong = entity("Track", catalogueStore, "trackID",
                           {{"trackName", "title"},
                            {"artistName", "artist"},
                            {"trackId", "trackID"},
                            {"previewUrl", "previewURL"},
                            {"artworkUrl100", "coverURL"},
                            {"trackViewUrl", "buyUrl"}},
                           {"sequence", "uploadedBy"});
    // In these calls the third argument is the attribute that identifies a row, and each pair runs
    // from JSON key to attribute. A trailing list, where given, names keys that equal their
    // attributes.
    t->iTunesArtist = entity("Artist", catalogueStore, "artistID", {{"artistId", "artistID"}, {"artistName", "artistName"}});
    // With no key path, the related row is read from the same flat object as the track, not from a
    // nested one. The identifying keys of artist, album and song therefore sit side by side in
    // that object.
    t->iTunesSong->addRelationshipMapping(std::nullopt, "artistEntity", t->iTunesArtist);
    // The artwork key is read twice: once into the track's coverURL and once into the album's
    // albumCover.
    t->iTunesAlbum = entity("Album", catalogueStore, "albumID",
                            {{"collectionId", "albumID"}, {"collectionName", "albumName"}, {"artworkUrl100", "albumCover"}});
    t->iTunesSong->addRelationshipMapping(std::nullopt, "album", t->iTunesAlbum);
    // The outside trackId identifies both rows: an object with trackId 7 gives a Track with
    // trackID 7 and a Song with songID 7.
    t->iTunesTrack = entity("Song", catalogueStore, "songID", {{"trackId", "songID"}, {"trackName", "songTitle"}});
    t->iTunesSong->addRelationshipMapping(std::nullopt, "song", t->iTunesTrack);

    // The service's klippets copied into the own-data store.
    t->klippet = entity("Klippet", apiStore, "klippetID",
                        {{"klippetId", "klippetID"},
                         {"clientCreateTime", "createDate"},
                         {"videoUri", "movieURL"},
                         {"thumbnailUri", "firstFrameURL"},
                         {"owned", "mine"},
                         {"previewUrl", "animatedCoverURL"},
                         {"commentNum", "commentsNum"}},
                        {"bid", "caption", "width", "height", "indexTime", "likedNum", "liked", "klippetSource",
                         "promoted", "promoteType", "remixFrom", "status", "appVersion", "videoSource",
                         "duetFromKlippetId", "duetFromUserId", "isDuet", "klippetType", "longitude", "latitude",
                         "banned", "appliedFilter"});
    // The list of renamed keys is empty because each key here has the same name as its attribute.
    t->question = entity("Question", apiStore, "questionId", {},
                         {"questionId", "originalUserAvatarURL", "questionText", "originalUsername",
                          "responseToUsername"});
    // Here a key path is given, so the question is read from the nested "question" object of the
    // klippet.
    t->klippet->addRelationshipMapping("question", "question", t->question);

    // The unified song search.
    t->unifiedSong = entity("Track", apiStore, "trackID",
                            {{"source", "trackSource"},
                             {"trackId", "trackID"},
                             {"trackName", "title"},
                             {"artistName", "artist"},
                             {"previewUri", "previewURL"},
                             {"thumbnailUri", "coverURL"}});
    // As in the outside catalogue, trackId serves the Track and the Song alike, and the
    // relationships below read the same flat object.
    t->unifiedTrack = entity("Song", apiStore, "songID", {{"trackId", "songID"}, {"trackName", "songTitle"}});
    t->unifiedSong->addRelationshipMapping(std::nullopt, "song", t->unifiedTrack);
    t->unifiedArtist = entity("Artist", apiStore, "artistID", {{"artistName", "artistName"}, {"artistId", "artistID"}});
    t->unifiedSong->addRelationshipMapping(std::nullopt, "artistEntity", t->unifiedArtist);
    // The one thumbnailUri of a search result becomes the track's cover and the album's cover.
    t->unifiedAlbum = entity("Album", apiStore, "albumID",
                             {{"collectionId", "albumID"}, {"collectionName", "albumName"}, {"thumbnailUri", "albumCover"}});
    t->unifiedSong->addRelationshipMapping(std::nullopt, "album", t->unifiedAlbum);

    // The service's tracks, users.
    t->song = entity("Track", apiStore, "trackInternalID",
                     {{"trackId", "trackInternalID"},
                      {"source", "trackSource"},
                      {"foreignId", "trackID"},
                      {"song.title", "title"},
                      {"author.name", "artist"},
                      {"previewUri", "previewURL"},
                      {"album.thumbnailUri", "coverURL"}},
                     {"buyUrl", "buyLink", "youtubeLink", "banned", "followed", "uploadedBy", "sequence"});
    // The names cross over: the JSON key is "track", the klippet's relationship is "song", and the
    // row it holds is a Track.
    t->klippet->addRelationshipMapping("track", "song", t->song);
    // The service's own id goes to the internal attribute, which identifies the row, and foreignId
    // goes to the catalogue attribute. A nested song with songId 5 and foreignId 900 is thus the
    // row with songInternalID 5 and songID 900. The unified search instead fills songID directly,
    // so the two mappings must not share an identifying attribute.
    t->track = entity("Song", apiStore, "songInternalID",
                      {{"songId", "songInternalID"}, {"foreignId", "songID"}, {"title", "songTitle"}});
    // The nested song is used twice: its title is copied to the track through the path
    // "song.title", and the object itself becomes a Song row.
    t->song->addRelationshipMapping("song", "song", t->track);
    t->artist = entity("Artist", apiStore, "artistInternalID",
                       {{"artistId", "artistInternalID"}, {"name", "artistName"}, {"foreignId", "artistID"}});
    // Under a track, "author" is the performing artist and becomes an Artist row. Under a klippet,
    // the same key is mapped to a User further down.
    t->song->addRelationshipMapping("author", "artistEntity", t->artist);
    t->album = entity("Album", apiStore, "albumInternalID",
                      {{"albumId", "albumInternalID"},
                       {"foreignId", "albumID"},
                       {"title", "albumName"},
                       {"thumbnailUri", "albumCover"}});
    // The album's thumbnailUri also reaches the track as coverURL, through the path
    // "album.thumbnailUri" above.
    t->song->addRelationshipMapping("album", "album", t->album);
    // The settings arrive in a nested object, and the dotted paths flatten them into attributes of
    // the user row itself. A new setting needs its own pair here, since the trailing list only
    // covers keys at the top level.
    t->user = entity("User", apiStore, "userID",
                     {{"userId", "userID"},
                      {"handle", "uniqueHandler"},
                      {"featuredScope", "featured"},
                      {"userSettingDTO.secret", "secret"},
                      {"userSettingDTO.languageCode", "languageCode"},
                      {"userSettingDTO.countryCode", "countryCode"},
                      {"userSettingDTO.timeZone", "timeZone"},
                      {"userSettingDTO.duet", "duet"},
                      {"userSettingDTO.hideLocation", "hideLocation"},
                      {"userSettingDTO.policyVersion", "policyVersion"},
                      {"userSettingDTO.privateChat", "privateChat"}},
                     {"followNum", "fansNum", "likesNum", "followed", "following", "klippetNum", "klippetLikedNum",
                      "klippetReadNum", "disabled", "handleModified", "bid", "icon", "nickName", "instagramID",
                      "gender", "verified", "userDesc"});
    // Added after both mappings exist; the relationship takes the user mapping's pointer, so
    // t->user has to be filled first.
    t->klippet->addRelationshipMapping("author", "author", t->user);

    // The music-library server.
    t->musicServerTrack = entity("Track", musicStore, "trackID",
                                 {{"_id", "trackID"},
                                  {"title", "title"},
                                  {"localCoverUri", "coverURL"},
                                  {"artistName", "artist"},
                                  {"clipUri", "previewURL"}},
                                 {"score", "buyUrl", "uploadedBy"});
    // Artist and album are again taken from the same flat object as the track, as the missing key
    // paths in the two relationship calls show.
    t->musicServerArtist = entity("Artist", musicStore, "artistID", {{"artistId", "artistID"}, {"artistName", "artistName"}});
    // localCoverUri supplies the track's cover and the album's cover.
    t->musicServerAlbum = entity("Album", musicStore, "albumID",
                                 {{"albumId", "albumID"}, {"albumName", "albumName"}, {"localCoverUri", "albumCover"}});
    t->musicServerTrack->addRelationshipMapping(std::nullopt, "artistEntity", t->musicServerArtist);
    t->musicServerTrack->addRelationshipMapping(std::nullopt, "album", t->musicServerAlbum);

    // Sound categories.
    t->tags = entity("Tag", categoryStore, "tagID",
                     {{"name", "tagName"}, {"tagId", "tagID"}, {"regionCode", "region"}, {"coverUri", "cover"}},
                     {"sequence", "displayName", "detailUri"});

    {
        // mu_ is held only for the swap, so readers calling table() never wait for the mappings to
        // be built.
        std::lock_guard lock(mu_);
        table_ = std::move(t);
    }
    // Must come after the table is stored. A thread that sees true through the acquire load can
    // then rely on finding the table.
    inited_.store(true, std::memory_order_release);
}

// Defines one getter: it takes a snapshot of the table and returns the entry as a pointer to
// const, or null before the build. The returned pointer shares ownership of the mapping and
// outlives the snapshot.
#define RH_TABLE_GETTER(Type, name, member)                       \
    RHLocalObjectMapping::Type RHLocalObjectMapping::name() const { \
        auto t = table();                                         \
        return t ? t->member : nullptr;                           \
    }
// The public names do not always match the members. serverSongMapping, for instance, returns the
// member song, which maps the entity Track, and serverTrackMapping returns track, which maps Song.
RH_TABLE_GETTER(EntityMappingPtr, iTunesSongMapping, iTunesSong)
RH_TABLE_GETTER(EntityMappingPtr, musicServerTrackMapping, musicServerTrack)
RH_TABLE_GETTER(EntityMappingPtr, serverKlippetMapping, klippet)
RH_TABLE_GETTER(EntityMappingPtr, serverSongMapping, song)
RH_TABLE_GETTER(EntityMappingPtr, serverUserMapping, user)
RH_TABLE_GETTER(EntityMappingPtr, serverUnifiedSongMapping, unifiedSong)
RH_TABLE_GETTER(EntityMappingPtr, serverTagsMapping, tags)
RH_TABLE_GETTER(EntityMappingPtr, questionMapping, question)
RH_TABLE_GETTER(ObjectMappingPtr, musicResponseMapping, musicResponse)
RH_TABLE_GETTER(EntityMappingPtr, iTunesArtistMapping, iTunesArtist)
RH_TABLE_GETTER(EntityMappingPtr, iTunesAlbumMapping, iTunesAlbum)
RH_TABLE_GETTER(EntityMappingPtr, iTunesTrackMapping, iTunesTrack)
RH_TABLE_GETTER(EntityMappingPtr, serverTrackMapping, track)
RH_TABLE_GETTER(EntityMappingPtr, serverArtistMapping, artist)
RH_TABLE_GETTER(EntityMappingPtr, serverAlbumMapping, album)
RH_TABLE_GETTER(EntityMappingPtr, serverUnifiedTrackMapping, unifiedTrack)
RH_TABLE_GETTER(EntityMappingPtr, serverUnifiedArtistMapping, unifiedArtist)
RH_TABLE_GETTER(EntityMappingPtr, serverUnifiedAlbumMapping, unifiedAlbum)
#undef RH_TABLE_GETTER

ResponseDescriptor RHLocalObjectMapping::defaultMusicResponseDescriptor() const {
    // Before the build there is no pointer to answer null with, so callers get a
    // default-constructed descriptor.
    auto t = table();
    return t ? t->defaultMusicResponseDescriptor : ResponseDescriptor{};
}

}  // namespace rh
