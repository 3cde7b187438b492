// The sample service against the app's own request builders: every builder of the API's newer
// pipeline, of the older pipeline and of the messaging API sends its request over real HTTPS with
// the app's signing and pinning, and its answer goes through the app's own mapping; the ops log
// sender's reports reach the collector with its credentials. An answer that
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

#include "SampleServiceFixture.h"
#include "api/RHALClient.h"
#include "api/RHALServerLogSender.h"
#include "api/RHORequest.h"
#include "api/RHOClient.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestComment.h"
#include "api/RHRequestKlippet.h"
#include "api/RHRequestSong.h"
#include "api/RHRequestUser.h"
#include "content/RHVideoCacheUtil.h"
#include "messaging/MQClient.h"
#include "messaging/MQEngine.h"
#include "messaging/RHMQAppBase.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImMessage.h"
#include "platform/net/HttpSession.h"
#include "services/RHConfigurationUtil.h"
#include "store/Comment.h"
#include "store/Klippet.h"
#include "store/RHPageMappingResult.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/Track.h"
#include "store/User.h"
#include "store/WorldStore.h"
#include "support/CapturedLog.h"

namespace rh::test {
namespace {

// What a builder's answer must be: a success, or the failure code its route gives for this case.
struct Expect {
    // Only when this is false does the driving loop look at code, and only when it is true does it
    // look at maps.
    bool success = true;
    std::string code;     // the envelope's error code of an expected failure
    bool maps = false;    // the answer maps at least one record
};
// Rows that name no expectation get this one: the request must succeed, but an answer that maps no
// records is accepted, as for a like or a delete.
const Expect kOk{};
const Expect kMapsRecords{true, {}, true};
// Leaves maps at false, since a refused request is not checked for records.
Expect fails(std::string code) { return Expect{false, std::move(code)}; }

// The tests share one pattern: a builder fills a request, sendNewer, sendOlder or sendMessaging
// puts it through the matching client and waits for its callback, and the returned Outcome is
// compared with what the service itself knows. That second side comes from the service's request
// lines, from its store by SQL, or from a plain GET with apiGet, so an error in the app's mapping
// cannot hide behind its own answer.
class ServiceContractTest : public SampleServiceFixture {
protected:
    // googletest calls this once before the first test of the suite, so the tests read their bids,
    // ids and secrets from one world. Lambdas without a capture use world_ as well, which works
    // only because it is a static member.
    static void SetUpTestSuite() { makeWorld(4); }

    // Signs in as the app does; a failed sign-in fails the test.
    void mustSignIn(const std::string& email, const std::string& password) {
        // signIn hands back an error or nothing, so an empty result is the good case. The
        // assertion needs a function returning void, and when it fails it ends this helper, not
        // the test that called it.
        const auto failed = signIn(email, password);
        ASSERT_FALSE(failed) << "sign-in: " << failed->debugDescription();
    }

    // One builder's request on the newer pipeline: success or the error, and its mapping warnings.
    struct Outcome {
        // Set by both callbacks. An Outcome with done, success and error all unset therefore means
        // that no answer came in time, which differs from a refusal.
        bool done = false;
        bool success = false;
        std::string error;
        std::string code;
        size_t mapped = 0;  // records the answer's mapping made
    };
    // Turns the callback style of the app's pipeline into a call that returns its result. The
    // Outcome is held by a shared pointer that both callbacks copy, so an answer arriving after
    // the wait gave up still writes to live memory; a local captured by reference would be gone by
    // then. The caller gets a copy.
    Outcome sendNewer(const std::shared_ptr<RHClient>& client, const std::function<void(RHRequest&)>& build) {
        auto outcome = std::make_shared<Outcome>();
        rhbuild::send(
            client, build,
            [outcome](const MappingResult& result) {
                // The mapping result holds a group of records per key, and the sizes are added up:
                // groups of 3 and 2 records give 5. Rows with kMapsRecords need a sum above zero.
                for (const auto& entry : result.entries()) outcome->mapped += entry.second.size();
                outcome->success = true;
                outcome->done = true;
            },
            [outcome](const Error& e) {
                outcome->error = e.debugDescription();
                outcome->code = e.userInfo()["errorCode"].stringValue();
                // When the error carries no errorCode, the failure reason stands in for it, so
                // code is empty only if both are missing.
                if (outcome->code.empty()) outcome->code = e.userInfo()["NSLocalizedFailureReasonErrorKey"].stringValue();
                outcome->done = true;
            });
        // A non-fatal check, because a fatal one cannot be used in a function that returns a
        // value. After a timeout the test goes on with an Outcome whose success is false.
        EXPECT_TRUE(waitFor([&] { return outcome->done; }, 60));
        return *outcome;
    }
    // One request of a pipeline of plain requests (the older one, the messaging API's) through `client`.
    template <typename Request>
    Outcome sendPlain(const std::function<void(Request&)>& build, const std::shared_ptr<NQClient>& client, bool autoHandleErrors) {
        // Shared with both callbacks for the same reason as in sendNewer: the request may answer
        // after this function has returned.
        auto outcome = std::make_shared<Outcome>();
        auto request = Request::requestWithSuccessBlock(
            [outcome](const Value&) {
                outcome->success = true;
                outcome->done = true;
            },
            [outcome](const Error& e) {
                outcome->error = e.debugDescription();
                outcome->done = true;
            });
        // Touched only to switch it off; with true the request keeps the setting it was made with.
        // It comes before build, so a builder could still change it.
        if (!autoHandleErrors) request->setShouldAutoHandleError(false);
        // The request is filled in before it is queued, since the client may start on it as soon
        // as it has it.
        build(*request);
        client->enqueueRequest(request);
        EXPECT_TRUE(waitFor([&] { return outcome->done; }, 60));
        return *outcome;
    }
    // Without a client the request goes to the social client. The explicit conversion gives both
    // arms of the conditional the same pointer type, and the automatic error handling is left as
    // the request has it.
    Outcome sendOlder(const std::function<void(RHORequest&)>& build, const std::shared_ptr<NQClient>& client = {}) {
        return sendPlain<RHORequest>(build, client ? client : std::shared_ptr<NQClient>(RHOClient::socialClient()), true);
    }
    Outcome sendMessaging(const std::function<void(NQRequest&)>& build) {
        // Uses plain NQRequest objects on the messaging client, with automatic error handling off,
        // so a failure reaches only the callback that fills the Outcome.
        return sendPlain<NQRequest>(build, MQClient::sharedInstance(), false);
    }

