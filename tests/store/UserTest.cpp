#include "store/User.h"

#include <gtest/gtest.h>

#include "platform/foundation/AppFolders.h"
#include "store/StoreTestSupport.h"

namespace rh {
namespace {

class UserTest : public test::StoreTest {};

TEST_F(UserTest, PublicIdLinksAndIcons) {
    auto user = insert<User>(*remote());
    user->setUserIDValue(1234);
    EXPECT_EQ(user->bid(), "1234");
    EXPECT_EQ(user->profileLink(), std::string(test::kTestWebURL) + "/u/1234.html");
    user->setBid(std::string("uB7"));
    EXPECT_EQ(user->profileLink(), std::string(test::kTestWebURL) + "/u/uB7.html");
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
    for (const auto& c : cases) {
        user->setIcon(c.icon);
        EXPECT_EQ(user->absoluteIconPath(), c.absolute) << c.icon.value_or("(unset)");
        EXPECT_EQ(user->iconSelfURL(), c.self) << c.icon.value_or("(unset)");
    }
}

TEST_F(UserTest, CopyFromTakesEveryAttributeButNoRelationship) {
    auto from = insert<User>(*remote());
    from->setUserIDValue(5);
    from->setNickName(std::string("Ann"));
    from->setSecretValue(true);
    from->setFansNumValue(12);
    auto to = insert<User>(*local());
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
    EXPECT_EQ(model["commentsNum"], Value(0));
    EXPECT_EQ(model["featuredTime"], Value(0));
    EXPECT_FALSE(model.contains("email"));
    EXPECT_FALSE(model.contains("admin"));
    // The public id comes from the accessor: the numeric id when none is stored.
    EXPECT_EQ(model["bid"], Value("9"));
    user->setBid(std::string("uB9"));
    EXPECT_EQ(user->toNewUser()["bid"], Value("uB9"));
    EXPECT_FALSE(insert<User>(*remote())->toNewUser().contains("bid"));  // no id at all
}

}  // namespace
}  // namespace rh
