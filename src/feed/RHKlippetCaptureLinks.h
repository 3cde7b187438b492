// The menu's two ways into the creation screens, kept in a file of their own because the capture
// screens' headers and the feed's players name different classes alike: the preview screen in edit
// mode ("Main" "capturePreview" in a new flow carrying the klippet, with its shadow copy) and the
// capture flow of a duet ("Main" "captureNav" carrying the duet klippet, the capture screen holding
// the original). Each answers the flow it made (nullptr when the scene is missing). Main thread.
#pragma once

#include <memory>

namespace rh {

class Klippet;
class ViewController;

std::shared_ptr<ViewController> makeEditPreviewFlow(const std::shared_ptr<Klippet>& klippet);
std::shared_ptr<ViewController> makeDuetCaptureFlow(const std::shared_ptr<Klippet>& duet,
                                                    const std::shared_ptr<Klippet>& original);

// What those flows' first screens hold: the shadow copy of a preview in edit mode (nullptr for any
// other screen), and the original of a capture screen's duet (nullptr for any other screen).
std::shared_ptr<Klippet> editBackupOfScreen(const ViewController& screen);
std::shared_ptr<Klippet> duetOriginalOfScreen(const ViewController& screen);

}  // namespace rh
