/*
 * Sends the requests a screen starts on a klippet and passes the answers to one completion. Most
 * actions go through sendForKlippet, which has no failure path, so a completion there means
 * success. post is different: it checks the video file first, sends through rhbuild::send itself
 * and reports every outcome. Only deleteUnclaimedServerKlippet touches a store, dropping the
 * service's copy of a klippet.
 */
#include "api/KlippetActions.h"

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestKlippet.h"
#include "common/RHFileManager.h"
#include "platform/base/Log.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHCloudUploadTicket.h"

namespace rh {
namespace klippetactions_detail {

// The build function is handed on by reference and the callers' lambdas capture their locals the
// same way, so both rely on being run before this call returns. An empty completion is allowed and
// is tested when the answer comes.
void sendForKlippet(const std::function<void(RHRequest&)>& build, KlippetActions::Completion completion) {
    rhbuild::send(
        RHClient::socialClient(), build,
        [completion = std::move(completion)](const MappingResult& result) {
            if (completion) completion(result);
        },
        {});
}

}  // namespace klippetactions_detail

void KlippetActions::like(const Klippet& klippet, Completion completion) {
    const auto id = klippet.klippetID();
    klippetactions_detail::sendForKlippet([&](RHRequest& r) { likeKlippetByID(r, id); }, std::move(completion));
}

void KlippetActions::unlike(const Klippet& klippet, Completion completion) {
    const auto id = klippet.klippetID();
    klippetactions_detail::sendForKlippet([&](RHRequest& r) { unlikeKlippetByID(r, id); }, std::move(completion));
}

void KlippetActions::read(const Klippet& klippet, Completion completion) {
    klippetactions_detail::sendForKlippet([&](RHRequest& r) { readKlippet(r, klippet); }, std::move(completion));
}

void KlippetActions::deleteOnServer(const Klippet& klippet, Completion completion) {
    deleteOnServerByBID(klippet.bid(), std::move(completion));
}

void KlippetActions::deleteUnclaimedServerKlippet(const std::shared_ptr<Klippet>& server, const std::string& who) {
    if (!server) return;
    RH_LOG(Info) << who << ": a late post answer; deleting klippet " << server->bid() << " on the service";
    // The answer block keeps copies of the name and the bid, not the row, because the row may
    // already be deleted from the store when the answer arrives.
    deleteOnServerByBID(server->storedBid(), [who, bid = server->bid()](const MappingResult&) {
        RH_LOG(Info) << who << ": klippet " << bid << " deleted on the service";
    });
    // The row is dropped at once, without waiting for the service, and only if it belongs to the
    // server-data context. This must come after the request is started, which still reads the
    // row's bid.
    if (auto remote = AppContext::remoteContext(); remote && server->managedObjectContext() == remote) {
        (void)remote->deleteObject(server);
        (void)remote->saveToPersistentStoreAndWait();
    }
}

void KlippetActions::deleteOnServerByBID(const std::optional<std::string>& bid, Completion completion) {
    klippetactions_detail::sendForKlippet([&](RHRequest& r) { deleteKlippet(r, bid); }, std::move(completion));
}

void KlippetActions::reportAbuse(const Klippet& klippet, Completion completion, const std::string& comment,
                                 int64_t category) {
    const std::string bid = klippet.bid();
    klippetactions_detail::sendForKlippet(
        [&](RHRequest& r) { flagObject(r, bid, kReportObjectKlippet, comment, category); }, std::move(completion));
}

void KlippetActions::post(const std::shared_ptr<Klippet>& klippet, PostCompletion completion) {
    // The error is taken by reference and copied once at the call: moving an optional through the
    // lambda trips a false maybe-uninitialized warning of GCC in some unity batches.
    auto done = [completion](bool ok, std::shared_ptr<RHCloudUploadParameters> parameters,
                             const std::optional<Error>& error) {
        if (completion) completion(ok, std::move(parameters), error);
    };
    // A null klippet completes with NO inside this call, with no error to show.
    if (!klippet) {
        done(false, nullptr, std::nullopt);
        return;
    }
    // The video of a server klippet is looked up at its cache path, that of an own klippet at its
    // full path.
    const std::optional<std::string> video =
        klippet->isServerKlippet() ? klippet->movieURLCachePath() : klippet->movieURLFullPath();
    Error sizeError;
    // The size only serves as a check before sending: zero stands for no path, a missing file and
    // an empty file alike.
    const uint64_t size = video ? RHFileManager::fileSize(*video, &sizeError) : 0;
    if (size == 0) {
        // An error is passed on only if the size query filled one in, told by its domain. A file
        // that exists but is empty therefore gives NO without an error.
        done(false, nullptr, !sizeError.domain().empty() ? std::optional<Error>(sizeError) : std::nullopt);
        return;
    }
    rhbuild::send(
        RHClient::socialClient(), [&](RHRequest& r) { postKlippet(r, klippet); },
        [klippet, done](const MappingResult& result) {
            auto parameters = result.objectForKeyPath("result").as<RHCloudUploadParameters>();
            auto server = parameters ? parameters->klippet() : nullptr;
            // An answer without a server klippet, or with one that has no bid, counts as a failed
            // post even though the request itself succeeded.
            if (server && server->storedBid() && !server->storedBid()->empty()) {
                // Linked before the completion runs, so the receiver finds the posted row in the
                // parameters. The block holds the klippet, which keeps it alive until the answer.
                parameters->setLocalKlippet(klippet);
                done(true, parameters, std::nullopt);
            } else {
                done(false, nullptr, std::nullopt);
            }
        },
        [done](const Error&) { done(false, nullptr, std::nullopt); });
}

}  // namespace rh
