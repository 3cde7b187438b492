// RHUploadingViewController: the full-screen upload overlay (scene "uploading" of the "Main"
// storyboard, registerCaptureScenes): a progress bar and two buttons, one to cancel the upload and
// one to let it go on in the background. It has no behaviour of its own: the presenting screen
// sizes it, connects the buttons' actions and reads the three outlets. Main thread only.
#pragma once

#include <memory>

#include "capture/RHWaveformView.h"
#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

namespace rh {

class RHUploadingViewController : public ViewController {
public:
    static constexpr const char* kSceneIdentifier = "uploading";

    std::shared_ptr<RHWaveProgressBar> progressbar() const { return progressbar_.lock(); }
    std::shared_ptr<Button> cancelButton() const { return cancelButton_.lock(); }
    std::shared_ptr<Button> backgroundButton() const { return backgroundButton_.lock(); }

    // The scene's layout: a dimmed full-screen view with the bar and the two buttons.
    static std::shared_ptr<RHUploadingViewController> makeFromScene();

private:
    std::weak_ptr<RHWaveProgressBar> progressbar_;
    std::weak_ptr<Button> cancelButton_;
    std::weak_ptr<Button> backgroundButton_;
};

}  // namespace rh
