#pragma once
// Standard input and output, apart from the screen.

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

}  // namespace kestin
