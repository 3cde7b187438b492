/*
 * Sends a klippet's files to the addresses named by their tickets, confirms them to the service,
 * and keeps a stored queue row so that an interrupted upload can resume. A new upload saves its
 * row, copies files to the server klippet's cache paths and starts its transfers together. Once
 * the video has succeeded and the other files have settled, the confirmation goes out; its answer
 * removes the row and updates both klippets. A registry shared by the manager instances finds
 * running jobs by klippet id, so a cancel or a flush also sees jobs started by another instance.
 */
#include "api/RHUploadManager.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <system_error>

#include "api/RHClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestKlippet.h"
#include "common/CachePaths.h"
#include "platform/base/Log.h"
#include "platform/base/Observable.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/FileManager.h"
#include "platform/net/HttpClient.h"
#include "platform/net/Reachability.h"
#include "platform/net/UrlParts.h"
#include "services/RHFeedsSwitchManager.h"
#include "store/Feeds.h"
#include "store/FeedsForMe.h"
#include "store/Klippet.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "store/UploadQueue.h"
#include "platform/base/TestingResets.h"

namespace rh {

// The state of one upload, shared by the callbacks of its requests. The callbacks that end a
// queued job test cancelled and ended before they touch the stores or the caller's blocks, so a
// late answer cannot end the job a second time.
struct RHUploadManager::Job {
    std::weak_ptr<RHUploadProgressView> view;  // taken at the job's start
    float base = 0;                            // the progress base taken at the start
    bool cancelled = false;
    bool ended = false;  // the job's end was handled: later file results are ignored
    std::shared_ptr<RHUploadOperation> operation;
    std::string referenceID;  // "" for a single-file upload
    bool videoDone = false;
    // Files other than the video that have no final result yet. The job moves on to its
    // confirmation when this is 0 and videoDone is set, in whichever order the two come about.
    int othersPending = 0;
};

namespace upload_manager_detail {

// State for the whole process, guarded by mu. The map holds jobs weakly: the callbacks of the
// requests own them, and an entry whose job has gone counts as not running. isRunning and
// finishJob take mu themselves and the mutex is not recursive, so neither may be called with it
// held.
struct Registry {
    std::mutex mu;
    std::shared_ptr<RHUploadManager> shared;
    // Jobs running in this process, by queue reference (klippet id as decimal text).
    std::map<std::string, std::weak_ptr<RHUploadManager::Job>> running;
    std::optional<Subscription> reachability;
    bool wasReachable = false;
};

Registry& registry() {
    static Registry r;
    return r;
}

// An absent id becomes "", which the registry and queueRow both treat as no reference at all.
std::string referenceOf(std::optional<int64_t> id) { return id ? std::to_string(*id) : std::string(); }

void logSave(const Status& s, const char* what) {
    if (!s.ok()) RH_LOG(Error) << "saving the " << what << " failed: " << s.error().debugDescription();
}
void saveLocal() { logSave(AppContext::localContext()->saveToPersistentStoreAndWait(), "own-data store"); }
void saveRemote() { logSave(AppContext::remoteContext()->saveToPersistentStoreAndWait(), "server-data store"); }

// A failed fetch looks the same to the caller as an absent row: both give null.
std::shared_ptr<UploadQueue> queueRow(const std::string& reference) {
    if (reference.empty()) return nullptr;
    auto rows = AppContext::localContext()->fetch<UploadQueue>(
        FetchRequest("UploadQueue", Predicate::equal("referenceID", Value(reference))));
    if (!rows.ok() || rows->empty()) return nullptr;
    return rows->front();
}

std::shared_ptr<Klippet> klippetWithId(const std::shared_ptr<ManagedObjectContext>& context,
                                       const std::optional<std::string>& reference) {
    if (!reference || reference->empty()) return nullptr;
    int64_t id = 0;
    try {
        size_t used = 0;
        id = std::stoll(*reference, &used);
        // stoll stops at the first character that is no digit, so "12ab" would pass as 12; used is
        // then 2 against a size of 4, and the text is refused. Text without a number or beyond 64
        // bits throws and gives null as well.
        if (used != reference->size()) return nullptr;
    } catch (const std::exception&) {
        return nullptr;
    }
    auto rows = context->fetch<Klippet>(FetchRequest("Klippet", Predicate::equal("klippetID", Value(id))));
    if (!rows.ok() || rows->empty()) return nullptr;
    return rows->front();
}

// Whether the row still stands in its store (not deleted, its context alive).
bool stillStored(const std::shared_ptr<ManagedObject>& object) {
    if (!object || object->isDeleted()) return false;
    auto context = object->managedObjectContext();
    return context && context->existingObjectWithID(object->objectID()).ok();
}

// Either klippet may be null or may have been deleted while a request was in flight, so each is
// tested before it is written. Both stores are saved in either case.
void markUploading(const std::shared_ptr<Klippet>& remote, const std::shared_ptr<Klippet>& local, bool uploading) {
    if (local && stillStored(local)) local->setUploadingValue(uploading);
    saveLocal();
    if (remote && stillStored(remote)) remote->setUploadingValue(uploading);
    saveRemote();
}

// The job cannot go on: the row goes and the device klippet stays an unsent draft.
void dropRow(const std::shared_ptr<UploadQueue>& row, const std::shared_ptr<Klippet>& local) {
    if (row && stillStored(row)) (void)AppContext::localContext()->deleteObject(row);
    if (local && stillStored(local)) local->setUploadingValue(false);
    saveLocal();
}

void copyFile(const std::optional<std::string>& from, const std::optional<std::string>& to) {
    // Equal paths are skipped, as there is nothing to copy. A source that is no regular file is
    // passed over silently, since not every klippet has every file.
    if (!from || !to || from->empty() || to->empty() || *from == *to) return;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(*from, ec)) return;
    std::filesystem::create_directories(std::filesystem::path(*to).parent_path(), ec);
    std::filesystem::copy_file(*from, *to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec) RH_LOG(Warning) << "copying an upload's file into the cache failed: " << ec.message();
}

// A ticket endpoint must be an absolute http(s) address with a host.
bool usableEndpoint(const std::string& endpoint) {
    if (endpoint.empty()) return false;
    auto parts = parseHttpUrl(endpoint);
    return parts.ok() && !parts->host.empty();
}

}  // namespace upload_manager_detail

