/*
 * Checks how remote configuration lists and the notification page are fetched, cached and stored,
 * against a loopback service. A test sets the answer, starts a fetch and lets it settle, then
 * compares the model, the reload time in the user defaults and sometimes the stored rows. Time is
 * a field of the fixture, so a cache ages when a test adds seconds to it. A new process is
 * imitated by resetting the model singleton while the store stays as it is. The notification tests
 * build on the same fixture and add a store for the signed-in user.
 */
#include <set>

#include "api/ApiTestSupport.h"
#include "api/NQClient.h"
#include "api/RHOClient.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/kvstore/KVTransaction.h"
#include "shell/RHConfigItemViewModel.h"
#include "shell/RHNotificationCountModel.h"
#include "store/RHONotification.h"
#include "store/RHOKVStoreManager.h"

namespace rh::test {
namespace {

// Banners, top users, songs and the block list share this path. Setting a new answer therefore
// changes what any next fetch gets, and sent() counts the fetches of all kinds together.
constexpr const char* kConfig = "rest/v2/config";

// The content is a string inside the envelope, even when it holds JSON, so the model has to parse
// it separately. That is why a valid envelope can still carry a list that fails.
ServiceDouble::Answer listAnswer(const std::string& key, const std::string& content) {
    return answerOf(ServiceDouble::envelope(true, Value{{"itemKey", key}, {"content", content}}));
}

class RHConfigItemViewModelTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        // Sends the service's host name to the loopback address and makes the client accept the
        // test authority's certificate.
        NQClient::configureSessionsForTesting({authority_.certificateDer()}, {{kOwnHost, "127.0.0.1"}});
        RHOKVStoreManager::resetForTesting();
        RHConfigItemViewModel::resetForTesting();
        // Reads now_ at every call, so a test moves the model's clock just by changing the field.
        RHConfigItemViewModel::setNowSourceForTesting([this] { return Date::fromSeconds(now_); });
        auto me = JSONAdapter::modelOfClass<RHOUser>(Value{{"userId", 42}, {"bid", "me"}});
        ASSERT_TRUE(me.ok());
        ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("tok", RHOUser::kTokenKey).ok());
        RHOUser::updateCurrentUser(*me);
        // Created last, once the clock, the stores and the current user are in place.
        model_ = RHConfigItemViewModel::sharedInstance();
    }
    void TearDown() override {
        // Lets go of the fixture's reference first; otherwise the old model would outlive the
        // reset below.
        model_.reset();
        RHConfigItemViewModel::resetForTesting();
        ApiServerTest::TearDown();
        RHOKVStoreManager::resetForTesting();
    }
    size_t sent() const { return double_->service().requestsTo(kConfig).size(); }
    // Lets a fetch answer (or not be sent) and its store step run: once the request has reached the
    // service and the client's session has no transfer left, its answer waits on the main queue.
    void settle(size_t expectSent) {
        // The expected number is the running total for the test. Passing a total that was already
        // reached would return without waiting for the new request.
        EXPECT_TRUE(waitFor([&] { return sent() >= expectSent; }, 30));
        EXPECT_TRUE(waitFor([] { return RHOClient::socialClient()->manager()->activeTaskCount() == 0; }, 30));
        drain(0.1);
    }
    // A key that is absent reads as null, which is how the tests recognise a removed reload time.
    Value reloadTime(const char* key) { return UserDefaults::standard().objectForKey(key); }

    double now_ = 1'800'000'000;
    std::shared_ptr<RHConfigItemViewModel> model_;
};

