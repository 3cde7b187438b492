// reelhop-service: the service the app talks to, on this machine only, with sample data.
//
//   reelhop-service [--data DIR] [--reset] [--app-config FILE] [--klippets N]
//
// Makes or reads the sample world in DIR (world/SampleData.h, kept in store/WorldStore.h), serves
// it (SampleServer.h) on ports the system chooses, and with --app-config writes the app's
// configuration for this run there once it listens, so that `reelhop --config FILE` talks to it. It
// prints the sample account's e-mail and password at start, then one line per request (method,
// path, status, time and a failure's error: never a query, a header, a body, a password or a token). --klippets makes a smaller world (tests). DIR defaults to
// $XDG_DATA_HOME/reelhop-sample/service (~/.local/share/...). A damaged DIR is reported and left
// alone (exit 1); --reset remakes it. Ends on SIGINT or SIGTERM (exit 0).
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "world/SampleData.h"
#include "SampleServer.h"

namespace {

volatile std::sig_atomic_t sampleServiceStop = 0;
extern "C" void sampleServiceOnSignal(int) { sampleServiceStop = 1; }

void sampleServiceSay(const std::string& line) {
    std::fprintf(stdout, "reelhop-service: %s\n", line.c_str());
    std::fflush(stdout);
}

std::string defaultDataFolder() {
    if (const char* d = std::getenv("XDG_DATA_HOME"); d && *d) return std::string(d) + "/reelhop-sample/service";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : ".") + "/.local/share/reelhop-sample/service";
}

}  // namespace

int main(int argc, char** argv) {
    using namespace rh::sample;
    std::string folder = defaultDataFolder();
    std::string appConfig;
    SampleWorldOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--data" && i + 1 < argc) {
            folder = argv[++i];
        } else if (a == "--app-config" && i + 1 < argc) {
            appConfig = argv[++i];
        } else if (a == "--reset") {
            options.reset = true;
        } else if (a == "--klippets" && i + 1 < argc) {
            options.klippets = std::atoi(argv[++i]);
            if (options.klippets < 1 || options.klippets > kMaxSampleKlippets) {
                std::fprintf(stderr, "reelhop-service: --klippets wants 1 to %d\n", kMaxSampleKlippets);
                return 2;
            }
        } else if (a == "--help" || a == "-h") {
            std::puts("usage: reelhop-service [--data DIR] [--reset] [--app-config FILE] [--klippets N]");
            return 0;
        } else {
            std::fprintf(stderr, "reelhop-service: unknown option %s\n", a.c_str());
            return 2;
        }
    }
    auto world = loadOrMakeWorld(folder, options, sampleServiceSay);
    if (!world.ok()) {
        std::fprintf(stderr, "reelhop-service: %s; start with --reset to remake it\n",
                     world.error().localizedDescription().c_str());
        return 1;
    }
    auto server = SampleServer::start(std::move(*world));
    if (!server.ok()) {
        std::fprintf(stderr, "reelhop-service: %s\n", server.error().localizedDescription().c_str());
        return 1;
    }
    SampleServer& s = **server;
    std::signal(SIGINT, sampleServiceOnSignal);
    std::signal(SIGTERM, sampleServiceOnSignal);
    sampleServiceSay("API, ops, messaging, music, media and web pages on https://127.0.0.1:" +
                     std::to_string(s.tlsPort()));
    sampleServiceSay("sign in with " + s.world().secrets.email + " / " + s.world().secrets.password);
    if (!appConfig.empty()) {
        if (auto st = s.writeAppConfig(appConfig); !st.ok()) {
            std::fprintf(stderr, "reelhop-service: %s\n", st.error().localizedDescription().c_str());
            return 1;
        }
        sampleServiceSay("app configuration written to " + appConfig);
    }
    while (!sampleServiceStop) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        for (const auto& line : s.takeRequestLines()) sampleServiceSay(line);
    }
    sampleServiceSay("stopping");
    return 0;
}
