// Fixture of the key-value database manager tests: a fresh home and main loop, reset class state,
// a fake session and a recording analytics facade, and the log lines written.
#pragma once

#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "store/RHOKVStoreManager.h"
#include "store/StoreSeams.h"
#include "support/TestHome.h"

namespace rh::test {

// A session whose user can be changed in mid-test. Reads and writes share the lock, so another
// thread may ask for the user meanwhile. It starts with no user.
class KVFakeSession : public StoreSessionSource {
public:
    std::optional<std::string> currentUserId() const override {
        std::lock_guard lock(mu);
        return userId;
    }
    void set(std::optional<std::string> id) {
        std::lock_guard lock(mu);
        userId = std::move(id);
    }
    mutable std::mutex mu;
    std::optional<std::string> userId;
};

class RecordingAnalytics : public StoreAnalytics {
public:
    void logError(const Error& e) override {
        std::lock_guard lock(mu);
        errors.push_back(e);
    }
    void event(std::string_view, std::string_view) override {}
    // Hands over the errors and empties the list, so a second call returns only what was logged
    // since the first.
    std::vector<Error> taken() {
        std::lock_guard lock(mu);
        return std::exchange(errors, {});
    }
    std::mutex mu;
    std::vector<Error> errors;
};

class KVStoreManagerTest : public ::testing::Test {
protected:
    // The seams are reset before the fakes go in, as a reset afterwards could drop them again. The
    // log sink comes last, so lines_ starts without the lines of the resets.
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        RHOKVStoreManager::resetForTesting();
        StoreSeams::resetForTesting();
        StoreSeams::setSessionSource(session_);
        StoreSeams::setAnalytics(analytics_);
        sink_ = Log::addSink([this](LogLevel, std::string_view, int, std::string_view message) {
            std::lock_guard lock(logMu_);
            lines_.emplace_back(message);
        });
    }
    void TearDown() override {
        // The sink captures this, so it must be gone before the fixture is destroyed. The last
        // line of the teardown runs work still queued on the main loop while the members, the home
        // folder among them, still exist.
        Log::removeSink(sink_);
        RHOKVStoreManager::resetForTesting();
        StoreSeams::resetForTesting();
        RunLoop::main().runUntilIdle();
    }
    std::vector<std::string> takeLines() {
        std::lock_guard lock(logMu_);
        return std::exchange(lines_, {});
    }
    // Matches a whole line exactly, not a part of it.
    bool logged(const std::vector<std::string>& lines, const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    TestHome home_;
    std::shared_ptr<KVFakeSession> session_ = std::make_shared<KVFakeSession>();
    std::shared_ptr<RecordingAnalytics> analytics_ = std::make_shared<RecordingAnalytics>();
    int sink_ = 0;
    std::mutex logMu_;
    std::vector<std::string> lines_;
};

}  // namespace rh::test
