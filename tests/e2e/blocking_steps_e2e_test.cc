// No step of the real program holds a termination signal off: a prompt that
// reads a pipe, one item read from a huge TIC file, the key prompt after a
// report. SIGTERM, SIGHUP and SIGQUIT end the program within seconds (a
// deadline far below what the step alone would take), as for the signal
// (SIGTERM and SIGHUP by the signal itself, SIGQUIT with 128 + its number) and
// the terminal's modes as they were; SIGINT is Ctrl+Break, at once at a prompt.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tests/e2e/e2e_common.h"
#include "tests/e2e/pty_harness.h"
#include "tests/support/temp_dir.h"

namespace kestin::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

/// A named pipe that the test holds open for writing, as `sleep 30 |` holds
/// the pipe of `sleep 30 | kestin c`: the program's reads find no byte and no
/// end. Opened for reading and writing, so that the open does not wait for the
/// program.
class HeldPipe {
public:
    explicit HeldPipe(const fs::path& path) : path_(path) {
        if (mkfifo(path.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
        fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd_ < 0) throw std::runtime_error("cannot open the named pipe");
    }
    ~HeldPipe() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPipe(const HeldPipe&) = delete;
    HeldPipe& operator=(const HeldPipe&) = delete;

    const fs::path& path() const { return path_; }
    void write(std::string_view bytes) { ASSERT_EQ(ssize_t(bytes.size()), ::write(fd_, bytes.data(), bytes.size())); }

private:
    fs::path path_;
    int fd_ = -1;
};

/// Whether the process is asleep (in whatever call: a wait that a signal
/// cannot end sleeps as well).
bool asleep(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

/// Waits until row 1 asks the first question and the program sleeps in its wait
/// for the answer.
bool waitForFirstQuestion(PtySession& s) {
    return s.waitFor([&] { return s.rowText(1).find("Your Name?") != std::string::npos && asleep(s.pid()); }, 15s);
}

class BlockingStepsE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (kestinBinary().empty()) GTEST_SKIP() << "KESTIN_BINARY is not set";
    }

    /// KESTIN.CFG for the viewer: automatic mode's pause 1, removal off, the
    /// TIC directory D:\TIC.
    void writeSettings() {
        fs::create_directory(dir_ / "TIC");
        writeBytes(dir_ / "KESTIN.CFG", "E2E OPERATOR\r\n\r\nD:\r\nD:\r\nD:\\TIC\r\nD:\\\r\nN\r\n\r\n1\r\nEOF\r\n");
    }

    /// The settings and, as the TIC directory's only file, BIG.TIC: 20 GB of
    /// NUL bytes, sparse (no disk is used).
    void writeHugeTicFile() {
        writeSettings();
        const fs::path big = dir_ / "TIC" / "BIG.TIC";
        std::ofstream(big, std::ios::binary).flush();
        fs::resize_file(big, std::uintmax_t{20} << 30);
    }

    const TempDir& dir() const { return dir_; }

private:
    TempDir dir_;
};

// ---- A prompt whose standard input is a pipe ----

// The configuration utility's first question, its answer read from a pipe that
// stays open and empty: a signal ends the wait at once, with or without a
// non-blocking standard input.
TEST_F(BlockingStepsE2e, APromptReadingAnEmptyPipeEndsAtOnceOnASignal) {
    for (const bool nonBlocking : {false, true}) {
        for (const int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGINT}) {
            SCOPED_TRACE(signalName(signo) + (nonBlocking ? ", non-blocking input" : ", blocking input"));
            const fs::path fifo = dir() / "answers";
            fs::remove(fifo);
            HeldPipe pipe(fifo);
            PtyOptions options = programIn(dir().path(), 'D', {"c"});
            options.stdinFile = fifo.string();
            options.stdinNonBlocking = nonBlocking;
            PtySession s(options);
            ASSERT_TRUE(waitForFirstQuestion(s)) << s.rowText(1);
            kill(s.pid(), signo);
            if (signo == SIGINT) {
                // Ctrl+Break: "*Break*" after the prompt; no key prompt, since
                // standard input is not the console.
                EXPECT_EQ(std::optional<int>(0), s.waitExit(10s));
                s.pump();
                EXPECT_EQ("Your Name? *Break*", s.rowText(1));
            } else {
                EXPECT_TRUE(endsAsForSignal(s, signo, 10s));
            }
            expectEveryModeSame(s.initialModes(), s.modes());
            EXPECT_FALSE(fs::exists(dir() / "KESTIN.CFG"));
        }
    }
}

