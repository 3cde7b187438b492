/*
 * Connects scene identifiers to factories, so that a storyboard can build the accounts screens on
 * request. registerAccountsScenes adds some scenes itself, checking first whether the identifier
 * is taken, and leaves the rest to the screen classes' own registration functions. No screen is
 * built by the registrations written out here; that happens when a factory runs.
 */
#include "accounts/AccountsScenes.h"

#include "accounts/RHChooseLanguageTableViewController.h"
#include "accounts/RHEditProfileTableViewController.h"
#include "accounts/RHFindAtFriendsViewController.h"
#include "accounts/RHFindFriendsAndTagsViewController.h"
#include "accounts/RHFindFriendsRootViewController.h"
#include "accounts/RHFindFriendsViewController.h"
#include "accounts/RHFindFriendsViewController2.h"
#include "accounts/RHLibraryViewController.h"
#include "accounts/RHSettingsTableViewController.h"
#include "accounts/RHUserRelationshipViewController.h"
#include "accounts/RHUserProfileCollectionViewController.h"
#include "accounts/SignInScenes.h"
#include "accounts/RHUserTableViewPlaceHolderViewController.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Storyboard.h"
#include "shell/RHNavigationController.h"
#include "widgets/AppLook.h"

namespace rh {

namespace {

// Covers the profile storyboard only. A scene already registered under the name stays and the new
// factory is dropped, so whoever registers first wins.
void registerOnce(const char* scene, Storyboard::SceneFactory factory) {
    if (Storyboard::hasScene(AppStoryboard::profileStoryboard(), scene)) return;
    Storyboard::registerScene(AppStoryboard::profileStoryboard(), scene, std::move(factory));
}

}  // namespace

void registerAccountsScenes() {
    // This scene belongs to the shared storyboard, which registerOnce does not reach, so the same
    // check is written out.
    if (!Storyboard::hasScene(AppStoryboard::sharedStoryboard(), RHUserTableViewPlaceHolderViewController::kSceneIdentifier)) {
        Storyboard::registerScene(AppStoryboard::sharedStoryboard(), RHUserTableViewPlaceHolderViewController::kSceneIdentifier,
                                  [] { return std::make_shared<RHUserTableViewPlaceHolderViewController>(); });
    }
    // The factory makes a new editor and a new navigation controller around it on each call, so no
    // edits carry over from an earlier showing.
    registerOnce("editProfileNav", [] {
        return RHNavigationController::withRoot(std::make_shared<RHEditProfileTableViewController>());
    });
    RHUserProfileCollectionViewController::registerScenes();
    RHLibraryViewController::registerScene();
    registerSignInScenes();
    registerOnce(RHRelationshipListScreen::kSceneIdentifier,
                 [] { return std::make_shared<RHUserRelationshipViewController>(); });
    // Written out for the same reason as above: the scene lives in the find-friends storyboard.
    if (!Storyboard::hasScene(AppStoryboard::findFriendsStoryboard(), RHFindFriendsViewController::kSceneIdentifier)) {
        Storyboard::registerScene(AppStoryboard::findFriendsStoryboard(), RHFindFriendsViewController::kSceneIdentifier,
                                  [] { return std::make_shared<RHFindFriendsViewController>(); });
    }
    RHFindFriendsViewController2::registerScenes();
    RHFindFriendsRootViewController::registerScenes();
    RHFindAtFriendsViewController::registerScenes();
    RHSettingsTableViewController::registerScenes();
    RHChooseLanguageTableViewController::registerScenes();
    RHFindFriendsAndTagsViewController::registerScenes();
}

}  // namespace rh
