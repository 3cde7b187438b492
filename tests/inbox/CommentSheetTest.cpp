// The comment list (the action sheet by role, heights, the empty picture, best fan and block) and
// the comment sheet (posting, mentions, replies, opening, the keyboard, closing).
#include <algorithm>
#include <tuple>

#include "api/RHSessionToken.h"
#include "common/NotificationCenterAddition.h"
#include "inbox/CommentsTestSupport.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "lists/screens/RHMentionPicking.h"
#include "platform/base/Log.h"
#include "platform/graphics/TextMeasurer.h"
#include "support/ScreenSnapshot.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigParametersViewModel.h"
#include "store/RHCoreDataManager.h"

namespace rh::test {
namespace {

// Tests the comment list and the sheet around it, from the buttons offered on a comment to
// posting, mentions, the keyboard and deep links. Two fixtures share the same support: one sets up
// users for the list, the other also stores a klippet with three comments for the sheet. Network
// outcomes are steered by swapping the session token, and waits pump the loop until the answer
// shows. LogWatch, used where a log line is the only visible result, listens from its construction
// to its destruction.
class LogWatch {
public:
    // The sink holds this, so the watch has to stay at one address while it is registered. It
    // notes a message that contains the text anywhere.
    explicit LogWatch(std::string text)
        : id_(Log::addSink([this, text = std::move(text)](LogLevel, std::string_view, int, std::string_view message) {
              if (message.find(text) != std::string_view::npos) seen_ = true;
          })) {}
    ~LogWatch() { Log::removeSink(id_); }
    // A copy would carry the same sink id and remove the sink a second time, while the sink went
    // on reporting to the first object.
    LogWatch(const LogWatch&) = delete;
    LogWatch& operator=(const LogWatch&) = delete;
    bool seen() const { return seen_.load(); }

private:
    // Atomic so that messages logged from other threads can set it. It stands before id_ because
    // members are initialized in this order, and the sink registered for id_ may run at once.
    std::atomic<bool> seen_{false};
    int id_;
};

// Keeps the order, so comparing the result checks the order of the buttons as well as their
// presence.
std::vector<std::string> titlesOf(const std::vector<RHCommentsTableViewController::Action>& actions) {
    std::vector<std::string> out;
    for (const auto& a : actions) out.push_back(a.title);
    return out;
}

class CommentListTest : public CommentsTest {
protected:
    void SetUp() override {
        CommentsTest::SetUp();
        me_ = user("me", 900, std::string("myself"));
        owner_ = user("owner", 500, std::string("olly"));
        bob_ = user("bob", 600, std::string("bob"));
    }
    std::shared_ptr<User> me_, owner_, bob_;
};

TEST_F(CommentListTest, ActionSheetOffersTheButtonsOfEachRole) {
    // klippetOwner and commenter are keys into the users map below; following tells whether the
    // commenter is followed, and gate whether searching comments from the cloud stays on.
    struct Case {
        const char* name;
        std::string klippetOwner;
        std::string commenter;
        bool following;
        bool gate;
        std::vector<std::string> titles;
    };
    // Delete is offered on the viewer's own comment or own klippet, and block only on others'
    // comments under the own klippet. The fan button needs a followed commenter, as the third and
    // fourth cases show. The last case turns off both following and the gate: the first takes away
    // the fan button, the second "promote on top".
    const std::vector<Case> cases = {
        {"own comment on another's klippet", "owner", "me", false, true, {"like this comment", "delete", "cancel"}},
        {"another's comment on the viewer's klippet", "me", "bob", true, true,
         {"reply", "promote on top", "like this comment", "make Best Fan Forever", "block user", "delete", "report abuse",
          "cancel"}},
        {"a third party's klippet", "owner", "bob", true, true,
         {"reply", "like this comment", "make Best Fan Forever", "report abuse", "cancel"}},
        {"a third party's klippet, not following", "owner", "bob", false, true,
         {"reply", "like this comment", "report abuse", "cancel"}},
        {"the viewer's klippet, gate off", "me", "bob", false, false,
         {"reply", "like this comment", "block user", "delete", "report abuse", "cancel"}},
    };
    std::map<std::string, std::shared_ptr<User>> users = {{"me", me_}, {"owner", owner_}, {"bob", bob_}};
    auto k = klippet(owner_);
    save();
    auto sheet = openSheet(k);
    ASSERT_TRUE(sheet);
    auto list = sheet->commentsVC();
    int64_t id = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The gate is not turned on again, so cases that need it have to stand before the one that
        // turns it off. The wait is there because the stored value is not relied on to be readable
        // at once.
        if (!c.gate) {
            ASSERT_TRUE(RHConfigParametersViewModel::sharedInstance()
                            ->storeParametersContent(R"({"search-comments-from-cloud": false})")
                            .ok());
            ASSERT_TRUE(waitFor([] { return !RHConfigParametersViewModel::sharedInstance()->search_comments_from_cloud(); }, 60));
        }
        // One klippet serves all cases and only its author changes, so the role comes from the
        // records and not from the sheet that was opened.
        k->setAuthor(users[c.klippetOwner]);
        users[c.commenter]->setFollowingValue(c.following);
        // A cell made by hand is enough, as the actions are worked out from the cell's klippet and
        // comment; it never enters the table.
        auto cell = std::make_shared<RHCommentTableViewCell2>();
        cell->setKlippet(k);
        cell->configureWithIndexPath({0, 0}, comment(++id, users[c.commenter], "text"));
        EXPECT_EQ(titlesOf(list->actionsForCell(cell)), c.titles);
    }
}

TEST_F(CommentListTest, TappingARowShowsTheSheetAndReplyPostsTheComment) {
    auto k = klippet(me_);
    auto c = comment(1, bob_, "hello there");
    save();
    auto sheet = openSheet(k);
    ASSERT_TRUE(sheet);
    auto table = sheet->commentsVC()->tableView();
    ASSERT_TRUE(driver_.tapRow(*table, {0, 0}).ok());
    auto sheets = ActionSheet::visibleSheets();
    ASSERT_EQ(sheets.size(), 1u);
    EXPECT_EQ(sheets[0]->buttonTitles().front(), "reply");
    EXPECT_EQ(sheets[0]->buttonTitles().back(), "cancel");
    expectScreenSnapshot("tests/inbox/snapshots/comment-actions.png");
    // The button reaches the input by way of the notification: the list posts the comment, and the
    // sheet that hears it writes the handle and a space.
    ASSERT_TRUE(driver_.pressSheetButton("reply").ok());
    EXPECT_EQ(notifications_, std::vector<std::string>{"CommentReply c1"});
    EXPECT_EQ(sheet->commentInputTextField()->text(), "@bob ");
}

TEST_F(CommentListTest, HeightsMeasureTheTextAtTheKindsWidth) {
    // With each character 10 points wide, the line breaks below follow from counting and not from
    // the fonts on the machine.
    TextMeasurer::shared().setFixedAdvanceForTesting(10.0);
    auto k = klippet(owner_);
    TextAttributes text, link;
    text.font = Font{"AvenirNext-Regular", 14};
    link.font = Font{"AvenirNext-Bold", 14};
    const double line = TextMeasurer::shared().metrics(*text.font).lineHeight;
    // 22 characters: 220 points, one line at 255, two at 200.
    const std::string words = "aaaaa bbbbb ccccc dddd";
    struct Case {
        int32_t type;
        std::optional<std::string> body;
        double height;
    };
    // 43 is the height without any text. The same 22 characters take one line for type 1 and two
    // for type 5, whose label is narrower. Empty and missing text both add no line at all.
    const std::vector<Case> cases = {
        {1, words, line + 43},
        {5, words, 2 * line + 43},
        {1, std::string(""), 43},
        {4, std::nullopt, 43},
    };
    int64_t id = 0;
    for (const auto& c : cases) {
        auto row = comment(++id, bob_, "", c.type);
        // The text is set after creation so that a case can store no text at all, which is
        // different from an empty one.
        row->setCommentText(c.body);
        EXPECT_DOUBLE_EQ(RHCommentsTableViewController::heightForComment(*row, text, link), c.height) << id;
    }
    (void)k;
}

TEST_F(CommentListTest, EmptyPictureAfterAFirstLoadThatFoundNothingGoesWithTheFirstRow) {
    auto k = klippet(owner_);
    save();
    auto sheet = openSheet(k);
    ASSERT_TRUE(sheet);
    auto list = sheet->commentsVC();
    auto placeholder = list->placeholderView();
    ASSERT_TRUE(placeholder);
    // The picture hangs in the table itself, so having no superview later means that it has been
    // taken away.
    EXPECT_EQ(placeholder->superview(), list->tableView().get());
    auto picture = std::dynamic_pointer_cast<ImageView>(placeholder->viewWithTag(1));
    ASSERT_TRUE(picture && picture->image());
    expectScreenSnapshot("tests/inbox/snapshots/comment-sheet-empty.png");
    comment(1, bob_, "first!");
    save();
    // The stored comment reaches the list through the saved store, with no new load asked for, and
    // the pump lets that change arrive.
    pump();
    EXPECT_EQ(placeholder->superview(), nullptr);
}

TEST_F(CommentListTest, FailedFirstLoadKeepsStoredRowsWithoutPicture) {
    // The token has to be stale before the sheet opens, because the first load starts with the
    // opening.
    RHSessionToken::setProvider([] { return std::string("stale-token"); });
    auto k = klippet(owner_);
    comment(1, bob_, "kept from before");
    save();
    auto sheet = openSheet(k);
    ASSERT_TRUE(sheet);
    pump();
    EXPECT_EQ(sheet->commentsVC()->tableView()->numberOfRowsInSection(0), 1u);
    EXPECT_EQ(sheet->commentsVC()->placeholderView(), nullptr);
    // Even once the list is emptied, no picture: it only comes after a successful first load.
    ASSERT_TRUE(AppContext::remoteContext()->deleteObject(AppContext::remoteContext()->fetchFirst(FetchRequest("Comment")).value()).ok());
    // Emptying the store gives the same zero rows as the test above, so the failed first load is
    // the only reason left for showing no picture.
    save();
    pump();
    EXPECT_EQ(sheet->commentsVC()->tableView()->numberOfRowsInSection(0), 0u);
    EXPECT_EQ(sheet->commentsVC()->placeholderView(), nullptr);
}

TEST_F(CommentListTest, BestFanAndBlockAskTheServiceUnderAHudThatAlwaysGoes) {
    auto k = klippet(me_);
    auto c = comment(1, bob_, "hi");
    // No bid, no id and no handle: nothing that a request path could be built from.
    auto anonymous = user("", std::nullopt, std::nullopt);
    auto orphan = comment(2, anonymous, "who am I");
    save();
    auto sheet = openSheet(k);
    ASSERT_TRUE(sheet);
    auto list = sheet->commentsVC();
    // make says whether the fan status is given or taken back, refused whether the service turns
    // the request down. The four cases are all their combinations.
    struct Case {
        bool make;
        bool refused;
        bool bestFanAfter;
        std::string toast;
    };
    const std::vector<Case> cases = {
        {true, false, true, "this user can now duet with you."},
        {true, true, false, "failed to make BFF, please retry"},
        {false, false, false, "this user can no longer duet with you."},
        {false, true, true, "failed to take back, please retry"},
    };
    for (const auto& cs : cases) {
        SCOPED_TRACE(cs.toast);
        RHSessionToken::setProvider([refused = cs.refused] { return std::string(refused ? "stale" : "session-token"); });
        // The flag starts as the opposite of what is asked for, so an accepted request has to
        // change it and a refused one has to leave it as it was.
        bob_->setIsBBFValue(!cs.make);
        list->complimentCommenter(c, cs.make);
        EXPECT_TRUE(driver_.hudOn(*list->view()));
        // In the refused cases the awaited flag equals the starting one, so only the toast shows
        // that the answer has arrived. Giving and being refused, for example, starts at false and
        // ends at false.
        ASSERT_TRUE(waitFor([&] { return bob_->isBBFValue() == cs.bestFanAfter && !driver_.toastTexts().empty(); }, 60));
        EXPECT_EQ(driver_.toastTexts().back(), cs.toast);
        // Three seconds let the toast and the HUD run out, so the next case does not find this
        // one's toast.
        driver_.advance(3);
        settle();
        // The HUD may still hang in the view once it has faded, so either no HUD or one that is
        // not shown will do.
        EXPECT_FALSE(driver_.hudOn(*list->view()) && driver_.hudOn(*list->view())->isShownToUser());
    }
    // Two each, because the refused request reaches the service as well. These paths carry the
    // user's number, 600, while blocking uses the bid "bob".
    EXPECT_EQ(requestsTo("POST", "rest/v2/users/compliment/600"), 2u);
    EXPECT_EQ(requestsTo("POST", "rest/v2/users/uncompliment/600"), 2u);

    RHSessionToken::setProvider([] { return std::string("session-token"); });
    list->blockCommenter(c, true);
    EXPECT_TRUE(waitForRequests("PUT", "/rest/v2/users/bob/block", 1));
    list->blockCommenter(c, false);
    EXPECT_TRUE(waitForRequests("DELETE", "/rest/v2/users/bob/block", 1));
    pump(1);
    settle();
    EXPECT_FALSE(driver_.hudOn(*list->view()) && driver_.hudOn(*list->view())->isShownToUser());

    // A commenter without ids: no HUD, nothing sent.
    const size_t sent = double_->service().requests().size();
    list->complimentCommenter(orphan, true);
    list->blockCommenter(orphan, true);
    EXPECT_FALSE(driver_.hudOn(*list->view()));
    // The pump comes before the count is compared, so a request sent late would still be noticed.
    pump();
    EXPECT_EQ(double_->service().requests().size(), sent);
}

class CommentSheetTest : public CommentsTest {
protected:
    void SetUp() override {
        CommentsTest::SetUp();
        owner_ = user("owner", 500, std::string("olly"));
        bob_ = user("bob", 600, std::string("bob"));
        // The count of 3 is what the posting tests start from. The record is saved here because
        // deep links look it up by its key.
        klippet_ = klippet(owner_, 3);
        save();
    }
    // Types as the user does, one character after another.
    void typeInto(RHCommentsViewController& sheet, const std::string& text) {
        // Focus is asked for only when the input lacks it, so a second call goes on typing at the
        // current cursor.
        auto input = sheet.commentInputTextField();
        if (!input->isFirstResponder()) input->becomeFirstResponder();
        ASSERT_TRUE(driver_.type(text).ok());
    }
    size_t posts() const { return requestsTo("POST", "rest/v2/comments"); }
    std::shared_ptr<User> owner_, bob_;
    std::shared_ptr<Klippet> klippet_;
};

TEST_F(CommentSheetTest, PostingTrimsLimitsAndEmptiesTheInputOnSuccess) {
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    auto input = sheet->commentInputTextField();
    struct Case {
        std::string text;
        std::optional<std::string> sent;  // nullopt: nothing sent
        std::string toast;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 units
    // The limit is 240, counted in UTF-16 units. 241 letters are one too many, and so are 239
    // letters with the emoji, since 239 + 2 = 241; 240 letters pass. Blank text is dropped without
    // a toast, and trimming takes the outer white space but keeps the line break inside.
    const std::vector<Case> cases = {
        {" \n  \n", std::nullopt, ""},
        {std::string(241, 'a'), std::nullopt, "1 characters exceed."},
        {std::string(239, 'a') + emoji, std::nullopt, "1 characters exceed."},
        {"\n  hello\nworld \n", std::string("hello\nworld"), ""},
        {std::string(240, 'b'), std::string(240, 'b'), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 10));
        // Count and requests are read anew for each case, as earlier posts have already raised
        // both.
        const size_t before = posts();
        const int64_t count = klippet_->commentsNumValue();
        input->setText(c.text);
        sheet->commentSend();
        if (!c.sent) {
            pump();
            EXPECT_EQ(posts(), before);
            // Refused text has to stay exactly as typed, outer white space included, so that the
            // user can shorten it.
            EXPECT_EQ(input->text(), c.text);
            if (!c.toast.empty()) {
                ASSERT_FALSE(driver_.toastTexts().empty());
                EXPECT_EQ(driver_.toastTexts().back(), c.toast);
                // Lets the toast run out, so that the next case reads its own.
                driver_.advance(2.1);
            }
            continue;
        }
        EXPECT_TRUE(driver_.hudOn(*sheet->view()));
        // The input is emptied only once the post has succeeded, which makes it the signal that
        // the answer was handled. The request and the raised count can then be read.
        ASSERT_TRUE(waitFor([&] { return input->text().empty(); }, 60));
        const auto sent = requests("POST", "rest/v2/comments").back();
        const Value body = Value::fromJson(sent.body).value();
        EXPECT_EQ(body["commentText"].stringValue(), *c.sent);
        EXPECT_EQ(body["commentType"].int64Value(), 1);
        EXPECT_EQ(body["targetType"].int64Value(), 11);
        EXPECT_EQ(body["targetId"].int64Value(), 77);
        EXPECT_EQ(body["targetKey"].stringValue(), "k77");
        EXPECT_EQ(klippet_->commentsNumValue(), count + 1);
        pump(1);
        // After a post the list stands at its top, where the new comment is expected.
        EXPECT_EQ(sheet->commentsVC()->tableView()->contentOffset().y, 0);
    }
    // The own-data store keeps none of the records made for the posts.
    EXPECT_EQ(*AppContext::localContext()->countForFetchRequest(FetchRequest("Comment")), 0u);
}

TEST_F(CommentSheetTest, ReturnSendsPasteIsRefusedAndAFailedPostKeepsTheText) {
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    auto input = sheet->commentInputTextField();
    typeInto(*sheet, "great");
    EXPECT_FALSE(input->canPerformAction("paste:", nullptr));
    // The token goes stale only after the sheet has opened, so the list's own load is not what
    // fails here, but the post.
    RHSessionToken::setProvider([] { return std::string("stale-token"); });
    ASSERT_TRUE(driver_.pressReturn().ok());
    EXPECT_EQ(input->text(), "great") << "the return key inserts no line break";
    ASSERT_TRUE(waitForRequests("POST", "rest/v2/comments", 1));
    // The request being seen does not mean that its refusal was handled; this pump allows for that
    // before text and count are checked.
    pump(1);
    EXPECT_EQ(input->text(), "great");
    EXPECT_EQ(klippet_->commentsNumValue(), 3);
    EXPECT_EQ(*AppContext::localContext()->countForFetchRequest(FetchRequest("Comment")), 0u);
}

// The mention picker's stand-in: a screen that hears who was picked.
class PickerStandIn : public ViewController, public RHMentionPicking {};

TEST_F(CommentSheetTest, MentionsInsertTheHandleOrLeaveTheAt) {
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    auto input = sheet->commentInputTextField();
    {
        // No picker scene has been registered by this test yet, so typing "@" can only log and
        // leave the character. The block ends the watch before a picker exists.
        LogWatch log("no mention picker");
        typeInto(*sheet, "hi @");
        EXPECT_TRUE(log.seen());
        EXPECT_EQ(input->text(), "hi @");
    }
    std::shared_ptr<PickerStandIn> picker;
    // The factory also hands the new screen to the test, so picker is always the one made for the
    // latest "@".
    Storyboard::registerScene("Friends", "atFriendsNav", [&picker] {
        picker = ViewController::make<PickerStandIn>();
        return NavigationController::withRootViewController(picker);
    });
    struct Case {
        std::shared_ptr<User> picked;
        std::string text;
    };
    auto noHandle = user("nohandle", 800, std::nullopt);
    // Only a user with a handle changes the text. Picking nobody and picking a user without a
    // handle both leave the typed "@" alone, without a space.
    const std::vector<Case> cases = {{bob_, "hi @bob "}, {nullptr, "hi @"}, {noHandle, "hi @"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Setting the text directly types nothing, so no picker opens here. The cursor goes to 3,
        // the end of "hi ", and the "@" typed next is what opens it.
        input->setText("hi ");
        input->setSelectedRange({3, 0});
        typeInto(*sheet, "@");
        settle();
        ASSERT_TRUE(picker);
        EXPECT_TRUE(picker->allowSearch && picker->showStatusbar && picker->preLoad);
        EXPECT_TRUE(std::dynamic_pointer_cast<RHUniqueHandlerSearchUserResultsController>(picker->fetchedResultsController));
        picker->selectWithUser(c.picked);
        picker->dismissViewControllerAnimated(false);
        settle();
        EXPECT_EQ(input->text(), c.text);
        EXPECT_TRUE(input->isFirstResponder());
    }
}

TEST_F(CommentSheetTest, ReplyInsertsTheHandleAndFocusesLater) {
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    auto input = sheet->commentInputTextField();
    auto c = comment(1, bob_, "hey");
    // The notification is posted by hand, which tests the sheet's side without a row or an action
    // sheet.
    NotificationCenter::defaultCenter().post(kCommentReplyNotification, Value::reference(c));
    EXPECT_EQ(input->text(), "@bob ");
    EXPECT_FALSE(input->isFirstResponder());
    // The text is there at once but the focus comes later: not yet at 0.3 s, and in place by 0.3 +
    // 0.15 = 0.45 s.
    driver_.advance(0.3);
    EXPECT_FALSE(input->isFirstResponder());
    driver_.advance(0.15);
    EXPECT_TRUE(input->isFirstResponder());
    // A commenter without a handle: nothing inserted.
    input->setText("");
    auto anon = comment(2, user("anon", 1, std::nullopt), "who");
    NotificationCenter::defaultCenter().post(kCommentReplyNotification, Value::reference(anon));
    EXPECT_EQ(input->text(), "");
}

// The sheet moves up by the keyboard's height; the list (and its mask) keep their top under the
// bar and end at the input over the keyboard, so the newest comments stay in view rather than
// moving up behind the bar.
TEST_F(CommentSheetTest, KeyboardMovesTheSheetAndTheMaskTakesTaps) {
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    // Turns a view's bounds into coordinates outside its scroll view, so frames taken before and
    // after scrolling can be compared.
    const auto onScreen = [](const View& v) { return v.convertRectToView(v.bounds(), nullptr); };
    // The resting frames have to be taken before the input gets the focus, since they are the base
    // for each later comparison.
    const Rect listAtRest = onScreen(*sheet->listContainer());
    const Rect maskAtRest = onScreen(*sheet->maskView());
    auto input = sheet->commentInputTextField();
    const double inputBarBottom = onScreen(*input->superview()).maxY();
    input->becomeFirstResponder();
    settle();
    const Rect keyboard = Keyboard::frame();
    EXPECT_TRUE(sheet->maskView()->disableInteraction);
    EXPECT_DOUBLE_EQ(sheet->scrollView()->contentOffset().y, keyboard.height());
    EXPECT_DOUBLE_EQ(onScreen(*input->superview()).maxY(), inputBarBottom - keyboard.height());
    // The top stays and the bottom rises by the keyboard's height, so both views get shorter
    // instead of moving up with the sheet.
    for (const auto& [name, view, rest] : {std::tuple{"the list", sheet->listContainer(), listAtRest},
                                           std::tuple{"the mask", std::shared_ptr<View>(sheet->maskView()), maskAtRest}}) {
        SCOPED_TRACE(name);
        const Rect shown = onScreen(*view);
        EXPECT_DOUBLE_EQ(shown.y(), rest.y());
        EXPECT_DOUBLE_EQ(shown.maxY(), rest.maxY() - keyboard.height());
    }
    // Tapping the mask takes the focus away, which lowers the keyboard. Whole frames are compared
    // afterwards, so the list and the mask have to get back their full height.
    ASSERT_TRUE(driver_.tap(*sheet->maskView()).ok());
    settle();
    EXPECT_FALSE(input->isFirstResponder());
    EXPECT_FALSE(sheet->maskView()->disableInteraction);
    EXPECT_DOUBLE_EQ(sheet->scrollView()->contentOffset().y, 0);
    EXPECT_EQ(onScreen(*sheet->listContainer()), listAtRest);
    EXPECT_EQ(onScreen(*sheet->maskView()), maskAtRest);
}

TEST_F(CommentSheetTest, ModalOpeningReusesTheSnapshotWhileItIsThere) {
    auto nav = NavigationController::withRootViewController(ViewController::make());
    window_->setRootViewController(nav);
    settle();
    auto host = nav->view();
    auto presenter = nav->viewControllers().front();
    RHCommentsViewController::showMe(*presenter, klippet_);
    // Looked for before any settling: the picture is put up during the call itself, while the
    // presentation is still to come.
    auto snapshot = std::dynamic_pointer_cast<ImageView>(host->viewWithTag(RHCommentsViewController::kSnapshotTag));
    ASSERT_TRUE(snapshot && snapshot->image());
    auto image = snapshot->image();
    // A second opening before the first ran: the same view and picture.
    RHCommentsViewController::showMe(*presenter, klippet_);
    EXPECT_EQ(host->viewWithTag(RHCommentsViewController::kSnapshotTag), snapshot);
    EXPECT_EQ(snapshot->image(), image);
    // Once both calls have run, the picture is gone and one sheet is presented, although showMe
    // was called twice.
    settle();
    EXPECT_EQ(host->viewWithTag(RHCommentsViewController::kSnapshotTag), nullptr);
    auto presented = dynamic_cast<NavigationController*>(nav->presentedViewController());
    ASSERT_TRUE(presented);
    auto sheet = std::dynamic_pointer_cast<RHCommentsViewController>(presented->viewControllers().front());
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->view()->subviews().front()->alpha(), 1);
    // Closing the modal form dismisses its navigation controller.
    sheet->closeSelf();
    settle();
    EXPECT_EQ(nav->presentedViewController(), nullptr);
    // Once the presentation ended, a new opening takes a fresh picture.
    RHCommentsViewController::showMe(*presenter, klippet_);
    auto fresh = std::dynamic_pointer_cast<ImageView>(host->viewWithTag(RHCommentsViewController::kSnapshotTag));
    ASSERT_TRUE(fresh);
    // The test still holds the first view and image, so neither address can have been used again,
    // and unequal pointers prove new objects.
    EXPECT_NE(fresh, snapshot);
    EXPECT_NE(fresh->image(), image);
    settle();
    ASSERT_TRUE(nav->presentedViewController());
    // Closes the last sheet, so the test leaves no presentation behind.
    nav->dismissViewControllerAnimated(false);
    settle();
}

TEST_F(CommentSheetTest, TheModalSheetDecidesTheStatusBar) {
    auto nav = NavigationController::withRootViewController(ViewController::make());
    window_->setRootViewController(nav);
    settle();
    // Brings the shared status bar in line with this window, so the style before the opening is a
    // known one and the later change comes from the sheet.
    StatusBar::shared().updateFromControllers();
    ASSERT_EQ(StatusBar::shared().style(), StatusBarStyle::Default);
    RHCommentsViewController::showMe(*nav->viewControllers().front(), klippet_);
    settle();
    auto presented = dynamic_cast<NavigationController*>(nav->presentedViewController());
    ASSERT_TRUE(presented);
    auto sheet = std::dynamic_pointer_cast<RHCommentsViewController>(presented->viewControllers().front());
    ASSERT_TRUE(sheet);
    // The sheet itself has to be the one asked, not the navigation controller around it that is
    // actually presented.
    EXPECT_EQ(StatusBar::controllerForStatusBarStyle(), sheet.get());
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::LightContent);
    sheet->closeSelf();
    settle();
    EXPECT_EQ(StatusBar::shared().style(), StatusBarStyle::Default);
}

