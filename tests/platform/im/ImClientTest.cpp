// The messaging client against the service double: sign-in, sending and delivery states,
// receiving, offline batches, kick, reconnection, sign-out, images, pages and the store.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/base/Date.h"
#include "platform/base/Digest.h"
#include "platform/base/Log.h"
#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppFolders.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/graphics/Bitmap.h"
#include "platform/graphics/Image.h"
#include "platform/graphics/ImageCodec.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImError.h"
#include "platform/sqlite/SqliteConnection.h"
#include "support/TestHome.h"
#include "support/im/ImServiceDouble.h"
#include "ImClientFixture.h"

namespace rh {
namespace {

using test::ImServiceDouble;

// Each row gives the credentials, an optional change to the service or the settings, and the
// expected error; no error code means the sign-in must succeed.
TEST_F(ImClientTest, SignInOutcomes) {
    struct Case {
        const char* name;
        std::string user;
        std::string password;
        std::function<void(ImServiceDouble&)> setUp;
        std::optional<ImErrorCode> expected;
    };
    const Case cases[] = {
        {"right", "alice", "alice-secret-1", {}, std::nullopt},
        {"wrong password", "alice", "nope-nope", {}, ImErrorCode::WrongPassword},
        {"unknown account", "carol", "whatever1", {}, ImErrorCode::UnknownAccount},
        {"bad key", "alice", "alice-secret-1", [](ImServiceDouble& s) { s.setAppKey("other#app"); },
         ImErrorCode::InvalidAppKey},
        {"non-loopback", "alice", "alice-secret-1",
         [](ImServiceDouble&) { UserDefaults::standard().setString("10.1.2.3:5222", "imServiceAddress"); },
         ImErrorCode::InvalidAddress},
        {"service down", "alice", "alice-secret-1", [](ImServiceDouble& s) { s.refuseConnections(true); },
         ImErrorCode::ServerNotReachable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A service per row, so that a changed key or refused connections do not reach the next
        // row.
        ImServiceDouble service;
        service.addAccount("alice", "alice-secret-1");
        // Written anew on each pass, before the row's own step: this undoes the address left by
        // the "non-loopback" row, and lets that row overwrite it in its turn.
        UserDefaults::standard().setString(service.address(), "imServiceAddress");
        if (c.setUp) c.setUp(service);
        // The row's index, from pointer arithmetic, names the device: "dev0", "dev1" and so on. No
        // row finds the store of an earlier one.
        Device d = device(std::string("dev") + std::to_string(&c - cases));
        ImError error = signIn(d, c.user, c.password);
        if (!c.expected) {
            EXPECT_FALSE(error);
            EXPECT_TRUE(d->isLoggedIn());
            EXPECT_EQ(d->loginInfo()["username"].stringValue(), "alice");
            EXPECT_EQ(d->loginInfo()["password"].stringValue(), "alice-secret-1");
        } else {
            EXPECT_TRUE(isIm(error, *c.expected)) << (error ? error->debugDescription() : "no error");
            EXPECT_FALSE(d->isLoggedIn());
            // A failed sign-in must leave no user name or password behind in the login
            // information.
            EXPECT_EQ(d->loginInfo().size(), 0u);
        }
        // The address has to be turned down by the client's own check, with no fallback to the
        // double. For the successful row the optional is empty and compares unequal, so this is
        // skipped.
        if (c.expected == ImErrorCode::InvalidAddress) { EXPECT_EQ(service.connectionCount(), 0u); }
    }
}

TEST_F(ImClientTest, ThePasswordLivesOnlyInTheKeychainAndNeverInTheLogs) {
    std::vector<std::string> lines;
    std::mutex linesMu;
    // The sink may be called from the client's threads while the test runs, hence the mutex around
    // the lines.
    const int sink = Log::addSink([&](LogLevel, std::string_view, int, std::string_view m) {
        std::lock_guard lock(linesMu);
        lines.emplace_back(m);
    });
    Device a = device("a");
    signedIn(a, "alice");
    // Logs the password on purpose: the sink must get the line with the password replaced.
    RH_LOG(Info) << "signed in with " << a->loginInfo()["password"].stringValue();
    // The sink holds references to locals of this test, so it is removed before they are examined
    // and go away.
    Log::removeSink(sink);
    {
        std::lock_guard lock(linesMu);
        ASSERT_FALSE(lines.empty());
        EXPECT_NE(lines.back().find("<redacted>"), std::string::npos);
        for (const auto& l : lines) EXPECT_EQ(l.find("alice-secret-1"), std::string::npos) << l;
    }
    // The client is ended first, so the scan below reads files that no running client is still
    // changing.
    a.client.reset();
    size_t keychainFiles = 0;
    // Looks through every regular file under the temporary home, read as bytes, so a password
    // inside a database or a settings file is found as well.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(home_.path())) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content((std::istreambuf_iterator<char>(in)), {});
        if (content.find("alice-secret-1") == std::string::npos) continue;
        EXPECT_NE(entry.path().string().find("keychain"), std::string::npos) << entry.path();
        ++keychainFiles;
    }
    // Exactly one: zero would mean that the password was not kept at all, and the search above
    // would have proved nothing.
    EXPECT_EQ(keychainFiles, 1u);
}

// Follows one text through both ends: the sender's states and events, the receiver's copy with its
// ext, the unread counts, and the sender's stored copy.
TEST_F(ImClientTest, ATextFromAToB) {
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");

    Value ext{{"mq_nickname", "Ann"}, {"mq_icon", "http://i/1.png"}, {"mq_userid", "12"}, {"mq_relationship", 2}};
    auto m = text("bob", "hi", ext);
    std::vector<int> states;
    // Subscribed before the send, so that no step is missed. The expected walk is 0, 1 (written to
    // the connection), 2 (acknowledged by the service), with no step repeated or left out.
    auto sub = m->deliveryState.changes().subscribe([&](const int& s) {
        EXPECT_TRUE(isMainThread());
        states.push_back(s);
    });
    a->asyncSendMessage(m);
    ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryDelivered; }));
    EXPECT_EQ(states, (std::vector<int>{0, 1, 2}));
    ASSERT_TRUE(wait([&] { return a.events->stateSeenOnMain().size() == 1; }));
    // The recorder posts its read from inside didSendMessage. Finding 2 there means the state was
    // already delivered on the main queue when that block ran, so an app reading it after the
    // event does not see the old value.
    EXPECT_EQ(a.events->stateSeenOnMain(), std::vector<int>{2});
    EXPECT_EQ(a.events->count("sent"), 1u);

    ASSERT_TRUE(wait([&] { return b.events->received().size() == 1; }));
    auto got = b.events->received()[0];
    EXPECT_EQ(got->messageId, m->messageId);
    EXPECT_EQ(got->from, "alice");
    EXPECT_EQ(got->firstBody()->text, "hi");
    // Compared as JSON, so the nested names and values must all come through. The next check adds
    // what the text alone may hide: the 2 arrives as an integer, not as a floating-point number.
    EXPECT_EQ(got->ext.toJson(), ext.toJson());
    EXPECT_TRUE(got->ext["mq_relationship"].isInt());
    // Listener calls come off the main thread on both devices, while changes of deliveryState
    // arrive on it, as the subscription above checks.
    EXPECT_FALSE(a.events->anyOnMain());
    EXPECT_FALSE(b.events->anyOnMain());

    auto conversation = b->conversationForChatter("alice");
    ASSERT_TRUE(conversation);
    EXPECT_EQ(conversation->unreadMessagesCount(), 1);
    EXPECT_EQ(b->totalUnreadCountFromDatabase(), 1);
    // Takes effect before it returns: both the conversation's own count and the count read from
    // the database are checked at once, without waiting.
    conversation->markAllMessagesAsRead();
    EXPECT_EQ(conversation->unreadMessagesCount(), 0);
    EXPECT_EQ(b->totalUnreadCountFromDatabase(), 0);
    // The sender stored it as sent.
    auto mine = a->conversationForChatter("bob")->loadMessages(10);
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0]->deliveryState.get(), kImDeliveryDelivered);
}

