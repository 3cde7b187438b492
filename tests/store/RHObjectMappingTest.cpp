// The server-data mapping table: golden answers mapped into a fresh store and checked row by row,
// the table's edge cases, envelopes, inverse mappings for request bodies, and its lifecycle.
#include "store/RHObjectMapping.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/mapping/MappingError.h"
#include "platform/mapping/Parameterization.h"
#include "store/AdvItem.h"
#include "store/Klippet.h"
#include "store/MappingTestSupport.h"
#include "store/RHCloudUploadTicket.h"
#include "store/RHPageMappingResult.h"
#include "store/RHSocialResponse.h"
#include "store/RHUserBasic.h"
#include "store/RHUserSocialMedia.h"
#include "store/User.h"

namespace rh {
namespace {

using test::MappingTablesTest;

// Expected dates are written in the server's unit, milliseconds since 1970: ms(1418000000000) is
// 1418000000 seconds.
Date ms(int64_t millis) { return Date::fromMillis(millis); }

// Adds nothing to its base, whose table is ready for use in each of these tests. The lifecycle
// tests further down have a fixture of their own because they need the table unbuilt.
class RHObjectMappingTest : public MappingTablesTest {};

// Follows one answer through the nested mappings: the klippet, then its question, track and
// author, and from the track on to song, artist and album. A relationship that is no longer mapped
// shows up as a null object at the matching ASSERT.
TEST_F(RHObjectMappingTest, AKlippetWithAuthorTrackAndQuestion) {
    // at() pairs a mapping with the key path it reads. The envelope comes out of the same answer
    // without being asked for here and is the first object of the result, so the klippet has to be
    // fetched by its key path.
    auto r = mapServer(fixture("klippet.json"), {at(serverTable().serverKlippetMapping(), "result")});
    auto envelope = r.firstObject().as<RHSocialResponse>();
    ASSERT_TRUE(envelope);
    EXPECT_TRUE(envelope->isSuccess());
    EXPECT_EQ(envelope->errorCode(), "0");

    auto k = r.objectForKeyPath("result").as<Klippet>();
    ASSERT_TRUE(k);
    // Whatever context the mapping works in, the object handed back has to belong to the main
    // queue context of the remote store.
    EXPECT_EQ(k->managedObjectContext(), remoteStore()->mainQueueContext());
    // This id is 2^53 + 1, the first whole number a double cannot hold. Passing through floating
    // point anywhere would turn it into 9007199254740992.
    EXPECT_EQ(k->int64ForKey("klippetID"), 9007199254740993);
    EXPECT_EQ(k->stringForKey("bid"), "kb1");
    EXPECT_EQ(k->stringForKey("caption"), "hello #dance");
    EXPECT_EQ(k->int64ForKey("width"), 720);
    EXPECT_EQ(k->int64ForKey("height"), 1280);
    EXPECT_EQ(k->dateForKey("indexTime"), ms(1418000000000));
    EXPECT_EQ(k->dateForKey("createDate"), ms(1417999999000));
    EXPECT_EQ(k->int64ForKey("likedNum"), 12);
    EXPECT_EQ(k->boolForKey("liked"), true);
    EXPECT_EQ(k->boolForKey("isDuet"), false);
    EXPECT_EQ(k->stringForKey("klippetSource"), "RHRemote");
    EXPECT_EQ(k->boolForKey("promoted"), false);
    EXPECT_EQ(k->int64ForKey("promoteType"), 2);
    EXPECT_EQ(k->int64ForKey("remixFrom"), -1);
    EXPECT_EQ(k->doubleForKey("latitude"), 52.5);
    EXPECT_EQ(k->doubleForKey("longitude"), 13.4);
    EXPECT_EQ(k->int64ForKey("activityId"), 77);
    EXPECT_EQ(k->stringForKey("movieURL"), "https://cdn.example/v/1.mp4");
    EXPECT_EQ(k->stringForKey("firstFrameURL"), "k/1.jpg");
    EXPECT_EQ(k->stringForKey("animatedCoverURL"), "k/1.webp");
    EXPECT_EQ(k->boolForKey("mine"), true);
    EXPECT_EQ(k->boolForKey("originalSoundTrack"), true);
    EXPECT_EQ(k->int64ForKey("commentsNum"), 3);
    EXPECT_FALSE(k->stringForKey("appliedFilter"));  // only the own-data mapping reads it

    auto q = k->objectForKey("question");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->int64ForKey("questionId"), 5);
    EXPECT_EQ(q->stringForKey("questionText"), "Why?");
    EXPECT_EQ(q->stringForKey("responseToUsername"), "answerer");

