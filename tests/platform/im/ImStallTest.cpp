// The client against a service that stops reading or answering: no call of the app's threads
// waits on the socket, the stuck connection is given up and comes back, sign-out and the
// destructor end in bounded time, and no message is lost or comes twice.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <random>

#include "ImClientFixture.h"
#include "platform/im/ImFrame.h"

namespace rh {
namespace {

class ProgressCount : public ImProgressListener {
public:
    void setProgress(float p, const ImMessagePtr&, const ImMessageBody&) override {
        ++count;
        last = p;
    }
    std::atomic<int> count{0};
    std::atomic<float> last{0};
};

// A file of `size` bytes that compress to nothing smaller.
std::string writeNoise(const std::string& path, size_t size) {
    std::mt19937 random(7);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = char(random());
    std::ofstream(path, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
    return path;
}

class ImStallTest : public ImClientTest {
protected:
    // Sends a full-size picture from `d` to bob and waits until its bytes have started to go.
    ImMessagePtr startPicture(Device& d, const std::shared_ptr<ProgressCount>& progress) {
        const std::string path = writeNoise(home_.file("picture.bin"), kImMaxPayloadLength);
        auto m = d->asyncSendMessage(ImMessage::make("bob", {ImMessageBody::imageBody(path, 640, 480)}), progress);
        EXPECT_TRUE(wait([&] { return progress->count.load() > 0; }));
        return m;
    }
};

TEST_F(ImStallTest, AServiceThatStopsReadingInAPictureHoldsUpNoCallAndLosesNothing) {
    Device a = device("a");
    Device b = device("b");
    signedIn(a, "alice");
    signedIn(b, "bob");
    service_.stopReading("alice", /*stopAccepting=*/true);
    auto progress = std::make_shared<ProgressCount>();
    auto picture = startPicture(a, progress);

    // Every call of the main thread returns while the picture is stuck in the socket.
    auto after = a->asyncSendMessage(text("bob", "after the picture"));
    a->waitUntilIdle();
    auto chat = a->conversationForChatter("bob");
    ASSERT_TRUE(chat);
    EXPECT_EQ(a->conversations().size(), 1u);
    EXPECT_EQ(chat->loadMessages(10).size(), 2u);
    EXPECT_EQ(chat->unreadMessagesCount(), 0);
    chat->markAllMessagesAsRead();
    EXPECT_EQ(a->totalUnreadCountFromDatabase(), 0);
    EXPECT_TRUE(a->insertMessageToDB(text("bob", "a draft")).ok());
    EXPECT_EQ(a->connectionState(), 0);
    EXPECT_LT(progress->last.load(), 1.0f);

    // The service's own writes go on: bob's message reaches alice while her writes are stuck
    // (her acknowledgement of it waits behind the picture).
    auto fromBob = b->asyncSendMessage(text("alice", "while you were stuck"));
    ASSERT_TRUE(wait([&] { return a.events->received().size() == 1; }));

    // No byte moves for the write time-out: the connection is given up, both sends fail, and the
    // client tries again.
    RunLoop::main().advance(25);
    ASSERT_TRUE(wait([&] { return a.events->count("willReconnect") == 1; }));
    ASSERT_TRUE(wait([&] {
        return picture->deliveryState.get() == kImDeliveryFailed && after->deliveryState.get() == kImDeliveryFailed;
    }));
    a->waitUntilIdle();
    EXPECT_EQ(a.events->count("sent:103"), 2u);
    EXPECT_EQ(a->connectionState(), 1);

    // The first try meets a service that takes no connection; once it reads again, the client is back.
    RunLoop::main().advance(1);
    a->waitUntilIdle();
    service_.resumeReading();
    ASSERT_TRUE(wait([&] { return a.events->count("reconnected") == 1; }));
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("alice") == 0; }));
    a->waitUntilIdle();
    EXPECT_EQ(a.events->received().size(), 1u);  // bob's message came again, and was known
    EXPECT_EQ(a.events->count("willOffline"), 0u);

