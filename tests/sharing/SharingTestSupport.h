// What the sharing tests share: a home with a key window (alerts show), a test authority whose
// loopback servers the clients trust, and a search of the home's files for a text that must never
// be written.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/AppConfiguration.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "store/RHUserBasic.h"
#include "support/TestHome.h"
#include "support/net/TestCertificates.h"

namespace rh::test {

class SharingTest : public TestHomeTest {
protected:
    void SetUp() override {
        window_ = std::make_shared<Window>();
        window_->setRootViewController(std::make_shared<ViewController>());
        window_->makeKeyAndVisible();
    }
    void TearDown() override {
        RunLoop::main().runUntilIdle();
        AppConfiguration::resetForTesting();
    }
    // Turns the main loop until the condition holds (a minute of real time at most).
    static bool waitFor(const std::function<bool()>& condition) { return RunLoop::main().runUntil(condition, 60.0); }

    // The files of the home that contain the text.
    std::vector<std::string> filesContaining(const std::string& text) const {
        std::vector<std::string> found;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(home_.path(), ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (!it->is_regular_file(ec)) continue;
            std::ifstream in(it->path(), std::ios::binary);
            std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (content.find(text) != std::string::npos) found.push_back(it->path().string());
        }
        return found;
    }

    TestCertificateAuthority authority_;
    std::shared_ptr<Window> window_;
};

}  // namespace rh::test
