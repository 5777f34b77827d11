#include "console/line_editor.h"

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <vector>

#include "console/console.h"
#include "platform/key.h"
#include "platform/signals.h"
#include "platform/std_streams.h"
#include "sys/fatal.h"
#include "sys/platform.h"

namespace kestin {

namespace {

/// What a key does to the line.
enum class Action {
    Accept,        // Enter, Ctrl-M
    Backspace,     // Backspace, Ctrl-H
    Delete,        // Del
    Left,          // Left, Ctrl-]
    Right,         // Right, Ctrl-\ (at the end: a space)
    Home,          // Home, Ctrl-K
    End,           // End, Ctrl-N
    WordLeft,      // Ctrl-Left, Ctrl-B
    WordRight,     // Ctrl-Right, Ctrl-F
    EraseToEnd,    // Ctrl-End, Ctrl-E
    EraseLine,     // Esc, Ctrl-U
    ToggleInsert,  // Ins, Ctrl-R
    Tab,           // Tab, Ctrl-I
    Break,         // Ctrl-C, Ctrl+Break
    ToggleLabels,  // Ctrl-T
    LineFeed,      // Ctrl-J: nothing, but insert mode goes off
    Ignore,        // F1..F12
    Beep,          // keys without a function
    Enter,         // the key's byte is entered as a character
};

Action byteAction(const Key& key) {
    switch (key.value) {
    case 0x0D: return Action::Accept;
    case 0x08: return Action::Backspace;
    case 0x1D: return Action::Left;
    case 0x1C: return Action::Right;
    case 0x0B: return Action::Home;
    case 0x0E: return Action::End;
    case 0x02: return Action::WordLeft;
    case 0x06: return Action::WordRight;
    case 0x05: return Action::EraseToEnd;
    case 0x1B:
    case 0x15: return Action::EraseLine;
    case 0x12: return Action::ToggleInsert;
    // Shift-Tab is an extended key of its own, without a function here.
    case 0x09: return key.mods & Key::Shift ? Action::Beep : Action::Tab;
    case 0x03: return Action::Break;
    case 0x14: return Action::ToggleLabels;
    case 0x0A: return Action::LineFeed;
    // Ctrl-G, Ctrl-L, Ctrl-^, Ctrl-_, and Ctrl-@ (the PC keyboard gives it as an
    // extended key, not as a character).
    case 0x07:
    case 0x0C:
    case 0x1E:
    case 0x1F:
    case 0x00: return Action::Beep;
    default: return Action::Enter;
    }
}

Action actionOf(const Key& key) {
    const bool ctrl = key.mods & Key::Ctrl;
    switch (key.kind) {
    case Key::Kind::Break: return Action::Break;
    case Key::Kind::Modifier: return Action::Ignore;
    default: break;
    }
    if (key.mods & Key::Alt) return Action::Beep;
    switch (key.kind) {
    case Key::Kind::Byte: return byteAction(key);
    case Key::Kind::Left: return ctrl ? Action::WordLeft : Action::Left;
    case Key::Kind::Right: return ctrl ? Action::WordRight : Action::Right;
    case Key::Kind::Home: return ctrl ? Action::Beep : Action::Home;
    case Key::Kind::End: return ctrl ? Action::EraseToEnd : Action::End;
    case Key::Kind::Insert: return ctrl ? Action::Beep : Action::ToggleInsert;
    case Key::Kind::Delete: return ctrl ? Action::Beep : Action::Delete;
    case Key::Kind::Function: return Action::Ignore;
    default: return Action::Beep;  // Up, Down, PgUp, PgDn and other extended keys
    }
}

/// The keys that end insert mode before they act.
bool endsInsertMode(Action action) {
    switch (action) {
    case Action::Accept:
    case Action::LineFeed:
    case Action::Left:
    case Action::Right:
    case Action::Home:
    case Action::End:
    case Action::WordLeft:
    case Action::WordRight:
    case Action::EraseToEnd:
    case Action::EraseLine:
    case Action::Break: return true;
    default: return false;
    }
}

bool isWordChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

/// One line being edited and its place on the screen.
///
/// The line is drawn from the cell where the prompt left the cursor and wraps
/// at column 80 onto the next rows, as the console's own output does; each
/// change rewrites the line from the first changed character to the old end
/// (blanking what the line no longer covers). A screen row of the line is
/// called a segment. A segment is begun by writing its first character from
/// the deferred "line full" state of the row above, so the console's new-line
/// rule decides where it goes and scrolls rows 1 to 24 when the line runs past
/// row 24: the rows of the earlier segments then move up with the window,
/// except row 25, which never scrolls. Segments once begun stay the line's
/// until it is accepted.
///
/// Every character the editor enters is drawn as its glyph by the console's
/// character rule: the control codes that rule acts on (7, 9 to 13, 28 to 31)
/// are all keys with a function of their own and are never entered (see
/// byteAction), so the screen always shows exactly the line.
///
/// Where the console echoes the line itself, as a whole after every key (a
/// terminal that cannot place the cursor; see showLineEcho), an LF accepts
/// the line too: line-oriented terminals send it for Enter.
class LineEditor {
public:
    explicit LineEditor(bool lineFeedAccepts) : lineFeedAccepts_(lineFeedAccepts) {
        const ConsoleState& state = consoleState();
        base_ = state.cursorColumn - 1;
        rows_.push_back(state.cursorRow);
        setInsert(false);
        beginLineEcho();
    }