// Messages sent while bob is away are handed over at his sign-in between one pair of will/did
// events, with texts and commands counted apart.
TEST_F(ImClientTest, OfflineMessagesArriveAsOneBatchOfEvents) {
    Device a = device("a");
    signedIn(a, "alice");
    for (int i = 0; i < 3; ++i) a->asyncSendMessage(text("bob", "t" + std::to_string(i)));
    auto command = ImMessage::make("bob", {ImMessageBody::commandBody("invalid_relationship_cache")},
                                   Value{{"mq_userid", "12"}});
    a->asyncSendMessage(command);
    // Three texts and one command make four. Waiting until all of them are held keeps any from
    // arriving later as a live message and splitting the batch.
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 4; }));

    Device b = device("b");
    signedIn(b, "bob");
    ASSERT_TRUE(wait([&] { return b.events->count("didOffline") == 1; }));
    b->waitUntilIdle();
    std::vector<std::string> offline;
    // The shortened "ffline" matches "willOffline" and "didOffline" as well as "offline:3",
    // whatever the case of the first letter.
    for (auto& e : b.events->events())
        if (e.find("ffline") != std::string::npos) offline.push_back(e);
    EXPECT_EQ(offline, (std::vector<std::string>{"willOffline", "offline:3", "offlineCommands:1", "didOffline"}));
    // The mailbox empties once the acknowledgements are in, which the second sign-in below relies
    // on: otherwise the service could offer the messages again.
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 0; }));
    // Three, not four: the command message does not count as unread.
    EXPECT_EQ(b->conversationForChatter("alice")->unreadMessagesCount(), 3);

    // Signing in again with an empty queue raises none of them.
    b.events->clear();
    // No wait for an event is possible here, since none should come; the client is left to go idle
    // and the list is then searched.
    signedIn(b, "bob");
    b->waitUntilIdle();
    for (auto& e : b.events->events()) EXPECT_EQ(e.find("ffline"), std::string::npos) << e;
}

// A message for every device of the account (a conversation waiting for each install): a device
// signing in for the first time finds it, though another device acknowledged it; a device that has
// it keeps one copy and its read state, and one that removed its conversation does not get it back
// at its next sign-in; a plain message reaches only the device that took it.
TEST_F(ImClientTest, AMessageForEveryDeviceReachesEachNewDeviceOnly) {
    const Value wire{{"id", "hello-1"},
                     {"from", "alice"},
                     {"to", "bob"},
                     {"chatType", 0},
                     {"timestamp", int64_t(1'700'000'000'000)},
                     {"bodies", Value::array({Value{{"kind", 1}, {"text", "welcome"}}})}};
    // Delivered before bob has any device, so both messages are waiting at the first sign-in: one
    // for each install, one for whoever takes it first.
    service_.deliverToEveryDevice(wire);
    Value plain = wire;
    plain.set("id", "plain-1");
    plain.set("bodies", Value::array({Value{{"kind", 1}, {"text", "just once"}}}));
    service_.deliver(plain);

    Device first = device("b1");
    signedIn(first, "bob");
    ASSERT_TRUE(wait([&] { return first->conversationForChatter("alice")->loadMessages(10).size() == 2; }));
    // The service must have the acknowledgements before the device signs in again, or a repeated
    // delivery would be nothing special.
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 0; }));
    first->conversationForChatter("alice")->markAllMessagesAsRead();
    // The service may offer the welcome again here. The device must recognise it by its id: still
    // two messages, and the read state is not turned back to unread.
    signedIn(first, "bob");
    first->waitUntilIdle();
    EXPECT_EQ(first->conversationForChatter("alice")->loadMessages(10).size(), 2u);
    EXPECT_EQ(first->conversationForChatter("alice")->unreadMessagesCount(), 0);
    ASSERT_TRUE(first->removeConversation("alice", true));
    signedIn(first, "bob");
    first->waitUntilIdle();
    // The last argument, false, asks for the conversation without creating it. With the default
    // lookup the check would find a new, empty one.
    EXPECT_FALSE(first->conversationForChatter("alice", ImChatType::Chat, false)) << "a removed conversation came back";
    // Signed out before the second device comes in, because a sign-in of the same account
    // elsewhere would kick this one.
    first->logoff(false);

    Device fresh = device("b2");
    signedIn(fresh, "bob");
    ASSERT_TRUE(wait([&] { return !fresh->conversationForChatter("alice")->loadMessages(10).empty(); }));
    fresh->waitUntilIdle();
    const auto kept = fresh->conversationForChatter("alice")->loadMessages(10);
    // The plain message is gone, since the first device acknowledged it; only the welcome is left
    // for the new install, and it is unread there.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->messageId, "hello-1");
    EXPECT_EQ(fresh->conversationForChatter("alice")->unreadMessagesCount(), 1);
}

// Covers the ways a send can end when the service's answer is late, missing or negative, using the
// run loop's clock so that no real 30 seconds pass.
TEST_F(ImClientTest, HeldAcknowledgementsAndTimeOuts) {
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");

    // Held: written (1); released: held by the service (2).
    service_.holdAcks(true);
    auto m1 = a->asyncSendMessage(text("bob", "one"));
    // Delivering has to be reached before the acks are released, or the state might pass through 1
    // unseen.
    ASSERT_TRUE(wait([&] { return m1->deliveryState.get() == kImDeliveryDelivering; }));
    service_.holdAcks(false);
    ASSERT_TRUE(wait([&] { return m1->deliveryState.get() == kImDeliveryDelivered; }));

    // 30 s without an ack: failed with a time-out; the late ack still wins.
    service_.holdAcks(true);
    auto m2 = a->asyncSendMessage(text("bob", "two"));
    ASSERT_TRUE(wait([&] { return m2->deliveryState.get() == kImDeliveryDelivering; }));
    // Just short of the limit: 29.9 of 30 seconds. The client and the main loop are then drained,
    // so a time-out raised too early would have shown up by the next check.
    RunLoop::main().advance(29.9);
    a->waitUntilIdle();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(m2->deliveryState.get(), kImDeliveryDelivering);
    // Completes the 30 seconds: 29.9 + 0.1.
    RunLoop::main().advance(0.1);
    ASSERT_TRUE(wait([&] { return m2->deliveryState.get() == kImDeliveryFailed; }));
    a->waitUntilIdle();
    // 104 is the code of the time-out. One event only, so the failure is reported once.
    EXPECT_EQ(a.events->count("sent:104"), 1u);
    service_.holdAcks(false);
    // The ack held back earlier now arrives for a message already marked as failed, and moves it
    // from failed to delivered.
    ASSERT_TRUE(wait([&] { return m2->deliveryState.get() == kImDeliveryDelivered; }));

    // A nack fails the message with the service's code.
    service_.failNextSend(300);
    auto m3 = a->asyncSendMessage(text("bob", "three"));
    ASSERT_TRUE(wait([&] { return m3->deliveryState.get() == kImDeliveryFailed; }));
    a->waitUntilIdle();
    EXPECT_EQ(a.events->count("sent:300"), 1u);
}

// The connection is lost after the service took the message but before the sender heard of it. The
// sender has to count it as failed, and sending it again must not show the receiver a second copy.
TEST_F(ImClientTest, ADropBeforeTheAckThenAResendDeliversOnce) {
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");
    service_.holdAcks(true);
    auto m = a->asyncSendMessage(text("bob", "once"));
    ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryDelivering; }));
    // Proves that the service has passed the message on before the connection is dropped. Without
    // this wait the drop could come first, and the resend would be the first delivery.
    ASSERT_TRUE(wait([&] { return b.events->received().size() == 1; }));
    service_.dropConnection("alice");
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    a->waitUntilIdle();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(m->deliveryState.get(), kImDeliveryFailed);
    // A lost connection fails the waiting message with 103, without waiting for the 30 seconds to
    // run out.
    EXPECT_EQ(a.events->count("sent:103"), 1u);
    // Released while the sender is offline, so that the resend after the reconnection is
    // acknowledged.
    service_.holdAcks(false);

    RunLoop::main().advance(1);
    ASSERT_TRUE(wait([&] { return a->connectionState() == 0; }));
    // The same message object goes out again and so carries the same id, by which a repeat can be
    // told from a new message.
    a->asyncSendMessage(m);
    ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryDelivered; }));
    b->waitUntilIdle();
    EXPECT_EQ(b.events->received().size(), 1u);
    EXPECT_EQ(b->conversationForChatter("alice")->loadMessages(10).size(), 1u);
    // One frame to the receiver in all: the repeat is held back by the service and does not depend
    // on the receiver to drop it.
    EXPECT_EQ(service_.frames("msg").size(), 1u);
}

