#include "console/console.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "console/console_run.h"
#include "console/render.h"
#include "console/teletype.h"
#include "platform/clock.h"
#include "platform/signals.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "sys/fatal.h"
#include "sys/sys_run.h"
#include "sys/platform.h"
#include "sys/console_hooks.h"

namespace kestin {

namespace {

/// Keys the type-ahead queue holds. A key typed while it is full is dropped with
/// a bell, as a full keyboard buffer beeps; an operator does not type this far
/// ahead of a screen that only ever asks for a line at a time. A prompt takes
/// keys from the terminal only as fast as it empties the queue, so a paste into
/// it is never cut.
constexpr std::size_t kTypeAheadCapacity = 64;

/// The pause of the key prompt before the keys typed so far are thrown away.
constexpr auto kPromptPause = std::chrono::milliseconds(250);

/// The labels of the function-key row: each key's number in the normal colours,
/// then its (empty) label in reverse, eight columns a key: "1" + 6 label cells +
/// a blank ... "10" + 5 label cells + a blank, 80 columns in all.
constexpr std::uint8_t kKeyNumberAttribute = 0x07;
constexpr std::uint8_t kKeyLabelAttribute = 0x70;

/// The console of the run whose part is current.
ConsoleRun* current = nullptr;

using Console = ConsoleRun;

Console& console() { return *current; }

Terminal* terminal() { return platform().terminal; }
bool haveScreen() { return terminal() != nullptr && terminal()->hasScreen(); }
Clock::time_point now() { return platform().clock->now(); }

Cell blank() { return Cell{' ', console().state.attribute}; }

/// Scrolls rows top..bottom of the model up by one line, `fill` in the new
/// bottom row. A command's text among those rows is not in the model to be
/// drawn again where it moves to: the scroll is kept for the next frame, which
/// scrolls the terminal the same way.
void scrollModel(int top, int bottom, Cell fill) {
    Console& c = console();
    if (c.commandText && holdsCommandText(c.screen, top, bottom)) c.scrolls.push_back({top, bottom});
    scrollUp(c.screen, top, bottom, fill);
}

void drawKeyRow() {
    Screen& s = console().screen;
    fillRow(s, 25, Cell{' ', kKeyNumberAttribute});
    for (int key = 1; key <= 10; ++key) {
        int column = (key - 1) * 8 + 1;
        std::string number = std::to_string(key);
        for (char digit : number) s.at(25, column++) = Cell{static_cast<std::uint8_t>(digit), kKeyNumberAttribute};
        while (column % 8 != 0) s.at(25, column++) = Cell{' ', kKeyLabelAttribute};
    }
}

void clearAll() {
    Console& c = console();
    if (c.onTeletype) c.teletype.cleared();
    for (int r = 1; r <= 24; ++r) fillRow(c.screen, r, blank());
    if (c.keyRowShown) {
        drawKeyRow();
    } else {
        fillRow(c.screen, 25, blank());
    }
    c.state.cursorRow = 1;
    c.state.cursorColumn = 1;
    // Every cell is the program's now: no scroll needs making on the terminal.
    c.commandText = false;
    c.scrolls.clear();
}

/// The glyph of `ch` at the cursor, starting a new line first when the line is full.
void writeGlyph(std::uint8_t ch) {
    ConsoleState& s = console().state;
    if (s.cursorColumn > kColumns) newLine();
    console().screen.at(s.cursorRow, s.cursorColumn) = Cell{ch, s.attribute};
    ++s.cursorColumn;
    if (console().onTeletype) console().teletype.glyph(ch);
}

void writeBlanks(int count) {
    for (int i = 0; i < count; ++i) writeGlyph(' ');
}

/// A text that does not fit on what is left of the line starts on a new one,
/// unless the cursor is in column 1 already (then it wraps).
void fitOnLine(std::size_t length) {
    const ConsoleState& s = console().state;
    std::size_t room = s.cursorColumn > kColumns ? 0 : static_cast<std::size_t>(81 - s.cursorColumn);
    if (length > 0 && length > room && s.cursorColumn != 1) newLine();
}

void applyEnding(PrintEnding ending) {
    ConsoleState& s = console().state;
    switch (ending) {
    case PrintEnding::EndLine:
        newLine();
        break;
    case PrintEnding::StayOnLine:
        break;
    case PrintEnding::NextZone: {
        // Print zones begin every 14 columns: 1, 15, 29, 43, 57.
        int z = s.cursorColumn - 1;
        int step = 14 - z % 14;
        if (80 - z >= step + 14) {
            writeBlanks(step);
        } else if (s.cursorColumn != 1) {
            newLine();
        }
        break;
    }
    }
}

std::string countText(float value) {
    std::string text = value < 0 ? "-" : " ";
    double magnitude = std::fabs(static_cast<double>(value));
    if (magnitude == std::floor(magnitude) && magnitude < 1e7) {
        text += std::to_string(static_cast<long long>(magnitude));
    } else {
        // Not a count the program prints; seven significant digits, as much as
        // a single-precision number holds.
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.7G", magnitude);
        text += buf;
    }
    text += ' ';
    return text;
}

/// The length of a timed wait: 18 ticks a second and one more for every fifth
/// of a second left over (rounded to the nearest, 3 and 4 up), at the PC's clock
/// rate of 1193182/65536 ticks a second, rounded up to the clock's resolution.
Clock::duration waitLength(std::int32_t seconds) {
    std::int64_t ticks = 18LL * seconds + seconds / 5 + (seconds % 5 >= 3 ? 1 : 0);
    std::int64_t scaled = ticks * 65536;
    std::int64_t whole = scaled / 1193182, rest = scaled % 1193182;
    std::int64_t nanos = whole * 1'000'000'000 + (rest * 1'000'000'000 + 1193181) / 1193182;
    return std::chrono::ceil<Clock::duration>(std::chrono::nanoseconds(nanos));
}

/// Acts on the signal flags: a termination signal ends the program, an
/// interrupt stands for Ctrl+Break. True when an interrupt was taken.
bool takeSignals() {
    if (int signo = takeTerminationSignal(); signo != 0) endBySignal(signo);
    if (takeInterruptSignal()) {
        console().exit.breakPending = true;
        return true;
    }
    return false;
}

/// One key going down, as the keyboard interception sees it.
void intake(const Key& key) {
    Console& c = console();
    if (key.kind == Key::Kind::Break) {
        c.exit.breakPending = true;
        return;
    }
    if (key.kind == Key::Kind::Modifier) return;
    if (c.exit.exitKeyEnabled && key.isF10()) {
        c.exit.exitPending = true;
        return;
    }
    if (c.queue.size() >= kTypeAheadCapacity) {
        bell();
        return;
    }
    c.queue.push_back(key);
}

/// Keys the command did not read stay at the terminal. F10 was the command's
/// key while it ran, so once it has ended they all enter the type-ahead queue
/// as ordinary keys, an F10 among them too. The terminal was in the command's
/// modes then, which turn Enter into a line feed: a line feed counts as Enter.
void queueKeysTypedForCommand() {
    Console& c = console();
    Clock::time_point at = now();
    for (;;) {
        std::optional<Key> key = terminal()->nextKey(at);
        if (!key) {
            if (takeSignals()) continue;
            return;
        }
        if (key->kind == Key::Kind::Byte && key->value == 0x0A) *key = Key::Enter;
        const bool armed = c.exit.exitKeyEnabled;
        c.exit.exitKeyEnabled = false;
        intake(*key);
        c.exit.exitKeyEnabled = armed;
    }
}

/// Takes every key the terminal holds already into the keyboard's handling, and
/// acts on the signal flags. `withinRoom`: only as far as the type-ahead queue
/// has room, so that what a prompt is taking is never dropped; further keys
/// wait in the terminal, undecoded, and are taken as the line editor empties
/// the queue.
void drainTerminal(bool withinRoom = false) {
    if (!haveScreen()) {
        takeSignals();
        return;
    }
    Console& c = console();
    Clock::time_point at = now();
    for (;;) {
        if (withinRoom && c.queue.size() >= kTypeAheadCapacity) {
            takeSignals();
            return;
        }
        if (auto key = terminal()->nextKey(at)) {
            intake(*key);
        } else if (!takeSignals()) {
            return;
        }
    }
}

/// Asks the terminal, for as long as it lives, to report every key going down,
/// modifier keys alone included, where it can.
class KeyDownWatch {
public:
    explicit KeyDownWatch(Terminal& terminal) : terminal_(terminal) { terminal_.watchKeyDowns(true); }
    ~KeyDownWatch() { terminal_.watchKeyDowns(false); }
    KeyDownWatch(const KeyDownWatch&) = delete;
    KeyDownWatch& operator=(const KeyDownWatch&) = delete;

private:
    Terminal& terminal_;
};

/// Waits until `deadline` (never(): no time limit) or a key going down.
void waitForKeyDown(Clock::time_point deadline) {
    Console& c = console();
    present();
    // Keys typed before the wait do not end it, but an F10 or Ctrl+Break among
    // them would have been acted on before the wait had it been seen in time:
    // the wait ends at once so that the next operation acts on it.
    ExitKeyState before = c.exit;
    drainTerminal();
    if (c.exit.breakPending && !before.breakPending) return;
    if (c.exit.exitPending && !before.exitPending && c.exit.exitHandler != nullptr && !c.exit.exitRunning) return;
    // Without a screen no key can come.
    if (deadline == Clock::never() && !haveScreen()) return;
    Terminal& t = *terminal();
    // A modifier key alone ends the wait where the terminal can report one. A
    // wait for a key with no time limit while F10 is not intercepted leaves the
    // key in the terminal (for the shell, should the program end now), so
    // there the keys must come in their ordinary form.
    std::optional<KeyDownWatch> watch;
    if (deadline != Clock::never() || c.exit.exitKeyEnabled) watch.emplace(t);
    for (;;) {
        if (c.exit.exitKeyEnabled) {
            // F10 has to be taken out of the stream: read the keys.
            if (auto key = t.nextKey(deadline)) {
                intake(*key);
                return;
            }
        } else if (t.waitReadable(deadline)) {
            // Nothing needs intercepting: the key stays in the terminal, for the
            // next input, or for the shell when the program ends now.
            return;
        }
        if (takeSignals()) return;
        if (deadline != Clock::never() && now() >= deadline) return;
        // Woken by a resize or a return from a stop: the screen is drawn again
        // at once, not when the wait is over.
        present();
    }
}

void ensureGlyphs() {
    Console& c = console();
    if (!c.glyphsBuilt && terminal() != nullptr) {
        c.glyphs = glyphsFor(*terminal());
        c.glyphsBuilt = true;
        c.onTeletype = terminal()->isTeletype();
        c.teletype.setGlyphs(c.glyphs);
    }
}

/// Whether two screens are the same, cells compared as bytes.
bool sameScreen(const Screen& a, const Screen& b) {
    static_assert(sizeof(Cell) == 3, "cells compared as bytes");
    return a.cursorRow == b.cursorRow && a.cursorColumn == b.cursorColumn && a.cursorVisible == b.cursorVisible &&
           a.cursorShape == b.cursorShape && std::memcmp(a.cells.data(), b.cells.data(), sizeof a.cells) == 0;
}

void syncCursor() {
    Console& c = console();
    c.screen.cursorRow = c.state.cursorRow;
    c.screen.cursorColumn = c.state.cursorColumn > kColumns ? kColumns : c.state.cursorColumn;
}

/// The system's character output on the screen: at the cursor, in the colours
/// the cells have; CR, LF, BS and BEL act; past row 25 all 25 rows scroll. A
/// character into column 80 leaves the line full, as the console's own output
/// does, so a report line of exactly 80 characters is followed by no blank line.
void systemChar(std::uint8_t ch) {
    Console& c = console();
    ConsoleState& s = c.state;
    auto down = [&]() {
        if (s.cursorRow >= kRows) {
            int column = s.cursorColumn > kColumns ? kColumns : s.cursorColumn;
            scrollModel(1, kRows, Cell{' ', c.screen.at(kRows, column).attr});
            s.cursorRow = kRows;
        } else {
            ++s.cursorRow;
        }
    };
    switch (ch) {
    case 7:
        bell();
        return;
    case 8:
        if (s.cursorColumn > 1) --s.cursorColumn;
        return;
    case 10:
        down();
        if (c.onTeletype) c.teletype.systemLineFeed();
        return;
    case 13:
        s.cursorColumn = 1;
        if (c.onTeletype) c.teletype.systemCarriageReturn();
        return;
    default:
        if (s.cursorColumn > kColumns) {
            s.cursorColumn = 1;
            down();
            if (c.onTeletype) {
                c.teletype.systemCarriageReturn();
                c.teletype.systemLineFeed();
            }
        }
        // On a cell of a command's text, in the white on black it counts as.
        Cell& cell = c.screen.at(s.cursorRow, s.cursorColumn);
        cell.glyph = ch;
        cell.commandRow = 0;
        ++s.cursorColumn;
        if (c.onTeletype) c.teletype.systemGlyph(ch);
    }
}

}  // namespace

