// The batch file and the terminal: the real program in a pseudo-terminal runs
// a batch file that leaves the terminal in its own modes, prints, or waits
// while keys are typed; the screen is read back through a terminal emulator.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
    PtyOptions options(std::vector<std::string> args = {}) const { return programIn(path(), 'D', std::move(args)); }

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

/// A process's state letter from /proc (R, S, T ...), or 0 when it is gone.
char processState(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    return text[close + 2];
}

/// Shell lines that put in K the first of the batch file's ancestors whose
/// name begins with "kestin": the keeper, which `pkill -n kestin` would meet.
constexpr std::string_view kFindKeeper =
    "k=$PPID\nwhile [ \"$k\" -gt 1 ]; do\n"
    "  case $(cat /proc/$k/comm) in kestin*) break;; esac; k=$(cut -d' ' -f4 /proc/$k/stat)\ndone\n";

bool isGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

pid_t pidIn(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    in >> pid;
    return static_cast<pid_t>(pid);
}

// In a list of processes the keeper has a name of its own, by its short name
// and by its command line, also when the program's own command line is
// shorter than the name (started as "k"): the batch file still gets the whole
// environment.
TEST(BatchFileEndToEnd, TheKeeperHasANameOfItsOwnInAListOfProcesses) {
    if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl here";
    BatchNode node(std::string(kFindKeeper) +
                   "cat /proc/$k/comm > NAME\ntr '\\000' '\\n' < /proc/$k/cmdline > ARGS\necho \"$E2E_MARK\" > MARK\n");
    for (const bool shortName : {false, true}) {
        SCOPED_TRACE(shortName ? "started as k" : "started by its path");
        PtyOptions options = node.options();
        options.env.push_back("E2E_MARK=still here");
        if (shortName) {
            options.program = "/usr/bin/perl";
            options.args = {"-e", "exec {$ARGV[0]} 'k'", kestinBinary()};
        }
        PtySession s(options);
        ASSERT_TRUE(s.waitForText(15, "F10 exits", 15s)) << s.rowText(15);
        s.send(kF10);
        EXPECT_EQ(std::optional<int>(0), s.waitExit());
        std::ifstream name(node.path() / "NAME"), args(node.path() / "ARGS"), mark(node.path() / "MARK");
        std::string line;
        EXPECT_TRUE(std::getline(name, line) && line == "kestin-keeper") << line;
        EXPECT_TRUE(std::getline(args, line) && line == "kestin-keeper") << line;
        while (std::getline(args, line)) EXPECT_EQ("", line) << "more on the command line";
        EXPECT_TRUE(std::getline(mark, line) && line == "still here") << line;
    }
}

// A termination signal meant for the program that meets the keeper instead
// (a pattern in a script): the batch file goes on to its end, the program
// draws its screen after it, and the daemon the batch file started lives on.
TEST(BatchFileEndToEnd, AStraySignalToTheKeeperHoldsNothingAndEndsNoDaemon) {
    BatchNode node("sleep 30 > /dev/null 2>&1 & echo $! > DAEMON.PID\n" + std::string(kFindKeeper) +
                   "echo $k > KEEPER.PID\nkill -TERM $k\nsleep 0.3\necho BATCH DONE\n");
    PtySession s(node.options());
    ASSERT_TRUE(s.waitForText(15, "F10 exits", 15s)) << s.rowText(15);
    expectTicScreen(s);
    EXPECT_NE(std::string::npos, s.output().find("BATCH DONE"));
    const pid_t daemon = pidIn(node.path() / "DAEMON.PID");
    ASSERT_GT(daemon, 0);
    EXPECT_FALSE(isGone(daemon));
    EXPECT_TRUE(isGone(pidIn(node.path() / "KEEPER.PID")));
    s.send(kF10);
    ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
    EXPECT_EQ(std::optional<int>(0), s.waitExit());
    EXPECT_FALSE(isGone(daemon));
    kill(daemon, SIGKILL);
}

