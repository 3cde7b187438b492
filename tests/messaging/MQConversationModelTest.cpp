// The conversation model over the device's client signed in on the instant-messaging double, peers
// as other devices, the messaging API double for peer records: paging, sending with the chat
// message fields, the refused path, image sizes, display values, events and the friend test.
#include <cstdlib>
#include <mutex>

#include "messaging/EngineTestSupport.h"
#include "messaging/TimeTextLocale.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQMessageViewModel.h"
#include "messaging/MQTimeText.h"
#include "messaging/MQUserViewModel.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/LocalizedDateFormatter.h"
#include "platform/graphics/Image.h"

namespace rh::test {
namespace {

// Counts sent events of one message id and whether one came before the call returned.
class SentEvents final : public MQEngineDelegate {
public:
    // Events arrive through the run loop, so a test reads these fields after running it. An error
    // passed with the event is counted apart from the event itself, which lets a test tell a
    // failed message from a reported error.
    void didSendMessage(const ImMessagePtr& m, const ImError& e) override {
        ++count;
        if (e) ++errors;
        last = m;
    }
    int count = 0;
    int errors = 0;
    ImMessagePtr last;
};

class MQConversationModelTest : public EngineTest {
protected:
    // The shared models are reached through static calls and would carry over from one test to the
    // next. They are dropped after the base has set up and, in TearDown, before the base takes its
    // parts down.
    void SetUp() override {
        EngineTest::SetUp();
        MQConversationModel::resetForTesting();
    }
    void TearDown() override {
        MQConversationModel::resetForTesting();
        EngineTest::TearDown();
    }
    // `count` messages of the user's to a chatter, stored without sending, 1 s apart.
    static std::vector<ImMessagePtr> storeOwnMessages(const std::string& chatter, size_t count, int64_t startMs = 1'000'000,
                                                      int64_t stepMs = 1000) {
        std::vector<ImMessagePtr> made;
        for (size_t i = 0; i < count; ++i) {
            auto m = ImMessage::make(chatter, {ImMessageBody::textBody("m" + std::to_string(i))});
            // Times rise with the index, so m0 is the oldest. With the defaults m0 stands at
            // 1'000'000 ms and m20 at 1'020'000 ms, which is the order the paging test reads back.
            m->timestamp = startMs + int64_t(i) * stepMs;
            m->deliveryState.set(kImDeliveryDelivered);
            // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void
            // and this one returns the messages.
            EXPECT_TRUE(ImClient::shared().insertMessageToDB(m).ok());
            made.push_back(m);
        }
        return made;
    }
    void signedInWithEngine() {
        setUpEngine();
        signedIn();
    }
};

// A page holds twenty messages, and whether more exist must not be judged from a full page alone.
// Twenty stored messages fill the page with nothing left over; twenty-one fill it and leave one.
TEST_F(MQConversationModelTest, PagesOfTwentyProbeForOneMore) {
    signedInWithEngine();
    storeOwnMessages("rh12", 20);
    auto twenty = MQConversationModel::startConversationWithChatterID("rh12");
    ASSERT_TRUE(twenty);
    EXPECT_EQ(twenty->currentMessages().size(), 20u);
    EXPECT_FALSE(twenty->hasMore().get());
    EXPECT_EQ(twenty->currentMessages().front()->bodies[0].text, "m0");

    storeOwnMessages("rh13", 21);
    auto more = MQConversationModel::startConversationWithChatterID("rh13");
    ASSERT_TRUE(more);
    EXPECT_EQ(more->currentMessages().size(), 20u);
    EXPECT_TRUE(more->hasMore().get());
    // The first page holds the newest twenty, m1 to m20, so the one left behind is the oldest, m0.
    EXPECT_EQ(more->currentMessages().front()->bodies[0].text, "m1");
    int calls = 0;
    // The handler runs before the call returns, which is why the counter can be checked on the
    // next line without running the loop. Its count is the number of messages added, here 21 - 20
    // = 1.
    more->loadMoreWithCompletionHandle([&](const std::optional<Error>& e, bool hasMore, size_t count) {
        ++calls;
        EXPECT_FALSE(e);
        EXPECT_FALSE(hasMore);
        EXPECT_EQ(count, 1u);
    });
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(more->hasMore().get());
    ASSERT_EQ(more->currentMessages().size(), 21u);
    EXPECT_EQ(more->currentMessages().front()->bodies[0].text, "m0");  // oldest first
    EXPECT_EQ(more->currentMessages().back()->bodies[0].text, "m20");
}

TEST_F(MQConversationModelTest, SentMessagesCarryTheSendersFieldsAndTheCachedFlags) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    auto inbox = std::make_shared<PeerInbox>();
    ann.addListener(inbox);
    storePeer(12);
    // The flags are put in the cache before the send. The outgoing message takes its relationship
    // from there, so the peer must read 3 further down.
    MQRelationshipManager::sharedInstance()->setRelationshipWithUserID(12, 3);
    auto me = std::make_shared<MQUser>();
    me->nickname = "Ann";
    me->iconURL = "http://h/a.jpg";
    me->userID = 42;
    me->token = "tok-me";
    host_->setUser(me);

