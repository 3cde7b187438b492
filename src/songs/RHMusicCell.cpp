/*
 * Draws one song row and runs the two things a user can do with it: preview the song by tapping
 * the cover, or pick it through clicked(). A configure method sets the row's song and works out
 * songUrl_, the playable file if there is one; without it a tap or pick copies, downloads or
 * exports the song first. An open fetching screen (fetchingVC_) tells the shared download code
 * that it serves a pick and not a preview. Every ending goes through clearStatus(), which releases
 * the overlay, download, export and fetching screen, so results have to be taken out of the cell
 * before it runs.
 */
#include "songs/RHMusicCell.h"

#include <filesystem>
#include <limits>

#include "common/AppFileManager.h"
#include "common/RHFileManager.h"
#include "media/RHMusicPreviewPlayer.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/base/Url.h"
#include "platform/base/Uuid.h"
#include "platform/dispatch/Executor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/media/AssetExportSession.h"
#include "platform/media/SongLibrary.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/ui/NavigationController.h"
#include "services/RHAnalyticsUtil.h"
#include "songs/RHMusicFetchingViewController.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "content/QFBlobDownloadManager.h"
#include "widgets/AppLook.h"
#include "widgets/ImageLoader.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace music_cell {

// Starts the trackID of device songs. A later pick looks the stored track up by this ID, so
// changing the prefix would orphan the tracks already saved.
constexpr const char* kLocalTrackPrefix = "RHLocal_";

std::string extensionOfURL(const std::string& urlText) {
    // The path's extension only: a query never names the file's kind.
    if (auto url = Url::parse(urlText)) return url->pathExtension();
    // Fallback for text the URL parser rejects: "a b/song.mp3?x=1" is cut to "a b/song.mp3". With
    // neither mark present, find_first_of gives npos and substr keeps the whole text.
    const std::string path = urlText.substr(0, urlText.find_first_of("?#"));
    return std::filesystem::path(path).extension().string().substr(std::min<size_t>(1, path.size()));
}

// A device song's file path ("" when its asset URL is not a file URL).
std::string assetPathOf(const Value& item) {
    auto url = Url::parse(item["assetURL"].stringValue());
    // The empty result has two readers: buildSongUrl() leaves the row without a playable file, and
    // fetchLocalLibrarySong() ends the pick as failed.
    return url && url->isFile() ? url->filePath() : std::string();
}

// Rebuilds the media item from the row's stored values, so that artwork can be requested for it.
MediaItem mediaItemOf(const Value& item) {
    MediaItem media;
    media.title = item["title"].stringValue();
    media.artist = item["artist"].stringValue();
    media.albumTitle = item["albumTitle"].stringValue();
    media.assetURL = item["assetURL"].stringValue();
    return media;
}

std::string localizedText(std::string_view key) { return Bundle::main().localizedString(key); }

// Bundle pictures for the glyphs over the cover.
ImagePtr glyph(const char* name) { return imageNamed(name); }

}  // namespace music_cell

// FNV-1a gives the same number in every run, which std::hash does not promise; file names built
// from it can therefore be found again after a restart. The whole text is hashed, query included,
// so two URLs that differ only in their query get separate files.
std::string songCacheHash(const std::string& urlText) { return std::to_string(fnv1a64(urlText)); }

// If the hash were 42, a URL ending in "song.mp3?x=1" would be cached as "42.mp3". buildSongUrl()
// and fetchRemoteSong() both use this name, which is how a finished download is recognised later.
std::string songCacheFileName(const std::string& urlText) {
    return songCacheHash(urlText) + "." + music_cell::extensionOfURL(urlText);
}