// ---- Operations ----

void clearScreen(Call) { clearAll(); }

void setColor(int foreground, int background, Call call) {
    if (foreground < 0 || foreground > 31 || background < 0 || background > 15) {
        call.fail(ErrorNumber::IllegalFunctionCall);
    }
    ConsoleState& s = console().state;
    s.foreground = static_cast<std::uint8_t>(foreground);
    s.background = static_cast<std::uint8_t>(background);
    // Only three bits of background: 8 to 15 show as 0 to 7. 16 and up blink.
    s.attribute = static_cast<std::uint8_t>((background % 8) * 16 + foreground % 16 + (foreground >= 16 ? 128 : 0));
}

void moveToRow(int row, Call call) {
    if (row < 1 || row > kRows) call.fail(ErrorNumber::IllegalFunctionCall);
    console().state.cursorRow = static_cast<std::uint8_t>(row);
}

void printText(std::string_view text, PrintEnding ending, Call) {
    fitOnLine(text.size());
    for (char ch : text) writeConsoleChar(static_cast<std::uint8_t>(ch));
    applyEnding(ending);
}

void printCount(float value, PrintEnding ending, Call) {
    std::string text = countText(value);
    fitOnLine(text.size());
    for (char ch : text) writeConsoleChar(static_cast<std::uint8_t>(ch));
    applyEnding(ending);
}

