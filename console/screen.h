#pragma once
// The screen model: 25 rows of 80 cells, each a code page 437 byte and a PC
// attribute, and the visible cursor. The console writes only into this; the
// renderer turns one Screen into another on the terminal.

#include <array>
#include <cstdint>

namespace kestin {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

/// Attribute bits: 0-3 foreground, 4-6 background, 7 blink.
struct Cell {
    std::uint8_t glyph = ' ';
    std::uint8_t attr = 0x07;
    /// 0: the program wrote the cell, and glyph and attr are what it shows.
    /// 1..25: the cell shows what an external command left on that row of the
    /// terminal when it ended (the text moves with scrolling; columns stay),
    /// which the model does not know; it counts as a blank in white on black.
    std::uint8_t commandRow = 0;
    constexpr bool isCommandText() const { return commandRow >= 1 && commandRow <= 25; }
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

/// A cell of an external command's output, from terminal row `row` (1..25).
constexpr Cell commandText(int row) { return Cell{' ', 0x0F, static_cast<std::uint8_t>(row)}; }

enum class CursorShape : std::uint8_t { Underline, Block };

struct Screen {
    std::array<std::array<Cell, kColumns>, kRows> cells{};
    int cursorRow = 1;      ///< 1..25
    int cursorColumn = 1;   ///< 1..80 (the console shows column 80 while a line is full)
    bool cursorVisible = true;
    CursorShape cursorShape = CursorShape::Underline;

    /// Row and column from 1.
    Cell& at(int row, int column) { return cells[row - 1][column - 1]; }
    const Cell& at(int row, int column) const { return cells[row - 1][column - 1]; }
    friend bool operator==(const Screen&, const Screen&) = default;
};

/// Sets every cell of `row` (1..25) to `cell`.
void fillRow(Screen& screen, int row, Cell cell);
/// Moves rows `top`+1..`bottom` up by one and sets row `bottom` to `blank`.
void scrollUp(Screen& screen, int top, int bottom, Cell blank);
/// Whether any of columns 1..`columns` of rows `top`..`bottom` is a command's text.
bool holdsCommandText(const Screen& screen, int top, int bottom, int columns = kColumns);

}  // namespace kestin
