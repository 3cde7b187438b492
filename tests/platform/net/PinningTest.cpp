// Certificate pinning and the TLS server checks, against HTTPS servers on 127.0.0.1 whose
// certificates a test authority issues at run time.
#include <fstream>

#include "NetTestUtil.h"
#include "platform/base/TestingResets.h"
#include "platform/net/NetError.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {
namespace {

// Every test gets its own authorities and running server. Declaration order matters, because
// members are built top to bottom: identity_ is issued by authority_, and server_ is constructed
// from identity_. A test picks a policy, builds a session with sessionWith, and runs one request
// through fetch.
class PinningTest : public NetTest {
protected:
    // The authority the sessions trust, and a second one that issues a valid but unpinned chain.
    TestCertificateAuthority authority_{"Reelhop Test Authority"};
    TestCertificateAuthority otherAuthority_{"Other Test Authority"};
    // The certificate names api.test but not wrong.test. With the default arguments the server
    // presents two certificates, the leaf followed by its authority;
    // TheTasksOwnChallengeHandlerIsAskedFirst counts them.
    TlsIdentity identity_ = authority_.issue({"api.test", "127.0.0.1"});
    LoopbackServer server_{identity_};

    std::shared_ptr<HttpSession> sessionWith(std::shared_ptr<const SecurityPolicy> policy) {
        HttpSession::Configuration config;
        config.securityPolicy = std::move(policy);
        // Both authorities are installed as roots, so a refusal under a pinning policy comes from
        // the pin or the host name and not from an unknown issuer.
        config.additionalTrustedCertificates = {authority_.certificateDer(), otherAuthority_.certificateDer()};
        auto session = makeSession(config);
        session->setHostOverride("api.test", "127.0.0.1");
        // The override changes only where the connection goes. The certificate is still checked
        // against the name in the URL, so wrong.test reaches the server and then fails the name
        // check.
        session->setHostOverride("wrong.test", "127.0.0.1");
        return session;
    }

    // Makes a request look synchronous by turning the main loop until the completion has run. The
    // completion holds the address of the awaiter on this stack frame, so the wait has to come
    // before the return.
    Result<HttpResult> fetch(HttpSession& session, const std::string& url, TaskOptions options = {}) {
        Awaiter<HttpResult> done;
        session.dataTask(HttpRequest(url), done.completion(), std::move(options))->resume();
        EXPECT_TRUE(done.wait());
        return *done.result;
    }

