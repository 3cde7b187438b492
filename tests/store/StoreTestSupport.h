// Shared by the store tests: a fresh app home, a main run loop on a virtual clock owned by the
// test's thread, the store owner reopened per test, and the seams the entities read.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "common/CommonSeams.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "store/RHCoreDataManager.h"
#include "store/StoreSeams.h"
#include "support/TestHome.h"

namespace rh::test {

inline constexpr const char* kTestServerURL = "https://api.reelhop.test";
inline constexpr const char* kTestWebURL = "https://web.reelhop.test";

// A session whose user id the test sets.
struct FakeSession : StoreSessionSource {
    std::optional<std::string> userId;
    std::optional<std::string> currentUserId() const override { return userId; }
};

class StoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        RunLoop::resetMainForTesting(true);
        RHCoreDataManager::resetForTesting();
        CommonSeams::setServerURLProvider([] { return std::string(kTestServerURL); });
        AppConfiguration::shared().set("webBaseURL", std::string(kTestWebURL) + "/");
    }
    void TearDown() override {
        RHCoreDataManager::resetForTesting();
        CommonSeams::resetForTesting();
        StoreSeams::resetForTesting();
        AppConfiguration::resetForTesting();
    }

    std::shared_ptr<ManagedObjectContext> remote() { return AppContext::remoteContext(); }
    std::shared_ptr<ManagedObjectContext> local() { return AppContext::localContext(); }

    template <class T>
    std::shared_ptr<T> insert(ManagedObjectContext& context) {
        auto made = T::insertInManagedObjectContext(context);
        EXPECT_TRUE(made.ok()) << (made.ok() ? "" : made.error().debugDescription());
        return made.ok() ? made.value() : nullptr;
    }

    static void writeFile(const std::string& path, size_t bytes) {
        std::ofstream(path, std::ios::binary) << std::string(bytes, 'v');
    }

    TestHome home_;
};

}  // namespace rh::test