    // A GET of the service's API through the HTTP layer with the app's pinning, as the signed-in
    // account (GETs pass the gateway unsigned).
    Value apiGet(const std::string& pathAndQuery) {
        // The base address and the session cookie are read at every call. That is why the same
        // lambda can measure a count before startService and check it afterwards. Without a
        // signed-in session the cookie is sent as an empty string. Only the JSON is returned, so a
        // failed GET shows up as missing values in the caller's comparison.
        return get(AppConfiguration::shared().apiBaseURL() + "/" + pathAndQuery,
                   RHUserBasic::currentUser()->getSliderShowCookie().value_or(""))
            .json;
    }
    // A user's numeric id, as text.
    std::string userIdOf(const std::string& bid) {
        // Reads the service's store directly, so it gives the id the service uses at the moment of
        // the call. A bid with no row records a test failure and gives an empty string, and the
        // builder that asked for it then runs with that.
        auto id = server_->store().scalar("SELECT user_id FROM users WHERE bid = ?", {Value(bid)});
        EXPECT_TRUE(id.ok() && !id->isNull()) << bid;
        return id.ok() ? std::to_string(id->int64Value()) : std::string();
    }
    int64_t rowsIn(const std::string& table) {
        // The table name is joined into the text because SQL can bind values but not table names;
        // the callers pass fixed names. A failed query gives -1, which no real count can equal.
        auto n = server_->store().scalar("SELECT COUNT(*) FROM " + table);
        EXPECT_TRUE(n.ok());
        return n.ok() ? n->int64Value() : -1;
    }

