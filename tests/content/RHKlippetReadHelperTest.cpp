// Read receipts against the loopback service double: counting loops into KlippetLoop rows, the
// body of the send, a failed send keeping the counts, views recorded during a send surviving its
// success, and rows without a bid.
#include "content/RHKlippetReadHelper.h"

#include <atomic>
#include <map>

#include "../api/ApiTestSupport.h"
#include "platform/entity/Predicate.h"
#include "store/Klippet.h"
#include "store/KlippetLoop.h"

namespace rh::test {
namespace {

constexpr const char* kLoopPath = "rest/v2/klippets/loop";

class RHKlippetReadHelperTest : public ApiServerTest {
protected:
    void SetUp() override {
        ApiServerTest::SetUp();
        double_->service().endpoint("POST", kLoopPath, [this](const RecordedRequest&) {
            return succeed_.load() ? ServiceDouble::ok() : ServiceDouble::failure("500", "try later");
        });
    }

    std::shared_ptr<Klippet> serverKlippet(const std::string& bid) {
        auto k = Klippet::insertInManagedObjectContext(*AppContext::remoteContext());
        EXPECT_TRUE(k.ok());
        (*k)->setKlippetID(int64_t(1000 + nextId_++));
        (*k)->setBid(bid);
        (*k)->setKlippetSource(std::string(kKlippetSourceServer));
        return *k;
    }
    // bid -> count of every stored row (a bid twice shows as "bid#2").
    std::map<std::string, int64_t> counts() {
        auto rows = AppContext::remoteContext()->fetch<KlippetLoop>(FetchRequest(KlippetLoop::kEntityName));
        std::map<std::string, int64_t> out;
        if (!rows.ok()) return out;
        for (const auto& row : *rows) {
            std::string key = row->klippetBID().value_or("<none>");
            while (out.count(key)) key += "#2";
            out[key] = row->loopCountValue();
        }
        return out;
    }
    std::vector<RecordedRequest> sent() { return double_->service().requestsTo(kLoopPath); }
    Value bodyOf(size_t index) {
        auto requests = sent();
        if (index >= requests.size()) return Value();
        auto body = Value::fromJson(requests[index].body);
        return body.ok() ? *body : Value();
    }
    // Sends and waits until the service has answered and the answer was handled.
    void sendAndWait(size_t requestsBefore) {
        RHKlippetReadHelper::sendKlippetReadData();
        EXPECT_TRUE(waitFor([&] { return sent().size() > requestsBefore; }, 60));
        // Every answer in (on the main queue once the sessions are idle), then handled: a fixed
        // pause alone is overrun on two loaded cores.
        waitFor([] { return HttpSession::activeTaskCountOfAllSessions() == 0; }, 30);
        drain(0.3);
    }

    std::atomic<bool> succeed_{true};
    int nextId_ = 0;
};

TEST_F(RHKlippetReadHelperTest, LoopsCountPerKlippetAndGoAsTextInOneBody) {
    auto a = serverKlippet("bid-a");
    auto b = serverKlippet("bid-b");
    for (int i = 0; i < 3; ++i) RHKlippetReadHelper::readKlippet(a);
    for (int i = 0; i < 12; ++i) RHKlippetReadHelper::readKlippet(b);
    RHKlippetReadHelper::readKlippet(nullptr);
    EXPECT_EQ(counts(), (std::map<std::string, int64_t>{{"bid-a", 3}, {"bid-b", 12}}));
    EXPECT_FALSE(AppContext::remoteContext()->hasChanges());  // saved

    sendAndWait(0);
    ASSERT_EQ(sent().size(), 1u);
    EXPECT_EQ(bodyOf(0), (Value{{"bid-a", "3"}, {"bid-b", "12"}}));
    EXPECT_TRUE(counts().empty());

    // Nothing stored: no request.
    RHKlippetReadHelper::sendKlippetReadData();
    drain(0.3);
    EXPECT_EQ(sent().size(), 1u);
}

TEST_F(RHKlippetReadHelperTest, FailedSendKeepsTheCountsForTheNextOne) {
    auto a = serverKlippet("bid-a");
    for (int i = 0; i < 3; ++i) RHKlippetReadHelper::readKlippet(a);
    succeed_ = false;
    sendAndWait(0);
    EXPECT_EQ(counts(), (std::map<std::string, int64_t>{{"bid-a", 3}}));

    RHKlippetReadHelper::readKlippet(a);
    RHKlippetReadHelper::readKlippet(a);
    succeed_ = true;
    sendAndWait(1);
    ASSERT_EQ(sent().size(), 2u);
    EXPECT_EQ(bodyOf(1), (Value{{"bid-a", "5"}}));
    EXPECT_TRUE(counts().empty());
}

TEST_F(RHKlippetReadHelperTest, ViewsRecordedDuringASendSurviveItsSuccess) {
    auto a = serverKlippet("bid-a");
    auto b = serverKlippet("bid-b");
    RHKlippetReadHelper::readKlippet(a);
    RHKlippetReadHelper::readKlippet(a);
    RHKlippetReadHelper::readKlippet(b);
    RHKlippetReadHelper::sendKlippetReadData();
    // The body is built; the answer can only be handled once the main loop turns.
    RHKlippetReadHelper::readKlippet(a);
    auto c = serverKlippet("bid-c");
    RHKlippetReadHelper::readKlippet(c);
    EXPECT_TRUE(waitFor([&] { return sent().size() == 1; }));
    drain(0.3);
    EXPECT_EQ(bodyOf(0), (Value{{"bid-a", "2"}, {"bid-b", "1"}}));
    EXPECT_EQ(counts(), (std::map<std::string, int64_t>{{"bid-a", 1}, {"bid-c", 1}}));
    EXPECT_FALSE(AppContext::remoteContext()->hasChanges());
}

TEST_F(RHKlippetReadHelperTest, RowsWithoutBidAreDeletedAndNeverSent) {
    auto context = AppContext::remoteContext();
    auto add = [&](std::optional<std::string> bid, int64_t count) {
        auto row = KlippetLoop::insertInManagedObjectContext(*context);
        ASSERT_TRUE(row.ok());
        (*row)->setKlippetBID(std::move(bid));
        (*row)->setLoopCountValue(count);
    };
    add(std::nullopt, 4);
    add(std::string(), 2);
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());

    // Only rows without a bid: they go, and nothing is sent.
    RHKlippetReadHelper::sendKlippetReadData();
    drain(0.3);
    EXPECT_TRUE(sent().empty());
    EXPECT_TRUE(counts().empty());

    add(std::nullopt, 4);
    add(std::string("bid-a"), 6);
    ASSERT_TRUE(context->saveToPersistentStoreAndWait().ok());
    sendAndWait(0);
    EXPECT_EQ(bodyOf(0), (Value{{"bid-a", "6"}}));
    EXPECT_TRUE(counts().empty());
}

}  // namespace
}  // namespace rh::test
