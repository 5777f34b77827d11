#pragma once
// One inbound directory on drive C, for the tests that feed the viewer hostile
// TIC files or make the disk fail under it: a test host whose terminal and file
// system the test can watch and fail (the TIC files they share are in
// tests/support/tic_files.h).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "app/tic_viewer.h"
#include "sys/fatal.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/test_host.h"
#include "tests/support/tic_files.h"

namespace kestin {

/// A test host with a TIC directory C:\TIC, whose terminal is a
/// `WatchTerminal` (a memory terminal built on the host's clock) and whose
/// file system counts (and can fail) calls. Standard output is not the
/// console, so a fatal report lands in the captured output and no key prompt
/// follows it.
template <class WatchTerminal>
class InboundHost {
public:
    InboundHost() : host_(options()), terminal_(host_.clock()), faulty_(*host_.platform().fs) {
        host_.platform().terminal = &terminal_;
        host_.platform().fs = &faulty_;
        host_.install();
        std::filesystem::create_directory(tic());
    }

    static TestHostOptions options() {
        TestHostOptions o;
        o.outputIsConsole = false;
        o.install = false;
        return o;
    }

    std::filesystem::path tic() const { return host_.path("TIC"); }
    TestHost& host() { return host_; }
    WatchTerminal& terminal() { return terminal_; }
    FaultyFs& faulty() { return faulty_; }

    /// The settings of drive C with C:\TIC as the TIC directory.
    static ViewerConfig settings(std::string removeFlag = "Y") {
        return {"SYSOP", "", "C:", "C:", "C:\\TIC", "C:\\", std::move(removeFlag), "", "1"};
    }

    /// One automatic cycle to its end: 0 when it ran through, else the exit code
    /// of the end that cut it short.
    int viewOnce(const ViewerConfig& config = settings()) {
        return exitCodeOf([&] {
            viewTicFiles(config, StartMode::Automatic);
            endProgram();
        });
    }

    const std::string& report() { return host_.streams().output(); }
    /// Whether the captured output holds the fatal report of error `number`.
    bool reported(int number) {
        return report().find("\r\n" + std::string(errorMessage(number)) + " in line ") != std::string::npos;
    }

private:
    TestHost host_;
    WatchTerminal terminal_;
    FaultyFs faulty_;
};

}  // namespace kestin
