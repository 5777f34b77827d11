// Signals and the terminal, with the real program in a pseudo-terminal: SIGTERM,
// SIGHUP, SIGQUIT and SIGINT at each place the viewer waits (a later banner,
// the filter's message, a TIC file's pause, the line input of the question),
// while the batch file runs, and a terminal that hangs up. Each time the
// terminal's modes afterwards are those it had before, the exit code is the
// one for that end, and the removal log lines written before are on disk.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"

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
    explicit Scene(bool withBatchFile = false) : batch_(withBatchFile) {
        std::string pattern = (fs::temp_directory_path() / "kestin-signals-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
        root_ = fs::canonical(pattern);
        fs::create_directory(tic());
        writeFile(tic() / "BAD.TIC", kBadTic);
        writeFile(root_ / "KESTIN.CFG", "E2E OPERATOR\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nY\r\n" +
                                            std::string(withBatchFile ? "WAIT" : "") + "\r\n1\r\nEOF\r\n");
        writeFile(interpreter(), kInterpreter);
        fs::permissions(interpreter(), fs::perms::owner_all);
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
        PtyOptions o = runIn(root_, 'D', {"m"});
        if (batch_) o.env.push_back("COMSPEC=" + interpreter().string());
        return o;
    }

private:
    bool batch_;
    fs::path root_;
};

/// Every mode and every control character is as it was, the control modes too.
void expectEveryModeSame(const termios& before, const termios& after) {
    EXPECT_EQ(before.c_iflag, after.c_iflag);
    EXPECT_EQ(before.c_oflag, after.c_oflag);
    EXPECT_EQ(before.c_cflag, after.c_cflag);
    EXPECT_EQ(before.c_lflag, after.c_lflag);
    for (int i = 0; i < NCCS; ++i) EXPECT_EQ(before.c_cc[i], after.c_cc[i]) << "c_cc[" << i << "]";
}

/// Keys until `done` holds: a key that comes just as a wait starts counts as
/// typed before it and does not end it, so one key is not enough.
bool pressUntil(PtySession& s, std::string_view key, const std::function<bool()>& done,
                std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (s.waitFor(done, 150ms)) return true;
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

std::string signalName(int signo) {
    switch (signo) {
        case SIGTERM: return "SIGTERM";
        case SIGHUP: return "SIGHUP";
        case SIGQUIT: return "SIGQUIT";
        case SIGINT: return "SIGINT";
        default: return std::to_string(signo);
    }
}

/// Sends `signo` and checks the end: 128 + the number for SIGTERM, SIGHUP and
/// SIGQUIT, at once; for SIGINT (Ctrl+Break) "*Break*", the key prompt and 0.
void signalAndExpectTheEnd(PtySession& s, int signo) {
    kill(s.pid(), signo);
    if (signo == SIGINT) {
        EXPECT_NE(0, s.waitForTextAnywhere("*Break*"));
        EXPECT_NE(0, s.waitForTextAnywhere("Press any key to return to system"));
        EXPECT_EQ(std::optional<int>(0), pressKeysUntilExit(s));
    } else {
        EXPECT_EQ(std::optional<int>(128 + signo), s.waitExit());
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
        EXPECT_EQ(std::optional<int>(128 + signo), s.waitExit());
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
        EXPECT_EQ(std::optional<int>(128 + SIGTERM), s.waitExit());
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
        EXPECT_EQ(std::optional<int>(128 + SIGHUP), s.waitExit());
        EXPECT_EQ(kTwoLines, scene.log());
        EXPECT_EQ(p.ticFileLeft, scene.ticFileLeft());
        if (p.batchFile) {
            EXPECT_EQ("HUP\n", readFile(scene.root() / "GOT"));
        }
    }
}

}  // namespace
}  // namespace kestin::e2e
