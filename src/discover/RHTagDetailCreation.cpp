// The hashtag page's creation entries: the create menu, shooting, importing, the fixed song and the
// duet with the official klippet (see RHTagDetailViewController.h).
#include <cstdlib>

#include "capture/RHCreateViewController.h"
#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "common/RHCompatibleUtil.h"
#include "common/RHFileManager.h"
#include "common/RHWeakTimer.h"
#include "content/QFBlobDownloadManager.h"
#include "content/RHKlippetFactory.h"
#include "content/RHSongCacheUtil.h"
#include "discover/RHDetailPageSupport.h"
#include "discover/RHTagDetailViewController.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/FileManager.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Window.h"
#include "services/RHAnalyticsUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellNeighbours.h"
#include "songs/RHFromLibraryTapped.h"
#include "songs/RHMusicFetchingViewController.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHCoreDataManager.h"
#include "store/Track.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace tag_creation_detail {

std::string tagCreationText(std::string_view key) { return Bundle::main().localizedString(key); }

// The "shoot" label of an entrance; nullopt sends nothing.
std::optional<std::string> tagShootLabel(int entrance) {
    // The number is the page's entranceType, which a link can set to any int. Numbers outside 0 to
    // 2 are therefore normal here, and postKlippet and startDuet then leave the entrance event
    // out.
    switch (entrance) {
        case 0: return std::string("KlippetTagCreate");
        case 1: return std::string("DiscoverTagCreate");
        case 2: return std::string("SearchTagCreate");
        default: return std::nullopt;
    }
}

// "trackId" of a service track: a whole number above 0, else nullopt.
std::optional<int64_t> tagTrackIdOf(const Value& fixed) {
    // The id is taken as a number or as text: 42 and "42" both give 42. Any other kind of value
    // gives nullopt, and prepareSong then skips its store lookup.
    const Value& v = fixed["trackId"];
    if (v.isNumber()) {
        const int64_t id = v.int64Value();
        return id > 0 ? std::optional<int64_t>(id) : std::nullopt;
    }
    if (!v.isString() || v.stringValue().empty()) return std::nullopt;
    const std::string& s = v.stringValue();
    char* end = nullptr;
    const long long id = std::strtoll(s.c_str(), &end, 10);
    // The whole text must be digits up to its terminator: "42" leaves end on the '\0' and gives
    // 42, "42a" leaves it on the 'a' and is refused. "0" and "-3" parse but fail the sign test.
    if (!end || *end != '\0' || id <= 0) return std::nullopt;
    return int64_t(id);
}

void tagSaveOwnData() {
    // A failed save is only logged and not reported to the caller, so the capture screen still
    // opens with the klippet held in memory.
    auto saved = AppContext::localContext()->saveToPersistentStoreAndWait();
    if (!saved.ok()) RH_LOG(Error) << "hashtag page: cannot save the klippet: " << saved.error().debugDescription();
}

}  // namespace tag_creation_detail

using namespace tag_creation_detail;

std::string RHTagDetailViewController::configKlippetCaption() const {
    // The record's own caption wins over the page's hashtag. Both forms end in a space, so that
    // text added behind them stays apart from the hashtag: with no caption in the record, tagName
    // "dance" gives "#dance ".
    if (klippetTag) {
        const std::string caption = klippetTag->videoCaption().value_or("");
        if (!caption.empty()) return caption + " ";
    }
    return "#" + tagName.value_or("") + " ";
}

// ---- The create menu ----

bool RHTagDetailViewController::tagLoaded(const std::shared_ptr<KlippetTag>& tag) {
    // Read before klippetTag is replaced, because the test below compares the old official klippet
    // with the new one. No record counts as id 0.
    const int64_t officialBefore = klippetTag ? klippetTag->officialKlippetIdValue() : 0;
    klippetTag = tag;
    if (!tag) return true;
    // Rows shown before the record came were marked without it.
    if (tag->officialKlippetIdValue() != officialBefore && isViewLoaded()) collectionView()->reloadData();
    // The first record that arrives decides which menu the page gets. Both builders return at once
    // when createVC is set, so a later record with a different fixedTrack changes neither the menu
    // nor the song bound to it.
    auto ext = tag->extDictionary();
    if (ext && ext->isDictionary() && (*ext)["fixedTrack"].isDictionary())
        initialShootWithFixedTrack((*ext)["fixedTrack"]);
    else
        initialShoot();
    return true;
}

