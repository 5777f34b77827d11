// Signals as flags. The handlers only record (and the stop and crash handlers
// give the terminal back first); the program reads the flags on its own thread.
// Every signal whose default action would end the process is either acted on
// (SIGINT is Ctrl+Break; SIGPIPE and SIGXFSZ only make the write fail; a crash
// gives the terminal back and then takes its course) or recorded as a
// termination signal, which ends the program at the next step as SIGTERM does:
// files closed, the terminal given back, and then the signal itself at its
// default (exit code 128 + its number where the default would dump core). SIGTTIN
// and SIGTTOU keep their default: they stop a program that takes the terminal
// from the background, and that goes on when it is brought back.
// The signals stay unblocked all the time, so a flag is set the moment its
// signal comes and the next service operation sees it. Only at start are all
// but SIGINT, SIGCONT, SIGTERM, SIGHUP, the crash signals and the input signal
// held blocked instead (the rarer termination signals, some 45 of them, and the
// stop, the resize, SIGPIPE and SIGXFSZ), until the first
// frame has gone out or the first wait begins: their handlers are installed
// then (installLateSignalHandlers), and one that came meanwhile is taken at
// that moment. The first frame does not wait for their system calls, and none
// of them can end the program with the terminal raw. Each handler also wakes every sleeping wait (see the
// wake-up pipe, gWakeRead).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <initializer_list>

#include "platform/posix_internal.h"
#include "platform/signals.h"