namespace umd = upload_manager_detail;

std::shared_ptr<RHUploadManager> RHUploadManager::sharedManager() {
    auto& r = umd::registry();
    std::lock_guard lock(r.mu);
    if (!r.shared) r.shared = create();
    return r.shared;
}

std::shared_ptr<RHUploadManager> RHUploadManager::create() {
    return std::shared_ptr<RHUploadManager>(new RHUploadManager());
}

void RHUploadManager::resetForTesting() {
    auto& r = umd::registry();
    std::lock_guard lock(r.mu);
    r.shared.reset();
    r.running.clear();
    r.reachability.reset();
    r.wasReachable = false;
}
RH_TESTING_RESET(Requests, [] { RHUploadManager::resetForTesting(); });

// Copies the progress view and base as they stand at this moment, so a caller must set
// overAllProgress_ first. Making a job for an id that is already registered replaces the entry in
// the registry; a job without an id is not registered.
std::shared_ptr<RHUploadManager::Job> RHUploadManager::makeJob(std::optional<int64_t> klippetId) {
    auto job = std::make_shared<Job>();
    job->view = progressBar_;
    job->base = overAllProgress_;
    job->referenceID = umd::referenceOf(klippetId);
    if (!job->referenceID.empty()) {
        auto& r = umd::registry();
        std::lock_guard lock(r.mu);
        r.running[job->referenceID] = job;
    }
    return job;
}

namespace upload_manager_detail {
void finishJob(const std::shared_ptr<RHUploadManager::Job>& job) {
    job->ended = true;
    if (job->referenceID.empty()) return;
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.running.find(job->referenceID);
    // The entry may by now belong to a newer job for the same klippet, which must stay registered.
    // Only the job's own entry is erased.
    if (it != r.running.end() && it->second.lock() == job) r.running.erase(it);
}

bool isRunning(const std::string& reference) {
    auto& r = registry();
    std::lock_guard lock(r.mu);
    auto it = r.running.find(reference);
    return it != r.running.end() && !it->second.expired();
}
}  // namespace upload_manager_detail