void tabTo(int column, Call call) {
    if (column < -32768 || column > 32767) call.fail(ErrorNumber::IllegalFunctionCall);
    int t = column < 0 ? 0 : column > 80 ? column % 80 : column;
    int target = t == 0 ? 1 : t;
    ConsoleState& s = console().state;
    if (s.cursorColumn > target) {
        newLine();
        writeBlanks(target - 1);
    } else {
        writeBlanks(target - s.cursorColumn);
    }
}

void waitSeconds(std::int32_t seconds, Call) {
    bool timed = seconds >= 1 && seconds <= 131071;
    waitForKeyDown(timed ? now() + waitLength(seconds) : Clock::never());
}

void enableExitKey(Call) {
    Console& c = console();
    if (c.exit.exitKeyEnabled) return;
    // Keys still unread in the terminal were typed before the interception
    // began: an F10 among them stays an ordinary key.
    drainTerminal();
    c.exit.exitKeyEnabled = true;
}

void setExitHandler(ExitHandler handler, Call) {
    // A press that came before the handler existed is still pending: the next
    // operation's check acts on it.
    console().exit.exitHandler = handler;
}

void checkEvents() {
    Console& c = console();
    // While F10 is intercepted, a press during the program's own work is seen
    // here, at the next operation; otherwise keys stay in the terminal until an
    // input or a wait wants them.
    if (c.exit.exitKeyEnabled) {
        drainTerminal();
    } else {
        takeSignals();
    }
    if (c.exit.exitPending && c.exit.exitHandler != nullptr && !c.exit.exitRunning) {
        c.exit.exitPending = false;
        c.exit.exitRunning = true;
        c.exit.exitHandler();
    }
    if (c.exit.breakPending) {
        // Cleared first: whatever breakProgram runs must not start it again.
        c.exit.breakPending = false;
        breakProgram();
    }
}

