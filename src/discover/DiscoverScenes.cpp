/*
 * Fills the app's storyboard registry and the discover seams with default factories, so that later
 * lookups by scene name or by seam find something to build. Nothing is constructed here: each
 * entry added directly is a lambda that makes a fresh object when asked. Those entries are written
 * only where the name or slot is still free, so whatever was installed before this call wins.
 */
#include "discover/DiscoverScenes.h"

#include "discover/RHCommunityTableViewController.h"
#include "discover/RHDiscoverSmallCells.h"
#include "discover/RHExploreScreens.h"
#include "discover/RHDiscoverViewController.h"
#include "discover/RHDiscoveryHeaderView.h"
#include "discover/RHDiscoveryHeaderViewController.h"
#include "discover/RHDiscoveryViewController.h"
#include "discover/RHMomentGrids.h"
#include "discover/RHSongDetailCollectionViewController.h"
#include "discover/RHTagDetailViewController.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "discover/RHVideoSimplePlayViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "widgets/AppLook.h"

namespace rh {

namespace discover_scenes_detail {

// The first registration of a name stays: a second call with the same scene returns before the
// factory is used, which lets the start-up and several tests run the whole list repeatedly.
void registerOnce(const char* scene, Storyboard::SceneFactory factory) {
    if (Storyboard::hasScene(AppStoryboard::discoveryStoryboard(), scene)) return;
    Storyboard::registerScene(AppStoryboard::discoveryStoryboard(), scene, std::move(factory));
}

}  // namespace discover_scenes_detail

void registerDiscoverScenes() {
    using discover_scenes_detail::registerOnce;
    using Chart = RHTopEventFetchedResultsTableViewController;
    registerOnce(RHCommunityTableViewController::kSceneIdentifier,
                 [] { return std::make_shared<RHCommunityTableViewController>(); });
    registerOnce(Chart::kSceneIdentifier, [] { return std::make_shared<Chart>(); });
    // The same chart class goes under two names: the bare one for openers that push it, this one
    // already wrapped for openers that present it.
    registerOnce(Chart::kNavSceneIdentifier,
                 [] { return RHNavigationController::withRoot(std::make_shared<Chart>()); });
    registerOnce(RHDiscoveryViewController::kSceneIdentifier, [] { return RHDiscoveryViewController::makeFromScene(); });
    registerOnce(RHDiscoveryHeaderViewController::kSceneIdentifier,
                 [] { return RHDiscoveryHeaderViewController::makeFromScene(); });
    registerMomentGridScenes();
    Chart::registerSchemeHandler();
    // The older explore screens and their links.
    registerExploreScenes();
    // Tab slot 1, and a recording stand-in for the search screen until the accounts screens give it.
    registerOnce(RHDiscoverViewController::kNavSceneIdentifier, [] { return RHDiscoverViewController::makeNavScene(); });
    registerOnce(RHDiscoverViewController::kSearchSceneIdentifier,
                 [] { return std::make_shared<RHDiscoverSearchStandIn>(); });
    // The banner player, the grid's header and the community user row, where nobody set others.
    if (!DiscoverSeams::hasBannerPlayerMaker())
        DiscoverSeams::setMakeBannerPlayer([] { return ViewController::make<RHVideoSimplePlayViewController>(); });
    if (!DiscoverSeams::hasDiscoveryHeaderMaker())
        DiscoverSeams::setMakeDiscoveryHeader([] { return std::make_shared<RHDiscoveryHeaderView>(); });
    // The cell is built with the identifier it is given, so it matches the one the table dequeues
    // by.
    if (!DiscoverSeams::hasCommUserCell())
        DiscoverSeams::setCommUserCell(
            [](const std::string& identifier) { return std::make_shared<RHCommUserCell>(TableViewCell::Style::Default, identifier); });
    // The hashtag page and the song page.
    RHTagDetailViewController::registerScene();
    RHSongDetailCollectionViewController::registerScenes();
}

}  // namespace rh
