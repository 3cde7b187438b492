/*
 * Repairs rows already stored by older data, working on whole entity stores through the calling
 * thread's local and remote contexts. Each repair first checks that its contexts exist, fetches
 * the affected rows, edits them in memory, and then makes the edits last with a blocking save. A
 * failed fetch returns at once, before the next save, while a failed save is logged and handed
 * back as the result. The id repair handles the remote store completely, save included, before it
 * touches the local one.
 */
#include "store/RHDataMigrationUtil.h"

#include <map>
#include <string>

#include "platform/base/Log.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "store/Track.h"
#include "store/User.h"

namespace rh {

namespace data_migration_detail {

// The entity name comes from T::kEntityName, so the row type alone picks the table. The default
// predicate is empty, which is how the callers that need every row use it.
template <class T>
Result<std::vector<std::shared_ptr<T>>> fetchRows(ManagedObjectContext& context, const Predicate& predicate = {}) {
    return context.fetch<T>(FetchRequest(T::kEntityName, predicate));
}

// Logs a failure under the given label and still returns it, so callers can pass the result
// straight on.
Status saveStore(const std::shared_ptr<ManagedObjectContext>& context, std::string_view what) {
    Status saved = context->saveToPersistentStoreAndWait();
    if (!saved.ok()) RH_LOG(Error) << what << ": " << saved.error().debugDescription();
    return saved;
}

Error noStore() { return Error::invalidArgument("the entity store is not open"); }

}  // namespace data_migration_detail

Status RHDataMigrationUtil::upgradeToSocialData() {
    auto local = AppContext::localContext();
    if (!local) return data_migration_detail::noStore();
    // Only the four long names are keys. A source that is already short, such as "lc", finds no
    // entry and is left alone, so a second run changes no track source.
    static const std::map<std::string, std::string, std::less<>> kShortSources = {
        {"RHLocal", "lc"}, {"RHPredefined", "em"}, {"RHServer", "mu"}, {"RHThirdParty", "it"}};
    RH_ASSIGN_OR_RETURN(auto tracks, data_migration_detail::fetchRows<Track>(*local));
    for (const auto& track : tracks) {
        auto source = track->trackSource();
        if (!source) continue;
        if (auto it = kShortSources.find(*source); it != kShortSources.end()) track->setTrackSource(it->second);
    }
    // A failure here returns before the save, so the renames above are not written by this call.
    RH_ASSIGN_OR_RETURN(auto klippets, data_migration_detail::fetchRows<Klippet>(*local));
    std::shared_ptr<User> own;
    // Remembers that the lookup was made, not that it succeeded. A null session user is therefore
    // not looked up again for each remaining klippet.
    bool ownLooked = false;
    for (const auto& klippet : klippets) {
        if (klippet->mineValue()) {
            if (!klippet->klippetSource()) klippet->setKlippetSource(std::string("RHLocal"));
            if (!klippet->author()) {
                if (!ownLooked) {
                    own = StoreSeams::sessionUserLocalData();
                    ownLooked = true;
                }
                if (own) klippet->setAuthor(own);
            }
        } else if (Status deleted = klippet->deleteLocalKlippet(); !deleted.ok()) {
            // A failed delete is only logged. The loop goes on and the save below still runs for
            // the other rows.
            RH_LOG(Error) << "upgradeToSocialData: deleting a klippet: " << deleted.error().debugDescription();
        }
    }
    return data_migration_detail::saveStore(local, "upgradeToSocialData");
}

Status RHDataMigrationUtil::fixWrongSongName() {
    auto local = AppContext::localContext();
    if (!local) return data_migration_detail::noStore();
    RH_ASSIGN_OR_RETURN(auto tracks, data_migration_detail::fetchRows<Track>(
                                         *local, Predicate::equal("trackID", Value("RHPredefined_21"))));
    for (const auto& track : tracks) track->setFileURL(std::string("m15_good_see_ya.m4a"));
    return data_migration_detail::saveStore(local, "fixWrongSongName");
}

int64_t RHDataMigrationUtil::fixKlippetID(int64_t klippetID) {
    // Unsigned arithmetic wraps without overflow; the conversion back to 32 bits is modular.
    uint32_t low = static_cast<uint32_t>(static_cast<uint64_t>(klippetID));
    // For example, -65535 has the low bits 0xFFFF0001; adding 65536 wraps to 1. Likewise -1
    // becomes 65535, while -70000 becomes -4464 and so stays negative.
    return static_cast<int32_t>(low + 65536u);
}

Status RHDataMigrationUtil::fixNegativeKlippetID() {
    auto remote = AppContext::remoteContext();
    auto local = AppContext::localContext();
    // Both contexts are required before any row is changed, so a closed store never leaves the
    // repair half done.
    if (!remote || !local) return data_migration_detail::noStore();
    // Used for Klippet and for Feeds, since both carry the id under the attribute klippetID.
    const Predicate negativeId = Predicate::less("klippetID", Value(0));
    const Predicate negativeRemix = Predicate::less("remixFrom", Value(0));

    RH_ASSIGN_OR_RETURN(auto remoteIds, data_migration_detail::fetchRows<Klippet>(*remote, negativeId));
    for (const auto& k : remoteIds) k->setKlippetID(fixKlippetID(k->klippetIDValue()));
    // A separate pass, because a klippet with a positive id can still point at a negative remix
    // source.
    RH_ASSIGN_OR_RETURN(auto remoteRemixes, data_migration_detail::fetchRows<Klippet>(*remote, negativeRemix));
    for (const auto& k : remoteRemixes) k->setRemixFrom(fixKlippetID(k->remixFromValue()));
    RH_ASSIGN_OR_RETURN(auto feeds, data_migration_detail::fetchRows<Feeds>(*remote, negativeId));
    for (const auto& f : feeds) f->setKlippetID(fixKlippetID(f->klippetIDValue()));
    // A failed save of the server data returns here, leaving the local store untouched.
    RH_TRY(data_migration_detail::saveStore(remote, "fixNegativeKlippetID (server data)"));

    RH_ASSIGN_OR_RETURN(auto localIds, data_migration_detail::fetchRows<Klippet>(*local, negativeId));
    // Local rows with a negative id are removed, whereas remote ones are renumbered; only the
    // remix source is recalculated in the local store.
    for (const auto& k : localIds) (void)local->deleteObject(k);
    RH_ASSIGN_OR_RETURN(auto localRemixes, data_migration_detail::fetchRows<Klippet>(*local, negativeRemix));
    for (const auto& k : localRemixes) k->setRemixFrom(fixKlippetID(k->remixFromValue()));
    return data_migration_detail::saveStore(local, "fixNegativeKlippetID (own data)");
}

}  // namespace rh
