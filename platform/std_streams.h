#pragma once
// Standard input and output, apart from the screen.

#include <memory>
#include <optional>
#include <cstdint>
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
    /// The next byte of standard input, or nullopt at its end.
    virtual std::optional<std::uint8_t> readInputByte() = 0;
};

class Terminal;
/// Standard input and output of the process; "the console" means a terminal that
/// is the same device as `screen` (never, when the screen has none).
std::unique_ptr<StdStreams> makePosixStdStreams(const Terminal& screen);

}  // namespace kestin