    auto model = MQConversationModel::startConversationWithChatterID("rh12");
    ASSERT_TRUE(model);
    auto sent = model->sendTextMessage("hello");
    ASSERT_TRUE(sent);
    EXPECT_FALSE(sent->requireEncryption);
    EXPECT_EQ(model->sendingProgressUnits(sent->messageId), 0);
    // Progress is kept in whole hundredths and cut off, not rounded: 0.456 gives 45.6 and reads as
    // 45.
    model->setProgress(0.456f, sent, sent->bodies[0]);
    EXPECT_EQ(model->sendingProgressUnits(sent->messageId), 45);
    // The fields are checked on the message the peer received and not on the one returned by the
    // send, so they are known to have travelled with it.
    ASSERT_TRUE(waitFor([&] { return inbox->count() == 1; }));
    auto got = inbox->messages[0];
    ASSERT_EQ(got->bodies.size(), 1u);
    EXPECT_EQ(got->bodies[0].kind, ImBodyKind::Text);
    EXPECT_EQ(got->bodies[0].text, "hello");
    EXPECT_EQ(got->chatType, ImChatType::Chat);
    EXPECT_EQ(got->to, "rh12");
    EXPECT_EQ(got->ext["mq_nickname"], Value("Ann"));
    EXPECT_EQ(got->ext["mq_icon"], Value("http://h/a.jpg"));
    // The user's id goes out as text, "42", while the relationship goes out as a number. A reader
    // of these fields depends on that difference.
    EXPECT_EQ(got->ext["mq_userid"], Value("42"));
    EXPECT_TRUE(got->ext["mq_relationship"].isNumber());
    EXPECT_EQ(got->ext["mq_relationship"].int64Value(), 3);
    // The sent message is in the model once: the send adds it, and the later sent event must not
    // add it again.
    ASSERT_EQ(model->currentMessages().size(), 1u);