// A standard input left non-blocking by whoever started the program has
// nothing to give yet: that is no end of the input. The answer that comes
// later is taken.
TEST_F(BlockingStepsE2e, NonBlockingStandardInputIsWaitedOnNotTakenAsItsEnd) {
    HeldPipe pipe(dir() / "answers");
    PtyOptions options = programIn(dir().path(), 'D', {"c"});
    options.stdinFile = pipe.path().string();
    options.stdinNonBlocking = true;
    PtySession s(options);
    ASSERT_TRUE(waitForFirstQuestion(s)) << s.rowText(1);
    // Still there, still asking (the input's end would have been a report).
    EXPECT_FALSE(s.waitExit(500ms));
    EXPECT_EQ(0, s.findRow("Input past end of file"));
    pipe.write("Sysop\r");
    // The answer was taken: the next question comes.
    EXPECT_NE(0, s.waitForTextAnywhere("Drive letter where KESTIN is located", 10s));
    kill(s.pid(), SIGTERM);
    EXPECT_TRUE(endsAsForSignal(s, SIGTERM, 10s));
    expectEveryModeSame(s.initialModes(), s.modes());
}

// ---- One item read from a huge file ----

/// The read position of the program's descriptor for a file named `name`, once
/// it has one open.
std::optional<std::uint64_t> readPosition(pid_t pid, std::string_view name) {
    const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(fds, error)) {
        std::error_code linkError;
        const fs::path target = fs::read_symlink(entry.path(), linkError);
        if (linkError || target.filename() != name) continue;
        std::ifstream info("/proc/" + std::to_string(pid) + "/fdinfo/" + entry.path().filename().string());
        std::string key;
        std::uint64_t position = 0;
        if (info >> key >> position && key == "pos:") return position;
    }
    return std::nullopt;
}

// A sparse TIC file of 20 GB of NUL bytes: its first item takes minutes to
// read, since NULs are dropped and the item never ends. A termination signal
// in the middle of it ends the program within seconds.
/// Waits until the program is a megabyte into BIG.TIC; its read position then.
/// Enter ends the banner's pauses early; the read starts after them.
std::optional<std::uint64_t> waitUntilReadingTheHugeFile(PtySession& s) {
    const auto end = std::chrono::steady_clock::now() + 30s;
    for (;;) {
        const std::optional<std::uint64_t> position = readPosition(s.pid(), "BIG.TIC");
        if (position && *position > 1'000'000) return position;
        if (std::chrono::steady_clock::now() >= end) return std::nullopt;
        s.send("\r");
        s.waitFor([] { return false; }, 100ms);
    }
}

TEST_F(BlockingStepsE2e, ATerminationSignalEndsTheReadOfAHugeTicFile) {
    writeHugeTicFile();
    for (const int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(signalName(signo));
        PtySession s(programIn(dir().path(), 'D'));
        ASSERT_TRUE(waitUntilReadingTheHugeFile(s));
        kill(s.pid(), signo);
        EXPECT_TRUE(endsAsForSignal(s, signo, 10s));
        expectEveryModeSame(s.initialModes(), s.modes());
    }
}

// F10 and Ctrl+Break during that read are for the next step, as everywhere: the
// read goes on (the in-process tests show them acted on once it is over); a
// termination signal then still ends it at once.
TEST_F(BlockingStepsE2e, ExitKeyAndBreakDuringTheReadOfAHugeTicFileWaitForTheNextStep) {
    writeHugeTicFile();
    PtySession s(programIn(dir().path(), 'D'));
    std::optional<std::uint64_t> position = waitUntilReadingTheHugeFile(s);
    ASSERT_TRUE(position);
    s.send("\x1b[21~");  // F10
    kill(s.pid(), SIGINT);
    // Well after both, the same read is still under way, 64 MB further on.
    const std::uint64_t before = *position;
    EXPECT_TRUE(s.waitFor(
        [&] {
            position = readPosition(s.pid(), "BIG.TIC");
            return position && *position > before + (64u << 20);
        },
        20s));
    EXPECT_EQ(0, s.findRow("*Break*"));
    EXPECT_EQ(0, s.findRow("Thanks for using Kestin!"));
    kill(s.pid(), SIGTERM);
    EXPECT_TRUE(endsAsForSignal(s, SIGTERM, 10s));
    expectEveryModeSame(s.initialModes(), s.modes());
}

// ---- A terminal that takes no more output ----

