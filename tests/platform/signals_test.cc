// Signals as flags, and the waits they cut short. Real signals are raised at the
// test process itself, with the program's handlers installed.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "platform/signals.h"
#include "platform/terminal.h"

namespace kestin {
namespace {

class Signals : public ::testing::Test {
protected:
    static void SetUpTestSuite() { installSignalHandlers(); }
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
