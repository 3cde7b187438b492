// SampleServer: the sample service's servers over the stored world, on 127.0.0.1 only.
//
// One HTTPS port (the world's own certificate) for the API, ops, messaging and music hosts, the
// media downloads and the web site, behind the gateway's signature checks (the world's signing
// key): the API's routes over the store (routes/ApiRoutes.h, store/WorldStore.h), the clock,
// "media/<path>" under the world's media folder (nothing outside it), the web pages the app opens
// and the advert templates' archive, and the messaging API with its instant-messaging service.
// HTTPS on a second port for the storage host of upload tickets: the uploads are checked and kept
// in the media folder, and a klippet whose upload the app confirms is published with its movie.
// The ports are chosen by the system, the HTTPS one kept across restarts when free (the addresses
// of the media the app stored name it). Everything the app changes is kept in the store, across
// restarts (the conversations of the messaging service too: store/ChatStore.h); an unknown route
// answers 404 naming it.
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

#include "world/SampleData.h"
#include "platform/base/Result.h"
#include "platform/base/Value.h"

namespace rh::sample {

inline constexpr const char* kSampleDomain = "reelhop.localhost";

class WorldStore;

class SampleServer {
public:
    static Result<std::unique_ptr<SampleServer>> start(SampleWorld world);
    ~SampleServer();

    int tlsPort() const;
    const SampleWorld& world() const;
    WorldStore& store() const;
    Value appConfig() const;
    // Where the media folder is served: "https://media.<domain>:<port>/media/".
    const std::string& mediaBase() const;
    // Writes appConfig() to `path` (mode 0600, atomically).
    Status writeAppConfig(const std::string& path) const;
    // "METHOD /path STATUS TIME" of each request since the last call (no query, header or body),
    // then the storage host's uploads.
    std::vector<std::string> takeRequestLines();

private:
    SampleServer() = default;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh::sample
