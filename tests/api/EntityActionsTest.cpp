// The entity actions end to end: rows changed where they should be, requests as the service double
// received them, answers in the stores, blocks once on the main thread, messaging told.
#include <atomic>
#include <fstream>

#include "ApiTestSupport.h"
#include "api/KlippetActions.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestComment.h"
#include "api/RHRequestSong.h"
#include "api/RHRequestUser.h"
#include "api/RHRequestKlippet.h"
#include "api/AdvItemActions.h"
#include "api/CommentActions.h"
#include "api/KlippetTagActions.h"
#include "api/NotificationActions.h"
#include "api/UserTaskActions.h"
#include "api/UserActions.h"
#include "common/AppFileManager.h"
#include "common/NotificationCenterAddition.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NotificationCenter.h"
#include "store/AdvItem.h"
#include "store/Comment.h"
#include "store/Feeds.h"
#include "store/Klippet.h"
#include "store/KlippetTag.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "store/UserTask.h"
#include "support/net/OlderApiDouble.h"

namespace rh::test {
namespace {

// Runs the app's entity actions and request builders against the loopback service and checks them
// from several sides: the rows right after the call, the requests and model of the service, the
// rows after the answer, and what the messaging engine was told. The recording engine stands in
// for messaging, and a Blocks value counts the callbacks of one request. A typical test seeds the
// service model or the stores, calls an action, checks what must hold before the main loop turns,
// then waits for the answer and checks again. SetUp provides a session token and user 900; tests
// of a refusal replace the token with an empty one.
class RecordingMessaging final : public RHMessagingEngine {
public:
    bool isEnabled() const override { return true; }
    void loginWithReelhopUserCompletion(std::function<void(Value, std::optional<Error>)>) override {}
    void logoutWithCompletion(std::function<void(std::optional<Error>)>) override {}
    void relationshipChangedWithUserIdWithNewRelationship(int64_t userId, int32_t flags) override {
        relationships.emplace_back(userId, flags);
    }
    void privateSettingChanged(bool value) override { privateSettings.push_back(value); }
    // Pairs of user id and flags in the order they were told. The tests below expect 4 for
    // blocking, 2 for following, 3 after a compliment, 1 after its withdrawal, and 0 when nothing
    // remains.
    std::vector<std::pair<int64_t, int32_t>> relationships;
    std::vector<bool> privateSettings;
};

// How often each block ran, and whether always on the main thread.
struct Blocks {
    int successes = 0;
    int failures = 0;
    // Stays true once any callback has run off the main thread, so a later call on the right
    // thread cannot hide it.
    bool offMain = false;
    std::optional<MappingResult> result;
    RHRequest::SuccessBlock success() {
        // The callback holds a pointer to this Blocks, which must therefore stay alive until the
        // request has answered or been cancelled.
        return [this](const MappingResult& r) {
            ++successes;
            offMain = offMain || !isMainThread();
            result = r;
        };
    }
    RHRequest::FailureBlock failure() {
        // The error itself is dropped; these tests ask only whether and where the failure block
        // ran.
        return [this](const Error&) {
            ++failures;
            offMain = offMain || !isMainThread();
        };
    }
    // True from the first callback on. A second one shows in the counts, which is why waitBlocks()
    // keeps the loop turning a little longer.
    bool done() const { return successes + failures > 0; }
};

// 2147483653, which is 6 more than the largest signed 32-bit number, so a counter squeezed into 32
// bits anywhere on its way would give a wrong result.
constexpr int64_t kBig = (int64_t(1) << 31) + 5;

class EntityActionsTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        installMillisecondDateTransformer();  // as the launch does
        api_ = std::make_unique<OlderApiDouble>(*double_);
        // The base SetUp resets the token provider and the store seams, so the provider here and
        // the engine below must be installed after it.
        RHSessionToken::setProvider([] { return std::string("session-token"); });
        messaging_ = std::make_shared<RecordingMessaging>();
        StoreSeams::setMessagingEngine(messaging_);
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
    }
    void TearDown() override {
        // Requests still under way are cancelled while the service model exists; only then may
        // api_ go, and after it the server it was built on.
        resetPipeline();
        api_.reset();
        ApiServerTest::TearDown();
    }

