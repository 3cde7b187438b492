/*
 * Ties a storyboard scene to a builder that makes the grid and gives it a list created by class
 * name.
 */
#include "lists/screens/RHPhotoStoryScene.h"

#include "lists/RHKlippetListsFetchResultsController.h"
#include "lists/RHListClassRegistry.h"
#include "platform/ui/Storyboard.h"

namespace rh {

void RHPhotoStoryScene::registerScene(GridFactory makeGrid) {
    registerKlippetListClasses();
    Storyboard::registerScene(kStoryboard, kScene, [makeGrid]() -> std::shared_ptr<ViewController> {
        // A factory that is set but returns null makes the scene null too, without the default
        // grid.
        auto grid = makeGrid ? makeGrid() : std::make_shared<RHFetchResultsCollectionViewController>();
        if (!grid) return nullptr;
        grid->setFetchedResultsController(RHListClassRegistry::makeList(kListClassName));
        return grid;
    });
}

}  // namespace rh