    // The service's log line of the last request to `path` ("METHOD /path STATUS ..."), or "".
    std::string lineOf(const std::vector<std::string>& lines, const std::string& methodAndPath) {
        // Each match overwrites the one before, so the last of several equal requests wins. The
        // space added to the prefix ends the path: "POST /collect" matches "POST /collect 200" but
        // not a line for "/collector". With no match the result is empty, and a find on it then
        // fails the caller's check.
        std::string found;
        for (const auto& line : lines)
            if (line.rfind(methodAndPath + " ", 0) == 0) found = line;
        return found;
    }

};

// Every request builder of the app's API, in an order that leaves the destructive ones last.
TEST_F(ServiceContractTest, EveryRequestBuilderGetsTheAnswerItsMappingReads) {
    // The rows below run in one session, and later phases use what earlier ones left in the store,
    // so this sign-in comes before everything else, including the objects that stand for the
    // account's own data.
    mustSignIn(world_->secrets.email, world_->secrets.password);
    const std::string me = world_->accountBid;
    const std::string other = "u02";
    // The two klippets play opposite parts: deleting this one must be refused with 40003, while
    // deleting the one in ownBid must succeed. Swapping the indexes would turn both expectations
    // round.
    const std::string klippetBid = world_->klippets[1]["bid"].stringValue();  // another user's
    const int64_t klippetId = world_->klippets[1]["klippetId"].int64Value();
    const std::string ownBid = world_->klippets[0]["bid"].stringValue();  // the account's
    const std::string trackId = std::to_string(world_->songs[0]["trackId"].int64Value());
    const std::string tag = "dance";

    // The objects made here stand for what the app would hold after earlier answers. They carry
    // only the fields set on them, so a builder that starts to read another field needs it set
    // here too.
    auto& remote = *AppContext::remoteContext();
    auto klippet = *remote.insertNew<Klippet>("Klippet");
    klippet->setKlippetID(klippetId);
    klippet->setBid(klippetBid);
    auto user = *remote.insertNew<User>("User");
    // The numeric id and the bid have to name the same person, 1002 and u02, since some routes
    // take the one and some the other. The chat rows further down use 1002 as well.
    user->setUserID(1002);
    user->setBid(other);
    // The account's own row with the photo it uploaded, as the app announces it.
    auto own = *remote.insertNew<User>("User");
    own->setBid(me);
    // The address is put together from the service's media base and an icon the world already has,
    // so the success notice can be sent without uploading a picture first.
    own->setIcon(server_->mediaBase() + world_->users[2]["icon"].stringValue());
    auto comment = *remote.insertNew<Comment>("Comment");
    comment->setCommentText(std::string("what a song"));
    comment->setTargetId(klippetId);
    comment->setTargetKey(klippetBid);
    comment->setTargetType(1);
    comment->setCommentType(0);
    // A comment the account made, as the app holds it after the answer: its ids.
    auto storedComment = [this, &remote](const std::string& text) {
        // The lambda is called from inside the builders, so it looks in the store when its row is
        // sent and not when the table is built. At that earlier time the comment does not exist:
        // the postComments row above it has yet to run. Of several comments with the same text,
        // the one with the highest id, the newest, is taken.
        auto c = *remote.insertNew<Comment>("Comment");
        auto row = server_->store().rows("SELECT bid, comment_id FROM comments WHERE text = ? ORDER BY comment_id DESC LIMIT 1",
                                         {Value(text)});
        EXPECT_TRUE(row.ok() && !row->empty()) << text;
        // If the row is missing, the failure is already recorded and the comment goes back without
        // ids. The request is still sent and its row fails too, with the service's lines in the
        // message.
        if (row.ok() && !row->empty()) {
            c->setBid((*row)[0]["bid"].stringValue());
            c->setCommentId((*row)[0]["comment_id"].int64Value());
        }
        return c;
    };
    // Lies on the account's own klippet, which is what lets the featureComment row succeed; the
    // same builder is refused with 40003 for the comment on another's klippet. Its text is the key
    // by which storedComment finds it again, so the two strings must stay the same.
    auto ownComment = *remote.insertNew<Comment>("Comment");
    ownComment->setCommentText(std::string("on my own klippet"));
    ownComment->setTargetId(world_->klippets[0]["klippetId"].int64Value());
    ownComment->setTargetKey(ownBid);
    ownComment->setTargetType(1);
    ownComment->setCommentType(0);
    // The klippet the table posts, as the device holds it before its upload.
    auto postedKlippet = [this]() {
        // Also looked up at the time of sending. The caption in the query has to match the one the
        // postKlippet row sets, letter for letter, or both upload rows run with a klippet that has
        // no bid.
        auto k = *AppContext::localContext()->insertNew<Klippet>("Klippet");
        auto row = server_->store().rows("SELECT bid, klippet_id FROM klippets WHERE caption = 'contract #dance'");
        EXPECT_TRUE(row.ok() && !row->empty());
        if (row.ok() && !row->empty()) {
            k->setBid((*row)[0]["bid"].stringValue());
            k->setKlippetID((*row)[0]["klippet_id"].int64Value());
        }
        return k;
    };
    auto song = *remote.insertNew<Track>("Track");
    song->setTrackSource(std::string(kTrackSourceCatalogue));
    song->setTrackID(std::string("lib-77"));
    song->setTitle(std::string("Library Song"));
    song->setArtist(std::string("The library band"));
    // One object serves the friends, bind and unbind rows, so the account that is unbound is the
    // one that was bound.
    auto social = RHUserSocialMedia::initWithType(1);
    social->setMediaName("facebook");
    social->setSocialId("fb-1");
    social->setSocialToken("fb-token");
    auto people = std::make_shared<RHUsersListParameters>();
    // The same list goes to followUsers and then to unFollowUsers, so the pair undoes itself and
    // later rows find u03 as before.
    people->setUsers({std::make_shared<RHUsersFormParameters>("u03")});
    const std::string photo = home_.file("photo.jpg");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before a builder reads it. The space before the "a" is needed: a hex escape takes
    // in all hex digits that follow, and "a" is one.
    std::ofstream(photo, std::ios::binary) << "\xff\xd8\xff\xe0 a photo";
    // Registered by the last row of the table. After the sign-out the test signs in with this same
    // e-mail and password and deletes the account, so the literals here and there must agree.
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
    // The order is part of the test. Undoing rows follow the rows they undo (like, then unlike;
    // addTrack, then deleteTrack), and rows that look something up follow the row that creates it:
    // postKlippet before queryKlippetTicket, postComments before featureComment and deleteComment.
    // The account's klippet is deleted only after the comment rows that need it. A new row belongs
    // after whatever it depends on.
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
        {"likeComment", api, [storedComment](RHRequest& r) { likeComment(r, *storedComment("what a song")); }},
        {"unlikeComment", api, [storedComment](RHRequest& r) { unlikeComment(r, *storedComment("what a song")); }},
        {"featureComment (on another's klippet)", api, [storedComment](RHRequest& r) { featureComment(r, *storedComment("what a song")); },
         fails("40003")},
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
        {"queryMusicServerWithTagname", RHClient::musicServerClient(), [](RHRequest& r) { queryMusicServerWithTagname(r, "Chill", 20, 0); }, kMapsRecords},
        {"listMusicServerSongsWithKeyword", RHClient::musicServerClient(), [](RHRequest& r) { listMusicServerSongsWithKeyword(r, "o", 20, 0); }, kMapsRecords},
        {"refreshSongDetailsFromMusicServer", RHClient::musicServerClient(), [trackId](RHRequest& r) { refreshSongDetailsFromMusicServer(r, trackId); }, kMapsRecords},
        {"listSevenDigitalSongsWithKeyword", RHClient::musicServerClient(), [](RHRequest& r) { listSevenDigitalSongsWithKeyword(r, "o", 20, 0); }, kMapsRecords},
        {"listSongsWithKeyword", RHClient::musicServerClient(), [](RHRequest& r) { listSongsWithKeyword(r, "o", 15, 0); }, kMapsRecords},
        {"listiTunesSongsWithKeyword", RHClient::musicServerClient(), [](RHRequest& r) { listiTunesSongsWithKeyword(r, "o", 20, 0); }, kMapsRecords},
        // The outside catalogue's client (a song of the catalogue's source loads its details there).
        {"listiTunesSongsWithKeyword (the outside catalogue)", RHClient::itunesClient(), [](RHRequest& r) { listiTunesSongsWithKeyword(r, "o", 20, 0); }, kMapsRecords},
        {"refreshSongDetailsFromItunes", RHClient::itunesClient(), [trackId](RHRequest& r) { refreshSongDetailsFromItunes(r, trackId); }, kMapsRecords},
        {"queryMusicServerWithURL", RHClient::musicServerClient(), [](RHRequest& r) { queryMusicServerWithURL(r, "/search?tag=Chill&limit=20&offset=0"); }, kMapsRecords},
        // A sound category's song list on the music resource server.
        {"queryMusicResourceServerWithURL", RHClient::musicResourceServerClient(), [](RHRequest& r) { queryMusicResourceServerWithURL(r, "search/it?tag=Chill"); }, kMapsRecords},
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
        // The inbox decides a follow request by its sender's numeric user id.
        {"acceptFollow", api, [this](RHRequest& r) { acceptFollow(r, userIdOf("u09")); }},
        {"rejectFollow", api, [this](RHRequest& r) { rejectFollow(r, userIdOf("u10")); }},
        {"rejectFollow (by bid, nothing asked)", api, [](RHRequest& r) { rejectFollow(r, std::string("u10")); }},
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
        {"notifyUploadIconSuccess", api, [own](RHRequest& r) { notifyUploadIconSuccess(r, *own); }},
        {"readAdv", api, [](RHRequest& r) { readAdv(r, int64_t(5)); }},
        {"editUser", api, [](RHRequest& r) {
             // Changes the live session object and sends that, as the app does, so the new
             // nickname stays on the current user for the rest of the test.
             auto session = RHUserBasic::currentUser();
             session->setNickName("Ada Moss the Second");
             editUser(r, session);
         }},
        {"postKlippet", api, [](RHRequest& r) {
             // Made inside the builder, in the local context, because a klippet being posted has
             // no ids yet; those come from the service, and postedKlippet fetches them from the
             // store for the rows that follow.
             auto k = *AppContext::localContext()->insertNew<Klippet>("Klippet");
             k->setCaption(std::string("contract #dance"));
             postKlippet(r, k);
         }},
        {"queryKlippetTicket", api, [postedKlippet](RHRequest& r) { queryKlippetTicket(r, postedKlippet()); }},
        // Confirmed before its movie reached the storage host (the whole upload: SampleServiceTest).
        {"notifyUploadCloudSuccess (nothing uploaded)", api, [postedKlippet](RHRequest& r) { notifyUploadCloudSuccess(r, *postedKlippet()); },
         fails("40010")},
        {"postComments (on the account's klippet)", api, [ownComment](RHRequest& r) { postComments(r, ownComment); }},
        {"featureComment", api, [storedComment](RHRequest& r) { featureComment(r, *storedComment("on my own klippet")); }},
        {"unfeatureComment", api, [storedComment](RHRequest& r) { unfeatureComment(r, *storedComment("on my own klippet")); }},
        {"deleteComment", api, [storedComment](RHRequest& r) { deleteComment(r, *storedComment("on my own klippet")); }},
        {"deleteKlippet (another's)", api, [klippetBid](RHRequest& r) { deleteKlippet(r, klippetBid); }, fails("40003")},
        {"deleteKlippet", api, [ownBid](RHRequest& r) { deleteKlippet(r, ownBid); }},
        {"resetPassword", api, [](RHRequest& r) { resetPassword(r, world_->secrets.email); }},
        {"registerUser", api, [newcomer](RHRequest& r) { registerUser(r, newcomer); }},
    };
    // Created after the objects above and just before the first request, so the warnings counted
    // are those logged while requests are driven.
    CapturedLog log;
    size_t warningsBefore = 0;
    // Counts again from the start of the captured log at each call, so the number can only grow as
    // entries are added. A line counts when its level is Warning or higher and its text has "not
    // mapped"; a change to that wording in the mapper would make this check pass without checking.
    auto mappingWarnings = [&] {
        size_t n = 0;
        for (const auto& line : log.entries())
            if (line.level >= LogLevel::Warning && line.text.find("not mapped") != std::string::npos) ++n;
        return n;
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // The builder runs inside this call. Lookups such as storedComment and userIdOf therefore
        // see the store as the previous rows left it.
        const Outcome o = sendNewer(row.client, row.build);
        // Taken after every row, so the lines printed with a failure belong to the request that
        // failed and the code searched for below cannot come from an earlier row.
        const auto lines = server_->takeRequestLines();
        std::string seen;
        for (const auto& line : lines) seen += "\n  " + line;
        if (row.expect.success) {
            EXPECT_TRUE(o.success) << o.error << seen;
            if (row.expect.maps) { EXPECT_GT(o.mapped, 0u) << "the answer mapped no record" << seen; }
        } else {
            // The code is looked for in the service's line and not in the app's error. The bracket
            // before it and the space after it make the match exact: "[40004 " is not found in a
            // line with "[400041 ".
            EXPECT_FALSE(o.success) << seen;
            EXPECT_NE(seen.find("[" + row.expect.code + " "), std::string::npos) << seen;
        }
        const size_t warnings = mappingWarnings();
        EXPECT_EQ(warnings, warningsBefore) << "mapping warnings:" << seen;
        // Moved forward after the check, so a warning fails the row that caused it and not all the
        // rows after it.
        warningsBefore = warnings;
    }
    std::cout << "[ contract ] newer pipeline builders driven: " << rows.size() << "\n";

