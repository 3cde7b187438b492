// What the inbox's lists share of their look: rows on white, between the opaque navigation bar
// (the kit lays screens out under it) and the tab bar when the list lies under one.
// Main thread only.
#pragma once

namespace rh {

class TableView;
class ViewController;

// White behind the rows (their texts are black and grey).
void setInboxRowsBackground(ViewController& screen, TableView& table);
// The table's insets: the navigation bar's bottom above, the tab bar's height below while one
// shows; a table whose insets change starts at its first row.
void placeInboxRowsBetweenBars(ViewController& screen, TableView& table);

}  // namespace rh
