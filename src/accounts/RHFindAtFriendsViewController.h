// RHFindAtFriendsViewController (the root of "Friends" "atFriendsNav"): picks one person to
// mention. The first list is the friends list ("findFriendsTable") in pick mode over the opener's
// list source; with `allowSearch` a search bar looks people up by handle after a 0.5 s pause in
// typing (a weak-target timer in the common modes), in a second copy of the list made at the first
// search and kept ("MentionNoContent" as its empty view). Empty text shows the first list again;
// the text of the last answered search only swaps the lists back; any other text is searched
// (the handle list trims it). `lastSearchKey` changes when a search's refresh ends, also after a
// failure. Closing: in a stack of two or more the block hears nil and the picker pops; presented,
// it dismisses and the block hears nil once the dismissal is done. A pick hands the user to the
// block and dismisses (in the list).
//
// RHMentionPlaceHolderViewController ("Shared" "MentionNoContent"): one centred line "nobody
// found".
//
// makeForMention(done): the opener's part, as the caption editor needs it: the scene's navigation
// controller with the picker set up (handle list "", preload, infinite scroll, search) and `done`
// as its block.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "lists/screens/RHMentionPicking.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "widgets/RHClickDetectedView.h"

namespace rh {

class RHFindFriendsViewController;
class RHUserTableViewPlaceHolderViewController;
class Timer;

class RHMentionPlaceHolderViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "MentionNoContent";
    void loadView() override;
};

class RHFindAtFriendsViewController : public ViewController,
                                      public RHMentionPicking,
                                      public SearchBarDelegate,
                                      public ClickEventDelegate {
public:
    static constexpr const char* kNavSceneIdentifier = "atFriendsNav";
    static constexpr double kSearchPause = 0.5;
    static constexpr double kSearchBarHeight = 44;

    RHFindAtFriendsViewController();
    static void registerScenes();
    // The opener's navigation controller with the picker set up; `done` hears the user or nil.
    static std::shared_ptr<ViewController> makeForMention(std::function<void(std::shared_ptr<User>)> done);

    bool emedded = false, isSocialMediaList = false;
    std::shared_ptr<SearchBar> searchBar;
    std::shared_ptr<View> tableViewContainer;
    std::shared_ptr<RHClickDetectedView> searchOverlay;
    std::optional<std::string> lastSearchKey;
    std::shared_ptr<Timer> timer;
    std::shared_ptr<ViewController> placeHolderVC, placeHolderVC2;

    void searchWithTimer();
    void searchUserByNickName();
    void close();
    // The first list and the results list (nullptr before the first search).
    std::shared_ptr<RHFindFriendsViewController> firstList() const;
    std::shared_ptr<RHFindFriendsViewController> resultsList() const;
    // Whether the keyboard observers are installed.
    bool observesKeyboard() const { return observing_; }

    void loadView() override;
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }
    bool prefersStatusBarHidden() const override { return !showStatusbar; }

    void searchBarTextDidBeginEditing(SearchBar& bar) override;
    void searchBarTextDidChange(SearchBar&, const std::string&) override { searchWithTimer(); }
    void searchBarSearchButtonClicked(SearchBar&) override { searchWithTimer(); }
    void singleClicked(RHClickDetectedView&) override { searchWithTimer(); }
    void doubleClicked(RHClickDetectedView&) override { searchWithTimer(); }
    unsigned clickEventsAnswered() const override { return SingleClicked | DoubleClicked; }

private:
    void removeOverlay();
    std::weak_ptr<RHFindAtFriendsViewController> weakSelf();
    bool observing_ = false;
};

}  // namespace rh