void suspendConsole() {
    Console& c = console();
    present();
    if (terminal() == nullptr) return;
    c.sizeAtSuspend = terminal()->size();
    terminal()->suspend();
}

void resumeConsole() {
    Console& c = console();
    if (terminal() == nullptr) return;
    Terminal& t = *terminal();
    t.resume();
    if (c.onTeletype) c.teletype.lost();
    if (!t.hasScreen()) return;
    // A teletype is asked nothing: its line is simply taken as unknown.
    std::optional<CursorPos> at = c.onTeletype ? std::nullopt : t.queryCursor();
    TermSize size = t.size();
    bool sameSize = size.rows == c.sizeAtSuspend.rows && size.columns == c.sizeAtSuspend.columns;
    // A terminal resized meanwhile, even back to its old size, may show anything.
    bool lost = t.takeScreenLost();
    c.scrolls.clear();
    if (!at || !sameSize || lost) {
        // The screen was left in another mode or size: setting the text screen
        // again blanks it, in the colours a fresh screen has.
        for (int r = 1; r <= kRows; ++r) fillRow(c.screen, r, Cell{});
        if (c.keyRowShown) drawKeyRow();
        c.state.cursorRow = 1;
        c.state.cursorColumn = 1;
        c.commandText = false;
        c.shown.reset();
    } else {
        // What the command wrote stays on the screen, and the model knows none
        // of it: every cell is the command's text, which the frames leave alone
        // until the program writes, clears or scrolls there.
        for (int r = 1; r <= kRows; ++r) fillRow(c.screen, r, commandText(r));
        if (c.keyRowShown) drawKeyRow();
        c.commandText = true;
        int row = at->row < 1 ? 1 : at->row > kRows ? kRows : at->row;
        int column = at->column < 1 ? 1 : at->column > kColumns ? kColumns : at->column;
        c.state.cursorRow = static_cast<std::uint8_t>(row);
        c.state.cursorColumn = static_cast<std::uint8_t>(column);
        syncCursor();
        // The terminal shows the command's text with its cursor there, shown
        // in its own shape and colours reset, as it was given back.
        c.shown = c.screen;
        c.drawn.reset();
        c.shown->cursorVisible = true;
        c.shown->cursorShape = CursorShape::Underline;
        c.shownSize = size;
        c.pen = TerminalPen{-1, true};
        if (c.keyRowShown) fillRow(*c.shown, 25, commandText(25));
        if (row == kRows) {
            scrollModel(1, 24, blank());
            c.state.cursorRow = 24;
            c.state.cursorColumn = 1;
        }
    }
    queueKeysTypedForCommand();
}

