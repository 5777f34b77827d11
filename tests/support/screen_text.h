#pragma once
// Screens as text, for golden files and failure messages.
//
// screenText() gives three parts. First the characters: 25 lines "NN|text",
// each row's code page 437 glyphs in UTF-8 with trailing blanks trimmed. Then
// the colours: a line "--", then 25 lines "NN|" followed by one legend letter
// per cell, all 80 columns, so that each letter stands under its character.
// Last a line "legend a=07 b=1E ..." giving each letter's attribute byte in hex,
// letters taken a, b, c ... in order of first appearance, row by row (then
// A..Z, 0..9), and a line "cursor R,C" (with " block" for the block shape and
// " hidden" when the cursor is not shown). Example:
//
//   01|Kestin command line options:
//   02|
//   ...
//   --
//   01|bbbbbbbbbbbbbbbbbbbbbbbbbbbbaaaaaaaaa...
//   ...
//   legend a=07 b=0E
//   cursor 7,1

#include <string>
#include <string_view>

#include "console/screen.h"

namespace kestin {

std::string screenText(const Screen& screen);
/// Only the character block (25 numbered lines).
std::string screenChars(const Screen& screen);
/// One row's characters in UTF-8, trailing blanks trimmed.
std::string rowText(const Screen& screen, int row);
/// One row's attribute bytes, as two hex digits per cell from `fromColumn` to
/// `toColumn` joined by blanks ("0E 0E 07"), for checking a few cells.
std::string rowAttributes(const Screen& screen, int row, int fromColumn, int toColumn);

/// The contents of tests/golden/<name> of the source tree. A missing file fails
/// the test and gives "". With the environment variable KESTIN_UPDATE_GOLDEN
/// set to 1, expectScreen() writes the golden file instead of reading it.
std::string readGolden(std::string_view name);

/// Compares `screen` with the golden file `name`; on a mismatch fails the test
/// with both screens side by side, rows that differ marked with '!'.
void expectScreen(std::string_view name, const Screen& screen);

/// Two multi-line texts next to each other, lines that differ marked.
std::string sideBySide(std::string_view expected, std::string_view actual);

}  // namespace kestin
