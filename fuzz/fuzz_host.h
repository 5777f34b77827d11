#pragma once
// The platform of the in-process fuzz targets: a memory terminal against a
// manual clock, captured standard streams, the real file system under a
// temporary directory of the fuzzing process (drive C, and the working
// directory), real processes. Every run installs it afresh, so that no run
// inherits a script, a screen or an open file from the one before.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/run.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "platform/std_streams.h"
#include "sys/runtime.h"
#include "tests/support/manual_clock.h"
#include "tests/support/memory_terminal.h"

namespace kestin::fuzz {

/// Standard streams whose output is kept and whose input is a given byte string.
class CapturedStreams : public StdStreams {
public:
    CapturedStreams(bool inputIsConsole, bool outputIsConsole)
        : inputIsConsole_(inputIsConsole), outputIsConsole_(outputIsConsole) {}

    bool inputIsConsole() const override { return inputIsConsole_; }
    bool outputIsConsole() const override { return outputIsConsole_; }
    void writeOutput(std::string_view bytes) override { output_.append(bytes); }
    void writeError(std::string_view bytes) override { error_.append(bytes); }
    std::optional<std::uint8_t> readInputByte() override;

    void setInput(std::string bytes) { input_ = std::move(bytes); }
    /// The input bytes taken so far.
    std::size_t inputTaken() const { return inputAt_; }
    const std::string& output() const { return output_; }
    const std::string& error() const { return error_; }
    void clearOutput() { output_.clear(); }

private:
    bool inputIsConsole_, outputIsConsole_;
    std::string input_;
    std::size_t inputAt_ = 0;
    std::string output_, error_;
};

struct HostOptions {
    bool hasScreen = true;
    /// The terminal's size, and whether its character set is ASCII alone.
    TermSize size{};
    bool asciiOnly = false;
    bool inputIsConsole = false;
    bool outputIsConsole = false;
    std::vector<std::string> arguments;
};

/// One per fuzzing process: its temporary directory lives until the process
/// ends. Paths given to such a process are best absolute: the first install
/// makes the temporary directory the working directory.
class FuzzHost {
public:
    /// A fresh clock, terminal and streams, then a new run on them: a new console
    /// model, no open file, drive C at the temporary directory (the working
    /// directory from now on). Signal flags left by an earlier run are cleared
    /// first.
    void install(const HostOptions& options);

    ManualClock& clock() { return *clock_; }
    MemoryTerminal& terminal() { return *terminal_; }
    CapturedStreams& streams() { return *streams_; }
    const std::filesystem::path& root() const { return root_; }

    static FuzzHost& instance();

private:
    FuzzHost();

    std::filesystem::path root_;
    std::unique_ptr<HostFs> fs_;
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<ManualClock> clock_;
    std::unique_ptr<MemoryTerminal> terminal_;
    std::unique_ptr<CapturedStreams> streams_;
    std::optional<Run> run_;
};

/// Runs `body` to its return (nullopt) or to an end of the program: the exit
/// code that endProgram, failProgram, breakProgram or endBySignal gave.
std::optional<int> runUntilEnd(const std::function<void()>& body);

/// The error message at the head of a fatal report in `text` ("Overflow" for
/// "\r\nOverflow in line 10 of module ..."), or "" when `text` holds none.
std::string reportedError(std::string_view text);

/// Reports a broken invariant and aborts, which libFuzzer records as a finding.
[[noreturn]] void violated(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) violated(what);
}

}  // namespace kestin::fuzz
