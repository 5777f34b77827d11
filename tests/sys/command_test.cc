#include "sys/command.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <optional>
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

// Signal handlers as the program's own would record them, for one test, and
// the program's process number in PROGRAM_PID for the commands that signal it.
class RecordedSignals {
public:
    RecordedSignals() {
        for (const int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGINT, SIGUSR1}) {
            saved_.push_back({signo, std::signal(signo, noteForTest)});
        }
        setenv("PROGRAM_PID", std::to_string(getpid()).c_str(), 1);
    }
    ~RecordedSignals() {
        unsetenv("PROGRAM_PID");
        for (const auto& [signo, handler] : saved_) std::signal(signo, handler);
        while (takeTerminationSignal() != 0) {
        }
        takeInterruptSignal();
    }

private:
    std::vector<std::pair<int, void (*)(int)>> saved_;
};

/// The process number a command wrote into `file`.
pid_t pidIn(const fs::path& file) {
    const std::string text = trimmed(readBytes(file));
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

bool isGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

TEST_F(CommandTest, SigintAndSigquitAreIgnoredWhileTheCommandRunsAndTheCommandGetsThemAtDefault) {
    RecordedSignals signals;
    // The command sends SIGINT to the program (ignored meanwhile), then to
    // itself: a command that inherited the ignoring would write the marker.
    runCommand("kill -INT $PROGRAM_PID; kill -QUIT $PROGRAM_PID; kill -INT $$; echo survived > SURVIVED");
    EXPECT_FALSE(takeInterruptSignal());
    EXPECT_EQ(0, takeTerminationSignal());
    EXPECT_FALSE(fs::exists(host.path("SURVIVED")));
    // The program's own handlers are back.
    EXPECT_EQ(noteForTest, std::signal(SIGINT, noteForTest));
}

TEST_F(CommandTest, TheCommandStartsWithEverySignalAtItsDefaultAndNoneBlocked) {
    RecordedSignals signals;
    // The interpreter replaced by grep (no fork, whose own masking a look
    // from outside could catch): what it was started with.
    runCommand("exec grep -E '^Sig(Blk|Ign):' /proc/self/status > SIGNALS");
    EXPECT_EQ("SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000", contents("SIGNALS"));
}

TEST_F(CommandTest, SigtermIsPassedOnAndTheProgramThenEndsAsForIt) {
    RecordedSignals signals;
    const int exitCode = exitCodeOf([] { runCommand("kill -TERM $PROGRAM_PID; exec sleep 30"); });
    EXPECT_EQ(128 + 15, exitCode);
    EXPECT_EQ(1, host.host().terminal().resumes()) << "the terminal is taken back before the end";
}

TEST_F(CommandTest, SighupIsPassedOnAsWell) {
    RecordedSignals signals;
    EXPECT_EQ(128 + 1, exitCodeOf([] {
                  runCommand("trap 'echo hup > HUP; kill $!; exit 0' HUP; sleep 30 & kill -HUP $PROGRAM_PID; wait");
              }));
    EXPECT_EQ("hup", contents("HUP"));
}

// Every process the command started at the moment of the signal is ended: its
// children, an orphan whose parent had ended, a stopped one, and one that
// ignores the signal (killed after the grace period). The files name the
// processes; each is gone when the program ends.
TEST_F(CommandTest, ATerminationSignalEndsEveryProcessOfTheCommand) {
    const struct {
        std::string_view name;
        std::string_view script;  ///< run as the command CASE.SH
        int signo;
        std::vector<std::string_view> pidFiles;
    } kCases[] = {
        {"a child and an orphan",
         "echo $$ > SHELL\nsleep 60 & echo $! > CHILD\n(sleep 60 & echo $! > ORPHAN)\nkill -TERM $PROGRAM_PID\nwait",
         SIGTERM, {"SHELL", "CHILD", "ORPHAN"}},
        {"a stopped child", "sleep 60 & echo $! > CHILD\nkill -STOP $!\nkill -HUP $PROGRAM_PID\nwait", SIGHUP,
         {"CHILD"}},
        {"one that ignores SIGTERM",
         "sh -c 'trap \"\" TERM; echo $$ > STUBBORN; while :; do sleep 1; done' &\n"
         "while [ ! -s STUBBORN ]; do sleep 0.05; done\nkill -TERM $PROGRAM_PID\nwait",
         SIGTERM, {"STUBBORN"}},
        {"another termination signal, passed on as SIGTERM",
         "trap 'echo term > GOT; exit 0' TERM\nsleep 60 & echo $! > CHILD\nkill -USR1 $PROGRAM_PID\nwait", SIGUSR1,
         {"CHILD"}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const std::string_view file : c.pidFiles) fs::remove(host.path(file));
        fs::remove(host.path("GOT"));
        makeScript(host.path("case.sh"), c.script, true);
        RecordedSignals signals;
        EXPECT_EQ(128 + c.signo, exitCodeOf([] { runCommand("CASE.SH"); }));
        for (const std::string_view file : c.pidFiles) {
            const pid_t pid = pidIn(host.path(file));
            ASSERT_GT(pid, 0) << file;
            EXPECT_TRUE(isGone(pid)) << file << " " << pid;
        }
        if (c.signo == SIGUSR1) {
            EXPECT_EQ("term", contents("GOT"));
        }
        // Nothing is left for the program to reap.
        EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG));
        host.host().install();
    }
}

