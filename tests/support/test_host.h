#pragma once
// The platform of an in-process test or fuzz run: manual clock, memory
// terminal, captured standard streams, a system log in memory (nothing reaches
// the machine's), the real file system under a temporary directory, real
// processes. Building a TestHost installs it (a new Run on its
// platform), so every service runs against it; drive C is the temporary
// directory, never the real root. Nothing here depends on GoogleTest (the fuzz
// targets build on it too), except runToEnd(), which the GoogleTest support
// defines.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/run.h"
#include "platform/host_fs.h"
#include "platform/process.h"
#include "sys/platform.h"
#include "tests/support/manual_clock.h"
#include "tests/support/memory_system_log.h"
#include "tests/support/memory_terminal.h"
#include "tests/support/temp_dir.h"

namespace kestin {

struct TestHostOptions {
    std::vector<std::string> arguments;
    /// The drive map; by default "C=<the temporary directory>".
    std::optional<std::string> driveSpec;
    std::optional<std::string> comspec;
    bool inputIsConsole = true;
    bool outputIsConsole = true;
    bool hasScreen = true;
    /// A terminal that cannot place the cursor (plain text in order).
    bool teletype = false;
    TermSize size{};
    /// A terminal whose character set is ASCII alone.
    bool asciiOnly = false;
    /// Drive C and the working directory: this existing directory, left in
    /// place afterwards, instead of a fresh temporary one removed at the end
    /// (a fuzzing process keeps one directory for all its runs).
    std::optional<std::filesystem::path> root;
    /// False: the test calls install() itself (inside runToEnd() when the
    /// installation is meant to end the program, as a bad drive map does).
    bool install = true;
};

class TestHost {
public:
    TestHost() : TestHost(TestHostOptions{}) {}
    explicit TestHost(TestHostOptions options);
    /// Removes the temporary directory (one it made) and goes back to the
    /// working directory the process had before.
    ~TestHost();
    TestHost(const TestHost&) = delete;
    TestHost& operator=(const TestHost&) = delete;

    /// Installs the platform: the run built before is dropped and a new one
    /// built on the platform, with a fresh console, file table and drive map.
    /// Pending signal flags of earlier tests are cleared first.
    void install();

    ManualClock& clock() { return clock_; }
    MemoryTerminal& terminal() { return terminal_; }
    MemoryStdStreams& streams() { return streams_; }
    /// The system log: every line the run wrote to it.
    MemorySystemLog& systemLog() { return systemLog_; }
    Platform& platform() { return platform_; }
    /// The temporary directory (drive C by default), and a path inside it.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::filesystem::path& relative) const { return root_ / relative; }

private:
    /// Drops the run, if there is one.
    void endRun();

    std::filesystem::path savedDirectory_;
    std::optional<TempDir> ownRoot_;
    std::filesystem::path root_;
    ManualClock clock_;
    MemoryTerminal terminal_;
    MemoryStdStreams streams_;
    MemorySystemLog systemLog_;
    std::unique_ptr<HostFs> fs_;
    std::unique_ptr<Processes> processes_;
    Platform platform_;
    /// The run on the platform, from install() until the next or the host's end.
    std::optional<Run> run_;
};

/// Runs `body` to its return (nullopt) or to the end of the program: the exit
/// code that endProgram, failProgram, breakProgram or endBySignal ended it
/// with; memory that runs out ends it with a report, as in the program
/// (runReportingMemoryFailure).
std::optional<int> runUntilEnd(const std::function<void()>& body);

/// As runUntilEnd, for a body that must end the program: one that returns
/// fails the GoogleTest test and gives -1. Defined in run_to_end.cc, part of
/// the GoogleTest support only.
int runToEnd(const std::function<void()>& body);

}  // namespace kestin
