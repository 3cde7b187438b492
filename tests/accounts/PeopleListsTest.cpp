// The user row and the relationship lists against the service double: what a row shows and sends,
// the lists' titles and empty texts, swipe-to-remove, and the owner's following count.
#include "PeopleTestSupport.h"

#include <map>

#include "accounts/RHPeopleRowSummaries.h"
#include "accounts/RHUserTableViewPlaceHolderViewController.h"
#include "store/Klippet.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/ui/Control.h"
#include "widgets/AppLook.h"
#include "widgets/ImageCache.h"

namespace rh::test {
namespace {

// Checks user rows first on cells built by hand, then inside list screens pushed on the navigation
// stack. A cell takes its person in configureWithIndexPath and hands button presses to its
// delegate, which is this recorder in the row tests. A list test that needs rows fills the service
// double's model, opens the screen through openList and calls answer() before reading the table,
// since the rows come from the reply. Several checks stand on purpose between an action and its
// answer, because rows, counts and switches change at once and a refusal takes the change back.
class RecordingRowDelegate final : public RHUserListCellProtocal {
public:
    void followUser(const std::shared_ptr<User>& user, RHUserListCell&) override { calls.push_back("follow " + user->bid()); }
    void unFollowUser(const std::shared_ptr<User>& user, RHUserListCell&) override {
        calls.push_back("unfollow " + user->bid());
    }
    std::vector<std::string> calls;
};

using PeopleRowTest = PeopleScreenTest;

TEST_F(PeopleRowTest, ARowShowsThePersonAndTheRelationship) {
    auto cell = std::make_shared<RHUserListCell>();
    // Only the ids are passed; the helper's default names are the "Ann" and "@ann" read below.
    auto ann = row("b1", 901);
    ann->setKlippetLikedNum(int64_t(12));
    ann->setFeatured(int32_t(1));
    ann->setPostNotify(true);
    cell->configureWithIndexPath({0, 0}, NQObject(ann));
    EXPECT_EQ(cell->nickname->text(), "Ann");
    EXPECT_EQ(cell->lblRemark->text(), "@ann");
    EXPECT_EQ(cell->hearts->text(), "12 hearts");
    EXPECT_FALSE(cell->bellIconLabel->isHidden());
    EXPECT_EQ(cell->bellIconLabel->attributedText().string(), fontAwesomeCharacter("bell"));
    EXPECT_FALSE(cell->featuredUserImageView->isHidden());
    EXPECT_FALSE(cell->featuredImageView->isHidden());
    // No follow flag was set on this person, so the picture is the one for no relationship.
    EXPECT_EQ(cell->relationImageName(), "unfollowed");
    // The featured mark and the bell follow the name as wide as it is drawn.
    cell->setFrame(Rect(0, 0, 320, 65));
    cell->layoutIfNeeded();
    const Rect name = cell->nickname->frame();
    // Comes to 147 for a row 320 wide. The same value serves as an upper bound for a name with
    // marks and as the exact width for a name without them.
    const double widest = 320 - 70 - 47 - 20 - 36;
    EXPECT_GT(name.width(), 0);
    EXPECT_LT(name.width(), widest) << "a short name is measured when marks follow it";
    // Both marks are placed from the name's right edge, the picture 4 past it and the bell 22 past
    // it. For a name ending at x = 100 they would start at 104 and 122.
    EXPECT_DOUBLE_EQ(cell->featuredImageView->frame().x(), name.x() + name.width() + 4);
    EXPECT_DOUBLE_EQ(cell->bellIconLabel->frame().x(), name.x() + name.width() + 22);
    // Without marks the name takes its widest frame.
    auto plainRow = std::make_shared<RHUserListCell>();
    // A new cell, so its width cannot be left over from the row with marks.
    plainRow->configureWithIndexPath({0, 2}, NQObject(row("b4", 904, "Dee", "dee")));
    plainRow->setFrame(Rect(0, 0, 320, 65));
    plainRow->layoutIfNeeded();
    EXPECT_DOUBLE_EQ(plainRow->nickname->frame().width(), widest);

    struct Case {
        const char* what;
        bool followed, following, requested;
        const char* image;
    };
    // In these cases the picture depends on followed and requested alone: "nothing" has following
    // set and still shows "unfollowed", and "followed back" looks the same as "followed".
    for (const Case& c : {Case{"followed", true, false, false, "followed"}, Case{"followed back", true, true, false, "followed"},
                          Case{"pending", false, false, true, "requested"}, Case{"nothing", false, true, false, "unfollowed"}}) {
        // The cell was last made for Ann, who had both marks, so the hidden checks below also show
        // that a new person clears them. The empty nickname makes the name label fall back to the
        // handle.
        auto person = row("b2", 902, "", "bob");
        person->setFollowed(c.followed);
        person->setFollowing(c.following);
        person->setFollowRequested(c.requested);
        cell->configureWithIndexPath({0, 1}, NQObject(person));
        EXPECT_EQ(cell->relationImageName(), c.image) << c.what;
        EXPECT_EQ(cell->nickname->text(), "bob") << "no nickname: the handle";
        EXPECT_TRUE(cell->bellIconLabel->isHidden());
        EXPECT_TRUE(cell->featuredImageView->isHidden());
        EXPECT_FALSE(cell->relationButton->isHidden());
        EXPECT_TRUE(cell->isUserInteractionEnabled());
    }
}

// The mention picker's look changes the layout only: the follow button shows and asks the list,
// the own row still has none.
TEST_F(PeopleRowTest, InThePickersLookTheRowOffersTheSameButton) {
    auto cell = std::make_shared<RHUserListCell>();
    auto delegate = std::make_shared<RecordingRowDelegate>();
    cell->setDelegate(delegate);
    // The look is set before the row is configured, the order the reuse test keeps as well.
    cell->setIsAt(true);
    cell->configureWithIndexPath({0, 0}, NQObject(row("b2", 902, "Bob", "bob")));
    EXPECT_FALSE(cell->relationButton->isHidden());
    EXPECT_TRUE(cell->isUserInteractionEnabled());
    EXPECT_EQ(cell->relationImageName(), "unfollowed");
    // Sent as a control event instead of calling followButtonPressed, so the button's wiring to
    // the cell is covered too.
    cell->relationButton->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_EQ(delegate->calls, std::vector<std::string>{"follow b2"});
    // The bid "me" is the signed-in user's, and that is what hides the button here.
    cell->configureWithIndexPath({0, 1}, NQObject(row("me", 900, "Kim", "kim")));
    EXPECT_TRUE(cell->relationButton->isHidden());
}

// A reused row shows each person as a row made for that person alone: every part shown or hidden
// alike, each shown one where it would stand, the same picture, through marks that come and go,
// pictures and none, names long and short, the own row, the picker's look and a new size.
TEST_F(PeopleRowTest, AReusedRowLaysOutAsARowMadeForItsPerson) {
    // Pictures the image cache holds in memory are shown at once, as a row made for them shows them.
    const std::string picture1 = "http://127.0.0.1:9/avatars/one.png", picture2 = "http://127.0.0.1:9/avatars/two.png";
    // The cache is reached through a static accessor and outlives this test, so it is emptied
    // first and left holding just the two pictures. They differ in size, 2 by 2 and 3 by 3.
    ImageCaches::imageCache()->clearMemory();
    ImageCaches::imageCache()->storeInMemory(picture1, Image::fromBitmap(Bitmap(2, 2)));
    ImageCaches::imageCache()->storeInMemory(picture2, Image::fromBitmap(Bitmap(3, 3)));
    struct Person {
        const char* bid;
        int64_t id;
        const char* nick;
        bool featured, bell;
        const std::string* icon;  // nullptr: none (the placeholder)
    };
    // Neighbours differ on purpose, so anything left from one person shows on the next. Ann has
    // both marks and a picture, Bartholomew a very long name and no picture. Eve comes straight
    // after the own row and must get her button back.
    const std::vector<Person> people = {
        {"b1", 901, "Ann", true, true, &picture1},
        {"b2", 902, "Bartholomew Montgomery-Featherstonehaugh", true, false, nullptr},
        {"b3", 903, "Cy", false, false, nullptr},
        {"b4", 904, "Dee", false, true, &picture2},
        {"me", 900, "Kim", true, true, &picture2},  // the signed-in user's own row
        {"b5", 905, "Eve", false, false, nullptr},
        {"b6", 906, "Flo Fielding", true, true, nullptr},
        {"b7", 907, "Gus", false, false, &picture1},
    };
    // The order fixes the numbers printed by the "part" trace: 0 is the avatar, 3 the featured
    // mark, 7 the follow button.
    const auto parts = [](const RHUserListCell& c) {
        return std::vector<const View*>{c.userAvatar.get(), c.featuredUserImageView.get(), c.nickname.get(),
                                        c.featuredImageView.get(), c.bellIconLabel.get(), c.lblRemark.get(),
                                        c.hearts.get(), c.relationButton.get()};
    };
    struct Look {
        const char* what;
        Rect frame;
        bool at;
    };
    // One cell lives through all three looks and all eight people, so by the end it has been
    // configured 24 times, while its counterpart is new each time.
    auto reused = std::make_shared<RHUserListCell>();
    for (const Look& look : {Look{"a list row", Rect(0, 0, 320, 65), false}, Look{"wider and taller", Rect(0, 0, 375, 80), false},
                             Look{"the picker's look", Rect(0, 0, 375, 50), true}}) {
        reused->setIsAt(look.at);
        reused->setFrame(look.frame);
        for (const Person& p : people) {
            SCOPED_TRACE(std::string(look.what) + ": " + p.nick);
            // The handle is the first two letters of the name, "An" for Ann, so the second text
            // line changes with the person too.
            auto person = row(p.bid, p.id, p.nick, std::string(p.nick).substr(0, 2));
            person->setFeatured(int32_t(p.featured));
            person->setPostNotify(p.bell);
            if (p.icon) person->setIcon(*p.icon);
            reused->configureWithIndexPath({0, 0}, NQObject(person));
            reused->layoutIfNeeded();
            auto fresh = std::make_shared<RHUserListCell>();
            // The new cell goes through the same steps in the same order, so a difference can come
            // only from what the reused cell went through before.
            fresh->setIsAt(look.at);
            fresh->setFrame(look.frame);
            fresh->configureWithIndexPath({0, 0}, NQObject(person));
            fresh->layoutIfNeeded();
            const auto shown = parts(*reused), expected = parts(*fresh);
            for (size_t i = 0; i < shown.size(); ++i) {
                SCOPED_TRACE("part " + std::to_string(i));
                EXPECT_EQ(shown[i]->isHidden(), expected[i]->isHidden());
                // A hidden part may keep an old frame, since nobody sees it; its place counts only
                // while it is shown.
                if (!expected[i]->isHidden()) {
                    EXPECT_EQ(shown[i]->frame(), expected[i]->frame());
                }
            }
            EXPECT_EQ(reused->userAvatar->image(), fresh->userAvatar->image());
            // Compares with the expected picture itself and not just with the new cell, so two
            // cells that are wrong in the same way do not pass.
            EXPECT_EQ(reused->userAvatar->image(), p.icon ? ImageCaches::imageCache()->memoryImageForURL(*p.icon)
                                                          : Placeholder::avatarPlaceholderImage());
            EXPECT_FALSE(reused->userAvatar->isLoading());
            EXPECT_EQ(reused->nickname->text(), p.nick);
            // The picture of a hidden button is not compared, for the own row has no relationship
            // to show.
            if (!fresh->relationButton->isHidden()) {
                EXPECT_EQ(reused->relationImageName(), fresh->relationImageName());
            }
            EXPECT_EQ(reused->isUserInteractionEnabled(), fresh->isUserInteractionEnabled());
        }
    }
    ImageCaches::imageCache()->clearMemory();
}

// The summaries a list's screen keeps for its rows answer what each row's object holds now: kept
// while nothing changed, read again after a write, made again for another object at the row (a
// person shown before, one let go and another made in its place), none for what is no person.
TEST_F(PeopleRowTest, KeptRowSummariesAnswerWhatTheRowsPeopleHoldNow) {
    RHPeopleRowSummaries rows;
    auto ann = row("b1", 901, "Ann", "ann");
    auto bob = row("b2", 902, "Bob", "bob");
    // Puts a summary into one string so that a single comparison covers name, hearts and
    // relationship, as in "Annie 4 followed". A null summary means that the object at the row is
    // not a person.
    const auto nameAt = [&](size_t at, const NQObject& object) -> std::string {
        const User::RowSummary* summary = rows.summaryAt(at, object);
        if (!summary) return "(no person)";
        return summary->nickName + " " + std::to_string(summary->klippetLikedNum) + (summary->followed ? " followed" : "");
    };
    struct Step {
        const char* what;
        std::function<void()> act;
        size_t row;
        // A function and not a plain object, because `passing` is replaced by a step's act and has
        // to be read after that.
        std::function<NQObject()> object;
        const char* shows;
    };
    std::shared_ptr<User> passing;
    // The steps share one set of summaries and build on each other: the new name and the 4 hearts
    // given to Ann must still be there when she returns to row 0 after Bob, and at the end in row
    // 2. Moving or dropping a step changes what the later ones expect.
    const Step steps[] = {
        {"first shown", [] {}, 0, [&] { return NQObject(ann); }, "Ann 0"},
        {"shown again", [] {}, 0, [&] { return NQObject(ann); }, "Ann 0"},
        {"renamed", [&] { ann->setNickName(std::string("Annie")); }, 0, [&] { return NQObject(ann); }, "Annie 0"},
        {"followed, hearts", [&] { ann->setFollowed(true); ann->setKlippetLikedNum(int64_t(4)); }, 0,
         [&] { return NQObject(ann); }, "Annie 4 followed"},
        {"another person at the row", [] {}, 0, [&] { return NQObject(bob); }, "Bob 0"},
        {"the first again", [] {}, 0, [&] { return NQObject(ann); }, "Annie 4 followed"},
        {"another person written", [&] { bob->setNickName(std::string("Bobby")); }, 0, [&] { return NQObject(ann); },
         "Annie 4 followed"},
        {"the other shown after its write", [] {}, 1, [&] { return NQObject(bob); }, "Bobby 0"},
        {"written by name", [&] { ASSERT_TRUE(bob->setValueForKey("klippetLikedNum", Value(9)).ok()); }, 1,
         [&] { return NQObject(bob); }, "Bobby 9"},
        {"a passing person", [&] { passing = row("b7", 907, "Tia", "tia"); }, 2, [&] { return NQObject(passing); }, "Tia 0"},
        {"let go, another made",
         [&] {
             // The person is deleted and saved before the pointer is dropped, so nothing in the
             // store keeps it alive. The next one may then come to lie at the same address, and a
             // summary recognised by address alone would still answer "Tia 0". A failed ASSERT
             // here leaves only this lambda; the loop goes on with the next step.
             ASSERT_TRUE(AppContext::remoteContext()->deleteObject(passing).ok());
             ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
             passing = nullptr;
             passing = row("b8", 908, "Ned", "ned");
         },
         2, [&] { return NQObject(passing); }, "Ned 0"},
        {"a klippet", [] {}, 2, [] { return NQObject(*AppContext::remoteContext()->insertNew<Klippet>("Klippet")); },
         "(no person)"},
        {"a value", [] {}, 2, [] { return NQObject(Value("text")); }, "(no person)"},
        {"a person after them", [] {}, 2, [&] { return NQObject(ann); }, "Annie 4 followed"},
    };
    for (const Step& step : steps) {
        // The write has to come first: step.object() may hand out what act has just made.
        step.act();
        EXPECT_EQ(nameAt(step.row, step.object()), step.shows) << step.what;
    }
    // Unchanged, the same entry answers.
    const NQObject annRow(ann);
    // Compares the addresses of the entries, not their contents, so a summary that was made again
    // with equal values could fail here.
    EXPECT_EQ(rows.summaryAt(0, annRow), rows.summaryAt(0, annRow));
    rows.clear();
    EXPECT_EQ(nameAt(0, annRow), "Annie 4 followed") << "made again after a clear";
}

TEST_F(PeopleRowTest, TheButtonAsksTheListAndOwnOrAccountlessRowsTakeNoTouches) {
    auto cell = std::make_shared<RHUserListCell>();
    auto delegate = std::make_shared<RecordingRowDelegate>();
    cell->setDelegate(delegate);
    auto pending = row("b3", 903, "Cy", "cy");
    // A pending request counts as a relationship to end, so the button asks for "unfollow"
    // although followed was never set. Bob, with neither flag, gives "follow".
    pending->setFollowRequested(true);
    cell->configureWithIndexPath({0, 0}, NQObject(pending));
    cell->followButtonPressed();
    auto plain = row("b2", 902, "Bob", "bob");
    cell->configureWithIndexPath({0, 0}, NQObject(plain));
    cell->followButtonPressed();
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"unfollow b3", "follow b2"}));

    cell->configureWithIndexPath({0, 0}, NQObject(row("me", 900, "Kim", "kim")));
    EXPECT_TRUE(cell->relationButton->isHidden());
    EXPECT_FALSE(cell->isUserInteractionEnabled());

    // A friend from another network who has no account: the row gets a relationship object instead
    // of a User, so there is a name to show but nobody to follow, and userRelation() stays null.
    auto friendUser = std::make_shared<RHSocialMediaUser>();
    friendUser->setSocialScreenName("Outside Ollie");
    auto relation = std::make_shared<RHSocialRelationship>();
    // The friend is attached by key, and the status is checked because a refused key would leave
    // the row without its name.
    EXPECT_TRUE(relation->setObjectForKey("socialMediaUser", MappedObject(friendUser)).ok());
    cell->configureWithIndexPath({1, 0}, NQObject(relation));
    EXPECT_EQ(cell->nickname->text(), "Outside Ollie");
    EXPECT_TRUE(cell->relationButton->isHidden());
    EXPECT_FALSE(cell->isUserInteractionEnabled());
    EXPECT_EQ(cell->userRelation(), nullptr);
    // Made again for a person, after the friend and after the own row, the row offers its button.
    for (const auto& before : {NQObject(relation), NQObject(row("me", 900, "Kim", "kim"))}) {
        // Both kinds of row switch touches off and hide the button, so configuring for Bob has to
        // undo both. A cell that only ever switched them off would stay dead after reuse.
        cell->configureWithIndexPath({1, 0}, before);
        cell->configureWithIndexPath({0, 1}, NQObject(plain));
        EXPECT_FALSE(cell->relationButton->isHidden());
        EXPECT_TRUE(cell->isUserInteractionEnabled());
    }
}