    /// Applies one key; true once the line is accepted.
    bool press(const Key& key) {
        Action action = actionOf(key);
        if (action == Action::LineFeed && lineFeedAccepts_) action = Action::Accept;
        if (endsInsertMode(action)) setInsert(false);
        if ((this->*handlerOf(action))(key)) return true;
        placeCursor();
        showLineEcho(line_, cursor_);
        return false;
    }

    const std::string& line() const { return line_; }

private:
    /// What an action does to the line; true once the line is accepted (and
    /// the cursor placed for the new line that follows).
    using Handler = bool (LineEditor::*)(const Key&);

    /// The action table: the handler of each action, in the order of Action.
    static Handler handlerOf(Action action) {
        struct Entry {
            Action action;
            Handler handler;
        };
        static constexpr Entry kTable[] = {
            {Action::Accept, &LineEditor::accept},
            {Action::Backspace, &LineEditor::backspace},
            {Action::Delete, &LineEditor::deleteAtCursor},
            {Action::Left, &LineEditor::left},
            {Action::Right, &LineEditor::right},
            {Action::Home, &LineEditor::home},
            {Action::End, &LineEditor::end},
            {Action::WordLeft, &LineEditor::wordLeft},
            {Action::WordRight, &LineEditor::wordRight},
            {Action::EraseToEnd, &LineEditor::eraseToEnd},
            {Action::EraseLine, &LineEditor::eraseLine},
            {Action::ToggleInsert, &LineEditor::toggleInsert},
            {Action::Tab, &LineEditor::tab},
            {Action::Break, &LineEditor::breakLine},
            {Action::ToggleLabels, &LineEditor::toggleLabels},
            {Action::LineFeed, &LineEditor::nothing},
            {Action::Ignore, &LineEditor::nothing},
            {Action::Beep, &LineEditor::beep},
            {Action::Enter, &LineEditor::enterKey},
        };
        static_assert(std::size(kTable) == static_cast<std::size_t>(Action::Enter) + 1, "one entry per action");
        static_assert(
            [] {
                for (std::size_t i = 0; i < std::size(kTable); ++i) {
                    if (kTable[i].action != static_cast<Action>(i)) return false;
                }
                return true;
            }(),
            "the entries in the order of Action");
        return kTable[static_cast<std::size_t>(action)].handler;
    }

    bool accept(const Key&) {
        cursor_ = line_.size();
        placeCursor();
        showLineEcho(line_, cursor_);
        return true;
    }