    auto t = k->objectForKey("song");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->int64ForKey("trackInternalID"), 321);
    EXPECT_EQ(t->stringForKey("trackID"), "F321");
    EXPECT_EQ(t->stringForKey("trackSource"), "mu");
    // Title, artist name and cover appear twice: as plain fields of the track and again on the
    // song, artist and album objects checked below. Both places have to be filled from the one
    // answer.
    EXPECT_EQ(t->stringForKey("title"), "Song Title");
    EXPECT_EQ(t->stringForKey("artist"), "Artist Name");
    EXPECT_EQ(t->stringForKey("coverURL"), "al/33.jpg");
    EXPECT_EQ(t->stringForKey("previewURL"), "t/321.m4a");
    EXPECT_EQ(t->stringForKey("youtubeLink"), "https://video.example/321");
    EXPECT_FALSE(t->int64ForKey("sequence"));
    auto song = t->objectForKey("song");
    ASSERT_TRUE(song);
    EXPECT_EQ(song->int64ForKey("songInternalID"), 11);
    EXPECT_EQ(song->stringForKey("songID"), "S11");
    EXPECT_EQ(song->stringForKey("songTitle"), "Song Title");
    auto artist = t->objectForKey("artistEntity");
    ASSERT_TRUE(artist);
    EXPECT_EQ(artist->int64ForKey("artistInternalID"), 22);
    EXPECT_EQ(artist->stringForKey("artistName"), "Artist Name");
    auto album = t->objectForKey("album");
    ASSERT_TRUE(album);
    EXPECT_EQ(album->int64ForKey("albumInternalID"), 33);
    EXPECT_EQ(album->stringForKey("albumCover"), "al/33.jpg");

    auto u = k->objectForKey("author");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->int64ForKey("userID"), 1001);
    EXPECT_EQ(u->stringForKey("uniqueHandler"), "nick");
    EXPECT_EQ(u->int64ForKey("fansNum"), 6);
    EXPECT_EQ(u->boolForKey("postNotify"), true);
    EXPECT_EQ(u->stringForKey("languageCode"), "en");
    EXPECT_EQ(u->boolForKey("duet"), true);
    EXPECT_EQ(u->boolForKey("secret"), false);

    // Everything reached the file and nothing touched the own-data store.
    for (auto entity : {"Klippet", "Question", "Track", "Song", "Artist", "Album", "User"}) {
        // A count of one for each entity means that no nested object was inserted twice. The local
        // count must be zero as well, since a nested mapping bound to the wrong store could still
        // give correct-looking values above.
        EXPECT_EQ(rows(remoteStore(), entity, "SELF").size(), 1u) << entity;
        EXPECT_EQ(rows(localStore(), entity, "SELF").size(), 0u) << entity;
    }
}

TEST_F(RHObjectMappingTest, TwoAnswersNamingOneKlippetUpdateOneRowAndBadDatesLeaveOnlyThemselves) {
    auto doc = fixture("klippet.json");
    // Creates the row that the second answer has to find again. The document is then edited in
    // place, so fields not touched below arrive unchanged.
    mapServer(doc, {at(serverTable().serverKlippetMapping(), "result")});
    doc.slot("result").set("caption", "edited");
    // The same id, now as text. It has to be converted before the lookup; otherwise no row would
    // match and a second klippet would be inserted.
    doc.slot("result").set("klippetId", "9007199254740993");
    // The two bad dates are treated differently. This text cannot be read, so it counts as the one
    // error and the old createDate stays. The blank text on the next line means no date: it clears
    // the stored value and reports nothing.
    doc.slot("result").set("clientCreateTime", "not a time");
    doc.slot("result").set("indexTime", "   ");
    auto r = mapServer(doc, {at(serverTable().serverKlippetMapping(), "result")});
    auto klippets = rows(remoteStore(), "Klippet", "klippetID");
    ASSERT_EQ(klippets.size(), 1u);
    EXPECT_EQ(klippets[0]->stringForKey("caption"), "edited");
    EXPECT_EQ(klippets[0]->dateForKey("createDate"), ms(1417999999000));  // the failed value left it
    EXPECT_FALSE(klippets[0]->dateForKey("indexTime"));                   // blank text: no date
    ASSERT_EQ(r.errorCount(), 1u);
    EXPECT_EQ(r.errors()[0].userInfo()["underlyingCode"], Value(3002));
}

