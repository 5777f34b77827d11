// Signals and the terminal, with the real program in a pseudo-terminal: SIGTERM,
// SIGHUP, SIGQUIT and SIGINT at each place the viewer waits (a later banner,
// the filter's message, a TIC file's pause, the line input of the question),
// while the batch file runs (with every process it started, Ctrl-C and Ctrl-Z
// typed into it), a terminal that hangs up, every other signal that would end
// the program, the terminal's stop signals and a file-size limit. Each time the
// terminal's modes afterwards are those it had before, the exit code is the
// one for that end, and the removal log lines written before are on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/types.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/sanitized.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Two hits: the double corner in the description, the single corner in the
// next item. Two log lines are on disk before the first message shows.
const std::string kBadTic =
    "Area BBSADS\r\nOrigin 2:2432/711\r\nFrom 2:2411/300\r\nFile TWILITE.ZIP\r\n"
    "Desc \xC9\xCD\xCD\xCD\xBB Twilight Harbour BBS\r\nLDesc\xDA\xC4\xC4\xBF Open every night\r\nSize 2875\r\n";
const std::string kTwoLines = "BAD.TIC Was Removed\r\nBAD.TIC Was Removed\r\n";

// The command interpreter of the batch-file runs (COMSPEC): in the first cycle
// it ends at once; in the second it waits for GO.ON and notes a SIGTERM or
// SIGHUP it is sent in GOT.
constexpr std::string_view kInterpreter =
    "#!/bin/sh\n"
    "if [ ! -f FIRST.DONE ]; then : > FIRST.DONE; exit 0; fi\n"
    "trap 'echo TERM > GOT; exit 0' TERM\n"
    "trap 'echo HUP > GOT; exit 0' HUP\n"
    ": > WAITING\n"
    "while [ ! -f GO.ON ]; do sleep 0.05; done\n"
    "exit 0\n";

/// A program directory with KESTIN.CFG (manual mode, removal on, pause 1) and
/// a TIC directory holding one bad TIC file, mapped as drive D; removed at the
/// end, also after a failed check.
class Scene {
public:
    explicit Scene(bool withBatchFile = false, std::string_view interpreter = kInterpreter) : batch_(withBatchFile) {
        std::string pattern = (fs::temp_directory_path() / "kestin-signals-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
        root_ = fs::canonical(pattern);
        fs::create_directory(tic());
        writeFile(tic() / "BAD.TIC", kBadTic);
        writeFile(root_ / "KESTIN.CFG", "E2E OPERATOR\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nY\r\n" +
                                            std::string(withBatchFile ? "WAIT" : "") + "\r\n1\r\nEOF\r\n");
        writeFile(this->interpreter(), interpreter);
        fs::permissions(this->interpreter(), fs::perms::owner_all);
    }
    ~Scene() {
        // A waiting interpreter left behind by a failed check ends with its wait.
        writeFile(root_ / "GO.ON", "");
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    fs::path root() const { return root_; }
    fs::path tic() const { return root_ / "TIC"; }
    fs::path interpreter() const { return root_ / "interp.sh"; }
    std::string log() const { return readFile(tic() / "KILLED.LOG"); }
    bool ticFileLeft() const { return fs::exists(tic() / "BAD.TIC"); }

    PtyOptions options() const {
        PtyOptions o = programIn(root_, 'D', {"m"});
        if (batch_) o.env.push_back("COMSPEC=" + interpreter().string());
        return o;
    }

private:
    bool batch_;
    fs::path root_;
};

/// Keys until `done` holds: a key that comes just as a wait starts counts as
/// typed before it and does not end it, so one key is not enough.
bool pressUntil(PtySession& s, std::string_view key, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (s.waitFor(done, 150ms)) return true;
        // A program that has ended reads no key: the terminal's input would
        // only fill up until the writes block.
        if (s.waitExit(0ms)) return false;
        s.send(key);
    }
    return false;
}

// The places the program waits, reached one after the other. The Enter keys
// that end the banner's waits stay in the type-ahead queue and come out as
// empty answers at the question, which asks again.
bool skipBanner(PtySession& s) {
    if (!s.waitForText(17, kVersionLine, 15s)) return false;
    return pressUntil(s, "\r", [&] { return s.rowText(17).find(kVersionLine) == std::string::npos; });
}
bool toFilterWait(PtySession& s) { return skipBanner(s) && s.waitForText(12, "Bad Desc..Tic removed", 15s); }
bool toTicPause(PtySession& s) {
    return skipBanner(s) && s.waitForText(16, " Any key continues or F10 to Exit", 15s);
}
bool toLineInput(PtySession& s) {
    return toTicPause(s) &&
           pressUntil(s, "\r", [&] { return s.rowText(4).find("Run program again (Y/N)?") != std::string::npos; });
}
bool toSecondBanner(PtySession& s) {
    if (!toLineInput(s)) return false;
    s.send("y\r");
    return s.waitFor(
        [&] { return s.rowText(4).find("Run program again") == std::string::npos && s.rowText(9).find("┌") != std::string::npos; },
        15s);
}

/// Sends `signo` and checks the end: by the signal itself for SIGTERM and
/// SIGHUP, with 128 + the number for SIGQUIT, at once; for SIGINT (Ctrl+Break)
/// "*Break*", the key prompt and 0.
void signalAndExpectTheEnd(PtySession& s, int signo) {
    kill(s.pid(), signo);
    if (signo == SIGINT) {
        EXPECT_NE(0, s.waitForTextAnywhere("*Break*"));
        EXPECT_NE(0, s.waitForTextAnywhere("Press any key to return to system"));
        EXPECT_EQ(std::optional<int>(0), pressKeysUntilExit(s));
    } else {
        EXPECT_TRUE(endsAsForSignal(s, signo));
    }
    expectEveryModeSame(s.initialModes(), s.modes());
}

constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT, SIGINT};