TEST_F(PeopleRowTest, ThePostNotificationSwitchWaitsForTheServiceAndFailureRestores) {
    auto cell = std::make_shared<RHUserPostNotificationCell>();
    auto ann = row("b1", 901);
    cell->configureWithIndexPath({0, 0}, NQObject(ann));
    EXPECT_FALSE(cell->postNotifSwitch->isOn());
    // The button is checked after a layout pass, so showing it again while laying out would be
    // noticed.
    cell->setFrame(Rect(0, 0, 320, 65));
    cell->layoutIfNeeded();
    EXPECT_TRUE(cell->relationButton->isHidden()) << "the switch stands in the follow button's place";
    cell->configureWithIndexPath({0, 1}, NQObject(row("b2", 902, "Bob", "bob")));
    EXPECT_TRUE(cell->relationButton->isHidden()) << "and a row made again keeps it hidden";
    // Back to Ann before switching: the request must carry the bid of the person the cell was last
    // configured for.
    cell->configureWithIndexPath({0, 0}, NQObject(ann));
    // Moving the switch and calling its handler by hand stand for one touch. The handler reads the
    // new position from the switch, so the order matters.
    cell->postNotifSwitch->setOn(true);
    cell->switchValueChanged();
    EXPECT_FALSE(cell->postNotifSwitch->isEnabled()) << "disabled until answered";
    ASSERT_TRUE(waitRequests("rest/v2/users/b1/postNotify", 1));
    answer();
    EXPECT_EQ(requestsTo("rest/v2/users/b1/postNotify").front().method, "PUT");
    EXPECT_TRUE(cell->postNotifSwitch->isEnabled());
    // Checked on both sides: the flag on the local person and the entry in the service double's
    // model.
    EXPECT_TRUE(ann->postNotifyValue());
    EXPECT_TRUE(api_->model().postNotify.count("b1"));

    // An unknown person: the service refuses; switching off puts the switch and the flag back on.
    auto ghost = row("ghost", 990, "Gus", "gus");
    // The flag starts on, so the switch shows on and turning it off is a real change that the
    // refusal has to take back.
    ghost->setPostNotify(true);
    cell->configureWithIndexPath({0, 1}, NQObject(ghost));
    EXPECT_TRUE(cell->postNotifSwitch->isOn());
    cell->postNotifSwitch->setOn(false);
    cell->switchValueChanged();
    ASSERT_TRUE(waitRequests("rest/v2/users/ghost/postNotify", 1));
    answer();
    // The switch, its enabled state and the person's flag are restored separately; missing one
    // would leave the row showing something other than its person holds.
    EXPECT_TRUE(cell->postNotifSwitch->isOn());
    EXPECT_TRUE(cell->postNotifSwitch->isEnabled());
    EXPECT_TRUE(ghost->postNotifyValue());
}

