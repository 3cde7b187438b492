/*
 * Shows one track's klippets in a grid under a song header and starts a new recording with that
 * track. A caller opens it through showMe, or a scheme request reaches processScheme, which finds
 * the track in the request, the store or the service and then calls showMe. showMe gives the page
 * its list, track, klippet and entrance before it appears, because viewDidLoad reads them. The
 * header arrives later, from the grid's layout, and its controls call back into the page. Shooting
 * checks a cached preview or fetches the song first; both ways end in startShootingWithKlippet.
 */
#include "discover/RHSongDetailCollectionViewController.h"

#include <cstdlib>

#include "api/Track+ItemFetch.h"
#include "common/AppFileManager.h"
#include "common/CachePaths.h"
#include "content/QFBlobDownloader.h"
#include "content/RHKlippetFactory.h"
#include "content/RHSongCacheUtil.h"
#include "discover/DiscoverSeams.h"
#include "discover/RHDetailPageSupport.h"
#include "discover/RHPageGridCells.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/screens/RHKlippetViewerScreen.h"
#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/entity/Predicate.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/media/Asset.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "platform/ui/Widgets.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHFeatures.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/Track.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/UIHelpers.h"

namespace rh {

namespace song_page_detail {

constexpr const char* kSongHeaderIdentifier = "SongDetailHeaderView";

std::string songText(std::string_view key) { return Bundle::main().localizedString(key); }

// A whole decimal number above 0, else nullopt.
std::optional<int64_t> songPositiveId(const std::string& value) {
    if (value.empty()) return std::nullopt;
    char* end = nullptr;
    const long long id = std::strtoll(value.c_str(), &end, 10);
    // A text without digits leaves end at its start, so "abc" fails the terminator test just as
    // "12ab" does; "0" and "-5" parse but fail the range test.
    if (!end || *end != '\0' || id <= 0) return std::nullopt;
    return int64_t(id);
}

// Falls back to entrance 0 for an empty text, trailing characters or a number outside 32 bits: "2"
// gives 2, "2x" gives 0. The range test comes before the cast because long can be wider than int.
int songEntranceOf(const std::string& value) {
    if (value.empty()) return 0;
    char* end = nullptr;
    const long v = std::strtol(value.c_str(), &end, 10);
    if (!end || *end != '\0' || v < INT32_MIN || v > INT32_MAX) return 0;
    return int(v);
}

// Takes the first match from the remote context. A failed fetch, no match and a row of another
// type all come back as null, so callers need a single test.
template <class T>
std::shared_ptr<T> songStoredRow(const char* entity, Predicate predicate) {
    auto found = AppContext::remoteContext()->fetchFirst(FetchRequest{entity, std::move(predicate), {}});
    return found.ok() ? std::dynamic_pointer_cast<T>(*found) : nullptr;
}

// Picks the label of the "shoot" analytics event. An entrance outside 0 to 2 has no label, and
// createUsingCurrentSong then logs no event but still goes on.
std::optional<std::string> songShootLabel(int entrance) {
    switch (entrance) {
        case 0: return std::string("SongDetailShootNow");
        case 1: return std::string("SongChartShootNow");
        case 2: return std::string("SearchSoundCreate");
        default: return std::nullopt;
    }
}

// "%@" of a localised format filled with `value`.
std::string songFill(std::string format, const std::string& value) {
    // Only the first placeholder is replaced: "by @%@" with "ann" becomes "by @ann". A translation
    // without a placeholder comes back unchanged.
    if (auto at = format.find("%@"); at != std::string::npos) format.replace(at, 2, value);
    return format;
}

}  // namespace song_page_detail

using namespace song_page_detail;

RHSongDetailCollectionViewController::RHSongDetailCollectionViewController()
    : RHFetchResultsCollectionViewController(detail_page::gridLayout()) {}

// Builds the page in code for both registered scenes. The button's handler holds the page weakly,
// since the page owns the navigation item, which owns the button; a strong pointer would keep the
// page alive for good.
std::shared_ptr<RHSongDetailCollectionViewController> RHSongDetailCollectionViewController::makeFromScene() {
    auto page = std::make_shared<RHSongDetailCollectionViewController>();
    page->awakeFromNib();
    std::weak_ptr<RHSongDetailCollectionViewController> weak = page;
    // Its picture: a plus in a square (its title stays empty).
    auto playlist = BarButtonItem::withImage(imageNamed("song_add_playlist"), BarButtonItem::Style::Plain,
                                             [weak](BarButtonItem&) {
                                                 if (auto s = weak.lock()) s->addToPlaylist();
                                             });
    // The navigation item has to take the button here: the page's own field is a weak pointer and
    // would not keep it alive.
    page->navigationItem().setRightBarButtonItem(playlist);
    page->addToPlayListButton = playlist;
    return page;
}

// Gives the typed owner pointer from which the callbacks make their weak ones. The static cast
// holds because shared() refers to this same object.
std::shared_ptr<RHSongDetailCollectionViewController> RHSongDetailCollectionViewController::self() {
    return std::static_pointer_cast<RHSongDetailCollectionViewController>(shared());
}

// Null while no list is set or when the list is of another class, so each caller tests the result.
std::shared_ptr<RHSongDetailsFetchResultsController> RHSongDetailCollectionViewController::songList() const {
    return std::dynamic_pointer_cast<RHSongDetailsFetchResultsController>(fetchedResultsController());
}

void RHSongDetailCollectionViewController::registerScenes() {
    const char* music = AppStoryboard::musicStoryboard();
    // The hasScene tests keep a repeated call from registering a scene twice. The scheme handler
    // below has no such test and is registered on each call.
    if (!Storyboard::hasScene(music, kSceneIdentifier))
        Storyboard::registerScene(music, kSceneIdentifier, [] { return makeFromScene(); });
    if (!Storyboard::hasScene(music, kNavSceneIdentifier)) {
        // The page must be the root of this controller: showMe looks for it at the front of the
        // stack when it presents.
        Storyboard::registerScene(music, kNavSceneIdentifier,
                                  [] { return RHNavigationController::withRoot(makeFromScene()); });
    }
    RHURLSchemaUtil::registerHandlerClass(
        kSchemeClassName, {{std::string(kDefaultSchemeMethod), [](const Value& argument) { processScheme(argument); }}});
}

// ---- Opening ----

void RHSongDetailCollectionViewController::showMe(std::shared_ptr<ViewController> sender,
                                                  const std::shared_ptr<Track>& track,
                                                  const std::shared_ptr<Klippet>& klippet, bool present,
                                                  int entranceType) {
    // Without a sender the topmost screen stands in; if there is none either, or no track, nothing
    // opens.
    if (!sender) {
        if (ViewController* top = RHUIUtils::topMostController()) sender = top->shared();
    }
    if (!sender || !track) return;
    auto* senderNav = dynamic_cast<NavigationController*>(sender.get());
    // A push needs a navigation controller, either the sender itself or one around it. With
    // neither, the page is presented instead, whatever the caller asked for.
    if (!present && !senderNav && !sender->navigationController()) present = true;
    const char* music = AppStoryboard::musicStoryboard();
    std::shared_ptr<NavigationController> nav;
    std::shared_ptr<RHSongDetailCollectionViewController> page;
    if (present) {
        nav = std::dynamic_pointer_cast<NavigationController>(
            Storyboard::instantiateViewControllerWithIdentifier(music, kNavSceneIdentifier));
        if (nav && !nav->viewControllers().empty())
            page = std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(nav->viewControllers().front());
    } else {
        page = std::dynamic_pointer_cast<RHSongDetailCollectionViewController>(
            Storyboard::instantiateViewControllerWithIdentifier(music, kSceneIdentifier));
    }
    // Reached when the scene is not registered or yields another class; in the presenting case
    // also when the navigation controller is empty.
    if (!page) {
        RH_LOG(Error) << "song page: no song page scene";
        return;
    }
    // The list and the fields are set before the page is presented or pushed, because viewDidLoad
    // picks the sort order from entranceType and the title from track.
    auto list = std::make_shared<RHSongDetailsFetchResultsController>();
    list->setTrackID(std::to_string(track->trackInternalIDValue()));
    page->setFetchedResultsController(list);
    page->track = track;
    page->klippet = klippet;
    page->entranceType = entranceType;
    if (present) {
        sender->presentViewController(nav, true);
        return;
    }
    // The navigation controller around the sender goes first; the sender itself is used only when
    // nothing surrounds it. One of the two exists here, or present would have been switched on
    // above.
    NavigationController* target = sender->navigationController();
    if (!target) target = senderNav;
    if (target) target->pushViewController(page, true);
}

// Objects handed over in userInfo win over ids in the parameters, and the ids are looked up in the
// store before the service is asked. A klippet that cannot be found does not stop the page from
// opening.
void RHSongDetailCollectionViewController::processScheme(const Value& argument) {
    const Value& params = argument["requestParams"];
    const Value& info = argument["userInfo"];
    std::shared_ptr<Track> track = info.isDictionary() ? info["track"].ifReference<Track>() : nullptr;
    std::shared_ptr<Klippet> klippet = info.isDictionary() ? info["klippet"].ifReference<Klippet>() : nullptr;
    const std::string klippetBid = detail_page::queryText(params, "klippetBid");
    if (!klippet && !klippetBid.empty())
        klippet = songStoredRow<Klippet>(Klippet::kEntityName, Predicate::equal("bid", Value(klippetBid)));
    // Only a whole number above 0 names a song of the service.
    const std::optional<int64_t> trackId = songPositiveId(detail_page::queryText(params, "trackId"));
    // The store is searched only when no track was handed over and the id is valid; "trackId=abc"
    // goes straight on to the source and foreignId lookup.
    if (!track && trackId)
        track = songStoredRow<Track>(Track::kEntityName, Predicate::equal("trackInternalID", Value(*trackId)));
    const bool present = detail_page::queryText(params, "present") == "1";
    const int entrance = songEntranceOf(detail_page::queryText(params, "entranceType"));
    auto sender = std::dynamic_pointer_cast<ViewController>(schemeSenderOf(argument["sender"]));
    if (track) {
        showMe(sender, track, klippet, present, entrance);
        return;
    }
    // The service lookup needs both values; with either one missing the request ends here without
    // opening anything.
    const std::string source = detail_page::queryText(params, "source");
    const std::string foreignId = detail_page::queryText(params, "foreignId");
    if (source.empty() || foreignId.empty()) return;
    // The request may outlast the screen and the klippet, so it holds both weakly. If the klippet
    // is gone when the answer comes, the page opens without it.
    std::weak_ptr<Klippet> weakKlippet = klippet;
    std::weak_ptr<ViewController> weakSender = sender;
    // Remembers whether there was a sender at all, as an empty weak pointer cannot tell the two
    // cases apart: a request without a sender may open over the topmost screen, but one whose
    // sender has since gone must open nothing.
    const bool hadSender = sender != nullptr;
    TrackItemFetch::getTrackDetails(
        trackId ? std::optional<std::string>(std::to_string(*trackId)) : std::nullopt, foreignId, source,
        [weakKlippet, weakSender, hadSender, present, entrance](const MappedObject& object) {
            auto found = object.as<Track>();
            if (!found) return;
            auto from = weakSender.lock();
            if (hadSender && !from) return;  // the screen that asked is gone
            showMe(from, found, weakKlippet.lock(), present, entrance);
        },
        [source, foreignId](const Error&) {
            RH_LOG(Error) << "Can't find track by source=" << source << ",foreignId=" << foreignId;
        });
}

// ---- Loading and appearing ----

void RHSongDetailCollectionViewController::viewDidLoad() {
    // Entrance 2 starts in recent order unless the feature switch is on. The order is set before
    // the base class's viewDidLoad runs, and the header's switch later takes its position from the
    // same value.
    if (entranceType == 2 && !RHFeatures::sharedInstance().shouldAlwaysLandToMostPopular()) {
        if (auto list = songList()) list->setSort(std::string(RHSongDetailSortByRecent));
    }
    auto grid = collectionView();
    // The cell and header classes must be registered before the grid first asks for them; the
    // identifiers have to match those in cellIdentifier and in the supplementary view method.
    grid->registerClass<RHSongKlippetCollectionCell>(RHSongKlippetCollectionCell::kReuseIdentifier);
    grid->registerSupplementaryClass<RHSongDetailCollectionHeaderView>(kCollectionElementKindSectionHeader,
                                                                       kSongHeaderIdentifier);
    grid->setBackgroundColor(Color::white());
    grid->setAccessibilityIdentifier("songGrid");
    RHFetchResultsCollectionViewController::viewDidLoad();

    if (auto playlist = addToPlayListButton.lock()) playlist->setTitle("");
    detail_page::addTintBand(*grid);
    // The header comes into being when the grid lays out and asks for its supplementary view.
    // Forcing a layout makes that happen now, so that it can be configured below; it may still be
    // missing, hence the null tests.
    if (!headerView) grid->layoutIfNeeded();
    if (headerView) grid->bringSubviewToFront(headerView.get());

    std::string title;
    // The source "em" decides before the artist does: such a track gets the default title even if
    // it names an artist. Otherwise the artist is the title, or "unknown" when the track or its
    // artist is missing.
    if (track && track->trackSource().value_or("") == "em") {
        title = songText("default song");
    } else {
        const std::string artist = track ? track->artist().value_or("") : "";
        title = artist.empty() ? songText("unknown") : artist;
    }
    setTitle(title);
    navigationItem().setTitle(title);
    if (headerView) {
        headerView->configHeaderView(track);
        headerView->updateDataLoadStatus(1);
    }
}

void RHSongDetailCollectionViewController::viewWillAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewWillAppear(animated);
    detail_page::styleNavigationBar(*this, animated);
}

