// The log reporter against a plain-HTTP collector double: the form it posts, the detail JSON of every
// kind of report, the header set and credentials, and the reports that are never sent or dropped.
#include "api/RHALServerLogSender.h"

#include <stdexcept>

#include "ApiTestSupport.h"
#include "api/RHALClient.h"
#include "platform/base/Strings.h"
#include "platform/foundation/Bundle.h"
#include "support/net/LogCollectorDouble.h"

namespace rh::test {
namespace {

// Each test points the shared configuration at a local collector, sends reports through the shared
// sender and reads back what the collector recorded. The fixture starts a new collector and writes
// its address and credentials before each test; a test may call configure again to simulate a
// missing address, a wrong password or a stopped server. Sending is asynchronous, so a test waits
// for a request count before it looks at a request, and turns the main loop for a while where
// nothing should arrive.
constexpr const char* kCollectorUser = "reporter";
constexpr const char* kCollectorPassword = "collector-pw-7781";

struct BadUtf8Error final : std::exception {
    // Neither 0xFF nor 0xFE can occur in UTF-8, so the expected reason holds two replacement
    // characters (EF BF BD), one for each bad byte.
    const char* what() const noexcept override { return "broken \xff\xfe text"; }
};

class RHALServerLogSenderTest : public ApiTest {
protected:
    std::unique_ptr<LogCollectorDouble> collector_;

