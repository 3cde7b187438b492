// Shared fixture of the creation widgets' tests: a fresh home over the virtual clock, the "Main"
// scenes of the widgets, a key window and the UI test driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "capture/CaptureScenes.h"
#include "capture/CaptureSeams.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "support/TestHome.h"

namespace rh::test {

class CaptureWidgetTest : public TestHomeTest {
protected:
    void SetUp() override {
        registerCaptureScenes();
        CaptureSeams::resetForTesting();
        Device::setScreen(Size{320, 480}, 2);
    }
    void TearDown() override { CaptureSeams::resetForTesting(); }

    // Puts `root` in the key window and lets it appear.
    void show(const std::shared_ptr<ViewController>& root) {
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }
    static void runTurn() { RunLoop::main().runUntilIdle(); }

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
};

}  // namespace rh::test
