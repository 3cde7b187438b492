// RHSecurityPolicy: the certificate pinning of the older pipeline. One shared pinning policy of the
// HTTP layer, pinning by certificate, invalid certificates never allowed, whose only pinned
// certificate is the bundle resource "rho" of type "cer" (DER or PEM), or the file the configuration
// names under "pinnedCertificatePath" when it names one, read once when the policy is made. Every host the older clients and the upload manager reach is judged by it the same way: the
// pinned certificate is the anchor of the evaluation, so a server passes only when its chain leads
// to it (leaf, intermediate or authority; the system's roots are not needed and do not suffice),
// is valid and names the host. Which certificate is pinned is the
// deployment's choice. A missing or unreadable resource leaves nothing pinned, and every server is
// then refused (fail closed): the request fails in the TLS handshake with the cancellation error.
//
// Created once under a once-guard and only read afterwards; evaluated concurrently on the network
// threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/SecurityPolicy.h"

namespace rh {

inline constexpr std::string_view kPinnedCertificateResource = "rho";
inline constexpr std::string_view kPinnedCertificateType = "cer";

class RHSecurityPolicy {
public:
    static RHSecurityPolicy& sharedInstance();
    // Drops the shared instance. With a path, the next instance reads its certificate from that
    // file instead of the bundle (tests pin their own test authority).
    static void resetForTesting(std::optional<std::string> certificatePath = std::nullopt);

    const std::shared_ptr<const SecurityPolicy>& securityPolicy() const { return policy_; }

    // The policy's answer for a chain (leaf first, DER) presented for `host`, against `trustedRoots`.
    bool evaluateServerTrust(const std::vector<Bytes>& chainDer, std::string_view host,
                             const std::vector<Bytes>& trustedRootsDer) const;

    RHSecurityPolicy();

private:
    std::shared_ptr<const SecurityPolicy> policy_;
};

}  // namespace rh