// Kept in two places: the job's copy lets a cancel by klippet id reach the transfer, and
// currentOperation_ is the latest one started by this manager. Each new file, retry or
// confirmation replaces both.
void RHUploadManager::setOperation(const std::shared_ptr<Job>& job, std::shared_ptr<RHUploadOperation> operation) {
    job->operation = operation;
    currentOperation_ = std::move(operation);
}

void RHUploadManager::enqueueUploadKlippet(const std::shared_ptr<Klippet>& klippet,
                                           const std::shared_ptr<Klippet>& localKlippet,
                                           const std::shared_ptr<RHCloudUploadParameters>& cloudUploadPara,
                                           Block successBlock, Block failedBlock) {
    if (!klippet) return;
    const std::string reference = umd::referenceOf(klippet->klippetID());
    // One klippet has at most one row and one running job. A second call for the same id returns
    // without calling either block, and so does a klippet that has no id yet.
    if (reference.empty() || umd::queueRow(reference) || umd::isRunning(reference)) return;
    backgroundMode_ = false;
    auto row = AppContext::localContext()->insertNew<UploadQueue>("UploadQueue");
    if (!row.ok()) {
        RH_LOG(Error) << "the upload queue row could not be made: " << row.error().debugDescription();
        if (failedBlock) failedBlock();
        return;
    }
    (*row)->setQueueDate(Date::now());
    (*row)->setUploadType(std::string(kUploadTypeKlippet));
    (*row)->setReferenceID(reference);
    // Resumes and cancels find the device klippet by the service's id.
    if (localKlippet && !localKlippet->klippetID()) localKlippet->setKlippetID(klippet->klippetID());
    // The row is saved before any file is sent, so that an upload cut short by the end of the
    // process is still found by a later flush.
    umd::saveLocal();
    processCopyLocalKlippet(localKlippet, klippet);
    processUploadCloudRemote(klippet, localKlippet, cloudUploadPara, *row, std::move(successBlock),
                             std::move(failedBlock));
}

// Puts the device's files where the server klippet's cache paths point, so that it has its movie
// and first frame locally before the upload is through. Missing klippets or songs end the copying
// early and do not fail the upload.
void RHUploadManager::processCopyLocalKlippet(const std::shared_ptr<Klippet>& localKlippet,
                                              const std::shared_ptr<Klippet>& remoteKlippet) {
    if (!localKlippet || !remoteKlippet) return;
    umd::copyFile(localKlippet->movieURLFullPath(), remoteKlippet->movieURLCachePath());
    umd::copyFile(localKlippet->firstFrameURLFullPath(), remoteKlippet->firstFrameURLCachePath());
    auto localSong = localKlippet->song();
    auto remoteSong = remoteKlippet->song();
    if (!localSong || !remoteSong) return;
    if (auto cover = localSong->coverFileURLFullPath(); cover && FileManager::fileExists(*cover)) {
        // The song's cover is cached under a name derived from the server's address, so without
        // that address there is no place to copy it to.
        if (auto address = remoteSong->coverURLFullPath()) umd::copyFile(cover, imageCachePath(*address));
    }
    // Songs cut from the klippet's own sound keep the device's cover address.
    if (localSong->trackSource() == std::optional<std::string>(kTrackSourceOriginalSound)) {
        remoteSong->setCoverURL(localSong->coverURL());
        umd::saveRemote();
    }
}