// The receiver stored and announced the message, but its acknowledgement had no effect. The
// service offers it again, and the receiver must acknowledge it without announcing or storing it
// twice.
TEST_F(ImClientTest, AMessageNotAcknowledgedByItsReceiverComesOnceAtTheNextSignIn) {
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");
    service_.stallConnection("bob");  // the service reads on but takes no recvAck
    auto m = a->asyncSendMessage(text("bob", "again?"));
    ASSERT_TRUE(wait([&] { return b.events->received().size() == 1; }));
    // The acknowledgement did reach the service, yet the mailbox still holds the message, as the
    // next check shows.
    ASSERT_TRUE(service_.waitFor([&] { return service_.frames("recvAck").size() == 1; }));
    EXPECT_EQ(service_.mailboxSize("bob"), 1u);
    service_.dropConnection("bob");
    ASSERT_TRUE(wait([&] { return b.events->count("willReconnect") == 1; }));
    RunLoop::main().advance(1);
    ASSERT_TRUE(wait([&] { return b->connectionState() == 0; }));
    // Empty after the reconnection: a message the device already has must still be acknowledged,
    // or it would be offered at each sign-in.
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 0; }));
    b->waitUntilIdle();
    EXPECT_EQ(b.events->received().size(), 1u);
    // A batch with nothing new in it raises no offline events at all.
    EXPECT_EQ(b.events->count("willOffline"), 0u);
    EXPECT_EQ(b->conversationForChatter("alice")->loadMessages(10).size(), 1u);
}

// Turns an SQLite failure into an Error for the connections that the tests open themselves beside
// the client's own.
Error anyFailure(const SqliteFailure& f) {
    return Error(std::string("test.sqlite"), int64_t(f.code), std::string_view(f.message));
}

// A text for bob in the form the service hands out. It carries no timestamp or chatType; a test
// that needs one sets it on the result.
Value textFrom(const std::string& from, const std::string& id, const std::string& body) {
    return Value{{"id", id}, {"from", from}, {"to", "bob"},
                 {"bodies", Value::array({Value{{"kind", 1}, {"text", body}}})}};
}

TEST_F(ImClientTest, AStoreThatCannotBeOpenedFailsTheSignInAndAcknowledgesNothing) {
    service_.deliver(textFrom("alice", "kept-1", "for later"));
    // Where the store's file goes, a folder: it cannot be opened.
    std::filesystem::create_directories(AppFolders::privateDataPath() + "/im-b/bob/im.sqlite");
    Device b = device("b");
    // Counted after the device is made and before it signs in, so that any connection made by the
    // sign-in shows as a difference.
    const size_t connections = service_.connectionCount();
    ImError error = signIn(b, "bob", "bob-secret-22");
    ASSERT_TRUE(error);
    // The failure comes from the store's domain and not from the messaging one, so the caller can
    // tell a local fault from a refused sign-in.
    EXPECT_EQ(error->domain(), "reelhop.im.store") << error->debugDescription();
    EXPECT_FALSE(b->isLoggedIn());
    EXPECT_EQ(b->loginInfo().size(), 0u);
    EXPECT_EQ(service_.connectionCount(), connections);  // nothing was handed out to it
    // The message is still held by the service, to be fetched once the store can be opened.
    EXPECT_EQ(service_.mailboxSize("bob"), 1u);
    EXPECT_TRUE(service_.frames("recvAck").empty());
}

// An acknowledgement makes the service forget a message, so it may go out only after the message
// is stored. Here each insert fails for a while, and nothing may be lost or announced.
TEST_F(ImClientTest, MessagesThatCannotBeStoredAreNotAcknowledgedAndComeAgain) {
    Device b = device("b");
    // This first sign-in creates the store and its tables; the trigger below needs the messages
    // table to exist.
    signedIn(b, "bob");
    ASSERT_FALSE(b->logoff(false));
    // Another connection to the store makes every insert of a message fail.
    auto db = SqliteConnection::open(AppFolders::privateDataPath() + "/im-b/bob/im.sqlite", SqliteOptions{}, &anyFailure);
    ASSERT_TRUE(db.ok());
    // ABORT undoes only the failing statement and leaves the transaction open, so each message of
    // the batch fails on its own. The rollback test further down uses ROLLBACK, which ends the
    // whole transaction.
    ASSERT_TRUE((*db)->exec("CREATE TRIGGER refuse BEFORE INSERT ON messages BEGIN SELECT RAISE(ABORT, 'full'); END").ok());

    std::atomic<int> notStored{0};
    const int sink = Log::addSink([&](LogLevel, std::string_view, int, std::string_view m) {
        if (m.find("was not stored") != std::string_view::npos) ++notStored;
    });
    // These three come as the offline batch of the next sign-in; the one from carol, delivered
    // once bob is online, takes the live path. Both paths must hold back their acknowledgements.
    for (int i = 0; i < 3; ++i) service_.deliver(textFrom("alice", "off-" + std::to_string(i), "offline"));
    signedIn(b, "bob");
    service_.deliver(textFrom("carol", "live-1", "live"));
    // Three from the batch and one live. The log lines are the signal to wait on, because a
    // message that was not stored raises no event.
    ASSERT_TRUE(wait([&] { return notStored.load() == 4; }));
    b->waitUntilIdle();
    // The sink counts into a local of this test, so it must not stay registered.
    Log::removeSink(sink);
    EXPECT_TRUE(b.events->received().empty());
    EXPECT_EQ(b.events->count("willOffline"), 0u);
    EXPECT_TRUE(service_.frames("recvAck").empty());
    EXPECT_EQ(service_.mailboxSize("bob"), 4u);

    // Stored again: the next sign-in gets all four, once each.
    ASSERT_TRUE((*db)->exec("DROP TRIGGER refuse").ok());
    // The test's own connection is closed before the client writes again, so that it cannot stand
    // in the way of those writes.
    db->reset();
    // The drop brings a fresh sign-in by way of the reconnection, without a call from the test.
    service_.dropConnection("bob");
    ASSERT_TRUE(wait([&] { return b.events->count("willReconnect") == 1; }));
    RunLoop::main().advance(1);
    ASSERT_TRUE(wait([&] { return b.events->count("didOffline") == 1; }));
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 0; }));
    b->waitUntilIdle();
    // The message from carol is now part of the batch as well, having waited in the mailbox: 3 + 1
    // = 4.
    EXPECT_EQ(b.events->count("offline:4"), 1u);
    EXPECT_EQ(b->totalUnreadCountFromDatabase(), 4);
    EXPECT_EQ(b->conversationForChatter("alice")->loadMessages(10).size(), 3u);
    EXPECT_EQ(b->conversationForChatter("carol")->loadMessages(10).size(), 1u);
}

// A batch whose transaction is rolled back part-way (here by a trigger on its second message):
// what is stored after that stands alone, and no message is ever stored without its conversation,
// though the batch wrote that conversation before the rollback took it away.
TEST_F(ImClientTest, ABatchRolledBackPartWayLeavesNoMessageWithoutItsConversation) {
    Device b = device("b");
    signedIn(b, "bob");
    ASSERT_FALSE(b->logoff(false));
    auto db = SqliteConnection::open(AppFolders::privateDataPath() + "/im-b/bob/im.sqlite", SqliteOptions{}, &anyFailure);
    ASSERT_TRUE(db.ok());
    // The trigger fires for "off-1" alone. ROLLBACK ends the transaction the batch runs in, so
    // "off-0" and the new conversation, written before it, vanish with it.
    ASSERT_TRUE((*db)->exec("CREATE TRIGGER undo BEFORE INSERT ON messages WHEN NEW.id = 'off-1'"
                            " BEGIN SELECT RAISE(ROLLBACK, 'undone'); END").ok());
    std::atomic<int> batchesLost{0};
    const int sink = Log::addSink([&](LogLevel, std::string_view, int, std::string_view m) {
        if (m.find("batch was not stored") != std::string_view::npos) ++batchesLost;
    });
    for (int i = 0; i < 3; ++i) service_.deliver(textFrom("alice", "off-" + std::to_string(i), "offline"));
    signedIn(b, "bob");
    // The wait is for the message about the batch as a whole, which is logged once however many of
    // its messages were refused.
    ASSERT_TRUE(wait([&] { return batchesLost.load() == 1; }));
    b->waitUntilIdle();
    Log::removeSink(sink);
    // Not even "off-2" is acknowledged, though it is in the store: the acknowledgements depend on
    // the whole batch.
    EXPECT_TRUE(service_.frames("recvAck").empty());  // the batch as a whole was not stored
    EXPECT_EQ(service_.mailboxSize("bob"), 3u);
    std::vector<std::string> chatters;
    for (const auto& c : b->conversations()) chatters.push_back(c->chatter());
    // The conversation is there again, because "off-2" needed it after the rollback had removed
    // it.
    EXPECT_EQ(chatters, std::vector<std::string>{"alice"});
    auto stored = b->conversationForChatter("alice")->loadMessages(10);
    ASSERT_EQ(stored.size(), 1u);
    // "off-0" was undone with the transaction, "off-1" set off the rollback, and "off-2" was
    // inserted after it and stayed.
    EXPECT_EQ(stored[0]->messageId, "off-2");

    // Once the store takes them, the next sign-in stores the other two and announces only those.
    ASSERT_TRUE((*db)->exec("DROP TRIGGER undo").ok());
    db->reset();
    // Starts the record afresh, so that the counts below belong to the next sign-in alone.
    b.events->clear();
    signedIn(b, "bob");
    ASSERT_TRUE(wait([&] { return b.events->count("didOffline") == 1; }));
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 0; }));
    b->waitUntilIdle();
    // All three are offered again. "off-2" is already stored, so it is acknowledged without being
    // announced, which leaves two.
    EXPECT_EQ(b.events->count("offline:2"), 1u);
    EXPECT_EQ(b->conversationForChatter("alice")->loadMessages(10).size(), 3u);
}

