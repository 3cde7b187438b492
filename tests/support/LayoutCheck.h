// The layout check: what a person would see wrong on a screen, over every visible view of a
// window (header only: the programs that use it link the UI kit).
//   - a plain button that draws nothing: no image, background image, title or background colour,
//     and no picture (an image, a video) under it whose touch area it is;
//   - a control or a text outside the window (views inside a scroll view's content are left out:
//     they scroll into it);
//   - a control or a text under the status bar, a navigation bar, the tab bar or the keyboard (a scroll view's
//     content counts while the scroll view rests at its top: what scrolls there later is fine; a
//     list of rows as tall as itself shows one row at a time and counts as paged; a control counts
//     under the see-through status bar when the point a finger aims at, its centre, is under it);
//   - two touchable controls overlapping (neither inside the other, and not a control lying wholly
//     on a larger one drawn below it), so a tap could mean either;
//   - a text covered by a touchable view drawn over it (a control, or a view with a gesture);
//   - a label whose text needs more room than it has and that does not shrink or run it (cut):
//     wider than a one-line label, more lines than a multi-line label's height holds;
//   - a text that starts or ends on the window's side edge (no margin);
//   - a filled view that starts at its window-wide parent's left edge and stops a little short of
//     the right one, and a grid whose rows leave a column empty at the right: both laid out for a
//     narrower window.
// Views that are hidden, transparent or inside a hidden or transparent view are left out, as are
// those that clip to an empty area and those a screen presented later lies over (a touch at their
// centre reaches the later screen). A screen that means to put a view where a rule forbids names it
// in the allowances (by accessibility identifier, or a label's or button's text).
//
//   EXPECT_EQ(test::layoutProblems(*window), std::vector<std::string>{});
//
// The status bar's marks (signal dots, clock, battery) against what is drawn behind them, from a
// picture of the window's own views: dark marks on a dark band or light marks on a light one fail
// (under 3:1 contrast). Where a picture or a video lies behind a mark, what shows there is the
// klippet's or the photo's, not the screen's look, and the mark is not judged.
//
//   EXPECT_EQ(test::statusBarProblems(*window, *Screenshot::view(*window)), std::vector<std::string>{});
#pragma once

#include <algorithm>
#include <cmath>
#include <optional>
#include <sstream>
#include <string>
#include <typeinfo>
#include <vector>

#include "platform/graphics/Image.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Control.h"
#include "platform/ui/Keyboard.h"
#include "platform/ui/MarqueeLabel.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"
#include "platform/ui/UIValues.h"
#include "platform/ui/Widgets.h"
#include "platform/ui/Window.h"

