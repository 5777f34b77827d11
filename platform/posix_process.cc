// Child programs on POSIX. Each command runs beneath a keeper: a forked copy of
// the program, named kestin-keeper in a list of processes, that marks itself a
// child subreaper, starts the command and reaps whatever ends beneath it. A
// process the command starts therefore stays beneath the keeper even when its
// own parent has ended, and the processes beneath the keeper are exactly those
// of the command. The keeper ends as soon as the command's interpreter has
// ended by itself; what the command left running on purpose (a daemon) then
// goes to the system's reaper, as it would without the keeper. The program
// itself thus has this one child, and no SIGCHLD handler cuts its waits short.
//
// While the command runs the program is a child subreaper too, so that should
// the keeper be killed (the out-of-memory killer, an operator), what was
// beneath it comes to the program, which ends it as for SIGTERM and reaps it
// before it takes the terminal back. When the interpreter has ended, the
// keeper tells the program and waits for its leave, which the program gives
// once it has stopped being a subreaper: what the keeper leaves then goes to
// the system's reaper and never to the program.
//
// A termination signal for the program while the command runs ends the whole
// command: the keeper is told to stay until nothing is left beneath it (by a
// signal from the program: the keeper takes a signal from anyone else as no
// word of the program's and goes on to the interpreter's end), every process
// beneath it gets the signal, and after a grace period whatever still runs is
// killed. The keeper and the command stay in the program's process group, so
// Ctrl-C, Ctrl-\ and Ctrl-Z typed into the command reach them all.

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

/// The fields of a /proc/<pid>/stat file that follow the process's name, read
/// into `text` (of `size` bytes); null when it cannot be read. "pid (name)
/// state parent ...": the name may hold blanks and parentheses, so the fields
/// after it are found from its last closing parenthesis.
const char* readStatFields(const char* path, char* text, std::size_t size) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    ssize_t got;
    do got = ::read(fd, text, size - 1);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return nullptr;
    text[got] = '\0';
    const char* close = std::strrchr(text, ')');
    return close == nullptr ? nullptr : close + 1;
}

/// The parent and state of process `pid` from /proc/<pid>/stat.
bool readProcessEntry(pid_t pid, ProcessEntry& entry) {
    char path[48];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    char text[512];
    const char* fields = readStatFields(path, text, sizeof text);
    if (fields == nullptr) return false;
    char state = '?';
    long parent = 0;
    if (std::sscanf(fields, " %c %ld", &state, &parent) != 2) return false;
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

/// The keeper's name in a list of processes (at most 15 characters, the
/// system's limit for a short name).
constexpr char kKeeperName[] = "kestin-keeper";

volatile std::sig_atomic_t gKeeperEnding = 0;
// The program's process number, for the keeper's handler to tell the
// program's word from a signal anyone else sent.
pid_t gProgramPid = 0;

// Only the program's own word (a signal it sent) makes the keeper stay until
// nothing is left beneath it. A termination signal from anyone else (a
// pattern in a script that met the keeper by mistake, a hang-up from the
// system) changes nothing: the keeper goes on to the interpreter's end.
void onKeeperSignal(int, siginfo_t* info, void*) {
    if (info != nullptr && info->si_code == SI_USER && info->si_pid == gProgramPid) gKeeperEnding = 1;
}

// Only there to end the keeper's sleep when a process beneath it ends.
void onChildEnded(int) {}

/// The bounds of the program's arguments and environment strings in memory
/// (fields 48 to 51 of /proc/self/stat).
struct ArgumentArea {
    unsigned long argStart = 0, argEnd = 0, envStart = 0, envEnd = 0;
};

bool readArgumentArea(ArgumentArea& area) {
    char text[1024];
    const char* at = readStatFields("/proc/self/stat", text, sizeof text);
    if (at == nullptr) return false;
    // Fields 3 to 47 come first.
    for (int field = 3; field <= 47; ++field) {
        while (*at == ' ') ++at;
        while (*at != ' ' && *at != '\0') ++at;
    }
    unsigned long* fields[] = {&area.argStart, &area.argEnd, &area.envStart, &area.envEnd};
    for (unsigned long* value : fields) {
        char* end = nullptr;
        *value = std::strtoul(at, &end, 10);
        if (end == at) return false;
        at = end;
    }
    return area.argStart != 0 && area.argStart < area.argEnd && area.envStart <= area.envEnd;
}

/// Copies the environment's strings that lie in [start, end) elsewhere, so
/// that their room may be written over; false when memory runs out.
bool moveEnvironmentOutOf(unsigned long start, unsigned long end) {
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const auto at = reinterpret_cast<unsigned long>(*entry);
        if (at < start || at >= end) continue;
        char* copy = strdup(*entry);
        if (copy == nullptr) return false;
        *entry = copy;
    }
    return true;
}

