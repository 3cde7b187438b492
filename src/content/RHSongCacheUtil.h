// RHSongCacheUtil: makes a song's audio a file at the top level of the cache folder and records its
// name in the track's `fileURL`, before a klippet is recorded, duetted or edited over it:
//   "em" (shipped with the app)   copied out of the bundle under its bundle name (RHShippedSongs)
//   "lc" / "os" (device library,   the audio of the klippet's video, extracted (RHAudioExtraction) to
//   the klippet's own sound)       md5(trackID) + ".m4a"
//   any other (catalogues)         the preview downloaded by the blob download manager, under the
//                                  manager's name for it; after a failed download (a song
//                                  without a preview address fails at once), the klippet
//                                  video's audio under "<title>.m4a" when a video is given
//
// refreshSongCache always calls its block exactly once on the main thread (also for a missing
// klippet video, a failed download without a video, and a preview URL already being downloaded,
// whose download it joins). The block does not mean success: callers check the file (canCutSong,
// RHFileManager::checkMusicFile).
//
// Main thread only; tracks belong to the main thread's own-data context. Extractor callbacks hop to
// the main queue before they touch a track, an overlay or a block.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "content/QFBlobDownloader.h"

namespace rh {

class ProgressHud;
class Track;

class RHSongCacheUtil {
public:
    // Makes the song's file exist; `videoCached` is the path of the klippet video made over it (or
    // nullopt); `hud` may be nullptr.
    static void refreshSongCache(const std::shared_ptr<Track>& track, const std::optional<std::string>& videoCached,
                                 const std::shared_ptr<ProgressHud>& hud, std::function<void()> completeBlock);
    // Downloads the track's preview into the cache folder. No preview URL: the fail block at once.
    // A preview URL already being downloaded: nothing happens (no block is called). Without a fail
    // block a failure shows the "Download failed" alert.
    static void downloadOnlineSong(const std::shared_ptr<Track>& track, QFProgressBlock progressBlock,
                                   std::function<void()> successBlock, std::function<void()> failBlock);
    // Fills a shipped song's track from the table ("RHPredefined_<n>", 11-23; any other number
    // clears `fileURL`), saves it, and copies the bundle file into the cache folder when missing.
    static void syncEmbedSong(const std::shared_ptr<Track>& track);
    // The own-data track "RHPredefined_<n>", found or made, passed through syncEmbedSong.
    static std::shared_ptr<Track> produceDefaultMusicWith(int number);
    // YES when a file exists at the track's fileURLFullPath; NO for nullptr.
    static bool canCutSong(const std::shared_ptr<Track>& track);

    // The cache name of an extracted song: lower-case hex MD5 of the trackID's UTF-8 bytes + ".m4a".
    static std::string extractedFileName(const std::string& trackID);
};

}  // namespace rh