namespace rh::test {

// Views a screen puts where a rule would forbid them.
struct LayoutAllowances {
    std::vector<std::string> underBars;  // under the status bar, the tab bar or the keyboard
    std::vector<std::string> cut;        // labels whose text is meant to be cut
    std::vector<std::string> covered;    // texts meant to lie under a touchable view
};

namespace layout_check_detail {

constexpr double kSlack = 0.5;

struct Seen {
    const View* view;
    Rect frame;        // in the window
    bool touchable;    // a control that takes touches
    bool tapTarget;    // touchable, or a view with a gesture that draws something
    bool text;         // a label with a text
    bool inScroll;     // inside a scroll view's content
    bool underBarsCounts;   // outside any scroll view, or on the shown page of paged ones only
    bool underStatusCounts; // the above, or in scroll views resting at their top
    const View* scroller;   // the innermost scroll view (not paged) whose content holds it
    size_t layer;           // the window's subview (a screen, a presented one over it) that holds it
};

// A list whose shown rows are as tall as the list itself: it shows one row at a time, a page.
inline bool showsOneRowAtATime(const ScrollView& scroll) {
    const Size size = scroll.bounds().size;
    if (size.height < 200) return false;
    for (const auto& sub : scroll.subviews())
        if (dynamic_cast<const ReusableView*>(sub.get()) && !sub->isHidden() &&
            std::abs(sub->frame().width() - size.width) < kSlack && std::abs(sub->frame().height() - size.height) < kSlack)
            return true;
    return false;
}

// Where a label's text is drawn (the lines its width holds, placed by its alignment), in the window.
inline Rect drawnTextFrame(const Label& label, const Rect& frame) {
    const Rect box = label.textRectForBounds(label.bounds());
    const Size needed = label.sizeThatFits(Size{box.width(), 1e6});
    const double w = std::min(needed.width, box.width());
    const double h = std::min(needed.height, box.height());
    double x = frame.x() + box.x();
    if (label.textAlignment() == TextAlignment::Center) x += (box.width() - w) / 2;
    else if (label.textAlignment() == TextAlignment::Right) x += box.width() - w;
    return Rect(x, frame.y() + box.y() + (box.height() - h) / 2, w, h);
}

inline std::string nameOf(const View& view) {
    std::string id = view.accessibilityIdentifier();
    if (auto* label = dynamic_cast<const Label*>(&view); label && id.empty()) id = "\"" + label->text() + "\"";
    if (auto* button = dynamic_cast<const Button*>(&view); button && id.empty())
        id = "\"" + button->currentTitle().value_or("") + "\"";
    if (id.empty() || id == "\"\"") id = "a " + view.className();
    return id;
}

inline bool named(const View& view, const std::vector<std::string>& names) {
    std::string text;
    if (auto* label = dynamic_cast<const Label*>(&view)) text = label->text();
    if (auto* button = dynamic_cast<const Button*>(&view)) text = button->currentTitle().value_or("");
    for (const auto& n : names)
        if (n == view.accessibilityIdentifier() || (!text.empty() && n == text)) return true;
    return false;
}

inline std::string rectText(const Rect& r) {
    std::ostringstream out;
    out << "(" << r.x() << ", " << r.y() << ", " << r.width() << " x " << r.height() << ")";
    return out.str();
}

inline bool overlaps(const Rect& a, const Rect& b, double least = 1) {
    const double w = std::min(a.maxX(), b.maxX()) - std::max(a.x(), b.x());
    const double h = std::min(a.maxY(), b.maxY()) - std::max(a.y(), b.y());
    return w > least && h > least;
}

inline bool filled(const View& view) {
    auto background = view.backgroundColor();
    return background && background->alpha > 0.5;
}

inline bool drawsSomething(const Button& button) {
    if (button.currentImage() || button.backgroundImageForState(button.state())) return true;
    if (button.currentTitle() && !button.currentTitle()->empty()) return true;
    if (auto attributed = button.attributedTitleForState(button.state()); attributed && !attributed->string().empty())
        return true;
    auto background = button.backgroundColor();
    return background && background->alpha > 0;
}

// Whether a view with a gesture shows something a finger would aim at.
inline bool drawnTapTarget(const View& view) {
    if (view.gestureRecognizers().empty()) return false;
    if (auto* image = dynamic_cast<const ImageView*>(&view); image && image->image()) return true;
    return filled(view);
}

inline bool contains(const View& outer, const View& inner) {
    for (const View* v = inner.superview(); v; v = v->superview())
        if (v == &outer) return true;
    return false;
}

// A control, or a bar (what lies under a bar is the bars' rule's to judge).
inline bool insideAControlOrBar(const View& view) {
    for (const View* v = &view; v; v = v->superview())
        if (dynamic_cast<const Control*>(v) || dynamic_cast<const TabBar*>(v) || dynamic_cast<const NavigationBar*>(v))
            return true;
    return false;
}

// Whether `a` is drawn after (over) `b`: its branch comes later under their common ancestor.
inline bool drawnAfter(const View& a, const View& b) {
    std::vector<const View*> chainA, chainB;  // from the view up to the window
    for (const View* v = &a; v; v = v->superview()) chainA.push_back(v);
    for (const View* v = &b; v; v = v->superview()) chainB.push_back(v);
    size_t i = chainA.size(), j = chainB.size();
    while (i > 0 && j > 0 && chainA[i - 1] == chainB[j - 1]) --i, --j;
    if (i == 0 || j == 0 || i == chainA.size()) return false;  // one holds the other, or no common ancestor
    const View* parent = chainA[i];
    const auto& subs = parent->subviews();
    size_t at = 0, bt = 0;
    for (size_t k = 0; k < subs.size(); ++k) {
        if (subs[k].get() == chainA[i - 1]) at = k;
        if (subs[k].get() == chainB[j - 1]) bt = k;
    }
    return at > bt;
}

// The frames of a view's layers that are not views' own and show a picture of their own (a video's
// frames, a layer's contents), in the window: nested ones offset by their holders' places.
inline void layerPictures(const View& view, std::vector<Rect>& out) {
    if (view.layer().contentsProvider()) out.push_back(view.convertRectToView(view.bounds(), nullptr));
    auto layers = [&](auto&& self, const Layer& layer, Point offset) -> void {
        for (const auto& sub : layer.sublayers()) {
            if (sub->delegateView() || sub->isHidden()) continue;
            const Rect f = sub->frame().offsetBy(offset.x, offset.y);
            if (sub->contentsProvider() || sub->contents()) out.push_back(view.convertRectToView(f, nullptr));
            self(self, *sub, Point{f.x() - sub->bounds().x(), f.y() - sub->bounds().y()});
        }
    };
    layers(layers, view.layer(), Point{0, 0});
}

struct Walk {
    const Window& window;
    const LayoutAllowances& allow;
    std::vector<Seen> seen;
    std::vector<std::string> problems;
    std::vector<Rect> pictures;                               // shown image views with an image
    std::vector<std::pair<const View*, Rect>> blankButtons;   // buttons that draw nothing themselves
    size_t layer = 0;

