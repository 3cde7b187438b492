// Internal to the HTTP layer: the TLS server check shared by the transfers (through libcurl's
// SSL context hook) and by SecurityPolicy::evaluateServerTrust. No OpenSSL types leak out.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/net/HttpSession.h"
#include "platform/net/SecurityPolicy.h"

namespace rh::net_detail {

// One transfer's view of the check. Written by the network thread only.
struct TlsCheck {
    std::shared_ptr<const SecurityPolicy> policy;
    const std::vector<Bytes>* extraRootsDer = nullptr;
    const ChallengeHandler* challengeHandler = nullptr;
    std::string host;           // the host the connection is for
    std::string failureReason;  // set when the check rejected the server
    bool failureIsCancellation = false;  // a pinning policy or a challenge handler said no
};

// Installs the check on an SSL_CTX that libcurl is about to use for a connection.
void installTlsCheck(void* sslCtx, TlsCheck* check);

// Runs the check on a chain (leaf first, DER) against the given roots only.
bool evaluateChainOffline(const std::vector<Bytes>& chainDer, const std::vector<Bytes>& rootsDer, TlsCheck& check);

}  // namespace rh::net_detail