// Makes the menu's view and lays it hidden in the key window, with the page's width and the full
// screen height, ready for postKlippet to show. On null the callers leave createVC unset, so the
// next tagLoaded tries again.
std::shared_ptr<RHCreateViewController> RHTagDetailViewController::makeMenu(const char* scene) {
    auto menu = std::dynamic_pointer_cast<RHCreateViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(RHCreateViewController::kStoryboard, scene));
    Window* key = Window::keyWindow();
    if (!menu || !key) {
        RH_LOG(Error) << "hashtag page: no create menu \"" << scene << "\" or no window for it";
        return nullptr;
    }
    auto menuView = menu->view();
    menuView->setFrame(Rect(0, 0, view()->bounds().width(), Screen::mainBounds().height()));
    key->addSubview(menuView);
    menuView->setHidden(true);
    // The block is stored in the menu itself; a strong pointer in it would be a cycle that keeps
    // the menu alive for good.
    std::weak_ptr<RHCreateViewController> weakMenu = menu;
    // The menu's close button ends in this block: the menu hides again.
    menu->disappearBlock = [weakMenu] {
        if (auto m = weakMenu.lock()) m->view()->setHidden(true);
    };
    return menu;
}

void RHTagDetailViewController::initialShoot() {
    if (createVC) return;
    auto menu = makeMenu(RHCreateViewController::kSceneIdentifier);
    if (!menu) return;
    createVC = menu;
    // The page owns the menu and the menu owns these blocks, so they may hold the page only
    // weakly. Each block locks the pointer anew and does nothing once the page is gone.
    std::weak_ptr<RHTagDetailViewController> weak = self();
    menu->selectMusicBlock = [weak] {
        auto s = weak.lock();
        if (!s) return;
        auto nav = std::dynamic_pointer_cast<RHNavigationController>(Storyboard::instantiateViewControllerWithIdentifier(
            AppStoryboard::musicStoryboard(), "selectMusicTagsNav"));
        auto made = Klippet::insertInManagedObjectContext(*AppContext::localContext());
        if (!nav || !made.ok()) {
            RH_LOG(Error) << "hashtag page: no song picker or no klippet for it";
            return;
        }
        // This klippet does not come from newKlippet: it gets the same video source and caption as
        // in shootFirst, but no song, and goes straight to the song picker's navigation
        // controller.
        auto klippet = *made;
        klippet->setVideoSourceValue(1);
        klippet->setCaption(s->configKlippetCaption());
        nav->setKlippet(klippet);
        s->presentViewController(nav, true);
    };
    // The null track tells shootFirst that no song is fixed. In this menu the shoot and original
    // sound entries do the same thing.
    auto shoot = [weak] {
        if (auto s = weak.lock()) s->shootFirst(nullptr);
    };
    menu->shootFirstBlock = shoot;
    menu->originalSoundBlock = shoot;
    menu->importVideoBlock = [weak] {
        if (auto s = weak.lock()) s->importVideo(nullptr);
    };
    menu->importPhotoMomentBlock = [weak] {
        if (auto s = weak.lock()) s->importPhotoMoment(nullptr);
    };
    menu->importPhotoSlideshowBlock = [weak] {
        if (auto s = weak.lock()) s->importPhotoSlideshow(nullptr);
    };
}