TEST_F(RHObjectMappingTest, AFeedAnswerIntoFeedRowsKlippetsAndAdverts) {
    // The result is a mapping with the klippet relationship added. It must not be the shared table
    // entry itself, which is looked at again after the run and still has no relationships.
    auto feed = serverTable().feedsMappingWithKlippet(serverTable().feedsMapping());
    // The adverts sit at the top of the answer, beside result, so they need a descriptor of their
    // own. Both descriptors are applied to the same document in one call.
    auto r = mapServer(fixture("feed.json"),
                       {at(feed, "result.content"), at(serverTable().advItemMapping(), "advItems")});
    EXPECT_TRUE(serverTable().feedsMapping()->relationshipMappings().empty());
    ASSERT_EQ(r.objectsForKeyPath("result.content").size(), 3u);

    auto feeds = rows(remoteStore(), "Feeds", "klippetID");
    ASSERT_EQ(feeds.size(), 3u);
    // Rows are compared by position, with ids rising and times falling: 101 has the latest time,
    // 1418000003000, and 103 the earliest, two seconds before it.
    const int64_t ids[] = {101, 102, 103};
    const int64_t times[] = {1418000003000, 1418000002000, 1418000001000};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(feeds[i]->int64ForKey("klippetID"), ids[i]);
        EXPECT_EQ(feeds[i]->dateForKey("indexTime"), ms(times[i]));
        auto k = feeds[i]->objectForKey("klippet");
        ASSERT_TRUE(k);
        EXPECT_EQ(k->int64ForKey("klippetID"), ids[i]);
        EXPECT_EQ(k->dateForKey("indexTime"), ms(times[i]));
        // The relationship has to hold from both ends: linking a feed row to its klippet also
        // fills the klippet's feeds.
        EXPECT_EQ(k->objectForKey("feeds"), feeds[i]);
    }
    EXPECT_EQ(rows(remoteStore(), "User", "userID").size(), 2u);
    EXPECT_EQ(rows(remoteStore(), "Klippet", "klippetID").size(), 4u);  // three feed rows and the advert's

    auto ads = rows(remoteStore(), "AdvItem", "itemId");
    ASSERT_EQ(ads.size(), 1u);
    auto ad = std::dynamic_pointer_cast<AdvItem>(ads[0]);
    ASSERT_TRUE(ad);
    EXPECT_EQ(ad->int64ForKey("typeId"), 1);
    EXPECT_EQ(ad->dateForKey("startTime"), ms(1417000000000));
    EXPECT_EQ(ad->dateForKey("endTime"), ms(1419000000000));
    EXPECT_EQ(ad->int64ForKey("position"), 1);
    // Lists and objects without an entity of their own are kept as JSON text. Keys come out
    // sorted, n before title in the next check, so the text can be compared whole.
    EXPECT_EQ(ad->stringForKey("actions"), R"(["open"])");
    EXPECT_EQ(ad->stringForKey("jsonData"), R"({"n":2,"title":"Ad"})");
    EXPECT_EQ(ad->boolForKey("readed"), false);
    ASSERT_TRUE(ad->objectForKey("klippet"));
    EXPECT_EQ(ad->objectForKey("klippet")->int64ForKey("klippetID"), 104);

    // The advert's setter runs on every mapping: a read advert is unread again.
    ASSERT_TRUE(ad->setValueForKey("readed", true).ok());
    // The flag is true and saved before the second mapping, so the false read afterwards can only
    // come from that mapping and not from what the first one left.
    ASSERT_TRUE(remoteStore()->mainQueueContext()->saveToPersistentStoreAndWait().ok());
    mapServer(fixture("feed.json"), {at(serverTable().advItemMapping(), "advItems")});
    EXPECT_EQ(rows(remoteStore(), "AdvItem", "itemId")[0]->boolForKey("readed"), false);
}

TEST_F(RHObjectMappingTest, TheOtherFeedsKeepTheirOwnIdentityAndCursor) {
    auto forMe = serverTable().feedsMappingWithKlippet(serverTable().feedsForMeMapping());
    auto nearby = serverTable().feedsMappingWithKlippet(serverTable().feedsNearbyMapping());
    auto doc = fixture("feed.json");
    // Two descriptors read the same path, so each of the three entries gives a row in both feeds.
    // The klippets are shared: three rows and not six, because both feeds find them by id.
    mapServer(doc, {at(forMe, "result.content"), at(nearby, "result.content")});
    auto me = rows(remoteStore(), "FeedsForMe", "klippetID");
    ASSERT_EQ(me.size(), 3u);
    EXPECT_EQ(me[2]->int64ForKey("activityId"), 9);
    EXPECT_EQ(rows(remoteStore(), "FeedsNearby", "klippetID").size(), 3u);
    EXPECT_EQ(rows(remoteStore(), "Klippet", "klippetID").size(), 3u);
    EXPECT_TRUE(serverTable().feedsForMeMapping()->relationshipMappings().empty());
}

