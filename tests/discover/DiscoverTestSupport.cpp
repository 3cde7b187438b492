#include "DiscoverTestSupport.h"

#include "../shell/ShellTestSupport.h"
#include "discover/DiscoverScenes.h"
#include "api/NQClient.h"
#include "platform/foundation/Keychain.h"
#include "platform/foundation/NotificationCenter.h"
#include "shell/RHConfigItemViewModel.h"
#include "store/RHOKVStoreManager.h"
#include "store/RHOUser.h"
#include "platform/render/Screenshot.h"
#include "platform/render/Renderer.h"
#include "platform/ui/Storyboard.h"
#include "services/RHFeatures.h"
#include "shell/RHURLSchemaUtil.h"
#include "store/RHCoreDataManager.h"
#include "widgets/AppLook.h"

namespace rh::test {

void DiscoverTest::SetUp() {
    ApiServerTest::SetUp();
    installMillisecondDateTransformer();
    RHSessionToken::setProvider([] { return std::string("session-token"); });
    signInSession("me", "900");
    DiscoverSeams::resetForTesting();
    registerDiscoverScenes();
    Storyboard::registerScene(AppStoryboard::sharedStoryboard(), "nonfeeds", [this] {
        viewers_.push_back(std::make_shared<RecordingViewer>());
        return viewers_.back();
    });
    DiscoverSeams::setConfigureKlippetViewer([](ViewController& viewer, const KlippetViewerSetup& setup) {
        auto* recording = dynamic_cast<RecordingViewer*>(&viewer);
        if (!recording) return false;
        recording->setups.push_back(setup);
        return true;
    });
    root_ = ViewController::make();
    root_->view()->setBackgroundColor(Color::rgb255(238, 238, 238));
    nav_ = NavigationController::withRootViewController(root_);
    window_->setRootViewController(nav_);
    window_->makeKeyAndVisible();
    NotificationCenter::defaultCenter().addObserver(this, std::string(kSchemaRequestNotification),
                                                    [this](const Notification& n) {
                                                        links_.push_back(n.userInfo["url"].stringValue());
                                                        linkSenders_.push_back(schemeSenderOf(n.object).get());
                                                    });
    settle();
}

void DiscoverTest::TearDown() {
    NotificationCenter::defaultCenter().removeObserver(this);
    window_->setRootViewController(nullptr);
    nav_.reset();
    root_.reset();
    viewers_.clear();
    settle();
    Storyboard::unregisterStoryboard(AppStoryboard::sharedStoryboard());
    Storyboard::unregisterStoryboard(AppStoryboard::discoveryStoryboard());
    DiscoverSeams::resetForTesting();
    RHURLSchemaUtil::resetForTesting();
    resetPipeline();
    // The gates load as at a process's start: the next test's first ask writes the cover setting's
    // default into its own home, as every launch on a new install does.
    RHFeatures::resetForTesting();
    RHUserBasic::resetForTesting();
    ApiServerTest::TearDown();
    if (configurationLists_) {
        RHConfigItemViewModel::resetForTesting();
        RHOKVStoreManager::resetForTesting();
    }
}

void DiscoverTest::settle() {
    for (int i = 0; i < 4; ++i) {
        driver_.settle();
        driver_.advance(0.4);
    }
    driver_.settle();
}

void DiscoverTest::pump(double seconds) {
    drain(0.05);
    driver_.advance(seconds);
    drain(0.05);
}

size_t DiscoverTest::requestsTo(const std::string& fragment) const {
    size_t n = 0;
    for (const auto& r : double_->service().requests())
        if (r.target.find(fragment) != std::string::npos) ++n;
    return n;
}

bool DiscoverTest::waitForRequests(const std::string& fragment, size_t count) {
    return waitFor([&] { return requestsTo(fragment) >= count; }, 60);
}

void DiscoverTest::save() { ASSERT_TRUE(AppContext::remoteContext()->saveToPersistentStoreAndWait().ok()); }

void DiscoverTest::useConfigurationLists() {
    NQClient::configureSessionsForTesting({authority_.certificateDer()}, {{kOwnHost, "127.0.0.1"}});
    RHOKVStoreManager::resetForTesting();
    RHConfigItemViewModel::resetForTesting();
    configurationLists_ = true;
    auto me = JSONAdapter::modelOfClass<RHOUser>(Value{{"userId", 900}, {"bid", "me"}});
    ASSERT_TRUE(me.ok());
    ASSERT_TRUE(KeychainStore::appSharedKeychain().setString("tok", RHOUser::kTokenKey).ok());
    RHOUser::updateCurrentUser(*me);
}

void DiscoverTest::reviewShot(const std::string& name) {
    const char* folder = std::getenv("REELHOP_REVIEW_SHOTS");
    if (!folder || !*folder) return;
    installRenderingHooks();
    auto shot = driver_.screenshot();
    ASSERT_TRUE(shot);
    ASSERT_TRUE(Screenshot::writePNG(*shot, std::string(folder) + "/" + name + ".png").ok());
}

std::optional<std::string> DiscoverTest::lastLabel(const std::string& event) {
    const auto& records = AnalyticsKit::shared().records(AnalyticsKit::Kind::Event);
    for (auto it = records.rbegin(); it != records.rend(); ++it)
        if (it->name == event) return it->label;
    return std::nullopt;
}

std::vector<std::string> DiscoverTest::analytics(AnalyticsKit::Kind kind) {
    std::vector<std::string> names;
    for (const auto& r : AnalyticsKit::shared().records(kind)) names.push_back(r.name);
    return names;
}

}  // namespace rh::test
