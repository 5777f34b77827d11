// Standard input and output of the process, apart from the screen. Whether each
// is "the console" is decided once, at start: a terminal that is the very device
// the screen is drawn on.

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/posix_internal.h"
#include "platform/std_streams.h"
#include "platform/terminal.h"

namespace kestin {

namespace {

class PosixStdStreams final : public StdStreams {
public:
    explicit PosixStdStreams(const Terminal& screen) {
        inputIsConsole_ = posix::isScreenTerminal(screen, STDIN_FILENO);
        outputIsConsole_ = posix::isScreenTerminal(screen, STDOUT_FILENO);
        errorIsScreen_ = posix::isScreenTerminal(screen, STDERR_FILENO);
    }

    bool inputIsConsole() const override { return inputIsConsole_; }
    bool outputIsConsole() const override { return outputIsConsole_; }

    void writeOutput(std::string_view bytes) override {
        // A closed or failing standard output loses the bytes, nothing more (SIGPIPE
        // does not end the program).
        while (!bytes.empty()) {
            ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
    }

    // Standard error on the very terminal the screen is drawn on, while the
    // program holds it: the terminal then sends every byte on as it is, so a
    // message's line ends are given their CR here.
    void writeError(std::string_view bytes) override {
        struct termios modes {};
        if (!errorIsScreen_ || tcgetattr(STDERR_FILENO, &modes) != 0 ||
            ((modes.c_oflag & OPOST) != 0 && (modes.c_oflag & ONLCR) != 0)) {
            StdStreams::writeError(bytes);
            return;
        }
        std::string lines;
        for (char ch : bytes) {
            if (ch == '\n') lines += '\r';
            lines += ch;
        }
        StdStreams::writeError(lines);
    }

    std::optional<std::uint8_t> readInputByte() override {
        while (!awaitInput()) {
        }
        if (at_ == filled_) return std::nullopt;
        return static_cast<std::uint8_t>(buffer_[at_++]);
    }

    // The wait watches the signals' wake-up pipe beside standard input, as the
    // terminal's waits do: the handlers restart an interrupted read, so a read
    // alone would sleep through them until the input ends. Nothing else reads
    // standard input, so reading ahead into a buffer loses nothing.
    bool awaitInput() override {
        while (at_ == filled_ && !ended_) {
            if (posix::waitForInput(STDIN_FILENO, -1) == posix::Wake::Signal) return false;
            // Ready, or hung up or closed: the read tells which.
            const ssize_t n = ::read(STDIN_FILENO, buffer_, sizeof buffer_);
            if (n > 0) {
                at_ = 0;
                filled_ = static_cast<std::size_t>(n);
            } else if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
                // An input left non-blocking by whoever started the program, or
                // bytes another reader took first: not its end, so wait again.
                continue;
            } else {
                ended_ = true;
            }
        }
        return true;
    }

private:
    bool inputIsConsole_ = false;
    bool outputIsConsole_ = false;
    bool errorIsScreen_ = false;
    unsigned char buffer_[4096];
    std::size_t at_ = 0;
    std::size_t filled_ = 0;
    bool ended_ = false;
};

}  // namespace

std::unique_ptr<StdStreams> makePosixStdStreams(const Terminal& screen) {
    return std::make_unique<PosixStdStreams>(screen);
}

}  // namespace kestin
