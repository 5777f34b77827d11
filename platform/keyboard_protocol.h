#pragma once
// The progressive keyboard protocol, as the real terminal uses it to learn of
// modifier keys pressed alone: a terminal with the protocol reports them once
// asked to report every key as an escape sequence. It is asked whether it has
// the protocol at the first wait that a key going down ends (without waiting
// for the answer, which is taken whenever it comes; a program that has no such
// wait asks nothing), and the flags are pushed only for the length of such a
// wait, and popped after it, before every command, and on every way out.
//
// KeyboardProtocol is the state of that question and of the flags, without
// any input or output: platform/posix_terminal.cc writes the bytes below and
// hands it the decoder's answer. Shared by the POSIX pieces of the platform
// layer only.

#include <chrono>
#include <string_view>

namespace kestin::posix {

/// The question: the protocol's flags, then the primary device attributes
/// (DA1), which every terminal answers. A terminal without the protocol
/// answers the second alone.
inline constexpr std::string_view kKeyboardQuestion = "\x1b[?u\x1b[c";
/// Pushed for a wait: every key reported as an escape sequence (8), modifier
/// keys alone included, with the text each key types (16).
inline constexpr std::string_view kPushKeyFlags = "\x1b[>24u";
/// Pops the flags pushed for a wait.
inline constexpr std::string_view kPopKeyFlags = "\x1b[<u";
/// The flags as the program keeps them outside its waits: none (set on the
/// normal screen, whose flags are its own). Sent only to a terminal that has
/// the protocol: elsewhere `CSI ... u` may mean something else.
inline constexpr std::string_view kNoKeyFlags = "\x1b[=0;1u";
/// How long the answer may take; past it the terminal counts as one without
/// the protocol. Only a terminal that answers nothing at all makes anyone wait
/// for it, and only where the answer must not reach someone else (a command,
/// the shell after the end).
inline constexpr auto kKeyboardAnswerLimit = std::chrono::milliseconds(1000);

class KeyboardProtocol {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class State { Absent, Asking, Present };

    /// Whether the question is still to be asked: it goes out once at most.
    bool unasked() const { return !asked_; }
    /// The question is being asked: whatever happens, it is not asked again.
    void markAsked() { asked_ = true; }
    /// The question has gone out at `now`: the answer is awaited until
    /// kKeyboardAnswerLimit later.
    void questionSent(TimePoint now);
    /// The answer has come while it was awaited: whether the terminal has the
    /// protocol.
    void answered(bool present);
    /// While the answer is awaited and none has come: true once its time is
    /// over at `now`, when the terminal counts as one without the protocol.
    /// Then not even the device attributes came back: the terminal answers no
    /// question.
    bool givenUp(TimePoint now);

    State state() const { return state_; }
    bool asking() const { return state_ == State::Asking; }
    bool present() const { return state_ == State::Present; }
    /// Until when the answer is awaited (while asking).
    TimePoint answerDue() const { return answerDue_; }

    /// Whether a wait that a key going down ends is running.
    void watchKeyDowns(bool on) { watching_ = on; }
    /// Whether the flags are to be pushed: exactly while a wait that a key
    /// going down ends runs on a terminal with the protocol that the program
    /// holds (`holding`).
    bool wantsKeyFlags(bool holding) const { return present() && watching_ && holding; }

private:
    State state_ = State::Absent;
    TimePoint answerDue_{};
    bool watching_ = false;
    bool asked_ = false;
};

}  // namespace kestin::posix
