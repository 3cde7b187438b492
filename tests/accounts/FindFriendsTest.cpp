// The find-friends screens against the service double: the friends list (headers, follow-all, pick
// mode, invite-all, the app-invite failure), the screen with a search bar (header, keyboard,
// searching), the screen with network tabs (tabs, links, connect card, channel sheet) and the
// invite cell.
#include <algorithm>

#include "PeopleTestSupport.h"
#include "accounts/RHFindFriendsAndTagsViewController.h"
#include "discover/DiscoverScenes.h"
#include "discover/RHCustomSearchBar.h"
#include "discover/RHDiscoverViewController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "shell/RHNavigationController.h"

#include <thread>

#include "platform/foundation/Device.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/kits/TwitterKit.h"
#include "platform/ui/Keyboard.h"
#include "widgets/AppLook.h"

namespace rh::test {
namespace {

// Builds one network friend in the shape the service returns it. The "socialId" is derived as the
// id plus "-sid", so "ig-2" gives "ig-2-sid". Keeping the two ids different lets the invite tests
// tell them apart: the card's file is named by the first, the invitation entry carries the second.
Value socialUser(const std::string& socialUserId, const std::string& social, const std::string& name,
                 const std::string& screenName) {
    return Value{{"socialUserId", socialUserId}, {"social", social},  {"socialId", socialUserId + "-sid"},
                 {"name", name},                 {"socialScreenName", screenName}, {"icon", ""}};
}

// Fixture for the friends lists. SetUp seeds the service double's model, then a test opens a list
// with openList, waits with waitRequests until the expected calls have gone out, lets answer()
// deliver the replies and reads the table. The counts given to waitRequests run over the whole
// test, so a second list that loads the featured users is waited for with 2, not 1.
class FindFriendsTest : public PeopleScreenTest {
protected:
    void SetUp() override {
        PeopleScreenTest::SetUp();
        // The numbers asserted below rest on this model. Three users are featured: b2 is followed
        // already and "me" is the signed-in user, which leaves b1 as the one user a follow-all
        // still has to mark.
        api_->withModel([](OlderApiDouble::Model& m) {
            m.featured = {"b1", "b2", "me"};
            m.follows.insert({"me", "b2"});
            // A friend entry with a "bid" has an account on the service, one without has none. So
            // a social list shows ig-1 (b1) in section 0 and ig-2 and ig-3 in section 1, that is
            // one row and two rows.
            m.socialFriends["instagram"] = Value::array();
            m.socialFriends["instagram"].push_back(Value{{"socialUser", socialUser("ig-1", "instagram", "Ann A", "ann_ig")}, {"bid", "b1"}});
            m.socialFriends["instagram"].push_back(Value{{"socialUser", socialUser("ig-2", "instagram", "N", "nn")}});
            m.socialFriends["instagram"].push_back(Value{{"socialUser", socialUser("ig-3", "instagram", "M", "mm")}});
        });
    }
    // A friends list hosted alone in the window's stack.
    std::shared_ptr<RHFindFriendsViewController> openList(std::shared_ptr<RHFetchResultsController> source, bool embedded,
                                                          bool socialList = false) {
        // The source and the flags are put on the screen before it is pushed, so it appears and
        // loads already configured. Tests that change emedded, isAt or isFromProfile later do so
        // to check that the table callbacks read the current value.
        auto screen = std::make_shared<RHFindFriendsViewController>();
        screen->setFetchedResultsController(std::move(source));
        screen->emedded = embedded;
        screen->isSocialMediaList = socialList;
        screen->preLoad = true;
        push(screen);
        return screen;
    }
    // The source behind the two-section list: friends of the linked network in section 0, featured
    // users in section 1. With linked false the network is null, so no friends are listed and
    // section 0 stays empty.
    std::shared_ptr<RHFindFriendsDefaultFetchResultsController> defaultSource(bool linked = true) {
        auto source = std::make_shared<RHFindFriendsDefaultFetchResultsController>();
        source->setSocialMedia(linked ? link(7, "instagram") : nullptr);
        return source;
    }
    // Returns the text of the first label among the header's direct subviews, or an empty string
    // when there is none. A label nested deeper is not found, so a header that wraps its title in
    // another view would make the callers fail.
    static std::string headerText(const View& header) {
        for (const auto& sub : header.subviews())
            if (auto label = std::dynamic_pointer_cast<Label>(sub)) return label->text();
        return "";
    }
};

// Checks the look of an embedded list with both sections filled: header texts and frames, row
// heights, the remark under each name, and the limit on scrolling. The delegate methods are called
// directly, so the values don't depend on which rows happen to be on screen.
TEST_F(FindFriendsTest, EmbeddedHeadersRowsAndRemarks) {
    auto screen = openList(defaultSource(), true);
    // Both requests have to be out before the answers are delivered, because each fills one
    // section: the featured call section 1 and the social call section 0.
    ASSERT_TRUE(waitRequests("rest/v2/users/featured", 1));
    ASSERT_TRUE(waitRequests("rest/v2/users/socialFollowing", 1));
    answer();
    auto& table = *screen->tableView();
    ASSERT_EQ(table.numberOfSections(), 2u);
    // b1, b2 and "me" all get a row: neither a user who is followed already nor the signed-in user
    // is filtered out of the featured section.
    ASSERT_EQ(table.numberOfRowsInSection(1), 3u);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 0), std::optional<double>(30));
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table, {1, 0}), std::optional<double>(75));
    auto header = screen->tableViewViewForHeaderInSection(table, 1);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame(), Rect(0, 0, 320, 30));
    EXPECT_EQ(header->backgroundColor(), AppColor::appLightGrayColor());
    EXPECT_EQ(headerText(*header), "featured klipsters");
    EXPECT_EQ(headerText(*screen->tableViewViewForHeaderInSection(table, 0)), "people you may know");
    // The header holds more than its label, so the loop picks the labels out by type and leaves
    // the other subviews, such as a follow-all button, unchecked.
    for (const auto& sub : header->subviews()) {
        if (auto label = std::dynamic_pointer_cast<Label>(sub)) {
            EXPECT_EQ(label->frame(), Rect(10, 0, 200, 30));
            EXPECT_EQ(label->font(), AppFont::appFontMediumWithSize(13));
        }
    }
    EXPECT_EQ(screen->tableViewHeightForFooterInSection(table, 0), std::optional<double>(0));
    // Friends of the linked network carry its name; featured users keep their handle.
    auto friendRow = std::dynamic_pointer_cast<RHUserListCell>(table.cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(friendRow);
    EXPECT_EQ(friendRow->lblRemark->text(), "instagram friend");
    auto featuredRow = std::dynamic_pointer_cast<RHUserListCell>(table.cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(featuredRow);
    EXPECT_EQ(featuredRow->lblRemark->text().substr(0, 1), "@");
    keepScreenshot("friends-list");

    // Pulled down past the top, an embedded list stays at (0, 0).
    table.setContentOffset(Point(0, -40));
    // Nothing runs between setting -40 and reading the offset back, so the correction has to
    // happen while the offset is being set. Doing it in a later run-loop turn would fail here.
    EXPECT_EQ(table.contentOffset(), Point(0, 0));

    // From a profile the first section has no header.
    screen->isFromProfile = true;
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 0), std::optional<double>(0));
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 1), std::optional<double>(30));
    // Pick mode lowers the rows from 75 to 65 points. The table is not reloaded in between, so the
    // height method must look at the flag at every call.
    screen->isAt = true;
    EXPECT_EQ(screen->tableViewHeightForRowAtIndexPath(table, {1, 0}), std::optional<double>(65));
}

