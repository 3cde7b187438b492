// RHSelectMusicViewController (scene "selectMusic"): the picker's one song-list screen over an older
// list: a category's songs, a catalogue search's results, or the device's own songs ("my songs")
// with a search bar of its own whose results show in an embedded second list over it. Rows are
// RHMusicCell (70 pt); every row of the list and of its results child shares one preview player.
//
// The screen that makes it chooses the list and the switches before the view loads. Selecting a row
// picks the song (RHMusicCell::clicked); the picked Track goes to `changeScene`: a device song by a
// blocked artist gets "Restricted Song"; the file must load ("tracks", "playable", off the main
// thread) and play; then, from the preview screen (its klippet has a movieURL) only the klippet's
// song changes and the flow pops back to it, otherwise the klippet (made when the flow carries
// none) gets the song and "captureViewController" is pushed.
//
// Search: my songs trim only line breaks and search at every keystroke; catalogue searches trim
// spaces too. A keyword equal to the last one sends nothing; empty text hides the results (kept).
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lists/screens/RHFetchResultsTableViewController.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TextInput.h"

namespace rh {

class Error;
class RHMusicPreviewPlayer;
class Track;

class RHSelectMusicViewController : public RHFetchResultsTableViewController, public SearchBarDelegate {
public:
    static constexpr const char* kSceneIdentifier = "selectMusic";
    static std::shared_ptr<RHSelectMusicViewController> makeFromScene();
    RHSelectMusicViewController();
    ~RHSelectMusicViewController() override;

    bool localFlag() const { return localFlag_; }
    // Also sets the list's own flag when it is a device-song list.
    void setLocalFlag(bool local);
    bool allowSearch = false;
    std::shared_ptr<RHMusicPreviewPlayer> player;
    const std::shared_ptr<SearchBar>& searchBar() const { return searchBar_; }
    const std::shared_ptr<RHSelectMusicViewController>& searchResultsTableViewController() const { return results_; }
    const std::shared_ptr<ViewController>& placeHolderViewController() const { return placeHolderVC_; }
    const std::shared_ptr<ProgressHUD>& hud() const { return hud_; }
    const std::optional<std::string>& lastSearchKey() const { return lastSearchKey_; }

    void changeScene(std::shared_ptr<Track> song);
    static bool checkIfInBlackList(const std::string& artist);
    void assetFailedToPrepareForPlayback(const Error& error);
    void reSearch();
    void viewWillHide();
    void appEnterBackground();
    void back();

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string("MusicCell"); }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                                 const NQObject& object) override;
    std::optional<bool> tableViewCanEditRowAtIndexPath(TableView&, IndexPath) override { return false; }
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return 70; }
    std::optional<double> tableViewHeightForHeaderInSection(TableView&, size_t) override;
    std::shared_ptr<View> tableViewViewForHeaderInSection(TableView&, size_t) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;
    void scrollViewDidScroll(ScrollView& scrollView) override;

    void searchBarTextDidChange(SearchBar&, const std::string& searchText) override;
    void searchBarSearchButtonClicked(SearchBar&) override;

private:
    std::shared_ptr<RHSelectMusicViewController> self();
    void makeSearchHeader();
    void setUpSearch();
    void setUpPlaceholderBySource();
    void continueHandOff(std::shared_ptr<Track> song, std::shared_ptr<class Klippet> klippet);

    bool localFlag_ = false;
    std::shared_ptr<SearchBar> searchBar_;
    std::shared_ptr<View> searchHeader_;
    std::shared_ptr<RHSelectMusicViewController> results_;
    std::shared_ptr<ViewController> placeHolderVC_;
    std::shared_ptr<ProgressHUD> hud_;
    std::optional<std::string> lastSearchKey_;
    bool observing_ = false;
};

}  // namespace rh
