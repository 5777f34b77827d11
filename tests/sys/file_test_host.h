#pragma once
// The host of the file service tests: a SysHost whose file system goes
// through a FaultyFs (so a test can inject one host error), with standard
// output redirected so that a failure's report can be read back and no key
// prompt waits.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "sys/fatal.h"
#include "tests/support/faulty_fs.h"
#include "tests/support/sys_host.h"
#include "tests/support/temp_dir.h"

namespace kestin {

inline TestHostOptions fileHostOptions(TestHostOptions options = {}) {
    options.outputIsConsole = false;
    options.install = false;
    return options;
}

class FileTestHost {
public:
    explicit FileTestHost(TestHostOptions options = {})
        : host_(fileHostOptions(std::move(options))), faulty_(*host_.platform().fs) {
        host_.platform().fs = &faulty_;
        host_.install();
    }

    SysHost& host() { return host_; }
    FaultyFs& faulty() { return faulty_; }
    const std::filesystem::path& root() const { return host_.root(); }
    std::filesystem::path path(const std::filesystem::path& relative) const { return host_.path(relative); }

    /// Runs `body`, which must end the program through a failure; the error
    /// number of its report (0 when it did not fail, -1 for an unprintable one).
    int errorOf(const std::function<void()>& body) {
        const std::size_t before = host_.streams().output().size();
        const int exitCode = exitCodeOf(body);
        if (exitCode != 255) return 0;
        const std::string report = host_.streams().output().substr(before);
        for (int number = 1; number <= 255; ++number) {
            const std::string_view message = errorMessage(number);
            if (message == "Unprintable error") continue;
            if (report.rfind("\r\n" + std::string(message) + " in ", 0) == 0) return number;
        }
        return -1;
    }

private:
    SysHost host_;
    FaultyFs faulty_;
};

}  // namespace kestin