    std::shared_ptr<User> serverUser(const std::string& bid, int64_t userId) {
        // Puts a row into the app's server-data store and saves it. The service learns nothing of
        // this user; seedUser() is for that side.
        auto user = *AppContext::remoteContext()->insertNew<User>("User");
        user->setBid(bid);
        user->setUserIDValue(userId);
        EXPECT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        return user;
    }
    // Makes the user known to the service alone, without a row in the app's stores.
    void seedUser(const std::string& bid, int64_t userId, bool secret) {
        api_->withModel([&](OlderApiDouble::Model& m) {
            m.users[bid] = Value{{"userId", userId}, {"bid", bid}, {"userSettingDTO", Value{{"secret", secret}}}};
        });
    }
    size_t requestsTo(const std::string& fragment) const {
        size_t n = 0;
        // Adds 1 for each request whose target contains the fragment anywhere, so a short fragment
        // also counts longer paths.
        for (const auto& r : double_->service().requests()) n += r.target.find(fragment) != std::string::npos;
        return n;
    }
    // A timeout marks the test as failed but does not leave it. The short drain afterwards gives
    // an unwanted second callback time to appear.
    void waitBlocks(const Blocks& b) {
        EXPECT_TRUE(waitFor([&] { return b.done(); }));
        drain(0.05);
    }

    std::unique_ptr<OlderApiDouble> api_;
    std::shared_ptr<RecordingMessaging> messaging_;
};

// The table fills these fields by position, so a field added or moved here shifts the values of
// all rows. They come in three groups: the starting state, the state right after the call, and the
// state after the answer.
struct FollowCase {
    const char* name;
    bool follow;
    bool secret;
    bool followed;
    bool requested;
    int64_t fans;
    int64_t ownFollow;
    bool serverKnows;  // else the service answers a failing envelope
    // False where the action has nothing to change: no request goes out, yet the success block
    // still runs.
    bool sends;
    // Right after the call (before any answer).
    bool followedAfter;
    // Following a private user raises no counter at first; it only sets this flag, as the private
    // rows of the table show.
    bool requestedAfter;
    int64_t fansAfter;
    int64_t ownAfter;
    // After the answer.
    bool followedFinal;
    bool requestedFinal;
    int64_t fansFinal;
    int64_t ownFinal;
};

