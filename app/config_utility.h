#pragma once
// The interactive configuration utility (argument C).

namespace kestin {

/// Asks the eight questions, writes KESTIN.CFG in the current directory, loads it
/// back and shows what it holds, and asks "Is this correct ? Y/N "; any answer
/// but Y asks again from empty answers. After Y, the closing screen waits for a
/// key (left unread for whoever reads the terminal next), the configured program
/// drive and directory become current, and the program ends with exit code 0.
/// Never returns; a file that cannot be written, or a program drive or path that
/// cannot be used, ends the program with the fatal report.
[[noreturn]] void runConfigurationUtility();

}  // namespace kestin
