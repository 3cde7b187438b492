// The fixture of the messaging client's tests: devices (clients with an event recorder) signed in
// to an ImServiceDouble on 127.0.0.1, in a temporary home.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/im/ImClient.h"
#include "platform/im/ImError.h"
#include "support/TestHome.h"
#include "support/im/ImServiceDouble.h"

namespace rh {
namespace {

using test::ImServiceDouble;

// Records every event of one client, in order.
class Recorder : public ImClientListener, public std::enable_shared_from_this<Recorder> {
public:
    // add() takes mu_ itself and std::mutex is not recursive, so the lock comes after it. The
    // event is therefore visible a moment before the message: a test that needs the message waits
    // on received(), not on count("receive").
    void didReceiveMessage(const ImMessagePtr& m) override {
        add("receive");
        std::lock_guard lock(mu_);
        received_.push_back(m);
    }
    void didReceiveCmdMessage(const ImMessagePtr& m) override {
        add("command");
        std::lock_guard lock(mu_);
        commands_.push_back(m);
    }
    void didSendMessage(const ImMessagePtr& m, const ImError& e) override {
        add(e ? "sent:" + std::to_string(e->code()) : std::string("sent"));
        // As the engine does: read what the app holds on the main queue.
        mainQueue().post([weak = weak_from_this(), m] {
            // The block may run after the test has let the recorder go, so it holds only a weak
            // reference. The state is read when the main queue reaches the block, not when the
            // event was raised.
            auto self = weak.lock();
            if (!self) return;
            std::lock_guard lock(self->mu_);
            self->stateSeenOnMain_.push_back(m->deliveryState.get());
        });
    }
    void didMessageAttachmentsStatusChanged(const ImMessagePtr&, const ImError& e) override {
        add(e ? "attachment:failed" : "attachment");
    }
    void didUnreadMessagesCountChanged() override { add("unread"); }
    void willReceiveOfflineMessages() override { add("willOffline"); }
    // The size goes into the name, so one batch of three reads "offline:3" and cannot be mistaken
    // for three batches of one.
    void didReceiveOfflineMessages(const std::vector<ImMessagePtr>& list) override {
        add("offline:" + std::to_string(list.size()));
    }
    void didReceiveOfflineCmdMessages(const std::vector<ImMessagePtr>& list) override {
        add("offlineCommands:" + std::to_string(list.size()));
    }
    void didFinishedReceiveOfflineMessages() override { add("didOffline"); }
    void willAutoLoginWithInfo(const Value&, const ImError&) override { add("willAutoLogin"); }
    void didAutoLoginWithInfo(const Value&, const ImError& e) override {
        add(e ? "didAutoLogin:" + std::to_string(e->code()) : std::string("didAutoLogin"));
    }
    void didLogoffWithError(const ImError& e) override {
        add(e ? "logoff:" + std::to_string(e->code()) : std::string("logoff"));
    }
    void didLoginFromOtherDevice() override { add("kicked"); }
    void willAutoReconnect() override { add("willReconnect"); }
    void didAutoReconnectFinishedWithError(const ImError& e) override {
        add(e ? "reconnected:" + std::to_string(e->code()) : std::string("reconnected"));
    }
    void didConnectionStateChanged(int s) override { add("state:" + std::to_string(s)); }