// A section header needs two things: the list is embedded and the section has rows. Here section 0
// has none and gets height 0, section 1 has three and gets 30, and clearing emedded takes that one
// away too.
TEST_F(FindFriendsTest, AnEmbeddedListGivesAnEmptySectionNoHeader) {
    // No network linked: no friends, only the featured users.
    auto screen = openList(defaultSource(false), true);
    ASSERT_TRUE(waitRequests("rest/v2/users/featured", 1));
    answer();
    auto& table = *screen->tableView();
    ASSERT_EQ(table.numberOfRowsInSection(0), 0u);
    ASSERT_EQ(table.numberOfRowsInSection(1), 3u);
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 0), std::optional<double>(0));
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 1), std::optional<double>(30));
    // Not embedded: no section has a header.
    screen->emedded = false;
    EXPECT_EQ(screen->tableViewHeightForHeaderInSection(table, 1), std::optional<double>(0));
}

// Follows the button through a successful run: mark the users locally, save, send one request,
// hide the button. The second half repeats the call when no user is left to follow.
TEST_F(FindFriendsTest, FollowAllFeaturedMarksSavesAndHidesItsButton) {
    auto screen = openList(defaultSource(false), true);
    ASSERT_TRUE(waitRequests("rest/v2/users/featured", 1));
    answer();
    auto& table = *screen->tableView();
    ASSERT_EQ(table.numberOfRowsInSection(1), 3u);
    (void)screen->tableViewViewForHeaderInSection(table, 1);
    // Asking for the header of section 1 just above makes sure the button exists by now. The
    // screen keeps a pointer to it and to the section view, and the two must belong together.
    ASSERT_TRUE(screen->btnFollowAllFeaturedUsers);
    EXPECT_EQ(screen->btnFollowAllFeaturedUsers->superview(), screen->featuredUserSectionView.get());

    screen->followAllFeaturedUsers();
    // The HUD is attached to the view at once but stays invisible during its grace time, so a
    // quick answer doesn't make it flash. The test therefore checks its presence and its
    // visibility separately.
    auto hud = ProgressHUD::HUDForView(*screen->view());
    ASSERT_TRUE(hud);
    EXPECT_FALSE(hud->isShownToUser()) << "not before its grace time";
    // Moves the virtual clock on by a quarter of a second and then drains the run loop, so the
    // work queued by the follow-all has run before the marks are read. No reply has been delivered
    // yet.
    RunLoop::main().advance(0.25);
    RunLoop::main().runUntilIdle();
    // The marks are saved before the request answers.
    auto ann = screen->fetchedResultsController()->objectAtIndexPath({1, 0}).mapped().as<User>();
    ASSERT_TRUE(ann);
    EXPECT_TRUE(ann->followedValue());
    EXPECT_FALSE(AppContext::remoteContext()->hasChanges()) << "saved before the request";
    ASSERT_TRUE(waitRequests("rest/v2/users/followAllFeatured", 1));
    answer();
    const auto sent = requestsTo("rest/v2/users/followAllFeatured").front();
    EXPECT_EQ(sent.method, "PUT");
    // The count sent is 50 although three users are featured here, so it is not taken from the
    // number of rows on screen.
    EXPECT_EQ(sent.param("count"), "50");
    EXPECT_TRUE(screen->btnFollowAllFeaturedUsers->isHidden());
    EXPECT_FALSE(hud->isShownToUser());
    EXPECT_EQ(api_->model().followAlls, (std::vector<std::string>{"followAllFeatured"}));

    // Everyone followed already (or the signed-in user): nothing is sent, no HUD.
    screen->followAllFeaturedUsers();
    // By now b1 was followed through the first call, b2 was followed from the start and "me" can't
    // be followed. With nothing to mark, the method returns before it attaches a HUD, and the
    // request count below stays at 1.
    EXPECT_EQ(ProgressHUD::HUDForView(*screen->view()), nullptr);
    answer();
    EXPECT_EQ(requestsTo("rest/v2/users/followAllFeatured").size(), 1u);
}

// The marks are set before the service has agreed, so a refusal must undo them. The test reads the
// same user object before the call, after it and after the refusal: false, true, false.
TEST_F(FindFriendsTest, AFailedFollowAllPutsTheMarksBack) {
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseFollowAll = true; });
    auto screen = openList(defaultSource(false), true);
    ASSERT_TRUE(waitRequests("rest/v2/users/featured", 1));
    answer();
    (void)screen->tableViewViewForHeaderInSection(*screen->tableView(), 1);
    auto ann = screen->fetchedResultsController()->objectAtIndexPath({1, 0}).mapped().as<User>();
    ASSERT_TRUE(ann);
    // Without this starting point, the false expected after the refusal could also mean that the
    // mark was never set.
    ASSERT_FALSE(ann->followedValue());
    screen->followAllFeaturedUsers();
    EXPECT_TRUE(ann->followedValue());
    ASSERT_TRUE(waitRequests("rest/v2/users/followAllFeatured", 1));
    answer();
    EXPECT_FALSE(ann->followedValue());
    // Putting the marks back is a change to the context as well. It has to be saved like the first
    // one, or the store would go on saying that b1 is followed.
    EXPECT_FALSE(AppContext::remoteContext()->hasChanges()) << "the restored marks are saved";
    EXPECT_FALSE(screen->btnFollowAllFeaturedUsers->isHidden());
    // Passes both when the HUD has been detached and when it is still attached but hidden. The
    // first half also keeps the second from dereferencing null.
    EXPECT_FALSE(ProgressHUD::HUDForView(*screen->view()) &&
                 ProgressHUD::HUDForView(*screen->view())->isShownToUser());

    // The first section's follow-all asks for the friends on the service.
    api_->withModel([](OlderApiDouble::Model& m) { m.refuseFollowAll = false; });
    auto source = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
    source->setSocialMedia(link(7, "instagram"));
    auto friends = openList(source, true, true);
    // One load of the social source makes two calls to this path, and the unlinked list opened
    // above lists no friends, so the 2 awaited here belong to the new list.
    ASSERT_TRUE(waitRequests("rest/v2/users/socialFollowing", 2));
    answer();
    ASSERT_EQ(friends->tableView()->numberOfRowsInSection(0), 1u);
    friends->followAllSocialFriends();
    ASSERT_TRUE(waitRequests("rest/v2/users/followAllSocialFriends", 1));
    answer();
    // The model stores a follow as the pair of follower and followed, the same order as the {"me",
    // "b2"} seeded in SetUp. Of the three Instagram friends b1 alone has an account, so this is
    // the pair to look for.
    EXPECT_TRUE(api_->model().follows.count({"me", "b1"}));
}