// Runs one follow or unfollow for each table row and compares the rows in memory three times:
// after the call, after the answer, and once more as read back from the files.
TEST_F(EntityActionsTest, FollowAndUnfollowChangeSaveAndUndoExactlyWhatTheyChanged) {
    // In "follow public, failure" both counters go from 5 to 6 at the call and return to 5 with
    // the failing answer. In "unfollow at 0, failure" they stay at 0 at the call, so the undo must
    // not add 1; it may take back only what was really changed.
    const std::vector<FollowCase> cases = {
        {"follow public, success", true, false, false, false, 5, 5, true, true, true, false, 6, 6, true, false, 6, 6},
        {"follow public, failure", true, false, false, false, 5, 5, false, true, true, false, 6, 6, false, false, 5, 5},
        {"follow public, big counters, failure", true, false, false, false, kBig, kBig, false, true, true, false,
         kBig + 1, kBig + 1, false, false, kBig, kBig},
        {"follow private, success", true, true, false, false, 5, 5, true, true, false, true, 5, 5, false, true, 5, 5},
        {"follow private, failure", true, true, false, false, 5, 5, false, true, false, true, 5, 5, false, false, 5, 5},
        {"follow followed: nothing sent", true, false, true, false, 5, 5, true, false, true, false, 5, 5, true, false,
         5, 5},
        {"unfollow public, success", false, false, true, false, 5, 5, true, true, false, false, 4, 4, false, false, 4,
         4},
        {"unfollow at 0, failure", false, false, true, false, 0, 0, false, true, false, false, 0, 0, true, false, 0, 0},
        {"unfollow big, success", false, false, true, false, kBig, kBig, true, true, false, false, kBig - 1, kBig - 1,
         false, false, kBig - 1, kBig - 1},
        {"unfollow followed private, failure", false, true, true, false, 5, 5, false, true, false, false, 4, 4, true,
         false, 5, 5},
        {"withdraw request, success", false, true, false, true, 5, 5, true, true, false, false, 5, 5, false, false, 5,
         5},
        {"withdraw request, failure", false, true, false, true, 5, 5, false, true, false, false, 5, 5, false, true, 5,
         5},
        {"unfollow neither: nothing sent", false, false, false, false, 5, 5, true, false, false, false, 5, 5, false,
         false, 5, 5},
    };
    // Each case gets a user of its own, u100, u101 and so on, so no row or service entry of an
    // earlier case plays a part.
    int64_t nextId = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int64_t userId = nextId++;
        const std::string bid = "u" + std::to_string(userId);
        // Without this entry the service does not know the user and answers with a failing
        // envelope, which is how the failure cases are made.
        if (c.serverKnows) seedUser(bid, userId, c.secret);
        auto user = serverUser(bid, userId);
        user->setSecret(c.secret);
        user->setFollowed(c.followed);
        user->setFollowRequested(c.requested);
        user->setFansNum(c.fans);
        // Looked up again in each case, because the previous one ended by resetting the store
        // manager.
        auto own = RHUserBasic::currentUser()->userLocalData();
        ASSERT_TRUE(own);
        own->setFollowNum(c.ownFollow);
        // Both stores are saved before the call, so the files hold the starting state, and the
        // final comparison shows whether the action saved its own change or undo.
        ASSERT_TRUE(AppContext::localContext()->saveToPersistentStoreAndWait().ok());
        ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok());
        messaging_->relationships.clear();
        const size_t sentBefore = double_->service().requests().size();

        Blocks blocks;
        if (c.follow) {
            UserActions::followByCurrentUser(user, blocks.success(), blocks.failure());
        } else {
            UserActions::unFollowByCurrentUser(user, blocks.success(), blocks.failure());
        }
        // The main loop has not turned since the call, so no answer from the service can have been
        // handled yet. These four checks see the change made in advance.
        EXPECT_EQ(user->followedValue(), c.followedAfter);
        EXPECT_EQ(user->followRequestedValue(), c.requestedAfter);
        EXPECT_EQ(user->fansNumValue(), c.fansAfter);
        EXPECT_EQ(own->followNumValue(), c.ownAfter);
        waitBlocks(blocks);
        EXPECT_EQ(blocks.successes + blocks.failures, 1);
        EXPECT_FALSE(blocks.offMain);
        EXPECT_EQ(blocks.successes, c.serverKnows ? 1 : 0);
        // Compares with the count taken before the call, because the service keeps the requests of
        // the earlier cases too.
        EXPECT_EQ(double_->service().requests().size() - sentBefore, c.sends ? 1u : 0u);
        if (!c.sends) {
            ASSERT_TRUE(blocks.result);
            EXPECT_EQ(blocks.result->firstObject().as<User>(), user);  // the row itself
        }
        EXPECT_EQ(user->followedValue(), c.followedFinal);
        EXPECT_EQ(user->followRequestedValue(), c.requestedFinal);
        EXPECT_EQ(user->fansNumValue(), c.fansFinal);
        EXPECT_EQ(own->followNumValue(), c.ownFinal);
        // Messaging is told after a successful answer: 2 if the user is now followed, otherwise 0.
        // A follow request to a private user ends with followed false and so reports 0.
        if (c.sends && c.serverKnows) {
            ASSERT_EQ(messaging_->relationships.size(), 1u);
            EXPECT_EQ(messaging_->relationships[0], std::make_pair(userId, c.followedFinal ? 2 : 0));
        } else {
            EXPECT_TRUE(messaging_->relationships.empty());
        }
        if (c.sends && c.serverKnows) {  // the service sees the change in its next answer
            const Value view = api_->userView(api_->model(), bid);
            EXPECT_EQ(view["followed"].boolValue(), c.followedFinal);
            EXPECT_EQ(view["userRequestDTO"]["follow"].boolValue(), c.requestedFinal);
        }

        // Both files hold what the rows hold.
        RHCoreDataManager::resetForTesting();
        // The store manager was just reset, so this fetch reads from the file and not from the row
        // object used above.
        auto stored = AppContext::remoteContext()->fetchFirst(FetchRequest("User", Predicate::equal("bid", Value(bid))));
        ASSERT_TRUE(stored.ok() && *stored);
        auto storedUser = std::dynamic_pointer_cast<User>(*stored);
        EXPECT_EQ(storedUser->followedValue(), c.followedFinal);
        EXPECT_EQ(storedUser->followRequestedValue(), c.requestedFinal);
        EXPECT_EQ(storedUser->fansNumValue(), c.fansFinal);
        EXPECT_EQ(RHUserBasic::currentUser()->userLocalData()->followNumValue(), c.ownFinal);
    }
}

