// The location fetch rules for each permission state, the queued completions, and the
// post-location permission.
#include <gtest/gtest.h>

#include "platform/foundation/Device.h"
#include "platform/foundation/UserDefaults.h"
#include "services/RHOLocationManager.h"
#include "ServicesTestSupport.h"

namespace rh {
namespace {

using Status = LocationAuthorizationStatus;

// The tests play the system's part through LocationService: they set its status, answer its prompt
// and deliver positions or failures, while the location manager under test queues or answers
// fetches. An Answer records what one fetch was told. Its call count tells a fetch still waiting
// (0) from one answered once (1) or twice. The status and services switch must be set before the
// fetch, because the manager decides at once whether to fail, prompt, start updates or reply with
// a known position.
struct Answer {
    int calls = 0;
    std::optional<Location> location;
    std::optional<Error> error;
};

// The completion holds a reference to the Answer, so the Answer must live as long as the fetch may
// still be answered. A later call overwrites the earlier result, and only calls shows that it
// happened.
RHOLocationManager::FetchCompletion recorder(Answer& a) {
    return [&a](std::optional<Location> l, std::optional<Error> e) {
        ++a.calls;
        a.location = l;
        a.error = e;
    };
}

// The age is taken off the present time, so 23 * 3600 gives a position stamped 82800 seconds ago.
Location fixAt(double lat, double lon, double ageSeconds = 0) {
    return Location{lat, lon, Date::now().addingSeconds(-ageSeconds), 50};
}

class RHOLocationManagerTest : public test::ServicesTest {
protected:
    void SetUp() override {
        test::ServicesTest::SetUp();
        Device::setSystemVersion("9.1");
    }
    // The table tests go on using this reference after LocationService::resetForTesting, so that
    // reset must keep the shared object in place.
    LocationService& service = LocationService::shared();
    static RHLocationManager& mgr() { return RHLocationManager::sharedInstance(); }
};

TEST_F(RHOLocationManagerTest, TheFamilySharesOneInstanceWithThreeKilometreAccuracy) {
    // The cast goes to the base class, so the comparison shows that both accessors return the same
    // object.
    EXPECT_EQ(static_cast<RHOLocationManager*>(&mgr()), &RHOLocationManager::sharedInstance());
    EXPECT_EQ(mgr().locationManager().desiredAccuracy(), 3000.0);
}

TEST_F(RHOLocationManagerTest, FetchRulesForEachState) {
    // Services being off gives error 1 even though the status is authorised. Denied gives 2 and
    // restricted 3. A status never determined raises the prompt and queues the fetch. System 7
    // also starts updates at once, whereas system 9 waits for the prompt's answer.
    struct Case {
        const char* name;
        const char* system;
        bool servicesOn;
        Status status;
        std::optional<int64_t> immediateError;  // else the completion is queued
        bool prompt, updating;
    } cases[] = {
        {"services off", "9.1", false, Status::AuthorizedWhenInUse, 1, false, false},
        {"never asked, system 9", "9.1", true, Status::NotDetermined, std::nullopt, true, false},
        {"never asked, system 7", "7.1.2", true, Status::NotDetermined, std::nullopt, true, true},
        {"when in use", "9.1", true, Status::AuthorizedWhenInUse, std::nullopt, false, true},
        {"always", "9.1", true, Status::AuthorizedAlways, std::nullopt, false, true},
        {"authorised, system 7", "7.1.2", true, Status::AuthorizedAlways, std::nullopt, false, true},
        {"denied", "9.1", true, Status::Denied, 2, false, false},
        {"restricted", "9.1", true, Status::Restricted, 3, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both sides are reset, since a prompt, running updates or a queued completion from the
        // previous row would falsify the checks. The manager is fetched again only after the new
        // status is set, so it starts out with that status.
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        Device::setSystemVersion(c.system);
        service.setServicesEnabled(c.servicesOn);
        service.setAuthorizationStatus(c.status);
        auto& m = RHLocationManager::sharedInstance();
        Answer a;
        m.fetchLocationWithCompletion(recorder(a));
        // An immediate error arrives inside the fetch call itself and leaves nothing in the queue,
        // so no later event can answer that fetch again.
        if (c.immediateError) {
            ASSERT_EQ(a.calls, 1);
            ASSERT_TRUE(a.error.has_value());
            EXPECT_EQ(a.error->domain(), "com.reelhop.RHOLocationManager");
            EXPECT_EQ(a.error->code(), *c.immediateError);
            EXPECT_EQ(a.error->userInfo().size(), 0u);
            EXPECT_EQ(m.pendingCompletionCount(), 0u);
        } else {
            EXPECT_EQ(a.calls, 0);
            EXPECT_EQ(m.pendingCompletionCount(), 1u);
        }
        EXPECT_EQ(service.isPromptVisible(), c.prompt);
        EXPECT_EQ(m.locationManager().isUpdatingLocation(), c.updating);
    }
}

TEST_F(RHOLocationManagerTest, AKnownPositionYoungerThanADayIsAnsweredAtOnce) {
    service.setAuthorizationStatus(Status::AuthorizedWhenInUse);
    // 23 hours is 82800 seconds, under the 86400 of a day, so the fetch is answered without
    // starting updates. The second position, at 25 hours or 90000 seconds, is too old, so that
    // fetch starts updates and waits.
    service.setLastLocation(fixAt(48.85, 2.35, 23 * 3600));
    Answer a;
    mgr().fetchLocationWithCompletion(recorder(a));
    ASSERT_EQ(a.calls, 1);
    EXPECT_DOUBLE_EQ(a.location->latitude, 48.85);
    EXPECT_EQ(service.startCount(), 0);
    EXPECT_FALSE(mgr().locationManager().isUpdatingLocation());

    service.setLastLocation(fixAt(48.85, 2.35, 25 * 3600));
    Answer b;
    mgr().fetchLocationWithCompletion(recorder(b));
    EXPECT_EQ(b.calls, 0);
    EXPECT_EQ(service.startCount(), 1);
    service.deliverLocations({fixAt(1, 2), fixAt(3, 4)});
    ASSERT_EQ(b.calls, 1);
    EXPECT_DOUBLE_EQ(b.location->latitude, 1);  // the first position of the update
    EXPECT_FALSE(mgr().locationManager().isUpdatingLocation());
}

TEST_F(RHOLocationManagerTest, TwoFetchesWhileThePromptIsUpGetTheSamePositionOnce) {
    Device::setSystemVersion("9.1");
    Answer a, b;
    mgr().fetchLocationWithCompletion(recorder(a));
    mgr().fetchLocationWithCompletion(recorder(b));
    // The second fetch joins the queue behind the prompt already showing and does not raise
    // another.
    EXPECT_EQ(service.promptCount(), 1);
    service.answerPrompt(true);
    EXPECT_TRUE(mgr().locationManager().isUpdatingLocation());
    service.deliverLocations({fixAt(31.23, 121.47)});
    service.deliverLocations({fixAt(0, 0)});  // updates were stopped: nobody hears this one
    ASSERT_EQ(a.calls, 1);
    ASSERT_EQ(b.calls, 1);
    EXPECT_DOUBLE_EQ(a.location->longitude, 121.47);
    EXPECT_DOUBLE_EQ(b.location->longitude, 121.47);
    EXPECT_EQ(mgr().pendingCompletionCount(), 0u);
}

TEST_F(RHOLocationManagerTest, DenyingThePromptAnswersEveryWaitingFetchWithError2) {
    Device::setSystemVersion("9.1");
    Answer a, b;
    mgr().fetchLocationWithCompletion(recorder(a));
    mgr().fetchLocationWithCompletion(recorder(b));
    service.answerPrompt(false);
    // ASSERT_EQ leaves the test if a fetch was not answered, so the error is not dereferenced when
    // it is empty.
    for (const Answer* x : {&a, &b}) {
        ASSERT_EQ(x->calls, 1);
        EXPECT_FALSE(x->location.has_value());
        EXPECT_EQ(x->error->code(), RHOLocationManagerErrorReasonAuthDeny);
    }
}

TEST_F(RHOLocationManagerTest, StatusChangesWhileWaiting) {
    // An allowed status keeps the fetch waiting even with services off. With services off, a
    // change to denied reports 1 and not 2, so the services switch outranks the status when the
    // error is chosen. Going back to not determined is no failure, and the fetch stays queued.
    struct Case {
        const char* name;
        bool servicesOff;
        Status to;
        std::optional<int64_t> error;  // nullopt: the completion keeps waiting
    } cases[] = {
        {"same status as last seen", false, Status::AuthorizedWhenInUse, std::nullopt},
        {"services switched off", true, Status::AuthorizedAlways, std::nullopt},  // allowed statuses restart updates
        {"services off, denied", true, Status::Denied, 1},
        {"denied in settings", false, Status::Denied, 2},
        {"restricted", false, Status::Restricted, 3},
        {"back to not determined", false, Status::NotDetermined, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        Device::setSystemVersion("9.1");
        service.setAuthorizationStatus(Status::AuthorizedWhenInUse);
        auto& m = RHLocationManager::sharedInstance();
        Answer a;
        m.fetchLocationWithCompletion(recorder(a));
        // Services go off before the status changes, because the error depends on what the manager
        // finds when it handles the change.
        if (c.servicesOff) service.setServicesEnabled(false);
        service.setAuthorizationStatus(c.to);
        if (c.error) {
            ASSERT_EQ(a.calls, 1);
            EXPECT_EQ(a.error->code(), *c.error);
            EXPECT_FALSE(m.locationManager().isUpdatingLocation());
        } else {
            EXPECT_EQ(a.calls, 0);
            EXPECT_EQ(m.pendingCompletionCount(), 1u);
        }
    }
}

TEST_F(RHOLocationManagerTest, ASourceFailureReachesEveryWaitingFetch) {
    service.setAuthorizationStatus(Status::AuthorizedAlways);
    Answer a, b;
    mgr().fetchLocationWithCompletion(recorder(a));
    mgr().fetchLocationWithCompletion(recorder(b));
    // No position is known yet, so both fetches are queued and each one asks for updates.
    EXPECT_EQ(service.startCount(), 2);  // a second fetch starts updates again
    service.deliverFailure(Error(std::string(kLocationErrorDomain), int64_t(LocationErrorCode::LocationUnknown), Value()));
    for (const Answer* x : {&a, &b}) {
        ASSERT_EQ(x->calls, 1);
        // The source's error is passed on with its own domain, unlike the errors the manager makes
        // itself.
        EXPECT_EQ(x->error->domain(), std::string(kLocationErrorDomain));
    }
    EXPECT_FALSE(mgr().locationManager().isUpdatingLocation());
}

TEST_F(RHOLocationManagerTest, ACompletionThatFetchesAgainIsQueuedForTheNextAnswer) {
    service.setAuthorizationStatus(Status::AuthorizedAlways);
    Answer second;
    int first = 0;
    mgr().fetchLocationWithCompletion([&](std::optional<Location>, std::optional<Error>) {
        ++first;
        // Clears the last known position, because one delivered just now would be recent enough to
        // answer the inner fetch at once and it would never reach the queue.
        service.setLastLocation(std::nullopt);
        mgr().fetchLocationWithCompletion(recorder(second));
    });
    service.deliverLocations({fixAt(1, 1)});
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second.calls, 0);
    // The inner fetch is added while the outer one is being answered. It must be neither answered
    // by the same delivery nor lost when the old queue is emptied.
    EXPECT_EQ(mgr().pendingCompletionCount(), 1u);
}

TEST_F(RHOLocationManagerTest, PostLocationPermission) {
    using Coordinates = std::optional<std::pair<double, double>>;
    // A stored permission wins: "allowed" still fetches although the user's location is hidden.
    // With none stored, a signed-in user's hidden flag decides and the result is saved, so hidden
    // stores NO and shown stores YES. Signed out, nothing is saved and no fetch is made.
    struct Case {
        const char* name;
        Value stored;
        std::optional<RHSignedInUserFacts> user;
        Value storedAfter;
        bool fetches;
    } cases[] = {
        {"never asked, signed out", Value(), std::nullopt, Value(), false},
        {"never asked, location hidden", Value(), RHSignedInUserFacts{0, true}, Value(false), false},
        {"never asked, location shown", Value(), RHSignedInUserFacts{0, false}, Value(true), true},
        {"allowed", Value(true), RHSignedInUserFacts{0, true}, Value(true), true},
        {"refused", Value(false), RHSignedInUserFacts{0, false}, Value(false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RHOLocationManager::resetForTesting();
        LocationService::resetForTesting();
        service.setAuthorizationStatus(Status::AuthorizedWhenInUse);
        auto& m = RHLocationManager::sharedInstance();
        m.setPostLocationPermission(c.stored);
        auto user = c.user;
        RHServiceSeams::setSignedInUserProvider([user] { return user; });
        int calls = 0;
        Coordinates got;
        m.locationForPost([&](Coordinates x) {
            ++calls;
            got = x;
        });
        EXPECT_EQ(m.postLocationPermission(), c.storedAfter);
        // The permission must also be in the user defaults under this key, not just in the
        // manager.
        EXPECT_EQ(UserDefaults::standard().objectForKey("RHLocationManager_postLocationPermission"), c.storedAfter);
        if (!c.fetches) {
            // Without permission the post is answered at once with no coordinates. This differs
            // from the allowed case below, where a failed fetch gives 0, 0.
            EXPECT_EQ(calls, 1);
            EXPECT_FALSE(got.has_value());
            continue;
        }
        EXPECT_EQ(calls, 0);
        service.deliverFailure(Error(std::string(kLocationErrorDomain), 0, Value()));
        ASSERT_EQ(calls, 1);
        EXPECT_EQ(got, Coordinates(std::make_pair(0.0, 0.0)));  // no position came: 0, 0
    }
    // A position that came is attached.
    RHLocationManager::sharedInstance().setPostLocationPermission(Value(true));
    Coordinates got;
    // The status set in the last row still holds and no last position is known, so this call waits
    // for the delivery below.
    RHLocationManager::sharedInstance().locationForPost([&](Coordinates x) { got = x; });
    service.deliverLocations({fixAt(35.68, 139.69)});
    EXPECT_EQ(got, Coordinates(std::make_pair(35.68, 139.69)));
}

}  // namespace
}  // namespace rh
