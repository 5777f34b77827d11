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
    /// SIGTERM or SIGHUP when one arrived while the child ran and was passed on
    /// to it, else 0.
    int passedSignal = 0;
};

class Processes {
public:
    virtual ~Processes() = default;

    /// Runs `program` (a host path) with `arguments` (argv[1] on; argv[0] is the
    /// program) in the host directory `directory`, with the program's
    /// environment, standard streams and terminal, and waits until it has ended.
    /// While it runs SIGINT and SIGQUIT are ignored (a Ctrl-C typed into the
    /// command belongs to it); a SIGTERM or SIGHUP is passed on to it. The child
    /// starts with every signal at its default and none blocked. Its exit status
    /// is not looked at.
    virtual ChildOutcome runAndWait(const std::string& program,
                                    const std::vector<std::string>& arguments,
                                    const std::string& directory) = 0;
};

std::unique_ptr<Processes> makePosixProcesses();

}  // namespace kestin
