#include "shell/RHShellNeighbours.h"

#include "common/NotificationCenterAddition.h"
#include "content/RHKlippetFactory.h"
#include "platform/base/Log.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "services/RHConfigurationUtil.h"
#include "shell/RHNavigationController.h"
#include "shell/RHShellScenes.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace shell_neighbours_detail {
// An empty function means "not installed". Each caller tests for that first, since calling an
// empty std::function throws.
struct NeighbourSeams {
    std::function<std::shared_ptr<RHLoopPlayer>()> playerSource;
    std::function<std::shared_ptr<RHLibraryImport>()> importFactory;
    std::function<std::shared_ptr<Timer>()> pollingSetup;
    std::function<void()> pushSetUp;
    std::function<std::shared_ptr<Klippet>()> randomKlippet;
    std::function<void(const std::string&, std::shared_ptr<ViewController>)> deepLinkPoster;
    std::vector<std::string> postedLinks;
    // The stand-in player, one for the process as the shared players are.
    std::shared_ptr<RHLoopPlayerPlaceholder> placeholderPlayer;
};
// Built on the first call, so code that runs during static initialisation can already install a
// function here. Resetting assigns to this same object, so references to it stay valid.
NeighbourSeams& neighbourSeams() {
    static NeighbourSeams seams;
    return seams;
}

// The first registration of a scene wins, which also makes repeated calls harmless. The block
// makes a new screen each time it runs, so recorded calls are not shared between instances.
template <class Screen>
void registerStandIn(const char* storyboard, const char* scene) {
    if (Storyboard::hasScene(storyboard, scene)) return;
    Storyboard::registerScene(storyboard, scene, [] { return std::make_shared<Screen>(); });
}

// A scene that is a navigation controller with a stand-in as its first screen.
template <class Nav, class Screen>
void registerStandInNav(const char* storyboard, const char* scene) {
    if (Storyboard::hasScene(storyboard, scene)) return;
    Storyboard::registerScene(storyboard, scene, [] {
        return NavigationController::withRoot<Nav>(std::make_shared<Screen>());
    });
}
}  // namespace shell_neighbours_detail

using shell_neighbours_detail::neighbourSeams;

std::vector<std::string> RHShellNeighbours::unsetSeams() {
    const auto& s = neighbourSeams();
    std::vector<std::string> out;
    if (!s.playerSource) out.push_back("RHShellNeighbours.playerSource");
    if (!s.importFactory) out.push_back("RHShellNeighbours.libraryImportFactory");
    if (!s.pollingSetup) out.push_back("RHShellNeighbours.serverNotificationSetup");
    if (!s.pushSetUp) out.push_back("RHShellNeighbours.pushSetUp");
    if (!s.randomKlippet) out.push_back("RHShellNeighbours.randomKlippetFactory");
    if (!s.deepLinkPoster) out.push_back("RHShellNeighbours.deepLinkPoster");
    return out;
}

void RHShellNeighbours::setPlayerSource(std::function<std::shared_ptr<RHLoopPlayer>()> source) {
    neighbourSeams().playerSource = std::move(source);
}

std::shared_ptr<RHLoopPlayer> RHShellNeighbours::dequeuePlayerInstance() {
    auto& seams = neighbourSeams();
    // An installed source is asked on every call and its answer returned as it is, even null.
    if (seams.playerSource) return seams.playerSource();
    // Made on first need and then reused, so every caller shares its recorded calls, asset and
    // playing flag. It has to be owned by a shared_ptr, because its controller() hands out
    // shared().
    if (!seams.placeholderPlayer) seams.placeholderPlayer = std::make_shared<RHLoopPlayerPlaceholder>();
    return seams.placeholderPlayer;
}

void RHShellNeighbours::setLibraryImportFactory(std::function<std::shared_ptr<RHLibraryImport>()> factory) {
    neighbourSeams().importFactory = std::move(factory);
}

std::shared_ptr<RHLibraryImport> RHShellNeighbours::makeLibraryImport() {
    if (neighbourSeams().importFactory) return neighbourSeams().importFactory();
    return std::make_shared<RHLibraryImportPlaceholder>();
}

void RHShellNeighbours::setServerNotificationSetup(std::function<std::shared_ptr<Timer>()> setup) {
    neighbourSeams().pollingSetup = std::move(setup);
}

std::shared_ptr<Timer> RHShellNeighbours::setupServerNotification() {
    if (neighbourSeams().pollingSetup) return neighbourSeams().pollingSetup();
    // Returns a real repeating timer, so the caller can hold and invalidate it just as it would
    // the polling one. Each tick only logs.
    return Timer::scheduled(90, true, [](Timer&) { RH_LOG(Debug) << "new-klippet polling is not installed"; });
}

