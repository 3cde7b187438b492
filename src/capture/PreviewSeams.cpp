/*
 * Keeps the hooks that other layers install for the preview screen in one shared state, and
 * supplies the plain bubble used when no factory is installed. Setters replace a hook, and an
 * empty one uninstalls it. Calls through an unset hook log and do nothing or answer None or null,
 * except that makeBubble falls back to PreviewBubble.
 */
#include "capture/PreviewSeams.h"

#include "platform/base/Log.h"
#include "platform/ui/GestureRecognizer.h"
#include "platform/base/TestingResets.h"

namespace rh {

namespace preview_seams {
struct State {
    // One per folder that owns creation screens, by its name, in the order they were added.
    std::vector<std::pair<std::string, PreviewSeams::StepKindProbe>> probes;
    PreviewSeams::Retake retake;
    PreviewSeams::MentionPickerFactory mentionPicker;
    PreviewSeams::BubbleFactory bubble;
    std::shared_ptr<PreviewPublisher> publisher;
    // Limits the missing-probe message to one, as stepKindOf may be asked about many screens.
    bool probeLogged = false;
};
State& state() {
    static State s;
    return s;
}
}  // namespace preview_seams

// Starts hidden until popOver. The label fills the bubble in its own coordinates, hence the origin
// 0, 0, and shrinks long text to half size at the least.
PreviewBubble::PreviewBubble(Rect frame, std::string text) : View(frame) {
    label_ = std::make_shared<Label>(Rect(0, 0, frame.size.width, frame.size.height));
    label_->setText(std::move(text));
    label_->setTextAlignment(TextAlignment::Center);
    label_->setAdjustsFontSizeToFitWidth(true);
    label_->setMinimumScaleFactor(0.5);
    addSubview(label_);
    setUserInteractionEnabled(true);
    setHidden(true);
    addGestureRecognizer(std::make_shared<TapGestureRecognizer>([this](GestureRecognizer&) {
        if (onTap) {
            // The tap block may drop the last reference to this bubble or replace `onTap`, so both
            // the bubble and a copy of the block are held while it runs. The bubble must be owned
            // by a shared_ptr for this to work.
            auto keep = shared_from_this();
            auto block = onTap;
            block();
        }
    }));
}

void PreviewBubble::popOver() {
    popped_ = true;
    setHidden(false);
}

// Hides at once and calls `done` before returning.
void PreviewBubble::dismiss(std::function<void()> done) {
    popped_ = false;
    setHidden(true);
    if (done) done();
}

// Drops the probes of every owner, not just an earlier one set here; an empty probe leaves none.
void PreviewSeams::setStepKindProbe(StepKindProbe probe) {
    auto& probes = preview_seams::state().probes;
    probes.clear();
    if (probe) probes.emplace_back(std::string(), std::move(probe));
}

void PreviewSeams::addStepKindProbe(const std::string& owner, StepKindProbe probe) {
    auto& probes = preview_seams::state().probes;
    // Removing the owner's earlier entry first makes repeated registration harmless. The new entry
    // goes to the end, so a re-added owner is asked last.
    std::erase_if(probes, [&](const auto& entry) { return entry.first == owner; });
    if (probe) probes.emplace_back(owner, std::move(probe));
}

CreationStepKind PreviewSeams::stepKindOf(const ViewController& screen) {
    auto& s = preview_seams::state();
    if (s.probes.empty()) {
        if (!s.probeLogged) RH_LOG(Info) << "preview: no creation-step probe installed; no step kinds known";
        s.probeLogged = true;
        return CreationStepKind::None;
    }
    // The first answer other than None wins, so order matters when two probes know the same
    // screen. A probe must not add or remove probes, which would invalidate this loop.
    for (const auto& [owner, probe] : s.probes) {
        if (CreationStepKind kind = probe(screen); kind != CreationStepKind::None) return kind;
    }
    return CreationStepKind::None;
}

void PreviewSeams::setRetake(Retake retake) { preview_seams::state().retake = std::move(retake); }

void PreviewSeams::retake(ViewController& captureScreen) {
    auto& s = preview_seams::state();
    if (!s.retake) {
        RH_LOG(Info) << "preview: no retake installed; the capture screen is not reset";
        return;
    }
    s.retake(captureScreen);
}

void PreviewSeams::setMentionPickerFactory(MentionPickerFactory factory) {
    preview_seams::state().mentionPicker = std::move(factory);
}

std::shared_ptr<ViewController> PreviewSeams::makeMentionPicker(MentionDone done) {
    auto& s = preview_seams::state();
    if (!s.mentionPicker) {
        RH_LOG(Info) << "preview: no mention picker installed";
        return nullptr;
    }
    return s.mentionPicker(std::move(done));
}

void PreviewSeams::setBubbleFactory(BubbleFactory factory) { preview_seams::state().bubble = std::move(factory); }

std::shared_ptr<PreviewBubble> PreviewSeams::makeBubble(Rect frame, std::string text) {
    auto& s = preview_seams::state();
    if (s.bubble) {
        // The factory gets a copy of the text, because it may answer null and the plain bubble
        // below still needs it.
        if (auto bubble = s.bubble(frame, text)) return bubble;
    }
    return std::make_shared<PreviewBubble>(frame, std::move(text));
}

void PreviewSeams::setPublisher(std::shared_ptr<PreviewPublisher> publisher) {
    preview_seams::state().publisher = std::move(publisher);
}

std::shared_ptr<PreviewPublisher> PreviewSeams::publisher() { return preview_seams::state().publisher; }

std::vector<std::string> PreviewSeams::unsetSeams() {
    const auto& s = preview_seams::state();
    std::vector<std::string> out;
    if (s.probes.empty()) out.push_back("PreviewSeams.stepKindProbe");
    if (!s.retake) out.push_back("PreviewSeams.retake");
    if (!s.mentionPicker) out.push_back("PreviewSeams.mentionPickerFactory");
    if (!s.bubble) out.push_back("PreviewSeams.bubbleFactory");
    if (!s.publisher) out.push_back("PreviewSeams.publisher");
    return out;
}

// Replaces the whole state, so the missing-probe message can be logged again too.
void PreviewSeams::resetForTesting() { preview_seams::state() = {}; }
RH_TESTING_RESET(Screens, [] { PreviewSeams::resetForTesting(); });

}  // namespace rh