    bool backspace(const Key&) {
        const std::size_t oldLength = line_.size();
        if (cursor_ > 0) {
            line_.erase(--cursor_, 1);
            redraw(cursor_, oldLength);
        } else if (!line_.empty()) {
            line_.erase(0, 1);
            redraw(0, oldLength);
        }
        return false;
    }

    bool deleteAtCursor(const Key&) {
        const std::size_t oldLength = line_.size();
        if (cursor_ < line_.size()) {
            line_.erase(cursor_, 1);
            redraw(cursor_, oldLength);
        }
        return false;
    }

    bool left(const Key&) {
        if (cursor_ > 0) --cursor_;
        return false;
    }

    // At the end of the line: a space.
    bool right(const Key&) {
        if (cursor_ < line_.size())
            ++cursor_;
        else
            enter(' ');
        return false;
    }

    bool home(const Key&) {
        cursor_ = 0;
        return false;
    }

    bool end(const Key&) {
        cursor_ = line_.size();
        return false;
    }

    bool wordLeft(const Key&) {
        while (cursor_ > 0 && !isWordChar(line_[cursor_ - 1])) --cursor_;
        while (cursor_ > 0 && isWordChar(line_[cursor_ - 1])) --cursor_;
        return false;
    }

    bool wordRight(const Key&) {
        while (cursor_ < line_.size() && isWordChar(line_[cursor_])) ++cursor_;
        while (cursor_ < line_.size() && !isWordChar(line_[cursor_])) ++cursor_;
        return false;
    }

    bool eraseToEnd(const Key&) {
        const std::size_t oldLength = line_.size();
        line_.resize(cursor_);
        redraw(cursor_, oldLength);
        return false;
    }

    bool eraseLine(const Key&) {
        const std::size_t oldLength = line_.size();
        line_.clear();
        cursor_ = 0;
        redraw(0, oldLength);
        return false;
    }

    bool toggleInsert(const Key&) {
        setInsert(!insert_);
        return false;
    }

    // Spaces up to the next multiple of 8, at least one; a refused one (the
    // line is full) ends the run with its beep.
    bool tab(const Key&) {
        do {
            if (!enter(' ')) break;
        } while (cursor_ % 8 != 0);
        return false;
    }

    // "*Break*" goes right after the typed text.
    [[noreturn]] bool breakLine(const Key&) {
        cursor_ = line_.size();
        placeCursor();
        showLineEcho(line_, cursor_);
        setCursorShape(CursorShape::Underline);
        breakProgram();
    }

    bool toggleLabels(const Key&) {
        toggleFunctionKeyRow();
        return false;
    }

    bool nothing(const Key&) { return false; }

    bool beep(const Key&) {
        bell();
        return false;
    }

    // The key's byte is entered as a character.
    bool enterKey(const Key& key) {
        enter(static_cast<char>(key.value));
        return false;
    }

    struct Place {
        int row;
        int column;
    };

    /// Enters one character at the cursor; false (with a beep) when the line
    /// would grow past 255 characters.
    bool enter(char c) {
        const std::size_t oldLength = line_.size();
        const bool grows = insert_ || cursor_ == line_.size();
        if (grows && line_.size() >= kMaxLineLength) {
            bell();
            return false;
        }
        if (insert_) {
            line_.insert(cursor_, 1, c);
            redraw(cursor_, oldLength);
        } else {
            if (cursor_ < line_.size())
                line_[cursor_] = c;
            else
                line_ += c;
            writeAt(cursor_, c);
        }
        ++cursor_;
        return true;
    }

    void setInsert(bool on) {
        insert_ = on;
        setCursorShape(on ? CursorShape::Block : CursorShape::Underline);
    }

    /// Where the character at `offset` of the line stands. The end of a line
    /// that fills its last row exactly is that row's "line full" column 81, as
    /// after the console's own output, so the new line after the answer goes
    /// one row down only.
    Place placeOf(std::size_t offset) const {
        const std::size_t linear = base_ + offset;
        const std::size_t segment = linear / kColumns;
        const int column = static_cast<int>(linear % kColumns) + 1;
        if (offset == line_.size() && column == 1 && segment > 0) return {rows_[segment - 1], kColumns + 1};
        if (segment < rows_.size()) return {rows_[segment], column};
        return {rows_.back(), kColumns + 1};
    }