    // Sent again, each reaches bob once.
    a->asyncSendMessage(picture, progress);
    a->asyncSendMessage(after);
    ASSERT_TRUE(wait([&] {
        return picture->deliveryState.get() == kImDeliveryDelivered && after->deliveryState.get() == kImDeliveryDelivered;
    }));
    ASSERT_TRUE(wait([&] { return b.events->received().size() == 2; }));
    ASSERT_TRUE(service_.waitFor([&] { return service_.mailboxSize("bob") == 0; }));
    b->waitUntilIdle();
    EXPECT_EQ(b.events->received().size(), 2u);
    EXPECT_EQ(b->conversationForChatter("alice")->loadMessages(10).size(), 3u);
    EXPECT_EQ(a->conversationForChatter("bob")->loadMessages(10).size(), 4u);
    EXPECT_EQ(service_.attachment(picture->messageId, "full").size(), size_t(kImMaxPayloadLength));
    EXPECT_EQ(fromBob->deliveryState.get(), kImDeliveryDelivered);
}

TEST_F(ImStallTest, SignOutFromAServiceThatReadsNothingEndsLocally) {
    for (bool blocking : {true, false}) {
        SCOPED_TRACE(blocking ? "logoff" : "asyncLogoff");
        ImServiceDouble service;
        service.addAccount("alice", "alice-secret-1");
        UserDefaults::standard().setString(service.address(), "imServiceAddress");
        Device a = device(blocking ? "a1" : "a2");
        ASSERT_FALSE(signIn(a, "alice", "alice-secret-1"));
        service.stopReading("alice");
        if (blocking) {
            // The main clock cannot move while its thread waits: a short real-time bound.
            EXPECT_TRUE(isIm(a->logoff(true), ImErrorCode::Timeout));
        } else {
            a->asyncLogoff(true);
            a->waitUntilIdle();
            RunLoop::main().runUntilIdle();
            EXPECT_EQ(a.events->count("logoff:104"), 0u);
            RunLoop::main().advance(3);
            ASSERT_TRUE(wait([&] { return a.events->count("logoff:104") == 1; }));
        }
        a->waitUntilIdle();
        EXPECT_EQ(a.events->count("logoff:104"), 1u);
        EXPECT_FALSE(a->isLoggedIn());
        EXPECT_EQ(a->connectionState(), 1);
        EXPECT_EQ(a->loginInfo().size(), 0u);
    }
}

TEST_F(ImStallTest, AClientWithAPictureStuckInItsSocketGoesAway) {
    Device a = device("a");
    signedIn(a, "alice");
    service_.stopReading("alice");
    auto progress = std::make_shared<ProgressCount>();
    auto picture = startPicture(a, progress);
    a.client.reset();
    EXPECT_NE(picture->deliveryState.get(), kImDeliveryDelivered);
    service_.resumeReading();
}

TEST_F(ImStallTest, ASignInThatTheServiceNeverAnswersTimesOut) {
    service_.stopReading("nobody", /*stopAccepting=*/true);
    Device a = device("a");
    std::atomic<int> calls{0};
    auto error = std::make_shared<ImError>();
    a->asyncLogin("alice", "alice-secret-1", [&calls, error](const Value&, const ImError& e) {
        *error = e;
        ++calls;
    });
    a->waitUntilIdle();
    RunLoop::main().advance(14.9);
    a->waitUntilIdle();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls.load(), 0);
    RunLoop::main().advance(0.1);
    ASSERT_TRUE(wait([&] { return calls.load() > 0; }));
    a->waitUntilIdle();
    EXPECT_EQ(calls.load(), 1);
    EXPECT_TRUE(isIm(*error, ImErrorCode::Timeout));
    EXPECT_FALSE(a->isLoggedIn());
    EXPECT_EQ(a->connectionState(), 1);

    service_.resumeReading();
    signedIn(a, "alice");
}

}  // namespace
}  // namespace rh
