// The user, song, sound-category, hashtag, comment and configuration builders: what each puts on the
// request, without sending it.
#include "ApiTestSupport.h"
#include "api/RHRequestComment.h"
#include "api/RHRequestSong.h"
#include "api/RHRequestUser.h"
#include "platform/mapping/Parameterization.h"
#include "store/Album.h"
#include "store/Artist.h"
#include "store/Comment.h"
#include "store/Notification.h"
#include "store/RHPageMappingResult.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/Track.h"
#include "store/User.h"

namespace rh::test {
namespace {

class RHRequestBuildersTest : public ApiTest {};

// One builder call and what it must leave on the request. A path of nullopt means the builder set
// none, and params of "null" means it set no parameters, which differs from an empty object.
struct BuilderRow {
    const char* name;
    std::function<void(RHRequest&)> build;
    unsigned type;
    unsigned form;
    std::optional<std::string> path;
    std::string params;
    bool login;
    std::vector<std::pair<std::string, bool>> answers;  // key path, any status
};

// Runs each builder on its own new request, so nothing set by one row can reach the next. Nothing
// is sent: the checks read what the builder stored.
void checkRows(const std::vector<BuilderRow>& rows) {
    for (const auto& row : rows) {
        // Adds the row's name to any failure below, which would otherwise point to the same line
        // for all rows.
        SCOPED_TRACE(row.name);
        auto request = RHRequest::requestWithSuccessBlock({}, {});
        row.build(*request);
        EXPECT_EQ(request->requestType(), row.type);
        EXPECT_EQ(request->parameterType(), row.form);
        EXPECT_EQ(request->path(), row.path);
        // Compared as text, so the expected JSON must be compact and have its keys in sorted
        // order, as in "nick", "pageNo", "pageSize".
        EXPECT_EQ(request->params().toJson(), row.params);
        EXPECT_EQ(request->loginRequired(), row.login);
        std::vector<std::pair<std::string, bool>> answers;
        for (const auto& d : request->responseDescriptors()) {
            EXPECT_TRUE(d.mapping) << d.resultKey();
            // 404 serves as the sample of a status outside success: a descriptor that accepts it
            // is recorded as taking any status, one that does not as false.
            answers.emplace_back(d.resultKey(), d.statusCodes.contains(404));
        }
        // Compares order and number too. A builder that adds "result" before "result.content", or
        // one descriptor too few, fails even if the key paths are right.
        EXPECT_EQ(answers, row.answers);
    }
}

// Written as plain numbers, so a renumbering of the request or parameter types in the app makes
// the rows fail instead of passing along with it.
constexpr unsigned GET = 2, POST = 3, MPOST = 4, PUT = 6, DEL = 7, JSON = 1, FORM = 2;

TEST_F(RHRequestBuildersTest, UserBuildersSetMethodPathParametersLoginAndAnswers) {
    // The current user is shared with the app code, and some builders read it without being handed
    // it. That is how the id set next reaches the profile lookup, which takes only an id and a
    // flag.
    auto session = RHUserBasic::currentUser();
    // Appears in the rows for user "0" as "?myself=900". The row for "u/.." shows that other ids
    // go without it.
    session->setUserId("900");
    // The two passwords come out under other names: the old one as "oldPwd" and the replacement as
    // "newPwd".
    session->setOldPassword("old");
    session->setReplacePassword("new");
    // No token is set on this account, so the social friends row covers that case: "socialToken"
    // is sent as an empty string and not left out.
    auto account = RHUserSocialMedia::initWithType(5);
    account->setMediaName("Facebook");
    account->setSocialId("fb1");
    // The list itself does not show in the table, where the bulk follow row expects "null" params:
    // it travels as the post object, which a later test maps to JSON.
    auto users = std::make_shared<RHUsersListParameters>();
    users->addUser(std::make_shared<RHUsersFormParameters>("b1"));
    checkRows({
        {"logout", [&](RHRequest& r) { logoutUser(r, session); }, POST, JSON, "/v2/logout.do", "null", true, {}},
        {"change password", [&](RHRequest& r) { changePassword(r, *session); }, POST, FORM, "rest/v2/users/changePwd",
         R"({"newPwd":"new","oldPwd":"old"})", true, {}},
        {"reset password", [](RHRequest& r) { resetPassword(r, "a+b&c@x.test"); }, GET, FORM,
         "rest/v2/users/forget?email=a%2Bb%26c@x.test", "null", false, {}},
        {"delete me", [](RHRequest& r) { deleteMe(r); }, DEL, FORM, "rest/v2/users/me", "null", true, {}},
        {"social list", [](RHRequest& r) { listUserSocial(r); }, GET, JSON, "rest/v2/users/sociallist", "null", true,
         {}},
        {"me", [](RHRequest& r) { getUserByBId(r, "anything", true); }, GET, JSON, "rest/v2/users/me", "null", true,
         {{"result", true}}},
        {"user 0", [](RHRequest& r) { getUserByBId(r, "0", false); }, GET, JSON, "rest/v2/users/0?myself=900", "null",
         true, {{"result", true}}},
        {"user (null)", [](RHRequest& r) { getUserByBId(r, "(null)", false); }, GET, JSON,
         "rest/v2/users/0?myself=900", "null", true, {{"result", true}}},
        {"user", [](RHRequest& r) { getUserByBId(r, "u/..", false); }, GET, JSON, "rest/v2/users/u%2F..", "null", true,
         {{"result", true}}},
        {"handle", [](RHRequest& r) { getUserByUniqueHandler(r, "h"); }, GET, JSON, "rest/v2/users/findHandle",
         R"({"handle":"h"})", true, {{"result", true}}},
        {"tasks", [](RHRequest& r) { getUserCompletedTasks(r); }, GET, JSON, "rest/v2/users/completedTasks", "null",
         true, {{"result", true}}},
        {"complete", [](RHRequest& r) { completeTask(r, 3); }, PUT, FORM, "rest/v2/users/complete?taskId=3", "null",
         true, {}},
        {"follow list", [](RHRequest& r) { listUserRelationByBID(r, "b1", true, 1, 20); }, GET, JSON,
         "rest/v2/users/followlist", R"({"pageNo":1,"pageSize":20,"userId":"b1"})", true,
         {{"result.content", true}, {"result", true}}},
        {"fans without bid", [](RHRequest& r) { listUserRelationByBID(r, std::nullopt, false, 1, 20); }, GET, JSON,
         "rest/v2/users/fanslist", "null", true, {{"result.content", true}, {"result", true}}},
        {"post notify list", [](RHRequest& r) { listUserPostNotifyPageNo(r, 2, 10); }, GET, JSON,
         "rest/v2/users/postnotifylist", R"({"pageNo":2,"pageSize":10})", true,
         {{"result.content", true}, {"result", true}}},
        {"blocked", [](RHRequest& r) { listUserBlockedPageNo(r, 1, 10); }, GET, JSON, "rest/v2/users/blocklist",
         R"({"pageNo":1,"pageSize":10})", true, {{"result.content", true}, {"result", true}}},
        {"bff", [](RHRequest& r) { listUserBFFPageNo(r, 1, 10); }, GET, JSON, "rest/v2/users/bfflist",
         R"({"pageNo":1,"pageSize":10})", true, {{"result.content", true}, {"result", true}}},
        {"featured", [](RHRequest& r) { listFeaturedUserWithPageNo(r, 1, 10); }, GET, JSON, "rest/v2/users/featured",
         R"({"pageNo":1,"pageSize":10})", true, {{"result.content", true}, {"result", true}}},
        {"find nick", [](RHRequest& r) { searchUserWithNickname(r, "n", 1, 10); }, GET, JSON, "rest/v2/users/find",
         R"({"nick":"n","pageNo":1,"pageSize":10})", true, {{"result.content", true}, {"result", true}}},
        {"find handles", [](RHRequest& r) { searchUserWithHandler(r, "h", 1, 10); }, GET, JSON,
         "rest/v2/users/findHandles", R"({"handle":"h","pageNo":1,"pageSize":10})", true,
         {{"result.content", true}, {"result", true}}},
        {"social friends without token", [&](RHRequest& r) { listUserSocialMediaFriends(r, *account, 1, 10, 2); }, GET,
         JSON, "rest/v2/users/socialFollowing",
         R"({"pageNo":1,"pageSize":10,"social":"Facebook","socialId":"fb1","socialToken":""})", true,
         {{"result.content", true}, {"result", true}}},
        {"follow", [](RHRequest& r) { followUserBID(r, "b1"); }, POST, JSON, "rest/v2/users/follow/b1", "null", true,
         {}},
        {"follow nobody", [](RHRequest& r) { followUserBID(r, std::nullopt); }, POST, JSON, std::nullopt, "null", true,
         {}},
        {"unfollow", [](RHRequest& r) { unFollowUserBID(r, "b1"); }, POST, JSON, "rest/v2/users/unfollow/b1", "null",
         true, {}},
        {"bulk follow", [&](RHRequest& r) { followUsers(r, users); }, POST, JSON, "rest/v2/users/follow", "null", true,
         {}},
        {"accept", [](RHRequest& r) { acceptFollow(r, "b1"); }, POST, JSON, "rest/v2/users/acceptFollow/b1", "null",
         true, {}},
        {"reject", [](RHRequest& r) { rejectFollow(r, "b1"); }, POST, JSON, "rest/v2/users/followdeny/b1", "null",
         true, {}},
        {"remove fan", [](RHRequest& r) { removeFollow(r, "b1"); }, POST, JSON, "rest/v2/users/removeFans/b1", "null",
         true, {}},
        {"best fan", [](RHRequest& r) { compliment(r, "b1"); }, POST, JSON, "rest/v2/users/compliment/b1", "null",
         true, {}},
        {"not best fan", [](RHRequest& r) { uncompliment(r, "b1"); }, POST, JSON, "rest/v2/users/uncompliment/b1",
         "null", true, {}},
        {"post notify", [](RHRequest& r) { followPostOfUser(r, "b1"); }, PUT, FORM, "/rest/v2/users/b1/postNotify",
         "null", true, {}},
        {"post notify off", [](RHRequest& r) { unfollowPostOfUser(r, "b1"); }, DEL, FORM,
         "/rest/v2/users/b1/postNotify", "null", true, {}},
        {"block by", [](RHRequest& r) { blockUser(r, "b1", "x?by=y"); }, PUT, FORM,
         "/rest/v2/users/b1/block?by=x?by%3Dy", "null", true, {}},
        {"unblock", [](RHRequest& r) { unblockUser(r, "b1", std::nullopt); }, DEL, FORM, "/rest/v2/users/b1/block",
         "null", true, {}},
        {"block nobody", [](RHRequest& r) { blockUser(r, std::nullopt, "me"); }, PUT, FORM, std::nullopt, "null", true,
         {}},
        {"random", [](RHRequest& r) { followRandomUsers(r, 7); }, PUT, FORM, "/rest/v2/users/followRandom?count=7",
         "null", true, {}},
        {"all featured", [](RHRequest& r) { followAllFeaturedUsers(r); }, PUT, FORM,
         "/rest/v2/users/followAllFeatured?count=50", "null", true, {}},
        {"all social", [](RHRequest& r) { followAllSocialUsers(r); }, PUT, FORM,
         "/rest/v2/users/followAllSocialFriends?count=50", "null", true, {}},
        {"notifications", [](RHRequest& r) { loadNotificationsPage(r, 1, 99); }, GET, JSON,
         "rest/v2/users/listNotifications", R"({"pageNo":1,"pageSize":99})", true,
         {{"result.content", true}, {"result", true}}},
    });
}

TEST_F(RHRequestBuildersTest, SongTagCommentAndConfigBuildersSetMethodPathParametersLoginAndAnswers) {
    // A newly inserted comment with no ids set. Its delete row expects the DEL method but no path,
    // since there is nothing to address.
    auto comment = *AppContext::remoteContext()->insertNew<Comment>("Comment");
    // Paging differs by builder. The keyword searches multiply page by limit, so page 2 with limit
    // 20 gives offset 40 and page 1 with limit 10 gives 10, whereas the category search passes its
    // 5 through as the offset. Track details use the track id if there is one and fall back to
    // foreign id plus source. The anchor is left out when it is absent, and an empty tag leaves
    // the path unset. The catalogue search registers two descriptors under the same key, so
    // "results" is expected twice.
    checkRows({
        {"music server search page 0", [](RHRequest& r) { listMusicServerSongsWithKeyword(r, "a b", 20, 0); }, GET,
         FORM, "/search", R"({"limit":20,"offset":0,"term":"a b"})", false, {{"result", false}}},
        {"music server search page 2", [](RHRequest& r) { listMusicServerSongsWithKeyword(r, "a", 20, 2); }, GET, FORM,
         "/search", R"({"limit":20,"offset":40,"term":"a"})", false, {{"result", false}}},
        {"catalogue search", [](RHRequest& r) { listSongsWithKeyword(r, "x", 10, 1); }, GET, JSON, "/search/it",
         R"({"entity":"song","limit":10,"media":"music","offset":10,"term":"x"})", false,
         {{"results", false}, {"results", false}}},
        {"unified search", [](RHRequest& r) { listSevenDigitalSongsWithKeyword(r, "x", 10, 0); }, GET, JSON,
         "/1.1/search", R"({"limit":10,"offset":0,"term":"x"})", false, {{"results", false}}},
        {"category search", [](RHRequest& r) { queryMusicServerWithTagname(r, "rock", 10, 5); }, GET, FORM, "/search",
         R"({"limit":10,"offset":5,"tag":"rock"})", true, {{"result", false}}},
        {"lookup catalogue", [](RHRequest& r) { refreshSongDetailsFromItunes(r, "1&2"); }, GET, JSON,
         "/lookup?id=1%262", "null", true, {{"results", false}}},
        {"lookup library", [](RHRequest& r) { refreshSongDetailsFromMusicServer(r, "m1"); }, GET, JSON,
         "/lookup?id=m1", "null", true, {{"result", false}}},
        {"by category", [](RHRequest& r) { queryServerWithTagID(r, "t1", 1, 20); }, GET, JSON, "rest/v2/tracks/bytag",
         R"({"pageNo":1,"pageSize":20,"tagId":"t1"})", true, {{"result.content", false}}},
        {"find song", [](RHRequest& r) { searchSongWithsongName(r, "s", 1, 20); }, GET, JSON,
         "rest/v2/tracks/findSong", R"({"pageNo":1,"pageSize":20,"song":"s"})", true, {{"result.content", true}}},
        {"details by id", [](RHRequest& r) { getTrackDetails(r, "t1", "f1", "it", true); }, GET, FORM,
         "rest/v2/tracks/find", R"({"trackId":"t1"})", true, {{"result", false}}},
        {"details by foreign id", [](RHRequest& r) { getTrackDetails(r, std::nullopt, "f1", "it", false); }, GET, FORM,
         "rest/v2/tracks/find", R"({"foreignId":"f1","source":"it"})", true, {{"result", false}}},
        {"follow track", [](RHRequest& r) { followTrack(r, "t1"); }, PUT, FORM, "rest/v2/tracks/t1/follow", "null",
         true, {}},
        {"unfollow track", [](RHRequest& r) { unFollowTrack(r, "t1"); }, DEL, FORM, "rest/v2/tracks/t1/follow",
         "null", true, {}},
        {"categories", [](RHRequest& r) { getAllSongTagsByRegion(r); }, GET, JSON, "rest/v2/tracks/tags", "null", true,
         {{"result", false}}},
        {"add to category", [](RHRequest& r) { addTrack(r, "t&1", "c1"); }, PUT, FORM,
         "rest/v2/tracks/tags/addTrack?trackId=t%261&tagId=c1", "null", true, {}},
        {"remove from category", [](RHRequest& r) { deleteTrack(r, "t1", "c1"); }, DEL, FORM,
         "rest/v2/tracks/tags/removeTrack?trackId=t1&tagId=c1", "null", true, {}},
        {"comments", [](RHRequest& r) { listCommentsOfKlippet(r, 5, 0, std::nullopt); }, GET, JSON,
         "rest/v2/comments/listByKlippetId", R"({"klippetId":5,"offset":0})", true, {{"result.content", false}}},
        {"comments more", [](RHRequest& r) { listCommentsOfKlippet(r, 5, 20, 99); }, GET, JSON,
         "rest/v2/comments/listByKlippetId", R"({"anchor":99,"klippetId":5,"offset":20})", true,
         {{"result.content", false}}},
        {"comment without ids", [&](RHRequest& r) { deleteComment(r, *comment); }, DEL, FORM, std::nullopt, "null",
         true, {}},
        {"tag details", [](RHRequest& r) { getTagDetails(r, "dance"); }, GET, JSON, "rest/v2/tags",
         R"({"detail":"true","tag":"dance"})", true, {{"result", false}}},
        {"follow tag", [](RHRequest& r) { followTag(r, "a&b é"); }, PUT, FORM, "rest/v2/tags/follow?tag=a%26b%20%C3%A9",
         "null", true, {}},
        {"unfollow tag", [](RHRequest& r) { unFollowTag(r, "x#y"); }, DEL, FORM, "rest/v2/tags/follow?tag=x%23y",
         "null", true, {}},
        {"follow no tag", [](RHRequest& r) { followTag(r, ""); }, PUT, FORM, std::nullopt, "null", true, {}},
        {"promoted", [](RHRequest& r) { listPromoted(r, 10, 1); }, GET, JSON, "rest/v2/tags/promoted",
         R"({"pageNo":1,"pageSize":10})", true, {{"result.content", false}}},
        {"find tag", [](RHRequest& r) { searchTagWithTagname(r, "d", 1, 10); }, GET, JSON, "rest/v2/tags/findTag",
         R"({"pageNo":1,"pageSize":10,"tag":"d"})", true, {{"result.content", true}}},
        {"config", [](RHRequest& r) { getByItemKey(r, "k"); }, GET, JSON, "rest/v2/config", R"({"key":"k"})", true,
         {{"result", true}}},
    });
}

TEST_F(RHRequestBuildersTest, TheUrlEncodingEscapesReservedCharactersSpacesAndNonAscii) {
    // A space becomes "%20" and not "+", so the result does not depend on form decoding.
    EXPECT_EQ(getURLEncode("a b&c"), "a%20b%26c");
    EXPECT_EQ(getURLEncode("Az09"), "Az09");
    // The percent sign is in the set and turns into "%25". Encoding a value twice therefore
    // changes it: "&" would go from "%26" to "%2526".
    EXPECT_EQ(getURLEncode("!*'();:@&=+$,/?%#[]"), "%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D");
    // The two UTF-8 bytes of the letter, C3 and A9, are escaped one by one with upper-case digits.
    EXPECT_EQ(getURLEncode("é"), "%C3%A9");
}

TEST_F(RHRequestBuildersTest, CheckedNotificationsAreJoinedBySemicolonsInListOrder) {
    auto context = AppContext::remoteContext();
    std::vector<std::shared_ptr<NotificationEntity>> rows;
    for (int i = 0; i < 3; ++i) {
        auto row = context->insertNew<NotificationEntity>("Notification");
        // Insertion can fail, so the result is checked before it is dereferenced.
        ASSERT_TRUE(row.ok());
        (*row)->setNotifyId("n" + std::to_string(i));
        // Row 0 gets no checked value at all, row 1 gets true and row 2 gets false. The expected
        // "n1;n2" shows that a row counts once the value has been set, whichever it is, and that
        // just the untouched row is left out.
        if (i > 0) (*row)->setChecked(i == 1);
        rows.push_back(*row);
    }
    auto request = RHRequest::requestWithSuccessBlock({}, {});
    checkNotifications(*request, rows);
    EXPECT_EQ(request->path(), "rest/v2/users/notifyreaded");
    // The ids keep the order of the list passed in, with a semicolon between them and none at the
    // end.
    EXPECT_EQ(request->params().toJson(), R"({"notifyIds":"n1;n2"})");
}

TEST_F(RHRequestBuildersTest, AnOutsideSongGoesWithItsOwnFieldNamesAndADeviceSongIsLeftUnset) {
    auto context = AppContext::localContext();
    // Album, artist row and cover stay unset on purpose of the check below: such fields must be
    // absent from the JSON, not sent as null.
    auto song = *context->insertNew<Track>("Track");
    song->setTrackID("t1");
    song->setTitle("Song");
    song->setArtist("Singer");
    // The source code picks both the endpoint and the field names. The same song is sent three
    // times here with nothing but this value changed.
    song->setTrackSource("it");
    song->setPreviewURL("https://p/1.m4a");
    auto request = RHRequest::requestWithSuccessBlock({}, {});
    addUnusedTrack(*request, *song, "c 1");
    // The category id is escaped into the query, "c 1" becoming "c%201", while the song's own
    // fields travel in the JSON parameters.
    EXPECT_EQ(request->path(), "rest/v2/tracks/tags/addItuneTrack?tagId=c%201");
    EXPECT_EQ(request->requestType(), PUT);
    EXPECT_EQ(request->parameterType(), JSON);
    // No album, no artist row, no cover: those keys are left out.
    EXPECT_EQ(request->params().toJson(),
              R"({"artistName":"Singer","previewUrl":"https://p/1.m4a","trackId":"t1","trackName":"Song"})");

    // The values stay the same and the names change: "trackId" becomes "_id", "trackName" becomes
    // "title" and "previewUrl" becomes "clipUri". Only "artistName" is common to both forms.
    song->setTrackSource("mu");
    auto library = RHRequest::requestWithSuccessBlock({}, {});
    addUnusedTrack(*library, *song, "c1");
    EXPECT_EQ(library->path(), "rest/v2/tracks/tags/addMusicLibTrack?tagId=c1");
    EXPECT_EQ(library->params().toJson(), R"({"_id":"t1","artistName":"Singer","clipUri":"https://p/1.m4a","title":"Song"})");

    song->setTrackSource("lc");
    // A new request is needed for this check: on one of the earlier requests the path would
    // already be set, and the missing path could not be seen.
    auto device = RHRequest::requestWithSuccessBlock({}, {});
    addUnusedTrack(*device, *song, "c1");
    // An unset path is how the builder signals that there is nothing to send for this source.
    EXPECT_FALSE(device->path());
}

TEST_F(RHRequestBuildersTest, TheEmailSignInPostsTheSessionWithItsUsernameAndABulkFollowPostsTheBids) {
    auto session = RHUserBasic::init();
    session->setEmail("me@x.test");
    session->setPassword("secret");
    auto request = RHRequest::requestWithSuccessBlock({}, {});
    // Type 11 signs in with the session's own email and password, not with a linked account.
    loginUser(*request, session, 11);
    EXPECT_EQ(request->path(), "/v2/login.do");
    EXPECT_EQ(request->requestType(), POST);
    EXPECT_EQ(request->parameterType(), FORM);
    // Signing in must not itself ask for a login, unlike most requests in the tables above.
    EXPECT_FALSE(request->loginRequired());
    // The user name is a separate parameter filled from the email. The session's fields are not in
    // the parameters but in the post object, which is mapped below.
    EXPECT_EQ(request->params()["username"].stringValue(), "me@x.test");
    // The descriptor holds the mapping used next, so the test stops here if it is missing.
    ASSERT_TRUE(request->requestDescriptor());
    // Applies the request's own mapping to the post object, which gives the fields that would be
    // posted without any network call.
    auto fields = parametersForObject(request->postObject(), *request->requestDescriptor()->mapping);
    ASSERT_TRUE(fields.ok());
    EXPECT_EQ((*fields)["email"].stringValue(), "me@x.test");

    auto users = std::make_shared<RHUsersListParameters>();
    users->addUser(std::make_shared<RHUsersFormParameters>("b1"));
    // The slash shows that ids in the body are left as they are. In a path the same character is
    // escaped, as in "u%2F..".
    users->addUser(std::make_shared<RHUsersFormParameters>("b/2"));
    auto bulk = RHRequest::requestWithSuccessBlock({}, {});
    followUsers(*bulk, users);
    auto body = parametersForObject(bulk->postObject(), *bulk->requestDescriptor()->mapping);
    ASSERT_TRUE(body.ok());
    // The array keeps the order in which the users were added, and each entry is an object with a
    // "bid" instead of a bare string.
    EXPECT_EQ(body->toJson(), R"({"users":[{"bid":"b1"},{"bid":"b/2"}]})");
}

// Goes through types 1 to 11 with one session. A linked account sends its data and a signature as
// parameters, and any other type posts the session itself.
TEST_F(RHRequestBuildersTest, SignInByTypeUsesTheLinkedAccountWithItsSignOrTheSession) {
    // Must be set before the first sign-in is built, because it is the first part of the text that
    // is hashed.
    AppConfiguration::shared().set("socialSignText", "abcdefghijklmnopqrstuvwxyz012345");
    auto session = RHUserBasic::init();
    session->setEmail("me@x.test");
    for (int64_t type = 1; type <= 11; ++type) {
        SCOPED_TRACE(type);
        // Some types may have no linked account, in which case there is nothing to fill in and the
        // session's email is what remains to sign in with.
        if (auto account = session->socialMedia(type)) {
            // The name differs per type, "Net5" for type 5, so the check on "social" proves that
            // the account of the requested type was used. It is not part of the hashed text, which
            // is why one digest fits all types.
            account->setMediaName("Net" + std::to_string(type));
            account->setSocialId("fb1");
            account->setSocialToken("tok");
            account->setNickName("Nick");
        }
        auto request = RHRequest::requestWithSuccessBlock({}, {});
        loginUser(*request, session, type);
        EXPECT_EQ(request->path(), "/v2/login.do");
        EXPECT_EQ(request->parameterType(), FORM);
        EXPECT_FALSE(request->loginRequired());
        // The app's own test for the type decides which outcome is expected, so this checks that
        // loginUser agrees with it.
        if (isSocialSignInType(type)) {
            // md5("<sign text>:fb1:tok:Nick"), computed apart from the app.
            EXPECT_EQ(request->params()["sign"].stringValue(), "383edc531b9ae400245c9f31fa291ba5");
            EXPECT_EQ(request->params()["social"].stringValue(), "Net" + std::to_string(type));
            EXPECT_EQ(request->params()["socialScreenname"].stringValue(), "Nick");
            // A social sign-in carries everything in the parameters. A post object here would send
            // the session's fields along with them.
            EXPECT_TRUE(request->postObject().isNull());
        } else {
            // Comparing the whole text, not one key, shows that no signature or social field slips
            // into a session sign-in.
            EXPECT_EQ(request->params().toJson(), R"({"username":"me@x.test"})");
            EXPECT_FALSE(request->postObject().isNull());
        }
    }
    // Without the sign text no social sign-in goes out.
    AppConfiguration::shared().set("socialSignText", Value());
    auto unsigned_ = RHRequest::requestWithSuccessBlock({}, {});
    // The account for type 5 was filled in by the loop and still has its id, token and name, so
    // the removed text is the one thing missing. The builder then sets no path instead of sending
    // an unsigned request.
    loginUser(*unsigned_, session, 5);
    EXPECT_FALSE(unsigned_->path());
}

}  // namespace
}  // namespace rh::test
