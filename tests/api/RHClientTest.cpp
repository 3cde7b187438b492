// The older clients against the loopback HTTPS double: the header set of each client, signing as the
// double checks it, the envelope rules of both envelopes, the body layout of each request type,
// refused requests, cancellation, pinning, the clock resynchronisation on 56001.
#include <atomic>
#include <set>

#include "ApiTestSupport.h"
#include "support/CapturedLog.h"
#include "platform/base/Log.h"
#include "platform/foundation/Bundle.h"
#include "platform/net/NetError.h"
#include "platform/net/RequestSerializer.h"
#include "store/RHSocialResponse.h"

namespace rh::test {
namespace {

// Header fields that the transport adds or the server library reports about the connection.
const std::set<std::string> kTransportFields = {"host", "accept", "accept-encoding", "content-length",
                                                "content-type", "connection", "user-agent", "cookie", "expect",
                                                "remote_addr", "remote_port", "local_addr", "local_port"};
// The names are lower case because both lookups pass the received name through lower() first; an
// entry with a capital letter would match nothing.
const std::set<std::string> kSigningFields = {"x-request-time", "-r", "x-request-sign", "x-request-id",
                                              "x-request-sign2"};

// The cast to unsigned char matters: std::tolower is undefined for a negative value, which a plain
// char above 127 can be.
std::string lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The app's own header fields of a recorded request. (The server library drops fields with an empty
// value; that the token field is on the wire when empty is shown apart, on a raw socket.)
std::map<std::string, std::string> appFields(const RecordedRequest& r) {
    // The token field starts out as "", so a field the server library dropped compares like one
    // received empty. A received value replaces the default below. The map therefore cannot tell
    // an absent token field from an empty one.
    std::map<std::string, std::string> out = {{"slider-show-cookie", ""}};
    for (const auto& [k, v] : r.headers) {
        const std::string name = lower(k);
        // Fields outside both sets are kept under their lower-case name, so an unexpected new
        // header shows up as a difference when a test compares the whole map.
        if (!kTransportFields.count(name) && !kSigningFields.count(name)) out[name] = v;
    }
    return out;
}
// One signing field is enough for true. Whether the signature is complete and correct is judged by
// the double and read through its checks().
bool hasSigningField(const RecordedRequest& r) {
    for (const auto& [k, v] : r.headers) {
        if (kSigningFields.count(lower(k))) return true;
    }
    return false;
}

// Shared set-up for the client tests: double_ is the HTTPS service and plain_ the plain-HTTP one.
// The helpers build requests, read back what a server recorded and provide an endpoint slow enough
// to cancel against.
class RHClientTest : public ApiServerTest {
protected:
    void SetUp() override {
        // The base set-up has to run first, since the lines below already use double_ and plain_.
        ApiServerTest::SetUp();
        double_->answerOk("GET", "rest/v2/ping");
        double_->answerOk("POST", "rest/v2/ping");
        // "search" answers in the music envelope, because musicServerClient accepts an answer only
        // when its message is exactly "Success". Tests that need another answer register their own
        // for the same path.
        double_->answer("GET", "search", answerOf(SigningServiceDouble::musicEnvelope("Success")));
        double_->answer("POST", "search", answerOf(SigningServiceDouble::musicEnvelope("Success")));
        plain_->answerOk("GET", "rest/v2/ping");
        plain_->answerOk("POST", "rest/v2/ping");
    }

    // "rest/v2/slow" holds its answer 10 s; the count of requests that reached it is shared with the
    // endpoint, which the double still runs after a test's body ends.
    std::shared_ptr<std::atomic<int>> serveSlowEndpoint() {
        // The lambda holds its own shared_ptr copy, so the counter outlives the test body. It is
        // atomic because the endpoint increments it while the test polls it from another thread.
        auto arrived = std::make_shared<std::atomic<int>>(0);
        double_->endpoint("GET", "rest/v2/slow", [this, arrived](const RecordedRequest&) {
            // Counted before the sleep, so a caller that sees the number rise knows its request is
            // being held and has not been answered yet.
            ++*arrived;
            double_->server().sleepFor(10);
            return ServiceDouble::ok();
        });
        return arrived;
    }
    // A request to it, out before the server has it or (`held`) held by the server.
    std::shared_ptr<RHObjectRequestOperation> sendSlow(Outcome& outcome, const std::atomic<int>& arrived, bool held) {
        // The count is read before sending, because an earlier round of the same test may already
        // have raised it. Waiting for more than this value rather than for 1 makes the helper
        // usable repeatedly on one endpoint.
        const int before = arrived.load();
        auto op = RHClient::socialClient()->enqueueRequest(make(outcome, "rest/v2/slow"));
        if (op && held) {
            // EXPECT rather than ASSERT, since the fatal googletest macros return without a value
            // and cannot be used in a function that returns one. The wait is skipped when no
            // operation was created; callers check for null themselves.
            EXPECT_TRUE(waitFor([&] { return arrived.load() > before; }, 60));
        }
        return op;
    }

