// The service double's envelopes and routing, as later API tests rely on them.
#include "NetTestUtil.h"
#include "platform/net/NetError.h"
#include "support/net/ServiceDouble.h"

namespace rh::test {
namespace {

class ServiceDoubleTest : public NetTest {
protected:
    Result<JsonResult> get(const std::string& url, std::string method = "GET") {
        Awaiter<JsonResult> done;
        session_->jsonTask(HttpRequest(url, std::move(method)), done.completion())->resume();
        EXPECT_TRUE(done.wait());
        return *done.result;
    }
    ServiceDouble service_;
    std::shared_ptr<HttpSession> session_ = makeSession();
};

TEST_F(ServiceDoubleTest, EnvelopesAnswerWithSuccessAsJsonBoolean) {
    service_.answerOk("GET", "rest/v2/time", Value(int64_t(1456820102000)));
    service_.answerFailure("GET", "/rest/v2/users/me", "56001", "clock skew", "Oops");
    auto ok = get(service_.baseUrl() + "rest/v2/time");
    ASSERT_TRUE(ok.ok());
    EXPECT_EQ(ok->json["success"], Value(true));
    EXPECT_EQ(ok->json["result"].int64Value(), 1456820102000);
    auto failed = get(service_.baseUrl() + "rest/v2/users/me");
    ASSERT_TRUE(failed.ok());
    EXPECT_EQ(failed->json, ServiceDouble::envelope(false, Value(), "56001", "clock skew", "Oops"));
}

TEST_F(ServiceDoubleTest, HandlersSeeTheRequestAndPrefixRoutesMatchBelowThem) {
    service_.endpoint("PUT", "rest/v2/users/*", [](const RecordedRequest& r) {
        return ServiceDouble::ok(Value{{"path", r.path}, {"count", r.param("count")}});
    });
    service_.endpoint("PUT", "rest/v2/users/special", [](const RecordedRequest&) {
        return ServiceDouble::ok("special").withHeader("X-Upload-Key", "k");
    });
    auto prefix = get(service_.baseUrl() + "rest/v2/users/followRandom?count=50", "PUT");
    ASSERT_TRUE(prefix.ok());
    EXPECT_EQ(prefix->json["result"], (Value{{"path", "/rest/v2/users/followRandom"}, {"count", "50"}}));
    auto exact = get(service_.baseUrl() + "rest/v2/users/special", "PUT");
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->json["result"], Value("special"));
    EXPECT_EQ(exact->response.valueForHttpHeaderField("X-Upload-Key"), "k");
    EXPECT_EQ(service_.requestsTo("rest/v2/users/special").size(), 1u);

    auto missing = get(service_.baseUrl() + "rest/v2/nothing");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().userInfo()[kResponseStatusKey].int64Value(), 404);
}

}  // namespace
}  // namespace rh::test
