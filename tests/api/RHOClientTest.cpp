// The newer data layer's clients and builders against the loopback HTTPS double: the header set of
// each client, the signing method in force, the success test of both pipelines on one route, every
// builder's request as the double receives it and its result, the sign-in path, hostile ids, and
// malformed answers to the envelope checks and mapping blocks.
#include <random>

#include "ApiTestSupport.h"
#include "api/RHConfig.h"
#include "api/RHOClient.h"
#include "api/RHORequest.h"
#include "common/NotificationCenterAutoSysthesis.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/net/NetError.h"
#include "store/RHOConfigItem.h"
#include "store/RHOKlippet.h"
#include "store/RHONotification.h"
#include "store/RHOSocialResponse.h"
#include "store/RHOUser.h"

namespace rh::test {
namespace {

// The names are in lower case because rhoAppFields lowers a field's name before looking it up
// here. A field in this set cannot fail the header comparison, so its presence has to be tested
// separately, as is done for X-Request-Sign2.
const std::set<std::string> kRhoIgnoredFields = {"host", "accept", "accept-encoding", "content-length", "content-type",
                                                 "connection", "user-agent", "cookie", "expect", "remote_addr",
                                                 "remote_port", "local_addr", "local_port", "x-request-time", "-r",
                                                 "x-request-sign", "x-request-id", "x-request-sign2"};

// The app's own header fields of a recorded request (the server library drops empty fields, so an
// absent token field reads "").
std::map<std::string, std::string> rhoAppFields(const RecordedRequest& r) {
    std::map<std::string, std::string> out = {{"slider-show-cookie", ""}};
    for (const auto& [k, v] : r.headers) {
        std::string name = k;
        // The cast matters: std::tolower is undefined for a negative value, which a plain char
        // above 127 can be.
        for (char& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (!kRhoIgnoredFields.count(name)) out[name] = v;
    }
    return out;
}

Value rhoUserJson(const std::string& bid, int64_t userId, const std::string& nick) {
    return Value{{"bid", bid}, {"userId", userId}, {"nickName", nick}};
}

// The two blocks hold a pointer to this object, so it must stay alive and in place until they have
// run. Tests keep it on the stack and let rhoSend wait before it goes out of scope.
struct RhoOutcome {
    int successes = 0;
    int failures = 0;
    bool onMain = true;
    Value result;
    std::optional<Error> error;

    std::shared_ptr<RHORequest> make() {
        return RHORequest::requestWithSuccessBlock(
            [this](const Value& r) {
                ++successes;
                // The flag starts true and is only ever combined by "and", so one call off the
                // main thread leaves it false for good.
                onMain = onMain && isMainThread();
                result = r;
            },
            [this](const Error& e) {
                ++failures;
                onMain = onMain && isMainThread();
                error = e;
            });
    }
    // Calls are counted instead of flagged, so a block that runs twice, or a success followed by a
    // failure, shows up when a test expects exactly 1.
    bool done() const { return successes + failures > 0; }
};

class RHOClientTest : public ApiServerTest {
protected:
    // The base class sets up the double before the newer routes are added to it. The shared social
    // client then gets a recording handler, so failures can be counted and show no alerts; a test
    // that needs the real reaction installs RHErrorHandler itself.
    void SetUp() override {
        ApiServerTest::SetUp();
        serveNewerDataLayer();
        handler_ = std::make_shared<RecordingErrorHandler>();
        RHOClient::socialClient()->setErrorHandler(handler_);
    }

    class RecordingErrorHandler final : public RHErrorHandling {
    public:
        void handleError(const Error& e) override { errors.push_back(e); }
        std::vector<Error> errors;
    };

    // Signs the newer layer in (in memory and in the keychain) and tells the double the session.
    std::shared_ptr<const RHOUser> signIn(const std::string& token, const std::string& bid = "me-bid",
                                          int64_t userId = 4242) {
        Value json = rhoUserJson(bid, userId, "Me");
        auto user = JSONAdapter::modelOfClass<RHOUser>(json);
        EXPECT_TRUE(user.ok());
        EXPECT_TRUE(KeychainStore::appSharedKeychain().setString(token, RHOUser::kTokenKey).ok());
        RHOUser::updateCurrentUser(*user);
        // The double gets the same JSON the client's user was parsed from, under the same token,
        // so both sides agree on who is signed in.
        double_->addSession(token, json);
        return *user;
    }

    // Sends and waits for the outcome.
    void rhoSend(const std::shared_ptr<NQClient>& client, const std::shared_ptr<RHORequest>& request, RhoOutcome& outcome) {
        client->enqueueRequest(request);
        EXPECT_TRUE(waitFor([&] { return outcome.done(); })) << "no block ran";
        // The wait ends at the first block; the short extra run of the loop gives a second,
        // unwanted call time to arrive and spoil the count.
        drain(0.05);
    }
    // With nothing recorded an empty request comes back, so a comparison fails normally where
    // back() on an empty list would be undefined. The result is a copy and stays valid after
    // further requests.
    RecordedRequest lastRequest() {
        auto requests = double_->server().requests();
        return requests.empty() ? RecordedRequest{} : requests.back();
    }

    std::shared_ptr<RecordingErrorHandler> handler_;
};

// Two languages, two sign-in states, two clients and two login settings give 16 combinations. Four
// of them, signed out with login required, must end without touching the network.
TEST_F(RHOClientTest, EachClientSendsTheNewerHeaderSetSignedInAndOutWithAndWithoutSignInInEachLanguage) {
    double_->setConfigItem("probe", Value("x"));
    for (const char* language : {"en", "zh-Hans"}) {
        Device::setPreferredLanguages({language});
        for (bool signedIn : {false, true}) {
            // The signed-in round of "en" would otherwise leave its user behind for the signed-out
            // round of "zh-Hans".
            RHOUser::resetForTesting();
            if (signedIn) signIn("tok-hdr");
            for (bool music : {false, true}) {
                for (bool loginRequired : {true, false}) {
                    const std::string where = std::string(music ? "music" : "social") + " " + language +
                                              (signedIn ? " signed in" : " signed out") +
                                              (loginRequired ? " login required" : " no login");
                    // Clearing here makes the check for an empty list, and lastRequest, speak of
                    // this combination alone.
                    double_->server().clearRequests();
                    RhoOutcome outcome;
                    auto request = outcome.make();
                    if (music) {
                        request->listSongsWithKeyword("x", 5, 0);
                    } else {
                        request->getByItemKey("probe");
                    }
                    // This has to follow the builder, because builders choose a login setting
                    // themselves: listFeedsAfterTime leaves it false and getUserByBId leaves it
                    // true.
                    request->setLoginRequired(loginRequired);
                    // The unknown field must pass through unchanged, while VERSION must lose to
                    // the client's own value although it is written in another case.
                    request->setHeader({{"X-Builder", "kept"}, {"VERSION", "overridden"}});
                    // Both branches are converted to the base pointer because the conditional
                    // operator needs one common type for the two clients.
                    std::shared_ptr<NQClient> client = music ? std::shared_ptr<NQClient>(RHOClient::musicClient())
                                                             : std::shared_ptr<NQClient>(RHOClient::socialClient());
                    rhoSend(client, request, outcome);
                    // The client refuses such a request itself with code 4. That holds for the
                    // music client too, although it would not send the token anyway.
                    if (loginRequired && !signedIn) {
                        ASSERT_EQ(outcome.failures, 1) << where;
                        EXPECT_EQ(outcome.error->code(), 4) << where;
                        EXPECT_TRUE(double_->server().requests().empty()) << where;
                        continue;
                    }
                    ASSERT_EQ(outcome.successes, 1) << where << " "
                                                    << (outcome.error ? outcome.error->debugDescription() : "");
                    // The whole map is compared, so an additional app field fails the test just as
                    // a missing one does.
                    std::map<std::string, std::string> expected = {
                        {"version", Bundle::main().version()},
                        {"language", language},
                        {"network", "WiFi"},
                        {"build", Bundle::main().build()},
                        {"mobile", "iPhone7,2"},
                        {"os", "iOS 9.3"},
                        {"x-requested-with", "XMLHttpRequest"},
                        {"x-builder", "kept"},
                        // The token only to the own host, only when sign-in is needed and present.
                        {"slider-show-cookie", !music && signedIn && loginRequired ? "tok-hdr" : ""},
                    };
                    // For "en" the map stays without this entry, so the field must then be absent
                    // from the request.
                    if (std::string(language) == "zh-Hans") {
                        expected["accept-language"] = "zh-cn,zh;q=0.8,en-us;q=0.5,en;q=0.3";
                    }
                    EXPECT_EQ(rhoAppFields(lastRequest()), expected) << where;
                    // The signature field is on the ignored list because its value varies, so its
                    // presence is checked by itself: on the own API and not on the music service.
                    EXPECT_EQ(lastRequest().hasHeader("X-Request-Sign2"), !music) << where << ": own hosts only";
                }
            }
        }
    }
    // No network known: "network" travels empty (the double drops empty fields, so it is absent).
    Reachability::shared().setStatusForTesting(ReachabilityStatus::NotReachable);
    // The reported status does not stop the sending: the request still has to succeed. As the
    // double cannot show an empty field, the value is read from the request's own header after it
    // was sent.
    RhoOutcome outcome;
    auto request = outcome.make();
    request->getByItemKey("probe");
    rhoSend(RHOClient::socialClient(), request, outcome);
    ASSERT_EQ(outcome.successes, 1);
    EXPECT_EQ(request->header().at("network"), "");
}

TEST_F(RHOClientTest, SigningFollowsTheSwitchAndASkewedClockResynchronisesOnce) {
    double_->setConfigItem("probe", Value("x"));
    double_->addAccount("ann@example.test", "pw-1", rhoUserJson("ann", 7, "Ann"));
    // The real handler replaces the recorder, because it is the handler that answers 56001 by
    // reading the server's time.
    RHOClient::socialClient()->setErrorHandler(std::make_shared<RHErrorHandler>());
    // Sends one GET that must succeed and returns the double's verdict on its signature. A request
    // can succeed without being signed, so the kind of signature has to be examined as well as the
    // outcome.
    auto getProbe = [&]() {
        RhoOutcome outcome;
        auto request = outcome.make();
        request->getByItemKey("probe");
        rhoSend(RHOClient::socialClient(), request, outcome);
        EXPECT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
        return double_->checks().back();
    };
    // No switch installed yet: the newer method, also on GET.
    auto check = getProbe();
    EXPECT_EQ(check.kind, SigningServiceDouble::SignatureKind::Newer);
    EXPECT_TRUE(check.passed);

    // The older client installs the switch; "tocktock" is off: a newer GET goes unsigned, the login
    // POST is signed by the older method.
    (void)RHClient::socialClient();
    check = getProbe();
    // With the switch installed but off, the same GET that was signed a moment ago carries no
    // signature, and the double still answers it.
    EXPECT_EQ(check.kind, SigningServiceDouble::SignatureKind::None);
    EXPECT_FALSE(lastRequest().hasHeader("X-Request-Sign2"));
    {
        // The method of the request decides here: under the same switch setting the GET above went
        // unsigned, but this POST must carry a valid older signature.
        RhoOutcome outcome;
        auto request = outcome.make();
        request->loginWithEmail("ann@example.test", "pw-1");
        rhoSend(RHOClient::socialClient(), request, outcome);
        EXPECT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
        EXPECT_EQ(double_->checks().back().kind, SigningServiceDouble::SignatureKind::Older);
        EXPECT_TRUE(double_->checks().back().passed);
    }

    // A fetched "parameters" turns "tocktock" on: the next GET is signed by the newer method.
    RHConfigParametersViewModel::setFetcher(std::make_shared<RHOParametersFetcher>());
    // The item has to be in place before the fetch below asks for it, or the switch would stay off
    // and the wait would time out.
    double_->setConfigItem("parameters", Value{{"tocktock", true}});
    RHConfigParametersViewModel::sharedInstance()->fetchParametersFromServer();
    // The fetch finishes later, so a probe sent before the switch has turned would still go
    // unsigned.
    ASSERT_TRUE(waitFor([] { return RHConfigParametersViewModel::sharedInstance()->tocktock(); }));
    check = getProbe();
    EXPECT_EQ(check.kind, SigningServiceDouble::SignatureKind::Newer);
    EXPECT_TRUE(check.passed);

    // The double's clock runs an hour ahead: 56001, one resynchronisation, then the next request passes.
    double_->setClockOffsetSeconds(3600);
    // Only the growth from here on is judged, so time reads made earlier do not matter.
    const size_t timeRequestsBefore = double_->service().requestsTo("rest/v2/time").size();
    {
        // This request is signed with a clock an hour behind the double's and is refused. The
        // failure reaches the caller as it is; the request is not repeated after the clock has
        // been corrected, which is why a new probe follows.
        RhoOutcome outcome;
        auto request = outcome.make();
        request->getByItemKey("probe");
        rhoSend(RHOClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.failures, 1);
        EXPECT_EQ(outcome.error->domain(), "error.reelhop");
        EXPECT_EQ(outcome.error->code(), 56001);
    }
    ASSERT_TRUE(waitFor([&] { return double_->service().requestsTo("rest/v2/time").size() > timeRequestsBefore; }));
    // A read that has reached the double may not have been applied yet, so the test waits for the
    // difference itself. A minute of tolerance around 3600 allows for the time the exchange takes.
    ASSERT_TRUE(waitFor([] { return std::fabs(RHTimeSyncer::sharedInstance().diff() - 3600) < 60; }));
    // This leaves room for a second read to arrive, so that the exact count below really means one
    // resynchronisation.
    drain(0.2);
    EXPECT_EQ(double_->service().requestsTo("rest/v2/time").size(), timeRequestsBefore + 1);
    check = getProbe();
    EXPECT_TRUE(check.passed) << check.reason;
    EXPECT_TRUE(alerts_->alerts().empty()) << "a resynchronisation shows nothing";
}

TEST_F(RHOClientTest, AMissingPinnedCertificateRefusesOwnApiRequestsButNotTheClientsCreation) {
    // SetUp has already created the social client. It is discarded first so that the next call
    // builds one under the changed policy.
    RHOClient::resetForTesting();
    // The path names a file that does not exist, so there is no certificate to compare the
    // server's with.
    RHSecurityPolicy::resetForTesting(home_.file("no-such-rho.cer"));
    auto client = RHOClient::socialClient();
    ASSERT_TRUE(client);
    double_->setConfigItem("probe", Value("x"));
    RhoOutcome outcome;
    auto request = outcome.make();
    request->getByItemKey("probe");
    rhoSend(client, request, outcome);
    ASSERT_EQ(outcome.failures, 1);
    // The refusal reaches the caller as a cancellation, the same kind of error for which the
    // central handler shows no alert.
    EXPECT_TRUE(outcome.error->isCancelled()) << outcome.error->debugDescription();
    // The connection is refused before the request goes out, so the config route must have
    // recorded nothing.
    EXPECT_TRUE(double_->service().requestsTo("rest/v2/config").empty());
    // The music client does not pin.
    RhoOutcome music;
    // The music client is used under the same policy with its missing file, and its request still
    // has to succeed.
    auto search = music.make();
    search->listSongsWithKeyword("a", 1, 0);
    rhoSend(RHOClient::musicClient(), search, music);
    EXPECT_EQ(music.successes, 1) << (music.error ? music.error->debugDescription() : "");
}

TEST_F(RHOClientTest, OneConfigRouteThroughBothPipelinesSucceedsOnlyOnEachPipelinesOwnTest) {
    struct Case {
        const char* name;
        std::optional<Value> success;  // nullopt: no "success" key
        bool olderSucceeds;
        bool newerSucceeds;
    };
    // Both pipelines accept the JSON value true. Beyond that they differ: the older one also takes
    // the text "true" but not the number 1, the newer one takes 1 but not the text. Neither
    // accepts "True" or a missing key.
    const Case cases[] = {
        {"true", Value(true), true, true},
        {"\"true\"", Value("true"), true, false},
        {"1", Value(1), false, true},
        {"false", Value(false), false, false},
        {"\"True\"", Value("True"), false, false},
        {"missing", std::nullopt, false, false},
    };
    for (const Case& c : cases) {
        // The body holds a usable result and error fields at the same time, so nothing but the
        // "success" value can decide how each pipeline judges it.
        Value body{{"result", Value{{"itemKey", "k"}, {"content", "c"}}}, {"errorCode", "17"}, {"errorMsg", "nope"}};
        if (c.success) body.set("success", *c.success);
        double_->answer("GET", "rest/v2/config", answerOf(body));
        // Older.
        Outcome older;
        auto olderRequest = older.makeRequest();
        olderRequest->setPath("rest/v2/config?key=k");
        send(RHClient::socialClient(), olderRequest, older);
        EXPECT_EQ(older.successes, c.olderSucceeds ? 1 : 0) << "older " << c.name;
        if (!c.olderSucceeds && older.error) {
            EXPECT_EQ(older.error->domain(), "com.reelhop.workshop") << "older " << c.name;
            EXPECT_EQ(older.error->code(), 3) << "older " << c.name;
        }
        // Newer.
        RhoOutcome newer;
        auto newerRequest = newer.make();
        newerRequest->getByItemKey("k");
        rhoSend(RHOClient::socialClient(), newerRequest, newer);
        EXPECT_EQ(newer.successes, c.newerSucceeds ? 1 : 0) << "newer " << c.name;
        if (!c.newerSucceeds) {
            ASSERT_TRUE(newer.error) << "newer " << c.name;
            // The envelope's own fields fill the error: the text "17" becomes the integer code 17,
            // and errorMsg becomes the description. An error from another domain would mean that
            // the answer failed for a different reason than the success test.
            if (newer.error->domain() == "error.reelhop") {
                EXPECT_EQ(newer.error->code(), 17) << "newer " << c.name;
                EXPECT_EQ(newer.error->localizedDescription(), "nope") << "newer " << c.name;
                EXPECT_TRUE(newer.error->userInfo()["detail.error.reelhop"].ifReference<RHOSocialResponse>());
            } else {
                ADD_FAILURE() << "newer " << c.name << ": " << newer.error->debugDescription();
            }
        } else {
            // On success the newer pipeline has already replaced the dictionary under "result"
            // with a model object, so the item is taken out as a reference.
            auto item = newer.result["result"].ifReference<RHOConfigItem>();
            ASSERT_TRUE(item) << c.name;
            EXPECT_EQ(item->content(), "c");
        }
    }
}

TEST_F(RHOClientTest, EnvelopeErrorsCarryTheServersCodeMessageAndEnvelope) {
    struct Case {
        Value body;
        bool music;
        int64_t code;
        std::string description;
    };
    // The code is read as an integer: a JSON number or a decimal text; anything else is 0.
    const Case cases[] = {
        {Value{{"success", false}, {"errorCode", "56002"}, {"errorMsg", "x"}}, false, 56002, "x"},
        {Value{{"success", false}, {"errorCode", "56001"}, {"errorMsg", "x"}}, false, 56001, "x"},
        {Value{{"success", false}, {"errorCode", 56001}, {"errorMsg", "x"}}, false, 56001, "x"},
        {Value{{"success", false}, {"errorCode", "abc"}, {"errorMsg", "x"}}, false, 0, "x"},
        {Value{{"success", false}}, false, 0, ""},
        {Value{{"status", Value{{"code", "404"}, {"message", "Not Found"}}}}, true, 404, "Not Found"},
        {Value{{"status", Value{{"code", 404}, {"message", "Not Found"}}}}, true, 404, "Not Found"},
        {Value{{"status", Value{{"code", "abc"}, {"message", "Not Found"}}}}, true, 0, "Not Found"},
        {Value{{"status", Value{{"message", "Not Found"}}}}, true, 0, "Not Found"},
        {Value{{"status", Value{{"code", "0"}, {"message", "success"}}}}, true, 0, "success"},
    };
    size_t ownApiCases = 0;
    for (const Case& c : cases) {
        // Both routes get the same body, and the case's music flag decides which one is asked.
        double_->answer("GET", "rest/v2/config", answerOf(c.body));
        double_->service().answer("GET", "1.1/search", answerOf(c.body));
        RhoOutcome outcome;
        auto request = outcome.make();
        if (c.music) {
            request->listSongsWithKeyword("a", 1, 0);
        } else {
            request->getByItemKey("k");
        }
        auto client = c.music ? std::shared_ptr<NQClient>(RHOClient::musicClient())
                              : std::shared_ptr<NQClient>(RHOClient::socialClient());
        if (!c.music) ++ownApiCases;
        rhoSend(client, request, outcome);
        // The music answer with code "0" and message "success" has to fail as well; its error then
        // carries the code 0 and that message.
        ASSERT_EQ(outcome.failures, 1) << c.body.toJson();
        EXPECT_EQ(outcome.error->domain(), "error.reelhop");
        EXPECT_EQ(outcome.error->code(), c.code) << c.body.toJson();
        EXPECT_EQ(outcome.error->localizedDescription(), c.description);
        // The parsed envelope travels with the error, so a handler can still read what the server
        // sent. Its type tells which of the two services answered.
        const Value& envelope = outcome.error->userInfo()["detail.error.reelhop"];
        EXPECT_TRUE(c.music ? bool(envelope.ifReference<RHOMusicResponse>()) : bool(envelope.ifReference<RHOSocialResponse>()));
    }
    // The own-API client's handler hears its failures; the music client has none.
    EXPECT_EQ(handler_->errors.size(), ownApiCases);
    // Five of the ten cases go to the own API, so the recorder must hold five errors. The music
    // failures reach their callers alone.
    EXPECT_FALSE(RHOClient::musicClient()->errorHandler());
}

TEST_F(RHOClientTest, ConfigurationBuildersSendTheirKeysAndMapItemsAndLists) {
    signIn("tok-cfg");
    // The content is stored here as a dictionary but reaches the client as text, which is why the
    // item's content is later compared with the string {"a":1}.
    double_->setConfigItem("parameters", Value{{"a", 1}});
    double_->setConfigItem("artistBlackList", Value("Blocked Artist\nAnother"));
    double_->setConfigItem("banners", Value::array({Value{{"imageUri", "i1"}, {"position", 3}}, Value{{"tag", "t2"}}}));
    double_->setConfigItem("topSong", Value::array({Value{{"song", "s1"}}, Value{{"song", "s2"}}, Value{{"song", "s3"}}}));
    double_->setConfigItem("topUser", Value::array({rhoUserJson("u1", 1, "One")}));
    // The token column tells whether a builder asks for sign-in. The user is signed in throughout,
    // so an empty token field means that the request did not want it.
    struct Case {
        std::function<void(RHORequest&)> build;
        std::string key;
        bool token;
    };
    const Case cases[] = {
        {[](RHORequest& r) { r.getByItemKey("parameters"); }, "parameters", false},
        {[](RHORequest& r) { r.getConfigArtistBlackList(); }, "artistBlackList", false},
        {[](RHORequest& r) { r.getConfigBanners(); }, "banners", true},
        {[](RHORequest& r) { r.getConfigTopSong(); }, "topSong", true},
        {[](RHORequest& r) { r.getConfigTopUser(); }, "topUser", true},
    };
    // The results are kept by key because each list is mapped to its own model class and has to be
    // examined separately below.
    std::map<std::string, Value> results;
    for (const Case& c : cases) {
        RhoOutcome outcome;
        auto request = outcome.make();
        c.build(*request);
        rhoSend(RHOClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1) << c.key << (outcome.error ? outcome.error->debugDescription() : "");
        const RecordedRequest sent = lastRequest();
        EXPECT_EQ(sent.method, "GET");
        EXPECT_EQ(sent.target, "/rest/v2/config?key=" + c.key);
        EXPECT_EQ(sent.header("slider-show-cookie"), c.token ? "tok-cfg" : "") << c.key;
        results[c.key] = outcome.result;
    }
    auto item = results["parameters"]["result"].ifReference<RHOConfigItem>();
    ASSERT_TRUE(item);
    EXPECT_EQ(item->itemKey(), "parameters");
    EXPECT_EQ(item->content(), R"({"a":1})");
    EXPECT_EQ(results["artistBlackList"]["result"].ifReference<RHOConfigItem>()->content(), "Blocked Artist\nAnother");
    // For the list builders "content" is no longer text: it has become an array of model objects
    // inside the same result dictionary.
    const Value& banners = results["banners"]["result"]["content"];
    ASSERT_EQ(banners.size(), 2u);
    EXPECT_EQ(banners[0].ifReference<RHOBanner>()->position(), 3);
    EXPECT_EQ(banners[1].ifReference<RHOBanner>()->tag(), "t2");
    const Value& songs = results["topSong"]["result"]["content"];
    ASSERT_EQ(songs.size(), 3u);
    // The songs were stored without an order, so the mapping has to number them by position,
    // starting at 1: index 0 holds "s1" with order 1.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(songs[i].ifReference<RHOTopSong>()->order(), int32_t(i + 1));
        EXPECT_EQ(songs[i].ifReference<RHOTopSong>()->song(), "s" + std::to_string(i + 1));
    }
    EXPECT_EQ(results["topUser"]["result"]["content"][0].ifReference<RHOUser>()->nickName(), "One");
    EXPECT_EQ(results["topUser"]["result"]["itemKey"], Value("topUser")) << "the rest of the answer stays";
}

TEST_F(RHOClientTest, ConfigurationListContentThatIsNotAnArrayIsDroppedAndMissingContentFails) {
    // getConfigBanners requires sign-in; signed out, it would fail with code 4 before any of these
    // answers could be read.
    signIn("tok-cfg");
    struct Case {
        const char* name;
        Value result;
        bool succeeds;
    };
    // The type of "content" decides. Any text passes, and if it yields no usable list the key is
    // removed, as with "[1, 2]", whose numbers cannot become banners. If the content is missing or
    // a number, or there is no result, the mapping fails with code 7.
    const Case cases[] = {
        {"not JSON", Value{{"itemKey", "banners"}, {"content", "not json ["}}, true},
        {"an object", Value{{"itemKey", "banners"}, {"content", R"({"a": 1})"}}, true},
        {"elements unreadable", Value{{"itemKey", "banners"}, {"content", R"([1, 2])"}}, true},
        {"missing", Value{{"itemKey", "banners"}}, false},
        {"a number", Value{{"itemKey", "banners"}, {"content", 5}}, false},
        {"no result", Value(), false},
    };
    for (const Case& c : cases) {
        double_->answer("GET", "rest/v2/config", ServiceDouble::ok(c.result));
        RhoOutcome outcome;
        auto request = outcome.make();
        request->getConfigBanners();
        rhoSend(RHOClient::socialClient(), request, outcome);
        if (c.succeeds) {
            ASSERT_EQ(outcome.successes, 1) << c.name;
            // A caller must therefore be ready for a success without "content"; the other keys,
            // such as itemKey, are still there.
            EXPECT_FALSE(outcome.result["result"].contains("content")) << c.name;
            EXPECT_EQ(outcome.result["result"]["itemKey"], Value("banners")) << c.name;
        } else {
            ASSERT_EQ(outcome.failures, 1) << c.name;
            EXPECT_EQ(outcome.error->domain(), "com.qorvid.nqnetworking") << c.name;
            EXPECT_EQ(outcome.error->code(), 7) << c.name;
        }
    }
}

TEST_F(RHOClientTest, KlippetSongAndNotificationBuildersSendTheirParametersAndMapTheirPages) {
    auto me = signIn("tok-k");
    // Odd numbers belong to "me-bid", so that user owns k1 and k3. The notifications are numbered
    // 100 to 104, and the priority list holds one entry whose id is a text.
    double_->withDataLayer([](SigningServiceDouble::DataLayerState& s) {
        for (int i = 0; i < 5; ++i) {
            s.klippets.push_back(Value{{"bid", "k" + std::to_string(i)},
                                       {"klippetId", i},
                                       {"caption", "c" + std::to_string(i)},
                                       {"author", Value{{"bid", i % 2 ? "me-bid" : "other"}}}});
            s.notifications.push_back(Value{{"notifyId", 100 + i}, {"message", "m" + std::to_string(i)}});
        }
        s.priorityNotifications.push_back(Value{{"notifyId", "p1"}});
        s.songs.push_back(Value{{"title", "love song"}});
        s.songs.push_back(Value{{"title", "other"}});
    });
    // The feed: cache-busting "_" in the path, "indexTime" only with a date.
    for (std::optional<Date> date : {std::optional<Date>(), std::optional<Date>(Date::fromSeconds(1456820102.75))}) {
        RhoOutcome outcome;
        auto request = outcome.make();
        request->listFeedsAfterTime(date);
        EXPECT_FALSE(request->loginRequired());
        rhoSend(RHOClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1);
        const RecordedRequest sent = lastRequest();
        // Only the beginning of the target is compared, because the value after "_=" differs from
        // request to request.
        EXPECT_EQ(sent.target.rfind("/rest/v2/klippets?_=", 0), 0u) << sent.target;
        // The date is sent in milliseconds but cut to whole seconds: 1456820102.75 becomes
        // 1456820102000, not 1456820102750.
        EXPECT_EQ(sent.param("indexTime"), date ? "1456820102000" : "");
        // An absent parameter also reads as "", so the count is needed to show that indexTime was
        // left out and not sent empty.
        EXPECT_EQ(sent.params.count("indexTime"), date ? 1u : 0u);
        ASSERT_EQ(outcome.result["result"]["content"].size(), 5u);
        EXPECT_EQ(outcome.result["result"]["content"][2].ifReference<RHOKlippet>()->caption(), "c2");
    }
    {
        RhoOutcome outcome;
        auto request = outcome.make();
        // Pages count from 0. With a size of 1, page 0 of the owned klippets would be k1, and page
        // 1 is k3.
        request->listKlippetsOfUserBID("me-bid", 1, 1);
        rhoSend(RHOClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
        const RecordedRequest sent = lastRequest();
        EXPECT_EQ(sent.path, "/rest/v2/klippets/owned");
        EXPECT_EQ(sent.param("userId"), "me-bid");
        EXPECT_EQ(sent.param("pageNo"), "1");
        EXPECT_EQ(sent.param("pageSize"), "1");
        ASSERT_EQ(outcome.result["result"]["content"].size(), 1u);
        EXPECT_EQ(outcome.result["result"]["content"][0].ifReference<RHOKlippet>()->bid(), "k3");
    }
    {
        RhoOutcome outcome;
        auto request = outcome.make();
        // The third argument is a page number, while the service expects an offset: page 2 of 20
        // entries gives 40.
        request->listSongsWithKeyword("love", 20, 2);
        // The request itself names the client class it is meant for, here the music client and not
        // the social one.
        EXPECT_EQ(request->expectedClientClass(), std::type_index(typeid(RHMusicClient)));
        rhoSend(RHOClient::musicClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1);
        const RecordedRequest sent = lastRequest();
        EXPECT_EQ(sent.path, "/1.1/search");
        EXPECT_EQ(sent.param("term"), "love");
        EXPECT_EQ(sent.param("limit"), "20");
        EXPECT_EQ(sent.param("offset"), "40");
        EXPECT_TRUE(sent.body.empty());
        EXPECT_EQ(outcome.result["status"]["message"], Value("Success")) << "the raw answer";
        EXPECT_TRUE(outcome.result["results"].isArray());
    }
    for (bool priority : {false, true}) {
        RhoOutcome outcome;
        auto request = outcome.make();
        if (priority) {
            request->loadPriorityNotificationsPage(0, 20);
        } else {
            // Page 1 with two entries skips 100 and 101 and starts at 102. The id was stored as a
            // number, but the model returns it as text.
            request->loadNotificationsPage(1, 2);
        }
        rhoSend(RHOClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1) << (outcome.error ? outcome.error->debugDescription() : "");
        const RecordedRequest sent = lastRequest();
        EXPECT_EQ(sent.path, priority ? "/rest/v2/users/listUserPriorityNotifications"
                                      : "/rest/v2/users/listUserAllNotifications");
        EXPECT_EQ(sent.header("slider-show-cookie"), "tok-k");
        const Value& content = outcome.result["result"]["content"];
        ASSERT_EQ(content.size(), priority ? 1u : 2u);
        EXPECT_EQ(content[0].ifReference<RHONotification>()->notifyId(), priority ? "p1" : "102");
    }
    (void)me;
}

TEST_F(RHOClientTest, UserBuildersAskTheRightPathsAndTheOwnProfileBecomesTheCurrentUser) {
    auto me = signIn("tok-u", "me-bid", 4242);
    double_->withDataLayer([](SigningServiceDouble::DataLayerState& s) {
        // These ids hold a space, a slash and leading dots, so they show whether an id stays one
        // piece of the path when the address is built.
        s.users["b 2/x"] = rhoUserJson("b 2/x", 2, "Slash");
        s.users["../admin"] = rhoUserJson("../admin", 3, "Admin");
        s.users["other"] = rhoUserJson("other", 9, "Other");
        // The server's name for the own user differs from the "Me" that signIn stored, which makes
        // a replaced current user recognisable.
        s.users["me-bid"] = rhoUserJson("me-bid", 4242, "Me, renamed");
        s.fans["other"] = {"me-bid", "b 2/x"};
        s.following["other"] = {"../admin"};
    });
    struct Case {
        std::optional<std::string> id;
        std::string target;  // "" = no request (error 6)
        std::string nick;
    };
    // No id, "(null)" and "0" all ask for the own profile by the signed-in user's number, and the
    // own bid becomes "me". Other ids are percent-encoded, so "../admin" travels as ..%2Fadmin and
    // cannot climb out of /rest/users. An empty id, "." and ".." are refused with code 6; encoding
    // would leave the dots as they are, and a path may be shortened by them.
    const Case cases[] = {
        {std::nullopt, "/rest/users/0?myself=4242", "Me, renamed"},
        {"(null)", "/rest/users/0?myself=4242", "Me, renamed"},
        {"0", "/rest/users/0?myself=4242", "Me, renamed"},
        {"other", "/rest/users/other", "Other"},
        {"b 2/x", "/rest/users/b%202%2Fx", "Slash"},
        {"../admin", "/rest/users/..%2Fadmin", "Admin"},
        {"", "", ""},
        {".", "", ""},
        {"..", "", ""},
        {"me-bid", "/rest/users/me", "Me, renamed"},
    };
    for (const Case& c : cases) {
        const std::string where = c.id.value_or("nil");
        double_->server().clearRequests();
        RhoOutcome outcome;
        auto request = outcome.make();
        request->getUserByBId(c.id);
        EXPECT_TRUE(request->loginRequired());
        rhoSend(RHOClient::socialClient(), request, outcome);
        if (c.target.empty()) {
            ASSERT_EQ(outcome.failures, 1) << where;
            EXPECT_EQ(outcome.error->code(), 6) << where;
            // The refusal comes from the client itself, so the double must not have seen a
            // request.
            EXPECT_TRUE(double_->server().requests().empty()) << where;
            continue;
        }
        ASSERT_EQ(outcome.successes, 1) << where << (outcome.error ? outcome.error->debugDescription() : "");
        EXPECT_EQ(lastRequest().target, c.target) << where;
        auto user = outcome.result["result"].ifReference<RHOUser>();
        ASSERT_TRUE(user) << where;
        EXPECT_EQ(user->nickName(), c.nick) << where;
    }
    // Only the own profile replaced the current user.
    ASSERT_TRUE(RHOUser::currentUser());
    // The name "Me, renamed" exists only in the double's record of the own user, so it can have
    // come here only through an answer to the own profile.
    EXPECT_EQ(RHOUser::currentUser()->nickName(), "Me, renamed");

    // Fans and following: parameters only with an id.
    for (bool fans : {true, false}) {
        for (bool withId : {true, false}) {
            RhoOutcome outcome;
            auto request = outcome.make();
            std::optional<std::string> id = withId ? std::optional<std::string>("other") : std::nullopt;
            if (fans) {
                request->listUserFanListByBID(id, 0, 10);
            } else {
                request->listUserFollowingListByBID(id, 0, 10);
            }
            rhoSend(RHOClient::socialClient(), request, outcome);
            ASSERT_EQ(outcome.successes, 1);
            const RecordedRequest sent = lastRequest();
            EXPECT_EQ(sent.path, fans ? "/rest/users/fanslist" : "/rest/users/followlist");
            // The id and the two paging values are sent together or not at all: three parameters
            // with an id, none without.
            EXPECT_EQ(sent.params.size(), withId ? 3u : 0u);
            const Value& content = outcome.result["result"]["content"];
            ASSERT_EQ(content.size(), withId ? (fans ? 2u : 1u) : 0u);
            if (withId) {
                // The double's lists hold ids, but the answer has to arrive as user objects in the
                // same order.
                EXPECT_EQ(content[0].ifReference<RHOUser>()->bid(), fans ? "me-bid" : "../admin");
            }
        }
    }
    // Follow-all and the device binding.
    for (bool featured : {true, false}) {
        RhoOutcome outcome;
        auto request = outcome.make();
        if (featured) {
            request->followAllFeaturedUsers();
        } else {
            request->followAllSocialUsers();
        }
        rhoSend(RHOClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1);
        EXPECT_EQ(lastRequest().method, "PUT");
        EXPECT_EQ(lastRequest().target,
                  featured ? "/rest/users/followAllFeatured?count=50" : "/rest/users/followAllSocialFriends?count=50");
    }
    // The two routes differ only in their last part, so the double counts each separately to show
    // that neither call reached the other's route.
    EXPECT_EQ(double_->dataLayer().followAllFeaturedCalls, 1);
    EXPECT_EQ(double_->dataLayer().followAllSocialCalls, 1);
    // The flag drives two things at once: whether a user id is passed and whether the device is
    // bound as active.
    for (bool withBid : {true, false}) {
        RhoOutcome outcome;
        auto request = outcome.make();
        request->registerDevice("dev-token", "iPhone7,2", withBid ? std::optional<std::string>("me-bid") : std::nullopt,
                                withBid);
        // A device can be registered before anyone signs in, so this builder must not ask for a
        // login even when it is given a bid.
        EXPECT_FALSE(request->loginRequired());
        rhoSend(RHOClient::socialClient(), request, outcome);
        ASSERT_EQ(outcome.successes, 1);
    }
    const auto bound = double_->dataLayer().boundDevices;
    ASSERT_EQ(bound.size(), 2u);
    // Whole dictionaries are compared, so the second binding must not contain a userId at all, not
    // even an empty one. The active flag is sent as the text "1" or "0".
    EXPECT_EQ(bound[0], (Value{{"deviceToken", "dev-token"}, {"deviceType", "iPhone7,2"}, {"actived", "1"},
                               {"userId", "me-bid"}, {"appVersion", Bundle::main().version()}}));
    EXPECT_EQ(bound[1], (Value{{"deviceToken", "dev-token"}, {"deviceType", "iPhone7,2"}, {"actived", "0"},
                               {"appVersion", Bundle::main().version()}}));
    (void)me;
}

// Adds one known account and counts the sign-in notifications. The signIn helper is not used here,
// because these tests are about what a real login request leaves behind.
class RHOLoginTest : public RHOClientTest {
protected:
    void SetUp() override {
        RHOClientTest::SetUp();
        double_->addAccount("ann@example.test", "pw-1", rhoUserJson("ann", 7, "Ann"));
        NotificationCenter::defaultCenter().addObserver(this, std::string(kUserDidLoginNotification),
                                                        [this](const rh::Notification&) { ++logins_; });
    }
    void TearDown() override {
        // The observer's block holds this fixture, so it has to be removed before the object goes
        // away; a later notification would otherwise write to freed memory.
        NotificationCenter::defaultCenter().removeObserver(this);
        RHOClientTest::TearDown();
    }
    // The request's blocks point at the local outcome, so it is returned only after rhoSend has
    // waited for one of them.
    RhoOutcome login(const std::string& password) {
        RhoOutcome outcome;
        auto request = outcome.make();
        request->loginWithEmail("ann@example.test", password);
        rhoSend(RHOClient::socialClient(), request, outcome);
        return outcome;
    }
    std::vector<HttpCookie> sessionCookies() {
        std::vector<HttpCookie> out;
        // Cookies are selected by name alone, whatever their host, so a cookie planted for another
        // host is counted too.
        for (const HttpCookie& c : CookieStorage::shared()->allCookies()) {
            if (c.name == kNewerSessionCookieName) out.push_back(c);
        }
        return out;
    }
    int logins_ = 0;
};

TEST_F(RHOLoginTest, SignInStoresUserAndTokenDeletesTheCookieAndPostsUserDidLogin) {
    // The failed attempt comes first, while nothing is stored yet, so a user or a notification
    // found after it could only stem from the refused login.
    RhoOutcome wrong = login("nope");
    ASSERT_EQ(wrong.failures, 1);
    EXPECT_EQ(wrong.error->domain(), "error.reelhop");
    EXPECT_EQ(wrong.error->code(), 20002);
    EXPECT_FALSE(RHOUser::currentUser());
    EXPECT_EQ(logins_, 0);

    RhoOutcome ok = login("pw-1");
    ASSERT_EQ(ok.successes, 1) << (ok.error ? ok.error->debugDescription() : "");
    const RecordedRequest sent = lastRequest();
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/login.do");
    // The form fields are sent in alphabetical order, and the "@" of the address is encoded as
    // %40.
    EXPECT_EQ(sent.body, "password=pw-1&remember_me=on&username=ann%40example.test");
    EXPECT_EQ(ok.result["result"]["nickName"], Value("Ann")) << "the caller gets the answer";
    auto user = RHOUser::currentUser();
    ASSERT_TRUE(user) << "stored as the current user";
    EXPECT_EQ(user->bid(), "ann");
    // The token is not part of the account's JSON. It comes from the session cookie of the answer
    // and is stored in the user and the keychain, after which the cookie itself is removed.
    EXPECT_EQ(user->authToken(), "tok-ann-1");
    EXPECT_EQ(KeychainStore::appSharedKeychain().stringForKey(RHOUser::kTokenKey), "tok-ann-1");
    EXPECT_TRUE(sessionCookies().empty()) << "the cookie is deleted";
    // The count covers both attempts, so exactly one notification also shows that the refused
    // login posted none.
    EXPECT_EQ(logins_, 1);
}

TEST_F(RHOLoginTest, ExpiredCookiesAndOtherHostsCookiesNeverBecomeTheToken) {
    // Another host plants a long-lived session cookie; the answer sets none of its own.
    HttpCookie planted;
    planted.name = std::string(kNewerSessionCookieName);
    planted.value = "planted-token";
    planted.domain = "evil.test";
    // A day of remaining life makes sure that the cookie is not passed over as expired; its domain
    // alone must rule it out.
    planted.expiresDate = Date::now().addingSeconds(86400);
    CookieStorage::shared()->setCookie(planted);
    double_->withDataLayer([](SigningServiceDouble::DataLayerState& s) { s.loginSetsCookie = false; });
    RhoOutcome first = login("pw-1");
    // A login without a session cookie still counts as a success and still sets the current user,
    // only with an empty token. Code that needs the token must therefore check it and not rely on
    // a user being present.
    ASSERT_EQ(first.successes, 1);
    ASSERT_TRUE(RHOUser::currentUser());
    EXPECT_EQ(RHOUser::currentUser()->authToken(), "");
    EXPECT_EQ(sessionCookies().size(), 1u) << "the other host's cookie is left alone";

    // An answer whose cookie has already expired gives no token either.
    RHOUser::resetForTesting();
    double_->withDataLayer([](SigningServiceDouble::DataLayerState& s) {
        s.loginSetsCookie = true;
        // A negative lifetime makes the cookie already a minute old in its expiry when it arrives.
        s.loginCookieSeconds = -60;
    });
    RhoOutcome second = login("pw-1");
    ASSERT_EQ(second.successes, 1);
    EXPECT_EQ(KeychainStore::appSharedKeychain().stringForKey(RHOUser::kTokenKey), "");
}

// Random malformed answers: each fails with a clear error (never a crash or a sanitizer report).
TEST_F(RHOClientTest, MalformedAnswersFailClearlyInEnvelopeChecksAndMappingBlocks) {
    signIn("tok-m");
    // Two hundred further arrays are wrapped around an empty one, so code that walks an answer
    // recursively is tried at a depth no ordinary answer has.
    Value deep = Value::array();
    for (int i = 0; i < 200; ++i) deep = Value::array({deep});
    // The bodies go wrong at different levels: the outermost value is no dictionary, "success" has
    // an unusable type, or "success" is true and the result or its content is not what the mapping
    // expects.
    const Value bodies[] = {
        Value::array({Value{{"success", true}}}),
        Value{{"success", Value{{"nested", true}}}},
        Value{{"success", Value::array()}},
        Value{{"success", true}, {"result", 5}},
        Value{{"success", true}, {"result", Value{{"content", 5}}}},
        Value{{"success", true}, {"result", Value{{"content", Value::array({5, "x"})}}}},
        Value{{"success", true}, {"result", Value{{"content", Value{{"a", 1}}}}}},
        Value{{"success", true}, {"result", deep}},
        Value("just text"),
        Value(),
    };
    using Build = std::function<void(RHORequest&)>;
    // These builders differ in what their mapping looks for: a single item, a list held as text, a
    // page of klippets, a user and a page of notifications.
    const std::vector<Build> builders = {
        [](RHORequest& r) { r.getByItemKey("k"); },
        [](RHORequest& r) { r.getConfigTopSong(); },
        [](RHORequest& r) { r.listFeedsAfterTime(std::nullopt); },
        [](RHORequest& r) { r.getUserByBId(std::string("x")); },
        [](RHORequest& r) { r.loadNotificationsPage(0, 20); },
    };
    for (const Value& body : bodies) {
        double_->answer("GET", "rest/v2/config", answerOf(body));
        RhoOutcome outcome;
        auto request = outcome.make();
        request->getByItemKey("k");
        rhoSend(RHOClient::socialClient(), request, outcome);
        // Either outcome is accepted for these bodies. What counts is that exactly one block runs,
        // on the main thread, and that a failure has a domain.
        EXPECT_EQ(outcome.successes + outcome.failures, 1) << body.toJson();
        EXPECT_TRUE(outcome.onMain);
        if (outcome.failures) {
            EXPECT_FALSE(outcome.error->domain().empty()) << body.toJson();
        }
    }
    // The mapping blocks directly, on random values.
    std::mt19937 rng(20261216);
    // A std::function held by name lets the generator call itself; a plain lambda held in auto
    // could not refer to itself this way.
    std::function<Value(int)> randomValue = [&](int depth) -> Value {
        // Below depth 5 all seven kinds are possible; from there on only the five simple ones are,
        // so the nesting always ends.
        switch (rng() % (depth > 4 ? 5 : 7)) {
            case 0: return Value();
            case 1: return Value(bool(rng() % 2));
            // The conversion to a signed type comes before the subtraction, giving -50 to 49.
            // Subtracting from the unsigned number would wrap around to a huge value.
            case 2: return Value(int64_t(rng() % 100) - 50);
            // Both texts are valid JSON, an array and an object, because list content arrives as
            // text and has to be parsed by the mapping.
            case 3: return Value(rng() % 2 ? std::string("[1,2]") : std::string("{\"song\":1}"));
            case 4: return Value(double(rng() % 1000) / 7.0);
            case 5: {
                Value a = Value::array();
                for (unsigned i = rng() % 4; i > 0; --i) a.push_back(randomValue(depth + 1));
                return a;
            }
            default: {
                static const char* keys[] = {"result", "content", "success", "bid", "song", "notifyId", "status"};
                Value d = Value::dictionary();
                // Up to three keys are set, but a key drawn twice overwrites the first value, so
                // the dictionary can end up smaller. The keys are ones the mappings look at, which
                // gets the random values past the first lookup.
                for (unsigned i = rng() % 4; i > 0; --i) d.set(keys[rng() % 7], randomValue(depth + 1));
                return d;
            }
        }
    };
    for (int i = 0; i < 400; ++i) {
        for (const Build& build : builders) {
            // The blocks may be null here because the request is never sent; its mapping block is
            // called directly, without server or envelope check.
            auto request = RHORequest::requestWithSuccessBlock(nullptr, nullptr);
            build(*request);
            ASSERT_TRUE(request->mappingBlock());
            Value input = randomValue(0);
            // Half of the values are placed under "result", since many purely random ones would
            // already be turned away for lacking that key.
            if (rng() % 2) input = Value{{"result", input}};
            Result<Value> mapped = request->mappingBlock()(input);
            // A random value may happen to be mappable, so success is allowed; only a failure is
            // examined. With 400 rounds and five builders, 2000 values are tried.
            if (!mapped.ok()) {
                EXPECT_FALSE(mapped.error().domain().empty());
            }
        }
    }
}

}  // namespace
}  // namespace rh::test