// ---- For the rest of the services ----

ConsoleState& consoleState() { return console().state; }
ExitKeyState& exitKeyState() { return console().exit; }
std::deque<Key>& typeAheadQueue() { return console().queue; }

const Screen& consoleScreen() {
    syncCursor();
    return console().screen;
}

void writeConsoleChar(std::uint8_t ch) {
    ConsoleState& s = console().state;
    switch (ch) {
    case 7:
        bell();
        return;
    case 9:
        // Blanks until the column before the cursor is a multiple of 8.
        do {
            writeGlyph(' ');
        } while ((s.cursorColumn - 1) % 8 != 0);
        return;
    case 10:
    case 13:
        newLine();
        return;
    case 11:
        s.cursorRow = 1;
        s.cursorColumn = 1;
        return;
    case 12:
        clearAll();
        return;
    case 28:
        if (s.cursorColumn >= kColumns) {
            if (s.cursorRow < 24) {
                ++s.cursorRow;
                s.cursorColumn = 1;
            }
        } else {
            ++s.cursorColumn;
        }
        return;
    case 29:
        if (s.cursorColumn > kColumns) {
            s.cursorColumn = kColumns;
        } else if (s.cursorColumn > 1) {
            --s.cursorColumn;
        } else if (s.cursorRow > 1) {
            --s.cursorRow;
            s.cursorColumn = kColumns;
        }
        return;
    case 30:
        if (s.cursorRow > 1) --s.cursorRow;
        return;
    case 31:
        if (s.cursorRow < 24) ++s.cursorRow;
        return;
    default:
        writeGlyph(ch);
    }
}

