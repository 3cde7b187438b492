/*
 * Connects the sign-in scene names to factories in the login storyboard, so that asking for a
 * scene by name yields the matching screen class.
 */
#include "accounts/SignInScenes.h"

#include "accounts/RHEmailLoginViewController.h"
#include "accounts/RHEmailRegisterViewController.h"
#include "accounts/RHFollowFeaturedUsersViewController.h"
#include "accounts/RHLoginViewController.h"
#include "accounts/RHRegisterAvatarViewController.h"
#include "platform/ui/Storyboard.h"
#include "widgets/AppLook.h"

namespace rh {

namespace {

template <class Screen>
void registerSignInScene(const char* scene) {
    // A name that is already taken is left alone: the first registration wins, and a repeated call
    // changes nothing. The factory makes a new screen on each run.
    if (Storyboard::hasScene(AppStoryboard::loginStoryboard(), scene)) return;
    Storyboard::registerScene(AppStoryboard::loginStoryboard(), scene, [] { return std::make_shared<Screen>(); });
}

}  // namespace

void registerSignInScenes() {
    registerSignInScene<RHLoginViewController>("login");
    registerSignInScene<RHEmailLoginViewController>("emailLogin");
    registerSignInScene<RHEmailRegisterViewController>("emailRegister");
    registerSignInScene<RHRegisterAvatarViewController>("registerAvatar");
    registerSignInScene<RHFollowFeaturedUsersViewController>("followFeaturedUser");
}

}  // namespace rh