// Choosing a row has two outcomes. With isAt set and a selectWithUser block present, the user goes
// to the block and the picker closes; with isAt alone, the row opens the profile as in an ordinary
// list.
TEST_F(FindFriendsTest, PickModeHandsTheUserOverOrOpensTheProfile) {
    auto picker = std::make_shared<RHFindFriendsViewController>();
    picker->setFetchedResultsController(defaultSource(false));
    picker->preLoad = true;
    picker->isAt = true;
    std::vector<std::string> picked;
    picker->selectWithUser = [&](const std::shared_ptr<User>& user) { picked.push_back(user->bid()); };
    auto nav = NavigationController::withRoot<RHNavigationController>(picker);
    // The picker is presented in a navigation controller of its own, because closing it is part of
    // what is tested: afterwards root_ must have no presented screen left.
    root_->presentViewController(nav, false, nullptr);
    settle();
    ASSERT_TRUE(waitRequests("rest/v2/users/featured", 1));
    answer();
    // Row 0 of section 1 is the first featured user. Section 0 is empty because the source has no
    // network linked.
    picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), {1, 0});
    settle();
    ASSERT_EQ(picked.size(), 1u);
    EXPECT_EQ(root_->presentedViewController(), nullptr) << "the picker closes";

    auto list = openList(defaultSource(false), true);
    ASSERT_TRUE(waitRequests("rest/v2/users/featured", 2));
    answer();
    list->isAt = true;  // pick mode without a block: the profile opens
    list->tableViewDidSelectRowAtIndexPath(*list->tableView(), {1, 0});
    settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(top()));
}

// The invitation covers the friends without an account, ig-2 and ig-3, in a single call. Its
// picture is written to the private data folder before the call and takes its file name from the
// first of them, which gives "ig-2.png".
TEST_F(FindFriendsTest, InviteAllSendsTheFriendsWithACardNamedByTheFirstFriend) {
    auto source = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
    source->setSocialMedia(link(7, "instagram"));
    auto screen = openList(source, true, true);
    ASSERT_TRUE(waitRequests("rest/v2/users/socialFollowing", 2));
    answer();
    auto& table = *screen->tableView();
    ASSERT_EQ(table.numberOfRowsInSection(1), 2u);
    EXPECT_TRUE(std::dynamic_pointer_cast<RHInviteFriendsTableViewCell>(table.cellForRowAtIndexPath({1, 0})))
        << "friends not on the service are invite rows";
    EXPECT_EQ(headerText(*screen->tableViewViewForHeaderInSection(table, 0)), "on reelhop");
    EXPECT_EQ(headerText(*screen->tableViewViewForHeaderInSection(table, 1)), "not on reelhop");
    keepScreenshot("network-list");
    screen->inviteAllFriends();
    ASSERT_EQ(invitations_->invites.size(), 1u);
    const auto& invite = invitations_->invites.front();
    // The type passed on is that of the linked network, the same 7 given to link() above.
    EXPECT_EQ(invite.type, 7);
    EXPECT_EQ(invite.path, AppFileManager::privateDataPath() + "/ig-2.png");
    EXPECT_TRUE(FileManager::fileExists(invite.path));
    ASSERT_EQ(invite.uids.size(), 2u);
    // The entry's "userid" is the friend's socialId and not the socialUserId that named the file.
    // The nickname is "N", the name, where the screen name would have been "nn".
    EXPECT_EQ(invite.uids[0]["userid"].stringValue(), "ig-2-sid");
    EXPECT_EQ(invite.uids[0]["nickname"].stringValue(), "N") << "an Instagram friend by name";
}

// The picture's path is made from the friend's id, so the id "../x" would give the private data
// folder plus "/../x.png", a file one level above it. For such an id neither the picture nor the
// invitation may come about, whether the user invites all friends or a single one.
TEST_F(FindFriendsTest, AFriendIdThatLeavesTheFolderWritesAndSendsNothing) {
    api_->withModel([](OlderApiDouble::Model& m) {
        m.socialFriends["instagram"] = Value::array();
        m.socialFriends["instagram"].push_back(Value{{"socialUser", socialUser("../x", "twitter", "N", "S")}});
    });
    auto source = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
    source->setSocialMedia(link(7, "instagram"));
    auto screen = openList(source, true, true);
    ASSERT_TRUE(waitRequests("rest/v2/users/socialFollowing", 2));
    answer();
    ASSERT_EQ(screen->tableView()->numberOfRowsInSection(1), 1u);
    // The network that decides the nickname is the friend's own and not the linked account's: the
    // list belongs to Instagram (7), but this entry says "twitter", so the screen name "S" is used
    // and not the name "N".
    EXPECT_EQ(inviteEntryForFriend(*screen->fetchedResultsController()
                                        ->objectAtIndexPath({1, 0})
                                        .mapped()
                                        .as<RHSocialRelationship>()
                                        ->socialMediaUser())["nickname"]
                  .stringValue(),
              "S")
        << "another network's friend by screen name";
    screen->inviteAllFriends();
    auto cell = std::dynamic_pointer_cast<RHInviteFriendsTableViewCell>(screen->tableView()->cellForRowAtIndexPath({1, 0}));
    ASSERT_TRUE(cell);
    // The button in the row is a second way to the invitation, apart from inviteAllFriends, so it
    // is pressed as well before the two checks that nothing was sent and nothing was written.
    cell->followButtonPressed();
    EXPECT_TRUE(invitations_->invites.empty());
    EXPECT_FALSE(FileManager::fileExists(AppFileManager::privateDataPath() + "/../x.png"));
}

// Both errors have the same domain and code; they differ in the dictionary alone. Empty, it leaves
// the alert with its default title and message; filled, its two texts replace them.
TEST_F(FindFriendsTest, TheAppInviteFailureAlertUsesTheKitTextsOrItsOwn) {
    auto screen = openList(defaultSource(false), true);
    screen->appInviteDialogDidFailWithError(Error(std::string("kit"), int64_t(1), Value::dictionary()));
    ASSERT_TRUE(AlertView::topAlert());
    EXPECT_EQ(AlertView::topAlert()->title(), "Oops!");
    EXPECT_EQ(AlertView::topAlert()->message(), "There was a problem sending the invite, please try again later.");
    EXPECT_EQ(AlertView::topAlert()->buttonTitles(), std::vector<std::string>{"OK"});
    // The first alert has to go before the second error is reported, so that topAlert() below
    // can't still be the old one.
    AlertView::topAlert()->dismissWithClickedButtonIndex(0);
    screen->appInviteDialogDidFailWithError(Error(std::string("kit"), int64_t(1),
                                                  Value{{kAppInviteErrorTitleKey, "No network"},
                                                        {kAppInviteErrorMessageKey, "Try later"}}));
    EXPECT_EQ(AlertView::topAlert()->title(), "No network");
    EXPECT_EQ(AlertView::topAlert()->message(), "Try later");
}

