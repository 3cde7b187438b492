// RHObjectMapping: the JSON-to-entity mappings of the server-data store, one per target (an entity
// of that store, or a plain record), and the envelope descriptor that every own-API answer goes
// through. The request builders pair these mappings with the key paths of their answers; the same
// mappings, inverted, make request bodies.
//
// Lifecycle: setUp() at launch creates the instance (unbuilt) and installs the millisecond date
// transformer into the mapping layer (it serves every mapping, RHLocalObjectMapping's too).
// sharedInstance() creates the instance on its first call and answers it unbuilt; every later call
// while the table is not built builds it first, provided objectManager() answers a manager (asking
// it opens the stores); when none answers, building is skipped and tried again on the next call.
// The table is built once under a lock (concurrent callers wait; none sees it half built) and never
// changes afterwards: a request that needs a variant copies the mapping. Reading the mappings is
// safe from any thread.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

#include "platform/mapping/Mapping.h"
#include "platform/mapping/ObjectManager.h"
#include "platform/mapping/ResponseDescriptor.h"

namespace rh {

class RHObjectMapping {
public:
    struct Table;

    static void setUp();
    static RHObjectMapping& sharedInstance();
    // Drops the instance (references taken before become invalid) and the test provider.
    static void resetForTesting();
    // Tests: what objectManager() answers (null: none).
    static void setObjectManagerProviderForTesting(std::function<std::shared_ptr<ObjectManager>()> provider);

    // `objectManager` and `objectManagerForSocial` of the shared RHCoreDataManager; every entity
    // mapping here maps into the store of the latter.
    std::shared_ptr<ObjectManager> objectManager() const;
    std::shared_ptr<ObjectManager> objectManagerForSocial() const;
    // The table is built.
    bool inited() const { return inited_.load(std::memory_order_acquire); }

    using EntityMappingPtr = std::shared_ptr<const EntityMapping>;
    using ObjectMappingPtr = std::shared_ptr<const ObjectMapping>;
    // Null while the table is not built.
    EntityMappingPtr serverKlippetMapping() const;
    EntityMappingPtr questionMapping() const;
    EntityMappingPtr serverSongMapping() const;    // entity Track
    EntityMappingPtr serverTrackMapping() const;   // entity Song
    EntityMappingPtr serverArtistMapping() const;
    EntityMappingPtr serverAlbumMapping() const;
    EntityMappingPtr serverUserMapping() const;
    EntityMappingPtr serverUserTaskMapping() const;
    EntityMappingPtr serverKlippetTagsMapping() const;
    EntityMappingPtr serverCommentMapping() const;
    EntityMappingPtr serverConfigItemMapping() const;
    EntityMappingPtr advItemMapping() const;
    ObjectMappingPtr userBasicMapping() const;
    ObjectMappingPtr userBasicMappingWithOutRememberMe() const;
    ObjectMappingPtr userSocialMediaMapping() const;
    ObjectMappingPtr pageMapping() const;
    ObjectMappingPtr socialResponseMapping() const;  // the envelope RHSocialResponse
    // The envelope for any method and path, the whole answer, status 200-299 (mapping null while
    // the table is not built).
    ResponseDescriptor defaultSocialResponseDescriptor() const;
    EntityMappingPtr notificationMapping() const;
    EntityMappingPtr feedsMapping() const;
    EntityMappingPtr feedsNearbyMapping() const;
    EntityMappingPtr feedsForMeMapping() const;
    ObjectMappingPtr cloudUploadTicketMapping() const;
    ObjectMappingPtr cloudUploadParameterMapping() const;
    ObjectMappingPtr socialMediaFriendsMapping() const;
    ObjectMappingPtr userParametersMapping() const;

    // A copy of a feed mapping with the relationship "klippet" from the same JSON object, mapped
    // with serverKlippetMapping (what each feed request uses; the shared mapping stays as it is).
    // Null while the table is not built.
    std::shared_ptr<EntityMapping> feedsMappingWithKlippet(const EntityMappingPtr& feedMapping) const;

private:
    RHObjectMapping() = default;
    std::shared_ptr<const Table> table() const;
    void build();

    mutable std::mutex mu_;
    std::shared_ptr<const Table> table_;
    std::atomic<bool> inited_{false};
};

// Installs the millisecond date transformer into the mapping layer's default chain in place of the
// seconds one (idempotent).
void installMillisecondDateTransformer();

}  // namespace rh
