/*
 * Builds X.509 certificates with OpenSSL in memory and hands them out as PEM and DER. Both the
 * authority and the leaves go through makeCert, which fills in a certificate, adds its extensions
 * and signs it last. The authority makes its key and self-signed certificate once, in its
 * constructor, and issue() then signs each leaf with them. Failures to make a key, an extension or
 * a signature are thrown as std::runtime_error.
 */
#include "support/net/TestCertificates.h"

#include <arpa/inet.h>
#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace rh::test {

namespace {

// OpenSSL objects must go back through their own free functions, so the smart pointers below carry
// these deleters and release them on exceptions too.
struct KeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
    void operator()(X509* x) const { X509_free(x); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using CertPtr = std::unique_ptr<X509, CertDeleter>;

KeyPtr makeKey() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) throw std::runtime_error("cannot make a test key");
    return key;
}

// The context lets OpenSSL derive values from the certificates themselves: "hash" reads the
// subject's public key and "keyid" the issuer's key identifier, so both must be set beforehand.
void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("bad test certificate extension " + value);
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stored a copy, so this one is still ours to free.
    X509_EXTENSION_free(ext);
}

// A null issuer and issuerKey make the certificate self-signed; otherwise pass both, from the same
// authority. The names are used for leaves only.
CertPtr makeCert(const std::string& commonName, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey, bool isCa,
                 const std::vector<std::string>& names, bool expired = false) {
    CertPtr cert(X509_new());
    // Versions count from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    unsigned char serial[16];
    RAND_bytes(serial, sizeof serial);
    // Clearing the top bit keeps the DER integer within 16 bytes; a first byte of 0xff becomes
    // 0x7f, with no zero byte put in front.
    serial[0] &= 0x7f;
    BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // An expired certificate ended a day ago, after a week of validity.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), expired ? -8 * 24 * 3600 : -3600);
    // A valid certificate starts an hour back, which tolerates a clock slightly behind, and lasts
    // seven days from now.
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), expired ? -24 * 3600 : 7 * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Reelhop Tests"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName.c_str()),
                               -1, -1, 0);
    // When self-signed, the issuer name is the certificate's own subject, so the subject must be
    // complete by here.
    X509* signer = issuer ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    if (isCa) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
        if (issuer) addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        std::string san;
        for (const auto& n : names) {
            unsigned char buf[16];
            bool ip = inet_pton(AF_INET, n.c_str(), buf) == 1 || inet_pton(AF_INET6, n.c_str(), buf) == 1;
            if (!san.empty()) san += ",";
            san += (ip ? "IP:" : "DNS:") + n;
        }
        if (!san.empty()) addExtension(cert.get(), signer, NID_subject_alt_name, san);
    }
    // The signature covers everything set above, so any later change would invalidate it.
    if (!X509_sign(cert.get(), issuerKey ? issuerKey : key, EVP_sha256())) {
        throw std::runtime_error("cannot sign a test certificate");
    }
    return cert;
}

std::string toPem(X509* cert) {
    BIO* bio = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(bio, cert);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    // The BIO owns the data, so it is copied before the BIO is freed.
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
}

std::string toPem(EVP_PKEY* key) {
    BIO* bio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and loads without a passphrase.
    PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    long n = BIO_get_mem_data(bio, &data);
    std::string out(data, size_t(n));
    BIO_free(bio);
    return out;
}

Bytes toDer(X509* cert) {
    int n = i2d_X509(cert, nullptr);
    Bytes out(static_cast<size_t>(n));
    // The first call only measured; the second advances the pointer it is given, hence a separate
    // one.
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

}  // namespace

// The encodings are kept so that the accessors can return references, valid as long as the
// authority lives.
struct TestCertificateAuthority::Impl {
    KeyPtr key;
    CertPtr cert;
    Bytes der;
    std::string pem;
};

TestCertificateAuthority::TestCertificateAuthority(std::string commonName) : impl_(std::make_unique<Impl>()) {
    impl_->key = makeKey();
    impl_->cert = makeCert(commonName, impl_->key.get(), nullptr, nullptr, true, {});
    impl_->der = toDer(impl_->cert.get());
    impl_->pem = toPem(impl_->cert.get());
}

TestCertificateAuthority::~TestCertificateAuthority() = default;

const Bytes& TestCertificateAuthority::certificateDer() const { return impl_->der; }
const std::string& TestCertificateAuthority::certificatePem() const { return impl_->pem; }

// Each leaf gets its own key. The first name is also the common name, or "server" when there are
// none. The result holds copies and may outlive the authority.
TlsIdentity TestCertificateAuthority::issue(const std::vector<std::string>& names, bool includeAuthority,
                                            bool expired) const {
    KeyPtr key = makeKey();
    CertPtr cert = makeCert(names.empty() ? "server" : names[0], key.get(), impl_->cert.get(), impl_->key.get(),
                            false, names, expired);
    TlsIdentity id;
    id.certificatePem = toPem(cert.get());
    id.certificateDer = toDer(cert.get());
    id.privateKeyPem = toPem(key.get());
    if (includeAuthority) id.chainPem.push_back(impl_->pem);
    return id;
}

TlsIdentity TestCertificateAuthority::selfSigned(const std::vector<std::string>& names) {
    KeyPtr key = makeKey();
    CertPtr cert = makeCert(names.empty() ? "server" : names[0], key.get(), nullptr, nullptr, false, names);
    TlsIdentity id;
    id.certificatePem = toPem(cert.get());
    id.certificateDer = toDer(cert.get());
    id.privateKeyPem = toPem(key.get());
    return id;
}

}  // namespace rh::test
