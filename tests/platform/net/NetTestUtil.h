// Helpers of the HTTP layer's tests: a fixture with a fresh home and a main loop on the real
// clock, and an awaiter that counts how often a completion was called.
#pragma once

#include <gtest/gtest.h>

#include <optional>

#include "support/TestHome.h"
#include "platform/base/Completion.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/net/CookieStorage.h"
#include "platform/net/HttpSession.h"

namespace rh::test {

template <class T>
class Awaiter {
public:
    Completion<T> completion() {
        return [this](Result<T> r) {
            ++calls;
            result.emplace(std::move(r));
        };
    }
    // Turns the main loop until the completion ran (real time limit).
    bool wait(double seconds = 60.0) {
        return RunLoop::main().runUntil([this] { return result.has_value(); }, seconds);
    }
    const Result<T>& get() { return *result; }

    std::optional<Result<T>> result;
    int calls = 0;
};

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::resetMainForTesting(false);
        CookieStorage::resetForTesting();
    }
    void TearDown() override { CookieStorage::resetForTesting(); }

    // A session with short defaults for tests.
    std::shared_ptr<HttpSession> makeSession(HttpSession::Configuration config = {}) {
        return HttpSession::create(std::move(config));
    }
    // Lets queued deliveries run (progress reports that follow a completion, late chunks).
    void drain() { RunLoop::main().runUntil([] { return false; }, 0.2); }

    TestHome home_;
};

}  // namespace rh::test
