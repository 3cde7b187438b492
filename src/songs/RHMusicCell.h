// RHMusicCell: one row of a song list ("MusicCell"): cover with the play and pause glyphs and the
// busy spinner, title, artist and uploader. A tap on the cover plays or pauses a preview through
// the list's shared RHMusicPreviewPlayer; `clicked` picks the song: the song's audio becomes a file
// of the song cache, is recorded on its Track, and the Track goes to the completion (at most once
// per pick).
//
// A row holds a device song (the my-songs list's Value row: "title", "artist", "assetURL",
// "persistentID") or a Track: "em" shipped with the app (the cache copy of the bundle file), any
// other source a server song (its preview downloaded under "<h>.<ext>", h the FNV-1a 64 of the
// preview URL's text in decimal, ext the extension of the URL's path). A device song is exported to
// AAC in "local_<h>.m4a" (h of its asset URL) with its cover as "local_<h>.jpg" in the private data
// folder, on the Track "RHLocal_<persistentID>" of source "lc" whose `buyUrl` is the Base64 text of
// the file's MD5.
//
// Download callbacks count only while the row's Track has the downloader's very URL: a row reused
// for another song, or holding a song without a preview URL, ignores them. A song without a preview
// URL starts no download and shows "Download failed" at once. The progress bar moves only when the
// answer announced its length. A failed export deletes the Track only when this pick made it.
//
// Main thread only; the export's completion hops to the main queue and holds the row weakly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "content/QFBlobDownloader.h"
#include "platform/base/Value.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Widgets.h"

namespace rh {

class AssetExportSession;
class RHMusicFetchingViewController;
class RHMusicPreviewPlayer;
class Track;

// The cache name's number of a URL's text: FNV-1a 64 in decimal.
std::string songCacheHash(const std::string& urlText);
// "<hash>.<extension of the URL's path>" ("<hash>." when it has none).
std::string songCacheFileName(const std::string& urlText);

class RHMusicCell : public TableViewCell, public QFBlobDownloaderDelegate {
public:
    static constexpr const char* kReuseIdentifier = "MusicCell";
    static constexpr double kRowHeight = 70;
    enum RowStatus : unsigned { Created = 0, Loading = 1, Idle = 2, Playing = 3 };

    RHMusicCell();
    ~RHMusicCell() override;

    void setPlayer(std::shared_ptr<RHMusicPreviewPlayer> player);
    const std::shared_ptr<RHMusicPreviewPlayer>& player() const { return player_; }

    void configureWithIndexPathLocalMusic(IndexPath indexPath, const Value& item);
    void configureWithIndexPathMusic(IndexPath indexPath, std::shared_ptr<Track> track);

    void albumTapped();
    void clicked(std::function<void(std::shared_ptr<Track>)> completion);
    void cancelDownload();
    void clearStatus();
    void changeAlbumState(unsigned status);

    unsigned status() const { return status_; }
    bool localSong() const { return localSong_; }
    const std::shared_ptr<Track>& track() const { return track_; }
    const std::optional<std::string>& songUrl() const { return songUrl_; }
    const std::shared_ptr<QFBlobDownloader>& downloader() const { return downloader_; }
    const std::shared_ptr<RHMusicFetchingViewController>& fetchingVC() const { return fetchingVC_; }
    const std::shared_ptr<AssetExportSession>& exporter() const { return exporter_; }

    std::shared_ptr<Label> musicTitle() const { return musicTitle_; }
    std::shared_ptr<Label> musicArtist() const { return musicArtist_; }
    std::shared_ptr<Label> uploadedBy() const { return uploadedBy_; }
    std::shared_ptr<ImageView> musicCover() const { return musicCover_; }
    std::shared_ptr<ImageView> playImageView() const { return playImageView_; }
    std::shared_ptr<ImageView> pauseImageView() const { return pauseImageView_; }
    std::shared_ptr<ActivityIndicatorView> progressIndicator() const { return progressIndicator_; }

    // As the downloader's delegate.
    unsigned respondsTo() const override { return Progress | Failure | Completion; }
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                uint64_t total) override;
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) override;
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>& path) override;

    void layoutSubviews() override;

private:
    std::shared_ptr<RHMusicCell> self();
    void buildSongUrl();
    std::optional<std::string> fetchEmbeddedSong();
    void fetchRemoteSong();
    void fetchLocalLibrarySong();
    void showError();
    void audioNotified(const std::string& name, const Value& object);
    // The pick ended well: the progress screen goes and the completion runs with the track.
    void finishPick();
    bool acceptsDownload(const QFBlobDownloader& download) const;
    void playFile(const std::string& path);
    void saveLocalStore();
    void hideHud();

    std::shared_ptr<RHMusicPreviewPlayer> player_;
    std::shared_ptr<Track> track_;
    std::optional<Value> localItem_;
    IndexPath indexPath_{0, 0};
    std::optional<std::string> songUrl_;
    unsigned status_ = Created;
    bool localSong_ = false;
    std::shared_ptr<QFBlobDownloader> downloader_;
    std::shared_ptr<AssetExportSession> exporter_;
    std::string exportOutput_;
    std::shared_ptr<RHMusicFetchingViewController> fetchingVC_;
    std::shared_ptr<ProgressHUD> hud_;
    std::function<void(std::shared_ptr<Track>)> clickComplete_;
    std::shared_ptr<Label> musicTitle_, musicArtist_, uploadedByLabel_, uploadedBy_;
    std::shared_ptr<ImageView> musicCover_, playImageView_, pauseImageView_;
    std::shared_ptr<ActivityIndicatorView> progressIndicator_;
};

}  // namespace rh
