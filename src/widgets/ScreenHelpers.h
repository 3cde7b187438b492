// What a screen uses to show the shared overlays and sheets, and to undo what it did when a back
// swipe is given up:
//
// - the feeds coach mark (scene "feedsCoachMark" of "Main", over a background view, tag 8888,
//   fading in over 0.25 s), added as a child controller over the host's view and handed the
//   completion as its `complete`. The scene comes with the feeds screens and derives from
//   RHCoachMarkScene. A scene that is not registered (or not a coach mark) shows nothing and the
//   completion runs at once, so a screen waiting for the guide to go never stays half set up. (The
//   capture guide, scene "guide", and showCameraTutorialWithCompletion live with the capture
//   screens, src/capture.)
// - the text-input sheet: scene "textInput" of "Shared" (an RHTextInputScene) given its title,
//   placeholder, limit, old text and completion (the text and whether it was cancelled), inside a
//   navigation controller tinted with the app tint, presented animated. Without the scene nothing
//   is presented (logged).
// - applyAppBarLook: the app's opaque navigation bar (the "nav_bar_bg" picture, not translucent, a
//   white AvenirNext-DemiBold title of the given size), which most screens give their bar.
// - applyTintBarLook: the tinted bar of the profile and the song and hashtag pages (a one-point
//   picture of the app tint, opaque, no shadow, a white demi-bold 18 title, the tint as bar tint and
//   white items), then shown.
// - undoInteractiveSideEffect: while the controller's navigation controller runs an interactive
//   transition (a back swipe), the block runs once if the swipe is given up.
//
// Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/ViewController.h"

namespace rh {

// What the coach-mark scenes offer this layer.
class RHCoachMarkScene : public ViewController {
public:
    std::function<void()> complete;
    std::weak_ptr<View> backgroundView;
};

// What the text-input scene offers this layer.
class RHTextInputScene : public ViewController {
public:
    std::string editorTitle;
    std::string placeHolder;
    std::string oldText;
    uint64_t textNumber = 0;  // the length limit
    std::function<void(const std::string& text, bool cancelled)> completion;
};

inline constexpr const char* kCoachMarkStoryboard = "Main";
inline constexpr const char* kFeedsCoachMarkScene = "feedsCoachMark";
inline constexpr const char* kTextInputStoryboard = "Shared";
inline constexpr const char* kTextInputScene = "textInput";
inline constexpr int kFeedsCoachMarkTag = 8888;
inline constexpr double kFeedsCoachMarkFade = 0.25;

// Answers the guide shown (nullptr when none could be).
std::shared_ptr<RHCoachMarkScene> showFeedsTutorialWithCompletion(ViewController& host,
                                                                  std::function<void()> completion,
                                                                  std::shared_ptr<View> backgroundView);

// Answers the sheet presented (nullptr when the scene is missing).
std::shared_ptr<RHTextInputScene> presentTextInputViewControllerWithTitle(
    ViewController& host, const std::string& title, const std::string& placeHolder, uint64_t limit,
    const std::string& oldText, std::function<void(const std::string& text, bool cancelled)> completion);

class NavigationBar;
void applyAppBarLook(NavigationBar& bar, double titleSize = 18);
class NavigationController;
void applyTintBarLook(NavigationController& nav, bool animated);

void undoInteractiveSideEffect(ViewController& controller, std::function<void()> block);

}  // namespace rh
