// MenuController: the edit menu, a row of buttons shown in the window above a rectangle of a view
// (below it when there is no room above). Items carry a title and an action name; a tap on one hides
// the menu and hands the action to the handler given when it was shown. A tap anywhere else hides
// it. The buttons are named "menu.item.N" (accessibility ids, N from 0) for tests.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/View.h"

namespace rh {

struct MenuItem {
    std::string title;
    std::string action;
};

class MenuController {
public:
    static constexpr double kItemHeight = 36;
    static MenuController& sharedMenuController();
    static void resetForTesting();

    std::vector<MenuItem> menuItems;
    // Shows the items over `rect` (in `view`'s coordinates); the handler hears the chosen action.
    void showMenuFromRect(Rect rect, View& view, std::function<void(const std::string& action)> handler);
    void hideMenu();
    bool isMenuVisible() const;
    // The titles showing (empty while hidden).
    std::vector<std::string> visibleTitles() const;
    // As a tap on the item with that title; false when none shows.
    bool pressItem(const std::string& title);
    // The menu's view while shown (a window subview).
    std::shared_ptr<View> menuView() const { return view_; }

private:
    std::shared_ptr<View> view_;
    std::vector<MenuItem> shown_;
    std::function<void(const std::string&)> handler_;
};

}  // namespace rh
