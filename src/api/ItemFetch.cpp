// Klippet+ItemFetch.h, User+ItemFetch.h, Track+ItemFetch.h and Klippet+Edit.h.
#include <algorithm>

#include "api/Klippet+Edit.h"
#include "api/Klippet+ItemFetch.h"
#include "api/RHClient.h"
#include "api/RHRequest.h"
#include "api/RHRequestKlippet.h"
#include "api/RHRequestSong.h"
#include "api/RHRequestUser.h"
#include "api/RHRunLoopDate.h"
#include "api/Track+ItemFetch.h"
#include "api/User+ItemFetch.h"
#include "common/AppError.h"
#include "platform/base/Log.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "store/User.h"

namespace rh {

namespace itemfetch {

// Sends a fetch whose answer must map an object of class T at "result".
template <class T>
void fetchOne(const std::shared_ptr<RHClient>& client, const std::function<void(RHRequest&)>& fill,
              std::function<void(const std::shared_ptr<T>&)> success, std::function<void(const Error&)> failure) {
    // Both blocks are copied into the answer lambdas because either lambda may need the failure
    // block: the first one when the answer holds no T, the second one when the request itself
    // fails.
    auto request = RHRequest::requestWithSuccessBlock(
        [success, failure](const MappingResult& result) {
            // The cast gives null both when nothing was mapped at "result" and when the object
            // there is of another class, so either case ends in the failure block.
            if (auto object = result.objectForKeyPath("result").template as<T>()) {
                if (success) success(object);
                return;
            }
            if (failure) failure(AppError::appErrorWithCode(AppErrorCode::DownloadFailed));
        },
        [failure](const Error&) {
            // The request's own error is dropped here; callers see DownloadFailed whatever went
            // wrong.
            if (failure) failure(AppError::appErrorWithCode(AppErrorCode::DownloadFailed));
        });
    // The fill function runs at once, before fetchOne returns, which is why callers may pass
    // lambdas that capture their arguments by reference.
    fill(*request);
    client->enqueueRequest(request);
}

// Looks in the server-data store only and sends nothing. A missing context, a failed fetch, no
// match and a row of another class all give null. The fetch has no sort order, so with several
// rows of one bid it is not defined here which comes first.
template <class T>
std::shared_ptr<T> firstStoredWithBid(const std::string& bid) {
    auto context = AppContext::remoteContext();
    if (!context) return nullptr;
    auto found = context->fetchFirst(FetchRequest(T::kEntityName, Predicate::equal("bid", bid)));
    if (!found.ok()) return nullptr;
    return std::dynamic_pointer_cast<T>(*found);
}

// Saving is best effort: a failure is logged with `what` as its label and the caller goes on as if
// it had worked, so nothing may depend on the data being on disk afterwards.
void saveAndWait(const std::shared_ptr<ManagedObjectContext>& context, const char* what) {
    if (!context) return;
    if (auto saved = context->saveToPersistentStoreAndWait(); !saved.ok()) {
        RH_LOG(Error) << "cannot save " << what << ": " << saved.error().debugDescription();
    }
}

}  // namespace itemfetch

// ---- Klippet ----

void KlippetItemFetch::getByBID(const std::string& bid, bool toLocalContext, KlippetBlock success,
                                FailureBlock failure) {
    // The flag picks the client and is also passed to the request builder; the two must agree on
    // the store, so change them together.
    itemfetch::fetchOne<Klippet>(
        clientForLocalFlag(toLocalContext),
        [&](RHRequest& request) { queryKlippet(request, bid, toLocalContext); }, std::move(success),
        std::move(failure));
}

std::shared_ptr<Klippet> KlippetItemFetch::getByBIDLocal(const std::string& bid) {
    return itemfetch::firstStoredWithBid<Klippet>(bid);
}

// A missing context or a failed count reads as an empty queue. That makes nextRandomKlippet take
// its fallback and lets a checked listRandomKlippet go on to send.
size_t KlippetItemFetch::queuedRandomKlippets() {
    auto context = AppContext::remoteContext();
    if (!context) return 0;
    auto count = context->countForFetchRequest(FetchRequest(Klippet::kEntityName, Predicate::isNotNil("randomUniqueTime")));
    return count.ok() ? *count : 0;
}

std::shared_ptr<Klippet> KlippetItemFetch::nextRandomKlippet() {
    auto context = AppContext::remoteContext();
    if (!context) return nullptr;
    // Counted before a klippet is taken, so the refill decision below uses the old size. With 5
    // queued, one is taken, 4 stay and no refill starts; the next call counts 4, takes one, leaves
    // 3 and refills.
    const size_t queued = queuedRandomKlippets();
    std::shared_ptr<Klippet> taken;
    if (queued > 0) {
        FetchRequest earliest(Klippet::kEntityName, Predicate::isNotNil("randomUniqueTime"),
                              {SortDescriptor{"randomUniqueTime", true}});
        auto found = context->fetchFirst(earliest);
        if (found.ok()) taken = std::dynamic_pointer_cast<Klippet>(*found);
        if (taken) {
            // Clearing the time is what takes the klippet out of the queue, since the queue is
            // just the rows where it is set. The save keeps the klippet from coming back after a
            // restart.
            taken->setRandomUniqueTime(std::nullopt);
            itemfetch::saveAndWait(context, "the random queue");
        }
        if (queued >= kQueueKeeps) return taken;
    } else {
        // With an empty queue a stored klippet stands in. Its indexTime is left alone, so further
        // calls can return the same row until a refill has been stamped.
        FetchRequest earliest(Klippet::kEntityName, Predicate::isNotNil("indexTime"),
                              {SortDescriptor{"indexTime", true}});
        auto found = context->fetchFirst(earliest);
        if (found.ok()) taken = std::dynamic_pointer_cast<Klippet>(*found);
    }
    // The refill is only started here and does not affect this call's result. The count was
    // already judged above, so the check is switched off, and no block waits for the answer.
    listRandomKlippet(nullptr, nullptr, false);
    return taken;
}

void KlippetItemFetch::listRandomKlippet(KlippetsBlock success, FailureBlock failure, bool needNumCheck) {
    // The comparison is strict: with the check on, 5 queued klippets still send a request and 6 do
    // not. When it stops here, neither block is called.
    if (needNumCheck && queuedRandomKlippets() > kQueueKeeps) return;
    auto request = RHRequest::requestWithSuccessBlock(
        [success, failure](const MappingResult& result) {
            // Only an answer without "result" counts as a failure. Entries that are not klippets
            // are skipped below, so success can receive an empty list.
            if (!result.hasKeyPath("result")) {
                RH_LOG(Warning) << "No data from server random," << result.count() << " mapped objects";
                if (failure) failure(AppError::appErrorWithCode(AppErrorCode::DownloadFailed));
                return;
            }
            std::vector<std::shared_ptr<Klippet>> klippets;
            for (const MappedObject& object : result.objectsForKeyPath("result")) {
                if (auto k = object.as<Klippet>()) klippets.push_back(k);
            }
            // Stamped before the success block runs, so the block already sees the klippets as
            // queued.
            attatchRandomUniqueTime(klippets);
            if (success) success(klippets);
        },
        [failure](const Error& error) {
            RH_LOG(Warning) << " data from server random," << error.debugDescription();
            if (failure) failure(error);
        });
    // The rh:: prefix is needed: inside the class the plain name would find this member function
    // and not the builder that fills the request.
    rh::listRandomKlippet(*request);
    RHClient::sharedClient()->enqueueRequest(request);
}

// The queue is read in ascending time, so the one-second steps preserve the order of the list. The
// counter moves only when a klippet is stamped: for A, B, C with B already queued, A gets now and
// C gets now + 1 s. A klippet listed twice is skipped the second time.
void KlippetItemFetch::attatchRandomUniqueTime(const std::vector<std::shared_ptr<Klippet>>& klippets) {
    const Date now = RHRunLoopDate::now();
    int stamped = 0;
    for (const auto& klippet : klippets) {
        if (!klippet || klippet->randomUniqueTime()) continue;
        klippet->setRandomUniqueTime(now.addingSeconds(double(stamped)));
        ++stamped;
    }
}

// ---- User ----

void UserItemFetch::getByBID(const std::optional<std::string>& bid, bool isSelf, UserBlock success,
                             FailureBlock failure) {
    itemfetch::fetchOne<User>(
        RHClient::sharedClient(), [&](RHRequest& request) { getUserByBId(request, bid, isSelf); },
        std::move(success), std::move(failure));
}

void UserItemFetch::getByUniqueHandler(const std::string& handle, UserBlock success, FailureBlock failure) {
    // Qualified with rh:: to reach the free builder function, which is easily confused with the
    // member of nearly the same name.
    itemfetch::fetchOne<User>(
        RHClient::sharedClient(), [&](RHRequest& request) { rh::getUserByUniqueHandler(request, handle); },
        std::move(success), std::move(failure));
}

std::shared_ptr<User> UserItemFetch::getByBIDLocal(const std::string& bid) {
    return itemfetch::firstStoredWithBid<User>(bid);
}

// ---- Track ----

void TrackItemFetch::loadDetails(const Track& track, ResultBlock success, FailureBlock failure) {
    const std::string source = track.trackSource().value_or("");
    // Chosen together with the request's content below, because each catalogue has its own client;
    // a new source must set both.
    std::shared_ptr<RHClient> client;
    auto request = RHRequest::requestWithSuccessBlock(
        [success](const MappingResult& result) {
            if (success) success(result);
        },
        [failure](const Error& error) {
            if (failure) failure(error);
        });
    if (source == kTrackSourceOutsideCatalogue) {
        refreshSongDetailsFromItunes(*request, track.trackID());
        client = RHClient::itunesClient();
    } else if (source == kTrackSourceCatalogue) {
        refreshSongDetailsFromMusicServer(*request, track.trackID());
        client = RHClient::musicServerClient();
    } else {
        // No catalogue knows the song: a failure always carries its reason.
        if (failure) failure(AppError::appErrorWithCode(AppErrorCode::RequestNotConfigured));
        // The request made above is dropped unsent, and the failure block has already run before
        // this method returns.
        return;
    }
    client->enqueueRequest(request);
}

void TrackItemFetch::getTrackDetails(const std::optional<std::string>& trackId, const std::string& foreignId,
                                     const std::string& source, ObjectBlock success, FailureBlock failure) {
    auto request = RHRequest::requestWithSuccessBlock(
        [success](const MappingResult& result) {
            // Whatever was mapped at "result" is passed on without a class check, unlike in
            // fetchOne, so the caller has to test the object it gets.
            if (success) success(result.objectForKeyPath("result"));
        },
        [failure](const Error& error) {
            if (failure) failure(error);
        });
    rh::getTrackDetails(*request, trackId, foreignId, source, false);
    RHClient::socialClient()->enqueueRequest(request);
}

// ---- Klippet edit backup ----

std::shared_ptr<Klippet> KlippetEdit::backup(const Klippet& klippet) {
    auto context = AppContext::localContext();
    if (!context) return nullptr;
    // Null comes back when there is no context or no row can be made, and both other methods
    // accept a null shadow and do nothing. A failed save further down still returns the row, which
    // then exists in memory only.
    auto made = Klippet::insertInManagedObjectContext(*context);
    if (!made.ok()) {
        RH_LOG(Error) << "cannot make the edit backup: " << made.error().debugDescription();
        return nullptr;
    }
    auto shadow = *made;
    shadow->setCaption(klippet.caption());
    shadow->setMovieURL(klippet.movieURL());
    shadow->setSong(klippet.song());
    shadow->setStartTime(klippet.startTime());
    itemfetch::saveAndWait(context, "the edit backup");
    return shadow;
}

void KlippetEdit::restoreFromBackup(Klippet& klippet, const std::shared_ptr<Klippet>& shadow) {
    if (!shadow) return;
    // The fields must be copied before clearBackup, which deletes the row they are read from.
    klippet.setCaption(shadow->caption());
    klippet.setMovieURL(shadow->movieURL());
    klippet.setSong(shadow->song());
    klippet.setStartTime(shadow->startTime());
    clearBackup(shadow);
    itemfetch::saveAndWait(AppContext::localContext(), "the restored klippet");
}

void KlippetEdit::clearBackup(const std::shared_ptr<Klippet>& shadow) {
    if (!shadow) return;
    auto context = AppContext::localContext();
    if (!context) return;
    (void)context->deleteObject(shadow);
    // The delete takes effect on disk only through this save; without it the shadow row would
    // still be in the file at the next start.
    itemfetch::saveAndWait(context, "the cleared edit backup");
}

}  // namespace rh
