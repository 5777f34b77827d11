#pragma once
// Layer console/: includes console/, sys/ and platform/ only; installs the hooks sys/ calls up through.
//
// The text console: an 80x25 colour text screen, timed waits, the type-ahead
// queue and the F10 exit key. Its state is the console's part of the run
// (ConsolePart), fresh for each run of the program: the print model
// (console/print_model.h), the keyboard (console/keyboard.h) and the display
// (console/display.h). These operations are the console's face to the rest
// of the program.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string_view>

#include "console/screen.h"
#include "platform/key.h"
#include "sys/service.h"

namespace kestin {

enum class PrintEnding { EndLine, StayOnLine, NextZone };

struct ConsoleState {
    std::uint8_t foreground = 7;   ///< 0..31; 16..31 blink
    std::uint8_t background = 0;   ///< 0..15
    std::uint8_t attribute = 0x07;
    std::uint8_t cursorRow = 1;    ///< 1..25
    std::uint8_t cursorColumn = 1; ///< 1..81; 81: the line is full
};

using ExitHandler = void (*)();

struct ExitKeyState {
    bool exitKeyEnabled = false;
    ExitHandler exitHandler = nullptr;
    bool exitPending = false;
    bool exitRunning = false;
    bool breakPending = false;
};

// ---- Operations (each begins with checkEvents through its Call) ----

/// Blanks rows 1-24, then row 25 (the function-key labels while they are on), in
/// the current attribute; cursor to 1,1.
void clearScreen(Call call = {});
/// Foreground 0..31, background 0..15; else error 5.
void setColor(int foreground, int background, Call call = {});
/// Row 1..25 (else error 5); the column stays.
void moveToRow(int row, Call call = {});
void printText(std::string_view text, PrintEnding ending, Call call = {});
void printCount(float value, PrintEnding ending, Call call = {});
void tabTo(int column, Call call = {});
/// 1..131071 seconds in clock ticks, else until a key goes down. The key that
/// ends the wait stays in the type-ahead queue (while the exit key is not
/// enabled it is not even read: it stays in the terminal, and reaches the shell
/// if the program ends now). Keys typed before the wait go into the queue and do
/// not end it, unless among them is an F10 for a registered handler or Ctrl+Break,
/// which the next operation then acts on. Draws the screen first. Without a
/// screen a wait with no time limit ends at once. A resize or a return from a
/// stop during the wait redraws the screen at once. Ends the program on
/// SIGTERM, SIGHUP or SIGQUIT.
void waitSeconds(std::int32_t seconds, Call call = {});
void enableExitKey(Call call = {});
void setExitHandler(ExitHandler handler, Call call = {});
/// Runs the exit handler for a pending F10, then breakProgram for a pending
/// Ctrl+Break; ends the program on a pending SIGTERM, SIGHUP or SIGQUIT. While the
/// exit key is enabled it first takes the keys the terminal holds into the
/// keyboard's handling, so that an F10 pressed during the program's own work is
/// acted on at the next operation; otherwise keys stay in the terminal.
void checkEvents();
/// Bracket an external command: the terminal is brought up to date and handed
/// back, and taken again afterwards with the cursor where the command left it
/// (a row past 25 counts as 25, a column past 80 as 80; on row 25 the window
/// scrolls and the cursor goes to row 24, column 1). What the command wrote
/// stays: every cell becomes the command's text (CellSource::CommandText), which the
/// frames leave alone and scroll with the screen until the program writes or
/// clears there (the function-key row, when shown, is drawn again). No answer
/// from the terminal, or a terminal whose size changed, counts as a screen
/// left in another mode: the screen is blanked (7 on 0), the cursor goes to
/// 1,1 and the next frame is drawn whole. The colour stays. Keys the command
/// did not read enter the type-ahead queue as ordinary keys (F10 too; a line
/// feed as Enter).
void suspendConsole();
void resumeConsole();

// ---- For the rest of the services (no checkEvents of their own) ----

ConsoleState& consoleState();
ExitKeyState& exitKeyState();
/// The model the operator sees.
const Screen& consoleScreen();
/// The console's character output rule, for one character (control codes act).
void writeConsoleChar(std::uint8_t ch);
/// Starts a new line (the new-line rule: scrolls rows 1-24 at row 24 or 25).
void newLine();
/// Puts the cursor at a row 1..25 and column 1..81 without writing.
void setCursor(int row, int column);
/// The bell (BEL) is sent with the next frame, which always comes before the
/// program waits or ends.
void bell();
void setCursorShape(CursorShape shape);
/// Switches the function-key label row on row 25 on or off and redraws it. The
/// row shows for each key 1 to 10 its number in 7 on 0 and its empty label as
/// reverse cells (0 on 7), eight columns a key: "1" + six label cells + a blank
/// ... "10" + five + a blank. Off, row 25 is blanked in the current colour.
void toggleFunctionKeyRow();
bool functionKeyRowShown();

/// Brings the terminal in line with the model. Called before every blocking point.
void present();

/// The next key for line input: from the type-ahead queue, else waits without
/// limit (rendering first). Keys are taken from the terminal only as far as the
/// queue has room, so that nothing a prompt is taking (a paste) is dropped; the
/// rest stay in the terminal until the queue empties. F10 while the exit key is enabled sets exitPending and
/// is not returned; Ctrl+Break (and SIGINT) is returned as Key::Kind::Break, with
/// breakPending cleared, since the line input acts on it at once. Without a
/// screen, nullopt once the queue is empty (no key can come).
std::optional<Key> readInputKey();
/// Empties the type-ahead queue, also of keys the terminal holds unread.
void flushTypeAhead();
/// The type-ahead queue: at most 64 keys; a key typed while it is full and no
/// prompt reads is dropped with a bell.
std::deque<Key>& typeAheadQueue();

/// Writes bytes as the system's character output (the fatal report, "*Break*",
/// the key prompt): through the screen model at the cursor in the colours the
/// cells already have (a command's text counts as white on black; scrolling all
/// 25 rows past the bottom) when standard output is the console, else to
/// standard output as they are.
void writeSystemOutput(std::string_view bytes);
/// The key prompt's wait: a short pause, the queue emptied, one key (not echoed,
/// Break and an armed F10 excluded), the queue emptied again. A resize or a
/// return from a stop meanwhile redraws the screen at once.
void waitKeyForPrompt();

/// Whether the console echoes an edited line itself, as a whole after every
/// key: on a terminal that cannot place the cursor, which is sent what is
/// printed, as plain text in order, like a teletype (line ends as CR LF, a
/// cleared screen as an empty line, cursor positioning and colours left out).
bool consoleEchoesLines();
/// The line editor's echo there: begun at the end of what is printed so far,
/// then the whole line and its cursor after every key, then ended once the
/// line is accepted. Characters the editor writes meanwhile go into the screen
/// model only. Elsewhere these do nothing.
void beginLineEcho();
void showLineEcho(std::string_view line, std::size_t cursor);
void endLineEcho();

}  // namespace kestin
