#pragma once
// The console's part of one run of the program: what the operator sees and
// types, and what the terminal shows.

#include <deque>
#include <optional>
#include <vector>

#include "console/console.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/teletype.h"
#include "platform/key.h"
#include "platform/terminal.h"
#include "sys/console_hooks.h"

namespace kestin {

/// Built after the services' part of the same run (SysRun): 7 on 0, a blank
/// model, an empty type-ahead queue, the exit key not enabled, nothing shown on
/// the terminal yet, and the glyph table built for the run's terminal. It is
/// the current run's console until it is dropped, and installs the console's
/// hooks in the services for as long.
class ConsoleRun {
public:
    ConsoleRun();
    ~ConsoleRun();
    ConsoleRun(const ConsoleRun&) = delete;
    ConsoleRun& operator=(const ConsoleRun&) = delete;

    ConsoleState state;
    ExitKeyState exit;
    std::deque<Key> queue;
    Screen screen;
    bool keyRowShown = false;
    int bells = 0;

    // What the terminal shows: nothing known until the first frame.
    std::optional<Screen> shown;
    // The screen the last frame drew, while the terminal shows it: a frame of
    // the same screen has nothing to send.
    std::optional<Screen> drawn;
    Screen next;  // what the terminal shows after the frame being drawn
    RenderSpace renderSpace;  // the renderer's frames, off the stack
    TermSize shownSize;
    // Set while the model may hold cells of a command's text (from the end of
    // a command to the next clearing): scrolls of the model are then kept for
    // the next frame, which makes them on the terminal too.
    bool commandText = false;
    std::vector<Scroll> scrolls;
    TerminalPen pen;
    GlyphTable glyphs;
    bool glyphsBuilt = false;
    TermSize sizeAtSuspend;

    // A terminal that cannot place the cursor is sent what is printed, in order.
    bool onTeletype = false;
    Teletype teletype;

private:
    ConsoleRun* outer_;
    ConsoleHooks* outerHooks_;
};

}  // namespace kestin