// Builds the views once with fixed frames; the configure methods only change their content. The
// glyphs start out in the idle look, play shown and pause hidden.
RHMusicCell::RHMusicCell() : TableViewCell(Style::Default, kReuseIdentifier) {
    setSelectionStyle(SelectionStyle::None);
    View& content = contentView();
    musicCover_ = std::make_shared<ImageView>(Rect(10, 7.5, 55, 55));
    musicCover_->setAccessibilityIdentifier("musicCover");
    musicCover_->setContentMode(ContentMode::ScaleAspectFill);
    musicCover_->setClipsToBounds(true);
    // The tap recognizer added below sits on this view, so it has to accept touches.
    musicCover_->setUserInteractionEnabled(true);
    content.addSubview(musicCover_);
    playImageView_ = std::make_shared<ImageView>(Rect(10, 7.5, 55, 55));
    playImageView_->setImage(music_cell::glyph("music_play"));
    playImageView_->setContentMode(ContentMode::Center);
    playImageView_->setAccessibilityIdentifier("musicPlay");
    content.addSubview(playImageView_);
    pauseImageView_ = std::make_shared<ImageView>(Rect(10, 7.5, 55, 55));
    pauseImageView_->setImage(music_cell::glyph("music_pause"));
    pauseImageView_->setContentMode(ContentMode::Center);
    pauseImageView_->setAccessibilityIdentifier("musicPause");
    pauseImageView_->setHidden(true);
    content.addSubview(pauseImageView_);
    progressIndicator_ = std::make_shared<ActivityIndicatorView>(ActivityIndicatorView::Style::White);
    // Centred on the cover: 10 + 55/2 = 27.5 + 20/2 = 37.5 across, and 7.5 + 55/2 = 25 + 20/2 = 35
    // down.
    progressIndicator_->setFrame(Rect(27.5, 25, 20, 20));
    progressIndicator_->setAccessibilityIdentifier("musicSpinner");
    content.addSubview(progressIndicator_);
    musicTitle_ = std::make_shared<Label>(Rect(75, 10, 235, 22));
    musicTitle_->setFont(AppFont::appFontDemiBoldWithSize(15));
    musicTitle_->setTextColor(AppColor::appBlackColor());
    musicTitle_->setLineBreakMode(LineBreakMode::TruncateTail);
    content.addSubview(musicTitle_);
    musicArtist_ = std::make_shared<Label>(Rect(75, 32, 235, 18));
    musicArtist_->setFont(AppFont::appFontRegularWithSize(13));
    musicArtist_->setTextColor(Color::rgb255(153, 153, 153));
    musicArtist_->setLineBreakMode(LineBreakMode::TruncateTail);
    content.addSubview(musicArtist_);
    uploadedByLabel_ = std::make_shared<Label>(Rect(75, 50, 75, 14));
    uploadedByLabel_->setFont(AppFont::appFontRegularWithSize(10));
    uploadedByLabel_->setTextColor(Color::rgb255(153, 153, 153));
    uploadedByLabel_->setText(music_cell::localizedText("uploaded by"));
    content.addSubview(uploadedByLabel_);
    uploadedBy_ = std::make_shared<Label>(Rect(150, 50, 160, 14));
    uploadedBy_->setFont(AppFont::appFontDemiBoldWithSize(10));
    uploadedBy_->setTextColor(AppColor::appTintColor());
    content.addSubview(uploadedBy_);

    // The cover's tap previews the song.
    musicCover_->addGestureRecognizer(std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) {
        // Holds the cell for the length of the tap, in case something it triggers lets go of the
        // row.
        auto keep = self();
        albumTapped();
    }));
    NotificationCenter& center = NotificationCenter::defaultCenter();
    for (const char* name : {kRHMusicPreviewPlayerPaused, kRHMusicPreviewPlayerStopped, kRHMusicPreviewPlayerStarted}) {
        // The handler captures a bare this, so the destructor has to unregister it.
        center.addObserver(this, name, [this, name](const Notification& note) { audioNotified(name, note.object); });
    }
}

// No shared owner is left at this point, so nothing called from here may use self(); clearStatus()
// does not. Observers go first, so that pausing the player cannot notify a half-destroyed cell.
RHMusicCell::~RHMusicCell() {
    NotificationCenter::defaultCenter().removeObserver(this);
    clearStatus();
    if (player_) player_->pause();
}