    // The path goes in as given, query string and percent-escapes included, so a caller writes
    // "B%2042?source=feed" already encoded. The blocks from outcome.makeRequest() report into
    // `outcome`, which therefore has to live until the request is done.
    std::shared_ptr<RHRequest> make(Outcome& outcome, std::string path, RHRequestType type = RHRequestType::Get) {
        auto request = outcome.makeRequest();
        request->setPath(std::move(path));
        request->setRequestType(type);
        return request;
    }
    // Returns the latest recorded request, so call it straight after the send it is meant to show.
    // With nothing recorded the test is marked failed and an empty request comes back, because
    // back() on an empty list is undefined.
    RecordedRequest lastTo(SigningServiceDouble& server) {
        auto requests = server.server().requests();
        EXPECT_FALSE(requests.empty());
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
};

// Runs 2 languages x 2 token states x 7 clients x 2 request types, 56 requests in all. The clients
// are not reset between rounds, so a language or token cached from an earlier round would show up
// as a wrong header.
TEST_F(RHClientTest, EachClientSendsExactlyTheCommonFieldsSignedOutAndSignedInInEveryLanguage) {
    struct ClientCase {
        const char* name;
        // Held as a function, so the client is fetched when a request is sent and not while the
        // table is being built.
        std::function<std::shared_ptr<RHClient>()> client;
        const char* path;
        bool plain;           // the plain-HTTP double
        bool tokenExpected;   // own host over HTTPS
    };
    const ClientCase clients[] = {
        {"socialClient", RHClient::socialClient, "rest/v2/ping", false, true},
        {"serverLocalClient", RHClient::serverLocalClient, "rest/v2/ping", false, true},
        {"opsClient", RHClient::opsClient, "rest/v2/ping", false, true},
        {"musicServerClient", RHClient::musicServerClient, "search", false, false},
        {"itunesClient", RHClient::itunesClient, "search", false, false},
        {"echoNestClient", RHClient::echoNestClient, "search", false, false},
        {"musicResourceServerClient (plain HTTP)", RHClient::musicResourceServerClient, "rest/v2/ping", true, false},
    };
    for (const char* language : {"en-US", "zh-Hans"}) {
        Device::setPreferredLanguages({language});
        for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("tok-77")}) {
            // The provider owns a copy of the token, because it stays installed after this loop
            // variable is gone.
            if (token) {
                RHSessionToken::setProvider([t = *token] { return t; });
            } else {
                // Needed from the second language on: the round before it left "tok-77" installed,
                // and the signed-out requests would otherwise carry it.
                RHSessionToken::resetForTesting();
            }
            for (const ClientCase& c : clients) {
                for (RHRequestType type : {RHRequestType::Get, RHRequestType::Post}) {
                    Outcome outcome;
                    send(c.client(), make(outcome, c.path, type), outcome);
                    const std::string where = std::string(c.name) + " " + language + (token ? " signed in" : " signed out") +
                                              (type == RHRequestType::Get ? " GET" : " POST");
                    // Fatal on purpose: without a successful send, lastTo() would return some
                    // earlier request and the comparison below would mislead.
                    ASSERT_EQ(outcome.successes, 1) << where << " " << (outcome.error ? outcome.error->debugDescription() : "");
                    RecordedRequest sent = lastTo(c.plain ? *plain_ : *double_);
                    // The complete set of app fields, keyed in lower case as appFields() returns
                    // them. The token value depends on the client as well as the session: a
                    // signed-in "itunesClient" still expects "".
                    std::map<std::string, std::string> expected = {
                        {"version", Bundle::main().version()},
                        {"language", language},
                        {"country", "US"},
                        {"timezone", "UTC"},
                        {"network", "WiFi"},
                        {"build", Bundle::main().build()},
                        {"mobile", "iPhone7,2"},
                        {"os", "iOS 9.3"},
                        {"x-requested-with", "XMLHttpRequest"},
                        {"slider-show-cookie", token && c.tokenExpected ? *token : ""},
                    };
                    // accept-language is not among the transport fields, so it counts as an app
                    // field. For "en-US" its mere presence would fail the comparison, while for
                    // "zh-Hans" the exact text is required.
                    if (std::string(language) == "zh-Hans") {
                        expected["accept-language"] = "zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3";
                    }
                    EXPECT_EQ(appFields(sent), expected) << where;
                    // Only own-API clients sign, GETs stay unsigned under the older method.
                    const bool signedExpected = c.tokenExpected || c.plain;
                    // The signing rule is wider than the token rule: the plain-HTTP client signs
                    // its POSTs although it must not send the token.
                    EXPECT_EQ(hasSigningField(sent), signedExpected && type == RHRequestType::Post) << where;
                }
            }
        }
    }
    // The doubles collect a verdict per check over the whole test, so reading them once here
    // covers all the rounds above.
    for (const auto& check : double_->checks()) EXPECT_TRUE(check.passed) << check.target << ": " << check.reason;
    for (const auto& check : plain_->checks()) EXPECT_TRUE(check.passed) << check.target << ": " << check.reason;
}

// Reads the request head straight from a socket, because the recorded headers of the doubles
// cannot show a field with an empty value.
TEST_F(RHClientTest, ASignedOutRequestCarriesTheTokenFieldEmptyOnTheWire) {
    std::mutex mu;
    std::string head;
    RawTcpServer raw([&](int fd) {
        std::string h = RawTcpServer::readRequestHead(fd);
        {
            // The head is stored before the answer is written, so it is complete once send() has
            // seen the success. The inner block releases the lock before the socket write; the
            // mutex is needed because the handler and the test body share `head`.
            std::lock_guard lock(mu);
            head = h;
        }
        const std::string body = R"({"success":"true"})";
        RawTcpServer::writeAll(fd, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n"
                                   "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
    });
    // The order matters: drop the existing clients, then set the base URL and the host mapping,
    // and only then fetch a client. A client built earlier could still point at the usual plain
    // double.
    RHClient::resetForTesting();
    // The URL keeps the own-host name with the raw server's port, and the session maps that name
    // to 127.0.0.1. The client thus treats the server as one of its own hosts while the connection
    // stays on loopback.
    AppConfiguration::shared().set("musicResourceBaseURL",
                                   "http://" + std::string(kPlainOwnHost) + ":" + std::to_string(raw.port()));
    RHClient::configureSessionForTesting({}, {{kPlainOwnHost, "127.0.0.1"}});
    RHSessionToken::setProvider([] { return "tok-over-plain-http"; });  // never sent over plain HTTP
    Outcome outcome;
    send(RHClient::musicResourceServerClient(), make(outcome, "rest/v2/ping"), outcome);
    ASSERT_EQ(outcome.successes, 1);
    std::lock_guard lock(mu);
    // The leading line break makes sure the match is a field name at the start of a header line
    // and not text inside some value. The next check shows that the installed token did not go out
    // in it.
    EXPECT_NE(head.find("\r\nslider-show-cookie:"), std::string::npos) << head;
    EXPECT_EQ(head.find("tok-over-plain-http"), std::string::npos) << head;
}

TEST_F(RHClientTest, TheSessionTokenIsRedactedFromLogsOnceSet) {
    // "+" and "/" are chosen because they change under percent-encoding, to %2B and %2F. The token
    // then has two different spellings, and the last check needs the encoded one redacted as well.
    const std::string token = "tok-Session+Redacted/42";
    EXPECT_EQ(Log::redact("token " + token), "token " + token);  // not a secret until the session sets it
    RHSessionToken::setProvider([token] { return token; });
    Outcome outcome;
    // A request is sent between installing the provider and checking the log text, so the test
    // holds whether the secret is registered on installation or when the token is first used.
    send(RHClient::socialClient(), make(outcome, "rest/v2/ping"), outcome);
    EXPECT_EQ(Log::redact("token " + token), "token <redacted>");
    EXPECT_EQ(Log::redact("?token=tok-Session%2BRedacted%2F42"), "?token=<redacted>");
}

TEST_F(RHClientTest, ARequestCarriesItsOwnFieldsButTheCommonOnesWin) {
    Outcome outcome;
    auto request = make(outcome, "rest/v2/ping");
    // One field the app does not set itself and two that it does. The first must arrive, while
    // "os" and the token field must be overwritten by the common values, here "iOS 9.3" and the
    // empty signed-out token.
    request->setHeader({{"X-Extra", "1"}, {"os", "spoofed"}, {"slider-show-cookie", "forged"}});
    send(RHClient::socialClient(), request, outcome);
    auto fields = appFields(lastTo(*double_));
    EXPECT_EQ(fields["x-extra"], "1");
    EXPECT_EQ(fields["os"], "iOS 9.3");
    EXPECT_EQ(fields["slider-show-cookie"], "");
}

// Covers the three body-less-or-not methods POST, PUT and DELETE, signed out and then signed in,
// on a path with an escaped space and a query. Client and server must agree on the exact form of
// the path that is signed.
TEST_F(RHClientTest, OwnHostRequestsPassTheServersSignatureCheckOtherHostsGoUnsigned) {
    for (std::optional<std::string> token : {std::optional<std::string>(), std::optional<std::string>("tok-5")}) {
        if (token) RHSessionToken::setProvider([t = *token] { return t; });
        for (RHRequestType type : {RHRequestType::Post, RHRequestType::Put, RHRequestType::Delete}) {
            // (The server library hands its routes the decoded path.)
            double_->answerOk(type == RHRequestType::Put ? "PUT" : type == RHRequestType::Delete ? "DELETE" : "POST",
                              "rest/v2/users/follow/B 42");
            Outcome outcome;
            // "%20" goes over the wire while the route above is registered with a plain space. The
            // signature check therefore also covers a path whose encoded and decoded forms differ.
            send(RHClient::socialClient(), make(outcome, "rest/v2/users/follow/B%2042?source=feed", type), outcome);
            EXPECT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
        }
    }
    auto checks = double_->checks();
    // 2 token states x 3 request types give 6 checks. The exact count keeps the loop below from
    // passing on a shorter list, with some requests never checked.
    ASSERT_EQ(checks.size(), 6u);
    for (const auto& check : checks) {
        EXPECT_TRUE(check.ownHost);
        EXPECT_EQ(check.kind, SigningServiceDouble::SignatureKind::Older);
        EXPECT_TRUE(check.passed) << check.reason;
    }
    // A POST to a host outside the domain: no signature, no token.
    Outcome outside;
    send(RHClient::musicServerClient(), make(outside, "search", RHRequestType::Post), outside);
    RecordedRequest sent = lastTo(*double_);
    EXPECT_FALSE(hasSigningField(sent));
    EXPECT_EQ(sent.header("slider-show-cookie"), "");
    EXPECT_FALSE(double_->checks().back().ownHost);
}

TEST_F(RHClientTest, TheRemoteSwitchMovesTheClientsToTheNewerMethod) {
    // The first use of socialClient installs the switch; the setting is absent: older method.
    Outcome first;
    // Sent before the setting is stored, both to install the switch and to give a baseline; the
    // same client must then change method without being reset.
    send(RHClient::socialClient(), make(first, "rest/v2/ping", RHRequestType::Post), first);
    EXPECT_EQ(double_->checks().back().kind, SigningServiceDouble::SignatureKind::Older);

    ASSERT_TRUE(RHConfigParametersViewModel::sharedInstance()->storeParametersContent(R"({"tocktock": true})").ok());
    // Storing the content does not make the value readable at once, so the main run loop is turned
    // until tocktock() reports true. Sending earlier could still pick the older method.
    RunLoop::main().runUntil([] { return RHConfigParametersViewModel::sharedInstance()->tocktock(); }, 60);
    // GET is included because the two methods differ there: the older one leaves a GET unsigned,
    // the newer one signs it.
    for (RHRequestType type : {RHRequestType::Get, RHRequestType::Post}) {
        Outcome outcome;
        send(RHClient::socialClient(), make(outcome, "rest/v2/ping", type), outcome);
        EXPECT_EQ(outcome.successes, 1);
        auto check = double_->checks().back();
        EXPECT_EQ(check.kind, SigningServiceDouble::SignatureKind::Newer);
        EXPECT_TRUE(check.passed) << check.reason;
    }
}

TEST_F(RHClientTest, ABadSignatureIsRefusedByTheServer) {
    // This key is usable but is not the one the double checks with, so the request is signed and
    // sent and the refusal comes from the server. An unusable key fails before sending, as the
    // next test shows.
    AppConfiguration::shared().set("signingKey", "ZZZZZZZZZZabcdefghijABCDEFGHIJ0123456789");
    // The signer is reset after the key changes so that the next signature is made with the new
    // key.
    RHOQuillonChristmas::resetForTesting();
    Outcome outcome;
    send(RHClient::socialClient(), make(outcome, "rest/v2/ping", RHRequestType::Post), outcome);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_TRUE(outcome.error->is(RHMyAppErrorDomain, AppErrorCode::ServerError));
    // The code is the one the double puts in its refusal, carried through the envelope into the
    // error. It shows that the failure is the server's answer and not a local signing error.
    EXPECT_EQ(outcome.error->userInfo()[RHMyAppErrorServerErrorCode].stringValue(), "10401");
    EXPECT_FALSE(double_->checks().back().passed);
}

TEST_F(RHClientTest, WithoutAUsableSigningKeyRequestsThatMustBeSignedFailUnsent) {
    // Two unusable keys: no value at all and a text that is too short. Both must lead to the same
    // local failure.
    for (Value key : {Value(), Value("too-short")}) {
        AppConfiguration::shared().set("signingKey", key);
        RHOQuillonChristmas::resetForTesting();
        // The older method, as the client's switch chooses while the remote setting is absent.
        RHOQuillonChristmas::sharedInstance().setShouldUseNewMethod([] { return false; });
        // The GET and the outside POST at the end of the first round do reach the server, so
        // without clearing, the zero count below would fail in the second round.
        double_->server().clearRequests();
        Outcome post;
        send(RHClient::socialClient(), make(post, "rest/v2/ping", RHRequestType::Post), post);
        ASSERT_EQ(post.failures, 1);
        // The message must name the setting, so that whoever reads the error knows which
        // configuration value to supply.
        EXPECT_NE(post.error->localizedDescription().find("\"signingKey\""), std::string::npos)
            << post.error->debugDescription();
        EXPECT_EQ(double_->server().requestCount(), 0u);
        // What needs no signature still goes out: an older-method GET, a host outside the domain.
        Outcome get;
        send(RHClient::socialClient(), make(get, "rest/v2/ping", RHRequestType::Get), get);
        EXPECT_EQ(get.successes, 1) << (get.error ? get.error->debugDescription() : "");
        Outcome outside;
        send(RHClient::musicServerClient(), make(outside, "search", RHRequestType::Post), outside);
        EXPECT_EQ(outside.successes, 1) << (outside.error ? outside.error->debugDescription() : "");
    }
}

// The success field is compared as text and with case: "true" passes, while "True", the number 1
// and a missing field are all failures. Each refused case must also carry code, message and title
// into the error and show one alert.
TEST_F(RHClientTest, OnlyTheTextTrueIsASuccessfulEnvelope) {
    struct Case {
        const char* what;
        Value success;  // null: the field is missing
        bool ok;
    };
    const Case cases[] = {
        {"\"true\"", "true", true},       {"\"True\"", "True", false}, {"\"TRUE\"", "TRUE", false},
        {"\"false\"", "false", false},    {"1", 1, false},             {"0", 0, false},
        {"missing", Value(), false},
    };
    for (const Case& c : cases) {
        Value body = Value::dictionary();
        if (!c.success.isNull()) body.set("success", c.success);
        // The error fields are filled in for the successful case too, so the empty alert list
        // there shows that they are ignored once "success" is "true".
        body.set("errorCode", "2002");
        body.set("errorMsg", "Handle already used");
        body.set("errorTitle", "Sorry");
        body.set("result", Value::dictionary());
        double_->answer("GET", "rest/v2/users/findHandle", answerOf(body));
        // Cleared for each case, because the check below expects exactly one alert and the earlier
        // refusals have left theirs.
        alerts_->clear();
        Outcome outcome;
        send(RHClient::socialClient(), make(outcome, "rest/v2/users/findHandle"), outcome);
        if (c.ok) {
            EXPECT_EQ(outcome.successes, 1) << c.what;
            EXPECT_EQ(outcome.failures, 0) << c.what;
            EXPECT_TRUE(alerts_->alerts().empty());
            continue;
        }
        // Fatal, because the lines below dereference outcome.error, which is set only by a
        // failure.
        ASSERT_EQ(outcome.failures, 1) << c.what;
        EXPECT_EQ(outcome.successes, 0) << c.what;
        EXPECT_TRUE(outcome.failureOnMainThread);
        const Error& e = *outcome.error;
        EXPECT_TRUE(e.is(RHMyAppErrorDomain, AppErrorCode::ServerError)) << c.what << e.debugDescription();
        EXPECT_EQ(e.userInfo()[RHMyAppErrorServerErrorCode].stringValue(), "2002");
        EXPECT_EQ(e.userInfo()[RHMyAppErrorServerErrorMessage].stringValue(), "Handle already used");
        EXPECT_EQ(e.userInfo()[RHMyAppErrorServerErrorTitle].stringValue(), "Sorry");
        // The envelope travels with the error, and the handler showed the server's message.
        auto envelope = e.userInfo()["response"].ifReference<Record>();
        ASSERT_TRUE(envelope);
        EXPECT_EQ(envelope->className(), "RHSocialResponse");
        ASSERT_EQ(alerts_->alerts().size(), 1u) << c.what;
        EXPECT_EQ(alerts_->alerts()[0].title, "Sorry");
        EXPECT_EQ(alerts_->alerts()[0].message, "Handle already used");
    }
}

// The body has "success" false and a result with total 3, so the request's own page mapping has
// something to map. A mapped record must not turn the refusal into a success.
TEST_F(RHClientTest, AFailingEnvelopeFailsEvenWhenTheRequestsOwnRowsMapFirst) {
    // The request's own descriptor maps a record from the root too; the envelope still decides.
    double_->answer("GET", "rest/v2/users/sociallist",
                    answerOf(ServiceDouble::envelope(false, Value::dictionary({{"total", 3}}), "3003", "No", "T")));
    Outcome outcome;
    auto request = make(outcome, "rest/v2/users/sociallist");
    request->setResponseDescriptor(ResponseDescriptor::make(RHRequest::mapping().pageMapping(),
                                                            RequestMethod::Any, std::nullopt, std::nullopt));
    send(RHClient::socialClient(), request, outcome);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->userInfo()[RHMyAppErrorServerErrorCode].stringValue(), "3003");
}

// The body has no "success" and no error fields, and it goes through itunesClient. With
// socialClient, a body that carries error fields but lacks "success" is a failure, as the
// "missing" case above shows.
TEST_F(RHClientTest, AnAnswerWithoutEnvelopeIsASuccess) {
    double_->answer("GET", "lookup", answerOf(Value::dictionary({{"resultCount", 0}, {"results", Value::array()}})));
    Outcome outcome;
    send(RHClient::itunesClient(), make(outcome, "lookup?id=5"), outcome);
    EXPECT_EQ(outcome.successes, 1);
    EXPECT_TRUE(outcome.successOnMainThread);
}

// Each answer is sent with HTTP status 200, so the message alone decides. "success" and "SUCCESS"
// fail just like "Failed", with code "17" and the message copied into the error.
TEST_F(RHClientTest, TheMusicEnvelopeNeedsExactlySuccessEvenWithStatus200) {
    struct Case {
        const char* message;
        bool ok;
    };
    for (const Case& c : {Case{"Success", true}, Case{"success", false}, Case{"SUCCESS", false}, Case{"Failed", false}}) {
        double_->answer("GET", "search", answerOf(SigningServiceDouble::musicEnvelope(c.message, "17")));
        Outcome outcome;
        send(RHClient::musicServerClient(), make(outcome, "search?term=a&limit=20&offset=0"), outcome);
        EXPECT_EQ(outcome.successes, c.ok ? 1 : 0) << c.message;
        if (c.ok) continue;
        ASSERT_EQ(outcome.failures, 1) << c.message;
        EXPECT_TRUE(outcome.error->is(RHMyAppErrorDomain, AppErrorCode::ServerError));
        EXPECT_EQ(outcome.error->userInfo()[RHMyAppErrorServerErrorCode].stringValue(), "17");
        EXPECT_EQ(outcome.error->userInfo()[RHMyAppErrorServerErrorMessage].stringValue(), c.message);
        // The title is absent rather than empty, so code that shows this error has to cope without
        // one.
        EXPECT_FALSE(outcome.error->userInfo().contains(RHMyAppErrorServerErrorTitle));
    }
    // Both accessors return the same client object, so what is configured on one applies to the
    // other.
    EXPECT_EQ(RHClient::musicServerClient(), RHClient::musicUnifiedServerClient());
}

// Sends the same parameters and the same object through each request type and compares what the
// server received. Parameters, object and file block each appear only where the type has a place
// for them.
TEST_F(RHClientTest, EachRequestTypeLaysOutItsBody) {
    auto decision = std::make_shared<Decision>();
    decision->setObjId("K9");
    decision->setObjType(11);
    decision->setComment("spam & more");
    decision->setTipType(2);
    // Any method, so that one descriptor serves the POST, PUT and DELETE cases.
    const RequestDescriptor anyMethod{Decision::mapping(), "Decision", std::nullopt, RequestMethod::Any};

    struct Case {
        const char* what;
        RHRequestType type;
        RHParameterType form;
        bool withObject;
        const char* method;
        const char* contentType;                      // prefix; "" when no body
        std::multimap<std::string, std::string> query;  // query items received
        std::string body;                             // exact body ("*" = multipart, checked apart)
    };
    // Object fields and parameters are merged into one body with keys in alphabetical order, which
    // is what allows an exact comparison. In a form body a space becomes %20, not "+", and "&"
    // inside a value becomes %26: "spam & more" is sent as spam%20%26%20more.
    const Case cases[] = {
        {"GET: params in the query", RHRequestType::Get, RHParameterType::Json, false, "GET", "", {{"a", "1"}, {"b", "x y"}}, ""},
        {"POST JSON: object and params", RHRequestType::Post, RHParameterType::Json, true, "POST", "application/json", {},
         R"({"a":"1","b":"x y","comment":"spam & more","objId":"K9","objType":11,"tipType":2})"},
        {"POST form: object and params", RHRequestType::Post, RHParameterType::Form, true, "POST",
         "application/x-www-form-urlencoded", {}, "a=1&b=x%20y&comment=spam%20%26%20more&objId=K9&objType=11&tipType=2"},
        {"PUT JSON: params alone", RHRequestType::Put, RHParameterType::Json, false, "PUT", "application/json", {},
         R"({"a":"1","b":"x y"})"},
        {"PUT form: params alone", RHRequestType::Put, RHParameterType::Form, false, "PUT",
         "application/x-www-form-urlencoded", {}, "a=1&b=x%20y"},
        {"DELETE: no params, the object in the query", RHRequestType::Delete, RHParameterType::Json, true, "DELETE", "",
         {{"comment", "spam & more"}, {"objId", "K9"}, {"objType", "11"}, {"tipType", "2"}}, ""},
        {"DELETE without object: nothing", RHRequestType::Delete, RHParameterType::Json, false, "DELETE", "", {}, ""},
        {"type 10: the object only", RHRequestType::PostObjectOnly, RHParameterType::Json, true, "POST",
         "application/json", {}, R"({"comment":"spam & more","objId":"K9","objType":11,"tipType":2})"},
        {"multipart POST", RHRequestType::MultipartPost, RHParameterType::Json, true, "POST", "multipart/form-data", {}, "*"},
        {"multipart PUT", RHRequestType::MultipartPut, RHParameterType::Json, true, "PUT", "multipart/form-data", {}, "*"},
    };
    for (const Case& c : cases) {
        double_->answerOk(c.method, "rest/v2/security/report");
        Outcome outcome;
        auto request = make(outcome, "rest/v2/security/report", c.type);
        request->setParameterType(c.form);
        // Set in every case, including DELETE, type 10 and multipart, where the parameters must
        // not appear; the exact comparisons below would show a stray "a" or "b".
        request->setParams(Value::dictionary({{"a", "1"}, {"b", "x y"}}));
        if (c.withObject) {
            request->setPostObject(decision);
            request->setRequestDescriptor(anyMethod);
        }
        // Also set for the types that are not multipart. Their bodies are compared exactly, so a
        // file part added there by mistake would be noticed.
        request->setFormDataBlock([](MultipartFormData& form) {
            form.appendPartWithFileData(Bytes{'J', 'P', 'G'}, "resource", "avatar@2x.jpg", "application/octet-stream");
        });
        send(RHClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1) << c.what << (outcome.error ? outcome.error->debugDescription() : "");
        RecordedRequest sent = lastTo(*double_);
        EXPECT_EQ(sent.method, c.method) << c.what;
        const std::string contentType = sent.header("Content-Type");
        // A prefix test, because a content type may continue with a charset or a multipart
        // boundary. The empty prefix of the cases without a body matches anything; for them the
        // empty body is the real check.
        EXPECT_EQ(contentType.rfind(c.contentType, 0), 0u) << c.what << ": " << contentType;
        if (std::string(c.body) == "*") {
            std::map<std::string, std::string> parts;
            for (const auto& p : sent.parts) parts[p.name] = p.fileName + "|" + p.head;
            EXPECT_EQ(parts, (std::map<std::string, std::string>{{"comment", "|spam & more"}, {"objId", "|K9"},
                                                                 {"objType", "|11"}, {"tipType", "|2"},
                                                                 {"resource", "avatar@2x.jpg|JPG"}}))
                << c.what;
            continue;
        }
        EXPECT_EQ(sent.body, c.body) << c.what;
        // (The server library also lists the fields of a form body as parameters.)
        if (std::string(c.contentType).empty()) {
            EXPECT_EQ(sent.params, c.query) << c.what;
        }
        // Holds for the cases with a body too: their expected query is empty, so the target must
        // contain no "?" and the parameters cannot have gone into both places.
        EXPECT_EQ(sent.target.find('?') == std::string::npos, c.query.empty()) << c.what;
    }
}

// Such a request is refused before an operation exists: enqueueRequest() returns null and the
// failure block runs later on the main thread. Callers have to expect a null operation together
// with a callback.
TEST_F(RHClientTest, ARequestWithoutPathOrWithAnUnknownTypeFailsWithAppError7AndSendsNothing) {
    struct Case {
        const char* what;
        std::optional<std::string> path;
        unsigned type;
    };
    const Case cases[] = {
        {"no path", std::nullopt, 2}, {"empty path", std::string(), 3},
        {"type 8", std::string("rest/v2/ping"), 8}, {"type 1", std::string("rest/v2/ping"), 1},
        {"type 0", std::string("rest/v2/ping"), 0}, {"type 11", std::string("rest/v2/ping"), 11},
    };
    for (const Case& c : cases) {
        Outcome outcome;
        auto request = outcome.makeRequest();
        request->setPath(c.path);
        request->setRequestType(c.type);
        EXPECT_EQ(RHClient::socialClient()->enqueueRequest(request), nullptr) << c.what;
        // Checked right after the call, before the run loop has turned; a block called inline
        // would already have counted here.
        EXPECT_EQ(outcome.failures, 0) << "reported on the main queue, not inline";
        ASSERT_TRUE(waitFor([&] { return outcome.done(); })) << c.what;
        // Turns the loop a little longer so that a second report would still be counted by the
        // check for exactly one failure.
        drain(0.05);
        EXPECT_EQ(outcome.failures, 1) << c.what;
        EXPECT_EQ(outcome.successes, 0) << c.what;
        EXPECT_TRUE(outcome.failureOnMainThread);
        EXPECT_TRUE(outcome.error->is(RHMyAppErrorDomain, AppErrorCode::RequestNotConfigured));
        // The request keeps the error too, and it must equal the one handed to the block.
        ASSERT_TRUE(request->error());
        EXPECT_EQ(*request->error(), *outcome.error);
    }
    // One last wait for stray traffic; the request count then covers all six cases together, as
    // nothing was cleared in between.
    drain(0.2);
    EXPECT_EQ(double_->server().requestCount(), 0u);
    EXPECT_TRUE(alerts_->alerts().empty()) << "app error 7 is not shown";
}

// Cancelling must end in exactly one failure with the cancellation error, whichever stage the
// request has reached, and must not raise an alert.
TEST_F(RHClientTest, ACancelledRequestFailsOnceWithTheCancellationError) {
    auto arrived = serveSlowEndpoint();
    // Cancelled at once (before or while signing) and cancelled while the server holds the answer.
    for (bool waitForServer : {false, true}) {
        Outcome outcome;
        auto op = sendSlow(outcome, *arrived, waitForServer);
        ASSERT_TRUE(op);
        op->cancel();
        ASSERT_TRUE(waitFor([&] { return outcome.done(); }));
        // Leaves time for a late second callback, such as one from the connection after the
        // cancellation has been reported.
        drain(0.1);
        EXPECT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.successes, 0);
        EXPECT_TRUE(outcome.error->isCancelled()) << outcome.error->debugDescription();
        EXPECT_TRUE(op->isFinished());
    }
    EXPECT_TRUE(alerts_->alerts().empty());
}