TEST(SignalsEndToEnd, DuringTheFiltersMessageTheLinesAreLoggedAndTheFileStays) {
    for (const int signo : kSignals) {
        SCOPED_TRACE(signalName(signo));
        Scene scene;
        PtySession s(scene.options());
        ASSERT_TRUE(toFilterWait(s)) << s.rowText(12);
        signalAndExpectTheEnd(s, signo);
        EXPECT_EQ(kTwoLines, scene.log());
        // The deletion comes after the messages.
        EXPECT_TRUE(scene.ticFileLeft());
    }
}

TEST(SignalsEndToEnd, DuringATicFilesPause) {
    for (const int signo : kSignals) {
        SCOPED_TRACE(signalName(signo));
        Scene scene;
        PtySession s(scene.options());
        ASSERT_TRUE(toTicPause(s)) << s.rowText(16);
        signalAndExpectTheEnd(s, signo);
        EXPECT_EQ(kTwoLines, scene.log());
        EXPECT_FALSE(scene.ticFileLeft());
    }
}

TEST(SignalsEndToEnd, DuringTheLineInputOfTheQuestion) {
    for (const int signo : kSignals) {
        SCOPED_TRACE(signalName(signo));
        Scene scene;
        PtySession s(scene.options());
        ASSERT_TRUE(toLineInput(s)) << s.rowText(4);
        signalAndExpectTheEnd(s, signo);
        if (signo == SIGINT) {
            EXPECT_NE(std::string::npos, s.rowText(4).find("*Break*")) << s.rowText(4);
        }
        EXPECT_EQ(kTwoLines, scene.log());
        EXPECT_FALSE(scene.ticFileLeft());
    }
}

TEST(SignalsEndToEnd, DuringTheBannerOfTheSecondCycle) {
    for (const int signo : kSignals) {
        SCOPED_TRACE(signalName(signo));
        Scene scene;
        PtySession s(scene.options());
        ASSERT_TRUE(toSecondBanner(s)) << s.rowText(9);
        signalAndExpectTheEnd(s, signo);
        EXPECT_EQ(kTwoLines, scene.log());
        EXPECT_FALSE(scene.ticFileLeft());
    }
}

/// Up to the second cycle's batch file, which waits.
bool toWaitingBatchFile(PtySession& s, const Scene& scene) {
    if (!toSecondBanner(s)) return false;
    return pressUntil(s, "\r", [&] { return fs::exists(scene.root() / "WAITING"); });
}