// Goes back to the full type in two steps, through View. It needs a shared_ptr that already owns
// the cell, so it cannot be used in the constructor.
std::shared_ptr<RHMusicCell> RHMusicCell::self() {
    return std::static_pointer_cast<RHMusicCell>(std::static_pointer_cast<View>(shared_from_this()));
}

void RHMusicCell::layoutSubviews() {
    TableViewCell::layoutSubviews();
    const double width = bounds().size.width;
    // 85 is the left edge of 75 plus a right margin of 10: a row 320 wide gives labels of 235, and
    // one narrower than 85 gives 0 instead of a negative width.
    for (const auto& label : {musicTitle_, musicArtist_})
        label->setFrame(Rect(75, label->frame().origin.y, std::max(0.0, width - 85), label->frame().size.height));
}

// Give the cell its player before configuring it: both configure methods ask the player whether
// songUrl_ is playing, and show the row as idle when there is none.
void RHMusicCell::setPlayer(std::shared_ptr<RHMusicPreviewPlayer> player) {
    if (player_ != player) player_ = std::move(player);
}

void RHMusicCell::audioNotified(const std::string& name, const Value& object) {
    // The notifications reach every cell, and their object is the song's path. Only the row whose
    // songUrl_ is exactly that text reacts.
    if (!songUrl_ || !object.isString() || object.stringValue() != *songUrl_) return;
    // Paused and stopped look the same in the row; both bring back the play glyph.
    changeAlbumState(name == kRHMusicPreviewPlayerStarted ? Playing : Idle);
}

void RHMusicCell::changeAlbumState(unsigned status) {
    // Download progress asks for Loading with each piece of data, so a repeated state must not
    // restart the spinner.
    if (status == status_) return;
    status_ = status;
    switch (status) {
    case Loading:
        pauseImageView_->setHidden(true);
        playImageView_->setHidden(true);
        progressIndicator_->setHidden(false);
        progressIndicator_->startAnimating();
        break;
    case Idle:
        pauseImageView_->setHidden(true);
        playImageView_->setHidden(false);
        progressIndicator_->stopAnimating();
        progressIndicator_->setHidden(true);
        break;
    case Playing:
        pauseImageView_->setHidden(false);
        playImageView_->setHidden(true);
        progressIndicator_->stopAnimating();
        progressIndicator_->setHidden(true);
        break;
    default:
        break;
    }
}

// ---- Configuring ----

void RHMusicCell::configureWithIndexPathLocalMusic(IndexPath indexPath, const Value& item) {
    // Unlike the track version there is no same-song test here: configuring a device song ends
    // whatever download or export the row had running.
    clearStatus();
    localSong_ = true;
    indexPath_ = indexPath;
    uploadedBy_->setHidden(true);
    uploadedByLabel_->setHidden(true);
    localItem_ = item;
    track_ = nullptr;
    musicTitle_->setText(item["title"].stringValue());
    musicArtist_->setText(item["artist"].stringValue());
    const MediaItem media = music_cell::mediaItemOf(item);
    ImagePtr cover = SongLibrary::artwork(media, Size(120, 120));
    // Some artwork may not be available at the larger size, so the small one is tried before the
    // placeholder.
    if (!cover) cover = SongLibrary::artwork(media, Size(55, 55));
    // A cover still loading for the row's earlier song must not replace the one set next.
    musicCover_->cancelLoad();
    musicCover_->setImage(cover ? cover : Placeholder::albumPlaceholderImage());
    // Reads localItem_, so it comes after the assignment above, and the state below needs its
    // result.
    buildSongUrl();
    changeAlbumState(player_ && player_->isPlaying(songUrl_) ? Playing : Idle);
}

