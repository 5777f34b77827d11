// The ends of the program as the operator meets them at the console: the
// failure report and "*Break*" on the screen or on redirected output, the key
// prompt and what ends it, the files closed with their lines.

#include "sys/fatal.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <string_view>

#include "console/console.h"
#include "platform/signals.h"
#include "sys/service.h"
#include "sys/text_file.h"
#include "tests/support/console_host.h"
#include "tests/support/screen_text.h"

namespace kestin {
namespace {

using std::chrono::seconds;

TestHostOptions streamsOptions(bool inputIsConsole, bool outputIsConsole) {
    TestHostOptions options;
    options.inputIsConsole = inputIsConsole;
    options.outputIsConsole = outputIsConsole;
    return options;
}

std::string fileContents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// Fails at a call of its own and hands back where that call was.
[[noreturn]] void failHere(ErrorNumber number, FailurePoint& point) {
    Call call;
    point = call.point();
    call.fail(number);
}

bool handlerRan = false;
void recordingHandler() { handlerRan = true; }

// ---- The failure report as the operator meets it ----

TEST(FailProgram, WithStandardOutputRedirectedWritesTheReportThereAndEndsAtOnce) {
    ConsoleHost host(streamsOptions(true, false));
    clearScreen();
    printText("Kestin at work", PrintEnding::EndLine);
    const Screen before = consoleScreen();

    FailurePoint point;
    EXPECT_EQ(255, exitCodeOf([&] { failHere(ErrorNumber::FileNotFound, point); }));

    EXPECT_EQ(fatalReportText({53, point}), host.streams().output());
    EXPECT_TRUE(std::regex_match(host.streams().output(),
                                 std::regex("\r\nFile not found in line 10 of module KESTMAIN at address "
                                            "[0-9A-F]{4}:[0-9A-F]{4}\r\n")));
    // No prompt, no key asked for, the screen as it was.
    EXPECT_EQ(before, consoleScreen());
    EXPECT_GT(host.terminal().restores(), 0);
}

TEST(FailProgram, WithOnlyStandardInputRedirectedShowsTheReportButNoPrompt) {
    ConsoleHost host(streamsOptions(false, true));
    clearScreen();
    printText("Kestin at work", PrintEnding::EndLine);

    FailurePoint point;
    EXPECT_EQ(255, exitCodeOf([&] { failHere(ErrorNumber::PathNotFound, point); }));

    EXPECT_EQ("", host.streams().output());
    const Screen& screen = consoleScreen();
    EXPECT_EQ("Kestin at work", rowText(screen, 1));
    EXPECT_EQ(fatalReportText({76, point}).substr(2, fatalReportText({76, point}).size() - 4), rowText(screen, 3));
    EXPECT_EQ("", rowText(screen, 4));
    EXPECT_EQ("", rowText(screen, 5));
}

TEST(FailProgram, AtTheConsoleShowsReportAndPromptInTheScreensColours) {
    ConsoleHost host;
    setColor(14, 1);
    clearScreen();
    printText("Kestin at work", PrintEnding::EndLine);
    setColor(7, 0);
    // A key typed before the prompt does not answer it; the next one does.
    host.terminal().type("a");
    host.terminal().pressAt(seconds(10), Key('b'));

    FailurePoint point;
    EXPECT_EQ(255, exitCodeOf([&] { failHere(ErrorNumber::FileNotFound, point); }));

    const Screen& screen = consoleScreen();
    const std::string report = fatalReportText({53, point});
    EXPECT_EQ("Kestin at work", rowText(screen, 1));
    EXPECT_EQ("", rowText(screen, 2));
    EXPECT_EQ(report.substr(2, report.size() - 4), rowText(screen, 3));
    EXPECT_EQ("", rowText(screen, 4));
    EXPECT_EQ("Press any key to return to system", rowText(screen, 5));
    EXPECT_EQ("", rowText(screen, 6));
    EXPECT_EQ(6, screen.cursorRow);
    EXPECT_EQ(1, screen.cursorColumn);
    // The report takes the colours the cells already had.
    EXPECT_EQ("1E 1E 1E", rowAttributes(screen, 3, 1, 3));
    EXPECT_EQ("1E 1E 1E", rowAttributes(screen, 5, 1, 3));
    // Both keys were taken: the first by emptying the queue, the second ended the wait.
    EXPECT_EQ(0u, host.terminal().pendingKeys());
    EXPECT_GE(host.clock().sinceStart(), seconds(10));
    EXPECT_EQ("", host.streams().output());
    // What the operator saw reached the terminal before it was given back.
    EXPECT_NE(std::string::npos, host.terminal().output().find("Press any key to return to system"));
    EXPECT_GT(host.terminal().restores(), 0);
}

TEST(FailProgram, NeitherTheExitKeyNorBreakEndsThePromptOrRunsTheHandler) {
    ConsoleHost host;
    handlerRan = false;
    enableExitKey();
    setExitHandler(recordingHandler);
    host.terminal().pressAt(seconds(1), Key::F10);
    host.terminal().pressAt(seconds(2), Key(Key::Kind::Break));
    host.terminal().pressAt(seconds(3), Key('x'));
    // An F10 already waiting is not acted on either.
    exitKeyState().exitPending = true;

    EXPECT_EQ(255, exitCodeOf([] { failProgram({57, {50, 0, 0}}); }));

    EXPECT_FALSE(handlerRan);
    EXPECT_GE(host.clock().sinceStart(), seconds(3));
    EXPECT_EQ(0u, host.terminal().pendingKeys());
    EXPECT_EQ("Press any key to return to system", rowText(consoleScreen(), 4));
}

// A termination signal during the key prompt ends the program as it does
// anywhere else: at once, with 128 + its number, the terminal given back.
TEST(ProgramEnds, ATerminationSignalDuringTheKeyPromptEndsWithItsOwnCode) {
    const struct {
        std::string_view name;
        std::function<void()> end;
        int signo;
    } cases[] = {
        {"report, SIGTERM", [] { failProgram({53, {50, 0, 0}}); }, kSigTerm},
        {"report, SIGHUP", [] { failProgram({53, {50, 0, 0}}); }, kSigHup},
        {"*Break*, SIGQUIT", [] { breakProgram(); }, kSigQuit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleHost host;
        host.terminal().signalAt(seconds(1), c.signo);
        host.terminal().pressAt(seconds(30), Key('x'));
        EXPECT_EQ(128 + c.signo, exitCodeOf(c.end));
        EXPECT_NE(std::string::npos, host.terminal().output().find("Press any key to return to system"));
        // Ended at the signal, not at the key.
        EXPECT_LT(host.clock().sinceStart(), seconds(30));
        EXPECT_EQ(1u, host.terminal().pendingKeys());
        EXPECT_GT(host.terminal().restores(), 0);
        // The guard is gone once the program has ended: the next end is its own.
        EXPECT_EQ(0, exitCodeOf([] { endProgram(); }));
    }
}

// The terminal found hung up by the output of the step that fails, or of its
// report (SIGHUP recorded, the screen gone), leaves no prompt to take the
// signal: the end is still the hang-up's, 129, not the report's 255 nor the
// 0 of "*Break*", wherever the report goes.
TEST(ProgramEnds, ATerminalHungUpAsTheReportGoesOutEndsWith129) {
    const struct {
        std::string_view name;
        std::function<void()> end;
        bool outputIsConsole;
    } cases[] = {
        {"report at the console", [] { failProgram({53, {50, 0, 0}}); }, true},
        {"report to redirected output", [] { failProgram({53, {50, 0, 0}}); }, false},
        {"*Break*", [] { breakProgram(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleHost host(streamsOptions(true, c.outputIsConsole));
        host.terminal().setHasScreen(false);
        noteSignal(kSigHup);
        EXPECT_EQ(128 + kSigHup, exitCodeOf(c.end));
        EXPECT_EQ(0, takeTerminationSignal());
        EXPECT_GT(host.terminal().restores(), 0);
    }
}

// ---- The three ends and the signal end ----

TEST(ProgramEnds, ExitCodesAndFilesClosedWithTheirLines) {
    const struct {
        std::string_view name;
        std::function<void()> end;
        int exitCode;
        std::string_view output;
    } cases[] = {
        {"normal end", [] { endProgram(); }, 0, ""},
        {"break", [] { breakProgram(); }, 0, "*Break*"},
        {"failure", [] { failProgram({61, {50, 0x1234, 0xABCD}}); }, 255,
         "\r\nDisk full in line 50 of module KESTMAIN at address 1234:ABCD\r\n"},
        {"SIGTERM", [] { endBySignal(kSigTerm); }, 143, ""},
        {"SIGHUP", [] { endBySignal(kSigHup); }, 129, ""},
        {"SIGQUIT", [] { endBySignal(kSigQuit); }, 131, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleHost host(streamsOptions(true, false));
        TextFile log = openForAppending("KILLED.LOG");
        writeLine(log, "a line before the end");
        const Screen before = consoleScreen();

        EXPECT_EQ(c.exitCode, exitCodeOf(c.end));

        EXPECT_EQ("a line before the end\r\n", fileContents(host.path("KILLED.LOG")));
        EXPECT_FALSE(isOpen(log));
        EXPECT_EQ(c.output, host.streams().output());
        EXPECT_EQ(before, consoleScreen());
        EXPECT_GT(host.terminal().restores(), 0);
    }
}

TEST(BreakProgram, AtTheConsoleWritesBreakAfterTheTextThenThePrompt) {
    ConsoleHost host;
    clearScreen();
    printText("Waiting", PrintEnding::StayOnLine);
    // Keys typed before the break are dropped, not taken as the prompt's key.
    typeAheadQueue().push_back(Key('q'));
    host.terminal().type("r");
    host.terminal().pressAt(seconds(5), Key('z'));

    EXPECT_EQ(0, exitCodeOf([] { breakProgram(); }));

    const Screen& screen = consoleScreen();
    EXPECT_EQ("Waiting*Break*", rowText(screen, 1));
    EXPECT_EQ("Press any key to return to system", rowText(screen, 2));
    EXPECT_EQ(3, screen.cursorRow);
    EXPECT_TRUE(typeAheadQueue().empty());
    EXPECT_EQ(0u, host.terminal().pendingKeys());
    EXPECT_GE(host.clock().sinceStart(), seconds(5));
}

}  // namespace
}  // namespace kestin
