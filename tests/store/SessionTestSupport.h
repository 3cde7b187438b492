// Shared by the session tests: a fresh home and stores (StoreTest), the API host on a loopback
// server whose "/signin" answer sets the cookies a test names, and the session, cookies, kits and
// crash reporter reset around each test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/kits/CrashReporter.h"
#include "platform/kits/FacebookKit.h"
#include "platform/kits/KitAnswer.h"
#include "platform/kits/SharingKit.h"
#include "platform/kits/TwitterKit.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HttpSession.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHUserBasic.h"
#include "store/StoreTestSupport.h"
#include "support/net/LoopbackServer.h"

namespace rh::test {

class SessionTest : public StoreTest {
protected:
    void SetUp() override {
        StoreTest::SetUp();
        resetSessionState();
        server_.route("GET", "/signin", [this](const httplib::Request&, httplib::Response& res) {
            std::lock_guard lock(cookiesMutex_);
            for (auto& c : setCookies_) res.headers.emplace("Set-Cookie", c);
            res.set_content("{}", "application/json");
        });
        serverURL_ = server_.baseUrl();
        while (!serverURL_.empty() && serverURL_.back() == '/') serverURL_.pop_back();
        CommonSeams::setServerURLProvider([url = serverURL_] { return url; });
        logSink_ = Log::addSink([this](LogLevel, std::string_view, int, std::string_view message) {
            std::lock_guard lock(logMutex_);
            logs_.emplace_back(message);
        });
    }
    void TearDown() override {
        Log::removeSink(logSink_);
        resetSessionState();
        server_.stop();
        StoreTest::TearDown();
    }

    static void resetSessionState() {
        RHUserBasic::resetForTesting();
        CookieStorage::resetForTesting();
        CrashReporter::resetForTesting();
        FacebookKit::resetForTesting();
        TwitterKit::resetForTesting();
        SharingKit::resetForTesting();
        SocialKitCalls::resetForTesting();
        RHOKVStoreManager::resetForTesting();
    }

    // Makes the loopback's sign-in answer set these Set-Cookie values and asks it once, as the
    // sign-in request would, so the shared cookie storage holds what the service set.
    void answerSignIn(std::vector<std::string> setCookies) {
        {
            std::lock_guard lock(cookiesMutex_);
            setCookies_ = std::move(setCookies);
        }
        auto answer = HttpSession::create()->sendSynchronousRequest(HttpRequest(serverURL_ + "/signin"));
        ASSERT_TRUE(answer.ok()) << answer.error().debugDescription();
    }
    static std::string validCookie(const std::string& value, const std::string& path = "/") {
        return std::string(kSessionTokenCookieName) + "=" + value + "; Path=" + path + "; Max-Age=86400";
    }

    bool logged(std::string_view text) {
        std::lock_guard lock(logMutex_);
        for (auto& l : logs_)
            if (l.find(text) != std::string::npos) return true;
        return false;
    }
    void clearLogs() {
        std::lock_guard lock(logMutex_);
        logs_.clear();
    }
    std::string allLogs() {
        std::lock_guard lock(logMutex_);
        std::string out;
        for (auto& l : logs_) out += l + "\n";
        return out;
    }

    LoopbackServer server_;
    std::string serverURL_;
    std::mutex cookiesMutex_;
    std::vector<std::string> setCookies_;
    int logSink_ = 0;
    std::mutex logMutex_;
    std::vector<std::string> logs_;
};

}  // namespace rh::test