// SIGTERM and SIGHUP are passed on to the command; when it has ended the
// program takes the terminal back, gives it back as it found it and ends as
// for the signal.
TEST(SignalsEndToEnd, TerminationDuringTheBatchFileIsPassedOnThenTheProgramEnds) {
    for (const int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalName(signo));
        Scene scene(true);
        PtySession s(scene.options());
        ASSERT_TRUE(toWaitingBatchFile(s, scene));
        kill(s.pid(), signo);
        EXPECT_TRUE(endsAsForSignal(s, signo));
        EXPECT_EQ(signo == SIGTERM ? "TERM\n" : "HUP\n", readFile(scene.root() / "GOT"));
        expectEveryModeSame(s.initialModes(), s.modes());
        EXPECT_EQ(kTwoLines, scene.log());
    }
}

// While the command runs, Ctrl-C and Ctrl-\ belong to it: the program itself
// lets SIGINT and SIGQUIT pass, and goes on once the command has ended.
TEST(SignalsEndToEnd, InterruptAndQuitDuringTheBatchFileAreIgnoredByTheProgram) {
    for (const int signo : {SIGINT, SIGQUIT}) {
        SCOPED_TRACE(signalName(signo));
        Scene scene(true);
        PtySession s(scene.options());
        ASSERT_TRUE(toWaitingBatchFile(s, scene));
        kill(s.pid(), signo);
        // The program is still there: the command goes on, and so does the
        // cycle after it (no TIC file left: the header alone, then the question).
        EXPECT_FALSE(s.waitExit(300ms));
        writeFile(scene.root() / "GO.ON", "");
        EXPECT_TRUE(s.waitFor([&] { return s.rowText(4).find("Run program again (Y/N)") != std::string::npos; },
                              15s))
            << s.rowText(4);
        EXPECT_EQ(0, s.findRow("*Break*"));
        EXPECT_FALSE(fs::exists(scene.root() / "GOT"));
        kill(s.pid(), SIGTERM);
        EXPECT_TRUE(endsAsForSignal(s, SIGTERM));
        expectEveryModeSame(s.initialModes(), s.modes());
        EXPECT_EQ(kTwoLines, scene.log());
    }
}

// The terminal goes away (its master side closed): the program ends as for
// SIGHUP instead of waiting on a terminal that cannot answer. The harness's
// wait for the end is the bound.
TEST(SignalsEndToEnd, HungUpTerminalEndsTheProgramWhereverItWaits) {
    struct Place {
        std::string_view name;
        bool batchFile;
        std::function<bool(PtySession&, const Scene&)> reach;
        bool ticFileLeft;
    };
    const Place kPlaces[] = {
        {"the filter's message", false, [](PtySession& s, const Scene&) { return toFilterWait(s); }, true},
        {"a TIC file's pause", false, [](PtySession& s, const Scene&) { return toTicPause(s); }, false},
        {"the line input", false, [](PtySession& s, const Scene&) { return toLineInput(s); }, false},
        {"the batch file", true, toWaitingBatchFile, false},
    };
    for (const Place& p : kPlaces) {
        SCOPED_TRACE(p.name);
        Scene scene(p.batchFile);
        PtySession s(scene.options());
        ASSERT_TRUE(p.reach(s, scene));
        s.hangUp();
        EXPECT_TRUE(endsAsForSignal(s, SIGHUP));
        EXPECT_EQ(kTwoLines, scene.log());
        EXPECT_EQ(p.ticFileLeft, scene.ticFileLeft());
        if (p.batchFile) {
            EXPECT_EQ("HUP\n", readFile(scene.root() / "GOT"));
        }
    }
}

/// A process's state letter from /proc (R, S, T ...), or 0 when it is gone.
char processState(pid_t pid) {
    const std::string text = readFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return 0;
    return text[close + 2];
}

/// The process number a batch file wrote into `file`, or 0.
pid_t pidIn(const fs::path& file) {
    const std::string text = readFile(file);
    return text.empty() ? 0 : static_cast<pid_t>(std::stol(text));
}

bool isGone(pid_t pid) { return kill(pid, 0) != 0 && errno == ESRCH; }