// Opens the page view that viewDidDisappear closes; both calls must use the same name to form a
// pair.
void RHSongDetailCollectionViewController::viewDidAppear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidAppear(animated);
    RHAnalyticsUtil::beginLogPageView("SongDetails");
}

void RHSongDetailCollectionViewController::viewDidDisappear(bool animated) {
    RHFetchResultsCollectionViewController::viewDidDisappear(animated);
    RHAnalyticsUtil::endLogPageView("SongDetails");
}

void RHSongDetailCollectionViewController::viewDidLayoutSubviews() {
    RHFetchResultsCollectionViewController::viewDidLayoutSubviews();
    // Runs after the base class's layout and again on each later pass, so that a change of size
    // reaches the grid.
    detail_page::fitGridItems(*collectionView());
    detail_page::keepGridBelowTheBar(*this, *collectionView());
}

// False also when there is no list or no order has been set, so the page then counts as sorted by
// popularity.
bool RHSongDetailCollectionViewController::sortedByTime() const {
    auto list = songList();
    return list && list->sort() && *list->sort() == RHSongDetailSortByRecent;
}

// ---- Header ----

void RHSongDetailCollectionViewController::wireHeader(RHSongDetailCollectionHeaderView& header) {
    // The page keeps the header, and the header keeps these handlers, so they hold the page weakly
    // to avoid a cycle. Call this once for each header view; the caller does so only when the view
    // is a new one.
    std::weak_ptr<RHSongDetailCollectionViewController> weak = self();
    // The bar's white tint would leave the chosen order white on white.
    header.recentPopuSeg->setTintColor(AppColor::appTintColor());
    // The page answers the title's links, as their sender.
    header.songTitleLabel->onLinkTap = [weak](const std::string& url) {
        if (auto s = weak.lock()) s->attributedLabelDidSelectLinkWithURL(url);
    };
    header.btnCreate->addAction(
        "createUsingCurrentSong:",
        [weak](Control&) {
            if (auto s = weak.lock()) s->createUsingCurrentSong();
        },
        ControlEvent::TouchUpInside);
    header.btnBuy->addAction(
        "buyOniTunes:",
        [weak](Control&) {
            if (auto s = weak.lock()) s->buyOniTunes();
        },
        ControlEvent::TouchUpInside);
    // Both buttons share one action and pass themselves along, which lets viewOnYoutube tell the
    // cover from the small icon in its event.
    for (const auto& button : {header.youtubeButton, header.youtubeBigButton}) {
        button->addAction(
            "viewOnYoutube:",
            [weak](Control& sender) {
                if (auto s = weak.lock()) s->viewOnYoutube(&sender);
            },
            ControlEvent::TouchUpInside);
    }
    detail_page::wireSortSwitch(header, [weak](SegmentedControl& seg) {
        if (auto s = weak.lock()) s->recentPopusegmentChanged(seg);
    });
}

