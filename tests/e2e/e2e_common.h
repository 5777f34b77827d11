#pragma once
// What the end-to-end tests share about the program in its pseudo-terminal:
// how a run in a directory of its own starts, the colours as the emulator names
// them, the terminal's modes given back, and the key prompt at the end.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/e2e/pty_harness.h"

namespace kestin::e2e {

/// Whether the process sleeps in a poll of its descriptors: in a wait. A key
/// sent between a screen being drawn and its wait beginning is already waiting
/// when the wait begins and rightly does not end it, so a test that wants a key
/// to end a wait sends it only once the program sleeps there.
inline bool waitingInPoll(pid_t pid) {
    if (pid <= 0) return false;
    std::ifstream in("/proc/" + std::to_string(pid) + "/wchan");
    std::string where;
    std::getline(in, where);
    return where.find("poll") != std::string::npos;
}

/// The options of a run of the program in `directory`, its working directory,
/// mapped as drive `drive`, with `args` on the command line.
inline PtyOptions programIn(const std::filesystem::path& directory, char drive, std::vector<std::string> args = {}) {
    PtyOptions o;
    o.args = std::move(args);
    o.cwd = directory.string();
    o.env = {"KESTIN_DRIVES=" + std::string(1, drive) + "=" + directory.string()};
    return o;
}

/// The banner's version line (row 17).
inline constexpr std::string_view kVersionLine = "Version 2.01 wide beta";

/// The emulator's palette index of a PC text colour (blue is 1 on the PC, 4 in
/// SGR's order; yellow, 14, is bright yellow, 11).
inline int ansi(int pcColour) {
    constexpr int kOrder[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    return kOrder[pcColour % 8] + (pcColour >= 8 ? 8 : 0);
}

/// Whether cell (row, column) shows foreground `fg` on background `bg`, compared
/// by what shows: a blank (empty, a space or a no-break space) by its background
/// alone, since no foreground can be seen on it, except under the cursor, which
/// a terminal such as the Linux console draws in the cell's foreground.
inline ::testing::AssertionResult showsColours(const PtySession& session, int row, int column, int fg, int bg) {
    const ScreenCell c = session.cell(row, column);
    const bool blank = c.ch == 0 || c.ch == U' ' || c.ch == 0xA0;
    const bool underCursor = session.cursor() == std::make_pair(row, column);
    if (c.bg == bg && (c.fg == fg || (blank && !underCursor))) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "cell " << row << "," << column << (blank ? " (a blank)" : "") << " shows "
                                         << c.fg << " on " << c.bg << ", not " << fg << " on " << bg;
}

/// The input, output and local modes and the read timing (VMIN, VTIME) are as
/// they were before the program ran.
inline void expectSameModes(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    EXPECT_EQ(before.c_cc[VMIN], after.c_cc[VMIN]);
    EXPECT_EQ(before.c_cc[VTIME], after.c_cc[VTIME]);
}

/// The help screen's six rows, as text.
inline constexpr std::string_view kHelpRows[] = {
    "Kestin command line options:",
    "",
    "KESTIN    Runs program in automatic mode",
    "KESTIN M  Runs program in manual mode",
    "KESTIN C  Runs the Kestin configuration utility",
    "KESTIN ?  Displays this help screen",
};

/// Rows 1 to 6 hold the help screen, every character of it yellow on black (as
/// far as that shows: see showsColours()).
inline void expectHelpScreen(const PtySession& session) {
    const auto& kRows = kHelpRows;
    for (int row = 1; row <= 6; ++row) {
        EXPECT_EQ(kRows[row - 1], session.rowText(row)) << "row " << row;
        for (int col = 1; col <= static_cast<int>(kRows[row - 1].size()); ++col) {
            ASSERT_TRUE(showsColours(session, row, col, ansi(14), ansi(0)));
        }
    }
}

/// The banner's panel: rows 9 to 13, columns 15 to 65, blue on white (as far as
/// that shows), black to its left and no white to its right.
inline void expectBannerPanel(const PtySession& session) {
    for (int row = 9; row <= 13; ++row) {
        for (int col = 15; col <= 65; ++col) {
            ASSERT_TRUE(showsColours(session, row, col, ansi(1), ansi(7)));
        }
        EXPECT_EQ(ansi(0), session.cell(row, 14).bg) << "row " << row;
        EXPECT_NE(ansi(7), session.cell(row, 66).bg) << "row " << row;
    }
}

/// The key prompt empties the keyboard buffer after a short pause, so a key
/// sent too early is thrown away: keeps pressing until the program has gone.
/// Its exit code, or nothing when it still runs after `timeout`.
inline std::optional<int> pressKeysUntilExit(PtySession& session,
                                             std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        session.send("k");
        if (auto code = session.waitExit(std::chrono::milliseconds(200))) return code;
    }
    return std::nullopt;
}

/// The lines of what a program sent a teletype: split at its line ends, CR LF
/// as the program writes them, since the terminal sends every byte on as it is.
/// A lone CR, which prints the line again from its start, stays in the line (as
/// would a CR that output processing added before a line end).
inline std::vector<std::string> teletypeLines(std::string_view out) {
    std::vector<std::string> lines;
    std::string line;
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.compare(i, 2, "\r\n") == 0) {
            lines.push_back(std::move(line));
            line.clear();
            ++i;
        } else {
            line += out[i];
        }
    }
    lines.push_back(std::move(line));
    return lines;
}