    void SetUp() override {
        // The base resets the main loop and the cookies before any request is made.
        NetTest::SetUp();
        server_.routeText("GET", "/ping", 200, "pong");
    }
};

TEST_F(PinningTest, ChainHoldingThePinnedLeafOrAuthorityPasses) {
    // One round pins the leaf and the next its issuer. Either is enough, since the presented chain
    // holds both.
    for (const Bytes& pinned : {identity_.certificateDer, authority_.certificateDer()}) {
        auto session = sessionWith(SecurityPolicy::pinningCertificates({pinned}));
        auto r = fetch(*session, server_.url("/ping", "api.test"));
        ASSERT_TRUE(r.ok()) << r.error().debugDescription();
        EXPECT_EQ(std::string(r->body.begin(), r->body.end()), "pong");
    }
}

TEST_F(PinningTest, ValidChainWithoutThePinnedCertificateFailsWithTheCancellationError) {
    // The presented chain is the leaf and authority_, and the pin is otherAuthority_, so nothing
    // in the chain matches although its root is installed.
    auto session = sessionWith(SecurityPolicy::pinningCertificates({otherAuthority_.certificateDer()}));
    auto r = fetch(*session, server_.url("/ping", "api.test"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().isCancelled()) << r.error().debugDescription();
    EXPECT_EQ(r.error().userInfo()[kTrustFailureReasonKey].stringValue(), "no pinned certificate in the server's chain");
    // Zero requests shows that the refusal came during the handshake, before any HTTP data reached
    // the server.
    EXPECT_EQ(server_.requestCount(), 0u);

    // The same chain passes a session without pinning: it is valid, only unpinned.
    auto plain = sessionWith(SecurityPolicy::defaultPolicy());
    EXPECT_TRUE(fetch(*plain, server_.url("/ping", "api.test")).ok());
}

TEST_F(PinningTest, PinnedCertificatesAreTheAnchorsOfTheEvaluation) {
    // A deployment pins its own private authority; the other authority stands for the system's
    // roots (a public-looking chain).
    TlsIdentity expired = authority_.issue({"api.test"}, true, true);
    // Passing false leaves the authority out of the presented chain, so the client has to complete
    // the path from the pinned certificate.
    TlsIdentity leafOnly = authority_.issue({"api.test"}, false);
    TlsIdentity publicChain = otherAuthority_.issue({"api.test"});
    struct Case {
        const char* name;
        // A reference, so the identities have to be locals that outlive the table.
        const TlsIdentity& identity;
        const char* host;
        bool systemRootsInstalled;
        bool passes;
    } cases[] = {
        {"private authority pinned, no root installed", identity_, "api.test", false, true},
        {"leaf alone under the pinned authority", leafOnly, "api.test", false, true},
        {"private authority pinned, roots installed too", identity_, "api.test", true, true},
        {"valid public chain, not pinned", publicChain, "api.test", true, false},
        {"expired leaf under the pinned authority", expired, "api.test", false, false},
        {"wrong host name", identity_, "wrong.test", false, false},
    };
    // Each case needs its own server, because the certificate is fixed when the server is
    // constructed. The pin is authority_ in all of them; only the identity, the host and the
    // installed root vary.
    for (const auto& c : cases) {
        LoopbackServer server(c.identity);
        server.routeText("GET", "/ping", 200, "pong");
        HttpSession::Configuration config;
        config.securityPolicy = SecurityPolicy::pinningCertificates({authority_.certificateDer()});
        // Only the other authority is ever installed here, never the pinned one. The first case
        // therefore passes through the pin alone, while publicChain fails even though its root is
        // installed.
        if (c.systemRootsInstalled) config.additionalTrustedCertificates = {otherAuthority_.certificateDer()};
        auto session = makeSession(config);
        session->setHostOverride(c.host, "127.0.0.1");
        auto r = fetch(*session, server.url("/ping", c.host));
        EXPECT_EQ(r.ok(), c.passes) << c.name << ": " << (r.ok() ? "passed" : r.error().debugDescription());
        if (!r.ok()) {
            // A refusal by a pinning policy is reported as a cancellation, whatever its cause:
            // missing pin, expiry or host name.
            EXPECT_TRUE(r.error().isCancelled()) << c.name;
            EXPECT_EQ(server.requestCount(), 0u) << c.name;
        }
    }
}

TEST_F(PinningTest, HostNameIsAlwaysChecked) {
    // wrong.test reaches the same server, whose certificate does not name it.
    auto pinned = sessionWith(SecurityPolicy::pinningCertificates({identity_.certificateDer}));
    auto r = fetch(*pinned, server_.url("/ping", "wrong.test"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().isCancelled());
    EXPECT_NE(r.error().userInfo()[kTrustFailureReasonKey].stringValue().find("wrong.test"), std::string::npos);

    // Without pinning the same mismatch is reported as an untrusted certificate instead of a
    // cancellation, so callers can tell the two policies apart by the error.
    auto plain = sessionWith(SecurityPolicy::defaultPolicy());
    auto r2 = fetch(*plain, server_.url("/ping", "wrong.test"));
    ASSERT_FALSE(r2.ok());
    EXPECT_TRUE(r2.error().is(kUrlErrorDomain, UrlErrorCode::ServerCertificateUntrusted)) << r2.error().debugDescription();
    // The count covers both attempts above.
    EXPECT_EQ(server_.requestCount(), 0u);
}

// A deployment's own authority: trusted by every session made after it is set (a plain media
// session included), each root once, under a pinning policy still only by the pin; forgotten again
// by the reset.
TEST_F(PinningTest, ADeploymentsAuthorityIsTrustedBySessionsMadeAfterItIsSet) {
    // Created before the authority is set, to show below that existing sessions do not pick it up.
    auto before = makeSession();
    before->setHostOverride("api.test", "127.0.0.1");
    HttpSession::setDeploymentTrustedCertificates({authority_.certificateDer()});
    HttpSession::Configuration withRoot;
    // The same root is given here and as the deployment's authority. The merged list must hold it
    // once, hence the size of 1 below.
    withRoot.additionalTrustedCertificates = {authority_.certificateDer()};
    auto after = makeSession(withRoot);
    after->setHostOverride("api.test", "127.0.0.1");
    EXPECT_EQ(after->configuration().additionalTrustedCertificates.size(), 1u);
    // The deployment's root makes the server's chain valid for this session, but the pin names the
    // other authority, so the request still has to fail.
    auto pinnedElsewhere = makeSession(HttpSession::Configuration{
        .securityPolicy = SecurityPolicy::pinningCertificates({otherAuthority_.certificateDer()})});
    pinnedElsewhere->setHostOverride("api.test", "127.0.0.1");

    auto r = fetch(*after, server_.url("/ping", "api.test"));
    EXPECT_TRUE(r.ok()) << r.error().debugDescription();
    auto untrusted = fetch(*before, server_.url("/ping", "api.test"));
    ASSERT_FALSE(untrusted.ok());
    EXPECT_TRUE(untrusted.error().is(kUrlErrorDomain, UrlErrorCode::ServerCertificateUntrusted));
    auto unpinned = fetch(*pinnedElsewhere, server_.url("/ping", "api.test"));
    ASSERT_FALSE(unpinned.ok());
    EXPECT_TRUE(unpinned.error().isCancelled());

    // The deployment's list is static state shared by all sessions, so it would outlast this test
    // without the reset. A session made afterwards must refuse the server again.
    TestingResets::runAll();
    EXPECT_TRUE(HttpSession::deploymentTrustedCertificates().empty());
    auto reset = makeSession();
    reset->setHostOverride("api.test", "127.0.0.1");
    EXPECT_FALSE(fetch(*reset, server_.url("/ping", "api.test")).ok());
}

TEST_F(PinningTest, MissingCertificateResourceFailsClosed) {
    // The home is fresh and nothing has written this file, so the policy ends up with an empty pin
    // list.
    auto policy = SecurityPolicy::pinningCertificateFile(home_.file("rho.cer"));
    EXPECT_TRUE(policy->pinnedCertificates().empty());
    auto session = sessionWith(policy);
    auto r = fetch(*session, server_.url("/ping", "api.test"));
    // An empty pin list must not act like no pinning: the session has the server's root installed
    // and would accept it under the default policy. The reason text also differs from that of a
    // chain that misses its pin.
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().isCancelled());
    EXPECT_EQ(r.error().userInfo()[kTrustFailureReasonKey].stringValue(), "no pinned certificate is available");
}

TEST_F(PinningTest, CertificateFileInDerOrPemIsRead) {
    std::string der = home_.file("rho.cer"), pem = home_.file("rho.pem");
    // Binary mode keeps the DER bytes unaltered. The stream is a temporary, so the file is flushed
    // and closed at the end of the statement, before the policy reads it.
    std::ofstream(der, std::ios::binary).write(reinterpret_cast<const char*>(identity_.certificateDer.data()),
                                               std::streamsize(identity_.certificateDer.size()));
    std::ofstream(pem) << identity_.certificatePem;
    for (const auto& path : {der, pem}) {
        auto policy = SecurityPolicy::pinningCertificateFile(path);
        ASSERT_EQ(policy->pinnedCertificates().size(), 1u) << path;
        // The PEM file has to decode to the same DER bytes, since pins are held in DER form.
        EXPECT_EQ(policy->pinnedCertificates()[0], identity_.certificateDer);
        EXPECT_TRUE(fetch(*sessionWith(policy), server_.url("/ping", "api.test")).ok());
    }
}

TEST_F(PinningTest, UntrustedSelfSignedServerFails) {
    // Neither of the authorities that sessionWith installs issued this certificate, so no path
    // leads to a trusted root.
    TlsIdentity self = TestCertificateAuthority::selfSigned({"127.0.0.1"});
    LoopbackServer rogue(self);
    rogue.routeText("GET", "/ping", 200, "pong");
    auto session = sessionWith(SecurityPolicy::defaultPolicy());
    auto r = fetch(*session, rogue.url("/ping"));
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(kUrlErrorDomain, UrlErrorCode::ServerCertificateUntrusted)) << r.error().debugDescription();
}

TEST_F(PinningTest, TheTasksOwnChallengeHandlerIsAskedFirst) {
    // The pin does not match the server, so the policy alone would refuse. Accept passing
    // therefore proves that the handler's answer overrides the policy, and Default failing shows
    // that it hands the decision back.
    auto session = sessionWith(SecurityPolicy::pinningCertificates({otherAuthority_.certificateDer()}));
    struct Case {
        TrustDisposition answer;
        bool passes;
    } cases[] = {{TrustDisposition::Accept, true}, {TrustDisposition::Reject, false}, {TrustDisposition::Default, false}};
    for (const auto& c : cases) {
        int asked = 0;
        std::string host;
        size_t chainLength = 0;
        TaskOptions options;
        // Capturing locals by reference works because fetch returns only after the request has
        // finished.
        options.challengeHandler = [&](const ServerTrustChallenge& challenge) {
            ++asked;
            host = challenge.host;
            chainLength = challenge.chainDer.size();
            // The chain does not lead to the pinned certificate, the anchor of the evaluation.
            EXPECT_FALSE(challenge.chainValid);
            return c.answer;
        };
        auto r = fetch(*session, server_.url("/ping", "api.test"), std::move(options));
        // The three rounds share one session, so a count of 1 in the later rounds also shows that
        // an earlier Accept does not answer for the next task.
        EXPECT_EQ(asked, 1);
        EXPECT_EQ(host, "api.test");
        EXPECT_EQ(chainLength, 2u);
        EXPECT_EQ(r.ok(), c.passes) << int(c.answer);
        if (!r.ok()) {
            EXPECT_TRUE(r.error().isCancelled());
        }
    }
}

// Calls the policy directly with certificate lists, without a server or a handshake. The leaf
// comes first in the chain.
TEST_F(PinningTest, OfflineEvaluationFollowsTheSameRules) {
    TlsIdentity other = otherAuthority_.issue({"api.test"}, false);
    std::vector<Bytes> chain = {identity_.certificateDer, authority_.certificateDer()};
    std::vector<Bytes> roots = {authority_.certificateDer(), otherAuthority_.certificateDer()};
    auto pinLeaf = SecurityPolicy::pinningCertificates({identity_.certificateDer});
    std::string reason;
    EXPECT_TRUE(pinLeaf->evaluateServerTrust(chain, "api.test", roots, &reason)) << reason;
    EXPECT_FALSE(pinLeaf->evaluateServerTrust(chain, "wrong.test", roots, &reason));
    // This leaf is valid under the given roots but is not the pinned one, and the reason checked
    // next is the one this call wrote.
    EXPECT_FALSE(pinLeaf->evaluateServerTrust({other.certificateDer}, "api.test", roots, &reason));
    EXPECT_EQ(reason, "no pinned certificate in the server's chain");
    // The pinned certificate is the anchor: no trusted root is needed, and trusted roots alone do not do.
    EXPECT_TRUE(pinLeaf->evaluateServerTrust(chain, "api.test", {}, &reason)) << reason;
    auto pinAuthority = SecurityPolicy::pinningCertificates({authority_.certificateDer()});
    // The chain holds only the leaf and no roots are given, so the pinned authority has to supply
    // the issuer.
    EXPECT_TRUE(pinAuthority->evaluateServerTrust({identity_.certificateDer}, "api.test", {}, &reason)) << reason;
    EXPECT_FALSE(pinAuthority->evaluateServerTrust({other.certificateDer}, "api.test", roots, &reason));
    // The chain includes its own authority, but being sent by the server does not make it trusted:
    // without pins, an empty root list fails.
    EXPECT_FALSE(SecurityPolicy::defaultPolicy()->evaluateServerTrust(chain, "api.test", {}, &reason));
    // Here the root completes a chain that holds only a leaf. The reason argument may be left out.
    EXPECT_TRUE(SecurityPolicy::defaultPolicy()->evaluateServerTrust({other.certificateDer}, "api.test", roots));
}

}  // namespace
}  // namespace rh::test