    void cutLabel(const Label& label) {
        // A marquee runs its text through its width: all of it shows in turn.
        if (label.adjustsFontSizeToFitWidth() || label.text().empty() || label.bounds().width() <= 0 ||
            named(label, allow.cut) || dynamic_cast<const MarqueeLabel*>(&label))
            return;
        const Rect box = label.textRectForBounds(label.bounds());
        if (label.numberOfLines() == 1) {
            const double needed = label.sizeThatFits(Size{1e6, 1e6}).width;
            if (needed > box.width() + 1)
                problems.push_back(nameOf(label) + ": its text needs " + std::to_string(int(std::ceil(needed))) +
                                   " points and has " + std::to_string(int(box.width())));
            return;
        }
        // A multi-line label: the lines its width wraps to, against what its height (and its line
        // count) holds.
        const double needed = label.sizeThatFits(Size{box.width(), 1e6}).height;
        const double lineHeight = label.sizeThatFits(Size{1e6, 1e6}).height;
        const bool tooTall = needed > box.height() + 1;
        const bool tooManyLines =
            label.numberOfLines() > 1 && lineHeight > 0 && needed > lineHeight * label.numberOfLines() + 1;
        if (tooTall || tooManyLines)
            problems.push_back(nameOf(label) + ": its text needs " + std::to_string(int(std::ceil(needed))) +
                               " points of height and has " +
                               std::to_string(int(tooTall ? box.height() : lineHeight * label.numberOfLines())));
    }

    // A text drawn from the window's very side (left-aligned at x = 0, right-aligned at its width).
    void edgeText(const Label& label, const Rect& frame) {
        const Rect area = window.bounds();
        if (filled(label)) return;
        const auto align = label.textAlignment();
        if (align == TextAlignment::Left && std::abs(frame.x() - area.x()) < 1)
            problems.push_back(nameOf(label) + ": its text starts on the window's left edge at " + rectText(frame));
        else if (align == TextAlignment::Right && std::abs(frame.maxX() - area.maxX()) < 1)
            problems.push_back(nameOf(label) + ": its text ends on the window's right edge at " + rectText(frame));
    }