void RHTagDetailViewController::initialShootWithFixedTrack(const Value& fixedTrack) {
    // Unlike initialShoot, this menu gets no selectMusicBlock, as the song is already given by the
    // record. The other entries go through prepareSong first and act only when the song's file is
    // there.
    if (createVC) return;
    auto menu = makeMenu(RHCreateViewController::kBindSongSceneIdentifier);
    if (!menu) return;
    createVC = menu;
    if (auto area = menu->shootVideoView()) {
        if (auto label = std::dynamic_pointer_cast<Label>(area->viewWithTag(RHCreateViewController::kShootLabelTag))) {
            std::string shoot = tagCreationText("shoot now");
            // When the lookup gives back the key itself, the English words are split over two
            // lines. A translated text is used as it comes.
            if (shoot == "shoot now") shoot = "shoot\nnow";
            label->setText(shoot);
        }
    }
    std::weak_ptr<RHTagDetailViewController> weak = self();
    using Start = void (RHTagDetailViewController::*)(const std::shared_ptr<Track>&);
    // Binds a page method to the fixed song, so that the entries below differ only in the method
    // they pass. fixedTrack is captured by value because it is a reference into the dictionary
    // read in tagLoaded, while the tap comes much later.
    auto entry = [weak, fixedTrack](Start start) {
        return [weak, fixedTrack, start] {
            auto s = weak.lock();
            if (!s) return;
            // The callback runs at once when the song's file is on disk, and after the download
            // otherwise. When the song cannot be made or its file is refused, it does not run and
            // nothing starts.
            s->prepareSong(fixedTrack, [weak, start](const std::shared_ptr<Track>& track) {
                if (auto page = weak.lock()) (page.get()->*start)(track);
            });
        };
    };
    menu->shootFirstBlock = entry(&RHTagDetailViewController::shootFirst);
    menu->originalSoundBlock = entry(&RHTagDetailViewController::shootFirst);
    menu->importVideoBlock = entry(&RHTagDetailViewController::importVideo);
    menu->importPhotoMomentBlock = entry(&RHTagDetailViewController::importPhotoMoment);
    menu->importPhotoSlideshowBlock = entry(&RHTagDetailViewController::importPhotoSlideshow);
}

void RHTagDetailViewController::createUsingCurrentTag() {
    // A duet hashtag shifts the header's buttons: this one starts the duet and followThisTag takes
    // over the ordinary menu. Before the record has come this goes to postKlippet, which finds no
    // menu yet and opens nothing.
    if (klippetTag && klippetTag->inDuetValue())
        startDuet();
    else
        postKlippet();
}

void RHTagDetailViewController::followThisTag() {
    if (klippetTag && klippetTag->inDuetValue()) postKlippet();
}

void RHTagDetailViewController::postKlippet() {
    if (auto label = tagShootLabel(entranceType)) RHAnalyticsUtil::event("shoot", *label);
    // The menu exists only after tagLoaded has received a record. A tap before that is still
    // counted by the event above, but opens nothing.
    if (!createVC) return;
    // Tag type 1 skips the menu: the import entry is triggered directly and the menu's view stays
    // hidden.
    if (klippetTag && klippetTag->tagTypeValue() == 1) {
        createVC->importTapped();
        return;
    }
    createVC->view()->setHidden(false);
}

// ---- Shooting and importing ----

std::shared_ptr<Klippet> RHTagDetailViewController::newKlippet(const std::shared_ptr<Track>& track) {
    // The track is null from the plain menu and set when it comes through prepareSong. Only a
    // klippet with a given song is marked by setFixTrackValue. The result can be null, which
    // shootFirst and startImport check before using it.
    if (track) {
        auto klippet = RHKlippetFactory::produceLocalKlippetWithTrack(track, std::nullopt);
        if (klippet) klippet->setFixTrackValue(true);
        return klippet;
    }
    return RHKlippetFactory::produceRandomKlippet();
}

void RHTagDetailViewController::shootFirst(const std::shared_ptr<Track>& track) {
    auto nav = detail_page::makeCaptureFlow();
    auto klippet = newKlippet(track);
    if (!nav || !klippet) return;
    // Without a fixed song, system 8 and later records original sound: the song of the random
    // klippet is taken off and the first screen of the flow is told so. Older systems keep
    // whatever song the factory chose.
    if (!track && Device::systemVersionNumber() >= 8) {
        klippet->setSong(nullptr);
        if (!nav->viewControllers().empty())
            if (auto* capture = dynamic_cast<RHCaptureScreen*>(nav->viewControllers().front().get()))
                capture->setOriginalSoundCapture(true);
    }
    klippet->setVideoSourceValue(1);
    klippet->setCaption(configKlippetCaption());
    // Source and caption are set before the save and the save comes before the capture flow opens,
    // so that what is stored already carries both.
    tagSaveOwnData();
    nav->setKlippet(klippet);
    presentViewController(nav, true);
}

