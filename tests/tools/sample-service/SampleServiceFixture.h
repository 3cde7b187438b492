// The fixture of the sample service's tests: one world for a suite (making its movies is the slow
// part), and for each test the service started on it from the world as it was made, with the app
// pointed at it as its launch does (the service's configuration, the pinned authority).
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "../../api/ApiTestSupport.h"
#include "AppStartup.h"
#include "SampleServer.h"
#include "api/RHRequestBuilderSupport.h"
#include "api/RHRequestUser.h"
#include "platform/net/HttpSession.h"
#include "store/RHUserBasic.h"
#include "support/TempDir.h"
#include "world/SampleData.h"

namespace rh::test {

class SampleServiceFixture : public ApiTest {
protected:
    // A suite's world of `klippets` klippets, made once under a folder of its own.
    static void makeWorld(int klippets) {
        folder_ = new TempDir();
        auto world = sample::loadOrMakeWorld(folder_->file("service"), {false, klippets}, [](const std::string&) {});
        ASSERT_TRUE(world.ok()) << world.error().debugDescription();
        world_ = new sample::SampleWorld(std::move(*world));
    }
    static void SetUpTestSuite() { makeWorld(2); }
    static void TearDownTestSuite() {
        delete world_;
        delete folder_;
        world_ = nullptr;
        folder_ = nullptr;
    }

    void SetUp() override {
        ApiTest::SetUp();
        ASSERT_TRUE(world_);
        // No test sees another's changes.
        std::filesystem::remove_all(world_->folder + "/store");
        std::filesystem::remove_all(world_->folder + "/media/up");
        startService();
    }
    void TearDown() override {
        resetPipeline();
        HttpSession::setDeploymentTrustedCertificates({});
        server_.reset();
        ApiTest::TearDown();
    }

    // Starts (or starts again) the service on the world's folder, and points the app at it with the
    // seams its launch installs (the session the stores see, the session token, the sign-in's
    // bridge to the newer data layer, ...); what the app had signed in stays signed in.
    void startService() {
        server_.reset();
        auto server = sample::SampleServer::start(*world_);
        ASSERT_TRUE(server.ok()) << server.error().debugDescription();
        server_ = std::move(*server);
        auto& config = AppConfiguration::shared();
        const Value appConfig = server_->appConfig();
        for (const auto& [key, value] : *appConfig.ifDictionary()) config.set(key, value);
        RHSecurityPolicy::resetForTesting();
        // As the app's launch does: every host of the service is signed by the configured authority.
        HttpSession::setDeploymentTrustedCertificates(readCertificatesDer(appConfig["pinnedCertificatePath"].stringValue()));
        resetPipeline();
        AppStartup::installSeams();
    }

    // Signs in through the app's own e-mail sign-in: the answer's user becomes the signed-in one
    // (the newer data layer's session opens, its token goes with the next requests). The failure,
    // or nullopt.
    std::optional<Error> signIn(const std::string& email, const std::string& password) {
        return AppStartup::signInByEmail(email, password, 20);
    }

    // A GET through the HTTP layer with the app's pinning; `token`: the session token the
    // signed-in routes ask for. An answer that does not come fails the test.
    JsonResult get(const std::string& url, const std::string& token = {}) {
        HttpSession::Configuration c;
        c.securityPolicy = RHSecurityPolicy::sharedInstance().securityPolicy();
        auto session = HttpSession::create(c);
        std::optional<Result<JsonResult>> out;
        HttpRequest request(url);
        if (!token.empty()) request.setValueForHttpHeaderField("slider-show-cookie", token);
        auto task = session->jsonTask(request, [&](Result<JsonResult> r) { out = std::move(r); });
        task->resume();
        EXPECT_TRUE(waitFor([&] { return out.has_value(); }));
        if (!out || !out->ok()) {
            ADD_FAILURE() << url << ": " << (out ? out->error().debugDescription() : "no answer");
            return {};
        }
        return std::move(**out);
    }

    static inline TempDir* folder_ = nullptr;
    static inline sample::SampleWorld* world_ = nullptr;
    std::unique_ptr<sample::SampleServer> server_;
};

}  // namespace rh::test