std::shared_ptr<ReusableView> RHSongDetailCollectionViewController::collectionViewViewForSupplementaryElementOfKind(
    CollectionView& grid, std::string_view kind, IndexPath path) {
    if (kind != kCollectionElementKindSectionHeader) return nullptr;
    auto header = std::dynamic_pointer_cast<RHSongDetailCollectionHeaderView>(
        grid.dequeueReusableSupplementaryViewOfKind(kind, kSongHeaderIdentifier, path));
    if (!header) return nullptr;
    // The grid may hand back the same view on a later request. Its handlers are already in place
    // then, so only a different view is wired.
    if (header != headerView) {
        // The first header is configured by viewDidLoad, right after the layout that created it. A
        // later replacement gets no such visit and must be given the track here.
        const bool replacing = headerView != nullptr;
        headerView = header;
        wireHeader(*header);
        if (replacing) header->configHeaderView(track);
        grid.bringSubviewToFront(header.get());
    }
    // Set on each request, not just for a new view, so that the switch follows the list's order:
    // segment 1 is recent, segment 0 anything else.
    header->recentPopuSeg->setSelectedSegmentIndex(sortedByTime() ? 1 : 0);
    return header;
}

// ---- Sorting ----

void RHSongDetailCollectionViewController::recentPopusegmentChanged(SegmentedControl& control) {
    // The progress display goes up before the sort starts. The same HUD is handed to
    // showListStatus once the list reports its change.
    detail_page::showReusedHud(currentHud_, *view());
    if (auto list = songList()) list->sortBy(detail_page::sortOfSwitch(control));
}

