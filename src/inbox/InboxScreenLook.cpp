/*
 * Gives the inbox's lists a white ground and insets their rows by what the bars cover at the
 * moment of the call.
 */
#include "inbox/InboxScreenLook.h"

#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ViewController.h"

namespace rh {

void setInboxRowsBackground(ViewController& screen, TableView& table) {
    screen.view()->setBackgroundColor(Color::white());
    table.setBackgroundColor(Color::white());
}

void placeInboxRowsBetweenBars(ViewController& screen, TableView& table) {
    NavigationController* nav = screen.navigationController();
    const double top = nav && !nav->isNavigationBarHidden() ? nav->navigationBar().frame().maxY() : 0;
    TabBarController* tabs = screen.tabBarController();
    const double bottom = tabs && !tabs->tabBar().isHidden() ? tabs->tabBar().frame().height() : 0;
    const EdgeInsets now = table.contentInset();
    // Unchanged insets leave the scroll position alone. Otherwise a bar ending at 64 gives a top
    // inset of 64 and offset -64.
    if (now.top == top && now.bottom == bottom) return;
    table.setContentInset(EdgeInsets{top, 0, bottom, 0});
    table.setContentOffset(Point{0, -top});
}

}  // namespace rh