namespace kestin {

namespace {

volatile std::sig_atomic_t gTermination = 0;  // a termination signal, by number
// Set by the first termination signal and never cleared: the program is on its
// way out, and waits for no output to the terminal any more.
volatile std::sig_atomic_t gTerminationCame = 0;
volatile std::sig_atomic_t gInterrupt = 0;    // SIGINT: Ctrl+Break
volatile std::sig_atomic_t gResized = 0;
volatile std::sig_atomic_t gContinued = 0;
// Bumped by every SIGWINCH and SIGCONT: the terminal's size read before may be
// out of date.
volatile std::sig_atomic_t gSizeGeneration = 0;
// The terminal whose input the system signals (SIGURG, see watchInputSignal),
// and whether input may have arrived on it since the last look.
volatile std::sig_atomic_t gSignalledFd = -1;
volatile std::sig_atomic_t gInputMayWait = 1;
// Counts every recorded signal; a wait compares it with the count it last saw.
volatile std::sig_atomic_t gSignalCount = 0;
std::sig_atomic_t gSeenCount = 0;

constexpr int kFlagSignals[] = {SIGINT, SIGWINCH, SIGCONT, SIGTSTP};
constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
// The signals besides the real-time ones whose default action ends the process
// and that the program takes as a request to end.
constexpr int kTerminationSignals[] = {
    SIGTERM, SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGSYS, SIGTRAP, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};

// Handled from the very start; the other termination signals wait for
// installLateSignalHandlers.
constexpr int kEarlyTerminationSignals[] = {SIGTERM, SIGHUP};
// The other signals whose handlers come with the late ones.
constexpr int kLateFlagSignals[] = {SIGWINCH};
constexpr int kLateWriteSignals[] = {SIGPIPE, SIGXFSZ};
// Set while the other termination signals are held blocked for their handlers.
bool gLateSignalsHeld = false;

struct sigaction gPrevious[NSIG];

// The stack the crash handlers run on: a crash from a stack overflow leaves
// none of the program's own. Untouched until a crash, so it costs no memory.
alignas(16) char gCrashStack[64 * 1024];

// The wake-up pipe. Each recorded signal also puts a byte into it, which every
// sleeping wait watches beside its descriptor: a signal that comes between the
// look at the flags and the sleep ends the sleep at once, with no signal mask
// to set and put back around every wait.
int gWakeRead = -1;
int gWakeWrite = -1;

// Sleeps longer than this end early (see waitForInput).
constexpr std::int64_t kLongSleepNs = 1'000'000'000;

void emptyWakePipe() {
    char bytes[64];
    while (gWakeRead >= 0 && ::read(gWakeRead, bytes, sizeof bytes) > 0) {
    }
}

// Made once, at the first handler's installing: the stop handler installs
// itself again, and then finds it made.
const sigset_t& programSignals() {
    static const sigset_t set = [] {
        sigset_t signals;
        sigemptyset(&signals);
        for (int s : kFlagSignals) sigaddset(&signals, s);
        for (int s = 1; s < NSIG; ++s) {
            if (posix::isTerminationSignal(s)) sigaddset(&signals, s);
        }
        return signals;
    }();
    return set;
}

void onFlagSignal(int signo) {
    int savedErrno = errno;
    noteSignal(signo);
    errno = savedErrno;
}

void installStopHandler();

// The default action back for `signo` (async-signal-safe).
void setDefaultAction(int signo) {
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    sigaction(signo, &dfl, nullptr);
}

// The set of `signo` alone.
sigset_t setOf(int signo) {
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, signo);
    return just;
}

// A stop (kill -TSTP; Ctrl-Z itself is an ordinary byte in raw mode) gives the
// terminal back, then stops for real with the default action. SIGTSTP is blocked
// inside its own handler, so it is unblocked before it is raised again. In an
// orphaned process group the system discards the stop and raise() returns at
// once; either way the terminal is taken again straight after.
void onStop(int) {
    int savedErrno = errno;
    posix::restoreTerminalNow();
    setDefaultAction(SIGTSTP);
    const sigset_t stop = setOf(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop, nullptr);
    raise(SIGTSTP);
    // Continued.
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    installStopHandler();
    noteSignal(SIGCONT);
    errno = savedErrno;
}

// A crash gives the terminal back, then lets the signal do what it did before
// (the default action, or a sanitizer's report): it is raised again with the
// earlier handler, and delivered as soon as this handler returns. It runs on a
// stack of its own (gCrashStack), so a stack overflow is no exception.
void onCrash(int signo) {
    posix::restoreTerminalNow();
    sigaction(signo, &gPrevious[signo], nullptr);
    raise(signo);
}

void install(int signo, void (*handler)(int), int flags) {
    struct sigaction sa {};
    sa.sa_handler = handler;
    sa.sa_flags = flags;
    // No other signal of the program interrupts a handler.
    sa.sa_mask = programSignals();
    sigaction(signo, &sa, &gPrevious[signo]);
}

void installStopHandler() { install(SIGTSTP, onStop, SA_RESTART); }

bool isEarlyTerminationSignal(int signo) {
    for (int s : kEarlyTerminationSignals) {
        if (s == signo) return true;
    }
    return false;
}

/// The signals whose handlers come after the first frame.
sigset_t lateSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s = 1; s < NSIG; ++s) {
        if (posix::isTerminationSignal(s) && !isEarlyTerminationSignal(s)) sigaddset(&set, s);
    }
    for (int s : kLateFlagSignals) sigaddset(&set, s);
    for (int s : kLateWriteSignals) sigaddset(&set, s);
    sigaddset(&set, SIGTSTP);
    return set;
}

void onFailedWrite(int) {}

// Input arrived at the terminal (or its output drained): the next look at it
// has to ask the system. Nothing else: a sleeping wait watches the terminal
// itself, so this signal needs no wake-up of its own.
void onInputSignal(int) { gInputMayWait = 1; }

}  // namespace

void noteSignal(int signo) {
    if (signo == kSigInt) {
        gInterrupt = 1;
    } else if (signo == SIGWINCH) {
        gResized = 1;
        gSizeGeneration = gSizeGeneration + 1;
    } else if (signo == SIGCONT) {
        gContinued = 1;
        gSizeGeneration = gSizeGeneration + 1;
    } else if (posix::isTerminationSignal(signo)) {
        gTermination = signo;
        gTerminationCame = 1;
    } else {
        return;
    }
    gSignalCount = gSignalCount + 1;
    if (gWakeWrite >= 0) {
        const char byte = 1;
        // A full pipe already holds a wake-up.
        [[maybe_unused]] const ssize_t n = ::write(gWakeWrite, &byte, 1);
    }
}