// Goes through users with a stored row, with only a numeric public id, with neither, and with no
// id at all.
TEST_F(EntityActionsTest, BlockAndUnblockChangeTheStoredRowAtOnceAndTellMessaging) {
    seedUser("stored", 41, false);
    seedUser("77", 77, false);
    seedUser("handle", 78, false);
    auto row = serverUser("stored", 41);
    // Both directions are set so that blocking has something to clear; the checks below expect
    // both to be false afterwards.
    row->setFollowed(true);
    row->setFollowing(true);

    struct Case {
        std::optional<std::string> bid;
        bool block;
        // Expected messages. The user id comes from the stored row, or from the public id when
        // that is a number.
        std::vector<std::pair<int64_t, int32_t>> told;
    };
    // The order matters: the second case unblocks the user whom the first one blocked.
    const std::vector<Case> cases = {
        {"stored", true, {{41, 4}}},
        {"stored", false, {{41, 0}}},
        {"77", true, {{77, 4}}},      // no row: the numeric public id
        {"handle", true, {}},         // no row, not a number: messaging not told
        {std::nullopt, true, {}},     // nothing at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bid.value_or("<none>"));
        messaging_->relationships.clear();
        const size_t before = double_->service().requests().size();
        Blocks blocks;
        if (c.block) {
            UserActions::blockUser(c.bid, blocks.success(), blocks.failure());
        } else {
            UserActions::unblockUser(c.bid, blocks.success(), blocks.failure());
        }
        // Checked before waiting, so messaging must be told during the call and not with the
        // answer.
        EXPECT_EQ(messaging_->relationships, c.told);
        if (c.bid == std::optional<std::string>("stored")) {
            EXPECT_EQ(row->blockedValue(), c.block);
            if (c.block) {
                EXPECT_FALSE(row->followedValue());
                EXPECT_FALSE(row->followingValue());
            }
            EXPECT_TRUE(row->hasChanges());  // not saved by the action
        }
        // Without an id there is neither a request nor a callback. Waiting for one would run into
        // the time limit, so the case ends after a short drain.
        if (!c.bid) {
            drain(0.1);
            EXPECT_EQ(double_->service().requests().size(), before);
            EXPECT_FALSE(blocks.done());
            continue;
        }
        waitBlocks(blocks);
        EXPECT_EQ(blocks.successes, 1);
        // The service's own set of blocked users must agree, which shows that the right request
        // arrived for the right id.
        EXPECT_EQ(api_->model().blocked.count(*c.bid) > 0, c.block);
    }
}

// Unlike blocking, a compliment is passed to messaging only when the service has accepted it.
TEST_F(EntityActionsTest, BestFanFlagsReachMessagingAfterSuccessOnly) {
    Blocks ok;
    UserActions::compliment("41", ok.success(), ok.failure());
    EXPECT_TRUE(messaging_->relationships.empty());  // not before the answer
    waitBlocks(ok);
    EXPECT_EQ(messaging_->relationships, (std::vector<std::pair<int64_t, int32_t>>{{41, 3}}));
    EXPECT_EQ(api_->model().bestFans.count("41"), 1u);

    Blocks off;
    UserActions::uncompliment("41", off.success(), off.failure());
    waitBlocks(off);
    // The list still holds the earlier entry, so the newest is compared: the flags go from 3 to 1
    // when the compliment is withdrawn.
    EXPECT_EQ(messaging_->relationships.back(), std::make_pair(int64_t(41), 1));

    messaging_->relationships.clear();
    // The provider is asked again for the next request, so replacing it here is enough to sign the
    // user out.
    RHSessionToken::setProvider([] { return std::string(); });  // signed out: the service refuses
    Blocks refused;
    UserActions::compliment("41", refused.success(), refused.failure());
    waitBlocks(refused);
    EXPECT_EQ(refused.failures, 1);
    EXPECT_TRUE(messaging_->relationships.empty());

    const size_t before = double_->service().requests().size();
    // One Blocks value is shared by three calls that each lack an id. If any of them sent a
    // request or ran a callback, the checks below would show it.
    Blocks none;
    UserActions::compliment(std::nullopt, none.success(), none.failure());
    UserActions::followPostOfUser(std::nullopt, none.success(), none.failure());
    UserActions::blockUserFromUser("a", std::nullopt, none.success(), none.failure());
    drain(0.1);
    EXPECT_EQ(double_->service().requests().size(), before);
    EXPECT_FALSE(none.done());
}

