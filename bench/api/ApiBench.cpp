// One request of the older pipeline on loopback, end to end: built by the client (descriptors,
// common header fields, body), signed on the signing queue (older method, a POST), sent, its answer
// (an envelope holding a page of 20 klippets) mapped into the server-data store and handed to the
// success block on the main thread. Baseline: the bare HTTP session sending the same request bytes
// (taken from the pipeline, signature included) and receiving the same answer, completion on the
// main thread too. The ratio is the price of the pipeline above the transport.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "BenchMain.h"
#include "api/RHClient.h"
#include "api/RHOQuillonChristmas.h"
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

        auto& config = rh::AppConfiguration::shared();
        config.set("serviceDomain", "reelhop.test");
        config.set("signingKey", kKey);
        config.set("apiBaseURL", "http://api.reelhop.test:" + std::to_string(server->server().port()));
        rh::RHClient::configureSessionForTesting({}, {{"api.reelhop.test", "127.0.0.1"}});
        (void)rh::RHClient::socialClient();  // installs the switch: the older method
    }
    ~Fixture() {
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

void BM_SignedPipelineRoundTrip(benchmark::State& state) {
    fixture();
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
    // The bytes the pipeline sends: build and sign one request through it.
    bool done = false, failed = false;
    auto op = rh::RHClient::socialClient()->enqueueRequest(pageRequest(done, failed));
    rh::RunLoop::main().runUntil([&] { return done; }, 30);
    rh::HttpRequest bytes = op->urlRequest();
    auto session = rh::RHClient::session();
    for (auto _ : state) {
        bool finished = false, ok = false;
        session->dataTask(bytes, [&](rh::Result<rh::HttpResult> r) {
            ok = r.ok() && r->response.statusCode() == 200;
            finished = true;
        })->resume();
        rh::RunLoop::main().runUntil([&] { return finished; }, 30);
        if (!ok) state.SkipWithError("transfer failed");
    }
}

}  // namespace

BENCHMARK(BM_SignedPipelineRoundTrip)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_BareSessionSameBytes)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
RH_BENCH_COMPARE(BM_SignedPipelineRoundTrip, BM_BareSessionSameBytes);