// Common part of the three imports. The video source tells them apart: 2 for a video, 3 for a
// photo moment, 4 for a slideshow, next to the 1 that shootFirst sets for the camera.
void RHTagDetailViewController::startImport(const std::shared_ptr<Track>& track, int videoSource) {
    auto klippet = newKlippet(track);
    if (!klippet) return;
    klippet->setVideoSourceValue(videoSource);
    klippet->setCaption(configKlippetCaption());
    klippet->setMovieURL(std::string(kEmptyMovie));
    tagSaveOwnData();
    // Kept in a member because the calling import method goes on using it after this method has
    // returned. A new import replaces the importer of the one before.
    importer_ = RHFromLibraryTapped::make();
    importer_->klippet = klippet;
    importer_->setBelongingViewController(self());
}

void RHTagDetailViewController::importVideo(const std::shared_ptr<Track>& track) {
    startImport(track, 2);
    if (importer_) importer_->videoTapped();
}

void RHTagDetailViewController::importPhotoMoment(const std::shared_ptr<Track>& track) {
    startImport(track, 3);
    if (importer_) importer_->photoMomentTapped();
}

void RHTagDetailViewController::importPhotoSlideshow(const std::shared_ptr<Track>& track) {
    startImport(track, 4);
    if (importer_) importer_->photoSlideshowTapped();
}

// ---- The fixed song ----

void RHTagDetailViewController::prepareSong(const Value& fixedTrack,
                                            std::function<void(const std::shared_ptr<Track>&)> completeBlock) {
    // There are three ways through: a stored song with its file calls back at once, a stored song
    // without its file goes to downloadSong, and an unknown song is first inserted from the
    // service's dictionary and then downloaded. Without a usable trackId there is nothing to look
    // up by, so the third way is taken.
    auto context = AppContext::localContext();
    std::shared_ptr<Track> track;
    if (auto id = tagTrackIdOf(fixedTrack)) {
        auto found = context->fetchFirst(
            FetchRequest{Track::kEntityName, Predicate::equal("trackInternalID", Value(*id)), {}});
        if (found.ok()) track = std::dynamic_pointer_cast<Track>(*found);
    }
    if (track) {
        // A record can outlive its file, so having a fileURL is not enough; the file itself must
        // be on disk.
        auto path = track->fileURL() ? track->fileURLFullPath() : std::nullopt;
        if (path && FileManager::fileExists(*path)) {
            if (completeBlock) completeBlock(track);
            return;
        }
        downloadSong(track, std::move(completeBlock));
        return;
    }
    auto made = Track::insertInManagedObjectContext(*context);
    if (!made.ok()) {
        RH_LOG(Error) << "hashtag page: cannot make the fixed song: " << made.error().debugDescription();
        return;
    }
    track = *made;
    // A song that was only partly read is still passed on; what was read of it decides whether the
    // download can work.
    if (!track->fromDictionary(fixedTrack)) RH_LOG(Warning) << "hashtag page: the fixed song was not fully read";
    downloadSong(track, std::move(completeBlock));
}

