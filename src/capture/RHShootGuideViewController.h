// RHShootGuideViewController: the one-page overlay that teaches the record gesture the first time
// the capture screen opens ("press & hold to record", "hold" highlighted) and goes away at the
// first tap anywhere. Scene "guide" of the "Main" storyboard (registerCaptureScenes), laid over the
// capture screen as a child by showCameraTutorialWithCompletion. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

namespace rh {

class RHShootGuideViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "guide";
    static constexpr double kHintPointSize = 24;

    // Runs once, after the guide has removed itself.
    const std::function<void()>& complete() const { return complete_; }
    void setComplete(std::function<void()> block) { complete_ = std::move(block); }

    std::shared_ptr<Button> okButton() const { return okButton_.lock(); }
    std::shared_ptr<Label> hintLabel() const { return hintLabel_.lock(); }
    std::shared_ptr<Label> hint2Label() const { return hint2Label_.lock(); }

    // Removes the guide's view and the guide from its parent, then runs `complete`.
    void pressToDismiss();

    // The hint: "press & " and " to record" ultra-light, "hold" demi-bold in the app tint, 24 pt.
    static AttributedString hintText();

    // The scene's layout: a dimmed full-screen view with the hint, a second hint line and a button.
    static std::shared_ptr<RHShootGuideViewController> makeFromScene();

protected:
    void viewDidLoad() override;

private:
    std::function<void()> complete_;
    std::weak_ptr<Button> okButton_;
    std::weak_ptr<Label> hintLabel_;
    std::weak_ptr<Label> hint2Label_;
};

// -[UIViewController(Tutorial) showCameraTutorialWithCompletion:]: lays the "guide" scene over
// `host`'s view as its child and hands it `completion`. Without the scene nothing is shown (logged)
// and false is returned.
bool showCameraTutorialWithCompletion(ViewController& host, std::function<void()> completion);

}  // namespace rh