TEST_F(RHObjectMappingTest, AUserWithSettingsAndRequestObjects) {
    auto r = mapServer(fixture("user.json"), {at(serverTable().serverUserMapping(), "result")});
    auto users = rows(remoteStore(), "User", "userID");
    ASSERT_EQ(users.size(), 1u);
    auto& u = users[0];
    EXPECT_EQ(u->int64ForKey("userID"), 1002);
    EXPECT_EQ(u->stringForKey("bid"), "u1002");
    EXPECT_EQ(u->stringForKey("uniqueHandler"), "sender");
    EXPECT_EQ(u->stringForKey("instagramID"), "insta");
    EXPECT_EQ(u->stringForKey("gender"), "f");
    EXPECT_EQ(u->stringForKey("userDesc"), "about");
    // Each pair holds a number field and its expected value. The key is added to the failure
    // message, since one check serves them all.
    for (auto [key, value] : {std::pair{"followNum", 10}, {"fansNum", 20}, {"likesNum", 30}, {"klippetNum", 40},
                              {"klippetLikedNum", 50}, {"klippetReadNum", 60}, {"featured", 2}, {"policyVersion", 3}})
        EXPECT_EQ(u->int64ForKey(key), value) << key;
    // The expected flags are a mix of true and false, so a mapping that skipped them or set them
    // all alike would fail.
    for (auto [key, value] : {std::pair{"verified", true}, {"followed", true}, {"following", false},
                              {"disabled", false}, {"postNotify", true}, {"blocked", false}, {"isBBF", true},
                              {"secret", false}, {"duet", true}, {"hideLocation", true}, {"privateChat", false},
                              {"followRequested", true}})
        EXPECT_EQ(u->boolForKey(key), value) << key;
    EXPECT_EQ(u->stringForKey("languageCode"), "de");
    EXPECT_EQ(u->stringForKey("countryCode"), "DE");
    EXPECT_EQ(u->stringForKey("timeZone"), "CET");
    EXPECT_EQ(u->dateForKey("handleModified"), ms(1418000000000));
    // The error count matters on its own: a value that cannot be converted is passed over and the
    // rest of the object is still mapped, as with the unreadable date above.
    EXPECT_EQ(r.errorCount(), 0u);
}

TEST_F(RHObjectMappingTest, ANotificationUpdatesItsSenderOnlyWithTheFieldsItCarries) {
    // The full user has to be stored first. The notification then brings a shorter form of the
    // same user, and the test looks at what this second write leaves alone.
    mapServer(fixture("user.json"), {at(serverTable().serverUserMapping(), "result")});
    // The two paths overlap: result gives the page totals as one object, while result.content
    // gives the notifications inside it.
    auto r = mapServer(fixture("notification.json"), {at(serverTable().notificationMapping(), "result.content"),
                                                      at(serverTable().pageMapping(), "result")});
    auto n = rows(remoteStore(), "Notification", "notifyId");
    ASSERT_EQ(n.size(), 1u);
    EXPECT_EQ(n[0]->stringForKey("notifyId"), "7000000000001");
    EXPECT_EQ(n[0]->int64ForKey("notifyType"), 3);
    EXPECT_EQ(n[0]->stringForKey("refId"), "101");
    EXPECT_EQ(n[0]->stringForKey("refBid"), "kb101");
    EXPECT_EQ(n[0]->dateForKey("notifyTime"), ms(1418000000000));
    EXPECT_EQ(n[0]->boolForKey("checked"), false);
    EXPECT_EQ(n[0]->stringForKey("notifyBy"), "1002");
    // The sender's details are kept twice, flat on the notification and on the linked User row,
    // and both have to show the new name.
    EXPECT_EQ(n[0]->stringForKey("notifyByName"), "Sender Renamed");
    EXPECT_EQ(n[0]->stringForKey("notifyByImgPath"), "u/1002b.jpg");
    EXPECT_EQ(n[0]->stringForKey("notifyByBid"), "u1002");
    EXPECT_EQ(n[0]->boolForKey("notifyBySecret"), true);
    EXPECT_EQ(n[0]->stringForKey("notifyTo"), "1001");
    EXPECT_EQ(n[0]->stringForKey("notifyToImgPath"), "u/1001.jpg");

    auto users = rows(remoteStore(), "User", "userID");
    ASSERT_EQ(users.size(), 1u);
    auto sender = n[0]->objectForKey("notifyByUser");
    // The link must lead to the row already stored for user 1002, found by its id, and not to a
    // fresh one holding only the few fields sent here.
    ASSERT_EQ(sender, users[0]);
    EXPECT_EQ(sender->stringForKey("nickName"), "Sender Renamed");
    EXPECT_EQ(sender->boolForKey("secret"), true);
    // What the nested sender did not carry stays.
    EXPECT_EQ(sender->int64ForKey("fansNum"), 20);
    EXPECT_EQ(sender->int64ForKey("klippetReadNum"), 60);
    EXPECT_EQ(sender->boolForKey("followed"), true);
    EXPECT_EQ(sender->boolForKey("isBBF"), true);
    EXPECT_EQ(sender->stringForKey("uniqueHandler"), "sender");

    auto page = r.objectForKeyPath("result").as<RHPageMappingResult>();
    ASSERT_TRUE(page);
    EXPECT_EQ(page->totalElements(), 1);
    EXPECT_EQ(page->size(), 20);
    EXPECT_TRUE(page->lastPage());
}

