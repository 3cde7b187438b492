/*
 * Builds the view tree of the upload overlay: a dimmed background, a wave progress bar and two
 * buttons, with weak outlets for the code that presents it. The outlets are filled only when the
 * view builder runs, so they read null until the view has been loaded.
 */
#include "capture/RHUploadingViewController.h"

#include "platform/foundation/Bundle.h"

namespace rh {

std::shared_ptr<RHUploadingViewController> RHUploadingViewController::makeFromScene() {
    auto vc = ViewController::make<RHUploadingViewController>();
    vc->setViewBuilder([](ViewController& c) {
        auto& self = static_cast<RHUploadingViewController&>(c);
        auto view = std::make_shared<View>(Rect(0, 0, 320, 568));
        view->setAccessibilityIdentifier("uploading");
        view->setBackgroundColor(Color::rgba(0, 0, 0, 0.6));
        // Centred in the 320 layout: half of the width the bar leaves over goes to its left.
        auto bar = RHWaveProgressBar::makeFromNib(
            Rect((320 - RHWaveProgressBar::kNaturalWidth) / 2, 250, RHWaveProgressBar::kNaturalWidth,
                 RHWaveProgressBar::kNaturalHeight));
        bar->setAccessibilityIdentifier("uploadProgress");
        view->addSubview(bar);
        self.progressbar_ = bar;
        auto cancel = std::make_shared<Button>(Rect(40, 300, 110, 40));
        cancel->setAccessibilityIdentifier("uploadCancel");
        cancel->setTitle(Bundle::main().localizedString("cancel"), ControlStates::Normal);
        view->addSubview(cancel);
        self.cancelButton_ = cancel;
        // The buttons span 40 to 150 and 170 to 280, leaving a gap of 20 and equal margins of 40.
        auto background = std::make_shared<Button>(Rect(170, 300, 110, 40));
        background->setAccessibilityIdentifier("uploadInBackground");
        background->setTitle(Bundle::main().localizedString("background"), ControlStates::Normal);
        view->addSubview(background);
        self.backgroundButton_ = background;
        return view;
    });
    return vc;
}

}  // namespace rh
