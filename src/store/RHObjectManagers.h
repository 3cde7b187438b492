// RHObjectManagers: the base addresses of the older API clients, which the store owner gives the
// object managers it makes (RHCoreDataManager, one manager per client).
//
// The API layer, which knows its clients' addresses, installs a provider at start-up, before the
// stores open; until then the addresses come from the app configuration (AppConfiguration keys
// "apiBaseURL", "opsBaseURL", "musicBaseURL", and "echoNestBaseURL", "outsideCatalogueBaseURL",
// "musicResourceBaseURL"; a missing key gives ""). Safe from any thread.
#pragma once

#include <functional>
#include <string>

namespace rh {

enum class RHClientKind { Social, Ops, EchoNest, ITunes, SocialLocal, MusicServer, MusicUnifiedServer, MusicResourceServer };

class RHObjectManagerAddresses {
public:
    static void setProvider(std::function<std::string(RHClientKind)> provider);
    static std::string baseURL(RHClientKind kind);
    static void resetForTesting();
};

}  // namespace rh
