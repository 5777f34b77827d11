// The batch file and the terminal: the real program in a pseudo-terminal runs
// a batch file that leaves the terminal in its own modes, prints, or waits
// while keys are typed; the screen is read back through a terminal emulator.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kF10 = "\x1b[21~";  // F10 as xterm sends it
constexpr std::string_view kExitScreen = "Thanks for using Kestin!";
constexpr std::string_view kPrompt = "Press any key to return to system";

/// A program directory mapped as drive D: KESTIN.CFG naming the batch file
/// BATCH.SH with `script` in it, the pause and the TIC directory (TIC, which
/// holds one TIC file; another path names a directory that does not exist).
class BatchNode {
public:
    BatchNode(std::string_view script, std::string_view delay = "1", std::string_view ticPath = "D:\\TIC") {
        fs::create_directory(dir_.path() / "TIC");
        writeBytes(dir_.path() / "KESTIN.CFG", "E2E OPERATOR\r\n\r\nD:\r\nD:\r\n" + std::string(ticPath) +
                                                   "\r\nD:\\\r\nN\r\nBATCH.SH\r\n" + std::string(delay) +
                                                   "\r\nEOF\r\n");
        writeBytes(dir_.path() / "BATCH.SH", std::string(script));
        writeBytes(dir_.path() / "TIC" / "GOOD.TIC",
                   "Area NODEDIFF\r\nOrigin 2:2411/300\r\nFrom 2:2411/300\r\nFile NODEDIFF.A45\r\n"
                   "Desc Nodelist difference for day 045\r\nLDesc Weekly difference\r\nSize 18764\r\n");
    }
    const fs::path& path() const { return dir_.path(); }
    PtyOptions options(std::vector<std::string> args = {}) const { return runIn(path(), 'D', std::move(args)); }

private:
    TempDir dir_;
};

/// The TIC file's screen as the program draws it on the normal screen.
void expectTicScreen(const PtySession& s) {
    EXPECT_EQ("CURRENT TIC FILE   -> # 1 GOOD.TIC", s.rowText(7));
    EXPECT_EQ("Area NODEDIFF", s.rowText(8));
    EXPECT_EQ("File NODEDIFF.A45", s.rowText(9));
    EXPECT_EQ("Desc Nodelist difference for day 045", s.rowText(10));
    EXPECT_EQ("LDesc Weekly difference", s.rowText(11));
    EXPECT_EQ(std::string(35, ' ') + "F10 exits", s.rowText(15));
    EXPECT_EQ(ansi(3), s.cell(15, 36).fg);
}

/// Row `row` shows `text` from column 1 in white on black (as far as that shows),
/// nothing after it.
void expectReportRow(const PtySession& s, int row, std::string_view text) {
    ASSERT_TRUE(s.rowText(row).starts_with(text)) << "row " << row << ": " << s.rowText(row);
    const int length = static_cast<int>(s.rowText(row).size());
    for (int column = 1; column <= length; ++column) ASSERT_TRUE(showsColours(s, row, column, ansi(15), ansi(0)));
}

/// Row `row` shows `text` as the command printed it: the terminal's own colours.
void expectCommandRow(const PtySession& s, int row, std::string_view text) {
    EXPECT_EQ(text, s.rowText(row)) << "row " << row;
    for (int column = 1; column <= static_cast<int>(text.size()); ++column) {
        const ScreenCell c = s.cell(row, column);
        ASSERT_EQ(static_cast<char32_t>(text[static_cast<std::size_t>(column - 1)]), c.ch) << row << "," << column;
        ASSERT_EQ(-1, c.fg) << row << "," << column;
        ASSERT_EQ(-1, c.bg) << row << "," << column;
    }
}

void expectNormalModes(const PtySession& s) {
    const EmulatorModes m = s.emulatorModes();
    EXPECT_FALSE(m.altScreen);
    EXPECT_TRUE(m.cursorVisible);
    EXPECT_FALSE(m.appCursorKeys);
    EXPECT_FALSE(m.appKeypad);
    EXPECT_FALSE(m.mouse);
    EXPECT_FALSE(m.bracketedPaste);
    EXPECT_FALSE(m.originMode);
    EXPECT_TRUE(m.autowrap);
}