TEST_F(RHConfigItemViewModelTest, CachedBannerFetchesRespectFifteenMinutesAndFailuresClearTheReloadTime) {
    // The positions run against the order of the array, so finding "t2" first shows that the
    // banners were sorted by position.
    double_->answer("GET", kConfig, listAnswer("banners", R"([{"tag":"t1","position":2},{"tag":"t2","position":1}])"));
    model_->fetchConfigBannersFromServerWithCache(true);
    settle(1);
    ASSERT_EQ(model_->configBanners().size(), 2u);
    EXPECT_EQ(model_->configBanners()[0]->tag(), std::optional<std::string>("t2"));
    ASSERT_TRUE(reloadTime("reload_data_bannerList").isDate());
    // What is stored is the moment from which a cached fetch may go out again, not the moment of
    // the last one: the start plus 900 seconds.
    EXPECT_EQ(reloadTime("reload_data_bannerList").ifDate()->secondsSince1970(), now_ + 15 * 60);
    // 600 seconds after the start is still before 900, so the cached fetch below sends nothing.
    now_ += 10 * 60;
    model_->fetchConfigBannersFromServerWithCache(true);
    drain(0.2);
    EXPECT_EQ(sent(), 1u);
    model_->fetchConfigBannersFromServer();  // uncached: always sent
    settle(2);
    // The uncached success at 600 seconds moved the reload time to 600 + 900 = 1500. Adding 960
    // gives 1560, so this cached fetch is sent.
    now_ += 16 * 60;  // 16 minutes after the last success
    model_->fetchConfigBannersFromServerWithCache(true);
    settle(3);
    EXPECT_EQ(sent(), 3u);
    // A failure removes the reload time and keeps the banners.
    double_->answer("GET", kConfig, ServiceDouble::failure("30001", "no"));
    model_->fetchConfigBannersFromServer();
    settle(4);
    EXPECT_TRUE(reloadTime("reload_data_bannerList").isNull());
    EXPECT_EQ(model_->configBanners().size(), 2u);
    // Content that is not a JSON array is a failed fetch too.
    model_->fetchConfigBannersFromServerWithCache(true);
    double_->answer("GET", kConfig, listAnswer("banners", "not a list"));
    // A fifth request without any time having passed: once the failure removed the reload time,
    // the cached variant is free to send again.
    settle(5);
    EXPECT_EQ(model_->configBanners().size(), 2u);
    EXPECT_TRUE(reloadTime("reload_data_bannerList").isNull());
}

TEST_F(RHConfigItemViewModelTest, TopUsersArePublishedByLikesAndTopSongsOnlyAfterAFetch) {
    // Before any fetch the song list is null, which differs from a list that was fetched and is
    // empty.
    EXPECT_FALSE(model_->topSongList());
    std::vector<size_t> published;
    auto subscription = model_->topUsersObservable().changes().subscribe(
        [&](const RHConfigItemViewModel::Rows& rows) { published.push_back(rows ? rows->size() : 0); });
    double_->answer("GET", kConfig, listAnswer("topUser", R"([{"bid":"a","klippetLikedNum":10},)"
                                                          R"({"bid":"b","klippetLikedNum":30},)"
                                                          R"({"bid":"c","klippetLikedNum":20}])"));
    model_->fetchTopUserFromServer();
    settle(1);
    std::vector<std::string> bids;
    for (const auto& u : model_->topUsers()) bids.push_back(u->bid().value_or(""));
    // Sorted by likes, highest first: 30, 20, 10 gives b, c, a, whereas the service sent a, b, c.
    EXPECT_EQ(bids, (std::vector<std::string>{"b", "c", "a"}));
    EXPECT_FALSE(published.empty());
    double_->answer("GET", kConfig, listAnswer("topSong", R"([{"trackId":5},{"trackId":3}])"));
    model_->fetchTopSongFromServer();
    settle(2);
    ASSERT_TRUE(model_->topSongList());
    ASSERT_EQ(model_->topSongList()->size(), 2u);
    // The songs keep the order of the service: 5 stays ahead of 3.
    EXPECT_EQ((*model_->topSongList())[0]->trackId(), 5);
}

// Top users are stored under their `bid`, else their `userId` in decimal: the keys the chart list
// writes the same collection under, so neither writer loses a row the other keeps.
TEST_F(RHConfigItemViewModelTest, TopUsersWithoutBidAreStoredUnderTheirUserId) {
    // Four rows for the key rule: two without a bid, one with both values, and one whose bid is
    // empty and must count as missing.
    double_->answer("GET", kConfig, listAnswer("topUser", R"([{"userId":11,"klippetLikedNum":10},)"
                                                          R"({"userId":12,"klippetLikedNum":30},)"
                                                          R"({"bid":"c","userId":13,"klippetLikedNum":20},)"
                                                          R"({"bid":"","userId":14,"klippetLikedNum":5}])"));
    model_->fetchTopUserFromServer();
    settle(1);
    // The reload time serves as the sign that the fetch was taken in, so the test waits for it
    // before looking into the store.
    ASSERT_TRUE(waitFor([&] { return reloadTime("reload_data_topUsers").isDate(); }));
    std::set<std::string> keys;
    ASSERT_TRUE(RHOKVStoreManager::commonInstance()->bgReadwriteConnection()->read([&](KVReadTransaction& t) {
        t.enumerateKeysAndObjectsInCollection("topUser", [&](const std::string& key, const KVObjectPtr&, bool&) {
            keys.insert(key);
        });
    }).ok());
    // "c" wins over its user id 13, and the empty bid falls back to "14". Under an empty key that
    // row would not be found by its id.
    EXPECT_EQ(keys, (std::set<std::string>{"11", "12", "c", "14"}));
    // A new process reads all four back, by likes.
    RHConfigItemViewModel::resetForTesting();
    model_ = RHConfigItemViewModel::sharedInstance();
    std::vector<int64_t> ids;
    for (const auto& u : model_->topUsers()) ids.push_back(u->userId().int64Value());
    // Likes of 30, 20, 10 and 5 give 12, 13, 11, 14. No new answer was fetched, so the rows come
    // from the store.
    EXPECT_EQ(ids, (std::vector<int64_t>{12, 13, 11, 14}));
}

