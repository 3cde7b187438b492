// Misuse of the UI kit (a view added into itself, a NaN frame, a controller pushed twice, a
// transition started while its container's runs, presenting from outside the window, an unknown
// scene or segue...): the platform answers these with an exception. Here:
//   - strict (tests under TestHome, debug builds): UIConsistencyError naming the rule is thrown;
//   - lenient (release app): the misuse is logged with its rule and the call is ignored.
// uiConsistencyFailure() returns normally only when lenient, so callers write
//   if (bad) { uiConsistencyFailure(UIRule::ViewCycle, "..."); return; }
//
// Main thread only (the strict flag is process-wide).
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace rh {

enum class UIRule {
    ViewCycle,             // a view added into itself or one of its descendants
    NaNGeometry,           // a frame, bounds, centre or transform value that is not a number
    PushedTwice,           // a controller pushed that is already in a stack or has a parent
    PushedNavigation,      // a navigation controller pushed onto another
    TransitionRunning,     // a transition started while its container's transition runs
    PresentOutsideWindow,  // presenting from a controller whose view is not in a window
    AlreadyPresenting,     // presenting from a controller that already presents one
    UnknownScene,          // no scene registered under that storyboard and identifier
    UnknownSegue,          // no segue with that identifier on the controller
    UnknownNib,            // no nib registered under that name
    BadArgument,           // any other argument the kit cannot use
    InvalidUpdate,         // a batch update of a table or collection that does not add up
    UnknownReuseIdentifier,  // the index-path dequeue of an identifier nobody registered
    NoCell,                // a data source answered no cell
    MissingIndexPath,      // scrolling to (or selecting) a row or item that does not exist
};

std::string_view uiRuleName(UIRule rule);

class UIConsistencyError : public std::logic_error {
public:
    UIConsistencyError(UIRule rule, const std::string& message);
    UIRule rule() const { return rule_; }

private:
    UIRule rule_;
};

class UIConsistency {
public:
    // Strict by default in debug builds, lenient in release builds.
    static bool isStrict();
    static void setStrict(bool strict);
};

// Throws UIConsistencyError when strict; logs a warning otherwise.
void uiConsistencyFailure(UIRule rule, std::string_view detail);

}  // namespace rh
