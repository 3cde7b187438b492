// 2,000 small GET requests over one kept-alive connection to a loopback server, one at a time:
// through HttpSession (synchronously, and as data tasks whose answers go through a completion
// queue) and through a bare libcurl easy handle reused in a loop that sends the same request and
// collects the body the same way. Prints each figure, the baseline and the ratio of the medians of
// five runs, by wall time and by the process's CPU time.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Queues.h"
#include "platform/net/HttpSession.h"
#include "support/net/LoopbackServer.h"

namespace {

constexpr int kRequests = 2000;

rh::test::LoopbackServer& server() {
    static auto* s = [] {
        auto* srv = new rh::test::LoopbackServer();
        srv->routeText("GET", "/small", 200, R"({"result":1})", "application/json");
        return srv;
    }();
    return *s;
}

// The header fields of the last request the server saw, per benchmark: the report checks that
// both clients sent the same request.
std::map<std::string, std::string>& wireHeaders() {
    static std::map<std::string, std::string> m;
    return m;
}

void noteWireHeaders(const std::string& benchmark) {
    std::string text;
    if (auto last = server().lastRequest()) {
        for (const auto& [name, value] : last->headers) {
            if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT") continue;
            text += name + ": " + value + "; ";
        }
    }
    wireHeaders()[benchmark] = text;
    server().clearRequests();
}

size_t collect(char* data, size_t size, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, size * count);
    return size * count;
}

void BM_BareLibcurlEasyLoop(benchmark::State& state) {
    const std::string url = server().url("/small");
    CURL* easy = curl_easy_init();
    std::string body;
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    // The same request on the wire as the session's: it sends "Accept-Encoding: identity" too.
    curl_slist* headers = curl_slist_append(nullptr, "Accept-Encoding: identity");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            body.clear();
            if (curl_easy_perform(easy) != CURLE_OK) state.SkipWithError("transfer failed");
            benchmark::DoNotOptimize(body.data());
        }
    }
    noteWireHeaders("BM_BareLibcurlEasyLoop");
    curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_HttpSessionSequentialGets(benchmark::State& state) {
    const std::string url = server().url("/small");
    rh::HttpSession::Configuration config;
    config.cookieStorage = nullptr;
    auto session = rh::HttpSession::create(config);
    rh::SerialQueue completions("bench completions");
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            rh::Semaphore done;
            rh::TaskOptions options;
            options.completionQueue = &completions;
            // The bare loop asks for no content coding; so does this one (the test server would
            // otherwise gzip every answer and time its compressor instead of the clients).
            rh::HttpRequest request(url);
            request.setValueForHttpHeaderField("Accept-Encoding", "identity");
            session
                ->dataTask(std::move(request),
                           [&](rh::Result<rh::HttpResult> r) {
                               if (!r.ok()) state.SkipWithError("transfer failed");
                               done.signal();
                           },
                           std::move(options))
                ->resume();
            done.wait();
        }
    }
    noteWireHeaders("BM_HttpSessionSequentialGets");
    state.SetItemsProcessed(state.iterations() * kRequests);
}

void BM_HttpSessionSynchronousGets(benchmark::State& state) {
    const std::string url = server().url("/small");
    rh::HttpSession::Configuration config;
    config.cookieStorage = nullptr;
    auto session = rh::HttpSession::create(config);
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            rh::HttpRequest request(url);
            request.setValueForHttpHeaderField("Accept-Encoding", "identity");
            if (!session->sendSynchronousRequest(std::move(request)).ok()) state.SkipWithError("transfer failed");
        }
    }
    noteWireHeaders("BM_HttpSessionSynchronousGets");
    state.SetItemsProcessed(state.iterations() * kRequests);
}

}  // namespace

// The CPU column counts every thread of the process (the session's network thread, the completion
// queue and the loopback server, which both sides share).
// The three take turns, one run each, five times (the completion queue right before the bare loop),
// and each ratio is the median of the turns' ratios: this machine's speed swings between stretches
// of seconds, and with all of one side's runs before the other's the ratio read whichever stretch
// each side fell in.
constexpr int kTurns = 5;
[[maybe_unused]] const bool kTurnsRegistered = [] {
    for (int turn = 0; turn < kTurns; ++turn) {
        using Side = std::pair<const char*, void (*)(benchmark::State&)>;
        for (auto [name, run] : {Side{"BM_HttpSessionSequentialGets", BM_HttpSessionSequentialGets},
                                 Side{"BM_BareLibcurlEasyLoop", BM_BareLibcurlEasyLoop},
                                 Side{"BM_HttpSessionSynchronousGets", BM_HttpSessionSynchronousGets}}) {
            benchmark::RegisterBenchmark(name, run)
                ->Iterations(1)
                ->Repetitions(1)
                ->Unit(benchmark::kMillisecond)
                ->MeasureProcessCPUTime()
                ->UseRealTime();
        }
    }
    return true;
}();