TEST_F(ImClientTest, MessagesWithoutIdSenderOrBodyAreAcknowledgedAndDropped) {
    Device b = device("b");
    signedIn(b, "bob");
    // "x1" has an empty list of bodies and "x2" no sender, so neither can be shown. "x3" is
    // complete and shows that the client carries on after them.
    service_.deliver(Value{{"id", "x1"}, {"from", "alice"}, {"to", "bob"}, {"bodies", Value::array()}});
    service_.deliver(Value{{"id", "x2"}, {"to", "bob"}, {"bodies", Value::array({Value{{"kind", 1}, {"text", "a"}}})}});
    service_.deliver(Value{{"id", "x3"}, {"from", "carol"}, {"to", "bob"}, {"chatType", 2},
                           {"bodies", Value::array({Value{{"kind", 1}, {"text", "room"}}})}, {"ext", Value{{"k", 1.5}}}});
    ASSERT_TRUE(wait([&] { return b.events->received().size() == 1; }));
    // All three must be acknowledged, or the two unusable ones would come back at each sign-in.
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 0; }));
    EXPECT_EQ(b.events->received()[0]->messageId, "x3");
    // A room message addressed to the receiver's own account is filed as its sender's.
    EXPECT_EQ(b.events->received()[0]->chatType, ImChatType::Chat);
    EXPECT_EQ(b.events->received()[0]->conversationChatter, "carol");
    // A fraction in the ext keeps its value.
    EXPECT_EQ(b.events->received()[0]->ext["k"].doubleValue(), 1.5);
}

// The conversation is chosen from the type, the receiver and the conversations already known. A
// message that calls itself a group or room message must not land in a one-to-one conversation
// with someone who did not send it.
TEST_F(ImClientTest, AGroupMessageIsFiledUnderItsGroupOnlyWhenItNamesOne) {
    service_.addAccount("carol", "carol-secret-3");
    // The service hands bob whatever carol addresses to these names.
    service_.addGroup("g1", {"bob", "carol"});
    // A group bearing the name of a person bob talks to: it lets a message addressed to "alice"
    // reach bob although it comes from carol.
    service_.addGroup("alice", {"bob", "carol"});
    Device b = device("b");
    signedIn(b, "bob");
    // The lookup creates the conversation, which the two rows addressed to "alice" need.
    ASSERT_TRUE(b->conversationForChatter("alice"));  // bob's one-to-one conversation with alice
    struct Case {
        const char* id;
        std::string to;
        int type;
        std::string conversation;
        ImChatType filedAs;
    };
    // Types 1 and 2 are a group and a room. Only "g1" is filed as a group; in the other rows the
    // name belongs to bob himself or to a person he has a conversation with, so the message goes
    // to its sender, carol.
    const Case cases[] = {
        {"to-group", "g1", 1, "g1", ImChatType::GroupChat},
        {"to-me", "bob", 1, "carol", ImChatType::Chat},
        {"to-a-person", "alice", 1, "carol", ImChatType::Chat},
        {"room-to-a-person", "alice", 2, "carol", ImChatType::Chat},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        // The record grows from row to row, so each pass waits for one more than there were
        // before.
        const size_t before = b.events->received().size();
        service_.deliver(Value{{"id", c.id}, {"from", "carol"}, {"to", c.to}, {"chatType", c.type},
                               {"bodies", Value::array({Value{{"kind", 1}, {"text", c.id}}})}});
        ASSERT_TRUE(wait([&] { return b.events->received().size() == before + 1; }));
        auto got = b.events->received().back();
        EXPECT_EQ(got->conversationChatter, c.conversation);
        EXPECT_EQ(got->chatType, c.filedAs);
        EXPECT_EQ(got->from, "carol");
    }
    // Nothing from carol slipped into the conversation with alice. It is looked up without
    // creating it, and it must still exist.
    EXPECT_TRUE(b->conversationForChatter("alice", ImChatType::Chat, false)->loadMessages(10).empty());
    // Three of the four rows; the first went to the group.
    EXPECT_EQ(b->conversationForChatter("carol", ImChatType::Chat, false)->loadMessages(10).size(), 3u);
}

TEST_F(ImClientTest, ASendersClockFromTheFutureIsBoundByTheTimeOfReceipt) {
    Device b = device("b");
    signedIn(b, "bob");
    // Ten years ahead in milliseconds, about 315 billion. The cast comes first so that the whole
    // product is computed in 64 bits; a 32-bit int would overflow.
    const int64_t future = Date::now().millisSince1970() + int64_t(10) * 365 * 24 * 3600 * 1000;
    for (const auto& [id, stamp] : std::vector<std::pair<std::string, int64_t>>{{"late", future}, {"none", 0}}) {
        SCOPED_TRACE(id);
        const size_t before = b.events->received().size();
        service_.deliver(Value{{"id", id}, {"from", "alice"}, {"to", "bob"}, {"timestamp", stamp},
                               {"bodies", Value::array({Value{{"kind", 1}, {"text", id}}})}});
        ASSERT_TRUE(wait([&] { return b.events->received().size() == before + 1; }));
        // Read after the message has arrived, so it is an upper bound for the time of receipt.
        const int64_t after = Date::now().millisSince1970();
        const int64_t got = b.events->received().back()->timestamp;
        // The row with stamp 0 must get a real time too, not stay at zero and sort before
        // everything else.
        EXPECT_GT(got, 0);
        EXPECT_LE(got, after);
        auto stored = b->conversationForChatter("alice")->loadMessages(10);
        ASSERT_FALSE(stored.empty());
        EXPECT_EQ(stored.back()->messageId, id);  // the newest, not pinned for years
        EXPECT_LE(stored.back()->timestamp, after);
    }
}