    // Nobody in the host and nothing cached for a peer without a record: empty texts and 0.
    host_->setUser(nullptr);
    ImClient& abe = peer(13);
    auto abeInbox = std::make_shared<PeerInbox>();
    abe.addListener(abeInbox);
    auto other = MQConversationModel::startConversationWithChatterID("rh13");
    other->sendTextMessage("hi");
    ASSERT_TRUE(waitFor([&] { return abeInbox->count() == 1; }));
    const Value& ext = abeInbox->messages[0]->ext;
    EXPECT_EQ(ext["mq_nickname"], Value(""));
    EXPECT_EQ(ext["mq_icon"], Value(""));
    EXPECT_EQ(ext["mq_userid"], Value(""));
    // The kind is checked besides the value, so that the 0 is known to be a number the sender
    // wrote and not an empty text like the three fields above.
    EXPECT_TRUE(ext["mq_relationship"].isNumber());
    EXPECT_EQ(ext["mq_relationship"].int64Value(), 0);
}

TEST_F(MQConversationModelTest, APeerThatTakesNoMessagesGetsNothingAndTheMessageFailsAtOnce) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    auto inbox = std::make_shared<PeerInbox>();
    ann.addListener(inbox);
    storePeer(12);
    // The service's answer: 12 blocked the user, and the user follows 12 (flags 4 | 1).
    MQRelationshipManager::sharedInstance()->updateWithDictionary(
        Value{{"userId", 12}, {"isBlockedMe", true}, {"isFollowedMe", true}});
    // The two flags are joined into one number, 4 + 1 = 5. The test stops here if they are not,
    // since the refusal below rests on the flag 4.
    ASSERT_EQ(MQRelationshipManager::sharedInstance()->relationshipBetweenMeAndUserWithUserID(12), 5);
    auto model = MQConversationModel::startConversationWithChatterID("rh12");
    // Two delegates listen, to show that the event reaches each of them once and is not used up by
    // the first.
    auto a = std::make_shared<SentEvents>();
    auto b = std::make_shared<SentEvents>();
    MQEngine::sharedInstance().addDelegate(a);
    MQEngine::sharedInstance().addDelegate(b);

    auto sent = model->sendTextMessage("let me in");
    ASSERT_TRUE(sent);
    // The refusal is decided on the device, so the returned message is already failed before the
    // loop has run.
    EXPECT_EQ(sent->deliveryState.get(), kImDeliveryFailed);
    EXPECT_TRUE(sent->isRead);
    EXPECT_TRUE(sent->isReadAcked);
    EXPECT_EQ(a->count, 0);  // raised for later, on the main queue
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(a->count, 1);
    EXPECT_EQ(b->count, 1);
    // The event carries no error although the message failed. A listener has to look at the
    // delivery state to learn of the refusal.
    EXPECT_EQ(a->errors, 0);
    EXPECT_EQ(a->last, sent);
    EXPECT_EQ(model->currentMessages().size(), 1u);  // the event did not append it again
    // Loading from the client's store, and not from the model, shows that the failed message was
    // saved with its state and would still be there for a new model.
    auto stored = ImClient::shared().conversationForChatter("rh12")->loadMessages(20);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->messageId, sent->messageId);
    EXPECT_EQ(stored[0]->deliveryState.get(), kImDeliveryFailed);
    // Nothing arriving can't be waited for, so the loop is given 0.3 s in which a wrongly sent
    // message could reach the peer. After that neither the inbox nor the service may have seen
    // one.
    drain(0.3);
    EXPECT_EQ(inbox->count(), 0u);
    EXPECT_EQ(im_.frames("message").size(), 0u);
}

