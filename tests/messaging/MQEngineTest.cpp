// The engine's event fan-out: weak delegates, one asynchronous delivery on the main queue per
// delegate, kept alive by a pending delivery; the host adapter's defaults.
#include <gtest/gtest.h>

#include "messaging/MQAppBase.h"
#include "messaging/MQEngine.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "support/TestHome.h"

namespace rh {
namespace {

// Counts into a number owned by the test and not into a member, so the count can still be read
// after the delegate is destroyed.
class CountingDelegate : public MQEngineDelegate {
public:
    explicit CountingDelegate(std::atomic<int>* calls) : calls_(calls) {}
    void didUnreadMessagesCountChanged() override {
        // Checked on each delivery, which also covers the event raised from a second thread.
        EXPECT_TRUE(isMainThread());
        ++*calls_;
    }
    void didLoginWithInfo(const Value& info, const ImError&) override {
        // Counts only when the name is "x", so the event's content must arrive as well as the
        // call.
        if (info["username"].stringValue() == "x") ++*calls_;
    }

private:
    std::atomic<int>* calls_;
};

class MQEngineTest : public test::TestHomeTest {
protected:
    // The engine is shared by the whole process. Resetting it before and after each test keeps
    // delegates and the host of one test out of the next.
    void SetUp() override { MQEngine::resetForTesting(); }
    void TearDown() override { MQEngine::resetForTesting(); }
    // Looks the dispatcher up on each use, so it belongs to the current engine even after a reset.
    MQEventDispatcher& dispatcher() { return *MQEngine::sharedInstance().eventDispatcher(); }
};

TEST_F(MQEngineTest, DelegatesGetEachEventOnceLaterOnMain) {
    std::atomic<int> calls{0};
    auto d = std::make_shared<CountingDelegate>(&calls);
    MQEngine::sharedInstance().addDelegate(d);
    dispatcher().didUnreadMessagesCountChanged();
    EXPECT_EQ(calls.load(), 0);  // never inside the raise
    // Raising an event only queues its delivery; nothing runs until the main loop is turned.
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls.load(), 1);
    dispatcher().didLoginWithInfo(Value{{"username", "x"}}, std::nullopt);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls.load(), 2);

    // Raised from another thread: still delivered on main.
    std::thread([&] { dispatcher().didUnreadMessagesCountChanged(); }).join();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(calls.load(), 3);
}

TEST_F(MQEngineTest, WeakHoldAndDoubleRegistration) {
    std::atomic<int> goneCalls{0};
    std::atomic<int> lateCalls{0};
    std::atomic<int> twiceCalls{0};
    auto gone = std::make_shared<CountingDelegate>(&goneCalls);
    auto late = std::make_shared<CountingDelegate>(&lateCalls);
    auto twice = std::make_shared<CountingDelegate>(&twiceCalls);
    auto& engine = MQEngine::sharedInstance();
    engine.addDelegate(gone);
    engine.addDelegate(late);
    engine.addDelegate(twice);
    // A second registration is kept, not merged: one event below calls this delegate twice.
    engine.addDelegate(twice);

    gone.reset();  // gone before the raise: not called
    dispatcher().didUnreadMessagesCountChanged();
    // Watches the delegate without holding it, so after the reset below only the pending delivery
    // can keep it alive.
    std::weak_ptr<CountingDelegate> lateWeak = late;
    late.reset();  // gone after the raise: the pending delivery still reaches it
    EXPECT_FALSE(lateWeak.expired());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(goneCalls.load(), 0);
    EXPECT_EQ(lateCalls.load(), 1);
    // The delivery held the last reference, so the delegate ends with it.
    EXPECT_TRUE(lateWeak.expired());
    EXPECT_EQ(twiceCalls.load(), 2);

    // A single removal undoes both registrations, so the count stays at 2 after the next event.
    engine.removeDelegate(twice.get());
    dispatcher().didUnreadMessagesCountChanged();
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(twiceCalls.load(), 2);
    // The two destroyed delegates do not count either, although nobody removed them.
    EXPECT_EQ(dispatcher().delegateCount(), 0u);
}

TEST_F(MQEngineTest, TheHostAdapterDefaults) {
    auto app = MQAppBase::sharedInstance();
    EXPECT_EQ(app, MQAppBase::sharedInstance());
    EXPECT_EQ(app->pushCertName(), "av_jgfa_xivk");
    EXPECT_EQ(app->currentUser(), nullptr);
    const std::string base = app->serverBaseURL();
    // The suffix has 13 characters, so its last occurrence must start 13 before the end: at 27 in
    // an address of 40.
    EXPECT_EQ(base.rfind("/rest/direct/"), base.size() - 13);
    // The fixture has just reset the engine, and asking for the adapter does not install it;
    // setApp() does.
    EXPECT_EQ(MQEngine::sharedInstance().app(), nullptr);
    MQEngine::sharedInstance().setApp(app);
    EXPECT_EQ(MQEngine::sharedInstance().app(), app);
}

}  // namespace
}  // namespace rh