void RHShellNeighbours::setPushSetUp(std::function<void()> setUp) { neighbourSeams().pushSetUp = std::move(setUp); }

void RHShellNeighbours::pushSetUp() {
    if (neighbourSeams().pushSetUp) neighbourSeams().pushSetUp();
}

void RHShellNeighbours::setRandomKlippetFactory(std::function<std::shared_ptr<Klippet>()> factory) {
    neighbourSeams().randomKlippet = std::move(factory);
}

std::shared_ptr<Klippet> RHShellNeighbours::produceRandomKlippet() {
    if (neighbourSeams().randomKlippet) return neighbourSeams().randomKlippet();
    return RHKlippetFactory::produceRandomKlippet();
}

void RHShellNeighbours::setDeepLinkPoster(
    std::function<void(const std::string& url, std::shared_ptr<ViewController> sender)> poster) {
    neighbourSeams().deepLinkPoster = std::move(poster);
}

void RHShellNeighbours::postDeepLink(const std::string& url, std::shared_ptr<ViewController> sender) {
    auto& seams = neighbourSeams();
    // Recorded before the poster is looked at, so the list holds every link, delivered or not, in
    // call order. It grows until resetForTesting().
    seams.postedLinks.push_back(url);
    if (seams.deepLinkPoster)
        seams.deepLinkPoster(url, std::move(sender));
    else
        RH_LOG(Info) << "deep link without a router: " << url;
}

std::vector<std::string> RHShellNeighbours::postedDeepLinks() { return neighbourSeams().postedLinks; }

void RHShellNeighbours::registerPlaceholderScenes() {
    using namespace shell_neighbours_detail;
    registerStandInNav<NavigationController, RHFeedsHomePlaceholder>(kMainStoryboard, "feedsHomeNav");
    registerStandInNav<NavigationController, RHPlaceholderScreen>(kDiscoveryStoryboard, "segDiscoverViewCtrlNav");
    registerStandIn<RHPlaceholderScreen>(kNotificationStoryboard, "inbox");
    registerStandInNav<NavigationController, RHPlaceholderScreen>(kMusicStoryboard, "selectMusicTagsNav");
    registerStandInNav<NavigationController, RHProfilePlaceholder>(kProfileStoryboard, "userProfileColletionNav");
    registerStandIn<RHCreateMenuPlaceholder>(kSharedStoryboard, "createVC");
    registerStandInNav<RHNavigationController, RHCapturePlaceholder>(kMainStoryboard, "captureNav");
    registerStandIn<RHLoginPlaceholder>(kLoginStoryboard, "login");
    registerStandIn<RHFollowFeaturedUsersPlaceholder>(kLoginStoryboard, "followFeaturedUser");
    registerStandIn<RHPlaceholderScreen>(kMainStoryboard, "menu2");
    registerStandIn<RHPlaceholderScreen>(kDiscoveryStoryboard, "discoveryContainer");
    registerStandIn<RHImportVideoPlaceholder>(kMainStoryboard, "importVideo");
    registerStandIn<RHImportImagePlaceholder>(kMainStoryboard, "importImage");
    registerStandIn<RHPlaceholderScreen>(kMainStoryboard, "capturePreview");
    // The terms screen, the "Legal" storyboard's initial scene.
    if (!Storyboard::hasInitialScene("Legal")) {
        registerStandIn<RHPlaceholderScreen>("Legal", "legal");
        Storyboard::setInitialScene("Legal", "legal");
    }
}

void RHShellNeighbours::resetForTesting() { neighbourSeams() = {}; }
RH_TESTING_RESET(Screens, [] { RHShellNeighbours::resetForTesting(); });

void RHLoginPlaceholder::skipLogin() {
    record("skip");
    NotificationCenterAddition::postUserLoginStatusChangeNotification(Value("skipped"));
}

void RHFeedsHomePlaceholder::viewDidAppear(bool animated) {
    RHPlaceholderScreen::viewDidAppear(animated);
    auto& settings = RHConfigurationUtil::sharedInstance();
    // Once the flag is stored, later appearances stop here and leave the tab bar as it is.
    if (settings.shownFeedsTutorial().boolValue()) return;
    // The first-run tutorial is the real screen's; the stand-in marks it shown and shows the bar.
    settings.setShownFeedsTutorial(Value(true));
    record("tutorial shown");
    // The controller is null when the home is shown outside a tab bar; the flag and the record are
    // set all the same.
    if (auto* tabs = tabBarController()) tabs->setTabBarHidden(false, false);
}

// Only the call is noted, with "nil" marking a cleared player; the klippet itself is not kept.
void RHLoopPlayerPlaceholder::setKlippet(std::shared_ptr<Klippet> klippet) {
    record(klippet ? "setKlippet" : "setKlippet nil");
}

}  // namespace rh
