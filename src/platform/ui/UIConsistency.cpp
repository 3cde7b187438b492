/*
 * Builds one message from a broken rule and its detail, then throws or logs it according to a
 * process-wide flag. setStrict affects later failures only and keeps no earlier value, so a
 * temporary switch has to restore it.
 */
#include "platform/ui/UIConsistency.h"

#include "platform/base/Log.h"

namespace rh {

namespace {
#ifdef NDEBUG
// NDEBUG picks only the starting value; setStrict can change it in either build.
bool gUIStrict = false;
#else
bool gUIStrict = true;
#endif
}  // namespace

// The views point at string literals, so they stay valid for the whole run.
std::string_view uiRuleName(UIRule rule) {
    switch (rule) {
        case UIRule::ViewCycle: return "view added into itself or a descendant";
        case UIRule::NaNGeometry: return "geometry value is not a number";
        case UIRule::PushedTwice: return "controller pushed twice";
        case UIRule::PushedNavigation: return "navigation controller pushed";
        case UIRule::TransitionRunning: return "transition while the container's transition runs";
        case UIRule::PresentOutsideWindow: return "presenting from a controller outside the window";
        case UIRule::AlreadyPresenting: return "presenting from a controller that already presents";
        case UIRule::UnknownScene: return "unknown scene";
        case UIRule::UnknownSegue: return "unknown segue";
        case UIRule::UnknownNib: return "unknown nib";
        case UIRule::BadArgument: return "bad argument";
        case UIRule::InvalidUpdate: return "invalid batch update";
        case UIRule::UnknownReuseIdentifier: return "unregistered reuse identifier";
        case UIRule::NoCell: return "no cell from the data source";
        case UIRule::MissingIndexPath: return "missing index path";
    }
    // Reached only by a value that matches no case, such as a cast integer.
    return "unknown rule";
}

UIConsistencyError::UIConsistencyError(UIRule rule, const std::string& message)
    : std::logic_error(message), rule_(rule) {}

bool UIConsistency::isStrict() { return gUIStrict; }
void UIConsistency::setStrict(bool strict) { gUIStrict = strict; }

// BadArgument with detail "row 7" gives "bad argument: row 7"; an empty detail leaves out the
// colon.
void uiConsistencyFailure(UIRule rule, std::string_view detail) {
    std::string message = std::string(uiRuleName(rule));
    if (!detail.empty()) message += ": " + std::string(detail);
    // Throwing skips the log line below, so the catcher must report the message.
    if (gUIStrict) throw UIConsistencyError(rule, message);
    RH_LOG(Warning) << "UI misuse ignored: " << message;
}

}  // namespace rh
