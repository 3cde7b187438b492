// SecurityPolicy: how a session judges the certificate chains that TLS servers present.
//
// Every policy requires a valid chain and a leaf certificate that names the host (host names are
// always checked). Without pinning the chain must verify against the trusted roots. A pinning
// policy's certificates (DER bytes) are the anchors instead: the chain must lead to one of them
// (the leaf, an intermediate or the authority), whatever the system's roots say of it. A pinning
// policy whose pinned list is empty (a missing or unreadable certificate resource) rejects every
// server: it fails closed.
//
// One policy per session judges every host the same way. Immutable after creation; evaluated
// concurrently on the network threads.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Value.h"

namespace rh {

class SecurityPolicy {
public:
    enum class PinningMode { None = 0, PublicKey = 1, Certificate = 2 };

    // Chain and host checks only (the default of every session).
    static std::shared_ptr<const SecurityPolicy> defaultPolicy();
    // Pinning by certificate: `pinned` holds DER certificates.
    static std::shared_ptr<const SecurityPolicy> pinningCertificates(std::vector<Bytes> pinned);
    // Pinning by the one certificate in a file (DER, or PEM holding one or more certificates). An
    // unreadable file gives a policy that rejects everything.
    static std::shared_ptr<const SecurityPolicy> pinningCertificateFile(const std::string& path);

    PinningMode pinningMode() const { return mode_; }
    const std::vector<Bytes>& pinnedCertificates() const { return pinned_; }
    bool allowInvalidCertificates() const { return false; }
    bool validatesDomainName() const { return true; }

    // The pinning step alone: true when the mode is None, or when a pinned certificate equals one
    // of `chainDer` (the certificates the server presented plus the chain built from them). The
    // chain's validity and the host name are checked by the TLS layer before this is asked.
    bool evaluateChain(const std::vector<Bytes>& chainDer) const;

    // Test helper: a full evaluation of a chain (leaf first, DER) for a host against the given
    // trusted roots (DER; a pinning policy uses its pinned certificates instead): chain validity,
    // host name, then pinning. `reason` says why it failed.
    bool evaluateServerTrust(const std::vector<Bytes>& chainDer, std::string_view host,
                             const std::vector<Bytes>& trustedRootsDer, std::string* reason = nullptr) const;

    SecurityPolicy(PinningMode mode, std::vector<Bytes> pinned) : mode_(mode), pinned_(std::move(pinned)) {}

private:
    PinningMode mode_;
    std::vector<Bytes> pinned_;
};

// Reads certificates from a file: DER (one) or PEM (all blocks), returned as DER. Empty when the
// file is missing or holds nothing that parses.
std::vector<Bytes> readCertificatesDer(const std::string& path);

}  // namespace rh
