/*
 * Gives screens free functions that act on a view, the key window or the bundle and keep little
 * state of their own. Three process-wide statics last between calls: the launch screen test, the
 * animation recovery object, and the map of sizes that hideView fills when it collapses a view and
 * reads when it restores it. Delayed work goes through the run loop, a weak-target timer or
 * animations. The constraint helpers all rest on one lookup in the superview's list, and the frame
 * helpers read, change and set the whole frame. CellUserData is the one part that takes a lock.
 */
#include "widgets/UIHelpers.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

#include "common/RHWeakTimer.h"
#include "platform/dispatch/RunLoop.h"
#include "platform/ui/Animation.h"
#include "platform/ui/AnimationObserver.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Device.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"

namespace rh {

namespace ui_helpers_detail {

// Returns the slot by reference, so setLaunchScreenTest assigns the same function that
// topMostController reads. It starts empty, and topMostController checks for that because calling
// an empty std::function throws.
std::function<bool(const ViewController&)>& launchScreenTest() {
    static std::function<bool(const ViewController&)> test;
    return test;
}

// The one process-wide recovery timer and its target.
struct AnimationRecovery : std::enable_shared_from_this<AnimationRecovery> {
    // Set while a recovery is pending; cleared when the timer fires or when animations are turned
    // on first.
    std::shared_ptr<Timer> timer;
    void reenableAnimation(Timer&) {
        // Cleared before animations go back on, so the observer's enabled branch finds no timer to
        // invalidate from inside that timer's own callback.
        timer = nullptr;
        View::setAnimationsEnabled(true);
    }
};

// The static shared pointer keeps the target alive for the whole process. The timer gets a weak
// pointer to it and would otherwise have nothing to call.
std::shared_ptr<AnimationRecovery>& recovery() {
    static auto shared = std::make_shared<AnimationRecovery>();
    return shared;
}

// Sizes remembered by hideView, by view (never in the view's alpha).
std::map<const View*, std::pair<std::weak_ptr<View>, double>>& hiddenSizes() {
    // The weak pointer beside each size tells whether the view still exists, since a later view
    // can be given the same address as a destroyed one.
    static std::map<const View*, std::pair<std::weak_ptr<View>, double>> sizes;
    return sizes;
}

// The start alpha is set outside the animation, so the fade covers its full range whatever the
// view showed before: fadeIn on a view at 0.6 first drops it to 0.
void fade(View& view, double from, double to, std::function<void()> completion) {
    view.setAlpha(from);
    view.setUserInteractionEnabled(false);
    View* target = &view;
    std::weak_ptr<Responder> weak = view.weak_from_this();
    View::animateWithDuration(
        kFadeDuration, 0, AnimationOption::CurveEaseOut, [target, to] { target->setAlpha(to); },
        [weak, completion = std::move(completion)](bool) {
            // The view may be gone when the animation ends, hence the weak pointer. The caller's
            // completion runs either way, and the flag passed in is ignored.
            if (auto v = weak.lock()) static_cast<View&>(*v).setUserInteractionEnabled(true);
            if (completion) completion();
        });
}

}  // namespace ui_helpers_detail

void showAlertWithTitle(const std::optional<std::string>& title, const std::optional<std::string>& message) {
    const Bundle& bundle = Bundle::main();
    // Only nullopt takes the default text; a string that is present but empty is passed on as it
    // is.
    showAlertWithTitle(title.value_or(bundle.localizedString("Oops")),
                       message.value_or(bundle.localizedString("Unknown Error")), bundle.localizedString("got it"));
}

void showAlertWithTitle(const std::string& title, const std::string& message, const std::string& okButton) {
    auto alert = std::make_shared<AlertView>(title, message);
    alert->addButton(okButton, {}, AlertButtonRole::Cancel);
    alert->show();
}

ViewController* RHUIUtils::topMostController() {
    Window* window = Window::keyWindow();
    if (!window || !window->rootViewController()) return nullptr;
    // Follows the presentations to the end of the chain: if the root presents A and A presents B,
    // the result is B.
    ViewController* top = window->rootViewController().get();
    while (ViewController* presented = top->presentedViewController()) top = presented;
    // Tested before the tab bar step, so the test sees the front controller itself and not the
    // content of a selected tab.
    if (auto& isLaunch = ui_helpers_detail::launchScreenTest(); isLaunch && isLaunch(*top)) return nullptr;
    // Only a tab bar controller is unwrapped. A navigation controller is returned itself, not the
    // controller it shows.
    if (auto* tabs = dynamic_cast<TabBarController*>(top)) return tabs->selectedViewController();
    return top;
}

void RHUIUtils::setLaunchScreenTest(std::function<bool(const ViewController&)> isLaunchScreen) {
    ui_helpers_detail::launchScreenTest() = std::move(isLaunchScreen);
}

void RHUIUtils::disableAndRecover(const std::shared_ptr<View>& view) {
    if (!view) return;
    view->setUserInteractionEnabled(false);
    std::weak_ptr<View> weak = view;
    RunLoop::main().postAfter(kDisableAndRecoverDelay, [weak] {
        if (auto v = weak.lock()) v->setUserInteractionEnabled(true);
    });
}

// The search starts at the superview, so a table view passed in is not its own answer. With nested
// tables the nearest one wins.
TableView* RHUIUtils::parentTableView(const View& view) {
    for (View* v = view.superview(); v; v = v->superview())
        if (auto* table = dynamic_cast<TableView*>(v)) return table;
    return nullptr;
}

void installAnimationRecovery() {
    setAnimationsEnabledObserver([](bool enabled) {
        auto& recovery = ui_helpers_detail::recovery();
        if (enabled) {
            if (recovery->timer) recovery->timer->invalidate();
            recovery->timer = nullptr;
        } else if (!recovery->timer || !recovery->timer->isValid()) {
            // Reached only when no valid timer is waiting, so a second disable does not extend the
            // wait: switched off at 0 s and again at 3 s, animations come back at 5 s.
            recovery->timer = TimerWeakTarget::scheduledTimerWithTimeInterval(
                kAnimationRecoveryDelay, std::weak_ptr<ui_helpers_detail::AnimationRecovery>(recovery),
                &ui_helpers_detail::AnimationRecovery::reenableAnimation, false);
        }
    });
}

bool isAnimationRecoveryPending() {
    auto& timer = ui_helpers_detail::recovery()->timer;
    return timer && timer->isValid();
}

void fadeIn(View& view, std::function<void()> completion) { ui_helpers_detail::fade(view, 0, 1, std::move(completion)); }

void fadeOut(View& view, std::function<void()> completion) { ui_helpers_detail::fade(view, 1, 0, std::move(completion)); }

// The view's own transform is identity from the start and the animation only plays over it, so the
// view stays at full size once the animation is gone. This also undoes the zero scale that
// dismissPopOver leaves behind.
void popOver(View& view, std::function<void()> completion) {
    // The layer's transform from nothing to full size on a curve that overshoots and settles; the
    // completion runs when the transaction ends.
    view.setTransform(AffineTransform::identity());
    auto grow = BasicAnimation::withKeyPath("transform");
    grow->fromValue = AffineTransform::scale(0, 0);
    grow->toValue = AffineTransform::identity();
    grow->duration = kPopOverDuration;
    grow->timingFunction = popOverTimingFunction();
    // The completion block is set after begin and before the animation is added, so that the
    // animation belongs to the transaction whose end it reports.
    AnimationTransaction::begin();
    AnimationTransaction::setCompletionBlock([completion = std::move(completion)] {
        if (completion) completion();
    });
    view.layer().addAnimation(grow, "popOver");
    AnimationTransaction::commit();
}

void dismissPopOver(View& view, std::function<void()> completion) {
    View* target = &view;
    view.setTransform(AffineTransform::identity());
    View::animateWithDuration(
        kPopOverDuration, 0, AnimationOption::CurveEaseOut, [target] { target->setTransform(AffineTransform::scale(0, 0)); },
        [completion = std::move(completion)](bool) {
            if (completion) completion();
        });
}

// Unlike fadeIn, this leaves user interaction alone and has no completion; disappearWithDuration
// is its counterpart.
void appearWithDuration(View& view, double duration) {
    view.setAlpha(0);
    View* target = &view;
    View::animateWithDuration(duration, [target] { target->setAlpha(1); });
}

void disappearWithDuration(View& view, double duration) {
    view.setAlpha(1);
    View* target = &view;
    View::animateWithDuration(duration, [target] { target->setAlpha(0); });
}

// The frame is copied, changed in one value and set as a whole, so the other three values stay as
// they were. The offset and centre helpers below go through these functions.
void resetOriginX(View& view, double x) {
    Rect f = view.frame();
    f.origin.x = x;
    view.setFrame(f);
}
void resetOriginY(View& view, double y) {
    Rect f = view.frame();
    f.origin.y = y;
    view.setFrame(f);
}
void resetWidth(View& view, double width) {
    Rect f = view.frame();
    f.size.width = width;
    view.setFrame(f);
}
void resetHeight(View& view, double height) {
    Rect f = view.frame();
    f.size.height = height;
    view.setFrame(f);
}
void resetOrigin(View& view, Point origin) { view.setFrame(Rect(origin, view.frame().size)); }
void resetSize(View& view, Size size) { view.setFrame(Rect(view.frame().origin, size)); }
void resetFrameWithOrigin(View& view, Point origin, Size size) { view.setFrame(Rect(origin, size)); }
void resetOriginXByOffset(View& view, double dx) { resetOriginX(view, view.frame().origin.x + dx); }
void resetOriginYByOffset(View& view, double dy) { resetOriginY(view, view.frame().origin.y + dy); }
void resetWidthByOffset(View& view, double dw) { resetWidth(view, view.frame().size.width + dw); }
void resetHeightByOffset(View& view, double dh) { resetHeight(view, view.frame().size.height + dh); }
// The centre becomes an origin by taking off half the current width: x 160 with width 100 gives
// origin 110. Change the width first if both are to change, or the centre moves.
void resetCenterX(View& view, double x) { resetOriginX(view, x - view.frame().size.width / 2); }
void resetCenterY(View& view, double y) { resetOriginY(view, y - view.frame().size.height / 2); }
// The origin is kept, so a view grows only to the right and downwards: 100.5 x 44 becomes 101 x
// 44.
void adjustHalfPixel(View& view) {
    Rect f = view.frame();
    view.setFrame(Rect(f.origin, Size(std::ceil(f.size.width), std::ceil(f.size.height))));
}

// Only the superview's own list is searched. A constraint held by the view itself, or one that
// names the view as its second item, is not found.
std::shared_ptr<LayoutConstraint> constraintForAttribute(const std::shared_ptr<View>& view, LayoutAttribute attribute) {
    if (!view || !view->superview()) return nullptr;
    for (auto& c : view->superview()->constraints())
        if (c->firstAttribute() == attribute && c->firstItem() == view) return c;
    return nullptr;
}

// Callers must test the result with std::isnan, because NaN compares unequal even to itself.
double constraintConstantForAttribute(const std::shared_ptr<View>& view, LayoutAttribute attribute) {
    auto c = constraintForAttribute(view, attribute);
    return c ? c->constant() : std::numeric_limits<double>::quiet_NaN();
}

bool setConstraintConstant(const std::shared_ptr<View>& view, double constant, LayoutAttribute attribute) {
    if (auto c = constraintForAttribute(view, attribute)) {
        c->setConstant(constant);
        return true;
    }
    // Fixes the attribute to a plain constant, with no second item. Without a superview nothing is
    // added, and the result is false as well.
    if (view && view->superview())
        view->superview()->addConstraint(LayoutConstraint::constraintWithItem(
            view, attribute, LayoutRelation::Equal, nullptr, LayoutAttribute::NotAnAttribute, 1, constant));
    return false;
}

void hideView(const std::shared_ptr<View>& view, bool hide, LayoutAttribute attribute) {
    // Returning when the state already matches also protects the remembered size: a second hide
    // would otherwise read the collapsed constant 0 and store that.
    if (!view || view->isHidden() == hide) return;
    auto& sizes = ui_helpers_detail::hiddenSizes();
    // Dropping entries of destroyed views first keeps a new view at a reused address from getting
    // the old view's size, and keeps the map from growing.
    std::erase_if(sizes, [](auto& entry) { return entry.second.first.expired(); });
    if (hide) {
        // A constrained view remembers its constant, for example 44. Without a constraint the
        // laid-out size is taken instead, and it must be read before the constant goes to 0.
        double size = constraintConstantForAttribute(view, attribute);
        if (std::isnan(size)) {
            view->layoutIfNeeded();
            size = attribute == LayoutAttribute::Width ? view->bounds().size.width : view->bounds().size.height;
        }
        sizes[view.get()] = {view, size};
        setConstraintConstant(view, 0, attribute);
        view->setHidden(true);
        return;
    }
    // This finds either the view's own constraint or the one setConstraintConstant added while
    // hiding.
    auto c = constraintForAttribute(view, attribute);
    if (!c) return;
    view->setHidden(false);
    // A view with no remembered size keeps the constant its constraint has now.
    if (auto it = sizes.find(view.get()); it != sizes.end()) c->setConstant(it->second.second);
    view->setAlpha(1.0);
}

void hideByHeight(const std::shared_ptr<View>& view, bool hide) { hideView(view, hide, LayoutAttribute::Height); }
void hideByWidth(const std::shared_ptr<View>& view, bool hide) { hideView(view, hide, LayoutAttribute::Width); }

// Layout runs first so that pending constraint changes count in the size returned.
Size getSize(View& view) {
    view.layoutIfNeeded();
    return view.bounds().size;
}

void updateSizes(View& view) { view.layoutIfNeeded(); }

// The width is set before the layout so that subviews arrange themselves for 320 points. The
// height is then the lowest bottom edge among them: frames at y 0 height 40 and y 50 height 60
// give 110.
void sizeToSubviews(View& view) {
    constexpr double kWidth = 320;
    Rect frame = view.frame();
    frame.size.width = kWidth;
    view.setFrame(frame);
    view.layoutIfNeeded();
    double height = 0;
    for (const auto& subview : view.subviews()) {
        if (subview->isHidden()) continue;
        const Rect f = subview->frame();
        height = std::max(height, f.origin.y + f.size.height);
    }
    view.setFrame(Rect(0, 0, kWidth, height));
}

std::string imageFileNameForScreen(const std::string& name) {
    Size screen = Device::screenSize();
    double scale = Device::screenScale();
    // Compared in whole pixels, rounded so that a fractional product cannot miss: 320 x 568 points
    // at scale 2 is 640 x 1136.
    bool tall = std::lround(screen.width * scale) == 640 && std::lround(screen.height * scale) == 1136;
    return name + "_" + (tall ? "568" : "480") + (scale == 2 ? "@2x" : "") + ".png";
}

std::optional<std::string> URLForImageNamed(const std::string& name) {
    return Bundle::main().pathForResource(imageFileNameForScreen(name), "");
}

std::string devicePlatform() { return Device::modelCode(); }

std::string deviceString() { return deviceStringForCode(devicePlatform()); }

// The table is built once, on the first call, and the code must match exactly: "iPhone5,3" gives
// "iPhone 5C (GSM)", while "iPhone7,2" is not listed and comes back with the prefix.
std::string deviceStringForCode(const std::string& code) {
    static const std::map<std::string, std::string> names = {
        {"iPhone1,1", "iPhone 2G"}, {"iPhone1,2", "iPhone 3G"}, {"iPhone2,1", "iPhone 3GS"},
        {"iPhone3,1", "iPhone 4 (GSM)"}, {"iPhone3,2", "iPhone 4 (GSM Rev. A)"}, {"iPhone3,3", "iPhone 4 (CDMA)"},
        {"iPhone4,1", "iPhone 4S"}, {"iPhone5,1", "iPhone 5 (GSM)"}, {"iPhone5,2", "iPhone 5 (Global)"},
        {"iPhone5,3", "iPhone 5C (GSM)"}, {"iPhone5,4", "iPhone 5C (Global)"}, {"iPhone6,1", "iPhone 5S (GSM)"},
        {"iPhone6,2", "iPhone 5S (Global)"}, {"iPod1,1", "iPod Touch (1 Gen)"}, {"iPod2,1", "iPod Touch (2 Gen)"},
        {"iPod3,1", "iPod Touch (3 Gen)"}, {"iPod4,1", "iPod Touch (4 Gen)"}, {"iPod5,1", "iPod Touch (5 Gen)"},
        {"iPad1,1", "iPad (WiFi)"}, {"iPad1,2", "iPad 3G"}, {"iPad2,1", "iPad 2 (WiFi)"}, {"iPad2,2", "iPad 2 (GSM)"},
        {"iPad2,3", "iPad 2 (CDMA)"}, {"iPad2,4", "iPad 2 (WiFi Rev. A)"}, {"iPad2,5", "iPad Mini (WiFi)"},
        {"iPad2,6", "iPad Mini (GSM)"}, {"iPad2,7", "iPad Mini (CDMA)"}, {"iPad3,1", "iPad 3 (WiFi)"},
        {"iPad3,2", "iPad 3 (CDMA)"}, {"iPad3,3", "iPad 3 (Global)"}, {"iPad3,4", "iPad 4 (WiFi)"},
        {"iPad3,5", "iPad 4 (CDMA)"}, {"iPad3,6", "iPad 4 (Global)"}, {"iPad4,1", "iPad Air (WiFi)"},
        {"iPad4,2", "iPad Air (WiFi+GSM)"}, {"iPad4,3", "iPad Air (WiFi+CDMA)"}, {"iPad4,4", "iPad Mini Retina (WiFi)"},
        {"iPad4,5", "iPad Mini Retina (WiFi+CDMA)"}, {"i386", "Simulator"}, {"x86_64", "Simulator"},
    };
    auto it = names.find(code);
    return it != names.end() ? it->second : "(internal code) " + code;
}

// An entry that is missing or not a string gives an empty string; appBuild does the same.
std::string appVersion() {
    Value v = Bundle::main().objectForInfoDictionaryKey("CFBundleShortVersionString");
    return v.isString() ? v.stringValue() : "";
}

std::string appBuild() {
    Value v = Bundle::main().objectForInfoDictionaryKey("CFBundleVersion");
    return v.isString() ? v.stringValue() : "";
}

std::any CellUserData::userdata() const {
    std::lock_guard lock(mutex_);
    return value_;
}

// Value and observer list are handled under one lock, but the observers run from a copy after it
// is released. An observer may therefore call userdata(), setUserdata() or observeUserdata()
// without deadlocking on the non-recursive mutex.
void CellUserData::setUserdata(std::any value) {
    std::vector<std::function<void(const std::any&)>> observers;
    {
        std::lock_guard lock(mutex_);
        value_ = value;
        observers = observers_;
    }
    for (auto& observer : observers) observer(value);
}

// The observer is not called with the current value, only on later sets. It stays registered, with
// whatever it captured, for the life of this object.
void CellUserData::observeUserdata(std::function<void(const std::any&)> observer) {
    std::lock_guard lock(mutex_);
    observers_.push_back(std::move(observer));
}

}  // namespace rh
