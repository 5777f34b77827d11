#pragma once
// The renderer: a pure function of two screens, like a diff.

#include <optional>
#include <string>

#include "console/screen.h"
#include "platform/terminal.h"

namespace kestin {

/// The bytes that turn a terminal showing `shown` into one showing `wanted`:
/// cursor moves, SGR colour changes (16 foregrounds, 8 backgrounds, blink) and
/// glyphs from `glyphs`, only for cells that differ, then the cursor placed and
/// its visibility and shape set. With no `shown` (the first frame, or after the
/// terminal's contents were lost) every cell is drawn. `size` clips what is drawn
/// to a terminal smaller than 80x25. No byte of cell text is ever a control code.
std::string render(const std::optional<Screen>& shown, const Screen& wanted,
                   const GlyphTable& glyphs, TermSize size = {});

/// The terminal's colours between frames, which a Screen does not hold.
struct TerminalPen {
    int attr = -1;  ///< the PC attribute the terminal's colours stand at; -1: not known
};

/// As above, for a terminal whose colours stand at `pen` (used only when `shown`
/// is given); `pen` is left at the colours after the frame, for the next one.
std::string render(const std::optional<Screen>& shown, const Screen& wanted,
                   const GlyphTable& glyphs, TermSize size, TerminalPen& pen);

/// The glyph table for a terminal: each code page 437 glyph in the terminal's
/// character set, or an ASCII stand-in where the set lacks it.
GlyphTable glyphsFor(const Terminal& terminal);

}  // namespace kestin