// A process the command leaves running when it ends by itself is left alone:
// it is not the program's child (nothing to reap), and a termination signal
// during a later command does not reach it.
TEST_F(CommandTest, ADaemonTheCommandLeftRunningIsLeftAlone) {
    RecordedSignals signals;
    runCommand("sleep 60 > /dev/null 2>&1 & echo $! > DAEMON");
    const pid_t daemon = pidIn(host.path("DAEMON"));
    ASSERT_GT(daemon, 0);
    EXPECT_FALSE(isGone(daemon));
    EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "the program has no child left";
    EXPECT_EQ(ECHILD, errno);
    EXPECT_EQ(128 + 15, exitCodeOf([] { runCommand("kill -TERM $PROGRAM_PID; exec sleep 30"); }));
    EXPECT_FALSE(isGone(daemon));
    kill(daemon, SIGKILL);
}

// The keeper (the command's interpreter's parent, $PPID in it) sent a
// termination signal by someone else than the program, as a pattern that
// matched it by mistake would: it takes it as no word to stay, so it ends when
// the interpreter ends, and the daemon the command left running is neither
// waited for nor ended.
TEST_F(CommandTest, AStraySignalToTheKeeperNeitherHoldsTheProgramNorEndsADaemon) {
    for (const std::string_view signal : {"TERM", "HUP", "USR1"}) {
        SCOPED_TRACE(signal);
        fs::remove(host.path("DONE"));
        RecordedSignals signals;
        runCommand("sleep 12 > /dev/null 2>&1 & echo $! > DAEMON; kill -" + std::string(signal) +
                   " $PPID; sleep 0.2; echo done > DONE");
        const pid_t daemon = pidIn(host.path("DAEMON"));
        ASSERT_GT(daemon, 0);
        EXPECT_EQ("done", contents("DONE"));
        EXPECT_FALSE(isGone(daemon)) << "the daemon was waited for or ended";
        EXPECT_EQ(0, takeTerminationSignal());
        EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "the program has no child left";
        kill(daemon, SIGKILL);
    }
}

// In a list of processes the keeper shows under a name of its own, by its
// short name and by its command line.
TEST_F(CommandTest, TheKeeperHasANameOfItsOwn) {
    runCommand("cat /proc/$PPID/comm > NAME; tr '\\000' '\\n' < /proc/$PPID/cmdline > ARGS");
    EXPECT_EQ("kestin-keeper", contents("NAME"));
    EXPECT_EQ("kestin-keeper", contents("ARGS"));
}

// The keeper killed (the out-of-memory killer, an operator's SIGKILL) while the
// command runs: the command's processes, which then come to the program, are
// ended as on SIGTERM (one that ignores it killed after the grace period) and
// reaped before the console comes back; the program goes on.
TEST_F(CommandTest, WhenTheKeeperIsKilledTheCommandsProcessesEndBeforeTheConsoleComesBack) {
    // The keeper: the process beneath the program that the script runs beneath.
    constexpr std::string_view kKillKeeper =
        "k=$$\nwhile [ \"$(cut -d' ' -f4 /proc/$k/stat)\" != \"$PROGRAM_PID\" ]; do k=$(cut -d' ' -f4 /proc/$k/stat); done\n"
        "kill -KILL $k\n";
    const struct {
        std::string_view name;
        std::string_view trap;  ///< the script's first line, then the processes, the keeper killed, a wait
        std::string_view got;   ///< what the script noted of the signal
    } kCases[] = {
        {"a script that ends on SIGTERM", "trap 'echo term > GOT; exit 0' TERM", "term"},
        {"a script that ignores it", "trap '' TERM", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        for (const char* file : {"SHELL", "CHILD", "ORPHAN", "GOT"}) fs::remove(host.path(file));
        makeScript(host.path("case.sh"),
                   std::string(c.trap) + "\necho $$ > SHELL\nsleep 60 & echo $! > CHILD\n(sleep 60 & echo $! > ORPHAN)\n" +
                       std::string(kKillKeeper) + "while :; do sleep 0.1; done",
                   true);
        RecordedSignals signals;
        std::vector<pid_t> family;
        host.host().terminal().onResume([&](MemoryTerminal&) {
            for (const char* file : {"SHELL", "CHILD", "ORPHAN"}) {
                family.push_back(pidIn(host.path(file)));
                EXPECT_GT(family.back(), 0) << file;
                EXPECT_TRUE(family.back() > 0 && isGone(family.back())) << file << " runs on";
            }
        });
        runCommand("CASE.SH");
        host.host().terminal().onResume({});
        EXPECT_EQ(3u, family.size());
        EXPECT_EQ(c.got, contents("GOT"));
        EXPECT_EQ(0, takeTerminationSignal());
        EXPECT_EQ(-1, waitpid(-1, nullptr, WNOHANG)) << "nothing is left for the program to reap";
        for (const pid_t pid : family) {
            if (pid > 0 && !isGone(pid)) kill(pid, SIGKILL);
        }
    }
}

// Records a signal just before the command would start (after the operation's
// look at the flags), as a signal arriving in that gap would.
class SignalBeforeStart final : public Processes {
public:
    SignalBeforeStart(Processes& real, int signo) : real_(real), signo_(signo) {}
    ChildOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory) override {
        raise(signo_);
        return real_.runAndWait(program, arguments, directory);
    }

private:
    Processes& real_;
    int signo_;
};

