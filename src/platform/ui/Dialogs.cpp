/*
 * Puts alerts, action sheets, popovers, progress HUDs and toasts on screen as ordinary views.
 * Alerts, sheets and popovers are laid over a whole window by coverWindow, while HUDs and toasts
 * become subviews of a host view. No registry of open dialogs is kept: the visible ones are found
 * by scanning the host's subviews for their type, so leaving the view tree is what makes one
 * disappear from those lists. Alerts, sheets and popovers close by taking a reference to
 * themselves, leaving the tree and only then calling back, so a callback may drop the last outside
 * reference or open another dialog. HUD and toast timers hold weak references, and the HUD's show
 * and hide timers also carry a generation number that tells a stale timer to do nothing.
 */
#include "platform/ui/Dialogs.h"

#include <algorithm>
#include <cmath>

#include "platform/base/Log.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/dispatch/ThreadCheck.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/KeyboardInternal.h"
#include "platform/ui/UIConsistency.h"
#include "platform/ui/Window.h"

namespace rh {

namespace dialogs_detail {

constexpr double kAlertWidth = 270;
constexpr double kAlertButtonHeight = 44;
constexpr double kSheetButtonHeight = 57;

// Puts a full-window overlay on top of the window.
bool coverWindow(View& overlay, Window* window) {
    // A null window leaves the overlay untouched and returns false, so callers can report that
    // nothing was shown.
    if (!window) return false;
    overlay.setFrame(window->bounds());
    overlay.setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    window->addSubview(overlay.shared());
    // Laying out at once gives the overlay's buttons and labels their frames before the caller
    // goes on, for example before an alert focuses its first field.
    overlay.layoutIfNeeded();
    return true;
}

// Direct subviews of the host that are a T, in subview order, so the last one is frontmost. The
// result holds strong references, which lets callers remove views from the host while walking it.
// A null host gives an empty list.
template <class T>
std::vector<std::shared_ptr<T>> overlaysOf(const View* host) {
    std::vector<std::shared_ptr<T>> out;
    if (!host) return out;
    for (auto& sub : host->subviews())
        if (auto t = std::dynamic_pointer_cast<T>(sub)) out.push_back(t);
    return out;
}

std::shared_ptr<Button> makeDialogButton(const std::string& title, const std::string& id) {
    auto b = std::make_shared<Button>();
    b->setTitle(title, ControlStates::Normal);
    b->titleLabel()->setFont(Font::systemFont(17));
    b->setAccessibilityIdentifier(id);
    return b;
}

std::shared_ptr<Label> makeDialogLabel(const std::string& text) {
    auto l = std::make_shared<Label>();
    l->setText(text);
    // Zero means no line limit; AlertView::layoutSubviews relies on it when it measures how tall
    // the wrapped text gets.
    l->setNumberOfLines(0);
    return l;
}

}  // namespace dialogs_detail

// --- Alerts ---

AlertView::AlertView(std::string title, std::string message) : title_(std::move(title)), message_(std::move(message)) {
    setBackgroundColor(Color::black(0.4));
    box_ = std::make_shared<View>();
    box_->setAccessibilityIdentifier("alert.box");
    // Title before message matters: layoutSubviews stacks the box's subviews in the order they
    // were added.
    addSubview(box_);
    // The fonts the alert is drawn in, so that each text is given the lines it needs.
    if (!title_.empty()) {
        auto label = dialogs_detail::makeDialogLabel(title_);
        label->setFont(Font::boldSystemFont(17));
        label->setTextAlignment(TextAlignment::Center);
        box_->addSubview(label);
    }
    if (!message_.empty()) {
        auto label = dialogs_detail::makeDialogLabel(message_);
        label->setFont(Font::systemFont(13));
        label->setTextAlignment(TextAlignment::Center);
        box_->addSubview(label);
    }
}

size_t AlertView::addButton(const std::string& title, Block block, AlertButtonRole role) {
    // An alert has at most one cancel button. The first one asked for keeps the role, and a later
    // request is added as a default button.
    if (role == AlertButtonRole::Cancel && cancelIndex_) role = AlertButtonRole::Default;
    size_t index = buttons_.size();
    if (role == AlertButtonRole::Cancel) cancelIndex_ = index;
    auto button = dialogs_detail::makeDialogButton(title, "alert.button." + std::to_string(index));
    // Buttons added before the alert is owned by a shared_ptr would find no owner to keep alive.
    std::weak_ptr<Responder> weak = weak_from_this();
    // The alert owns the button and the button owns this closure, so a strong capture of the alert
    // would be a cycle that never frees either. The weak reference is turned into a strong one
    // only while the click is handled.
    button->addAction(
        "alertButton:",
        [this, weak, index](Control&) {
            auto keep = weak.lock();
            dismissWithClickedButtonIndex(index);
        },
        ControlEvent::TouchUpInside);
    box_->addSubview(button);
    buttons_.push_back({title, std::move(block), role, button});
    setNeedsLayout();
    return index;
}

std::string AlertView::buttonTitleAtIndex(size_t index) const {
    return index < buttons_.size() ? buttons_[index].title : std::string();
}

std::vector<std::string> AlertView::buttonTitles() const {
    std::vector<std::string> out;
    for (auto& b : buttons_) out.push_back(b.title);
    return out;
}

// Replaces all the fields, so text typed into the old ones is lost. Login style gives two fields,
// of which only index 1 is secure; any other style but Default gives one, which is secure only for
// SecureTextInput.
void AlertView::setAlertViewStyle(Style style) {
    for (auto& f : fields_) f->removeFromSuperview();
    fields_.clear();
    style_ = style;
    size_t count = style == Style::Default ? 0 : style == Style::LoginAndPasswordInput ? 2 : 1;
    for (size_t i = 0; i < count; ++i) {
        auto field = std::make_shared<TextField>();
        field->setAccessibilityIdentifier("alert.field." + std::to_string(i));
        field->secureTextEntry = style == Style::SecureTextInput || (style == Style::LoginAndPasswordInput && i == 1);
        box_->addSubview(field);
        fields_.push_back(field);
    }
    setNeedsLayout();
}

std::shared_ptr<TextField> AlertView::textFieldAtIndex(size_t index) const {
    return index < fields_.size() ? fields_[index] : nullptr;
}

// Without a key window it only logs, and no field takes the focus. Fields have to be set up before
// this call for the first one to get the keyboard.
void AlertView::show() {
    RH_DCHECK_MAIN_THREAD();
    // The cover and the alert's own field settle the keyboard once, together.
    Keyboard::FocusChange focusChange;
    if (!dialogs_detail::coverWindow(*this, Window::keyWindow())) {
        RH_LOG(Warning) << "alert \"" << title_ << "\" not shown: no key window";
        return;
    }
    if (!fields_.empty()) fields_.front()->becomeFirstResponder();
}

// Runs once; later calls return at the flag, including calls made from the callbacks below. An
// index past the last button runs no block, but didDismissWithButtonIndex still receives it.
void AlertView::dismissWithClickedButtonIndex(size_t index, bool) {
    if (dismissed_) return;
    dismissed_ = true;
    // Removal may drop the last reference to the alert, and its members are still needed
    // afterwards.
    auto keep = shared();
    {
        Keyboard::FocusChange focusChange;
        // Editing ends while the fields are still in the window. The enclosing scope closes the
        // focus change before any callback runs, so a block that shows another alert starts its
        // own.
        endEditing(true);
        removeFromSuperview();
    }
    if (index < buttons_.size())
        if (auto block = buttons_[index].block) block();
    if (didDismissWithButtonIndex) didDismissWithButtonIndex(*this, index);
}

void AlertView::didMoveToWindow() {
    View::didMoveToWindow();
    // Reached both when the alert enters a window and when it leaves one, so the keyboard code
    // hears of either change to what covers the screen.
    keyboard_internal::coverChanged();
}

std::vector<std::shared_ptr<AlertView>> AlertView::visibleAlerts() {
    return dialogs_detail::overlaysOf<AlertView>(Window::keyWindow());
}

std::shared_ptr<AlertView> AlertView::topAlert() {
    auto all = visibleAlerts();
    return all.empty() ? nullptr : all.back();
}

// Stacks texts and fields from y = 20, then the buttons, and last sizes the box to the height
// reached and centres it. With a one-line title and message of 22 points each and two buttons: 20
// + 30 + 30 + 8 = 88, plus a 44 point row makes a box 132 high.
void AlertView::layoutSubviews() {
    View::layoutSubviews();
    Rect b = bounds();
    double y = 20, width = dialogs_detail::kAlertWidth;
    for (auto& sub : box_->subviews()) {
        // Buttons are skipped here and placed below, so a field added after them still lands above
        // them.
        if (dynamic_cast<Button*>(sub.get())) continue;
        double h = 30;
        if (auto* label = dynamic_cast<Label*>(sub.get()))
            h = std::max(22.0, std::ceil(label->sizeThatFits(Size{width - 32, 1e6}).height));
        sub->setFrame(Rect(16, y, width - 32, h));
        y += h + 8;
    }
    y += 8;
    // Two buttons sit side by side, more are stacked.
    if (buttons_.size() == 2) {
        buttons_[0].button->setFrame(Rect(0, y, width / 2, dialogs_detail::kAlertButtonHeight));
        buttons_[1].button->setFrame(Rect(width / 2, y, width / 2, dialogs_detail::kAlertButtonHeight));
        y += dialogs_detail::kAlertButtonHeight;
    } else {
        for (auto& e : buttons_) {
            e.button->setFrame(Rect(0, y, width, dialogs_detail::kAlertButtonHeight));
            y += dialogs_detail::kAlertButtonHeight;
        }
    }
    box_->setFrame(Rect((b.width() - width) / 2, (b.height() - y) / 2, width, y));
}

void AlertView::describe(std::ostream& out) const {
    View::describe(out);
    out << " alert \"" << title_ << "\" \"" << message_ << "\" buttons=[";
    for (size_t i = 0; i < buttons_.size(); ++i) {
        if (i) out << ", ";
        out << buttons_[i].title;
        if (buttons_[i].role == AlertButtonRole::Cancel) out << " (cancel)";
        if (buttons_[i].role == AlertButtonRole::Destructive) out << " (destructive)";
    }
    out << "]";
}

// Callable from any thread: the closure owns copies of the strings, and the view itself is built
// only on the main thread. The first title becomes the cancel button, and an empty list gets a
// single "OK".
void AlertView::showOnMainThread(std::string title, std::string message, std::vector<std::string> buttons) {
    auto present = [title = std::move(title), message = std::move(message), buttons = std::move(buttons)] {
        auto alert = std::make_shared<AlertView>(title, message);
        for (size_t i = 0; i < buttons.size(); ++i)
            alert->addButton(buttons[i], {}, i == 0 ? AlertButtonRole::Cancel : AlertButtonRole::Default);
        if (buttons.empty()) alert->addButton("OK", {}, AlertButtonRole::Cancel);
        alert->show();
    };
    if (RunLoop::main().isCurrent()) present();
    else RunLoop::main().post(std::move(present));
}

// --- Action sheets ---

ActionSheet::ActionSheet(std::optional<std::string> title) : title_(std::move(title)) {
    setBackgroundColor(Color::black(0.4));
    // The title sits on the sheet's own light panel, like its buttons, not on the screen below.
    if (title_) {
        // Must stay the first subview, because layoutSubviews finds the title there.
        // rebuildButtons takes out only the buttons, so the label keeps its place.
        auto label = dialogs_detail::makeDialogLabel(*title_);
        label->setBackgroundColor(Color::white(0.97));
        addSubview(label);
    }
}

size_t ActionSheet::addButtonWithTitle(const std::string& title) {
    items_.push_back(title);
    rebuildButtons();
    return items_.size() - 1;
}

void ActionSheet::setCancelButtonTitle(const std::string& title) {
    cancelTitle_ = title;
    rebuildButtons();
}

// The cancel item always comes right after the ordinary items, so its index moves as items are
// added: with two items it is 2, after a third it is 3. Callers should ask again instead of
// storing it.
std::optional<size_t> ActionSheet::cancelButtonIndex() const {
    if (!cancelTitle_) return std::nullopt;
    return items_.size();
}

std::vector<std::string> ActionSheet::buttonTitles() const {
    auto out = items_;
    if (cancelTitle_) out.push_back(*cancelTitle_);
    return out;
}

std::string ActionSheet::buttonTitleAtIndex(size_t index) const {
    auto all = buttonTitles();
    return index < all.size() ? all[index] : std::string();
}

void ActionSheet::setDestructiveButtonIndex(std::optional<size_t> index) {
    destructiveIndex_ = index;
    rebuildButtons();
}

// Makes every button anew from the titles, because each carries its index in its identifier and
// action, and adding an item shifts the cancel button's index. The destructive index may be set
// before its item exists; it takes effect at the rebuild that adds the item.
void ActionSheet::rebuildButtons() {
    for (auto& b : buttonViews_) b->removeFromSuperview();
    buttonViews_.clear();
    auto titles = buttonTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        auto b = dialogs_detail::makeDialogButton(titles[i], "sheet.button." + std::to_string(i));
        // The destructive item reads in red, the cancel item in bold.
        if (destructiveIndex_ == i) b->setTitleColor(Color::rgb255(255, 59, 48), ControlStates::Normal);
        if (cancelButtonIndex() == i) b->titleLabel()->setFont(Font::boldSystemFont(17));
        b->addAction(
            "sheetButton:",
            [this, i](Control&) { dismissWithClickedButtonIndex(i); },
            ControlEvent::TouchUpInside);
        addSubview(b);
        buttonViews_.push_back(b);
    }
    setNeedsLayout();
}

