/*
 * Creates the policies, loads pinned certificates from files and tells whether a chain contains
 * one of them. Full evaluation is left to the TLS check: evaluateServerTrust hands it this policy,
 * and it calls back into evaluateChain once it has collected the chain.
 */
#include "platform/net/SecurityPolicy.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <fstream>
#include <iterator>

#include "platform/base/Log.h"
#include "platform/net/TlsVerify.h"

namespace rh {

std::shared_ptr<const SecurityPolicy> SecurityPolicy::defaultPolicy() {
    // Built once on the first call, also when several threads arrive together, and shared from
    // then on.
    static auto policy = std::make_shared<const SecurityPolicy>(PinningMode::None, std::vector<Bytes>{});
    return policy;
}

std::shared_ptr<const SecurityPolicy> SecurityPolicy::pinningCertificates(std::vector<Bytes> pinned) {
    return std::make_shared<const SecurityPolicy>(PinningMode::Certificate, std::move(pinned));
}

std::shared_ptr<const SecurityPolicy> SecurityPolicy::pinningCertificateFile(const std::string& path) {
    auto certs = readCertificatesDer(path);
    // The policy is still created in Certificate mode with an empty list. Falling back to None
    // would instead let any server in that the system's roots vouch for.
    if (certs.empty()) RH_LOG(Error) << "pinned certificate unreadable: " << path << "; every server will be refused";
    return pinningCertificates(std::move(certs));
}

bool SecurityPolicy::evaluateChain(const std::vector<Bytes>& chainDer) const {
    if (mode_ == PinningMode::None) return true;
    for (const auto& pinned : pinned_) {
        for (const auto& cert : chainDer) {
            // Compares the whole encoded certificate, so a renewed one with the same key does not
            // match. The emptiness test keeps an empty pin from matching an empty chain entry.
            if (!pinned.empty() && pinned == cert) return true;
        }
    }
    return false;
}

bool SecurityPolicy::evaluateServerTrust(const std::vector<Bytes>& chainDer, std::string_view host,
                                         const std::vector<Bytes>& trustedRootsDer, std::string* reason) const {
    net_detail::TlsCheck check;
    // Points at this object without owning it: the aliasing constructor gets an empty owner, so
    // nothing is deleted when the pointer goes. That holds because the check ends before this
    // method returns.
    check.policy = std::shared_ptr<const SecurityPolicy>(std::shared_ptr<const SecurityPolicy>(), this);
    check.host = std::string(host);
    bool ok = net_detail::evaluateChainOffline(chainDer, trustedRootsDer, check);
    if (!ok && reason) *reason = check.failureReason;
    return ok;
}

std::vector<Bytes> readCertificatesDer(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<Bytes> out;
    if (data.find("-----BEGIN CERTIFICATE-----") != std::string::npos) {
        BIO* bio = BIO_new_mem_buf(data.data(), int(data.size()));
        // Stops at the end of the data or at the first block that does not parse; certificates
        // read before that are kept.
        while (X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            int n = i2d_X509(x, nullptr);
            if (n > 0) {
                Bytes der(static_cast<size_t>(n));
                // i2d_X509 advances the pointer it writes through, so it gets a copy. The earlier
                // call with null only measured the length.
                unsigned char* p = der.data();
                i2d_X509(x, &p);
                out.push_back(std::move(der));
            }
            X509_free(x);
        }
        BIO_free(bio);
        ERR_clear_error();  // the read past the last block leaves an error behind
        return out;
    }
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    // Parsed only to see that it is a certificate; the file's own bytes are what is returned.
    if (X509* x = d2i_X509(nullptr, &p, long(data.size()))) {
        X509_free(x);
        out.emplace_back(data.begin(), data.end());
    }
    return out;
}

}  // namespace rh