void RHTagDetailViewController::downloadSong(const std::shared_ptr<Track>& track,
                                             std::function<void(const std::shared_ptr<Track>&)> completeBlock) {
    if (!track) return;
    const std::string preview = track->previewURL().value_or("");
    auto& manager = QFBlobDownloadManager::sharedInstance();
    // A download the manager already holds for this preview ends the call without running
    // completeBlock. A second tap during the fetch therefore starts neither a second download nor
    // a second capture.
    if (!preview.empty() && manager.downloaderForURL(preview)) return;

    auto name = preview.empty() ? std::nullopt : QFBlobDownloader::fileNameForURL(preview);
    auto target = name ? fileInFolder(AppFileManager::cachePath(), *name) : std::nullopt;
    // The file may be in the cache folder although the record does not know it. An empty file
    // counts as missing and is fetched again, rather than reported as damaged.
    if (target && FileManager::fileExists(*target) && RHFileManager::fileSize(*target) > 0) {
        if (!RHFileManager::checkMusicFile(*target)) {
            // A refused file would be refused on every tap: it goes, and the next tap fetches it.
            RHFileManager::fileDamagedAlert();
            (void)FileManager::removeItem(*target);
            return;
        }
        // The record gets the bare file name and not the full path, which prepareSong later asks
        // for through fileURLFullPath.
        track->setFileURL(*name);
        tagSaveOwnData();
        if (completeBlock) completeBlock(track);
        return;
    }

    // The overlay is made when first needed and dropped by removeSongFetching. If its scene cannot
    // be made, the song is still downloaded, just without progress or a cancel button.
    if (!songFetching_) {
        songFetching_ = std::dynamic_pointer_cast<RHMusicFetchingViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::musicStoryboard(),
                                                                RHMusicFetchingViewController::kSceneIdentifier));
        if (songFetching_) {
            songFetching_->view()->setFrame(Screen::mainBounds());
            std::weak_ptr<RHTagDetailViewController> weak = self();
            if (auto cancel = songFetching_->cancelButton()) {
                cancel->addAction(
                    "cancelDownload:",
                    [weak](Control&) {
                        if (auto s = weak.lock()) s->cancelDownload();
                    },
                    ControlEvent::TouchUpInside);
            }
        } else {
            RH_LOG(Error) << "hashtag page: no song-download overlay";
        }
    }
    if (songFetching_) {
        if (auto bar = songFetching_->progressbar()) bar->setProgress(0);
        // The navigation controller's view is preferred because it holds the navigation bar too,
        // so the overlay covers the bar along with the page.
        if (NavigationController* nav = navigationController())
            nav->view()->addSubview(songFetching_->view());
        else
            view()->addSubview(songFetching_->view());
    }
    // Set before the download starts: cancelDownload finds the running download through this
    // track's preview URL.
    fetchingTrack_ = track;
    std::weak_ptr<RHTagDetailViewController> weak = self();
    // The finish block holds the page strongly, so the overlay is still taken down and the
    // callback run if the page was left meanwhile. The progress block holds it weakly, as a late
    // progress step can be dropped.
    auto keep = self();
    RHSongCacheUtil::downloadOnlineSong(
        track,
        [weak](float received, float total, int32_t) {
            // The bar is changed on the main run loop, so by the time this runs the overlay may be
            // gone; hence the test inside. A total of 0 or less gives no fraction and is skipped,
            // while 50 of 200 sets 0.25.
            RunLoop::main().post([weak, received, total] {
                auto s = weak.lock();
                if (!s || !s->songFetching_ || total <= 0) return;
                if (auto bar = s->songFetching_->progressbar()) bar->setProgress(received / total);
            });
        },
        [keep, track, completeBlock] {
            // The overlay goes first, so that neither the damaged-file alert nor the capture flow
            // opens beneath it. The end of a download does not prove a usable song, which is why
            // the file is checked before the callback.
            keep->removeSongFetching();
            keep->fetchingTrack_.reset();
            auto path = track->fileURLFullPath();
            if (path && RHFileManager::checkMusicFile(*path)) {
                if (completeBlock) completeBlock(track);
                return;
            }
            RHFileManager::fileDamagedAlert();
            if (path) (void)FileManager::removeItem(*path);
        },
        nullptr);
}

void RHTagDetailViewController::removeSongFetching() {
    // Asking for view() would load a view that was never shown, just to remove it. After the reset
    // the next downloadSong builds a fresh overlay.
    if (songFetching_ && songFetching_->isViewLoaded()) songFetching_->view()->removeFromSuperview();
    songFetching_.reset();
}