void RHUploadManager::processUploadCloudRemote(const std::shared_ptr<Klippet>& remote,
                                               const std::shared_ptr<Klippet>& localKlippet,
                                               const std::shared_ptr<RHCloudUploadParameters>& cloudUploadPara,
                                               const std::shared_ptr<UploadQueue>& uploadQueue, Block successBlock,
                                               Block failedBlock) {
    cancelled_ = false;
    umd::markUploading(remote, localKlippet, true);
    // Must come before makeJob, which takes this value as the job's base. The video then adds up
    // to 0.8: half of it sent shows 0.1 + 0.4 = 0.5, all of it shows 0.9, and the confirmation
    // sets 1.0.
    overAllProgress_ = 0.1f;
    std::optional<int64_t> id = remote ? remote->klippetID() : std::nullopt;
    // Without an id on the server klippet, the reference saved in the row names the job. If that
    // is no number either, the job runs unregistered.
    if (!id && uploadQueue && uploadQueue->referenceID()) {
        try {
            id = std::stoll(*uploadQueue->referenceID());
        } catch (const std::exception&) {
        }
    }
    auto job = makeJob(id);
    // The callbacks hold the manager through self. A manager made by flushQueue has no other
    // owner, so this is what keeps it alive until its requests have answered.
    auto self = shared_from_this();
    // A failed video (or the failed confirmation, unless in background): both klippets stop
    // uploading and the caller hears it once; the row stays for a later resume.
    auto failJob = [job, remote, localKlippet, failedBlock]() {
        if (job->cancelled || job->ended) return;
        umd::finishJob(job);
        umd::markUploading(remote, localKlippet, false);
        if (failedBlock) failedBlock();
    };
    // The confirmation's failure is not reported in background, but the klippets stop uploading.
    auto failEnding = [self, job, remote, localKlippet, failedBlock]() {
        if (job->cancelled || job->ended) return;
        umd::finishJob(job);
        umd::markUploading(remote, localKlippet, false);
        if (!self->backgroundMode_ && failedBlock) failedBlock();
    };
    if (!cloudUploadPara || !cloudUploadPara->videoTicket() || !localKlippet) {
        // Without the video there is nothing to confirm.
        RH_LOG(Warning) << "an upload job without a video ticket fails";
        failJob();
        return;
    }
    const std::optional<std::string> movie = localKlippet->movieURLFullPath();
    const auto song = localKlippet->song();
    // The video alone carries a progress weight and alone can fail the job. The sound is looked
    // for beside the movie, under the movie's path with ".m4a" appended: "a.mp4" gives
    // "a.mp4.m4a". A file whose ticket is missing counts as sent.
    const std::vector<JobFile> files = {
        {movie, cloudUploadPara->videoTicket(), 0.8f, true},
        {localKlippet->firstFrameURLFullPath(), cloudUploadPara->videoCoverTicket(), 0, false},
        {localKlippet->animatedCoverURLFullPath(), cloudUploadPara->videoPreviewTicket(), 0, false},
        {movie ? std::optional<std::string>(*movie + ".m4a") : std::nullopt, cloudUploadPara->trackPreviewTicket(), 0,
         false},
        {song ? song->coverFileURLFullPath() : std::nullopt, cloudUploadPara->trackCoverTicket(), 0, false},
    };
    auto row = uploadQueue;
    startFiles(job, files,
               [self, job, remote, localKlippet, row, successBlock, failEnding]() {
                   self->endJob(job, remote, localKlippet, row, successBlock, failEnding);
               },
               failJob);
}

void RHUploadManager::startFiles(const std::shared_ptr<Job>& job, const std::vector<JobFile>& files,
                                 Block allSettled, Block videoFailed) {
    job->othersPending = 0;
    // The whole count is made before the first send, because sendFile may answer before it
    // returns, for instance when a ticket is missing. Counting inside the sending loop could bring
    // the number to 0 while files are still to be started.
    for (const auto& f : files) job->othersPending += f.isVideo ? 0 : 1;
    auto settled = [job, allSettled]() {
        if (job->cancelled || job->ended) return;
        // Runs after the video's success and after each other file's result. With four other
        // files, a video that finishes after two of them finds 2 pending and waits; the fourth
        // result brings the count to 0 and passes on to allSettled.
        if (job->videoDone && job->othersPending == 0 && allSettled) allSettled();
    };
    for (const auto& f : files) {
        // A file without a path fails at once (an empty or missing file never sends).
        const std::string path = f.path.value_or("");
        if (f.isVideo) {
            sendFile(job, path, f.ticket, 0, f.weight,
                     [job, settled]() {
                         job->videoDone = true;
                         settled();
                     },
                     videoFailed);
        } else {
            // A missing picture, cover or song audio never stops the job.
            auto one = [job, settled]() {
                --job->othersPending;
                settled();
            };
            // The same block serves success and failure, as either one settles the file.
            sendFile(job, path, f.ticket, 0, f.weight, one, one);
        }
    }
}