// Posts the same klippet with a missing, an empty and a filled video file, and once more after
// signing out.
TEST_F(EntityActionsTest, PostingAKlippetCompletesOnceWithTheTicketsOrNo) {
    auto klippet = *AppContext::localContext()->insertNew<Klippet>("Klippet");
    klippet->setKlippetSource(std::string(kKlippetSourceLocal));
    klippet->setMovieURL(std::string("post-test.mp4"));
    // The row holds only a file name; the full path computed from it is where the test must put
    // the video.
    const std::string video = *klippet->movieURLFullPath();

    // Hides the Outcome of the shared fixtures inside this test, because posting reports a flag
    // and upload parameters instead of separate success and failure blocks.
    struct Outcome {
        int calls = 0;
        bool ok = false;
        std::shared_ptr<RHCloudUploadParameters> parameters;
    };
    auto post = [&](Outcome& o) {
        // The completion writes into the caller's Outcome by reference, so that object must live
        // until the completion has run.
        KlippetActions::post(klippet, [&o](bool ok, std::shared_ptr<RHCloudUploadParameters> p, std::optional<Error>) {
            ++o.calls;
            o.ok = ok;
            o.parameters = std::move(p);
        });
    };
    // Missing, then empty: NO at once, nothing sent.
    for (const bool create : {false, true}) {
        // Opening the stream creates the file with length 0; in the first round there is no file
        // at all.
        if (create) std::ofstream(video, std::ios::binary).flush();
        Outcome o;
        post(o);
        // The loop has not been turned, so the completion must have run inside the call itself.
        EXPECT_EQ(o.calls, 1);
        EXPECT_FALSE(o.ok);
    }
    EXPECT_EQ(requestsTo("rest/v2/klippets"), 0u);

    // Five bytes: the length and the checksum expected below both belong to exactly this content
    // and must change along with it.
    std::ofstream(video, std::ios::binary) << "hello";
    Outcome o;
    post(o);
    EXPECT_TRUE(waitFor([&] { return o.calls > 0; }));
    drain(0.05);
    EXPECT_EQ(o.calls, 1);
    ASSERT_TRUE(o.ok);
    ASSERT_TRUE(o.parameters && o.parameters->klippet());
    // The parameters must carry the very row that was posted, next to the klippet from the
    // service's answer.
    EXPECT_EQ(o.parameters->localKlippet(), klippet);
    ASSERT_EQ(api_->model().postedKlippets.size(), 1u);
    const Value posted = api_->model().postedKlippets[0];
    EXPECT_EQ(posted["videoTicket"]["length"].int64Value(), 5);
    EXPECT_EQ(posted["videoTicket"]["md5"].stringValue(), "XUFAKrxLKna5cZ2REBfFkg==");
    EXPECT_EQ(posted["videoCoverTicket"]["length"].int64Value(), 0);  // the missing first frame

    RHSessionToken::setProvider([] { return std::string(); });  // the service refuses
    Outcome refused;
    // The file is still good, so this failure can come only from the service, and it must bring no
    // parameters.
    post(refused);
    EXPECT_TRUE(waitFor([&] { return refused.calls > 0; }));
    drain(0.05);
    EXPECT_EQ(refused.calls, 1);
    EXPECT_FALSE(refused.ok);
    EXPECT_FALSE(refused.parameters);
}

TEST_F(EntityActionsTest, AnAdvertIsReportedReadOnceAndStoredReadBeforeSending) {
    auto item = *AppContext::remoteContext()->insertNew<AdvItem>("AdvItem");
    item->setItemIdValue(31);
    Blocks first;
    AdvItemActions::markAsReadedFailuerBlock(item, first.success(), first.failure());
    // The flag is set during the call, before the answer, and that is what lets the second call
    // below see an advert already read.
    EXPECT_TRUE(item->readedValue());
    EXPECT_FALSE(AppContext::remoteContext()->hasChanges());  // saved through before sending
    Blocks second;
    // Made while the first report is still under way. It must send nothing and call neither block.
    AdvItemActions::markAsReadedFailuerBlock(item, second.success(), second.failure());
    waitBlocks(first);
    drain(0.1);
    EXPECT_EQ(first.successes, 1);
    EXPECT_FALSE(second.done());
    // A second report would add another 31 to this list, so comparing the whole list also checks
    // the number of reports.
    EXPECT_EQ(api_->model().readAdverts, std::vector<int64_t>{31});
}

// Follows one comment through posting, liking, featuring, listing and reporting.
TEST_F(EntityActionsTest, CommentActionsShowInLaterAnswersAndRunWithoutBlocks) {
    auto draft = *AppContext::localContext()->insertNew<Comment>("Comment");
    draft->setCommentText(std::string("nice"));
    draft->setCommentType(1);
    draft->setTargetType(11);
    // The list request further down asks for klippet 8, so this target is what makes the comment
    // appear there.
    draft->setTargetId(int64_t(8));
    draft->setTargetKey(std::string("k8"));
    Blocks posted;
    CommentActions::postFailuerBlock(draft, posted.success(), posted.failure());
    waitBlocks(posted);
    ASSERT_EQ(posted.successes, 1);
    // The answer is mapped to a row with an id given by the service; the following actions work on
    // this row and not on the draft.
    auto comment = posted.result->objectForKeyPath("result").as<Comment>();
    ASSERT_TRUE(comment);
    EXPECT_EQ(comment->commentText(), "nice");

    // Nil blocks: each request still goes, nothing is called.
    CommentActions::likeFailuerBlock(*comment, {}, {});
    CommentActions::featureFailuerBlock(*comment, {}, {});
    // With empty blocks there is no callback to wait for, so the service model is watched instead.
    // Likes are kept by bid, features by the number of the comment.
    EXPECT_TRUE(waitFor([&] {
        auto m = api_->model();
        return m.likedComments.count(*comment->bid()) && m.featuredComments.count(std::to_string(*comment->commentId()));
    }));
    Blocks list;
    rhbuild::send(RHClient::sharedClient(), [](RHRequest& r) { listCommentsOfKlippet(r, 8, 0, std::nullopt); },
                  list.success(), list.failure());
    waitBlocks(list);
    ASSERT_EQ(list.result->objectsForKeyPath("result.content").size(), 1u);

    Blocks reported;
    // Takes a success block only, unlike the other actions used here.
    CommentActions::reportAbuseWithComment(*comment, reported.success(), "rude words");
    waitBlocks(reported);
    ASSERT_EQ(api_->model().reports.size(), 1u);
    // Compares the exact text: the numbers travel as strings, and the object is named by the
    // comment's bid.
    EXPECT_EQ(api_->model().reports[0].toJson(),
              R"({"comment":"rude words","objId":")" + *comment->bid() + R"(","objType":"14","tipType":"0"})");
}