// Drives one cell through three rows, as a table does when it reuses cells. The network type in
// "from" picks the text: 7 (Instagram) shows the name, 6 (Twitter) the screen name.
TEST_F(FindFriendsTest, TheInviteCellNamesTheFriendByNetwork) {
    RHInviteFriendsTableViewCell cell;
    // Builds a relationship without a store or a service reply. The friend is set through the
    // generic key setter, which reports failure in a status, so a wrong key or type shows up here
    // and not as an empty cell later.
    auto relation = [](const std::string& name, const std::string& screenName, int64_t from) {
        auto friendUser = std::make_shared<RHSocialMediaUser>();
        friendUser->setName(name);
        friendUser->setSocialScreenName(screenName);
        friendUser->setFrom(from);
        auto r = std::make_shared<RHSocialRelationship>();
        EXPECT_TRUE(r->setObjectForKey("socialMediaUser", MappedObject(friendUser)).ok());
        return r;
    };
    cell.configureWithIndexPath({0, 0}, NQObject(relation("Ig Name", "ig_screen", 7)));
    EXPECT_EQ(cell.nickname->text(), "Ig Name");
    cell.configureWithIndexPath({0, 1}, NQObject(relation("Tw Name", "tw_screen", 6)));
    EXPECT_EQ(cell.nickname->text(), "tw_screen");
    EXPECT_EQ(cell.lblRemark->text(), "twitter friend");
    cell.configureWithIndexPath({0, 2}, NQObject(row("b1", 901)));
    // The row passed in is a user and not a relationship, so the cell has no friend to show and
    // leaves its labels as the second row set them. The index path is still taken over, as the
    // next check shows.
    EXPECT_EQ(cell.nickname->text(), "tw_screen") << "a user row changes only the index path";
    EXPECT_EQ(cell.indexPath(), std::optional<IndexPath>(IndexPath{0, 2}));
}

// ---- The screen with a search bar ----

class SearchFriendsTest : public FindFriendsTest {
protected:
    void SetUp() override {
        // Its discover tab tests install the real discover scenes, which keep scenes registered
        // before them: drop what other screens' tests left there (the shell's stand-in tab)
        // before the accounts screens register theirs.
        Storyboard::unregisterStoryboard("Discovery");
        DiscoverSeams::resetForTesting();
        FindFriendsTest::SetUp();
    }
    // Makes the screen from its storyboard scene, as the app's links do, and sets it up before the
    // push. Where it was opened from and whether it may search decide the header's parts, so both
    // must be known before the view appears.
    std::shared_ptr<RHFindFriendsViewController2> open(bool fromProfile, bool allowSearch = true) {
        auto screen = std::dynamic_pointer_cast<RHFindFriendsViewController2>(
            Storyboard::instantiateViewControllerWithIdentifier("Friends", "findFriendsTable2"));
        EXPECT_TRUE(screen);
        screen->setIsFromProfile(fromProfile);
        screen->fillPreparedData();
        screen->allowSearch = allowSearch;
        push(screen);
        return screen;
    }
    // Posts the keyboard notification that the screen listens for, without a real keyboard. The
    // frame is in a screen 568 points high: hidden, the height is 0 and the top edge 568, just
    // below the screen. The settle at the end lets the screen react before the caller reads an
    // offset.
    static void keyboard(bool show) {
        const double height = show ? kKeyboardHeight : 0;
        Value info = Value::dictionary();
        info.set(std::string(kKeyboardFrameEndUserInfoKey),
                 Value{{"x", 0.0}, {"y", 568 - height}, {"width", 320.0}, {"height", height}});
        info.set(std::string(kKeyboardAnimationDurationUserInfoKey), 0.25);
        NotificationCenter::defaultCenter().post(show ? kKeyboardWillShowNotification : kKeyboardWillHideNotification,
                                                 Value(), info);
        settle();
    }
};

// The header is a sum of optional parts: an invite banner of 110 points and a search bar of 44.
// Both give 154, the banner alone 110 when searching is not allowed, and the bar alone 44 when the
// screen comes from a profile.
TEST_F(SearchFriendsTest, TheHeaderDependsOnWhereTheScreenWasOpened) {
    const double w = Device::screenSize().width;
    auto screen = open(false);
    auto header = screen->friendsList()->tableView()->tableHeaderView();
    ASSERT_TRUE(header);
    EXPECT_EQ(header->frame(), Rect(0, 0, w, 154));
    EXPECT_EQ(screen->searchBar->frame(), Rect(0, 110, w, 44));
    EXPECT_EQ(screen->searchBar->superview(), header.get());
    EXPECT_EQ(screen->searchBar->searchField()->font(), AppFont::appFontRegularWithSize(15));
    answer();
    keepScreenshot("find-friends-search");
    keyboard(true);
    // The keyboard scrolls the list by exactly the banner's 110 points, which brings the search
    // bar to the top. From a profile there is no banner above the bar, so the same notification
    // leaves the offset at 0, as checked at the end.
    EXPECT_EQ(screen->friendsList()->tableView()->contentOffset(), Point(0, 110));
    keyboard(false);
    EXPECT_EQ(screen->friendsList()->tableView()->contentOffset(), Point(0, 0));

    auto plain = open(false, false);
    EXPECT_EQ(plain->friendsList()->tableView()->tableHeaderView()->frame(), Rect(0, 0, w, 110));

    auto fromProfile = open(true);
    EXPECT_EQ(fromProfile->friendsList()->tableView()->tableHeaderView()->frame(), Rect(0, 0, w, 44));
    keyboard(true);
    EXPECT_EQ(fromProfile->friendsList()->tableView()->contentOffset(), Point(0, 0));
}

