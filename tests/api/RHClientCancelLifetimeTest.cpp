// A request cancelled, or cut off by a reset of the clients, while its answer is held by the server,
// queued for the main thread or being mapped: its failure block runs exactly once, on the main
// thread, with the cancellation error, and the operation is freed. Also when the main loop that its
// completion was posted to goes away before running it (as a test's tear-down and the next set-up
// do): the operation must not be kept alive by the task it was waiting on.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "ApiTestSupport.h"

namespace rh::test {
namespace {

// A door that threads wait at (the server's handler, the mapping hook) until the test opens it.
class CancelLifetimeDoor {
public:
    void arriveAndWait() {
        std::unique_lock lock(mu_);
        ++arrived_;
        cv_.notify_all();
        cv_.wait(lock, [this] { return open_; });
    }
    bool hasArrivals() const {
        std::lock_guard lock(mu_);
        return arrived_ > 0;
    }
    void open() {
        std::lock_guard lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    int arrived_ = 0;
    bool open_ = false;
};

// Polls without turning the main loop (whose queued work must wait), up to `seconds` of real time.
bool cancelLifetimeHoldsOffTheLoop(const std::function<bool()>& pred, double seconds = 20.0) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

enum class AnswerAt {
    QueuedForMain,  // the answer reached the client; its delivery waits on the main loop
    BeingMapped,    // the answer is in the mapping step
    HeldByServer,   // the server has the request and holds its answer
};
enum class CutBy { Cancel, ClientReset };

struct CancelLifetimeCase {
    const char* name;
    AnswerAt answer;
    CutBy cut;
    bool mainLoopReplaced;  // the loop holding the completion is replaced before it runs
};

void PrintTo(const CancelLifetimeCase& c, std::ostream* os) { *os << c.name; }

class RHClientCancelLifetimeTest : public ApiServerTest, public ::testing::WithParamInterface<CancelLifetimeCase> {
protected:
    void TearDown() override {
        server_.open();
        mapping_.open();
        ApiServerTest::TearDown();
    }

    CancelLifetimeDoor server_;
    CancelLifetimeDoor mapping_;
};

TEST_P(RHClientCancelLifetimeTest, TheOperationIsFreedAndFailsOnceCancelled) {
    const CancelLifetimeCase c = GetParam();
    double_->endpoint("GET", "rest/v2/held", [this](const RecordedRequest&) {
        server_.arriveAndWait();
        return ServiceDouble::ok(Value::dictionary({{"held", Value(true)}}));
    });
    Outcome outcome;
    auto request = outcome.makeRequest();
    request->setPath("rest/v2/held");
    request->setRequestType(RHRequestType::Get);
    if (c.answer == AnswerAt::BeingMapped) {
        request->setBeforeMappingBlock([this](Value answer) {
            mapping_.arriveAndWait();
            return answer;
        });
    }
    auto session = RHClient::session();
    std::weak_ptr<RHObjectRequestOperation> weak;
    {
        auto op = RHClient::socialClient()->enqueueRequest(request);
        ASSERT_TRUE(op);
        weak = op;
    }
    request.reset();  // the operation holds it while it runs
    ASSERT_TRUE(waitFor([&] { return server_.hasArrivals(); }));
    switch (c.answer) {
        case AnswerAt::QueuedForMain:
            server_.open();
            ASSERT_TRUE(cancelLifetimeHoldsOffTheLoop([&] { return session->activeTaskCount() == 0; }));
            break;
        case AnswerAt::BeingMapped:
            server_.open();
            ASSERT_TRUE(waitFor([&] { return mapping_.hasArrivals(); }));
            break;
        case AnswerAt::HeldByServer: break;
    }
    EXPECT_EQ(outcome.successes + outcome.failures, 0);

    if (c.cut == CutBy::Cancel) {
        auto op = weak.lock();
        ASSERT_TRUE(op);
        op->cancel();
    } else {
        RHClient::resetForTesting();
    }
    if (c.mainLoopReplaced) RunLoop::resetMainForTesting(false);
    server_.open();
    mapping_.open();

    // Also when its loop went away: the dropped completion still answers (cancelled), and the
    // operation reports it once on the main queue that runs now.
    ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
    drain(0.1);  // a second block would show up here
    EXPECT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.successes, 0);
    ASSERT_TRUE(outcome.error);
    EXPECT_TRUE(outcome.error->isCancelled()) << outcome.error->debugDescription();
    EXPECT_TRUE(outcome.failureOnMainThread);
    EXPECT_TRUE(waitFor([&] { return weak.expired(); }, 10)) << "the operation is still alive";
    EXPECT_TRUE(alerts_->alerts().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, RHClientCancelLifetimeTest,
    ::testing::Values(CancelLifetimeCase{"CancelWhileQueuedForMain", AnswerAt::QueuedForMain, CutBy::Cancel, false},
                      CancelLifetimeCase{"ResetWhileQueuedForMain", AnswerAt::QueuedForMain, CutBy::ClientReset, false},
                      CancelLifetimeCase{"CancelWhileMapped", AnswerAt::BeingMapped, CutBy::Cancel, false},
                      CancelLifetimeCase{"ResetWhileMapped", AnswerAt::BeingMapped, CutBy::ClientReset, false},
                      CancelLifetimeCase{"CancelWhileHeld", AnswerAt::HeldByServer, CutBy::Cancel, false},
                      CancelLifetimeCase{"ResetWhileHeld", AnswerAt::HeldByServer, CutBy::ClientReset, false},
                      CancelLifetimeCase{"CancelWhileHeldThenLoopReplaced", AnswerAt::HeldByServer, CutBy::Cancel, true},
                      CancelLifetimeCase{"ResetWhileHeldThenLoopReplaced", AnswerAt::HeldByServer, CutBy::ClientReset,
                                         true}),
    [](const ::testing::TestParamInfo<CancelLifetimeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace rh::test
