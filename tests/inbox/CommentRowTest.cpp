// The comment row against the service double: what each kind shows, likes, promotion, deletion
// with its undo, reports, the thumbnail's cover and the links.
#include <map>

#include "inbox/CommentsTestSupport.h"
#include "support/ScreenSnapshot.h"
#include "inbox/RHTextInputViewController.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Dialogs.h"
#include "services/RHConfigurationUtil.h"
#include "store/RHCoreDataManager.h"

namespace rh::test {
namespace {

// Checks a comment's row inside an opened comment sheet, from the text and thumbnail it shows to
// the requests its actions send. Tests store comments first, save, open the sheet and then work on
// the row that rowOf finds for a comment. An action's local effect is checked right after the
// call, its request and the redrawn row only after waiting or pumping. The token provider decides
// whether the service double accepts or refuses a request.
class CommentRowTest : public CommentsTest {
protected:
    void SetUp() override {
        CommentsTest::SetUp();
        owner_ = user("owner", 500, std::string("olly"));
        bob_ = user("bob", 600, std::string("bob"));
        // The count starts at 0, and the deletion test relies on it: a removal leaves 0 rather
        // than -1, and the undo then adds one, giving 1.
        klippet_ = klippet(owner_, 0);
    }
    std::shared_ptr<User> owner_, bob_;
    std::shared_ptr<Klippet> klippet_;
};

TEST_F(CommentRowTest, EachKindShowsItsTextWidthAndThumbnail) {
    struct Case {
        int32_t type;
        std::string shown;
        bool thumbnail;
        double width;
        size_t links;
    };
    // Types 4, 5 and 6 show a fixed phrase in place of the stored text, next to a thumbnail that
    // narrows the label from 255 to 200. Types 1 and 7 show the text itself, whose "@ann" and
    // "#dance" make the two links.
    const std::vector<Case> cases = {
        {1, "hey @ann look #dance", false, 255, 2},
        {4, "created a duet", true, 200, 0},
        {5, "is inspired by this klippet", true, 200, 0},
        {6, "reklipped this sound", true, 200, 0},
        {7, "hey @ann look #dance", false, 255, 2},
    };
    std::map<int32_t, std::shared_ptr<Comment>> stored;
    // The type doubles as the comment's id, which keeps the five records apart.
    for (const auto& c : cases) stored[c.type] = comment(c.type, bob_, "hey @ann look #dance", c.type);
    save();
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto row = rowOf(*sheet, *stored[c.type]);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->commentsLabel()->text(), c.shown);
        EXPECT_EQ(row->klippetThumbnailImageView()->isHidden(), !c.thumbnail);
        EXPECT_EQ(row->commentWidth(), c.width);
        EXPECT_EQ(row->commentsLabel()->frame().width(), c.width);
        EXPECT_EQ(row->commentsLabel()->links().size(), c.links);
        EXPECT_EQ(row->nicknameLabel()->text(), "bob");
    }
    expectScreenSnapshot("tests/inbox/snapshots/comment-rows.png");
}

TEST_F(CommentRowTest, LikesCountWithoutRollingBackAndLikeTheKlippetOfAKind) {
    auto plain = comment(1, bob_, "plain");
    auto liked = comment(2, bob_, "liked already");
    // Only the flag is set and the number stays 0, so taking the like back has to stop at 0
    // instead of reaching -1.
    liked->setLikedValue(true);
    // This comment refers to klippet 4242, the next one to none. Liking the first has to send two
    // likes, for c3 and for the klippet; liking the second sends only the one for c4.
    auto duet = comment(3, bob_, "", 4);
    duet->setRefIdValue(4242);
    auto duetWithoutRef = comment(4, bob_, "", 5);
    save();
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);

    // The record changes before any answer arrives, so flag and number are checked without
    // waiting. The row's labels need the pump that follows.
    rowOf(*sheet, *plain)->likeComment();
    EXPECT_TRUE(plain->likedValue());
    EXPECT_EQ(plain->likedNumValue(), 1);
    pump();
    // The row is looked up again after the pump, so the check does not depend on the table having
    // kept the same cell for this comment.
    auto row = rowOf(*sheet, *plain);
    EXPECT_FALSE(row->likeLabel()->isHidden());
    EXPECT_FALSE(row->likeLabel()->text().empty()) << "the heart glyph";
    EXPECT_EQ(row->likeNumLabel()->text(), "1");

    rowOf(*sheet, *liked)->likeComment();
    EXPECT_FALSE(liked->likedValue());
    EXPECT_EQ(liked->likedNumValue(), 0);
    pump();
    EXPECT_TRUE(rowOf(*sheet, *liked)->likeLabel()->isHidden());
    EXPECT_TRUE(rowOf(*sheet, *liked)->likeNumLabel()->isHidden());

    rowOf(*sheet, *duet)->likeComment();
    rowOf(*sheet, *duetWithoutRef)->likeComment();
    EXPECT_TRUE(waitForRequests("PUT", "rest/v2/klippets/4242/like", 1));
    EXPECT_TRUE(waitForRequests("PUT", "rest/v2/comments/c4/like", 1));
    EXPECT_TRUE(waitForRequests("DELETE", "rest/v2/comments/c2/like", 1));
    EXPECT_TRUE(waitForRequests("PUT", "rest/v2/comments/c1/like", 1));
    EXPECT_TRUE(waitForRequests("PUT", "rest/v2/comments/c3/like", 1));
    // One more pump gives a stray klippet like the time to arrive before the total is taken.
    pump();
    EXPECT_EQ(requestsTo("PUT", "rest/v2/klippets/"), 1u) << "a kind without refId likes the comment only";
}