// The reset between two tests: what it cancels has failed by the time it returns, so no block of
// one test runs in the next against a store reset since.
TEST_F(RHClientTest, ResettingTheClientsRunsTheCancelledFailureBlocksBeforeReturning) {
    auto arrived = serveSlowEndpoint();
    for (bool waitForServer : {false, true}) {
        Outcome outcome;
        auto op = sendSlow(outcome, *arrived, waitForServer);
        ASSERT_TRUE(op);
        RHClient::resetForTesting();
        // There is deliberately no waitFor() or drain() between the reset and these checks: the
        // point is that the failure block has already run when resetForTesting() returns.
        EXPECT_TRUE(op->isFinished()) << waitForServer;
        EXPECT_EQ(outcome.failures, 1) << waitForServer;
        // The null test comes first because the checks above are not fatal, so this line can be
        // reached without an error.
        EXPECT_TRUE(outcome.error && outcome.error->isCancelled()) << waitForServer;
        // The reset also drops the session set-up, so the trusted root and the host mapping are
        // put back before the next round sends again.
        RHClient::configureSessionForTesting({authority_.certificateDer()}, {{kOwnHost, "127.0.0.1"}});
    }
}

// The session trusts both authorities, so ordinary chain validation would accept the double. The
// failure can then come only from the pinned certificate, which is that of the other authority.
TEST_F(RHClientTest, AServerWhoseValidChainLacksThePinnedAuthorityFailsInTheHandshake) {
    TestCertificateAuthority other("Other Authority");
    const std::string pinned = home_.file("other.cer");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the security policy is given its path.
    std::ofstream(pinned, std::ios::binary)
        .write(reinterpret_cast<const char*>(other.certificateDer().data()), std::streamsize(other.certificateDer().size()));
    RHClient::resetForTesting();
    RHSecurityPolicy::resetForTesting(pinned);
    RHClient::configureSessionForTesting({authority_.certificateDer(), other.certificateDer()},
                                         {{kOwnHost, "127.0.0.1"}, {kOutsideHost, "127.0.0.1"}});
    // One client for an own host and one for an outside host, since pinning must apply to both.
    for (auto client : {RHClient::socialClient(), RHClient::musicServerClient()}) {
        Outcome outcome;
        send(client, make(outcome, client == RHClient::socialClient() ? "rest/v2/ping" : "search"), outcome);
        ASSERT_EQ(outcome.failures, 1);
        // A refused certificate looks like a cancelled request; kTrustFailureReasonKey in the user
        // info is what tells it apart from a real cancellation.
        EXPECT_TRUE(outcome.error->isCancelled()) << outcome.error->debugDescription();
        EXPECT_TRUE(outcome.error->userInfo().contains(kTrustFailureReasonKey));
    }
    // The handshake fails before any HTTP data is sent, so the double has recorded no request, and
    // as with other cancellations no alert appears.
    EXPECT_EQ(double_->server().requestCount(), 0u);
    EXPECT_TRUE(alerts_->alerts().empty());

    // A missing certificate resource refuses every server.
    RHClient::resetForTesting();
    RHSecurityPolicy::resetForTesting(home_.file("missing.cer"));
    RHClient::configureSessionForTesting({authority_.certificateDer()}, {{kOwnHost, "127.0.0.1"}});
    Outcome outcome;
    send(RHClient::socialClient(), make(outcome, "rest/v2/ping"), outcome);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_TRUE(outcome.error->isCancelled());
    EXPECT_EQ(double_->server().requestCount(), 0u);
}