// The keeper's name in a list of processes: its short name, and its command
// line, which a list reads from the process's own memory and which is written
// over with the name (in the keeper, a copy of the program's memory). Where the
// program's arguments leave too little room, the environment's strings that
// follow them are moved away and their room taken as well.
void nameKeeper() {
    prctl(PR_SET_NAME, kKeeperName, 0, 0, 0);
    ArgumentArea area;
    if (!readArgumentArea(area)) return;
    std::size_t room = area.argEnd - area.argStart;
    if (room < sizeof kKeeperName && area.envStart == area.argEnd &&
        moveEnvironmentOutOf(area.envStart, area.envEnd)) {
        room = area.envEnd - area.argStart;
    }
    if (room < sizeof kKeeperName) return;
    char* line = reinterpret_cast<char*>(area.argStart);
    std::memset(line, 0, room);
    std::memcpy(line, kKeeperName, sizeof kKeeperName);
}

/// What the keeper needs to start the command, made ready before the fork.
struct Launch {
    const char* program = nullptr;
    char* const* argv = nullptr;
    const char* directory = nullptr;
    int reportFd = -1;  ///< close-on-exec: a host error goes here when the start fails
    int endedFd = -1;   ///< a byte goes here once the interpreter has ended by itself
    int releaseFd = -1; ///< closed by the program when the keeper may end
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

// The keeper's signals: SIGINT and SIGQUIT stay ignored (Ctrl-C belongs to the
// command); the termination signals go to onKeeperSignal; SIGPIPE is ignored,
// for the word to a program that has gone; every other signal has its default,
// so Ctrl-Z stops the keeper with the command.
void setKeeperSignals() {
    for (int signo = 1; signo < NSIG; ++signo) {
        if (signo == SIGINT || signo == SIGQUIT || signo == SIGKILL || signo == SIGSTOP) continue;
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        if (posix::isTerminationSignal(signo)) {
            action.sa_flags = SA_SIGINFO;
            action.sa_sigaction = onKeeperSignal;
        } else {
            action.sa_handler = signo == SIGCHLD ? onChildEnded : signo == SIGPIPE ? SIG_IGN : SIG_DFL;
        }
        sigaction(signo, &action, nullptr);  // fails harmlessly for numbers the C library keeps
    }
}

/// Reaps every process beneath the keeper that has ended; notes the command's
/// end. False once nothing at all is left beneath it.
bool reapBeneathKeeper(pid_t command, bool& commandEnded) {
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(-1, &status, WNOHANG);
        if (got == command) commandEnded = true;
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        return got == 0;
    }
}

// The keeper, in the forked child. It ends as soon as the interpreter has
// ended by itself, once the program has let it go (the program stops being the
// reaper of what is left beneath the keeper first, so that a daemon goes to
// the system's reaper and never to the program). After the program's own
// word to stay (a termination signal the program sent), it stays until nothing
// is left beneath it.
[[noreturn]] void runKeeper(const Launch& launch) {
    gProgramPid = getppid();
    nameKeeper();
    prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    setKeeperSignals();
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
    // Blocked except while the keeper sleeps, so that none comes between the
    // look and the sleep.
    sigset_t blocked = terminationSignals();
    sigaddset(&blocked, SIGCHLD);
    sigprocmask(SIG_SETMASK, &blocked, nullptr);
    sigset_t whileSleeping;
    sigemptyset(&whileSleeping);
    bool commandEnded = false;
    bool told = false;
    for (;;) {
        if (!reapBeneathKeeper(command, commandEnded)) _exit(0);
        pollfd release{launch.releaseFd, POLLIN, 0};
        const bool mayEnd = commandEnded && gKeeperEnding == 0;
        if (mayEnd) {
            if (!told) posix::writeAll(launch.endedFd, "e", 1);
            told = true;
            if (poll(&release, 1, 0) > 0) _exit(0);
        }
        ppoll(mayEnd ? &release : nullptr, mayEnd ? 1 : 0, nullptr, &whileSleeping);
    }
}

