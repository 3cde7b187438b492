// The people picker that starts a conversation: a search bar over the list of people the user may
// message ("user/directList"), searched by name 0.5 s after the last change of the text (the timer
// runs in the common modes, so it fires while the list scrolls; only the last text within the
// pause is searched, an empty text lists everybody). While the search bar is edited a dimming
// overlay lies under it; tapping it ends editing without searching; the keyboard's search key ends
// editing too (a pending search still runs once). The list loads further pages at its end with the
// same keyword; a pick goes to the host (pickPeopleViewControllerDidPickPeople), which checks the
// person may be messaged and opens the chat; "close" dismisses the picker.
//
// MQPickPeopleSearchContainerViewController: the screen with the search bar; its embed segue
// "content" brings the list. MQPickPeopleTableViewController: the list. MQPeopleCell: one person
// (name, "@handle", avatar).
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "lists/screens/NQFetchedResultsTableViewController.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"

namespace rh {

class MQPeopleCell : public NQTableViewCell {
public:
    explicit MQPeopleCell(Style style = Style::Default, const std::string& reuseIdentifier = {});
    std::shared_ptr<Label> nickname, lblRemark;
    std::shared_ptr<ImageView> userAvatar;

    // The object is an MQUserViewModel (a Value reference).
    void configureWithIndexPath(IndexPath indexPath, const NQObject& object) override;
    void prepareForReuse() override;
    void layoutSubviews() override;

private:
    std::vector<Subscription> bindings_;
};

class MQPickPeopleTableViewController : public NQFetchedResultsTableViewController {
public:
    const std::string& keyword() const { return keyword_; }
    // Stores the keyword, hands it to the list and refreshes the list.
    void setKeyword(std::string keyword);

    void viewDidLoad() override;
    bool initWithInfinateScroll() override { return true; }
    std::optional<std::string> cellIdentifierForIndexPath(IndexPath) override { return std::string("cell"); }
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView&, IndexPath) override { return 60; }
    std::shared_ptr<ViewController> defaultPlaceHolderVC() override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

private:
    std::string keyword_;
};

class MQPickPeopleSearchContainerViewController : public ViewController, public SearchBarDelegate {
public:
    static constexpr double kSearchDelay = 0.5;

    std::shared_ptr<SearchBar> searchBar;  // the scene's outlet
    std::shared_ptr<MQPickPeopleTableViewController> vc;
    std::shared_ptr<View> searchOverlay;
    std::shared_ptr<Timer> timer;

    void viewDidLoad() override;
    // The search bar, the list and the overlay begin below the navigation bar (the screen's view
    // lies under it).
    void viewDidLayoutSubviews() override;
    void prepareForSegue(StoryboardSegue& segue, const std::any& sender) override;

    void searchBarTextDidBeginEditing(SearchBar& bar) override;
    void searchBarTextDidChange(SearchBar& bar, const std::string& text) override;
    void searchBarSearchButtonClicked(SearchBar& bar) override;
    void overlayTapped();
    void searchWithTimer();
    void searchUserByNickName();
    // The close button's action.
    void close();

private:
    std::weak_ptr<MQPickPeopleSearchContainerViewController> weakSelf();
};

}  // namespace rh
