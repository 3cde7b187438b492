// The photo-moment grid's scene ("Discovery" / "photoStory"). The scene names the class of the list
// its grid shows, "RHPhotoStoryFetchResultsController"; when the kit loads the scene, the list is
// made by that name (RHListClassRegistry) and handed to the grid before awakeFromNib, so the grid
// arrives with its list, pull-to-refresh off and infinite scrolling on.
//
// Until the discover area's photo-moment screen registers its own grid, the scene builds the
// plain older grid. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "lists/screens/RHFetchResultsCollectionViewController.h"

namespace rh {

class RHPhotoStoryScene {
public:
    static constexpr const char* kStoryboard = "Discovery";
    static constexpr const char* kScene = "photoStory";
    static constexpr const char* kListClassName = "RHPhotoStoryFetchResultsController";

    using GridFactory = std::function<std::shared_ptr<RHFetchResultsCollectionViewController>()>;
    // Registers the klippet list classes and the scene; `makeGrid` builds the screen (default: the
    // plain older grid).
    static void registerScene(GridFactory makeGrid = {});
};

}  // namespace rh
