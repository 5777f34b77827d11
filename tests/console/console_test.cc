/*
 * Drives the console through its public functions and checks the resulting screen cells, cursor,
 * key queue, clock and terminal bytes. A ConsoleHost has to exist before any console call, since
 * it supplies the scripted terminal, the streams and a clock that the tests compare with exact
 * times. Printing changes an in-memory screen, which reaches the terminal when present(), a wait
 * or a suspend brings it up to date; the tests therefore read cells straight away but take
 * terminal output after one of those calls. Console state is reached through free functions and
 * not through the host, so a test that loops over whole program runs makes a new host for each
 * case. Code that ends the program runs inside exitCodeOf, which hands back the exit code so that
 * the screen can still be examined.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/signals.h"
#include "sys/fatal.h"
#include "tests/support/console_host.h"
#include "tests/support/key_script.h"
#include "tests/support/screen_text.h"

namespace kestin {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

/// Writes "row N" at the start of row N.
void labelRow(int r) {
    // StayOnLine matters on the bottom rows: a line end on row 24 or 25 would scroll the labels
    // already written.
    setCursor(r, 1);
    printText("row " + std::to_string(r), PrintEnding::StayOnLine);
}

// Gives each test its own host and short ways to read the console. The helpers fetch the state
// anew on each call, so a value read before a print is not carried over to a check after it.
class ConsoleTest : public ::testing::Test {
protected:
    const Screen& screen() { return consoleScreen(); }
    std::string row(int r) { return rowText(consoleScreen(), r); }
    int cursorRow() { return consoleState().cursorRow; }
    int cursorColumn() { return consoleState().cursorColumn; }
    /// The cursor put at a column of the current row by the console's own tab.
    void toColumn(int column) {
        // Column 81 means that the line is full and the next character needs a new row. A tab
        // cannot get there, because tabTo(81) counts as column 1, so the rest of the row is
        // filled: 80 dots from column 1, or 81 - c dots from column c, which just fit.
        if (column == 81) {
            printText(std::string(80 - (cursorColumn() - 1), '.'), PrintEnding::StayOnLine);
        } else {
            // A target left of the cursor would go to the next row, so the tests call this with
            // the cursor in column 1, after clearScreen and moveToRow.
            tabTo(column);
        }
    }

    // Declared as a member so that it is set up before the test body starts and lives until the
    // body has ended.
    ConsoleHost host;
};

// ---- Clearing, colours, rows ----

TEST_F(ConsoleTest, ClearBlanksAllRowsInTheCurrentColourAndHomesTheCursor) {
    printText("old text", PrintEnding::EndLine);
    setColor(14, 1);
    // Leaves the home row first, so that a clear that did not move the cursor would be noticed.
    moveToRow(25);
    clearScreen();
    EXPECT_EQ(1, cursorRow());
    EXPECT_EQ(1, cursorColumn());
    for (int r = 1; r <= 25; ++r) {
        EXPECT_EQ("", row(r));
        // 0x1E is background 1 in the high four bits and foreground 14 in the low four. Checking
        // columns 1 and 80 shows that the blanks carry the colour across the full width, which the
        // row text alone cannot show.
        EXPECT_EQ(Cell({' ', 0x1E}), screen().at(r, 1)) << r;
        EXPECT_EQ(Cell({' ', 0x1E}), screen().at(r, 80)) << r;
    }
}

// The attribute takes the foreground modulo 16 in bits 0 to 3, the background modulo 8 in bits 4
// to 6, and sets bit 7 for foregrounds of 16 and up. For 30 on 4 that is 14, plus 0x40, plus 0x80,
// which gives 0xCE. Background 8 therefore looks like 0, and 15 like 7.
TEST_F(ConsoleTest, ColourAttributes) {
    constexpr struct {
        int foreground, background;
        std::uint8_t attribute;
    } kCases[] = {
        {7, 0, 0x07}, {1, 15, 0x71}, {15, 0, 0x0F}, {14, 1, 0x1E},
        {16, 0, 0x80}, {30, 4, 0xCE}, {31, 15, 0xFF}, {0, 8, 0x00}, {0, 7, 0x70},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << c.foreground << " on " << c.background);
        setColor(c.foreground, c.background);
        EXPECT_EQ(c.attribute, consoleState().attribute);
        // The state keeps the numbers as they were passed, not the reduced ones: after setColor(1,
        // 15) the background reads 15 although the attribute holds 7.
        EXPECT_EQ(c.foreground, consoleState().foreground);
        EXPECT_EQ(c.background, consoleState().background);
        printText("x", PrintEnding::StayOnLine);
        // The print moved the cursor one column on, so the new character is in the column before
        // it.
        EXPECT_EQ(c.attribute, screen().at(cursorRow(), cursorColumn() - 1).attr);
    }
}

TEST_F(ConsoleTest, TabBlanksTakeTheCurrentColour) {
    setColor(15, 0);
    tabTo(15);
    EXPECT_EQ(15, cursorColumn());
    for (int c = 1; c <= 14; ++c) EXPECT_EQ(Cell({' ', 0x0F}), screen().at(1, c)) << c;
    // The tab writes blanks up to, but not into, its target: column 15 still has the attribute
    // 0x07 that it had from the start.
    EXPECT_EQ(Cell({' ', 0x07}), screen().at(1, 15));
}

TEST_F(ConsoleTest, MoveToRowKeepsTheColumnEvenWhenTheLineIsFull) {
    printText(std::string(80, 'x'), PrintEnding::StayOnLine);
    EXPECT_EQ(81, cursorColumn());
    // The full-line state belongs to the column, so it survives the row move. The next character
    // then starts a new line from row 10, which is why "y" appears on row 11 and not on row 10.
    moveToRow(10);
    EXPECT_EQ(10, cursorRow());
    EXPECT_EQ(81, cursorColumn());
    EXPECT_EQ(80, screen().cursorColumn);  // shown in column 80
    printText("y", PrintEnding::StayOnLine);
    EXPECT_EQ("y", row(11));
}

// Values just outside each range are fatal errors with exit code 255. The limits seen here are 0
// to 31 for a foreground, 0 to 15 for a background and 1 to 25 for a row. A tab target of 32768 is
// one more than a signed 16-bit number can hold, while the Tabs test accepts -32768.
TEST(ConsoleErrors, ArgumentsOutOfRangeAreError5) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*call)();
    };
    const Case kCases[] = {
        {"setColor(32, 0)", [] { setColor(32, 0); }},
        {"setColor(-1, 0)", [] { setColor(-1, 0); }},
        {"setColor(0, 16)", [] { setColor(0, 16); }},
        {"setColor(0, -1)", [] { setColor(0, -1); }},
        {"moveToRow(0)", [] { moveToRow(0); }},
        {"moveToRow(26)", [] { moveToRow(26); }},
        {"tabTo(32768)", [] { tabTo(32768); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        TestHostOptions options;
        options.outputIsConsole = false;  // the report goes to standard output, no key prompt
        ConsoleHost host(options);
        printText("before", PrintEnding::StayOnLine);
        EXPECT_EQ(255, exitCodeOf(c.call));
        EXPECT_NE(std::string::npos, host.streams().output().find("\r\nIllegal function call in line 10 of module "))
            << host.streams().output();
        // The report must not appear on the screen when output is redirected, so row 1 still holds
        // just the text printed before the call.
        EXPECT_EQ("before", rowText(consoleScreen(), 1));
    }
}

// ---- Printing ----

TEST_F(ConsoleTest, TextThatDoesNotFitStartsANewLine) {
    // With 81 - startColumn columns left, a longer text first starts a new line unless the cursor
    // is in column 1 already; after that it wraps at column 80. From column 10 there are 71 left
    // for 100 characters: 80 go on the next row and 20 on the one after, so the cursor ends two
    // rows down in column 21.
    constexpr struct {
        int startColumn;
        int length;
        int firstRowDown, firstColumn;  // where the first character goes
        int endRowDown, endColumn;      // where the cursor ends
    } kCases[] = {
        {60, 30, 1, 1, 1, 31},   // 21 left: new line first
        {51, 30, 0, 51, 0, 81},  // exactly 30 left: fits
        {1, 80, 0, 1, 0, 81},    // a whole line
        {1, 81, 0, 1, 1, 2},     // longer than a line: wraps its last character
        {10, 100, 1, 1, 2, 21},  // longer than a line, not at column 1: new line, then wraps
        {81, 1, 1, 1, 1, 2},     // line full
        {80, 1, 0, 80, 0, 81},
        {80, 2, 1, 1, 1, 3},
        {30, 0, 0, 30, 0, 30},   // empty: nothing
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "from column " << c.startColumn << ", " << c.length << " characters");
        clearScreen();
        // Row 5 leaves space below, so that even the case ending two rows down does not reach row
        // 24 and scroll.
        moveToRow(5);
        toColumn(c.startColumn);
        printText(std::string(static_cast<std::size_t>(c.length), 'T'), PrintEnding::StayOnLine);
        EXPECT_EQ(5 + c.endRowDown, cursorRow());
        EXPECT_EQ(c.endColumn, cursorColumn());
        Cell first = screen().at(5 + c.firstRowDown, c.firstColumn);
        // In the empty case the cell must still be blank: nothing was written, and no new line was
        // started.
        EXPECT_EQ(c.length > 0 ? 'T' : ' ', first.glyph);
    }
}

TEST_F(ConsoleTest, A80CharacterLineWithEndLineTakesOneLine) {
    // The 80th character leaves the cursor in column 81 without moving to row 2. The line end then
    // goes down one row, not two, so no blank row follows a full line.
    printText(std::string(80, 'a'), PrintEnding::EndLine);
    EXPECT_EQ(2, cursorRow());
    EXPECT_EQ(1, cursorColumn());
    printText("b", PrintEnding::EndLine);
    EXPECT_EQ("b", row(2));

    // Starts on row 3: the 81st character wraps to row 4 and the line end leads to row 5.
    printText(std::string(81, 'c'), PrintEnding::EndLine);
    EXPECT_EQ(std::string(80, 'c'), row(3));
    EXPECT_EQ("c", row(4));
    EXPECT_EQ(5, cursorRow());
}

// Zones are 14 columns wide and start in columns 1, 15, 29, 43 and 57. The cursor goes to the next
// start to its right, even when it is already on one: 15 leads to 29. From column 57 on there is
// no further zone, and the move goes to column 1 of the next row.
TEST_F(ConsoleTest, NextZone) {
    constexpr struct {
        int from;
        int rowsDown;
        int to;
    } kCases[] = {
        {1, 0, 15}, {2, 0, 15}, {15, 0, 29}, {28, 0, 29}, {43, 0, 57}, {56, 0, 57},
        {57, 1, 1}, {66, 1, 1}, {80, 1, 1}, {81, 1, 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "from column " << c.from);
        clearScreen();
        moveToRow(3);
        toColumn(c.from);
        printText("", PrintEnding::NextZone);
        EXPECT_EQ(3 + c.rowsDown, cursorRow());
        EXPECT_EQ(c.to, cursorColumn());
    }
}

// The tab ends in column 28, the last of its zone, so the zone move adds a single blank and "Z"
// lands in column 29 after 28 blanks.
TEST_F(ConsoleTest, ZoneAfterATabAndTextAfterIt) {
    tabTo(28);
    EXPECT_EQ(28, cursorColumn());
    printText("", PrintEnding::NextZone);
    printText("Z", PrintEnding::StayOnLine);
    EXPECT_EQ(std::string(28, ' ') + "Z", row(1));
}

// Targets below 1 count as 1. Targets above 80 are taken modulo 80, with a remainder of 0 counting
// as 1: 100 becomes 20, 81 becomes 1 and 160 becomes 1, while 80 itself stays 80. If the result is
// left of the cursor, the tab goes to that column on the next row; if it equals the cursor's
// column, nothing moves.
TEST_F(ConsoleTest, Tabs) {
    constexpr struct {
        int from;
        int target;
        int rowsDown;
        int to;
    } kCases[] = {
        {1, 28, 0, 28}, {36, 24, 1, 24}, {36, 36, 0, 36}, {10, 36, 0, 36},
        {1, 0, 0, 1},   {1, 1, 0, 1},    {1, 81, 0, 1},   {1, -5, 0, 1},
        {5, 0, 1, 1},   {5, 1, 1, 1},    {5, 81, 1, 1},   {5, -32768, 1, 1},
        {1, 100, 0, 20}, {1, 160, 0, 1}, {1, 80, 0, 80},  {81, 10, 1, 10},
        {81, 80, 1, 80},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(testing::Message() << "tabTo(" << c.target << ") from column " << c.from);
        clearScreen();
        moveToRow(7);
        toColumn(c.from);
        tabTo(c.target);
        EXPECT_EQ(7 + c.rowsDown, cursorRow());
        EXPECT_EQ(c.to, cursorColumn());
        // Blanks only: what was on the new row before the target stays blank.
        if (c.rowsDown > 0) {
            EXPECT_EQ("", row(8));
        }
    }
}

// Tabs compare with the column that moveToRow kept. Since 24 is left of 36, the second tab goes on
// from row 15 to row 16 and writes its 23 blanks there.
TEST_F(ConsoleTest, TabThenRowMoveThenTabBack) {
    tabTo(36);
    printText("", PrintEnding::StayOnLine);
    moveToRow(15);
    EXPECT_EQ(36, cursorColumn());
    tabTo(24);
    printText("X", PrintEnding::StayOnLine);
    EXPECT_EQ(16, cursorRow());
    EXPECT_EQ(std::string(23, ' ') + "X", row(16));
    EXPECT_EQ("", row(15));
}

// A count is printed with a leading blank, or a minus sign in its place, and one trailing blank.
// The whole number shows no decimal point, although the value is a float.
TEST_F(ConsoleTest, Counts) {
    constexpr struct {
        float value;
        std::string_view text;
    } kCases[] = {{1, " 1 "}, {9, " 9 "}, {10, " 10 "}, {1000, " 1000 "}, {0, " 0 "}, {-5, "-5 "}, {123456, " 123456 "}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        clearScreen();
        printText("#", PrintEnding::StayOnLine);
        printCount(c.value, PrintEnding::StayOnLine);
        // The "#" takes column 1, so the count starts in column 2 and the cursor ends right after
        // its trailing blank: " 10 " has four characters and ends in column 6.
        EXPECT_EQ(2 + static_cast<int>(c.text.size()), cursorColumn());
        std::string drawn;
        // The cells are read one by one because the row text drops trailing blanks, and the blank
        // after the number is part of what is checked.
        for (int col = 2; col < cursorColumn(); ++col) drawn += static_cast<char>(screen().at(1, col).glyph);
        EXPECT_EQ(c.text, drawn);
    }
}

TEST_F(ConsoleTest, ACountIsNeverSplitAcrossLines) {
    tabTo(76);
    printCount(1000, PrintEnding::StayOnLine);  // six characters, five left
    EXPECT_EQ(" 1000", row(2));
    EXPECT_EQ(2, cursorRow());
    EXPECT_EQ(7, cursorColumn());
    printCount(1, PrintEnding::EndLine);
    // Two blanks stand between the numbers: the trailing one of the first and the sign position of
    // the second.
    EXPECT_EQ(" 1000  1", row(2));
    EXPECT_EQ(3, cursorRow());
}

// ---- Control codes ----

// The character rule alone (printText would first apply its fit rule to the
// control code's length of one).
TEST_F(ConsoleTest, ControlCodes) {
    struct Case {
        const char* name;
        int row, column;       // where the cursor is put first
        std::string text;
        int endRow, endColumn;
    };
    // Tab stops are 8 columns apart, at 1, 9, 17 and so on, and a tab from 74 fills the line to
    // column 81. On a full line the tab first takes the new row and then moves from column 1 to 9.
    // Left and right cross row ends, but cursor movements stop at row 1 and at row 24 and do not
    // scroll.
    const Case kCases[] = {
        {"tab from 1", 5, 1, "\t", 5, 9},
        {"tab from 8", 5, 8, "\t", 5, 9},
        {"tab from 9", 5, 9, "\t", 5, 17},
        {"tab from 74", 5, 74, "\t", 5, 81},
        {"tab on a full line", 5, 81, "\t", 6, 9},
        {"LF", 5, 10, "\n", 6, 1},
        {"CR", 5, 10, "\r", 6, 1},
        {"home", 5, 10, "\x0b", 1, 1},
        {"right", 5, 10, "\x1c", 5, 11},
        {"right at 80", 5, 80, "\x1c", 6, 1},
        {"right on a full line", 5, 81, "\x1c", 6, 1},
        {"right at 80 of row 24", 24, 80, "\x1c", 24, 80},
        {"left", 5, 10, "\x1d", 5, 9},
        {"left at 1", 5, 1, "\x1d", 4, 80},
        {"left at 1 of row 1", 1, 1, "\x1d", 1, 1},
        {"up", 5, 10, "\x1e", 4, 10},
        {"up on row 1", 1, 10, "\x1e", 1, 10},
        {"down", 5, 10, "\x1f", 6, 10},
        {"down on row 24", 24, 10, "\x1f", 24, 10},
        {"bell", 5, 10, "\x07", 5, 10},
        {"backspace is a glyph", 5, 10, "\x08", 5, 11},
        {"escape is a glyph", 5, 10, "\x1b", 5, 11},
        {"NUL is a glyph", 5, 10, std::string(1, '\0'), 5, 11},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        clearScreen();
        // setCursor is used because it sets row and column in one step, writes no cells and takes
        // column 81 for a full line.
        setCursor(c.row, c.column);
        for (char ch : c.text) writeConsoleChar(static_cast<std::uint8_t>(ch));
        EXPECT_EQ(c.endRow, cursorRow());
        EXPECT_EQ(c.endColumn, cursorColumn());
    }
    // The glyph codes really are written.
    clearScreen();
    // Codes 8, 27, 1 and 127 have picture characters in the PC character set, and the row text
    // gives them as their Unicode equivalents.
    printText(std::string("\x08\x1b\x01\x7f", 4), PrintEnding::StayOnLine);
    EXPECT_EQ("\u25D8\u2190\u263A\u2302", row(1));
}

TEST_F(ConsoleTest, FormFeedClearsAndBellWritesNothing) {
    printText("abc", PrintEnding::EndLine);
    setColor(7, 4);
    // The form feed takes effect in the middle of the string: "x" and the earlier "abc" disappear,
    // and "y" is written at the home position. The cleared cells take 7 on 4, which is 0x47.
    printText("x\x0c" "y", PrintEnding::StayOnLine);
    EXPECT_EQ("y", row(1));
    EXPECT_EQ("", row(2));
    EXPECT_EQ(Cell({' ', 0x47}), screen().at(3, 3));

    present();
    // Empties the terminal output collected so far, so that the bell is the single byte left to
    // compare below.
    host.terminal().takeOutput();
    printText("\x07", PrintEnding::StayOnLine);
    EXPECT_EQ("y", row(1));
    present();
    EXPECT_EQ("\a", host.terminal().takeOutput());
}

// ---- Scrolling ----

TEST_F(ConsoleTest, NewLineOnRow24ScrollsRows1To24Only) {
    // The labels make the scrolling visible: after one scroll row 1 shows "row 2", after two it
    // shows "row 3". Row 25 is not labelled, as it gets the status text that must stay in place.
    for (int r = 1; r <= 24; ++r) labelRow(r);
    setCursor(25, 1);
    printText("status", PrintEnding::StayOnLine);
    setColor(0, 2);
    moveToRow(24);
    printText("", PrintEnding::EndLine);
    EXPECT_EQ("row 2", row(1));
    EXPECT_EQ("row 24", row(23));
    EXPECT_EQ("", row(24));
    // The row that scrolls in takes the current colour, 0 on 2 or 0x20, and not the colour of the
    // row that left.
    EXPECT_EQ(Cell({' ', 0x20}), screen().at(24, 1));
    EXPECT_EQ("status", row(25));
    EXPECT_EQ(24, cursorRow());
    EXPECT_EQ(1, cursorColumn());

    // A new line from row 25 scrolls the window as well and lands on row 24.
    moveToRow(25);
    printText("", PrintEnding::EndLine);
    EXPECT_EQ("row 3", row(1));
    EXPECT_EQ("status", row(25));
    EXPECT_EQ(24, cursorRow());
}

TEST_F(ConsoleTest, TextRunningPastRow24Scrolls) {
    moveToRow(24);
    // From column 1 the text starts on row 24 itself. Its first 80 characters fill that row, the
    // 81st scrolls them up to row 23, and the remaining five are left on row 24.
    printText(std::string(85, 'w'), PrintEnding::StayOnLine);
    EXPECT_EQ(std::string(80, 'w'), row(23));
    EXPECT_EQ("wwwww", row(24));
    EXPECT_EQ(24, cursorRow());
}

// ---- Function-key row ----

TEST_F(ConsoleTest, FunctionKeyRowIsDrawnAndSurvivesClearing) {
    setColor(15, 1);
    printText("Kestin", PrintEnding::StayOnLine);
    toggleFunctionKeyRow();
    EXPECT_TRUE(functionKeyRowShown());
    // The clear must remove "Kestin" but leave the key row on row 25 and put the cursor back on
    // row 1 for the next text.
    clearScreen();
    printText("after clear", PrintEnding::EndLine);
    expectScreen("console_key_row.screen", screen());
    toggleFunctionKeyRow();
    EXPECT_FALSE(functionKeyRowShown());
    EXPECT_EQ("", row(25));
    // Switching the key row off blanks it in the current colour: 15 on 1 is 0x1F.
    EXPECT_EQ(Cell({' ', 0x1F}), screen().at(25, 1));
}

// ---- Waits ----

/// The clock's time since the start, in PC clock ticks.
double ticksSinceStart(const ConsoleHost& host) {
    auto elapsed = std::chrono::duration<double>(const_cast<ConsoleHost&>(host).clock().sinceStart()).count();
    // The PC timer counts at 1193182 Hz and ticks once every 65536 counts, about 18.2065 times a
    // second. A wait of 5 seconds, or 91 ticks, thus lasts about 4.998 seconds of real time.
    return elapsed * 1193182.0 / 65536.0;
}

TEST(ConsoleWaits, TimedWaitLastsItsTicks) {
    constexpr struct {
        std::int32_t seconds;
        int ticks;
    } kCases[] = {{1, 18}, {2, 36}, {3, 55}, {4, 73}, {5, 91}, {10, 182}, {131071, 18 * 131071 + 26214}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.seconds);
        ConsoleHost local;
        waitSeconds(c.seconds);
        double ticks = ticksSinceStart(local);
        // A wait may not end early, even by a fraction of a tick, while a tiny excess from the
        // rounding of the clock's time is accepted.
        EXPECT_GE(ticks, c.ticks);
        EXPECT_LT(ticks, c.ticks + 1e-6);
    }
}

TEST(ConsoleWaits, AKeyEndsAWaitAndStaysForTheNextInput) {
    // With the exit key enabled a wait reads the keys into the type-ahead queue; otherwise it
    // leaves them in the terminal. readInputKey has to return the same key either way.
    for (bool exitKeyEnabled : {false, true}) {
        SCOPED_TRACE(exitKeyEnabled ? "exit key enabled" : "exit key not enabled");
        ConsoleHost local;
        if (exitKeyEnabled) enableExitKey();
        local.terminal().pressAt(seconds(2), Key('A'));
        waitSeconds(5);
        EXPECT_EQ(seconds(2), local.clock().sinceStart());
        EXPECT_EQ(std::optional<Key>(Key('A')), readInputKey());
    }
}

TEST(ConsoleWaits, WaitsWithoutTimeLimit) {
    // Zero, negative numbers and values from 131072 up wait for a key however long it takes, so
    // the key at 5000 seconds is what ends each of them.
    for (std::int32_t n : {0, -1, 200000, 131072}) {
        SCOPED_TRACE(n);
        ConsoleHost local;
        local.terminal().pressAt(seconds(5000), Key('k'));
        waitSeconds(n);
        EXPECT_EQ(seconds(5000), local.clock().sinceStart());
    }
}

TEST(ConsoleWaits, KeysTypedBeforeAWaitDoNotEndIt) {
    for (bool exitKeyEnabled : {false, true}) {
        SCOPED_TRACE(exitKeyEnabled ? "exit key enabled" : "exit key not enabled");
        ConsoleHost local;
        if (exitKeyEnabled) enableExitKey();
        // "x" is there before the wait starts and must not end it; "y" at 10 seconds does. Both
        // stay available afterwards, in the order in which they were typed.
        local.terminal().type("x");
        local.terminal().pressAt(seconds(10), Key('y'));
        waitSeconds(0);
        EXPECT_EQ(seconds(10), local.clock().sinceStart());
        EXPECT_EQ(std::optional<Key>(Key('x')), readInputKey());
        EXPECT_EQ(std::optional<Key>(Key('y')), readInputKey());
    }
}

// Shift alone counts as a key press for ending the wait, but it is no input: neither the queue nor
// the terminal may keep it.
TEST_F(ConsoleTest, AModifierAloneEndsAWaitAndLeavesNothing) {
    enableExitKey();
    host.terminal().typeAt(seconds(1), "<Shift>");
    waitSeconds(5);
    EXPECT_EQ(seconds(1), host.clock().sinceStart());
    EXPECT_TRUE(typeAheadQueue().empty());
    EXPECT_EQ(0u, host.terminal().pendingKeys());
}

TEST_F(ConsoleTest, AWaitDrawsTheScreenFirst) {
    printText("shown before the wait", PrintEnding::EndLine);
    // No present() is called here, so the text can have reached the terminal only through the wait
    // itself.
    waitSeconds(1);
    EXPECT_NE(std::string::npos, host.terminal().output().find("shown before the wait"));
}

TEST(ConsoleHeadless, WaitsWithoutAScreen) {
    TestHostOptions options;
    options.hasScreen = false;
    ConsoleHost host(options);
    // Without a screen, a wait for a key returns at once and does not hang.
    waitSeconds(0);
    EXPECT_EQ(Clock::duration::zero(), host.clock().sinceStart());
    waitSeconds(2);
    // A timed wait keeps its length here. Two seconds are 36 ticks, about 1.977 seconds, hence the
    // rounding up before the comparison.
    EXPECT_EQ(seconds(2), std::chrono::ceil<seconds>(host.clock().sinceStart()));
    EXPECT_EQ(std::nullopt, readInputKey());
    EXPECT_EQ("", host.terminal().output());
}

TEST_F(ConsoleTest, AFullTypeAheadQueueDropsKeysWithABell) {
    std::string many;
    // Makes 70 keys, six more than the 64 that the queue holds.
    for (int i = 0; i < 70; ++i) many += static_cast<char>('a' + i % 26);
    host.terminal().type(many);
    flushTypeAhead();  // emptied, also of what the terminal held
    EXPECT_TRUE(typeAheadQueue().empty());
    EXPECT_EQ(0u, host.terminal().pendingKeys());

    host.terminal().type(many);
    // waitSeconds(0) has no time limit and the keys typed earlier do not end it, so this later key
    // is needed for it to return.
    host.terminal().pressAt(seconds(1), Key('!'));
    waitSeconds(0);
    EXPECT_EQ(64u, typeAheadQueue().size());
    // The oldest keys are kept and the newcomers dropped: the front is still the first "a" typed.
    EXPECT_EQ(Key('a'), typeAheadQueue().front());
    present();
    EXPECT_NE(std::string::npos, host.terminal().output().find('\a'));
}

// ---- The exit key ----

int handlerRuns = 0;
// The screen as it was when the handler began. Tests search it to tell what was drawn before the
// handler from what came later.
std::string screenAtHandler;

// Ends the program itself, as an exit handler is expected to in these tests, which is why the runs
// that reach it give exit code 0.
void recordingHandler() {
    ++handlerRuns;
    screenAtHandler = screenChars(consoleScreen());
    endProgram();
}

class ExitKeyTest : public ConsoleTest {
protected:
    // The two recorders are globals and keep their values from one test to the next, so they are
    // reset before each test.
    ExitKeyTest() {
        handlerRuns = 0;
        screenAtHandler.clear();
    }
};

TEST(ExitKey, F10DuringAWaitEndsItAndRunsTheHandlerBeforeAnythingIsDrawn) {
    for (std::string_view press : {"<F10>", "<S-F10>", "<C-F10>", "<A-F10>"}) {
        SCOPED_TRACE(press);
        ConsoleHost local;
        // This test does not use the ExitKeyTest fixture, so it resets the counter itself, once
        // for each key.
        handlerRuns = 0;
        local.terminal().typeAt(seconds(2), press);
        int code = exitCodeOf([] {
            enableExitKey();
            setExitHandler(recordingHandler);
            waitSeconds(5);
            // Must not be reached with its text drawn: the press that ended the wait has to start
            // the handler, which ends the program first.
            printText("drawn after the wait", PrintEnding::EndLine);
        });
        EXPECT_EQ(0, code);
        EXPECT_EQ(1, handlerRuns);
        EXPECT_EQ(seconds(2), local.clock().sinceStart());
        EXPECT_EQ(std::string::npos, screenAtHandler.find("drawn"));
        EXPECT_TRUE(typeAheadQueue().empty());
    }
}

// A press without a handler is kept as pending and not lost. "one" is still printed, since there
// is nothing to run yet; once a handler is set, it runs before "two" is drawn.
TEST_F(ExitKeyTest, F10BeforeTheHandlerRunsItAtTheNextOperation) {
    int code = exitCodeOf([this] {
        enableExitKey();
        host.terminal().type("<F10>");
        printText("one", PrintEnding::EndLine);
        EXPECT_TRUE(exitKeyState().exitPending);
        EXPECT_EQ(0, handlerRuns);
        setExitHandler(recordingHandler);
        printText("two", PrintEnding::EndLine);
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, handlerRuns);
    EXPECT_NE(std::string::npos, screenAtHandler.find("one"));
    EXPECT_EQ(std::string::npos, screenAtHandler.find("two"));
}

TEST_F(ExitKeyTest, F10PressedDuringWorkIsActedOnAtTheNextOperation) {
    int code = exitCodeOf([this] {
        enableExitKey();
        setExitHandler(recordingHandler);
        printText("one", PrintEnding::EndLine);
        // The key arrives between two prints, with no wait to notice it. The second print has to
        // look for events before it writes anything.
        host.terminal().type("<F10>");
        printText("two", PrintEnding::EndLine);
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(std::string::npos, screenAtHandler.find("two"));
}

TEST_F(ExitKeyTest, F10BeforeEnablingIsAnOrdinaryKey) {
    host.terminal().pressAt(seconds(2), Key::F10);
    // Setting a handler does not by itself turn F10 into the exit key. As enableExitKey was not
    // called, the press ends the wait and is then read as input.
    setExitHandler(recordingHandler);
    waitSeconds(5);
    EXPECT_EQ(seconds(2), host.clock().sinceStart());
    printText("still running", PrintEnding::EndLine);
    EXPECT_EQ(0, handlerRuns);
    EXPECT_EQ(std::optional<Key>(Key::F10), readInputKey());
}

TEST_F(ExitKeyTest, F10ThatEndedAWaitBeforeEnablingStaysAnOrdinaryKey) {
    // The wait leaves the key unread in the terminal; enabling the exit key
    // later does not make it an exit press.
    host.terminal().pressAt(seconds(2), Key::F10);
    waitSeconds(5);
    EXPECT_EQ(1u, host.terminal().pendingKeys());
    enableExitKey();
    setExitHandler(recordingHandler);
    printText("still running", PrintEnding::EndLine);
    EXPECT_EQ(0, handlerRuns);
    EXPECT_FALSE(exitKeyState().exitPending);
    EXPECT_EQ(std::optional<Key>(Key::F10), readInputKey());
}

int nestedRuns = 0;
void handlerThatWaits() {
    ++nestedRuns;
    // The exit screen's own pause: a second F10 ends the wait like any key
    // but starts nothing.
    waitSeconds(3);
    printText("exit screen", PrintEnding::EndLine);
    endProgram();
}

// The first F10 ends the 10-second wait at 1 second and starts the handler. The handler's own
// 3-second wait would last until about second 4, but the F10 at second 2 ends it, so the clock
// stops at 2 and the handler has run once.
TEST_F(ExitKeyTest, ASecondPressWhileTheHandlerRunsIsAbsorbed) {
    nestedRuns = 0;
    host.terminal().typeAt(seconds(1), "<F10>");
    host.terminal().typeAt(seconds(2), "<F10>");
    int code = exitCodeOf([] {
        enableExitKey();
        setExitHandler(handlerThatWaits);
        waitSeconds(10);
        printText("", PrintEnding::StayOnLine);
    });
    EXPECT_EQ(0, code);
    EXPECT_EQ(1, nestedRuns);
    EXPECT_EQ(seconds(2), host.clock().sinceStart());
    // The running mark stays set after the program has ended; it is what keeps a second press from
    // starting the handler again.
    EXPECT_TRUE(exitKeyState().exitRunning);
    EXPECT_EQ("exit screen", rowText(consoleScreen(), 1));
}

TEST_F(ExitKeyTest, EnablingTwiceChangesNothing) {
    enableExitKey();
    enableExitKey();
    EXPECT_TRUE(exitKeyState().exitKeyEnabled);
    EXPECT_FALSE(exitKeyState().exitPending);
    EXPECT_FALSE(exitKeyState().exitRunning);
}

// ---- Ctrl+Break and signals ----

TEST(ConsoleBreak, BreakDuringAWaitEndsTheProgramAtTheNextOperation) {
    struct Case {
        const char* name;
        void (*script)(MemoryTerminal&);
        bool exitKeyEnabled;  // the keys are read, not only waited for
    };
    const Case kCases[] = {
        {"the break key", [](MemoryTerminal& t) { t.typeAt(seconds(2), "<Break>"); }, true},
        {"SIGINT", [](MemoryTerminal& t) { t.signalAt(seconds(2), kSigInt); }, false},
        {"SIGINT, exit key enabled", [](MemoryTerminal& t) { t.signalAt(seconds(2), kSigInt); }, true},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost local;
        c.script(local.terminal());
        local.terminal().typeAt(seconds(3), "q");  // the key for the prompt
        int code = exitCodeOf([enable = c.exitKeyEnabled] {
            if (enable) enableExitKey();
            printText("Pause", PrintEnding::StayOnLine);
            waitSeconds(5);
            printText(" after", PrintEnding::StayOnLine);
        });
        EXPECT_EQ(0, code);
        EXPECT_EQ("Pause*Break*", rowText(consoleScreen(), 1));
        EXPECT_NE(std::string::npos, screenChars(consoleScreen()).find("|Press any key to return to system\n"));
        EXPECT_EQ(seconds(3), local.clock().sinceStart());
    }
}

TEST(ConsoleBreak, TerminationSignalDuringAWaitEndsTheProgram) {
    constexpr int kSignals[] = {kSigTerm, kSigHup, kSigQuit};
    for (int signo : kSignals) {
        SCOPED_TRACE(signo);
        ConsoleHost local;
        local.terminal().signalAt(seconds(1), signo);
        // The exit code follows the shell convention of 128 plus the signal number, for example
        // 143 for SIGTERM, which is 15. Unlike the break, no key prompt holds the program up: it
        // ends at the second of the signal.
        EXPECT_EQ(128 + signo, exitCodeOf([] { waitSeconds(0); }));
        EXPECT_EQ(seconds(1), local.clock().sinceStart());
        EXPECT_GE(local.terminal().restores(), 1);
    }
}

// ---- The system's character output and the key prompt ----

TEST_F(ConsoleTest, SystemOutputGoesThroughTheScreenInTheCellsColours) {
    setColor(14, 1);
    clearScreen();
    printText("TIC screen", PrintEnding::StayOnLine);
    // Changes the current colour but not the cells. System output keeps the attributes already on
    // the screen, so the message appears in 0x1E and not in 0x07.
    setColor(7, 0);
    writeSystemOutput("\r\nFile not found\r\n");
    EXPECT_EQ("TIC screen", row(1));
    EXPECT_EQ("File not found", row(2));
    EXPECT_EQ(0x1E, screen().at(2, 1).attr);  // the colours the cells had
    EXPECT_EQ(3, cursorRow());
    EXPECT_EQ(1, cursorColumn());
    EXPECT_EQ("", host.streams().output());
}

TEST_F(ConsoleTest, SystemOutputScrollsAll25Rows) {
    for (int r = 1; r <= 25; ++r) labelRow(r);
    moveToRow(25);
    // Starting on row 25, both line ends scroll the whole screen, row 25 included. After the
    // first, "report" is written on row 25; after the second it is on row 24, "row 25" is on row
    // 23 and "row 3" is at the top.
    writeSystemOutput("\r\nreport\r\n");
    EXPECT_EQ("row 3", row(1));
    EXPECT_EQ("row 25", row(23));
    EXPECT_EQ("report", row(24));
    EXPECT_EQ("", row(25));
    EXPECT_EQ(25, cursorRow());
}

TEST_F(ConsoleTest, SystemOutputOfAFullLineLeavesNoBlankLine) {
    // The line end after a character in column 80 goes down one row and not two, as it does for
    // printed text.
    writeSystemOutput(std::string(80, 'r') + "\r\nnext");
    EXPECT_EQ(std::string(80, 'r'), row(1));
    EXPECT_EQ("next", row(2));
}

TEST(ConsoleSystemOutput, RedirectedOutputGetsTheBytes) {
    TestHostOptions options;
    options.outputIsConsole = false;
    ConsoleHost host(options);
    printText("screen", PrintEnding::StayOnLine);
    // With redirected output the bytes go to the stream unchanged, the line end and the bell
    // included, and neither the screen nor its cursor moves.
    writeSystemOutput("\r\n*Break*\x07");
    EXPECT_EQ("\r\n*Break*\x07", host.streams().output());
    EXPECT_EQ("screen", rowText(consoleScreen(), 1));
    EXPECT_EQ(1, consoleState().cursorRow);
}

TEST_F(ConsoleTest, KeyPromptTakesOneFreshKeyButNeverBreakOrTheExitKey) {
    enableExitKey();
    host.terminal().type("early");                       // before the prompt: thrown away
    host.terminal().typeAt(milliseconds(100), "late");   // during the pause: thrown away
    // None of these may answer the prompt, and none may stay in the queue, so the prompt goes on
    // until "k" at 2 seconds.
    host.terminal().typeAt(seconds(1), "<Break> <F10> <S-F10> <Shift>");
    host.terminal().typeAt(seconds(2), "k");
    host.terminal().typeAt(seconds(3), "z");
    waitKeyForPrompt();
    EXPECT_EQ(seconds(2), host.clock().sinceStart());
    EXPECT_TRUE(typeAheadQueue().empty());
    EXPECT_EQ(1u, host.terminal().pendingKeys());  // "z" is not touched
    EXPECT_EQ("", row(1));                          // nothing echoed
}

// ---- External commands ----

TEST(ConsoleCommands, ResumeTakesTheCursorFromTheTerminal) {
    struct Case {
        const char* name;
        std::optional<CursorPos> answer;
        std::optional<TermSize> resizedTo;  ///< during the command
        int row, column;
        bool blanked, scrolled;
    };
    const Case kCases[] = {
        {"inside the screen", CursorPos{10, 5}, std::nullopt, 10, 5, false, false},
        {"on row 25", CursorPos{25, 7}, std::nullopt, 24, 1, false, true},
        {"below row 25", CursorPos{40, 100}, std::nullopt, 24, 1, false, true},
        {"beyond column 80", CursorPos{3, 120}, std::nullopt, 3, 80, false, false},
        {"no answer", std::nullopt, std::nullopt, 1, 1, true, false},
        {"size changed", CursorPos{10, 5}, TermSize{30, 100}, 1, 1, true, false},
        {"resized and back", CursorPos{10, 5}, TermSize{25, 80}, 1, 1, true, false},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost local;
        setColor(15, 4);
        for (int r = 1; r <= 25; ++r) labelRow(r);
        present();
        local.terminal().setCursorAnswer(c.answer);
        if (c.resizedTo) {
            // The change happens while the command has the terminal. The case that ends with 25
            // rows and 80 columns shows that a resize counts even if the final size is the old
            // one.
            local.terminal().onResume([size = *c.resizedTo](MemoryTerminal& t) {
                t.setSize(size);
                t.loseScreen();
            });
        }
        suspendConsole();
        EXPECT_TRUE(local.terminal().suspended());
        // Drops what suspending drew, so that the frame taken later holds just the output from
        // resuming and the present() after it.
        local.terminal().takeOutput();
        resumeConsole();
        EXPECT_FALSE(local.terminal().suspended());
        EXPECT_EQ(c.row, consoleState().cursorRow);
        EXPECT_EQ(c.column, consoleState().cursorColumn);
        EXPECT_EQ(0x4F, consoleState().attribute);  // the colour stays
        const Screen& s = consoleScreen();
        present();
        std::string frame = local.terminal().takeOutput();
        if (c.blanked) {
            // A new screen: blank in the colours of a fresh one, drawn whole.
            for (int r = 1; r <= 25; ++r) EXPECT_EQ(Cell{}, s.at(r, 1)) << r;
            EXPECT_NE(std::string::npos, frame.find("\x1b[H\x1b[J")) << frame;
            continue;
        }
        // Every cell is the command's text: nothing is drawn over it ...
        EXPECT_EQ(commandText(25), s.at(25, 80));
        if (c.scrolled) {
            // ... and the window's scroll moves it on the terminal too.
            EXPECT_EQ(commandText(2), s.at(1, 1));
            EXPECT_EQ(commandText(24), s.at(23, 80));
            EXPECT_EQ(Cell({' ', 0x4F}), s.at(24, 1));
            EXPECT_EQ(commandText(25), s.at(25, 1));
            // The sequence limits scrolling to rows 1 to 24, goes to row 24, scrolls with a line
            // feed and lifts the limit again. It has to come first, since anything drawn earlier
            // would be moved up with the text.
            EXPECT_EQ(0u, frame.find("\x1b[1;24r\x1b[24H\n\x1b[r")) << frame;
            // 97 and 41 are bright white on red, the terminal's form of 15 on 4, and the erase
            // fills the row with that background.
            EXPECT_NE(std::string::npos, frame.find("\x1b[24H\x1b[0;97;41m\x1b[K")) << frame;  // row 24 blanked
        } else {
            EXPECT_EQ(commandText(1), s.at(1, 1));
            // J and K end the erase sequences and r ends the one that sets the scroll limits.
            // Searching for the bare letters works because this frame should contain no text.
            EXPECT_EQ(std::string::npos, frame.find('J')) << frame;
            EXPECT_EQ(std::string::npos, frame.find('K')) << frame;
            EXPECT_EQ(std::string::npos, frame.find('r')) << frame;
        }
    }
}

TEST_F(ConsoleTest, AfterACommandOnlyWhatTheProgramWritesIsDrawn) {
    setColor(14, 1);
    printText("before", PrintEnding::EndLine);
    // The command is taken to have left the cursor on row 3, so "after" fills columns 1 to 5 there
    // and column 6 still shows the command's text.
    host.terminal().setCursorAnswer(CursorPos{3, 1});
    suspendConsole();
    resumeConsole();
    host.terminal().takeOutput();
    printText("after", PrintEnding::StayOnLine);
    present();
    // One move and the five glyphs: no erase, no blank over the command's text.
    const std::string frame = host.terminal().takeOutput();
    EXPECT_NE(std::string::npos, frame.find("after")) << frame;
    EXPECT_EQ(std::string::npos, frame.find("\x1b[K")) << frame;
    EXPECT_EQ(std::string::npos, frame.find("\x1b[J")) << frame;
    EXPECT_EQ(Cell({'a', 0x1E}), screen().at(3, 1));
    EXPECT_EQ(commandText(3), screen().at(3, 6));
    EXPECT_EQ(commandText(1), screen().at(1, 1));  // "before" is the terminal's now
    // A clearing makes every cell the program's again.
    clearScreen();
    EXPECT_EQ(Cell({' ', 0x1E}), screen().at(3, 6));
}

TEST_F(ConsoleTest, SystemOutputOverACommandsTextIsWhiteOnBlack) {
    setColor(14, 1);
    host.terminal().setCursorAnswer(CursorPos{24, 1});
    suspendConsole();
    resumeConsole();
    host.terminal().takeOutput();
    // The cursor starts on row 24 and the first line end leads to row 25, where the message is
    // written. The two line ends after it scroll one row each, which takes the message to row 23
    // and leaves "Press" on row 25.
    writeSystemOutput("\r\nFile not found\r\n\r\nPress");
    // Row 24's line end and the last one scroll all 25 rows: the command's text
    // moves up with them.
    EXPECT_EQ("File not found", row(23));
    EXPECT_EQ(Cell({'F', 0x0F}), screen().at(23, 1));
    EXPECT_EQ(commandText(25), screen().at(23, 20));
    EXPECT_EQ(Cell({'P', 0x0F}), screen().at(25, 1));
    EXPECT_EQ(Cell({' ', 0x0F}), screen().at(25, 10));  // the new row's blanks take the colours there
    EXPECT_EQ(commandText(3), screen().at(1, 1));
    present();
    const std::string frame = host.terminal().takeOutput();
    // Both scrolls cover rows 1 to 25 and come at the start of the frame, before any characters
    // are drawn at their final places.
    EXPECT_EQ(0u, frame.find("\x1b[1;25r\x1b[25H\n\x1b[r\x1b[1;25r\x1b[25H\n\x1b[r")) << frame;
}

TEST_F(ConsoleTest, KeysTypedForTheCommandAreOrdinaryKeysAfterIt) {
    enableExitKey();
    // Does nothing and returns, so the test carries on after the handler was called and can look
    // at the state.
    setExitHandler([] {});
    // Typed while the command had the keyboard: the terminal gave an Enter as
    // a line feed then.
    host.terminal().type("<F10> <S-F10> y <C-j> <Shift>");
    suspendConsole();
    resumeConsole();
    EXPECT_FALSE(exitKeyState().exitPending);
    // The F10 presses come through as plain input, the line feed typed as Ctrl+J becomes Enter,
    // and Shift alone leaves no entry.
    const std::deque<Key> expected = {Key::F10, shift(Key::F10), Key('y'), Key::Enter};
    EXPECT_EQ(expected, typeAheadQueue());
    // Afterwards F10 is the exit key again.
    host.terminal().type("<F10>");
    // Looks for events without printing or waiting, which is enough to act on the exit key.
    checkEvents();
    EXPECT_TRUE(exitKeyState().exitRunning);
}

TEST(ConsoleWaits, EveryWaitRedrawsAtOnceWhenTheTerminalChanges) {
    struct Case {
        const char* name;
        bool armExitKey;
        void (*wait)();
    };
    const Case kCases[] = {
        {"a timed wait", true, [] { waitSeconds(20); }},
        {"a wait for a key, F10 armed", true, [] { waitSeconds(0); }},
        {"a wait for a key", false, [] { waitSeconds(0); }},
        {"the key prompt", true, [] { waitKeyForPrompt(); }},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost local;
        if (c.armExitKey) enableExitKey();
        printText("TIC screen", PrintEnding::StayOnLine);
        local.terminal().changeAt(seconds(3));                     // back from a stop
        local.terminal().changeAt(seconds(6), TermSize{30, 100});  // a resize
        // Ends the waits that have no time limit. The timed wait is over just before it, after 364
        // ticks or about 19.993 seconds.
        local.terminal().typeAt(seconds(20), "k");
        c.wait();
        // The changes did not end the wait (20 s are 364 ticks, a little less).
        EXPECT_GT(local.clock().sinceStart(), seconds(19));
        for (auto at : {seconds(3), seconds(6)}) {
            // Each change must be answered at the moment it happens, with the screen erased and
            // the text drawn again; a redraw left until the end of the wait would not be found at
            // these times.
            const std::string frame = local.terminal().outputAt(at);
            EXPECT_NE(std::string::npos, frame.find("\x1b[H\x1b[J")) << at.count() << " s: " << frame;
            EXPECT_NE(std::string::npos, frame.find("TIC screen")) << at.count() << " s: " << frame;
        }
    }
}

TEST_F(ConsoleTest, SuspendBringsTheTerminalUpToDateFirst) {
    printText("before the command", PrintEnding::EndLine);
    // Without this drawing, text printed just before a command would be missing from the terminal
    // while the command runs.
    suspendConsole();
    EXPECT_NE(std::string::npos, host.terminal().output().find("before the command"));
    EXPECT_EQ(1, host.terminal().suspends());
    resumeConsole();
    EXPECT_EQ(1, host.terminal().resumes());
}

// ---- The terminal ----

TEST_F(ConsoleTest, PresentDrawsOnlyWhatChanged) {
    printText("hello", PrintEnding::StayOnLine);
    present();
    std::string first = host.terminal().takeOutput();
    EXPECT_NE(std::string::npos, first.find("hello"));
    present();
    EXPECT_EQ("", host.terminal().takeOutput());
    printText("!", PrintEnding::StayOnLine);
    present();
    // A single byte is expected: the terminal's cursor already stands behind "hello", so no cursor
    // movement is sent.
    EXPECT_EQ("!", host.terminal().takeOutput());

    // Once the terminal has lost its contents, comparing with what was drawn before no longer
    // helps, so the next present() draws the whole text again although no cell has changed.
    host.terminal().loseScreen();
    present();
    EXPECT_NE(std::string::npos, host.terminal().takeOutput().find("hello!"));
}

}  // namespace
}  // namespace kestin
