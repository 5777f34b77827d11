#pragma once
// Which display a run shows the screen on, decided once, when the run's
// console is built, from what the terminal can do.

#include <memory>

#include "console/display.h"

namespace kestin {

class Terminal;

/// The display for `terminal` (nullptr: none): none without a screen, the
/// teletype display where the cursor cannot be placed, else the frame display.
std::unique_ptr<Display> makeDisplay(Terminal* terminal);

}  // namespace kestin