/// The program as the reaper of what the keeper leaves while the command runs:
/// should the keeper end by a signal, the processes beneath it come to the
/// program, which can then end them and reap them.
class ReaperWhileCommandRuns {
public:
    ReaperWhileCommandRuns() {
        int was = 0;
        if (prctl(PR_GET_CHILD_SUBREAPER, &was, 0, 0, 0) == 0) was_ = was;
        prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
    }
    ~ReaperWhileCommandRuns() { stop(); }
    ReaperWhileCommandRuns(const ReaperWhileCommandRuns&) = delete;
    ReaperWhileCommandRuns& operator=(const ReaperWhileCommandRuns&) = delete;

    void stop() {
        if (stopped_) return;
        prctl(PR_SET_CHILD_SUBREAPER, was_, 0, 0, 0);
        stopped_ = true;
    }

private:
    int was_ = 0;
    bool stopped_ = false;
};

/// How the keeper went: still there, ended by itself, or ended by a signal
/// (whatever was beneath it is then beneath the program).
enum class KeeperState { Running, Ended, Killed };

KeeperState lookAtKeeper(pid_t keeper) {
    for (;;) {
        int status = 0;
        const pid_t got = waitpid(keeper, &status, WNOHANG);
        if (got == 0) return KeeperState::Running;
        if (got == keeper) return WIFSIGNALED(status) ? KeeperState::Killed : KeeperState::Ended;
        if (errno == EINTR) continue;
        return KeeperState::Ended;  // ECHILD: reaped already
    }
}

/// Reaps whatever has ended of the processes that came to the program from
/// a keeper gone; true once the program has no child left.
bool nothingLeftBeneathProgram() {
    for (;;) {
        const pid_t got = waitpid(-1, nullptr, WNOHANG);
        if (got > 0) continue;
        if (got < 0 && errno == EINTR) continue;
        return got < 0;
    }
}

/// Waits up to `limit` until nothing is left beneath the program: the keeper
/// ended (it stays until nothing is left beneath it) and, where it was killed,
/// everything that came to the program from it ended too. True when nothing is.
bool nothingLeftWithin(pid_t keeper, int pidFd, KeeperState& state, Steady::duration limit) {
    const Steady::time_point deadline = Steady::now() + limit;
    for (;;) {
        if (state == KeeperState::Running) state = lookAtKeeper(keeper);
        if (state != KeeperState::Running && nothingLeftBeneathProgram()) return true;
        const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Steady::now()).count();
        if (left <= 0) return false;
        // The termination signals stay blocked: the command is being ended already.
        sleepOnChild(state == KeeperState::Running ? pidFd : -1, left, nullptr);
    }
}

/// Ends every process of the command with `signo` (the keeper first, told to
/// stay), then, after the grace period, kills what still runs.
void endCommand(pid_t keeper, int pidFd, KeeperState& state, int signo) {
    if (state == KeeperState::Running) {
        kill(keeper, signo);
        kill(keeper, SIGCONT);
    }
    signalEverythingBeneath(getpid(), signo);
    if (nothingLeftWithin(keeper, pidFd, state, kEndGrace)) return;
    signalEverythingBeneath(getpid(), SIGKILL);
    // A process that cannot be killed at once (waiting on a device) is not
    // waited for beyond this; the keeper reaps it later.
    nothingLeftWithin(keeper, pidFd, state, kKillGrace);
}

/// The signal that ends the command after the termination signal `signo` for
/// the program. A hang-up is passed on as itself: the command's processes may
/// tell it from a request to end. Every other signal becomes SIGTERM, so that
/// the command's processes end as they would when asked, without a core file.
int signalPassedOn(int signo) { return signo == kSigHup ? kSigHup : kSigTerm; }

