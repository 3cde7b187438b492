// A fixture for the services: a fresh home and virtual main loop (TestHome), and every shared
// instance of the services, the kits and the stores' key-value manager forgotten before and after.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/kits/CrashReporter.h"
#include "platform/kits/LocationService.h"
#include "platform/kvstore/KVTransaction.h"
#include "services/RHConfigParametersViewModel.h"
#include "services/RHContext.h"
#include "services/RHCrashReportLogger.h"
#include "services/RHFeedsSwitchManager.h"
#include "services/RHOLocationManager.h"
#include "services/RHServiceSeams.h"
#include "services/RHTimeSyncer.h"
#include "store/RHCoreDataManager.h"
#include "store/RHOKVStoreManager.h"
#include "store/StoreSeams.h"
#include "support/TestHome.h"

namespace rh::test {

inline void resetServices() {
    RHConfigParametersViewModel::resetForTesting();
    RHFeedsSwitchManager::resetForTesting();
    RHContext::resetForTesting();
    RHTimeSyncer::resetForTesting();
    RHOLocationManager::resetForTesting();
    RHLoggerUtil::resetForTesting();
    RHServiceSeams::resetForTesting();
    RHOKVStoreManager::resetForTesting();
    RHCoreDataManager::resetForTesting();
    StoreSeams::resetForTesting();
    AppConfiguration::resetForTesting();
    AnalyticsKit::resetForTesting();
    CrashReporter::resetForTesting();
    LocationService::resetForTesting();
}

class ServicesTest : public TestHomeTest {
protected:
    void SetUp() override { resetServices(); }
    void TearDown() override { resetServices(); }

    // Writes rows of the collection "parameters" of the common database through its background
    // read-write connection, then turns the main loop so that the manager posts its did-update.
    static void writeParameters(const Value::Dictionary& pairs) {
        auto manager = RHOKVStoreManager::commonInstance();
        ASSERT_TRUE(manager);
        auto status = manager->bgReadwriteConnection()->readWrite([&](KVReadWriteTransaction& t) {
            for (const auto& [k, v] : pairs) t.setObject(v, k, kParametersCollection);
        });
        ASSERT_TRUE(status.ok());
        RunLoop::main().runUntilIdle();
    }
};

}  // namespace rh::test