TEST_F(RHObjectMappingTest, HashtagsWithTheirExtraJson) {
    mapServer(fixture("hashtags.json"), {at(serverTable().serverKlippetTagsMapping(), "result.content")});
    auto tags = rows(remoteStore(), "KlippetTag", "tagName");
    ASSERT_EQ(tags.size(), 2u);
    auto& d = tags[0];
    EXPECT_EQ(d->stringForKey("tagName"), "dance");
    EXPECT_EQ(d->stringForKey("desc"), "Dance moves");
    EXPECT_EQ(d->stringForKey("displayName"), "#dance");
    EXPECT_EQ(d->stringForKey("imageUri"), "h/dance.jpg");
    EXPECT_EQ(d->int64ForKey("klippetNum"), 40);
    EXPECT_EQ(d->int64ForKey("followedNum"), 7);
    EXPECT_EQ(d->boolForKey("followed"), true);
    EXPECT_EQ(d->dateForKey("promoteTime"), ms(1418000000000));
    // The whole nested object ends up in one string, its inner keys sorted too: title before
    // trackId.
    EXPECT_EQ(d->stringForKey("ext"), R"({"fixedTrack":{"title":"Fixed","trackId":1}})");
    EXPECT_EQ(d->boolForKey("inContest"), false);
    EXPECT_EQ(d->boolForKey("inDuet"), true);
    // Again 2^53 + 1: ids that merely point to a klippet must stay exact as well.
    EXPECT_EQ(d->int64ForKey("officialKlippetId"), 9007199254740993);
    EXPECT_EQ(d->int64ForKey("tagType"), 2);
    EXPECT_EQ(tags[1]->stringForKey("ext"), R"({"a":1})");
}

TEST_F(RHObjectMappingTest, CommentsConfigItemsAndTasksByTheirOwnIdentities) {
    // The second entry has no commentId, only the bid c1, so ending with one row proves that
    // comments are matched by bid. It also lacks insertTime and commentBy, which must keep the
    // values of the first entry.
    Value doc = Value::fromJson(R"({"success": "true", "result": [
        {"bid": "c1", "commentId": 1, "commentText": "hi", "insertTime": 1418000000000, "targetId": 5,
         "targetType": 11, "likedNum": 2, "commentBy": {"userId": 9, "nickName": "C"}},
        {"bid": "c1", "commentText": "edited"}]})").value();
    mapServer(doc, {at(serverTable().serverCommentMapping(), "result")});
    auto comments = rows(remoteStore(), "Comment", "bid");
    ASSERT_EQ(comments.size(), 1u);
    EXPECT_EQ(comments[0]->stringForKey("commentText"), "edited");
    EXPECT_EQ(comments[0]->dateForKey("insertTime"), ms(1418000000000));
    EXPECT_EQ(comments[0]->objectForKey("commentBy")->int64ForKey("userID"), 9);

    // Here result is a single object and not a list; the same kind of descriptor takes either. The
    // content object is stored as compact JSON text, without the spaces it arrived with.
    mapServer(Value::fromJson(R"({"result": {"itemKey": "tocktock", "content": {"on": true}}})").value(),
              {at(serverTable().serverConfigItemMapping(), "result")});
    auto items = rows(remoteStore(), "ConfigItem", "itemKey");
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->stringForKey("content"), R"({"on":true})");

    // One taskId is a number and the other is text; both are accepted and give separate rows. Only
    // task 1 carries a user, so the last check relies on that row coming first.
    mapServer(Value::fromJson(R"({"result": [{"taskId": 1, "user": {"userId": 9}}, {"taskId": "2"}]})").value(),
              {at(serverTable().serverUserTaskMapping(), "result")});
    auto tasks = rows(remoteStore(), "UserTask", "taskID");
    ASSERT_EQ(tasks.size(), 2u);
    EXPECT_EQ(tasks[0]->objectForKey("user")->int64ForKey("userID"), 9);
}

