/*
 * Makes klippet rows in the own-data context and gives each one a song. The plain path links or
 * copies the chosen track and saves at once; the random path draws a number and lets the song
 * cache prepare the track. The duet path is asynchronous: extract the audio, then crop the video,
 * then post to the main queue, where the rows are made and saved. Failures to insert give a null
 * klippet, while failures to copy or save are logged and the row is still returned. The one piece
 * of shared state is the replaceable random source, kept behind its own mutex.
 */
#include "content/RHKlippetFactory.h"

#include <mutex>
#include <random>

#include "common/AppFileManager.h"
#include "common/RHAudioExtraction.h"
#include "common/RHDuetCropper.h"
#include "content/QFBlobDownloader.h"
#include "content/RHShippedSongs.h"
#include "content/RHSongCacheUtil.h"
#include "platform/base/Log.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/Executor.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/FileManager.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "store/User.h"

namespace rh {
namespace klippet_factory {

std::mutex& randomMutex() {
    static std::mutex* m = new std::mutex;  // lives for the process
    return *m;
}
// The object is never deleted, so a call during static destruction still finds it. Hold
// randomMutex for every read or write of it.
RHKlippetFactory::RandomSource& randomSource() {
    static auto* s = new RHKlippetFactory::RandomSource;
    return *s;
}

// The source is copied under the lock and called after the lock is released, so a source that
// itself calls setRandomSource does not deadlock.
uint32_t nextRandom() {
    RHKlippetFactory::RandomSource source;
    {
        std::lock_guard lock(randomMutex());
        source = randomSource();
    }
    if (source) return source();
    // Each thread seeds its own generator on first use, so this path needs no lock.
    thread_local std::mt19937 generator{std::random_device{}()};
    return uint32_t(generator());
}

// The row is inserted but not saved; the caller fills it in first. A null result has already been
// logged.
std::shared_ptr<Klippet> newOwnKlippet() {
    auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
    if (!made.ok()) {
        RH_LOG(Error) << "cannot make a klippet: " << made.error().debugDescription();
        return nullptr;
    }
    return *made;
}

// A failed save is logged and not reported to the caller, which goes on with the row as it stands
// in the context. The text is used in the log line alone.
void saveOwnData(const char* what) {
    if (auto saved = AppContext::localContext()->saveToPersistentStoreAndWait(); !saved.ok())
        RH_LOG(Error) << "cannot save the " << what << ": " << saved.error().debugDescription();
}

// The own-data track of this thread for `track`: itself, the copy with its `trackInternalID`, or a
// new copy.
std::shared_ptr<Track> ownTrackFor(const std::shared_ptr<Track>& track) {
    auto context = AppContext::localContext();
    if (track->managedObjectContext() == context) return track;
    std::shared_ptr<Track> own;
    // A track without an internal id cannot be matched, so it goes straight to the copy.
    if (auto internalID = track->trackInternalID()) {
        auto found = context->fetchFirst(FetchRequest(Track::kEntityName, Predicate::equal("trackInternalID", *internalID)));
        if (found.ok() && *found) own = std::dynamic_pointer_cast<Track>(*found);
    }
    if (!own) {
        auto made = Track::insertInManagedObjectContext(*context);
        if (!made.ok()) {
            RH_LOG(Error) << "cannot make the klippet's track: " << made.error().debugDescription();
            return nullptr;
        }
        own = *made;
        // A failed copy does not stop the klippet: the new track row is still used, with whatever
        // was copied.
        if (auto copied = own->copyFrom(*track); !copied.ok())
            RH_LOG(Error) << "cannot copy the klippet's track: " << copied.error().debugDescription();
    }
    // This also fills in a matched row that has no file yet. The name comes from the preview of
    // the track passed in, and the caller's save stores it.
    if (!own->fileURL()) {
        // The download manager's name for the preview (decoded, without the query): the file the
        // song cache downloads it into.
        if (auto preview = track->previewURL()) own->setFileURL(QFBlobDownloader::fileNameForURL(*preview));
    }
    return own;
}

// Makes the duet row on the main thread once the crop succeeded.
std::shared_ptr<Klippet> makeDuetKlippet(const std::shared_ptr<Klippet>& answered, const std::string& audioName) {
    auto klippet = newOwnKlippet();
    if (!klippet) return nullptr;
    auto made = Track::insertInManagedObjectContext(*AppContext::localContext());
    if (!made.ok()) {
        RH_LOG(Error) << "cannot make the duet's track: " << made.error().debugDescription();
        return nullptr;
    }
    std::shared_ptr<Track> track = *made;
    if (auto song = answered->song()) {
        // The copy comes before the file name is set below, so the extracted audio's name wins
        // over anything copied from the answered song.
        if (auto copied = track->copyFrom(*song); !copied.ok())
            RH_LOG(Error) << "cannot copy the duet's track: " << copied.error().debugDescription();
    }
    klippet->setSong(track);
    auto author = answered->author();
    std::string handle = author ? author->uniqueHandler().value_or("") : "";
    // The handle "ann" gives "#duet with @ann "; a missing author or an empty handle gives "#duet
    // with @nobody ". The closing blank separates the tag from what is typed after it.
    klippet->setCaption("#duet with @" + (handle.empty() ? std::string("nobody") : handle) + " ");
    track->setFileURL(audioName);
    klippet->setDuetFromKlippetId(answered->klippetIDValue());
    // 0 records that the answered klippet has no author.
    klippet->setDuetFromUserId(author ? author->userIDValue() : 0);
    klippet->setIsDuet(true);
    saveOwnData("duet klippet");
    return klippet;
}

}  // namespace klippet_factory

namespace kf = klippet_factory;

void RHKlippetFactory::setRandomSource(RandomSource source) {
    std::lock_guard lock(kf::randomMutex());
    kf::randomSource() = std::move(source);
}

std::shared_ptr<Klippet> RHKlippetFactory::produceLocalKlippetWithTrack(const std::shared_ptr<Track>& track,
                                                                        std::optional<int64_t> inspiredByKlippet) {
    auto klippet = kf::newOwnKlippet();
    if (!klippet) return nullptr;
    // Without a track the klippet is still made and saved, just with no song set.
    if (track) klippet->setSong(kf::ownTrackFor(track));
    if (inspiredByKlippet) klippet->setRemixFrom(*inspiredByKlippet);
    kf::saveOwnData("klippet");
    return klippet;
}

std::shared_ptr<Klippet> RHKlippetFactory::produceRandomKlippet() {
    auto klippet = kf::newOwnKlippet();
    if (!klippet) return nullptr;
    // The remainder is 0 to 12, so the number runs from 11 to 23: a draw of 27 leaves 1 and picks
    // song 12. The 13 has to match the number of entries in RHShippedSongs::all(). The modulo is
    // taken unsigned, so the conversion to int cannot go negative.
    const int number = RHShippedSongs::kFirst + int(kf::nextRandom() % 13u);
    klippet->setSong(RHSongCacheUtil::produceDefaultMusicWith(number));
    klippet->setStartTime(0.0);
    return klippet;
}

void RHKlippetFactory::produceDuetKlippetWithKlippet(const std::shared_ptr<Klippet>& klippet,
                                                     CompletionBlock completion, FailureBlock failure) {
    if (!klippet) return;
    // A fresh UUID keeps two duets from sharing an audio file. The bare name goes on the track,
    // while the joined path is what the extractor writes to.
    const std::string audioName = makeUuid() + ".m4a";
    const std::string audioTarget = FileManager::joinPath(AppFileManager::cachePath(), audioName);
    const std::string video = klippet->movieURLCachePath().value_or("");
    auto extractor = RHAudioExtraction::make();
    if (!extractor) {
        RH_LOG(Error) << "no audio extractor installed: no duet is made";
        return;
    }
    // Everything is captured by value because this block runs after the function has returned;
    // holding the klippet keeps the answered row alive until the duet row is built from it.
    auto crop = [klippet, video, audioName, completion, failure] {
        auto cropper = RHDuetCropper::shared();
        if (!cropper) {
            RH_LOG(Error) << "no duet cropper installed: no duet is made";
            return;
        }
        cropper->duetCropVideoA(
            video,
            [klippet, audioName, completion](const std::string&) {
                mainQueue().post(Task([klippet, audioName, completion] {
                    // When the rows cannot be made the result is null and the completion block is
                    // not called.
                    auto duet = kf::makeDuetKlippet(klippet, audioName);
                    if (duet && completion) completion(duet);
                }));
            },
            [failure](const std::string&) {
                mainQueue().post(Task([failure] {
                    if (failure) failure(std::nullopt);
                }));
            });
    };
    extractor->processExtractionFromVideoPath(video, audioTarget, std::move(crop));
}

}  // namespace rh
