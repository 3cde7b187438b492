/*
 * Turns delegate-style location updates into one-shot completions. A fetch either answers at once,
 * from a recent position or with an error, or queues its completion and starts updates or the
 * permission prompt. The delegate callbacks later drain that queue through answerAll and stop the
 * updates. Both sharedInstance functions lead to one object, so all callers share the queue and
 * the remembered permission status. Nothing here locks, so calls and callbacks must stay on one
 * thread.
 */
#include "services/RHOLocationManager.h"

#include "platform/base/Log.h"
#include "platform/foundation/Device.h"
#include "platform/foundation/UserDefaults.h"
#include "services/RHServiceSeams.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace {
std::unique_ptr<RHLocationManager> g_locationManager;
}  // namespace

RHOLocationManager& RHOLocationManager::sharedInstance() { return RHLocationManager::sharedInstance(); }

RHLocationManager& RHLocationManager::sharedInstance() {
    if (!g_locationManager) g_locationManager.reset(new RHLocationManager());
    return *g_locationManager;
}

// Destroys the manager with its queue: waiting completions are dropped unanswered, and references
// obtained earlier must not be used again. The next sharedInstance call builds a new one.
void RHOLocationManager::resetForTesting() { g_locationManager.reset(); }
RH_TESTING_RESET(Services, [] { RHOLocationManager::resetForTesting(); });

RHOLocationManager::RHOLocationManager() : locationManager_(std::make_unique<LocationManager>()) {
    locationManager_->setDelegate(this);
    locationManager_->setDesiredAccuracy(kDesiredAccuracyMetres);
}

// The body runs before the members are destroyed, so the platform manager lets go of this object
// while the queue still exists.
RHOLocationManager::~RHOLocationManager() { locationManager_->setDelegate(nullptr); }

Error RHOLocationManager::errorFor(RHOLocationManagerErrorReason reason) {
    return Error(std::string(kRHOLocationManagerErrorDomain), int64_t(reason), Value());
}

// A recent position is answered before services and permission are looked at, so it is given even
// when location has since been switched off or denied.
void RHOLocationManager::fetchLocationWithCompletion(FetchCompletion completion) {
    auto& manager = *locationManager_;
    if (auto known = manager.location()) {
        double age = Date::now().secondsSince(known->timestamp);
        // Strictly younger than the limit: a position 86399 s old is answered, one exactly 86400 s
        // old is fetched again. A timestamp ahead of the clock gives a negative age and counts as
        // fresh.
        if (age < kFreshPositionSeconds) {
            if (completion) completion(*known, std::nullopt);
            manager.stopUpdatingLocation();
            return;
        }
    }
    if (!LocationManager::locationServicesEnabled()) {
        if (completion) completion(std::nullopt, errorFor(RHOLocationManagerErrorReasonServiceNotEnabled));
        return;
    }
    auto status = LocationManager::authorizationStatus();
    // Kept so that the authorization callback can tell a change from a repeat of the status
    // already seen here.
    lastStatus_ = status;
    if (status == LocationAuthorizationStatus::NotDetermined) {
        // Queued before the prompt or the updates start, so a callback arriving during those calls
        // already finds it.
        completionBlocks_.push_back(std::move(completion));
        if (manager.respondsToRequestWhenInUseAuthorization()) {
            manager.requestWhenInUseAuthorization();
        } else {
            manager.startUpdatingLocation();
        }
        return;
    }
    bool allowed = Device::systemVersionAtLeast("8")
                       ? (status == LocationAuthorizationStatus::AuthorizedAlways ||
                          status == LocationAuthorizationStatus::AuthorizedWhenInUse)
                       : status == LocationAuthorizationStatus::AuthorizedAlways;
    if (allowed) {
        completionBlocks_.push_back(std::move(completion));
        manager.startUpdatingLocation();
        return;
    }
    std::optional<Error> error;
    if (status == LocationAuthorizationStatus::Denied) error = errorFor(RHOLocationManagerErrorReasonAuthDeny);
    if (status == LocationAuthorizationStatus::Restricted) error = errorFor(RHOLocationManagerErrorReasonAuthRestricted);
    if (error) {
        if (completion) completion(std::nullopt, std::move(error));
        return;
    }
    // When in use on system 7 (a status that system does not give): nothing can be fetched.
    if (completion) completion(std::nullopt, errorFor(RHOLocationManagerErrorReasonAuthDeny));
}