// Sends one file outside the queue. Its job has no reference, so there is no row to resume from,
// and cancelCurrentUploading cannot find it by a klippet id.
void RHUploadManager::fireUploadFile(const std::string& filePath,
                                     const std::shared_ptr<RHCloudUploadTicket>& cloudTicket, int triedCount,
                                     float progressPower, Block successBlock, Block failedBlock) {
    auto job = makeJob(std::nullopt);
    sendFile(job, filePath, cloudTicket, triedCount, progressPower,
             [job, successBlock]() {
                 umd::finishJob(job);
                 if (successBlock) successBlock();
             },
             [job, failedBlock]() {
                 umd::finishJob(job);
                 if (failedBlock) failedBlock();
             });
}

// Sends one file with PUT to its ticket's address and calls itself again after a failure, with
// triedCount one higher. A missing ticket, an unusable address or an empty file is answered at
// once, before this method returns; these cases are not retried, since another attempt would meet
// the same input.
void RHUploadManager::sendFile(const std::shared_ptr<Job>& job, const std::string& filePath,
                               const std::shared_ptr<RHCloudUploadTicket>& ticket, int triedCount,
                               float progressPower, Block successBlock, Block failedBlock) {
    auto fail = [failedBlock]() {
        if (failedBlock) failedBlock();
    };
    if (!ticket) {  // nothing to send
        if (successBlock) successBlock();
        return;
    }
    if (!umd::usableEndpoint(ticket->endpoint())) {
        RH_LOG(Warning) << "an upload ticket without a usable endpoint";
        fail();
        return;
    }
    auto client = std::make_shared<HttpClient>(ticket->endpoint(), RHClient::session());
    client_ = client;
    auto url = client->absoluteUrl(ticket->resourcePath());
    // An empty path is turned into an error here, so that the test below handles it together with
    // missing and empty files.
    auto size = filePath.empty() ? Result<uint64_t>(Error::invalidArgument("no file")) : FileManager::fileSize(filePath);
    if (!url.ok() || !size.ok() || *size == 0) {
        RH_LOG(Warning) << "an upload file is missing, empty or has no address";
        fail();
        return;
    }
    HttpRequest request(*url, "PUT");
    const Value ticketHeaders = ticket->headers();
    // The ticket dictates headers of its own. They are set first, and the Connection value below
    // is applied after them.
    if (const auto* headers = ticketHeaders.ifDictionary()) {
        for (const auto& [name, value] : *headers) request.setValueForHttpHeaderField(name, value.stringValue());
    }
    request.setValueForHttpHeaderField("Connection", "Keep-Alive");
    request.setShouldHandleCookies(false);
    request.setTimeoutInterval(kUploadFileTimeout);

    TaskOptions options;
    const int64_t fileSize = int64_t(*size);
    // A weight of 0 installs no progress callback, so the small files do not move the bar that the
    // video is driving.
    if (progressPower != 0) {
        options.uploadProgress = [job, progressPower, fileSize](const TransferProgress& p) {
            auto view = job->view.lock();
            if (!view || job->cancelled) return;
            // When the transfer reports no total, the file's size stands in. It was found to be
            // above 0 earlier, so the division below has a usable divisor either way.
            const double total = p.total > 0 ? double(p.total) : double(fileSize);
            view->setProgress(float(job->base + double(p.completed) * progressPower / total));
        };
    }
    auto self = shared_from_this();
    auto task = client->session()->uploadTask(
        request, filePath,
        [self, job, filePath, ticket, triedCount, progressPower, successBlock, failedBlock](Result<HttpResult> r) {
            // A transport error has no status and becomes 0, which takes the same retry path as a
            // refusal by the server.
            const int status = r.ok() ? r->response.statusCode() : 0;
            if (status >= 200 && status <= 299) {
                if (successBlock) successBlock();
                return;
            }
            // Cancelling the task ends it without a success status; without this test the
            // cancelled file would be sent again.
            if (job->cancelled) return;
            // Counting starts at 0 for queued files, so a file is sent at most kUploadLastAttempt
            // + 1 times before its failure is reported. A retry starts directly, with the same
            // ticket and job, and its progress counts from the job's base again.
            if (triedCount >= kUploadLastAttempt) {
                if (failedBlock) failedBlock();
                return;
            }
            self->sendFile(job, filePath, ticket, triedCount + 1, progressPower, successBlock, failedBlock);
        },
        std::move(options));
    // The task's completion holds the job and the job holds the operation, so a strong reference
    // here would close a circle. A task that has gone counts as finished.
    std::weak_ptr<HttpTask> weakTask = task;
    setOperation(job, std::make_shared<RHUploadOperation>(
                          [weakTask]() {
                              if (auto t = weakTask.lock()) t->cancel();
                          },
                          [weakTask]() {
                              auto t = weakTask.lock();
                              return !t || t->state() == HttpTask::State::Completed;
                          }));
    // Started last, so that the operation is already in place for a cancel when the transfer
    // begins.
    task->resume();
}

