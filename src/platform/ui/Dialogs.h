// Dialogs and overlays, shown above every view of the key window (or of a given view) and readable
// by tests: alerts, action sheets, progress HUDs, toasts and popovers.
//
// - AlertView: title, message, ordered buttons each with a role (cancel, destructive) and a block;
//   text-input styles (plain, secure, login and password). Alerts stack: the newest covers the
//   window and takes the taps. showOnMainThread() is the alert any thread may ask for (the
//   app's wiring routes its shared alert seam to it).
// - ActionSheet: title, ordered items, one destructive, a cancel item; shown in a view; reports the
//   chosen index and title.
// - ProgressHUD: over a view; modes, texts, fonts, progress, opacity, minimum size, grace time (a
//   HUD hidden before it passes is never seen), minimum show time, dimming; hide now, animated or
//   after a delay; hide every HUD of a view. makeOverTopScreen() is the overlay the upload and
//   download helpers get through the app's wiring.
// - Toast: one line of text centred on a view for its duration.
// - Popover: content controller shown from a source view and rect with a permitted arrow
//   direction, a background view contract (arrow direction, offset; arrow base 20, height 10),
//   passthrough views; a tap outside it (and outside the passthrough views) dismisses it.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace rh {

class Window;

enum class AlertButtonRole { Default, Cancel, Destructive };

class AlertView : public View {
public:
    enum class Style { Default, SecureTextInput, PlainTextInput, LoginAndPasswordInput };
    using Block = std::function<void()>;

    AlertView(std::string title, std::string message);
    const std::string& title() const { return title_; }
    const std::string& message() const { return message_; }

    // Returns the button's index. At most one cancel button (a second one is a default button).
    size_t addButton(const std::string& title, Block block = {}, AlertButtonRole role = AlertButtonRole::Default);
    size_t numberOfButtons() const { return buttons_.size(); }
    std::string buttonTitleAtIndex(size_t index) const;
    std::vector<std::string> buttonTitles() const;
    std::optional<size_t> cancelButtonIndex() const { return cancelIndex_; }

    Style alertViewStyle() const { return style_; }
    void setAlertViewStyle(Style style);
    // The text fields of the input styles (login: 0 the user name, 1 the password); nullptr otherwise.
    std::shared_ptr<TextField> textFieldAtIndex(size_t index) const;

    // Runs after the button's block, with the button's index.
    std::function<void(AlertView&, size_t)> didDismissWithButtonIndex;

    // Shows on the key window (above everything, newest on top). Without a window the alert is
    // only logged.
    void show();
    bool isVisible() const { return window() != nullptr; }
    // As a tap on the button: dismisses, runs its block, then didDismissWithButtonIndex.
    void dismissWithClickedButtonIndex(size_t index, bool animated = false);

    // The alerts on screen, oldest first.
    static std::vector<std::shared_ptr<AlertView>> visibleAlerts();
    static std::shared_ptr<AlertView> topAlert();
    // An alert with one or more buttons (the first cancels; "OK" when none is given), shown on the
    // main thread: at once there, posted to it from any other thread.
    static void showOnMainThread(std::string title, std::string message, std::vector<std::string> buttons);

    void layoutSubviews() override;
    void describe(std::ostream& out) const override;
    // Coming over the focused text input covers its keyboard (and going uncovers it): the
    // keyboard's hide and show notifications say so.
    void didMoveToWindow() override;

private:
    struct ButtonEntry {
        std::string title;
        Block block;
        AlertButtonRole role;
        std::shared_ptr<Button> button;
    };
    std::string title_, message_;
    std::vector<ButtonEntry> buttons_;
    std::optional<size_t> cancelIndex_;
    Style style_ = Style::Default;
    std::vector<std::shared_ptr<TextField>> fields_;
    std::shared_ptr<View> box_;
    bool dismissed_ = false;
};

class ActionSheet : public View {
public:
    using Handler = std::function<void(ActionSheet&, size_t index, const std::string& title)>;

    explicit ActionSheet(std::optional<std::string> title = std::nullopt);
    const std::optional<std::string>& title() const { return title_; }
    size_t addButtonWithTitle(const std::string& title);
    // The cancel item is listed last; the destructive one where it was added.
    void setCancelButtonTitle(const std::string& title);
    void setDestructiveButtonIndex(std::optional<size_t> index);
    std::optional<size_t> destructiveButtonIndex() const { return destructiveIndex_; }
    std::optional<size_t> cancelButtonIndex() const;
    std::vector<std::string> buttonTitles() const;
    std::string buttonTitleAtIndex(size_t index) const;

    // Hears the chosen index and title (the cancel item too).
    Handler handler;
    // Covers `view`'s window, items at the bottom.
    void showInView(View& view);
    bool isVisible() const { return window() != nullptr; }
    void dismissWithClickedButtonIndex(size_t index);

    static std::vector<std::shared_ptr<ActionSheet>> visibleSheets();

    void layoutSubviews() override;
    void describe(std::ostream& out) const override;
    // As an alert's: covers the focused input's keyboard while shown.
    void didMoveToWindow() override;

private:
    void rebuildButtons();
    std::optional<std::string> title_;
    std::vector<std::string> items_;
    std::optional<std::string> cancelTitle_;
    std::optional<size_t> destructiveIndex_;
    std::vector<std::shared_ptr<Button>> buttonViews_;
    bool dismissed_ = false;
};

