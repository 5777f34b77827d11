#pragma once
// The hosts of in-process tests and fuzz runs, in the layers' order. Each puts
// the platform fakes together as the platform of a run (HostPlatform): a
// manual clock, a memory terminal, captured standard streams, a system log in
// memory (nothing reaches the machine's), the real file system under a
// temporary directory, real processes. Building a host installs it (a new run
// on its platform), so every service runs against it; drive C is the temporary
// directory, never the real root. The hosts differ in the run alone:
//   SysHost      the services' part (SysPart), no console installing its hooks
//   ConsoleHost  the console's part on top (tests/support/console_host.h)
//   TestHost     the whole program's run (tests/support/test_host.h)
// A layer's tests take the host of their layer, and link nothing above it.
// Nothing here depends on GoogleTest (the fuzz targets build on it too),
// except exitCodeOf(), which the GoogleTest support defines.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/host_fs.h"
#include "platform/process.h"
#include "sys/platform.h"
#include "sys/sys_part.h"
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
    /// False: the test calls install() itself (inside exitCodeOf() when the
    /// installation is meant to end the program, as a bad drive map does).
    bool install = true;
};

/// Options under which standard output is not the console: a fatal report lands
/// in the captured output, and no key prompt waits.
inline TestHostOptions reportToStandardOutput() {
    TestHostOptions options;
    options.outputIsConsole = false;
    return options;
}

/// The platform of a host, with no run on it: the fakes, the Platform they
/// make, and the temporary directory as the working directory.
class HostPlatform {
public:
    explicit HostPlatform(const TestHostOptions& options);
    /// Goes back to the working directory the process had before; then
    /// removes the temporary directory (one it made).
    ~HostPlatform();
    HostPlatform(const HostPlatform&) = delete;
    HostPlatform& operator=(const HostPlatform&) = delete;

    ManualClock& clock() { return clock_; }
    MemoryTerminal& terminal() { return terminal_; }
    MemoryStdStreams& streams() { return streams_; }
    /// The system log: every line the run wrote to it.
    MemorySystemLog& systemLog() { return systemLog_; }
    Platform& platform() { return platform_; }
    /// The temporary directory (drive C by default), and a path inside it.
    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path path(const std::filesystem::path& relative) const { return root_ / relative; }

protected:
    /// Clears the signal flags that earlier tests left pending.
    static void clearPendingSignals();
    /// The host's own file system, which every wrapper a test puts around it
    /// stands on.
    HostFs* ownFs() { return fs_.get(); }

private:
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
};

/// A host whose run is a `Parts` built on its platform: SysPart itself, or
/// a type holding the SysPart as `sys` and the parts above it.
template <class Parts>
class HostOf : public HostPlatform {
public:
    HostOf() : HostOf(TestHostOptions{}) {}
    explicit HostOf(const TestHostOptions& options) : HostPlatform(options) {
        if (options.install) install();
    }
    /// Drops the run first, then the platform goes.
    ~HostOf() { endRun(); }

    /// Installs the platform: the run built before is dropped and a new one
    /// built on the platform, with a fresh file table and drive map (and
    /// console, where the run has one). Pending signal flags of earlier tests
    /// are cleared first.
    void install() {
        clearPendingSignals();
        endRun();
        run_.emplace(platform());
    }

private:
    /// Drops the run, if there is one.
    void endRun() {
        if (!run_) return;
        // A file system a test wrapped around the host's own may be gone by
        // now (it is often declared after the host): the files the run leaves
        // open are released through the host's own, which every wrapper
        // stands on.
        sysPart().platform.fs = ownFs();
        run_.reset();
    }
    SysPart& sysPart() {
        if constexpr (std::is_same_v<Parts, SysPart>) {
            return *run_;
        } else {
            return run_->sys;
        }
    }

    /// The run on the platform, from install() until the next or the host's end.
    std::optional<Parts> run_;
};

/// The services' part of a run alone: the services stand on the platform (no
/// console hooks), as sys/sys_part.h has them.
using SysHost = HostOf<SysPart>;

/// Runs `body` to its return (nullopt) or to the end of the program: the exit
/// code that endProgram, failProgram, breakProgram or endBySignal ended it
/// with; memory that runs out ends it with a report, as in the program
/// (runReportingMemoryFailure).
std::optional<int> exitCodeIfEnded(const std::function<void()>& body);

/// As exitCodeIfEnded, for a body that must end the program: one that returns
/// fails the GoogleTest test and gives -1. Defined in exit_code_of.cc, part of
/// the GoogleTest support only.
int exitCodeOf(const std::function<void()>& body);

}  // namespace kestin