TEST_F(MQConversationModelTest, ImagesAreScaledByOneRuleAtScaleOne) {
    struct Case {
        Size in, out;
    };
    // The three larger sizes shrink by the same factor, 0.64: 1280 / 2000 for the first and third,
    // 960 / 1500 for the second. In the third the width sets the factor and the height stays at
    // 4000 * 0.64 = 2560, so 960 is no upper limit for the height. A picture of exactly 1280 by
    // 960 keeps its size.
    const Case cases[] = {
        {{2000, 1500}, {1280, 960}},
        {{1000, 1500}, {640, 960}},
        {{2000, 4000}, {1280, 2560}},
        {{1280, 960}, {1280, 960}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(MQConversationModel::compressedSize(c.in), c.out) << c.in.width << "x" << c.in.height;
        // A picture at scale 2 of that size in points is redrawn at scale 1.
        auto image = Image::filledWithColor(Color(1, 0, 0, 1), c.in, 2);
        auto scaled = MQConversationModel::compressImage(image);
        ASSERT_TRUE(scaled);
        EXPECT_EQ(scaled->size(), c.out);
        // The scale is checked just for pictures that had to shrink. At scale 1 a point is one
        // pixel, so the pixel width equals the width in points, for example 1280 for the first
        // case.
        if (!(c.in == c.out)) {
            EXPECT_EQ(scaled->scale(), 1);
            EXPECT_EQ(scaled->pixelWidth(), int(c.out.width));
        }
    }
    // No picture in gives no picture out, so a caller has to check the result.
    EXPECT_FALSE(MQConversationModel::compressImage(nullptr));
}

TEST_F(MQConversationModelTest, DisplayValuesWithoutARecordComeFromThePeersFields) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    // "mq_userid" is no number: no record is made, nothing is asked.
    sendText(ann, 12, "one", Value{{"mq_nickname", ""}, {"mq_userid", "12x"}});
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 1; }));
    auto model = MQConversationModel::startConversationWithChatterID("rh12");
    // An empty nickname and no record leave the name "ghost", and below there is no picture
    // address and no user model to show.
    EXPECT_EQ(model->displayName().get(), "ghost");
    EXPECT_FALSE(model->avatarURL().get());
    EXPECT_FALSE(model->userViewModel());
    EXPECT_EQ(model->unreadCountText().get(), "1");
    EXPECT_EQ(model->lastMessagePreviewText().get(), "one");
    model->markAllAsRead();
    // The texts are taken afresh by bindData, so it is called after the read marks change. An
    // unread count of zero is written as an empty text and not as "0".
    model->bindData();
    EXPECT_EQ(model->unreadCountText().get(), "");
    // Seven more make eight messages received in all, but the first was marked read, so the count
    // below is 7 and not 8.
    for (int i = 0; i < 7; ++i) sendText(ann, 12, "n", Value{{"mq_nickname", ""}, {"mq_userid", "12x"}});
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 8; }));
    model->bindData();
    EXPECT_EQ(model->unreadCountText().get(), "7");
    drain(0.2);
    // The unusable id must not start a look-up. The wait before this line gives a stray request
    // time to show up.
    EXPECT_EQ(requestsTo("user/directRelation"), 0u);
}

TEST_F(MQConversationModelTest, EventsKeepTheLoadedMessagesCurrent) {
    signedInWithEngine();
    ImClient& ann = peer(12);
    ImClient& abe = peer(13);
    storePeer(12);
    auto model = MQConversationModel::instanceWithObject(ImClient::shared().conversationForChatter("rh12"));
    // One chatter has one shared model, even when the conversation is fetched anew for the second
    // call.
    EXPECT_EQ(MQConversationModel::instanceWithObject(ImClient::shared().conversationForChatter("rh12")), model);
    int edges = 0;
    // Turns to true are counted and turns back to false are not, so marking the messages as
    // fetched later leaves the count at 1.
    auto sub = model->hasNewMessage().changes().subscribe([&](const bool& v) { edges += v ? 1 : 0; });

    sendText(ann, 12, "hi");
    ASSERT_TRUE(waitFor([&] { return model->currentMessages().size() == 1; }));
    EXPECT_TRUE(model->hasNewMessage().get());
    EXPECT_EQ(model->lastMessagePreviewText().get(), "hi");
    model->markNewMessagesFetched();
    EXPECT_FALSE(model->hasNewMessage().get());

    // Another chatter's message and a command change nothing.
    sendText(abe, 13, "not yours");
    auto command = ImMessage::make("rh12", {ImMessageBody::commandBody("x")});
    ImClient::shared().asyncSendMessage(command);
    // The two counted events are the two peers' messages. The command is the user's own and
    // addressed to this chatter, so the chatter alone would not keep it out of the list; it is
    // left out for being a command.
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 2; }));
    drain(0.2);
    EXPECT_EQ(model->currentMessages().size(), 1u);
    EXPECT_FALSE(model->hasNewMessage().get());
    EXPECT_EQ(edges, 1);

    // A message held twice is deleted with both entries.
    auto held = model->currentMessages()[0];
    model->didSendMessage(held, std::nullopt);  // known already: not appended
    EXPECT_EQ(model->currentMessages().size(), 1u);
    // A second object with the same id stands for a message delivered twice. Unlike a sent event,
    // a received one is added without a look for the id, so the list grows to 2.
    auto copy = std::make_shared<ImMessage>();
    copy->messageId = held->messageId;
    copy->conversationChatter = "rh12";
    model->didReceiveMessage(copy);
    EXPECT_EQ(model->currentMessages().size(), 2u);
    // Deleting goes by id, so it takes out both entries and the stored message as well.
    model->deleteMessage(held->messageId);
    EXPECT_TRUE(model->currentMessages().empty());
    EXPECT_TRUE(ImClient::shared().conversationForChatter("rh12")->loadMessages(20).empty());

    // Signing out drops the shared model.
    MQEngine::sharedInstance().eventDispatcher()->didLogoffWithError(std::nullopt);
    // The sign-out is handled on the main queue, so the loop has to run before the shared model is
    // gone.
    RunLoop::main().runUntilIdle();
    EXPECT_NE(MQConversationModel::instanceWithObject(ImClient::shared().conversationForChatter("rh12")), model);
}