void RHSongDetailCollectionViewController::controllerDidChangeContent(RHFetchResultsController& controller) {
    // The base class handles the change first; the status shown afterwards then describes the
    // updated list.
    RHFetchResultsCollectionViewController::controllerDidChangeContent(controller);
    detail_page::showListStatus(currentHud_, headerView.get(), controller);
}

// ---- Grid ----

std::optional<std::string> RHSongDetailCollectionViewController::cellIdentifier() {
    return std::string(RHSongKlippetCollectionCell::kReuseIdentifier);
}

std::shared_ptr<CollectionViewCell> RHSongDetailCollectionViewController::configureCell(
    std::shared_ptr<CollectionViewCell> cell, IndexPath indexPath, const NQObject& object) {
    auto songCell = std::dynamic_pointer_cast<RHSongKlippetCollectionCell>(cell);
    // A cell of another class is returned untouched.
    if (!songCell) return cell;
    // The rank only makes sense in popularity order, so it is hidden when sorting by time. The
    // flag is set for each use because a reused cell still carries the previous value, and before
    // the cell is configured.
    if (songList()) songCell->shouldShowRank = !sortedByTime();
    songCell->configureWithIndexPath(indexPath, object.mapped().as<Klippet>());
    return cell;
}

void RHSongDetailCollectionViewController::collectionViewDidSelectItemAtIndexPath(CollectionView&, IndexPath path) {
    RHAnalyticsUtil::event("ClickOneThumbnail", std::string("SongDetail"));
    detail_page::pushKlippetViewer(*this, fetchedResultsController(), path, false, std::nullopt, "song page");
}