// On a wider phone the banner, the search bar and the featured list's "follow all" reach the
// right edge as on the narrow one (they were laid out 320 wide).
TEST_F(SearchFriendsTest, TheHeaderAndTheFollowAllButtonSpanAWiderPhone) {
    // The base fixture sets a 320-point device, so both the device and the window have to be
    // widened, and before the screen is made, since its views take their width while they are set
    // up.
    Device::setScreen(Size{414, 736}, 2);
    window_->setFrame(Rect(0, 0, 414, 736));
    auto screen = open(false);
    ASSERT_TRUE(waitRequests("rest/v2/users/featured", 1));
    answer();
    auto table = screen->friendsList()->tableView();
    // The featured section's header, with its button, comes with the section's rows.
    ASSERT_TRUE(waitFor([&] {
        // Section headers are made during layout, so each round of the wait lays the table out
        // again before it looks for the button. Waiting without this could go on although the rows
        // have arrived.
        table->layoutIfNeeded();
        return screen->friendsList()->btnFollowAllFeaturedUsers != nullptr;
    }));
    auto header = table->tableHeaderView();
    ASSERT_TRUE(header);
    // The views compared have different parents, so their frames can't be compared directly.
    // Converting the bounds to a null view gives window coordinates, in which the right edge is
    // 414 for all of them.
    const auto inWindow = [](const View& v) { return v.convertRectToView(v.bounds(), nullptr); };
    EXPECT_EQ(inWindow(*header).maxX(), 414);
    EXPECT_EQ(inWindow(*screen->searchBar).maxX(), 414);
    EXPECT_EQ(inWindow(*screen->inviteButton).width(), 414);
    auto followAll = screen->friendsList()->btnFollowAllFeaturedUsers;
    ASSERT_TRUE(followAll);
    ASSERT_TRUE(followAll->superview());
    EXPECT_EQ(inWindow(*followAll->superview()).width(), 414) << "the section header spans the list";
    // 414 less a margin of 10 points: the button keeps its distance from the right edge instead of
    // touching it.
    EXPECT_EQ(inWindow(*followAll).maxX(), 404);
}

// Follows one screen through a whole search session. The rules checked are that the overlay goes
// with the keyboard, that a one-letter text is searched from the overlay but not from the search
// key, that one results list is made and kept, and that a repeated text sends no new request.
TEST_F(SearchFriendsTest, SearchingSwitchesListsAndRepeatsNoRequest) {
    auto screen = open(false);
    answer();
    screen->searchBarTextDidBeginEditing(*screen->searchBar);
    EXPECT_EQ(screen->searchOverlay->superview(), screen->view().get());
    keyboard(false);
    EXPECT_EQ(screen->searchOverlay->superview(), nullptr) << "the keyboard leaving takes the overlay";

    // One character: the search key does nothing; a tap on the overlay searches it.
    screen->searchBar->setText("a");
    screen->searchBarSearchButtonClicked(*screen->searchBar);
    EXPECT_EQ(screen->resultsList(), nullptr);
    // The ignored press must leave the last key unset. If "a" were remembered here, the tap on the
    // overlay would take it for a repeated search and send nothing.
    EXPECT_FALSE(screen->lastSearchKey);
    screen->singleClicked(*screen->searchOverlay);
    ASSERT_TRUE(waitRequests("rest/v2/users/find", 1));
    answer();
    EXPECT_EQ(screen->lastSearchKey, std::optional<std::string>("a"));

    screen->searchBar->setText("ann");
    screen->searchBarSearchButtonClicked(*screen->searchBar);
    auto results = screen->resultsList();
    ASSERT_TRUE(results);
    ASSERT_TRUE(waitRequests("rest/v2/users/find", 2));
    answer();
    EXPECT_EQ(requestsTo("rest/v2/users/find").back().param("nick"), "ann");
    EXPECT_EQ(screen->lastSearchKey, std::optional<std::string>("ann"));
    EXPECT_FALSE(results->view()->isHidden());
    EXPECT_TRUE(screen->friendsList()->view()->isHidden());
    // The cloned header moves with the list in view: the results table has it now, and after the
    // field is cleared the friends table takes it over.
    EXPECT_EQ(results->tableView()->tableHeaderView(), screen->clonedHeaderView);
    ASSERT_EQ(results->tableView()->numberOfRowsInSection(0), 1u);
    auto found = std::dynamic_pointer_cast<RHUserListCell>(results->tableView()->cellForRowAtIndexPath({0, 0}));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->lblRemark->text(), "@ann") << "search rows keep their handle";
    EXPECT_FALSE(ProgressHUD::HUDForView(*screen->view()));
    keepScreenshot("find-friends-results");

    // Cleared, a tap on the overlay brings the friends back; the same text again only switches.
    screen->searchBar->setText("");
    screen->singleClicked(*screen->searchOverlay);
    EXPECT_FALSE(screen->friendsList()->view()->isHidden());
    EXPECT_TRUE(results->view()->isHidden());
    EXPECT_EQ(screen->friendsList()->tableView()->tableHeaderView(), screen->clonedHeaderView);
    screen->searchBar->setText("ann");
    screen->searchBarSearchButtonClicked(*screen->searchBar);
    answer();
    // The two requests are those for "a" and "ann". Clearing the field did not forget the last
    // key, so "ann" still matches it and the screen brings back the results it already has.
    EXPECT_EQ(requestsTo("rest/v2/users/find").size(), 2u) << "no second request";
    EXPECT_EQ(screen->resultsList(), results) << "made once";
    EXPECT_FALSE(results->view()->isHidden());
}

// The search is still unanswered when the screen is popped, so no reply can take the HUD down;
// leaving must do it. The answer delivered at the end then reaches a screen that is no longer in
// the stack and has to be harmless.
TEST_F(SearchFriendsTest, LeavingWhileASearchRunsHidesTheHud) {
    auto screen = open(false);
    answer();
    screen->searchBar->setText("bob");
    screen->searchUserByNickName();
    ASSERT_TRUE(ProgressHUD::HUDForView(*screen->view()));
    root_->popViewControllerAnimated(false);
    settle();
    EXPECT_FALSE(ProgressHUD::HUDForView(*screen->view()) && ProgressHUD::HUDForView(*screen->view())->isShownToUser());
    answer();
}

TEST_F(SearchFriendsTest, LinksOpenTheScreenAndTheInvitationSheet) {
    // A link arrives as a value with its parameters and its sender. With "present" set to "1" the
    // screen comes up in a navigation controller over the sender; without it, as in the second
    // call, it is pushed on the stack.
    RHFindFriendsViewController2::processScheme(
        Value{{"requestParams", Value{{"present", "1"}}}, {"sender", schemeSenderValue(root_)}});
    settle();
    auto presented = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController()->shared());
    ASSERT_TRUE(presented);
    auto screen = std::dynamic_pointer_cast<RHFindFriendsViewController2>(presented->topViewController()->shared());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->allowSearch);
    // The presented screen is closed first, so that the second link starts from the plain stack
    // and its result can be read with top().
    root_->dismissViewControllerAnimated(false);
    settle();
    RHFindFriendsViewController2::processScheme(Value{{"requestParams", Value::dictionary()}, {"sender", schemeSenderValue(root_)}});
    settle();
    EXPECT_TRUE(std::dynamic_pointer_cast<RHFindFriendsViewController2>(top())) << "pushed";
    RHFindFriendsViewController2::processActionSheet(Value{{"requestParams", Value::dictionary()}, {"sender", schemeSenderValue(root_)}});
    ASSERT_EQ(invitations_->sheets.size(), 1u);
    // The sender is root_, a navigation controller, but the sheet has to be given the screen on
    // top of it, here the one pushed by the link before.
    EXPECT_EQ(invitations_->sheets.front(), top().get()) << "the navigation controller's top screen";
}