    std::vector<std::string> events() const {
        std::lock_guard lock(mu_);
        return events_;
    }
    // Whole names are compared: count("sent") leaves out "sent:104", so a failed send is not
    // counted as a good one.
    size_t count(const std::string& e) const {
        auto list = events();
        return size_t(std::count(list.begin(), list.end(), e));
    }
    // Empties the event names alone. The received messages, the states seen on the main queue and
    // the main-thread flag carry on from before.
    void clear() {
        std::lock_guard lock(mu_);
        events_.clear();
    }
    std::vector<ImMessagePtr> received() const {
        std::lock_guard lock(mu_);
        return received_;
    }
    std::vector<int> stateSeenOnMain() const {
        std::lock_guard lock(mu_);
        return stateSeenOnMain_;
    }
    bool anyOnMain() const { return onMain_.load(); }

private:
    // Notes whether an event came on the main thread. The flag is never set back, so one such
    // event in a test is enough for anyOnMain(); it is atomic because it is written outside the
    // lock.
    void add(std::string e) {
        if (isMainThread()) onMain_ = true;
        std::lock_guard lock(mu_);
        events_.push_back(std::move(e));
    }
    mutable std::mutex mu_;
    std::vector<std::string> events_;
    std::vector<ImMessagePtr> received_;
    std::vector<ImMessagePtr> commands_;
    std::vector<int> stateSeenOnMain_;
    std::atomic<bool> onMain_{false};
};

// Move-only, since it owns its client. The recorder must live in a shared_ptr, or weak_from_this()
// in didSendMessage would give nothing to lock.
struct Device {
    std::unique_ptr<ImClient> client;
    std::shared_ptr<Recorder> events;
    ImClient* operator->() { return client.get(); }
};

// Runs the main loop while it waits, so blocks posted to the main queue by the client get their
// turn. The predicate may be run many times and should only look.
bool wait(const std::function<bool()>& pred) {
    return RunLoop::main().runUntil(pred, 20.0);
}

class ImClientTest : public test::TestHomeTest {
protected:
    void SetUp() override {
        UserDefaults::standard().setString(service_.address(), "imServiceAddress");
        service_.addAccount("alice", "alice-secret-1");
        service_.addAccount("bob", "bob-secret-22");
    }

    // The name decides which store on disk the device uses: a second device of the same name finds
    // the data of the first, which is how tests play a relaunch. The listener is added before any
    // sign-in, so the first events are recorded too.
    Device device(const std::string& name) {
        Device d;
        d.client = std::make_unique<ImClient>(ImClientOptions{name, {}});
        d.client->registerApp(ImServiceDouble::kAppKey, "av_jgfa_xivk");
        d.events = std::make_shared<Recorder>();
        d.client->addListener(d.events);
        return d;
    }

    // Returns the sign-in's error, null on success. The error is written before the counter rises,
    // so whoever sees calls above 0 also sees the error. The client is then left to go idle, so
    // that a second callback would be caught by the check for exactly one.
    ImError signIn(Device& d, const std::string& user, const std::string& password) {
        std::atomic<int> calls{0};
        auto error = std::make_shared<ImError>();
        d->asyncLogin(user, password, [&calls, error](const Value&, const ImError& e) {
            *error = e;
            ++calls;
        });
        EXPECT_TRUE(wait([&] { return calls.load() > 0; }));
        d->waitUntilIdle();
        EXPECT_EQ(calls.load(), 1);
        return *error;
    }

    // Returns void because the ASSERT macros need it; a failure leaves this helper, not the
    // calling test. Any user but alice gets bob's password, so other accounts go through signIn.
    // The wait covers the moment between the client's callback and the service listing the user as
    // online.
    void signedIn(Device& d, const std::string& user) {
        ASSERT_FALSE(signIn(d, user, user == "alice" ? "alice-secret-1" : "bob-secret-22"));
        ASSERT_TRUE(service_.waitFor([&] { return service_.isOnline(user); }));
    }

    static ImMessagePtr text(const std::string& to, const std::string& body, Value ext = Value::dictionary()) {
        return ImMessage::make(to, {ImMessageBody::textBody(body)}, std::move(ext));
    }

    // A member of the fixture, so it outlives the devices, which are locals of the test bodies.
    ImServiceDouble service_;
};

// A null error matches no code, so a success fails the check instead of being dereferenced.
bool isIm(const ImError& e, ImErrorCode code) {
    return e && e->is(kImErrorDomain, code);
}

}  // namespace
}  // namespace rh
