#include "tests/support/test_host.h"

#include "platform/signals.h"
#include "sys/fatal.h"

namespace kestin {

TestHost::TestHost(TestHostOptions options)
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
    platform_.arguments = std::move(options.arguments);
    platform_.driveSpec = options.driveSpec ? *options.driveSpec : "C=" + root_.string();
    platform_.comspec = std::move(options.comspec);
    if (options.install) install();
}

TestHost::~TestHost() {
    endRun();
    // Back out of the directory first; a directory of its own goes after this,
    // read-only files and all (TempDir).
    std::error_code ignored;
    std::filesystem::current_path(savedDirectory_, ignored);
}

void TestHost::install() {
    while (takeTerminationSignal() != 0) {
    }
    takeInterruptSignal();
    endRun();
    run_.emplace(platform_);
}

void TestHost::endRun() {
    if (!run_) return;
    // A file system a test wrapped around the host's own may be gone by now
    // (it is often declared after the host): the files the run leaves open
    // are released through the host's own, which every wrapper stands on.
    run_->sys.platform.fs = fs_.get();
    run_.reset();
}

std::optional<int> runUntilEnd(const std::function<void()>& body) {
    try {
        // As the program runs: memory that runs out ends it with a report.
        runReportingMemoryFailure(body);
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    }
    return std::nullopt;
}

}  // namespace kestin
