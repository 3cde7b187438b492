// RHKlippetPlayerMenuHelper: the per-klippet actions other screens call one by one. Here so far:
// opening the share screen of a klippet (the cell's share button, the viewer's action bar) and
// the check before it that a service klippet's video has arrived.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>

namespace rh {

class Klippet;
class RHSmoothVideoLoopViewController;
class ViewController;

class RHKlippetPlayerMenuHelper {
public:
    // NO after the "Please Wait..." alert while a posted klippet's video is not in the media cache;
    // YES otherwise (a klippet never posted, id 0, always passes).
    static bool checkDownloading(const std::shared_ptr<Klippet>& klippet);
    // After checkDownloading: pauses the player and presents the share screen ("Main" "shareVC",
    // "shareVC_CN" in China mode) for the klippet in a new navigation controller, animated.
    static void shareKlippet(const std::shared_ptr<Klippet>& klippet,
                             const std::shared_ptr<RHSmoothVideoLoopViewController>& player,
                             ViewController* controller);
    // Sets the player's editTappedBlock to the menu of the klippet the player holds now. The block
    // holds that klippet strongly and the player and the list weakly; until the action sheet lands
    // it logs the klippet.
    static void buildMenuInPlayer(const std::shared_ptr<RHSmoothVideoLoopViewController>& player,
                                  const std::shared_ptr<ViewController>& list);
    // How many menus were installed in the process (for tests).
    static uint64_t menusBuilt();
};

}  // namespace rh
