// RHCreateViewController: the create menu, the overlay through which every new klippet starts
// (scene "Shared" "createVC"; "createBindSongVC" is the same menu without the song choice, its shoot
// entry worded by a label of tag 1 inside `shootVideoView`). Its opener embeds it as a child whose view covers its own view and
// sets the handlers it supports (RHCreateMenu's seven blocks); unset handlers are skipped. The menu
// decides nothing about what follows.
//
// Each of the four entries (pick a song, shoot now to a random song, shoot with the original
// sound, import from the library) first asks the sign-in gate: signed out, the invitation shows and
// the menu stays as it was. Otherwise the menu's view is hidden, the analytics event ("shoot", with
// the entry's label; none for import) is recorded, and the handler runs. Below system version 8 the
// original-sound entry runs the shoot-first handler (the label stays "ShootFirstOriginal").
// Dismissing (`disappear`) needs no sign-in: it shows the navigation bar again, then runs
// `disappearBlock`.
//
// Import opens a sheet in the top-most screen: "photo slideshow", "photo moment (beta)" (only with
// the photo-story creation gate on and both the library and the camera offered as picker sources),
// "video", "cancel". A choice records ("shoot", "FromLibrary") and ("FromLibrary", <kind>) and runs
// its handler; the sheet holds the menu weakly, so a menu gone by then runs nothing.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/ViewController.h"
#include "shell/RHShellNeighbours.h"

namespace rh {

class RHCreateViewController : public ViewController, public RHCreateMenu {
public:
    static constexpr const char* kStoryboard = "Shared";
    static constexpr const char* kSceneIdentifier = "createVC";
    // Accessibility identifiers of the scene's entries.
    static constexpr const char* kPickMusicId = "create.pickMusic";
    static constexpr const char* kShootFirstId = "create.shootFirst";
    static constexpr const char* kOriginalSoundId = "create.originalSound";
    static constexpr const char* kImportId = "create.import";
    static constexpr const char* kDismissId = "create.dismiss";

    // The menu without the song choice, for openers whose klippet keeps a given song.
    static constexpr const char* kBindSongSceneIdentifier = "createBindSongVC";
    // The label inside shootVideoView of the song-bound menu that words its shoot entry.
    static constexpr int kShootLabelTag = 1;

    static std::shared_ptr<RHCreateViewController> makeFromScene();
    static std::shared_ptr<RHCreateViewController> makeBindSongFromScene();
    // Registers "createVC" and "createBindSongVC" unless they are (idempotent).
    static void registerScenes();

    // The entry areas of the scene.
    std::shared_ptr<View> pickMusicView() const { return pickMusicView_.lock(); }
    std::shared_ptr<View> shootVideoView() const { return shootVideoView_.lock(); }
    std::shared_ptr<View> importVideoView() const { return importVideoView_.lock(); }

    // The original-sound handler as the entry runs it: below system version 8 the shoot-first one.
    std::function<void()> effectiveOriginalSoundBlock() const;

    // The scene's actions.
    void selectMusic(Control& sender);
    void shootFirst(Control& sender);
    void originalSound(Control& sender);
    void importAction(Control& sender);
    void disappear(Control& sender);

    // The import sheet in the top-most screen's view; nullptr when no screen shows.
    std::shared_ptr<ActionSheet> importTapped();

protected:
    void viewDidLoad() override;

private:
    static std::shared_ptr<RHCreateViewController> makeMenu(bool bindSong);
    // Sign-in gate, hide, event; false when the gate refused.
    bool beginEntry(const std::optional<std::string>& eventLabel);
    static void run(const std::function<void()>& block);

    std::weak_ptr<View> pickMusicView_;
    std::weak_ptr<View> shootVideoView_;
    std::weak_ptr<View> importVideoView_;
    // The scene's buttons, in the order of kPickMusicId .. kDismissId (wired when the view loads).
    std::vector<std::weak_ptr<Button>> entryButtons_;
};

}  // namespace rh