// ---- Relationship lists ----

class RelationshipListTest : public PeopleScreenTest {
protected:
    // Puts a list screen on the stack with everything set before the push, since that is when the
    // screen starts to load. A null list leaves the one the screen makes for itself, as the BFF
    // screen needs. `count` is the number of people known before any answer: 0 lets the empty text
    // show at once, 1 holds it back. Without an owner the screen's user is left alone.
    std::shared_ptr<RHUserRelationshipViewController> openList(std::shared_ptr<RHUserRelationshipViewController> screen,
                                                               std::shared_ptr<RHFetchResultsController> list,
                                                               std::optional<int64_t> count,
                                                               std::shared_ptr<User> owner = nullptr) {
        if (list) screen->setFetchedResultsController(std::move(list));
        screen->preLoad = true;
        screen->shouldInitWithInfiniteScroll = true;
        screen->userCount = count;
        if (owner) screen->setUser(owner);
        push(screen);
        return screen;
    }
    // Builds the list of one user's relationships: `following` true gives the people that user
    // follows, false gives the fans.
    static std::shared_ptr<RHUserRelationshipFetchResultsController> relations(const std::string& bid, bool following) {
        auto list = std::make_shared<RHUserRelationshipFetchResultsController>();
        list->setUserBID(bid);
        list->setIsFollowList(following);
        return list;
    }
    // Without a placeholder controller this gives an empty string, so a comparison fails with a
    // message instead of a null access.
    static std::string placeholderText(const RHUserRelationshipViewController& screen) {
        return screen.placeHolderViewController ? screen.placeHolderViewController->placeholderText() : "";
    }
    // The view may exist before it is wanted, so it counts as shown only while it sits directly in
    // the table.
    static bool placeholderShown(RHUserRelationshipViewController& screen) {
        auto placeholder = screen.placeholderView();
        return placeholder && placeholder->superview() == screen.tableView().get();
    }
    size_t rows(RHUserRelationshipViewController& screen) { return screen.tableView()->numberOfRowsInSection(0); }
};

