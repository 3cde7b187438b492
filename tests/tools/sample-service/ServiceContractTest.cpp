// The sample service against the app's own request builders: every builder of the API's newer
// pipeline, of the older pipeline and of the messaging API sends its request over real HTTPS with
// the app's signing and pinning, and its answer goes through the app's own mapping. An answer that
// fails where the route has no failure for it, and a mapping warning (a record without the key its
// mapping reads), fail the test. Then the state changes the app makes are kept across a restart of
// the service, with the counts following the rows; and bad input is refused with a clear error and
// changes nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>

#include "../../api/ApiTestSupport.h"
#include "SampleServer.h"
#include "api/RHORequest.h"
#include "api/RHOClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestComment.h"
#include "api/RHRequestKlippet.h"
#include "api/RHRequestSong.h"
#include "api/RHRequestUser.h"
#include "api/RHSessionToken.h"
#include "messaging/MQClient.h"
#include "messaging/MQEngine.h"
#include "messaging/RHMQAppBase.h"
#include "platform/net/HttpSession.h"
#include "shell/RHLoginUtil.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/RHPageMappingResult.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/StoreSeams.h"
#include "store/Track.h"
#include "store/User.h"
#include "store/WorldStore.h"
#include "support/CapturedLog.h"
#include "support/TempDir.h"
#include "world/SampleData.h"

namespace rh::test {
namespace {

using sample::SampleServer;
using sample::SampleWorld;

// What a builder's answer must be: a success, or the failure code its route gives for this case.
struct Expect {
    bool success = true;
    std::string code;  // the envelope's error code of an expected failure
};
const Expect kOk{};
Expect fails(std::string code) { return Expect{false, std::move(code)}; }

class ServiceContractTest : public ApiTest {
protected:
    static void SetUpTestSuite() {
        folder_ = new TempDir();
        auto world = sample::loadOrMakeWorld(folder_->file("service"), {false, 4}, [](const std::string&) {});
        ASSERT_TRUE(world.ok()) << world.error().debugDescription();
        world_ = new SampleWorld(std::move(*world));
    }
    static void TearDownTestSuite() {
        delete world_;
        delete folder_;
        world_ = nullptr;
        folder_ = nullptr;
    }

    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_TRUE(world_);
        std::filesystem::remove_all(world_->folder + "/store");
        std::filesystem::remove_all(world_->folder + "/media/up");
        startService();
    }
    void TearDown() override {
        StoreSeams::setLoginBridge({});
        resetPipeline();
        HttpSession::setDeploymentTrustedCertificates({});
        server_.reset();
        ApiTest::TearDown();
    }

    // Starts (or starts again) the service on the world's folder, and points the app at it.
    void startService() {
        server_.reset();
        auto server = SampleServer::start(*world_);
        ASSERT_TRUE(server.ok()) << server.error().debugDescription();
        server_ = std::move(*server);
        auto& config = AppConfiguration::shared();
        const Value appConfig = server_->appConfig();
        for (const auto& [key, value] : *appConfig.ifDictionary()) config.set(key, value);
        RHSecurityPolicy::resetForTesting();
        HttpSession::setDeploymentTrustedCertificates(readCertificatesDer(appConfig["pinnedCertificatePath"].stringValue()));
        resetPipeline();
    }

    void signIn(const std::string& email, const std::string& password) {
        StoreSeams::setLoginBridge([] { RHLoginUtil::migratorCoreDataAndUseNewNetworkStack(); });
        auto session = RHUserBasic::init();
        session->setEmail(email);
        session->setPassword(password);
        bool done = false;
        rhbuild::send(
            RHClient::sharedClient(), [&](RHRequest& r) { loginUser(r, session, 0); },
            [&](const MappingResult& result) {
                std::shared_ptr<RHUserBasic> returned;
                for (const auto& [keyPath, objects] : result.entries())
                    for (const auto& object : objects)
                        if (!returned) returned = std::dynamic_pointer_cast<RHUserBasic>(object.record);
                RHUserBasic::currentUser()->loginTheReturnedUserWithoutNotification(returned ? returned : session);
                done = true;
            },
            [&](const Error& e) {
                ADD_FAILURE() << "sign-in: " << e.debugDescription();
                done = true;
            });
        ASSERT_TRUE(waitFor([&] { return done; }));
        RHSessionToken::setProvider([] { return RHUserBasic::currentUser()->getSliderShowCookie().value_or(""); });
    }