// A peer that answers at once with its clock ahead: its answer is stamped with the time of receipt,
// the very millisecond the question was stamped (the test home's clock stands still), and still comes
// after the question it answers: equal stamps keep the order in which the messages reached the
// store, in the conversation, its latest message, a page loaded before a message, and after the
// store is read again by the next launch.
TEST_F(ImClientTest, AnAnswerStampedInTheSameMillisecondComesAfterTheMessageItAnswers) {
    // Answers alice's messages alone and returns an empty list for others. The stamp is set 1000
    // ms past the question's, so without the limit at the time of receipt the two stamps would
    // differ.
    service_.setAnswerer([](const Value& m) {
        if (m["from"].stringValue() != "alice") return std::vector<Value>{};
        return std::vector<Value>{Value{{"id", "answer-" + m["id"].stringValue()},
                                        {"from", "bob"},
                                        {"to", "alice"},
                                        {"timestamp", m["timestamp"].int64Value() + 1000},
                                        {"bodies", Value::array({Value{{"kind", 1}, {"text", "re: " + m["bodies"][0]["text"].stringValue()}}})}}};
    });
    std::vector<std::string> expected;
    {
        Device a = device("a");
        signedIn(a, "alice");
        auto bob = a->conversationForChatter("bob");
        ASSERT_TRUE(bob);
        // Several rounds, so that messages sharing one stamp also have to keep their order across
        // pairs, not just within one.
        for (const std::string question : {"one", "two", "three"}) {
            SCOPED_TRACE(question);
            const size_t before = a.events->received().size();
            auto sent = a->asyncSendMessage(text("bob", question));
            ASSERT_TRUE(wait([&] { return a.events->received().size() == before + 1; }));
            const auto answer = a.events->received().back();
            // Equal stamps are what the test is about: if they differed, the order checks below
            // would pass by the time alone.
            EXPECT_EQ(answer->timestamp, sent->timestamp);  // bound by the time of receipt
            expected.push_back(question);
            expected.push_back("re: " + question);
            ASSERT_TRUE(bob->latestMessage());
            EXPECT_EQ(bob->latestMessage()->messageId, answer->messageId);
            // The page before the answer ends with its question.
            auto page = bob->loadMessages(1, answer->messageId);
            ASSERT_EQ(page.size(), 1u);
            EXPECT_EQ(page[0]->messageId, sent->messageId);
        }
        std::vector<std::string> texts;
        for (const auto& m : bob->loadMessages(10)) texts.push_back(m->firstBody()->text);
        EXPECT_EQ(texts, expected);
    }
    // The device went away with the block above. Clearing the shared state and making a device of
    // the same name plays the next launch on the same files, and the service's address must be set
    // again for it.
    test::TestHome::resetSharedState();
    UserDefaults::standard().setString(service_.address(), "imServiceAddress");
    Device again = device("a");
    signedIn(again, "alice");
    std::vector<std::string> texts;
    for (const auto& m : again->conversationForChatter("bob", ImChatType::Chat, false)->loadMessages(10))
        texts.push_back(m->firstBody()->text);
    EXPECT_EQ(texts, expected);
}

// A download that was running when the process ended cannot go on by itself. On loading, its
// stored state has to become failed, or the picture would show as downloading for good.
TEST_F(ImClientTest, AThumbnailFetchCutShortByTheProcessEndingCanBeTappedAgain) {
    {
        Device b = device("b");
        signedIn(b, "bob");
        // The service stops reading: the thumbnail's fetch is written and never answered.
        service_.stopReading("bob");
        // An image body, with three bytes standing as its attachment. Their content does not
        // matter, since the fetch gets no answer.
        service_.deliver(Value{{"id", "img-cut"}, {"from", "alice"}, {"to", "bob"},
                               {"bodies", Value::array({Value{{"kind", 2}, {"name", "image"}}})}},
                         {1, 2, 3});
        ASSERT_TRUE(wait([&] { return b.events->received().size() == 1; }));
        b->waitUntilIdle();
        auto stored = b->conversationForChatter("alice")->loadMessages(10);
        ASSERT_EQ(stored.size(), 1u);
        // The stored copy says downloading, which is the state the next launch will find on disk.
        EXPECT_EQ(stored[0]->firstBody()->thumbnailDownloadStatus, kImAttachmentDownloading);
    }
    service_.resumeReading();
    test::TestHome::resetSharedState();
    UserDefaults::standard().setString(service_.address(), "imServiceAddress");
    Device b = device("b");
    // Loads the stored data without signing in, so no new fetch can change the state before it is
    // checked.
    b->loadDataFromDatabase();
    auto stored = b->conversationForChatter("alice", ImChatType::Chat, false)->loadMessages(10);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0]->firstBody()->thumbnailDownloadStatus, kImAttachmentFailed);
    // The full picture was never asked for, and it keeps its state: only a fetch that had begun is
    // turned into a failed one.
    EXPECT_EQ(stored[0]->firstBody()->attachmentDownloadStatus, kImAttachmentNotStarted);
}

TEST_F(ImClientTest, GroupMessagesReachTheOtherMembersInTheGroupsConversation) {
    service_.addAccount("carol", "carol-secret-3");
    service_.addGroup("g1", {"alice", "bob", "carol"});
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");
    auto m = ImMessage::make("g1", {ImMessageBody::textBody("all of you")}, Value::dictionary(), ImChatType::GroupChat);
    // The name travels with the message, so the receiver can show who wrote in the group beside
    // the account name in from.
    m->groupSenderName = "Ann";
    a->asyncSendMessage(m);
    ASSERT_TRUE(wait([&] { return b.events->received().size() == 1; }));
    auto got = b.events->received()[0];
    EXPECT_EQ(got->chatType, ImChatType::GroupChat);
    EXPECT_EQ(got->conversationChatter, "g1");
    EXPECT_EQ(got->from, "alice");
    EXPECT_EQ(got->groupSenderName, "Ann");
    // The unread count belongs to the conversation of the group, not to one with alice.
    EXPECT_EQ(b->conversationForChatter("g1", ImChatType::GroupChat, false)->unreadMessagesCount(), 1);
    EXPECT_EQ(service_.mailboxSize("alice"), 0u);  // not back to its sender
    EXPECT_EQ(service_.mailboxSize("carol"), 1u);  // waiting for carol's next sign-in
}

// One device per account: a later sign-in ends the older session. The older one must not try to
// reconnect, or the two would throw each other out in turn.
TEST_F(ImClientTest, AnotherDeviceKicksTheOlderOneAndNothingReconnects) {
    Device one = device("phone");
    Device two = device("tablet");
    signedIn(one, "alice");
    // Counted with the phone already connected, so the tablet's sign-in should add exactly one.
    const size_t before = service_.connectionCount();
    signedIn(two, "alice");
    ASSERT_TRUE(wait([&] { return one.events->count("kicked") == 1; }));
    EXPECT_FALSE(one->isLoggedIn());
    EXPECT_EQ(one->connectionState(), 1);
    // Twelve steps of 5 seconds make a minute, well past the times at which a dropped connection
    // would be tried again. Both clients go idle after each step, so that work set off by a timer
    // is done before the clock moves on.
    for (int i = 0; i < 12; ++i) {
        RunLoop::main().advance(5);
        one->waitUntilIdle();
        two->waitUntilIdle();
    }
    EXPECT_EQ(service_.connectionCount(), before + 1);
    EXPECT_EQ(one.events->count("willReconnect"), 0u);
    EXPECT_EQ(two.events->count("kicked"), 0u);

    // The same device signing in again replaces its session quietly.
    signedIn(two, "alice");
    two->waitUntilIdle();
    EXPECT_EQ(two.events->count("kicked"), 0u);
    // Still the single notice sent to the phone: the tablet's second sign-in sent none.
    EXPECT_EQ(service_.frames("kicked").size(), 1u);
}

// The first retry comes one second after the loss. Meanwhile the session still counts as signed
// in, although the connection state is 1.
TEST_F(ImClientTest, ADroppedConnectionComesBackAfterOneSecond) {
    Device a = device("a");
    signedIn(a, "alice");
    a.events->clear();
    service_.dropConnection("alice");
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    EXPECT_EQ(a->connectionState(), 1);
    EXPECT_TRUE(a->isLoggedIn());
    // Stops at 0.9 of the second to show that the retry is not early; the next 0.1 brings it
    // about.
    RunLoop::main().advance(0.9);
    a->waitUntilIdle();
    EXPECT_EQ(a->connectionState(), 1);
    RunLoop::main().advance(0.1);
    ASSERT_TRUE(wait([&] { return a.events->count("reconnected") == 1; }));
    EXPECT_EQ(a->connectionState(), 0);
    // The whole list is compared: the state change comes before its matching event both times, and
    // nothing else is raised in between.
    EXPECT_EQ(a.events->events(),
              (std::vector<std::string>{"state:1", "willReconnect", "state:0", "reconnected"}));
}

// The waits double after each failure, counted from the try before: 1, then 1 + 2 = 3, 3 + 4 = 7,
// 7 + 8 = 15 seconds after the loss.
TEST_F(ImClientTest, ReconnectionBacksOffOneTwoFourEightSixteenSeconds) {
    Device a = device("a");
    signedIn(a, "alice");
    // Refused before the drop, so that no retry can get through between the two calls.
    service_.refuseConnections(true);
    service_.dropConnection("alice");
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    // Tries at 1, 3 and 7 s fail; the service comes back; the next try is at 15 s.
    for (int t = 1; t <= 7; ++t) {
        // One second at a time, with the client idle after each: a failed try sets the timer of
        // the next one, and a single jump of 7 seconds could pass before that timer exists.
        RunLoop::main().advance(1);
        a->waitUntilIdle();
    }
    service_.refuseConnections(false);
    // The service is back from here on, yet the client must sit out the remaining wait until 15
    // seconds.
    for (int t = 8; t <= 14; ++t) {
        RunLoop::main().advance(1);
        a->waitUntilIdle();
        ASSERT_EQ(a->connectionState(), 1) << "at " << t << " s";
    }
    RunLoop::main().advance(1);
    ASSERT_TRUE(wait([&] { return a.events->count("reconnected") == 1; }));
}