    // The content layer's request: the count of the account's drafts, kept once it is answered.
    RHVideoCacheUtil::uploadUserDraftKlippetNum();
    ASSERT_TRUE(waitFor([] { return !RHConfigurationUtil::sharedInstance().userDraftKlippetNum().isNull(); }, 60));
    EXPECT_NE(lineOf(server_->takeRequestLines(), "PUT /rest/v2/users/stat").find(" 200 "), std::string::npos);
    EXPECT_EQ(mappingWarnings(), warningsBefore);
    std::cout << "[ contract ] content builders driven: 1\n";

    // The older pipeline's builders.
    struct OlderRow {
        std::string name;
        std::function<void(RHORequest&)> build;
        // An empty pointer makes sendOlder choose the social client. The default also lets the
        // rows leave this field out.
        std::shared_ptr<NQClient> client = {};  // the social client unless named
    };
    // These rows run on the store as the newer pipeline left it, after the deletions, so they may
    // rely only on data that survived: users, lists and configuration. All of them must succeed,
    // as the row type has no field for an expected failure.
    const std::vector<OlderRow> older = {
        // The older sign-in: the account signs in again, on a session of its own.
        {"loginWithEmail", [](RHORequest& r) { r.loginWithEmail(world_->secrets.email, world_->secrets.password); }},
        {"listSongsWithKeyword", [](RHORequest& r) { r.listSongsWithKeyword("o", 20, 0); }, RHOClient::musicClient()},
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
        const Outcome o = sendOlder(row.build, row.client);
        std::string seen;
        // The lines are taken even when the request succeeds. Left in place they would be printed
        // with the next row's failure.
        for (const auto& line : server_->takeRequestLines()) seen += "\n  " + line;
        EXPECT_TRUE(o.success) << o.error << seen;
        EXPECT_EQ(mappingWarnings(), warningsBefore) << seen;
        // Counted once more after the check, for the same reason as in the first loop: one
        // warning, one failed row.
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
        // Only success is checked here. The builders fill plain requests, and sendMessaging's
        // success callback drops the answer's value, so the Outcome has no mapped records to look
        // at.
        const Outcome o = sendMessaging(row.build);
        std::string seen;
        for (const auto& line : server_->takeRequestLines()) seen += "\n  " + line;
        EXPECT_TRUE(o.success) << o.error << seen;
    }
    std::cout << "[ contract ] messaging builders driven: " << messaging.size() << "\n";

    // Sign-out last: the session ends, and a signed-in route then says so.
    const Outcome out = sendNewer(api, [](RHRequest& r) { logoutUser(r, RHUserBasic::currentUser()); });
    EXPECT_TRUE(out.success) << out.error;
    // The failure alone would also fit a lost connection, so the service's line has to carry code
    // 10001 for the route. This shows that the request arrived and was refused for want of a
    // session.
    const Outcome after = sendNewer(api, [](RHRequest& r) { getUserCompletedTasks(r); });
    EXPECT_FALSE(after.success);
    EXPECT_NE(lineOf(server_->takeRequestLines(), "GET /rest/v2/users/completedTasks").find("[10001 "), std::string::npos);

    // The account made above deletes itself: the session ends and it no longer signs in.
    auto login = [](const std::string& email, const std::string& password) {
        auto s = RHUserBasic::init();
        s->setEmail(email);
        s->setPassword(password);
        return [s](RHRequest& r) { loginUser(r, s, 0); };
    };
    // Works only because the registerUser row created this account in the table above; if that row
    // fails, this sign-in fails with it.
    mustSignIn("newcomer@reelhop.test", "s3cret-pass");
    const Outcome deleted = sendNewer(api, [](RHRequest& r) { deleteMe(r); });
    EXPECT_TRUE(deleted.success) << deleted.error;
    // Three checks that belong together: the deleted account's session no longer opens a signed-in
    // route, its e-mail and password are refused, and the world's account still signs in. Without
    // the last one, a service that refused every sign-in would pass the first two.
    EXPECT_FALSE(sendNewer(api, [](RHRequest& r) { getUserCompletedTasks(r); }).success);
    EXPECT_FALSE(sendNewer(api, login("newcomer@reelhop.test", "s3cret-pass")).success);
    EXPECT_TRUE(sendNewer(api, login(world_->secrets.email, world_->secrets.password)).success);
    std::cout << "[ contract ] builders after the sign-out driven: 1\n";