    // One builder's request on the newer pipeline: success or the error, and its mapping warnings.
    struct Outcome {
        bool done = false;
        bool success = false;
        std::string error;
        std::string code;
    };
    Outcome sendNewer(const std::shared_ptr<RHClient>& client, const std::function<void(RHRequest&)>& build) {
        auto outcome = std::make_shared<Outcome>();
        rhbuild::send(
            client, build,
            [outcome](const MappingResult&) {
                outcome->success = true;
                outcome->done = true;
            },
            [outcome](const Error& e) {
                outcome->error = e.debugDescription();
                outcome->code = e.userInfo()["errorCode"].stringValue();
                if (outcome->code.empty()) outcome->code = e.userInfo()["NSLocalizedFailureReasonErrorKey"].stringValue();
                outcome->done = true;
            });
        EXPECT_TRUE(waitFor([&] { return outcome->done; }, 60));
        return *outcome;
    }
    Outcome sendOlder(const std::function<void(RHORequest&)>& build) {
        auto outcome = std::make_shared<Outcome>();
        auto request = RHORequest::requestWithSuccessBlock(
            [outcome](const Value&) {
                outcome->success = true;
                outcome->done = true;
            },
            [outcome](const Error& e) {
                outcome->error = e.debugDescription();
                outcome->done = true;
            });
        build(*request);
        RHOClient::socialClient()->enqueueRequest(request);
        EXPECT_TRUE(waitFor([&] { return outcome->done; }, 60));
        return *outcome;
    }
    Outcome sendMessaging(const std::function<void(NQRequest&)>& build) {
        auto outcome = std::make_shared<Outcome>();
        auto request = NQRequest::requestWithSuccessBlock(
            [outcome](const Value&) {
                outcome->success = true;
                outcome->done = true;
            },
            [outcome](const Error& e) {
                outcome->error = e.debugDescription();
                outcome->done = true;
            });
        request->setShouldAutoHandleError(false);
        build(*request);
        MQClient::sharedInstance()->enqueueRequest(request);
        EXPECT_TRUE(waitFor([&] { return outcome->done; }, 60));
        return *outcome;
    }

    // A GET of the service's API through the HTTP layer with the app's pinning, as the signed-in
    // account (GETs pass the gateway unsigned).
    Value get(const std::string& pathAndQuery) {
        HttpSession::Configuration c;
        c.securityPolicy = RHSecurityPolicy::sharedInstance().securityPolicy();
        auto session = HttpSession::create(c);
        std::optional<Result<JsonResult>> out;
        HttpRequest request(AppConfiguration::shared().apiBaseURL() + "/" + pathAndQuery);
        request.setValueForHttpHeaderField("slider-show-cookie", RHUserBasic::currentUser()->getSliderShowCookie().value_or(""));
        auto task = session->jsonTask(request, [&](Result<JsonResult> r) { out = std::move(r); });
        task->resume();
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        if (!out || !out->ok()) {
            ADD_FAILURE() << pathAndQuery << ": " << (out ? out->error().debugDescription() : "no answer");
            return Value();
        }
        return (**out).json;
    }
    // A user's numeric id, as the app's records carry it.
    std::string userIdOf(const std::string& bid) {
        auto id = server_->store().scalar("SELECT user_id FROM users WHERE bid = ?", {Value(bid)});
        EXPECT_TRUE(id.ok() && !id->isNull()) << bid;
        return id.ok() ? std::to_string(id->int64Value()) : std::string();
    }
    int64_t rowsIn(const std::string& table) {
        auto n = server_->store().scalar("SELECT COUNT(*) FROM " + table);
        EXPECT_TRUE(n.ok());
        return n.ok() ? n->int64Value() : -1;
    }

    // The service's log line of the last request to `path` ("METHOD /path STATUS ..."), or "".
    std::string lineOf(const std::vector<std::string>& lines, const std::string& methodAndPath) {
        std::string found;
        for (const auto& line : lines)
            if (line.rfind(methodAndPath + " ", 0) == 0) found = line;
        return found;
    }