TEST_F(CommentRowTest, PromoteThenDemoteSendsFeatureThenUnfeature) {
    auto c = comment(9, bob_, "promote me");
    save();
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    // The same call promotes and demotes, going by the comment's current flag. The flag flips at
    // once, while the label follows after a pump. The request path carries the number 9, unlike
    // the like's path, which carries an id such as c1.
    rowOf(*sheet, *c)->featureComment();
    EXPECT_TRUE(c->featuredValue());
    pump();
    EXPECT_FALSE(rowOf(*sheet, *c)->commentFeaturedLabel()->isHidden());
    EXPECT_FALSE(rowOf(*sheet, *c)->commentFeaturedLabel()->text().empty()) << "the promoted glyph";
    EXPECT_TRUE(waitForRequests("POST", "rest/v2/comments/9/feature", 1));
    rowOf(*sheet, *c)->featureComment();
    EXPECT_FALSE(c->featuredValue());
    EXPECT_TRUE(waitForRequests("POST", "rest/v2/comments/9/unfeature", 1));
    pump();
    EXPECT_TRUE(rowOf(*sheet, *c)->commentFeaturedLabel()->isHidden());
}

TEST_F(CommentRowTest, DeleteAsksHidesAtOnceAndComesBackOnTheTappedCommentAfterAFailure) {
    auto first = comment(1, bob_, "first");
    auto second = comment(2, bob_, "second");
    save();
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    auto table = sheet->commentsVC()->tableView();
    ASSERT_EQ(table->numberOfRowsInSection(0), 2u);

    // "Cancel" changes nothing.
    rowOf(*sheet, *second)->deleteComment();
    // Pumping after "Cancel" gives a wrongly started deletion time to show itself in the row count
    // or in a notification.
    ASSERT_TRUE(driver_.pressAlertButton("Cancel").ok());
    pump();
    EXPECT_EQ(table->numberOfRowsInSection(0), 2u);
    EXPECT_TRUE(notifications_.empty());

    // A refused deletion: the row goes before the answer and comes back after it, on the comment
    // that was tapped even though the row shows another one by then.
    RHSessionToken::setProvider([] { return std::string("stale-token"); });
    // The row is kept in a variable because it is given another comment below, while this deletion
    // still waits for its answer.
    auto row = rowOf(*sheet, *second);
    row->deleteComment();
    ASSERT_TRUE(driver_.pressAlertButton("Delete").ok());
    // These three checks come before any pumping: status, count and notification have to change in
    // the button's own handler, not with the answer.
    EXPECT_EQ(second->statusValue(), Comment::kStatusRemoved);
    EXPECT_EQ(klippet_->commentsNumValue(), 0) << "a count of 0 stays 0";
    ASSERT_EQ(notifications_, std::vector<std::string>{"CommentDeleted c2"});
    settle();
    EXPECT_EQ(table->numberOfRowsInSection(0), 1u);
    // From here the row shows first. An undo that asked the row for its comment would bring back
    // the wrong one, so the checks below want c2 in the notification and an untouched status on
    // first.
    row->configureWithIndexPath({0, 0}, first);  // reused meanwhile
    ASSERT_TRUE(waitFor([&] { return notifications_.size() == 2; }, 60));
    EXPECT_EQ(notifications_[1], "CommentDeleteFail c2");
    EXPECT_EQ(second->statusValue(), 2);
    EXPECT_EQ(first->statusValue(), 0);
    EXPECT_EQ(klippet_->commentsNumValue(), 1);
    pump();
    EXPECT_EQ(table->numberOfRowsInSection(0), 2u);

    // An accepted deletion removes the record.
    RHSessionToken::setProvider([] { return std::string("session-token"); });
    rowOf(*sheet, *first)->deleteComment();
    ASSERT_TRUE(driver_.pressAlertButton("Delete").ok());
    EXPECT_TRUE(waitForRequests("DELETE", "rest/v2/comments/c1", 1));
    // The request reaches the double before its answer has been handled, so the record's removal
    // needs a wait of its own.
    ASSERT_TRUE(waitFor([&] { return first->isDeleted(); }, 60));
}

