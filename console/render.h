#pragma once
// The renderer: a pure function of two screens, like a diff.

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "console/screen.h"
#include "platform/terminal.h"

namespace kestin {

/// The bytes that turn a terminal showing `shown` into one showing `wanted`:
/// cursor moves, SGR colour changes (16 foregrounds, 8 backgrounds, blink),
/// erases and glyphs from `glyphs`, only for cells that look different (see
/// below), then the cursor placed and its visibility and shape set. With no
/// `shown` (the first frame, or after the terminal's contents were lost) every
/// cell is drawn. `size` clips what is drawn to a terminal smaller than 80x25.
/// No byte of cell text is ever a control code.
std::string render(const std::optional<Screen>& shown, const Screen& wanted,
                   const GlyphTable& glyphs, TermSize size = {});

/// The terminal's colours between frames, which a Screen does not hold.
struct TerminalPen {
    int attr = -1;  ///< the PC attribute the terminal's colours stand at; -1: not known
    /// The cursor stands where another program's output left it (maybe with a
    /// wrap pending at the last column, maybe below row 25 of a larger
    /// terminal), not where the shown screen has it.
    bool cursorElsewhere = false;
};

/// Room for the frames render() works in, kept by its caller from one frame to
/// the next: the two ways of drawing a frame each hold a working copy of the
/// screen (some 13 kB together), which would otherwise stand on the stack.
class RenderSpace {
public:
    RenderSpace();
    ~RenderSpace();
    RenderSpace(const RenderSpace&) = delete;
    RenderSpace& operator=(const RenderSpace&) = delete;

    struct Frames;
    Frames& frames() { return *frames_; }

private:
    std::unique_ptr<Frames> frames_;
};

/// One scroll of rows `top`..`bottom` (1..25) up by one line.
struct Scroll {
    int top = 1;
    int bottom = 24;
};

/// As above, for a terminal whose colours stand at `pen` (used only when `shown`
/// is given); `pen` is left at the colours after the frame, for the next one.
/// `scrolls` are the scrolls the wanted screen went through since `shown`, in
/// order. Cells of a command's text (CellSource::CommandText) show what the terminal
/// has there: they are never drawn over while the terminal shows them, so a
/// scroll of rows where the terminal shows such text is made on the terminal
/// too (a scrolling region of those rows, cut at the terminal's last row), and
/// the terminal is then never cleared. Where the terminal does not show the
/// text a cell stands for, the cell is drawn as the blank it counts as.
/// Without such text, the scrolls change nothing and nothing ever scrolls.
///
/// The terminal is brought to show what `wanted` shows, which is not always
/// every cell as it stands: a blank (a space, NUL or 0xFF) shows its background
/// alone, so one already there in another foreground (or blink) is left as it
/// is, and blanks are written as spaces in whatever foreground the colours
/// have. The cell under a visible cursor is drawn whole, foreground too (the
/// Linux console shows the cursor in that colour). `shows`, when given, is set
/// to the screen the terminal shows after the frame, the `shown` of the next.
std::string render(const std::optional<Screen>& shown, const Screen& wanted,
                   const GlyphTable& glyphs, TermSize size, TerminalPen& pen,
                   std::span<const Scroll> scrolls = {}, Screen* shows = nullptr);

/// What a terminal shows as one frame after another leaves it: the state the
/// frames carry from each to the next, kept by the one who draws them.
struct FrameState {
    /// What the terminal shows: nothing known until the first frame.
    std::optional<Screen> shown;
    /// The screen the last frame drew, while the terminal shows it: a frame of
    /// the same screen has nothing to send, and rows of the next that it has
    /// unchanged are taken as right without a look at each cell, but for the
    /// row the cursor is on.
    std::optional<Screen> drawn;
    TerminalPen pen;
    /// The scrolls the wanted screen went through since `shown`, in order.
    std::vector<Scroll> scrolls;
    Screen next;        ///< what the terminal shows after the frame being drawn
    RenderSpace space;  ///< the renderer's frames, off the stack
};

/// The next frame of a terminal left as `state` says, to show `wanted` (see
/// above): nothing when it shows `wanted` already. `state` is left as the
/// frame leaves the terminal, its scrolls made.
std::string render(FrameState& state, const Screen& wanted, const GlyphTable& glyphs, TermSize size);

/// The glyph table for a terminal: each code page 437 glyph in the terminal's
/// character set, or an ASCII stand-in where the set lacks it.
GlyphTable glyphsFor(const Terminal& terminal);

}  // namespace kestin
