// Layout helpers the picker's list screens share. Main thread only.
#pragma once

#include "platform/ui/NavigationController.h"
#include "platform/ui/ScrollView.h"

namespace rh::song_layout {

// Under the status and navigation bars.
inline constexpr double kBarsHeight = 64;

// A navigation controller lays its children over the whole screen: a list that is one of its
// screens starts its content below the bars (an embedded list's holder is placed there already).
inline void placeBelowBars(ViewController& screen, ScrollView& scroll) {
    if (!dynamic_cast<NavigationController*>(screen.parentViewController())) return;
    if (scroll.contentInset().top == kBarsHeight) return;
    EdgeInsets insets = scroll.contentInset();
    insets.top = kBarsHeight;
    scroll.setContentInset(insets);
    scroll.setContentOffset(Point(0, -kBarsHeight));
}

// The offset that shows the top of the content.
inline Point topOffset(const ScrollView& scroll) { return Point(0, -scroll.contentInset().top); }

}  // namespace rh::song_layout
