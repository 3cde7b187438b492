// What the app shell's screens need of neighbour screens and services that other parts of the app
// build: small interfaces that the real screens implement, and recording stand-ins registered under
// the same storyboard scenes until the real ones replace them. Each stand-in records the calls it
// gets (`calls`), so tests and a headless run see what the shell asked.
//
// Scenes (storyboard, identifier): "Main" "feedsHomeNav" (home feeds: its first appearance stores
// shownFeedsTutorial and shows the tab bar), "Discovery" "segDiscoverViewCtrlNav", "Notification"
// "inbox", "Music" "selectMusicTagsNav", "Profile" "userProfileColletionNav" (first screen answers
// RHProfileScreen), "Shared" "createVC" (RHCreateMenu), "Main" "captureNav" (first screen answers
// RHCaptureScreen), "Login" "login" (RHLoginScreen), "Login" "followFeaturedUser"
// (RHFollowFeaturedUsersScreen); for the legacy home: "Main" "menu2", "Discovery"
// "discoveryContainer", "Main" "importVideo" (RHImportVideoScreen), "Main" "importImage"
// (RHImportImageScreen), "Main" "capturePreview"; the terms screen, "Legal" "legal" (the storyboard's
// initial scene, unless it has one).
//
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/ViewController.h"
#include "shell/ShellWidgets.h"

namespace rh {

class Klippet;

// The sign-in screen, embedded as the onboarding's last page.
class RHLoginScreen {
public:
    virtual ~RHLoginScreen() = default;
    virtual void setHasWizard(bool hasWizard) = 0;
    virtual void setIsAfterLogout(bool afterLogout) = 0;
    virtual void startPlay() = 0;
    virtual void pause() = 0;
    // The skip button: announces "UserLoginStatusChange" with "skipped".
    virtual void skipLogin() = 0;
};

// The library import scenes' inputs, as the legacy home hands them over: the video import gets the
// picked video and its first picture, the photo crop screen the picked picture.
class RHImportVideoScreen {
public:
    virtual ~RHImportVideoScreen() = default;
    virtual void setVideo(const std::string& path, ImagePtr thumbnail) = 0;
};

class RHImportImageScreen {
public:
    virtual ~RHImportImageScreen() = default;
    virtual void setImage(ImagePtr image) = 0;
};

// The first-run follow suggestions.
class RHFollowFeaturedUsersScreen {
public:
    virtual ~RHFollowFeaturedUsersScreen() = default;
    virtual void setDismissBlock(std::function<void()> block) = 0;
};

// The profile-photo step of e-mail sign-up (a marker: the launch screen leaves it alone).
class RHRegisterAvatarScreen {
public:
    virtual ~RHRegisterAvatarScreen() = default;
};

// The own profile, first screen of the profile slot.
class RHProfileScreen {
public:
    virtual ~RHProfileScreen() = default;
    virtual void setNeedReload(bool needReload) = 0;
};

// The capture screen, first screen of "captureNav".
class RHCaptureScreen {
public:
    virtual ~RHCaptureScreen() = default;
    virtual void setOriginalSoundCapture(bool originalSound) = 0;
    // The klippet a duet is recorded beside.
    virtual void setDuetKlippet(std::shared_ptr<Klippet> klippet) = 0;
};

// The create menu's handlers, each called with no arguments.
class RHCreateMenu {
public:
    virtual ~RHCreateMenu() = default;
    std::function<void()> disappearBlock, selectMusicBlock, shootFirstBlock, originalSoundBlock, importVideoBlock,
        importPhotoMomentBlock, importPhotoSlideshowBlock;
};

// One of the two shared looping players.
class RHLoopPlayer {
public:
    virtual ~RHLoopPlayer() = default;
    virtual std::shared_ptr<ViewController> controller() = 0;
    virtual void setKlippet(std::shared_ptr<Klippet> klippet) = 0;
    virtual void setShouldShowDetail(bool show) = 0;
    virtual void setShouldPauseWhenTapped(bool pause) = 0;
    // A bundle video (a path).
    virtual void setAsset(const std::string& path) = 0;
    virtual void startPlay() = 0;
    virtual void pause() = 0;
};

// The library import coordinator of the create menu.
class RHLibraryImport {
public:
    virtual ~RHLibraryImport() = default;
    virtual void setBelongingViewController(std::weak_ptr<ViewController> controller) = 0;
    virtual void videoTapped() = 0;
    virtual void photoMomentTapped() = 0;
    virtual void photoSlideshowTapped() = 0;
};

class RHShellNeighbours {
public:
    // The shared player (RHKlippetPlayerManager's dequeue) and the import coordinator; the stand-ins
    // unless the real ones are installed.
    static void setPlayerSource(std::function<std::shared_ptr<RHLoopPlayer>()> source);
    static std::shared_ptr<RHLoopPlayer> dequeuePlayerInstance();
    static void setLibraryImportFactory(std::function<std::shared_ptr<RHLibraryImport>()> factory);
    static std::shared_ptr<RHLibraryImport> makeLibraryImport();
    // The new-klippet count polling (it polls at once, then every 90 s); a timer that polls
    // nothing unless the real one is installed.
    static void setServerNotificationSetup(std::function<std::shared_ptr<Timer>()> setup);
    static std::shared_ptr<Timer> setupServerNotification();
    // Push registration of a signed-in user; nothing unless installed.
    static void setPushSetUp(std::function<void()> setUp);
    static void pushSetUp();
    // The klippet for "shoot first": a new klippet on a random built-in song.
    static void setRandomKlippetFactory(std::function<std::shared_ptr<Klippet>()> factory);
    static std::shared_ptr<Klippet> produceRandomKlippet();

