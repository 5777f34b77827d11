// The real program in a pseudo-terminal, its screen read back through a terminal
// emulator: colours and cursor as the operator sees them, the key that ends a
// wait, and the terminal given back in its modes however the program ends.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/sanitized.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

using namespace std::chrono_literals;

// A directory of its own for one run, mapped as drive C; removed afterwards.
class DriveDir {
public:
    PtyOptions options(std::vector<std::string> args = {}) const { return programIn(dir_.path(), 'C', std::move(args)); }

private:
    TempDir dir_;
};

TEST(PtyHarness, ReadsTextColoursCursorAndModesOfAnyProgram) {
    PtyOptions o;
    o.program = "/bin/sh";
    o.args = {"-c", "printf '\\033[2;3H\\033[93;44mXY'; stty -echo -icanon; exit 3"};
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(3), session.waitExit());
    EXPECT_EQ("  XY", session.rowText(2));
    EXPECT_EQ(2, session.findRow("XY"));
    ScreenCell x = session.cell(2, 3);
    EXPECT_EQ(U'X', x.ch);
    EXPECT_EQ(ansi(14), x.fg);
    EXPECT_EQ(ansi(1), x.bg);
    EXPECT_EQ(-1, session.cell(1, 1).bg);
    EXPECT_EQ(std::make_pair(2, 5), session.cursor());
    // The modes the child left differ from those it found: the comparison used
    // below can tell.
    EXPECT_NE(session.initialModes().c_lflag, session.modes().c_lflag);
}

TEST(ConsoleEndToEnd, HelpScreenInYellowThenThePromptOnRow7) {
    // TERM unset, and terminals whose terminfo differ; the screen is the same.
    for (std::string_view term : {"xterm-256color", "tmux-256color", "linux", ""}) {
        SCOPED_TRACE("TERM=" + std::string(term));
        DriveDir dir;
        PtyOptions o = dir.options({"?"});
        o.term = term;
        PtySession session(o);
        ASSERT_EQ(std::optional<int>(0), session.waitExit());
        ASSERT_NO_FATAL_FAILURE(expectHelpScreen(session));
        EXPECT_EQ(7, session.cursor().first);
        EXPECT_EQ(1, session.cursor().second);
        for (int row = 7; row <= 25; ++row) EXPECT_EQ("", session.rowText(row)) << "row " << row;
        expectSameModes(session.initialModes(), session.modes());
    }
}

TEST(ConsoleEndToEnd, ADriveMapThatCannotBeBuiltIsToldOnALineOfItsOwn) {
    // The message goes to standard error, the terminal, while the program holds
    // it: the line ends with CR LF all the same, so the shell's prompt that
    // follows starts in column 1.
    DriveDir dir;
    PtyOptions o = dir.options();
    o.env.push_back("KESTIN_DRIVES=Q");
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(255), session.waitExit());
    EXPECT_EQ(0u, session.rowText(1).find("kestin: ")) << session.output();
    // The message takes two rows; the cursor stands at the start of the next.
    EXPECT_NE("", session.rowText(2));
    EXPECT_EQ(std::make_pair(3, 1), session.cursor());
    expectCarriageReturnBeforeEveryLineFeed(session.output());
    expectSameModes(session.initialModes(), session.modes());
}

TEST(ConsoleEndToEnd, BannerPanelThenAKeyEndsTheWaitAndTheMissingConfigurationIsReported) {
    DriveDir dir;
    PtySession session(dir.options());
    ASSERT_TRUE(session.waitForText(17, kVersionLine));
    ASSERT_NO_FATAL_FAILURE(expectBannerPanel(session));
    EXPECT_EQ(ansi(14), session.cell(17, 32).fg);

    // The banner's last wait is five seconds; a key ends it at once, and the
    // run goes on to the configuration file, which is not there. (A key that
    // comes just as the text is drawn may count as typed before the wait, which
    // does not end it: hence a key every tenth of a second.)
    int report = 0;
    auto end = std::chrono::steady_clock::now() + 3s;
    while (report == 0 && std::chrono::steady_clock::now() < end) {
        session.send("x");
        report = session.waitForTextAnywhere("File not found in line 50 of module", 100ms);
    }
    ASSERT_NE(0, report) << "the wait did not end on a key";
    EXPECT_EQ(19, report);  // the line below the cursor, which was on row 18
    EXPECT_EQ(0u, session.rowText(report).find("File not found in line 50 of module KESTMAIN at address "));
    EXPECT_NE(0, session.waitForTextAnywhere("Press any key to return to system"));
    EXPECT_EQ(report + 2, session.findRow("Press any key to return to system"));
    // The banner stays above the report.
    EXPECT_EQ(kVersionLine, session.rowText(17).substr(31));

    EXPECT_EQ(std::optional<int>(255), pressKeysUntilExit(session));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(ConsoleEndToEnd, TerminationSignalGivesTheTerminalBack) {
    for (int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signo);
        DriveDir dir;
        PtySession session(dir.options());
        ASSERT_TRUE(session.waitForText(17, kVersionLine));
        // Raw mode while the program runs ...
        EXPECT_NE(session.initialModes().c_lflag, session.modes().c_lflag);
        kill(session.pid(), signo);
        EXPECT_TRUE(endsAsForSignal(session, signo));
        // ... and the modes it found afterwards.
        expectSameModes(session.initialModes(), session.modes());
    }
}

