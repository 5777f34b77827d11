#include "tests/support/sys_host.h"

#include "platform/signals.h"
#include "sys/fatal.h"

namespace kestin {

HostPlatform::HostPlatform(const TestHostOptions& options)
    : savedDirectory_(std::filesystem::current_path()),
      ownRoot_(options.root ? std::nullopt : std::make_optional<TempDir>()),
      root_(options.root ? *options.root : ownRoot_->path()),
      terminal_(clock_, options.hasScreen),
      streams_(options.inputIsConsole, options.outputIsConsole),
      fs_(makePosixFs()),
      processes_(makePosixProcesses()) {
    terminal_.setSize(options.size);
    terminal_.setTeletype(options.teletype);
    terminal_.setAsciiOnly(options.asciiOnly);
    std::filesystem::current_path(root_);
    platform_.terminal = &terminal_;
    platform_.clock = &clock_;
    platform_.streams = &streams_;
    platform_.log = &systemLog_;
    platform_.fs = fs_.get();
    platform_.processes = processes_.get();
    platform_.arguments = options.arguments;
    platform_.driveSpec = options.driveSpec ? *options.driveSpec : "C=" + root_.string();
    platform_.comspec = options.comspec;
}

HostPlatform::~HostPlatform() {
    // Back out of the directory first; a directory of its own goes after this,
    // read-only files and all (TempDir).
    std::error_code ignored;
    std::filesystem::current_path(savedDirectory_, ignored);
}

void HostPlatform::clearPendingSignals() {
    while (takeTerminationSignal() != 0) {
    }
    takeInterruptSignal();
}

std::optional<int> exitCodeIfEnded(const std::function<void()>& body) {
    try {
        // As the program runs: memory that runs out ends it with a report.
        runReportingMemoryFailure(body);
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    }
    return std::nullopt;
}

}  // namespace kestin
