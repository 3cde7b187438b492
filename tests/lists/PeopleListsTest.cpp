// The people lists of the older family against the loopback double: the requests of every member,
// the two searches, fans and followings with their total, friends of a linked network, the two
// multi-section lists and the linked account's token kept out of every log.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "ListsServerSupport.h"
#include "OlderListsTestSupport.h"
#include "api/RHErrorHandler.h"
#include "lists/RHFetchFakeSocialFriendsResultsController.h"
#include "lists/RHPeopleFetchResultsControllers.h"
#include "platform/base/Log.h"
#include "platform/kits/CrashReporter.h"
#include "services/RHCrashReportLogger.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"

namespace rh::test {
namespace {

// Written without the leading slash that recorded requests carry, so comparisons with a recorded
// path add it.
constexpr const char* kFindPath = "rest/v2/users/find";
constexpr const char* kFindHandlesPath = "rest/v2/users/findHandles";
constexpr const char* kFansPath = "rest/v2/users/fanslist";
constexpr const char* kFollowingsPath = "rest/v2/users/followlist";
constexpr const char* kFeaturedPath = "rest/v2/users/featured";
constexpr const char* kBlockedPath = "rest/v2/users/blocklist";
constexpr const char* kBffPath = "rest/v2/users/bfflist";
constexpr const char* kPostNotifyPath = "rest/v2/users/postnotifylist";
constexpr const char* kFriendsPath = "rest/v2/users/socialFollowing";

// Consecutive ids from the first one: idRange(1, 99) gives 1 to 99, and a count of 0 gives none.
std::vector<int64_t> idRange(int64_t from, int64_t count) {
    std::vector<int64_t> ids;
    for (int64_t i = 0; i < count; ++i) ids.push_back(from + i);
    return ids;
}

// A friends page: each id a friend on the network with, for ids below 1000, an app account.
ServiceDouble::Answer friendsPage(const std::vector<int64_t>& ids) {
    Value rows = Value::array();
    for (int64_t id : ids) {
        Value row{{"socialUser", Value{{"socialUserId", "s" + std::to_string(id)}, {"name", "friend " + std::to_string(id)}}}};
        // Without userBasic the row is a friend known to the network alone. Tests pick ids from
        // 1000 up when they need such a friend.
        if (id < 1000) row.set("userBasic", Value{{"userId", id}, {"nickName", "n" + std::to_string(id)}});
        rows.push_back(std::move(row));
    }
    // The total is the size of this one page, not of a longer list behind it.
    return answerOf(ServiceDouble::envelope(true, Value{{"content", rows}, {"totalElements", int64_t(ids.size())}}));
}

// The network id of each friend row ("?" for anything else).
std::vector<std::string> friendIds(RHFetchResultsController& list, int32_t section = 0) {
    std::vector<std::string> ids;
    for (const NQObject& row : list.fetchedObjectsInSection(section)) {
        // The cast gives null for a row of another type, and the relationship may lack its network
        // user; both cases become "?" instead of a crash.
        auto relation = row.mapped().as<RHSocialRelationship>();
        auto friendOnNetwork = relation ? relation->socialMediaUser() : nullptr;
        ids.push_back(friendOnNetwork ? friendOnNetwork->socialUserId() : "?");
    }
    return ids;
}

// A linked Facebook account whose token came in as a mapped value (never through its setter, so
// nothing registered it as a log secret yet).
std::shared_ptr<RHUserSocialMedia> linkedAccount(const std::string& token, const std::string& id = "fb-77") {
    auto account = RHUserSocialMedia::initWithType(int64_t(RHSocialMediaType::Facebook));
    account->setSocialId(id);
    EXPECT_TRUE(account->setValueForKey("socialToken", Value(token)).ok());
    return account;
}

// A map sorted by name, so that comparing it with the expected parameters does not depend on their
// order in the query.
std::map<std::string, std::string> paramsOf(const RecordedRequest& request) {
    return {request.params.begin(), request.params.end()};
}

class PeopleListsTest : public OlderListServerTest {
protected:
    void SetUp() override {
        OlderListServerTest::SetUp();
        // With each route on the script, a request nobody scripted gets an empty page.
        for (const char* path : {kFindPath, kFindHandlesPath, kFansPath, kFollowingsPath, kFeaturedPath, kBlockedPath,
                                 kBffPath, kPostNotifyPath, kFriendsPath}) {
            servePath(path);
        }
    }
    // Requests that reached the user routes (the time sync is left out).
    std::vector<RecordedRequest> userRequests() const {
        std::vector<RecordedRequest> found;
        // Filters by path, so a count of these covers all the user routes together; a request sent
        // to the wrong one of them would still be noticed.
        for (const RecordedRequest& r : double_->service().requests()) {
            if (r.path.find("/rest/v2/users/") != std::string::npos) found.push_back(r);
        }
        return found;
    }
    // Runs a search call and turns the main loop until its block ran.
    void searchAndWait(const std::function<void(std::function<void()>)>& start) {
        // The caller is handed a function to call from inside the search's block. Whatever the
        // block records before calling it is the state at that very moment, not the state after
        // the loop has turned further.
        bool ran = false;
        start([&] { ran = true; });
        ASSERT_TRUE(waitFor([&] { return ran; })) << "the search's block never ran";
        drain(0.05);
    }
};

// ---- requests by member ----

struct MemberCase {
    std::string name;
    // A factory rather than a list, so each case starts with a fresh one that has no rows and no
    // earlier request.
    std::function<std::shared_ptr<RHFetchResultsController>()> make;
    bool loadMore = false;
    // Rows held before the call: a refresh answering this many rows first.
    int64_t rowsHeld = 0;
    // Chooses the body of the filling refresh: friend rows have another shape than plain user
    // rows.
    bool friendsRows = false;
    // Expected: the path and parameters, or app error 7 with nothing sent ("" path).
    std::string path;
    // Compared as a whole, so an extra parameter fails the case just like a missing one.
    std::map<std::string, std::string> params;
    std::string host = kOwnHost;
};

// One class serves both directions: the flag picks the followings route, and without it the fans
// route is asked. An absent id is passed on as it is, for the case in which the list has no user
// to ask about.
std::shared_ptr<RHFetchResultsController> fansOf(std::optional<std::string> bid, bool following) {
    auto list = std::make_shared<RHUserRelationshipFetchResultsController>();
    list->setUserBID(std::move(bid));
    list->setIsFollowList(following);
    return list;
}

// A first page size of 0 stands for the default, which the tests below see as 100. The account may
// be null, which leaves the list with nothing to ask for.
std::shared_ptr<RHFetchResultsController> friendsOf(std::shared_ptr<RHUserSocialMedia> account, int32_t firstPage,
                                                    int32_t query) {
    auto list = std::make_shared<RHUserSocialMediaFetchResultsController>();
    list->setSocialMedia(std::move(account));
    list->setFirstPageSize(firstPage);
    list->setQueryType(query);
    return list;
}

// Each case makes one call on a new list and then looks at what reached the service: either
// exactly one GET with the expected path and parameters, or app error 7 and no request at all.
TEST_F(PeopleListsTest, EveryMemberSendsItsRequestOrFailsWithAppError7SendingNothing) {
    using P = std::map<std::string, std::string>;
    auto searchFor = [](std::optional<std::string> nick) {
        auto list = std::make_shared<RHSearchUserResultsController>();
        list->setNickname(std::move(nick));
        return list;
    };
    auto handleSearch = [] {
        auto list = std::make_shared<RHUniqueHandlerSearchUserResultsController>();
        list->setUniqueHandler("ann_1");
        return list;
    };
    auto account = [] { return linkedAccount("tok-members-0001"); };
    const P page1{{"pageNo", "1"}, {"pageSize", "20"}};
    const P page2{{"pageNo", "2"}, {"pageSize", "20"}};
    // Takes the parameters by value, so page1 and page2 stay unchanged for the other cases.
    auto with = [](P params, std::string key, std::string value) {
        params[key] = value;
        return params;
    };
    const P friendsParams{{"social", "facebook"}, {"socialId", "fb-77"}, {"socialToken", "tok-members-0001"}};
    // The first page may have its own size, but later pages are counted in twenties. After a first
    // page of 100 rows, five pages of 20 are covered, so the next request is page 6 with size 20.
    auto friendsPageOf = [&](std::string pageNo, std::string pageSize) {
        P p = friendsParams;
        p["pageNo"] = pageNo;
        p["pageSize"] = pageSize;
        return p;
    };
    // Each row lists the name, the factory, whether to load more, the rows held before, whether
    // those are friends, the path and the parameters. Where a load-more expects page 2, 20 rows
    // are held first, because the page number follows from the row count.
    const std::vector<MemberCase> cases = {
        {"nickname search", [&] { return searchFor("ann"); }, false, 0, false, kFindPath, with(page1, "nick", "ann")},
        {"nickname search, next page", [&] { return searchFor("ann"); }, true, 20, false, kFindPath,
         with(page2, "nick", "ann")},
        {"nickname search, nothing searched", [&] { return searchFor(std::nullopt); }, false, 0, false, "", {}},
        {"handle search", handleSearch, false, 0, false, kFindHandlesPath, with(page1, "handle", "ann_1")},
        {"handle search, next page", handleSearch, true, 20, false, kFindHandlesPath, with(page2, "handle", "ann_1")},
        {"fans", [] { return fansOf("b-9", false); }, false, 0, false, kFansPath, with(page1, "userId", "b-9")},
        {"fans after 20 rows", [] { return fansOf("b-9", false); }, true, 20, false, kFansPath,
         with(page2, "userId", "b-9")},
        {"followings", [] { return fansOf("b-9", true); }, false, 0, false, kFollowingsPath,
         with(page1, "userId", "b-9")},
        {"fans without a user", [] { return fansOf(std::nullopt, false); }, false, 0, false, "", {}},
        {"featured", [] { return std::make_shared<RHUserFeatureFetchResultsController>(); }, false, 0, false,
         kFeaturedPath, page1},
        {"featured, next page", [] { return std::make_shared<RHUserFeatureFetchResultsController>(); }, true, 20,
         false, kFeaturedPath, page2},
        {"blocked", [] { return std::make_shared<RHBlockedUserFetchResultsController>(); }, false, 0, false,
         kBlockedPath, page1},
        {"blocked, next page", [] { return std::make_shared<RHBlockedUserFetchResultsController>(); }, true, 20,
         false, kBlockedPath, page2},
        {"best fans", [] { return std::make_shared<RHBFFFetchResultsController>(); }, false, 0, false, kBffPath,
         page1},
        {"post notify", [] { return std::make_shared<RHUserPostNotifyFetchResultsController>(); }, false, 0, false,
         kPostNotifyPath, page1},
        {"friends, first page size 0", [&] { return friendsOf(account(), 0, 0); }, false, 0, false, kFriendsPath,
         friendsPageOf("1", "100")},
        {"friends after a first page of 100", [&] { return friendsOf(account(), 0, 0); }, true, 100, true,
         kFriendsPath, friendsPageOf("6", "20")},
        {"friends, first page size 10", [&] { return friendsOf(account(), 10, 1); }, false, 0, false, kFriendsPath,
         friendsPageOf("1", "10")},
        {"friends without an account", [] { return friendsOf(nullptr, 0, 0); }, false, 0, false, "", {}},
        {"friends without an account, next page", [] { return friendsOf(nullptr, 0, 0); }, true, 0, false, "", {}},
        {"all users", [] { return std::make_shared<RHAllUsersFetchResultsController>(); }, false, 0, false, "", {}},
        {"all users, next page", [] { return std::make_shared<RHAllUsersFetchResultsController>(); }, true, 0, false,
         "", {}},
        {"people you may know", [] { return std::make_shared<RHPeopleUMayKnowFetchResultsController>(); }, false, 0,
         false, "", {}},
        {"empty social friends", [] { return std::make_shared<RHFetchFakeSocialFriendsResultsController>(); }, false,
         0, false, "", {}},
        {"empty social friends, next page",
         [] { return std::make_shared<RHFetchFakeSocialFriendsResultsController>(); }, true, 0, false, "", {}},
    };
    for (const MemberCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto list = c.make();
        // Matches the start of the case name, so both "all users" cases run with the ops client.
        // Renaming them would silently drop that set-up.
        if (c.name.rfind("all users", 0) == 0) list->setClient(RHClient::opsClient());
        // Fills the list through a real refresh on the same path, so that the load-more under test
        // works out its page from rows that were actually answered.
        if (c.rowsHeld > 0) {
            const std::string first = c.path;
            scriptAnswer(c.friendsRows ? friendsPage(idRange(1, c.rowsHeld)) : usersPage(idRange(1, c.rowsHeld)),
                         first);
            ASSERT_FALSE(refresh(*list).error);
            ASSERT_EQ(list->numberOfFetchedObjects(), size_t(c.rowsHeld));
        }
        // Counted after the filling refresh, which leaves the call under test as the sole source
        // of new requests.
        const size_t before = userRequests().size();
        const CallOutcome outcome = c.loadMore ? loadMore(*list) : refresh(*list);
        const std::vector<RecordedRequest> sent = userRequests();
        // An empty path marks the cases that must fail before sending; the request checks below do
        // not apply to them.
        if (c.path.empty()) {
            ASSERT_TRUE(outcome.error);
            EXPECT_EQ(outcome.error->code(), 7);
            EXPECT_EQ(sent.size(), before) << "nothing reaches the service";
            continue;
        }
        EXPECT_FALSE(outcome.error);
        ASSERT_EQ(sent.size(), before + 1);
        const RecordedRequest& request = sent.back();
        EXPECT_EQ(request.method, "GET");
        EXPECT_EQ(request.path, "/" + c.path);
        EXPECT_EQ(paramsOf(request), c.params);
        // Compares just the length of the expected host, so a port after it in the header does not
        // matter.
        EXPECT_EQ(request.header("Host").substr(0, c.host.size()), c.host);
    }
}

// ---- searches ----

TEST_F(PeopleListsTest, ANicknameSearchSendsTheTrimmedTextAndEmptiesTheListWhenItFails) {
    auto search = std::make_shared<RHSearchUserResultsController>();
    search->setDelegate(delegate_);
    script({1, 2, 3}, kFindPath);
    // A count that this script cannot produce, so a block that recorded nothing would not pass for
    // a correct one.
    size_t rowsAtBlock = 99;
    searchAndWait([&](std::function<void()> done) {
        // Blanks, tabs and line ends are trimmed at both ends, while the blank inside "ann lee"
        // stays.
        search->setNicknameAnd(" \tann lee\n", [&, done] {
            rowsAtBlock = search->numberOfFetchedObjects();
            done();
        });
    });
    EXPECT_EQ(search->nickname(), std::optional<std::string>("ann lee"));
    EXPECT_EQ(double_->service().requestsTo(kFindPath).back().param("nick"), "ann lee");
    EXPECT_EQ(rowsAtBlock, 3u) << "the block runs after the rows are in place";
    EXPECT_TRUE(search->hasMore());

    // A repeated user is not added twice by a load-more.
    script({3, 4}, kFindPath);
    // The page brings users 3 and 4 to a list holding 1, 2 and 3, so just 4 is added.
    loadMore(*search);
    EXPECT_EQ(olderUserIds(search->fetchedObjects()), (std::vector<int64_t>{1, 2, 3, 4}));
    EXPECT_EQ(double_->service().requestsTo(kFindPath).back().param("nick"), "ann lee") << "the text stays set";

    // Drops the events of the first search, so the list recorded in the block holds those of the
    // failing one alone.
    delegate_->clear();
    scriptAnswer(ServiceDouble::failure("50000", "busy"), kFindPath);
    std::vector<std::string> atBlock;
    searchAndWait([&](std::function<void()> done) {
        search->setNicknameAnd("bo", [&, done] {
            // Taken inside the block: the closing "did" being present shows that the batch was
            // finished before the block was called.
            atBlock = delegate_->briefs();
            done();
        });
    });
    EXPECT_TRUE(search->fetchedObjects().empty());
    // The four deletes name the old rows 0 to 3 rather than row 0 four times, as paths of deletes
    // refer to the rows before the batch.
    EXPECT_EQ(atBlock, (std::vector<std::string>{"will", "delete(0,0)", "delete(1,0)", "delete(2,0)", "delete(3,0)",
                                                 "did"}))
        << "emptied in one batch before the block";
    EXPECT_TRUE(search->hasMore());
}

TEST_F(PeopleListsTest, AHandleSearchHandsTheRowCountToItsBlock) {
    auto search = std::make_shared<RHUniqueHandlerSearchUserResultsController>();
    search->setDelegate(delegate_);
    struct Step {
        std::string name;
        std::optional<ServiceDouble::Answer> answer;
        size_t count;
    };
    // The steps share one list, so each result has to replace the one before it: 2, 0, 3 and 0
    // rows. The failure comes after three matches on purpose of the check, since it must empty a
    // list that holds rows.
    const std::vector<Step> steps = {
        {"two matches", usersPage({5, 6}), 2},
        {"no match", usersPage({}), 0},
        {"three matches", usersPage({7, 8, 9}), 3},
        {"a failure", ServiceDouble::failure("50000", "busy"), 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        scriptAnswer(*step.answer, kFindHandlesPath);
        // Optional, because 0 is a valid count and must be told apart from a block that has not
        // run yet.
        std::optional<size_t> count;
        // The surrounding blanks and the line end go, but the leading @ is part of the text that
        // is sent.
        search->setUniqueHandlerAnd("  @ann\n", [&](size_t n) { count = n; });
        ASSERT_TRUE(waitFor([&] { return count.has_value(); }));
        drain(0.05);
        EXPECT_EQ(*count, step.count);
        EXPECT_EQ(search->numberOfFetchedObjects(), step.count);
        EXPECT_EQ(double_->service().requestsTo(kFindHandlesPath).back().param("handle"), "@ann");
        EXPECT_TRUE(search->hasMore());
    }
}

// ---- fans and followings ----

TEST_F(PeopleListsTest, FansKeepTheTotalOfTheLastSuccessfulRefresh) {
    // The helper returns the base type; the total can be read on the concrete class alone. The
    // cast holds because fansOf makes exactly this class.
    auto fans = std::static_pointer_cast<RHUserRelationshipFetchResultsController>(fansOf("b-9", false));
    // Before the first refresh the total is absent, not 0.
    EXPECT_FALSE(fans->listTotalCount());
    Value body = usersPageBody(idRange(1, 20));
    // Twenty rows with a total of 57, so the two numbers cannot be confused: a total taken from
    // the row count would read 20.
    body.set("result", Value{{"content", body["result"]["content"]}, {"totalElements", 57}});
    scriptAnswer(answerOf(body), kFansPath);
    ASSERT_FALSE(refresh(*fans).error);
    EXPECT_EQ(fans->listTotalCount(), std::optional<int64_t>(57));

    script({21, 22}, kFansPath);  // its page record says 2
    loadMore(*fans);
    EXPECT_EQ(fans->numberOfFetchedObjects(), 22u);
    EXPECT_EQ(fans->listTotalCount(), std::optional<int64_t>(57)) << "a load-more keeps the total";

    scriptAnswer(ServiceDouble::failure("50000", "busy"), kFansPath);
    // In contrast to the two searches, where a failure empties the list, a failed refresh here
    // leaves both the rows and the total alone.
    EXPECT_TRUE(refresh(*fans).error);
    EXPECT_EQ(fans->listTotalCount(), std::optional<int64_t>(57)) << "a failed refresh keeps the total";
    EXPECT_EQ(fans->numberOfFetchedObjects(), 22u) << "and the rows";

    // An answer without rows where rows are read: no rows.
    scriptAnswer(answerOf(pageWithoutContentBody()), kFansPath);
    // The answer counts as a success, so it does replace what was there: the rows go, and the
    // total becomes 0 instead of staying at 57.
    EXPECT_FALSE(refresh(*fans).error);
    EXPECT_EQ(fans->numberOfFetchedObjects(), 0u);
    EXPECT_EQ(fans->listTotalCount(), std::optional<int64_t>(0));
}

// ---- friends through a linked network ----

TEST_F(PeopleListsTest, FriendsAreMarkedWithTheNetworkAndEveryAnsweredRowIsAppended) {
    auto friends = std::static_pointer_cast<RHUserSocialMediaFetchResultsController>(
        friendsOf(linkedAccount("tok-friends-0002"), 0, 0));
    friends->setDelegate(delegate_);
    // Ids 1 to 99 come with an app account and 5000 without one, which makes 100 rows but 99
    // users.
    std::vector<int64_t> first = idRange(1, 99);
    first.push_back(5000);  // a friend without an app account
    scriptAnswer(friendsPage(first), kFriendsPath);
    ASSERT_FALSE(refresh(*friends).error);
    // The list was made with 0 and reports the default it uses instead.
    EXPECT_EQ(friends->firstPageSize(), 100);
    ASSERT_EQ(friends->numberOfFetchedObjects(), 100u);
    for (const NQObject& row : friends->fetchedObjects()) {
        auto relation = row.mapped().as<RHSocialRelationship>();
        ASSERT_TRUE(relation);
        EXPECT_EQ(relation->socialMediaUser()->from(), int64_t(RHSocialMediaType::Facebook));
        // Friend 5000 has no user, so the mark is checked on the network side alone for that row.
        // The 5 is the same value as the Facebook type compared above.
        if (auto user = relation->userBasic()) {
            EXPECT_EQ(user->socialMediaType(), std::optional<int32_t>(5));
        }
    }
    // Saved: the stored users linked to a network are the friends with an app account.
    auto mayKnow = std::make_shared<RHPeopleUMayKnowFetchResultsController>();
    // A new list that was not refreshed: its 99 rows come from the store, where the refresh above
    // saved them. Friend 5000 has no app account and is not among them.
    EXPECT_EQ(mayKnow->numberOfFetchedObjects(), 99u);

    // The same friend on two later pages is shown twice, each time marked.
    scriptAnswer(friendsPage({7000, 7001}), kFriendsPath);
    loadMore(*friends);
    scriptAnswer(friendsPage({7001}), kFriendsPath);
    loadMore(*friends);
    const std::vector<std::string> ids = friendIds(*friends);
    // The first 100 rows, then two, then one more. The last page repeats s7001, and the row is
    // appended all the same, unlike in the nickname search, which drops repeats.
    ASSERT_EQ(ids.size(), 103u);
    EXPECT_EQ(std::vector<std::string>(ids.end() - 3, ids.end()), (std::vector<std::string>{"s7000", "s7001", "s7001"}));
    EXPECT_EQ(friends->fetchedObjects().back().mapped().as<RHSocialRelationship>()->socialMediaUser()->from(), 5);

    // Without an account: app error 7, nothing sent, the rows stay.
    friends->setSocialMedia(nullptr);
    // Counted just before the call, so the comparison afterwards shows that the refresh without an
    // account sent nothing.
    const size_t sent = requestsTo(kFriendsPath);
    const CallOutcome unlinked = refresh(*friends);
    ASSERT_TRUE(unlinked.error);
    EXPECT_EQ(unlinked.error->code(), 7);
    EXPECT_EQ(requestsTo(kFriendsPath), sent);
    EXPECT_EQ(friends->numberOfFetchedObjects(), 103u);
}

TEST_F(PeopleListsTest, TheTokenReachesTheServiceButNoLog) {
    // A credential with a token secret: the token, a blank and the secret (encoded on the wire).
    const std::string token = "tok-secret-7731 sec/4410";
    const std::string logFile = home_.file("logs/people.log");
    // Logging is switched on before the request is made, so that the lines it causes end up in the
    // file read below.
    ASSERT_TRUE(Log::setLogFile(logFile));
    CrashReporter::resetForTesting();
    RHLoggerUtil::setUp();
    // The log file and the logger are global. Undoing them in a destructor also covers the early
    // return of a failed ASSERT, which would otherwise leave them set for later tests.
    struct Restore {
        ~Restore() {
            Log::setLogFile("");
            RHLoggerUtil::resetForTesting();
        }
    } restore;

    auto friends = friendsOf(linkedAccount(token), 0, 0);
    // A failing answer with a plain-text body, so that the error path and its logging run as well
    // as the request's.
    scriptAnswer(answerOf(Value("down for maintenance"), 500, "text/plain"), kFriendsPath);
    const CallOutcome failed = refresh(*friends);
    ASSERT_TRUE(failed.error);
    // The double hands back the decoded parameter, so it must equal the whole token, blank
    // included. Redaction may change the logs but not what is sent.
    EXPECT_EQ(double_->service().requestsTo(kFriendsPath).back().param("socialToken"), token)
        << "the service reads the token from the query";
    // What the app does with a failure, and any line that mentions the request.
    RHErrorHandler::handle(*failed.error);
    RH_LOG(Warning) << "friends failed: " << failed.error->debugDescription();
    // The raw target contains the query with the token in it, in its encoded form, which makes
    // this line the direct test of the redaction.
    RH_LOG(Info) << "sent " << double_->service().requestsTo(kFriendsPath).back().target;
    drain(0.05);

    std::ifstream in(logFile);
    std::stringstream text;
    text << in.rdbuf();
    // Without this check an empty log would pass the test, since it does not hold the token
    // either.
    EXPECT_NE(text.str().find("<redacted>"), std::string::npos) << "the request line was logged";
    // Looks for the two halves separately. The blank between them may be encoded in a logged
    // request, and a search for the whole token would then miss it.
    const auto holdsToken = [](const std::string& line) {
        return line.find("tok-secret-7731") != std::string::npos || line.find("4410") != std::string::npos;
    };
    EXPECT_FALSE(holdsToken(text.str())) << text.str();
    const std::vector<std::string> lines = CrashReporter::shared().logLines();
    // The crash reporter keeps its own lines, so they are checked apart from the file, again with
    // proof that there are some.
    EXPECT_FALSE(lines.empty());
    for (const std::string& line : lines) EXPECT_FALSE(holdsToken(line)) << line;
}

// ---- multi-section lists ----

// Answers the friends route by page size, so the two sections' concurrent requests get their own
// rows whatever the order they arrive in.
class FriendsBySize {
public:
    // Replaces the rows for that page size. The lock is shared with the handler, which runs while
    // the test goes on.
    void set(const std::string& pageSize, std::vector<int64_t> ids) {
        std::lock_guard lock(mu_);
        pages_[pageSize] = std::move(ids);
    }
    ServiceDouble::Handler handler() {
        return [this](const RecordedRequest& request) {
            std::lock_guard lock(mu_);
            // A page size that was not set gives an empty list here, and so a page without
            // friends.
            return friendsPage(pages_[request.param("pageSize")]);
        };
    }

private:
    std::mutex mu_;
    std::map<std::string, std::vector<int64_t>> pages_;
};

TEST_F(PeopleListsTest, TheSocialFriendsListAsksTwoSectionsAndPagesTheSecond) {
    FriendsBySize bySize;
    // The size tells the requests apart: 10 is the first section, 100 the first page of the second
    // section, and 20 its later pages. The ids differ too, so a row in the wrong section would
    // show.
    bySize.set("10", {1, 2});
    bySize.set("100", idRange(100, 100));
    bySize.set("20", {900});
    // Takes the place of the scripted handler that the set-up put on this path. A script hands out
    // answers in order of arrival, which is not fixed for two concurrent requests.
    double_->endpoint("GET", kFriendsPath, bySize.handler());

    auto list = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
    auto account = linkedAccount("tok-sections-0003");
    list->setSocialMedia(account);
    EXPECT_EQ(list->socialMedia(), account);
    list->setDelegate(delegate_);
    ASSERT_EQ(list->fetchedObjectsSection(), 2);
    ASSERT_FALSE(refresh(*list).error);
    EXPECT_EQ(friendIds(*list, 0), (std::vector<std::string>{"s1", "s2"}));
    EXPECT_EQ(friendIds(*list, 1).size(), 100u);
    // Compared without order, as either section's request may arrive first, but a multiset still
    // notices a request sent twice.
    std::multiset<std::string> sizes;
    for (const RecordedRequest& r : double_->service().requestsTo(kFriendsPath)) sizes.insert(r.param("pageSize"));
    EXPECT_EQ(sizes, (std::multiset<std::string>{"10", "100"}));

    loadMore(*list);
    const RecordedRequest more = double_->service().requestsTo(kFriendsPath).back();
    // The second section holds 100 rows, which are five pages of 20, so the next page is the
    // sixth.
    EXPECT_EQ(more.param("pageNo"), "6");
    EXPECT_EQ(more.param("pageSize"), "20");
    EXPECT_EQ(friendIds(*list, 0).size(), 2u) << "only the second section pages";
    EXPECT_EQ(friendIds(*list, 1).back(), "s900");
}

TEST_F(PeopleListsTest, SettingTheAccountOnAShownListRemovesTheShownRowsInOneBatch) {
    FriendsBySize bySize;
    bySize.set("10", {1, 2});
    bySize.set("100", {3, 4, 5});
    double_->endpoint("GET", kFriendsPath, bySize.handler());
    auto list = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
    list->setSocialMedia(linkedAccount("tok-shown-0004"));
    list->setDelegate(delegate_);
    refresh(*list);

    // The account is changed on a list that shows two rows in the first section and three in the
    // second; from here on just the events of that change are recorded.
    delegate_->clear();
    auto other = linkedAccount("tok-shown-0005", "fb-78");
    list->setSocialMedia(other);
    // Paths read row, then section: two deletes in section 0, then three in section 1, with one
    // will and one did around them all.
    EXPECT_EQ(delegate_->briefs(), (std::vector<std::string>{"will", "delete(0,0)", "delete(1,0)", "delete(0,1)",
                                                             "delete(1,1)", "delete(2,1)", "did"}));
    // The events must name the outer list and not the section a row came from, since the outer
    // list is the one the table knows.
    for (RHFetchResultsController* sender : delegate_->senders()) EXPECT_EQ(sender, list.get());
    EXPECT_TRUE(list->fetchedAllObjects().empty());

    // The table follows the next refresh too (its replay is checked at tear-down).
    refresh(*list);
    EXPECT_EQ(friendIds(*list, 1), (std::vector<std::string>{"s3", "s4", "s5"}));
    EXPECT_EQ(double_->service().requestsTo(kFriendsPath).back().param("socialId"), "fb-78");

    // Nothing shown: no events.
    auto quiet = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
    // A delegate of its own, since delegate_ still mirrors the rows of the first list.
    auto quietDelegate = std::make_shared<OlderRecordingDelegate>();
    quiet->setDelegate(quietDelegate);
    quiet->setSocialMedia(other);
    // Setting and clearing the account on a list without rows must not even produce an empty will
    // and did pair.
    quiet->setSocialMedia(nullptr);
    EXPECT_TRUE(quietDelegate->events().empty());
}

TEST_F(PeopleListsTest, AnAnswerForReplacedSectionsShowsNothing) {
    HeldAnswers held;
    double_->endpoint("GET", kFriendsPath, held.handler());
    // Lets go of whatever is still held when the test ends, also after a failed ASSERT, so that no
    // request stays waiting.
    struct Release {
        HeldAnswers& held;
        ~Release() { held.releaseAll(); }
    } release{held};

    auto list = std::make_shared<RHSocialMediaFriendsFetchResultsController>();
    list->setSocialMedia(linkedAccount("tok-held-0006"));
    list->setDelegate(delegate_);
    CallOutcome outcome;
    list->refreshWithCompletion(outcome.completion());
    // Both sections must have a request on the way before the account changes; otherwise nothing
    // would be left to answer for the old sections.
    ASSERT_TRUE(waitFor([&] { return held.arrived() >= 2; }));
    // Someone still holds the replaced sections (a screen's copy, a pending call).
    const auto replaced = list->fetchResultsControllerArray();
    list->setSocialMedia(linkedAccount("tok-held-0007", "fb-79"));
    // Which of the two requests gets which page is not important, because neither friend may
    // appear.
    held.release(0, friendsPage({1}));
    held.release(1, friendsPage({2}));
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    drain(0.05);
    // The caller still hears back, and exactly once, even though the sections it asked about have
    // been replaced.
    EXPECT_EQ(outcome.calls, 1);
    EXPECT_TRUE(list->fetchedAllObjects().empty());
    EXPECT_TRUE(delegate_->events().empty()) << "the replaced sections send nothing";
    EXPECT_EQ(replaced.size(), 2u);
}

TEST_F(PeopleListsTest, TheDefaultFindFriendsListShowsFriendsOrAnEmptySectionThenFeaturedUsers) {
    FriendsBySize bySize;
    // The friends section asks for a first page of 100, so this one entry answers it.
    bySize.set("100", {1, 2, 3});
    double_->endpoint("GET", kFriendsPath, bySize.handler());

    // From a profile: an empty first section, featured users second.
    auto fromProfile = std::make_shared<RHFindFriendsDefaultFetchResultsController>();
    fromProfile->setIsFromProfile(true);
    fromProfile->setSocialMedia(linkedAccount("tok-default-0008"));
    fromProfile->setDelegate(delegate_);
    ASSERT_EQ(fromProfile->fetchedObjectsSection(), 2);
    // Checks the kind of the first section and not just that it is empty, which a friends section
    // without an answer would be too.
    EXPECT_TRUE(std::dynamic_pointer_cast<RHFetchFakeSocialFriendsResultsController>(
        fromProfile->fetchResultsControllerArray()[0]));
    script({40, 41}, kFeaturedPath);
    const CallOutcome profileOutcome = refresh(*fromProfile);
    // The refresh as a whole reports the error of its first section, app error 7, while the
    // featured users of the second are loaded and shown all the same.
    ASSERT_TRUE(profileOutcome.error) << "the empty section has no request";
    EXPECT_EQ(profileOutcome.error->code(), 7);
    EXPECT_TRUE(fromProfile->fetchedObjectsInSection(0).empty());
    EXPECT_EQ(olderUserIds(fromProfile->fetchedObjectsInSection(1)), (std::vector<int64_t>{40, 41}));
    // The account is set, yet a list opened from a profile does not ask for its friends.
    EXPECT_EQ(requestsTo(kFriendsPath), 0u);

    // Otherwise: the account's friends (a first page of 100), then featured users; load-more pages
    // the featured users.
    auto withFriends = std::make_shared<RHFindFriendsDefaultFetchResultsController>();
    withFriends->setSocialMedia(linkedAccount("tok-default-0009"));
    // Twenty rows fill the first page exactly, so the load-more below asks for page 2.
    script(idRange(40, 20), kFeaturedPath);
    ASSERT_FALSE(refresh(*withFriends).error);
    EXPECT_EQ(friendIds(*withFriends, 0), (std::vector<std::string>{"s1", "s2", "s3"}));
    EXPECT_EQ(double_->service().requestsTo(kFriendsPath).back().param("pageSize"), "100");
    EXPECT_EQ(withFriends->fetchedObjectsInSection(1).size(), 20u);
    script({60}, kFeaturedPath);
    loadMore(*withFriends);
    EXPECT_EQ(double_->service().requestsTo(kFeaturedPath).back().param("pageNo"), "2");
    // User 60 is not among 40 to 59, so the row is added and the count goes from 20 to 21.
    EXPECT_EQ(withFriends->fetchedObjectsInSection(1).size(), 21u);
}

}  // namespace
}  // namespace rh::test