// ---- The screen with network tabs ----

class FriendsRootTest : public FindFriendsTest {
protected:
    // The region is process-wide and some tests set it to "CN", which changes the tabs and the
    // channel sheet. It goes back to "US" even when a test stopped early at a failed assertion.
    void TearDown() override {
        Device::setRegionCode("US");
        FindFriendsTest::TearDown();
    }
    // The second argument false asks for a push and not a presentation, so the new screen is found
    // on top of the stack.
    std::shared_ptr<RHFindFriendsRootViewController> open(int tab) {
        RHFindFriendsRootViewController::showMe(root_, false, tab);
        settle();
        auto screen = std::dynamic_pointer_cast<RHFindFriendsRootViewController>(top());
        EXPECT_TRUE(screen);
        return screen;
    }
    // Lists the visibility of the tables in tab order: 0 search, 1 Instagram, 2 Facebook, 3
    // Twitter, 4 Sina. Comparing the whole vector with only(2), which is {false, false, true,
    // false, false}, catches a second table left visible as well as a missing one.
    static std::vector<bool> shown(const RHFindFriendsRootViewController& s) {
        return {!s.searchFriendsTable->isHidden(), !s.instagramFriendsTable->isHidden(), !s.facebookFriendsTable->isHidden(),
                !s.twitterFriendsTable->isHidden(), !s.sinaFriendsTable->isHidden()};
    }
    static std::vector<bool> only(int index) {
        std::vector<bool> v(5, false);
        v[size_t(index)] = true;
        return v;
    }
};

TEST_F(FriendsRootTest, EachTabShowsItsListWithTheIndicatorUnderIt) {
    for (int tab = 0; tab <= 4; ++tab) {
        auto screen = open(tab);
        EXPECT_EQ(shown(*screen), only(tab)) << tab;
        EXPECT_TRUE(screen->authorizationView->isHidden());
        // The indicator starts at 21 and moves 80 points per tab: 21, 101, 181, 261 and 341.
        EXPECT_EQ(screen->selectorView->frame().origin.x, 21 + 80 * tab) << tab;
        if (tab == 0) keepScreenshot("find-friends-tabs");
        // Popping back after each round makes sure that top() in the next one is the newly opened
        // screen.
        root_->popToRootViewControllerAnimated(false);
        settle();
    }
    // The region changes which buttons are offered, not what the tab numbers mean: in China the
    // Facebook button gives way to the Weibo one, yet opening tab 2 still shows the Facebook
    // table.
    Device::setRegionCode("CN");
    auto china = open(2);
    EXPECT_EQ(shown(*china), only(2));
    EXPECT_TRUE(china->facebookButton->isHidden());
    EXPECT_FALSE(china->weiboButton->isHidden());
}

// Link parameters arrive as text. "3" selects tab 3, while "abc", "9" and "-1" fall back to the
// search tab 0 instead of indexing past the five tabs.
TEST_F(FriendsRootTest, TheLinkReadsPresentAndOnlyTabsZeroToFour) {
    struct Case {
        Value params;
        int tab;
        bool presented;
    };
    for (const auto& c : {Case{Value{{"tabIndex", "3"}}, 3, false}, Case{Value{{"tabIndex", "abc"}}, 0, false},
                          Case{Value{{"tabIndex", "9"}}, 0, false}, Case{Value{{"tabIndex", "-1"}}, 0, false},
                          Case{Value{{"present", "1"}, {"tabIndex", "1"}}, 1, true}}) {
        RHFindFriendsRootViewController::processScheme(Value{{"requestParams", c.params}, {"sender", schemeSenderValue(root_)}});
        settle();
        std::shared_ptr<RHFindFriendsRootViewController> screen;
        if (c.presented) {
            auto nav = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController()->shared());
            ASSERT_TRUE(nav);
            EXPECT_EQ(nav->sceneIdentifier(), "singleFindFriendsNav");
            screen = std::dynamic_pointer_cast<RHFindFriendsRootViewController>(nav->topViewController()->shared());
        } else {
            screen = std::dynamic_pointer_cast<RHFindFriendsRootViewController>(top());
        }
        ASSERT_TRUE(screen) << c.params.toJson();
        EXPECT_EQ(screen->tabIndex, c.tab) << c.params.toJson();
        // A case leaves either a presented or a pushed screen behind. Dismissing the one and
        // popping the other brings root_ back to its first screen for the next case.
        if (c.presented) root_->dismissViewControllerAnimated(false);
        settle();
        root_->popToRootViewControllerAnimated(false);
        settle();
    }
    // Without a sender, or with one that is not a screen, the top-most screen opens it.
    struct NotAScreen : RHSchemeTarget {};
    auto notAScreen = std::make_shared<NotAScreen>();
    for (const Value& argument : {Value{{"requestParams", Value::dictionary()}},
                                  Value{{"requestParams", Value::dictionary()}, {"sender", schemeSenderValue(notAScreen)}}}) {
        RHFindFriendsRootViewController::processScheme(argument);
        settle();
        EXPECT_TRUE(std::dynamic_pointer_cast<RHFindFriendsRootViewController>(top())) << argument.toJson();
        root_->popToRootViewControllerAnimated(false);
        settle();
    }
}

// With several accounts linked, the search tab takes its friends from the one with the highest
// type number: 7 for Instagram wins over 5 for Facebook.
TEST_F(FriendsRootTest, TheSearchTabListsTheHighestConnectedNetwork) {
    link(5, "facebook");
    link(7, "instagram");
    auto screen = open(0);
    ASSERT_TRUE(screen && screen->searchVC);
    // The network tabs load their own lists at the same time, so the order of the requests says
    // nothing: the search tab's list names its network.
    auto source = std::dynamic_pointer_cast<RHFindFriendsDefaultFetchResultsController>(
        screen->searchVC->fetchedResultsController());
    ASSERT_TRUE(source);
    ASSERT_TRUE(source->socialMedia());
    EXPECT_EQ(source->socialMedia()->mediaName(), "instagram");
    ASSERT_TRUE(waitRequests("rest/v2/users/socialFollowing", 1));
    answer();
    bool askedInstagram = false;
    // Collects over all requests, because the network tabs call the same path in no fixed order.
    // One request naming Instagram is enough.
    for (const auto& r : requestsTo("rest/v2/users/socialFollowing")) askedInstagram |= r.param("social") == "instagram";
    EXPECT_TRUE(askedInstagram);
}

