// One request of the older pipeline on loopback, end to end: built by the client (descriptors,
// common header fields, body), signed on the signing queue (older method, a POST), sent, its answer
// (an envelope holding a page of 20 klippets) mapped into the server-data store and handed to the
// success block on the main thread. Baseline: the bare HTTP session sending the same request bytes
// (taken from the pipeline, signature included) and receiving the same answer, completion on the
// main thread too. The ratio is the price of the pipeline above the transport.
//
// The same for the newer pipeline: a page of 20 notifications through RHOSocialClient, built by the
// builder (common header fields computed on the calling thread), signed by the newer method, sent,
// its envelope checked by the JSON-to-model adapter and the page mapped into 20 RHONotification
// models, success on the main thread; beside the bare session sending the same request bytes.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchMain.h"
#include "api/RHClient.h"
#include "api/RHOClient.h"
#include "api/RHOQuillonChristmas.h"
#include "api/RHORequest.h"
#include "platform/foundation/Keychain.h"
#include "store/RHOUser.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "store/RHObjectMapping.h"
#include "support/net/ServiceDouble.h"

namespace {

constexpr const char* kKey = "0123456789abcdefghijABCDEFGHIJ0123456789";

struct Fixture {
    std::unique_ptr<rh::test::ServiceDouble> server;
    std::string home;