TEST(BatchFileEndToEnd, TheScreenModesItLeavesSetArePutBack) {
    constexpr std::string_view kModes[] = {
        // The alternate screen, application cursor keys and keypad, a
        // scrolling region of rows 5 to 10 and a hidden cursor.
        "\\033[?1049h\\033[?1h\\033=\\033[5;10r\\033[?25l",
        // On the normal screen: origin mode in a scrolling region, the line
        // drawing set, insert mode, no autowrap, mouse reporting, bracketed
        // paste, reverse video.
        "\\033[5;10r\\033[?6h\\033(0\\033[4h\\033[?7l\\033[?1000h\\033[?1006h\\033[?2004h\\033[7m",
    };
    for (std::string_view modes : kModes) {
        SCOPED_TRACE(modes);
        BatchNode node("printf '" + std::string(modes) + "'\n");
        PtySession s(node.options());
        ASSERT_TRUE(s.waitForText(15, "F10 exits", 20s)) << s.rowText(15);
        // Drawn on the normal screen in the right places (below the old region
        // too, where a region left set would have scrolled instead), in ASCII,
        // nothing pushed aside.
        expectTicScreen(s);
        EXPECT_FALSE(s.emulatorModes().altScreen);
        EXPECT_FALSE(s.emulatorModes().originMode);
        s.send(kF10);
        ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
        EXPECT_EQ(std::optional<int>(0), s.waitExit());
        expectNormalModes(s);
        expectSameModes(s.initialModes(), s.modes());
        // The terminal has no keyboard protocol: its flags are left alone.
        EXPECT_EQ(std::string::npos, s.output().find("\x1b[=0;1u"));
    }
}

TEST(BatchFileEndToEnd, ReportingVideoMarginAndOutputModesItLeavesSetArePutBack) {
    // Focus reporting (in tmux every pane switch would send ESC [ I or O, a
    // key to the program), the mouse modes and encodings one group at a time
    // (each replaces the last of its group), reverse video, left and right
    // margins, synchronized output.
    const std::vector<std::vector<int>> kGroups = {
        {1004, 5, 69, 1001, 1006, 1007, 2026},
        {1002, 1005},
        {1003, 1015},
    };
    for (const std::vector<int>& modes : kGroups) {
        std::string set;
        for (int mode : modes) set += "\\033[?" + std::to_string(mode) + "h";
        SCOPED_TRACE(set);
        BatchNode node("printf '" + set + "'\n");
        PtySession s(node.options());
        ASSERT_TRUE(s.waitForText(15, "F10 exits", 20s)) << s.rowText(15);
        // The batch file ran: the modes went on.
        const std::size_t ran = s.output().rfind("\x1b[?" + std::to_string(modes.back()) + "h");
        ASSERT_NE(std::string::npos, ran);
        for (int mode : modes) {
            SCOPED_TRACE(mode);
            // Put back after the batch file, before the TIC file's screen ...
            EXPECT_NE(std::string::npos, s.output().find("\x1b[?" + std::to_string(mode) + "l", ran));
            // ... and so the emulator says, where it knows the mode.
            EXPECT_NE(std::optional<bool>(true), s.decMode(mode));
        }
        s.send(kF10);
        ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
        EXPECT_EQ(std::optional<int>(0), s.waitExit());
        for (int mode : modes) EXPECT_NE(std::optional<bool>(true), s.decMode(mode)) << mode;
    }
}

TEST(BatchFileEndToEnd, ModesSetByWhatItLeftRunningArePutBackAtTheEnd) {
    // The batch file ends at once; what it started sets modes a little later,
    // while the program runs.
    BatchNode node("(sleep 0.5; printf '\\033[?1h\\033=\\033[?1000h\\033[?2004h') &\n");
    PtySession s(node.options());
    ASSERT_TRUE(s.waitFor([&] { return s.emulatorModes().appKeypad && s.emulatorModes().bracketedPaste; }, 20s));
    ASSERT_TRUE(s.waitForText(15, "F10 exits", 20s)) << s.rowText(15);
    s.send(kF10);
    ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
    EXPECT_EQ(std::optional<int>(0), s.waitExit());
    expectNormalModes(s);
}