// In the second cycle the batch file starts a child and an orphan (the
// subshell that started it ends at once) and waits.
constexpr std::string_view kFamilyInterpreter =
    "#!/bin/sh\n"
    "if [ ! -f FIRST.DONE ]; then : > FIRST.DONE; exit 0; fi\n"
    "echo $$ > SHELL.PID\n"
    "sleep 60 & echo $! > CHILD.PID\n"
    "(sleep 60 & echo $! > ORPHAN.PID)\n"
    ": > WAITING\n"
    "wait\n";

// Not only the interpreter: every process the batch file started, the one
// whose parent has ended too, ends with the program.
TEST(SignalsEndToEnd, TerminationDuringTheBatchFileEndsEveryProcessItStarted) {
    for (const int signo : {SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signalName(signo));
        Scene scene(true, kFamilyInterpreter);
        PtySession s(scene.options());
        ASSERT_TRUE(toWaitingBatchFile(s, scene));
        std::vector<pid_t> family;
        for (const char* file : {"SHELL.PID", "CHILD.PID", "ORPHAN.PID"}) {
            family.push_back(pidIn(scene.root() / file));
            ASSERT_GT(family.back(), 0) << file;
            EXPECT_FALSE(isGone(family.back())) << file;
        }
        kill(s.pid(), signo);
        EXPECT_TRUE(endsAsForSignal(s, signo, 15s));
        for (const pid_t pid : family) EXPECT_TRUE(isGone(pid)) << pid;
        expectEveryModeSame(s.initialModes(), s.modes());
        EXPECT_EQ(kTwoLines, scene.log());
    }
}

// In the second cycle the batch file waits for GO.ON, then notes that it has
// seen it in DONE.
constexpr std::string_view kWaitingInterpreter =
    "#!/bin/sh\n"
    "if [ ! -f FIRST.DONE ]; then : > FIRST.DONE; exit 0; fi\n"
    "echo $$ > SHELL.PID\n"
    ": > WAITING\n"
    "while [ ! -f GO.ON ]; do sleep 0.05; done\n"
    "echo done > DONE\n";

bool atTheQuestion(const PtySession& s) { return s.rowText(4).find("Run program again (Y/N)") != std::string::npos; }

// Run as a shell's job, Ctrl-Z typed while the batch file runs stops the
// command and the program together; the harness stands in for the shell's fg
// with SIGCONT to the job's process group, which stays the terminal's
// foreground. Both go on: the command finishes and the program draws its
// next screen.
TEST(SignalsEndToEnd, CtrlZDuringTheBatchFileStopsTheJobAndItGoesOnWhenContinued) {
    Scene scene(true, kWaitingInterpreter);
    PtyOptions options = scene.options();
    options.asJob = true;
    PtySession s(options);
    ASSERT_TRUE(toWaitingBatchFile(s, scene));
    const pid_t shell = pidIn(scene.root() / "SHELL.PID");
    ASSERT_GT(shell, 0);
    s.send("\x1a");
    EXPECT_TRUE(s.waitFor([&] { return processState(shell) == 'T' && processState(s.pid()) == 'T'; }));
    writeFile(scene.root() / "GO.ON", "");
    killpg(s.pid(), SIGCONT);
    EXPECT_TRUE(s.waitFor([&] { return fs::exists(scene.root() / "DONE") && atTheQuestion(s); }, 15s)) << s.rowText(4);
    kill(s.pid(), SIGTERM);
    EXPECT_TRUE(endsAsForSignal(s, SIGTERM));
    expectEveryModeSame(s.initialModes(), s.modes());
}

// Ctrl-C typed while the batch file runs belongs to the command, which ends;
// the program goes on with its cycle, with no "*Break*".
TEST(SignalsEndToEnd, CtrlCDuringTheBatchFileEndsTheCommandAndTheProgramGoesOn) {
    Scene scene(true, kWaitingInterpreter);
    PtySession s(scene.options());
    ASSERT_TRUE(toWaitingBatchFile(s, scene));
    const pid_t shell = pidIn(scene.root() / "SHELL.PID");
    ASSERT_GT(shell, 0);
    s.send("\x03");
    EXPECT_TRUE(s.waitFor([&] { return atTheQuestion(s); }, 15s)) << s.rowText(4);
    EXPECT_TRUE(isGone(shell));
    EXPECT_FALSE(fs::exists(scene.root() / "DONE"));
    EXPECT_EQ(0, s.findRow("*Break*"));
    kill(s.pid(), SIGTERM);
    EXPECT_TRUE(endsAsForSignal(s, SIGTERM));
    expectEveryModeSame(s.initialModes(), s.modes());
}

