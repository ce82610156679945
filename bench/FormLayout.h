// Where the stock window puts its stock grid, read from the window's own form description (stock/VelmoUnit.ui) so a
// bench that reads the grid's pixels follows the form when it changes. The rectangle is in the window's coordinates.
#pragma once

#include "bench/ScreenWatch.h"

#include <QString>

namespace velmo::bench {

struct FormLayout {
    Rect form;  // the window's own geometry as stored (where it appears when nothing moves it)
    Rect grid;  // DBGrid2, the stock lines

    // The part of the grid where lines' text appears: below the column titles, inside the row indicator and the
    // scroll bar; the same place in the bare form's grid.
    Rect lines() const { return {grid.x + 20, grid.y + 26, grid.width - 40, grid.height - 30}; }
    // The band of the grid's first line (and a little of the second), where a change of the top line shows.
    Rect firstLine() const { return {grid.x + 20, grid.y + 17, grid.width - 40, 20}; }
    // A point on the grid's first line, for the click that gives the grid the focus.
    int firstLineX() const { return grid.x + 60; }
    int firstLineY() const { return grid.y + 30; }
};

// Throws std::runtime_error when the file cannot be read or lacks the form or the grid.
FormLayout readFormLayout(const QString &uiFile);

} // namespace velmo::bench
