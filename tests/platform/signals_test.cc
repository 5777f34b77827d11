// Signals as flags, and the waits they cut short. Real signals are raised at the
// test process itself, with the program's handlers installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>

#include "platform/posix_internal.h"
#include "platform/signals.h"
#include "platform/terminal.h"

namespace kestin {
namespace {

class Signals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        installSignalHandlers();
        posix::installLateSignalHandlers();
    }
    void SetUp() override {
        // Nothing left over from an earlier test.
        takeTerminationSignal();
        takeInterruptSignal();
    }
};

TEST_F(Signals, TerminationSignalsAreRecordedByNumberAndTakenOnce) {
    // Every signal whose default action would end the process, but those the
    // program acts on otherwise.
    for (int signo : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGPWR, SIGSYS,
                      SIGTRAP, SIGSTKFLT, SIGIO, SIGRTMIN, SIGRTMIN + 5, SIGRTMAX}) {
        SCOPED_TRACE(signo);
        raise(signo);
        EXPECT_EQ(signo, takeTerminationSignal());
        EXPECT_EQ(0, takeTerminationSignal());
        EXPECT_FALSE(takeInterruptSignal());
    }
}

TEST(SignalsAtStart, TheRarerTerminationSignalsWaitForTheirHandlersAndAreTakenThen) {
    // In a child of its own, whose handlers are not yet all installed: a rarer
    // termination signal that comes before the first frame neither ends the
    // process nor is lost; the handlers installed, it is taken as any other.
    // SIGTERM is handled from the start.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        installSignalHandlers();
        int failures = 0;
        raise(SIGTERM);
        if (takeTerminationSignal() != SIGTERM) failures |= 1;
        raise(SIGRTMIN + 3);
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGRTMIN + 3) != 1 || takeTerminationSignal() != 0) failures |= 2;
        posix::installLateSignalHandlers();
        if (takeTerminationSignal() != SIGRTMIN + 3) failures |= 4;
        // From then on each is taken the moment it comes.
        raise(SIGUSR1);
        if (takeTerminationSignal() != SIGUSR1) failures |= 8;
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(0, WEXITSTATUS(status)) << "failed checks, as bits";
}

// A termination signal whose default ends a process without a core file ends
// the program by the signal itself; one whose default dumps core, with 128 +
// its number. raiseAtDefault ends a child that has the program's handlers and
// holds the signal blocked, as the end of a run finds it, by that signal.
TEST(SignalsAtTheEnd, TheProgramEndsByTheSignalWhereItsDefaultDumpsNoCore) {
    for (int signo : {SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPWR, SIGSTKFLT, SIGIO,
                      SIGRTMIN, SIGRTMIN + 2, SIGRTMAX}) {
        SCOPED_TRACE(signo);
        EXPECT_TRUE(endsBySignalItself(signo));
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            installSignalHandlers();
            posix::installLateSignalHandlers();
            sigset_t just;
            sigemptyset(&just);
            sigaddset(&just, signo);
            sigprocmask(SIG_BLOCK, &just, nullptr);
            raiseAtDefault(signo);
            _exit(1);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        ASSERT_TRUE(WIFSIGNALED(status)) << "exited with " << WEXITSTATUS(status);
        EXPECT_EQ(signo, WTERMSIG(status));
    }
    for (int signo : {SIGQUIT, SIGXCPU, SIGSYS, SIGTRAP, SIGINT, SIGPIPE, SIGXFSZ, SIGSEGV, SIGKILL}) {
        SCOPED_TRACE(signo);
        EXPECT_FALSE(endsBySignalItself(signo));
    }
}

TEST_F(Signals, InterruptIsCtrlBreakAndTakenOnce) {
    raise(SIGINT);
    EXPECT_TRUE(takeInterruptSignal());
    EXPECT_FALSE(takeInterruptSignal());
    EXPECT_EQ(0, takeTerminationSignal());
}

TEST_F(Signals, BrokenPipeAndFileSizeLimitDoNotEndTheProgram) {
    for (int signo : {SIGPIPE, SIGXFSZ}) {
        SCOPED_TRACE(signo);
        raise(signo);
        EXPECT_EQ(0, takeTerminationSignal());
        EXPECT_FALSE(takeInterruptSignal());
    }
}

TEST_F(Signals, ALookAtSignalledInputAsksOnlyAfterItsSignal) {
    // A pipe whose read end signals its input as the terminal does.
    int fds[2];
    ASSERT_EQ(0, pipe(fds));
    const int flags = fcntl(fds[0], F_GETFL);
    ASSERT_EQ(0, fcntl(fds[0], F_SETSIG, SIGURG));
    ASSERT_EQ(0, fcntl(fds[0], F_SETOWN, getpid()));
    ASSERT_EQ(0, fcntl(fds[0], F_SETFL, flags | O_ASYNC));
    posix::waitForInput(-1, 0);   // takes any signal an earlier test left counted
    posix::watchInputSignal(fds[0], true);
    using posix::Wake;
    EXPECT_EQ(Wake::Timeout, posix::waitForInput(fds[0], 0));
    ASSERT_EQ(1, write(fds[1], "k", 1));   // the signal comes with the byte
    EXPECT_EQ(Wake::Ready, posix::waitForInput(fds[0], 0));
    char byte = 0;
    ASSERT_EQ(1, read(fds[0], &byte, 1));
    EXPECT_EQ(Wake::Timeout, posix::waitForInput(fds[0], 0));
    // A byte without its signal: a look that does not sleep trusts the signal
    // and asks nothing ...
    ASSERT_EQ(0, fcntl(fds[0], F_SETFL, flags));
    ASSERT_EQ(1, write(fds[1], "k", 1));
    EXPECT_EQ(Wake::Timeout, posix::waitForInput(fds[0], 0));
    // ... while a sleeping wait watches the descriptor itself.
    EXPECT_EQ(Wake::Ready, posix::waitForInput(fds[0], 1'000'000'000));
    // Not watched, every look asks.
    ASSERT_EQ(1, read(fds[0], &byte, 1));
    ASSERT_EQ(1, write(fds[1], "k", 1));
    posix::watchInputSignal(fds[0], false);
    EXPECT_EQ(Wake::Ready, posix::waitForInput(fds[0], 0));
    close(fds[0]);
    close(fds[1]);
}

TEST_F(Signals, HeadlessWaitForAKeyWithoutLimitEndsAtOnce) {
    auto terminal = makeHeadlessTerminal();
    EXPECT_FALSE(terminal->hasScreen());
    EXPECT_EQ(std::nullopt, terminal->nextKey(Clock::never()));
    EXPECT_FALSE(terminal->waitReadable(Clock::never()));
    EXPECT_EQ(std::nullopt, terminal->nextKey(std::chrono::steady_clock::now()));
}

TEST_F(Signals, SignalThatCameBeforeTheWaitEndsItAtOnce) {
    // Recorded before the wait starts (between the program's look at the flags
    // and its sleep): the wait must not sleep through it to the deadline, which
    // lies far beyond the limit checked here.
    auto terminal = makeHeadlessTerminal();
    for (bool readable : {false, true}) {
        SCOPED_TRACE(readable ? "waitReadable" : "nextKey");
        raise(SIGINT);
        auto start = std::chrono::steady_clock::now();
        auto deadline = start + std::chrono::minutes(2);
        if (readable) EXPECT_FALSE(terminal->waitReadable(deadline));
        else EXPECT_EQ(std::nullopt, terminal->nextKey(deadline));
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::minutes(1));
        EXPECT_TRUE(takeInterruptSignal());
    }
}

}  // namespace
}  // namespace kestin