// SIGTTIN and SIGTTOU keep their default: they stop the program (run as a
// shell's job; in a session of its own the system discards them), and it goes
// on when continued.
TEST(SignalsEndToEnd, TerminalStopSignalsStopTheProgramAndItGoesOnWhenContinued) {
    for (const int signo : {SIGTTIN, SIGTTOU}) {
        SCOPED_TRACE(signo == SIGTTIN ? "SIGTTIN" : "SIGTTOU");
        Scene scene;
        PtyOptions options = scene.options();
        options.asJob = true;
        PtySession s(options);
        ASSERT_TRUE(toTicPause(s)) << s.rowText(16);
        kill(s.pid(), signo);
        EXPECT_TRUE(s.waitFor([&] { return processState(s.pid()) == 'T'; }));
        killpg(s.pid(), SIGCONT);
        EXPECT_TRUE(s.waitFor([&] { return processState(s.pid()) != 'T'; }));
        EXPECT_TRUE(pressUntil(s, "\r", [&] { return atTheQuestion(s); })) << s.rowText(4);
        kill(s.pid(), SIGTERM);
        EXPECT_TRUE(endsAsForSignal(s, SIGTERM));
        expectEveryModeSame(s.initialModes(), s.modes());
    }
}

// A file-size limit (ulimit -f): the append fails with EFBIG instead of the
// program being killed, and ends with "Disk full" like a full disk. The log
// keeps what it had, no more, and the TIC file stays: with the log past the
// limit already, the write takes nothing; with the log just below it, the
// line's first bytes go in, and are cut off again.
TEST(SignalsEndToEnd, AFileSizeLimitEndsTheProgramWithDiskFull) {
    constexpr struct {
        const char* name;
        std::size_t logSize;
    } kCases[] = {{"the log past the limit", 1024}, {"the line across the limit", 500}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        Scene scene;
        const std::string before = std::string(c.logSize - 2, 'x') + "\r\n";
        writeFile(scene.tic() / "KILLED.LOG", before);
        PtyOptions options = scene.options();
        options.program = "/bin/sh";
        // One block of 512 bytes (a POSIX shell's unit; 1,024 for some shells
        // outside POSIX mode).
        options.args = {"-c", "ulimit -f 1 && exec \"$0\" \"$@\"", kestinBinary(), "m"};
        PtySession s(options);
        ASSERT_TRUE(skipBanner(s));
        EXPECT_NE(0, s.waitForTextAnywhere("Disk full in line 50 of module KESTMAIN at address", 15s));
        EXPECT_NE(0, s.waitForTextAnywhere("Press any key to return to system"));
        EXPECT_EQ(std::optional<int>(255), pressKeysUntilExit(s));
        expectEveryModeSame(s.initialModes(), s.modes());
        EXPECT_EQ(before, scene.log());
        EXPECT_TRUE(scene.ticFileLeft());
    }
}

// A crash from a stack overflow leaves no stack for the crash handler to run
// on: it runs on one of its own, gives the terminal back and lets the crash
// take its course. The probe beside the program takes the terminal with the
// program's own platform code, then recurses until its stack is gone.
TEST(SignalsEndToEnd, AStackOverflowGivesTheTerminalBack) {
    const fs::path probe = fs::path(kestinBinary()).parent_path() / "kestin_crash_probe";
    ASSERT_TRUE(fs::exists(probe)) << probe;
    PtyOptions options;
    options.program = "/bin/sh";
    // No core file; a stack of 256 kB, used up at once.
    options.args = {"-c", "ulimit -c 0 && ulimit -s 256 && exec \"$0\"", probe.string()};
    PtySession s(options);
    ASSERT_TRUE(s.waitForText(1, "Recursing"));
    const std::optional<int> code = s.waitExit();
    ASSERT_TRUE(code.has_value());
#ifdef KESTIN_TEST_SANITIZED
    // The sanitizer reports the overflow and ends the process itself.
    EXPECT_NE(0, *code);
#else
    EXPECT_EQ(SIGSEGV, s.endSignal()) << "exit code " << *code;
#endif
    expectEveryModeSame(s.initialModes(), s.modes());
    // The cursor is shown again after the line drawn.
    EXPECT_NE(std::string::npos, s.output().find("\x1b[?25h", s.output().find("Recursing"))) << s.output();
}

