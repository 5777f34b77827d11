// Child programs on POSIX: started with posix_spawn and waited for the way
// system(3) waits, except that a SIGTERM or SIGHUP for the program is passed on
// to the child instead of ending the program in the middle of the command.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/signals.h"

extern char** environ;

namespace kestin {

namespace {

// Sets SIGINT and SIGQUIT to be ignored and blocks SIGTERM and SIGHUP for as
// long as it lives; the wait lets the two through only while it sleeps, so a
// signal can never slip in between looking at the flags and going to sleep.
class SignalsDuringCommand {
public:
    SignalsDuringCommand() {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGINT, &ignore, &savedInt_);
        sigaction(SIGQUIT, &ignore, &savedQuit_);
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGHUP);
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

class PosixProcesses final : public Processes {
public:
    ChildOutcome runAndWait(const std::string& program, const std::vector<std::string>& arguments,
                            const std::string& directory) override {
        ChildOutcome outcome;
        SignalsDuringCommand signals;

        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t all;
        sigfillset(&all);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &all);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

        pid_t pid = 0;
        outcome.startError = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (outcome.startError != 0) return outcome;

        const int pidFd = openPidFd(pid);
        for (;;) {
            const int signo = takeTerminationSignal();
            if ((signo == kSigTerm || signo == kSigHup) && outcome.passedSignal == 0) {
                kill(pid, signo);
                outcome.passedSignal = signo;
            }
            if (childEnded(pid)) break;
            if (pidFd >= 0) {
                pollfd watch{pidFd, POLLIN, 0};
                ppoll(&watch, 1, nullptr, signals.maskWhileWaiting());
            } else {
                // Kernels without process descriptors: look again now and then.
                const timespec pause{0, 50 * 1000 * 1000};
                ppoll(nullptr, 0, &pause, signals.maskWhileWaiting());
            }
        }
        if (pidFd >= 0) close(pidFd);
        return outcome;
    }
};

}  // namespace

std::unique_ptr<Processes> makePosixProcesses() { return std::make_unique<PosixProcesses>(); }

}  // namespace kestin
