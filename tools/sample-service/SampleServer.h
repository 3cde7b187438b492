// SampleServer: the sample service's servers over a sample world, on 127.0.0.1 only.
//
// HTTPS (the world's own certificate) for the API, ops and messaging hosts: the service double's
// older and newer routes behind the gateway's signature checks (the world's signing key), the
// clock, the sign-in (the account's e-mail and password checked; the session cookie set). Plain
// HTTP on a second port for the music catalogue and the media downloads ("media/<path>" under the
// world's media folder; nothing outside it), and HTTPS on a third for the storage host of upload
// tickets (the uploads are checked and recorded, their bytes not kept). The ports are chosen by the
// system. What the app
// sends (new klippets, comments, follows, likes) is kept in memory while it runs.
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
    int plainPort() const;
    const SampleWorld& world() const;
    Value appConfig() const;
    // Writes appConfig() to `path` (mode 0600, atomically).
    Status writeAppConfig(const std::string& path) const;
    // "METHOD /path" of each request since the last call (no query, header or body).
    std::vector<std::string> takeRequestLines();

private:
    SampleServer() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh::sample