TEST(BatchFileEndToEnd, ItsTextStaysAndTheReportStandsBelowIt) {
    // The banner ends with the cursor on row 18, where the batch file prints.
    BatchNode node("echo HELLO FROM BATCH\n", "1", "D:\\NOTHERE");
    PtySession s(node.options());
    ASSERT_NE(0, s.waitForTextAnywhere(kPrompt, 20s));
    expectBannerPanel(s);
    EXPECT_EQ(std::string(31, ' ') + std::string(kVersionLine), s.rowText(17));
    expectCommandRow(s, 18, "HELLO FROM BATCH");
    EXPECT_EQ("", s.rowText(19));
    expectReportRow(s, 20, "Path not found in line 50 of module KESTMAIN at address ");
    EXPECT_EQ("", s.rowText(21));
    expectReportRow(s, 22, kPrompt);
    EXPECT_EQ(std::optional<int>(255), pressKeysUntilExit(s));
    expectSameModes(s.initialModes(), s.modes());
}

TEST(BatchFileEndToEnd, AReplyItAskedForAndLeftIsNotTakenForTheProgramsOwn) {
    // It asks where the cursor is (row 18) and reads no answer (echo off, so
    // that the answer does not show either), then prints two lines.
    BatchNode node("stty -echo\nprintf '\\033[6n'\nsleep 0.5\nstty echo\necho LINE ONE\necho LINE TWO\n", "1",
                   "D:\\NOTHERE");
    PtySession s(node.options());
    ASSERT_NE(0, s.waitForTextAnywhere(kPrompt, 20s));
    // The report below the lines, where the cursor is now.
    expectCommandRow(s, 18, "LINE ONE");
    expectCommandRow(s, 19, "LINE TWO");
    EXPECT_EQ("", s.rowText(20));
    expectReportRow(s, 21, "Path not found in line 50 of module KESTMAIN at address ");
    expectReportRow(s, 23, kPrompt);
    EXPECT_EQ(std::optional<int>(255), pressKeysUntilExit(s));
}

TEST(BatchFileEndToEnd, AReportFromRow24ScrollsItsTextUpWithTheScreen) {
    // Five lines from row 18 leave the cursor on row 23: the report comes on
    // row 24, and the prompt's line end below row 25 scrolls the screen by one.
    BatchNode node("printf 'LINE 1\\nLINE 2\\nLINE 3\\nLINE 4\\nLINE 5\\n'\n", "1", "D:\\NOTHERE");
    PtySession s(node.options());
    ASSERT_TRUE(s.waitForText(25, kPrompt, 20s)) << s.rowText(25);
    for (int row = 8; row <= 12; ++row) EXPECT_EQ(ansi(7), s.cell(row, 15).bg) << "row " << row;  // the logo, up by one
    EXPECT_EQ(std::string(31, ' ') + std::string(kVersionLine), s.rowText(16));
    for (int line = 1; line <= 5; ++line) expectCommandRow(s, 16 + line, "LINE " + std::to_string(line));
    EXPECT_EQ("", s.rowText(22));
    expectReportRow(s, 23, "Path not found in line 50 of module KESTMAIN at address ");
    EXPECT_EQ("", s.rowText(24));
    expectReportRow(s, 25, kPrompt);
    EXPECT_EQ(std::optional<int>(255), pressKeysUntilExit(s));
}