    Fixture() {
        home = (std::filesystem::temp_directory_path() / ("reelhop-api-bench-" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(home);
        ::setenv("REELHOP_HOME", home.c_str(), 1);
        rh::RunLoop::resetMainForTesting(false);

        server = std::make_unique<rh::test::ServiceDouble>();
        rh::Value rows = rh::Value::array();
        for (int i = 0; i < 20; ++i) {
            rows.push_back(rh::Value::dictionary({{"klippetId", 9000 + i},
                                                  {"bid", "B" + std::to_string(i)},
                                                  {"caption", "caption of klippet " + std::to_string(i)},
                                                  {"likedNum", i},
                                                  {"liked", false},
                                                  {"width", 540},
                                                  {"height", 960}}));
        }
        server->answerOk("POST", "rest/v2/klippets/page",
                         rh::Value::dictionary({{"content", rows}, {"totalElements", 20}}));
        rh::Value notifications = rh::Value::array();
        for (int i = 0; i < 20; ++i) {
            notifications.push_back(rh::Value{{"notifyId", 70000 + i},
                                              {"notifyType", 3},
                                              {"message", "liked your klippet " + std::to_string(i)},
                                              {"notifyTime", int64_t(1456820102000) + i},
                                              {"checked", false},
                                              {"refBid", "B" + std::to_string(i)},
                                              {"notifyBy", rh::Value{{"bid", "U" + std::to_string(i)},
                                                                     {"userId", 500 + i},
                                                                     {"nickName", "fan " + std::to_string(i)}}}});
        }
        server->answerOk("GET", "rest/v2/users/listUserAllNotifications",
                         rh::Value{{"content", notifications}, {"totalElements", 20}});

        auto& config = rh::AppConfiguration::shared();
        config.set("serviceDomain", "reelhop.test");
        config.set("signingKey", kKey);
        config.set("apiBaseURL", "http://api.reelhop.test:" + std::to_string(server->server().port()));
        rh::RHClient::configureSessionForTesting({}, {{"api.reelhop.test", "127.0.0.1"}});
        rh::NQClient::configureSessionsForTesting({}, {{"api.reelhop.test", "127.0.0.1"}});
        (void)rh::RHClient::socialClient();  // installs the switch: the older method
        // A signed-in user for the newer pipeline's page.
        (void)rh::KeychainStore::appSharedKeychain().setString("bench-token", rh::RHOUser::kTokenKey);
        auto user = rh::JSONAdapter::modelOfClass<rh::RHOUser>(rh::Value{{"bid", "me"}, {"userId", 1}});
        if (user.ok()) rh::RHOUser::updateCurrentUser(*user);
    }
    ~Fixture() {
        rh::RHOClient::resetForTesting();
        rh::RHOUser::resetForTesting();
        rh::RHClient::resetForTesting();
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(home, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::shared_ptr<rh::RHRequest> pageRequest(bool& done, bool& failed) {
    auto request = rh::RHRequest::requestWithSuccessBlock([&done](const rh::MappingResult&) { done = true; },
                                                          [&done, &failed](const rh::Error&) {
                                                              failed = true;
                                                              done = true;
                                                          });
    request->setPath("rest/v2/klippets/page");
    request->setRequestType(rh::RHRequestType::Post);
    request->setParams(rh::Value::dictionary({{"pageNo", 1}, {"pageSize", 20}}));
    request->setResponseDescriptor(rh::ResponseDescriptor::make(rh::RHRequest::mapping().serverKlippetMapping(),
                                                                rh::RequestMethod::Any, std::nullopt,
                                                                std::string("result.content")));
    return request;
}

// The baseline: the bare session sends `bytes` once per iteration, completion on the main thread.
void sendBareLoop(benchmark::State& state, rh::HttpSession& session, const rh::HttpRequest& bytes) {
    for (auto _ : state) {
        bool finished = false, ok = false;
        session.dataTask(bytes, [&](rh::Result<rh::HttpResult> r) {
            ok = r.ok() && r->response.statusCode() == 200;
            finished = true;
        })->resume();
        rh::RunLoop::main().runUntil([&] { return finished; }, 30);
        if (!ok) state.SkipWithError("transfer failed");
    }
}

// The older method, as the fixture's "tocktock" (absent) gives it.
void useOlderSigning() {
    rh::RHOQuillonChristmas::sharedInstance().setShouldUseNewMethod([] { return false; });
}

void BM_SignedPipelineRoundTrip(benchmark::State& state) {
    fixture();
    useOlderSigning();
    auto client = rh::RHClient::socialClient();
    for (auto _ : state) {
        bool done = false, failed = false;
        client->enqueueRequest(pageRequest(done, failed));
        rh::RunLoop::main().runUntil([&] { return done; }, 30);
        if (failed || !done) state.SkipWithError("request failed");
    }
}

void BM_BareSessionSameBytes(benchmark::State& state) {
    fixture();
    useOlderSigning();
    // The bytes the pipeline sends: build and sign one request through it.
    bool done = false, failed = false;
    auto op = rh::RHClient::socialClient()->enqueueRequest(pageRequest(done, failed));
    rh::RunLoop::main().runUntil([&] { return done; }, 30);
    sendBareLoop(state, *rh::RHClient::session(), op->urlRequest());
}

std::shared_ptr<rh::RHORequest> notificationsRequest(bool& done, bool& failed) {
    auto request = rh::RHORequest::requestWithSuccessBlock(
        [&done, &failed](const rh::Value& answer) {
            failed = answer["result"]["content"].size() != 20;
            done = true;
        },
        [&done, &failed](const rh::Error&) {
            failed = true;
            done = true;
        });
    request->loadNotificationsPage(0, 20);
    return request;
}

// The newer method signs every request (GET included).
void useNewerSigning() {
    rh::RHOQuillonChristmas::sharedInstance().setShouldUseNewMethod([] { return true; });
}

void BM_NewerPipelineRoundTrip(benchmark::State& state) {
    fixture();
    useNewerSigning();
    auto client = rh::RHOClient::socialClient();
    for (auto _ : state) {
        bool done = false, failed = false;
        client->enqueueRequest(notificationsRequest(done, failed));
        rh::RunLoop::main().runUntil([&] { return done; }, 30);
        if (failed || !done) state.SkipWithError("request failed");
    }
}

void BM_BareSessionSameNewerBytes(benchmark::State& state) {
    fixture();
    useNewerSigning();
    bool done = false, failed = false;
    auto request = notificationsRequest(done, failed);
    auto client = rh::RHOClient::socialClient();
    client->enqueueRequest(request);
    // The request keeps its task weakly: held here from the send, the task (and the bytes it sent) outlives
    // its answer.
    const auto task = request->internalTask();
    rh::RunLoop::main().runUntil([&] { return done; }, 30);
    if (!task || failed) {
        state.SkipWithError("no request was sent");
        return;
    }
    sendBareLoop(state, *client->manager(), task->request());
}

}  // namespace

// The CPU column counts every thread of the process (signing queue, network thread, server).
[[maybe_unused]] const bool kNewerTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_NewerPipelineRoundTrip", BM_NewerPipelineRoundTrip},
        {"BM_BareSessionSameNewerBytes", BM_BareSessionSameNewerBytes},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime(); },
    5, 2.0), true);
RH_BENCH_COMPARE(BM_NewerPipelineRoundTrip, BM_BareSessionSameNewerBytes);
// Ours and the baseline take turns, one run each, and the ratio is the median of the turns' ratios:
// this machine's speed swings between stretches of seconds, and with all of one side's repetitions
// before the other's the ratio read whichever stretch each side fell in.
[[maybe_unused]] const bool kTurnsRegistered = (::rh::bench::registerInTurns(
    {
        {"BM_SignedPipelineRoundTrip", BM_SignedPipelineRoundTrip},
        {"BM_BareSessionSameBytes", BM_BareSessionSameBytes},
    },
    [](benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime(); },
    5, 2.0), true);
RH_BENCH_COMPARE(BM_SignedPipelineRoundTrip, BM_BareSessionSameBytes);
RH_BENCH_GOAL("signed request with a mapped page (api_bench)", BM_SignedPipelineRoundTrip, BM_BareSessionSameBytes, "",
              1.3);