void installSignalHandlers() {
    if (gWakeRead < 0) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) == 0) {
            gWakeRead = fds[0];
            gWakeWrite = fds[1];
        }
    }
    for (int s : {SIGINT, SIGCONT}) install(s, onFlagSignal, SA_RESTART);
    for (int s : kEarlyTerminationSignals) install(s, onFlagSignal, SA_RESTART);
    stack_t crashStack {};
    crashStack.ss_sp = gCrashStack;
    crashStack.ss_size = sizeof gCrashStack;
    sigaltstack(&crashStack, nullptr);
    for (int s : kCrashSignals) install(s, onCrash, SA_ONSTACK);
    // The terminal's input signal (watchInputSignal). SIGURG, whose default is
    // to be ignored: a system that hands the signal to the terminal's whole
    // foreground process group for the moment it is switched on harms no
    // other program of that group.
    struct sigaction input {};
    input.sa_handler = onInputSignal;
    input.sa_flags = SA_RESTART;
    sigemptyset(&input.sa_mask);
    sigaction(SIGURG, &input, nullptr);
    // The program's signals must not stay blocked from whoever started it.
    sigset_t ours = programSignals();
    sigprocmask(SIG_UNBLOCK, &ours, nullptr);
    // ... but for the rarer termination signals, until their handlers come.
    const sigset_t late = lateSignals();
    sigprocmask(SIG_BLOCK, &late, nullptr);
    gLateSignalsHeld = true;
}

int takeTerminationSignal() {
    int signo = gTermination;
    if (signo != 0) gTermination = 0;
    return signo;
}

bool takeInterruptSignal() {
    if (gInterrupt == 0) return false;
    gInterrupt = 0;
    return true;
}

bool endsBySignalItself(int signo) {
    for (int s : {SIGQUIT, SIGXCPU, SIGSYS, SIGTRAP}) {
        if (s == signo) return false;
    }
    return posix::isTerminationSignal(signo);
}

void raiseAtDefault(int signo) {
    std::fflush(nullptr);
    setDefaultAction(signo);
    const sigset_t just = setOf(signo);
    // Delivered at once, or, where it is blocked, as it is unblocked.
    raise(signo);
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
}