// The view serves only to find the window; the sheet covers that whole window, not just the view.
void ActionSheet::showInView(View& view) {
    RH_DCHECK_MAIN_THREAD();
    if (!dialogs_detail::coverWindow(*this, view.window())) RH_LOG(Warning) << "action sheet not shown: the view is not in a window";
}

// Runs once, and the sheet has left the window before the handler is called. Cancel is reported
// like any other item, with its own index and title; an index out of range arrives with an empty
// title.
void ActionSheet::dismissWithClickedButtonIndex(size_t index) {
    if (dismissed_) return;
    dismissed_ = true;
    auto keep = shared();
    removeFromSuperview();
    if (handler) handler(*this, index, buttonTitleAtIndex(index));
}

void ActionSheet::didMoveToWindow() {
    View::didMoveToWindow();
    keyboard_internal::coverChanged();
}

std::vector<std::shared_ptr<ActionSheet>> ActionSheet::visibleSheets() {
    return dialogs_detail::overlaysOf<ActionSheet>(Window::keyWindow());
}

void ActionSheet::layoutSubviews() {
    View::layoutSubviews();
    // The items stand in a group 8 points in from the window's sides and bottom; the cancel item
    // stands apart below the others, 8 points under them.
    constexpr double kMargin = 8;
    const Rect b = bounds();
    const double h = dialogs_detail::kSheetButtonHeight;
    // A lone cancel button needs no gap, since there is no group above it to stand apart from.
    const bool separateCancel = cancelButtonIndex().has_value() && buttonViews_.size() > 1;
    // Works upwards from the bottom edge. For a height of 568 with two items and cancel: 568 - 8 -
    // 171 - 8 = 381, so the items start at 381 and 438, and cancel at 503 ends at 560, 8 points
    // above the edge.
    double y = b.height() - kMargin - h * double(buttonViews_.size()) - (separateCancel ? kMargin : 0);
    const double top = y;
    for (size_t i = 0; i < buttonViews_.size(); ++i) {
        if (separateCancel && i + 1 == buttonViews_.size()) y += kMargin;
        buttonViews_[i]->setFrame(Rect(kMargin, y, b.width() - 2 * kMargin, h));
        y += h;
    }
    if (title_ && !subviews().empty())
        if (auto* label = dynamic_cast<Label*>(subviews().front().get()))
            label->setFrame(Rect(kMargin, top - 44, b.width() - 2 * kMargin, 44));
}

