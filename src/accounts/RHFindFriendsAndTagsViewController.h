// RHFindFriendsAndTagsViewController ("Discovery" "RHFindFriendsAndTagsViewController"): the search
// under the discover tab's field. Three sliding tabs, "people", "tags" and "sounds" (scenes
// "kRHSearchFriendsViewControllerID", "kRHSearchTagsViewControllerID",
// "kRHSearchSongsViewControllerID"), indicator red (255, 15, 18), a third of the screen each; each
// tab embeds its results list, a newer table screen over a keyword search list with an
// RHNotFoundUserView as its empty view. At load the hashtag and sound tabs search the empty keyword.
//
// The host hands itself over with setFatherController; the search field is reached through
// RHSearchFieldHost (the host answers it for its field). searchBykeyWord runs the keyword in the
// current tab, reset shows the current tab's start state (people: the hot users, others: the
// empty keyword). A tab switch lowers the keyboard, records "search" with the tab left ("people",
// "tags", "song"), and with an empty field sets the field's placeholder ("search people", "search
// tags", "search sounds") and resets; with text it searches it in the new tab under a HUD.
//
// Results lists: a one-character keyword is ignored; any other keyword becomes the list's keyword
// and the list refreshes (under a HUD, or with the loading view); rows 50 points. Taps: a person
// pushes the profile ("isSelf" for the signed-in user), a hashtag posts
// "reelhop://tag?tagName=<percent-encoded>&entranceType=2", a sound pushes the song page
// (RHSongPageScreen) with entrance 2.
//
// Main thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "discover/DiscoverSeams.h"
#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "platform/ui/SlidingTabController.h"
#include "platform/ui/ViewController.h"

namespace rh {

class Label;
class RHKeywordSearchFetchedResultsController;

// The empty view of a results list: 0 people, 1 hashtags, 2 sounds, anything else blank.
class RHNotFoundUserView : public View {
public:
    RHNotFoundUserView(Rect frame, int type);
    std::shared_ptr<Label> iconLabel, contentLabel;
};

enum class RHSearchKind { People = 0, Tags = 1, Sounds = 2 };

class RHSearchResultsViewController : public NQFetchedResultsTableViewController {
public:
    static constexpr double kRowHeight = 50;
    explicit RHSearchResultsViewController(RHSearchKind kind);
    RHSearchKind kind() const { return kind_; }
    bool isLoading = false;

    // One behaviour for the three searches.
    void searchByKeyword(const std::string& keyword, bool withHud);
    void searchUserByNickName(const std::string& keyword, bool withHud) { searchByKeyword(keyword, withHud); }
    void searchTagByTagName(const std::string& keyword, bool withHud) { searchByKeyword(keyword, withHud); }
    void searchSongBySongName(const std::string& keyword, bool withHud) { searchByKeyword(keyword, withHud); }
    // People: the empty nickname with the loading view.
    void showHotUsers();
    std::shared_ptr<RHKeywordSearchFetchedResultsController> searchList() const;
    // "reelhop://tag?tagName=<name, every reserved character escaped>&entranceType=2".
    static std::string tagLink(const std::string& tagName);

    void viewDidLoad() override;
    bool initWithPullToRefresh() override { return false; }
    bool initWithInfinateScroll() override { return true; }
    bool shouldShowLoadingStatus() override { return isLoading; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override;
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return kRowHeight; }
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

private:
    void refreshWithLoading(bool withHud);
    RHSearchKind kind_;
};

class RHSearchFriendsFetchViewController : public RHSearchResultsViewController {
public:
    RHSearchFriendsFetchViewController() : RHSearchResultsViewController(RHSearchKind::People) {}
};
class RHSearchTagsFetchViewController : public RHSearchResultsViewController {
public:
    RHSearchTagsFetchViewController() : RHSearchResultsViewController(RHSearchKind::Tags) {}
};
class RHSearchSongsFetchViewController : public RHSearchResultsViewController {
public:
    RHSearchSongsFetchViewController() : RHSearchResultsViewController(RHSearchKind::Sounds) {}
};

// A tab: a container that embeds its results list (`subChildVC`).
class RHSearchTabViewController : public ViewController {
public:
    explicit RHSearchTabViewController(RHSearchKind kind);
    std::shared_ptr<RHSearchResultsViewController> subChildVC;
    void startSearch(const std::string& keyword, bool withHud);
    void startSearchUser(const std::string& keyword, bool withHud) { startSearch(keyword, withHud); }
    void startSearchTags(const std::string& keyword, bool withHud) { startSearch(keyword, withHud); }
    void startSearchSongs(const std::string& keyword, bool withHud) { startSearch(keyword, withHud); }
    void showHotUsers();
    void loadView() override;

private:
    RHSearchKind kind_;
};

class RHSearchFriendsViewController : public RHSearchTabViewController {
public:
    RHSearchFriendsViewController() : RHSearchTabViewController(RHSearchKind::People) {}
};
class RHSearchTagsViewController : public RHSearchTabViewController {
public:
    RHSearchTagsViewController() : RHSearchTabViewController(RHSearchKind::Tags) {}
};
class RHSearchSongsViewController : public RHSearchTabViewController {
public:
    RHSearchSongsViewController() : RHSearchTabViewController(RHSearchKind::Sounds) {}
};

class RHFindFriendsAndTagsViewController : public ViewController,
                                           public SlidingTabControllerDelegate,
                                           public RHDiscoverSearchScreen {
public:
    static constexpr const char* kSceneIdentifier = "RHFindFriendsAndTagsViewController";
    static void registerScenes();
    static std::shared_ptr<RHFindFriendsAndTagsViewController> loadFromStoryboard();

    std::weak_ptr<ViewController> fatherController;
    std::shared_ptr<SlidingTabController> slideSegmentController;
    std::shared_ptr<RHSearchTabViewController> searchFriendsVC, searchTagsVC, searchSongsVC;
    std::shared_ptr<RHSearchTabViewController> currentController;

    // The discover tab's calls.
    void setFatherController(const std::shared_ptr<ViewController>& father) override { fatherController = father; }
    void searchBykeyWord(const std::string& text, bool withHud) override;
    void reset() override;

    void setupUI();
    void viewDidLoad() override;
    void didSelectViewController(SlidingTabController& tabs, ViewController& selected) override;

private:
    RHSearchFieldHost* field() const;
};

}  // namespace rh