TEST_F(RHObjectMappingTest, EnvelopesAndRecordsFromAnswers) {
    // Success means the boolean true or exactly the text "true". "TRUE" in capitals and a missing
    // flag both count as failure. A numeric code such as 1001 is read as text, and an answer
    // without a code gives an empty string.
    struct Case {
        const char* doc;
        bool success;
        const char* code;
    } cases[] = {
        {R"({"success": true})", true, ""},
        {R"({"success": "true", "result": 5})", true, ""},
        {R"({"success": "TRUE"})", false, ""},
        {R"({"success": false, "errorCode": 1001, "errorMsg": "bad", "errorTitle": "Oops"})", false, "1001"},
        {R"({"errorCode": "E7"})", false, "E7"},
    };
    for (auto& c : cases) {
        // No descriptors are passed and the envelope still arrives, so it does not depend on what
        // the caller asks for. In the second row result is the bare number 5, which must not
        // disturb it.
        auto r = mapServer(Value::fromJson(c.doc).value(), {});
        auto env = r.firstObject().as<RHSocialResponse>();
        ASSERT_TRUE(env) << c.doc;
        EXPECT_EQ(env->isSuccess(), c.success) << c.doc;
        EXPECT_EQ(env->errorCode(), c.code) << c.doc;
    }

    // The length arrives as text and has to become a number, while headers and parameters stay
    // open sets of keys and values. A ticket that the answer leaves out is null, as
    // trackCoverTicket is here.
    auto tickets = mapServer(Value::fromJson(R"({"success": "true", "result": {
        "videoTicket": {"endpoint": "https://store.example", "resourcePath": "v/1.mp4", "method": "PUT",
                        "headers": {"Content-Type": "video/mp4", "x-sig": "abc"}, "length": "1048576",
                        "md5": "q1w2", "parameters": {"p": 1}, "presignedUrl": "https://store.example/v/1?sig"},
        "videoCoverTicket": {"endpoint": "https://store.example", "resourcePath": "c/1.jpg"},
        "klippet": {"klippetId": 42, "bid": "new"}}})").value(),
                             {at(serverTable().cloudUploadParameterMapping(), "result")});
    auto params = tickets.objectForKeyPath("result").as<RHCloudUploadParameters>();
    ASSERT_TRUE(params);
    ASSERT_TRUE(params->videoTicket());
    EXPECT_EQ(params->videoTicket()->headers()["x-sig"], Value("abc"));
    EXPECT_EQ(params->videoTicket()->length(), 1048576);
    EXPECT_EQ(params->videoTicket()->parameters()["p"], Value(1));
    EXPECT_EQ(params->videoCoverTicket()->resourcePath(), "c/1.jpg");
    EXPECT_FALSE(params->trackCoverTicket());
    ASSERT_TRUE(params->klippet());
    // The parameters are a plain object, but the klippet inside them is a managed one, so it has
    // to be in the main queue context just like a klippet mapped on its own.
    EXPECT_EQ(params->klippet()->managedObjectContext(), remoteStore()->mainQueueContext());
    EXPECT_EQ(params->klippet()->stringForKey("bid"), "new");

    // The second entry has only the social account. It must still give a relationship, with a null
    // userBasic; otherwise such friends would drop out of the list.
    auto friends = mapServer(Value::fromJson(R"({"result": {"content": [
        {"socialUser": {"socialUserId": "s1", "social": "instagram", "socialId": "i1", "socialScreenName": "In",
                        "icon": "i.png", "name": "Insta"},
         "userBasic": {"userId": 77, "nickName": "Friend"}},
        {"socialUser": {"socialUserId": "s2", "social": "twitter"}}]}})").value(),
                             {at(serverTable().socialMediaFriendsMapping(), "result.content")});
    auto& list = friends.objectsForKeyPath("result.content");
    ASSERT_EQ(list.size(), 2u);
    auto first = list[0].as<RHSocialRelationship>();
    EXPECT_EQ(first->socialMediaUser()->socialScreenName(), "In");
    ASSERT_TRUE(first->userBasic());
    EXPECT_EQ(first->userBasic()->stringForKey("nickName"), "Friend");
    EXPECT_FALSE(list[1].as<RHSocialRelationship>()->userBasic());

    // The values come in mixed types: the number 1001 becomes text, the text "3" becomes a number
    // and the 1 in secret becomes true. Fields inside userSettingDTO land directly on the user.
    auto session = mapServer(Value::fromJson(R"({"result": {"userId": 1001, "handle": "me", "fansNum": "3",
        "featuredScope": 1, "remember_me": "on", "handleModified": 1418000000000,
        "userSettingDTO": {"secret": 1, "policyVersion": 2, "timeZone": "UTC"}}})").value(),
                             {at(serverTable().userBasicMapping(), "result")});
    auto user = session.objectForKeyPath("result").as<RHUserBasic>();
    ASSERT_TRUE(user);
    EXPECT_EQ(user->userId(), "1001");
    EXPECT_EQ(user->bid(), "1001");  // no bid: the user id
    EXPECT_EQ(user->handle(), "me");
    EXPECT_EQ(user->fansNum(), 3);
    // The answer calls this field featuredScope; it has no key named featured.
    EXPECT_EQ(user->featured(), 1);
    EXPECT_TRUE(user->secret());
    EXPECT_EQ(user->policyVersion(), 2);
    EXPECT_EQ(user->timeZone(), "UTC");
    EXPECT_EQ(user->handleModified(), ms(1418000000000));
    EXPECT_EQ(user->gender(), "m");  // a new session's default, not in the answer
}