TEST_F(RelationshipListTest, FansWithNoneReadTheEmptyTextAtOnce) {
    auto screen = openList(std::make_shared<RHUserRelationshipViewController>(), relations("me", false), 0);
    EXPECT_EQ(screen->title(), "fans");
    EXPECT_EQ(placeholderText(*screen), "no fans yet");
    EXPECT_TRUE(placeholderShown(*screen));
    // Knowing that there are no fans does not spare the request; the title and the empty text must
    // then survive an answer with no rows.
    ASSERT_TRUE(waitRequests("rest/v2/users/fanslist", 1));
    answer();
    EXPECT_EQ(screen->title(), "fans");
    EXPECT_TRUE(placeholderShown(*screen));
    keepScreenshot("fans-empty");
}

TEST_F(RelationshipListTest, SettingsListsShowTheirEmptyTextOnlyAfterTheFirstAnswer) {
    struct Case {
        // Screens and lists are made by functions, so each pass builds its own and none is used
        // twice.
        std::function<std::shared_ptr<RHUserRelationshipViewController>()> make;
        std::function<std::shared_ptr<RHFetchResultsController>()> list;
        const char* path;
        const char* text;
    };
    const std::vector<Case> cases{
        {[] { return std::make_shared<RHBlockedUserViewController>(); },
         [] { return std::make_shared<RHBlockedUserFetchResultsController>(); }, "rest/v2/users/blocklist", "no blocked users"},
        {[] { return std::make_shared<RHBFFViewController>(); }, [] { return nullptr; }, "rest/v2/users/bfflist", "no BFF yet"},
        {[] { return std::make_shared<RHUserRelationshipViewController>(); },
         [] { return std::make_shared<RHUserPostNotifyFetchResultsController>(); }, "rest/v2/users/postnotifylist",
         "no following yet"},
    };
    for (const auto& c : cases) {
        // A count of 1 contradicts the empty service on purpose: the screen has reason to expect a
        // row, and so must wait for the answer before it says there is none.
        auto screen = openList(c.make(), c.list(), 1);
        EXPECT_FALSE(placeholderShown(*screen)) << c.path << ": nothing until answered";
        ASSERT_TRUE(waitRequests(c.path, 1)) << c.path;
        answer();
        EXPECT_EQ(placeholderText(*screen), c.text);
        EXPECT_TRUE(placeholderShown(*screen)) << c.path;
        // Each case starts from the root again, without the previous list under it.
        root_->popToRootViewControllerAnimated(false);
        settle();
    }
}

