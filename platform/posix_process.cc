// Child programs on POSIX. Each command runs beneath a keeper: a forked copy of
// the program that marks itself a child subreaper, starts the command and
// reaps whatever ends beneath it. A process the command starts
// therefore stays beneath the keeper even when its own parent has ended, and
// the processes beneath the keeper are exactly those of the command. The
// keeper ends as soon as the command's interpreter has ended by itself; what
// the command left running on purpose (a daemon) then goes to the system's
// reaper, as it would without the keeper. The program itself thus never has
// more than this one child, no orphan ever becomes its child, and no SIGCHLD
// handler cuts its waits short.
//
// A termination signal for the program while the command runs ends the whole
// command: the keeper is told to stay until nothing is left beneath it, every
// process beneath it gets the signal, and after a grace period whatever still
// runs is killed. The keeper and the command stay in the program's process
// group, so Ctrl-C, Ctrl-\ and Ctrl-Z typed into the command reach them all.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/posix_internal.h"
#include "platform/process.h"
#include "platform/signals.h"

extern char** environ;

namespace kestin {

namespace {

using Steady = std::chrono::steady_clock;

/// How long the processes of a command have to end after the signal, and then
/// after SIGKILL.
constexpr auto kEndGrace = std::chrono::seconds(5);
constexpr auto kKillGrace = std::chrono::seconds(2);

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signo = 1; signo < NSIG; ++signo) {
        if (posix::isTerminationSignal(signo)) sigaddset(&set, signo);
    }
    return set;
}

// Sets SIGINT and SIGQUIT to be ignored and blocks the termination signals for
// as long as it lives; the wait lets them through only while it sleeps, so a
// signal can never slip in between looking at the flags and going to sleep.
class SignalsDuringCommand {
public:
    SignalsDuringCommand() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &savedInt_);
        sigaction(SIGQUIT, &ignore, &savedQuit_);
        const sigset_t block = terminationSignals();
        sigprocmask(SIG_BLOCK, &block, &savedMask_);
    }
    ~SignalsDuringCommand() {
        sigprocmask(SIG_SETMASK, &savedMask_, nullptr);
        sigaction(SIGINT, &savedInt_, nullptr);
        sigaction(SIGQUIT, &savedQuit_, nullptr);
    }
    SignalsDuringCommand(const SignalsDuringCommand&) = delete;
    SignalsDuringCommand& operator=(const SignalsDuringCommand&) = delete;

    const sigset_t* maskWhileWaiting() const { return &savedMask_; }

private:
    struct sigaction savedInt_ {};
    struct sigaction savedQuit_ {};
    sigset_t savedMask_{};
};

int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    errno = ENOSYS;
    return -1;
#endif
}

int sendThroughPidFd(int pidFd, int signo) {
#ifdef SYS_pidfd_send_signal
    return static_cast<int>(syscall(SYS_pidfd_send_signal, pidFd, signo, nullptr, 0));
#else
    (void)pidFd;
    (void)signo;
    errno = ENOSYS;
    return -1;
#endif
}

// Reaps the child if it has ended.
bool childEnded(pid_t pid) {
    int status = 0;
    for (;;) {
        const pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) return true;
        if (got == 0) return false;
        if (errno == EINTR) continue;
        return true;  // ECHILD: reaped elsewhere; nothing left to wait for
    }
}

/// Sleeps until the child behind `pidFd` (-1: none to watch) ends, a signal
/// that `mask` lets through comes, or `timeoutNs` passes (negative: no limit).
void sleepOnChild(int pidFd, std::int64_t timeoutNs, const sigset_t* mask) {
    // Kernels without process descriptors: look again now and then.
    constexpr std::int64_t kLookAgainNs = 50'000'000;
    if (pidFd < 0 && (timeoutNs < 0 || timeoutNs > kLookAgainNs)) timeoutNs = kLookAgainNs;
    timespec ts{};
    if (timeoutNs >= 0) {
        ts.tv_sec = static_cast<time_t>(timeoutNs / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(timeoutNs % 1'000'000'000);
    }
    pollfd watch{pidFd, POLLIN, 0};
    ppoll(pidFd >= 0 ? &watch : nullptr, pidFd >= 0 ? 1 : 0, timeoutNs >= 0 ? &ts : nullptr, mask);
}

// ---- The processes beneath the keeper, from /proc ----

struct ProcessEntry {
    pid_t pid = 0;
    pid_t parent = 0;
    char state = '?';
};

/// The parent and state of process `pid` from /proc/<pid>/stat.
bool readProcessEntry(pid_t pid, ProcessEntry& entry) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char text[512];
    ssize_t got;
    do got = ::read(fd, text, sizeof text - 1);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    // "pid (name) state parent ...": the name may hold blanks and parentheses,
    // so the fields after it are found from its last closing parenthesis.
    const char* close = std::strrchr(text, ')');
    if (close == nullptr) return false;
    char state = '?';
    long parent = 0;
    if (std::sscanf(close + 1, " %c %ld", &state, &parent) != 2) return false;
    entry.pid = pid;
    entry.parent = static_cast<pid_t>(parent);
    entry.state = state;
    return true;
}

std::vector<ProcessEntry> listProcesses() {
    std::vector<ProcessEntry> list;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return list;
    while (const dirent* d = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || end == d->d_name || *end != '\0') continue;
        ProcessEntry entry;
        if (readProcessEntry(static_cast<pid_t>(pid), entry)) list.push_back(entry);
    }
    closedir(proc);
    return list;
}

