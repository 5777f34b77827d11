#pragma once
// The controlling terminal as the console uses it. Implementations: PosixTerminal
// (the real /dev/tty), HeadlessTerminal (no screen), MemoryTerminal (tests).

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock.h"
#include "platform/key.h"

namespace kestin {

struct TermSize {
    int rows = 25;
    int columns = 80;
};

/// A cursor position, rows and columns counted from 1.
struct CursorPos {
    int row = 1;
    int column = 1;
};

/// What each of the 256 code page 437 codes is sent as: already encoded for the
/// terminal's character set, exactly one column wide, never a control code.
using GlyphTable = std::array<std::string, 256>;

class Terminal;
/// The real controlling terminal (/dev/tty) in raw mode (a teletype when its
/// terminfo entry cannot place the cursor, TERM=dumb among them), or, when there
/// is no controlling terminal, a terminal without a screen, with a notice on
/// standard error. Installs nothing else. When /dev/tty cannot be opened for
/// another reason (no free descriptor, no permission) and `openError` is
/// given, the host error goes there and a terminal without a screen, with no
/// notice, is returned: the caller is to report it.
std::unique_ptr<Terminal> openTerminal(int* openError = nullptr);
/// A terminal without a screen: nothing is drawn, no key arrives, a wait with a
/// deadline sleeps until it (ending early on a signal), one without ends at once.
std::unique_ptr<Terminal> makeHeadlessTerminal();

class Terminal {
public:
    virtual ~Terminal() = default;

    /// False when there is no screen at all (no controlling terminal): nothing
    /// is drawn and no key ever arrives.
    virtual bool hasScreen() const = 0;
    /// False for a terminal that cannot place the cursor (TERM=dumb, a printing
    /// terminal): it takes plain text in order and nothing else, no escape
    /// sequence and no query. Keys arrive from it as from any other.
    virtual bool canPlaceCursor() const { return true; }
    /// Bytes to show, already encoded for the terminal. May be buffered until flush().
    virtual void write(std::string_view bytes) = 0;
    virtual void flush() = 0;
    /// The terminal's size; may be smaller or larger than 80x25. Asked of the
    /// terminal again only after a resize, a stop and continue, or a command.
    virtual TermSize size() const = 0;
    /// The bytes of a Unicode character in the terminal's character set, or ""
    /// when the set has no such character.
    virtual std::string encodeGlyph(char32_t codePoint) const = 0;

    /// The next key press, or nullopt once `deadline` has passed. Also returns
    /// nullopt early when a signal arrived; the caller checks the signal flags
    /// (platform/signals.h) and the clock. Keys already decoded come first.
    virtual std::optional<Key> nextKey(Clock::time_point deadline) = 0;
    /// Waits until the terminal has input pending or `deadline` passes, without
    /// reading it, so the pending bytes stay for whoever reads the terminal next.
    /// True when input is pending. Returns early (false) on a signal too.
    virtual bool waitReadable(Clock::time_point deadline) = 0;

    /// True once after anything made the terminal's contents unknown (a resize,
    /// a stop and continue, a resize while a command ran): the next frame must
    /// be drawn whole. A command that ran alone does not count: what it wrote
    /// stays on the terminal.
    virtual bool takeScreenLost() = 0;

    /// Hands the terminal back in the modes it had at start (for a command) ...
    virtual void suspend() = 0;
    /// ... and takes it again afterwards, in the screen modes the program draws
    /// with whatever the command left set (the normal screen, normal cursor
    /// keys and keypad, attributes off, the whole screen as scrolling region,
    /// origin mode off, autowrap on, insert mode off, the cursor shown, ASCII,
    /// no mouse reporting, no bracketed paste, no keyboard protocol flags), its
    /// cursor where the command left it. Keys typed meanwhile stay unread.
    virtual void resume() = 0;
    /// Asks the terminal where its cursor is (1-based), with a time limit. A
    /// terminal that has never answered a question, and let one go unanswered,
    /// is not asked: nullopt at once.
    virtual std::optional<CursorPos> queryCursor() = 0;

    /// Brackets a wait that any key going down ends (`true` at its start,
    /// `false` at its end). The first such wait asks the terminal whether it
    /// can report modifier keys pressed alone (nothing waits for the answer);
    /// one that can is asked to for the length of each wait; nextKey() then
    /// returns them as Key::Kind::Modifier, and waitReadable() takes the
    /// terminal's input in itself, since the keys arrive in a form meant for
    /// this program alone. Elsewhere nothing changes.
    virtual void watchKeyDowns(bool on) { (void)on; }

    /// Tells where the bytes written so far have left the cursor (nullopt: not
    /// known). The terminal is handed back with its cursor there, whatever the
    /// screen modes put back on the way out do to it.
    virtual void noteCursor(std::optional<CursorPos> at) { (void)at; }

    /// Puts the terminal back as it was found: modes, cursor shown, colours
    /// reset, and once a command has run the screen modes of resume() too.
    /// Called on every way out; calling it twice is harmless.
    virtual void restore() = 0;
};

}  // namespace kestin
