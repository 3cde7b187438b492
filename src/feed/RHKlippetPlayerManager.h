// RHKlippetPlayerManager: the two looping players of the process. They are made from the scene
// "playerViewController" on demand and handed out alternately (playerA, playerB, playerA, ...);
// `currentPlayer` is the one handed out last, or after stopPlayers the one that was playing.
// Klippet cells take one each and keep it; the onboarding and sign-in screens take one through the
// shell's player source.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/graphics/Image.h"

namespace rh {

class RHSmoothVideoLoopViewController;

class RHKlippetPlayerManager {
public:
    static std::shared_ptr<RHSmoothVideoLoopViewController> dequeuePlayerInstance();
    // currentPlayer = playerA when it is started, else playerB when it is started, else none; then
    // both players end playing.
    static void stopPlayers();
    static void mutePlayers(bool mute);
    static ImagePtr screenshotFromPlayer();

    static std::shared_ptr<RHSmoothVideoLoopViewController> playerA();
    static std::shared_ptr<RHSmoothVideoLoopViewController> playerB();
    static std::shared_ptr<RHSmoothVideoLoopViewController> currentPlayer();
    // Hands dequeuePlayerInstance to the shell (onboarding, sign-in backgrounds).
    static void installInShell();
    static void resetForTesting();
};

}  // namespace rh