void RHTagDetailViewController::cancelDownload() {
    auto& manager = QFBlobDownloadManager::sharedInstance();
    // The track has to be read before the reset below, since its preview URL is the only key to
    // the song's download. The official movie's download, if downloader holds one, is cancelled
    // along with it.
    if (fetchingTrack_ && fetchingTrack_->previewURL()) {
        if (auto song = manager.downloaderForURL(*fetchingTrack_->previewURL())) song->cancelDownloadAndRemoveFile(true);
    }
    fetchingTrack_.reset();
    if (downloader) downloader->cancelDownloadAndRemoveFile(true);
    removeSongFetching();
}

// ---- The duet ----

void RHTagDetailViewController::startDuet() {
    if (auto label = tagShootLabel(entranceType)) RHAnalyticsUtil::event("shoot", *label);
    RHAnalyticsUtil::event("shoot", std::string("Duet"));
    RHAnalyticsUtil::event("duet", std::string("promotedHashtag"));
    // The events above are sent before this check, so a duet tap is counted even when the system
    // check turns it down.
    if (!RHCompatibleUtil::CompatibleWithiOS7Check()) return;
    // officalKlippet is known only after configureCell has met the official klippet in the grid.
    // Until then the first row of the list stands in for it, and an empty list ends the tap.
    std::shared_ptr<Klippet> klippet = officalKlippet;
    if (!klippet) {
        if (auto list = fetchedResultsController()) {
            NQObjectArray rows = list->fetchedObjects();
            if (!rows.empty()) klippet = rows.front().mapped().as<Klippet>();
        }
    }
    if (!klippet) return;
    checkOfficalKlippet(klippet);
}

std::shared_ptr<ProgressHUD> RHTagDetailViewController::showPreparingHud(const Font& font) {
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    hud->removeFromSuperViewOnHide = true;
    hud->labelText = tagCreationText("preparing...");
    hud->labelFont = font;
    // currentHud_ is shared with the sort change and the list's loading, which pass the same
    // member to showReusedHud and showListStatus.
    currentHud_ = hud;
    return hud;
}

// Removes every overlay on the page's view and not just currentHud_: repeated taps during a
// download each add one, while the member remembers only the last.
void RHTagDetailViewController::hideAllHuds() { ProgressHUD::hideAllHUDsForView(*view(), true); }

void RHTagDetailViewController::checkOfficalKlippet(const std::shared_ptr<Klippet>& klippet) {
    if (!klippet) return;
    // A cached movie of kBrokenMovieBytes or less counts as broken. It is removed before the
    // cached test below, so that it is fetched again and not used for the duet. If its size cannot
    // be read, the file stays.
    if (auto cached = klippet->movieURLCachePath(); cached && FileManager::fileExists(*cached)) {
        auto size = FileManager::fileSize(*cached);
        if (size.ok() && *size <= kBrokenMovieBytes) (void)FileManager::removeItem(*cached);
    }
    if (klippet->movieURLIsCached()) {
        duetWithKlippet(klippet);
        return;
    }
    // One movie download at a time: a further tap while it runs only shows the overlay again.
    if (!isDownloading) {
        auto url = klippet->movieURLFullURL();
        if (!url) return;
        // A timer left from an earlier try would otherwise fire into the new download and cancel
        // it too early.
        if (checkProgressTimer) checkProgressTimer->invalidate();
        checkProgressTimer = TimerWeakTarget::scheduledTimerWithTimeInterval<RHTagDetailViewController>(
            kDownloadTimeout, self(), &RHTagDetailViewController::downloadTimerFired, false);
        // The flag and the klippet are set before the start, so that a delegate call finds them in
        // place however early it comes. downloadDidFinishWithSucces takes the movie's target path
        // from downloadingKlippet_.
        isDownloading = true;
        downloadingKlippet_ = klippet;
        downloader = QFBlobDownloadManager::sharedInstance().startDownloadWithURL(
            *url, std::nullopt, std::static_pointer_cast<QFBlobDownloaderDelegate>(self()));
    }
    showPreparingHud(AppFont::appFontRegularWithSize(12));
}

void RHTagDetailViewController::downloadTimerFired(Timer&) { checkDownloadTimeout(); }