// With the same waits the five tries fall at 1, 3, 7, 15 and 31 seconds. The first four failures
// are silent; the fifth is reported once and ends the session.
TEST_F(ImClientTest, TheFifthRefusedTryEndsTheSession) {
    Device a = device("a");
    signedIn(a, "alice");
    service_.refuseConnections(true);
    service_.dropConnection("alice");
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    for (int t = 1; t <= 30; ++t) {
        RunLoop::main().advance(1);
        a->waitUntilIdle();
    }
    // At 30 seconds four tries have failed and the fifth is a second away, so the session must
    // still stand.
    EXPECT_TRUE(a->isLoggedIn());
    EXPECT_EQ(a.events->count("reconnected:101"), 0u);
    // Reaches 31 seconds, the time of the fifth try.
    RunLoop::main().advance(1);
    a->waitUntilIdle();
    EXPECT_EQ(a.events->count("reconnected:101"), 1u);
    EXPECT_FALSE(a->isLoggedIn());
    EXPECT_EQ(a->loginInfo()["username"].stringValue(), "alice");  // the information is kept
    // Another 40 seconds: a sixth try, or a second report of the end, would show here.
    for (int t = 0; t < 40; ++t) {
        RunLoop::main().advance(1);
        a->waitUntilIdle();
    }
    EXPECT_EQ(a.events->count("reconnected:101"), 1u);
}

// A refusal of the password will not mend with time, so the first retry that meets it ends the
// session, without going through the five tries.
TEST_F(ImClientTest, AChangedPasswordEndsTheReconnection) {
    Device a = device("a");
    signedIn(a, "alice");
    service_.setPassword("alice", "changed-elsewhere");
    service_.dropConnection("alice");
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    RunLoop::main().advance(1);
    ASSERT_TRUE(wait([&] { return a.events->count("reconnected:201") == 1; }));
    a->waitUntilIdle();
    EXPECT_FALSE(a->isLoggedIn());
}

// The connection stays open but nothing is answered. A ping goes out after 30 seconds, and 10 more
// without a pong count as a loss.
TEST_F(ImClientTest, AStalledConnectionIsLostFortySecondsIn) {
    Device a = device("a");
    signedIn(a, "alice");
    service_.stallConnection("alice");
    RunLoop::main().advance(30);
    a->waitUntilIdle();
    // The ping must have arrived before the clock moves on, so that the 10 seconds are known to
    // run.
    ASSERT_TRUE(service_.waitFor([&] { return service_.frames("ping").size() == 1; }));
    // 39.9 seconds in all: still connected. The last 0.1 completes the 40.
    RunLoop::main().advance(9.9);
    a->waitUntilIdle();
    EXPECT_EQ(a->connectionState(), 0);
    RunLoop::main().advance(0.1);
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    EXPECT_EQ(a->connectionState(), 1);
}

TEST_F(ImClientTest, AnAnsweredPingKeepsTheConnection) {
    Device a = device("a");
    signedIn(a, "alice");
    for (int round = 0; round < 3; ++round) {
        RunLoop::main().advance(30);
        // The count runs from the start of the test, so the rounds expect 1, 2 and 3. Waiting for
        // the pong first matters: the clock is about to jump by the full 10 seconds allowed for
        // it.
        ASSERT_TRUE(service_.waitFor([&] { return service_.frames("pong").size() == size_t(round + 1); }));
        a->waitUntilIdle();
        RunLoop::main().advance(10);
        a->waitUntilIdle();
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(a->connectionState(), 0);
    }
    EXPECT_EQ(a.events->count("willReconnect"), 0u);
}

// Input that is no valid frame makes the client give up the connection and enter the usual
// reconnection, instead of reading on out of step.
TEST_F(ImClientTest, BrokenFramesFromTheServiceLoseTheConnection) {
    Device a = device("a");
    signedIn(a, "alice");
    service_.writeRaw("alice", {0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    EXPECT_EQ(a->connectionState(), 1);
}

TEST_F(ImClientTest, RelaunchSignsInByItselfWithTheStoredData) {
    {
        Device a = device("a");
        signedIn(a, "alice");
        // The setting has to outlive the device, as the second half of the test depends on it
        // after the shared state is cleared.
        a->setAutoLoginEnabled(true);
        Device b = device("b");
        signedIn(b, "bob");
        auto m = b->asyncSendMessage(text("alice", "before relaunch"));
        ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryDelivered; }));
        // An empty mailbox means alice's device has acknowledged the message, and so has stored
        // it, before the block ends it.
        ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("alice") == 0; }));
    }
    test::TestHome::resetSharedState();
    UserDefaults::standard().setString(service_.address(), "imServiceAddress");
    Device a = device("a");
    // The conversation can be read from the store before any sign-in, so an app can show it at
    // once after launch.
    a->loadDataFromDatabase();
    auto stored = a->conversationForChatter("bob", ImChatType::Chat, false);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->loadMessages(10).size(), 1u);

    // Keeps the automatic sign-in unfinished, so that the state in between can be looked at
    // without a race.
    service_.holdLoginAnswers(true);
    a->applicationDidFinishLaunching();
    // Already true when the launch call returns, before the event announcing it has been waited
    // for.
    EXPECT_TRUE(a->isAutoLoggingIn());
    ASSERT_TRUE(wait([&] { return a.events->count("willAutoLogin") == 1; }));
    a->waitUntilIdle();
    // Still true with the client idle, since the service has not answered yet; it turns false only
    // with didAutoLogin.
    EXPECT_TRUE(a->isAutoLoggingIn());
    service_.holdLoginAnswers(false);
    ASSERT_TRUE(wait([&] { return a.events->count("didAutoLogin") == 1; }));
    EXPECT_FALSE(a->isAutoLoggingIn());
    EXPECT_TRUE(a->isLoggedIn());
    auto hooks = a->applicationHooks();
    EXPECT_NE(std::find(hooks.begin(), hooks.end(), "didFinishLaunching"), hooks.end());
}

// Runs the same sign-out twice, once giving up the push token and once keeping it. The difference
// shows in whether a message to the absent bob causes a push.
TEST_F(ImClientTest, SignOutUnbindsOrKeepsThePushToken) {
    for (bool unbind : {true, false}) {
        SCOPED_TRACE(unbind ? "unbind" : "keep");
        // A service and devices of its own for each pass, so that tokens, push records and stored
        // sessions of the first do not count in the second.
        ImServiceDouble service;
        service.addAccount("alice", "alice-secret-1");
        service.addAccount("bob", "bob-secret-22");
        UserDefaults::standard().setString(service.address(), "imServiceAddress");
        Device a = device(unbind ? "a1" : "a2");
        Device b = device(unbind ? "b1" : "b2");
        // Handed over before the sign-in; the client keeps it and binds it to the account when it
        // signs in.
        b->didRegisterForRemoteNotifications("token-of-b");
        ASSERT_FALSE(signIn(a, "alice", "alice-secret-1"));
        ASSERT_FALSE(signIn(b, "bob", "bob-secret-22"));
        EXPECT_EQ(service.boundToken("bob"), "token-of-b");
        EXPECT_FALSE(b->logoff(unbind));
        EXPECT_EQ(b.events->count("logoff"), 1u);
        EXPECT_EQ(b->connectionState(), 1);
        EXPECT_EQ(b->loginInfo().size(), 0u);
        auto m = a->asyncSendMessage(text("bob", "are you there"));
        // Delivered means held by the service, so the state is reached though bob is signed out.
        // By then any push has been recorded.
        ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryDelivered; }));
        auto pushes = service.pushRecords();
        if (unbind) {
            EXPECT_TRUE(pushes.empty());
        } else {
            ASSERT_EQ(pushes.size(), 1u);
            EXPECT_EQ(pushes[0], (Value{{"f", "alice"}, {"t", "bob"}, {"m", "are you there"}}));
        }
        // With no session and no information, signing out does nothing.
        EXPECT_FALSE(b->logoff(true));
        // The second sign-out returns no error and raises no second event.
        EXPECT_EQ(b.events->count("logoff"), 1u);
    }
}