/// Every process beneath `root` (not `root` itself), parents before children.
std::vector<ProcessEntry> processesBeneath(pid_t root) {
    const std::vector<ProcessEntry> all = listProcesses();
    std::vector<ProcessEntry> found;
    std::vector<pid_t> parents{root};
    for (std::size_t next = 0; next < parents.size(); ++next) {
        for (const ProcessEntry& p : all) {
            if (p.parent == parents[next]) {
                found.push_back(p);
                parents.push_back(p.pid);
            }
        }
    }
    return found;
}

/// Sends `signo` to every process beneath `root`, and SIGCONT after it to the
/// stopped ones, which would otherwise hold it until they were continued. A
/// process is reached through a descriptor of its own, checked to be still
/// beneath `root`, so a number that has gone to another process meanwhile is
/// never signalled.
void signalEverythingBeneath(pid_t root, int signo) {
    const std::vector<ProcessEntry> beneath = processesBeneath(root);
    std::vector<pid_t> tree{root};
    for (const ProcessEntry& p : beneath) tree.push_back(p.pid);
    for (const ProcessEntry& p : beneath) {
        if (p.state == 'Z' || p.state == 'X') continue;  // ended already
        const int pidFd = openPidFd(p.pid);
        if (pidFd < 0 && errno != ENOSYS) continue;  // gone meanwhile
        ProcessEntry now;
        const bool stillOurs =
            readProcessEntry(p.pid, now) && std::find(tree.begin(), tree.end(), now.parent) != tree.end();
        if (stillOurs) {
            const bool stopped = now.state == 'T';
            if (pidFd >= 0) {
                sendThroughPidFd(pidFd, signo);
                if (stopped) sendThroughPidFd(pidFd, SIGCONT);
            } else {
                kill(p.pid, signo);
                if (stopped) kill(p.pid, SIGCONT);
            }
        }
        if (pidFd >= 0) ::close(pidFd);
    }
}

// ---- The keeper ----

volatile std::sig_atomic_t gKeeperEnding = 0;

void onKeeperEnding(int) { gKeeperEnding = 1; }

/// What the keeper needs to start the command, made ready before the fork.
struct Launch {
    const char* program = nullptr;
    char* const* argv = nullptr;
    const char* directory = nullptr;
    int reportFd = -1;  ///< close-on-exec: a host error goes here when the start fails
};