TEST(ConsoleEndToEnd, InterruptSignalIsCtrlBreak) {
    DriveDir dir;
    PtySession session(dir.options());
    ASSERT_TRUE(session.waitForText(17, kVersionLine));
    kill(session.pid(), SIGINT);
    ASSERT_TRUE(session.waitForText(18, "*Break*"));
    EXPECT_EQ("*Break*", session.rowText(18));
    EXPECT_NE(0, session.waitForTextAnywhere("Press any key to return to system"));
    EXPECT_EQ(std::optional<int>(0), pressKeysUntilExit(session));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(ConsoleEndToEnd, HangUpEndsTheProgramInsteadOfWaitingOnNothing) {
    DriveDir dir;
    PtySession session(dir.options());
    ASSERT_TRUE(session.waitForText(17, kVersionLine));
    session.hangUp();
    EXPECT_TRUE(endsAsForSignal(session, SIGHUP));
}

TEST(ConsoleEndToEnd, ClosedStandardOutputDoesNotLeaveTheTerminalRaw) {
    // The report goes to standard output, a pipe nobody reads: the write fails
    // and the program still ends as after any failure, with no prompt.
    DriveDir dir;
    PtyOptions o = dir.options();
    o.stdoutBrokenPipe = true;
    PtySession session(o);
    ASSERT_TRUE(session.waitForText(17, kVersionLine));
    EXPECT_EQ(std::optional<int>(255), pressKeysUntilExit(session));
    EXPECT_EQ(0, session.findRow("Press any key"));
    EXPECT_EQ(0, session.findRow("File not found"));
    expectSameModes(session.initialModes(), session.modes());
}


TEST(ConsoleEndToEnd, DumbTerminalGetsTheHelpScreenAsPlainText) {
    DriveDir dir;
    PtyOptions o = dir.options({"?"});
    o.term = "dumb";
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(0), session.waitExit());
    std::vector<std::string> lines(std::begin(kHelpRows), std::end(kHelpRows));
    lines.push_back("");
    EXPECT_EQ(lines, teletypeLines(session.output()));
    expectCarriageReturnBeforeEveryLineFeed(session.output());
    EXPECT_EQ(std::string::npos, session.output().find('\x1b'));
    expectSameModes(session.initialModes(), session.modes());
}

TEST(ConsoleEndToEnd, WithoutControllingTerminalTheReportGoesToStandardOutputWithNoPrompt) {
    // setsid: a session without a controlling terminal. The pseudo-terminal is
    // still standard output, but no longer the screen: the report arrives there
    // as plain bytes, and no key is waited for, since none could come.
    constexpr const char* kSetsid = "/usr/bin/setsid";
    if (access(kSetsid, X_OK) != 0) GTEST_SKIP() << "no setsid program here";
    DriveDir dir;
    PtyOptions o = dir.options({"-w", kestinBinary()});
    o.program = kSetsid;
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(255), session.waitExit(20s));
    EXPECT_NE(0, session.findRow("File not found in line 50 of module KESTMAIN"));
    EXPECT_EQ(0, session.findRow(kVersionLine));
    EXPECT_EQ(0, session.findRow("Press any key"));
    // Standard error is the pseudo-terminal too: the notice comes first.
    EXPECT_EQ(0u, session.output().find("kestin: no controlling terminal; running without a screen\r\n"))
        << session.output();
}

// The controlling terminal is there but cannot be opened: with the limit of
// open files at five, the wake-up pipe the signal handlers make at the start
// takes the last two, and /dev/tty fails with EMFILE. That is no run without a
// screen: the open's error is reported ("Too many files") before any screen,
// at the cycle's start, and the program ends.
TEST(ConsoleEndToEnd, AControllingTerminalThatCannotBeOpenedIsReportedBeforeAnyScreen) {
#ifdef KESTIN_TEST_SANITIZED
    // The sanitizers' run-time needs descriptors of its own while it checks the
    // program (it tests memory through a pipe): with none free it gives false
    // reports. The platform's own test takes the same path in process.
    GTEST_SKIP() << "not under the sanitizers: they need free descriptors themselves";
#endif
    DriveDir dir;
    PtyOptions o = dir.options();
    o.program = "/bin/sh";
    // Descriptors the test's own runner may have left open are closed first.
    o.args = {"-c", "exec 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-; ulimit -n 5 && exec \"$0\" \"$@\"", kestinBinary(),
              "m"};
    PtySession session(o);
    EXPECT_EQ(std::optional<int>(255), session.waitExit(20s));
    EXPECT_NE(0, session.findRow("Too many files in line 10 of module KESTMAIN at address ")) << session.output();
    EXPECT_EQ(std::string::npos, session.output().find("no controlling terminal"));
    EXPECT_EQ(std::string::npos, session.output().find('\x1b')) << "a screen was drawn";
    EXPECT_EQ(0, session.findRow("Press any key"));
}

}  // namespace
}  // namespace kestin::e2e