// Repeats the confirmation alone, under a new job, for files that have been sent already. It sends
// none of them again, and a failure leaves the row in the queue.
void RHUploadManager::processEndingUploadRemote(const std::shared_ptr<Klippet>& remote,
                                                const std::shared_ptr<Klippet>& localKlippet,
                                                const std::shared_ptr<UploadQueue>& uploadQueue, Block successBlock,
                                                Block failedBlock) {
    auto job = makeJob(remote ? remote->klippetID() : std::nullopt);
    auto self = shared_from_this();
    endJob(job, remote, localKlippet, uploadQueue, std::move(successBlock), [self, job, failedBlock]() {
        if (job->cancelled || job->ended) return;
        umd::finishJob(job);
        if (!self->backgroundMode_ && failedBlock) failedBlock();
    });
}

namespace upload_manager_detail {
bool serverKlippetUsable(const std::shared_ptr<Klippet>& remote) {
    return stillStored(remote) && remote->klippetID().value_or(0) != 0;
}
}  // namespace upload_manager_detail

// Asks the service to confirm the upload and, on its answer, turns the device klippet into a copy
// of the server's. The row is deleted only after that answer; when the request fails it stays, and
// a later flush starts the job over from new tickets.
void RHUploadManager::endJob(const std::shared_ptr<Job>& job, const std::shared_ptr<Klippet>& remote,
                             const std::shared_ptr<Klippet>& local, const std::shared_ptr<UploadQueue>& row,
                             Block successBlock, Block failedBlock) {
    if (job->cancelled || job->ended) return;
    if (!umd::serverKlippetUsable(remote)) {
        // Resending its files at every flush would stall the rows behind it.
        RH_LOG(Warning) << "an upload job whose server klippet is gone is dropped";
        umd::finishJob(job);
        umd::dropRow(row, local);
        return;
    }
    auto self = shared_from_this();
    auto confirmed = [self, job, remote, local, row, successBlock](const MappingResult&) {
        if (job->cancelled || job->ended) return;
        umd::finishJob(job);
        // Tested again because the server klippet may have been deleted while the confirmation was
        // under way. Its fields are copied below and must come from a row that still exists.
        if (!umd::serverKlippetUsable(remote)) {
            umd::dropRow(row, local);
            return;
        }
        auto localContext = AppContext::localContext();
        if (row && umd::stillStored(row)) (void)localContext->deleteObject(row);
        if (local && umd::stillStored(local)) {
            local->clearLocalFiles();  // the copies under the server klippet's paths stay
            local->setBid(remote->storedBid());
            local->setKlippetID(remote->klippetID());
            local->setFirstFrameURL(remote->firstFrameURL());
            local->setIndexTime(remote->indexTime());
            local->setLiked(remote->liked());
            local->setLikedNum(remote->likedNum());
            local->setMovieURL(remote->movieURL());
            local->setCommentsNum(remote->commentsNum());
            local->setPromoted(remote->promoted());
            local->setKlippetSource(std::string(kKlippetSourceServer));
            auto localSong = local->song();
            auto remoteSong = remote->song();
            // Addresses and the track id go from the server's song to the device's. The cover file
            // goes the other way, because the device is the side that has it.
            if (localSong && remoteSong) {
                localSong->setCoverURL(remoteSong->coverURL());
                localSong->setPreviewURL(remoteSong->previewURL());
                localSong->setTrackInternalID(remoteSong->trackInternalID());
                remoteSong->setCoverFileURL(localSong->coverFileURL());
            }
            local->setUploadingValue(false);
        }
        umd::saveLocal();
        auto remoteContext = AppContext::remoteContext();
        // The switch decides which kind of feed row makes the new klippet appear: FeedsForMe
        // carries the activity id, Feeds the index time. If the row cannot be made, the klippet is
        // still saved, without a feed.
        if (threeFeedsSwitch()) {
            if (auto feed = remoteContext->insertNew<FeedsForMe>("FeedsForMe"); feed.ok()) {
                (*feed)->setActivityId(remote->activityId());
                (*feed)->setKlippetID(remote->klippetID());
                remote->setFeedsForMe(*feed);
            }
        } else if (auto feed = remoteContext->insertNew<Feeds>("Feeds"); feed.ok()) {
            (*feed)->setIndexTime(remote->indexTime());
            (*feed)->setKlippetID(remote->klippetID());
            remote->setFeeds(*feed);
        }
        remote->setKlippetSource(std::string(kKlippetSourceServer));
        remote->setUploadingValue(false);
        umd::saveRemote();
        // The bar is filled after both stores have been saved, and also in background;
        // putBackground holds back only the caller's block.
        if (auto view = job->view.lock()) view->setProgress(1.0f);
        if (!self->backgroundMode_ && successBlock) successBlock();
    };
    auto op = rhbuild::send(
        RHClient::socialClient(), [&](RHRequest& r) { notifyUploadCloudSuccess(r, *remote); }, confirmed,
        [failedBlock](const Error&) {
            if (failedBlock) failedBlock();
        });
    if (op) {
        std::weak_ptr<RHObjectRequestOperation> weakOp = op;
        setOperation(job, std::make_shared<RHUploadOperation>(
                              [weakOp]() {
                                  if (auto o = weakOp.lock()) o->cancel();
                              },
                              [weakOp]() {
                                  auto o = weakOp.lock();
                                  return !o || o->isFinished();
                              }));
    }
}

