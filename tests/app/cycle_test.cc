// The run cycle as run control drives it: set-up order, the batch file, the
// end-of-run screens, the question, the start-over and the exit key.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/run_control.h"
#include "console/console.h"
#include "platform/signals.h"
#include "sys/drive_map.h"
#include "tests/support/forwarding_terminal.h"
#include "tests/support/screen_text.h"
#include "tests/support/test_host.h"
#include "tests/support/tic_files.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;
using std::chrono::duration;
using std::chrono::milliseconds;
using std::chrono::seconds;

// The clock of the timed waits, and the moments of a cycle over an empty TIC
// directory with a pause of 1 second: the banner (1 s and 5 s), the final
// pause, "Thats All Today" (5 s), then the next banner.
constexpr duration<double> kTick{65536.0 / 1193182.0};
constexpr duration<double> kBanner = (18 + 91) * kTick;        // 5.99 s
constexpr duration<double> kFirstEnd = kBanner + 18 * kTick;   // 6.98 s: end-of-run screen
constexpr duration<double> kSecondBanner = kFirstEnd + 91 * kTick;  // 11.97 s

Clock::duration at(duration<double> d) { return std::chrono::duration_cast<Clock::duration>(d); }

std::string fileContents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

struct Settings {
    std::string ticPath = "C:\\TIC";
    std::string programDrive = "C:";
    std::string programPath = "C:\\PROG";
    std::string batchFile = "./MARK";
    std::string delay = "1";
};

/// Settings with one change: `settingsWith([](Settings& s) { s.delay = "2"; })`.
template <class Change>
Settings settingsWith(Change change) {
    Settings settings;
    change(settings);
    return settings;
}

std::string configText(const Settings& s) {
    std::string text;
    for (const std::string& line :
         {std::string("NODE OPERATOR"), std::string(), std::string("C:"), s.programDrive, s.ticPath,
          s.programPath, std::string("N"), s.batchFile, s.delay, std::string("EOF")})
        text += line + "\r\n";
    return text;
}

/// A batch file of the program directory that appends `word` to RUNS.TXT in
/// the directory it runs in.
void writeScript(const fs::path& path, std::string_view word) {
    writeFile(path, "#!/bin/sh\necho " + std::string(word) + " >> RUNS.TXT\n");
    fs::permissions(path, fs::perms::owner_all);
}

void writeTic(const fs::path& path, std::string_view file) {
    writeFile(path, ticText({.area = "KESTEST", .origin = "2:280/1", .from = "2:280/1", .file = std::string(file),
                             .desc = "A test file", .ldesc = "A test file, longer"}));
}

TestHostOptions withArguments(std::vector<std::string> arguments, bool outputIsConsole = true) {
    TestHostOptions options;
    options.arguments = std::move(arguments);
    options.outputIsConsole = outputIsConsole;
    return options;
}

/// Forwards to the memory terminal; the first time the program waits at or
/// after `when`, runs `action` first: something the operator's machine does
/// while the program runs.
class ActionTerminal : public ForwardingTerminal {
public:
    ActionTerminal(MemoryTerminal& inner, ManualClock& clock, Clock::duration when, std::function<void()> action)
        : ForwardingTerminal(inner), clock_(clock), when_(when), action_(std::move(action)) {}

    std::optional<Key> nextKey(Clock::time_point deadline) override {
        act();
        return inner().nextKey(deadline);
    }
    bool waitReadable(Clock::time_point deadline) override {
        act();
        return inner().waitReadable(deadline);
    }

private:
    void act() {
        if (action_ && clock_.sinceStart() >= when_) std::exchange(action_, nullptr)();
    }

    ManualClock& clock_;
    Clock::duration when_;
    std::function<void()> action_;
};

/// Drive C holds the program directory PROG with the batch file MARK, an empty
/// TIC directory, and KESTIN.CFG both where the program starts (the root) and in
/// the program directory.
class CycleTest : public ::testing::Test {
protected:
    void start(std::vector<std::string> arguments, const Settings& settings = {}, bool outputIsConsole = true) {
        // One host at a time: a host gives the working directory back when it goes.
        host_.reset();
        host_ = std::make_unique<TestHost>(withArguments(std::move(arguments), outputIsConsole));
        fs::create_directory(host().path("PROG"));
        fs::create_directory(host().path("TIC"));
        writeScript(host().path("PROG/MARK"), "run");
        writeFile(host().path("KESTIN.CFG"), configText(settings));
        writeFile(host().path("PROG/KESTIN.CFG"), configText(settings));
        // Automatic mode never ends by itself: a test that goes wrong ends here.
        host().terminal().signalAt(seconds(300), kSigTerm);
    }

    TestHost& host() { return *host_; }
    MemoryTerminal& terminal() { return host_->terminal(); }
    /// The runs of the batch file, one line each.
    std::string runs() { return fileContents(host().path("PROG/RUNS.TXT")); }

    int run() { return exitCodeOf([] { runProgram(); }); }

private:
    std::unique_ptr<TestHost> host_;
};

