// Shared fixture of the profile views' tests: a fresh home over the virtual clock, both stores,
// the signed-in user 900, a 320-point screen, text measured at a fixed advance, a device that passes
// the animated-cover memory test, a key window and the UI test driver.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "accounts/AccountsScenes.h"
#include "accounts/AccountsSeams.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/foundation/Device.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"
#include "services/RHFeatures.h"
#include "store/Klippet.h"
#include "store/RHCoreDataManager.h"
#include "store/RHUserBasic.h"
#include "store/User.h"
#include "support/TestHome.h"

namespace rh::test {

// A messaging engine whose interface shows or not.
class SwitchMessaging final : public AccountsMessaging {
public:
    explicit SwitchMessaging(bool show) : show_(show) {}
    bool shouldShowUI() const override { return show_; }
    int connectionStatus() const override { return 0; }
    void shouldSendMessageWithUserId(const std::string&, PeerCompletion completion) override {
        completion(nullptr, std::nullopt);
    }
    std::shared_ptr<ViewController> chatScreen(const std::shared_ptr<AccountsChatPeer>&) override { return nullptr; }

private:
    bool show_;
};

class AccountsViewTest : public TestHomeTest {
protected:
    static constexpr uint64_t kRoomyMemory = 2ULL * 1024 * 1024 * 1024;

    void SetUp() override {
        RHCoreDataManager::resetForTesting();
        RHUserBasic::resetForTesting();
        AccountsSeams::resetForTesting();
        RHUserBasic::currentUser()->setUserId("900");
        RHUserBasic::currentUser()->setBid("me");
        Device::setScreen(Size{320, 568}, 2);
        Device::setSystemVersion("9.3");
        Device::setPhysicalMemory(kRoomyMemory);
        TextMeasurer::shared().setFixedAdvanceForTesting(8);
        RHFeatures::load();
        registerAccountsScenes();
    }
    void TearDown() override {
        TextMeasurer::shared().setFixedAdvanceForTesting(std::nullopt);
        AccountsSeams::resetForTesting();
        RHUserBasic::resetForTesting();
        RHCoreDataManager::resetForTesting();
    }

    static std::shared_ptr<ManagedObjectContext> local() { return AppContext::localContext(); }
    static std::shared_ptr<User> newUser(int64_t id) {
        auto user = *local()->insertNew<User>("User");
        user->setUserIDValue(id);
        return user;
    }
    static std::shared_ptr<Klippet> newKlippet() { return *local()->insertNew<Klippet>("Klippet"); }
    static void save() { ASSERT_TRUE(local()->saveToPersistentStoreAndWait().ok()); }

    // Puts `root` in the key window and lets it appear.
    void show(const std::shared_ptr<ViewController>& root) {
        window_->setRootViewController(root);
        window_->makeKeyAndVisible();
        RunLoop::main().runUntilIdle();
    }

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
};

}  // namespace rh::test