TEST_F(EntityActionsTest, AHashtagLookupGivesTheRowOrNilOnce) {
    // Only "dance" is known to the service, so the lookup of "missing" has to end with nil.
    api_->withModel([](OlderApiDouble::Model& m) { m.tags["dance"] = Value{{"tag", "dance"}, {"klippetNum", 3}}; });
    for (const std::string name : {"dance", "missing"}) {
        SCOPED_TRACE(name);
        int calls = 0;
        std::shared_ptr<KlippetTag> got;
        // One callback serves both outcomes, and it must run once even when no tag was found.
        KlippetTagActions::klippetTagWithTagName(name, [&](std::shared_ptr<KlippetTag> tag) {
            ++calls;
            got = std::move(tag);
        });
        EXPECT_TRUE(waitFor([&] { return calls > 0; }));
        drain(0.05);
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(got != nullptr, name == "dance");
    }
    auto tag = *AppContext::remoteContext()->insertNew<KlippetTag>("KlippetTag");
    // The "&" would cut the name short if it were sent unescaped; the service must receive "a&b"
    // as one name.
    tag->setTagName(std::string("a&b"));
    KlippetTagActions::followTag(*tag);
    EXPECT_TRUE(waitFor([&] { return api_->model().followedTags.count("a&b") > 0; }));
    drain(0.3);  // the answer, which reaches no block
}

