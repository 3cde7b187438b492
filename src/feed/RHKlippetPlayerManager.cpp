/*
 * Shares two looping players among all klippet screens, making each on first demand and then
 * handing them out in turn. The pair and the player handed out last live in one process-wide
 * record that all the functions here read or change. Installing it in the shell makes the dequeue
 * function the shell's source of players.
 */
#include "feed/RHKlippetPlayerManager.h"

#include "feed/RHSmoothVideoLoopViewController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHShellNeighbours.h"
#include "widgets/AppLook.h"

namespace rh {

namespace {

// `current` is null or one of the other two, never a third player.
struct KlippetPlayers {
    std::shared_ptr<RHSmoothVideoLoopViewController> a, b, current;
};

KlippetPlayers& klippetPlayers() {
    static KlippetPlayers players;
    return players;
}

std::shared_ptr<RHSmoothVideoLoopViewController> makeLoopPlayer() {
    auto controller = std::dynamic_pointer_cast<RHSmoothVideoLoopViewController>(
        Storyboard::instantiateViewControllerWithIdentifier(AppStoryboard::sharedStoryboard(),
                                                            RHSmoothVideoLoopViewController::kSceneIdentifier));
    // Falls back to the class's own factory when the storyboard gives no player of this type. The
    // view is loaded at once, so callers get a player whose view exists.
    if (!controller) controller = RHSmoothVideoLoopViewController::makeFromScene();
    controller->loadViewIfNeeded();
    return controller;
}

}  // namespace

std::shared_ptr<RHSmoothVideoLoopViewController> RHKlippetPlayerManager::dequeuePlayerInstance() {
    auto& p = klippetPlayers();
    if (p.a && p.b) {
        // Successive calls give a, b, a, b, so the player handed out before stays untouched while
        // the next is set up. When current is null the turn goes to a.
        p.current = p.current == p.a ? p.b : p.a;
        return p.current;
    }
    if (!p.a) {
        p.a = makeLoopPlayer();
        p.current = p.a;
    } else {
        p.b = makeLoopPlayer();
        p.current = p.b;
    }
    return p.current;
}

void RHKlippetPlayerManager::stopPlayers() {
    auto& p = klippetPlayers();
    // Looks for the started player before endPlay is called on both; if both are started, a is
    // chosen.
    if (p.a && p.a->started()) p.current = p.a;
    else if (p.b && p.b->started()) p.current = p.b;
    else p.current = nullptr;
    if (p.a) p.a->endPlay();
    if (p.b) p.b->endPlay();
}

void RHKlippetPlayerManager::mutePlayers(bool mute) {
    auto& p = klippetPlayers();
    // Reaches only the players that exist now; one made later does not get this setting here.
    for (const auto& player : {p.a, p.b}) {
        if (!player) continue;
        if (mute) player->mute();
        else player->unmute();
    }
}

ImagePtr RHKlippetPlayerManager::screenshotFromPlayer() {
    // Null until a player is dequeued, and after stopPlayers found none started.
    auto current = klippetPlayers().current;
    return current ? current->screenshotFromPlayer() : nullptr;
}

std::shared_ptr<RHSmoothVideoLoopViewController> RHKlippetPlayerManager::playerA() { return klippetPlayers().a; }
std::shared_ptr<RHSmoothVideoLoopViewController> RHKlippetPlayerManager::playerB() { return klippetPlayers().b; }
std::shared_ptr<RHSmoothVideoLoopViewController> RHKlippetPlayerManager::currentPlayer() {
    return klippetPlayers().current;
}

void RHKlippetPlayerManager::installInShell() {
    // The scene is registered first, so it is known by the time the shell asks for a player.
    RHSmoothVideoLoopViewController::registerScene();
    RHShellNeighbours::setPlayerSource([]() -> std::shared_ptr<RHLoopPlayer> { return dequeuePlayerInstance(); });
}

void RHKlippetPlayerManager::resetForTesting() {
    auto& p = klippetPlayers();
    for (const auto& player : {p.a, p.b})
        if (player) player->endPlay();
    // Drops this record's references, so the next dequeue builds a new first player.
    p = KlippetPlayers{};
}

}  // namespace rh