// The first argument of the session set-up, the list of extra roots, is empty here, unlike in the
// pinning test above. The request can succeed only if the pinned certificate itself serves as the
// trust anchor.
TEST_F(RHClientTest, APinnedPrivateAuthorityNeedsNoInstalledRoot) {
    // The session trusts no extra root: the pinned "rho.cer" alone anchors the double's chain.
    RHClient::resetForTesting();
    RHClient::configureSessionForTesting({}, {{kOwnHost, "127.0.0.1"}});
    Outcome outcome;
    send(RHClient::socialClient(), make(outcome, "rest/v2/ping"), outcome);
    EXPECT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
}

// The first POST is signed with the device's time and refused with 56001. That refusal starts the
// clock correction, and a later POST signed with the corrected time must pass; the refused request
// itself is not repeated.
TEST_F(RHClientTest, ASkewedClockGets56001ThenTheResynchronisedClockSignsAcceptedRequests) {
    double_->setClockOffsetSeconds(-7200);  // the service's clock is two hours behind the device's
    Outcome refused;
    send(RHClient::socialClient(), make(refused, "rest/v2/ping", RHRequestType::Post), refused);
    ASSERT_EQ(refused.failures, 1);
    EXPECT_EQ(refused.error->userInfo()[RHMyAppErrorServerErrorCode].stringValue(), "56001");
    // 56001 is a server error like the others, yet it is recorded as an analytics event and not
    // shown to the user.
    EXPECT_TRUE(alerts_->alerts().empty());
    size_t events = 0;
    // The comparison adds 1 for a match and 0 otherwise, so `events` counts the records with this
    // name; one refusal must give exactly one.
    for (const auto& r : AnalyticsKit::shared().records(AnalyticsKit::Kind::Event)) events += r.name == "ServerTimeInvalid";
    EXPECT_EQ(events, 1u);
    // The correction arrives after the failure block, so the test waits for it. The expected
    // difference is about -7200 seconds, and the limit of -7000 leaves room for rounding and
    // elapsed time.
    ASSERT_TRUE(waitFor([] { return RHTimeSyncer::sharedInstance().diff() < -7000; }));

    Outcome accepted;
    send(RHClient::socialClient(), make(accepted, "rest/v2/ping", RHRequestType::Post), accepted);
    EXPECT_EQ(accepted.successes, 1) << (accepted.error ? accepted.error->debugDescription() : "");
    EXPECT_TRUE(double_->checks().back().passed);
}

