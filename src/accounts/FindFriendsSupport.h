// What the two find-friends screens (the tabbed one and the single list with search) share: the
// linked account their lists load from, the links' helpers and their scene and link registration.
//
// registerFindFriendsScenes<Screen>(): `Screen` as its scene of the find-friends storyboard and an
// app navigation controller around a new one as its navigation scene (each only once), and its two
// link handlers (the default method and "processActionSheet:") under its class name.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "shell/RHURLSchemaUtil.h"
#include "widgets/AppLook.h"

namespace rh {

class RHUserSocialMedia;
class Value;
class ViewController;

// The linked account the lists load from.
std::shared_ptr<RHUserSocialMedia> findFriendsChosenAccount();
// The screen a link asks to show from.
std::shared_ptr<ViewController> findFriendsSchemePresenter(const Value& argument);
// A link parameter's text ("" when missing).
std::string findFriendsQueryText(const Value& params, const char* key);

template <class Screen>
void registerFindFriendsScenes() {
    const char* friends = AppStoryboard::findFriendsStoryboard();
    if (!Storyboard::hasScene(friends, Screen::kSceneIdentifier))
        Storyboard::registerScene(friends, Screen::kSceneIdentifier, [] { return std::make_shared<Screen>(); });
    if (!Storyboard::hasScene(friends, Screen::kNavSceneIdentifier)) {
        Storyboard::registerScene(friends, Screen::kNavSceneIdentifier, [] {
            return NavigationController::withRoot<RHNavigationController>(std::make_shared<Screen>());
        });
    }
    RHURLSchemaUtil::registerHandlerClass(
        Screen::kSchemeClassName,
        {{std::string(kDefaultSchemeMethod), [](const Value& argument) { Screen::processScheme(argument); }},
         {"processActionSheet:", [](const Value& argument) { Screen::processActionSheet(argument); }}});
}

}  // namespace rh