void ActionSheet::describe(std::ostream& out) const {
    View::describe(out);
    out << " sheet";
    if (title_) out << " \"" << *title_ << "\"";
    out << " items=[";
    auto titles = buttonTitles();
    for (size_t i = 0; i < titles.size(); ++i) {
        if (i) out << ", ";
        out << titles[i];
        if (destructiveIndex_ == i) out << " (destructive)";
        if (cancelButtonIndex() == i) out << " (cancel)";
    }
    out << "]";
}

// --- HUDs ---

ProgressHUD::ProgressHUD(View& view) : View(view.bounds()) {
    setAutoresizingMask(Autoresizing::FlexibleWidth | Autoresizing::FlexibleHeight);
    // A new HUD stays hidden until becomeVisible, so adding it to a view shows nothing during the
    // grace time.
    setHidden(true);
}

ProgressHUD::~ProgressHUD() = default;

std::shared_ptr<ProgressHUD> ProgressHUD::showHUDAddedTo(View& view, bool animated) {
    auto hud = std::make_shared<ProgressHUD>(view);
    hud->removeFromSuperViewOnHide = true;
    view.addSubview(hud);
    hud->show(animated);
    return hud;
}

// Searches from the front, so the newest of several HUDs on top wins. Finished ones are passed
// over, because during an animated hide they are still subviews. One waiting out its grace time
// does count, so it can be hidden before it is ever seen.
std::shared_ptr<ProgressHUD> ProgressHUD::HUDForView(const View& view) {
    auto all = dialogs_detail::overlaysOf<ProgressHUD>(&view);
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        if (!(*it)->finished_) return *it;
    return nullptr;
}