namespace posix {

bool isTerminationSignal(int signo) {
    for (int s : kTerminationSignals) {
        if (s == signo) return true;
    }
    return signo >= SIGRTMIN && signo <= SIGRTMAX;
}

bool takeResized() {
    if (gResized == 0) return false;
    gResized = 0;
    return true;
}

int sizeGeneration() { return gSizeGeneration; }

void watchInputSignal(int fd, bool on) {
    // Switched on, input may have come while it was off.
    gInputMayWait = 1;
    gSignalledFd = on ? fd : -1;
}

bool takeContinued() {
    if (gContinued == 0) return false;
    gContinued = 0;
    return true;
}

namespace {

// A wait's time limit for ppoll (negative: none, and the timespec unused).
struct timespec timespecOf(std::int64_t timeoutNs) {
    struct timespec ts {};
    if (timeoutNs >= 0) {
        ts.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
    }
    return ts;
}

// Whether a signal came since the last wait that returned Signal; it counts as
// seen from now on, and the wake-up pipe is emptied of it.
bool takeSignalSinceLastWake() {
    if (gSignalCount == gSeenCount) return false;
    gSeenCount = gSignalCount;
    emptyWakePipe();
    return true;
}

// A look without sleeping (the console does one at every operation while F10
// is armed) cannot sleep through a signal: no masks needed.
Wake lookWithoutSleeping(int fd) {
    if (takeSignalSinceLastWake()) return Wake::Signal;
    if (fd < 0) return Wake::Timeout;
    // The terminal says when input comes: with no signal since the last
    // look, nothing has, and the look costs nothing.
    const bool signalled = fd == gSignalledFd;
    if (signalled) {
        if (gInputMayWait == 0) return Wake::Timeout;
        gInputMayWait = 0;
    }
    struct pollfd pfd {};
    pfd.fd = fd;
    pfd.events = POLLIN;
    int n = poll(&pfd, 1, 0);
    if (n != 0 && signalled) gInputMayWait = 1;
    if (n < 0) return errno == EINTR ? Wake::Signal : Wake::HangUp;
    if (n == 0) return Wake::Timeout;
    return (pfd.revents & POLLIN) ? Wake::Ready : Wake::HangUp;
}

// The sleep of a wait, watching the wake-up pipe beside `fd`.
Wake sleepWatchingWakePipe(int fd, std::int64_t timeoutNs) {
    // The system lets a sleep of t end up to t/1000 late (t/200 for a niced
    // program, at most 100 ms), which for a long pause is more than a clock
    // tick: a long sleep ends a little early instead, and the caller, finding
    // its deadline not yet reached, sleeps the short rest, which is then late by
    // next to nothing.
    if (timeoutNs > kLongSleepNs) timeoutNs -= timeoutNs / 64;
    struct pollfd pfds[2] {};
    pfds[0].fd = gWakeRead;
    pfds[0].events = POLLIN;
    pfds[1].fd = fd;
    pfds[1].events = POLLIN;
    const struct timespec ts = timespecOf(timeoutNs);
    // Whatever the terminal holds now, this sleep sees; a signal after it
    // marks what comes later.
    const bool signalled = fd >= 0 && fd == gSignalledFd;
    if (signalled) gInputMayWait = 0;
    const int n = ppoll(pfds, fd >= 0 ? 2 : 1, timeoutNs >= 0 ? &ts : nullptr, nullptr);
    const int err = errno;
    if (signalled && n != 0) gInputMayWait = 1;
    if (n < 0 || (pfds[0].revents & POLLIN)) {
        if (n < 0 && err != EINTR) return Wake::HangUp;
        // A signal: its handler has run (EINTR), or it came just before the sleep.
        gSeenCount = gSignalCount;
        emptyWakePipe();
        errno = err;
        return Wake::Signal;
    }
    if (n == 0) return Wake::Timeout;
    // Bytes first, even from a terminal that has hung up: the read tells the rest.
    return (pfds[1].revents & POLLIN) ? Wake::Ready : Wake::HangUp;
}

}  // namespace

// The wait without the wake pipe (it could not be made, or the handlers were
// never installed): the signals are blocked from the look at the flags to the
// sleep, which unblocks them atomically.
Wake waitMasked(int fd, std::int64_t timeoutNs) {
    sigset_t ours = programSignals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &ours, &before);
    if (gSignalCount != gSeenCount) {
        gSeenCount = gSignalCount;
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return Wake::Signal;
    }
    sigset_t during = before;
    for (int s = 1; s < NSIG; ++s) {
        if (sigismember(&ours, s) == 1) sigdelset(&during, s);
    }

    struct pollfd pfd {};
    pfd.fd = fd;
    pfd.events = POLLIN;
    const struct timespec ts = timespecOf(timeoutNs);
    const bool signalled = fd >= 0 && fd == gSignalledFd;
    if (signalled) gInputMayWait = 0;
    int n = ppoll(fd >= 0 ? &pfd : nullptr, fd >= 0 ? 1 : 0, timeoutNs >= 0 ? &ts : nullptr, &during);
    int err = errno;
    if (signalled && n != 0) gInputMayWait = 1;

