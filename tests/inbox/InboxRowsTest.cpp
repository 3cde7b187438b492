// The inbox rows: the type table (identifier, row kind, fixed texts), the base row's bids, cover
// and title, and what each kind adds.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <typeinfo>

#include "inbox/InboxRowsTestSupport.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/entity/ManagedObjectContext.h"
#include "platform/ui/Control.h"
#include "shell/RHNotificationCountModel.h"
#include "store/RHCoreDataManager.h"
#include "store/User.h"
#include "widgets/SharedWidgets.h"

namespace rh::test {
namespace {

using namespace InboxCellIdentifier;

// One line of the type table. The class is held as a reference because std::type_info cannot be
// copied; the objects typeid refers to live until the program ends.
struct TypeCase {
    int64_t type;
    const char* identifier;
    const std::type_info& rowClass;
};

// Checks the choice of row in two stages: the type must map to its identifier, and the identifier
// must produce the right class. The known types run from 0 to 23, and 24 and -1 stand just outside
// at either end, so both must give the unknown row.
TEST_F(InboxRowsTest, EveryTypeGetsItsIdentifierAndRowKind) {
    const TypeCase cases[] = {
        {0, kSystem, typeid(RHInboxSystemMessageCell)},       {1, kFollowed, typeid(RHInboxFollowedCell)},
        {2, kBase, typeid(RHInboxCellBase)},                  {3, kSystem, typeid(RHInboxSystemMessageCell)},
        {4, kBase, typeid(RHInboxCellBase)},                  {5, kFollowed, typeid(RHInboxFollowedCell)},
        {6, kSystem, typeid(RHInboxSystemMessageCell)},       {7, kSystem, typeid(RHInboxSystemMessageCell)},
        {8, kBase, typeid(RHInboxCellBase)},                  {9, kComment, typeid(RHInboxCmtBaseCell)},
        {10, kComment, typeid(RHInboxCmtBaseCell)},           {11, kSystem, typeid(RHInboxSystemMessageCell)},
        {12, kComment, typeid(RHInboxCmtBaseCell)},           {13, kMention, typeid(RHInboxMetionKlippetCell)},
        {14, kBase, typeid(RHInboxCellBase)},                 {15, kFollowRequestSummary, typeid(RHInboxFollowRequestSummaryCell)},
        {16, kSimpleMessage, typeid(RHSimpleMessageCell)},    {17, kBase, typeid(RHInboxCellBase)},
        {18, kBase, typeid(RHInboxCellBase)},                 {19, kSimpleMessage, typeid(RHSimpleMessageCell)},
        {20, kMention, typeid(RHInboxMetionKlippetCell)},     {21, kBase, typeid(RHInboxCellBase)},
        {22, kSimpleMessage, typeid(RHSimpleMessageCell)},    {23, kBase, typeid(RHInboxCellBase)},
        {24, kUnknown, typeid(RHInboxUnknownCell)},           {-1, kUnknown, typeid(RHInboxUnknownCell)},
    };
    for (const auto& c : cases) {
        // Adds the type to a failure's output, as the checks in the loop otherwise look the same
        // for all cases.
        SCOPED_TRACE(c.type);
        auto n = notification(Value{{"notifyType", c.type}, {"notifyBy", sender("s1", 501)}});
        EXPECT_EQ(cellIdentifierForNotification(*n), c.identifier);
        auto cell = row(n);
        ASSERT_TRUE(cell);
        // typeid of a reference gives the object's real class, and the comparison is exact. A
        // dynamic_cast to RHInboxCellBase would also accept the rows derived from it and hide a
        // wrong choice.
        const auto& shown = *cell;
        EXPECT_EQ(typeid(shown), c.rowClass);
    }
    // A missing type is no type of the table either.
    EXPECT_EQ(cellIdentifierForNotification(*notification(Value{{"notifyId", 2}})), kUnknown);
}

// A message of type 0 gets the button row when it has a link and no picture of its own. With
// img/a.jpg present the plain system row wins, although the link is the same.
TEST_F(InboxRowsTest, SystemMessageWithAButtonNeedsALinkAndNoPicture) {
    struct Case {
        const char* url;
        const char* refImgPath;
        const char* identifier;
    } cases[] = {
        {"reelhop://profile?bid=x", nullptr, kSystemWithButton},
        {"reelhop://profile?bid=x", "", kSystemWithButton},
        {"reelhop://profile?bid=x", "img/a.jpg", kSystem},
        {"", nullptr, kSystem},
        {nullptr, nullptr, kSystem},
    };
    for (const auto& c : cases) {
        Value json{{"notifyType", 0}};
        // A null entry leaves the key out of the notification altogether, which is a different
        // input from a key that is present with an empty value.
        if (c.url) json.set("url", c.url);
        if (c.refImgPath) json.set("refImgPath", c.refImgPath);
        EXPECT_EQ(cellIdentifierForNotification(*notification(json)), c.identifier)
            << (c.url ? c.url : "(no url)") << " / " << (c.refImgPath ? c.refImgPath : "(no picture)");
    }
    // Another type with a link and no picture keeps its own row.
    EXPECT_EQ(cellIdentifierForNotification(*notification(Value{{"notifyType", 3}, {"url", "reelhop://x"}})), kSystem);
}

// The notifications carry no message or subject, so the texts seen are the ones fixed for their
// type. Types 11 and 3 also replace the title: the sender "nick" is given, but "You Rock!" and
// "Congratulations!" are shown.
TEST_F(InboxRowsTest, FixedTextsAndFeaturedPlaceholders) {
    struct Case {
        int64_t type;
        std::string title;  // the row's title after configuration
        std::string description;
    } cases[] = {
        {17, "nick", "reklipped your original sound"},
        {22, "nick", "viewed your profile"},
        {11, "You Rock!", "You ranked #9 in daily leaderboard"},
        {3, "Congratulations!", "Your klippet is featured"},
        {2, "nick", "liked your klippet"},
        {15, "nick", "approve/ignore requests"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        auto cell = row(notification(Value{{"notifyType", c.type}, {"notifyBy", sender("s1", 501)}}));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->titleLabel()->text(), c.title);
        EXPECT_EQ(cell->descriptionLabel()->text(), c.description);
    }
    // 3, 6 and 7: the system's avatar and the featured badge; 6 without a cover even with a picture.
    for (int64_t type : {3, 6, 7}) {
        SCOPED_TRACE(type);
        auto cell = row(notification(Value{{"notifyType", type}, {"refImgPath", "http://127.0.0.1:1/k.jpg"}}));
        ASSERT_TRUE(cell);
        // Asserted first because a missing picture could make the next comparison pass with
        // nothing on either side.
        ASSERT_TRUE(imageNamed("default_avartar"));
        EXPECT_EQ(cell->avatorView()->image(), imageNamed("default_avartar"));
        EXPECT_FALSE(cell->featuredFlag()->isHidden());
        // The three types get the same picture address, so a collapsed cover on type 6 comes from
        // the type and not from a missing picture.
        EXPECT_EQ(cell->coverCollapsed(), type == 6);
    }
}

// The fixed texts follow the chosen language, the preferred languages and the bundle itself, row
// after row.
TEST_F(InboxRowsTest, FixedTextsFollowTheLanguageAndTheBundle) {
    namespace fs = std::filesystem;
    // The test writes a small resource folder of its own, with one translated text in two
    // languages, under its private home directory.
    const fs::path root = fs::path(home_.path()) / "strings-bundle";
    for (const auto& [folder, text] : {std::pair<std::string, std::string>{"en", "liked it"},
                                       std::pair<std::string, std::string>{"zh-Hans", "\xE8\xB5\x9E\xE4\xBA\x86"}}) {
        fs::create_directories(root / (folder + ".lproj"));
        // The English text is itself the key, so the file reads "liked your klippet" = "liked it";
        // and a hit in this bundle can be told from the key shown untranslated.
        std::ofstream(root / (folder + ".lproj") / "Localizable.strings") << "\"liked your klippet\" = \"" << text << "\";\n";
    }
    // Puts back the resources, the languages and the bundle whatever the test's end.
    struct Restore {
        // An optional, so that a variable that was not set is removed again at the end instead of
        // being set to something.
        std::optional<std::string> resources;
        std::vector<std::string> languages = Device::preferredLanguages();
        Restore() {
            // The value is copied into a string, since the pointer from getenv may no longer hold
            // once setenv has changed the variable.
            if (const char* r = std::getenv("REELHOP_RESOURCES")) resources = r;
        }
        // Runs on every way out of the test, a failed assertion included. The variable and the
        // languages go back before the bundle is reset, so that the next use of the bundle starts
        // from the restored values.
        ~Restore() {
            if (resources) setenv("REELHOP_RESOURCES", resources->c_str(), 1);
            else unsetenv("REELHOP_RESOURCES");
            Device::setPreferredLanguages(languages);
            Bundle::resetForTesting();
        }
    } restore;
    // Builds a new row at each call, so the text is looked up afresh under the language then in
    // force. A missing row gives a readable string and no null access.
    auto description = [&] {
        auto cell = row(notification(Value{{"notifyType", 2}, {"notifyBy", sender("s1", 501)}}));
        return cell ? cell->descriptionLabel()->text() : std::string("no row");
    };
    Device::setPreferredLanguages({"en"});
    EXPECT_EQ(description(), "liked your klippet");
    setenv("REELHOP_RESOURCES", root.c_str(), 1);
    // The bundle is reset after the variable has changed, so the next lookup reads the test's
    // folder.
    Bundle::resetForTesting();
    EXPECT_EQ(description(), "liked it");
    // A language chosen on the bundle goes before the preferred languages, which are still "en"
    // here.
    Bundle::main().setLanguage("zh-Hans");
    EXPECT_EQ(description(), "\xE8\xB5\x9E\xE4\xBA\x86");
    Bundle::main().setLanguage("");
    EXPECT_EQ(description(), "liked it");
    // Changing the preferred languages is enough to switch the text; the bundle is not reset in
    // between.
    Device::setPreferredLanguages({"zh-Hans"});
    EXPECT_EQ(description(), "\xE8\xB5\x9E\xE4\xBA\x86");
    Device::setPreferredLanguages({"en"});
    EXPECT_EQ(description(), "liked it");
}

// The first half configures a single row object three times, because a reused row must drop what
// the notification before it left behind. The second half makes a new row for each case.
TEST_F(InboxRowsTest, BaseRowBidsCoverAndTitle) {
    // A klippet first, then on the same row object a notification that refers to its sender only.
    auto cell = row(notification(Value{{"notifyType", 2}, {"refBid", "k1"}, {"notifyBy", sender("s1", 501)}}));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->klippetBid(), "k1");
    EXPECT_EQ(cell->userBid(), "s1");
    // refBid and refId name the sender, s1 and 501, so there is no klippet behind this
    // notification. The k1 of the first configuration has to be cleared, or a tap on the reused
    // row would open the wrong item.
    cell->configureWithIndexPath(IndexPath(0, 1), RHNotificationViewModel::initWithModel(notification(
        Value{{"notifyType", 2}, {"refBid", "s1"}, {"refId", "501"}, {"notifyBy", sender("s1", 501)}})));
    EXPECT_FALSE(cell->klippetBid());

