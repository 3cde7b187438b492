// RHCommentsTableViewController: the comments of one klippet, newest first, inside the comment
// sheet: the older table screen over RHKlippetCommentsFetchResultsController (set by the sheet),
// rows RHCommentTableViewCell2 ("commentCell2"), heights measured from the comment's text, the
// empty-list picture ("Shared" "commentPlaceHolderVC") after a first load that found nothing, and
// on a tapped row the action sheet whose buttons depend on who wrote the comment, who owns the
// klippet and the state of both (reply, promote, like, best fan, block, delete, report, cancel).
//
// The first load runs once, when the list first appears (`preLoad` off until then); a failed one
// leaves the stored rows and no picture. It is the rows' sender of links (an RHSchemeTarget).
//
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lists/screens/RHFetchResultsTableViewController.h"
#include "shell/RHURLSchemaUtil.h"

namespace rh {

class Comment;
class Klippet;
class RHCommentTableViewCell2;

class RHCommentsTableViewController : public RHFetchResultsTableViewController, public RHSchemeTarget {
public:
    static constexpr double kRowChrome = 14 + 15 + 14;
    static constexpr const char* kPlaceholderScene = "commentPlaceHolderVC";

    std::shared_ptr<Klippet> klippet;
    TextAttributes defaultCommentTextAtt;
    TextAttributes linkCommentTextAtt;

    // Registers "Shared" "commentPlaceHolderVC".
    static void registerPlaceholderScene();

    // The height of a comment's row: its text (with the link fonts) at 255 points, 200 for the kinds
    // with a thumbnail, plus 43; 43 for no text.
    static double heightForComment(const Comment& comment, const TextAttributes& text, const TextAttributes& link);

    // One button of the action sheet: its title and what it does.
    struct Action {
        std::string title;
        std::function<void()> run;
        bool destructive = false;
    };
    // The buttons for the comment of `cell`, in order, "cancel" last.
    std::vector<Action> actionsForCell(const std::shared_ptr<RHCommentTableViewCell2>& cell);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void firstLoadCompletion() override;
    void setCommentPlaceHolder();

    std::optional<std::string> cellIdentifier() override;
    std::shared_ptr<TableViewCell> configureCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                                 const NQObject& object) override;
    void updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath, const NQObject& object) override;
    std::optional<double> tableViewHeightForRowAtIndexPath(TableView& table, IndexPath path) override;
    void tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) override;

    // Best fan on (make) or off (take back) for the commenter; the HUD over the list meanwhile.
    void complimentCommenter(const std::shared_ptr<Comment>& comment, bool make);
    // Block or unblock the commenter.
    void blockCommenter(const std::shared_ptr<Comment>& comment, bool block);

private:
    std::weak_ptr<RHCommentsTableViewController> weakSelf();
};

}  // namespace rh
