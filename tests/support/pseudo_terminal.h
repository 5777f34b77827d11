#pragma once
// A pseudo-terminal for a test: its master end, and the name of the slave end
// a child opens as its terminal.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace kestin {

struct PseudoTerminal {
    int master = -1;
    std::string slaveName;
};

/// Opens a pseudo-terminal, its master close-on-exec and no one's controlling
/// terminal: "" when it is ready, else the step that failed.
inline std::string openPseudoTerminal(PseudoTerminal& pty) {
    pty.master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (pty.master < 0) return "posix_openpt";
    if (grantpt(pty.master) != 0) return "grantpt";
    if (unlockpt(pty.master) != 0) return "unlockpt";
    const char* name = ptsname(pty.master);
    if (name == nullptr) return "ptsname";
    pty.slaveName = name;
    return "";
}

}  // namespace kestin
