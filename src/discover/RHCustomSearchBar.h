// RHCustomSearchBar: the search field at the top of the discover tab. At rest: a dark translucent
// field (black at 0.15) with rounded corners and a centred white resting placeholder (a glass
// glyph, two spaces, "search"); editing: light grey (237, 238, 238), a small grey glass at the
// left edge and a grey placeholder. Its hosts switch the looks (beginSetEditingUI, endEditingUI);
// the field does not switch by itself when it gains or loses focus.
//
// setupUI builds the look once from the bounds of that moment (later calls do nothing); the frame
// constructor runs it at once. Typed text lies 30 points inside each side; the left view is the
// kit's rectangle moved 10 points right. The 0.25 s moves are the kit's view animations.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/TextInput.h"

namespace rh {

class Label;

class RHCustomSearchBar : public TextField {
public:
    // Makes the field and sets it up at once.
    explicit RHCustomSearchBar(Rect frame);
    // A field set up later, when its host first calls setupUI (as one loaded from a scene).
    RHCustomSearchBar() = default;

    void setupUI();
    void beginSetEditingUI();
    void endEditingUI();
    // The text as the placeholder, grey (0.6) in "AvenirNext-Regular" 15.
    void setPlaceholderAttribute(const std::string& text);

    Rect textRectForBounds(Rect bounds) const override;
    Rect editingRectForBounds(Rect bounds) const override;
    Rect leftViewRectForBounds(Rect bounds) const override;

    // The small glass and the resting placeholder (null before setupUI).
    const std::shared_ptr<Label>& leftViewForSearchBar() const { return glass_; }
    const std::shared_ptr<Label>& fakePlaceHolderLabel() const { return resting_; }
    Point originalCenter() const { return originalCenter_; }

private:
    std::shared_ptr<Label> glass_;
    std::shared_ptr<Label> resting_;
    Point originalCenter_;
};

}  // namespace rh