void RHMusicCell::configureWithIndexPathMusic(IndexPath indexPath, std::shared_ptr<Track> track) {
    // A row given another song drops what it was doing for the previous one: its download (whose
    // file would otherwise be left for nobody), its export and its fetching screen.
    const bool sameSong = track && track_ && !localSong_ &&
                          (track == track_ ||
                           (track->trackID() == track_->trackID() && track->previewURL() == track_->previewURL()));
    if (!sameSong) {
        clearStatus();
        // The earlier pick's completion is dropped without being called; it must not receive the
        // new song.
        clickComplete_ = nullptr;
    }
    track_ = std::move(track);
    // buildSongUrl() looks at localItem_ first, so a leftover device song would win over the
    // track.
    localItem_.reset();
    indexPath_ = indexPath;
    localSong_ = false;
    musicTitle_->setText(track_ ? track_->title().value_or("") : "");
    musicArtist_->setText(track_ ? track_->artist().value_or("") : "");
    const auto uploader = track_ ? track_->uploadedBy() : std::nullopt;
    uploadedBy_->setHidden(!uploader);
    uploadedByLabel_->setHidden(!uploader);
    uploadedBy_->setText(uploader.value_or(""));
    if (track_ && track_->trackSource() == "em") {
        musicCover_->cancelLoad();
        musicCover_->setImage(imageNamed("default_song"));
    } else {
        loadImageWithImageURLString(*musicCover_, track_ ? track_->coverURL() : std::nullopt,
                                    Placeholder::albumPlaceholderImage(), {});
    }
    buildSongUrl();
    changeAlbumState(player_ && player_->isPlaying(songUrl_) ? Playing : Idle);
}

// Sets songUrl_ to a playable path or leaves it empty. A track's path counts only if the file is
// on disk, so an empty value tells albumTapped() to fetch the song. A device song's path is taken
// without that check.
void RHMusicCell::buildSongUrl() {
    songUrl_.reset();
    if (localItem_) {
        const std::string path = music_cell::assetPathOf(*localItem_);
        if (!path.empty()) songUrl_ = path;
        return;
    }
    if (!track_) return;
    std::optional<std::string> path;
    if (track_->trackSource() == "em") {
        path = track_->fileURLFullPath();
    } else if (auto preview = track_->previewURL()) {
        path = AppFileManager::cachePath() + "/" + songCacheFileName(*preview);
    }
    if (path && FileManager::fileExists(*path)) songUrl_ = *path;
}

// ---- Preview ----

void RHMusicCell::playFile(const std::string& path) {
    // songUrl_ is set before the player is told, because audioNotified() compares the player's
    // notification with it; the other way round the row could miss its own start.
    songUrl_ = path;
    if (player_) player_->setSongURL(songUrl_);
}

void RHMusicCell::albumTapped() {
    // Another tap during loading would reach fetchRemoteSong(), which throws away the running
    // download and starts again.
    if (status_ == Loading) return;
    RHAnalyticsUtil::event("trySound", localSong_ ? "localSong" : "remoteSong");
    if (songUrl_) {
        if (player_) player_->setSongURL(songUrl_);
        return;
    }
    if (!track_ || !track_->trackSource()) return;
    if (track_->trackSource() == "em") {
        if (auto copy = fetchEmbeddedSong()) playFile(*copy);
        return;
    }
    fetchRemoteSong();
}

// ---- Pick ----