void RHTagDetailViewController::checkDownloadTimeout() {
    // The timer fires once, kDownloadTimeout after the start, and arriving data does not push it
    // back. A failed download leaves the timer running but clears the flag, so this test keeps a
    // second alert from showing.
    if (!isDownloading) return;
    if (downloader) downloader->cancelDownloadAndRemoveFile(true);
    showAlertWithTitle(tagCreationText("Connection Issue"),
                       tagCreationText("There seems to be a problem with the network connection. Please try again."));
}

void RHTagDetailViewController::downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>&, uint64_t, uint64_t) {
    isDownloading = true;
}

void RHTagDetailViewController::downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download,
                                                            bool success, const std::optional<std::string>& path) {
    // A report from a download other than the current one is ignored, since it would clear the
    // state of the one still running.
    if (download && downloader && download != downloader) return;
    if (success && path) {
        // The movie must end up where checkOfficalKlippet looks for it, which is the klippet's own
        // cache path. Without that path, the place is worked out from the download's URL.
        std::optional<std::string> target = downloadingKlippet_ ? downloadingKlippet_->movieURLCachePath() : std::nullopt;
        if (!target && download) target = localCachedPath(download->downloadURL());
        // When the download already wrote to the target, removing the old file would delete the
        // new movie itself. Otherwise the old file is cleared away first to free the name for the
        // move.
        if (target && *target != *path) {
            (void)FileManager::removeItem(*target);
            auto moved = FileManager::moveItem(*path, *target);
            if (!moved.ok()) RH_LOG(Error) << "hashtag page: cannot keep the official movie: " << moved.error().debugDescription();
        }
    }
    // Overlays and state are cleared before the duet starts, because duetWithKlippet shows an
    // overlay of its own that a later hideAllHuds would take away.
    hideAllHuds();
    isDownloading = false;
    downloader.reset();
    downloadingKlippet_.reset();
    if (checkProgressTimer) {
        checkProgressTimer->invalidate();
        checkProgressTimer.reset();
    }
    if (success && officalKlippet) duetWithKlippet(officalKlippet);
}

void RHTagDetailViewController::downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download,
                                                         const Error&) {
    if (download && downloader && download != downloader) return;
    showAlertWithTitle(tagCreationText("Sorry"), tagCreationText("download failed"));
    if (downloader) downloader->cancelDownloadAndRemoveFile(true);
    hideAllHuds();
    // With the flag down the next tap can start over; checkOfficalKlippet then replaces the timer,
    // the klippet and the downloader.
    isDownloading = false;
}

void RHTagDetailViewController::duetWithKlippet(const std::shared_ptr<Klippet>& klippet) {
    // This overlay stays up while the factory works and until the capture flow is on screen. The
    // exits for a null klippet, a missing flow or duet, and a factory error each have to hide it
    // themselves.
    showPreparingHud(AppFont::appFontDemiBoldWithSize(15));
    if (!klippet) {
        hideAllHuds();
        return;
    }
    std::weak_ptr<RHTagDetailViewController> weak = self();
    RHKlippetFactory::produceDuetKlippetWithKlippet(
        klippet,
        [weak, klippet](const std::shared_ptr<Klippet>& duet) {
            auto s = weak.lock();
            if (!s) return;
            auto nav = detail_page::makeCaptureFlow();
            if (!nav || !duet) {
                s->hideAllHuds();
                return;
            }
            // The navigation controller gets the new duet, while the capture screen gets the
            // klippet it answers. The caption is set and saved before either is handed over.
            duet->setCaption(s->configKlippetCaption());
            tagSaveOwnData();
            nav->setKlippet(duet);
            if (!nav->viewControllers().empty())
                if (auto* capture = dynamic_cast<RHCaptureScreen*>(nav->viewControllers().front().get()))
                    capture->setDuetKlippet(klippet);
            s->presentViewController(nav, true, [weak] {
                if (auto page = weak.lock()) page->hideAllHuds();
            });
        },
        [weak](const std::optional<Error>&) {
            if (auto s = weak.lock()) s->hideAllHuds();
        });
}

}  // namespace rh