    // refId stands in for a missing refBid; a sender without a bid is known by its id.
    Value noBid{{"userId", 502}, {"nickName", "nobid"}};
    cell->configureWithIndexPath(IndexPath(0, 2), RHNotificationViewModel::initWithModel(
        notification(Value{{"notifyType", 2}, {"refId", "77"}, {"notifyBy", noBid}})));
    EXPECT_EQ(cell->klippetBid(), "77");
    EXPECT_EQ(cell->userBid(), "502");

    // The sender's own picture as the item's: no cover; another picture: the cover.
    Value withIcon = sender("s1", 501);
    withIcon.set("icon", "http://127.0.0.1:1/a.jpg");
    // The item's picture has the same address as the sender's icon, which the avatar already
    // shows, so the cover is folded away.
    auto same = row(notification(Value{{"notifyType", 2}, {"refImgPath", "http://127.0.0.1:1/a.jpg"}, {"notifyBy", withIcon}}));
    EXPECT_TRUE(same->coverCollapsed());
    EXPECT_TRUE(same->itemCoverImageView()->isHidden());
    auto other = row(notification(Value{{"notifyType", 2}, {"refImgPath", "http://127.0.0.1:1/k.jpg"}, {"notifyBy", withIcon}}));
    EXPECT_FALSE(other->coverCollapsed());
    EXPECT_EQ(other->coverLocation(), "http://127.0.0.1:1/k.jpg");