    static TempDir* folder_;
    static SampleWorld* world_;
    std::unique_ptr<SampleServer> server_;
};
TempDir* ServiceContractTest::folder_ = nullptr;
SampleWorld* ServiceContractTest::world_ = nullptr;

// Every request builder of the app's API, in an order that leaves the destructive ones last.
TEST_F(ServiceContractTest, EveryRequestBuilderGetsTheAnswerItsMappingReads) {
    signIn(world_->secrets.email, world_->secrets.password);
    const std::string me = world_->accountBid;
    const std::string other = "u02";
    const std::string klippetBid = world_->klippets[1]["bid"].stringValue();  // another user's
    const int64_t klippetId = world_->klippets[1]["klippetId"].int64Value();
    const std::string ownBid = world_->klippets[0]["bid"].stringValue();  // the account's
    const std::string trackId = std::to_string(world_->songs[0]["trackId"].int64Value());
    const std::string tag = "dance";

    auto& remote = *AppContext::remoteContext();
    auto klippet = *remote.insertNew<Klippet>("Klippet");
    klippet->setKlippetID(klippetId);
    klippet->setBid(klippetBid);
    auto user = *remote.insertNew<User>("User");
    user->setUserID(1002);
    user->setBid(other);
    auto comment = *remote.insertNew<Comment>("Comment");
    comment->setCommentText(std::string("what a song"));
    comment->setTargetId(klippetId);
    comment->setTargetKey(klippetBid);
    comment->setTargetType(1);
    comment->setCommentType(0);
    auto song = *remote.insertNew<Track>("Track");
    song->setTrackSource(std::string(kTrackSourceCatalogue));
    song->setTrackID(std::string("lib-77"));
    song->setTitle(std::string("Library Song"));
    song->setArtist(std::string("The library band"));
    auto social = RHUserSocialMedia::initWithType(1);
    social->setMediaName("facebook");
    social->setSocialId("fb-1");
    social->setSocialToken("fb-token");
    auto people = std::make_shared<RHUsersListParameters>();
    people->setUsers({std::make_shared<RHUsersFormParameters>("u03")});
    const std::string photo = home_.file("photo.jpg");
    std::ofstream(photo, std::ios::binary) << "\xff\xd8\xff\xe0 a photo";
    auto newcomer = RHUserBasic::init();
    newcomer->setEmail("newcomer@reelhop.test");
    newcomer->setPassword("s3cret-pass");
    newcomer->setHandle("newcomer");
    newcomer->setNickName("Newcomer");

    const auto api = RHClient::sharedClient();
    const auto local = RHClient::serverLocalClient();
    struct Row {
        std::string name;
        std::shared_ptr<RHClient> client;
        std::function<void(RHRequest&)> build;
        Expect expect = kOk;
    };
    std::vector<Row> rows = {
        {"listFeedsAtPage", api, [](RHRequest& r) { listFeedsAtPage(r, std::nullopt, true, 0); }},
        {"listFeedsPopularAtPage", api, [](RHRequest& r) { listFeedsPopularAtPage(r, std::nullopt, true, 0); }},
        {"listFeedsForMeAtPage", api, [](RHRequest& r) { listFeedsForMeAtPage(r, std::nullopt, true, 0); }},
        {"listFeedsNearbyAtPage", api, [](RHRequest& r) { listFeedsNearbyAtPage(r, std::nullopt, RHLocation{37.77, -122.42}, 0); }},
        {"listHotFeeds", api, [](RHRequest& r) { listHotFeeds(r); }},
        {"detectNewFeeds", api, [](RHRequest& r) { detectNewFeeds(r); }},
        {"detectNewFeedsPopular", api, [](RHRequest& r) { detectNewFeedsPopular(r); }},
        {"detectNewFeedsForMe", api, [](RHRequest& r) { detectNewFeedsForMe(r); }},
        {"listMimeKlippets", local, [](RHRequest& r) { listMimeKlippets(r, std::nullopt, true); }},
        {"listKlippetsOfUserBID", api, [other](RHRequest& r) { listKlippetsOfUserBID(r, other, 20, 1, false); }},
        {"listKlippetsLikedByUser", api, [me](RHRequest& r) { listKlippetsLikedByUser(r, me, 20, 1); }},
        {"listRecentKlippetsOfTrack", api, [trackId](RHRequest& r) { listRecentKlippetsOfTrack(r, trackId, 0, std::nullopt); }},
        {"listPopularKlippetsOfTrack", api, [trackId](RHRequest& r) { listPopularKlippetsOfTrack(r, trackId, 0); }},
        {"listRecentKlippetsOfTag", api, [tag](RHRequest& r) { listRecentKlippetsOfTag(r, tag, 0, std::nullopt); }},
        {"listPopularKlippetsOfTag", api, [tag](RHRequest& r) { listPopularKlippetsOfTag(r, tag, 0); }},
        {"listPopularFeaturedKlippets", api, [](RHRequest& r) { listPopularFeaturedKlippets(r, 0); }},
        {"listPopularKlippetWithPageSize", api, [](RHRequest& r) { listPopularKlippetWithPageSize(r, 20, 1); }},
        {"listRecentKlippet", api, [](RHRequest& r) { listRecentKlippet(r); }},
        {"listRandomKlippet", api, [](RHRequest& r) { listRandomKlippet(r); }},
        {"listPhotoStories", api, [](RHRequest& r) { listPhotoStories(r); }},
        {"listLiveMoment", api, [](RHRequest& r) { listLiveMoment(r); }},
        {"queryKlippet", api, [klippetBid](RHRequest& r) { queryKlippet(r, klippetBid, false); }},
        {"queryKlippet (unknown)", api, [](RHRequest& r) { queryKlippet(r, std::string("k999999"), false); }, fails("40004")},
        {"likeKlippetByID", api, [klippetId](RHRequest& r) { likeKlippetByID(r, klippetId); }},
        {"unlikeKlippetByID", api, [klippetId](RHRequest& r) { unlikeKlippetByID(r, klippetId); }},
        {"likeKlippet", api, [klippet](RHRequest& r) { likeKlippet(r, *klippet); }},
        {"unlikeKlippet", api, [klippet](RHRequest& r) { unlikeKlippet(r, *klippet); }},
        {"readKlippet", api, [klippet](RHRequest& r) { readKlippet(r, *klippet); }},
        {"readKlippetDict", api, [klippetBid](RHRequest& r) { readKlippetDict(r, Value{{klippetBid, int64_t(3)}}); }},
        {"flagObject", api, [klippetBid](RHRequest& r) { flagObject(r, klippetBid, 1, "not for me", 2); }},
        {"listCommentsOfKlippet", api, [klippetId](RHRequest& r) { listCommentsOfKlippet(r, klippetId, 0, std::nullopt); }},
        {"postComments", api, [comment](RHRequest& r) { postComments(r, comment); }},
        {"getTagDetails", api, [tag](RHRequest& r) { getTagDetails(r, tag); }},
        {"followTag", api, [tag](RHRequest& r) { followTag(r, tag); }},
        {"unFollowTag", api, [tag](RHRequest& r) { unFollowTag(r, tag); }},
        {"listPromoted", api, [](RHRequest& r) { listPromoted(r, 20, 1); }},
        {"searchTagWithTagname", api, [](RHRequest& r) { searchTagWithTagname(r, "an", 1, 20); }},
        {"getByItemKey (parameters)", api, [](RHRequest& r) { getByItemKey(r, "parameters"); }},
        {"getByItemKey (unknown)", api, [](RHRequest& r) { getByItemKey(r, "noSuchItem"); }, fails("30004")},
        {"queryServerWithTagID", local, [](RHRequest& r) { queryServerWithTagID(r, "71", 1, 20); }},
        {"searchSongWithsongName", api, [](RHRequest& r) { searchSongWithsongName(r, "o", 1, 20); }},
        {"getTrackDetails", api, [trackId](RHRequest& r) { getTrackDetails(r, trackId, "", "", false); }},
        {"getTrackDetailsByForeignId", api, [trackId](RHRequest& r) { getTrackDetailsByForeignId(r, trackId, "sample", false); }},
        {"followTrack", api, [trackId](RHRequest& r) { followTrack(r, trackId); }},
        {"unFollowTrack", api, [trackId](RHRequest& r) { unFollowTrack(r, trackId); }},
        {"getAllSongTagsByRegion", local, [](RHRequest& r) { getAllSongTagsByRegion(r, "US"); }},
        {"addTrack", api, [trackId](RHRequest& r) { addTrack(r, trackId, std::string("72")); }},
        {"deleteTrack", api, [trackId](RHRequest& r) { deleteTrack(r, trackId, std::string("72")); }},
        {"addUnusedTrack", api, [song](RHRequest& r) { addUnusedTrack(r, *song, std::string("73")); }},
        {"queryMusicServerWithTagname", RHClient::musicServerClient(), [](RHRequest& r) { queryMusicServerWithTagname(r, "Chill", 20, 0); }},
        {"listMusicServerSongsWithKeyword", RHClient::musicServerClient(), [](RHRequest& r) { listMusicServerSongsWithKeyword(r, "o", 20, 0); }},
        {"refreshSongDetailsFromMusicServer", RHClient::musicServerClient(), [trackId](RHRequest& r) { refreshSongDetailsFromMusicServer(r, trackId); }},
        {"listSevenDigitalSongsWithKeyword", RHClient::musicServerClient(), [](RHRequest& r) { listSevenDigitalSongsWithKeyword(r, "o", 20, 0); }},
        {"getUserByBId (self)", api, [me](RHRequest& r) { getUserByBId(r, me, true); }},
        {"getUserByBId", api, [other](RHRequest& r) { getUserByBId(r, other, false); }},
        {"getUserByBId (by user id)", api, [](RHRequest& r) { getUserByBId(r, std::string("0"), false); }},
        // The chat's profile button names the peer by its numeric user id.
        {"getUserByBId (a numeric user id)", api, [](RHRequest& r) { getUserByBId(r, std::string("1002"), false); }},
        {"getUserByUniqueHandler", api, [](RHRequest& r) { getUserByUniqueHandler(r, "bramoyelaran"); }},
        {"isUserDuetable", api, [user](RHRequest& r) { isUserDuetable(r, *user); }},
        {"getUserCompletedTasks", api, [](RHRequest& r) { getUserCompletedTasks(r); }},
        {"completeTask", api, [](RHRequest& r) { completeTask(r, 3); }},
        {"listUserRelationByBID (following)", api, [me](RHRequest& r) { listUserRelationByBID(r, me, true, 1, 20); }},
        {"listUserRelationByBID (fans)", api, [me](RHRequest& r) { listUserRelationByBID(r, me, false, 1, 20); }},
        {"listUserPostNotifyPageNo", api, [](RHRequest& r) { listUserPostNotifyPageNo(r, 1, 20); }},
        {"listUserBlockedPageNo", api, [](RHRequest& r) { listUserBlockedPageNo(r, 1, 20); }},
        {"listUserBFFPageNo", api, [](RHRequest& r) { listUserBFFPageNo(r, 1, 20); }},
        {"listFeaturedUserWithPageNo", api, [](RHRequest& r) { listFeaturedUserWithPageNo(r, 1, 20); }},
        {"searchUserWithNickname", api, [](RHRequest& r) { searchUserWithNickname(r, "a", 1, 20); }},
        {"searchUserWithHandler", api, [](RHRequest& r) { searchUserWithHandler(r, "moss", 1, 20); }},
        {"listUserSocialMediaFriends", api, [social](RHRequest& r) { listUserSocialMediaFriends(r, *social, 1, 20, 0); }},
        {"bindUserSocial", api, [social](RHRequest& r) { bindUserSocial(r, social); }},
        {"listUserSocial", api, [](RHRequest& r) { listUserSocial(r); }},
        {"unbindUserSocial", api, [social](RHRequest& r) { unbindUserSocial(r, social); }},
        {"followUserBID", api, [other](RHRequest& r) { followUserBID(r, other); }},
        {"unFollowUserBID", api, [other](RHRequest& r) { unFollowUserBID(r, other); }},
        {"followUsers", api, [people](RHRequest& r) { followUsers(r, people); }},
        {"unFollowUsers", api, [people](RHRequest& r) { unFollowUsers(r, people); }},
        {"acceptFollow", api, [](RHRequest& r) { acceptFollow(r, std::string("u09")); }},
        {"rejectFollow", api, [](RHRequest& r) { rejectFollow(r, std::string("u10")); }},
        {"removeFollow", api, [](RHRequest& r) { removeFollow(r, std::string("u12")); }},
        {"compliment", api, [other](RHRequest& r) { compliment(r, other); }},
        {"uncompliment", api, [other](RHRequest& r) { uncompliment(r, other); }},
        {"followPostOfUser", api, [other](RHRequest& r) { followPostOfUser(r, other); }},
        {"unfollowPostOfUser", api, [other](RHRequest& r) { unfollowPostOfUser(r, other); }},
        {"blockUser", api, [](RHRequest& r) { blockUser(r, std::string("u11"), std::nullopt); }},
        {"unblockUser", api, [](RHRequest& r) { unblockUser(r, std::string("u11"), std::nullopt); }},
        {"followRandomUsers", api, [](RHRequest& r) { followRandomUsers(r, 2); }},
        {"followAllFeaturedUsers", api, [](RHRequest& r) { followAllFeaturedUsers(r); }},
        {"followAllSocialUsers", api, [](RHRequest& r) { followAllSocialUsers(r); }},
        {"registerDevice", api, [me](RHRequest& r) { registerDevice(r, "device-token", "linux", me); }},
        {"unregisterDevice", api, [me](RHRequest& r) { unregisterDevice(r, "device-token", "linux", me); }},
        {"loadNotificationsPage", api, [](RHRequest& r) { loadNotificationsPage(r, 1, 20); }},
        {"checkNotifications", api, [](RHRequest& r) { checkNotifications(r, {}); }},
        {"queryUploadIconTicket", api, [photo](RHRequest& r) { queryUploadIconTicket(r, photo); }},
        {"readAdv", api, [](RHRequest& r) { readAdv(r, int64_t(5)); }},
        {"editUser", api, [](RHRequest& r) {
             auto session = RHUserBasic::currentUser();
             session->setNickName("Ada Moss the Second");
             editUser(r, session);
         }},
        {"postKlippet", api, [](RHRequest& r) {
             auto k = *AppContext::localContext()->insertNew<Klippet>("Klippet");
             k->setCaption(std::string("contract #dance"));
             postKlippet(r, k);
         }},
        {"deleteKlippet (another's)", api, [klippetBid](RHRequest& r) { deleteKlippet(r, klippetBid); }, fails("40003")},
        {"deleteKlippet", api, [ownBid](RHRequest& r) { deleteKlippet(r, ownBid); }},
        {"resetPassword", api, [this](RHRequest& r) { resetPassword(r, world_->secrets.email); }},
        {"registerUser", api, [newcomer](RHRequest& r) { registerUser(r, newcomer); }},
    };
    CapturedLog log;
    size_t warningsBefore = 0;
    auto mappingWarnings = [&] {
        size_t n = 0;
        for (const auto& line : log.entries())
            if (line.level >= LogLevel::Warning && line.text.find("not mapped") != std::string::npos) ++n;
        return n;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const Outcome o = sendNewer(row.client, row.build);
        const auto lines = server_->takeRequestLines();
        std::string seen;
        for (const auto& line : lines) seen += "\n  " + line;
        if (row.expect.success) {
            EXPECT_TRUE(o.success) << o.error << seen;
        } else {
            EXPECT_FALSE(o.success) << seen;
            EXPECT_NE(seen.find("[" + row.expect.code + " "), std::string::npos) << seen;
        }
        const size_t warnings = mappingWarnings();
        EXPECT_EQ(warnings, warningsBefore) << "mapping warnings:" << seen;
        warningsBefore = warnings;
    }
    std::cout << "[ contract ] newer pipeline builders driven: " << rows.size() << "\n";

    // The older pipeline's builders.
    struct OlderRow {
        std::string name;
        std::function<void(RHORequest&)> build;
    };
    const std::vector<OlderRow> older = {
        {"getByItemKey", [](RHORequest& r) { r.getByItemKey("parameters"); }},
        {"getConfigBanners", [](RHORequest& r) { r.getConfigBanners(); }},
        {"getConfigTopSong", [](RHORequest& r) { r.getConfigTopSong(); }},
        {"getConfigTopUser", [](RHORequest& r) { r.getConfigTopUser(); }},
        {"getConfigArtistBlackList", [](RHORequest& r) { r.getConfigArtistBlackList(); }},
        {"listFeedsAfterTime", [](RHORequest& r) { r.listFeedsAfterTime(std::nullopt); }},
        {"listKlippetsOfUserBID", [other](RHORequest& r) { r.listKlippetsOfUserBID(other, 20, 1); }},
        {"getUserByBId", [other](RHORequest& r) { r.getUserByBId(other); }},
        {"listUserFanListByBID", [me](RHORequest& r) { r.listUserFanListByBID(me, 1, 20); }},
        {"listUserFollowingListByBID", [me](RHORequest& r) { r.listUserFollowingListByBID(me, 1, 20); }},
        {"followAllFeaturedUsers", [](RHORequest& r) { r.followAllFeaturedUsers(); }},
        {"followAllSocialUsers", [](RHORequest& r) { r.followAllSocialUsers(); }},
        {"loadNotificationsPage", [](RHORequest& r) { r.loadNotificationsPage(1, 20); }},
        {"loadPriorityNotificationsPage", [](RHORequest& r) { r.loadPriorityNotificationsPage(1, 20); }},
        {"registerDevice", [me](RHORequest& r) { r.registerDevice("device-token", "linux", me, true); }},
    };
    for (const auto& row : older) {
        SCOPED_TRACE("older " + row.name);
        const Outcome o = sendOlder(row.build);
        std::string seen;
        for (const auto& line : server_->takeRequestLines()) seen += "\n  " + line;
        EXPECT_TRUE(o.success) << o.error << seen;
        EXPECT_EQ(mappingWarnings(), warningsBefore) << seen;
        warningsBefore = mappingWarnings();
    }
    std::cout << "[ contract ] older pipeline builders driven: " << older.size() << "\n";

    // The messaging API's builders, through the app's own messaging client.
    MQEngine::sharedInstance().setUpWithApp(MQAppBase::sharedInstanceOf<RHMQAppBase>());
    struct MessagingRow {
        std::string name;
        std::function<void(NQRequest&)> build;
    };
    const std::vector<MessagingRow> messaging = {
        {"fetchUsernameAndPassword", [](NQRequest& r) { MQRequest::fetchUsernameAndPassword(r); }},
        {"fetchUserWithUserID", [](NQRequest& r) { MQRequest::fetchUserWithUserID(r, 1002); }},
        {"canChatUserWithUserID", [](NQRequest& r) { MQRequest::canChatUserWithUserID(r, 1002); }},
        {"listFriendWithPageNo", [](NQRequest& r) { MQRequest::listFriendWithPageNo(r, 1, 20, ""); }},
    };
    for (const auto& row : messaging) {
        SCOPED_TRACE("messaging " + row.name);
        const Outcome o = sendMessaging(row.build);
        std::string seen;
        for (const auto& line : server_->takeRequestLines()) seen += "\n  " + line;
        EXPECT_TRUE(o.success) << o.error << seen;
    }
    std::cout << "[ contract ] messaging builders driven: " << messaging.size() << "\n";

    // Sign-out last: the session ends, and a signed-in route then says so.
    const Outcome out = sendNewer(api, [](RHRequest& r) { logoutUser(r, RHUserBasic::currentUser()); });
    EXPECT_TRUE(out.success) << out.error;
    const Outcome after = sendNewer(api, [](RHRequest& r) { getUserCompletedTasks(r); });
    EXPECT_FALSE(after.success);
    EXPECT_NE(lineOf(server_->takeRequestLines(), "GET /rest/v2/users/completedTasks").find("[10001 "), std::string::npos);
}

// Each change the app makes through its own builders is in the store after the service starts
// again, and the counts the answers carry follow the rows.
TEST_F(ServiceContractTest, EveryChangeIsKeptAcrossARestartAndTheCountsFollow) {
    signIn(world_->secrets.email, world_->secrets.password);
    // Another's klippet the account does not like yet.
    std::string klippetBid;
    int64_t klippetId = 0;
    for (size_t i = 1; i < world_->klippets.size() && klippetBid.empty(); ++i) {
        const std::string bid = world_->klippets[i]["bid"].stringValue();
        if (!get("rest/v2/klippets/" + bid)["result"]["liked"].boolValue()) {
            klippetBid = bid;
            klippetId = world_->klippets[i]["klippetId"].int64Value();
        }
    }
    ASSERT_FALSE(klippetBid.empty());
    struct Change {
        std::string name;
        std::function<void(RHRequest&)> build;
        std::function<int64_t()> measure;  // a count the change moves
        int64_t by;                                            // how far
        std::function<bool()> kept;        // what is there after the restart
    };
    auto comment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    comment->setCommentText(std::string("kept across the restart"));
    comment->setTargetId(klippetId);
    comment->setTargetType(1);
    const std::vector<Change> changes = {
        {"like", [klippetId](RHRequest& r) { likeKlippetByID(r, klippetId); },
         [this, klippetBid]() { return get("rest/v2/klippets/" + klippetBid)["result"]["likedNum"].int64Value(); }, 1,
         [this, klippetBid]() { return get("rest/v2/klippets/" + klippetBid)["result"]["liked"].boolValue(); }},
        {"comment", [comment](RHRequest& r) { postComments(r, comment); },
         [this, klippetBid]() { return get("rest/v2/klippets/" + klippetBid)["result"]["commentNum"].int64Value(); }, 1,
         [this, klippetId]() {
             const Value rows = get("rest/v2/comments/listByKlippetId?klippetId=" + std::to_string(klippetId))["result"]["content"];
             for (size_t i = 0; i < rows.size(); ++i)
                 if (rows[i]["commentText"].stringValue() == "kept across the restart") return true;
             return false;
         }},
        {"follow", [](RHRequest& r) { followUserBID(r, std::string("u08")); },
         [this]() { return get("rest/v2/users/u08")["result"]["fansNum"].int64Value(); }, 1,
         [this]() { return get("rest/v2/users/u08")["result"]["followed"].boolValue(); }},
        {"block", [](RHRequest& r) { blockUser(r, std::string("u12"), std::nullopt); },
         [this]() { return get("rest/v2/users/blocklist?pageNo=1&pageSize=20")["result"]["totalElements"].int64Value(); }, 1,
         [this]() { return get("rest/v2/users/u12")["result"]["blocked"].boolValue(); }},
        {"edit", [](RHRequest& r) {
             auto session = RHUserBasic::currentUser();
             session->setNickName("Ada Kept");
             editUser(r, session);
         },
         []() { return int64_t(0); }, 0,
         [this]() { return get("rest/v2/users/me")["result"]["nickName"].stringValue() == "Ada Kept"; }},
        // As the inbox sends it: the sender named by its user id.
        {"accept a follow request", [this](RHRequest& r) { acceptFollow(r, userIdOf("u09")); },
         [this]() { return get("rest/v2/users/me")["result"]["fansNum"].int64Value(); }, 1,
         [this]() { return get("rest/v2/users/u09")["result"]["following"].boolValue(); }},
        {"post", [](RHRequest& r) {
             auto k = *AppContext::localContext()->insertNew<Klippet>("Klippet");
             k->setCaption(std::string("a kept post #kepttag"));
             postKlippet(r, k);
         },
         [this]() { return rowsIn("klippets"); }, 1,
         [this]() { return !get("rest/v2/tags?tag=kepttag")["result"].isNull(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        const int64_t before = c.measure();
        const Outcome o = sendNewer(RHClient::sharedClient(), c.build);
        ASSERT_TRUE(o.success) << o.error;
        EXPECT_EQ(c.measure(), before + c.by);
    }
    // The service ends and starts again on the same folder: the app stays signed in.
    startService();
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name + " after the restart");
        EXPECT_TRUE(c.kept());
    }
    // The counts of a profile are its lists' lengths.
    const Value me = get("rest/v2/users/me")["result"];
    EXPECT_EQ(me["fansNum"].int64Value(), get("rest/v2/users/fanslist?pageNo=1&pageSize=100")["result"]["totalElements"].int64Value());
    EXPECT_EQ(me["followNum"].int64Value(), get("rest/v2/users/followlist?pageNo=1&pageSize=100")["result"]["totalElements"].int64Value());
}

// Requests in flight together (the app's client sends them side by side; the service answers on
// several threads): every change is applied once, and the counts agree with the lists.
TEST_F(ServiceContractTest, ChangesSentTogetherAreAllKeptAndTheCountsAgree) {
    signIn(world_->secrets.email, world_->secrets.password);
    const std::string klippetBid = world_->klippets[2]["bid"].stringValue();
    const int64_t klippetId = world_->klippets[2]["klippetId"].int64Value();
    const int64_t before = get("rest/v2/klippets/" + klippetBid)["result"]["commentNum"].int64Value();
    constexpr int kComments = 16;
    auto done = std::make_shared<int>(0);
    auto failed = std::make_shared<int>(0);
    for (int i = 0; i < kComments; ++i) {
        auto comment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
        comment->setCommentText("together " + std::to_string(i));
        comment->setTargetId(klippetId);
        comment->setTargetTypeValue(Comment::kTargetTypeKlippet);
        rhbuild::send(
            RHClient::sharedClient(), [comment](RHRequest& r) { postComments(r, comment); },
            [done](const MappingResult&) { ++*done; }, [done, failed](const Error&) { ++*done, ++*failed; });
    }
    // Likes and follows of several people at the same time.
    const std::vector<std::string> people = {"u03", "u05", "u07", "u08", "u10", "u11"};
    for (const auto& bid : people)
        rhbuild::send(
            RHClient::sharedClient(), [bid](RHRequest& r) { followUserBID(r, bid); }, [done](const MappingResult&) { ++*done; },
            [done, failed](const Error&) { ++*done, ++*failed; });
    const int total = kComments + int(people.size());
    ASSERT_TRUE(waitFor([&] { return *done == total; }, 120));
    EXPECT_EQ(*failed, 0);

    const Value k = get("rest/v2/klippets/" + klippetBid)["result"];
    EXPECT_EQ(k["commentNum"].int64Value(), before + kComments);
    const Value list = get("rest/v2/comments/listByKlippetId?klippetId=" + std::to_string(klippetId))["result"];
    EXPECT_EQ(list["totalElements"].int64Value(), k["commentNum"].int64Value());
    std::set<int64_t> ids;
    auto rows = server_->store().rows("SELECT comment_id FROM comments WHERE klippet_id = ?", {Value(klippetId)});
    ASSERT_TRUE(rows.ok());
    for (const auto& row : *rows) ids.insert(row["comment_id"].int64Value());
    EXPECT_EQ(int64_t(ids.size()), before + kComments);  // no two comments share an id
    const Value me = get("rest/v2/users/me")["result"];
    EXPECT_EQ(me["followNum"].int64Value(), get("rest/v2/users/followlist?pageNo=1&pageSize=100")["result"]["totalElements"].int64Value());
    for (const auto& bid : people) EXPECT_TRUE(get("rest/v2/users/" + bid)["result"]["followed"].boolValue() ||
                                               get("rest/v2/users/" + bid)["result"]["userRequestDTO"]["follow"].boolValue()) << bid;
}

// The store keeps no password as it was typed; a changed password signs in after a restart and
// the old one no longer does.
TEST_F(ServiceContractTest, PasswordsAreKeptHashedAndAChangedOneSignsInAfterARestart) {
    signIn(world_->secrets.email, world_->secrets.password);
    auto stored = server_->store().scalar("SELECT password FROM users WHERE bid = ?", {Value(world_->accountBid)});
    ASSERT_TRUE(stored.ok());
    EXPECT_EQ(stored->stringValue().rfind("pbkdf2-sha256$", 0), 0u);
    EXPECT_EQ(stored->stringValue().find(world_->secrets.password), std::string::npos);

    // A store of an earlier make, with the password as typed: it is hashed at the next start and
    // still signs in.
    ASSERT_TRUE(server_->store().change([](sample::WorldStore::Change& c) {
        return c.run("UPDATE users SET password = ? WHERE bid = ?", {Value(world_->secrets.password), Value(world_->accountBid)});
    }).ok());
    startService();
    auto rehashed = server_->store().scalar("SELECT password FROM users WHERE bid = ?", {Value(world_->accountBid)});
    ASSERT_TRUE(rehashed.ok());
    EXPECT_EQ(rehashed->stringValue().rfind("pbkdf2-sha256$", 0), 0u);
    signIn(world_->secrets.email, world_->secrets.password);

    auto session = RHUserBasic::currentUser();
    session->setOldPassword(world_->secrets.password);
    session->setReplacePassword("a-new-pass-77");
    const Outcome changed = sendNewer(RHClient::sharedClient(), [session](RHRequest& r) { changePassword(r, *session); });
    ASSERT_TRUE(changed.success) << changed.error;
    startService();
    auto login = [this](const std::string& password) {
        auto s = RHUserBasic::init();
        s->setEmail(world_->secrets.email);
        s->setPassword(password);
        return sendNewer(RHClient::sharedClient(), [s](RHRequest& r) { loginUser(r, s, 0); });
    };
    EXPECT_FALSE(login(world_->secrets.password).success);
    EXPECT_TRUE(login("a-new-pass-77").success);
    // The handle signs in as well as the e-mail.
    auto byHandle = RHUserBasic::init();
    byHandle->setEmail("adamoss");
    byHandle->setPassword("a-new-pass-77");
    EXPECT_TRUE(sendNewer(RHClient::sharedClient(), [byHandle](RHRequest& r) { loginUser(r, byHandle, 0); }).success);
}

// Bad input gets a clear error and changes nothing: an unknown route, unknown ids, bodies that are
// not what the route reads, a text too long, a follow of oneself, a request without a session.
TEST_F(ServiceContractTest, BadInputIsRefusedWithAClearErrorAndChangesNothing) {
    signIn(world_->secrets.email, world_->secrets.password);
    const std::string me = world_->accountBid;
    const int64_t klippetId = world_->klippets[1]["klippetId"].int64Value();
    const std::vector<std::string> tables = {"likes", "comments", "follows", "blocks", "klippets", "users", "notifications"};
    std::map<std::string, int64_t> before;
    for (const auto& t : tables) before[t] = rowsIn(t);

    auto longComment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    longComment->setCommentText(std::string(5000, 'x'));
    longComment->setTargetId(klippetId);
    auto lostComment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    lostComment->setCommentText(std::string("to nowhere"));
    lostComment->setTargetId(int64_t(999999));
    struct Bad {
        std::string name;
        std::function<void(RHRequest&)> build;
        std::string line;  // the start of the service's log line: method, path, status, error code
    };
    const std::vector<Bad> cases = {
        {"an unknown route", [](RHRequest& r) { rhbuild::setShape(r, RHRequestType::Get, RHParameterType::Json); r.setPath("rest/v2/nothing/here"); },
         "GET /rest/v2/nothing/here 404"},
        {"an unknown klippet", [](RHRequest& r) { likeKlippetByID(r, int64_t(999999)); }, "PUT /rest/v2/klippets/999999/like 200"},
        {"an unknown user", [](RHRequest& r) { followUserBID(r, std::string("nobody")); }, "POST /rest/v2/users/follow/nobody 200"},
        {"oneself", [me](RHRequest& r) { followUserBID(r, me); }, "POST /rest/v2/users/follow/" + me + " 200"},
        {"loop counts that are not counts", [](RHRequest& r) { readKlippetDict(r, Value{{"k1002", "many"}}); },
         "POST /rest/v2/klippets/loop 400"},
        {"loop counts that are not an object", [](RHRequest& r) {
             rhbuild::setShape(r, RHRequestType::Post, RHParameterType::Json);
             r.setPath("rest/v2/klippets/loop");
             r.setParams(Value::array({Value(int64_t(1))}));
         },
         "POST /rest/v2/klippets/loop 400"},
        {"a comment of 5000 bytes", [longComment](RHRequest& r) { postComments(r, longComment); }, "POST /rest/v2/comments 400"},
        {"a comment on no klippet", [lostComment](RHRequest& r) { postComments(r, lostComment); }, "POST /rest/v2/comments 200"},
        {"a song list without its song", [](RHRequest& r) { listRecentKlippetsOfTrack(r, std::nullopt, 0, std::nullopt); },
         "GET /rest/v2/klippets/listByTrack4Recent 400"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome o = sendNewer(RHClient::sharedClient(), c.build);
        EXPECT_FALSE(o.success);
        const auto lines = server_->takeRequestLines();
        std::string seen;
        for (const auto& line : lines) seen += "\n  " + line;
        bool found = false;
        for (const auto& line : lines)
            if (line.rfind(c.line, 0) == 0) {
                found = true;
                // The error says what is wrong.
                EXPECT_NE(line.find(" ["), std::string::npos) << line;
            }
        EXPECT_TRUE(found) << seen;
    }
    for (const auto& t : tables) EXPECT_EQ(rowsIn(t), before[t]) << t;

    // Without a session a signed-in route says so; the unknown route's answer names it.
    RHUserBasic::currentUser()->logout();
    const Outcome signedOut = sendNewer(RHClient::sharedClient(), [](RHRequest& r) { listUserBlockedPageNo(r, 1, 20); });
    EXPECT_FALSE(signedOut.success);
    HttpSession::Configuration config;
    config.securityPolicy = RHSecurityPolicy::sharedInstance().securityPolicy();
    auto session = HttpSession::create(config);
    std::optional<Result<HttpResult>> out;
    auto task = session->dataTask(HttpRequest(AppConfiguration::shared().apiBaseURL() + "/no/such/route"),
                                  [&](Result<HttpResult> r) { out = std::move(r); });
    task->resume();
    ASSERT_TRUE(waitFor([&] { return out.has_value(); }));
    ASSERT_TRUE(out->ok()) << out->error().debugDescription();
    EXPECT_EQ((**out).response.statusCode(), 404);
    auto body = Value::fromJson(std::string((**out).body.begin(), (**out).body.end()));
    ASSERT_TRUE(body.ok());
    EXPECT_NE((*body)["errorMsg"].stringValue().find("/no/such/route"), std::string::npos) << body->toJson();
}

}  // namespace
}  // namespace rh::test
