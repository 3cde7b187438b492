// RHSongDetailCollectionViewController ("Music" "songDetailCollectionView", in its navigation
// controller "songDetailNav"): the song page. A grid of the klippets made on one song
// (RHSongDetailsFetchResultsController, most liked or newest first; ranks shown unless newest first)
// under the song header ("SongDetailHeaderView"), the song's store and video links, and shoot-now:
// a new klippet on the song, inspired by the klippet the page was opened from, captioned
// "inspired by @<handle>" when that klippet is another user's.
//
// Opened by `showMe`, by the router's "song" links (`processScheme`: the song and klippet as
// "userInfo" objects, else "trackId" and "klippetBid" looked up in the server store, else the
// service asked by "source" and "foreignId"; "trackId" counts only as a whole number above 0), and
// by the stand-alone viewer, which fills it through RHSongPageScreen.
//
// Shoot now: a banned song is refused; a cached song file is checked off the main thread (tracks,
// playable) and deleted when it cannot be played; a missing one comes through the song cache under an
// overlay, and capture starts only when the file is there.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "discover/RHPageHeaders.h"
#include "feed/FeedSeams.h"
#include "lists/screens/RHFetchResultsCollectionViewController.h"
#include "platform/base/Error.h"
#include "platform/base/Value.h"

namespace rh {

class Klippet;
class ProgressHUD;
class RHSongDetailsFetchResultsController;
class Track;

class RHSongDetailCollectionViewController : public RHFetchResultsCollectionViewController,
                                             public RHSongPageScreen,
                                             public RHSchemeTarget {
public:
    static constexpr const char* kSceneIdentifier = RHSongPageScreen::kSceneIdentifier;
    static constexpr const char* kNavSceneIdentifier = "songDetailNav";
    static constexpr const char* kSchemeClassName = "RHSongDetailCollectionViewController";

    RHSongDetailCollectionViewController();
    static std::shared_ptr<RHSongDetailCollectionViewController> makeFromScene();
    // The two scenes and the router's handler class (idempotent).
    static void registerScenes();

    static void showMe(std::shared_ptr<ViewController> sender, const std::shared_ptr<Track>& track,
                       const std::shared_ptr<Klippet>& klippet, bool present, int entranceType);
    static void processScheme(const Value& argument);

    std::shared_ptr<Track> track;
    std::shared_ptr<Klippet> klippet;
    int entranceType = 0;
    std::shared_ptr<RHSongDetailCollectionHeaderView> headerView;
    // The scene's bar button on the right (the navigation item holds it): its title is cleared on
    // load and its action does nothing.
    std::weak_ptr<BarButtonItem> addToPlayListButton;

    std::shared_ptr<RHSongDetailsFetchResultsController> songList() const;

    // --- What the viewer hands over ---
    void setSongPageList(std::shared_ptr<RHFetchResultsController> list) override { setFetchedResultsController(list); }
    void setSongPageEntranceType(int type) override { entranceType = type; }
    void setSongPageTrack(std::shared_ptr<Track> song) override { track = std::move(song); }
    void setSongPageKlippet(std::shared_ptr<Klippet> from) override { klippet = std::move(from); }

    // --- Actions ---
    void createUsingCurrentSong();
    void recentPopusegmentChanged(SegmentedControl& control);
    void buyOniTunes();
    void viewOnYoutube(const Control* sender);
    void back();
    void addToPlaylist();
    void assetFailedToPrepareForPlayback(const Error& error);
    void startShootingWithKlippet(const std::shared_ptr<Klippet>& newKlippet);
    // A link tapped in the header's title: to the router, with the page as its sender.
    void attributedLabelDidSelectLinkWithURL(const std::string& url);

    // The overlay of the sort change and of the list's loading.
    const std::shared_ptr<ProgressHUD>& currentHud() const { return currentHud_; }
    // The overlay of shoot now while the song's file is fetched; set from the fetch's start to its end.
    const std::shared_ptr<ProgressHUD>& shootNowHud() const { return shootNowHud_; }

    // --- Screen and grid ---
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewDidLayoutSubviews() override;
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
    std::shared_ptr<RHSongDetailCollectionViewController> self();
    void wireHeader(RHSongDetailCollectionHeaderView& header);
    bool sortedByTime() const;

    std::shared_ptr<ProgressHUD> currentHud_;
    std::shared_ptr<ProgressHUD> shootNowHud_;
};

}  // namespace rh
