// RHLocalObjectMapping: the twin of RHObjectMapping for everything mapped into the own-data store:
// songs of the music-library server, the outside song catalogue and the service's unified song
// search; sound categories; and, when a caller asks for it, the signed-in user's own klippets with
// their authors and tracks copied from the service's API. It also holds the music envelope
// descriptor. Catalogue and search rows are recognised by the catalogue ids (trackID, songID,
// artistID, albumID), rows copied from the service's API by the service's ids, so one song can be
// two Track rows of the own-data store.
//
// Lifecycle as RHObjectMapping's (setUp creates the instance and installs nothing else; the date
// transformer comes from RHObjectMapping::setUp). Safe to read from any thread once built.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/mapping/Mapping.h"
#include "platform/mapping/ObjectManager.h"
#include "platform/mapping/ResponseDescriptor.h"

namespace rh {

class RHLocalObjectMapping {
public:
    struct Table;

    static void setUp();
    static RHLocalObjectMapping& sharedInstance();
    static void resetForTesting();
    static void setObjectManagerProviderForTesting(std::function<std::shared_ptr<ObjectManager>()> provider);

    // `objectManager` of RHCoreDataManager, and its `objectManagerForSocialLocal` (not
    // `objectManagerForSocial`).
    std::shared_ptr<ObjectManager> objectManager() const;
    std::shared_ptr<ObjectManager> objectManagerForSocial() const;
    bool inited() const { return inited_.load(std::memory_order_acquire); }

    using EntityMappingPtr = std::shared_ptr<const EntityMapping>;
    using ObjectMappingPtr = std::shared_ptr<const ObjectMapping>;
    // Names ending in SongMapping map the entity Track, those ending in TrackMapping map Song
    // (musicServerTrackMapping maps Track). Null while the table is not built.
    EntityMappingPtr iTunesSongMapping() const;
    EntityMappingPtr musicServerTrackMapping() const;
    EntityMappingPtr serverKlippetMapping() const;
    EntityMappingPtr serverSongMapping() const;
    EntityMappingPtr serverUserMapping() const;
    EntityMappingPtr serverUnifiedSongMapping() const;
    EntityMappingPtr serverTagsMapping() const;
    EntityMappingPtr questionMapping() const;
    ObjectMappingPtr musicResponseMapping() const;
    // The music envelope under "response", any method and path, status 200-299.
    ResponseDescriptor defaultMusicResponseDescriptor() const;
    EntityMappingPtr iTunesArtistMapping() const;
    EntityMappingPtr iTunesAlbumMapping() const;
    EntityMappingPtr iTunesTrackMapping() const;
    EntityMappingPtr serverTrackMapping() const;
    EntityMappingPtr serverArtistMapping() const;
    EntityMappingPtr serverAlbumMapping() const;
    EntityMappingPtr serverUnifiedTrackMapping() const;
    EntityMappingPtr serverUnifiedArtistMapping() const;
    EntityMappingPtr serverUnifiedAlbumMapping() const;

private:
    RHLocalObjectMapping() = default;
    std::shared_ptr<const Table> table() const;
    void build();

    mutable std::mutex mu_;
    std::shared_ptr<const Table> table_;
    std::atomic<bool> inited_{false};
};

}  // namespace rh
