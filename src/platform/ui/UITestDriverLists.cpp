// The test driver's scrolling, list and dialog actions.
#include <functional>
#include <sstream>

#include "platform/dispatch/RunLoop.h"
#include "platform/ui/CollectionView.h"
#include "platform/ui/Dialogs.h"
#include "platform/ui/TableView.h"
#include "platform/ui/UITestDriver.h"

namespace rh {

namespace driver_lists_detail {

Error listDriverError(UITestDriverError code, const std::string& message) {
    return Error(kUITestDriverErrorDomain, code, std::string_view(message));
}

// Section and row joined by a dot, so section 2, row 5 reads "2.5"; collection items use the same
// form.
std::string pathName(IndexPath p) { return std::to_string(p.section) + "." + std::to_string(p.row); }

// Reads a cell's labels in tree order, leaving out empty ones and hidden subtrees. Unlike the text
// lookups of the driver, it also takes the title label inside a button.
void collectLabelTexts(const View& v, std::vector<std::string>& out) {
    if (v.isHidden()) return;
    if (auto* l = dynamic_cast<const Label*>(&v); l && !l->text().empty()) out.push_back(l->text());
    for (auto& s : v.subviews()) collectLabelTexts(*s, out);
}

// Gathers every view of type T under and including v, hidden ones too, and goes on below a match.
// The pointers do not own the views, so use them before anything can change the tree.
template <class T>
void collectOfType(View& v, std::vector<T*>& out) {
    if (auto* t = dynamic_cast<T*>(&v)) out.push_back(t);
    for (auto& s : v.subviews()) collectOfType(*s, out);
}

// Searches one subtree only, parent first, back to front and without skipping hidden views.
// Limiting it to a dialog keeps an equal identifier elsewhere in the window from being picked.
View* findDescendantById(View& root, std::string_view id) {
    if (root.accessibilityIdentifier() == id) return &root;
    for (auto& s : root.subviews())
        if (auto* f = findDescendantById(*s, id)) return f;
    return nullptr;
}

// Looks only at the window's direct subviews, from the last one added on top downwards, so of two
// stacked alerts the upper one is returned. An overlay nested deeper is not found.
template <class T>
T* newestOverlay(Window* w) {
    if (!w) return nullptr;
    const auto& subs = w->subviews();
    for (size_t i = subs.size(); i-- > 0;)
        if (auto* t = dynamic_cast<T*>(subs[i].get())) return t;
    return nullptr;
}

}  // namespace driver_lists_detail

using driver_lists_detail::listDriverError;

// Moves one finger in a straight line between two window points. It does no hit testing, so
// callers get the start from tapPoint. From y = 400 to y = 300 in 5 steps the moves go to 380,
// 360, 340, 320 and 300, and the clock advances before each of them so that the movement has a
// speed.
Status UITestDriver::touchPath(Point from, Point to, double seconds, int steps, bool holdBeforeLift) {
    Window* w = window();
    if (!w) return listDriverError(UITestDriverError::NotInWindow, "no window");
    // Keeps the divisions by steps below valid for zero or negative counts.
    steps = std::max(1, steps);
    w->injectTouchesBegan({from});
    for (int i = 1; i <= steps; ++i) {
        advance(seconds / steps);
        double f = double(i) / steps;
        w->injectTouchesMoved({{from.x + (to.x - from.x) * f, from.y + (to.y - from.y) * f}});
    }
    if (holdBeforeLift) {
        // Held still: the last movement has no speed.
        advance(0.1);
        w->injectTouchesMoved({to});
    }
    w->injectTouchesEnded();
    settle();
    return okStatus();
}

Status UITestDriver::drag(ScrollView& view, Point translation, double seconds) {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    // The result is kept rather than returned at once, because the view may still have to spring
    // back from beyond its edge; the wait comes first.
    auto st = touchPath(*p, {p->x + translation.x, p->y + translation.y}, seconds, 10, true);
    waitForScrollToEnd(view);
    return st;
}

Status UITestDriver::fling(ScrollView& view, Point translation, double seconds, bool waitForRest) {
    auto p = tapPoint(view);
    if (!p.ok()) return p.takeError();
    // Five moves and no hold, so the lift follows the last move directly and the view receives its
    // speed. A 300 pt fling over 0.1 s moves 60 pt every 0.02 s.
    auto st = touchPath(*p, {p->x + translation.x, p->y + translation.y}, seconds, 5, false);
    if (waitForRest) waitForScrollToEnd(view);
    return st;
}

void UITestDriver::waitForScrollToEnd(ScrollView& view) {
    // Holds a reference through the wait, since callbacks run by the loop may remove the view
    // while the condition below still reads it.
    auto keep = view.shared();
    // Steps one frame of 1/60 s at a time and stops as soon as the view rests. The 600 rounds make
    // the 10 s limit; running out of them is not reported, so a caller that needs rest must check
    // for it.
    for (int i = 0; i < 600 && (view.isDecelerating() || view.isScrollAnimating()); ++i) advance(1.0 / 60);
    settle();
}

Status UITestDriver::scrollToEnd(ScrollView& view) {
    // At most 100 flings, so content that keeps growing ends in an error instead of an endless
    // loop.
    for (int i = 0; i < 100; ++i) {
        // The end is read afresh in each round, because a fling may load more content and move it.
        // Half a point of slack absorbs rounding, and content that already shows its end returns
        // at once without a touch.
        if (view.contentOffset().y >= view.maximumContentOffset().y - 0.5) return okStatus();
        // The finger moves up by 60% of the view's height, 480 pt for a view 800 high, which
        // starting from the centre may take it past the view's edge.
        auto st = fling(view, {0, -view.bounds().height() * 0.6}, 0.1);
        if (!st.ok()) return st;
    }
    return listDriverError(UITestDriverError::Refused, "the end of the content was not reached");
}

Status UITestDriver::pullToRefresh(ScrollView& view) {
    // The content follows half of a pull past the top: pull twice the trigger distance and more.
    double pull = 2 * RefreshControl::kTriggerDistance + 40;
    return drag(view, {0, pull}, 0.5);
}

Status UITestDriver::tapStatusBar() {
    Window* w = window();
    if (!w) return listDriverError(UITestDriverError::NotInWindow, "no window");
    // Calls the scroll view's status bar handler directly instead of injecting a touch, then waits
    // for the scrolling it started.
    ScrollView* scrolled = ScrollView::handleStatusBarTap(*w);
    if (!scrolled) {
        settle();
        return listDriverError(UITestDriverError::Refused, "no single visible scroll view scrolls to the top");
    }
    auto keep = scrolled->shared();
    waitForScrollToEnd(*scrolled);
    return okStatus();
}

Status UITestDriver::tapRow(TableView& table, IndexPath path) {
    if (!table.hasPath(path))
        return listDriverError(UITestDriverError::NotFound, "the table has no row " + driver_lists_detail::pathName(path));
    // The order matters: scroll without animation so the offset is final at once, lay out so the
    // table can make the cell for the new position, and only then ask for the cell. The tap still
    // goes through tapPoint, so a row lying under another view fails as covered.
    table.scrollToRowAtIndexPath(path, ScrollPosition::None, false);
    table.layoutIfNeeded();
    auto cell = table.cellForRowAtIndexPath(path);
    if (!cell) return listDriverError(UITestDriverError::NotFound, "row " + driver_lists_detail::pathName(path) + " has no cell");
    return tap(*cell);
}

Status UITestDriver::tapItem(CollectionView& collection, IndexPath path) {
    if (!collection.hasPath(path))
        return listDriverError(UITestDriverError::NotFound,
                               "the collection has no item " + driver_lists_detail::pathName(path));
    // Same order as in tapRow: final offset, layout, then the cell.
    collection.scrollToItemAtIndexPath(path, ScrollPosition::None, false);
    collection.layoutIfNeeded();
    auto cell = collection.cellForItemAtIndexPath(path);
    if (!cell) return listDriverError(UITestDriverError::NotFound, "item " + driver_lists_detail::pathName(path) + " has no cell");
    return tap(*cell);
}

Status UITestDriver::swipeToDelete(TableView& table, IndexPath path) {
    if (!table.hasPath(path))
        return listDriverError(UITestDriverError::NotFound, "the table has no row " + driver_lists_detail::pathName(path));
    table.scrollToRowAtIndexPath(path, ScrollPosition::None, false);
    table.layoutIfNeeded();
    auto cell = table.cellForRowAtIndexPath(path);
    if (!cell) return listDriverError(UITestDriverError::NotFound, "row " + driver_lists_detail::pathName(path) + " has no cell");
    // The swipe has to come before the button is asked for, since the swipe is what brings the
    // button out. It settles before returning, so a row that has no button by then is reported as
    // one that cannot be deleted.
    if (auto st = swipe(*cell, SwipeLeft); !st.ok()) return st;
    auto button = cell->deleteConfirmationButton();
    if (!button)
        return listDriverError(UITestDriverError::Refused, "row " + driver_lists_detail::pathName(path) + " cannot be deleted");
    return tap(*button);
}

Status UITestDriver::longPressDrag(CollectionView& collection, IndexPath from, IndexPath to) {
    // Both paths are checked before any scrolling or touching. When both are missing, the message
    // names the starting one.
    if (!collection.hasPath(from) || !collection.hasPath(to))
        return listDriverError(UITestDriverError::NotFound, "the collection has no item " +
                                                                driver_lists_detail::pathName(collection.hasPath(from) ? to : from));
    collection.scrollToItemAtIndexPath(from, ScrollPosition::None, false);
    collection.layoutIfNeeded();
    auto cell = collection.cellForItemAtIndexPath(from);
    if (!cell) return listDriverError(UITestDriverError::NotFound, "item " + driver_lists_detail::pathName(from) + " has no cell");
    auto p = tapPoint(*cell);
    if (!p.ok()) return p.takeError();
    // The destination is worked out once, after the scroll and before the touch, in window
    // coordinates. Items that shift during the drag do not change where the finger is heading.
    // Only the starting item is scrolled into view, so the caller must see that the target is in
    // reach.
    Rect target = collection.convertRectToView(collection.frameForItemAtIndexPath(to), nullptr);
    Window* w = collection.window();
    w->injectTouchesBegan({*p});
    // The finger rests 0.6 s, the default time of longPress, so that the press is recognised
    // before the first move; moving earlier could be taken for a scroll.
    advance(0.6);
    const int steps = 10;
    for (int i = 1; i <= steps; ++i) {
        advance(0.03);
        double f = double(i) / steps;
        // Even steps to the target's centre: from x = 100 to 300 each of the 10 moves covers 20
        // pt, and the whole drag takes 0.3 s.
        w->injectTouchesMoved({{p->x + (target.midX() - p->x) * f, p->y + (target.midY() - p->y) * f}});
    }
    w->injectTouchesEnded();
    settle();
    return okStatus();
}

// --- Dialogs ---

Status UITestDriver::pressDialogButton(View* dialog, std::string_view prefix, std::optional<size_t> index,
                                       std::string_view title) {
    // Shared by alerts and sheets. The prefix serves both the messages and the button identifiers.
    // A given index is used directly and the title is then ignored; without one, the title is
    // looked up to get the index.
    if (!dialog) return listDriverError(UITestDriverError::NotFound, "no " + std::string(prefix) + " is showing");
    // Keeps the dialog alive through the tap, as pressing a button may well dismiss it and remove
    // it from the window.
    auto keep = dialog->shared();
    std::vector<std::string> titles;
    if (auto* a = dynamic_cast<AlertView*>(dialog)) titles = a->buttonTitles();
    if (auto* s = dynamic_cast<ActionSheet*>(dialog)) titles = s->buttonTitles();
    if (!index) {
        // The first button with the title wins when two share it; the index form reaches the
        // others.
        for (size_t i = 0; i < titles.size(); ++i)
            if (titles[i] == title) {
                index = i;
                break;
            }
        if (!index)
            return listDriverError(UITestDriverError::NotFound,
                                   "the " + std::string(prefix) + " has no button \"" + std::string(title) + "\"");
    }
    // Button identifiers count from zero in the order of the titles, so the second button of an
    // alert is "alert.button.1". An index past the end finds no view and gives NotFound.
    View* button = driver_lists_detail::findDescendantById(*dialog, std::string(prefix) + ".button." + std::to_string(*index));
    if (!button)
        return listDriverError(UITestDriverError::NotFound,
                               "the " + std::string(prefix) + " has no button " + std::to_string(*index));
    return tap(*button);
}

Status UITestDriver::pressAlertButton(std::string_view title) {
    return pressDialogButton(driver_lists_detail::newestOverlay<AlertView>(window()), "alert", std::nullopt, title);
}

Status UITestDriver::pressAlertButtonAtIndex(size_t index) {
    return pressDialogButton(driver_lists_detail::newestOverlay<AlertView>(window()), "alert", index, {});
}

Status UITestDriver::pressSheetButton(std::string_view title) {
    return pressDialogButton(driver_lists_detail::newestOverlay<ActionSheet>(window()), "sheet", std::nullopt, title);
}

Status UITestDriver::pressSheetButtonAtIndex(size_t index) {
    return pressDialogButton(driver_lists_detail::newestOverlay<ActionSheet>(window()), "sheet", index, {});
}

Status UITestDriver::fillAlertField(size_t index, std::string_view text) {
    auto* alert = driver_lists_detail::newestOverlay<AlertView>(window());
    if (!alert) return listDriverError(UITestDriverError::NotFound, "no alert is showing");
    auto field = alert->textFieldAtIndex(index);
    if (!field) return listDriverError(UITestDriverError::NoTextInput, "the alert has no field " + std::to_string(index));
    // The focus must move first, because type sends its text to the window's first responder and
    // not to a field passed to it.
    if (!field->becomeFirstResponder())
        return listDriverError(UITestDriverError::Refused, "the alert's field " + std::to_string(index) + " takes no focus");
    return type(text);
}

std::shared_ptr<ProgressHUD> UITestDriver::hudOn(const View& view) const { return ProgressHUD::HUDForView(view); }

std::vector<std::string> UITestDriver::toastTexts() const {
    std::vector<std::string> out;
    std::vector<Toast*> toasts;
    // Without a window the list stays empty, the same answer as when no toast shows.
    if (Window* w = window()) driver_lists_detail::collectOfType(*w, toasts);
    for (auto* t : toasts) out.push_back(t->text());
    return out;
}

std::string UITestDriver::dumpVisibleRows(const ListView& list) const {
    std::ostringstream out;
    auto paths = list.indexPathsForVisibleRows();
    for (auto& p : paths) {
        out << driver_lists_detail::pathName(p) << ":";
        std::vector<std::string> texts;
        // A row without a view still gets its line, holding only the path, such as "0.3:". With
        // two labels it reads "0.3: Title | Subtitle".
        if (auto cell = list.visibleViewAtIndexPath(p)) driver_lists_detail::collectLabelTexts(*cell, texts);
        for (size_t i = 0; i < texts.size(); ++i) out << (i ? " | " : " ") << texts[i];
        out << "\n";
    }
    return out.str();
}

std::string UITestDriver::dumpDialogs() const {
    std::ostringstream out;
    Window* w = window();
    if (!w) return {};
    std::vector<View*> dialogs;
    // Stops at the first dialog on each branch, so a HUD inside an alert gets no line of its own.
    // It is a std::function because the lambda has to call itself by name.
    std::function<void(View&)> walk = [&](View& v) {
        if (dynamic_cast<AlertView*>(&v) || dynamic_cast<ActionSheet*>(&v) || dynamic_cast<PopoverController*>(&v) ||
            dynamic_cast<ProgressHUD*>(&v) || dynamic_cast<Toast*>(&v)) {
            dialogs.push_back(&v);
            return;
        }
        for (auto& s : v.subviews()) walk(*s);
    };
    walk(*w);
    // The loop is not run between collecting and describing, so the plain pointers stay valid.
    // Lines follow tree order, back to front.
    for (auto* d : dialogs) {
        d->describe(out);
        out << "\n";
    }
    return out.str();
}

}  // namespace rh
