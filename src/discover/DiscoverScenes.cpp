#include "discover/DiscoverScenes.h"

#include "discover/RHCommunityTableViewController.h"
#include "discover/RHDiscoveryHeaderViewController.h"
#include "discover/RHDiscoveryViewController.h"
#include "discover/RHMomentGrids.h"
#include "discover/RHSongDetailCollectionViewController.h"
#include "discover/RHTagDetailViewController.h"
#include "discover/RHTopEventFetchedResultsTableViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "widgets/AppLook.h"

namespace rh {

namespace discover_scenes_detail {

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
    registerOnce(Chart::kNavSceneIdentifier,
                 [] { return NavigationController::withRootViewController(std::make_shared<Chart>()); });
    registerOnce(RHDiscoveryViewController::kSceneIdentifier, [] { return RHDiscoveryViewController::makeFromScene(); });
    registerOnce(RHDiscoveryHeaderViewController::kSceneIdentifier,
                 [] { return RHDiscoveryHeaderViewController::makeFromScene(); });
    registerMomentGridScenes();
    Chart::registerSchemeHandler();
    RHTagDetailViewController::registerScene();
    RHSongDetailCollectionViewController::registerScenes();
}

}  // namespace rh
