#pragma once
// Turns the bytes a terminal sends into key presses. Works on bytes alone, with
// no terminal attached, so the unit tests take the same path as the program.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/key.h"
#include "platform/terminal.h"

struct unibi_term;

namespace kestin {

class KeyDecoder {
public:
    virtual ~KeyDecoder() = default;

    /// Bytes as read from the terminal, in order. While a cursor position report
    /// is awaited, the report is taken out of them first (see awaitCursorReport).
    virtual void push(std::string_view bytes) = 0;

    /// The next complete key, or nullopt when none is complete yet. Presses that
    /// mean nothing here (a character without a code page 437 byte, a mouse
    /// report, a terminal's reply) are passed over.
    virtual std::optional<Key> next() = 0;
    /// Whether the bytes held end in an unfinished sequence (an ESC alone, part of
    /// a UTF-8 character): once waitTime() passes with nothing more, call force().
    virtual bool holdsPartial() const = 0;
    /// Takes an unfinished sequence as it stands (an ESC alone is Escape) and
    /// returns the first key it gives; later ones come from next().
    virtual std::optional<Key> force() = 0;
    /// How long an unfinished sequence may wait for the rest of its bytes.
    virtual std::chrono::milliseconds waitTime() const = 0;
    /// Whether any input is held: complete keys, an unfinished sequence, or
    /// bytes kept back while a cursor position report is awaited.
    virtual bool pending() = 0;
    /// Whether a complete key is ready for next() (an unfinished sequence does
    /// not count).
    virtual bool hasKey() = 0;

    /// From now on, takes the first `ESC [ row ; column R` (or `ESC [ ? row ;
    /// column R`) out of the pushed bytes as the answer to a cursor position
    /// query; a report would otherwise decode as F3. Bytes that may begin the
    /// report are kept back until it is complete or proves to be something else.
    virtual void awaitCursorReport() = 0;
    /// The report once it has arrived (taken once; the waiting then stops).
    virtual std::optional<CursorPos> takeCursorReport() = 0;
    /// Gives up waiting: bytes kept back go on to the key decoding.
    virtual void stopAwaitingCursorReport() = 0;

    /// Drops a terminal's reply still held for the rest of its bytes, which
    /// will not come (whoever asked for it is gone, having read part of it).
    /// Keys held are kept.
    virtual void dropReplyInTheMaking() = 0;

    /// From now on, watches for the terminal's answers to the keyboard protocol
    /// question (`CSI ? u` followed by `CSI c`): a `CSI ? flags u` that comes
    /// before the device attributes (`CSI ? ... c`) means the terminal has the
    /// protocol; the device attributes alone mean it has not. Both replies are
    /// always taken out of the input, awaited or not: they are never keys.
    virtual void awaitKeyboardProtocolAnswer() = 0;
    /// Whether the terminal has the protocol, once the device attributes have
    /// arrived; nullopt before (or when the answers were never awaited).
    virtual std::optional<bool> keyboardProtocolAnswer() const = 0;
};

/// A decoder for the terminal named `termName` (its terminfo entry where one
/// exists, else the usual ECMA-48 sequences; "" stands for "xterm"), reading
/// UTF-8 when `utf8` is true and single bytes otherwise. F10 arrives as F10 with
/// its Shift, Ctrl and Alt state on every terminal. Key events of the progressive
/// keyboard protocol (`CSI code ; modifiers ; text u`) are decoded too, whether
/// or not the protocol is switched on: a modifier key alone (codes 57441 to
/// 57454) or a lock key is a Key::Kind::Modifier, Ctrl with Pause is Ctrl+Break,
/// any other key gives its text, or else its code with the modifiers.
/// The terminal's terminfo entry is read here.
std::unique_ptr<KeyDecoder> makeTermkeyDecoder(std::string_view termName, bool utf8);

/// The key strings of a terminfo entry (`key_*` capabilities that are set), by
/// capability name.
using TerminfoKeys = std::vector<std::pair<std::string, std::string>>;

/// The same decoder from the key strings of the terminal's entry, read once
/// already with the rest of it: no terminfo is read here. An empty list stands
/// for a terminal terminfo does not know.
std::unique_ptr<KeyDecoder> makeTermkeyDecoder(std::string_view termName, bool utf8, TerminfoKeys keys);

/// The key strings of the entry `termName` names; empty when there is none.
TerminfoKeys readTerminfoKeys(std::string_view termName);
/// The key strings of an entry read already.
TerminfoKeys terminfoKeysOf(const unibi_term* entry);

}  // namespace kestin
