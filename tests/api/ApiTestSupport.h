// Fixtures of the request pipeline's tests: a fresh app home with a main loop on the real clock, the
// configuration of a test deployment (domain "reelhop.test", a test signing key), and, for the tests
// that talk to a server, the loopback HTTPS double presenting a certificate of a test authority that
// the pinned "rho.cer" of the test home names. Two host names reach the double through the HTTP
// layer's address override: "api.reelhop.test" (own) and "catalog.outside.test" (not own); a plain
// HTTP double answers for "res.reelhop.test".
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/NQClient.h"
#include "api/RHOClient.h"
#include "api/RHClient.h"
#include "api/RHErrorHandler.h"
#include "api/RHOQuillonChristmas.h"
#include "api/RHRequest.h"
#include "api/RHSecurityPolicy.h"
#include "api/RHSessionToken.h"
#include "common/AppError.h"
#include "common/CommonSeams.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/foundation/Device.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HttpSession.h"
#include "platform/net/Reachability.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHTimeSyncer.h"
#include "store/RHCoreDataManager.h"
#include "store/RHLocalObjectMapping.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "store/RHObjectManagers.h"
#include "store/RHObjectMapping.h"
#include "store/StoreSeams.h"
#include "support/TestHome.h"
#include "support/net/SigningServiceDouble.h"

namespace rh::test {

inline constexpr const char* kTestSigningKey = "0123456789abcdefghijABCDEFGHIJ0123456789";
inline constexpr const char* kTestDomain = "reelhop.test";
inline constexpr const char* kOwnHost = "api.reelhop.test";
inline constexpr const char* kOutsideHost = "catalog.outside.test";
inline constexpr const char* kPlainOwnHost = "res.reelhop.test";

// An answer of the double with any body.
inline ServiceDouble::Answer answerOf(Value body, int status = 200, std::string contentType = "application/json") {
    ServiceDouble::Answer a;
    a.status = status;
    a.body = std::move(body);
    a.contentType = std::move(contentType);
    return a;
}

struct RecordedAlert {
    std::string title;
    std::string message;
    std::vector<std::string> buttons;
};

// The alert presenter of the tests: records every alert.
class RecordingAlertSink final : public AlertSink {
public:
    void showAlert(const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons) override {
        std::lock_guard lock(mu_);
        alerts_.push_back({title, message, buttons});
    }
    std::vector<RecordedAlert> alerts() const {
        std::lock_guard lock(mu_);
        return alerts_;
    }
    void clear() {
        std::lock_guard lock(mu_);
        alerts_.clear();
    }

private:
    mutable std::mutex mu_;
    std::vector<RecordedAlert> alerts_;
};

inline void resetPipeline() {
    // What is still under way is cut off first, and its blocks run now, while the stores and
    // clients they touch are still open (dropped later with the main loop, they would run after).
    HttpSession::cancelAllTasksOfAllSessions();
    RunLoop::main().runUntil([] { return HttpSession::activeTaskCountOfAllSessions() == 0; }, 10);
    RunLoop::main().runUntilIdle();
    RHOClient::resetForTesting();
    NQClient::resetForTesting();
    RHOUser::resetForTesting();
    RHClient::resetForTesting();
    RHOQuillonChristmas::resetForTesting();
    RHSecurityPolicy::resetForTesting();
    RHSessionToken::resetForTesting();
    RHObjectMapping::resetForTesting();
    RHLocalObjectMapping::resetForTesting();
    RHCoreDataManager::resetForTesting();
    RHObjectManagerAddresses::resetForTesting();
    RHConfigParametersViewModel::resetForTesting();
    RHTimeSyncer::resetForTesting();
    RHOKVStoreManager::resetForTesting();
    StoreSeams::resetForTesting();
    CommonSeams::resetForTesting();
    AnalyticsKit::resetForTesting();
    CookieStorage::resetForTesting();
    Reachability::resetForTesting();
}

// A home, the test deployment's configuration, recorded alerts; no server.
class ApiTest : public ::testing::Test {
protected:
    // The main loop's clock: real by default; a fixture whose screens run timed transitions may ask
    // for the virtual one (answers from the loopback servers still arrive while runUntil turns).
    virtual bool usesVirtualMainClock() const { return false; }
    void SetUp() override {
        RunLoop::resetMainForTesting(usesVirtualMainClock());
        resetPipeline();
        AppConfiguration::resetForTesting();
        auto& config = AppConfiguration::shared();
        config.set("serviceDomain", kTestDomain);
        config.set("signingKey", kTestSigningKey);
        Device::setPreferredLanguages({"en-US"});
        Device::setRegionCode("US");
        Device::setTimeZoneAbbreviation("UTC");
        Device::setModelCode("iPhone7,2");
        Device::setSystemVersion("9.3");
        Reachability::shared().setStatusForTesting(ReachabilityStatus::ReachableViaWiFi);
        alerts_ = std::make_shared<RecordingAlertSink>();
        CommonSeams::setAlertSink(alerts_);
    }
    void TearDown() override {
        resetPipeline();
        AppConfiguration::resetForTesting();
    }