    // Handle first, nickname without one.
    Value handled = sender("s2", 503, "Nick Name");
    handled.set("handle", "handle2");
    // The sender has both a handle and a nickname, and the handle is the one shown.
    EXPECT_EQ(row(notification(Value{{"notifyType", 2}, {"notifyBy", handled}}))->titleLabel()->text(), "handle2");
    handled.set("handle", "");
    EXPECT_EQ(row(notification(Value{{"notifyType", 2}, {"notifyBy", handled}}))->titleLabel()->text(), "Nick Name");

    // Without sender data the placeholders stay.
    auto bare = row(notification(Value{{"notifyType", 2}}));
    EXPECT_TRUE(bare->featuredFlag()->isHidden());
    EXPECT_FALSE(bare->userBid());
    EXPECT_EQ(bare->titleLabel()->text(), "");
}

// Measures a plain row and a comment row at the same width of 320, then lays the comment row out
// at the height it asked for, to show that the measured height really holds its contents.
TEST_F(InboxRowsTest, RowsSizeToTheirTallestPart) {
    auto cell = row(notification(Value{{"notifyType", 2}, {"notifyBy", sender("s1", 501)}}));
    // The height offered, 1000, is far more than a row needs, so the result is the row's own wish
    // and not the limit.
    const double plain = cell->sizeThatFits(Size(320, 1000)).height;
    EXPECT_GE(plain, 55);
    // A comment row with a long two-line comment is taller than the stack's minimum allows for.
    auto comment = std::dynamic_pointer_cast<RHInboxCmtBaseCell>(row(notification(Value{{"notifyType", 10}, {"notifyBy", sender("s1", 501)},
                                          {"message", std::string(400, 'w')}})));
    ASSERT_TRUE(comment);
    const double tall = comment->sizeThatFits(Size(320, 1000)).height;
    EXPECT_GT(tall, plain);
    // The frame takes the width used for measuring. Another width would wrap the 400 characters
    // differently and make the measured height meaningless.
    comment->setFrame(Rect(0, 0, 320, tall));
    comment->layoutIfNeeded();
    const Rect title = comment->titleLabel()->frame();
    EXPECT_DOUBLE_EQ(title.origin.x, 63);  // 10 + 42 + 11
    EXPECT_GE(title.origin.y, 10);
    // The comment must end at least 10 above the row's lower edge: a row of 200 leaves it room
    // down to 190. The 0.001 allows for rounding in the layout.
    EXPECT_LE(comment->cmtLabel()->frame().maxY(), tall - 10 + 0.001);
}

// Covers the title, the message and the links of system rows. A hashtag in the message becomes a
// link that can be clicked, while a message without one offers none.
TEST_F(InboxRowsTest, SystemMessagesTitleMessageAndLinks) {
    auto cell = std::dynamic_pointer_cast<RHInboxSystemMessageCell>(row(notification(
        Value{{"notifyType", 0}, {"subject", ""}, {"message", "join #summer now"}, {"notifyBy", sender("s1", 501)}})));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->titleLabel()->text(), "Congratulations!");
    EXPECT_EQ(cell->linkLabel()->text(), "join #summer now");
    ASSERT_TRUE(cell->hasLink());
    cell->clickFirstLink();
    ASSERT_EQ(links_.size(), 1u);
    // Only the tag's name is looked for, so the test does not depend on the full form of the link.
    EXPECT_NE(links_[0].find("summer"), std::string::npos) << links_[0];

