// Small view classes screens use instead of the kit's plain ones, so rounded, bordered, padded and
// tappable elements look and behave the same everywhere, and the app's own spinner. Each styles
// itself once in its constructor, the one set-up for code and for scenes (awakeFromNib adds
// nothing), except where said.
//
// Also the sign-in gate the tappable image view asks (filled by the app shell) and the developer
// menu's table of sections built from method names.
//
// Main thread.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/Widgets.h"
#include "widgets/ImageLoader.h"

namespace rh {

// Intrinsic size = the label's own plus `padding` (width to width, height to height).
class RHPaddingLabel : public Label {
public:
    using Label::Label;
    Size padding;
    Size intrinsicContentSize() const override;
};

class RHPaddingButton : public Button {
public:
    using Button::Button;
    Size padding;
    Size intrinsicContentSize() const override;
};

// Corner radius 2, interaction on; a touch that ends on it calls labelClicked (one lifted
// elsewhere does not); the text is laid out and drawn inside the bounds less `insets`.
class RHTappedLabel : public RHPaddingLabel {
public:
    explicit RHTappedLabel(Rect frame = {});
    EdgeInsets insets;
    std::function<void()> labelClicked;
    Rect textDrawingRect() const { return textRectForBounds(bounds()); }
    Rect textRectForBounds(Rect bounds) const override { return insets.apply(bounds); }
    void touchesEnded(const TouchSet& touches, const Event& event) override;
};

// 1-point white border, radius 2, clipped, clear background.
class RHDraftLabel : public RHPaddingLabel {
public:
    explicit RHDraftLabel(Rect frame = {});
};

// Clipped, corner radius = height / 2 at set-up (kept when resized later).
class RHRoundButton : public RHPaddingButton {
public:
    explicit RHRoundButton(Rect frame = {});
};

// 1-point white border, clipped, radius = height / 2, clear background.
class RHBorderedButton : public RHPaddingButton {
public:
    explicit RHBorderedButton(Rect frame = {});
};

class RHRoundView : public View {
public:
    explicit RHRoundView(Rect frame = {});
};

// Clipped, corner radius 4.
class RHFilletView : public View {
public:
    explicit RHFilletView(Rect frame = {});
};

// 1-point white border, clipped, radius = height / 6 at set-up, clear background.
class RHBorderedLabel : public Label {
public:
    explicit RHBorderedLabel(Rect frame = {});
};

// One line; the font shrinks to fit the width, down to half its size.
class RHFontShrinkableOneLineLabel : public Label {
public:
    explicit RHFontShrinkableOneLineLabel(Rect frame = {});
};

// Clipped, corner radius = `cornerRadius` (a scene sets it, then calls awakeFromNib, which styles
// again; setting it afterwards only stores it).
class RHInspectableRoundLabel : public Label {
public:
    explicit RHInspectableRoundLabel(Rect frame = {}, double cornerRadius = 0);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    void awakeFromNib();

private:
    double cornerRadius_ = 0;
};

class RHInspectableRoundView : public View {
public:
    explicit RHInspectableRoundView(Rect frame = {}, double cornerRadius = 0);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    void awakeFromNib();

private:
    double cornerRadius_ = 0;
};

// Clipped, corner radius 4.
class RHFilletButton : public Button {
public:
    explicit RHFilletButton(Rect frame = {});
};

// White border 0.5, background black at 0.1; text from 10 points in, 20 points narrower.
class RHTextField : public TextField {
public:
    explicit RHTextField(Rect frame = {});
    Rect textRectForBounds(Rect bounds) const override;
};

// The sign-in gate: true when the user is signed in (else the gate asks them to sign in and
// answers false). Unset: false, logged.
struct SignInGate {
    static void setChecker(std::function<bool()> checker);
    static bool checkLoginStatus();
};

// A single tap: unless noNeedLogin, the sign-in gate first (nothing more when it says no); then a
// 1.0 s guard against a second tap; then avatarTappedBlock, else imageTapped.
class RHTappedImageView : public AnimatedImageView {
public:
    explicit RHTappedImageView(Rect frame = {});
    std::function<void()> avatarTappedBlock;
    std::function<void(RHTappedImageView&)> imageTapped;
    bool noNeedLogin = false;
    void handleTap();
};

// A round tappable picture: clipped, radius = height / 2 at set-up, aspect-fill. It stays square:
// when no `widthConstrait` is connected when it enters a superview, it adds its own constraint
// width = height x 1.0 + 0 and keeps it there.
class RHRoundImageView : public RHTappedImageView {
public:
    explicit RHRoundImageView(Rect frame = {});
    std::shared_ptr<LayoutConstraint> widthConstrait;
    void willMoveToSuperview(View* newSuperview) override;
};

// A text view with a placeholder that never offers paste (copy, cut and select as its base).
class RHPasteDisableTextView : public TextView {
public:
    using TextView::TextView;
    bool canPerformAction(std::string_view action, Responder* sender) const override;
};

// Round segments: tint black at 0.1, border 1 point white at 0.4, radius h / 2, clear background;
// backgrounds 55 x h/2 points of black at 0.1 (normal) and yellow (selected, highlighted); titles
// white "AvenirNext-Medium" 15 (normal), black "AvenirNext-DemiBold" 15 (selected). h is the
// height at set-up.
class RHSegmentedControl : public SegmentedControl {
public:
    explicit RHSegmentedControl(std::vector<std::string> titles = {}, Rect frame = {});
};

// Rectangular segments: black at 0.1 unselected, white selected; transparent dividers.
class RHRectSegmentedControl : public SegmentedControl {
public:
    explicit RHRectSegmentedControl(std::vector<std::string> titles = {}, Rect frame = {});
};

// A solid triangle in the view's background colour pointing up (1), down (2), left (4) or right (8):
// each layout masks the layer with the triangle in the bounds (clipped to them); any other
// direction masks everything away.
class RHPopoverTriangleView : public View {
public:
    using View::View;
    uint32_t arrowDirection() const { return arrowDirection_; }
    void setArrowDirection(uint32_t direction);
    void layoutSubviews() override;
    // The triangle's corners for a direction in a box of `size` (empty for any other direction).
    static std::vector<Point> trianglePoints(uint32_t direction, Size size);

private:
    uint32_t arrowDirection_ = 0;
};

// Triangles that always point one way: the direction is set again before each layout.
class RHDirectionRightTriangleView : public RHPopoverTriangleView {
public:
    using RHPopoverTriangleView::RHPopoverTriangleView;
    void layoutSubviews() override;
};

class RHDirectionDownTriangleView : public RHPopoverTriangleView {
public:
    using RHPopoverTriangleView::RHPopoverTriangleView;
    void layoutSubviews() override;
};

// The app's spinner: "round_spinner" turned once every 0.7 s by a weak-target timer.
class RHActivityIndicator : public View {
public:
    explicit RHActivityIndicator(Rect frame = {});
    void startAnnimation();
    void stopAnnimation();
    bool isAnnimating() const;
    std::shared_ptr<ImageView> spinnerView() const { return spinner_; }

private:
    void turn(Timer&);
    void turnOnce();
    std::shared_ptr<ImageView> spinner_;
    std::shared_ptr<Timer> timer_;
};

// The developer menu's table: method names "debug<Item>In<Section>" (the last "In" followed by a
// word character separates them); sections by name with "QuickAccess" first; items by method name;
// titles spaced between a lower-case and an upper-case letter. Names that do not match are ignored.
struct DebugMenuSection {
    std::string name;
    std::string title;
    std::vector<std::pair<std::string, std::string>> items;  // (spaced item title, method name), by method name
};
std::vector<DebugMenuSection> debugMenuSections(const std::vector<std::string>& methodNames);
std::string debugMenuSpacedTitle(const std::string& name);

}  // namespace rh