TEST_F(EntityActionsTest, TheNotificationCountIsAnnouncedWithTheGivenOrStoredNumber) {
    std::vector<Value> announced;
    // The block writes to a local list and is registered under this fixture, so it must be removed
    // before the test returns.
    NotificationCenterAddition::registerNewNotifactionNumberNotificationWithSelector(
        [&](const Notification& n) { announced.push_back(n.object); }, this);
    NotificationActions::updateNotificationNumber(5);
    EXPECT_TRUE(waitFor([&] { return announced.size() == 1; }));
    // Without a number the stored one is announced. This test stores none, so 0 is expected.
    NotificationActions::updateNotificationNumber(std::nullopt);
    EXPECT_TRUE(waitFor([&] { return announced.size() == 2; }));
    EXPECT_EQ(announced[0].int64Value(), 5);
    EXPECT_EQ(announced[1].int64Value(), 0);
    NotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(EntityActionsTest, ACompletedTaskIsUnlockedOnceTheListMaps) {
    Blocks done;
    // Completing is accepted by the service, yet the task stays locked in the app until the task
    // list has been loaded and mapped.
    UserTaskActions::completeTask(3, done.success(), done.failure());
    waitBlocks(done);
    EXPECT_TRUE(UserTask::isUserTaskLocked(3));  // completing writes no row
    Blocks list;
    UserTaskActions::getUserTasksSuccess(list.success(), list.failure());
    waitBlocks(list);
    EXPECT_EQ(list.successes, 1);
    EXPECT_FALSE(UserTask::isUserTaskLocked(3));
}

TEST_F(EntityActionsTest, ReadReceiptsArriveAsOneJsonObject) {
    Blocks sent;
    // The "&" inside a key shows that the receipts survive the transport as one object and are not
    // split into form fields.
    rhbuild::send(RHClient::sharedClient(), [](RHRequest& r) { readKlippetDict(r, Value{{"k1", 3}, {"a&b", 1}}); },
                  sent.success(), sent.failure());
    waitBlocks(sent);
    EXPECT_EQ(sent.successes, 1);
    // The expected text has its keys in sorted order, which differs from the order in which they
    // were given above.
    EXPECT_EQ(api_->model().loops.toJson(), R"({"a&b":1,"k1":3})");
}

// Loads the feed without and then with a date, and afterwards lets a refresh fail.
TEST_F(EntityActionsTest, AFailingRefreshKeepsTheFeedAndTheTimestampLandsOnEveryFollowFeedPage) {
    api_->withModel([](OlderApiDouble::Model& m) {
        m.feed = Value::array({Value{{"klippetId", 1}, {"bid", "k1"}}, Value{{"klippetId", 2}, {"bid", "k2"}}});
    });
    for (const bool page2 : {false, true}) {
        Blocks b;
        rhbuild::send(
            RHClient::socialClient(),
            [&](RHRequest& r) {
                // The first round passes no date and the second a fixed one; neither asks for a
                // refresh, which is the flag set to true further down.
                listFeedsAtPage(r, page2 ? std::optional<Date>(Date::fromSeconds(1600000000)) : std::nullopt, false, 0);
            },
            b.success(), b.failure());
        waitBlocks(b);
        ASSERT_EQ(b.successes, 1);
    }
    auto rows = AppContext::remoteContext()->fetch<Feeds>(FetchRequest("Feeds"));
    ASSERT_TRUE(rows.ok());
    // Two loads still leave two rows, one for each entry seeded in the service.
    ASSERT_EQ(rows->size(), 2u);
    bool stamped = false;
    // Becomes true as soon as one row carries the time 1700000000000 milliseconds.
    for (const auto& row : *rows) stamped = stamped || row->indexTime() == Date::fromMillis(1700000000000);
    EXPECT_TRUE(stamped);

    // A refresh answered with a failing envelope leaves the stored rows.
    double_->answer("GET", "rest/v2/klippets", ServiceDouble::failure("50000", "busy"));
    Blocks refresh;
    rhbuild::send(RHClient::socialClient(), [](RHRequest& r) { listFeedsAtPage(r, std::nullopt, true, 0); },
                  refresh.success(), refresh.failure());
    waitBlocks(refresh);
    EXPECT_EQ(refresh.failures, 1);
    // The count is unchanged, so stored rows must not be dropped before a refresh has succeeded.
    EXPECT_EQ(*AppContext::remoteContext()->countForFetchRequest(FetchRequest("Feeds")), 2u);
}

TEST_F(EntityActionsTest, AnAnyStatusAnswerStoresItsRowsAndStillFails) {
    // A well-formed, successful envelope under status 404: the body can be mapped although the
    // status says failure.
    double_->answer("GET", "rest/v2/config", answerOf(ServiceDouble::envelope(true, Value{{"itemKey", "k"}, {"content", "{}"}}), 404));
    Blocks b;
    rhbuild::send(RHClient::sharedClient(), [](RHRequest& r) { getByItemKey(r, "k"); }, b.success(), b.failure());
    waitBlocks(b);
    EXPECT_EQ(b.failures, 1);
    // The row was stored even though the failure block ran, so failure does not imply an untouched
    // store for this request.
    EXPECT_EQ(*AppContext::remoteContext()->countForFetchRequest(FetchRequest("ConfigItem")), 1u);
}

TEST_F(EntityActionsTest, AnswersLandInTheStoreTheirBuilderNames) {
    // Counts the rows of one entity in one store, so that a test can show both where a row is and
    // where it is not.
    auto countIn = [](const std::shared_ptr<ManagedObjectContext>& context, const char* entity,
                      const char* attribute, const char* value) {
        return *context->countForFetchRequest(FetchRequest(entity, Predicate::equal(attribute, Value(value))));
    };
    // A music-library search: the tracks go only into the own-data store.
    double_->answer("GET", "search",
                    answerOf(SigningServiceDouble::musicEnvelope(
                        "Success", "0", Value::array({Value{{"_id", "mu1"}, {"title", "Song"}, {"artistName", "A"}}}))));
    Blocks search;
    // The keyword contains a space, so the search also works with text that cannot stand in an
    // address as it is.
    rhbuild::send(RHClient::musicServerClient(), [](RHRequest& r) { listMusicServerSongsWithKeyword(r, "a b", 20, 0); },
                  search.success(), search.failure());
    waitBlocks(search);
    ASSERT_EQ(search.successes, 1);
    EXPECT_EQ(countIn(AppContext::localContext(), "Track", "trackID", "mu1"), 1u);
    EXPECT_EQ(countIn(AppContext::remoteContext(), "Track", "trackID", "mu1"), 0u);

    // One klippet with the local flag: the own-data store; without it: the server-data store.
    api_->withModel([](OlderApiDouble::Model& m) { m.klippets["k9"] = Value{{"klippetId", 9}, {"bid", "k9"}}; });
    // The local round must come first: the server-data store is still empty then. After the second
    // round both stores hold one row, since the first round's row stays.
    for (const bool local : {true, false}) {
        SCOPED_TRACE(local);
        Blocks one;
        // The client and the builder receive the same flag, so the answer is mapped into the store
        // the request was built for.
        rhbuild::send(clientForLocalFlag(local), [&](RHRequest& r) { queryKlippet(r, "k9", local); }, one.success(),
                      one.failure());
        waitBlocks(one);
        ASSERT_EQ(one.successes, 1);
        EXPECT_EQ(countIn(AppContext::localContext(), "Klippet", "bid", "k9"), 1u);
        EXPECT_EQ(countIn(AppContext::remoteContext(), "Klippet", "bid", "k9"), local ? 0u : 1u);
    }
    // A refused request with a path left unset never reaches the service.
    Blocks unset;
    // The id ".." would change the path instead of naming a klippet, so the request fails before
    // it is sent.
    rhbuild::send(RHClient::sharedClient(), [](RHRequest& r) { queryKlippet(r, "..", false); }, unset.success(),
                  unset.failure());
    waitBlocks(unset);
    EXPECT_EQ(unset.failures, 1);
    EXPECT_EQ(requestsTo("/rest/v2/klippets/.."), 0u);
}

// Only the app's own new profile photo (the avatar file in the private data folder) travels as the
// photo part; an icon the server chose (a path elsewhere, a relative path, an address) sends none.
TEST_F(EntityActionsTest, AProfileEditOrSignUpSendsUserJsonAndOnlyTheOwnNewPhoto) {
    auto session = RHUserBasic::init();
    session->setNickName("Nick");
    session->setPassword("do-not-log");
    const std::string own = AppFileManager::privateDataPath() + "/avatar@2x.jpg";
    ASSERT_TRUE(FileManager::writeFileAtomically(own, std::string_view("JPEGDATA")).ok());
    // A real, readable file outside the private data folder. If it is not sent, that is due to its
    // path and not to a failed read.
    const std::string elsewhere = home_.file("server-chosen.txt");
    std::ofstream(elsewhere, std::ios::binary) << "PRIVATE";
    struct Case {
        const char* name;
        std::string icon;
        // Chooses between the key-based setter, which the mapping uses, and the plain setter,
        // which the app uses for its own photo.
        bool viaMapper;  // written as the sign-in answer's mapping writes it
        bool register_;
        bool photo;
    };
    const Case cases[] = {
        {"no icon", "", false, false, false},
        {"own new photo", own, false, false, true},
        {"own new photo, sign-up", own, false, true, true},
        {"own photo written roundabout", AppFileManager::privateDataPath() + "/./x/../avatar@2x.jpg", false, false, true},
        {"server-chosen system file", "/etc/hostname", true, false, false},
        {"server-chosen file, sign-up", "/etc/hostname", true, true, false},
        {"server-chosen home file", elsewhere, true, false, false},
        {"relative path", "avatar@2x.jpg", true, false, false},
        {"climbing out of the folder", AppFileManager::privateDataPath() + "/../server-chosen.txt", true, false, false},
        {"an address", "https://cdn.test/a.jpg", true, false, false},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One session object serves all cases, so the icon is set anew each time, also when it is
        // empty.
        if (c.viaMapper) {
            ASSERT_TRUE(session->setValueForKey("icon", Value(c.icon)).ok());
        } else {
            session->setIcon(c.icon);
        }
        Blocks edit;
        rhbuild::send(RHClient::sharedClient(),
                      [&](RHRequest& r) { c.register_ ? registerUser(r, session) : editUser(r, session); },
                      edit.success(), edit.failure());
        waitBlocks(edit);
        ASSERT_EQ(edit.successes, 1);
        ++sent;
        // Earlier cases used the same two addresses, so the newest request is the one that belongs
        // to this case.
        const auto requests = double_->service().requestsTo(c.register_ ? "rest/v2/users/register" : "rest/v2/users/edit");
        ASSERT_FALSE(requests.empty());
        const RecordedRequest& r = requests.back();
        // The user part is there in each case and the photo adds a second one, so an unexpected
        // extra part also fails here.
        EXPECT_EQ(r.parts.size(), c.photo ? 2u : 1u);
        // Gives a pointer into the recorded request, or nullptr when no part has that name; it is
        // valid while requests lives.
        auto part = [&](const std::string& name) -> const RecordedPart* {
            for (const auto& p : r.parts) {
                if (p.name == name) return &p;
            }
            return nullptr;
        };
        const RecordedPart* user = part("user");
        ASSERT_TRUE(user);
        EXPECT_EQ(user->fileName, "user.json");
        EXPECT_EQ(user->contentType, "application/json");
        // Reads the part back as JSON instead of comparing text, so the other fields and their
        // order do not matter here.
        EXPECT_EQ(Value::fromJson(user->head)->atPath("nickName").stringValue(), "Nick");
        const RecordedPart* resource = part("resource");
        EXPECT_EQ(resource != nullptr, c.photo);
        if (resource && c.photo) {
            // The name sent is the plain file name, also for the case whose path was written
            // roundabout.
            EXPECT_EQ(resource->fileName, "avatar@2x.jpg");
            EXPECT_EQ(resource->contentType, "application/octet-stream");
            EXPECT_EQ(resource->head, "JPEGDATA");
        }
    }
    // Edits and sign-ups are both recorded as profiles, so the total must equal the number of
    // cases sent.
    EXPECT_EQ(api_->model().profiles.size(), sent);
}

}  // namespace
}  // namespace rh::test