// A status failure has its own error domain and carries the number in the user info. It has no
// envelope code, and unlike a refused envelope it raises no alert.
TEST_F(RHClientTest, AnHttpErrorStatusFailsWithTheStatusAndShowsNothing) {
    double_->answer("GET", "rest/v2/broken", answerOf(Value("oops"), 500, "text/plain"));
    Outcome outcome;
    send(RHClient::socialClient(), make(outcome, "rest/v2/broken"), outcome);
    ASSERT_EQ(outcome.failures, 1);
    EXPECT_EQ(outcome.error->domain(), kResponseErrorDomain);
    EXPECT_EQ(outcome.error->userInfo()[kResponseStatusKey].int64Value(), 500);
    EXPECT_TRUE(alerts_->alerts().empty());
}

// The warning behind an error alert names the request and what the service said, after the
// error's own text: a refused envelope and an unaccepted status with a JSON body.
TEST_F(RHClientTest, AFailedRequestsWarningNamesTheMethodThePathAndTheServicesMessage) {
    struct Case {
        const char* what;
        ServiceDouble::Answer answer;
        const char* line;
    };
    Value refused = Value::dictionary();
    refused.set("success", "false");
    refused.set("errorCode", "2002");
    refused.set("errorMsg", "Handle already used");
    refused.set("result", Value::dictionary());
    // The first case checks the line from the error's own text onwards. The second starts at " on
    // GET", because the text before it differs for a status error, and shows that the service's
    // words are also taken from a "message" field.
    const Case cases[] = {
        {"refused envelope", answerOf(refused),
         "Error Occured:Error(com.reelhop.workshop, 3, Server returns error) on GET /rest/v2/users/findHandle: "
         "the service says \"Handle already used\""},
        {"400 with a message", answerOf(Value::dictionary({{"message", "handle is too long"}}), 400),
         " on GET /rest/v2/users/findHandle: the service says \"handle is too long\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        double_->answer("GET", "rest/v2/users/findHandle", c.answer);
        // Capturing starts before the request and stops before the log is read, so the lines
        // searched belong to this case alone.
        CapturedLog log;
        Outcome outcome;
        send(RHClient::socialClient(), make(outcome, "rest/v2/users/findHandle"), outcome);
        log.stop();
        ASSERT_EQ(outcome.failures, 1);
        EXPECT_TRUE(log.contains(c.line, LogLevel::Warning)) << c.line;
    }
}

}  // namespace
}  // namespace rh::test
