#pragma once
// Processes, as the command service uses them. Interface only.

#include <memory>
#include <string>
#include <vector>

namespace kestin {

/// How a child program ran.
struct ChildOutcome {
    /// The host error (errno) that kept the program from starting, else 0.
    int startError = 0;
    /// The termination signal (platform/signals.h) that ended the program's
    /// wait: one recorded before the child was due to start (it was then not
    /// started), or one that came while it ran (every process it had started
    /// was then ended). Else 0.
    int terminationSignal = 0;
};

class Processes {
public:
    virtual ~Processes() = default;

    /// Runs `program` (a host path) with `arguments` (argv[1] on; argv[0] is the
    /// program) in the host directory `directory`, with the program's
    /// environment, standard streams, terminal and process group, and waits
    /// until it has ended. A termination signal already recorded starts
    /// nothing. While it runs SIGINT and SIGQUIT are ignored (a Ctrl-C or
    /// Ctrl-\ typed into the command belongs to it; Ctrl-Z stops the command
    /// and the program together). A termination signal reaches every process
    /// the child started, those whose parent has ended included: SIGHUP as
    /// itself, any other as SIGTERM, the stopped ones continued; what has not
    /// ended 5 seconds later is killed. What the child leaves running once it
    /// has ended by itself is left alone. Should the process that keeps the
    /// child's processes end by a signal, they are ended as on SIGTERM (and
    /// killed 5 seconds later) before this returns. The child starts with every
    /// signal at its default and none blocked. Its exit status is not looked at.
    virtual ChildOutcome runAndWait(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& directory) = 0;
};

std::unique_ptr<Processes> makePosixProcesses();

}  // namespace kestin