    auto subject = row(notification(Value{{"notifyType", 0}, {"subject", "Hello"}}));
    EXPECT_EQ(subject->titleLabel()->text(), "Hello");

    // Type 11 has fixed parts, the title and the leaderboard avatar, but shows the message it was
    // sent. Its picture is ignored: the cover stays collapsed although refImgPath is set.
    auto rank = std::dynamic_pointer_cast<RHInboxSystemMessageCell>(
        row(notification(Value{{"notifyType", 11}, {"message", "You ranked #2"}, {"refImgPath", "http://127.0.0.1:1/k.jpg"}})));
    ASSERT_TRUE(rank);
    EXPECT_EQ(rank->titleLabel()->text(), "You Rock!");
    EXPECT_EQ(rank->linkLabel()->text(), "You ranked #2");
    EXPECT_TRUE(rank->featuredFlag()->isHidden());
    ASSERT_TRUE(imageNamed("leaderboardNotification"));
    EXPECT_EQ(rank->avatorView()->image(), imageNamed("leaderboardNotification"));
    EXPECT_TRUE(rank->coverCollapsed());

    // Without links, clicking the first one does nothing.
    auto plain = std::dynamic_pointer_cast<RHInboxSystemMessageCell>(row(notification(Value{{"notifyType", 3}})));
    // The hashtag link opened earlier in this test is still in links_, so it is removed before
    // checking that nothing new is added.
    links_.clear();
    EXPECT_FALSE(plain->hasLink());
    plain->clickFirstLink();
    EXPECT_TRUE(links_.empty());
}

