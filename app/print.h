#pragma once
// The two ways the program's screens print a line's parts: a tab to a column,
// carried by an empty text that stays on the line, and a whole line of text.

#include <string_view>

namespace kestin {

/// Moves the print position to `column` (1-based) and prints the empty text
/// that carries the tab, staying on the line.
void tab(int column);

/// Prints `text` and ends the line.
void printLine(std::string_view text);

}  // namespace kestin