TEST_F(MQConversationModelTest, AMemoryWarningEmptiesTheSharedModels) {
    signedInWithEngine();
    auto conversation = ImClient::shared().conversationForChatter("rh12");
    auto shared = MQConversationModel::instanceWithObject(conversation);
    auto message = ImMessage::make("rh12", {ImMessageBody::textBody("a")});
    auto view = MQMessageViewModel::instanceWithObject(message);
    EXPECT_EQ(MQConversationModel::instanceWithObject(conversation), shared);
    Application::shared().postDidReceiveMemoryWarning();
    // The old model is still held by this test, so its address can't be taken by the new one and
    // the comparison of pointers means what it says.
    EXPECT_NE(MQConversationModel::instanceWithObject(conversation), shared);
    EXPECT_NE(MQMessageViewModel::instanceWithObject(message), view);
    EXPECT_EQ(shared->identifier(), "rh12");  // holders keep theirs
}

TEST_F(MQConversationModelTest, TimestampsStandAboveMessagesMoreThanAMinuteApart) {
    signedInWithEngine();
    storeOwnMessages("rh12", 1, 1'000'000);
    storeOwnMessages("rh12", 1, 1'060'000);  // 60 s after
    storeOwnMessages("rh12", 1, 1'121'000);  // 61 s after
    auto model = MQConversationModel::startConversationWithChatterID("rh12");
    ASSERT_EQ(model->currentMessages().size(), 3u);
    // The first message has none before it to measure from and gets a time of its own. The next is
    // 60 s later, which is not more than a minute, and the third is 61 s later, which is.
    EXPECT_TRUE(model->timestampDateForIndex(0));
    EXPECT_FALSE(model->timestampDateForIndex(1));
    ASSERT_TRUE(model->timestampDateForIndex(2));
    EXPECT_EQ(model->timestampDateForIndex(2)->millisSince1970(), 1'121'000);
    // An index past the end gives no date instead of failing.
    EXPECT_FALSE(model->timestampDateForIndex(3));
}

