// The device's orientation and the interface's.
//
// DeviceOrientationState: how the device is held (Portrait when nothing said otherwise). set() is the
// device turning; the app may also force it (supportsForcing: yes here). Each change posts
// "DeviceOrientationDidChangeNotification".
//
// InterfaceOrientation: the orientation the interface shows. It follows the device within the mask
// of orientations the installed provider answers for the key window (bit 1 << orientation: portrait
// 2, upside down 4, landscape right 8, landscape left 16; all 30). Without a provider only portrait
// is allowed. A device turn outside the mask leaves the interface as it is; a provider whose mask no
// longer holds the interface's orientation turns it back to portrait at the next device change or
// update().
//
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace rh {

class Window;

enum class DeviceOrientation : int { Unknown = 0, Portrait = 1, PortraitUpsideDown = 2, LandscapeRight = 3, LandscapeLeft = 4 };

inline constexpr std::string_view kDeviceOrientationDidChangeNotification = "DeviceOrientationDidChangeNotification";

constexpr uint32_t orientationMaskBit(DeviceOrientation o) { return 1u << int(o); }
inline constexpr uint32_t kOrientationMaskPortraitOnly = 1u << 1;

class DeviceOrientationState {
public:
    static DeviceOrientation current();
    static void set(DeviceOrientation orientation);
    static bool supportsForcing() { return true; }
    static void resetForTesting();
};

class InterfaceOrientation {
public:
    using MaskProvider = std::function<uint32_t(Window* keyWindow)>;
    static void setSupportedOrientationsProvider(MaskProvider provider);
    static DeviceOrientation current();
    // Follows the device again within the provider's mask now.
    static void update();
    static void resetForTesting();
};

}  // namespace rh
