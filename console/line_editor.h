#pragma once
// The line editor behind the "? " prompt.

#include <cstddef>
#include <string>

#include "sys/service.h"

namespace kestin {

inline constexpr std::size_t kMaxLineLength = 255;

/// Edits one line at the cursor until Enter and returns it (at most 255
/// characters). Keys come from the type-ahead queue first, then the keyboard;
/// an armed F10 never reaches the line (the console takes it). Typed characters
/// are echoed at the cursor in the current colour; a line longer than the rest of
/// the row wraps onto the next rows, scrolling the window at row 24. On return the
/// cursor stands right after the line's last character. Ctrl-C and Ctrl+Break end
/// the program through breakProgram, "*Break*" right after the typed text.
/// On a terminal that cannot place the cursor an LF from the keyboard accepts
/// the line as Enter does, and the line is echoed as a teletype shows it.
/// With standard input not the console, reads its bytes instead, each taken as
/// the key of that byte, and echoes them the same way; error 62 at its end
/// before a CR.
std::string editLine(Call call = {});

/// As editLine, inside another operation: no checkEvents of its own, and a
/// failure is reported at `at`.
std::string editLine(const Inner& at);

}  // namespace kestin
