// The system services on their own: a SysPart without the console above it.
// The services then stand on the platform alone (the hooks of sys/console_hooks.h):
// the report goes to standard output, a command suspends and resumes the
// terminal itself, and a termination signal ends the program between steps.

#include "sys/sys_part.h"
#include "sys/platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "platform/signals.h"
#include "sys/command.h"
#include "sys/fatal.h"
#include "sys/service.h"
#include "sys/text_file.h"
#include "tests/support/sys_host.h"

namespace kestin {
namespace {

/// A test host's platform and temporary directory, with no run of its own:
/// each test builds the services' part alone on it.
TestHostOptions platformOnly() {
    TestHostOptions options;
    options.install = false;
    return options;
}

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SysPartAlone, FilesAreWrittenAndClosedWithoutAConsole) {
    SysHost host(platformOnly());
    SysPart run(host.platform());
    EXPECT_EQ(nullptr, run.console);

    const TextFile file = openForWriting("NOTE.TXT");
    writeLine(file, "one line");
    EXPECT_TRUE(isOpen(file));
    closeFile(file);
    EXPECT_FALSE(isOpen(file));
    EXPECT_EQ("one line\r\n", contents(host.path("NOTE.TXT")));
}

TEST(SysPartAlone, TheReportGoesToStandardOutputAndClosesTheFiles) {
    SysHost host(platformOnly());
    SysPart run(host.platform());
    const TextFile file = openForWriting("LOG.TXT");
    writeLine(file, "kept");

    EXPECT_EQ(255, exitCodeOf([] { Call().fail(ErrorNumber::FileNotFound); }));
    EXPECT_NE(std::string::npos, host.streams().output().find("\r\nFile not found in line 10 of module KESTMAIN"));
    EXPECT_FALSE(isOpen(file));
    EXPECT_EQ("kept\r\n", contents(host.path("LOG.TXT")));
    EXPECT_EQ(1, host.terminal().restores());
}

TEST(SysPartAlone, ACommandSuspendsAndResumesTheTerminalItself) {
    SysHost host(platformOnly());
    SysPart run(host.platform());
    runCommand("exit 0");
    EXPECT_EQ(1, host.terminal().suspends());
    EXPECT_EQ(1, host.terminal().resumes());
    EXPECT_FALSE(host.terminal().suspended());
}

TEST(SysPartAlone, ATerminationSignalEndsTheProgramAtTheNextStep) {
    SysHost host(platformOnly());
    SysPart run(host.platform());
    while (takeTerminationSignal() != 0) {
    }
    noteSignal(kSigTerm);
    EXPECT_EQ(128 + kSigTerm, exitCodeOf([] { Call(); }));
}

TEST(SysPartAlone, OutsideAnyRunAStepChecksNothingAndCarriesLabelTen) {
    ASSERT_EQ(nullptr, currentSysPart());
    while (takeTerminationSignal() != 0) {
    }
    noteSignal(kSigTerm);
    EXPECT_EQ(10, Call().point().lineLabel);
    // The signal is still there for the next run's first step.
    EXPECT_EQ(kSigTerm, takeTerminationSignal());
}

}  // namespace
}  // namespace kestin