// The friend test trusts only stored records and the relationship cache.
TEST_F(MQConversationModelTest, TheFriendTestTakesFlagsFromTheCacheAndRecordsFromTheService) {
    signedInWithEngine();
    auto cache = MQRelationshipManager::sharedInstance();
    // The conversation is fetched again at each call, so an answer reflects the messages and
    // records of that moment.
    auto isFriend = [](const std::string& chatter) {
        return MQConversationModel::isFriendConversation(ImClient::shared().conversationForChatter(chatter));
    };
    // Without messages: no.
    EXPECT_FALSE(isFriend("rh20"));

    // Cached flags decide.
    storePeer(12);
    ImClient& ann = peer(12);
    sendText(ann, 12, "a", Value{{"mq_relationship", 1}});
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 1; }));
    // The peer's message carries flag 1 throughout, yet the answer turns with the cache: 2 makes a
    // friend and 1 does not.
    cache->setRelationshipWithUserID(12, 2);
    EXPECT_TRUE(isFriend("rh12"));
    cache->setRelationshipWithUserID(12, 1);
    EXPECT_FALSE(isFriend("rh12"));

    // Nothing cached: the user's own last message decides by flag 2.
    storePeer(15);
    auto own = ImMessage::make("rh15", {ImMessageBody::textBody("x")}, Value{{"mq_relationship", 2}});
    ASSERT_TRUE(ImClient::shared().insertMessageToDB(own).ok());
    EXPECT_TRUE(isFriend("rh15"));

    // The peer's own claim (flag 1, and the id of someone the user follows) decides nothing; the
    // service's record and flags do.
    follow("me-bid", "abe-bid");
    ImClient& abe = peer(13);
    sendText(abe, 13, "b", Value{{"mq_relationship", 1}});
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 2; }));
    // The first question finds no record and starts a look-up, answering no for the time being.
    // The second must not start another, as the single request counted below shows.
    EXPECT_FALSE(isFriend("rh13"));
    EXPECT_FALSE(isFriend("rh13"));
    ASSERT_TRUE(waitFor([&] { return MQUser::findUserWithMurmoUsername("rh13") != nullptr; }));
    EXPECT_EQ(requestsTo("user/directRelation"), 1u);
    // The record and the flags can arrive apart, so each is waited for before the answer may turn
    // to yes.
    ASSERT_TRUE(waitFor([&] { return cache->hasRelationshipForUserID(13); }));
    EXPECT_TRUE(isFriend("rh13"));

    // A stranger claiming a followed user's id: that user's record names another chatter.
    ImClient& cy = peer(14);
    const size_t before = requestsTo("user/directRelation");
    // Peer 14 sends under the id 13 and claims 3, which contains the friend flag 2. Neither the
    // claim nor user 13's real record may count for rh14.
    sendText(cy, 13, "c", Value{{"mq_relationship", 3}});
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 3; }));
    EXPECT_FALSE(isFriend("rh14"));
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/directRelation") == before + 1; }));
    drain(0.3);
    // Two more questions after the answer has come must not ask the service again, so a mismatch
    // does not lead to a request at each call.
    EXPECT_FALSE(isFriend("rh14"));
    EXPECT_FALSE(isFriend("rh14"));
    drain(0.2);
    EXPECT_EQ(requestsTo("user/directRelation"), before + 1);
}

TEST(MQTimeTextTest, RowsAndMessagesWriteTimesInTheDevicesLocale) {
    useUsEnglishInUtc();
    const Date now = Date::fromSeconds(1457352000);  // 2016-03-07 12:00 UTC
    // 10500 s, or 2 h 55 min, before noon. The cases below step back from here by whole days and
    // so keep the time 9:05.
    const Date today = Date::fromSeconds(1457341500);  // 09:05
    struct Case {
        Date date;
        const char* row;
        const char* stamp;
    };
    const Case cases[] = {
        {today, "9:05\u202fAM", "9:05\u202fam"},
        {today.addingSeconds(-86400), "yesterday", "9:05\u202fam, yesterday"},
        {today.addingSeconds(-3 * 86400), "Friday", "friday 9:05\u202fam"},
        {today.addingSeconds(-10 * 86400), "2/26/16", "2/26, 9:05\u202fam"},
        {today.addingSeconds(-366 * 86400), nullptr, "3/7/2015, 9:05\u202fam"},
    };
    // The reference day is a Monday, so three days earlier is a Friday; 366 days earlier is March
    // 7, 2015, because February 2016 had 29 days. A null row text means that the row's form is not
    // checked for that date. The two forms also differ in "AM" and "am".
    for (const auto& c : cases) {
        if (c.row) { EXPECT_EQ(mqConversationTimeText(c.date, now), c.row); }
        EXPECT_EQ(mqMessageTimestampText(c.date, now), c.stamp);
    }
    // Under this system version both functions turn to relative wording: 7200 s is 2 hours. In the
    // cases above a time on the same day is written as a clock time instead.
    Device::setSystemVersion("7.1");
    EXPECT_EQ(mqConversationTimeText(now.addingSeconds(-7200), now), "2 hours ago");
    EXPECT_EQ(mqMessageTimestampText(now.addingSeconds(-7200), now), "2 hours ago");
    resetTimeTextLocale();
}

}  // namespace
}  // namespace rh::test