// A row must act on its present notification alone. Both parts use a row once, give it another
// notification and then trigger the same control again.
TEST_F(InboxRowsTest, ActionLabelAndDuetButtonOnlyActWhenSet) {
    auto withLink = std::dynamic_pointer_cast<RHInboxSystemMessageWithBtCell>(
        row(notification(Value{{"notifyType", 0}, {"url", "reelhop://profile?bid=x"}})));
    ASSERT_TRUE(withLink);
    withLink->actionLabelTaped();
    EXPECT_EQ(links_, std::vector<std::string>{"reelhop://profile?bid=x"});
    // The same row reconfigured with a notification without a url: nothing.
    withLink->configureWithIndexPath(IndexPath(0, 0), RHNotificationViewModel::initWithModel(
        notification(Value{{"notifyType", 0}, {"url", ""}})));
    withLink->actionLabelTaped();
    // The count stays at 1, so the tap on the reconfigured row did not open the earlier url a
    // second time.
    EXPECT_EQ(links_.size(), 1u);

    auto duet = std::dynamic_pointer_cast<RHInboxMetionKlippetCell>(row(notification(Value{{"notifyType", 20}})));
    ASSERT_TRUE(duet);
    int started = 0;
    // The block stands in for the list screen and counts the button's taps.
    duet->duetButtonBlock = [&] { ++started; };
    duet->duetButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_EQ(started, 1);
    // Reuse has to drop the block. Type 13 uses the same row kind as type 20, so the reconfigured
    // row still has its button, but a tap must no longer reach the old counter.
    duet->prepareForReuse();
    duet->configureWithIndexPath(IndexPath(0, 0), RHNotificationViewModel::initWithModel(notification(Value{{"notifyType", 13}})));
    duet->duetButton()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    EXPECT_EQ(started, 1);
}

// The badge follows the shared count of follow requests and not its own notification, so the row
// is configured once and the count is changed underneath it.
TEST_F(InboxRowsTest, SummaryBadgeShowsTheCountUpTo99) {
    auto cell = std::dynamic_pointer_cast<RHInboxFollowRequestSummaryCell>(
        row(notification(Value{{"notifyType", 15}, {"notifyBy", sender("s1", 501)}})));
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->followRequestsBadge()->titleForState(ControlStates::Normal), "0");
    EXPECT_TRUE(cell->featuredFlag()->isHidden());
    EXPECT_TRUE(cell->coverCollapsed());
    auto countModel = RHUserViewModelManager::shareInstance()->followRequestNotificationManagerVM();
    ASSERT_TRUE(countModel);
    // The model hands its count out as read-only. The test casts that away to set values directly,
    // without requests from a service.
    auto& count = const_cast<Observable<int64_t>&>(countModel->followRequestsCount());
    // 99 is shown as it is, 150 is cut to 99, and the following 3 shows that the limit applies to
    // the text alone: the badge can go down again.
    for (auto [value, shown] : {std::pair<int64_t, const char*>{99, "99"}, {150, "99"}, {3, "3"}}) {
        count.set(value);
        EXPECT_EQ(cell->followRequestsBadge()->titleForState(ControlStates::Normal), shown) << value;
    }
}