// The real program under ever smaller stacks (ulimit -s): wherever it runs out
// of stack, once it holds the terminal, the terminal comes back as it was; with
// enough stack it draws its banner and SIGTERM ends it as anywhere else.
TEST(SignalsEndToEnd, UnderASmallStackTheTerminalComesBackWhereverTheProgramStops) {
    int drawn = 0;
    for (const int kilobytes : {12, 16, 20, 24, 28, 32, 256}) {
        SCOPED_TRACE(std::to_string(kilobytes) + " kB of stack");
        Scene scene;
        PtyOptions options = scene.options();
        options.program = "/bin/sh";
        options.args = {"-c", "ulimit -c 0 && ulimit -s " + std::to_string(kilobytes) + " && exec \"$0\" m",
                        kestinBinary()};
        PtySession s(options);
        const bool banner = s.waitFor([&] { return s.rowText(17).find(kVersionLine) != std::string::npos; }, 3s);
        std::optional<int> code = s.waitExit(0ms);
        if (banner && !code) {
            ++drawn;
            kill(s.pid(), SIGTERM);
            EXPECT_TRUE(endsAsForSignal(s, SIGTERM));
        } else if (!code) {
            code = s.waitExit(5s);
            EXPECT_TRUE(code.has_value());
        }
        expectEveryModeSame(s.initialModes(), s.modes());
    }
    // At least the largest stack is enough.
    EXPECT_GT(drawn, 0);
}

struct EndingSignal {
    const char* name;
    int signo;
};

void PrintTo(const EndingSignal& signal, std::ostream* out) { *out << signal.name; }

// Every other signal whose default action would end the program, delivered at
// a TIC file's pause: the program ends as for SIGTERM, with the terminal's
// modes given back and the lines it had logged on disk, by the signal itself
// (with exit code 128 + the number where its default would dump core: SIGXCPU,
// SIGSYS, SIGTRAP).
class EveryEndingSignal : public ::testing::TestWithParam<EndingSignal> {};

TEST_P(EveryEndingSignal, AtATicPauseEndsTheProgramAsSigtermDoes) {
    const int signo = GetParam().signo;
    Scene scene;
    PtySession s(scene.options());
    ASSERT_TRUE(toTicPause(s)) << s.rowText(16);
    kill(s.pid(), signo);
    EXPECT_TRUE(endsAsForSignal(s, signo));
    expectEveryModeSame(s.initialModes(), s.modes());
    EXPECT_EQ(kTwoLines, scene.log());
}

INSTANTIATE_TEST_SUITE_P(SignalsEndToEnd, EveryEndingSignal,
                         ::testing::Values(EndingSignal{"SIGUSR1", SIGUSR1}, EndingSignal{"SIGUSR2", SIGUSR2},
                                           EndingSignal{"SIGALRM", SIGALRM}, EndingSignal{"SIGVTALRM", SIGVTALRM},
                                           EndingSignal{"SIGPROF", SIGPROF}, EndingSignal{"SIGXCPU", SIGXCPU},
                                           EndingSignal{"SIGPWR", SIGPWR}, EndingSignal{"SIGSYS", SIGSYS},
                                           EndingSignal{"SIGTRAP", SIGTRAP}, EndingSignal{"SIGSTKFLT", SIGSTKFLT},
                                           EndingSignal{"SIGIO", SIGIO}, EndingSignal{"SIGRTMIN", SIGRTMIN},
                                           EndingSignal{"SIGRTMIN_1", SIGRTMIN + 1},
                                           EndingSignal{"SIGRTMAX_1", SIGRTMAX - 1},
                                           EndingSignal{"SIGRTMAX", SIGRTMAX}),
                         [](const ::testing::TestParamInfo<EndingSignal>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestin::e2e