    // A filled band laid out for a narrower window: from its window-wide parent's left edge to a
    // little short of the right one.
    void shortBand(const View& view) {
        const View* parent = view.superview();
        if (!parent || !filled(view)) return;
        const double width = window.bounds().width();
        const Rect parentFrame = parent->convertRectToView(parent->bounds(), nullptr);
        if (parentFrame.width() < width - kSlack) return;
        const Rect f = view.frame();
        const double left = f.x() - parent->bounds().x();
        const double gap = parent->bounds().width() - (left + f.width());
        if (std::abs(left) < kSlack && f.width() >= 280 && gap > 2 && gap < 120)
            problems.push_back(nameOf(view) + ": a filled band stops " + std::to_string(int(std::round(gap))) +
                               " points short of the right edge at " + rectText(view.convertRectToView(view.bounds(), nullptr)));
    }

    // A grid whose rows of several cells leave a column empty at the right.
    void gridColumn(const CollectionView& grid) {
        const auto cells = grid.visibleCells();
        if (cells.size() < 3) return;
        double left = 1e9, right = -1e9;
        int firstRowCells = 0;
        double firstRowY = 1e9;
        for (const auto& cell : cells) {
            if (cell->isHidden()) continue;
            const Rect f = cell->frame();
            left = std::min(left, f.x());
            right = std::max(right, f.maxX());
            firstRowY = std::min(firstRowY, f.y());
        }
        for (const auto& cell : cells)
            if (!cell->isHidden() && std::abs(cell->frame().y() - firstRowY) < kSlack) ++firstRowCells;
        const double width = grid.bounds().width();
        const double gap = width - right;
        if (firstRowCells >= 2 && left < 2 && gap > 2 && gap < width / 2)
            problems.push_back(nameOf(grid) + ": its rows leave " + std::to_string(int(std::round(gap))) +
                               " points empty at the right");
    }

    // `scroller`: the innermost scroll view that is not paged around the view (what lies under a
    // bar at the bottom scrolls out from under it); `paged`: inside paged ones; `atTop`: every
    // scroll view around rests at its top.
    void visit(const View& view, const View* scroller, bool paged, bool atTop, bool takesTouches) {
        const bool flowing = scroller != nullptr;
        const bool inScroll = flowing || paged;
        if (view.isHidden() || view.alpha() <= 0.01) return;
        // A refresh control shows only while a finger pulls the list down, or while it refreshes.
        if (auto* refresh = dynamic_cast<const RefreshControl*>(&view); refresh && !refresh->isRefreshing()) return;
        const Rect frame = view.convertRectToView(view.bounds(), nullptr);
        const Rect area = window.bounds();
        const bool control = dynamic_cast<const Control*>(&view) != nullptr;
        const auto* label = dynamic_cast<const Label*>(&view);
        const bool text = label && !label->text().empty();
        // A kind of button that draws itself (a progress bar) is left to its own tests.
        if (auto* button = dynamic_cast<const Button*>(&view);
            button && typeid(view) == typeid(Button) && !drawsSomething(*button))
            blankButtons.push_back({&view, frame});
        if (auto* image = dynamic_cast<const ImageView*>(&view); image && image->image()) pictures.push_back(frame);
        layerPictures(view, pictures);
        if ((control || text) && !inScroll && frame.width() > 0 && frame.height() > 0) {
            if (frame.x() < area.x() - kSlack || frame.y() < area.y() - kSlack || frame.maxX() > area.maxX() + kSlack ||
                frame.maxY() > area.maxY() + kSlack)
                problems.push_back(nameOf(view) + ": outside the window at " + rectText(frame));
        }
        if (label) cutLabel(*label);
        if (text && frame.intersects(area)) edgeText(*label, frame);
        shortBand(view);
        if (auto* grid = dynamic_cast<const CollectionView*>(&view)) gridColumn(*grid);
        const bool touchable =
            takesTouches && control && view.isUserInteractionEnabled() && static_cast<const Control&>(view).isEnabled();
        const bool tapTarget = touchable || (takesTouches && view.isUserInteractionEnabled() && drawnTapTarget(view));
        const bool shown = frame.intersects(area);
        const bool barsCount = !inScroll || (!flowing && shown);
        if ((control || text || tapTarget) && shown)
            seen.push_back({&view, text ? drawnTextFrame(*label, frame) : frame, touchable, tapTarget, text, inScroll,
                            barsCount, barsCount || (atTop && shown), scroller, layer});
        // Nothing under a view that takes no touches takes one; what it draws is still checked.
        const bool passes = takesTouches && view.isUserInteractionEnabled();
        const auto* scroll = dynamic_cast<const ScrollView*>(&view);
        const bool resting = !scroll || scroll->contentOffset().y <= -scroll->contentInset().top + kSlack;
        const bool pages = scroll && (scroll->isPagingEnabled() || showsOneRowAtATime(*scroll));
        for (const auto& sub : view.subviews()) {
            visit(*sub, scroll && !pages ? &view : scroller, paged || pages, atTop && resting, passes);
            if (&view == &window) ++layer;
        }
    }