TEST_F(RelationshipListTest, SwipingRemovesByKindOfList) {
    api_->withModel([](OlderApiDouble::Model& m) {
        // The pairs read as fan and followed person. The own fans are therefore b1 and b2, the
        // fans of b2 are b1 and the own user, and the own following list holds b2. This gives
        // every list opened below at least one row.
        m.follows.insert({"b1", "me"});
        m.follows.insert({"b2", "me"});
        m.follows.insert({"b1", "b2"});
        m.follows.insert({"me", "b2"});
    });
    auto own = row("me", 900, "Kim", "kim");
    // Own fans: deleting blocks the fan, the row goes at once.
    auto fans = openList(std::make_shared<RHUserRelationshipViewController>(), relations("me", false), 2, own);
    ASSERT_TRUE(waitRequests("rest/v2/users/fanslist", 1));
    answer();
    ASSERT_EQ(rows(*fans), 2u);
    // The first row is b1, as the block request below confirms by its path.
    const Status swiped = driver_.swipeToDelete(*fans->tableView(), {0, 0});
    ASSERT_TRUE(swiped.ok()) << swiped.error().debugDescription() << " rows " << rows(*fans);
    settle();
    // Read before the request is awaited, so the row does not depend on the service's reply.
    EXPECT_EQ(rows(*fans), 1u) << "gone at once";
    ASSERT_TRUE(waitRequests("rest/v2/users/b1/block", 1));
    const auto block = requestsTo("rest/v2/users/b1/block").front();
    EXPECT_EQ(block.method, "PUT");
    EXPECT_EQ(block.param("by"), "") << "no acting user";

    // Another's fans and the own following list: no swipe.
    auto bob = row("b2", 902, "Bob", "bob");
    // The two differ from the first list in one point each: the fans belong to someone else, or
    // the own list is the one of people followed. Either is enough to rule out the swipe.
    for (auto [bid, following, owner] : {std::tuple{std::string("b2"), false, bob}, std::tuple{std::string("me"), true, own}}) {
        auto screen = openList(std::make_shared<RHUserRelationshipViewController>(), relations(bid, following), 1, owner);
        answer();
        // Without a row the refusals below would mean nothing, so the row is made certain first.
        ASSERT_GT(rows(*screen), 0u) << bid;
        // The screen must answer a definite false; an empty optional would not pass.
        EXPECT_EQ(screen->tableViewCanEditRowAtIndexPath(*screen->tableView(), {0, 0}), std::optional<bool>(false)) << bid;
        EXPECT_FALSE(driver_.swipeToDelete(*screen->tableView(), {0, 0}).ok()) << bid;
    }
}