// Signing out must work without the service: the local session and its information go away, the
// error only says that the service could not be told, and no retry may bring the session back.
TEST_F(ImClientTest, SignOutWithTheLinkDownIsLocalAndThenSilent) {
    Device a = device("a");
    signedIn(a, "alice");
    service_.refuseConnections(true);
    service_.dropConnection("alice");
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    // Called while the client is waiting to reconnect, so the waiting retry has to be cancelled
    // too.
    ImError error = a->logoff(true);
    EXPECT_TRUE(isIm(error, ImErrorCode::NoConnection));
    EXPECT_EQ(a.events->count("logoff:301"), 1u);
    EXPECT_FALSE(a->isLoggedIn());
    EXPECT_EQ(a->loginInfo().size(), 0u);
    a.events->clear();
    // The service is reachable again, so a retry left over would succeed and be noticed. The 40
    // seconds below go past the last retry time of 31.
    service_.refuseConnections(false);
    for (int t = 0; t < 40; ++t) {
        RunLoop::main().advance(1);
        a->waitUntilIdle();
    }
    EXPECT_TRUE(a.events->events().empty());
    EXPECT_FALSE(service_.isOnline("alice"));
}

TEST_F(ImClientTest, SendingWithoutAConnectionFailsAtOnce) {
    Device a = device("a");
    signedIn(a, "alice");
    ASSERT_FALSE(a->logoff(false));
    // This device has never signed in, so it has neither a session nor a connection when it sends.
    Device b = device("b");
    auto m = b->asyncSendMessage(text("alice", "nobody home"));
    b->waitUntilIdle();
    RunLoop::main().runUntilIdle();
    EXPECT_NE(m->deliveryState.get(), kImDeliveryDelivered);
}

class ProgressRecorder : public ImProgressListener {
public:
    void setProgress(float p, const ImMessagePtr&, const ImMessageBody&) override { values.push_back(p); }
    std::vector<float> values;
};

// Writes a test picture and returns its path. The pixels vary in all three colours, so the JPEG
// does not shrink to almost nothing and a large picture fills several chunks when sent.
std::string writeJpeg(const std::string& path, int w, int h) {
    Bitmap bitmap(w, h);
    for (int y = 0; y < h; ++y) {
        uint8_t* row = bitmap.row(y);
        for (int x = 0; x < w; ++x) {
            // Four bytes per pixel. The sums run past 255 and wrap in the cast: x = 40, y = 0
            // gives 280, stored as 24.
            row[x * 4 + 0] = uint8_t(x * 7 + y);
            row[x * 4 + 1] = uint8_t(y * 3);
            row[x * 4 + 2] = uint8_t((x ^ y) & 0xff);
            row[x * 4 + 3] = 255;
        }
    }
    auto jpeg = ImageCodec::encodeJPEG(*Image::fromBitmap(std::move(bitmap)), 0.95);
    EXPECT_TRUE(jpeg.ok());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(jpeg->data()), std::streamsize(jpeg->size()));
    return path;
}

// Sends a picture, checks its progress, and then the receiver's two separate fetches: the
// thumbnail comes by itself, the full picture only when asked for.
TEST_F(ImClientTest, AnImageGoesWithProgressAndComesBackWhole) {
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");
    const std::string path = writeJpeg(home_.file("photo.jpg"), 1280, 960);
    const auto size = std::filesystem::file_size(path);
    auto progress = std::make_shared<ProgressRecorder>();
    auto m = ImMessage::make("bob", {ImMessageBody::imageBody(path, 1280, 960)});
    a->asyncSendMessage(m, progress);
    ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryDelivered; }));
    // Lets progress calls still waiting on the main queue run before the values are read.
    RunLoop::main().runUntilIdle();
    ASSERT_FALSE(progress->values.empty());
    EXPECT_EQ(progress->values.back(), 1.0f);
    // At least one value for each full 64 KiB: a file of 300,000 bytes, for example, needs 4 or
    // more. The values may not go back, and the last is exactly 1.
    EXPECT_GE(progress->values.size(), size / (64 * 1024));
    EXPECT_TRUE(std::is_sorted(progress->values.begin(), progress->values.end()));

    ASSERT_TRUE(wait([&] { return b.events->count("attachment") == 1; }));
    auto got = b.events->received().at(0);
    ASSERT_TRUE(wait([&] { return got->firstBody()->thumbnailDownloadStatus == kImAttachmentDone; }));
    EXPECT_TRUE(std::filesystem::exists(got->firstBody()->thumbnailLocalPath));
    // Receiving the message must not fetch the full picture.
    EXPECT_EQ(got->firstBody()->attachmentDownloadStatus, kImAttachmentNotStarted);

    std::atomic<bool> fetched{false};
    b->asyncFetchMessage(got, [&](const ImMessagePtr&, const ImError& e) {
        EXPECT_FALSE(e);
        fetched = true;
    });
    ASSERT_TRUE(wait([&] { return fetched.load(); }));
    EXPECT_EQ(got->firstBody()->attachmentDownloadStatus, kImAttachmentDone);
    // Equal digests show that the chunks were put together in order and without loss.
    EXPECT_EQ(*digestOfFile(DigestAlgorithm::Sha256, got->firstBody()->localPath),
              *digestOfFile(DigestAlgorithm::Sha256, path));
    // The file is named after a digest of the message id and ":full", so the name sent with the
    // picture plays no part in the path.
    const std::string expectedName = sha256Hex(got->messageId + ":full");
    EXPECT_EQ(std::filesystem::path(got->firstBody()->localPath).filename().string(), expectedName);
}

// A picture sent from a temporary file: the client keeps a copy of its own, so the message still
// shows it once the temporary file is gone (the next launch empties the temporary folder), as the
// sent message and as the stored one.
TEST_F(ImClientTest, ASentPictureIsKeptByTheClient) {
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");
    const std::string path = writeJpeg(home_.file("passing.jpg"), 64, 48);
    // Taken while the original still exists, since the file is removed further down.
    const auto digest = *digestOfFile(DigestAlgorithm::Sha256, path);
    auto m = a->asyncSendMessage(ImMessage::make("bob", {ImMessageBody::imageBody(path, 64, 48)}));
    ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryDelivered; }));
    // The client is idle before the file is removed, so the removal cannot cut short a copy or an
    // upload.
    a->waitUntilIdle();
    std::filesystem::remove(path);
    const std::string kept = m->firstBody()->localPath;
    EXPECT_NE(kept, path);
    ASSERT_TRUE(std::filesystem::exists(kept));
    EXPECT_EQ(*digestOfFile(DigestAlgorithm::Sha256, kept), digest);
    const auto stored = a->conversationForChatter("bob")->loadMessages(10);
    ASSERT_EQ(stored.size(), 1u);
    // The store holds the path of the client's copy, not that of the temporary file.
    EXPECT_EQ(stored[0]->firstBody()->localPath, kept);
    // The peer got the picture itself.
    ASSERT_TRUE(wait([&] { return b.events->count("receive") == 1; }));
}

TEST_F(ImClientTest, FailedAttachmentFetchesEndAsFailed) {
    Device b = device("b");
    signedIn(b, "bob");
    // Both failures are set up before the delivery, because the thumbnail's fetch starts as soon
    // as the message arrives.
    service_.failAttachment("img-1", "thumb");
    service_.failAttachment("img-1", "full");
    service_.deliver(Value{{"id", "img-1"}, {"from", "alice"}, {"to", "bob"},
                           {"bodies", Value::array({Value{{"kind", 2}, {"name", "image"}}})}},
                     {1, 2, 3});
    ASSERT_TRUE(wait([&] { return b.events->count("attachment:failed") == 1; }));
    auto got = b.events->received().at(0);
    // Waited for separately: the event and the change of the status need not become visible at the
    // same moment.
    ASSERT_TRUE(wait([&] { return got->firstBody()->thumbnailDownloadStatus == kImAttachmentFailed; }));
    std::atomic<bool> fetched{false};
    // The completion runs on failure too, with the error set, so a caller waiting for it is not
    // left hanging.
    b->asyncFetchMessage(got, [&](const ImMessagePtr&, const ImError& e) {
        EXPECT_TRUE(e);
        fetched = true;
    });
    ASSERT_TRUE(wait([&] { return fetched.load(); }));
    EXPECT_EQ(got->firstBody()->attachmentDownloadStatus, kImAttachmentFailed);
}

