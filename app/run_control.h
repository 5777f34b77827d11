#pragma once
// Run control: the program's entry, the modes, the banner, the cycle, the
// end-of-cycle, exit and help screens.

#include "app/tic_viewer.h"

namespace kestin {

/// The program: never returns (it ends through endProgram, failProgram or
/// breakProgram, which unwind to main with the exit code).
[[noreturn]] void runProgram();
/// The exit screen and end; the F10 handler.
[[noreturn]] void exitProgram();

/// The mode for an argument text already upper-cased.
StartMode modeFor(const std::string& argument);

}  // namespace kestin