TEST_F(RelationshipListTest, BlockedAndBestFanRowsSendTheirRemovals) {
    api_->withModel([](OlderApiDouble::Model& m) {
        // Blocked people are kept by bid, best fans by numeric id. The removals follow the same
        // split: b1 stands in the block path and 902, Bob's id, in the uncompliment path.
        m.blocked.insert("b1");
        m.bestFans.insert("902");
    });
    auto blocked = openList(std::make_shared<RHBlockedUserViewController>(),
                            std::make_shared<RHBlockedUserFetchResultsController>(), 1);
    ASSERT_TRUE(waitRequests("rest/v2/users/blocklist", 1));
    answer();
    ASSERT_EQ(rows(*blocked), 1u);
    // Calls the commit step directly, so this checks the removal itself and not whether the row
    // can be swiped.
    blocked->tableViewCommitEditingStyleForRowAtIndexPath(*blocked->tableView(), TableViewCellEditingStyle::Delete, {0, 0});
    EXPECT_EQ(rows(*blocked), 0u);
    ASSERT_TRUE(waitRequests("rest/v2/users/b1/block", 1));
    // The same path as for blocking, where the method is PUT; DELETE lifts the block.
    EXPECT_EQ(requestsTo("rest/v2/users/b1/block").front().method, "DELETE");

    // This list leaves its rows by POST to a path of its own, unlike the blocked list.
    auto bff = openList(std::make_shared<RHBFFViewController>(), nullptr, 1);
    ASSERT_TRUE(waitRequests("rest/v2/users/bfflist", 1));
    answer();
    ASSERT_EQ(rows(*bff), 1u);
    bff->tableViewCommitEditingStyleForRowAtIndexPath(*bff->tableView(), TableViewCellEditingStyle::Delete, {0, 0});
    EXPECT_EQ(rows(*bff), 0u);
    ASSERT_TRUE(waitRequests("rest/v2/users/uncompliment/902", 1));
    EXPECT_EQ(requestsTo("rest/v2/users/uncompliment/902").front().method, "POST");
}

