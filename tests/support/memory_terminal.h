#pragma once
// The in-memory terminal of the in-process tests: it records every byte the
// console sends and plays a script of key presses (and signals) against the
// manual clock, so that a wait returns at once at its deadline or at the next
// scripted key.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/std_streams.h"
#include "platform/terminal.h"
#include "tests/support/manual_clock.h"

namespace kestin {

/// Thrown when the program waits for a key without a time limit and the script
/// holds no more keys: the test fails instead of hanging.
class ScriptExhausted : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class MemoryTerminal : public Terminal {
public:
    explicit MemoryTerminal(ManualClock& clock, bool hasScreen = true);

    // ---- Terminal ----
    bool hasScreen() const override { return hasScreen_; }
    bool canPlaceCursor() const override { return !teletype_; }
    void write(std::string_view bytes) override;
    void flush() override { ++flushes_; }
    TermSize size() const override { return size_; }
    /// UTF-8, or "" for code points above 0x7F while `setAsciiOnly(true)`.
    std::string encodeGlyph(char32_t codePoint) const override;
    /// The first scripted event due at or before `deadline`: the clock moves to its
    /// time (if later than now); a key is returned, a signal is recorded through
    /// noteSignal() and nullopt returned (an early wake-up). With nothing due the
    /// clock moves to `deadline` and nullopt is returned; with `deadline` never()
    /// and nothing left in the script, ScriptExhausted is thrown.
    std::optional<Key> nextKey(Clock::time_point deadline) override;
    /// As nextKey(), but a due key is left in the script (true); a due signal is
    /// taken and recorded (false).
    bool waitReadable(Clock::time_point deadline) override;
    bool takeScreenLost() override;
    void suspend() override;
    void resume() override;
    std::optional<CursorPos> queryCursor() override;
    void restore() override { ++restores_; }

    // ---- Script ----
    /// A key due `sinceStart` after the clock's start. A key due at or before
    /// the moment a wait begins was typed before it (it does not end the wait).
    void pressAt(Clock::duration sinceStart, Key key);
    /// Keys (see keys() in key_script.h) already there: due now.
    void type(std::string_view keyScript);
    /// Keys due `sinceStart` after the clock's start, all at that moment.
    void typeAt(Clock::duration sinceStart, std::string_view keyScript);
    /// A signal (kSigInt, kSigTerm ...) arriving `sinceStart` after the clock's start.
    void signalAt(Clock::duration sinceStart, int signo);
    /// The terminal changing `sinceStart` after the clock's start, as a resize
    /// (to `size`, when given) or a return from a stop reports it: its contents
    /// are lost and the wait then running wakes early (nullopt, false).
    void changeAt(Clock::duration sinceStart, std::optional<TermSize> size = std::nullopt);
    /// Keys of the script not read yet.
    std::size_t pendingKeys() const;

    // ---- Settings ----
    void setSize(TermSize size) { size_ = size; }
    void setHasScreen(bool on) { hasScreen_ = on; }
    /// A terminal that cannot place the cursor (set before the console is reset).
    void setTeletype(bool on) { teletype_ = on; }
    void setAsciiOnly(bool on) { asciiOnly_ = on; }
    /// What queryCursor() answers from now on (nullopt: no answer).
    void setCursorAnswer(std::optional<CursorPos> pos) { cursorAnswer_ = pos; }
    /// Makes the next takeScreenLost() true.
    void loseScreen() { screenLost_ = true; }
    /// Called inside resume(), standing for what a command did to the terminal
    /// while it ran (resize it, move its cursor ...).
    void onResume(std::function<void(MemoryTerminal&)> action) { onResume_ = std::move(action); }

    // ---- Observations ----
    /// Every byte written since construction.
    const std::string& output() const { return output_; }
    /// The bytes written since the last call.
    std::string takeOutput();
    /// The bytes written while the clock stood `sinceStart` after its start.
    std::string outputAt(Clock::duration sinceStart) const;
    int flushes() const { return flushes_; }
    int suspends() const { return suspends_; }
    int resumes() const { return resumes_; }
    int restores() const { return restores_; }
    int cursorQueries() const { return cursorQueries_; }
    bool suspended() const { return suspended_; }

private:
    struct Event {
        Clock::time_point due;
        std::optional<Key> key;  ///< else a signal, or a change of the terminal
        int signo = 0;
        bool change = false;
        std::optional<TermSize> size;
    };
    struct Write {
        Clock::time_point at;
        std::string bytes;
    };
    /// Takes a due event that is no key: a signal or a change.
    void happen(const Event& event);
    void add(Event event);
    /// The first event due at or before `deadline`, or null after moving the clock.
    const Event* due(Clock::time_point deadline);

    ManualClock& clock_;
    bool hasScreen_;
    bool asciiOnly_ = false;
    bool teletype_ = false;
    TermSize size_{};
    std::deque<Event> script_;
    std::string output_;
    std::vector<Write> writes_;
    std::size_t taken_ = 0;
    std::optional<CursorPos> cursorAnswer_ = CursorPos{1, 1};
    std::function<void(MemoryTerminal&)> onResume_;
    bool screenLost_ = false;
    bool suspended_ = false;
    int flushes_ = 0, suspends_ = 0, resumes_ = 0, restores_ = 0, cursorQueries_ = 0;
};

/// Standard input and output of a test: whether each "is the console" is set by
/// the test, output is captured, input is a scripted byte string.
class MemoryStdStreams : public StdStreams {
public:
    MemoryStdStreams(bool inputIsConsole = true, bool outputIsConsole = true)
        : inputIsConsole_(inputIsConsole), outputIsConsole_(outputIsConsole) {}

    bool inputIsConsole() const override { return inputIsConsole_; }
    bool outputIsConsole() const override { return outputIsConsole_; }
    void writeOutput(std::string_view bytes) override { output_.append(bytes); }
    void writeError(std::string_view bytes) override { error_.append(bytes); }
    std::optional<std::uint8_t> readInputByte() override;
    /// False once for each scripted signal whose place has been reached (the
    /// signal recorded through noteSignal()), else true.
    bool awaitInput() override;

    void setInputIsConsole(bool on) { inputIsConsole_ = on; }
    void setOutputIsConsole(bool on) { outputIsConsole_ = on; }
    /// Bytes that standard input yields next, then its end.
    void setInput(std::string bytes) { input_ = std::move(bytes); inputAt_ = 0; }
    /// A signal (kSigInt, kSigTerm ...) that arrives while the program waits for
    /// byte `offset` of the input (its size: at the end), before it is read.
    void signalAtInput(std::size_t offset, int signo) { inputSignals_.push_back({offset, signo}); }
    /// The input bytes taken so far.
    std::size_t inputTaken() const { return inputAt_; }
    /// What was written to standard output (only what bypassed the screen).
    const std::string& output() const { return output_; }
    void clearOutput() { output_.clear(); }
    /// What was written to standard error.
    const std::string& error() const { return error_; }

private:
    bool inputIsConsole_;
    bool outputIsConsole_;
    std::string input_;
    std::size_t inputAt_ = 0;
    struct InputSignal {
        std::size_t offset;
        int signo;
    };
    std::vector<InputSignal> inputSignals_;
    std::string output_;
    std::string error_;
};

}  // namespace kestin