    Wake wake;
    if (n < 0) {
        wake = err == EINTR ? Wake::Signal : Wake::HangUp;
        // Read while the signals are still blocked: one that comes later is counted anew.
        if (err == EINTR) gSeenCount = gSignalCount;
    } else if (n == 0) {
        wake = Wake::Timeout;
    } else if (pfd.revents & POLLIN) {
        // Bytes first, even from a terminal that has hung up: the read tells the rest.
        wake = Wake::Ready;
    } else {
        wake = Wake::HangUp;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    errno = err;
    return wake;
}

void installLateSignalHandlers() {
    if (!gLateSignalsHeld) return;
    gLateSignalsHeld = false;
    const sigset_t late = lateSignals();
    for (int s = 1; s < NSIG; ++s) {
        if (posix::isTerminationSignal(s) && sigismember(&late, s) == 1) install(s, onFlagSignal, SA_RESTART);
    }
    for (int s : kLateFlagSignals) install(s, onFlagSignal, SA_RESTART);
    installStopHandler();
    // A closed standard output must not kill the program with the terminal raw:
    // writes then fail with EPIPE instead; nor must a file grown to the size
    // limit (ulimit -f): the write fails with EFBIG, reported as a full disk.
    // Handlers rather than SIG_IGN, so that the commands the program starts get
    // the default action back at exec.
    for (int s : kLateWriteSignals) install(s, onFailedWrite, SA_RESTART);
    sigprocmask(SIG_UNBLOCK, &late, nullptr);
}

Wake waitForInput(int fd, std::int64_t timeoutNs) {
    // No wait unblocks a termination signal that has no handler yet.
    installLateSignalHandlers();
    if (timeoutNs == 0) return lookWithoutSleeping(fd);
    if (gWakeRead < 0) return waitMasked(fd, timeoutNs);
    if (takeSignalSinceLastWake()) return Wake::Signal;
    return sleepWatchingWakePipe(fd, timeoutNs);
}

Wake waitWritable(int fd) {
    // Without the wake-up pipe a signal just before the sleep could be slept
    // through: the sleep is then cut into short ones.
    constexpr int kLookAgainMs = 100;
    for (;;) {
        if (gTerminationCame != 0) return Wake::Signal;
        struct pollfd pfds[2] {};
        pfds[0].fd = fd;
        pfds[0].events = POLLOUT;
        pfds[1].fd = gWakeRead;
        pfds[1].events = POLLIN;
        const int n = poll(pfds, gWakeRead >= 0 ? 2 : 1, gWakeRead >= 0 ? -1 : kLookAgainMs);
        if (n < 0 && errno != EINTR) return Wake::HangUp;
        if (n > 0 && (pfds[0].revents & POLLOUT)) return Wake::Ready;
        if (n > 0 && (pfds[0].revents & (POLLHUP | POLLERR | POLLNVAL))) return Wake::HangUp;
        // Another signal: the next wait for input still learns of it from the
        // count, so the pipe can be emptied here.
        if (n > 0 && (pfds[1].revents & POLLIN)) emptyWakePipe();
    }
}

void writeAll(int fd, const void* data, std::size_t size, bool (*roomCame)(int fd)) {
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, bytes, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN && roomCame != nullptr && roomCame(fd)) continue;
        if (n <= 0) return;
        bytes += n;
        size -= static_cast<std::size_t>(n);
    }
}

std::int64_t nanosUntil(Clock::time_point deadline) {
    if (deadline == Clock::never()) return -1;
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Clock::duration::zero()) return 0;
    return std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
}

void sleepUntil(Clock::time_point deadline) {
    if (deadline == Clock::never()) {
        waitForInput(-1, -1);
        return;
    }
    while (std::int64_t wait = nanosUntil(deadline)) {
        if (waitForInput(-1, wait) == Wake::Signal) break;
    }
}

bool hasHungUp(int fd) {
    struct pollfd pfd {};
    pfd.fd = fd;
    pfd.events = POLLIN;
    int n;
    do n = poll(&pfd, 1, 0);
    while (n < 0 && errno == EINTR);
    return n > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace posix
}  // namespace kestin