    // A blank button is the touch area of the picture under it, or a fault.
    void blankButtonsOverNothing() {
        for (const auto& [button, frame] : blankButtons) {
            double covered = 0;  // by pictures, which rarely overlap one another
            for (const Rect& p : pictures) {
                const double w = std::min(frame.maxX(), p.maxX()) - std::max(frame.x(), p.x());
                const double h = std::min(frame.maxY(), p.maxY()) - std::max(frame.y(), p.y());
                if (w > 0 && h > 0) covered += w * h;
            }
            const bool overAPicture = covered >= frame.width() * frame.height() / 4;
            if (!overAPicture) problems.push_back(nameOf(*button) + ": a button that draws nothing at " + rectText(frame));
        }
    }
};

// The areas drawn over the screens: the status bar, navigation bars and a tab bar on top, the keyboard.
inline std::vector<std::pair<std::string, Rect>> coveringBars(const Window& window,
                                                              std::vector<const View*>& barViews) {
    std::vector<std::pair<std::string, Rect>> out;
    auto& statusBar = StatusBar::shared();
    if (auto view = statusBar.statusBarView(); !statusBar.isHidden() && view && !view->isHidden() && view->alpha() > 0.01)
        out.push_back({"the status bar", statusBar.frame()});
    const bool keyboard = window.keyboardShown();
    if (keyboard) out.push_back({"the keyboard", Keyboard::frame()});
    // A tab bar counts while a touch at its middle reaches it (no screen presented over it), or
    // the keyboard drawn over it takes that touch.
    std::vector<const TabBar*> bars;
    auto find = [&](auto&& self, const View& v) -> void {
        if (v.isHidden() || v.alpha() <= 0.01) return;
        if (auto* bar = dynamic_cast<const TabBar*>(&v)) bars.push_back(bar);
        for (const auto& sub : v.subviews()) self(self, *sub);
    };
    find(find, window);
    // A navigation bar counts like the status bar: what rests under it at the top is out of sight.
    std::vector<const NavigationBar*> navigationBars;
    auto findNavigation = [&](auto&& self, const View& v) -> void {
        if (v.isHidden() || v.alpha() <= 0.01) return;
        if (auto* bar = dynamic_cast<const NavigationBar*>(&v)) navigationBars.push_back(bar);
        for (const auto& sub : v.subviews()) self(self, *sub);
    };
    findNavigation(findNavigation, window);
    for (const NavigationBar* bar : navigationBars) {
        const Rect f = bar->convertRectToView(bar->bounds(), nullptr);
        View* hit = const_cast<Window&>(window).hitTest(f.center(), nullptr);
        if (!hit || hit == bar || contains(*bar, *hit)) {
            out.push_back({"the navigation bar", f});
            barViews.push_back(bar);
        }
    }
    for (const TabBar* bar : bars) {
        const Rect f = bar->convertRectToView(bar->bounds(), nullptr);
        View* hit = const_cast<Window&>(window).hitTest(f.center(), nullptr);
        if ((hit && (hit == bar || contains(*bar, *hit))) || (!hit && keyboard && Keyboard::frame().contains(f.center()))) {
            out.push_back({"the tab bar", f});
            barViews.push_back(bar);
        }
    }
    return out;
}

}  // namespace layout_check_detail

// Every problem of the window's visible views, one line each (empty: none).
inline std::vector<std::string> layoutProblems(const Window& window, const LayoutAllowances& allow = {}) {
    using namespace layout_check_detail;
    Walk walk{window, allow, {}, {}, {}, {}, 0};
    walk.visit(window, nullptr, false, true, true);
    walk.blankButtonsOverNothing();
    auto& problems = walk.problems;
    // What a later screen lies over is out of sight and out of reach, as is what an overlay drawn
    // over it (a dimmed menu, not a control) catches the touches of.
    std::vector<Seen> seen;
    for (const Seen& s : walk.seen) {
        const View* hit = const_cast<Window&>(window).hitTest(s.frame.center(), nullptr);
        size_t hitLayer = 0;
        for (const auto& sub : window.subviews()) {
            if (hit && (hit == sub.get() || contains(*sub, *hit))) break;
            ++hitLayer;
        }
        if (hit && hitLayer > s.layer && hitLayer < window.subviews().size()) continue;
        if (hit && hit != s.view && !contains(*s.view, *hit) && !contains(*hit, *s.view) && !insideAControlOrBar(*hit) &&
            drawnAfter(*hit, *s.view))
            continue;
        seen.push_back(s);
    }
    std::vector<const View*> barViews;
    const auto bars = coveringBars(window, barViews);
    auto inABar = [&](const View& v) {
        for (const View* bar : barViews)
            if (contains(*bar, v)) return true;
        return false;
    };
    std::vector<const View*> underABar;
    auto insideOneUnder = [&](const View& v) {
        for (const View* at = v.superview(); at; at = at->superview())
            if (std::find(underABar.begin(), underABar.end(), at) != underABar.end()) return true;
        return false;
    };
    for (const Seen& s : seen) {
        if (!(s.touchable || s.text) || named(*s.view, allow.underBars) || inABar(*s.view) || insideOneUnder(*s.view))
            continue;
        for (const auto& [barName, barFrame] : bars) {
            const bool status = barName == "the status bar" || barName == "the navigation bar";
            if (!(status ? s.underStatusCounts : s.underBarsCounts) || !overlaps(s.frame, barFrame)) continue;
            if (barName == "the status bar" && s.touchable && !s.text && !barFrame.contains(s.frame.center())) continue;
            problems.push_back(nameOf(*s.view) + ": under " + barName + " at " + rectText(s.frame));
            underABar.push_back(s.view);
        }
    }
    // A control's own title under another control: the two controls' overlap says it already.
    auto insideTouchable = [&](const View& v) {
        for (const Seen& s : seen)
            if (s.touchable && contains(*s.view, v)) return true;
        return false;
    };
    for (size_t i = 0; i < seen.size(); ++i) {
        for (size_t j = i + 1; j < seen.size(); ++j) {
            const Seen& a = seen[i];
            const Seen& b = seen[j];  // drawn over a
            if (contains(*a.view, *b.view) || contains(*b.view, *a.view)) continue;
            // What scrolls passes under what stays: only views that move together can clash.
            if (a.scroller != b.scroller) continue;
            if (!overlaps(a.frame, b.frame)) continue;
            const Rect common(std::max(a.frame.x(), b.frame.x()), std::max(a.frame.y(), b.frame.y()),
                              std::min(a.frame.maxX(), b.frame.maxX()) - std::max(a.frame.x(), b.frame.x()),
                              std::min(a.frame.maxY(), b.frame.maxY()) - std::max(a.frame.y(), b.frame.y()));
            // A button lying wholly on a larger touch area (a banner's) takes the taps of its own
            // area and leaves the rest: no tap means either.
            const bool onTop = b.frame.x() >= a.frame.x() - kSlack && b.frame.y() >= a.frame.y() - kSlack &&
                               b.frame.maxX() <= a.frame.maxX() + kSlack && b.frame.maxY() <= a.frame.maxY() + kSlack;
            if (a.touchable && b.touchable && onTop) continue;
            if (a.touchable && b.touchable)
                problems.push_back(nameOf(*a.view) + " and " + nameOf(*b.view) + ": touchable controls overlapping at " +
                                   rectText(common));
            else if (a.text && b.tapTarget && !named(*a.view, allow.covered) && !inABar(*b.view) &&
                     std::find(underABar.begin(), underABar.end(), a.view) == underABar.end() &&
                     !(b.touchable && insideTouchable(*a.view)))
                problems.push_back(nameOf(*a.view) + ": covered by " + nameOf(*b.view) + " at " + rectText(common));
        }
    }
    return problems;
}

namespace layout_check_detail {

// The relative luminance of a colour (0 black .. 1 white) and the contrast of two (1:1 .. 21:1).
inline double luminance(double r, double g, double b) {
    auto linear = [](double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); };
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}
inline double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

// Where the views show a picture or a video (an image view's image, a layer drawing frames or a
// picture of its own), in the window.
inline void pictureAreas(const View& view, std::vector<Rect>& out) {
    if (view.isHidden() || view.alpha() <= 0.01) return;
    if (auto* image = dynamic_cast<const ImageView*>(&view); image && image->image())
        out.push_back(view.convertRectToView(view.bounds(), nullptr));
    layerPictures(view, out);
    for (const auto& sub : view.subviews()) pictureAreas(*sub, out);
}

}  // namespace layout_check_detail

