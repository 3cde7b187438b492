// The device's location facility: LocationManager (what app code uses: last known position,
// authorisation status, the permission request, start and stop of updates, a delegate) over
// LocationService (the device side: the services switch, the app's authorisation, the permission
// prompt, positions and failures), which tests drive and a real position source may feed later.
//
// Delivery: every delegate callback runs synchronously on the thread that drives the service,
// which must be the main thread (as the platform calls its location delegates on the main thread).
// Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/base/Date.h"
#include "platform/base/Error.h"

namespace rh {

struct Location {
    double latitude = 0;   // degrees
    double longitude = 0;  // degrees
    Date timestamp;
    double horizontalAccuracy = 0;  // metres
};

// The platform's numbering.
enum class LocationAuthorizationStatus : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    AuthorizedAlways = 3,  // "authorised" on system 7
    AuthorizedWhenInUse = 4,
};

// Failures of the position source.
inline constexpr std::string_view kLocationErrorDomain = "reelhop.location";
enum class LocationErrorCode : int64_t { LocationUnknown = 0, Denied = 1, Network = 2 };

class LocationManager;

class LocationManagerDelegate {
public:
    virtual ~LocationManagerDelegate() = default;
    virtual void locationManagerDidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) = 0;
    virtual void locationManagerDidFailWithError(LocationManager& manager, const Error& error) = 0;
    virtual void locationManagerDidChangeAuthorizationStatus(LocationManager& manager,
                                                             LocationAuthorizationStatus status) = 0;
};

class LocationManager {
public:
    LocationManager();
    ~LocationManager();
    LocationManager(const LocationManager&) = delete;
    LocationManager& operator=(const LocationManager&) = delete;

    // Not owned; must outlive the manager or be cleared.
    void setDelegate(LocationManagerDelegate* delegate) { delegate_ = delegate; }
    LocationManagerDelegate* delegate() const { return delegate_; }
    double desiredAccuracy() const { return desiredAccuracy_; }
    void setDesiredAccuracy(double metres) { desiredAccuracy_ = metres; }

    // The most recent position the device knows, if any.
    std::optional<Location> location() const;
    static bool locationServicesEnabled();
    static LocationAuthorizationStatus authorizationStatus();

    // The when-in-use request exists from system 8 on.
    bool respondsToRequestWhenInUseAuthorization() const;
    // Shows the permission prompt while the status is not determined; otherwise does nothing.
    void requestWhenInUseAuthorization();
    // Starts updates; while the status is not determined this also shows the prompt (as system 7
    // does). Positions and failures reach the delegate only while updating.
    void startUpdatingLocation();
    void stopUpdatingLocation();
    bool isUpdatingLocation() const { return updating_; }

private:
    friend class LocationService;
    LocationManagerDelegate* delegate_ = nullptr;
    double desiredAccuracy_ = 0;
    bool updating_ = false;
};

class LocationService {
public:
    static LocationService& shared();
    // Services on, status not determined, no position, no prompt, counters zero.
    static void resetForTesting();

    bool servicesEnabled() const { return servicesEnabled_; }
    // Switches location services; every manager's delegate hears the (unchanged) authorisation
    // status, as the platform reports a switch.
    void setServicesEnabled(bool enabled);

    LocationAuthorizationStatus authorizationStatus() const { return status_; }
    // Sets the app's authorisation (as the user does in the system settings) and tells every
    // manager's delegate.
    void setAuthorizationStatus(LocationAuthorizationStatus status);

    bool isPromptVisible() const { return promptVisible_; }
    int promptCount() const { return promptCount_; }
    // The user answers the prompt: allowed gives when-in-use (always, on system 7), refused gives
    // denied; every manager's delegate is told. Does nothing without a visible prompt.
    void answerPrompt(bool allow);

    std::optional<Location> lastLocation() const { return lastLocation_; }
    void setLastLocation(std::optional<Location> location) { lastLocation_ = location; }

    // A new fix: it becomes the last position and goes to the delegate of every updating manager.
    void deliverLocations(const std::vector<Location>& locations);
    // A failure of the source, to the delegate of every updating manager.
    void deliverFailure(const Error& error);

    int startCount() const { return startCount_; }
    int stopCount() const { return stopCount_; }
    bool isAnyManagerUpdating() const;

private:
    friend class LocationManager;
    LocationService() = default;
    void notifyStatus();
    void showPrompt();

    bool servicesEnabled_ = true;
    LocationAuthorizationStatus status_ = LocationAuthorizationStatus::NotDetermined;
    bool promptVisible_ = false;
    int promptCount_ = 0;
    std::optional<Location> lastLocation_;
    int startCount_ = 0;
    int stopCount_ = 0;
    std::vector<LocationManager*> managers_;
};

}  // namespace rh
