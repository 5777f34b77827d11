#pragma once
// The screen model: 25 rows of 80 cells, each a code page 437 byte and a PC
// attribute, and the visible cursor. The console writes only into this; the
// renderer turns one Screen into another on the terminal.

#include <array>
#include <cstdint>

namespace kestin {

inline constexpr int kRows = 25;
inline constexpr int kColumns = 80;

/// What decided what a cell shows.
enum class CellSource : std::uint8_t {
    /// The program wrote the cell: glyph and attr are what it shows.
    Program,
    /// What an external command left on row Cell::commandRow of the terminal
    /// when it ended (the text moves with scrolling; columns stay), which the
    /// model does not know; it counts as a blank in white on black.
    CommandText,
    /// On the terminal only: blanked in a way the frame does not follow (the
    /// row a scroll brought in), like no wanted cell.
    NotKnown,
};

/// Attribute bits: 0-3 foreground, 4-6 background, 7 blink.
struct Cell {
    std::uint8_t glyph = ' ';
    std::uint8_t attr = 0x07;
    CellSource source = CellSource::Program;
    /// The terminal row (1..25) of a command's text; 0 for any other cell.
    std::uint8_t commandRow = 0;
    constexpr bool isCommandText() const { return source == CellSource::CommandText; }
    friend constexpr bool operator==(const Cell&, const Cell&) = default;
};

/// A cell of an external command's output, from terminal row `row` (1..25).
constexpr Cell commandText(int row) {
    return Cell{' ', 0x0F, CellSource::CommandText, static_cast<std::uint8_t>(row)};
}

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