void RHMusicCell::clicked(std::function<void(std::shared_ptr<Track>)> completion) {
    // The completion may run before this method returns, namely when the song's file is already at
    // hand.
    if (!completion) return;
    RHAnalyticsUtil::event("useSound", localSong_ ? "localSong" : "remoteSong");
    // Ends a preview download or an earlier pick first, so that the download code sees only this
    // pick's state.
    clearStatus();
    if (player_) player_->removePlayObservers();
    clickComplete_ = std::move(completion);
    if (localSong_) {
        fetchLocalLibrarySong();
        return;
    }
    if (!track_) {
        clickComplete_ = nullptr;
        return;
    }
    fetchingVC_ = RHMusicFetchingViewController::makeFromScene();
    fetchingVC_->showDeclare = !localSong_;
    const Size screen = Device::screenSize();
    fetchingVC_->view()->setBounds(Rect(0, 0, screen.width, screen.height));
    fetchingVC_->view()->setFrame(Rect(0, 0, screen.width, screen.height));
    // The cell owns the fetching screen, and the screen's button owns this closure; a strong
    // pointer would make a cycle that keeps both alive.
    std::weak_ptr<RHMusicCell> weak = self();
    if (auto cancel = fetchingVC_->cancelButton()) {
        cancel->addAction("cancelDownload:", [weak](Control&) {
            if (auto s = weak.lock()) s->cancelDownload();
        }, ControlEvent::TouchUpInside);
    }
    if (ViewController* top = RHUIUtils::topMostController()) {
        // Inside a tab bar controller the screen is added to that controller's view, so that it
        // covers the tabs too.
        ViewController* host = top->tabBarController() ? static_cast<ViewController*>(top->tabBarController()) : top;
        host->view()->addSubview(fetchingVC_->view());
    }
    if (track_->trackSource() == "em") {
        // Only the last path component is stored: "/x/a.m4a" becomes "a.m4a".
        if (auto copy = fetchEmbeddedSong()) track_->setFileURL(std::filesystem::path(*copy).filename().string());
        finishPick();
        return;
    }
    fetchRemoteSong();
}

// Successful end of a track's pick. The completion and the track are moved into locals and the
// cell is cleaned up before the call, because the callback may do anything, including giving this
// row another song or starting a new pick.
void RHMusicCell::finishPick() {
    if (fetchingVC_) {
        if (auto bar = fetchingVC_->progressbar()) bar->setProgress(1.0f);
    }
    auto completion = std::move(clickComplete_);
    clickComplete_ = nullptr;
    auto track = track_;
    cancelDownload();
    if (completion) completion(track);
}

// Gives the path where the track's file belongs and copies it there from the app bundle on first
// use; later calls find the file and copy nothing. Without a track or a full path the result is
// nullopt.
std::optional<std::string> RHMusicCell::fetchEmbeddedSong() {
    auto target = track_ ? track_->fileURLFullPath() : std::nullopt;
    if (!target) return std::nullopt;
    if (!FileManager::fileExists(*target)) {
        const std::string name = std::filesystem::path(*target).filename().string();
        auto bundled = Bundle::main().pathForResource(name, "");
        std::error_code ec;
        if (!bundled || !std::filesystem::copy_file(*bundled, *target, ec))
            RH_LOG(Error) << "copy bundle song to cache error, song path:" << bundled.value_or(name);
    }
    return *target;
}

// Serves previews and picks alike. A song already in the cache is used at once; otherwise a
// download starts and the method returns, and downloadDidFinishWithSucces() carries on from there.
void RHMusicCell::fetchRemoteSong() {
    const auto preview = track_ ? track_->previewURL() : std::nullopt;
    if (!preview || preview->empty()) {
        // Nothing to download: no download is started for the song, and the pick ends at once.
        showError();
        cancelDownload();
        return;
    }
    const std::string target = AppFileManager::cachePath() + "/" + songCacheFileName(*preview);
    if (!FileManager::fileExists(target)) {
        // A pick shows its progress on the fetching screen, a preview with the spinner on the
        // cover.
        if (!fetchingVC_) changeAlbumState(Loading);
        if (downloader_) {
            // The delegate is cleared before cancelling, so the replaced download cannot report
            // back to this cell.
            downloader_->setDelegate({});
            downloader_->cancelDownloadAndRemoveFile(true);
        }
        downloader_ = std::make_shared<QFBlobDownloader>(*preview, AppFileManager::cachePath(),
                                                         std::weak_ptr<QFBlobDownloaderDelegate>(self()));
        // Started only once downloader_ holds it, since the end callbacks compare their download
        // with downloader_.
        QFBlobDownloadManager::sharedInstance().startDownload(downloader_);
        return;
    }
    if (!RHFileManager::checkMusicFile(target)) {
        // A file too short to be the song: the pick ends without a word; the file stays.
        cancelDownload();
        return;
    }
    songUrl_ = target;
    if (fetchingVC_) {
        // The file name is stored and saved before finishPick() hands the track to the caller.
        track_->setFileURL(std::filesystem::path(target).filename().string());
        saveLocalStore();
        finishPick();
    } else if (player_) {
        player_->setSongURL(songUrl_);
    }
}