/// The pipes between the program and the keeper: the word that the
/// interpreter has ended, and the program's leave to end.
struct KeeperPipes {
    int ended[2] = {-1, -1};
    int release[2] = {-1, -1};

    bool open() { return pipe2(ended, O_CLOEXEC) == 0 && pipe2(release, O_CLOEXEC) == 0; }
    static void closeFd(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~KeeperPipes() {
        for (int* fd : {&ended[0], &ended[1], &release[0], &release[1]}) closeFd(*fd);
    }
};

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

        KeeperPipes pipes;
        int report[2];
        if (!pipes.open() || pipe2(report, O_CLOEXEC) != 0) {
            outcome.startError = errno;
            return outcome;
        }
        ReaperWhileCommandRuns reaper;
        const pid_t keeper = fork();
        if (keeper == 0) {
            ::close(report[0]);
            ::close(pipes.ended[0]);
            ::close(pipes.release[1]);
            runKeeper(Launch{program.c_str(), argv.data(), directory.c_str(), report[1], pipes.ended[1],
                             pipes.release[0]});
        }
        if (keeper < 0) outcome.startError = errno;
        ::close(report[1]);
        KeeperPipes::closeFd(pipes.ended[1]);
        KeeperPipes::closeFd(pipes.release[0]);
        if (keeper > 0) outcome.startError = startResult(report[0]);
        ::close(report[0]);
        if (keeper < 0) return outcome;
        if (outcome.startError != 0) {
            reaper.stop();
            KeeperPipes::closeFd(pipes.release[1]);
            while (waitpid(keeper, nullptr, 0) < 0 && errno == EINTR) {
            }
            return outcome;
        }

        const int pidFd = openPidFd(keeper);
        outcome.terminationSignal = waitForCommand(keeper, pidFd, pipes, reaper, signals);
        if (pidFd >= 0) ::close(pidFd);
        return outcome;
    }

private:
    /// Waits until the command has ended: the keeper gone after the
    /// interpreter's end, or every process of the command ended after a
    /// termination signal (its number is returned) or after the keeper was
    /// killed (0).
    static int waitForCommand(pid_t keeper, int pidFd, KeeperPipes& pipes, ReaperWhileCommandRuns& reaper,
                              const SignalsDuringCommand& signals) {
        KeeperState state = KeeperState::Running;
        for (;;) {
            if (const int signo = takeTerminationSignal(); signo != 0) {
                endCommand(keeper, pidFd, state, signalPassedOn(signo));
                return signo;
            }
            state = lookAtKeeper(keeper);
            if (state == KeeperState::Killed) {
                // What was beneath it is the program's now: ended as for SIGTERM.
                endCommand(keeper, pidFd, state, kSigTerm);
                return 0;
            }
            if (state == KeeperState::Ended) return 0;
            pollfd watch[2] = {{pidFd, POLLIN, 0}, {pipes.ended[0], POLLIN, 0}};
            if (pipes.ended[0] >= 0 && poll(&watch[1], 1, 0) > 0) {
                char word = 0;
                ssize_t got;
                do got = ::read(pipes.ended[0], &word, 1);
                while (got < 0 && errno == EINTR);
                // The interpreter has ended: the keeper may go, and what it
                // leaves goes to the system's reaper. The pipe closed without
                // a word: the keeper is going by a signal, and the processes
                // beneath it are to come to the program.
                if (got == 1) {
                    reaper.stop();
                    KeeperPipes::closeFd(pipes.release[1]);
                }
                KeeperPipes::closeFd(pipes.ended[0]);
                continue;
            }
            sleepOn(watch, signals.maskWhileWaiting());
        }
    }

    /// Sleeps until the keeper ends or says the interpreter has ended (an
    /// entry of -1 is not watched), or a signal that `mask` lets through comes.
    static void sleepOn(pollfd (&watch)[2], const sigset_t* mask) {
        if (watch[0].fd < 0) {
            // Kernels without process descriptors: look again now and then.
            timespec again{0, 50'000'000};
            ppoll(&watch[1], watch[1].fd >= 0 ? 1 : 0, &again, mask);
            return;
        }
        ppoll(watch, watch[1].fd >= 0 ? 2 : 1, nullptr, mask);
    }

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