// Gives every queued completion the same result. With an empty queue it does nothing, so a
// callback that comes after the queue was drained answers nobody twice.
void RHOLocationManager::answerAll(std::optional<Location> location, std::optional<Error> error) {
    // Copied and emptied first: a completion may start another fetch.
    auto blocks = std::move(completionBlocks_);
    completionBlocks_.clear();
    for (auto& block : blocks) {
        if (block) block(location, error);
    }
}

void RHOLocationManager::locationManagerDidUpdateLocations(LocationManager& manager,
                                                           const std::vector<Location>& locations) {
    // An empty list yields neither a position nor an error, so a completion must cope with both
    // being absent.
    std::optional<Location> first;
    if (!locations.empty()) first = locations.front();
    answerAll(first, std::nullopt);
    manager.stopUpdatingLocation();
}

void RHOLocationManager::locationManagerDidFailWithError(LocationManager& manager, const Error& error) {
    answerAll(std::nullopt, error);
    manager.stopUpdatingLocation();
}

void RHOLocationManager::locationManagerDidChangeAuthorizationStatus(LocationManager& manager,
                                                                     LocationAuthorizationStatus status) {
    // A grant only starts the updates; queued completions go on waiting for the position or
    // failure that follows.
    if (status == LocationAuthorizationStatus::AuthorizedWhenInUse ||
        status == LocationAuthorizationStatus::AuthorizedAlways) {
        manager.startUpdatingLocation();
        return;
    }
    // Only a fetch sets lastStatus_, so this compares with the status at the latest fetch that
    // reached the permission check. After a fetch at NotDetermined, a callback still reporting
    // NotDetermined is ignored and the completion keeps waiting for the user's choice.
    if (status == lastStatus_) return;
    std::optional<Error> error;
    // Services being off outranks the reported status: Denied with services off gives error 1, not
    // 2.
    if (!LocationManager::locationServicesEnabled()) {
        error = errorFor(RHOLocationManagerErrorReasonServiceNotEnabled);
    } else if (status == LocationAuthorizationStatus::Denied) {
        error = errorFor(RHOLocationManagerErrorReasonAuthDeny);
    } else if (status == LocationAuthorizationStatus::Restricted) {
        error = errorFor(RHOLocationManagerErrorReasonAuthRestricted);
    }
    // A status without an error, such as NotDetermined with services on, leaves the queue waiting.
    if (!error) return;
    answerAll(std::nullopt, std::move(error));
    manager.stopUpdatingLocation();
}

Value RHLocationManager::postLocationPermission() const {
    return UserDefaults::standard().objectForKey(kPostLocationPermissionKey);
}

void RHLocationManager::setPostLocationPermission(Value permission) {
    auto& defaults = UserDefaults::standard();
    defaults.setObject(std::move(permission), kPostLocationPermissionKey);
    auto status = defaults.synchronize();
    if (!status.ok()) RH_LOG(Error) << "post-location permission not saved: " << status.error().localizedDescription();
}

void RHLocationManager::locationForPost(UniqueFunction<void(std::optional<std::pair<double, double>>)> done) {
    Value permission = postLocationPermission();
    // Null means undecided. The default is stored once derived, so later changes of hideLocation
    // no longer alter it; hideLocation true stores false.
    if (permission.isNull()) {
        if (auto user = RHServiceSeams::signedInUser()) {
            permission = Value(!user->hideLocation);
            setPostLocationPermission(permission);
        }
    }
    // With nobody signed in the permission is still null and counts as a no, but is not stored, so
    // the next post decides afresh.
    if (!permission.boolValue()) {
        if (done) done(std::nullopt);
        return;
    }
    // The fetch error is dropped: a denial or failure reaches the caller as 0, 0, while nullopt is
    // kept for posts that may not carry a position.
    fetchLocationWithCompletion([done = std::move(done)](std::optional<Location> location, std::optional<Error>) mutable {
        if (!done) return;
        if (location) {
            done(std::make_pair(location->latitude, location->longitude));
        } else {
            done(std::make_pair(0.0, 0.0));
        }
    });
}

}  // namespace rh