/// Fills the terminal's output, as a terminal whose reader has stopped leaves
/// it (a stalled connection, a paused line): bytes are written to the
/// terminal's own side until it takes no more, also a moment later (the
/// system moves what it holds on to the reader's side meanwhile). The bytes
/// written.
std::size_t fillTerminalOutput(const PtySession& s) {
    const int fd = open(ptsname(s.masterFd()), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return 0;
    const std::string block(1024, 'x');
    std::size_t total = 0;
    for (int round = 0; round < 100; ++round) {
        std::size_t now = 0;
        for (ssize_t n; (n = ::write(fd, block.data(), block.size())) > 0;) now += static_cast<std::size_t>(n);
        // The last room is taken a byte at a time.
        for (ssize_t n; (n = ::write(fd, block.data(), 1)) > 0;) now += static_cast<std::size_t>(n);
        total += now;
        if (now == 0 && round > 0) break;
        std::this_thread::sleep_for(50ms);
    }
    close(fd);
    return total;
}

/// Whether the terminal takes no more output now.
bool terminalFull(const PtySession& s) {
    const int fd = open(ptsname(s.masterFd()), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    const bool full = ::write(fd, "x", 1) < 0 && errno == EAGAIN;
    close(fd);
    return full;
}

// The terminal stops taking output while the program draws (a keystroke echoed
// at the utility's first question, the banner drawn again after a resize),
// and nobody reads it again: a termination signal still ends the program at
// once, as for that signal, with the terminal's modes given back, and no wait
// for the output to drain on the way out.
TEST_F(BlockingStepsE2e, ATerminationSignalEndsTheProgramWhileTheTerminalTakesNoOutput) {
    struct Place {
        std::string_view name;
        std::vector<std::string> args;
        std::function<bool(PtySession&)> reach;
        std::function<void(PtySession&)> draw;
    };
    const Place kPlaces[] = {
        {"the utility's first question", {"c"}, waitForFirstQuestion,
         [](PtySession& s) { s.send("Sysop"); }},
        {"the banner", {}, [](PtySession& s) { return s.waitForText(17, kVersionLine, 15s); },
         [](PtySession& s) {
             // A resize, with no look at the output (as PtySession::resize takes).
             struct winsize ws {};
             ws.ws_row = 24;
             ws.ws_col = 80;
             ioctl(s.masterFd(), TIOCSWINSZ, &ws);
         }},
    };
    writeSettings();
    for (const Place& p : kPlaces) {
        for (const int signo : {SIGTERM, SIGHUP, SIGQUIT}) {
            SCOPED_TRACE(std::string(p.name) + ", " + signalName(signo));
            PtySession s(programIn(dir().path(), 'D', p.args));
            ASSERT_TRUE(p.reach(s));
            ASSERT_GT(fillTerminalOutput(s), 0u);
            p.draw(s);
            // The program is left to run into the full terminal.
            std::this_thread::sleep_for(300ms);
            ASSERT_TRUE(terminalFull(s));
            const auto sent = std::chrono::steady_clock::now();
            kill(s.pid(), signo);
            const std::optional<int> code = s.waitExitUnread(5s);
            const auto took = std::chrono::steady_clock::now() - sent;
            EXPECT_TRUE(endedAsForSignal(s, code, signo));
            // At once; the bound leaves room for a loaded machine.
            EXPECT_LT(took, 3s);
            expectEveryModeSame(s.initialModes(), s.modes());
        }
    }
}

// ---- The key prompt after a report or "*Break*" ----

// The prompt waits for a key without limit; a termination signal ends it as
// anywhere else (what a shell shows is 128 + its number), not with the
// report's 255.
TEST_F(BlockingStepsE2e, ATerminationSignalAtTheKeyPromptEndsWithItsOwnCode) {
    const struct {
        std::string_view name;
        bool afterBreak;  ///< else after the report of a missing KESTIN.CFG
        int signo;
    } kCases[] = {
        {"report, SIGTERM", false, SIGTERM},
        {"report, SIGQUIT", false, SIGQUIT},
        {"*Break*, SIGTERM", true, SIGTERM},
        {"*Break*, SIGHUP", true, SIGHUP},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PtySession s(programIn(dir().path(), 'D'));
        if (c.afterBreak) {
            ASSERT_TRUE(s.waitForText(17, kVersionLine, 15s));
            kill(s.pid(), SIGINT);
            ASSERT_NE(0, s.waitForTextAnywhere("*Break*", 10s));
        } else {
            // No key: one would end the prompt. The banner's pauses run out.
            ASSERT_NE(0, s.waitForTextAnywhere("File not found in line 50", 20s));
        }
        ASSERT_TRUE(s.waitFor([&] { return s.findRow("Press any key to return to system") != 0 && asleep(s.pid()); }, 10s));
        kill(s.pid(), c.signo);
        EXPECT_TRUE(endsAsForSignal(s, c.signo, 10s));
        expectEveryModeSame(s.initialModes(), s.modes());
    }
}

}  // namespace
}  // namespace kestin::e2e
