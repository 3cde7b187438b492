// The user view model: display values of a record, following saves of its chatter id, and the
// signed-in user from the host and the instant-messaging client.
#include "messaging/EngineTestSupport.h"
#include "messaging/MQUserViewModel.h"
#include "platform/foundation/NotificationCenter.h"

namespace rh::test {
namespace {

using MQUserViewModelTest = EngineTest;

std::shared_ptr<MQUser> record(const std::string& chatter, const std::string& nickname, const std::string& handle,
                               const std::string& icon) {
    auto user = std::make_shared<MQUser>();
    if (!chatter.empty()) user->setMurmoUsername(chatter);
    user->nickname = nickname;
    user->uniqueHandle = handle;
    user->iconURL = icon;
    user->userID = 12;
    return user;
}

TEST_F(MQUserViewModelTest, DisplayValuesOfARecord) {
    struct Case {
        const char* handle;
        const char* icon;
        const char* shownHandle;
        const char* avatar;  // nullptr: none
    };
    const Case cases[] = {
        {"ann", "http://h/a.jpg", "@ann", "http://h/a.jpg"},
        {"", "", "", nullptr},
        {"a b", "not a url", "@a b", nullptr},
    };
    for (const auto& c : cases) {
        auto model = MQUserViewModel::instanceWithObject(record("rh12", "Ann", c.handle, c.icon));
        ASSERT_TRUE(model);
        EXPECT_EQ(model->chatterID().get(), std::optional<std::string>("rh12"));
        EXPECT_EQ(model->displayName().get(), "Ann");
        EXPECT_EQ(model->displayUniqueHandle().get(), c.shownHandle) << c.handle;
        if (c.avatar) {
            ASSERT_TRUE(model->avatarImageURL().get()) << c.icon;
            EXPECT_EQ(model->avatarImageURL().get()->toString(), c.avatar);
        } else {
            EXPECT_FALSE(model->avatarImageURL().get()) << c.icon;
        }
    }
    EXPECT_FALSE(MQUserViewModel::instanceWithObject(nullptr));
}

TEST_F(MQUserViewModelTest, ASaveReachesOnlyModelsOfItsChatterId) {
    auto ann = MQUserViewModel::instanceWithObject(record("rh12", "Ann", "ann", ""));
    auto ann2 = MQUserViewModel::instanceWithObject(record("rh12", "Ann", "ann", ""));
    auto abe = MQUserViewModel::instanceWithObject(record("rh13", "Abe", "abe", ""));
    auto noChatter = MQUserViewModel::instanceWithObject(record("", "Nobody", "", ""));
    std::vector<std::string> seen;
    auto sub = ann->displayName().changes().subscribe([&](const std::string& n) { seen.push_back(n); });

    record("rh12", "Annie", "annie", "http://h/b.jpg")->save();
    EXPECT_EQ(ann->displayName().get(), "Annie");
    EXPECT_EQ(ann2->displayName().get(), "Annie");
    EXPECT_EQ(ann->displayUniqueHandle().get(), "@annie");
    ASSERT_TRUE(ann->avatarImageURL().get());
    EXPECT_EQ(ann->underlayingUser().nickname, std::optional<std::string>("Annie"));
    EXPECT_EQ(abe->displayName().get(), "Abe");
    EXPECT_EQ(seen, (std::vector<std::string>{"Annie"}));

    // A record without chatter id matches nobody, not even a model without one.
    record("", "Ghost", "", "")->save();
    EXPECT_EQ(noChatter->displayName().get(), "Nobody");
    EXPECT_EQ(ann->displayName().get(), "Annie");

    // A released model stops observing.
    const size_t observers = NotificationCenter::defaultCenter().observerCount(kMQUserUpdatedNotification);
    abe.reset();
    EXPECT_EQ(NotificationCenter::defaultCenter().observerCount(kMQUserUpdatedNotification), observers - 1);
}

TEST_F(MQUserViewModelTest, TheSignedInUserTakesTheClientsAccountName) {
    EXPECT_FALSE(MQUserViewModel::currentUser());  // nobody signed in to the app
    signInHost();
    auto offline = MQUserViewModel::currentUser();
    ASSERT_TRUE(offline);
    EXPECT_FALSE(offline->chatterID().get());  // the client has no account
    EXPECT_EQ(offline->displayName().get(), "Me");

    setUpEngine();
    signedIn();
    auto me = MQUserViewModel::currentUser();
    ASSERT_TRUE(me);
    EXPECT_EQ(me->chatterID().get(), std::optional<std::string>("rh4242"));
    EXPECT_NE(MQUserViewModel::currentUser(), me);  // a new model each time
}

}  // namespace
}  // namespace rh::test
