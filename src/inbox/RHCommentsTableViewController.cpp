/*
 * Shows a klippet's comments and offers the actions the viewer may take on each. The base class
 * loads and tracks the rows; this class measures them, binds them to cells and supplies a picture
 * for an empty list. Selecting a row asks actionsForCell for a list built from who wrote the
 * comment and who owns the klippet, and shows it as an action sheet. Like, promote, delete and
 * report run in the cell, replying is handed on by notification, and best-fan and block requests
 * are sent from here under a progress HUD. The klippet has to be set before rows are bound.
 */
#include "inbox/RHCommentsTableViewController.h"

#include "api/UserActions.h"
#include "common/NotificationCenterAddition.h"
#include "inbox/RHCommentTableViewCell2.h"
#include "lists/RHKlippetListsFetchResultsController.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Storyboard.h"
#include "services/RHAnalyticsUtil.h"
#include "services/RHFeatures.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "widgets/AppLook.h"
#include "widgets/ImageHelpers.h"
#include "widgets/TextHelpers.h"

namespace rh {

namespace comment_list_detail {

std::string localized(std::string_view key) { return Bundle::main().localizedString(key); }

// A missing user gives "", the same as a user without an id, so comparisons must rule out an empty
// id first.
std::string bidOf(const std::shared_ptr<User>& user) { return user ? user->bid() : std::string(); }

std::shared_ptr<Comment> commentOf(const NQObject& object) { return object.mapped().as<Comment>(); }

}  // namespace comment_list_detail

// For request and sheet callbacks, which may run after the list has been closed and must not keep
// it alive.
std::weak_ptr<RHCommentsTableViewController> RHCommentsTableViewController::weakSelf() {
    return std::static_pointer_cast<RHCommentsTableViewController>(shared());
}

void RHCommentsTableViewController::registerPlaceholderScene() {
    Storyboard::registerScene(AppStoryboard::sharedStoryboard(), kPlaceholderScene, [] {
        auto vc = ViewController::make();
        vc->setViewBuilder([](ViewController&) {
            auto view = std::make_shared<View>(Rect(0, 0, 320, 400));
            view->setAccessibilityIdentifier("commentPlaceHolder");
            view->setBackgroundColor(Color::clear());
            auto picture = std::make_shared<ImageView>(Rect(110, 120, 100, 100));
            // setCommentPlaceHolder finds the picture by this tag; the two must stay the same.
            picture->setTag(1);
            picture->setContentMode(ContentMode::Center);
            // With 110 pt on each side of a 100 pt picture in a 320 pt view, margins that stretch
            // alike keep it centred at other widths.
            picture->setAutoresizingMask(Autoresizing::FlexibleLeftMargin | Autoresizing::FlexibleRightMargin);
            view->addSubview(picture);
            return view;
        });
        return vc;
    });
}

// Measures the text as the cell will draw it: the same link passes, since bold links run wider and
// can add a line, and the same widths, 200 pt beside a thumbnail and 255 pt otherwise. kRowChrome
// is added for what surrounds the text. A text 34 pt high thus gives 34 + kRowChrome, and an empty
// one kRowChrome alone.
double RHCommentsTableViewController::heightForComment(const Comment& comment, const TextAttributes& text,
                                                       const TextAttributes& link) {
    const std::string body = comment.commentText().value_or("");
    if (body.empty()) return kRowChrome;
    AttributedString measured(body, text);
    applyTagLinkToAttrString(measured, link);
    applyAtLinkToAttrString(measured, link);
    const double width = RHCommentTableViewCell2::showsKlippet(comment.commentTypeValue())
                             ? RHCommentTableViewCell2::kThumbnailTextWidth
                             : RHCommentTableViewCell2::kTextWidth;
    return measured.boundingSize(width, text.font.value_or(AppFont::appFontRegularWithSize(14))).height + kRowChrome;
}

void RHCommentsTableViewController::viewDidLoad() {
    // The measuring fonts come before the base class's set-up, so any height asked for during it
    // is already right. They have to match the fonts the cell sets in setUp.
    defaultCommentTextAtt.font = AppFont::appFontRegularWithSize(14);
    linkCommentTextAtt.font = AppFont::appFontBoldWithSize(14);
    RHFetchResultsTableViewController::viewDidLoad();
    auto table = tableView();
    table->setAccessibilityIdentifier("commentsTable");
    table->setBackgroundColor(Color::clear());
    // Must be registered under the identifier that cellIdentifier returns, as that is how rows are
    // obtained.
    table->registerClass<RHCommentTableViewCell2>(RHCommentTableViewCell2::kReuseIdentifier);
    if (auto control = refreshControl()) control->setTintColor(Color::white());
    if (auto footer = table->infiniteScrollingView())
        footer->setActivityIndicatorViewStyle(InfiniteScrollingIndicatorStyle::White);
}

void RHCommentsTableViewController::viewWillAppear(bool animated) {
    RHFetchResultsTableViewController::viewWillAppear(animated);
    RHAnalyticsUtil::beginLogPageView("comments");
}

void RHCommentsTableViewController::viewDidAppear(bool animated) {
    RHFetchResultsTableViewController::viewDidAppear(animated);
    // The first load runs once, on the first appearance; coming back from another screen does not
    // load again. If preLoad is already true, this load is skipped altogether.
    if (!preLoad) {
        firstLoad();
        preLoad = true;
    }
}

void RHCommentsTableViewController::viewWillDisappear(bool animated) {
    RHFetchResultsTableViewController::viewWillDisappear(animated);
    RHAnalyticsUtil::endLogPageView("comments");
}

void RHCommentsTableViewController::firstLoadCompletion() {
    RHFetchResultsTableViewController::firstLoadCompletion();
    auto list = fetchedResultsController();
    // Checked only once the first load is done, because before that every list is empty and the
    // picture would show over comments still on their way.
    if (list && list->numberOfFetchedObjects() == 0) setCommentPlaceHolder();
}

void RHCommentsTableViewController::setCommentPlaceHolder() {
    const char* storyboard = AppStoryboard::sharedStoryboard();
    if (!Storyboard::hasScene(storyboard, kPlaceholderScene)) {
        RH_LOG(Error) << "comments: no \"" << kPlaceholderScene << "\" scene";
        return;
    }
    // Kept in a member so that the controller lives as long as its view may be on screen.
    placeHolderVC = Storyboard::instantiateViewControllerWithIdentifier(storyboard, kPlaceholderScene);
    auto view = placeHolderVC->view();
    view->setBackgroundColor(Color::clear());
    // Takes the table's present size, so the picture is laid out for the list rather than for the
    // scene's 320 by 400.
    view->setFrame(tableView()->bounds());
    if (auto picture = std::dynamic_pointer_cast<ImageView>(view->viewWithTag(1))) {
        // Without the image the picture view stays blank and the placeholder is still installed.
        if (auto bubble = imageNamed("chatbubble_working"))
            picture->setImage(imageWithOverColor(*bubble, Color::rgba(1, 1, 1, 0.1)));
    }
    setPlaceholderView(view);
}

std::optional<std::string> RHCommentsTableViewController::cellIdentifier() {
    return std::string(RHCommentTableViewCell2::kReuseIdentifier);
}

std::shared_ptr<TableViewCell> RHCommentsTableViewController::configureCell(std::shared_ptr<TableViewCell> cell,
                                                                            IndexPath indexPath, const NQObject& object) {
    if (auto row = std::dynamic_pointer_cast<RHCommentTableViewCell2>(cell)) {
        // The cell needs the klippet to lower its comment count on a delete, and
        // configureWithIndexPath does not set it.
        row->setKlippet(klippet);
        row->configureWithIndexPath(indexPath, comment_list_detail::commentOf(object));
    }
    return cell;
}

void RHCommentsTableViewController::updateCell(std::shared_ptr<TableViewCell> cell, IndexPath indexPath,
                                               const NQObject& object) {
    // A changed comment is bound again from scratch, which is how an edit saved by the cell's
    // actions reaches the row.
    configureCell(std::move(cell), indexPath, object);
}

std::optional<double> RHCommentsTableViewController::tableViewHeightForRowAtIndexPath(TableView&, IndexPath path) {
    auto list = fetchedResultsController();
    auto comment = list ? comment_list_detail::commentOf(list->objectAtIndexPath(path)) : nullptr;
    if (!comment) return kRowChrome;
    return heightForComment(*comment, defaultCommentTextAtt, linkCommentTextAtt);
}

// Builds the sheet's entries in display order, with "cancel" last, a place
// tableViewDidSelectRowAtIndexPath relies on. For the viewer's own comment under someone else's
// klippet the result is like, delete, cancel. For a stranger's comment there it is reply, like,
// report, cancel, plus the best-fan entry if the viewer follows the commenter. Without a comment
// the list is empty.
std::vector<RHCommentsTableViewController::Action> RHCommentsTableViewController::actionsForCell(
    const std::shared_ptr<RHCommentTableViewCell2>& cell) {
    using comment_list_detail::bidOf;
    using comment_list_detail::localized;
    std::vector<Action> actions;
    auto comment = cell ? cell->comment() : nullptr;
    if (!comment) return actions;
    auto commenter = comment->commentBy();
    // Empty when there is no viewer id. The checks below reject that case, since a missing
    // commenter also yields "" and would otherwise pass for the viewer.
    const std::string viewer = RHUserBasic::currentUser()->bid();
    const bool byViewer = !viewer.empty() && bidOf(commenter) == viewer;
    const bool viewerOwns = !viewer.empty() && klippet && bidOf(klippet->author()) == viewer;
    std::weak_ptr<RHCommentTableViewCell2> weakCell = cell;
    auto weak = weakSelf();
    // Wraps a cell method as an action. It runs on the comment the cell holds when the button is
    // pressed, and does nothing if the cell is gone.
    auto onCell = [weakCell](void (RHCommentTableViewCell2::*action)()) {
        return [weakCell, action] {
            if (auto c = weakCell.lock()) ((*c).*action)();
        };
    };

    if (!byViewer) {
        actions.push_back({localized("reply"), [comment] {
                               NotificationCenter::defaultCenter().post(kCommentReplyNotification, Value::reference(comment));
                           }});
    }
    if (RHFeatures::sharedInstance().shouldEnableCommentPromote() && viewerOwns) {
        actions.push_back({localized(comment->featuredValue() ? "demote" : "promote on top"),
                           onCell(&RHCommentTableViewCell2::featureComment)});
    }
    actions.push_back({localized(comment->likedValue() ? "unlike this comment" : "like this comment"),
                       onCell(&RHCommentTableViewCell2::likeComment)});
    if (!byViewer && commenter && commenter->followingValue()) {
        // Read now and captured, so the request does what the title promised even if the flag
        // changes while the sheet is open.
        const bool bestFan = commenter->isBBFValue();
        actions.push_back({localized(bestFan ? "take BFF back" : "make Best Fan Forever"), [weak, comment, bestFan] {
                               if (auto self = weak.lock()) self->complimentCommenter(comment, !bestFan);
                           }});
    }
    // Blocking is offered only under the viewer's own klippet, and never against themselves.
    if (!byViewer && viewerOwns) {
        const bool blocked = commenter && commenter->blockedValue();
        actions.push_back({localized(blocked ? "unblock this user" : "block user"), [weak, weakCell, comment, blocked] {
                               auto self = weak.lock();
                               if (self && weakCell.lock()) self->blockCommenter(comment, !blocked);
                           }});
    }
    // Either the writer or the klippet's owner may delete; the trailing true makes the sheet show
    // the entry as destructive.
    if (byViewer || viewerOwns) {
        actions.push_back({localized("delete"), onCell(&RHCommentTableViewCell2::deleteComment), true});
    }
    if (!byViewer) actions.push_back({localized("report abuse"), onCell(&RHCommentTableViewCell2::flagComment)});
    actions.push_back({localized("cancel"), {}});
    return actions;
}

void RHCommentsTableViewController::tableViewDidSelectRowAtIndexPath(TableView& table, IndexPath path) {
    table.deselectRowAtIndexPath(path, false);
    auto cell = std::dynamic_pointer_cast<RHCommentTableViewCell2>(table.cellForRowAtIndexPath(path));
    if (!cell || !cell->comment()) return;
    // Shared with the handler, because the sheet answers after this method has returned.
    auto actions = std::make_shared<std::vector<Action>>(actionsForCell(cell));
    auto sheet = std::make_shared<ActionSheet>();
    // Stops before the last entry, which becomes the cancel button. Buttons are added in list
    // order, so button index and action index are the same: in like, delete, cancel the
    // destructive button is 1. The list has at least like and cancel here, so back() is valid.
    for (size_t i = 0; i + 1 < actions->size(); ++i) {
        sheet->addButtonWithTitle((*actions)[i].title);
        if ((*actions)[i].destructive) sheet->setDestructiveButtonIndex(i);
    }
    sheet->setCancelButtonTitle(actions->back().title);
    sheet->handler = [actions](ActionSheet&, size_t index, const std::string&) {
        // The cancel entry has no function, so the second test makes it a plain dismissal.
        if (index < actions->size() && (*actions)[index].run) (*actions)[index].run();
    };
    sheet->showInView(*cell);
}

void RHCommentsTableViewController::complimentCommenter(const std::shared_ptr<Comment>& comment, bool make) {
    auto commenter = comment ? comment->commentBy() : nullptr;
    // Without the commenter's id nothing is sent, so no HUD would ever be hidden: none shows.
    if (!commenter || !commenter->userID()) {
        RH_LOG(Warning) << "best fan: the commenter has no user id";
        return;
    }
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    auto weak = weakSelf();
    // Shared by all four outcomes. It owns the HUD and the commenter, so the flag is set even if
    // the list has closed; only the toast needs the list.
    auto finish = [weak, hud, commenter](bool bestFan, const char* toast) {
        hud->hide(true);
        commenter->setIsBBFValue(bestFan);
        if (auto self = weak.lock()) Toast::makeToast(*self->view(), comment_list_detail::localized(toast));
    };
    const std::string userId = std::to_string(*commenter->userID());
    if (make) {
        UserActions::compliment(
            userId, [finish](const MappingResult&) { finish(true, "this user can now duet with you."); },
            [finish](const Error&) { finish(false, "failed to make BFF, please retry"); });
    } else {
        // A failure sets the flag back to what it was before the request: true here, false for a
        // failed attempt to make a best fan.
        UserActions::uncompliment(
            userId, [finish](const MappingResult&) { finish(false, "this user can no longer duet with you."); },
            [finish](const Error&) { finish(true, "failed to take back, please retry"); });
    }
}

void RHCommentsTableViewController::blockCommenter(const std::shared_ptr<Comment>& comment, bool block) {
    auto commenter = comment ? comment->commentBy() : nullptr;
    // Blocking goes by the public id, unlike the best-fan requests, which use the numeric user id.
    const std::optional<std::string> bid = commenter ? std::optional<std::string>(commenter->bid()) : std::nullopt;
    // Without the commenter's id nothing is sent, so no HUD would ever be hidden: none shows.
    if (!bid || bid->empty()) {
        RH_LOG(Warning) << "block: the commenter has no public id";
        return;
    }
    auto hud = ProgressHUD::showHUDAddedTo(*view(), true);
    // Success and failure both hide the HUD; leaving it out of either would keep the list covered.
    auto success = [hud](const MappingResult&) { hud->hide(true); };
    auto failure = [hud](const Error&) { hud->hide(true); };
    if (block) UserActions::blockUser(bid, success, failure);
    else UserActions::unblockUser(bid, success, failure);
}

}  // namespace rh