// A screen that posts links.
class LinkingScreen : public ViewController, public RHSchemeTarget {};

TEST_F(CommentSheetTest, DeepLinksChooseTheFormAndFindTheKlippet) {
    auto screen = ViewController::make<LinkingScreen>();
    auto nav = NavigationController::withRootViewController(screen);
    window_->setRootViewController(nav);
    settle();
    struct Case {
        const char* name;
        Value params;
        bool withKlippet;
        bool fromScreen;  // else from the top-most controller, the navigation controller itself
        bool modal;
    };
    // Only present=1 from a screen asks for the modal form; "0" and a missing value both push.
    // Without a sender the top-most controller is used, here the navigation controller itself,
    // which has none of its own to push on, so the sheet opens modally.
    const std::vector<Case> cases = {
        {"present=1", Value{{"mbid", "k77"}, {"present", "1"}}, false, true, true},
        {"present=0", Value{{"mbid", "k77"}, {"present", "0"}}, false, true, false},
        {"no present", Value{{"mbid", "k77"}}, false, true, false},
        {"klippet handed over", Value(), true, true, false},
        {"top-most without navigation controller", Value{{"mbid", "k77"}}, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Value argument = Value::dictionary();
        // Null parameters leave the key out altogether, so the fourth case can find its klippet
        // only through userInfo.
        if (!c.params.isNull()) argument.set("requestParams", c.params);
        if (c.withKlippet) argument.set("userInfo", Value{{"klippet", Value::reference(klippet_)}});
        if (c.fromScreen) argument.set("sender", schemeSenderValue(screen));
        RHCommentsViewController::processScheme(argument);
        settle();
        if (c.modal) {
            auto presented = dynamic_cast<NavigationController*>(nav->presentedViewController());
            ASSERT_TRUE(presented);
            auto sheet = std::dynamic_pointer_cast<RHCommentsViewController>(presented->viewControllers().front());
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->klippet, klippet_);
            sheet->closeSelf();
        } else {
            ASSERT_EQ(nav->viewControllers().size(), 2u);
            auto sheet = std::dynamic_pointer_cast<RHCommentsViewController>(nav->viewControllers().back());
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->klippet, klippet_);
            sheet->closeSelf();  // pushed: popped
        }
        settle();
        EXPECT_EQ(nav->presentedViewController(), nullptr);
        // Each case has to leave the stack with its one screen, because the next one counts from
        // there.
        EXPECT_EQ(nav->viewControllers().size(), 1u);
    }

    // Not stored: fetched from the service; unknown: logged, nothing shown; no klippet at all: nothing.
    api_->withModel([](OlderApiDouble::Model& m) { m.klippets["k88"] = Value{{"klippetId", 88}, {"bid", "k88"}}; });
    Value fetching{{"requestParams", Value{{"mbid", "k88"}}}};
    fetching.set("sender", schemeSenderValue(screen));
    RHCommentsViewController::processScheme(fetching);
    // The condition moves the clock by 0.1 s at each try, so work timed on it goes on while the
    // request is being served. The second screen on the stack is the sheet.
    ASSERT_TRUE(waitFor([&] { driver_.advance(0.1); return nav->viewControllers().size() == 2; }, 60));
    settle();
    auto fetched = std::dynamic_pointer_cast<RHCommentsViewController>(nav->viewControllers().back());
    ASSERT_TRUE(fetched && fetched->klippet);
    EXPECT_EQ(fetched->klippet->bid(), "k88");
    fetched->closeSelf();
    settle();
    {
        LogWatch log("can't find klippet = nothere");
        RHCommentsViewController::processScheme(Value{{"requestParams", Value{{"mbid", "nothere"}}}});
        // The log line is the sign that the lookup has ended; without waiting for it, the checks
        // below could pass too early.
        ASSERT_TRUE(waitFor([&] { return log.seen(); }, 60));
    }
    RHCommentsViewController::processScheme(Value{{"requestParams", Value{{"other", "1"}}}});
    RHCommentsViewController::processScheme(Value::dictionary());
    settle();
    // One count covers all three calls above: the unknown key, the parameters without a key and
    // the empty argument.
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
}