// Filters out late callbacks from a song the row no longer shows, by comparing the download's URL
// with the current track's preview URL.
bool RHMusicCell::acceptsDownload(const QFBlobDownloader& download) const {
    const auto preview = track_ ? track_->previewURL() : std::nullopt;
    return !localSong_ && preview && *preview == download.downloadURL();
}

void RHMusicCell::downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                         uint64_t total) {
    if (!acceptsDownload(*download)) return;
    if (fetchingVC_) {
        // Without an announced length (0, or the "unknown" of all ones) there is no fraction to
        // show: the bar stays.
        if (total > 0 && total != std::numeric_limits<uint64_t>::max()) {
            // 500 of 2000 bytes gives 0.25; if more arrives than was announced, say 1200 of 1000,
            // the bar stops at 1.0.
            if (auto bar = fetchingVC_->progressbar())
                bar->setProgress(float(std::min<double>(1.0, double(received) / double(total))));
        }
    } else {
        changeAlbumState(Loading);
    }
}

void RHMusicCell::downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) {
    RH_LOG(Error) << "Download Failed " << download->downloadURL() << ": " << error.debugDescription();
    if (!acceptsDownload(*download)) return;
    download->setDelegate({});
    // Let go before cancelDownload(), which would otherwise cancel a download that has already
    // ended.
    if (download == downloader_) downloader_ = nullptr;
    showError();
    cancelDownload();
}

void RHMusicCell::downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                              const std::optional<std::string>& path) {
    if (!acceptsDownload(*download)) return;
    download->setDelegate({});
    if (download == downloader_) downloader_ = nullptr;
    if (!success || !path) {
        // A failed download can still leave a file behind; it is removed so that it does not stay
        // in the cache.
        if (path) (void)FileManager::removeItem(*path);
        showError();
        cancelDownload();
        return;
    }
    const std::string url = download->downloadURL();
    // Renames the download after the hash of its URL, keeping the file's own extension: with a
    // hash of 42, "abc.mp3" becomes "42.mp3" in the same folder. The 1 skips the dot; with no
    // extension the offset is 0, as substr(1) on empty text would throw.
    const std::string name = songCacheHash(url) + "." + std::filesystem::path(*path).extension().string().substr(
                                                             std::filesystem::path(*path).has_extension() ? 1 : 0);
    const std::string target = std::filesystem::path(*path).parent_path().string() + "/" + name;
    if (target != *path) {
        // Clears the destination so that an older file cannot block the move.
        if (FileManager::fileExists(target)) (void)FileManager::removeItem(target);
        if (Status moved = FileManager::moveItem(*path, target); !moved.ok()) {
            RH_LOG(Error) << "cannot move the song " << *path << ": " << moved.error().debugDescription();
            (void)FileManager::removeItem(*path);
            showError();
            cancelDownload();
            return;
        }
    }
    if (fetchingVC_) {
        songUrl_ = target;
        track_->setFileURL(name);
        saveLocalStore();
        finishPick();
    } else {
        // Idle is set before playing: the player's start notification then turns the row to
        // Playing, and setting Idle afterwards would undo that.
        changeAlbumState(Idle);
        playFile(target);
    }
}

// ---- Device songs ----

void RHMusicCell::saveLocalStore() {
    // A failed save is only logged; the pick goes on with the track in memory.
    if (auto saved = AppContext::localContext()->saveToPersistentStoreAndWait(); !saved.ok())
        RH_LOG(Error) << "song pick: cannot save the own-data store: " << saved.error().debugDescription();
}

void RHMusicCell::hideHud() {
    if (hud_) hud_->hide(true);
    hud_ = nullptr;
}