class ProgressHUD : public View {
public:
    enum class Mode { Indeterminate, Determinate, AnnularDeterminate, DeterminateHorizontalBar, Text, CustomView };
    static constexpr double kAnimationDuration = 0.3;

    // A HUD covering `view`, added to it, not yet shown.
    explicit ProgressHUD(View& view);
    ~ProgressHUD() override;
    // Adds a HUD to `view` and shows it.
    static std::shared_ptr<ProgressHUD> showHUDAddedTo(View& view, bool animated);
    // The top-most HUD on `view` (its direct subviews), or nullptr.
    static std::shared_ptr<ProgressHUD> HUDForView(const View& view);
    static bool hideHUDForView(View& view, bool animated);
    // Hides every HUD of `view`; returns how many.
    static size_t hideAllHUDsForView(View& view, bool animated);

    void show(bool animated);
    void hide(bool animated);
    void hide(bool animated, double afterDelay);
    // On screen: shown, past its grace time and not hidden yet.
    bool isShownToUser() const { return visible_; }
    bool isFinished() const { return finished_; }

    Mode mode = Mode::Indeterminate;
    std::string labelText, detailsLabelText;
    std::optional<Font> labelFont, detailsLabelFont;
    std::optional<Color> color;  // the box colour (nullopt: black)
    double opacity = 0.8;
    Size minSize;
    double graceTime = 0;
    double minShowTime = 0;
    bool dimBackground = false;
    bool removeFromSuperViewOnHide = false;
    std::shared_ptr<View> customView;
    std::function<void()> completionBlock;
    float progress() const { return progress_; }
    void setProgress(float p);

    // A determinate HUD over the key window's top-most screen, not yet shown, removed when hidden;
    // nullptr without a key window.
    static std::shared_ptr<ProgressHUD> makeOverTopScreen();

    void describe(std::ostream& out) const override;

private:
    void becomeVisible();
    void finishHide(bool animated);
    float progress_ = 0;
    bool visible_ = false, finished_ = false, hideAfterShowing_ = false, animatedHide_ = false;
    double shownAt_ = 0;
    uint64_t generation_ = 0;       // cancels pending grace and minimum-show timers
    uint64_t delayGeneration_ = 0;  // cancels pending delayed hides
};

// A short message centred on a view for `duration` seconds (one app-wide style).
class Toast : public View {
public:
    static constexpr double kDefaultDuration = 2.0;
    static std::shared_ptr<Toast> makeToast(View& view, const std::string& text, double duration = kDefaultDuration);
    const std::string& text() const { return text_; }
    // The toasts showing in `view` (direct subviews), oldest first.
    static std::vector<std::shared_ptr<Toast>> toastsInView(const View& view);
    void describe(std::ostream& out) const override;

private:
    std::string text_;
};

enum PopoverArrowDirection : uint32_t { PopoverArrowUp = 1, PopoverArrowDown = 2, PopoverArrowLeft = 4, PopoverArrowRight = 8 };

// The background-view contract of a popover: the popover sets the arrow's direction and its offset
// (along its edge, from the edge's middle) through the setters; a subclass overrides them to lay
// itself out again and draws them.
class PopoverBackgroundView : public View {
public:
    using View::View;
    static constexpr double kArrowBase = 20;
    static constexpr double kArrowHeight = 10;
    uint32_t arrowDirection() const { return arrowDirection_; }
    virtual void setArrowDirection(uint32_t direction) { arrowDirection_ = direction; }
    double arrowOffset() const { return arrowOffset_; }
    virtual void setArrowOffset(double offset) { arrowOffset_ = offset; }
    virtual EdgeInsets contentViewInsets() const { return {}; }
    virtual bool wantsDefaultContentAppearance() const { return false; }

private:
    uint32_t arrowDirection_ = PopoverArrowUp;
    double arrowOffset_ = 0;
};

class PopoverController : public View {
public:
    // The content's preferred size (its view's size when zero).
    PopoverController(std::shared_ptr<ViewController> content, Size preferredContentSize = {});
    ~PopoverController() override;
    std::shared_ptr<ViewController> contentViewController() const { return content_; }
    uint32_t permittedArrowDirections = PopoverArrowUp;
    std::vector<std::weak_ptr<View>> passthroughViews;
    // Builds the background view (nullptr: a plain PopoverBackgroundView).
    std::function<std::shared_ptr<PopoverBackgroundView>()> backgroundViewFactory;
    std::function<void(PopoverController&)> didDismiss;

    // Shows over `sourceView`'s window, pointing at `sourceRect` (sourceView's coordinates).
    void presentFromRect(Rect sourceRect, View& sourceView);
    void dismiss();
    bool isVisible() const { return window() != nullptr; }
    // The box's frame (window coordinates) and its background view.
    Rect popoverFrame() const { return frame_; }
    std::shared_ptr<PopoverBackgroundView> backgroundView() const { return background_; }

    View* hitTest(Point point, const Event* event) override;
    void touchesEnded(const TouchSet& touches, const Event& event) override;
    void describe(std::ostream& out) const override;

    static std::vector<std::shared_ptr<PopoverController>> visiblePopovers();

private:
    std::shared_ptr<ViewController> content_;
    Size preferred_;
    std::shared_ptr<PopoverBackgroundView> background_;
    Rect frame_;
};

}  // namespace rh