    // The ops log sender: a report reaches the collector with the configured credentials and is
    // kept; with other credentials the collector refuses it and keeps nothing.
    const int64_t reports = rowsIn("error_reports");
    RHALServerLogSender::sharedInstance().logError(Error::invalidArgument("a report for the collector"));
    // logError reports nothing back, so the test watches the table for the new row. The newest
    // report is then read by its highest id.
    ASSERT_TRUE(waitFor([&] { return rowsIn("error_reports") == reports + 1; }, 60));
    auto detail = server_->store().scalar("SELECT detail FROM error_reports ORDER BY report_id DESC LIMIT 1");
    ASSERT_TRUE(detail.ok());
    EXPECT_NE(detail->stringValue().find("a report for the collector"), std::string::npos) << detail->stringValue();
    EXPECT_NE(lineOf(server_->takeRequestLines(), "POST /collect").find(" 200 "), std::string::npos);
    // Changed only after the accepted report has been checked. The setting is shared by the whole
    // app, so any step added below this line would send its reports with the wrong password.
    AppConfiguration::shared().set(kLogCollectorPasswordKey, Value("not-the-password"));
    auto refused = std::make_shared<std::optional<Error>>();
    auto done = std::make_shared<bool>(false);
    // The failure callback stores the error first and sets done last, both in one statement by the
    // comma operator, so once the wait ends the error is there to be checked.
    auto report = NQRequest::requestWithSuccessBlock([done](const Value&) { *done = true; },
                                                     [done, refused](const Error& e) { *refused = e, *done = true; });
    report->setShouldAutoHandleError(false);
    // Built by hand instead of through logError, because that call offers no callback and a
    // refusal leaves no row to wait for. The type and the client are the log sender's own.
    sendReportWithType(*report, kLogReportType, Value{{"error", Value{{"domain", "sample"}, {"code", int64_t(1)}}}});
    NQClient::sharedInstance<RHALClient>()->enqueueRequest(report);
    ASSERT_TRUE(waitFor([&] { return *done; }, 60));
    // The refusal is shown from three sides: the app got an error, the table did not grow, and the
    // service logged 401.
    EXPECT_TRUE(refused->has_value());
    EXPECT_EQ(rowsIn("error_reports"), reports + 1);
    EXPECT_NE(lineOf(server_->takeRequestLines(), "POST /collect").find(" 401 "), std::string::npos);
    std::cout << "[ contract ] ops log sender driven: 1\n";
}

// Each change the app makes through its own builders is in the store after the service starts
// again, and the counts the answers carry follow the rows.
TEST_F(ServiceContractTest, EveryChangeIsKeptAcrossARestartAndTheCountsFollow) {
    mustSignIn(world_->secrets.email, world_->secrets.password);
    // Another's klippet the account does not like yet.
    std::string klippetBid;
    int64_t klippetId = 0;
    // Starts at 1 because klippets[0] is the account's own. A klippet already liked will not do: a
    // second like would leave likedNum where it was, and the table below expects it to rise by 1.
    // The search stops at the first match, and the assertion after it catches a world in which all
    // are liked.
    for (size_t i = 1; i < world_->klippets.size() && klippetBid.empty(); ++i) {
        const std::string bid = world_->klippets[i]["bid"].stringValue();
        if (!apiGet("rest/v2/klippets/" + bid)["result"]["liked"].boolValue()) {
            klippetBid = bid;
            klippetId = world_->klippets[i]["klippetId"].int64Value();
        }
    }
    ASSERT_FALSE(klippetBid.empty());
    // One change goes through its fields in time order: measure, build, measure again, and after
    // the restart kept. The first three show that the change took effect and moved its count; the
    // last shows that it was written to the folder and not just held in memory.
    struct Change {
        std::string name;
        std::function<void(RHRequest&)> build;
        std::function<int64_t()> measure;  // a count the change moves
        int64_t by;                                            // how far
        std::function<bool()> kept;        // what is there after the restart
    };
    // Needs the klippet id found above, so it is made after the search. Its text is what the kept
    // check looks for in the list.
    auto comment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    comment->setCommentText(std::string("kept across the restart"));
    comment->setTargetId(klippetId);
    comment->setTargetType(1);
    // The changes touch different people on purpose, u08 to follow, u12 to block and u09 to
    // accept, so none of them undoes what another has to show after the restart.
    const std::vector<Change> changes = {
        {"like", [klippetId](RHRequest& r) { likeKlippetByID(r, klippetId); },
         [this, klippetBid]() { return apiGet("rest/v2/klippets/" + klippetBid)["result"]["likedNum"].int64Value(); }, 1,
         [this, klippetBid]() { return apiGet("rest/v2/klippets/" + klippetBid)["result"]["liked"].boolValue(); }},
        {"comment", [comment](RHRequest& r) { postComments(r, comment); },
         [this, klippetBid]() { return apiGet("rest/v2/klippets/" + klippetBid)["result"]["commentNum"].int64Value(); }, 1,
         [this, klippetId]() {
             // Searches the content of the klippet's comment list for the text. An answer without
             // that list has size 0, so the loop does not run and the result is false.
             const Value rows = apiGet("rest/v2/comments/listByKlippetId?klippetId=" + std::to_string(klippetId))["result"]["content"];
             for (size_t i = 0; i < rows.size(); ++i)
                 if (rows[i]["commentText"].stringValue() == "kept across the restart") return true;
             return false;
         }},
        {"follow", [](RHRequest& r) { followUserBID(r, std::string("u08")); },
         [this]() { return apiGet("rest/v2/users/u08")["result"]["fansNum"].int64Value(); }, 1,
         [this]() { return apiGet("rest/v2/users/u08")["result"]["followed"].boolValue(); }},
        {"block", [](RHRequest& r) { blockUser(r, std::string("u12"), std::nullopt); },
         [this]() { return apiGet("rest/v2/users/blocklist?pageNo=1&pageSize=20")["result"]["totalElements"].int64Value(); }, 1,
         [this]() { return apiGet("rest/v2/users/u12")["result"]["blocked"].boolValue(); }},
        {"edit", [](RHRequest& r) {
             // A nickname moves no count, so this change measures 0 before and 0 after with a step
             // of 0, and the proof lies in the kept check alone, which reads the name back from
             // the service.
             auto session = RHUserBasic::currentUser();
             session->setNickName("Ada Kept");
             editUser(r, session);
         },
         []() { return int64_t(0); }, 0,
         [this]() { return apiGet("rest/v2/users/me")["result"]["nickName"].stringValue() == "Ada Kept"; }},
        {"accept a follow request", [this](RHRequest& r) { acceptFollow(r, userIdOf("u09")); },
         [this]() { return apiGet("rest/v2/users/me")["result"]["fansNum"].int64Value(); }, 1,
         [this]() { return apiGet("rest/v2/users/u09")["result"]["following"].boolValue(); }},
        {"post", [](RHRequest& r) {
             auto k = *AppContext::localContext()->insertNew<Klippet>("Klippet");
             // The tag in the caption gives the restart check something to ask for: the tag's
             // route must answer with a result once the post is kept.
             k->setCaption(std::string("a kept post #kepttag"));
             postKlippet(r, k);
         },
         [this]() { return rowsIn("klippets"); }, 1,
         [this]() { return !apiGet("rest/v2/tags?tag=kepttag")["result"].isNull(); }},
    };
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name);
        // Measured right before the change, not once for all at the start, so what earlier changes
        // did to the same count makes no difference. With 7 likes before, the check after the like
        // asks for 8.
        const int64_t before = c.measure();
        const Outcome o = sendNewer(RHClient::sharedClient(), c.build);
        // Fatal, unlike the checks after the restart: if a change was refused, there is no sense
        // in asking whether it was kept.
        ASSERT_TRUE(o.success) << o.error;
        EXPECT_EQ(c.measure(), before + c.by);
    }
    // The service ends and starts again on the same folder: the app stays signed in.
    startService();
    // All changes are checked after a single restart, so each must have lasted alongside the
    // others. No new sign-in happens in between; the GETs use the cookie the app already had, so
    // they also show that the session outlived the service.
    for (const auto& c : changes) {
        SCOPED_TRACE(c.name + " after the restart");
        EXPECT_TRUE(c.kept());
    }
    // The counts of a profile are its lists' lengths.
    const Value me = apiGet("rest/v2/users/me")["result"];
    EXPECT_EQ(me["fansNum"].int64Value(), apiGet("rest/v2/users/fanslist?pageNo=1&pageSize=100")["result"]["totalElements"].int64Value());
    EXPECT_EQ(me["followNum"].int64Value(), apiGet("rest/v2/users/followlist?pageNo=1&pageSize=100")["result"]["totalElements"].int64Value());
}

