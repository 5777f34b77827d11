#pragma once
// The print model: the 25x80 cells the operator sees, the cursor and the
// colour, and the console's character rules (print zones, tabs, the new-line
// rule, the function-key row). It writes only into its Screen, and tells the
// display what it does as it does it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "console/console.h"
#include "console/screen.h"
#include "platform/terminal.h"

namespace kestin {

class Display;

class PrintModel {
public:
    /// 7 on 0, a blank screen, the cursor at 1,1, the function-key row off.
    explicit PrintModel(Display& display) : display_(display) {}
    PrintModel(const PrintModel&) = delete;
    PrintModel& operator=(const PrintModel&) = delete;

    ConsoleState& state() { return state_; }
    /// The model's screen, its cursor brought in line with the print cursor.
    Screen& screen();
    bool keyRowShown() const { return keyRowShown_; }

    /// Foreground 0..31, background 0..15 (checked by the caller).
    void setColor(int foreground, int background);
    /// Blanks rows 1-24 and row 25 (or draws the key row); cursor to 1,1.
    void clearAll();
    /// The console's character output rule, for one character (control codes act).
    void writeChar(std::uint8_t ch);
    /// The new-line rule: scrolls rows 1-24 at row 24 or 25.
    void newLine();
    void setCursor(int row, int column);
    void setCursorShape(CursorShape shape) { screen_.cursorShape = shape; }
    void toggleKeyRow();

    /// Prints `text` by the character rule, on a new line when it does not
    /// fit on what is left of this one (unless the cursor is in column 1
    /// already), then ends as `ending` says.
    void print(std::string_view text, PrintEnding ending);
    /// Blanks up to column `target` (1..80), on a new line when the cursor is past it.
    void tabTo(int target);
    /// The system's character output on the screen: at the cursor, in the
    /// colours the cells have; CR, LF, BS and BEL act; past row 25 all 25 rows scroll.
    void systemChar(std::uint8_t ch);

    /// After a command, on a terminal whose contents are unknown: the blank
    /// screen of a fresh text mode (7 on 0), the cursor at 1,1.
    void blankAsNewScreen();
    /// After a command that left its output on the terminal with the cursor at
    /// `at`: every cell is the command's text (the key row drawn again), the
    /// cursor where the command left it (within 1..25 and 1..80).
    void showCommandText(CursorPos at);
    /// A cursor left on row 25 goes to row 24, column 1, the window scrolled.
    void stepOffLastRow();

private:
    void fitOnLine(std::size_t length);
    void applyEnding(PrintEnding ending);
    Cell blank() const { return Cell{' ', state_.attribute}; }
    void scroll(int top, int bottom, Cell fill);
    void drawKeyRow();
    void writeGlyph(std::uint8_t ch);
    void writeBlanks(int count);
    void syncCursor();

    Display& display_;
    ConsoleState state_;
    Screen screen_;
    bool keyRowShown_ = false;
};

}  // namespace kestin
