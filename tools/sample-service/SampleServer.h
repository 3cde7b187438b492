// SampleServer: the sample service's servers over a sample world, on 127.0.0.1 only.
//
// One HTTPS port (the world's own certificate) for the API, ops, messaging and music hosts, the
// media downloads and the web site: the service double's older and newer routes behind the
// gateway's signature checks (the world's signing key), the clock, the sign-in (the account's
// e-mail and password checked; the session cookie set); "media/<path>" under the world's media
// folder (nothing outside it); the web pages the app opens and the advert templates' archive.
// HTTPS on a second port for the storage host of upload tickets: the uploads are checked and kept
// in the media folder, and a klippet whose upload the app confirms leads the feeds and its
// author's list with its movie. The ports are chosen by the system. What the app sends (new
// klippets, comments, follows, likes) is kept in memory while it runs; the uploaded files stay.
//
// appConfig() is the app's configuration for this run: every host under "reelhop.localhost" (the
// HTTP layer resolves names under "localhost" to this machine), the signing key and the pinned
// authority's file.
//
// Thread-safe: the servers' own threads answer; the owner only starts and stops it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SampleData.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh::sample {

inline constexpr const char* kSampleDomain = "reelhop.localhost";

class SampleServer {
public:
    static Result<std::unique_ptr<SampleServer>> start(SampleWorld world);
    ~SampleServer();

    int tlsPort() const;
    const SampleWorld& world() const;
    Value appConfig() const;
    // Writes appConfig() to `path` (mode 0600, atomically).
    Status writeAppConfig(const std::string& path) const;
    // "METHOD /path" of each request since the last call (no query, header or body), then the
    // storage host's uploads.
    std::vector<std::string> takeRequestLines();

private:
    SampleServer() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh::sample