TEST_F(CommentSheetTest, AFetchThatOutlivesItsPresenterShowsNothing) {
    api_->withModel([](OlderApiDouble::Model& m) { m.klippets["k88"] = Value{{"klippetId", 88}, {"bid", "k88"}}; });
    auto presenter = ViewController::make<RHCommentsTableViewController>();  // a scheme target screen
    presenter->loadViewIfNeeded();
    {
        // The argument refers to the presenter as its sender, so it lives in a block of its own
        // and is gone before the presenter is released.
        Value argument{{"requestParams", Value{{"mbid", "k88"}}}};
        argument.set("sender", schemeSenderValue(presenter));
        RHCommentsViewController::processScheme(argument);
    }
    std::weak_ptr<ViewController> gone = presenter;
    presenter.reset();
    // With the test's own pointer dropped, this proves that the running fetch does not keep its
    // presenter alive.
    EXPECT_TRUE(gone.expired());
    // Makes sure that the fetch really went out; otherwise finding nothing presented would prove
    // nothing. The pump and the settle then give its answer the time to be handled.
    ASSERT_TRUE(waitForRequests("GET", "rest/v2/klippets/k88", 1));
    pump(1);
    settle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(CommentSheetTest, WithoutNavigationControllerTheSheetDismissesItself) {
    auto sheet = RHCommentsViewController::makeFromScene();
    sheet->klippet = klippet_;
    // The sheet is presented bare, without a navigation controller, so closing it has to take the
    // dismissing path and not the popping one.
    root_->presentViewController(sheet, false);
    settle();
    ASSERT_EQ(root_->presentedViewController(), sheet.get());
    // Pushing needs a navigation controller: without one the modal form opens.
    auto other = RHCommentsViewController::showMeWithPush(*sheet, klippet_);
    settle();
    // The returned sheet has a navigation controller of its own, which shows that the modal form
    // was chosen in place of a push.
    EXPECT_TRUE(other && other->navigationController());
    // The upper sheet is closed first and given time to go, so the lower one's closeSelf() then
    // concerns itself alone.
    other->closeSelf();
    settle();
    sheet->closeSelf();
    settle();
    EXPECT_EQ(root_->presentedViewController(), nullptr);
}

}  // namespace
}  // namespace rh::test