TEST_F(RHObjectMappingTest, InverseMappingsMakeTheRequestBodies) {
    // From here the mappings run backwards: object fields become request keys. A field that was
    // never set is left out of the body and not sent as null.
    auto social = std::make_shared<RHUserSocialMedia>();
    social->setMediaName("facebook");
    social->setSocialId("fb1");
    social->setSocialToken("tok");
    social->setNickName("Me");
    social->setSign("0123abcd");
    auto body = parametersForObject(social, *serverTable().userSocialMediaMapping());
    ASSERT_TRUE(body.ok());
    // The nickname goes out as socialScreenname with a small n, unlike the socialScreenName of the
    // friends answer, and remember_me is "on" though the test never sets it. Sorted keys allow the
    // body to be compared as one string.
    EXPECT_EQ(body->toJson(), R"({"remember_me":"on","sign":"0123abcd","social":"facebook","socialId":"fb1",)"
                              R"("socialScreenname":"Me","socialToken":"tok"})");

    auto users = std::make_shared<RHUsersListParameters>();
    users->addUser(std::make_shared<RHUsersFormParameters>("a"));
    users->addUser(std::make_shared<RHUsersFormParameters>("b"));
    auto bulk = parametersForObject(users, *serverTable().userParametersMapping());
    ASSERT_TRUE(bulk.ok());
    // The users must keep the order in which they were added, and each one is sent as an object
    // with a bid and not as a bare string.
    EXPECT_EQ(bulk->toJson(), R"({"users":[{"bid":"a"},{"bid":"b"}]})");

    auto basic = std::make_shared<RHUserBasic>();
    basic->setUserId("5");
    basic->setNickName("N");
    basic->setSecret(true);
    basic->setPolicyVersion(3);
    basic->setHandleModified(ms(1418000000000));
    auto form = parametersForObject(basic, *serverTable().userBasicMappingWithOutRememberMe());
    ASSERT_TRUE(form.ok());
    // The date goes back to milliseconds but as a floating-point number, hence the .0 at its end.
    // gender is sent without having been set, because "m" is its default, and the settings return
    // to their place under userSettingDTO.
    EXPECT_EQ(form->toJson(), R"({"gender":"m","handleModified":1418000000000.0,"nickName":"N","userId":"5",)"
                              R"("userSettingDTO":{"policyVersion":3,"secret":true}})");
    auto withRemember = parametersForObject(basic, *serverTable().userBasicMapping());
    // The object is the same as before, so whether remember_me is sent depends on the mapping
    // chosen.
    EXPECT_EQ((*withRemember)["remember_me"], Value("on"));

    auto ticket = std::make_shared<RHCloudUploadTicket>();
    ticket->setMd5("bWQ1");
    ticket->setLength(1024);
    auto params = std::make_shared<RHCloudUploadParameters>();
    // One ticket fills two slots and has to be written out in full for each. videoCoverTicket
    // stays unset, so its key must be absent from the body.
    params->setTicket("videoTicket", ticket);
    params->setTicket("trackCoverTicket", ticket);
    auto ctx = remote();
    auto k = insert<Klippet>(*ctx);
    k->setKlippetIDValue(-5);
    k->setCaption(std::string("draft"));
    params->setLocalKlippet(k);
    params->setKlippet(k);
    auto upload = parametersForObject(params, *serverTable().cloudUploadParameterMapping());
    ASSERT_TRUE(upload.ok());
    EXPECT_EQ((*upload)["videoTicket"].toJson(), R"({"length":1024,"md5":"bWQ1"})");
    EXPECT_EQ((*upload)["trackCoverTicket"].toJson(), R"({"length":1024,"md5":"bWQ1"})");
    EXPECT_FALSE(upload->contains("videoCoverTicket"));
    // The managed klippet becomes a nested object in the body, and its negative id has to pass
    // through unchanged.
    EXPECT_EQ((*upload)["klippet"]["klippetId"], Value(-5));
    EXPECT_EQ((*upload)["klippet"]["caption"], Value("draft"));
    // A ticket mapped on its own gives the same body as it did inside the parameters, so both ways
    // have to be kept in step.
    EXPECT_EQ(parametersForObject(ticket, *serverTable().cloudUploadTicketMapping())->toJson(),
              R"({"length":1024,"md5":"bWQ1"})");
}

// --- lifecycle ---

