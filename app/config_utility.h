#pragma once
// The interactive configuration utility (argument C).

namespace kestin {

/// Asks the eight questions, writes and shows KESTIN.CFG, ends the program.
[[noreturn]] void runConfigurationUtility();

}  // namespace kestin