// Goes from an unlinked network to a connected one: the tab shows the card over its empty list,
// connecting hides the card, and the list then loads again and fills.
TEST_F(FriendsRootTest, AnUnlinkedTabShowsTheCardAndConnectingLoadsItsListTwice) {
    auto screen = open(0);
    answer();
    // Opening the screen may already have sent requests to this path. Counting from here makes the
    // later waits mean calls caused by choosing the tab (2 more) and by connecting (another 2 at
    // least).
    const size_t before = requestsTo("rest/v2/users/socialFollowing").size();
    screen->instagram();
    EXPECT_FALSE(screen->authorizationView->isHidden()) << "not connected: the card";
    EXPECT_EQ(shown(*screen), only(1));
    EXPECT_EQ(screen->authVC->socialNameLabel->text(), "instagram friends");
    EXPECT_EQ(screen->authVC->connectButton->titleForState(ControlStates::Normal), std::optional<std::string>("connect with instagram"));
    EXPECT_EQ(screen->authVC->connectButton->backgroundColor(), Color::rgb255(49, 104, 139));
    answer();
    keepScreenshot("connect-card");
    // The tab loads at each choice, connected or not (the service refuses a list without an account).
    ASSERT_TRUE(waitRequests("rest/v2/users/socialFollowing", before + 2));
    answer();
    EXPECT_EQ(screen->socialVCDict[7]->tableView()->numberOfRowsInSection(0), 0u);

    // Scripts the sharing kit to answer with a user for Instagram. The kit has its own numbering,
    // so type 7 is translated first; scripting 7 directly could address another network.
    SharingKit::shared().setScript(RHUserSocialMedia::sharingKitTypeWithType(7),
                                   SharingScript{SharingUser{"ig", {"ig-uid", "ig-tok", "", std::nullopt}}});
    screen->authVC->connect();
    ASSERT_TRUE(waitFor([&] { return screen->authorizationView->isHidden(); }));
    ASSERT_TRUE(waitRequests("rest/v2/users/socialFollowing", before + 4));
    answer();
    std::vector<std::string> sizes;
    for (const auto& r : requestsTo("rest/v2/users/socialFollowing")) sizes.push_back(r.param("pageSize"));
    auto list = screen->socialVCDict[7]->fetchedResultsController();
    // Waits for the rows themselves, since the request count says nothing about when the replies
    // are in the list. The seeded friends end up as ig-2 and ig-3 in section 1 and ig-1, who has
    // an account, in section 0.
    EXPECT_TRUE(waitFor([&] { return list->fetchedObjectsInSection(1).size() == 2; }, 5));
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), "10"), sizes.end());
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), "100"), sizes.end());
    EXPECT_EQ(screen->socialVCDict[7]->tableView()->numberOfRowsInSection(0), 1u);
}

// After a refusal the HUD finishes and the card stays, so the user can try again. Both kits get an
// empty script, one without a user, because connecting Twitter may involve its own kit besides the
// sharing kit.
TEST_F(FriendsRootTest, AFailedConnectionOnlyHidesTheHudOnTheMainThread) {
    auto screen = open(0);
    screen->twitter();
    auto card = screen->authVC;
    // The kit answers a refusal on its worker thread.
    SharingKit::shared().setScript(RHUserSocialMedia::sharingKitTypeWithType(6), SharingScript{});
    TwitterKit::shared().setScript(TwitterScript{});
    card->connect();
    ASSERT_TRUE(card->hud);
    ASSERT_TRUE(waitFor([&] { return card->hud->isFinished(); }));
    EXPECT_FALSE(screen->authorizationView->isHidden()) << "the card stays";
    // A card's number is neither the tab nor the network type and has to be translated: card 4
    // stands for type 5, Facebook, whose tab is 2, and card 3 for type 1.
    EXPECT_EQ(RHFindFriendAuthorizationViewController::networkTypeOfCard(4), 5);
    EXPECT_EQ(RHFindFriendAuthorizationViewController::networkTypeOfCard(3), 1);
}

// The kit calls back on a worker thread, but the delegate touches views, so the card has to move
// the call to the main thread. The recording delegate notes the type and the thread of each call,
// and the test compares them.
TEST_F(FriendsRootTest, AConnectionAnsweredOnTheKitsThreadReachesTheCardOnTheMainThread) {
    struct Heard {
        std::vector<unsigned> types;
        std::vector<std::thread::id> threads;
    };
    class RecordingCardDelegate final : public RHFindFriendAuthorizationVCDelegate {
    public:
        void authorizeSuccess(unsigned type) override {
            heard->types.push_back(type);
            heard->threads.push_back(std::this_thread::get_id());
        }
        std::shared_ptr<Heard> heard = std::make_shared<Heard>();
    };
    auto card = ViewController::make<RHFindFriendAuthorizationViewController>();
    auto delegate = std::make_shared<RecordingCardDelegate>();
    // The test keeps its own pointer to the delegate until the end, so the recorder is alive when
    // the answer arrives, whichever way the card holds it.
    card->delegate = delegate;
    push(card);
    card->configViewWith(0);  // Instagram
    // The scripted kit answers on its worker thread.
    SharingKit::shared().setScript(RHUserSocialMedia::sharingKitTypeWithType(7),
                                   SharingScript{SharingUser{"ig", {"ig-uid", "ig-tok", "", std::nullopt}}});
    card->connect();
    ASSERT_TRUE(card->hud);
    auto heard = delegate->heard;
    ASSERT_TRUE(waitFor([heard] { return !heard->types.empty(); }));
    // Comparing with a vector of one element also proves that the delegate was told once and not
    // twice for a single connection.
    EXPECT_EQ(heard->types, std::vector<unsigned>{7});
    EXPECT_EQ(heard->threads.front(), std::this_thread::get_id()) << "told on the main thread";
    // The HUD may finish after the delegate was called, so this is waited for and not read at
    // once.
    EXPECT_TRUE(waitFor([&] { return card->hud->isFinished(); }));
}