// ---- Links ----

void RHSongDetailCollectionViewController::buyOniTunes() {
    // An empty link counts as none: nothing opens and no event is logged.
    if (!track || track->buyLink().value_or("").empty()) return;
    RHAnalyticsUtil::event("buySound", track->title());
    detail_page::openBuyLink(*track->buyLink());
}

void RHSongDetailCollectionViewController::viewOnYoutube(const Control* sender) {
    if (!track || track->youtubeLink().value_or("").empty()) return;
    const bool cover = headerView && sender == headerView->youtubeBigButton.get();
    RHAnalyticsUtil::event("viewOnYoutubeClick", std::string(cover ? "Cover" : "SmallIcon"));
    detail_page::openVideoPage(*this, *track->youtubeLink());
}

void RHSongDetailCollectionViewController::back() {
    NavigationController* nav = navigationController();
    // With more than one controller in the stack the page was pushed and is popped. As the root,
    // or without a navigation controller, it can only be dismissed.
    if (nav && nav->viewControllers().size() > 1) {
        nav->popViewControllerAnimated(true);
        return;
    }
    dismissViewControllerAnimated(true);
}

// ---- Shoot now ----

void RHSongDetailCollectionViewController::addToPlaylist() {}

void RHSongDetailCollectionViewController::attributedLabelDidSelectLinkWithURL(const std::string& url) {
    RHURLSchemaUtil::postScheme(std::dynamic_pointer_cast<RHSchemeTarget>(shared()), url);
}

