#pragma once
// Standard input and output, apart from the screen.

#include <memory>
#include <optional>
#include <cstdint>
#include <cstdio>
#include <string_view>

namespace kestin {

class StdStreams {
public:
    virtual ~StdStreams() = default;
    /// Checked once at start: the stream is a terminal and the same device as the screen.
    virtual bool inputIsConsole() const = 0;
    virtual bool outputIsConsole() const = 0;
    /// Raw bytes to standard output (used only when it is not the console).
    virtual void writeOutput(std::string_view bytes) = 0;
    /// The next byte of standard input, or nullopt at its end. Blocks until one
    /// of the two can be told: call awaitInput() first where a signal must be
    /// able to end the wait.
    virtual std::optional<std::uint8_t> readInputByte() = 0;
    /// Sleeps until readInputByte() can answer without blocking (true: a byte or
    /// the end is at hand), or until one of the program's signals arrives
    /// (false: nothing was read; the caller acts on the signal flags and may ask
    /// again). An input with nothing to give yet is waited on, never taken as
    /// its end. By default the input is always at hand.
    virtual bool awaitInput() { return true; }
    /// Raw bytes to standard error: the few messages given before the screen is
    /// used (a bad drive map). By default straight to the process's stderr.
    virtual void writeError(std::string_view bytes) {
        std::fwrite(bytes.data(), 1, bytes.size(), stderr);
        std::fflush(stderr);
    }
};

class Terminal;
/// Standard input and output of the process; "the console" means a terminal that
/// is the same device as `screen` (never, when the screen has none).
std::unique_ptr<StdStreams> makePosixStdStreams(const Terminal& screen);

}  // namespace kestin
