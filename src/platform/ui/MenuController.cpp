/*
 * Shows the edit menu as a clear overlay the size of the window with a bar of buttons on it, and
 * takes it down again. Showing stores three things together: the overlay, a copy of the items and
 * the handler; hiding drops all three. A button tap and pressItem follow the same path: copy what
 * is needed, hide, then call the handler, so the handler runs with the menu gone and may show a
 * new one.
 */
#include "platform/ui/MenuController.h"

#include <algorithm>

#include "platform/dispatch/ThreadCheck.h"
#include "platform/graphics/TextMeasurer.h"
#include "platform/ui/Control.h"
#include "platform/ui/Window.h"

namespace rh {

namespace {

// Covers the window: a touch outside the bar hides the menu.
class MenuOverlay final : public View {
public:
    explicit MenuOverlay(Rect frame) : View(frame) { setBackgroundColor(Color::clear()); }
    std::function<void()> onOutsideTap;
    // Only a touch that began here counts (not the end of the press that opened the menu).
    void touchesBegan(const TouchSet&, const Event&) override { began_ = true; }
    void touchesEnded(const TouchSet&, const Event&) override {
        if (began_ && onOutsideTap) onOutsideTap();
        began_ = false;
    }
    void touchesCancelled(const TouchSet&, const Event&) override { began_ = false; }
    void describe(std::ostream& out) const override { out << "EditMenu " << dumpRect(frame()); }

private:
    bool began_ = false;
};

// Hands out the slot itself, so the accessor can fill it on first use while resetForTesting can
// look without creating a menu.
MenuController*& sharedMenu() {
    static MenuController* menu = nullptr;
    return menu;
}

}  // namespace

MenuController& MenuController::sharedMenuController() {
    if (!sharedMenu()) sharedMenu() = new MenuController();
    return *sharedMenu();
}

void MenuController::resetForTesting() {
    if (auto* m = sharedMenu()) {
        m->hideMenu();
        m->menuItems.clear();
    }
}

void MenuController::showMenuFromRect(Rect rect, View& view, std::function<void(const std::string&)> handler) {
    RH_DCHECK_MAIN_THREAD();
    // Comes before the checks below, so a call without a window or items still takes down the
    // earlier menu.
    hideMenu();
    Window* window = view.window();
    if (!window || menuItems.empty()) return;
    const Font font = Font::systemFont(14);
    auto overlay = std::make_shared<MenuOverlay>(window->bounds());
    overlay->onOutsideTap = [this] { hideMenu(); };
    double width = 0;
    std::vector<std::shared_ptr<Button>> buttons;
    for (size_t i = 0; i < menuItems.size(); ++i) {
        auto b = std::make_shared<Button>();
        b->setTitle(menuItems[i].title, ControlStates::Normal);
        b->setTitleColor(Color::white(), ControlStates::Normal);
        b->setAccessibilityIdentifier("menu.item." + std::to_string(i));
        // Rounded up, then 24 points of padding: a title 40.3 wide gets a 65 point button.
        const double w = std::ceil(TextMeasurer::shared().widthOfString(menuItems[i].title, font)) + 24;
        b->setFrame(Rect(width, 0, w, kItemHeight));
        const std::string action = menuItems[i].action;
        b->addAction("menuItemPressed", [this, action](Control&) {
            auto keep = view_;  // the button runs inside it
            // Copied because hideMenu clears handler_.
            auto h = handler_;
            hideMenu();
            if (h) h(action);
        }, ControlEvent::TouchUpInside);
        width += w;
        buttons.push_back(b);
    }
    Rect target = view.convertRectToView(rect, nullptr);
    Rect wb = window->bounds();
    // Centred on the target but kept inside the window: with a 100 point bar in a 320 point
    // window, a target centred at 30 gives 0, not -20. The inner max keeps the upper bound from
    // falling below 0, which std::clamp requires; a bar wider than the window starts at the left
    // edge.
    double x = std::clamp(target.midX() - width / 2, 0.0, std::max(0.0, wb.width() - width));
    double y = target.y() - kItemHeight - 8;
    // A target at y 50 would put the bar at 6, too near the top, so it goes 8 points below the
    // target, or at the window's bottom if that is higher.
    if (y < 20) y = std::min(target.maxY() + 8, wb.height() - kItemHeight);
    auto bar = std::make_shared<View>(Rect(x, y, width, kItemHeight));
    bar->setBackgroundColor(Color::black(0.85));
    bar->layer().setCornerRadius(6);
    bar->setClipsToBounds(true);
    for (auto& b : buttons) bar->addSubview(b);
    overlay->addSubview(bar);
    window->addSubview(overlay);
    view_ = overlay;
    // A snapshot: later edits to menuItems don't change what visibleTitles and pressItem see.
    shown_ = menuItems;
    handler_ = std::move(handler);
}

void MenuController::hideMenu() {
    RH_DCHECK_MAIN_THREAD();
    if (view_) view_->removeFromSuperview();
    view_.reset();
    shown_.clear();
    handler_ = nullptr;
}

// Holding the overlay isn't enough, since it may have left the window without hideMenu.
bool MenuController::isMenuVisible() const { return view_ && view_->window(); }

std::vector<std::string> MenuController::visibleTitles() const {
    std::vector<std::string> out;
    if (!isMenuVisible()) return out;
    for (const auto& i : shown_) out.push_back(i.title);
    return out;
}

bool MenuController::pressItem(const std::string& title) {
    RH_DCHECK_MAIN_THREAD();
    if (!isMenuVisible()) return false;
    for (const auto& i : shown_)
        if (i.title == title) {
            // Both copies must precede hideMenu, which empties shown_ (where `i` lives) and
            // handler_. With duplicate titles the first item wins.
            auto h = handler_;
            const std::string action = i.action;
            hideMenu();
            if (h) h(action);
            return true;
        }
    return false;
}

}  // namespace rh
