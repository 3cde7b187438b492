/*
 * Decides whether a TLS server's certificate chain is accepted. Two ways lead in: the callback
 * that OpenSSL runs during a handshake instead of its own verification, and the offline
 * evaluation, which sets up a context itself. Both go through verifyAndJudge, which puts pinned
 * anchors in place, lets OpenSSL verify the chain and passes the result to judge. There the
 * challenge handler comes first, then chain, host name and pin, and a refusal leaves its reason in
 * the TlsCheck.
 */
#include "platform/net/TlsVerify.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <exception>
#include <memory>

namespace rh::net_detail {

namespace {

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

X509Ptr fromDer(const Bytes& der) {
    // d2i_X509 advances the pointer it is given, hence the copy. Input that does not parse gives a
    // null result, which the callers test for.
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, long(der.size())));
}

Bytes toDer(X509* x) {
    int n = i2d_X509(x, nullptr);
    // An empty result stands for a failed encoding, and appendUnique drops it.
    if (n <= 0) return {};
    Bytes out(static_cast<size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(x, &p);
    return out;
}

// The same certificate usually turns up both among those presented and in the chain built from
// them; it is kept once, at its first position, so the leaf stays in front.
void appendUnique(std::vector<Bytes>& list, Bytes der) {
    if (der.empty()) return;
    for (const auto& d : list) {
        if (d == der) return;
    }
    list.push_back(std::move(der));
}

bool isIp(const std::string& host) {
    // Sixteen bytes hold an IPv6 address, the larger of the two. The address itself is not used,
    // only whether the text parses as one.
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool hostMatches(X509* leaf, const std::string& host) {
    if (!leaf || host.empty()) return false;
    // An address is compared with the certificate's IP entries; a DNS name that happens to look
    // alike does not count.
    if (isIp(host)) return X509_check_ip_asc(leaf, host.c_str(), 0) == 1;
    return X509_check_host(leaf, host.c_str(), host.size(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS, nullptr) == 1;
}

// A pinning policy's certificates are the anchors of the evaluation: the chain must lead to one of
// them (partial chains allowed, so a pinned intermediate or leaf anchors too), and the system's
// roots play no part. Owns the stack handed to `ctx` until the verification ends.
class PinnedAnchors {
public:
    PinnedAnchors(X509_STORE_CTX* ctx, const TlsCheck& check) {
        // Without pinning the context is left as it is, and verification uses the roots of its
        // store.
        if (!check.policy || check.policy->pinningMode() == SecurityPolicy::PinningMode::None) return;
        anchors_ = sk_X509_new_null();
        if (!anchors_) return;
        for (const auto& der : check.policy->pinnedCertificates()) {
            // The stack takes over the reference that release gives up; a pinned entry that does
            // not parse is left out.
            if (auto x = fromDer(der)) sk_X509_push(anchors_, x.release());
        }
        // An empty stack trusts nothing: with no readable pinned certificate every chain fails.
        X509_STORE_CTX_set0_trusted_stack(ctx, anchors_);
        // Without this flag OpenSSL wants the chain to end in a self-signed root, and a pinned
        // leaf or intermediate could not serve as its end.
        X509_VERIFY_PARAM_set_flags(X509_STORE_CTX_get0_param(ctx), X509_V_FLAG_PARTIAL_CHAIN);
    }
    ~PinnedAnchors() {
        // The context only borrows the stack, so the stack and the certificates in it are released
        // here.
        if (anchors_) sk_X509_pop_free(anchors_, X509_free);
    }
    PinnedAnchors(const PinnedAnchors&) = delete;
    PinnedAnchors& operator=(const PinnedAnchors&) = delete;

private:
    STACK_OF(X509)* anchors_ = nullptr;
};

// The decision, after X509_verify_cert has run on `ctx` with result `chainOk`.
int judge(X509_STORE_CTX* ctx, int chainOk, TlsCheck& check) {
    // Every certificate the server presented plus the chain that verification built.
    std::vector<Bytes> chain;
    // The get0 calls return borrowed pointers that belong to the context and must not be freed
    // here.
    X509* leaf = X509_STORE_CTX_get0_cert(ctx);
    appendUnique(chain, toDer(leaf));
    if (STACK_OF(X509)* untrusted = X509_STORE_CTX_get0_untrusted(ctx)) {
        for (int i = 0; i < sk_X509_num(untrusted); ++i) appendUnique(chain, toDer(sk_X509_value(untrusted, i)));
    }
    // The built chain can add the root, which servers commonly leave out; without it a pinned root
    // would not be found by evaluateChain.
    if (STACK_OF(X509)* built = X509_STORE_CTX_get0_chain(ctx)) {
        for (int i = 0; i < sk_X509_num(built); ++i) appendUnique(chain, toDer(sk_X509_value(built, i)));
    }
    std::string validationError =
        chainOk == 1 ? std::string() : X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));

    const bool pinning = check.policy && check.policy->pinningMode() != SecurityPolicy::PinningMode::None;
    // Two tests because the pointer may be null and the function it points to may be empty. The
    // handler is asked whether or not the chain verified.
    if (check.challengeHandler && *check.challengeHandler) {
        ServerTrustChallenge challenge{check.host, chain, chainOk == 1, validationError};
        switch ((*check.challengeHandler)(challenge)) {
            case TrustDisposition::Accept:
                // Accept settles the matter: the host name and pin checks below are skipped.
                // Verification may have left an error in the context, so it is reset to agree with
                // the result.
                X509_STORE_CTX_set_error(ctx, X509_V_OK);
                return 1;
            case TrustDisposition::Reject:
                check.failureReason = "the server was refused by the request's challenge handler";
                check.failureIsCancellation = true;
                X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
                return 0;
            // The handler leaves the decision to the ordinary checks below.
            case TrustDisposition::Default:
                break;
        }
    }
    if (chainOk != 1) {
        // Separates two causes. If a pinned certificate is in the chain but has expired, say, the
        // message gives OpenSSL's reason; the pin message is for a chain that holds none.
        if (pinning && !check.policy->evaluateChain(chain)) {
            // Nothing the server sent leads to a pinned certificate.
            check.failureReason = check.policy->pinnedCertificates().empty()
                                      ? "no pinned certificate is available"
                                      : "no pinned certificate in the server's chain";
        } else {
            check.failureReason = "certificate chain not trusted: " + validationError;
        }
        check.failureIsCancellation = pinning;
        // No error is set on this path, since X509_verify_cert has already stored its own in the
        // context.
        return 0;
    }
    // A valid chain shows who vouches for the certificate, not that it was issued for this host,
    // so another site's certificate would pass without this test.
    if (!hostMatches(leaf, check.host)) {
        check.failureReason = "certificate does not name the host " + check.host;
        check.failureIsCancellation = pinning;
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_HOSTNAME_MISMATCH);
        return 0;
    }
    // Returns true at once for a policy without pinning. With pinning it confirms, byte for byte,
    // that a pinned certificate is in the chain.
    if (check.policy && !check.policy->evaluateChain(chain)) {
        check.failureReason = check.policy->pinnedCertificates().empty()
                                  ? "no pinned certificate is available"
                                  : "no pinned certificate in the server's chain";
        check.failureIsCancellation = true;
        X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    return 1;
}

// Verifies the chain set up in `ctx` (against the pinned anchors when the policy pins) and judges it.
int verifyAndJudge(X509_STORE_CTX* ctx, TlsCheck& check) {
    // Lives on the stack through both calls below, because the context refers to the anchors until
    // judge has finished.
    PinnedAnchors anchors(ctx, check);
    int ok = X509_verify_cert(ctx);
    return judge(ctx, ok, check);
}

int verifyCallback(X509_STORE_CTX* ctx, void* arg) {
    auto* check = static_cast<TlsCheck*>(arg);
    // No exception may cross into OpenSSL: a failure while judging refuses the server.
    try {
        return verifyAndJudge(ctx, *check);
    } catch (const std::exception& e) {
        check->failureReason = std::string("the server's certificate could not be judged: ") + e.what();
    } catch (...) {
        check->failureReason = "the server's certificate could not be judged";
    }
    // The chain may have verified before the exception, leaving the context without an error; this
    // makes it agree with the refusal.
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

}  // namespace

void installTlsCheck(void* sslCtx, TlsCheck* check) {
    auto* ctx = static_cast<SSL_CTX*>(sslCtx);
    if (check->extraRootsDer && !check->extraRootsDer->empty()) {
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        for (const auto& der : *check->extraRootsDer) {
            // The store takes its own reference, so x can be released at the end of the statement.
            if (auto x = fromDer(der)) X509_STORE_add_cert(store, x.get());
        }
        ERR_clear_error();  // a certificate already present is not a failure
    }
    // Only the pointer is kept, so the TlsCheck must outlive the handshakes made with this
    // context.
    SSL_CTX_set_cert_verify_callback(ctx, verifyCallback, check);
}

bool evaluateChainOffline(const std::vector<Bytes>& chainDer, const std::vector<Bytes>& rootsDer, TlsCheck& check) {
    if (chainDer.empty()) {
        check.failureReason = "empty chain";
        return false;
    }
    // Starts empty and receives the given roots alone; the system's roots are not loaded.
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    for (const auto& der : rootsDer) {
        if (auto x = fromDer(der)) X509_STORE_add_cert(store.get(), x.get());
    }
    auto leaf = fromDer(chainDer[0]);
    if (!leaf) {
        check.failureReason = "unreadable certificate";
        return false;
    }
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (size_t i = 1; i < chainDer.size(); ++i) {
        // An unreadable intermediate is skipped, not fatal: verification fails later only if the
        // chain needed it.
        if (auto x = fromDer(chainDer[i])) sk_X509_push(untrusted, x.release());
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool result = false;
    if (ctx && X509_STORE_CTX_init(ctx, store.get(), leaf.get(), untrusted) == 1) {
        result = verifyAndJudge(ctx, check) == 1;
    }
    // The context goes first because it still refers to the stack, the leaf and the store.
    X509_STORE_CTX_free(ctx);
    sk_X509_pop_free(untrusted, X509_free);
    // Parsing and verifying may leave errors in the thread's queue, where a later OpenSSL call on
    // this thread could take them for its own.
    ERR_clear_error();
    return result;
}

}  // namespace rh::net_detail