// Turns a device song into a stored Track with its own cover and M4A file. The track is found by
// ID or made, the cover is written if needed, and the audio is reused or exported. With the audio
// already in the cache everything ends synchronously; otherwise the export's completion ends the
// pick.
void RHMusicCell::fetchLocalLibrarySong() {
    if (!localItem_) return;
    const Value item = *localItem_;
    if (ViewController* top = RHUIUtils::topMostController()) hud_ = ProgressHUD::showHUDAddedTo(*top->view(), true);
    const std::string trackID = std::string(music_cell::kLocalTrackPrefix) + item["persistentID"].stringValue();
    auto context = AppContext::localContext();
    std::shared_ptr<Track> track;
    // Remembers whether this pick inserted the track, which decides if a failure may delete it.
    bool made = false;
    if (auto found = context->fetchFirst(FetchRequest(Track::kEntityName, Predicate::equal("trackID", trackID)));
        found.ok() && *found)
        track = std::dynamic_pointer_cast<Track>(*found);
    if (!track) {
        auto inserted = Track::insertInManagedObjectContext(*context);
        if (!inserted.ok()) {
            RH_LOG(Error) << "song pick: cannot make the song's track: " << inserted.error().debugDescription();
            hideHud();
            showError();
            cancelDownload();
            return;
        }
        track = *inserted;
        made = true;
        // Filled in only for a new track; one found in the store keeps its saved title and artist.
        track->setArtist(item["artist"].stringValue());
        track->setTitle(item["title"].stringValue());
        track->setTrackID(trackID);
        track->setTrackSource(std::string("lc"));
    }
    track_ = track;
    // One hash of the asset URL names both the cover and the audio, so picking the same song again
    // finds both files.
    const std::string hash = songCacheHash(item["assetURL"].stringValue());
    const std::string coverName = "local_" + hash + ".jpg";
    const std::string coverPath = AppFileManager::privateDataPath() + "/" + coverName;
    if (FileManager::fileExists(coverPath)) {
        track->setCoverFileURL(coverName);
    } else {
        const MediaItem media = music_cell::mediaItemOf(item);
        ImagePtr art = SongLibrary::artwork(media, Size(90, 90));
        if (!art) art = SongLibrary::artwork(media, Size(55, 55));
        if (art) {
            auto jpeg = ImageCodec::encodeJPEG(*art, 1.0);
            const bool written =
                jpeg.ok() && FileManager::writeFileAtomically(coverPath, Bytes(jpeg->begin(), jpeg->end())).ok();
            if (written)
                track->setCoverFileURL(coverName);
            else
                RH_LOG(Error) << "Video Thumbnail write fail";
        }
    }
    const std::string songName = "local_" + hash + ".m4a";
    const std::string songPath = AppFileManager::cachePath() + "/" + songName;
    // Takes the cell as a parameter and captures nothing, because it is copied into the export's
    // completion and must not keep the cell alive. As in finishPick(), the completion is taken out
    // first and called last.
    auto finish = [](RHMusicCell& cell, const std::shared_ptr<Track>& t, const std::string& name, const std::string& path) {
        t->setFileURL(name);
        // The buyUrl field holds no address here but the digest of the audio file as base64 text.
        if (auto digest = RHFileManager::md5OfFileAtPath(path)) t->setBuyUrl(base64Encode(*digest));
        cell.saveLocalStore();
        cell.hideHud();
        auto completion = std::move(cell.clickComplete_);
        cell.clickComplete_ = nullptr;
        cell.cancelDownload();
        if (completion) completion(t);
    };
    if (FileManager::fileExists(songPath)) {
        finish(*this, track, songName, songPath);
        return;
    }
    auto fail = [made](RHMusicCell& cell, const std::shared_ptr<Track>& t) {
        // Only a track this pick made goes: a found one may be the song of earlier klippets.
        if (made && t) {
            (void)AppContext::localContext()->deleteObject(t);
            cell.saveLocalStore();
        }
        // The row may show another track by now, so track_ is cleared only if it is still the
        // deleted one.
        if (cell.track_ == t && made) cell.track_ = nullptr;
        cell.hideHud();
        cell.showError();
        cell.cancelDownload();
    };
    const std::string source = music_cell::assetPathOf(item);
    auto session = AssetExportSession::make(URLAsset::make(source), kExportPresetAppleM4A);
    if (source.empty() || !session.ok()) {
        fail(*this, track);
        return;
    }
    exporter_ = *session;
    // The export writes under a unique temporary name. A half-written file at songPath would pass
    // the existence check above and be taken for the finished song.
    exportOutput_ = AppFileManager::cachePath() + "/" + makeUuid() + ".m4a";
    exporter_->setOutputURL(exportOutput_);
    exporter_->setOutputFileType(FileType::M4A);
    std::weak_ptr<RHMusicCell> weakCell = self();
    std::weak_ptr<Track> weakTrack = track;
    // Weak, so that the session does not keep itself alive through its own completion.
    std::weak_ptr<AssetExportSession> weakSession = exporter_;
    exporter_->exportAsynchronously([weakCell, weakTrack, weakSession, songName, songPath, finish, fail] {
        // The completion may arrive on another thread, while the cell, its views and the store are
        // used on the main queue.
        mainQueue().post([weakCell, weakTrack, weakSession, songName, songPath, finish, fail] {
            auto cell = weakCell.lock();
            auto session = weakSession.lock();
            // clearStatus() empties exporter_, so an export that was cancelled or replaced
            // meanwhile stops here; its output file was already removed there.
            if (!cell || !session || cell->exporter_ != session) return;
            auto t = weakTrack.lock();
            const std::string output = cell->exportOutput_;
            // Both fields are emptied before finish or fail, whose clean-up would otherwise cancel
            // this session and delete the output. The path was copied to a local first for the
            // move below.
            cell->exporter_ = nullptr;
            cell->exportOutput_.clear();
            if (!t || session->error() || session->status() != AssetExportSessionStatus::Completed ||
                output.empty() || !FileManager::fileExists(output)) {
                if (!output.empty()) (void)FileManager::removeItem(output);
                fail(*cell, t);
                return;
            }
            // Another row may have exported the same song in the meantime; its file makes way for
            // this one.
            if (FileManager::fileExists(songPath)) (void)FileManager::removeItem(songPath);
            if (Status moved = FileManager::moveItem(output, songPath); !moved.ok()) {
                (void)FileManager::removeItem(output);
                fail(*cell, t);
                return;
            }
            finish(*cell, t, songName, songPath);
        });
    });
}

