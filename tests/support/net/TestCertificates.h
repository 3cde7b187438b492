// Certificates made at test time: a test certificate authority and server identities it issues.
// Keys are made fresh in memory for each authority and never written to the source tree.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Value.h"

namespace rh::test {

// A server identity: its certificate, the chain it presents after it, and its private key.
struct TlsIdentity {
    std::string certificatePem;
    std::vector<std::string> chainPem;  // certificates sent after the leaf (the authority)
    std::string privateKeyPem;
    Bytes certificateDer;
};

class TestCertificateAuthority {
public:
    explicit TestCertificateAuthority(std::string commonName = "Reelhop Test Authority");
    ~TestCertificateAuthority();
    TestCertificateAuthority(const TestCertificateAuthority&) = delete;
    TestCertificateAuthority& operator=(const TestCertificateAuthority&) = delete;

    const Bytes& certificateDer() const;
    const std::string& certificatePem() const;

    // A leaf for the given names (DNS names or IP addresses, all in subjectAltName), signed by
    // this authority; the identity presents the authority's certificate after the leaf unless
    // `includeAuthorityInChain` is false. An `expired` leaf's validity ended a day ago.
    TlsIdentity issue(const std::vector<std::string>& names, bool includeAuthorityInChain = true,
                      bool expired = false) const;

    // A self-signed leaf for the given names (no authority at all).
    static TlsIdentity selfSigned(const std::vector<std::string>& names);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace rh::test