bool ProgressHUD::hideHUDForView(View& view, bool animated) {
    auto hud = HUDForView(view);
    if (!hud) return false;
    // Overrides what the HUD was set to, so that hiding through the view also takes the HUD out of
    // it.
    hud->removeFromSuperViewOnHide = true;
    hud->hide(animated);
    return true;
}

size_t ProgressHUD::hideAllHUDsForView(View& view, bool animated) {
    size_t n = 0;
    for (auto& hud : dialogs_detail::overlaysOf<ProgressHUD>(&view)) {
        if (hud->finished_) continue;
        hud->removeFromSuperViewOnHide = true;
        hud->hide(animated);
        ++n;
    }
    return n;
}

// Values outside the range are pinned to its ends: 1.5 is stored as 1 and -0.2 as 0.
void ProgressHUD::setProgress(float p) { progress_ = std::clamp(p, 0.0f, 1.0f); }

// Starts a new round: the new generation number voids any grace or minimum-time timer still
// pending from an earlier show or hide. With a grace time the HUD appears only if it has not been
// hidden when the timer fires.
void ProgressHUD::show(bool animated) {
    RH_DCHECK_MAIN_THREAD();
    auto keep = shared();
    finished_ = false;
    hideAfterShowing_ = false;
    uint64_t generation = ++generation_;
    if (graceTime > 0) {
        std::weak_ptr<View> weak = shared();
        RunLoop::main().postAfter(graceTime, [weak, generation] {
            auto v = weak.lock();
            // The weak reference was made from a ProgressHUD, which is why the static cast back
            // from View holds.
            auto* self = static_cast<ProgressHUD*>(v.get());
            if (self && self->generation_ == generation && !self->finished_) self->becomeVisible();
        });
        return;
    }
    becomeVisible();
}