TEST_F(ImClientTest, ImagesOverEightMiBAreNotSent) {
    Device a = device("a");
    signedIn(a, "alice");
    const std::string path = home_.file("big.bin");
    {
        // The inner block closes the stream, so the whole file is on disk before the client looks
        // at its size.
        std::ofstream out(path, std::ios::binary);
        std::string chunk(1024 * 1024, 'x');
        for (int i = 0; i < 8; ++i) out << chunk;
        // One byte over: 8 × 1,048,576 + 1 = 8,388,609. The content is no picture, so the size
        // alone has to stop it.
        out << 'y';
    }
    auto m = a->asyncSendMessage(ImMessage::make("bob", {ImMessageBody::imageBody(path, 10, 10)}));
    ASSERT_TRUE(wait([&] { return m->deliveryState.get() == kImDeliveryFailed; }));
    a->waitUntilIdle();
    EXPECT_EQ(a.events->count("sent:302"), 1u);
    // The size is checked before anything is sent: the service saw no frame of it.
    EXPECT_TRUE(service_.frames("send").empty());
}

TEST_F(ImClientTest, PagesOfTwentyAndUnsentMessagesSurviveARelaunch) {
    {
        Device a = device("a");
        signedIn(a, "alice");
        for (int i = 0; i < 50; ++i) {
            auto m = text("bob", "m" + std::to_string(i));
            // Stamps 1000 to 1049, set by hand: messages made in quick succession might otherwise
            // share one time.
            m->timestamp = 1000 + i;
            // Stores the message without sending it, which the check for no send frames below
            // confirms.
            ASSERT_TRUE(a->insertMessageToDB(m).ok());
        }
        a->waitUntilIdle();
        EXPECT_TRUE(service_.frames("send").empty());
    }
    test::TestHome::resetSharedState();
    Device a = device("a");
    a->loadDataFromDatabase();
    auto c = a->conversationForChatter("bob", ImChatType::Chat, false);
    ASSERT_TRUE(c);
    // A page holds the newest messages but lists them oldest first: the last 20 of 50 are m30 to
    // m49.
    auto newest = c->loadMessages(20);
    ASSERT_EQ(newest.size(), 20u);
    EXPECT_EQ(newest.front()->firstBody()->text, "m30");
    EXPECT_EQ(newest.back()->firstBody()->text, "m49");
    // A message that was never sent is still pending after the relaunch, neither failed nor sent
    // by itself.
    EXPECT_EQ(newest.back()->deliveryState.get(), kImDeliveryPending);
    // The id of the oldest message in hand marks where the page before it ends, and is not itself
    // included: m10 to m29.
    auto before = c->loadMessages(20, newest.front()->messageId);
    ASSERT_EQ(before.size(), 20u);
    EXPECT_EQ(before.front()->firstBody()->text, "m10");
    auto first = c->loadMessages(20, before.front()->messageId);
    // Only m0 to m9 are left, so the page is short; the one before it is empty, which tells a
    // caller to stop asking.
    ASSERT_EQ(first.size(), 10u);
    EXPECT_EQ(first.front()->firstBody()->text, "m0");
    EXPECT_TRUE(c->loadMessages(20, first.front()->messageId).empty());
}

TEST_F(ImClientTest, EveryFormOfTheMessageReadAnswersItsOwnQuestionWhateverCameBefore) {
    // The reads share statements kept per connection: each must answer as if prepared afresh,
    // whichever form (latest, latest from the peer, a page, a page before a message, another
    // conversation) ran before it.
    // alice's messages (m1, m3, m5) wait for bob at the service; bob's own (m0, m2, m4, m6) are
    // stored as he sends them.
    std::vector<std::string> ids(7);
    for (int i = 1; i < 7; i += 2) {
        ids[size_t(i)] = "from-alice-" + std::to_string(i);
        Value wire = textFrom("alice", ids[size_t(i)], "m" + std::to_string(i));
        // The stamp follows the number, so the two halves interleave by time though they reach the
        // store in separate groups.
        wire.set("timestamp", int64_t(1000 + i));
        service_.deliver(wire);
    }
    Device b = device("b");
    signedIn(b, "bob");
    // The conversation does not exist until the first message is stored, so the lookup may give
    // null for a while.
    ASSERT_TRUE(wait([&] {
        auto c = b->conversationForChatter("alice", ImChatType::Chat, false);
        return c && c->loadMessages(10).size() == 3;
    }));
    for (int i = 0; i < 7; i += 2) {
        auto m = text("alice", "m" + std::to_string(i));
        // Stamped into the gaps between alice's messages: m0 is stored after m5 but must be read
        // as the oldest.
        m->timestamp = 1000 + i;
        ids[size_t(i)] = m->messageId;
        ASSERT_TRUE(b->insertMessageToDB(m).ok());
    }
    auto other = text("carol", "c0");
    // Newer than all of the others, so a read that mixed up its conversation would return "c0" as
    // the latest.
    other->timestamp = 2000;
    ASSERT_TRUE(b->insertMessageToDB(other).ok());
    b->waitUntilIdle();
    auto peer = b->conversationForChatter("alice", ImChatType::Chat, false);
    auto carol = b->conversationForChatter("carol", ImChatType::Chat, false);
    ASSERT_TRUE(peer && carol);
    // Gives "none" for a null message, so a read that finds nothing can be compared like any other
    // answer.
    const auto textOf = [](const ImMessagePtr& m) {
        return !m ? std::string("none") : m->firstBody() ? m->firstBody()->text : std::string("no body");
    };
    // Each text is followed by a space, the last one too, which is why the expected strings end in
    // one.
    const auto texts = [&](const std::vector<ImMessagePtr>& list) {
        std::string out;
        for (const auto& m : list) out += textOf(m) + " ";
        return out;
    };
    struct Step {
        const char* name;
        std::function<std::string()> read;
        std::string expected;
    };
    // The order puts reads of different shape next to each other. A limit or a position left over
    // from the step before would show: the page before m1 allows 5 but has only m0, and the one
    // after it has no position at all.
    const std::vector<Step> steps = {
        {"latest from the peer", [&] { return textOf(peer->latestMessageFromOthers()); }, "m5"},
        {"latest", [&] { return textOf(peer->latestMessage()); }, "m6"},
        {"a page before m4", [&] { return texts(peer->loadMessages(2, ids[4])); }, "m2 m3 "},
        {"another conversation", [&] { return texts(carol->loadMessages(10)); }, "c0 "},
        {"latest again", [&] { return textOf(peer->latestMessage()); }, "m6"},
        {"a page before m1", [&] { return texts(peer->loadMessages(5, ids[1])); }, "m0 "},
        {"the newest three", [&] { return texts(peer->loadMessages(3)); }, "m4 m5 m6 "},
        {"another conversation's peer", [&] { return textOf(carol->latestMessageFromOthers()); }, "none"},
        {"latest from the peer again", [&] { return textOf(peer->latestMessageFromOthers()); }, "m5"},
    };
    // The second round repeats the steps when each form has already run once, and starts with the
    // peer's latest right after the same read.
    for (int round = 0; round < 2; ++round)
        for (const Step& step : steps) {
            SCOPED_TRACE(step.name);
            EXPECT_EQ(step.read(), step.expected);
        }
}

// The account name becomes part of the store's path, so names that could lead elsewhere are
// refused before a folder is made.
TEST_F(ImClientTest, AccountNamesNeverBecomePaths) {
    // The account exists at the service with the password used below, so the refusal can come only
    // from the check of the name.
    service_.addAccount("../x", "whatever-1");
    Device a = device("a");
    for (const char* name : {"../x", ".hidden", "", "a/b", "x\\y"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(isIm(signIn(a, name, "whatever-1"), ImErrorCode::InvalidAccountName));
    }
    const std::string im = AppFolders::privateDataPath();
    // Where "../x" would have ended up, one level above the device's own folder.
    EXPECT_FALSE(std::filesystem::exists(im + "/x"));
    EXPECT_FALSE(std::filesystem::exists(im + "/im/.hidden"));
    // The limit is 64 characters: that many are accepted, one more is not.
    EXPECT_TRUE(isValidImAccountName(std::string(64, 'a')));
    EXPECT_FALSE(isValidImAccountName(std::string(65, 'a')));
}

}  // namespace
}  // namespace rh