void RHSongDetailCollectionViewController::createUsingCurrentSong() {
    // A shoot now whose song is still being fetched ends in its own capture screen: a second tap
    // meanwhile starts nothing.
    if (shootNowHud_) return;
    // Logged before the track is tested, so a tap counts even when the page has no track.
    if (auto label = songShootLabel(entranceType)) RHAnalyticsUtil::event("shoot", *label);
    if (!track) return;
    // Stays empty when the page was opened without a klippet; the new klippet then records no
    // source of inspiration.
    std::optional<int64_t> inspiredBy;
    if (klippet) inspiredBy = klippet->klippetIDValue();
    auto made = RHKlippetFactory::produceLocalKlippetWithTrack(track, inspiredBy);
    if (!made) return;
    // The page's song is the service's copy; the klippet's own-data copy may hold an older flag.
    if (track->bannedValue() != 0) {
        showAlertWithTitle(songText("Restricted Song"),
                           songText("As per request from the artist, songs from this artist cannot be uploaded to "
                                "reelhop at this moment. Please pick a different song instead."));
        return;
    }
    // Stays empty when the track has no preview address or no file name can be made from it. The
    // code then takes the fetching route below, as it does for a file not yet in the cache.
    std::optional<std::string> file;
    if (auto preview = track->previewURL(); preview && !preview->empty()) {
        if (auto name = QFBlobDownloader::fileNameForURL(*preview)) file = fileInFolder(AppFileManager::cachePath(), *name);
    }
    std::weak_ptr<RHSongDetailCollectionViewController> weak = self();
    if (file && FileManager::fileExists(*file)) {
        auto asset = URLAsset::make(*file);
        const std::string path = *file;
        // The answer is moved to the main run loop because it shows alerts and opens screens. The
        // closures keep the asset and the new klippet alive until then, but not the page.
        asset->loadValuesAsynchronously(
            {std::string(kAssetKeyTracks), std::string(kAssetKeyPlayable)}, [weak, asset, made, path]() mutable {
                RunLoop::main().post([weak, asset, made, path] {
                    auto s = weak.lock();
                    if (!s) return;
                    // Both values must have loaded before isPlayable is asked. The first failure
                    // shows its alert, deletes the cached file and ends the attempt; with the file
                    // gone, the next tap fetches the song again.
                    for (std::string_view key : {kAssetKeyTracks, kAssetKeyPlayable}) {
                        Error error;
                        if (asset->statusOfValueForKey(key, &error) == AssetKeyStatus::Failed) {
                            s->assetFailedToPrepareForPlayback(error);
                            (void)FileManager::removeItem(path);
                            return;
                        }
                    }
                    if (asset->isPlayable()) {
                        s->startShootingWithKlippet(made);
                        return;
                    }
                    // Loading can succeed for a file that still cannot be played. This error is
                    // built by hand with the two keys that assetFailedToPrepareForPlayback shows
                    // as title and message.
                    Value info = Value::dictionary();
                    info.set(std::string(kLocalizedDescriptionKey), std::string("Item cannot be played"));
                    info.set(std::string(kLocalizedFailureReasonKey),
                             std::string("The assets tracks were loaded, but could not be made playable."));
                    s->assetFailedToPrepareForPlayback(Error("RHMusicPreviewPlayer", 0, std::move(info)));
                    (void)FileManager::removeItem(path);
                });
            });
        return;
    }
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    hud->removeFromSuperViewOnHide = true;
    // From here until the song cache answers, this pointer makes the test at the top of the method
    // turn away further taps.
    shootNowHud_ = hud;
    std::optional<std::string> movie;
    if (klippet) {
        // A klippet whose source is "RHLocal" has its movie at the full path, any other at the
        // cache path. Without a klippet no movie is passed on.
        movie = klippet->klippetSource().value_or("") == "RHLocal" ? klippet->movieURLFullPath()
                                                                  : klippet->movieURLCachePath();
    }
    // The new klippet's own song is preferred, with the page's track as the fallback. The same
    // object is fetched and later tested, so the test concerns the song that was asked for.
    auto songOfKlippet = made->song() ? made->song() : track;
    RHSongCacheUtil::refreshSongCache(songOfKlippet, movie, std::make_shared<detail_page::KitProgressHud>(hud),
                                      [weak, made, songOfKlippet] {
                                          RunLoop::main().post([weak, made, songOfKlippet] {
                                              auto s = weak.lock();
                                              if (!s) return;
                                              // Cleared before the result is tested, so that a
                                              // fetch without a usable file still lets the user
                                              // tap again.
                                              s->shootNowHud_.reset();
                                              // The song cache answers also when no file came.
                                              if (!RHSongCacheUtil::canCutSong(songOfKlippet)) return;
                                              s->startShootingWithKlippet(made);
                                          });
                                      });
}

