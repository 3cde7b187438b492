// The messaging API client on the HTTPS signing double: header set, signing, the token only to own
// hosts over HTTPS, sign-in required, the builders' requests and mappings, and registering an
// account on the messaging service then signing in with it.
#include "messaging/MessagingTestSupport.h"
#include "platform/im/ImClient.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/UserDefaults.h"

namespace rh::test {
namespace {

// Runs request builders through the fixture's send and checks two sides of each exchange: the
// Outcome the caller gets, and the request a double recorded. signInHost has to come before send
// wherever a request is meant to leave, because the client refuses to send without a signed-in
// user. double_ records what goes over HTTPS and plain_ what goes over plain HTTP, so a test reads
// the one its host base points at. The last test carries the registered account on into a real
// ImClient sign-in.
class MQClientTest : public MessagingTest {};

// Keeps overwriting its result while it scans, so the newest request whose path contains the text
// wins. With no match it returns a default-constructed record, so a check that a header is absent
// means something only once the request is known to have been made.
RecordedRequest lastTo(SigningServiceDouble& d, const std::string& path) {
    RecordedRequest last;
    for (const auto& r : d.server().requests())
        if (r.path.find(path) != std::string::npos) last = r;
    return last;
}

TEST_F(MQClientTest, HeadersSigningAndTheSessionToken) {
    signInHost("tok-me");
    Device::setModelName("iPhone 6 Plus");
    Outcome o = send([](NQRequest& r) {
        MQRequest::fetchUsernameAndPassword(r);
        // The builder writes NETWORK in capitals and the check below reads it in lower case:
        // header names match without regard to case, so the client's own value replaces this one
        // instead of travelling beside it.
        r.setHeader({{"NETWORK", "builder"}, {"x-own", "kept"}});
    });
    ASSERT_EQ(o.successes, 1) << (o.error ? o.error->debugDescription() : "");
    RecordedRequest r = lastTo(*double_, "user/register");
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("network"), "WiFi");  // the builder's field of the same name is replaced
    EXPECT_EQ(r.header("x-own"), "kept");
    EXPECT_EQ(r.header("version"), Bundle::main().version());
    EXPECT_EQ(r.header("build"), Bundle::main().build());
    EXPECT_EQ(r.header("mobile"), "iPhone 6 Plus");
    EXPECT_EQ(r.header("language"), "en-US");
    EXPECT_EQ(r.header("os"), "iOS 9.3");
    EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_EQ(r.header("slider-show-cookie"), "tok-me");
    EXPECT_FALSE(r.hasHeader("Accept-Language"));
    // Signed, and the double's check passed.
    auto checks = double_->checks();
    ASSERT_FALSE(checks.empty());
    EXPECT_TRUE(checks.back().ownHost);
    EXPECT_NE(checks.back().kind, SigningServiceDouble::SignatureKind::None);
    EXPECT_TRUE(checks.back().passed) << checks.back().reason;
    EXPECT_TRUE(o.result["result"]["directAccount"].isString());

    // Simplified Chinese gets the Accept-Language field; Traditional Chinese, like the en-US case
    // above, does not. Each pass sends again, and lastTo returns the newest request, so a pass
    // never reads the one before it.
    for (const auto& [language, expected] : std::vector<std::pair<std::string, bool>>{{"zh-Hans", true}, {"zh-Hant", false}}) {
        Device::setPreferredLanguages({language});
        send([](NQRequest& r) { MQRequest::fetchUsernameAndPassword(r); });
        EXPECT_EQ(lastTo(*double_, "user/register").hasHeader("Accept-Language"), expected) << language;
    }
}

TEST_F(MQClientTest, NoTokenOverPlainHttp) {
    signInHost("tok-me");
    // The user stays signed in, so the request still leaves; only the scheme of the base changes,
    // and with it whether the session token is sent. The port comes from the running plain double.
    host_->setBase("http://" + std::string(kPlainOwnHost) + ":" + std::to_string(plain_->server().port()) +
                   "/rest/direct/");
    Outcome o = send([](NQRequest& r) { MQRequest::fetchUserWithUserID(r, 12); });
    EXPECT_EQ(o.failures, 1);  // the double takes the caller as nobody
    RecordedRequest r = lastTo(*plain_, "user/directRelation");
    EXPECT_EQ(r.header("slider-show-cookie"), "");
    EXPECT_EQ(r.param("userId"), "12");
}

TEST_F(MQClientTest, NothingLeavesWithoutASignedInUser) {
    // No signInHost here. The failure has to come from the client itself, which the count of zero
    // requests on the API path confirms.
    Outcome o = send([](NQRequest& r) { MQRequest::fetchUsernameAndPassword(r); });
    ASSERT_EQ(o.failures, 1);
    EXPECT_TRUE(o.error->is(NQNetworkingErrorDomain, NQNetworkingErrorCode::LoginRequired));
    EXPECT_EQ(requestsTo("rest/direct"), 0u);
}

TEST_F(MQClientTest, RelationAnswersBecomeUsersAndFlags) {
    signInHost();
    // The first argument is the follower, so here Ann follows the app user. block(12, 4242)
    // likewise has user 12 block user 4242. Swapping either pair would change the flags expected
    // below.
    follow("ann-bid", "me-bid");
    api_->block(12, 4242);
    Outcome o = send([](NQRequest& r) { MQRequest::fetchUserWithUserID(r, 12); });
    ASSERT_EQ(o.successes, 1);
    auto user = o.result["result"].ifReference<MQUser>();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->murmoUsername(), "rh12");
    EXPECT_EQ(user->nickname, "Ann");
    // Blocked me and follows me: 4 + 1.
    EXPECT_EQ(MQRelationshipManager::sharedInstance()->relationshipBetweenMeAndUserWithUserID(12), 5);

