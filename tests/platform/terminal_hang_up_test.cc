// The real terminal on a pseudo-terminal of its own, in a child process whose
// controlling terminal it is: the other end closes, and the terminal has to
// tell a hang-up from a key.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "platform/signals.h"
#include "platform/terminal.h"
#include "tests/support/pseudo_terminal.h"

namespace kestin {
namespace {

// What the child reports by its exit code.
enum ChildResult {
    kHangUpTaken = 0,
    kNoSession = 20,
    kNoTerminal,
    kNotToldToGoOn,
    kWaitEndedAsForAKey,
    kScreenStillThere,
    kNoHangUpSignalRecorded,
};

// In the child: a session whose controlling terminal is the pseudo-terminal
// `slaveName`, the program's signal handlers, the terminal opened as the
// program opens it. SIGHUP and SIGCONT, which the system sends the session
// leader at the hang-up, are held off: they stand for those signals coming
// later than the terminal itself reads as hung up. Once the terminal is open
// (a byte on `ready`) and the other end has closed (a byte on `goOn`), one
// wait that a key would end.
[[noreturn]] void runChild(const char* slaveName, int ready, int goOn) {
    if (setsid() < 0) _exit(kNoSession);
    const int slave = open(slaveName, O_RDWR);
    if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(kNoSession);
    installSignalHandlers();
    sigset_t late;
    sigemptyset(&late);
    sigaddset(&late, SIGHUP);
    sigaddset(&late, SIGCONT);
    sigprocmask(SIG_BLOCK, &late, nullptr);
    setenv("TERM", "xterm", 1);
    std::unique_ptr<Terminal> terminal = openTerminal();
    close(slave);
    if (!terminal->hasScreen()) _exit(kNoTerminal);
    // Nothing left over: only what the wait notices is counted.
    takeTerminationSignal();

    char byte = 1;
    if (write(ready, &byte, 1) != 1) _exit(kNotToldToGoOn);
    close(ready);
    if (read(goOn, &byte, 1) != 1) _exit(kNotToldToGoOn);
    // A deadline far beyond the time the wait takes either way. A wait also
    // ends for a signal that came before it (the test process may have raised
    // some before this child was forked): the program then looks at its
    // events and waits again, and so does this.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool readable = false;
    while (!(readable = terminal->waitReadable(deadline)) && terminal->hasScreen() &&
           std::chrono::steady_clock::now() < deadline) {
    }
    if (readable) _exit(kWaitEndedAsForAKey);
    if (terminal->hasScreen()) _exit(kScreenStillThere);
    if (takeTerminationSignal() != SIGHUP) _exit(kNoHangUpSignalRecorded);
    _exit(kHangUpTaken);
}

TEST(PosixTerminal, AHangUpEndsAWaitForAKeyAsSighupEvenBeforeTheSystemsSighup) {
    PseudoTerminal pty;
    ASSERT_EQ("", openPseudoTerminal(pty));
    const int master = pty.master;
    const char* slaveName = pty.slaveName.c_str();
    int ready[2];
    int goOn[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(goOn));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(master);
        close(ready[0]);
        close(goOn[1]);
        runChild(slaveName, ready[1], goOn[0]);
    }
    close(ready[1]);
    close(goOn[0]);
    // The child holds the terminal (or has given up: no byte, and its code says why).
    char byte = 0;
    const bool childReady = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    // The whole hang-up of the child's terminal is done once close returns.
    close(master);
    if (childReady) {
        EXPECT_EQ(1, write(goOn[1], &byte, 1));
    }
    close(goOn[1]);

    // A generous limit, only so that a wait that never ends fails the test
    // instead of hanging it.
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pid_t reaped = 0;
    while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < limit) {
        usleep(10'000);
    }
    if (reaped == 0) {
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
        FAIL() << "the child's wait did not end";
    }
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
    EXPECT_EQ(kHangUpTaken, WEXITSTATUS(status));
}

}  // namespace
}  // namespace kestin