// Conversations outlive a restart of the service, as the app meets them when both start again:
// its messaging client signs in by itself with the account it was given, a message it sent still
// waits for its receiver, and the first conversations are not sent again (one the person removed
// stays removed).
TEST_F(ServiceContractTest, ConversationsAreKeptAcrossARestartAndTheFirstOnesAreNotSentAgain) {
    mustSignIn(world_->secrets.email, world_->secrets.password);
    const int64_t myId = server_->store().scalar("SELECT user_id FROM users WHERE bid = ?", {Value(world_->accountBid)})->int64Value();
    // The chat knows a user by this name, made of "rh" and the numeric id: user 1002 is "rh1002".
    // It is used below as the mailbox's account and as the name under which the friend sees the
    // conversation.
    const std::string mine = "rh" + std::to_string(myId);
    MQEngine::sharedInstance().setUpWithApp(MQAppBase::sharedInstanceOf<RHMQAppBase>());
    // Two layers with two meanings: the outer one is filled when the login has answered, the inner
    // one holds an error if it failed. The wait looks at the outer one, and the assertion after it
    // needs the inner one to be empty.
    std::optional<std::optional<Error>> login;
    MQEngine::sharedInstance().loginWithReelhopUserCompletion([&](const Value&, const std::optional<Error>& e) { login = e; });
    ASSERT_TRUE(waitFor([&] { return login.has_value(); }, 60));
    ASSERT_FALSE(*login) << (*login)->debugDescription();
    // Two conversations are the least this test can work with: one with the friend, which is kept,
    // and one that is removed.
    ASSERT_TRUE(waitFor([] { return ImClient::shared().conversations().size() >= 2; }, 60));
    // Everything handed out was acknowledged: the mailbox the store keeps is empty.
    auto waiting = [this](const std::string& account) {
        auto n = server_->store().scalar("SELECT COUNT(*) FROM chat_mailbox WHERE account = ?", {Value(account)});
        return n.ok() ? n->int64Value() : -1;
    };
    // Has to hold before the restart. A message still waiting would be handed out again at the
    // next sign-in, and that could bring back the removed conversation and look as if the first
    // ones had been sent again.
    ASSERT_TRUE(waitFor([&] { return waiting(mine) == 0; }, 60));
    std::string friendChatter, removed;
    for (const auto& c : ImClient::shared().conversations()) {
        const ImMessagePtr latest = c->latestMessage();  // a loaded copy: held while its body is read
        const auto* body = latest ? latest->firstBody() : nullptr;
        // The friend is known by the text of its greeting, since the test has no fixed name for
        // it. The first conversation with any other latest message, or with none, becomes the one
        // to remove.
        if (body && body->text == "Hi! Welcome to Reelhop.") friendChatter = c->chatter();
        else if (removed.empty()) removed = c->chatter();
    }
    ASSERT_FALSE(friendChatter.empty());
    ASSERT_FALSE(removed.empty());
    ASSERT_TRUE(ImClient::shared().removeConversation(removed, true));
    // Counted after the removal. This is the number that must still stand after the restart: with
    // 3 conversations at first it is 2, and a third one coming back would show.
    const size_t conversations = ImClient::shared().conversations().size();
    auto send = [](const std::string& to, const std::string& text) {
        // Returns only when the message has been delivered to the service, so the two calls to
        // send fix the order in which the friend must later receive them.
        auto m = ImClient::shared().asyncSendMessage(ImMessage::make(to, {ImMessageBody::textBody(text)}));
        EXPECT_TRUE(waitFor([&] { return m->deliveryState.get() == kImDeliveryDelivered; }, 60)) << text;
    };
    send(friendChatter, "kept for my friend");

    // Both end; the service starts again on its folder, then the app with its messaging client.
    ImClient::resetSharedForTesting();
    startService();
    MQEngine::sharedInstance().setUpWithApp(MQAppBase::sharedInstanceOf<RHMQAppBase>());
    // No login is called after the restart; the set-up alone has to bring the client back with its
    // stored account.
    ASSERT_TRUE(waitFor([] { return ImClient::shared().isLoggedIn(); }, 60)) << "the stored messaging account no longer signs in";
    // A message sent now is acknowledged after whatever the sign-in handed out.
    send(friendChatter, "and one after the restart");
    // The check below is that something did not happen, so the client must first have worked
    // through all it received. The message sent just before marks that point; without it the count
    // could be read before a repeated greeting had arrived.
    ImClient::shared().waitUntilIdle();
    EXPECT_EQ(ImClient::shared().conversations().size(), conversations);
    for (const auto& c : ImClient::shared().conversations()) EXPECT_NE(c->chatter(), removed);

    // The friend signs in: both messages wait for it, in the order they were sent.
    auto password = server_->store().scalar("SELECT password FROM chat_accounts WHERE account = ?", {Value(friendChatter)});
    ASSERT_TRUE(password.ok() && password->isString());
    // The friend gets a fresh client. The app is registered on it directly and not through
    // MQEngine, whose set-up would sign in the stored account of the first user, as seen above.
    ImClient::resetSharedForTesting();
    const auto app = MQAppBase::sharedInstanceOf<RHMQAppBase>();
    ImClient::shared().registerApp(app->appKey(), app->pushCertName());
    ImError friendLogin;
    bool answered = false;
    // Two values are needed because an empty error means success: answered says that the callback
    // ran, and friendLogin says with what result.
    ImClient::shared().asyncLogin(friendChatter, password->stringValue(), [&](const Value&, const ImError& e) {
        friendLogin = e;
        answered = true;
    });
    ASSERT_TRUE(waitFor([&] { return answered; }, 60));
    ASSERT_FALSE(friendLogin) << friendLogin->debugDescription();
    // The conversation is null until its first message arrives, hence the test of c before its
    // messages are loaded. Waiting for two leaves time for the second one.
    ASSERT_TRUE(waitFor([&] {
        auto c = ImClient::shared().conversationForChatter(mine);
        return c && c->loadMessages(10).size() >= 2;
    }, 60));
    const auto received = ImClient::shared().conversationForChatter(mine)->loadMessages(10);
    ASSERT_GE(received.size(), 2u);
    // Read from the end, because the conversation may hold earlier messages. With 3 loaded, the
    // indexes looked at are 1 and 2. The size check above keeps the subtraction from going below
    // zero.
    EXPECT_EQ(received[received.size() - 2]->firstBody()->text, "kept for my friend");
    EXPECT_EQ(received.back()->firstBody()->text, "and one after the restart");
    // Leaves no client signed in as the friend for the tests that run after this one.
    ImClient::resetSharedForTesting();
}

