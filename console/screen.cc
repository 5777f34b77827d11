/*
 * Fills, scrolls and scans rows of the screen model, whose 1-based row numbers become array
 * indexes here.
 */
#include "console/screen.h"

namespace kestin {

void fillRow(Screen& screen, int row, Cell cell) { screen.cells[row - 1].fill(cell); }

void scrollUp(Screen& screen, int top, int bottom, Cell blank) {
    // Index r holds row r+1; going upward in r copies each row before it is overwritten.
    for (int r = top; r < bottom; ++r) screen.cells[r - 1] = screen.cells[r];
    fillRow(screen, bottom, blank);
}

bool holdsCommandText(const Screen& screen, int top, int bottom, int columns) {
    for (int r = top; r <= bottom; ++r)
        for (int c = 1; c <= columns; ++c)
            if (screen.at(r, c).isCommandText()) return true;
    return false;
}

}  // namespace kestin
