// The location facility as tests drive it: prompt, status changes, fixes and failures reach the
// delegates of the managers that asked for them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

#include "platform/foundation/Device.h"
#include "platform/kits/LocationService.h"
#include "support/TestHome.h"

namespace rh {
namespace {

struct RecordingDelegate : LocationManagerDelegate {
    std::vector<std::vector<Location>> updates;
    std::vector<Error> failures;
    std::vector<LocationAuthorizationStatus> statuses;
    void locationManagerDidUpdateLocations(LocationManager&, const std::vector<Location>& l) override {
        updates.push_back(l);
    }
    void locationManagerDidFailWithError(LocationManager&, const Error& e) override { failures.push_back(e); }
    void locationManagerDidChangeAuthorizationStatus(LocationManager&, LocationAuthorizationStatus s) override {
        statuses.push_back(s);
    }
};

// Held to the process's exit, as the app's location singleton holds its manager.
std::unique_ptr<LocationManager> g_managerHeldToExit;

class LocationServiceTest : public test::TestHomeTest {
protected:
    void SetUp() override { LocationService::resetForTesting(); }
    void TearDown() override { LocationService::resetForTesting(); }
    LocationService& service = LocationService::shared();
};

TEST_F(LocationServiceTest, PromptAnswerSetsTheStatusBySystemVersionAndTellsDelegates) {
    struct Case {
        const char* system;
        bool allow;
        LocationAuthorizationStatus expected;
    } cases[] = {
        {"9.1", true, LocationAuthorizationStatus::AuthorizedWhenInUse},
        {"7.1.2", true, LocationAuthorizationStatus::AuthorizedAlways},
        {"9.1", false, LocationAuthorizationStatus::Denied},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.system);
        LocationService::resetForTesting();
        Device::setSystemVersion(c.system);
        LocationManager manager;
        RecordingDelegate delegate;
        manager.setDelegate(&delegate);
        if (manager.respondsToRequestWhenInUseAuthorization()) {
            manager.requestWhenInUseAuthorization();
        } else {
            manager.startUpdatingLocation();  // system 7 asks when updates start
        }
        EXPECT_TRUE(service.isPromptVisible());
        service.answerPrompt(c.allow);
        EXPECT_FALSE(service.isPromptVisible());
        EXPECT_EQ(LocationManager::authorizationStatus(), c.expected);
        ASSERT_EQ(delegate.statuses.size(), 1u);
        EXPECT_EQ(delegate.statuses[0], c.expected);
    }
}

TEST_F(LocationServiceTest, FixesAndFailuresReachOnlyUpdatingManagers) {
    LocationManager updating, idle;
    RecordingDelegate a, b;
    updating.setDelegate(&a);
    idle.setDelegate(&b);
    service.setAuthorizationStatus(LocationAuthorizationStatus::AuthorizedWhenInUse);
    updating.startUpdatingLocation();
    Location fix{31.2, 121.5, Date::now(), 100};
    service.deliverLocations({fix});
    service.deliverFailure(Error(std::string(kLocationErrorDomain), int64_t(LocationErrorCode::Network), Value()));
    EXPECT_EQ(a.updates.size(), 1u);
    EXPECT_EQ(a.failures.size(), 1u);
    EXPECT_TRUE(b.updates.empty());
    EXPECT_TRUE(b.failures.empty());
    ASSERT_TRUE(idle.location().has_value());  // the last fix is known to every manager
    EXPECT_DOUBLE_EQ(idle.location()->latitude, 31.2);
}

TEST_F(LocationServiceTest, ADelegateThatDestroysAnotherManagerDuringDeliveryIsSafe) {
    struct Killer : RecordingDelegate {
        std::unique_ptr<LocationManager>* victim = nullptr;
        void locationManagerDidChangeAuthorizationStatus(LocationManager& m, LocationAuthorizationStatus s) override {
            RecordingDelegate::locationManagerDidChangeAuthorizationStatus(m, s);
            victim->reset();
        }
    };
    LocationManager first;  // told first: it destroys the second before its turn
    auto second = std::make_unique<LocationManager>();
    Killer killer;
    killer.victim = &second;
    first.setDelegate(&killer);
    RecordingDelegate other;
    second->setDelegate(&other);
    service.setAuthorizationStatus(LocationAuthorizationStatus::Denied);
    EXPECT_EQ(killer.statuses.size(), 1u);
    EXPECT_TRUE(other.statuses.empty());
}

TEST(LocationServiceExitTest, AManagerDestroyedAtExitAfterTheServiceWasFirstUsedUnregistersSafely) {
    // The service is first used after the holder above was made, so an ordinary static service
    // would be gone by the time the holder's destructor runs at exit.
    EXPECT_EXIT(
        {
            LocationService::shared();
            g_managerHeldToExit = std::make_unique<LocationManager>();
            g_managerHeldToExit->startUpdatingLocation();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace rh