    void writeAt(std::size_t offset, char c) {
        const std::size_t linear = base_ + offset;
        const std::size_t segment = linear / kColumns;
        if (segment < rows_.size()) {
            // A segment scrolled off the top (not possible within 255
            // characters, but cheap to rule out) is not drawn.
            if (rows_[segment] < 1) return;
            setCursor(rows_[segment], static_cast<int>(linear % kColumns) + 1);
            writeConsoleChar(static_cast<std::uint8_t>(c));
            return;
        }
        // The first character of a new segment: from column 81 of the row
        // above, the console starts a new line (and may scroll the window).
        const int above = rows_.back();
        setCursor(above < 1 ? 1 : above, kColumns + 1);
        writeConsoleChar(static_cast<std::uint8_t>(c));
        const int row = consoleState().cursorRow;
        if (row <= above) {
            for (int& r : rows_)
                if (r <= kRows - 1) --r;
        }
        rows_.push_back(row);
    }

    /// Rewrites the line from `from` to its end and blanks what it covered up to
    /// `oldLength`.
    void redraw(std::size_t from, std::size_t oldLength) {
        for (std::size_t i = from; i < line_.size(); ++i) writeAt(i, line_[i]);
        for (std::size_t i = line_.size(); i < oldLength; ++i) writeAt(i, ' ');
    }

    void placeCursor() {
        Place place = placeOf(cursor_);
        setCursor(place.row < 1 ? 1 : place.row, place.column);
    }

    bool lineFeedAccepts_;
    std::string line_;
    std::size_t cursor_ = 0;
    bool insert_ = false;
    std::size_t base_ = 0;   ///< the start column of the line, from 0 (80: the row was full)
    std::vector<int> rows_;  ///< the screen row of each segment
};

/// The next key for the line: from standard input when it is not the console
/// (each byte the key of that byte), else from the type-ahead queue and the
/// keyboard. Nothing when no key can come any more.
std::optional<Key> nextKey(bool fromStandardInput) {
    if (!fromStandardInput) return readInputKey();
    // Reading standard input may block: the operator sees the screen meanwhile,
    // and a signal ends the wait. A termination signal ends the program, SIGINT
    // is Ctrl+Break (acted on at once, as at the keyboard), and after any other
    // (a resize, a return from a stop) the screen is brought up to date again.
    StdStreams& streams = *platform().streams;
    for (;;) {
        present();
        if (streams.awaitInput()) break;
        if (const int signo = takeTerminationSignal(); signo != 0) endBySignal(signo);
        if (takeInterruptSignal()) return Key(Key::Kind::Break);
    }
    std::optional<std::uint8_t> byte = streams.readInputByte();
    if (!byte) return std::nullopt;
    return Key::byte(*byte);
}

}  // namespace

std::string editLine(const Inner& at) {
    const bool fromStandardInput = !platform().streams->inputIsConsole();
    LineEditor editor(!fromStandardInput && consoleEchoesLines());
    for (;;) {
        std::optional<Key> key = nextKey(fromStandardInput);
        // The end of redirected input, or a keyboard from which no key can come
        // any more (no screen): the line can never be ended.
        if (!key) {
            endLineEcho();
            at.fail(ErrorNumber::InputPastEndOfFile);
        }
        // A Ctrl+Break noted while the line is edited (SIGINT from outside) acts
        // at once, as the key itself does.
        if (exitKeyState().breakPending) key = Key(Key::Kind::Break);
        if (growText(at, [&] { return editor.press(*key); })) break;
    }
    endLineEcho();
    setCursorShape(CursorShape::Underline);
    return growText(at, [&] { return editor.line(); });
}

std::string editLine(Call call) { return editLine(Inner{call.site()}); }

}  // namespace kestin
