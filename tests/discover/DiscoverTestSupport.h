// The discover screens' fixture: a signed-in user ("me", 900) against the service double on the
// virtual clock, a fresh home, a window whose root is a navigation controller over a plain screen,
// the discover scenes, a recording stand-in for the stand-alone viewer ("Shared" "nonfeeds") with
// the viewer set-up seam recording what it is given, and the links posted to the router.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../api/ApiTestSupport.h"
#include "discover/DiscoverSeams.h"
#include "platform/kits/AnalyticsKit.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/UITestDriver.h"
#include "platform/ui/Window.h"

namespace rh::test {

// Stands in for the stand-alone viewer: what the seam handed it.
class RecordingViewer : public ViewController {
public:
    std::vector<KlippetViewerSetup> setups;
};

class DiscoverTest : public ApiServerTest {
protected:
    bool usesVirtualMainClock() const override { return true; }
    void SetUp() override;
    void TearDown() override;

    // Lets transitions and animations end (virtual time moves by 1.6 s).
    void settle();
    // Lets answers in and moves virtual time by `seconds`.
    void pump(double seconds = 0.3);
    size_t requestsTo(const std::string& fragment) const;
    bool waitForRequests(const std::string& fragment, size_t count);
    // Saves the server-data store's main context.
    void save();
    // The configuration lists (banners, top songs, top users) against the double: the social
    // client's sessions, a fresh key-value store and view model, and a signed-in social user.
    void useConfigurationLists();
    // Writes what the window shows to $REELHOP_REVIEW_SHOTS/<name>.png when that folder is set
    // (for a person to look at; nothing is compared).
    void reviewShot(const std::string& name);
    // The last label of an analytics event of that name (nullopt when none or unlabelled).
    static std::optional<std::string> lastLabel(const std::string& event);
    // The analytics kit's events of a kind, by name.
    static std::vector<std::string> analytics(AnalyticsKit::Kind kind);

    std::shared_ptr<Window> window_ = std::make_shared<Window>();
    UITestDriver driver_{window_.get()};
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<NavigationController> nav_;
    std::vector<std::string> links_;               // "url" of every link posted
    std::vector<void*> linkSenders_;               // their senders (raw, for identity checks)
    std::vector<std::shared_ptr<RecordingViewer>> viewers_;
    bool configurationLists_ = false;
};

}  // namespace rh::test
