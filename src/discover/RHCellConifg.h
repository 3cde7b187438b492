// RHCellConifg: what the discover area's list screens, the charts and the community screen ask of
// their cells. Each call is optional: a cell answers only those it implements, and the defaults
// answer "not implemented" (false or nothing), so a screen may ask any cell.
//   configureWithIndexPathObject: fill the cell from its row object;
//   rowHeightObject: the row's height for that object;
//   clicked: the row was selected (the screens switch the table's interaction off for 1.0 s first,
//     for cells whose respondsToClicked answers true).
//
// Main thread.
#pragma once

#include <optional>

#include "lists/NQObject.h"
#include "platform/foundation/IndexPath.h"

namespace rh {

class RHCellConifg {
public:
    virtual ~RHCellConifg() = default;
    virtual bool configureWithIndexPathObject(IndexPath indexPath, const NQObject& object) {
        (void)indexPath;
        (void)object;
        return false;
    }
    virtual std::optional<double> rowHeightObject(IndexPath indexPath, const NQObject& object) {
        (void)indexPath;
        (void)object;
        return std::nullopt;
    }
    // Whether the cell has a row action (clicked then does it).
    virtual bool respondsToClicked() const { return false; }
    virtual bool clicked() { return false; }
};

}  // namespace rh
