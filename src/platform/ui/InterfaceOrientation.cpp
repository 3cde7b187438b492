/*
 * Holds the device's and the interface's orientation in one shared state and derives the second
 * from the first through the provider's mask. A device change is stored, then update() runs, and
 * only then is the notification posted, so observers read the interface orientation already
 * settled.
 */
#include "platform/ui/InterfaceOrientation.h"

#include <string>
#include <utility>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Window.h"

namespace rh {

namespace interface_orientation_detail {

struct State {
    DeviceOrientation device = DeviceOrientation::Portrait;
    DeviceOrientation interface = DeviceOrientation::Portrait;
    InterfaceOrientation::MaskProvider provider;
};

State& state() {
    static State s;
    return s;
}

}  // namespace interface_orientation_detail

using interface_orientation_detail::state;

DeviceOrientation DeviceOrientationState::current() { return state().device; }

void DeviceOrientationState::set(DeviceOrientation orientation) {
    RH_DCHECK_MAIN_THREAD();
    // Repeating the current orientation does not consult the provider again; a changed mask needs
    // update().
    if (state().device == orientation) return;
    state().device = orientation;
    InterfaceOrientation::update();
    NotificationCenter::defaultCenter().post(std::string(kDeviceOrientationDidChangeNotification));
}

void DeviceOrientationState::resetForTesting() {
    // The provider stays installed here, unlike in InterfaceOrientation::resetForTesting().
    state().device = DeviceOrientation::Portrait;
    state().interface = DeviceOrientation::Portrait;
}

void InterfaceOrientation::setSupportedOrientationsProvider(MaskProvider provider) {
    RH_DCHECK_MAIN_THREAD();
    // Installing a provider leaves the interface as it is until the next update().
    state().provider = std::move(provider);
}

DeviceOrientation InterfaceOrientation::current() { return state().interface; }

void InterfaceOrientation::update() {
    RH_DCHECK_MAIN_THREAD();
    auto& s = state();
    const uint32_t mask = s.provider ? s.provider(Window::keyWindow()) : kOrientationMaskPortraitOnly;
    // With mask 10 (2 + 8), LandscapeRight is followed, while LandscapeLeft (16) keeps a portrait
    // interface.
    if (s.device != DeviceOrientation::Unknown && (mask & orientationMaskBit(s.device))) {
        s.interface = s.device;
    } else if (!(mask & orientationMaskBit(s.interface))) {
        s.interface = DeviceOrientation::Portrait;
    }
}

void InterfaceOrientation::resetForTesting() {
    state() = interface_orientation_detail::State{};
}

}  // namespace rh
