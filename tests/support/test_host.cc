#include "tests/support/test_host.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "platform/signals.h"
#include "sys/fatal.h"

namespace kestin {

namespace {

std::filesystem::path makeTempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kestin-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary directory");
    // The drive map compares resolved paths: resolve a linked temporary directory once here.
    return std::filesystem::canonical(pattern);
}

}  // namespace

TestHost::TestHost(TestHostOptions options)
    : savedDirectory_(std::filesystem::current_path()),
      root_(makeTempDirectory()),
      terminal_(clock_, options.hasScreen),
      streams_(options.inputIsConsole, options.outputIsConsole),
      fs_(makePosixFs()),
      processes_(makePosixProcesses()) {
    terminal_.setSize(options.size);
    terminal_.setTeletype(options.teletype);
    std::filesystem::current_path(root_);
    platform_.terminal = &terminal_;
    platform_.clock = &clock_;
    platform_.streams = &streams_;
    platform_.fs = fs_.get();
    platform_.processes = processes_.get();
    platform_.arguments = std::move(options.arguments);
    platform_.driveSpec = options.driveSpec ? *options.driveSpec : "C=" + root_.string();
    platform_.comspec = std::move(options.comspec);
    if (options.install) install();
}

TestHost::~TestHost() {
    endRun();
    std::error_code ignored;
    std::filesystem::current_path(savedDirectory_, ignored);
    // Files a test made read-only must not keep the directory alive.
    for (auto it = std::filesystem::recursive_directory_iterator(root_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add | std::filesystem::perm_options::nofollow, ignored);
    }
    std::filesystem::remove_all(root_, ignored);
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

int runToEnd(const std::function<void()>& body) {
    try {
        // As the program runs: memory that runs out ends it with a report.
        runReportingMemoryFailure(body);
    } catch (const ProgramEnd& end) {
        return end.exitCode;
    }
    ADD_FAILURE() << "the program did not end";
    return -1;
}

}  // namespace kestin
