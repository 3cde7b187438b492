// PreviewSeams: what the preview screen needs from screens and pipelines that are built elsewhere,
// installed at start-up by the layer that owns each piece (tests install fakes):
// - the kind of a creation step in the navigation stack (capture screen, song picker, import,
//   crop, slideshow editor), which the discard sheet offers to go back to, and the capture
//   screen's retake. Each layer that owns creation screens adds a probe at start-up. Unset: every screen is of no kind (logged once per question), retake logged.
// - the mention picker (the find-friends flow with the unique-handle user list): a controller to
//   present modally that calls back once with the chosen user, or nullptr when closed without one.
//   Unset: no picker (logged) and the caption keeps its "@" (as a close without a choice).
// - the tutorial bubble (the popover coachmark): unset, a plain bubble view with its text that a
//   tap acts on and that dismisses at once.
// - publishing: "post" and "save private". Unset: logged, nothing happens.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/ViewController.h"

namespace rh {

class RHCaptureResultPreviewViewController;
class User;

enum class CreationStepKind { None, Capture, SongPicker, Import, Crop, SlideshowEditor };

// A tutorial bubble: its frame and text are fixed at creation; a tap runs `onTap`.
class PreviewBubble : public View {
public:
    PreviewBubble(Rect frame, std::string text);
    const std::shared_ptr<Label>& textLabel() const { return label_; }
    std::function<void()> onTap;
    // Shows the bubble where it was added.
    virtual void popOver();
    // Hides the bubble, then runs `done` (at once here; an animated bubble runs it at its end).
    virtual void dismiss(std::function<void()> done);
    bool isPoppedOver() const { return popped_; }

private:
    std::shared_ptr<Label> label_;
    bool popped_ = false;
};

class PreviewPublisher {
public:
    virtual ~PreviewPublisher() = default;
    virtual void post(RHCaptureResultPreviewViewController& screen) = 0;
    virtual void savePrivate(RHCaptureResultPreviewViewController& screen) = 0;
};

class PreviewSeams {
public:
    using StepKindProbe = std::function<CreationStepKind(const ViewController&)>;
    using Retake = std::function<void(ViewController& captureScreen)>;
    using MentionDone = std::function<void(std::shared_ptr<User> chosen)>;
    using MentionPickerFactory = std::function<std::shared_ptr<ViewController>(MentionDone done)>;
    using BubbleFactory = std::function<std::shared_ptr<PreviewBubble>(Rect frame, std::string text)>;

    // Replaces every probe by this one (tests; the app's folders add theirs).
    static void setStepKindProbe(StepKindProbe probe);
    // Adds (or replaces) the probe of one folder's screens, named by `owner`; a screen's kind is the
    // first answer that is not None.
    static void addStepKindProbe(const std::string& owner, StepKindProbe probe);
    static CreationStepKind stepKindOf(const ViewController& screen);
    static void setRetake(Retake retake);
    static void retake(ViewController& captureScreen);
    static void setMentionPickerFactory(MentionPickerFactory factory);
    // nullptr when unset (logged).
    static std::shared_ptr<ViewController> makeMentionPicker(MentionDone done);
    static void setBubbleFactory(BubbleFactory factory);
    static std::shared_ptr<PreviewBubble> makeBubble(Rect frame, std::string text);
    static void setPublisher(std::shared_ptr<PreviewPublisher> publisher);
    static std::shared_ptr<PreviewPublisher> publisher();
    // The seams nobody installed, by name (the start-up check lists them).
    static std::vector<std::string> unsetSeams();
    static void resetForTesting();
};

}  // namespace rh
