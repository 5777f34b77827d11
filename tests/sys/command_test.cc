#include "sys/command.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/signals.h"
#include "sys/directory.h"
#include "sys/drive_map.h"
#include "sys/text_file.h"
#include "tests/sys/file_test_host.h"

namespace kestin {
namespace {

namespace fs = std::filesystem;

void makeScript(const fs::path& file, std::string_view body, bool runnable) {
    writeBytes(file, "#!/bin/sh\n" + std::string(body) + "\n");
    fs::permissions(file, runnable ? fs::perms::owner_all : fs::perms::owner_read | fs::perms::owner_write);
}

std::string trimmed(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    return text;
}

class CommandTest : public ::testing::Test {
protected:
    explicit CommandTest(TestHostOptions options = {}) : host(std::move(options)) {}
    std::string contents(const fs::path& relative) { return trimmed(readBytes(host.path(relative))); }

    FileTestHost host;
};

TEST_F(CommandTest, RunsInTheCurrentDirectoryWithTheConsoleSuspended) {
    fs::create_directories(host.path("work"));
    changeDirectory("WORK");
    host.host().terminal().onResume([&](MemoryTerminal& terminal) {
        EXPECT_TRUE(fs::exists(host.path("work/MARKER"))) << "the console comes back after the command";
        EXPECT_EQ(1, terminal.suspends());
    });
    runCommand("pwd > MARKER");
    EXPECT_EQ(host.path("work").string(), contents("work/MARKER"));
    EXPECT_EQ(1, host.host().terminal().suspends());
    EXPECT_EQ(1, host.host().terminal().resumes());
    EXPECT_FALSE(host.host().terminal().suspended());
}

TEST_F(CommandTest, TheCommandLineIsLimitedTo124Characters) {
    // ":" does nothing; the rest only makes up the length.
    std::string line = ": " + std::string(118, 'x') + " >OK";
    ASSERT_EQ(124u, line.size());
    runCommand(line);
    EXPECT_TRUE(fs::exists(host.path("OK")));
    line += "X";
    EXPECT_EQ(5, host.errorOf([&] { runCommand(line); }));
    EXPECT_FALSE(fs::exists(host.path("OKX")));
    EXPECT_EQ(1, host.host().terminal().suspends()) << "nothing was started for the long line";
}

TEST_F(CommandTest, TheFirstWordIsFoundCaseInsensitivelyThroughTheDriveMap) {
    fs::create_directories(host.path("prog"));
    fs::create_directories(host.path("usr/local/bin"));
    makeScript(host.path("prog/run.sh"), "echo ran \"$@\" > RAN", true);
    makeScript(host.path("prog/file.bat"), "echo script \"$1\" > SCRIPT", false);
    makeScript(host.path("usr/local/bin/toss.sh"), "echo tossed > TOSSED", true);
    makeScript(host.path("prog/it's.sh"), "echo quoted > QUOTED", true);
    changeDirectory("\\PROG");
    runCommand("RUN.SH A B");
    EXPECT_EQ("ran A B", contents("prog/RAN"));
    // Without a run bit the interpreter runs it as a script.
    runCommand("FILE.BAT HELLO");
    EXPECT_EQ("script HELLO", contents("prog/SCRIPT"));
    runCommand("/USR/LOCAL/BIN/TOSS.SH");
    EXPECT_EQ("tossed", contents("prog/TOSSED"));
    // A host path that the interpreter would split or unquote is quoted.
    runCommand("IT'S.SH");
    EXPECT_EQ("quoted", contents("prog/QUOTED"));
    // A word that names no file is left for the interpreter to find.
    runCommand("echo found > FOUND");
    EXPECT_EQ("found", contents("prog/FOUND"));
}

TEST_F(CommandTest, TheCommandGetsTheEnvironmentAndNoneOfTheProgramsFiles) {
    ASSERT_EQ(0, setenv("KESTIN_TEST_VALUE", "from the parent", 1));
    writeBytes(host.path("A.TIC"), "x\r\n");
    writeBytes(host.path("B.TIC"), "x\r\n");
    const TextFile log = openForAppending("KILLED.LOG");
    const TextFile tic = openForReading("A.TIC");
    ASSERT_NE("", findFirstFile("*.TIC"));
    runCommand("echo \"$KESTIN_TEST_VALUE\" > ENV; ls -l /proc/$$/fd > FDS");
    unsetenv("KESTIN_TEST_VALUE");
    EXPECT_EQ("from the parent", contents("ENV"));
    const std::string fds = contents("FDS");
    EXPECT_EQ(std::string::npos, fds.find("KILLED.LOG")) << fds;
    EXPECT_EQ(std::string::npos, fds.find("A.TIC")) << fds;
    EXPECT_EQ(std::string::npos, fds.find(host.root().string() + "\n")) << fds;
    EXPECT_TRUE(isOpen(log));
    EXPECT_TRUE(isOpen(tic));
    EXPECT_NE("", findNextFile()) << "the search goes on after the command";
}

TEST_F(CommandTest, AnInterpreterThatCannotBeStartedIsError5) {
    makeScript(host.path("notrun.sh"), "exit 0", false);
    const std::string cases[] = {host.path("missing/sh").string(), host.path("notrun.sh").string(), "\\COMMAND.COM"};
    int run = 0;
    for (const std::string& comspec : cases) {
        SCOPED_TRACE(comspec);
        host.host().platform().comspec = comspec;
        host.host().install();
        EXPECT_EQ(5, host.errorOf([] { runCommand("echo no"); }));
        EXPECT_EQ(host.host().terminal().suspends(), host.host().terminal().resumes());
        ++run;
    }
    EXPECT_EQ(3, run);
}

TEST_F(CommandTest, ComspecIsAHostPathOrADosPathAndGetsDashC) {
    makeScript(host.path("shells/record.sh"), "printf '%s|' \"$@\" > ARGS", true);
    host.host().platform().comspec = host.path("shells/record.sh").string();
    host.host().install();
    runCommand("ANY LINE  as it stands");
    EXPECT_EQ("-c|ANY LINE  as it stands|", contents("ARGS"));

    host.host().platform().comspec = "C:\\SHELLS\\RECORD.SH";
    host.host().install();
    runCommand("SECOND");
    EXPECT_EQ("-c|SECOND|", contents("ARGS"));
}

// A platform whose child programs cannot start for lack of memory.
class NoMemoryProcesses final : public Processes {
public:
    ChildOutcome runAndWait(const std::string&, const std::vector<std::string>&, const std::string&) override {
        ++calls;
        return ChildOutcome{ENOMEM, 0};
    }
    int calls = 0;
};

TEST_F(CommandTest, LackOfMemoryIsError7) {
    NoMemoryProcesses processes;
    host.host().platform().processes = &processes;
    host.host().install();
    EXPECT_EQ(7, host.errorOf([] { runCommand("echo no"); }));
    EXPECT_EQ(1, processes.calls);
    EXPECT_EQ(1, host.host().terminal().resumes());
}

void noteForTest(int signo) { noteSignal(signo); }

// Signal handlers as the program's own would record them, for one test.
class RecordedSignals {
public:
    RecordedSignals() {
        for (const int signo : {SIGTERM, SIGHUP, SIGINT}) saved_.push_back({signo, std::signal(signo, noteForTest)});
    }
    ~RecordedSignals() {
        for (const auto& [signo, handler] : saved_) std::signal(signo, handler);
        while (takeTerminationSignal() != 0) {
        }
        takeInterruptSignal();
    }

private:
    std::vector<std::pair<int, void (*)(int)>> saved_;
};

TEST_F(CommandTest, SigintAndSigquitAreIgnoredWhileTheCommandRunsAndTheCommandGetsThemAtDefault) {
    RecordedSignals signals;
    // The command sends SIGINT to the program (ignored meanwhile), then to
    // itself: a command that inherited the ignoring would write the marker.
    runCommand("kill -INT $PPID; kill -QUIT $PPID; kill -INT $$; echo survived > SURVIVED");
    EXPECT_FALSE(takeInterruptSignal());
    EXPECT_EQ(0, takeTerminationSignal());
    EXPECT_FALSE(fs::exists(host.path("SURVIVED")));
    // The program's own handlers are back.
    EXPECT_EQ(noteForTest, std::signal(SIGINT, noteForTest));
}

TEST_F(CommandTest, SigtermIsPassedOnAndTheProgramThenEndsAsForIt) {
    RecordedSignals signals;
    const int exitCode = runToEnd([] { runCommand("kill -TERM $PPID; exec sleep 30"); });
    EXPECT_EQ(128 + 15, exitCode);
    EXPECT_EQ(1, host.host().terminal().resumes()) << "the terminal is taken back before the end";
}

TEST_F(CommandTest, SighupIsPassedOnAsWell) {
    RecordedSignals signals;
    EXPECT_EQ(128 + 1, runToEnd([] { runCommand("trap 'echo hup > HUP; kill $!; exit 0' HUP; sleep 30 & kill -HUP $PPID; wait"); }));
    EXPECT_EQ("hup", contents("HUP"));
}

}  // namespace
}  // namespace kestin
