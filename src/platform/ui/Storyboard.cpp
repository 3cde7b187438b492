#include "platform/ui/Storyboard.h"

#include <map>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/ui/UIConsistency.h"

namespace rh {

namespace {
struct StoryboardRegistry {
    std::map<std::pair<std::string, std::string>, Storyboard::SceneFactory> scenes;
    std::map<std::string, std::string> initial;
    std::map<std::string, Storyboard::NibFactory> nibs;
};
StoryboardRegistry& storyboardRegistry() {
    static StoryboardRegistry r;
    return r;
}
}  // namespace

void Storyboard::registerScene(const std::string& storyboard, const std::string& scene, SceneFactory factory) {
    RH_DCHECK_MAIN_THREAD();
    storyboardRegistry().scenes[{storyboard, scene}] = std::move(factory);
}

void Storyboard::setInitialScene(const std::string& storyboard, const std::string& scene) {
    RH_DCHECK_MAIN_THREAD();
    storyboardRegistry().initial[storyboard] = scene;
}

bool Storyboard::hasScene(const std::string& storyboard, const std::string& scene) {
    return storyboardRegistry().scenes.count({storyboard, scene}) > 0;
}

std::shared_ptr<ViewController> Storyboard::instantiateViewControllerWithIdentifier(const std::string& storyboard,
                                                                                   const std::string& scene) {
    RH_DCHECK_MAIN_THREAD();
    auto& r = storyboardRegistry();
    auto it = r.scenes.find({storyboard, scene});
    if (it == r.scenes.end()) {
        uiConsistencyFailure(UIRule::UnknownScene, "\"" + scene + "\" in storyboard \"" + storyboard + "\"");
        return nullptr;
    }
    auto factory = it->second;  // a factory may register further scenes
    auto controller = factory();
    if (!controller) return nullptr;
    controller->storyboardName_ = storyboard;
    controller->sceneIdentifier_ = scene;
    controller->awakeFromNib();
    return controller;
}

std::shared_ptr<ViewController> Storyboard::instantiateInitialViewController(const std::string& storyboard) {
    RH_DCHECK_MAIN_THREAD();
    auto& r = storyboardRegistry();
    auto it = r.initial.find(storyboard);
    if (it == r.initial.end()) {
        uiConsistencyFailure(UIRule::UnknownScene, "no initial scene in storyboard \"" + storyboard + "\"");
        return nullptr;
    }
    return instantiateViewControllerWithIdentifier(storyboard, it->second);
}

bool Storyboard::hasInitialScene(const std::string& storyboard) {
    auto& r = storyboardRegistry();
    return r.initial.count(storyboard) > 0;
}

void Storyboard::registerNib(const std::string& name, NibFactory factory) {
    RH_DCHECK_MAIN_THREAD();
    storyboardRegistry().nibs[name] = std::move(factory);
}

bool Storyboard::hasNib(const std::string& name) { return storyboardRegistry().nibs.count(name) > 0; }

std::shared_ptr<View> Storyboard::loadNib(const std::string& name) {
    RH_DCHECK_MAIN_THREAD();
    auto& r = storyboardRegistry();
    auto it = r.nibs.find(name);
    if (it == r.nibs.end()) {
        uiConsistencyFailure(UIRule::UnknownNib, "\"" + name + "\"");
        return nullptr;
    }
    auto factory = it->second;
    return factory();
}

void Storyboard::unregisterStoryboard(const std::string& storyboard) {
    RH_DCHECK_MAIN_THREAD();
    auto& r = storyboardRegistry();
    for (auto it = r.scenes.begin(); it != r.scenes.end();)
        it = it->first.first == storyboard ? r.scenes.erase(it) : std::next(it);
    r.initial.erase(storyboard);
}

}  // namespace rh
