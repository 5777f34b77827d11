/*
 * Runs the program from its start to its exit code against a host held in memory, and checks how
 * the arguments pick a mode, what the help screen and the banner leave behind, and how long the
 * banner pauses. Each run gets a `TestHost` of its own with the arguments and the kind of standard
 * output it needs; `exitCodeOf` turns the end of the program into a number, and the screen,
 * captured output and clock are read afterwards. No settings file is written, so a run that passes
 * the banner ends with "File not found" and 255. The timing test puts a recording terminal between
 * the program and the memory terminal.
 */
#include "app/run_control.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "console/console.h"
#include "sys/drive_map.h"
#include "sys/fatal.h"
#include "sys/text.h"
#include "tests/support/forwarding_terminal.h"
#include "tests/support/screen_text.h"
#include "tests/support/test_host.h"

namespace kestin {
namespace {

using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One tick of the PC clock, which the timed waits count in.
constexpr duration<double> kTick{65536.0 / 1193182.0};

// With `outputIsConsole` false a fatal report goes to the captured output and waits for no key, so
// a run can end without a scripted one.
TestHostOptions withArguments(std::vector<std::string> arguments, bool outputIsConsole = true) {
    TestHostOptions options;
    options.arguments = std::move(arguments);
    options.outputIsConsole = outputIsConsole;
    return options;
}

/// The screen with the address of a failure report replaced by a fixed text:
/// its first number stands for where the program is loaded and changes from
/// run to run.
Screen withAddressMasked(Screen screen) {
    // The screen is taken by value, so masking leaves the live console screen alone. Colours stay
    // as they were too, since just the glyphs change.
    static const std::string kAt = "at address ";
    for (int row = 1; row <= kRows; ++row) {
        const std::string text = rowText(screen, row);
        const std::size_t at = text.find(kAt);
        if (at == std::string::npos) continue;
        const std::string mask = "SSSS:OOOO";
        for (std::size_t i = 0; i < mask.size(); ++i)
            screen.at(row, static_cast<int>(at + kAt.size() + i + 1)).glyph = static_cast<std::uint8_t>(mask[i]);
    }
    return screen;
}

// ---- The mode ----

TEST(StartMode, ChosenFromTheUpperCasedArgumentText) {
    // Leading blanks do not count, so "  m" is Manual and " " is the same as no argument. A
    // trailing blank or a tab does count, and more than one letter is no longer a mode: "M ",
    // "\tM" and "MC" all give Help.
    const struct {
        std::vector<std::string> arguments;
        StartMode mode;
    } cases[] = {
        {{}, StartMode::Automatic},
        {{"m"}, StartMode::Manual},
        {{"M"}, StartMode::Manual},
        {{"  m"}, StartMode::Manual},
        {{"c"}, StartMode::ConfigurationUtility},
        {{"C"}, StartMode::ConfigurationUtility},
        {{"?"}, StartMode::Help},
        {{"X"}, StartMode::Help},
        {{"M "}, StartMode::Help},
        {{"\tM"}, StartMode::Help},
        {{"m", "x"}, StartMode::Help},
        {{"MC"}, StartMode::Help},
        {{"/?"}, StartMode::Help},
        {{" "}, StartMode::Automatic},
    };
    for (const auto& c : cases) {
        std::string name;
        // Brackets keep blanks and the borders between arguments visible in a failure message:
        // {"m", "x"} reads [m][x].
        for (const auto& a : c.arguments) name += "[" + a + "]";
        SCOPED_TRACE(name);
        EXPECT_EQ(c.mode, modeFor(upperCase(commandTailOf(c.arguments))));
    }
}

// ---- The help screen ----

TEST(HelpScreen, ShownForEveryOtherArgumentAndLeftOnScreenInWhite) {
    const std::vector<std::string> helpArguments[] = {{"?"}, {"x"}, {"m", "x"}, {"M "}, {"\tm"}, {"/?"}};
    for (const auto& arguments : helpArguments) {
        SCOPED_TRACE(arguments[0]);
        TestHost host(withArguments(arguments));
        // Taken before the run, because the help path must leave the current drive and directory
        // as it found them.
        const char driveBefore = currentDrive();
        const std::string directoryBefore = currentDirectory(driveBefore);

        EXPECT_EQ(0, exitCodeOf([] { runProgram(); }));

        // Rows 1 to 6 in yellow; the system prompt comes on row 7.
        expectScreen("help.screen", consoleScreen());
        // Bright white on black: foreground 15 in the low four bits, background 0 in the high
        // ones.
        EXPECT_EQ(0x0F, consoleState().attribute);
        EXPECT_EQ(driveBefore, currentDrive());
        EXPECT_EQ(directoryBefore, currentDirectory(driveBefore));
        EXPECT_EQ("", host.streams().output());
        EXPECT_GT(host.terminal().restores(), 0);
    }
}

// ---- The banner, and the end of the first cycle without settings ----

TEST(Banner, StaysAboveTheReportWhenThereIsNoConfigurationFile) {
    for (const char* argument : {"", "m"}) {
        SCOPED_TRACE(argument);
        // The empty string stands for no argument at all, not for one empty argument.
        TestHost host(withArguments(*argument ? std::vector<std::string>{argument} : std::vector<std::string>{}));
        // The two banner pauses are over after about 6 seconds, so a key at 30 seconds can answer
        // just the prompt of the report. An earlier key would cut a pause short and leave the
        // prompt without an answer.
        host.terminal().pressAt(seconds(30), Key('k'));

        EXPECT_EQ(255, exitCodeOf([] { runProgram(); }));

        const Screen& screen = consoleScreen();
        expectScreen("banner_no_config.screen", withAddressMasked(screen));
        EXPECT_TRUE(std::regex_match(rowText(screen, 19),
                                     std::regex("File not found in line 50 of module KESTMAIN at address "
                                                "[0-9A-F]{4}:[0-9A-F]{4}")));
        // The first number of the address is where the program is loaded.
        char segment[8];
        // The segment is asked of the running process, as it cannot be written down beforehand.
        // The row ends in nine characters of address, and the first four of them are compared.
        std::snprintf(segment, sizeof segment, "%04X", static_cast<unsigned>(Call().point().segment));
        EXPECT_EQ(segment, rowText(screen, 19).substr(rowText(screen, 19).size() - 9, 4));
        // The key ended the prompt.
        EXPECT_EQ(0u, host.terminal().pendingKeys());
    }
}

TEST(Banner, WithStandardOutputRedirectedTheReportGoesThereAndTheProgramEndsAtOnce) {
    TestHost host(withArguments({}, false));

    EXPECT_EQ(255, exitCodeOf([] { runProgram(); }));

    // `regex_match` must cover the whole output, so additional text such as a key prompt would
    // fail here.
    EXPECT_TRUE(std::regex_match(host.streams().output(),
                                 std::regex("\r\nFile not found in line 50 of module KESTMAIN at address "
                                            "[0-9A-F]{4}:[0-9A-F]{4}\r\n")));
    // The banner alone stays on the screen.
    EXPECT_EQ("Version 2.01 wide beta", rowText(consoleScreen(), 17).substr(31));
    EXPECT_EQ("", rowText(consoleScreen(), 19));
}

/// Forwards to the memory terminal and notes every timed wait: when it began,
/// the deadline it was given, and when it returned.
class WaitRecordingTerminal : public ForwardingTerminal {
public:
    struct Wait {
        duration<double> begin, deadline, end;
    };

