// RHSessionToken: the seam through which the request pipelines read the signed-in user's session
// token ("" while signed out). The session installs its provider when it is built; until then every
// request goes out signed out. The provider is called on the thread that builds a request (under
// the client's lock) and must be safe there.
//
// Every token read through here is registered with Log::addSecret, so whoever installs the
// provider gets the token redacted from every log line.
//
// Thread-safe: the provider is swapped under a lock and called outside it.
#pragma once

#include <functional>
#include <string>

namespace rh {

class RHSessionToken {
public:
    static void setProvider(std::function<std::string()> provider);
    // The current token, "" when signed out or when no provider is installed.
    static std::string current();
    static void resetForTesting();
};

}  // namespace rh
