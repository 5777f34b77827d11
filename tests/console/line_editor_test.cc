#include "console/line_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/signals.h"
#include "tests/support/console_host.h"
#include "tests/support/key_script.h"
#include "tests/support/screen_text.h"

namespace kestin {
namespace {

struct Edited {
    std::string line;
    int bells = 0;
};

/// Presses the keys of `script` one after another, a millisecond apart from
/// now on, as an operator types: each arrives while the editor waits for it
/// (the type-ahead queue holds only 64 keys).
void typeOverTime(ConsoleHost& host, std::string_view script) {
    auto at = host.clock().sinceStart();
    for (const Key& key : keys(script)) host.terminal().pressAt(at += std::chrono::milliseconds(1), key);
}

/// Types `script` and edits one line at the cursor; counts the bells sounded.
Edited edit(ConsoleHost& host, std::string_view script) {
    typeOverTime(host, script);
    host.terminal().takeOutput();
    Edited out;
    out.line = editLine();
    present();  // a bell of the last key sounds with the next frame
    std::string bytes = host.terminal().takeOutput();
    out.bells = static_cast<int>(std::count(bytes.begin(), bytes.end(), '\a'));
    return out;
}

std::string repeat(std::string_view text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

TEST(LineEditor, KeysEditTheLine) {
    const struct {
        std::string_view name;
        std::string keys;
        std::string line;
        int bells;
    } kCases[] = {
        {"typing", "abc<Enter>", "abc", 0},
        {"Ctrl-M is Enter", "abc<C-m>", "abc", 0},
        {"Enter accepts wherever the cursor is", "abc<Home><Enter>", "abc", 0},
        {"Backspace deletes left", "abc<BS><Enter>", "ab", 0},
        {"Ctrl-H is Backspace", "abc<C-h><Enter>", "ab", 0},
        {"Backspace at the start deletes under the cursor", "abc<Home><BS><BS><Enter>", "c", 0},
        {"Backspace on an empty line", "<BS><Enter>", "", 0},
        {"Del deletes under the cursor", "abc<Left><Left><Del><Enter>", "ac", 0},
        {"Del at the end does nothing", "abc<Del><Enter>", "abc", 0},
        {"Left, and a character overwrites", "abc<Left><Left>X<Enter>", "aXc", 0},
        {"Ctrl-] is Left", "abc<C-]><C-]>X<Enter>", "aXc", 0},
        {"Left at the start does nothing", "ab<Home><Left>X<Enter>", "Xb", 0},
        {"Right moves", "abc<Home><Right>X<Enter>", "aXc", 0},
        {"Right at the end enters a space", "ab<Right>c<Enter>", "ab c", 0},
        {"Ctrl-\\ is Right", "ab<C-\\>c<Enter>", "ab c", 0},
        {"Home", "abc<Home>X<Enter>", "Xbc", 0},
        {"Ctrl-K is Home", "abc<C-k>X<Enter>", "Xbc", 0},
        {"End", "abc<Home><End>X<Enter>", "abcX", 0},
        {"Ctrl-N is End", "abc<Home><C-n>X<Enter>", "abcX", 0},
        {"Ctrl-Left to the previous word", "one<Space>two<C-Left>X<Enter>", "one Xwo", 0},
        {"Ctrl-B twice", "one<Space>two<C-b><C-b>X<Enter>", "Xne two", 0},
        {"word keys stop at letters and digits only", "ab1_c2-d<C-Left><C-Left>X<Enter>", "ab1_X2-d", 0},
        {"Ctrl-Left with no word before goes to the start", "<Space><Space>ab<Home><Right><C-Left>X<Enter>", "X ab", 0},
        {"Ctrl-Right to the next word", "one,<Space>two<Home><C-Right>X<Enter>", "one, Xwo", 0},
        {"Ctrl-F is Ctrl-Right", "one,<Space>two<Home><C-f><C-f>X<Enter>", "one, twoX", 0},
        {"Ctrl-End erases to the end", "abcdef<Left><Left><Left><C-End><Enter>", "abc", 0},
        {"Ctrl-E erases to the end", "abcdef<Home><Right><C-e>X<Enter>", "aX", 0},
        {"Esc erases the line", "abc<Left><Esc>x<Enter>", "x", 0},
        {"Ctrl-U erases the line", "abc<C-u>x<Enter>", "x", 0},
        {"Ins inserts", "abc<Left><Left><Ins>XY<Enter>", "aXYbc", 0},
        {"Ctrl-R inserts", "abc<Home><C-r>X<Enter>", "Xabc", 0},
        {"Ins twice overwrites again", "abc<Home><Ins><Ins>X<Enter>", "Xbc", 0},
        {"Tab to the next multiple of 8", "<Tab>x<Enter>", "        x", 0},
        {"Tab from inside a column of 8", "abc<C-i>x<Enter>", "abc     x", 0},
        {"Tab from a multiple of 8", "abcdefgh<Tab>x<Enter>", "abcdefgh        x", 0},
        {"Tab overwrites outside insert mode", "abcdefghij<Home><Right><Tab>x<Enter>", "a" + std::string(7, ' ') + "xj", 0},
        {"Ctrl-J is ignored", "a<C-j>b<Enter>", "ab", 0},
        {"F1 to F12 are ignored", "a<F1><F5><F10><F12><S-F3>b<Enter>", "ab", 0},
        {"entered control characters", "<C-a><C-d><C-o><C-p><C-q><C-s><C-v><C-w><C-x><C-y><C-z><Enter>",
         "\x01\x04\x0F\x10\x11\x13\x16\x17\x18\x19\x1A", 0},
        {"keys without a function beep",
         "a<Up><Down><C-Home><C-PgDn><PgUp><PgDn><C-PgUp><A-x><A-Left><Other><C-g><C-l><C-^><C-_><S-Tab><C-@>"
         "<C-Ins><C-Del>b<Enter>",
         "ab", 18},
        {"a 256th character beeps", repeat("a", 255) + "b<Enter>", repeat("a", 255), 1},
        {"Right at the end of a full line beeps", repeat("a", 255) + "<Right><Enter>", repeat("a", 255), 1},
        {"overwriting in a full line is fine", repeat("a", 255) + "<Home>b<Enter>", "b" + repeat("a", 254), 0},
        {"inserting into a full line beeps", repeat("a", 255) + "<Home><Ins>b<Enter>", repeat("a", 255), 1},
        {"Tab stops at the end of a full line", repeat("a", 254) + "<Tab><Enter>", repeat("a", 254) + " ", 1},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        ConsoleHost host;
        Edited got = edit(host, c.keys);
        EXPECT_EQ(c.line, got.line);
        EXPECT_EQ(c.bells, got.bells);
        EXPECT_EQ(0u, host.terminal().pendingKeys());
    }
}

TEST(LineEditor, APasteArrivingAllAtOnceIsNeverCut) {
    // Every key there at the same moment, far more than the type-ahead queue
    // holds: the line's own limit is the only one.
    const struct {
        int pasted;
        std::size_t kept;
        int bells;
    } kCases[] = {{200, 200, 0}, {300, 255, 45}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.pasted);
        ConsoleHost host;
        std::string pasted;
        for (int i = 0; i < c.pasted; ++i) pasted += static_cast<char>('a' + i % 26);
        host.terminal().type(pasted + "<Enter>");
        EXPECT_EQ(pasted.substr(0, c.kept), editLine());
        present();
        const std::string& bytes = host.terminal().output();
        EXPECT_EQ(c.bells, std::count(bytes.begin(), bytes.end(), '\a'));
        EXPECT_EQ(0u, host.terminal().pendingKeys());
        EXPECT_TRUE(typeAheadQueue().empty());
    }
}

TEST(LineEditor, KeysTypedWhileNoPromptReadsAreStillCutAtTheQueue) {
    // Typed before a wait with the exit key armed, which takes them into the
    // queue: 64 are kept, the rest are dropped with a bell each, and so is the
    // key that ends the wait. The prompt then starts with the 64.
    ConsoleHost host;
    enableExitKey();
    host.terminal().type(repeat("k", 70));
    host.terminal().pressAt(std::chrono::seconds(1), Key('x'));
    host.terminal().pressAt(std::chrono::seconds(2), Key::Enter);
    waitSeconds(0);
    EXPECT_EQ(repeat("k", 64), editLine());
    present();
    const std::string& bytes = host.terminal().output();
    EXPECT_EQ(7, std::count(bytes.begin(), bytes.end(), '\a'));
}

TEST(LineEditor, WhichKeysEndInsertMode) {
    // With the cursor on 'b' of "abc" and insert mode on, each key acts and
    // then 'X' is typed: inserted while insert mode stays on, else written over
    // the character under the cursor.
    const struct {
        std::string_view key;
        std::string line;
    } kCases[] = {
        {"<C-j>", "aXc"},              // ignored, but insert mode is off              // ignored, but insert mode is off
        {"<Left>", "Xbc"},
        {"<Right>", "abX"},
        {"<Home>", "Xbc"},
        {"<End>", "abcX"},
        {"<C-Left>", "Xbc"},
        {"<C-Right>", "abcX"},
        {"<C-End>", "aX"},
        {"<Esc>", "X"},
        {"<BS>", "Xbc"},               // deletes 'a', insert mode stays
        {"<Del>", "aXc"},              // deletes 'b', insert mode stays
        {"<Tab>", "a" + std::string(7, ' ') + "Xbc"},  // spaces inserted, insert mode stays
        {"<C-t>", "aXbc"},
        {"<F1>", "aXbc"},
        {"<Up>", "aXbc"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.key);
        ConsoleHost host;
        EXPECT_EQ(c.line, edit(host, "abc<Left><Left><Ins>" + std::string(c.key) + "X<Enter>").line);
    }
}

TEST(LineEditor, CursorIsABlockWhileInserting) {
    // The script runs out in the middle of the line: the editor is caught
    // waiting for the next key, with the screen as the operator sees it.
    constexpr struct {
        std::string_view keys;
        CursorShape shape;
    } kCases[] = {
        {"ab", CursorShape::Underline},
        {"ab<Ins>", CursorShape::Block},
        {"ab<C-r>c", CursorShape::Block},
        {"ab<Ins><Ins>", CursorShape::Underline},
        {"ab<Ins><Home>", CursorShape::Underline},
        {"ab<Ins><Del>", CursorShape::Block},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.keys);
        ConsoleHost host;
        typeOverTime(host, c.keys);
        EXPECT_THROW(editLine(), ScriptExhausted);
        EXPECT_EQ(c.shape, consoleScreen().cursorShape);
    }
    // Each prompt starts with insert mode off.
    ConsoleHost host;
    host.terminal().type("a<Ins>b<Enter>c");
    EXPECT_EQ("ab", editLine());
    EXPECT_EQ(CursorShape::Underline, consoleScreen().cursorShape);
    EXPECT_THROW(editLine(), ScriptExhausted);
    EXPECT_EQ(CursorShape::Underline, consoleScreen().cursorShape);
}

TEST(LineEditor, EveryEnteredByteShowsAsItsGlyph) {
    // Whatever byte the editor enters must stand on the screen as that byte's
    // glyph one cell further on, or screen and line would disagree. The other
    // bytes are the keys with a function of their own.
    std::string functionBytes;
    for (int b = 0; b < 256; ++b) {
        if (b == 0x03) continue;  // Ctrl-C ends the program (see below)
        ConsoleHost host;
        setCursor(5, 10);
        typeAheadQueue().push_back(Key::byte(static_cast<std::uint8_t>(b)));
        typeAheadQueue().push_back(Key::Enter);
        std::string line = editLine();
        if (line.size() == 1 && static_cast<unsigned char>(line[0]) == b) {
            EXPECT_EQ(b, consoleScreen().at(5, 10).glyph) << "byte " << b;
            EXPECT_EQ(11, consoleState().cursorColumn) << "byte " << b;
        } else {
            functionBytes += static_cast<char>(b);
        }
    }
    EXPECT_EQ(std::string_view("\x00\x02\x05\x06\x07\x08\x09\x0A\x0B\x0C\x0D\x0E\x12\x14\x15\x1B\x1C\x1D\x1E\x1F", 20),
              functionBytes);
}

TEST(LineEditor, BreakKeysEndTheProgramWithBreakAfterTheText) {
    using namespace std::chrono_literals;
    for (std::string_view key : {"<C-c>", "<Break>"}) {
        SCOPED_TRACE(key);
        ConsoleHost host;
        printText("Name", PrintEnding::StayOnLine);
        typeOverTime(host, "abc<Left><Left><Ins>" + std::string(key) + "more<Enter>");
        host.terminal().typeAt(1h, "x");  // ends the key prompt
        EXPECT_EQ(0, exitCodeOf([] { editLine(); }));
        EXPECT_EQ("Nameabc*Break*", rowText(consoleScreen(), 1));
    }
}

TEST(LineEditor, CtrlTShowsAndHidesTheFunctionKeyRow) {
    ConsoleHost host;
    EXPECT_EQ("a", edit(host, "<C-t>a<Enter>").line);
    EXPECT_TRUE(functionKeyRowShown());
    EXPECT_EQ('1', consoleScreen().at(25, 1).glyph);
    EXPECT_EQ("b", edit(host, "b<C-t><Enter>").line);
    EXPECT_FALSE(functionKeyRowShown());
    EXPECT_EQ("", rowText(consoleScreen(), 25));
}

TEST(LineEditor, EchoUsesTheCurrentColour) {
    ConsoleHost host;
    setColor(14, 1);
    EXPECT_EQ("ab", edit(host, "abc<BS><Enter>").line);
    EXPECT_EQ("1E 1E 1E 07", rowAttributes(consoleScreen(), 1, 1, 4));
}

// ---- A line longer than the rest of the row ----

TEST(LineEditor, LongLineWrapsAndIsRedrawnInPlace) {
    ConsoleHost host;
    setCursor(3, 70);
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123456789";  // 36 characters: 11 on row 3
    EXPECT_EQ(text.substr(1), edit(host, text + "<Home><Del><Enter>").line);
    EXPECT_EQ(std::string(69, ' ') + "bcdefghijkl", std::string(rowText(consoleScreen(), 3)));
    EXPECT_EQ("mnopqrstuvwxyz0123456789", rowText(consoleScreen(), 4));  // the last cell blanked
    // The cursor ends after the text, so a new line goes below the answer.
    EXPECT_EQ(4, consoleState().cursorRow);
    EXPECT_EQ(25, consoleState().cursorColumn);
}

TEST(LineEditor, LongLineAtTheBottomScrollsAndEditsStayInPlace) {
    ConsoleHost host;
    printText("top", PrintEnding::StayOnLine);
    setCursor(24, 71);
    // 30 characters from column 71: 10 on row 24, then the window scrolls.
    const std::string text = "abcdefghijklmnopqrstuvwxyz0123";
    std::string want = text;
    want[0] = 'X';
    want[22] = '!';
    EXPECT_EQ(want, edit(host, text + "<Home>X<End>" + repeat("<Left>", 8) + "!<Enter>").line);
    // Row 1 scrolled away; the first part moved up to row 23 with the window,
    // and the overwrites landed where the characters now stand.
    EXPECT_EQ("", rowText(consoleScreen(), 1));
    EXPECT_EQ(std::string(70, ' ') + want.substr(0, 10), rowText(consoleScreen(), 23));
    EXPECT_EQ(want.substr(10), rowText(consoleScreen(), 24));
}

TEST(LineEditor, InsertingPushesTheLineOntoMoreRowsAtTheBottom) {
    ConsoleHost host;
    setCursor(24, 71);
    const std::string want = repeat("-", 85) + "0123456789";  // 10 + 80 + 5 cells from column 71
    EXPECT_EQ(want, edit(host, "0123456789<Home><Ins>" + repeat("-", 85) + "<Enter>").line);
    EXPECT_EQ(std::string(70, ' ') + want.substr(0, 10), rowText(consoleScreen(), 22));
    EXPECT_EQ(want.substr(10, 80), rowText(consoleScreen(), 23));
    EXPECT_EQ(want.substr(90), rowText(consoleScreen(), 24));
    EXPECT_EQ(24, consoleState().cursorRow);
    EXPECT_EQ(6, consoleState().cursorColumn);
}

TEST(LineEditor, LineStartingOnRow25WrapsIntoTheWindow) {
    ConsoleHost host;
    moveToRow(25);
    const std::string text = repeat("0123456789", 10);  // 80 on row 25, 20 on row 24
    EXPECT_EQ("X" + text.substr(1, 98) + "Y", edit(host, text + "<BS>Y<Home>X<Enter>").line);
    EXPECT_EQ("X" + text.substr(1, 79), rowText(consoleScreen(), 25));
    EXPECT_EQ(text.substr(80, 19) + "Y", rowText(consoleScreen(), 24));
}

TEST(LineEditor, LineStartingOnAFullRowBeginsOnTheNextRow) {
    ConsoleHost host;
    printText(repeat("=", 80), PrintEnding::StayOnLine);
    EXPECT_EQ("ab", edit(host, "abc<BS><Enter>").line);
    EXPECT_EQ(repeat("=", 80), rowText(consoleScreen(), 1));
    EXPECT_EQ("ab", rowText(consoleScreen(), 2));
}

TEST(LineEditor, LineFillingTheRowExactlyKeepsTheCursorOnIt) {
    ConsoleHost host;
    setCursor(2, 1);
    EXPECT_EQ(repeat("x", 80), edit(host, repeat("x", 81) + "<BS><Enter>").line);
    EXPECT_EQ(repeat("x", 80), rowText(consoleScreen(), 2));
    EXPECT_EQ("", rowText(consoleScreen(), 3));
    EXPECT_EQ(2, consoleState().cursorRow);
    EXPECT_EQ(81, consoleState().cursorColumn);  // a new line goes one row down only
}

// ---- Without a keyboard ----

TEST(LineEditor, NoScreenAndNoRedirectedInputIsInputPastEnd) {
    TestHostOptions options;
    options.hasScreen = false;
    options.inputIsConsole = true;
    options.outputIsConsole = false;
    ConsoleHost host(options);
    EXPECT_EQ(255, exitCodeOf([] { editLine(); }));
    EXPECT_NE(std::string::npos, host.streams().output().find("Input past end of file")) << host.streams().output();
}

TEST(LineEditor, RedirectedInputRunsThroughTheSameKeys) {
    TestHostOptions options;
    options.inputIsConsole = false;
    ConsoleHost host(options);
    // Ctrl-K (Home), Ctrl-R (insert), Ctrl-N (End), Ctrl-B, Ctrl-E, Tab, 0x7F
    // entered as its glyph, Ctrl-G beeps.
    host.streams().setInput("bc\x0B\x12" "a\x0E d\x02\x05\x09!\x7F\x07\r");
    host.terminal().takeOutput();
    EXPECT_EQ("abc" + std::string(5, ' ') + "!\x7F", editLine());
    present();
    EXPECT_EQ("abc" + std::string(5, ' ') + "!\u2302", rowText(consoleScreen(), 1));
    std::string bytes = host.terminal().takeOutput();
    EXPECT_EQ(1, std::count(bytes.begin(), bytes.end(), '\a'));
}

// A signal that comes while the editor waits for redirected input is acted on
// there and then, as at the keyboard: a termination signal ends the program,
// SIGINT is Ctrl+Break, any other lets the line go on.
TEST(LineEditor, SignalsWhileWaitingForRedirectedInputActAtOnce) {
    const struct {
        std::string_view name;
        int signo;
        int exitCode;  ///< -1: the line is accepted
        std::string_view row;
    } kCases[] = {
        {"SIGTERM", kSigTerm, 143, "ab"},
        {"SIGHUP", kSigHup, 129, "ab"},
        {"SIGQUIT", kSigQuit, 131, "ab"},
        {"SIGINT is Ctrl+Break", kSigInt, 0, "ab*Break*"},
        {"a resize", SIGWINCH, -1, "abc"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        TestHostOptions options;
        options.inputIsConsole = false;
        ConsoleHost host(options);
        host.streams().setInput("abc\r");
        host.streams().signalAtInput(2, c.signo);
        if (c.exitCode < 0) {
            EXPECT_EQ("abc", editLine());
        } else {
            EXPECT_EQ(c.exitCode, exitCodeOf([] { editLine(); }));
            EXPECT_GT(host.terminal().restores(), 0);
        }
        EXPECT_EQ(c.row, rowText(consoleScreen(), 1));
    }
}

}  // namespace
}  // namespace kestin