// ---- Ending ----

void RHMusicCell::showError() {
    // Also takes the row out of Loading, which clearStatus() does not do. Nothing is released
    // here, so callers follow up with cancelDownload().
    changeAlbumState(Idle);
    showAlertWithTitle(music_cell::localizedText("Download failed"),
                       music_cell::localizedText(" Sorry. Something is wrong and this song cannot be downloaded at "
                                                 "this time. Select a different song instead. "),
                       music_cell::localizedText("OK"));
}

void RHMusicCell::cancelDownload() { clearStatus(); }

// Can be called at any time and repeatedly, as each part is skipped when it is already gone. The
// row's song and its play state are left as they are.
void RHMusicCell::clearStatus() {
    // The export's overlay goes with the export (also when the row is given another song meanwhile).
    hideHud();
    if (downloader_) {
        // With the delegate cleared first, the cancellation cannot come back as an error and raise
        // the alert.
        downloader_->setDelegate({});
        downloader_->cancelDownloadAndRemoveFile(true);
        downloader_ = nullptr;
    }
    if (exporter_) {
        exporter_->cancelExport();
        if (!exportOutput_.empty()) (void)FileManager::removeItem(exportOutput_);
        // Emptying exporter_ also makes a completion that is already queued on the main queue
        // return without effect.
        exporter_ = nullptr;
        exportOutput_.clear();
    }
    if (fetchingVC_) {
        // The check avoids loading a view only to remove it.
        if (fetchingVC_->isViewLoaded()) fetchingVC_->view()->removeFromSuperview();
        fetchingVC_ = nullptr;
    }
}

}  // namespace rh