void ProgressHUD::becomeVisible() {
    visible_ = true;
    // Taken when the HUD really appears, not when show was called, so the grace time does not
    // count towards minShowTime.
    shownAt_ = RunLoop::main().now();
    setHidden(false);
    if (superview()) superview()->bringSubviewToFront(this);
}

// Ends the HUD in one of three ways: at once and unseen within the grace time, later if it has not
// been up for minShowTime, or now. An unseen HUD still goes through finishHide, so its
// completionBlock runs.
void ProgressHUD::hide(bool animated) {
    RH_DCHECK_MAIN_THREAD();
    auto keep = shared();
    if (finished_) return;
    if (!visible_) {
        // Hidden within its grace time: never seen.
        ++generation_;
        finishHide(false);
        return;
    }
    double shown = RunLoop::main().now() - shownAt_;
    if (minShowTime > 0 && shown < minShowTime) {
        // One deferred hide is enough; a second call changes neither its time nor its animation.
        if (hideAfterShowing_) return;
        hideAfterShowing_ = true;
        animatedHide_ = animated;
        uint64_t generation = ++generation_;
        std::weak_ptr<View> weak = shared();
        // Waits only for the rest of the minimum: with minShowTime 0.5 and 0.2 seconds shown, the
        // timer runs 0.3 seconds. A show in between changes the generation and so cancels it.
        RunLoop::main().postAfter(minShowTime - shown, [weak, generation] {
            auto v = weak.lock();
            auto* self = static_cast<ProgressHUD*>(v.get());
            if (self && self->generation_ == generation) self->finishHide(self->animatedHide_);
        });
        return;
    }
    finishHide(animated);
}

void ProgressHUD::hide(bool animated, double afterDelay) {
    RH_DCHECK_MAIN_THREAD();
    // Counted apart from generation_, so a new delayed hide replaces the pending one without
    // voiding a grace or minimum-time timer. When it fires it goes through the plain hide, and
    // minShowTime still applies.
    uint64_t generation = ++delayGeneration_;
    std::weak_ptr<View> weak = shared();
    RunLoop::main().postAfter(afterDelay, [weak, generation, animated] {
        auto v = weak.lock();
        auto* self = static_cast<ProgressHUD*>(v.get());
        if (self && self->delayGeneration_ == generation) self->hide(animated);
    });
}

