// RHTagDetailViewController ("Shared" "tagDetailCollectionView"): the hashtag page. A grid of the
// klippets posted under one hashtag (RHTagDetailsKlippetFetchResultsController, most liked or newest
// first) under the hashtag header ("tagDetailHeaderView"), and the featured variant (the featured
// klippets, titled "featured", no creation). Opened by `showMe` and by the router: "tag" links
// (`processScheme`: "tagName" required, "present", "featured", "sort", "entranceType") and
// "shareevent" links (`processActionSheet`: the share sheet of the signed-in user's event card).
//
// Sorting shows one overlay while the list changes order; each order keeps its rows until a memory
// warning. A tap opens the stand-alone viewer on a copy of the list that keeps paging the grid. The
// header's buy and video buttons open the hashtag's fixed song in the store and in the web page.
//
// Creation (RHTagDetailCreation.cpp): the first hashtag record the header delivers sets up the
// create menu ("createVC", or "createBindSongVC" with the fixed song), which lies hidden in the key
// window over the whole screen until "post video"; shooting and importing caption the new klippet
// for the hashtag; a fixed song is made playable first (a stored file, else a download under the
// song-download overlay, which cancel stops); a file the song check refuses is deleted, so the next
// tap downloads it again. The duet answers the official klippet (else the first row): its movie is
// downloaded when not cached (a cached one of 300,000 bytes or fewer counts as broken), with a
// 60 s time-out. The menu's close button hides the menu.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "content/QFBlobDownloader.h"
#include "discover/RHPageHeaders.h"
#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "platform/base/Value.h"

namespace rh {

class Klippet;
class KlippetTag;
class ProgressHUD;
class RHCreateViewController;
class RHFromLibraryTapped;
class RHMusicFetchingViewController;
class RHTagDetailsKlippetFetchResultsController;
class Timer;
class Track;

class RHTagDetailViewController : public RHFetchResultsCollectionViewController,
                                  public RHTagLoadedDelegate,
                                  public QFBlobDownloaderDelegate {
public:
    static constexpr const char* kSceneIdentifier = "tagDetailCollectionView";
    static constexpr const char* kSchemeClassName = "RHTagDetailViewController";
    static constexpr const char* kShareEventMethod = "processActionSheet:";
    static constexpr double kDownloadTimeout = 60;
    // A cached official movie of at most this many bytes counts as broken.
    static constexpr uint64_t kBrokenMovieBytes = 300000;
    static constexpr const char* kEmptyMovie = "have empty movie";

    RHTagDetailViewController();
    ~RHTagDetailViewController() override;
    static std::shared_ptr<RHTagDetailViewController> makeFromScene();
    // The scene and the router's handler class (idempotent).
    static void registerScene();

    static void showMe(const std::shared_ptr<ViewController>& sender, const std::optional<std::string>& tagName,
                       bool present, const std::optional<std::string>& sort, bool featured, int entrance);
    static void processScheme(const Value& argument);
    static void processActionSheet(const Value& argument);

    std::optional<std::string> tagName;
    bool featured = false;
    std::shared_ptr<KlippetTag> klippetTag;
    int entranceType = 0;
    std::shared_ptr<RHTagDetailCollectionHeaderView> headerView;
    std::shared_ptr<RHCreateViewController> createVC;
    std::shared_ptr<Klippet> officalKlippet;
    std::shared_ptr<QFBlobDownloader> downloader;
    std::shared_ptr<Timer> checkProgressTimer;
    bool isDownloading = false;

    std::shared_ptr<RHTagDetailsKlippetFetchResultsController> tagList() const;

    // --- The header's delegate ---
    bool setTagTitle(const std::string& title) override;
    bool tagLoaded(const std::shared_ptr<KlippetTag>& tag) override;

    // --- Actions ---
    void createUsingCurrentTag();
    void followThisTag();
    void recentPopusegmentChanged(SegmentedControl& control);
    void buyOniTunes();
    void openYoutube();
    void back();

    // --- Creation ---
    void postKlippet();
    void startDuet();
    void initialShoot();
    void initialShootWithFixedTrack(const Value& fixedTrack);
    void prepareSong(const Value& fixedTrack, std::function<void(const std::shared_ptr<Track>&)> completeBlock);
    void downloadSong(const std::shared_ptr<Track>& track, std::function<void(const std::shared_ptr<Track>&)> completeBlock);
    void cancelDownload();
    void shootFirst(const std::shared_ptr<Track>& track);
    void importVideo(const std::shared_ptr<Track>& track);
    void importPhotoMoment(const std::shared_ptr<Track>& track);
    void importPhotoSlideshow(const std::shared_ptr<Track>& track);
    void checkOfficalKlippet(const std::shared_ptr<Klippet>& klippet);
    void duetWithKlippet(const std::shared_ptr<Klippet>& klippet);
    void checkDownloadTimeout();
    // The hashtag caption: the hashtag's `videoCaption` and " ", else "#<tagName> ".
    std::string configKlippetCaption() const;

    // --- The official movie's download ---
    void downloadDidReceiveData(const std::shared_ptr<QFBlobDownloader>& download, uint64_t received,
                                uint64_t total) override;
    void downloadDidFinishWithSucces(const std::shared_ptr<QFBlobDownloader>& download, bool success,
                                     const std::optional<std::string>& path) override;
    void downloadDidStopWithError(const std::shared_ptr<QFBlobDownloader>& download, const Error& error) override;

    // --- State, for tests ---
    const std::shared_ptr<ProgressHUD>& currentHud() const { return currentHud_; }
    const std::shared_ptr<RHMusicFetchingViewController>& songFetching() const { return songFetching_; }
    const std::shared_ptr<RHFromLibraryTapped>& importer() const { return importer_; }

    // --- Screen and grid ---
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
    void didReceiveMemoryWarning() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    std::optional<std::string> cellIdentifier() override;
    std::shared_ptr<CollectionViewCell> configureCell(std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath,
                                                      const NQObject& object) override;
    void collectionViewDidSelectItemAtIndexPath(CollectionView& grid, IndexPath path) override;
    std::shared_ptr<ReusableView> collectionViewViewForSupplementaryElementOfKind(CollectionView& grid,
                                                                                 std::string_view kind,
                                                                                 IndexPath path) override;
    void controllerDidChangeContent(RHFetchResultsController& controller) override;

private:
    std::shared_ptr<RHTagDetailViewController> self();
    void wireHeader(RHTagDetailCollectionHeaderView& header);
    // Makes the menu of a scene, lays it hidden in the key window; nullptr when there is none.
    std::shared_ptr<RHCreateViewController> makeMenu(const char* scene);
    std::shared_ptr<Klippet> newKlippet(const std::shared_ptr<Track>& track);
    void startImport(const std::shared_ptr<Track>& track, int videoSource);
    void removeSongFetching();
    void downloadTimerFired(Timer& timer);
    void hideAllHuds();
    std::shared_ptr<ProgressHUD> showPreparingHud(const Font& font);

    std::shared_ptr<ProgressHUD> currentHud_;
    std::shared_ptr<RHMusicFetchingViewController> songFetching_;
    std::shared_ptr<Track> fetchingTrack_;
    std::shared_ptr<RHFromLibraryTapped> importer_;
    std::shared_ptr<Klippet> downloadingKlippet_;
};

}  // namespace rh