// ---- Set-up and failures in the order of the cycle ----

TEST_F(CycleTest, FailuresComeInTheOrderOfTheSetUp) {
    const struct {
        std::string_view name;
        Settings settings;
        std::string_view report;
        std::string_view runs;
    } cases[] = {
        {"bad program path: before the batch file",
         settingsWith([](Settings& s) { s.programPath = "C:\\NOWHERE"; }), "Path not found", ""},
        {"empty program path: before the batch file",
         settingsWith([](Settings& s) { s.programPath = ""; }), "Path not found", ""},
        {"program drive not a letter",
         settingsWith([](Settings& s) { s.programDrive = "1:"; }), "Illegal function call", ""},
        {"bad TIC path: after the batch file",
         settingsWith([](Settings& s) { s.ticPath = "C:\\NOWHERE"; }), "Path not found", "run\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({}, c.settings, false);
        EXPECT_EQ(255, run());
        EXPECT_EQ(0u, host().streams().output().find("\r\n" + std::string(c.report) + " in line 50 "));
        EXPECT_EQ(c.runs, runs());
    }
}

// ---- End of run ----

TEST_F(CycleTest, AutomaticEndShowsThatsAllTodayFromColumn29AfterOneBatchRun) {
    start({});
    terminal().signalAt(at(kFirstEnd + seconds(2)), kSigTerm);
    EXPECT_EQ(128 + kSigTerm, run());
    expectScreen("thats_all_today_automatic.screen", consoleScreen());
    EXPECT_EQ("run\n", runs());
}

TEST_F(CycleTest, ManualEndAsksWhetherToRunAgain) {
    start({"m"});
    terminal().signalAt(at(kFirstEnd + seconds(2)), kSigTerm);
    EXPECT_EQ(128 + kSigTerm, run());
    expectScreen("thats_all_today_manual.screen", consoleScreen());
}

TEST_F(CycleTest, TheAnswerStartsOverEndsOrAsksAgain) {
    enum Outcome { StartOver, Exit, AskAgain };
    const struct {
        std::string_view answer;
        Outcome outcome;
    } cases[] = {
        {"Y<Enter>", StartOver}, {"y<Enter>", StartOver}, {"N<Enter>", Exit}, {"n<Enter>", Exit},
        {"yes<Enter>", AskAgain}, {"<Enter>", AskAgain},  {"1<Enter>", AskAgain}, {"<Space>y<Enter>", StartOver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        start({"m"});
        terminal().typeAt(seconds(8), c.answer);
        // After a start-over the second question comes at about 15 s; after
        // "ask again" the same keys answer the question drawn anew.
        terminal().typeAt(seconds(16), "n<Enter>");

        EXPECT_EQ(0, run());

        EXPECT_EQ("Thanks for using Kestin!", rowText(consoleScreen(), 1).substr(27));
        EXPECT_EQ(c.outcome == StartOver ? "run\nrun\n" : "run\n", runs());
        EXPECT_EQ(c.outcome == Exit ? 2u : 0u, terminal().pendingKeys());
    }
}

TEST_F(CycleTest, KeysThatMovedBetweenFilesAreTheStartOfTheAnswer) {
    start({"m"});
    writeTic(host().path("TIC/ONE.TIC"), "ONE.ZIP");
    writeTic(host().path("TIC/TWO.TIC"), "TWO.ZIP");
    // The first cycle: Y moves past the first file, Enter past the second; both
    // wait in the type-ahead queue and answer the question "Y".
    terminal().typeAt(seconds(7), "Y");
    terminal().typeAt(seconds(8), "<Enter>");
    // The second cycle: the same with n.
    terminal().typeAt(seconds(16), "n");
    terminal().typeAt(seconds(17), "<Enter>");

    EXPECT_EQ(0, run());

    EXPECT_EQ("run\nrun\n", runs());
    EXPECT_EQ(0u, terminal().pendingKeys());
    EXPECT_EQ("Thanks for using Kestin!", rowText(consoleScreen(), 1).substr(27));
}

// ---- Start over ----

TEST_F(CycleTest, StartOverReadsTheSettingsOfTheProgramDirectory) {
    start({});
    fs::create_directory(host().path("START"));
    // The first cycle reads the copy where the program starts, every later one
    // the copy in the program directory.
    writeFile(host().path("START/KESTIN.CFG"), configText(settingsWith([](Settings& s) { s.batchFile = "./FIRST"; })));
    writeFile(host().path("PROG/KESTIN.CFG"), configText(settingsWith([](Settings& s) { s.batchFile = "./SECOND"; })));
    writeScript(host().path("PROG/FIRST"), "first");
    writeScript(host().path("PROG/SECOND"), "second");
    fs::current_path(host().path("START"));
    host().install();
    // F10 in the second cycle's "Thats All Today".
    terminal().pressAt(at(kSecondBanner + kFirstEnd + seconds(2)), Key::F10);

    EXPECT_EQ(0, run());

    EXPECT_EQ("first\nsecond\n", runs());
}

TEST_F(CycleTest, StartOverWithoutSettingsInTheProgramDirectoryEndsAfterTheSecondBanner) {
    start({}, {}, false);
    fs::remove(host().path("PROG/KESTIN.CFG"));

    EXPECT_EQ(255, run());

    EXPECT_EQ(0u, host().streams().output().find("\r\nFile not found in line 50 "));
    EXPECT_EQ("run\n", runs());
    EXPECT_EQ("Version 2.01 wide beta", rowText(consoleScreen(), 17).substr(31));
}

// ---- The exit key ----

TEST_F(CycleTest, ExitScreenInLightCyanLeavesThePromptOnRowTwoInTheProgramDirectory) {
    start({});
    terminal().pressAt(at(kFirstEnd + seconds(2)), Key::F10);

    EXPECT_EQ(0, run());

    expectScreen("exit.screen", consoleScreen());
    EXPECT_EQ(0x07, consoleState().attribute);
    EXPECT_EQ('C', currentDrive());
    EXPECT_EQ("\\PROG", currentDirectory('C'));
    EXPECT_EQ("run\n", runs());
}

TEST_F(CycleTest, TheExitKeyActsAtTheNextStepWithTheColourThenInForce) {
    const struct {
        std::string_view name;
        duration<double> pressAt;
        std::uint8_t clearedIn;
        std::string_view runs;
    } cases[] = {
        {"during the first final pause", kBanner + milliseconds(500), 0x07, "run\n"},
        {"during Thats All Today", kFirstEnd + seconds(2), 0x02, "run\n"},
        {"during the logo pause of the second banner", kSecondBanner + milliseconds(500), 0x71, "run\n"},
        {"during the version pause of the second banner", kSecondBanner + seconds(3), 0x0E, "run\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start({});
        terminal().pressAt(at(c.pressAt), Key::F10);

        EXPECT_EQ(0, run());

        const Screen& screen = consoleScreen();
        EXPECT_EQ("Thanks for using Kestin!", rowText(screen, 1).substr(27));
        EXPECT_EQ(c.clearedIn, screen.at(1, 80).attr);
        EXPECT_EQ(c.clearedIn, screen.at(25, 1).attr);
        EXPECT_EQ(c.runs, runs());
    }
}

TEST_F(CycleTest, ExitKeyInALaterBannersLogoPauseClearsInBlueOnLightGrey) {
    start({});
    terminal().pressAt(at(kSecondBanner + milliseconds(500)), Key::F10);
    EXPECT_EQ(0, run());
    expectScreen("exit_after_logo.screen", consoleScreen());
}

TEST_F(CycleTest, TheExitScreenReportsItsFailuresUnderLabelFiftyEvenFromABanner) {
    start({}, {}, false);
    // The program directory goes away while the second banner shows its logo;
    // F10 then leads to the exit screen, which cannot enter it.
    ActionTerminal actions(terminal(), host().clock(), at(kSecondBanner + milliseconds(200)),
                           [this] { fs::remove_all(host().path("PROG")); });
    host().platform().terminal = &actions;
    host().install();
    terminal().pressAt(at(kSecondBanner + milliseconds(500)), Key::F10);

    EXPECT_EQ(255, run());

    EXPECT_EQ(0u, host().streams().output().find("\r\nPath not found in line 50 "));
    EXPECT_EQ("", rowText(consoleScreen(), 1));
}

TEST_F(CycleTest, ExitKeyDuringTheFirstBannerDoesNotEndTheProgram) {
    start({});
    terminal().pressAt(seconds(3), Key::F10);
    terminal().pressAt(at(kFirstEnd + seconds(2)), Key::F10);

    EXPECT_EQ(0, run());

    // The batch file ran: the first press was an ordinary key.
    EXPECT_EQ("run\n", runs());
    EXPECT_EQ(0x02, consoleScreen().at(25, 1).attr);
}

TEST_F(CycleTest, ExitKeyDuringTheAnswerActsOnlyAfterEnter) {
    // Without Enter nothing shows; with it the exit screen comes instead of the
    // start-over the answer asked for.
    for (bool enter : {false, true}) {
        SCOPED_TRACE(enter ? "with Enter" : "without Enter");
        start({"m"});
        terminal().typeAt(seconds(8), "y");
        terminal().pressAt(seconds(9), Key::F10);
        if (enter) terminal().typeAt(seconds(10), "<Enter>");
        terminal().signalAt(seconds(30), kSigTerm);

        EXPECT_EQ(enter ? 0 : 128 + kSigTerm, run());

        if (enter) {
            EXPECT_EQ("Thanks for using Kestin!", rowText(consoleScreen(), 1).substr(27));
        } else {
            EXPECT_EQ("Run program again (Y/N)", rowText(consoleScreen(), 4).substr(23, 23));
        }
        EXPECT_EQ("run\n", runs());
    }
}

}  // namespace
}  // namespace kestin
