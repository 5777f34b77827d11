// Opening the controlling terminal, in a child process: with no controlling
// terminal at all the program runs without a screen; a terminal that is there
// but cannot be opened is an error for the caller to report.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>

#include "platform/terminal.h"
#include "tests/support/pseudo_terminal.h"

namespace kestin {
namespace {

// What the child reports by its exit code.
enum ChildResult {
    kAsExpected = 0,
    kNoSession = 20,
    kNoDescriptorLimit,
    kWrongError,
    kScreenThere,
};

/// In the child: a session of its own, with `slaveName` as its controlling
/// terminal when it is given; with `noFreeDescriptor`, the limit of open
/// files leaves no descriptor free. Then the terminal opened as the program opens it.
[[noreturn]] void runChild(const char* slaveName, bool noFreeDescriptor, int expectedError) {
    if (setsid() < 0) _exit(kNoSession);
    if (slaveName != nullptr) {
        const int slave = open(slaveName, O_RDWR);
        if (slave < 0 || ioctl(slave, TIOCSCTTY, 0) != 0) _exit(kNoSession);
        // The terminal stays the controlling one without a descriptor open on it.
        close(slave);
    }
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    if (noFreeDescriptor) {
        // The lowest free descriptor is the limit: no open can succeed.
        const int lowest = dup(0);
        if (lowest < 0) _exit(kNoDescriptorLimit);
        close(lowest);
        const rlimit limit{static_cast<rlim_t>(lowest), before.rlim_max};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(kNoDescriptorLimit);
    }
    setenv("TERM", "xterm", 1);
    int error = 0;
    const std::unique_ptr<Terminal> terminal = openTerminal(&error);
    // The limit back for what follows (the sanitizers' run-time needs
    // descriptors of its own to check the calls below).
    setrlimit(RLIMIT_NOFILE, &before);
    if (error != expectedError) _exit(kWrongError);
    if (terminal->hasScreen()) _exit(kScreenThere);
    _exit(kAsExpected);
}

TEST(PosixTerminal, OnlyNoControllingTerminalAtAllMeansARunWithoutAScreen) {
    const struct {
        std::string_view name;
        bool controllingTerminal;
        bool noFreeDescriptor;
        int error;  ///< what openTerminal says: 0 for a run without a screen
    } kCases[] = {
        {"no controlling terminal (ENXIO)", false, false, 0},
        {"a controlling terminal but no descriptor free", true, true, EMFILE},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        PseudoTerminal pty;
        ASSERT_EQ("", openPseudoTerminal(pty));
        const int master = pty.master;
        const char* slaveName = pty.slaveName.c_str();
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) runChild(c.controllingTerminal ? slaveName : nullptr, c.noFreeDescriptor, c.error);
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        close(master);
        ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(kAsExpected, WEXITSTATUS(status));
    }
}

}  // namespace
}  // namespace kestin