    // Turns the main loop until `done` holds (real time limit).
    static bool waitFor(const std::function<bool()>& done, double seconds = 20.0) {
        return RunLoop::main().runUntil(done, seconds);
    }
    // Lets queued main-queue work run for a moment.
    static void drain(double seconds = 0.2) {
        RunLoop::main().runUntil([] { return false; }, seconds);
    }

    TestHome home_;
    std::shared_ptr<RecordingAlertSink> alerts_;
};

// The outcome of one request: how often each block ran and with what.
struct Outcome {
    int successes = 0;
    int failures = 0;
    bool successOnMainThread = false;
    bool failureOnMainThread = false;
    std::optional<MappingResult> result;
    std::optional<Error> error;

    std::shared_ptr<RHRequest> makeRequest() {
        return RHRequest::requestWithSuccessBlock(
            [this](const MappingResult& r) {
                ++successes;
                successOnMainThread = isMainThread();
                result = r;
            },
            [this](const Error& e) {
                ++failures;
                failureOnMainThread = isMainThread();
                error = e;
            });
    }
    bool done() const { return successes + failures > 0; }
};

// ApiTest with the loopback doubles and every client pointed at them.
class ApiServerTest : public ApiTest {
protected:
    TestCertificateAuthority authority_{"Reelhop Test Authority"};
    TlsIdentity identity_ = authority_.issue({kOwnHost, "ops.reelhop.test", kOutsideHost, "127.0.0.1"});
    std::unique_ptr<SigningServiceDouble> double_;
    std::unique_ptr<SigningServiceDouble> plain_;

    void SetUp() override {
        ApiTest::SetUp();
        double_ = std::make_unique<SigningServiceDouble>(
            identity_, SigningServiceDouble::Secrets{kTestSigningKey, kTestDomain, 300});
        plain_ = std::make_unique<SigningServiceDouble>(
            SigningServiceDouble::Secrets{kTestSigningKey, kTestDomain, 300});
        double_->serveTime();
        const int port = double_->server().port();
        auto& config = AppConfiguration::shared();
        auto base = [port](const std::string& host) { return "https://" + host + ":" + std::to_string(port); };
        config.set("apiBaseURL", base(kOwnHost));
        config.set("opsBaseURL", base("ops.reelhop.test"));
        config.set("musicBaseURL", base(kOutsideHost));
        config.set("outsideCatalogueBaseURL", base(kOutsideHost));
        config.set("echoNestBaseURL", base(kOutsideHost));
        config.set("musicResourceBaseURL", "http://" + std::string(kPlainOwnHost) + ":" +
                                               std::to_string(plain_->server().port()));
        // The pinned certificate of this home is the test authority.
        const std::string pinned = home_.file("rho.cer");
        std::ofstream(pinned, std::ios::binary)
            .write(reinterpret_cast<const char*>(authority_.certificateDer().data()),
                   std::streamsize(authority_.certificateDer().size()));
        RHSecurityPolicy::resetForTesting(pinned);
        RHClient::configureSessionForTesting({authority_.certificateDer()},
                                             {{kOwnHost, "127.0.0.1"},
                                              {"ops.reelhop.test", "127.0.0.1"},
                                              {kOutsideHost, "127.0.0.1"},
                                              {kPlainOwnHost, "127.0.0.1"}});
        RHTimeSyncer::setServerBaseURL("https://127.0.0.1:" + std::to_string(port) + "/");
        RHTimeSyncer::setAdditionalTrustedCertificatesForTesting({authority_.certificateDer()});
    }
    void TearDown() override {
        resetPipeline();  // cancels what still runs before the servers stop
        double_.reset();
        plain_.reset();
        ApiTest::TearDown();
    }

    // Points the newer pipeline's sessions at the doubles (trusting the test authority) and serves
    // the newer data layer's routes.
    void serveNewerDataLayer() {
        NQClient::configureSessionsForTesting({authority_.certificateDer()},
                                              {{kOwnHost, "127.0.0.1"}, {kOutsideHost, "127.0.0.1"}});
        double_->serveDataLayer();
    }

    // Sends a request and waits for its outcome.
    std::shared_ptr<RHObjectRequestOperation> send(const std::shared_ptr<RHClient>& client,
                                                   const std::shared_ptr<RHRequest>& request, Outcome& outcome) {
        auto op = client->enqueueRequest(request);
        EXPECT_TRUE(waitFor([&] { return outcome.done(); })) << "no block ran";
        drain(0.05);  // a second call would show up here
        return op;
    }
};

}  // namespace rh::test