    // Posts an app deep link to the router with its sender; recorded (postedDeepLinks) unless the
    // router is installed.
    static void setDeepLinkPoster(std::function<void(const std::string& url, std::shared_ptr<ViewController> sender)> poster);
    static void postDeepLink(const std::string& url, std::shared_ptr<ViewController> sender);
    static std::vector<std::string> postedDeepLinks();

    // Registers the stand-ins of the scenes above that nobody registered yet.
    static void registerPlaceholderScenes();
    // The seams nobody installed, by name (the start-up check lists them).
    static std::vector<std::string> unsetSeams();
    static void resetForTesting();
};

// ---- Stand-ins ----

// A neighbour screen not built yet: records what it was asked.
class RHPlaceholderScreen : public RHTableViewPlaceholderViewController {
public:
    std::vector<std::string> calls;
    void record(std::string call) { calls.push_back(std::move(call)); }
};

class RHLoginPlaceholder : public RHPlaceholderScreen, public RHLoginScreen {
public:
    void setHasWizard(bool v) override { record(std::string("setHasWizard ") + (v ? "YES" : "NO")); }
    void setIsAfterLogout(bool v) override { record(std::string("setIsAfterLogout ") + (v ? "YES" : "NO")); }
    void startPlay() override { record("startPlay"); playing = true; }
    void pause() override { record("pause"); playing = false; }
    // The skip button: posts "UserLoginStatusChange" with "skipped".
    void skipLogin() override;
    void skip() { skipLogin(); }
    bool playing = false;
};

class RHFollowFeaturedUsersPlaceholder : public RHPlaceholderScreen, public RHFollowFeaturedUsersScreen {
public:
    void setDismissBlock(std::function<void()> block) override { dismissBlock = std::move(block); }
    // The done button.
    void done() {
        if (dismissBlock) dismissBlock();
    }
    std::function<void()> dismissBlock;
};

class RHProfilePlaceholder : public RHPlaceholderScreen, public RHProfileScreen {
public:
    void setNeedReload(bool v) override { record(std::string("setNeedReload ") + (v ? "YES" : "NO")); }
};

class RHCapturePlaceholder : public RHPlaceholderScreen, public RHCaptureScreen {
public:
    void setOriginalSoundCapture(bool v) override {
        record(std::string("setOriginalSoundCapture ") + (v ? "YES" : "NO"));
    }
    void setDuetKlippet(std::shared_ptr<Klippet> klippet) override {
        record("setDuetKlippet");
        duetKlippet = std::move(klippet);
    }
    std::shared_ptr<Klippet> duetKlippet;
};

class RHCreateMenuPlaceholder : public RHPlaceholderScreen, public RHCreateMenu {};

class RHImportVideoPlaceholder : public RHPlaceholderScreen, public RHImportVideoScreen {
public:
    void setVideo(const std::string& path, ImagePtr picture) override {
        videoPath = path;
        thumbnail = std::move(picture);
        record("setVideo " + path);
    }
    std::string videoPath;
    ImagePtr thumbnail;
};

class RHImportImagePlaceholder : public RHPlaceholderScreen, public RHImportImageScreen {
public:
    void setImage(ImagePtr picture) override {
        image = std::move(picture);
        record("setImage");
    }
    ImagePtr image;
};

// The home feeds: its first appearance stores shownFeedsTutorial and shows the tab bar.
class RHFeedsHomePlaceholder : public RHPlaceholderScreen {
public:
    void viewDidAppear(bool animated) override;
};

class RHLoopPlayerPlaceholder : public RHPlaceholderScreen, public RHLoopPlayer {
public:
    std::shared_ptr<ViewController> controller() override { return shared(); }
    void setKlippet(std::shared_ptr<Klippet> klippet) override;
    void setShouldShowDetail(bool v) override { record(std::string("setShouldShowDetail ") + (v ? "YES" : "NO")); }
    void setShouldPauseWhenTapped(bool v) override {
        record(std::string("setShouldPauseWhenTapped ") + (v ? "YES" : "NO"));
    }
    void setAsset(const std::string& path) override {
        asset = path;
        record("setAsset " + path);
    }
    void startPlay() override { record("startPlay"); playing = true; }
    void pause() override { record("pause"); playing = false; }
    std::string asset;
    bool playing = false;
};

class RHLibraryImportPlaceholder : public RHLibraryImport {
public:
    void setBelongingViewController(std::weak_ptr<ViewController> controller) override { belonging = controller; }
    void videoTapped() override { calls.push_back("videoTapped"); }
    void photoMomentTapped() override { calls.push_back("photoMomentTapped"); }
    void photoSlideshowTapped() override { calls.push_back("photoSlideshowTapped"); }
    std::weak_ptr<ViewController> belonging;
    std::vector<std::string> calls;
};

}  // namespace rh
