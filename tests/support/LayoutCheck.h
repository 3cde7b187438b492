// The layout check: what a person would see wrong on a screen, over every visible view of a
// window (header only: the test programs that use it link the UI kit).
//   - a plain button that draws nothing: no image, background image, title or background colour;
//   - a control or a text outside the window (views inside a scroll view's content are left out:
//     they scroll into it);
//   - two touchable controls overlapping (neither inside the other), so a tap could mean either;
//   - a one-line label whose text is wider than the label and that does not shrink it (cut).
// Views that are hidden, transparent or inside a hidden or transparent view are left out, as are
// those that clip to an empty area.
//
//   EXPECT_EQ(test::layoutProblems(*window), std::vector<std::string>{});
#pragma once

#include <cmath>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace rh::test {

namespace layout_check_detail {

struct Seen {
    const View* view;
    Rect frame;  // in the window
    bool touchable;
};

inline std::string nameOf(const View& view) {
    std::string id = view.accessibilityIdentifier();
    if (auto* label = dynamic_cast<const Label*>(&view); label && id.empty()) id = "\"" + label->text() + "\"";
    if (auto* button = dynamic_cast<const Button*>(&view); button && id.empty()) id = "\"" + button->currentTitle().value_or("") + "\"";
    std::ostringstream out;
    out << (id.empty() ? "a view" : id);
    return out.str();
}

inline std::string rectText(const Rect& r) {
    std::ostringstream out;
    out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
    return out.str();
}

inline bool drawsSomething(const Button& button) {
    if (button.currentImage() || button.backgroundImageForState(button.state())) return true;
    if (button.currentTitle() && !button.currentTitle()->empty()) return true;
    if (auto attributed = button.attributedTitleForState(button.state()); attributed && !attributed->string().empty())
        return true;
    auto background = button.backgroundColor();
    return background && background->alpha > 0;
}

inline void walk(const View& view, const Window& window, bool inScroll, std::vector<Seen>& seen,
                 std::vector<std::string>& problems) {
    if (view.isHidden() || view.alpha() <= 0.01) return;
    const Rect frame = view.convertRectToView(view.bounds(), nullptr);
    const Rect area = window.bounds();
    const bool control = dynamic_cast<const Control*>(&view) != nullptr;
    const auto* label = dynamic_cast<const Label*>(&view);
    // A kind of button that draws itself (a progress bar) is left to its own tests.
    if (auto* button = dynamic_cast<const Button*>(&view); button && typeid(view) == typeid(Button) && !drawsSomething(*button))
        problems.push_back(nameOf(view) + ": a button that draws nothing at " + rectText(frame));
    if ((control || (label && !label->text().empty())) && !inScroll && frame.width() > 0 && frame.height() > 0) {
        constexpr double kSlack = 0.5;
        if (frame.x() < area.x() - kSlack || frame.y() < area.y() - kSlack || frame.maxX() > area.maxX() + kSlack ||
            frame.maxY() > area.maxY() + kSlack)
            problems.push_back(nameOf(view) + ": outside the window at " + rectText(frame));
    }
    if (label && label->numberOfLines() == 1 && !label->adjustsFontSizeToFitWidth() && !label->text().empty() &&
        label->bounds().width() > 0) {
        const double needed = label->sizeThatFits(Size{1e6, 1e6}).width;
        if (needed > label->bounds().width() + 1)
            problems.push_back(nameOf(view) + ": its text needs " + std::to_string(int(std::ceil(needed))) +
                               " points and has " + std::to_string(int(label->bounds().width())));
    }
    if (control && view.isUserInteractionEnabled() && static_cast<const Control&>(view).isEnabled())
        seen.push_back({&view, frame, true});
    if (!view.isUserInteractionEnabled()) {
        // Nothing under it takes a touch; what it draws is still checked.
        std::vector<Seen> ignored;
        for (const auto& sub : view.subviews()) walk(*sub, window, inScroll, ignored, problems);
        return;
    }
    const bool scrolls = dynamic_cast<const ScrollView*>(&view) != nullptr;
    for (const auto& sub : view.subviews()) walk(*sub, window, inScroll || scrolls, seen, problems);
}

inline bool contains(const View& outer, const View& inner) {
    for (const View* v = inner.superview(); v; v = v->superview())
        if (v == &outer) return true;
    return false;
}

}  // namespace layout_check_detail

// Every problem of the window's visible views, one line each (empty: none).
inline std::vector<std::string> layoutProblems(const Window& window) {
    using namespace layout_check_detail;
    std::vector<Seen> seen;
    std::vector<std::string> problems;
    walk(window, window, false, seen, problems);
    for (size_t i = 0; i < seen.size(); ++i) {
        for (size_t j = i + 1; j < seen.size(); ++j) {
            const Seen& a = seen[i];
            const Seen& b = seen[j];
            if (contains(*a.view, *b.view) || contains(*b.view, *a.view)) continue;
            const double w = std::min(a.frame.maxX(), b.frame.maxX()) - std::max(a.frame.x(), b.frame.x());
            const double h = std::min(a.frame.maxY(), b.frame.maxY()) - std::max(a.frame.y(), b.frame.y());
            if (w > 1 && h > 1)
                problems.push_back(nameOf(*a.view) + " and " + nameOf(*b.view) + ": touchable controls overlapping at " +
                                   rectText(Rect(std::max(a.frame.x(), b.frame.x()), std::max(a.frame.y(), b.frame.y()), w, h)));
        }
    }
    return problems;
}

}  // namespace rh::test
