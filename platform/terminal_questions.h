#pragma once
// The real terminal's questions: where its cursor is (DSR 6), and whether it
// has the progressive keyboard protocol (see platform/keyboard_protocol.h).
// A question goes out over the terminal's own line and its answer comes back
// among the keys, where the key decoder takes it out. TerminalQuestions keeps
// what the questions have learnt of the terminal (whether it ever answered,
// whether it let one go unanswered, the keyboard question's state); the
// terminal lends it its line. Shared by the POSIX pieces of the platform layer
// only.

#include <optional>
#include <string_view>

#include "platform/key_decoder.h"
#include "platform/keyboard_protocol.h"
#include "platform/terminal.h"

namespace kestin::posix {

/// What a question needs of the terminal it is asked over.
class QuestionLine {
public:
    virtual ~QuestionLine() = default;
    virtual int descriptor() const = 0;
    virtual bool hungUp() const = 0;
    /// Sends what is buffered and nothing more: it was meant to come before
    /// the question.
    virtual void sendBuffered() = 0;
    /// Sends a question at once, past the buffer.
    virtual void sendNow(std::string_view bytes) = 0;
    /// The key decoder, made now if it is not yet ...
    virtual KeyDecoder& decoder() = 0;
    /// ... or only if it is made already (nullptr: no byte has been read yet).
    virtual KeyDecoder* decoderIfMade() = 0;
    /// Sends everything buffered, as at the end of a frame.
    virtual void flush() = 0;
    /// Reads what input there is into the decoder (a hang-up noted).
    virtual void readInput() = 0;
    virtual void hangUp() = 0;
    /// A signal came while an answer was awaited: the next wait ends at once.
    virtual void wakeLater() = 0;
};

class TerminalQuestions {
public:
    /// Asks where the cursor is, with a time limit. A terminal that has never
    /// reported its cursor and has let a question go unanswered (this one, or
    /// even the keyboard question's device attributes) is asked no more: the
    /// answer is missing at once.
    std::optional<CursorPos> askCursor(QuestionLine& line);

    /// Sends the keyboard question, while the terminal is in raw mode so that
    /// the answer is not echoed; it goes out once at most.
    void askKeyboardProtocol(QuestionLine& line);
    /// Takes the keyboard question's answer from `decoder` (nullptr: not made
    /// yet, so no byte has been read) once it has come, or gives up once its
    /// time is over. The answer when it came now: whether the terminal has the
    /// protocol.
    std::optional<bool> takeKeyboardAnswer(const KeyDecoder* decoder);
    /// Waits for the input of `line` until the keyboard answer is due, once:
    /// the caller then takes the answer.
    void awaitKeyboardAnswer(QuestionLine& line);

    KeyboardProtocol& keyboard() { return keyboard_; }
    const KeyboardProtocol& keyboard() const { return keyboard_; }

private:
    KeyboardProtocol keyboard_;
    bool cursorAnswered_ = false;     ///< the terminal has reported its cursor
    bool questionUnanswered_ = false; ///< a question to it went unanswered
};

}  // namespace kestin::posix