void newLine() {
    Console& c = console();
    ConsoleState& s = c.state;
    if (s.cursorRow >= 24) {
        // Row 25 lies outside the text window and never scrolls.
        scrollModel(1, 24, blank());
        s.cursorRow = 24;
    } else {
        ++s.cursorRow;
    }
    s.cursorColumn = 1;
    if (c.onTeletype) c.teletype.lineEnd();
}

void setCursor(int row, int column) {
    ConsoleState& s = console().state;
    s.cursorRow = static_cast<std::uint8_t>(row < 1 ? 1 : row > kRows ? kRows : row);
    s.cursorColumn = static_cast<std::uint8_t>(column < 1 ? 1 : column > 81 ? 81 : column);
}

void bell() {
    // Sounded with the next frame, which comes before the program waits or ends.
    if (haveScreen()) ++console().bells;
}

void setCursorShape(CursorShape shape) { console().screen.cursorShape = shape; }

void toggleFunctionKeyRow() {
    Console& c = console();
    c.keyRowShown = !c.keyRowShown;
    if (c.keyRowShown) {
        drawKeyRow();
    } else {
        fillRow(c.screen, 25, blank());
    }
}

bool functionKeyRowShown() { return console().keyRowShown; }

void present() {
    Console& c = console();
    if (!haveScreen()) return;
    Terminal& t = *terminal();
    ensureGlyphs();
    syncCursor();
    TermSize size = t.size();
    std::string bytes(static_cast<std::size_t>(c.bells), '\a');  // BEL: the bell
    c.bells = 0;
    if (c.onTeletype) {
        // No screen to bring in line: what was printed since, as it was printed.
        bytes += c.teletype.take();
        if (!bytes.empty()) t.write(bytes);
        t.flush();
        return;
    }
    if (t.takeScreenLost() || size.rows != c.shownSize.rows || size.columns != c.shownSize.columns) {
        // Drawn whole, a command's text is gone from the terminal: its cells
        // are the blanks in white on black they counted as.
        if (c.commandText) {
            for (auto& row : c.screen.cells)
                for (Cell& cell : row)
                    if (cell.isCommandText()) cell = Cell{' ', 0x0F};
            c.commandText = false;
        }
        c.scrolls.clear();
        // A frame drawn whole starts from a terminal showing its own cursor. One
        // handed back and taken again does; a resize leaves the cursor as the
        // last frame set it (the block of insert mode), so that is undone first.
        if (c.shown && c.shown->cursorShape != CursorShape::Underline) bytes += "\x1b[0 q";  // DECSCUSR: its own cursor
        if (c.shown && !c.shown->cursorVisible) bytes += "\x1b[?25h";  // DECTCEM: show the cursor
        c.shown.reset();
    }
    bool placed = false;
    if (!c.shown || !c.drawn || !c.scrolls.empty() || !sameScreen(*c.drawn, c.screen)) {
        // What the terminal shows afterwards: the screen, with blanks perhaps
        // in other colours that look the same.
        bytes += render(c.shown, c.screen, c.glyphs, size, c.pen, c.scrolls, &c.next, c.drawn ? &*c.drawn : nullptr,
                        &c.renderSpace);
        c.scrolls.clear();
        c.shown = c.next;
        c.drawn = c.screen;
        placed = true;
    }
    if (!bytes.empty()) t.write(bytes);
    t.flush();
    // Every frame ends with the cursor moved to the screen's, inside the rows
    // and columns drawn.
    if (placed) {
        const int rows = std::min(size.rows, kRows), columns = std::min(size.columns, kColumns);
        if (rows >= 1 && columns >= 1) {
            t.noteCursor(CursorPos{std::clamp(c.screen.cursorRow, 1, rows), std::clamp(c.screen.cursorColumn, 1, columns)});
        }
    }
    c.shownSize = size;
}

