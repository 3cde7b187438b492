// Small helpers screens share so that they behave alike: one-button alerts, the controller to
// present from, a double-tap guard, the recovery of animations left switched off, fades and
// pop-overs, frame and constraint shortcuts, collapsing a view by its size constraint, layout sizes,
// device and
// version facts, the bundle picture for the screen, and data attached to collection cells.
//
// Main thread, except CellUserData (any thread, under its own lock).
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Animation.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"

namespace rh {

class TableView;

// One button: a missing title reads the localised "Oops", a missing message "Unknown Error", the
// button "got it".
void showAlertWithTitle(const std::optional<std::string>& title, const std::optional<std::string>& message);
void showAlertWithTitle(const std::string& title, const std::string& message, const std::string& okButton);

inline constexpr double kDisableAndRecoverDelay = 1.0;
inline constexpr double kAnimationRecoveryDelay = 5.0;
inline constexpr double kFadeDuration = 0.2;
inline constexpr double kPopOverDuration = 0.5;
// The pop-over's curve: control points (0.5, 1.5) and (1.0, 1.0), past full size, then back.
inline TimingFunction popOverTimingFunction() { return TimingFunction::withControlPoints(0.5, 1.5, 1.0, 1.0); }

struct RHUIUtils {
    // From the key window's root through the presented controllers; nullptr while the launch screen
    // is what shows; a tab bar controller gives its selected controller.
    static ViewController* topMostController();
    // Tells which controller is the launch screen (the app shell installs it; unset: none is).
    static void setLaunchScreenTest(std::function<bool(const ViewController&)> isLaunchScreen);
    // Interaction off now and back on 1.0 s later (the view held weakly meanwhile).
    static void disableAndRecover(const std::shared_ptr<View>& view);
    static TableView* parentTableView(const View& view);
    // The first child controller of type T, nullptr when none.
    template <class T>
    static std::shared_ptr<T> findChildControllerByClass(const ViewController& controller) {
        for (auto& child : controller.childViewControllers())
            if (auto typed = std::dynamic_pointer_cast<T>(child)) return typed;
        return nullptr;
    }
};

// After setAnimationsEnabled(false) a one-shot weak-target timer turns animations back on 5 s
// later unless they are turned on first (a pending timer stays; enabling drops it). Idempotent.
void installAnimationRecovery();
bool isAnimationRecoveryPending();

// Alpha from 0 to 1 (1 to 0) over 0.2 s, ease-out, interaction off meanwhile.
void fadeIn(View& view, std::function<void()> completion = {});
void fadeOut(View& view, std::function<void()> completion = {});
// Scales in from nothing (overshooting) / down to nothing (and stays so) over 0.5 s.
void popOver(View& view, std::function<void()> completion = {});
void dismissPopOver(View& view, std::function<void()> completion = {});
// Alpha set to 0 (1) and animated to 1 (0) over `duration`.
void appearWithDuration(View& view, double duration);
void disappearWithDuration(View& view, double duration);

void resetOriginX(View& view, double x);
void resetOriginY(View& view, double y);
void resetWidth(View& view, double width);
void resetHeight(View& view, double height);
void resetOrigin(View& view, Point origin);
void resetSize(View& view, Size size);
void resetFrameWithOrigin(View& view, Point origin, Size size);
void resetOriginXByOffset(View& view, double dx);
void resetOriginYByOffset(View& view, double dy);
void resetWidthByOffset(View& view, double dw);
void resetHeightByOffset(View& view, double dh);
void resetCenterX(View& view, double x);
void resetCenterY(View& view, double y);
// Width and height rounded up to whole points.
void adjustHalfPixel(View& view);

// The superview's first constraint whose first item is the view and first attribute `attribute`.
std::shared_ptr<LayoutConstraint> constraintForAttribute(const std::shared_ptr<View>& view, LayoutAttribute attribute);
// NaN without such a constraint.
double constraintConstantForAttribute(const std::shared_ptr<View>& view, LayoutAttribute attribute);
// Sets the constant (true); without a constraint adds one to the superview (false).
bool setConstraintConstant(const std::shared_ptr<View>& view, double constant, LayoutAttribute attribute);
// Collapses (constant 0, hidden) or restores the view; the size it had is remembered apart (never
// in its alpha).
void hideView(const std::shared_ptr<View>& view, bool hide, LayoutAttribute attribute);
void hideByHeight(const std::shared_ptr<View>& view, bool hide);
void hideByWidth(const std::shared_ptr<View>& view, bool hide);

// Lays the view out and answers its bounds' size / lays it out.
Size getSize(View& view);
void updateSizes(View& view);
// Lays the view out at 320 points wide and sets its frame to (0, 0, 320, the compressed fitting
// height): the least height that holds every visible subview's frame (0 without subviews).
void sizeToSubviews(View& view);

// "<name>_568@2x.png" on a 640 x 1136 pixel screen at scale 2, else "_480", "@2x" only at scale 2;
// the bundle path, nullopt when the bundle lacks it.
std::string imageFileNameForScreen(const std::string& name);
std::optional<std::string> URLForImageNamed(const std::string& name);

// The model code and its name ("x86_64" and "i386": "Simulator"; unknown: "(internal code) <code>").
std::string devicePlatform();
std::string deviceString();
std::string deviceStringForCode(const std::string& code);
// The bundle's "CFBundleShortVersionString" and "CFBundleVersion".
std::string appVersion();
std::string appBuild();

// Data attached to a collection cell, set and read under the cell's lock from any thread;
// observers of "userdata" see each new value (called on the setting thread, outside the lock).
class CellUserData {
public:
    std::any userdata() const;
    void setUserdata(std::any value);
    void observeUserdata(std::function<void(const std::any&)> observer);

private:
    mutable std::mutex mutex_;
    std::any value_;
    std::vector<std::function<void(const std::any&)>> observers_;
};

class UserDataCollectionViewCell : public CollectionViewCell, public CellUserData {
public:
    using CollectionViewCell::CollectionViewCell;
};

}  // namespace rh