// Stops the running job, if there is one, and then undoes the queued upload in both stores and on
// the service. The undoing depends on the row: once a confirmed upload has removed it, nothing is
// deleted here.
void RHUploadManager::cancelCurrentUploading(std::optional<int64_t> klippetId) {
    const std::string reference = umd::referenceOf(klippetId);
    RH_LOG(Info) << "cancaling uploading with id " << (reference.empty() ? "(null)" : reference);
    cancelled_ = true;
    std::shared_ptr<Job> job;
    {
        auto& r = umd::registry();
        std::lock_guard lock(r.mu);
        if (auto it = r.running.find(reference); it != r.running.end()) job = it->second.lock();
    }
    if (job) {
        // Set before the operation is cancelled, so that callbacks set off by the cancelling
        // already see it and neither retry nor report a failure.
        job->cancelled = true;
        if (job->operation && !job->operation->isFinished()) job->operation->cancel();
        // The job may belong to another manager, in which case this one's current operation is a
        // different upload and is left alone.
        if (currentOperation_ == job->operation) currentOperation_.reset();
        job->operation.reset();
        umd::finishJob(job);
    }
    auto row = umd::queueRow(reference);
    if (!row) return;
    auto localContext = AppContext::localContext();
    (void)localContext->deleteObject(row);
    if (auto local = umd::klippetWithId(localContext, reference)) {
        // Without the id the device klippet is a plain draft again. A later enqueue fills the id
        // only when it is absent, so an old one would tie the draft to the deleted server klippet.
        local->setKlippetID(std::nullopt);
        local->setUploadingValue(false);
    }
    umd::saveLocal();
    auto remoteContext = AppContext::remoteContext();
    if (auto remote = umd::klippetWithId(remoteContext, reference)) {
        // Sent while the row still exists, because the request is built from its bid. No callbacks
        // are given: the local deletion does not wait for the answer.
        rhbuild::send(RHClient::socialClient(), [&](RHRequest& r) { deleteKlippet(r, remote->bid()); }, nullptr,
                      nullptr);
        (void)remoteContext->deleteObject(remote);
        umd::saveRemote();
    }
}

void RHUploadManager::putBackground() { backgroundMode_ = true; }