// Requests in flight together (the app's client sends them side by side; the service answers on
// several threads): every change is applied once, and the counts agree with the lists.
TEST_F(ServiceContractTest, ChangesSentTogetherAreAllKeptAndTheCountsAgree) {
    mustSignIn(world_->secrets.email, world_->secrets.password);
    // A klippet other than the one most tests here use, with its comment count read first, since
    // the world may have given it comments already.
    const std::string klippetBid = world_->klippets[2]["bid"].stringValue();
    const int64_t klippetId = world_->klippets[2]["klippetId"].int64Value();
    const int64_t before = apiGet("rest/v2/klippets/" + klippetBid)["result"]["commentNum"].int64Value();
    constexpr int kComments = 16;
    // Shared with the callbacks, which may outlive the wait below if it times out. A failure
    // raises both counters, so done reaches the total even when requests are refused and the wait
    // does not have to run out.
    auto done = std::make_shared<int>(0);
    auto failed = std::make_shared<int>(0);
    // The loop does not wait between sends, which is the point: the requests have to overlap. Each
    // gets a comment object and a text of its own.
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
    // 16 comments and 6 follows make 22 answers to wait for.
    const int total = kComments + int(people.size());
    ASSERT_TRUE(waitFor([&] { return *done == total; }, 120));
    EXPECT_EQ(*failed, 0);

    const Value k = apiGet("rest/v2/klippets/" + klippetBid)["result"];
    // The count in the klippet's answer must have risen by exactly 16, and the list has to report
    // the same total. A count raised by reading, adding and writing without protection would end
    // lower here; a request applied twice would end higher.
    EXPECT_EQ(k["commentNum"].int64Value(), before + kComments);
    const Value list = apiGet("rest/v2/comments/listByKlippetId?klippetId=" + std::to_string(klippetId))["result"];
    EXPECT_EQ(list["totalElements"].int64Value(), k["commentNum"].int64Value());
    // A set drops duplicates, so its size reaches the expected number only if the ids all differ.
    // It is read from the store to be independent of how a route pages its list.
    std::set<int64_t> ids;
    auto rows = server_->store().rows("SELECT comment_id FROM comments WHERE klippet_id = ?", {Value(klippetId)});
    ASSERT_TRUE(rows.ok());
    for (const auto& row : *rows) ids.insert(row["comment_id"].int64Value());
    EXPECT_EQ(int64_t(ids.size()), before + kComments);  // no two comments share an id
    const Value me = apiGet("rest/v2/users/me")["result"];
    EXPECT_EQ(me["followNum"].int64Value(), apiGet("rest/v2/users/followlist?pageNo=1&pageSize=100")["result"]["totalElements"].int64Value());
    // Either answer will do: the follow is in force, or it stands as a request the other person
    // has yet to accept.
    for (const auto& bid : people) EXPECT_TRUE(apiGet("rest/v2/users/" + bid)["result"]["followed"].boolValue() ||
                                               apiGet("rest/v2/users/" + bid)["result"]["userRequestDTO"]["follow"].boolValue()) << bid;
}

// The store keeps no password as it was typed; a changed password signs in after a restart and
// the old one no longer does.
TEST_F(ServiceContractTest, PasswordsAreKeptHashedAndAChangedOneSignsInAfterARestart) {
    mustSignIn(world_->secrets.email, world_->secrets.password);
    auto stored = server_->store().scalar("SELECT password FROM users WHERE bid = ?", {Value(world_->accountBid)});
    ASSERT_TRUE(stored.ok());
    // rfind with position 0 tests only the start of the string, so the result 0 means that the
    // value begins with this prefix. The line after it makes sure that the password does not
    // appear anywhere in the rest.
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
    // The hash alone is not proof enough: one made from the wrong text would have the same prefix.
    // Only a sign-in with the original password shows that the right text was hashed.
    mustSignIn(world_->secrets.email, world_->secrets.password);

    auto session = RHUserBasic::currentUser();
    // The change needs both passwords on the session object, the old one to prove who is asking
    // and the new one to take its place; the builder reads them from there.
    session->setOldPassword(world_->secrets.password);
    session->setReplacePassword("a-new-pass-77");
    const Outcome changed = sendNewer(RHClient::sharedClient(), [session](RHRequest& r) { changePassword(r, *session); });
    ASSERT_TRUE(changed.success) << changed.error;
    // Restarted before any sign-in with the new password, so the answers below rest on what was
    // written to the folder.
    startService();
    // Returns the Outcome and asserts nothing, unlike mustSignIn, because one of the two calls has
    // to fail.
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
    // The handle goes in through the e-mail field, as the same builder serves both; telling them
    // apart is left to the service.
    byHandle->setEmail("adamoss");
    byHandle->setPassword("a-new-pass-77");
    EXPECT_TRUE(sendNewer(RHClient::sharedClient(), [byHandle](RHRequest& r) { loginUser(r, byHandle, 0); }).success);
}

// Bad input gets a clear error and changes nothing: an unknown route, unknown ids, bodies that are
// not what the route reads, a text too long, a follow of oneself, a request without a session.
// A hashtag's count is the length of the lists its page shows the viewer: the klippets of an
// author the account blocks leave the count with the lists, and come back with them.
TEST_F(ServiceContractTest, AHashtagCountsTheKlippetsItsListsShow) {
    mustSignIn(world_->secrets.email, world_->secrets.password);
    const int64_t klippetId = world_->klippets[1]["klippetId"].int64Value();
    // The tag is taken from the store, so the test does not depend on what the world happened to
    // generate. scalar gives a single value, so a klippet with several tags is tested with one of
    // them.
    auto tagRow = server_->store().scalar("SELECT tag FROM klippet_tags WHERE klippet_id = ?", {Value(klippetId)});
    ASSERT_TRUE(tagRow.ok() && tagRow->isString());
    const std::string tag = tagRow->stringValue();
    auto owner = server_->store().scalar("SELECT owner FROM klippets WHERE klippet_id = ?", {Value(klippetId)});
    ASSERT_TRUE(owner.ok());
    const std::string author = owner->stringValue();
    ASSERT_FALSE(author.empty());
    // Walks the list to its end by asking for the rows after the n already seen, until an answer
    // is empty. The page size is not assumed: with 45 klippets and pages of 20, the offsets are 0,
    // 20, 40 and 45. The guard stops after 50 requests, so a route that ignored the offset could
    // not keep the loop going for ever.
    auto listed = [this, &tag](const char* list) {
        int64_t n = 0;
        for (int guard = 0; guard < 50; ++guard) {
            const Value rows = apiGet(std::string("rest/v2/klippets/") + list + "?tag=" + tag + "&offset=" + std::to_string(n))["result"]["content"];
            if (rows.size() == 0) break;
            n += int64_t(rows.size());
        }
        return n;
    };
    auto counted = [this, &tag] { return apiGet("rest/v2/tags?tag=" + tag)["result"]["klippetNum"].int64Value(); };
    const int64_t before = counted();
    // The tag was taken from an existing klippet, so zero would mean that the count is wrong, and
    // the comparison of empty lists below would prove nothing.
    ASSERT_GT(before, 0);
    EXPECT_EQ(listed("listByTag4Recent"), before);
    EXPECT_EQ(listed("listByTag4Popular"), before);

    ASSERT_TRUE(sendNewer(RHClient::sharedClient(), [author](RHRequest& r) { blockUser(r, author, std::nullopt); }).success);
    // Must be smaller, since at least the klippet the tag came from belongs to the blocked author.
    // How much smaller depends on the world, so the exact number is checked against the two lists.
    const int64_t blocked = counted();
    EXPECT_LT(blocked, before);
    EXPECT_EQ(listed("listByTag4Recent"), blocked);
    EXPECT_EQ(listed("listByTag4Popular"), blocked);

    ASSERT_TRUE(sendNewer(RHClient::sharedClient(), [author](RHRequest& r) { unblockUser(r, author, std::nullopt); }).success);
    // Back to the full number, which shows that blocking hides the klippets from this viewer and
    // does not remove them from the tag.
    EXPECT_EQ(counted(), before);
}