TEST(BatchFileEndToEnd, KeysTypedWhileItRunsAreOrdinaryKeysAfterwards) {
    // The first cycle's batch file waits until the test has typed F10, "y" and
    // Enter, which it does not read.
    BatchNode node("if [ ! -f ONCE ]; then : > ONCE; echo BATCH WAITING; while [ ! -f GO ]; do sleep 0.1; done; fi\n");
    PtySession s(node.options({"m"}));
    ASSERT_NE(0, s.waitForTextAnywhere("BATCH WAITING", 20s));
    s.send(kF10);
    s.send("y\r");  // Enter: the terminal's own modes make it a line feed
    writeBytes(node.path() / "GO", "");
    // F10 was the batch file's: the TIC file comes, not the exit screen.
    ASSERT_TRUE(s.waitForText(16, "Any key continues or F10 to Exit", 20s)) << s.rowText(16);
    EXPECT_EQ("CURRENT TIC FILE   -> # 1 GOOD.TIC", s.rowText(7));
    EXPECT_EQ(0, s.findRow(kExitScreen));
    // Keys move on through the pauses; the question is then answered by the
    // keys typed for the batch file: "y" and Enter start the run over.
    const auto end = std::chrono::steady_clock::now() + 20s;
    while (s.findRow(std::string(kVersionLine)) == 0 && std::chrono::steady_clock::now() < end) {
        if (waitingInPoll(s.pid())) s.send(" ");
        s.waitForTextAnywhere(kVersionLine, 100ms);
    }
    ASSERT_EQ(17, s.findRow(std::string(kVersionLine))) << s.rowText(4);
    s.send(kF10);
    ASSERT_TRUE(s.waitForText(1, kExitScreen, 20s)) << s.rowText(1);
    EXPECT_EQ(std::optional<int>(0), s.waitExit());
}

TEST(BatchFileEndToEnd, AReplyCutShortWhileItRanIsDroppedAndTheKeysAfterItAreKeys) {
    // The first cycle's batch file waits (echo off) until the terminal has
    // sent the start of its device attributes, the rest of which never comes.
    // The terminal answers none of the program's questions, whose answers
    // would end the reply as well.
    BatchNode node("if [ ! -f ONCE ]; then : > ONCE; stty -echo; echo BATCH WAITING; "
                   "while [ ! -f GO ]; do sleep 0.1; done; stty echo; fi\n");
    PtyOptions o = node.options({"m"});
    o.emulatorAnswers = false;
    PtySession s(o);
    ASSERT_NE(0, s.waitForTextAnywhere("BATCH WAITING", 20s));
    s.send("\x1b[?62");
    writeBytes(node.path() / "GO", "");
    ASSERT_TRUE(s.waitForText(16, "Any key continues or F10 to Exit", 20s)) << s.rowText(16);
    ASSERT_TRUE(s.waitFor([&] { return waitingInPoll(s.pid()); }));
    // "n", which would have ended the reply as a status report: a key, which
    // ends the pause and answers the question.
    s.send("n");
    ASSERT_TRUE(s.waitForText(4, "Run program again (Y/N)? n", 20s)) << s.rowText(4);
    s.send("\r");
    ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
    EXPECT_EQ(std::optional<int>(0), s.waitExit());
}

TEST(WaitsEndToEnd, AResizeOrAReturnFromAStopRedrawsDuringAPause) {
    BatchNode node("", "20");
    PtySession s(node.options());
    ASSERT_TRUE(s.waitForText(15, "F10 exits", 20s)) << s.rowText(15);
    const auto paused = std::chrono::steady_clock::now();
    // The shell's text over the screen while the program was stopped, then the
    // program continued.
    s.drawOver("\x1b[H\x1b[2Jshell text\r\n$ fg\r\n");
    ASSERT_TRUE(s.waitFor([&] { return waitingInPoll(s.pid()); }));
    kill(s.pid(), SIGCONT);
    ASSERT_TRUE(s.waitForText(7, "CURRENT TIC FILE", 10s)) << s.rowText(7);
    expectTicScreen(s);
    EXPECT_EQ(0, s.findRow("shell text"));
    // A larger window, whose new rows and columns show something else.
    s.drawOver("\x1b[H\x1b[2Jleft over");
    s.resize(30, 100);
    ASSERT_TRUE(s.waitForText(7, "CURRENT TIC FILE", 10s)) << s.rowText(7);
    expectTicScreen(s);
    EXPECT_EQ(0, s.findRow("left over"));
    // Both well before the pause of 20 seconds is over.
    EXPECT_LT(std::chrono::steady_clock::now() - paused, 15s);
    EXPECT_TRUE(s.findRow("Thats All Today") == 0);
    s.send(kF10);
    ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
    EXPECT_EQ(std::optional<int>(0), s.waitExit());
}

}  // namespace
}  // namespace kestin::e2e
