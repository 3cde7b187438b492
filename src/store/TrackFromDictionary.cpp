// Track::fromDictionary: a track dictionary of the service's JSON onto a track row, with the
// server store's mappings of RHObjectMapping.
#include "platform/base/Log.h"
#include "platform/mapping/ObjectMapper.h"
#include "store/Album.h"
#include "store/Artist.h"
#include "store/RHObjectMapping.h"
#include "store/Song.h"
#include "store/Track.h"

namespace rh {

namespace {

// The built server table (the first sharedInstance call of a process answers it unbuilt).
RHObjectMapping& builtServerTable() {
    auto& table = RHObjectMapping::sharedInstance();
    return table.inited() ? table : RHObjectMapping::sharedInstance();
}

// The row of `entity` whose `identity` equals the sub-dictionary's id, in the context, else a new
// one. An id that is missing or not a whole number matches nothing (it would match any unrelated
// row without an id): a new row is made.
std::shared_ptr<ManagedObject> findOrCreate(ManagedObjectContext& context, const std::string& entity,
                                            const std::string& identity, const Value& sub, std::string_view idKey) {
    if (auto id = sub[idKey].exactInt64()) {
        FetchRequest request(entity, Predicate::equal(identity, *id));
        request.fetchLimit = 1;
        auto found = context.executeFetchRequest(request);
        if (found.ok() && !found->empty()) return found->front();
    }
    auto made = context.insertNewObject(entity);
    return made.ok() ? made.value() : nullptr;
}

bool mapStep(ObjectMapper& mapper, const Value& source, const std::shared_ptr<ManagedObject>& target,
             const std::shared_ptr<const EntityMapping>& mapping, const char* step) {
    if (!mapping) return false;
    auto st = mapper.mapOnto(source, MappedObject(target), *mapping);
    if (!st.ok()) {
        RH_LOG(Debug) << "track from dictionary: " << step << " failed: " << st.error().localizedDescription();
        return false;
    }
    return true;
}

}  // namespace

bool Track::fromDictionary(const Value& dictionary) {
    auto context = managedObjectContext();
    if (!context || !dictionary.isDictionary()) return false;
    auto& table = builtServerTable();
    if (!table.inited()) return false;

    // 1-3. Take the catalogue records out of a copy and link them.
    Value copy = dictionary;
    auto* fields = copy.ifDictionary();
    struct CatalogueRecord {
        const char* key;
        const char* entity;
        const char* identity;
        const char* idKey;
    } records[] = {{"song", "Song", "songInternalID", "songId"},
                   {"album", "Album", "albumInternalID", "albumId"},
                   {"author", "Artist", "artistInternalID", "artistId"}};
    for (auto& r : records) {
        auto it = fields->find(r.key);
        if (it == fields->end()) continue;
        Value sub = std::move(it->second);
        fields->erase(it);
        if (!sub.isDictionary()) continue;
        auto row = findOrCreate(*context, r.entity, r.identity, sub, r.idKey);
        if (!row) return false;
        const std::string_view key = r.key;
        if (key == "song") setSong(std::dynamic_pointer_cast<Song>(row));
        else if (key == "album") setAlbum(std::dynamic_pointer_cast<Album>(row));
        else setArtistEntity(std::dynamic_pointer_cast<Artist>(row));
    }

    ObjectMapper mapper;
    auto self = std::static_pointer_cast<ManagedObject>(shared_from_this());
    // 4. The track's own keys.
    if (!mapStep(mapper, copy, self, table.serverSongMapping(), "the track")) return false;
    // 5. The artist record.
    if (auto artist = artistEntity()) {
        if (!mapStep(mapper, dictionary["author"], artist, table.serverArtistMapping(), "the artist")) return false;
        setArtist(artist->artistName());
    }
    // 6. The album record.
    if (auto album = this->album()) {
        if (!mapStep(mapper, dictionary["album"], album, table.serverAlbumMapping(), "the album")) return false;
    }
    // 7. The song record.
    if (auto song = this->song()) {
        if (!mapStep(mapper, dictionary["song"], song, table.serverTrackMapping(), "the song")) return false;
        setTitle(song->songTitle());
    }
    return true;
}

}  // namespace rh
