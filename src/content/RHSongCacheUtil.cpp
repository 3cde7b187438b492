/*
 * Makes sure a track has a local audio file, choosing the way by the track's source. Sounds from
 * the device library or an original video are extracted from the cached video, shipped songs are
 * copied from the bundle, and others are downloaded, with the video's sound as the fallback. Each
 * way records a bare file name on the track, which is resolved to a full path when the file is
 * needed. Downloads run through one listener per caller, and extraction finishes on the main
 * queue. Shipped tracks are one row per song, refreshed each time they are asked for.
 */
#include "content/RHSongCacheUtil.h"

#include <sys/stat.h>

#include <charconv>
#include <filesystem>

#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "common/CommonSeams.h"
#include "common/RHAudioExtraction.h"
#include "content/QFBlobDownloadManager.h"
#include "content/RHShippedSongs.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/Strings.h"
#include "platform/dispatch/Executor.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"

namespace rh {
namespace song_cache {

// A missing path, a failed stat and a directory all count as no file. Symbolic links are followed,
// so a link to a regular file passes.
bool isRegularFileAt(const std::optional<std::string>& path) {
    struct stat st{};
    return path && ::stat(path->c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void saveOwnData() {
    if (auto saved = AppContext::localContext()->saveToPersistentStoreAndWait(); !saved.ok())
        RH_LOG(Error) << "cannot save the song's track: " << saved.error().debugDescription();
}

void hide(const std::shared_ptr<ProgressHud>& hud) {
    if (hud) hud->hide(true);
}

// What "intValue" reads of a text: optional blanks, a sign, the leading digits; 0 without digits.
int leadingInteger(std::string_view text) {
    while (!text.empty() && isAsciiSpace(text.front())) text.remove_prefix(1);
    // from_chars accepts a minus sign but not a plus, so the plus is dropped by hand. Text after
    // the digits is ignored: " +12abc" gives 12. Without digits, or when the number does not fit
    // an int, value keeps its 0.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Listens to one song download through the manager's delegate set, so that a second caller of the
// same preview URL joins the running download. Keeps itself alive until the completion.
class SongDownloadListener final : public QFBlobDownloaderDelegate {
public:
    SongDownloadListener(std::shared_ptr<Track> track, QFProgressBlock progress, std::function<void()> success,
                         std::function<void()> fail)
        : track_(std::move(track)), progress_(std::move(progress)), success_(std::move(success)),
          fail_(std::move(fail)) {}

    static std::shared_ptr<SongDownloadListener> make(std::shared_ptr<Track> track, QFProgressBlock progress,
                                                      std::function<void()> success, std::function<void()> fail) {
        auto listener = std::make_shared<SongDownloadListener>(std::move(track), std::move(progress),
                                                               std::move(success), std::move(fail));
        // This makes a deliberate reference cycle. The completion callback breaks it, so the
        // listener lives exactly as long as its download is unfinished.
        listener->self_ = listener;
        return listener;
    }

    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                uint64_t total) override {
        // The total goes through a signed type first, so a total of all one bits is reported as -1
        // and not as a huge size.
        if (progress_) progress_(float(received), float(int64_t(total)), download->remainingTime());
    }
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>&, const Error& error) override {
        if (fail_) return;  // the completion calls it
        RH_LOG(Error) << "Download Failed";
        const Bundle& bundle = Bundle::main();
        CommonSeams::showAlert(bundle.localizedString("Download failed"),
                               bundle.localizedString(" Sorry. Something is wrong and this song cannot be downloaded "
                                                      "at this time. Select a different song instead. "),
                               {bundle.localizedString("OK")});
    }
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>&) override {
        // Moving the reference into a local ends the cycle yet keeps the object alive until this
        // method returns, so the members used below stay valid.
        auto keep = std::move(self_);
        if (success) {
            // The manager's own name for the file (decoded, without the query): what it wrote.
            track_->setFileURL(download->fileName());
            // The name is set and saved before the success block runs, so the block already sees
            // the file on the track.
            saveOwnData();
            if (success_) success_();
        } else if (fail_) {
            fail_();
        }
    }

private:
    std::shared_ptr<Track> track_;
    QFProgressBlock progress_;
    std::function<void()> success_;
    std::function<void()> fail_;
    std::shared_ptr<SongDownloadListener> self_;
};

// Starts the preview download, or joins the one running for the same URL.
void startOrJoinDownload(const std::shared_ptr<Track>& track, QFProgressBlock progress,
                         std::function<void()> success, std::function<void()> fail) {
    // The track must have a preview URL, as it is dereferenced here; both callers check that
    // first. A joining caller gets a listener of its own, so its own track is updated and its own
    // blocks are called.
    auto listener = SongDownloadListener::make(track, std::move(progress), std::move(success), std::move(fail));
    QFBlobDownloadManager::sharedInstance().startDownloadWithURL(*track->previewURL(), AppFileManager::cachePath(),
                                                                 listener);
}

// Extracts the video's audio into `target` (a cache file), then names it on the track, hides the
// overlay and calls the block, once, on the main queue. A missing video still reaches the extractor
// (which tells the user to wait for the download) but finishes here at once; the extractor's own
// callback for it comes later and is dropped.
void extractInto(const std::shared_ptr<Track>& track, const std::optional<std::string>& video,
                 const std::string& target, const std::shared_ptr<ProgressHud>& hud,
                 std::function<void()> completeBlock) {
    if (hud) hud->show(true);
    // Shared by all copies of the finish block, which may be posted twice. The posts run on the
    // main queue one after another, so a plain bool is enough.
    auto finished = std::make_shared<bool>(false);
    // The target is reduced to its last path component, because the track stores a name within the
    // cache folder and not a path.
    auto finish = [track, name = FileManager::lastPathComponent(target), hud, completeBlock, finished] {
        if (*finished) return;
        *finished = true;
        // The name is set on the row without a save here; storing it is left to a later save of
        // the context.
        track->setFileURL(name);
        hide(hud);
        if (completeBlock) completeBlock();
    };
    auto extractor = RHAudioExtraction::make();
    // The extractor's callback is posted and not run in place, so the track and the overlay are
    // touched on the main queue whatever thread it arrives on.
    if (extractor)
        extractor->processExtractionFromVideoPath(video.value_or(""), target,
                                                  [finish] { mainQueue().post(Task(finish)); });
    if (!extractor) RH_LOG(Error) << "no audio extractor installed: " << target << " is not made";
    // The block is posted even in this case, so callers get their answer after this function
    // returns, as they do with a real extraction.
    if (!extractor || !isRegularFileAt(video)) mainQueue().post(Task(finish));
}

}  // namespace song_cache

namespace sc = song_cache;

// Hashing turns an id with any characters into a fixed 32-digit hex name, so slashes or great
// length do no harm, and the same id leads to the same file each time.
std::string RHSongCacheUtil::extractedFileName(const std::string& trackID) { return md5Hex(trackID) + ".m4a"; }

void RHSongCacheUtil::refreshSongCache(const std::shared_ptr<Track>& track,
                                       const std::optional<std::string>& videoCached,
                                       const std::shared_ptr<ProgressHud>& hud, std::function<void()> completeBlock) {
    // The common ending for the paths that do not finish inside extractInto: it hides the overlay
    // before the caller's block runs.
    auto done = [hud, completeBlock] {
        sc::hide(hud);
        if (completeBlock) completeBlock();
    };
    // With no track or with the file already in place, the block is called synchronously, before
    // this function returns. Callers must not rely on it coming later.
    if (!track || sc::isRegularFileAt(track->fileURLFullPath())) {
        done();
        return;
    }
    const std::string source = track->trackSource().value_or("");
    const std::string cache = AppFileManager::cachePath();
    // These sounds are taken from the klippet's video and no download is tried. The hashed name is
    // always a plain file name, so the path is used without a check.
    if (source == kTrackSourceDeviceLibrary || source == kTrackSourceOriginalSound) {
        sc::extractInto(track, videoCached, *fileInFolder(cache, extractedFileName(track->trackID().value_or(""))),
                        hud, completeBlock);
        return;
    }
    if (source == kTrackSourceShipped) {
        syncEmbedSong(track);
        done();
        return;
    }
    // Anything else is downloaded; when that fails (a song without a preview address fails at
    // once), the klippet video's sound stands in under the song's title.
    auto fallBack = [track, videoCached, hud, done] {
        // Without a cached video there is nothing to extract, so the refresh ends with the track
        // still lacking a file. The caller's block is called all the same and has to check the
        // file itself.
        if (!videoCached) {
            done();
            return;
        }
        auto target = fileInFolder(AppFileManager::cachePath(), track->title().value_or("") + ".m4a");
        // The title is free text, and one that cannot serve as a file name gives no target.
        if (!target) {
            RH_LOG(Error) << "a song title that names no file: " << track->title().value_or("");
            done();
            return;
        }
        (void)FileManager::removeItem(*target);
        sc::extractInto(track, videoCached, *target, hud, [done] { done(); });
    };
    if (!track->previewURL()) {
        fallBack();
        return;
    }
    // Passing the fallback as the fail block also keeps the listener from showing its download
    // alert, since it does so only when there is no such block.
    sc::startOrJoinDownload(track, nullptr, [done] { done(); }, fallBack);
}

void RHSongCacheUtil::downloadOnlineSong(const std::shared_ptr<Track>& track, QFProgressBlock progressBlock,
                                         std::function<void()> successBlock, std::function<void()> failBlock) {
    // A track without a preview address fails synchronously, before this function returns.
    if (!track || !track->previewURL()) {
        if (failBlock) failBlock();
        return;
    }
    // The block form of the product answers nothing for a URL already queued: no block is called.
    if (QFBlobDownloadManager::sharedInstance().isDownloading(*track->previewURL())) return;
    // Reached when no download of this URL is running. refreshSongCache differs here: it joins a
    // running one and is told when it ends.
    sc::startOrJoinDownload(track, std::move(progressBlock), std::move(successBlock), std::move(failBlock));
}

void RHSongCacheUtil::syncEmbedSong(const std::shared_ptr<Track>& track) {
    if (!track) return;
    const std::string trackID = track->trackID().value_or("");
    const size_t prefix = std::string_view(RHShippedSongs::kTrackIDPrefix).size();
    // "RHPredefined_14" gives 14. The prefix is skipped by its length and its text is not
    // compared. An id no longer than the prefix gives 0, which matches no song.
    const int number = trackID.size() > prefix ? sc::leadingInteger(std::string_view(trackID).substr(prefix)) : 0;
    if (auto song = RHShippedSongs::song(number)) {
        track->setTitle(std::string(song->title));
        track->setArtist(std::string(RHShippedSongs::kArtist));
        track->setFileURL(std::string(song->fileName));
    } else {
        // An unknown number clears the file name, so the track does not point at a file that is
        // not a shipped song.
        track->setFileURL(std::nullopt);
    }
    // Set for unknown numbers too, so a later refreshSongCache of this track comes back here and
    // does not try a download.
    track->setTrackSource(std::string(kTrackSourceShipped));
    // This saves the whole own-data context, including rows a caller has inserted and not yet
    // saved, such as the klippet of produceRandomKlippet.
    sc::saveOwnData();

    auto target = track->fileURLFullPath();
    // A file already in the cache is kept, so repeated calls copy nothing.
    if (!target || FileManager::fileExists(*target)) return;
    auto bundled = Bundle::main().pathForResource(*track->fileURL(), "");
    std::error_code ec;
    // The error_code form makes copy_file report failure by returning false instead of throwing. A
    // failed copy is logged, and the track keeps its file name.
    if (!bundled || !std::filesystem::copy_file(*bundled, *target, ec))
        RH_LOG(Error) << "copy bundle song to cache error, song path:" << bundled.value_or(*track->fileURL());
}

std::shared_ptr<Track> RHSongCacheUtil::produceDefaultMusicWith(int number) {
    const std::string trackID = RHShippedSongs::kTrackIDPrefix + std::to_string(number);
    auto context = AppContext::localContext();
    std::shared_ptr<Track> track;
    // Looking the row up by track id first keeps a single row per shipped song however often it is
    // asked for. A failed read is handled like no match.
    auto found = context->fetchFirst(FetchRequest(Track::kEntityName, Predicate::equal("trackID", trackID)));
    if (found.ok() && *found) track = std::dynamic_pointer_cast<Track>(*found);
    if (!track) {
        auto made = Track::insertInManagedObjectContext(*context);
        if (!made.ok()) {
            RH_LOG(Error) << "cannot make the shipped song's track: " << made.error().debugDescription();
            return nullptr;
        }
        track = *made;
        // The id has to be set before syncEmbedSong, which reads the song's number from it.
        track->setTrackID(trackID);
    }
    // Runs for a found row as well, which restores the title, the artist and a cached file that
    // has since been deleted.
    syncEmbedSong(track);
    return track;
}

// Cutting needs the audio on disk; a track that is still to be downloaded or extracted gives false
// until refreshSongCache or a download has put its file in place.
bool RHSongCacheUtil::canCutSong(const std::shared_ptr<Track>& track) {
    return track && FileManager::fileExists(track->fileURLFullPath().value_or(""));
}

}  // namespace rh