// First checks which image a sender's state gives, then that the image follows saved changes of
// that sender's stored row until the cell is reused.
TEST_F(InboxRowsTest, FollowBackImageFollowsTheSendersRow) {
    struct Case {
        // `followed` decides first, then a pending request. `following` alone changes nothing:
        // with only that flag set the image is still "unfollowed".
        bool followed, following, requested;
        const char* image;
    } cases[] = {
        {true, true, false, "followed"},
        {true, false, false, "followed"},
        {false, true, true, "requested"},
        {false, true, false, "unfollowed"},
    };
    int64_t id = 600;
    // The id goes up with each case, from 600 to 603, so each sender gets a stored row of its own
    // and no state is carried over from the case before.
    for (const auto& c : cases) {
        Value s = sender("f" + std::to_string(id), id);
        s.set("followed", c.followed);
        s.set("following", c.following);
        s.set("userRequestDTO", Value{{"follow", c.requested}});  // the service's pending-request flag
        auto cell = std::dynamic_pointer_cast<RHInboxFollowedCell>(row(notification(Value{{"notifyType", 1}, {"notifyBy", s}})));
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->followImageName(), c.image) << id;
        EXPECT_TRUE(cell->itemCoverImageView()->isHidden());
        ++id;
    }

    // A saved change of another user leaves the image; one of the sender switches it.
    Value s = sender("f700", 700);
    s.set("followed", false);
    auto cell = std::dynamic_pointer_cast<RHInboxFollowedCell>(row(notification(Value{{"notifyType", 1}, {"notifyBy", s}})));
    ASSERT_EQ(cell->followImageName(), "unfollowed");
    auto context = AppContext::remoteContext();
    // A second user with a pending request is saved through the same context. The row must tell
    // whose change it was; reacting to any save would show "requested" here.
    auto other = *context->insertNew<User>("User");
    other->setBid(std::string("someone"));
    other->setUserIDValue(701);
    other->setFollowRequestedValue(true);
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(cell->followImageName(), "unfollowed");
    auto senderRow = cell->notificationViewModel()->cachedNotifyBy();
    ASSERT_TRUE(senderRow);
    // `followed` is kept false, because it would win over the pending request.
    senderRow->setFollowedValue(false);
    senderRow->setFollowRequestedValue(true);
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(cell->followImageName(), "requested");
    // After reuse the row no longer listens.
    cell->prepareForReuse();
    // The sender is now followed, which would show "followed" if the row were still listening. The
    // image stays at "requested", the last state before reuse.
    senderRow->setFollowRequestedValue(false);
    senderRow->setFollowedValue(true);
    ASSERT_TRUE(context->save().ok());
    EXPECT_EQ(cell->followImageName(), "requested");
}

// Here the change comes from the row's own button. The view model changes its relation at once,
// then again when the service answers, and the row has to show both states.
TEST_F(InboxRowsTest, TheFollowBackRowShowsItsViewModelsRelationAsItChanges) {
    Value s = sender("f800", 800);
    s.set("followed", false);
    auto cell = std::dynamic_pointer_cast<RHInboxFollowedCell>(row(notification(Value{{"notifyType", 1}, {"notifyBy", s}})));
    ASSERT_TRUE(cell);
    ASSERT_EQ(cell->followImageName(), "unfollowed");
    auto vm = cell->notificationViewModel();
    std::vector<std::string> seen;
    // Translates each relation into the image name it calls for, testing `followed` before the
    // pending request as the row does, so that the two can be compared directly.
    auto watch = vm->notifyByRelation().changes().subscribe([&](const Value& relation) {
        seen.push_back(relation["followed"].boolValue() ? "followed"
                       : relation["followRequested"].boolValue() ? "requested"
                                                                 : "unfollowed");
    });
    // The tap's optimistic change reaches the row through its view model at once.
    cell->btnFollowBack()->sendActionsForControlEvents(ControlEvent::TouchUpInside);
    // No wait comes between the tap and this check: the first change has to happen within the tap
    // itself.
    ASSERT_FALSE(seen.empty());
    EXPECT_NE(seen.front(), "unfollowed");
    EXPECT_EQ(cell->followImageName(), seen.front());
    // The service's answer (refused or not) is shown as it arrives.
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return seen.size() >= 2; }, 30));
    EXPECT_EQ(cell->followImageName(), seen.back());
    // A reused row no longer follows the old view model.
    watch.reset();
    // The test keeps the old view model alive in `vm` and changes its relation after the reuse.
    // Without the row unsubscribing, the image would change with it.
    cell->prepareForReuse();
    const std::string shown = cell->followImageName();
    vm->followBack();
    EXPECT_EQ(cell->followImageName(), shown);
}

// The notification has a klippet and a sender on purpose: an unknown type must ignore both. With
// no view model and no bids, the row has nothing that a tap could open.
TEST_F(InboxRowsTest, UnknownRowShowsTheUpgradeMessageAndKeepsNothing) {
    auto cell = row(notification(Value{{"notifyType", 24}, {"refBid", "k1"}, {"notifyBy", sender("s1", 501)}}));
    ASSERT_TRUE(cell);
    EXPECT_NE(cell->titleLabel()->text().find("upgrade"), std::string::npos);
    EXPECT_FALSE(cell->notificationViewModel());
    EXPECT_FALSE(cell->klippetBid());
    EXPECT_FALSE(cell->userBid());
    EXPECT_TRUE(cell->featuredFlag()->isHidden());
    // The message is the only arranged view left, so none of the base row's other parts takes up
    // space.
    EXPECT_EQ(cell->arrangedViews().size(), 1u);
}

}  // namespace
}  // namespace rh::test
