// A stand-in for a crash from a stack overflow, on the program's own terminal
// and signal handling: takes the controlling terminal as the program does,
// draws a line, then recurses until its stack is gone. Run by the end-to-end
// tests (signals_e2e_test.cc); never installed.

#include <cstdio>
#include <memory>

#include "platform/signals.h"
#include "platform/terminal.h"

namespace {

// Far beyond any stack: the compiler cannot know that the recursion never ends.
volatile int gDepthLimit = 1 << 30;

// Each call keeps a kilobyte on the stack, and the compiler can neither turn
// the recursion into a loop nor drop the frame.
int deeper(int depth) {
    volatile char frame[1024];
    frame[0] = static_cast<char>(depth);
    if (depth >= gDepthLimit) return frame[0];
    return deeper(depth + 1) + frame[0];
}

}  // namespace

int main() {
    using namespace kestin;
    installSignalHandlers();
    std::unique_ptr<Terminal> terminal = openTerminal();
    terminal->write("\x1b[HRecursing\r\n");
    terminal->flush();
    std::printf("%d\n", deeper(0));
    return 0;
}