TEST_F(ServiceContractTest, BadInputIsRefusedWithAClearErrorAndChangesNothing) {
    mustSignIn(world_->secrets.email, world_->secrets.password);
    const std::string me = world_->accountBid;
    const int64_t klippetId = world_->klippets[1]["klippetId"].int64Value();
    // The tables a wrongly accepted case would write to. They are counted after the sign-in, so
    // nothing that signing in may write is mistaken for the effect of a bad request.
    const std::vector<std::string> tables = {"likes", "comments", "follows", "blocks", "klippets", "users", "notifications"};
    std::map<std::string, int64_t> before;
    for (const auto& t : tables) before[t] = rowsIn(t);

    auto longComment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    longComment->setCommentText(std::string(5000, 'x'));
    longComment->setTargetId(klippetId);
    auto lostComment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    lostComment->setCommentText(std::string("to nowhere"));
    // An id the world has no klippet for; the like of an unknown klippet below uses the same
    // number.
    lostComment->setTargetId(int64_t(999999));
    struct Bad {
        std::string name;
        std::function<void(RHRequest&)> build;
        std::string line;  // the start of the service's log line: method, path, status, error code
    };
    // The prefixes show two kinds of refusal. A request the route cannot read ends with HTTP 400,
    // and an unknown path with 404. A well-formed request that names something missing, or
    // oneself, is answered with HTTP 200 and an error inside the envelope, so the app must still
    // report it as failed.
    const std::vector<Bad> cases = {
        {"an unknown route", [](RHRequest& r) { rhbuild::setShape(r, RHRequestType::Get, RHParameterType::Json); r.setPath("rest/v2/nothing/here"); },
         "GET /rest/v2/nothing/here 404"},
        {"an unknown klippet", [](RHRequest& r) { likeKlippetByID(r, int64_t(999999)); }, "PUT /rest/v2/klippets/999999/like 200"},
        {"an unknown user", [](RHRequest& r) { followUserBID(r, std::string("nobody")); }, "POST /rest/v2/users/follow/nobody 200"},
        {"oneself", [me](RHRequest& r) { followUserBID(r, me); }, "POST /rest/v2/users/follow/" + me + " 200"},
        {"loop counts that are not counts", [](RHRequest& r) { readKlippetDict(r, Value{{"k1002", "many"}}); },
         "POST /rest/v2/klippets/loop 400"},
        {"loop counts that are not an object", [](RHRequest& r) {
             // Put together by hand, because the app's own builder takes a table of counts; the
             // array with one number is a body it would not be given in normal use.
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
        // Needed for the cases answered with status 200 above all: the app has to read the
        // envelope's error and not trust the status.
        EXPECT_FALSE(o.success);
        const auto lines = server_->takeRequestLines();
        std::string seen;
        for (const auto& line : lines) seen += "\n  " + line;
        bool found = false;
        // Goes through all lines taken, since the first case may also find those of the sign-in. A
        // line counts if it starts with the case's method, path and status, and it must then also
        // hold a bracketed error.
        for (const auto& line : lines)
            if (line.rfind(c.line, 0) == 0) {
                found = true;
                // The error says what is wrong.
                EXPECT_NE(line.find(" ["), std::string::npos) << line;
            }
        EXPECT_TRUE(found) << seen;
    }
    // Compared once after all the cases, so a difference names the table but not the case that
    // caused it.
    for (const auto& t : tables) EXPECT_EQ(rowsIn(t), before[t]) << t;

    // Without a session a signed-in route says so; the unknown route's answer names it.
    RHUserBasic::currentUser()->logout();
    const Outcome signedOut = sendNewer(RHClient::sharedClient(), [](RHRequest& r) { listUserBlockedPageNo(r, 1, 20); });
    EXPECT_FALSE(signedOut.success);
    // These requests bypass the app's pipeline and keep just its pinning, so the bare status and
    // body can be read before any envelope handling. The policy has to be in the configuration
    // before the session is made from it.
    HttpSession::Configuration config;
    config.securityPolicy = RHSecurityPolicy::sharedInstance().securityPolicy();
    auto session = HttpSession::create(config);
    // Outside the API's routes and inside them.
    for (const std::string path : {"/no/such/route", "/rest/v2/no/such/route"}) {
        SCOPED_TRACE(path);
        // Empty until the callback has run; then it holds either a response or a transport error.
        // A 404 is a response, so ok() must be true here, and the status is checked separately.
        std::optional<Result<HttpResult>> out;
        auto task = session->dataTask(HttpRequest(AppConfiguration::shared().apiBaseURL() + path),
                                      [&](Result<HttpResult> r) { out = std::move(r); });
        task->resume();
        ASSERT_TRUE(waitFor([&] { return out.has_value(); }));
        ASSERT_TRUE(out->ok()) << out->error().debugDescription();
        EXPECT_EQ((**out).response.statusCode(), 404);
        auto body = Value::fromJson(std::string((**out).body.begin(), (**out).body.end()));
        ASSERT_TRUE(body.ok());
        // The message is compared as a whole, with the method and the path asked for, so a person
        // reading it can see which request went astray. For the first path it is "no such route:
        // GET /no/such/route".
        EXPECT_EQ((*body)["errorMsg"].stringValue(), "no such route: GET " + path) << body->toJson();
    }
}

}  // namespace
}  // namespace rh::test
