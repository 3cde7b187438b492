// Helpers of the shell's tests: a signed-in session without a server (the token in the app's
// keychain, the session archived), and the log lines written while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/foundation/Keychain.h"
#include "platform/kits/PushCenter.h"
#include "services/RHContext.h"
#include "shell/RHAPNSHelper.h"
#include "shell/RHURLSchemaUtil.h"
#include "shell/ShellSeams.h"
#include "store/RHUserBasic.h"

namespace rh::test {

// Forgets the shell's shared state: the push helper, the router, the in-memory context, the push
// kit, the shell's seams and the session.
inline void resetShellState() {
    RHAPNSHelper::resetForTesting();
    RHURLSchemaUtil::resetForTesting();
    RHContext::resetForTesting();
    PushCenter::resetForTesting();
    ShellSeams::resetForTesting();
    RHUserBasic::resetForTesting();
}

// A session signed in as `bid` / `userId`, as a relaunch finds it: the archived session and its
// token.
inline std::shared_ptr<RHUserBasic> signInSession(const std::string& bid, const std::string& userId,
                                                  const std::string& token = "session-token") {
    auto session = RHUserBasic::currentUser();
    session->setBid(bid);
    session->setUserId(userId);
    EXPECT_TRUE(session->saveToDisk());
    EXPECT_TRUE(KeychainStore::appSharedKeychain().setString(token, kSliderShowCookieKey).ok());
    RHUserBasic::resetForTesting();
    auto signedIn = RHUserBasic::currentUser();
    EXPECT_TRUE(signedIn->isLogin());
    return signedIn;
}

// Collects the log lines written while it lives.
class LogCapture {
public:
    LogCapture() {
        id_ = Log::addSink([this](LogLevel, std::string_view, int, std::string_view message) {
            std::lock_guard lock(mu_);
            lines_.emplace_back(message);
        });
    }
    ~LogCapture() { Log::removeSink(id_); }
    bool contains(std::string_view text) const {
        std::lock_guard lock(mu_);
        for (const auto& line : lines_)
            if (line.find(text) != std::string::npos) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

private:
    int id_ = 0;
    mutable std::mutex mu_;
    std::vector<std::string> lines_;
};

}  // namespace rh::test