TEST_F(CommandTest, ATerminationSignalBeforeTheStartEndsTheProgramAndStartsNothing) {
    Processes* real = host.host().platform().processes;
    for (const int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signo);
        RecordedSignals signals;
        SignalBeforeStart processes(*real, signo);
        host.host().platform().processes = &processes;
        host.host().install();
        EXPECT_EQ(128 + signo, exitCodeOf([] { runCommand("echo started > STARTED"); }));
        EXPECT_FALSE(fs::exists(host.path("STARTED")));
        EXPECT_EQ(host.host().terminal().suspends(), host.host().terminal().resumes());
    }
    host.host().platform().processes = real;
}

// PATH as a search path of its own, for one test: the environment's PATH (the
// interpreter's) and the program's view of it both begin with `directories`.
class SearchPath {
public:
    SearchPath(SysHost& host, const std::string& directories) : host_(host) {
        const char* before = std::getenv("PATH");
        if (before != nullptr) saved_ = before;
        const std::string path = directories + (saved_ ? ":" + *saved_ : "");
        setenv("PATH", path.c_str(), 1);
        host_.platform().searchPath = path;
        host_.install();
    }
    ~SearchPath() {
        if (saved_) setenv("PATH", saved_->c_str(), 1);
        else unsetenv("PATH");
        host_.platform().searchPath.reset();
    }

private:
    SysHost& host_;
    std::optional<std::string> saved_;
};

TEST_F(CommandTest, ABareFirstWordIsFoundAlongPathExactSpellingFirstThenWithoutRegardToCase) {
    for (const char* directory : {"bin1", "bin2", "prog", "bin1/sub"}) fs::create_directories(host.path(directory));
    makeScript(host.path("bin2/binkd"), "echo binkd \"$@\" > RAN", true);
    makeScript(host.path("bin1/tool"), "echo bin1 tool > RAN", true);
    makeScript(host.path("bin2/TOOL"), "echo bin2 TOOL > RAN", true);
    makeScript(host.path("bin1/toss"), "echo bin1 toss > RAN", false);
    makeScript(host.path("bin2/Toss"), "echo bin2 Toss > RAN", true);
    makeScript(host.path("bin1/sub/deep"), "echo deep > RAN", true);
    makeScript(host.path("prog/binkd"), "echo prog binkd > RAN", true);
    SearchPath path(host.host(), host.path("bin1").string() + ":" + host.path("bin2").string());
    const struct {
        std::string_view line;
        std::string_view ran;  ///< "" when nothing ran
    } kCases[] = {
        // Only the first word is looked up; the rest stays as it is.
        {"BINKD -P 2:5020/1 x", "binkd -P 2:5020/1 x"},
        {"  Binkd  -p  ", "binkd -p"},
        // The exact spelling later on the path comes before a case variant earlier.
        {"TOOL", "bin2 TOOL"},
        {"tool", "bin1 tool"},
        // A file without a run bit is no program there.
        {"TOSS", "bin2 Toss"},
        // A word with a path separator is not looked for along the path.
        {"SUB/DEEP", ""},
        {"SUB\\DEEP", ""},
        {"NOSUCH", ""},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line);
        fs::remove(host.path("RAN"));
        runCommand(c.line);
        EXPECT_EQ(c.ran, contents("RAN"));
    }
    // A file in the current directory comes before the path.
    changeDirectory("\\PROG");
    runCommand("BINKD");
    EXPECT_EQ("prog binkd", contents("prog/RAN"));
}

}  // namespace
}  // namespace kestin
