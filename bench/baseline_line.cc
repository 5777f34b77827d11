// The baseline of the start-to-banner and memory figures: the least a C++
// program linked with the program's own shared libraries (libtermkey,
// libunibilium, libstdc++) can do to show something: one line written to the
// terminal. It then waits for a byte, so that its memory can be read while it
// runs.

#include <termkey.h>
#include <unistd.h>

#include <string>

// unibilium declares its functions for C only.
extern "C" {
#include <unibilium.h>
}

// Referenced, never called: the libraries are loaded and bound at start as the
// program's are, whatever the linker's --as-needed says.
void (*volatile keepTermkey)(TermKey*) = termkey_destroy;
void (*volatile keepUnibilium)(unibi_term*) = unibi_destroy;

int main() {
    const std::string line = "Kestin\r\n";
    if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 1;
    char byte = 0;
    while (::read(0, &byte, 1) < 0) {
    }
    return 0;
}
