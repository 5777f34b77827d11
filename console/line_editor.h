#pragma once
// The line editor behind the "? " prompt.

#include <string>

#include "sys/service.h"

namespace kestin {

inline constexpr std::size_t kMaxLineLength = 255;

/// Edits one line at the cursor until Enter and returns it (at most 255
/// characters). Ctrl-C and Ctrl+Break end the program through breakProgram.
/// With standard input not the console, reads its bytes instead; error 62 at its
/// end before a CR.
std::string editLine(Call call = {});

}  // namespace kestin