std::optional<Key> readInputKey() {
    Console& c = console();
    drainTerminal(/*withinRoom=*/true);
    for (;;) {
        if (c.exit.breakPending) {
            // The line input acts on it at once.
            c.exit.breakPending = false;
            return Key(Key::Kind::Break);
        }
        if (!c.queue.empty()) {
            Key key = c.queue.front();
            c.queue.pop_front();
            return key;
        }
        if (!haveScreen()) return std::nullopt;
        present();
        if (auto key = terminal()->nextKey(Clock::never())) {
            intake(*key);
        } else {
            takeSignals();
        }
    }
}

void flushTypeAhead() {
    drainTerminal();
    console().queue.clear();
}

void writeSystemOutput(std::string_view bytes) {
    StdStreams* streams = platform().streams;
    if (streams == nullptr) return;
    if (!streams->outputIsConsole()) {
        streams->writeOutput(bytes);
        return;
    }
    for (char ch : bytes) systemChar(static_cast<std::uint8_t>(ch));
}

void waitKeyForPrompt() {
    if (!haveScreen()) return;
    Terminal& t = *terminal();
    present();
    // A short pause, so that keys typed while the report appeared do not count.
    Clock::time_point until = now() + kPromptPause;
    while (now() < until) {
        if (auto key = t.nextKey(until)) {
            intake(*key);
        } else {
            takeSignals();
            present();  // the terminal may have changed (a resize, a stop)
        }
    }
    flushTypeAhead();
    // Neither the break key nor an intercepted F10 ends the prompt: the
    // interception still takes them.
    for (;;) {
        std::optional<Key> key = t.nextKey(Clock::never());
        if (!key) {
            takeSignals();
            present();  // the terminal may have changed (a resize, a stop)
            continue;
        }
        if (!key->producesInput()) continue;
        if (console().exit.exitKeyEnabled && key->isF10()) continue;
        break;
    }
    flushTypeAhead();
}

bool consoleIsTeletype() {
    ensureGlyphs();
    return console().onTeletype;
}

void beginLineEcho() {
    if (consoleIsTeletype()) console().teletype.beginEdit();
}

void showLineEcho(std::string_view line, std::size_t cursor) {
    if (consoleIsTeletype()) console().teletype.showEdit(line, cursor);
}

void endLineEcho() {
    if (consoleIsTeletype()) console().teletype.endEdit();
}

namespace {

/// What the services ask of the console, as the console does it.
class ConsoleServices final : public ConsoleHooks {
public:
    void checkEvents() override { kestin::checkEvents(); }
    void writeSystemOutput(std::string_view bytes) override { kestin::writeSystemOutput(bytes); }
    void present() override { kestin::present(); }
    void waitKeyForPrompt() override { kestin::waitKeyForPrompt(); }
    void flushTypeAhead() override { kestin::flushTypeAhead(); }
    void suspend() override { suspendConsole(); }
    void resume() override { resumeConsole(); }
};

ConsoleServices consoleServices;

}  // namespace

ConsoleRun::ConsoleRun() : outer_(current), outerHooks_(sysRun().console) {
    current = this;
    sysRun().console = &consoleServices;
    ensureGlyphs();
}

ConsoleRun::~ConsoleRun() {
    if (current != this) return;
    current = outer_;
    if (SysRun* run = currentSysRun()) run->console = outerHooks_;
}

}  // namespace kestin
