/*
 * Checks the values User derives from its stored attributes: public id, profile link, icon paths,
 * the row summary and the dictionary for the newer user model. Most tests set attributes on a row
 * in the server-data context and compare the derived answer with the typed reads or with fixed
 * values. The summary test drives one row through a chain of changes in which each step starts
 * from the state the last one left. The model test ends by feeding the dictionary from toNewUser
 * into RHOUser, so the key names on both sides have to agree.
 */
#include "store/User.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/foundation/AppFolders.h"
#include "store/RHOUser.h"
#include "store/StoreTestSupport.h"

namespace rh {
namespace {

class UserTest : public test::StoreTest {};

TEST_F(UserTest, PublicIdLinksAndIcons) {
    auto user = insert<User>(*remote());
    user->setUserIDValue(1234);
    // No public id is stored yet, so bid() falls back to the numeric id as text.
    EXPECT_EQ(user->bid(), "1234");
    EXPECT_EQ(user->profileLink(), std::string(test::kTestWebURL) + "/u/1234.html");
    user->setBid(std::string("uB7"));
    EXPECT_EQ(user->profileLink(), std::string(test::kTestWebURL) + "/u/uB7.html");
    // An empty public id that is stored counts as set: it does not fall back to 1234, and the link
    // is gone.
    user->setBid(std::string(""));
    EXPECT_EQ(user->profileLink(), std::nullopt);
    // Neither a stored public id nor a numeric id: no public id, no link.
    auto anonymous = insert<User>(*remote());
    EXPECT_EQ(anonymous->bid(), "");
    EXPECT_EQ(anonymous->profileLink(), std::nullopt);

    struct Case {
        std::optional<std::string> icon;
        std::optional<std::string> absolute;
        std::string self;
    } cases[] = {
        {std::nullopt, std::nullopt, AppFolders::privateDataPath() + "/avatar@2x.jpg"},
        {"https://cdn.test/i.jpg", "https://cdn.test/i.jpg", "https://cdn.test/i.jpg"},
        {"http://cdn.test/i.jpg", "http://cdn.test/i.jpg", "http://cdn.test/i.jpg"},
        {"icons/i.jpg", std::string(test::kTestServerURL) + "/icons/i.jpg",
         AppFolders::privateDataPath() + "/avatar@2x.jpg"},
        {"httpish", std::string(test::kTestServerURL) + "/httpish", "httpish"},
    };
    // The two accessors judge an icon differently. For icons/i.jpg, absoluteIconPath joins the
    // server URL while iconSelfURL gives the local avatar file. For httpish, absoluteIconPath
    // still joins the server URL, but iconSelfURL returns the text unchanged. With no icon, the
    // first gives no value and the second still gives the avatar file.
    for (const auto& c : cases) {
        user->setIcon(c.icon);
        EXPECT_EQ(user->absoluteIconPath(), c.absolute) << c.icon.value_or("(unset)");
        EXPECT_EQ(user->iconSelfURL(), c.self) << c.icon.value_or("(unset)");
    }
}

// A row's summary answers what the typed reads answer, kept or made again, after every way the
// person changes: setters, writes by name (unset included), a copy from another row, a rollback to
// the saved values and a refresh from the store.
TEST_F(UserTest, ARowSummaryIsWhatTheTypedReadsAnswerAfterEveryChange) {
    // Every field is compared with its typed read and not with a literal, so the same check serves
    // after any step. The label tells which step failed.
    const auto expectSummaryOf = [](const User& u, const char* what) {
        const User::RowSummary& s = u.rowSummary();
        EXPECT_EQ(s.nickNameIfSet(), u.nickName()) << what;
        EXPECT_EQ(s.uniqueHandlerIfSet(), u.uniqueHandler()) << what;
        EXPECT_EQ(s.iconIfSet(), u.icon()) << what;
        EXPECT_EQ(s.userIDIfSet(), u.userID()) << what;
        EXPECT_EQ(s.klippetLikedNum, u.klippetLikedNumValue()) << what;
        EXPECT_EQ(s.postNotify, u.postNotifyValue()) << what;
        EXPECT_EQ(s.featured, u.featuredValue() != 0) << what;
        EXPECT_EQ(s.followed, u.followedValue()) << what;
        EXPECT_EQ(s.followRequested, u.followRequestedValue()) << what;
        // Comparing addresses shows that the typed reads in between did not cause the summary to
        // be made again.
        EXPECT_EQ(&u.rowSummary(), &s) << what << ": asked again, the same summary";
    };
    // The source covers edge values: a long name, a negative count, and a featured value of 2 that
    // the summary must reduce to true. What it leaves unset has to replace the values u holds by
    // the time of the copy.
    auto other = insert<User>(*remote());
    other->setNickName(std::string("a name longer than any short text is kept in place"));
    other->setKlippetLikedNum(int64_t(-3));
    other->setFeatured(int32_t(2));
    auto u = insert<User>(*remote());
    expectSummaryOf(*u, "nothing set");
    struct Step {
        const char* what;
        std::function<void()> change;
    };
    // The order matters. The save fixes the copied values, and both the rollback and the refresh
    // later return to them.
    const Step steps[] = {
        {"setters",
         [&] {
             u->setUserIDValue(7);
             u->setNickName(std::string("Ann"));
             u->setUniqueHandler(std::string("ann"));
             u->setIcon(std::string("icons/a.jpg"));
             u->setKlippetLikedNum(int64_t(12));
             u->setPostNotify(true);
             u->setFeatured(int32_t(1));
         }},
        {"followed", [&] { u->setFollowed(true); }},
        {"requested, not followed", [&] { u->setFollowed(false); u->setFollowRequested(true); }},
        {"by name", [&] { ASSERT_TRUE(u->setValueForKey("nickName", Value("Bo")).ok()); }},
        {"unset by name", [&] { ASSERT_TRUE(u->setValueForKey("uniqueHandler", Value()).ok()); }},
        {"a longer name by name", [&] { ASSERT_TRUE(u->setValueForKey("nickName", Value(std::string(40, 'n'))).ok()); }},
        {"copied", [&] { u->copyFrom(*other); }},
        {"saved", [&] { ASSERT_TRUE(remote()->saveToPersistentStoreAndWait().ok()); }},
        {"changed, then rolled back",
         [&] {
             u->setNickName(std::string("Cy"));
             u->setPostNotify(false);
             // Reading here makes a summary that holds the name Cy, so the check after the
             // rollback fails if that summary is kept.
             expectSummaryOf(*u, "before the rollback");
             remote()->rollback();
         }},
        {"changed, then refreshed",
         [&] {
             u->setFollowed(true);
             expectSummaryOf(*u, "before the refresh");
             // Passing false discards the unsaved change instead of merging it, so followed goes
             // back to its saved state.
             remote()->refreshObject(u, false);
         }},
    };
    for (const Step& step : steps) {
        step.change();
        expectSummaryOf(*u, step.what);
    }
    // Cy was rolled back, so the name is again the long one copied from the other row and then
    // saved.
    EXPECT_EQ(u->rowSummary().nickNameIfSet(), other->nickName()) << "the saved copy";
    EXPECT_FALSE(u->rowSummary().followed) << "the refresh dropped the unsaved follow";
}

TEST_F(UserTest, CopyFromTakesEveryAttributeButNoRelationship) {
    auto from = insert<User>(*remote());
    from->setUserIDValue(5);
    from->setNickName(std::string("Ann"));
    from->setSecretValue(true);
    from->setFansNumValue(12);
    auto to = insert<User>(*local());
    // Both values are set only on the target, so the copy must clear them and not just add what
    // the source has.
    to->setUserDesc(std::string("old text"));
    to->setFollowedValue(true);
    to->copyFrom(*from);
    EXPECT_EQ(to->userIDValue(), 5);
    EXPECT_EQ(to->nickName(), "Ann");
    EXPECT_TRUE(to->secretValue());
    EXPECT_EQ(to->fansNumValue(), 12);
    EXPECT_EQ(to->userDesc(), std::nullopt);  // unset values are copied too
    EXPECT_EQ(to->followed(), std::nullopt);
    EXPECT_TRUE(to->klippets().empty());
    // The source belongs to another context, so the save shows that the copied row can be stored
    // on its own in the local one.
    EXPECT_TRUE(local()->saveToPersistentStoreAndWait().ok());
}

TEST_F(UserTest, NewUserModelFields) {
    auto user = insert<User>(*remote());
    user->setUserIDValue(9);
    user->setNickName(std::string("Bo"));
    user->setUniqueHandler(std::string("bo"));
    user->setKlippetLikedNumValue(5);
    user->setLikesNumValue(7);
    user->setKlippetReadNumValue(9);
    user->setIsBBFValue(true);
    user->setVerifiedValue(true);
    user->setFeaturedValue(2);
    // Several attributes change their key on the way: uniqueHandler becomes handle, verified
    // becomes emailVerified and featured becomes featuredScope. The nickname is written under both
    // name and nickName.
    Value model = user->toNewUser();
    EXPECT_EQ(model["klippetLikedNum"], Value(5));
    EXPECT_EQ(model["likesNum"], Value(7));
    EXPECT_EQ(model["klippetReadNum"], Value(9));
    EXPECT_EQ(model["userId"], Value(9));
    EXPECT_EQ(model["name"], Value("Bo"));
    EXPECT_EQ(model["nickName"], Value("Bo"));
    EXPECT_EQ(model["handle"], Value("bo"));
    EXPECT_EQ(model["isBFF"], Value(true));
    EXPECT_EQ(model["emailVerified"], Value(true));
    EXPECT_EQ(model["featuredScope"], Value(2));
    // Unset attributes are treated in two ways: these numbers appear as 0, while the email key is
    // left out altogether.
    EXPECT_EQ(model["commentsNum"], Value(0));
    EXPECT_EQ(model["featuredTime"], Value(0));
    EXPECT_FALSE(model.contains("email"));
    EXPECT_FALSE(model.contains("admin"));
    // The public id comes from the accessor: the numeric id when none is stored.
    EXPECT_EQ(model["bid"], Value("9"));
    user->setBid(std::string("uB9"));
    EXPECT_EQ(user->toNewUser()["bid"], Value("uB9"));
    // Here the accessor would answer an empty string, and the dictionary drops the key instead of
    // passing that on.
    EXPECT_FALSE(insert<User>(*remote())->toNewUser().contains("bid"));  // no id at all

    // The newer user model builds itself from the same dictionary, field by property name.
    user->setHandleModified(Date::fromSeconds(1500));
    user->setSecret(true);
    auto newUser = RHOUser::fromPropertyDictionary(user->toNewUser());
    ASSERT_TRUE(newUser);
    // The id keeps its numeric form here, and userIdString gives the same id as text.
    EXPECT_EQ(newUser->userId(), Value(9));
    EXPECT_EQ(newUser->userIdString(), "9");
    EXPECT_EQ(newUser->name(), "Bo");
    EXPECT_EQ(newUser->handle(), "bo");
    EXPECT_EQ(newUser->isBFF(), Value(true));
    EXPECT_EQ(newUser->secret(), Value(true));
    EXPECT_EQ(newUser->handleModified(), Date::fromSeconds(1500));
    EXPECT_EQ(newUser->featuredScope(), Value(2));
    // The difference between 0 and a missing key survives the trip: commentsNum arrives as 0, and
    // email has no value.
    EXPECT_EQ(newUser->commentsNum(), Value(0));
    EXPECT_EQ(newUser->email(), std::nullopt);
    EXPECT_EQ(newUser->bid(), std::optional<std::string>("uB9"));
}

}  // namespace
}  // namespace rh
