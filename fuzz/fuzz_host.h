#pragma once
// The platform of the in-process fuzz targets: the test host (a memory terminal
// against a manual clock, captured standard streams, the real file system,
// real processes) on one temporary directory of the fuzzing process (drive C,
// and the working directory). Every run installs a fresh host, so that no run
// inherits a script, a screen or an open file from the one before.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace kestin::fuzz {

/// What a run's host is like. Standard input and output are not the console
/// unless asked for, as when the program's input comes from a file.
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
    /// A fresh test host on the process's directory: a new clock, terminal and
    /// streams, then a new run on them (a new console model, no open file, drive
    /// C at the directory). Signal flags left by an earlier run are cleared first.
    void install(const HostOptions& options);

    ManualClock& clock() { return host_->clock(); }
    MemoryTerminal& terminal() { return host_->terminal(); }
    MemoryStdStreams& streams() { return host_->streams(); }
    const std::filesystem::path& root() const { return directory_.path(); }

    static FuzzHost& instance();

private:
    FuzzHost() = default;

    TempDir directory_;
    std::optional<TestHost> host_;
};

/// Runs a body to its return or to an end of the program, as the tests do.
using kestin::exitCodeIfEnded;

/// The error message at the head of a fatal report in `text` ("Overflow" for
/// "\r\nOverflow in line 10 of module ..."), or "" when `text` holds none.
std::string reportedError(std::string_view text);

/// Reports a broken invariant and aborts, which libFuzzer records as a finding.
[[noreturn]] void violated(const char* what);
inline void check(bool ok, const char* what) {
    if (!ok) violated(what);
}

}  // namespace kestin::fuzz