void ProgressHUD::finishHide(bool animated) {
    if (finished_) return;
    // Set before the fade, so that HUDForView and further hide calls treat the HUD as gone while
    // it is still in the view.
    finished_ = true;
    visible_ = false;
    auto done = [](ProgressHUD& hud) {
        // Leaving the superview may release the HUD, and completionBlock is read after that.
        auto keep = hud.shared();
        hud.setHidden(true);
        if (hud.removeFromSuperViewOnHide) hud.removeFromSuperview();
        if (auto block = hud.completionBlock) block();
    };
    if (animated && View::areAnimationsEnabled()) {
        std::weak_ptr<View> weak = shared();
        setAlpha(alpha());  // the fade is the renderer's; the HUD leaves when it ends
        RunLoop::main().postAfter(kAnimationDuration, [weak, done] {
            if (auto v = weak.lock()) done(static_cast<ProgressHUD&>(*v));
        });
        return;
    }
    done(*this);
}

void ProgressHUD::describe(std::ostream& out) const {
    View::describe(out);
    // Indexed by the numeric value of mode, so the names must keep the order of Mode, and a new
    // mode needs an entry here.
    static const char* const kModes[] = {"indeterminate", "determinate", "annular", "bar", "text", "custom"};
    out << " hud " << kModes[int(mode)];
    if (!labelText.empty()) out << " \"" << labelText << "\"";
    if (!detailsLabelText.empty()) out << " \"" << detailsLabelText << "\"";
    if (mode != Mode::Indeterminate && mode != Mode::Text) out << " progress=" << progress_;
    // Waiting means neither visible nor finished: within the grace time, or not shown yet.
    out << (visible_ ? " shown" : finished_ ? " finished" : " waiting");
}

// Only prepares the HUD over the topmost controller's view, or over the window when there is no
// controller. It stays hidden until the caller calls show. Returns null without a key window.
std::shared_ptr<ProgressHUD> ProgressHUD::makeOverTopScreen() {
    Window* w = Window::keyWindow();
    if (!w) return nullptr;
    ViewController* top = w->topMostController();
    View& host = top ? *top->view() : static_cast<View&>(*w);
    auto hud = std::make_shared<ProgressHUD>(host);
    hud->mode = ProgressHUD::Mode::Determinate;
    hud->removeFromSuperViewOnHide = true;
    host.addSubview(hud);
    return hud;
}

// --- Toasts ---

std::shared_ptr<Toast> Toast::makeToast(View& view, const std::string& text, double duration) {
    auto toast = std::make_shared<Toast>();
    toast->text_ = text;
    // Touches pass through to the views below the toast.
    toast->setUserInteractionEnabled(false);
    auto label = dialogs_detail::makeDialogLabel(text);
    toast->addSubview(label);
    Rect b = view.bounds();
    // Leaves at least 20 points on each side, up to 280 wide: a 320 point view gives 280, a 300
    // point view 260.
    double width = std::min(b.width() - 40, 280.0);
    toast->setFrame(Rect(b.midX() - width / 2, b.midY() - 25, width, 50));
    label->setFrame(toast->bounds());
    view.addSubview(toast);
    std::weak_ptr<View> weak = toast;
    RunLoop::main().postAfter(duration, [weak] {
        if (auto v = weak.lock()) v->removeFromSuperview();
    });
    return toast;
}

std::vector<std::shared_ptr<Toast>> Toast::toastsInView(const View& view) { return dialogs_detail::overlaysOf<Toast>(&view); }

void Toast::describe(std::ostream& out) const {
    View::describe(out);
    out << " toast \"" << text_ << "\"";
}

// --- Popovers ---

PopoverController::PopoverController(std::shared_ptr<ViewController> content, Size preferredContentSize)
    : content_(std::move(content)), preferred_(preferredContentSize) {
    setBackgroundColor(std::nullopt);
}

PopoverController::~PopoverController() = default;

