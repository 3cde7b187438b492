// Windows coming on screen and leaving it (the notifications), and the interface following the
// device within the provider's mask.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "UITestSupport.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/InterfaceOrientation.h"
#include "platform/ui/WindowNotifications.h"

namespace rh::test {
namespace {

class WindowOrientationTest : public UIKitTest {
protected:
    void SetUp() override {
        for (auto name : {kWindowDidBecomeVisibleNotification, kWindowDidBecomeHiddenNotification})
            NotificationCenter::defaultCenter().addObserver(this, std::string(name), [this](const Notification& n) {
                heard_.push_back(n.name == kWindowDidBecomeVisibleNotification ? "visible" : "hidden");
            });
    }
    void TearDown() override { NotificationCenter::defaultCenter().removeObserver(this); }
    std::vector<std::string> heard_;
};

TEST_F(WindowOrientationTest, AWindowIsAnnouncedOnceWhenShownAndWhenHiddenOrGone) {
    auto other = std::make_shared<Window>();
    other->setHidden(false);
    EXPECT_TRUE(heard_.empty()) << "not announced before it is made key and visible";
    other->makeKeyAndVisible();
    other->makeKeyAndVisible();
    EXPECT_EQ(heard_, std::vector<std::string>{"visible"});
    other->setHidden(true);
    other->setHidden(true);
    other->setHidden(false);
    EXPECT_EQ(heard_, (std::vector<std::string>{"visible", "hidden", "visible"})) << "shown again";
    other.reset();
    EXPECT_EQ(heard_, (std::vector<std::string>{"visible", "hidden", "visible", "hidden"})) << "gone";
}

TEST_F(WindowOrientationTest, TheInterfaceFollowsTheDeviceWithinTheMask) {
    // Shared with the provider, which stays installed until the UI kit's reset after this body.
    auto mask = std::make_shared<uint32_t>(kOrientationMaskPortraitOnly);
    InterfaceOrientation::setSupportedOrientationsProvider([mask](Window*) { return *mask; });
    int changes = 0;
    NotificationCenter::defaultCenter().addObserver(&changes, std::string(kDeviceOrientationDidChangeNotification),
                                                    [&changes](const Notification&) { ++changes; });
    struct Case {
        uint32_t mask;
        DeviceOrientation device;
        DeviceOrientation shown;
    } cases[] = {
        {2, DeviceOrientation::LandscapeLeft, DeviceOrientation::Portrait},
        {30, DeviceOrientation::LandscapeRight, DeviceOrientation::LandscapeRight},
        {30, DeviceOrientation::PortraitUpsideDown, DeviceOrientation::PortraitUpsideDown},
        {30, DeviceOrientation::Unknown, DeviceOrientation::PortraitUpsideDown},  // lying flat: stays
        {2, DeviceOrientation::LandscapeLeft, DeviceOrientation::Portrait},       // the mask shrank
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(int(c.device));
        *mask = c.mask;
        DeviceOrientationState::set(c.device);
        EXPECT_EQ(DeviceOrientationState::current(), c.device);
        EXPECT_EQ(InterfaceOrientation::current(), c.shown);
    }
    EXPECT_EQ(changes, 5);
    DeviceOrientationState::set(DeviceOrientation::LandscapeLeft);
    EXPECT_EQ(changes, 5) << "no change, no notification";
    *mask = 30;
    InterfaceOrientation::update();
    EXPECT_EQ(InterfaceOrientation::current(), DeviceOrientation::LandscapeLeft);
    NotificationCenter::defaultCenter().removeObserver(&changes);
}

}  // namespace
}  // namespace rh::test