class RHObjectMappingLifecycleTest : public test::StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        // The table is dropped after the base has set up, so the first sharedInstance() call in
        // each test really is the first.
        RHObjectMapping::resetForTesting();
    }
    void TearDown() override {
        RHObjectMapping::resetForTesting();
        // setUp() adds its date transformer to a list that outlives the table, so resetting the
        // table alone would leave the transformer behind for later tests.
        resetDefaultValueTransformerForTesting();
        StoreTest::TearDown();
    }
};

TEST_F(RHObjectMappingLifecycleTest, TheFirstCallAnswersTheTableUnbuiltAndTheNextBuildsItOnce) {
    // The order of the calls is what counts. The first answers the object before it has any
    // mappings, so its getters give null; the second builds them in place. Both return the same
    // reference, so first is built from then on too.
    auto& first = RHObjectMapping::sharedInstance();
    EXPECT_FALSE(first.inited());
    EXPECT_FALSE(first.serverKlippetMapping());
    EXPECT_FALSE(first.defaultSocialResponseDescriptor().mapping);
    auto& second = RHObjectMapping::sharedInstance();
    EXPECT_EQ(&first, &second);
    ASSERT_TRUE(second.inited());
    auto klippet = second.serverKlippetMapping();
    ASSERT_TRUE(klippet);
    // The mapping is tied to the remote store of the shared manager, so objects mapped with it
    // land there.
    EXPECT_EQ(klippet->store(), RHCoreDataManager::sharedManager()->remoteStore());
    EXPECT_EQ(RHObjectMapping::sharedInstance().serverKlippetMapping(), klippet);  // never built twice
}

TEST_F(RHObjectMappingLifecycleTest, WithoutAnObjectManagerBuildingWaitsForTheNextCall) {
    std::shared_ptr<ObjectManager> answer;
    // The lambda captures answer by reference, so the assignment further down changes what the
    // next attempt to build will find.
    RHObjectMapping::setObjectManagerProviderForTesting([&] { return answer; });
    // This call would leave the table unbuilt in any case. The next two are real attempts, and
    // both fail because the provider answers null. A failed attempt must not block the later one
    // that succeeds.
    EXPECT_FALSE(RHObjectMapping::sharedInstance().inited());
    EXPECT_FALSE(RHObjectMapping::sharedInstance().inited());
    EXPECT_FALSE(RHObjectMapping::sharedInstance().inited());
    answer = RHCoreDataManager::sharedManager()->objectManager();
    EXPECT_TRUE(RHObjectMapping::sharedInstance().inited());
}

TEST_F(RHObjectMappingLifecycleTest, SetUpInstallsTheMillisecondDateTransformerOnce) {
    // Puts the list back to its defaults, so the counts below show only what the two setUp() calls
    // did.
    resetDefaultValueTransformerForTesting();
    RHObjectMapping::setUp();
    RHObjectMapping::setUp();
    // Each comparison adds 0 or 1 to its counter. Inside this test the variable hides the ms()
    // function.
    int ms = 0, seconds = 0;
    for (auto& t : defaultValueTransformer().valueTransformers()) {
        ms += t->name() == kMillisecondDateTransformerName;
        seconds += t->name() == kSecondsSince1970DateTransformerName;
    }
    EXPECT_EQ(ms, 1);
    // The seconds transformer has to be gone, not merely joined by the new one. Read as seconds,
    // 1418000000000 would give a date tens of thousands of years ahead.
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(defaultValueTransformer().valueTransformers().back()->name(), kMillisecondDateTransformerName);
}

TEST_F(RHObjectMappingLifecycleTest, TheStoreOwnerHandsOutEightManagersOverTheRightStores) {
    auto m = RHCoreDataManager::sharedManager();
    auto remote = m->remoteStore();
    auto localStore = m->localStore();
    EXPECT_EQ(m->objectManagerForSocial()->managedObjectStore(), remote);
    EXPECT_EQ(m->objectManagerOps()->managedObjectStore(), remote);
    // Six managers work on the local store and the two above on the remote one. A manager placed
    // in the wrong group would map its answers into the wrong database.
    for (auto& om : {m->objectManager(), m->objectManagerForiTunes(), m->objectManagerForSocialLocal(),
                     m->objectManagerForMusicServer(), m->objectManagerForMusicUnifiedServer(),
                     m->objectManagerForMusicResourceServer()})
        EXPECT_EQ(om->managedObjectStore(), localStore);
    // A shared base URL does not make two managers one. The music pair are separate objects, and
    // the social pair work on different stores, so a manager cannot be told by its address alone.
    EXPECT_NE(m->objectManagerForMusicServer(), m->objectManagerForMusicUnifiedServer());
    EXPECT_EQ(m->objectManagerForMusicServer()->baseURL(), m->objectManagerForMusicUnifiedServer()->baseURL());
    EXPECT_EQ(m->objectManagerForSocial()->baseURL(), m->objectManagerForSocialLocal()->baseURL());
}

}  // namespace
}  // namespace rh