// Covers the window, then works in window coordinates throughout: places the box at the source
// rect, shifts it to fit the screen's width, and sets the background and then the content inside
// it, so the content lies on top.
void PopoverController::presentFromRect(Rect sourceRect, View& sourceView) {
    Window* w = sourceView.window();
    if (!w) {
        uiConsistencyFailure(UIRule::PresentOutsideWindow, "popover from a view outside the window");
        return;
    }
    if (!dialogs_detail::coverWindow(*this, w)) return;
    Rect anchor = sourceView.convertRectToView(sourceRect, nullptr);
    auto view = content_->view();
    // Without a preferred width the content view's present size is used.
    Size size = preferred_.width > 0 ? preferred_ : view->bounds().size;
    Rect screen = w->bounds();
    double h = PopoverBackgroundView::kArrowHeight;
    PopoverArrowDirection dir = PopoverArrowUp;
    Rect box;
    // Arrow up: the box hangs below the anchor; otherwise it stands above it.
    if ((permittedArrowDirections & PopoverArrowUp) || !(permittedArrowDirections & PopoverArrowDown)) {
        box = Rect(anchor.midX() - size.width / 2, anchor.maxY() + h, size.width, size.height + h);
        // Takes back the arrow height added above, so the box, which includes the arrow, touches
        // the anchor. For an anchor ending at 100, the box starts at 100 and its body at 100 plus
        // the arrow height.
        box.origin.y -= h;
    } else {
        dir = PopoverArrowDown;
        box = Rect(anchor.midX() - size.width / 2, anchor.y() - size.height - h, size.width, size.height + h);
    }
    // Keeps 10 points free at the sides. The inner max stops the upper limit from falling below
    // the lower one, which std::clamp does not allow: a 310 wide box on a 320 wide screen gives
    // limits 10 and 0, raised to 10 and 10.
    box.origin.x = std::clamp(box.x(), screen.x() + 10, std::max(screen.x() + 10, screen.maxX() - 10 - box.width()));
    frame_ = box;
    background_ = backgroundViewFactory ? backgroundViewFactory() : std::make_shared<PopoverBackgroundView>();
    background_->setFrame(box);
    background_->setArrowDirection(dir);
    // Measured after the shift, so the arrow still points at the anchor. With the anchor's middle
    // at 300, a 200 wide box and a 320 wide screen, x goes from 200 to 110 and the offset is 300 -
    // 210 = 90.
    background_->setArrowOffset(anchor.midX() - box.midX());
    addSubview(background_);
    EdgeInsets in = background_->contentViewInsets();
    // The arrow's strip is at the top of the box only when it points up, so only then does the
    // content start lower. Its height comes from size, which leaves the arrow out.
    Rect content(box.x() + in.left, box.y() + (dir == PopoverArrowUp ? h : 0) + in.top, size.width - in.left - in.right,
                 size.height - in.top - in.bottom);
    view->setFrame(content);
    addSubview(view);
}

void PopoverController::dismiss() {
    if (!isVisible()) return;
    auto keep = shared();
    removeFromSuperview();
    // Asking for the view could load it, so that is checked first.
    if (content_->isViewLoaded()) content_->view()->removeFromSuperview();
    if (didDismiss) didDismiss(*this);
}

// Decides who gets a touch while the popover covers the window. Inside the box the normal search
// runs; over a passthrough view null lets the touch go on to what lies below; anywhere else the
// popover takes it itself, and touchesEnded then dismisses it.
View* PopoverController::hitTest(Point point, const Event* event) {
    if (isHidden() || !isUserInteractionEnabled()) return nullptr;
    if (frame_.contains(point)) return View::hitTest(point, event);
    // Touches on a passthrough view reach it (the popover stays).
    for (auto& weak : passthroughViews)
        if (auto v = weak.lock(); v && v->window() == window()) {
            Rect r = v->convertRectToView(v->bounds(), nullptr);
            if (r.contains(point)) return nullptr;
        }
    return this;
}

void PopoverController::touchesEnded(const TouchSet& touches, const Event&) {
    // Touches inside the box that its content did not handle travel up the chain to here.
    if (!touches.empty() && frame_.contains(touches.front()->locationInView(nullptr))) return;
    dismiss();
}

void PopoverController::describe(std::ostream& out) const {
    View::describe(out);
    out << " popover box=" << dumpRect(frame_);
}

std::vector<std::shared_ptr<PopoverController>> PopoverController::visiblePopovers() {
    return dialogs_detail::overlaysOf<PopoverController>(Window::keyWindow());
}

}  // namespace rh