// The status bar's marks that do not stand out from what is drawn behind them, one line for the bar
// (empty: none, or no status bar shown). `behind`: the window's views drawn without the status bar,
// at any scale.
inline std::vector<std::string> statusBarProblems(const Window& window, const Image& behind) {
    using namespace layout_check_detail;
    auto& bar = StatusBar::shared();
    auto barView = bar.statusBarView();
    if (bar.isHidden() || !barView || barView->isHidden() || barView->alpha() <= 0.01) return {};
    const double width = window.bounds().width();
    if (width <= 0 || behind.size().width <= 0) return {};
    const double scale = behind.bitmap().width() / width;
    const bool light = bar.style() == StatusBarStyle::LightContent;
    const double ink = light ? 1.0 : 0.0;
    std::vector<Rect> pictures;
    pictureAreas(window, pictures);
    // Where the bar draws its marks.
    const std::pair<const char*, Rect> marks[] = {{"signal", Rect(6, 7, 32, 5.5)},
                                                  {"clock", Rect(width / 2 - 16, 4, 32, 12)},
                                                  {"battery", Rect(width - 32, 5.5, 26, 10)}};
    const Bitmap& pixels = behind.bitmap();
    std::string faint;
    for (const auto& [name, area] : marks) {
        std::vector<double> seen;
        const int x0 = std::max(0, int(std::floor(area.x() * scale))), y0 = std::max(0, int(std::floor(area.y() * scale)));
        const int x1 = std::min(pixels.width(), int(std::ceil(area.maxX() * scale)));
        const int y1 = std::min(pixels.height(), int(std::ceil(area.maxY() * scale)));
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const Point at{(x + 0.5) / scale, (y + 0.5) / scale};
                if (std::any_of(pictures.begin(), pictures.end(), [&](const Rect& p) { return p.contains(at); })) continue;
                // Premultiplied: the pixel as it shows over the black behind the window.
                const PixelBGRA p = pixels.pixel(x, y);
                seen.push_back(luminance(p.r / 255.0, p.g / 255.0, p.b / 255.0));
            }
        // Judged where the screen itself draws most of what is behind the mark.
        const size_t all = size_t(std::max(0, x1 - x0)) * size_t(std::max(0, y1 - y0));
        if (seen.empty() || seen.size() * 2 < all) continue;
        std::nth_element(seen.begin(), seen.begin() + long(seen.size() / 2), seen.end());
        const double background = seen[seen.size() / 2];
        const double ratio = contrast(ink, background);
        if (ratio >= 3) continue;
        std::ostringstream text;
        text.precision(2);
        text << (faint.empty() ? "" : ", ") << name << " " << std::fixed << ratio << ":1";
        faint += text.str();
    }
    if (faint.empty()) return {};
    return {std::string("the status bar: its ") + (light ? "light" : "dark") +
            " marks hardly show against what is behind them (" + faint + ")"};
}

}  // namespace rh::test
