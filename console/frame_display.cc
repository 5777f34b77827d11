#include "console/frame_display.h"

#include <algorithm>
#include <optional>
#include <string>

#include "console/print_model.h"

namespace kestin {

FrameDisplay::FrameDisplay(Terminal& terminal) : terminal_(terminal), glyphs_(glyphsFor(terminal)) {}

void FrameDisplay::cleared() {
    commandText_ = false;
    frames_.scrolls.clear();
}

void FrameDisplay::scrolling(const Screen& model, int top, int bottom) {
    if (commandText_ && holdsCommandText(model, top, bottom)) frames_.scrolls.push_back({top, bottom});
}

void FrameDisplay::bell() {
    // Sounded with the next frame, which comes before the program waits or ends.
    if (terminal_.hasScreen()) ++bells_;
}

void FrameDisplay::lost(Screen& wanted, std::string& bytes) {
    // Drawn whole, a command's text is gone from the terminal: its cells are
    // the blanks in white on black they counted as.
    if (commandText_) {
        for (auto& row : wanted.cells)
            for (Cell& cell : row)
                if (cell.isCommandText()) cell = Cell{' ', 0x0F};
        commandText_ = false;
    }
    frames_.scrolls.clear();
    // A frame drawn whole starts from a terminal showing its own cursor. One
    // handed back and taken again does; a resize leaves the cursor as the last
    // frame set it (the block of insert mode), so that is undone first.
    const std::optional<Screen>& shown = frames_.shown;
    if (shown && shown->cursorShape != CursorShape::Underline) bytes += "\x1b[0 q";  // DECSCUSR: its own cursor
    if (shown && !shown->cursorVisible) bytes += "\x1b[?25h";  // DECTCEM: show the cursor
    frames_.shown.reset();
}

void FrameDisplay::frame(Screen& wanted) {
    Terminal& t = terminal_;
    if (!t.hasScreen()) return;
    TermSize size = t.size();
    std::string bytes(static_cast<std::size_t>(bells_), '\a');  // BEL: the bell
    bells_ = 0;
    if (t.takeScreenLost() || size.rows != shownSize_.rows || size.columns != shownSize_.columns) lost(wanted, bytes);
    bytes += render(frames_, wanted, glyphs_, size);
    if (!bytes.empty()) t.write(bytes);
    t.flush();
    // Every frame leaves the terminal's cursor at the screen's, inside the rows
    // and columns drawn: the place the way out moves it back to.
    const int rows = std::min(size.rows, kRows), columns = std::min(size.columns, kColumns);
    if (rows >= 1 && columns >= 1) {
        t.noteCursor(CursorPos{std::clamp(wanted.cursorRow, 1, rows), std::clamp(wanted.cursorColumn, 1, columns)});
    }
    shownSize_ = size;
}

void FrameDisplay::handOver() {
    sizeAtSuspend_ = terminal_.size();
    terminal_.suspend();
}

bool FrameDisplay::takeBack(PrintModel& model) {
    Terminal& t = terminal_;
    t.resume();
    if (!t.hasScreen()) return false;
    std::optional<CursorPos> at = t.queryCursor();
    TermSize size = t.size();
    bool sameSize = size.rows == sizeAtSuspend_.rows && size.columns == sizeAtSuspend_.columns;
    // A terminal resized meanwhile, even back to its old size, may show anything.
    bool screenLost = t.takeScreenLost();
    frames_.scrolls.clear();
    if (!at || !sameSize || screenLost) {
        // The screen was left in another mode or size.
        model.blankAsNewScreen();
        commandText_ = false;
        frames_.shown.reset();
        return true;
    }
    model.showCommandText(*at);
    commandText_ = true;
    // The terminal shows the command's text with its cursor there, shown in
    // its own shape and colours reset, as it was given back.
    Screen& shown = frames_.shown.emplace(model.screen());
    frames_.drawn.reset();
    shown.cursorVisible = true;
    shown.cursorShape = CursorShape::Underline;
    shownSize_ = size;
    frames_.pen = TerminalPen{-1, true};
    if (model.keyRowShown()) fillRow(shown, 25, commandText(25));
    model.stepOffLastRow();
    return true;
}

}  // namespace kestin