// The command itself, in the keeper's forked child: every signal at its
// default and none blocked, then the program. The dispositions are set by the
// system call itself, since the C library refuses to touch the two signals it
// keeps for its threads (and its posix_spawn leaves those two ignored in the
// program it starts). An all-zero kernel sigaction is SIG_DFL with no flags and
// an empty mask.
[[noreturn]] void startCommand(const Launch& launch) {
    const unsigned char defaultAction[64] = {};
    constexpr long kKernelSigsetSize = (NSIG - 1) / 8;
    for (int signo = 1; signo < NSIG; ++signo) {
        if (signo == SIGKILL || signo == SIGSTOP) continue;
        syscall(SYS_rt_sigaction, signo, defaultAction, nullptr, kKernelSigsetSize);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int error = 0;
    if (::chdir(launch.directory) != 0) {
        error = errno;
    } else {
        ::execve(launch.program, launch.argv, environ);
        error = errno;
    }
    posix::writeAll(launch.reportFd, &error, sizeof error);
    _exit(127);
}

// The keeper, in the forked child. It keeps SIGINT and SIGQUIT ignored (Ctrl-C
// belongs to the command) and takes every termination signal as word that the
// command is being ended: from then on it stays until nothing is left beneath
// it. Every other signal has its default, so Ctrl-Z stops it with the command.
[[noreturn]] void runKeeper(const Launch& launch) {
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    for (int signo = 1; signo < NSIG; ++signo) {
        if (signo == SIGINT || signo == SIGQUIT || signo == SIGKILL || signo == SIGSTOP) continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = posix::isTerminationSignal(signo) ? onKeeperEnding : SIG_DFL;
        sigaction(signo, &action, nullptr);  // fails harmlessly for numbers the C library keeps
    }
    // The termination signals are still blocked, as in the program: one that
    // comes now is taken once the command has started.
    const pid_t command = fork();
    if (command == 0) startCommand(launch);
    if (command < 0) {
        const int error = errno;
        posix::writeAll(launch.reportFd, &error, sizeof error);
        _exit(1);
    }
    ::close(launch.reportFd);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    bool commandEnded = false;
    for (;;) {
        if (commandEnded && gKeeperEnding == 0) _exit(0);
        int status = 0;
        const pid_t got = waitpid(-1, &status, 0);
        if (got == command) commandEnded = true;
        if (got < 0 && errno == ECHILD) _exit(0);
    }
}

/// Waits up to `limit` for the keeper to end; true when it has (and is reaped).
bool keeperEndsWithin(pid_t keeper, int pidFd, Steady::duration limit) {
    const Steady::time_point deadline = Steady::now() + limit;
    for (;;) {
        if (childEnded(keeper)) return true;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Steady::now()).count();
        if (left <= 0) return false;
        // The termination signals stay blocked: the command is being ended already.
        sleepOnChild(pidFd, left, nullptr);
    }
}

/// Ends the command beneath `keeper` after the termination signal `signo`.
void endCommand(pid_t keeper, int pidFd, int signo) {
    // A hang-up is passed on as itself: the command's processes may tell it
    // from a request to end. Every other signal becomes SIGTERM, so that the
    // command's processes end as they would when asked, without a core file.
    const int passed = signo == kSigHup ? kSigHup : kSigTerm;
    kill(keeper, passed);
    kill(keeper, SIGCONT);
    signalEverythingBeneath(keeper, passed);
    if (keeperEndsWithin(keeper, pidFd, kEndGrace)) return;
    signalEverythingBeneath(keeper, SIGKILL);
    // A process that cannot be killed at once (waiting on a device) is not
    // waited for beyond this; the keeper reaps it later.
    keeperEndsWithin(keeper, pidFd, kKillGrace);
}

class PosixProcesses final : public Processes {
public:
    ChildOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory) override {
        ChildOutcome outcome;
        SignalsDuringCommand signals;
        // A termination signal that came before this point, even a SIGQUIT now
        // ignored, ends the program instead of the command starting.
        if (const int signo = takeTerminationSignal(); signo != 0) {
            outcome.terminationSignal = signo;
            return outcome;
        }

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        int report[2];
        if (pipe2(report, O_CLOEXEC) != 0) {
            outcome.startError = errno;
            return outcome;
        }
        const pid_t keeper = fork();
        if (keeper == 0) {
            ::close(report[0]);
            runKeeper(Launch{program.c_str(), argv.data(), directory.c_str(), report[1]});
        }
        if (keeper < 0) outcome.startError = errno;
        ::close(report[1]);
        if (keeper > 0) outcome.startError = startResult(report[0]);
        ::close(report[0]);
        if (keeper < 0) return outcome;
        if (outcome.startError != 0) {
            while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
            }
            return outcome;
        }

        const int pidFd = openPidFd(keeper);
        for (;;) {
            if (const int signo = takeTerminationSignal(); signo != 0) {
                endCommand(keeper, pidFd, signo);
                outcome.terminationSignal = signo;
                break;
            }
            if (childEnded(keeper)) break;
            sleepOnChild(pidFd, -1, signals.maskWhileWaiting());
        }
        if (pidFd >= 0) ::close(pidFd);
        return outcome;
    }

private:
    /// The start's result: 0 once the command's program runs (the pipe closed
    /// at its exec), else the host error that kept it from starting.
    static int startResult(int fd) {
        int error = 0;
        ssize_t got;
        do got = ::read(fd, &error, sizeof error);
        while (got < 0 && errno == EINTR);
        return got == static_cast<ssize_t>(sizeof error) ? error : 0;
    }
};

}  // namespace

std::unique_ptr<Processes> makePosixProcesses() { return std::make_unique<PosixProcesses>(); }

}  // namespace kestin
