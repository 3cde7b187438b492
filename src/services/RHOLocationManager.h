// RHOLocationManager: fetches the device's position once, for the nearby feed and for a place on a
// posted klippet. RHLocationManager adds the stored decision whether posts may carry the position.
//
// Fetch rules (fetchLocationWithCompletion):
//   1. a known position younger than one day is answered at once (updates stopped);
//   2. location services off: error 1 at once;
//   3. never asked: ask for when-in-use permission (system 8 on; system 7 starts updates, which
//      asks), queue the completion;
//   4. allowed (always or when in use; system 7: always only): start updates, queue the completion;
//   5. denied: error 2; restricted: error 3.
// Queued completions all get the first position of the next update, or the next failure, or the
// error of a permission change (1 services off, 2 denied, 3 restricted). Nothing limits how long a
// queued completion waits.
//
// One shared instance for the whole family, an RHLocationManager (the app always asks that class
// first). Main thread only: completions run on the main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/Error.h"
#include "platform/base/UniqueFunction.h"
#include "platform/base/Value.h"
#include "platform/kits/LocationService.h"

namespace rh {

inline constexpr std::string_view kRHOLocationManagerErrorDomain = "com.reelhop.RHOLocationManager";
enum RHOLocationManagerErrorReason : int64_t {
    RHOLocationManagerErrorReasonServiceNotEnabled = 1,
    RHOLocationManagerErrorReasonAuthDeny = 2,
    RHOLocationManagerErrorReasonAuthRestricted = 3,
};

inline constexpr std::string_view kPostLocationPermissionKey = "RHLocationManager_postLocationPermission";

class RHOLocationManager : public LocationManagerDelegate {
public:
    using FetchCompletion = UniqueFunction<void(std::optional<Location> location, std::optional<Error> error)>;
    // One day.
    static constexpr double kFreshPositionSeconds = 86400.0;
    // Three kilometres.
    static constexpr double kDesiredAccuracyMetres = 3000.0;

    static RHOLocationManager& sharedInstance();
    static void resetForTesting();
    ~RHOLocationManager() override;

    void fetchLocationWithCompletion(FetchCompletion completion);

    LocationManager& locationManager() { return *locationManager_; }
    size_t pendingCompletionCount() const { return completionBlocks_.size(); }

    void locationManagerDidUpdateLocations(LocationManager& manager, const std::vector<Location>& locations) override;
    void locationManagerDidFailWithError(LocationManager& manager, const Error& error) override;
    void locationManagerDidChangeAuthorizationStatus(LocationManager& manager,
                                                     LocationAuthorizationStatus status) override;

protected:
    RHOLocationManager();

private:
    void answerAll(std::optional<Location> location, std::optional<Error> error);
    static Error errorFor(RHOLocationManagerErrorReason reason);

    std::unique_ptr<LocationManager> locationManager_;
    std::vector<FetchCompletion> completionBlocks_;
    LocationAuthorizationStatus lastStatus_ = LocationAuthorizationStatus::NotDetermined;
};

class RHLocationManager : public RHOLocationManager {
public:
    static RHLocationManager& sharedInstance();

    // The stored decision (a boolean number), null when the user was never asked.
    Value postLocationPermission() const;
    // Stores the decision (null removes it) and synchronises at once.
    void setPostLocationPermission(Value permission);

    // The post steps' rule: an absent permission becomes the opposite of the signed-in user's
    // `hideLocation` flag (left absent while nobody is signed in); when the permission is YES the
    // position is fetched and `done` gets its latitude and longitude (0, 0 when none came); when it
    // is NO or absent `done` gets nothing.
    void locationForPost(UniqueFunction<void(std::optional<std::pair<double, double>> coordinates)> done);

private:
    friend class RHOLocationManager;
    RHLocationManager() = default;
};

}  // namespace rh