// Names compare lower-cased as Unicode text (no accent folding), without spaces.
TEST_F(RHConfigItemViewModelTest, TheBlockListLowerCasesUnicodeNamesWithoutFoldingAccents) {
    // The literal is split after \x9F because a hex escape takes in every hex digit that follows,
    // and the letter "e" is one.
    double_->answer("GET", kConfig,
                    listAnswer("artistBlackList", "\xC3\xA9mile\n\xD0\x94\xD0\x96\xD0\x9E\xD0\x9D "
                                                  "\xD0\xA1\xD0\xBC\xD0\xB8\xD1\x82\xD1\x8C\nstra\xC3\x9F" "e\n"
                                                  "\xC3\x89LODIE"));
    model_->fetchArtistBlackListFromServer();
    settle(1);
    ASSERT_TRUE(waitFor([&] { return model_->artistBlackList() != nullptr; }));
    struct Case {
        const char* asked;
        bool blocked;
    };
    // Both sides are lower-cased as text, not byte by byte: "É" is the bytes C3 89 and "é" is C3
    // A9, which an ASCII-only conversion would leave different. The second Cyrillic name has no
    // space and still matches the stored line that has one.
    const Case cases[] = {
        {"\xC3\x89MILE", true},                  // "ÉMILE" against "émile"
        {"\xC3\x89mile", true},                  // "Émile"
        {"EMILE", false},                        // no accent folding
        {"emile", false},
        {"\xD0\xB4\xD0\xB6\xD0\xBE\xD0\xBD \xD1\x81\xD0\xBC\xD0\xB8\xD1\x82\xD1\x8C", true},  // "джон смить"
        {"\xD0\x94\xD0\x96\xD0\x9E\xD0\x9D\xD0\xA1\xD0\x9C\xD0\x98\xD0\xA2\xD0\xAC", true},  // "ДЖОНСМИТЬ"
        {"STRA\xC3\x9F" "E", true},                // "STRAßE" lower-cases to "straße"
        {"STRASSE", false},                      // lower-casing is no case folding
        {"\xC3\xA9lodie", true},                 // the line "ÉLODIE" lower-cased too
        {"ELODIE", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(model_->artistBlackListContains(c.asked), c.blocked) << c.asked;
    }
}

TEST_F(RHConfigItemViewModelTest, TheBlockListMatchesNamesWithoutSpacesOrCaseAndCarriageReturns) {
    EXPECT_FALSE(model_->artistBlackListContains("Foo Bar"));  // none stored: everyone allowed
    // The cached variant sends nothing here although no list is stored yet.
    model_->fetchArtistBlackListFromServerWithCache(true);
    drain(0.2);
    EXPECT_EQ(sent(), 0u);
    struct Case {
        const char* content;
        bool blocked;
    };
    // Whole lines are compared after spaces and case are removed, so "Foo Bar" becomes "foobar".
    // It matches "foo bar" and also "foo bar" followed by a carriage return, but not "foo" and
    // "bar" on separate lines.
    const Case cases[] = {{"other\nfoo bar\nmore", true}, {"foobar", true}, {"foo bar\r\nnext", true},
                          {"foo\nbar", false}, {"", false}};
    size_t n = 0;
    for (const Case& c : cases) {
        double_->answer("GET", kConfig, listAnswer("artistBlackList", c.content));
        model_->fetchArtistBlackListFromServer();
        settle(++n);
        ASSERT_TRUE(model_->artistBlackList()) << c.content;
        // The content is kept exactly as received, with its spaces and carriage returns; the
        // simplified form is used for comparing.
        EXPECT_EQ(model_->artistBlackList()->content(), std::optional<std::string>(c.content));
        EXPECT_EQ(model_->artistBlackListContains("Foo Bar"), c.blocked) << c.content;
    }
    // A new process reads the stored list.
    RHConfigItemViewModel::resetForTesting();
    model_ = RHConfigItemViewModel::sharedInstance();
    ASSERT_TRUE(model_->artistBlackList());
    // The last case stored an empty text, so the new model has a list with empty content rather
    // than no list.
    EXPECT_EQ(model_->artistBlackList()->content(), std::optional<std::string>(""));
}

// Adds a per-user store to the configuration fixture, for notifications written by a download.
class NotificationDownloadTest : public RHConfigItemViewModelTest {
protected:
    static constexpr const char* kAll = "rest/v2/users/listUserAllNotifications";
    void SetUp() override {
        RHConfigItemViewModelTest::SetUp();
        // The view factory is installed before the user's store is opened on the next line, and
        // "42" is the id of the user the base fixture made current.
        RHOKVStoreManager::setNotificationViewAllFactory([] { return RHONotification::databaseViewAll(); });
        manager_ = RHOKVStoreManager::initUserInstance("42");
        ASSERT_TRUE(manager_);
    }
    void TearDown() override {
        manager_.reset();
        RHConfigItemViewModelTest::TearDown();
    }
    // Reads the row anew at each call, so it can be polled while a download or a change is still
    // being written. Null means that no such row is stored.
    std::shared_ptr<const RHONotification> stored(const std::string& id) {
        std::shared_ptr<const RHONotification> n;
        EXPECT_TRUE(manager_->bgReadonlyConnection()->read([&](KVReadTransaction& t) {
            if (auto o = t.object(id, RHONotification::collectionName())) n = o->as<RHONotification>();
        }).ok());
        return n;
    }
    std::shared_ptr<RHOKVStoreManager> manager_;
};

TEST_F(NotificationDownloadTest, ADownloadStoresThePageKeepsLocalReadsAndStoresNothingAfterSignOut) {
    // The same notification each time, unread when built with 0. The notifyId 1 becomes the text
    // key "1" in the store.
    auto page = [](int checked) {
        return answerOf(ServiceDouble::envelope(
            true, Value{{"content", Value::array({Value{{"notifyId", 1}, {"notifyType", 2}, {"checked", checked}}})}}));
    };
    double_->answer("GET", kAll, page(0));
    RHNotificationCountModel::fetchFromServer();
    ASSERT_TRUE(waitFor([&] { return stored("1") != nullptr; }, 10));
    EXPECT_EQ(double_->service().requestsTo(kAll)[0].param("pageSize"), "99");
    RHONotification::markAllAsRead();
    ASSERT_TRUE(waitFor([&] { return stored("1")->isChecked(); }, 10));
    RHNotificationCountModel::fetchFromServer();  // the server still says unread
    ASSERT_TRUE(waitFor([&] { return double_->service().requestsTo(kAll).size() == 2; }, 10));
    drain(0.1);
    // The second download carried "checked" as 0, yet the row stays read: the local mark wins over
    // the service's older state.
    EXPECT_TRUE(stored("1")->isChecked());
    // Signed out before the answer arrives: nothing is stored.
    ASSERT_TRUE(manager_->bgReadwriteConnection()->readWrite([](KVReadWriteTransaction& t) {
        // Empties the collection first, so that a row found at the end could come from nothing but
        // the late answer.
        t.removeAllObjectsInCollection(RHONotification::collectionName());
    }).ok());
    // The request starts while the user is signed in. User and store are then taken away before
    // the main loop runs again, so the answer meets a signed-out app.
    RHNotificationCountModel::fetchFromServer();
    RHOUser::updateCurrentUser(nullptr);
    RHOKVStoreManager::resetUserInstance();
    ASSERT_TRUE(waitFor([&] { return double_->service().requestsTo(kAll).size() == 3; }, 10));
    drain(0.2);
    // The request did reach the service, as the count of 3 shows. The fixture still holds the old
    // store, so it can be read to confirm that the answer was discarded.
    EXPECT_FALSE(stored("1"));
}

}  // namespace
}  // namespace rh::test