// Each entry of the sheet either opens a tab of the find-friends screen or hands a code to the
// invitations. The titles and their order depend on the region.
TEST_F(FriendsRootTest, TheChannelSheetOpensTabsOrInvitesByCode) {
    struct Case {
        const char* region;
        std::vector<std::string> titles;
    };
    for (const auto& c : {Case{"US", {"facebook", "twitter", "instagram", "text message", "email", "cancel"}},
                          Case{"CN", {"weixin timeline", "weixin session", "QQ", "weibo", "instagram", "text message", "email", "cancel"}}}) {
        Device::setRegionCode(c.region);
        RHFindFriendsRootViewController::processActionSheet(Value{{"requestParams", Value::dictionary()}, {"sender", schemeSenderValue(root_)}});
        ASSERT_FALSE(ActionSheet::visibleSheets().empty());
        EXPECT_EQ(ActionSheet::visibleSheets().back()->buttonTitles(), c.titles) << c.region;
        EXPECT_EQ(ActionSheet::visibleSheets().back()->title(), std::optional<std::string>("invite friends via"));
        for (const auto& title : c.titles) {
            if (title == "cancel") continue;
            // Pressing an entry uses the sheet up, so each title gets a new one. The sheet opened
            // above for checking the titles is not the one pressed.
            RHFindFriendsRootViewController::processActionSheet(
                Value{{"requestParams", Value::dictionary()}, {"sender", schemeSenderValue(root_)}});
            ASSERT_TRUE(driver_.pressSheetButton(title).ok()) << title;
            settle();
            // Network entries present a screen, invitation entries don't. A presented screen is
            // closed before the next title, so that the next sheet starts from root_ again.
            if (root_->presentedViewController()) {
                root_->dismissViewControllerAnimated(false);
                settle();
            }
        }
        // Takes away the sheet that was opened just to read its titles, which would otherwise
        // still be visible in the next region's round.
        for (auto& sheet : ActionSheet::visibleSheets()) sheet->removeFromSuperview();
    }
    std::vector<int> codes;
    for (const auto& [code, host] : invitations_->codes) {
        codes.push_back(code);
        EXPECT_EQ(host, base_.get()) << "the app navigation controller's last screen";
    }
    // In the United States, text message gives 19 and email 18. In China the two weixin entries
    // give 23 and 22, QQ gives 24, then text message and email again 19 and 18. The network
    // entries, weibo and instagram among them, add no code.
    EXPECT_EQ(codes, (std::vector<int>{19, 18, 23, 22, 24, 19, 18}));
}

// The sheet's counterpart to the test above: a network entry has to present the screen, not push
// it, and on that network's own tab.
TEST_F(FriendsRootTest, NetworkChoicesOpenThePresentedScreenOnTheirTab) {
    struct Case {
        const char* title;
        int tab;
    };
    for (const auto& c : {Case{"facebook", 2}, Case{"twitter", 3}, Case{"instagram", 1}}) {
        RHFindFriendsRootViewController::processActionSheet(Value{{"requestParams", Value::dictionary()}, {"sender", schemeSenderValue(root_)}});
        ASSERT_TRUE(driver_.pressSheetButton(c.title).ok());
        settle();
        auto nav = std::dynamic_pointer_cast<NavigationController>(root_->presentedViewController()->shared());
        ASSERT_TRUE(nav) << c.title;
        auto screen = std::dynamic_pointer_cast<RHFindFriendsRootViewController>(nav->topViewController()->shared());
        ASSERT_TRUE(screen);
        EXPECT_EQ(screen->tabIndex, c.tab) << c.title;
        root_->dismissViewControllerAnimated(false);
        settle();
    }
}

}  // namespace
}  // namespace rh::test

namespace rh::test {
namespace {

// The road from the discover tab: its find-friends button presents this screen from a profile.
TEST_F(SearchFriendsTest, TheDiscoverTabPresentsFindFriendsAsFromAProfile) {
    // Installs the real discover scenes for this test. They and the seams are process-wide, so the
    // end of the test removes them again; otherwise the next screens' tests would find them
    // registered.
    registerDiscoverScenes();
    auto tab = ViewController::make<RHDiscoverViewController>();
    push(tab);
    tab->findFriendTapped();
    settle();
    // The screen is presented by the tab itself, so it is looked up there. It must sit first in a
    // navigation controller of the app's own class, which the cast checks.
    auto* presented = dynamic_cast<RHNavigationController*>(tab->presentedViewController());
    ASSERT_TRUE(presented);
    auto screen = std::dynamic_pointer_cast<RHFindFriendsViewController2>(presented->viewControllers().front());
    ASSERT_TRUE(screen);
    EXPECT_TRUE(screen->isFromProfile);
    presented->dismissViewControllerAnimated(false);
    settle();
    Storyboard::unregisterStoryboard("Discovery");
    DiscoverSeams::resetForTesting();
}

// The discover tab's field drives the real search screen: typed letters are searched after the
// pause, and switching tabs with an empty field sets the field's placeholder and lowers it.
TEST_F(SearchFriendsTest, TheDiscoverTabsFieldSearchesThroughTheRealSearchScreen) {
    registerDiscoverScenes();
    auto nav = std::dynamic_pointer_cast<NavigationController>(
        Storyboard::instantiateViewControllerWithIdentifier("Discovery", "segDiscoverViewCtrlNav"));
    ASSERT_TRUE(nav);
    auto tab = std::dynamic_pointer_cast<RHDiscoverViewController>(nav->viewControllers().front());
    ASSERT_TRUE(tab);
    // The tab's navigation controller takes root_'s place in the window, since taps and typing
    // from the driver go to what the window shows. root_ is put back before the scenes are
    // dropped.
    window_->setRootViewController(nav);
    settle();
    auto search = std::dynamic_pointer_cast<RHFindFriendsAndTagsViewController>(tab->searchController());
    ASSERT_TRUE(search) << "the accounts screen, not the stand-in";
    EXPECT_EQ(search->fatherController.lock(), tab);

    ASSERT_TRUE(driver_.tap(*tab->customSearchBar).ok());
    settle();
    ASSERT_TRUE(tab->isSearchOpen());
    answer();
    // Looks for "kim" anywhere in the searches the service has seen, so it doesn't matter whether
    // other texts were searched as well. It copies the list from the model at each call and can
    // thus be used as a wait condition.
    auto searchedKim = [&] {
        const auto searches = api_->model().searches;
        return std::find(searches.begin(), searches.end(), "kim") != searches.end();
    };
    // Times the pause on the virtual clock. "ki" is typed at 0 and "m" at 0.3; at 0.6 nothing may
    // have been searched, although 0.6 has passed since the first key, because the pause restarts
    // with each one. At 0.9, which is 0.6 after the last key, "kim" has to go out.
    ASSERT_TRUE(driver_.type("ki").ok());
    driver_.advance(0.3);
    ASSERT_TRUE(driver_.type("m").ok());
    driver_.advance(0.3);
    answer();
    EXPECT_FALSE(searchedKim()) << "not before the pause after the last key";
    driver_.advance(0.3);
    ASSERT_TRUE(waitFor(searchedKim));
    answer();

    // Empties the field and lets the pause run out before the tab is changed, so no typed text is
    // waiting and the switch happens with an empty field.
    ASSERT_TRUE(driver_.deleteBackward(3).ok());
    driver_.advance(0.6);
    answer();
    // Tab 1 is the tag search. The status is kept in a variable so that a tap that misses prints
    // its reason in the failure.
    const Status tapped = driver_.tap(*search->slideSegmentController->tabButton(1));
    ASSERT_TRUE(tapped.ok()) << tapped.error().debugDescription();
    answer();
    EXPECT_EQ(search->currentController, search->searchTagsVC);
    EXPECT_FALSE(tab->customSearchBar->isFirstResponder());
    EXPECT_EQ(tab->customSearchBar->placeholder(), "search tags");

    window_->setRootViewController(root_);
    settle();
    Storyboard::unregisterStoryboard("Discovery");
    DiscoverSeams::resetForTesting();
}

}  // namespace
}  // namespace rh::test
