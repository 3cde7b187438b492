// Message view models: one per message id, the type from the last body, the lagging display of
// the send status on the virtual clock, an incoming image's receive status (no endless re-fetch),
// and a resend to a peer that takes no messages.
#include "messaging/EngineTestSupport.h"
#include "messaging/MQConversationModel.h"
#include "messaging/MQMessageViewModel.h"
#include "messaging/MQUserViewModel.h"

namespace rh::test {
namespace {

class MQMessageViewModelTest : public EngineTest {
protected:
    // The conversation models are cleared after the base has set up and, in TearDown, before the
    // base takes its own state down, so they do not outlive what they were built on.
    void SetUp() override {
        EngineTest::SetUp();
        MQConversationModel::resetForTesting();
    }
    void TearDown() override {
        MQConversationModel::resetForTesting();
        EngineTest::TearDown();
    }
    // ImMessage::make() builds an outgoing message. Turning it into a received one takes all three
    // changes: the sender, the chat it belongs to, which is the sender's, and the direction.
    static ImMessagePtr incoming(std::vector<ImMessageBody> bodies) {
        auto m = ImMessage::make("rh4242", std::move(bodies));
        m->from = "rh12";
        m->conversationChatter = "rh12";
        m->isOutgoing = false;
        return m;
    }
};

// Records what a view model's display status showed.
struct Shown {
    std::vector<std::string> list;
    // Declared after list and so destroyed before it, which matters because the callback writes
    // into list.
    Subscription sub;
    // The callback keeps a pointer to this object, so it must stay where it is while subscribed.
    // Subscribing does not deliver the current value: the empty status a model starts with is not
    // recorded below.
    explicit Shown(const MQMessageViewModel& m)
        : sub(m.displaySendStatus().changes().subscribe([this](const std::string& s) { list.push_back(s); })) {}
};

TEST_F(MQMessageViewModelTest, OneViewModelPerMessageTypedByItsLastBody) {
    ImMessageBody location;
    location.kind = ImBodyKind::Location;
    // The image comes first and the text last, so type 1 shows that the last body decides. The
    // third row below has them the other way round and gets type 2.
    auto text = incoming({ImMessageBody::imageBody("/x.jpg", 1, 1), ImMessageBody::textBody("hi")});
    auto model = MQMessageViewModel::instanceWithObject(text);
    ASSERT_TRUE(model);
    // Asking again with the same message returns the same object, so views of one message share
    // its status.
    EXPECT_EQ(MQMessageViewModel::instanceWithObject(text), model);
    EXPECT_EQ(model->messageType(), 1u);
    EXPECT_EQ(model->textDescription(), "hi");
    EXPECT_EQ(model->displayParameters().get()["mq_text"], Value("hi"));
    EXPECT_FALSE(model->isOutgoingMessage());

    struct Case {
        std::vector<ImMessageBody> bodies;
        unsigned type;
        const char* description;
    };
    // A body of an unsupported kind and a message with no bodies at all both get type 0 and the
    // same text. A view model is still returned for them, not null.
    const Case cases[] = {
        {{location}, 0, "This message is not supported"},
        {{}, 0, "This message is not supported"},
        {{ImMessageBody::textBody("t"), ImMessageBody::imageBody("/y.jpg", 2, 2)}, 2, "[image]"},
    };
    for (const auto& c : cases) {
        auto m = MQMessageViewModel::instanceWithObject(incoming(c.bodies));
        ASSERT_TRUE(m);
        EXPECT_EQ(m->messageType(), c.type);
        EXPECT_EQ(m->textDescription(), c.description);
    }
}

TEST_F(MQMessageViewModelTest, TheDisplayedSendStatusLagsButFinalStatusesShowAtOnce) {
    auto delivered = ImMessage::make("rh12", {ImMessageBody::textBody("a")});
    auto quick = MQMessageViewModel::instanceWithObject(delivered);
    Shown quickShown(*quick);
    // The real status is set at once while the displayed one is still empty; the rest of the test
    // is about that gap.
    EXPECT_EQ(quick->sendStatus().get(), MQMessageViewModelSendStatusPending);
    EXPECT_EQ(quick->displaySendStatus().get(), "");
    RunLoop::main().advance(0.1);
    delivered->deliveryState.set(kImDeliveryDelivered);
    RunLoop::main().advance(1);
    // The success is recorded twice and nothing else is: the pending status of the first 0.1
    // seconds never reached the display. The number of entries matters too, as repeated values are
    // reported.
    EXPECT_EQ(quickShown.list, (std::vector<std::string>{MQMessageViewModelSendStatusSendSuccess,
                                                          MQMessageViewModelSendStatusSendSuccess}));

    auto slow = ImMessage::make("rh12", {ImMessageBody::textBody("b")});
    slow->deliveryState.set(kImDeliveryDelivering);
    auto sending = MQMessageViewModel::instanceWithObject(slow);
    // The delay lies between 0.29 and 0.31 seconds: nothing shows at the first, and 0.02 later the
    // sending status is there.
    RunLoop::main().advance(0.29);
    EXPECT_EQ(sending->displaySendStatus().get(), "");
    RunLoop::main().advance(0.02);
    EXPECT_EQ(sending->displaySendStatus().get(), MQMessageViewModelSendStatusSending);
    RunLoop::main().advance(1.7);
    slow->deliveryState.set(kImDeliveryFailed);
    // Read without moving the clock, because a failure must not wait for the delay.
    EXPECT_EQ(sending->displaySendStatus().get(), MQMessageViewModelSendStatusSendFailed);
}

TEST_F(MQMessageViewModelTest, IncomingImagesShowTheirDownloadAndAFailedOneWaitsForATap) {
    struct Case {
        // The thumbnail's and the full image's download status, in this order, as raw numbers.
        int t, a;
        const char* receive;  // nullptr: none
        const char* path;     // which local path is shown: "full", "thumb" or nullptr
        bool fileURL;
        bool error;
    };
    // In these rows the full image's path and the file URL appear exactly where the second number
    // is 1, whatever the thumbnail's state. The thumbnail's path appears where the first is 1 and
    // the second is not. With 0,1 the full image is shown while the status still says downloading.
    const Case cases[] = {
        {1, 1, MQMessageViewModelReceiveStatusDownloadSuccess, "full", true, false},
        {1, 2, MQMessageViewModelReceiveStatusDownloadFailed, "thumb", false, false},
        {1, 0, MQMessageViewModelReceiveStatusDownloading, "thumb", false, false},
        {0, 0, MQMessageViewModelReceiveStatusDownloading, nullptr, false, false},
        {0, 1, MQMessageViewModelReceiveStatusDownloading, "full", true, false},
        {2, 3, MQMessageViewModelReceiveStatusThumbnailDownloadFailed, nullptr, false, true},
        {2, 1, MQMessageViewModelReceiveStatusDownloadSuccess, "full", true, false},
        {3, 3, MQMessageViewModelReceiveStatusDownloadFailed, nullptr, false, false},
        {3, 1, MQMessageViewModelReceiveStatusDownloadSuccess, "full", true, false},
    };
    auto attachmentEvents = std::make_shared<int>(0);
    struct Counter final : MQEngineDelegate {
        std::shared_ptr<int> n;
        void didMessageAttachmentsStatusChanged(const ImMessagePtr&, const ImError&) override { ++*n; }
    };
    // The engine holds its delegates weakly, so this local must live to the end of the test or the
    // count would stay at 0 for the wrong reason.
    auto counter = std::make_shared<Counter>();
    counter->n = attachmentEvents;
    MQEngine::sharedInstance().addDelegate(counter);
    for (const auto& c : cases) {
        auto body = ImMessageBody::imageBody("/tmp/full.jpg", 10, 10);
        body.thumbnailLocalPath = "/tmp/thumb.jpg";
        body.remotePath = "http://h/full.jpg";
        body.thumbnailDownloadStatus = c.t;
        body.attachmentDownloadStatus = c.a;
        auto m = MQMessageViewModel::instanceWithObject(incoming({body}));
        // Names the row in a failure message, for example "2,3".
        const std::string where = std::to_string(c.t) + "," + std::to_string(c.a);
        const auto& receive = m->receiveStatus().get();
        if (c.receive) {
            // Fatal, because the status is dereferenced on the next line.
            ASSERT_TRUE(receive) << where;
            EXPECT_EQ(*receive, c.receive) << where;
        }
        const Value& p = m->displayParameters().get();
        // With nothing to show, the key is absent altogether, not present with an empty path.
        if (!c.path)
            EXPECT_FALSE(p.contains("mq_image_local_path")) << where;
        else
            EXPECT_EQ(p["mq_image_local_path"].stringValue(), std::string(c.path) == "full" ? "/tmp/full.jpg" : "/tmp/thumb.jpg")
                << where;
        // The URL is there in each row: the local file's once the full image is on disk, the
        // remote one until then.
        EXPECT_EQ(p["mq_image_url"].stringValue(), c.fileURL ? "file:///tmp/full.jpg" : "http://h/full.jpg") << where;
        if (c.error) {
            // The error travels inside the display parameters as an object, so it has to be taken
            // out by its type, and a null result means it was not there.
            auto e = p["mq_error"].ifReference<Error>();
            ASSERT_TRUE(e) << where;
            EXPECT_EQ(e->domain(), "MQErrorDomain");
            EXPECT_EQ(e->code(), 0);
        } else {
            EXPECT_FALSE(p.contains("mq_error")) << where;
        }
    }
    // Events are delivered later on the main queue, so the loop must run before a count of 0 means
    // anything.
    drain(0.3);
    EXPECT_EQ(*attachmentEvents, 0);  // none of these fetched anything

    // Thumbnail there, full image not started: fetched once; its failure is shown, not retried.
    auto body = ImMessageBody::imageBody("", 10, 10);
    body.thumbnailLocalPath = "/tmp/thumb.jpg";
    // The test sets no remote path on this body, unlike the table's, so the fetch has nowhere to
    // load from and ends in a failure.
    body.thumbnailDownloadStatus = kImAttachmentDone;
    body.attachmentDownloadStatus = kImAttachmentNotStarted;
    auto m = MQMessageViewModel::instanceWithObject(incoming({body}));
    // Read right after creation: building the view model is what starts the fetch.
    EXPECT_EQ(m->receiveStatus().get(), std::optional<std::string>(MQMessageViewModelReceiveStatusDownloading));
    ASSERT_TRUE(waitFor([&] { return *attachmentEvents > 0; }));
    drain(0.5);
    // The exact number of events is left open. What counts is that it stands still for another
    // half second, which it would not do if each failure started a new fetch.
    const int settled = *attachmentEvents;
    drain(0.5);
    EXPECT_EQ(*attachmentEvents, settled);
}

TEST_F(MQMessageViewModelTest, AResendToAPeerThatTakesNoMessagesGoesToTheHost) {
    setUpEngine();
    signedIn();
    auto ann = MQUser::fromJson(Value{{"userId", 12}, {"nickName", "Ann"}, {"directAccount", "rh12"}});
    // The stored record links the chatter id "rh12" to user 12, under whom the block is kept.
    ann->save();
    auto conversation = MQConversationModel::startConversationWithChatterID("rh12");
    // The block must be known before the message is sent; it is what makes the sending fail.
    MQRelationshipManager::sharedInstance()->updateWithDictionary(Value{{"userId", 12}, {"isBlockedMe", true}});
    auto sent = conversation->sendTextMessage("x");
    // The refused message still joins the conversation, so there is something to resend.
    ASSERT_EQ(conversation->messages().size(), 1u);
    auto model = conversation->messages()[0];
    EXPECT_TRUE(model->isOutgoingMessage());
    // Holds at once, without moving the clock, since a failure skips the display's delay.
    EXPECT_EQ(model->displaySendStatus().get(), MQMessageViewModelSendStatusSendFailed);
    // Taken after the failed send, so the comparison at the end is about the resend alone.
    const size_t frames = im_.frames("message").size();
    model->resend();
    // The host is told within the call and gets the user id, not the chatter id.
    EXPECT_EQ(host_->blockedYou, (std::vector<int64_t>{12}));
    drain(0.3);
    EXPECT_EQ(im_.frames("message").size(), frames);
}

// Who the peer is must follow from the chatter id the server gives, never from what a message says
// of itself. The test goes through everything a false claim could change: name, picture, user id
// and the block.
TEST_F(MQMessageViewModelTest, AStrangerWhoClaimsToBeAnotherUserIsNotTakenForThem) {
    setUpEngine();
    signedIn();
    // User 77 is known ("Boss", under "rh77") and blocked the user; the stranger "rh12" writes
    // claiming to be 77.
    storePeer(77, "Boss");
    MQRelationshipManager::sharedInstance()->updateWithDictionary(Value{{"userId", 77}, {"isBlockedMe", true}});
    ImClient& stranger = peer(12);
    // The extra fields copy user 77's name and id and add a picture, while the message still comes
    // from "rh12".
    sendText(stranger, 77, "it is me", Value{{"mq_nickname", "Boss"}, {"mq_icon", "http://h/boss.jpg"}, {"mq_userid", "77"}});
    ASSERT_TRUE(waitFor([&] { return events_->count("message") == 1; }));

    auto conversation = MQConversationModel::startConversationWithChatterID("rh12");
    ASSERT_TRUE(conversation);
    // The claim starts a look-up of 77, whose answer is filed under "rh77", not under the sender.
    ASSERT_TRUE(waitFor([&] { return requestsTo("user/directRelation") >= 1; }));
    // The answer has to be stored before bindData() runs again, or the checks would pass merely
    // because nothing had arrived yet.
    drain(0.3);
    conversation->bindData();
    // "ghost" is the name for a sender without a known record; the claimed "Boss" is not shown.
    EXPECT_EQ(conversation->displayName().get(), "ghost");
    EXPECT_FALSE(conversation->avatarURL().get());
    EXPECT_FALSE(conversation->userViewModel());
    // No user id rather than 77, so there is nothing to look up a block by.
    EXPECT_FALSE(conversation->peerUserId());

    // A reply is sent, and resent, by the stranger's own standing: 77's block does not apply.
    auto reply = conversation->sendTextMessage("who are you");
    ASSERT_TRUE(reply);
    // Delivery shows that the first send was not stopped by the block on 77.
    ASSERT_TRUE(waitFor([&] { return reply->deliveryState.get() == kImDeliveryDelivered; }));
    auto model = conversation->messages().back();
    ASSERT_TRUE(model->isOutgoingMessage());
    // Resending is checked on its own, because that is the step that reports a blocked peer to the
    // host.
    model->resend();
    drain(0.3);
    EXPECT_TRUE(host_->blockedYou.empty());

    // Once the stranger's own record is stored under its chatter id, it is the peer.
    storePeer(12, "Stranger");
    // The stored record takes effect when the data is bound again. The id then comes from that
    // record: 12, although the message claims 77.
    conversation->bindData();
    EXPECT_EQ(conversation->displayName().get(), "Stranger");
    EXPECT_EQ(conversation->peerUserId(), std::optional<int64_t>(12));
}

}  // namespace
}  // namespace rh::test