TEST_F(RelationshipListTest, TheOwnFollowingCountFollowsTheRows) {
    auto own = row("me", 900, "Kim", "kim");
    // The count runs 5, 6 for Bob, 6 for Cy, 7 for the unknown person, 6 after the refusal, 5 when
    // Bob is left, and stays 5 for the withdrawn request. Each check relies on the one before it.
    own->setFollowNum(int64_t(5));
    auto screen = openList(std::make_shared<RHUserRelationshipViewController>(), relations("b9", false), 1, own);
    auto cell = std::make_shared<RHUserListCell>();
    // The cell is configured for the person first because followUser gets both, and they have to
    // agree.
    auto follow = [&](const std::shared_ptr<User>& person) {
        cell->configureWithIndexPath({0, 0}, NQObject(person));
        screen->followUser(person, *cell);
    };
    follow(row("b2", 902, "Bob", "bob"));
    EXPECT_EQ(own->followNumValue(), 6) << "a public account counts at once";
    auto cy = row("b3", 903, "Cy", "cy");
    // The flag has to be set before the follow, since the screen decides by it whether the count
    // may rise.
    cy->setSecret(true);
    follow(cy);
    EXPECT_EQ(own->followNumValue(), 6) << "a private account only gets a request";
    follow(row("ghost", 990, "Gus", "gus"));
    // Counted before the service has replied, for locally this looks like a public account.
    EXPECT_EQ(own->followNumValue(), 7);
    ASSERT_TRUE(waitRequests("rest/v2/users/follow/ghost", 1));
    answer();
    EXPECT_EQ(own->followNumValue(), 6) << "the failure takes it back";

    auto bob = row("b2", 902, "Bob", "bob");
    // Set by hand, so the step does not depend on whether the earlier follow of Bob has been
    // answered by now.
    bob->setFollowed(true);
    cell->configureWithIndexPath({0, 0}, NQObject(bob));
    screen->unFollowUser(bob, *cell);
    EXPECT_EQ(own->followNumValue(), 5);
    // Puts Cy into the pending state whatever the earlier request led to. Leaving him must not
    // lower the count, because asking did not raise it.
    cy->setFollowed(false);
    cy->setFollowRequested(true);
    screen->unFollowUser(cy, *cell);
    EXPECT_EQ(own->followNumValue(), 5) << "a withdrawn request was never counted";
    answer();
}