// The keeper killed while the batch file runs: the batch file and what it
// started are ended before the program takes the terminal back, so nothing of
// theirs writes over the screen; the program goes on and ends on F10.
TEST(BatchFileEndToEnd, AKilledKeeperLeavesNoneOfTheBatchFileRunning) {
    BatchNode node("echo $$ > SHELL.PID\nsleep 60 & echo $! > CHILD.PID\n(sleep 60 & echo $! > ORPHAN.PID)\n" +
                   std::string(kFindKeeper) + "kill -KILL $k\nsleep 2\necho LATE TEXT\nsleep 60\n");
    PtySession s(node.options());
    ASSERT_TRUE(s.waitForText(15, "F10 exits", 15s)) << s.rowText(15);
    std::vector<pid_t> family;
    for (const char* file : {"SHELL.PID", "CHILD.PID", "ORPHAN.PID"}) {
        family.push_back(pidIn(node.path() / file));
        EXPECT_GT(family.back(), 0) << file;
        EXPECT_TRUE(family.back() > 0 && isGone(family.back())) << file << " runs on";
    }
    expectTicScreen(s);
    s.send(kF10);
    ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
    EXPECT_EQ(std::optional<int>(0), s.waitExit());
    EXPECT_EQ(std::string::npos, s.output().find("LATE TEXT"));
    for (const pid_t pid : family) {
        if (pid > 0 && !isGone(pid)) kill(pid, SIGKILL);
    }
}

// A batch file whose program moves the terminal's foreground to a process
// group of its own and ends, leaving the program in the background. Started
// from a script (a session of its own) the program would read EIO and end as
// if hung up; started from an interactive shell (as a job) it would be
// stopped by SIGTTOU. It takes the foreground back after the command, draws
// the TIC file and ends on F10 as ever.
TEST(BatchFileEndToEnd, TheForegroundTheCommandMovedIsTakenBack) {
    if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl here";
    constexpr std::string_view kMoveForeground =
        "perl -MPOSIX -e '$SIG{TTOU} = \"IGNORE\"; setpgid(0, 0) or die; open(my $t, \"+<\", \"/dev/tty\") or die;"
        " tcsetpgrp(fileno($t), getpgrp()) or die; print \"MOVED\\n\"'\n";
    for (const bool asJob : {false, true}) {
        SCOPED_TRACE(asJob ? "as a job of a shell" : "in a session of its own");
        BatchNode node(kMoveForeground);
        PtyOptions options = node.options();
        options.asJob = asJob;
        PtySession s(options);
        ASSERT_TRUE(s.waitFor([&] { return s.rowText(15).find("F10 exits") != std::string::npos ||
                                           s.waitExit(0ms) || processState(s.pid()) == 'T'; },
                              20s))
            << s.rowText(15);
        EXPECT_NE('T', processState(s.pid())) << "stopped in the background";
        ASSERT_TRUE(s.waitForText(15, "F10 exits", 1s)) << s.rowText(15);
        EXPECT_NE(std::string::npos, s.output().find("MOVED"));
        expectTicScreen(s);
        EXPECT_EQ(getpgid(s.pid()), tcgetpgrp(s.masterFd()));
        s.send(kF10);
        ASSERT_TRUE(s.waitForText(1, kExitScreen)) << s.rowText(1);
        EXPECT_EQ(std::optional<int>(0), s.waitExit());
        expectSameModes(s.initialModes(), s.modes());
    }
}

// Run as a job, a batch file gives the foreground to the session's leader, as
// an interactive shell takes it when the job is stopped and sent on in the
// background: the program leaves it to the shell and, in the background, is
// stopped by SIGTTOU as it takes the terminal, as any job there would be.
TEST(BatchFileEndToEnd, AForegroundTheShellHasIsLeftToIt) {
    if (access("/usr/bin/perl", X_OK) != 0) GTEST_SKIP() << "no perl here";
    BatchNode node(
        "perl -MPOSIX -e '$SIG{TTOU} = \"IGNORE\"; open(my $s, \"<\", \"/proc/self/stat\") or die;"
        " my @f = split(/ /, (split(/\\) /, <$s>))[1]); open(my $t, \"+<\", \"/dev/tty\") or die;"
        " tcsetpgrp(fileno($t), $f[3]) or die'\n");
    PtyOptions options = node.options();
    options.asJob = true;
    PtySession s(options);
    EXPECT_TRUE(s.waitFor([&] { return processState(s.pid()) == 'T'; }, 20s)) << processState(s.pid());
    EXPECT_EQ(getsid(s.pid()), tcgetpgrp(s.masterFd()));
    EXPECT_EQ(0, s.findRow("F10 exits"));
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