    void SetUp() override {
        ApiTest::SetUp();
        collector_ = std::make_unique<LogCollectorDouble>(kCollectorUser, kCollectorPassword);
        configure(collector_->baseUrl(), kCollectorUser, kCollectorPassword);
        // A fixed model name gives the "mobile" header a value that can be compared exactly on
        // whatever machine runs the test.
        Device::setModelName("Test Machine 3");
    }
    void TearDown() override {
        collector_.reset();
        ApiTest::TearDown();
    }
    static void configure(const std::string& url, const std::string& user, const std::string& password) {
        // The client is reset together with the three keys because configure also runs in the
        // middle of a test, after reports were sent under other settings.
        NQClient::resetForTesting();
        auto& config = AppConfiguration::shared();
        config.set(kLogCollectorURLKey, url);
        config.set(kLogCollectorUserKey, user);
        config.set(kLogCollectorPasswordKey, password);
    }
    // The detail of the n-th report, parsed.
    Value detailOf(size_t index) const {
        const auto requests = collector_->requests();
        // A missing report or unreadable JSON gives a null Value, so the caller's isDictionary
        // check fails with a message instead of reading past the end of the list.
        if (index >= requests.size()) return Value();
        auto parsed = Value::fromJson(requests[index].param("detail"));
        return parsed.ok() ? *parsed : Value();
    }
};

// One report and what its detail must hold. The expected fields are a subset: extra fields in the
// inner object do not fail the case.
struct ReportCase {
    const char* name;
    std::function<void()> report;
    const char* key;  // "error" or "exception"
    Value expected;   // the inner object without its call stack
};

TEST_F(RHALServerLogSenderTest, EveryReportIsAFormWithItsDetailAsJson) {
    auto& sender = RHALServerLogSender::sharedInstance();
    // The first case leaves "userinfo" out of its expected fields, as its text is checked
    // piecewise after the loop. In that text 0xC3 opens a two-byte character but "(" (0x28) cannot
    // continue it, so the byte is invalid.
    const ReportCase cases[] = {
        {"error with awkward user info",
         [&] {
             sender.logError(Error("com.reelhop.test", 42,
                                   Value{{"text", "say \"hi\"\nnext\tline \x01 end \xc3\x28 bad"}}));
         },
         "error",
         Value{{"domain", "com.reelhop.test"}, {"code", 42}}},
        {"error without user info", [&] { sender.logError(Error("d", -7)); }, "error",
         Value{{"domain", "d"}, {"code", -7}, {"userinfo", ""}}},
        {"standard exception",
         [&] { sender.logException(std::make_exception_ptr(std::runtime_error("disk \"full\""))); }, "exception",
         Value{{"name", "std::runtime_error"}, {"reason", "disk \"full\""}, {"userinfo", ""},
               {"callstack", Value::array()}}},
        {"exception with bad UTF-8", [&] { sender.logException(std::make_exception_ptr(BadUtf8Error())); },
         "exception",
         Value{{"name", "rh::test::(anonymous namespace)::BadUtf8Error"}, {"reason", "broken \xef\xbf\xbd\xef\xbf\xbd text"},
               {"userinfo", ""}, {"callstack", Value::array()}}},
        {"exception that is not a std::exception", [&] { sender.logException(std::make_exception_ptr(42)); },
         "exception", Value{{"name", "int"}, {"reason", ""}, {"userinfo", ""}, {"callstack", Value::array()}}},
    };
    size_t sent = 0;
    for (const ReportCase& c : cases) {
        SCOPED_TRACE(c.name);
        c.report();
        // Waiting for each report before sending the next keeps the recorded order equal to the
        // case order: the third case waits for 3 requests and then reads index 2.
        ASSERT_TRUE(collector_->waitForRequests(++sent, 10));
        const RecordedRequest r = collector_->requests()[sent - 1];
        EXPECT_EQ(r.method, "POST");
        EXPECT_EQ(r.path, "/collect");
        EXPECT_EQ(r.param("type"), "exception");
        const Value detail = detailOf(sent - 1);
        ASSERT_TRUE(detail.isDictionary()) << r.body;
        ASSERT_TRUE(detail["callstack"].isArray());
        // The call stack beside the inner object must have entries, while the one inside an
        // exception is expected to be an empty array.
        EXPECT_FALSE(detail["callstack"].ifArray()->empty());
        const Value inner = detail[c.key];
        ASSERT_TRUE(inner.isDictionary());
        for (const auto& [k, v] : *c.expected.ifDictionary()) EXPECT_EQ(inner[k], v) << k;
        for (const auto& [k, v] : *inner.ifDictionary()) {
            // Checks the strings directly inside the inner object, so bad bytes must be gone from
            // names and reasons as well as from the user info.
            if (v.isString()) {
                EXPECT_TRUE(isValidUtf8(v.stringValue())) << k;
            }
        }
    }
    // The awkward user info arrived as text, its bad byte replaced.
    const std::string info = detailOf(0)["error"]["userinfo"].stringValue();
    // Finding the readable text as well shows that one bad byte did not cost the whole user info.
    EXPECT_NE(info.find("say"), std::string::npos);
    EXPECT_NE(info.find("\xef\xbf\xbd"), std::string::npos);

    // Missing reports send nothing.
    sender.logError(std::nullopt);
    sender.logException(nullptr);
    // An absent request cannot be waited for, so the loop turns for a moment and the count must
    // still be 5, one for each case.
    drain(0.3);
    EXPECT_EQ(collector_->requests().size(), sent);
}

TEST_F(RHALServerLogSenderTest, ReportsCarryTheCredentialsAndHeaderSetButNothingOfTheSession) {
    // Signed in with a token: the report still goes out as nobody and never carries the token.
    RHSessionToken::setProvider([] { return std::string("tok-SECRET-55aa"); });
    RHOUser::resetForTesting();
    Reachability::shared().setStatusForTesting(ReachabilityStatus::ReachableViaWWAN, "CTRadioAccessTechnologyLTE");
    // The token is planted in the error's own user info too, so the body is tested for it as well
    // as the headers.
    RHALServerLogSender::sharedInstance().logError(
        Error("net", 401, Value{{"request", "slider-show-cookie: tok-SECRET-55aa"}}));
    ASSERT_TRUE(collector_->waitForRequests(1, 10));
    const RecordedRequest r = collector_->requests()[0];
    EXPECT_EQ(r.header("Authorization"), collector_->expectedAuthorization());
    EXPECT_EQ(r.header("network"), "LTE");
    EXPECT_EQ(r.header("version"), Bundle::main().version());
    EXPECT_EQ(r.header("build"), Bundle::main().build());
    EXPECT_EQ(r.header("mobile"), "Test Machine 3");
    EXPECT_EQ(r.header("os"), "iOS 9.3");
    EXPECT_EQ(r.header("X-Requested-With"), "XMLHttpRequest");
    EXPECT_FALSE(r.hasHeader("slider-show-cookie"));
    EXPECT_FALSE(r.hasHeader("Cookie"));
    for (const auto& [k, v] : r.headers) EXPECT_EQ(v.find("tok-SECRET-55aa"), std::string::npos) << k;
    // Form encoding leaves letters, digits and hyphens as they are, so a plain search of the raw
    // body would find the token.
    EXPECT_EQ(r.body.find("tok-SECRET-55aa"), std::string::npos);
    // The marker proves the user info was sent with the token cut out; without this check, an
    // empty user info would pass the searches above.
    EXPECT_NE(detailOf(0)["error"]["userinfo"].stringValue().find("<redacted>"), std::string::npos);
}

TEST_F(RHALServerLogSenderTest, UnsetDownOrRefusingCollectorsLoseTheReportQuietly) {
    auto& sender = RHALServerLogSender::sharedInstance();
    // Not configured: nothing is sent.
    configure("", kCollectorUser, kCollectorPassword);
    // Codes 1 and 2 tell the reports apart: if this one got out, the count or the code checked
    // below would be wrong.
    sender.logError(Error("d", 1));
    // A wrong password: refused with 401, dropped, no alert.
    configure(collector_->baseUrl(), kCollectorUser, "wrong-password");
    sender.logError(Error("d", 2));
    ASSERT_TRUE(collector_->waitForRequests(1, 10));
    // Leaves time for a second attempt after the 401, which would raise the count above 1.
    drain(0.3);
    ASSERT_EQ(collector_->requests().size(), 1u);
    EXPECT_NE(collector_->requests()[0].header("Authorization"), collector_->expectedAuthorization());
    // Code 2 shows that the recorded request is the one with the wrong password and not the
    // unconfigured one.
    EXPECT_EQ(Value::fromJson(collector_->requests()[0].param("detail"))->operator[]("error")["code"], Value(2));
    // Down: the report is dropped.
    const std::string address = collector_->baseUrl();
    // The address is copied before the stop, so the report goes to a real address where the
    // collector no longer answers.
    collector_->stop();
    configure(address, kCollectorUser, kCollectorPassword);
    sender.logException(std::make_exception_ptr(std::logic_error("x")));
    drain(0.5);
    // Checked once at the end, so it covers all three situations: no address, refused and down.
    EXPECT_TRUE(alerts_->alerts().empty());
}

}  // namespace
}  // namespace rh::test
