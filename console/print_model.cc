#include "console/print_model.h"

#include <string>

#include "console/display.h"

namespace kestin {

namespace {

/// The labels of the function-key row: each key's number in the normal colours,
/// then its (empty) label in reverse, eight columns a key: "1" + 6 label cells +
/// a blank ... "10" + 5 label cells + a blank, 80 columns in all.
constexpr std::uint8_t kKeyNumberAttribute = 0x07;
constexpr std::uint8_t kKeyLabelAttribute = 0x70;

}  // namespace

Screen& PrintModel::screen() {
    syncCursor();
    return screen_;
}

void PrintModel::syncCursor() {
    screen_.cursorRow = state_.cursorRow;
    screen_.cursorColumn = state_.cursorColumn > kColumns ? kColumns : state_.cursorColumn;
}

/// Scrolls rows top..bottom of the model up by one line, `fill` in the new
/// bottom row. A command's text among those rows is not in the model to be
/// drawn again where it moves to: the display is told first, to scroll the
/// terminal the same way.
void PrintModel::scroll(int top, int bottom, Cell fill) {
    display_.scrolling(screen_, top, bottom);
    scrollUp(screen_, top, bottom, fill);
}

void PrintModel::drawKeyRow() {
    Screen& s = screen_;
    fillRow(s, 25, Cell{' ', kKeyNumberAttribute});
    for (int key = 1; key <= 10; ++key) {
        int column = (key - 1) * 8 + 1;
        std::string number = std::to_string(key);
        for (char digit : number) s.at(25, column++) = Cell{static_cast<std::uint8_t>(digit), kKeyNumberAttribute};
        while (column % 8 != 0) s.at(25, column++) = Cell{' ', kKeyLabelAttribute};
    }
}

void PrintModel::setColor(int foreground, int background) {
    ConsoleState& s = state_;
    s.foreground = static_cast<std::uint8_t>(foreground);
    s.background = static_cast<std::uint8_t>(background);
    // Only three bits of background: 8 to 15 show as 0 to 7. 16 and up blink.
    s.attribute = static_cast<std::uint8_t>((background % 8) * 16 + foreground % 16 + (foreground >= 16 ? 128 : 0));
}

void PrintModel::clearAll() {
    // Every cell is the program's now: no scroll needs making on the terminal.
    display_.cleared();
    for (int r = 1; r <= 24; ++r) fillRow(screen_, r, blank());
    if (keyRowShown_) {
        drawKeyRow();
    } else {
        fillRow(screen_, 25, blank());
    }
    state_.cursorRow = 1;
    state_.cursorColumn = 1;
}

/// The glyph of `ch` at the cursor, starting a new line first when the line is full.
void PrintModel::writeGlyph(std::uint8_t ch) {
    ConsoleState& s = state_;
    if (s.cursorColumn > kColumns) newLine();
    screen_.at(s.cursorRow, s.cursorColumn) = Cell{ch, s.attribute};
    ++s.cursorColumn;
    display_.glyph(ch);
}

void PrintModel::writeBlanks(int count) {
    for (int i = 0; i < count; ++i) writeGlyph(' ');
}

void PrintModel::print(std::string_view text, PrintEnding ending) {
    fitOnLine(text.size());
    for (char ch : text) writeChar(static_cast<std::uint8_t>(ch));
    applyEnding(ending);
}

/// A text that does not fit on what is left of the line starts on a new one,
/// unless the cursor is in column 1 already (then it wraps).
void PrintModel::fitOnLine(std::size_t length) {
    const ConsoleState& s = state_;
    std::size_t room = s.cursorColumn > kColumns ? 0 : static_cast<std::size_t>(81 - s.cursorColumn);
    if (length > 0 && length > room && s.cursorColumn != 1) newLine();
}

void PrintModel::applyEnding(PrintEnding ending) {
    ConsoleState& s = state_;
    switch (ending) {
    case PrintEnding::EndLine:
        newLine();
        break;
    case PrintEnding::StayOnLine:
        break;
    case PrintEnding::NextZone: {
        // Print zones begin every 14 columns: 1, 15, 29, 43, 57.
        int z = s.cursorColumn - 1;
        int step = 14 - z % 14;
        if (80 - z >= step + 14) {
            writeBlanks(step);
        } else if (s.cursorColumn != 1) {
            newLine();
        }
        break;
    }
    }
}

void PrintModel::tabTo(int target) {
    if (state_.cursorColumn > target) {
        newLine();
        writeBlanks(target - 1);
    } else {
        writeBlanks(target - state_.cursorColumn);
    }
}

void PrintModel::writeChar(std::uint8_t ch) {
    ConsoleState& s = state_;
    switch (ch) {
    case 7:
        display_.bell();
        return;
    case 9:
        // Blanks until the column before the cursor is a multiple of 8.
        do {
            writeGlyph(' ');
        } while ((s.cursorColumn - 1) % 8 != 0);
        return;
    case 10:
    case 13:
        newLine();
        return;
    case 11:
        s.cursorRow = 1;
        s.cursorColumn = 1;
        return;
    case 12:
        clearAll();
        return;
    case 28:
        if (s.cursorColumn >= kColumns) {
            if (s.cursorRow < 24) {
                ++s.cursorRow;
                s.cursorColumn = 1;
            }
        } else {
            ++s.cursorColumn;
        }
        return;
    case 29:
        if (s.cursorColumn > kColumns) {
            s.cursorColumn = kColumns;
        } else if (s.cursorColumn > 1) {
            --s.cursorColumn;
        } else if (s.cursorRow > 1) {
            --s.cursorRow;
            s.cursorColumn = kColumns;
        }
        return;
    case 30:
        if (s.cursorRow > 1) --s.cursorRow;
        return;
    case 31:
        if (s.cursorRow < 24) ++s.cursorRow;
        return;
    default:
        writeGlyph(ch);
    }
}

void PrintModel::newLine() {
    ConsoleState& s = state_;
    if (s.cursorRow >= 24) {
        // Row 25 lies outside the text window and never scrolls.
        scroll(1, 24, blank());
        s.cursorRow = 24;
    } else {
        ++s.cursorRow;
    }
    s.cursorColumn = 1;
    display_.lineEnd();
}

void PrintModel::setCursor(int row, int column) {
    ConsoleState& s = state_;
    s.cursorRow = static_cast<std::uint8_t>(row < 1 ? 1 : row > kRows ? kRows : row);
    s.cursorColumn = static_cast<std::uint8_t>(column < 1 ? 1 : column > 81 ? 81 : column);
}

void PrintModel::toggleKeyRow() {
    keyRowShown_ = !keyRowShown_;
    if (keyRowShown_) {
        drawKeyRow();
    } else {
        fillRow(screen_, 25, blank());
    }
}

/// A character into column 80 leaves the line full, as the console's own
/// output does, so a report line of exactly 80 characters is followed by no
/// blank line.
void PrintModel::systemChar(std::uint8_t ch) {
    ConsoleState& s = state_;
    auto down = [&]() {
        if (s.cursorRow >= kRows) {
            int column = s.cursorColumn > kColumns ? kColumns : s.cursorColumn;
            scroll(1, kRows, Cell{' ', screen_.at(kRows, column).attr});
            s.cursorRow = kRows;
        } else {
            ++s.cursorRow;
        }
    };
    switch (ch) {
    case 7:
        display_.bell();
        return;
    case 8:
        if (s.cursorColumn > 1) --s.cursorColumn;
        return;
    case 10:
        down();
        display_.systemLineFeed();
        return;
    case 13:
        s.cursorColumn = 1;
        display_.systemCarriageReturn();
        return;
    default:
        if (s.cursorColumn > kColumns) {
            s.cursorColumn = 1;
            down();
            display_.systemCarriageReturn();
            display_.systemLineFeed();
        }
        // On a cell of a command's text, in the white on black it counts as.
        Cell& cell = screen_.at(s.cursorRow, s.cursorColumn);
        cell.glyph = ch;
        cell.source = CellSource::Program;
        cell.commandRow = 0;
        ++s.cursorColumn;
        display_.systemGlyph(ch);
    }
}

void PrintModel::blankAsNewScreen() {
    // Setting the text screen again blanks it, in the colours a fresh screen has.
    for (int r = 1; r <= kRows; ++r) fillRow(screen_, r, Cell{});
    if (keyRowShown_) drawKeyRow();
    state_.cursorRow = 1;
    state_.cursorColumn = 1;
}

void PrintModel::showCommandText(CursorPos at) {
    // What the command wrote stays on the screen, and the model knows none of
    // it: every cell is the command's text, which the frames leave alone until
    // the program writes, clears or scrolls there.
    for (int r = 1; r <= kRows; ++r) fillRow(screen_, r, commandText(r));
    if (keyRowShown_) drawKeyRow();
    int row = at.row < 1 ? 1 : at.row > kRows ? kRows : at.row;
    int column = at.column < 1 ? 1 : at.column > kColumns ? kColumns : at.column;
    state_.cursorRow = static_cast<std::uint8_t>(row);
    state_.cursorColumn = static_cast<std::uint8_t>(column);
    syncCursor();
}

void PrintModel::stepOffLastRow() {
    if (state_.cursorRow != kRows) return;
    scroll(1, 24, blank());
    state_.cursorRow = 24;
    state_.cursorColumn = 1;
}

}  // namespace kestin