    WaitRecordingTerminal(MemoryTerminal& inner, ManualClock& clock) : ForwardingTerminal(inner), clock_(clock) {}

    // The start is read before forwarding, because the inner wait moves the manual clock on;
    // `note` reads the end once it has returned.
    std::optional<Key> nextKey(Clock::time_point deadline) override {
        const auto begin = clock_.now();
        auto key = inner().nextKey(deadline);
        note(begin, deadline);
        return key;
    }
    bool waitReadable(Clock::time_point deadline) override {
        const auto begin = clock_.now();
        const bool readable = inner().waitReadable(deadline);
        note(begin, deadline);
        return readable;
    }

    const std::vector<Wait>& waits() const { return waits_; }

private:
    // Times are kept relative to the clock's start, so they compare directly with offsets such as
    // 0.5 s. A wait without a deadline is left out as well, having no length to check.
    void note(Clock::time_point begin, Clock::time_point deadline) {
        // Polls that cannot wait at all are not waits.
        if (deadline <= begin || deadline == Clock::never()) return;
        waits_.push_back({begin - clock_.start(), deadline - clock_.start(), clock_.now() - clock_.start()});
    }

    // Must be the clock the inner terminal waits on, or each end would equal its beginning. It is
    // held by reference and has to outlive the recorder.
    ManualClock& clock_;
    std::vector<Wait> waits_;
};

TEST(Banner, WaitsOneSecondAfterTheLogoAndFiveAfterTheVersionAKeyEndingEachEarly) {
    // 18 ticks are about 0.989 s and 91 ticks about 4.998 s. A key at 0.5 s moves the second
    // deadline to about 5.498 s, since that wait counts from the end of the first; a key at 3 s
    // changes the end of the second wait but not its deadline.
    const duration<double> oneSecond = 18 * kTick, fiveSeconds = 91 * kTick;
    const struct {
        std::string_view name;
        std::optional<duration<double>> keyAt;
        // begin, deadline and end of the two waits
        duration<double> expected[2][3];
    } cases[] = {
        {"no key", std::nullopt,
         {{{}, oneSecond, oneSecond}, {oneSecond, oneSecond + fiveSeconds, oneSecond + fiveSeconds}}},
        {"a key in the first wait", milliseconds(500),
         {{{}, oneSecond, milliseconds(500)},
          {milliseconds(500), milliseconds(500) + fiveSeconds, milliseconds(500) + fiveSeconds}}},
        {"a key in the second wait", seconds(3),
         {{{}, oneSecond, oneSecond}, {oneSecond, oneSecond + fiveSeconds, seconds(3)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestHost host(withArguments({}, false));
        WaitRecordingTerminal recorder(host.terminal(), host.clock());
        host.platform().terminal = &recorder;
        // Installing again starts a fresh run with the recorder as its terminal.
        host.install();
        if (c.keyAt) host.terminal().pressAt(std::chrono::duration_cast<Clock::duration>(*c.keyAt), Key('a'));

        EXPECT_EQ(255, exitCodeOf([] { runProgram(); }));

        // Stops the test on another count, because the loop below indexes both waits.
        ASSERT_EQ(2u, recorder.waits().size());
        for (int w = 0; w < 2; ++w) {
            SCOPED_TRACE(w);
            // The tolerance of 1 ms is far below a tick of about 55 ms, and even tells 91 ticks
            // from a full 5 seconds, which are 1.7 ms apart.
            EXPECT_NEAR(c.expected[w][0].count(), recorder.waits()[w].begin.count(), 0.001);
            EXPECT_NEAR(c.expected[w][1].count(), recorder.waits()[w].deadline.count(), 0.001);
            EXPECT_NEAR(c.expected[w][2].count(), recorder.waits()[w].end.count(), 0.001);
        }
        // The banner went on after the key: the failure came at the loading.
        EXPECT_NE(std::string::npos, host.streams().output().find("File not found in line 50"));
    }
}

}  // namespace
}  // namespace kestin