// The list's rows show their people as they are now: after a change made on the screen's side to a
// row's person, and after the service changed another and a refresh mapped it in on its worker.
TEST_F(RelationshipListTest, RowsShowTheirPeopleAsTheyAreNowAfterChangesHereAndFromTheService) {
    api_->withModel([](OlderApiDouble::Model& m) {
        m.follows.insert({"b1", "me"});
        m.follows.insert({"b2", "me"});
    });
    auto screen = openList(std::make_shared<RHUserRelationshipViewController>(), relations("me", false), 2,
                           row("me", 900, "Kim", "kim"));
    ASSERT_TRUE(waitRequests("rest/v2/users/fanslist", 1));
    answer();
    ASSERT_EQ(rows(*screen), 2u);
    using Shown = std::map<std::string, std::string>;
    // Every row made again by the screen, as each shows its person: name, hearts, follow picture.
    std::map<std::string, std::shared_ptr<User>> people;
    // Reloads and lays out the table so that the rows are configured afresh, then reads the text
    // from the cells and not from the people. As a side effect it fills `people` with the object
    // behind each row, which the test later writes to and compares with.
    const auto shown = [&] {
        auto table = screen->tableView();
        table->reloadData();
        table->layoutIfNeeded();
        Shown out;
        for (size_t i = 0; i < rows(*screen); ++i) {
            auto cell = std::dynamic_pointer_cast<RHUserListCell>(table->cellForRowAtIndexPath({0, i}));
            // A row without a cell or a person is left out, and the missing entry then fails the
            // comparison of the maps.
            if (!cell || !cell->userRelation()) continue;
            const auto person = cell->userRelation();
            people[person->bid()] = person;
            out[person->bid()] = cell->nickname->text() + ", " + cell->hearts->text() + ", " + cell->relationImageName();
        }
        return out;
    };
    EXPECT_EQ(shown(), (Shown{{"b1", "Ann, 12 hearts, unfollowed"}, {"b2", "Bob, 0 hearts, unfollowed"}}));
    ASSERT_TRUE(people["b1"]);
    // Written straight to the object the row shows, with no request and no refresh, so only a
    // fresh reading of the person can bring up the new name.
    people["b1"]->setNickName(std::string("Annie"));
    people["b1"]->setFollowed(true);
    EXPECT_EQ(shown(), (Shown{{"b1", "Annie, 12 hearts, followed"}, {"b2", "Bob, 0 hearts, unfollowed"}}))
        << "changed on the screen's side";

    api_->withModel([](OlderApiDouble::Model& m) {
        // Changes the double's copy only; the local Bob keeps his old values until the refresh has
        // been mapped.
        m.users["b2"].set("nickName", "Bobby");
        m.users["b2"].set("klippetLikedNum", 40);
    });
    screen->pullToRefreshHandler();
    // The number counts all requests to this path, the first load included, so 2 means that the
    // refresh has gone out.
    ASSERT_TRUE(waitRequests("rest/v2/users/fanslist", 2));
    answer();
    const Shown after = shown();
    EXPECT_EQ(after.at("b2"), "Bobby, 40 hearts, unfollowed") << "changed at the service";
    ASSERT_TRUE(people["b1"]);
    // Taken after shown() has run, which put the current object for b1 into `people`.
    const auto& ann = *people["b1"];
    // The refresh may have mapped the service's own values over the local "Annie", so no fixed
    // text is expected. The row has to agree with whatever its person holds now.
    EXPECT_EQ(after.at("b1"), ann.nickName().value_or("") + ", " + std::to_string(ann.klippetLikedNumValue()) + " hearts, " +
                                  (ann.followedValue() ? "followed" : "unfollowed"))
        << "the other row as its person is now";
}

TEST_F(RelationshipListTest, ATapOpensTheProfileButNotTheOwnRow) {
    api_->withModel([](OlderApiDouble::Model& m) {
        m.follows.insert({"b1", "b2"});
        m.follows.insert({"me", "b2"});
    });
    auto screen = openList(std::make_shared<RHUserRelationshipViewController>(), relations("b2", false), 2,
                           row("b2", 902, "Bob", "bob"));
    ASSERT_TRUE(waitRequests("rest/v2/users/fanslist", 1));
    answer();
    ASSERT_EQ(rows(*screen), 2u);
    keepScreenshot("fans");
    for (size_t i = 0; i < 2; ++i) {
        auto cell = std::dynamic_pointer_cast<RHUserListCell>(screen->tableView()->cellForRowAtIndexPath({0, i}));
        ASSERT_TRUE(cell);
        // The rows are searched by bid, so the test does not rely on the order in which the
        // service lists the two fans.
        if (cell->userRelation()->bid() != "me") continue;
        screen->tableViewDidSelectRowAtIndexPath(*screen->tableView(), {0, i});
        settle();
        // The own row is tried first, while the list is still on top. After the tap on b1 the
        // profile covers it and this check could no longer be made.
        EXPECT_EQ(top(), screen) << "the own row opens nothing";
    }
    for (size_t i = 0; i < 2; ++i) {
        auto cell = std::dynamic_pointer_cast<RHUserListCell>(screen->tableView()->cellForRowAtIndexPath({0, i}));
        if (cell->userRelation()->bid() != "b1") continue;
        screen->tableViewDidSelectRowAtIndexPath(*screen->tableView(), {0, i});
        settle();
        auto profile = std::dynamic_pointer_cast<RHUserProfileCollectionViewController>(top());
        ASSERT_TRUE(profile);
        EXPECT_EQ(profile->user->bid(), "b1");
        // The profile was pushed from a list, and the flag is expected to be set for that way of
        // opening it.
        EXPECT_TRUE(profile->needPopBack);
    }
}

}  // namespace
}  // namespace rh::test