TEST_F(CommentRowTest, ReportSendsTheReasonAndThanksOnlyWhenNotCancelled) {
    auto c = comment(5, bob_, "rude");
    save();
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    // Cancelling comes first, while no report has been sent yet, so a count of 0 proves that it
    // sends nothing. The second pass then expects exactly one report.
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "cancelled" : "sent");
        rowOf(*sheet, *c)->flagComment();
        settle();
        // The input screen is not presented itself; it is the first child of the presented
        // controller.
        auto input = std::dynamic_pointer_cast<RHTextInputViewController>(
            sheet->commentsVC()->presentedViewController()->childViewControllers().front());
        ASSERT_TRUE(input);
        EXPECT_EQ(input->title(), "report abuse");
        // 280 characters still leave the submit button enabled, and the last check compares the
        // whole text, so a shortened reason would fail.
        const std::string reason(280, 'x');
        ASSERT_TRUE(input->textView()->replaceRangeWithText({0, 0}, reason));
        EXPECT_TRUE(input->submitItem()->enabled);
        if (cancel) input->cancelTapped();
        else input->submitTapped();
        settle();
        if (cancel) {
            // Without this pump the count of 0 could be read before a late request had arrived.
            pump();
            EXPECT_EQ(requestsTo("POST", "rest/v2/security/report"), 0u);
            continue;
        }
        ASSERT_TRUE(waitFor([&] { return AlertView::topAlert() != nullptr; }, 60));
        EXPECT_EQ(AlertView::topAlert()->title(), "Report sent out.");
        const auto reports = api_->model().reports;
        ASSERT_EQ(reports.size(), 1u);
        // The report names the comment by its text id, c5, and its numbers are compared as text.
        EXPECT_EQ(reports[0]["objId"].stringValue(), "c5");
        EXPECT_EQ(reports[0]["objType"].stringValue(), "14");
        EXPECT_EQ(reports[0]["tipType"].stringValue(), "0");
        EXPECT_EQ(reports[0]["comment"].stringValue(), reason);
    }
}

TEST_F(CommentRowTest, ThumbnailFollowsTheAnimatedCoverGateAndItsSetting) {
    // 2 GiB is enough memory for animated covers, so at first the setting alone decides. The 512
    // MiB set further down closes the gate, even though the setting is turned on once more.
    Device::setPhysicalMemory(2ull << 30);
    auto c = comment(3, bob_, "", 4);
    c->setRefIdValue(31);
    c->setRefLiveUri(std::string("https://res.reelhop.test/live.webp"));
    c->setMediaUri(std::string("https://res.reelhop.test/still.jpg"));
    save();
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(false));
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    auto row = rowOf(*sheet, *c);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->thumbnailLocation(), "https://res.reelhop.test/still.jpg") << "gate off: the still cover";
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
    // The same row is asked again without being configured anew, so the location has to be worked
    // out from the current setting at each call.
    EXPECT_EQ(row->thumbnailLocation(), "https://res.reelhop.test/live.webp");
    Device::setPhysicalMemory(512ull << 20);  // too little memory: the gate is off whatever the setting
    RHConfigurationUtil::sharedInstance().setShouldShowAnimatedCover(Value(true));
    EXPECT_EQ(row->thumbnailLocation(), "https://res.reelhop.test/still.jpg");

    // The thumbnail opens the klippet without a sender, its id encoded.
    row->thumbnailTapped();
    pump();
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://klippet?present=1&bid=31&refresh=YES");
}

TEST_F(CommentRowTest, LinksCarryEncodedValuesAndTheListAsSender) {
    // The "&" in the bid is the point: left as it is, it would end the bid value in the link and
    // begin another parameter. Encoded, "a&b" becomes "a%26b".
    auto odd = user("a&b", 700, std::string("ann"));
    auto c = comment(8, odd, "see #fun");
    save();
    auto sheet = openSheet(klippet_);
    ASSERT_TRUE(sheet);
    auto row = rowOf(*sheet, *c);
    ASSERT_TRUE(row);
    ASSERT_TRUE(driver_.tap(*row->userAvatarImageView()).ok());
    pump();
    ASSERT_FALSE(links_.empty());
    EXPECT_EQ(links_.back(), "reelhop://profile?bid=a%26b");
    // The link's text keeps its "#", while the tag name posted from it does not: "#fun" gives
    // tagName=fun.
    ASSERT_TRUE(row->commentsLabel()->tapLinkWithText("#fun"));
    pump();
    EXPECT_EQ(links_.back(), "reelhop://tag?tagName=fun");
}

}  // namespace
}  // namespace rh::test