/// Every LF in `out` comes right after a CR: the terminal sends each byte on as
/// it is, so a line end that is to start the next line in column 1 is CR LF.
inline void expectCarriageReturnBeforeEveryLineFeed(std::string_view out) {
    for (std::size_t at = out.find('\n'); at != std::string_view::npos; at = out.find('\n', at + 1))
        EXPECT_TRUE(at > 0 && out[at - 1] == '\r') << "an LF without its CR at byte " << at;
}

/// Waits until the program's output holds `text`, from byte `from` on.
inline bool waitForOutput(PtySession& session, std::string_view text, std::size_t from = 0,
                          std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return session.waitFor([&] { return session.output().find(text, from) != std::string::npos; }, timeout);
}

/// Every mode and every control character is as it was, the control modes too.
inline void expectEveryModeSame(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(before.c_cc[i], after.c_cc[i]) << "c_cc[" << i << "]";
}

/// Whether the default action of termination signal `signo` would dump core:
/// the program then ends with exit code 128 + `signo` instead of by the signal.
inline bool dumpsCore(int signo) {
    return signo == SIGQUIT || signo == SIGXCPU || signo == SIGSYS || signo == SIGTRAP;
}

/// The program has ended as it does after termination signal `signo`: by that
/// signal itself (WIFSIGNALED, WTERMSIG), or for one whose default would dump
/// core with exit code 128 + `signo` (WIFEXITED). Either way a shell shows
/// 128 + `signo`. `code`: what waitExit() gave.
inline ::testing::AssertionResult endedAsForSignal(const PtySession& session, std::optional<int> code, int signo) {
    if (!code) return ::testing::AssertionFailure() << "still running";
    const int expected = dumpsCore(signo) ? 0 : signo;
    if (*code == 128 + signo && session.endSignal() == expected) return ::testing::AssertionSuccess();
    auto failure = ::testing::AssertionFailure();
    if (session.endSignal() != 0) failure << "ended by signal " << session.endSignal();
    else failure << "exited with " << *code;
    return failure << ", not " << (expected != 0 ? "by signal " : "with exit code ")
                   << (expected != 0 ? signo : 128 + signo);
}

/// The program ends as for termination signal `signo` within `timeout`.
inline ::testing::AssertionResult endsAsForSignal(PtySession& session, int signo,
                                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return endedAsForSignal(session, session.waitExit(timeout), signo);
}

/// A signal's name for test names and messages.
inline std::string signalName(int signo) {
    switch (signo) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGINT: return "SIGINT";
        default: return std::to_string(signo);
    }
}

}  // namespace kestin::e2e