// Resumes a stored row with new tickets for all its files; nothing remembers which of them had
// arrived. A row that can never succeed is removed here, so that it does not hold up the rows
// behind it: one without a device klippet, without a server klippet, or whose video has no digest
// or length.
void RHUploadManager::retryUpload(const std::shared_ptr<UploadQueue>& uploadQueue, Block successBlock,
                                  Block failedBlock) {
    if (!uploadQueue || !umd::stillStored(uploadQueue)) return;
    const std::optional<std::string> reference = uploadQueue->referenceID();
    auto local = umd::klippetWithId(AppContext::localContext(), reference);
    if (!local) {
        (void)AppContext::localContext()->deleteObject(uploadQueue);
        umd::saveLocal();
        return;
    }
    auto remote = umd::klippetWithId(AppContext::remoteContext(), reference);
    auto video = composeCloudPara(*local)->videoTicket();
    if (!remote || !video || video->md5().empty() || video->length() == 0) {
        umd::dropRow(uploadQueue, local);
        return;
    }
    // The ticket request counts as the running job, so a flush does not resume the row twice.
    auto pending = makeJob(local->klippetID());
    auto self = shared_from_this();
    rhbuild::send(
        RHClient::socialClient(), [&](RHRequest& r) { queryKlippetTicket(r, local); },
        [self, pending, remote, local, uploadQueue, successBlock, failedBlock](const MappingResult& result) {
            // The placeholder gives up its place first; processUploadCloudRemote then registers
            // the real job under the same id.
            umd::finishJob(pending);
            auto tickets = result.objectForKeyPath("result").as<RHCloudUploadParameters>();
            if (!tickets) return;
            self->processUploadCloudRemote(remote, local, tickets, uploadQueue, successBlock, failedBlock);
        },
        [pending](const Error&) { umd::finishJob(pending); });
}

// Resumes at most one row per call. The success block calls this method again, so the queue is
// worked off one upload at a time, and after a failure the remaining rows wait for the next flush.
void RHUploadManager::flushQueue() {
    auto rows = AppContext::localContext()->fetch<UploadQueue>(
        FetchRequest("UploadQueue", Predicate::equal("uploadType", Value(kUploadTypeKlippet)), {{"queueDate", true}}));
    if (!rows.ok()) return;
    const Date now = Date::now();
    for (const auto& row : *rows) {
        if (umd::isRunning(row->referenceID().value_or(""))) continue;
        const auto queued = row->queueDate();
        // Rows come in the order of their dates, so one that is still too recent ends the search.
        // An age of exactly kUploadQueueStaleAfter still waits, and a row without a date counts as
        // old enough.
        if (queued && now.secondsSince(*queued) <= kUploadQueueStaleAfter) return;  // its job may still run
        // A manager of its own keeps the resumed upload from changing the progress and background
        // state of the shared one.
        create()->retryUpload(row, [] { flushQueue(); }, nullptr);
        return;
    }
}

void RHUploadManager::startQueueFlushing() {
    auto& r = umd::registry();
    {
        std::lock_guard lock(r.mu);
        // An existing subscription means flushing was started before, so further calls do nothing.
        if (r.reachability) return;
        auto& observable = Reachability::shared().statusObservable();
        auto reachable = [](ReachabilityStatus s) {
            return s == ReachabilityStatus::ReachableViaWiFi || s == ReachabilityStatus::ReachableViaWWAN;
        };
        // Recorded as the starting point, so that only a change from unreachable to reachable
        // flushes. Moving from WiFi to WWAN keeps the value true and starts nothing.
        r.wasReachable = reachable(observable.get());
        r.reachability = observable.changes().subscribe([reachable](const ReachabilityStatus& status) {
            auto& reg = umd::registry();
            bool turned = false;
            {
                std::lock_guard inner(reg.mu);
                turned = reachable(status) && !reg.wasReachable;
                reg.wasReachable = reachable(status);
            }
            if (turned) mainQueue().post([] { flushQueue(); });
        });
        // Without a network the ticket requests would only fail: the flush waits for it.
        if (observable.get() == ReachabilityStatus::NotReachable) return;
    }
    // Called after the lock's scope has closed, because flushQueue locks the same mutex through
    // isRunning.
    flushQueue();
}

// Answers from the stored row and not from the running jobs, so an upload that failed and waits to
// be resumed still counts as uploading.
bool RHUploadManager::checkKlippetUploading(std::optional<int64_t> klippetId) const {
    return umd::queueRow(umd::referenceOf(klippetId)) != nullptr;
}

bool RHUploadManager::threeFeedsSwitch() { return RHFeedsSwitchManager::openThreeFeeds(); }

}  // namespace rh
