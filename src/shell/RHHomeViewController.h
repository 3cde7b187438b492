// RHHomeViewController: the older home screen (the feeds with a side menu, a create panel and a
// leftward swipe into discover). The app's own flow no longer opens it; it stays available as a
// scene class. What it decides: the side menu's items, the checks on a library video, and when a
// swipe goes on into discover.
//
// Main thread.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ui/ViewController.h"

namespace rh {

class Button;

class RHHomeViewController : public ViewController {
public:
    static constexpr double kMinVideoSeconds = 4;
    static constexpr double kMaxVideoSeconds = 180;
    static constexpr double kSwipeDistance = 110;
    static constexpr double kSwipeVelocity = 1000;
    static constexpr double kDiscoverDelay = 0.3;
    static constexpr int kSnapshotTag = 9999999;

    void viewDidLoad() override;
    StatusBarStyle preferredStatusBarStyle() const override { return StatusBarStyle::LightContent; }

    void showMenu();
    void hideMenu();
    void hideMenu(bool animated, bool play);
    void openMenu(int type);
    bool isMenuShown() const { return menuShown_; }
    void pushToDiscoverWithAnimation();
    int discoverPushes() const { return discoverPushes_; }

    // The checks on a picked library video: the localised message of the warning, nullopt when
    // the video may be imported (a video track, 4 to 180 seconds).
    static std::optional<std::string> checkLibraryVideo(const std::string& path);
    // Whether a released leftward pan goes on into discover: moved at least 110 points left, or
    // released at 1000 points per second or more to the left (negative x is leftward).
    static bool swipeGoesToDiscover(double translationX, double velocityX);

    // The library import: a single-selection picker of videos (and photos when the photo-story
    // gate is on); a picked video is checked (a warning alert names what is wrong) and opens the
    // scene "importVideo", a picked photo the crop scene "importImage"; a cancel only closes.
    void importVideo();
    // The scene the import opened last (nullptr before).
    std::shared_ptr<ViewController> openedImport() const { return openedImport_; }

    std::shared_ptr<Button> createButton() const { return createButton_; }

private:
    std::shared_ptr<ViewController> menu_;
    std::shared_ptr<Button> createButton_;
    std::shared_ptr<ViewController> openedImport_;
    bool menuShown_ = false;
    int discoverPushes_ = 0;
};

}  // namespace rh