void RHSongDetailCollectionViewController::assetFailedToPrepareForPlayback(const Error& error) {
    // The reason becomes the alert's message only if it is text; otherwise the message stays
    // empty.
    const Value& reason = error.userInfo()[std::string(kLocalizedFailureReasonKey)];
    showAlertWithTitle(error.localizedDescription(), reason.isString() ? reason.stringValue() : std::string(),
                       songText("OK"));
}

void RHSongDetailCollectionViewController::startShootingWithKlippet(const std::shared_ptr<Klippet>& newKlippet) {
    // Both callers arrive here after a wait, during which another screen may have been presented
    // over the page. The attempt is then dropped with just a log entry.
    if (presentedViewController()) {
        RH_LOG(Warning) << "song page: shoot now while a screen is presented over the page, nothing opened";
        return;
    }
    auto nav = detail_page::makeCaptureFlow();
    if (!nav || !newKlippet) return;
    // The capture flow must have its klippet before it is presented.
    nav->setKlippet(newKlippet);
    if (klippet) {
        auto author = klippet->author();
        const std::string me = RHUserBasic::currentUser()->userId();
        // The author's numeric id is turned into text because the current user's id is compared as
        // a string.
        const bool mine = author && std::to_string(author->userIDValue()) == me;
        const std::string handle = author ? author->uniqueHandler().value_or("") : "";
        // The credit is written only for somebody else's klippet whose author has a handle. With
        // the handle "ann" and an untranslated format the caption reads "inspired by @ann".
        if (author && !mine && !handle.empty()) {
            newKlippet->setCaption(songFill(songText("inspired by @%@"), handle));
            // Saved before the capture screen opens. A failed save is only logged, and the screen
            // opens all the same.
            auto saved = AppContext::localContext()->saveToPersistentStoreAndWait();
            if (!saved.ok()) RH_LOG(Error) << "song page: cannot save the caption: " << saved.error().debugDescription();
        }
    }
    presentViewController(nav, true);
}

}  // namespace rh