// Keeps every run's wall and CPU time and prints the ratios after the usual report: the median of
// the turns' ratios (the medians' ratio where the runs came as aggregates).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        // Every run when they are reported one by one (the turns), else the median aggregate alone,
        // whose median is itself.
        for (const auto& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.run_type != Run::RT_Iteration && !median) continue;
            std::string name = run.benchmark_name();
            name = name.substr(0, name.find('/'));
            if (median) {
                medianReal_[name] = run.GetAdjustedRealTime();
                medianCpu_[name] = run.GetAdjustedCPUTime();
                continue;
            }
            real_[name].push_back(run.GetAdjustedRealTime());
            cpu_[name].push_back(run.GetAdjustedCPUTime());
        }
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double bare = realMedian("BM_BareLibcurlEasyLoop");
        const double bareCpu = cpuMedian("BM_BareLibcurlEasyLoop");
        if (bare <= 0) return;
        std::printf("\n%d small GETs over keep-alive, median of the repetitions; baseline: bare libcurl easy-handle "
                    "loop %.1f ms (cpu %.1f ms)\n",
                    kRequests, bare, bareCpu);
        for (const char* name : {"BM_HttpSessionSynchronousGets", "BM_HttpSessionSequentialGets"}) {
            const double ours = realMedian(name);
            if (ours > 0) {
                std::printf("  %-32s %8.1f ms   ratio %.2fx (cpu %.2fx; goal <= 1.20x)\n", name, ours,
                            ratio(real_, medianReal_, name), ratio(cpu_, medianCpu_, name));
            }
            if (wireHeaders()[name] != wireHeaders()["BM_BareLibcurlEasyLoop"]) {
                std::printf("    the requests differ: ours [%s], baseline [%s]\n", wireHeaders()[name].c_str(),
                            wireHeaders()["BM_BareLibcurlEasyLoop"].c_str());
            }
        }
        // The summary line ./scripts/bench gathers (the format of bench/support/BenchMain.h).
        const double seq = realMedian("BM_HttpSessionSequentialGets");
        const double seqRatio = ratio(real_, medianReal_, "BM_HttpSessionSequentialGets");
        std::printf("RH-SUMMARY | 2,000 GETs through a completion queue (net_bench sequential) | %.3f ms | %.3f ms | "
                    "%.2fx | %.2fx | 1.20x | %s\n",
                    seq, bare, seqRatio, ratio(cpu_, medianCpu_, "BM_HttpSessionSequentialGets"),
                    seqRatio <= 1.2 ? "met" : "missed");
    }

private:
    // `name` against the bare loop: the median of the turns' ratios where both have runs one by one
    // in equal numbers, else the ratio of their medians.
    static double ratio(std::map<std::string, std::vector<double>>& runs, std::map<std::string, double>& medians,
                        const std::string& name) {
        const std::vector<double>& ours = runs[name];
        const std::vector<double>& bare = runs["BM_BareLibcurlEasyLoop"];
        if (!ours.empty() && ours.size() == bare.size()) {
            std::vector<double> ratios;
            for (size_t i = 0; i < ours.size(); ++i)
                if (bare[i] > 0) ratios.push_back(ours[i] / bare[i]);
            if (!ratios.empty()) return median(ratios);
        }
        const double o = ours.empty() ? medians[name] : median(ours);
        const double b = bare.empty() ? medians["BM_BareLibcurlEasyLoop"] : median(bare);
        return b > 0 ? o / b : 0.0;
    }

    double realMedian(const std::string& name) {
        return real_[name].empty() ? medianReal_[name] : median(real_[name]);
    }
    double cpuMedian(const std::string& name) { return cpu_[name].empty() ? medianCpu_[name] : median(cpu_[name]); }
    static double median(std::vector<double> v) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
    }
    std::map<std::string, std::vector<double>> real_;
    std::map<std::string, std::vector<double>> cpu_;
    std::map<std::string, double> medianReal_;
    std::map<std::string, double> medianCpu_;
};

int main(int argc, char** argv) {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