    // May-message: refused by the block, with the server's code and message.
    Outcome refused = send([](NQRequest& r) { MQRequest::canChatUserWithUserID(r, 12); });
    ASSERT_EQ(refused.failures, 1);
    EXPECT_EQ(refused.error->domain(), "MQErrorDomain");
    EXPECT_EQ(refused.error->code(), 56100);
    EXPECT_EQ(refused.error->localizedDescription(), "This user does not accept your messages");

    // An unknown user: a failed envelope, no user.
    Outcome unknown = send([](NQRequest& r) { MQRequest::fetchUserWithUserID(r, 999); });
    EXPECT_EQ(unknown.error->code(), 20404);
}

TEST_F(MQClientTest, ThePeopleListSendsANameOnlyWhenThereIsOne) {
    signInHost();
    follow("me-bid", "ann-bid");
    follow("me-bid", "abe-bid");
    Outcome all = send([](NQRequest& r) { MQRequest::listFriendWithPageNo(r, 0, 20, ""); });
    // An empty name leaves the parameter out altogether instead of sending it blank. With "An" it
    // is sent, and of the two followed people only Ann matches, so one row comes back.
    EXPECT_FALSE(lastTo(*double_, "user/directList").params.count("name"));
    ASSERT_EQ(all.result["result"]["content"].size(), 2u);
    EXPECT_TRUE(all.result["result"]["content"][0].ifReference<MQUser>());
    Outcome some = send([](NQRequest& r) { MQRequest::listFriendWithPageNo(r, 0, 20, "An"); });
    EXPECT_EQ(lastTo(*double_, "user/directList").param("name"), "An");
    EXPECT_EQ(lastTo(*double_, "user/directList").param("pageSize"), "20");
    ASSERT_EQ(some.result["result"]["content"].size(), 1u);
    EXPECT_EQ(some.result["result"]["content"][0].ifReference<MQUser>()->nickname, "Ann");
}

TEST_F(MQClientTest, RegisterThenSignInToTheMessagingService) {
    signInHost();
    Outcome o = send([](NQRequest& r) { MQRequest::fetchUsernameAndPassword(r); });
    ASSERT_EQ(o.successes, 1);
    const std::string account = o.result["result"]["directAccount"].stringValue();
    const std::string password = o.result["result"]["directPassword"].stringValue();
    EXPECT_EQ(account, "rh4242");
    EXPECT_FALSE(password.empty());
    // The same account the next time.
    Outcome again = send([](NQRequest& r) { MQRequest::fetchUsernameAndPassword(r); });
    EXPECT_EQ(again.result["result"]["directPassword"].stringValue(), password);

    // Stored before the client is created, so that it finds the double's address whenever it looks
    // it up.
    UserDefaults::standard().setString(im_.address(), "imServiceAddress");
    ImClient client(ImClientOptions{"reg", {}});
    client.registerApp(ImServiceDouble::kAppKey, "av_jgfa_xivk");
    // The completion may run on a thread of the client's own. It writes error first and done
    // second, so once the wait has seen done, error can be read without a lock.
    std::atomic<bool> done{false};
    ImError error;
    client.asyncLogin(account, password, [&](const Value&, const ImError& e) {
        error = e;
        done = true;
    });
    ASSERT_TRUE(waitFor([&] { return done.load(); }));
    EXPECT_FALSE(error);
    EXPECT_TRUE(client.isLoggedIn());
}

}  // namespace
}  // namespace rh::test
