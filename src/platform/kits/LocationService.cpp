/*
 * One service holds the device-wide state, and managers read position and authorisation through
 * it, keeping only their delegate, accuracy and updating flag. Managers enter the service's list
 * of raw pointers on construction and leave it on destruction. Status changes go to all listed
 * managers with a delegate, positions and failures only to those that are updating.
 */
#include "platform/kits/LocationService.h"

#include <algorithm>

#include "platform/foundation/Device.h"
#include "platform/base/TestingResets.h"

namespace rh {

LocationManager::LocationManager() { LocationService::shared().managers_.push_back(this); }

LocationManager::~LocationManager() {
    auto& m = LocationService::shared().managers_;
    // A delivery loop further up the stack may still hold this pointer in its copy, which is why
    // the loops look it up in the live list before touching it.
    m.erase(std::remove(m.begin(), m.end(), this), m.end());
}

std::optional<Location> LocationManager::location() const { return LocationService::shared().lastLocation(); }
bool LocationManager::locationServicesEnabled() { return LocationService::shared().servicesEnabled(); }
LocationAuthorizationStatus LocationManager::authorizationStatus() { return LocationService::shared().authorizationStatus(); }

bool LocationManager::respondsToRequestWhenInUseAuthorization() const { return Device::systemVersionAtLeast("8"); }

void LocationManager::requestWhenInUseAuthorization() {
    auto& s = LocationService::shared();
    if (s.status_ == LocationAuthorizationStatus::NotDetermined) s.showPrompt();
}

void LocationManager::startUpdatingLocation() {
    auto& s = LocationService::shared();
    updating_ = true;
    // Counts calls, not changes of state: two starts and one stop leave the counts at 2 and 1, and
    // the manager stopped.
    ++s.startCount_;
    if (s.status_ == LocationAuthorizationStatus::NotDetermined && s.servicesEnabled_) s.showPrompt();
}

void LocationManager::stopUpdatingLocation() {
    updating_ = false;
    ++LocationService::shared().stopCount_;
}

LocationService& LocationService::shared() {
    // Never destroyed: managers held by the app's own singletons (or any other object that lives
    // to the process's exit) unregister from it in their destructors, which may run after every
    // function-local static of this file is gone.
    static LocationService* const service = new LocationService();
    return *service;
}

void LocationService::resetForTesting() {
    auto& s = shared();
    s.servicesEnabled_ = true;
    s.status_ = LocationAuthorizationStatus::NotDetermined;
    s.promptVisible_ = false;
    s.promptCount_ = 0;
    s.lastLocation_.reset();
    s.startCount_ = 0;
    s.stopCount_ = 0;
    // The managers stay registered with their delegates; emptying the list would cut living
    // managers off from later deliveries.
    for (auto* m : s.managers_) m->updating_ = false;
}
RH_TESTING_RESET(Platform, [] { LocationService::resetForTesting(); });

void LocationService::showPrompt() {
    // Requests made while the prompt is up share it: a start followed by a permission request
    // gives a prompt count of 1.
    if (promptVisible_) return;
    promptVisible_ = true;
    ++promptCount_;
}

void LocationService::setServicesEnabled(bool enabled) {
    servicesEnabled_ = enabled;
    notifyStatus();
}

void LocationService::setAuthorizationStatus(LocationAuthorizationStatus status) {
    status_ = status;
    notifyStatus();
}

void LocationService::answerPrompt(bool allow) {
    if (!promptVisible_) return;
    // The prompt is closed and the status set before the delegates hear of it, so one that reads
    // the service back sees the finished state.
    promptVisible_ = false;
    if (allow) {
        status_ = Device::systemVersionAtLeast("8") ? LocationAuthorizationStatus::AuthorizedWhenInUse
                                                    : LocationAuthorizationStatus::AuthorizedAlways;
    } else {
        status_ = LocationAuthorizationStatus::Denied;
    }
    notifyStatus();
}

// Delegates may create, destroy, start or stop managers while being told: work on a copy and skip
// managers that went away meanwhile.
void LocationService::notifyStatus() {
    auto copy = managers_;
    for (auto* m : copy) {
        if (std::find(managers_.begin(), managers_.end(), m) == managers_.end()) continue;
        // Reads the status afresh for each manager: if a delegate changes it, the managers still
        // to come hear the newer value.
        if (m->delegate_) m->delegate_->locationManagerDidChangeAuthorizationStatus(*m, status_);
    }
}

void LocationService::deliverLocations(const std::vector<Location>& locations) {
    if (locations.empty()) return;
    // The last element counts as the newest. It is stored first, so a delegate asking its manager
    // for the location gets this batch's position.
    lastLocation_ = locations.back();
    auto copy = managers_;
    for (auto* m : copy) {
        if (std::find(managers_.begin(), managers_.end(), m) == managers_.end()) continue;
        // The flag is tested at the manager's turn, so one stopped by an earlier delegate in this
        // round is skipped.
        if (m->updating_ && m->delegate_) m->delegate_->locationManagerDidUpdateLocations(*m, locations);
    }
}

void LocationService::deliverFailure(const Error& error) {
    auto copy = managers_;
    for (auto* m : copy) {
        if (std::find(managers_.begin(), managers_.end(), m) == managers_.end()) continue;
        if (m->updating_ && m->delegate_) m->delegate_->locationManagerDidFailWithError(*m, error);
    }
}

bool LocationService::isAnyManagerUpdating() const {
    return std::any_of(managers_.begin(), managers_.end(), [](const LocationManager* m) { return m->updating_; });
}

}  // namespace rh
